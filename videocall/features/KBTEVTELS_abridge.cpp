// The audio bridge: the call engine's audio grabber, serving its chunk requests from the
// microphone or from the decoded audio of a played clip, and the player's audio presenter,
// whose stores fill a ring of 50 buffers. No lock: the engine side moves the read index and
// offset, the player side the write index and the fills.
#include <atomic>
#include <cstring>

#include "KBTEVTELS_managers.h"
#include "M4OSA_Memory.h"

#define AB_TRACE(level, ...)                                                                       \
    KBTEVTELS_dbg_traceFunction(__LINE__, __FILE__, KBTEVTELS_ABRIDGE_ID, level, __VA_ARGS__)

namespace {
constexpr M4OSA_UInt32 kRingLength = 50;
constexpr M4OSA_CoreID kPresenterId = 0x160;
enum : M4OSA_UInt32 { kMicrophone = 1, kClip = 2, kClipAndMicrophone = 3 };

// One slot of the ring: fill counts the bytes stored so far, capacity the bytes allocated by
// ap_open. data is null while the ring is closed, which the grabber and ap_store test before use.
struct RingBuffer {
    M4OSA_UInt8* data;
    std::atomic<M4OSA_UInt32> fill;
    M4OSA_UInt32 capacity;
};
} // namespace

struct KBTEVTELS_abridge_Context {
    // Borrowed: calls are forwarded to it, but cleanUp neither closes nor frees it.
    M4OSA_Context microphone;
    M4AG_Interface microphoneOps;
    std::atomic<M4OSA_UInt32> sourceMode;
    M4OSA_UInt32 sampleFrequency;
    M4OSA_UInt32 channels;
    RingBuffer* ring;
    std::atomic<M4OSA_UInt32> readIndex;
    std::atomic<M4OSA_UInt32> writeIndex;
    // Largest output size set so far, in bytes; ap_open derives the slot capacity from it.
    M4OSA_UInt32 outputBufferSize;
    M4OSA_UInt32 ringLength;
    M4OSA_UInt32 multiplier;
    M4OSA_UInt32 grabFrameSize;
    // Byte position of the next chunk inside ring[readIndex].
    M4OSA_UInt32 readOffset;
    // Makes ap_play_stored report an underflow a single time, until apResetPlayBackOver or reset
    // clears it.
    M4OSA_UInt8 underflowReported;
    std::atomic<M4OSA_UInt32> audioMode;
    KBTEVTELS_ClockFct clock;
    M4OSA_UInt8 clockReset;
    double lastReading;
    double audioClock;
    std::atomic<M4OSA_UInt8> resetFlag;
};

namespace {

KBTEVTELS_abridge_Context* of(M4OSA_Context c)
{
    return static_cast<KBTEVTELS_abridge_Context*>(c);
}

M4OSA_ERR traced(const char* name, M4OSA_ERR e)
{
    if (e != M4NO_ERROR)
        AB_TRACE(1, "aBridge: %s returned error/warn 0x%x", name, e);
    return e;
}

// The slots keep their fill and capacity; the null pointers mark the ring as closed, and a second
// call has nothing left to free.
void free_ring_data(KBTEVTELS_abridge_Context* a)
{
    for (M4OSA_UInt32 i = 0; i < kRingLength; ++i) {
        M4OSA_free(a->ring[i].data);
        a->ring[i].data = nullptr;
    }
}

} // namespace

