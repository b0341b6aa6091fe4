"""Calibration of the converted smile cascade's stage thresholds against the original cascade.

The engine cannot run every stump of the original cascade (tilted and centre-surround features),
and its rectangles are rounded to its smaller window; a stage sum of the converted cascade is
therefore a different number from the original's. This module evaluates both on the same
windows and sets each converted stage's threshold, stage by stage, so that it passes the same
share of the windows it still holds as the original stage passes of its own (times RATIO, a
little above 1 to make up for the decisions on which the two disagree). No labels are used: the
original cascade is the teacher.

Windows: every search window of the engine's five scales on 72 x 57 mouth patches cut from
scikit-image's data (the LFW subset's faces and non-faces, the astronaut, camera, coffee and
chelsea photographs), each also mirrored. The engine side is an exact replica of its integer
arithmetic (scaled rectangles, normalisation, bins); the original side follows the cascade's own
rules (inner-rectangle normalisation, stumps, stage sums) on the same window scaled to 36 x 18.
"""
import math

import cv2
import numpy as np
import skimage.data

# Share of windows a converted stage passes, relative to the original stage's pass rate.
RATIO = float(__import__("os").environ.get("RATIO", "0.9"))

SCALE115 = [1.0, 1.15, 1.3225, 1.520875, 1.749006, 2.011357, 2.313061, 2.66002]
FACTOR115 = [16777216, 19293798, 22187868, 25516048, 29343455, 33744973, 38806719, 44627726]


def grid(a):
    f = SCALE115[3 + a]
    w, h = int(20 * f + 0.5), int(14 * f + 0.5)
    t = f if f > 2 else 2
    rows = int((57 - h - t) / t + 0.5)
    cols = int((72 - w - 2 * t) / t + 0.5)
    ys = [int(t * j + 0.5) for j in range(rows)]
    xs = [int(t * k + 0.5) for k in range(cols) if w >= 35 or k % 2 == 0]
    return f, w, h, [(x, y) for y in ys for x in xs]


def norm_window(a):
    t = 1.0
    f115 = float(np.float32(1.15))
    for _ in range(3 + a):
        t *= f115
    F = int(t + 0.5)
    return F, int(18 * t + 0.5), int(12 * t + 0.5)


def scaled_rects(kind, rects, a):
    d = FACTOR115[3 + a]
    R = lambda v: ((d * v + 0x800000) & 0xFFFFFFFF) >> 24
    (x0, y0, w0, h0), (x1, y1, w1, h1) = rects[0], rects[1]
    p1 = (R(x1), R(y1), R(w1), R(h1))
    same = w0 == w1
    if kind == 2:
        p0 = (p1[0], p1[1] - p1[3], p1[2], 3 * p1[3]) if same else (p1[0] - p1[2], p1[1], 3 * p1[2], p1[3])
        return [p0, p1]
    if kind == 3:
        p2 = (p1[0] + p1[2], p1[1] + p1[3], p1[2], p1[3])
        return [(p1[0], p1[1], 2 * p1[2], 2 * p1[3]), p1, p2]
    if kind == 4:
        p0 = (R(x0), R(y0), p1[2], p1[3]) if same else (R(x0), R(y0), p1[3], p1[2])
        return [p0, p1]
    m = {1: 2, 5: 3, 6: 4}[kind]
    p0 = (R(x0), R(y0), p1[2], m * p1[3]) if same else (R(x0), R(y0), m * p1[2], p1[3])
    return [p0, p1]


def box(S, x, y, rx, ry, rw, rh):
    return S[y + ry + rh, x + rx + rw] + S[y + ry, x + rx] - S[y + ry, x + rx + rw] - S[y + ry + rh, x + rx]


def wrap32(v):
    v = np.asarray(v, dtype=np.int64) & 0xFFFFFFFF
    return np.where(v >= 1 << 31, v - (1 << 32), v)


