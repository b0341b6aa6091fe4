// The player engine's API: creation and clean-up, the registry of readers and decoder shells,
// the options, the requests that check their preconditions and queue a command, the immediate
// queries, and the command ring with the run loop that pops one command per call.
#include "M4VPS_internal.h"

#include "M4MDP_API.h"

#include "zjx/base/clock.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

namespace {

// Default clocks: protocol time of the support layer; the wait lets it pass for real.
double defaultClock(M4OSA_Context) { return static_cast<double>(zjx::now_ms()); }
M4OSA_Void defaultWait(M4OSA_Context, M4OSA_UInt32 ms)
{
    // Blocks the calling thread, so an idle turn of M4VPS_runLoop or its 50 ms network wait holds
    // up whichever thread drives the loop.
    std::this_thread::sleep_for(zjx::real_wait(std::chrono::milliseconds(ms)));
}

// Ends a request that will not be queued. The callback is released without being executed, so the
// caller learns of the refusal from the return value alone and must not use the callback again.
M4OSA_ERR refuse(M4CB_CallBackContext* callback, M4OSA_ERR result)
{
    (void)M4CB_freeCallback(callback); // always 0
    return result;
}

// The precondition gate of the requests. It looks at the state at the moment of the request; the
// command runs on a later turn of M4VPS_runLoop, by which time earlier commands may have changed
// that state.
bool inStates(const M4VPS_Context* c, std::initializer_list<M4OSA_UInt32> states)
{
    for (M4OSA_UInt32 s : states) {
        if (c->state == s) {
            return true;
        }
    }
    return false;
}

// Defined by exclusion: whatever is neither network nor download counts as a file. It does not
// prove that a reader has been chosen, which is why M4VPS_switch also tests readerGlobal.
bool isFileReader(const M4VPS_Context* c) { return !M4VPS_isNetwork(c) && !M4VPS_isDownload(c); }

// Asks the reader for its duration. The result 0 is ambiguous: it stands for an unknown length as
// well as for a missing reader, and only err tells them apart. M4VPS_jump and M4VPS_pause ignore
// err on purpose of the 0 test, since both cases rule them out.
M4OSA_UInt32 readerDuration(M4VPS_Context* c, M4OSA_ERR* err)
{
    M4OSA_UInt32 duration = 0;
    *err = M4ERR_STATE;
    // Without a getter the preset M4ERR_STATE stands, so callers such as M4VPS_getMovieDuration
    // report a state error rather than a valid duration of 0.
    if (c->readerGlobal != nullptr && c->readerGlobal->m_pFctGetOption != nullptr) {
        *err = c->readerGlobal->m_pFctGetOption(c->reader, M4READER_kOptionID_Duration, &duration);
    }
    return duration;
}

// A source is live only if it is a network source whose reader says so. Files and downloads are
// answered without asking the reader.
bool isLive(M4VPS_Context* c)
{
    if (!M4VPS_isNetwork(c)) {
        return false;
    }
    M4OSA_Bool live = 0;
    // The comparison is with M4NO_ERROR itself, so a warning from the reader counts as not live,
    // just as an error does.
    if (c->readerGlobal->m_pFctGetOption(c->reader, 0x81040037, &live) == M4NO_ERROR && live) {
        return true;
    }
    return false;
}

// Queues a command with a private copy of its parameter. The callers pass the address of a local
// variable that is gone by the time the run loop gets to the command, hence the heap block. Once
// pushed, the block belongs to the ring: M4VPS_runLoop frees it after the handler, or
// M4VPS_flushCommands frees it when the command is dropped.
M4OSA_ERR queueWithParameter(M4VPS_Context* c, M4OSA_UInt32 command, const void* value,
    M4OSA_UInt32 size, const M4OSA_Char* label, M4CB_CallBackContext* callback)
{
    M4OSA_Void* p = M4OSA_malloc(size, M4VPS_CORE_ID, label);
    if (p == nullptr) {
        return refuse(callback, M4ERR_ALLOC);
    }
    std::memcpy(p, value, size);
    // With a full ring the push takes over nothing, so both the copy and the callback still have
    // to be released here.
    if (M4VPS_pushCommand(c, command, p, callback) != M4NO_ERROR) {
        M4OSA_free(p);
        return refuse(callback, M4ERR_ALLOC);
    }
    // Tells only that the command was queued; how it went is not known until a later turn of the
    // run loop.
    return M4WAR_VPS_PENDING;
}

// The variant for commands without a parameter. The null it stores lets a flush treat these
// entries like the others, because M4OSA_free ignores null.
M4OSA_ERR queue(M4VPS_Context* c, M4OSA_UInt32 command, M4CB_CallBackContext* callback)
{
    if (M4VPS_pushCommand(c, command, nullptr, callback) != M4NO_ERROR) {
        return refuse(callback, M4ERR_ALLOC);
    }
    return M4WAR_VPS_PENDING;
}

// The option table: where each settable value lives and how it is given.
enum class Kind { Pointer, Word, Byte, Float, Words3, String, Refused };
// Ties an option id to a place in M4VPS_Options. The number of bytes copied follows from kind and
// not from the field, so an entry whose kind does not fit its field's type would overwrite the
// neighbouring fields or fill only part of its own.
struct OptionEntry {
    M4OSA_OptionID id;
    Kind kind;
    // Byte offset inside M4VPS_Options, added to the address of c->opt by M4VPS_setOption.
    size_t offset;
};
// Takes the offset with offsetof, so the table follows when fields of M4VPS_Options are moved.
// This needs M4VPS_Options to stay a plain structure.
#define OPT(id, kind, field)                                                                       \
    {                                                                                              \
        id, Kind::kind, offsetof(M4VPS_Options, field)                                             \
    }
// The options M4VPS_setOption accepts; an id that is not listed gives M4ERR_BAD_OPTION_ID. The
// entry for 0x81700038 is there to be refused with a code of its own, so its field is never
// written through it. Entries of kind Float are given and stored as double.
const OptionEntry kOptions[] = {
    OPT(0x81700000, Pointer, downloadA),
    OPT(0x81700001, Word, downloadB),
    OPT(0x81700002, Word, downloadC),
    OPT(0x81700003, Word, downloadD),
    OPT(0x81700004, Pointer, pureDownloadCb),
    OPT(0x81700005, Byte, ignoreAudio),
    OPT(0x81700006, Byte, ignoreVideo),
    OPT(0x81700007, Word, netA),
    OPT(0x81700008, Word, bufferingTimeout),
    OPT(0x81700009, Word, bufferingTarget),
    OPT(0x8170000A, Word, netB),
    OPT(0x8170000B, Word, rtpPortBase),
    OPT(0x8170000D, Pointer, downloadE),
    OPT(0x81700013, Float, jumpMargin),
    OPT(0x81700014, Byte, postFilter),
    OPT(0x81700015, Pointer, downloadF),
    OPT(0x81700016, Pointer, fileReadFcts),
    OPT(0x81700017, Pointer, fileWriteFcts),
    OPT(0x81700018, Pointer, networkFcts),
    OPT(0x81700019, Pointer, extDownloadCb),
    OPT(0x81700022, Pointer, netPtrC),
    OPT(0x81700027, Word, commonWord),
    OPT(0x81700029, Word, netD),
    OPT(0x8170002A, Word, netE),
    OPT(0x8170002B, Words3, netRecord),
    OPT(0x8170002E, Pointer, netPtrF),
    OPT(0x81700032, Pointer, netPtrG),
    OPT(0x81700033, Pointer, netPtrH),
    OPT(0x81700037, Word, netI),
    OPT(0x81700038, Refused, netI),
    OPT(0x81700039, Word, rtpPortFixed),
    OPT(0x8170003C, Pointer, downloadG),
    OPT(0x8170003D, String, proxyUrl),
    OPT(0x8170003E, Byte, netJ),
    OPT(0xC170001A, Float, minDownloadBuffering),
    OPT(0xC1700023, Float, keepAlivePeriod),
    OPT(0xC1700031, Float, noticePeriod),
};
#undef OPT

// A linear search that returns the first match, so each id must be listed once. Null means the id
// cannot be set.
const OptionEntry* findOption(M4OSA_OptionID id)
{
    for (const OptionEntry& e : kOptions) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

// Media type of a request to its reader slot.
M4OSA_Int32 readerSlotOf(M4VPS_MediaType type)
{
    // Indexed by media type. Several types share a reader: 4, 6, 11, 14 and 16 all lead to slot 4,
    // while type 10 leads to slot 8. A new media type needs an entry at its own index, since the
    // bound below is taken from the length of this table.
    static const M4OSA_Int32 kSlots[] = {0, 1, 2, 3, 4, 5, 4, 6, 7, 14, 8, 4, 9, 11, 4, 10, 4, 13};
    // The signed comparison also catches -1, the value the type detection gives for unknown
    // content, so an unrecognised file ends as a missing reader and not as a read outside the
    // table.
    if (type < 0 || type >= static_cast<M4OSA_Int32>(sizeof(kSlots) / sizeof(kSlots[0]))) {
        return -1;
    }
    return kSlots[type];
}

// Puts a question to the current reader. A missing reader and a reader that does not know the
// option both become M4WAR_VPS_NOT_POSSIBLE, so the application sees one answer for a query that
// does not apply; other results pass unchanged.
M4OSA_ERR readerOption(M4VPS_Context* c, M4OSA_OptionID id, M4OSA_DataOption value)
{
    if (c->readerGlobal == nullptr || c->readerGlobal->m_pFctGetOption == nullptr) {
        return M4WAR_VPS_NOT_POSSIBLE;
    }
    M4OSA_ERR err = c->readerGlobal->m_pFctGetOption(c->reader, id, value);
    return err == M4ERR_BAD_OPTION_ID ? M4WAR_VPS_NOT_POSSIBLE : err;
}

// The options only a network source answers.
M4OSA_ERR networkOption(M4VPS_Context* c, M4OSA_OptionID option, M4OSA_DataOption value)
{
    // M4VPS_getOption comes here only for a network source with an open reader and a non-null
    // value, so the cases do not test that again. An id added here must also be added to the list
    // in M4VPS_getOption.
    switch (option) {
    case 0x81700038: {
        M4OSA_ERR err = M4NO_ERROR;
        // A stream without a known duration is reported as live too. The error of the duration
        // query is dropped, so a reader without a getter, which leaves 0, also reads as live here.
        bool live = isLive(c) || readerDuration(c, &err) == 0;
        *static_cast<M4OSA_Bool*>(value) = live ? 1 : 0;
        return M4NO_ERROR;
    }
    case 0x4170001B:
    case 0x4170001C:
    case 0x4170001D: {
        M4OSA_UInt32 word = 0;
        // The three ids are consecutive on both sides, so the distance carries over: 0x4170001C is
        // 1 above the base and becomes reader option 0x41040027.
        M4OSA_ERR err = readerOption(c, 0x41040026 + (option - 0x4170001B), &word);
        *static_cast<M4OSA_UInt32*>(value) = err == M4NO_ERROR ? word : 0;
        return err;
    }
    case 0x4170001E: {
        // The caller gets a copy of its own to free with M4OSA_free. Without a redirection the
        // answer is a null pointer together with M4NO_ERROR, so success alone does not mean there
        // is a string.
        M4OSA_Char* copy = nullptr;
        if (c->redirectAddress != nullptr) {
            // One more than the length, so that the terminating zero is copied along.
            auto n = static_cast<M4OSA_UInt32>(std::strlen(c->redirectAddress) + 1);
            copy = static_cast<M4OSA_Char*>(M4OSA_malloc(n, M4VPS_CORE_ID, "redirection URI"));
            if (copy == nullptr) {
                return M4ERR_ALLOC;
            }
            std::memcpy(copy, c->redirectAddress, n);
        }
        *static_cast<M4OSA_Char**>(value) = copy;
        return M4NO_ERROR;
    }
    case 0x4170001F:
    case 0x41700020: {
        // Buffered time of the stream against the buffering target, in percent.
        M4_StreamHandler* h = nullptr;
        // Each id belongs to one kind of stream. If that stream is not selected, h stays null and
        // the query is answered as not possible instead of reporting the other stream's level.
        if (option == 0x4170001F && c->audioStream != nullptr) {
            h = &c->audioStream->m_basicProperties;
        } else if (option == 0x41700020 && c->videoStream != nullptr) {
            h = &c->videoStream->m_basicProperties;
        }
        if (h == nullptr) {
            return M4WAR_VPS_NOT_POSSIBLE;
        }
        M4VPS_BufferStatus status{};
        // Must be filled in before the query, because the record carries the question to the
        // reader as well as its answer.
        status.streamId = h->m_streamId;
        M4OSA_ERR err = readerOption(c, M4VPS_kReaderBufferStatus, &status);
        // A warning stops the query here too, since the record can be relied on only after
        // M4NO_ERROR.
        if (err != M4NO_ERROR) {
            return err;
        }
        // A negative duration is raised to 0, because converting a negative double to an unsigned
        // integer is undefined.
        double buffered = status.bufferedDuration < 0.0 ? 0.0 : status.bufferedDuration;
        // With a target of 4000, a buffered 3000 gives 75 and a buffered 6000 gives 150: there is
        // no upper limit of 100 here, unlike the download percentages. A target of 0 gives 0
        // instead of a division by zero.
        double target = c->opt.bufferingTarget;
        *static_cast<M4OSA_UInt32*>(value)
            = target > 0.0 ? static_cast<M4OSA_UInt32>(buffered * 100.0 / target) : 0;
        return M4NO_ERROR;
    }
    case 0x4170002C:
        return readerOption(c, 0x41040031, value);
    case 0x4170003F:
        return readerOption(c, 0x81040044, value);
    case 0x41700040:
        return readerOption(c, 0x41040046, value);
    case 0xC1700023:
        *static_cast<double*>(value) = c->opt.keepAlivePeriod;
        return M4NO_ERROR;
    default: // 0xC1700031
        *static_cast<double*>(value) = c->opt.noticePeriod;
        return M4NO_ERROR;
    }
}

// The immediate queries of one field of the context.
template <typename T> M4OSA_ERR readField(M4OSA_Context context, T* out, T M4VPS_Context::*field)
{
    // No state is tested, so the field is copied whatever the engine is doing. That is what lets
    // M4VPS_getState answer on an idle engine.
    if (context == nullptr || out == nullptr) {
        return M4ERR_PARAMETER;
    }
    *out = M4VPS_ctx(context)->*field;
    return M4NO_ERROR;
}

} // namespace

// ---- Clocks and callbacks ----

double M4VPS_systemClock(M4VPS_Context* c) { return c->getTime(c); }
// The clock functions receive the engine context itself as their argument and not a pointer chosen
// by the application, so a replacement has to find its own data in another way.
double M4VPS_audioClockNow(M4VPS_Context* c) { return c->audioClock(c); }
void M4VPS_waitMs(M4VPS_Context* c, M4OSA_UInt32 ms) { c->wait(c, ms); }

// Executes the callback and then releases it, in that order. The callback is used up afterwards,
// so whoever keeps a pointer to it must clear it, as M4VPS_runLoop does with switchCallback. The
// value returned is the callback's own answer and not the result passed in.
M4OSA_ERR M4VPS_completeCallback(M4CB_CallBackContext* callback, M4OSA_ERR result)
{
    M4OSA_ERR answer = M4CB_executeCallback(callback, result);
    (void)M4CB_freeCallback(callback); // always 0
    return answer;
}

// ---- Life of the engine ----

M4OSA_ERR M4VPS_init(M4OSA_Context* context, M4OSA_Void* fileReadFcts, M4OSA_Void* fileWriteFcts,
    M4OSA_Void* networkFcts)
{
    // The caller's pointer is cleared right after this test, so a failed allocation leaves null
    // there and not an old context.
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    auto* c = static_cast<M4VPS_Context*>(
        M4OSA_malloc(sizeof(M4VPS_Context), M4VPS_CORE_ID, "M4VPS_init: pC"));
    if (c == nullptr) {
        return M4ERR_ALLOC;
    }
    // The block comes from M4OSA_malloc and no constructor runs, so M4VPS_Context has to stay
    // plain data. The zeros give null pointers, cleared flags and two equal ring indices, which is
    // an empty ring.
    std::memset(c, 0, sizeof(*c));
    c->tag = M4VPS_TAG;
    c->size = M4VPS_CONTEXT_SIZE;
    c->getTime = defaultClock;
    c->audioClock = defaultClock;
    c->wait = defaultWait;
    c->frameRate = 15.0f;
    c->normalBuffering = 4000.0;
    c->quickStartBuffering = 2000.0;
    // Slot 0 is a real slot, so the zeros from the memset would look like a choice already made;
    // -1 stands for none.
    c->readerSlot = -1;
    c->videoSlot = -1;
    c->audioSlot = -1;
    // The three tables are kept as pointers and not copied, so they must stay valid as long as the
    // engine uses them.
    c->opt.fileReadFcts = fileReadFcts;
    c->opt.fileWriteFcts = fileWriteFcts;
    c->opt.networkFcts = networkFcts;
    // Differs from the zero of its neighbours, so it has to be set after the memset.
    c->opt.netI = -1;
    c->opt.keepAlivePeriod = 5000.0;
    c->opt.noticePeriod = 10000.0;
    M4VPS_restoreDefaults(c);
    (void)M4VPS_reset(c); // always 0
    (void)M4VPS_resetTime(c);
    (void)M4VPS_subscribeReaderAndCodec(c); // a failing registration is not reported
    *context = c;
    return M4NO_ERROR;
}

// Replaces the three time functions together or not at all. It is limited to the idle state
// because stored times such as lastKeepAlive are compared with later readings of the same clock; a
// change in the middle would mix two time bases.
M4OSA_ERR M4VPS_initClocks(M4OSA_Context context, M4VPS_GetTimeFct getTime,
    M4VPS_GetTimeFct audioClock, M4VPS_WaitFct wait)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || getTime == nullptr || audioClock == nullptr || wait == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state != M4VPS_kStateIdle) {
        return M4ERR_STATE;
    }
    c->getTime = getTime;
    c->audioClock = audioClock;
    c->wait = wait;
    return M4NO_ERROR;
}

