// Calendar and contact items handed to and read from the application's Java stores. The data
// objects are allocated without a constructor, so every field the engine does not set stays
// 0 or null; texts that are absent are never set, and a null or empty Java text reads as
// absent. Every local reference taken is deleted before returning.
#include "eas_pim_jni.h"

#include <stddef.h>
#include <string.h>

#include <zjx/base/byte_order.h>

#include "eas_jni_bridge.h"
#include "eas_platform.h"

namespace {

constexpr jint kJniVersion = 0x10006;
constexpr int kMaxListed = 100; // exceptions and attendees handed over or read back
constexpr size_t kAddressBuffer = 320;

const char kCalendarData[] = "com/zjx/email/jni/eas/CalendarSyncData";
const char kExceptionData[] = "com/zjx/email/jni/eas/CalendarSyncExceptionData";
const char kAttendeeData[] = "com/zjx/email/jni/eas/CalendarSyncAttendeeData";
const char kContactData[] = "com/zjx/email/jni/eas/ContactSyncData";

constexpr int32_t kOk = 1;
constexpr int32_t kFailed = 2;

bool ClearException(JNIEnv* env)
{
    if (!env->ExceptionCheck())
        return false;
    env->ExceptionClear();
    return true;
}

// A local reference deleted at the end of its scope.
template <typename T> struct Local {
    JNIEnv* env;
    T ref;
    Local(JNIEnv* e, T r) : env(e), ref(r) { }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    ~Local()
    {
        if (ref)
            env->DeleteLocalRef(ref);
    }
    explicit operator bool() const { return ref != nullptr; }
};

// The current thread's environment (already attached: never attached here).
JNIEnv* Env()
{
    JNIEnv* env = nullptr;
    if (!g_EASJVM || g_EASJVM->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK)
        return nullptr;
    return env;
}

jclass FindData(JNIEnv* env, const char* name)
{
    jclass cls = env->FindClass(name);
    if (!cls) {
        ClearException(env);
        EAS_LOG("[EAS_PimJni] data class %s not found", name);
    }
    return cls;
}

jobject NewData(JNIEnv* env, jclass cls)
{
    jobject obj = env->AllocObject(cls);
    if (!obj)
        ClearException(env);
    return obj;
}

// Calls a boolean method of the engine object with one object argument.
int32_t CallWithObject(const char* method, const char* sig, jobject arg)
{
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, method, sig);
    if (!env || !id) {
        EAS_LOG("[EAS_PimJni] %s cannot be called", method);
        return kFailed;
    }
    jboolean done = env->CallBooleanMethod(g_EASObject, id, arg);
    if (ClearException(env))
        return kFailed;
    return done ? kOk : kFailed;
}

// Calls an object-returning method of the engine object with the server id.
jobject CallFetch(JNIEnv** env, const char* method, const char* sig, const char* sid)
{
    jmethodID id = JNI_GetMethodId(env, method, sig);
    if (!*env || !id || !sid)
        return nullptr;
    Local<jstring> text(*env, (*env)->NewStringUTF(sid));
    if (!text) {
        ClearException(*env);
        return nullptr;
    }
    jobject obj = (*env)->CallObjectMethod(g_EASObject, id, text.ref);
    if (ClearException(*env))
        return nullptr;
    return obj;
}

void SetText(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* text)
{
    if (text)
        Set_JAVA_Object_String_field(obj, name, text, env, cls);
}
void SetInt(JNIEnv* env, jobject obj, jclass cls, const char* name, int32_t value)
{
    Set_JAVA_Object_Int_field(obj, name, value, env, cls);
}

// ---- Calendar.

void SetRecurrence(JNIEnv* env, jobject obj, jclass cls, const EASRecurrence& r)
{
    SetInt(env, obj, cls, "Recurrence_Type", r.nType);
    SetText(env, obj, cls, "Recurrence_Until", r.pcUntil);
    SetInt(env, obj, cls, "Recurrence_Occurrences", r.nOccurrences);
    SetInt(env, obj, cls, "Recurrence_Interval", r.nInterval);
    // The day of week is a bit set kept in one unsigned byte.
    SetInt(env, obj, cls, "Recurrence_DayOfWeek", static_cast<uint8_t>(r.nDayOfWeek));
    SetInt(env, obj, cls, "Recurrence_DayOfMonth", r.nDayOfMonth);
    SetInt(env, obj, cls, "Recurrence_WeekOfMonth", r.nWeekOfMonth);
    SetInt(env, obj, cls, "Recurrence_MonthOfYear", r.nMonthOfYear);
}

