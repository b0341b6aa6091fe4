package zjx.activesync;

import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;

/**
 * The engine object of an application that keeps the sync queue itself: the changes made on
 * the phone wait in this list until the engine takes them for a Sync request. A search puts
 * the server id it found into SQTServerId before it answers true.
 */
public class JavaQueueHost extends EasEngineHost {
    public String SQTServerId;
    /** Each entry: parent id, kind (0 add, 1 delete, 2 change, 3 fetch), server id, class. */
    public final List<Object[]> queue = new ArrayList<>();
    public final List<String> calls = new ArrayList<>();

    public synchronized void put(String parent, int kind, String serverId, int cls) {
        queue.add(new Object[] {parent, kind, serverId, cls});
    }
    public synchronized boolean EAS_SQTDB_SearchSQTItem(String parent, int kind) {
        calls.add("search " + parent + " " + kind);
        for (Object[] e : queue)
            if (e[0].equals(parent) && (int) e[1] == kind) {
                SQTServerId = (String) e[2];
                return true;
            }
        SQTServerId = null;
        return false;
    }
    public synchronized boolean EAS_SQTDB_DeleteItem(String serverId) {
        calls.add("delete " + serverId);
        for (Iterator<Object[]> it = queue.iterator(); it.hasNext();)
            if (it.next()[2].equals(serverId)) {
                it.remove();
                return true;
            }
        return false;
    }
    public synchronized boolean EAS_SQTDB_ClearClassDB(int cls) {
        calls.add("clear " + cls);
        queue.removeIf(e -> (int) e[3] == cls);
        return true;
    }
    public synchronized int EAS_SQTDB_GetDBNum() { return queue.size(); }
    public synchronized int size() { return queue.size(); }
}
