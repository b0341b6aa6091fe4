#!/usr/bin/env bash
# The animation runtime's two renderers on one movie: the test movie of the frames step
# (sim/animation_frames_demo) drawn by `vzcontent render` in software into a 32-bit canvas and
# by the OpenGL ES 2 renderer on Mesa's surfaceless EGL (read back at each swap); each GL frame
# beside its software frame, with where they differ and scikit-image's PSNR between them; then
# a scene of the script 3D library (`vzcontent make FILE scene3d`) drawn natively on GL.
set -euo pipefail
frames=12
"$OUT/sim/animation_frames_demo" "$WORK" $frames > /dev/null
mkdir -p "$WORK/render"
"$OUT/sim/vzcontent" render "$WORK/movie.swf" "$WORK/render" $frames both | tail -2 | sed 's/^/  /'
mkdir -p "$WORK/scene"
"$OUT/sim/vzcontent" make "$WORK/scene.swf" scene3d | sed 's/^/  /'
"$OUT/sim/vzcontent" render "$WORK/scene.swf" "$WORK/scene" 3 both | tail -1 | sed 's/^/  /'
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

    # The 3D scene: one triangle, corners (-15, -10), (15, -10), (0, 12) at z 0 seen by a camera
    # at z -100 with focus 100 and zoom 2, centred on the 80 x 60 stage. A point lands at
    # (40, 30) + 200 (x, y) / (1.001001 * 100 + 100); its material is 0xC00000, the script's
    # own drawing (what a software canvas runs) 0xFF0000.
    scene = os.path.join(os.path.dirname(render), "scene")
    k = 200.0 / (1.001001 * 100 + 100)
    corners = [(40 + k * x, 30 + k * y) for x, y in ((-15, -10), (15, -10), (0, 12))]
    cx = sum(c[0] for c in corners) / 3
    cy = sum(c[1] for c in corners) / 3
    shots = []
    for kind, want in (("software", (255, 0, 0)), ("gl", (192, 0, 0))):
        image = np.asarray(Image.open(os.path.join(scene, f"frame-003-{kind}.png")).convert("RGB"))
        got = tuple(int(v) for v in image[int(cy), int(cx)])
        print(f"3D scene, {kind}: the triangle's centre ({cx:.1f}, {cy:.1f}) is {got}")
        if max(abs(a - b) for a, b in zip(got, want)) > 2:
            raise RuntimeError(f"3D scene on {kind}: {got} at the triangle's centre, want {want}")
        outside = tuple(int(v) for v in image[2, 2])
        if outside == got:
            raise RuntimeError(f"3D scene on {kind}: the background has the triangle's colour")
        shots.append((image, f"{kind}: {got}"))
    pictures.panel(shots, os.path.join(report_dir, "scene3d.png"), columns=2, width=3.2)
    rows.append(["3D scene", "triangle centre (software, GL)", f"{shots[0][1]}; {shots[1][1]}"])
    report.write_section(
        report_dir, "Animation: the OpenGL ES 2 renderer beside the software renderer",
        text=["`vzcontent render FILE DIR FRAMES both` draws each frame of the test movie twice: "
              "by the software rasteriser into the host's 32-bit canvas and by the GL renderer "
              "on Mesa's headless EGL, read back at each swap. The two renderers differ where "
              "edges are anti-aliased and gradients rounded; the table gives scikit-image's "
              "PSNR of each GL frame against its software frame. The last row checks the 3D "
              "scene's triangle at the centre of its projected corners, worked out here."],
        figures=[("gl.png", "The first, middle and last frames: software, GL, and the pixels "
                  "where they differ by more than 16 levels (black)"),
                 ("scene3d.png", "A scene of the script 3D library (one triangle, camera at "
                  "z -100, focus 100, zoom 2): in software the scene class's own method draws "
                  "it (0xFF0000); on GL the runtime's native scene update and drawing take over "
                  "and show the material's colour (0xC00000) where the projection puts it")],
        table=rows)


pictures.main_guard(body)
PY
