// The DLNA side of the UPnP stack, kept beside Debian's libupnp: the identification string,
// the request-header table, the DLNA transfer headers a media request may carry and the
// response header set, the host-address checks made before outgoing connections, the caller
// verification hook, and the list of open HTTP exchange sockets that stopping the stack closes.
#ifndef ZJX_DLNA_UPNP_DLNA_EXT_H
#define ZJX_DLNA_UPNP_DLNA_EXT_H

#include <upnp/upnp.h>

#include "zjx/base/export.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// ---- identification -------------------------------------------------------------------------
const char* user_agent_get_os_ver();
// "<os>/<release> UPnP/1.0 DLNADOC/1.50 DLNASDK/1.0.0[ <extra>]\r\n" into buffer (at least 256).
[[nodiscard]] int get_sdk_info(const char* extra, char* buffer, size_t size);
constexpr const char* UPNP_DLNA_DEVICE_CAPS = "(MS-DeviceCaps/1024)";

// ---- request headers ------------------------------------------------------------------------
struct http_header_name {
    const char* name;
    int id;
};
extern const http_header_name Http_Header_Names[40];
// The id of a header name (case ignored), -1 when it is not in the table.
[[nodiscard]] int http_header_id(const char* name);

enum {
    DLNA_MODE_NONE = 0,
    DLNA_MODE_STREAMING = 1,
    DLNA_MODE_INTERACTIVE = 2,
    DLNA_MODE_BACKGROUND = 3
};

struct dlna_request_check {
    int status;          // 0 when the request may be served, else the HTTP status to answer
    int requested_mode;  // DLNA_MODE_*
    int content_feature; // getcontentFeatures.dlna.org: 1 asked for
    int chunked;
    int trailers;
    long receive_size; // Content-Length, -1 without
    int has_range;
    int has_host;
};

using http_headers = std::vector<std::pair<std::string, std::string>>;
// Reads the headers of a GET, HEAD or POST in the order they appear; range_status is what the
// stock Range processing gave (0 accepted, else its failure status).
dlna_request_check dlna_check_request_headers(
    const char* method, const http_headers& headers, int range_status);

// ---- responses ------------------------------------------------------------------------------
// transferMode line of a streaming mode ("" for none).
const char* dlna_transfer_mode_line(int mode);
// QoS class of a file's streaming mode, and the IP type-of-service of a class.
[[nodiscard]] int dlna_qos_class(int streaming_mode);
[[nodiscard]] int dlna_tos_of_class(int qos_class);

struct dlna_response_info {
    int status;
    const char* status_text;
    long long content_length; // -1 unknown
    const char* content_type;
    const char* content_feature; // sent only when asked for and the file is virtual
    int content_feature_asked;
    int is_virtual;
    const char* content_range; // for 206
    int chunked;
    const char* date;
    const char* last_modified;
    int streaming_mode;
    int connection_close;
};
std::string dlna_build_response_headers(const dlna_response_info& info);
// Answer status for a media request: 406 when the requested mode differs from the file's.
[[nodiscard]] int dlna_check_transfer_mode(const char* method, int requested_mode, int file_mode);

// ---- DLNA attributes of a file of the web server -------------------------------------------
// libupnp's file info keeps the stock attributes; these two ride beside it. The content feature
// is the whole header line without its line break ("ContentFeatures.DLNA.ORG: ..."), copied on
// set; the streaming mode is a DLNA_MODE_*. A file info made with upnp_file_info_new starts
// without them, and upnp_file_info_delete forgets them with the info.
UpnpFileInfo* upnp_file_info_new();
void upnp_file_info_delete(UpnpFileInfo* info);
// The text stays valid until the next set or the delete of that info ("" when none was set).
const char* UpnpFileInfo_get_ContentFeature(const UpnpFileInfo* info);
[[nodiscard]] int UpnpFileInfo_set_ContentFeature(UpnpFileInfo* info, const char* feature);
[[nodiscard]] int UpnpFileInfo_get_StreamingMode(const UpnpFileInfo* info);
[[nodiscard]] int UpnpFileInfo_set_StreamingMode(UpnpFileInfo* info, int mode);

// ---- addresses and callers -----------------------------------------------------------------
// The address the controller serves on, as last set (empty before); libupnp keeps its own.
[[nodiscard]] int UpnpSetIpAddr(const char* address);
const char* upnp_dlna_server_address();
[[nodiscard]] int UpnpCheckIfAddr(const char* address);
[[nodiscard]] int UpnpCheckValidIpAddr();
// Before an outgoing connection: 0 when no address was set yet or the set address is still on
// one of the host's interfaces, else -911 (the connection is not to be attempted).
[[nodiscard]] int upnp_dlna_check_outgoing();
// The caller hook of the stack, exported under its name with C linkage: it is given the
// address of each caller of "/description.xml" and returns non-zero to have it refused (401).
// None is installed at first; the controller installs none itself. Always 0 (none removes it).
extern "C" {
using upnp_ip_verification_fn = int (*)(const char* caller_address);
[[nodiscard]] ZJX_EXPORT int UpnpSetIpVerificationCallback(upnp_ip_verification_fn callback);
}
// 0 when the caller may be served (no hook, or the hook accepts it).
[[nodiscard]] int upnp_verify_caller(const char* caller_address);

// ---- exchange sockets -----------------------------------------------------------------------
constexpr uint32_t UPNP_SOCK_SIGNATURE = 0x1234ABCDu;
struct upnp_sock_info {
    int socket;
    uint32_t signature;
    int qos_class;           // 0, 8 or 40: the web server's class for the answer being sent
    sockaddr_storage peer{}; // the caller, for a connection the web server accepted
};
[[nodiscard]] int sock_list_init();
[[nodiscard]] int sock_init_ex(upnp_sock_info* info, int socket);
int sock_destroy_ex(upnp_sock_info* info, int how);
[[nodiscard]] int sock_list_add(upnp_sock_info* info);
int sock_list_remove(upnp_sock_info* info);
int sock_list_destory();

// Reads and writes on a connection of the web server. Before each the socket gets the IP type of
// service of the record's class (a class without one is reset to 0), a receive (read) or send
// (write) time-out of 35 s, a send buffer of 2048 bytes and a linger of 30 s.
constexpr int UPNP_SOCK_TIMEOUT_S = 35;
constexpr int UPNP_SOCK_SEND_BUFFER = 2048;
constexpr int UPNP_SOCK_LINGER_S = 30;
void sock_prepare_ex(upnp_sock_info* info, bool writing);
// recv() after the options: the byte count, 0 at the peer's end, -1 on error (errno set).
ssize_t sock_read_ex(upnp_sock_info* info, char* buffer, size_t size);
// Sends until every byte is gone: 0, or -1 at the first failed send (errno set).
[[nodiscard]] int sock_write_ex(upnp_sock_info* info, const char* data, size_t size);

#endif
