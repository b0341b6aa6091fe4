"""Retrains the smile cascade's stages in the engine's own model form: boosted 48-bin look-up
tables over the Haar features of haarcascade_smile.xml that have a table form (convert_smile_cascade
picks them and maps them into the 20 x 14 window).

Data: mouth patches (72 x 57, cut from a face rectangle as the engine cuts them) of faces of
scikit-image's LFW subset labelled by looking at them as clearly smiling or clearly neutral
(TRAIN_SMILING, TRAIN_NEUTRAL: none of them is a face the quality test measures), each in many
generated variants (mirrored, darker, brighter, flatter, moved, larger, smaller, turned a few
degrees), and faceless patches (the subset's non-faces, crops of scikit-image's photographs).
With AUGMENT, every training face also gives that many randomly jittered patches
(jittered_variants), made on WORKERS processes. Positive windows are the windows of a smiling face's patch that haarcascade_smile.xml itself
accepts (it finds where the mouth is); negative windows are every window of neutral faces and of
faceless patches. Windows of smiling faces that the original cascade refuses are not used.

Training: real AdaBoost per stage, each weak classifier a feature of the pool with 48 bins
spread over the 1st to 99th percentile of its values; a stage grows until it keeps DETECTION
of the positive windows it receives while passing at most MAX_FALSE of its negatives, and the
next stage trains on what passed. Everything is in the engine's integer arithmetic (bins,
leaves and thresholds in 2^24 units), so a stage passes exactly the windows the engine passes.
Deterministic: fixed seeds, no threads (the jittered faces' processes each make whole faces,
joined in a fixed order).
"""
import json
import math
import os

import cv2
import numpy as np
import skimage.data

from calibrate_smile_cascade import box, grid, norm_window, scaled_rects, teacher_stage_sums, wrap32

# Faces of the LFW subset labelled by eye; the quality test's faces are left out.
TRAIN_SMILING = [11, 21, 22, 27, 36, 38, 45, 50, 61, 64, 75, 81, 84]
TRAIN_NEUTRAL = [0, 2, 8, 10, 12, 15, 16, 24, 25, 28, 29, 30, 33, 34, 35, 39, 41, 46, 47, 48, 49,
                 51, 54, 57, 58, 59, 68, 71, 73, 78, 80, 88, 89, 99]

STAGES = int(os.environ.get("STAGES", "14"))                # stages of the whole model
DETECTION = float(os.environ.get("DETECTION", "0.985"))      # share of its positive windows a stage keeps
MAX_FALSE = float(os.environ.get("MAX_FALSE", "0.45"))      # share of its negative windows a stage may pass
MAX_WEAK = int(os.environ.get("MAX_WEAK", "40"))           # weak classifiers of a stage at most
SMOOTH = int(os.environ.get("SMOOTH", "1"))                 # passes spreading each bin's weight over its neighbours
MORE_NEUTRAL = int(os.environ.get("MORE_NEUTRAL", "1"))     # neutral faces in every variant too
LENIENT = int(os.environ.get("LENIENT", "0"))               # leave out the original's neutral windows
PRIOR = float(os.environ.get("PRIOR", "0.01"))              # weight added to every table, over its bins
NEUTRAL_WEIGHT = float(os.environ.get("NEUTRAL_WEIGHT", "1"))  # a neutral face's window against a faceless one
NEG_SAMPLE = int(os.environ.get("NEG_SAMPLE", "60000"))     # negative windows a stage trains on at most
FINAL_SHIFT = float(os.environ.get("FINAL_SHIFT", "0"))   # move of the last used stage's threshold
# The first DISTILL stages learn the original cascade itself: the windows it accepts on every face,
# smiling or not, are their positive windows, and only windows it refuses their negative ones.
DISTILL = int(os.environ.get("DISTILL", "0"))
EXTRA_FEATURES = int(os.environ.get("EXTRA_FEATURES", "0"))  # features of the engine's kinds beside the converted ones
FACE_BALANCE = int(os.environ.get("FACE_BALANCE", "0"))    # every smiling face weighs the same
STAGE_SHIFT = float(os.environ.get("STAGE_SHIFT", "0"))   # move of every stage's threshold
AUGMENT = int(os.environ.get("AUGMENT", "0"))               # jittered variants of each training face
AUGMENT_SEED = int(os.environ.get("AUGMENT_SEED", "1"))     # seed of the jitter (with the face's index)
JITTER_POS = int(os.environ.get("JITTER_POS", "1"))         # train on the smiling faces' jittered windows
JITTER_NEG = int(os.environ.get("JITTER_NEG", "1"))         # train on the neutral faces' jittered windows
JITTER_MILD = int(os.environ.get("JITTER_MILD", "0"))       # smiling faces jittered in place and light only
# Share of a stage's starting negative weight that the faceless windows hold together (0: as
# many as they are): the jittered neutral faces would crowd them out of the stages.
FACELESS_SHARE = float(os.environ.get("FACELESS_SHARE", "0"))
WORKERS = int(os.environ.get("WORKERS", "4"))               # processes making the jittered windows
# Trained stages are kept here (default: TRAINING_CACHE + ".json"), one file per setting.
STAGES_FILE = os.environ.get("STAGES_FILE")
# LFW faces left out of training (comma-separated indexes) to validate on them.
HOLD_OUT = [int(v) for v in os.environ.get("HOLD_OUT", "").split(",") if v.strip()]
LEAF_LIMIT = 2.0     # leaves within +-2 (the engine's tables hold up to about 2.13 * 2^24)
ONE = 1 << 24
BINS = 48


