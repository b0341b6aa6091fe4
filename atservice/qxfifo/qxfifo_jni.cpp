// libqxFIFO: natives of the PC-sync application's USB connection class, bound by their
// exported names. They hand the application's arrays to the FIFO bridge; array ranges are
// checked here so a bad offset or count fails the call instead of touching memory outside.
#include "qxfifo_bridge.h"

#include <jni.h>
#include <vector>

namespace {

JNIEnv* initializing_environment = nullptr;

bool range_fits(JNIEnv* env, jbyteArray array, jint offset, jint count)
{
    if (array == nullptr || offset < 0 || count < 0) {
        return false;
    }
    jsize length = env->GetArrayLength(array);
    return offset <= length && count <= length - offset;
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quillmarkers_sync_obex_connection_UsbConnection_nativeInitialize(
    JNIEnv* env, jobject)
{
    initializing_environment = env;
    return qxfifo_initialize();
}

JNIEXPORT jint JNICALL Java_com_quillmarkers_sync_obex_connection_UsbConnection_nativeReadData(
    JNIEnv* env, jobject, jbyteArray array, jint offset, jint count)
{
    if (!range_fits(env, array, offset, count)) {
        return -1;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(count) + 1);
    int result = qxfifo_read(bytes.data(), count);
    if (result > 0) {
        env->SetByteArrayRegion(
            array, offset, result, reinterpret_cast<const jbyte*>(bytes.data()));
    }
    return result;
}

JNIEXPORT jint JNICALL Java_com_quillmarkers_sync_obex_connection_UsbConnection_nativeWriteData(
    JNIEnv* env, jobject, jbyteArray array, jint count)
{
    if (!range_fits(env, array, 0, count)) {
        return 1;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(count) + 1);
    env->GetByteArrayRegion(array, 0, count, reinterpret_cast<jbyte*>(bytes.data()));
    qxfifo_write(bytes.data(), count);
    return 1;
}

JNIEXPORT jint JNICALL Java_com_quillmarkers_sync_obex_connection_UsbConnection_nativeDisconnected(
    JNIEnv*, jobject)
{
    qxfifo_disconnected();
    return 1;
}

JNIEXPORT jint JNICALL Java_com_quillmarkers_sync_obex_connection_UsbConnection_nativeFinalize(
    JNIEnv*, jobject)
{
    qxfifo_finalize();
    return 1;
}

} // extern "C"
