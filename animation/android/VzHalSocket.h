// Socket entries of the host table: connections that the Java host object runs. A socket
// handle is a global reference to the Java `SocketRunnable`; Java reports its events through
// the socket natives with a reference of its own to the same object, which `vzHalSocket_find`
// turns back into the handle.
#pragma once

#include <jni.h>

#include <cstdint>

void* vzHalNetworkConnect(void* user, const char* host, int32_t port, int32_t flag);
void vzHalNetworkDisconnect(void* user, void* socket);
int32_t vzHalNetworkSend(void* user, void* socket, const void* data, int32_t length);
// The handle of an open socket that names the same Java object, or null.
void* vzHalSocket_find(JNIEnv* env, jobject socket);