// Hands the exceptions over in slot order, up to the first empty slot; false on a failure.
bool PutExceptions(JNIEnv* env, jobject obj, jclass cls, const EASCalendarItem* item)
{
    if (!item->apstExceptions[0])
        return true;
    jmethodID set = env->GetMethodID(
        cls, "setExceptionData", "(ILcom/zjx/email/jni/eas/CalendarSyncExceptionData;)Z");
    if (!set) {
        ClearException(env);
        EAS_LOG("[EAS_PimJni] setExceptionData not found");
        return false;
    }
    Local<jclass> xcls(env, FindData(env, kExceptionData));
    if (!xcls)
        return false;
    for (int i = 0; i < kMaxListed && item->apstExceptions[i]; ++i) {
        const EASCalException* x = item->apstExceptions[i];
        Local<jobject> xo(env, NewData(env, xcls.ref));
        if (!xo)
            return false;
        if (x->pcStartTime && x->pcEndTime) {
            SetText(env, xo.ref, xcls.ref, "Exception_StartTime", x->pcStartTime);
            SetText(env, xo.ref, xcls.ref, "Exception_EndTime", x->pcEndTime);
        }
        SetText(env, xo.ref, xcls.ref, "Exception_ExStartTime", x->pcExceptionStartTime);
        SetText(env, xo.ref, xcls.ref, "Exception_Subject", x->pcSubject);
        SetText(env, xo.ref, xcls.ref, "Exception_Location", x->pcLocation);
        SetText(env, xo.ref, xcls.ref, "Exception_Description", x->pcBody);
        SetInt(env, xo.ref, xcls.ref, "Exception_IsDeleted", x->nIsDeleted);
        SetInt(env, xo.ref, xcls.ref, "Exception_AlldayEvent", x->nAllDayEvent);
        env->CallBooleanMethod(obj, set, static_cast<jint>(i), xo.ref);
        if (ClearException(env))
            return false;
    }
    return true;
}

bool PutAttendees(JNIEnv* env, jobject obj, jclass cls, const EASCalendarItem* item)
{
    if (!item->apstAttendees[0])
        return true;
    jmethodID set = env->GetMethodID(
        cls, "setAttendeeData", "(ILcom/zjx/email/jni/eas/CalendarSyncAttendeeData;)Z");
    if (!set) {
        ClearException(env);
        EAS_LOG("[EAS_PimJni] setAttendeeData not found");
        return false;
    }
    Local<jclass> acls(env, FindData(env, kAttendeeData));
    if (!acls)
        return false;
    for (int i = 0; i < kMaxListed && item->apstAttendees[i]; ++i) {
        const EASAttendee* a = item->apstAttendees[i];
        Local<jobject> ao(env, NewData(env, acls.ref));
        if (!ao)
            return false;
        SetText(env, ao.ref, acls.ref, "Name", a->pcName);
        SetText(env, ao.ref, acls.ref, "Email", a->pcEmail);
        SetInt(env, ao.ref, acls.ref, "Status", a->nStatus);
        SetInt(env, ao.ref, acls.ref, "Type", a->nType);
        env->CallBooleanMethod(obj, set, static_cast<jint>(i), ao.ref);
        if (ClearException(env))
            return false;
    }
    return true;
}

const char kCalendarObjectSig[] = "(Lcom/zjx/email/jni/eas/CalendarSyncData;)Z";
const char kContactObjectSig[] = "(Lcom/zjx/email/jni/eas/ContactSyncData;)Z";

// ---- Contacts: the Java field of each contact element index (null: not carried).

#define CON_FIELD(java, member)                                                                    \
    {                                                                                              \
        java, offsetof(EASContactItem, member)                                                     \
    }
