// The modem side of the AT control plane in tests: one sequenced-packet connection to the
// daemon's control-plane socket that sends raw result text and reads whole messages.
#ifndef TPHAL_CPLANE_MODEM_H
#define TPHAL_CPLANE_MODEM_H

#include "zjx/base/clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The modem side: one sequenced-packet connection to the control-plane socket.
struct Modem {
    int fd = -1;
    explicit Modem(const std::string& path)
    {
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Modem()
    {
        if (fd >= 0)
            close(fd);
    }
    Modem(const Modem&) = delete;
    Modem& operator=(const Modem&) = delete;
    void Send(const std::string& bytes) const
    {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // One message within the bound; false when none came (closed set at end of file).
    bool Receive(std::string* message, bool* closed = nullptr, int timeoutMs = 2000) const
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, zjx::real_wait_ms(timeoutMs)) <= 0)
            return false;
        char buffer[8192];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (closed != nullptr)
                *closed = true;
            return false;
        }
        message->assign(buffer, (size_t)got);
        return true;
    }
};

// Reads AT+CPOS pieces until one ends a document (each piece within timeoutMs); the joined XML,
// empty when no piece came. The daemon's other commands on the same link (the network time
// request "AT+CCLOCK=1" of its reference-frequency adapter, for one) may come between the
// pieces at any time and are passed over.
inline std::string ReceiveCposDocument(const Modem& modem, int timeoutMs = 2000)
{
    std::string xml;
    std::string piece;
    while (modem.Receive(&piece, nullptr, timeoutMs)) {
        if (piece.rfind("AT+", 0) == 0 && piece.rfind("AT+CPOS\r", 0) != 0)
            continue;
        EXPECT_EQ(piece.rfind("AT+CPOS\r", 0), 0u) << piece;
        if (piece.size() < 9)
            break;
        xml += piece.substr(8, piece.size() - 9);
        if (xml.find("</pos>") != std::string::npos)
            break;
    }
    return xml;
}

#endif
