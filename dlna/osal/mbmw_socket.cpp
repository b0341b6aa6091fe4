// BSD sockets and pipes behind handles of the OS layer: UDP, TCP and pipe handles with bounded
// waits. A descriptor found bad is closed and leaves the handle not open; only
// mbmw_sock_close releases the handle itself.
#include "mbmw_os.h"

#include "zjx/base/fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool live(const mbmw_socket_t* s) { return s != nullptr && s->signature == MBMW_SOCK_SIGNATURE; }

int read_fd(const mbmw_socket_t* s) { return s->kind == MBMW_SOCK_PIPE ? s->pipe_read : s->fd; }

mbmw_socket_t* new_handle(int kind)
{
    auto* s = static_cast<mbmw_socket_t*>(mbmw_calloc(1, sizeof(mbmw_socket_t)));
    if (s == nullptr)
        return nullptr;
    s->kind = kind;
    s->fd = s->pipe_read = s->pipe_write = -1;
    s->signature = MBMW_SOCK_SIGNATURE;
    return s;
}

// The handle is a C record of the OS layer (mbmw_os.h): its descriptors stay raw fields, closed
// here and in mbmw_sock_close only.
void drop_descriptor(mbmw_socket_t* s)
{
    if (s->fd >= 0)
        ::close(s->fd);
    s->fd = -1;
    s->connected = 0;
}

// Milliseconds for poll from a select-style wait; a negative part waits without end.
int wait_ms(int seconds, int microseconds)
{
    if (seconds < 0 || microseconds < 0)
        return -1;
    const long long ms = static_cast<long long>(seconds) * 1000 + (microseconds + 999) / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// poll, not select: a descriptor numbered past FD_SETSIZE has no place in an fd_set.
// Ready descriptors, 0 on time-out, -1 on a bad descriptor or a failed poll.
int wait_events(pollfd* fds, nfds_t count, int seconds, int microseconds)
{
    for (;;) {
        const int rc = ::poll(fds, count, wait_ms(seconds, microseconds));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return -1;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents & POLLNVAL)
                return -1;
        }
        return rc;
    }
}

// 1 readable, 0 time-out, -1 the wait failed (a bad descriptor and friends).
int wait_readable(int fd, int seconds, int microseconds)
{
    pollfd p{fd, POLLIN, 0};
    const int rc = wait_events(&p, 1, seconds, microseconds);
    return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
}

void fill_sockaddr(sockaddr_in* sa, const mbmw_ipaddr_t* address, int port)
{
    std::memset(sa, 0, sizeof(*sa));
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&sa->sin_addr, address->addr.v4, 4);
}

void take_peer(mbmw_socket_t* s, const sockaddr_in& sa)
{
    s->peer.family = 4;
    std::memset(s->peer.addr.raw, 0, 16);
    std::memcpy(s->peer.addr.v4, &sa.sin_addr, 4);
    s->peer_port = ntohs(sa.sin_port);
}

} // namespace

int mbmw_sock_open(mbmw_socket_t** out, int kind)
{
    if (out == nullptr)
        return -1;
    mbmw_socket_t* s = new_handle(kind);
    if (s == nullptr)
        return -2;
    if (kind == MBMW_SOCK_PIPE) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            mbmw_free(s);
            return -3;
        }
        s->pipe_read = fds[0];
        s->pipe_write = fds[1];
    } else {
        s->fd = ::socket(
            AF_INET, (kind == MBMW_SOCK_TCP ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        if (s->fd < 0) {
            mbmw_free(s);
            return -4;
        }
    }
    *out = s;
    return 0;
}

// reach-kept: OS-layer socket interface; nothing in the controller calls it
int mbmw_sock_open_multicast(mbmw_socket_t** out, const char* interface_address)
{
    if (out == nullptr || interface_address == nullptr)
        return -1;
    mbmw_socket_t* s = nullptr;
    const int rc = mbmw_sock_open(&s, MBMW_SOCK_UDP);
    if (rc != 0)
        return rc;
    int buffer = 524288;
    in_addr interface { };
    ::inet_pton(AF_INET, interface_address, &interface);
    unsigned char ttl = 5;
    int failed = 0;
    if (::setsockopt(s->fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer)) != 0)
        failed = -2;
    else if (::setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof(interface)) != 0)
        failed = -3;
    else if (::setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0)
        failed = -5;
    if (failed != 0) {
        mbmw_sock_close(s);
        return failed;
    }
    *out = s;
    return 0;
}

