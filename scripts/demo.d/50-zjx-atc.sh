#!/usr/bin/env bash
# libzjx-atc: a component loads the library, opens the scripted modem's pty through the
# five-operation interface and prints each command's whole answer as the callback gets it;
# then the modem hangs up and the channel closes itself. The PIN must not reach the log.
set -euo pipefail
"$OUT/sim/atc_demo" "$OUT/lib/libzjx-atc.so" 2> "$WORK/atc.log"
if grep -q '1234' "$WORK/atc.log"; then
  echo "the PIN reached the log" >&2
  exit 1
fi
echo "log: $(grep -c 'AT> ' "$WORK/atc.log") commands written, PIN command logged as: $(grep -o 'AT> AT+CPIN=[^ ]*' "$WORK/atc.log" | head -1)"
