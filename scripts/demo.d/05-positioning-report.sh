#!/usr/bin/env bash
# Positioning pictures: tpgpsapp on the simulated measurement chip's sky. The sky is the
# engine's factory GPS almanac (week 1653) flown by the simulator's own orbits over a receiver
# at 48.137 N 11.575 E, 520 m, as the daemon-level positioning tests set it up; a configured job
# gives the engine that place (within 100 m) and the time, then asks for a fix every second.
# The fixes (GGA) are drawn against the scenario's receiver with their error figures, and the
# sky the simulator prints (elevation, azimuth) beside the satellites the engine tracked.
# The radio plan the simulated chip needs is read first from the daemon's own debug log.
set -euo pipefail
demo=$WORK/sky
mkdir -p "$demo"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
wait_for() { for _ in $(seq 250); do [ -e "$1" ] && return 0; sleep 0.02; done; echo "no $1"; return 1; }

receiver="48.137 11.575 520"
# start_chip NAME SCENARIO: the simulated chip on a pty, as the phone's chip is on a serial
# port; the slave's path (the daemon's acPortName) goes to $port. It stays powered when the
# daemon closes the port (an engine restart opens it again).
start_chip() {
  "$OUT/sim/tpchip_sim" --pty "$demo/$1.port" --scenario "$2" --packets "$demo/$1.packets" --relink \
    2>"$demo/$1.chip.log" &
  pids+=($!)
  wait_for "$demo/$1.port"
  port=$(cat "$demo/$1.port")
}
# config NAME PORT JOB [LEVEL]: the daemon's configuration with its files in the scratch folder
# (LEVEL: its log priority mask, LOG_DEBUG by default).
config() {
  local d=$demo/$1
  mkdir -p "$d/gpio" "$d/data" "$d/log"
  echo 0 > "$d/gpio/standby"
  echo 0 > "$d/gpio/reset"
  cat > "$d/tp.xml" <<XML
<tpgps>
  <hal acPortName="$2" acNmeaOutName="$d/nmea" cLogEnabled="1" acLogDirectory="$d/log"
       acNvStoDir="$d/data/" acNvStoName="tpdata.sto" acPqyDir="$d/data/" pqyFileName="pqy.dat"
       acEEDir="$d/data/" acEEFileName="cbee.cbee" ctrlPipe="$d/ctrl" bPrintToConsole="true"
       cLogEnableInitState="true" gpioNStdbyPath="$d/gpio/standby"
       gpioNResetPath="$d/gpio/reset" gpioDelayMs="0"/>
  <tpl RfType="TP_RF_FE_B1" FrqPlan="FRQ_PLAN_16_8MHZ_2PPM" LogPriMask="${4:-LOG_DEBUG}"
       LogFacMask="LOG_DEFAULT"/>
$3
</tpgps>
XML
}

# 1. The radio plan: a chip that only starts, a fix asked on the control FIFO, and the
#    engine's "DbgRfCfg" line (IF and the carrier NCO word of zero Doppler).
printf 'revision 0x200E87F1\nrom none\nreceiver %s\n' "$receiver" > "$demo/probe.scn"
start_chip probe "$demo/probe.scn"
config probe "$port" ""
"$OUT/bin/tpgpsapp" -c "$demo/probe/tp.xml" >"$demo/probe.out" 2>"$demo/probe.err" &
probe=$!
pids+=($probe)
wait_for "$demo/probe/ctrl"
echo '$ptpctr,req_pos_single,plan,acc,50,timeout,10' > "$demo/probe/ctrl"
for _ in $(seq 500); do grep -q DbgRfCfg "$demo/probe.out" && break; sleep 0.02; done
echo '$ptpctr,quit' > "$demo/probe/ctrl"
wait "$probe" || true
plan=$(grep -o 'm_dIfFreqHz=[-0-9.]*> <m_lCarrierNco4ZeroDoppler=[-0-9]*' "$demo/probe.out" | head -1)
[ -n "$plan" ] || { echo "the daemon logged no radio plan"; tail -20 "$demo/probe.out"; exit 1; }
echo "  the engine's radio plan: ${plan//[<>]/}"