def mouth_region(rect, width, height):
    """The engine's mouth region of an upright face (without its small widening)."""
    l, t, r, b = rect
    g, h = r - l, b - t
    if l - g // 40 > 0 and r + g // 40 < width and t - h // 40 > 0 and b + h // 40 < height:
        l, r, t, b = l - g // 40, r + g // 40, t - h // 40, b + h // 40
        g, h = r - l, b - t
    y0 = t + h // 5 if b + h // 10 > height else t + (3 * h) // 10
    return l, y0, g, (4 * h) // 5


def cut(image, rect):
    x0, y0, w, h = mouth_region(rect, image.shape[1], image.shape[0])
    x0, y0 = max(x0, 0), max(y0, 0)
    return cv2.resize(image[y0:y0 + h, x0:x0 + w], (72, 57), interpolation=cv2.INTER_LINEAR)


def face_variants(face, many=True):
    """Mouth patches of one 25 x 25 face in generated variants (fewer when not `many`)."""
    big = cv2.resize((face * 255).astype(np.uint8), (150, 150), interpolation=cv2.INTER_CUBIC)
    frame = cv2.copyMakeBorder(big, 30, 60, 30, 30, cv2.BORDER_REPLICATE)
    rect = (30, 30, 179, 179)
    out = []
    for mirror in (False, True):
        base = cv2.flip(frame, 1) if mirror else frame
        for angle in (-6, 0, 6) if many else (0,):
            m = cv2.getRotationMatrix2D((105, 105), angle, 1.0)
            turned = cv2.warpAffine(base, m, (base.shape[1], base.shape[0]), borderMode=cv2.BORDER_REPLICATE)
            moves = ((0, 0, 0), (-5, 0, 0), (0, 6, 0), (0, 0, 10), (0, 0, -10)) if many else ((0, 0, 0),)
            for dx, dy, grow in moves:
                r = (rect[0] + dx - grow, rect[1] + dy - grow, rect[2] + dx + grow, rect[3] + dy + grow)
                patch = cut(turned, r)
                out.append(patch)
                if dx == dy == grow == 0:
                    f = patch.astype(np.float32)
                    out.append((f * 0.55).astype(np.uint8))
                    out.append((f * 0.5 + 64).astype(np.uint8))
                    out.append(np.clip(f * 1.2 + 10, 0, 255).astype(np.uint8))
    return out


def jittered_variants(face, count, seed, mild=False):
    """`count` mouth patches of one 25 x 25 face, each with its own random jitter: mirrored or
    not, turned up to 10 degrees, scaled by up to 10 %, moved, the face rectangle larger or
    smaller, then gamma, contrast and brightness, and some of them blurred, noisy or re-encoded
    as JPEG at a low quality (the camera's artefacts); `mild`: turned, scaled, moved and lit
    only, the face rectangle as it is. Deterministic for a seed."""
    rng = np.random.default_rng(seed)
    big = cv2.resize((face * 255).astype(np.uint8), (150, 150), interpolation=cv2.INTER_CUBIC)
    frame = cv2.copyMakeBorder(big, 30, 60, 30, 30, cv2.BORDER_REPLICATE)
    out = []
    for _ in range(count):
        image = cv2.flip(frame, 1) if rng.random() < 0.5 else frame
        m = cv2.getRotationMatrix2D((105, 105), rng.uniform(-10, 10), rng.uniform(0.9, 1.1))
        m[:, 2] += rng.uniform(-4, 4, 2)
        image = cv2.warpAffine(image, m, (image.shape[1], image.shape[0]),
                               flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
        f = image.astype(np.float32) / 255
        f = np.power(f, rng.uniform(0.65, 1.5))
        f = (f - f.mean()) * rng.uniform(0.5, 1.25) + f.mean() + rng.uniform(-0.15, 0.15)
        if mild:
            out.append(cut(np.clip(f * 255 + 0.5, 0, 255).astype(np.uint8), (30, 30, 179, 179)))
            continue
        if rng.random() < 0.3:
            f = cv2.GaussianBlur(f, (0, 0), rng.uniform(0.6, 1.4))
        if rng.random() < 0.4:
            f = f + rng.normal(0, rng.uniform(0.01, 0.035), f.shape).astype(np.float32)
        image = np.clip(f * 255 + 0.5, 0, 255).astype(np.uint8)
        if rng.random() < 0.3:
            _, data = cv2.imencode(".jpg", image, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(25, 80))])
            image = cv2.imdecode(data, cv2.IMREAD_GRAYSCALE)
        grow = int(rng.integers(-12, 13))
        dx, dy = (int(v) for v in rng.integers(-6, 7, 2))
        out.append(cut(image, (30 + dx - grow, 30 + dy - grow, 179 + dx + grow, 179 + dy + grow)))
    return out


