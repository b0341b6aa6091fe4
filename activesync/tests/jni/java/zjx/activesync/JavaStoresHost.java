package zjx.activesync;

import com.zjx.email.jni.eas.CalendarSyncData;
import com.zjx.email.jni.eas.ContactSyncData;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The engine object of an application that keeps calendar entries and contacts in its own
 * Java stores: the engine hands every store operation to these methods. Changes are kept as
 * they arrived (the objects carry only the changed fields); the stores keep the added objects.
 */
public class JavaStoresHost extends EasEngineHost {
    public final Map<String, CalendarSyncData> calendar = new LinkedHashMap<>();
    public final Map<String, ContactSyncData> contacts = new LinkedHashMap<>();
    public final List<CalendarSyncData> calendarChanges = new ArrayList<>();
    public final List<ContactSyncData> contactChanges = new ArrayList<>();
    public final List<String> deleted = new ArrayList<>();

    public synchronized boolean EAS_CalendarDB_AddItem(CalendarSyncData d) {
        calendar.put(d.ServerId, d);
        return true;
    }
    public synchronized boolean EAS_CalendarDB_ChangeItem(CalendarSyncData d) {
        calendarChanges.add(d);
        return calendar.containsKey(d.ServerId);
    }
    public synchronized CalendarSyncData EAS_CalendarDB_FetchItem(String id) { return calendar.get(id); }
    public synchronized boolean EAS_CalendarDB_DeleteItem(String id) {
        deleted.add("calendar " + id);
        return calendar.remove(id) != null;
    }
    public synchronized boolean EAS_CalendarDB_ChangeServerId(String cid, String sid) {
        CalendarSyncData d = calendar.remove(cid);
        if (d == null) return false;
        d.ServerId = sid;
        calendar.put(sid, d);
        return true;
    }
    public synchronized boolean EAS_CalendarDB_ClearDB() { calendar.clear(); return true; }
    public synchronized int EAS_CalendarDB_GetDBNum() { return calendar.size(); }
    public boolean EAS_CalendarDB_SQTDBUpdate() { return true; }

    public synchronized boolean EAS_ContactDB_AddItem(ContactSyncData d) {
        contacts.put(d.ServerId, d);
        return true;
    }
    public synchronized boolean EAS_ContactDB_ChangeItem(ContactSyncData d) {
        contactChanges.add(d);
        return contacts.containsKey(d.ServerId);
    }
    public synchronized ContactSyncData EAS_ContactDB_FetchItem(String id) { return contacts.get(id); }
    public synchronized boolean EAS_ContactDB_DeleteItem(String id) {
        deleted.add("contact " + id);
        return contacts.remove(id) != null;
    }
    public synchronized boolean EAS_ContactDB_ChangeServerId(String cid, String sid) {
        ContactSyncData d = contacts.remove(cid);
        if (d == null) return false;
        d.ServerId = sid;
        contacts.put(sid, d);
        return true;
    }
    public synchronized boolean EAS_ContactDB_ClearDB() { contacts.clear(); return true; }
    public synchronized int EAS_ContactDB_GetDBNum() { return contacts.size(); }
    public boolean EAS_ContactDB_SQTDBUpdate() { return true; }
}
