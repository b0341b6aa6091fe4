// Configuration files through the INI reader: any bytes either give a document whose every
// section and key can be walked, or a read error with its message.
#include <ini/ini.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("ini_fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0
        || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    ini_file* ini = ini_read(path);
    if (ini == nullptr) {
        (void)strlen(ini_error());
        return 0;
    }
    for (const char* section = ini_first_section(ini); section != nullptr;
         section = ini_next_section(ini)) {
        (void)ini_has_section(ini, section);
    }
    for (const char* section = ini_first_section(ini); section != nullptr;
         section = ini_next_section(ini)) {
        if (ini_select_section(ini, section) != 0) {
            continue;
        }
        for (const char* key = ini_first_key(ini); key != nullptr; key = ini_next_key(ini)) {
            (void)strlen(ini_get_string(ini, key, ""));
        }
    }
    ini_free(ini);
    return 0;
}
