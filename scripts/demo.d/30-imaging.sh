#!/usr/bin/env bash
# The imaging library libpixmora_camera_func on photographs, through sim/imaging_demo: the face
# engine's still search on the astronaut of python3-skimage and opencv-doc's messi5.jpg, with
# the smile engine's answer and the facial-feature points of each face (boxes drawn, beside
# OpenCV's own face cascade as the outside reference); the LOMO engine's four looks; the
# anti-shaking engine on a shaken, dark, noisy still with a sharp preview frame as reference,
# measured with scikit-image's PSNR and SSIM against the sharp original.
set -euo pipefail
lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$OUT/sim/imaging_demo" "$WORK" "$REPORT" "$lib" <<'PY'
import os, sys
tool, work, report_dir, lib = sys.argv[1:5]
sys.path.insert(0, lib)
import numpy as np
from PIL import Image, ImageDraw
import pictures, report

ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
MESSI = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg"
CASCADES = "/usr/share/opencv4/haarcascades"


def detect(name, path, package, scale):
    photo = Image.open(pictures.require(path, package)).convert("RGB")
    ppm = os.path.join(work, name + ".ppm")
    photo.save(ppm)
    faces = []
    for line in pictures.run([tool, "detect", ppm, str(scale)]).splitlines():
        words = line.split()
        values = [int(v) for v in words[1:]]
        if words[0] == "face":
            faces.append({"box": values})
        elif words[0] == "smile":
            faces[-1]["smile"] = values
        elif words[0] == "points":
            faces[-1]["points"] = list(zip(values[0::2], values[1::2]))
    # The outside reference: OpenCV's frontal face cascade on the same photograph.
    import cv2
    cascade = cv2.CascadeClassifier(pictures.require(
        f"{CASCADES}/haarcascade_frontalface_default.xml", "opencv-data"))
    grey = cv2.cvtColor(np.asarray(photo), cv2.COLOR_RGB2GRAY)
    reference = [[int(x), int(y), int(x + w - 1), int(y + h - 1)]
                 for x, y, w, h in cascade.detectMultiScale(grey, 1.1, 5)]
    return photo, faces, reference


def iou(a, b):
    ix = min(a[2], b[2]) - max(a[0], b[0]) + 1
    iy = min(a[3], b[3]) - max(a[1], b[1]) + 1
    if ix <= 0 or iy <= 0:
        return 0.0
    area = lambda r: (r[2] - r[0] + 1) * (r[3] - r[1] + 1)
    return ix * iy / (area(a) + area(b) - ix * iy)


def eye_box(outer, inner):
    cx, cy = (outer[0] + inner[0]) / 2, (outer[1] + inner[1]) / 2
    half = max(abs(outer[0] - inner[0]), 4) * 0.7
    return [cx - half, cy - half * 0.6, cx + half, cy + half * 0.6]


def draw(photo, faces, reference, out, zoom):
    """The photograph with the boxes; zoomed ones show the faces' surroundings only."""
    ox = oy = 0
    if zoom > 1:
        boxes = [f["box"] for f in faces] + reference
        side = max(b[2] - b[0] for b in boxes)
        ox = max(0, min(b[0] for b in boxes) - 2 * side)
        oy = max(0, min(b[1] for b in boxes) - 2 * side)
        photo = photo.crop((ox, oy, min(photo.width, max(b[2] for b in boxes) + 2 * side),
                            min(photo.height, max(b[3] for b in boxes) + 2 * side)))
    image = photo.resize((photo.width * zoom, photo.height * zoom), Image.LANCZOS)
    pen = ImageDraw.Draw(image)
    z = lambda box: [(v - (oy if i % 2 else ox)) * zoom for i, v in enumerate(box)]
    for r in reference:
        x0, y0, x1, y1 = z(r)
        for x in range(int(x0), int(x1), 8):  # dashed white: OpenCV's box
            pen.line([x, y0, min(x + 4, x1), y0], fill="white", width=2)
            pen.line([x, y1, min(x + 4, x1), y1], fill="white", width=2)
        for y in range(int(y0), int(y1), 8):
            pen.line([x0, y, x0, min(y + 4, y1)], fill="white", width=2)
            pen.line([x1, y, x1, min(y + 4, y1)], fill="white", width=2)
    for f in faces:
        pen.rectangle(z(f["box"]), outline=(40, 110, 255), width=3)
        smile = f.get("smile", [0])
        if smile[0]:
            pen.rectangle(z(smile[1:]), outline=(255, 220, 0), width=3)
        points = f.get("points", [])
        if len(points) >= 8:
            pen.rectangle(z(eye_box(points[0], points[3])), outline=(0, 230, 90), width=2)
            pen.rectangle(z(eye_box(points[7], points[4])), outline=(0, 230, 90), width=2)
        for x, y in points:
            x, y = z([x, y])
            pen.ellipse([x - 3, y - 3, x + 3, y + 3], fill=(255, 40, 40))
    image.save(out)


