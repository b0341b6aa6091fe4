// ExternalInterface and data-request bridges: script calls that reach the Java host object's
// `handleExternalInterface` and `handleDataRequest`, whose direct-buffer record sets become
// script arrays (of arrays of values, or of objects with one property per named field).
#include "VzBridges.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "HNPlayer.h"
#include "VzHost.h"
#include "VzRecord.h"
#include "VzServices.h"
#include "vzScriptAPI.h"
#include "zjx/base/byte_order.h"

namespace {

_vzHostData* hostOf(void* user) { return static_cast<_vzHostData*>(user); }

// The instance `getBufferForString` makes its values in: the one opened or served last.
HNPlayer* gDataInterfaceCore = nullptr;

// A field's value into a row: as the property of its name, or as element `index`.
void placeField(
    HNPlayer* core, _vzObject* row, bool objects, int32_t index, const VzRecordField& field)
{
    vzValue v = vzCore_newValueUndefined();
    recordFieldValue(core, field, &v);
    if (objects)
        vzObject_setProperty(row, std::string(field.name, field.nameLength).c_str(), &v);
    else
        vzArray_setValue(row, index, &v);
    vzValue_delete(&v);
}

// The record set Java answered with, as rows: the outer array holds one element per row.
struct RowsBuilder {
    HNPlayer* core;
    _vzObject* outer;
    _vzObject* row = nullptr;
    int32_t rowIndex = -1;
    bool objects; // rows as plain objects with named properties, else as arrays
    int32_t fields = 0;
    bool rawValues = false; // kind 5, a script value Java had made, is read (data requests)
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
    if (field.kind == 5) {
        HNValue raw = kHNValueUndefined;
        if (!b->rawValues || !b->objects || !vzValueHandle_take(b->core, field.value, &raw))
            return;
        vzObject_setProperty(b->row, std::string(field.name, field.nameLength).c_str(), &raw);
        vzValue_delete(&raw); // the property keeps its own reference
        return;
    }
    placeField(b->core, b->row, b->objects, index, field);
}

// The bytes of a direct buffer Java answered with; null for a null or indirect buffer or
// while a Java exception is pending.
const uint8_t* bufferBytes(JNIEnv* env, jobject buffer, size_t& size)
{
    if (buffer == nullptr || env->ExceptionCheck())
        return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(env->GetDirectBufferAddress(buffer));
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    if (bytes == nullptr || capacity < 4)
        return nullptr;
    size = static_cast<size_t>(capacity);
    return bytes;
}

int16_t headerWord(const uint8_t* bytes, int at)
{
    return static_cast<int16_t>(zjx::load_le16(bytes + at));
}

// The record set of a Java answer as a script array in result; nothing without a buffer.
void setRecordSet(JNIEnv* env, HNPlayer* core, jobject buffer, bool objects, vzValue* result,
    bool rawValues = false)
{
    size_t size = 0;
    const uint8_t* bytes = bufferBytes(env, buffer, size);
    if (bytes == nullptr)
        return;
    const int16_t rows = headerWord(bytes, 0);
    RowsBuilder b{
        core, vzCore_newArray(core, rows > 0 ? rows : 0), nullptr, -1, objects, 0, rawValues};
    if (b.outer == nullptr)
        return;
    b.fields = headerWord(bytes, 2);
    if (b.fields < 0)
        b.fields = 0;
    (void)vzRecord_readAll(bytes, size, nullptr, addField, &b);
    if (b.row != nullptr)
        vzObject_unref(b.row);
    vzValue_setObject(result, b.outer, core);
    vzObject_unref(b.outer);
}

// The first row of a Java answer as one object or one array (the row count is not read).
struct OneRow {
    HNPlayer* core;
    _vzObject* target;
    bool objects;
};
void addOneRowField(void* user, int32_t row, int32_t index, const VzRecordField& field)
{
    auto* r = static_cast<OneRow*>(user);
    if (row != 0 || field.kind == 5)
        return;
    placeField(r->core, r->target, r->objects, index, field);
}
void setOneRow(JNIEnv* env, HNPlayer* core, jobject buffer, bool objects, vzValue* result)
{
    size_t size = 0;
    const uint8_t* bytes = bufferBytes(env, buffer, size);
    if (bytes == nullptr)
        return;
    const int16_t declared = headerWord(bytes, 2);
    const int32_t fields = declared > 0 ? declared : 0;
    OneRow r{core,
        objects ? vzCore_newObject(core, nullptr, 0, nullptr) : vzCore_newArray(core, fields),
        objects};
    if (r.target == nullptr)
        return;
    if (fields > 0) {
        // Read as a one-row set whatever its row count says: a copy of the header and as many
        // field records as fit in the buffer.
        std::vector<uint8_t> copy(bytes, bytes + std::min<size_t>(size, 4 + size_t(fields) * 584));
        copy[0] = 1;
        copy[1] = 0;
        (void)vzRecord_readAll(copy.data(), copy.size(), nullptr, addOneRowField, &r);
    }
    vzValue_setObject(result, r.target, core);
    vzObject_unref(r.target);
}

// ExternalInterface.call(name, arguments...): strings and numbers go to Java (numbers as
// Integer, fractions cut); other arguments as null.
void handleCallMethod(void* user, _vzObject*, int32_t count, vzValue* arguments, vzValue* result)
{
    const char* name = count >= 1 ? vzValue_getString(&arguments[0]) : nullptr;
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (host != nullptr && host->core != nullptr)
        gDataInterfaceCore = host->core;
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
    if (host != nullptr && host->core != nullptr)
        gDataInterfaceCore = host->core;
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
            setRecordSet(env, host->core, answer, true, result, true);
        if (answer != nullptr)
            env->DeleteLocalRef(answer);
    }
    for (jstring s : {a, b, c})
        if (s != nullptr)
            env->DeleteLocalRef(s);
}

} // namespace

