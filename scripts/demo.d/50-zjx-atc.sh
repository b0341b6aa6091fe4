#!/usr/bin/env bash
# libzjx-atc: a component loads the library, opens the scripted modem's pty through the
# five-operation interface and prints each command's whole answer as the callback gets it;
# then the modem hangs up and the channel closes itself. The PIN must not reach the log.
set -euo pipefail
"$OUT/sim/atc_demo" "$OUT/lib/libzjx-atc.so" 2> "$WORK/atc.log" | tee "$WORK/atc.out"
if grep -q '1234' "$WORK/atc.log"; then
  echo "the PIN reached the log" >&2
  exit 1
fi
pin_logged=$(grep -o 'AT> AT+CPIN=[^ ]*' "$WORK/atc.log" | head -1)
echo "log: $(grep -c 'AT> ' "$WORK/atc.log") commands written, PIN command logged as: $pin_logged"
# The result codes are the AT layer's: 0 the command got its final result, -6 the answer
# lacked the line the command waits for, -3 the channel had closed.
echo "(result codes: 0 = a final result came; -6 = invalid response: AT+CGATT? got \"OK\" without"
echo " its \"+CGATT:\" line; -3 = channel closed: the modem hung up on AT+CFUN=0, and the AT after it"
echo " finds the channel gone)"

# The modem's script, what each command must bring, and what it brought.
/usr/bin/python3 - "$WORK" "$REPORT" "$(dirname "$0")/lib" "$pin_logged" <<'PY'
import re, sys
work, report_dir, lib, pin_logged = sys.argv[1:5]
sys.path.insert(0, lib)
import pictures, report
script = {"ATI": ("ZJX scripted modem / Revision 1.0 / OK", 0, 1),
          "AT+CSQ?": ("+CSQ: 21,99 / OK", 0, 1),
          "AT+CGATT?": ("OK only (no +CGATT: line)", -6, 0),
          "AT+CPIN=****": ("+CME ERROR: 16", 0, 0),
          "AT+CFUN=0": ("hangs up", -3, 0),
          "AT": ("(line gone)", -3, 0)}
meaning = {0: "final result", -6: "invalid response (AT_ERROR_INVALID_RESPONSE)",
           -3: "channel closed (AT_ERROR_CHANNEL_CLOSED)"}
rows = [["command", "the scripted modem answers", "result", "success", "answer the callback got",
         "as expected"]]
bad = []
for m in re.finditer(r"^(\S+) +-> result +(-?\d+), success (\d), answer (.*)$",
                     open(f"{work}/atc.out").read(), re.M):
    cmd, result, success, answer = m.group(1), int(m.group(2)), int(m.group(3)), m.group(4)
    modem, want_result, want_success = script.get(cmd, ("?", None, None))
    ok = (result, success) == (want_result, want_success)
    if not ok:
        bad.append(cmd)
    rows.append([cmd, modem, f"{result}: {meaning.get(result, '?')}", str(success), answer,
                 "yes" if ok else "NO"])
if len(rows) != 7:
    bad.append(f"{len(rows) - 1} commands answered of 6")
report.write_section(
    report_dir, "libzjx-atc: AT commands through the library's five operations",
    text=["atc_demo loads libzjx-atc.so as a component does (dlopen, zjx_atc_get_interface), opens "
          "the scripted modem's pty and sends six commands; the table holds what the modem was "
          "scripted to answer, the AT layer's result code and the whole answer the callback got. "
          "Then the modem hangs up and the channel closes itself.",
          f"The PIN command reaches the log as \"{pin_logged}\": the PIN itself is not logged."],
    table=rows)
if bad:
    raise RuntimeError(f"unexpected results: {', '.join(bad)}")
PY
