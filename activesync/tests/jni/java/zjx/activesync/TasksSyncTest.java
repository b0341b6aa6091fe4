package zjx.activesync;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import zjx.test.Check;
import zjx.test.JsonText;

/**
 * The tasks class as the email application drives it, against the loopback server: a tasks
 * sync asked for while the class is off is answered on the tasks screen with the general
 * failure and sends nothing; switched on in the settings, tasks go both ways like calendar
 * entries and contacts (the server's adds, changes and deletes into the store; the phone's
 * adds, changes and deletes to the server), with non-ASCII texts kept byte for byte.
 */
public class TasksSyncTest {
    static final Path DIR = Paths.get(System.getenv("ASB_FILES_DIR"));
    static final int SUCCESS = 1, GENERAL_FAILURE = 2, TASKS = 2;
    static final int ADD = 0, DELETE = 1, CHANGE = 2;
    static final String RENT = "Miete zahlen \u2013 M\u00e4rz \u20ac 850 \u2713";
    static final String CALL = "\u96fb\u8a71\u3059\u308b: \u0411\u043e\u0440\u0438\u0441";

    static int awaitResult(EasEngineHost host, int cls) throws Exception {
        for (;;) {
            int[] e = host.screenEvents.poll(30, TimeUnit.SECONDS);
            if (e == null) throw new IllegalStateException("no screen event");
            if (e[0] == cls) return e[1];
        }
    }

    /** A field of one item in the server's JSON ("" when absent). */
    static String serverField(String items, String id, String name) {
        int at = items.indexOf("\"" + id + "\": {");
        if (at < 0) return null;
        String item = items.substring(at, items.indexOf('}', at));
        Matcher m = Pattern.compile("\"" + name + "\": \"((?:[^\"\\\\]|\\\\.)*)\"").matcher(item);
        return m.find() ? JsonText.unescape(m.group(1)) : "";
    }

    static String storeField(String id, String name) {
        String item = SyncStoreProbe.get(TASKS, id);
        if (item == null) return null;
        for (String line : item.split("\n"))
            if (line.startsWith(name + "=")) return line.substring(name.length() + 1);
        return "";
    }

    static int syncs(LoopbackServer server) throws Exception {
        return server.log().split("\"cmd\": \"Sync\"", -1).length - 1;
    }

