// The feature engine's run loop: one pass per feature tick, carrying out in small steps that
// never wait the commands the requests posted, the notices of the camera and the clip manager,
// the stop and close of all features, the full reset, and the recording's upkeep.
#include <cinttypes>
#include <cstdint>

#include "KBTEVTELS_core.h"

namespace {

struct Pass {
    KBTEVTELS_Context* c;
    double interval = 66.0;
    M4OSA_UInt32 repost = 0;
    M4OSA_Int32 lastData = 0;
};

bool all_in(const KBTEVTELS_Context* c, bool allowOpened)
{
    for (M4OSA_Int32 s : {c->cameraState, c->avatarState, c->avFileState, c->recordState})
        if (s != KBTEVTELS_kClosed && !(allowOpened && s == KBTEVTELS_kOpened))
            return false;
    return true;
}

// A notice carries the record of the request it belongs to; once that request has completed
// (a grabber that reports a failure at once, then fails the call too), its notices waiting in
// the callback FIFO are stale and go with the record, so that no freed record is run.
void purge_notices(KBTEVTELS_Context* c, const KBTEVTELS_CallBackContext* r)
{
    if (!c || !r)
        return;
    KBTEVTELS_CommandFifo& f = c->callbackFifo;
    KBTEVTELS_CommandEntry kept[KBTEVTELS_FIFO_SIZE];
    M4OSA_UInt32 n = 0;
    for (M4OSA_UInt32 i = f.readIndex; i != f.writeIndex; i = (i + 1) % KBTEVTELS_FIFO_SIZE)
        if (f.entries[i].record != r)
            kept[n++] = f.entries[i];
    (void)KBTEVTELS_flushCommandFifo(&f);
    for (M4OSA_UInt32 i = 0; i < n; ++i)
        (void)KBTEVTELS_pushCommand(&f, kept[i].command, kept[i].data, kept[i].record);
}

// Runs and frees a component's pending record.
void complete(KBTEVTELS_Context* c, KBTEVTELS_CallBackContext** pending, M4OSA_ERR result)
{
    KBTEVTELS_CallBackContext* r = *pending;
    *pending = nullptr;
    purge_notices(c, r);
    (void)KBTEVTELS_executeCallback(r, result);
    (void)KBTEVTELS_freeCallback(r);
}

// Runs and frees a record read from an entry, forgetting it as the component's pending record.
void complete_entry(KBTEVTELS_Context* c, KBTEVTELS_CallBackContext* r,
    KBTEVTELS_CallBackContext** pending, M4OSA_ERR result)
{
    if (*pending == r)
        *pending = nullptr;
    purge_notices(c, r);
    (void)KBTEVTELS_executeCallback(r, result);
    (void)KBTEVTELS_freeCallback(r);
}

M4OSA_ERR bad_state(KBTEVTELS_Context* c, KBTEVTELS_CommandFifo* fifo, int stage,
    M4OSA_UInt32 command, M4OSA_ERR e = KBTEVTELS_ERR_STATE)
{
    EVT_TRACE(1,
        "eVTelSCtrl: Bad state in runLoop, during step %d, received command %u, current state: "
        "%d\n",
        stage, command, c->state);
    (void)KBTEVTELS_popCommand(fifo);
    return e;
}

// A one-component reset after a failure: the pending record becomes the reset record.
void reset_component(KBTEVTELS_Context* c, M4OSA_Int32 component,
    KBTEVTELS_CallBackContext** pending, M4OSA_ERR cause)
{
    KBTEVTELS_CallBackContext* r = *pending;
    *pending = nullptr;
    c->lastError = cause;
    (void)KBTEVTELS_internalReset(c, component, r);
}

bool clip_failed(M4OSA_ERR e) { return e != M4NO_ERROR && e != KBTEVTELS_MPAL_IO_PENDING; }

void settle_closed_engine(KBTEVTELS_Context* c, bool opened)
{
    KBTEVTELS_setEngineState(c, opened ? KBTEVTELS_kEngineOpened : KBTEVTELS_kEngineIdle);
}

// Stage 1, the callback FIFO. Returns true when the pass ends with *result.
bool stage_callbacks(Pass& p, M4OSA_ERR* result)
{
    KBTEVTELS_Context* c = p.c;
    M4OSA_UInt32 cmd = 0;
    (void)KBTEVTELS_getCommand(&c->callbackFifo, &cmd);
    if (cmd == 0)
        return false;
    struct Row {
        M4OSA_Int32 state;
        M4OSA_Int32 required;
        M4OSA_ERR error;
        const char* name;
    };
    Row row{};
    switch (cmd) {
    case kVgOpened:
        row = {c->cameraState, KBTEVTELS_kOpening, KBTEVTELS_CAMERA_ERR_STATE, "VG_OPENED"};
        break;
    case kVgPowerOn:
        row = {c->cameraState, KBTEVTELS_kOpening, KBTEVTELS_CAMERA_ERR_STATE, "VG_PWON"};
        break;
    case kVgPowerOff:
        row = {c->cameraState, KBTEVTELS_kClosing, KBTEVTELS_CAMERA_ERR_STATE, "VG_PWOFF"};
        break;
    case kVgClosed:
        row = {c->cameraState, KBTEVTELS_kClosing, KBTEVTELS_CAMERA_ERR_STATE, "VG_CLOSED"};
        break;
    case kVpsOpened:
        row = {c->avFileState, KBTEVTELS_kOpening, KBTEVTELS_AVFILE_ERR_STATE, "VPS_OPENED"};
        break;
    case kVpsStart:
        row = {c->avFileState, KBTEVTELS_kStarting, KBTEVTELS_AVFILE_ERR_STATE, "VPS_START"};
        break;
    case kVpsStop:
        row = {c->avFileState, KBTEVTELS_kStopping, KBTEVTELS_AVFILE_ERR_STATE, "VPS_STOP"};
        break;
    case kVpsClose:
        row = {c->avFileState, KBTEVTELS_kClosing, KBTEVTELS_AVFILE_ERR_STATE, "VPS_CLOSE"};
        break;
    default:
        *result = bad_state(c, &c->callbackFifo, 1, cmd);
        return true;
    }
    if (row.state != row.required) {
        *result = bad_state(c, &c->callbackFifo, 1, cmd, row.error);
        return true;
    }
    EVT_TRACE(2, "eVTelSCtrl: %s callback received in runLoop", row.name);
    switch (cmd) {
    case kVgOpened:
        c->cameraProgress |= 0x1;
        break;
    case kVgPowerOn:
        c->cameraProgress |= 0x2;
        break;
    case kVgPowerOff:
        c->cameraProgress &= ~0x2u;
        (void)KBTEVTELS_pushCommand(&c->internalFifo, kCloseCamera, 0, nullptr);
        break;
    case kVgClosed:
        c->cameraProgress &= ~0x1u;
        break;
    case kVpsOpened:
        c->clipProgress |= 0x1;
        break;
    case kVpsStart:
        c->clipProgress |= 0x2;
        break;
    case kVpsStop:
        c->clipProgress &= ~0x2u;
        break;
    default:
        c->clipProgress &= ~0x1u;
        break;
    }
    KBTEVTELS_CallBackContext* record = nullptr;
    M4OSA_Int32 data = 0;
    (void)KBTEVTELS_getData(&c->callbackFifo, &record, &data);
    (void)KBTEVTELS_popCommand(&c->callbackFifo);
    p.lastData = data;
    const M4OSA_ERR e = static_cast<M4OSA_ERR>(data);
    if (!M4OSA_ERR_IS_ERROR(e))
        return false;
    switch (cmd) {
    case kVgOpened:
    case kVgPowerOn:
        if (cmd == kVgPowerOn) {
            c->cameraProgress = 0;
            (void)KBTEVTELS_internalCloseVG(c);
        } else {
            c->cameraProgress &= ~0x1u;
        }
        c->cameraState = KBTEVTELS_kClosed;
        KBTEVTELS_dropRecord(&c->cameraErrorRecord);
        complete_entry(c, record, &c->cameraPending, e);
        EVT_TRACE(1,
            cmd == kVgOpened ? "eVTelSCtrl: Camera opening failed and returned error/warn %d"
                             : "eVTelSCtrl: Camera starting failed and returned error/warn %d",
            static_cast<int>(e));
        *result = M4NO_ERROR;
        return true;
    case kVpsOpened:
        c->clipProgress &= ~0x1u;
        c->avFileState = KBTEVTELS_kClosed;
        KBTEVTELS_dropRecord(&c->avFileErrorRecord);
        complete_entry(c, record, &c->avFilePending, e);
        EVT_TRACE(
            1, "eVTelSCtrl: KBTEVTELS_getData call returned error/warn %d", static_cast<int>(e));
        *result = M4NO_ERROR;
        return true;
    case kVpsStart:
        c->clipProgress = 0;
        c->avFileState = KBTEVTELS_kOpened;
        if (c->avFilePending == record)
            c->avFilePending = nullptr;
        c->lastError = e;
        (void)KBTEVTELS_internalReset(c, KBTEVTELS_kAVFile, record);
        return false;
    default:
        return false;
    }
}

// Stage 2, the external FIFO.
bool stage_external(Pass& p, M4OSA_ERR* result)
{
    KBTEVTELS_Context* c = p.c;
    KBTEVTELS_CommandFifo* fifo = &c->externalFifo;
    M4OSA_UInt32 cmd = 0;
    (void)KBTEVTELS_getCommand(fifo, &cmd);
    if (cmd == 0)
        return false;
    static const M4OSA_Int32 required[] = {0, KBTEVTELS_kOpening, KBTEVTELS_kStarting,
        KBTEVTELS_kStopping, KBTEVTELS_kClosing, KBTEVTELS_kOpening, KBTEVTELS_kStarting,
        KBTEVTELS_kStopping, KBTEVTELS_kClosing, KBTEVTELS_kOpening, KBTEVTELS_kStarting,
        KBTEVTELS_kStopping, KBTEVTELS_kClosing, KBTEVTELS_kStopping};
    if (cmd > kStopRecord) {
        *result = bad_state(c, fifo, 2, cmd);
        return true;
    }
    M4OSA_Int32* state = cmd <= kCloseCamera ? &c->cameraState
        : cmd <= kCloseAvatar                ? &c->avatarState
        : cmd <= kCloseAVFile                ? &c->avFileState
                                             : &c->recordState;
    KBTEVTELS_CallBackContext** pending = cmd <= kCloseCamera ? &c->cameraPending
        : cmd <= kCloseAvatar                                 ? &c->avatarPending
        : cmd <= kCloseAVFile                                 ? &c->avFilePending
                                                              : &c->recordPending;
    if (*state != required[cmd]) {
        *result = bad_state(c, fifo, 2, cmd);
        return true;
    }
    KBTEVTELS_CallBackContext* record = nullptr;
    M4OSA_Int32 data = 0;
    (void)KBTEVTELS_getData(fifo, &record, &data);
    *pending = record;
    p.lastData = data;
    M4OSA_ERR e = M4NO_ERROR;
    switch (cmd) {
    case kOpenCamera:
        e = KBTEVTELS_internalOpenVG(c);
        if (M4OSA_ERR_IS_ERROR(e)) {
            (void)KBTEVTELS_popCommand(fifo);
            (void)KBTEVTELS_internalCloseVG(c);
            c->cameraState = KBTEVTELS_kClosed;
            complete(c, pending, e);
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_internalOpenVG call returned error/warn 0x%x", e);
            *result = M4NO_ERROR;
            return true;
        }
        break;
    case kOpenAvatar:
        e = KBTEVTELS_splmgr_start(c->splmgr, c->avatarPath, c->avatarType, c->avatarPlanes);
        if (M4OSA_ERR_IS_ERROR(e)) {
            (void)KBTEVTELS_popCommand(fifo);
            // The picture could not be prepared: the still image goes back to closed, so
            // that the feature can be opened again.
            (void)KBTEVTELS_splmgr_stop(c->splmgr);
            c->avatarState = KBTEVTELS_kClosed;
            settle_closed_engine(c,
                c->cameraState == KBTEVTELS_kOpened || c->avFileState == KBTEVTELS_kOpened
                    || c->recordState == KBTEVTELS_kOpened);
            KBTEVTELS_dropRecord(&c->avatarErrorRecord);
            complete(c, pending, e);
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_splmgr_start returning err/warn = 0x%x", e);
            *result = e;
            return true;
        }
        break;
    case kOpenAVFile:
        e = KBTEVTELS_vpsmgr_open(c->vpsmgr, c->avFilePath, c->avFileType, c->clipAudioMode);
        if (clip_failed(e)) {
            // A file that cannot be played leaves the video file closed and the engine as it
            // was, so that the call goes on with another feature.
            c->avFileState = KBTEVTELS_kClosed;
            KBTEVTELS_setEngineState(c, c->previousState);
            KBTEVTELS_dropRecord(&c->avFileErrorRecord);
            (void)KBTEVTELS_popCommand(fifo);
            complete(c, pending, e);
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_vpsmgr_open call returned error/warn %d",
                static_cast<int>(e));
            *result = M4NO_ERROR;
            return true;
        }
        break;
    case kStartAVFile:
        e = KBTEVTELS_vpsmgr_start(c->vpsmgr);
        if (clip_failed(e)) {
            c->clipProgress &= ~0x1u;
            c->avFileState = KBTEVTELS_kOpened;
            (void)KBTEVTELS_popCommand(fifo);
            reset_component(c, KBTEVTELS_kAVFile, pending, e);
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_vpsmgr_start call returned error/warn %d",
                static_cast<int>(e));
            *result = M4NO_ERROR;
            return true;
        }
        break;
    case kStopAVFile:
        e = KBTEVTELS_vpsmgr_stop(c->vpsmgr);
        if (clip_failed(e)) {
            KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineInvalid);
            (void)KBTEVTELS_popCommand(fifo);
            c->avFileState = KBTEVTELS_kOpened;
            reset_component(c, KBTEVTELS_kAVFile, pending, e);
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_vpsmgr_stop call returned error/warn %d",
                static_cast<int>(e));
            *result = M4NO_ERROR;
            return true;
        }
        break;
    case kCloseAVFile:
        e = KBTEVTELS_vpsmgr_close(c->vpsmgr);
        if (clip_failed(e)) {
            c->avFileState = KBTEVTELS_kClosed;
            (void)KBTEVTELS_popCommand(fifo);
            KBTEVTELS_dropRecord(&c->avFileErrorRecord);
            complete(c, pending, e);
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_vpsmgr_close call returned error/warn %d",
                static_cast<int>(e));
            *result = M4NO_ERROR;
            return true;
        }
        break;
    default:
        break;
    }
    (void)KBTEVTELS_pushCommand(&c->internalFifo, cmd, 0, nullptr);
    (void)KBTEVTELS_popCommand(fifo);
    return false;
}

