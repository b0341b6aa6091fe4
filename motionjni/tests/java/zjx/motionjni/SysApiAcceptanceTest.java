// Acceptance: the installed libqxr_sys_jni (out/lib) in a real JVM, over binder to the installed
// servicemanager and simulated sensor service (out/sim): every call reaches the motion daemon
// with the values the application gave, and what it answers comes back.
package zjx.motionjni;

import com.kalvertane.android.hardware.sysapi.SysApi;
import java.util.List;
import zjx.test.Check;

public final class SysApiAcceptanceTest {
    public static void main(String[] args) throws Exception {
        Check.isTrue("the natives come from the installed tree",
                System.getProperty("java.library.path").equals(System.getenv("ZJX_OUT_DIR") + "/lib"));
        SensorServiceSim.runInFreshBinderDir(SysApiAcceptanceTest.class, args);
        try (SensorServiceSim sim = SensorServiceSim.start(true)) {
            // Sensor mask 0b101 (accelerometer and compass), calibration reset, biases set.
            SysApi.setSensors(5);
            SysApi.resetCal();
            SysApi.setBiases(new float[] {0.125f, -3.5f, 1e-3f});
            Check.eq("the daemon got each call with its values", List.of("getQxrSysConnection",
                    "setSensors 5", "resetCal", "setBiases 3 0.125 -3.5 0.001"), sim.calls());
            // What the daemon hands back (its biases 0.5, 1.0, 1.5) fills the caller's array.
            float[] back = new float[3];
            Check.eq("getBiases status", 201, SysApi.getBiases(back));
            Check.eq("daemon's biases", new float[] {0.5f, 1.0f, 1.5f}, back);
            Check.eq("the daemon was asked for three", List.of("getBiases 3"), sim.calls());
        }
        Check.finish();
    }
}
