// System properties kept as files: key -> "$ZJX_PROPERTY_DIR/<key>". A write goes through a
// temporary file and a rename, so a reader never sees half a value. Keys and values keep the
// platform's limits (31 and 91 characters); a key is a plain name, never a path.
#include "platform_properties.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const char* property_dir()
{
    const char* dir = getenv(ZJX_PROPERTY_DIR_VARIABLE);
    return (dir != nullptr && dir[0] != '\0') ? dir : nullptr;
}

// Keys name files in one directory: refuse anything that could leave it.
bool key_is_valid(const char* key)
{
    if (key == nullptr || key[0] == '\0' || key[0] == '.') {
        return false;
    }
    size_t length = strlen(key);
    if (length >= PROPERTY_KEY_MAX) {
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (c == '/' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// Reads the stored value into value[PROPERTY_VALUE_MAX]; returns its length, or -1 when unset.
int read_value(const char* key, char* value)
{
    const char* dir = property_dir();
    if (dir == nullptr || !key_is_valid(key)) {
        return -1;
    }
    std::string path = std::string(dir) + "/" + key;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    ssize_t got;
    do {
        got = read(fd, value, PROPERTY_VALUE_MAX - 1);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got < 0) {
        return -1;
    }
    value[got] = '\0';
    return static_cast<int>(strlen(value));
}

} // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value)
{
    if (value == nullptr) {
        return 0;
    }
    int length = read_value(key, value);
    if (length > 0) {
        return length;
    }
    if (default_value != nullptr) {
        strncpy(value, default_value, PROPERTY_VALUE_MAX - 1);
        value[PROPERTY_VALUE_MAX - 1] = '\0';
        return static_cast<int>(strlen(value));
    }
    value[0] = '\0';
    return 0;
}

extern "C" int property_set(const char* key, const char* value)
{
    const char* dir = property_dir();
    if (dir == nullptr || !key_is_valid(key)) {
        return -1;
    }
    if (value == nullptr) {
        value = "";
    }
    size_t length = strlen(value);
    if (length >= PROPERTY_VALUE_MAX) {
        return -1;
    }
    std::string path = std::string(dir) + "/" + key;
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    // A loop of its own rather than the base library's: static programs link this file too.
    size_t done = 0;
    while (done < length) {
        ssize_t put = write(fd, value + done, length - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            close(fd);
            unlink(temporary.c_str());
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return -1;
    }
    return 0;
}

extern "C" int8_t property_get_bool(const char* key, int8_t default_value)
{
    char value[PROPERTY_VALUE_MAX];
    if (read_value(key, value) <= 0) {
        return default_value;
    }
    for (const char* yes : {"1", "true", "y", "yes", "on"}) {
        if (strcmp(value, yes) == 0) {
            return 1;
        }
    }
    for (const char* no : {"0", "false", "n", "no", "off"}) {
        if (strcmp(value, no) == 0) {
            return 0;
        }
    }
    return default_value;
}

extern "C" int64_t property_get_int64(const char* key, int64_t default_value)
{
    char value[PROPERTY_VALUE_MAX];
    if (read_value(key, value) <= 0) {
        return default_value;
    }
    char* end = nullptr;
    errno = 0;
    intmax_t number = strtoimax(value, &end, 0);
    if (errno != 0 || end == value) {
        return default_value;
    }
    return static_cast<int64_t>(number);
}

extern "C" int32_t property_get_int32(const char* key, int32_t default_value)
{
    int64_t number = property_get_int64(key, default_value);
    if (number < INT32_MIN || number > INT32_MAX) {
        return default_value;
    }
    return static_cast<int32_t>(number);
}
