// The binding's process-wide state: the Java VM, the method ids, the touch lock and the handle
// tables. Everything here is used on the one Java thread that runs the natives, so no lock is
// taken.
#include "VzHost.h"

#include <cstring>
#include <string>
#include <vector>

#include "vzScriptAPI.h"
#include "zjx/base/utf.h"

namespace {

JavaVM* gVm = nullptr;
jmethodID gMethods[kMidCount] = {};
bool gTouchLock = false;

// Slot i holds handle i + 1; freed slots are reused.
template <typename T> struct HandleTable {
    std::vector<T> slots;
    jint add(const T& value)
    {
        for (size_t i = 0; i < slots.size(); ++i)
            if (!slots[i].used) {
                slots[i] = value;
                slots[i].used = true;
                return static_cast<jint>(i + 1);
            }
        slots.push_back(value);
        slots.back().used = true;
        return static_cast<jint>(slots.size());
    }
    T* find(jint handle)
    {
        if (handle <= 0 || static_cast<size_t>(handle) > slots.size())
            return nullptr;
        T& slot = slots[static_cast<size_t>(handle) - 1];
        return slot.used ? &slot : nullptr;
    }
};
struct InstanceSlot {
    HNPlayer* core = nullptr;
    bool used = false;
};
struct ObjectSlot {
    HNPlayer* core = nullptr;
    _vzObject* object = nullptr;
    bool used = false;
};
struct ValueSlot {
    HNPlayer* core = nullptr;
    HNValue value{};
    bool used = false;
};
HandleTable<ValueSlot>& values()
{
    static HandleTable<ValueSlot> table;
    return table;
}
HandleTable<InstanceSlot>& instances()
{
    static HandleTable<InstanceSlot> table;
    return table;
}
HandleTable<ObjectSlot>& objects()
{
    static HandleTable<ObjectSlot> table;
    return table;
}

} // namespace