struct ConField {
    const char* java;
    size_t offset;
};
// clang-format off
const ConField kContactFields[54] = {
    CON_FIELD("Anniversary", pcAnniversary), {nullptr, 0},
    CON_FIELD("AssistantTelephoneNumber", pcAssistantPhoneNumber),
    CON_FIELD("Birthday", pcBirthday), CON_FIELD("Body", pcBody), {nullptr, 0}, {nullptr, 0},
    CON_FIELD("Business2PhoneNumber", pcBusiness2PhoneNumber),
    CON_FIELD("BusinessAddressCity", pcBusinessAddressCity),
    CON_FIELD("BusinessAddressCountry", pcBusinessAddressCountry),
    CON_FIELD("BusinessAddressPostalCode", pcBusinessAddressPostalCode),
    CON_FIELD("BusinessAddressState", pcBusinessAddressState),
    CON_FIELD("BusinessAddressStreet", pcBusinessAddressStreet),
    CON_FIELD("BusinessFaxNumber", pcBusinessFaxNumber),
    CON_FIELD("BusinessPhoneNumber", pcBusinessPhoneNumber),
    CON_FIELD("CarPhoneNumber", pcCarPhoneNumber), {nullptr, 0}, {nullptr, 0},
    CON_FIELD("CompanyName", pcCompanyName), CON_FIELD("Department", pcDepartment),
    CON_FIELD("Email1Address", pcEmail1Address), CON_FIELD("Email2Address", pcEmail2Address),
    CON_FIELD("Email3Address", pcEmail3Address), CON_FIELD("FileAs", pcFileAs),
    CON_FIELD("FirstName", pcFirstName), CON_FIELD("Home2PhoneNumber", pcHome2PhoneNumber),
    CON_FIELD("HomeAddressCity", pcHomeAddressCity),
    CON_FIELD("HomeAddressCountry", pcHomeAddressCountry),
    CON_FIELD("HomeAddressPostalCode", pcHomeAddressPostalCode),
    CON_FIELD("HomeAddressState", pcHomeAddressState),
    CON_FIELD("HomeAddressStreet", pcHomeAddressStreet),
    CON_FIELD("HomeFaxNumber", pcHomeFaxNumber), CON_FIELD("HomePhoneNumber", pcHomePhoneNumber),
    CON_FIELD("JobTitle", pcJobTitle), CON_FIELD("LastName", pcLastName),
    CON_FIELD("MiddleName", pcMiddleName), CON_FIELD("MobilePhoneNumber", pcMobilePhoneNumber),
    {nullptr, 0},
    CON_FIELD("OtherAddressCity", pcOtherAddressCity),
    CON_FIELD("OtherAddressCountry", pcOtherAddressCountry),
    CON_FIELD("OtherAddressPostalCode", pcOtherAddressPostalCode),
    CON_FIELD("OtherAddressState", pcOtherAddressState),
    CON_FIELD("OtherAddressStreet", pcOtherAddressStreet),
    CON_FIELD("OfficeLocation", pcOfficeLocation), CON_FIELD("PagerNumber", pcPagerNumber),
    CON_FIELD("Picture", pcPicture), CON_FIELD("RadioPhoneNumber", pcRadioPhoneNumber),
    {nullptr, 0},
    CON_FIELD("Suffix", pcSuffix), CON_FIELD("Title", pcTitle), CON_FIELD("WebPage", pcWebPage),
    {nullptr, 0},
    CON_FIELD("YomiFirstName", pcYomiFirstName), CON_FIELD("YomiLastName", pcYomiLastName),
};
// Element names 54 to 61 (the ...TelephoneNumber synonyms) carry these indices' fields.
const int kPhoneSynonyms[8] = {2, 7, 14, 15, 25, 32, 36, 46};
// The second record's texts by position (null: not carried).
const char* const kContact2Fields[10] = {"AccountName", "CompanyMainPhone", nullptr, nullptr,
    "IMAddress", "IMAddress2", "IMAddress3", "ManagerName", "MMS", "NickName"};
// clang-format on
#undef CON_FIELD

char*& ContactText(EASContactItem* c, size_t offset)
{
    return *reinterpret_cast<char**>(reinterpret_cast<char*>(c) + offset);
}

bool IsAddress(int index) { return index >= 20 && index <= 22; }

// Sets one contact field; addresses go over as the bare address.
void SetContactField(JNIEnv* env, jobject obj, jclass cls, int index, const char* text)
{
    if (!text || !kContactFields[index].java)
        return;
    if (IsAddress(index)) {
        char bare[kAddressBuffer] = {};
        GetEmailAddressFromTagValue(text, bare);
        SetText(env, obj, cls, kContactFields[index].java, bare);
        return;
    }
    SetText(env, obj, cls, kContactFields[index].java, text);
}

} // namespace

