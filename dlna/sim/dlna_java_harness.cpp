// Runs a JVM inside a private network namespace together with the controller's peers, so the
// Java test speaks UPnP with minidlna and the recording renderer and no SSDP leaves the test.
//
// Usage: dlna_java_harness <renderer program> <scratch dir> <java> <arguments...>
// The JVM sees DLNA_TEST_DIR (the scratch dir: server/, renderer/) and DLNA_RENDERER_PID.
// Exit status: the JVM's; 1 when the set-up fails (the reason on stderr); 2 on time-out.
#include "dlna_peers.h"
#include "private_network.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kJvmSeconds = 150;

std::string find_minidlnad()
{
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find(':', start);
        const std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
        const std::string candidate = dir + "/minidlnad";
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <renderer> <dir> <java> <arguments...>\n", argv[0]);
        return 1;
    }
    const std::string renderer_program = argv[1];
    const std::string dir = argv[2];
    const std::string minidlnad = find_minidlnad();
    if (minidlnad.empty()) {
        std::fprintf(stderr, "minidlnad not found: install the Debian package minidlna\n");
        return 1;
    }
    std::string why;
    if (!dlnatest::enter_private_network(&why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // The peers are not built with the sanitizer the JVM is preloaded with.
    std::string preload = std::getenv("LD_PRELOAD") != nullptr ? std::getenv("LD_PRELOAD") : "";
    unsetenv("LD_PRELOAD");
    pid_t server = dlnatest::start_minidlna(minidlnad, dir + "/server");
    pid_t renderer = dlnatest::start_renderer(renderer_program, dir + "/renderer", "Bench TV");
    if (server <= 0 || renderer <= 0) {
        std::fprintf(stderr, "could not start the peers\n");
        dlnatest::stop_child(server);
        dlnatest::stop_child(renderer);
        return 1;
    }
    if (!preload.empty())
        setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("DLNA_TEST_DIR", dir.c_str(), 1);
    setenv("DLNA_RENDERER_PID", std::to_string(renderer).c_str(), 1);

    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);
    const pid_t jvm = fork();
    if (jvm == 0) {
        sigprocmask(SIG_UNBLOCK, &child, nullptr);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    int status = -1;
    const time_t deadline = time(nullptr) + kJvmSeconds;
    for (;;) {
        const pid_t done = waitpid(jvm, &status, WNOHANG);
        if (done == jvm)
            break;
        const time_t now = time(nullptr);
        if (now >= deadline) {
            std::fprintf(stderr, "the JVM did not finish within %d s\n", kJvmSeconds);
            kill(jvm, SIGKILL);
            waitpid(jvm, &status, 0);
            status = -1;
            break;
        }
        timespec wait{deadline - now, 0};
        sigtimedwait(&child, nullptr, &wait); // a child ended (the renderer, or the JVM)
    }
    dlnatest::stop_child(renderer);
    dlnatest::stop_child(server);
    if (status == -1)
        return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
