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
echo "scene 1000 5000" >"$cam/isp.trigger"; show "5000 K"' | tee "$WORK/awb.out"
kelvard_status_rows "$WORK/awb.out" > "$WORK/rows.tsv"
/usr/bin/python3 - "$(dirname "$0")/lib" "$WORK/rows.tsv" "$REPORT" <<'PY'
import re, sys
lib, rows_file, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import report
rows = [line.rstrip("\n").split("\t") for line in open(rows_file) if line.strip()]
if len(rows) != 4:
    raise SystemExit(f"kelvard AWB: {len(rows)} status answers of 4")
checks = []
for r in rows:
    k = int(re.match(r"light (\d+)", r[0]).group(1))
    checks.append((f"{r[0]}: estimated within 300 K", abs(int(r[4]) - k) <= 300, f"{r[4]} K"))
# Gains in the order Gr, R, B, Gb: warmer light needs more blue against red.
blue_red = [int(r[5].split()[2]) / int(r[5].split()[1]) for r in rows]
checks.append(("the blue to red gain falls as the light gets colder (2800 K > 5000 K > 7000 K)",
               blue_red[1] > blue_red[0] > blue_red[2],
               f"2800 K {blue_red[1]:.2f}, 5000 K {blue_red[0]:.2f}, 7000 K {blue_red[2]:.2f}"))
table = [["light", "exposure (us)", "gain (tenths of a stop)", "ISO", "white balance (K)",
          "gains Gr R B Gb (256 = 1)"]] + rows
report.write_section(
    report_dir, "White balance: kelvard's estimate of the light's colour temperature",
    text=["The simulated ISP sums a scene lit at the given colour temperature into AEWB paxels; "
          "kelvard's white balance estimates the light and sets the channel gains. Checked: "
          + " ".join(f"{w}: {d} ({'yes' if ok else 'NO'})." for w, ok, d in checks)],
    table=table)
if not all(ok for _, ok, _ in checks):
    raise SystemExit("kelvard AWB: " + "; ".join(w for w, ok, _ in checks if not ok))
PY
