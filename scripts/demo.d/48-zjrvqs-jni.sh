#!/usr/bin/env bash
# libzjrvqs-jni: the remote screen service's natives in a real JVM. The library loads and
# registers its natives, the core starts and enables the USB link on a socket folder of the
# scratch directory; a PC (played by pc_link.py on the link's sockets) connects, authenticates,
# sends text, touches, a context probe and a swivel request that reach the service's methods,
# and reads the context notices the natives make. The key device is a scratch file.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$(dirname "$0")/lib/named_checks.sh"
java_src=$repo/remotescreen/tests/java
mkdir -p "$WORK/classes" "$WORK/sockets"
javac -nowarn -d "$WORK/classes" "$java_src/com/zjx/rvq/RVQService.java" \
  "$java_src/com/zjx/rvq/RVQServiceTest.java" "$(named_checks "$WORK/check")"
ZJRVQ_SOCKET_DIR="$WORK/sockets" LD_PRELOAD="$OUT/sim/libzjx_devsim.so" \
  RVQ_PC_LINK="$java_src/pc_link.py" RVQ_AUTH_CONFIG="$repo/remotescreen/core/rvq_auth_config.h" \
  ZJX_DEVSIM="/dev/uinput=uinput:$WORK/uinput.raw" RVQ_UINPUT_FILE="$WORK/uinput.raw" \
  java -Djava.library.path="$OUT/lib" -cp "$WORK/classes" com.zjx.rvq.RVQServiceTest \
  2>"$WORK/java.log" > "$WORK/java.out" || { cat "$WORK/java.out" "$WORK/java.log"; exit 1; }
echo "the service's natives with a PC on the USB link, each step checked:"
sed -n 's/^checked: //p' "$WORK/java.out" | awk '!seen[$0]++' | paste -sd';' | sed 's/;/; /g' \
  | fold -s -w 96 | sed 's/^/   /'
grep -v '^checked: ' "$WORK/java.out" | sed 's/^/   /'
echo "   (the count of the checks above that held and failed)"
checks_section "$REPORT" "libzjrvqs-jni: the remote screen service's natives with a PC on the link" \
  "libzjrvqs-jni loaded by the service class in a JVM: it registers its natives, starts the core and enables the USB link; a PC played by pc_link.py connects, authenticates, sends text, touches, a context probe and a swivel request, which must reach the service's Java methods, and reads the context notices the natives make. Each check is named in the table." \
  "$WORK/java.out"
grep -q ' 0 failed' "$WORK/java.out"
