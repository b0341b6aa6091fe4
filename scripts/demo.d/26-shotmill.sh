#!/usr/bin/env bash
# Still capture: the capture library libshotmill takes one high-quality picture on the
# simulated camera (a 656 x 498 GRBG sensor whose frames show eight colour bars over a grey
# ramp): the raw frame, its development and halving into a 320 x 240 main image through the
# previewer-resizer, and a 160 x 120 snapshot made through a temporary image (one resizer pass
# shrinks at most 3.8 times). The bar levels of the main image are printed.
set -euo pipefail
cam=$WORK/shotmill
mkdir -p "$cam"
rm -f "$cam/isp.trigger"
mkfifo "$cam/isp.trigger"

cat >"$cam/camera.conf" <<CONF
record $cam/isp.log
trigger $cam/isp.trigger
stat aewb 82944
device /dev/video0
card omap3isp/imx072/none/rt8515
pixfmt BA10 UYVY
format BA10 656 498
max_size 656 498
control 0x9a0912 Strobe 2 0 1 1 0
device /dev/video1
card omap3isp/private/none/none
pixfmt BA10 UYVY
device /dev/video2
card omap3/prev-resz//
resizer prv2rsz
CONF
cat >"$cam/du3v.conf" <<CONF
[ShotMill]
RAW_FORMAT = BAYER10_GRBG
[HAL_ShotMill]
VIDEO = /dev/video0
FLASH = VIDEO
SENSOR = /dev/video1
VIDEO1 = /dev/video1
RESIZER = /dev/video2
[omap3isp/imx072/none/rt8515]
DTP = $OUT/sim/imx072.dtp
CONF
printf '/dev/video0=isp:%s\n/dev/video1=isp:%s\n/dev/video2=isp:%s\n/etc/vadazed/du3v.conf=file:%s\n' \
  "$cam/camera.conf" "$cam/camera.conf" "$cam/camera.conf" "$cam/du3v.conf" >"$cam/table"

# The sensor's frame clock: a frame every 10 ms through the trigger FIFO.
( exec 3>"$cam/isp.trigger"; while echo frame >&3; do sleep 0.01; done ) 2>/dev/null &
clock=$!
trap 'kill $clock 2>/dev/null || true' EXIT

LD_PRELOAD="$OUT/sim/libzjx_devsim.so" ZJX_DEVSIM="@$cam/table" \
  "$OUT/sim/shotmill_demo" "$cam" 2>"$WORK/shotmill_demo.log"
ls -l "$cam/main.yuv" "$cam/snapshot.yuv"
