#!/usr/bin/env bash
# zjx-ril: first one AT channel against the scripted modem on a pty pair (handshake, a query with
# its answer line, an unsolicited line, a PIN command refused with a CME error); then the whole
# library started as the radio daemon starts it, on seven scripted DLCs named by a configuration
# file that the device simulator puts at "/system/etc/ipc_channels.config": radio power, SIM,
# registration, a call, a short message, a USSD session and the baseband version.
set -euo pipefail
mkdir -p "$WORK/properties" "$WORK/ril"
ZJX_PROPERTY_DIR="$WORK/properties" "$OUT/sim/ril_at_demo" 2> "$WORK/ril.log"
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
  "$OUT/sim/ril_startup_demo" "$OUT/lib/zjx-ril.so" "$R/ipc_channels.config" 2> "$WORK/ril-startup.log"
