// The client entry of libbridges: native programs hand the bridges service a text command and
// get its reply text back, without dealing with binder themselves.
#ifndef ZJX_BRIDGES_CLIENT_H
#define ZJX_BRIDGES_CLIENT_H

#include <zjx/base/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sends command (zero-terminated UTF-8) to the service "bridges" and returns its reply
// (zero-terminated UTF-8), or null when the service cannot be found or command is null.
// A failed call to a found service replies the empty string. The library owns the reply; it
// stays valid until the calling thread's next sendCommand, so copy it to keep it longer.
// Callable from any thread.
ZJX_EXPORT const char* sendCommand(const char* command);

#ifdef __cplusplus
}
#endif

#endif
