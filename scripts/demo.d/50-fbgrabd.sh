#!/usr/bin/env bash
# fbgrabd: a 480x800, 32-bit simulated framebuffer behind /dev/graphics/fb0; a client takes
# one dump over the daemon's socket, and the daemon exits after serving it. The framebuffer
# holds a drawn phone screen; the report shows the dump as a picture beside it.
set -euo pipefail
lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 -c "import sys; sys.path.insert(0, '$lib'); import pictures
image = pictures.test_screen(); image.save('$WORK/screen.png'); pictures.write_framebuffer(image, '$WORK/fb.raw')"
echo "framebuffer: 480x800 at 32 bits per pixel, simulated over $WORK/fb.raw"
"$OUT/sim/fbgrab_demo_client" "$WORK/fbgrabd.sock" --compare "$WORK/fb.raw" --save "$WORK/dump.raw" -- \
  /usr/bin/env LD_PRELOAD="$OUT/sim/libzjx_devsim.so" \
  ZJX_DEVSIM="/dev/graphics/fb0=fb:480x800x32:$WORK/fb.raw" "$OUT/bin/fbgrabd" | tee "$WORK/client.out"

/usr/bin/python3 - "$lib" "$WORK" "$REPORT" <<'PY'
import os, sys
lib, work, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import numpy as np
from PIL import Image
import pictures, report


def body():
    os.makedirs(report_dir, exist_ok=True)
    screen = Image.open(os.path.join(work, "screen.png")).convert("RGB")
    dump = np.frombuffer(open(os.path.join(work, "dump.raw"), "rb").read(), dtype=np.uint8)
    if dump.size != 480 * 800 * 4:
        raise RuntimeError(f"the dump holds {dump.size} pixel bytes, not {480 * 800 * 4}")
    # The dump is the framebuffer's memory: B, G, R, A per pixel.
    picture = dump.reshape(800, 480, 4)[..., 2::-1]
    Image.fromarray(picture).save(os.path.join(report_dir, "dump.png"))
    screen.save(os.path.join(report_dir, "framebuffer.png"))
    differ = int(np.any(picture != np.asarray(screen), axis=-1).sum())
    out = open(os.path.join(work, "client.out")).read()
    rows = [["", "value"]] + [line.split(": ", 1) for line in out.splitlines()
                              if ": " in line and not line.startswith("  log")]
    rows.append(["pixels of the dump that differ from the drawn screen", f"{differ} of {480 * 800}"])
    report.write_section(
        report_dir, "fbgrabd: the framebuffer dump beside the screen",
        text=["init's part is played by fbgrab_demo_client: it makes the daemon's socket, starts "
              "fbgrabd with it, connects once and reads the dump: a 4-byte big-endian length, "
              "then the framebuffer's bytes. Left: the picture drawn into the simulated "
              "framebuffer; right: the dump read back as B, G, R, A pixels."],
        figures=[("framebuffer.png", "The framebuffer's picture"),
                 ("dump.png", f"fbgrabd's dump ({differ} pixels differ)")],
        table=rows)
    print(f"  report: {differ} of {480 * 800} pixels of the dump differ from the screen")
    if differ:
        raise RuntimeError("the dump is not the framebuffer's picture")


pictures.main_guard(body)
PY
