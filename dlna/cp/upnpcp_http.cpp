// Bounded HTTP/1.1 exchanges with devices over a non-blocking socket: one request, one answer,
// every byte of the answer counted against the limits and every wait against the deadline and
// the stall time (protocol time, so tests may run it faster).
#include "upnpcp_http.h"

#include "mbm_debug.h"
#include "upnp_dlna_ext.h"
#include "upnp_xml.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Used by upnpcp_http_exchange and upnpcp_http_read_answer when the caller passes null limits. An
// Exchange copies the limits it is given, so they need not outlive the constructor call.
const upnpcp_http_limits upnpcp_http_default_limits = {16 * 1024, 204800, 10000, 5000};

namespace {

using Ms = std::chrono::milliseconds;

// The parsed target. The address starts zeroed, so fields parse_url does not set, such as the IPv6
// scope id, stay zero. length depends on the address family, and connect needs that size, not the
// size of sockaddr_storage.
struct Url {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string host; // as written, for the Host header
    std::string path;
};

// Splits an http URL into a socket address, the authority text and the request path, without any
// name lookup. On false, *out may be partly filled, so callers must not use it.
bool parse_url(const char* url, Url* out)
{
    if (url == nullptr || strncasecmp(url, "http://", 7) != 0)
        return false;
    const char* p = url + 7;
    const char* end = p + std::strcspn(p, "/?#");
    std::string authority(p, end);
    out->path = *end == '/' ? end : std::string("/") + end;
    // The path is pasted into the request line, where a space would end the target early and a
    // line break would start a new header. The empty authority is refused here because host[0] is
    // read below.
    if (out->path.find_first_of("\r\n ") != std::string::npos || authority.empty())
        return false;
    out->host = authority;
    std::string host = authority;
    unsigned port = 80;
    // Brackets keep the colons of an IPv6 address apart from the port's colon. "[::1]:8080" has
    // its bracket at index 4, leaving rest ":8080" and host "::1"; "[::1]" leaves rest empty and
    // keeps port 80.
    if (host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        const std::string rest = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!rest.empty()) {
            // After the bracket only a colon with at least one character behind it is accepted, so
            // "[::1]:" and "[::1]x" both fail.
            if (rest[0] != ':' || rest.size() < 2)
                return false;
            char* stop = nullptr;
            port = static_cast<unsigned>(std::strtoul(rest.c_str() + 1, &stop, 10));
            if (*stop != '\0')
                return false;
        }
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out->address);
        if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1)
            return false;
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        out->length = sizeof(sockaddr_in6);
    } else {
        const size_t colon = host.find(':');
        if (colon != std::string::npos) {
            char* stop = nullptr;
            port = static_cast<unsigned>(std::strtoul(host.c_str() + colon + 1, &stop, 10));
            if (*stop != '\0' || colon + 1 == host.size())
                return false;
            host.resize(colon);
        }
        // Devices announce numeric addresses; a name would need a resolver no deadline reaches.
        auto* in = reinterpret_cast<sockaddr_in*>(&out->address);
        if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1)
            return false;
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        out->length = sizeof(sockaddr_in);
    }
    // The range is checked on the full number, not on the 16 bits already stored. Port 70000 was
    // stored as 4464, but the URL is refused here; port 0 is refused too.
    return port > 0 && port <= 65535;
}

// One request and its answer over one socket. Call connect_to or adopt first, then send_all if
// there is a request, then receive once. All steps draw on one deadline that starts at
// construction, and the reading methods hand bytes to each other through buffer_, so their order
// matters.
class Exchange {
public:
    Exchange(const upnpcp_http_limits& limits, int cancel_fd)
        : limits_(limits),
          start_(zjx::now()),
          deadline_(start_ + Ms(limits.deadline_ms)),
          cancel_fd_(cancel_fd)
    { }
    // The destructor closes the socket it opened, so a copy would close the same descriptor twice.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    // The socket this exchange opened is closed through the stack's socket list, which stopping
    // the stack may already have shut down.
    ~Exchange()
    {
        // info_.socket stays -1 when the descriptor came from adopt, so the caller's socket is
        // left open.
        if (info_.socket >= 0)
            (void)sock_destroy_ex(&info_, SHUT_RDWR);
    }

    // Reads from a descriptor already connected (the caller keeps it).
    void adopt(int fd) { fd_ = fd; }

