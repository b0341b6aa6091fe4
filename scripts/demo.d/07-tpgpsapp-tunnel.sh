#!/usr/bin/env bash
# Positioning through a tunnel: the navigation scenario generator writes a drive (55 s standing,
# then 15 m/s through a gentle bend onto a straight road) with the phone's sensors on it; the
# simulated chip's receiver follows the drive's truth and loses every satellite in a 30 s
# tunnel, while the sensor library stand-in, loaded by tpgpsapp, replays the phone. A small LCS
# client plays the platform's GPS HAL (reference place and time, then a fix every second); the
# reports are drawn on the route's map against the truth at their own time and checked with the
# bounds of the daemon's tunnel test.
set -euo pipefail
demo=$WORK/tunnel
mkdir -p "$demo"
lib=$(cd "$(dirname "$0")/lib" && pwd)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
wait_for() { for _ in $(seq 500); do [ -e "$1" ] && return 0; sleep 0.02; done; echo "no $1"; return 1; }

# The tunnel (chip seconds from the chip's start), as in the daemon's tunnel test; the drive
# runs three times faster than real time (chip, daemon and the sensor stand-in read the scale).
tunnel_start=85
tunnel_end=115
scale=3
"$OUT/sim/tpchip_sim" --print-default-sky > "$demo/sky.scn"
read -r lat lon alt < <(awk '$1 == "receiver" { print $2, $3, $4 }' "$demo/sky.scn")
read -r week tow < <(awk '$1 == "time" { print $2, $3 }' "$demo/sky.scn")
# The generator runs under Debian's interpreter, which has numpy (package python3-numpy).
/usr/bin/python3 "$OUT/sim/navscen" --out "$demo/route" \
    --receiver "route:$lat,$lon,$alt,60" --route 'stop:55 go:15:10 turn:15:20:15 go:15:56' \
    --duration 136 --week "$week" --tow "${tow%.*}" --clock-bias 0 --clock-drift 0 --sensors flat \
    --gait drive --seed 1 > /dev/null
awk '$1 == "R" { printf "path %.3f %.4f %.4f %.4f %.4f %.4f %.4f\n", $4, $5, $6, $7, $8, $9, $10 }' \
    "$demo/route/truth.txt" >> "$demo/sky.scn"
echo "tunnel $tunnel_start $tunnel_end" >> "$demo/sky.scn"
echo "-- the drive: $(grep -c '^path' "$demo/sky.scn") truth points from the generator, the tunnel" \
     "from $tunnel_start s to $tunnel_end s"

export ZJX_TIME_SCALE=$scale
"$OUT/sim/tpchip_sim" --tcp "$demo/port" --scenario "$demo/sky.scn" --packets "$demo/packets" \
    --relink 2>"$demo/chip.log" &
pids+=($!)
wait_for "$demo/port"
d=$demo/daemon
mkdir -p "$d/gpio" "$d/data" "$d/log"
echo 0 > "$d/gpio/standby"
echo 0 > "$d/gpio/reset"
cat > "$d/tp.xml" <<XML
<tpgps>
  <hal acPortName="$(cat "$demo/port")" acNmeaOutName="$d/nmea" cLogEnabled="1"
       acLogDirectory="$d/log" acNvStoDir="$d/data/" acNvStoName="tpdata.sto" acPqyDir="$d/data/"
       pqyFileName="pqy.dat" acEEDir="$d/data/" acEEFileName="cbee.cbee" ctrlPipe="$d/ctrl"
       bPrintToConsole="true" cLogEnableInitState="true" gpioNStdbyPath="$d/gpio/standby"
       gpioNResetPath="$d/gpio/reset" gpioDelayMs="0" lcsApiSockName="$d/gps.sock"
       SensorsEnable="true" SensorsStart="true" SensorsRawAcclGyroEnable="true"/>
  <tpl RfType="TP_RF_FE_B1" FrqPlan="FRQ_PLAN_16_8MHZ_2PPM" LogPriMask="LOG_DEBUG"
       LogFacMask="LOG_DEFAULT"/>
</tpgps>
XML
ZJX_SENSORS_SCENARIO="$demo/route/sensors.txt" LD_LIBRARY_PATH="$OUT/lib" \
    "$OUT/bin/tpgpsapp" -c "$d/tp.xml" >"$demo/daemon.out" 2>"$demo/daemon.err" &
