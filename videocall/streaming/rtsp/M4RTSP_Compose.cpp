// Writers of the RTSP messages the client sends. Every line goes through the string service's
// bounded print into what is left of the buffer; a line that does not fit abandons the message.
#include "M4RTSP_Context.h"

#include "M4OSA_CharStar.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kNoSession = "";

// A message being written into one of the session's buffers.
class Writer {
public:
    explicit Writer(M4OSA_Char* buffer) : buffer_(buffer) { buffer_[0] = '\0'; }

    template <typename... Args> [[nodiscard]] M4OSA_ERR line(const char* format, Args... args)
    {
        M4OSA_UInt32 room = M4RTSP_kBufferSize - 1 - used_;
        M4OSA_ERR err = M4OSA_chrSPrintf(
            buffer_ + used_, room, reinterpret_cast<const M4OSA_Char*>(format), args...);
        if (err != M4NO_ERROR) {
            return err;
        }
        used_ += static_cast<M4OSA_UInt32>(std::strlen(reinterpret_cast<char*>(buffer_ + used_)));
        return M4NO_ERROR;
    }

    // Drops the last character written (a trailing separator about to be replaced).
    void drop_last()
    {
        if (used_ > 0) {
            buffer_[--used_] = '\0';
        }
    }

private:
    M4OSA_Char* buffer_;
    M4OSA_UInt32 used_ = 0;
};

#define TRY(expr)                                                                                  \
    do {                                                                                           \
        M4OSA_ERR err_ = (expr);                                                                   \
        if (err_ != M4NO_ERROR)                                                                    \
            return err_;                                                                           \
    } while (0)

const char* text(const M4OSA_Char* s, const char* fallback = "")
{
    return s != nullptr ? reinterpret_cast<const char*>(s) : fallback;
}

const char* session_id(const M4RTSP_Context* s) { return text(s->slots[0]->sessionID, kNoSession); }

bool profile_set(const M4OSA_Char* s)
{
    return s != nullptr && std::strncmp(reinterpret_cast<const char*>(s), "not set", 7) != 0;
}

// Seconds and truncated thousandths of a time in milliseconds, as written in npt ranges.
struct Npt {
    int seconds;
    int thousandths;
    double value;
};

Npt npt(M4OSA_UInt32 ms)
{
    double value = static_cast<double>(ms) * 1000.0 / 1000000.0;
    int seconds = static_cast<int>(value);
    return Npt{seconds, static_cast<int>((value - seconds) * 1000.0), value};
}

M4OSA_ERR user_agent(Writer& w, const M4RTSP_Context* s)
{
    return w.line("User-Agent: %s\r\n", text(s->userAgent));
}

M4OSA_ERR closing(Writer& w, const M4RTSP_Context* s)
{
    if (s->userAgentProfile != nullptr) {
        return w.line("User-Agent Profile: %s\r\n\r\n", text(s->userAgentProfile));
    }
    return w.line("\r\n");
}

M4OSA_ERR link_char(Writer& w, const M4RTSP_Context* s, const M4OSA_Char* url)
{
    if (s->gbw == 0 && s->mbw == 0 && s->mtd == 0) {
        return M4NO_ERROR;
    }
    TRY(w.line("3GPP-Link-Char:url=\"%s\"", text(url)));
    if (s->gbw != 0) {
        TRY(w.line(";GBW=%d", static_cast<int>(s->gbw)));
    }
    if (s->mbw != 0) {
        TRY(w.line(";MBW=%d", static_cast<int>(s->mbw)));
    }
    if (s->mtd != 0) {
        TRY(w.line(";MTD=%d", static_cast<int>(s->mtd)));
    }
    return w.line("\r\n");
}

M4OSA_ERR supported(Writer& w)
{
    TRY(w.line("Supported: "));
    TRY(w.line("%s, %s, %s,", "3gpp-switch", "3gpp-switch-req-sdp", "3gpp-switch-stream"));
    w.drop_last();
    return w.line("\r\n");
}

M4OSA_ERR cseq(Writer& w, const M4RTSP_Context* s)
{
    return w.line("CSeq: %hu\r\n", static_cast<unsigned>(s->cseq));
}

M4OSA_ERR server_cseq(Writer& w, const M4RTSP_Context* s)
{
    return w.line("CSeq: %lu\r\n", static_cast<unsigned long>(s->serverRequestCSeq));
}

