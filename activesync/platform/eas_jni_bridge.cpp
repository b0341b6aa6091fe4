// Java bridge of the engine: looks each method up by name and signature on the Java engine
// object at every call, makes the call and maps any failure to a neutral result. Also the
// field accessors and the small text helpers used around these calls.
#include "eas_jni_bridge.h"

#include <stdio.h>
#include <string.h>

#include "eas_platform.h"

extern "C" {
// Lets native code call the Java engine object and read or write its fields. The upcalls go
// through JNI_GetMethodId, which finds the thread's environment and the method, then make the call
// and clear any exception before looking at the result. JNI_StartEAS must have stored the VM and
// the object first; without them the lookup fails and callers get 0 or null, or the call is
// skipped. Where Java has a string or number to return, its method answers with a boolean and
// leaves the value in fields, which the accessors then read.
JavaVM* g_EASJVM = nullptr;
jclass g_EASClass = nullptr;
jobject g_EASObject = nullptr;
char method_Name[65];
char signature[65];
}

namespace {

constexpr jint kJniVersion = 0x10006;

void LogFailure(const char* function)
{
    EAS_LOG("[EAS_JNI] %s() Error : env or methodID is NULL !!!", function);
}

// A Java exception raised by an upcall must not travel into the engine.
bool ClearException(JNIEnv* env)
{
    // Hardly any JNI call is allowed while an exception is pending, so this has to run right after
    // an upcall. True also tells the caller that the value it got from the call means nothing.
    if (!env->ExceptionCheck())
        return false;
    env->ExceptionClear();
    return true;
}

// Record addresses travel as Java longs; the address is widened with sign as on the phone.
jlong AddressToLong(void* record) { return static_cast<jlong>(reinterpret_cast<intptr_t>(record)); }

} // namespace

// Gives the method id and, through env, the environment of the calling thread. The environment is
// set to null first and filled in as soon as it is known, so it can be valid while the id is null;
// callers therefore test both.
jmethodID JNI_GetMethodId(JNIEnv** env, const char* name, const char* sig)
{
    if (env)
        *env = nullptr;
    if (!g_EASJVM) {
        EAS_LOG("[EAS_JNI] JNI_GetMethodId() g_EASJVM is NULL!!!");
        return nullptr;
    }
    JNIEnv* e = nullptr;
    // GetEnv does not attach a thread, it only finds the environment of one already attached. On
    // an unattached native thread the lookup ends here and the upcall does not take place.
    if (g_EASJVM->GetEnv(reinterpret_cast<void**>(&e), kJniVersion) != JNI_OK || !e) {
        EAS_LOG("[EAS_JNI] JNI_GetMethodId() env is NULL !!!");
        return nullptr;
    }
    if (env)
        *env = e;
    // 64 characters plus the terminator fill the two 65-byte buffers exactly, so this test must
    // stay ahead of the strcpy calls and change along with the buffer sizes.
    if (!name || !sig || strlen(name) > 64 || strlen(sig) > 64) {
        EAS_LOG("[EAS_JNI] JNI_GetMethodId() methodID is NULL !!!");
        return nullptr;
    }
    jclass cls = g_EASObject ? e->GetObjectClass(g_EASObject) : nullptr;
    if (!cls) {
        EAS_LOG("[EAS_JNI] JNI_GetMethodId() cls is NULL !!!");
        return nullptr;
    }
    memset(method_Name, 0, sizeof(method_Name));
    memset(signature, 0, sizeof(signature));
    strcpy(method_Name, name);
    strcpy(signature, sig);
    jmethodID id = e->GetMethodID(cls, method_Name, signature);
    ClearException(e); // a missing method raises NoSuchMethodError
    // Released by hand, since on a native thread that does not return to Java local references
    // would pile up until it detaches. The method id remains usable because the object keeps its
    // class loaded.
    e->DeleteLocalRef(cls);
    if (!id)
        EAS_LOG("[EAS_JNI] JNI_GetMethodId() methodID is NULL !!!");
    return id;
}

uint32_t JNI_StartEASTimer(uint32_t ms)
{
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, "setTimer", "(J)I");
    if (!env || !id) {
        LogFailure("JNI_StartEASTimer");
        return 0;
    }
    // The call is variadic and the signature says J, so the argument must be widened to jlong; a
    // plain 32-bit value would be read wrongly.
    jint timer = env->CallIntMethod(g_EASObject, id, static_cast<jlong>(ms));
    // 0 is the failure result, matching the use of 0 as "no timer" by those who store the id.
    if (ClearException(env))
        return 0;
    return static_cast<uint32_t>(timer);
}

void JNI_KillEASTimer(uint32_t timerId)
{
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, "killTimer", "(J)V");
    if (!env || !id) {
        LogFailure("JNI_KillEASTimer");
        return;
    }
    env->CallVoidMethod(g_EASObject, id, static_cast<jlong>(timerId));
    ClearException(env);
}

