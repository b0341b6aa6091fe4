package zjx.activesync;

/** What the engine stored, read back for the tests (bound by the session test's probe library). */
public final class SyncStoreProbe {
    public static final int EMAIL = 0, CALENDAR = 1, TASKS = 2, CONTACTS = 3;
    /** Byte offset of the PIM switch in the UI configuration file. */
    public static final int UI_SYNC_PIM = 12;

    public static void load() { System.load(System.getenv("ASB_PROBE_LIB")); }

    public static native int count(int cls);
    public static native String get(int cls, String serverId);
    public static native boolean dump(String path);
    public static native String folder(String serverId);
    public static native int folderCount();
    public static native boolean setUIWord(int offset, int value);
    public static native void reset();
}
