import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Demo of the ActiveSync engine as the email application drives it: a Java engine object with
 * timers and one engine thread, an account on the loopback server, an initial synchronisation,
 * the calendar, contacts and tasks classes, a mail sync after a change on the server, a calendar
 * sync that uploads a change made on the phone, then a search of the global address list.
 * Arguments: server host:port, dump file. Prints one line per step.
 */
public class DemoHost {
    public String DevId = "DEMO0001";
    public String mProxyAddress;
    public int mProxyPort = -1;
    final LinkedBlockingQueue<int[]> screen = new LinkedBlockingQueue<>();
    /** GAL search results handed over (the eleven properties of each, null where absent). */
    final LinkedBlockingQueue<String[]> galEntries = new LinkedBlockingQueue<>();
    static final int GAL_DISPLAY_NAME = 0, GAL_EMAIL = 10;
    final ExecutorService engine = Executors.newSingleThreadExecutor(r -> {
        Thread t = new Thread(r, "eas-engine");
        t.setDaemon(true);
        return t;
    });
    final ScheduledExecutorService timers = Executors.newSingleThreadScheduledExecutor(r -> {
        Thread t = new Thread(r, "eas-timers");
        t.setDaemon(true);
        return t;
    });
    final AtomicInteger nextTimer = new AtomicInteger(1);
    final ConcurrentHashMap<Long, ScheduledFuture<?>> armed = new ConcurrentHashMap<>();

    void run(Runnable r) throws Exception { engine.submit(r).get(60, TimeUnit.SECONDS); }

    public int setTimer(long ms) {
        long id = nextTimer.getAndIncrement();
        armed.put(id, timers.schedule(() -> {
            if (armed.remove(id) != null) engine.submit(() -> nativeTimerExpired(id));
        }, ms, TimeUnit.MILLISECONDS));
        return (int) id;
    }
    public void killTimer(long id) {
        ScheduledFuture<?> f = armed.remove(id);
        if (f != null) f.cancel(false);
    }
    public boolean isNetworkAvailable() { return true; }
    public boolean getProxySettings() { return false; }
    public boolean getDevId() { return true; }
    public void postEventToExternalApp(int cls, int code, long record) {
        // A record may hand over a GAL search result (copied now: it lives for this call
        // only); code 0 with a record is a progress step, 26 and 27 with a record hand over the
        // security policy of a provisioning; everything else is a request's result.
        String[] gal = record != 0 ? nativeGalEntry(record) : null;
        if (gal != null) {
            galEntries.add(gal);
            return;
        }
        boolean policy = cls == 0 && (code == 26 || code == 27) && record != 0;
        if ((code != 0 || record == 0) && !policy) screen.add(new int[] {cls, code});
    }
    public void postEventToEAS(int type, int code, long record) { engine.submit(() -> nativeHttpEvent(code, record)); }
    public boolean EAS_SyncRequestToSyncManager(int cls) { return true; }

    int await(int cls) throws Exception {
        for (;;) {
            int[] e = screen.poll(60, TimeUnit.SECONDS);
            if (e == null) throw new IllegalStateException("no answer from the engine");
            if (e[0] == cls) return e[1];
        }
    }

    /** A GAL search for the text: its result code, the entries found in the server's order. */
    int search(String text, java.util.List<String[]> found) throws Exception {
        galEntries.clear();
        run(() -> nativeSearch(text));
        int r = await(0);
        galEntries.drainTo(found);
        return r;
    }

    static final String[] CLASSES = {"mail", "calendar", "tasks", "contacts"};

    void step(String what, int code, String folder, int cls) throws Exception {
        run(() -> nativeProcessEvent(code, folder));
        int r = await(cls);
        System.out.printf("%-34s -> %s (mail %d, calendar %d, tasks %d, contacts %d)%n", what,
                          r == 1 ? "done" : "error " + r, nativeCount(0), nativeCount(1), nativeCount(2), nativeCount(3));
        if (r != 1) throw new IllegalStateException(what + " failed");
    }

