// Program run by syscall_watch_test under the watcher: makes one reboot(2) call with the
// arguments it is given and prints the result. It refuses to run without a seccomp filter
// and no_new_privs in place, so starting it by hand can never restart the machine.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/reboot.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool guarded()
{
    std::ifstream status("/proc/self/status");
    bool filtered = false, no_new_privs = false;
    std::string line;
    while (std::getline(status, line)) {
        filtered = filtered || line == "Seccomp:\t2";
        no_new_privs = no_new_privs || line == "NoNewPrivs:\t1";
    }
    return filtered && no_new_privs;
}

} // namespace

// reboot_probe CMD [STRING | --null]: CMD in hex, magic numbers always the right ones.
int main(int argc, char** argv)
{
    if (!guarded()) {
        fprintf(stderr, "reboot_probe: not under a seccomp guard, refusing to call reboot\n");
        return 3;
    }
    if (argc < 2) {
        return 2;
    }
    unsigned long cmd = strtoul(argv[1], nullptr, 16);
    const char* argument = argc > 2 && strcmp(argv[2], "--null") != 0 ? argv[2] : nullptr;
    long result = syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, cmd, argument);
    printf("reboot=%ld %s\n", result, result != 0 ? strerrorname_np(errno) : "");
    return 0;
}
