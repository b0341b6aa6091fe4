// Java arrays copied in and written back by the motion bridges. A failed copy raises the
// Java exception the bridges promise (NullPointerException "null array", OutOfMemoryError
// "array memory allocation failed") and reports false; the caller then returns at once.
#ifndef ZJX_MOTIONJNI_JNI_ARRAYS_H
#define ZJX_MOTIONJNI_JNI_ARRAYS_H

#include <jni.h>

#include <new>
#include <vector>

namespace motionjni {

[[nodiscard]] bool jni_arrays_read(JNIEnv* env, jshortArray array, std::vector<jshort>* out);
[[nodiscard]] bool jni_arrays_read(JNIEnv* env, jintArray array, std::vector<jint>* out);
[[nodiscard]] bool jni_arrays_read(JNIEnv* env, jlongArray array, std::vector<jlong>* out);
[[nodiscard]] bool jni_arrays_read(JNIEnv* env, jfloatArray array, std::vector<jfloat>* out);

// Writes values back from element 0 (no more than the array holds).
void jni_arrays_write(JNIEnv* env, jshortArray array, const std::vector<jshort>& values);
void jni_arrays_write(JNIEnv* env, jintArray array, const std::vector<jint>& values);
void jni_arrays_write(JNIEnv* env, jlongArray array, const std::vector<jlong>& values);
void jni_arrays_write(JNIEnv* env, jfloatArray array, const std::vector<jfloat>& values);

// False after raising NullPointerException "null array" when array is null, or
// ArrayIndexOutOfBoundsException when it holds fewer than count elements.
[[nodiscard]] bool jni_arrays_check(JNIEnv* env, jarray array, jsize count);

// Sizes a native buffer for count elements; false after raising OutOfMemoryError
// "array memory allocation failed" when that much memory is not there.
void jni_arrays_throw_out_of_memory(JNIEnv* env);
template <typename T> bool jni_arrays_allocate(JNIEnv* env, std::vector<T>* buffer, size_t count)
{
    try {
        buffer->assign(count, T());
        return true;
    } catch (const std::bad_alloc&) {
        jni_arrays_throw_out_of_memory(env);
        return false;
    }
}

} // namespace motionjni

#endif
