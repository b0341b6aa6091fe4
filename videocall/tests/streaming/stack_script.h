// What the streaming stack's and the network reader's tests share: the scripted RTSP server's
// answers, UDP sockets of the test as the server's RTP side, and AMR packets.
#ifndef VIDEOCALL_TESTS_STREAMING_STACK_SCRIPT_H
#define VIDEOCALL_TESTS_STREAMING_STACK_SCRIPT_H

#include "script_server.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace streaming_test {

// A UDP socket of the test: the server's RTP side.
struct Udp {
    int fd = -1;
    uint16_t port = 0;
    explicit Udp(uint16_t wanted = 0)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(wanted);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Udp()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    void send_to(uint16_t to, const std::string& data) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

// An even port whose next port is free too, for the client's RTP and RTCP sockets.
inline uint16_t free_port_pair()
{
    for (int i = 0; i < 50; i++) {
        Udp a;
        if (a.port % 2 != 0 || a.port == 65535) {
            continue;
        }
        Udp b(static_cast<uint16_t>(a.port + 1));
        if (b.fd >= 0) {
            return a.port;
        }
    }
    return 0;
}

inline std::string header_value(const std::string& request, const std::string& name)
{
    const size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + name.size() + 4;
    return request.substr(start, request.find("\r\n", start) - start);
}

// Answers RTSP requests on one connection: the description, SETUP with the server's ports,
// PLAY with an RTP-Info for every stream set up, PAUSE and TEARDOWN.
struct RtspScript {
    std::string description;
    uint16_t serverRtp = 0;
    bool rtpInfo = true;      // false: the PLAY answer's RTP-Info names no sequence number or time
    bool interleaved = false; // SETUP grants the interleaved channels asked for
    std::string afterPlay;    // sent right after the (first) PLAY answer
    // Called with each request's method before it is answered (on the server's thread).
    std::function<void(const std::string&)> beforeAnswer;
    std::mutex mutex;
    std::vector<std::string> methods;
    std::vector<std::string> playRanges;            // each PLAY's Range value ("" without)
    std::map<std::string, std::string> clientPorts; // control URL -> "a-b"

    void serve(ScriptServer& s, int fd, std::string request)
    {
        const std::string base = "rtsp://127.0.0.1:" + std::to_string(s.port()) + "/clip";
        while (!request.empty()) {
            const std::string method = request.substr(0, request.find(' '));
            const std::string url = request.substr(
                method.size() + 1, request.find(' ', method.size() + 1) - method.size() - 1);
            {
                std::lock_guard lock(mutex);
                methods.push_back(method);
            }
            if (beforeAnswer) {
                beforeAnswer(method);
            }
            std::string answer = "RTSP/1.0 200 OK\r\nCSeq: " + header_value(request, "CSeq")
                + "\r\nServer: DSS/5.5\r\n";
            if (method == "DESCRIBE") {
                answer += "Content-Base: " + base
                    + "/\r\nContent-Type: application/sdp\r\nContent-Length: "
                    + std::to_string(description.size()) + "\r\n\r\n" + description;
            } else if (method == "SETUP") {
                std::string transport = header_value(request, "Transport");
                const size_t at = transport.find("client_port=");
                const std::string ports = at == std::string::npos
                    ? "0-1"
                    : transport.substr(at + 12, transport.find(';', at) - at - 12);
                {
                    std::lock_guard lock(mutex);
                    clientPorts[url] = ports;
                }
                if (interleaved) {
                    const size_t c = transport.find("interleaved=");
                    const std::string channels = c == std::string::npos
                        ? "0-1"
                        : transport.substr(c + 12, transport.find(';', c) - c - 12);
                    answer += "Session: 12345678;timeout=60\r\nTransport: "
                              "RTP/AVP/TCP;unicast;interleaved="
                        + channels + ";ssrc=11223344\r\n\r\n";
                } else {
                    answer += "Session: 12345678;timeout=60\r\nTransport: "
                              "RTP/AVP;unicast;client_port="
                        + ports + ";server_port=" + std::to_string(serverRtp) + "-"
                        + std::to_string(serverRtp + 1) + ";ssrc=11223344\r\n\r\n";
                }
            } else if (method == "PLAY") {
                std::string info;
                {
                    std::lock_guard lock(mutex);
                    playRanges.push_back(header_value(request, "Range"));
                    for (const auto& [control, ports] : clientPorts) {
                        info += (info.empty() ? "" : ",") + std::string("url=") + control
                            + (rtpInfo ? ";seq=100;rtptime=5000" : ";");
                    }
                }
                answer
                    += "Session: 12345678\r\nRange: npt=0.000-\r\nRTP-Info: " + info + "\r\n\r\n";
            } else {
                answer += "Session: 12345678\r\n\r\n";
            }
            ScriptServer::send_all(fd, answer);
            if (method == "PLAY" && !afterPlay.empty()) {
                ScriptServer::send_all(fd, afterPlay);
                afterPlay.clear();
            }
            if (method == "TEARDOWN") {
                return;
            }
            request = s.read_request(fd);
        }
    }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(mutex);
        return methods;
    }
};

// An octet-aligned AMR packet with one 12.2 kbit/s frame.
inline std::string amr_packet(uint16_t seq, uint32_t ts, char fill)
{
    std::string p(12, '\0');
    p[0] = char(0x80);
    p[1] = char(97);
    p[2] = char(seq >> 8);
    p[3] = char(seq);
    for (int i = 0; i < 4; i++) {
        p[4 + i] = char(ts >> (24 - 8 * i));
        p[8 + i] = char(0x11223344u >> (24 - 8 * i));
    }
    return p + std::string("\xF0\x3C", 2) + std::string(31, fill);
}

} // namespace streaming_test

#endif
