package com.zjx.email.jni.eas;

/** One changed or cancelled instance of a recurring calendar entry. */
public class CalendarSyncExceptionData {
    public String Exception_StartTime, Exception_EndTime, Exception_ExStartTime;
    public String Exception_Subject, Exception_Location, Exception_Description;
    public int Exception_IsDeleted, Exception_AlldayEvent;
}
