// Whatever arrives on the control connection, the RTSP readers stay inside the received bytes:
// status and request lines, every answer and server request reader, bodies and pictures whose
// stated length lies, headers without end, for a unicast or multicast stream over UDP or TCP.
#include "M4RTSP_Context.h"

#include "M4STACK_Net.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Feeds one fuzz input to one RTSP reader and aborts when the state left behind breaks a bound.
// The first input byte picks the reader and the shape of the session, and the remaining bytes
// become the received message. The first line of that message is parsed before the reader runs,
// and the context is checked whether or not that parse succeeded. The descriptions and the network
// table are built once and shared by all inputs, while the context is set up afresh for each
// input.
M4OSA_ERR resolve(const M4OSA_Char* host, M4STACK_NetAddress* address)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The range check precedes the narrowing to uint8_t, where 256 would become 0. A host name
    // fails the scan, so no input leads to a real lookup.
    if (std::sscanf(host, "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255
        || d > 255) {
        return M4ERR_NET_RESOLVE;
    }
    *address = M4STACK_NetAddress{{uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)}, 0, 0};
    return M4NO_ERROR;
}

struct Description {
    M4SDP_Context* sdp = nullptr;
    M4SDP_Handler* session = nullptr;
    M4SDP_Handler* media = nullptr;
    // The texts are constants of this harness, so a failure here aborts as a broken setup rather
    // than letting inputs run without handlers.
    explicit Description(const char* text, const M4STACK_NetFunctions* net)
    {
        M4SDP_ParseResult result{};
        if (M4SDP_open(&sdp, text, net) != 0 || M4SDP_parseIt(sdp, &result) != 0
            || M4SDP_getSessionSDPhandler(sdp, &session, 0) != 0
            || M4SDP_getMediaSDPhandler(sdp, M4SDP_kVideo, 0, &media) != 0) {
            abort();
        }
    }
};

const M4STACK_NetFunctions& net()
{
    static M4STACK_NetFunctions table = [] {
        M4STACK_NetFunctions t{};
        t.hostResolve = resolve;
        return t;
    }();
    return table;
}

Description& description(bool multicast)
{
    // Both descriptions are built on the first call, whichever is asked for, and live until the
    // process ends, so handlers stored in a context stay valid.
    static Description unicast("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=C\r\nc=IN IP4 127.0.0.1\r\n"
                               "t=0 0\r\nm=video 0 RTP/AVP 96\r\na=control:stream=0\r\n",
        &net());
    static Description group("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=C\r\nc=IN IP4 224.2.1.1/16\r\n"
                             "t=0 0\r\nm=video 0 udp 96\r\n",
        &net());
    return multicast ? group : unicast;
}

void check_text(const M4OSA_Char* text)
{
    // The strlen is part of the check: a text without its NUL is read past its end, which a memory
    // sanitizer can report. The limit is 131072 characters.
    if (text != nullptr && std::strlen(reinterpret_cast<const char*>(text)) > 1 << 17) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The low four bits pick the reader and the high four shape the session. With 0xB8 the reader
    // is 8, a GET_PARAMETER request, on a multicast stream over TCP with two slots and a control
    // part.
    const uint8_t mode = data[0];
    std::vector<char> received(data + 1, data + size);
    received.push_back('\0'); // reception ends what it read with a NUL

    char url0[] = "rtsp://h/clip";
    char url1[] = "rtsp://h/clip/stream=0";
    M4RTSP_Context s{};
    M4RTSP_InitContext(&s, reinterpret_cast<const M4OSA_Char*>("A"));
    Description& d = description((mode & 0x10) != 0);
    s.net = &net();
    s.serverAddress[0] = 127;
    s.tcpInterleaved = (mode & 0x20) != 0 ? M4OSA_TRUE : M4OSA_FALSE;
    // Slot 0 is the session itself, so these counts mean three streams or one.
    s.slotsInUse = (mode & 0x40) != 0 ? 4 : 2;
    s.slots[0]->absoluteUrl = reinterpret_cast<M4OSA_Char*>(url0);
    s.slots[0]->sdpHandler = d.session;
    for (M4OSA_UInt32 i = 1; i < s.slotsInUse; i++) {
        s.slots[i]->absoluteUrl = reinterpret_cast<M4OSA_Char*>(url1);
        s.slots[i]->sdpHandler = d.media;
    }
    s.slots[1]->controlPart
        = (mode & 0x80) != 0 ? reinterpret_cast<const M4OSA_Char*>("stream=0") : nullptr;
    s.reception = reinterpret_cast<M4OSA_Char*>(received.data());
    s.receivedLength = static_cast<M4OSA_UInt32>(received.size());

    M4RTSP_Transport transport{};
    M4OSA_UInt32 range[2] = {M4RTSP_kNoTime, M4RTSP_kNoTime};
    M4OSA_UInt32 value = 0;
    M4OSA_Char* text = nullptr;
    M4OSA_UInt8* picture = nullptr;
    M4OSA_Bool flag = M4OSA_FALSE;
    const bool request = (mode & 0x0F) >= 7;
    // Values from 7 up are server requests and begin with a request line; the lower ones are
    // answers and begin with a status line.
    if ((request ? MiniParsingRequest(&s) : MiniParsingResponse(&s)) == M4NO_ERROR) {
        switch (mode & 0x0F) {
        case 0:
            (void)M4RTSP_DecomposeDescribeMessage(&s, &text); // any result: only bounds matter
            break;
        case 1:
            (void)M4RTSP_DecomposeSetupMessage(&s, &transport);
            break;
        case 2:
            (void)M4RTSP_DecomposePlayMessage(&s, range, &value);
            break;
        case 3:
            (void)M4RTSP_DecomposePauseMessage(&s, &value);
            break;
        case 4:
            (void)M4RTSP_DecomposeTeardownMessage(&s);
            break;
        case 5:
            (void)M4RTSP_DecomposeOptionsKeepAliveResponse(&s);
            break;
        case 6:
            (void)M4RTSP_DecomposeGetParameterPVArtMessage(&s, &picture, &value);
            break;
        case 7:
            (void)M4RTSP_DecomposeRedirectRequest(&s, &flag);
            break;
        case 8:
            (void)M4RTSP_DecomposeGetParameterRequest(&s, &text);
            break;
        // Values 9 to 15 all land here.
        default:
            (void)M4RTSP_DecomposeOptionsRequest(&s);
            break;
        }
    }
    // A pointer equal to the end of the buffer is accepted, since the message may be the last
    // thing received.
    if (s.nextMessage != nullptr
        && (s.nextMessage < s.reception || s.nextMessage > s.reception + received.size())) {
        abort();
    }
    for (const M4OSA_Char* t : {s.contentBase, s.contentLocation, s.server, s.sdpText,
             s.redirectLocation, s.getParameterBody, s.url, s.slots[0]->sessionID}) {
        check_text(t);
    }
    // The phrase sits in a fixed array, so the search for its NUL is limited to the array's size.
    if (std::memchr(s.reasonPhrase, '\0', sizeof s.reasonPhrase) == nullptr) {
        abort();
    }
    s.slots[0]->absoluteUrl = nullptr;
    M4RTSP_FreeTexts(&s);
    return 0;
}
