#!/usr/bin/env bash
# atserviced: a pty stands for the USB serial port "ttyGS0"; a PC session of AT commands, then
# a PC-sync object-exchange relay with the application played on the FIFOs. The daemon runs
# under the reboot watcher in a user namespace of its own, devices simulated in $WORK.
set -euo pipefail
mkdir -p "$WORK/atservice"
"$OUT/sim/atservice_demo_pc" "$OUT/bin/atserviced" "$OUT/sim/libzjx_devsim.so" "$WORK/atservice"
