// The control point's own HTTP exchanges with devices: description and service-description
// downloads and SOAP actions. Everything a device sends is bounded: the header block, the body
// (declared, chunked or up to the close) and the time, both in all and without a byte.
#ifndef ZJX_DLNA_UPNPCP_HTTP_H
#define ZJX_DLNA_UPNPCP_HTTP_H

#include <upnp/ixml.h>

#include <cstddef>

struct upnpcp_http_limits {
    size_t max_header; // status line and headers, with the blank line
    size_t max_body;   // the body once decoded
    int deadline_ms;   // protocol time for the whole exchange, connect included
    int stall_ms;      // protocol time the device may keep the connection without a byte
};

// Descriptions, service descriptions and SOAP answers: 16 KiB of headers, 200 KiB of body (the
// SOAP limit given to the UPnP library), 10 s in all, 5 s without a byte.
extern const upnpcp_http_limits upnpcp_http_default_limits;

enum {
    UPNPCP_HTTP_OK = 0,
    UPNPCP_HTTP_E_ARGUMENT = -2,
    UPNPCP_HTTP_E_MEMORY = -3,
    UPNPCP_HTTP_E_URL = -20,       // not "http://" with a numeric host
    UPNPCP_HTTP_E_CONNECT = -21,   // refused, unreachable, or no socket
    UPNPCP_HTTP_E_SEND = -22,      // the request did not go out
    UPNPCP_HTTP_E_TIMEOUT = -23,   // the deadline passed, or the device stalled
    UPNPCP_HTTP_E_TOO_LARGE = -24, // headers or body over the limit
    UPNPCP_HTTP_E_MALFORMED = -25, // not an HTTP answer, or a broken chunk
    UPNPCP_HTTP_E_CLOSED = -26,    // the device closed before the answer was whole
    UPNPCP_HTTP_E_STATUS = -27,    // a status the caller does not accept
    UPNPCP_HTTP_E_XML = -28,       // a body that is not XML
    UPNPCP_HTTP_E_CANCELLED = -29, // the cancel descriptor fired (the controller stops)
};

struct upnpcp_http_answer {
    int status;
    char* body; // NUL-terminated; std::malloc'd, freed by upnpcp_http_answer_free
    size_t length;
    char content_type[254];
    char sid[256];    // SID header (event subscriptions), "" when none
    char timeout[64]; // TIMEOUT header (event subscriptions), "" when none
};

// One exchange: method and URL, extra header lines (each ending in CRLF, or none), a body (or
// none). 0 with the answer (any status), else one of the codes above with nothing to free. A
// cancel descriptor (or -1) that becomes readable ends the exchange at once.
[[nodiscard]] int upnpcp_http_exchange(const char* method, const char* url,
    const char* extra_headers, const char* body, size_t body_length,
    const upnpcp_http_limits* limits, upnpcp_http_answer* out, int cancel_fd = -1);
void upnpcp_http_answer_free(upnpcp_http_answer* answer);
// The answer half alone, read from a descriptor already connected (non-blocking or not; the
// caller keeps it): what the exchanges above decode, for the fuzz target.
[[nodiscard]] int upnpcp_http_read_answer(
    int fd, const upnpcp_http_limits* limits, bool head_only, upnpcp_http_answer* out);

// GET of a document: 0 with the body (status 200 only), or a code above.
[[nodiscard]] int upnpcp_http_get_text(
    const char* url, const upnpcp_http_limits* limits, upnpcp_http_answer* out, int cancel_fd = -1);
// GET of an XML document (descriptions): 0 with the parsed document, or a code above.
[[nodiscard]] int upnpcp_http_get_xml(
    const char* url, const upnpcp_http_limits* limits, IXML_Document** out, int cancel_fd = -1);

// The "host:port" of an http URL into out (size bytes); 0, or UPNPCP_HTTP_E_URL.
[[nodiscard]] int upnpcp_http_server_of(const char* url, char* out, size_t size);

// A short text naming a code above, for traces and reports.
const char* upnpcp_http_error_text(int code);

#endif
