// Socket entries of the host table over the Java host object's sockets.
#include "VzHalSocket.h"

#include <algorithm>
#include <vector>

#include "VzHost.h"

namespace {

_vzHostData* hostOf(void* user) { return static_cast<_vzHostData*>(user); }

// The open sockets' handles, so that the objects Java reports can be matched by identity (a
// VM's local and global references to one object need not be the same value).
std::vector<jobject>& openSockets()
{
    static std::vector<jobject> sockets;
    return sockets;
}

} // namespace

void* vzHalNetworkConnect(void* user, const char* host, int32_t port, int32_t)
{
    _vzHostData* data = hostOf(user);
    JNIEnv* env = vzEnvFor(data);
    if (env == nullptr || host == nullptr || vzMethod(kMidSocketConnect) == nullptr)
        return nullptr;
    jstring name = vzNewJavaString(env, host);
    if (name == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    jobject socket = env->CallObjectMethod(data->thiz, vzMethod(kMidSocketConnect), name, port);
    env->DeleteLocalRef(name);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    if (socket == nullptr)
        return nullptr;
    jobject global = env->NewGlobalRef(socket);
    env->DeleteLocalRef(socket);
    if (global != nullptr)
        openSockets().push_back(global);
    return global;
}

void vzHalNetworkDisconnect(void* user, void* socket)
{
    _vzHostData* data = hostOf(user);
    JNIEnv* env = vzEnvFor(data);
    if (env == nullptr || socket == nullptr || vzMethod(kMidSocketDisconnect) == nullptr)
        return;
    auto handle = static_cast<jobject>(socket);
    env->CallVoidMethod(data->thiz, vzMethod(kMidSocketDisconnect), handle);
    if (env->ExceptionCheck())
        return; // the handle stays, the exception reaches Java
    auto& sockets = openSockets();
    sockets.erase(std::remove(sockets.begin(), sockets.end(), handle), sockets.end());
    env->DeleteGlobalRef(handle);
}

int32_t vzHalNetworkSend(void* user, void* socket, const void* bytes, int32_t length)
{
    _vzHostData* data = hostOf(user);
    JNIEnv* env = vzEnvFor(data);
    if (env == nullptr || socket == nullptr || bytes == nullptr || length < 0
        || vzMethod(kMidSocketWrite) == nullptr)
        return 0;
    // Java copies the bytes before it returns.
    jobject buffer = env->NewDirectByteBuffer(const_cast<void*>(bytes), length);
    if (buffer == nullptr) {
        env->ExceptionClear();
        return 0;
    }
    env->CallVoidMethod(
        data->thiz, vzMethod(kMidSocketWrite), static_cast<jobject>(socket), buffer);
    const bool threw = env->ExceptionCheck() != JNI_FALSE; // left pending
    env->DeleteLocalRef(buffer);
    return threw ? 0 : length;
}

void* vzHalSocket_find(JNIEnv* env, jobject socket)
{
    if (env == nullptr || socket == nullptr)
        return nullptr;
    for (jobject handle : openSockets())
        if (env->IsSameObject(handle, socket))
            return handle;
    return nullptr;
}
