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
mkdir -p "$WORK/classes" "$WORK/check/zjx/test"
# The program's checks, each named as it passes, so that the tour shows the call's steps and
# not only their count.
sed 's/^\( *\)passed++;/\1passed++;\n\1System.out.println("checked: " + what.split(":")[0]);/' \
  "$repo"/platform/testing/java/zjx/test/Check.java > "$WORK/check/zjx/test/Check.java"
javac -nowarn -d "$WORK/classes" "$java_src"/android/view/Surface.java \
  "$java_src"/com/brightane/videotelephony/*.java "$WORK/check/zjx/test/Check.java"
echo "-- the library calls a remote terminal from Java"
LD_PRELOAD="$OUT/sim/libzjx_devsim.so" ZJX_DEVSIM="/dev/pts12=file:$demo/line" \
  java -Djava.library.path="$OUT/lib" -cp "$WORK/classes" \
  com.brightane.videotelephony.VideoTelephonyCallTest "$demo/line" "$OUT/sim/h324m_remote_terminal" \
  "$config" 2>"$demo/java.log" > "$demo/java.out"
echo "   the call application's steps, each checked:"
sed -n 's/^checked: //p' "$demo/java.out" | awk '!seen[$0]++' | paste -sd';' | sed 's/;/; /g' \
  | fold -s -w 96 | sed 's/^/     /'
grep -v '^checked: ' "$demo/java.out" | sed 's/^/   /'
echo "   (the count of the checks above that held and failed)"
grep -q ' 0 failed' "$demo/java.out"

lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$lib" "$demo" "$REPORT" <<'PY'
import re, sys
lib, demo, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import report
caller = [l.strip() for l in open(f"{demo}/caller.out")]
answerer = [l.strip() for l in open(f"{demo}/answerer.out")]
rows = [["", "calling terminal", "answering terminal"]]
def pick(lines, pattern):
    return "; ".join(l for l in lines if re.search(pattern, l)) or "-"
for what, pattern in [("H.223 synchronisation", r"^call synchronized"),
                      ("capability exchange", r"^capabilities"),
                      ("master/slave determination", r"^master/slave"),
                      ("logical channels connected", r"^channel (in|out) .*: connected"),
                      ("hang-up", r"^hanging up|^call disconnected|^call idle"),
                      ("media received", r"^received on"),
                      ("line", r"^line:")]:
    rows.append([what, pick(caller, pattern), pick(answerer, pattern)])
java = open(f"{demo}/java.out").read()
checks = list(dict.fromkeys(re.findall(r"^checked: (.*)$", java, re.M)))
summary = re.search(r"(\d+) passed, (\d+) failed", java)
roles = {pick(caller, r"^master/slave"), pick(answerer, r"^master/slave")}
report.write_section(
    report_dir, "Video call: two 3G-324M terminals, then the library's own call from Java",
    text=["Two stand-in terminals call each other over a pty pair with the data channel's bit "
          "reversal, as the phone's engine and the remote phone do over the modem; the table "
          "holds what each side reported. Master/slave determination must give one master and "
          "one slave: " + (", ".join(sorted(roles))) + ".",
          "Then the Java call application's steps run through libbrightane_videotelephony "
          "against a remote terminal: " + "; ".join(checks) + ". "
          + (f"{summary.group(1)} checks passed, {summary.group(2)} failed." if summary else ""),
          "No far-end video frames are drawn: the stand-in terminals send audio only (the "
          "video channel carries 0 bytes)."],
    table=rows)
if roles != {"master/slave: master", "master/slave: slave"}:
    raise SystemExit(f"master/slave determination: {roles}")
PY