    int connect_to(const Url& url)
    {
        fd_ = socket(url.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return UPNPCP_HTTP_E_CONNECT;
        // Listed while the stack runs (outside it the record only holds the socket), so that
        // stopping the stack ends this exchange too.
        (void)sock_init_ex(&info_, fd_);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&url.address), url.length) == 0)
            return UPNPCP_HTTP_OK;
        // On a non-blocking socket EINPROGRESS means the handshake goes on in the background;
        // another error is final.
        if (errno != EINPROGRESS)
            return UPNPCP_HTTP_E_CONNECT;
        const int ready = wait(true);
        if (ready != UPNPCP_HTTP_OK)
            return ready;
        // A writable socket only says that the connection attempt has ended. SO_ERROR tells
        // whether it succeeded; without this check a refused connection would pass as open.
        int error = 0;
        socklen_t size = sizeof(error);
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return UPNPCP_HTTP_E_CONNECT;
        return UPNPCP_HTTP_OK;
    }

    // Writes the whole request or fails, mapping the writer's status to this module's codes. It
    // gets only the time that connecting left: with a 10000 ms deadline and 3000 ms spent, 7000 ms
    // remain.
    int send_all(const std::string& bytes)
    {
        zjx::WriteLimits w;
        w.deadline = remaining();
        w.stall = Ms(limits_.stall_ms);
        w.socket = true;
        w.stop_fd = cancel_fd_;
        const zjx::WriteStatus status = zjx::write_all(fd_, bytes.data(), bytes.size(), w);
        if (status == zjx::WriteStatus::Done)
            return UPNPCP_HTTP_OK;
        if (status == zjx::WriteStatus::Stopped)
            return UPNPCP_HTTP_E_CANCELLED;
        return status == zjx::WriteStatus::TimedOut ? UPNPCP_HTTP_E_TIMEOUT : UPNPCP_HTTP_E_SEND;
    }

    // Reads the header block, picks the body framing from it, then copies the body out. out->body
    // is allocated as the last step that can fail, so an error return leaves no body to free,
    // though the status and header texts may already be set.
    int receive(upnpcp_http_answer* out, bool head_only)
    {
        // Headers first, never holding more than the limit allows.
        size_t header_end = std::string::npos;
        while (header_end == std::string::npos) {
            // One byte beyond the limit may be held, so a block that is too long can be told from
            // one that just fills the limit.
            const int rc = fill(limits_.max_header + 1);
            // A peer that closes without sending a byte gives CLOSED; one that closes partway
            // through the headers gives MALFORMED below.
            if (rc == UPNPCP_HTTP_E_CLOSED && buffer_.empty())
                return UPNPCP_HTTP_E_CLOSED;
            header_end = buffer_.find("\r\n\r\n");
            if (header_end == std::string::npos && buffer_.size() > limits_.max_header)
                return UPNPCP_HTTP_E_TOO_LARGE;
            if (header_end == std::string::npos && rc != UPNPCP_HTTP_OK)
                return rc == UPNPCP_HTTP_E_CLOSED ? UPNPCP_HTTP_E_MALFORMED : rc;
        }
        // The blank line counts too. With a limit of 16384, a terminator found at 16380 ends at
        // 16384 and passes; at 16381 it is refused.
        if (header_end + 4 > limits_.max_header)
            return UPNPCP_HTTP_E_TOO_LARGE;
        // Keeps the CRLF of the last header line, so the search for a line end in the loop below
        // succeeds for the last line as well. What stays in buffer_ after the erase is the start
        // of the body.
        const std::string head = buffer_.substr(0, header_end + 2);
        buffer_.erase(0, header_end + 4);
        int status = 0;
        // The starred version numbers are matched but not stored or counted, so a good status line
        // yields exactly 1.
        if (std::sscanf(head.c_str(), "HTTP/%*d.%*d %d", &status) != 1 || status < 100
            || status > 999)
            return UPNPCP_HTTP_E_MALFORMED;
        out->status = status;
        // -1 stands for no Content-Length, which keeps it apart from a declared length of 0.
        long long declared = -1;
        bool chunked = false;
        // Starts after the status line. When there are no headers, that is the end of head and the
        // loop does not run. Lines without a colon are skipped, and a repeated header overwrites
        // the earlier value.
        for (size_t at = head.find("\r\n") + 2; at < head.size();) {
            const size_t eol = head.find("\r\n", at);
            const std::string line = head.substr(at, eol - at);
            at = eol + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            // For a blank value the search returns npos, and erasing npos characters empties the
            // string.
            value.erase(0, value.find_first_not_of(" \t"));
            if (strcasecmp(name.c_str(), "Content-Length") == 0) {
                char* stop = nullptr;
                errno = 0;
                declared = std::strtoll(value.c_str(), &stop, 10);
                if (errno != 0 || stop == value.c_str() || declared < 0)
                    return UPNPCP_HTTP_E_MALFORMED;
            } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
                chunked = strcasestr(value.c_str(), "chunked") != nullptr;
            } else if (strcasecmp(name.c_str(), "Content-Type") == 0) {
                std::snprintf(out->content_type, sizeof(out->content_type), "%s", value.c_str());
            } else if (strcasecmp(name.c_str(), "SID") == 0) {
                // A SID cut short would name another subscription: refused whole.
                value.erase(value.find_last_not_of(" \t") + 1);
                // Equal size is refused as well, because the terminating NUL needs a byte.
                if (value.size() >= sizeof(out->sid))
                    return UPNPCP_HTTP_E_MALFORMED;
                std::snprintf(out->sid, sizeof(out->sid), "%s", value.c_str());
            } else if (strcasecmp(name.c_str(), "TIMEOUT") == 0) {
                std::snprintf(out->timeout, sizeof(out->timeout), "%s", value.c_str());
            }
        }
        std::string body;
        int rc = UPNPCP_HTTP_OK;
        // These answers carry no body whatever their headers say; a HEAD answer may declare the
        // length that a GET would have had. Waiting for such bytes would run into a timeout. Next,
        // chunked framing wins over a declared length, and with neither the body runs until the
        // peer closes.
        if (head_only || status == 204 || status == 304 || status < 200)
            rc = UPNPCP_HTTP_OK;
        else if (chunked)
            rc = read_chunked(&body);
        else if (declared >= 0)
            rc = read_declared(static_cast<unsigned long long>(declared), &body);
        else
            rc = read_to_close(&body);
        if (rc != UPNPCP_HTTP_OK)
            return rc;
        // The extra byte makes the body usable as a C string and gives even an empty body a real
        // allocation. The length is kept separately because a body may contain NUL bytes. malloc
        // pairs with the free in upnpcp_http_answer_free.
        out->body = static_cast<char*>(std::malloc(body.size() + 1));
        if (out->body == nullptr)
            return UPNPCP_HTTP_E_MEMORY;
        std::memcpy(out->body, body.data(), body.size());
        out->body[body.size()] = '\0';
        out->length = body.size();
        return UPNPCP_HTTP_OK;
    }

