// The video bridge: the call engine's video grabber, serving its frame requests from the
// camera, a still picture, a played clip or the last frame handed out, and the player's video
// presenter. It takes no lock: the fields that cross threads are single words written whole.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "KBTEVTELS_managers.h"
#include "M4OSA_Memory.h"

// Answers the call engine's frame requests and gives a clip player planes to draw into. A request
// first settles any stop asked earlier, then goes by the chosen source: a camera request finishes
// in the new-frame callback, a clip request when the player ends a draw, and the others inside the
// request itself. requestState and stopDone carry a stop across until the outstanding request has
// finished, which is why a stop can answer pending and be called again. The camera's table has to
// be set before the camera calls work, and the engine's record arrives when the engine opens its
// grabber.
#define VB_TRACE(level, ...)                                                                       \
    KBTEVTELS_dbg_traceFunction(__LINE__, __FILE__, KBTEVTELS_VBRIDGE_ID, level, __VA_ARGS__)

namespace {
// Zero is the camera, not "no source", so init has to store kNone itself after zeroing the
// context. The frame request has no case for kNone: it falls to the default branch, which repeats
// the last frame.
enum : M4OSA_Int32 { kNone = -1, kCamera = 0, kAvatar = 1, kClip = 2 };
// Zero means that a request is outstanding, so init has to store kIdle as well. A stop moves
// kRequestOutstanding to kStopAsked; the end of that request then sets stopDone and goes to kIdle.
enum : M4OSA_UInt32 { kRequestOutstanding = 0, kStopAsked = 1, kIdle = 2 };
} // namespace

// The context behind both tables, the engine's grabber and the player's presenter. It owns the
// three picture buffers; the camera, the engine's record and the callback's user belong to others
// and are not freed with it.
struct KBTEVTELS_vbridge_Context {
    M4OSA_Context camera;
    // A copy of the camera's table, all null until a camera is set, so the null tests on its
    // entries also catch calls made too early.
    M4VG_Interface cameraOps;
    std::atomic<M4CB_CallBackContext*> engineRecord;
    std::atomic<M4OSA_Int32> source;
    M4OSA_Context engineUser;
    M4VG_GrabCallback engineCallback;
    M4OSA_UInt32 videoSize;
    M4VP_OutputFilter outputFilter;
    // 1 from a clip request until the player's endDraw or a clip stop completes it.
    std::atomic<M4OSA_UInt8> clipRequestPending;
    M4VIFI_ImagePlane destination[3];
    // Planes over outputBuffer, where the player draws a clip. They are kept apart from
    // destination so that a draw does not change a frame the engine was already given.
    M4VIFI_ImagePlane output[3];
    M4VIFI_ImagePlane blank[3];
    // Points at a plane array, not at a copy of the pixels: whoever owns the planes must keep them
    // valid while the default branch can hand them out.
    std::atomic<M4VIFI_ImagePlane*> lastFrame;
    M4OSA_UInt8 videoFlag;
    std::atomic<M4OSA_UInt8> resetFlag;
    std::atomic<M4OSA_UInt32> requestState;
    // 1 once the request a stop was waiting for has finished while the source is still to be
    // switched off.
    std::atomic<M4OSA_UInt8> stopDone;
    M4OSA_UInt8* alignedBuffer;
    M4OSA_UInt8* outputBuffer;
    M4OSA_UInt8* blankBuffer;
};

namespace {

// 38016 bytes starting on a 32-byte boundary, the raw address kept in the 4-byte word before
// it (as an index into the block on this 64-bit build: the offset from the raw start).
M4OSA_UInt8* aligned_malloc_32(M4OSA_UInt32 size)
{
    auto* raw = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(size + 96, KBTEVTELS_VBRIDGE_ID, "32Byte aligned Buffer"));
    if (!raw) {
        VB_TRACE(1,
            "VESHELL: KBTEVTELS_AlignedMalloc32Bytes: Memory allocation error, returning "
            "KBTEVTELS_VBRIDGE_ERR_ALLOC");
        return nullptr;
    }
    // Rounds up to the first 32-byte boundary that leaves at least 4 bytes for the offset word. A
    // raw address ending in 0x1C gives 28 + 35 = 63, rounded down to 32, offset 4; one ending in
    // 0x1D gives 64, offset 35. The offset thus stays within 4 to 35, inside the 96 spare bytes.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + 35) & ~uintptr_t(31);
    auto* aligned = reinterpret_cast<M4OSA_UInt8*>(start);
    const M4OSA_UInt32 offset = static_cast<M4OSA_UInt32>(aligned - raw);
    std::memcpy(aligned - 4, &offset, 4);
    return aligned;
}

