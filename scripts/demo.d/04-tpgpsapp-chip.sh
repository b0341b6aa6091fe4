# Positioning daemon and the simulated measurement chip: tpgpsapp starts the chip through its
# TCP chip link as a fix is asked on the control FIFO. The chip boots in the message protocol
# and takes its patch records, switches to packets, is identified by its revision, programmed
# (core, processor, frequency plan, RF front end), starts its heartbeat and has its reference
# time captured; the engine then runs on the heartbeat until the quit puts the chip to standby.
# Shown: the start-up stages from the daemon's log and the chip's record of what it received.
set -euo pipefail

demo=$WORK/tpgpsapp-chip
mkdir -p "$demo/gpio"
echo 0 > "$demo/gpio/standby"
echo 0 > "$demo/gpio/reset"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
wait_for() { for _ in $(seq 250); do [ -e "$1" ] && return 0; sleep 0.02; done; echo "no $1"; return 1; }

cat > "$demo/chip.scn" <<'SCN'
# A chip that boots in the message protocol (the sample configuration's RF type), revision D.
chip boot
revision 0x2012B1F1
rom none
receiver 48.137 11.575 520
SCN
"$OUT/sim/tpchip_sim" --tcp "$demo/port" --scenario "$demo/chip.scn" \
    --packets "$demo/chip.packets" 2>"$demo/chip.log" &
chip=$!
pids+=($chip)
wait_for "$demo/port"
port=$(cat "$demo/port")
echo "-- simulated chip listening: $port; satellites of its almanac in view:"
sed 's/^tpchip_sim: /   /' "$demo/chip.log" | head -4

# The sample configuration with debug logging, so that the start-up stages show.
sed -e "s|/tmp/tpgps|$demo|g" -e "s|tcp:127.0.0.1:47011|$port|" \
    -e 's|LogPriMask="LOG_INFO"|LogPriMask="LOG_DEBUG"|' \
    -e 's/LogFacMask="LOG_TPLAPI|LOG_NMEA"/LogFacMask="LOG_DEFAULT"/' \
    "$OUT/share/tpgpsapp/tpconfig.xml" > "$demo/tpconfig.xml"

"$OUT/bin/tpgpsapp" -c "$demo/tpconfig.xml" >"$demo/daemon.out" 2>"$demo/daemon.err" &
daemon=$!
pids+=($daemon)
wait_for "$demo/ctrl"
echo '$ptpctr,req_pos_single,fix1,acc,30,timeout,30' > "$demo/ctrl"
# Start-up is complete when the chip has been told so (packet 1 with 30000), then let three
# heartbeats go by.
for _ in $(seq 250); do grep -q 'id=1 words=1 \[00007530\]' "$demo/chip.packets" 2>/dev/null && break; sleep 0.02; done
sleep 3
echo '$ptpctr,quit' > "$demo/ctrl"
status=0
wait "$daemon" || status=$?
wait "$chip" || true
pids=()
echo "-- daemon log: the start-up exchange"
grep -E "INIT_STAGE|SendPatchMsg\(0\)|Switching to ECPU|Chip rev|TpPosEng::AsicStarted|Got Heartbeat=|Going to Standby|AsicStopped" \
    "$demo/daemon.out" | sed 's/^[0-9:.]* [^ ]* /   /' | head -24
echo "-- the chip's record of the packets it received (first lines and its counters):"
head -12 "$demo/chip.packets" | sed 's/^/   /'
echo "   ..."
tail -1 "$demo/chip.packets" | sed 's/^/   /'
echo "-- exit line and status:"
grep "GpsRun exit code" "$demo/daemon.err" | sed 's/^/   /'
grep -q "INIT_STAGE L: Initialization complete" "$demo/daemon.out"
grep -q "crc=0 seq=0 malformed=0" "$demo/chip.packets"
grep -q "GpsRun exit code 0: ok" "$demo/daemon.err"
[ "$status" -eq 0 ]
