// One-way local datagram sockets between the remote-screen core and zjrvqd. Each sender and
// receiver is used by one thread at a time; every datagram is copied whole by the kernel.
#include "rvq_sysutil.h"

#include "zjx/base/fd.h"

#include <android/log.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char TAG[] = "RVQ_NDK";
constexpr size_t PATH_FIELD = sizeof(sockaddr_un::sun_path);
static_assert(PATH_FIELD == 108, "AF_UNIX path field is 108 bytes");
static_assert(sizeof(sockaddr_un) == 110, "AF_UNIX address record is 110 bytes");

unsigned tag_of(const void* object)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object));
}

void fill_address(sockaddr_un* addr, const char* path)
{
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    strncpy(addr->sun_path, path, PATH_FIELD - 1);
}

ssize_t send_to(rvq_ipc_tx* tx, const void* data, size_t length, int flags)
{
    if (tx->fd < 0) {
        errno = EBADF;
        return -1;
    }
    return sendto(tx->fd, data, length, flags | MSG_NOSIGNAL,
        reinterpret_cast<const sockaddr*>(&tx->addr), tx->addr_len);
}

ssize_t receive(rvq_ipc_rx* rx, void* buffer, size_t size, int flags)
{
    if (rx->fd < 0) {
        errno = EBADF;
        return -1;
    }
    rx->from_len = sizeof(rx->from);
    return recvfrom(
        rx->fd, buffer, size, flags, reinterpret_cast<sockaddr*>(&rx->from), &rx->from_len);
}

} // namespace

extern "C" {

void rvq_ipc_tx_create(rvq_ipc_tx* tx, const char* path)
{
    tx->path = path;
    fill_address(&tx->addr, path);
    tx->addr_len = sizeof(sockaddr_un);
    tx->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (tx->fd < 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[ipc_tx/%08X] unable to create socket (%s)", tag_of(tx), path);
        return;
    }
    __android_log_print(
        ANDROID_LOG_DEBUG, TAG, "[ipc_tx/%08X] ipc sender created (to %s)", tag_of(tx), path);
}

ssize_t rvq_ipc_tx_write(rvq_ipc_tx* tx, const void* data, size_t length)
{
    return send_to(tx, data, length, 0);
}

ssize_t rvq_ipc_tx_write_nonblock(rvq_ipc_tx* tx, const void* data, size_t length)
{
    return send_to(tx, data, length, MSG_DONTWAIT);
}

ssize_t rvq_ipc_tx_write_byte(rvq_ipc_tx* tx, uint8_t value) { return send_to(tx, &value, 1, 0); }

void rvq_ipc_tx_terminate(rvq_ipc_tx* tx)
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "[ipc_rx/%08X] ipc sender terminated", tag_of(tx));
    if (tx->fd >= 0) {
        close(tx->fd); // raw: the C record's field (rvq_sysutil.h)
        tx->fd = -1;
    }
}

int rvq_ipc_rx_create(rvq_ipc_rx* rx, const char* path)
{
    rx->fd = -1;
    if (unlink(path) != 0 && errno != ENOENT) {
        int error = errno;
        __android_log_print(ANDROID_LOG_ERROR, TAG,
            "[ipc_rx/%08X] unlink failed for %s, error: %d (%s)", tag_of(rx), path, error,
            strerror(error));
        return 0;
    }
    if (strlen(path) > PATH_FIELD - 1) {
        __android_log_print(ANDROID_LOG_ERROR, TAG, "[ipc_rx/%08X] not enough addr size: %d",
            tag_of(rx), static_cast<int>(PATH_FIELD));
        return 0;
    }
    // Held here until bound; the record takes it only then.
    zjx::unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[ipc_rx/%08X] unable to create socket (%s)", tag_of(rx), path);
        return 0;
    }
    fill_address(&rx->addr, path);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&rx->addr), sizeof(rx->addr)) != 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[ipc_rx/%08X] unable to bind socket (%s)", tag_of(rx), path);
        return 0;
    }
    __android_log_print(
        ANDROID_LOG_DEBUG, TAG, "[ipc_rx/%08X] ipc receiver created (from %s)", tag_of(rx), path);
    rx->fd = fd.release();
    return 1;
}

ssize_t rvq_ipc_rx_read(rvq_ipc_rx* rx, void* buffer, size_t size)
{
    return receive(rx, buffer, size, 0);
}

ssize_t rvq_ipc_rx_read_nonblock(rvq_ipc_rx* rx, void* buffer, size_t size)
{
    return receive(rx, buffer, size, MSG_DONTWAIT);
}

void rvq_ipc_rx_set_nonblock(rvq_ipc_rx* rx)
{
    int flags = rx->fd >= 0 ? fcntl(rx->fd, F_GETFL) : -1;
    if (flags < 0 || fcntl(rx->fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        int error = rx->fd >= 0 ? errno : EBADF;
        __android_log_print(ANDROID_LOG_ERROR, TAG,
            "[ipc_rx/%08X] unable to set non-blocking mode, error: %d (%s)", tag_of(rx), error,
            strerror(error));
        if (rx->fd >= 0) {
            close(rx->fd); // raw: the C record's field (rvq_sysutil.h)
        }
        rx->fd = -1;
    }
}

void rvq_ipc_rx_terminate(rvq_ipc_rx* rx)
{
    __android_log_print(
        ANDROID_LOG_DEBUG, TAG, "[ipc_rx/%08X] ipc receiver terminated", tag_of(rx));
    if (rx->fd >= 0) {
        close(rx->fd); // raw: the C record's field (rvq_sysutil.h)
        rx->fd = -1;
    }
}

} // extern "C"