# 2. The sky: the factory almanac's healthy satellites as orbits, with that radio plan.
lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$plan" "$receiver" > "$demo/sky.scn" <<'PY'
import math, re, sys
plan, receiver = sys.argv[1:3]
if_hz = float(re.search(r"m_dIfFreqHz=([-0-9.]+)", plan).group(1))
nco = int(re.search(r"m_lCarrierNco4ZeroDoppler=([-0-9]+)", plan).group(1))
# The sample clock the NCO word was made for, and the IF the chip sees once the engine's
# rounding of the NCO scale is folded in (as the simulated chip reads carrier words).
sample = if_hz * 2 ** 32 / nco
k = 2 ** 32 / sample
chip_if = if_hz + 1575.42e6 * (math.floor(k * 1e7 + 0.5) / (k * 1e7) - 1)
print(f"revision 0x200E87F1\nrom none\nreceiver {receiver}\nclock 0 250.0")
print(f"rf {sample:.3f} {chip_if:.6f}\nhs_clock {sample:.6f}\ntime 1653 240000.0")
# The engine's factory GPS almanac (toa 233472 s of week 629, 8-bit week 117 = week 1653):
# six planes, PRN 27 absent, PRN 1 and 30 unhealthy (left out), PRN 2 with its own elements.
pi = 3.14159265358979
wrap = lambda x: x - 2 * pi * math.floor((x + pi) / (2 * pi))
n = 0
for prn in range(1, 33):
    if prn == 27:
        continue
    plane, slot = n % 6, n // 6
    e, i, rate, root = 0.004 + 0.0005 * (n % 9), 0.9599 + 0.001 * (n % 5), -7.9e-9, 5153.6
    node, perigee = wrap(-2.890937 + plane * pi / 3), wrap(0.4 * n)
    anomaly = wrap(slot * 2 * pi / 6 + plane * 0.3)
    if prn == 2:
        e, i, rate, root = 0.0104947, 0.939362, -7.8860e-9, 5153.5229
        node, perigee, anomaly = -2.890937, -2.934032, 0.785058
    n += 1
    if prn not in (1, 30):
        print(f"orbit {prn} 1653 233472 {e!r} {i!r} {rate!r} {root!r} {node!r} {perigee!r} "
              f"{anomaly!r}")
PY

# 3. The run: the place within 100 m and the time as assistance, then a fix every second for
#    two minutes of chip time. Chip and daemon share protocol time run three times faster, so
#    the first fix (about 40 s of chip time) and the tracking after it take under a minute.
#    SKY_FIXES, SKY_TIME_SCALE and SKY_TIMEOUT (s) change the run (the soak run of make soak
#    asks for ten minutes of tracking in real time), SKY_LOG the daemon's log priority mask
#    (LOG_DEBUG), SKY_CPU_FILE a file for its CPU time second by second, SKY_COUNT a file name
#    prefix: the daemon then runs under valgrind's callgrind, which writes the instructions it
#    executed every whole minute from its start to SKY_COUNT.1, SKY_COUNT.2, ... (each dump's
#    number and its seconds from the start in SKY_COUNT.times): the soak's measure of the
#    daemon's work, which the machine beneath does not move (needs SKY_CPU_FILE).
fixes=${SKY_FIXES:-120}
export ZJX_TIME_SCALE=${SKY_TIME_SCALE:-3}
start_chip sky "$demo/sky.scn"
config sky "$port" '  <job id="sky" repeat="1">
    <task id="fixes" repeat="1">
      <asst>
        <pos Lat="48.137" Lon="11.575" Alt="520.0" HorAcc="100.0" VerAcc="100.0" AgeSec="0"/>
        <gps_time WeekNum="1653" TowMs="240000000"/>
      </asst>
      <req_pos period="1000" fixcount="'"$fixes"'" acc="50" gsv_rate="1"/>
    </task>
  </job>' "${SKY_LOG:-LOG_DEBUG}"
counter=()
if [ -n "${SKY_COUNT:-}" ]; then
  command -v callgrind_control >/dev/null \
    || { echo "SKY_COUNT needs valgrind's callgrind (Debian package valgrind)" >&2; exit 1; }
  counter=(valgrind --tool=callgrind "--callgrind-out-file=$SKY_COUNT" --dump-line=no
    --log-file="$SKY_COUNT.log")
