#!/usr/bin/env bash
# libp2plinksvc: this phone and a second simulated device on the simulated Wi-Fi Direct air
# discover each other, form a group with push-button WPS, and part; the chip maker's P2P
# library is the stand-in from sim/, and the debug switch file is mapped to a scratch file.
set -euo pipefail
echo "wifidirect: PhoneA runs libp2plinksvc over the simulated P2P radio; PhoneB answers on the air"
LD_LIBRARY_PATH="$OUT/sim${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  LD_PRELOAD="$OUT/sim/libzjx_devsim.so" \
  ZJX_DEVSIM="/data/misc/wifi/wp2p.conf=file:$WORK/wp2p.conf.absent" \
  "$OUT/sim/wifidirect_demo" 2>"$WORK/wifidirect.log" || { cat "$WORK/wifidirect.log" >&2; exit 1; }
