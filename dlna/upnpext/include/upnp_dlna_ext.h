// The DLNA side of the UPnP stack, kept beside Debian's libupnp: the identification string,
// the request-header table, the DLNA transfer headers a media request may carry and the
// response header set, the host-address checks made before outgoing connections, the caller
// verification hook, and the list of open HTTP exchange sockets that stopping the stack closes.
#ifndef ZJX_DLNA_UPNP_DLNA_EXT_H
#define ZJX_DLNA_UPNP_DLNA_EXT_H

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

// ---- addresses and callers -----------------------------------------------------------------
// The address the controller serves on, as last set (empty before); libupnp keeps its own.
[[nodiscard]] int UpnpSetIpAddr(const char* address);
const char* upnp_dlna_server_address();
[[nodiscard]] int UpnpCheckIfAddr(const char* address);
[[nodiscard]] int UpnpCheckValidIpAddr();
// Before an outgoing connection: 0 when no address was set yet or the set address is still on
// one of the host's interfaces, else -911 (the connection is not to be attempted).
[[nodiscard]] int upnp_dlna_check_outgoing();
using upnp_ip_verification_fn = int (*)(const char* caller_address);
[[nodiscard]] int UpnpSetIpVerificationCallback(upnp_ip_verification_fn callback);
// 0 when the caller may be served (no hook, or the hook accepts it).
[[nodiscard]] int upnp_verify_caller(const char* caller_address);

// ---- exchange sockets -----------------------------------------------------------------------
constexpr uint32_t UPNP_SOCK_SIGNATURE = 0x1234ABCDu;
struct upnp_sock_info {
    int socket;
    uint32_t signature;
    int qos_class;
};
[[nodiscard]] int sock_list_init();
[[nodiscard]] int sock_init_ex(upnp_sock_info* info, int socket);
int sock_destroy_ex(upnp_sock_info* info, int how);
[[nodiscard]] int sock_list_add(upnp_sock_info* info);
int sock_list_remove(upnp_sock_info* info);
int sock_list_destory();

#endif
