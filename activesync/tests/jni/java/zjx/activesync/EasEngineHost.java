package zjx.activesync;

import java.util.concurrent.BlockingQueue;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The email application's Java engine object as the engine sees it: timers, network, proxy and
 * device identity, and event delivery. Every call into the engine runs on one engine thread, as
 * the application does; the native methods are bound by the application's JNI glue.
 */
public class EasEngineHost {
    // Fields the engine reads by name.
    public String DevId;
    public String mProxyAddress;
    public int mProxyPort = -1;

    public volatile boolean devIdValid = true;
    public volatile boolean proxyValid = false;
    public volatile boolean networkUp = true;

    /** Events posted to the screens: {class, response code}. */
    public final BlockingQueue<int[]> screenEvents = new LinkedBlockingQueue<>();
    /** Progress steps told to the screens while a request runs. */
    public final BlockingQueue<int[]> progressEvents = new LinkedBlockingQueue<>();
    /** Security policies handed over (the fifty words of each). */
    public final BlockingQueue<int[]> policies = new LinkedBlockingQueue<>();
    /** GAL search results handed over (the eleven properties of each, null where absent). */
    public final BlockingQueue<String[]> galEntries = new LinkedBlockingQueue<>();
    /** Ids of timers whose expiry was handed back to the engine. */
    public final BlockingQueue<Long> expiredTimers = new LinkedBlockingQueue<>();

    private final ExecutorService engine = Executors.newSingleThreadExecutor(r -> {
        Thread t = new Thread(r, "eas-engine");
        t.setDaemon(true);
        return t;
    });
    private final ScheduledExecutorService timers = Executors.newSingleThreadScheduledExecutor(r -> {
        Thread t = new Thread(r, "eas-timers");
        t.setDaemon(true);
        return t;
    });
    private final AtomicInteger nextTimer = new AtomicInteger(1);
    private final ConcurrentHashMap<Long, ScheduledFuture<?>> armed = new ConcurrentHashMap<>();
    private final ConcurrentHashMap<Long, Long> delays = new ConcurrentHashMap<>();

    /** An armed timer started with this period (the newest), or -1. */
    public long armedWith(long delayMs) {
        long found = -1;
        for (Long id : armed.keySet())
            if (delays.getOrDefault(id, -1L) == delayMs && id > found) found = id;
        return found;
    }

    /** Lets an armed timer expire now (protocol time moved on); false when it is not armed. */
    public boolean fire(long id) {
        ScheduledFuture<?> f = armed.remove(id);
        if (f == null) return false;
        f.cancel(false);
        engine.submit(() -> { expiredTimers.add(id); nativeTimerExpired(id); });
        return true;
    }

    public void networkChange(int state) { onEngine(() -> { nativeNetworkChange(state); return null; }); }
    public void callEvent(int type) { onEngine(() -> { nativeCallEvent(type); return null; }); }

    public static void loadGlue() {
        System.load(System.getenv("ASA_GLUE_LIB"));
        nativeInit();
    }

    /** A started engine with the only account, alice's on the server at host ("address:port"). */
    public static EasEngineHost started(String devId, String host) {
        EasEngineHost engine = new EasEngineHost();
        engine.DevId = devId;
        nativeRemoveAccounts();
        nativeAddAccount(host, false, "alice", "s3cret", "");
        engine.start();
        return engine;
    }

    /** Runs work on the engine thread and waits for it. */
    public <T> T onEngine(Callable<T> work) {
        try {
            Future<T> f = engine.submit(work);
            return f.get(30, TimeUnit.SECONDS);
        } catch (Exception e) {
            throw new RuntimeException(e);
        }
    }

    public void start() { onEngine(() -> { nativeStart(); return null; }); }
    public void terminate() { onEngine(() -> { nativeTerminate(); return null; }); }
    public void processEvent(int code, String serverId) {
        onEngine(() -> { nativeProcessEvent(code, serverId, null, null, null); return null; });
    }
    public void search(String text) {
        onEngine(() -> { nativeProcessEvent(17, null, null, null, text); return null; });
    }

    // ---- Methods the engine calls.
    public int setTimer(long delayMs) {
        long id = nextTimer.getAndIncrement();
        delays.put(id, delayMs);
        armed.put(id, timers.schedule(() -> {
            if (armed.remove(id) != null) {
                engine.submit(() -> { expiredTimers.add(id); nativeTimerExpired(id); });
            }
        }, delayMs, TimeUnit.MILLISECONDS));
        return (int) id;
    }

    public void killTimer(long id) {
        ScheduledFuture<?> f = armed.remove(id);
        if (f != null) f.cancel(false);
    }

    public boolean isNetworkAvailable() { return networkUp; }
    public boolean getProxySettings() { return proxyValid; }
    public boolean getDevId() { return devIdValid; }

    public void postEventToExternalApp(int cls, int code, long record) {
        // Code 0 with a record is a progress step (a mail stored, changed or deleted, a list
        // refresh) unless it hands over a GAL search result; 26 and 27 with a record hand over
        // the security policy (records are copied now: each lives for this call only); every
        // other event is a request's result.
        String[] gal = record != 0 ? nativeGalEntry(record) : null;
        if (gal != null) galEntries.add(gal);
        else if (code == 0 && record != 0) progressEvents.add(new int[] {cls, code});
        else if (cls == 0 && (code == 26 || code == 27) && record != 0) {
            int[] words = nativePolicyWords(record);
            if (words != null) policies.add(words);
        }
        else screenEvents.add(screenEvent(cls, code, record));
    }

    /** A request's result: class and code, then the words of its record when it has one. */
    static int[] screenEvent(int cls, int code, long record) {
        int[] words = record != 0 ? nativeNotifyWords(record) : null;
        int[] e = new int[2 + (words != null ? words.length : 0)];
        e[0] = cls;
        e[1] = code;
        if (words != null) System.arraycopy(words, 0, e, 2, words.length);
        return e;
    }

    public void postEventToEAS(int type, int code, long record) {
        engine.submit(() -> nativeHttpEvent(code, record));
    }

    public boolean EAS_SyncRequestToSyncManager(int cls) { return true; }

    // ---- Bound by the JNI glue.
    static native void nativeInit();
    static native int[] nativePolicyWords(long record);
    static native String[] nativeGalEntry(long record);
    static native int[] nativeNotifyWords(long record);
    static native void nativeNetworkChange(int state);
    static native void nativeCallEvent(int type);
    static native int nativeAddAccount(String host, boolean ssl, String user, String password, String domain);
    static native void nativeRemoveAccounts();
    native void nativeStart();
    static native void nativeTerminate();
    static native void nativeProcessEvent(int code, String serverId, String filePath, String fileName, String search);
    static native void nativeTimerExpired(long id);
    static native void nativeHttpEvent(int event, long record);
    static native int nativeLogEnable(int flag);
    static native int nativeSetTimer(int ms);
    static native String nativeProxy();
    /** Stores the user's switches through the UI configuration file (email, contacts, calendar, push). */
    static native int nativeSaveUISettings(int email, int contacts, int calendar, int push);
    static native int nativeSaveTaskSetting(int on);
    static native int nativeTaskSetting();
}