    /**
     * A phone fresh from the box with the tasks class on, as eas_tasks_sync runs it: the
     * initial synchronisation, a tasks sync that brings the server's tasks, then, when the
     * arguments name any, the user's changes on the phone and a tasks sync that sends them.
     * Arguments: "--tasks", the server, the store dump file, then "add=FIELDS",
     * "change=ID=FIELDS", "delete=ID" (FIELDS: "Name=value" pairs joined by ';'). Prints each
     * step and the tasks the phone holds after each sync.
     */
    static void tasks(String[] args) throws Exception {
        String server = args[1], dump = args[2];
        nativeInit();
        DemoHost host = new DemoHost();
        if (nativeAddAccount(server, "alice", "s3cret") < 0) throw new IllegalStateException("no account");
        host.run(host::startEngine);
        host.run(() -> nativeEnableClasses());
        int[] on = new int[1];
        host.run(() -> on[0] = nativeSetTaskSync(1));
        if (on[0] != 1) throw new IllegalStateException("the tasks class cannot be switched on");
        host.screen.clear();
        try {
            tasksSteps(host, args, dump);
        } finally {
            host.run(() -> nativeTerminate());
        }
    }

    static void tasksSteps(DemoHost host, String[] args, String dump) throws Exception {
        host.run(() -> nativeProcessEvent(2, null));
        int first = host.await(0), inbox = host.await(0);
        System.out.printf("%-40s -> %s%n", "initial sync and inbox", first == 1 && inbox == 1 ? "done" : "error");
        if (first != 1 || inbox != 1) throw new IllegalStateException("initial sync failed");
        String[] folder = new String[1];
        host.run(() -> folder[0] = nativeCollection(2));
        if (folder[0] == null) throw new IllegalStateException("the server named no tasks folder");
        host.tasksStep("tasks sync of folder " + folder[0], folder[0], dump);
        if (args.length == 3)
            return;
        int local = 0;
        for (int i = 3; i < args.length; ++i) {
            String a = args[i];
            boolean[] ok = new boolean[1];
            int eq = a.indexOf('=', 7);
            if (a.startsWith("add=")) {
                String cid = "local-" + (++local);
                String fields = a.substring(4).replace(';', '\n') + "\n";
                host.run(() -> ok[0] = nativeAddLocally(2, folder[0], cid, fields));
                System.out.printf("the user adds task %s -> %s%n", cid, ok[0] ? "kept" : "refused");
            } else if (a.startsWith("change=") && eq > 7) {
                String sid = a.substring(7, eq), fields = a.substring(eq + 1).replace(';', '\n') + "\n";
                host.run(() -> ok[0] = nativeChangeLocally(2, folder[0], sid, fields));
                System.out.printf("the user changes task %s -> %s%n", sid, ok[0] ? "kept" : "not on the phone");
            } else if (a.startsWith("delete=")) {
                String sid = a.substring(7);
                host.run(() -> ok[0] = nativeRemoveLocally(2, folder[0], sid));
                System.out.printf("the user deletes task %s -> %s%n", sid, ok[0] ? "kept" : "not on the phone");
            } else {
                throw new IllegalArgumentException("unknown change: " + a);
            }
        }
        host.tasksStep("tasks sync sends the phone's changes", folder[0], dump);
    }

    void tasksStep(String what, String folder, String dump) throws Exception {
        run(() -> nativeProcessEvent(6, folder));
        int r = await(2);
        System.out.printf("%-40s -> %s (tasks on the phone: %d)%n", what, r == 1 ? "done" : "error " + r, nativeCount(2));
        if (!nativeDump(dump)) throw new IllegalStateException("the stores cannot be dumped");
        for (String line : java.nio.file.Files.readAllLines(java.nio.file.Paths.get(dump)))
            if (line.startsWith("Tasks "))
                System.out.println("   " + line.substring(6).replaceFirst(" [^:]*: ", " "));
        if (r != 1) throw new IllegalStateException(what + " failed");
    }