// Builds the bridge in microphone mode with a closed ring: slot memory comes later, in ap_open,
// once the stream's format is known. On failure nothing remains allocated.
M4OSA_ERR KBTEVTELS_abridge_init(KBTEVTELS_abridge_Context** context, KBTEVTELS_ClockFct clock)
{
    if (!context)
        return KBTEVTELS_ABRIDGE_ERR_PARAMETER;
    *context = nullptr;
    auto* a = static_cast<KBTEVTELS_abridge_Context*>(
        M4OSA_malloc(sizeof(KBTEVTELS_abridge_Context), KBTEVTELS_ABRIDGE_ID, "apContext"));
    if (!a) {
        AB_TRACE(1,
            "aBridge: aBridge context memory allocation failed. Returning "
            "KBTEVTELS_ABRIDGE_ERR_ALLOC");
        return KBTEVTELS_ABRIDGE_ERR_ALLOC;
    }
    // M4OSA_malloc gives raw memory, so the placement new starts the lifetime of the atomics and
    // zeroes the fields. cleanUp runs the matching destructor by hand before freeing.
    new (a) KBTEVTELS_abridge_Context{};
    a->ring = static_cast<RingBuffer*>(
        M4OSA_malloc(sizeof(RingBuffer) * kRingLength, kPresenterId, "audio raw buffer"));
    if (!a->ring) {
        a->~KBTEVTELS_abridge_Context();
        M4OSA_free(a);
        return KBTEVTELS_ABRIDGE_ERR_ALLOC;
    }
    for (M4OSA_UInt32 i = 0; i < kRingLength; ++i)
        new (&a->ring[i]) RingBuffer{nullptr, 0, 0};
    a->sourceMode = kMicrophone;
    a->ringLength = kRingLength;
    a->clock = clock;
    *context = a;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_abridge_cleanUp(KBTEVTELS_abridge_Context** context)
{
    if (!context || !*context || !(*context)->ring) {
        AB_TRACE(1, "aBridge: pContext is M4OSA_NULL in KBTEVTELS_abridge_cleanUp");
        return KBTEVTELS_ABRIDGE_ERR_PARAMETER;
    }
    KBTEVTELS_abridge_Context* a = *context;
    // Ring data the player left open goes with the bridge.
    free_ring_data(a);
    M4OSA_free(a->ring);
    a->~KBTEVTELS_abridge_Context();
    M4OSA_free(a);
    *context = nullptr;
    return M4NO_ERROR;
}

// Returns the grabber to the microphone and lifts the flag of setResetFlag. The ring memory, both
// indexes, audioMode and the clock values keep their state; ap_start is what rewinds the indexes.
M4OSA_ERR KBTEVTELS_abridge_reset(KBTEVTELS_abridge_Context* a)
{
    a->underflowReported = 0;
    a->sourceMode = kMicrophone;
    a->readOffset = 0;
    a->resetFlag = 0;
    return M4NO_ERROR;
}

// The operation table is copied, so the caller's may go away afterwards; the microphone context is
// kept by pointer and must stay valid while the bridge forwards to it.
M4OSA_ERR KBTEVTELS_abridge_setMicAG(
    KBTEVTELS_abridge_Context* a, M4OSA_Context microphone, const M4AG_Interface* table)
{
    if (!a || !table)
        return KBTEVTELS_ABRIDGE_ERR_PARAMETER;
    a->microphone = microphone;
    a->microphoneOps = *table;
    return M4NO_ERROR;
}

// Like the two calls below, this only selects the source for the next chunk request. The ring
// indexes and readOffset stay, so a later return to the clip goes on where reading stopped, unless
// ap_start or reset ran in between.
M4OSA_ERR KBTEVTELS_abridge_useMicrophone(KBTEVTELS_abridge_Context* a)
{
    a->sourceMode = kMicrophone;
    return M4NO_ERROR;
}
M4OSA_ERR KBTEVTELS_abridge_useAVClip(KBTEVTELS_abridge_Context* a)
{
    a->sourceMode = kClip;
    return M4NO_ERROR;
}
M4OSA_ERR KBTEVTELS_abridge_useAVClipAndMicrophone(KBTEVTELS_abridge_Context* a)
{
    a->sourceMode = kClipAndMicrophone;
    return M4NO_ERROR;
}
M4OSA_ERR KBTEVTELS_abridge_setResetFlag(KBTEVTELS_abridge_Context* a)
{
    a->resetFlag = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_abridge_apSetAudioMode(KBTEVTELS_abridge_Context* a, M4OSA_UInt32 mode)
{
    a->audioMode = mode;
    return M4NO_ERROR;
}

// Keeps three values to be read back through apGetTime; the bridge computes nothing from them.
M4OSA_ERR KBTEVTELS_abridge_apSetTime(
    KBTEVTELS_abridge_Context* a, double audioClock, double lastReading, M4OSA_UInt8 reset)
{
    a->audioClock = audioClock;
    a->lastReading = lastReading;
    a->clockReset = reset;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_abridge_apGetTime(KBTEVTELS_abridge_Context* a, double* audioClock,
    double* lastReading, double* now, M4OSA_UInt8* reset)
{
    *audioClock = a->audioClock;
    *lastReading = a->lastReading;
    *now = a->clock ? a->clock(nullptr) : 0.0;
    *reset = a->clockReset;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_abridge_apResetPlayBackOver(KBTEVTELS_abridge_Context* a)
{
    a->underflowReported = 0;
    return M4NO_ERROR;
}

// ---- The engine's grabber ----------------------------------------------------------------

M4OSA_ERR KBTEVTELS_abridge_getAudioDataChunk(
    M4OSA_Context context, M4OSA_UInt32* size, M4OSA_UInt8** data)
{
    KBTEVTELS_abridge_Context* a = of(context);
    if (!a || !size || !data)
        return KBTEVTELS_ABRIDGE_ERR_PARAMETER;
    // While the flag is set, requests succeed with an empty chunk and touch neither the microphone
    // nor the ring.
    if (a->resetFlag) {
        *data = nullptr;
        *size = 0;
        return M4NO_ERROR;
    }
    // Writes through the caller's size and data, so whichever of microphone and ring runs last
    // decides the chunk returned.
    const auto microphone = [&] {
        if (!a->microphoneOps.getAudioDataChunk)
            return KBTEVTELS_ABRIDGE_ERR_PARAMETER;
        return a->microphoneOps.getAudioDataChunk(a->microphone, size, data);
    };
    switch (a->sourceMode.load()) {
    case kMicrophone:
    case kClipAndMicrophone:
        return microphone();
    // The microphone is polled in clip mode too, and its error ends the request. With audioMode 8
    // it runs after the ring, so its chunk replaces the clip's while the clip still advances. With
    // other values it runs first, its chunk is dropped, and the clip's chunk or an empty one goes
    // out.
    case kClip: {
        const bool microphoneSent = a->audioMode == 8;
        if (!microphoneSent) {
            const M4OSA_ERR e = microphone();
            if (e != M4NO_ERROR)
                return traced("getAudioDataChunk", e);
            *data = nullptr;
            *size = 0;
        }
        // The slot at the write index is still being filled, so equal indexes mean there is
        // nothing to hand out. A grabFrameSize of 0, as before set_grab_frame_size, gives nothing
        // either.
        const M4OSA_UInt32 r = a->readIndex;
        if (r != a->writeIndex && a->ring[r].data && a->grabFrameSize) {
            RingBuffer& buffer = a->ring[r];
            *size = a->grabFrameSize;
            *data = buffer.data + a->readOffset;
            // The chunk points into the slot, without a copy. Once less than a whole chunk is
            // left, the slot is done and its tail skipped: with capacity 1000 and chunks of 320,
            // offsets 0, 320 and 640 are served, 40 bytes remain, and the next request starts the
            // next slot at 0.
            a->readOffset += a->grabFrameSize;
            if (buffer.capacity - a->readOffset < a->grabFrameSize
                || a->readOffset > buffer.capacity) {
                a->readIndex = (r + 1) % kRingLength;
                a->readOffset = 0;
            }
        }
        if (microphoneSent) {
            const M4OSA_ERR e = microphone();
            if (e != M4NO_ERROR)
                return traced("getAudioDataChunk", e);
        }
        return M4NO_ERROR;
    }
    default:
        *data = nullptr;
        *size = 0;
        return M4NO_ERROR;
    }
}

namespace {

// Body of a forwarding method: declares a, refuses a null bridge or a missing operation, and
// returns from the enclosing function, so it must come last there. The ## drops the comma when
// there are no further arguments.
#define AB_FORWARD(slot, name, ...)                                                                \
    KBTEVTELS_abridge_Context* a = of(context);                                                    \
    if (!a || !a->microphoneOps.slot)                                                              \
        return KBTEVTELS_ABRIDGE_ERR_PARAMETER;                                                    \
    return traced(name, a->microphoneOps.slot(a->microphone, ##__VA_ARGS__))

M4OSA_ERR set_callback(M4OSA_Context context, M4OSA_Context user, M4AG_StatusCallback callback)
{
    AB_FORWARD(setAudioGrabCallBack, "KBTEVTELS_abridge_setAudioGrabCallBack", user, callback);
}
M4OSA_ERR open_grab(M4OSA_Context context, const M4AG_OpenConfig* config, M4CB_CallBackContext* r)
{
    AB_FORWARD(asyncOpenAudioGrab, "KBTEVTELS_abridge_asyncOpenAudioGrab", config, r);
}
M4OSA_ERR close_grab(M4OSA_Context context)
{
    AB_FORWARD(asyncCloseAudioGrab, "KBTEVTELS_abridge_asyncCloseAudioGrab");
}
M4OSA_ERR start_record(M4OSA_Context context)
{
    AB_FORWARD(asyncStartAudioRecord, "KBTEVTELS_abridge_asyncStartAudioRecord");
}
M4OSA_ERR stop_record(M4OSA_Context context)
{
    AB_FORWARD(asyncStopAudioRecord, "KBTEVTELS_abridge_asyncStopAudioRecord");
}
M4OSA_ERR get_option(M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value)
{
    AB_FORWARD(getOption, "KBTEVTELS_abridge_GetOption", option, value);
}
M4OSA_ERR set_option(M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value)
{
    AB_FORWARD(setOption, "KBTEVTELS_abridge_SetOption", option, value);
}
M4OSA_ERR set_grab_frame_size(M4OSA_Context context, M4OSA_UInt32 size)
{
    // Kept before forwarding because clip chunks are cut to this size; the value stays even when
    // the microphone refuses it.
    if (of(context))
        of(context)->grabFrameSize = size;
    AB_FORWARD(setGrabFrameSize, "KBTEVTELS_abridge_setGrabFrameSize", size);
}

// ---- The player's presenter --------------------------------------------------------------

M4OSA_ERR ap_open(M4OSA_Context context, M4OSA_UInt32, M4OSA_UInt32)
{
    KBTEVTELS_abridge_Context* a = of(context);
    const M4OSA_UInt32 perSecond = a->sampleFrequency * a->channels;
    // A stream without a rate or an output size cannot be paced into the ring.
    if (perSecond == 0 || a->outputBufferSize == 0)
        return KBTEVTELS_ABRIDGE_ERR_PARAMETER;
    // Length of one output buffer in ms, at two bytes per sample. A slot is sized for about 60 ms:
    // at 8000 Hz mono, 320 bytes are 160 samples or 20 ms, so the multiplier is 3 and the capacity
    // 960 bytes. Buffers longer than 60 ms go one to a slot, and a length that rounds to 0 takes
    // 60 instead of dividing by zero.
    const M4OSA_UInt32 d = (a->outputBufferSize / 2) * 1000 / perSecond;
    a->multiplier = d > 60 ? 1 : d == 0 ? 60 : 60 / d;
    const M4OSA_UInt32 capacity = a->outputBufferSize * a->multiplier;
    for (M4OSA_UInt32 i = 0; i < kRingLength; ++i) {
        RingBuffer& b = a->ring[i];
        // Opening again replaces the memory of an earlier open.
        M4OSA_free(b.data);
        b.data = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(capacity, kPresenterId, "Circular BufferData"));
        if (!b.data) {
            // All or nothing: the slots already allocated are released too, which leaves the ring
            // closed.
            free_ring_data(a);
            return KBTEVTELS_ABRIDGE_ERR_ALLOC;
        }
        b.fill = 0;
        b.capacity = capacity;
    }
    return M4NO_ERROR;
}

M4OSA_ERR ap_close(M4OSA_Context context)
{
    free_ring_data(of(context));
    return M4NO_ERROR;
}

M4OSA_ERR ap_start(M4OSA_Context context)
{
    KBTEVTELS_abridge_Context* a = of(context);
    a->readIndex = 0;
    a->writeIndex = 0;
    a->readOffset = 0;
    // Only slot 0 needs clearing, since ap_store zeroes the fill of each later slot as it moves
    // into it.
    a->ring[0].fill = 0;
    return M4NO_ERROR;
}

M4OSA_ERR ap_nothing(M4OSA_Context) { return M4NO_ERROR; }

// Tells the player that the grabber has caught up with the writer. Clearing the fill drops the
// partly filled last slot, which the grabber does not read, and lets ap_is_over turn true.
M4OSA_ERR ap_play_stored(M4OSA_Context context)
{
    KBTEVTELS_abridge_Context* a = of(context);
    if (a->readIndex == a->writeIndex && !a->underflowReported) {
        a->ring[a->readIndex].fill = 0;
        a->underflowReported = 1;
        return M4WAR_AP_BUFFER_UNDERFLOW;
    }
    return M4NO_ERROR;
}

// Equal indexes alone are not the end, because bytes may still sit in the slot being filled; its
// fill must be 0 as well.
M4OSA_ERR ap_is_over(M4OSA_Context context, M4OSA_Bool* over)
{
    KBTEVTELS_abridge_Context* a = of(context);
    *over = a->readIndex == a->writeIndex && a->ring[a->readIndex].fill == 0;
    return M4NO_ERROR;
}

// Appends to the current slot and moves on when the chunk would not fit whole, so no chunk
// straddles two slots. With capacity 960 and chunks of 320, three fill slot 0 and the fourth goes
// to slot 1; moving the write index is what makes slot 0 readable.
M4OSA_ERR ap_store(M4OSA_Context context, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    KBTEVTELS_abridge_Context* a = of(context);
    M4OSA_UInt32 w = a->writeIndex;
    if (!a->ring[w].data || length > a->ring[w].capacity)
        return KBTEVTELS_ABRIDGE_ERR_PARAMETER; // a chunk larger than a ring buffer
    if (a->ring[w].fill + length > a->ring[w].capacity) {
        w = (w + 1) % kRingLength;
        a->ring[w].fill = 0;
        a->writeIndex = w;
    }
    RingBuffer& b = a->ring[w];
    std::memcpy(b.data + b.fill, data, length);
    b.fill += length;
    // No error means that no finished slot waits for the grabber; the pending warning means that
    // one does.
    return a->readIndex == a->writeIndex ? M4NO_ERROR : M4WAR_AP_IO_PENDING;
}

M4OSA_ERR ap_set_output_size(M4OSA_Context context, M4OSA_UInt32 size)
{
    KBTEVTELS_abridge_Context* a = of(context);
    // The size only grows. A larger one makes the present slots too small, so their memory is
    // freed and stores are refused until ap_open allocates again.
    if (size > a->outputBufferSize) {
        a->outputBufferSize = size;
        free_ring_data(a);
    }
    return M4NO_ERROR;
}

M4OSA_ERR ap_set_frequency(M4OSA_Context context, M4OSA_UInt32 hz)
{
    of(context)->sampleFrequency = hz;
    return M4NO_ERROR;
}

M4OSA_ERR ap_set_channels(M4OSA_Context context, M4OSA_UInt32 n)
{
    of(context)->channels = n;
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR KBTEVTELS_abridge_getAGInterface(M4AG_Interface* t)
{
    if (!t)
        return KBTEVTELS_ABRIDGE_ERR_PARAMETER;
    *t = {set_callback, open_grab, close_grab, start_record, stop_record,
        KBTEVTELS_abridge_getAudioDataChunk, get_option, set_option, set_grab_frame_size};
    return M4NO_ERROR;
}

// The table is allocated for the caller, who has to free it, as the bridge keeps no pointer to it.
// Its functions take the bridge as their context and need a live one, since they do not test it
// for null.
M4OSA_ERR KBTEVTELS_abridge_getAPInterface(M4AP_Interface** table)
{
    if (!table)
        return KBTEVTELS_ABRIDGE_ERR_PARAMETER;
    auto* t = static_cast<M4AP_Interface*>(
        M4OSA_malloc(sizeof(M4AP_Interface), KBTEVTELS_ABRIDGE_ID, "VideoPresenterWin32Interface"));
    if (!t)
        return KBTEVTELS_ABRIDGE_ERR_ALLOC;
    *t = {ap_open, ap_close, ap_start, ap_nothing, ap_nothing, ap_play_stored, ap_is_over, ap_store,
        ap_set_output_size, ap_set_frequency, ap_set_channels};
    *table = t;
    return M4NO_ERROR;
}
