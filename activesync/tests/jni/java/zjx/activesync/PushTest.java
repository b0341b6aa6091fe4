package zjx.activesync;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import zjx.test.Check;

/**
 * Push against the loopback server: the policy of the provisioning reaches the application,
 * a Ping waits for changes and a changed inbox is synchronised, an expired Ping lengthens the
 * heartbeat, a server limit is followed, a dropped connection and a server that answers later
 * than the heartbeat timer do not end the push loop, the network and a call pause it, and a
 * remote wipe is answered and reported; deleting the account then empties the stores and
 * the sync queue.
 */
public class PushTest {
    static final Path DIR = Paths.get(System.getenv("ASB_FILES_DIR"));
    static final int SUCCESS = 1;

    static int awaitResult(EasEngineHost host, int cls) throws Exception {
        for (;;) {
            int[] e = host.screenEvents.poll(30, TimeUnit.SECONDS);
            if (e == null) throw new IllegalStateException("no screen event");
            if (e[0] == cls) return e[1];
        }
    }

    static int pings(String log) {
        int n = 0;
        for (int i = log.indexOf("\"cmd\": \"Ping\""); i >= 0; i = log.indexOf("\"cmd\": \"Ping\"", i + 1)) n++;
        return n;
    }

    /**
     * The server's log once it satisfies the condition (bounded wait): the condition is looked
     * at again each time the server records a request.
     */
    static String awaitLog(LoopbackServer server, String what, Predicate<String> ok) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        int seen = -1;
        for (;;) {
            long left = TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime());
            LoopbackServer.Log log = server.logAfter(seen, left);
            if (ok.test(log.text)) return log.text;
            if (left <= 0) throw new IllegalStateException("server never saw: " + what + "\n" + log.text);
            seen = log.length;
        }
    }

    /** The log after n Pings, the last one with this heartbeat. */
    static String awaitPing(LoopbackServer server, int n, int heartbeat) throws Exception {
        return awaitLog(server, n + " Pings, the last with " + heartbeat,
                log -> pings(log) >= n && lastPingHeartbeat(log) == heartbeat);
    }

    static int lastPingHeartbeat(String log) {
        int i = log.lastIndexOf("\"cmd\": \"Ping\"");
        int h = log.indexOf("\"heartbeat\": ", i);
        if (i < 0 || h < 0) return -1;
        int end = h + 13;
        while (end < log.length() && Character.isDigit(log.charAt(end))) end++;
        return Integer.parseInt(log.substring(h + 13, end));
    }

    public static void main(String[] args) throws Exception {
        SyncStoreProbe.freshPhone(DIR);

        try (LoopbackServer server = new LoopbackServer("--mail", "2", "--provision", "--ping-hold", "60")) {
            EasEngineHost host = EasEngineHost.started("PUSH0001", server.host());
            host.onEngine(() -> EasEngineHost.nativeSaveUISettings(1, 0, 0, 1));
            host.screenEvents.clear();

            host.processEvent(2, null);
            Check.eq("initial sync", SUCCESS, awaitResult(host, 0));
            Check.eq("inbox sync", SUCCESS, awaitResult(host, 0));
            int[] policy = host.policies.poll(5, TimeUnit.SECONDS);
            Check.isTrue("the policy reached the application", policy != null);
            if (policy != null) {
                Check.eq("DevicePasswordEnabled", 0, policy[7]);
                Check.eq("MinDevicePasswordLength", 4, policy[12]);
                Check.eq("AllowCamera (a 12.1 element)", 1, policy[20]);
                Check.eq("read with protocol 12.1", 2, policy[49]);
            }

            // Push: the first Ping with the starting interval, then a change on the server.
            awaitPing(server, 1, 480);
            server.control("{\"op\": \"add\", \"coll\": \"5\", \"id\": \"5:9\", \"fields\": "
                    + "{\"Subject\": \"Pushed\", \"From\": \"bob@example.test\", \"To\": \"alice@example.test\","
                    + " \"Read\": \"0\", \"DateReceived\": \"2026-12-17T08:00:00.000Z\"}}");
            awaitPing(server, 2, 480);
            Check.eq("the pushed mail was synchronised", 3, SyncStoreProbe.count(SyncStoreProbe.EMAIL));

            // An expired Ping without changes: one step longer.
            server.control("{\"op\": \"ping-expire\"}");
            awaitPing(server, 3, 780);
            // The server allows at most 600 s: the next interval follows it.
            server.control("{\"op\": \"max-heartbeat\", \"value\": 600}");
            server.control("{\"op\": \"ping-expire\"}");
            String log = awaitPing(server, 5, 600);
            Check.isTrue("1080 was refused first", log.contains("\"heartbeat\": 1080"));

            // A dropped connection: the Ping is sent again with the safe interval.
            server.control("{\"op\": \"drop\"}");
            log = awaitLog(server, "a Ping after the dropped one", l -> l.contains("\"dropped\": true")
                    && pings(l.substring(l.indexOf("\"dropped\": true"))) >= 1);
            Check.eq("after a lost Ping the interval starts again", 480, lastPingHeartbeat(log));

            // A server slower than the heartbeat timer: the timer ends the wait, a new Ping goes.
            int before = pings(server.log());
            long heartbeat = host.armedWith(480 * 1000 + 120000);
            Check.isTrue("the heartbeat timer runs with the interval plus two minutes", heartbeat > 0);
            host.fire(heartbeat);
            awaitPing(server, before + 1, 480);

            // No network: no timers; the network back: a Ping ten seconds later.
            host.networkChange(1);
            Check.eq("no heartbeat without network", -1L, host.armedWith(480 * 1000 + 120000));
            host.networkChange(2);
            long delay = host.armedWith(10000);
            Check.isTrue("the ping-delay timer runs", delay > 0);
            before = pings(server.log());
            host.fire(delay);
            awaitPing(server, before + 1, 480);
            host.callEvent(6);
            Check.eq("a call stops the heartbeat", -1L, host.armedWith(480 * 1000 + 120000));
            before = pings(server.log());
            host.callEvent(7);
            awaitPing(server, before + 1, 480);

            // Something the phone holds, then a remote wipe ordered by the server.
            host.onEngine(() -> SyncStoreProbe.putLocal(1, "c1", "Subject=Lunch\n"));
            host.onEngine(() -> SyncStoreProbe.queue(1, "8", 0, "c1"));
            host.screenEvents.clear();
            server.control("{\"op\": \"wipe\"}");
            server.control("{\"op\": \"ping-expire\"}");
            Check.eq("the remote wipe is reported", 3, awaitResult(host, 0));
            log = server.log();
            Check.isTrue("the wipe was acknowledged", log.contains("\"wipe\": \"1\""));
            Check.eq("nothing is wiped before the application acts", 1, SyncStoreProbe.count(1));
            host.processEvent(26, null); // the application deletes the account
            Check.eq("calendar store empty", 0, host.onEngine(() -> SyncStoreProbe.count(1)));
            Check.eq("sync queue empty", 0, host.onEngine(() -> SyncStoreProbe.queueCount()));
            Check.isTrue("the wipe stays inside the engine's data", Files.exists(DIR.resolve("letterbase.db")));
            host.terminate();
        }
        Check.finish();
    }
}
