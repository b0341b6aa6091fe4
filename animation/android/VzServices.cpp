// The phone-service script classes. Each class is a row of `kClasses`; templates over the row
// and member index make the native constructor, finalizer and member wrappers the script
// machine calls, and every member converts by its row's argument and result letters.
#include "VzServices.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HNPlayer.h"
#include "VzHost.h"
#include "vzScriptAPI.h"
#include "zjx/base/utf.h"

namespace {

JavaVM* gRuntimeVm = nullptr;
jmethodID gGetContext = nullptr;
jmethodID gGetReference = nullptr;

constexpr char kScriptPackage[] = "com.ferrowright.vzruntime.";
constexpr char kJavaPackage[] = "com/ferrowright/vzruntime/";

using K = VzMemberKind;

// ---- member tables, in member-table order after getInstance

constexpr VzServiceMember kBattery[] = {
    {"isCharging", "()Z", "", 'Z', K::kPlain, nullptr, false},
    {"getBatteryLevel", "()I", "", 'I', K::kPlain, nullptr, false},
    {"getBatteryTemperature", "()I", "", 'I', K::kPlain, nullptr, false},
    {"addListener", "(ILjava/lang/String;)V", "", 'V', K::kAddListener, "onBatteryEvent", false},
    {"removeListener", "(I)V", "O", 'V', K::kRemoveListener, nullptr, false},
};
constexpr VzServiceMember kVibrator[] = {
    {"start", "(I)V", "I", 'V', K::kPlain, nullptr, false},
    {"startWithPattern", "([JI)V", "JI", 'V', K::kPlain, nullptr, false},
    {"startWithCount", "(III)V", "III", 'V', K::kPlain, nullptr, false},
    {"stop", "()V", "", 'V', K::kPlain, nullptr, false},
};
constexpr VzServiceMember kWifi[] = {
    {"getSignalLevel", "()I", "", 'I', K::kPlain, nullptr, false},
    {"disconnect", "()Z", "", 'Z', K::kPlain, nullptr, false},
    {"autoconnect", "()Z", "", 'Z', K::kPlain, nullptr, false},
    {"getStatus", "()I", "", 'I', K::kPlain, nullptr, false},
    {"isEnabled", "()Z", "", 'Z', K::kPlain, nullptr, false},
    {"getWifiConnectedName", "()Ljava/lang/String;", "", 'S', K::kPlain, nullptr, false},
    {"getWepkey", "(Ljava/lang/String;)I", "S", 'I', K::kPlain, nullptr, false},
};
constexpr VzServiceMember kBluetooth[] = {
    {"addListener", "(ILjava/lang/String;)V", "", 'V', K::kAddListener, "onEvent", false},
    {"removeListener", "(I)V", "O", 'V', K::kRemoveListener, nullptr, false},
    {"searchBluetoothList", "()Ljava/lang/String;", "", 'S', K::kPlain, nullptr, false},
    {"getBluetoothCount", "()I", "", 'I', K::kPlain, nullptr, false},
};
constexpr VzServiceMember kSensorManager[] = {
    {"isEnabled", "(I)Z", "I", 'Z', K::kPlain, nullptr, false},
    {"enable", "(I)Z", "I", 'Z', K::kPlain, nullptr, false},
    {"disable", "()Z", "", 'Z', K::kPlain, nullptr, false},
    {"getSensorValue", "()[F", "", 'F', K::kPlain, "x,y,z", false},
    {"addListener", "(ILjava/lang/String;I)V", "I", 'V', K::kAddListener, "onEvent", false},
    {"removeListener", "(I)V", "O", 'V', K::kRemoveListener, nullptr, false},
};
// The Java addListener takes two integers after the name; both come from the third argument.
constexpr VzServiceMember kLocationManager[] = {
    {"isEnabled", "()Z", "", 'Z', K::kPlain, nullptr, false},
    {"enable", "()Z", "", 'Z', K::kPlain, nullptr, false},
    {"disable", "()Z", "", 'Z', K::kPlain, nullptr, false},
    {"getLocationValue", "()[F", "", 'F', K::kPlain, "latitude,longtitude,altitude", false},
    {"toDistance", "(DD)D", "DD", 'D', K::kPlain, nullptr, false},
    {"distanceBetween", "(DDDD)D", "DDDD", 'D', K::kPlain, nullptr, false},
    {"bearingTo", "(DD)D", "DD", 'D', K::kPlain, nullptr, false},
    {"addListener", "(ILjava/lang/String;II)V", "I=", 'V', K::kAddListener, "onLocationChanged",
        true},
    {"removeListener", "()Z", "", 'Z', K::kPlain, nullptr, false},
};

template <size_t N> constexpr const VzServiceMember* rows(const VzServiceMember (&m)[N])
{
    return m;
}
#define VZ_MEMBERS(table) rows(table), static_cast<int32_t>(std::size(table))
#define VZ_NO_MEMBERS nullptr, 0

// Registration order. Classes whose members are not built yet have getInstance alone.
constexpr VzServiceClass kClasses[] = {
    {"system.Battery", "system/Battery", true, true, VZ_MEMBERS(kBattery)},
    {"system.Vibrator", "system/Vibrator", false, false, VZ_MEMBERS(kVibrator)},
    {"messaging.Sms", "messaging/Sms", true, true, VZ_NO_MEMBERS},
    {"mediastore.Images", "mediastore/Images", true, true, VZ_NO_MEMBERS},
    {"db.PhoneBook", "db/PhoneBook", true, false, VZ_NO_MEMBERS},
    {"db.CalendarBook", "db/CalendarBook", true, true, VZ_NO_MEMBERS},
    {"net.Wifi", "net/Wifi", false, false, VZ_MEMBERS(kWifi)},
    {"media.AudioManager", "media/AudioManager", false, false, VZ_NO_MEMBERS},
    {"app.AppManager", "app/AppManager", true, true, VZ_NO_MEMBERS},
    {"uix.SensorManager", "uix/SensorManagerVz", true, true, VZ_MEMBERS(kSensorManager)},
    {"db.CustomDB", "db/CustomDB", false, true, VZ_NO_MEMBERS},
    {"db.CustomResolver", "db/CustomResolver", true, true, VZ_NO_MEMBERS},
    {"db.Alarm", "db/Alarm", true, false, VZ_NO_MEMBERS},
    {"mediastore.Audio", "mediastore/Audio", true, true, VZ_NO_MEMBERS},
    {"mediastore.Video", "mediastore/Video", true, true, VZ_NO_MEMBERS},
    {"media.Mp3Manager", "media/Mp3Manager", true, true, VZ_NO_MEMBERS},
    {"system.Control", "system/Control", true, true, VZ_NO_MEMBERS},
    {"messaging.Email", "messaging/Email", true, false, VZ_NO_MEMBERS},
    {"system.Registry", "system/Registry", false, false, VZ_NO_MEMBERS},
    {"mediastore.Gallery", "mediastore/Gallery", true, false, VZ_NO_MEMBERS},
    {"io.FileVz", "io/FileVz", false, false, VZ_NO_MEMBERS},
    {"media.VideoManager", "media/VideoManager", true, false, VZ_NO_MEMBERS},
    {"net.Bluetooth", "net/Bluetooth", true, true, VZ_MEMBERS(kBluetooth)},
    {"db.SmsLog", "db/SmsLog", true, true, VZ_NO_MEMBERS},
    {"db.CallLog", "db/CallLog", true, false, VZ_NO_MEMBERS},
    {"system.Clock", "system/Clock", false, false, VZ_NO_MEMBERS},
    {"db.BrowserDB", "db/BrowserDB", true, false, VZ_NO_MEMBERS},
    {"system.Locales", "system/Locales", false, false, VZ_NO_MEMBERS},
    {"mediastore.MediaScanner", "mediastore/MediaScanner", true, true, VZ_NO_MEMBERS},
    {"util.Calendars", "util/Calendars", false, false, VZ_NO_MEMBERS},
    {"uix.LocationManager", "uix/LocationManagerVz", true, false, VZ_MEMBERS(kLocationManager)},
    {"os.StatsFs", "os/StatsFs", false, false, VZ_NO_MEMBERS},
    {"db.EmailDB", "db/EmailDB", true, true, VZ_NO_MEMBERS},
};
constexpr int32_t kClassCount = static_cast<int32_t>(std::size(kClasses));
static_assert(kClassCount == 33);

JNIEnv* runtimeEnv()
{
    JNIEnv* env = nullptr;
    if (gRuntimeVm == nullptr
        || gRuntimeVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK)
        return nullptr;
    // No Java call may be made while an exception is pending; it reaches Java when the native
    // that ran the script returns.
    return env->ExceptionCheck() ? nullptr : env;
}

// One script object's service: the Java object and the method ids of its class.
struct VzServiceInstance {
    _vzHostData* host = nullptr;
    _vzObject* self = nullptr; // not referenced: the instance lives inside it
    const VzServiceClass* cls = nullptr;
    std::vector<jmethodID> methods;
    jmethodID setInstance = nullptr;
    jmethodID setVzCoreInstance = nullptr;
    jmethodID finalize = nullptr;
    jobject service = nullptr; // global reference

