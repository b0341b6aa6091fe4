# The motion processing library driven by generated motion: taps and a shake, a walk counted
# by the host pedometer, and a turn whose heading the nine-axis fusion keeps despite gyro drift.
# The report plots the fused heading and the step count, packet by packet, against the motion
# generator's truth.
set -euo pipefail
host="$OUT/sim/motion_demo"
[ -x "$host" ] || { echo "missing $host"; exit 1; }
[ -f "$OUT/lib/libqxr.so" ] || { echo "missing $OUT/lib/libqxr.so"; exit 1; }
if ! ZJX_MOTION_TRACE="$WORK/trace.csv" "$host" >"$WORK/demo.out" 2>"$WORK/demo.err"; then
  cat "$WORK/demo.out" "$WORK/demo.err"
  exit 1
fi
sed 's/^/  /' "$WORK/demo.out"

lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$lib" "$WORK" "$REPORT" <<'PY'
import math, os, re, sys
lib, work, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import numpy as np
import pictures, report
from pictures import plt


def body():
    os.makedirs(report_dir, exist_ok=True)
    walk, turn = [], []
    for line in open(os.path.join(work, "trace.csv")):
        f = line.strip().split(",")
        if f[0] == "walk":
            walk.append((float(f[1]), int(f[2])))
        elif f[0] == "turn":
            turn.append(tuple(float(v) for v in f[1:]))
    if not walk or not turn:
        raise RuntimeError("motion_demo wrote no trace")
    out = open(os.path.join(work, "demo.out")).read()
    walk, turn = np.array(walk), np.array(turn)
    # The generator's walk: one step per cycle of 1.8 Hz from 1 s to 21 s.
    t = walk[:, 0]
    taken = np.floor(np.clip(1.8 * (t - 1.0), 0, 36))
    counted = walk[:, 1]
    wrap = lambda a: (a + 180) % 360 - 180
    tt, truth, fused, alone = turn.T
    err_fused, err_alone = wrap(fused - truth), wrap(alone - truth)
    settled = tt > 15  # after the turn and the compass pulling the heading in

    fig, axes = plt.subplots(1, 3, figsize=(14, 4.2))
    ax = axes[0]
    ax.plot(tt, truth, color="k", lw=2, label="truth (generator)")
    ax.plot(tt, fused, color="tab:green", lw=1.2, label="nine-axis fusion (libqxr)")
    ax.plot(tt, alone, color="tab:red", lw=1, ls="--", label="motion processor alone (gyro)")
    ax.set_xlabel("time (s)")
    ax.set_ylabel("heading (deg)")
    ax.set_title("Heading through a 90 degree turn, gyro bias 1.5 deg/s", fontsize=10)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8)
    ax = axes[1]
    ax.plot(tt, err_fused, color="tab:green", label="fusion - truth")
    ax.plot(tt, err_alone, color="tab:red", ls="--", label="processor alone - truth")
    ax.axhline(0, color="0.5", lw=0.8)
    ax.set_xlabel("time (s)")
    ax.set_ylabel("heading error (deg)")
    ax.set_title("Heading error", fontsize=10)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8)
    ax = axes[2]
    ax.step(t, taken, where="post", color="k", lw=2, label="steps taken (generator)")
    ax.step(t, counted, where="post", color="tab:blue", label="steps counted (host pedometer)")
    ax.set_xlabel("time (s)")
    ax.set_ylabel("steps")
    ax.set_title("Pedometer: 20 s of walking at 1.8 steps/s", fontsize=10)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(report_dir, "motion.png"), dpi=80)
    plt.close(fig)

    final = re.search(r"true heading ([-\d.]+), fused ([-\d.]+), processor alone ([-\d.]+)", out)
    taps = re.findall(r"tap: (\d+) in a row", out)
    shakes = re.findall(r"shake type \d+: (\d+) shake", out)
    rows = [["what", "truth (generator)", "libqxr", "check"],
            ["taps (a double knock at 1.0 s and 1.15 s)", "2 in a row",
             f"{taps[-1] if taps else 0} in a row", "equal"],
            ["shake (a flick about X at 2 s)", "1", shakes[-1] if shakes else "0", "equal"],
            ["steps after the walk", "36", str(int(counted[-1])), "within 2"],
            ["heading at the end (deg)", final.group(1), final.group(2), "within 3 deg"],
            ["largest heading error after 15 s (deg)", "0",
             f"{np.abs(err_fused[settled]).max():.1f} (gyro alone {np.abs(err_alone[settled]).max():.1f})",
             "under 3 deg"]]
    report.write_section(
        report_dir, "Motion: heading and steps from libqxr against the generator's truth",
        text=["motion_demo stands in for the motion daemon: it loads libqxr and the simulated "
              "motion processor and feeds them packets from a motion generator whose truth is "
              "known. Left: a 90 degree turn at 10-13 s with a gyro that drifts 1.5 deg/s; the "
              "processor's own quaternion (gyro only) drifts away, the nine-axis fusion with "
              "the compass holds the true heading. Right: the host pedometer's count against "
              "the steps the generator took."],
        figures=[("motion.png", "Heading and heading error over time; pedometer count over time")],
        table=rows)
    problems = []
    if taps[-1:] != ["2"] or shakes[-1:] != ["1"]:
        problems.append(f"gestures: taps {taps}, shakes {shakes}")
    if abs(counted[-1] - 36) > 2:
        problems.append(f"{int(counted[-1])} steps counted of 36")
    if np.abs(err_fused[settled]).max() > 3:
        problems.append(f"heading off by {np.abs(err_fused[settled]).max():.1f} deg")
    if problems:
        raise RuntimeError("; ".join(problems))
    print(f"  report: {int(counted[-1])} of 36 steps, heading within "
          f"{np.abs(err_fused[settled]).max():.1f} deg of the truth after the turn")


pictures.main_guard(body)
PY
