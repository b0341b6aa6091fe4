# The acoustics module loaded the way the audio HAL loads it, with its engine capturing from
# ALSA's null PCM: plays and captures a few blocks through the shared device.
set -euo pipefail
module="$OUT/lib/acoustics.zjx_board.so"
host="$OUT/sim/acoustics_host"
[ -f "$module" ] || { echo "missing $module"; exit 1; }
[ -x "$host" ] || { echo "missing $host"; exit 1; }
if ! "$host" "$module" >"$WORK/host.out" 2>"$WORK/host.err"; then
  cat "$WORK/host.out" "$WORK/host.err"
  exit 1
fi
sed 's/^/  /' "$WORK/host.out"
grep -q "engine running: yes" "$WORK/host.out"
[ "$(grep -c "block [0-9]*: wrote 2048 bytes, read 2048 bytes, 0 non-zero" "$WORK/host.out")" -eq 3 ]
grep -q "device closed: 0" "$WORK/host.out"
printf 'step\twhat the host saw\n' > "$WORK/table.tsv"
sed -n 's/^\([^:]*\): \(.*\)$/\1\t\2/p' "$WORK/host.out" >> "$WORK/table.tsv"
/usr/bin/python3 "$(dirname "$0")/lib/report.py" section "$REPORT" \
  --title "Acoustics: the module loaded as the audio HAL loads it, on ALSA's null device" \
  --text "acoustics_host loads acoustics.zjx_board.so through its module symbol as the audio HAL does; its engine captures from ALSA's null PCM (alsa-lib's own device, which reads silence), so every block read must be all zero and as long as the block written. Checked: the engine runs while the device is open, recovers from an overrun (-EPIPE), stops and closes with 0." \
  --table "$WORK/table.tsv"