fi
# With SKY_CPU_FILE, the daemon's CPU time every second of the run, one line each: seconds from
# its start, then clock ticks of user + system, user, system, its voluntary context switches
# so far (its wake-ups), and the run time of its threads in nanoseconds (the scheduler's own
# count, summed over /proc/PID/task/*/schedstat: at half a percent of a core a minute is only
# some 30 clock ticks, too coarse for the soak's per-minute figures).
if [ -n "${SKY_CPU_FILE:-}" ]; then
  : > "$SKY_CPU_FILE"
  ( shell=$$ daemon=
    for _ in $(seq 100); do
      timer=$(ps -o pid=,comm= --ppid "$shell" | awk '$2 == "timeout" { print $1 }')
      [ -n "$timer" ] && daemon=$(ps -o pid= --ppid "$timer" | awk '{ print $1 }')
      [ -n "$daemon" ] && break
      sleep 0.05
    done
    [ -n "$daemon" ] || exit 0
    start=$(date +%s.%N)
    minute=1
    while ticks=$(awk '{ sub(/^.*\) /, ""); print $12 + $13, $12, $13 }' "/proc/$daemon/stat" \
        2>/dev/null) && [ -n "$ticks" ]; do
      wakes=$(awk '$1 == "voluntary_ctxt_switches:" { print $2 }' "/proc/$daemon/status" \
          2>/dev/null)
      runns=$(cat /proc/"$daemon"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f", n }')
      [ "${runns:-0}" != 0 ] || break # the daemon has gone
      echo "$(date +%s.%N) $start $ticks ${wakes:-0} ${runns:-0}" \
          | awk '{ printf "%.2f %s %s %s %s %s\n", $1 - $2, $3, $4, $5, $6, $7 }' >> "$SKY_CPU_FILE"
      # Under callgrind, each dump holds the instructions since the one before.
      if [ -n "${SKY_COUNT:-}" ] \
          && [ "$(echo "$(date +%s.%N) $start $minute" | awk '{ print ($1 - $2 >= 60 * $3) }')" = 1 ]; then
        callgrind_control -d "$daemon" >/dev/null 2>&1 \
          && echo "$minute $(echo "$(date +%s.%N) $start" | awk '{ printf "%.2f", $1 - $2 }')" \
            >>"$SKY_COUNT.times"
        minute=$((minute + 1))
      fi
      sleep 1
    done ) &
  sampler=$!
fi
set +e
TIMEFORMAT='%U %S'
{ time timeout "${SKY_TIMEOUT:-300}" "${counter[@]}" "$OUT/bin/tpgpsapp" -c "$demo/sky/tp.xml" sky \
    >"$demo/sky.out" 2>"$demo/sky.err"; } 2>"$demo/sky.cpu"
status=$?
set -e
[ -z "${sampler:-}" ] || wait "$sampler" || true
unset ZJX_TIME_SCALE
awk -v n="$fixes" '{ printf "  daemon CPU: %.1f s user + system, %.1f ms per fix of %d\n", \
    $1 + $2, ($1 + $2) * 1000 / n, n }' "$demo/sky.cpu"
echo "  $(tail -1 "$demo/sky.err")"
sed 's/^tpchip_sim: /  /' "$demo/sky.chip.log" | head -12

/usr/bin/python3 - "$lib" "$demo" "$REPORT" "$receiver" "$status" <<'PY'
import math, os, re, sys
lib, demo, report_dir, receiver, status = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
sys.path.insert(0, lib)
import numpy as np
import pictures, report
from pictures import plt

lat0, lon0, alt0 = (float(v) for v in receiver.split())


def degrees(value, hemisphere):
    d = int(float(value) / 100)
    x = d + (float(value) - 100 * d) / 60
    return -x if hemisphere in "SW" else x


def body():
    os.makedirs(report_dir, exist_ok=True)
    with open(os.path.join(demo, "sky.out"), errors="replace") as f:
        log = f.read()
    sentences = re.findall(r"TP_NMEA\[\d+\]\[(\$[^\]]*)\]", log)
    fixes, cn0 = [], {}
    for s in sentences:
        fields = s.split("*")[0].split(",")
        if fields[0] == "$GPGGA" and fields[6] == "1":
            # GGA's altitude is above the geoid (mean sea level); its geoid separation added
            # back gives the height above the ellipsoid, which the scenario's receiver has.
            separation = float(fields[11]) if fields[11] else 0.0
            fixes.append((fields[1], degrees(fields[2], fields[3]), degrees(fields[4], fields[5]),
                          float(fields[9]) + separation, int(fields[7]), separation))
        elif fields[:3] == ["$PTPOR", "1", "SAT"]:
            # Satellite, C/N0 (dB-Hz), state (0: not tracked).
            for k in range(3, len(fields) - 2, 3):
                if fields[k].startswith("G") and fields[k + 2] not in ("", "0"):
                    prn = int(fields[k][1:])
                    cn0[prn] = max(cn0.get(prn, 0), int(fields[k + 1]))
    # Where the engine puts each satellite, from the ephemerides it decoded (its last word).
    tracked = {int(m.group(1)): (float(m.group(3)), float(m.group(2))) for m in re.finditer(
        r"KfAiding SvId:(\d+) .*?Az:([-\d.]+) +El:([-\d.]+)", log)}
    truth = {}
    with open(os.path.join(demo, "sky.chip.log")) as f:
        for m in re.finditer(r"PRN (\d+) el +([-\d.]+) az +([-\d.]+)", f.read()):
            truth[int(m.group(1))] = (float(m.group(2)), float(m.group(3)))
    stopped = re.search(r"Assertion failed in \S+", log)
    exit_line = open(os.path.join(demo, "sky.err")).read().strip().splitlines()[-1:]

    # Errors in metres on the local plane: north, east, up.
    r = 6371000.0
    north = np.array([(f[1] - lat0) * math.pi / 180 * r for f in fixes])
    east = np.array([(f[2] - lon0) * math.pi / 180 * r * math.cos(math.radians(lat0))
                     for f in fixes])
    up = np.array([f[3] - alt0 for f in fixes])
    horizontal = np.hypot(north, east)
    figures = [("valid fixes", str(len(fixes))),
               ("the daemon's end", (exit_line[0] if exit_line else "?")
                + (f" ({stopped.group(0)})" if stopped else ""))]
    if fixes:
        figures += [("horizontal error, mean / largest", f"{horizontal.mean():.1f} / "
                     f"{horizontal.max():.1f} m"),
                    ("vertical error, mean (GGA altitude plus its geoid separation of "
                     f"{fixes[0][5]:.1f} m, against the receiver's 520 m above the ellipsoid)",
                     f"{up.mean():+.1f} m"),
                    ("satellites used in the first fix", str(fixes[0][4]))]
    rows = [["PRN", "elevation / azimuth, simulator (deg)", "elevation / azimuth, engine (deg)",
             "C/N0 (dB-Hz)"]]
    for prn, (el, az) in sorted(truth.items()):
        mine = tracked.get(prn)
        rows.append([str(prn), f"{el:.1f} / {az:.1f}",
                     f"{mine[0]:.1f} / {mine[1]:.1f}" if mine else "not tracked",
                     str(cn0.get(prn, ""))])
    fig = plt.figure(figsize=(13, 5.2))
    ax = fig.add_subplot(1, 3, 1)
    ax.plot(east, north, "o-", color="tab:blue", ms=4, lw=0.6, label="fixes (GGA)")
    ax.plot([0], [0], "*", color="tab:red", ms=14, label="the scenario's receiver")
    ax.set_xlabel("east (m)")
    ax.set_ylabel("north (m)")
    ax.set_aspect("equal", adjustable="datalim")
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8)
    ax.set_title("Fixes against the truth, horizontally", fontsize=10)
    ax = fig.add_subplot(1, 3, 2)
    if fixes:
        t = np.arange(1, len(fixes) + 1)
        ax.plot(t, horizontal, "o-", ms=3, label="horizontal")
        ax.plot(t, up, "s-", ms=3, label="vertical")
    ax.axhline(0, color="0.5", lw=0.8)
    ax.set_xlabel("fix")
    ax.set_ylabel("error (m)")
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8)
    ax.set_title("Error of each fix", fontsize=10)
    ax = fig.add_subplot(1, 3, 3, projection="polar")
    ax.set_theta_zero_location("N")
    ax.set_theta_direction(-1)
    ax.set_rlim(0, 90)
    ax.set_yticks([0, 30, 60, 90])
    ax.set_yticklabels(["90", "60", "30", "0"], fontsize=7)
    for prn, (el, az) in truth.items():
        ax.plot(math.radians(az), 90 - el, "o", ms=14, mfc="none", mec="tab:gray")
        ax.annotate(str(prn), (math.radians(az), 90 - el), fontsize=7, ha="center", va="center")
    for prn, (el, az) in tracked.items():
        ax.plot(math.radians(az), 90 - el, "o", ms=6, color="tab:green", alpha=0.7)
    ax.set_title("Sky: the simulator's satellites (circles, at power-up)\nand where the engine "
                 "puts them from their ephemerides (dots)", fontsize=9)
    fig.tight_layout()
    fig.savefig(os.path.join(report_dir, "fixes.png"), dpi=80)
    plt.close(fig)
    report.write_section(
        report_dir, "Positioning: fixes on the simulated sky against the truth",
        text=["tpgpsapp runs a configured job on the simulated measurement chip: the engine's "
              "factory almanac flown by the simulator over a receiver at 48.137 N, 11.575 E, "
              "520 m, the place (within 100 m) and the time given as assistance, then a fix "
              "asked every second. The scenario's receiver height is above the WGS 84 "
              "ellipsoid; GGA gives the altitude above the geoid and the geoid separation, so "
              "the vertical error compares the altitude with the separation added back. What "
              "is left is the engine's own: the chip's signals pass through no atmosphere "
              "while the engine takes its troposphere model off every range.",
              "; ".join(f"{k}: {v}" for k, v in figures) + "."],
        figures=[("fixes.png", "Left: the fixes on the local plane around the receiver; middle: "
                  "their errors; right: the sky")],
        table=rows)
    for k, v in figures:
        print(f"  {k}: {v}")
    if not fixes:
        raise RuntimeError("no valid fix")
    if status != 0:
        raise RuntimeError(f"the daemon ended with status {status}"
                           + (f" after {stopped.group(0)}" if stopped else ""))
    if horizontal.max() > 50:
        raise RuntimeError(f"a fix lies {horizontal.max():.0f} m from the receiver")


pictures.main_guard(body)
PY
