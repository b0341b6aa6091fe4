// The network reader: the streaming stack behind the reader tables.
#include "M4READER_Net.h"

#include "M4_BitStreamParser.h"

#include "M4OSA_Memory.h"
#include "M4STACK_Stack.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr M4OSA_CoreID kComponent = 0x104;
// Stands for a missing time: an unknown duration, an unset jump target, or the open end of a play
// range. Read as signed it is -2147483648, so the same value also fits the signed time fields of a
// unit.
constexpr M4OSA_UInt32 kNoTime = 0x80000000u;
constexpr M4OSA_ERR kStackPending = 0x40130002u; // the stack's work goes on
constexpr M4OSA_ERR kStackRedirect = 0x80130007u;
constexpr M4OSA_ERR kStackEndOfStream = 0x40E10001u;
// Capacity of the lastAac buffer. It equals the maximum unit size in the AAC row of kMedia, so a
// unit within that limit is kept whole, and getNextAu cuts a larger one to this length when it
// saves it.
constexpr M4OSA_UInt32 kAacCopySize = 1536;
// Handed out by getNextAu in place of a bad mono unit, as kAacStereo is for stereo. The unit
// points straight at this constant storage through a const_cast, so whoever takes the unit may
// read it but must not write to it.
constexpr M4OSA_UInt8 kAacMono[4] = {0x00, 0xC8, 0x20, 0x07};
constexpr M4OSA_UInt8 kAacStereo[6] = {0x21, 0x10, 0x03, 0x20, 0x54, 0x1C};

// Reader state for one kind of media. The context holds one for audio and one for video, and
// stream_of picks between them by the handler's type, not by its stream id.
struct Stream {
    M4OSA_UInt32 timeScale;
    DepackAU unit;
    // 1 from a successful nextAU until release gives the unit back with freeAU. While it is set,
    // the data handed to the player still belongs to the stack.
    M4OSA_UInt8 held;
    // Set when the player has asked this stream to jump. The play request goes out only once each
    // existing stream has its flag set.
    M4OSA_UInt8 jumpRequested;
    DepackStreamInfo* description;
};

// The AAC user data of a handler, with the decoder's user configuration after it.
struct AacUserData {
    // Must stay the first member: the handler's m_pUserData points at the record, and
    // destroy_stream frees the whole block through that pointer.
    M4READER_AudioSbrUserdata record;
    M4OSA_UInt32 config[3];
};

} // namespace

// State shared by the reader's functions. The usual order is create, setOption, open,
// getNextStreamHandler until no stream is left, start, getNextAu for each unit, then stop or jump,
// close and destroy. Open, start, stop and jump may return M4WAR_READER_PENDING; the player then
// makes the same call again, and the flags here tell the repeated call where to go on. A non-null
// stack implies a non-null functions table, and the code that calls through the table relies on
// that.
struct M4_NetReader_Context {
    M4STACK_Context* stack; // first: the stack stores itself here
    M4OSA_Void* platform;
    // The reader's own handlers, at most one of each kind. They are also given to the player, but
    // stay allocated across close because destroy frees them.
    M4_AudioStreamHandler* audio;
    M4_VideoStreamHandler* video;
    M4OSA_UInt32 receptionBufferSize;
    M4OSA_UInt32 rtspTimeOut;
    M4OSA_UInt32 secondTimeOut;
    M4OSA_UInt32 clientPort;
    M4OSA_UInt32 setupValue;
    M4OSA_UInt32 streamCount;
    // Zero-based index of the next stream to hand out; the stack counts from one, so getStream is
    // asked for nextStream + 1.
    M4OSA_UInt32 nextStream;
    Stream audioStream;
    Stream videoStream;
    // In milliseconds, the largest duration of the streams handed out so far. It is what the
    // Duration option reports.
    M4OSA_UInt32 longestDuration;
    M4OSA_UInt32 bufferingTarget;
    // Earliest time asked for by the jump calls collected so far, or kNoTime when no jump is being
    // collected.
    M4OSA_UInt32 jumpTarget;
    // One byte handed out in place of a bad AMR unit. It lives in the context because the unit
    // points at it after getNextAu has returned.
    M4OSA_UInt8 amrNoData;
    // Copy of the last good AAC unit, used to replace a bad one when the channel count is neither
    // 1 nor 2. lastAacSize is 0 until a good unit has arrived.
    M4OSA_UInt8* lastAac;
    M4OSA_UInt32 lastAacSize;
    // Asks the next play to begin at time 0. Set by reset, consumed by start, and dropped by jump,
    // which brings its own start time.
    M4OSA_UInt8 resetRequested;
    // Copies of three words from the player, owned here. The high and low records below have four
    // words, the second changed from milliseconds to bytes by setOption.
    M4OSA_UInt32* bufferFull;
    M4OSA_UInt32* bufferEmpty;
    M4OSA_UInt32* bufferHigh;
    M4OSA_UInt32* bufferLow;
    M4READER_NET_Callback* redirect;
    M4READER_NET_Callback* disconnect;
    // Both fractions must be above 0.0 before setup_stream sends them, so setting just one of them
    // has no effect.
    M4OSA_Double keepHigh;
    M4OSA_Double keepLow;
    // Chooses the stack's mode in open and the order of options in setup_stream. Create leaves it
    // 0, which open refuses, so the player has to set 1, 2 or 3 first.
    M4OSA_UInt32 sessionKind;
    // Kept exactly as the player passed them, without a copy, as are the profiles and the proxy.
    // What they point at must stay valid at least until open has handed them to the stack.
    M4OSA_Void* pointers[3];
    M4OSA_UInt32 secondSetupValue;
    // -1 means that nobody set it; open then sends no priority to the stack.
    M4OSA_Int32 streamPriority;
    M4OSA_UInt32 structSize;
    M4OSA_Void* profiles[2];
    // Filled in by open from the stack once the description is there. When it is not 0, stop and
    // jump send no pause.
    M4OSA_UInt8 live;
    M4OSA_UInt8 paused;
    // Set by stop, and by jump once its own pause has succeeded, so that a repeated jump does not
    // pause again. A successful play clears it.
    M4OSA_UInt8 stopped;
    M4OSA_Void* proxy;
    M4OSA_UInt8 audioSetUp;
    M4OSA_UInt8 videoSetUp;
    // Progress of start, from 1 to 4. Below 4 start sets the streams up itself; a pending play
    // moves it to 4, and the calls after that go straight to play. The player reads it through the
    // BufferedTime option.
    M4OSA_UInt32 startAttempts;
    // Non-null while a switch to another session is under way. It sends open and
    // getNextStreamHandler down their switch branches until a successful start clears it.
    M4OSA_Void* switchSession;
    M4OSA_UInt32 switchStreamCount;
    M4OSA_UInt8 emergencyStop;
    M4OSA_UInt32 stackBuffering;
    M4OSA_UInt8 flags[2];
    // Heap copy of the stack's entry points, made by open and freed once the stack has closed.
    M4STACK_Functions* functions;
    bool opened;       // the stack was opened and described (open goes straight to describe)
    bool switchOpened; // the switch's description was given to the stack (describe is next)
};

