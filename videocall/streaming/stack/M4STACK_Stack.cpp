// The streaming stack's session side: open, describe, stream set-up, play, pause, access units,
// stop and close, with the switch of a running session to a new description on the same server.
#include "M4STACK_internal.h"

#include "M4DVBH_Source.h"
#include "M4OSA_CharStar.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <utility>

#include "zjx/base/clock.h"

namespace {

// Written into a context by M4STACK_open and wiped by M4STACK_close; valid() compares it before
// the entry points use the context.
constexpr M4OSA_UInt32 kTag = M4STACK_kComponent;
// Marks an absent duration, end limit or range bound. Zero cannot do this, as it is a real
// position: the start of the stream.
constexpr M4OSA_UInt32 kNotSet = 0x80000000u;
constexpr M4OSA_UInt32 kDefaultConnectionTimeOut = 1000;
constexpr M4OSA_UInt32 kDefaultSetupParameter = 4000;
constexpr M4OSA_UInt32 kRtspProgressConnected = 4;
// The polls of a derived RTP-Info: 50 ms apart, 10 s at most per budget.
constexpr M4OSA_UInt32 kPollStepMs = 50;
// The budget counts measured time, not turns of the loop, so a sleep that overruns uses up more of
// it.
constexpr M4OSA_UInt32 kPollBudgetMs = 10000;

// These two sort a stream by its type during a switch of description; a type that fits neither is
// refused by M4STACK_setup while the switch is pending.
bool is_video(M4OSA_UInt32 type) { return type >= 0x201 && type <= 0x204; }
bool is_audio(M4OSA_UInt32 type) { return type == 0x101 || type == 0x103 || type == 0x104; }

// Finds an attribute's text through two levels of record. The result points into the parsed
// description and is not a copy, so it must not be used once that description is closed. A null
// handler gives null, which callers rely on when a session or media handler could not be found.
const M4OSA_Char* attribute_text(
    M4SDP_Handler* h, M4OSA_UInt32 kind, const M4OSA_Char* name = nullptr)
{
    M4SDP_Record* r = nullptr;
    if (h == nullptr || h->getAttribute(&h->context, kind, name, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr) {
        return nullptr;
    }
    return static_cast<const M4OSA_Char*>(static_cast<M4SDP_AttributeRecord*>(r->value)->value);
}

// The length of an npt range ("npt=0-120.5"), 0.0 when it cannot be read.
double range_duration(const M4OSA_Char* text)
{
    // Both accepted prefixes are four characters long, which is why the number is read from text +
    // 4 in either case.
    if (text == nullptr
        || (std::strncmp(text, "npt=", 4) != 0 && std::strncmp(text, "npt:", 4) != 0)) {
        return 0.0;
    }
    double start = 0.0;
    double end = 0.0;
    M4OSA_Char* at = nullptr;
    if (M4OSA_chrGetDouble(text + 4, &start, &at) != M4NO_ERROR || at == nullptr) {
        return 0.0;
    }
    // The search for the dash starts where the first number ended. For "npt=0-120.5" start is 0,
    // the text after the dash gives 120.5, and the length is 120.5 seconds. A range whose end
    // cannot be read counts as unknown, 0.0.
    M4OSA_Char* dash = std::strchr(at, '-');
    if (dash == nullptr || M4OSA_chrGetDouble(dash + 1, &end, nullptr) != M4NO_ERROR) {
        return 0.0;
    }
    return end - start;
}

// Sorts the server by the beginning of its name alone. Kind 1 changes how M4STACK_setup configures
// the reader; 0 is not returned, because in the context it means that the kind is still unknown.
M4OSA_UInt32 server_kind_of(const M4OSA_Char* server)
{
    if (std::strncmp(server, "DSS", 3) == 0) {
        return 2;
    }
    if (std::strncmp(server, "PVSS/4", 6) == 0) {
        return 1;
    }
    return 3;
}

// Called after DESCRIBE and again at each stream's set-up, as the name may not be there the first
// time. The first name found stays: once serverKind is non-zero it is not read again.
void note_server_kind(M4STACK_Context* s)
{
    const M4OSA_Char* server = nullptr;
    if (s->serverKind == 0 && s->rtsp != nullptr
        && M4RTSP_getOption(s->rtsp, M4RTSP_kOptionServer, &server) == M4NO_ERROR
        && server != nullptr) {
        s->serverKind = server_kind_of(server);
    }
}

// Gives 0 without an RTSP session, as in DVB-H mode, so such a session does not enter the
// description switch in M4STACK_describe.
M4OSA_UInt32 rtsp_progress(M4STACK_Context* s)
{
    M4OSA_UInt32 progress = 0;
    if (s->rtsp != nullptr) {
        (void)M4RTSP_getOption(s->rtsp, M4RTSP_kOptionProgress, &progress);
    }
    return progress;
}

// Looks at the first application media alone, and the wanted text must stand at offset 16 of its
// line exactly. The length test (16 + 24 characters) comes before the comparison, so that the
// offset stays within the line.
bool picture_media(M4SDP_Context* sdp, const M4SDP_ParseResult& counts)
{
    if (counts.other == 0) {
        return false;
    }
    M4SDP_Handler* h = nullptr;
    M4SDP_Record* r = nullptr;
    return M4SDP_getMediaSDPhandler(sdp, M4SDP_kApplication, 0, &h) == M4NO_ERROR && h != nullptr
        && h->getRecord(&h->context, M4SDP_kMedia, 0, 0, &r) == M4NO_ERROR && r != nullptr
        && r->line != nullptr && std::strlen(r->line) >= 16 + 24
        && std::strncmp(r->line + 16, "RTSP/GET_PARAMETER IMAGE", 24) == 0;
}

// The media's bandwidth in bit/s from its "b=AS:" line (kbit/s), -1 without one.
M4OSA_Int32 bandwidth_of(M4SDP_Handler* media)
{
    M4SDP_Record* r = nullptr;
    for (M4OSA_UInt32 i = 0;
         media->getRecord(&media->context, M4SDP_kOther, 'b', i, &r) == M4NO_ERROR && r != nullptr;
         i++) {
        const auto* text = static_cast<const M4OSA_Char*>(r->value);
        // Other "b=" lines, such as "b=RR:", are passed over; the first "AS:" line decides and
        // later ones are not read.
        if (text == nullptr || std::strncmp(text, "AS:", 3) != 0) {
            continue;
        }
        M4OSA_UInt32 kbit = 0;
        if (M4OSA_chrGetUInt32(text + 3, &kbit, nullptr, M4OSA_kchrDec) != M4NO_ERROR) {
            kbit = 0;
        }
        // "AS:64" gives 64000. A value of 0, an unreadable one, or one of 1000 and more gives
        // 1000000, so a strange line still yields a bit rate, unlike a missing line, which yields
        // -1.
        return kbit >= 1 && kbit <= 999 ? static_cast<M4OSA_Int32>(kbit * 1000) : 1000000;
    }
    return -1;
}

M4OSA_ERR mutex_lock(M4OSA_Context mutex) { return M4OSA_mutexLock(mutex, M4OSA_WAIT_FOREVER); }
M4OSA_ERR mutex_unlock(M4OSA_Context mutex) { return M4OSA_mutexUnlock(mutex); }

// Opens both mutexes or neither. The record is cleared first and filled last, so after a failure
// rtp_locks_close may still be called on it, as the error path of stream_open_rtp does.
M4OSA_ERR rtp_locks_open(M4STACK_RtpLockFunctions* f)
{
    *f = M4STACK_RtpLockFunctions{};
    M4OSA_Context buffer = nullptr;
    M4OSA_Context stats = nullptr;
    if (M4OSA_mutexOpenRecursive(&buffer) != M4NO_ERROR) {
        return M4ERR_STACK_CONTEXT;
    }
    if (M4OSA_mutexOpenRecursive(&stats) != M4NO_ERROR) {
        (void)M4OSA_mutexClose(buffer);
        return M4ERR_STACK_CONTEXT;
    }
    // The buffer and the statistics get a mutex each, so work on one does not hold up the other;
    // both use the same pair of lock functions.
    f->locks = M4RTPR_Locks{buffer, mutex_lock, mutex_unlock, stats, mutex_lock, mutex_unlock, {}};
    return M4NO_ERROR;
}

void rtp_locks_close(M4STACK_RtpLockFunctions* f)
{
    if (f->locks.bufferMutex != nullptr) {
        (void)M4OSA_mutexClose(f->locks.bufferMutex);
    }
    if (f->locks.statsMutex != nullptr) {
        (void)M4OSA_mutexClose(f->locks.statsMutex);
    }
    *f = M4STACK_RtpLockFunctions{};
}

// --- Streams ---------------------------------------------------------------------------

// An RTP packet of an interleaved channel, filed in its stream's reader (a packet the reader
// has no room for is lost as a datagram would be).
M4OSA_Void file_interleaved(M4OSA_Void* reader, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    (void)M4RTPR_fileRTPpacket(static_cast<M4RTPR_Context*>(reader), data, length);
}

// A compound RTCP packet of an interleaved channel, read by its stream's reader.
M4OSA_Void read_interleaved_rtcp(M4OSA_Void* reader, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    (void)M4RTPR_fileRTCPpacket(static_cast<M4RTPR_Context*>(reader), data, length);
}

// Undoes stream_open_rtp and the registrations M4STACK_setup made after it. The sources of packets
// go first (sinks, then socket handlers), then the reader, then the mutexes the reader was given.
// A null reader means there is nothing to undo, so stop, close and stream_close can each call this
// on the same stream.
M4OSA_ERR stream_close_rtp(M4STACK_Context* s, M4STACK_StreamContext* st)
{
    if (st->reader == nullptr) {
        return M4NO_ERROR;
    }
    if (st->interleavedSink && s->rtsp != nullptr) {
        // Taken away under the session lock: no frame is being filed once it returns.
        for (M4OSA_UInt8 channel : {st->interleavedChannel, st->interleavedRtcpChannel}) {
            // A sink with no callback takes the channel's present one away. When RTP and RTCP
            // share a channel, or the RTCP sink was not installed, both loop values are equal and
            // the removal is simply repeated.
            M4RTSP_InterleavedSink none{channel, nullptr, nullptr};
            (void)M4RTSP_setOption(s->rtsp, M4RTSP_kOptionInterleavedSink, &none);
        }
    }
    st->interleavedSink = M4OSA_FALSE;
    if (st->rtpHandler != nullptr) {
        (void)M4STACK_receptionRemoveSocketHandler(&s->reception, st->rtpHandler);
    }
    if (st->rtcpHandler != nullptr) {
        (void)M4STACK_receptionRemoveSocketHandler(&s->reception, st->rtcpHandler);
    }
    const M4OSA_ERR err = M4RTPR_close(st->reader);
    st->reader = nullptr;
    rtp_locks_close(&st->lockFunctions);
    st->rtpHandler = nullptr;
    st->rtcpHandler = nullptr;
    return err;
}

// Frees the stream and what it owns: reader, depacketizer and decoder configuration. The caller
// must drop its pointer; the media and session handlers belong to the description and are left
// alone.
void stream_close(M4STACK_Context* s, M4STACK_StreamContext* st)
{
    (void)stream_close_rtp(s, st);
    (void)M4STACK_depacketizerClose(&st->depacketizer);
    if (st->description.dsi != nullptr) {
        M4OSA_free(st->description.dsi);
        st->description.dsi = nullptr;
    }
    M4OSA_free(st);
}

// Builds a stream from its media description, without any network part: the reader comes later, in
// M4STACK_setup. The media and session pointers are borrowed, so the description must stay open as
// long as the stream, unless describe_switch replaces them. On failure *out is not written.
M4OSA_ERR stream_open(M4STACK_StreamContext** out, M4SDP_Handler* media, M4SDP_Handler* session,
    M4OSA_UInt32 kind, M4OSA_UInt32 number, double duration)
{
    auto* st = static_cast<M4STACK_StreamContext*>(M4OSA_malloc(
        sizeof(M4STACK_StreamContext), M4STACK_kComponent, "M4STACK_streamOpen: Stream handler"));
    if (st == nullptr) {
        return M4ERR_ALLOC;
    }
    // Zeroed fields mean "nothing there" to the rest of the code: no reader, no sink, no SETUP
    // sent, no failure noted.
    std::memset(st, 0, sizeof *st);
    st->state = M4STACK_kStreamOpened;
    st->endLimit = kNotSet;
    st->mediaHandler = media;
    st->sessionHandler = session;
    st->description.duration = kNotSet;
    st->durationSeconds = duration;
    // This must come before the duration is computed, since the clock rate used below is filled in
    // through the description passed here.
    if (M4STACK_depacketizerOpen(&st->depacketizer, kind, media, &st->description) != M4NO_ERROR) {
        M4OSA_free(st);
        return M4ERR_STACK_CONTEXT;
    }
    st->number = number;
    st->description.streamId = number;
    // A duration of 0.0 means unknown: both the described duration and the end limit stay unset,
    // and M4STACK_nextAU then ends nothing by itself.
    if (duration != 0.0) {
        // Seconds become ticks of the stream's clock: 120.5 s at 90000 Hz gives 10845000. The
        // result is capped before the cast, because converting a double too large for 32 bits is
        // undefined; at 90000 Hz the cap is reached after about 13 hours.
        const double ticks = duration * 1000.0 * st->description.clockRate / 1000.0;
        st->description.duration
            = ticks >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<M4OSA_UInt32>(ticks);
        st->endLimit = st->description.duration;
    }
    st->bandwidth = bandwidth_of(media);
    // The media's bandwidth line is the stream's bit rate; without one the depacketizer's
    // value (unknown, or the LATM configuration's) stands.
    if (st->bandwidth != -1) {
        st->description.bitRate = st->bandwidth;
    }
    *out = st;
    return M4NO_ERROR;
}

// Opens the stream's RTP reader on the transport that SETUP or the DVB-H source gave, and
// configures it completely before M4STACK_setup registers its handlers. Each step runs only while
// err is clean, so the first failure falls through to the single clean-up at the end. Whatever
// failed, the caller sees M4ERR_STACK_CONTEXT and a null reader.
M4OSA_ERR stream_open_rtp(M4STACK_Context* s, M4STACK_StreamContext* st, const M4RTSP_Transport& t)
{
    M4STACK_NetAddress local{};
    std::memcpy(local.address, t.clientRtpAddress, sizeof local.address);
    local.port = t.clientRtpPort;
    if (M4RTPR_open(&st->reader, &local, M4STACK_receptionGetNetFunction(&s->reception),
            st->description.clockRate)
        != M4NO_ERROR) {
        st->reader = nullptr;
        return M4ERR_STACK_CONTEXT;
    }
    M4OSA_ERR err = M4NO_ERROR;
    if (st->socketBufferSize != 0) {
        err = M4RTPR_setOption(st->reader, M4RTPR_kOptionRtpSecondBuffer, &st->socketBufferSize);
    }
    M4STACK_NetAddress server{};
    std::memcpy(server.address, t.serverRtpAddress, sizeof server.address);
    server.port = t.serverRtpPort;
    if (err == M4NO_ERROR) {
        err = M4RTPR_setOption(st->reader, M4RTPR_kOptionRemoteRtp, &server);
    }
    if (err == M4NO_ERROR) {
        // RTCP goes to the same server address as RTP; only the port differs, so the copy keeps
        // the rest.
        M4STACK_NetAddress rtcp = server;
        rtcp.port = t.serverRtcpPort;
        err = M4RTPR_setOption(st->reader, M4RTPR_kOptionRemoteRtcp, &rtcp);
    }
    if (err == M4NO_ERROR) {
        // The mutexes must be in the reader before the reception thread can file packets into it,
        // so they are installed here and not after the handlers are registered.
        err = rtp_locks_open(&st->lockFunctions);
    }
    if (err == M4NO_ERROR) {
        err = M4RTPR_setOption(st->reader, M4RTPR_kOptionLocks, &st->lockFunctions.locks);
    }
    // Notices are kept on the session and not on the reader, because a stop closes the reader:
    // each new set-up applies them again to the stream whose 1-based number they carry.
    for (const M4STACK_StreamNotice& n : s->notices) {
        if (err == M4NO_ERROR && n.index == st->number) {
            // A record whose handles are gone by now sets nothing; the stream plays without it.
            M4RTPR_BufferNotice notice = n.notice;
            (void)M4RTPR_setOption(st->reader, n.rtpId, &notice);
        }
    }
    if (err == M4NO_ERROR) {
        err = M4RTPR_getOption(st->reader, M4RTPR_kOptionRtpHandler, &st->rtpHandler);
    }
    if (err == M4NO_ERROR) {
        err = M4RTPR_getOption(st->reader, M4RTPR_kOptionRtcpHandler, &st->rtcpHandler);
    }
    // The handlers are not yet registered with the reception at this point, so closing the reader
    // and its locks is enough and stream_close_rtp is not needed.
    if (err != M4NO_ERROR) {
        (void)M4RTPR_close(st->reader);
        st->reader = nullptr;
        rtp_locks_close(&st->lockFunctions);
        return M4ERR_STACK_CONTEXT;
    }
    return M4NO_ERROR;
}

// Connects the two halves of the stream: the depacketizer is given the reader's packet source
// before the reader starts, so it has somewhere to draw from when packets come. The reader must
// already be open.
M4OSA_ERR stream_start(M4STACK_StreamContext* st)
{
    M4RTPR_PacketSource* source = nullptr;
    if (M4RTPR_getOption(st->reader, M4RTPR_kOptionPacketSource, &source) != M4NO_ERROR
        || M4STACK_depacketizerStart(&st->depacketizer, source) != M4NO_ERROR
        || M4RTPR_start(st->reader) != M4NO_ERROR) {
        return M4ERR_STACK_CONTEXT;
    }
    return M4NO_ERROR;
}

bool valid(const M4STACK_Context* s) { return s != nullptr && s->tag == kTag; }

bool dvbh_mode(const M4STACK_Context* s) { return s->mode == M4STACK_kModeDvbh; }

// May be called when the thread already runs. The flag is raised only if the start succeeded, so a
// later call tries again after a failure.
M4OSA_ERR start_reception(M4STACK_Context* s)
{
    if (s->receptionRunning) {
        return M4NO_ERROR;
    }
    const M4OSA_ERR err = M4STACK_receptionStart(&s->reception);
    s->receptionRunning = err == M4NO_ERROR;
    return err;
}

// Callers flush or close readers after this, relying on no packet being filed any more. The flag
// drops before the stop itself, so the session counts as stopped whatever the call returns.
M4OSA_ERR stop_reception(M4STACK_Context* s)
{
    if (!s->receptionRunning) {
        return M4NO_ERROR;
    }
    s->receptionRunning = false;
    return M4STACK_receptionStop(&s->reception);
}

// Closes the streams and then the table. The streams hold pointers into the description, so its
// callers run this before they close that description. The zero count left behind makes
// M4STACK_stream refuse every index.
void free_table(M4STACK_Context* s)
{
    if (s->streams == nullptr) {
        return;
    }
    for (M4OSA_UInt32 i = 0; i < s->streamCount; i++) {
        if (s->streams[i] != nullptr) {
            stream_close(s, s->streams[i]);
        }
    }
    M4OSA_free(s->streams);
    s->streams = nullptr;
    s->streamCount = 0;
}

// Opens a stream for each usable video, then audio, media of a description into table.
M4OSA_ERR open_streams(M4STACK_Context* s, M4SDP_Context* sdp, const M4SDP_ParseResult& counts,
    M4SDP_Handler* session, double duration, M4STACK_StreamContext** table, M4OSA_UInt32* count)
{
    // Video comes before audio whatever the order in the description, and the stream numbers
    // follow that order from 1. A skipped media uses up no number, so stream n is found at table[n
    // - 1]. With one usable video and one usable audio media, video is 1 and audio is 2.
    const M4OSA_UInt32 kinds[2] = {M4SDP_kVideo, M4SDP_kAudio};
    const M4OSA_UInt32 totals[2] = {counts.video, counts.audio};
    for (int k = 0; k < 2; k++) {
        for (M4OSA_UInt32 i = 0; i < totals[k]; i++) {
            M4SDP_Handler* media = nullptr;
            if (M4SDP_getMediaSDPhandler(sdp, kinds[k], i, &media) != M4NO_ERROR) {
                return M4ERR_PARAMETER;
            }
            // The encoding is read from the rtpmap attribute alone; a media without one cannot be
            // matched to a depacketizer and is left out without failing the description.
            M4SDP_Record* r = nullptr;
            if (media->getAttribute(&media->context, M4SDP_kRtpmap, nullptr, 0, &r) != M4NO_ERROR
                || r == nullptr || r->value == nullptr) {
                continue;
            }
            const auto* map = static_cast<const M4SDP_Rtpmap*>(
                static_cast<M4SDP_AttributeRecord*>(r->value)->value);
            const M4OSA_UInt32 kind = map != nullptr ? M4STACK_getDepackType(map->encoding) : 0;
            if (kind == DepackKindNone) {
                continue;
            }
            // A range on the media overrides the session's, but only when it yields a positive
            // length: with 120 s for the session and an unreadable media range, the stream keeps
            // 120 s.
            double own = duration;
            const double media_range = range_duration(attribute_text(media, M4SDP_kRange));
            if (media_range > 0.0) {
                own = media_range;
            }
            M4STACK_StreamContext* st = nullptr;
            // One stream that cannot be opened does not spoil the others: it is skipped, and the
            // next one takes its number.
            if (stream_open(&st, media, session, kind, *count + 1, own) != M4NO_ERROR) {
                continue;
            }
            // Zero here means that the media states nothing; M4STACK_setup then falls back on the
            // session's value.
            M4OSA_UInt32 adaptation = 0;
            const M4OSA_Char* a = attribute_text(media, M4SDP_k3gppAdaptationSupport);
            if (a == nullptr
                || M4OSA_chrGetUInt32(a, &adaptation, nullptr, M4OSA_kchrDec) != M4NO_ERROR) {
                adaptation = 0;
            }
            st->adaptation = adaptation;
            if (s->dvbh != nullptr) {
                // The source keeps the RTP-Info of the streams it knows; one that does not fit
                // its table plays without.
                (void)M4DVBH_setOption(s->dvbh, M4DVBH_kOptionRegister, media);
            }
            // There is no bounds check: the caller's table must have room for all video and audio
            // media, which M4STACK_describe ensures by sizing it from the parse counts.
            table[(*count)++] = st;
        }
    }
    return M4NO_ERROR;
}

// The host part of an "rtsp://host/..." URL.
bool same_host(const M4OSA_Char* a, const M4OSA_Char* b)
{
    if (a == nullptr || b == nullptr || std::strncmp(a, "rtsp://", 7) != 0
        || std::strncmp(b, "rtsp://", 7) != 0) {
        return false;
    }
    a += 7;
    b += 7;
    const size_t la = std::strcspn(a, "/");
    const size_t lb = std::strcspn(b, "/");
    return la == lb && std::strncmp(a, b, la) == 0;
}

// Prepares the move to the description given to the last M4STACK_open. Streams of the same
// encoding pass into the new table with reader and depacketizer intact, so they go on working. The
// old description stays open in s->sdp, since M4STACK_setup and M4STACK_play still compare against
// it; M4STACK_play completes the move.
M4OSA_ERR describe_switch(M4STACK_Context* s, M4OSA_UInt32* streamCount)
{
    if (s->newSdp == nullptr) {
        return M4ERR_STATE;
    }
    const M4OSA_ERR parsed = M4SDP_parseIt(s->newSdp, &s->newParse);
    M4SDP_Handler* session = nullptr;
    // A refused description is closed and forgotten before any stream has been touched, so the
    // running session goes on with what it had. Dropped lines alone do not make it unusable.
    if ((parsed != M4NO_ERROR && parsed != M4WAR_SDP_LINES_DROPPED)
        || M4SDP_getSessionSDPhandler(s->newSdp, &session, 0) != M4NO_ERROR) {
        (void)M4SDP_close(s->newSdp);
        s->newSdp = nullptr;
        return M4ERR_STACK_BAD_DESCRIPTION;
    }
    const M4OSA_Char* control = attribute_text(session, M4SDP_kControl);
    const M4OSA_Char* current = nullptr;
    (void)M4RTSP_getOption(s->rtsp, M4RTSP_kOptionAggregateUrl, &current);
    if (control == nullptr || std::strlen(control) < 8 || std::strncmp(control, "rtsp://", 7) != 0
        || !same_host(control, current)) {
        (void)M4SDP_close(s->newSdp);
        s->newSdp = nullptr;
        return M4ERR_STACK_BAD_DESCRIPTION;
    }
    // The table is sized for every media, usable or not. The extra entry keeps the allocation from
    // being empty when the description lists none.
    const M4OSA_UInt32 capacity = s->newParse.video + s->newParse.audio + s->newParse.other;
    auto* table = static_cast<M4STACK_StreamContext**>(
        M4OSA_malloc((capacity + 1) * sizeof(M4STACK_StreamContext*), M4STACK_kComponent,
            "M4STACK_describe: Stream handlers table"));
    if (table == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(table, 0, (capacity + 1) * sizeof(M4STACK_StreamContext*));
    M4OSA_UInt32 count = 0;
    const M4OSA_UInt32 kinds[2] = {M4SDP_kVideo, M4SDP_kAudio};
    const M4OSA_UInt32 totals[2] = {s->newParse.video, s->newParse.audio};
    // Marks which current streams have moved to the new table, so that none is moved twice and the
    // rest can be closed afterwards.
    bool taken[64] = {};
    for (int k = 0; k < 2; k++) {
        // Decides how media of this kind are treated: if the session already has the kind,
        // existing streams are carried over; if not, new ones are opened.
        const bool currentHas = k == 0
            ? [&] {
                  for (M4OSA_UInt32 i = 0; i < s->streamCount; i++) {
                      if (is_video(s->streams[i]->description.streamType)) {
                          return true;
                      }
                  }
                  return false;
              }()
            : [&] {
                  for (M4OSA_UInt32 i = 0; i < s->streamCount; i++) {
                      if (is_audio(s->streams[i]->description.streamType)) {
                          return true;
                      }
                  }
                  return false;
              }();
        for (M4OSA_UInt32 i = 0; i < totals[k] && count < capacity; i++) {
            M4SDP_Handler* media = nullptr;
            if (M4SDP_getMediaSDPhandler(s->newSdp, kinds[k], i, &media) != M4NO_ERROR) {
                M4OSA_free(table);
                return M4ERR_PARAMETER;
            }
            M4SDP_Record* r = nullptr;
            if (media->getAttribute(&media->context, M4SDP_kRtpmap, nullptr, 0, &r) != M4NO_ERROR
                || r == nullptr || r->value == nullptr) {
                continue;
            }
            const auto* map = static_cast<const M4SDP_Rtpmap*>(
                static_cast<M4SDP_AttributeRecord*>(r->value)->value);
            const M4OSA_UInt32 kind = map != nullptr ? M4STACK_getDepackType(map->encoding) : 0;
            if (kind == DepackKindNone) {
                continue;
            }
            // For example, a session with video alone that gets a description with video and audio
            // opens the audio stream here. It starts in the opened state and needs a real SETUP,
            // unlike a stream carried over.
            if (!currentHas) {
                M4STACK_StreamContext* st = nullptr;
                if (stream_open(&st, media, session, kind, count + 1, s->duration) == M4NO_ERROR) {
                    table[count++] = st;
                }
                continue;
            }
            for (M4OSA_UInt32 j = 0; j < s->streamCount && j < 64 && count < capacity; j++) {
                M4STACK_StreamContext* st = s->streams[j];
                // The match is on the depacketizer kind, not on the URL: the depacketizer is kept
                // as it is, so it must already handle the new media's encoding.
                if (taken[j] || st->depacketizer.kind != kind) {
                    continue;
                }
                // The RTSP session is told with the old handler and the new one together, so this
                // has to come before the stream's own mediaHandler is overwritten.
                M4RTSP_StreamPair pair{st->mediaHandler, media};
                (void)M4RTSP_setOption(s->rtsp, M4RTSP_kOptionReplaceStream, &pair);
                taken[j] = true;
                st->mediaHandler = media;
                st->sessionHandler = session;
                // The number is the place in the new table, so an index obtained before the switch
                // may now name another stream.
                st->number = count + 1;
                st->description.streamId = st->number;
                table[count++] = st;
            }
        }
    }
    // Streams the new description does not take over are closed.
    for (M4OSA_UInt32 j = 0; j < s->streamCount; j++) {
        // Streams carried over must not be closed here, since the new table points to the same
        // contexts. Past index 63 nothing is carried over, so those are closed.
        if (j >= 64 || !taken[j]) {
            stream_close(s, s->streams[j]);
        }
    }
    // M4STACK_play compares the two counts to see whether the new description has fewer streams
    // than the old one.
    s->previousStreamCount = s->streamCount;
    s->newStreamCount = count;
    M4OSA_free(s->streams);
    s->streams = table;
    s->streamCount = count;
    s->newSessionHandler = session;
    // Stays set until M4STACK_play has succeeded, so a play repeated while its answer is awaited
    // still goes through the switch steps.
    s->switchPending = true;
    (void)M4RTSP_setSDPhandlerSession(s->rtsp, session);
    M4OSA_UInt32 zero = 0;
    (void)M4RTSP_setOption(s->rtsp, M4RTSP_kOptionDescribed, &zero);
    if (streamCount != nullptr) {
        *streamCount = count;
    }
    return M4NO_ERROR;
}

// Polls an RTP reader until what is asked for came, within a budget of the protocol clock's
// milliseconds (the time spent polling is added to it).
template <typename Read> M4OSA_ERR poll_word(Read read, M4OSA_UInt32* budget)
{
    // The clock is read before the first test, so that the first sleep is charged to the budget in
    // full.
    int64_t last = zjx::now_ms();
    while (!read()) {
        // The budget is looked at only after a failed read: data already there is accepted even
        // when an earlier stream has used the budget up.
        if (*budget >= kPollBudgetMs) {
            return M4WAR_STACK_TIME_OUT;
        }
        std::this_thread::sleep_for(zjx::real_wait(std::chrono::milliseconds(kPollStepMs)));
        const int64_t now = zjx::now_ms();
        // The time that really passed is charged: a 50 ms sleep that takes 70 ms costs 70. From
        // 9960 a turn of 50 leads to 10010, and the next failed read times out. A jump of 10 s or
        // more sets the budget to its limit directly, which keeps the cast within 32 bits.
        const int64_t spent = now - last;
        last = now;
        *budget
            = spent >= kPollBudgetMs ? kPollBudgetMs : *budget + static_cast<M4OSA_UInt32>(spent);
    }
    return M4NO_ERROR;
}

// Whether the reader has seen what the bit names since its open or its last flush; the value
// itself (a sequence number or time stamp of 0 included) goes to *value.
bool reader_saw(M4RTPR_Context* reader, M4OSA_UInt32 bit, M4OSA_UInt32 option, M4OSA_UInt32* value)
{
    // Starts at 0, so a reader that cannot answer counts as having seen nothing; *value is then
    // left alone.
    M4OSA_UInt32 seen = 0;
    (void)M4RTPR_getOption(reader, M4RTPR_kOptionPacketSeen, &seen);
    if ((seen & bit) == 0) {
        return false;
    }
    (void)M4RTPR_getOption(reader, option, value);
    return true;
}

// RTP-Info from the first packets, when the server's PLAY answer had none.
M4OSA_ERR derive_rtp_info(M4STACK_Context* s)
{
    // Works in three passes: the last sequence number of each stream, then the first time stamps,
    // then the finished record for the depacketizer and the RTSP session. Nothing is handed out
    // until all values are in, and n never exceeds the size of the two arrays.
    const M4OSA_UInt32 n = s->streamCount == 2 ? 2 : (s->streamCount > 0 ? 1 : 0);
    M4OSA_UInt32 sequence[2] = {0, 0};
    M4OSA_UInt32 timestamp[2] = {0, 0};
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        M4STACK_StreamContext* st = s->streams[i];
        if (st->reader == nullptr) {
            return M4ERR_STACK_CONTEXT;
        }
        // Each stream has its own 10 s for the sequence number, while the time stamps further down
        // share one budget. With two streams the caller may thus be held for about 30 s before it
        // gets M4WAR_STACK_TIME_OUT.
        M4OSA_UInt32 budget = 0;
        const M4OSA_ERR err = poll_word(
            [&] {
                return reader_saw(
                    st->reader, M4RTPR_kSeenSequence, M4RTPR_kOptionLastSequence, &sequence[i]);
            },
            &budget);
        if (err != M4NO_ERROR) {
            return err;
        }
        (void)M4RTPR_setSeqThreshold(st->reader, static_cast<M4OSA_UInt16>(sequence[i] + 1));
    }
    M4OSA_UInt32 budget = 0;
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        M4STACK_StreamContext* st = s->streams[i];
        const M4OSA_ERR err = poll_word(
            [&] {
                return reader_saw(
                    st->reader, M4RTPR_kSeenTimestamp, M4RTPR_kOptionFirstTimestamp, &timestamp[i]);
            },
            &budget);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        M4STACK_StreamContext* st = s->streams[i];
        M4NET_RTPinfo info{};
        info.rtpTime = timestamp[i];
        info.npt = 0;
        // The same number as the threshold set in the first pass, one past the last packet seen.
        // The cast gives the 16-bit wrap of RTP: after 65535 comes 0.
        info.seq = static_cast<M4OSA_UInt16>(sequence[i] + 1);
        // M4STACK_play accepts an RTP-Info as complete when the three low bits are set, so the
        // derived one must carry them all.
        info.flags = 7;
        (void)M4STACK_depacketizerSetRtpInfo(&st->depacketizer, &info);
        // The record is also stored in the RTSP session, because M4STACK_play reads it back from
        // there for each stream right after this function.
        M4RTSP_RtpInfoQuery pair{st->mediaHandler, &info};
        (void)M4RTSP_setOption(s->rtsp, M4RTSP_kOptionSetRtpInfo, &pair);
    }
    return M4NO_ERROR;
}

// Play of a DVB-H session: the streams listen again and take their RTP-Info from the first
// packets they receive, the audio stream first. A broadcast that sends nothing gives up after
// the poll budget (the streams stay set up) rather than holding the caller for ever.
M4OSA_ERR dvbh_play(M4STACK_Context* s)
{
    // Only streams that are set up and have a reader take part, two at most; one that was not set
    // up keeps its state and is not waited for.
    M4STACK_StreamContext* order[2] = {nullptr, nullptr};
    M4OSA_UInt32 n = 0;
    for (M4OSA_UInt32 i = 0; i < s->streamCount && n < 2; i++) {
        M4STACK_StreamContext* st = s->streams[i];
        if (st->state == M4STACK_kStreamSetUp && st->reader != nullptr) {
            // Each play starts again from the full duration, as a DVB-H play takes no range.
            st->endLimit = st->description.duration;
            order[n++] = st;
        }
    }
    // Video types start above 512 (0x201) and audio types lie below it, so the swap happens only
    // when video stands before audio.
    if (n == 2 && order[1]->description.streamType < 512
        && order[0]->description.streamType >= 512) {
        std::swap(order[0], order[1]);
    }
    // The readers are flushed while no packet is being filed: a packet the reception thread
    // was writing across the flush would be lost after its time stamp became the RTP-Info.
    (void)stop_reception(s);
    // The flush also resets what reader_saw reports, so the polls below wait for new packets and
    // do not take values from before a pause.
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        (void)M4RTPR_flush(order[i]->reader);
    }
    const M4OSA_ERR started = start_reception(s);
    if (started != M4NO_ERROR) {
        return started;
    }
    M4OSA_UInt32 sequence[2] = {0, 0};
    M4OSA_UInt32 timestamp[2] = {0, 0};
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        M4OSA_UInt32 budget = 0;
        const M4OSA_ERR err = poll_word(
            [&] {
                return reader_saw(order[i]->reader, M4RTPR_kSeenSequence,
                    M4RTPR_kOptionLastSequence, &sequence[i]);
            },
            &budget);
        if (err != M4NO_ERROR) {
            return err;
        }
        (void)M4RTPR_setSeqThreshold(order[i]->reader, static_cast<M4OSA_UInt16>(sequence[i] + 1));
    }
    // One budget for all time stamps together. A time-out returns with the streams still set up
    // and the reception running, so play can be called again.
    M4OSA_UInt32 budget = 0;
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        const M4OSA_ERR err = poll_word(
            [&] {
                return reader_saw(order[i]->reader, M4RTPR_kSeenTimestamp,
                    M4RTPR_kOptionFirstTimestamp, &timestamp[i]);
            },
            &budget);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        M4NET_RTPinfo info{};
        info.rtpTime = timestamp[i];
        info.npt = 0;
        info.seq = static_cast<M4OSA_UInt16>(sequence[i] + 1);
        info.flags = 7;
        (void)M4STACK_depacketizerSetRtpInfo(&order[i]->depacketizer, &info);
        // The source gets the record too, so that a later query for this media finds the values
        // the depacketizer uses.
        M4DVBH_RtpInfoQuery update{order[i]->mediaHandler, &info};
        (void)M4DVBH_setOption(s->dvbh, M4DVBH_kOptionSetRtpInfo, &update);
        // Reached once every stream has both its values, so either all of them change to playing
        // or none does.
        order[i]->previousState = order[i]->state;
        order[i]->state = M4STACK_kStreamPlaying;
    }
    return M4NO_ERROR;
}

} // namespace

