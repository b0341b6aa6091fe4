// Any bytes as a caller's request head to the media web server: read, checked for the DLNA
// transfer headers as the server does, and a Range header resolved against a file.
#include "upnp_web_server.h"

#include <strings.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    upnp_http_request request;
    size_t length = 0;
    if (upnp_http_parse_request(
            reinterpret_cast<const char*>(data), size, UPNP_HTTP_MAX_HEAD, &request, &length)
        != 0)
        return 0;
    if (length > size || request.path.empty() || request.path[0] != '/')
        __builtin_trap();
    int range_status = 0;
    for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "RANGE") != 0)
            continue;
        upnp_http_range range;
        range_status = upnp_http_parse_range(value.c_str(), &range);
        long long from = 0;
        long long to = 0;
        if (range_status == 0 && upnp_http_resolve_range(range, 1000, &from, &to) == 0
            && (from < 0 || to < from || to >= 1000))
            __builtin_trap();
        break;
    }
    (void)dlna_check_request_headers(request.method.c_str(), request.headers, range_status);
    return 0;
}