namespace {

using Context = M4_NetReader_Context;

// A stream's set-up flag: 0 not set up, its SETUP's answer awaited, set up.
constexpr M4OSA_UInt8 kSetupAwaited = 2;
constexpr M4OSA_UInt8 kSetUp = 1;

bool is_video_type(M4_StreamType t)
{
    return t == M4DA_StreamTypeVideoMpeg4 || t == M4DA_StreamTypeVideoH263
        || t == M4DA_StreamTypeVideoMpeg4Avc || t == M4DA_StreamTypeVideoExternal;
}

// Whatever is not a video type counts as audio, so a handler with an unknown type would land on
// the audio stream.
Stream& stream_of(Context* c, M4_StreamHandler* h)
{
    return is_video_type(h->m_streamType) ? c->videoStream : c->audioStream;
}

// Translates the stack's pending code into the one the player knows; other results pass unchanged.
M4OSA_ERR pending_or(M4OSA_ERR err) { return err == kStackPending ? M4WAR_READER_PENDING : err; }

// Gives the stream's current unit back to the stack. With no handler, no unit held or no stack
// there is nothing to do and the call succeeds, so close, stop, jump and getNextAu can call it
// without checking first.
M4OSA_ERR release(Context* c, M4_StreamHandler* h)
{
    if (h == nullptr) {
        return M4NO_ERROR;
    }
    Stream& s = stream_of(c, h);
    if (s.held == 0 || c->stack == nullptr) {
        return M4NO_ERROR;
    }
    // Cleared before the call, so a failing freeAU is not tried a second time for the same unit.
    s.held = 0;
    return c->functions->freeAU(c->stack, h->m_streamId);
}

// Returns an owned copy of n words, or null when memory runs out. Callers store the result
// directly in the context field, so after a failure the field is null and open and start skip that
// record.
M4OSA_UInt32* copy_words(const M4OSA_UInt32* words, M4OSA_UInt32 n, const char* label)
{
    auto* copy
        = static_cast<M4OSA_UInt32*>(M4OSA_malloc(n * sizeof(M4OSA_UInt32), kComponent, label));
    if (copy != nullptr) {
        std::memcpy(copy, words, n * sizeof(M4OSA_UInt32));
    }
    return copy;
}

// Frees a handler and what hangs from it. It also serves half-built handlers, since
// getNextStreamHandler zeroes the block first and the pointers not yet filled in are null. The
// audio and video handlers begin with their basic properties, so freeing h frees the larger
// structure.
void destroy_stream(M4_StreamHandler* h)
{
    if (h == nullptr) {
        return;
    }
    // The type is checked because this reader allocates user data for AAC alone; for another type
    // the pointer is not the reader's to free.
    if (h->m_streamType == M4DA_StreamTypeAudioAac && h->m_pUserData != nullptr) {
        M4OSA_free(h->m_pUserData); // the user configuration lies in the same block
    }
    // For AVC this is the record built by M4READER_NET_AnalyseAvcDsi. Its parameter sets lie in
    // the same allocation, so one free is enough there too.
    if (h->m_pDecoderSpecificInfo != nullptr) {
        M4OSA_free(h->m_pDecoderSpecificInfo);
    }
    M4OSA_free(h);
}

// Gives an AAC handler its user data. The record and the three configuration words share one
// zeroed block, so the pointer between them stays valid as long as the block does. On failure the
// handler is left unchanged.
M4OSA_ERR new_aac_user_data(M4_StreamHandler* h, M4OSA_Bool flag)
{
    auto* u = static_cast<AacUserData*>(
        M4OSA_malloc(sizeof(AacUserData), kComponent, "M4READER_AudioSbrUserdata"));
    if (u == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(u, 0, sizeof *u);
    u->record.m_bIsSbrEnabled = flag;
    u->record.m_pAacDecoderUserConfig = u->config;
    h->m_pUserData = &u->record;
    return M4NO_ERROR;
}

// Copies the description's decoder configuration, so that the handler does not depend on the
// stack's memory. A stream without one is no error: the handler keeps the null pointer and zero
// size it was created with.
M4OSA_ERR copy_config(M4_StreamHandler* h, const DepackStreamInfo* d, const char* label)
{
    if (d->dsi == nullptr || d->dsiSize == 0) {
        return M4NO_ERROR;
    }
    // The size is stored only after the copy, so a failed allocation leaves a null pointer
    // together with size 0.
    h->m_pDecoderSpecificInfo
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(d->dsiSize, kComponent, label));
    if (h->m_pDecoderSpecificInfo == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memcpy(h->m_pDecoderSpecificInfo, d->dsi, d->dsiSize);
    h->m_decoderSpecificInfoSize = static_cast<M4OSA_Int32>(d->dsiSize);
    return M4NO_ERROR;
}

// Asks the stack for the stream's picture size and falls back to QCIF, 176x144, when the query
// fails or either side is 0. An answer of 320x0, for example, gives 176x144 and not 320x144.
void frame_size(Context* c, M4OSA_UInt32 streamId, M4_VideoStreamHandler* v)
{
    M4OSA_UInt32 record[2] = {streamId, 0};
    M4OSA_UInt16 w = 0;
    M4OSA_UInt16 h = 0;
    if (c->functions->getOption(c->stack, 0x40E10030u, record) == M4NO_ERROR) {
        // The answer is two 16-bit numbers in the second word, width first in memory. For 320x240
        // on a little-endian machine that word reads 0x00F00140. Copying the bytes keeps the
        // result independent of the byte order.
        std::memcpy(&w, reinterpret_cast<M4OSA_UInt8*>(record + 1), 2);
        std::memcpy(&h, reinterpret_cast<M4OSA_UInt8*>(record + 1) + 2, 2);
    }
    if (w == 0 || h == 0) {
        w = 176;
        h = 144;
    }
    v->m_videoWidth = w;
    v->m_videoHeight = h;
}

// One row for each stream code the reader accepts, with the handler type, the media kind, the
// largest unit size and the bit rate used when the description gives none.
struct Media {
    M4OSA_UInt32 code;
    M4_StreamType type;
    bool video;
    M4OSA_UInt32 maxSize;
    M4OSA_Int32 bitRate;
};
// The codes are unique, though two of them lead to H.263. A stream whose code is not listed makes
// getNextStreamHandler return M4ERR_PARAMETER.
constexpr Media kMedia[] = {
    {0x101, M4DA_StreamTypeAudioAac, false, 1536, 64000},
    {0x103, M4DA_StreamTypeAudioAmrNarrowBand, false, 32, 12200},
    {0x104, M4DA_StreamTypeAudioAmrWideBand, false, 61, 23900},
    {0x108, M4DA_StreamTypeAudioReal, false, 6000, 64000},
    {0x201, M4DA_StreamTypeVideoMpeg4, true, 6000, 64000},
    {0x202, M4DA_StreamTypeVideoH263, true, 6000, 64000},
    {0x203, M4DA_StreamTypeVideoH263, true, 6000, 64000},
    {0x204, M4DA_StreamTypeVideoMpeg4Avc, true, 6000, 64000},
    {0x205, M4DA_StreamTypeVideoExternal, true, 6000, 64000},
};

// Sets up one stream and sends the options that belong to it. While the stack's setup is pending
// it returns early, and start calls it again; the options after the setup are thus sent once the
// setup has succeeded. For session kinds other than 3 the two options before the setup go out
// again with each repeated call.
M4OSA_ERR setup_stream(Context* c, M4_StreamHandler* h)
{
    const M4OSA_UInt32 id = h->m_streamId;
    M4OSA_ERR err = M4NO_ERROR;
    // The order depends on the session kind: kinds other than 3 send both setup values before the
    // setup, while kind 3 sends only the first one, and after the setup.
    if (c->sessionKind != 3) {
        M4OSA_UInt32 a[2] = {id, c->setupValue};
        M4OSA_UInt32 b[2] = {id, c->secondSetupValue};
        err = c->functions->setOption(c->stack, 0xC0E10012u, a);
        if (err == M4NO_ERROR) {
            err = c->functions->setOption(c->stack, 0xC0E10039u, b);
        }
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    err = c->functions->setup(c->stack, id);
    if (err != M4NO_ERROR) {
        return pending_or(err);
    }
    if (c->sessionKind == 3) {
        M4OSA_UInt32 a[2] = {id, c->setupValue};
        err = c->functions->setOption(c->stack, 0xC0E10012u, a);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    M4OSA_UInt32 buffer[2] = {id, c->receptionBufferSize};
    (void)c->functions->setOption(c->stack, 0xC0E10010u, buffer);
    // Fractions of 0.0 (nobody set them) would make the RTP reader drop every packet: the
    // reader's own defaults stay then.
    if (c->keepLow <= 0.0 || c->keepHigh <= 0.0) {
        return M4NO_ERROR;
    }
    // Word 0 is the stream id and word 1 stays 0, which puts the two doubles at byte offsets 8 and
    // 16. The low fraction comes first, then the high one. They are copied as bytes because the
    // array is made of 32-bit words.
    M4OSA_UInt32 keep[6] = {id, 0, 0, 0, 0, 0};
    std::memcpy(keep + 2, &c->keepLow, sizeof c->keepLow);
    std::memcpy(keep + 4, &c->keepHigh, sizeof c->keepHigh);
    return c->functions->setOption(c->stack, 0x80E10036u, keep);
}

// The stack's redirection and disconnection events, handed on to the player's callbacks.
M4OSA_Void redirected(M4OSA_Void* context, const M4OSA_Char* url, M4OSA_UInt32* range)
{
    auto* c = static_cast<Context*>(context);
    // Checked at each event, not only when open registers the function: setOption can replace the
    // record later, and a failed allocation there leaves it null.
    if (c->redirect == nullptr || c->redirect->function == nullptr) {
        return;
    }
    // The callback gets its own copy of the two words, so it cannot change the stack's. A null
    // range is passed on as null and not as {0, 0}, which keeps "no range" apart from a range of
    // zeros.
    M4OSA_UInt32 copy[2] = {0, 0};
    if (range != nullptr) {
        copy[0] = range[0];
        copy[1] = range[1];
    }
    (void)reinterpret_cast<M4READER_NET_RedirectFct>(c->redirect->function)(
        c->redirect->context, url, range != nullptr ? copy : nullptr);
}

// Reads the record at the time of the event, so a callback replaced after open is the one called.
// The three remaining arguments are passed as 0.
M4OSA_Void disconnected(M4OSA_Context context)
{
    auto* c = static_cast<Context*>(context);
    if (c->disconnect != nullptr && c->disconnect->function != nullptr) {
        (void)reinterpret_cast<M4READER_NET_DisconnectFct>(c->disconnect->function)(
            c->disconnect->context, 0, 0, 0);
    }
}

} // namespace

// Turns an AVC configuration into the record that the handler keeps. The input is a 16-bit length
// with the SPS bytes, then a 16-bit length with the PPS bytes. The bytes 00 02 67 42 00 01 68, for
// example, give lengths 2 and 1. The first pass measures and checks, the second copies, so nothing
// is allocated for input that does not fit. Four bytes, two empty sets, are the minimum.
M4OSA_ERR M4READER_NET_AnalyseAvcDsi(
    M4_StreamHandler* h, const M4OSA_UInt8* bytes, M4OSA_UInt32 size)
{
    if (h == nullptr || bytes == nullptr || size < 4) {
        return M4ERR_PARAMETER;
    }
    // First pass: each 16-bit length, and a step over its bytes, which must lie inside what
    // the stack gave.
    M4OSA_Context parser = M4_MPEG4BitStreamParser_Init(nullptr, bytes, size);
    if (parser == nullptr) {
        return M4ERR_ALLOC;
    }
    M4OSA_UInt32 lengths[2] = {0, 0};
    M4OSA_UInt32 at = 0;
    // Failure is noted here and not returned from inside the loop, so that the parser is cleaned
    // up on both outcomes.
    bool fits = true;
    for (M4OSA_UInt32& length : lengths) {
        if (at + 2 > size) {
            fits = false;
            break;
        }
        length = M4_BitStreamParser_ShowBits(parser, 16);
        (void)M4_BitStreamParser_FlushBits(parser, 16);
        at += 2;
        // In the 7-byte example, at goes 2, 4, 6, 7 and ends exactly at the size. With a second
        // length of 2 the test would be 6 + 2 > 7, and the input is refused before its bytes are
        // stepped over.
        if (at + length > size) {
            fits = false;
            break;
        }
        for (M4OSA_UInt32 i = 0; i < length; i++) {
            (void)M4_BitStreamParser_FlushBits(parser, 8);
        }
        at += length;
    }
    M4_BitStreamParser_CleanUp(parser);
    if (!fits) {
        return M4ERR_PARAMETER;
    }
    using Entry = M4READER_NET_ParameterSet;
    using Record = M4READER_NET_AvcRecord;
    // One block holds the record, then the SPS bytes, then the PPS bytes, which is what lets
    // destroy_stream free it with a single call.
    const M4OSA_UInt32 total = sizeof(Record) + lengths[0] + lengths[1];
    auto* r = static_cast<Record*>(M4OSA_malloc(total, 259, "MPEG-4 AVC DecoderSpecific"));
    if (r == nullptr) {
        return M4NO_ERROR; // the handler keeps no configuration
    }
    // Second pass, on a fresh parser: the lengths again and the bytes one by one, the SPS bytes
    // followed by the PPS bytes.
    parser = M4_MPEG4BitStreamParser_Init(nullptr, bytes, size);
    // The record is not attached to the handler yet, so it has to be freed here.
    if (parser == nullptr) {
        M4OSA_free(r);
        return M4ERR_ALLOC;
    }
    // The parameter set bytes begin right behind the record.
    auto* data = reinterpret_cast<M4OSA_UInt8*>(r + 1);
    M4OSA_UInt8* to = data;
    for (int k = 0; k < 2; k++) {
        const M4OSA_UInt32 length = M4_BitStreamParser_ShowBits(parser, 16);
        (void)M4_BitStreamParser_FlushBits(parser, 16);
        for (M4OSA_UInt32 i = 0; i < length; i++) {
            *to++ = static_cast<M4OSA_UInt8>(M4_BitStreamParser_ShowBits(parser, 8));
            (void)M4_BitStreamParser_FlushBits(parser, 8);
        }
    }
    M4_BitStreamParser_CleanUp(parser);
    r->zero = 0;
    r->spsCount = 1;
    r->ppsCount = 1;
    // These pointers lead back into the record itself, so a byte-wise copy of the block would
    // still point into the old one.
    r->sps = &r->spsEntry;
    r->pps = &r->ppsEntry;
    r->spsEntry = Entry{static_cast<M4OSA_UInt16>(lengths[0]), data};
    // The PPS starts where the SPS ends: with lengths 2 and 1 it is the single byte at data + 2.
    // The lengths were read as 16 bits, so the narrowing loses nothing.
    r->ppsEntry = Entry{static_cast<M4OSA_UInt16>(lengths[1]), data + lengths[0]};
    // For AVC the handler's configuration is therefore this record with its pointers, not the raw
    // bytes that the other types carry, and the size below counts the record as well.
    h->m_pDecoderSpecificInfo = reinterpret_cast<M4OSA_UInt8*>(r);
    h->m_decoderSpecificInfoSize = static_cast<M4OSA_Int32>(total);
    return M4NO_ERROR;
}

// Writes n - 1 bytes to out, so the caller must provide that much room; with n of 0 or 1 it writes
// nothing.
void M4READER_NET_LatmToAudioSpecificConfig(
    const M4OSA_UInt8* config, M4OSA_UInt32 n, M4OSA_UInt8* out)
{
    // The StreamMuxConfig's first 15 bits go: each byte takes bit 0 of the next byte and the
    // seven high bits of the one after.
    for (M4OSA_UInt32 i = 0; i + 1 < n; i++) {
        // For the input 40 00 24 20: out[0] takes bit 0 of 00 and 24 >> 1, giving 12; out[1] takes
        // bit 0 of 24 and 20 >> 1, giving 10. The last output byte has no byte two places ahead
        // and fills its low bits with 0, giving 00.
        const M4OSA_UInt8 high = static_cast<M4OSA_UInt8>((config[i + 1] & 1) << 7);
        out[i] = static_cast<M4OSA_UInt8>(high | (i + 2 < n ? config[i + 2] >> 1 : 0));
    }
}

// Allocates the context and sets the defaults. Nothing is opened here, and the entry points are
// fetched later by open.
M4OSA_ERR M4READER_NET_create(M4OSA_Context* context)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* c
        = static_cast<Context*>(M4OSA_malloc(sizeof(Context), kComponent, "M4_NetReader_Context"));
    if (c == nullptr) {
        return M4ERR_ALLOC;
    }
    // Zero is a meaningful start for the fields not set below: null records are skipped by open,
    // keep fractions of 0.0 are not sent, and session kind 0 has to be replaced before open.
    std::memset(c, 0, sizeof *c);
    c->receptionBufferSize = 32768;
    c->rtspTimeOut = 15000;
    c->secondTimeOut = 15000;
    c->clientPort = 5000;
    c->setupValue = 40000;
    c->bufferingTarget = 8000;
    c->jumpTarget = kNoTime;
    c->amrNoData = 0x7C;
    c->secondSetupValue = 4000;
    c->streamPriority = -1;
    c->structSize = sizeof(Context);
    c->startAttempts = 1;
    c->stackBuffering = 8000;
    *context = c;
    return M4NO_ERROR;
}

// Closes the stack if it is still there, then frees what the context owns. Pointers that were
// stored without a copy, such as the platform, the proxy and the profiles, are left to the player.
M4OSA_ERR M4READER_NET_destroy(M4OSA_Context context)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // This has to come first: close reads the handlers for their stream ids and calls through the
    // functions table, and both are freed further down.
    if (c->stack != nullptr) {
        (void)M4READER_NET_close(c);
    }
    M4OSA_free(c->bufferFull);
    M4OSA_free(c->bufferEmpty);
    M4OSA_free(c->bufferHigh);
    M4OSA_free(c->bufferLow);
    M4OSA_free(c->redirect);
    M4OSA_free(c->disconnect);
    M4OSA_free(c->lastAac);
    destroy_stream(reinterpret_cast<M4_StreamHandler*>(c->audio));
    destroy_stream(reinterpret_cast<M4_StreamHandler*>(c->video));
    // Still present when close failed or when the stack's open did not succeed; a successful close
    // has already freed the table and set this to null.
    M4OSA_free(c->functions);
    M4OSA_free(c);
    return M4NO_ERROR;
}

// Opens the stack, hands it the options collected so far and asks for the description. While
// describe is pending the player calls again with the same arguments. In a switch the running
// stack takes the new description instead; that branch uses the functions table as it finds it, so
// an ordinary open must have come first.
M4OSA_ERR M4READER_NET_open(M4OSA_Context context, M4OSA_Void* locator)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr || locator == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->emergencyStop != 0) {
        return M4ERR_READER_NET_EMERGENCY_STOP;
    }
    // Asks for the description and stores the stream count in the field given: streamCount for an
    // ordinary open, switchStreamCount for a switch, so the two do not mix. Pending and redirect
    // become reader warnings, other results pass unchanged.
    auto describe = [&](M4OSA_UInt32* count) {
        const M4OSA_ERR err = c->functions->describe(c->stack, count);
        if (err == kStackPending) {
            return M4WAR_READER_PENDING;
        }
        return err == kStackRedirect ? M4WAR_READER_NET_REDIRECT : err;
    };
    if (c->switchSession != nullptr) {
        // The running stack takes the new description once (it parses it in place); a pending
        // describe is only asked again.
        M4OSA_ERR err = M4NO_ERROR;
        if (!c->switchOpened) {
            err = c->functions->open(
                &c->stack, static_cast<const M4OSA_Char*>(locator), nullptr, 0);
            if (err != M4NO_ERROR) {
                return err;
            }
            c->switchOpened = true;
        }
        err = describe(&c->switchStreamCount);
        if (err == M4NO_ERROR) {
            // The new description is complete, so enumeration starts again at its first stream and
            // start will set its streams up from the beginning.
            c->nextStream = 0;
            c->audioSetUp = c->videoSetUp = 0;
            c->startAttempts = 1;
        }
        return err;
    }
    if (c->stack == nullptr || !c->opened) {
        c->audio = nullptr;
        c->video = nullptr;
        M4OSA_UInt32 mode = 0;
        // Kinds 1 and 3 share the RTSP mode and kind 2 takes the DVB-H mode. Other values are
        // refused before anything is allocated.
        if (c->sessionKind == 1 || c->sessionKind == 3) {
            mode = M4STACK_kModeRtsp;
        } else if (c->sessionKind == 2) {
            mode = M4STACK_kModeDvbh;
        } else {
            return M4ERR_READER_NET_BAD_SESSION_KIND;
        }
        // The table may already exist, because an earlier open that failed in the stack leaves it
        // in place.
        if (c->functions == nullptr) {
            c->functions = static_cast<M4STACK_Functions*>(
                M4OSA_malloc(sizeof(M4STACK_Functions), kComponent, "m_pStackFcts allocation"));
            if (c->functions == nullptr) {
                return M4ERR_ALLOC;
            }
            M4STACK_getFunctions(c->functions);
        }
        M4OSA_ERR err = c->functions->open(&c->stack, static_cast<const M4OSA_Char*>(locator),
            static_cast<const M4STACK_NetFunctions*>(c->platform), mode);
        if (err != M4NO_ERROR) {
            // Whatever the stack stored on failure is dropped, since close, destroy and the other
            // functions take a non-null stack as usable.
            c->stack = nullptr;
            return err;
        }
        // Read a second time because setOption just records the flag while c->stack is null, so a
        // stop asked for during the stack's open might not have reached the stack.
        if (c->emergencyStop != 0) {
            (void)c->functions->close(c->stack);
            c->stack = nullptr;
            return M4ERR_READER_NET_EMERGENCY_STOP;
        }
        auto set = [&](M4OSA_UInt32 id, M4OSA_Void* v) {
            return c->functions->setOption(c->stack, id, v);
        };
        // These options are sent for the RTSP kinds alone; the buffer, disconnection and priority
        // options further down go out for DVB-H too.
        if (c->sessionKind == 1 || c->sessionKind == 3) {
            (void)set(0x80E10050u, &c->flags[0]);
            (void)set(0x80E1004Du, &c->stackBuffering);
            // Sent even when the proxy is null, but then the result is ignored, so a refusal of
            // the null value does not fail the open.
            err = set(0x80E1004Bu, c->proxy);
            if (c->proxy == nullptr) {
                err = M4NO_ERROR; // nothing to hand over
            }
            if (err == M4NO_ERROR) {
                err = set(0x80E10051u, &c->flags[1]);
            }
            M4OSA_Int32 rtsp = static_cast<M4OSA_Int32>(c->rtspTimeOut);
            if (err == M4NO_ERROR) {
                err = set(0xC0E10004u, &rtsp);
            }
            if (err == M4NO_ERROR) {
                err = set(0xC0E10003u, &c->secondTimeOut);
            }
            // The stack's redirection is registered here and nowhere else, so the player has to
            // set its callback before open. Setting it later just replaces the record that the
            // registered function reads.
            if (err == M4NO_ERROR && c->redirect != nullptr) {
                M4RTSP_CallbackOption record{reinterpret_cast<M4OSA_Void*>(&redirected), c};
                err = set(0x80E10030u, &record);
            }
            if (err == M4NO_ERROR) {
                err = set(0xC0E10013u, &c->clientPort);
            }
            const M4OSA_UInt32 ids[4] = {0x80E1003Au, 0x80E1003Bu, 0x80E10009u, 0x80E10046u};
            M4OSA_Void* values[4]
                = {c->profiles[0], c->profiles[1], c->pointers[0], c->pointers[1]};
            // Values nobody set are skipped, and the first refusal ends the loop with err still
            // holding its code.
            for (int i = 0; err == M4NO_ERROR && i < 4; i++) {
                if (values[i] != nullptr) {
                    err = set(ids[i], values[i]);
                }
            }
            if (err != M4NO_ERROR) {
                return err;
            }
        }
        if (c->bufferFull != nullptr) {
            err = set(0x80E10020u, c->bufferFull);
        }
        if (err == M4NO_ERROR && c->bufferEmpty != nullptr) {
            err = set(0x80E10022u, c->bufferEmpty);
        }
        if (err == M4NO_ERROR && c->bufferHigh != nullptr) {
            err = set(0x80E10026u, c->bufferHigh);
        }
        if (err == M4NO_ERROR && c->bufferLow != nullptr) {
            err = set(0x80E10024u, c->bufferLow);
        }
        if (err == M4NO_ERROR && c->disconnect != nullptr) {
            M4OSA_Void* record[2] = {reinterpret_cast<M4OSA_Void*>(&disconnected), c};
            err = set(0x80E10031u, record);
        }
        if (err == M4NO_ERROR && c->streamPriority != -1) {
            err = set(0x80E1004Au, &c->streamPriority);
        }
        if (err == M4NO_ERROR && c->sessionKind == 1 && c->pointers[2] != nullptr) {
            err = set(0xC0E10040u, c->pointers[2]);
        }
        if (err != M4NO_ERROR) {
            return err;
        }
        // Reached only when the required options were accepted. From here on a repeated call skips
        // the opening, so a pending describe does not open a second stack.
        c->opened = true;
    }
    const M4OSA_ERR err = describe(&c->streamCount);
    if (err != M4NO_ERROR) {
        return err;
    }
    // Asked for after the description has arrived; the answer replaces a value set earlier through
    // the Live option. A failure of this query becomes the result of open.
    return c->functions->getOption(c->stack, 0x40E10042u, &c->live);
}

