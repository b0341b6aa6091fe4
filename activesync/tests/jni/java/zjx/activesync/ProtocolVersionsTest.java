package zjx.activesync;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.TimeUnit;
import zjx.test.Check;

/**
 * The same account against servers offering fewer protocol versions: 2.5 alone and 2.5 with
 * 12.0 are negotiated from the OPTIONS answer, their Sync requests name the class, and a
 * 2.5 provisioning asks for the XML policy document; a server without 2.5 is refused.
 */
public class ProtocolVersionsTest {
    static final Path DIR = Paths.get(System.getenv("ASB_FILES_DIR"));

    static int awaitResult(EasEngineHost host, int cls) throws Exception {
        for (;;) {
            int[] e = host.screenEvents.poll(30, TimeUnit.SECONDS);
            if (e == null) throw new IllegalStateException("no screen event");
            if (e[0] == cls) return e[1];
        }
    }

    static String run(EasEngineHost host, String versions, boolean provision) throws Exception {
        Files.deleteIfExists(DIR.resolve("session.eas"));
        Files.deleteIfExists(DIR.resolve("uiconfig.eas"));
        SyncStoreProbe.reset();
        try (LoopbackServer server = provision ? new LoopbackServer("--versions", versions, "--provision")
                                               : new LoopbackServer("--versions", versions)) {
            EasEngineHost.nativeRemoveAccounts();
            EasEngineHost.nativeAddAccount(server.host(), false, "alice", "s3cret", "");
            host.start();
            host.onEngine(() -> EasEngineHost.nativeSaveUISettings(1, 0, 0, 0));
            host.screenEvents.clear();
            host.processEvent(2, null);
            int first = awaitResult(host, 0);
            if (first == 1) awaitResult(host, 0);  // the inbox sync that follows
            host.terminate();
            return first + " " + SyncStoreProbe.count(SyncStoreProbe.EMAIL) + " " + server.log();
        }
    }

    public static void main(String[] args) throws Exception {
        EasEngineHost.loadGlue();
        SyncStoreProbe.load();
        EasEngineHost host = new EasEngineHost();
        host.DevId = "VERSIONS01";

        String v25 = run(host, "2.5", true);
        Check.isTrue("2.5 syncs the mail: " + v25.substring(0, 4), v25.startsWith("1 3 "));
        Check.isTrue("2.5 header", v25.contains("\"version\": \"2.5\""));
        Check.isTrue("2.5 Sync names the class", v25.contains("\"class\": \"Email\""));
        Check.isTrue("2.5 provisioning asks for the XML document", v25.contains("MS-WAP-Provisioning-XML"));

        String v120 = run(host, "2.5,12.0", false);
        Check.isTrue("12.0 syncs the mail", v120.startsWith("1 3 "));
        Check.isTrue("12.0 header", v120.contains("\"version\": \"12.0\""));
        Check.isTrue("12.0 Sync names the class", v120.contains("\"class\": \"Email\""));

        String v14 = run(host, "12.0,12.1,14.0", false);
        Check.isTrue("a server without 2.5 is refused", !v14.startsWith("1 "));
        Check.isTrue("nothing but OPTIONS went out", !v14.contains("FolderSync"));
        Check.finish();
    }
}
