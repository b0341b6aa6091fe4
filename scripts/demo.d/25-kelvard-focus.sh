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
kelvard_private_etc "$WORK/root" "$cam/inside.sh" | tee "$WORK/focus.out"

# The lens's path, from the simulator's record of the moves, against where a thin lens is
# sharp for the subject: the lens position goes with 1/distance between infinity (80) and
# 10 cm (800), so 1 m is sharp at 80 + 720 x 0.1 = 152.
/usr/bin/python3 - "$(dirname "$0")/lib" "$cam/isp.log" "$WORK/focus.out" "$REPORT" <<'PY'
import os, re, sys
lib, isp_log, out, report_dir = sys.argv[1:5]
sys.path.insert(0, lib)
import pictures, report
from pictures import plt
moves = [int(m) for m in re.findall(r"LENS (?:move|script)\S* .*?target=(\d+)", open(isp_log).read())]
note = re.search(r"maker note: (.*)", open(out).read())
sharp = 80 + (800 - 80) * 0.1 / 1.0
os.makedirs(report_dir, exist_ok=True)
fig, ax = plt.subplots(figsize=(8, 3.6))
ax.plot(range(1, len(moves) + 1), moves, "o-", ms=4, label="lens target of each move (simulator's record)")
ax.axhline(sharp, color="tab:red", ls="--", label=f"sharp for the subject at 1 m (thin lens: {sharp:.0f})")
ax.set_xlabel("lens move")
ax.set_ylabel("lens position (0-1023)")
ax.grid(alpha=0.3)
ax.legend(fontsize=8)
ax.set_title("Auto focus: coarse sweep, then the fine search around the peak", fontsize=10)
fig.tight_layout()
fig.savefig(os.path.join(report_dir, "lens.png"), dpi=80)
plt.close(fig)
final = moves[-1] if moves else -1
rows = [["", "value"], ["lens moves", str(len(moves))], ["where the lens ended", str(final)],
        ["sharp for the subject (thin lens, 80 at infinity, 800 at 10 cm)", f"{sharp:.0f}"],
        ["the maker note's focus section", note.group(1) if note else "?"],
        ["within 8 positions of sharp", "yes" if abs(final - sharp) <= 8 else "NO"]]
report.write_section(
    report_dir, "Auto focus: the lens's search and where it settles",
    text=["kelvard on the simulated camera with its voice-coil lens and a subject at 1 m; a "
          "camera application built on libivisora runs one auto focus, and libfocusrig_2.0 "
          "moves the lens through its lens-control thread. The simulator records every lens "
          "move; the lens must settle where a thin lens is sharp for the subject."],
    figures=[("lens.png", "The lens position of each move against the sharp position")],
    table=rows)
if abs(final - sharp) > 8:
    raise SystemExit(f"auto focus: the lens ended at {final}, sharp is {sharp:.0f}")
PY
