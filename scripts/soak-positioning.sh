#!/usr/bin/env bash
# Positioning soak run: the daemon (release build in OUT_DIR) tracks the simulated chip's sky at
# 1 Hz for ten minutes of real time after its first fix, through the positioning pictures' run
# (scripts/demo.d/05-positioning-report.sh), four times at once: timed with the log at INFO and
# with debug logging, and the same two counted (the daemon under valgrind's callgrind, its
# instructions dumped every whole minute), each daemon on a chip of its own, each pair pinned to
# a core of its own. Each run reports its valid fixes, their errors and the daemon's CPU time
# per fix; then the soak prints the timed daemons' CPU share of one core (from the run time of
# the daemon's threads in nanoseconds), their wake-ups a second and the counted daemons'
# instructions minute by minute from the daemon's start, the time to the first fix, and the
# verdict against the goal: from the second minute to the last, every timed minute under 1 % of
# a core at INFO and under 1.5 % with debug logging, and flat (the counted run's largest minute
# at most 10 % above its smallest: the timed minutes move with the machine beneath).
# Beside it, from each chip's packet record, the binning programs and bin reports a second from
# the second minute on (most of the link's messages while tracking) and how many of the reports
# went to satellites below the horizon or to programs that found nothing.
# Not part of make test: it takes about eleven minutes. SOAK_MINUTES shortens it for trying
# things out (the goal is judged on the ten-minute run).
set -euo pipefail
OUT=${1:?usage: soak-positioning.sh OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
minutes=${SOAK_MINUTES:-10}
case "$minutes" in '' | *[!0-9]* | 0 | 1) echo "SOAK_MINUTES must be 2 or more" >&2; exit 2 ;; esac
base=$(mktemp -d /tmp/zjx-soak.XXXXXX)
trap 'rm -rf "$base"' EXIT
export OUT

# About 40 s to the first fix, then a fix a second for the minutes asked; protocol time as it is.
fixes=$((minutes * 60 + 40))
# The machine's load beside the figures: on a shared machine a daemon's CPU time per fix rises
# with what else runs (caches, shared cores), for both daemons alike.
( start=$(date +%s)
  while :; do echo "$(( $(date +%s) - start )) $(cut -d' ' -f1 /proc/loadavg)"; sleep 10; done ) \
  >"$base/load" &
loads=$!
# Each run on one core of its own, its chip and daemon together (the phone has one core for
# both): the last four cores this process may use, or SOAK_CORES="A B C D" (fewer are taken
# in turn). The timed runs (the daemon's CPU share) go first, the counted ones (the daemon
# under callgrind, its instructions minute by minute) beside them.
command -v callgrind_control >/dev/null \
  || { echo "soak: the counted runs need valgrind (Debian package valgrind)" >&2; exit 1; }
read -r -a cores <<<"${SOAK_CORES:-$(/usr/bin/python3 -c \
  'import os; c = sorted(os.sched_getaffinity(0)); print(*c[-4:])')}"
