// Any bytes as a device's HTTP answer to the control point: read through a connected socket
// pair with small limits (headers, declared, chunked or close-delimited bodies, trailers).
#include "upnpcp_http.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    // What does not fit the socket's buffer is left out (inputs are far smaller).
    size_t at = 0;
    while (at < size) {
        const ssize_t n = send(pair[1], data + at, size - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
    const upnpcp_http_limits limits{512, 2048, 1000, 1000};
    upnpcp_http_answer answer{};
    const bool head = size > 0 && (data[0] & 1) != 0;
    if (upnpcp_http_read_answer(pair[0], &limits, head, &answer) == UPNPCP_HTTP_OK) {
        if (answer.body == nullptr || answer.length > limits.max_body
            || std::strlen(answer.content_type) >= sizeof(answer.content_type))
            __builtin_trap();
        upnpcp_http_answer_free(&answer);
    }
    close(pair[0]);
    close(pair[1]);
    return 0;
}
