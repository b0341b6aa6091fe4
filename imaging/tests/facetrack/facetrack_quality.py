#!/usr/bin/python3
"""Detection quality of the face engine beside OpenCV's detector on the same cascade.

Builds a corpus of grey images: real photographs shipped with python3-skimage (hand-labelled
faces) and face-free images (skimage samples) into which faces are pasted at known places,
sizes and small rotations, and quarter-turned copies of some of those. Runs our detector (facetrack_still_tool) and OpenCV's cascade
detector on every image, prints recall at IoU >= 0.4 and false positives per megapixel for
both, and fails when ours falls below the recorded figures. Ours runs twice: the detector's
passes as the harness drives them, and the engine's exported exhaustive still search.

usage: facetrack_quality.py STILL_TOOL WORK_DIR
"""
import os
import subprocess
import sys

# Every outside piece comes from a Debian package that the set-up script installs; a missing
# one fails the check, naming its package.
try:
    import cv2
    import numpy as np
    import skimage
except ImportError as missing:
    raise SystemExit("needs %s from the Debian packages python3-opencv and python3-skimage "
                     "(scripts/setup-debian.sh installs them)" % missing.name)

CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml"
if not os.path.isfile(CASCADE):
    raise SystemExit("needs %s from the Debian package opencv-data "
                     "(scripts/setup-debian.sh installs it)" % CASCADE)
SKIMAGE_DIR = os.path.join(os.path.dirname(skimage.__file__), "data")

# Recorded figures of our detector on this corpus; the check fails below them.
MIN_RECALL = {"photos": 1.0, "pasted": 0.75, "turned": 0.85}
MAX_FP_PER_MP = {"photos": 0.0, "pasted": 1.1, "turned": 2.2}
# The same for the engine's exhaustive still search (its fine and quadrant passes also look at
# 1:1, so detections below the comparison's smallest face are left out of the count). It stops
# turning at the first orientation that found anything, which costs some turned faces.
MIN_RECALL_ENGINE = {"photos": 1.0, "pasted": 0.75, "turned": 0.65}
MAX_FP_PER_MP_ENGINE = {"photos": 0.0, "pasted": 1.1, "turned": 2.2}

# Hand-labelled faces of the real photographs (left, top, right, bottom, inclusive).
PHOTOS = {"astronaut": [(168, 60, 264, 160)]}
FACE_FREE = ["coffee", "brick", "grass", "gravel", "moon", "page", "text", "rocket", "chelsea",
             "horse", "coins", "clock"]


FILES = {"clock": "clock_motion.png", "rocket": "rocket.jpg"}


def grey(name):
    """A sample image of python3-skimage in grey, read straight from its data folder."""
    path = os.path.join(SKIMAGE_DIR, FILES.get(name, name + ".png"))
    img = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if img is None:
        raise SystemExit("needs the sample image %s from the Debian package python3-skimage" % path)
    if img.dtype != np.uint8:
        img = (img / 256).astype(np.uint8)
    if img.ndim == 3:
        img = cv2.cvtColor(img[:, :, :3], cv2.COLOR_BGR2GRAY)
    return img


def paste(background, face, box_in_face, size, angle, at):
    """Pastes face (grey) scaled so that its face box is `size` pixels wide, turned by `angle`
    degrees, with the face box's top-left corner at `at`; returns the ground-truth box."""
    scale = size / float(box_in_face[2] - box_in_face[0] + 1)
    f = cv2.resize(face, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA)
    h, w = f.shape
    centre = (w / 2.0, h / 2.0)
    rot = cv2.getRotationMatrix2D(centre, angle, 1.0)
    f = cv2.warpAffine(f, rot, (w, h), borderMode=cv2.BORDER_REFLECT)
    bx = int(box_in_face[0] * scale)
    by = int(box_in_face[1] * scale)
    ox, oy = at[0] - bx, at[1] - by
    H, W = background.shape
    x0, y0 = max(ox, 0), max(oy, 0)
    x1, y1 = min(ox + w, W), min(oy + h, H)
    patch = f[y0 - oy:y1 - oy, x0 - ox:x1 - ox].astype(np.float32)
    # Feathered edge so the paste itself does not make a strong rectangle.
    edge = max(2, int(0.08 * min(patch.shape)))
    ph, pw = patch.shape
    dy = np.minimum(np.arange(ph), ph - 1 - np.arange(ph))
    dx = np.minimum(np.arange(pw), pw - 1 - np.arange(pw))
    mask = np.clip((np.minimum(dy[:, None], dx[None, :]) + 1) / float(edge + 1), 0, 1)
    region = background[y0:y1, x0:x1].astype(np.float32)
    background[y0:y1, x0:x1] = (mask * patch + (1 - mask) * region).astype(np.uint8)
    return (at[0], at[1], at[0] + size - 1, at[1] + size - 1)


