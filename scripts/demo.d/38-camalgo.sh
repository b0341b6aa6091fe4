#!/usr/bin/env bash
# The camera-algorithm library libcamvolt as the camera HAL drives it, through sim/camalgo_demo:
# stills made from the astronaut of python3-skimage and opencv-doc's messi5.jpg go through the
# facade with still face detection and outline drawing on (the faces it reports beside OpenCV's
# face cascade), with the LOMO looks, and with the live filter's cartoon; each result beside its
# input.
set -euo pipefail
lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$OUT/sim/camalgo_demo" "$WORK" "$REPORT" "$lib" <<'PY'
import os, re, sys
tool, work, report_dir, lib = sys.argv[1:5]
sys.path.insert(0, lib)
import numpy as np
from PIL import Image
import pictures, report

ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
MESSI = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg"
CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"


def still(photo, name, *settings):
    """The facade's still for these settings: (pixels, its still faces as (x, y, w, h))."""
    out = os.path.join(work, name + ".ppm")
    text = pictures.run([tool, photo, out] + list(settings))
    faces = [tuple(int(v) for v in (x, y, w, h))
             for w, h, x, y in re.findall(r"(\d+)x(\d+)\+(\d+)\+(\d+)", text)]
    return np.asarray(Image.open(out)), faces


def iou(a, b):
    ix = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    iy = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    return 0.0 if ix <= 0 or iy <= 0 else ix * iy / (a[2] * a[3] + b[2] * b[3] - ix * iy)


def body():
    import cv2
    os.makedirs(report_dir, exist_ok=True)
    photos = {}
    for name, path, package in [("astronaut", ASTRONAUT, "python3-skimage"),
                                ("messi5", MESSI, "opencv-doc")]:
        ppm = os.path.join(work, name + ".ppm")
        Image.open(pictures.require(path, package)).convert("RGB").save(ppm)
        photos[name] = ppm
    cascade = cv2.CascadeClassifier(pictures.require(CASCADE, "opencv-data"))

    rows = [["photograph", "still faces (facade)", "OpenCV cascade", "overlap (IoU)"]]
    items = []
    for name, ppm in photos.items():
        drawn, faces = still(ppm, name + "-faces", "face-tracking=4", "draw-rect=1")
        reference = [tuple(int(v) for v in r) for r in cascade.detectMultiScale(
            cv2.cvtColor(np.asarray(Image.open(ppm)), cv2.COLOR_RGB2GRAY), 1.1, 5)]
        best = max((iou(f, r) for f in faces for r in reference), default=0.0)
        rows.append([name, " ".join("{2}x{3}+{0}+{1}".format(*f) for f in faces) or "none",
                     " ".join("{2}x{3}+{0}+{1}".format(*r) for r in reference) or "none",
                     f"{best:.2f}"])
        print(f"{name}: still faces {faces}, OpenCV {reference}, IoU {best:.2f}")
        if best < 0.4:
            raise RuntimeError(f"the facade's face on {name} is far from OpenCV's")
        items += [(np.asarray(Image.open(ppm)), f"{name}: input"),
                  (drawn, f"{name}: outlines drawn by the library")]
    pictures.panel(items, os.path.join(report_dir, "faces.png"), columns=2, width=4.8)

    source = np.asarray(Image.open(photos["astronaut"]))
    looks = [(source, "input")]
    for kind, title in [(1, "vignette"), (2, "warm"), (3, "cold"), (4, "black and white")]:
        looks.append((still(photos["astronaut"], f"lomo{kind}", f"lomo={kind}",
                            "lomo-strength=50")[0], f"lomo={kind} ({title})"))
    pictures.panel(looks, os.path.join(report_dir, "lomo.png"), columns=5, width=2.6)

    plain, _ = still(photos["astronaut"], "plain")
    cartoon, _ = still(photos["astronaut"], "cartoon", "lf-type=1", "lf-cartoon-depth=6",
                       "lf-cartoon-thre=6")
    luma = lambda a: a.astype(float) @ [0.299, 0.587, 0.114]
    darker = luma(cartoon) < luma(plain) - 1
    share = 100.0 * darker.mean()
    outline = np.where(darker, 0, 255).astype(np.uint8)
    pictures.panel([(plain, "input (the still without effects)"),
                    (cartoon, "live filter: cartoon (lf-type=1)"),
                    (outline, f"pixels the cartoon darkened ({share:.1f} %)")],
                   os.path.join(report_dir, "cartoon.png"), columns=3, width=3.6)
    print(f"cartoon: {share:.1f} % of the pixels darkened")
    if not 1.0 < share < 60.0:
        raise RuntimeError("the cartoon look did not draw outlines")

    report.write_section(
        report_dir, "Camera-algorithm library: still faces, LOMO and the live filter",
        text=["sim/camalgo_demo plays the camera HAL: it creates libcamvolt's facade, sets the "
              "camera parameters given and hands it one packed 4:2:2 still made from a "
              "photograph (detectStill, then processStill), then converts the still back.",
              "The face outlines are drawn into the still by the library itself "
              "(face-tracking=4, draw-rect=1); the table compares the faces it reports in "
              "\"face-array-still\" with OpenCV's frontal face cascade."],
        figures=[("faces.png", "Still face detection through the facade, each beside its input"),
                 ("lomo.png", "LOMO through the facade (lomo=1..4, lomo-strength=50) beside the "
                  "input"),
                 ("cartoon.png", "The live filter's cartoon (lf-cartoon-depth=6, "
                  "lf-cartoon-thre=6) beside the input, and the outlines it drew")],
        table=rows)


pictures.main_guard(body)
PY
