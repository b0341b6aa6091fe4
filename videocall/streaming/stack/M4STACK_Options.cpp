// The streaming stack's options and session queries: most are routed to the RTSP session, to a
// stream's RTP reader or to its depacketizer; the rest read or write the stack's own fields.
#include "M4STACK_internal.h"

#include "M4DVBH_Source.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"

#include <cstring>
#include <strings.h>

namespace {

// Translates option ids into calls on the session, a reader or a depacketizer, or into fields of
// the stack context. Both entry points check the context and, for the ids listed in their
// per-stream predicate, look up the stream before the switch runs. Those values carry the stream
// index in word 0 and the payload from word 1 on. Notices are the exception in timing: they can
// arrive before any stream exists, so they are kept in a table as well as handed to a reader. The
// functions at the end answer RTP-Info, picture and asset queries with caller-supplied records.
constexpr M4OSA_UInt32 kUnknownOption = 0x8000000Au;

// The null test comes first because the tag is read through the pointer; a context whose tag
// differs is refused in the same way.
bool valid(const M4STACK_Context* s) { return s != nullptr && s->tag == M4STACK_kComponent; }

// Per-stream options: the value's first word is the 1-based stream index.
M4STACK_StreamContext* stream_of(M4STACK_Context* s, M4OSA_Void* value)
{
    // A null value has no index word to read, so it ends as a bad index in the callers, not as a
    // parameter error.
    if (value == nullptr) {
        return nullptr;
    }
    return M4STACK_stream(s, static_cast<M4OSA_UInt32*>(value)[0]);
}

// Without a session the answer is M4ERR_STATE and value is left untouched, so the cases built on
// this helper need no check of their own.
M4OSA_ERR rtsp_get(M4STACK_Context* s, M4OSA_UInt32 id, M4OSA_Void* value)
{
    return s->rtsp == nullptr ? M4ERR_STATE : M4RTSP_getOption(s->rtsp, id, value);
}

M4OSA_ERR rtsp_set(M4STACK_Context* s, M4OSA_UInt32 id, M4OSA_Void* value)
{
    return s->rtsp == nullptr ? M4ERR_STATE : M4RTSP_setOption(s->rtsp, id, value);
}

// Fills words 1 to 3 and leaves the index in word 0 alone, so the caller's buffer must hold four
// words. The query is keyed by the stream's media handler, and the source answers with a pointer
// to its own record, which is copied out here.
M4OSA_ERR copy_rtp_info(
    M4STACK_Context* s, M4OSA_UInt32 rtspId, M4STACK_StreamContext* st, M4OSA_UInt32* words)
{
    M4RTSP_RtpInfoQuery query{st->mediaHandler, nullptr};
    M4OSA_ERR err = M4NO_ERROR;
    // Only the plain RTP-Info id is diverted to the DVB-H source; another rtspId goes to the RTSP
    // session even when a DVB-H source is present.
    if (s->dvbh != nullptr && rtspId == M4RTSP_kOptionRtpInfo) {
        // A DVB-H session keeps its RTP-Info in its source.
        M4DVBH_RtpInfoQuery source{st->mediaHandler, nullptr};
        err = M4DVBH_getOption(s->dvbh, M4DVBH_kOptionRtpInfo, &source);
        query.info = source.info;
    } else {
        err = rtsp_get(s, rtspId, &query);
    }
    if (err != M4NO_ERROR) {
        return err;
    }
    // A successful query may still bring no record; this keeps the copy below from reading through
    // null.
    if (query.info == nullptr) {
        return M4ERR_STACK_CONTEXT;
    }
    // The copy treats the record as exactly three 32-bit words (12 bytes). If the structure grew,
    // memcpy would run past the caller's buffer, so the build stops instead.
    static_assert(sizeof(M4NET_RTPinfo) == 3 * sizeof(M4OSA_UInt32));
    std::memcpy(words + 1, query.info, sizeof(M4NET_RTPinfo));
    return M4NO_ERROR;
}

// The session-level record of a kind in the current description.
M4SDP_Record* session_record(M4STACK_Context* s, M4OSA_UInt32 kind)
{
    // A missing handler, a failed lookup and a lookup without a record all come back as null, so
    // the caller has a single case to test.
    M4SDP_Handler* h = s->sessionHandler;
    M4SDP_Record* r = nullptr;
    if (h == nullptr || h->getRecord(&h->context, kind, 0, 0, &r) != M4NO_ERROR) {
        return nullptr;
    }
    return r;
}

// Must stay in step with the switch in M4STACK_getOption: a case there that uses st without being
// listed here would dereference a null stream.
bool per_stream_get(M4OSA_UInt32 id)
{
    switch (id) {
    case 0x40E10014u:
    case 0x40E10015u:
    case 0x40E10016u:
    case 0x40E10030u:
    case 0x40E10048u:
    case 0xC0E10010u:
    case 0xC0E10011u:
    case 0xC0E10012u:
        return true;
    default:
        return false;
    }
}

// The same contract for M4STACK_setOption. The notice ids 0x80E10021 and 0x80E10023 to 0x80E10027
// stay out on purpose, since they are accepted before the streams exist and check their index
// themselves.
bool per_stream_set(M4OSA_UInt32 id)
{
    switch (id) {
    case 0x80E10020u:
    case 0x80E10035u:
    case 0x80E10036u:
    case 0x80E10049u:
    case 0x80E1004Eu:
    case 0xC0E10010u:
    case 0xC0E10011u:
    case 0xC0E10012u:
    case 0xC0E10039u:
        return true;
    default:
        return false;
    }
}

// The asset kind a 3GPP asset value names in its "{Kind=..." form: 1 title, 2 description,
// 3 copyright, 4 performer, 5 author, 6 genre, 7 rating, 8 classification, 9 keywords,
// 10 location, 11 album, 12 recording year; 0 for any other.
M4OSA_UInt32 asset_kind(const M4OSA_Char* text)
{
    // The position in this table plus one is the returned kind, so reordering or inserting names
    // changes the numbers callers receive.
    static const char* const kNames[] = {"Title", "Description", "Copyright", "Performer", "Author",
        "Genre", "Rating", "Classification", "Keywords", "Location", "Album", "RecordingYear"};
    if (text == nullptr) {
        return 0;
    }
    // Skips the opening brace and blanks in whatever order they come, so "{Album=", " {Album=" and
    // "Album=" are read alike.
    while (*text == ' ' || *text == '{') {
        text++;
    }
    // Length of the name up to the equals sign, or of the whole text when there is none. For
    // "{Album=Live}" n is 5, the match is at i = 10 and the result is 11.
    const size_t n = std::strcspn(text, "=");
    for (M4OSA_UInt32 i = 0; i < sizeof kNames / sizeof kNames[0]; i++) {
        // Comparing lengths first demands a whole-name match: "Titles=" has n = 6 and does not
        // pass for "Title". Case is ignored, so "title=" gives 1.
        if (std::strlen(kNames[i]) == n && strncasecmp(text, kNames[i], n) == 0) {
            return i + 1;
        }
    }
    return 0;
}

// Two values of unknown kind both map to 0, so they count as the same kind when bloc and mediaKind
// agree too.
bool same_run(const M4SDP_AssetRecord& a, const M4SDP_AssetRecord& b)
{
    return a.bloc == b.bloc && a.mediaKind == b.mediaKind
        && asset_kind(a.value) == asset_kind(b.value);
}

} // namespace