    int32_t initialize(int32_t count, vzValue* arguments, vzValue* result);
    void release(JNIEnv* env);
};

jmethodID lookUp(JNIEnv* env, jclass cls, const char* name, const char* signature)
{
    jmethodID id = env->GetMethodID(cls, name, signature);
    if (id == nullptr)
        env->ExceptionClear(); // a missing method leaves its member doing nothing
    return id;
}

// Calls a host-object method returning an object (no argument); null on failure.
jobject hostObject(JNIEnv* env, jobject host, jmethodID method)
{
    if (method == nullptr || host == nullptr)
        return nullptr;
    jobject o = env->CallObjectMethod(host, method);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    return o;
}

int32_t VzServiceInstance::initialize(int32_t, vzValue*, vzValue*)
{
    JNIEnv* env = runtimeEnv();
    if (env == nullptr)
        return 0;
    const std::string path = std::string(kJavaPackage) + cls->javaClass;
    jclass javaClass = env->FindClass(path.c_str());
    jmethodID ctor = javaClass != nullptr ? env->GetMethodID(javaClass, "<init>", "()V") : nullptr;
    jobject object = ctor != nullptr ? env->NewObject(javaClass, ctor) : nullptr;
    if (object == nullptr) {
        env->ExceptionClear();
        VZ_LOGV("service class %s cannot be made", path.c_str());
        if (javaClass != nullptr)
            env->DeleteLocalRef(javaClass);
        return 0;
    }
    jobject global = env->NewGlobalRef(object);
    if (global == nullptr) {
        env->ExceptionClear();
        env->DeleteLocalRef(object);
        env->DeleteLocalRef(javaClass);
        return 0;
    }
    release(env); // a second initialisation replaces the earlier Java object
    service = global;
    methods.assign(static_cast<size_t>(cls->memberCount), nullptr);
    for (int32_t i = 0; i < cls->memberCount; ++i)
        methods[static_cast<size_t>(i)]
            = lookUp(env, javaClass, cls->members[i].name, cls->members[i].signature);
    if (cls->javaFinalize)
        finalize = lookUp(env, javaClass, "finalize", "()V");
    setInstance = lookUp(env, javaClass, "setInstance", "(Ljava/lang/Object;)V");
    if (cls->setVzCoreInstance)
        setVzCoreInstance = lookUp(env, javaClass, "setVzCoreInstance", "(Ljava/lang/Object;)V");
    jobject context = hostObject(env, host->thiz, gGetContext);
    if (setInstance != nullptr) {
        env->CallVoidMethod(service, setInstance, context);
        env->ExceptionClear();
    }
    if (cls->setVzCoreInstance) {
        jobject reference = hostObject(env, host->thiz, gGetReference);
        if (setVzCoreInstance != nullptr) {
            env->CallVoidMethod(service, setVzCoreInstance, reference);
            env->ExceptionClear();
        }
        if (reference != nullptr)
            env->DeleteLocalRef(reference);
    }
    for (jobject local : {context, object, static_cast<jobject>(javaClass)})
        if (local != nullptr)
            env->DeleteLocalRef(local);
    return 1;
}

void VzServiceInstance::release(JNIEnv* env)
{
    if (service == nullptr)
        return;
    if (env != nullptr) {
        if (finalize != nullptr) {
            env->CallVoidMethod(service, finalize);
            env->ExceptionClear();
        }
        env->DeleteGlobalRef(service);
    }
    service = nullptr;
}

VzServiceInstance* instanceOf(_vzObject* self)
{
    return self != nullptr ? static_cast<VzServiceInstance*>(vzObject_getPrivateData(self))
                           : nullptr;
}

// The handle an object crosses into Java with: the same value for the same object while the
// instance lives (the handle holds a reference until the instance is deleted).
jint objectHandle(HNPlayer* core, _vzObject* object)
{
    if (object == nullptr)
        return 0;
    if (const jint h = vzObjectHandle_find(core, object))
        return h;
    return vzObjectHandle_add(core, vzObject_ref(object));
}

const vzValue* argumentAt(int32_t count, const vzValue* arguments, int32_t i)
{
    return i < count ? &arguments[i] : nullptr;
}

bool isNumber(const vzValue* v)
{
    const int32_t type = v != nullptr ? vzValue_getType(v) : kVZTypeUndefined;
    return type == kVZTypeInteger || type == kVZTypeNumber;
}

jstring javaString(JNIEnv* env, const vzValue* v)
{
    if (v == nullptr || vzValue_getType(v) != kVZTypeString)
        return nullptr;
    return vzNewJavaString(env, vzValue_getString(v));
}

// Converts one script argument; local references made go to `locals`. False when the VM
// could not make an object (an exception is then pending).
bool convertArgument(JNIEnv* env, HNPlayer* core, char kind, const vzValue* v, jvalue& out,
    std::vector<jobject>& locals)
{
    out = jvalue{};
    switch (kind) {
    case 'S':
        out.l = javaString(env, v);
        if (out.l != nullptr)
            locals.push_back(out.l);
        return !env->ExceptionCheck();
    case 'I':
        out.i = isNumber(v) ? vzValue_getInteger(v) : 0;
        return true;
    case 'Z':
        out.z = v != nullptr && vzValue_getType(v) == kVZTypeBoolean && vzValue_getBoolean(v)
            ? JNI_TRUE
            : JNI_FALSE;
        return true;
    case 'D':
        out.d = isNumber(v) ? vzValue_getDouble(v) : 0.0;
        return true;
    case 'O':
        out.i = v != nullptr && vzValue_getType(v) == kVZTypeObject
            ? objectHandle(core, vzValue_getObject(v))
            : 0;
        return true;
    case 'A': {
        _vzObject* array
            = v != nullptr && vzValue_getType(v) == kVZTypeObject ? vzValue_getObject(v) : nullptr;
        const int32_t length
            = array != nullptr && vzObject_isArray(array) ? vzArray_getLength(array) : 0;
        jclass stringClass = env->FindClass("java/lang/String");
        jobjectArray strings = stringClass != nullptr
            ? env->NewObjectArray(length > 0 ? length : 0, stringClass, nullptr)
            : nullptr;
        if (stringClass != nullptr)
            env->DeleteLocalRef(stringClass);
        if (strings == nullptr)
            return false;
        locals.push_back(strings);
        out.l = strings;
        for (int32_t i = 0; i < length; ++i) {
            vzValue element = vzCore_newValueUndefined();
            (void)vzArray_getValue(array, i, &element);
            jstring s = javaString(env, &element);
            vzValue_delete(&element);
            if (env->ExceptionCheck())
                return false;
            if (s != nullptr) {
                env->SetObjectArrayElement(strings, i, s);
                env->DeleteLocalRef(s);
            }
        }
        return true;
    }
    case 'J': {
        _vzObject* array
            = v != nullptr && vzValue_getType(v) == kVZTypeObject ? vzValue_getObject(v) : nullptr;
        const int32_t length
            = array != nullptr && vzObject_isArray(array) ? vzArray_getLength(array) : 0;
        if (length <= 0)
            return true; // a null long[]
        std::vector<jlong> values(static_cast<size_t>(length));
        for (int32_t i = 0; i < length; ++i) {
            vzValue element = vzCore_newValueUndefined();
            (void)vzArray_getValue(array, i, &element);
            values[static_cast<size_t>(i)] = isNumber(&element) ? vzValue_getInteger(&element) : 0;
            vzValue_delete(&element);
        }
        jlongArray longs = env->NewLongArray(length);
        if (longs == nullptr)
            return false;
        env->SetLongArrayRegion(longs, 0, length, values.data());
        locals.push_back(longs);
        out.l = longs;
        return true;
    }
    default:
        return true;
    }
}

// The three floats of a Java float[] as a plain object's number properties.
void setFloatTriple(JNIEnv* env, HNPlayer* core, jobject answer, const char* names, vzValue* result)
{
    auto* array = static_cast<jfloatArray>(answer);
    if (array == nullptr || env->GetArrayLength(array) < 3)
        return;
    jfloat* floats = env->GetFloatArrayElements(array, nullptr);
    if (floats == nullptr)
        return;
    if (_vzObject* o = vzCore_newObject(core, nullptr, 0, nullptr)) {
        std::string list(names);
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t end = list.find(',', start);
            const std::string name = list.substr(start, end - start);
            start = end + 1;
            vzValue v = vzCore_newValueDouble(core, static_cast<double>(floats[i]));
            vzObject_setProperty(o, name.c_str(), &v);
            vzValue_delete(&v);
        }
        vzValue_setObject(result, o, core);
        vzObject_unref(o);
    }
    env->ReleaseFloatArrayElements(array, floats, JNI_ABORT);
}

