// The platform GPS HAL's end of the LCS socket as the tests play it: messages written byte by
// byte (not with the codec under test), a client on a real sequenced-packet socket, and each
// received event split into its argument values and payloads.
#ifndef TPLCS_TEST_CLIENT_H
#define TPLCS_TEST_CLIENT_H

#include "GpsHalLcsApiProto.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace lcstest {

using Bytes = std::vector<uint8_t>;

// A message as the client writes it.
struct Msg {
    Bytes bytes;
    explicit Msg(int32_t id) : bytes(12, 0) { Put(0, 8), Put(4, (uint32_t)id); }
    void Put(size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = (uint8_t)(value >> (8 * i));
    }
    Msg& Arg(uint32_t kind, int32_t value, const void* payload = nullptr, uint32_t length = 0)
    {
        size_t at = bytes.size();
        bytes.resize(at + 12);
        Put(at, kind);
        Put(at + 4, (uint32_t)value);
        Put(at + 8, length);
        const auto* p = static_cast<const uint8_t*>(payload);
        if (length > 0)
            bytes.insert(bytes.end(), p, p + length);
        Put(8, (uint32_t)(bytes.size() - 12));
        return *this;
    }
    Msg& Int(int32_t value) { return Arg(LCSAPI_KIND_ID, value); }
    Msg& Data(const void* payload, uint32_t length)
    {
        return Arg(LCSAPI_KIND_DATA, 0, payload, length);
    }
    Msg& Text(const std::string& text) { return Data(text.data(), (uint32_t)text.size()); }
};

// The client's opening message, and its reference position and time.
inline Msg Init()
{
    uint8_t version[LCSAPI_VERSION_SIZE];
    LcsApiVersionWrite(LCSAPI_SERVER_VERSION, version);
    return Msg(LCSAPI_INIT).Data(version, sizeof version);
}

inline Msg RefPos(double latitude, double longitude, uint16_t uncertainty)
{
    uint8_t pos[LCSAPI_REFPOS_SIZE] = {};
    pos[0] = 2; // uncertainty present
    LcsApiPutDouble(pos + 8, latitude);
    LcsApiPutDouble(pos + 16, longitude);
    LcsApiPut16(pos + 26, uncertainty);
    return Msg(LCSAPI_SETREFPOS).Data(pos, sizeof pos);
}

inline Msg RefTime(uint64_t utcMs, int32_t uncertainty)
{
    uint8_t time[LCSAPI_REFTIME_SIZE];
    LcsApiPut64(time, utcMs);
    return Msg(LCSAPI_SETREFTIME).Data(time, sizeof time).Int(uncertainty);
}

// One received event, split into its arguments.
struct Event {
    int32_t id = -1;
    std::vector<int32_t> values;
    std::vector<Bytes> payloads;
};

inline Event Parse(const Bytes& bytes)
{
    Event event;
    const int64_t n = (int64_t)bytes.size();
    event.id = vorn_marshall_get_msg_id(bytes.data(), n);
    int32_t size = 0;
    for (const uint8_t* arg = vorn_marshall_func_first_arg(bytes.data(), n, &size); arg != nullptr;
         arg = vorn_marshall_func_next_arg(bytes.data(), n, arg, &size)) {
        event.values.push_back(vorn_marshall_get_value(arg, size));
        int32_t length = vorn_marshall_get_payload_len(arg, size);
        event.payloads.emplace_back(arg + 12, arg + 12 + (length > 0 ? length : 0));
    }
    return event;
}

class Client {
public:
    int fd = -1;
    explicit Client(const std::string& path)
    {
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The whole message in one packet.
    bool Write(const Bytes& bytes) const
    {
        return write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    }
    void Send(const Bytes& bytes) const
    {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    void Send(const Msg& msg) const { Send(msg.bytes); }
    // One message, or none when nothing arrives within the bound; closed is set at end of file.
    bool Receive(Event* event, bool* closed = nullptr, int timeoutMs = 2000) const
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        uint8_t buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (closed != nullptr)
            *closed = got == 0;
        if (got <= 0)
            return false;
        *event = Parse(Bytes(buffer, buffer + got));
        return true;
    }
    bool Quiet() const
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 50) == 0;
    }
};

} // namespace lcstest

#endif