extern "C" {

int32_t JNI_PimStoreAvailable(int32_t nClass)
{
    JNIEnv* env = Env();
    if (!env || !g_EASObject || (nClass != 1 && nClass != 3))
        return 0;
    Local<jclass> cls(env, env->GetObjectClass(g_EASObject));
    if (!cls)
        return 0;
    jmethodID id = nClass == 1
        ? env->GetMethodID(cls.ref, "EAS_CalendarDB_AddItem", kCalendarObjectSig)
        : env->GetMethodID(cls.ref, "EAS_ContactDB_AddItem", kContactObjectSig);
    ClearException(env);
    return id ? 1 : 0;
}

int32_t JNI_CalendarDB_AddItem(EASRespData* w)
{
    JNIEnv* env = Env();
    if (!env || !w || !w->pstItem)
        return kFailed;
    const EASCalendarItem* item = static_cast<const EASCalendarItem*>(w->pstItem);
    Local<jclass> cls(env, FindData(env, kCalendarData));
    if (!cls)
        return kFailed;
    Local<jobject> obj(env, NewData(env, cls.ref));
    if (!obj)
        return kFailed;
    SetText(env, obj.ref, cls.ref, "ServerId", w->pcServerId);
    SetText(env, obj.ref, cls.ref, "ParentId", w->pcCollectionId);
    SetText(env, obj.ref, cls.ref, "StartTime", item->pcStartTime);
    SetText(env, obj.ref, cls.ref, "EndTime", item->pcEndTime);
    SetText(env, obj.ref, cls.ref, "DtStamp", item->pcDtStamp);
    SetText(env, obj.ref, cls.ref, "Subject", item->pcSubject);
    SetText(env, obj.ref, cls.ref, "Location", item->pcLocation);
    SetText(env, obj.ref, cls.ref, "Description", item->pcBody);
    SetText(env, obj.ref, cls.ref, "OrganizerEmail", item->pcOrganizerEmail);
    SetText(env, obj.ref, cls.ref, "OrganizerName", item->pcOrganizerName);
    SetText(env, obj.ref, cls.ref, "UID", item->pcUID);
    SetInt(env, obj.ref, cls.ref, "AllDayEvent", item->nAllDayEvent);
    SetInt(env, obj.ref, cls.ref, "Reminder", item->nReminder);
    SetInt(env, obj.ref, cls.ref, "MeetingStatus", item->nMeetingStatus);
    SetInt(env, obj.ref, cls.ref, "BusyStatus", item->nBusyStatus);
    SetInt(env, obj.ref, cls.ref, "Sensitivity", item->nSensitivity);
    if (item->stRecurrence.nType == -1) {
        SetInt(env, obj.ref, cls.ref, "Recurrence_Type", -1); // exceptions need a series
    } else {
        SetRecurrence(env, obj.ref, cls.ref, item->stRecurrence);
        if (!PutExceptions(env, obj.ref, cls.ref, item))
            return kFailed;
    }
    if (!PutAttendees(env, obj.ref, cls.ref, item))
        return kFailed;
    return CallWithObject("EAS_CalendarDB_AddItem", kCalendarObjectSig, obj.ref);
}

int32_t JNI_CalendarDB_ChangeItem(EASRespData* w, EASCalChanged* mask)
{
    JNIEnv* env = Env();
    if (!env || !w || !w->pstItem || !mask)
        return kFailed;
    const EASCalendarItem* item = static_cast<const EASCalendarItem*>(w->pstItem);
    Local<jclass> cls(env, FindData(env, kCalendarData));
    if (!cls)
        return kFailed;
    Local<jobject> obj(env, NewData(env, cls.ref));
    if (!obj)
        return kFailed;
    jobject o = obj.ref;
    jclass c = cls.ref;
    SetInt(env, o, c, "Recurrence_Type", -2); // recurrence not changed unless listed below
    SetText(env, o, c, "ServerId", w->pcServerId);
    // Slot 0 counts the calendar element indices that follow it, in arrival order.
    int count = mask->ausSlots[0] > 29 ? 29 : mask->ausSlots[0];
    for (int i = 0; i < count; ++i) {
        switch (mask->ausSlots[1 + i]) {
        case 0:
            SetInt(env, o, c, "AllDayEvent", item->nAllDayEvent);
            break;
        case 2:
            SetText(env, o, c, "Description", item->pcBody);
            break;
        case 4:
            if (item->nBusyStatus != 0)
                SetInt(env, o, c, "BusyStatus", item->nBusyStatus);
            break;
        case 6:
        case 21:
            SetText(env, o, c, "DtStamp", item->pcDtStamp);
            break;
        case 7:
            SetText(env, o, c, "EndTime", item->pcEndTime);
            break;
        case 9:
            SetText(env, o, c, "Location", item->pcLocation);
            break;
        case 10:
            SetInt(env, o, c, "MeetingStatus", item->nMeetingStatus);
            break;
        case 14:
            if (item->stRecurrence.nType != -1)
                SetRecurrence(env, o, c, item->stRecurrence);
            break;
        case 15:
        case 24:
            if (item->nReminder >= 0)
                SetInt(env, o, c, "Reminder", item->nReminder);
            break;
        case 16:
            if (item->nSensitivity != 0)
                SetInt(env, o, c, "Sensitivity", item->nSensitivity);
            break;
        case 17:
            SetText(env, o, c, "StartTime", item->pcStartTime);
            break;
        case 18:
            SetText(env, o, c, "Subject", item->pcSubject);
            break;
        default:
            break; // attendees, exceptions, organizer, time zone and the rest go below or not
        }
    }
    if (!PutExceptions(env, o, c, item) || !PutAttendees(env, o, c, item))
        return kFailed;
    return CallWithObject("EAS_CalendarDB_ChangeItem", kCalendarObjectSig, o);
}

int32_t JNI_CalendarDB_FetchItem(EASRespData* w)
{
    if (!w)
        return kFailed;
    JNIEnv* env = nullptr;
    jobject got = CallFetch(&env, "EAS_CalendarDB_FetchItem",
        "(Ljava/lang/String;)Lcom/zjx/email/jni/eas/CalendarSyncData;", w->pcServerId);
    if (!got)
        return kFailed;
    Local<jobject> obj(env, got);
    Local<jclass> cls(env, FindData(env, kCalendarData));
    if (!cls)
        return kFailed;
    // The caller's cleared record is filled; without one a record is made for the wrapper.
    EASCalendarItem* item = w->pstItem
        ? static_cast<EASCalendarItem*>(w->pstItem)
        : static_cast<EASCalendarItem*>(EAS_malloc(sizeof(EASCalendarItem)));
    if (!item)
        return kFailed;
    jobject o = obj.ref;
    jclass c = cls.ref;
    item->pcStartTime = Get_JAVA_Object_Sring_Field(o, "StartTime", env, c);
    item->pcEndTime = Get_JAVA_Object_Sring_Field(o, "EndTime", env, c);
    item->pcDtStamp = Get_JAVA_Object_Sring_Field(o, "DtStamp", env, c);
    item->pcSubject = Get_JAVA_Object_Sring_Field(o, "Subject", env, c);
    item->pcLocation = Get_JAVA_Object_Sring_Field(o, "Location", env, c);
    item->pcBody = Get_JAVA_Object_Sring_Field(o, "Description", env, c);
    item->pcUID = Get_JAVA_Object_Sring_Field(o, "UID", env, c);
    item->pcOrganizerEmail = Get_JAVA_Object_Sring_Field(o, "OrganizerEmail", env, c);
    item->nAllDayEvent = Get_JAVA_Object_Int_Field(o, "AllDayEvent", env, c);
    item->nReminder = Get_JAVA_Object_Int_Field(o, "Reminder", env, c);
    item->nBusyStatus = Get_JAVA_Object_Int_Field(o, "BusyStatus", env, c);
    item->nSensitivity = Get_JAVA_Object_Int_Field(o, "Sensitivity", env, c);
    item->nMeetingStatus = Get_JAVA_Object_Int_Field(o, "MeetingStatus", env, c);
    // The bias leads the time-zone structure (little-endian minutes).
    zjx::store_le32(item->stTimeZone.abData,
        static_cast<uint32_t>(Get_JAVA_Object_Int_Field(o, "Bias", env, c)));
    EASRecurrence& r = item->stRecurrence;
    r.nType = Get_JAVA_Object_Int_Field(o, "Recurrence_Type", env, c);
    if (r.nType != -1) {
        r.nOccurrences = Get_JAVA_Object_Int_Field(o, "Recurrence_Occurrences", env, c);
        r.nInterval = Get_JAVA_Object_Int_Field(o, "Recurrence_Interval", env, c);
        r.nDayOfWeek
            = static_cast<uint8_t>(Get_JAVA_Object_Int_Field(o, "Recurrence_DayOfWeek", env, c));
        r.nDayOfMonth = Get_JAVA_Object_Int_Field(o, "Recurrence_DayOfMonth", env, c);
        r.nWeekOfMonth = Get_JAVA_Object_Int_Field(o, "Recurrence_WeekOfMonth", env, c);
        r.nMonthOfYear = Get_JAVA_Object_Int_Field(o, "Recurrence_MonthOfYear", env, c);
        r.pcUntil = Get_JAVA_Object_Sring_Field(o, "Recurrence_Until", env, c);
        jmethodID get = env->GetMethodID(
            c, "getExceptionData", "(I)Lcom/zjx/email/jni/eas/CalendarSyncExceptionData;");
        ClearException(env);
        Local<jclass> xcls(env, get ? FindData(env, kExceptionData) : nullptr);
        if (Get_JAVA_Object_Int_Field(o, "Recurrence_IsExceptionFlag", env, c) != 0 && xcls) {
            for (int i = 0; i < kMaxListed; ++i) {
                Local<jobject> xo(env, env->CallObjectMethod(o, get, static_cast<jint>(i)));
                if (ClearException(env) || !xo)
                    break;
                EASCalException* x
                    = static_cast<EASCalException*>(EAS_malloc(sizeof(EASCalException)));
                if (!x)
                    break;
                jclass xc = xcls.ref;
                x->nIsDeleted = Get_JAVA_Object_Int_Field(xo.ref, "Exception_IsDeleted", env, xc);
                x->pcExceptionStartTime
                    = Get_JAVA_Object_Sring_Field(xo.ref, "Exception_ExStartTime", env, xc);
                if (!x->nIsDeleted) {
                    x->nAllDayEvent
                        = Get_JAVA_Object_Int_Field(xo.ref, "Exception_AlldayEvent", env, xc);
                    x->pcBody
                        = Get_JAVA_Object_Sring_Field(xo.ref, "Exception_Description", env, xc);
                    x->pcStartTime
                        = Get_JAVA_Object_Sring_Field(xo.ref, "Exception_StartTime", env, xc);
                    x->pcEndTime
                        = Get_JAVA_Object_Sring_Field(xo.ref, "Exception_EndTime", env, xc);
                    x->pcLocation
                        = Get_JAVA_Object_Sring_Field(xo.ref, "Exception_Location", env, xc);
                    x->pcSubject
                        = Get_JAVA_Object_Sring_Field(xo.ref, "Exception_Subject", env, xc);
                }
                item->apstExceptions[i] = x;
            }
        }
    }
    jmethodID getA = env->GetMethodID(
        c, "getAttendeeData", "(I)Lcom/zjx/email/jni/eas/CalendarSyncAttendeeData;");
    ClearException(env);
    Local<jclass> acls(env, getA ? FindData(env, kAttendeeData) : nullptr);
    for (int i = 0; acls && i < kMaxListed; ++i) {
        Local<jobject> ao(env, env->CallObjectMethod(o, getA, static_cast<jint>(i)));
        if (ClearException(env) || !ao)
            break;
        EASAttendee* a = static_cast<EASAttendee*>(EAS_malloc(sizeof(EASAttendee)));
        if (!a)
            break;
        a->pcName = Get_JAVA_Object_Sring_Field(ao.ref, "Name", env, acls.ref);
        a->pcEmail = Get_JAVA_Object_Sring_Field(ao.ref, "Email", env, acls.ref);
        a->nStatus = Get_JAVA_Object_Int_Field(ao.ref, "Status", env, acls.ref);
        a->nType = Get_JAVA_Object_Int_Field(ao.ref, "Type", env, acls.ref);
        item->apstAttendees[i] = a;
    }
    w->pstItem = item; // the wrapper owns the record from here
    return kOk;
}

int32_t JNI_ContactDB_AddItem(EASContactRespData* w)
{
    if (!w || !w->pstContact || !w->pcServerId || !w->pcCollectionId)
        return kFailed;
    EASContactItem* con = w->pstContact;
    for (int index = 20; index <= 22; ++index) {
        const char* address = ContactText(con, kContactFields[index].offset);
        if (address && strlen(address) >= kAddressBuffer) {
            EAS_LOG("[EAS_PimJni] contact %s: an address longer than %zu characters", w->pcServerId,
                kAddressBuffer - 1);
            return kFailed;
        }
    }
    JNIEnv* env = Env();
    if (!env)
        return kFailed;
    Local<jclass> cls(env, FindData(env, kContactData));
    if (!cls)
        return kFailed;
    Local<jobject> obj(env, NewData(env, cls.ref));
    if (!obj)
        return kFailed;
    SetText(env, obj.ref, cls.ref, "ServerId", w->pcServerId);
    SetText(env, obj.ref, cls.ref, "ParentId", w->pcCollectionId);
    for (int index = 0; index < 54; ++index)
        if (kContactFields[index].java)
            SetContactField(
                env, obj.ref, cls.ref, index, ContactText(con, kContactFields[index].offset));
    if (w->pstContact2)
        for (int i = 0; i < 10; ++i)
            if (kContact2Fields[i])
                SetText(env, obj.ref, cls.ref, kContact2Fields[i], w->pstContact2->apcText[i]);
    return CallWithObject("EAS_ContactDB_AddItem", kContactObjectSig, obj.ref);
}

int32_t JNI_ContactDB_ChangeItem(EASContactRespData* w, EASConChanged* mask)
{
    if (!w || !w->pstContact || !w->pcServerId || !mask)
        return kFailed;
    JNIEnv* env = Env();
    if (!env)
        return kFailed;
    Local<jclass> cls(env, FindData(env, kContactData));
    if (!cls)
        return kFailed;
    Local<jobject> obj(env, NewData(env, cls.ref));
    if (!obj)
        return kFailed;
    SetText(env, obj.ref, cls.ref, "ServerId", w->pcServerId);
    int count = mask->usConChangedCnt > 66 ? 66 : mask->usConChangedCnt;
    for (int i = 0; i < count; ++i) {
        int index = mask->ausConChangedEle[i];
        if (index >= 54 && index <= 61)
            index = kPhoneSynonyms[index - 54];
        if (index >= 54 || !kContactFields[index].java)
            continue;
        // Every address passes through a full-size buffer: none can run past it.
        SetContactField(
            env, obj.ref, cls.ref, index, ContactText(w->pstContact, kContactFields[index].offset));
    }
    if (w->pstContact2) {
        int count2 = mask->usCon2ChangedCnt > 10 ? 10 : mask->usCon2ChangedCnt;
        for (int i = 0; i < count2; ++i) {
            int index = mask->ausCon2ChangedEle[i];
            if (index < 10 && kContact2Fields[index])
                SetText(
                    env, obj.ref, cls.ref, kContact2Fields[index], w->pstContact2->apcText[index]);
        }
    }
    return CallWithObject("EAS_ContactDB_ChangeItem", kContactObjectSig, obj.ref);
}

int32_t JNI_ContactDB_FetchItem(EASContactRespData* w)
{
    if (!w || !w->pcServerId)
        return kFailed;
    JNIEnv* env = nullptr;
    jobject got = CallFetch(&env, "EAS_ContactDB_FetchItem",
        "(Ljava/lang/String;)Lcom/zjx/email/jni/eas/ContactSyncData;", w->pcServerId);
    if (!got)
        return kFailed;
    Local<jobject> obj(env, got);
    Local<jclass> cls(env, FindData(env, kContactData));
    if (!cls)
        return kFailed;
    // The caller's cleared records are filled; missing ones are made for the wrapper.
    EASContactItem* con = w->pstContact
        ? w->pstContact
        : static_cast<EASContactItem*>(EAS_malloc(sizeof(EASContactItem)));
    EASContact2Item* con2 = w->pstContact2
        ? w->pstContact2
        : static_cast<EASContact2Item*>(EAS_malloc(sizeof(EASContact2Item)));
    if (!con || !con2) {
        if (con != w->pstContact)
            EAS_freemem(&con);
        if (con2 != w->pstContact2)
            EAS_freemem(&con2);
        return kFailed;
    }
    for (int index = 0; index < 54; ++index)
        if (kContactFields[index].java)
            ContactText(con, kContactFields[index].offset)
                = Get_JAVA_Object_Sring_Field(obj.ref, kContactFields[index].java, env, cls.ref);
    for (int i = 0; i < 10; ++i)
        if (kContact2Fields[i])
            con2->apcText[i]
                = Get_JAVA_Object_Sring_Field(obj.ref, kContact2Fields[i], env, cls.ref);
    w->pstContact = con;
    w->pstContact2 = con2;
    return kOk;
}

int32_t JNI_PimDB_Holds(int32_t nClass, const char* pcServerId)
{
    JNIEnv* env = nullptr;
    jobject got = nClass == 1
        ? CallFetch(&env, "EAS_CalendarDB_FetchItem",
            "(Ljava/lang/String;)Lcom/zjx/email/jni/eas/CalendarSyncData;", pcServerId)
        : CallFetch(&env, "EAS_ContactDB_FetchItem",
            "(Ljava/lang/String;)Lcom/zjx/email/jni/eas/ContactSyncData;", pcServerId);
    if (!got)
        return 0;
    env->DeleteLocalRef(got);
    return 1;
}

int32_t JNI_PimDB_CallText(const char* pcMethod, const char* pcText)
{
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, pcMethod, "(Ljava/lang/String;)Z");
    if (!env || !id || !pcText)
        return 0;
    Local<jstring> text(env, env->NewStringUTF(pcText));
    if (!text) {
        ClearException(env);
        return 0;
    }
    jboolean done = env->CallBooleanMethod(g_EASObject, id, text.ref);
    return !ClearException(env) && done ? 1 : 0;
}

