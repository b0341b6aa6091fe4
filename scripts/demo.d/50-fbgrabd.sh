#!/usr/bin/env bash
# fbgrabd: a 480x800, 32-bit simulated framebuffer behind /dev/graphics/fb0; a client takes
# one dump over the daemon's socket, and the daemon exits after serving it.
set -euo pipefail
head -c 1536000 /dev/urandom > "$WORK/fb.raw"
echo "framebuffer: 480x800 at 32 bits per pixel, simulated over $WORK/fb.raw"
"$OUT/sim/fbgrab_demo_client" "$WORK/fbgrabd.sock" --compare "$WORK/fb.raw" -- \
  /usr/bin/env LD_PRELOAD="$OUT/sim/libzjx_devsim.so" \
  ZJX_DEVSIM="/dev/graphics/fb0=fb:480x800x32:$WORK/fb.raw" "$OUT/bin/fbgrabd"
