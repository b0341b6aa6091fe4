// The controller library's OS layer beside the task runtime: memory, stdio files, directories,
// BSD sockets and interface addresses behind small functions with uniform return codes, so the
// rest of the library stays free of platform calls.
#ifndef ZJX_DLNA_MBMW_OS_H
#define ZJX_DLNA_MBMW_OS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zjx/base/export.h"

// The layer is exported under these names: the library's own users and a host's glue share it.
extern "C" {

// ---- memory ---------------------------------------------------------------------------------
ZJX_EXPORT void* mbmw_malloc(size_t size);
ZJX_EXPORT void* mbmw_calloc(size_t count, size_t size);
ZJX_EXPORT void* mbmw_realloc(void* block, size_t size);
// Gives back what the library takes from mbmw_malloc: list nodes, MBM_strdup and MBM_memdup
// copies, dump buffers. flush_slot passes null for an unused slot, as does MBM_PropertyClose on a
// second close, so null has to remain an accepted argument.
ZJX_EXPORT int mbmw_free(void* block);

// ---- files and directories ------------------------------------------------------------------
using mbmw_file_t = FILE*;

// The return value carries the status, so the opened handle comes back through out.
[[nodiscard]] ZJX_EXPORT int mbmw_fopen(mbmw_file_t* out, const char* path, const char* mode);
ZJX_EXPORT int mbmw_fclose(mbmw_file_t file);
[[nodiscard]] ZJX_EXPORT int mbmw_fread(mbmw_file_t file, void* buffer, int length);
[[nodiscard]] ZJX_EXPORT int mbmw_fwrite(mbmw_file_t file, const void* data, int length);
[[nodiscard]] ZJX_EXPORT int mbmw_fseek(mbmw_file_t file, long offset, int whence);
// long is 32 bits wide on 32-bit Android and 64 bits on 64-bit Android, which bounds the offsets
// that seek, tell and the size query can express.
ZJX_EXPORT long mbmw_ftell(mbmw_file_t file);
[[nodiscard]] ZJX_EXPORT int mbmw_feof(mbmw_file_t file);
ZJX_EXPORT long mbmw_fsize(const char* path);
[[nodiscard]] ZJX_EXPORT int mbmw_fcheck(const char* path);
[[nodiscard]] ZJX_EXPORT int mbmw_frename(const char* from, const char* to);
[[nodiscard]] ZJX_EXPORT int mbmw_mkdir(const char* path);
[[nodiscard]] ZJX_EXPORT int mbmw_rmdir(const char* path, int recursive);
ZJX_EXPORT int mbmw_fdelete(const char* path);
[[nodiscard]] ZJX_EXPORT int mbmw_get_num_dirs(const char* path, int* count);
[[nodiscard]] ZJX_EXPORT int mbmw_get_num_files(const char* path, int* count);
[[nodiscard]] ZJX_EXPORT int mbmw_get_list_dirs(const char* path, char* buffer, int size);
[[nodiscard]] ZJX_EXPORT int mbmw_get_list_files(const char* path, char* buffer, int size);

// ---- addresses ------------------------------------------------------------------------------
struct mbmw_ipaddr_t {
    // Selects the view of the union to read; MBM_ipaddr2string and MBM_string2ipaddr use the same
    // two tags.
    int family; // 4 or 6
    union {
        uint8_t v4[4];  // network order
        // MBM_string2ipaddr stores each group as a host-order number. On a little-endian device
        // ::1 from there has v6[7] = 1, which is raw[14] = 1 and raw[15] = 0, not network order.
        uint16_t v6[8]; // eight groups
        uint8_t raw[16];
    } addr;
};
// A 4-byte family and a 16-byte union need no padding. A new or wider field stops the build here.
static_assert(sizeof(mbmw_ipaddr_t) == 20, "address record is family + 16 bytes");

[[nodiscard]] ZJX_EXPORT int mbmw_guess_localip(char* out);
// The 32-bit result has room for an IPv4 address only.
[[nodiscard]] ZJX_EXPORT int mbmw_get_network_ipaddress(uint32_t* out, const char* interface_name);
[[nodiscard]] ZJX_EXPORT int mbmw_hostname2address(
    const char* name, mbmw_ipaddr_t* out, char* text);
[[nodiscard]] ZJX_EXPORT int __mbmw_check_if_addr(
    const char* text, const char* interface_name, uint32_t* out);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_string2ipaddr(mbmw_ipaddr_t* out, const char* text);
// No buffer size is passed, so the caller must provide the room. Eight four-digit IPv6 groups,
// seven colons and the terminator take 40 bytes.
[[nodiscard]] ZJX_EXPORT int mbmw_sock_ipaddr2string(char* out, const mbmw_ipaddr_t* address);

// ---- sockets --------------------------------------------------------------------------------
enum { MBMW_SOCK_UDP = 1, MBMW_SOCK_TCP = 2, MBMW_SOCK_PIPE = 3 };
constexpr uint32_t MBMW_SOCK_SIGNATURE = 0xCCAAFFEEu;

// Open, accept and connect hand this record out through a pointer to the caller's pointer. Close
// takes the pointer by value, so the caller's own copy still holds the old address afterwards and
// must not be used again.
struct mbmw_socket_t {
    int kind;
    int fd;
    int pipe_read;
    int pipe_write;
    mbmw_ipaddr_t remote;
    mbmw_ipaddr_t peer;
    // Ports are 16-bit here but plain int in the bind, connect and send parameters; a value above
    // 65535 does not fit these fields.
    uint16_t local_port;
    uint16_t remote_port;
    uint16_t peer_port;
    uint32_t signature;
    int connected;
    int last_recv;
    int last_send;
};

[[nodiscard]] ZJX_EXPORT int mbmw_sock_open(mbmw_socket_t** out, int kind);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_open_multicast(
    mbmw_socket_t** out, const char* interface_address);
ZJX_EXPORT int mbmw_sock_close(mbmw_socket_t* sock);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_is_open(const mbmw_socket_t* sock);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_is_connected(const mbmw_socket_t* sock);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_bind(
    mbmw_socket_t* sock, int first_port, int last_port, const char* address);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_listen(mbmw_socket_t* sock);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_accept(
    mbmw_socket_t* listener, mbmw_socket_t** out, int seconds, int microseconds);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_connect(
    mbmw_socket_t** out, const mbmw_ipaddr_t* address, int port, int seconds, int microseconds);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_select(mbmw_socket_t* sock, int seconds, int microseconds);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_check(mbmw_socket_t* sock);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_mselect(
    mbmw_socket_t** socks, int count, int seconds, int microseconds);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_send(
    mbmw_socket_t* sock, const void* data, int length, const mbmw_ipaddr_t* peer, int port);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_recv(
    mbmw_socket_t* sock, void* buffer, int size, int seconds, int microseconds);
[[nodiscard]] ZJX_EXPORT int mbmw_sock_peerinfo(
    const mbmw_socket_t* sock, mbmw_ipaddr_t* out, uint16_t* port);

} // extern "C"

#endif