// Gives the engine its video output. Unlike the audio presenter it may also be exchanged while the
// source is opened or paused. Context and table are only referenced, so they stay the caller's and
// must outlive their use.
M4OSA_ERR M4VPS_setVideoPresenter(
    M4OSA_Context context, M4OSA_Context presenter, M4VP_Interface* table)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || presenter == nullptr || table == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (!inStates(c, {M4VPS_kStateIdle, M4VPS_kStateOpened, M4VPS_kStatePaused})) {
        return M4ERR_STATE;
    }
    c->videoPresenter = presenter;
    c->vpInterface = table;
    return M4NO_ERROR;
}

M4OSA_ERR M4VPS_setAudioPresenter(
    M4OSA_Context context, M4OSA_Context presenter, M4AP_Interface* table)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || presenter == nullptr || table == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The audio presenter can be set only before anything is opened; M4VPS_close later closes the
    // audio through the same pair of context and table.
    if (c->state != M4VPS_kStateIdle) {
        return M4ERR_STATE;
    }
    c->audioPresenter = presenter;
    c->apInterface = table;
    return M4NO_ERROR;
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_getVideoPresenter(M4OSA_Context context, M4OSA_Context* presenter)
{
    return readField(context, presenter, &M4VPS_Context::videoPresenter);
}

