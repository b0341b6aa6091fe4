// atserviced: the AT service daemon that init starts as a service. It drops to the system
// user (keeping only the capability to restart the device) and runs the service loop on the
// USB serial port for the life of the process.
#include "at_service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr gid_t INPUT_GROUP = 1004;
constexpr uid_t SYSTEM_USER = 1000;
constexpr gid_t SYSTEM_GROUP = 1000;

void report(const char* what) { fprintf(stderr, "atserviced: %s: %s\n", what, strerror(errno)); }

// Becomes the system user in the input group, keeping CAP_SYS_BOOT alone. A step the system
// refuses (a test sandbox without those ids) is reported and the daemon goes on.
void drop_privileges()
{
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
        report("keep capabilities");
    }
    const gid_t groups[] = {INPUT_GROUP, SYSTEM_GROUP};
    if (setgroups(2, groups) != 0) {
        report("supplementary groups");
    }
    if (setgid(INPUT_GROUP) != 0) {
        report("group");
    }
    if (setuid(SYSTEM_USER) != 0) {
        report("user");
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    data[CAP_TO_INDEX(CAP_SYS_BOOT)].effective = CAP_TO_MASK(CAP_SYS_BOOT);
    data[CAP_TO_INDEX(CAP_SYS_BOOT)].permitted = CAP_TO_MASK(CAP_SYS_BOOT);
    if (syscall(SYS_capset, &header, data) != 0) {
        report("capabilities");
    }
}

void* run_service_loop(void*) { at_service_loop(); }

} // namespace

int main()
{
    at_service_port = -1;
    at_service_mode = SERVICE_PORT_CLOSED;
    fprintf(stderr, "E:DDMS PCSync Log\n");
    drop_privileges();
    pthread_t loop;
    int error = pthread_create(&loop, nullptr, run_service_loop, nullptr);
    if (error != 0) {
        fprintf(stderr, "atserviced: cannot start the service loop: %s\n", strerror(error));
        return 1;
    }
    pthread_join(loop, nullptr);
    return 0;
}
