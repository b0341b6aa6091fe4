package zjx.activesync;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.TimeUnit;
import zjx.test.Check;

/**
 * An application that keeps the sync queue on its Java side: the engine takes the phone's
 * changes from the engine object's queue methods, sends them with their fields read from the
 * store, and removes each entry it took; the engine's own table stays empty. A change queued
 * for an item the store no longer holds is taken out too and ends the session in error.
 */
public class JavaQueueTest {
    static final Path DIR = Paths.get(System.getenv("ASB_FILES_DIR"));
    static final int SUCCESS = 1;
    static final int CHANGE = 2, ADD = 0;

    static int awaitResult(EasEngineHost host, int cls) throws Exception {
        for (;;) {
            int[] e = host.screenEvents.poll(30, TimeUnit.SECONDS);
            if (e == null) throw new IllegalStateException("no screen event");
            if (e[0] == cls) return e[1];
        }
    }

    public static void main(String[] args) throws Exception {
        SyncStoreProbe.freshPhone(DIR);

        try (LoopbackServer server = new LoopbackServer("--mail", "1")) {
            JavaQueueHost host = new JavaQueueHost();
            host.DevId = "JAVAQUEUE1";
            EasEngineHost.nativeRemoveAccounts();
            EasEngineHost.nativeAddAccount(server.host(), false, "alice", "s3cret", "");
            host.start();
            host.onEngine(() -> EasEngineHost.nativeSaveUISettings(1, 1, 1, 0));
            host.onEngine(() -> SyncStoreProbe.setUIWord(SyncStoreProbe.UI_SYNC_PIM, 1));
            host.screenEvents.clear();
            host.processEvent(2, null);
            Check.eq("initial sync", SUCCESS, awaitResult(host, 0));
            Check.eq("inbox sync", SUCCESS, awaitResult(host, 0));
            // A meeting the phone held before the class was ever synchronised, kept by this
            // build's own store (the host offers no Java calendar store): the engine queues it
            // as an add itself, and it reaches the server although the queue is the host's.
            host.onEngine(() -> SyncStoreProbe.putLocal(1, "early-1",
                    "Subject=Kickoff\nStartTime=20261216T090000Z\nEndTime=20261216T100000Z\n"));
            host.processEvent(5, "8");
            Check.eq("calendar sync", SUCCESS, awaitResult(host, 1));
            Check.isTrue("calendar item stored", SyncStoreProbe.get(1, "8:1") != null);
            Check.isTrue("the early meeting was sent: " + server.log(),
                    server.log().contains("[\"Add\", \"early-1\"]"));
            Check.isTrue("the server holds the early meeting: " + server.items(),
                    server.items().contains("\"Subject\": \"Kickoff\""));
            Check.eq("nothing waits in the engine's table", 0,
                    host.onEngine(() -> SyncStoreProbe.queueCount()));

            // The user moves the meeting and adds one of their own; the application queues both.
            host.onEngine(() -> SyncStoreProbe.change(1, "8:1", "Location=Room 12\n"));
            host.onEngine(() -> SyncStoreProbe.putLocal(1, "new-1",
                    "Subject=Dentist\nStartTime=20261218T080000Z\nEndTime=20261218T083000Z\n"));
            host.put("8", CHANGE, "8:1", 1);
            host.put("8", ADD, "new-1", 1);
            host.processEvent(5, "8");
            Check.eq("upload session", SUCCESS, awaitResult(host, 1));
            String log = server.log();
            Check.isTrue("change and add sent: " + log,
                    log.contains("[\"Change\", \"8:1\"]") && log.contains("[\"Add\", \"new-1\"]"));
            String items = server.items();
            Check.isTrue("server holds the moved meeting: " + items, items.contains("\"Location\": \"Room 12\""));
            Check.isTrue("server holds the new meeting: " + items, items.contains("\"Subject\": \"Dentist\""));
            Check.eq("the Java queue is drained", 0, host.size());
            Check.isTrue("entries taken and removed: " + host.calls,
                    host.calls.contains("search 8 2") && host.calls.contains("delete 8:1")
                            && host.calls.contains("delete new-1"));
            Check.eq("the engine's own table is not used", 0, SyncStoreProbe.queueCount());

            // A change of an item the store does not hold: taken out, and the session fails.
            int before = server.log().length();
            host.put("8", CHANGE, "8:gone", 1);
            host.processEvent(5, "8");
            Check.isTrue("session in error", awaitResult(host, 1) != SUCCESS);
            Check.eq("the entry left the queue", 0, host.size());
            Check.isTrue("nothing sent for it", !server.log().substring(before).contains("8:gone"));
            host.processEvent(5, "8");
            Check.eq("the next session works", SUCCESS, awaitResult(host, 1));
            host.terminate();
        }
        Check.finish();
    }
}
