// Java bridge of the gesture manager and the glyph recogniser: converts arguments and
// forwards each call, to the sensor service's event queues (gestures) or to the motion
// daemon's glyph connection. No motion logic lives here.
#include "gesture_table.h"
#include "jni_arrays.h"
#include "motion_connection.h"
#include "queue_handles.h"

#include <android/log.h>
#include <android_runtime/AndroidRuntime.h>
#include <gui/SensorManager.h>
#include <jni.h>
#include <nativehelper_jdk/JNIHelp.h>
#include <string.h>

#include <mutex>
#include <vector>

using motionjni::jni_arrays_allocate;
using motionjni::jni_arrays_check;
using motionjni::jni_arrays_read;
using motionjni::jni_arrays_write;

namespace android {

namespace {

const char* const kTag = "GestureManager";
const char* const kGestureManagerClass = "com/kalvertane/android/hardware/GestureManager";
const char* const kGestureClass = "com/kalvertane/android/hardware/Gesture";
const char* const kGlyphClass = "com/kalvertane/android/hardware/glyphapiJNI";

// Sensor events carry six payload words for a gesture.
constexpr jsize kGestureValues = 6;

} // namespace

// Field ids of the Java Gesture class, in this order.
struct GestureOffsets {
    jfieldID mName;
    jfieldID mVendor;
    jfieldID mVersion;
    jfieldID mHandle;
    jfieldID mType;
};
GestureOffsets gGestureOffsets;

namespace {

std::mutex gGestureOffsetsLock;

void nativeClassInit(JNIEnv* env, jclass)
{
    jclass gestureClass = env->FindClass(kGestureClass);
    if (gestureClass == nullptr)
        return; // NoClassDefFoundError is pending
    GestureOffsets offsets;
    offsets.mName = env->GetFieldID(gestureClass, "mName", "Ljava/lang/String;");
    offsets.mVendor = env->GetFieldID(gestureClass, "mVendor", "Ljava/lang/String;");
    offsets.mVersion = env->GetFieldID(gestureClass, "mVersion", "I");
    offsets.mHandle = env->GetFieldID(gestureClass, "mHandle", "I");
    offsets.mType = env->GetFieldID(gestureClass, "mType", "I");
    env->DeleteLocalRef(gestureClass);
    if (env->ExceptionCheck())
        return;
    std::lock_guard<std::mutex> lock(gGestureOffsetsLock);
    gGestureOffsets = offsets;
}

// The field ids, looked up here when the Java class has not asked for them yet.
bool gestureOffsets(JNIEnv* env, GestureOffsets* offsets)
{
    {
        std::lock_guard<std::mutex> lock(gGestureOffsetsLock);
        *offsets = gGestureOffsets;
    }
    if (offsets->mName != nullptr)
        return true;
    nativeClassInit(env, nullptr);
    std::lock_guard<std::mutex> lock(gGestureOffsetsLock);
    *offsets = gGestureOffsets;
    return offsets->mName != nullptr;
}

jint gestures_module_init(JNIEnv*, jclass)
{
    SensorManager::getInstance();
    return 0;
}

jint gestures_module_get_next_gesture(JNIEnv* env, jclass, jobject gesture, jint index)
{
    const motionjni::GestureRecord* row = motionjni::gesture_table_row(index);
    if (row == nullptr)
        return -1;
    if (gesture == nullptr) {
        jniThrowNullPointerException(env, "gesture");
        return -1;
    }
    GestureOffsets offsets;
    if (!gestureOffsets(env, &offsets))
        return -1;
    jstring name = env->NewStringUTF(row->name);
    if (name == nullptr)
        return -1;
    env->SetObjectField(gesture, offsets.mName, name);
    env->DeleteLocalRef(name);
    jstring vendor = env->NewStringUTF(row->vendor);
    if (vendor == nullptr)
        return -1;
    env->SetObjectField(gesture, offsets.mVendor, vendor);
    env->DeleteLocalRef(vendor);
    env->SetIntField(gesture, offsets.mVersion, row->version);
    env->SetIntField(gesture, offsets.mHandle, row->handle);
    env->SetIntField(gesture, offsets.mType, row->type);
    return motionjni::gesture_table_next(index);
}

jint gestures_create_queue(JNIEnv*, jclass)
{
    return motionjni::queue_handles_add(SensorManager::getInstance().createEventQueue());
}

void gestures_destroy_queue(JNIEnv*, jclass, jint queue) { motionjni::queue_handles_remove(queue); }

jboolean gestures_enable_gesture(JNIEnv*, jclass, jint queue, jstring, jint handle, jint rate)
{
    __android_log_print(
        ANDROID_LOG_DEBUG, kTag, "gestures_enable_gesture %d %d %d", queue, handle, rate);
    sp<SensorEventQueue> q = motionjni::queue_handles_get(queue);
    if (q == NULL)
        return JNI_FALSE;
    status_t err;
    if (rate < 0) {
        err = q->disableSensor(handle);
    } else {
        // rate is in milliseconds; an absurd one saturates instead of overflowing.
        int64_t us = static_cast<int64_t>(rate) * 1000;
        if (us > INT32_MAX)
            us = INT32_MAX;
        err = q->enableSensor(handle, static_cast<int32_t>(us));
    }
    return err == NO_ERROR ? JNI_TRUE : JNI_FALSE;
}

jint gestures_data_poll(
    JNIEnv* env, jclass, jint queue, jintArray values, jintArray status, jlongArray timestamp)
{
    sp<SensorEventQueue> q = motionjni::queue_handles_get(queue);
    if (q == NULL)
        return -1;
    // Checked before reading so a bad array never costs an event.
    if (!jni_arrays_check(env, values, kGestureValues) || !jni_arrays_check(env, status, 1)
        || !jni_arrays_check(env, timestamp, 1)) {
        return -1;
    }
    ASensorEvent event;
    for (;;) {
        ssize_t n = q->read(&event, 1);
        if (n == WOULD_BLOCK) {
            if (q->waitForEvent() != NO_ERROR)
                return -1;
            continue;
        }
        if (n < 1)
            return -1;
        break;
    }
    uint32_t words[kGestureValues];
    memcpy(words, event.data, sizeof words);
    jint ints[kGestureValues];
    for (jsize i = 0; i < kGestureValues; ++i)
        ints[i] = static_cast<jint>(words[i]);
    // The status byte is the low byte of the fourth word, a signed char.
    const jint statusByte = static_cast<int8_t>(static_cast<uint8_t>(words[3] & 0xffu));
    const jlong time = event.timestamp;
    env->SetIntArrayRegion(values, 0, kGestureValues, ints);
    env->SetIntArrayRegion(status, 0, 1, &statusByte);
    env->SetLongArrayRegion(timestamp, 0, 1, &time);
    return event.sensor;
}

// The JDK declares the method table with non-const strings.
JNINativeMethod nativeMethod(const char* name, const char* signature, void* function)
{
    return {const_cast<char*>(name), const_cast<char*>(signature), function};
}

const JNINativeMethod kGestureManagerMethods[] = {
    nativeMethod("nativeClassInit", "()V", reinterpret_cast<void*>(nativeClassInit)),
    nativeMethod("gestures_module_init", "()I", reinterpret_cast<void*>(gestures_module_init)),
    nativeMethod("gestures_module_get_next_gesture",
        "(Lcom/kalvertane/android/hardware/Gesture;I)I",
        reinterpret_cast<void*>(gestures_module_get_next_gesture)),
    nativeMethod("gestures_create_queue", "()I", reinterpret_cast<void*>(gestures_create_queue)),
    nativeMethod("gestures_destroy_queue", "(I)V", reinterpret_cast<void*>(gestures_destroy_queue)),
    nativeMethod("gestures_enable_gesture", "(ILjava/lang/String;II)Z",
        reinterpret_cast<void*>(gestures_enable_gesture)),
    nativeMethod("gestures_data_poll", "(I[I[I[J)I", reinterpret_cast<void*>(gestures_data_poll)),
};

// Java passes 16-bit glyph values in ints: only the low half is forwarded.
uint16_t low16(jint value) { return static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xffffu); }

// Glyph library bytes travel in Java shorts: each short narrows to a byte, and each byte
// comes back zero-extended (char is unsigned on the phone).
bool narrowToBytes(JNIEnv* env, const std::vector<jshort>& shorts, std::vector<uint8_t>* bytes)
{
    if (!jni_arrays_allocate(env, bytes, shorts.size()))
        return false;
    for (size_t i = 0; i < shorts.size(); ++i) {
        (*bytes)[i] = static_cast<uint8_t>(static_cast<uint16_t>(shorts[i]) & 0xffu);
    }
    return true;
}

void widenFromBytes(const std::vector<uint8_t>& bytes, std::vector<jshort>* shorts)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        (*shorts)[i] = static_cast<jshort>(bytes[i]);
}