def detections():
    rows = [["photograph", "face (engine)", "face (OpenCV cascade)", "overlap (IoU)", "smile",
             "feature points"]]
    figures = []
    for name, path, package, scale, zoom in [
            ("astronaut", ASTRONAUT, "python3-skimage", 16, 1),
            ("messi5", MESSI, "opencv-doc", 30, 4)]:
        photo, faces, reference = detect(name, path, package, scale)
        if not faces:
            raise RuntimeError(f"no face found on {path}")
        draw(photo, faces, reference, os.path.join(report_dir, f"{name}-faces.png"), zoom)
        for f in faces:
            best = max((iou(f["box"], r) for r in reference), default=0.0)
            rows.append([name, "({}, {})-({}, {})".format(*f["box"]),
                         ", ".join("({}, {})-({}, {})".format(*r) for r in reference) or "none",
                         f"{best:.2f}", "yes" if f.get("smile", [0])[0] else "no",
                         str(len(f.get("points", [])))])
            print(f"{name}: face {f['box']}, OpenCV {reference}, IoU {best:.2f}, "
                  f"smile {f.get('smile')}")
            if best < 0.4:
                raise RuntimeError(f"the face on {name} is far from OpenCV's")
        figures.append((f"{name}-faces.png",
                        f"{name}: the engine's face (blue), smile (yellow), eyes from their "
                        f"corners (green) and feature points (red); OpenCV's face box dashed white"
                        + (f"; the face's surroundings enlarged {zoom} times" if zoom > 1 else "")))
    return rows, figures


def lomo():
    looks = [(0, "vignette"), (1, "warm"), (2, "cold"), (3, "black and white")]
    ppm = os.path.join(work, "astronaut.ppm")
    items = [(np.asarray(Image.open(ppm)), "input")]
    for kind, title in looks:
        out = os.path.join(work, f"lomo{kind}.ppm")
        pictures.run([tool, "lomo", ppm, out, str(kind), "50"])
        items.append((np.asarray(Image.open(out)), f"LOMO {title}, strength 50"))
    pictures.panel(items, os.path.join(report_dir, "lomo.png"), columns=5, width=2.6)
    corner = lambda a: a[:32, :32].mean()
    print(f"LOMO: corner mean {corner(items[0][0]):.0f} -> {corner(items[1][0]):.0f}")
    return ("lomo.png", "The LOMO engine's looks on the astronaut (vignette alone, warm, cold, "
            "black and white): each beside the input")


def antishake():
    from skimage.metrics import peak_signal_noise_ratio as psnr, structural_similarity as ssim
    sharp = np.asarray(Image.open(ASTRONAUT).convert("RGB")).astype(float)
    # Shaken: a 5-pixel horizontal motion, two thirds of the light, sensor noise of sigma 5.
    padded = np.pad(sharp, ((0, 0), (2, 2), (0, 0)), mode="edge")
    moved = sum(padded[:, d:d + sharp.shape[1]] for d in range(5)) / 5
    noise = np.random.default_rng(12).normal(0, 5, sharp.shape)
    shaken = np.clip(np.rint(moved * 2 / 3 + noise), 0, 255).astype(np.uint8)
    # The reference: the sharp scene as a quarter-size preview frame.
    preview = sharp[::4, ::4].astype(np.uint8)
    files = [os.path.join(work, n) for n in ("shaken.ppm", "preview.ppm", "restored.ppm")]
    Image.fromarray(shaken).save(files[0])
    Image.fromarray(preview).save(files[1])
    pictures.run([tool, "antishake"] + files)
    restored = np.asarray(Image.open(files[2]))
    truth = sharp.astype(np.uint8)
    figures = [(psnr(truth, a), ssim(truth, a, channel_axis=2)) for a in (shaken, restored)]
    (p0, s0), (p1, s1) = figures
    print(f"anti-shaking: PSNR {p0:.1f} -> {p1:.1f} dB, SSIM {s0:.3f} -> {s1:.3f}")
    pictures.panel([(truth, "sharp original"), (preview, "reference: preview frame"),
                    (shaken, f"input: shaken, dark, noisy\nPSNR {p0:.1f} dB, SSIM {s0:.3f}"),
                    (restored, f"anti-shaking result\nPSNR {p1:.1f} dB, SSIM {s1:.3f}")],
                   os.path.join(report_dir, "antishake.png"), columns=4, width=3.0)
    if p1 <= p0:
        raise RuntimeError("the anti-shaking result is no closer to the sharp original")
    return ("antishake.png", "The anti-shaking engine: a still shaken 5 pixels, at two thirds "
            "of the light and with noise, brought towards a sharp quarter-size preview frame; "
            "PSNR and SSIM (scikit-image) against the sharp original"), (p0, p1, s0, s1)


def body():
    os.makedirs(report_dir, exist_ok=True)
    rows, figures = detections()
    figures.append(lomo())
    shake, (p0, p1, s0, s1) = antishake()
    figures.append(shake)
    report.write_section(
        report_dir, "Imaging library: detection, LOMO and anti-shaking",
        text=["libpixmora_camera_func's engines run by sim/imaging_demo on photographs: the "
              "face engine's still search (face scale 16 through the preview engine for the "
              "astronaut; 30, the still as it is, for the small face of messi5.jpg), the smile "
              "engine on each face, the facial-feature detector's eye, eyebrow, mouth and nose "
              "points; OpenCV's frontal face cascade gives the reference box.",
              f"Anti-shaking: PSNR {p0:.1f} -> {p1:.1f} dB, SSIM {s0:.3f} -> {s1:.3f}."],
        figures=figures, table=rows)


pictures.main_guard(body)
PY
