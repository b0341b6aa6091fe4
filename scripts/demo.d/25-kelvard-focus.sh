#!/usr/bin/env bash
# Auto focus: kelvard on the simulated camera with its voice-coil lens (positions 0 to 1023,
# infinity sharp at 80, 10 cm at 800) and a subject at 1 m (sharp at 152). A camera
# application built on the client library libivisora starts the preview, runs one auto focus,
# reads the status until the search ends and the maker note's focus section; the auto-focus
# library libfocusrig_2.0 moved the lens through its lens-control thread.
set -euo pipefail
cam=$WORK/cam
mkdir -p "$cam"

cat >"$cam/camera.conf" <<CONF
record $cam/isp.log
frame_period_ms 33
stat aewb 82944
stat af 20480
sensor_delay 1
scene 400 5000
lens 0 1023 2 80 800
subject 100
device /dev/video0
card omap3isp/imx072/dw9716/rt8515
pixfmt UYVY
format UYVY 640 480
cropcap 0 0 640 480
crop 0 0 640 480
parm 1 30
control 0x980911 Exposure 1 1 1000000 1 10000
control 0x980913 Gain 1 0 255 1 0
sensor_info 96000000 0 0 1304 980 0 0 2608 1960 2 2
device /dev/video1
card omap3isp/imx072/dw9716/rt8515
device /dev/video2
eeprom 20 200
device /dev/video3
card omap3isp/private/none/none
CONF
printf '/dev/video0=isp:%s\n/dev/video1=isp:%s\n/dev/video2=isp:%s\n/dev/video3=isp:%s\n' \
  "$cam/camera.conf" "$cam/camera.conf" "$cam/camera.conf" "$cam/camera.conf" >"$cam/table"

cat >"$cam/du3v.conf" <<CONF
[VFinder]
H3A_SIZE_WIDTH = 12
[HAL_VFinder]
VIDEO = /dev/video0
SENSOR = /dev/video1
LENS = SENSOR
FLASH = SENSOR
CCDC = /dev/video3
AEWB = CCDC
AF = CCDC
HIST = CCDC
PREVIEWER = CCDC
RESIZER = CCDC
EEPROM = SENSOR
[omap3isp/imx072/dw9716/rt8515]
DTP = $OUT/sim/imx072.dtp
DTP0 = $OUT/sim/imx072_af.dtp
EEPROM = /dev/video2
CONF

# Runs inside the private root: the server in the background, the application in front.
cat >"$cam/inside.sh" <<INSIDE
set -euo pipefail
cp "$cam/du3v.conf" /etc/vadazed/du3v.conf
LD_PRELOAD="$OUT/sim/libzjx_devsim.so" ZJX_DEVSIM=@$cam/table \
  ZQTDBG_KELVARD="--dbgstd=$cam/kelvard.log --debug=core+msg" "$OUT/bin/kelvard" >"$cam/kelvard.out" 2>&1 &
server=\$!
echo "kelvard serves /dev/video5 (pid \$server)"
"$OUT/sim/ivisora_demo" 0
echo "lens moves the simulated lens took:" \$(grep -c 'LENS ' "$cam/isp.log"), "the last:" \$(grep 'LENS \(move\|script\)' "$cam/isp.log" | tail -1 | sed 's/.*target=/target /')
wait \$server
echo "kelvard ended with status \$?"
INSIDE

. "$(dirname "$0")/lib/kelvard.sh"
kelvard_private_etc "$WORK/root" "$cam/inside.sh"
