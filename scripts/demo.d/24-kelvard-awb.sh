#!/usr/bin/env bash
# White balance on the simulated camera: the ISP sums a scene lit at a given colour temperature
# into AEWB paxels (its colours follow the sensor's neutral gains), kelvard (with the IMX072
# tuning that dtpc compiled) runs white balance and exposure on every frame, and the client
# reads the colour temperature and gains while the light turns warm, cool and back to daylight.
set -euo pipefail
cam=$WORK/cam-awb
mkdir -p "$cam"
mkfifo "$cam/isp.trigger" 2>/dev/null || true

cat >"$cam/camera.conf" <<CONF
record $cam/isp.log
trigger $cam/isp.trigger
frame_period_ms 10
stat aewb 8192
stat af 4096
sensor_delay 1
scene 1000 5000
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
device /dev/video3
card omap3isp/private/none/none
CONF
printf '/dev/video0=isp:%s\n/dev/video1=isp:%s\n/dev/video3=isp:%s\n' \
  "$cam/camera.conf" "$cam/camera.conf" "$cam/camera.conf" >"$cam/table"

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
[omap3isp/imx072/dw9716/rt8515]
DTP = $OUT/sim/imx072.dtp
CONF

cat >"$cam/inside.sh" <<INSIDE
set -euo pipefail
cp "$cam/du3v.conf" /etc/vadazed/du3v.conf
LD_PRELOAD="$OUT/sim/libzjx_devsim.so" ZJX_DEVSIM=@$cam/table \
  ZQTDBG_KELVARD="--dbgstd=$cam/kelvard.log --debug=core" "$OUT/bin/kelvard" /dev/video0 >"$cam/kelvard.out" 2>&1 &
server=\$!
"$OUT/sim/kelvard_client" /dev/video0 init start
show() { sleep 2; echo "light \$1:"; "$OUT/sim/kelvard_client" /dev/video0 status; }
show "5000 K"
echo "scene 1000 2800" >"$cam/isp.trigger"; show "2800 K (incandescent)"
echo "scene 1000 7000" >"$cam/isp.trigger"; show "7000 K (shade)"
echo "scene 1000 5000" >"$cam/isp.trigger"; show "5000 K"
"$OUT/sim/kelvard_client" /dev/video0 stop release exit
wait \$server
echo "kelvard ended with status \$?"
INSIDE

root=$WORK/root-awb
mkdir -p "$root"
unshare -m bash -c '
set -euo pipefail
root=$1; script=$2
mount --make-rprivate /
mount -t tmpfs none "$root"
for entry in /*; do
  name=${entry#/}
  [ "$name" = etc ] && continue
  if [ -L "$entry" ]; then ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then mkdir "$root/$name"; mount --rbind "$entry" "$root/$name"
  elif [ -f "$entry" ]; then touch "$root/$name"; mount --bind "$entry" "$root/$name"; fi
done
mkdir "$root/.etc-upper" "$root/.etc-work" "$root/etc" "$root/sqlite_stmt_journals"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$root/.etc-upper,workdir=$root/.etc-work" "$root/etc"
mkdir -p "$root/etc/vadazed"
exec chroot "$root" bash "$script"
' demo "$root" "$cam/inside.sh"