// Takes null because init passes a buffer that may have failed. Any other pointer must come from
// aligned_malloc_32, since the 4 bytes before it are read as the way back to the block's start.
void aligned_free_32(M4OSA_UInt8* aligned)
{
    if (!aligned)
        return;
    M4OSA_UInt32 offset = 0;
    std::memcpy(&offset, aligned - 4, 4);
    M4OSA_free(aligned - offset);
}

// One buffer holds the three planes back to back: 176 x 144 = 25344 bytes, then twice 88 x 72 =
// 6336, so the last plane starts at 31680 and ends at 38016.
void lay_qcif(M4VIFI_ImagePlane planes[3], M4OSA_UInt8* buffer)
{
    planes[0] = {176, 144, 0, 176, buffer};
    planes[1] = {88, 72, 0, 88, buffer + 25344};
    planes[2] = {88, 72, 0, 88, buffer + 25344 + 6336};
}

KBTEVTELS_vbridge_Context* of(M4OSA_Context c)
{
    return static_cast<KBTEVTELS_vbridge_Context*>(c);
}

void complete_engine(KBTEVTELS_vbridge_Context* b, M4OSA_ERR result)
{
    (void)M4CB_executeCallback(b->engineRecord.load(), result);
}

void report(KBTEVTELS_vbridge_Context* b, M4OSA_UInt32 event)
{
    if (b->engineCallback)
        (void)b->engineCallback(b->engineUser, M4NO_ERROR, event);
}

M4OSA_ERR forward(const char* name, M4OSA_ERR e)
{
    if (e != M4NO_ERROR)
        VB_TRACE(1, "vBridge: %s returned error/warn 0x%x", name, e);
    return e;
}

// Ends a stop from inside a frame request. With the source at kNone, the switch later in that same
// request answers with the last frame instead of asking the stopped source again.
void carry_out_stop(KBTEVTELS_vbridge_Context* b)
{
    b->requestState = kIdle;
    b->stopDone = 0;
    b->source = kNone;
}

} // namespace

M4OSA_ERR KBTEVTELS_vbridge_init(KBTEVTELS_vbridge_Context** context)
{
    if (!context)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    *context = nullptr;
    auto* b = static_cast<KBTEVTELS_vbridge_Context*>(
        M4OSA_malloc(sizeof(KBTEVTELS_vbridge_Context), KBTEVTELS_VBRIDGE_ID, "apContext"));
    if (!b) {
        VB_TRACE(1,
            "vBridge: vBridge context memory allocation failed. Returning "
            "KBTEVTELS_VBRIDGE_ERR_ALLOC");
        return KBTEVTELS_VBRIDGE_ERR_ALLOC;
    }
    // The memory comes raw from M4OSA_malloc, so the atomics have to be constructed in place; the
    // empty braces also zero the other fields. cleanUp runs the destructor by hand to match.
    new (b) KBTEVTELS_vbridge_Context{};
    b->alignedBuffer = aligned_malloc_32(KBTEVTELS_QCIF_SIZE);
    b->outputBuffer = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(KBTEVTELS_QCIF_SIZE, KBTEVTELS_VBRIDGE_ID, "MemAlloc m_OutputPlaneYUV420"));
    b->blankBuffer = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(KBTEVTELS_QCIF_SIZE, KBTEVTELS_VBRIDGE_ID, "MemAlloc blankYUV420Plane"));
    if (!b->alignedBuffer || !b->outputBuffer || !b->blankBuffer) {
        if (!b->alignedBuffer)
            VB_TRACE(1, "vBridge: Error while allocating memory for YUV Destination plane");
        aligned_free_32(b->alignedBuffer);
        M4OSA_free(b->outputBuffer);
        M4OSA_free(b->blankBuffer);
        M4OSA_free(b);
        return KBTEVTELS_VBRIDGE_ERR_ALLOC;
    }
    std::memset(b->alignedBuffer, 0, KBTEVTELS_QCIF_SIZE);
    std::memset(b->outputBuffer, 0, KBTEVTELS_QCIF_SIZE);
    std::memset(b->blankBuffer, 0, KBTEVTELS_QCIF_SIZE);
    lay_qcif(b->destination, b->alignedBuffer);
    lay_qcif(b->output, b->outputBuffer);
    lay_qcif(b->blank, b->blankBuffer);
    // A request made before any source has delivered a frame is answered from lastFrame, so it
    // needs valid planes from the start.
    b->lastFrame = b->blank;
    b->source = kNone;
    b->requestState = kIdle;
    *context = b;
    return M4NO_ERROR;
}

