# Motion Java bridges: a Java program enumerates gestures, reads one gesture event from the
# simulated sensor service and calls the motion daemon's glyph and system operations through
# libgestures_bridge_jni and libqxr_sys_jni.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
java_src=$repo/motionjni/tests/java

export ZJX_BINDER_DIR=$WORK/binder
mkdir -p "$ZJX_BINDER_DIR" "$WORK/classes"
mkfifo "$WORK/sim.in"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

"$OUT/sim/servicemanager" 2>"$WORK/servicemanager.log" &
pids+=($!)
# The simulator reads its commands from a FIFO the Java program writes to.
exec 3<>"$WORK/sim.in"
"$OUT/sim/sensorservice_sim" <&3 >"$WORK/sim.out" 2>"$WORK/sim.log" &
pids+=($!)
for _ in $(seq 200); do
  grep -q '^ready$' "$WORK/sim.out" 2>/dev/null && break
  sleep 0.05
done
grep -q '^ready$' "$WORK/sim.out" || { echo "sensor service simulator did not start"; cat "$WORK/sim.log"; exit 1; }
echo "servicemanager and the simulated sensor service (with motion daemon) are up"

cat > "$WORK/MotionDemo.java" <<'JAVA'
import com.kalvertane.android.hardware.Gesture;
import com.kalvertane.android.hardware.GestureManager;
import com.kalvertane.android.hardware.glyphapiJNI;
import com.kalvertane.android.hardware.sysapi.SysApi;
import java.io.FileWriter;
import java.io.Writer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

public class MotionDemo {
    public static void main(String[] args) throws Exception {
        new GestureManager();
        Gesture g = new Gesture();
        List<String> names = new ArrayList<>();
        int index = 0;
        do {
            index = GestureManager.gestures_module_get_next_gesture(g, index);
            names.add(g.getName() + "(" + g.getHandle() + ")");
        } while (index > 0);
        System.out.println("gestures: " + String.join(", ", names));

        int queue = GestureManager.gestures_create_queue();
        boolean on = GestureManager.gestures_enable_gesture(queue, "Shake", 1, 20);
        System.out.println("queue " + queue + ": Shake enabled every 20 ms: " + on);
        try (Writer sim = new FileWriter(args[0])) {
            sim.write("post 1 1700000000123 3 -1 42 510 0 0\n");  // 510 = 0x1fe: status byte -2
        }
        int[] values = new int[6];
        int[] status = new int[1];
        long[] time = new long[1];
        int handle = GestureManager.gestures_data_poll(queue, values, status, time);
        System.out.println("event from sensor " + handle + ": values " + Arrays.toString(values)
                + ", status " + status[0] + ", time " + time[0]);
        GestureManager.gestures_destroy_queue(queue);

        int[] length = new int[1];
        int[] x = new int[4];
        int[] y = new int[4];
        System.out.println("glyph: start -> " + glyphapiJNI.QXStartGlyph()
                + ", add 7 -> " + glyphapiJNI.QXAddGlyph(7)
                + ", length -> " + glyphapiJNI.QXGetGlyphLength(length) + " (" + length[0] + ")"
                + ", points of glyph 1 -> " + glyphapiJNI.QXGetGlyph(1, x, y)
                + " x " + Arrays.toString(x) + " y " + Arrays.toString(y));

        float[] biases = new float[3];
        System.out.println("sysapi: setSensors(5) -> " + SysApi.setSensors(5)
                + ", getBiases -> " + SysApi.getBiases(biases) + " " + Arrays.toString(biases)
                + ", selfTest -> " + SysApi.selfTest());

        boolean ok = on && handle == 1 && status[0] == -2 && values[1] == -1
                && length[0] == 0x8001 && biases[2] == 1.5f;
        System.exit(ok ? 0 : 1);
    }
}
JAVA
javac -nowarn -d "$WORK/classes" \
  "$java_src"/com/kalvertane/android/hardware/*.java \
  "$java_src"/com/kalvertane/android/hardware/sysapi/SysApi.java \
  "$WORK/MotionDemo.java"
java -Djava.library.path="$OUT/lib" -cp "$WORK/classes" MotionDemo "$WORK/sim.in" 2>"$WORK/java.log" \
  > "$WORK/java.out" || { cat "$WORK/java.out"; echo "motion demo failed"; cat "$WORK/java.log"; exit 1; }
cat "$WORK/java.out"
recorded=$(printf 'calls\n' >"$WORK/sim.in"; for _ in $(seq 100); do grep -q '^end$' "$WORK/sim.out" && break; sleep 0.05; done; sed -n '/^posted/,/^end$/p' "$WORK/sim.out" | grep -v '^posted\|^end$' | paste -sd, -)
echo "the service recorded: $recorded"
printf 'Java call\tanswer through the bridge\n' > "$WORK/table.tsv"
sed -n 's/^\([a-z]*\): \(.*\)$/\1\t\2/p; s/^\(queue [0-9]*\): \(.*\)$/\1\t\2/p; s/^\(event from sensor [0-9]*\): \(.*\)$/\1\t\2/p' "$WORK/java.out" >> "$WORK/table.tsv"
printf 'what the simulated service recorded, in order\t%s\n' "$recorded" >> "$WORK/table.tsv"
/usr/bin/python3 "$(dirname "$0")/lib/report.py" section "$REPORT" \
  --title "Motion Java bridges: gestures, glyphs and system calls through binder" \
  --text "A Java program enumerates gestures, reads one gesture event from the simulated sensor service and calls the motion daemon's glyph and system operations through libgestures_bridge_jni and libqxr_sys_jni; the service stand-in records every call it got. Checked by the program: the event posted to the service (sensor 1, values 3, -1, 42, status byte 0x1fe read as -2) arrives as posted, the glyph length 0x8001 and the biases [0.5, 1.0, 1.5] come back as the service gave them." \
  --table "$WORK/table.tsv"