bool drops_in_error(M4OSA_UInt32 cmd)
{
    switch (cmd) {
    case kOpenCamera:
    case kStartCamera:
    case kOpenAvatar:
    case kStartAvatar:
    case kOpenAVFile:
    case kStartAVFile:
    case kAvatarTick:
    case kClipTick:
        return true;
    default:
        // The recording's stop is carried on in the error state too: the full reset waits for
        // it.
        return false;
    }
}

// Stage 3, the internal FIFO: the work of one command. Returns true when the pass ends.
bool internal_work(Pass& p, M4OSA_UInt32 cmd, M4OSA_ERR* result)
{
    KBTEVTELS_Context* c = p.c;
    KBTEVTELS_CommandFifo* fifo = &c->internalFifo;
    auto bad = [&] {
        *result = bad_state(c, fifo, 3, cmd);
        return true;
    };
    // Ends the pass after a failure; the entry is removed.
    auto end = [&](M4OSA_ERR r) {
        (void)KBTEVTELS_popCommand(fifo);
        *result = r;
        return true;
    };
    M4OSA_ERR e = M4NO_ERROR;
    switch (cmd) {
    case kOpenCamera:
        if (c->cameraState != KBTEVTELS_kOpening)
            return bad();
        if (c->cameraProgress == 0) {
            p.repost = cmd;
        } else if (c->cameraProgress == 0x1) {
            e = KBTEVTELS_internalStartVG(c);
            if (M4OSA_ERR_IS_ERROR(e)) {
                (void)KBTEVTELS_internalCloseVG(c);
                c->cameraState = KBTEVTELS_kClosed;
                c->cameraProgress &= ~0x1u;
                KBTEVTELS_dropRecord(&c->cameraErrorRecord);
                complete(c, &c->cameraPending, e);
                EVT_TRACE(
                    1, "eVTelSCtrl: KBTEVTELS_internalStartVG call returned error/warn 0x%x", e);
                return end(M4NO_ERROR);
            }
            p.repost = cmd;
        } else if (c->cameraProgress == 0x3) {
            c->cameraState = KBTEVTELS_kOpened;
            KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineOpened);
            complete(c, &c->cameraPending, M4NO_ERROR);
        } else {
            p.repost = cmd;
        }
        return false;
    case kStartCamera:
        if (c->cameraState != KBTEVTELS_kStarting)
            return bad();
        e = KBTEVTELS_vbridge_startCamera(c->vbridge);
        (void)KBTEVTELS_abridge_useMicrophone(c->abridge);
        KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineStarted);
        c->cameraState = KBTEVTELS_kStarted;
        complete(c, &c->cameraPending, e);
        return false;
    case kStopCamera:
    case kStopAvatar: {
        const bool camera = cmd == kStopCamera;
        M4OSA_Int32& state = camera ? c->cameraState : c->avatarState;
        if (state != KBTEVTELS_kStopping)
            return bad();
        e = camera ? KBTEVTELS_vbridge_stopCamera(c->vbridge)
                   : KBTEVTELS_vbridge_stopAvatar(c->vbridge);
        if (e == KBTEVTELS_IO_PENDING) {
            p.repost = cmd;
            return false;
        }
        KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineOpened);
        state = KBTEVTELS_kOpened;
        complete(c, camera ? &c->cameraPending : &c->avatarPending, e);
        return false;
    }
    case kCloseCamera:
        if (c->cameraState != KBTEVTELS_kClosing)
            return bad();
        if ((c->cameraProgress & 0x3) == 0x3) {
            e = KBTEVTELS_internalStopVG(c);
            if (M4OSA_ERR_IS_ERROR(e)) {
                (void)KBTEVTELS_internalCloseVG(c);
                c->cameraState = KBTEVTELS_kClosed;
                c->cameraProgress = 0;
                KBTEVTELS_dropRecord(&c->cameraErrorRecord);
                complete(c, &c->cameraPending, e);
                EVT_TRACE(
                    1, "eVTelSCtrl: KBTEVTELS_internalStopVG call returned error/warn 0x%x", e);
                return end(M4NO_ERROR);
            }
            // The powered-off notice posts the close again.
        } else if (c->cameraProgress & 0x1) {
            e = KBTEVTELS_internalCloseVG(c);
            if (M4OSA_ERR_IS_ERROR(e)) {
                c->cameraState = KBTEVTELS_kClosed;
                c->cameraProgress &= ~0x1u;
                KBTEVTELS_dropRecord(&c->cameraErrorRecord);
                complete(c, &c->cameraPending, e);
                EVT_TRACE(
                    1, "eVTelSCtrl: KBTEVTELS_internalCloseVG call returned error/warn 0x%x", e);
                return end(M4NO_ERROR);
            }
            p.repost = cmd;
        } else if (c->cameraProgress == 0) {
            settle_closed_engine(
                c, c->avatarState == KBTEVTELS_kOpened || c->avFileState == KBTEVTELS_kOpened);
            c->cameraState = KBTEVTELS_kClosed;
            KBTEVTELS_dropRecord(&c->cameraErrorRecord);
            complete(c, &c->cameraPending, M4NO_ERROR);
        } else {
            p.repost = cmd;
        }
        return false;
    case kOpenAvatar: {
        if (c->avatarState != KBTEVTELS_kOpening)
            return bad();
        double delay = 0;
        e = KBTEVTELS_splmgr_process(c->splmgr, &delay);
        if (M4OSA_ERR_IS_ERROR(e)) {
            (void)KBTEVTELS_splmgr_stop(c->splmgr);
            c->avatarState = KBTEVTELS_kClosed;
            KBTEVTELS_dropRecord(&c->avatarErrorRecord);
            complete(c, &c->avatarPending, e);
            EVT_TRACE(1,
                "eVTelSCtrl: KBTEVTELS_splmgr_process call returned error/warn %d during avatar "
                "open",
                static_cast<int>(e));
            return end(M4NO_ERROR);
        }
        KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineOpened);
        c->avatarState = KBTEVTELS_kOpened;
        complete(c, &c->avatarPending, M4NO_ERROR);
        return false;
    }
    case kStartAvatar: {
        if (c->avatarState != KBTEVTELS_kStarting)
            return bad();
        (void)KBTEVTELS_abridge_useMicrophone(c->abridge);
        double delay = 0;
        e = KBTEVTELS_splmgr_process(c->splmgr, &delay);
        if (!M4OSA_ERR_IS_ERROR(e)) {
            if (delay != 0)
                p.interval = static_cast<double>(static_cast<M4OSA_UInt32>(delay));
            e = KBTEVTELS_vbridge_startAvatar(c->vbridge);
            if (M4OSA_ERR_IS_ERROR(e))
                EVT_TRACE(1,
                    "eVTelSCtrl: KBTEVTELS_vbridge_startAvatar call returned error/warn %d",
                    static_cast<int>(e));
        } else {
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_splmgr_process call returned error/warn %d",
                static_cast<int>(e));
        }
        if (M4OSA_ERR_IS_ERROR(e)) {
            c->avatarState = KBTEVTELS_kOpened;
            (void)KBTEVTELS_popCommand(fifo);
            reset_component(c, KBTEVTELS_kAvatar, &c->avatarPending, e);
            *result = M4NO_ERROR;
            return true;
        }
        KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineStarted);
        c->avatarState = KBTEVTELS_kStarted;
        complete(c, &c->avatarPending, M4NO_ERROR);
        p.repost = kAvatarTick;
        return false;
    }
    case kCloseAvatar:
        if (c->avatarState != KBTEVTELS_kClosing)
            return bad();
        e = KBTEVTELS_splmgr_stop(c->splmgr);
        if (M4OSA_ERR_IS_ERROR(e)) {
            c->avatarState = KBTEVTELS_kClosed;
            KBTEVTELS_dropRecord(&c->avatarErrorRecord);
            complete(c, &c->avatarPending, e);
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_splmgr_stop call returned error/warn %d",
                static_cast<int>(e));
            return end(M4NO_ERROR);
        }
        settle_closed_engine(c,
            c->cameraState == KBTEVTELS_kOpened || c->avFileState == KBTEVTELS_kOpened
                || c->recordState == KBTEVTELS_kOpened);
        c->avatarState = KBTEVTELS_kClosed;
        KBTEVTELS_dropRecord(&c->avatarErrorRecord);
        complete(c, &c->avatarPending, M4NO_ERROR);
        return false;
    case kOpenAVFile:
        if (c->avFileState != KBTEVTELS_kOpening)
            return false; // dropped
        if (c->clipProgress & 0x1) {
            c->avFileState = KBTEVTELS_kOpened;
            KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineOpened);
            complete(c, &c->avFilePending, M4NO_ERROR);
            return false;
        }
        e = KBTEVTELS_vpsmgr_process(c->vpsmgr);
        if (M4OSA_ERR_IS_ERROR(e)) {
            KBTEVTELS_setEngineState(c, c->previousState);
            c->avFileState = KBTEVTELS_kClosed;
            KBTEVTELS_dropRecord(&c->avFileErrorRecord);
            complete(c, &c->avFilePending, e);
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_vpsmgr_process call returned error/warn 0x%x", e);
            return end(M4NO_ERROR);
        }
        p.repost = cmd;
        return false;
    case kStartAVFile:
        if (c->avFileState != KBTEVTELS_kStarting)
            return bad();
        if (c->clipProgress & 0x2) {
            KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineStarted);
            c->avFileState = KBTEVTELS_kStarted;
            (void)KBTEVTELS_vbridge_startAVClip(c->vbridge);
            if (c->clipAudioMode == 8)
                (void)KBTEVTELS_abridge_useMicrophone(c->abridge);
            else if (c->clipAudioMode == 64)
                (void)KBTEVTELS_abridge_useAVClipAndMicrophone(c->abridge);
            // Whatever the mode, the bridge serves from the clip; its audio mode decides
            // what is sent.
            (void)KBTEVTELS_abridge_useAVClip(c->abridge);
            complete(c, &c->avFilePending, M4NO_ERROR);
            p.repost = kClipTick;
            return false;
        }
        e = KBTEVTELS_vpsmgr_process(c->vpsmgr);
        if (M4OSA_ERR_IS_ERROR(e)) {
            c->avFileState = KBTEVTELS_kOpened;
            (void)KBTEVTELS_popCommand(fifo);
            reset_component(c, KBTEVTELS_kAVFile, &c->avFilePending, e);
            *result = M4NO_ERROR;
            return true;
        }
        p.repost = cmd;
        return false;
    case kStopAVFile:
        if (c->avFileState != KBTEVTELS_kStopping)
            return bad();
        if (c->clipProgress & 0x2) {
            e = KBTEVTELS_vpsmgr_process(c->vpsmgr);
            if (M4OSA_ERR_IS_ERROR(e)) {
                (void)KBTEVTELS_popCommand(fifo);
                c->avFileState = KBTEVTELS_kOpened;
                reset_component(c, KBTEVTELS_kAVFile, &c->avFilePending, e);
                *result = M4NO_ERROR;
                return true;
            }
            p.repost = cmd;
            return false;
        }
        e = KBTEVTELS_vbridge_stopAVClip(c->vbridge);
        if (e == KBTEVTELS_IO_PENDING) {
            p.repost = cmd;
            return false;
        }
        c->avFileState = KBTEVTELS_kOpened;
        KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineOpened);
        complete(c, &c->avFilePending, e);
        return false;
    case kCloseAVFile:
        if (c->avFileState != KBTEVTELS_kClosing)
            return bad();
        if (c->clipProgress & 0x1) {
            e = KBTEVTELS_vpsmgr_process(c->vpsmgr);
            if (M4OSA_ERR_IS_ERROR(e)) {
                c->avFileState = KBTEVTELS_kClosed;
                KBTEVTELS_dropRecord(&c->avFileErrorRecord);
                complete(c, &c->avFilePending, e);
                return end(M4NO_ERROR);
            }
            p.repost = cmd;
            return false;
        }
        settle_closed_engine(
            c, c->cameraState == KBTEVTELS_kOpened || c->recordState == KBTEVTELS_kOpened);
        c->avFileState = KBTEVTELS_kClosed;
        KBTEVTELS_dropRecord(&c->avFileErrorRecord);
        complete(c, &c->avFilePending, M4NO_ERROR);
        return false;
    case kStopRecord: {
        if (c->recordState != KBTEVTELS_kStopping)
            return bad();
        if (KBTEVTELS_filerecordmgr_stop(c->recorder) != M4NO_ERROR) {
            p.repost = cmd;
            return false;
        }
        const bool started = c->avatarState == KBTEVTELS_kStarted
            || c->avFileState == KBTEVTELS_kStarted || c->cameraState == KBTEVTELS_kStarted;
        const bool opened = c->avatarState == KBTEVTELS_kOpened
            || c->avFileState == KBTEVTELS_kOpened || c->cameraState == KBTEVTELS_kOpened;
        if (c->state != KBTEVTELS_kEngineError)
            KBTEVTELS_setEngineState(c,
                started      ? KBTEVTELS_kEngineStarted
                    : opened ? KBTEVTELS_kEngineOpened
                             : KBTEVTELS_kEngineIdle);
        c->recordState = KBTEVTELS_kOpened;
        complete(c, &c->recordPending, M4NO_ERROR);
        return false;
    }
    case kFullReset:
        if (c->state != KBTEVTELS_kEngineError)
            return bad();
        (void)KBTEVTELS_internalReset(c, KBTEVTELS_kAll, nullptr);
        return false;
    case kAvatarTick: {
        if (c->avatarState == KBTEVTELS_kStopping)
            return false; // dropped
        if (c->avatarState != KBTEVTELS_kStarted)
            return bad();
        double delay = 0;
        e = KBTEVTELS_splmgr_process(c->splmgr, &delay);
        if (M4OSA_ERR_IS_ERROR(e)) {
            (void)KBTEVTELS_popCommand(fifo);
            c->lastError = e;
            (void)KBTEVTELS_internalReset(c, KBTEVTELS_kAvatar, c->avatarErrorRecord);
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_splmgr_process call returned error/warn 0x%x", e);
            *result = M4NO_ERROR;
            return true;
        }
        if (delay != 0)
            p.interval = static_cast<double>(static_cast<M4OSA_UInt32>(delay));
        p.repost = cmd;
        return false;
    }
    case kClipTick:
        if (c->avFileState == KBTEVTELS_kStopping)
            return false; // dropped
        if (c->avFileState != KBTEVTELS_kStarted)
            return bad();
        e = KBTEVTELS_vpsmgr_process(c->vpsmgr);
        if (M4OSA_ERR_IS_ERROR(e)) {
            (void)KBTEVTELS_popCommand(fifo);
            c->lastError = e;
            (void)KBTEVTELS_internalReset(c, KBTEVTELS_kAVFile, c->avFileErrorRecord);
            *result = M4NO_ERROR;
            return true;
        }
        p.repost = cmd;
        return false;
    default:
        return bad();
    }
}

} // namespace

