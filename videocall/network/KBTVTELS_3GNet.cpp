// The data-channel device: a non-blocking pseudo-terminal carrying the multiplexed stream with
// every byte bit-reversed. Nothing here blocks, so a protocol tick never waits on the modem.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "KBTVTELS_Network.h"
#include "M4OSA_Trace.h"
#include "zjx/base/fd.h"

#define NET_TRACE(...) M4OSA_TRACE_traceFunction(__LINE__, "KBTVTELS_3GNet", 0x1015, 1, __VA_ARGS__)

M4OSA_Int32 deviceId = 0;

namespace {

// The open device: owned here, its number mirrored in deviceId and the context (0 = not open).
zjx::unique_fd g_device;

// Takes an opened device as the one in use, closing one still open.
void own_device(KBTVTELS_NetworkContext* c, int fd)
{
    g_device.reset(fd);
    c->deviceFd = fd;
    deviceId = fd;
}

std::mutex g_path_lock;
char g_path[256] = KBTVTELS_3GNET_DEFAULT_DEVICE;

// clang-format off
const M4OSA_UInt8 kReversed[256] = {
#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
    R6(0), R6(2), R6(1), R6(3)
#undef R6
#undef R4
#undef R2
};
// clang-format on

int open_device()
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_path_lock);
        path = g_path;
    }
    static_assert(KBTVTELS_3GNET_OPEN_FLAGS == (O_RDWR | O_NONBLOCK), "read-write, non-blocking");
    return ::open(path.c_str(), KBTVTELS_3GNET_OPEN_FLAGS | O_CLOEXEC | O_NOCTTY);
}

// Discards what an earlier call left in the device.
void drain(int fd, const char* trace)
{
    M4OSA_UInt8 scratch[160];
    for (int cnt = 0; cnt < KBTVTELS_3GNET_MAX_ATTEMPTS; ++cnt) {
        ssize_t n = ::read(fd, scratch, sizeof scratch);
        NET_TRACE(trace, static_cast<int>(n), cnt);
        if (n < 0)
            break;
    }
}

} // namespace

// reach-kept: the data channel's device for other modems and for tests (the default is the phone's)
M4OSA_ERR KBTVTELS_App_3GNetSetDevicePath(const M4OSA_Char* path)
{
    std::lock_guard<std::mutex> lock(g_path_lock);
    const char* p = path ? path : KBTVTELS_3GNET_DEFAULT_DEVICE;
    if (std::strlen(p) >= sizeof g_path)
        return M4ERR_PARAMETER;
    std::strcpy(g_path, p);
    return M4NO_ERROR;
}

// reach-kept: the line's bit order for the device's users outside the send and receive
M4OSA_UInt8 KBTVTELS_App_3GNetReverseBits(M4OSA_UInt8 byte) { return kReversed[byte]; }

M4OSA_ERR KBTVTELS_App_3GNetInit(KBTVTELS_NetworkContext* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    int fd = open_device();
    if (fd < 0) {
        NET_TRACE(
            "KBTVTELS_App_3GNetInit: CSD Device could not be opened, deviceId = %d,channel=%s", fd,
            g_path);
        return M4ERR_PARAMETER;
    }
    own_device(c, fd);
    c->deviceState = 0;
    c->firstWrite = 0;
    drain(fd, "KBTVTELS_App_3GNetInit csd buffer read=%d,cnt=%d");
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_3GNetConnect(KBTVTELS_NetworkContext* c, M4OSA_UInt8 clientId)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->clientId = clientId;
    if (c->deviceFd == 0) {
        int fd = open_device();
        if (fd < 0) {
            NET_TRACE("KBTVTELS_App_3GNetConnect: CSD Device could not be opened, deviceId = %x",
                static_cast<unsigned>(fd));
            return M4ERR_PARAMETER;
        }
        own_device(c, fd);
        drain(fd, "KBTVTELS_App_3GNetInit csd readsize=%d,cnt=%d");
    }
    c->deviceState = 1;
    return M4NO_ERROR;
}

M4OSA_UInt32 KBTVTELS_App_3GNetWaitForConnect(KBTVTELS_NetworkContext* c)
{
    return c && c->deviceState == 1 ? 1 : 0;
}

// reach-kept: the device's part of the network interface's disconnect, kept with it
M4OSA_ERR KBTVTELS_App_3GNetDisconnect(KBTVTELS_NetworkContext* c)
{
    if (c)
        c->deviceState = 0;
    return M4NO_ERROR;
}

// reach-kept: the device's part of the network interface's disconnect, kept with it
M4OSA_UInt32 KBTVTELS_App_3GNetWaitForDisconnect(KBTVTELS_NetworkContext* c)
{
    return c && c->deviceState == 0 ? 1 : 0;
}

M4OSA_Int32 KBTVTELS_App_3GNetSendData(
    KBTVTELS_NetworkContext* c, M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    if (!data || length == 0)
        return 0;
    for (M4OSA_UInt32 i = 0; i < length; ++i)
        data[i] = kReversed[data[i]];
    M4OSA_UInt32 sent = 0;
    int attempts = 0;
    while (sent < length) {
        ssize_t n = ::write(deviceId, data + sent, length - sent);
        if (c)
            c->firstWrite = 1;
        if (n < 0 || static_cast<size_t>(n) > length - sent) {
            int err = errno;
            if (err == EAGAIN) {
                ++attempts;
                if (attempts >= KBTVTELS_3GNET_MAX_ATTEMPTS) {
                    NET_TRACE("KBTVTELS_App_3GNetSendData: Max Attepts reached. Sent %d of %d",
                        static_cast<int>(sent), static_cast<int>(length));
                    return static_cast<M4OSA_Int32>(sent);
                }
                NET_TRACE("KBTVTELS_App_3GNetSendData: re-attampt %d of %d", attempts,
                    KBTVTELS_3GNET_MAX_ATTEMPTS);
                continue;
            }
            NET_TRACE("KBTVTELS_App_3GNetSendData: Data Write Error %s", std::strerror(err));
            return 0;
        }
        sent += static_cast<M4OSA_UInt32>(n);
        NET_TRACE("KBTVTELS_App_3GNetSendData: KBTVTELS_App_3GNetSendData() Sent %d of %d",
            static_cast<int>(sent), static_cast<int>(length));
    }
    return static_cast<M4OSA_Int32>(sent);
}

M4OSA_Int32 KBTVTELS_App_3GNetRecvData(
    KBTVTELS_NetworkContext*, M4OSA_UInt8* buffer, M4OSA_UInt32 size)
{
    if (!buffer || size == 0)
        return 0;
    NET_TRACE("CSD read start");
    ssize_t n = ::read(deviceId, buffer, size);
    NET_TRACE("CSD read end = %d", static_cast<int>(n));
    if (n < 0)
        return 0;
    for (ssize_t i = 0; i < n; ++i)
        buffer[i] = kReversed[buffer[i]];
    return static_cast<M4OSA_Int32>(n);
}

M4OSA_ERR KBTVTELS_App_3GNetClose(KBTVTELS_NetworkContext* c)
{
    g_device.reset();
    deviceId = 0;
    if (c)
        c->deviceFd = 0;
    return M4NO_ERROR;
}
