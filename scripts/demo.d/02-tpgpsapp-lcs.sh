# Positioning daemon and its LCS socket: tpgpsapp runs with the simulated chip, a small client
# standing in for the platform's GPS HAL shakes hands on the LCS socket and asks for a single
# fix. Once the request has started, a synthetic fix goes into the engine through the control
# FIFO (an outside fix, as a network would hand it over); the request takes it, and the client
# prints what comes back: the start report, the NMEA burst the engine writes for the fix, the
# position, then the two release events. The NMEA is checked by gpsdecode when it is installed.
set -euo pipefail

demo=$WORK/tpgpsapp-lcs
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

# The sample configuration in the scratch directory, linked to the simulated chip, with the
# LCS socket the daemon creates (on the phone init hands it over instead). The outside fix below
# carries the host's UTC time, so the job's time assistance is today's GPS time (18 leap
# seconds), not the sample's fixed date: a time years apart makes the engine restart.
gps_s=$(( $(date -u +%s) - 315964800 + 18 ))
week=$(( gps_s / 604800 ))
tow_ms=$(( (gps_s % 604800) * 1000 ))
sed -e "s|/tmp/tpgps|$demo|g" -e "s|tcp:127.0.0.1:47011|$port|" \
    -e "s|<hal |<hal lcsApiSockName=\"$demo/gps.sock\" |" \
    -e "s|WeekNum=\"[0-9]*\" TowMs=\"[0-9]*\"|WeekNum=\"$week\" TowMs=\"$tow_ms\"|" \
    "$OUT/share/tpgpsapp/tpconfig.xml" > "$demo/tpconfig.xml"

"$OUT/bin/tpgpsapp" -c "$demo/tpconfig.xml" demo >"$demo/daemon.out" 2>"$demo/daemon.err" &
daemon=$!
pids+=($daemon)
wait_for "$demo/gps.sock"
echo "-- daemon up, LCS socket $demo/gps.sock"

fix='$ptpctr,fix_status,lat,52.5163,lon,13.3777,alt,34,acc,12,spd,1.4,crs,90'
echo "-- client: INIT 1.2.772, single fix request 7 (30 s, 50 m); after its start: $fix"
"$OUT/sim/tplcs_client" "$demo/gps.sock" 7 30 50 3000 "$demo/ctrl" "$fix" > "$demo/client.out"
sed 's/^/   /' "$demo/client.out"
echo "   (\"ctl:\" lines: the client writes the outside fix again every half second until the"
echo "    request has taken it; the daemon sends the release event of a request twice, as it"
echo "    releases the request and again once the session has ended, and the HAL waits for both)"
[ "$(grep -c '^lcs: request 7 released$' "$demo/client.out")" -eq 2 ]
grep -q "^lcs: position of request 7: valid, 52.516300 13.377700" "$demo/client.out"
sed -n 's/^lcs: nmea //p' "$demo/client.out" > "$demo/fix.nmea"
if command -v gpsdecode >/dev/null 2>&1; then
  gpsdecode -D 5 -j < "$demo/fix.nmea" 2>"$demo/gpsdecode.log" >/dev/null || true
  accepted=$(grep -c '<= GPS: \$' "$demo/gpsdecode.log" || true)
  sent=$(wc -l < "$demo/fix.nmea")
  if grep -q "bad checksum" "$demo/gpsdecode.log" || [ "$accepted" -ne "$sent" ]; then
    echo "gpsdecode rejected a sentence ($accepted of $sent accepted)"
    exit 1
  fi
  echo "-- gpsdecode accepts all $sent sentences"
fi

echo '$ptpctr,quit' > "$demo/ctrl"
status=0
wait "$daemon" || status=$?
pids=("${pids[0]}")
echo "-- daemon's LCS log lines:"
grep -E "LCSAPI_|LCAAPI_" "$demo/daemon.out" | sed 's/^[0-9:.]* //' | sort | uniq -c | sed 's/^ */   /' | head -12
grep -q "GpsRun exit code 0: ok" "$demo/daemon.err"
[ "$status" -eq 0 ]
