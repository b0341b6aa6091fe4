#!/usr/bin/env bash
# zjx-ril: first one AT channel against the scripted modem on a pty pair (handshake, a query with
# its answer line, an unsolicited line, a PIN command refused with a CME error); then the whole
# library started as the radio daemon starts it, on seven scripted DLCs named by a configuration
# file that the device simulator puts at "/system/etc/ipc_channels.config": radio power, SIM,
# registration, a call, a short message, a USSD session and the baseband version.
set -euo pipefail
mkdir -p "$WORK/properties" "$WORK/ril"
ZJX_PROPERTY_DIR="$WORK/properties" "$OUT/sim/ril_at_demo" 2> "$WORK/ril.log" | tee "$WORK/at.out"
if grep -q '0000' "$WORK/ril.log"; then
  echo "the PIN reached the log" >&2
  exit 1
fi
echo "log: $(grep -c 'AT\[0\]' "$WORK/ril.log") AT lines, PIN command logged as: $(grep -o 'AT\[0\]> AT+CPIN=[^ ]*' "$WORK/ril.log")"

R="$WORK/ril"
: > "$R/bdaddr_if"; : > "$R/xmd-tty0"; : > "$R/pts12"
printf '%s\n' "/system/etc/ipc_channels.config=file:$R/ipc_channels.config" \
  "/sys/devices/platform/bd_address/bdaddr_if=file:$R/bdaddr_if" \
  "/dev/xmd-tty0=file:$R/xmd-tty0" "/dev/ttyspi0=file:$R/xmd-tty0" "/dev/pts12=file:$R/pts12" \
  > "$R/devsim.table"
ZJX_PROPERTY_DIR="$WORK/properties" ZJX_DEVSIM="@$R/devsim.table" \
  LD_PRELOAD="$OUT/sim/libzjx_devsim.so" \
  "$OUT/sim/ril_startup_demo" "$OUT/lib/zjx-ril.so" "$R/ipc_channels.config" 2> "$WORK/ril-startup.log" \
  | tee "$WORK/startup.out"

# The report: what went each way, checked against the AT command and SMS standards (27.007
# registration and CME codes, 23.040 SUBMIT PDU) decoded here on their own.
/usr/bin/python3 - "$(dirname "$0")/lib" "$WORK" "$REPORT" <<'PY'
import re, sys
lib, work, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import report
at = open(f"{work}/at.out").read()
up = open(f"{work}/startup.out").read()
checks = []


def check(what, ok, detail):
    checks.append([what, detail, "yes" if ok else "NO"])


m = re.search(r"AT\+CGSN: .*", at)
check("AT+CGSN: the modem's answer line reaches the caller", m is not None and "success 1" in m.group(0),
      m.group(0) if m else "?")
check("AT+CPIN refused with +CME ERROR 16 (27.007: incorrect password)",
      "CME error 16" in at, re.search(r"AT\+CPIN=.*", at).group(0))
check("the PIN is not in the log", "0000" not in open(f"{work}/ril.log").read(),
      "the command is logged without its argument")
creg = re.search(r'\+CREG: (\d),"([0-9A-F]+)","([0-9A-F]+)"', at)
reg = re.search(r"registration state: error 0, answer \[(\d+), (\d+), (\d+)\]", up)
check("registration state: the +CREG stat, LAC and cell id (hex) as numbers",
      creg is not None and reg is not None and [int(creg.group(1)), int(creg.group(2), 16),
                                                int(creg.group(3), 16)] == [int(v) for v in reg.groups()],
      f"+CREG {creg.groups() if creg else '?'} -> {list(reg.groups()) if reg else '?'}")
pdu = re.search(r"took the PDU ([0-9A-F]+)", up).group(1)
b = bytes.fromhex(pdu)
sca = b[0]
k = 1 + sca
first, mr, dlen, dtype = b[k], b[k + 1], b[k + 2], b[k + 3]
digits = "".join(f"{x & 15}{x >> 4}" for x in b[k + 4:k + 4 + (dlen + 1) // 2])[:dlen]
k += 4 + (dlen + 1) // 2
pid, dcs, udl = b[k], b[k + 1], b[k + 2]
bits = int.from_bytes(b[k + 3:], "little")
text = "".join(chr((bits >> (7 * i)) & 0x7F) for i in range(udl))
check("SMS: a 23.040 SMS-SUBMIT to the dialled international number, 7-bit text",
      first & 3 == 1 and dtype == 0x91 and digits == "15551234567" and dcs == 0,
      f"{pdu}: SUBMIT to +{digits}, PID {pid}, DCS {dcs}, text \"{text}\"")
dlcs = re.findall(r"dlc (\d) got (\d+) commands, last \"(.*)\"", up)
check("start-up: the seven channels of the configuration each got their commands",
      len(dlcs) == 7 and all(int(n) > 0 for _, n, _ in dlcs), f"{len(dlcs)} channels")
check("the dial goes out as ATD on the call channel", '"ATD..." sent on dlc 5' in up,
      re.search(r"dial .*", up).group(0))
check("USSD *100#: the network's answer comes back", '"Balance 5 EUR"' in up,
      re.search(r"USSD .*", up).group(0))
rows = [["exchange, checked against the standards (decoded here on their own)",
         "what went across", "as expected"]] + checks
report.write_section(
    report_dir, "zjx-ril: the radio layer on scripted modem channels",
    text=["First one AT channel against the scripted modem on a pty pair: handshake, a query "
          "with its answer line, an unsolicited line and a PIN command refused. Then the whole "
          "library started as the radio daemon starts it, on seven scripted DLCs: radio power, "
          "SIM, registration, a call, a short message, a USSD session and the baseband version.",
          "The channels at start-up, with their commands and the last one: "
          + "; ".join(f"DLC {d}: {n}, {c}" for d, n, c in dlcs) + "."],
    table=rows, pre=at + up)
bad = [w for w, _, ok in checks if ok != "yes"]
if bad:
    raise SystemExit("zjx-ril: " + "; ".join(bad))
print(f"  report: {len(checks)} exchanges checked against 27.007 and 23.040")
PY
