// The device simulator, loaded with LD_PRELOAD: opening a configured device path opens its
// backing file instead, and ioctls on a simulated device descriptor (framebuffer, input event
// device, test-log device) answer the way its driver would. Every other path and descriptor
// goes straight to the C library, so the code under test makes exactly the calls it makes on
// the phone.
// Interposed: open/open64/openat/openat64 (and their fortified forms), fopen/fopen64, stat,
// stat64, access, chmod, mkfifo, execv/execve, close/fclose, dup/dup2/dup3, ioctl, poll/ppoll
// (the camera nodes' events show as POLLPRI, as the kernel reports them) and mmap/mmap64 (the
// display nodes' buffers). Device paths
// match exactly as written; a descriptor copied with fcntl(F_DUPFD) is not known as a device.
#include "devsim_config.h"
#include "isp_sim.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

devsim_config config;
pthread_once_t config_once = PTHREAD_ONCE_INIT;

void report_rejected(const char* reason, const char* entry, size_t length)
{
    fprintf(stderr, "zjx_devsim: ignoring entry \"%.*s\": %s\n", static_cast<int>(length), entry,
        reason);
}

// "@PATH" names a file that holds the table (for tables that a build system's list syntax
// would split at their semicolons). Read with the raw calls: this runs inside interposed ones.
char table_text[65536];

const char* table_from_file(const char* path)
{
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        fprintf(stderr, "zjx_devsim: cannot read the table file %s\n", path);
        return nullptr;
    }
    size_t done = 0;
    long got;
    while (done < sizeof(table_text) - 1
        && (got = syscall(SYS_read, fd, table_text + done, sizeof(table_text) - 1 - done)) > 0) {
        done += static_cast<size_t>(got);
    }
    syscall(SYS_close, fd);
    // Line ends separate entries as well as semicolons do.
    for (size_t i = 0; i < done; i++) {
        if (table_text[i] == '\n' || table_text[i] == '\r') {
            table_text[i] = ';';
        }
    }
    table_text[done] = '\0';
    return table_text;
}

void load_config()
{
    const char* text = getenv(ZJX_DEVSIM_VARIABLE);
    if (text != nullptr && text[0] == '@') {
        text = table_from_file(text + 1);
    }
    devsim_config_parse(text, &config, report_rejected);
}

const devsim_entry* find_device(const char* path)
{
    pthread_once(&config_once, load_config);
    return devsim_config_find(&config, path);
}

// Descriptor -> 1 + index of the simulated device it was opened on; 0 for everything else.
constexpr int TRACKED_DESCRIPTORS = 65536;
std::atomic<uint8_t> descriptor_device[TRACKED_DESCRIPTORS];

void track(int fd, const devsim_entry* entry)
{
    if (fd >= 0 && fd < TRACKED_DESCRIPTORS) {
        uint8_t tag = entry != nullptr ? static_cast<uint8_t>(entry - config.entries + 1) : 0;
        descriptor_device[fd].store(tag);
    }
}

// A descriptor number that comes back from an ordinary open is no simulated device, whatever
// it was before (a stream closed inside the C library never passes through close below).
int forget(int fd)
{
    track(fd, nullptr);
    return fd;
}

const devsim_entry* tracked_device(int fd)
{
    if (fd < 0 || fd >= TRACKED_DESCRIPTORS) {
        return nullptr;
    }
    uint8_t tag = descriptor_device[fd].load();
    return tag != 0 ? &config.entries[tag - 1] : nullptr;
}

