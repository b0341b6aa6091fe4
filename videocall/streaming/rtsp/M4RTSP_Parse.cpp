// Readers of the RTSP messages on the control connection: status and request lines, header
// fields and the message readers that fill the session record. They work in place on the
// received text, which ends with a NUL byte; nothing is read past that end, and a body (SDP,
// parameters, picture) is taken only when it lies inside what was received.
#include "M4RTSP_Context.h"

#include "M4OSA_CharStar.h"
#include "M4OSA_Memory.h"
#include "M4TOOL_URI.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

constexpr M4OSA_CoreID kRtspCore = 0x13;
constexpr M4OSA_ERR kUnknownHeader = 1; // not an error: the caller skips the line

#define TRY(expr)                                                                                  \
    do {                                                                                           \
        M4OSA_ERR err_ = (expr);                                                                   \
        if (err_ != M4NO_ERROR)                                                                    \
            return err_;                                                                           \
    } while (0)

using Pos = char*;

char* chars(M4OSA_Char* p) { return reinterpret_cast<char*>(p); }

const M4OSA_Char* uc(const char* p) { return reinterpret_cast<const M4OSA_Char*>(p); }

bool blank(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(Pos& p, const char* end)
{
    while (p < end && blank(*p)) {
        p++;
    }
}

void skip_line(Pos& p, char* end)
{
    while (p < end && *p != '\n') {
        p++;
    }
    if (p < end) {
        p++;
    }
}

// End of the line's value: the first CR or LF (or the end of the text).
char* line_end(char* p, char* end)
{
    while (p < end && *p != '\r' && *p != '\n') {
        p++;
    }
    return p;
}

bool starts(const char* p, const char* end, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

bool starts_nocase(const char* p, const char* end, const char* prefix)
{
    size_t n = std::strlen(prefix);
    if (static_cast<size_t>(end - p) < n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if (M4OSA_chrToLower(static_cast<unsigned char>(p[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

void lowercase(char* p, char* end)
{
    for (; p < end; p++) {
        *p = static_cast<char>(M4OSA_chrToLower(static_cast<unsigned char>(*p)));
    }
}

char* text_end(M4RTSP_Context* s) { return chars(s->reception) + std::strlen(chars(s->reception)); }

// A copy of [b, b + n) into *slot, the old text freed.
M4OSA_ERR store(M4OSA_Char** slot, const char* b, size_t n, const char* label)
{
    auto* copy = static_cast<M4OSA_Char*>(
        M4OSA_malloc(static_cast<M4OSA_UInt32>(n + 1), kRtspCore, uc(label)));
    if (copy == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memcpy(copy, b, n);
    copy[n] = '\0';
    M4OSA_free(*slot);
    *slot = copy;
    return M4NO_ERROR;
}

// Numbers: a value that cannot be read leaves *ok false and the value 0.
template <typename T>
T number(char* p, char** stop, bool* ok = nullptr, M4OSA_chrNumBase base = M4OSA_kchrDec)
{
    T v = 0;
    M4OSA_Char* e = nullptr;
    M4OSA_ERR err;
    if constexpr (sizeof(T) == 1) {
        err = M4OSA_chrGetUInt8(uc(p), &v, &e, base);
    } else if constexpr (sizeof(T) == 2) {
        err = M4OSA_chrGetUInt16(uc(p), &v, &e, base);
    } else {
        err = M4OSA_chrGetUInt32(uc(p), &v, &e, base);
    }
    bool good = err == M4NO_ERROR && e != nullptr && chars(e) != p;
    if (!good) {
        v = 0;
        e = nullptr;
    }
    if (ok != nullptr) {
        *ok = good;
    }
    if (stop != nullptr) {
        *stop = e != nullptr ? chars(e) : p;
    }
    return v;
}

// Seconds as written in npt ranges to milliseconds; false for what is not a plain time.
bool npt_ms(char* p, char** stop, M4OSA_UInt32* ms)
{
    *stop = p;
    if (p == nullptr || !(M4OSA_isdigit(static_cast<unsigned char>(*p)) || *p == '.')) {
        return false; // "now", signs, blanks and the like are open values
    }
    double seconds = 0.0;
    M4OSA_Char* e = nullptr;
    if (M4OSA_chrGetDouble(uc(p), &seconds, &e) != M4NO_ERROR || e == nullptr) {
        return false;
    }
    double v = seconds * 1000000.0 / 1000.0;
    if (!std::isfinite(v) || v < 0.0 || v >= 4294967296.0) {
        return false;
    }
    *ms = static_cast<M4OSA_UInt32>(v);
    *stop = chars(e);
    return true;
}

M4OSA_ERR read_cseq(M4RTSP_Context* s, Pos& p, char* end)
{
    skip_blanks(p, end);
    s->answerCSeq = number<M4OSA_UInt16>(p, nullptr);
    skip_line(p, end);
    return M4NO_ERROR;
}

M4OSA_ERR read_server_cseq(M4RTSP_Context* s, Pos& p, char* end)
{
    skip_blanks(p, end);
    s->serverRequestCSeq = number<M4OSA_UInt32>(p, nullptr);
    skip_line(p, end);
    return M4NO_ERROR;
}

M4OSA_UInt16 read_content_length(Pos& p, char* end)
{
    skip_blanks(p, end);
    M4OSA_UInt16 n = number<M4OSA_UInt16>(p, nullptr);
    skip_line(p, end);
    return n;
}

M4OSA_ERR read_content_type(M4RTSP_Context* s, Pos& p, char* end)
{
    skip_blanks(p, end);
    bool ok = true;
    if (s->messageClass == M4RTSP_kClassSuccess || s->messageClass == M4RTSP_kClassRedirection) {
        ok = starts(p, end, "application/sdp");
    } else if (s->messageClass == M4RTSP_kClassGetParameter) {
        ok = starts(p, end, "text/parameters");
    }
    skip_line(p, end);
    return ok ? M4NO_ERROR : M4ERR_RTSP_BAD_MESSAGE;
}

M4OSA_ERR read_content_xx(Pos& p, char* end, M4OSA_Char** out)
{
    skip_blanks(p, end);
    char* v = p;
    while (v < end && !blank(*v) && *v != '\r' && *v != '\n') {
        v++;
    }
    if (v == p) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    TRY(store(out, p, static_cast<size_t>(v - p), "DecomposeContentXX : value"));
    p = v;
    skip_line(p, end);
    return M4NO_ERROR;
}

M4OSA_ERR read_location(Pos& p, char* end, M4OSA_Char** out)
{
    skip_blanks(p, end);
    char* v = line_end(p, end);
    if (v == p) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    char* last = v;
    while (last > p && blank(last[-1])) {
        last--;
    }
    TRY(store(out, p, static_cast<size_t>(last - p), "DecomposeLocation : value"));
    p = v;
    skip_line(p, end);
    return M4NO_ERROR;
}

M4OSA_ERR read_server(M4RTSP_Context* s, Pos& p, char* end)
{
    if (s->server != nullptr) {
        skip_line(p, end);
        return M4NO_ERROR;
    }
    skip_blanks(p, end);
    char* v = line_end(p, end);
    if (v == p) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    TRY(store(&s->server, p, static_cast<size_t>(v - p), "DecomposeServer : value"));
    p = v;
    skip_line(p, end);
    return M4NO_ERROR;
}

M4OSA_ERR read_supported(M4RTSP_Context* s, Pos& p, char* end)
{
    skip_blanks(p, end);
    char* v = line_end(p, end);
    while (p < v) {
        skip_blanks(p, v);
        if (starts(p, v, "3gpp-switch")) {
            s->switchSupported = M4OSA_TRUE;
        }
        while (p < v && *p != ',') {
            p++;
        }
        if (p < v) {
            p++;
        }
    }
    skip_line(p, end);
    return M4NO_ERROR;
}

M4OSA_ERR read_session(M4RTSP_Context* s, Pos& p, char* end)
{
    skip_blanks(p, end);
    char* v = p;
    while (v < end && !blank(*v) && *v != '\r' && *v != '\n' && *v != ';') {
        v++;
    }
    if (s->slotsInUse <= 3) {
        TRY(store(&s->slots[0]->sessionID, p, static_cast<size_t>(v - p),
            "DecomposeSession :p_RTSPcontext->p_SDPhandlerStruct[0].sessionID"));
    } else {
        const char* id = s->slots[0]->sessionID != nullptr ? chars(s->slots[0]->sessionID) : "";
        if (!starts(p, end, id)) {
            return M4ERR_RTSP_BAD_MESSAGE;
        }
    }
    p = v;
    skip_line(p, end);
    return M4NO_ERROR;
}

M4OSA_ERR read_rtcp_interval(Pos& p, char* end, M4OSA_UInt32* ms)
{
    skip_blanks(p, end);
    M4OSA_UInt32 v = number<M4OSA_UInt32>(p, nullptr);
    if (ms != nullptr) {
        *ms = v;
    }
    skip_line(p, end);
    return M4NO_ERROR;
}

// The "C, S, e, q" test of requests and short answers: the rest of the text has a header.
M4OSA_ERR has_cseq_letters(Pos p, char* end)
{
    for (; p < end; p++) {
        if (*p == 'C' || *p == 'S' || *p == 'e' || *p == 'q') {
            return M4NO_ERROR;
        }
    }
    return M4ERR_RTSP_BAD_MESSAGE;
}

// Scans the header block after the first line. on_header(name, p) is called with the name
// lowercased and p after the ':'; it returns kUnknownHeader to have the line skipped.
// on_other(p) sees lines without ':' and returns kUnknownHeader to have them skipped.
template <typename H, typename O>
M4OSA_ERR scan(M4RTSP_Context* s, Pos& p, char* end, bool recordNext, H on_header, O on_other)
{
    skip_line(p, end);
    while (p < end) {
        skip_blanks(p, end);
        if (p >= end) {
            break;
        }
        char* eol = line_end(p, end);
        char* colon = static_cast<char*>(std::memchr(p, ':', static_cast<size_t>(eol - p)));
        if (colon != nullptr) {
            lowercase(p, colon);
            char* name = p;
            p = colon + 1;
            M4OSA_ERR err = on_header(name, p);
            if (err == kUnknownHeader) {
                skip_line(p, end);
            } else if (err != M4NO_ERROR) {
                return err;
            }
            continue;
        }
        bool empty = p == eol;
        M4OSA_ERR err = on_other(p);
        if (err == kUnknownHeader) {
            skip_line(p, end);
            if (empty && recordNext) {
                s->nextMessage = reinterpret_cast<M4OSA_Char*>(p);
            }
        } else if (err != M4NO_ERROR) {
            return err;
        }
    }
    return M4NO_ERROR;
}

M4OSA_ERR skip_other(Pos&) { return kUnknownHeader; }

bool is(const char* name, const char* known)
{
    return std::strncmp(name, known, std::strlen(known)) == 0;
}

// Both scans of a message start at the reception pointer.
Pos start(M4RTSP_Context* s) { return chars(s->reception); }

bool in_multicast(const M4OSA_UInt8* address) { return address[0] >= 224 && address[0] <= 239; }

// The session's connection line, or the stream's own when the description has one per media.
M4OSA_ERR connection(M4RTSP_Context* s, M4SDP_Handler* media, const M4SDP_ConnectionRecord** c)
{
    M4SDP_Record* r = nullptr;
    for (M4SDP_Handler* h : {s->slots[0]->sdpHandler, media}) {
        if (h != nullptr && h->getRecord(&h->context, M4SDP_kConnection, 0, 0, &r) == M4NO_ERROR
            && r != nullptr && r->value != nullptr) {
            break;
        }
        r = nullptr;
    }
    if (r == nullptr) {
        return M4ERR_RTSP_NO_CONNECTION_RECORD;
    }
    *c = static_cast<const M4SDP_ConnectionRecord*>(r->value);
    return M4NO_ERROR;
}

M4OSA_ERR resolve(M4RTSP_Context* s, char* b, char* e, M4OSA_UInt8* address)
{
    if (s->net == nullptr || s->net->hostResolve == nullptr) {
        return M4ERR_PARAMETER;
    }
    char host[256];
    size_t n = static_cast<size_t>(e - b);
    if (n >= sizeof host) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    std::memcpy(host, b, n);
    host[n] = '\0';
    M4STACK_NetAddress a{};
    TRY(s->net->hostResolve(uc(host), &a));
    std::memcpy(address, a.address, 16);
    return M4NO_ERROR;
}

} // namespace

void M4RTSP_FreeTexts(M4RTSP_Context* s)
{
    M4OSA_Char** texts[] = {&s->contentBase, &s->contentLocation, &s->server, &s->sdpText,
        &s->redirectLocation, &s->getParameterBody, &s->url, &s->slots[0]->sessionID};
    for (M4OSA_Char** t : texts) {
        M4OSA_free(*t);
        *t = nullptr;
    }
    M4OSA_free(s->picture);
    s->picture = nullptr;
}

// reach-kept: the month name for a date header; nothing in the system composes one
M4OSA_ERR IntToMonth(M4OSA_UInt32 month, const M4OSA_Char** name)
{
    static const char* const kMonths[]
        = {"Jan", "Feb", "March", "Apr", "May", "June", "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};
    if (name == nullptr || month < 1 || month > 12) {
        return M4ERR_PARAMETER;
    }
    *name = uc(kMonths[month - 1]);
    return M4NO_ERROR;
}

M4OSA_ERR DecomposeStatusLine(M4RTSP_Context* s, M4OSA_Char** position)
{
    if (s == nullptr || position == nullptr || *position == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = chars(*position);
    char* end = p + std::strlen(p);
    skip_blanks(p, end);
    if (!starts(p, end, "RTSP/1.0")) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    p += 8;
    skip_blanks(p, end);
    bool ok = false;
    char* stop = nullptr;
    M4OSA_UInt32 code = number<M4OSA_UInt32>(p, &stop, &ok);
    if (!ok) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    p = stop;
    while (p < end && !blank(*p) && *p != '\r' && *p != '\n') {
        p++;
    }
    skip_blanks(p, end);
    switch (code / 100) {
    case 2:
        s->messageClass = M4RTSP_kClassSuccess;
        skip_line(p, end);
        *position = reinterpret_cast<M4OSA_Char*>(p);
        return M4NO_ERROR;
    case 1:
        s->messageClass = M4RTSP_kClassInformational;
        break;
    case 3:
        s->messageClass = code == 301 || code == 302 || code == 305 ? M4RTSP_kClassRedirection
                                                                    : M4RTSP_kClassError;
        break;
    case 4:
    case 5:
        s->messageClass = M4RTSP_kClassError;
        break;
    default:
        s->messageClass = M4RTSP_kClassError;
        s->errorStatus = 0;
        skip_line(p, end);
        *position = reinterpret_cast<M4OSA_Char*>(p);
        return M4NO_ERROR;
    }
    s->errorStatus = code;
    char* phrase = p;
    while (p < end && *p != '\n') {
        p++;
    }
    size_t n = static_cast<size_t>(p - phrase);
    if (n > sizeof s->reasonPhrase - 1) {
        n = sizeof s->reasonPhrase - 1;
    }
    std::memcpy(s->reasonPhrase, phrase, n);
    s->reasonPhrase[n] = '\0';
    skip_line(p, end);
    *position = reinterpret_cast<M4OSA_Char*>(p);
    return M4NO_ERROR;
}

M4OSA_ERR DecomposeRequestLine(M4RTSP_Context* s, M4OSA_Char** position)
{
    if (s == nullptr || position == nullptr || *position == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = chars(*position);
    char* end = p + std::strlen(p);
    skip_blanks(p, end);
    static const struct {
        const char* method;
        M4OSA_UInt32 kind;
    } kMethods[] = {{"REDIRECT", M4RTSP_kClassRedirect},
        {"GET_PARAMETER", M4RTSP_kClassGetParameter}, {"SET_PARAMETER", M4RTSP_kClassSetParameter},
        {"END_OF_STREAM", M4RTSP_kClassEndOfStream}, {"OPTIONS", M4RTSP_kClassOptions}};
    for (const auto& m : kMethods) {
        if (!starts(p, end, m.method)) {
            continue;
        }
        s->messageClass = m.kind;
        p += std::strlen(m.method);
        if (m.kind == M4RTSP_kClassOptions) {
            *position = reinterpret_cast<M4OSA_Char*>(p);
            return M4NO_ERROR;
        }
        skip_blanks(p, end);
        const char* url
            = s->slots[0]->absoluteUrl != nullptr ? chars(s->slots[0]->absoluteUrl) : "";
        size_t n = std::strlen(url);
        if (n == 0 || static_cast<size_t>(end - p) < n - 1 || std::memcmp(p, url, n - 1) != 0) {
            return M4ERR_RTSP_BAD_MESSAGE;
        }
        // A missing last character is tolerated: the request may name the URL without its '/'.
        p += (static_cast<size_t>(end - p) >= n && p[n - 1] == url[n - 1]) ? n : n - 1;
        skip_blanks(p, end);
        if (!starts(p, end, "RTSP/1.0")) {
            return M4ERR_RTSP_BAD_MESSAGE;
        }
        *position = reinterpret_cast<M4OSA_Char*>(p);
        return M4NO_ERROR;
    }
    return M4ERR_RTSP_BAD_MESSAGE;
}

M4OSA_ERR MiniParsingResponse(M4RTSP_Context* s)
{
    if (s == nullptr || s->reception == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_Char* position = s->reception;
    if (DecomposeStatusLine(s, &position) != M4NO_ERROR) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    Pos p = chars(position);
    char* end = text_end(s);
    while (p < end) {
        skip_blanks(p, end);
        char* eol = line_end(p, end);
        char* colon = static_cast<char*>(std::memchr(p, ':', static_cast<size_t>(eol - p)));
        if (colon != nullptr && colon - p == 4 && starts_nocase(p, end, "cseq")) {
            p = colon + 1;
            return read_cseq(s, p, end);
        }
        skip_line(p, end);
    }
    return M4ERR_RTSP_BAD_MESSAGE;
}

M4OSA_ERR MiniParsingRequest(M4RTSP_Context* s)
{
    if (s == nullptr || s->reception == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_Char* position = s->reception;
    return DecomposeRequestLine(s, &position) == M4NO_ERROR ? M4NO_ERROR : M4ERR_RTSP_BAD_MESSAGE;
}

M4OSA_ERR DecomposeRange(M4RTSP_Context* s, M4OSA_Char** position, M4OSA_UInt32* startMs,
    M4OSA_UInt32* stopMs, M4OSA_Char* endText, M4OSA_Bool clear)
{
    if (s == nullptr || position == nullptr || *position == nullptr || endText == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = chars(*position);
    char* end = chars(endText);
    skip_blanks(p, end);
    if (!starts(p, end, "npt=")) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    p += 4;
    skip_blanks(p, end);
    char* eol = line_end(p, end);
    char* stop = nullptr;
    M4OSA_UInt32 ms = 0;
    if (npt_ms(p, &stop, &ms) && stop <= eol) {
        if (startMs != nullptr) {
            *startMs = ms;
        }
        s->slots[0]->rangeStart = ms;
        for (M4OSA_UInt32 n = 0; n < s->slotCapacity; n++) {
            M4RTSP_StreamSlot& slot = *s->slots[n];
            slot.rtpInfo.flags |= M4RTSP_kSlotRangeRead;
        }
    } else if (clear) {
        s->slots[0]->rangeStart = M4RTSP_kNoTime;
    }
    // The end bound is looked for on this line only, not in the headers that follow.
    char* dash = static_cast<char*>(std::memchr(p, '-', static_cast<size_t>(eol - p)));
    if (dash != nullptr && dash + 1 < eol && npt_ms(dash + 1, &stop, &ms) && stop <= eol) {
        if (stopMs != nullptr) {
            *stopMs = ms;
        }
        s->slots[0]->rangeEnd = ms;
    }
    p = eol;
    skip_line(p, end);
    *position = reinterpret_cast<M4OSA_Char*>(p);
    return M4NO_ERROR;
}

M4OSA_ERR DecomposeTransport(M4RTSP_Context* s, M4OSA_Char** position, M4RTSP_Transport* t)
{
    if (s == nullptr || position == nullptr || *position == nullptr || t == nullptr
        || s->slotsInUse < 1 || s->slotsInUse > s->slotCapacity) {
        return M4ERR_PARAMETER;
    }
    std::memcpy(t->serverRtpAddress, s->serverAddress, 16);
    std::memcpy(t->serverRtcpAddress, s->serverAddress, 16);
    Pos p = chars(*position);
    char* end = p + std::strlen(p);
    skip_blanks(p, end);
    char* vend = line_end(p, end);
    if (vend - p < 3) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    char* tok = p;
    while (tok < vend && *tok != ';' && !blank(*tok)) {
        tok++;
    }
    lowercase(p, tok);

    M4SDP_Handler* media = s->slots[s->slotsInUse - 1]->sdpHandler;
    M4SDP_Record* r = nullptr;
    if (media == nullptr || media->getRecord(&media->context, M4SDP_kMedia, 0, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr) {
        return M4ERR_RTSP_NO_MEDIA_RECORD;
    }
    const auto* m = static_cast<const M4SDP_MediaRecord*>(r->value);
    static const char* const kUdp[] = {"udp"};
    static const char* const kTcp[] = {"rtp/avp/tcp"};
    static const char* const kRtp[] = {"rtp/avp/udp", "rtp/avp", "x-real-rdt/udp"};
    const char* const* expected = m->transport != 0 ? kUdp : s->tcpInterleaved ? kTcp : kRtp;
    size_t count = m->transport != 0 || s->tcpInterleaved ? 1 : 3;
    bool matched = false;
    for (size_t i = 0; i < count && !matched; i++) {
        size_t n = std::strlen(expected[i]);
        matched = static_cast<size_t>(tok - p) == n && std::memcmp(p, expected[i], n) == 0;
    }
    if (!matched || tok >= vend || *tok != ';') {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    p = tok + 1;

    bool multicast = false;
    bool sourceKnown = false;
    int counter = 1;
    while (p < vend) {
        skip_blanks(p, vend);
        char* pend = static_cast<char*>(std::memchr(p, ';', static_cast<size_t>(vend - p)));
        if (pend == nullptr) {
            pend = vend;
        }
        char* eq = static_cast<char*>(std::memchr(p, '=', static_cast<size_t>(pend - p)));
        if (eq == nullptr) {
            if (pend > p) {
                lowercase(p, pend);
                const M4SDP_ConnectionRecord* c = nullptr;
                TRY(connection(s, media, &c));
                multicast = in_multicast(c->address);
                t->multicast = multicast ? 1 : 0;
                const char* cast = multicast ? "multicast" : "unicast";
                if (static_cast<size_t>(pend - p) != std::strlen(cast)
                    || std::memcmp(p, cast, std::strlen(cast)) != 0) {
                    return M4ERR_RTSP_BAD_MESSAGE;
                }
                counter++;
            }
        } else {
            lowercase(p, eq);
            char* v = eq + 1;
            if (starts(p, eq, "source")) {
                M4OSA_ERR err = resolve(s, v, pend, t->serverRtpAddress);
                if (err == M4NO_ERROR) {
                    std::memcpy(t->serverRtcpAddress, t->serverRtpAddress, 16);
                    sourceKnown = true;
                } else if (err == M4ERR_PARAMETER) {
                    return err;
                } else if (!sourceKnown) {
                    std::memcpy(t->serverRtpAddress, s->serverAddress, 16);
                    std::memcpy(t->serverRtcpAddress, s->serverAddress, 16);
                }
                t->serverRtpFlag = 0;
                t->serverRtcpFlag = 0;
            } else if (multicast && (starts(p, eq, "dest_addr") || starts(p, eq, "src_addr"))) {
                return t->multicast ? M4ERR_RTSP_BAD_PROTOCOL : M4ERR_RTSP_BAD_MESSAGE;
            } else if (starts(p, eq, "destination")) {
                M4OSA_UInt8* rtp = multicast ? t->serverRtpAddress : t->clientRtpAddress;
                M4OSA_UInt8* rtcp = multicast ? t->serverRtcpAddress : t->clientRtcpAddress;
                M4OSA_ERR err = resolve(s, v, pend, rtp);
                if (err == M4ERR_PARAMETER) {
                    return err;
                }
                if (err == M4NO_ERROR) {
                    std::memcpy(rtcp, rtp, 16);
                }
                if (multicast) {
                    t->serverRtpFlag = 0;
                    t->serverRtcpFlag = 0;
                }
            } else if (starts(p, eq, "client_port")) {
                // the ports sent in the request stay
            } else if (starts(p, eq, "server_port")) {
                char* stop = nullptr;
                t->serverRtpPort = number<M4OSA_UInt16>(v, &stop);
                if (t->serverRtpPort == 0) {
                    return M4ERR_RTSP_BAD_MESSAGE;
                }
                if (stop < pend && *stop == '-') {
                    t->serverRtcpPort = number<M4OSA_UInt16>(stop + 1, nullptr);
                    if (t->serverRtcpPort == 0) {
                        return M4ERR_RTSP_BAD_MESSAGE;
                    }
                }
                if (!s->tcpInterleaved) {
                    counter++;
                }
            } else if (multicast && starts(p, eq, "port")) {
                M4OSA_UInt16 port = number<M4OSA_UInt16>(v, nullptr);
                if (!t->multicast || port == 0) {
                    return M4ERR_RTSP_BAD_MESSAGE;
                }
                t->serverRtpPort = t->serverRtcpPort = t->clientRtpPort = t->clientRtcpPort = port;
            } else if (starts(p, eq, "ssrc")) {
                bool ok = false;
                t->ssrc = number<M4OSA_UInt32>(v, nullptr, &ok, M4OSA_kchrHexa);
                if (!ok) {
                    return M4ERR_RTSP_BAD_MESSAGE;
                }
            } else if (multicast && starts(p, eq, "ttl")) {
                bool ok = false;
                M4OSA_UInt32 ttl = number<M4OSA_UInt32>(v, nullptr, &ok);
                if (!t->multicast || !ok) {
                    return M4ERR_RTSP_BAD_MESSAGE;
                }
                t->ttl = ttl;
            } else if (s->tcpInterleaved && starts(p, eq, "interleaved")) {
                bool ok = false;
                char* stop = nullptr;
                s->interleavedRtpChannel = number<M4OSA_UInt8>(v, &stop, &ok);
                if (!ok) {
                    return M4ERR_RTSP_BAD_MESSAGE;
                }
                if (stop < pend && *stop == '-') {
                    s->interleavedRtcpChannel = number<M4OSA_UInt8>(stop + 1, nullptr, &ok);
                    if (!ok) {
                        return M4ERR_RTSP_BAD_MESSAGE;
                    }
                }
                counter++;
                t->clientRtpPort = s->interleavedRtpChannel;
                t->clientRtcpPort = s->interleavedRtcpChannel;
            }
        }
        p = pend < vend ? pend + 1 : vend;
    }
    if (counter < 2) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    p = vend;
    skip_line(p, end);
    *position = reinterpret_cast<M4OSA_Char*>(p);
    return M4NO_ERROR;
}

namespace {

// The n-th '/' of a URL, or null.
const char* nth_slash(const char* b, const char* e, int n)
{
    for (; b < e; b++) {
        if (*b == '/' && --n == 0) {
            return b;
        }
    }
    return nullptr;
}

// The entry's stream: a slot's control text found in the URL, or its whole URL. A control
// text that ends the URL wins over one found only inside it, so that "stream=10" goes to its
// own stream and not to "stream=1" set up before it.
M4OSA_UInt32 rtp_info_slot(
    M4RTSP_Context* s, char* url, char* urlEnd, char* entryEnd, M4OSA_UInt32 previous)
{
    M4OSA_UInt32 inside = s->slotsInUse;
    for (M4OSA_UInt32 i = 0; i < s->slotsInUse && i < s->slotCapacity; i++) {
        const M4RTSP_StreamSlot& slot = *s->slots[i];
        if (slot.controlPart != nullptr && slot.controlPart[0] != '\0') {
            const char* control = reinterpret_cast<const char*>(slot.controlPart);
            size_t n = std::strlen(control);
            for (char* q = url; q < urlEnd; q++) {
                if (static_cast<size_t>(entryEnd - q) >= n && std::memcmp(q, control, n) == 0) {
                    if (q + n == urlEnd) {
                        return i;
                    }
                    inside = inside < i ? inside : i;
                }
            }
            continue;
        }
        if (slot.absoluteUrl == nullptr) {
            continue;
        }
        const char* abs = reinterpret_cast<const char*>(slot.absoluteUrl);
        size_t len = static_cast<size_t>(urlEnd - url);
        if (std::strncmp(abs, url, len) == 0) {
            return i;
        }
        const char* absEnd = abs + std::strlen(abs);
        const char* a = nth_slash(abs, absEnd, 3);
        const char* b = nth_slash(url, urlEnd, 3);
        if (a != nullptr && b != nullptr
            && static_cast<size_t>(absEnd - a) == static_cast<size_t>(urlEnd - b)
            && std::memcmp(a, b, static_cast<size_t>(urlEnd - b)) == 0) {
            return i;
        }
    }
    return inside < s->slotsInUse ? inside : previous;
}

} // namespace

M4OSA_ERR DecomposeRTPinfo(M4RTSP_Context* s, M4OSA_Char** position, M4OSA_Char* endText)
{
    if (s == nullptr || position == nullptr || *position == nullptr || endText == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = chars(*position);
    char* end = chars(endText);
    skip_blanks(p, end);
    char* vend = line_end(p, end);
    if (vend - p < 4) {
        skip_line(p, end);
        *position = reinterpret_cast<M4OSA_Char*>(p);
        return M4NO_ERROR;
    }
    // A continuation line that carries more entries is joined to this one.
    if (end - vend >= 3 && vend[0] == '\r' && vend[1] == '\n') {
        char* q = vend + 2;
        skip_blanks(q, end);
        if (starts(q, end, "url=") || starts(q, end, ",url")) {
            vend[0] = ',';
            vend[1] = ',';
            vend = line_end(q, end);
        }
    }
    bool anyRead = false;
    M4OSA_UInt32 previous = 0;
    while (p < vend) {
        char* eend = static_cast<char*>(std::memchr(p, ',', static_cast<size_t>(vend - p)));
        if (eend == nullptr) {
            eend = vend;
        }
        char* e = p;
        skip_blanks(e, eend);
        if (starts(e, eend, "url=")) {
            char* url = e + 4;
            skip_blanks(url, eend);
            char* urlEnd = url;
            while (urlEnd < eend && *urlEnd != ';' && !blank(*urlEnd)) {
                urlEnd++;
            }
            char* semi = static_cast<char*>(std::memchr(url, ';', static_cast<size_t>(eend - url)));
            if (semi != nullptr) {
                M4OSA_UInt32 i = rtp_info_slot(s, url, urlEnd, eend, previous);
                previous = i;
                M4RTSP_StreamSlot& slot = *s->slots[i];
                slot.rtpInfo.flags = static_cast<M4OSA_UInt8>(slot.rtpInfo.flags & ~0x30u);
                for (char* q = semi; q < eend; q++) {
                    if (starts(q, eend, "seq=")) {
                        slot.rtpInfo.seq = number<M4OSA_UInt16>(q + 4, nullptr);
                        slot.rtpInfo.flags |= M4RTSP_kSlotSeqRead;
                        anyRead = true;
                    } else if (starts(q, eend, "rtptime=")) {
                        slot.rtpInfo.rtpTime = number<M4OSA_UInt32>(q + 8, nullptr);
                        slot.rtpInfo.flags |= M4RTSP_kSlotRtpTimeRead;
                        anyRead = true;
                    }
                }
            }
        }
        p = eend < vend ? eend + 1 : vend;
    }
    s->rtpInfoAbsent = anyRead ? M4OSA_FALSE : M4OSA_TRUE;
    p = vend;
    skip_line(p, end);
    *position = reinterpret_cast<M4OSA_Char*>(p);
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_DecomposeDescribeMessage(M4RTSP_Context* s, M4OSA_Char** sdp)
{
    if (s == nullptr || s->reception == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = start(s);
    char* end = text_end(s);
    int count = 0;
    M4OSA_UInt16 length = 0;
    bool lengthKnown = false;
    const M4OSA_UInt32 cls = s->messageClass;
    auto on_header = [&](char* name, Pos& q) -> M4OSA_ERR {
        if (is(name, "cseq:")) {
            count++;
            return read_cseq(s, q, end);
        }
        if (is(name, "content-type:")) {
            TRY(read_content_type(s, q, end));
            count++;
            return M4NO_ERROR;
        }
        if (is(name, "content-length:")) {
            length = read_content_length(q, end);
            lengthKnown = true;
            if (length == 0 && cls != M4RTSP_kClassRedirection) {
                return M4ERR_RTSP_BAD_MESSAGE;
            }
            if (length > end - q) {
                return M4ERR_RTSP_PAST_END;
            }
            if (cls == M4RTSP_kClassSuccess && length != 0) {
                count++;
            }
            return M4NO_ERROR;
        }
        if (is(name, "content-base:")) {
            return read_content_xx(q, end, &s->contentBase);
        }
        if (is(name, "content-location:")) {
            skip_blanks(q, end);
            char* v = q;
            while (v < end && *v != '\t' && *v != '\r' && *v != '\n') {
                v++;
            }
            if (v == q) {
                return M4ERR_RTSP_BAD_MESSAGE;
            }
            M4OSA_Char* raw = nullptr;
            TRY(store(&raw, q, static_cast<size_t>(v - q),
                "M4RTSP_DecomposeDescribeMessage : contentLocation"));
            M4TOOL_URI* uri = nullptr;
            M4OSA_Char* encoded = nullptr;
            M4OSA_ERR err = M4TOOL_URICreate(&uri);
            if (err == M4NO_ERROR) {
                err = M4TOOL_URIDecode(uri, raw);
            }
            if (err == M4NO_ERROR) {
                err = M4TOOL_URIEncode(uri, &encoded);
            }
            if (err == M4NO_ERROR) {
                err = store(&s->contentLocation, chars(encoded), std::strlen(chars(encoded)),
                    "M4RTSP_DecomposeDescribeMessage: p_ContextUrls");
            }
            if (uri != nullptr) {
                (void)M4TOOL_URIDestroy(uri); // nothing left to report on a destroyed object
            }
            M4OSA_free(raw);
            if (err == M4ERR_ALLOC) {
                return err;
            }
            if (err != M4NO_ERROR) {
                return M4ERR_PARAMETER;
            }
            q = v;
            skip_line(q, end);
            return M4NO_ERROR;
        }
        if (is(name, "location:")) {
            TRY(read_location(q, end, &s->url));
            if (cls == M4RTSP_kClassRedirection) {
                count++;
            }
            return M4NO_ERROR;
        }
        if (is(name, "server:")) {
            return read_server(s, q, end);
        }
        if (is(name, "supported:")) {
            return read_supported(s, q, end);
        }
        return kUnknownHeader;
    };
    auto on_other = [&](Pos& q) -> M4OSA_ERR {
        if (!starts(q, end, "v=0")) {
            return kUnknownHeader;
        }
        if (!lengthKnown || length == 0) {
            return M4ERR_RTSP_BAD_MESSAGE;
        }
        if (length > end - q) {
            return M4ERR_RTSP_PAST_END;
        }
        TRY(store(&s->sdpText, q, length, "M4RTSP_DecomposeDescribeMessage : sdpString"));
        if (sdp != nullptr) {
            *sdp = s->sdpText;
        }
        if (cls == M4RTSP_kClassSuccess) {
            count++;
        }
        q += length; // the body is not read as headers
        return M4NO_ERROR;
    };
    TRY(scan(s, p, end, false, on_header, on_other));
    if (cls == M4RTSP_kClassRedirection) {
        return count == 3 ? M4ERR_RTSP_REDIRECTION : M4ERR_RTSP_BAD_MESSAGE;
    }
    return count == 4 ? M4NO_ERROR : M4ERR_RTSP_BAD_MESSAGE;
}

M4OSA_ERR M4RTSP_DecomposeSetupMessage(M4RTSP_Context* s, M4RTSP_Transport* t)
{
    if (s == nullptr || s->reception == nullptr || t == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = start(s);
    char* end = text_end(s);
    int count = 0;
    const M4OSA_UInt32 cls = s->messageClass;
    auto on_header = [&](char* name, Pos& q) -> M4OSA_ERR {
        if (is(name, "cseq:")) {
            count++;
            return read_cseq(s, q, end);
        }
        if (is(name, "session:")) {
            count++;
            return read_session(s, q, end);
        }
        if (is(name, "location:")) {
            TRY(read_location(q, end, &s->url));
            if (cls == M4RTSP_kClassRedirection) {
                count++;
            }
            return M4NO_ERROR;
        }
        if (is(name, "server:")) {
            return read_server(s, q, end);
        }
        if (is(name, "transport:")) {
            count++;
            M4OSA_Char* pos = reinterpret_cast<M4OSA_Char*>(q);
            TRY(DecomposeTransport(s, &pos, t));
            q = chars(pos);
            return M4NO_ERROR;
        }
        return kUnknownHeader;
    };
    TRY(scan(s, p, end, true, on_header, skip_other));
    if (cls == M4RTSP_kClassRedirection) {
        if (count != 4) {
            return M4ERR_RTSP_BAD_MESSAGE;
        }
        s->setupAnswered = M4OSA_TRUE;
        return M4ERR_RTSP_REDIRECTION;
    }
    if (count != 3) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    s->setupAnswered = M4OSA_TRUE;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_DecomposePlayMessage(
    M4RTSP_Context* s, M4OSA_UInt32 range[2], M4OSA_UInt32* rtcpInterval)
{
    if (s == nullptr || s->reception == nullptr || range == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = start(s);
    char* end = text_end(s);
    int count = 0;
    auto on_header = [&](char* name, Pos& q) -> M4OSA_ERR {
        if (is(name, "cseq:")) {
            count++;
            return read_cseq(s, q, end);
        }
        if (is(name, "session:")) {
            return read_session(s, q, end);
        }
        if (is(name, "range:")) {
            M4OSA_Char* pos = reinterpret_cast<M4OSA_Char*>(q);
            if (DecomposeRange(
                    s, &pos, &range[0], &range[1], reinterpret_cast<M4OSA_Char*>(end), M4OSA_FALSE)
                != M4NO_ERROR) {
                return M4ERR_RTSP_BAD_MESSAGE;
            }
            q = chars(pos);
            return M4NO_ERROR;
        }
        if (is(name, "rtp-info:")) {
            for (M4OSA_UInt32 i = 0; i < s->slotsInUse && i < s->slotCapacity; i++) {
                s->slots[i]->rtpInfo.seq = 0;
                s->slots[i]->rtpInfo.rtpTime = 0;
                s->slots[i]->rtpInfo.npt = M4RTSP_kNoTime;
            }
            M4OSA_Char* pos = reinterpret_cast<M4OSA_Char*>(q);
            if (DecomposeRTPinfo(s, &pos, reinterpret_cast<M4OSA_Char*>(end)) != M4NO_ERROR) {
                return M4ERR_RTSP_BAD_MESSAGE;
            }
            q = chars(pos);
            return M4NO_ERROR;
        }
        if (is(name, "rtcp-interval:")) {
            return read_rtcp_interval(q, end, rtcpInterval);
        }
        return kUnknownHeader;
    };
    TRY(scan(s, p, end, true, on_header, skip_other));
    return count == 1 ? M4NO_ERROR : M4ERR_RTSP_BAD_MESSAGE;
}

M4OSA_ERR M4RTSP_DecomposePauseMessage(M4RTSP_Context* s, M4OSA_UInt32* position)
{
    if (s == nullptr || s->reception == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = start(s);
    char* end = text_end(s);
    int count = 0;
    bool ranged = false;
    auto on_header = [&](char* name, Pos& q) -> M4OSA_ERR {
        if (is(name, "cseq:")) {
            count++;
            return read_cseq(s, q, end);
        }
        if (is(name, "session:")) {
            return read_session(s, q, end);
        }
        if (is(name, "range:")) {
            M4OSA_Char* pos = reinterpret_cast<M4OSA_Char*>(q);
            if (DecomposeRange(
                    s, &pos, nullptr, nullptr, reinterpret_cast<M4OSA_Char*>(end), M4OSA_TRUE)
                != M4NO_ERROR) {
                return M4ERR_RTSP_BAD_MESSAGE;
            }
            ranged = true;
            if (position != nullptr) {
                *position = s->slots[0]->rangeStart;
            }
            q = chars(pos);
            return M4NO_ERROR;
        }
        return kUnknownHeader;
    };
    TRY(scan(s, p, end, true, on_header, skip_other));
    if (!ranged) {
        s->slots[0]->rangeStart = M4RTSP_kNoTime;
    }
    return count == 1 ? M4NO_ERROR : M4ERR_RTSP_BAD_MESSAGE;
}

// reach-kept: the RTSP session's operation; nothing in the system calls it
M4OSA_ERR M4RTSP_DecomposeTeardownMessage(M4RTSP_Context* s)
{
    if (s == nullptr || s->reception == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = start(s);
    char* end = text_end(s);
    {
        Pos q = p;
        skip_line(q, end);
        TRY(has_cseq_letters(q, end));
    }
    int count = 0;
    bool done = false;
    auto on_header = [&](char* name, Pos& q) -> M4OSA_ERR {
        if (is(name, "cseq:")) {
            count++;
            return read_cseq(s, q, end);
        }
        if (is(name, "session:")) {
            return read_session(s, q, end);
        }
        return kUnknownHeader;
    };
    auto on_other = [&](Pos& q) -> M4OSA_ERR {
        if (q < end && (*q == '\r' || *q == '\n')) {
            skip_line(q, end);
            s->nextMessage = reinterpret_cast<M4OSA_Char*>(q);
            done = true;
            q = end; // the first empty line ends this answer
            return M4NO_ERROR;
        }
        return kUnknownHeader;
    };
    TRY(scan(s, p, end, true, on_header, on_other));
    if (done) {
        return M4NO_ERROR;
    }
    return count == 1 ? M4NO_ERROR : M4ERR_RTSP_BAD_MESSAGE;
}

M4OSA_ERR M4RTSP_DecomposeOptionsKeepAliveResponse(M4RTSP_Context* s)
{
    if (s == nullptr || s->reception == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = start(s);
    char* end = text_end(s);
    {
        Pos q = p;
        skip_line(q, end);
        TRY(has_cseq_letters(q, end));
    }
    auto on_header = [&](char* name, Pos& q) -> M4OSA_ERR {
        if (is(name, "cseq:")) {
            return read_cseq(s, q, end);
        }
        if (is(name, "session:")) {
            return read_session(s, q, end) == M4NO_ERROR ? M4NO_ERROR : M4ERR_RTSP_BAD_MESSAGE;
        }
        if (is(name, "supported:")) {
            return read_supported(s, q, end);
        }
        return kUnknownHeader;
    };
    return scan(s, p, end, true, on_header, skip_other);
}

M4OSA_ERR M4RTSP_DecomposeGetParameterPVArtMessage(
    M4RTSP_Context* s, M4OSA_UInt8** picture, M4OSA_UInt32* size)
{
    if (s == nullptr || s->reception == nullptr || picture == nullptr || size == nullptr) {
        return M4ERR_PARAMETER;
    }
    *picture = nullptr;
    *size = 0;
    Pos p = start(s);
    char* end = text_end(s);
    int count = 0;
    bool noPicture = false;
    M4OSA_UInt32 length = 0;
    auto on_header = [&](char* name, Pos& q) -> M4OSA_ERR {
        if (is(name, "cseq:")) {
            count++;
            return read_cseq(s, q, end);
        }
        if (is(name, "session:")) {
            return read_session(s, q, end);
        }
        if (is(name, "content-type")) {
            if (!starts(q, end, " X-MP4V-IMAGE")) {
                noPicture = true;
                q = end;
                return M4NO_ERROR;
            }
            return kUnknownHeader;
        }
        if (is(name, "content-leng")) {
            skip_blanks(q, end);
            length = number<M4OSA_UInt32>(q, nullptr);
            skip_line(q, end);
            return M4NO_ERROR;
        }
        return kUnknownHeader;
    };
    TRY(scan(s, p, end, false, on_header, skip_other));
    if (noPicture) {
        return M4NO_ERROR;
    }
    if (count != 1) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    // The picture begins at the NUL that ends the text and must lie inside what was received.
    size_t offset = static_cast<size_t>(end - chars(s->reception));
    if (length == 0 || s->receivedLength < offset || s->receivedLength - offset < length) {
        return M4ERR_RTSP_PAST_END;
    }
    M4OSA_free(s->picture);
    s->picture
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(length, kRtspCore, uc("PV Art I-frame buffer")));
    if (s->picture == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memcpy(s->picture, end, length);
    *picture = s->picture;
    *size = length;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_DecomposeRedirectRequest(M4RTSP_Context* s, M4OSA_Bool* sessionHeader)
{
    if (s == nullptr || s->reception == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = start(s);
    char* end = text_end(s);
    {
        Pos q = p;
        skip_line(q, end);
        TRY(has_cseq_letters(q, end));
    }
    int count = 0;
    auto on_header = [&](char* name, Pos& q) -> M4OSA_ERR {
        if (is(name, "cseq:")) {
            count++;
            return read_server_cseq(s, q, end);
        }
        if (is(name, "session:")) {
            if (sessionHeader != nullptr) {
                *sessionHeader = M4OSA_TRUE;
            }
            return read_session(s, q, end);
        }
        if (is(name, "location:")) {
            count++;
            return read_location(q, end, &s->redirectLocation);
        }
        if (is(name, "range:")) {
            M4OSA_Char* pos = reinterpret_cast<M4OSA_Char*>(q);
            if (DecomposeRange(s, &pos, &s->redirectRangeStart, &s->redirectRangeEnd,
                    reinterpret_cast<M4OSA_Char*>(end), M4OSA_FALSE)
                != M4NO_ERROR) {
                return M4ERR_RTSP_BAD_MESSAGE;
            }
            q = chars(pos);
            return M4NO_ERROR;
        }
        return kUnknownHeader;
    };
    TRY(scan(s, p, end, false, on_header, skip_other));
    return count == 2 ? M4NO_ERROR : M4ERR_RTSP_BAD_MESSAGE;
}

M4OSA_ERR M4RTSP_DecomposeGetParameterRequest(M4RTSP_Context* s, M4OSA_Char** body)
{
    if (s == nullptr || s->reception == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (body != nullptr) {
        *body = nullptr;
    }
    Pos p = start(s);
    char* end = text_end(s);
    {
        Pos q = p;
        skip_line(q, end);
        TRY(has_cseq_letters(q, end));
    }
    int count = 0;
    M4OSA_UInt16 length = 0;
    bool lengthKnown = false;
    auto on_header = [&](char* name, Pos& q) -> M4OSA_ERR {
        if (is(name, "cseq:")) {
            count++;
            return read_server_cseq(s, q, end);
        }
        if (is(name, "session:")) {
            return read_session(s, q, end);
        }
        if (is(name, "content-length:")) {
            length = read_content_length(q, end);
            if (length == 0) {
                return M4ERR_RTSP_BAD_MESSAGE;
            }
            lengthKnown = true;
            return M4NO_ERROR;
        }
        if (is(name, "content-type:")) {
            return read_content_type(s, q, end);
        }
        return kUnknownHeader;
    };
    auto on_other = [&](Pos& q) -> M4OSA_ERR {
        if (q >= end || (*q != '\r' && *q != '\n')) {
            return kUnknownHeader;
        }
        skip_line(q, end);
        if (lengthKnown) {
            if (length > end - q) {
                return M4ERR_RTSP_PAST_END; // never read past the received text
            }
            TRY(store(
                &s->getParameterBody, q, length, "DecomposeGetParameterRequest : bodyString"));
            if (body != nullptr) {
                *body = s->getParameterBody;
            }
            q += length;
            lengthKnown = false;
        }
        return M4NO_ERROR;
    };
    TRY(scan(s, p, end, false, on_header, on_other));
    return count == 1 ? M4NO_ERROR : M4ERR_RTSP_BAD_MESSAGE;
}

M4OSA_ERR M4RTSP_DecomposeOptionsRequest(M4RTSP_Context* s)
{
    if (s == nullptr || s->reception == nullptr) {
        return M4ERR_PARAMETER;
    }
    Pos p = start(s);
    char* end = text_end(s);
    {
        Pos q = p;
        skip_line(q, end);
        TRY(has_cseq_letters(q, end));
    }
    auto on_header = [&](char* name, Pos& q) -> M4OSA_ERR {
        if (is(name, "cseq:")) {
            return read_server_cseq(s, q, end);
        }
        return kUnknownHeader;
    };
    return scan(s, p, end, false, on_header, skip_other);
}
