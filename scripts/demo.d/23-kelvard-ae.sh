#!/usr/bin/env bash
# Auto exposure on the simulated camera: the ISP sums a scene of a given luminance into AEWB
# paxels from the exposure and gain the sensor was given, kelvard (with the IMX072 tuning that
# dtpc compiled) runs exposure on every frame, and the client reads the status while the scene
# gets ten times brighter and then ten times darker than at the start.
set -euo pipefail
. "$(dirname "$0")/lib/kelvard.sh"
kelvard_scene_demo ae "300 5000" '
show() { sleep 1; echo "scene $1:"; "$OUT/sim/kelvard_client" /dev/video0 status; }
show 300
echo "scene 3000 5000" >"$cam/isp.trigger"; show 3000
echo "scene 30 5000" >"$cam/isp.trigger"; show "30 (darker than the sensor reaches)"
echo "scene 300 5000" >"$cam/isp.trigger"; show 300'
