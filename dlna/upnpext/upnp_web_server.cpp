// The controller's media web server: requests read whole and bounded, the stack's DLNA checks,
// and the answers written through the connection's socket record.
#include "upnp_web_server.h"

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
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

const upnp_web_limits upnp_web_default_limits = {16, 8, 10000, 2000};

namespace {

using Ms = std::chrono::milliseconds;
constexpr int kWaitSliceMs = 1000;

bool is_tchar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent escapes of a path decoded; false for a broken escape or an escaped NUL.
bool unescape(const std::string& in, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out->push_back(in[i]);
            continue;
        }
        if (i + 2 >= in.size())
            return false;
        const int high = hex_value(in[i + 1]);
        const int low = hex_value(in[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

std::string trim(const std::string& s)
{
    size_t from = 0;
    size_t to = s.size();
    while (from < to && (s[from] == ' ' || s[from] == '\t'))
        ++from;
    while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t'))
        --to;
    return s.substr(from, to - from);
}

int parse_request_line(const std::string& line, upnp_http_request* out)
{
    const size_t first = line.find(' ');
    if (first == std::string::npos || first == 0)
        return 400;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string::npos || second == first + 1
        || line.find(' ', second + 1) != std::string::npos)
        return 400;
    out->method = line.substr(0, first);
    for (const char c : out->method)
        if (!is_tchar(static_cast<unsigned char>(c)))
            return 400;
    std::string target = line.substr(first + 1, second - first - 1);
    const std::string version = line.substr(second + 1);
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || version[6] != '.'
        || version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
        return 400;
    out->major = version[5] - '0';
    out->minor = version[7] - '0';
    if (out->major != 1)
        return 505;
    for (const char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return 400;
    // An absolute target names its path after the authority.
    if (target.size() > 7 && strncasecmp(target.c_str(), "http://", 7) == 0) {
        const size_t slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    if (target.empty() || target[0] != '/')
        return 400;
    const size_t fragment = target.find('#');
    if (fragment != std::string::npos)
        target.resize(fragment);
    const size_t query = target.find('?');
    if (query != std::string::npos) {
        out->query = target.substr(query + 1);
        target.resize(query);
    }
    return unescape(target, &out->path) ? 0 : 400;
}

int parse_header_line(const std::string& line, upnp_http_request* out)
{
    // A continuation line (obsolete folding) and a line without a name are refused.
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return 400;
    const std::string name = line.substr(0, colon);
    for (const char c : name)
        if (!is_tchar(static_cast<unsigned char>(c)))
            return 400;
    const std::string value = trim(line.substr(colon + 1));
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            return 400;
    }
    if (out->headers.size() >= UPNP_HTTP_MAX_HEADERS)
        return 431;
    out->headers.emplace_back(name, value);
    return 0;
}

bool parse_digits(const char* from, const char* to, long long* out)
{
    if (from == to || to - from > 18)
        return false;
    long long value = 0;
    for (const char* p = from; p < to; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
    }
    *out = value;
    return true;
}

// RFC 1123 dates, without the locale's names.
std::string http_date(time_t when)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm parts{};
    if (gmtime_r(&when, &parts) == nullptr)
        return "Thu, 01 Jan 1970 00:00:00 GMT";
    char text[40];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
        parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
        parts.tm_sec);
    return text;
}

std::string peer_text(const sockaddr_storage& from)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET)
        inet_ntop(
            AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, text, sizeof(text));
    else if (from.ss_family == AF_INET6)
        inet_ntop(
            AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, text, sizeof(text));
    return text;
}

// The file info of one request, deleted with its DLNA attributes.
struct InfoDeleter {
    void operator()(UpnpFileInfo* info) const { upnp_file_info_delete(info); }
};
using InfoPtr = std::unique_ptr<UpnpFileInfo, InfoDeleter>;

class Server {
    struct Connection {
        std::thread thread;
        int fd = -1; // for stop's shutdown; -1 once the connection's thread closes it
        std::string peer;
        bool done = false;
    };

public:
    int set_ops(const upnp_web_file_ops* ops)
    {
        if (ops == nullptr || ops->get_info == nullptr || ops->open == nullptr
            || ops->read == nullptr || ops->seek == nullptr || ops->close == nullptr)
            return -1;
        std::lock_guard<std::mutex> lock(mutex_);
        ops_ = *ops;
        have_ops_ = true;
        return 0;
    }

