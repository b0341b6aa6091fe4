// Device nodes and helper processes of the camera framework: open read-write non-blocking,
// close, start a program with one argument and wait for it.
#ifndef CAMERA3A_OSAL_DEVICE_H
#define CAMERA3A_OSAL_DEVICE_H

#include <sys/types.h>

struct osal_process {
    pid_t id;
};

[[nodiscard]] int osal_dev_init(const char* path);
[[nodiscard]] int osal_dev_close(int fd);
[[nodiscard]] int osal_process_Create(
    osal_process* process, const char* path, const char* argument);
[[nodiscard]] int osal_process_Wait(osal_process* process);
[[noreturn]] void osal_process_exit(int status);
[[nodiscard]] int osal_mkfifo(const char* path, unsigned mode);

#endif
