// Whatever the server sends on the control connection, however it is cut into reads, the
// session's read function stays inside its reception buffer: answers matched to the DESCRIBE,
// SETUP and PLAY waiting for them, answers sharing a read, interleaved data frames, server
// requests answered, headers without end and lengths that lie, unreadable answers that end the
// session, the data frames of channel 0 gathered whole for its sink; the outcomes are collected.
// Input: the reads, each preceded by a 16-bit big-endian length.
#include "M4RTSP_Session.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_at = 0;

size_t next_length()
{
    if (g_at + 2 > g_size) {
        return 0;
    }
    size_t n = (size_t(g_data[g_at]) << 8) | g_data[g_at + 1];
    return n > g_size - g_at - 2 ? g_size - g_at - 2 : n;
}

M4OSA_ERR open_socket(
    M4STACK_SocketHandle* h, M4STACK_NetAddress*, M4OSA_UInt32, M4STACK_NetAddress*)
{
    *h = 1;
    return M4NO_ERROR;
}
M4OSA_ERR close_socket(M4STACK_SocketHandle) { return M4NO_ERROR; }
M4OSA_ERR connect_socket(M4STACK_SocketHandle) { return M4NO_ERROR; }
M4OSA_ERR unused(M4STACK_SocketHandle) { return M4NO_ERROR; }
M4OSA_ERR send_socket(M4STACK_SocketHandle, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    volatile uint8_t sum = 0;
    for (M4OSA_UInt32 i = 0; i < length; i++) {
        sum = sum + data[i]; // ASan catches an answer sent beyond its buffer
    }
    return M4NO_ERROR;
}
// Hands out the next read of the input, in pieces as small as the room left.
M4OSA_ERR receive_socket(M4STACK_SocketHandle, M4OSA_UInt8* buffer, M4OSA_UInt32* length)
{
    if (g_at + 2 > g_size) {
        *length = 0;
        return M4WAR_NO_MORE_DATA;
    }
    size_t n = next_length();
    if (n > *length) {
        n = *length;
    }
    std::memcpy(buffer, g_data + g_at + 2, n);
    g_at += 2 + n;
    *length = static_cast<M4OSA_UInt32>(n);
    return n == 0 ? M4WAR_NO_MORE_DATA : M4NO_ERROR;
}
M4OSA_ERR set_option(M4STACK_SocketHandle, M4OSA_UInt32, M4OSA_UInt32) { return M4NO_ERROR; }
M4OSA_ERR wait_sockets(
    M4OSA_UInt32, M4STACK_SocketHandle*, M4OSA_Int32, M4OSA_UInt32* events, M4OSA_UInt32* errors)
{
    *events = g_at + 2 <= g_size ? M4STACK_kWaitReadable : 0;
    *errors = 0;
    return *events != 0 ? M4NO_ERROR : M4WAR_NET_TIME_OUT;
}
M4OSA_ERR resolve(const M4OSA_Char*, M4STACK_NetAddress* a)
{
    *a = M4STACK_NetAddress{{127, 0, 0, 1}, 0, 0};
    return M4NO_ERROR;
}

const M4STACK_NetFunctions kNet = {open_socket, close_socket, connect_socket, unused, send_socket,
    receive_socket, set_option, unused, wait_sockets, resolve};

struct Description {
    M4SDP_Context* sdp = nullptr;
    M4SDP_Handler* session = nullptr;
    M4SDP_Handler* media = nullptr;
    Description()
    {
        M4SDP_ParseResult result{};
        if (M4SDP_open(&sdp,
                reinterpret_cast<const M4OSA_Char*>(
                    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=C\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "a=control:*\r\nm=video 0 RTP/AVP 96\r\na=control:stream=0\r\n"),
                &kNet)
                != 0
            || M4SDP_parseIt(sdp, &result) != 0 || M4SDP_getSessionSDPhandler(sdp, &session, 0) != 0
            || M4SDP_getMediaSDPhandler(sdp, M4SDP_kVideo, 0, &media) != 0) {
            abort();
        }
    }
};

// The sink of channel 0: every byte of a frame handed to it is read (ASan catches a frame
// handed beyond what was gathered).
M4OSA_Void take_frame(M4OSA_Void*, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    if (length == 0 || length > 0xFFFFu) {
        abort();
    }
    volatile uint8_t sum = 0;
    for (M4OSA_UInt32 i = 0; i < length; i++) {
        sum = sum + data[i];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Description d;
    g_data = data;
    g_size = size;
    g_at = 0;
    M4RTSP_Context* s = nullptr;
    if (M4RTSP_open(&s, reinterpret_cast<const M4OSA_Char*>("rtsp://127.0.0.1/clip"), &kNet) != 0
        || M4RTSP_prepareConnect(s) != 0) {
        abort();
    }
    // A small reception buffer in half the inputs, so that messages fill it.
    if (size > 0 && (data[0] & 1) != 0) {
        M4OSA_UInt32 capacity = 300;
        if (M4RTSP_setOption(s, M4RTSP_kOptionReceptionCapacity, &capacity) != 0) {
            abort();
        }
    }
    M4RTSP_InterleavedSink sink{0, take_frame, nullptr};
    if (M4RTSP_setOption(s, M4RTSP_kOptionInterleavedSink, &sink) != 0) {
        abort();
    }
    M4OSA_Char* sdp = nullptr;
    M4RTSP_Transport t{};
    M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
    if (M4RTSP_describe(s, &sdp) != M4WAR_RTSP_SENT
        || M4RTSP_setSDPhandlerSession(s, d.session) != 0
        || M4RTSP_setup(s, d.media, &t) != M4WAR_RTSP_SENT
        || M4RTSP_play(s, nullptr, range, nullptr) != M4WAR_RTSP_SENT) {
        abort();
    }
    for (int reads = 0; reads < 256 && g_at + 2 <= g_size; reads++) {
        if (!s->receptionFree) {
            M4RTSP_ReleaseReception(s); // as the caller does once it has read a held answer
        }
        const M4OSA_ERR r = M4RTSP_ReadRTSPmessage(s);
        if (r >= 0x80000000u && r != M4ERR_RTSP_BAD_MESSAGE && r != M4ERR_RTSP_PAST_END) {
            break;
        }
        if (s->receivedLength > s->receptionCapacity) {
            abort();
        }
    }
    (void)M4RTSP_describe(s, &sdp);
    (void)M4RTSP_setup(s, d.media, &t);
    (void)M4RTSP_play(s, nullptr, range, nullptr);
    M4OSA_UInt32 position = 0;
    (void)M4RTSP_pause(s, nullptr, &position);
    if (M4RTSP_close(s) != 0) {
        abort();
    }
    return 0;
}
