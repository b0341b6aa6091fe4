package com.zjx.email.jni.eas;

/** One attendee of a calendar entry. */
public class CalendarSyncAttendeeData {
    public String Name, Email;
    public int Status, Type;
}
