#!/usr/bin/env python3
"""Smile detection quality beside OpenCV's smile cascade on the same crops.

The labelled set: faces of scikit-image's LFW subset (python3-skimage) that were labelled by
looking at them as clearly smiling or clearly neutral, the astronaut photograph (smiling), and
generated variants of each (mirrored, darker, flatter contrast, a larger frame), plus synthetic
faceless negatives (flat grey, noise, a ramp). Apart from the figures, face rectangles on
faceless parts of the astronaut photograph (her suit, the flag, the shuttle model), which no
training patch comes from, must be refused. Our engine runs its still search on every crop
(smile_still_tool, engine type 0, children's model off); OpenCV's haarcascade_smile.xml
(opencv-data) runs on the same mouth region, cut as the engine cuts it and scaled to the
engine's 72 x 57 patch, with the engine's scale step (1.15), grouping threshold (3) and window
sizes (and, for comparison, with grouping thresholds 10 and 20). Recall and false-positive rate
are printed and written to the output folder, and held to bounds: the reference's own figures on
this set, and the engine's least recall and most false positives (ENGINE_MIN_RECALL,
ENGINE_MAX_FALSE; the reference's figures are not reached yet: smile/model/README.md). The
search's cost, the weak classifiers the model evaluates over every window of every crop
(smile_still_tool's last field; it does not depend on the machine's load), is held to
ENGINE_MAX_COST, the committed models' cost: a new model is no slower.

Usage: smile_quality.py SMILE_STILL_TOOL OUTPUT_DIR
"""
import os
import subprocess
import sys

try:
    import cv2
    import numpy as np
    import skimage.data
except ImportError as error:
    sys.exit("needs python3-opencv, python3-numpy and python3-skimage: %s" % error)

CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_smile.xml"
# Bounds of the engine's figures on the 80 smiling and 158 other crops (all crops).
ENGINE_MIN_RECALL = 71
ENGINE_MAX_FALSE = 84
ENGINE_MAX_COST = 7004655
SMILING = [1, 18, 19, 31, 37, 52, 53, 69, 74, 79, 85, 91, 93, 94, 96]
NEUTRAL = [3, 4, 5, 6, 7, 9, 14, 17, 20, 23, 26, 32, 40, 42, 55, 60, 62, 63, 65, 66, 67, 70, 72,
           76, 83, 87, 90, 92, 95, 97, 98]


def variants(image, rect):
    """(name, image, rect) of the crop and its generated variants."""
    l, t, r, b = rect
    yield "", image, rect
    w = image.shape[1]
    yield "-mirror", cv2.flip(image, 1), (w - 1 - r, t, w - 1 - l, b)
    yield "-dark", (image * 0.55).astype(np.uint8), rect
    flat = image.astype(np.float32) * 0.5 + 64
    yield "-flat", flat.astype(np.uint8), rect
    big = cv2.resize(image, None, fx=1.5, fy=1.5, interpolation=cv2.INTER_CUBIC)
    yield "-large", big, tuple(int(v * 1.5) for v in rect)