    public static void main(String[] args) throws Exception {
        System.loadLibrary("mailsync_demo_glue");
        if (args.length >= 3 && args[0].equals("--tasks")) {
            tasks(args);
            System.exit(0);
        }
        nativeInit();
        DemoHost host = new DemoHost();
        nativeAddAccount(args[0], "alice", "s3cret");
        host.run(host::startEngine);
        host.run(() -> nativeEnableClasses());
        host.screen.clear();
        host.run(() -> nativeProcessEvent(2, null));
        int first = host.await(0);
        int inbox = host.await(0);  // the inbox sync follows the initial one at once
        System.out.printf("%-34s -> %s (mail %d, calendar %d, contacts %d)%n", "initial sync and inbox",
                          first == 1 && inbox == 1 ? "done" : "error", nativeCount(0), nativeCount(1), nativeCount(3));
        if (first != 1 || inbox != 1) throw new IllegalStateException("initial sync failed");
        host.step("calendar sync", 5, "8", 1);
        host.step("contacts sync", 4, "9", 3);
        System.out.println("the user switches tasks on; the server holds task 10:1");
        host.run(() -> nativeSetTaskSync(1));
        control(args[0], "{\"op\":\"add\",\"coll\":\"10\",\"id\":\"10:1\",\"fields\":"
                + "{\"Subject\":\"Renew passport\",\"Importance\":\"2\"}}");
        host.step("tasks sync", 6, "10", 2);
        System.out.println("server adds mail 5:9 and marks 5:1 read");
        control(args[0], "{\"op\":\"add\",\"coll\":\"5\",\"id\":\"5:9\",\"fields\":{\"Subject\":\"Quarterly numbers\",\"From\":\"carol@example.test\"}}");
        control(args[0], "{\"op\":\"change\",\"coll\":\"5\",\"id\":\"5:1\",\"fields\":{\"Read\":\"1\"}}");
        host.step("mail sync of the inbox", 3, "5", 0);
        System.out.println("the user moves meeting 8:1 to Room 12 on the phone");
        host.run(() -> nativeChangeLocally(1, "8", "8:1", "Location=Room 12\n"));
        host.step("calendar sync uploads it", 5, "8", 1);
        System.out.println("server now holds: " + items(args[0]));
        java.util.List<String[]> found = new java.util.ArrayList<>();
        int searched = host.search("smith", found);
        StringBuilder names = new StringBuilder();
        for (String[] e : found)
            names.append(names.length() == 0 ? "" : ", ").append(e[GAL_DISPLAY_NAME]).append(" <")
                 .append(e[GAL_EMAIL]).append(">");
        System.out.printf("%-34s -> %s (%d found: %s)%n", "GAL search for \"smith\"",
                          searched == 1 ? "done" : "error " + searched, found.size(), names);
        if (searched != 1) throw new IllegalStateException("the GAL search failed");
        nativeDump(args[1]);
        host.run(() -> nativeTerminate());
        System.exit(0);
    }

    void startEngine() { nativeStart(); }

    static void control(String server, String json) throws Exception {
        java.net.HttpURLConnection c = (java.net.HttpURLConnection) new java.net.URL("http://" + server + "/control").openConnection();
        c.setRequestMethod("POST");
        c.setDoOutput(true);
        c.getOutputStream().write(json.getBytes("UTF-8"));
        c.getInputStream().readAllBytes();
    }

    static String items(String server) throws Exception {
        java.net.HttpURLConnection c = (java.net.HttpURLConnection) new java.net.URL("http://" + server + "/items").openConnection();
        String all = new String(c.getInputStream().readAllBytes(), java.nio.charset.StandardCharsets.UTF_8);
        int at = all.indexOf("\"8:1\"");
        return at < 0 ? "(no 8:1)" : all.substring(at, all.indexOf('}', at) + 1);
    }

    static native void nativeInit();
    static native boolean nativeChangeLocally(int cls, String folder, String serverId, String fields);
    static native int nativeAddAccount(String host, String user, String password);
    native void nativeStart();
    static native void nativeTerminate();
    static native void nativeProcessEvent(int code, String serverId);
    static native void nativeSearch(String text);
    static native String[] nativeGalEntry(long record);
    static native void nativeTimerExpired(long id);
    static native void nativeHttpEvent(int event, long record);
    static native boolean nativeEnableClasses();
    static native int nativeCount(int cls);
    static native boolean nativeDump(String path);
    static native boolean nativeAddLocally(int cls, String folder, String clientId, String fields);
    static native boolean nativeRemoveLocally(int cls, String folder, String serverId);
    static native int nativeSetTaskSync(int on);
    static native String nativeCollection(int cls);
}
