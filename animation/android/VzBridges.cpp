// ExternalInterface and data-request bridges: script calls that reach the Java host object's
// `handleExternalInterface` and `handleDataRequest`, whose direct-buffer record sets become
// script arrays (of arrays of values, or of objects with one property per named field).
#include "VzBridges.h"

#include <cstring>
#include <string>

#include "HNPlayer.h"
#include "VzHost.h"
#include "VzRecord.h"
#include "VzServices.h"
#include "vzScriptAPI.h"

namespace {

_vzHostData* hostOf(void* user) { return static_cast<_vzHostData*>(user); }

// A field's script value: integer, string, object (the handle's reference taken over) or float.
void fieldValue(HNPlayer* core, const VzRecordField& field, vzValue* out)
{
    switch (field.kind) {
    case 1:
        vzValue_setInteger(out, field.value, core);
        break;
    case 2:
        vzValue_setString(out, std::string(field.text, field.textLength).c_str(), core);
        break;
    case 3:
        if (_vzObject* object = vzObjectHandle_take(field.value)) {
            vzValue_setObject(out, object, core);
            vzObject_unref(object);
        }
        break;
    case 4: {
        const auto word = static_cast<uint32_t>(field.value);
        float f = 0;
        std::memcpy(&f, &word, sizeof f);
        vzValue_setDouble(out, static_cast<double>(f), core);
        break;
    }
    default:
        break;
    }
}

// The record set Java answered with, as rows: the outer array holds one element per row.
struct RowsBuilder {
    HNPlayer* core;
    _vzObject* outer;
    _vzObject* row = nullptr;
    int32_t rowIndex = -1;
    bool objects; // rows as plain objects with named properties, else as arrays
    int32_t fields = 0;
};

void startRow(RowsBuilder& b, int32_t row)
{
    if (b.row != nullptr)
        vzObject_unref(b.row);
    b.row = b.objects ? vzCore_newObject(b.core, nullptr, 0, nullptr)
                      : vzCore_newArray(b.core, b.fields);
    b.rowIndex = row;
    if (b.row != nullptr) {
        vzValue v = vzCore_newValueUndefined();
        vzValue_setObject(&v, b.row, b.core);
        vzArray_setValue(b.outer, row, &v);
        vzValue_delete(&v);
    }
}

void addField(void* user, int32_t row, int32_t index, const VzRecordField& field)
{
    auto* b = static_cast<RowsBuilder*>(user);
    if (row != b->rowIndex)
        startRow(*b, row);
    if (b->row == nullptr)
        return;
    vzValue v = vzCore_newValueUndefined();
    fieldValue(b->core, field, &v);
    if (b->objects)
        vzObject_setProperty(b->row, std::string(field.name, field.nameLength).c_str(), &v);
    else
        vzArray_setValue(b->row, index, &v);
    vzValue_delete(&v);
}

// The record set of a Java answer as a script array in result; nothing without a buffer.
void setRecordSet(JNIEnv* env, HNPlayer* core, jobject buffer, bool objects, vzValue* result)
{
    const auto* bytes = buffer != nullptr
        ? static_cast<const uint8_t*>(env->GetDirectBufferAddress(buffer))
        : nullptr;
    const jlong capacity = buffer != nullptr ? env->GetDirectBufferCapacity(buffer) : -1;
    if (bytes == nullptr || capacity < 4)
        return;
    const auto rows = static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
    RowsBuilder b{core, vzCore_newArray(core, rows > 0 ? rows : 0), nullptr, -1, objects, 0};
    if (b.outer == nullptr)
        return;
    b.fields = static_cast<int16_t>(bytes[2] | (bytes[3] << 8));
    if (b.fields < 0)
        b.fields = 0;
    (void)vzRecord_readAll(bytes, static_cast<size_t>(capacity), nullptr, addField, &b);
    if (b.row != nullptr)
        vzObject_unref(b.row);
    vzValue_setObject(result, b.outer, core);
    vzObject_unref(b.outer);
}

// ExternalInterface.call(name, arguments...): strings and numbers go to Java (numbers as
// Integer, fractions cut); other arguments as null.
void handleCallMethod(void* user, _vzObject*, int32_t count, vzValue* arguments, vzValue* result)
{
    const char* name = count >= 1 ? vzValue_getString(&arguments[0]) : nullptr;
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (name == nullptr || env == nullptr || host->core == nullptr
        || vzMethod(kMidHandleExternalInterface) == nullptr)
        return;
    VZ_LOGV("sEntityName : %s(In C)", name);
    jclass objectClass = env->FindClass("java/lang/Object");
    jclass integerClass = env->FindClass("java/lang/Integer");
    jmethodID valueOf = integerClass != nullptr
        ? env->GetStaticMethodID(integerClass, "valueOf", "(I)Ljava/lang/Integer;")
        : nullptr;
    jobjectArray array
        = valueOf != nullptr ? env->NewObjectArray(count - 1, objectClass, nullptr) : nullptr;
    for (int32_t i = 1; array != nullptr && i < count; ++i) {
        jobject element = nullptr;
        const int32_t type = vzValue_getType(&arguments[i]);
        if (type == 2)
            element = vzNewJavaString(env, vzValue_getString(&arguments[i]));
        else if (type == 3 || type == 7) {
            element = env->CallStaticObjectMethod(
                integerClass, valueOf, static_cast<jint>(vzValue_getDouble(&arguments[i])));
            if (env->ExceptionCheck())
                break; // left for the native's caller
        } else {
            VZ_LOGV("Unsupported Data Type!!");
        }
        if (element != nullptr) {
            env->SetObjectArrayElement(array, i - 1, element);
            env->DeleteLocalRef(element);
        }
    }
    jstring jname
        = array != nullptr && !env->ExceptionCheck() ? vzNewJavaString(env, name) : nullptr;
    if (jname != nullptr) {
        jobject answer = env->CallObjectMethod(
            host->thiz, vzMethod(kMidHandleExternalInterface), jname, array);
        if (!env->ExceptionCheck()) // a Java exception is left for the native's caller
            setRecordSet(env, host->core, answer, false, result);
        if (answer != nullptr)
            env->DeleteLocalRef(answer);
        env->DeleteLocalRef(jname);
    }
    for (jobject local : {static_cast<jobject>(array), static_cast<jobject>(integerClass),
             static_cast<jobject>(objectClass)})
        if (local != nullptr)
            env->DeleteLocalRef(local);
}

// telvane_DataRead(a, b, c, i1, i2): Java's answer as an array of objects, one property per
// named field.
void handleDataRequest(void* user, _vzObject*, int32_t count, vzValue* arguments, vzValue* result)
{
    if (count != 5)
        return;
    const char* texts[3] = {vzValue_getString(&arguments[0]), vzValue_getString(&arguments[1]),
        vzValue_getString(&arguments[2])};
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (texts[0] == nullptr || texts[1] == nullptr || texts[2] == nullptr || env == nullptr
        || host->core == nullptr || vzMethod(kMidHandleDataRequest) == nullptr)
        return;
    jstring a = vzNewJavaString(env, texts[0]);
    jstring b = a != nullptr ? vzNewJavaString(env, texts[1]) : nullptr;
    jstring c = b != nullptr ? vzNewJavaString(env, texts[2]) : nullptr;
    if (c != nullptr) {
        jobject answer = env->CallObjectMethod(host->thiz, vzMethod(kMidHandleDataRequest),
            vzInstanceHandle_of(host->core), a, b, c, vzValue_getInteger(&arguments[3]),
            vzValue_getInteger(&arguments[4]));
        if (!env->ExceptionCheck())
            setRecordSet(env, host->core, answer, true, result);
        if (answer != nullptr)
            env->DeleteLocalRef(answer);
    }
    for (jstring s : {a, b, c})
        if (s != nullptr)
            env->DeleteLocalRef(s);
}

} // namespace

void addExternalInterfaces(HNPlayer* core)
{
    if (_vzObject* global = vzCore_getGlobalObject(core)) {
        if (_vzObject* f
            = vzCore_newFunction(core, handleDataRequest, 0, global, "telvane_DataRead"))
            vzObject_unref(f);
        vzObject_unref(global);
    }
    VZ_LOGV("registerExternalInterface called.(In C)");
    if (_vzObject* call = vzCore_replaceExternalInterfaceCall(core, handleCallMethod, 0))
        vzObject_unref(call);
    (void)setJavaVM_VzRuntime(vzJavaVM());
    registerVzRuntime(core);
}
