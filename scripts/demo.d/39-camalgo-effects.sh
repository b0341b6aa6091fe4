#!/usr/bin/env bash
# The camera-algorithm library's still effects as the camera HAL asks for them, through
# sim/camalgo_demo: soft focus, red-eye repair (red pupils painted on the astronaut of
# python3-skimage), the face beautifier, funny faces and dynamic lighting (skimage's coffee,
# darkened); each result beside its input, each measured on its own pixels with OpenCV and
# numpy (sharpness by the Laplacian's variance, the pupils' redness, where pixels changed).
set -euo pipefail
lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$OUT/sim/camalgo_demo" "$WORK" "$REPORT" "$lib" <<'PY'
import os, re, sys
tool, work, report_dir, lib = sys.argv[1:5]
sys.path.insert(0, lib)
import numpy as np
from PIL import Image, ImageDraw
import pictures, report

ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
COFFEE = "/usr/lib/python3/dist-packages/skimage/data/coffee.png"


def still(ppm, name, *settings):
    """The facade's still for these settings: (pixels, the still faces as (x, y, w, h))."""
    out = os.path.join(work, name + ".ppm")
    text = pictures.run([tool, ppm, out] + list(settings))
    faces = [tuple(int(v) for v in (x, y, w, h))
             for w, h, x, y in re.findall(r"(\d+)x(\d+)\+(\d+)\+(\d+)", text)]
    return np.asarray(Image.open(out)), faces


def save(image, name):
    path = os.path.join(work, name + ".ppm")
    Image.fromarray(np.asarray(image, dtype=np.uint8)).save(path)
    return path


def sharpness(rgb, box):
    import cv2
    x0, y0, x1, y1 = box
    grey = cv2.cvtColor(np.ascontiguousarray(rgb[y0:y1, x0:x1]), cv2.COLOR_RGB2GRAY)
    return float(cv2.Laplacian(grey, cv2.CV_64F).var())


def changed(a, b):
    return np.abs(a.astype(int) - b.astype(int)).sum(axis=2) > 6


def soft_focus(astronaut):
    plain, _ = still(astronaut, "sf-plain")
    soft, _ = still(astronaut, "sf-soft", "soft-focus=1", "soft-focus-level=50")
    h, w = plain.shape[:2]
    # The default subject circle is the picture's centre; its corners are background.
    centre = (w // 2 - 40, h // 2 - 40, w // 2 + 40, h // 2 + 40)
    corner = (0, 0, 80, 80)
    figures = {k: (sharpness(plain, b), sharpness(soft, b))
               for k, b in (("centre", centre), ("corner", corner))}
    print("soft focus: Laplacian variance centre {:.0f} -> {:.0f}, corner {:.0f} -> {:.0f}"
          .format(*figures["centre"], *figures["corner"]))
    if not figures["corner"][1] < 0.5 * figures["corner"][0]:
        raise RuntimeError("soft focus left the background sharp")
    if not figures["centre"][1] > 0.5 * figures["centre"][0]:
        raise RuntimeError("soft focus blurred the subject")
    pictures.panel([(plain, "input"), (soft, "soft-focus=1, level 50")],
                   os.path.join(report_dir, "softfocus.png"), columns=2, width=4.2)
    return ("softfocus.png", "Soft focus (soft-focus=1, soft-focus-level=50): the default "
            "subject circle at the centre stays sharp, the rest is smoothed"), [
        "soft focus", "Laplacian variance, centre {:.0f} -> {:.0f}; corner {:.0f} -> {:.0f}"
        .format(*figures["centre"], *figures["corner"])]


def red_eye(photo):
    # The astronaut at her photograph's own size (a face of about 95 pixels), with red pupils of
    # about 3 pixels and their highlights painted where the imaging library's feature points put
    # her eyes.
    big = photo.copy()
    pen = ImageDraw.Draw(big)
    eyes = []
    for cx, cy, r in [(203.0, 99.0, 3.1), (244.5, 100.5, 3.3)]:
        eyes.append((cx, cy, r))
        pen.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(192, 26, 62))
        hx, hy, hr = cx + 0.35 * r, cy - 0.35 * r, 0.3 * r + 0.5
        pen.ellipse([hx - hr, hy - hr, hx + hr, hy + hr], fill=(245, 245, 245))
    ppm = save(big, "red-eyes")
    before, _ = still(ppm, "re-plain")
    after, _ = still(ppm, "re-fixed", "red-eye-removal=1")
    ys, xs = np.ogrid[:before.shape[0], :before.shape[1]]
    rows = []
    for cx, cy, r in eyes:
        inside = (xs - cx) ** 2 + (ys - cy) ** 2 <= (r / 2) ** 2
        red = lambda a: float((a[..., 0] - (a[..., 1].astype(int) + a[..., 2]) / 2.0)[inside].mean())
        rows.append((red(before), red(after)))
    print("red-eye: pupil redness " + ", ".join(f"{a:.0f} -> {b:.0f}" for a, b in rows))
    if not all(b < 0.5 * a for a, b in rows):
        raise RuntimeError("a red pupil was not repaired")
    crop = lambda a: np.asarray(Image.fromarray(a[80:122, 180:270]).resize((360, 168),
                                                                           Image.NEAREST))
    pictures.panel([(crop(before), "input: red pupils"), (crop(after), "red-eye-removal=1")],
                   os.path.join(report_dir, "redeye.png"), columns=2, width=4.2)
    return ("redeye.png", "Red-eye repair (red-eye-removal=1) on the photograph at its own size: "
            "the eyes, shown enlarged four times, before and after"), [
        "red-eye repair", "pupil redness (R - (G + B) / 2) " +
        ", ".join(f"{a:.0f} -> {b:.0f}" for a, b in rows)]


