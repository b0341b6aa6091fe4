#!/usr/bin/env python3
"""Image-level figures of a built smile model on the training faces: the smile engine's still
search (smile_still_tool, engine type 0) on crops of TRAIN_SMILING and TRAIN_NEUTRAL cut as the
quality test cuts its own faces (mirrored, darker, flatter, larger). Given FACE indexes, only
those training faces are measured (the faces a model trained with HOLD_OUT has not seen), and the
answers of each face are listed. The search's cost (weak classifiers evaluated a crop, as the
quality test counts it) is printed too. The quality test's faces are never looked at here.

Usage: validate_smile_model.py SMILE_STILL_TOOL OUTPUT_DIR [FACE...]
"""
import os
import subprocess
import sys

import cv2
import numpy as np
import skimage.data

from train_smile_cascade import TRAIN_NEUTRAL, TRAIN_SMILING


def variants(image, rect):
    l, t, r, b = rect
    yield "", image, rect
    w = image.shape[1]
    yield "-mirror", cv2.flip(image, 1), (w - 1 - r, t, w - 1 - l, b)
    yield "-dark", (image * 0.55).astype(np.uint8), rect
    yield "-flat", (image.astype(np.float32) * 0.5 + 64).astype(np.uint8), rect
    big = cv2.resize(image, None, fx=1.5, fy=1.5, interpolation=cv2.INTER_CUBIC)
    yield "-large", big, tuple(int(v * 1.5) for v in rect)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool, out = sys.argv[1], sys.argv[2]
    chosen = [int(v) for v in sys.argv[3:]] or TRAIN_SMILING + TRAIN_NEUTRAL
    if any(i not in TRAIN_SMILING + TRAIN_NEUTRAL for i in chosen):
        sys.exit("only training faces are measured here")
    os.makedirs(out, exist_ok=True)
    faces = skimage.data.lfw_subset()
    lines, labels = [], []
    faces_of = []
    for i in chosen:
        face = cv2.resize((faces[i] * 255).astype(np.uint8), (150, 150), interpolation=cv2.INTER_CUBIC)
        frame = cv2.copyMakeBorder(face, 20, 50, 20, 20, cv2.BORDER_REPLICATE)
        for suffix, image, rect in variants(frame, (20, 20, 169, 169)):
            path = os.path.join(out, "train%d%s.pgm" % (i, suffix))
            cv2.imwrite(path, image)
            lines.append("%s %d %d %d %d" % ((path,) + tuple(rect)))
            labels.append(i in TRAIN_SMILING)
            faces_of.append(i)
    run = subprocess.run([tool, "0", "0"], input="\n".join(lines) + "\n", capture_output=True,
                         text=True, timeout=300, check=True)
    answers = [a.split() for a in run.stdout.strip().split("\n")]
    hits = [a[0] == "1" for a in answers]
    cost = sum(int(a[5]) for a in answers)
    tp = sum(h for h, l in zip(hits, labels) if l)
    fp = sum(h for h, l in zip(hits, labels) if not l)
    if sys.argv[3:]:
        for i in chosen:
            answers = "".join("1" if h else "0" for h, f in zip(hits, faces_of) if f == i)
            print("face %d %s %s" % (i, "smiling" if i in TRAIN_SMILING else "neutral", answers))
    print("search cost: %d weak classifiers a crop" % (cost // len(answers)))
    print("training faces: recall %d/%d, false positives %d/%d"
          % (tp, sum(labels), fp, len(labels) - sum(labels)))


if __name__ == "__main__":
    main()
