// The tour's RTSP player: an RTSP presentation opened through the player framework's network
// reader over the video call library's streaming client (RTSP session, RTP readers,
// depacketizers), its video stream decoded by the player's video decoder shell and every picture
// drawn written out as planar YUV 4:2:0, frame after frame, with one line per picture (its
// presentation time in ms) on standard output.
//
//   vt_rtsp_play URL FRAMES OUT.yuv [UNITS.txt]
//
// With UNITS.txt every access unit the network reader hands the decoder is listed there (its
// size, presentation time and attribute).
// It asks for the pictures due every 1000/15 ms from the start, the one due at each step drawn
// once; it ends after FRAMES pictures, at the end of the stream, or when nothing came for 5 s.
#include "M4DECODER_Shells.h"
#include "M4OSA_Memory.h"
#include "M4READER_Net.h"
#include "M4VT_Glue.h"
#include "M4_MediaInterfaces.h"
#include "posix_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The pictures the decoder shell draws, copied out of its planes whole.
struct Capture {
    std::vector<uint8_t> yuv;
    M4OSA_UInt32 width = 0, height = 0;
    int drawn = 0;
};

M4OSA_ERR capture(M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane*)
{
    auto* c = static_cast<Capture*>(context);
    c->yuv.clear();
    c->width = in[0].u_width;
    c->height = in[0].u_height;
    for (int p = 0; p < 3; p++)
        for (M4OSA_UInt32 y = 0; y < in[p].u_height; y++) {
            const uint8_t* row = in[p].pac_data + in[p].u_topleft + y * in[p].u_stride;
            c->yuv.insert(c->yuv.end(), row, row + in[p].u_width);
        }
    c->drawn++;
    return M4NO_ERROR;
}

