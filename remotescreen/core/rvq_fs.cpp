// File system adapter of the remote-screen core.
#include "rvq_fs.h"

#include "rvq_core.h"
#include "rvq_ftp.h"
#include "rvq_util.h"
#include "zjx/base/fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char SKIN_ARCHIVE[] = "/system/media/rvq_skin_k418.zip";
constexpr size_t PATH_BYTES = 256;
constexpr size_t PREFIX_BYTES = 300;

// The UTF-8 form of a 0-terminated UTF-16 path; false when it does not fit 255 bytes.
bool to_utf8(const uint16_t* path, std::string* out)
{
    if (path == nullptr) {
        return false;
    }
    int32_t units = RVQ_Str_Len(path);
    std::string text(static_cast<size_t>(units) * 3 + 1, '\0');
    int32_t n = rvq_conv_utf16_to_utf8(
        path, units, reinterpret_cast<uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    if (n <= 0 || static_cast<size_t>(n) >= PATH_BYTES) {
        rvq_os_trace(1, "[adapt/fs] path refused (%d bytes)\n", n);
        return false;
    }
    text.resize(static_cast<size_t>(n));
    *out = std::move(text);
    return true;
}

bool exists(const char* path)
{
    struct stat info { };
    return stat(path, &info) == 0;
}

// text as 0-terminated UTF-16 into out_units units; empty when it does not fit.
void to_utf16(const char* text, uint16_t* out, int32_t out_units)
{
    if (out_units <= 0) {
        return;
    }
    int32_t n = rvq_conv_utf8_to_utf16(reinterpret_cast<const uint8_t*>(text),
        static_cast<int32_t>(strlen(text)), out, out_units - 1);
    out[n > 0 ? n : 0] = 0;
}

// The folder of path's last name, opened by walking from folder with no link followed, and that
// last name; not open (errno set) when a step is refused. A path not beneath folder is opened as
// a whole (its parent through the links it has). Closing keeps errno.
zjx::unique_fd open_parent(const std::string& folder, const std::string& path, std::string* leaf)
{
    const std::string prefix = folder + "/";
    size_t slash = path.rfind('/');
    if (folder.empty() || path.compare(0, prefix.size(), prefix) != 0) {
        *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        return zjx::unique_fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    zjx::unique_fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t at = prefix.size();
    while (dir >= 0) {
        size_t end = path.find('/', at);
        std::string name = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (name == "..") {
            dir.reset();
            errno = EACCES;
            return {};
        }
        if (end == std::string::npos) {
            *leaf = name;
            return dir;
        }
        at = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        dir.reset(openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return {};
}

} // namespace

int rvq_fs_open_beneath(const std::string& folder, const std::string& path, int flags, mode_t mode)
{
    std::string leaf;
    zjx::unique_fd dir = open_parent(folder, path, &leaf);
    if (dir < 0) {
        return -1;
    }
    if (leaf.empty() || leaf == "." || leaf == "..") {
        dir.reset();
        errno = EISDIR;
        return -1;
    }
    // Not blocking while opening: a FIFO put there must not hold the command task.
    zjx::unique_fd fd(
        openat(dir.get(), leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    dir.reset(); // keeps openat's errno
    if (fd < 0) {
        return -1;
    }
    struct stat info { };
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        fd.reset();
        errno = EINVAL;
        return -1;
    }
    int status = fcntl(fd.get(), F_GETFL);
    if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return -1; // closing keeps fcntl's errno
    }
    return fd.release(); // the caller owns it
}

int rvq_fs_unlink_beneath(const std::string& folder, const std::string& path)
{
    std::string leaf;
    const zjx::unique_fd dir = open_parent(folder, path, &leaf);
    if (dir < 0) {
        return -1;
    }
    return leaf.empty() ? -1 : unlinkat(dir.get(), leaf.c_str(), 0);
}

bool rvq_fs_name_taken(const std::string& path)
{
    struct stat info { };
    return lstat(path.c_str(), &info) == 0;
}

extern "C" int32_t RVQ_Make_Dir(const char* path, uint32_t mode)
{
    if (path == nullptr || path[0] == '\0' || strlen(path) >= PREFIX_BYTES) {
        rvq_os_trace(1, "[adapt/fs] RVQ_Make_Dir, wrong path\n");
        return -1;
    }
    if (exists(path)) {
        rvq_os_trace(2, "[adapt/fs] RVQ_Make_Dir, dir already exists: %s\n", path);
        return 0;
    }
    char prefix[PREFIX_BYTES] = {};
    size_t length = strlen(path);
    for (size_t i = 0; i <= length; i++) {
        bool end = i == length;
        if (end || path[i] == '/' || path[i] == '\\') {
            if (i > 0 && !exists(prefix)) {
                if (mkdir(prefix, mode) != 0 && errno != EEXIST) {
                    rvq_os_trace(1, "[adapt/fs] RVQ_Make_Dir, mkdir failed: %s\n", prefix);
                    return -1;
                }
                rvq_os_trace(3, "[adapt/fs] RVQ_Make_Dir, dir made: %s\n", prefix);
            }
        }
        if (!end) {
            prefix[i] = path[i];
        }
    }
    return 0;
}

void rvq_fs_terminate() { rvq_os_trace(3, "[adapt/fs] terminate\n"); }

int32_t rvq_fs_get_directory(void*, uint16_t* out, int32_t out_bytes)
{
    const std::string& directory = rvq_fs_directory();
    if (RVQ_Make_Dir(directory.c_str(), 0777) != 0) {
        rvq_os_trace(1, "[adapt/fs] unable to make %s\n", directory.c_str());
    }
    to_utf16(directory.c_str(), out, out_bytes / 2);
    return 1;
}

const uint16_t* rvq_fs_get_skin_path()
{
    static uint16_t skin[32] = {};
    if (skin[0] == 0) {
        to_utf16(SKIN_ARCHIVE, skin, 32);
    }
    return skin;
}

// Beneath the transfer folder no link is followed; only a regular file is opened (see
// rvq_fs_open_beneath).
FILE* rvq_fs_open(const uint16_t* path, int32_t mode)
{
    std::string name;
    if (!to_utf8(path, &name)) {
        return nullptr;
    }
    const int flags = (mode & RVQ_FS_WRITE) != 0 ? O_WRONLY | O_CREAT | O_TRUNC
        : (mode & RVQ_FS_READ) != 0              ? O_RDONLY
        : (mode & RVQ_FS_READ_WRITE) != 0        ? O_RDWR | O_CREAT | O_TRUNC
                                                 : -1;
    const char* how = (mode & RVQ_FS_WRITE) != 0 ? "wb" : (mode & RVQ_FS_READ) != 0 ? "rb" : "w+b";
    FILE* handle = nullptr;
    if (flags != -1) {
        zjx::unique_fd fd(rvq_fs_open_beneath(rvq_fs_directory(), name, flags, 0666));
        handle = fd >= 0 ? fdopen(fd.get(), how) : nullptr;
        if (handle != nullptr) {
            [[maybe_unused]] const int owned = fd.release(); // the stream owns it
        }
    } else {
        errno = EINVAL;
    }
    const int failure = errno;
    // The handle's low 32 bits, as the line has always shown it.
    rvq_os_trace(3, "[adapt/fs] open, handle 0x%x, filename %s\n",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)), name.c_str());
    errno = failure;
    return handle;
}

int32_t rvq_fs_read(FILE* handle, void* buffer, int32_t n)
{
    if (handle == nullptr || n <= 0) {
        return n;
    }
    return static_cast<int32_t>(fread(buffer, 1, static_cast<size_t>(n), handle));
}

int32_t rvq_fs_write(FILE* handle, const void* buffer, int32_t n)
{
    if (handle == nullptr || n <= 0) {
        return n;
    }
    return static_cast<int32_t>(fwrite(buffer, 1, static_cast<size_t>(n), handle));
}

void rvq_fs_close(FILE* handle)
{
    if (handle != nullptr) {
        fclose(handle);
    }
}

int32_t rvq_fs_unlink(const uint16_t* path)
{
    std::string name;
    if (to_utf8(path, &name) && rvq_fs_unlink_beneath(rvq_fs_directory(), name) != 0
        && errno != ENOENT) {
        rvq_os_trace(1, "[adapt/fs] %s cannot be removed: %s\n", name.c_str(), strerror(errno));
    }
    return 0;
}

// The size of the regular file that rvq_fs_open would open for reading.
int64_t rvq_fs_get_size(const uint16_t* path)
{
    std::string name;
    if (!to_utf8(path, &name)) {
        return -1;
    }
    rvq_os_trace(3, "[adapt/fs] get_size, l_fn: %s\n", name.c_str());
    const zjx::unique_fd fd(rvq_fs_open_beneath(rvq_fs_directory(), name, O_RDONLY, 0));
    struct stat info { };
    if (fd < 0 || fstat(fd.get(), &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

int32_t rvq_fs_end_session(void*, int32_t result) { return result; }