void setJavaString(JNIEnv* env, HNPlayer* core, jobject answer, vzValue* result)
{
    auto* s = static_cast<jstring>(answer);
    if (s == nullptr)
        return; // a null string gives undefined
    const jchar* units = env->GetStringChars(s, nullptr);
    if (units == nullptr)
        return;
    const std::u16string_view text(
        reinterpret_cast<const char16_t*>(units), static_cast<size_t>(env->GetStringLength(s)));
    vzValue_setString(result, zjx::utf16_to_utf8(text).c_str(), core);
    env->ReleaseStringChars(s, units);
}

void callMember(const VzServiceMember& m, VzServiceInstance* inst, int32_t count,
    vzValue* arguments, vzValue* result)
{
    const auto index = static_cast<size_t>(&m - inst->cls->members);
    jmethodID method = index < inst->methods.size() ? inst->methods[index] : nullptr;
    JNIEnv* env = runtimeEnv();
    HNPlayer* core = inst->host != nullptr ? inst->host->core : nullptr;
    if (env == nullptr || method == nullptr || inst->service == nullptr || core == nullptr)
        return;
    std::vector<jvalue> values;
    std::vector<jobject> locals;
    int32_t next = 0; // the script argument the next letter reads
    bool ok = true;
    if (m.kind == K::kAddListener) {
        const vzValue* listener = argumentAt(count, arguments, 0);
        const vzValue* handler = argumentAt(count, arguments, 1);
        if (listener == nullptr || vzValue_getType(listener) != kVZTypeObject)
            return;
        _vzObject* target = vzValue_getObject(listener);
        const jint handle = objectHandle(core, target);
        char name[96];
        if (m.fixedName)
            std::snprintf(name, sizeof name, "%s", m.names);
        else
            std::snprintf(name, sizeof name, "%s%d", m.names, static_cast<int>(handle));
        vzValue undefined = vzCore_newValueUndefined();
        vzObject_setProperty(target, name, handler != nullptr ? handler : &undefined);
        jstring jname = vzNewJavaString(env, name);
        if (jname == nullptr)
            return;
        locals.push_back(jname);
        jvalue h{};
        h.i = handle;
        jvalue n{};
        n.l = jname;
        values = {h, n};
        next = 2;
    }
    for (const char* kind = m.arguments; ok && *kind != '\0'; ++kind) {
        const bool repeat = kind[1] == '=';
        jvalue v{};
        ok = convertArgument(env, core, *kind, argumentAt(count, arguments, next), v, locals);
        values.push_back(v);
        if (repeat) {
            values.push_back(v);
            ++kind;
        }
        ++next;
    }
    if (ok) {
        jobject service = inst->service;
        const jvalue* a = values.empty() ? nullptr : values.data();
        switch (m.result) {
        case 'V':
            env->CallVoidMethodA(service, method, a);
            break;
        case 'I': {
            const jint r = env->CallIntMethodA(service, method, a);
            if (!env->ExceptionCheck())
                vzValue_setInteger(result, r, core);
            break;
        }
        case 'Z': {
            const jboolean r = env->CallBooleanMethodA(service, method, a);
            if (!env->ExceptionCheck())
                vzValue_setBoolean(result, r ? 1 : 0, core);
            break;
        }
        case 'D': {
            const jdouble r = env->CallDoubleMethodA(service, method, a);
            if (!env->ExceptionCheck())
                vzValue_setDouble(result, r, core);
            break;
        }
        case 'S':
        case 'F': {
            jobject r = env->CallObjectMethodA(service, method, a);
            if (!env->ExceptionCheck()) {
                if (m.result == 'S')
                    setJavaString(env, core, r, result);
                else
                    setFloatTriple(env, core, r, m.names, result);
            }
            if (r != nullptr)
                env->DeleteLocalRef(r);
            break;
        }
        default:
            break;
        }
    }
    // A Java exception of the service stays pending for the native's caller.
    for (jobject local : locals)
        env->DeleteLocalRef(local);
}

