package zjx.activesync;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.TimeUnit;
import zjx.test.Check;

/**
 * Changes made on the device travel to the loopback server: a changed calendar item and a
 * calendar item created on the phone are read back from the store and sent with their real
 * fields in the Sync request; a queued change of an item the store does not hold ends the
 * session in error without sending anything for it, and the next session still works.
 * Changes queued offline whose session loses the server's answer wait again, survive a
 * restart of the engine and reach the server once. A weekly meeting with attendees, a
 * cancelled instance and a time zone goes from the server to the store and back whole.
 */
public class LocalChangesTest {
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

    /** Central European time as the 172-byte time-zone structure (little-endian). */
    static byte[] berlinZone() {
        java.nio.ByteBuffer b = java.nio.ByteBuffer.allocate(172).order(java.nio.ByteOrder.LITTLE_ENDIAN);
        b.putInt(0, -60);
        byte[] std = "W. Europe Standard Time".getBytes(java.nio.charset.StandardCharsets.UTF_16LE);
        byte[] dst = "W. Europe Daylight Time".getBytes(java.nio.charset.StandardCharsets.UTF_16LE);
        b.position(4); b.put(std);
        b.putShort(68 + 2, (short) 10); b.putShort(68 + 6, (short) 5); b.putShort(68 + 8, (short) 3);
        b.position(88); b.put(dst);
        b.putShort(152 + 2, (short) 3); b.putShort(152 + 6, (short) 5); b.putShort(152 + 8, (short) 2);
        b.putInt(168, -60);
        return b.array();
    }