// Gives held units back, closes the stack and drops the functions table. The stream handlers stay
// allocated.
M4OSA_ERR M4READER_NET_close(M4OSA_Context context)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The units go back first, because freeAU needs the open stack and is skipped once the pointer
    // is null.
    M4OSA_ERR err = release(c, reinterpret_cast<M4_StreamHandler*>(c->audio));
    const M4OSA_ERR video = release(c, reinterpret_cast<M4_StreamHandler*>(c->video));
    if (video != M4NO_ERROR) {
        err = video;
    }
    if (c->stack != nullptr) {
        // The result of the stack's close replaces an error from the releases. On failure the
        // stack pointer is kept, so close can be called again.
        err = c->functions->close(c->stack);
        if (err == M4NO_ERROR) {
            c->stack = nullptr;
        }
    }
    c->opened = false;
    // The table goes only after the stack is gone, since a repeated close has to call through it.
    if (c->stack == nullptr && c->functions != nullptr) {
        M4OSA_free(c->functions);
        c->functions = nullptr;
    }
    return err;
}

// Hands out the next stream of the description as a newly built handler. Call it until it returns
// M4WAR_NO_MORE_STREAM. On an error nextStream stays where it is, so the next call meets the same
// stream again. The index moves on for a stream that was handed out, or for one passed over
// because its kind is already present.
M4OSA_ERR M4READER_NET_getNextStreamHandler(
    M4OSA_Context context, M4OSA_UInt32* kind, M4_StreamHandler** out)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr || kind == nullptr || out == nullptr || c->stack == nullptr) {
        return M4ERR_PARAMETER;
    }
    const bool switching = c->switchSession != nullptr;
    for (;;) {
        if (c->nextStream >= (switching ? c->switchStreamCount : c->streamCount)) {
            return M4WAR_NO_MORE_STREAM;
        }
        DepackStreamInfo* d = nullptr;
        M4OSA_ERR err = c->functions->getStream(c->stack, c->nextStream + 1, &d);
        if (err != M4NO_ERROR) {
            return err;
        }
        const Media* m = nullptr;
        for (const Media& entry : kMedia) {
            if (entry.code == d->streamType) {
                m = &entry;
            }
        }
        if (m == nullptr) {
            return M4ERR_PARAMETER;
        }
        // A switch passes over nothing, because the handlers of the running session are still in
        // place and would hide the new ones.
        if ((m->video ? c->video != nullptr : c->audio != nullptr) && !switching) {
            c->nextStream++;
            continue; // one stream of each kind
        }
        // Checked before the duration is divided by it.
        if (d->clockRate == 0) {
            return M4ERR_PARAMETER;
        }
        // The saved unit belongs to the previous AAC stream, so a fresh buffer with size 0 keeps
        // it from being repeated in the new one.
        if (m->type == M4DA_StreamTypeAudioAac) {
            M4OSA_free(c->lastAac);
            c->lastAacSize = 0;
            c->lastAac = static_cast<M4OSA_UInt8*>(
                M4OSA_malloc(kAacCopySize, kComponent, "Copy of last valid AAC AU"));
            if (c->lastAac == nullptr) {
                return M4ERR_ALLOC;
            }
        }
        M4_StreamHandler* h = nullptr;
        Stream& s = m->video ? c->videoStream : c->audioStream;
        // In a switch the new handlers are handed out and the reader keeps its own, except for a
        // kind it had none of: the new session's first stream of that kind becomes its own, so
        // that start sets it up (the player takes it as a new stream); handed back, it is
        // forgotten again.
        const bool own = !switching || (m->video ? c->video == nullptr : c->audio == nullptr);
        if (m->video) {
            auto* v = static_cast<M4_VideoStreamHandler*>(
                M4OSA_malloc(sizeof(M4_VideoStreamHandler), kComponent, "M4_VideoStreamHandler"));
            if (v == nullptr) {
                return M4ERR_ALLOC;
            }
            std::memset(v, 0, sizeof *v);
            v->m_structSize = 56;
            h = &v->m_basicProperties;
            if (own) {
                c->video = v;
            }
            *kind = M4READER_kMediaFamilyVideo;
        } else {
            auto* a = static_cast<M4_AudioStreamHandler*>(
                M4OSA_malloc(sizeof(M4_AudioStreamHandler), kComponent, "M4_AudioStreamHandler"));
            if (a == nullptr) {
                return M4ERR_ALLOC;
            }
            std::memset(a, 0, sizeof *a);
            a->m_structSize = 60;
            h = &a->m_basicProperties;
            if (own) {
                c->audio = a;
            }
            *kind = M4READER_kMediaFamilyAudio;
        }
        if (own) {
            s.description = d;
        }
        // Clears what the last unit left behind and marks both times as missing until nextAU fills
        // them in.
        s.unit = DepackAU{};
        s.unit.cts = static_cast<M4OSA_Int32>(kNoTime);
        s.unit.secondTime = static_cast<M4OSA_Int32>(kNoTime);
        h->m_streamType = m->type;
        h->m_maxAUSize = m->maxSize;
        h->m_streamId = d->streamId;
        h->m_pUserData = nullptr;
        h->m_structSize = 40;
        // An unknown duration becomes 0. The product needs 64 bits: one hour at 90000 ticks a
        // second is 324000000 ticks, and times 1000 that no longer fits 32 bits. Divided by the
        // clock rate it gives 3600000 ms.
        const uint64_t ticks = d->duration == kNoTime ? 0 : d->duration;
        h->m_duration = static_cast<M4OSA_Int32>(ticks * 1000 / d->clockRate);
        // -1 in the description means that no bit rate was given. The table's value then serves,
        // and setOption later uses it to turn buffer times into bytes.
        h->m_averageBitRate = d->bitRate == -1 ? m->bitRate : d->bitRate;
        h->m_bStreamIsOK = 1;
        if (static_cast<M4OSA_UInt32>(h->m_duration) > c->longestDuration) {
            c->longestDuration = static_cast<M4OSA_UInt32>(h->m_duration);
        }
        err = M4NO_ERROR;
        // A spare of 0 means that the configuration can be copied as it is; another value selects
        // the LATM path below, which has to shift it by 15 bits.
        if (m->type == M4DA_StreamTypeAudioAac && d->spare == 0) {
            err = copy_config(h, d, "AAC decoder specific Info");
            if (err == M4NO_ERROR) {
                err = new_aac_user_data(h, 0);
            }
        } else if (m->type == M4DA_StreamTypeAudioAac) {
            // An LATM StreamMuxConfig: its AudioSpecificConfig without the first 15 bits.
            if (d->dsi != nullptr && d->dsiSize >= 2) {
                // One byte less than the input, exactly what the conversion writes. The test for
                // at least 2 bytes keeps this size above 0.
                h->m_pDecoderSpecificInfo = static_cast<M4OSA_UInt8*>(
                    M4OSA_malloc(d->dsiSize - 1, kComponent, "AAC decoder specific Info"));
                if (h->m_pDecoderSpecificInfo == nullptr) {
                    err = M4ERR_ALLOC;
                } else {
                    M4READER_NET_LatmToAudioSpecificConfig(
                        d->dsi, d->dsiSize, h->m_pDecoderSpecificInfo);
                    h->m_decoderSpecificInfoSize = static_cast<M4OSA_Int32>(d->dsiSize - 1);
                }
            }
            // The flag would be in the byte after the configuration, which the stack does not
            // hand over: it stays 0.
            if (err == M4NO_ERROR) {
                err = new_aac_user_data(h, 0);
            }
        } else if (m->type == M4DA_StreamTypeVideoH263) {
            // H.263 takes no configuration from the description; the picture size comes from the
            // stack.
            frame_size(c, h->m_streamId, reinterpret_cast<M4_VideoStreamHandler*>(h));
        } else if (m->type == M4DA_StreamTypeVideoMpeg4Avc) {
            err = M4READER_NET_AnalyseAvcDsi(h, d->dsi, d->dsiSize);
            frame_size(c, h->m_streamId, reinterpret_cast<M4_VideoStreamHandler*>(h));
        } else {
            err = copy_config(h, d, "decoder specific Info");
        }
        if (err != M4NO_ERROR) {
            // The context must forget the handler before it is destroyed, or a later close or
            // destroy would reach freed memory. In a switch with an existing handler of this kind
            // the context still points at the old one, which has to stay.
            if (own) {
                if (m->video) {
                    c->video = nullptr;
                } else {
                    c->audio = nullptr;
                }
            }
            destroy_stream(h);
            return err;
        }
        s.timeScale = d->clockRate;
        c->nextStream++;
        *out = h;
        return M4NO_ERROR;
    }
}