M4OSA_ERR M4VPS_getAudioPresenter(M4OSA_Context context, M4OSA_Context* presenter)
{
    return readField(context, presenter, &M4VPS_Context::audioPresenter);
}

// Takes everything down at once, without going through the ring. The order goes from the consumers
// to the source: waiting commands, video, audio, then the reader that feeds them. The registered
// tables and the options stay, so the engine can open another source afterwards.
M4OSA_ERR M4VPS_close(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Comes first so that no waiting command can run later against a closed source. The callbacks
    // of these commands are released without being executed.
    M4VPS_flushCommands(c);
    // Any one sign of video is enough. The flags can differ, for instance a decoder that still
    // exists after hasVideo was cleared, and it has to be released all the same.
    if (c->hasVideo || c->videoEnded || c->videoDecoder != nullptr) {
        (void)M4VPS_cleanVideo(c); // the decoder's answer on its way out changes nothing
    }
    // A muted or finished audio stream counts as well, because hasAudio alone need not be set for
    // it.
    if (c->hasAudio || c->audioMuted || c->audioFinished || c->audioDecoder != nullptr) {
        // The presenter is closed before the audio is cleaned, so the output ends before what
        // feeds it is taken away.
        if (c->apInterface != nullptr && c->apInterface->close != nullptr) {
            (void)c->apInterface->close(c->audioPresenter);
        }
        (void)M4VPS_cleanAudio(c);
    }
    // Close is optional in a reader's table, but destroy is called without a test, so a registered
    // reader has to provide it.
    if (c->reader != nullptr && c->readerGlobal != nullptr) {
        if (c->readerGlobal->m_pFctClose != nullptr) {
            (void)c->readerGlobal->m_pFctClose(c->reader);
        }
        (void)c->readerGlobal->m_pFctDestroy(c->reader);
    }
    c->reader = nullptr;
    // The data table stays registered after the reader is gone and holds its own pointer to the
    // reader's context, which would otherwise point to destroyed memory.
    if (c->readerData != nullptr) {
        c->readerData->m_readerContext = nullptr;
    }
    (void)M4VPS_reset(c);
    // Cleared after the free because M4VPS_cleanUp frees the same field again once this function
    // has returned.
    M4OSA_free(c->pcmBuffer);
    c->pcmBuffer = nullptr;
    // The next track consists of two blocks, the copied path and the descriptor that holds it. The
    // path goes first, since it is reached through the descriptor.
    if (c->nextTrack != nullptr) {
        M4OSA_free(c->nextTrack->source);
        M4OSA_free(c->nextTrack);
        c->nextTrack = nullptr;
    }
    c->state = M4VPS_kStateIdle;
    return M4NO_ERROR;
}

// Ends the engine's life. The source is closed while the reader and decoder tables still exist,
// because closing calls through them; the tables are freed next and the context last.
M4OSA_ERR M4VPS_cleanUp(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The state alone does not decide, as a reader may exist while the engine still counts as
    // idle.
    if (c->state != M4VPS_kStateIdle || c->reader != nullptr) {
        (void)M4VPS_close(c); // always 0
    }
    // Null after a close, and M4OSA_free ignores that; needed for the case in which the close was
    // skipped.
    M4OSA_free(c->pcmBuffer);
    M4OSA_free(c->opt.proxyUrl);
    M4OSA_free(c->redirectAddress);
    M4OSA_free(c->launchUrl);
    M4OSA_free(c->controlUrl);
    // The close may have been skipped for an idle engine, and the ring can still hold something
    // then, such as an open that no turn of the run loop has picked up.
    M4VPS_flushCommands(c);
    (void)M4VPS_unRegisterAllReaders(c);
    (void)M4VPS_unRegisterAllDecoders(c);
    M4OSA_free(c);
    return M4NO_ERROR;
}

// ---- Registry ----

M4OSA_ERR M4VPS_registerReader(M4OSA_Context context, M4READER_MediaType slot,
    M4READER_GlobalInterface* global, M4READER_DataInterface* data)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    auto s = static_cast<M4OSA_Int32>(slot);
    // A slot already taken is refused and not replaced, in contrast to the decoder slots. On
    // success the engine owns both tables and frees them in M4VPS_unRegisterAllReaders, so they
    // must come from M4OSA_malloc; after a refusal they are still the caller's.
    if (c == nullptr || global == nullptr || data == nullptr || s < 0
        || s >= static_cast<M4OSA_Int32>(M4VPS_READER_SLOTS) || c->readers[s].global != nullptr) {
        return M4ERR_PARAMETER;
    }
    c->readers[s].global = global;
    c->readers[s].data = data;
    c->readerCount++;
    return M4NO_ERROR;
}

// Frees the tables of all slots, empty ones included, since M4OSA_free ignores null. An open
// reader has to be destroyed beforehand, because M4VPS_close needs its table to do so.
M4OSA_ERR M4VPS_unRegisterAllReaders(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    for (M4VPS_ReaderSlot& slot : c->readers) {
        M4OSA_free(slot.global);
        M4OSA_free(slot.data);
        slot = {};
    }
    c->readerCount = 0;
    // The current choice points to the same tables that were just freed, so it must go with them.
    c->readerGlobal = nullptr;
    c->readerData = nullptr;
    c->readerSlot = -1;
    return M4NO_ERROR;
}

// Selects the registered reader for a media type, for instance slot 8 for type 10. If there is
// none, the earlier choice stays in place, so the result has to be looked at before readerGlobal
// is used. The context is not tested.
M4OSA_ERR M4VPS_setCurrentReader(M4OSA_Context context, M4VPS_MediaType mediaType)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    M4OSA_Int32 slot = readerSlotOf(mediaType);
    if (slot < 0 || c->readers[slot].global == nullptr) {
        return M4WAR_VPS_NO_READER;
    }
    c->readerGlobal = c->readers[slot].global;
    c->readerData = c->readers[slot].data;
    c->readerSlot = slot;
    return M4NO_ERROR;
}