pids+=($!)
wait_for "$d/gps.sock"
# The network's reference: the start within 100 m, the scenario's GPS time as UTC (GPS ran
# 15 s ahead of UTC in 2011).
utc_ms=$(awk -v w="$week" -v t="$tow" 'BEGIN { printf "%.0f", 315964800000 + w * 604800000 + t * 1000 - 15000 }')
until_ms=$(awk -v t="$tow" -v e="$tunnel_end" 'BEGIN { printf "%.0f", (t + e + 20) * 1000 }')
echo "-- tracking at 1 Hz to chip second $((tunnel_end + 20)), with the phone's sensors replayed"
set +e
"$OUT/sim/tplcs_client" --periodic --until-tow "$until_ms" --ref "$lat,$lon,100,$utc_ms" \
    "$d/gps.sock" 7 300 50 400000 > "$demo/client.out"
client=$?
set -e
echo '$ptpctr,quit' > "$d/ctrl" || true
unset ZJX_TIME_SCALE
grep -m1 "reference position" "$demo/client.out" | sed 's/^/   /'

/usr/bin/python3 - "$lib" "$demo" "$REPORT" "$tow" "$tunnel_start" "$tunnel_end" "$client" <<'PY'
import math, os, re, sys
lib, demo, report_dir = sys.argv[1:4]
tow0, t0, t1 = float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
client = int(sys.argv[7])
sys.path.insert(0, lib)
import numpy as np
import pictures, report
from pictures import plt

A, E2 = 6378137.0, 6.69437999014e-3
truth = []
for line in open(os.path.join(demo, "route", "truth.txt")):
    f = line.split()
    if f and f[0] == "R":
        truth.append([float(v) for v in f[3:10]])
truth = np.array(truth)  # tow, x, y, z, vx, vy, vz


def ecef(lat, lon, h):
    lat, lon = math.radians(lat), math.radians(lon)
    n = A / math.sqrt(1 - E2 * math.sin(lat) ** 2)
    return np.array([(n + h) * math.cos(lat) * math.cos(lon), (n + h) * math.cos(lat) * math.sin(lon),
                     (n * (1 - E2) + h) * math.sin(lat)])


# The local plane at the route's start.
x0 = truth[0, 1:4]
p0 = math.atan2(x0[2], math.hypot(x0[0], x0[1]) * (1 - E2))
l0 = math.atan2(x0[1], x0[0])
east_axis = np.array([-math.sin(l0), math.cos(l0), 0])
north_axis = np.array([-math.sin(p0) * math.cos(l0), -math.sin(p0) * math.sin(l0), math.cos(p0)])


def plane(x):
    return float((x - x0) @ east_axis), float((x - x0) @ north_axis)


def truth_at(tow):
    k = int(np.argmin(np.abs(truth[:, 0] - tow)))
    return truth[k, 1:4] + truth[k, 4:7] * (tow - truth[k, 0]), truth[k, 4:7]


