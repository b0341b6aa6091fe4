// The text commands the bridges service runs natively on the phone: listing a directory into
// the log and reading or writing the Grelk flag. The flag device is opened for each access and
// closed after it, so concurrent binder threads never share a descriptor.
#include "bridges_commands.h"

#include "zjx/base/fd.h"

#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* TAG = "BridgesServiceJNI";

constexpr const char* REPLY_OK = "ok";
constexpr const char* REPLY_ERROR = "error";

constexpr const char* READ_DIR = "readDir";
constexpr std::size_t READ_DIR_LENGTH = 7;
constexpr const char* GET_GRELK_FLAG = "getGrelkFlag";
constexpr const char* SET_GRELK_FLAG = "setGrelkFlag";
constexpr std::size_t SET_GRELK_FLAG_LENGTH = 12;

// Lists a directory into the log, one line per entry.
std::string read_dir(const char* dir_path)
{
    DIR* dir = opendir(dir_path);
    if (dir == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, TAG, "readDir(): dir_path[%s] exception[%s]",
            dir_path, strerror(errno));
        return REPLY_ERROR;
    }
    __android_log_print(ANDROID_LOG_INFO, TAG, "readDir(): dir_path[%s]", dir_path);
    while (const struct dirent* entry = readdir(dir)) {
        __android_log_print(ANDROID_LOG_INFO, TAG,
            "readDir(): d_name[%s] d_type[%d] d_reclen[%d] d_off[%lld] d_ino[%lld]", entry->d_name,
            static_cast<int>(entry->d_type), static_cast<int>(entry->d_reclen),
            static_cast<long long>(entry->d_off), static_cast<long long>(entry->d_ino));
    }
    closedir(dir);
    return REPLY_OK;
}

int open_grelk_device()
{
    int fd;
    do {
        fd = open(BRIDGES_GRELK_DEVICE, O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Positions fd on the flag byte; false when the seek fails.
bool seek_grelk_flag(int fd)
{
    return lseek(fd, static_cast<off_t>(BRIDGES_GRELK_OFFSET), SEEK_SET)
        == static_cast<off_t>(BRIDGES_GRELK_OFFSET);
}

std::string get_grelk_flag()
{
    const zjx::unique_fd fd(open_grelk_device());
    if (fd < 0) {
        return REPLY_ERROR;
    }
    unsigned char flag = 0;
    ssize_t got = -1;
    if (seek_grelk_flag(fd.get())) {
        do {
            got = read(fd.get(), &flag, 1);
        } while (got < 0 && errno == EINTR);
    }
    if (got != 1) {
        return REPLY_ERROR; // also a partition too short to hold the flag
    }
    return flag == '1' ? "1" : "0";
}

std::string set_grelk_flag(char value)
{
    if (value != '0' && value != '1') {
        return REPLY_ERROR;
    }
    const zjx::unique_fd fd(open_grelk_device());
    if (fd < 0) {
        return REPLY_ERROR;
    }
    ssize_t put = -1;
    if (seek_grelk_flag(fd.get())) {
        do {
            put = write(fd.get(), &value, 1);
        } while (put < 0 && errno == EINTR);
    }
    if (put != 1) {
        return REPLY_ERROR;
    }
    sync();
    return REPLY_OK;
}

} // namespace

std::string bridges_commands_run(const char* command)
{
    const std::size_t length = strlen(command);
    if (strncmp(command, READ_DIR, READ_DIR_LENGTH) == 0) {
        // The path follows one separator character; without a path there is nothing to list.
        if (length <= READ_DIR_LENGTH + 1) {
            return REPLY_ERROR;
        }
        return read_dir(command + READ_DIR_LENGTH + 1);
    }
    if (strcmp(command, GET_GRELK_FLAG) == 0) {
        return get_grelk_flag();
    }
    if (strncmp(command, SET_GRELK_FLAG, SET_GRELK_FLAG_LENGTH) == 0) {
        // The value character sits after one separator; a shorter text has no value to read.
        if (length <= SET_GRELK_FLAG_LENGTH + 1) {
            return REPLY_ERROR;
        }
        return set_grelk_flag(command[SET_GRELK_FLAG_LENGTH + 1]);
    }
    return REPLY_ERROR;
}
