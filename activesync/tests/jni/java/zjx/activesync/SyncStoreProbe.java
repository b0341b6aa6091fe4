package zjx.activesync;

/** What the engine stored, read back for the tests (bound by the session test's probe library). */
public final class SyncStoreProbe {
    public static final int EMAIL = 0, CALENDAR = 1, TASKS = 2, CONTACTS = 3;
    /** Byte offset of the PIM switch in the UI configuration file. */
    public static final int UI_SYNC_PIM = 12;
    public static final int UI_RETRIEVE_INTERVAL = 28;

    public static void load() { System.load(System.getenv("ASB_PROBE_LIB")); }

    /** A fresh phone in dir: no session, UI, package or store files of an earlier run; the
     *  application's glue and this probe loaded. */
    public static void freshPhone(java.nio.file.Path dir) throws java.io.IOException {
        for (String f : new String[] {"session.eas", "uiconfig.eas", "pkg.dat", "letterbase.db"})
            java.nio.file.Files.deleteIfExists(dir.resolve(f));
        EasEngineHost.loadGlue();
        load();
    }

    public static native int count(int cls);
    public static native String get(int cls, String serverId);
    public static native boolean dump(String path);
    public static native String folder(String serverId);
    public static native int folderCount();
    public static native boolean setUIWord(int offset, int value);
    public static native void reset();
    /** Local changes (call them on the engine thread): merge fields into a stored item, */
    public static native boolean change(int cls, String serverId, String fields);
    /** keep an item created on the device under its client id, */
    public static native boolean putLocal(int cls, String clientId, String fields);
    /** remove an item the user deleted, */
    public static native boolean remove(int cls, String serverId);
    /** and enter an add (0), delete (1), change (2) or fetch (3) into the sync queue. */
    public static native boolean queue(int cls, String parentId, int kind, String id);
    public static native int queueCount();
}