def faceless_patches():
    faces = skimage.data.lfw_subset()
    out = []
    for image in faces[100:]:
        img = cv2.resize((image * 255).astype(np.uint8), (150, 150), interpolation=cv2.INTER_CUBIC)
        out.append(cv2.resize(img, (72, 57), interpolation=cv2.INTER_LINEAR))
    grey = lambda im: cv2.cvtColor(im, cv2.COLOR_RGB2GRAY) if im.ndim == 3 else im
    photos = [grey(getattr(skimage.data, name)()) for name in
              ("camera", "coffee", "chelsea", "rocket", "coins", "moon", "page", "text", "clock",
               "hubble_deep_field", "immunohistochemistry", "brick", "grass", "gravel", "cell")]
    rng = np.random.default_rng(11)
    for photo in photos:
        for _ in range(16):
            w = int(rng.integers(72, min(photo.shape[1], 300)))
            h = int(w * 57 / 72)
            if h >= photo.shape[0]:
                continue
            x = int(rng.integers(0, photo.shape[1] - w))
            y = int(rng.integers(0, photo.shape[0] - h))
            out.append(cv2.resize(photo[y:y + h, x:x + w], (72, 57), interpolation=cv2.INTER_AREA))
    out += [cv2.flip(p, 1) for p in out]
    return out


def reach(feature):
    """Largest right and bottom edge of a feature's rectangles at each of the five scales."""
    out = []
    for a in range(5):
        rs = scaled_rects(feature["kind"], feature["rects"], a)
        out.append((max(x + w for x, _, w, _ in rs), max(y + h for _, y, _, h in rs)))
    return out


