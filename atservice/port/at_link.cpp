// The AT service's link to the PC: mode, port handle, writes, trace and restart.
#include "at_link.h"

#include "at_port.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <linux/reboot.h>
#include <sys/syscall.h>
#include <unistd.h>

std::atomic<int> at_service_mode{SERVICE_PORT_CLOSED};
std::atomic<int> at_service_port{-1};

void at_print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    putchar('\n');
    fflush(stdout);
}

int at_service_write(const void* data, size_t length)
{
    return port_write(at_service_port, data, length);
}

int at_service_write_text(const char* text) { return at_service_write(text, strlen(text)); }

void at_restart_device(const char* command)
{
    sync();
    if (syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART2,
            command)
        != 0) {
        fprintf(stderr, "atserviced: restart (%s) refused: %s\n", command, strerror(errno));
    }
}
