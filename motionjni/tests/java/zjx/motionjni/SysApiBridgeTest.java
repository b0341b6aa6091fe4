// The motion system-API bridge in a real JVM against the simulated sensor service. Argument
// "daemon": every native forwards and writes back; "absent": no motion daemon published.
package zjx.motionjni;

import com.kalvertane.android.hardware.sysapi.SysApi;
import java.util.List;
import zjx.test.Check;

public final class SysApiBridgeTest {
    public static void main(String[] args) throws Exception {
        SensorServiceSim.runInFreshBinderDir(SysApiBridgeTest.class, args);
        boolean daemon = args.length > 0 && args[0].equals("daemon");
        try (SensorServiceSim sim = SensorServiceSim.start(daemon)) {
            if (daemon) {
                forwarding(sim);
            } else {
                withoutDaemon(sim);
            }
        }
        Check.finish();
    }

    static void forwarding(SensorServiceSim sim) throws Exception {
        Check.eq("setSensors", 203, SysApi.setSensors(0x7fffffff00000005L));
        Check.eq("setSensors all ones", 203, SysApi.setSensors(0xffffffffL));
        Check.eq("setBiasUpdateFunc", 205, SysApi.setBiasUpdateFunc(0x100000002L));
        Check.eq("resetCal", 206, SysApi.resetCal());
        Check.eq("selfTest", 207, SysApi.selfTest());
        Check.eq("low 32 bits forwarded, connection looked up once", List.of(
                "getQxrSysConnection", "setSensors 5", "setSensors 4294967295", "setBiasUpdateFunc 2",
                "resetCal", "selfTest"), sim.calls());

        long[] sensors = {0x100000009L, 7, 42};
        Check.eq("getSensors", 204, SysApi.getSensors(sensors));
        Check.eq("words back unsigned", new long[] {0x80000007L, 3, 42}, sensors);
        float[] biases = {9f, 9f, 9f, 9f};
        Check.eq("getBiases", 201, SysApi.getBiases(biases));
        Check.eq("biases written back", new float[] {0.5f, 1.0f, 1.5f, 9f}, biases);
        float[] set = {1.5f, -2f, 0.25f};
        Check.eq("setBiases", 202, SysApi.setBiases(set));
        Check.eq("setBiases array unchanged", new float[] {1.5f, -2f, 0.25f}, set);
        Check.eq("array calls", List.of("getSensors 3", "getBiases 4", "setBiases 3 1.5 -2 0.25"),
                sim.calls());

        checkNullArray("getSensors(null)", () -> SysApi.getSensors(null));
        checkNullArray("getBiases(null)", () -> SysApi.getBiases(null));
        checkNullArray("setBiases(null)", () -> SysApi.setBiases(null));
        Check.eq("nothing forwarded for null arrays", List.of(), sim.calls());
    }

    static void withoutDaemon(SensorServiceSim sim) throws Exception {
        float[] biases = {7f, 8f};
        Check.eq("getBiases without daemon", 0, SysApi.getBiases(biases));
        Check.eq("biases untouched", new float[] {7f, 8f}, biases);
        Check.eq("setSensors without daemon", 0, SysApi.setSensors(5));
        Check.eq("lookup retried, nothing forwarded",
                List.of("getQxrSysConnection", "getQxrSysConnection"), sim.calls());
    }

    static void checkNullArray(String what, Runnable body) {
        try {
            body.run();
            Check.isTrue(what + ": no NullPointerException", false);
        } catch (NullPointerException e) {
            Check.eq(what + ": message", "null array", e.getMessage());
        }
    }
}
