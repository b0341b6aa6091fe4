#!/usr/bin/env bash
# kelvard, the camera 3A server, on the simulated OMAP3 ISP camera: a small client sends INIT,
# starts the preview's AE/AWB statistics, lets a few H3A frames reach the server's main loop
# through its request mailbox, stops them and releases the camera. The server's fixed paths
# (/etc/vadazed/du3v.conf, /sqlite_stmt_journals) live in a private mount namespace.
set -euo pipefail
cam=$WORK/cam
mkdir -p "$cam"

cat >"$cam/camera.conf" <<CONF
record $cam/isp.log
frame_period_ms 33
stat aewb 82944
stat af 4096
device /dev/video0
card omap3isp/v4l2/none/none
pixfmt UYVY
format UYVY 640 480
cropcap 0 0 640 480
crop 0 0 640 480
parm 1 30
device /dev/video1
card omap3isp/imx072/dw9716/rt8515
device /dev/video3
card omap3isp/private/none/none
CONF
printf '/dev/video0=isp:%s\n/dev/video1=isp:%s\n/dev/video3=isp:%s\n' \
  "$cam/camera.conf" "$cam/camera.conf" "$cam/camera.conf" >"$cam/table"

# A two-record tuning file (little-endian, format 20401): 64-byte header, an empty exposure
# record (exposure stays as it is) and the flicker record a camera cannot do without.
{
  printf '\x01DTP\x00\x00\x00\x00\xb1\x4f\x00\x00'; printf '\x00%.0s' $(seq 44)
  printf '\x02\x00\x00\x00\x8e\x00\x00\x00'
  printf '\x03\x00\x01\xff'; printf '\x00%.0s' $(seq 16); printf '\x01\x00'; printf '\x00%.0s' $(seq 6)
  printf '\x04\x00\x00\x00\x01\x02\x03\x04'
  printf '\x0c\x00\x01\xff\x01\x00\x00\x00'; printf '\x00%.0s' $(seq 12); printf '\x01\x00'; printf '\x00%.0s' $(seq 6)
  printf '\x0a\x00\x00\x00\xe8\x03\x01\x00\x00\x00\x03\x00\x02\x00'
} >"$cam/camera.dtp"

cat >"$cam/du3v.conf" <<CONF
[VFinder]
H3A_SIZE_WIDTH = 12
H3A_SIZE_HEIGHT = 32
[HAL_VFinder]
VIDEO = /dev/video0
SENSOR = /dev/video1
LENS = SENSOR
FLASH = SENSOR
CCDC = /dev/video3
AEWB = CCDC
AF = CCDC
PREVIEWER = CCDC
RESIZER = CCDC
[omap3isp/v4l2/none/none]
DTP = $cam/camera.dtp
CONF

# Runs inside the private root: the server in the background, the client in front.
cat >"$cam/inside.sh" <<INSIDE
set -euo pipefail
cp "$cam/du3v.conf" /etc/vadazed/du3v.conf
LD_PRELOAD="$OUT/sim/libzjx_devsim.so" ZJX_DEVSIM=@$cam/table \
  ZQTDBG_KELVARD="--dbgstd=$cam/kelvard.log --debug=core+msg" "$OUT/bin/kelvard" /dev/video0 >"$cam/kelvard.out" 2>&1 &
server=\$!
echo "kelvard serves /dev/video0 (pid \$server)"
"$OUT/sim/kelvard_client" /dev/video0 init start
echo "its mailboxes:" \$(ls /sqlite_stmt_journals)
for _ in \$(seq 250); do [ "\$(grep -c 'Receive message id=  13;' "$cam/kelvard.log")" -ge 5 ] && break; sleep 0.02; done
frames=\$(grep -c 'Receive message id=  13;' "$cam/kelvard.log" || true)
echo "AEWB statistics frames served by the main loop: \$frames"
[ "\$frames" -ge 5 ]
"$OUT/sim/kelvard_client" /dev/video0 stop release exit
wait \$server
echo "kelvard ended with status \$?"
INSIDE

. "$(dirname "$0")/lib/kelvard.sh"
kelvard_private_etc "$WORK/root" "$cam/inside.sh"
