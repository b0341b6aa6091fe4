#!/usr/bin/env bash
# The animation runtime's two renderers on one movie: the test movie of the frames step
# (sim/animation_frames_demo) drawn by `vzcontent render` in software into a 32-bit canvas and
# by the OpenGL ES 2 renderer on Mesa's surfaceless EGL (read back at each swap); each GL frame
# beside its software frame, with where they differ and scikit-image's PSNR between them.
set -euo pipefail
frames=12
"$OUT/sim/animation_frames_demo" "$WORK" $frames > /dev/null
mkdir -p "$WORK/render"
"$OUT/sim/vzcontent" render "$WORK/movie.swf" "$WORK/render" $frames both | tail -2 | sed 's/^/  /'
lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$lib" "$WORK/render" "$REPORT" $frames <<'PY'
import os, sys
lib, render, report_dir, frames = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, lib)
import numpy as np
from PIL import Image
import pictures, report


def body():
    from skimage.metrics import peak_signal_noise_ratio as psnr
    os.makedirs(report_dir, exist_ok=True)
    rows = [["frame", "PSNR GL against software (dB)", "pixels differing by more than 16"]]
    items = []
    worst = 99.0
    for i in range(1, frames + 1):
        load = lambda kind: np.asarray(Image.open(
            os.path.join(render, f"frame-{i:03d}-{kind}.png")).convert("RGB"))
        soft, gl = load("software"), load("gl")
        if soft.shape != gl.shape:
            raise RuntimeError(f"frame {i}: the GL frame is {gl.shape}, software {soft.shape}")
        diff = np.abs(soft.astype(int) - gl.astype(int)).max(axis=2)
        quality = psnr(soft, gl)
        share = 100.0 * (diff > 16).mean()
        worst = min(worst, quality)
        rows.append([str(i), f"{quality:.1f}", f"{share:.1f} %"])
        if i in (1, frames // 2, frames):
            items += [(soft, f"frame {i}: software"), (gl, f"frame {i}: OpenGL ES 2"),
                      (np.where(diff > 16, 0, 255).astype(np.uint8),
                       f"frame {i}: differing by > 16 ({share:.1f} %)")]
    print(f"GL against software over {frames} frames: lowest PSNR {worst:.1f} dB")
    if worst < 24.0:
        raise RuntimeError(f"a GL frame is far from its software frame ({worst:.1f} dB)")
    pictures.panel(items, os.path.join(report_dir, "gl.png"), columns=3, width=3.2)
    report.write_section(
        report_dir, "Animation: the OpenGL ES 2 renderer beside the software renderer",
        text=["`vzcontent render FILE DIR FRAMES both` draws each frame of the test movie twice: "
              "by the software rasteriser into the host's 32-bit canvas and by the GL renderer "
              "on Mesa's headless EGL, read back at each swap. The two renderers differ where "
              "edges are anti-aliased and gradients rounded; the table gives scikit-image's "
              "PSNR of each GL frame against its software frame."],
        figures=[("gl.png", "The first, middle and last frames: software, GL, and the pixels "
                  "where they differ by more than 16 levels (black)")],
        table=rows)


pictures.main_guard(body)
PY
