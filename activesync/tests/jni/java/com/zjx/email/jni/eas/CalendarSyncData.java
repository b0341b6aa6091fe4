package com.zjx.email.jni.eas;

import java.util.ArrayList;
import java.util.List;

/** A calendar entry as the application's calendar store exchanges it with the engine. */
public class CalendarSyncData {
    public String ServerId, ParentId;
    public String StartTime, EndTime, DtStamp, Subject, Location, UID, Description;
    public String OrganizerEmail, OrganizerName;
    public int AllDayEvent, Reminder, BusyStatus, Sensitivity, MeetingStatus, Bias;
    public int Recurrence_Type, Recurrence_Occurrences, Recurrence_Interval, Recurrence_DayOfWeek;
    public int Recurrence_DayOfMonth, Recurrence_WeekOfMonth, Recurrence_MonthOfYear;
    public String Recurrence_Until;
    public int Recurrence_IsExceptionFlag;

    // Objects the engine makes are allocated without a constructor: the lists start null.
    private List<CalendarSyncExceptionData> exceptions;
    private List<CalendarSyncAttendeeData> attendees;

    private static <T> boolean put(List<T> list, int index, T value) {
        if (index < 0 || index > list.size()) return false;
        if (index == list.size()) list.add(value);
        else list.set(index, value);
        return true;
    }

    public boolean setExceptionData(int index, CalendarSyncExceptionData data) {
        if (exceptions == null) exceptions = new ArrayList<>();
        Recurrence_IsExceptionFlag = 1;
        return put(exceptions, index, data);
    }

    public CalendarSyncExceptionData getExceptionData(int index) {
        return exceptions != null && index >= 0 && index < exceptions.size() ? exceptions.get(index) : null;
    }

    public boolean setAttendeeData(int index, CalendarSyncAttendeeData data) {
        if (attendees == null) attendees = new ArrayList<>();
        return put(attendees, index, data);
    }

    public CalendarSyncAttendeeData getAttendeeData(int index) {
        return attendees != null && index >= 0 && index < attendees.size() ? attendees.get(index) : null;
    }

    public int attendeeCount() { return attendees == null ? 0 : attendees.size(); }
    public int exceptionCount() { return exceptions == null ? 0 : exceptions.size(); }
}
