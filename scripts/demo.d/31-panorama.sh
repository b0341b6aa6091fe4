#!/usr/bin/env bash
# Panorama stitching in libpixmora_camera_func, through sim/imaging_demo: a camera turning by
# 3 degrees a frame sees a scene of python3-skimage's photographs wrapped around a cylinder
# (rendered here with its focal length and sensor noise); the engine tracks the
# preview frames, asks for the frames it keeps and stitches them into a JPEG. The panorama is
# placed on the true scene by OpenCV's template matching and scored by scikit-image's PSNR.
set -euo pipefail
lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$OUT/sim/imaging_demo" "$WORK" "$REPORT" "$lib" <<'PY'
import math, os, re, sys
tool, work, report_dir, lib = sys.argv[1:5]
sys.path.insert(0, lib)
import numpy as np
from PIL import Image
import pictures, report

W, H = 320, 240
FOCAL = W * 5600 / 4740  # the engine's lens (560 / 4740) in pixels of this frame
STEP = 3.0  # degrees a frame


def scene():
    """Photographs side by side around a full circle of radius FOCAL (the true panorama)."""
    from skimage import data, transform
    width, height = int(round(2 * math.pi * FOCAL)), 320
    tiles, total = [], 0
    photos = [data.astronaut(), data.coffee(), data.chelsea(), data.rocket(), data.coins(),
              data.camera()]
    while total < width:
        for p in photos:
            p = np.stack([p] * 3, axis=-1) if p.ndim == 2 else p[..., :3]
            w = int(round(p.shape[1] * height / p.shape[0]))
            tiles.append((transform.resize(p, (height, w), order=1, anti_aliasing=True) * 255)
                         .round().clip(0, 255).astype(np.uint8))
            total += w
            if total >= width:
                break
    return np.concatenate(tiles, axis=1)[:, :width]


def view(truth, yaw, gain, rng):
    """What the turning camera sees: each pixel's ray met on the cylinder of radius FOCAL."""
    import cv2
    u = np.arange(W) - (W - 1) / 2.0
    v = np.arange(H) - (H - 1) / 2.0
    uu, vv = np.meshgrid(u, v)
    theta = yaw + np.arctan2(uu, FOCAL)
    mx = (FOCAL * theta) % truth.shape[1]
    my = FOCAL * vv / np.hypot(uu, FOCAL) + (truth.shape[0] - 1) / 2.0
    frame = cv2.remap(truth, mx.astype(np.float32), my.astype(np.float32), cv2.INTER_LINEAR,
                      borderMode=cv2.BORDER_WRAP).astype(float)
    frame = frame * gain + rng.normal(0, 1.0, frame.shape)
    return frame.round().clip(0, 255).astype(np.uint8)


def body():
    import cv2
    from skimage.metrics import peak_signal_noise_ratio as psnr
    os.makedirs(report_dir, exist_ok=True)
    truth = scene()
    rng = np.random.default_rng(5)
    paths, shown = [], []
    for k in range(60):
        frame = view(truth, math.radians(10 + STEP * k), 1.0, rng)
        path = os.path.join(work, f"frame{k:02d}.ppm")
        Image.fromarray(frame).save(path)
        paths.append(path)
        if k % 12 == 0:
            shown.append((frame, f"preview frame {k} ({10 + STEP * k:.0f} degrees)"))
    out = os.path.join(report_dir, "panorama.jpg")
    text = pictures.run([tool, "panorama", out] + paths)
    frames = int(re.search(r"frames (\d+)", text).group(1))
    kept = [int(m) for m in re.findall(r"at frame (\d+)", text)]
    pano = np.asarray(Image.open(out).convert("RGB"))
    # Where the panorama lies on the true scene (the scene repeated, as the circle wraps).
    wide = np.concatenate([truth, truth], axis=1)
    grey = lambda a: cv2.cvtColor(np.ascontiguousarray(a), cv2.COLOR_RGB2GRAY)
    if pano.shape[0] > wide.shape[0] or pano.shape[1] > wide.shape[1]:
        raise RuntimeError(f"the panorama ({pano.shape[1]}x{pano.shape[0]}) is larger than the scene")
    score = cv2.matchTemplate(grey(wide), grey(pano), cv2.TM_SQDIFF)
    _, _, (x, y), _ = cv2.minMaxLoc(score)
    place = wide[y:y + pano.shape[0], x:x + pano.shape[1]]
    quality = psnr(place, pano)
    degrees = pano.shape[1] / FOCAL * 180 / math.pi
    print(f"panorama: {frames} frames kept (at {kept}), {pano.shape[1]}x{pano.shape[0]} "
          f"({degrees:.0f} degrees of the circle); on the true scene at ({x}, {y}): "
          f"PSNR {quality:.1f} dB")
    if frames < 3 or pano.shape[1] < 2 * W:
        raise RuntimeError("the sweep did not stitch into a panorama wider than two frames")
    if quality < 24.0:
        raise RuntimeError(f"the panorama is far from the true scene (PSNR {quality:.1f} dB)")
    pictures.panel(shown, os.path.join(report_dir, "frames.png"), columns=len(shown), width=2.6)
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(2, 1, figsize=(12, 12 * 2 * pano.shape[0] / pano.shape[1] + 1))
    for ax, (image, title) in zip(axes, [(pano, "the engine's panorama (panorama.jpg)"),
                                          (place, "the true scene at the place found")]):
        ax.imshow(image)
        ax.set_title(title, fontsize=10)
        ax.axis("off")
    fig.tight_layout()
    fig.savefig(os.path.join(report_dir, "panorama.png"), dpi=100)
    plt.close(fig)
    report.write_section(
        report_dir, "Panorama: a sweep stitched and laid on the true scene",
        text=[f"A {W}x{H} camera with the engine's lens (focal length {FOCAL:.0f} pixels) turns "
              f"by {STEP:.0f} degrees a frame over a scene wrapped around a cylinder of that "
              "radius, so the scene is the true cylindrical panorama; sensor noise is added. sim/imaging_demo hands the 60 frames to the engine as "
              "the camera's preview and confirms each frame the tracker captures.",
              f"{frames} frames kept (preview frames {', '.join(map(str, kept))}); the panorama "
              f"is {pano.shape[1]}x{pano.shape[0]} ({degrees:.0f} degrees). OpenCV's template "
              f"matching places it at ({x}, {y}) on the scene, where scikit-image's PSNR is "
              f"{quality:.1f} dB."],
        figures=[("frames.png", "Some of the preview frames the engine tracked"),
                 ("panorama.png", "The stitched panorama above the true scene at its place")])


pictures.main_guard(body)
PY