const VzMethodInfo kVzMethods[kMidCount] = {
    {"getWidth", "()I"},
    {"getHeight", "()I"},
    {"getCanvasPixelFormat", "()I"},
    {"getBuffer", "()Ljava/nio/Buffer;"},
    {"getBitmap", "()Landroid/graphics/Bitmap;"},
    {"refreshCanvas", "(Landroid/graphics/Rect;)V"},
    {"getMode", "()I"},
    {"getAndroidVersion", "()I"},
    {"lockCanvas", "()Z"},
    {"unlockCanvas", "()V"},
    {"getUsedColorArray", "()Z"},
    {"getColorArray", "()[I"},
    {"getCurrentTimeMillis", "()J"},
    {"setProcessInterval", "(I)V"},
    {"sendMessage", "(Ljava/lang/String;Ljava/lang/String;)V"},
    {"sendMessageGetResult", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"},
    {"eglInitialize", "()Z"},
    {"eglSwap", "()Z"},
    {"eglTerminate", "()Z"},
    {"resetSurface", "()Z"},
    {"lockSurface", "()Z"},
    {"unlockSurface", "()V"},
    {"createFont", "(Ljava/lang/String;SZZ)Landroid/graphics/Paint;"},
    {"deleteFont", "(Landroid/graphics/Paint;)V"},
    {"getFontAscent", "(Landroid/graphics/Paint;)I"},
    {"getFontDescent", "(Landroid/graphics/Paint;)I"},
    {"getTextWidth", "(Landroid/graphics/Paint;Ljava/lang/String;)I"},
    {"drawText", "(Landroid/graphics/Paint;Ljava/lang/String;IIIIIIIIII)V"},
    {"drawTextForOpenGL",
        "(Ljava/nio/ByteBuffer;IIILandroid/graphics/Paint;Ljava/lang/String;IIIIIIIIII)V"},
    {"socketConnect", "(Ljava/lang/String;I)Lcom/ferrowright/vzui/network/SocketRunnable;"},
    {"socketDisconnect", "(Lcom/ferrowright/vzui/network/SocketRunnable;)V"},
    {"socketWrite", "(Lcom/ferrowright/vzui/network/SocketRunnable;Ljava/nio/ByteBuffer;)V"},
    {"createAudioDecoder", "(IIIZ)Lcom/ferrowright/vzui/sound/AudioDecoder;"},
    {"destroyAudioDecoder", "(Lcom/ferrowright/vzui/sound/AudioDecoder;)V"},
    {"setResource", "(Lcom/ferrowright/vzui/sound/AudioDecoder;Ljava/nio/ByteBuffer;)V"},
    {"decodeToPCMSamples", "(Lcom/ferrowright/vzui/sound/AudioDecoder;ZI)Ljava/nio/ByteBuffer;"},
    {"openDevice", "(IIZ)Z"},
    {"closeDevice", "()Z"},
    {"playPCMSamples", "(Ljava/nio/ByteBuffer;)Z"},
    {"encodeToUTF16", "(Ljava/lang/String;Ljava/nio/ByteBuffer;)Ljava/nio/ByteBuffer;"},
    {"encodeFromUTF16", "(Ljava/lang/String;Ljava/nio/ByteBuffer;)Ljava/nio/ByteBuffer;"},
    {"openFileHAL", "(Ljava/lang/String;)Ljava/io/InputStream;"},
    {"getFileSize", "(Ljava/io/InputStream;)I"},
    {"readFile", "(Ljava/io/InputStream;Ljava/nio/ByteBuffer;)V"},
    {"closeFile", "(Ljava/io/InputStream;)V"},
    {"showIME", "(Lcom/ferrowright/vzui/ime/VzInputTextInfo;)V"},
    {"hideIME", "()V"},
    {"setSelection", "(II)V"},
    {"handleDataRequest",
        "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;II)Ljava/nio/Buffer;"},
    {"handleExternalInterface", "(Ljava/lang/String;[Ljava/lang/Object;)Ljava/nio/Buffer;"},
    {"getContext", "()Landroid/content/Context;"},
    {"getReference", "()Lcom/ferrowright/vzui/VzCore;"},
    {"allowService", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z"},
};

void setJavaVM_Glue(JavaVM* vm) { gVm = vm; }
JavaVM* vzJavaVM() { return gVm; }

JNIEnv* vzEnv()
{
    JNIEnv* env = nullptr;
    if (gVm == nullptr || gVm->GetEnv(reinterpret_cast<void**>(&env), kVzJNIVersion) != JNI_OK)
        return nullptr;
    return env;
}

JNIEnv* vzEnvFor(const _vzHostData* host)
{
    if (host == nullptr || host->thiz == nullptr)
        return nullptr;
    JNIEnv* env = vzEnv();
    // A Java exception still pending from an earlier callback reaches Java when the native
    // returns; until then no further Java call may be made.
    if (env == nullptr || env->ExceptionCheck())
        return nullptr;
    return env;
}

jstring vzNewJavaString(JNIEnv* env, const char* text)
{
    if (env == nullptr || text == nullptr)
        return nullptr;
    const std::string_view bytes(text, std::strlen(text));
    std::u16string units;
    if (!zjx::utf8_to_utf16(bytes, units)) {
        // Text that came from Java as modified UTF-8 (a character above U+FFFF as two
        // three-byte surrogates), else bytes of the host code page.
        units.assign(bytes.size(), u'\0');
        zjx::UtfCounts counts;
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        if (zjx::bmp_utf8_to_utf16(std::span<const uint8_t>(data, bytes.size()),
                std::span<char16_t>(units.data(), units.size()), counts)
            && counts.read == bytes.size()) {
            units.resize(counts.written);
        } else {
            units.clear();
            for (const char c : bytes)
                units.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
        }
    }
    return env->NewString(
        reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

std::optional<std::string> vzDescriptorText(const _vzString* s)
{
    if (s == nullptr || s->data == nullptr || s->kind == kVZStringNone || s->kind == kVZStringUTF16)
        return std::nullopt;
    const auto* bytes = static_cast<const char*>(s->data);
    size_t n = 0;
    while (n < s->length && bytes[n] != 0)
        ++n;
    return std::string(bytes, n);
}

jmethodID vzMethod(VzMethod which) { return gMethods[which]; }
void vzSetMethod(VzMethod which, jmethodID id) { gMethods[which] = id; }

void vzCallVoid(void* user, VzMethod which)
{
    auto* host = static_cast<_vzHostData*>(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(which) == nullptr)
        return;
    env->CallVoidMethod(host->thiz, vzMethod(which));
    (void)env->ExceptionCheck();
}

int32_t vzCallAnswered(void* user, VzMethod which)
{
    auto* host = static_cast<_vzHostData*>(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(which) == nullptr)
        return 0;
    (void)env->CallBooleanMethod(host->thiz, vzMethod(which));
    return env->ExceptionCheck() ? 0 : 1;
}

jobject vzNewRect(JNIEnv* env, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    jclass cls = env->FindClass("android/graphics/Rect");
    if (cls == nullptr)
        return nullptr;
    jobject rect = nullptr;
    jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
    const char* names[4] = {"left", "top", "right", "bottom"};
    jfieldID fields[4] = {};
    for (int i = 0; i < 4 && ctor != nullptr; ++i)
        if ((fields[i] = env->GetFieldID(cls, names[i], "I")) == nullptr)
            ctor = nullptr;
    if (ctor != nullptr && (rect = env->NewObject(cls, ctor)) != nullptr) {
        const int32_t values[4] = {left, top, right, bottom};
        for (int i = 0; i < 4; ++i)
            env->SetIntField(rect, fields[i], values[i]);
    }
    env->DeleteLocalRef(cls);
    return rect;
}

bool isTouchLock() { return gTouchLock; }
void doTouchLock() { gTouchLock = true; }
void doTouchUnlock() { gTouchLock = false; }

jint vzInstanceHandle_add(HNPlayer* core) { return instances().add({core, false}); }
HNPlayer* vzInstanceHandle_get(jint handle)
{
    InstanceSlot* slot = instances().find(handle);
    return slot != nullptr ? slot->core : nullptr;
}
jint vzInstanceHandle_of(const HNPlayer* core)
{
    for (size_t i = 0; i < instances().slots.size(); ++i)
        if (instances().slots[i].used && instances().slots[i].core == core)
            return static_cast<jint>(i + 1);
    return 0;
}
void vzInstanceHandle_remove(jint handle)
{
    if (InstanceSlot* slot = instances().find(handle))
        *slot = InstanceSlot{};
}

jint vzObjectHandle_add(HNPlayer* core, _vzObject* object)
{
    return object != nullptr ? objects().add({core, object, false}) : 0;
}
_vzObject* vzObjectHandle_get(jint handle)
{
    ObjectSlot* slot = objects().find(handle);
    return slot != nullptr ? slot->object : nullptr;
}
jint vzObjectHandle_find(const HNPlayer* core, const _vzObject* object)
{
    for (size_t i = 0; i < objects().slots.size(); ++i) {
        const ObjectSlot& slot = objects().slots[i];
        if (slot.used && slot.core == core && slot.object == object)
            return static_cast<jint>(i + 1);
    }
    return 0;
}
_vzObject* vzObjectHandle_take(jint handle)
{
    ObjectSlot* slot = objects().find(handle);
    if (slot == nullptr)
        return nullptr;
    _vzObject* object = slot->object;
    *slot = ObjectSlot{};
    return object;
}
jint vzValueHandle_add(HNPlayer* core, const HNValue& value)
{
    ValueSlot slot;
    slot.core = core;
    slot.value = value;
    return values().add(slot);
}
bool vzValueHandle_take(const HNPlayer* core, jint handle, HNValue* out)
{
    ValueSlot* slot = values().find(handle);
    if (slot == nullptr || slot->core != core)
        return false;
    *out = slot->value;
    *slot = ValueSlot{};
    return true;
}
void vzObjectHandle_releaseAll(HNPlayer* core)
{
    for (ValueSlot& slot : values().slots)
        if (slot.used && slot.core == core) {
            vzValue_delete(&slot.value);
            slot = ValueSlot{};
        }
    for (ObjectSlot& slot : objects().slots)
        if (slot.used && slot.core == core) {
            vzObject_unref(slot.object);
            slot = ObjectSlot{};
        }
}
