// The test network table over non-blocking platform sockets and poll.
#include "posix_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace streaming_test {
namespace {

// Backs the stack's network calls with non-blocking IPv4 sockets, as a table of plain functions.
// Opening creates the descriptor and records its kind and peer address in one map shared under a
// mutex; connecting and sending read the peer back from there, while receiving, setting options
// and waiting go straight to the descriptor. For a stream socket, opening just stores the address,
// so a connect has to follow before data can flow. Closing removes the entry, so the open count,
// which is the size of the map, shows sockets that were left open.
struct Socket {
    int kind = 0;
    sockaddr_in peer{};
    bool has_peer = false;
};

// Guards the map. Connect and send copy what they need and release it before their system calls,
// so a send that waits for room does not hold up the other sockets.
std::mutex g_mutex;
std::map<int, Socket> g_sockets;

sockaddr_in to_sockaddr(const M4STACK_NetAddress& a)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    // The address bytes are already in network order and are copied as they are; the port is in
    // host order and needs htons.
    std::memcpy(&s.sin_addr.s_addr, a.address, 4);
    s.sin_port = htons(a.port);
    return s;
}

// Handles are the descriptor plus one, so descriptor 0 becomes handle 1 and handle 0 stays free to
// mean no socket, which wait_sockets relies on.
int fd_of(M4STACK_SocketHandle h) { return static_cast<int>(h) - 1; }

M4OSA_ERR open_socket(M4STACK_SocketHandle* handle, M4STACK_NetAddress* first, M4OSA_UInt32 kind,
    M4STACK_NetAddress* second)
{
    if (handle == nullptr || first == nullptr
        || (kind != M4STACK_kSocketStream && kind != M4STACK_kSocketDatagram)) {
        return M4ERR_PARAMETER;
    }
    Socket s;
    s.kind = static_cast<int>(kind);
    const int fd = ::socket(AF_INET,
        (kind == M4STACK_kSocketStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
        0);
    if (fd < 0) {
        return M4ERR_NET_SOCKET;
    }
    if (kind == M4STACK_kSocketStream) {
        s.peer = to_sockaddr(*first);
        s.has_peer = true;
    } else {
        sockaddr_in local = to_sockaddr(*first);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return M4ERR_NET_SOCKET;
        }
        // Two identical addresses make the socket its own peer. The peer is read back after the
        // bind, so a requested port 0 is replaced by the port the system chose.
        if (second != nullptr && std::memcmp(first, second, sizeof *first) == 0) {
            socklen_t len = sizeof s.peer;
            (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&s.peer), &len);
            s.has_peer = true;
        } else if (second != nullptr && second->port != 0) {
            s.peer = to_sockaddr(*second);
            s.has_peer = true;
        }
    }
    std::lock_guard lock(g_mutex);
    // Recorded last, so a failed open leaves nothing in the count.
    g_sockets[fd] = s;
    *handle = static_cast<M4STACK_SocketHandle>(fd + 1);
    return M4NO_ERROR;
}

M4OSA_ERR close_socket(M4STACK_SocketHandle h)
{
    std::lock_guard lock(g_mutex);
    // The entry goes before the descriptor is closed, both under the lock: the system may reuse
    // the number at once, and the new socket's entry must not be the one erased. A second close of
    // the same handle finds no entry and closes nothing.
    if (g_sockets.erase(fd_of(h)) == 0) {
        return M4ERR_PARAMETER;
    }
    ::close(fd_of(h));
    return M4NO_ERROR;
}

M4OSA_ERR connect_socket(M4STACK_SocketHandle h)
{
    sockaddr_in peer{};
    {
        std::lock_guard lock(g_mutex);
        auto it = g_sockets.find(fd_of(h));
        if (it == g_sockets.end()) {
            return M4ERR_PARAMETER;
        }
        peer = it->second.peer;
    }
    // On a non-blocking socket EINPROGRESS means the connection is under way; wait_sockets later
    // reports it as writable, or as an error.
    if (::connect(fd_of(h), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0
        && errno != EINPROGRESS) {
        return M4ERR_NET_CONNECT;
    }
    return M4NO_ERROR;
}

M4OSA_ERR unused(M4STACK_SocketHandle) { return M4ERR_API_NOT_SUPPORTED; }

M4OSA_ERR send_socket(M4STACK_SocketHandle h, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    Socket s;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_sockets.find(fd_of(h));
        if (it == g_sockets.end()) {
            return M4ERR_PARAMETER;
        }
        s = it->second;
    }
    if (s.kind == M4STACK_kSocketDatagram) {
        if (!s.has_peer) {
            return M4ERR_NET_SOCKET;
        }
        const ssize_t n = ::sendto(fd_of(h), data, length, MSG_NOSIGNAL,
            reinterpret_cast<sockaddr*>(&s.peer), sizeof s.peer);
        return n == static_cast<ssize_t>(length) ? M4NO_ERROR : M4ERR_NET_SOCKET;
    }
    M4OSA_UInt32 done = 0;
    // A stream may take part of the data: if 600 of 1000 bytes go, the next send offers the
    // remaining 400 from offset 600. MSG_NOSIGNAL turns a closed peer into an error instead of a
    // SIGPIPE.
    while (done < length) {
        const ssize_t n = ::send(fd_of(h), data + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<M4OSA_UInt32>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_of(h), POLLOUT, 0};
            // The five seconds apply to each stall, not to the whole send.
            if (::poll(&p, 1, 5000) <= 0) {
                return M4ERR_NET_SOCKET;
            }
            continue;
        }
        return M4ERR_NET_SOCKET;
    }
    return M4NO_ERROR;
}

