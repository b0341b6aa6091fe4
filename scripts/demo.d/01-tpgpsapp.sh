# Positioning daemon: tpgpsapp runs the sample configuration in the console against a simulated
# chip on a TCP link (power lines are files in the scratch directory), takes a quit on its
# control FIFO, and prints its exit line.
set -euo pipefail

demo=$WORK/tpgpsapp
mkdir -p "$demo/gpio"
echo 0 > "$demo/gpio/standby"
echo 0 > "$demo/gpio/reset"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
wait_for() { for _ in $(seq 250); do [ -e "$1" ] && return 0; sleep 0.02; done; echo "no $1"; return 1; }

# The simulated chip of the sample configuration's RF type: it boots in the message protocol,
# takes its patch and then speaks packets.
printf 'chip boot\nrevision 0x2012B1F1\nrom none\n' > "$demo/chip.scn"
"$OUT/sim/tpchip_sim" --tcp "$demo/port" --record "$demo/chip.rx" --scenario "$demo/chip.scn" \
    2>"$demo/chip.log" &
pids+=($!)
wait_for "$demo/port"
port=$(cat "$demo/port")
echo "-- simulated chip listening: $port"

# The sample configuration, with its paths moved into the scratch directory and the link
# pointed at the simulated chip.
sed -e "s|/tmp/tpgps|$demo|g" -e "s|tcp:127.0.0.1:47011|$port|" \
    "$OUT/share/tpgpsapp/tpconfig.xml" > "$demo/tpconfig.xml"

"$OUT/bin/tpgpsapp" -c "$demo/tpconfig.xml" demo >"$demo/daemon.out" 2>"$demo/daemon.err" &
daemon=$!
pids+=($daemon)
wait_for "$demo/ctrl"
echo "-- daemon up, control FIFO $demo/ctrl; reset line: $(cat "$demo/gpio/reset")"

echo '$ptpctr,quit' > "$demo/ctrl"
status=0
wait "$daemon" || status=$?
pids=("${pids[0]}")
echo "-- daemon log (configuration and control lines):"
grep -E "IRM|OpenFifo: Created|NVRAM directory" "$demo/daemon.out" | sed 's/^/   /'
# The daemon logs its NVRAM line on every start with whatever error number its folder making
# left: 17 (File exists) comes from the folders above it, which were there already.
[ -d "$demo/data" ] || { echo "the daemon did not make its NVRAM folder $demo/data"; exit 1; }
echo "   (the NVRAM line is logged on every start with the last error number of making the"
echo "    folder and its parents: \"17:File exists\" is for the parents; the folder is there)"
echo "-- exit line and status:"
grep "GpsRun exit code" "$demo/daemon.err" | sed 's/^/   /'
echo "   status $status"
grep -q "GpsRun exit code 0: ok" "$demo/daemon.err"
[ "$status" -eq 0 ]
