#!/usr/bin/env bash
# Positioning with assistance: three cold starts of tpgpsapp on the simulated chip's default
# sky side by side: one without help, one whose configuration names a SUPL location server
# (the hal keys acSuplServer, SuplPort and tlsCertPath, with arp-supl-enable): sim/tpsupl_server
# on loopback TLS, which knows the sky as a location server does (the satellites' broadcast data
# sets, the receiver's cell, GPS time by the chip's clock) and answers the daemon's SUPL START
# with SET-based assistance; and one whose location-server client (LbsServer, LbsPort and its
# keys) asks sim/tplbs_server, which answers with its reference time, the serving cell's place
# and the navigation models of the sky. A small LCS client plays the platform's GPS HAL (SUPL
# settings for the second: TLS, capabilities, an IMSI; the serving cell for the third) and asks
# each for a fix every second; the time to the first valid fix of each and the fixes against
# the scenario's receiver are drawn.
set -euo pipefail
demo=$WORK/supl
mkdir -p "$demo"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
wait_for() { for _ in $(seq 500); do [ -e "$1" ] && return 0; sleep 0.02; done; echo "no $1"; return 1; }

# The unassisted chip and daemon run protocol time three times faster than real time (both
# read the scale); the assisted ones run in real time, as the servers' clocks do: the reference
# time a server sends stands for the moment it arrives, and the delays of loopback and of the
# server's view of the chip's clock (tens of milliseconds) would grow with the scale. The times
# to first fix are compared in chip seconds.
scale=3
export ZJX_TIME_SCALE=$scale
"$OUT/sim/tpchip_sim" --print-default-sky > "$demo/sky.scn"
receiver=$(awk '$1 == "receiver" { print $2, $3, $4 }' "$demo/sky.scn")

# start_chip NAME [SCENARIO]: the chip on the default sky (or SCENARIO) over TCP, its packet
# record NAME.packets.
start_chip() {
  "$OUT/sim/tpchip_sim" --tcp "$demo/$1.port" --scenario "${2:-$demo/sky.scn}" \
      --packets "$demo/$1.packets" --relink 2>"$demo/$1.chip.log" &
  pids+=($!)
  wait_for "$demo/$1.port"
}
# config NAME EXTRA_HAL_KEYS: the daemon's configuration, its files in the scratch folder.
config() {
  local d=$demo/$1
  mkdir -p "$d/gpio" "$d/data" "$d/log"
  echo 0 > "$d/gpio/standby"
  echo 0 > "$d/gpio/reset"
  cat > "$d/tp.xml" <<XML
<tpgps>
  <hal acPortName="$(cat "$demo/$1.port")" acNmeaOutName="$d/nmea" cLogEnabled="1"
       acLogDirectory="$d/log" acNvStoDir="$d/data/" acNvStoName="tpdata.sto" acPqyDir="$d/data/"
       pqyFileName="pqy.dat" acEEDir="$d/data/" acEEFileName="cbee.cbee" ctrlPipe="$d/ctrl"
       bPrintToConsole="true" cLogEnableInitState="true" gpioNStdbyPath="$d/gpio/standby"
       gpioNResetPath="$d/gpio/reset" gpioDelayMs="0" lcsApiSockName="$d/gps.sock" $2/>
  <tpl RfType="TP_RF_FE_B1" FrqPlan="FRQ_PLAN_16_8MHZ_2PPM" LogPriMask="LOG_DEBUG"
       LogFacMask="LOG_DEFAULT"/>
</tpgps>
XML
}

# The location server's daemon: the location server takes GPS time from the host clock, so its
# chip runs in real time on the same sky flown to the host clock's GPS time (18 leap seconds, a
# second from now), the orbits' weeks moved into that era. The server's world has the serving
# cell the LCS client reports at the receiver.
key=00112233445566778899aabbccddeeff
gps_ms=$(( $(date +%s%3N) - 315964800000 + 18000 + 1000 ))
lbs_week=$(( gps_ms / 604800000 ))
awk -v w="$lbs_week" -v t="$(( gps_ms % 604800000 ))" '
  $1 == "time" { printf "time %d %.3f\n", w, t / 1000; next }
  $1 == "orbit" { $3 = w - ((w - $3) % 256) }
  { print }' "$demo/sky.scn" > "$demo/lbs.scn"
ZJX_TIME_SCALE=1 start_chip lbs "$demo/lbs.scn"
read -r rx_lat rx_lon _ <<<"$receiver"
echo "gsm 262 1 40 7 $rx_lat $rx_lon 1500" > "$demo/world.txt"
"$OUT/sim/tplbs_server" --world "$demo/world.txt" --record "$demo/lbs.record" --key "$key" \
    --mode normal --scenario "$demo/lbs.scn" > "$demo/lbs.server" 2>"$demo/lbs.server.err" &
