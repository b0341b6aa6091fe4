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
echo "scene 300 5000" >"$cam/isp.trigger"; show 300' | tee "$WORK/ae.out"
kelvard_status_rows "$WORK/ae.out" > "$WORK/rows.tsv"
/usr/bin/python3 - "$(dirname "$0")/lib" "$WORK/rows.tsv" "$REPORT" <<'PY'
import sys
lib, rows_file, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import report
rows = [line.rstrip("\n").split("\t") for line in open(rows_file) if line.strip()]
if len(rows) != 4:
    raise SystemExit(f"kelvard AE: {len(rows)} status answers of 4")
light = [float(r[1]) * 2 ** (float(r[2]) / 10) for r in rows]  # exposure times the gain
ratio = light[0] / light[1]
checks = [
    ("ten times the light: exposure times gain about a tenth (within 20 %)", 0.8 <= ratio / 10 <= 1.25,
     f"{ratio:.1f} times less"),
    ("darker than the sensor reaches: exposure held at the 30 fps frame time (33.3 ms), gain raised",
     float(rows[2][1]) <= 33334 and float(rows[2][2]) > 0, f"{rows[2][1]} us, {rows[2][2]} tenths of a stop"),
    ("back to the first scene: the first exposure again (within 5 %)", abs(light[3] / light[0] - 1) <= 0.05,
     f"{rows[3][1]} us against {rows[0][1]} us"),
]
table = [["scene (cd/m2)", "exposure (us)", "gain (tenths of a stop)", "ISO", "white balance (K)",
          "gains"]] + rows
report.write_section(
    report_dir, "Auto exposure: kelvard on the simulated camera as the scene brightens and darkens",
    text=["kelvard runs exposure on every frame of the simulated ISP, which sums a scene of the "
          "given luminance into AEWB paxels from the exposure and gain the sensor was given; "
          "the client reads the status after each change. The light a frame collects goes "
          "with exposure times gain, so it must follow the scene inversely: "
          + " ".join(f"{w}: {d} ({'yes' if ok else 'NO'})." for w, ok, d in checks)],
    table=table)
if not all(ok for _, ok, _ in checks):
    raise SystemExit("kelvard AE: " + "; ".join(w for w, ok, _ in checks if not ok))
PY
