// Device nodes and helper processes. Device nodes are opened read-write and non-blocking as
// the camera drivers expect; a helper process gets exactly one argument.
#include "osal_device.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zqt_dbg.h"

// Not registered with the debug control: the device layer keeps its own level.
static uint32_t osal_device_level = 0x7;

int osal_dev_init(const char* path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// raw: the OS layer's interface hands the descriptor in and returns the close result
int osal_dev_close(int fd) { return close(fd); }

// reach-kept: OS-layer interface; nothing in the deliverables calls it
int osal_process_Create(osal_process* process, const char* path, const char* argument)
{
    ZQT_FUNC(osal_device_level, "%4d:%s: SYS : Enter\n");
    if (!process || !path)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        char* const argv[] = {const_cast<char*>(argument), nullptr};
        execv(path, argv);
        _exit(127);
    }
    process->id = pid;
    ZQT_LOG(osal_device_level, ZQT_DBG_MSG, ZQT_PRIO_DEBUG, "%4d:%s: SYS : 3A process ID %d\n",
        int(pid));
    return 0;
}

// reach-kept: OS-layer interface; nothing in the deliverables calls it
int osal_process_Wait(osal_process* process)
{
    if (!process)
        return -1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(process->id, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    ZQT_FUNC(osal_device_level, "%4d:%s: SYS : Exit %s\n", status == 0 ? "ok" : "fail");
    return status;
}

// reach-kept: OS-layer interface; nothing in the deliverables calls it
void osal_process_exit(int status) { _exit(status); }