private:
    // With 0.4 ms left this gives 1 ms, and once the deadline has passed it gives 0, never a
    // negative time.
    Ms remaining() const
    {
        // Rounded up: a wait cut to the millisecond below would give up before the deadline.
        return std::max(Ms(0), std::chrono::ceil<Ms>(deadline_ - zjx::now()));
    }

    // Waits for the socket within the deadline and the stall time.
    int wait(bool write)
    {
        const Ms left = remaining();
        if (left.count() <= 0)
            return UPNPCP_HTTP_E_TIMEOUT;
        // The stall time starts anew with each wait, while the deadline keeps shrinking. With 5000
        // ms of stall time and 2000 ms left, the wait is 2000 ms.
        const Ms limit = std::min(left, Ms(limits_.stall_ms));
        pollfd p[2]
            = {{fd_, static_cast<short>(write ? POLLOUT : POLLIN), 0}, {cancel_fd_, POLLIN, 0}};
        int ready;
        // The cancel descriptor is polled only if there is one. The limit is in protocol time, so
        // it is converted for poll.
        do
            ready = poll(p, cancel_fd_ >= 0 ? 2 : 1, zjx::real_wait_ms(limit.count()));
        while (ready < 0 && errno == EINTR && remaining().count() > 0);
        if (ready < 0)
            return UPNPCP_HTTP_E_CONNECT;
        // Checked before the socket, so a cancel wins even when data is ready too. Any event
        // counts, including a hang-up of the other end.
        if (cancel_fd_ >= 0 && p[1].revents != 0)
            return UPNPCP_HTTP_E_CANCELLED;
        return ready > 0 ? UPNPCP_HTTP_OK : UPNPCP_HTTP_E_TIMEOUT;
    }

    // Reads once more into the buffer, never past `cap` bytes held; CLOSED at the end.
    int fill(size_t cap)
    {
        // Also guarantees that room below is above zero; a recv of zero bytes would return 0 and
        // look like the end of the stream.
        if (buffer_.size() >= cap)
            return UPNPCP_HTTP_E_TOO_LARGE;
        const int ready = wait(false);
        if (ready != UPNPCP_HTTP_OK)
            return ready;
        char chunk[8192];
        const size_t room = std::min(sizeof(chunk), cap - buffer_.size());
        const ssize_t n = recv(fd_, chunk, room, 0);
        if (n == 0)
            return UPNPCP_HTTP_E_CLOSED;
        // Readiness can prove false by the time recv runs, or a signal can interrupt it. Both
        // return OK with nothing added, and the caller's loop waits again.
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? UPNPCP_HTTP_OK : UPNPCP_HTTP_E_CLOSED;
        buffer_.append(chunk, static_cast<size_t>(n));
        return UPNPCP_HTTP_OK;
    }

    // Checks the declared length before reading, so an oversized body is refused without receiving
    // the rest. Bytes that arrived with the headers count towards it, anything beyond length is
    // left out of the body, and a length of 0 returns without a read.
    int read_declared(unsigned long long length, std::string* body)
    {
        if (length > limits_.max_body)
            return UPNPCP_HTTP_E_TOO_LARGE;
        while (buffer_.size() < length) {
            const int rc = fill(length);
            if (rc != UPNPCP_HTTP_OK)
                return rc;
        }
        body->assign(buffer_, 0, length);
        return UPNPCP_HTTP_OK;
    }

    int read_to_close(std::string* body)
    {
        for (;;) {
            // The extra byte is needed for a body of exactly max_body: with a cap of max_body,
            // fill would answer TOO_LARGE before it could see the close.
            const int rc = fill(limits_.max_body + 1);
            if (rc == UPNPCP_HTTP_E_CLOSED)
                break;
            if (rc != UPNPCP_HTTP_OK)
                return rc;
        }
        if (buffer_.size() > limits_.max_body)
            return UPNPCP_HTTP_E_TOO_LARGE;
        *body = std::move(buffer_);
        return UPNPCP_HTTP_OK;
    }

    // The next CRLF-ended line of the chunked framing, at most 256 bytes.
    int line(std::string* out)
    {
        size_t eol;
        while ((eol = buffer_.find("\r\n")) == std::string::npos) {
            if (buffer_.size() > 256)
                return UPNPCP_HTTP_E_MALFORMED;
            const int rc = fill(buffer_.size() + 8192);
            if (rc != UPNPCP_HTTP_OK)
                return rc == UPNPCP_HTTP_E_CLOSED ? UPNPCP_HTTP_E_MALFORMED : rc;
        }
        out->assign(buffer_, 0, eol);
        buffer_.erase(0, eol + 2);
        return UPNPCP_HTTP_OK;
    }

    // Repeats a size line, the data and a CRLF until a size of 0, then reads trailers up to a
    // blank line. Chunk data moves from buffer_ to body, so buffer_ begins at the next size line
    // on each pass.
    int read_chunked(std::string* body)
    {
        for (;;) {
            std::string size_line;
            int rc = line(&size_line);
            if (rc != UPNPCP_HTTP_OK)
                return rc;
            char* stop = nullptr;
            errno = 0;
            // Sizes are hexadecimal and parsing stops at the first other character, so an
            // extension is ignored: "1a;x=1" gives 26, and 28 bytes must then be held with the
            // closing CRLF.
            const unsigned long long size = std::strtoull(size_line.c_str(), &stop, 16);
            if (errno != 0 || stop == size_line.c_str())
                return UPNPCP_HTTP_E_MALFORMED;
            if (size == 0)
                break;
            // Compared with the space left rather than by adding, so a huge size cannot wrap the
            // sum. The subtraction cannot wrap either, because this check keeps body within
            // max_body.
            if (size > limits_.max_body - body->size())
                return UPNPCP_HTTP_E_TOO_LARGE;
            while (buffer_.size() < size + 2) {
                rc = fill(size + 2);
                if (rc != UPNPCP_HTTP_OK)
                    return rc == UPNPCP_HTTP_E_CLOSED ? UPNPCP_HTTP_E_MALFORMED : rc;
            }
            // If the data is not followed by CRLF, the size did not match and the next size line
            // could not be found.
            if (buffer_.compare(size, 2, "\r\n") != 0)
                return UPNPCP_HTTP_E_MALFORMED;
            body->append(buffer_, 0, size);
            buffer_.erase(0, size + 2);
        }
        // Trailers, bounded by the header limit.
        size_t trailers = 0;
        for (;;) {
            std::string trailer;
            const int rc = line(&trailer);
            if (rc != UPNPCP_HTTP_OK)
                return rc;
            if (trailer.empty())
                return UPNPCP_HTTP_OK;
            // Trailer contents are dropped; only their size matters, with 2 added for the CRLF
            // that line() removed.
            trailers += trailer.size() + 2;
            if (trailers > limits_.max_header)
                return UPNPCP_HTTP_E_TOO_LARGE;
        }
    }

    upnpcp_http_limits limits_;
    // Must stay declared before deadline_, whose initializer reads it: members are initialised in
    // declaration order.
    zjx::Clock::time_point start_;
    zjx::Clock::time_point deadline_;
    int cancel_fd_;
    int fd_ = -1;                    // the exchange's socket: info_'s or the caller's (adopt)
    upnp_sock_info info_{-1, 0u, 0}; // the socket this exchange opened
    // Bytes received but not yet consumed. A read can bring in more than the current step needs,
    // so each step leaves the surplus here for the next.
    std::string buffer_;
};

} // namespace

