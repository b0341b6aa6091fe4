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

# The pictures, and the bars of the main image held against the full-range BT.601 luma of
# 100 % colour bars (white, yellow, cyan, green, magenta, red, blue, black) computed here.
/usr/bin/python3 - "$(dirname "$0")/lib" "$cam" "$REPORT" <<'PY'
import os, sys
lib, cam, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import numpy as np
from PIL import Image
import pictures, report


def uyvy(path, w, h):
    a = np.frombuffer(open(path, "rb").read(), np.uint8).reshape(h, w // 2, 4).astype(float)
    y = a[:, :, [1, 3]].reshape(h, w)
    u = np.repeat(a[:, :, 0], 2, axis=1) - 128
    v = np.repeat(a[:, :, 2], 2, axis=1) - 128
    rgb = np.dstack([y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u])
    return y, np.clip(rgb, 0, 255).astype(np.uint8)


os.makedirs(report_dir, exist_ok=True)
y, main = uyvy(f"{cam}/main.yuv", 320, 240)
_, snap = uyvy(f"{cam}/snapshot.yuv", 160, 120)
Image.fromarray(main).save(f"{report_dir}/main.png")
Image.fromarray(snap).resize((320, 240), Image.NEAREST).save(f"{report_dir}/snapshot.png")
bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0),
        (0, 0, 255), (0, 0, 0)]
names = ["white", "yellow", "cyan", "green", "magenta", "red", "blue", "black"]
reference = [0.299 * r + 0.587 * g + 0.114 * b for r, g, b in bars]
rows = [["bar", "luma in the main image (middle of the bar, top quarter)", "BT.601 full range", "within 8"]]
bad = []
for k, (name, ref) in enumerate(zip(names, reference)):
    x = int((k + 0.5) * 320 / 8)
    got = float(np.median(y[50:70, x - 4:x + 4]))
    ok = abs(got - ref) <= 8
    rows.append([name, f"{got:.0f}", f"{ref:.0f}", "yes" if ok else "NO"])
    if not ok:
        bad.append(name)
report.write_section(
    report_dir, "Still capture: libshotmill's main image and snapshot",
    text=["libshotmill takes one high-quality picture on the simulated camera: the 656 x 498 "
          "GRBG raw frame (eight colour bars over a grey ramp) is developed and halved into "
          "the 320 x 240 main image through the previewer-resizer, and a 160 x 120 snapshot is "
          "made through a temporary image. Both are UYVY, shown here as RGB (full-range "
          "BT.601); the bars' luma is held against the luma of 100 % bars."],
    figures=[("main.png", "Main image, 320 x 240"), ("snapshot.png", "Snapshot, 160 x 120 (shown doubled)")],
    table=rows)
if bad:
    raise SystemExit("shotmill: bars off: " + ", ".join(bad))
print("  report: the main image's bars have the BT.601 luma of 100 % colour bars")
PY
