#!/usr/bin/env bash
# White balance on the simulated camera: the ISP sums a scene lit at a given colour temperature
# into AEWB paxels (its colours follow the sensor's neutral gains), kelvard (with the IMX072
# tuning that dtpc compiled) runs white balance and exposure on every frame, and the client
# reads the colour temperature and gains while the light turns warm, cool and back to daylight.
set -euo pipefail
. "$(dirname "$0")/lib/kelvard.sh"
kelvard_scene_demo awb "1000 5000" '
show() { sleep 2; echo "light $1:"; "$OUT/sim/kelvard_client" /dev/video0 status; }
show "5000 K"
echo "scene 1000 2800" >"$cam/isp.trigger"; show "2800 K (incandescent)"
echo "scene 1000 7000" >"$cam/isp.trigger"; show "7000 K (shade)"
echo "scene 1000 5000" >"$cam/isp.trigger"; show "5000 K"'
