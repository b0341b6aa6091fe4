#!/usr/bin/env bash
# zjrvqd: a simulated 480x800 framebuffer and a pty standing for the USB serial port; a script
# plays the core (one capture over the local sockets) and the PC (one packet each way). The
# framebuffer holds a drawn phone screen; the report shows the captured frame (half size, 7-bit
# YCbCr 4:2:0) beside it, with the difference to the screen's own BT.601 luma.
set -euo pipefail
lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 -c "import sys; sys.path.insert(0, '$lib'); import pictures
image = pictures.test_screen(); image.save('$WORK/screen.png'); pictures.write_framebuffer(image, '$WORK/fb.raw')"
mkdir -p "$WORK/zjrvq"
/usr/bin/python3 - "$WORK" "$OUT" <<'PY'
import os, subprocess, sys
work, out = sys.argv[1], sys.argv[2]
master, slave = os.openpty()
env = dict(os.environ, LD_PRELOAD=f"{out}/sim/libzjx_devsim.so", ZJRVQ_SOCKET_DIR=f"{work}/zjrvq",
           ZJX_DEVSIM=f"/dev/graphics/fb0=fb:480x800x32:{work}/fb.raw;/dev/ttyGS1=file:{os.ttyname(slave)}")
daemon = subprocess.Popen([f"{out}/bin/zjrvqd"], env=env, stderr=subprocess.DEVNULL)
try:
    subprocess.run([sys.executable, f"{out}/sim/rvq_demo_core.py", f"{work}/zjrvq", str(master),
                    f"{work}/frame.yuv"], pass_fds=[master], check=True, timeout=60)
finally:
    daemon.kill()
    daemon.wait()
PY

/usr/bin/python3 - "$lib" "$WORK" "$REPORT" <<'PY'
import os, sys
lib, work, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import numpy as np
from PIL import Image
import pictures, report


def body():
    os.makedirs(report_dir, exist_ok=True)
    screen = np.asarray(Image.open(os.path.join(work, "screen.png")).convert("RGB"), dtype=float)
    frame = np.frombuffer(open(os.path.join(work, "frame.yuv"), "rb").read(), dtype=np.uint8)
    if frame.size != 240 * 400 + 2 * 120 * 200:
        raise RuntimeError(f"the captured frame holds {frame.size} bytes, not 144000")
    y = frame[:96000].reshape(400, 240).astype(float)
    cb = frame[96000:120000].reshape(200, 120).astype(float)
    cr = frame[120000:].reshape(200, 120).astype(float)
    # The capture's 7-bit samples (chroma centred on 63) back to 8-bit RGB, chroma doubled up.
    cb2 = np.kron(cb, np.ones((2, 2))) - 63
    cr2 = np.kron(cr, np.ones((2, 2))) - 63
    rgb = np.stack([y + 1.402 * cr2, y - 0.344136 * cb2 - 0.714136 * cr2, y + 1.772 * cb2], -1)
    captured = np.clip(rgb * 2, 0, 255).astype(np.uint8)
    # The reference: the screen's BT.601 luma, averaged over 2x2 pixels, in 7 bits.
    luma = screen @ np.array([0.299, 0.587, 0.114])
    reference = luma.reshape(400, 2, 240, 2).mean(axis=(1, 3)) / 2
    diff = np.abs(y - reference)
    within = (diff <= 2).mean() * 100
    Image.fromarray(captured).resize((480, 800), Image.NEAREST).save(os.path.join(report_dir, "captured.png"))
    Image.open(os.path.join(work, "screen.png")).save(os.path.join(report_dir, "framebuffer.png"))
    heat = np.clip(diff * 40, 0, 255).astype(np.uint8)
    Image.fromarray(heat).resize((480, 800), Image.NEAREST).save(os.path.join(report_dir, "difference.png"))
    out_rows = [["", "value"],
                ["frame", "240 x 400 luma, 120 x 200 Cb and Cr, 7 bits a sample"],
                ["luma difference to the screen's BT.601 luma (2x2 mean, 7 bits): mean / largest",
                 f"{diff.mean():.2f} / {diff.max():.1f} levels of 127"],
                ["luma samples within 2 levels", f"{within:.2f} %"],
                ["check", "largest difference under 4 levels, mean under 2"]]
    report.write_section(
        report_dir, "Remote screen: zjrvqd's capture beside the framebuffer",
        text=["zjrvqd reads the simulated framebuffer (480 x 800, 32 bits) when the core asks "
              "for a capture on its local socket, and sends the frame it makes for the PC "
              "encoder: half the screen's size, 7-bit YCbCr with 4:2:0 chroma. Left: the "
              "picture put in the framebuffer; middle: the captured frame turned back into RGB "
              "(shown at the screen's size); right: the luma difference to the screen's own "
              "BT.601 luma, 40 times brighter. The daemon first reduces the screen to RGB 565 "
              "and widens 5 and 6 bits to 7 by shifting (white becomes 124 of 127), so up to "
              "about 3.5 levels of difference are the capture working as designed; a wrong "
              "pixel order, row or plane would differ by tens of levels."],
        figures=[("framebuffer.png", "The framebuffer's picture"),
                 ("captured.png", "zjrvqd's captured frame"),
                 ("difference.png", "|luma difference| x 40")],
        table=out_rows)
    print(f"  report: captured luma differs from the screen's by {diff.mean():.2f} levels on "
          f"average (largest {diff.max():.1f}), {within:.2f} % within 2 levels")
    if diff.max() >= 4 or diff.mean() >= 2:
        raise RuntimeError("the captured frame is not the framebuffer's picture")


pictures.main_guard(body)
PY