// Builds the request, runs it through an Exchange and fills *out. *out is reset without being
// freed, so an answer that still owns a body must be freed first. On failure *out is empty; on
// success the caller frees it. Any HTTP status the reader accepts counts as success here.
int upnpcp_http_exchange(const char* method, const char* url, const char* extra_headers,
    const char* body, size_t body_length, const upnpcp_http_limits* limits, upnpcp_http_answer* out,
    int cancel_fd)
{
    if (method == nullptr || url == nullptr || out == nullptr || (body == nullptr && body_length))
        return UPNPCP_HTTP_E_ARGUMENT;
    *out = upnpcp_http_answer{};
    const upnpcp_http_limits& bounds = limits != nullptr ? *limits : upnpcp_http_default_limits;
    Url target;
    if (!parse_url(url, &target))
        return UPNPCP_HTTP_E_URL;
    char agent[256] = {};
    if (get_sdk_info(nullptr, agent, sizeof(agent)) != 0)
        agent[0] = '\0';
    std::string request
        = std::string(method) + " " + target.path + " HTTP/1.1\r\nHOST: " + target.host + "\r\n";
    if (agent[0] != '\0')
        request += std::string("USER-AGENT: ") + agent; // ends in CRLF
    // A non-null body of length 0 still sends "CONTENT-LENGTH: 0"; a null body sends no such
    // header.
    if (body != nullptr)
        request += "CONTENT-LENGTH: " + std::to_string(body_length) + "\r\n";
    // Copied in as given, so each extra header must bring its own CRLF, or it would run into the
    // Connection line.
    if (extra_headers != nullptr)
        request += extra_headers;
    // Asks the device to close after its answer, which is what ends a body sent with neither a
    // length nor chunked framing.
    request += "Connection: close\r\n\r\n";
    if (body != nullptr)
        request.append(body, body_length);

    // The deadline starts here, after the request text is built.
    Exchange exchange(bounds, cancel_fd);
    // The phone's address no longer on any interface: no connection is attempted (the stack's
    // address is set when the controller starts and each time the phone's address changes).
    int rc = upnp_dlna_check_outgoing() != 0 ? UPNPCP_HTTP_E_CONNECT : exchange.connect_to(target);
    if (rc == UPNPCP_HTTP_OK)
        rc = exchange.send_all(request);
    // The answer to a HEAD may describe a body that never follows, so the reader must know the
    // method.
    if (rc == UPNPCP_HTTP_OK)
        rc = exchange.receive(out, strcasecmp(method, "HEAD") == 0);
    if (rc != UPNPCP_HTTP_OK) {
        upnpcp_http_answer_free(out);
        mbmDBGPRN_printf(0, 3, "http %s %s: %s\n", method, url, upnpcp_http_error_text(rc));
    }
    return rc;
}