// ---- the native functions of each class

template <int C> void serviceFinalizer(void*, _vzObject* object)
{
    VzServiceInstance* inst = instanceOf(object);
    if (inst == nullptr)
        return;
    vzObject_setPrivateData(object, nullptr);
    inst->release(runtimeEnv());
    delete inst;
}

template <int C>
void serviceConstructor(
    void* user, _vzObject* self, int32_t count, vzValue* arguments, vzValue* result)
{
    if (self == nullptr)
        return;
    if (VzServiceInstance* inst = instanceOf(self)) {
        (void)inst->initialize(count, arguments, result);
        return;
    }
    auto* inst = new VzServiceInstance;
    inst->host = static_cast<_vzHostData*>(user);
    inst->self = self;
    inst->cls = &kClasses[C];
    vzObject_setPrivateData(self, inst);
    if (inst->initialize(count, arguments, result) != 0)
        return;
    vzObject_setPrivateData(self, nullptr);
    inst->release(runtimeEnv());
    delete inst;
}

// Static: the class's one shared instance, made on first use.
void getInstanceWrapper(void* user, _vzObject* self, int32_t, vzValue*, vzValue* result)
{
    auto* host = static_cast<_vzHostData*>(user);
    if (self == nullptr || host == nullptr || host->core == nullptr)
        return;
    if (vzObject_getProperty(self, "_instance", result) != 0
        && vzValue_getType(result) == kVZTypeObject)
        return;
    vzValue_setUndefined(result);
    _vzObject* made = vzCore_newObject(host->core, self, 0, nullptr);
    if (made == nullptr)
        return;
    vzValue_setObject(result, made, host->core);
    vzObject_setProperty(self, "_instance", result);
    vzObject_unref(made);
}