def mouth_region(rect, width, height):
    """The engine's mouth region of an upright face (without its small widening)."""
    l, t, r, b = rect
    g, h = r - l, b - t
    if l - g // 40 > 0 and r + g // 40 < width and t - h // 40 > 0 and b + h // 40 < height:
        l, r, t, b = l - g // 40, r + g // 40, t - h // 40, b + h // 40
        g, h = r - l, b - t
    y0 = t + h // 5 if b + h // 10 > height else t + (3 * h) // 10
    return l, y0, g, (4 * h) // 5


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tool, out = sys.argv[1], sys.argv[2]
    if not os.path.exists(CASCADE):
        sys.exit("needs %s from the Debian package opencv-data" % CASCADE)
    os.makedirs(out, exist_ok=True)
    faces = skimage.data.lfw_subset()
    crops = []  # (path, rect, label, group)
    for i in SMILING + NEUTRAL:
        face = cv2.resize((faces[i] * 255).astype(np.uint8), (150, 150), interpolation=cv2.INTER_CUBIC)
        frame = cv2.copyMakeBorder(face, 20, 50, 20, 20, cv2.BORDER_REPLICATE)
        for suffix, image, rect in variants(frame, (20, 20, 169, 169)):
            crops.append(("lfw%d%s" % (i, suffix), image, rect, i in SMILING, "lfw"))
    astronaut = cv2.cvtColor(skimage.data.astronaut(), cv2.COLOR_RGB2GRAY)
    for suffix, image, rect in variants(astronaut, (165, 40, 275, 170)):
        crops.append(("astronaut" + suffix, image, rect, True, "astronaut"))
    rng = np.random.default_rng(5)
    synthetic = {
        "flat": np.full((220, 190), 128, np.uint8),
        "noise": rng.integers(0, 256, (220, 190)).astype(np.uint8),
        "ramp": np.tile(np.arange(190, dtype=np.uint8), (220, 1)),
    }
    for name, image in synthetic.items():
        crops.append((name, image, (20, 20, 169, 169), False, "synthetic"))

    # Faceless parts of a photograph that no training patch comes from: never a smile.
    photo_regions = {"astronaut-suit": (280, 300, 390, 430), "astronaut-shuttle": (380, 10, 500, 150),
                     "astronaut-flag": (5, 5, 125, 145)}
    whole = os.path.join(out, "astronaut-whole.pgm")
    cv2.imwrite(whole, astronaut)
    lines = ["%s %d %d %d %d" % ((whole,) + rect) for rect in photo_regions.values()]
    for name, image, rect, _, _ in crops:
        path = os.path.join(out, name + ".pgm")
        cv2.imwrite(path, image)
        lines.append("%s %d %d %d %d" % ((path,) + tuple(rect)))
    run = subprocess.run([tool, "0", "0"], input="\n".join(lines) + "\n", capture_output=True,
                         text=True, timeout=100)
    if run.returncode != 0:
        sys.exit("smile_still_tool failed: %s" % run.stderr)
    answers = run.stdout.split("\n")
    photo_answers, answers = answers[:len(photo_regions)], answers[len(photo_regions):]

    cascade = cv2.CascadeClassifier(CASCADE)
    ours, theirs, cost = [], [], 0
    stricter = {10: [], 20: []}  # OpenCV with larger grouping thresholds, for comparison
    for (name, image, rect, label, group), answer in zip(crops, answers):
        fields = answer.split()
        if not fields or fields[0] == "error":
            sys.exit("no answer for %s: %r" % (name, answer))
        ours.append(int(fields[0]) == 1)
        cost += int(fields[5])
        x0, y0, w, h = mouth_region(rect, image.shape[1], image.shape[0])
        patch = cv2.resize(image[y0:y0 + h, x0:x0 + w], (72, 57), interpolation=cv2.INTER_LINEAR)
        found = cascade.detectMultiScale(patch, 1.15, 3, minSize=(30, 15), maxSize=(56, 28))
        theirs.append(len(found) > 0)
        for neighbours, hits in stricter.items():
            hits.append(len(cascade.detectMultiScale(patch, 1.15, neighbours, minSize=(30, 15),
                                                     maxSize=(56, 28))) > 0)

    def figures(hits, keep):
        pos = [h for h, c, k in zip(hits, crops, keep) if k and c[3]]
        neg = [h for h, c, k in zip(hits, crops, keep) if k and not c[3]]
        return sum(pos), len(pos), sum(neg), len(neg)

    report = []
    for title, keep in (("all crops", [True] * len(crops)),
                        ("LFW faces", [c[4] == "lfw" for c in crops]),
                        ("astronaut", [c[4] == "astronaut" for c in crops]),
                        ("synthetic", [c[4] == "synthetic" for c in crops])):
        for who, hits in (("engine", ours), ("opencv", theirs), ("opencv-10", stricter[10]),
                          ("opencv-20", stricter[20])):
            tp, p, fp, n = figures(hits, keep)
            recall = "%d/%d (%.0f%%)" % (tp, p, 100.0 * tp / p) if p else "-"
            false = "%d/%d (%.0f%%)" % (fp, n, 100.0 * fp / n) if n else "-"
            report.append("%-10s %-9s recall %-14s false positives %s" % (title, who, recall, false))
    report.append("search cost: %d weak classifiers over all crops (%d a crop)"
                  % (cost, cost // len(crops)))
    text = "\n".join(report)
    print(text)
    with open(os.path.join(out, "smile_quality.txt"), "w") as f:
        f.write(text + "\n")

    # What must hold whatever the model: the smiling astronaut is found, and faceless pictures
    # are not taken for smiles.
    failures = [c[0] for c, hit in zip(crops, ours) if c[0] == "astronaut" and not hit]
    failures += [c[0] for c, hit in zip(crops, ours) if c[4] == "synthetic" and hit]
    failures += [name for name, answer in zip(photo_regions, photo_answers)
                 if not answer.split() or answer.split()[0] != "0"]
    if failures:
        sys.exit("wrong answers: %s" % ", ".join(failures))

    # The figures against their bounds: the reference on this set as measured (a different set
    # or OpenCV changes them), and the engine within a few crops of the reference.
    tp, p, fp, n = figures(ours, [True] * len(crops))
    ref_tp, _, ref_fp, _ = figures(theirs, [True] * len(crops))
    bounds = [
        ("crops", (p, n) == (80, 158), "%d smiling and %d other crops, not 80 and 158" % (p, n)),
        ("reference", (ref_tp, ref_fp) == (76, 77),
         "OpenCV finds %d smiles with %d false positives, not 76 with 77" % (ref_tp, ref_fp)),
        ("engine recall", tp >= ENGINE_MIN_RECALL,
         "the engine finds %d smiles, fewer than %d" % (tp, ENGINE_MIN_RECALL)),
        ("engine false positives", fp <= ENGINE_MAX_FALSE,
         "the engine takes %d crops without a smile, more than %d" % (fp, ENGINE_MAX_FALSE)),
        ("engine cost", cost <= ENGINE_MAX_COST,
         "the search evaluates %d weak classifiers, more than %d" % (cost, ENGINE_MAX_COST)),
    ]
    broken = [text for _, ok, text in bounds if not ok]
    if broken:
        sys.exit("out of bounds: " + "; ".join(broken))


if __name__ == "__main__":
    main()