    int add_dir(const char* prefix)
    {
        if (prefix == nullptr || prefix[0] != '/')
            return -1;
        std::string dir = prefix;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end())
            dirs_.push_back(dir);
        return 0;
    }

    int start(unsigned short port, const upnp_web_limits& limits)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_)
            return -1;
        unsigned short bound = 0;
        listener_.reset(upnp_open_listener(port, &bound));
        int pipe_fds[2];
        if (listener_ < 0 || pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            listener_.reset();
            return -1;
        }
        wake_[0].reset(pipe_fds[0]);
        wake_[1].reset(pipe_fds[1]);
        port_ = bound;
        limits_ = limits;
        running_ = true;
        accept_thread_ = std::thread([this] { accept_loop(); });
        return 0;
    }

    void stop()
    {
        std::list<Connection> connections;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_)
                return;
            running_ = false;
            (void)!write(wake_[1], "x", 1);
        }
        accept_thread_.join();
        {
            // Every connection is cut: waits on its caller end at once.
            std::lock_guard<std::mutex> lock(mutex_);
            for (Connection& c : connections_)
                if (c.fd >= 0)
                    (void)shutdown(c.fd, SHUT_RDWR);
            connections.splice(connections.end(), connections_);
        }
        for (Connection& c : connections)
            c.thread.join();
        std::lock_guard<std::mutex> lock(mutex_);
        listener_.reset();
        wake_[0].reset();
        wake_[1].reset();
        port_ = 0;
    }

    unsigned short port()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return port_;
    }