// Puts a decoder table into a slot and takes over its ownership. A table already there is freed
// together with its user data, so the new one must be a separate block.
M4OSA_ERR M4VPS_internalRegisterVideoDecoder(
    M4OSA_Context context, M4OSA_UInt32 slot, M4DECODER_VideoInterface* table)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || slot >= M4VPS_VIDEO_SLOTS) {
        return M4ERR_PARAMETER;
    }
    // Counted only when the slot was empty, so a replacement leaves the number of decoders right.
    if (c->videoDecoders[slot] == nullptr) {
        c->videoDecoderCount++;
    }
    M4OSA_free(c->videoDecoders[slot]);
    M4OSA_free(c->videoDecoderUserData[slot]);
    c->videoDecoders[slot] = table;
    c->videoDecoderUserData[slot] = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR M4VPS_internalRegisterAudioDecoder(
    M4OSA_Context context, M4OSA_UInt32 slot, M4AD_Interface* table)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || slot >= M4VPS_AUDIO_SLOTS) {
        return M4ERR_PARAMETER;
    }
    // A table that came through M4VPS_registerAudioDecoder belongs to the application and is
    // merely forgotten here; a table of the engine's own is freed.
    if (!c->audioDecoderCallerOwned[slot]) {
        M4OSA_free(c->audioDecoders[slot]);
    }
    c->audioDecoders[slot] = table;
    // Marks the new table as the engine's, which makes the later clean-up free it.
    c->audioDecoderCallerOwned[slot] = 0;
    return M4NO_ERROR;
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_registerVideoDecoder(M4OSA_Context context, M4OSA_UInt32 decoderType,
    M4VD_Interface* functions, M4OSA_Void* userData)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || functions == nullptr || decoderType > 2) {
        return M4ERR_PARAMETER;
    }
    // Decoder types 0 and 1 share slot 0, so registering one replaces the other; type 2 has slot 2
    // to itself.
    M4OSA_UInt32 slot = decoderType == 2 ? 2 : 0;
    M4DECODER_VideoInterface* table = nullptr;
    // The application's functions are not stored as a decoder table themselves. The engine
    // registers a table of the external decoder, and the functions travel beside it in the slot's
    // user data.
    M4OSA_ERR err = M4DECODER_EXTERNAL_getInterface(&table);
    if (err != M4NO_ERROR) {
        return err;
    }
    auto* user = static_cast<M4DECODER_EXTERNAL_UserDataType*>(
        M4OSA_malloc(sizeof(M4DECODER_EXTERNAL_UserDataType), M4VPS_CORE_ID,
            "userData structure for the external shell decoder"));
    if (user == nullptr) {
        // Not registered yet, so no slot would free the table later.
        M4OSA_free(table);
        return M4ERR_ALLOC;
    }
    *user = {functions, userData};
    (void)M4VPS_internalRegisterVideoDecoder(c, slot, table); // the slot is in range
    // Has to follow the registration, which frees the slot's old user data and sets the field to
    // null; stored earlier, this block would be freed at once.
    c->videoDecoderUserData[slot] = user;
    return M4NO_ERROR;
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_registerAudioDecoder(
    M4OSA_Context context, M4OSA_UInt32 slot, M4AD_Interface* table, M4OSA_Void* userData)
{
    // Registers a table that stays the application's: it must remain valid until it is replaced or
    // the decoders are unregistered, and the engine does not free it.
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || table == nullptr || slot >= M4VPS_AUDIO_SLOTS) {
        return M4ERR_PARAMETER;
    }
    if (c->state != M4VPS_kStateIdle) {
        return M4ERR_STATE;
    }
    // Only a previous table of the engine's own is freed; a previous one of the application is
    // left alone.
    if (!c->audioDecoderCallerOwned[slot]) {
        M4OSA_free(c->audioDecoders[slot]);
    }
    c->audioDecoders[slot] = table;
    c->audioDecoderCallerOwned[slot] = 1;
    // One field serves all audio slots, so the user data of the last registration counts for every
    // one of them.
    c->audioDecoderUserData = userData;
    return M4NO_ERROR;
}

// Makes a registered decoder the current one. The codes are shared with the readers: an empty slot
// gives M4WAR_VPS_NO_READER. The earlier choice is kept in that case.
M4OSA_ERR M4VPS_setCurrentVideoDecoder(M4OSA_Context context, M4OSA_UInt32 slot)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (slot >= M4VPS_VIDEO_SLOTS || c->videoDecoders[slot] == nullptr) {
        return M4WAR_VPS_NO_READER;
    }
    c->videoDecoderTable = c->videoDecoders[slot];
    c->videoSlot = static_cast<M4OSA_Int32>(slot);
    return M4NO_ERROR;
}

// The audio counterpart, with the same rule that a failed choice changes nothing.
M4OSA_ERR M4VPS_setCurrentAudioDecoder(M4OSA_Context context, M4OSA_UInt32 slot)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (slot >= M4VPS_AUDIO_SLOTS || c->audioDecoders[slot] == nullptr) {
        return M4WAR_VPS_NO_READER;
    }
    c->audioDecoderTable = c->audioDecoders[slot];
    c->audioSlot = static_cast<M4OSA_Int32>(slot);
    return M4NO_ERROR;
}

// Empties the decoder slots and the current choice. Decoder instances must be gone before this,
// since they are used through the tables freed here; M4VPS_cleanUp closes the source first for
// that reason.
M4OSA_ERR M4VPS_unRegisterAllDecoders(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    for (M4OSA_UInt32 i = 0; i < M4VPS_VIDEO_SLOTS; ++i) {
        M4OSA_free(c->videoDecoders[i]);
        M4OSA_free(c->videoDecoderUserData[i]);
        c->videoDecoders[i] = nullptr;
        c->videoDecoderUserData[i] = nullptr;
    }
    c->videoDecoderCount = 0;
    for (M4OSA_UInt32 i = 0; i < M4VPS_AUDIO_SLOTS; ++i) {
        // The application's tables are dropped from the slot without being freed.
        if (!c->audioDecoderCallerOwned[i]) {
            M4OSA_free(c->audioDecoders[i]);
        }
        c->audioDecoders[i] = nullptr;
        c->audioDecoderCallerOwned[i] = 0;
    }
    // These point into the slots just emptied and would otherwise refer to freed tables.
    c->videoDecoderTable = nullptr;
    c->audioDecoderTable = nullptr;
    c->videoSlot = -1;
    c->audioSlot = -1;
    return M4NO_ERROR;
}

// reach-kept: the registry's reset without freeing; the clean-up frees the tables instead
M4OSA_ERR M4VPS_clearInterfaceTables(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The slots are forgotten while their tables live on, so someone else must hold and free them.
    // The current reader and decoder choices are not touched.
    for (M4VPS_ReaderSlot& slot : c->readers) {
        slot = {};
    }
    for (M4OSA_UInt32 i = 0; i < M4VPS_VIDEO_SLOTS; ++i) {
        c->videoDecoders[i] = nullptr;
        c->videoDecoderUserData[i] = nullptr;
    }
    for (M4OSA_UInt32 i = 0; i < M4VPS_AUDIO_SLOTS; ++i) {
        c->audioDecoders[i] = nullptr;
        c->audioDecoderCallerOwned[i] = 0;
    }
    c->readerCount = 0;
    c->videoDecoderCount = 0;
    return M4NO_ERROR;
}

// ---- Requests ----

M4OSA_ERR M4VPS_open(M4OSA_Context context, M4OSA_Void* fileDescriptor, M4VPS_MediaType mediaType,
    M4CB_CallBackContext* callback)
{
    // No state is tested here, in contrast to M4VPS_play or M4VPS_stop; a request in any state is
    // queued.
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    M4VPS_FileDescriptor desc{fileDescriptor, mediaType};
    // For this type the argument is a pair of pointers, read right now so that the pair itself
    // need not outlive the call. The first becomes the source and the second is kept in the
    // context.
    if (mediaType == 10 && fileDescriptor != nullptr) {
        // Two words: the source and a word the engine keeps.
        auto** words = static_cast<M4OSA_Void**>(fileDescriptor);
        desc.source = words[0];
        c->extHttpWord = words[1];
    }
    // The copy covers the descriptor and not what its source points to, so the source has to stay
    // valid until the command has run.
    return queueWithParameter(c, M4VPS_kCmdOpen, &desc, sizeof(desc), "pFileDesc", callback);
}

M4OSA_ERR M4VPS_play(M4OSA_Context context, M4CB_CallBackContext* callback)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    if (!inStates(c, {M4VPS_kStateOpened, M4VPS_kStateStopped})) {
        return refuse(callback, M4ERR_STATE);
    }
    // A new start makes waiting commands pointless, so they are dropped and their callbacks
    // released without being executed. It comes after the state test, so a refused play leaves the
    // ring as it was.
    M4VPS_flushCommands(c);
    // A negative time stands for no end, which removes a limit left by an earlier
    // M4VPS_playFromTo.
    c->playToTime = -1.0;
    return queue(c, M4VPS_kCmdStartBuffering, callback);
}

// Checks that the source can be positioned and queues the jump with a copy of the time. Only a
// negative time is refused here; a time beyond the duration is not compared with it.
M4OSA_ERR M4VPS_jump(M4OSA_Context context, M4CB_CallBackContext* callback, double time)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || time < 0.0) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    if (!inStates(c,
            {M4VPS_kStateOpened, M4VPS_kStatePlaying, M4VPS_kStatePaused, M4VPS_kStateStopped})) {
        return refuse(callback, M4ERR_STATE);
    }
    // ADIF carries a single header at the start of the file and no sync marks between frames, so
    // decoding cannot be picked up in the middle.
    if (c->audioStream != nullptr && c->hasAudio
        && c->audioStream->m_basicProperties.m_streamType == M4DA_StreamTypeAudioAacADIF) {
        return refuse(callback, M4WAR_VPS_NOT_POSSIBLE);
    }
    if (isLive(c)) {
        return refuse(callback, M4WAR_VPS_NOT_POSSIBLE);
    }
    M4OSA_ERR err = M4NO_ERROR;
    // A duration of 0 normally means there is nothing to position in; the one reader slot named
    // here is exempt. The error is not used, since a failed query also leaves 0.
    if (readerDuration(c, &err) == 0 && c->readerSlot != M4VPS_kSlotNetwork2) {
        return refuse(callback, M4WAR_VPS_NOT_POSSIBLE);
    }
    return queueWithParameter(c, M4VPS_kCmdStartJump, &time, sizeof(time), "pJumpTime", callback);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_playFromTo(
    M4OSA_Context context, M4CB_CallBackContext* callback, double start, double end)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    // Narrower than the states M4VPS_jump allows: a range can be started only from an opened or
    // stopped source.
    if (!inStates(c, {M4VPS_kStateOpened, M4VPS_kStateStopped})) {
        return refuse(callback, M4ERR_STATE);
    }
    // The end is stored before the jump is requested, so it is in place when the command runs. It
    // is not compared with start, and it stays set even if M4VPS_jump refuses.
    c->playToTime = end;
    return M4VPS_jump(c, callback, start);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_pause(M4OSA_Context context, M4CB_CallBackContext* callback)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    // A paused source is accepted as well, so asking twice is not an error.
    if (!inStates(c, {M4VPS_kStatePlaying, M4VPS_kStatePaused})) {
        return refuse(callback, M4ERR_STATE);
    }
    M4OSA_ERR err = M4NO_ERROR;
    // A live stream, or one whose length is unknown, cannot be held.
    if (isLive(c) || readerDuration(c, &err) == 0) {
        return refuse(callback, M4WAR_VPS_NOT_POSSIBLE);
    }
    return queue(c, M4VPS_kCmdPause, callback);
}

