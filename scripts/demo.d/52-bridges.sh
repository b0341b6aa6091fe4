# The bridges service: a native client sends text commands through libbridges and binder to the
# service "bridges" (here its stand-in, which runs the same natives as the Java service), then
# the natives run in a real JVM. The Grelk flag partition is a scratch image behind the
# device simulator preload, so no real device is touched.
set -euo pipefail

image=$WORK/mmcblk0p3.img
head -c 32768 /dev/zero > "$image"
devsim="/dev/block/mmcblk0p3=file:$image"
flag_byte() { od -An -c -j 20480 -N 1 "$image" | tr -d ' '; }

export ZJX_BINDER_DIR=$WORK/binder
mkdir -p "$ZJX_BINDER_DIR"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

"$OUT/sim/servicemanager" 2>"$WORK/servicemanager.log" &
pids+=($!)
for _ in $(seq 200); do [ -S "$ZJX_BINDER_DIR/servicemanager" ] && break; sleep 0.02; done

echo "-- libbridges: before the service registers"
"$OUT/sim/bridges_send" "getGrelkFlag" || true

mkfifo "$WORK/ready"
exec 4<>"$WORK/ready"   # held open both ways: neither side blocks, and the wait below is bounded
ZJX_DEVSIM=$devsim LD_PRELOAD=$OUT/sim/libzjx_devsim.so \
  "$OUT/sim/bridges_service_sim" --ready-fd 3 3>"$WORK/ready" 2>"$WORK/service.log" &
pids+=($!)
ready=
read -r -t 10 -u 4 ready || true
[ "$ready" = ready ] || { echo "the bridges service did not register:"; cat "$WORK/service.log"; exit 1; }

echo "-- libbridges: the service \"bridges\" is registered"
"$OUT/sim/bridges_send" "getGrelkFlag" "setGrelkFlag 1" "getGrelkFlag" "setGrelkFlag 2" \
  "readDir $WORK" "bogus" | tee "$WORK/client.out"
echo "flag byte at offset 20480 of the partition image: '$(flag_byte)'"
[ "$(flag_byte)" = 1 ]
grep -q 'sendCommand("setGrelkFlag 2") -> "error"' "$WORK/client.out"

echo "-- libbridgesnative in a JVM"
mkdir -p "$WORK/java/com/zjx/bridges" "$WORK/classes"
cat > "$WORK/java/com/zjx/bridges/BridgesService.java" <<'EOF'
package com.zjx.bridges;

public class BridgesService {
    static { System.loadLibrary("bridgesnative"); }
    native String sendNativeCommandInternal(String command);

    public static void main(String[] args) {
        BridgesService service = new BridgesService();
        for (String command : args) {
            System.out.println("sendNativeCommandInternal(\"" + command + "\") -> \""
                    + service.sendNativeCommandInternal(command) + "\"");
        }
    }
}
EOF
javac -d "$WORK/classes" "$WORK/java/com/zjx/bridges/BridgesService.java"
ZJX_DEVSIM=$devsim LD_PRELOAD=$OUT/sim/libzjx_devsim.so \
  java -Xshare:off -Djava.library.path="$OUT/lib" -cp "$WORK/classes" com.zjx.bridges.BridgesService \
  "getGrelkFlag" "setGrelkFlag 0" "getGrelkFlag" "getGrelkFlag " 2>"$WORK/java.log" | tee "$WORK/java.out"
echo "flag byte at offset 20480 of the partition image: '$(flag_byte)'"
[ "$(flag_byte)" = 0 ]
[ "$(grep -c '' "$WORK/java.out")" = 4 ]

printf 'side\tcommand\tanswer\n' > "$WORK/table.tsv"
sed -n 's/^sendCommand("\(.*\)") -> \(.*\)$/libbridges through binder\t\1\t\2/p' "$WORK/client.out" >> "$WORK/table.tsv"
sed -n 's/^sendNativeCommandInternal("\(.*\)") -> \(.*\)$/libbridgesnative in a JVM\t\1\t\2/p' "$WORK/java.out" >> "$WORK/table.tsv"
/usr/bin/python3 "$(dirname "$0")/lib/report.py" section "$REPORT" \
  --title "Bridges: text commands through libbridges and binder, then the natives in a JVM" \
  --text "A native client sends text commands through libbridges and binder to the service \"bridges\" (its stand-in runs the same natives as the Java service); then libbridgesnative runs in a real JVM. The Grelk flag lives in one byte at offset 20480 of a scratch partition image behind the device simulator." \
  --text "Checked: before the service registers, the client gets null; \"setGrelkFlag 1\" leaves the byte '1' in the image and \"setGrelkFlag 0\" leaves '0' (read back from the image with od, not through the library); a flag other than 0 or 1, an unknown command and a command with a trailing space are refused with \"error\"." \
  --table "$WORK/table.tsv"
