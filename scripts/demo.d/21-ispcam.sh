#!/usr/bin/env bash
# Camera entities on the simulated OMAP3 ISP: a HAL object binds the camera node, identifies the
# IMX072 sensor, DW9716 lens and RT8515 flash from the card name, reads the sensor's mode, and
# receives three AEWB statistics events from the simulated H3A engine with their buffers.
set -euo pipefail
echo "camera: $OUT/sim/isp_sim.conf behind /dev/video0 (frames every 33 ms)"
LD_PRELOAD="$OUT/sim/libzjx_devsim.so" ZJX_DEVSIM="/dev/video0=isp:$OUT/sim/isp_sim.conf" \
  "$OUT/sim/ispcam_demo" /dev/video0 3 2>"$WORK/ispcam_demo.log"