M4OSA_ERR M4VPS_stop(M4OSA_Context context, M4CB_CallBackContext* callback)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    // There is no test for live streams as in M4VPS_pause, so those can be stopped though not
    // paused.
    if (!inStates(c, {M4VPS_kStatePlaying, M4VPS_kStatePaused})) {
        return refuse(callback, M4ERR_STATE);
    }
    return queue(c, M4VPS_kCmdStop, callback);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_switch(M4OSA_Context context, M4OSA_Void* fileSource, M4VPS_MediaType mediaType,
    M4CB_CallBackContext* callback)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    // One switch at a time: the engine holds a single switchCallback, and a second request would
    // have to overwrite it.
    if (c->switchCallback != nullptr || c->switchInProgress) {
        return refuse(callback, M4ERR_STATE);
    }
    // A file source may only change to a media type that leads to the same reader slot. Types 4
    // and 6 both map to slot 4, so a change between them passes this test, while 4 to 5 does not.
    // Network and download sources are exempt.
    if (isFileReader(c) && c->readerGlobal != nullptr && readerSlotOf(mediaType) != c->readerSlot) {
        return refuse(callback, M4WAR_VPS_NOT_POSSIBLE); // a file of another reader's kind
    }
    M4VPS_FileDescriptor desc{fileSource, mediaType};
    return queueWithParameter(
        c, M4VPS_kCmdSwitch, &desc, sizeof(desc), "M4VPS_switch:pFileDesc", callback);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_audioMute(M4OSA_Context context, M4CB_CallBackContext* callback)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    if (!inStates(c,
            {M4VPS_kStateOpened, M4VPS_kStatePlaying, M4VPS_kStatePaused, M4VPS_kStateStopped})) {
        return refuse(callback, M4ERR_STATE);
    }
    // A muted stream still counts as audio, so the request is accepted again after a mute has
    // cleared hasAudio.
    bool audio = c->hasAudio || c->audioMuted;
    // Video is required as well, so a source with sound alone cannot be muted this way.
    if (!audio || !c->hasVideo || !isFileReader(c)) {
        return refuse(callback, M4WAR_VPS_NOT_POSSIBLE);
    }
    return queue(c, M4VPS_kCmdAudioMute, callback);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_setSpeedMode(M4OSA_Context context, M4CB_CallBackContext* callback,
    M4OSA_UInt32 mode, M4OSA_UInt32 direction)
{
    // Indexed by mode; mode 3 is normal speed. The bound of 8 in the test below has to match the
    // number of entries.
    static const double kFactors[] = {0.25, 0.5, 0.8, 1.0, 1.2, 1.5, 2.0, 4.0};
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || mode >= 8) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    if (!inStates(c, {M4VPS_kStatePlaying, M4VPS_kStatePaused})) {
        return refuse(callback, M4ERR_STATE);
    }
    double factor = kFactors[mode];
    // Backward play is expressed by the sign: mode 6 with direction 1 becomes -2.0. One reader
    // slot supports it, and other sources are refused.
    if (direction == 1) {
        if (c->readerSlot != M4VPS_kSlotBackwards) {
            return refuse(callback, M4WAR_VPS_NOT_POSSIBLE);
        }
        factor = -factor;
    }
    if (!isFileReader(c)) {
        return refuse(callback, M4WAR_VPS_NOT_POSSIBLE);
    }
    // Sound alone is limited to factors from 0.5 to 2.0, which rules out modes 0 and 7. A negative
    // factor is below 0.5 too, so backward play without video is refused by the same test.
    if (!c->hasVideo && (factor < 0.5 || factor > 2.0)) {
        return refuse(callback, M4WAR_VPS_NOT_POSSIBLE);
    }
    return queueWithParameter(
        c, M4VPS_kCmdSetSpeed, &factor, sizeof(factor), "pTimeFactor", callback);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_stepNextVideoFrame(M4OSA_Context context, M4CB_CallBackContext* callback)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    if (c->state != M4VPS_kStatePaused) {
        return refuse(callback, M4ERR_STATE);
    }
    // Any file source with video will do for a step forward.
    if (!c->hasVideo || !isFileReader(c)) {
        return refuse(callback, M4WAR_VPS_NOT_POSSIBLE);
    }
    return queue(c, M4VPS_kCmdStepNext, callback);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_stepPreviousVideoFrame(M4OSA_Context context, M4CB_CallBackContext* callback)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    if (c->state != M4VPS_kStatePaused) {
        return refuse(callback, M4ERR_STATE);
    }
    // A step back needs the reader slot that can go backwards, so being a file is not enough here.
    if (!c->hasVideo || c->readerSlot != M4VPS_kSlotBackwards) {
        return refuse(callback, M4WAR_VPS_NOT_POSSIBLE);
    }
    return queue(c, M4VPS_kCmdStepPrevious, callback);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_changeDisplayMode(M4OSA_Context context, M4CB_CallBackContext* callback)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    // The callback is mandatory for this request, whereas the others accept a call without testing
    // it.
    if (c == nullptr || callback == nullptr) {
        return refuse(callback, M4ERR_PARAMETER);
    }
    if (!inStates(c, {M4VPS_kStatePlaying, M4VPS_kStatePaused})) {
        return refuse(callback, M4ERR_STATE);
    }
    if (!c->hasVideo) {
        return refuse(callback, M4WAR_VPS_NOT_POSSIBLE);
    }
    return queue(c, M4VPS_kCmdDisplayMode, callback);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_updateConversionFilter(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // With an empty ring the filter is updated within the call and its result returned directly.
    // Otherwise the update queues up behind the waiting commands, so that it does not overtake
    // them, and the result only tells whether there was room.
    if (c->readIndex == c->writeIndex) {
        return M4VPS_internalUpdateFilter(c);
    }
    return M4VPS_pushCommand(c, M4VPS_kCmdUpdateFilter, nullptr, nullptr);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_emergencyStop(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Acts at once and does not go through the ring, where it would have to wait behind other
    // commands. The flag is not cleared here.
    c->emergencyStop = 1;
    // The reader is handed the address of the flag in the context.
    if (c->reader != nullptr && c->readerGlobal->m_pFctSetOption != nullptr) {
        (void)c->readerGlobal->m_pFctSetOption(c->reader, 0x81000041, &c->emergencyStop);
    }
    return M4NO_ERROR;
}

// ---- Options ----

M4OSA_ERR M4VPS_setOption(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Options are handled in two steps. Pointer and String options are finished in the first
    // switch and may be given null; the remaining kinds read through value, so null is refused
    // before the second switch.
    const OptionEntry* e = findOption(option);
    if (e == nullptr) {
        return M4ERR_BAD_OPTION_ID;
    }
    auto* field = reinterpret_cast<M4OSA_UInt8*>(&c->opt) + e->offset;
    switch (e->kind) {
    // This value can be asked for with M4VPS_getOption but not set.
    case Kind::Refused:
        return M4ERR_VPS_REFUSED_OPTION;
    case Kind::Pointer:
        // Stores the pointer itself, not what it points to, hence the address of value. The object
        // must stay valid while the engine uses it, and null clears the field.
        std::memcpy(field, &value, sizeof(value));
        return M4NO_ERROR;
    case Kind::String: {
        // The proxy address can be changed only while no reader exists and the engine is idle.
        if (c->reader != nullptr || c->state != M4VPS_kStateIdle) {
            return M4ERR_STATE;
        }
        // The old text goes first, so a failed allocation below leaves no proxy at all instead of
        // the previous one. A null or empty text simply clears the setting.
        M4OSA_free(c->opt.proxyUrl);
        c->opt.proxyUrl = nullptr;
        const auto* text = static_cast<const M4OSA_Char*>(value);
        if (text != nullptr && text[0] != '\0') {
            auto n = static_cast<M4OSA_UInt32>(std::strlen(text) + 1);
            c->opt.proxyUrl = static_cast<M4OSA_Char*>(
                M4OSA_malloc(n, M4VPS_CORE_ID, "pC->m_rtspParams.m_pRtspProxyUrl"));
            if (c->opt.proxyUrl == nullptr) {
                return M4ERR_ALLOC;
            }
            std::memcpy(c->opt.proxyUrl, text, n);
        }
        return M4NO_ERROR;
    }
    default:
        break;
    }
    if (value == nullptr) {
        return M4ERR_PARAMETER;
    }
    // From here value is the address of the setting, and the caller must provide as many bytes as
    // the kind asks for: 4, 1, 8 for a double, or 12.
    switch (e->kind) {
    case Kind::Word:
        std::memcpy(field, value, 4);
        break;
    case Kind::Byte:
        std::memcpy(field, value, 1);
        break;
    case Kind::Float:
        std::memcpy(field, value, sizeof(double));
        // Records that the application chose this value, which the number alone would not show.
        if (option == 0xC170001A) {
            c->opt.minDownloadBufferingSet = 1;
        }
        break;
    case Kind::Words3:
        std::memcpy(field, value, 12);
        // The first word of the record is also the port base, so of the options 0x8170000B and
        // 0x8170002B the one set last decides.
        c->opt.rtpPortBase = c->opt.netRecord[0];
        break;
    default:
        break;
    }
    return M4NO_ERROR;
}

// Answers an option at once, from the context or from the reader. The type behind value depends on
// the option, and nothing here can check it, so the caller must supply the right one. Some options
// that can be set cannot be read and give M4ERR_BAD_OPTION_ID.
M4OSA_ERR M4VPS_getOption(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case 0x8170000F:
        if (c->readerSlot != M4VPS_kSlot3GP && !M4VPS_isDownload(c)) {
            return M4WAR_VPS_NOT_POSSIBLE;
        }
        return readerOption(c, M4READER_kOptionID_CreationTime, value);
    case 0x81700010:
        if (M4VPS_isNetwork(c)) {
            return M4WAR_VPS_NOT_POSSIBLE;
        }
        return readerOption(c, M4READER_kOptionID_Bitrate, value);
    case 0x81700013:
        if (c->readerSlot != M4VPS_kSlot3GP && !M4VPS_isDownload(c)) {
            return M4WAR_VPS_NOT_POSSIBLE;
        }
        *static_cast<double*>(value) = c->opt.jumpMargin;
        return M4NO_ERROR;
    case 0x81700014:
        *static_cast<M4OSA_Bool*>(value) = c->opt.postFilter;
        return M4NO_ERROR;
    case 0x81700016:
        *static_cast<M4OSA_Void**>(value) = c->opt.fileReadFcts;
        return M4NO_ERROR;
    case 0x81700017:
        *static_cast<M4OSA_Void**>(value) = c->opt.fileWriteFcts;
        return M4NO_ERROR;
    case 0x81700018:
        *static_cast<M4OSA_Void**>(value) = c->opt.networkFcts;
        return M4NO_ERROR;
    case 0x81700011:
    case 0x81700012:
    case 0x41700024:
    case 0x41700025: {
        // Two words of two reader options, given in swapped order.
        bool first = option == 0x81700011 || option == 0x81700012;
        // Preset to 0 because both words are written out below even when a reader query fails.
        M4OSA_UInt32 a = 0, b = 0;
        M4OSA_ERR err = readerOption(c, first ? 0x41000008 : 0x4100000E, &a);
        if (err == M4NO_ERROR) {
            err = readerOption(c, first ? 0x41000009 : 0x4100000F, &b);
        }
        auto* out = static_cast<M4OSA_UInt32*>(value);
        // For 0x81700011 the reader's option 0x41000008 ends up in the second word and 0x41000009
        // in the first. The caller must provide room for two 32-bit words.
        out[0] = b;
        out[1] = a;
        return err;
    }
    // A buffering time already worked out for the download takes precedence; as long as it is 0
    // the configured minimum is reported.
    case 0xC170001A:
        *static_cast<double*>(value) = c->downloadBufferingTime != 0.0
            ? c->downloadBufferingTime
            : c->opt.minDownloadBuffering;
        return M4NO_ERROR;
    case 0x41700028: {
        // Collected once for the medium; a reader with none gives no-metadata.
        if (c->metadata == nullptr) {
            M4OSA_ERR err = M4VPS_privGetMetadata(c);
            // A real error is passed on, while any warning becomes the single answer that there is
            // no metadata.
            if (M4OSA_ERR_IS_ERROR(err)) {
                return err;
            }
            if (err != M4NO_ERROR) {
                return M4WAR_VPS_NO_METADATA;
            }
        }
        // An empty collection is kept in the context, so the reader is not asked again, but the
        // caller still hears that there is none.
        if (c->metadata->count == 0) {
            return M4WAR_VPS_NO_METADATA;
        }
        *static_cast<M4VPS_MetaData*>(value) = *c->metadata;
        return M4NO_ERROR;
    }
    case 0x41700030:
        *static_cast<M4VPS_SdpFlags*>(value) = {c->sdpPurge, c->sdpFileSize, c->sdpForwardAllowed};
        return M4NO_ERROR;
    // The engine's own string is lent out here and for the launch address below. The caller must
    // not free it, and it ends with M4VPS_cleanUp at the latest. The redirection address
    // 0x4170001E is different: that one is a copy.
    case 0x41700035:
        *static_cast<const M4OSA_Char**>(value) = c->controlUrl;
        return M4NO_ERROR;
    case 0x41700036:
        *static_cast<const M4OSA_Char**>(value) = c->launchUrl;
        return M4NO_ERROR;
    case 0x8170000C:
        if (!M4VPS_isDownload(c)) {
            return M4ERR_PARAMETER;
        }
        return M4VPS_downloadPlayableTime(c, static_cast<M4OSA_UInt32*>(value));
    case 0x8170000E:
        if (!M4VPS_isDownload(c)) {
            return M4ERR_PARAMETER;
        }
        return M4VPS_downloadTotalSize(c, static_cast<M4OSA_UInt32*>(value));
    case 0x4170002D:
        if (!M4VPS_isDownload(c)) {
            return M4ERR_PARAMETER;
        }
        return readerOption(c, 0x8105000A, value);
    case 0x41700034:
        // Narrower than the download options above: one particular download reader answers this,
        // not every download.
        if (c->readerSlot != M4VPS_kSlotPVDownload) {
            return M4ERR_PARAMETER;
        }
        return readerOption(c, 0x4105000C, value);
    case 0x4170003A:
    case 0x4170003B: {
        // How much of the buffering the download has reached, from the last download check.
        if (!M4VPS_isDownload(c)) {
            return M4ERR_PARAMETER;
        }
        // The same choice as for option 0xC170001A, so the percentage refers to the figure the
        // application can read there.
        const double buffering = c->downloadBufferingTime != 0.0 ? c->downloadBufferingTime
                                                                 : c->opt.minDownloadBuffering;
        const double ahead
            = option == 0x4170003A ? c->downloadedAheadAudio : c->downloadedAheadVideo;
        // With a buffering time of 2000, an ahead value of 1500 gives 75, and 2500 would give 125
        // and is cut to 100 below. If no buffering is asked for, the goal counts as reached.
        double percent = buffering > 0.0 ? ahead * 100.0 / buffering : 100.0;
        percent = percent > 100.0 ? 100.0 : (percent < 0.0 ? 0.0 : percent);
        *static_cast<M4OSA_UInt32*>(value) = static_cast<M4OSA_UInt32>(percent);
        return M4NO_ERROR;
    }
    case 0x81700038:
    case 0x4170001B:
    case 0x4170001C:
    case 0x4170001D:
    case 0x4170001E:
    case 0x4170001F:
    case 0x41700020:
    case 0x4170002C:
    case 0x4170003F:
    case 0x41700040:
    case 0xC1700023:
    case 0xC1700031:
        // Checked once for the whole group, because networkOption uses the reader without a
        // further test.
        if (!M4VPS_isNetwork(c) || c->reader == nullptr) {
            return M4WAR_VPS_NOT_POSSIBLE;
        }
        return networkOption(c, option, value);
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

// ---- Queries ----

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_getState(M4OSA_Context context, M4OSA_UInt32* state)
{
    return readField(context, state, &M4VPS_Context::state);
}

namespace {

// A stream flag, known once something is opened.
M4OSA_ERR streamFlag(M4OSA_Context context, M4OSA_Bool* has, M4OSA_Bool M4VPS_Context::*flag)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || has == nullptr) {
        return M4ERR_PARAMETER;
    }
    // An idle engine gives an error and not 0, so that no stream and nothing opened can be told
    // apart. The error state is let through here, unlike in M4VPS_getStreamsTypes.
    if (c->state == M4VPS_kStateIdle) {
        return M4ERR_STATE;
    }
    *has = flag != nullptr ? c->*flag : 0;
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR M4VPS_hasAudio(M4OSA_Context context, M4OSA_Bool* has)
{
    return streamFlag(context, has, &M4VPS_Context::hasAudio);
}

M4OSA_ERR M4VPS_hasVideo(M4OSA_Context context, M4OSA_Bool* has)
{
    return streamFlag(context, has, &M4VPS_Context::hasVideo);
}

// No timed-text stream is ever selected.
// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_hasText(M4OSA_Context context, M4OSA_Bool* has)
{
    return streamFlag(context, has, nullptr);
}

M4OSA_ERR M4VPS_getStreamsTypes(M4OSA_Context context, M4OSA_UInt32* flags)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || flags == nullptr) {
        return M4ERR_PARAMETER;
    }
    // After an error the stored types may no longer match a usable source, so that state is
    // refused as well as idle.
    if (c->state == M4VPS_kStateIdle || c->state == M4VPS_kStateError) {
        return M4ERR_STATE;
    }
    *flags = c->streamsTypes;
    return M4NO_ERROR;
}