private:
    void accept_loop()
    {
        for (;;) {
            pollfd fds[2] = {{wake_[0].get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
            const int ready = poll(fds, 2, -1);
            if (ready < 0 && errno != EINTR)
                break;
            reap();
            if ((fds[0].revents & POLLIN) != 0) {
                char drain[16];
                while (read(wake_[0], drain, sizeof(drain)) > 0) { }
                std::lock_guard<std::mutex> lock(mutex_);
                if (!running_)
                    break;
            }
            if ((fds[1].revents & POLLIN) != 0)
                accept_new();
        }
    }

    // Joins the threads of connections that are over.
    void reap()
    {
        std::list<Connection> over;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = connections_.begin(); it != connections_.end();) {
                auto next = std::next(it);
                if (it->done)
                    over.splice(over.end(), connections_, it);
                it = next;
            }
        }
        for (Connection& c : over)
            c.thread.join();
    }

    void accept_new()
    {
        for (int taken = 0; taken < limits_.max_connections; ++taken) {
            sockaddr_storage from{};
            socklen_t length = sizeof(from);
            zjx::unique_fd fd(
                accept4(listener_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC));
            if (fd < 0)
                return;
            const std::string peer = peer_text(from);
            std::lock_guard<std::mutex> lock(mutex_);
            const long same = std::count_if(connections_.begin(), connections_.end(),
                [&](const Connection& c) { return !c.done && c.peer == peer; });
            const long open = std::count_if(connections_.begin(), connections_.end(),
                [](const Connection& c) { return !c.done; });
            if (open >= limits_.max_connections || same >= limits_.per_peer) {
                refuse(fd.get(), 503);
                continue;
            }
            connections_.emplace_back();
            Connection* c = &connections_.back();
            c->fd = fd.get();
            c->peer = peer;
            try {
                c->thread = std::thread([this, c, s = fd.get(), from] { serve(c, s, from); });
            } catch (const std::system_error&) {
                // No thread to be had: this caller is turned away like one past the bounds.
                connections_.pop_back();
                refuse(fd.get(), 503);
                continue;
            }
            [[maybe_unused]] const int owned = fd.release(); // the connection's thread's now
        }
    }

    // A few bytes sent once without waiting, the socket closed behind them.
    static void refuse(int fd, int status)
    {
        char text[200];
        const int n = std::snprintf(text, sizeof(text),
            "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
            upnp_http_reason(status));
        (void)!send(fd, text, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    bool running()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_;
    }

    void serve(Connection* c, int socket, const sockaddr_storage& from)
    {
        upnp_sock_info info{};
        info.peer = from;
        // Listed for the stack's stop when the stack keeps a list; the record is ours either way.
        (void)sock_init_ex(&info, socket);
        info.socket = socket;
        info.signature = UPNP_SOCK_SIGNATURE;
        upnp_http_request request;
        const int status = read_request(&info, &request);
        if (status == 0)
            answer(&info, request, c->peer);
        else if (status > 0)
            send_error(&info, status, request);
        finish(&info);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            c->fd = -1;
        }
        if (!running()) {
            // Stopping: whatever the caller has not taken is dropped, not waited for.
            const linger drop{1, 0};
            (void)setsockopt(info.socket, SOL_SOCKET, SO_LINGER, &drop, sizeof(drop));
        }
        (void)sock_destroy_ex(&info, SHUT_RDWR);
        std::lock_guard<std::mutex> lock(mutex_);
        c->done = true;
        (void)!write(wake_[1], "r", 1); // the accept loop joins this thread
    }

    // 0 with a whole request head, the status to answer, or -1 when the caller went away.
    int read_request(upnp_sock_info* info, upnp_http_request* request)
    {
        const auto deadline = zjx::now() + Ms(limits_.head_ms);
        std::string head;
        char chunk[2048];
        for (;;) {
            size_t length = 0;
            *request = upnp_http_request{};
            const int rc = upnp_http_parse_request(
                head.data(), head.size(), UPNP_HTTP_MAX_HEAD, request, &length);
            if (rc != UPNP_HTTP_MORE)
                return rc;
            const auto left = std::chrono::duration_cast<Ms>(deadline - zjx::now()).count();
            if (left <= 0)
                return 408;
            // Woken at least every second: a change of the time scale takes effect.
            const int ready
                = zjx::wait_fd(info->socket, std::min(zjx::real_wait_ms(left), kWaitSliceMs));
            if (ready < 0)
                return -1;
            if (ready == 0)
                continue;
            const size_t room = std::min(sizeof(chunk), UPNP_HTTP_MAX_HEAD - head.size());
            const ssize_t n = sock_read_ex(info, chunk, room);
            if (n <= 0)
                return -1;
            head.append(chunk, static_cast<size_t>(n));
        }
    }

    void send_error(upnp_sock_info* info, int status, const upnp_http_request& request)
    {
        dlna_response_info out{};
        out.status = status;
        out.status_text = upnp_http_reason(status);
        out.content_length = 0;
        const std::string date = http_date(time(nullptr));
        out.date = date.c_str();
        out.connection_close = 1;
        std::string text = dlna_build_response_headers(out);
        if (request.major == 1 && request.minor == 0)
            text.replace(0, 8, "HTTP/1.0");
        (void)sock_write_ex(info, text.data(), text.size());
    }

    bool in_dirs(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& dir : dirs_) {
            if (path.compare(0, dir.size(), dir) == 0
                && (path.size() == dir.size() || path[dir.size()] == '/' || dir == "/"))
                return true;
        }
        return false;
    }

    void answer(upnp_sock_info* info, const upnp_http_request& request, const std::string& peer)
    {
        const std::string& method = request.method;
        const bool head_only = method == "HEAD";
        if (method != "GET" && method != "HEAD" && method != "POST") {
            send_error(info, 501, request);
            return;
        }
        if (request.path == "/description.xml" && upnp_verify_caller(peer.c_str()) != 0) {
            send_error(info, 401, request);
            return;
        }
        int range_status = 0;
        upnp_http_range range;
        bool ranged = false;
        for (const auto& [name, value] : request.headers) {
            if (strcasecmp(name.c_str(), "RANGE") == 0 && !ranged) {
                range_status = upnp_http_parse_range(value.c_str(), &range);
                ranged = range_status == 0;
                break;
            }
        }
        const dlna_request_check check
            = dlna_check_request_headers(method.c_str(), request.headers, range_status);
        if (check.status != 0) {
            send_error(info, check.status, request);
            return;
        }
        upnp_web_file_ops ops{};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (have_ops_)
                ops = ops_;
        }
        if (ops.get_info == nullptr || !in_dirs(request.path)) {
            send_error(info, 404, request);
            return;
        }
        if (method == "POST") {
            // Nothing is written to the phone through its web server.
            send_error(info, 501, request);
            return;
        }
        const InfoPtr file(upnp_file_info_new());
        if (file == nullptr || ops.get_info(request.path.c_str(), file.get()) != 0) {
            send_error(info, 404, request);
            return;
        }
        const int mode = UpnpFileInfo_get_StreamingMode(file.get());
        const int refused = dlna_check_transfer_mode(method.c_str(), check.requested_mode, mode);
        if (refused != 0) {
            send_error(info, refused, request);
            return;
        }
        info->qos_class = dlna_qos_class(mode);
        const long long length = static_cast<long long>(UpnpFileInfo_get_FileLength(file.get()));
        long long from = 0;
        long long to = length - 1;
        if (ranged && upnp_http_resolve_range(range, length, &from, &to) != 0) {
            send_error(info, 416, request);
            return;
        }
        void* handle = nullptr;
        if (!head_only) {
            handle = ops.open(request.path.c_str());
            if (handle == nullptr) {
                send_error(info, 404, request);
                return;
            }
            if (ranged && ops.seek(handle, static_cast<off_t>(from), SEEK_SET) != 0) {
                (void)ops.close(handle);
                send_error(info, 500, request);
                return;
            }
        }
        const bool http10 = request.minor == 0;
        dlna_response_info out{};
        out.status = ranged ? 206 : 200;
        out.status_text = upnp_http_reason(out.status);
        out.chunked = length < 0 && !ranged && !http10;
        out.content_length = ranged ? to - from + 1 : length;
        const char* type = UpnpFileInfo_get_ContentType(file.get());
        out.content_type = type != nullptr && *type != '\0' ? type : "application/octet-stream";
        const char* feature = UpnpFileInfo_get_ContentFeature(file.get());
        out.content_feature = *feature != '\0' ? feature : nullptr;
        out.content_feature_asked = check.content_feature;
        out.is_virtual = 1;
        char content_range[96];
        std::snprintf(
            content_range, sizeof(content_range), "bytes %lld-%lld/%lld", from, to, length);
        out.content_range = ranged ? content_range : nullptr;
        const std::string date = http_date(time(nullptr));
        const std::string modified = http_date(UpnpFileInfo_get_LastModified(file.get()));
        out.date = date.c_str();
        out.last_modified = modified.c_str();
        out.streaming_mode = mode;
        out.connection_close = 1;
        std::string text = dlna_build_response_headers(out);
        if (http10)
            text.replace(0, 8, "HTTP/1.0");
        if (sock_write_ex(info, text.data(), text.size()) == 0 && handle != nullptr)
            send_body(info, ops, handle, length < 0 ? -1 : out.content_length, out.chunked);
        if (handle != nullptr)
            (void)ops.close(handle);
    }

    // The file's bytes (count of them, -1 up to the end), chunked when asked; a short file or
    // a failed send ends the answer there.
    static void send_body(upnp_sock_info* info, const upnp_web_file_ops& ops, void* handle,
        long long count, bool chunked)
    {
        std::vector<char> buffer(16384);
        long long left = count;
        while (left != 0) {
            const size_t want = left < 0 ? buffer.size()
                                         : static_cast<size_t>(std::min<long long>(
                                             left, static_cast<long long>(buffer.size())));
            const int n = ops.read(handle, buffer.data(), want);
            if (n <= 0)
                break;
            const size_t got = std::min(static_cast<size_t>(n), want);
            if (chunked) {
                char size_line[24];
                const int k = std::snprintf(size_line, sizeof(size_line), "%zx\r\n", got);
                if (sock_write_ex(info, size_line, static_cast<size_t>(k)) != 0)
                    return;
            }
            if (sock_write_ex(info, buffer.data(), got) != 0)
                return;
            if (chunked && sock_write_ex(info, "\r\n", 2) != 0)
                return;
            if (left > 0)
                left -= static_cast<long long>(got);
        }
        if (chunked)
            (void)sock_write_ex(info, "0\r\n\r\n", 5);
    }

    // The answer is out: the caller's own end is awaited a short while, taking what it still
    // sends, so that closing does not reset the connection under the answer.
    void finish(upnp_sock_info* info)
    {
        (void)shutdown(info->socket, SHUT_WR);
        const auto deadline = zjx::now() + Ms(limits_.drain_ms);
        char sink[2048];
        size_t taken = 0;
        while (taken < 65536) {
            const auto left = std::chrono::duration_cast<Ms>(deadline - zjx::now()).count();
            if (left <= 0)
                return;
            const int ready
                = zjx::wait_fd(info->socket, std::min(zjx::real_wait_ms(left), kWaitSliceMs));
            if (ready < 0)
                return;
            if (ready == 0)
                continue;
            const ssize_t n = sock_read_ex(info, sink, sizeof(sink));
            if (n <= 0)
                return;
            taken += static_cast<size_t>(n);
        }
    }

    std::mutex mutex_;
    bool running_ = false;
    bool have_ops_ = false;
    upnp_web_file_ops ops_{};
    std::vector<std::string> dirs_;
    zjx::unique_fd listener_;
    zjx::unique_fd wake_[2];
    unsigned short port_ = 0;
    upnp_web_limits limits_{};
    std::thread accept_thread_;
    std::list<Connection> connections_;
};

