package zjx.activesync;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.concurrent.TimeUnit;
import zjx.test.Check;

/**
 * The engine's entry points and Java bridge in a real JVM: start and stop with the session
 * files (redirected by the device simulator), device identity, timers through the host,
 * proxy facts, screen notifications, upcalls outside the engine's life, and a restart over
 * a damaged session file.
 */
public class EngineBridgeTest {
    static final Path DIR = Paths.get(System.getenv("ASA_FILES_DIR"));
    static final Path SESSION = DIR.resolve("session.eas");
    static final Path UI = DIR.resolve("uiconfig.eas");

    static String textAt(byte[] b, int off) {
        int end = off;
        while (end < b.length && b[end] != 0) end++;
        return new String(b, off, end - off);
    }

    public static void main(String[] args) throws Exception {
        Files.deleteIfExists(SESSION);
        Files.deleteIfExists(UI);
        EasEngineHost.loadGlue();
        EasEngineHost.nativeLogEnable(1);
        EasEngineHost host = new EasEngineHost();

        Check.eq("timer before start is refused", 0, host.onEngine(() -> EasEngineHost.nativeSetTimer(10)));
        Check.eq("no proxy before start", null, host.onEngine(EasEngineHost::nativeProxy));

        // Start: the files are created with the Java device id.
        EasEngineHost.nativeAddAccount("127.0.0.1", false, "alice", "s3cret", "");
        host.DevId = "JVMDEV-0001";
        host.start();
        byte[] session = Files.readAllBytes(SESSION);
        Check.eq("session file size", 3224, session.length);
        Check.eq("device id from Java", "JVMDEV-0001", textAt(session, 3206));
        Check.eq("ui file size", 56L, Files.size(UI));
        Check.eq("not in session", 0, (int) session[1804]);

        // Timers go through the host and come back as request code 30 on the engine thread.
        int timer = host.onEngine(() -> EasEngineHost.nativeSetTimer(20));
        Check.isTrue("timer id", timer > 0);
        Long expired = host.expiredTimers.poll(10, TimeUnit.SECONDS);
        Check.eq("timer expiry handed back", (long) timer, expired);

        // Proxy facts are normalised; a missing port or a bad address gives none.
        host.proxyValid = true;
        host.mProxyAddress = "192.168.001.010";
        host.mProxyPort = 8080;
        Check.eq("proxy", "192.168.1.10:8080", host.onEngine(EasEngineHost::nativeProxy));
        host.mProxyPort = -1;
        Check.eq("proxy without port", null, host.onEngine(EasEngineHost::nativeProxy));
        host.mProxyPort = 3128;
        host.mProxyAddress = "proxy.example.test";
        Check.eq("proxy by name", null, host.onEngine(EasEngineHost::nativeProxy));
        host.proxyValid = false;

        // An initial sync without an account tells the mail list that authentication failed.
        EasEngineHost.nativeRemoveAccounts();
        host.screenEvents.clear();
        host.processEvent(2, null);
        int[] event = host.screenEvents.poll(10, TimeUnit.SECONDS);
        Check.isTrue("screen event posted", event != null);
        Check.eq("auth failed response", "[0, 16]", Arrays.toString(Arrays.copyOf(event, 2)));

        // Restart: the first device id stays; the files survive.
        EasEngineHost.nativeAddAccount("127.0.0.1", false, "alice", "s3cret", "");
        host.terminate();
        Check.eq("timer after stop is refused", 0, host.onEngine(() -> EasEngineHost.nativeSetTimer(10)));
        host.DevId = "OTHER-DEVICE";
        host.start();
        Check.eq("device id kept over a restart", "JVMDEV-0001", textAt(Files.readAllBytes(SESSION), 3206));

        // Without a Java device id the clock gives one (only when none is stored).
        host.terminate();
        Files.delete(SESSION);
        Files.delete(UI);
        host.devIdValid = false;
        host.start();
        String clockId = textAt(Files.readAllBytes(SESSION), 3206);
        Check.isTrue("clock device id " + clockId, clockId.matches("[0-9]{10}"));

        // A damaged session file is replaced by the defaults at start; the UI file is kept.
        host.terminate();
        EasEngineHost.nativeSaveUISettings(1, 1, 1, 0);
        byte[] uiBefore = Files.readAllBytes(UI);
        Files.write(SESSION, Arrays.copyOf(Files.readAllBytes(SESSION), 100));
        host.start();
        Check.eq("damaged session file rewritten", 3224, Files.readAllBytes(SESSION).length);
        Check.isTrue("ui file untouched", Arrays.equals(uiBefore, Files.readAllBytes(UI)));
        Check.eq("user's contacts switch kept", 1, (int) uiBefore[4]);
        Check.isTrue("engine still answers", host.onEngine(() -> EasEngineHost.nativeSetTimer(1000)) > 0);
        host.terminate();
        Check.finish();
    }
}
