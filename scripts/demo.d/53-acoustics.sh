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