def body():
    os.makedirs(report_dir, exist_ok=True)
    text = open(os.path.join(demo, "client.out"), errors="replace").read()
    reports = []
    for m in re.finditer(r"position of request 7: (valid|no fix), ([-\d.]+) ([-\d.]+), (\d+) "
                         r"satellites used, after \d+ ms, tow (\d+) ms, height (-?\d+) m, "
                         r"accuracy (\d+) m", text):
        tow = int(m.group(5)) / 1000.0
        if tow == 0:
            continue
        r = {"t": tow - tow0, "valid": m.group(1) == "valid", "used": int(m.group(4)),
             "accuracy": float(m.group(7))}
        if r["valid"]:
            x = ecef(float(m.group(2)), float(m.group(3)), float(m.group(6)))
            tx, v = truth_at(tow)
            # The error measured in the fix's own local frame, horizontally, as the test does.
            lat, lon = math.radians(float(m.group(2))), math.radians(float(m.group(3)))
            e_ax = np.array([-math.sin(lon), math.cos(lon), 0])
            n_ax = np.array([-math.sin(lat) * math.cos(lon), -math.sin(lat) * math.sin(lon),
                             math.cos(lat)])
            d = x - tx
            r["error"] = math.hypot(d @ e_ax, d @ n_ax)
            r["east"], r["north"] = plane(x)
        reports.append(r)
    before = [r for r in reports if t0 - 15 <= r["t"] < t0]
    inside = [r for r in reports if t0 < r["t"] <= t1]
    carried = [r for r in inside if r["valid"]]
    exit_fix = carried[-1] if carried else None
    back = next((r for r in reports if r["t"] > t1 and r["valid"] and r["used"] >= 4
                 and r["error"] < 15), None)
    worst_before = max((r["error"] for r in before if r["valid"]), default=float("nan"))

    route = np.array([plane(p) for p in truth[:, 1:4]])
    rt = truth[:, 0] - tow0
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(13, 5.2), gridspec_kw={"width_ratios": [1.3, 1]})
    ax.plot(route[:, 0], route[:, 1], "-", color="0.6", lw=6, alpha=0.5, label="the road (truth)")
    tun = (rt >= t0) & (rt <= t1)
    ax.plot(route[tun, 0], route[tun, 1], "-", color="0.15", lw=9, alpha=0.7, label="the tunnel")
    sat = [r for r in reports if r["valid"] and r["used"] > 0]
    dr = [r for r in reports if r["valid"] and r["used"] == 0]
    ax.plot([r["east"] for r in sat], [r["north"] for r in sat], "o", ms=3.5, color="tab:blue",
            label="fixes on satellites")
    ax.plot([r["east"] for r in dr], [r["north"] for r in dr], "o", ms=4, color="tab:orange",
            label="dead reckoning (no satellite)")
    ax.set_aspect("equal", adjustable="datalim")
    ax.set_xlabel("east of the start (m)")
    ax.set_ylabel("north of the start (m)")
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8, loc="best")
    ax.set_title("The drive: the daemon's reports on the route", fontsize=10)
    bx.axvspan(t0, t1, color="0.85", label="tunnel")
    bx.plot([r["t"] for r in sat], [r["error"] for r in sat], "o", ms=3, color="tab:blue",
            label="error, satellites")
    bx.plot([r["t"] for r in dr], [r["error"] for r in dr], "o", ms=3, color="tab:orange",
            label="error, dead reckoning")
    bx.plot([r["t"] for r in dr], [3 * r["accuracy"] for r in dr], "-", color="tab:red", lw=0.8,
            label="3 x stated accuracy")
    bx.set_xlabel("chip seconds")
    bx.set_ylabel("horizontal error against the truth (m)")
    bx.set_ylim(0, 60)
    bx.grid(alpha=0.3)
    bx.legend(fontsize=8, loc="upper left")
    bx.set_title("Error of each report", fontsize=10)
    fig.tight_layout()
    fig.savefig(os.path.join(report_dir, "tunnel.png"), dpi=80)
    plt.close(fig)

    checks = [
        (f"reports in the 15 s before the tunnel, all valid, worst {worst_before:.1f} m",
         len(before) >= 14 and all(r["valid"] for r in before) and worst_before < 15),
        (f"valid reports in the tunnel: {len(carried)} of {len(inside)}, none using a satellite",
         len(inside) >= 29 and len(carried) >= len(inside) - 1
         and all(r["used"] == 0 for r in carried)),
        ("at the exit: " + (f"t={exit_fix['t']:.0f} s, {exit_fix['error']:.1f} m from the truth, "
                            f"stated {exit_fix['accuracy']:.0f} m" if exit_fix else "no report"),
         exit_fix is not None and exit_fix["t"] >= t1 - 1 and exit_fix["error"] < 40
         and exit_fix["error"] <= 3 * exit_fix["accuracy"]),
        ("back on satellites within 15 m: " + (f"{back['t'] - t1:.0f} s after the exit" if back
                                               else "never"),
         back is not None and back["t"] - t1 < 15),
    ]
    rows = [["check (bounds of the daemon's tunnel test)", "result"]]
    rows += [[what, "held" if ok else "FAILED"] for what, ok in checks]
    report.write_section(
        report_dir, "Positioning: the tunnel drive on a map, against the truth",
        text=["The navigation scenario generator (sim/navscen) writes a "
              "drive and the phone's sensors on it; the simulated chip's receiver follows the "
              f"drive's truth and hears no satellite from {t0:.0f} s to {t1:.0f} s; tpgpsapp "
              "loads the sensor library stand-in, which replays the phone, and reports a fix "
              "every second on its LCS socket. Each report is compared with the truth at its "
              "own time of week. Blue: fixes on satellites; orange: reports carried by dead "
              "reckoning alone."],
        figures=[("tunnel.png", "Left: the route (grey, the tunnel dark) with the daemon's "
                  "reports; right: their horizontal errors over time")],
        table=rows)
    for what, ok in checks:
        print(f"  {'held' if ok else 'FAILED'}: {what}")
    if client != 0:
        raise RuntimeError(f"the LCS client ended with {client}")
    if not all(ok for _, ok in checks):
        raise RuntimeError("a tunnel check failed")


pictures.main_guard(body)
PY