M4OSA_ERR M4VPS_getMovieDuration(M4OSA_Context context, double* duration)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || duration == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The reader is tested here because readerDuration looks at the table only and passes the
    // reader on unchecked.
    if (c->state == M4VPS_kStateIdle || c->state == M4VPS_kStateError || c->reader == nullptr) {
        return M4ERR_STATE;
    }
    M4OSA_ERR err = M4NO_ERROR;
    // The duration is written even when the query fails, so the result has to be checked before a
    // 0 is taken for a length.
    M4OSA_UInt32 ms = readerDuration(c, &err);
    *duration = static_cast<double>(ms);
    return err;
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_getCurrentTime(M4OSA_Context context, double* time)
{
    return readField(context, time, &M4VPS_Context::currentTime);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_getVideoTimestamp(M4OSA_Context context, double* time)
{
    return readField(context, time, &M4VPS_Context::lastVideoTime);
}

M4OSA_ERR M4VPS_getVideoStreamSize(M4OSA_Context context, M4OSA_UInt32* width, M4OSA_UInt32* height)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || width == nullptr || height == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state == M4VPS_kStateIdle || c->state == M4VPS_kStateError) {
        return M4ERR_STATE;
    }
    // The size comes from the decoder instance, so there is no answer before one exists, even if
    // the source has video.
    if (c->videoDecoder == nullptr || c->videoDecoderTable == nullptr) {
        return M4WAR_VPS_NO_VIDEO_DECODER;
    }
    // Receives width and height in this order. If the decoder gives anything but M4NO_ERROR, both
    // outputs are set to 0 so that no partial size gets out.
    M4OSA_UInt32 size[2] = {0, 0};
    M4OSA_ERR err = c->videoDecoderTable->m_pFctGetOption(c->videoDecoder, 0x41200002, size);
    *width = err == M4NO_ERROR ? size[0] : 0;
    *height = err == M4NO_ERROR ? size[1] : 0;
    return err;
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_getCopyright(M4OSA_Context context, M4OSA_Void* buffer, M4OSA_UInt32* size)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state == M4VPS_kStateIdle) {
        return M4ERR_STATE;
    }
    // Carries the caller's buffer and its capacity to the reader in one record, and the size back
    // in the same field. Without a size pointer the capacity is given as 0.
    struct {
        M4OSA_Void* buffer;
        M4OSA_UInt32 size;
    } record{buffer, size != nullptr ? *size : 0};
    M4OSA_ERR err = readerOption(c, M4READER_kOptionID_Copyright, &record);
    if (err == M4WAR_VPS_NOT_POSSIBLE) {
        return M4WAR_VPS_NO_COPYRIGHT;
    }
    if (size != nullptr) {
        *size = record.size;
    }
    return err;
}