pids+=($!)
for _ in $(seq 250); do [ -s "$demo/lbs.server" ] && break; sleep 0.02; done
lbs_port=$(head -1 "$demo/lbs.server")
[ -n "$lbs_port" ] || { echo "the location server did not start"; cat "$demo/lbs.server.err"; exit 1; }
config lbs "LbsServer=\"127.0.0.1\" LbsPort=\"$lbs_port\" LbsMsgKey=\"$key\" LbsDbKey=\"$key\"
       LbsSyncPqy=\"false\""
ZJX_TIME_SCALE=1 "$OUT/bin/tpgpsapp" -c "$demo/lbs/tp.xml" >"$demo/lbs.out" 2>"$demo/lbs.err" &
pids+=($!)
echo "-- location server on 127.0.0.1:$lbs_port (LBS1), its world: $(cat "$demo/world.txt")"

start_chip plain
ZJX_TIME_SCALE=1 start_chip supl
ZJX_TIME_SCALE=1 "$OUT/sim/tpsupl_server" --scenario "$demo/sky.scn" --packets "$demo/supl.packets" \
    --cert "$demo/server.pem" --port-file "$demo/server.port" > "$demo/server.out" 2>&1 &
pids+=($!)
wait_for "$demo/server.port"
server_port=$(cat "$demo/server.port")
echo "-- SUPL server on localhost:$server_port (TLS, its certificate $demo/server.pem)"
config plain ""
config supl "acSuplServer=\"localhost\" SuplPort=\"$server_port\" tlsCertPath=\"$demo/server.pem\"
       arp-supl-enable=\"true\" SuplFixedMCC=\"244\" SuplFixedMNC=\"5\" SuplFixedLAC=\"4660\"
       SuplFixedCellID=\"22136\""
echo "-- the second daemon's SUPL settings:"
grep -o 'acSuplServer.*' "$demo/supl/tp.xml" | sed 's/^/   /'
grep -o 'arp-supl.*' "$demo/supl/tp.xml" | sed 's/^/   /'

