#!/usr/bin/env bash
# The positioning daemon on the simulated chip in one command: the installed tpchip_sim on its
# built-in default sky (--default-sky) and the installed tpgpsapp with the sample configuration,
# its files in one folder, running a job that asks for a fix every second. The NMEA sentences
# go to the FIFO DIR/nmea, which any reader (cat, gpsd -N -n DIR/nmea) can follow.
#
#   tpgps_sim_run [DIR]       (DIR: /tmp/tpgps, the sample configuration's own folder)
#
# Environment: TPGPS_FIXES (fixes asked, 86400 by default), TPGPS_ASSIST (1 by default: the job
# gives the receiver's place within 100 m and the GPS time; 0: no assistance, a start from
# nothing, the time from the satellites' own data), TPGPS_LOG (the log priority mask,
# LOG_INFO by default; LOG_DEBUG for the engine's debug log), ZJX_TIME_SCALE (protocol time of
# chip and daemon run this many times faster). Ends when the job has its fixes, or on Ctrl-C
# (SIGINT) or SIGTERM, taking the chip with it. The daemon's console goes to DIR/daemon.log,
# the chip's view of the sky to DIR/chip.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(dirname "$here")
dir=${1:-/tmp/tpgps}
fixes=${TPGPS_FIXES:-86400}
level=${TPGPS_LOG:-LOG_INFO}
assist=${TPGPS_ASSIST:-1}
case "$fixes" in '' | *[!0-9]*) echo "tpgps_sim_run: TPGPS_FIXES is not a number" >&2; exit 2 ;; esac
case "$level" in LOG_[A-Z]*) ;; *) echo "tpgps_sim_run: TPGPS_LOG is not LOG_..." >&2; exit 2 ;; esac
case "$assist" in 0 | 1) ;; *) echo "tpgps_sim_run: TPGPS_ASSIST is not 0 or 1" >&2; exit 2 ;; esac
case "$dir" in *[\"\&\<\>\|]*) echo "tpgps_sim_run: unusable folder name: $dir" >&2; exit 2 ;; esac
mkdir -p "$dir/gpio" "$dir/data" "$dir/log"
dir=$(cd "$dir" && pwd)
echo 0 > "$dir/gpio/standby"
echo 0 > "$dir/gpio/reset"
rm -f "$dir/chip.port"
[ -p "$dir/nmea" ] || { rm -f "$dir/nmea"; mkfifo "$dir/nmea"; }

chip=
daemon=
ended() { grep "GpsRun exit code" "$dir/daemon.log" 2>/dev/null | tail -1 || true; }
stop() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    ended
  fi
  [ -z "$chip" ] || kill "$chip" 2>/dev/null || true
  [ -z "$chip" ] || wait "$chip" 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$out/sim/tpchip_sim" --tcp "$dir/chip.port" --default-sky --packets "$dir/chip.packets" \
    --relink 2>"$dir/chip.log" &
chip=$!
for _ in $(seq 500); do
  [ -s "$dir/chip.port" ] && break
  kill -0 "$chip" 2>/dev/null || { echo "tpgps_sim_run: the chip did not start" >&2; cat "$dir/chip.log" >&2; exit 1; }
  sleep 0.01
done
port=$(head -1 "$dir/chip.port")
[ -n "$port" ] || { echo "tpgps_sim_run: the chip gave no port" >&2; exit 1; }

# The sample configuration: its folder, the chip's link, the front end the default sky answers
# for, the power lines without delay, the log level; then the job: the default sky's receiver
# within 100 m and its GPS time as assistance (unless TPGPS_ASSIST is 0), a fix every second.
sed -e "s|/tmp/tpgps|$dir|g" -e "s|tcp:127.0.0.1:47011|$port|" -e 's|TP_RF_FE_E1|TP_RF_FE_B1|' \
    -e 's|gpioDelayMs="10"|gpioDelayMs="0"|' -e "s|LogPriMask=\"LOG_INFO\"|LogPriMask=\"$level\"|" \
    -e 's#LOG_TPLAPI|LOG_NMEA#LOG_DEFAULT#' -e 's#</tpgps>##' \
    "$out/share/tpgpsapp/tpconfig.xml" > "$dir/tpconfig.xml"
asst=
[ "$assist" = 0 ] || asst='<asst>
        <pos Lat="48.137" Lon="11.575" Alt="520.0" HorAcc="100.0" VerAcc="100.0" AgeSec="0"/>
        <gps_time WeekNum="1653" TowMs="240000000"/>
      </asst>'
cat >> "$dir/tpconfig.xml" <<XML
  <job id="sky" repeat="1">
    <task id="fixes" repeat="1">
      $asst
      <req_pos period="1000" fixcount="$fixes" acc="50" gsv_rate="1"/>
    </task>
  </job>
</tpgps>
XML

echo "tpgps_sim_run: chip on $port (default sky, $dir/chip.log); daemon $dir/tpconfig.xml"
echo "tpgps_sim_run: NMEA on $dir/nmea (gpsd -N -n $dir/nmea), control FIFO $dir/ctrl"
"$out/bin/tpgpsapp" -c "$dir/tpconfig.xml" sky >"$dir/daemon.log" 2>&1 &
daemon=$!
status=0
wait "$daemon" || status=$?
daemon=
ended
exit "$status"