M4OSA_ERR M4VPS_getVersion(M4_VersionInfo* version)
{
    if (version == nullptr) {
        return M4ERR_PARAMETER;
    }
    *version = {7, 2, 0, 16}; // major, minor, revision, record size
    return M4NO_ERROR;
}

// reach-kept: M4VPS_getVersion under another name; nothing in this system asks it
M4OSA_ERR M4VPS_getVPSVersion(M4_VersionInfo* version) { return M4VPS_getVersion(version); }

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_getComponentVersion(
    M4OSA_Context context, M4OSA_UInt32 component, M4_VersionInfo* version)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || version == nullptr) {
        return M4ERR_PARAMETER;
    }
    struct Route {
        M4OSA_UInt32 component;
        char kind; // a audio decoder, v video decoder, r reader, e engine
        M4OSA_UInt32 slot;
    };
    // Maps a component number to a registry and a slot. The numbers do not follow the slots:
    // component 4 is audio slot 6, and components 15 and 26 both ask reader slot 4. A number
    // without an entry, such as 21, ends in M4ERR_PARAMETER.
    static const Route kRoutes[] = {{0, 'a', 0}, {1, 'a', 1}, {2, 'a', 2}, {3, 'a', 3}, {4, 'a', 6},
        {5, 'a', 5}, {23, 'a', 7}, {6, 'v', 3}, {7, 'v', 1}, {8, 'v', 0}, {22, 'v', 2},
        {24, 'v', 4}, {9, 'r', 2}, {10, 'r', 3}, {11, 'r', 11}, {12, 'r', 7}, {13, 'r', 0},
        {14, 'r', 1}, {15, 'r', 4}, {16, 'r', 5}, {17, 'r', 6}, {19, 'r', 8}, {20, 'r', 9},
        {25, 'r', 10}, {26, 'r', 4}, {27, 'r', 13}, {28, 'r', 14}, {18, 'e', 0}};
    for (const Route& r : kRoutes) {
        if (r.component != component) {
            continue;
        }
        switch (r.kind) {
        case 'a':
            // A slot with no decoder registered has no version to give and is refused.
            if (c->audioDecoders[r.slot] == nullptr
                || c->audioDecoders[r.slot]->m_pFctGetVersionAudioDec == nullptr) {
                return M4ERR_VPS_REFUSED_OPTION;
            }
            // The version is asked without a decoder instance, so a registered decoder must answer
            // this call with a null context. The same holds for the video decoders and readers
            // below.
            return c->audioDecoders[r.slot]->m_pFctGetVersionAudioDec(nullptr, version);
        case 'v':
            if (c->videoDecoders[r.slot] == nullptr) {
                return M4ERR_VPS_REFUSED_OPTION;
            }
            return c->videoDecoders[r.slot]->m_pFctGetOption(nullptr, 0x41200001, version);
        case 'r':
            if (c->readers[r.slot].global == nullptr) {
                return M4ERR_VPS_REFUSED_OPTION;
            }
            return c->readers[r.slot].global->m_pFctGetOption(
                nullptr, M4READER_kOptionID_Version, version);
        default:
            return M4VPS_getVersion(version);
        }
    }
    return M4ERR_PARAMETER;
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_getBuiltInCapabilities(const M4OSA_UInt32* in, M4OSA_UInt32* out)
{
    // The answer is the caller's own word handed back unchanged; nothing is looked up.
    if (in == nullptr || out == nullptr) {
        return M4ERR_PARAMETER;
    }
    *out = *in;
    return M4NO_ERROR;
}

