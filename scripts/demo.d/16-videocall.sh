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