    public static void main(String[] args) throws Exception {
        SyncStoreProbe.freshPhone(DIR);

        try (LoopbackServer server = new LoopbackServer("--mail", "1")) {
            EasEngineHost host = EasEngineHost.started("TASKSYNC01", server.host());
            host.onEngine(() -> EasEngineHost.nativeSaveUISettings(1, 0, 0, 0));
            host.screenEvents.clear();
            host.processEvent(2, null);
            Check.eq("initial sync", SUCCESS, awaitResult(host, 0));
            Check.eq("inbox sync", SUCCESS, awaitResult(host, 0));
            server.control("{\"op\":\"add\",\"coll\":\"10\",\"id\":\"10:1\",\"fields\":{\"Subject\":\"" + RENT
                    + "\",\"Importance\":\"2\",\"DueDate\":\"2027-03-01T00:00:00.000Z\","
                    + "\"Categories\":[\"Haushalt\",\"B\u00fcro\"]}}");
            server.control("{\"op\":\"add\",\"coll\":\"10\",\"id\":\"10:2\",\"fields\":{\"Subject\":\"Water plants\"}}");

            // The class is off on a fresh phone: the screen hears the failure, nothing is sent.
            Check.eq("tasks off", 0, (int) host.onEngine(() -> EasEngineHost.nativeTaskSetting()));
            int before = server.log().split("\"cmd\"", -1).length;
            host.processEvent(6, "10");
            Check.eq("a tasks sync with the class off fails at once", GENERAL_FAILURE, awaitResult(host, TASKS));
            Check.eq("and sends nothing", before, server.log().split("\"cmd\"", -1).length);
            Check.eq("and stores nothing", 0, SyncStoreProbe.count(TASKS));

            // Switched on in the settings: the server's tasks come down.
            Check.eq("tasks switched on", 1, (int) host.onEngine(() -> EasEngineHost.nativeSaveTaskSetting(1)));
            Check.eq("tasks on", 1, (int) host.onEngine(() -> EasEngineHost.nativeTaskSetting()));
            host.processEvent(6, "10");
            Check.eq("first tasks sync", SUCCESS, awaitResult(host, TASKS));
            Check.eq("two tasks stored", 2, SyncStoreProbe.count(TASKS));
            Check.eq("subject kept", RENT, storeField("10:1", "Subject"));
            Check.eq("importance", "2", storeField("10:1", "Importance"));
            Check.eq("due date", "2027-03-01T00:00:00.000Z", storeField("10:1", "DueDate"));
            Check.eq("first category", "Haushalt", storeField("10:1", "Category.0"));
            Check.eq("second category kept", "B\u00fcro", storeField("10:1", "Category.1"));
            Check.eq("second task", "Water plants", storeField("10:2", "Subject"));
            Check.isTrue("the Sync named the tasks folder", server.log().contains("\"coll\": \"10\""));

            // The server changes one, deletes one and adds one.
            server.control("{\"op\":\"change\",\"coll\":\"10\",\"id\":\"10:1\",\"fields\":{\"Complete\":\"1\","
                    + "\"DateCompleted\":\"2027-02-27T09:00:00.000Z\"}}");
            server.control("{\"op\":\"delete\",\"coll\":\"10\",\"id\":\"10:2\"}");
            server.control("{\"op\":\"add\",\"coll\":\"10\",\"id\":\"10:3\",\"fields\":{\"Subject\":\"" + CALL + "\"}}");
            host.processEvent(6, "10");
            Check.eq("second tasks sync", SUCCESS, awaitResult(host, TASKS));
            Check.eq("completion stored", "1", storeField("10:1", "Complete"));
            Check.eq("completion date", "2027-02-27T09:00:00.000Z", storeField("10:1", "DateCompleted"));
            Check.eq("deleted on the server, gone from the phone", null, SyncStoreProbe.get(TASKS, "10:2"));
            Check.eq("added on the server", CALL, storeField("10:3", "Subject"));

            // On the phone: one changed, one added, one deleted.
            String renamed = "Steuer \u00fcberweisen \u00a7 12";
            host.onEngine(() -> SyncStoreProbe.change(TASKS, "10:3", "Subject=" + renamed + "\nImportance=0\n"));
            host.onEngine(() -> SyncStoreProbe.queue(TASKS, "10", CHANGE, "10:3"));
            host.onEngine(() -> SyncStoreProbe.putLocal(TASKS, "task-new-1",
                    "Subject=Caf\u00e9 bezahlen \u263a\nImportance=1\nUtcDueDate=2027-01-15T12:00:00.000Z\n"
                            + "DueDate=2027-01-15T12:00:00.000Z\n"));
            host.onEngine(() -> SyncStoreProbe.queue(TASKS, "10", ADD, "task-new-1"));
            host.onEngine(() -> SyncStoreProbe.remove(TASKS, "10:1"));
            host.onEngine(() -> SyncStoreProbe.queue(TASKS, "10", DELETE, "10:1"));
            int syncsBefore = syncs(server);
            host.processEvent(6, "10");
            Check.eq("upload sync", SUCCESS, awaitResult(host, TASKS));
            Check.isTrue("a Sync carried them", syncs(server) > syncsBefore);
            String items = server.items();
            Check.eq("the phone's change reached the server", renamed, serverField(items, "10:3", "Subject"));
            Check.eq("with its importance", "0", serverField(items, "10:3", "Importance"));
            Check.eq("the phone's delete reached the server", null, serverField(items, "10:1", "Subject"));
            Check.eq("the phone's add reached the server", "Caf\u00e9 bezahlen \u263a",
                    serverField(items, "10:c1", "Subject"));
            Check.eq("with its due date", "2027-01-15T12:00:00.000Z", serverField(items, "10:c1", "DueDate"));
            Check.eq("nothing left to send", 0, (int) host.onEngine(() -> SyncStoreProbe.queueCount()));
            Check.eq("the added task has its server id", null, SyncStoreProbe.get(TASKS, "task-new-1"));
            Check.eq("under it", "Caf\u00e9 bezahlen \u263a", storeField("10:c1", "Subject"));

            // Store and server agree item by item.
            Check.eq("the phone holds what the server holds", 2, SyncStoreProbe.count(TASKS));
            for (String id : new String[] {"10:3", "10:c1"})
                Check.eq(id + " subject on both sides", serverField(items, id, "Subject"), storeField(id, "Subject"));

            // Off again: refused, answered, and nothing sent.
            Check.eq("tasks switched off", 1, (int) host.onEngine(() -> EasEngineHost.nativeSaveTaskSetting(0)));
            before = server.log().split("\"cmd\"", -1).length;
            host.processEvent(6, "10");
            Check.eq("refused once off", GENERAL_FAILURE, awaitResult(host, TASKS));
            Check.eq("sent nothing", before, server.log().split("\"cmd\"", -1).length);
            host.terminate();
        }
        Check.finish();
    }
}