// An even UDP port whose odd neighbour is free too (the client's RTP and RTCP ports).
uint16_t FreePortPair()
{
    for (int attempt = 0; attempt < 50; attempt++) {
        int a = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (a < 0 || bind(a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || getsockname(a, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            if (a >= 0)
                close(a);
            continue;
        }
        const uint16_t port = ntohs(address.sin_port);
        close(a);
        if (port % 2 != 0 || port == 65535)
            continue;
        int b = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        address.sin_port = htons(static_cast<uint16_t>(port + 1));
        const bool free
            = b >= 0 && bind(b, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (b >= 0)
            close(b);
        if (free)
            return port;
    }
    return 0;
}

using Clock = std::chrono::steady_clock;

// The network reader's unit source, each unit handed up also logged (size, time, attribute).
M4READER_getNextAu_fct gNextAu = nullptr;
FILE* gUnitLog = nullptr;
M4OSA_ERR LoggedNextAu(M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    const M4OSA_ERR err = gNextAu(context, handler, unit);
    if (err == M4NO_ERROR && gUnitLog != nullptr)
        fprintf(gUnitLog, "unit %u bytes at %.1f ms, attribute %u\n",
            static_cast<unsigned>(unit->m_size), unit->m_CTS,
            static_cast<unsigned>(unit->m_attribute));
    return err;
}

// Repeats a call while it answers `again`, every 10 ms, up to timeoutMs.
template <typename Call> M4OSA_ERR Repeat(M4OSA_ERR again, int timeoutMs, Call call)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    M4OSA_ERR err = call();
    while (err == again && Clock::now() < deadline) {
        poll(nullptr, 0, 10);
        err = call();
    }
    return err;
}

int Play(const char* url, int frames, const char* outPath, const char* unitsPath)
{
    if (unitsPath != nullptr && (gUnitLog = fopen(unitsPath, "w")) == nullptr) {
        perror(unitsPath);
        return 1;
    }
    M4READER_MediaType type = 0;
    M4READER_GlobalInterface* g = nullptr;
    M4READER_DataInterface* d = nullptr;
    M4OSA_Context reader = nullptr;
    if (M4READER_NET_getInterfaces(&type, &g, &d) != M4NO_ERROR || g->m_pFctCreate(&reader) != 0) {
        fprintf(stderr, "vt_rtsp_play: no network reader\n");
        return 1;
    }
    d->m_readerContext = reader;
    gNextAu = d->m_pFctGetNextAu;
    M4READER_DataInterface logged{&LoggedNextAu, reader};
    M4OSA_UInt32 kind = 1; // RTSP over UDP
    M4OSA_UInt32 port = FreePortPair();
    M4OSA_ERR err = g->m_pFctSetOption(reader, M4READER_NET_kOptionSessionKind, &kind);
    if (err == M4NO_ERROR)
        err = g->m_pFctSetOption(reader, M4READER_kOptionID_PlatformOps2,
            const_cast<M4STACK_NetFunctions*>(&streaming_test::posix_net()));
    if (err == M4NO_ERROR)
        err = g->m_pFctSetOption(reader, M4READER_NET_kOptionClientPort, &port);
    if (err == M4NO_ERROR)
        err = g->m_pFctSetOption(reader, M4READER_NET_kOptionSecondSetupValue, &port);
    std::string text = url;
    if (err == M4NO_ERROR)
        err = Repeat(
            M4WAR_READER_PENDING, 10000, [&] { return g->m_pFctOpen(reader, text.data()); });
    M4_StreamHandler* video = nullptr;
    M4OSA_UInt32 family = 0;
    M4_StreamHandler* handler = nullptr;
    while (
        err == M4NO_ERROR && g->m_pFctGetNextStreamHandler(reader, &family, &handler) == M4NO_ERROR)
        if (family == M4READER_kMediaFamilyVideo && video == nullptr)
            video = handler;
    M4_AccessUnit unit{};
    if (err == M4NO_ERROR && video == nullptr) {
        fprintf(stderr, "vt_rtsp_play: %s has no video stream\n", url);
        err = M4ERR_PARAMETER;
    }
    if (err == M4NO_ERROR)
        err = g->m_pFctFillAuStruct(reader, video, &unit);
    if (err == M4NO_ERROR)
        err = Repeat(M4WAR_READER_PENDING, 10000, [&] { return g->m_pFctStart(reader); });
    M4DECODER_VideoType decoderType = 0;
    M4DECODER_VideoInterface* decoder = nullptr;
    M4OSA_Context shell = nullptr;
    Capture picture;
    M4DECODER_OutputFilter filter{reinterpret_cast<M4OSA_Void*>(&capture), &picture};
    if (err == M4NO_ERROR) {
        err = video->m_streamType == M4DA_StreamTypeVideoMpeg4Avc
            ? M4DECODER_AVC_getInterface(&decoderType, &decoder)
            : M4DECODER_MPEG4_getInterface(&decoderType, &decoder);
    }
    if (err == M4NO_ERROR)
        err = decoder->m_pFctCreate(&shell, video, &logged, &unit, nullptr);
    if (err == M4NO_ERROR)
        err = decoder->m_pFctSetOption(shell, M4DECODER_kOptionID_OutputFilter, &filter);
    if (err != M4NO_ERROR) {
        fprintf(stderr, "vt_rtsp_play: %s not played: 0x%08X\n", url, static_cast<unsigned>(err));
    } else {
        printf("stream: %s video, %d ms\n",
            video->m_streamType == M4DA_StreamTypeVideoMpeg4Avc ? "H.264"
                                                                : "MPEG-4 visual or H.263",
            static_cast<int>(video->m_duration));
        fflush(stdout);
    }
    FILE* out = err == M4NO_ERROR ? fopen(outPath, "wb") : nullptr;
    if (err == M4NO_ERROR && out == nullptr) {
        perror(outPath);
        err = M4ERR_PARAMETER;
    }
    M4VIFI_ImagePlane planes[3] = {};
    int written = 0;
    for (int step = 0; err == M4NO_ERROR && written < frames; step++) {
        M4OSA_Double due = step * 1000.0 / 15.0;
        M4OSA_Double t = due;
        // Each try asks for the time due again: the decoder writes back the time it reached.
        const M4OSA_ERR decoded = Repeat(M4WAR_NO_DATA_YET, 5000, [&] {
            t = due;
            return decoder->m_pFctDecode(shell, &t, 0);
        });
        if (decoded == M4WAR_NO_MORE_AU || decoded == M4WAR_NO_DATA_YET)
            break;
        if (decoded != M4NO_ERROR) {
            err = decoded;
            break;
        }
        t = due;
        const M4OSA_ERR drawn = decoder->m_pFctRender(shell, &t, planes, 0);
        if (drawn == M4WAR_VIDEORENDERER_NO_NEW_FRAME)
            continue;
        if (drawn != M4NO_ERROR) {
            err = drawn;
            break;
        }
        fwrite(picture.yuv.data(), 1, picture.yuv.size(), out);
        printf("picture %d: %.1f ms, %u x %u\n", written, t, static_cast<unsigned>(picture.width),
            static_cast<unsigned>(picture.height));
        written++;
    }
    if (out != nullptr && fclose(out) != 0)
        err = M4ERR_PARAMETER;
    if (gUnitLog != nullptr && fclose(gUnitLog) != 0)
        err = M4ERR_PARAMETER;
    if (shell != nullptr)
        (void)decoder->m_pFctDestroy(shell);
    M4OSA_free(decoder);
    (void)g->m_pFctClose(reader);
    (void)g->m_pFctDestroy(reader);
    M4OSA_free(g);
    M4OSA_free(d);
    if (err != M4NO_ERROR) {
        fprintf(stderr, "vt_rtsp_play: ended with 0x%08X after %d pictures\n",
            static_cast<unsigned>(err), written);
        return 1;
    }
    printf("pictures: %d\n", written);
    return written > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc != 4 && argc != 5) || atoi(argv[2]) <= 0) {
        fprintf(stderr, "usage: %s URL FRAMES OUT.yuv [UNITS.txt]\n", argv[0]);
        return 2;
    }
    return Play(argv[1], atoi(argv[2]), argv[3], argc == 5 ? argv[4] : nullptr);
}