for name in plain:$scale supl:1; do
  ZJX_TIME_SCALE=${name#*:} "$OUT/bin/tpgpsapp" -c "$demo/${name%:*}/tp.xml" \
      >"$demo/${name%:*}.out" 2>"$demo/${name%:*}.err" &
  pids+=($!)
done
wait_for "$demo/plain/gps.sock"
wait_for "$demo/supl/gps.sock"
wait_for "$demo/lbs/gps.sock"
echo "-- the daemons are up; a fix every second asked of each (the first valid one ends the request)"
"$OUT/sim/tplcs_client" --periodic "$demo/plain/gps.sock" 7 120 50 120000 > "$demo/plain.client" &
plain_client=$!
"$OUT/sim/tplcs_client" --supl --periodic "$demo/supl/gps.sock" 7 120 50 120000 \
    > "$demo/supl.client" &
supl_client=$!
"$OUT/sim/tplcs_client" --cell 262,1,40,7 --periodic "$demo/lbs/gps.sock" 7 120 50 120000 \
    > "$demo/lbs.client" &
lbs_client=$!
status=0
wait "$plain_client" || status=1
wait "$supl_client" || status=1
wait "$lbs_client" || status=1
for name in plain supl lbs; do
  [ ! -e "$demo/$name/ctrl" ] || echo '$ptpctr,quit' > "$demo/$name/ctrl"
done
echo "-- the SUPL server's sessions (< from the daemon, > to it):"
sed 's/^/   /' "$demo/server.out"
echo "-- the location server's record:"
sed 's/^/   /' "$demo/lbs.record"
for name in plain supl lbs; do
  echo "-- $name: $(grep -m1 'position of request 7: valid' "$demo/$name.client" || echo 'no valid fix')"
done
unset ZJX_TIME_SCALE

lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$lib" "$demo" "$REPORT" "$receiver" "$scale" "$status" <<'PY'
import math, os, re, sys
lib, demo, report_dir, receiver, scale, status = sys.argv[1:7]
sys.path.insert(0, lib)
import pictures, report
from pictures import plt

lat0, lon0, alt0 = (float(v) for v in receiver.split())
scale, status = int(scale), int(status)


def first_fix(name, scale):
    text = open(os.path.join(demo, name + ".client"), errors="replace").read()
    m = re.search(r"position of request 7: valid, ([-\d.]+) ([-\d.]+), (\d+) satellites used, "
                  r"after (\d+) ms", text)
    if not m:
        return None
    lat, lon, used, ms = float(m.group(1)), float(m.group(2)), int(m.group(3)), int(m.group(4))
    r = 6371000.0
    north = (lat - lat0) * math.pi / 180 * r
    east = (lon - lon0) * math.pi / 180 * r * math.cos(math.radians(lat0))
    return {"lat": lat, "lon": lon, "used": used, "ttff": ms / 1000.0 * scale,
            "north": north, "east": east, "error": math.hypot(north, east)}


def body():
    os.makedirs(report_dir, exist_ok=True)
    fixes = {"without assistance": first_fix("plain", scale),
             "SUPL SET-based": first_fix("supl", 1),
             "location server (LBS1)": first_fix("lbs", 1)}
    server = open(os.path.join(demo, "server.out"), errors="replace").read()
    sessions = [l for l in server.splitlines() if l.startswith("session ")]
    record = open(os.path.join(demo, "lbs.record"), errors="replace").read()
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(11, 4.4))
    names = list(fixes)
    colours = ["tab:gray", "tab:green", "tab:purple"]
    ttff = [fixes[n]["ttff"] if fixes[n] else 0 for n in names]
    ax.barh(names, ttff, color=colours)
    for k, v in enumerate(ttff):
        ax.text(v, k, f" {v:.1f} s" if v else " no fix", va="center", fontsize=9)
    ax.set_xlabel("time to the first valid fix (chip seconds)")
    ax.set_title("Cold starts on the same sky", fontsize=10)
    ax.set_xlim(0, max(ttff + [1]) * 1.3)
    for n, c in zip(names, colours):
        f = fixes[n]
        if f:
            bx.plot([f["east"]], [f["north"]], "o", color=c, ms=9,
                    label=f"{n}: {f['error']:.1f} m, {f['used']} satellites")
    bx.plot([0], [0], "*", color="tab:red", ms=14, label="the scenario's receiver")
    bx.set_xlabel("east (m)")
    bx.set_ylabel("north (m)")
    bx.set_aspect("equal", adjustable="datalim")
    bx.grid(alpha=0.3)
    bx.legend(fontsize=8)
    bx.set_title("First fixes against the truth", fontsize=10)
    fig.tight_layout()
    fig.savefig(os.path.join(report_dir, "supl.png"), dpi=80)
    plt.close(fig)
    rows = [["start", "time to first fix (chip s)", "satellites", "error from the receiver (m)"]]
    for n in names:
        f = fixes[n]
        rows.append([n] + ([f"{f['ttff']:.1f}", str(f["used"]), f"{f['error']:.1f}"] if f
                           else ["no fix", "", ""]))
    report.write_section(
        report_dir,
        "Positioning: assisted first fixes (SUPL, the location server) beside an unassisted one",
        text=["Three cold starts of tpgpsapp, each on its own simulated chip with the default "
              f"sky (a receiver at {lat0} N, {lon0} E, {alt0:.0f} m). The second daemon's "
              "configuration names the SUPL server (acSuplServer, SuplPort, tlsCertPath, "
              "arp-supl-enable); the LCS client hands it TLS, the SET's capabilities and an "
              "IMSI. sim/tpsupl_server answers over loopback TLS with SET-based assistance in "
              "RRLP: reference time by the chip's clock, the cell's position, the navigation "
              "model of the satellites in view (their broadcast data sets) and acquisition "
              "assistance. The third daemon's location-server client (LbsServer, LbsPort, its "
              "keys) asks sim/tplbs_server, which answers with its reference time, the serving "
              "cell's place from its world and the navigation models; as that server keeps the "
              "host clock's GPS time, its chip flies the same sky at that time. The assisted "
              "daemons and their chips run in real time, as their servers' clocks do, the "
              f"unassisted one {scale} times faster. The times are "
              "from the fix request to the first valid position on the LCS socket, in chip "
              "seconds; the errors are against the scenario's receiver.",
              "The SUPL server's sessions: " + ("; ".join(sessions) if sessions else "none")
              + ". The location server's record: " + (record.strip().replace("\n", "; ")
                                                      or "empty") + "."],
        figures=[("supl.png", "Left: time to the first fix without assistance, with the SUPL "
                  "server's and with the location server's; right: the first fixes around the "
                  "receiver")],
        table=rows, pre=server)
    for r in rows[1:]:
        print("  " + ": ".join([r[0], ", ".join(r[1:])]))
    plain = fixes["without assistance"]
    if status != 0:
        raise RuntimeError("an LCS client failed")
    if not all(fixes.values()):
        raise RuntimeError("a daemon gave no valid fix")
    if not any("msSUPLPOSINIT" in s and "ended" not in s for s in sessions):
        raise RuntimeError("no SUPL session ran to its end")
    if "rt=1 rl=1" not in record or "nm=1" not in record:
        raise RuntimeError("the location server handed over no time, place or navigation models")
    for n, f in fixes.items():
        if f is not plain and f["ttff"] >= plain["ttff"]:
            raise RuntimeError(f"the first fix {n} came no sooner than the unassisted one")
    for n, f in fixes.items():
        if f["error"] > 100:
            raise RuntimeError(f"the first fix {n} lies {f['error']:.0f} m from the receiver")


pictures.main_guard(body)
PY