def build_corpus():
    corpus = []  # (set, name, image, truth boxes)
    for name, boxes in PHOTOS.items():
        corpus.append(("photos", name, grey(name), boxes))
    astro = grey("astronaut")
    # The astronaut's face with some of its surroundings, and its face box inside that crop.
    astro_face = astro[20:210, 120:320].copy()
    astro_box = (168 - 120, 60 - 20, 264 - 120, 160 - 20)
    lfw = np.load(os.path.join(SKIMAGE_DIR, "lfw_subset.npy"))[:100]
    rng = np.random.RandomState(20261216)
    for k, name in enumerate(FACE_FREE):
        bg = cv2.resize(grey(name), (320, 240), interpolation=cv2.INTER_AREA)
        truth = []
        # Two faces per image, left and right half, sizes 48-96, angles within +-10 degrees.
        for slot in range(2):
            size = int(rng.randint(48, 97))
            angle = float(rng.uniform(-10, 10))
            x = int(rng.randint(8, 160 - size - 8)) + 160 * slot if 160 - size - 16 > 0 else 8 + 160 * slot
            y = int(rng.randint(8, 240 - size - 8))
            if slot == 0:
                truth.append(paste(bg, astro_face, astro_box, size, angle, (x, y)))
            else:
                face = (lfw[(3 * k) % 100] * 255).astype(np.uint8)
                # LFW crops are tight (brows to mouth); the face box is the whole crop, grown.
                face = cv2.copyMakeBorder(face, 4, 4, 4, 4, cv2.BORDER_REPLICATE)
                truth.append(paste(bg, face, (2, 2, 30, 30), size, angle, (x, y)))
        corpus.append(("pasted", name, bg, truth))
    # Quarter-turned copies of some pasted images (chin toward the left or the right edge):
    # our detector also searches its two turned orientations on these.
    for k, (_, name, img, truth) in enumerate(list(corpus[1:7])):
        if k % 2 == 0:
            t = np.ascontiguousarray(np.rot90(img, 1))  # counter-clockwise
            W = img.shape[1]
            boxes = [(b[1], W - 1 - b[2], b[3], W - 1 - b[0]) for b in truth]
        else:
            t = np.ascontiguousarray(np.rot90(img, 3))  # clockwise
            H = img.shape[0]
            boxes = [(H - 1 - b[3], b[0], H - 1 - b[1], b[2]) for b in truth]
        corpus.append(("turned", name + "_turned", t, boxes))
    return corpus


def iou(a, b):
    ix = min(a[2], b[2]) - max(a[0], b[0]) + 1
    iy = min(a[3], b[3]) - max(a[1], b[1]) + 1
    if ix <= 0 or iy <= 0:
        return 0.0
    inter = ix * iy
    area = lambda r: (r[2] - r[0] + 1) * (r[3] - r[1] + 1)
    return inter / float(area(a) + area(b) - inter)


def score(detections, truths):
    """Matched truths and unmatched detections (greedy, IoU >= 0.4)."""
    used = set()
    hits = 0
    for t in truths:
        best, best_i = 0.0, -1
        for i, d in enumerate(detections):
            if i not in used and iou(d, t) > best:
                best, best_i = iou(d, t), i
        if best >= 0.4:
            used.add(best_i)
            hits += 1
    return hits, len(detections) - len(used)


def main():
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    corpus = build_corpus()
    paths = []
    for k, (_, name, img, _) in enumerate(corpus):
        p = os.path.join(work, "%02d_%s.pgm" % (k, name))
        with open(p, "wb") as f:
            f.write(b"P5 %d %d 255\n" % (img.shape[1], img.shape[0]) + img.tobytes())
        paths.append(p)
    cascade = cv2.CascadeClassifier(CASCADE)
    failed = False
    # The detector's passes as the harness drives them, then the engine's exported still search.
    for mode, extra, recall, fp in (
            ("detector passes", [], MIN_RECALL, MAX_FP_PER_MP),
            ("engine still search", ["--engine"], MIN_RECALL_ENGINE, MAX_FP_PER_MP_ENGINE)):
        print(mode)
        failed = report(tool, extra, corpus, paths, cascade, recall, fp) or failed
    return 1 if failed else 0


def report(tool, extra, corpus, paths, cascade, min_recall, max_fp):
    ours = [[] for _ in corpus]
    for orientations, which in (("1", ("photos", "pasted")), ("123", ("turned",))):
        chosen = [k for k, c in enumerate(corpus) if c[0] in which]
        out = subprocess.run([tool] + extra + ["16", "8", orientations] +
                             [paths[k] for k in chosen],
                             check=True, capture_output=True, text=True).stdout
        for line in out.split("\n"):
            if line.strip():
                k, l, t, r, b = map(int, line.split())
                ours[chosen[k]].append((l, t, r, b))
    failed = False
    print("%-8s %6s %12s %12s %12s %12s" % ("set", "faces", "recall ours", "recall cv",
                                            "FP/MP ours", "FP/MP cv"))
    for which in ("photos", "pasted", "turned"):
        faces = hits_o = hits_c = fp_o = fp_c = 0
        pixels = 0
        for k, (s, name, img, truth) in enumerate(corpus):
            if s != which:
                continue
            # OpenCV on the same image, smallest face the same as ours (a 20-pixel window on
            # the detection image of at most 160 pixels).
            minside = int(max(img.shape) * 20 / 160.0)
            cv = [(x, y, x + w - 1, y + h - 1) for (x, y, w, h) in
                  cascade.detectMultiScale(img, 1.2, 3, minSize=(minside, minside))]
            mine = [d for d in ours[k] if d[2] - d[0] + 1 >= minside]
            h_o, f_o = score(mine, truth)
            h_c, f_c = score(cv, truth)
            faces += len(truth)
            hits_o += h_o
            hits_c += h_c
            fp_o += f_o
            fp_c += f_c
            pixels += img.shape[0] * img.shape[1]
            if os.environ.get("FACETRACK_QUALITY_VERBOSE"):
                print("  %s truth=%s ours=%s cv=%s" % (name, truth, mine, cv))
        mp = pixels / 1e6
        r_o, r_c = hits_o / float(faces), hits_c / float(faces)
        print("%-8s %6d %12.2f %12.2f %12.2f %12.2f" % (which, faces, r_o, r_c, fp_o / mp, fp_c / mp))
        if r_o < min_recall[which] or fp_o / mp > max_fp[which]:
            print("FAIL: %s below the recorded figures (recall >= %.2f, FP/MP <= %.2f)" %
                  (which, min_recall[which], max_fp[which]))
            failed = True
    return failed


if __name__ == "__main__":
    sys.exit(main())