runs=(LOG_INFO LOG_DEBUG count-LOG_INFO count-LOG_DEBUG)
echo "runs pinned to cores: $(for i in 0 1 2 3; do printf '%s %s  ' "${runs[$i]}" \
  "${cores[$((i % ${#cores[@]}))]}"; done)"
pids=()
for i in 0 1 2 3; do
  run=${runs[$i]}
  mkdir -p "$base/$run"
  count=
  [ "${run#count-}" = "$run" ] || count=$base/$run/callgrind.out
  ( export WORK=$base/$run REPORT=$base/$run/report SKY_COUNT=$count
    SKY_FIXES=$fixes SKY_TIME_SCALE=1 SKY_TIMEOUT=$((fixes + 300)) SKY_LOG=${run#count-} \
      SKY_CPU_FILE=$base/$run/cpu taskset -c "${cores[$((i % ${#cores[@]}))]}" \
      bash "$here/demo.d/05-positioning-report.sh" >"$base/$run/run.txt" 2>&1 ) &
  pids+=($!)
done
status=0
for i in 0 1 2 3; do wait "${pids[$i]}" || status=1; done
kill "$loads" 2>/dev/null || true
wait "$loads" 2>/dev/null || true
for run in "${runs[@]}"; do
  echo "== $run"
  cat "$base/$run/run.txt"
done

/usr/bin/python3 - "$base" "$minutes" "$(getconf CLK_TCK)" <<'PY' || status=1
import re, sys
base, minutes, tick = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
bounds = {"LOG_INFO": 1.0, "LOG_DEBUG": 1.5}


def samples(level, column=1):
    rows = []
    for line in open(f"{base}/{level}/cpu"):
        parts = line.split()
        if len(parts) > column:
            rows.append((float(parts[0]), float(parts[column])))
    return rows


def per_minute(rows, scale=100.0 / tick):
    # The rise of a count a second over each whole minute from the daemon's start, from the
    # samples nearest the minute's edges: CPU ticks as a share of one core, or (scale 1) the
    # wake-ups (voluntary context switches).
    shares = []
    for m in range(minutes + 1):
        start = [r for r in rows if r[0] >= 60 * m]
        end = [r for r in rows if r[0] >= 60 * (m + 1)]
        if not start or not end:
            break
        (t0, c0), (t1, c1) = start[0], end[0]
        shares.append(scale * (c1 - c0) / (t1 - t0))
    return shares


def first_fix(level):
    # Seconds from the daemon's first log line to its first valid GGA (the log's clock stamps).
    first = fix = None
    stamp = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d\d\d) ")
    with open(f"{base}/{level}/sky/sky.out", errors="replace") as f:
        for line in f:
            m = stamp.match(line)
            if not m:
                continue
            t = int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3]) + int(m[4]) / 1000
            first = t if first is None else first
            g = re.search(r"\$GPGGA,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,([1-8]),", line)
            if g:
                fix = t
                break
    if first is None or fix is None:
        return None
    return (fix - first) % 86400


def searches(level):
    # The chip's record of the binning programs it ran from the second minute on (chip time
    # from its start): programs and bin reports a second, and the share of the reports spent
    # on satellites below the horizon and on programs that found no signal. Each bin is one
    # report on the link, so these are most of the link's messages while the receiver tracks.
    rows = []
    try:
        with open(f"{base}/{level}/sky/sky.packets", errors="replace") as f:
            for line in f:
                if line.startswith("search ") and " bins=" in line:
                    d = dict(re.findall(r"(\w+)=(\S+)", line))
                    rows.append((int(d["start_ms"]), int(d["bins"]), float(d["el"]),
                                 d["found"] == "1"))
    except (OSError, KeyError, ValueError):
        return None
    late = [r for r in rows if r[0] >= 60000]
    if len(late) < 2:
        return None
    span = (late[-1][0] - late[0][0]) / 1000.0 or 1.0
    bins = max(1, sum(r[1] for r in late))
    return (len(late) / span, bins / span, sum(r[1] for r in late if r[2] < 0) / bins,
            sum(r[1] for r in late if not r[3]) / bins)


def counted(level):
    # The counted run's instructions a minute, in millions: each callgrind dump holds those
    # since the one before, scaled to 60 s by the seconds between the dumps.
    run = f"{base}/count-{level}"
    try:
        times = {int(a): float(b) for a, b in
                 (line.split() for line in open(f"{run}/callgrind.out.times") if line.strip())}
    except (OSError, ValueError):
        return []
    rates, before = [], 0.0
    for n in sorted(times):
        try:
            with open(f"{run}/callgrind.out.{n}") as f:
                total = next(int(line.split()[1]) for line in f if line.startswith("summary:"))
        except (OSError, StopIteration, ValueError, IndexError):
            break
        rates.append(total / 1e6 * 60 / max(times[n] - before, 1.0))
        before = times[n]
    return rates


# The CPU share from the threads' run time in nanoseconds (column 5); clock ticks (column 1)
# where a sampler gave none.
table = {level: (per_minute(samples(level, 5), 100.0 / 1e9) if samples(level, 5)
                 else per_minute(samples(level))) for level in bounds}
wakes = {level: per_minute(samples(level, 4), 1.0) for level in bounds}
work = {level: counted(level) for level in bounds}
loads = [tuple(map(float, line.split())) for line in open(f"{base}/load") if len(line.split()) == 2]
print("== daemon CPU, % of one core per minute from its start (minute 1 holds the search before"
      " the first fix), its wake-ups a second (voluntary context switches), the instructions the"
      " counted run's daemon executed in the minute (millions, under callgrind), and the"
      " machine's mean load average over the minute")
print("minute   " + "   ".join(f"{level:>9} {'wakes/s':>7} {'Minstr':>7}" for level in bounds)
      + "   load")
for m in range(max(len(v) for v in table.values())):
    cells = [(f"{table[level][m]:9.2f}" if m < len(table[level]) else " " * 9)
             + (f" {wakes[level][m]:7.1f}" if m < len(wakes[level]) else " " * 8)
             + (f" {work[level][m]:7.1f}" if m < len(work[level]) else " " * 8)
             for level in bounds]
    inside = [v for t, v in loads if 60 * m <= t < 60 * (m + 1)]
    load = f"{sum(inside) / len(inside):6.1f}" if inside else ""
    print(f"{m + 1:6d}   " + "   ".join(cells) + "   " + load)


def spread(values):
    return 100 * (max(values) / min(values) - 1)


ok = True
for level, bound in bounds.items():
    judged, counts = table[level][1:minutes], work[level][1:minutes]
    ttff = first_fix(level)
    print(f"{level}: time to first fix " + (f"{ttff:.1f} s" if ttff is not None else "none"))
    found = searches(level)
    if found is not None:
        print(f"{level}: from the second minute the chip ran {found[0]:.1f} binning programs and"
              f" sent {found[1]:.0f} bin reports a second ({100 * found[2]:.0f} % of the reports"
              f" for satellites below the horizon, {100 * found[3]:.0f} % in programs that"
              f" found no signal)")
    if len(judged) < minutes - 1 or len(counts) < minutes - 1:
        print(f"{level}: FAIL: only {len(table[level])} whole minutes timed and"
              f" {len(work[level])} counted")
        ok = False
        continue
    low, high, mean = min(judged), max(judged), sum(judged) / len(judged)
    under = high < bound
    # Flat is judged on the daemon's work: its CPU time on a shared machine moves with the
    # machine (two daemons whose skies are minutes apart rise and fall in the same minutes of
    # the clock), while the instructions it executes do not.
    flat = max(counts) <= 1.10 * min(counts)
    print(f"{level}: minutes 2..{minutes}: CPU mean {mean:.2f} %, lowest {low:.2f} %, highest "
          f"{high:.2f} % (bound {bound:.1f} %: {'under' if under else 'OVER'}; spread "
          f"{spread(judged):.1f} % of the lowest); work {min(counts):.0f} to {max(counts):.0f}"
          f" million instructions a minute (spread {spread(counts):.1f} % of the lowest:"
          f" {'flat' if flat else 'NOT FLAT'}) -> {'PASS' if under and flat else 'FAIL'}")
    ok = ok and under and flat
print("soak verdict: " + ("PASS" if ok else "FAIL"))
sys.exit(0 if ok else 1)
PY
exit "$status"
