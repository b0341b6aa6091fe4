# Positioning daemon and its LCS socket: tpgpsapp runs with the simulated chip, a small client
# standing in for the platform's GPS HAL shakes hands on the LCS socket, asks for a single fix
# and prints what comes back (start report, position and NMEA when the engine has a fix, then
# the two release events after it asks the daemon to stop).
set -euo pipefail

if [ ! -x "$OUT/sim/tplcs_client" ]; then
    echo "-- no tplcs_client in $OUT/sim: the LCS server is not part of this daemon build"
    exit 1
fi
demo=$WORK/tpgpsapp-lcs
mkdir -p "$demo/gpio"
echo 0 > "$demo/gpio/standby"
echo 0 > "$demo/gpio/reset"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
wait_for() { for _ in $(seq 250); do [ -e "$1" ] && return 0; sleep 0.02; done; echo "no $1"; return 1; }

"$OUT/sim/tpchip_sim" --tcp "$demo/port" --record "$demo/chip.rx" 2>"$demo/chip.log" &
pids+=($!)
wait_for "$demo/port"
port=$(cat "$demo/port")

# The sample configuration in the scratch directory, linked to the simulated chip, with the
# LCS socket the daemon creates (on the phone init hands it over instead).
sed -e "s|/tmp/tpgps|$demo|g" -e "s|tcp:127.0.0.1:47011|$port|" \
    -e "s|<hal |<hal lcsApiSockName=\"$demo/gps.sock\" |" \
    "$OUT/share/tpgpsapp/tpconfig.xml" > "$demo/tpconfig.xml"

"$OUT/bin/tpgpsapp" -c "$demo/tpconfig.xml" demo >"$demo/daemon.out" 2>"$demo/daemon.err" &
daemon=$!
pids+=($daemon)
wait_for "$demo/gps.sock"
echo "-- daemon up, LCS socket $demo/gps.sock"

echo "-- client: INIT 1.2.772, single fix request 7 (30 s, 50 m)"
"$OUT/sim/tplcs_client" "$demo/gps.sock" 7 30 50 1500 | sed 's/^/   /'

echo '$ptpctr,quit' > "$demo/ctrl"
status=0
wait "$daemon" || status=$?
pids=("${pids[0]}")
echo "-- daemon's LCS log lines:"
grep -E "LCSAPI_|LCAAPI_" "$demo/daemon.out" | sed 's/^[0-9:.]* //' | sort | uniq -c | sed 's/^ */   /' | head -12
grep -q "GpsRun exit code 0: ok" "$demo/daemon.err"
[ "$status" -eq 0 ]