int mbmw_sock_close(mbmw_socket_t* sock)
{
    if (!live(sock))
        return -1;
    // raw: the handle's descriptors (see drop_descriptor). A failed close has released the
    // number all the same, so nothing further is done with it: it may already name another
    // thread's descriptor.
    if (sock->fd >= 0)
        ::close(sock->fd);
    if (sock->pipe_read >= 0)
        ::close(sock->pipe_read);
    if (sock->pipe_write >= 0)
        ::close(sock->pipe_write);
    sock->signature = 0;
    mbmw_free(sock);
    return 0;
}

int mbmw_sock_is_open(const mbmw_socket_t* sock)
{
    return live(sock) && (sock->kind == MBMW_SOCK_PIPE || sock->fd >= 0) ? 1 : 0;
}

// reach-kept: OS-layer socket interface; nothing in the controller calls it
int mbmw_sock_is_connected(const mbmw_socket_t* sock)
{
    return mbmw_sock_is_open(sock) && sock->kind == MBMW_SOCK_TCP && sock->connected ? 1 : 0;
}

// reach-kept: OS-layer socket interface; nothing in the controller calls it
int mbmw_sock_bind(mbmw_socket_t* sock, int first_port, int last_port, const char* address)
{
    if (first_port == 0 || last_port == 0 || first_port > last_port)
        return -1;
    if (!mbmw_sock_is_open(sock) || sock->kind == MBMW_SOCK_PIPE)
        return -99;
    int reuse = 1;
    ::setsockopt(sock->fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address != nullptr && ::inet_pton(AF_INET, address, &sa.sin_addr) != 1)
        return -99;
    for (int port = first_port; port <= last_port; ++port) {
        sa.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(sock->fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
            sock->local_port = static_cast<uint16_t>(port);
            return 0;
        }
    }
    return -99;
}

// reach-kept: OS-layer socket interface; nothing in the controller calls it
int mbmw_sock_listen(mbmw_socket_t* sock)
{
    if (!mbmw_sock_is_open(sock) || sock->kind != MBMW_SOCK_TCP)
        return -99;
    int backlog = 5;
    if (const char* env = std::getenv("LISTENQ"); env != nullptr && *env != '\0')
        backlog = std::atoi(env);
    return ::listen(sock->fd, backlog) == 0 ? 0 : -99;
}

// reach-kept: OS-layer socket interface; nothing in the controller calls it
int mbmw_sock_accept(mbmw_socket_t* listener, mbmw_socket_t** out, int seconds, int microseconds)
{
    if (!mbmw_sock_is_open(listener) || out == nullptr || listener->kind != MBMW_SOCK_TCP)
        return -1;
    if (wait_readable(listener->fd, seconds, microseconds) != 1)
        return -99;
    sockaddr_in sa{};
    socklen_t length = sizeof(sa);
    zjx::unique_fd fd(
        ::accept4(listener->fd, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_CLOEXEC));
    if (fd < 0)
        return -99;
    mbmw_socket_t* s = new_handle(MBMW_SOCK_TCP);
    if (s == nullptr)
        return -2;
    s->fd = fd.release(); // the handle owns it from here
    s->connected = 1;
    take_peer(s, sa);
    *out = s;
    return 0;
}