M4OSA_ERR M4VPS_getMediaTypeFromFile(
    const M4OSA_Char* path, const M4OSA_FileReaderOps* ops, M4VPS_MediaType* type)
{
    if (path == nullptr || ops == nullptr || type == nullptr) {
        return M4ERR_PARAMETER;
    }
    // An unrecognised or unreadable file is not an error of this call: it returns M4NO_ERROR with
    // the type -1, so the caller has to look at the type.
    M4MDP_MediaType found = M4MDP_kMediaTypeUnknown;
    *type = M4MDP_getMediaTypeFromFile(path, ops, &found) == M4NO_ERROR
        ? M4VPS_ConvertFromMdpMediaType(found)
        : -1;
    return M4NO_ERROR;
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_getMediaTypeFromContent(
    const M4OSA_UInt8* buffer, M4OSA_UInt32 size, M4VPS_MediaType* type)
{
    if (buffer == nullptr || size == 0 || type == nullptr) {
        return M4ERR_PARAMETER;
    }
    // As with files, content that is not recognised gives M4NO_ERROR and the type -1.
    M4MDP_MediaType found = M4MDP_kMediaTypeUnknown;
    *type = M4MDP_getMediaTypeFromContent(buffer, size, &found) == M4NO_ERROR
        ? M4VPS_ConvertFromMdpMediaType(found)
        : -1;
    return M4NO_ERROR;
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_getMediaType(M4OSA_Context context, const M4OSA_Char* path, M4VPS_MediaType* type)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || c->opt.fileReadFcts == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The table came in as an untyped pointer, through M4VPS_init or option 0x81700016, and is
    // taken for a M4OSA_FileReaderOps here. Whatever is stored there must have that layout.
    return M4VPS_getMediaTypeFromFile(
        path, static_cast<const M4OSA_FileReaderOps*>(c->opt.fileReadFcts), type);
}

// Translates the type numbers of the media detection into those of the engine. The first six agree
// and the others are renumbered: detected type 8 becomes 10, which readerSlotOf then turns into
// slot 8. A number without a case, such as 12, gives -1.
M4VPS_MediaType M4VPS_ConvertFromMdpMediaType(M4OSA_Int32 mdpType)
{
    switch (mdpType) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        return mdpType;
    case 6:
        return 7;
    case 7:
        return 8;
    case 8:
        return 10;
    case 9:
    case 18:
    case 19:
        return 12;
    case 10:
        return 15;
    case 11:
        return 13;
    case 13:
        return 17;
    case 14:
        return 9;
    default:
        return -1;
    }
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_setUserData(M4OSA_Context context, M4OSA_Void* userData)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The pointer is only kept and handed back by M4VPS_getUserData; its memory stays the
    // application's.
    M4VPS_ctx(context)->userData = userData;
    return M4NO_ERROR;
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_getUserData(M4OSA_Context context, M4OSA_Void** userData)
{
    return readField(context, userData, &M4VPS_Context::userData);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_setAPSetOptionFunc(M4OSA_Context context, M4VPS_APSetOptionFct fct)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Null is accepted and removes a function set earlier.
    M4VPS_ctx(context)->apSetOption = fct;
    return M4NO_ERROR;
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_setNextTrack(M4OSA_Context context, const M4OSA_Char* path)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || path == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* desc = static_cast<M4VPS_FileDescriptor*>(
        M4OSA_malloc(sizeof(M4VPS_FileDescriptor), M4VPS_CORE_ID, "pFileDesc"));
    // Both blocks are requested before either is tested, so that one place can undo them. The
    // track already stored is untouched until both exist.
    auto n = static_cast<M4OSA_UInt32>(std::strlen(path) + 1);
    auto* copy = static_cast<M4OSA_Char*>(
        M4OSA_malloc(n, M4VPS_CORE_ID, "next track filename allocation"));
    if (desc == nullptr || copy == nullptr) {
        M4OSA_free(desc);
        M4OSA_free(copy);
        return M4ERR_ALLOC;
    }
    std::memcpy(copy, path, n);
    // The previous track is given up only now that its replacement is complete.
    if (c->nextTrack != nullptr) {
        M4OSA_free(c->nextTrack->source);
        M4OSA_free(c->nextTrack);
    }
    desc->source = copy;
    // The type is fixed and not detected from the path. The descriptor and its path belong to the
    // engine until the track is replaced or M4VPS_close frees them.
    desc->mediaType = M4VPS_kMediaASF;
    c->nextTrack = desc;
    return M4NO_ERROR;
}

// ---- Ring ----

M4OSA_ERR M4VPS_pushCommand(M4OSA_Context context, M4OSA_UInt32 command, M4OSA_Void* parameter,
    M4CB_CallBackContext* callback)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    // The index wraps at the end of the ring. One entry always stays unused, because equal indices
    // mean an empty ring. Nothing here takes a lock, so requests and the run loop must not run at
    // the same time without a lock of the callers.
    M4OSA_UInt32 next = (c->writeIndex + 1) % M4VPS_RING_SIZE;
    if (next == c->readIndex) {
        // 49 commands wait: one more would make the ring read as empty. Only requests can
        // fill it (a handler pushes after its own command left), and they are refused.
        return M4ERR_ALLOC;
    }
    // On success the ring owns the parameter and the callback. After a refusal they remain with
    // the caller, who has to release them, as queueWithParameter and queue do.
    c->ring[c->writeIndex] = {command, parameter, callback};
    c->writeIndex = next;
    return M4NO_ERROR;
}

M4OSA_UInt32 M4VPS_popCommand(
    M4OSA_Context context, M4CB_CallBackContext** callback, M4OSA_Void** parameter)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    *callback = nullptr;
    *parameter = nullptr;
    // An empty ring gives M4VPS_kCmdNone with both outputs null, so the caller can release them
    // without a special case.
    if (c->readIndex == c->writeIndex) {
        return M4VPS_kCmdNone;
    }
    M4VPS_Command& e = c->ring[c->readIndex];
    M4OSA_UInt32 id = e.id;
    *callback = e.callback;
    *parameter = e.parameter;
    // The caller now owns parameter and callback. The entry is wiped so that they are not
    // referenced twice; the id was copied before, since e refers to the entry itself.
    e = {};
    c->readIndex = (c->readIndex + 1) % M4VPS_RING_SIZE;
    return id;
}

// reach-kept: the ring's look at its next command; the run loop pops without looking first
M4OSA_UInt32 M4VPS_getHeadCommand(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    return c->readIndex == c->writeIndex ? M4VPS_kCmdNone : c->ring[c->readIndex].id;
}

// Drops the waiting commands and frees what they own. Their callbacks are released without being
// executed, so the requesters are not told.
M4OSA_Void M4VPS_flushCommands(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return;
    }
    while (c->readIndex != c->writeIndex) {
        M4VPS_Command& e = c->ring[c->readIndex];
        M4OSA_free(e.parameter);
        (void)M4CB_freeCallback(e.callback);
        e = {};
        c->readIndex = (c->readIndex + 1) % M4VPS_RING_SIZE;
    }
    // Both indices are equal already; setting them to 0 just starts the ring from its first entry
    // again.
    c->readIndex = 0;
    c->writeIndex = 0;
    c->pauseStopPending = 0; // a wait dropped resumes nothing
}

// One turn of the engine: takes at most one command, runs it, then looks after the network
// session. The caller has to keep calling it, as queued requests make no progress otherwise. It
// returns the command's result, or M4NO_ERROR for a turn without one.
M4OSA_ERR M4VPS_runLoop(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4CB_CallBackContext* callback = nullptr;
    M4OSA_Void* parameter = nullptr;
    // The command leaves the ring before it runs, so its handler finds a free entry if it pushes a
    // follow-up.
    M4OSA_UInt32 id = M4VPS_popCommand(c, &callback, &parameter);
    M4OSA_ERR result = M4NO_ERROR;
    // Two numbers inside the range and everything above the last command are not run; they are
    // treated like an idle turn and their contents released.
    bool known = id != M4VPS_kCmdNone && id != 17 && id != 19 && id <= M4VPS_kCmdDisplayMode;
    if (!known) {
        // Nothing to do this turn (an opened, paused or stopped source): the turn waits, and
        // the session is still kept alive below.
        M4OSA_free(parameter);
        (void)M4CB_freeCallback(callback);
        // Without this wait a caller that loops on this function would spin while nothing is
        // queued.
        M4VPS_waitMs(c, static_cast<M4OSA_UInt32>(c->timeIncrement));
    } else {
        if (id == M4VPS_kCmdWaitNetwork) {
            // Spaces out the checks while the network is awaited, as each of them is a turn of its
            // own.
            M4VPS_waitMs(c, 50);
        }
        result = M4VPS_runCommand(c, id, parameter, callback);
        // These commands carry a heap block, which is freed once the handler has returned, so a
        // handler must not keep the pointer. A new command queued with a parameter must be added
        // to this list, or its block is never freed. The callback was passed on to
        // M4VPS_runCommand and is not released here.
        switch (id) {
        case M4VPS_kCmdOpen:
        case M4VPS_kCmdStartJump:
        case M4VPS_kCmdSetSpeed:
        case M4VPS_kCmdSwitch:
        case M4VPS_kCmdWaitNetwork:
            M4OSA_free(parameter);
            break;
        default:
            break;
        }
    }
    if (M4VPS_isNetwork(c) && c->streamingMode == 1 && c->reader != nullptr
        && inStates(c,
            {M4VPS_kStateOpened, M4VPS_kStatePaused, M4VPS_kStateRebuffering,
                M4VPS_kStateStopped})) {
        // The session is kept alive while nothing is read from it.
        double now = M4VPS_systemClock(c);
        M4OSA_UInt32 one = 1;
        // With the default period of 5000, a message sent at 12000 is followed by the next on the
        // first turn at or after 17000. Long turns delay it, since the time is looked at once per
        // turn.
        if (now - c->lastKeepAlive >= c->opt.keepAlivePeriod) {
            (void)c->readerGlobal->m_pFctSetOption(c->reader, 0x8104002A, &one);
            // Takes the present time and not the old one plus the period, so a long gap leads to
            // one message and not to a burst of overdue ones.
            c->lastKeepAlive = now;
        }
        // Runs on a period and a time of its own, independent of the message above; by default it
        // is due half as often.
        if (now - c->lastNotice >= c->opt.noticePeriod) {
            (void)c->readerGlobal->m_pFctSetOption(c->reader, 0x81040035, &one);
            c->lastNotice = now;
        }
    }
    // If a command fails on a network source while a switch is pending, the switch is answered
    // with that error, so that its requester is not left waiting.
    if (M4VPS_isNetwork(c) && M4OSA_ERR_IS_ERROR(result) && c->switchCallback != nullptr) {
        (void)M4VPS_completeCallback(c->switchCallback, result);
        // The callback has been released by the call above. Clearing the pointer prevents a second
        // use and lifts one of the two conditions under which M4VPS_switch refuses a request.
        c->switchCallback = nullptr;
    }
    return result;
}
