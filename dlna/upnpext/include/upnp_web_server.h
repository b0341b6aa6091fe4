// The controller's media web server. libupnp's own web server hands its file callbacks nothing
// but the path, so it can neither read a media request's DLNA headers nor set options on the
// connection; this one serves the same virtual directories ("/media", "/content") with the DLNA
// behaviour of the stack: the request's transfer headers checked, 406 for a transfer mode other
// than the file's, the connection's QoS class and IP type of service, and the DLNA header set.
//
// Every connection has a thread of its own, so a caller that stalls or never reads holds only
// its own; what a caller sends is bounded (a head of 8 KiB within 10 s of protocol time), and
// the number of connections at once, in all and from one address.
#ifndef ZJX_DLNA_UPNP_WEB_SERVER_H
#define ZJX_DLNA_UPNP_WEB_SERVER_H

#include "upnp_dlna_ext.h"

#include <upnp/upnp.h>

#include <cstddef>
#include <string>
#include <sys/types.h>

// ---- requests -------------------------------------------------------------------------------
struct upnp_http_request {
    std::string method;
    std::string path;  // percent escapes decoded, without query
    std::string query; // after '?', as sent
    int major = 1;
    int minor = 1;
    http_headers headers;
};

// The reason phrase of a status the stack answers with ("Internal Server Error" for others).
const char* upnp_http_reason(int status);

constexpr size_t UPNP_HTTP_MAX_HEAD = 8192;
constexpr size_t UPNP_HTTP_MAX_HEADERS = 64;
constexpr int UPNP_HTTP_MORE = 1;
// Reads the request line and headers from the start of data: 0 with the request and the head's
// length (blank line included), UPNP_HTTP_MORE while the head is incomplete and shorter than
// max_head, or the status to answer: 400 for a malformed line, header or escape, 431 for a head
// past max_head or with more than UPNP_HTTP_MAX_HEADERS headers, 505 for a version other than 1.x.
[[nodiscard]] int upnp_http_parse_request(
    const char* data, size_t size, size_t max_head, upnp_http_request* out, size_t* head_length);

// A Range header's single byte range ("bytes=a-b", "bytes=a-", "bytes=-n"); 0, or 416 when it is
// not of that form.
struct upnp_http_range {
    long long first = -1; // -1: a suffix range
    long long last = -1;  // -1: to the end
    long long suffix = 0;
};
[[nodiscard]] int upnp_http_parse_range(const char* value, upnp_http_range* out);
// The range within a file of length bytes: 0 with [*from, *to], or 416 when it lies outside.
[[nodiscard]] int upnp_http_resolve_range(
    const upnp_http_range& range, long long length, long long* from, long long* to);

// A non-blocking TCP listener on every IPv4 address at port (0: the system picks one), with
// the port it got; the descriptor (close-on-exec), or -1.
[[nodiscard]] int upnp_open_listener(unsigned short port, unsigned short* bound);

// ---- the server -----------------------------------------------------------------------------
// The file callbacks of the virtual directories, bound by the media serving at start-up.
struct upnp_web_file_ops {
    int (*get_info)(const char* path, UpnpFileInfo* info); // 0, else not found
    void* (*open)(const char* path);                       // handle or none
    int (*read)(void* handle, char* buffer, size_t size);  // bytes, 0 at the end
    int (*seek)(void* handle, off_t offset, int origin);   // 0 or -1
    int (*close)(void* handle);
};

struct upnp_web_limits {
    int max_connections; // connections served at once; past it a caller gets 503
    int per_peer;        // of which from one address
    int head_ms;         // protocol time a caller has for its whole head
    int drain_ms;        // protocol time a caller's unread bytes are taken after the answer
};
// 16 connections, 8 from one address, 10 s for a head, 2 s of draining.
extern const upnp_web_limits upnp_web_default_limits;

// The callbacks and the directories they serve (each a path prefix such as "/media"); taken at
// the next start. -1 without callbacks or with a directory not beginning with '/'.
[[nodiscard]] int upnp_web_server_set_file_ops(const upnp_web_file_ops* ops);
[[nodiscard]] int upnp_web_server_add_dir(const char* prefix);

// Listens on every IPv4 address at port (0: the system picks one); 0, or -1 when it runs
// already or the port cannot be had.
[[nodiscard]] int upnp_web_server_start(
    unsigned short port, const upnp_web_limits* limits = nullptr);
// The port listened on, 0 when stopped.
unsigned short upnp_web_server_port();
// Closes the listener and every connection (callers in the middle of an answer see it cut) and
// waits for their threads.
void upnp_web_server_stop();

#endif