// Stream numbers start at 1, while 0 stands for the whole session and gives null here. The context
// itself is checked as well, which is why the callers that take a stream index need no test of
// their own.
M4STACK_StreamContext* M4STACK_stream(M4STACK_Context* s, M4OSA_UInt32 index)
{
    if (!valid(s) || index == 0 || index > s->streamCount || s->streams == nullptr) {
        return nullptr;
    }
    return s->streams[index - 1];
}

// Opens a new session or, when the slot already holds a valid one, takes a new description for it.
// readerContext is the address of the caller's context pointer, which must be null before the
// first open because its target's tag is read. For a new session the slot is written only after
// everything succeeded, and the connection is left to M4STACK_describe.
M4OSA_ERR M4STACK_open(M4OSA_Context readerContext, const M4OSA_Char* text,
    const M4STACK_NetFunctions* net, M4OSA_UInt32 mode)
{
    if (readerContext == nullptr || text == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto** slot = static_cast<M4STACK_Context**>(readerContext);
    if (*slot != nullptr && valid(*slot)) {
        // A switch of the running session to a new description.
        M4STACK_Context* s = *slot;
        // A description still waiting from an earlier open is replaced: the next M4STACK_describe
        // reads the latest one.
        if (s->newSdp != nullptr) {
            (void)M4SDP_close(s->newSdp);
        }
        s->newSdp = nullptr;
        s->newText = text;
        return M4SDP_open(&s->newSdp, text, M4STACK_receptionGetNetFunction(&s->reception));
    }
    // Network functions are required only for a new session; a switch uses those the reception
    // already has, so null is accepted there.
    if (net == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* s = static_cast<M4STACK_Context*>(
        M4OSA_malloc(sizeof(M4STACK_Context), M4STACK_kComponent, "M4STACK_open: Stack context"));
    if (s == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(s, 0, sizeof *s);
    s->tag = kTag;
    s->mode = mode;
    s->state = M4STACK_kStateOpened;
    s->connectionTimeOut = kDefaultConnectionTimeOut;
    s->pausePosition = kNotSet;
    s->setupParameter = kDefaultSetupParameter;
    // From here on, each failure path closes what was opened so far before it frees the context,
    // and the caller's slot stays null.
    if (M4STACK_receptionOpen(&s->reception, net) != M4NO_ERROR) {
        M4OSA_free(s);
        return M4ERR_STACK_CREATION;
    }
    s->receptionOpen = true;
    if (mode == M4STACK_kModeDvbh) {
        // No server dialogue: the text is the session description itself.
        const M4OSA_ERR err = M4DVBH_open(&s->dvbh, text);
        if (err != M4NO_ERROR) {
            (void)M4STACK_receptionClose(&s->reception);
            M4OSA_free(s);
            return err;
        }
        *slot = s;
        return M4NO_ERROR;
    }
    M4OSA_ERR err = M4RTSP_open(&s->rtsp, text, M4STACK_receptionGetNetFunction(&s->reception));
    if (err != M4NO_ERROR) {
        (void)M4STACK_receptionClose(&s->reception);
        M4OSA_free(s);
        return err;
    }
    if (mode == M4STACK_kModeRtspInterleaved) {
        M4OSA_UInt32 on = 1;
        (void)M4RTSP_setOption(s->rtsp, M4RTSP_kOptionTcpInterleaved, &on);
    }
    // One clean-up serves both failures: if the lock record could not be opened it is empty, and
    // closing an empty record does nothing. The answers are waited for through this semaphore, so
    // it is installed before any request is sent.
    if (M4STACK_threadRtspThreadFunctionsOpen(&s->threadFunctions, 1000) != M4NO_ERROR
        || M4RTSP_setOption(s->rtsp, M4RTSP_kOptionThreadFunctions, &s->threadFunctions)
            != M4NO_ERROR) {
        (void)M4STACK_threadRtspThreadFunctionsClose(&s->threadFunctions);
        (void)M4RTSP_close(s->rtsp);
        (void)M4STACK_receptionClose(&s->reception);
        M4OSA_free(s);
        return M4ERR_STACK_CREATION;
    }
    *slot = s;
    return M4NO_ERROR;
}

// Connects if needed, asks for the description and opens its streams. Over RTSP it is called
// repeatedly: M4WAR_RTSP_SENT means that the answer is not in yet, and the next call skips the
// connection and asks for the answer again. With a new description waiting on a connected session
// it becomes a switch.
M4OSA_ERR M4STACK_describe(M4STACK_Context* s, M4OSA_UInt32* streamCount)
{
    if (!valid(s)) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 progress = rtsp_progress(s);
    if (progress >= kRtspProgressConnected && s->newSdp != nullptr) {
        return describe_switch(s, streamCount);
    }
    // The connection is made once: a caller asking again while DESCRIBE is under way only
    // collects its answer.
    if (dvbh_mode(s) && s->sdp != nullptr) {
        // The source holds one description, and its streams are registered with it: asked
        // again, the stack answers with what it has.
        if (streamCount != nullptr) {
            *streamCount = s->streamCount;
        }
        return M4NO_ERROR;
    }
    if (dvbh_mode(s)) {
        const M4OSA_ERR err = start_reception(s);
        if (err != M4NO_ERROR) {
            return err;
        }
    } else if (progress == 0 && !s->connected) {
        // The handler is kept in s->rtspHandler, since M4STACK_setup registers it again after a
        // stop. It goes into the reception before the connection is made, and the thread starts
        // last. The connected flag is set only when every step succeeded.
        M4OSA_ERR err = M4RTSP_getOption(s->rtsp, M4RTSP_kOptionSocketHandler, &s->rtspHandler);
        if (err == M4NO_ERROR) {
            err = M4RTSP_prepareConnect(s->rtsp);
        }
        if (err == M4NO_ERROR) {
            err = M4STACK_receptionAddSocketHandler(&s->reception, s->rtspHandler);
        }
        if (err == M4NO_ERROR) {
            err = M4RTSP_connect(s->rtsp, s->connectionTimeOut);
        }
        if (err == M4NO_ERROR) {
            err = start_reception(s);
        }
        if (err != M4NO_ERROR) {
            return err;
        }
        s->connected = true;
    }
    M4OSA_Char* text = nullptr;
    M4OSA_ERR err = dvbh_mode(s) ? M4DVBH_getOption(s->dvbh, M4DVBH_kOptionDescription, &text)
                                 : M4RTSP_describe(s->rtsp, &text);
    if (err != M4NO_ERROR) {
        return err; // M4WAR_RTSP_SENT: call again once the answer is in
    }
    // A repeated description replaces the earlier one. The streams go first because they point
    // into it, and clearing s->sdp keeps it from being closed twice if the open below fails.
    if (s->sdp != nullptr) {
        free_table(s);
        (void)M4SDP_close(s->sdp);
        s->sdp = nullptr;
    }
    // With new streams the choice of session is open again: the next stream set up decides it.
    s->sessionChosen = false;
    M4SDP_ParseResult counts{};
    err = M4SDP_open(&s->sdp, text, M4STACK_receptionGetNetFunction(&s->reception));
    if (err != M4NO_ERROR) {
        s->sdp = nullptr;
        return err;
    }
    err = M4SDP_parseIt(s->sdp, &counts);
    if (err != M4NO_ERROR && err != M4WAR_SDP_LINES_DROPPED) {
        return M4ERR_STACK_BAD_DESCRIPTION;
    }
    // A description with dropped lines is still used, but its pause permission is taken over only
    // when the parse was complete.
    if (err == M4NO_ERROR) {
        s->pauseDenied = counts.pauseDenied;
    }
    s->mediaCount = counts.video + counts.audio + counts.other;
    s->streams = static_cast<M4STACK_StreamContext**>(
        M4OSA_malloc((s->mediaCount + 1) * sizeof(M4STACK_StreamContext*), M4STACK_kComponent,
            "M4STACK_describe: Stream handlers table"));
    if (s->streams == nullptr) {
        return M4ERR_ALLOC;
    }
    // Empty entries must be null, because free_table tests each one before closing it.
    std::memset(s->streams, 0, (s->mediaCount + 1) * sizeof(M4STACK_StreamContext*));
    // A missing session part is tolerated: attribute_text answers null for a null handler, so the
    // duration becomes 0.0, which means no known end.
    if (M4SDP_getSessionSDPhandler(s->sdp, &s->sessionHandler, 0) != M4NO_ERROR) {
        s->sessionHandler = nullptr;
    }
    s->duration = range_duration(attribute_text(s->sessionHandler, M4SDP_kRange));
    M4OSA_UInt32 adaptation = 0;
    const M4OSA_Char* a = attribute_text(s->sessionHandler, M4SDP_k3gppAdaptationSupport);
    if (!dvbh_mode(s) && a != nullptr
        && M4OSA_chrGetUInt32(a, &adaptation, nullptr, M4OSA_kchrDec) == M4NO_ERROR) {
        s->adaptation = adaptation;
    }
    note_server_kind(s);
    if (picture_media(s->sdp, counts)) {
        s->pictureByGetParameter = 1;
    }
    // The count advances through this pointer as each stream is stored, so if open_streams stops
    // halfway the table and the count still agree and free_table closes exactly what was opened.
    s->streamCount = 0;
    err = open_streams(
        s, s->sdp, counts, s->sessionHandler, s->duration, s->streams, &s->streamCount);
    if (err != M4NO_ERROR) {
        return err;
    }
    s->state = M4STACK_kStateDescribed;
    if (streamCount != nullptr) {
        *streamCount = s->streamCount;
    }
    return M4NO_ERROR;
}

// Hands out a pointer to the stream's own description, not a copy: it ends with the stream, at a
// repeated describe, a switch that drops the stream, or the close.
M4OSA_ERR M4STACK_getStream(M4STACK_Context* s, M4OSA_UInt32 index, DepackStreamInfo** description)
{
    M4STACK_StreamContext* st = M4STACK_stream(s, index);
    if (st == nullptr) {
        return M4ERR_STACK_BAD_INDEX;
    }
    if (description == nullptr) {
        return M4ERR_PARAMETER;
    }
    *description = &st->description;
    return M4NO_ERROR;
}

// Brings one stream from opened to set up: transport from the server or the DVB-H source, reader,
// RTCP, handlers, and sinks when interleaved. Over RTSP it is called again while it returns
// M4WAR_RTSP_SENT. The first stream set up also fixes which session the others must belong to.
M4OSA_ERR M4STACK_setup(M4STACK_Context* s, M4OSA_UInt32 index)
{
    M4STACK_StreamContext* st = M4STACK_stream(s, index);
    if (st == nullptr) {
        return M4ERR_STACK_BAD_INDEX;
    }
    // During a switch the control URLs of the old and new media decide. If both exist and differ,
    // the change is noted for the RTSP session and no SETUP follows. If only one exists it is
    // noted too, and the code goes on, so a stream that is still opened gets its SETUP. A non-zero
    // setupFailed means a SETUP was already tried, and a repeated call must not note the entry
    // again.
    if (s->switchPending && st->setupFailed == 0) {
        const M4OSA_UInt32 type = st->description.streamType;
        if (!is_video(type) && !is_audio(type)) {
            return M4ERR_PARAMETER;
        }
        const bool video = is_video(type);
        M4SDP_Handler* current = nullptr;
        if (s->sdp == nullptr
            || M4SDP_getMediaSDPhandler(s->sdp, video ? M4SDP_kVideo : M4SDP_kAudio, 0, &current)
                != M4NO_ERROR) {
            current = nullptr;
        }
        const M4OSA_Char* oldUrl = attribute_text(current, M4SDP_kControl);
        const M4OSA_Char* newUrl = attribute_text(st->mediaHandler, M4SDP_kControl);
        if (oldUrl == nullptr && newUrl == nullptr) {
            return M4NO_ERROR;
        }
        if (oldUrl != nullptr && newUrl != nullptr) {
            if (std::strcmp(oldUrl, newUrl) != 0) {
                // The stream was taken over by the new description's media when it was read.
                M4RTSP_SwitchEntry entry{oldUrl, newUrl, video ? 1u : 0u};
                (void)M4RTSP_setOption(s->rtsp, M4RTSP_kOptionSwitchEntry, &entry);
                return M4NO_ERROR;
            }
        } else {
            M4RTSP_SwitchEntry entry{oldUrl, newUrl, video ? 1u : 0u};
            (void)M4RTSP_setOption(s->rtsp, M4RTSP_kOptionSwitchEntry, &entry);
        }
    }
    // Set up or playing already: repeating the call is harmless and sends nothing. A stream
    // carried over in a switch with an unchanged URL also ends here.
    if (st->state != M4STACK_kStreamOpened) {
        return M4NO_ERROR;
    }
    // All streams are played with one request, so they must share a session. While a switch is
    // pending the test is left out, because s->sessionHandler still names the old session until
    // M4STACK_play replaces it.
    if (s->sessionChosen && st->sessionHandler != s->sessionHandler && !s->switchPending) {
        return M4ERR_STACK_OTHER_SESSION;
    }
    if (!s->receptionRunning) {
        // After a stop: connect again and restart the reception thread.
        if (!dvbh_mode(s) && rtsp_progress(s) == 0 && !s->connected) {
            M4OSA_ERR err = M4RTSP_prepareConnect(s->rtsp);
            if (err == M4NO_ERROR) {
                err = M4STACK_receptionAddSocketHandler(&s->reception, s->rtspHandler);
            }
            if (err == M4NO_ERROR) {
                err = M4RTSP_connect(s->rtsp, s->connectionTimeOut);
            }
            if (err != M4NO_ERROR) {
                return err;
            }
            s->connected = true;
        }
        const M4OSA_ERR err = start_reception(s);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    // The session is handed to the RTSP side before the first SETUP goes out, and later streams
    // are checked against it.
    if (!s->sessionChosen) {
        s->sessionHandler = st->sessionHandler;
        if (s->rtsp != nullptr) {
            (void)M4RTSP_setSDPhandlerSession(s->rtsp, s->sessionHandler);
        }
        s->sessionChosen = true;
    }
    M4RTSP_Transport transport{};
    // The reader is told the transport by this number: 1 for an RTSP session, interleaved or not,
    // and 2 for DVB-H.
    M4OSA_UInt32 kind = 1;
    M4OSA_ERR err = M4NO_ERROR;
    if (dvbh_mode(s)) {
        // The transport comes from the stream's own media and connection lines.
        kind = 2;
        err = M4DVBH_setup(s->dvbh, st->mediaHandler, &transport);
        if (err != M4NO_ERROR) {
            return err;
        }
    } else {
        // Raised before the request and lowered only on success, so it stays up while the answer
        // is awaited and after a refusal. setupSent tells the two apart: it is 1 only while an
        // answer is pending, and M4STACK_play uses it to finish such a stream.
        st->setupFailed = 1;
        transport.clientRtpPort = st->clientPortHint;
        // The stream's RTP reader takes the port after its RTP port for RTCP: the SETUP names
        // both (with no port given the request chooses the pair itself).
        if (st->clientPortHint != 0)
            transport.clientRtcpPort = static_cast<M4OSA_UInt16>(st->clientPortHint + 1);
        transport.adaptationBufferSize = st->rtpBufferSize;
        err = M4RTSP_setup(s->rtsp, st->mediaHandler, &transport);
        st->setupSent = err == M4WAR_RTSP_SENT ? 1 : 0;
        if (err != M4NO_ERROR) {
            return err; // M4WAR_RTSP_SENT: call again once the answer is in
        }
        st->setupFailed = 0;
    }
    // From here on a reader exists, so the failures that follow must take it down again while the
    // stream is still in its opened state.
    err = stream_open_rtp(s, st, transport);
    if (err != M4NO_ERROR) {
        return err;
    }
    M4OSA_UInt32 dummy = s->startDummyRtp;
    (void)M4RTPR_setOption(st->reader, M4RTPR_kOptionStartDummy, &dummy);
    if (st->rtpBufferSize != 0) {
        (void)M4RTPR_setOption(st->reader, M4RTPR_kOptionBufferSize, &st->rtpBufferSize);
    }
    // The stream's own value wins over the session's, and 0 in both leaves the reader's setting
    // alone. Unlike the options around it, a refusal of this one fails the set-up.
    M4OSA_UInt32 adaptation = st->adaptation != 0 ? st->adaptation : s->adaptation;
    if (adaptation != 0
        && M4RTPR_setOption(st->reader, M4RTPR_kOptionNaduFrequency, &adaptation) != M4NO_ERROR) {
        (void)stream_close_rtp(s, st);
        return M4ERR_STACK_CONTEXT;
    }
    (void)M4RTPR_setOption(st->reader, M4RTPR_kOptionTransport, &kind);
    // Keeps "opened" as the previous state, by which M4STACK_play recognises the first play after
    // a set-up and starts at position 0.
    st->previousState = st->state;
    if (M4RTPR_startRTCP(st->reader) != M4NO_ERROR) {
        (void)stream_close_rtp(s, st);
        return M4ERR_STACK_CONTEXT;
    }
    note_server_kind(s);
    // Servers of kind 1, recognised by name, get a reader that is told to wait for the sender
    // report.
    if (s->serverKind == 1) {
        M4OSA_UInt32 on = 1;
        (void)M4RTPR_setOption(st->reader, M4RTPR_kOptionWaitForSenderReport, &on);
    }
    // RTCP is registered first, then the stream is started, and RTP comes last, so media packets
    // arrive only once the depacketizer has its source. The state changes before the start: if a
    // later step fails, M4STACK_stop still sees a stream to take down.
    err = M4STACK_receptionAddSocketHandler(&s->reception, st->rtcpHandler);
    if (err == M4NO_ERROR) {
        st->state = M4STACK_kStreamSetUp;
        err = stream_start(st);
    }
    if (err == M4NO_ERROR) {
        err = M4STACK_receptionAddSocketHandler(&s->reception, st->rtpHandler);
    }
    if (err == M4NO_ERROR && s->mode == M4STACK_kModeRtspInterleaved) {
        // Over interleaved TCP the stream's RTP and RTCP come on the control connection, on
        // the channels the server granted.
        M4RTSP_InterleavedSink sink{
            static_cast<M4OSA_UInt8>(transport.clientRtpPort), file_interleaved, st->reader};
        M4RTSP_InterleavedSink rtcp{
            static_cast<M4OSA_UInt8>(transport.clientRtcpPort), read_interleaved_rtcp, st->reader};
        err = M4RTSP_setOption(s->rtsp, M4RTSP_kOptionInterleavedSink, &sink);
        if (err == M4NO_ERROR) {
            // Noted as soon as the first sink is in, so that stream_close_rtp removes it even if
            // the second one fails.
            st->interleavedSink = M4OSA_TRUE;
            st->interleavedChannel = sink.channel;
            st->interleavedRtcpChannel = sink.channel; // until its own sink is in
            // When the server granted one channel for both, the RTP sink stays alone on it.
            if (rtcp.channel != sink.channel) {
                err = M4RTSP_setOption(s->rtsp, M4RTSP_kOptionInterleavedSink, &rtcp);
                if (err == M4NO_ERROR) {
                    st->interleavedRtcpChannel = rtcp.channel;
                }
            }
        }
    }
    return err;
}

// Plays all streams that are set up; only index 0, the whole session, is accepted. range holds
// start and end in milliseconds, kNotSet for an open bound, and receives the range really played.
// Streams change to playing after the PLAY answer and the RTP-Info are in, so a call that returns
// M4WAR_RTSP_SENT can simply be repeated.
M4OSA_ERR M4STACK_play(M4STACK_Context* s, M4OSA_UInt32 index, M4OSA_UInt32* range)
{
    if (!valid(s)) {
        return M4ERR_PARAMETER;
    }
    if (index != 0 || index > s->streamCount) {
        return M4ERR_STACK_BAD_INDEX;
    }
    if (dvbh_mode(s)) {
        return dvbh_play(s);
    }
    if (!s->switchPending) {
        // A stream whose SETUP went out but whose owner plays without having collected its
        // answer is set up before the PLAY: played
        // without it, the stream would have no RTP reader and hand out nothing. (A stream whose
        // SETUP was refused stays out.)
        for (M4OSA_UInt32 i = 0; i < s->streamCount; i++) {
            M4STACK_StreamContext* st = s->streams[i];
            if (st->state == M4STACK_kStreamOpened && st->setupSent != 0) {
                const M4OSA_ERR err = M4STACK_setup(s, i + 1);
                if (err != M4NO_ERROR) {
                    return err; // M4WAR_RTSP_SENT: call again once the answer is in
                }
            }
        }
    }
    if (s->switchPending) {
        // Going from video and audio to audio alone, for instance, the count drops and video
        // exists only in the old description: its entry carries the old control URL and no new
        // one.
        if (s->newStreamCount < s->previousStreamCount && s->sdp != nullptr) {
            // Kinds of media the new description no longer has leave the session.
            for (M4OSA_UInt32 kind : {M4SDP_kVideo, M4SDP_kAudio}) {
                M4SDP_Handler* current = nullptr;
                M4SDP_Handler* next = nullptr;
                const bool had = M4SDP_getMediaSDPhandler(s->sdp, kind, 0, &current) == M4NO_ERROR;
                const bool has = s->newSdp != nullptr
                    && M4SDP_getMediaSDPhandler(s->newSdp, kind, 0, &next) == M4NO_ERROR;
                if (had && !has) {
                    M4RTSP_SwitchEntry entry{attribute_text(current, M4SDP_kControl), nullptr,
                        kind == M4SDP_kVideo ? 1u : 0u};
                    (void)M4RTSP_setOption(s->rtsp, M4RTSP_kOptionSwitchEntry, &entry);
                }
            }
        }
        // Asked for after the entries have been noted, both here and in M4STACK_setup, and before
        // the PLAY is sent.
        M4OSA_UInt32 on = 1;
        (void)M4RTSP_setOption(s->rtsp, M4RTSP_kOptionRebuildUrls, &on);
    }
    M4OSA_UInt32 r[2] = {kNotSet, kNotSet};
    if (range != nullptr) {
        r[0] = range[0];
        r[1] = range[1];
    }
    // A pending position stands for a play already agreed: the range is taken from switchPosition
    // further down and no PLAY is sent.
    const bool positionPending = s->switchPositionPending != 0;
    if (rtsp_progress(s) != kRtspProgressConnected || positionPending) {
        bool flushed = false;
        bool restart = false;
        for (M4OSA_UInt32 i = 0; i < s->streamCount; i++) {
            M4STACK_StreamContext* st = s->streams[i];
            if (st->state != M4STACK_kStreamSetUp) {
                continue;
            }
            // The limit is computed afresh at each play, so an earlier, shorter range does not
            // linger. A range end of 10000 ms at 90000 Hz gives 900000 ticks, which becomes the
            // limit if the duration is unknown or longer; an end past the duration is ignored.
            st->endLimit = st->description.duration;
            if (r[1] != kNotSet) {
                const double limit = static_cast<double>(r[1]) * st->description.clockRate / 1000.0;
                const auto ticks
                    = limit >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<M4OSA_UInt32>(limit);
                if (ticks != st->description.duration
                    && (st->description.duration == kNotSet || ticks <= st->description.duration)) {
                    st->endLimit = ticks;
                }
            }
            // A first play without a start begins at 0. A play after a pause without a start
            // leaves it unset and flushes nothing, so queued packets remain; with a start it is a
            // jump, and what is queued belongs to the old position.
            if (st->previousState == M4STACK_kStreamOpened) {
                if (r[0] == kNotSet) {
                    r[0] = 0;
                }
            } else if (range != nullptr && range[0] != kNotSet && !positionPending
                && st->reader != nullptr) {
                // The readers are flushed while no packet is being filed: the reception thread
                // stops first, so that a packet it was writing is not cut by the flush.
                if (!flushed && s->receptionRunning) {
                    (void)stop_reception(s);
                    restart = true;
                }
                // Keeps the reception from being stopped again for the second stream; restart
                // stays false if it was not running to begin with.
                flushed = true;
                (void)M4RTPR_flush(st->reader);
            }
        }
        // The thread must run again before the PLAY below, since it is also what receives the
        // answer on the control connection.
        if (restart) {
            const M4OSA_ERR started = start_reception(s);
            if (started != M4NO_ERROR) {
                return started;
            }
        }
    }
    M4OSA_ERR err = M4NO_ERROR;
    if (positionPending) {
        r[0] = s->switchPosition[0];
        r[1] = s->switchPosition[1];
        s->switchPositionPending = 0;
    } else {
        err = M4RTSP_play(s->rtsp, nullptr, r, &s->playResult);
        if (err != M4NO_ERROR) {
            return err; // M4WAR_RTSP_SENT: call again once the answer is in
        }
    }
    if (range != nullptr) {
        range[0] = r[0];
        range[1] = r[1];
    }
    // Starts at 0, so a session that cannot answer the option is treated as having its RTP-Info,
    // and the loop below then checks each stream's record.
    M4OSA_UInt8 absent = 0;
    (void)M4RTSP_getOption(s->rtsp, M4RTSP_kOptionRtpInfoAbsent, &absent);
    if (absent != 0) {
        err = derive_rtp_info(s);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    for (M4OSA_UInt32 i = 0; i < s->streamCount; i++) {
        M4STACK_StreamContext* st = s->streams[i];
        if (st->state != M4STACK_kStreamSetUp) {
            continue;
        }
        M4RTSP_RtpInfoQuery query{st->mediaHandler, nullptr};
        if (M4RTSP_getOption(s->rtsp, M4RTSP_kOptionRtpInfo, &query) != M4NO_ERROR
            || query.info == nullptr) {
            return M4ERR_STACK_CONTEXT;
        }
        // A copy is taken because the record found belongs to the RTSP session.
        M4NET_RTPinfo info = *query.info;
        if ((info.flags & 7) == 7) {
            // The reader is moved to the announced sequence number only when the caller passed a
            // range; the depacketizer gets the record either way.
            if (range != nullptr && st->reader != nullptr) {
                (void)M4RTPR_setSeqThreshold(st->reader, info.seq);
                (void)M4RTPR_NextPacketUpToSeq(st->reader, info.seq);
            }
            (void)M4STACK_depacketizerSetRtpInfo(&st->depacketizer, &info);
        } else if ((info.flags & 0x80) == 0) {
            // A record without all three low bits is tolerated only if bit 0x80 is set: the stream
            // then plays without giving it to the depacketizer. With neither, the play fails.
            return M4ERR_STACK_CONTEXT;
        }
        st->previousState = st->state;
        st->state = M4STACK_kStreamPlaying;
    }
    // The switch ends here. The old description can be closed only now, as the steps above still
    // read control URLs from it, and the streams have pointed into the new one since
    // describe_switch. Clearing newSdp after the hand-over leaves it with one owner, so
    // M4STACK_close does not close it twice.
    if (s->switchPending) {
        if (s->sdp != nullptr) {
            (void)M4SDP_close(s->sdp);
        }
        s->sdp = s->newSdp;
        s->sessionHandler = s->newSessionHandler;
        s->newSdp = nullptr;
        s->newText = nullptr;
        s->newSessionHandler = nullptr;
        s->newStreamCount = 0;
        s->previousStreamCount = 0;
        s->switchPending = false;
    }
    return M4NO_ERROR;
}

// Pauses the whole session; only index 0 is accepted. No PAUSE is sent while a switch position is
// pending, but the streams still return to the set-up state.
M4OSA_ERR M4STACK_pause(M4STACK_Context* s, M4OSA_UInt32 index)
{
    if (!valid(s)) {
        return M4ERR_PARAMETER;
    }
    if (index != 0) {
        return M4ERR_STACK_BAD_INDEX;
    }
    if (dvbh_mode(s)) {
        // The broadcast goes on: the stack only stops listening to it.
        (void)stop_reception(s);
    } else if (s->switchPositionPending == 0) {
        const M4OSA_ERR err = M4RTSP_pause(s->rtsp, nullptr, &s->pausePosition);
        if (err != M4NO_ERROR) {
            return err; // M4WAR_RTSP_SENT: call again once the answer is in
        }
    }
    for (M4OSA_UInt32 i = 0; i < s->streamCount; i++) {
        M4STACK_StreamContext* st = s->streams[i];
        if (st->state == M4STACK_kStreamPlaying) {
            // With "playing" as the previous state, the next M4STACK_play treats the stream as
            // resumed and does not force its start to 0.
            st->previousState = st->state;
            st->state = M4STACK_kStreamSetUp;
        }
    }
    return M4NO_ERROR;
}

// Takes the next access unit from the depacketizer and checks it against the play limit. With a
// limit of 900000, a unit at 900000 is returned and one at 900001 ends the stream. That last unit
// is released here, so the caller must not free it. A negative time stamp is let through, as the
// cast would turn it into a huge one.
M4OSA_ERR M4STACK_nextAU(M4STACK_Context* s, M4OSA_UInt32 index, DepackAU* au)
{
    M4STACK_StreamContext* st = M4STACK_stream(s, index);
    if (st == nullptr) {
        return M4ERR_STACK_BAD_INDEX;
    }
    const M4OSA_ERR err = M4STACK_depacketizerNextAU(&st->depacketizer, au);
    // A unit past the end limit (the stream's duration, or the end of the range played) ends
    // the stream; one starting at the limit itself is kept, as the server's time stamps may be
    // a tick late against the range.
    if (err == M4NO_ERROR && st->endLimit != kNotSet && au->cts >= 0
        && static_cast<M4OSA_UInt32>(au->cts) > st->endLimit) {
        (void)M4STACK_depacketizerFreeAU(&st->depacketizer);
        return M4WAR_STACK_END_OF_STREAM;
    }
    return err;
}

M4OSA_ERR M4STACK_freeAU(M4STACK_Context* s, M4OSA_UInt32 index)
{
    M4STACK_StreamContext* st = M4STACK_stream(s, index);
    if (st == nullptr) {
        return M4ERR_STACK_BAD_INDEX;
    }
    return M4STACK_depacketizerFreeAU(&st->depacketizer);
}

// Takes the network side down but keeps streams and description, so over RTSP M4STACK_setup can
// connect again and bring the streams back. The reception stops first, so that no packet is filed
// into a reader while it is being closed.
M4OSA_ERR M4STACK_stop(M4STACK_Context* s, M4OSA_UInt32 index)
{
    if (!valid(s)) {
        return M4ERR_PARAMETER;
    }
    if (index != 0) {
        return M4ERR_STACK_BAD_INDEX;
    }
    (void)stop_reception(s);
    for (M4OSA_UInt32 i = 0; i < s->streamCount; i++) {
        M4STACK_StreamContext* st = s->streams[i];
        if (st->state != M4STACK_kStreamOpened) {
            (void)stream_close_rtp(s, st);
            // The old state is saved before it is overwritten; M4STACK_setup later replaces it
            // with "opened", so a play after a stop starts as a first one.
            st->previousState = st->state;
            st->state = M4STACK_kStreamOpened;
        }
    }
    M4OSA_ERR err = M4NO_ERROR;
    if (dvbh_mode(s)) {
        if (s->dvbh != nullptr) {
            err = M4DVBH_close(s->dvbh);
            s->dvbh = nullptr;
        }
    } else if (s->state != M4STACK_kStateOpened) {
        // Sent only if a description was ever read. Clearing the connected flag is what makes the
        // next M4STACK_setup connect again.
        err = M4RTSP_teardown(s->rtsp, nullptr); // its answer is not awaited
        s->connected = false;
    }
    (void)stop_reception(s);
    return err;
}

// Stops and frees the session in an order set by who uses whom: handlers and readers before the
// reception that serves them, streams before their description, the RTSP session before its lock
// functions. The caller's own pointer is not cleared; it must be set to null before it is passed
// to M4STACK_open again.
M4OSA_ERR M4STACK_close(M4STACK_Context* s)
{
    if (!valid(s)) {
        return M4ERR_PARAMETER;
    }
    (void)M4STACK_stop(s, 0);
    if (s->rtspHandler != nullptr) {
        (void)M4STACK_receptionRemoveSocketHandler(&s->reception, s->rtspHandler);
    }
    // Done while the reception is still open, because the handlers have to be removed from it.
    // free_table calls the same function again later, which then finds no reader and returns at
    // once.
    for (M4OSA_UInt32 i = 0; i < s->streamCount; i++) {
        (void)stream_close_rtp(s, s->streams[i]);
    }
    if (s->receptionOpen) {
        (void)M4STACK_receptionClose(&s->reception);
        s->receptionOpen = false;
    }
    free_table(s);
    // The RTSP session was given the mutex and semaphore of threadFunctions, so they are destroyed
    // after it.
    if (s->rtsp != nullptr) {
        (void)M4RTSP_close(s->rtsp);
        s->rtsp = nullptr;
        (void)M4STACK_threadRtspThreadFunctionsClose(&s->threadFunctions);
    }
    if (s->sdp != nullptr) {
        (void)M4SDP_close(s->sdp);
    }
    if (s->newSdp != nullptr) {
        (void)M4SDP_close(s->newSdp);
    }
    s->state = M4STACK_kStateFreed;
    s->tag = 0;
    M4OSA_free(s);
    return M4NO_ERROR;
}

M4OSA_ERR M4STACK_getState(M4STACK_Context* s, M4OSA_UInt32 index, M4OSA_UInt32* state)
{
    M4STACK_StreamContext* st = M4STACK_stream(s, index);
    if (st == nullptr) {
        return M4ERR_STACK_BAD_INDEX;
    }
    if (state == nullptr) {
        return M4ERR_PARAMETER;
    }
    *state = st->state;
    return M4NO_ERROR;
}

// The entries are assigned by position, so their order must match the members of
// M4STACK_Functions. A null table is ignored.
void M4STACK_getFunctions(M4STACK_Functions* f)
{
    if (f != nullptr) {
        *f = M4STACK_Functions{M4STACK_open, M4STACK_describe, M4STACK_getStream, M4STACK_setup,
            M4STACK_play, M4STACK_pause, M4STACK_nextAU, M4STACK_freeAU, M4STACK_stop,
            M4STACK_close, M4STACK_getOption, M4STACK_setOption, M4STACK_getState};
    }
}
