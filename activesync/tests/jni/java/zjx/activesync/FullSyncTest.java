package zjx.activesync;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import zjx.test.Check;

/**
 * A full synchronisation driven from Java as the email application drives it: initial sync
 * (OPTIONS, FolderSync, first sync keys, mail), class syncs of mail, calendar and contacts
 * with adds, changes, deletes and MoreAvailable, provisioning demanded by HTTP 449, HTTP
 * errors and broken answers, and a Ping that brings a change, all against the loopback server.
 */
public class FullSyncTest {
    static final Path DIR = Paths.get(System.getenv("ASB_FILES_DIR"));
    static final int SUCCESS = 1;

    static int[] awaitScreen(EasEngineHost host) throws Exception {
        int[] e = host.screenEvents.poll(30, TimeUnit.SECONDS);
        if (e == null) throw new IllegalStateException("no screen event");
        return e;
    }

    /** Waits for the screen event of a finished session of the given class; returns its code. */
    static int awaitResult(EasEngineHost host, int cls) throws Exception {
        return awaitEvent(host, cls)[1];
    }

    static int[] awaitEvent(EasEngineHost host, int cls) throws Exception {
        for (;;) {
            int[] e = awaitScreen(host);
            if (e[0] == cls) return e;
        }
    }

    /** The end of a calendar or contacts session carries its record: the request's code, a
     *  success at its end, no message and no attachment. */
    static void checkEndRecord(String what, int[] e, int reqCode) {
        Check.eq(what + ": result", SUCCESS, e[1]);
        Check.eq(what + ": record", 9, e.length);
        Check.eq(what + ": request code", reqCode, e[2]);
        Check.eq(what + ": operation", 0, e[3]);
        Check.eq(what + ": success", 1, e[4]);
        Check.eq(what + ": end", 1, e[5]);
        Check.eq(what + ": message id", -1, e[6]);
        Check.eq(what + ": attachment id", -1, e[8]);
    }

    /** Bytes the server's endless answer of this mode got written, once the client left. */
    static long endlessWritten(LoopbackServer server, String mode) throws Exception {
        Pattern entry = Pattern.compile("\"endless\": \"" + mode + "\", \"written\": (\\d+)");
        long deadline = System.currentTimeMillis() + 10000;
        LoopbackServer.Log log = server.logAfter(-1, 0);
        for (;;) {
            Matcher m = entry.matcher(log.text);
            if (m.find()) return Long.parseLong(m.group(1));
            long left = deadline - System.currentTimeMillis();
            if (left <= 0) return -1;
            log = server.logAfter(log.length, left);
        }
    }

