# Video call line: two stand-in 3G-324M terminals call each other over a pty pair, with the
# data channel's bit reversal on both ends, as the phone's engine and the remote phone do over
# the modem: H.223 synchronisation, capability exchange, master/slave determination, logical
# channels both ways, audio echoed back, and a hang-up from the calling side.
set -euo pipefail

demo=$WORK/videocall
mkdir -p "$demo"
config=$OUT/share/h324m/terminal.val
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

"$OUT/sim/h324m_remote_terminal" --config "$config" --pty "$demo/pty" --reverse-bits \
    --send-audio --seconds 10 --hangup-after 3 >"$demo/caller.out" 2>&1 &
caller=$!
pids+=($caller)
for _ in $(seq 250); do [ -s "$demo/pty" ] && break; sleep 0.02; done
echo "-- caller on $(cat "$demo/pty")"
"$OUT/sim/h324m_remote_terminal" --config "$config" --device "$(cat "$demo/pty")" --reverse-bits \
    --echo --seconds 10 >"$demo/answerer.out" 2>&1
wait "$caller"
pids=()
echo "-- caller:"
sed 's/^/   /' "$demo/caller.out"
echo "-- answerer:"
sed 's/^/   /' "$demo/answerer.out"
grep -q "call connected channels" "$demo/caller.out"
grep -q "call idle" "$demo/answerer.out"

# The library's own call: the Java call application's steps (init, options, pre-start with the
# camera, call start, start of transmit media, hang-up, clean-up) through
# libbrightane_videotelephony, its data channel "/dev/pts12" mapped by the device simulator to
# the pty of a remote terminal.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
java_src=$repo/videocall/tests/jni/java
mkdir -p "$WORK/classes"
javac -nowarn -d "$WORK/classes" "$java_src"/android/view/Surface.java \
  "$java_src"/com/brightane/videotelephony/*.java "$repo"/platform/testing/java/zjx/test/Check.java
echo "-- the library calls a remote terminal from Java"
LD_PRELOAD="$OUT/sim/libzjx_devsim.so" ZJX_DEVSIM="/dev/pts12=file:$demo/line" \
  java -Djava.library.path="$OUT/lib" -cp "$WORK/classes" \
  com.brightane.videotelephony.VideoTelephonyCallTest "$demo/line" "$OUT/sim/h324m_remote_terminal" \
  "$config" 2>"$demo/java.log" | sed 's/^/   /'