// reach-kept: the answer reader alone, for the fuzz targets over device answers
int upnpcp_http_read_answer(
    int fd, const upnpcp_http_limits* limits, bool head_only, upnpcp_http_answer* out)
{
    if (fd < 0 || out == nullptr)
        return UPNPCP_HTTP_E_ARGUMENT;
    *out = upnpcp_http_answer{};
    // There is no cancel descriptor here, so only the deadline and the stall time end a wait. The
    // descriptor stays open for the caller.
    Exchange exchange(limits != nullptr ? *limits : upnpcp_http_default_limits, -1);
    exchange.adopt(fd);
    const int rc = exchange.receive(out, head_only);
    if (rc != UPNPCP_HTTP_OK)
        upnpcp_http_answer_free(out);
    return rc;
}

// Frees the body but not the structure itself. The reset clears the pointer, so a second call on
// the same answer does nothing harmful.
void upnpcp_http_answer_free(upnpcp_http_answer* answer)
{
    if (answer == nullptr)
        return;
    std::free(answer->body);
    *answer = upnpcp_http_answer{};
}

// A GET that accepts status 200 alone. Other statuses, redirects included, become E_STATUS with
// the answer freed, so the caller owns something only on OK.
int upnpcp_http_get_text(
    const char* url, const upnpcp_http_limits* limits, upnpcp_http_answer* out, int cancel_fd)
{
    const int rc = upnpcp_http_exchange("GET", url, nullptr, nullptr, 0, limits, out, cancel_fd);
    if (rc != UPNPCP_HTTP_OK)
        return rc;
    if (out->status != 200) {
        upnpcp_http_answer_free(out);
        return UPNPCP_HTTP_E_STATUS;
    }
    return UPNPCP_HTTP_OK;
}

