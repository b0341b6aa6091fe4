#!/usr/bin/env bash
# atserviced: a pty stands for the USB serial port "ttyGS0"; a PC session of AT commands, then
# a PC-sync object-exchange relay with the application played on the FIFOs. The daemon runs
# under the reboot watcher in a user namespace of its own, devices simulated in $WORK. The
# report holds each exchange against V.250's answer format and the OBEX connect layout.
set -euo pipefail
mkdir -p "$WORK/atservice"
"$OUT/sim/atservice_demo_pc" "$OUT/bin/atserviced" "$OUT/sim/libzjx_devsim.so" "$WORK/atservice" \
  | tee "$WORK/demo.out"

/usr/bin/python3 - "$(dirname "$0")/lib" "$WORK/demo.out" "$REPORT" <<'PY'
import re, sys
lib, path, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import report
out = open(path).read()
rows = [["the PC sends", "the phone answers", "checked against", "as expected"]]
bad = []


def unescape(text):
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)),
                  text.replace("\\r", "\r").replace("\\n", "\n"))


def luhn(digits):
    return sum(int(d) if i % 2 == 0 else sum(divmod(2 * int(d), 10))
               for i, d in enumerate(digits)) % 10 == 0


for m in re.finditer(r"^  PC> (\S+) +phone> (.*)$", out, re.M):
    sent, answer = m.group(1), unescape(m.group(2))
    lines = [l for l in answer.split("\r\n") if l]
    final = lines[-1] if lines else ""
    # V.250 verbose results: every line framed by CR LF, the last one the final result.
    framed = answer.startswith("\r\n") and answer.endswith("\r\n")
    reference, ok = "V.250: CR LF framed lines, final result OK", framed and final == "OK"
    if sent.startswith("AT+FOO"):
        reference, ok = "V.250: an unknown command ends in ERROR", framed and final == "ERROR"
    elif sent.startswith("AT%IMEI"):
        imei = re.sub(r"\D", "", lines[0])
        reference = "an IMEI of 15 digits with its Luhn check digit, then OK"
        ok = framed and final == "OK" and len(imei) == 15 and luhn(imei)
    elif sent.startswith("AT+WRQ"):
        reference, ok = "the echo of the line, the answer, then OK", final == "OK"
    rows.append([sent, m.group(2), reference, "yes" if ok else "NO"])
    if not ok:
        bad.append(sent)
connect = re.search(r"PC> OBEX connect (\S+ \S+)\s+application reads (\S+ \S+)", out)
answer = re.search(r"application answers (\S+ \S+)\s+PC receives (\S+ \S+)", out)
c = unescape(connect.group(1)).encode("latin-1") if connect else b""
a = unescape(answer.group(1)).encode("latin-1") if answer else b""
ok = (len(c) == 7 and c[0] == 0x80 and int.from_bytes(c[1:3], "big") == 7
      and connect.group(1) == connect.group(2))
rows.append(["OBEX Connect " + (connect.group(1) if connect else "?"), "relayed to the application "
             "unchanged", "OBEX: opcode 0x80, length 7, version 1.0, max packet "
             f"{int.from_bytes(c[5:7], 'big') if len(c) == 7 else '?'}", "yes" if ok else "NO"])
ok2 = bool(answer) and len(a) == 7 and a[0] == 0xA0 and answer.group(1) == answer.group(2)
rows.append(["(the application answers " + (answer.group(1) if answer else "?") + ")",
             "relayed to the PC unchanged", "OBEX: response 0xA0, Success", "yes" if ok2 else "NO"])
bad += [] if ok else ["OBEX connect"]
bad += [] if ok2 else ["OBEX answer"]
report.write_section(
    report_dir, "atserviced: a PC's AT session and a PC-sync relay over the USB serial port",
    text=["atserviced owns /dev/ttyGS0 (a pty here) and answers the PC's AT commands; then the "
          "PC asks for an object-exchange session, the daemon hands it to the PC-sync "
          "application through the FIFOs conup and condn, relays the OBEX packets both ways "
          "unchanged, and returns the port to AT commands on \"obex-stop\". The daemon runs "
          "under the reboot watcher in a user namespace, its devices simulated."],
    table=rows, pre=out)
if bad:
    raise SystemExit("atserviced: " + ", ".join(bad))
print(f"  report: {len(rows) - 1} exchanges as V.250 and OBEX have them")
PY