int32_t JNI_PimDB_CallTwoTexts(const char* pcMethod, const char* pcFirst, const char* pcSecond)
{
    if (!pcFirst || !pcSecond)
        return 0;
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, pcMethod, "(Ljava/lang/String;Ljava/lang/String;)Z");
    if (!env || !id)
        return 0;
    Local<jstring> first(env, env->NewStringUTF(pcFirst));
    Local<jstring> second(env, env->NewStringUTF(pcSecond));
    if (!first || !second) {
        ClearException(env);
        return 0;
    }
    jboolean done = env->CallBooleanMethod(g_EASObject, id, first.ref, second.ref);
    return !ClearException(env) && done ? 1 : 0;
}

int32_t JNI_PimDB_CallNoArg(const char* pcMethod)
{
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, pcMethod, "()Z");
    if (!env || !id)
        return 0;
    jboolean done = env->CallBooleanMethod(g_EASObject, id);
    return !ClearException(env) && done ? 1 : 0;
}

int32_t JNI_PimDB_CallInt(const char* pcMethod, int32_t nValue)
{
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, pcMethod, "(I)Z");
    if (!env || !id)
        return 0;
    jboolean done = env->CallBooleanMethod(g_EASObject, id, static_cast<jint>(nValue));
    return !ClearException(env) && done ? 1 : 0;
}

