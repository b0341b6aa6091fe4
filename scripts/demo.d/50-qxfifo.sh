#!/usr/bin/env bash
# libqxFIFO: the PC-sync application's USB connection natives in a real JVM, with the program
# playing the AT service daemon on the far ends of the two FIFOs ("conup", "condn", mapped into
# the scratch directory by the device simulator): control words become control requests, the
# application's answers become the daemon's words, everything else passes unchanged.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$(dirname "$0")/lib/named_checks.sh"
java_src=$repo/atservice/tests/qxfifo/java/com/quillmarkers/sync/obex/connection
mkdir -p "$WORK/classes" "$WORK/fifos"
javac -nowarn -d "$WORK/classes" "$java_src/UsbConnection.java" "$java_src/QxFifoTest.java" \
  "$(named_checks "$WORK/check")"
fifos="/data/data/com.quillmarkers.sync/conup=file:$WORK/fifos/conup;/data/data/com.quillmarkers.sync/condn=file:$WORK/fifos/condn"
LD_PRELOAD="$OUT/sim/libzjx_devsim.so" ZJX_DEVSIM="$fifos" \
  java -Djava.library.path="$OUT/lib" -cp "$WORK/classes" \
  com.quillmarkers.sync.obex.connection.QxFifoTest "$WORK/fifos" 2>"$WORK/java.log" > "$WORK/java.out" \
  || { cat "$WORK/java.out" "$WORK/java.log"; exit 1; }
echo "the application's natives against the daemon's ends of the FIFOs, each step checked:"
sed -n 's/^checked: //p' "$WORK/java.out" | awk '!seen[$0]++' | paste -sd';' | sed 's/;/; /g' \
  | fold -s -w 96 | sed 's/^/   /'
grep -v '^checked: ' "$WORK/java.out" | sed 's/^/   /'
echo "   (the count of the checks above that held and failed)"
checks_section "$REPORT" "libqxFIFO: the PC-sync connection natives between the application and atserviced" \
  "libqxFIFO loaded by the application's UsbConnection class in a JVM; the program plays the AT service daemon on the far ends of the FIFOs conup and condn: the daemon's control words (OBEX and mass-storage start and stop) must reach the application as control requests, its answers go back as the daemon's words, and OBEX data passes unchanged both ways. Each check is named in the table." \
  "$WORK/java.out"
grep -q ' 0 failed' "$WORK/java.out"
