#!/usr/bin/env bash
# The animation runtime's software renderer, frame by frame: sim/animation_frames_demo writes
# a test movie (a square with a linear gradient turning 30 degrees a frame, a circle with a
# radial gradient rolling across, a translucent outlined triangle growing, a fixed bar), plays
# it through the embedding interface and keeps every frame the rasteriser drew into the host's
# canvas. The colours of the movie's own definitions are checked at known places.
set -euo pipefail
frames=12
"$OUT/sim/animation_frames_demo" "$WORK" $frames | sed 's/^/  /'
lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$lib" "$WORK" "$REPORT" $frames <<'PY'
import os, sys
lib, work, report_dir, frames = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, lib)
from PIL import Image
import pictures, report


def body():
    os.makedirs(report_dir, exist_ok=True)
    images = [Image.open(os.path.join(work, f"frame-{i:02d}.ppm")).convert("RGB")
              for i in range(1, frames + 1)]
    # What the movie defines: the background, the bar, the white centre of the rolling
    # circle's radial gradient, and the triangle's orange (255, 150, 20) at alpha 180/256 over
    # the background.
    alpha = 180 / 256
    background = (0xF4, 0xF1, 0xE6)
    orange = tuple(round(o * alpha + b * (1 - alpha)) for o, b in zip((255, 150, 20), background))
    checks = [(0, (230, 10), background, 0), (0, (120, 154), (48, 96, 144), 0),
              (0, (40, 120), (255, 255, 255), 6), (frames - 1, (200, 120), (255, 255, 255), 6),
              (0, (180, 62), orange, 3), (frames - 1, (180, 62), orange, 3)]
    rows = [["frame", "place (px)", "colour drawn", "colour defined"]]
    for frame, place, want, tolerance in checks:
        got = images[frame].getpixel(place)
        rows.append([str(frame + 1), str(place), str(got), str(want)])
        if any(abs(a - b) > tolerance for a, b in zip(got, want)):
            raise RuntimeError(f"frame {frame + 1} at {place}: {got}, the movie defines {want}")
    columns = 4
    w, h = images[0].size
    sheet = Image.new("RGB", (columns * (w + 6) + 6, ((frames + columns - 1) // columns) * (h + 6) + 6),
                      (90, 90, 90))
    for i, image in enumerate(images):
        sheet.paste(image, (6 + (i % columns) * (w + 6), 6 + (i // columns) * (h + 6)))
    sheet.save(os.path.join(report_dir, "frames.png"))
    images[0].save(os.path.join(report_dir, "movie.gif"), save_all=True,
                   append_images=images[1:], duration=1000 // 12, loop=0)
    print(f"  {frames} frames of {w} x {h}; the defined colours are where they belong")
    report.write_section(
        report_dir, "Animation: frames of a test movie drawn by the software renderer",
        text=["sim/animation_frames_demo generates a movie (12 frames a second, a 240 x 160 "
              "stage): a square filled with a linear gradient turning 30 degrees a frame, a "
              "circle of quadratic curves with a radial gradient rolling across, a triangle "
              "with an outline, growing at alpha 180/256, and a fixed bar. It plays the movie "
              "through the embedding interface on the test host, one frame period per step, "
              "and keeps what the software rasteriser drew into the canvas (quality 3, "
              "anti-aliased).",
              "The table compares pixels with the colours the movie defines."],
        figures=[("frames.png", f"The {frames} frames in playing order, left to right"),
                 ("movie.gif", "The same frames as an animation")],
        table=rows)


pictures.main_guard(body)
PY