// The stream's URL: the slot's absolute URL, which the session builds from the aggregate URL
// and the stream's control part before SETUP.
M4OSA_ERR url_media(const M4RTSP_Context* s, M4OSA_UInt32 slot, const M4OSA_Char** url)
{
    if (s->slots[slot]->absoluteUrl == nullptr) {
        return M4ERR_PARAMETER;
    }
    *url = s->slots[slot]->absoluteUrl;
    return M4NO_ERROR;
}

// The adaptation buffer size of a stream from its first usable "b=AS:" line, 0 when none.
bool adaptation_size(M4SDP_Handler* h, M4OSA_UInt32 duration, M4OSA_UInt32* size)
{
    for (M4OSA_UInt32 i = 0;; i++) {
        M4SDP_Record* r = nullptr;
        if (h->getRecord(&h->context, M4SDP_kOther, 'b', i, &r) != M4NO_ERROR || r == nullptr) {
            return false;
        }
        const char* line = reinterpret_cast<const char*>(r->line);
        if (std::strncmp(line, "b=", 2) == 0) {
            line += 2;
        }
        if (std::strncmp(line, "AS:", 3) != 0) {
            continue;
        }
        M4OSA_UInt32 as = 0;
        if (M4OSA_chrGetUInt32(
                reinterpret_cast<const M4OSA_Char*>(line + 3), &as, nullptr, M4OSA_kchrDec)
            != M4NO_ERROR) {
            continue;
        }
        if (as == 0 || as == 0xFFFFFFFFu) {
            continue;
        }
        *size = static_cast<M4OSA_UInt32>(as * duration / 8u); // 32-bit wrap as on the device
        return true;
    }
}

M4OSA_ERR range_line(Writer& w, const char* prefix, M4OSA_UInt32 start)
{
    Npt a = npt(start);
    return w.line("%snpt=%d.%03d\r\n", prefix, a.seconds, a.thousandths);
}

} // namespace

void M4RTSP_InitContext(M4RTSP_Context* session, const M4OSA_Char* userAgent)
{
    std::memset(session, 0, sizeof *session);
    session->protocol = 1;
    session->userAgent = userAgent;
    session->wapProfile = reinterpret_cast<const M4OSA_Char*>("not set");
    session->wapProfileDiff = reinterpret_cast<const M4OSA_Char*>("not set");
    session->firstPlay = M4OSA_TRUE;
    session->nextClientRtpPort = M4RTSP_kFirstClientPort;
    session->defaultInterleavedPair = M4OSA_TRUE;
    session->redirectRangeStart = M4RTSP_kNoTime;
    session->redirectRangeEnd = M4RTSP_kNoTime;
    session->slots = session->initialSlotTable;
    session->slotCapacity = M4RTSP_kInitialSlots;
    for (M4OSA_UInt32 n = 0; n < M4RTSP_kInitialSlots; n++) {
        session->initialSlotTable[n] = &session->initialSlots[n];
        session->initialSlots[n].rangeStart = M4RTSP_kNoTime;
        session->initialSlots[n].rangeEnd = M4RTSP_kNoTime;
    }
}