def engine_stage_sums(patch, stages, a):
    """Stage sums of the converted cascade (without its thresholds) at every window of scale a."""
    S = np.zeros((58, 73), np.int64)
    Q = np.zeros((58, 73), np.int64)
    p = patch.astype(np.int64)
    S[1:, 1:] = p.cumsum(0).cumsum(1)
    Q[1:, 1:] = (p * p).cumsum(0).cumsum(1)
    f, w, h, windows = grid(a)
    xs = np.array([x for x, _ in windows])
    ys = np.array([y for _, y in windows])
    F, B, C = norm_window(a)
    s = box(S, xs, ys, F, F, B, C)
    q = box(Q, xs, ys, F, F, B, C)
    v = B * C * q - s * s
    r = np.array([math.isqrt(int(x)) if x > 0 else 0 for x in v])
    n = np.where(r >= 1, 0x8000000 // np.maximum(r, 1), 0)
    sums = np.zeros((len(windows), len(stages)), np.int64)
    weight = {1: 2, 2: 3, 5: 3, 3: 2, 4: 1, 6: 4}
    for si, stage in enumerate(stages):
        for c in stage["classifiers"]:
            rs = scaled_rects(c["kind"], c["rects"], a)
            vals = [box(S, xs, ys, *r) for r in rs]
            fv = weight[c["kind"]] * vals[1] - vals[0]
            if c["kind"] == 3:
                fv = 2 * vals[1] + 2 * vals[2] - vals[0]
            u = wrap32(n * wrap32(fv) - c["offset"])
            b = wrap32((u >> 14) * c["binScale"]) >> 20
            b = np.clip(b, 0, 47)
            sums[:, si] += np.where(b < 24, c["low"], c["high"])
    return sums, windows, f


def teacher_stage_sums(patch, windows, f, cascade):
    """Stage sums of the original cascade on each window's 36 x 18 view."""
    crops = []
    for x, y in windows:
        sx, sy = 20 * f / 36, 10 * f / 18
        M = np.float32([[sx, 0, x + 0.5 * sx - 0.5], [0, sy, y + 2 * f + 0.5 * sy - 0.5]])
        crops.append(cv2.warpAffine(patch, M, (36, 18), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                                    borderMode=cv2.BORDER_REPLICATE))
    ints = [cv2.integral3(c) for c in crops]
    S = np.stack([i[0] for i in ints]).astype(np.float64)
    Q = np.stack([i[1] for i in ints]).astype(np.float64)
    T = np.stack([i[2] for i in ints]).astype(np.float64)
    idx = np.arange(len(windows))
    area = 34 * 16
    s = S[idx, 17, 35] + S[idx, 1, 1] - S[idx, 1, 35] - S[idx, 17, 1]
    q = Q[idx, 17, 35] + Q[idx, 1, 1] - Q[idx, 1, 35] - Q[idx, 17, 1]
    nf = area * q - s * s
    norm = np.where(nf > 0, 1.0 / np.sqrt(np.maximum(nf, 1e-9)), 1.0)
    values = []
    for feature in cascade["features"]:
        total = 0.0
        for rx, ry, rw, rh, wt in feature["rects"]:
            if feature["tilted"]:
                v = (T[idx, ry, rx] - T[idx, ry + rh, rx - rh] - T[idx, ry + rw, rx + rw]
                     + T[idx, ry + rw + rh, rx + rw - rh])
            else:
                v = S[idx, ry + rh, rx + rw] + S[idx, ry, rx] - S[idx, ry, rx + rw] - S[idx, ry + rh, rx]
            total = total + wt * v
        values.append(total * norm)
    sums = np.zeros((len(windows), len(cascade["stages"])))
    for si, stage in enumerate(cascade["stages"]):
        for fi, thr, left, right in stage["stumps"]:
            sums[:, si] += np.where(values[fi] < thr, left, right)
    return sums


def patches():
    faces = skimage.data.lfw_subset()
    out = []
    for i, image in enumerate(faces):
        img = cv2.resize((image * 255).astype(np.uint8), (150, 150), interpolation=cv2.INTER_CUBIC)
        if i < 100:
            region = img[45:150, 0:150]  # the mouth region of an upright face filling the frame
        else:
            region = img
        out.append(cv2.resize(region, (72, 57), interpolation=cv2.INTER_LINEAR))
    grey = lambda im: cv2.cvtColor(im, cv2.COLOR_RGB2GRAY) if im.ndim == 3 else im
    photos = [grey(skimage.data.astronaut()), grey(skimage.data.camera()), grey(skimage.data.coffee()),
              grey(skimage.data.chelsea())]
    rng = np.random.default_rng(3)
    for photo in photos:
        for _ in range(12):
            w = int(rng.integers(72, min(photo.shape[1], 300)))
            h = int(w * 57 / 72)
            x = int(rng.integers(0, photo.shape[1] - w))
            y = int(rng.integers(0, photo.shape[0] - h))
            out.append(cv2.resize(photo[y:y + h, x:x + w], (72, 57), interpolation=cv2.INTER_AREA))
    out += [cv2.flip(p, 1) for p in out]
    return out


def recall_threshold(student, teacher_pass, recall):
    """The largest integer threshold t (window passes when student > t) that keeps at least
    `recall` of the windows the original stage passes."""
    pos = np.sort(student[teacher_pass])
    if len(pos) == 0:
        return int(student.max()) if len(student) else 0
    lose = int(np.floor((1 - recall) * len(pos)))
    return int(pos[lose]) - 1


def window_sums(stages, cascade):
    """Stage sums of both cascades at every calibration window: (engine, original)."""
    engine, teacher = [], []
    for patch in patches():
        for a in range(5):
            sums, windows, f = engine_stage_sums(patch, stages, a)
            engine.append(sums)
            teacher.append(teacher_stage_sums(patch, windows, f, cascade))
    return np.concatenate(engine), np.concatenate(teacher)


def fit_thresholds(stages, cascade, engine, teacher, log, ratio=RATIO):
    """Each converted stage passes the same share (times `ratio`) of the windows it still holds
    as the original stage passes of the windows the original still holds."""
    alive = np.ones(len(engine), bool)
    t_alive = np.ones(len(engine), bool)
    for si, stage in enumerate(stages):
        t_pass = teacher[:, si] >= cascade["stages"][si]["threshold"]
        rate = min(1.0, t_pass[t_alive].mean() * ratio) if t_alive.any() else 1.0
        values = np.sort(engine[alive, si])
        if len(values):
            stage["threshold"] = int(values[min(int((1 - rate) * len(values)), len(values) - 1)]) - 1
        alive &= engine[:, si] > stage["threshold"]
        t_alive &= t_pass
        log("stage %d: engine keeps %d windows, original keeps %d, both %d\n"
            % (si, alive.sum(), t_alive.sum(), (alive & t_alive).sum()))


def calibrate(stages, cascade, log, cache=None):
    """Replaces each stage's threshold (2^24 units) by the calibrated one; logs agreement. The
    window sums depend only on the classifiers; `cache` (an .npz path) keeps them between runs."""
    import os
    if cache and os.path.exists(cache):
        data = np.load(cache)
        engine, teacher = data["engine"], data["teacher"]
    else:
        engine, teacher = window_sums(stages, cascade)
        if cache:
            np.savez(cache, engine=engine, teacher=teacher)
    fit_thresholds(stages, cascade, engine, teacher, log)