template <int C, int M>
void memberWrapper(void*, _vzObject* self, int32_t count, vzValue* arguments, vzValue* result)
{
    if (VzServiceInstance* inst = instanceOf(self))
        callMember(kClasses[C].members[M], inst, count, arguments, result);
}

template <int C, size_t... M>
constexpr std::array<_vzClassMember, sizeof...(M) + 2> memberTable(std::index_sequence<M...>)
{
    return {{{kVZMemberStatic, "getInstance", getInstanceWrapper, nullptr, nullptr},
        {0, kClasses[C].members[M].name, memberWrapper<C, static_cast<int>(M)>, nullptr,
            nullptr}...,
        {0, nullptr, nullptr, nullptr, nullptr}}};
}

template <int C> struct ServiceClassRecords {
    static constexpr auto members
        = memberTable<C>(std::make_index_sequence<static_cast<size_t>(kClasses[C].memberCount)>());
    static const std::string& name()
    {
        static const std::string n = std::string(kScriptPackage) + kClasses[C].scriptName;
        return n;
    }
    static const _vzClassInfo& info()
    {
        static const _vzClassInfo i = {name().c_str(), nullptr, members.data(),
            serviceConstructor<C>, serviceFinalizer<C>, nullptr, nullptr};
        return i;
    }
};

template <size_t... C> void registerAll(HNPlayer* core, std::index_sequence<C...>)
{
    for (const _vzClassInfo* info : {&ServiceClassRecords<static_cast<int>(C)>::info()...})
        if (_vzObject* cls = vzCore_registerClass(core, info))
            vzObject_unref(cls);
}

} // namespace

const VzServiceClass* const kVzServiceClasses = kClasses;
const int32_t kVzServiceClassCount = kClassCount;

JavaVM* setJavaVM_VzRuntime(JavaVM* vm) { return gRuntimeVm = vm; }
jmethodID setMID_getContext_VzRuntime(jmethodID id) { return gGetContext = id; }
jmethodID setMID_getReference_VzRuntime(jmethodID id) { return gGetReference = id; }

void registerVzRuntime(_vzCore* core)
{
    if (core != nullptr)
        registerAll(core, std::make_index_sequence<static_cast<size_t>(kClassCount)>());
}
