"""Helpers the tour's picture steps share (import with scripts/demo.d/lib on sys.path): outside
files that must be there, panels of pictures side by side, and running a demo program."""
import os
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


class Missing(Exception):
    pass


def require(path, package):
    """The path of an outside file, or Missing naming the Debian package that brings it."""
    if not os.path.exists(path):
        raise Missing(f"{path} is missing: install the Debian package {package}")
    return path


def run(argv, **kwargs):
    """Runs a program of the release tree; its output, or an error naming the program."""
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          check=False, **kwargs)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, argv))} ended with {done.returncode}:\n"
                           f"{done.stderr.strip()}")
    return done.stdout


def panel(items, path, columns=None, width=3.2, suptitle=None):
    """Pictures side by side: items are (array or PIL image, title); grey arrays stay grey."""
    columns = columns or len(items)
    rows = (len(items) + columns - 1) // columns
    fig, axes = plt.subplots(rows, columns, figsize=(width * columns, width * rows + 0.8),
                             squeeze=False)
    for ax in axes.flat:
        ax.axis("off")
    for ax, (image, title) in zip(axes.flat, items):
        ax.imshow(image, cmap="gray" if getattr(image, "ndim", 3) == 2 else None,
                  vmin=0, vmax=255, interpolation="nearest")
        ax.set_title(title, fontsize=9)
    if suptitle:
        fig.suptitle(suptitle, fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main_guard(body):
    """Runs body(); a Missing or RuntimeError ends the step with its message."""
    try:
        body()
    except (Missing, RuntimeError) as e:
        print(f"error: {e}", file=sys.stderr)
        sys.exit(1)


def test_screen(width=480, height=800):
    """A phone screen to put in a simulated framebuffer: a status bar, a gradient, colour bars,
    icons and text (PIL, DejaVu Sans); an RGB image."""
    from PIL import Image, ImageDraw, ImageFont
    import numpy as np
    y, x = np.mgrid[0:height, 0:width]
    pixels = np.stack([40 + 120 * x / width, 60 + 100 * y / height, 160 + 60 * (1 - y / height)],
                      axis=-1).astype(np.uint8)
    image = Image.fromarray(pixels, "RGB")
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(require("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                      "fonts-dejavu-core"), 28)
    small = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18)
    draw.rectangle([0, 0, width, 32], fill=(20, 20, 20))
    draw.text((8, 6), "07:25   ZJX   3G", font=small, fill=(230, 230, 230))
    bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255),
            (255, 0, 0), (0, 0, 255), (0, 0, 0)]
    for k, colour in enumerate(bars):
        draw.rectangle([k * width // 8, 60, (k + 1) * width // 8 - 1, 200], fill=colour)
    for k in range(12):
        cx, cy = 40 + (k % 4) * 110, 260 + (k // 4) * 120
        draw.rounded_rectangle([cx, cy, cx + 70, cy + 70], radius=14,
                               fill=bars[(k + 1) % 7], outline=(30, 30, 30), width=3)
        draw.text((cx + 8, cy + 76), f"app {k + 1}", font=small, fill=(10, 10, 10))
    draw.text((30, 660), "remote screen", font=font, fill=(255, 255, 255))
    for k in range(0, width, 8):  # fine stripes: where the capture's half resolution shows
        draw.line([k, 720, k, 780], fill=(0, 0, 0) if (k // 8) % 2 else (255, 255, 255), width=4)
    return image


def write_framebuffer(image, path):
    """The image as the simulated 32-bit framebuffer's bytes: B, G, R, A in memory, as its
    FBIOGET_VSCREENINFO describes them (red at bit 16, blue at bit 0)."""
    import numpy as np
    rgb = np.asarray(image.convert("RGB"), dtype=np.uint8)
    rgbx = np.concatenate([rgb[..., ::-1], np.full(rgb.shape[:2] + (1,), 255, np.uint8)], axis=-1)
    with open(path, "wb") as f:
        f.write(rgbx.tobytes())
