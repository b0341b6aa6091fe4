// Supervisor for reboot(2). The child gets a seccomp filter that sends reboot to user space
// (SECCOMP_RET_USER_NOTIF) and hands the listener back over a socket pair; the supervisor
// reads the arguments and always answers EPERM. Three guards stand between a watched program
// and a real reboot: the filter itself (a dead supervisor makes the kernel fail the call), the
// dropped CAP_SYS_BOOT (no answer could make the call succeed), and no_new_privs.
#include "syscall_watch.h"

#include "sim_process.h"
#include "zjx/base/fd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/reboot.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {

#if defined(__x86_64__)
constexpr uint32_t NATIVE_ARCH = AUDIT_ARCH_X86_64;
constexpr uint32_t X32_SYSCALL_BIT = 0x40000000;
constexpr uint32_t COMPAT_ARCH = AUDIT_ARCH_I386;
constexpr uint32_t COMPAT_REBOOT = 88; // reboot in the i386 table
#else
#error "syscall_watch knows the system call tables of x86-64 only"
#endif

// The kernel copies at most this much of the RESTART2 string (including the terminator).
constexpr size_t REBOOT_ARGUMENT_MAX = 256;

// Messages from the child: the mode it installed, or why it gave up before exec.
constexpr char MODE_NOTIFY = 'N';
constexpr char MODE_ERRNO = 'E';
constexpr char SETUP_FAILED = 'F';

struct setup_message {
    char mode;
    int error;
};

sock_filter statement(uint16_t code, uint32_t k) { return sock_filter{code, 0, 0, k}; }

sock_filter jump(uint16_t code, uint32_t k, uint8_t if_true, uint8_t if_false)
{
    return sock_filter{code, if_true, if_false, k};
}

// reboot gets `action`; reboot through the x32 or i386 entry points is refused outright.
int install_filter(uint32_t action, unsigned int flags)
{
    const uint32_t refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    sock_filter program[] = {
        /* 0 */ statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /* 1 */ jump(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 0, 6),
        /* 2 */ statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 3 */ jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_reboot, 0, 1),
        /* 4 */ statement(BPF_RET | BPF_K, action),
        /* 5 */ jump(BPF_JMP | BPF_JEQ | BPF_K, X32_SYSCALL_BIT | __NR_reboot, 0, 1),
        /* 6 */ statement(BPF_RET | BPF_K, refuse),
        /* 7 */ statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 8 */ jump(BPF_JMP | BPF_JEQ | BPF_K, COMPAT_ARCH, 0, 3),
        /* 9 */ statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 10 */ jump(BPF_JMP | BPF_JEQ | BPF_K, COMPAT_REBOOT, 0, 1),
        /* 11 */ statement(BPF_RET | BPF_K, refuse),
        /* 12 */ statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // Any other architecture: instruction 1 jumps to 8, whose false branch lands on 12.
    sock_fprog filter{static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
    return static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter));
}

// Removes CAP_SYS_BOOT from every set this process and its exec'd image could draw it from.
// Returns 0 when the capability is gone for good.
int drop_reboot_capability()
{
    bool bounded = prctl(PR_CAPBSET_DROP, CAP_SYS_BOOT, 0, 0, 0) == 0;
    if (!bounded && geteuid() == 0) {
        return -1; // root would regain it at exec
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return -1;
    }
    const uint32_t bit = 1u << (CAP_SYS_BOOT % 32);
    auto& word = data[CAP_SYS_BOOT / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit; // also clears it from the ambient set
    if (syscall(SYS_capset, &header, data) != 0) {
        return -1;
    }
    if (syscall(SYS_capget, &header, data) != 0 || ((word.permitted | word.effective) & bit) != 0) {
        return -1;
    }
    return 0;
}

void send_setup_message(int socket, setup_message message, int passed_fd)
{
    iovec payload{&message, sizeof(message)};
    msghdr header{};
    header.msg_iov = &payload;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passed_fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        cmsghdr* item = CMSG_FIRSTHDR(&header);
        item->cmsg_level = SOL_SOCKET;
        item->cmsg_type = SCM_RIGHTS;
        item->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(item), &passed_fd, sizeof(int));
    }
    while (sendmsg(socket, &header, MSG_NOSIGNAL) < 0 && errno == EINTR) { }
}

[[noreturn]] void fail_child(int socket, int error)
{
    send_setup_message(socket, {SETUP_FAILED, error}, -1);
    _exit(126);
}

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void run_child(const syscall_watch_options& options, int socket, const char* path,
    char* const* argv, char* const* envp)
{
    if (options.stdout_fd >= 0 && dup2(options.stdout_fd, STDOUT_FILENO) < 0) {
        fail_child(socket, errno);
    }
    if (options.stderr_fd >= 0 && dup2(options.stderr_fd, STDERR_FILENO) < 0) {
        fail_child(socket, errno);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        fail_child(socket, errno);
    }
    if (drop_reboot_capability() != 0) {
        fail_child(socket, errno != 0 ? errno : EPERM);
    }
    int listener = -1;
    if (!options.force_errno_only) {
        listener = install_filter(SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER);
    }
    if (listener >= 0) {
        send_setup_message(socket, {MODE_NOTIFY, 0}, listener);
        close(listener);
    } else {
        if (install_filter(SECCOMP_RET_ERRNO | EPERM, 0) != 0) {
            fail_child(socket, errno);
        }
        send_setup_message(socket, {MODE_ERRNO, 0}, -1);
    }
    close(socket);
    execve(path, argv, envp);
    _exit(127);
}