// A failed lookup or an exception counts as no network.
int JNI_IsNetworkAvailable(void)
{
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, "isNetworkAvailable", "()Z");
    if (!env || !id) {
        LogFailure("JNI_IsNetworkAvailable");
        return 0;
    }
    jboolean up = env->CallBooleanMethod(g_EASObject, id);
    if (ClearException(env))
        return 0;
    return up ? 1 : 0;
}

// 0 covers both a Java side that answered false and a call that could not be made; only the log
// tells them apart.
int JNI_SyncRequestToSyncManager(int32_t nClass)
{
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, "EAS_SyncRequestToSyncManager", "(I)Z");
    if (!env || !id) {
        LogFailure("JNI_SyncRequestToSyncManager");
        return 0;
    }
    jboolean done = env->CallBooleanMethod(g_EASObject, id, static_cast<jint>(nClass));
    if (ClearException(env))
        return 0;
    return done ? 1 : 0;
}

// The record travels as a bare number and is not freed here. There is no return value, so a caller
// does not learn whether the event was delivered.
void JNI_PostEventToExternalApp(int32_t nClass, int32_t nRespCode, void* pRecord)
{
    EAS_LOG("[EAS_JNI] JNI_PostEventToExternalApp() class = %d, code = %d, record = %p", nClass,
        nRespCode, pRecord);
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, "postEventToExternalApp", "(IIJ)V");
    if (!env || !id) {
        LogFailure("JNI_PostEventToExternalApp");
        return;
    }
    env->CallVoidMethod(g_EASObject, id, static_cast<jint>(nClass), static_cast<jint>(nRespCode),
        AddressToLong(pRecord));
    ClearException(env);
}

void JNI_PostEventToEAS(int32_t nEventType, int32_t nReqCode, void* pRecord)
{
    // Type 5 is the one the HTTP queue uses to post its answers, and those are left out of the
    // log.
    if (nEventType != 5)
        EAS_LOG("[EAS_JNI] JNI_PostEventToEAS() type = %d, code = %d, record = %p", nEventType,
            nReqCode, pRecord);
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, "postEventToEAS", "(IIJ)V");
    if (!env || !id) {
        LogFailure("JNI_PostEventToEAS");
        return;
    }
    env->CallVoidMethod(g_EASObject, id, static_cast<jint>(nEventType), static_cast<jint>(nReqCode),
        AddressToLong(pRecord));
    ClearException(env);
}

// The result is a fresh buffer that the caller releases with EAS_freemem. Null stands for a failed
// call, a false answer, or a missing or empty field; client initiation then uses a timestamp as
// the id.
char* JNI_GetDevID(void)
{
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, "getDevId", "()Z");
    if (!env || !id) {
        LogFailure("JNI_GetDevID");
        return nullptr;
    }
    jboolean valid = env->CallBooleanMethod(g_EASObject, id);
    if (ClearException(env) || !valid)
        return nullptr;
    jclass cls = env->GetObjectClass(g_EASObject);
    char* devId = Get_JAVA_Object_Sring_Field(g_EASObject, "DevId", env, cls);
    env->DeleteLocalRef(cls);
    return devId;
}

// Returns 1 and fills both outputs only when a usable address and port were found; otherwise they
// are left untouched. On success the host buffer belongs to the caller.
int JNI_GetProxyinfo(char** ppcHost, int32_t* pnPort)
{
    if (!ppcHost || !pnPort)
        return 0;
    JNIEnv* env = nullptr;
    jmethodID id = JNI_GetMethodId(&env, "getProxySettings", "()Z");
    if (!env || !id) {
        LogFailure("JNI_GetProxyinfo");
        return 0;
    }
    jboolean valid = env->CallBooleanMethod(g_EASObject, id);
    if (ClearException(env) || !valid)
        return 0;
    jclass cls = env->GetObjectClass(g_EASObject);
    char* address = Get_JAVA_Object_Sring_Field(g_EASObject, "mProxyAddress", env, cls);
    char* host = static_cast<char*>(EAS_malloc(32));
    int result = 0;
    // Only a dotted numeric address passes. A proxy given by host name makes refineIpAddr return
    // -2, and the result is the same as for no proxy.
    if (address && host && refineIpAddr(address, host, 32) == 1) {
        int32_t port = Get_JAVA_Object_Int_Field(g_EASObject, "mProxyPort", env, cls);
        // A port of -1 means that none is set.
        if (port != -1) {
            *ppcHost = host;
            *pnPort = port;
            // The buffer has been handed to the caller, so the local pointer is cleared to keep
            // the shared cleanup below from freeing it.
            host = nullptr;
            result = 1;
        }
    }
    EAS_freemem(&host);
    EAS_freemem(&address);
    env->DeleteLocalRef(cls);
    return result;
}

// A missing field gives 0, which cannot be told from a stored 0.
int32_t Get_JAVA_Object_Int_Field(jobject obj, const char* name, JNIEnv* env, jclass cls)
{
    if (!obj || !name || !env || !cls)
        return 0;
    jfieldID field = env->GetFieldID(cls, name, "I");
    if (!field) {
        // GetFieldID raises NoSuchFieldError for an unknown field, and it must be cleared before
        // further JNI calls.
        ClearException(env);
        return 0;
    }
    return env->GetIntField(obj, field);
}