// Operations that answer one 16-bit value, written into element 0 of an int array.
jint callForValue(JNIEnv* env, jintArray out, int (IQxrConnection::*operation)(uint16_t*))
{
    if (!jni_arrays_check(env, out, 1))
        return 0;
    sp<IQxrConnection> connection = get_qxr_binder();
    if (connection == NULL)
        return 0;
    uint16_t value = 0;
    const jint result = (connection.get()->*operation)(&value);
    const jint element = value;
    env->SetIntArrayRegion(out, 0, 1, &element);
    return result;
}

} // namespace

int register_kalvertane_hardware_GestureManager(JNIEnv* env)
{
    return AndroidRuntime::registerNativeMethods(env, kGestureManagerClass, kGestureManagerMethods,
        sizeof kGestureManagerMethods / sizeof kGestureManagerMethods[0]);
}

} // namespace android

using android::get_qxr_binder;
using android::IQxrConnection;
using android::sp;

extern "C" {

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXSetGlyphProbThresh(
    JNIEnv*, jclass, jint threshold)
{
    sp<IQxrConnection> connection = get_qxr_binder();
    return connection == NULL ? 0 : connection->QXSetGlyphProbThresh(android::low16(threshold));
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXSetGlyphSpeedThresh(
    JNIEnv*, jclass, jint threshold)
{
    sp<IQxrConnection> connection = get_qxr_binder();
    return connection == NULL ? 0 : connection->QXSetGlyphSpeedThresh(android::low16(threshold));
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXAddGlyph(
    JNIEnv*, jclass, jint glyphId)
{
    sp<IQxrConnection> connection = get_qxr_binder();
    return connection == NULL ? 0 : connection->QXAddGlyph(android::low16(glyphId));
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXStartGlyph(
    JNIEnv*, jclass)
{
    sp<IQxrConnection> connection = get_qxr_binder();
    return connection == NULL ? 0 : connection->QXStartGlyph();
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXStopGlyph(JNIEnv*, jclass)
{
    sp<IQxrConnection> connection = get_qxr_binder();
    return connection == NULL ? 0 : connection->QXStopGlyph();
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXClearGlyph(
    JNIEnv*, jclass)
{
    sp<IQxrConnection> connection = get_qxr_binder();
    return connection == NULL ? 0 : connection->QXClearGlyph();
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXLoadGlyphs(
    JNIEnv* env, jclass, jshortArray library)
{
    std::vector<jshort> shorts;
    if (!jni_arrays_read(env, library, &shorts))
        return 0;
    sp<IQxrConnection> connection = get_qxr_binder();
    if (connection == NULL)
        return 0;
    std::vector<uint8_t> bytes;
    if (!android::narrowToBytes(env, shorts, &bytes))
        return 0;
    const jint result = connection->QXLoadGlyphs(bytes.data(), bytes.size());
    android::widenFromBytes(bytes, &shorts);
    jni_arrays_write(env, library, shorts);
    return result;
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXStoreGlyphs(
    JNIEnv* env, jclass, jshortArray library, jintArray length)
{
    std::vector<jshort> shorts;
    if (!jni_arrays_read(env, library, &shorts) || !jni_arrays_check(env, length, 1))
        return 0;
    sp<IQxrConnection> connection = get_qxr_binder();
    if (connection == NULL)
        return 0;
    std::vector<uint8_t> bytes;
    if (!android::narrowToBytes(env, shorts, &bytes))
        return 0;
    uint16_t libraryLength = 0;
    const jint result = connection->QXStoreGlyphs(bytes.data(), bytes.size(), &libraryLength);
    android::widenFromBytes(bytes, &shorts);
    jni_arrays_write(env, library, shorts);
    const jint element = libraryLength;
    env->SetIntArrayRegion(length, 0, 1, &element);
    return result;
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXGetGlyph(
    JNIEnv* env, jclass, jint index, jintArray x, jintArray y)
{
    std::vector<jint> xs, ys;
    if (!jni_arrays_read(env, x, &xs) || !jni_arrays_read(env, y, &ys))
        return 0;
    sp<IQxrConnection> connection = get_qxr_binder();
    if (connection == NULL)
        return 0;
    const jint result = connection->QXGetGlyph(index, xs.data(), xs.size(), ys.data(), ys.size());
    jni_arrays_write(env, x, xs);
    jni_arrays_write(env, y, ys);
    return result;
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXGetGlyphLength(
    JNIEnv* env, jclass, jintArray length)
{
    return android::callForValue(env, length, &IQxrConnection::QXGetGlyphLength);
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXGetLibraryLength(
    JNIEnv* env, jclass, jintArray length)
{
    return android::callForValue(env, length, &IQxrConnection::QXGetLibraryLength);
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_glyphapiJNI_QXBestGlyph(
    JNIEnv* env, jclass, jintArray glyphId)
{
    return android::callForValue(env, glyphId, &IQxrConnection::QXBestGlyph);
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*)
{
    using android::kTag;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "ERROR: GetEnv failed\n");
        return -1;
    }
    if (android::register_kalvertane_hardware_GestureManager(env) < 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, kTag, "ERROR: PlatformLibrary native registration failed\n");
        return -1;
    }
    static const JNINativeMethod glyphMethods[] = {
        android::nativeMethod("QXAddGlyph", "(I)I",
            reinterpret_cast<void*>(Java_com_kalvertane_android_hardware_glyphapiJNI_QXAddGlyph)),
        android::nativeMethod("QXLoadGlyphs", "([S)I",
            reinterpret_cast<void*>(Java_com_kalvertane_android_hardware_glyphapiJNI_QXLoadGlyphs)),
    };
    if (android::AndroidRuntime::registerNativeMethods(env, android::kGlyphClass, glyphMethods, 2)
        < 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, kTag, "ERROR: Could not register native methods for glyphapiJNI\n");
        return -1;
    }
    return JNI_VERSION_1_4;
}

} // extern "C"
