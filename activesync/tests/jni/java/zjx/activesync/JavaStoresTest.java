package zjx.activesync;

import com.zjx.email.jni.eas.CalendarSyncAttendeeData;
import com.zjx.email.jni.eas.CalendarSyncData;
import com.zjx.email.jni.eas.CalendarSyncExceptionData;
import com.zjx.email.jni.eas.ContactSyncData;
import java.nio.file.Path;
import java.nio.file.Paths;
import zjx.test.Check;

/**
 * Calendar entries and contacts of Sync answers reach an application that keeps them in its
 * own Java stores: adds as whole data objects (attendees, recurrence and cancelled instances
 * included), changes as objects carrying the changed fields only, deletes by server id; a
 * change made in the Java store is read back from it and uploaded.
 */
public class JavaStoresTest {
    static final Path DIR = Paths.get(System.getenv("ASB_FILES_DIR"));
    static final int SUCCESS = 1, CHANGE = 2;

    public static void main(String[] args) throws Exception {
        SyncStoreProbe.freshPhone(DIR);
        EasEngineHost.nativeLogEnable(1);

        try (LoopbackServer server = new LoopbackServer("--mail", "1")) {
            JavaStoresHost host = new JavaStoresHost();
            host.DevId = "JAVASTORES1";
            EasEngineHost.nativeRemoveAccounts();
            EasEngineHost.nativeAddAccount(server.host(), false, "alice", "s3cret", "");
            host.start();
            host.onEngine(() -> EasEngineHost.nativeSaveUISettings(1, 1, 1, 0));
            host.onEngine(() -> SyncStoreProbe.setUIWord(SyncStoreProbe.UI_SYNC_PIM, 1));
            host.screenEvents.clear();
            host.processEvent(2, null);
            Check.eq("initial sync succeeds", SUCCESS, FullSyncTest.awaitResult(host, 0));
            Check.eq("inbox sync succeeds", SUCCESS, FullSyncTest.awaitResult(host, 0));

            // A weekly meeting with two attendees and a cancelled instance.
            server.control("{\"op\":\"add\",\"coll\":\"8\",\"id\":\"8:5\",\"fields\":{"
                    + "\"StartTime\":\"20261210T090000Z\",\"EndTime\":\"20261210T100000Z\","
                    + "\"Subject\":\"Weekly\",\"UID\":\"w-1\",\"Reminder\":\"15\",\"BusyStatus\":\"2\","
                    + "\"Attendees\":[{\"Attendee_Email\":\"ann@example.test\",\"Attendee_Name\":\"Ann\"},"
                    + "{\"Attendee_Email\":\"cy@example.test\",\"Attendee_Name\":\"Cy\"}],"
                    + "\"Recurrence\":{\"Recurrence_Type\":\"1\",\"Recurrence_Interval\":\"1\","
                    + "\"Recurrence_DayOfWeek\":\"16\"},"
                    + "\"Exceptions\":[{\"Exception_Deleted\":\"1\",\"Exception_StartTime\":\"20261217T090000Z\"}]}}");
            host.processEvent(5, "8");
            Check.eq("calendar sync succeeds", SUCCESS, FullSyncTest.awaitResult(host, 1));
            Check.eq("nothing in the recording store", 0, SyncStoreProbe.count(SyncStoreProbe.CALENDAR));

            CalendarSyncData planning = host.calendar.get("8:1");
            Check.isTrue("single entry reached the Java store", planning != null);
            Check.eq("subject", "Planning", planning.Subject);
            Check.eq("location", "Room 4", planning.Location);
            Check.eq("folder", "8", planning.ParentId);
            Check.eq("start", "20261217T090000Z", planning.StartTime);
            Check.eq("not recurring", -1, planning.Recurrence_Type);
            Check.eq("no attendees", 0, planning.attendeeCount());

            CalendarSyncData weekly = host.calendar.get("8:5");
            Check.isTrue("series reached the Java store", weekly != null);
            Check.eq("series subject", "Weekly", weekly.Subject);
            Check.eq("uid", "w-1", weekly.UID);
            Check.eq("reminder", 15, weekly.Reminder);
            Check.eq("busy status", 2, weekly.BusyStatus);
            Check.eq("weekly", 1, weekly.Recurrence_Type);
            Check.eq("every week", 1, weekly.Recurrence_Interval);
            Check.eq("on Thursdays", 16, weekly.Recurrence_DayOfWeek);
            Check.eq("two attendees", 2, weekly.attendeeCount());
            CalendarSyncAttendeeData cy = weekly.getAttendeeData(1);
            Check.eq("second attendee's address", "cy@example.test", cy.Email);
            Check.eq("second attendee's name", "Cy", cy.Name);
            Check.eq("one exception", 1, weekly.exceptionCount());
            CalendarSyncExceptionData cancelled = weekly.getExceptionData(0);
            Check.eq("instance cancelled", 1, cancelled.Exception_IsDeleted);
            Check.eq("cancelled instance's start", "20261217T090000Z", cancelled.Exception_ExStartTime);

            // A server change carries the changed field alone; the recurrence is left as it is.
            server.control("{\"op\":\"change\",\"coll\":\"8\",\"id\":\"8:1\",\"fields\":{\"Location\":\"Room 9\"}}");
            server.control("{\"op\":\"delete\",\"coll\":\"8\",\"id\":\"8:5\"}");
            host.processEvent(5, "8");
            Check.eq("calendar change sync succeeds", SUCCESS, FullSyncTest.awaitResult(host, 1));
            Check.isTrue("one change handed over", host.calendarChanges.size() == 1);
            CalendarSyncData change = host.calendarChanges.get(0);
            Check.eq("change names the entry", "8:1", change.ServerId);
            Check.eq("changed location", "Room 9", change.Location);
            Check.eq("recurrence not changed", -2, change.Recurrence_Type);
            Check.eq("unchanged subject not sent", null, change.Subject);
            Check.isTrue("server delete reached the Java store", host.deleted.contains("calendar 8:5")
                    && !host.calendar.containsKey("8:5"));

            // Contacts: the addresses go over bare, phone synonyms fill their field.
            server.control("{\"op\":\"add\",\"coll\":\"9\",\"id\":\"9:2\",\"fields\":{\"FirstName\":\"Dan\","
                    + "\"LastName\":\"Ng\",\"Email1Address\":\"\\\"Dan Ng\\\" <dan@example.test>\","
                    + "\"CarPhoneNumber\":\"+15550199\",\"CompanyName\":\"Acme\"}}");
            host.processEvent(4, "9");
            Check.eq("contacts sync succeeds", SUCCESS, FullSyncTest.awaitResult(host, 3));
            Check.eq("nothing in the recording store", 0, SyncStoreProbe.count(SyncStoreProbe.CONTACTS));
            ContactSyncData carol = host.contacts.get("9:1");
            Check.isTrue("contact reached the Java store", carol != null);
            Check.eq("first name", "Carol", carol.FirstName);
            Check.eq("last name", "Jones", carol.LastName);
            Check.eq("mobile", "+15550100", carol.MobilePhoneNumber);
            Check.eq("address", "carol@example.test", carol.Email1Address);
            Check.eq("contact folder", "9", carol.ParentId);
            ContactSyncData dan = host.contacts.get("9:2");
            Check.isTrue("second contact reached the Java store", dan != null);
            Check.eq("display name dropped from the address", "dan@example.test", dan.Email1Address);
            Check.eq("car phone", "+15550199", dan.CarPhoneNumber);
            Check.eq("company", "Acme", dan.CompanyName);

            server.control("{\"op\":\"change\",\"coll\":\"9\",\"id\":\"9:1\",\"fields\":{\"JobTitle\":\"Chief\"}}");
            host.processEvent(4, "9");
            Check.eq("contacts change sync succeeds", SUCCESS, FullSyncTest.awaitResult(host, 3));
            Check.isTrue("one contact change", host.contactChanges.size() == 1);
            ContactSyncData cc = host.contactChanges.get(0);
            Check.eq("contact change names it", "9:1", cc.ServerId);
            Check.eq("changed title", "Chief", cc.JobTitle);
            Check.eq("unchanged name not sent", null, cc.FirstName);

            // Limits: at most 100 attendees go over; exceptions only with a recurrence; an
            // address of 320 characters refuses the contact before Java sees it, 319 pass.
            StringBuilder crowd = new StringBuilder();
            for (int i = 0; i < 101; i++)
                crowd.append(i == 0 ? "" : ",").append("{\"Attendee_Email\":\"p" + i + "@example.test\"}");
            server.control("{\"op\":\"add\",\"coll\":\"8\",\"id\":\"8:6\",\"fields\":{\"Subject\":\"All hands\","
                    + "\"StartTime\":\"20261218T090000Z\",\"Attendees\":[" + crowd + "]}}");
            server.control("{\"op\":\"add\",\"coll\":\"8\",\"id\":\"8:7\",\"fields\":{\"Subject\":\"Once\","
                    + "\"StartTime\":\"20261219T090000Z\","
                    + "\"Exceptions\":[{\"Exception_Deleted\":\"1\",\"Exception_StartTime\":\"20261226T090000Z\"}]}}");
            host.processEvent(5, "8");
            Check.eq("limits sync succeeds", SUCCESS, FullSyncTest.awaitResult(host, 1));
            Check.eq("first 100 attendees handed over", 100, host.calendar.get("8:6").attendeeCount());
            Check.eq("the 100th attendee", "p99@example.test", host.calendar.get("8:6").getAttendeeData(99).Email);
            Check.eq("no exceptions without a recurrence", 0, host.calendar.get("8:7").exceptionCount());
            Check.eq("single entry stays single", -1, host.calendar.get("8:7").Recurrence_Type);

            String local319 = "a".repeat(319 - "@example.test".length());
            server.control("{\"op\":\"add\",\"coll\":\"9\",\"id\":\"9:3\",\"fields\":{\"FirstName\":\"Long\","
                    + "\"Email2Address\":\"" + local319 + "@example.test\"}}");
            host.processEvent(4, "9");
            Check.eq("319-character address sync succeeds", SUCCESS, FullSyncTest.awaitResult(host, 3));
            Check.eq("319-character address kept whole", 319,
                    host.contacts.get("9:3") == null ? -1 : host.contacts.get("9:3").Email2Address.length());
            server.control("{\"op\":\"add\",\"coll\":\"9\",\"id\":\"9:4\",\"fields\":{\"FirstName\":\"Longer\","
                    + "\"Email2Address\":\"b" + local319 + "@example.test\"}}");
            host.processEvent(4, "9");
            FullSyncTest.awaitResult(host, 3);
            Check.isTrue("320-character address refused before Java", !host.contacts.containsKey("9:4"));

            // A change made in the Java store is read back from it for the upload.
            synchronized (host) { host.calendar.get("8:1").Location = "Room 12"; }
            Check.isTrue("queued", host.onEngine(() -> SyncStoreProbe.queue(1, "8", CHANGE, "8:1")));
            host.processEvent(5, "8");
            Check.eq("upload succeeds", SUCCESS, FullSyncTest.awaitResult(host, 1));
            String held = server.items();
            held = held.substring(held.indexOf("\"8:1\""));
            Check.isTrue("the Java store's location reached the server: " + held,
                    held.contains("\"Location\": \"Room 12\"") && held.contains("\"Subject\": \"Planning\""));
            Check.eq("nothing left to send", 0, (int) host.onEngine(() -> SyncStoreProbe.queueCount()));
            host.terminate();
        }
        Check.finish();
    }
}
