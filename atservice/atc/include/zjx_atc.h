// Client interface of the AT client library: a platform component opens one serial device,
// sends AT commands and gets each command's complete answer as text through a callback.
#ifndef ZJX_ATC_H
#define ZJX_ATC_H

#include "zjx/base/export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The answer to one command: the result's success flag and its text, every intermediate line
// followed by "\n", then the final response. The text belongs to the callback (release it with
// free); both fields are 0 when the command brought no result.
typedef struct {
    int32_t success;
    char* response;
} ZjxAtcResponse;

typedef void (*ZjxAtcResponseCallback)(ZjxAtcResponse* answer);

typedef struct {
    int (*open)(const char* path); // 0 opened, 1 failed
    void (*close)(void);
    int (*write)(const char* command);                       // the AT layer's result code
    int (*read)(void);                                       // 0; does nothing
    int (*set_rr_callback)(ZjxAtcResponseCallback callback); // 1 when given, 0 for none
} ZjxAtcInterface;

ZJX_EXPORT const ZjxAtcInterface* zjx_atc_get_interface(void);

[[nodiscard]] ZJX_EXPORT int zjx_atc_open(const char* path);
ZJX_EXPORT void zjx_atc_close(void);
[[nodiscard]] ZJX_EXPORT int zjx_atc_write(const char* command);
[[nodiscard]] ZJX_EXPORT int zjx_atc_read(void);
[[nodiscard]] ZJX_EXPORT int zjx_atc_set_rr_callback(ZjxAtcResponseCallback callback);

#ifdef __cplusplus
}
#endif

#endif