void recordFieldValue(HNPlayer* core, const VzRecordField& field, HNValue* out)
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

void addExternalInterfaces(HNPlayer* core)
{
    gDataInterfaceCore = core;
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

void convertDirectbufferToVzObjectArray2(
    JNIEnv* env, HNPlayer* core, jobject buffer, HNValue* result)
{
    setRecordSet(env, core, buffer, true, result);
}
void convertDirectbufferToVzObjectArray(
    JNIEnv* env, HNPlayer* core, jobject buffer, HNValue* result)
{
    setRecordSet(env, core, buffer, false, result);
}
void convertDirectbufferToVZObject2(JNIEnv* env, HNPlayer* core, jobject buffer, HNValue* result)
{
    setOneRow(env, core, buffer, true, result);
}
void convertDirectbufferToVzObject(JNIEnv* env, HNPlayer* core, jobject buffer, HNValue* result)
{
    setOneRow(env, core, buffer, false, result);
}

void forgetDataInterface(HNPlayer* core)
{
    if (gDataInterfaceCore == core)
        gDataInterfaceCore = nullptr;
}

// A script string for Java to place into a record set as a kind-5 field: a
// `com/ferrowright/vzui/datainterface/VzStringInfo` whose m_nAddress names the value.
extern "C" JNIEXPORT jobject JNICALL getBufferForString(JNIEnv* env, jobject, jstring text)
{
    HNPlayer* core = gDataInterfaceCore;
    if (core == nullptr || env == nullptr)
        return nullptr;
    const char* chars = text != nullptr ? env->GetStringUTFChars(text, nullptr) : nullptr;
    if (text != nullptr && chars == nullptr)
        return nullptr; // OutOfMemoryError pending
    HNValue value = kHNValueUndefined;
    vzValue_setString(&value, chars != nullptr ? chars : "", core);
    if (chars != nullptr)
        env->ReleaseStringUTFChars(text, chars);
    jclass cls = env->FindClass("com/ferrowright/vzui/datainterface/VzStringInfo");
    jmethodID ctor = cls != nullptr ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
    jfieldID address = ctor != nullptr ? env->GetFieldID(cls, "m_nAddress", "I") : nullptr;
    jobject info = address != nullptr ? env->NewObject(cls, ctor) : nullptr;
    if (cls != nullptr)
        env->DeleteLocalRef(cls);
    if (info == nullptr) {
        vzValue_delete(&value);
        return nullptr; // the lookup's exception stays pending
    }
    env->SetIntField(info, address, vzValueHandle_add(core, value));
    return info;
}
