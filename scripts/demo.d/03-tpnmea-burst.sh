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