def face_effects(astronaut):
    plain, _ = still(astronaut, "fx-plain")
    beauty, faces = still(astronaut, "fx-beauty", "face-tracking=2", "face-beauty=1",
                          "face-beauty-level=80")
    funny, faces2 = still(astronaut, "fx-funny", "face-tracking=2", "funnyface=11")
    if not faces or not faces2:
        raise RuntimeError("the facade found no face for the face effects")
    x, y, w, h = faces[0]
    out = []
    for name, image in (("face beautifier", beauty), ("funny face", funny)):
        moved = changed(plain, image)
        ys, xs = np.nonzero(moved)
        far = ((np.abs(xs - (x + w / 2)) > w) | (np.abs(ys - (y + h / 2)) > h)).sum()
        out.append((name, int(moved.sum()), int(far)))
        print(f"{name}: {moved.sum()} pixels changed, {far} of them beyond the face's size")
        if moved.sum() < 50 or far > 0:
            raise RuntimeError(f"the {name} did not change the face alone")
    face = (x, y, x + w, y + h)
    s0, s1 = sharpness(plain, face), sharpness(beauty, face)
    print(f"face beautifier: Laplacian variance on the face {s0:.0f} -> {s1:.0f}")
    if not s1 < s0:
        raise RuntimeError("the beautifier did not smooth the face")
    zoom = lambda a: a[max(0, y - h // 2):y + h + h // 2, max(0, x - w // 2):x + w + w // 2]
    pictures.panel([(zoom(plain), "input"), (zoom(beauty), "face-beauty=1, level 80"),
                    (zoom(funny), "funnyface=11")],
                   os.path.join(report_dir, "faces.png"), columns=3, width=3.4)
    return ("faces.png", "The face beautifier and a funny face on the face the facade found "
            f"({w}x{h}+{x}+{y}), beside the input"), [
        ["face beautifier", f"{out[0][1]} pixels changed, none beyond the face; Laplacian "
         f"variance on the face {s0:.0f} -> {s1:.0f}"],
        ["funny face", f"{out[1][1]} pixels changed, none beyond the face"]]


def dynamic_lighting(photo):
    dark = save(np.asarray(photo).astype(float) * 0.45, "coffee-dark")
    plain, _ = still(dark, "dl-plain")
    lit, _ = still(dark, "dl-lit", "dynamic-lighting=1")
    luma = lambda a: a.astype(float) @ [0.299, 0.587, 0.114]
    shadows = luma(plain) < 40
    a, b = float(luma(plain)[shadows].mean()), float(luma(lit)[shadows].mean())
    print(f"dynamic lighting: shadows' mean luma {a:.1f} -> {b:.1f}")
    if not b > 1.3 * a:
        raise RuntimeError("dynamic lighting did not bring the shadows up")
    pictures.panel([(plain, "input: a dark still"), (lit, "dynamic-lighting=1")],
                   os.path.join(report_dir, "dynlight.png"), columns=2, width=4.2)
    return ("dynlight.png", "Dynamic lighting (dynamic-lighting=1) on a dark still"), [
        "dynamic lighting", f"mean luma of the shadows (below 40) {a:.1f} -> {b:.1f}"]


def body():
    os.makedirs(report_dir, exist_ok=True)
    photo = Image.open(pictures.require(ASTRONAUT, "python3-skimage")).convert("RGB")
    astronaut = save(photo, "astronaut")
    coffee = Image.open(pictures.require(COFFEE, "python3-skimage")).convert("RGB")
    rows = [["effect", "measured"]]
    figures = []
    for fig, row in (soft_focus(astronaut), red_eye(photo)):
        figures.append(fig)
        rows.append(row)
    fig, face_rows = face_effects(astronaut)
    figures.append(fig)
    rows += face_rows
    fig, row = dynamic_lighting(coffee)
    figures.append(fig)
    rows.append(row)
    report.write_section(
        report_dir, "Camera-algorithm library: soft focus, red eyes, faces and lighting",
        text=["sim/camalgo_demo plays the camera HAL for each still: libcamvolt's facade with "
              "the effect's keys set, detectStill, then processStill. Each effect is measured "
              "on the pixels it gave: sharpness by the variance of OpenCV's Laplacian, the "
              "pupils' redness, and where the face effects changed the picture (never farther "
              "than the face's own size from the face the facade found)."],
        figures=figures, table=rows)


pictures.main_guard(body)
PY