// Receives the child's set-up message; *listener gets the passed descriptor, if any.
bool receive_setup_message(int socket, setup_message* message, int* listener)
{
    iovec payload{message, sizeof(*message)};
    msghdr header{};
    header.msg_iov = &payload;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    ssize_t got;
    do {
        got = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    *listener = -1;
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr;
         item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
            memcpy(listener, CMSG_DATA(item), sizeof(int));
        }
    }
    return got == static_cast<ssize_t>(sizeof(*message));
}

std::string find_program(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* search = getenv("PATH");
    std::string directories = search != nullptr ? search : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos) {
            end = directories.size();
        }
        std::string directory = directories.substr(start, end - start);
        std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return name;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

int64_t now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Reads the NUL-terminated string at address in pid's memory, up to the kernel's own limit.
bool read_child_string(pid_t pid, uint64_t address, std::string* text)
{
    std::string path = "/proc/" + std::to_string(pid) + "/mem";
    const zjx::unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        return false;
    }
    char buffer[REBOOT_ARGUMENT_MAX];
    size_t have = 0;
    bool terminated = false;
    while (have < sizeof(buffer) && !terminated) {
        // Stay within one page per read, so a string ending before an unmapped page reads.
        uint64_t at = address + have;
        size_t chunk = 4096 - (at % 4096);
        chunk = chunk < sizeof(buffer) - have ? chunk : sizeof(buffer) - have;
        ssize_t got = pread(fd.get(), buffer + have, chunk, static_cast<off_t>(at));
        if (got <= 0) {
            break;
        }
        terminated = memchr(buffer + have, '\0', static_cast<size_t>(got)) != nullptr;
        have += static_cast<size_t>(got);
    }
    if (!terminated) {
        return false;
    }
    *text = buffer;
    return true;
}

// Answers one pending notification. Every call the filter sends here is refused with EPERM.
void answer_notification(
    int listener, const seccomp_notif_sizes& sizes, syscall_watch_result* result)
{
    std::vector<unsigned char> request_bytes(sizes.seccomp_notif),
        response_bytes(sizes.seccomp_notif_resp);
    auto* request = reinterpret_cast<seccomp_notif*>(request_bytes.data());
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) {
        return; // the caller died meanwhile (ENOENT) or another reader took it
    }
    syscall_watch_reboot call{};
    call.pid = static_cast<pid_t>(request->pid);
    call.magic1 = static_cast<uint32_t>(request->data.args[0]);
    call.magic2 = static_cast<uint32_t>(request->data.args[1]);
    call.cmd = static_cast<uint32_t>(request->data.args[2]);
    call.argument_address = request->data.args[3];
    if (call.cmd == LINUX_REBOOT_CMD_RESTART2) {
        call.argument_read = read_child_string(call.pid, call.argument_address, &call.argument);
    }
    // The memory read above is only trustworthy if the caller is still the same waiting task.
    uint64_t id = request->id;
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) {
        return;
    }
    result->reboots.push_back(call);
    auto* response = reinterpret_cast<seccomp_notif_resp*>(response_bytes.data());
    response->id = request->id;
    response->val = 0;
    response->error = -EPERM;
    response->flags = 0;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
}

// Serves notifications until the child exits or the time runs out.
void supervise(pid_t pid, zjx::unique_fd listener, int timeout_ms, syscall_watch_result* result)
{
    const zjx::unique_fd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    seccomp_notif_sizes sizes{};
    if (listener >= 0 && syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
        sizes = {sizeof(seccomp_notif), sizeof(seccomp_notif_resp), sizeof(seccomp_data)};
    }
    const int64_t deadline = now_ms() + timeout_ms;
    bool reaped = false;
    while (!reaped) {
        if (waitpid(pid, &result->wait_status, WNOHANG) == pid) {
            reaped = true;
            break;
        }
        int64_t left = deadline - now_ms();
        if (left <= 0) {
            result->timed_out = true;
            break;
        }
        pollfd watched[2] = {{process.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
        // Without a pidfd, wake up now and then to look for the child's exit.
        int wait_ms = process >= 0 ? static_cast<int>(left > INT_MAX ? INT_MAX : left) : 10;
        if (poll(watched, 2, wait_ms) < 0 && errno != EINTR) {
            break;
        }
        if (listener >= 0 && (watched[1].revents & POLLIN) != 0) {
            answer_notification(listener.get(), sizes, result);
        } else if (listener >= 0 && (watched[1].revents & (POLLHUP | POLLERR)) != 0) {
            listener.reset(); // nobody left under the filter
        }
    }
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, &result->wait_status, 0);
    }
}

