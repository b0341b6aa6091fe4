// Memory, files, directories, interface addresses and sockets of the OS layer.
#include "mbmw_os.h"

#include "mbm_util.h"
#include "zjx/base/fd.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

// ---- memory ---------------------------------------------------------------------------------

void* mbmw_malloc(size_t size) { return std::malloc(size); }
void* mbmw_calloc(size_t count, size_t size) { return std::calloc(count, size); }

void* mbmw_realloc(void* block, size_t size)
{
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

int mbmw_free(void* block)
{
    if (block == nullptr)
        return -1;
    std::free(block);
    return 0;
}

// ---- files ----------------------------------------------------------------------------------

int mbmw_fopen(mbmw_file_t* out, const char* path, const char* mode)
{
    if (out == nullptr || path == nullptr || mode == nullptr)
        return -2;
    *out = std::fopen(path, mode);
    return *out != nullptr ? 0 : -1;
}

int mbmw_fclose(mbmw_file_t file)
{
    if (file == nullptr)
        return -1;
    return std::fclose(file) == 0 ? 0 : -1;
}

int mbmw_fread(mbmw_file_t file, void* buffer, int length)
{
    if (file == nullptr || buffer == nullptr || length <= 0)
        return -2;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(length), file));
}

// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_fwrite(mbmw_file_t file, const void* data, int length)
{
    if (file == nullptr || data == nullptr || length <= 0)
        return -2;
    return std::fwrite(data, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length)
        ? length
        : 0;
}

int mbmw_fseek(mbmw_file_t file, long offset, int whence)
{
    if (file == nullptr)
        return -1;
    return std::fseek(file, offset, whence) == 0 ? 0 : -1;
}

// reach-kept: OS-layer interface; nothing in the controller calls it
long mbmw_ftell(mbmw_file_t file) { return file == nullptr ? -1 : std::ftell(file); }

// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_feof(mbmw_file_t file) { return file != nullptr && std::feof(file) ? 1 : 0; }

// reach-kept: OS-layer interface; nothing in the controller calls it
long mbmw_fsize(const char* path)
{
    if (path == nullptr)
        return 0;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return 0;
    long size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    std::fclose(file);
    return size < 0 ? 0 : size;
}

int mbmw_fcheck(const char* path)
{
    if (path == nullptr)
        return -2;
    struct stat st { };
    return ::stat(path, &st) == 0 ? 0 : -1;
}

// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_frename(const char* from, const char* to)
{
    if (from == nullptr || to == nullptr)
        return -1;
    return std::rename(from, to) == 0 ? 0 : -1;
}

// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_mkdir(const char* path)
{
    if (path == nullptr)
        return -1;
    return ::mkdir(path, 0750) == 0 ? 0 : -1;
}

// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_rmdir(const char* path, int recursive)
{
    if (path == nullptr)
        return -2;
    if (recursive)
        return mbmw_fdelete(path);
    return ::rmdir(path) == 0 ? 0 : -1;
}

int mbmw_fdelete(const char* path)
{
    if (path == nullptr)
        return -2;
    std::string target(path);
    if (target.empty() || target.size() > 256)
        return -2;
    if (target.back() == '*')
        target.erase(target.size() >= 2 ? target.size() - 2 : 0);
    if (target.empty())
        return -2;
    struct stat st { };
    if (::lstat(target.c_str(), &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(target.c_str()) == 0 ? 0 : -1;
    DIR* dir = ::opendir(target.c_str());
    if (dir != nullptr) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string child = target + "/" + entry->d_name;
            if (child.size() > 255)
                continue;
            (void)mbmw_fdelete(child.c_str());
        }
        ::closedir(dir);
    }
    (void)::rmdir(target.c_str()); // hidden entries may keep it: still a success
    return 0;
}

namespace {

enum class EntryKind { Directories, Files };

bool entry_is_dir(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int count_entries(const char* path, int* count, EntryKind kind)
{
    if (path == nullptr || count == nullptr)
        return -2;
    DIR* dir = ::opendir(path);
    if (dir == nullptr)
        return -9;
    int n = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const bool is_dir = entry_is_dir(std::string(path) + "/" + entry->d_name);
        if (is_dir == (kind == EntryKind::Directories))
            ++n;
    }
    ::closedir(dir);
    *count = n;
    return 0;
}

int list_entries(const char* path, char* buffer, int size, EntryKind kind)
{
    if (path == nullptr || buffer == nullptr || size <= 0)
        return -2;
    DIR* dir = ::opendir(path);
    if (dir == nullptr)
        return -9;
    std::memset(buffer, 0, static_cast<size_t>(size));
    int used = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string full = std::string(path) + "/" + entry->d_name;
        if (entry_is_dir(full) != (kind == EntryKind::Directories))
            continue;
        const int need = static_cast<int>(full.size()) + 1;
        if (used + need > size)
            break;
        std::memcpy(buffer + used, full.c_str(), full.size() + 1);
        used += need;
    }
    ::closedir(dir);
    return 0;
}

} // namespace

// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_get_num_dirs(const char* path, int* count)
{
    return count_entries(path, count, EntryKind::Directories);
}
// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_get_num_files(const char* path, int* count)
{
    return count_entries(path, count, EntryKind::Files);
}
// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_get_list_dirs(const char* path, char* buffer, int size)
{
    return list_entries(path, buffer, size, EntryKind::Directories);
}
// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_get_list_files(const char* path, char* buffer, int size)
{
    return list_entries(path, buffer, size, EntryKind::Files);
}

// ---- addresses ------------------------------------------------------------------------------

static bool usable_local_address(const char* text)
{
    return std::strcmp(text, "127.0.0.1") != 0 && std::strcmp(text, "0.0.0.0") != 0
        && std::strncmp(text, "169", 3) != 0 && std::strncmp(text, "255", 3) != 0;
}

int mbmw_guess_localip(char* out)
{
    if (out == nullptr)
        return -1;
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) != 0 || host[0] == '\0')
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return -2;
    int result = -3;
    int seen = 0;
    for (addrinfo* a = found; a != nullptr && seen < 10; a = a->ai_next, ++seen) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr)
            continue;
        if (usable_local_address(text)) {
            std::strcpy(out, text);
            result = 0;
            break;
        }
    }
    ::freeaddrinfo(found);
    return result;
}

int mbmw_get_network_ipaddress(uint32_t* out, const char* interface_name)
{
    if (out == nullptr || interface_name == nullptr)
        return -1;
    const zjx::unique_fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd < 0)
        return -1;
    ifreq request{};
    std::strncpy(request.ifr_name, interface_name, 15);
    request.ifr_addr.sa_family = AF_INET;
    const int rc = ::ioctl(fd.get(), SIOCGIFADDR, &request);
    if (rc != 0)
        return -1;
    *out = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr)->sin_addr.s_addr;
    return 0;
}

// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_hostname2address(const char* name, mbmw_ipaddr_t* out, char* text)
{
    if (name == nullptr || out == nullptr || text == nullptr)
        return -1;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, nullptr, &found) != 0)
        return -2;
    if (found == nullptr)
        return -3;
    std::memset(out, 0, sizeof(*out));
    if (found->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        out->family = 4;
        std::memcpy(out->addr.v4, &in->sin_addr, 4);
        ::inet_ntop(AF_INET, &in->sin_addr, text, INET_ADDRSTRLEN);
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        out->family = 6;
        std::memcpy(out->addr.raw, &in6->sin6_addr, 16);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, INET6_ADDRSTRLEN);
    }
    ::freeaddrinfo(found);
    return 0;
}

// reach-kept: OS-layer interface; nothing in the controller calls it
int __mbmw_check_if_addr(const char* text, const char* interface_name, uint32_t* out)
{
    const zjx::unique_fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd < 0)
        return -1;
    ifreq interfaces[16]{};
    ifconf config{};
    config.ifc_len = sizeof(interfaces);
    config.ifc_req = interfaces;
    const int rc = ::ioctl(fd.get(), SIOCGIFCONF, &config);
    if (rc != 0)
        return -1;
    const int n = config.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < n; ++i) {
        const uint32_t address
            = reinterpret_cast<const sockaddr_in*>(&interfaces[i].ifr_addr)->sin_addr.s_addr;
        if (interface_name != nullptr && out != nullptr) {
            if (std::strncmp(interfaces[i].ifr_name, interface_name, IFNAMSIZ) == 0) {
                *out = address;
                return 0;
            }
        } else if (text != nullptr && interface_name == nullptr && out == nullptr) {
            char dotted[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &address, dotted, sizeof(dotted));
            if (std::strcmp(dotted, text) == 0)
                return 0;
        } else if (text == nullptr && interface_name == nullptr && out != nullptr) {
            if (address == *out)
                return 0;
        } else {
            return -1;
        }
    }
    return -1;
}

// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_sock_string2ipaddr(mbmw_ipaddr_t* out, const char* text)
{
    if (out == nullptr || text == nullptr)
        return -1;
    int family = 0;
    const int rc = MBM_string2ipaddr(out->addr.raw, text, &family);
    if (rc == 0)
        out->family = family;
    return rc;
}

// reach-kept: OS-layer interface; nothing in the controller calls it
int mbmw_sock_ipaddr2string(char* out, const mbmw_ipaddr_t* address)
{
    if (out == nullptr || address == nullptr)
        return -1;
    return MBM_ipaddr2string(out, address->addr.raw, address->family);
}
