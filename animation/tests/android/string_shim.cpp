// The binding test's way to the library's exported `getBufferForString`, which the library
// registers on no Java class: a native of the test class that calls it.
#include <jni.h>

extern "C" jobject getBufferForString(JNIEnv* env, jobject self, jstring text);

extern "C" JNIEXPORT jobject JNICALL Java_zjx_animation_StringShim_get(
    JNIEnv* env, jclass cls, jstring text)
{
    return getBufferForString(env, cls, text);
}