def random_feature(rng):
    """A feature of one of the engine's six kinds at a random place of the 20 x 14 window."""
    kind = int(rng.integers(1, 7))
    parts = {1: 2, 2: 3, 5: 3, 6: 4}.get(kind, 2)
    across = rng.random() < 0.5  # parts side by side (else stacked)
    if kind == 3:
        w, h = int(rng.integers(1, 11)), int(rng.integers(1, 7))
        x, y = int(rng.integers(0, 21 - 2 * w)), int(rng.integers(1, 14 - 2 * h))
        return {"kind": 3, "rects": [[x, y, 2 * w, 2 * h], [x, y, w, h], [x + w, y + h, w, h]]}
    if kind == 4:
        w, h = int(rng.integers(1, 9)), int(rng.integers(1, 7))
        x0, x1 = (int(v) for v in rng.integers(0, 21 - w, 2))
        y0, y1 = (int(v) for v in rng.integers(1, 14 - h, 2))
        return {"kind": 4, "rects": [[x0, y0, w, h], [x1, y1, w, h]]}
    if across:
        w, h = int(rng.integers(1, 20 // parts + 1)), int(rng.integers(1, 13))
        x, y = int(rng.integers(0, 21 - parts * w)), int(rng.integers(1, 14 - h))
        part = 1 if kind == 2 else int(rng.choice([0, parts - 1] if kind == 5 else range(parts)))
        return {"kind": kind, "rects": [[x, y, parts * w, h], [x + part * w, y, w, h]]}
    w, h = int(rng.integers(1, 21)), int(rng.integers(1, 12 // parts + 1))
    x, y = int(rng.integers(0, 21 - w)), int(rng.integers(1, 14 - parts * h))
    part = 1 if kind == 2 else int(rng.choice([0, parts - 1] if kind == 5 else range(parts)))
    return {"kind": kind, "rects": [[x, y, w, parts * h], [x, y + part * h, w, h]]}


def feature_pool(stages):
    """Distinct table features of the converted cascade: (kind, rectangles); with EXTRA_FEATURES
    that many random features of the engine's six kinds besides, each reaching no further at any
    scale than the converted ones (so that the search keeps its windows)."""
    seen, pool = set(), []
    for stage in stages:
        for c in stage["classifiers"]:
            key = (c["kind"], tuple(tuple(r) for r in c["rects"]))
            if key not in seen:
                seen.add(key)
                pool.append({"kind": c["kind"], "rects": [list(r) for r in c["rects"]]})
    if EXTRA_FEATURES:
        limit = [tuple(max(r[a][k] for r in map(reach, pool)) for k in range(2)) for a in range(5)]
        rng = np.random.default_rng(13)
        added = 0
        while added < EXTRA_FEATURES:
            f = random_feature(rng)
            key = (f["kind"], tuple(tuple(r) for r in f["rects"]))
            far = reach(f)
            if key in seen or any(far[a][0] > limit[a][0] or far[a][1] > limit[a][1] for a in range(5)):
                continue
            seen.add(key)
            pool.append(f)
            added += 1
    return pool


def integrals(patches):
    p = np.stack(patches).astype(np.int64)
    S = np.zeros((len(p), 58, 73), np.int64)
    Q = np.zeros((len(p), 58, 73), np.int64)
    S[:, 1:, 1:] = p.cumsum(1).cumsum(2)
    Q[:, 1:, 1:] = (p * p).cumsum(1).cumsum(2)
    return S, Q


def pbox(S, pi, x, y, rx, ry, rw, rh):
    return (S[pi, y + ry + rh, x + rx + rw] + S[pi, y + ry, x + rx] - S[pi, y + ry, x + rx + rw]
            - S[pi, y + ry + rh, x + rx])


WEIGHT = {1: 2, 2: 3, 5: 3, 3: 2, 4: 1, 6: 4}


def window_values(patches, pool):
    """Normalised feature values (the engine's n * value, 32-bit) of every usable window of
    every patch: (values [windows x features] int64, patch index, scale, x, y)."""
    S, Q = integrals(patches)
    values, meta = [], []
    for a in range(5):
        _, _, _, windows = grid(a)
        xs = np.array([x for x, _ in windows])
        ys = np.array([y for _, y in windows])
        pi = np.repeat(np.arange(len(patches)), len(windows))
        x = np.tile(xs, len(patches))
        y = np.tile(ys, len(patches))
        F, B, C = norm_window(a)
        s = pbox(S, pi, x, y, F, F, B, C)
        q = pbox(Q, pi, x, y, F, F, B, C)
        v = B * C * q - s * s
        r = np.floor(np.sqrt(np.maximum(v, 0).astype(np.float64))).astype(np.int64)
        # exact integer square roots
        r -= (r * r > v).astype(np.int64)
        r += ((r + 1) * (r + 1) <= v).astype(np.int64)
        keep = r >= 1
        n = 0x8000000 // np.maximum(r, 1)
        vals = np.zeros((int(keep.sum()), len(pool)), np.int32)
        for fi, feat in enumerate(pool):
            rs = scaled_rects(feat["kind"], feat["rects"], a)
            boxes = [pbox(S, pi[keep], x[keep], y[keep], *rr) for rr in rs]
            fv = WEIGHT[feat["kind"]] * boxes[1] - boxes[0]
            if feat["kind"] == 3:
                fv = 2 * boxes[1] + 2 * boxes[2] - boxes[0]
            vals[:, fi] = wrap32(n[keep] * wrap32(fv))
        values.append(vals)
        meta.append(np.stack([pi[keep], np.full(int(keep.sum()), a), x[keep], y[keep]], 1))
    return np.concatenate(values), np.concatenate(meta)


def bins_of(values, offset, scale):
    """Bins of the windows' values, a block of windows at a time (bounded memory)."""
    out = np.empty(values.shape, np.uint8)
    for at in range(0, len(values), 65536):
        u = wrap32(values[at:at + 65536].astype(np.int64) - offset)
        out[at:at + 65536] = np.clip(wrap32((u >> 14) * scale) >> 20, 0, BINS - 1)
    return out


def teacher_accepts(patches, cascade):
    """For every window (same order as window_values before dropping flat windows): whether the
    original cascade accepts it."""
    out = []
    for a in range(5):
        f, _, _, windows = grid(a)
        for patch in patches:
            sums = teacher_stage_sums(patch, windows, f, cascade)
            ok = np.ones(len(windows), bool)
            for si, stage in enumerate(cascade["stages"]):
                ok &= sums[:, si] >= stage["threshold"]
            out.append((a, ok))
    return out


def neutral_teacher_mask(cascade, pool):
    """Over the negative windows (neutral faces first, then faceless patches, as window_values
    orders them): those of neutral faces that the original cascade accepts."""
    cache = os.environ.get("TRAINING_CACHE")
    if cache and os.path.exists(cache + ".neutral.npy"):
        return np.load(cache + ".neutral.npy")
    lfw = skimage.data.lfw_subset()
    neutral = [p for i in TRAIN_NEUTRAL for p in face_variants(lfw[i], many=False)]
    faceless = faceless_patches()
    _, meta = window_values(neutral + faceless, pool[:1])
    accepted = set()
    k = 0
    per_scale = teacher_accepts(neutral, cascade)
    for a in range(5):
        _, _, _, windows = grid(a)
        for pi in range(len(neutral)):
            _, ok = per_scale[k]
            k += 1
            accepted.update((pi, a, x, y) for (x, y), good in zip(windows, ok) if good)
    mask = np.array([tuple(int(v) for v in m) in accepted for m in meta.tolist()], bool)
    if cache:
        np.save(cache + ".neutral.npy", mask)
    return mask


def more_neutral_bins(pool, offsets, scales, log):
    """Bins of every window of the neutral faces in all the variants the smiling faces get
    (moved, larger, smaller, turned), computed a few faces at a time."""
    cache = os.environ.get("TRAINING_CACHE")
    if cache and os.path.exists(cache + ".more.npy") and os.path.exists(cache + ".more-faces.npy"):
        return np.load(cache + ".more.npy"), np.load(cache + ".more-faces.npy")
    lfw = skimage.data.lfw_subset()
    out, faces = [], []
    for i in TRAIN_NEUTRAL:
        values, _ = window_values(face_variants(lfw[i]), pool)
        out.append(bins_of(values, offsets, scales).astype(np.uint8))
        faces.append(np.full(len(values), i, np.int16))
    bins, faces = np.concatenate(out), np.concatenate(faces)
    log("%d more negative windows of neutral faces\n" % len(bins))
    if cache:
        np.save(cache + ".more.npy", bins)
        np.save(cache + ".more-faces.npy", faces)
    return bins, faces


def _jittered_face_bins(job):
    """Bins of the windows of one face's jittered variants: for a smiling face only the windows
    the original cascade accepts, for a neutral face all of them."""
    index, smiling, pool, cascade, offsets, scales = job
    lfw = skimage.data.lfw_subset()
    patches = jittered_variants(lfw[index], AUGMENT, AUGMENT_SEED * 1000 + index,
                                mild=smiling and JITTER_MILD)
    values, meta = window_values(patches, pool)
    if smiling:
        accepted = set()
        for k, (a, ok) in enumerate(teacher_accepts(patches, cascade)):
            pi = k % len(patches)
            windows = grid(a)[3]
            accepted.update((pi, a, x, y) for (x, y), good in zip(windows, ok) if good)
        mask = np.array([tuple(int(v) for v in m) in accepted for m in meta.tolist()], bool)
        values = values[mask]
    return bins_of(values, offsets, scales)


def jittered_bins(pool, cascade, offsets, scales, log):
    """Positive bins (with their faces) of the smiling faces' jittered variants and negative bins
    (with their faces) of the neutral faces' ones, in the bin layout of the other windows."""
    cache = os.environ.get("TRAINING_CACHE")
    name = cache + ".jitter%d-%d%s.npz" % (AUGMENT, AUGMENT_SEED, "-mild" if JITTER_MILD else "") if cache else None
    if name and os.path.exists(name):
        data = np.load(name)
        return data["pos"], data["pos_faces"], data["neg"], data["neg_faces"]
    faces = [(i, True) for i in TRAIN_SMILING] + [(i, False) for i in TRAIN_NEUTRAL]
    jobs = [(i, smiling, pool, cascade, offsets, scales) for i, smiling in faces]
    if WORKERS > 1:
        import multiprocessing
        with multiprocessing.get_context("fork").Pool(WORKERS) as workers:
            results = workers.map(_jittered_face_bins, jobs, chunksize=1)
    else:
        results = [_jittered_face_bins(job) for job in jobs]
    pos = [b for (i, smiling), b in zip(faces, results) if smiling]
    neg = [b for (i, smiling), b in zip(faces, results) if not smiling]
    pos_faces = np.concatenate([np.full(len(b), i, np.int16) for (i, sm), b in zip(faces, results) if sm])
    neg_faces = np.concatenate([np.full(len(b), i, np.int16) for (i, sm), b in zip(faces, results) if not sm])
    pos, neg = np.concatenate(pos), np.concatenate(neg)
    log("%d positive and %d negative windows of %d jittered variants of each face\n"
        % (len(pos), len(neg), AUGMENT))
    if name:
        np.savez(name, pos=pos, pos_faces=pos_faces, neg=neg, neg_faces=neg_faces)
    return pos, pos_faces, neg, neg_faces


def window_bins(pool, cascade, log):
    """Positive and negative windows in bins of the feature pool, the face of each window (-1 for
    faceless ones) and the bin layout (offsets, scales) of every feature."""
    cache = os.environ.get("TRAINING_CACHE")
    if cache and os.path.exists(cache) and "pos_faces" in np.load(cache).files:
        data = np.load(cache)
        pos_values, neg_values = data["pos"], data["neg"]
        pos_faces, neg_faces = data["pos_faces"], data["neg_faces"]
    else:
        lfw = skimage.data.lfw_subset()
        smiling = [p for i in TRAIN_SMILING for p in face_variants(lfw[i])]
        neutral = [p for i in TRAIN_NEUTRAL for p in face_variants(lfw[i], many=False)]
        faceless = faceless_patches()
        log("pool of %d features; %d smiling, %d neutral, %d faceless patches\n"
            % (len(pool), len(smiling), len(neutral), len(faceless)))

        # Positive windows: where the original cascade accepts a smiling face's window.
        pos_values, pos_meta = window_values(smiling, pool)
        accepted = {}
        per_scale = teacher_accepts(smiling, cascade)
        k = 0
        for a in range(5):
            _, _, _, windows = grid(a)
            for pi in range(len(smiling)):
                _, ok = per_scale[k]
                k += 1
                for (x, y), good in zip(windows, ok):
                    if good:
                        accepted[(pi, a, x, y)] = True
        mask = np.array([tuple(int(v) for v in m) in accepted for m in pos_meta.tolist()], bool)
        pos_values = pos_values[mask]
        # The face each window comes from (-1: faceless), so that faces can be held out.
        per_smiling = len(smiling) // len(TRAIN_SMILING)
        per_neutral = len(neutral) // len(TRAIN_NEUTRAL)
        pos_faces = np.array(TRAIN_SMILING, np.int16)[pos_meta[mask, 0] // per_smiling]
        neg_values, neg_meta = window_values(neutral + faceless, pool)
        neg_faces = np.where(neg_meta[:, 0] < len(neutral),
                             np.array(TRAIN_NEUTRAL + [-1], np.int16)[
                                 np.minimum(neg_meta[:, 0] // per_neutral, len(TRAIN_NEUTRAL))],
                             -1).astype(np.int16)
        log("%d positive, %d negative windows\n" % (len(pos_values), len(neg_values)))

        if cache:
            np.savez(cache, pos=pos_values, neg=neg_values, pos_faces=pos_faces,
                     neg_faces=neg_faces)

    if LENIENT:
        # Windows of neutral faces that the original cascade accepts are left out: they teach
        # the difference between a smile and a neutral mouth, which a few faces cannot.
        accepted_neutral = neutral_teacher_mask(cascade, pool)
        neg_values, neg_faces = neg_values[~accepted_neutral], neg_faces[~accepted_neutral]
        log("%d negative windows once the original's neutral ones are left out\n" % len(neg_values))
    # Bin layout of every feature from the values of all windows.
    every = np.concatenate([pos_values, neg_values[::3]])
    lo = np.percentile(every, 1, axis=0)
    hi = np.percentile(every, 99, axis=0)
    offsets = np.round(lo).astype(np.int64)
    scales = np.clip(np.round((1 << 34) * BINS / np.maximum(hi - lo, 1.0)), 1, 16383).astype(np.int64)
    pos_bins = bins_of(pos_values, offsets, scales).astype(np.uint8)
    neg_bins = bins_of(neg_values, offsets, scales).astype(np.uint8)
    return pos_bins, neg_bins, pos_faces, neg_faces, offsets, scales


def train(stages, cascade, log):
    """Replaces `stages` (the converted cascade) by retrained ones over its table features."""
    cache = os.environ.get("TRAINING_CACHE")
    stages_file = STAGES_FILE or (cache + ".json" if cache else None)
    if stages_file and os.path.exists(stages_file):
        with open(stages_file) as f:
            stages[:] = json.load(f)
    else:
        train_stages(stages, cascade, log)
    if STAGE_SHIFT:
        # Every stage's threshold moves by STAGE_SHIFT leaf units (negative: more lenient),
        # chosen on held-out faces for the recall wanted.
        for stage in stages:
            stage["threshold"] += int(round(STAGE_SHIFT * ONE))
        log("thresholds of every stage moved by %g\n" % STAGE_SHIFT)
    if FINAL_SHIFT and len(stages) >= 2:
        # The last stage the engine's type 0 runs (all but the model's last) is set for recall:
        # its threshold moves by FINAL_SHIFT leaf units, chosen on held-out faces.
        stages[-2]["threshold"] += int(round(FINAL_SHIFT * ONE))
        log("threshold of stage %d moved by %g\n" % (len(stages) - 2, FINAL_SHIFT))


def train_stages(stages, cascade, log):
    cache = os.environ.get("TRAINING_CACHE")
    pool = feature_pool(stages)
    binned = cache + ".bins.npz" if cache and not LENIENT else None
    if binned and os.path.exists(binned):
        data = np.load(binned)
        pos_bins, neg_bins = data["pos_bins"], data["neg_bins"]
        pos_faces, neg_faces = data["pos_faces"], data["neg_faces"]
        offsets, scales = data["offsets"], data["scales"]
    else:
        pos_bins, neg_bins, pos_faces, neg_faces, offsets, scales = window_bins(
            pool, cascade, log)
        if binned:
            np.savez(binned, pos_bins=pos_bins, neg_bins=neg_bins, pos_faces=pos_faces,
                     neg_faces=neg_faces, offsets=offsets, scales=scales)
    # Over the negative windows: those the original cascade accepts, and those whose answer of
    # the original cascade is known (the jittered and the extra neutral windows are not).
    teacher_ok = neutral_teacher_mask(cascade, pool) if DISTILL else np.zeros(len(neg_bins), bool)
    known = np.ones(len(neg_bins), bool)
    if AUGMENT:
        more_pos, more_pos_faces, more_neg, more_neg_faces = jittered_bins(
            pool, cascade, offsets, scales, log)
        if JITTER_POS:
            pos_bins = np.concatenate([pos_bins, more_pos])
            pos_faces = np.concatenate([pos_faces, more_pos_faces.astype(pos_faces.dtype)])
        if JITTER_NEG:
            neg_bins = np.concatenate([neg_bins, more_neg])
            neg_faces = np.concatenate([neg_faces, more_neg_faces.astype(neg_faces.dtype)])
            teacher_ok = np.concatenate([teacher_ok, np.zeros(len(more_neg), bool)])
            known = np.concatenate([known, np.zeros(len(more_neg), bool)])
    if HOLD_OUT:
        # Faces kept for validation: none of their windows is trained on (the bin layout above
        # is the same as without them, so that the cached windows of neutral faces fit).
        pos_bins, pos_faces = pos_bins[~np.isin(pos_faces, HOLD_OUT)], pos_faces[~np.isin(pos_faces, HOLD_OUT)]
        kept = ~np.isin(neg_faces, HOLD_OUT)
        neg_bins, neg_faces = neg_bins[kept], neg_faces[kept]
        teacher_ok, known = teacher_ok[kept], known[kept]
        log("holding out faces %s: %d positive, %d negative windows left\n"
            % (HOLD_OUT, len(pos_bins), len(neg_bins)))
    if MORE_NEUTRAL:
        more, more_faces = more_neutral_bins(pool, offsets, scales, log)
        if HOLD_OUT:
            kept = ~np.isin(more_faces, HOLD_OUT)
            more, more_faces = more[kept], more_faces[kept]
        neg_bins = np.concatenate([neg_bins, more])
        neg_faces = np.concatenate([neg_faces, more_faces.astype(neg_faces.dtype)])
        teacher_ok = np.concatenate([teacher_ok, np.zeros(len(more), bool)])
        known = np.concatenate([known, np.zeros(len(more), bool)])
    # Windows of neutral faces weigh NEUTRAL_WEIGHT times a faceless window at the start of each
    # stage: the negatives that matter are the mouths that do not smile.
    neg_weight = np.where(neg_faces >= 0, NEUTRAL_WEIGHT, 1.0)
    # With FACE_BALANCE the positive windows of a face share one weight, whatever their number:
    # the original cascade accepts forty times more windows on some smiles than on others, and
    # the stages would learn those smiles alone. A stage then keeps DETECTION of that weight.
    if FACE_BALANCE:
        _, first, counts = np.unique(pos_faces, return_inverse=True, return_counts=True)
        pos_weight = 1.0 / counts[first]
    else:
        pos_weight = np.ones(len(pos_bins))
    # Weights of the negative windows the original cascade accepts when a stage learns them.
    teacher_weight = np.ones(len(neg_bins))
    if FACE_BALANCE and teacher_ok.any():
        _, first, counts = np.unique(neg_faces[teacher_ok], return_inverse=True, return_counts=True)
        teacher_weight[teacher_ok] = 1.0 / counts[first]
    column = (np.arange(len(pool)) * BINS).astype(np.int32)

    rng = np.random.default_rng(7)
    pos_alive = np.ones(len(pos_bins), bool)
    neg_alive = np.ones(len(neg_bins), bool)
    new_stages = []
    for number in range(STAGES):
        pi = np.flatnonzero(pos_alive)
        if number < DISTILL:
            extra = np.flatnonzero(neg_alive & teacher_ok)
            ni = np.flatnonzero(neg_alive & ~teacher_ok & known)
        else:
            extra = np.zeros(0, np.int64)
            ni = np.flatnonzero(neg_alive)
        if len(ni) < 50:
            log("stage %d: too few negative windows left (%d)\n" % (number, len(ni)))
            break
        if len(ni) > NEG_SAMPLE:
            ni = np.sort(rng.choice(ni, NEG_SAMPLE, replace=False))
        P = np.concatenate([pos_bins[pi], neg_bins[extra]]).astype(np.int32)
        N = neg_bins[ni].astype(np.int32)
        wpos = np.concatenate([pos_weight[pi], teacher_weight[extra]])
        pflat = (P + column).ravel()
        nflat = (N + column).ravel()
        wp = wpos * (0.5 / wpos.sum())
        wn = neg_weight[ni] * (0.5 / neg_weight[ni].sum())
        faceless = neg_faces[ni] < 0
        if FACELESS_SHARE and faceless.any() and not faceless.all():
            wn[faceless] *= 0.5 * FACELESS_SHARE / wn[faceless].sum()
            wn[~faceless] *= 0.5 * (1 - FACELESS_SHARE) / wn[~faceless].sum()
        ps = np.zeros(len(P), np.int64)
        ns = np.zeros(len(N), np.int64)
        classifiers = []
        while True:
            hp = np.bincount(pflat, np.repeat(wp, len(pool)), len(pool) * BINS).reshape(len(pool), BINS)
            hn = np.bincount(nflat, np.repeat(wn, len(pool)), len(pool) * BINS).reshape(len(pool), BINS)
            for _ in range(SMOOTH):
                # Neighbouring bins share their weight: the tables generalise from few faces
                # (SMOOTH passes, each over a bin's two neighbours).
                hp = 0.5 * hp + 0.25 * (np.roll(hp, 1, 1) + np.roll(hp, -1, 1))
                hn = 0.5 * hn + 0.25 * (np.roll(hn, 1, 1) + np.roll(hn, -1, 1))
            z = np.sqrt(hp * hn).sum(1)
            f = int(np.argmin(z))
            eps = PRIOR / BINS
            h = np.clip(0.5 * np.log((hp[f] + eps) / (hn[f] + eps)), -LEAF_LIMIT, LEAF_LIMIT)
            leaves = np.round(h * ONE).astype(np.int64)
            ps += leaves[P[:, f]]
            ns += leaves[N[:, f]]
            wp *= np.exp(-h[P[:, f]])
            wn *= np.exp(h[N[:, f]])
            total = wp.sum() + wn.sum()
            wp /= total
            wn /= total
            classifiers.append((f, leaves))
            if FACE_BALANCE:
                order = np.argsort(ps, kind="stable")
                lost = np.cumsum(wpos[order]) / wpos.sum()
                at = int(np.searchsorted(lost, 1 - DETECTION, side="right"))
                keep = ps[order][min(at, len(ps) - 1)]
            else:
                keep = np.sort(ps)[int(math.floor((1 - DETECTION) * len(ps)))]
            false = float((ns >= keep).mean())
            if false <= MAX_FALSE or len(classifiers) >= MAX_WEAK:
                break
        threshold = int(keep) - 1  # the engine passes a window at sum > threshold
        out = []
        for f, leaves in classifiers:
            feat = pool[f]
            out.append({"kind": feat["kind"], "rects": [tuple(r) for r in feat["rects"]],
                        "offset": int(offsets[f]), "binScale": int(scales[f]),
                        "bins": [int(v) for v in leaves]})
        out.sort(key=lambda c: c["kind"])
        new_stages.append({"threshold": threshold, "classifiers": out})
        pos_sum = np.zeros(len(pos_bins), np.int64)
        neg_sum = np.zeros(len(neg_bins), np.int64)
        for f, leaves in classifiers:
            pos_sum += leaves[pos_bins[:, f]]
            neg_sum += leaves[neg_bins[:, f]]
        pos_alive &= pos_sum > threshold
        neg_alive &= neg_sum > threshold
        log("stage %d: %d classifiers, keeps %d of %d positive and %d of %d negative windows\n"
            % (number, len(classifiers), pos_alive.sum(), len(pos_bins), neg_alive.sum(), len(neg_bins)))
    stages[:] = new_stages
    stages_file = STAGES_FILE or (cache + ".json" if cache else None)
    if stages_file:
        with open(stages_file, "w") as f:
            json.dump(new_stages, f)
