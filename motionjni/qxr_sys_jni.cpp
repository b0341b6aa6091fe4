// Java bridge of the motion daemon's system operations (self test, calibration reset,
// biases, sensor selection, bias update mode): converts arguments and forwards each call to
// the daemon's system connection.
#include "jni_arrays.h"
#include "motion_connection.h"

#include <android/log.h>
#include <android_runtime/AndroidRuntime.h>
#include <jni.h>

#include <vector>

using android::IQxrSysConnection;
using android::sp;
using motionjni::jni_arrays_allocate;
using motionjni::jni_arrays_read;
using motionjni::jni_arrays_write;

namespace {

const char* const kTag = "QxrSysApiJni";
const char* const kSysApiClass = "com/kalvertane/android/hardware/sysapi/SysApi";

// The JDK declares the method table with non-const strings.
JNINativeMethod nativeMethod(const char* name, const char* signature, void* function)
{
    return {const_cast<char*>(name), const_cast<char*>(signature), function};
}

// Java passes 32-bit values in longs: only the low half is forwarded.
uint32_t low32(jlong value)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xffffffffu);
}

jint sys_resetCal(JNIEnv*, jobject)
{
    sp<IQxrSysConnection> connection = get_sysapi_binder();
    return connection == NULL ? 0 : connection->resetCal();
}

jint sys_selfTest(JNIEnv*, jobject)
{
    sp<IQxrSysConnection> connection = get_sysapi_binder();
    return connection == NULL ? 0 : connection->selfTest();
}

jint sys_setBiasUpdateFunc(JNIEnv*, jobject, jlong mode)
{
    sp<IQxrSysConnection> connection = get_sysapi_binder();
    return connection == NULL ? 0 : connection->setBiasUpdateFunc(low32(mode));
}

jint sys_setSensors(JNIEnv*, jobject, jlong mask)
{
    sp<IQxrSysConnection> connection = get_sysapi_binder();
    return connection == NULL ? 0 : connection->setSensors(low32(mask));
}

// The daemon works on 32-bit words: each long goes in as its low half and comes back as an
// unsigned word.
jint sys_getSensors(JNIEnv* env, jobject, jlongArray sensors)
{
    std::vector<jlong> longs;
    if (!jni_arrays_read(env, sensors, &longs))
        return 0;
    sp<IQxrSysConnection> connection = get_sysapi_binder();
    if (connection == NULL)
        return 0;
    std::vector<uint32_t> words;
    if (!jni_arrays_allocate(env, &words, longs.size()))
        return 0;
    for (size_t i = 0; i < longs.size(); ++i)
        words[i] = low32(longs[i]);
    const jint result = connection->getSensors(words.data(), words.size());
    for (size_t i = 0; i < longs.size(); ++i)
        longs[i] = static_cast<jlong>(words[i]);
    jni_arrays_write(env, sensors, longs);
    return result;
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_demoapi_get_biases(
    JNIEnv* env, jobject, jfloatArray biases)
{
    std::vector<jfloat> values;
    if (!jni_arrays_read(env, biases, &values))
        return 0;
    sp<IQxrSysConnection> connection = get_sysapi_binder();
    if (connection == NULL)
        return 0;
    const jint result = connection->getBiases(values.data(), values.size());
    jni_arrays_write(env, biases, values);
    return result;
}

JNIEXPORT jint JNICALL Java_com_kalvertane_android_hardware_demoapi_set_biases(
    JNIEnv* env, jobject, jfloatArray biases)
{
    std::vector<jfloat> values;
    if (!jni_arrays_read(env, biases, &values))
        return 0;
    sp<IQxrSysConnection> connection = get_sysapi_binder();
    if (connection == NULL)
        return 0;
    const jint result = connection->setBiases(values.data(), values.size());
    jni_arrays_write(env, biases, values);
    return result;
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*)
{
    __android_log_print(ANDROID_LOG_VERBOSE, kTag, "JNI_OnLoad");
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "ERROR: GetEnv failed\n");
        return -1;
    }
    static const JNINativeMethod methods[] = {
        nativeMethod("resetCal", "()I", reinterpret_cast<void*>(sys_resetCal)),
        nativeMethod("selfTest", "()I", reinterpret_cast<void*>(sys_selfTest)),
        nativeMethod("setBiasUpdateFunc", "(J)I", reinterpret_cast<void*>(sys_setBiasUpdateFunc)),
        nativeMethod("setSensors", "(J)I", reinterpret_cast<void*>(sys_setSensors)),
        nativeMethod("getSensors", "([J)I", reinterpret_cast<void*>(sys_getSensors)),
        nativeMethod("getBiases", "([F)I",
            reinterpret_cast<void*>(Java_com_kalvertane_android_hardware_demoapi_get_biases)),
        nativeMethod("setBiases", "([F)I",
            reinterpret_cast<void*>(Java_com_kalvertane_android_hardware_demoapi_set_biases)),
    };
    if (android::AndroidRuntime::registerNativeMethods(
            env, kSysApiClass, methods, sizeof methods / sizeof methods[0])
        < 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, kTag, "ERROR: Could not register native methods for demoapi\n");
        return -1;
    }
    return JNI_VERSION_1_4;
}

} // extern "C"
