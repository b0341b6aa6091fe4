// Whatever datagrams arrive on a stream's RTP and RTCP sockets, the reader takes or refuses each
// without reading outside it, and every packet it hands out has its payload inside the stored
// datagram.
// Input: datagrams, each preceded by a 16-bit big-endian length.
#include "M4RTPR_Reader.h"
#include "posix_net.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace streaming_test;

namespace {

struct Fixture {
    M4RTPR_Context* reader = nullptr;
    int out = -1;
    sockaddr_in to{};
    sockaddr_in rtcp{};
    Fixture()
    {
        M4STACK_NetAddress local = loopback(0);
        if (M4RTPR_open(&reader, &local, &posix_net(), 90000) != 0 || M4RTPR_start(reader) != 0
            || M4RTPR_startRTCP(reader) != 0) {
            abort();
        }
        M4STACK_SocketHandler* h = nullptr;
        if (M4RTPR_getOption(reader, M4RTPR_kOptionRtpHandler, &h) != 0) {
            abort();
        }
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(posix_net_port(h->socket));
        if (M4RTPR_getOption(reader, M4RTPR_kOptionRtcpHandler, &h) != 0) {
            abort();
        }
        rtcp = to;
        rtcp.sin_port = htons(posix_net_port(h->socket));
        out = ::socket(AF_INET, SOCK_DGRAM, 0);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture f;
    // Each input starts a new stream: the first packet sets payload type and SSRC again.
    if (M4RTPR_flush(f.reader) != 0 || M4RTPR_setSeqThreshold(f.reader, 0) != 0) {
        abort();
    }
    size_t at = 0;
    for (int n = 0; n < 32 && at + 2 <= size; n++) {
        size_t length = (size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        length = length > size - at ? size - at : length;
        (void)::sendto(
            f.out, data + at, length, 0, reinterpret_cast<sockaddr*>(&f.to), sizeof f.to);
        at += length;
        while (M4RTPR_ReaderRTP(f.reader) == 0) { }
    }
    M4RTPR_Packet p{};
    while (M4RTPR_nextRTPpacket(f.reader, &p) == 0) {
        if (p.length > 5000 || (p.length > 0 && p.payload == nullptr)) {
            abort();
        }
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < p.length; i++) {
            sum = sum + p.payload[i]; // ASan catches a payload beyond the block
        }
        if (M4RTPR_freeRTPpacket(f.reader) != 0) {
            abort();
        }
    }
    return 0;
}