Server& server()
{
    static Server* instance = new Server; // lives as long as the process, threads included
    return *instance;
}

} // namespace

const char* upnp_http_reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Requested Range Not Satisfiable";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Internal Server Error";
    }
}

int upnp_open_listener(unsigned short port, unsigned short* bound)
{
    zjx::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd < 0)
        return -1;
    const int yes = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    // A deep queue: while a flood holds every slot its reconnections wait here, and a device's
    // connect has to find room beside them (a connect the kernel drops costs the device its
    // first retransmission, a whole second).
    constexpr int kBacklog = 256;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || listen(fd, kBacklog) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    if (bound != nullptr)
        *bound = ntohs(address.sin_port);
    return fd.release();
}

int upnp_http_parse_request(
    const char* data, size_t size, size_t max_head, upnp_http_request* out, size_t* head_length)
{
    if (out == nullptr || (data == nullptr && size > 0))
        return 400;
    *out = upnp_http_request{};
    // Empty lines before the request line are passed over.
    size_t start = 0;
    while (start < size && (data[start] == '\r' || data[start] == '\n'))
        ++start;
    const size_t limit = std::min(size, max_head);
    size_t end = std::string::npos;
    for (size_t i = start; i < limit; ++i) {
        if (data[i] != '\n')
            continue;
        if ((i >= 1 && data[i - 1] == '\n')
            || (i >= 2 && data[i - 1] == '\r' && data[i - 2] == '\n')) {
            end = i + 1;
            break;
        }
    }
    if (end == std::string::npos)
        return size >= max_head ? 431 : UPNP_HTTP_MORE;
    bool first = true;
    size_t at = start;
    while (at < end) {
        size_t stop = at;
        while (data[stop] != '\n')
            ++stop;
        std::string line(data + at, stop - at);
        at = stop + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos)
            return 400;
        if (line.empty())
            break;
        if (line[0] == ' ' || line[0] == '\t')
            return 400;
        const int rc = first ? parse_request_line(line, out) : parse_header_line(line, out);
        if (rc != 0)
            return rc;
        first = false;
    }
    if (head_length != nullptr)
        *head_length = end;
    return 0;
}