void Set_JAVA_Object_Int_field(
    jobject obj, const char* name, int32_t value, JNIEnv* env, jclass cls)
{
    if (!obj || !name || !env || !cls)
        return;
    jfieldID field = env->GetFieldID(cls, name, "I");
    if (!field) {
        ClearException(env);
        return;
    }
    env->SetIntField(obj, field, value);
}

// Returns a copy that the caller frees with EAS_freemem. Null covers a missing field, a null
// string and an empty one alike.
char* Get_JAVA_Object_Sring_Field(jobject obj, const char* name, JNIEnv* env, jclass cls)
{
    if (!obj || !name || !env || !cls)
        return nullptr;
    jfieldID field = env->GetFieldID(cls, name, "Ljava/lang/String;");
    if (!field) {
        ClearException(env);
        return nullptr;
    }
    jstring value = static_cast<jstring>(env->GetObjectField(obj, field));
    if (!value)
        return nullptr;
    char* copy = nullptr;
    const char* chars = env->GetStringUTFChars(value, nullptr);
    if (chars) {
        jsize len = env->GetStringUTFLength(value);
        if (len > 0) {
            copy = static_cast<char*>(EAS_malloc(static_cast<uint32_t>(len) + 1));
            if (copy)
                memcpy(copy, chars, static_cast<size_t>(len));
            EAS_LOG("[EAS_JNI] Get_JAVA_Object_Sring_Field() %s : len = %d, value = %.64s", name,
                len, chars);
        }
        // Releases the characters on the paths with and without a copy; the text must not be used
        // after this.
        env->ReleaseStringUTFChars(value, chars);
    }
    env->DeleteLocalRef(value);
    return copy;
}

void Set_JAVA_Object_String_field(
    jobject obj, const char* name, const char* text, JNIEnv* env, jclass cls)
{
    if (!obj || !name || !text || !env || !cls)
        return;
    jfieldID field = env->GetFieldID(cls, name, "Ljava/lang/String;");
    if (!field) {
        ClearException(env);
        return;
    }
    // The text is read as modified UTF-8 up to its zero byte. If no string can be made, the field
    // keeps its old value.
    jstring value = env->NewStringUTF(text);
    if (!value) {
        ClearException(env);
        return;
    }
    env->SetObjectField(obj, field, value);
    env->DeleteLocalRef(value);
    EAS_LOG("[EAS_JNI] Set_JAVA_Object_String_field() %s = %.64s", name, text);
}

int refineIpAddr(const char* text, char* buf, int size)
{
    if (size < 16 || !buf)
        return -1;
    if (!text)
        return -2;
    for (const char* p = text; *p; ++p) {
        if (!((*p >= '0' && *p <= '9') || *p == '.'))
            return -2;
    }
    int parts[4];
    int count = 0;
    const char* p = text;
    // Dots are merely skipped, so "1..2.3.4" still gives four numbers, and reading stops after the
    // fourth, so the last part of "1.2.3.4.5" is ignored.
    while (*p && count < 4) {
        if (*p == '.') {
            ++p;
            continue;
        }
        uint32_t value = 0; // values are not range-checked; 32-bit arithmetic wraps
        while (*p >= '0' && *p <= '9')
            value = value * 10u + static_cast<uint32_t>(*p++ - '0');
        parts[count++] = static_cast<int>(value);
    }
    if (count < 4)
        return -3;
    memset(buf, 0, static_cast<size_t>(size));
    snprintf(buf, static_cast<size_t>(size), "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    return 1;
}

// Takes the address out of a quoted name followed by one in angle brackets. The state counts the
// marks found in order: opening quote, closing quote, '<', '@', '>'. For "N" <a@b> it reaches 5
// and copies a@b. The buffer must hold 320 bytes, as up to 319 and a terminator are written.
void GetEmailAddressFromTagValue(const char* text, char* buf)
{
    if (!text || !buf)
        return;
    int state = 0;
    const char* start = nullptr;
    for (const char* p = text; *p && state < 5; ++p) {
        switch (state) {
        case 0:
            if (*p == '"')
                state = 1;
            break;
        case 1:
            if (*p == '"')
                state = 2;
            break;
        case 2:
            if (*p == '<') {
                state = 3;
                start = p + 1;
            }
            break;
        case 3:
            if (*p == '@')
                state = 4;
            break;
        case 4:
            if (*p == '>')
                state = 5;
            break;
        default:
            break;
        }
    }
    size_t len = strlen(text);
    if (state == 5 && start) {
        // From after '<' up to, not including, the last character of the text.
        const char* last = text + len - 1;
        size_t n = last > start ? static_cast<size_t>(last - start) : 0;
        if (n > 319)
            n = 319;
        memcpy(buf, start, n);
        buf[n] = '\0';
    } else {
        // Text that does not show all five marks is copied whole, cut at 319 bytes. A bare <a@b>
        // ends up here, brackets included, since without quotes the state never leaves 0.
        size_t n = len > 319 ? 319 : len;
        memcpy(buf, text, n);
        buf[n] = '\0';
    }
}
