// Any bytes as what a device sends about event subscriptions: a NOTIFY request as the listener
// reads it (whole, and cut anywhere), or an answer to SUBSCRIBE read through a connected socket
// pair and taken as a grant. The first byte chooses.
#include "upnpcp_gena.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void notify(const char* data, size_t size)
{
    upnpcp_gena_notify out;
    const int rc = upnpcp_gena_parse_notify(data, size, 512, 2048, &out);
    if (rc == 0) {
        if (out.sid.empty() || out.sid.size() >= 256 || out.body.size() > 2048)
            __builtin_trap();
    } else if (rc != UPNPCP_GENA_MORE && (rc < 400 || rc > 499)) {
        __builtin_trap();
    }
}

void grant(const uint8_t* data, size_t size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    size_t at = 0;
    while (at < size) {
        const ssize_t n = send(pair[1], data + at, size - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
    const upnpcp_http_limits limits{512, 256, 1000, 1000};
    upnpcp_http_answer answer{};
    if (upnpcp_http_read_answer(pair[0], &limits, false, &answer) == UPNPCP_HTTP_OK) {
        char sid[64];
        int granted = -1;
        if (upnpcp_gena_read_grant(&answer, 300, sid, sizeof(sid), &granted) == UPNPCP_HTTP_OK
            && (std::strlen(sid) == 0 || std::strlen(sid) >= sizeof(sid) || granted < 0
                || granted > 86400))
            __builtin_trap();
        upnpcp_http_answer_free(&answer);
    }
    close(pair[0]);
    close(pair[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if ((data[0] & 1) == 0)
        notify(reinterpret_cast<const char*>(data + 1), size - 1);
    else
        grant(data + 1, size - 1);
    return 0;
}