int32_t JNI_PimDB_GetCount(const char* pcMethod)
{
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, pcMethod, "()I");
    if (!env || !id)
        return 0;
    jint n = env->CallIntMethod(g_EASObject, id);
    return ClearException(env) ? 0 : n;
}

int32_t JNI_SQTStoreAvailable(void)
{
    JNIEnv* env = Env();
    if (!env || !g_EASObject)
        return 0;
    Local<jclass> cls(env, env->GetObjectClass(g_EASObject));
    if (!cls)
        return 0;
    jmethodID id = env->GetMethodID(cls.ref, "EAS_SQTDB_SearchSQTItem", "(Ljava/lang/String;I)Z");
    ClearException(env);
    return id ? 1 : 0;
}

char* JNI_SQTDB_SearchSQTItemToBeSynced(const char* pcParentId, int32_t nKind)
{
    if (!pcParentId)
        return nullptr;
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, "EAS_SQTDB_SearchSQTItem", "(Ljava/lang/String;I)Z");
    if (!env || !id)
        return nullptr;
    Local<jstring> parent(env, env->NewStringUTF(pcParentId));
    if (!parent) {
        ClearException(env);
        return nullptr;
    }
    jboolean found = env->CallBooleanMethod(g_EASObject, id, parent.ref, static_cast<jint>(nKind));
    if (ClearException(env) || !found)
        return nullptr;
    // The answer waits in the engine object's field; one search runs at a time.
    Local<jclass> cls(env, env->GetObjectClass(g_EASObject));
    if (!cls)
        return nullptr;
    jfieldID field = env->GetFieldID(cls.ref, "SQTServerId", "Ljava/lang/String;");
    if (!field) {
        ClearException(env);
        EAS_LOG("[EAS_PimJni] the engine object has no SQTServerId");
        return nullptr;
    }
    Local<jstring> answer(env, static_cast<jstring>(env->GetObjectField(g_EASObject, field)));
    if (ClearException(env) || !answer)
        return nullptr;
    const char* chars = env->GetStringUTFChars(answer.ref, nullptr);
    if (!chars) {
        ClearException(env);
        return nullptr;
    }
    char* copy = EAS_strdup(chars);
    env->ReleaseStringUTFChars(answer.ref, chars);
    return copy;
}

} // extern "C"
