// Java arrays copied in and written back by the motion bridges.
#include "jni_arrays.h"

#include <nativehelper_jdk/JNIHelp.h>

namespace motionjni {

namespace {

template <typename Array, typename Element>
using RegionFunction = void (JNIEnv::*)(Array, jsize, jsize, Element*);
template <typename Array, typename Element>
using ConstRegionFunction = void (JNIEnv::*)(Array, jsize, jsize, const Element*);

template <typename Array, typename Element>
bool readArray(
    JNIEnv* env, Array array, std::vector<Element>* out, RegionFunction<Array, Element> getRegion)
{
    if (array == nullptr) {
        jniThrowNullPointerException(env, "null array");
        return false;
    }
    const jsize length = env->GetArrayLength(array);
    if (!jni_arrays_allocate(env, out, static_cast<size_t>(length)))
        return false;
    if (length > 0)
        (env->*getRegion)(array, 0, length, out->data());
    return !env->ExceptionCheck();
}

template <typename Array, typename Element>
void writeArray(JNIEnv* env, Array array, const std::vector<Element>& values,
    ConstRegionFunction<Array, Element> setRegion)
{
    if (array == nullptr)
        return;
    jsize count = env->GetArrayLength(array);
    if (static_cast<size_t>(count) > values.size())
        count = static_cast<jsize>(values.size());
    if (count > 0)
        (env->*setRegion)(array, 0, count, values.data());
}

} // namespace

bool jni_arrays_read(JNIEnv* env, jshortArray array, std::vector<jshort>* out)
{
    return readArray(env, array, out, &JNIEnv::GetShortArrayRegion);
}
bool jni_arrays_read(JNIEnv* env, jintArray array, std::vector<jint>* out)
{
    return readArray(env, array, out, &JNIEnv::GetIntArrayRegion);
}
bool jni_arrays_read(JNIEnv* env, jlongArray array, std::vector<jlong>* out)
{
    return readArray(env, array, out, &JNIEnv::GetLongArrayRegion);
}
bool jni_arrays_read(JNIEnv* env, jfloatArray array, std::vector<jfloat>* out)
{
    return readArray(env, array, out, &JNIEnv::GetFloatArrayRegion);
}

void jni_arrays_write(JNIEnv* env, jshortArray array, const std::vector<jshort>& values)
{
    writeArray(env, array, values, &JNIEnv::SetShortArrayRegion);
}
void jni_arrays_write(JNIEnv* env, jintArray array, const std::vector<jint>& values)
{
    writeArray(env, array, values, &JNIEnv::SetIntArrayRegion);
}
void jni_arrays_write(JNIEnv* env, jlongArray array, const std::vector<jlong>& values)
{
    writeArray(env, array, values, &JNIEnv::SetLongArrayRegion);
}
void jni_arrays_write(JNIEnv* env, jfloatArray array, const std::vector<jfloat>& values)
{
    writeArray(env, array, values, &JNIEnv::SetFloatArrayRegion);
}

void jni_arrays_throw_out_of_memory(JNIEnv* env)
{
    jniThrowException(env, "java/lang/OutOfMemoryError", "array memory allocation failed");
}

bool jni_arrays_check(JNIEnv* env, jarray array, jsize count)
{
    if (array == nullptr) {
        jniThrowNullPointerException(env, "null array");
        return false;
    }
    if (env->GetArrayLength(array) < count) {
        jniThrowException(env, "java/lang/ArrayIndexOutOfBoundsException", "array too short");
        return false;
    }
    return true;
}

} // namespace motionjni
