// Failure logging of the motion library: every failing driver or library call is logged at
// error priority as "<source>|<operation>|<line> returning <code>" under the module's tag.
#ifndef QXR_LOG_H
#define QXR_LOG_H

#include <stdint.h>

#include "qxlite.h"

#ifdef __cplusplus
extern "C" {
#endif

void qxr_log_result(const char* tag, const char* file, const char* func, int line, int code);
void qxr_log_error(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void qxr_log_warning(const char* tag, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void qxr_log_info(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

// Logs a nonzero status with the module's tag (nullptr: no tag) and evaluates to it.
#define QXR_LOG_RESULT(tag, code) qxr_log_result((tag), __FILE__, __func__, __LINE__, (code))

// Runs a call; a nonzero status is logged and returned from the enclosing function.
#define QXR_RETURN_IF_ERROR(tag, call)                                                             \
    do {                                                                                           \
        qxerror_t qxr_status_ = (call);                                                            \
        if (qxr_status_ != QX_SUCCESS) {                                                           \
            QXR_LOG_RESULT(tag, qxr_status_);                                                      \
            return qxr_status_;                                                                    \
        }                                                                                          \
    } while (0)

// Library status codes beyond the layer's.
enum {
    QXR_ERROR_NOT_OPEN = 4,
    QXR_ERROR_WRONG_ORIENT_STATE = 8,
    QXR_ERROR_LIBRARY_FULL = 11,
    QXR_ERROR_NO_EXTENT = 12,
    QXR_ERROR_READ_LENGTH = 13,
    QXR_ERROR_FIFO_RATE = 17,
    QXR_ERROR_SERIAL_CLOSED = 20,
    QXR_ERROR_TORN_COUNTER = 22,
};

#endif
