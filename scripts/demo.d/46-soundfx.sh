# The sound-effect engine loaded the way the audio framework loads it: a host plays test
# tones through a few effect numbers of libaudioeffectvexa and prints the levels that come out.
set -euo pipefail
lib="$OUT/lib/libaudioeffectvexa.so"
host="$OUT/sim/soundfx_host"
[ -f "$lib" ] || { echo "missing $lib"; exit 1; }
[ -x "$host" ] || { echo "missing $host"; exit 1; }
if ! "$host" "$lib" >"$WORK/host.out" 2>"$WORK/host.err"; then
  cat "$WORK/host.out" "$WORK/host.err"
  exit 1
fi
sed 's/^/  /' "$WORK/host.out"