const char* reboot_magic_name(uint32_t value)
{
    switch (value) {
    case LINUX_REBOOT_MAGIC1:
        return "LINUX_REBOOT_MAGIC1";
    case LINUX_REBOOT_MAGIC2:
        return "LINUX_REBOOT_MAGIC2";
    case LINUX_REBOOT_MAGIC2A:
        return "LINUX_REBOOT_MAGIC2A";
    case LINUX_REBOOT_MAGIC2B:
        return "LINUX_REBOOT_MAGIC2B";
    case LINUX_REBOOT_MAGIC2C:
        return "LINUX_REBOOT_MAGIC2C";
    default:
        return nullptr;
    }
}

const char* reboot_command_name(uint32_t value)
{
    switch (value) {
    case LINUX_REBOOT_CMD_RESTART:
        return "LINUX_REBOOT_CMD_RESTART";
    case LINUX_REBOOT_CMD_HALT:
        return "LINUX_REBOOT_CMD_HALT";
    case LINUX_REBOOT_CMD_CAD_ON:
        return "LINUX_REBOOT_CMD_CAD_ON";
    case LINUX_REBOOT_CMD_CAD_OFF:
        return "LINUX_REBOOT_CMD_CAD_OFF";
    case LINUX_REBOOT_CMD_POWER_OFF:
        return "LINUX_REBOOT_CMD_POWER_OFF";
    case LINUX_REBOOT_CMD_RESTART2:
        return "LINUX_REBOOT_CMD_RESTART2";
    case LINUX_REBOOT_CMD_SW_SUSPEND:
        return "LINUX_REBOOT_CMD_SW_SUSPEND";
    case LINUX_REBOOT_CMD_KEXEC:
        return "LINUX_REBOOT_CMD_KEXEC";
    default:
        return nullptr;
    }
}

std::string name_or_hex(const char* name, uint64_t value)
{
    if (name != nullptr) {
        return name;
    }
    char text[24];
    snprintf(text, sizeof(text), "%#llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

int syscall_watch_run(const syscall_watch_options& options, syscall_watch_result* result)
{
    *result = syscall_watch_result{};
    if (options.argv.empty()) {
        return -EINVAL;
    }
    // Everything the child needs is built before fork: it may only make raw calls afterwards.
    std::string path = find_program(options.argv[0]);
    std::vector<std::string> arguments = options.argv;
    std::vector<std::string> environment = sim_process_environment(options.environment, {});
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment);

    zjx::unique_fd ours, childs;
    if (!android::base::Socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, &ours, &childs)) {
        return -errno;
    }
    pid_t pid = fork();
    if (pid < 0) {
        return -errno;
    }
    if (pid == 0) {
        // The child only makes raw calls up to exec: it closes by number, never by destructor.
        close(ours.get());
        run_child(options, childs.get(), path.c_str(), argv.data(), envp.data());
    }
    childs.reset();
    setup_message message{};
    int received_listener = -1;
    bool received = receive_setup_message(ours.get(), &message, &received_listener);
    zjx::unique_fd listener(received_listener);
    ours.reset();
    if (!received || message.mode == SETUP_FAILED) {
        listener.reset();
        waitpid(pid, &result->wait_status, 0);
        return received && message.error != 0 ? -message.error : -ECHILD;
    }
    result->observed = message.mode == MODE_NOTIFY && listener >= 0;
    if (options.abandon_notifications) {
        listener.reset();
    }
    supervise(pid, std::move(listener), options.timeout_ms, result);
    return 0;
}

int syscall_watch_exit_code(int wait_status)
{
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return 255;
}

std::string syscall_watch_format(const syscall_watch_reboot& call)
{
    std::string argument;
    if (call.argument_read) {
        argument = "\"";
        for (unsigned char c : call.argument) {
            if (c == '"' || c == '\\') {
                argument += '\\';
                argument += static_cast<char>(c);
            } else if (c < 0x20 || c >= 0x7f) {
                char escaped[8];
                snprintf(escaped, sizeof(escaped), "\\x%02x", c);
                argument += escaped;
            } else {
                argument += static_cast<char>(c);
            }
        }
        argument += "\"";
    } else {
        argument
            = call.argument_address == 0 ? "NULL" : name_or_hex(nullptr, call.argument_address);
        if (call.cmd == LINUX_REBOOT_CMD_RESTART2) {
            argument += " (unreadable)";
        }
    }
    return "reboot(" + name_or_hex(reboot_magic_name(call.magic1), call.magic1) + ", "
        + name_or_hex(reboot_magic_name(call.magic2), call.magic2) + ", "
        + name_or_hex(reboot_command_name(call.cmd), call.cmd) + ", " + argument + ") = -1 EPERM";
}