int upnp_http_parse_range(const char* value, upnp_http_range* out)
{
    if (value == nullptr || out == nullptr)
        return 416;
    *out = upnp_http_range{};
    const char* p = value;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (strncasecmp(p, "bytes", 5) != 0)
        return 416;
    p += 5;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != '=')
        return 416;
    ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* end = p + std::strlen(p);
    while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    const char* dash = static_cast<const char*>(std::memchr(p, '-', static_cast<size_t>(end - p)));
    if (dash == nullptr)
        return 416;
    if (dash == p) {
        long long suffix = 0;
        if (!parse_digits(dash + 1, end, &suffix) || suffix == 0)
            return 416;
        out->suffix = suffix;
        return 0;
    }
    long long first = 0;
    if (!parse_digits(p, dash, &first))
        return 416;
    out->first = first;
    if (dash + 1 == end)
        return 0;
    long long last = 0;
    if (!parse_digits(dash + 1, end, &last) || last < first)
        return 416;
    out->last = last;
    return 0;
}

int upnp_http_resolve_range(
    const upnp_http_range& range, long long length, long long* from, long long* to)
{
    if (from == nullptr || to == nullptr || length <= 0)
        return 416;
    if (range.first < 0) {
        if (range.suffix <= 0)
            return 416;
        *from = range.suffix >= length ? 0 : length - range.suffix;
        *to = length - 1;
        return 0;
    }
    if (range.first >= length)
        return 416;
    *from = range.first;
    *to = range.last < 0 || range.last >= length ? length - 1 : range.last;
    return 0;
}

int upnp_web_server_set_file_ops(const upnp_web_file_ops* ops) { return server().set_ops(ops); }

int upnp_web_server_add_dir(const char* prefix) { return server().add_dir(prefix); }

int upnp_web_server_start(unsigned short port, const upnp_web_limits* limits)
{
    return server().start(port, limits != nullptr ? *limits : upnp_web_default_limits);
}

unsigned short upnp_web_server_port() { return server().port(); }

void upnp_web_server_stop() { server().stop(); }