// Prepares the player's unit with the stream's id and maximum size. No data buffer is allocated,
// because getNextAu points the unit at memory held by the stack or the reader.
M4OSA_ERR M4READER_NET_fillAuStruct(M4OSA_Context context, M4_StreamHandler* h, M4_AccessUnit* unit)
{
    if (context == nullptr || h == nullptr || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    std::memset(unit, 0, sizeof *unit);
    unit->m_maxsize = h->m_maxAUSize;
    unit->m_streamID = h->m_streamId;
    unit->m_structSize = 48;
    return M4NO_ERROR;
}

// Sets up the streams still waiting for it, then plays. Suppose both setups and the play are
// pending once. The first call sends the audio setup and startAttempts goes from 1 to 2; the
// second finishes audio and sends video, making it 3; the third finishes video and the pending
// play sets it to 4; the fourth only repeats the play.
M4OSA_ERR M4READER_NET_start(M4OSA_Context context)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr || c->stack == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->startAttempts < 4) {
        struct {
            M4_StreamHandler* handler;
            M4OSA_UInt8* flag;
        } streams[2] = {{reinterpret_cast<M4_StreamHandler*>(c->audio), &c->audioSetUp},
            {reinterpret_cast<M4_StreamHandler*>(c->video), &c->videoSetUp}};
        for (auto& s : streams) {
            // A stream that is already set up is skipped, while one whose answer is awaited goes
            // through setup_stream again to fetch it.
            if (s.handler == nullptr || *s.flag == kSetUp) {
                continue;
            }
            const M4OSA_ERR err = setup_stream(c, s.handler);
            if (err == M4WAR_READER_PENDING) {
                // One attempt for each SETUP sent: a call that finds its answer still awaited
                // is no new attempt. The count is the stack's progress the player waits for,
                // and it keeps the reader setting the stream up itself, with the options that
                // follow a setup, instead of leaving it to the play.
                if (*s.flag != kSetupAwaited) {
                    c->startAttempts++;
                    *s.flag = kSetupAwaited;
                }
                return err;
            }
            if (err != M4NO_ERROR) {
                *s.flag = 0;
                return err;
            }
            *s.flag = kSetUp;
        }
        // Once the streams are set up the two buffer records are sent again, except during a
        // switch. Their results are ignored, so a refusal does not keep the play from going out.
        if (c->switchSession == nullptr) {
            if (c->bufferFull != nullptr) {
                (void)c->functions->setOption(c->stack, 0x80E10020u, c->bufferFull);
            }
            if (c->bufferEmpty != nullptr) {
                (void)c->functions->setOption(c->stack, 0x80E10022u, c->bufferEmpty);
            }
        }
    }
    // From time 0 with an open end; passed only after a reset. Otherwise the stack gets a null
    // range.
    M4OSA_UInt32 range[2] = {0, kNoTime};
    const bool fromStart = c->resetRequested != 0;
    c->resetRequested = 0;
    const M4OSA_ERR err = c->functions->play(c->stack, 0, fromStart ? range : nullptr);
    if (err == kStackPending) {
        // Keeps the repeated call out of the setup phase above, so it asks the stack about the
        // play and nothing else.
        c->startAttempts = 4;
        if (fromStart) {
            c->resetRequested = 1; // the repeated call plays from the start too
        }
        return M4WAR_READER_PENDING;
    }
    // Playing: a switch, if there was one, is finished, and the enumeration and setup marks are
    // cleared for the next description.
    if (err == M4NO_ERROR) {
        c->stopped = 0;
        c->paused = 0;
        c->nextStream = 0;
        c->audioSetUp = c->videoSetUp = 0;
        c->switchSession = nullptr;
    }
    return err;
}