// reach-kept: OS-layer socket interface; nothing in the controller calls it
int mbmw_sock_connect(
    mbmw_socket_t** out, const mbmw_ipaddr_t* address, int port, int seconds, int microseconds)
{
    if (out == nullptr || address == nullptr || port == 0)
        return -1;
    mbmw_socket_t* s = nullptr;
    if (mbmw_sock_open(&s, MBMW_SOCK_TCP) != 0)
        return -99;
    s->remote = *address;
    s->remote_port = static_cast<uint16_t>(port);
    sockaddr_in sa{};
    fill_sockaddr(&sa, address, port);
    bool connected = false;
    if (seconds >= 0 && microseconds >= 0) {
        const int flags = ::fcntl(s->fd, F_GETFL);
        ::fcntl(s->fd, F_SETFL, flags | O_NONBLOCK);
        int rc = ::connect(s->fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        if (rc == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{s->fd, POLLOUT, 0};
            if (wait_events(&p, 1, seconds, microseconds) == 1) {
                int error = 0;
                socklen_t length = sizeof(error);
                connected
                    = ::getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        ::fcntl(s->fd, F_SETFL, flags);
    } else {
        connected = ::connect(s->fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    if (!connected) {
        mbmw_sock_close(s);
        return -99;
    }
    s->connected = 1;
    *out = s;
    return 0;
}

int mbmw_sock_select(mbmw_socket_t* sock, int seconds, int microseconds)
{
    if (!mbmw_sock_is_open(sock))
        return -1;
    const int rc = wait_readable(read_fd(sock), seconds, microseconds);
    if (rc < 0) {
        if (sock->kind != MBMW_SOCK_PIPE)
            drop_descriptor(sock);
        return -2;
    }
    return rc;
}

// reach-kept: OS-layer socket interface; nothing in the controller calls it
int mbmw_sock_check(mbmw_socket_t* sock) { return mbmw_sock_select(sock, 0, 0) == 1 ? 1 : 0; }

// reach-kept: OS-layer socket interface; nothing in the controller calls it
int mbmw_sock_mselect(mbmw_socket_t** socks, int count, int seconds, int microseconds)
{
    if (socks == nullptr || count <= 0)
        return -1;
    std::vector<pollfd> fds;
    for (int i = 0; i < count; ++i) {
        if (mbmw_sock_is_open(socks[i]))
            fds.push_back(pollfd{read_fd(socks[i]), POLLIN, 0});
    }
    if (fds.empty())
        return -1;
    const int rc = wait_events(fds.data(), fds.size(), seconds, microseconds);
    if (rc < 0)
        return -2;
    return rc;
}

// reach-kept: OS-layer socket interface; nothing in the controller calls it
int mbmw_sock_send(
    mbmw_socket_t* sock, const void* data, int length, const mbmw_ipaddr_t* peer, int port)
{
    if (!mbmw_sock_is_open(sock) || data == nullptr || length < 1)
        return -1;
    sock->last_send = 0;
    const auto* bytes = static_cast<const char*>(data);
    if (sock->kind == MBMW_SOCK_PIPE) {
        const ssize_t n = ::write(sock->pipe_write, bytes, static_cast<size_t>(length));
        sock->last_send = n > 0 ? static_cast<int>(n) : 0;
        return static_cast<int>(n);
    }
    if (sock->kind == MBMW_SOCK_UDP) {
        sockaddr_in sa{};
        fill_sockaddr(
            &sa, peer != nullptr ? peer : &sock->remote, port != 0 ? port : sock->remote_port);
        ssize_t n;
        do {
            n = ::sendto(sock->fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        } while (n < 0 && (errno == EINTR || errno == EAGAIN));
        if (n < 0 && (errno == EBADF || errno == ENOTSOCK))
            drop_descriptor(sock);
        sock->last_send = n > 0 ? static_cast<int>(n) : 0;
        return static_cast<int>(n);
    }
    if (!sock->connected)
        return 0;
    int sent = 0;
    ssize_t n = ::send(sock->fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && errno != EINTR && errno != EAGAIN) {
        const bool broken = errno == EPIPE;
        if (broken)
            sock->connected = 0;
        if (errno == EBADF || errno == ENOTSOCK)
            drop_descriptor(sock);
        return broken ? -3 : -2;
    }
    if (n > 0)
        sent = static_cast<int>(n);
    while (sent < length) {
        n = ::send(sock->fd, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            int code = -4;
            if (errno == EPIPE) {
                sock->connected = 0;
                code = -5;
            }
            if (errno == EBADF || errno == ENOTSOCK)
                drop_descriptor(sock);
            if (sent == 0)
                return code;
            break;
        }
        sent += static_cast<int>(n);
    }
    sock->last_send = sent;
    return sent;
}

// reach-kept: OS-layer socket interface; nothing in the controller calls it
int mbmw_sock_recv(mbmw_socket_t* sock, void* buffer, int size, int seconds, int microseconds)
{
    if (!mbmw_sock_is_open(sock) || buffer == nullptr || size < 1)
        return -1;
    sock->last_recv = 0;
    auto* bytes = static_cast<char*>(buffer);
    if (sock->kind == MBMW_SOCK_PIPE) {
        const int ready = wait_readable(sock->pipe_read, seconds, microseconds);
        if (ready != 1)
            return ready == 0 ? 0 : -2;
        const ssize_t n = ::read(sock->pipe_read, bytes, static_cast<size_t>(size));
        sock->last_recv = n > 0 ? static_cast<int>(n) : 0;
        return n < 0 ? -3 : static_cast<int>(n);
    }
    if (sock->kind == MBMW_SOCK_UDP) {
        const int ready = wait_readable(sock->fd, seconds, microseconds);
        if (ready != 1) {
            if (ready < 0)
                drop_descriptor(sock);
            return ready == 0 ? 0 : -2;
        }
        sockaddr_in sa{};
        socklen_t length = sizeof(sa);
        const ssize_t n = ::recvfrom(sock->fd, bytes, static_cast<size_t>(size), 0,
            reinterpret_cast<sockaddr*>(&sa), &length);
        if (n < 0)
            return -5;
        take_peer(sock, sa);
        sock->last_recv = static_cast<int>(n);
        return static_cast<int>(n);
    }
    if (!sock->connected)
        return 0;
    int received = 0;
    if (seconds >= 0 && microseconds >= 0) {
        const int flags = ::fcntl(sock->fd, F_GETFL);
        ::fcntl(sock->fd, F_SETFL, flags | O_NONBLOCK);
        int code = 0;
        while (received < size) {
            const int ready = wait_readable(sock->fd, seconds, microseconds);
            if (ready == 0)
                break;
            if (ready < 0) {
                code = -2;
                break;
            }
            const ssize_t n
                = ::read(sock->fd, bytes + received, static_cast<size_t>(size - received));
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                code = -3;
                break;
            }
            if (n == 0) {
                code = -4;
                break;
            }
            received += static_cast<int>(n);
        }
        if (code == -4 || code == -2) {
            drop_descriptor(sock);
        } else {
            ::fcntl(sock->fd, F_SETFL, flags);
        }
        sock->last_recv = received;
        return received > 0 ? received : code;
    }
    while (received < size) {
        const ssize_t n
            = ::recv(sock->fd, bytes + received, static_cast<size_t>(size - received), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ECONNREFUSED || errno == ENOTCONN)
                sock->connected = 0;
            if (received == 0)
                return -5;
            break;
        }
        if (n == 0) {
            drop_descriptor(sock);
            if (received == 0)
                return -6;
            break;
        }
        received += static_cast<int>(n);
    }
    sock->last_recv = received;
    return received;
}

// reach-kept: OS-layer socket interface; nothing in the controller calls it
int mbmw_sock_peerinfo(const mbmw_socket_t* sock, mbmw_ipaddr_t* out, uint16_t* port)
{
    if (!live(sock) || out == nullptr || port == nullptr)
        return -1;
    *out = sock->peer;
    *port = sock->peer_port;
    return 0;
}