// The C library's own definitions, found past this library in the lookup order.
template <typename Function> Function* next_symbol(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// Binds `real` to the C library's function of that name; fails the call when there is none.
#define DEVSIM_REAL(name, failure)                                                                 \
    static auto* const real = next_symbol<decltype(::name)>(#name);                                \
    if (real == nullptr) {                                                                         \
        errno = ENOSYS;                                                                            \
        return failure;                                                                            \
    }

bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Kinds whose descriptors answer ioctls; a plain file: entry only redirects the path.
bool answers_ioctls(const devsim_entry* entry)
{
    return entry != nullptr && entry->kind != DEVSIM_KIND_FILE;
}

// A simulated device opened: the backing file takes its place; devices that answer ioctls are
// remembered. Descriptors too large to track cannot be such devices.
int finish_open(int fd, const devsim_entry* entry, int (*real_close)(int))
{
    if (fd >= TRACKED_DESCRIPTORS && answers_ioctls(entry)) {
        real_close(fd);
        errno = EMFILE;
        return -1;
    }
    track(fd, answers_ioctls(entry) ? entry : nullptr);
    return fd;
}

int open_device(const devsim_entry* entry, int dirfd, int flags, mode_t mode)
{
    static auto* const real_openat = next_symbol<int(int, const char*, int, ...)>("openat");
    static auto* const real_close = next_symbol<int(int)>("close");
    if (real_openat == nullptr || real_close == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    // A camera node is answered by the ISP simulator, described by the entry's backing file.
    if (entry->kind == DEVSIM_KIND_ISP) {
        int fd = isp_sim_open(entry->device_path, entry->backing_path, flags);
        if (fd >= TRACKED_DESCRIPTORS) {
            isp_sim_close(fd);
        }
        return fd < 0 ? fd : finish_open(fd, entry, real_close);
    }
    // An input device keeps every event written to it, across opens: the backing file records.
    if (entry->kind == DEVSIM_KIND_EVDEV || entry->kind == DEVSIM_KIND_UINPUT) {
        flags |= O_APPEND;
    }
    int fd = real_openat(dirfd, entry->backing_path, flags, mode);
    return fd < 0 ? fd : finish_open(fd, entry, real_close);
}

void fill_var_screeninfo(const devsim_fb_geometry& fb, fb_var_screeninfo* var)
{
    memset(var, 0, sizeof(*var));
    var->xres = var->xres_virtual = fb.xres;
    var->yres = var->yres_virtual = fb.yres;
    var->bits_per_pixel = fb.bits_per_pixel;
    if (fb.bits_per_pixel == 16) { // RGB 565
        var->red = {11, 5, 0};
        var->green = {5, 6, 0};
        var->blue = {0, 5, 0};
    } else if (fb.bits_per_pixel >= 24) { // RGB(A) 8888, bytes B G R A in memory
        var->red = {16, 8, 0};
        var->green = {8, 8, 0};
        var->blue = {0, 8, 0};
        if (fb.bits_per_pixel == 32) {
            var->transp = {24, 8, 0};
        }
    }
    var->height = var->width = UINT32_MAX; // physical size unknown, as drivers report it
}

void fill_fix_screeninfo(const devsim_fb_geometry& fb, fb_fix_screeninfo* fix)
{
    memset(fix, 0, sizeof(*fix));
    snprintf(fix->id, sizeof(fix->id), "zjx-devsim");
    fix->type = FB_TYPE_PACKED_PIXELS;
    fix->visual = fb.bits_per_pixel == 8 ? FB_VISUAL_PSEUDOCOLOR : FB_VISUAL_TRUECOLOR;
    fix->line_length = fb.xres * (fb.bits_per_pixel / 8);
    fix->smem_len = fix->line_length * fb.yres;
}

// The panel driver's private requests: copy the visible screen, report the backlight level.
constexpr unsigned long FB_PRIVATE_COPY_SCREEN = 0x4620;
constexpr unsigned long FB_PRIVATE_BACKLIGHT_LEVEL = 0x4621;

// Copies the visible screen (the start of the backing file) into the caller's buffer; a short
// backing file leaves the rest black.
int copy_screen(int fd, const devsim_fb_geometry& fb, void* argument)
{
    size_t size = size_t{fb.xres} * fb.yres * (fb.bits_per_pixel / 8);
    char* out = static_cast<char*>(argument);
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd, out + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            memset(out + done, 0, size - done);
            break;
        }
        done += static_cast<size_t>(got);
    }
    return 0;
}

int framebuffer_ioctl(int fd, const devsim_entry* entry, unsigned long request, void* argument)
{
    if ((request == FB_PRIVATE_COPY_SCREEN || request == FB_PRIVATE_BACKLIGHT_LEVEL)
        && argument == nullptr) {
        errno = EFAULT;
        return -1;
    }
    switch (request) {
    case FB_PRIVATE_COPY_SCREEN:
        return copy_screen(fd, entry->fb, argument);
    case FB_PRIVATE_BACKLIGHT_LEVEL: {
        uint32_t level = entry->fb.backlight;
        memcpy(argument, &level, sizeof(level));
        return 0;
    }
    case FBIOGET_VSCREENINFO:
        if (argument == nullptr) {
            errno = EFAULT;
            return -1;
        }
        fill_var_screeninfo(entry->fb, static_cast<fb_var_screeninfo*>(argument));
        return 0;
    case FBIOGET_FSCREENINFO:
        if (argument == nullptr) {
            errno = EFAULT;
            return -1;
        }
        fill_fix_screeninfo(entry->fb, static_cast<fb_fix_screeninfo*>(argument));
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

// An input event device: only the driver version is asked for; writes go to the backing file.
int evdev_ioctl(unsigned long request, void* argument)
{
    if (request == EVIOCGVERSION) {
        if (argument == nullptr) {
            errno = EFAULT;
            return -1;
        }
        int version = EV_VERSION;
        memcpy(argument, &version, sizeof(version));
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

// The user-level input device: the capability and set-up requests are accepted, the version is
// answered; the device record and every event written go to the backing file, in order.
int uinput_ioctl(unsigned long request, void* argument)
{
    switch (request) {
    case UI_GET_VERSION: {
        if (argument == nullptr) {
            errno = EFAULT;
            return -1;
        }
        unsigned int version = UINPUT_VERSION;
        memcpy(argument, &version, sizeof(version));
        return 0;
    }
    case UI_SET_EVBIT:
    case UI_SET_KEYBIT:
    case UI_SET_RELBIT:
    case UI_SET_ABSBIT:
    case UI_SET_MSCBIT:
    case UI_SET_LEDBIT:
    case UI_SET_SNDBIT:
    case UI_SET_FFBIT:
    case UI_SET_SWBIT:
    case UI_SET_PROPBIT:
    case UI_SET_PHYS:
    case UI_DEV_SETUP:
    case UI_ABS_SETUP:
    case UI_DEV_CREATE:
    case UI_DEV_DESTROY:
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

// The kernel's key/touch test-log device: setting the mask is accepted; waiting for an event
// reads one five-word record from the backing FIFO, blocking as the driver does.
constexpr unsigned long TESTLOG_SET_MASK = 0x40046c00;
constexpr unsigned long TESTLOG_WAIT_EVENT = 0x80046c01;
constexpr size_t TESTLOG_RECORD_BYTES = 20;

int testlog_ioctl(int fd, unsigned long request, void* argument)
{
    if (argument == nullptr && (request == TESTLOG_SET_MASK || request == TESTLOG_WAIT_EVENT)) {
        errno = EFAULT;
        return -1;
    }
    if (request == TESTLOG_SET_MASK) {
        return 0;
    }
    if (request != TESTLOG_WAIT_EVENT) {
        errno = ENOTTY;
        return -1;
    }
    static auto* const real_read = next_symbol<ssize_t(int, void*, size_t)>("read");
    char* out = static_cast<char*>(argument);
    size_t done = 0;
    while (done < TESTLOG_RECORD_BYTES) {
        ssize_t got = real_read(fd, out + done, TESTLOG_RECORD_BYTES - done);
        if (got < 0) {
            return -1; // EINTR included: a signal ends the wait, as in the driver
        }
        if (got == 0) {
            errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(got);
    }
    return 0;
}

int device_ioctl(int fd, const devsim_entry* entry, unsigned long request, void* argument)
{
    switch (entry->kind) {
    case DEVSIM_KIND_FB:
        return framebuffer_ioctl(fd, entry, request, argument);
    case DEVSIM_KIND_EVDEV:
        return evdev_ioctl(request, argument);
    case DEVSIM_KIND_UINPUT:
        return uinput_ioctl(request, argument);
    case DEVSIM_KIND_TESTLOG:
        return testlog_ioctl(fd, request, argument);
    case DEVSIM_KIND_ISP:
        return isp_sim_ioctl(fd, request, argument);
    default:
        errno = ENOTTY;
        return -1;
    }
}

mode_t variadic_mode(int flags, va_list arguments)
{
    return takes_mode(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = variadic_mode(flags, arguments);
    va_end(arguments);
    if (const devsim_entry* entry = find_device(path)) {
        return open_device(entry, AT_FDCWD, flags, mode);
    }
    DEVSIM_REAL(open, -1);
    return forget(real(path, flags, mode));
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = variadic_mode(flags, arguments);
    va_end(arguments);
    if (const devsim_entry* entry = find_device(path)) {
        return open_device(entry, AT_FDCWD, flags, mode);
    }
    DEVSIM_REAL(open64, -1);
    return forget(real(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = variadic_mode(flags, arguments);
    va_end(arguments);
    // Device paths are absolute, so the directory descriptor never changes what they name.
    if (const devsim_entry* entry = find_device(path)) {
        return open_device(entry, dirfd, flags, mode);
    }
    DEVSIM_REAL(openat, -1);
    return forget(real(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = variadic_mode(flags, arguments);
    va_end(arguments);
    if (const devsim_entry* entry = find_device(path)) {
        return open_device(entry, dirfd, flags, mode);
    }
    DEVSIM_REAL(openat64, -1);
    return forget(real(dirfd, path, flags, mode));
}

// The checked entry points that fortified builds call for opens without a mode.
int __open_2(const char* path, int flags) { return open(path, flags); }

int __open64_2(const char* path, int flags) { return open64(path, flags); }

int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }

int __openat64_2(int dirfd, const char* path, int flags) { return openat64(dirfd, path, flags); }

FILE* fopen(const char* path, const char* mode)
{
    const devsim_entry* entry = find_device(path);
    DEVSIM_REAL(fopen, nullptr);
    FILE* stream = real(entry != nullptr ? entry->backing_path : path, mode);
    if (stream != nullptr) {
        track(fileno(stream), answers_ioctls(entry) ? entry : nullptr);
    }
    return stream;
}

FILE* fopen64(const char* path, const char* mode)
{
    const devsim_entry* entry = find_device(path);
    DEVSIM_REAL(fopen64, nullptr);
    FILE* stream = real(entry != nullptr ? entry->backing_path : path, mode);
    if (stream != nullptr) {
        track(fileno(stream), answers_ioctls(entry) ? entry : nullptr);
    }
    return stream;
}

// Existence and permission checks on a device path see its backing file, as a program that
// looks before it opens (java.io.File does) would see the device node.
int stat(const char* path, struct stat* status) noexcept
{
    const devsim_entry* entry = find_device(path);
    DEVSIM_REAL(stat, -1);
    return real(entry != nullptr ? entry->backing_path : path, status);
}

int stat64(const char* path, struct stat64* status) noexcept
{
    const devsim_entry* entry = find_device(path);
    DEVSIM_REAL(stat64, -1);
    return real(entry != nullptr ? entry->backing_path : path, status);
}

int access(const char* path, int mode) noexcept
{
    const devsim_entry* entry = find_device(path);
    DEVSIM_REAL(access, -1);
    return real(entry != nullptr ? entry->backing_path : path, mode);
}

int chmod(const char* path, mode_t mode) noexcept
{
    const devsim_entry* entry = find_device(path);
    DEVSIM_REAL(chmod, -1);
    return real(entry != nullptr ? entry->backing_path : path, mode);
}

// A FIFO created at a device-table path is created at its backing path (a named pipe that a
// test reads and writes in place of the real one).
int mkfifo(const char* path, mode_t mode) noexcept
{
    const devsim_entry* entry = find_device(path);
    DEVSIM_REAL(mkfifo, -1);
    return real(entry != nullptr ? entry->backing_path : path, mode);
}

// A program at a device-table path runs from its backing path (an outside tool of the phone
// stood in for by the machine's own).
int execve(const char* path, char* const argv[], char* const envp[]) noexcept
{
    const devsim_entry* entry = find_device(path);
    DEVSIM_REAL(execve, -1);
    return real(entry != nullptr ? entry->backing_path : path, argv, envp);
}

int execv(const char* path, char* const argv[]) noexcept
{
    const devsim_entry* entry = find_device(path);
    DEVSIM_REAL(execv, -1);
    return real(entry != nullptr ? entry->backing_path : path, argv);
}

int fclose(FILE* stream)
{
    if (stream != nullptr) {
        track(fileno(stream), nullptr);
    }
    DEVSIM_REAL(fclose, EOF);
    return real(stream);
}

int close(int fd)
{
    const devsim_entry* entry = tracked_device(fd);
    if (entry != nullptr && entry->kind == DEVSIM_KIND_ISP) {
        isp_sim_close(fd);
    }
    track(fd, nullptr);
    DEVSIM_REAL(close, -1);
    return real(fd);
}

int dup(int fd) noexcept
{
    DEVSIM_REAL(dup, -1);
    int copy = real(fd);
    if (copy >= 0) {
        track(copy, tracked_device(fd));
    }
    return copy;
}

int dup2(int fd, int target) noexcept
{
    DEVSIM_REAL(dup2, -1);
    int copy = real(fd, target);
    if (copy >= 0 && copy != fd) {
        track(copy, tracked_device(fd));
    }
    return copy;
}

int dup3(int fd, int target, int flags) noexcept
{
    DEVSIM_REAL(dup3, -1);
    int copy = real(fd, target, flags);
    if (copy >= 0) {
        track(copy, tracked_device(fd));
    }
    return copy;
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (const devsim_entry* entry = tracked_device(fd)) {
        return device_ioctl(fd, entry, request, argument);
    }
    DEVSIM_REAL(ioctl, -1);
    return real(fd, request, argument);
}

// Waiting on camera nodes: a node's descriptor is an eventfd that turns readable while an event
// is queued (the caller's POLLPRI), and a second eventfd is readable while a filled buffer waits
// (the caller's POLLIN). The wait asks for POLLIN on both, the second one in an entry appended
// after the caller's, and reports POLLPRI and POLLIN back on the caller's entry.
constexpr nfds_t TRANSLATED_POLL_MAX = 64;

struct translated_poll {
    pollfd entries[2 * TRANSLATED_POLL_MAX];
    nfds_t buffer_entry[TRANSLATED_POLL_MAX]; // index of the buffer entry, 0 for none
    nfds_t count;
};

static bool translate_poll_request(const pollfd* in, nfds_t count, translated_poll* out)
{
    bool any = false;
    out->count = count;
    for (nfds_t i = 0; i < count; i++) {
        out->entries[i] = in[i];
        out->buffer_entry[i] = 0;
        const devsim_entry* entry = tracked_device(in[i].fd);
        if (entry == nullptr || entry->kind != DEVSIM_KIND_ISP) {
            continue;
        }
        any = true;
        out->entries[i].events = static_cast<short>((in[i].events & POLLPRI) != 0 ? POLLIN : 0);
        int buffer_fd = (in[i].events & POLLIN) != 0 ? isp_sim_buffer_fd(in[i].fd) : -1;
        if (buffer_fd >= 0) {
            out->buffer_entry[i] = out->count;
            out->entries[out->count++] = {buffer_fd, POLLIN, 0};
        }
    }
    return any;
}

// The caller's entries get their answers; the result counts the caller's ready entries.
static int translate_poll_result(
    pollfd* caller, nfds_t count, const translated_poll* used, int result)
{
    if (result < 0) {
        return result;
    }
    int ready = 0;
    for (nfds_t i = 0; i < count; i++) {
        short revents = used->entries[i].revents;
        const devsim_entry* entry = tracked_device(caller[i].fd);
        if (entry != nullptr && entry->kind == DEVSIM_KIND_ISP) {
            revents = static_cast<short>(
                (revents & ~(POLLIN | POLLRDNORM)) | ((revents & POLLIN) != 0 ? POLLPRI : 0));
            if (used->buffer_entry[i] != 0
                && (used->entries[used->buffer_entry[i]].revents & POLLIN) != 0) {
                revents |= POLLIN;
            }
        }
        caller[i].revents = revents;
        ready += revents != 0 ? 1 : 0;
    }
    return ready;
}

int poll(pollfd* fds, nfds_t count, int timeout)
{
    DEVSIM_REAL(poll, -1);
    translated_poll used;
    if (fds == nullptr || count > TRANSLATED_POLL_MAX
        || !translate_poll_request(fds, count, &used)) {
        return real(fds, count, timeout);
    }
    return translate_poll_result(fds, count, &used, real(used.entries, used.count, timeout));
}

// A display node's buffers are mapped from the memory the simulator keeps behind them.
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    DEVSIM_REAL(mmap, MAP_FAILED);
    // Other camera descriptors map as they are (the module EEPROM's file, or nothing at all).
    const devsim_entry* entry = tracked_device(fd);
    int memory = entry != nullptr && entry->kind == DEVSIM_KIND_ISP
        ? isp_sim_map_fd(fd, offset, length)
        : -1;
    fd = memory >= 0 ? memory : fd;
    return real(address, length, protection, flags, fd, offset);
}

void* mmap64(
    void* address, size_t length, int protection, int flags, int fd, off64_t offset) noexcept
{
    return mmap(address, length, protection, flags, fd, static_cast<off_t>(offset));
}

int __poll_chk(pollfd* fds, nfds_t count, int timeout, size_t) { return poll(fds, count, timeout); }

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask)
{
    DEVSIM_REAL(ppoll, -1);
    translated_poll used;
    if (fds == nullptr || count > TRANSLATED_POLL_MAX
        || !translate_poll_request(fds, count, &used)) {
        return real(fds, count, timeout, mask);
    }
    return translate_poll_result(fds, count, &used, real(used.entries, used.count, timeout, mask));
}

int __ppoll_chk(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask, size_t)
{
    return ppoll(fds, count, timeout, mask);
}

} // extern "C"
