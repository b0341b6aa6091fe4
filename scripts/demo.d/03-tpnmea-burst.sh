# Position engine NMEA output: three fixes of a walker heading east become the engine's
# bursts (GGA, the $PTPOR sentences, GSV, GSA, RMC); every checksum is verified here and, when
# gpsd's tools are installed, by gpsdecode as well.
set -euo pipefail

demo=$WORK/tpnmea
mkdir -p "$demo"
"$OUT/sim/tpnmea_burst" --lat 52.5163 --lon 13.3777 --speed 1.4 --course 90 --fixes 3 \
  > "$demo/bursts.nmea"

count=0
while IFS= read -r line; do
  line=${line%$'\r'}
  body=${line#\$}
  body=${body%\**}
  sum=0
  for ((i = 0; i < ${#body}; i++)); do
    printf -v code '%d' "'${body:i:1}"
    sum=$((sum ^ code))
  done
  printf -v want '%02X' "$sum"
  if [ "${line##*\*}" != "$want" ]; then
    echo "bad checksum: $line"
    exit 1
  fi
  count=$((count + 1))
done < "$demo/bursts.nmea"
echo "-- $count sentences, all checksums right; the first fix:"
sed -n '2,13p' "$demo/bursts.nmea" | tr -d '\r' | cut -c1-96
echo "-- last fix and the request's end:"
grep -a -e GPRMC -e FIX -e FIN "$demo/bursts.nmea" | tail -3 | tr -d '\r'

if command -v gpsdecode >/dev/null 2>&1; then
  if gpsdecode -D 4 -j < "$demo/bursts.nmea" 2>&1 >/dev/null | grep -q "bad checksum"; then
    echo "gpsdecode rejected a sentence"
    exit 1
  fi
  echo "-- gpsdecode accepts every sentence"
fi

# The fixes decoded here from GGA and RMC (NMEA 0183) and held against the walk that was asked
# for: 1.4 m/s (2.72 knots) due east, so 1.4 m further east each second.
/usr/bin/python3 - "$(dirname "$0")/lib" "$demo/bursts.nmea" "$REPORT" <<'PY'
import math, sys
lib, path, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import report


def degrees(value, hemisphere):
    d = int(float(value) / 100)
    x = d + (float(value) - 100 * d) / 60
    return -x if hemisphere in "SW" else x


gga, rmc = [], []
for line in open(path, encoding="ascii", errors="replace"):
    f = line.strip().split("*")[0].split(",")
    if f[0] == "$GPGGA":
        gga.append((f[1], degrees(f[2], f[3]), degrees(f[4], f[5]), f[7], f[9]))
    elif f[0] == "$GPRMC":
        rmc.append((float(f[7]), float(f[8])))
rows = [["fix (UTC)", "latitude", "longitude", "satellites, altitude (m)", "moved east (m), north (m)",
         "speed (knots), course (deg)", "as asked"]]
bad = []
for k, (fix, (knots, course)) in enumerate(zip(gga, rmc)):
    t, lat, lon, sats, alt = fix
    if k:
        east = math.radians(lon - gga[k - 1][2]) * 6371000 * math.cos(math.radians(lat))
        north = math.radians(lat - gga[k - 1][1]) * 6371000
    else:
        east, north = 1.4, 0.0
    ok = (abs(east - 1.4) < 0.05 and abs(north) < 0.05 and abs(knots - 1.4 * 3600 / 1852) < 0.06
          and abs(course - 90) < 0.1 and (k or (abs(lat - 52.5163) < 1e-5 and abs(lon - 13.3777) < 1e-5)))
    rows.append([t, f"{lat:.6f}", f"{lon:.6f}", f"{sats}, {alt}", f"{east:.2f}, {north:.2f}" if k else "(start)",
                 f"{knots}, {course}", "yes" if ok else "NO"])
    if not ok:
        bad.append(t)
report.write_section(
    report_dir, "Position engine NMEA: the bursts of a walker heading east",
    text=["tpnmea_burst makes the engine write its NMEA burst for three fixes of a walker at "
          "52.5163 N 13.3777 E going 1.4 m/s due east. Every checksum was verified by the step "
          "(and by gpsd's gpsdecode when installed); the fixes are decoded here from GGA and RMC "
          "and held against the walk: 1.4 m further east each second, 2.72 knots, course 90."],
    table=rows)
if len(gga) != 3 or bad:
    raise SystemExit(f"tpnmea: {len(gga)} fixes, off: {bad}")
PY