M4OSA_ERR M4RTSP_ComposeDescribeMessage(M4RTSP_Context* s)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->protocol != 1) {
        return M4ERR_RTSP_BAD_PROTOCOL;
    }
    Writer w(s->request);
    TRY(w.line("DESCRIBE %s RTSP/1.0\r\n", text(s->url)));
    TRY(cseq(w, s));
    if (s->bandwidth != 0) {
        TRY(w.line("Bandwidth: %d\r\n", static_cast<int>(s->bandwidth)));
    }
    TRY(w.line("Accept: %s\r\n", "application/sdp"));
    if (profile_set(s->wapProfile)) {
        TRY(w.line("x-wap-profile: %s\r\n", text(s->wapProfile)));
    }
    if (profile_set(s->wapProfileDiff)) {
        TRY(w.line("x-wap-profile-diff: %s\r\n", text(s->wapProfileDiff)));
    }
    TRY(user_agent(w, s));
    TRY(supported(w));
    TRY(closing(w, s));
    s->lastComposed = M4RTSP_kDescribe;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_ComposeSetupMessage(M4RTSP_Context* s, M4RTSP_Transport* t)
{
    if (s == nullptr || t == nullptr || s->slotsInUse < 2 || s->slotsInUse > s->slotCapacity) {
        return M4ERR_PARAMETER;
    }
    if (s->protocol != 1) {
        return M4ERR_RTSP_BAD_PROTOCOL;
    }
    M4OSA_UInt32 slot = s->slotsInUse - 1;
    const M4OSA_Char* url = nullptr;
    TRY(url_media(s, slot, &url));

    Writer w(s->request);
    TRY(w.line("SETUP %s RTSP/1.0\r\n", text(url)));
    TRY(cseq(w, s));

    M4SDP_Handler* media = s->slots[slot]->sdpHandler;
    M4SDP_Record* record = nullptr;
    if (media == nullptr
        || media->getRecord(&media->context, M4SDP_kMedia, 0, 0, &record) != M4NO_ERROR
        || record == nullptr || record->value == nullptr) {
        return M4ERR_RTSP_NO_MEDIA_RECORD;
    }
    const auto* m = static_cast<const M4SDP_MediaRecord*>(record->value);
    const char* profile = m->transport == 1 ? "UDP" : s->tcpInterleaved ? "RTP/AVP/TCP" : "RTP/AVP";

    // The session's connection line, or the stream's own when the description gives one per
    // media only (as it may).
    M4SDP_Handler* session = s->slots[0]->sdpHandler;
    record = nullptr;
    if ((session == nullptr
            || session->getRecord(&session->context, M4SDP_kConnection, 0, 0, &record) != M4NO_ERROR
            || record == nullptr || record->value == nullptr)
        && (media->getRecord(&media->context, M4SDP_kConnection, 0, 0, &record) != M4NO_ERROR
            || record == nullptr || record->value == nullptr)) {
        return M4ERR_RTSP_NO_CONNECTION_RECORD;
    }
    const auto* c = static_cast<const M4SDP_ConnectionRecord*>(record->value);
    const char* cast = c->address[0] >= 224 && c->address[0] <= 239 ? "multicast" : "unicast";

    if (!s->tcpInterleaved) {
        if (t->clientRtpPort == 0) {
            if (m->port != 0) {
                t->clientRtpPort = m->port;
            } else {
                t->clientRtpPort = s->nextClientRtpPort;
                s->nextClientRtpPort = static_cast<M4OSA_UInt16>(s->nextClientRtpPort + 2);
            }
            t->clientRtcpPort = static_cast<M4OSA_UInt16>(t->clientRtpPort + 1);
        }
        TRY(w.line("Transport: %s;%s;client_port=%hu-%hu\r\n", profile, cast,
            static_cast<unsigned>(t->clientRtpPort), static_cast<unsigned>(t->clientRtcpPort)));
    } else {
        std::memset(t, 0, sizeof *t);
        if (s->defaultInterleavedPair) {
            t->clientRtpPort = 0;
            t->clientRtcpPort = 1;
        } else {
            t->clientRtpPort = static_cast<M4OSA_UInt16>(s->interleavedRtpChannel + 2);
            t->clientRtcpPort = static_cast<M4OSA_UInt16>(s->interleavedRtcpChannel + 2);
        }
        TRY(w.line("Transport: %s;%s;interleaved=%hu-%hu\r\n", profile, cast,
            static_cast<unsigned>(t->clientRtpPort), static_cast<unsigned>(t->clientRtcpPort)));
    }
    if (s->slotsInUse > 2) {
        TRY(w.line("Session: %s\r\n", session_id(s)));
    }

    if (s->adaptationEnabled) {
        M4SDP_Record* a = nullptr;
        if (media->getAttribute(&media->context, M4SDP_k3gppAdaptationSupport, nullptr, 0, &a)
                == M4NO_ERROR
            && a != nullptr) {
            s->adaptationOn = M4OSA_TRUE;
        }
    }
    M4OSA_UInt32 size = 0;
    if (!adaptation_size(media, s->adaptationBufferDuration, &size)) {
        s->adaptationOn = M4OSA_FALSE;
    } else if (size != 0) {
        t->adaptationBufferSize = size;
    }
    if (s->adaptationOn) {
        TRY(w.line("3GPP-Adaptation:url=\"%s\"", text(url)));
        if (size == 0) {
            TRY(w.line(";target-time=%u\r\n", static_cast<unsigned>(s->adaptationTargetTime)));
        } else {
            TRY(w.line(";target-time=%u;size=%u\r\n",
                static_cast<unsigned>(s->adaptationTargetTime), static_cast<unsigned>(size)));
        }
    }
    if (s->bandwidth != 0) {
        TRY(w.line("Bandwidth: %d\r\n", static_cast<int>(s->bandwidth)));
    }
    TRY(link_char(w, s, url));
    TRY(user_agent(w, s));
    TRY(closing(w, s));
    s->lastComposed = M4RTSP_kSetup;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_ComposePlayMessage(M4RTSP_Context* s, M4OSA_UInt32 range[2])
{
    if (s == nullptr || range == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->protocol != 1) {
        return M4ERR_RTSP_BAD_PROTOCOL;
    }
    Writer w(s->request);
    TRY(w.line("PLAY %s RTSP/1.0\r\n", text(s->url)));
    TRY(cseq(w, s));
    if (s->slots[0]->sessionID != nullptr) {
        TRY(w.line("Session: %s\r\n", session_id(s)));
    }
    for (M4OSA_UInt32 n = 0; n < s->slotCapacity; n++) {
        M4RTSP_StreamSlot& slot = *s->slots[n];
        slot.rtpInfo.flags = 0;
    }

    M4RTSP_StreamSlot& aggregate = *s->slots[0];
    bool have_start = false;
    M4OSA_UInt32 start = 0;
    if (range[0] != M4RTSP_kNoTime) {
        aggregate.rangeStart = range[0];
        start = range[0];
        have_start = true;
    } else {
        if (aggregate.rangeStart != M4RTSP_kNoTime) {
            start = aggregate.rangeStart;
            have_start = true;
        }
        if (!s->firstPlay) {
            for (M4OSA_UInt32 n = 0; n < s->slotCapacity; n++) {
                M4RTSP_StreamSlot& slot = *s->slots[n];
                slot.rtpInfo.flags = M4RTSP_kSlotNotFirstPlay;
            }
        }
    }
    bool have_end = false;
    M4OSA_UInt32 end = 0;
    if (have_start) {
        if (range[1] != M4RTSP_kNoTime) {
            aggregate.rangeEnd = range[1];
            end = range[1];
            have_end = true;
        } else if (aggregate.rangeEnd != M4RTSP_kNoTime) {
            end = aggregate.rangeEnd;
            have_end = true;
        }
    }
    if (have_start && !s->switchSupported) {
        Npt a = npt(start);
        Npt b = npt(end);
        if (!have_end || b.value == 0.0) {
            TRY(w.line("Range: npt=%d.%03d-\r\n", a.seconds, a.thousandths));
        } else {
            TRY(w.line("Range: npt=%d.%03d-%d.%03d\r\n", a.seconds, a.thousandths, b.seconds,
                b.thousandths));
        }
    }
    if (s->switchSupported && s->switchCount > 0 && s->switchEntries != nullptr) {
        TRY(w.line("Require: %s\r\n", "3gpp-switch"));
        TRY(w.line("switch-stream: "));
        for (M4OSA_UInt32 i = 0; i < s->switchCount; i++) {
            const M4RTSP_SwitchEntry& e = s->switchEntries[i];
            if (e.oldUrl != nullptr) {
                TRY(w.line("old=%s,", text(e.oldUrl)));
            }
            if (e.newUrl != nullptr) {
                TRY(w.line("new=%s,", text(e.newUrl)));
            }
        }
        w.drop_last();
        TRY(w.line("\r\n"));
    }
    TRY(link_char(w, s, s->url));
    TRY(user_agent(w, s));
    TRY(closing(w, s));
    s->lastComposed = M4RTSP_kPlay;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_ComposePauseMessage(M4RTSP_Context* s, M4OSA_UInt32 position)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->protocol != 1) {
        return M4ERR_RTSP_BAD_PROTOCOL;
    }
    Writer w(s->request);
    TRY(w.line("PAUSE %s RTSP/1.0\r\n", text(s->slots[0]->absoluteUrl)));
    TRY(cseq(w, s));
    TRY(w.line("Session: %s\r\n", session_id(s)));
    if (position != M4RTSP_kNoTime) {
        s->slots[0]->rangeStart = position;
        TRY(range_line(w, "Range: ", position));
    }
    TRY(user_agent(w, s));
    TRY(closing(w, s));
    s->lastComposed = M4RTSP_kPause;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_ComposeTeardownMessage(M4RTSP_Context* s, M4OSA_Void* /*ignored*/)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->protocol != 1) {
        return M4ERR_RTSP_BAD_PROTOCOL;
    }
    Writer w(s->request);
    TRY(w.line("TEARDOWN %s RTSP/1.0\r\n", text(s->slots[0]->absoluteUrl)));
    TRY(cseq(w, s));
    TRY(w.line("Session: %s\r\n", session_id(s)));
    TRY(user_agent(w, s));
    TRY(closing(w, s));
    s->lastComposed = M4RTSP_kTeardown;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_ComposeOptionsKeepAliveMessage(M4RTSP_Context* s)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    Writer w(s->request);
    TRY(w.line("OPTIONS %s RTSP/1.0\r\n", text(s->url)));
    TRY(cseq(w, s));
    if (s->slots[0]->sessionID != nullptr) {
        TRY(w.line("Session: %s\r\n", session_id(s)));
    }
    TRY(supported(w));
    TRY(user_agent(w, s));
    TRY(w.line("\r\n"));
    s->lastComposed = M4RTSP_kOptionsKeepAlive;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_ComposeGetParameterPVArtMessage(M4RTSP_Context* s, M4OSA_Void* /*ignored*/)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    Writer w(s->request);
    TRY(w.line("GET_PARAMETER %s RTSP/1.0\r\n", text(s->slots[0]->absoluteUrl)));
    TRY(cseq(w, s));
    TRY(w.line("Session: %s\r\n", session_id(s)));
    TRY(w.line("Accept: %s\r\n", "X-MP4V-IMAGE"));
    TRY(w.line("Content-Type: %s\r\n", "text/parameters"));
    TRY(w.line("Content-Length: %s\r\n\r\n", "7"));
    TRY(w.line("%s\r\n", "Image"));
    s->lastComposed = M4RTSP_kPictureGetParameter;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_ComposeRedirectResponse(M4RTSP_Context* s, M4OSA_Bool sessionHeader)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    Writer w(s->answer);
    TRY(w.line("RTSP/1.0 200 OK\r\n"));
    TRY(server_cseq(w, s));
    TRY(w.line("Location: %s\r\n", text(s->url)));
    if (sessionHeader) {
        TRY(w.line("Session: %s\r\n", session_id(s)));
    }
    s->slots[0]->rangeStart = s->redirectRangeStart;
    if (s->redirectRangeEnd != M4RTSP_kNoTime) {
        s->slots[0]->rangeEnd = M4RTSP_kNoTime;
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    s->slots[0]->rangeEnd = M4RTSP_kNoTime;
    if (s->redirectRangeStart != M4RTSP_kNoTime) {
        TRY(range_line(w, "Range: ", s->redirectRangeStart));
    }
    TRY(user_agent(w, s));
    TRY(closing(w, s));
    s->lastComposed = M4RTSP_kRedirectAnswer;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_ComposeGetParameterResponse(M4RTSP_Context* s, const M4OSA_Char* body)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    Writer w(s->answer);
    if (body == nullptr) {
        TRY(w.line("RTSP/1.0 200 OK - Still Alive\r\n"));
    } else {
        TRY(w.line("RTSP/1.0 200 OK\r\n"));
    }
    TRY(server_cseq(w, s));
    TRY(w.line("Session: %s\r\n", session_id(s)));
    if (body != nullptr) {
        TRY(w.line("Content-Length: %hu\r\n",
            static_cast<unsigned>(static_cast<M4OSA_UInt16>(std::strlen(text(body))))));
        TRY(w.line("Content-Type : %s\r\n", "text/parameters"));
        TRY(w.line("User-Agent: %s\r\n\r\n", text(s->userAgent)));
        TRY(w.line("%s\r\n", text(body)));
    } else {
        TRY(w.line("User-Agent: %s\r\n\r\n", text(s->userAgent)));
    }
    TRY(w.line("\r\n"));
    s->lastComposed = M4RTSP_kGetParameterAnswer;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_ComposeSetParameterResponse(M4RTSP_Context* s)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    Writer w(s->answer);
    TRY(w.line("RTSP/1.0 501 Not Implemented\r\n"));
    TRY(server_cseq(w, s));
    TRY(w.line("Session: %s\r\n", session_id(s)));
    return w.line("\r\n");
}

M4OSA_ERR M4RTSP_ComposeOptionsResponse(M4RTSP_Context* s)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    Writer w(s->answer);
    TRY(w.line("RTSP/1.0 200 OK\r\n"));
    TRY(server_cseq(w, s));
    TRY(w.line("Session: %s\r\n", session_id(s)));
    return w.line("\r\n");
}