// The document is handed over only on OK; *out is null on the other returns once the argument
// check has passed. The text is freed as soon as the document has been created.
int upnpcp_http_get_xml(
    const char* url, const upnpcp_http_limits* limits, IXML_Document** out, int cancel_fd)
{
    if (out == nullptr)
        return UPNPCP_HTTP_E_ARGUMENT;
    *out = nullptr;
    upnpcp_http_answer answer{};
    const int rc = upnpcp_http_get_text(url, limits, &answer, cancel_fd);
    if (rc != UPNPCP_HTTP_OK)
        return rc;
    *out = upnp_xml_doc_create(answer.body);
    upnpcp_http_answer_free(&answer);
    return *out != nullptr ? UPNPCP_HTTP_OK : UPNPCP_HTTP_E_XML;
}

int upnpcp_http_server_of(const char* url, char* out, size_t size)
{
    Url target;
    if (out == nullptr || size == 0 || !parse_url(url, &target))
        return UPNPCP_HTTP_E_URL;
    const int n = std::snprintf(out, size, "%s", target.host.c_str());
    // snprintf returns the full length even when it cuts the text. Those 13 characters need a size
    // of at least 14; a smaller buffer gets E_URL, and its cut contents must not be used.
    return n > 0 && static_cast<size_t>(n) < size ? UPNPCP_HTTP_OK : UPNPCP_HTTP_E_URL;
}

// Returns string literals, which the caller must not free. Unlisted codes give "unknown", so the
// result is never null and can go straight into a log format.
const char* upnpcp_http_error_text(int code)
{
    switch (code) {
    case UPNPCP_HTTP_OK:
        return "ok";
    case UPNPCP_HTTP_E_ARGUMENT:
        return "missing argument";
    case UPNPCP_HTTP_E_MEMORY:
        return "no memory";
    case UPNPCP_HTTP_E_URL:
        return "not an http URL with a numeric host";
    case UPNPCP_HTTP_E_CONNECT:
        return "cannot connect";
    case UPNPCP_HTTP_E_SEND:
        return "request not sent";
    case UPNPCP_HTTP_E_TIMEOUT:
        return "the device stalled or the deadline passed";
    case UPNPCP_HTTP_E_TOO_LARGE:
        return "headers or body over the limit";
    case UPNPCP_HTTP_E_MALFORMED:
        return "not a well-formed HTTP answer";
    case UPNPCP_HTTP_E_CLOSED:
        return "closed before the answer was whole";
    case UPNPCP_HTTP_E_STATUS:
        return "status not accepted";
    case UPNPCP_HTTP_E_XML:
        return "body is not XML";
    case UPNPCP_HTTP_E_CANCELLED:
        return "cancelled";
    default:
        return "unknown";
    }
}