M4OSA_ERR KBTEVTELS_runLoop(KBTEVTELS_Context* c)
{
    if (!c)
        return KBTEVTELS_ERR_PARAMETER;
    EVT_TRACE(3, "eVTelSCtrl: KBTEVTELS_runLoop called with pContext=0x%" PRIxPTR,
        reinterpret_cast<uintptr_t>(c));
    EVT_TRACE(3, "eVTelSCtrl: Current state is %d", c->state);
    Pass p{c};
    const double start = c->systemClock ? c->systemClock(nullptr) : 0.0;

    if (c->resetDone[0] && c->resetDone[1] && c->resetDone[2] && c->resetDone[3]) {
        (void)KBTEVTELS_internalResetComponents(c);
        c->fullReset = 0;
        return c->lastError;
    }
    if (c->stopAllPending) {
        if (all_in(c, true)) {
            KBTEVTELS_CallBackContext* r = c->stopAllRecord;
            c->stopAllRecord = nullptr;
            c->stopAllPending = 0;
            (void)KBTEVTELS_executeCallback(r, M4NO_ERROR);
            (void)KBTEVTELS_freeCallback(r);
        } else {
            (void)KBTEVTELS_internalStopAll(c, c->stopAllRecord);
        }
    }
    if (c->closeAllPending) {
        if (all_in(c, false)) {
            KBTEVTELS_CallBackContext* r = c->closeAllRecord;
            c->closeAllRecord = nullptr;
            c->closeAllPending = 0;
            (void)KBTEVTELS_executeCallback(r, M4NO_ERROR);
            (void)KBTEVTELS_freeCallback(r);
        } else {
            (void)KBTEVTELS_internalCloseAll(c, c->closeAllRecord);
        }
    }

    M4OSA_ERR result = M4NO_ERROR;
    EVT_TRACE(3, "eVTelSCtrl: Analyzing external callback commands in KBTEVTELS_runLoop");
    if (stage_callbacks(p, &result))
        return result;
    EVT_TRACE(3, "eVTelSCtrl: Analyzing external commands in KBTEVTELS_runLoop");
    if (stage_external(p, &result))
        return result;
    EVT_TRACE(3, "eVTelSCtrl: Analyzing new data available commands in KBTEVTELS_runLoop");
    M4OSA_UInt32 cmd = 0;
    (void)KBTEVTELS_getCommand(&c->dataFifo, &cmd);
    if (cmd != 0 || c->dataFifo.readIndex != c->dataFifo.writeIndex)
        return bad_state(c, &c->dataFifo, 4, cmd);

    EVT_TRACE(3, "eVTelSCtrl: Analyzing internal commands in KBTEVTELS_runLoop");
    bool handledInternal = false;
    (void)KBTEVTELS_getCommand(&c->internalFifo, &cmd);
    if (cmd != 0) {
        handledInternal = true;
        if (c->state == KBTEVTELS_kEngineError && drops_in_error(cmd)) {
            // dropped
        } else if (internal_work(p, cmd, &result)) {
            return result;
        }
        (void)KBTEVTELS_popCommand(&c->internalFifo);
        if (p.repost)
            (void)KBTEVTELS_pushCommand(&c->internalFifo, p.repost, 0, nullptr);
    }

    if (c->recordState == KBTEVTELS_kStarted || c->recordState == KBTEVTELS_kStopping) {
        M4OSA_ERR e = KBTEVTELS_filerecordmgr_getError(c->recorder);
        if (M4OSA_ERR_IS_ERROR(e)) {
            c->lastError = e;
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_filerecordmgr_getError call returned error/warn %d",
                static_cast<int>(e));
            (void)KBTEVTELS_internalReset(c, KBTEVTELS_kCallRecord, c->recordErrorRecord);
        } else {
            e = KBTEVTELS_filerecordmgr_process(c->recorder);
            if (e == KBTEVTELS_WAR_MAX_FILE_SIZE) {
                KBTEVTELS_CallBackContext* r = c->maxSizeRecord;
                c->maxSizeRecord = nullptr;
                (void)KBTEVTELS_executeCallback(r, M4NO_ERROR);
                (void)KBTEVTELS_freeCallback(r);
            } else if (M4OSA_ERR_IS_ERROR(e)) {
                c->previousState = c->state;
                c->lastError = e;
                (void)KBTEVTELS_internalReset(c, KBTEVTELS_kCallRecord, c->recordErrorRecord);
                EVT_TRACE(1,
                    "eVTelSCtrl: KBTEVTELS_filerecordmgr_process call returned error/warn %d",
                    static_cast<int>(e));
                return M4NO_ERROR;
            }
        }
    }

    const double elapsed = (c->systemClock ? c->systemClock(nullptr) : 0.0) - start;
    const double remaining = elapsed > p.interval ? 0.0 : p.interval - elapsed;
    const M4OSA_ERR out = handledInternal ? static_cast<M4OSA_ERR>(p.lastData) : M4NO_ERROR;
    EVT_TRACE(3, "eVTelSCtrl: External KBTEVTELS_runLoop returning with 0x%x", out);
    if (c->sleep)
        c->sleep(nullptr, static_cast<M4OSA_UInt32>(remaining));
    return out;
}