M4OSA_ERR receive_socket(M4STACK_SocketHandle h, M4OSA_UInt8* buffer, M4OSA_UInt32* length)
{
    // The length is the buffer's capacity on entry and the bytes received on return.
    const ssize_t n = ::recv(fd_of(h), buffer, *length, MSG_DONTWAIT);
    if (n < 0) {
        *length = 0;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? M4WAR_NO_MORE_DATA
                                                                         : M4ERR_NET_SOCKET;
    }
    int type = 0;
    socklen_t len = sizeof type;
    (void)::getsockopt(fd_of(h), SOL_SOCKET, SO_TYPE, &type, &len);
    // Zero bytes mean end of stream on a stream socket but a valid empty datagram otherwise, hence
    // the type query.
    if (n == 0 && type == SOCK_STREAM) {
        *length = 0;
        return M4ERR_NET_SOCKET; // the peer closed
    }
    *length = static_cast<M4OSA_UInt32>(n);
    return M4NO_ERROR;
}

// Sizes a socket buffer to at least the value: the stack's few-kilobyte defaults are never
// allowed to shrink the system's buffers below what a burst of datagrams (an intra picture cut
// into packets) needs.
void grow_buffer(M4STACK_SocketHandle h, int which, M4OSA_UInt32 value)
{
    int current = 0;
    socklen_t len = sizeof current;
    // With 212992 reported, a request for 65536 changes nothing, as half of it, 106496, is enough;
    // a request for 200000 is passed on.
    const int v = static_cast<int>(value);
    // The system reports twice the size set (its bookkeeping included).
    if (::getsockopt(fd_of(h), SOL_SOCKET, which, &current, &len) == 0 && current / 2 >= v) {
        return;
    }
    (void)::setsockopt(fd_of(h), SOL_SOCKET, which, &v, sizeof v);
}

M4OSA_ERR set_option(M4STACK_SocketHandle h, M4OSA_UInt32 option, M4OSA_UInt32 value)
{
    const int v = static_cast<int>(value);
    switch (option) {
    case M4STACK_kOptionReceiveBuffer:
        grow_buffer(h, SO_RCVBUF, value);
        return M4NO_ERROR;
    case M4STACK_kOptionSendBuffer:
        grow_buffer(h, SO_SNDBUF, value);
        return M4NO_ERROR;
    case M4STACK_kOptionNoDelay:
        (void)::setsockopt(fd_of(h), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
        return M4NO_ERROR;
    default:
        return M4NO_ERROR; // already non-blocking; the TTL of loop-back traffic is moot
    }
}

M4OSA_ERR wait_sockets(M4OSA_UInt32 count, M4STACK_SocketHandle* handles, M4OSA_Int32 timeoutMs,
    M4OSA_UInt32* events, M4OSA_UInt32* errors)
{
    std::vector<pollfd> fds(count);
    for (M4OSA_UInt32 i = 0; i < count; i++) {
        // poll skips negative descriptors, so empty slots keep their index and report no events.
        fds[i].fd = handles[i] == 0 ? -1 : fd_of(handles[i]);
        fds[i].events = static_cast<short>(((events[i] & M4STACK_kWaitReadable) ? POLLIN : 0)
            | ((events[i] & M4STACK_kWaitWritable) ? POLLOUT : 0));
    }
    const int n = ::poll(fds.data(), count, timeoutMs);
    if (n < 0) {
        // An interrupted wait counts as a timeout, with both arrays left as passed in.
        return errno == EINTR ? M4WAR_NET_TIME_OUT : M4ERR_NET_SOCKET;
    }
    for (M4OSA_UInt32 i = 0; i < count; i++) {
        const short r = fds[i].revents;
        // A hang-up is reported as readable so that the caller goes on to receive and learns of
        // the close there.
        events[i] = ((r & (POLLIN | POLLHUP)) ? M4STACK_kWaitReadable : 0u)
            | ((r & POLLOUT) ? M4STACK_kWaitWritable : 0u);
        errors[i] = (r & (POLLERR | POLLNVAL)) ? M4STACK_kWaitError : 0u;
    }
    return n == 0 ? M4WAR_NET_TIME_OUT : M4NO_ERROR;
}

M4OSA_ERR resolve(const M4OSA_Char* host, M4STACK_NetAddress* address)
{
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the sockaddr_in cast below valid. The first
    // result is used, and the port stays 0.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        return M4ERR_NET_RESOLVE;
    }
    std::memset(address, 0, sizeof *address);
    std::memcpy(address->address, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, 4);
    ::freeaddrinfo(found);
    return M4NO_ERROR;
}

// The entries are positional and must follow the order of the members of M4STACK_NetFunctions.
const M4STACK_NetFunctions kTable = {open_socket, close_socket, connect_socket, unused, send_socket,
    receive_socket, set_option, unused, wait_sockets, resolve};

} // namespace

const M4STACK_NetFunctions& posix_net() { return kTable; }

uint16_t posix_net_port(M4STACK_SocketHandle handle)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd_of(handle), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

M4STACK_NetAddress loopback(uint16_t port)
{
    M4STACK_NetAddress a{};
    a.address[0] = 127;
    a.address[3] = 1;
    a.port = port;
    return a;
}

int posix_net_open_count()
{
    std::lock_guard lock(g_mutex);
    return static_cast<int>(g_sockets.size());
}

} // namespace streaming_test