    public static void main(String[] args) throws Exception {
        SyncStoreProbe.freshPhone(DIR);

        try (LoopbackServer server = new LoopbackServer("--mail", "1")) {
            EasEngineHost host = EasEngineHost.started("LOCALCHG01", server.host());
            host.onEngine(() -> EasEngineHost.nativeSaveUISettings(1, 1, 1, 0));
            host.onEngine(() -> SyncStoreProbe.setUIWord(SyncStoreProbe.UI_SYNC_PIM, 1));
            host.screenEvents.clear();
            host.processEvent(2, null);
            Check.eq("initial sync", SUCCESS, awaitResult(host, 0));
            Check.eq("inbox sync", SUCCESS, awaitResult(host, 0));
            host.processEvent(5, "8");
            Check.eq("calendar sync", SUCCESS, awaitResult(host, 1));
            Check.isTrue("calendar item stored", SyncStoreProbe.get(1, "8:1") != null);

            // The user moves the meeting and adds one of their own.
            host.onEngine(() -> SyncStoreProbe.change(1, "8:1", "Location=Room 12\nSubject=Planning moved\n"));
            host.onEngine(() -> SyncStoreProbe.putLocal(1, "new-1",
                    "Subject=Dentist\nStartTime=20261218T080000Z\nEndTime=20261218T083000Z\nBusyStatus=2\n"));
            host.onEngine(() -> SyncStoreProbe.queue(1, "8", CHANGE, "8:1"));
            host.onEngine(() -> SyncStoreProbe.queue(1, "8", ADD, "new-1"));
            host.processEvent(5, "8");
            Check.eq("upload session", SUCCESS, awaitResult(host, 1));
            String log = server.log();
            Check.isTrue("change and add sent: " + log,
                    log.contains("[\"Change\", \"8:1\"]") && log.contains("[\"Add\", \"new-1\"]"));
            String items = server.items();
            // The server's copy of 8:1 now has the changed fields and kept the others, which
            // the request carried too (the store's record, not an empty one).
            Check.isTrue("changed location reached the server: " + items, items.contains("\"Location\": \"Room 12\""));
            Check.isTrue("changed subject reached the server", items.contains("\"Subject\": \"Planning moved\""));
            Check.isTrue("unchanged start time sent with the change",
                    log.contains("\"StartTime\": \"20261217T090000Z\""));
            Check.isTrue("added item's fields reached the server",
                    items.contains("\"Subject\": \"Dentist\"") && items.contains("\"BusyStatus\": \"2\""));
            Check.eq("queue drained", 0, (int) host.onEngine(() -> SyncStoreProbe.queueCount()));
            Check.isTrue("added item renamed to its server id",
                    SyncStoreProbe.get(1, "8:c1") != null && SyncStoreProbe.get(1, "new-1") == null);

            // A queued change of an item the store does not hold: no request carries an empty
            // record in its place; the session ends in error, the change queued beside it is
            // kept and goes with the next session.
            int before = server.log().split("\"cmd\": \"Sync\"", -1).length;
            host.onEngine(() -> SyncStoreProbe.change(1, "8:1", "Subject=Planning final\n"));
            host.onEngine(() -> SyncStoreProbe.queue(1, "8", CHANGE, "8:1"));
            host.onEngine(() -> SyncStoreProbe.queue(1, "8", CHANGE, "8:404"));
            host.processEvent(5, "8");
            Check.isTrue("missing item fails the session", awaitResult(host, 1) != SUCCESS);
            String after = server.log();
            Check.isTrue("nothing sent for the missing item", !after.contains("8:404"));
            Check.eq("no Sync went out", before, after.split("\"cmd\": \"Sync\"", -1).length);
            Check.eq("the other change waits in the queue", 1, (int) host.onEngine(() -> SyncStoreProbe.queueCount()));
            server.control("{\"op\":\"change\",\"coll\":\"8\",\"id\":\"8:1\",\"fields\":{\"Location\":\"Room 7\"}}");
            host.processEvent(5, "8");
            Check.eq("next calendar sync", SUCCESS, awaitResult(host, 1));
            Check.isTrue("server change applied", SyncStoreProbe.get(1, "8:1").contains("Location=Room 7"));
            Check.isTrue("kept change uploaded", server.items().contains("\"Subject\": \"Planning final\""));
            Check.isTrue("local fields kept", SyncStoreProbe.get(1, "8:1").contains("Subject=Planning final"));
            Check.eq("queue empty", 0, (int) host.onEngine(() -> SyncStoreProbe.queueCount()));

            // Offline, the user adds a meeting and changes another; the session that carries
            // them loses the server's answer after the server carried them out; the engine
            // restarts; the next session sends them again and the server keeps one copy.
            host.networkChange(1);
            host.onEngine(() -> SyncStoreProbe.putLocal(1, "new-2",
                    "Subject=Offsite\nStartTime=20261219T080000Z\nEndTime=20261219T170000Z\n"));
            host.onEngine(() -> SyncStoreProbe.queue(1, "8", ADD, "new-2"));
            host.onEngine(() -> SyncStoreProbe.change(1, "8:1", "Location=Room 9\n"));
            host.onEngine(() -> SyncStoreProbe.queue(1, "8", CHANGE, "8:1"));
            host.networkChange(2);
            server.control("{\"op\":\"lose-answer\",\"cmd\":\"Sync\"}");
            host.processEvent(5, "8");
            Check.isTrue("the interrupted session fails", awaitResult(host, 1) != SUCCESS);
            Check.isTrue("the server carried the add out", server.items().contains("Offsite"));
            Check.eq("both changes wait again", 2, (int) host.onEngine(() -> SyncStoreProbe.queueCount()));
            host.terminate();
            host.start();
            host.processEvent(5, "8");
            Check.eq("the session after the restart", SUCCESS, awaitResult(host, 1));
            String held = server.items();
            Check.eq("one copy of the added meeting on the server", 1, held.split("Offsite", -1).length - 1);
            Check.isTrue("the change reached the server", held.contains("\"Location\": \"Room 9\""));
            Check.eq("nothing left to send", 0, (int) host.onEngine(() -> SyncStoreProbe.queueCount()));
            Check.isTrue("the added meeting has its server id", SyncStoreProbe.get(1, "new-2") == null);

            // A weekly meeting with attendees, a cancelled instance and its time zone comes
            // from the server, is moved on the phone and goes back whole.
            String zone = java.util.Base64.getEncoder().encodeToString(berlinZone());
            server.control("{\"op\":\"add\",\"coll\":\"8\",\"id\":\"8:5\",\"fields\":{"
                    + "\"TimeZone\":\"" + zone + "\",\"StartTime\":\"20261210T090000Z\","
                    + "\"EndTime\":\"20261210T100000Z\",\"Subject\":\"Weekly\",\"UID\":\"w-1\","
                    + "\"Attendees\":[{\"Attendee_Email\":\"ann@example.test\",\"Attendee_Name\":\"Ann\"},"
                    + "{\"Attendee_Email\":\"cy@example.test\",\"Attendee_Name\":\"Cy\"}],"
                    + "\"Recurrence\":{\"Recurrence_Type\":\"1\",\"Recurrence_Interval\":\"1\","
                    + "\"Recurrence_DayOfWeek\":\"16\"},"
                    + "\"Exceptions\":[{\"Exception_Deleted\":\"1\",\"Exception_StartTime\":\"20261217T090000Z\"}]}}");
            host.processEvent(5, "8");
            Check.eq("meeting series synchronised", SUCCESS, awaitResult(host, 1));
            String stored = SyncStoreProbe.get(1, "8:5");
            Check.isTrue("series stored with its parts: " + stored, stored != null
                    && stored.contains("Attendee.1=cy@example.test|Cy") && stored.contains("Recurrence=1|")
                    && stored.contains("Exception.0=1|20261217T090000Z"));
            host.onEngine(() -> SyncStoreProbe.change(1, "8:5", "Location=Room 3\n"));
            host.onEngine(() -> SyncStoreProbe.queue(1, "8", CHANGE, "8:5"));
            host.processEvent(5, "8");
            Check.eq("series change uploaded", SUCCESS, awaitResult(host, 1));
            String series = server.items();
            series = series.substring(series.indexOf("\"8:5\""));
            Check.isTrue("location reached the server: " + series, series.contains("\"Location\": \"Room 3\""));
            Check.isTrue("time zone unchanged", series.contains("\"TimeZone\": \"" + zone + "\""));
            Check.isTrue("recurrence kept", series.contains(
                    "\"Recurrence\": {\"Recurrence_Type\": \"1\", \"Recurrence_Interval\": \"1\", \"Recurrence_DayOfWeek\": \"16\"}"));
            Check.isTrue("attendees kept", series.contains(
                    "{\"Attendee_Email\": \"cy@example.test\", \"Attendee_Name\": \"Cy\"}"));
            Check.isTrue("cancelled instance kept", series.contains(
                    "{\"Exception_Deleted\": \"1\", \"Exception_StartTime\": \"20261217T090000Z\"}"));
            host.terminate();
        }
        Check.finish();
    }
}
