// Shared state of the Java binding: the per-instance host data the runtime hands to every host
// entry, the cached Java VM and method ids of the host class, the touch lock, and the handle
// tables that carry native pointers across Java ints.
#pragma once

#include <jni.h>

#include <cstdint>
#include <optional>
#include <string>

#include <android/log.h>

#include "HNValue.h"
#include "vzHAL.h"

struct HNPlayer;
struct HNObject;
using _vzObject = HNObject;

// Host user data of one runtime instance.
struct _vzHostData {
    jobject thiz;    // global reference to the Java host object
    HNPlayer* core;  // the runtime instance
    HNCanvas canvas; // the last canvas handed to the runtime
    // An int-array canvas: the array (global reference) and its elements, which the runtime
    // draws into until the next canvas get.
    jintArray colorArray;
    jint* colorElements;
};

#define VZ_LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, "VZUI", __VA_ARGS__)
#define VZ_MISC_LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, "VZMISC", __VA_ARGS__)

constexpr jint kVzJNIVersion = JNI_VERSION_1_4;

// The Java VM the library was loaded into (set by the load entry, read by every host entry).
void setJavaVM_Glue(JavaVM* vm);
JavaVM* vzJavaVM();
// The calling thread's environment, or null when the VM is unknown or the thread is not
// attached (no thread is ever attached here).
JNIEnv* vzEnv();
// The environment for an entry of this host data: null when the host data, its Java object or
// the environment is missing.
JNIEnv* vzEnvFor(const _vzHostData* host);

// A Java string of a C text from the content or the runtime: UTF-8 as it is, any other bytes
// (the host code page) one character each, so no text reaches the VM as malformed modified
// UTF-8. Null when the VM cannot make it (an OutOfMemoryError is then pending).
jstring vzNewJavaString(JNIEnv* env, const char* text);
// The text of a byte descriptor (UTF-8 or the host code page) up to its first NUL; nothing
// for a missing or UTF-16 descriptor or one without data.
std::optional<std::string> vzDescriptorText(const _vzString* s);

// Method ids of the host class, looked up once by the id-caching native in this order.
enum VzMethod : int {
    kMidGetWidth,
    kMidGetHeight,
    kMidGetCanvasPixelFormat,
    kMidGetBuffer,
    kMidGetBitmap,
    kMidRefreshCanvas,
    kMidGetMode,
    kMidGetAndroidVersion,
    kMidLockCanvas,
    kMidUnlockCanvas,
    kMidGetUsedColorArray,
    kMidGetColorArray,
    kMidGetCurrentTimeMillis,
    kMidSetProcessInterval,
    kMidSendMessage,
    kMidSendMessageGetResult,
    kMidEglInitialize,
    kMidEglSwap,
    kMidEglTerminate,
    kMidResetSurface,
    kMidLockSurface,
    kMidUnlockSurface,
    kMidCreateFont,
    kMidDeleteFont,
    kMidGetFontAscent,
    kMidGetFontDescent,
    kMidGetTextWidth,
    kMidDrawText,
    kMidDrawTextForOpenGL,
    kMidSocketConnect,
    kMidSocketDisconnect,
    kMidSocketWrite,
    kMidCreateAudioDecoder,
    kMidDestroyAudioDecoder,
    kMidSetResource,
    kMidDecodeToPCMSamples,
    kMidOpenDevice,
    kMidCloseDevice,
    kMidPlayPCMSamples,
    kMidEncodeToUTF16,
    kMidEncodeFromUTF16,
    kMidOpenFileHAL,
    kMidGetFileSize,
    kMidReadFile,
    kMidCloseFile,
    kMidShowIME,
    kMidHideIME,
    kMidSetSelection,
    // Looked up last, for the bridges.
    kMidHandleDataRequest,
    kMidHandleExternalInterface,
    kMidGetContext,
    kMidGetReference,
    // Optional: the host's policy for the guarded phone services (absent: refused).
    kMidAllowService,
    kMidCount
};
struct VzMethodInfo {
    const char* name;
    const char* signature;
};
extern const VzMethodInfo kVzMethods[kMidCount];
// The cached id (null until the id-caching native found it).
jmethodID vzMethod(VzMethod which);
void vzSetMethod(VzMethod which, jmethodID id);

// Calls of the host object's no-argument methods for this host data, leaving a Java exception
// pending for the native's caller: a void method; and a boolean one whose answer is not
// consulted (1 unless Java threw, 0 without host object, environment or method).
void vzCallVoid(void* user, VzMethod which);
int32_t vzCallAnswered(void* user, VzMethod which);
// A new `android.graphics.Rect` with its four edges, or null.
jobject vzNewRect(JNIEnv* env, int32_t left, int32_t top, int32_t right, int32_t bottom);

// Touch lock: while set, the pointer natives drop their events.
bool isTouchLock();
void doTouchLock();
void doTouchUnlock();

// Handles: native pointers as the positive Java ints that name them; 0 names nothing.
// Instances of the runtime.
jint vzInstanceHandle_add(HNPlayer* core);
HNPlayer* vzInstanceHandle_get(jint handle);
// The handle that names the instance, or 0.
jint vzInstanceHandle_of(const HNPlayer* core);
void vzInstanceHandle_remove(jint handle);
// Script objects that cross into Java: the handle carries the one native reference that its
// maker gave it; take() hands that reference to the caller and forgets the handle.
jint vzObjectHandle_add(HNPlayer* core, _vzObject* object);
_vzObject* vzObjectHandle_get(jint handle);
// The handle already naming this object of the instance, or 0.
jint vzObjectHandle_find(const HNPlayer* core, const _vzObject* object);
_vzObject* vzObjectHandle_take(jint handle);
// Script values that cross into Java (a string made for a record set): the handle owns the
// value until take() hands it to the caller (false for a handle that names no value of this
// instance).
jint vzValueHandle_add(HNPlayer* core, const HNValue& value);
bool vzValueHandle_take(const HNPlayer* core, jint handle, HNValue* out);
// Releases the references of every object and value handle made for this instance (before it
// goes).
void vzObjectHandle_releaseAll(HNPlayer* core);

// The binding's host abstraction table.
extern const _vzHAL gvzHAL;