// Pauses the session and gives the held units back. A live session is not paused at the stack and
// is marked stopped alone. A pending pause returns before the marks change, so the repeated call
// pauses again.
M4OSA_ERR M4READER_NET_stop(M4OSA_Context context)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr || c->stack == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->live == 0) {
        const M4OSA_ERR err = c->functions->pause(c->stack, 0);
        if (err == kStackPending) {
            return M4WAR_READER_PENDING;
        }
        // M4ERR_STATE is accepted here, as in jump, so a stack that refuses the pause because of
        // its state does not make the stop fail.
        if (err != M4NO_ERROR && err != M4ERR_STATE) {
            return err;
        }
    }
    c->stopped = 1;
    if (c->live == 0) {
        c->paused = 1;
    }
    (void)release(c, reinterpret_cast<M4_StreamHandler*>(c->audio));
    // This result is the one returned; an error from the audio release is dropped so that the
    // video unit is still given back.
    return release(c, reinterpret_cast<M4_StreamHandler*>(c->video));
}

// Sends nothing itself: the next start sees the mark and plays from 0. It holds for the whole
// session, so the handler is ignored.
M4OSA_ERR M4READER_NET_reset(M4OSA_Context context, M4_StreamHandler*)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->resetRequested = 1;
    return M4NO_ERROR;
}