// Clears the caller's pointer, so a second call gets the parameter error. The camera and the
// player must have finished with the bridge by then, as their callbacks would use the freed
// context.
M4OSA_ERR KBTEVTELS_vbridge_cleanUp(KBTEVTELS_vbridge_Context** context)
{
    if (!context || !*context) {
        VB_TRACE(1, "vBridge: pContext is M4OSA_NULL in KBTEVTELS_vbridge_cleanUp");
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    }
    KBTEVTELS_vbridge_Context* b = *context;
    aligned_free_32(b->alignedBuffer);
    M4OSA_free(b->outputBuffer);
    M4OSA_free(b->blankBuffer);
    b->~KBTEVTELS_vbridge_Context();
    M4OSA_free(b);
    *context = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_vbridge_reset(KBTEVTELS_vbridge_Context* b)
{
    if (!b)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    b->requestState = kIdle;
    b->stopDone = 0;
    b->source = kNone;
    b->resetFlag = 0;
    b->videoSize = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_vbridge_setCamVG(
    KBTEVTELS_vbridge_Context* b, M4OSA_Context camera, const M4VG_Interface* table)
{
    if (!b || !table)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    b->camera = camera;
    b->cameraOps = *table;
    b->cameraOps.asyncRequestNewAU = nullptr;
    return M4NO_ERROR;
}

// Registers the callback with the camera itself. The engine's own callback comes in through
// set_callback_stub and is kept in engineCallback.
M4OSA_ERR KBTEVTELS_vbridge_setVGCallBack(
    KBTEVTELS_vbridge_Context* b, M4OSA_Context user, M4VG_GrabCallback callback)
{
    if (!b || !b->cameraOps.setVideoGrabCallBack)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    return forward(
        "setVideoGrabCallBack", b->cameraOps.setVideoGrabCallBack(b->camera, user, callback));
}

// Opens the real camera; the engine's open goes to open_stub and does not reach it. The size is
// checked first, so a refused one leaves both videoSize and the camera as they were.
M4OSA_ERR KBTEVTELS_vbridge_asyncOpenVG(
    KBTEVTELS_vbridge_Context* b, const M4VG_OpenParams* config, M4CB_CallBackContext* frameReady)
{
    if (!b || !config || !b->cameraOps.asyncOpenVideoGrab)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    if (config->sizeCode != 0 && config->sizeCode != 2) {
        VB_TRACE(1, "vBridge: KBTEVTELS_vbridge_asyncOpenVG unsupported resolution");
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    }
    b->videoSize = config->sizeCode;
    return forward(
        "asyncOpenVideoGrab", b->cameraOps.asyncOpenVideoGrab(b->camera, config, frameReady));
}

M4OSA_ERR KBTEVTELS_vbridge_asyncCloseVG(KBTEVTELS_vbridge_Context* b)
{
    if (!b || !b->cameraOps.asyncCloseVideoGrab)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    return forward("asyncCloseVideoGrab", b->cameraOps.asyncCloseVideoGrab(b->camera));
}

M4OSA_ERR KBTEVTELS_vbridge_asyncPowerOnCamera(KBTEVTELS_vbridge_Context* b)
{
    if (!b || !b->cameraOps.asyncPowerOnCamera)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    return forward("asyncPowerOnCamera", b->cameraOps.asyncPowerOnCamera(b->camera));
}

M4OSA_ERR KBTEVTELS_vbridge_asyncPowerOffCamera(KBTEVTELS_vbridge_Context* b)
{
    if (!b || !b->cameraOps.asyncPowerOffCamera)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    return forward("asyncPowerOffCamera", b->cameraOps.asyncPowerOffCamera(b->camera));
}

M4OSA_ERR KBTEVTELS_vbridge_newFrameCallback(M4OSA_Context context, M4OSA_ERR result)
{
    KBTEVTELS_vbridge_Context* b = of(context);
    if (!b)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    if (b->requestState == kStopAsked)
        b->stopDone = 1;
    // The state is settled before the engine is told: a new request made from inside its callback
    // would otherwise have its state overwritten with kIdle.
    b->requestState = kIdle;
    complete_engine(b, result);
    return M4NO_ERROR;
}

// Selects the source and nothing more: it takes effect when the engine's next request or the
// player's next draw reads it. The same holds for the other two starts.
M4OSA_ERR KBTEVTELS_vbridge_startCamera(KBTEVTELS_vbridge_Context* b)
{
    b->source = kCamera;
    return M4NO_ERROR;
}
M4OSA_ERR KBTEVTELS_vbridge_startAvatar(KBTEVTELS_vbridge_Context* b)
{
    b->source = kAvatar;
    return M4NO_ERROR;
}
M4OSA_ERR KBTEVTELS_vbridge_startAVClip(KBTEVTELS_vbridge_Context* b)
{
    b->source = kClip;
    return M4NO_ERROR;
}

namespace {
M4OSA_ERR stop_source(KBTEVTELS_vbridge_Context* b)
{
    // A request that finished after the stop was asked lets the stop finish here too, so that
    // it does not wait for another engine request.
    if (b->requestState == kIdle || (b->requestState == kStopAsked && b->stopDone)) {
        b->requestState = kIdle;
        b->source = kNone;
        b->stopDone = 0;
        return M4NO_ERROR;
    }
    // The request still has to finish, so the source stays selected. The caller stops again later,
    // or the engine's next request carries the stop out.
    b->requestState = kStopAsked;
    return KBTEVTELS_IO_PENDING;
}
} // namespace

M4OSA_ERR KBTEVTELS_vbridge_stopCamera(KBTEVTELS_vbridge_Context* b) { return stop_source(b); }
M4OSA_ERR KBTEVTELS_vbridge_stopAvatar(KBTEVTELS_vbridge_Context* b) { return stop_source(b); }
M4OSA_ERR KBTEVTELS_vbridge_stopAVClip(KBTEVTELS_vbridge_Context* b)
{
    bool completed = false;
    if (b->clipRequestPending) {
        // Switched off before the engine is told, so that a request made from inside its callback
        // gets the last frame and does not become another clip request.
        b->source = kNone;
        b->stopDone = 0;
        complete_engine(b, M4NO_ERROR);
        b->clipRequestPending = 0;
        completed = true;
    }
    const M4OSA_ERR e = stop_source(b);
    // The request completed above is no longer outstanding: the next stop call finishes.
    if (completed && e == KBTEVTELS_IO_PENDING)
        b->stopDone = 1;
    return e;
}

M4OSA_ERR KBTEVTELS_vbridge_setVideoFlag(KBTEVTELS_vbridge_Context* b, M4OSA_UInt8 flag)
{
    b->videoFlag = flag;
    return M4NO_ERROR;
}

// Stays set until the next reset and changes how a frame request treats a stop that is still
// waiting.
M4OSA_ERR KBTEVTELS_vbridge_setResetFlag(KBTEVTELS_vbridge_Context* b)
{
    b->resetFlag = 1;
    return M4NO_ERROR;
}

// Succeeds with a null buffer, so a caller has to test the pointer and not the result.
M4OSA_ERR KBTEVTELS_vbridge_getAvatarBuffer(KBTEVTELS_vbridge_Context*, M4OSA_Void** out)
{
    if (out)
        *out = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_vbridge_GetAvatarRGB24BufDim(KBTEVTELS_vbridge_Context*, M4OSA_UInt32* width,
    M4OSA_UInt32* height, M4OSA_UInt32* bytesPerPixel)
{
    *width = 176;
    *height = 144;
    *bytesPerPixel = 3;
    return M4NO_ERROR;
}

// ---- The engine's grabber ----------------------------------------------------------------

namespace {

M4OSA_ERR set_callback_stub(M4OSA_Context context, M4OSA_Context user, M4VG_GrabCallback callback)
{
    of(context)->engineUser = user;
    of(context)->engineCallback = callback;
    return M4NO_ERROR;
}

// Does not touch the camera: it keeps the record that finished frame requests will run and reports
// the opening before it returns. The callback must therefore be set before the open, or the event
// is not delivered.
M4OSA_ERR open_stub(M4OSA_Context context, const M4VG_OpenParams*, M4CB_CallBackContext* record)
{
    of(context)->engineRecord = record;
    report(of(context), M4VG_kGrabOpened);
    return M4NO_ERROR;
}

M4OSA_ERR close_stub(M4OSA_Context context)
{
    of(context)->engineRecord = nullptr;
    report(of(context), M4VG_kGrabClosed);
    return M4NO_ERROR;
}

M4OSA_ERR power_on_stub(M4OSA_Context context)
{
    report(of(context), M4VG_kGrabPoweredOn);
    return M4NO_ERROR;
}

M4OSA_ERR power_off_stub(M4OSA_Context context)
{
    KBTEVTELS_vbridge_Context* b = of(context);
    // A camera that is being switched off may not answer any more, so the outstanding request is
    // completed here and the engine is not left waiting for it.
    if (b->requestState == kRequestOutstanding) {
        b->requestState = kIdle;
        complete_engine(b, M4NO_ERROR);
        VB_TRACE(2, "vBridge: patch for camera cb fail");
    }
    report(b, M4VG_kGrabPoweredOff);
    return M4NO_ERROR;
}

M4OSA_ERR get_option(M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value)
{
    KBTEVTELS_vbridge_Context* b = of(context);
    if (!b->cameraOps.getOption)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    return forward("GetOption", b->cameraOps.getOption(b->camera, option, value));
}

M4OSA_ERR set_option(M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value)
{
    KBTEVTELS_vbridge_Context* b = of(context);
    if (!value)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    M4OSA_UInt16 code = 0;
    // Copied byte by byte because the untyped pointer promises no alignment. The caller must
    // supply at least two readable bytes.
    std::memcpy(&code, value, sizeof code);
    if (code != 0 && code != 2) {
        VB_TRACE(1, "vBridge: KBTEVTELS_vbridge_SetOption unsupported resolution");
        return KBTEVTELS_VBRIDGE_ERR_RESOLUTION;
    }
    b->videoSize = code;
    if (!b->cameraOps.setOption)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    return forward("SetOption", b->cameraOps.setOption(b->camera, option, value));
}

} // namespace

M4OSA_ERR KBTEVTELS_vbridge_asyncRequestNewFrame(M4OSA_Context context, M4VIFI_ImagePlane** out)
{
    KBTEVTELS_vbridge_Context* b = of(context);
    if (!b || !out)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    // With resetFlag set, stopDone alone ends the source, and a kStopAsked whose request has not
    // finished goes back to kRequestOutstanding. Without it, either sign of a stop is enough to
    // end the source here.
    if (b->resetFlag) {
        if (b->stopDone == 1)
            carry_out_stop(b);
        else
            b->requestState = kRequestOutstanding;
    } else if (b->requestState == kStopAsked || b->stopDone == 1) {
        carry_out_stop(b);
    } else {
        b->requestState = kRequestOutstanding;
    }
    switch (b->source.load()) {
    case kCamera: {
        if (!b->cameraOps.asyncRequestNewFrame)
            return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
        const M4OSA_ERR e = b->cameraOps.asyncRequestNewFrame(b->camera, out);
        if (e != M4NO_ERROR) {
            VB_TRACE(
                1, "vBridge: KBTEVTELS_vbridge_asyncRequestNewFrame returned error/warn 0x%x", e);
            return e;
        }
        b->lastFrame = *out;
        return M4NO_ERROR;
    }
    // The picture is ready in the bridge's own planes, so the request completes before this call
    // returns; the engine's callback runs inside its own request.
    case kAvatar:
        *out = b->destination;
        b->lastFrame = b->destination;
        b->requestState = kIdle;
        complete_engine(b, M4NO_ERROR);
        return M4NO_ERROR;
    case kClip:
        if (b->videoSize == 0) {
            // The copy is made at the request, so the engine gets the picture drawn before it, not
            // the one whose endDraw completes it. With videoFlag at 0 the planes go out as they
            // were.
            if (b->videoFlag)
                std::memcpy(b->alignedBuffer, b->outputBuffer, KBTEVTELS_QCIF_SIZE);
            *out = b->destination;
            b->lastFrame = b->destination;
        }
        b->clipRequestPending = 1;
        return M4NO_ERROR;
    default:
        *out = b->lastFrame;
        b->requestState = kIdle;
        complete_engine(b, M4NO_ERROR);
        return M4NO_ERROR;
    }
}

M4OSA_ERR KBTEVTELS_vbridge_getVGInterface(M4VG_Interface* t)
{
    if (!t)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    t->setVideoGrabCallBack = set_callback_stub;
    t->asyncOpenVideoGrab = open_stub;
    t->asyncCloseVideoGrab = close_stub;
    t->asyncRequestNewFrame = KBTEVTELS_vbridge_asyncRequestNewFrame;
    t->asyncPowerOnCamera = power_on_stub;
    t->asyncPowerOffCamera = power_off_stub;
    t->getOption = get_option;
    t->setOption = set_option;
    return M4NO_ERROR;
}

// ---- The player's presenter --------------------------------------------------------------

M4OSA_ERR KBTEVTELS_vbridge_beginDraw(M4OSA_Context context, M4VIFI_ImagePlane** planes)
{
    KBTEVTELS_vbridge_Context* b = of(context);
    if (!b || !planes)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    // For a clip the caller's pointer is redirected to the bridge's planes. In the other cases the
    // three plane descriptors, not the pixels, are copied over the caller's, so *planes must
    // already point at three of them.
    switch (b->source.load()) {
    case kAvatar:
        std::memcpy(*planes, b->destination, sizeof b->destination);
        break;
    case kClip:
        *planes = b->output;
        break;
    default:
        std::memcpy(*planes, b->output, sizeof b->output);
        break;
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_vbridge_endDraw(M4OSA_Context context, M4OSA_UInt8)
{
    KBTEVTELS_vbridge_Context* b = of(context);
    if (!b)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    if (b->clipRequestPending) {
        // Cleared before the engine is told, since a clip request made from inside its callback
        // sets it again. A draw with no request pending changes no state.
        b->clipRequestPending = 0;
        if (b->requestState == kStopAsked)
            b->stopDone = 1;
        b->requestState = kIdle;
        complete_engine(b, M4NO_ERROR);
    }
    return M4NO_ERROR;
}

namespace {
M4OSA_ERR set_output_filter(M4OSA_Context context, M4VP_OutputFilter filter, M4OSA_Void*)
{
    of(context)->outputFilter = filter;
    return M4NO_ERROR;
}
M4OSA_ERR get_output_filter(M4OSA_Context context, M4VP_OutputFilter* filter, M4OSA_Void**)
{
    *filter = of(context)->outputFilter;
    return M4NO_ERROR;
}
} // namespace

// The table is allocated for the caller, who owns it and frees it with M4OSA_free once the player
// has gone, as KBTEVTELS_mpal_close does.
M4OSA_ERR KBTEVTELS_vbridge_getVPInterface(M4VP_Interface** table)
{
    if (!table)
        return KBTEVTELS_VBRIDGE_ERR_PARAMETER;
    auto* t = static_cast<M4VP_Interface*>(
        M4OSA_malloc(sizeof(M4VP_Interface), KBTEVTELS_VBRIDGE_ID, "VideoPresenterWin32Interface"));
    if (!t)
        return KBTEVTELS_VBRIDGE_ERR_ALLOC;
    *t = {KBTEVTELS_vbridge_beginDraw, KBTEVTELS_vbridge_endDraw, set_output_filter,
        get_output_filter};
    *table = t;
    return M4NO_ERROR;
}
