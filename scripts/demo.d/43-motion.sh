# The motion processing library driven by generated motion: taps and a shake, a walk counted
# by the host pedometer, and a turn whose heading the nine-axis fusion keeps despite gyro drift.
set -euo pipefail
host="$OUT/sim/motion_demo"
[ -x "$host" ] || { echo "missing $host"; exit 1; }
[ -f "$OUT/lib/libqxr.so" ] || { echo "missing $OUT/lib/libqxr.so"; exit 1; }
if ! "$host" >"$WORK/demo.out" 2>"$WORK/demo.err"; then
  cat "$WORK/demo.out" "$WORK/demo.err"
  exit 1
fi
sed 's/^/  /' "$WORK/demo.out"
