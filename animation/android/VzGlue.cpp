// Natives of the Java host class: create and destroy an instance, open content, process,
// input and socket events, messages to the content's scripts, bitmap, memory and background
// utilities. Each is a thin adapter over the runtime's C interface; instance and script object
// pointers cross into Java as handles (see VzHost.h).
#include "VzGlue.h"

#include <android/bitmap.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "HNDownloader.h"
#include "HNEmbed.h"
#include "HNInput.h"
#include "HNPlayer.h"
#include "HNView.h"
#include "VzBridges.h"
#include "VzHalCanvas.h"
#include "VzHalSocket.h"
#include "VzHost.h"
#include "VzRecord.h"
#include "VzServices.h"
#include "YLContent.h"
#include "vzScriptAPI.h"
#include "zjx/base/byte_order.h"

namespace {

constexpr const char* kHostClass = "com/ferrowright/vzui/VzCore";
constexpr const char* kDataClass = "com/ferrowright/vzui/user/VzDataInterface";
constexpr uint32_t kInitialHeap = 0x100000;
constexpr uint32_t kOpenConfig = 0x080C0000;

// Android key codes 4 to 23 as runtime key codes.
constexpr uint8_t kKeyTable[20]
    = {32, 255, 255, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 42, 35, 14, 15, 1, 2, 13};

int32_t runtimeKey(jint androidKey)
{
    return androidKey >= 4 && androidKey <= 23 ? kKeyTable[androidKey - 4] : 255;
}

HNPlayer* coreOf(jint handle) { return vzInstanceHandle_get(handle); }
_vzHostData* hostOf(HNPlayer* core)
{
    return core != nullptr ? static_cast<_vzHostData*>(core->userData) : nullptr;
}

// A Java string's modified UTF-8 characters as a descriptor, released on scope exit.
struct JavaText {
    JNIEnv* env;
    jstring string;
    const char* chars = nullptr;
    _vzString descriptor{};
    JavaText(JNIEnv* e, jstring s) : env(e), string(s)
    {
        if (s == nullptr)
            return;
        chars = env->GetStringUTFChars(s, nullptr);
        if (chars == nullptr)
            return;
        descriptor.kind = kVZStringUTF8;
        descriptor.owned = 0;
        descriptor.length = static_cast<uint16_t>(env->GetStringLength(s));
        descriptor.data = chars;
    }
    ~JavaText()
    {
        if (chars != nullptr)
            env->ReleaseStringUTFChars(string, chars);
    }
    JavaText(const JavaText&) = delete;
    JavaText& operator=(const JavaText&) = delete;
};

// ---- instance life ----

jint create(JNIEnv* env, jobject thiz, jint maxHeap)
{
    VZ_LOGV("--------------[NATIVE VZHAL : 1.1.19 / ENGINE : rev2550]--------------");
    VZ_LOGV("create(In C) is called.");
    jobject global = env->NewGlobalRef(thiz);
    if (global == nullptr)
        return -1;
    VZ_LOGV("weakGlobalThiz is created.(In C)");
    VZ_LOGV(env->IsSameObject(thiz, global) ? "thiz == weakGlobalThiz(In C)"
                                            : "thiz != weakGlobalThiz(In C)");
    auto* host = static_cast<_vzHostData*>(std::calloc(1, sizeof(_vzHostData)));
    if (host == nullptr) {
        env->DeleteGlobalRef(global);
        return -1;
    }
    host->thiz = global;
    VZ_LOGV("Before vzCore_newIncrementalMemalloc(In C)");
    HNPlayer* core = vzCore_newIncrementalMemalloc(
        kInitialHeap, static_cast<uint32_t>(maxHeap), host, &gvzHAL);
    if (core == nullptr) {
        VZ_LOGV("ovzCore == NULL(In C)");
        env->DeleteGlobalRef(global);
        std::free(host);
        return -1;
    }
    host->core = core;
    const jint handle = vzInstanceHandle_add(core);
    VZ_LOGV("vzCore Address(In C) : %d", handle);
    VZ_LOGV("END : create(In C) is called.");
    doTouchUnlock();
    return handle;
}

void destroy(JNIEnv* env, jobject, jint handle)
{
    VZ_LOGV("destroy(In C) is called.");
    HNPlayer* core = coreOf(handle);
    if (core == nullptr)
        return;
    _vzHostData* host = hostOf(core);
    // Deleted from inside one of its own calls (a callback that deletes its instance), the
    // runtime finishes the deletion when that call returns and may hand the host data to an
    // entry until then: the host data is then kept (a few words), with no Java object.
    const bool inside = hn_player_get_api_enter_count(core) > 0;
    vzInstanceHandle_remove(handle);
    forgetDataInterface(core);
    vzServices_forgetRegistrations(core);
    vzObjectHandle_releaseAll(core);
    vzCore_delete(core);
    if (host != nullptr) {
        vzHalCanvas_release(env, host);
        if (host->thiz != nullptr)
            env->DeleteGlobalRef(host->thiz);
        host->thiz = nullptr; // entries still called for it reach no Java object
        if (!inside)
            std::free(host);
    }
    VZ_LOGV("END of destroy(In C) is called.");
}

// ---- content ----

jint afterOpen(HNPlayer* core, jint result)
{
    (void)vzCore_setConfig(core, kOpenConfig);
    (void)vzCore_setQuality(core, 0);
    addExternalInterfaces(core);
    VZ_LOGV("END : openFile(In C) is called.");
    return result;
}

jint openFile(JNIEnv* env, jobject, jint handle, jstring path)
{
    HNPlayer* core = coreOf(handle);
    JavaText text(env, path);
    if (text.chars == nullptr)
        return -1;
    VZ_LOGV("File Name(In C) : %s", text.chars);
    VZ_LOGV("Size(In C) : %d", text.descriptor.length);
    const jint result = vzCore_openFile(core, &text.descriptor);
    VZ_LOGV("Result of vzCore_openFile(In C) : %d", result);
    return afterOpen(core, result);
}

jint openFileFromBuffer(JNIEnv* env, jobject, jint handle, jobject buffer)
{
    HNPlayer* core = coreOf(handle);
    void* address = buffer != nullptr ? env->GetDirectBufferAddress(buffer) : nullptr;
    if (address == nullptr)
        return 0;
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    if (capacity == -1) {
        VZ_LOGV("lCapacity is -1(In C)");
        return 0;
    }
    // Read in place: Java keeps the buffer alive and unchanged while the content is open.
    const jint result = vzCore_openBuffer(
        core, static_cast<const uint8_t*>(address), static_cast<uint32_t>(capacity), 0, nullptr);
    VZ_LOGV("Result of vzCore_openBuffer(In C) : %d", result);
    return afterOpen(core, result);
}

// ---- run loop and view ----

jint process(JNIEnv*, jobject, jint handle) { return vzCore_process(coreOf(handle)); }

jint pause(JNIEnv*, jobject, jint handle)
{
    VZ_LOGV("pause(In C) is called.");
    return vzCore_pause(coreOf(handle));
}

jint resume(JNIEnv*, jobject, jint handle)
{
    VZ_LOGV("resume(In C) is called.");
    doTouchUnlock();
    HNPlayer* core = coreOf(handle);
    const jint result = vzCore_resume(core);
    (void)vzCore_redraw(core, nullptr);
    return result;
}

jint resetCanvas(JNIEnv*, jobject, jint handle)
{
    VZ_LOGV("resetCanvas(In C) is called.");
    return vzCore_resetCanvas(coreOf(handle));
}

jint setCanvasMode(JNIEnv*, jobject, jint handle, jint mode)
{
    return vzCore_setCanvasMode(coreOf(handle), mode);
}

jint setBackgroundAlpha(JNIEnv*, jobject, jint handle, jshort alpha)
{
    return vzCore_setContentBackgroundAlpha(coreOf(handle), alpha & 0xFF);
}

jint setBackgroundColor(JNIEnv*, jobject, jint handle, jint colour)
{
    const auto c = static_cast<uint32_t>(colour);
    const int32_t a = static_cast<int32_t>(c >> 24), r = static_cast<int32_t>((c >> 16) & 0xFF),
                  g = static_cast<int32_t>((c >> 8) & 0xFF), b = static_cast<int32_t>(c & 0xFF);
    VZ_LOGV("setBackgroundColor a=%d r=%d g=%d b=%d", a, r, g, b);
    HNPlayer* core = coreOf(handle);
    const jint result = vzCore_setContentBackgroundColor(core, r, g, b);
    (void)vzCore_setContentBackgroundAlpha(core, a);
    return result;
}

jint getBackgroundColor(JNIEnv*, jobject, jint handle)
{
    HNPlayer* core = coreOf(handle);
    int32_t r = 0, g = 0, b = 0;
    (void)vzCore_getContentBackgroundColor(core, &r, &g, &b);
    const int32_t a = vzCore_getContentBackgroundAlpha(core);
    VZ_LOGV("getBackgroundColor a=%d r=%d g=%d b=%d", a, r, g, b);
    return static_cast<jint>((static_cast<uint32_t>(a & 0xFF) << 24)
        | (static_cast<uint32_t>(r & 0xFF) << 16) | (static_cast<uint32_t>(g & 0xFF) << 8)
        | static_cast<uint32_t>(b & 0xFF));
}

// ---- id caching ----

void initIDs(JNIEnv* env, jclass cls)
{
    VZ_LOGV("initIDs(In C) is called.");
    for (int i = 0; i < kMidAllowService; ++i) {
        jmethodID id = env->GetMethodID(cls, kVzMethods[i].name, kVzMethods[i].signature);
        if (id == nullptr)
            return; // the NoSuchMethodError stays pending
        vzSetMethod(static_cast<VzMethod>(i), id);
        VZ_LOGV("mid of %s is cached.(In C)", kVzMethods[i].name);
    }
    (void)setMID_getContext_VzRuntime(vzMethod(kMidGetContext));
    (void)setMID_getReference_VzRuntime(vzMethod(kMidGetReference));
    // The service policy is optional: without it the guarded services stay refused.
    jmethodID policy = env->GetMethodID(
        cls, kVzMethods[kMidAllowService].name, kVzMethods[kMidAllowService].signature);
    if (policy == nullptr)
        env->ExceptionClear();
    vzSetMethod(kMidAllowService, policy);
    VZ_LOGV("END : initIDs(In C) is called.");
}

// ---- keys and pointers ----

void keyDown(JNIEnv*, jobject, jint handle, jint keyCode)
{
    VZ_LOGV("doUIEventKeyDown(In C) is called. p_nKeyCode=[%d]", keyCode);
    const int32_t key = runtimeKey(keyCode);
    VZ_LOGV("getKey = [%d]", key);
    (void)vzCore_keyDown(coreOf(handle), key);
}

void keyUp(JNIEnv*, jobject, jint handle, jint keyCode)
{
    VZ_LOGV("doUIEventKeyUp(In C) is called. p_nKeyCode=[%d]", keyCode);
    const int32_t key = runtimeKey(keyCode);
    VZ_LOGV("getKey = [%d]", key);
    if (const int32_t result = vzCore_keyUp(coreOf(handle), key))
        VZ_LOGV("vzCore_keyUp failed. result : %d", result);
}

bool touchLocked()
{
    if (!isTouchLock())
        return false;
    VZ_LOGV("doUIEventMousePress(In C) Touch Locked");
    return true;
}

void logFailure(const char* what, int32_t result)
{
    if (result != 0)
        VZ_LOGV("%sfailed. result : %d", what, result);
}

void mousePress(JNIEnv*, jobject, jint handle, jint x, jint y)
{
    VZ_LOGV("doUIEventMousePress(In C) is called.");
    if (!touchLocked())
        logFailure("vzCore_mousePress ", vzCore_mousePress(coreOf(handle), x, y));
}
void mouseMove(JNIEnv*, jobject, jint handle, jint x, jint y)
{
    if (!touchLocked())
        logFailure("vzCore_mouseMove ", vzCore_mouseMove(coreOf(handle), x, y));
}
void mouseRelease(JNIEnv*, jobject, jint handle, jint x, jint y)
{
    VZ_LOGV("doUIEventMouseRelease(In C) is called.");
    if (!touchLocked())
        logFailure("vzCore_mouseRelease ", vzCore_mouseRelease(coreOf(handle), x, y));
}
void mousePressMulti(JNIEnv*, jobject, jint handle, jint id, jint x, jint y)
{
    VZ_LOGV("doUIEventMousePressMulti(In C) is called.");
    if (!touchLocked())
        logFailure("doUIEventMousePressMulti ", vzCore_mousePressMulti(coreOf(handle), x, y, id));
}
void mouseMoveMulti(JNIEnv*, jobject, jint handle, jint id, jint x, jint y)
{
    if (!touchLocked())
        logFailure("doUIEventMouseMoveMulti ", vzCore_mouseMoveMulti(coreOf(handle), x, y, id));
}
void mouseReleaseMulti(JNIEnv*, jobject, jint handle, jint id, jint x, jint y)
{
    VZ_LOGV("doUIEventMouseReleaseMulti(In C) is called.");
    if (!touchLocked())
        logFailure(
            "doUIEventMouseReleaseMulti ", vzCore_mouseReleaseMulti(coreOf(handle), x, y, id));
}

// ---- messages to the content ----

jboolean sendMessageToFlash(JNIEnv* env, jobject, jint handle, jstring name, jobjectArray args)
{
    HNPlayer* core = coreOf(handle);
    const jsize n = args != nullptr ? env->GetArrayLength(args) : 0;
    std::vector<_vzString> strings(static_cast<size_t>(n) + 1);
    for (_vzString& s : strings)
        vzCore_initString(core, &s);
    auto freeAll = [&] {
        for (_vzString& s : strings)
            vzCore_freeString(core, &s);
    };
    bool ok = false;
    {
        JavaText text(env, name);
        ok = text.chars != nullptr && vzCore_setUTF8String(core, &strings[0], text.chars) != 0;
    }
    for (jsize i = 0; ok && i < n; ++i) {
        auto element = static_cast<jstring>(env->GetObjectArrayElement(args, i));
        {
            JavaText text(env, element);
            ok = text.chars != nullptr
                && vzCore_setUTF8String(core, &strings[static_cast<size_t>(i) + 1], text.chars)
                    != 0;
        }
        if (element != nullptr)
            env->DeleteLocalRef(element);
    }
    if (!ok) {
        freeAll();
        return JNI_FALSE;
    }
    std::vector<const char*> texts;
    for (const _vzString& s : strings)
        texts.push_back(static_cast<const char*>(s.data));
    const int32_t result = vzCore_sendEvent(core, static_cast<int32_t>(texts.size()), texts.data());
    VZ_LOGV("nResult : %d ", result);
    freeAll();
    VZ_LOGV("ENd of sendMessageToFlash(In C)");
    return result >= 0 && result != 3 ? JNI_TRUE : JNI_FALSE;
}

// The arguments a record buffer gives a script method call.
struct RecordArguments {
    HNPlayer* core;
    vzValue* values;
    int32_t room;
    int32_t count;
};

void addRecordArgument(void* user, const VzRecordField& field)
{
    auto* a = static_cast<RecordArguments*>(user);
    if (a->values == nullptr || a->count >= a->room)
        return;
    recordFieldValue(a->core, field, &a->values[a->count++]);
}

jboolean sendCallbackResult(JNIEnv* env, jobject, jint handle, jstring name, jobject buffer)
{
    HNPlayer* core = coreOf(handle);
    JavaText text(env, name);
    if (text.chars == nullptr)
        return JNI_FALSE;
    if (buffer == nullptr) {
        VZ_LOGV("sendCallbackResult(In C) pAddress = null");
        vzValue result = vzCore_newValueUndefined();
        (void)vzCore_invokeExternalInterfaceCallback(core, text.chars, 0, nullptr, &result);
        vzValue_delete(&result);
        return JNI_TRUE;
    }
    if (env->ExceptionCheck())
        return JNI_FALSE;
    const auto* bytes = static_cast<const uint8_t*>(env->GetDirectBufferAddress(buffer));
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    if (bytes == nullptr || capacity < 4)
        return JNI_TRUE;
    // The buffer comes from Java: every field is read only inside its capacity.
    const auto size = static_cast<size_t>(capacity);
    VZ_LOGV("nRecordSize : %d", static_cast<int16_t>(zjx::load_le16(bytes)));
    const int16_t fields = static_cast<int16_t>(zjx::load_le16(bytes + 2));
    RecordArguments args{core, fields > 1 ? vzCore_newValueArray(core, fields - 1) : nullptr,
        fields > 1 ? fields - 1 : 0, 0};
    int32_t targetHandle = 0;
    if (vzRecord_readFirstRow(bytes, size, &targetHandle, addRecordArgument, &args) > 0)
        if (_vzObject* target = vzObjectHandle_get(targetHandle)) {
            vzValue result = vzCore_newValueUndefined();
            vzObject_callMethod(target, text.chars, args.count, args.values, &result);
            vzValue_delete(&result);
        }
    vzValue_deleteArray(args.values); // releases the arguments too
    return JNI_TRUE;
}

// ---- bitmaps, memory, buffers ----

jobject bitmapInfo(JNIEnv* env, HNPlayer* core, jint width, jint height, jint pixelSize)
{
    VZ_LOGV("p_nWidth : %d (In C)", width);
    _vzObject* bitmap = nullptr;
    if (pixelSize == 2)
        bitmap = vzCore_newBitmapData16(core, width, height, 0);
    else if (pixelSize == 4)
        bitmap = vzCore_newBitmapData(core, width, height, 1, 0);
    if (bitmap == nullptr)
        return nullptr;
    _vzBitmap pixels{};
    vzBitmapData_getBitmap(bitmap, &pixels);
    jobject info = nullptr;
    jclass cls = env->FindClass("com/ferrowright/vzui/datainterface/VzBitmapInfo");
    jmethodID ctor = cls != nullptr ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
    jfieldID bufferField = ctor != nullptr
        ? env->GetFieldID(cls, "m_oByteBuffer", "Ljava/nio/ByteBuffer;")
        : nullptr;
    jfieldID addressField
        = bufferField != nullptr ? env->GetFieldID(cls, "m_nAddress", "I") : nullptr;
    jobject direct = addressField != nullptr && pixels.pixels != nullptr
        ? env->NewDirectByteBuffer(
            pixels.pixels, static_cast<jlong>(width) * static_cast<jlong>(height) * pixelSize)
        : nullptr;
    if (direct != nullptr) {
        VZ_LOGV("NewDirectByteBuffer succeeds.(In C)");
        info = env->NewObject(cls, ctor);
    }
    if (info != nullptr) {
        VZ_LOGV("BitmapInfo created.(In C)");
        env->SetObjectField(info, bufferField, direct);
        env->SetIntField(info, addressField, vzObjectHandle_add(core, bitmap));
    } else {
        vzObject_unref(bitmap);
    }
    if (direct != nullptr)
        env->DeleteLocalRef(direct);
    if (cls != nullptr)
        env->DeleteLocalRef(cls);
    VZ_LOGV("ENd of getBufferForBitmap(In C)");
    return info;
}

jobject getBufferForBitmap(JNIEnv* env, jobject, jint handle, jshort w, jshort h, jshort size)
{
    return bitmapInfo(env, coreOf(handle), w, h, size);
}
jobject dataGetBufferForBitmap(JNIEnv* env, jobject, jint handle, jshort w, jshort h, jshort size)
{
    return bitmapInfo(env, coreOf(handle), w, h, size);
}
// A BitmapData over the Java bitmap's own pixels (no copy): the runtime draws from and into
// them while Java keeps the bitmap alive. A bitmap smaller than the size asked for is refused.
jobject dataGetBufferForBitmapExternal(JNIEnv* env, jobject, jint handle, jshort width,
    jshort height, jshort pixelSize, jobject bitmap)
{
    HNPlayer* core = coreOf(handle);
    if (core == nullptr || bitmap == nullptr || width <= 0 || height <= 0)
        return nullptr;
    const uint32_t bytesPerPixel = pixelSize == 2 ? 2 : 4;
    AndroidBitmapInfo info{};
    void* pixels = nullptr;
    if (AndroidBitmap_getInfo(env, bitmap, &info) != 0 || info.width < static_cast<uint32_t>(width)
        || info.height < static_cast<uint32_t>(height)
        || info.stride != static_cast<uint32_t>(width) * bytesPerPixel
        || AndroidBitmap_lockPixels(env, bitmap, &pixels) != 0 || pixels == nullptr)
        return nullptr;
    (void)AndroidBitmap_unlockPixels(env, bitmap);
    const _vzBitmap descriptor{static_cast<uint16_t>(width), static_cast<uint16_t>(height),
        static_cast<uint8_t*>(pixels), static_cast<uint8_t>(pixelSize == 2 ? 2 : 1)};
    _vzObject* bitmapData = vzCore_newBitmapDataFromBitmap(core, &descriptor);
    if (bitmapData == nullptr)
        return nullptr;
    jclass cls = env->FindClass("com/ferrowright/vzui/datainterface/VzBitmapInfo");
    jmethodID ctor = cls != nullptr ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
    jfieldID address = ctor != nullptr ? env->GetFieldID(cls, "m_nAddress", "I") : nullptr;
    jobject result = address != nullptr ? env->NewObject(cls, ctor) : nullptr;
    if (result != nullptr)
        env->SetIntField(result, address, vzObjectHandle_add(core, bitmapData));
    else
        vzObject_unref(bitmapData);
    if (cls != nullptr)
        env->DeleteLocalRef(cls);
    return result;
}
void dataInvalidateBitmap(JNIEnv*, jobject, jint handle)
{
    if (_vzObject* bitmap = vzObjectHandle_get(handle))
        vzBitmapData_invalidate(bitmap, nullptr);
}

jobject getMemoryInfo(JNIEnv* env, jobject, jint handle)
{
    uint32_t used = 0, total = 0;
    (void)vzCore_getMemoryUsage(coreOf(handle), &used, &total);
    const uint32_t available = total > used ? total - used : 0;
    jclass cls = env->FindClass("com/ferrowright/vzui/user/EngineMemoryInfo");
    if (cls == nullptr)
        return nullptr;
    jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
    jfieldID totalField
        = ctor != nullptr ? env->GetFieldID(cls, "m_lCurrentTotalMemory", "J") : nullptr;
    jfieldID availableField
        = totalField != nullptr ? env->GetFieldID(cls, "m_lCurrentAvailableMemory", "J") : nullptr;
    jobject info = availableField != nullptr ? env->NewObject(cls, ctor) : nullptr;
    if (info != nullptr) {
        env->SetLongField(info, totalField, static_cast<jlong>(total));
        env->SetLongField(info, availableField, static_cast<jlong>(available));
    }
    env->DeleteLocalRef(cls);
    return info;
}

void byteBufferToIntArray(JNIEnv* env, jobject, jint, jobject buffer, jintArray array)
{
    void* address = buffer != nullptr ? env->GetDirectBufferAddress(buffer) : nullptr;
    if (address == nullptr || array == nullptr)
        return;
    // Copies no more than the buffer holds.
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    jsize count = env->GetArrayLength(array);
    if (capacity >= 0 && static_cast<jlong>(count) * 4 > capacity)
        count = static_cast<jsize>(capacity / 4);
    env->SetIntArrayRegion(array, 0, count, static_cast<const jint*>(address));
}

// ---- sockets ----

// The runtime knows a socket by the handle its connect entry returned; Java reports the same
// object through a reference of its own.
void notifySocketConnection(JNIEnv* env, jobject, jint handle, jobject socket)
{
    if (void* s = vzHalSocket_find(env, socket))
        (void)vzCore_notifySocketConnected(coreOf(handle), s);
}
void notifySocketRead(
    JNIEnv* env, jobject, jint handle, jobject socket, jobject buffer, jint length, jint status)
{
    void* address = buffer != nullptr ? env->GetDirectBufferAddress(buffer) : nullptr;
    if (address == nullptr)
        return;
    VZ_LOGV("Buffer Address(In C) : %p", address);
    // No more than the buffer holds is read.
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    if (length < 0 || (capacity >= 0 && length > capacity))
        return;
    if (void* s = vzHalSocket_find(env, socket))
        // The runtime's answer lands in the native's copy of the last argument (not used).
        (void)vzCore_notifySocketReceive(coreOf(handle), s, static_cast<const uint8_t*>(address),
            static_cast<uint32_t>(length), &status);
}
void notifySocketFinish(JNIEnv* env, jobject, jint handle, jobject socket)
{
    if (void* s = vzHalSocket_find(env, socket))
        (void)vzCore_finishSocket(coreOf(handle), s);
}

// ---- text input ----

// The input method's text as UTF-8 with its length in bytes (a length in UTF-16 units would
// cut text with characters beyond ASCII).
_vzString* inputText(JavaText& text)
{
    if (text.chars == nullptr)
        return nullptr;
    const size_t bytes = std::strlen(text.chars);
    text.descriptor.length = static_cast<uint16_t>(bytes < 0xFFFF ? bytes : 0xFFFF);
    return &text.descriptor;
}

jint applyInputTextValue(JNIEnv* env, jobject, jint handle, jstring value)
{
    VZ_LOGV("doApplyInputTextValue(In C)");
    JavaText text(env, value);
    return vzCore_applyInputTextValue(coreOf(handle), inputText(text));
}
jint replaceInputTextValue(JNIEnv* env, jobject, jint handle, jint start, jint end, jstring value)
{
    VZ_LOGV("doReplaceInputTextValue(In C)");
    JavaText text(env, value);
    return vzCore_replaceInputTextValue(coreOf(handle), start, end, inputText(text));
}
jint applyInputTextSelection(JNIEnv*, jobject, jint handle, jint start, jint end)
{
    VZ_LOGV("doApplyInputTextSelection(In C)");
    return vzCore_applyInputTextSelection(coreOf(handle), start, end);
}
jint setInputTextCursorType(JNIEnv*, jobject, jint handle, jint type)
{
    VZ_LOGV("doSetInputTextCursorType(In C)");
    return vzCore_setInputTextCursorType(coreOf(handle), type);
}
jint endInputText(JNIEnv*, jobject, jint handle)
{
    VZ_LOGV("doEndInputText(In C)");
    return vzCore_endInputText(coreOf(handle));
}

// ---- registration ----

struct Registration {
    bool dataInterface;
    JNINativeMethod method;
};

template <typename F> void* fn(F f) { return reinterpret_cast<void*>(f); }

const Registration kNatives[] = {
    {false, {const_cast<char*>("nativeNew"), const_cast<char*>("(I)I"), fn(create)}},
    {false, {const_cast<char*>("nativeDelete"), const_cast<char*>("(I)V"), fn(destroy)}},
    {false,
        {const_cast<char*>("nativeSetBackgroundAlpha"), const_cast<char*>("(IS)I"),
            fn(setBackgroundAlpha)}},
    {false,
        {const_cast<char*>("nativeOpenFile"), const_cast<char*>("(ILjava/lang/String;)I"),
            fn(openFile)}},
    {false,
        {const_cast<char*>("nativeOpenFileFromBuffer"),
            const_cast<char*>("(ILjava/nio/ByteBuffer;)I"), fn(openFileFromBuffer)}},
    {false, {const_cast<char*>("nativeProcess"), const_cast<char*>("(I)I"), fn(process)}},
    {false, {const_cast<char*>("nativePause"), const_cast<char*>("(I)I"), fn(pause)}},
    {false, {const_cast<char*>("nativeResume"), const_cast<char*>("(I)I"), fn(resume)}},
    {false, {const_cast<char*>("nativeResetCanvas"), const_cast<char*>("(I)I"), fn(resetCanvas)}},
    {false, {const_cast<char*>("nativeInitIDs"), const_cast<char*>("()V"), fn(initIDs)}},
    {false, {const_cast<char*>("nativeDoUIEventKeyUp"), const_cast<char*>("(II)V"), fn(keyUp)}},
    {false, {const_cast<char*>("nativeDoUIEventKeyDown"), const_cast<char*>("(II)V"), fn(keyDown)}},
    {false,
        {const_cast<char*>("nativeDoUIEventMousePress"), const_cast<char*>("(III)V"),
            fn(mousePress)}},
    {false,
        {const_cast<char*>("nativeDoUIEventMouseMove"), const_cast<char*>("(III)V"),
            fn(mouseMove)}},
    {false,
        {const_cast<char*>("nativeDoUIEventMouseRelease"), const_cast<char*>("(III)V"),
            fn(mouseRelease)}},
    {false,
        {const_cast<char*>("nativeDoUIEventMousePressMulti"), const_cast<char*>("(IIII)V"),
            fn(mousePressMulti)}},
    {false,
        {const_cast<char*>("nativeDoUIEventMouseMoveMulti"), const_cast<char*>("(IIII)V"),
            fn(mouseMoveMulti)}},
    {false,
        {const_cast<char*>("nativeDoUIEventMouseReleaseMulti"), const_cast<char*>("(IIII)V"),
            fn(mouseReleaseMulti)}},
    {false,
        {const_cast<char*>("nativeSendMessageToFlash"),
            const_cast<char*>("(ILjava/lang/String;[Ljava/lang/String;)Z"),
            fn(sendMessageToFlash)}},
    {true,
        {const_cast<char*>("nativeGetBufferForBitmap"),
            const_cast<char*>("(ISSS)Lcom/ferrowright/vzui/datainterface/VzBitmapInfo;"),
            fn(dataGetBufferForBitmap)}},
    {false,
        {const_cast<char*>("nativeGetBufferForBitmap"),
            const_cast<char*>("(ISSS)Lcom/ferrowright/vzui/datainterface/VzBitmapInfo;"),
            fn(getBufferForBitmap)}},
    {true,
        {const_cast<char*>("nativeGetBufferForBitmapWithExteralMemory"),
            const_cast<char*>(
                "(ISSSLandroid/graphics/Bitmap;)Lcom/ferrowright/vzui/datainterface/VzBitmapInfo;"),
            fn(dataGetBufferForBitmapExternal)}},
    {true,
        {const_cast<char*>("nativeInvalidateBitmap"), const_cast<char*>("(I)V"),
            fn(dataInvalidateBitmap)}},
    {false,
        {const_cast<char*>("nativeNotifySocketConnection"),
            const_cast<char*>("(ILcom/ferrowright/vzui/network/SocketRunnable;)V"),
            fn(notifySocketConnection)}},
    {false,
        {const_cast<char*>("nativeNotifySocketRead"),
            const_cast<char*>(
                "(ILcom/ferrowright/vzui/network/SocketRunnable;Ljava/nio/ByteBuffer;II)V"),
            fn(notifySocketRead)}},
    {false,
        {const_cast<char*>("nativeNotifySocketFinish"),
            const_cast<char*>("(ILcom/ferrowright/vzui/network/SocketRunnable;)V"),
            fn(notifySocketFinish)}},
    {false,
        {const_cast<char*>("nativeGetMemoryInfo"),
            const_cast<char*>("(I)Lcom/ferrowright/vzui/user/EngineMemoryInfo;"),
            fn(getMemoryInfo)}},
    {false,
        {const_cast<char*>("nativeDoApplyInputTextValue"),
            const_cast<char*>("(ILjava/lang/String;)I"), fn(applyInputTextValue)}},
    {false,
        {const_cast<char*>("nativeDoReplaceInputTextValue"),
            const_cast<char*>("(IIILjava/lang/String;)I"), fn(replaceInputTextValue)}},
    {false,
        {const_cast<char*>("nativeDoApplyInputTextSelection"), const_cast<char*>("(III)I"),
            fn(applyInputTextSelection)}},
    {false,
        {const_cast<char*>("nativeDoSetInputTextCursorType"), const_cast<char*>("(II)I"),
            fn(setInputTextCursorType)}},
    {false,
        {const_cast<char*>("nativeDoEndInputText"), const_cast<char*>("(I)I"), fn(endInputText)}},
    {false,
        {const_cast<char*>("nativeSendMessageToFlash"),
            const_cast<char*>("(ILjava/lang/String;Ljava/nio/ByteBuffer;)Z"),
            fn(sendCallbackResult)}},
    {false,
        {const_cast<char*>("nativeSetCanvasMode"), const_cast<char*>("(II)I"), fn(setCanvasMode)}},
    {false,
        {const_cast<char*>("nativeByteBufferToIntArray"),
            const_cast<char*>("(ILjava/nio/ByteBuffer;[I)V"), fn(byteBufferToIntArray)}},
    {false,
        {const_cast<char*>("nativeSetBackgroundColor"), const_cast<char*>("(II)I"),
            fn(setBackgroundColor)}},
    {false,
        {const_cast<char*>("nativeGetBackgroundColor"), const_cast<char*>("(I)I"),
            fn(getBackgroundColor)}},
};

int registerMethods(JNIEnv* env)
{
    VZ_LOGV("registerMethods(In C) is called.");
    jclass host = env->FindClass(kHostClass);
    if (host == nullptr)
        return -1;
    jclass data = env->FindClass(kDataClass);
    if (data == nullptr) {
        env->DeleteLocalRef(host);
        return -1;
    }
    int result = 0;
    for (const Registration& r : kNatives)
        if (env->RegisterNatives(r.dataInterface ? data : host, &r.method, 1) != JNI_OK) {
            result = -1;
            break;
        }
    env->DeleteLocalRef(data);
    env->DeleteLocalRef(host);
    if (result == 0)
        VZ_LOGV("END : registerMethods(In C) is called.");
    return result;
}

} // namespace

jint VzGlue_onLoad(JavaVM* vm)
{
    VZ_LOGV("JNI_OnLoad(In C) is called.");
    VZ_LOGV("Version 10");
    setJavaVM_Glue(vm);
    JNIEnv* env = vzEnv();
    if (env == nullptr)
        return 0;
    if (registerMethods(env) < 0)
        return 0;
    VZ_LOGV("END : JNI_OnLoad(In C) is called.");
    return kVzJNIVersion;
}