    public static void main(String[] args) throws Exception {
        SyncStoreProbe.freshPhone(DIR);
        EasEngineHost.nativeLogEnable(1);

        try (LoopbackServer server = new LoopbackServer("--mail", "3", "--ping-hold", "2")) {
            EasEngineHost host = EasEngineHost.started("FULLSYNC01", server.host());
            host.onEngine(() -> EasEngineHost.nativeSaveUISettings(1, 1, 1, 0));
            host.onEngine(() -> SyncStoreProbe.setUIWord(SyncStoreProbe.UI_SYNC_PIM, 1));
            host.screenEvents.clear();

            // Initial synchronisation, then the inbox's mail sync that follows it.
            host.processEvent(2, null);
            Check.eq("initial sync succeeds", SUCCESS, awaitResult(host, 0));
            Check.eq("inbox sync succeeds", SUCCESS, awaitResult(host, 0));
            Check.isTrue("stored mail is told to the list as progress steps",
                    host.progressEvents.stream().anyMatch(e -> e[0] == 0));
            String log = server.log();
            Check.isTrue("OPTIONS first", log.indexOf("\"OPTIONS\"") < log.indexOf("\"FolderSync\""));
            Check.isTrue("protocol 12.1 negotiated", log.contains("\"version\": \"12.1\""));
            Check.eq("mail stored", 3, SyncStoreProbe.count(SyncStoreProbe.EMAIL));
            Check.eq("first sync keys bring no PIM items", 0, SyncStoreProbe.count(SyncStoreProbe.CONTACTS));
            // The application then asks for the calendar and contacts classes.
            host.processEvent(5, "8");
            checkEndRecord("calendar sync", awaitEvent(host, 1), 5);
            host.processEvent(4, "9");
            checkEndRecord("contacts sync", awaitEvent(host, 3), 4);
            Check.eq("calendar item stored", 1, SyncStoreProbe.count(SyncStoreProbe.CALENDAR));
            Check.eq("contact stored", 1, SyncStoreProbe.count(SyncStoreProbe.CONTACTS));
            Check.isTrue("mail fields", SyncStoreProbe.get(0, "5:1").contains("Subject=Message 1"));
            Check.isTrue("contact fields", SyncStoreProbe.get(3, "9:1").contains("FirstName=Carol"));
            Check.isTrue("calendar fields", SyncStoreProbe.get(1, "8:1").contains("Location=Room 4"));
            Check.isTrue("child folder before parent created", SyncStoreProbe.folder("14") != null);
            Check.eq("notes folder not mirrored", null, SyncStoreProbe.folder("11"));
            Check.eq("child of notes not mirrored", null, SyncStoreProbe.folder("15"));
            String inbox = SyncStoreProbe.folder("5");
            String[] parts = inbox.split("\\|");
            Check.eq("inbox keys committed", parts[2], parts[3]);

            // Changes on the server: add, change, delete; then a mail sync of the inbox.
            server.control("{\"op\":\"add\",\"coll\":\"5\",\"id\":\"5:9\",\"fields\":{\"Subject\":\"Late news\",\"Read\":\"0\"}}");
            server.control("{\"op\":\"change\",\"coll\":\"5\",\"id\":\"5:1\",\"fields\":{\"Read\":\"1\"}}");
            server.control("{\"op\":\"delete\",\"coll\":\"5\",\"id\":\"5:2\"}");
            host.processEvent(3, "5");
            Check.eq("mail sync succeeds", SUCCESS, awaitResult(host, 0));
            Check.isTrue("added", SyncStoreProbe.get(0, "5:9") != null);
            Check.isTrue("changed", SyncStoreProbe.get(0, "5:1").contains("Read=1"));
            Check.isTrue("change keeps other fields", SyncStoreProbe.get(0, "5:1").contains("Subject=Message 1"));
            Check.eq("deleted", null, SyncStoreProbe.get(0, "5:2"));

            // More than a window (10) of new mail: MoreAvailable brings the rest in the same session.
            for (int i = 0; i < 14; i++)
                server.control("{\"op\":\"add\",\"coll\":\"5\",\"id\":\"5:m" + i + "\",\"fields\":{\"Subject\":\"Bulk " + i + "\"}}");
            host.processEvent(3, "5");
            Check.eq("bulk sync succeeds", SUCCESS, awaitResult(host, 0));
            Check.eq("every bulk mail stored", 3 + 14, SyncStoreProbe.count(SyncStoreProbe.EMAIL));

            // Calendar and contacts class syncs with changes.
            server.control("{\"op\":\"change\",\"coll\":\"8\",\"id\":\"8:1\",\"fields\":{\"Location\":\"Room 9\"}}");
            server.control("{\"op\":\"add\",\"coll\":\"9\",\"id\":\"9:2\",\"fields\":{\"FirstName\":\"Dan\",\"LastName\":\"Ng\"}}");
            host.processEvent(5, "8");
            Check.eq("calendar change sync succeeds", SUCCESS, awaitResult(host, 1));
            Check.isTrue("calendar changed", SyncStoreProbe.get(1, "8:1").contains("Location=Room 9"));
            host.processEvent(4, "9");
            Check.eq("contacts add sync succeeds", SUCCESS, awaitResult(host, 3));
            Check.isTrue("contact added", SyncStoreProbe.get(3, "9:2").contains("LastName=Ng"));

            // Server errors: a 503 closes the session with its mapped response; nothing is lost.
            server.control("{\"op\":\"status\",\"status\":503}");
            server.control("{\"op\":\"add\",\"coll\":\"5\",\"id\":\"5:e1\",\"fields\":{\"Subject\":\"After error\"}}");
            host.processEvent(3, "5");
            Check.eq("503 reaches the screen", 21, awaitResult(host, 0));
            host.processEvent(3, "5");
            Check.eq("retry succeeds", SUCCESS, awaitResult(host, 0));
            Check.isTrue("mail after the error stored", SyncStoreProbe.get(0, "5:e1") != null);

            // A broken WBXML answer: the session ends in error and the keys stay where they were.
            String before = SyncStoreProbe.folder("5");
            server.control("{\"op\":\"add\",\"coll\":\"5\",\"id\":\"5:g1\",\"fields\":{\"Subject\":\"Behind garbage\"}}");
            server.control("{\"op\":\"garbage\"}");
            host.processEvent(3, "5");
            Check.isTrue("garbage is an error", awaitResult(host, 0) != SUCCESS);
            Check.eq("keys untouched by garbage", before, SyncStoreProbe.folder("5"));
            host.processEvent(3, "5");
            Check.eq("sync after garbage", SUCCESS, awaitResult(host, 0));
            Check.isTrue("item behind the garbage arrives", SyncStoreProbe.get(0, "5:g1") != null);

            // A dropped connection (no answer header: status 600), a truncated body and an
            // unknown code page end the session in error; a 401 asks for the credentials.
            int[][] faults = {{0, 15}, {1, 2}, {2, 2}, {3, 16}};
            String[] ops = {"{\"op\":\"drop\"}", "{\"op\":\"truncate\"}", "{\"op\":\"unknown-page\"}",
                            "{\"op\":\"status\",\"status\":401}"};
            for (int[] f : faults) {
                server.control(ops[f[0]]);
                host.processEvent(3, "5");
                Check.eq("fault " + ops[f[0]], f[1], awaitResult(host, 0));
            }
            // Answers beyond any real one: endless bodies (an announced length of 2^40, chunks
            // without end, no length until the close) are refused once they pass the body bound
            // of 32 MiB, ending the session as a lost connection does, in seconds rather than at
            // the 90 s time-out and having had at most the bound and what the sockets buffer
            // (16 MiB) written to them; 4 MiB of nested elements is a broken answer. The keys
            // stay where they were.
            String[] hostile = {"endless-length", "endless-chunked", "endless-close", "deep-nest"};
            for (String op : hostile) {
                String keys = SyncStoreProbe.folder("5");
                server.control("{\"op\":\"" + op + "\"}");
                long start = System.nanoTime();
                host.processEvent(3, "5");
                Check.eq(op + ": session result", op.equals("deep-nest") ? 2 : 15, awaitResult(host, 0));
                long ms = (System.nanoTime() - start) / 1000000;
                Check.isTrue(op + ": refused within 20 s (" + ms + " ms)", ms < 20000);
                Check.eq(op + ": keys untouched", keys, SyncStoreProbe.folder("5"));
                if (!op.equals("deep-nest")) {
                    long written = endlessWritten(server, op.substring("endless-".length()));
                    Check.isTrue(op + ": " + written + " bytes written before the client left",
                            written > 0 && written <= (32L << 20) + (16L << 20));
                }
            }

            server.control("{\"op\":\"add\",\"coll\":\"5\",\"id\":\"5:f1\",\"fields\":{\"Subject\":\"After faults\"}}");
            host.processEvent(3, "5");
            Check.eq("sync after the faults", SUCCESS, awaitResult(host, 0));
            Check.isTrue("nothing lost to the faults", SyncStoreProbe.get(0, "5:f1") != null);

            // Provisioning demanded by 449: Provision, acknowledgement, then the request again.
            server.control("{\"op\":\"provision\"}");
            server.control("{\"op\":\"add\",\"coll\":\"5\",\"id\":\"5:p1\",\"fields\":{\"Subject\":\"Policy\"}}");
            host.processEvent(3, "5");
            Check.eq("sync after provisioning", SUCCESS, awaitResult(host, 0));
            Check.isTrue("mail after provisioning", SyncStoreProbe.get(0, "5:p1") != null);
            String plog = server.log();
            Check.isTrue("449 seen", plog.contains("\"status\": 449"));
            Check.isTrue("acknowledged", plog.contains("\"ack\": true"));

            // Push off with a retrieval interval (code 9, a day): the refused Ping arms the
            // retrieval timer with the interval's period, and its expiry synchronises mail.
            Check.isTrue("interval written", host.onEngine(() -> SyncStoreProbe.setUIWord(SyncStoreProbe.UI_RETRIEVE_INTERVAL, 9)));
            host.processEvent(22, null);
            long retrieval = host.armedWith(86400000L);
            Check.isTrue("retrieval timer of a day", retrieval > 0);
            server.control("{\"op\":\"add\",\"coll\":\"5\",\"id\":\"5:r1\",\"fields\":{\"Subject\":\"Retrieved\"}}");
            host.screenEvents.clear();
            host.fire(retrieval);
            Check.eq("retrieval syncs the inbox", SUCCESS, awaitResult(host, 0));
            Check.isTrue("retrieved mail stored", SyncStoreProbe.get(0, "5:r1") != null);
            // (the mail session had the session record loaded: calendar and contacts follow)
            Check.eq("retrieval syncs the calendar", SUCCESS, awaitResult(host, 1));
            Check.eq("retrieval syncs the contacts", SUCCESS, awaitResult(host, 3));
            host.onEngine(() -> SyncStoreProbe.setUIWord(SyncStoreProbe.UI_RETRIEVE_INTERVAL, 0));
            host.processEvent(22, null);
            Check.eq("interval off: no retrieval timer", -1L, host.armedWith(86400000L));

            // Push: a Ping that reports the inbox brings the change without a request.
            host.onEngine(() -> EasEngineHost.nativeSaveUISettings(1, 1, 1, 1));
            host.processEvent(22, null);
            server.control("{\"op\":\"add\",\"coll\":\"5\",\"id\":\"5:push\",\"fields\":{\"Subject\":\"Pushed\"}}");
            long deadline = System.currentTimeMillis() + 30000;
            while (SyncStoreProbe.get(0, "5:push") == null && System.currentTimeMillis() < deadline)
                host.screenEvents.poll(200, TimeUnit.MILLISECONDS);
            Check.isTrue("pushed mail stored", SyncStoreProbe.get(0, "5:push") != null);
            host.onEngine(() -> EasEngineHost.nativeSaveUISettings(1, 1, 1, 0));

            SyncStoreProbe.dump(DIR.resolve("store.txt").toString());
            host.terminate();
        }
        Check.finish();
    }
}
