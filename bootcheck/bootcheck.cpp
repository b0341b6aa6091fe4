// The check and the restart request behind the bootcheck tool. The restart goes straight to
// the reboot system call with a command string, so the boot loader learns to start recovery.
#include "bootcheck.h"

#include <linux/reboot.h>
#include <platform_properties.h>
#include <sys/syscall.h>
#include <unistd.h>

bool bootcheck_is_complete(const char* value) { return value[0] == '1'; }

int bootcheck_run()
{
    char value[PROPERTY_VALUE_MAX];
    // An unset or empty property reads as the default "0".
    property_get(BOOTCHECK_PROPERTY, value, "0");
    if (!bootcheck_is_complete(value)) {
        // Only returns when the kernel refuses; the status is the same either way.
        syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART2,
            "recovery");
    }
    return BOOTCHECK_EXIT_STATUS;
}