// Collects one jump for each existing stream and plays once, from the earliest time. If audio asks
// for 5000 and then video for 4800, the first call returns at once with its time unchanged, and
// the second plays both from 4800.
M4OSA_ERR M4READER_NET_jump(M4OSA_Context context, M4_StreamHandler* h, M4OSA_Int32* time)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr || h == nullptr || time == nullptr || c->stack == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR err = release(c, h);
    if (err != M4NO_ERROR) {
        return err;
    }
    stream_of(c, h).jumpRequested = 1;
    const auto t = static_cast<M4OSA_UInt32>(*time);
    if (c->jumpTarget == kNoTime || t < c->jumpTarget) {
        c->jumpTarget = t;
    }
    if ((c->audio != nullptr && c->audioStream.jumpRequested == 0)
        || (c->video != nullptr && c->videoStream.jumpRequested == 0)) {
        return M4NO_ERROR; // the other stream's jump decides
    }
    // A running, non-live session is paused before the new play.
    if (c->paused == 0 && c->live == 0 && c->stopped == 0) {
        err = c->functions->pause(c->stack, 0);
        if (err == kStackPending) {
            // Both marks are dropped, so the player has to repeat the jump for each stream. The
            // target is kept, and the repeated calls arrive at the same earliest time.
            c->audioStream.jumpRequested = c->videoStream.jumpRequested = 0;
            return M4WAR_READER_PENDING;
        }
        if (err != M4NO_ERROR && err != M4ERR_STATE) {
            return err;
        }
        // Remembers that the pause is done: if the play below is pending, the repeated jump skips
        // the pause and goes on to the play.
        c->stopped = 1;
    }
    M4OSA_UInt32 range[2] = {c->jumpTarget, kNoTime};
    c->resetRequested = 0;
    // Range is read again after the call, so a start time that the stack adjusted reaches the
    // player through time.
    err = c->functions->play(c->stack, 0, range);
    if (err == kStackPending) {
        c->audioStream.jumpRequested = c->videoStream.jumpRequested = 0;
        return M4WAR_READER_PENDING;
    }
    *time = static_cast<M4OSA_Int32>(range[0]);
    if (err == M4NO_ERROR) {
        c->paused = 0;
        c->stopped = 0;
        c->audioStream.jumpRequested = c->videoStream.jumpRequested = 0;
        c->jumpTarget = kNoTime;
    }
    return err;
}

// Fetches the next unit of a stream. The data is not copied: it stays valid until the next call
// for the same stream, or until stop, jump or close releases it. Bad audio units are replaced so
// that the decoder still gets something to play; bad video units go out as they are, with their
// flags.
M4OSA_ERR M4READER_NET_getNextAu(M4OSA_Context context, M4_StreamHandler* h, M4_AccessUnit* unit)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr || h == nullptr || unit == nullptr || c->stack == nullptr) {
        return M4ERR_PARAMETER;
    }
    Stream& s = stream_of(c, h);
    // The previous unit goes back before a new one is asked for. This also comes before the
    // emergency stop test, so a stopped reader does not keep hold of it.
    if (s.held != 0) {
        const M4OSA_ERR err = release(c, h);
        if (err != M4NO_ERROR) {
            unit->m_size = 0;
            return err;
        }
    }
    if (c->emergencyStop != 0) {
        return M4ERR_READER_NET_EMERGENCY_STOP;
    }
    // The reader keeps no fragment table: the count the last unit wrote back is not a capacity.
    s.unit.fragmentCount = 0;
    s.unit.fragments = nullptr;
    const M4OSA_ERR err = c->functions->nextAU(c->stack, h->m_streamId, &s.unit);
    if (err == kStackEndOfStream) {
        return M4WAR_NO_MORE_AU;
    }
    // Other codes, the stack's pending code among them, reach the player untranslated, and no unit
    // is marked as held.
    if (err != M4NO_ERROR) {
        return err;
    }
    s.held = 1;
    unit->m_attribute = s.unit.flags;
    unit->m_dataAddress = s.unit.data;
    unit->m_size = s.unit.size;
    // Stream ticks to milliseconds, in floating point so that fractions survive: 135000 ticks at
    // 90000 a second give 1500.0. The stack delivers one time, which serves for both display and
    // decoding. A missing time scale gives 0.0 and not a division by zero.
    const double ms
        = s.timeScale == 0 ? 0.0 : static_cast<double>(s.unit.cts) * 1000.0 / s.timeScale;
    unit->m_CTS = ms;
    unit->m_DTS = ms;
    // Bit 0 of the flags marks a bad unit, and an empty one counts as bad too.
    const bool good = (s.unit.flags & 1) == 0 && s.unit.size != 0;
    if (good) {
        if (h->m_streamType == M4DA_StreamTypeAudioAac && c->lastAac != nullptr) {
            c->lastAacSize = s.unit.size < kAacCopySize ? s.unit.size : kAacCopySize;
            std::memcpy(c->lastAac, s.unit.data, c->lastAacSize);
        }
        return M4NO_ERROR;
    }
    // The replacements below change only what the player sees. The stack's own unit is still held
    // and goes back on the next call.
    if (h->m_streamType == M4DA_StreamTypeAudioAmrNarrowBand
        || h->m_streamType == M4DA_StreamTypeAudioAmrWideBand) {
        unit->m_dataAddress = &c->amrNoData;
        unit->m_size = 1;
        unit->m_attribute = 0;
    } else if (h->m_streamType == M4DA_StreamTypeAudioAac) {
        // getNextStreamHandler leaves the channel count at 0, so the fixed mono and stereo units
        // are used once the count has been filled in elsewhere. Until then the last good unit is
        // repeated, or an empty one is given if there was none.
        const M4OSA_UInt32 channels = reinterpret_cast<M4_AudioStreamHandler*>(h)->m_nbChannels;
        if (channels == 1) {
            unit->m_dataAddress = const_cast<M4OSA_UInt8*>(kAacMono);
            unit->m_size = sizeof kAacMono;
        } else if (channels == 2) {
            unit->m_dataAddress = const_cast<M4OSA_UInt8*>(kAacStereo);
            unit->m_size = sizeof kAacStereo;
        } else {
            unit->m_dataAddress = c->lastAac;
            unit->m_size = c->lastAacSize;
        }
        // Clears the bad mark, since the replacement is to be decoded like an ordinary unit.
        unit->m_attribute = 0;
    }
    return M4NO_ERROR;
}