// Reads one option into value, whose layout depends on the id. After the lookup below, st is
// non-null for exactly the ids in per_stream_get and null for the rest. Most per-stream cases
// write from word 1 on and return M4ERR_STATE while the stream has no reader; the cases that
// answer with zeros instead do so explicitly.
M4OSA_ERR M4STACK_getOption(M4STACK_Context* s, M4OSA_UInt32 id, M4OSA_Void* value)
{
    if (!valid(s) || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* words = static_cast<M4OSA_UInt32*>(value);
    M4STACK_StreamContext* st = nullptr;
    if (per_stream_get(id)) {
        st = stream_of(s, value);
        if (st == nullptr) {
            return M4ERR_STACK_BAD_INDEX;
        }
    }
    switch (id) {
    case 0x40E10007u:
        return rtsp_get(s, M4RTSP_kOptionLastError, value);
    case 0x40E10008u:
        return rtsp_get(s, M4RTSP_kOptionServer, value);
    case 0x40E10014u:
        if (st->reader == nullptr) {
            // Clears the 20 bytes that follow the index (four 32-bit and two 16-bit fields), so a
            // stream without a reader reports an empty summary and success.
            std::memset(words + 1, 0, 4 * sizeof(M4OSA_UInt32) + 2 * sizeof(M4OSA_UInt16));
            return M4NO_ERROR;
        }
        return M4RTPR_getOption(st->reader, M4RTPR_kOptionBufferSummary, words + 1);
    case 0x40E10015u:
        return st->reader == nullptr
            ? M4ERR_STATE
            : M4RTPR_getOption(st->reader, M4RTPR_kOptionStatistics, words + 1);
    case 0x40E10016u:
        return copy_rtp_info(s, M4RTSP_kOptionRtpInfo, st, words);
    case 0x40E10030u:
        // The size is written as 16-bit values starting at word 1, and comes from the
        // depacketizer, so no reader is needed.
        return M4STACK_depacketizerGetFrameSize(
            &st->depacketizer, reinterpret_cast<M4OSA_UInt16*>(words + 1));
    case 0x40E10032u:
    case 0x40E10033u: {
        M4SDP_Record* r = session_record(s, M4SDP_kTime);
        if (r == nullptr || r->value == nullptr) {
            return M4WAR_SDP_NOT_FOUND;
        }
        // Both ids share the one session-level time record; 0x40E10032 takes its start and
        // 0x40E10033 its stop.
        const auto* t = static_cast<const M4SDP_TimeRecord*>(r->value);
        *words = id == 0x40E10032u ? t->start : t->stop;
        return M4NO_ERROR;
    }
    // Hands the caller a fresh copy of the URI, which the caller then owns and has to free. The
    // output is set to null first, so it never holds a stale pointer on a failing path.
    case 0x40E10034u: {
        auto** out = static_cast<M4OSA_Char**>(value);
        *out = nullptr;
        M4SDP_Handler* h = s->sessionHandler;
        M4SDP_Record* r = nullptr;
        const M4OSA_ERR err
            = h == nullptr ? M4WAR_SDP_NOT_FOUND : h->getRecord(&h->context, M4SDP_kUri, 0, 0, &r);
        // A record that is missing or has no value returns err as it stands, which can be
        // M4NO_ERROR. The caller therefore has to test the pointer as well as the code.
        if (err != M4NO_ERROR || r == nullptr || r->value == nullptr) {
            return err;
        }
        const auto* text = static_cast<const M4OSA_Char*>(r->value);
        const size_t n = std::strlen(text);
        *out = static_cast<M4OSA_Char*>(M4OSA_malloc(
            static_cast<M4OSA_UInt32>(n + 1), M4STACK_kComponent, "M4STACK_getOption: URI record"));
        if (*out == nullptr) {
            return M4ERR_ALLOC;
        }
        // n + 1 bytes include the terminating zero, matching the size allocated above.
        std::memcpy(*out, text, n + 1);
        return M4NO_ERROR;
    }
    case 0x40E10037u:
        *words = s->playResult;
        return M4NO_ERROR;
    case 0x40E10038u:
        return M4STACK_get3GppAssetFromSdp(s, static_cast<M4STACK_AssetInfo*>(value));
    case 0x40E10042u:
        *static_cast<M4OSA_UInt8*>(value) = s->pauseDenied;
        return M4NO_ERROR;
    case 0x40E10044u:
        (void)rtsp_get(s, M4RTSP_kOptionRtpInfoAbsent, value);
        return M4NO_ERROR;
    case 0x40E10045u:
        return rtsp_get(s, M4RTSP_kOptionUrl, value);
    case 0x40E10047u:
        // The picture is requested from the server only when this flag is set; otherwise the
        // answer is an empty picture with success. The size field inside the record doubles as the
        // size argument of the request.
        if (s->pictureByGetParameter != 0) {
            auto* picture = static_cast<M4STACK_Picture*>(value);
            return M4STACK_internalGetPVart(s, picture, &picture->size);
        }
        static_cast<M4STACK_Picture*>(value)->data = nullptr;
        static_cast<M4STACK_Picture*>(value)->size = 0;
        return M4NO_ERROR;
    case 0x40E10048u:
        // Zeroed before the reader is asked, so a stream without a reader reports 0 with success.
        words[1] = 0;
        return st->reader == nullptr ? M4NO_ERROR
                                     : M4RTPR_getOption(st->reader, 0x40150042u, words + 1);
    case 0x40E1004Du:
        return rtsp_get(s, M4RTSP_kOptionProgress, value);
    case 0x40E10052u:
        return rtsp_get(s, M4RTSP_kOptionSessionName, value);
    case 0xC0E10002u:
        return rtsp_get(s, M4RTSP_kOptionProtocol, value);
    case 0xC0E10003u:
        *words = s->connectionTimeOut;
        return M4NO_ERROR;
    case 0xC0E10004u:
        return M4STACK_threadRtspGetTimeout(&s->threadFunctions, static_cast<M4OSA_Int32*>(value));
    case 0xC0E10005u:
        return rtsp_get(s, M4RTSP_kOptionRequestCapacity, value);
    case 0xC0E10006u:
        return rtsp_get(s, M4RTSP_kOptionReceptionCapacity, value);
    case 0xC0E10010u:
        return st->reader == nullptr
            ? M4ERR_STATE
            : M4RTPR_getOption(st->reader, M4RTPR_kOptionRtpSecondBuffer, words + 1);
    case 0xC0E10011u:
        return st->reader == nullptr
            ? M4ERR_STATE
            : M4RTPR_getOption(st->reader, M4RTPR_kOptionRtcpBuffer, words + 1);
    case 0xC0E10012u:
        return st->reader == nullptr
            ? M4ERR_STATE
            : M4RTPR_getOption(st->reader, M4RTPR_kOptionBufferSize, words + 1);
    case 0xC0E10013u:
        return rtsp_get(s, M4RTSP_kOptionClientPort, value);
    default:
        return kUnknownOption;
    }
}

// Records a notice for a stream and passes it on at once if the stream already has a reader. The
// table holds one slot per pair of index and rtpId, so repeating a notice overwrites the earlier
// one. Index 0 marks a free slot, which is why index must be 1 or higher. With no slot left the
// result is M4ERR_ALLOC.
M4OSA_ERR M4STACK_keepStreamNotice(
    M4STACK_Context* s, M4OSA_UInt32 index, M4OSA_UInt32 rtpId, const M4RTPR_BufferNotice& notice)
{
    M4STACK_StreamContext* st = M4STACK_stream(s, index);
    if (st != nullptr && st->reader != nullptr) {
        // The reader takes it now (and resolves its handles); a refused one is not kept.
        M4RTPR_BufferNotice given = notice;
        // The reader works on the copy, so anything it writes there stays out of the notice stored
        // below.
        const M4OSA_ERR err = M4RTPR_setOption(st->reader, rtpId, &given);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    M4STACK_StreamNotice* free = nullptr;
    for (M4STACK_StreamNotice& n : s->notices) {
        if (n.index == index && n.rtpId == rtpId) {
            n.notice = notice;
            return M4NO_ERROR;
        }
        // Remembers the first free slot but keeps searching, because an entry for the same pair
        // may sit further on; taking the free slot at once would leave two entries for it.
        if (n.index == 0 && free == nullptr) {
            free = &n;
        }
    }
    if (free == nullptr) {
        return M4ERR_ALLOC;
    }
    *free = M4STACK_StreamNotice{index, rtpId, notice};
    return M4NO_ERROR;
}

// Unlike the getter, this does not refuse a null value up front: per-stream ids turn it into a bad
// index, cases that read value check it themselves, and session options pass it on as it is.
M4OSA_ERR M4STACK_setOption(M4STACK_Context* s, M4OSA_UInt32 id, M4OSA_Void* value)
{
    if (!valid(s)) {
        return M4ERR_PARAMETER;
    }
    auto* words = static_cast<M4OSA_UInt32*>(value);
    M4STACK_StreamContext* st = nullptr;
    if (per_stream_set(id)) {
        st = stream_of(s, value);
        if (st == nullptr) {
            return M4ERR_STACK_BAD_INDEX;
        }
    }
    // An RTP reader option of the stream with the words from the second on.
    auto rtp = [&](M4OSA_UInt32 rtpId, M4OSA_Void* v) {
        // Usable only in cases listed in per_stream_set, since it reads st without a null test.
        return st->reader == nullptr ? M4ERR_STATE : M4RTPR_setOption(st->reader, rtpId, v);
    };
    switch (id) {
    case 0x80E10001u:
        return rtsp_set(s, M4RTSP_kOptionLocalAddress, value);
    case 0x80E10009u:
        return rtsp_set(s, M4RTSP_kOptionUserAgent, value);
    // 0x80E10020 is listed as per-stream, so its index must still name a stream; 0x80E10022 is
    // accepted with any value, even null.
    case 0x80E10020u:
    case 0x80E10022u:
        return M4NO_ERROR; // buffer-full and buffer-empty notifications: accepted, not used
    case 0x80E10021u:
    case 0x80E10023u:
    case 0x80E10025u:
    case 0x80E10027u:
    case 0x80E10024u:
    case 0x80E10026u: {
        // Kept for the stream's readers to come: before the description the index cannot be
        // checked yet, afterwards it must name a stream.
        if (words == nullptr || words[0] == 0
            || (s->streamCount != 0 && M4STACK_stream(s, words[0]) == nullptr)) {
            return M4ERR_STACK_BAD_INDEX;
        }
        // Two of the six ids carry three words of data; the other four carry a single flag byte.
        const bool record = id == 0x80E10024u || id == 0x80E10026u;
        M4RTPR_BufferNotice n{};
        if (record) {
            // The option's words 1 and 2 change places here: word 2 fills the first member of the
            // notice and word 1 the second.
            n = M4RTPR_BufferNotice{words[2], words[1], words[3]};
        } else {
            // The arm flag is the byte the option's value points to: word 1's first byte,
            // kept as the record's first byte.
            std::memcpy(&n, words + 1, 1);
        }
        // The reader's id keeps the low 16 bits of the stack's id under a different prefix:
        // 0x80E10024 becomes 0x80150024.
        return M4STACK_keepStreamNotice(s, words[0], 0x80150000u | (id & 0xFFFFu), n);
    }
    case 0x80E10030u:
        return rtsp_set(s, M4RTSP_kOptionRedirectCallback, value);
    case 0x80E10031u: {
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        // The value is two pointer-sized items, the callback and then its context, so it is not
        // read as 32-bit words.
        auto** pair = static_cast<M4OSA_Void**>(value);
        M4STACK_receptionSetStopCallback(
            &s->reception, reinterpret_cast<M4STACK_ReceptionStopFct>(pair[0]), pair[1]);
        return M4NO_ERROR;
    }
    // The play state is refreshed in the reader before the report is requested, so the report goes
    // out with the current setting. Only the result of the report request is returned, and a
    // stream without a reader counts as success.
    case 0x80E10035u: {
        if (st->reader == nullptr) {
            return M4NO_ERROR;
        }
        M4OSA_UInt32 playing = st->state == M4STACK_kStreamPlaying ? 1 : 0;
        (void)M4RTPR_setOption(st->reader, M4RTPR_kOptionNaduEnable, &playing);
        M4OSA_UInt32 now = 1;
        return M4RTPR_setOption(st->reader, M4RTPR_kOptionSendReport, &now);
    }
    case 0x80E10036u: {
        double low = 0.0;
        double high = 0.0;
        // The doubles sit at byte offsets 8 and 16, so word 1 is skipped as padding after the
        // index. memcpy reads them without requiring value to be aligned for a double.
        std::memcpy(&low, words + 2, sizeof low);
        std::memcpy(&high, words + 4, sizeof high);
        M4OSA_ERR err = rtp(M4RTPR_kOptionLowFactor, &low);
        // The high factor is sent only once the low one has been accepted, so a refused low factor
        // leaves the high one unchanged.
        if (err == M4NO_ERROR) {
            err = rtp(M4RTPR_kOptionHighFactor, &high);
        }
        return err;
    }
    case 0x80E1003Au:
        return rtsp_set(s, M4RTSP_kOptionWapProfile, value);
    case 0x80E1003Bu:
        return rtsp_set(s, M4RTSP_kOptionWapProfileDiff, value);
    case 0x80E10043u:
        return s->rtsp == nullptr ? M4ERR_STATE : M4RTSP_optionsKeepAlive(s->rtsp, value);
    case 0x80E10046u:
        return rtsp_set(s, M4RTSP_kOptionUserAgentProfile, value);
    case 0x80E10049u:
        return rtp(0x80150043u, words + 1);
    case 0x80E1004Au:
        return value == nullptr
            ? M4ERR_PARAMETER
            : M4STACK_receptionSetPriority(&s->reception, *static_cast<M4OSA_Int32*>(value));
    case 0x80E1004Bu:
        return rtsp_set(s, M4RTSP_kOptionAlternativeUrl, value);
    case 0x80E1004Cu: {
        M4OSA_ERR err = M4NO_ERROR;
        // Streams without a reader are passed over, and a failing flush does not stop the
        // remaining readers from being flushed.
        for (M4OSA_UInt32 i = 0; i < s->streamCount; i++) {
            if (s->streams[i]->reader != nullptr) {
                err = M4RTPR_flush(s->streams[i]->reader);
            }
        }
        return err;
    }
    case 0x80E1004Du:
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        s->setupParameter = *words;
        return M4NO_ERROR;
    case 0x80E1004Eu:
        // The position comes from word 2, not word 1. It is stored for the whole stack, although
        // the index in word 0 must name a stream; the pending flag marks it as waiting to be used.
        s->switchPosition[0] = words[2];
        s->switchPosition[1] = 0;
        s->switchPositionPending = 1;
        return M4NO_ERROR;
    case 0x80E1004Fu: {
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        // Stored before it is forwarded, so the flag is kept even with no session or reader to
        // receive it. The session is given the address of this field, while each reader gets the
        // byte widened to a 32-bit local.
        s->abort = *static_cast<M4OSA_UInt8*>(value);
        M4OSA_ERR err = M4NO_ERROR;
        if (s->rtsp != nullptr) {
            err = M4RTSP_setOption(s->rtsp, M4RTSP_kOptionAbortConnect, &s->abort);
        }
        for (M4OSA_UInt32 i = 0; i < s->streamCount; i++) {
            if (s->streams[i]->reader != nullptr) {
                M4OSA_UInt32 on = s->abort;
                err = M4RTPR_setOption(s->streams[i]->reader, M4RTPR_kOptionAbort, &on);
            }
        }
        return err;
    }
    case 0x80E10050u:
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        s->startDummyRtp = *static_cast<M4OSA_UInt8*>(value);
        return M4NO_ERROR;
    case 0x80E10051u:
        return rtsp_set(s, M4RTSP_kOptionAdaptation, value);
    case 0xC0E10002u:
        return rtsp_set(s, M4RTSP_kOptionProtocol, value);
    case 0xC0E10003u:
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        s->connectionTimeOut = *words;
        return M4NO_ERROR;
    case 0xC0E10004u:
        return value == nullptr
            ? M4ERR_PARAMETER
            : M4STACK_threadRtspSetTimeout(&s->threadFunctions, *static_cast<M4OSA_Int32*>(value));
    case 0xC0E10005u:
        return rtsp_set(s, M4RTSP_kOptionRequestCapacity, value);
    case 0xC0E10006u:
        return rtsp_set(s, M4RTSP_kOptionReceptionCapacity, value);
    // This size and the one of 0xC0E10012 are only stored in the stream, while the getter asks the
    // reader for them. A value set here is therefore not what the getter reads back directly.
    case 0xC0E10010u:
        st->socketBufferSize = words[1];
        return M4NO_ERROR;
    case 0xC0E10011u:
        return rtp(M4RTPR_kOptionRtcpBuffer, words + 1);
    case 0xC0E10012u:
        st->rtpBufferSize = words[1];
        return M4NO_ERROR;
    case 0xC0E10013u:
        return rtsp_set(s, M4RTSP_kOptionClientPort, value);
    case 0xC0E10039u:
        // Only the low 16 bits are kept: 70000 would become 4464.
        st->clientPortHint = static_cast<M4OSA_UInt16>(words[1]);
        return M4NO_ERROR;
    // With no session, this id and 0xC0E10041 report success and keep nothing, whereas options
    // sent through rtsp_set fail with M4ERR_STATE.
    case 0xC0E10040u:
        return s->rtsp == nullptr ? M4NO_ERROR
                                  : M4RTSP_setOption(s->rtsp, M4RTSP_kOptionBandwidth, value);
    case 0xC0E10041u:
        return s->rtsp == nullptr ? M4NO_ERROR
                                  : M4RTSP_setOption(s->rtsp, M4RTSP_kOptionLinkChar, value);
    default:
        return kUnknownOption;
    }
}

// The record is both input and output: word 0 is the stream index and word 1 the sequence number
// asked for, then words 1 to 3 are overwritten with the answer. It must have room for four words.
M4OSA_ERR M4STACK_getRTPInfoForSeqNumber(M4STACK_Context* s, M4OSA_UInt32* record)
{
    if (!valid(s) || record == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4STACK_StreamContext* st = M4STACK_stream(s, record[0]);
    if (st == nullptr) {
        return M4ERR_STACK_BAD_INDEX;
    }
    if (s->rtsp == nullptr) {
        return M4ERR_STATE;
    }
    M4NET_RTPinfo asked{};
    // Sequence numbers have 16 bits, so higher bits of the word are dropped: 0x12345 asks for
    // 0x2345.
    asked.seq = static_cast<M4OSA_UInt16>(record[1]);
    M4RTSP_RtpInfoQuery query{st->mediaHandler, &asked};
    const M4OSA_ERR err = M4RTSP_getRTPInfoForSeqNumber(s->rtsp, &query);
    // The query starts out pointing at the local record, and the copy follows the pointer as the
    // call left it, so an answer in place and a redirected pointer both work. On failure the
    // caller's words stay as they were.
    if (err == M4NO_ERROR && query.info != nullptr) {
        std::memcpy(record + 1, query.info, sizeof(M4NET_RTPinfo));
    }
    return err;
}

// Same four-word record as above, but only the index is input. Success without an RTP-Info leaves
// words 1 to 3 unchanged, where copy_rtp_info would return M4ERR_STACK_CONTEXT.
M4OSA_ERR M4STACK_getRTPInfoForSwitch(M4STACK_Context* s, M4OSA_UInt32* record)
{
    if (!valid(s) || record == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4STACK_StreamContext* st = M4STACK_stream(s, record[0]);
    if (st == nullptr) {
        return M4ERR_STACK_BAD_INDEX;
    }
    M4RTSP_RtpInfoQuery query{st->mediaHandler, nullptr};
    const M4OSA_ERR err = rtsp_get(s, M4RTSP_kOptionSwitchRtpInfo, &query);
    if (err == M4NO_ERROR && query.info != nullptr) {
        std::memcpy(record + 1, query.info, sizeof(M4NET_RTPinfo));
    }
    return err;
}

// Size is a separate argument so that it can point outside the record; M4STACK_getOption passes
// the record's own size field.
M4OSA_ERR M4STACK_internalGetPVart(M4STACK_Context* s, M4STACK_Picture* record, M4OSA_UInt32* size)
{
    if (!valid(s) || record == nullptr || size == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->rtsp == nullptr) {
        return M4ERR_STATE;
    }
    return M4RTSP_getParameterPVArt(s->rtsp, nullptr, &record->data, size);
}

// Groups the description's asset records into entries, counting the groups first and filling them
// in a second pass. On success the caller receives the entry array and one text array per entry,
// all allocated here. The strings themselves are not copied but point into the asset records, so
// they must not be used after those are gone.
M4OSA_ERR M4STACK_get3GppAssetFromSdp(M4STACK_Context* s, M4STACK_AssetInfo* result)
{
    if (!valid(s) || result == nullptr || s->sdp == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Emptied before anything can fail, so later error returns leave no entries for the caller to
    // release.
    result->count = 0;
    result->entries = nullptr;
    M4SDP_AssetRecord* assets = nullptr;
    M4OSA_UInt32 count = 0;
    M4OSA_ERR err = M4SDP_getAssetInfo(s->sdp, &assets, &count);
    if (err != M4NO_ERROR) {
        return err;
    }
    if (count == 0 || assets == nullptr) {
        return M4ERR_STACK_NO_ASSET;
    }
    // Runs of consecutive records with the same scope and kind.
    M4OSA_UInt32 runs = 0;
    for (M4OSA_UInt32 i = 0; i < count; i++) {
        // Only neighbours are merged. With equal bloc and mediaKind, the kinds Title, Title,
        // Author, Title give three runs, of 2, 1 and 1 records.
        if (i == 0 || !same_run(assets[i], assets[i - 1])) {
            runs++;
        }
    }
    auto* entries = static_cast<M4STACK_AssetEntry*>(M4OSA_malloc(runs * sizeof(M4STACK_AssetEntry),
        M4STACK_kComponent, "M4STACK_get3GppAssetFromSdp: Asset array buffer"));
    if (entries == nullptr) {
        return M4ERR_ALLOC;
    }
    M4OSA_UInt32 at = 0;
    for (M4OSA_UInt32 e = 0; e < runs; e++) {
        M4OSA_UInt32 n = 1;
        // Compares with the first record of the run, whereas the counting pass compared
        // neighbours. same_run is plain equality of three properties, so both passes cut at the
        // same places and at reaches count exactly after the last run.
        while (at + n < count && same_run(assets[at + n], assets[at])) {
            n++;
        }
        auto* texts = static_cast<const M4OSA_Char**>(M4OSA_malloc(n * sizeof(const M4OSA_Char*),
            M4STACK_kComponent, "M4STACK_get3GppAssetInformation: attributes string"));
        if (texts == nullptr) {
            // Entries 0 to e - 1 already own a text array, so those go first and the entry array
            // last; result still shows count 0.
            for (M4OSA_UInt32 k = 0; k < e; k++) {
                M4OSA_free(entries[k].texts);
            }
            M4OSA_free(entries);
            return M4ERR_ALLOC;
        }
        for (M4OSA_UInt32 k = 0; k < n; k++) {
            texts[k] = assets[at + k].value;
        }
        // The first record stands for the whole run, since its members agree in mediaKind and
        // kind. A kind of 0 marks a name that asset_kind does not know.
        entries[e] = M4STACK_AssetEntry{
            assets[at].mediaKind, static_cast<M4OSA_Int32>(asset_kind(assets[at].value)), n, texts};
        at += n;
    }
    result->count = runs;
    result->entries = entries;
    return M4NO_ERROR;
}