namespace {

M4OSA_ERR buffer_status(Context* c, M4READER_NET_BufferStatus* r)
{
    M4OSA_UInt32 timeScale = 0;
    if (c->audio != nullptr && c->audio->m_basicProperties.m_streamId == r->streamId) {
        timeScale = c->audioStream.timeScale;
    } else if (c->video != nullptr && c->video->m_basicProperties.m_streamId == r->streamId) {
        timeScale = c->videoStream.timeScale;
    }
    r->second = 0;
    r->bufferedDuration = 0.0;
    r->flags = 0;
    r->switchBufferedDuration = 0.0;
    r->switchPosition = -1.0;
    if (timeScale == 0 || c->stack == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto ms = [&](double ticks) { return ticks * 1000.0 / timeScale; };
    M4OSA_UInt32 info[8] = {r->streamId, 0, 0, 0, 0, 0, 0, 0};
    if (c->sessionKind == 3) {
        M4OSA_UInt32 rtp[4] = {r->streamId, 0, 0, 0};
        (void)c->functions->getOption(c->stack, 0x40E10016u, rtp);
        const M4OSA_ERR err = c->functions->getOption(c->stack, 0x40E10014u, info);
        r->second = info[1];
        r->flags = info[3];
        r->bufferedDuration = ms(static_cast<M4OSA_Int32>(info[2]));
        if (info[3] == 0) {
            r->bufferedStart = -1.0;
        } else {
            // Distance from the reference timestamp plus the reference time. At 90000 ticks a
            // second, 180000 against a reference of 90000 at 500 ms gives 1000 + 500 = 1500. The
            // subtraction is done in 32 bits and then read as signed, so it survives a wrap: 0x10
            // minus 0xFFFFFFF0 is 32 ticks.
            const double start = ms(static_cast<M4OSA_Int32>(info[4] - rtp[1])) + rtp[2];
            r->bufferedStart = start < 0.0 ? 0.0 : start;
        }
        r->receptionGap = -1.0;
        return err;
    }
    M4OSA_ERR err = c->functions->getOption(c->stack, 0x40E10014u, info);
    auto fail = [&] {
        r->second = 0;
        r->flags = 0;
        r->bufferedDuration = 0.0;
        r->bufferedStart = -1.0;
    };
    if (err != M4NO_ERROR) {
        fail();
    } else {
        r->second = info[1];
        r->flags = info[3];
        if (info[3] == 0 || (info[3] == 1 && info[4] == 0)) {
            r->bufferedStart = -1.0;
        } else {
            // One word carries both sequence numbers, the first buffered packet in the low half
            // and the last in the high half.
            const M4OSA_UInt32 firstSeq = info[5] & 0xFFFF;
            const M4OSA_UInt32 lastSeq = info[5] >> 16;
            M4OSA_UInt32 first[4] = {r->streamId, firstSeq, 0, 0};
            M4OSA_UInt32 last[4] = {r->streamId, lastSeq, 0, 0};
            M4OSA_UInt32 sw[4] = {r->streamId, 0, 0, 0};
            (void)M4STACK_getRTPInfoForSeqNumber(c->stack, first);
            (void)M4STACK_getRTPInfoForSeqNumber(c->stack, last);
            bool switchValid = M4STACK_getRTPInfoForSwitch(c->stack, sw) == M4NO_ERROR;
            // For each looked-up packet, the second word is its timestamp in ticks and the third
            // its time in milliseconds.
            const M4OSA_UInt32 t1 = first[1], n1 = first[2], t2 = last[1], n2 = last[2];
            const M4OSA_UInt32 ts = sw[1], ns = sw[2], ss = sw[3] & 0xFFFF;
            switchValid = switchValid && ((sw[3] >> 16) & 0xFF) != 0;
            r->bufferedStart = ms(info[4] > t1 ? info[4] - t1 : t1 - info[4]) + n1;
            // The switch splits the buffer only when its packet lies strictly between the first
            // and the last one. Otherwise the buffer is measured as one piece.
            if (switchValid && ss > firstSeq && ss < lastSeq) {
                // The packet just before the switch closes the old session's part, whose
                // timestamps cannot be compared with those of the new session.
                M4OSA_UInt32 before[4] = {r->streamId, ss - 1, 0, 0};
                err = M4STACK_getRTPInfoForSeqNumber(c->stack, before);
                if (err != M4NO_ERROR) {
                    fail();
                } else {
                    const M4OSA_UInt32 t3 = before[1], n3 = before[2];
                    r->bufferedDuration = ms(static_cast<double>((ts - info[6]) - (t3 - t1)))
                        + (static_cast<double>(n3) - n1);
                    r->switchBufferedDuration = ms(static_cast<double>((info[7] - ts) - (t2 - ts)))
                        + (static_cast<double>(n2) - ns);
                    r->switchPosition = ns;
                    // The total covers both parts, while switchBufferedDuration keeps the new
                    // session's share alone.
                    r->bufferedDuration += r->switchBufferedDuration;
                }
            } else {
                // The ticks between the two reference packets are taken out and replaced by the
                // difference of their times. With 450000 ticks in all, 360000 between the packets
                // and times 4000 ms apart, at 90000 a second, this gives 1000 + 4000 = 5000 ms. A
                // jump in the timestamps between the packets thus does not distort the result.
                r->bufferedDuration
                    = ms(static_cast<double>(static_cast<M4OSA_Int32>(info[2])) - (t2 - t1))
                    + (static_cast<double>(n2) - n1);
            }
        }
    }
    M4OSA_UInt32 gap[2] = {r->streamId, 0};
    const M4OSA_ERR g = c->functions->getOption(c->stack, 0x40E10048u, gap);
    // A failed gap query decides the returned code, but the buffer figures already in the record
    // stay.
    if (g != M4NO_ERROR) {
        r->receptionGap = -1.0;
        return g;
    }
    r->receptionGap = gap[1];
    return err;
}

// The session's metadata: the picture fetched by GET_PARAMETER and a copy of the description's
// 3GPP asset instances, owned by the caller.
M4OSA_ERR metadata(Context* c, M4READER_NET_Metadata* out)
{
    if (c->stack == nullptr) {
        return M4ERR_STATE;
    }
    std::memset(out, 0, sizeof *out);
    out->seven = 7;
    M4STACK_Picture picture{};
    M4OSA_ERR err = c->functions->getOption(c->stack, 0x40E10047u, &picture);
    if (err != M4NO_ERROR) {
        return err;
    }
    out->pictureSize = picture.size;
    out->picture = picture.data;
    M4STACK_AssetInfo assets{};
    if (c->functions->getOption(c->stack, 0x40E10038u, &assets) != M4NO_ERROR) {
        // The picture has already been stored in out at this point, with no instances beside it.
        return 0x41000001u;
    }
    // One entry more than needed, so that the request is not for zero bytes when there are no
    // assets.
    auto* copy = static_cast<M4STACK_AssetEntry*>(
        M4OSA_malloc((assets.count + 1) * sizeof(M4STACK_AssetEntry), kComponent,
            "M4READER_NET_getOption: pSdpInst"));
    if (copy == nullptr) {
        // The stack handed the lists over, so without a copy to take them they have to be freed
        // here, the texts before the array that points at them.
        for (M4OSA_UInt32 i = 0; i < assets.count; i++) {
            M4OSA_free(assets.entries[i].texts);
        }
        M4OSA_free(assets.entries);
        return M4ERR_ALLOC;
    }
    for (M4OSA_UInt32 i = 0; i < assets.count; i++) {
        copy[i] = assets.entries[i]; // the text lists move to the copy
    }
    // Only the array is freed; its text lists now belong to the copy, and through it to the
    // caller.
    M4OSA_free(assets.entries);
    out->count = assets.count;
    out->instances = copy;
    return M4NO_ERROR;
}

} // namespace

// Answers from the context where the reader knows the value and asks the stack for the rest. The
// caller's storage must match the option: a byte for Live, a pointer for 0xC104002D, a record for
// Metadata and the buffer status, and one 32-bit word for the time-outs and the target.
M4OSA_ERR M4READER_NET_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* word = static_cast<M4OSA_UInt32*>(value);
    // Forwards the query under the stack's own option number. Without a stack the answer is
    // M4ERR_STATE, so these options need an open session.
    auto stack = [&](M4OSA_UInt32 id) {
        return c->stack == nullptr ? M4ERR_STATE : c->functions->getOption(c->stack, id, value);
    };
    switch (option) {
    case M4READER_kOptionID_Duration:
        *word = c->longestDuration;
        return M4NO_ERROR;
    case M4READER_kOptionID_Version:
        *static_cast<M4_VersionInfo*>(value) = M4_VersionInfo{2, 0, 3, 16};
        return M4NO_ERROR;
    case M4READER_kOptionID_Metadata:
        return metadata(c, static_cast<M4READER_NET_Metadata*>(value));
    case M4READER_NET_kOptionBufferStatus:
        return buffer_status(c, static_cast<M4READER_NET_BufferStatus*>(value));
    case 0x41040026u:
        return stack(0x40E10034u);
    case 0x41040027u:
        return stack(0x40E10032u);
    case 0x41040028u:
        return stack(0x40E10033u);
    case 0x4104002Eu:
        return stack(0x40E10037u);
    case 0x41040031u:
        return stack(0x40E10045u);
    case 0x41040046u:
        return stack(0x40E10052u);
    case M4READER_kOptionID_BufferingTime:
        return stack(0x40E1004Du);
    // The word is the progress count of start, from 1 to 4, and not a time.
    case M4READER_kOptionID_BufferedTime:
        *word = c->startAttempts;
        return M4NO_ERROR;
    case M4READER_NET_kOptionLive:
        *static_cast<M4OSA_UInt8*>(value) = c->live;
        return M4NO_ERROR;
    case M4READER_NET_kOptionLastError:
        return stack(0x40E10007u);
    case 0xC104002Du:
        *static_cast<M4OSA_Void**>(value) = c->pointers[0];
        return M4NO_ERROR;
    case M4READER_NET_kOptionBufferingTarget:
        *word = c->bufferingTarget;
        return M4NO_ERROR;
    case M4READER_NET_kOptionRtspTimeOut:
        *word = c->rtspTimeOut;
        return M4NO_ERROR;
    case M4READER_NET_kOptionSecondTimeOut:
        *word = c->secondTimeOut;
        return M4NO_ERROR;
    case M4READER_NET_kOptionSetupValue:
        *word = c->setupValue;
        return M4NO_ERROR;
    case M4READER_NET_kOptionClientPort:
        *word = c->clientPort;
        return M4NO_ERROR;
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

// Stores most settings in the context, from where open, setup_stream or start pass them on; a few
// go to the stack at once. Time-outs, the client port, the proxy and the priority are read only
// while open prepares the stack, so a later change waits for the next opening.
M4OSA_ERR M4READER_NET_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* word = static_cast<M4OSA_UInt32*>(value);
    auto needs = [&] { return value != nullptr; };
    switch (option) {
    case M4READER_kOptionID_PlatformOps2:
        c->platform = value;
        return M4NO_ERROR;
    case M4READER_NET_kOptionBufferingTarget:
    case M4READER_NET_kOptionRtspTimeOut:
    case M4READER_NET_kOptionSecondTimeOut:
    case M4READER_NET_kOptionSetupValue:
    case M4READER_NET_kOptionClientPort:
    case M4READER_NET_kOptionSecondSetupValue:
    case M4READER_NET_kOptionStackBuffering:
    case M4READER_NET_kOptionSessionKind:
    case M4READER_NET_kOptionStreamPriority: {
        if (!needs()) {
            return M4ERR_PARAMETER;
        }
        // These options share one path because each is a single 32-bit word. The priority is
        // signed, but its bits are copied unchanged, so 0xFFFFFFFF arrives as -1, "not set".
        M4OSA_UInt32* field = option == M4READER_NET_kOptionBufferingTarget ? &c->bufferingTarget
            : option == M4READER_NET_kOptionRtspTimeOut                     ? &c->rtspTimeOut
            : option == M4READER_NET_kOptionSecondTimeOut                   ? &c->secondTimeOut
            : option == M4READER_NET_kOptionSetupValue                      ? &c->setupValue
            : option == M4READER_NET_kOptionClientPort                      ? &c->clientPort
            : option == M4READER_NET_kOptionSecondSetupValue                ? &c->secondSetupValue
            : option == M4READER_NET_kOptionStackBuffering                  ? &c->stackBuffering
            : option == M4READER_NET_kOptionSessionKind
            ? &c->sessionKind
            : reinterpret_cast<M4OSA_UInt32*>(&c->streamPriority);
        *field = *word;
        return M4NO_ERROR;
    }
    case M4READER_NET_kOptionLinkValue:
        c->pointers[2] = value;
        return M4NO_ERROR;
    case M4READER_NET_kOptionKeepLow:
    case M4READER_NET_kOptionKeepHigh:
        if (!needs()) {
            return M4ERR_PARAMETER;
        }
        (option == M4READER_NET_kOptionKeepLow ? c->keepLow : c->keepHigh)
            = *static_cast<M4OSA_Double*>(value);
        return M4NO_ERROR;
    case 0xC104002Du:
        c->pointers[0] = value;
        return M4NO_ERROR;
    case 0x8104002Fu:
        c->pointers[1] = value;
        return M4NO_ERROR;
    case 0xC1040033u:
        c->profiles[0] = value;
        return M4NO_ERROR;
    case 0xC1040034u:
        c->profiles[1] = value;
        return M4NO_ERROR;
    case M4READER_NET_kOptionProxy:
        c->proxy = value;
        return M4NO_ERROR;
    case M4READER_NET_kOptionSwitchSession:
        c->switchSession = value;
        // A new switch has not given its description to the stack yet, so the next open does that
        // before it asks for the streams.
        c->switchOpened = false;
        return M4NO_ERROR;
    case M4READER_NET_kOptionLive:
    case 0x81040043u:
    case 0x81040045u:
        if (!needs()) {
            return M4ERR_PARAMETER;
        }
        (option == M4READER_NET_kOptionLive ? c->live : c->flags[option == 0x81040043u ? 0 : 1])
            = *static_cast<M4OSA_UInt8*>(value);
        return M4NO_ERROR;
    case M4READER_kOptionID_EmergencyStop:
        if (!needs()) {
            return M4ERR_PARAMETER;
        }
        // Stored first, so open and getNextAu see it even without a stack or when the stack
        // refuses the option. A value of 0 lifts the stop again.
        c->emergencyStop = *static_cast<M4OSA_UInt8*>(value);
        if (c->stack != nullptr) {
            return c->functions->setOption(c->stack, 0x80E1004Fu, &c->emergencyStop);
        }
        return M4NO_ERROR;
    case M4READER_NET_kOptionBufferFull:
    case M4READER_NET_kOptionBufferEmpty: {
        if (!needs()) {
            return M4ERR_PARAMETER;
        }
        const bool full = option == M4READER_NET_kOptionBufferFull;
        // A reference to the field, so the old record is freed and the new one stored in the same
        // place, or null if the copy fails. Without a stack the record waits for open.
        M4OSA_UInt32*& record = full ? c->bufferFull : c->bufferEmpty;
        M4OSA_free(record);
        record = copy_words(word, 3,
            full ? "pNetContext->m_pRtpBufferFullCbHandler"
                 : "pNetContext->m_pRtpBufferEmptyCbHandler");
        if (record == nullptr) {
            return M4ERR_ALLOC;
        }
        return c->stack == nullptr
            ? M4NO_ERROR
            : c->functions->setOption(c->stack, full ? 0x80E10020u : 0x80E10022u, record);
    }
    case M4READER_NET_kOptionBufferHigh:
    case M4READER_NET_kOptionBufferLow: {
        if (!needs()) {
            return M4ERR_PARAMETER;
        }
        // The stream must be known, because its bit rate is needed to turn the time in word 1 into
        // bytes; an unknown id gives M4ERR_STATE.
        M4OSA_Int32 bitRate = -1;
        if (c->audio != nullptr && c->audio->m_basicProperties.m_streamId == word[0]) {
            bitRate = c->audio->m_basicProperties.m_averageBitRate;
        } else if (c->video != nullptr && c->video->m_basicProperties.m_streamId == word[0]) {
            bitRate = c->video->m_basicProperties.m_averageBitRate;
        } else {
            return M4ERR_STATE;
        }
        const bool high = option == M4READER_NET_kOptionBufferHigh;
        M4OSA_UInt32*& record = high ? c->bufferHigh : c->bufferLow;
        // Milliseconds to bytes, plus one: at 64000 bits a second, 2000 ms are 128000 bits or
        // 16000 bytes, so 16001 is kept. The extra byte keeps the limit above 0 for very short
        // times.
        const M4OSA_UInt32 bytes
            = static_cast<M4OSA_UInt32>(static_cast<double>(bitRate) * (word[1] / 1000.0) / 8.0)
            + 1;
        const M4OSA_UInt32 kept[4] = {word[0], bytes, word[2], word[3]};
        M4OSA_free(record);
        record = copy_words(kept, 4,
            high ? "pNetContext->m_pRtpBufferHighCbHandler"
                 : "pNetContext->m_pRtpBufferLowCbHandler");
        return record == nullptr ? M4ERR_ALLOC : M4NO_ERROR;
    }
    case M4READER_NET_kOptionRedirect:
    case M4READER_NET_kOptionDisconnect: {
        if (!needs()) {
            return M4ERR_PARAMETER;
        }
        // The player's record is copied, so it may be temporary, but the callback's context inside
        // it has to stay valid as long as events can come.
        M4READER_NET_Callback*& record
            = option == M4READER_NET_kOptionRedirect ? c->redirect : c->disconnect;
        M4OSA_free(record);
        record = static_cast<M4READER_NET_Callback*>(
            M4OSA_malloc(sizeof(M4READER_NET_Callback), kComponent,
                option == M4READER_NET_kOptionRedirect ? "pNetContext->m_pRedirectCbHandler"
                                                       : "pNetContext->m_pDisconnectCbHandler"));
        if (record == nullptr) {
            return M4ERR_ALLOC;
        }
        *record = *static_cast<M4READER_NET_Callback*>(value);
        return M4NO_ERROR;
    }
    // Sends the option once for each handler the reader has, audio first, and stops at the first
    // refusal.
    case M4READER_NET_kOptionSendReports: {
        if (c->stack == nullptr) {
            return M4ERR_STATE;
        }
        for (M4_StreamHandler* h : {reinterpret_cast<M4_StreamHandler*>(c->audio),
                 reinterpret_cast<M4_StreamHandler*>(c->video)}) {
            if (h != nullptr) {
                M4OSA_UInt32 id = h->m_streamId;
                const M4OSA_ERR err = c->functions->setOption(c->stack, 0x80E10035u, &id);
                if (err != M4NO_ERROR) {
                    return err;
                }
            }
        }
        return M4NO_ERROR;
    }
    case M4READER_NET_kOptionKeepAlive:
        return c->stack == nullptr ? M4ERR_STATE
                                   : c->functions->setOption(c->stack, 0x80E10043u, value);
    // Succeeds without doing anything for session kind 3, without a stack or without a value, so
    // the player can send it regardless of the session's state.
    case M4READER_NET_kOptionStreamResumed: {
        if (c->sessionKind == 3 || c->stack == nullptr || !needs()) {
            return M4NO_ERROR;
        }
        return c->functions->setOption(c->stack, 0x80E10049u, value);
    }
    case 0x8100003Fu: {
        if (c->stack == nullptr || !needs()) {
            return M4ERR_STATE;
        }
        // The value supplies the stream id. The stack fills in the rest of the record, which is
        // then handed back to it as an option.
        M4OSA_UInt32 record[4] = {*word, 0, 0, 0};
        const M4OSA_ERR err = M4STACK_getRTPInfoForSwitch(c->stack, record);
        if (err != M4NO_ERROR) {
            return err;
        }
        return c->functions->setOption(c->stack, 0x80E1004Eu, record);
    }
    // Takes a handler back and frees it, so the player must not use it afterwards. A null value is
    // accepted.
    case M4READER_kOptionID_Switch:
        // A new stream of a switch that the player did not take is no longer the reader's.
        if (value != nullptr && value == static_cast<M4OSA_Void*>(c->audio)) {
            c->audio = nullptr;
            c->audioSetUp = 0;
        }
        if (value != nullptr && value == static_cast<M4OSA_Void*>(c->video)) {
            c->video = nullptr;
            c->videoSetUp = 0;
        }
        destroy_stream(static_cast<M4_StreamHandler*>(value));
        return M4NO_ERROR;
    case 0x81040039u:
        return M4NO_ERROR;
    // Steps back so that the stream handed out last is handed out again. At 0 it stays, since the
    // unsigned index would otherwise wrap.
    case M4READER_NET_kOptionStreamIndexBack:
        if (c->nextStream > 0) {
            c->nextStream--;
        }
        return M4NO_ERROR;
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

// Creates the two function tables through which the player reaches this reader; the caller owns
// both. Either both are returned or, after a failed allocation, neither, and mediaType is written
// only on success.
M4OSA_ERR M4READER_NET_getInterfaces(
    M4READER_MediaType* mediaType, M4READER_GlobalInterface** global, M4READER_DataInterface** data)
{
    if (mediaType == nullptr || global == nullptr || data == nullptr) {
        return M4ERR_PARAMETER;
    }
    *global = static_cast<M4READER_GlobalInterface*>(
        M4OSA_malloc(sizeof(M4READER_GlobalInterface), kComponent, "M4READER_GlobalInterface"));
    if (*global == nullptr) {
        return M4ERR_ALLOC;
    }
    *data = static_cast<M4READER_DataInterface*>(
        M4OSA_malloc(sizeof(M4READER_DataInterface), kComponent, "M4READER_DataInterface"));
    if (*data == nullptr) {
        // The first table is withdrawn again, so the caller is not left with half a reader to
        // free.
        M4OSA_free(*global);
        *global = nullptr;
        return M4ERR_ALLOC;
    }
    **global = M4READER_GlobalInterface{M4READER_NET_create, M4READER_NET_destroy,
        M4READER_NET_open, nullptr, M4READER_NET_close, M4READER_NET_getOption,
        M4READER_NET_setOption, M4READER_NET_getNextStreamHandler, M4READER_NET_fillAuStruct,
        M4READER_NET_start, M4READER_NET_stop, M4READER_NET_jump, M4READER_NET_reset, nullptr};
    **data = M4READER_DataInterface{M4READER_NET_getNextAu, nullptr};
    *mediaType = M4READER_kMediaTypeNET;
    return M4NO_ERROR;
}
