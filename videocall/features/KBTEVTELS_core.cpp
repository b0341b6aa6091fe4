// The feature engine core: completion records, the command FIFO, life and set-up, the feature
// requests that check the states and post commands, the notices, and the reset machinery.
#include <cstring>

#include "KBTEVTELS_core.h"
#include "M4OSA_Memory.h"

// ---- Completion records ------------------------------------------------------------------

M4OSA_ERR KBTEVTELS_initCallback(
    KBTEVTELS_CallBackContext** record, M4OSA_Context context, KBTEVTELS_CallBackFct function)
{
    if (!record)
        return M4ERR_PARAMETER;
    auto* r = static_cast<KBTEVTELS_CallBackContext*>(
        M4OSA_malloc(sizeof(KBTEVTELS_CallBackContext), 371, "KBTEVTELS_CallBackContext"));
    if (!r)
        return M4ERR_ALLOC;
    r->function = function;
    r->context = context;
    *record = r;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_freeCallback(KBTEVTELS_CallBackContext* record)
{
    M4OSA_free(record);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_executeCallback(KBTEVTELS_CallBackContext* record, M4OSA_ERR result)
{
    if (record && record->function)
        (void)record->function(record->context, result);
    return M4NO_ERROR;
}

void KBTEVTELS_dropRecord(KBTEVTELS_CallBackContext** record)
{
    (void)KBTEVTELS_freeCallback(*record);
    *record = nullptr;
}

// ---- Command FIFO ------------------------------------------------------------------------

M4OSA_ERR KBTEVTELS_pushCommand(KBTEVTELS_CommandFifo* fifo, M4OSA_UInt32 command, M4OSA_Int32 data,
    KBTEVTELS_CallBackContext* record)
{
    fifo->entries[fifo->writeIndex] = {command, data, record};
    fifo->writeIndex = (fifo->writeIndex + 1) % KBTEVTELS_FIFO_SIZE;
    EVT_TRACE(3, "eVTelSCtrl: command %u pushed", command);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_getCommand(KBTEVTELS_CommandFifo* fifo, M4OSA_UInt32* command)
{
    *command = fifo->readIndex == fifo->writeIndex ? 0 : fifo->entries[fifo->readIndex].command;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_getData(
    KBTEVTELS_CommandFifo* fifo, KBTEVTELS_CallBackContext** record, M4OSA_Int32* data)
{
    if (fifo->readIndex == fifo->writeIndex) {
        *record = nullptr;
        *data = 0;
    } else {
        *record = fifo->entries[fifo->readIndex].record;
        *data = fifo->entries[fifo->readIndex].data;
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_popCommand(KBTEVTELS_CommandFifo* fifo)
{
    if (fifo->readIndex != fifo->writeIndex) {
        fifo->entries[fifo->readIndex] = {0, 0, nullptr};
        fifo->readIndex = (fifo->readIndex + 1) % KBTEVTELS_FIFO_SIZE;
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_flushCommandFifo(KBTEVTELS_CommandFifo* fifo)
{
    std::memset(fifo, 0, sizeof *fifo);
    return M4NO_ERROR;
}

// ---- Life and set-up ---------------------------------------------------------------------

void KBTEVTELS_setEngineState(KBTEVTELS_Context* c, M4OSA_Int32 state)
{
    c->previousState = c->state;
    c->state = state;
}

void KBTEVTELS_defaultOpenParams(KBTEVTELS_OpenParams* params)
{
    std::memset(params, 0, sizeof *params);
    params->audioMode = 8;
    params->recordMode = 3;
    params->reserved = 3;
    params->avatarType = 4;
}

namespace {

void flush_all(KBTEVTELS_Context* c)
{
    (void)KBTEVTELS_flushCommandFifo(&c->callbackFifo);
    (void)KBTEVTELS_flushCommandFifo(&c->dataFifo);
    (void)KBTEVTELS_flushCommandFifo(&c->externalFifo);
    (void)KBTEVTELS_flushCommandFifo(&c->internalFifo);
}

void internal_clean_up(KBTEVTELS_Context* c)
{
    if (c->vbridge)
        (void)KBTEVTELS_vbridge_cleanUp(&c->vbridge);
    if (c->abridge)
        (void)KBTEVTELS_abridge_cleanUp(&c->abridge);
    if (c->splmgr)
        (void)KBTEVTELS_splmgr_cleanUp(&c->splmgr);
    if (c->recorder)
        (void)KBTEVTELS_filerecordmgr_cleanUp(&c->recorder);
    if (c->vpsmgr)
        (void)KBTEVTELS_vpsmgr_cleanUp(&c->vpsmgr);
}

M4OSA_ERR internal_initialize(KBTEVTELS_Context* c, const KBTEVTELS_SystemFunctions* s)
{
    c->cameraState = KBTEVTELS_kClosed;
    M4OSA_ERR e = KBTEVTELS_vbridge_init(&c->vbridge);
    const char* failed = "Video Bridge";
    if (e == M4NO_ERROR) {
        failed = "Audio Bridge";
        e = KBTEVTELS_abridge_init(&c->abridge, s->systemClock);
    }
    if (e == M4NO_ERROR) {
        failed = "SPL Manager";
        c->avatarState = KBTEVTELS_kNotInitialised;
        const KBTEVTELS_splmgr_Params p{s->reader, c->vbridge};
        e = KBTEVTELS_splmgr_init(&c->splmgr, &p);
        c->avatarState = KBTEVTELS_kClosed;
    }
    if (e == M4NO_ERROR) {
        failed = "VPS Manager";
        c->avFileState = KBTEVTELS_kNotInitialised;
        const KBTEVTELS_vpsmgr_Params p{c, c->vbridge, c->abridge, KBTEVTELS_executeVPSMgrCallback,
            s->reader, s->systemClock, s->sleep, s->audioClock};
        e = KBTEVTELS_vpsmgr_init(&c->vpsmgr, &p);
        c->avFileState = KBTEVTELS_kClosed;
    }
    if (e == M4NO_ERROR) {
        failed = "File Record Manager";
        c->recordState = KBTEVTELS_kNotInitialised;
        e = KBTEVTELS_filerecordmgr_init(&c->recorder, &s->writer, &s->reader);
        if (e == M4NO_ERROR)
            KBTEVTELS_filerecordmgr_setClock(c->recorder, s->systemClock);
        c->recordState = KBTEVTELS_kClosed;
    }
    if (e != M4NO_ERROR) {
        EVT_TRACE(1, "eVTelSCtrl: %s Initialization failed. Returning M4ERR_ALLOC", failed);
        internal_clean_up(c);
        return e;
    }
    for (auto& d : c->resetDone)
        d = 0;
    c->stopAllPending = c->closeAllPending = 0;
    c->cameraErrorRecord = c->avatarErrorRecord = c->avFileErrorRecord = c->recordErrorRecord
        = nullptr;
    return M4NO_ERROR;
}

void internal_set_defaults(KBTEVTELS_Context* c)
{
    flush_all(c);
    c->cameraProgress = 0;
    c->cameraGrabber = c->microphoneGrabber = nullptr;
    c->cameraGrabberSet = c->microphoneGrabberSet = 0;
    c->cameraFrameRecord = nullptr;
    c->avatarPath = nullptr;
    c->clipProgress = 0;
    c->state = KBTEVTELS_kEngineIdle;
}

bool bad_context(const void* c, const void* out, const char* where)
{
    if (c && out)
        return false;
    EVT_TRACE(1, "eVTelSCtrl: pContext is M4OSA_NULL in %s", where);
    return true;
}

} // namespace

M4OSA_ERR KBTEVTELS_init(KBTEVTELS_Context** context, const KBTEVTELS_SystemFunctions* system)
{
    if (!context || !system)
        return KBTEVTELS_ERR_PARAMETER;
    *context = nullptr;
    auto* c = static_cast<KBTEVTELS_Context*>(
        M4OSA_malloc(sizeof(KBTEVTELS_Context), KBTEVTELS_CORE_ID, "apContext"));
    if (!c) {
        EVT_TRACE(1,
            "eVTelSCtrl: eVTelS context memory allocation failed. Returning KBTEVTELS_ERR_ALLOC");
        return KBTEVTELS_ERR_ALLOC;
    }
    std::memset(c, 0, sizeof *c);
    M4OSA_ERR e = internal_initialize(c, system);
    if (e != M4NO_ERROR) {
        M4OSA_free(c);
        return e;
    }
    internal_set_defaults(c);
    c->systemClock = system->systemClock;
    c->sleep = system->sleep;
    c->audioClock = system->audioClock;
    EVT_TRACE(1, "eVTels CORE LIB VER: %d.%d.%d", 1, 3, 4);
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_cleanUp(KBTEVTELS_Context** context)
{
    if (!context || !*context)
        return KBTEVTELS_ERR_PARAMETER;
    KBTEVTELS_Context* c = *context;
    if (c->cameraState != KBTEVTELS_kClosed || c->avatarState != KBTEVTELS_kClosed
        || c->avFileState != KBTEVTELS_kClosed || c->recordState != KBTEVTELS_kClosed) {
        EVT_TRACE(1, "eVTelSCtrl: External KBTEVTELS_cleanUp is returned error");
        return KBTEVTELS_ERR_STATE;
    }
    internal_clean_up(c);
    // Records the engine still holds: the kept error records and any left over by a reset.
    for (KBTEVTELS_CallBackContext** r :
        {&c->cameraFrameRecord, &c->stopAllRecord, &c->closeAllRecord, &c->avFileResetRecord,
            &c->avatarResetRecord, &c->recordResetRecord, &c->maxSizeRecord, &c->cameraErrorRecord,
            &c->avatarErrorRecord, &c->avFileErrorRecord, &c->recordErrorRecord, &c->cameraPending,
            &c->avatarPending, &c->avFilePending, &c->recordPending})
        KBTEVTELS_dropRecord(r);
    M4OSA_free(c);
    *context = nullptr;
    return M4NO_ERROR;
}

// reach-kept: the feature engine's operation; the application layer does not call it
M4OSA_ERR KBTEVTELS_getVersion(KBTEVTELS_Context* c, M4OSA_UInt32 version[4])
{
    if (bad_context(c, version, "KBTEVTELS_getVersion"))
        return KBTEVTELS_ERR_PARAMETER;
    version[0] = 1;
    version[1] = 3;
    version[2] = 4;
    version[3] = 16;
    return M4NO_ERROR;
}

namespace {

M4OSA_UInt32 component_bits(M4OSA_Int32 s)
{
    if (s == KBTEVTELS_kClosed)
        return 0x01;
    if (s < 0)
        return 0;
    return static_cast<M4OSA_UInt32>(s * 2) & 0xFF;
}

// The steady state a transition leaves from: 0 idle, 1 opened, 2 started.
M4OSA_UInt32 outside_of(M4OSA_Int32 state)
{
    switch (state) {
    case KBTEVTELS_kEngineOpened:
    case KBTEVTELS_kEngineStarting:
    case KBTEVTELS_kEngineClosing:
        return 1;
    case KBTEVTELS_kEngineStarted:
    case KBTEVTELS_kEngineStopping:
        return 2;
    default:
        return 0;
    }
}

} // namespace

M4OSA_ERR KBTEVTELS_getState(KBTEVTELS_Context* c, M4OSA_UInt32 state[2])
{
    if (bad_context(c, state, "KBTEVTELS_getState"))
        return KBTEVTELS_ERR_PARAMETER;
    switch (c->state) {
    case KBTEVTELS_kEngineIdle:
    case KBTEVTELS_kEngineOpened:
    case KBTEVTELS_kEngineStarted:
        state[0] = outside_of(c->state);
        break;
    case KBTEVTELS_kEngineError:
    case KBTEVTELS_kEngineInvalid:
        state[0] = 3;
        break;
    default:
        // A transition shows the steady state it started from.
        state[0] = (c->previousState == KBTEVTELS_kEngineIdle
                       || c->previousState == KBTEVTELS_kEngineOpened
                       || c->previousState == KBTEVTELS_kEngineStarted)
            ? outside_of(c->previousState)
            : outside_of(c->state);
        break;
    }
    state[1] = component_bits(c->cameraState) | component_bits(c->avatarState) << 8
        | component_bits(c->avFileState) << 16 | component_bits(c->recordState) << 24;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_setCameraVideoGrabber(
    KBTEVTELS_Context* c, M4OSA_Context grabber, const M4VG_Interface* table)
{
    if (bad_context(c, table, "KBTEVTELS_setCameraVideoGrabber"))
        return KBTEVTELS_ERR_PARAMETER;
    if (c->state != KBTEVTELS_kEngineIdle) {
        EVT_TRACE(1,
            "eVTelSCtrl: KBTEVTELS_setCameraVideoGrabber called in invalid state = 0x%x. "
            "Returning with KBTEVTELS_ERR_STATE",
            c->state);
        return KBTEVTELS_ERR_STATE;
    }
    c->cameraGrabber = grabber;
    (void)KBTEVTELS_vbridge_setCamVG(c->vbridge, grabber, table);
    c->cameraGrabberSet = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_setMicrophoneAudioGrabber(
    KBTEVTELS_Context* c, M4OSA_Context grabber, const M4AG_Interface* table)
{
    if (bad_context(c, table, "KBTEVTELS_setMicrophoneAudioGrabber"))
        return KBTEVTELS_ERR_PARAMETER;
    if (c->state != KBTEVTELS_kEngineIdle)
        return KBTEVTELS_ERR_STATE;
    c->microphoneGrabber = grabber;
    (void)KBTEVTELS_abridge_setMicAG(c->abridge, grabber, table);
    c->microphoneGrabberSet = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_getVideoGrabber(
    KBTEVTELS_Context* c, M4OSA_Context* grabber, M4VG_Interface* table)
{
    if (bad_context(c, grabber, "KBTEVTELS_getVideoGrabber") || !table)
        return KBTEVTELS_ERR_PARAMETER;
    *grabber = c->vbridge;
    return KBTEVTELS_vbridge_getVGInterface(table);
}

M4OSA_ERR KBTEVTELS_getAudioGrabber(
    KBTEVTELS_Context* c, M4OSA_Context* grabber, M4AG_Interface* table)
{
    if (bad_context(c, grabber, "KBTEVTELS_getAudioGrabber") || !table)
        return KBTEVTELS_ERR_PARAMETER;
    *grabber = c->abridge;
    return KBTEVTELS_abridge_getAGInterface(table);
}

M4OSA_ERR KBTEVTELS_getFileRecordInterface(
    KBTEVTELS_Context* c, M4OSA_Context* recorder, KBTEVTELS_FileRecordInterface* table)
{
    if (bad_context(c, recorder, "KBTEVTELS_getFileRecordInterface") || !table)
        return KBTEVTELS_ERR_PARAMETER;
    *recorder = c->recorder;
    return KBTEVTELS_filerecordmgr_getFileRecordInterface(table);
}

M4OSA_ERR KBTEVTELS_setMPALinterface(KBTEVTELS_Context* c, M4OSA_Void* table)
{
    if (bad_context(c, table, "KBTEVTELS_setMPALinterface"))
        return KBTEVTELS_ERR_PARAMETER;
    return KBTEVTELS_vpsmgr_setMPALinterface(c->vpsmgr, table);
}

// reach-kept: the feature engine's operation; the application layer does not call it
M4OSA_ERR KBTEVTELS_getMpalContext(KBTEVTELS_Context* c, M4OSA_Context* out)
{
    if (bad_context(c, out, "KBTEVTELS_getMpalContext"))
        return KBTEVTELS_ERR_PARAMETER;
    return KBTEVTELS_vpsmgr_getMpalContext(c->vpsmgr, out);
}

// reach-kept: the feature engine's operation; the application layer does not call it
M4OSA_ERR KBTEVTELS_getAvatarFileInfo(KBTEVTELS_Context* c, KBTEVTELS_AvatarFileInfo* info)
{
    if (bad_context(c, info, "KBTEVTELS_getAvatarFileInfo"))
        return KBTEVTELS_ERR_PARAMETER;
    if (c->avatarState != KBTEVTELS_kOpened)
        return KBTEVTELS_ERR_STATE;
    return KBTEVTELS_splmgr_getAvatarFileInfo(c->splmgr, info);
}

// reach-kept: the feature engine's operation; the application layer does not call it
M4OSA_ERR KBTEVTELS_getAvatarBuffer(KBTEVTELS_Context* c, M4OSA_Void** buffer)
{
    if (bad_context(c, buffer, "KBTEVTELS_getAvatarBuffer"))
        return KBTEVTELS_ERR_PARAMETER;
    if (c->avatarState != KBTEVTELS_kOpened)
        return KBTEVTELS_ERR_STATE;
    return KBTEVTELS_vbridge_getAvatarBuffer(c->vbridge, buffer);
}

// reach-kept: the feature engine's operation; the application layer does not call it
M4OSA_ERR KBTEVTELS_updateAvatarbuffer(KBTEVTELS_Context* c, M4VIFI_ImagePlane* planes)
{
    if (bad_context(c, planes, "KBTEVTELS_updateAvatarbuffer"))
        return KBTEVTELS_ERR_PARAMETER;
    if (c->avatarState != KBTEVTELS_kStarted)
        return KBTEVTELS_ERR_STATE;
    return KBTEVTELS_splmgr_updateAvatarbuffer(c->splmgr, planes);
}

// ---- Feature requests --------------------------------------------------------------------

namespace {

// The name of a code of the core, as its traces write it; null for a code without one.
const char* code_name(M4OSA_ERR e)
{
    switch (e) {
    case KBTEVTELS_ERR_PARAMETER:
        return "KBTEVTELS_ERR_PARAMETER";
    case KBTEVTELS_CAMERA_ERR_STATE:
        return "KBTEVTELS_CAMERA_ERR_STATE";
    case KBTEVTELS_AVATAR_ERR_STATE:
        return "KBTEVTELS_AVATAR_ERR_STATE";
    case KBTEVTELS_AVFILE_ERR_STATE:
        return "KBTEVTELS_AVFILE_ERR_STATE";
    case KBTEVTELS_CALLREC_ERR_STATE:
        return "KBTEVTELS_CALLREC_ERR_STATE";
    case KBTEVTELS_CAMERA_INTERFACE_NOT_SET:
        return "KBTEVTELS_CAMERA_INTERFACE_NOT_SET";
    case KBTEVTELS_AVATAR_FILE_NOT_OPENED:
        return "KBTEVTELS_AVATAR_FILE_NOT_OPENED";
    case KBTEVTELS_AVATAR_NOT_SUPPORTED:
        return "KBTEVTELS_AVATAR_NOT_SUPPORTED";
    case KBTEVTELS_FILESHARING_FILE_NOT_OPENED:
        return "KBTEVTELS_FILESHARING_FILE_NOT_OPENED";
    default:
        return nullptr;
    }
}

// Puts the engine into the error state; the run loop's full reset follows. The trace is
// "eVTelSCtrl: <why>. Returning with <the code's name>".
M4OSA_ERR fail_with_reset(KBTEVTELS_Context* c, M4OSA_ERR lastError, M4OSA_ERR result,
    KBTEVTELS_CallBackContext* completion, const char* why)
{
    KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineError);
    c->lastError = lastError;
    (void)KBTEVTELS_pushCommand(&c->internalFifo, kFullReset, 0, nullptr);
    (void)KBTEVTELS_freeCallback(completion);
    if (const char* name = code_name(result))
        EVT_TRACE(1, "eVTelSCtrl: %s. Returning with %s", why, name);
    else
        EVT_TRACE(1, "eVTelSCtrl: %s. Returning with 0x%x", why, result);
    return result;
}
M4OSA_ERR fail_with_reset(
    KBTEVTELS_Context* c, M4OSA_ERR e, KBTEVTELS_CallBackContext* completion, const char* why)
{
    return fail_with_reset(c, e, e, completion, why);
}

M4OSA_ERR post(KBTEVTELS_Context* c, M4OSA_Int32* component, M4OSA_Int32 componentState,
    M4OSA_Int32 engineState, M4OSA_UInt32 command, KBTEVTELS_CallBackContext* completion)
{
    *component = componentState;
    KBTEVTELS_setEngineState(c, engineState);
    (void)KBTEVTELS_pushCommand(&c->externalFifo, command, 0, completion);
    return KBTEVTELS_IO_PENDING;
}

bool refused_state(const KBTEVTELS_Context* c)
{
    return c->state == KBTEVTELS_kEngineError || c->state == KBTEVTELS_kEngineInvalid;
}

} // namespace

M4OSA_ERR KBTEVTELS_internalCloseRecord(KBTEVTELS_Context* c)
{
    // The recording is closed whatever the writer answers; a refusal (nothing was received, so
    // no file could be written) is its caller's to report.
    const M4OSA_ERR e = KBTEVTELS_filerecordmgr_close(c->recorder);
    KBTEVTELS_dropRecord(&c->maxSizeRecord);
    c->recordState = KBTEVTELS_kClosed;
    return e;
}

M4OSA_ERR KBTEVTELS_open(KBTEVTELS_Context* c, M4OSA_Int32 feature, const KBTEVTELS_OpenParams* p,
    KBTEVTELS_CallBackContext* completion, KBTEVTELS_OpenCallbacks* callbacks)
{
    if (!c)
        return KBTEVTELS_ERR_PARAMETER;
    if (feature > 6 || feature < 0 || !p) {
        KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineError);
        c->lastError = KBTEVTELS_ERR_PARAMETER;
        (void)KBTEVTELS_pushCommand(&c->internalFifo, kFullReset, 0, nullptr);
        EVT_TRACE(1,
            p ? "eVTelSCtrl: featureType is invalid in KBTEVTELS_open"
              : "eVTelSCtrl: pOpenParams is M4OSA_NULL in KBTEVTELS_open");
        return KBTEVTELS_ERR_PARAMETER;
    }
    KBTEVTELS_OpenCallbacks none{};
    KBTEVTELS_OpenCallbacks& cb = callbacks ? *callbacks : none;
    if (refused_state(c) || c->closeAllPending) {
        (void)KBTEVTELS_freeCallback(completion);
        switch (feature) {
        case KBTEVTELS_kCamera:
            KBTEVTELS_dropRecord(&cb.cameraError);
            break;
        case KBTEVTELS_kAvatar:
            KBTEVTELS_dropRecord(&cb.avatarError);
            break;
        case KBTEVTELS_kCallRecord:
            KBTEVTELS_dropRecord(&cb.maxSizeReached);
            break;
        case KBTEVTELS_kAVFile:
            KBTEVTELS_dropRecord(&cb.avFileError);
            break;
        default:
            return M4ERR_PARAMETER;
        }
        EVT_TRACE(1,
            "eVTelSCtrl: KBTEVTELS_open called in invalid state = 0x%x. Returning with "
            "KBTEVTELS_ERR_STATE",
            c->state);
        return KBTEVTELS_ERR_STATE;
    }
    switch (feature) {
    case KBTEVTELS_kCamera:
        // An open of another kind is no camera open: nothing is done, the record goes.
        if (p->kind != 0) {
            (void)KBTEVTELS_freeCallback(completion);
            return M4NO_ERROR;
        }
        if (!c->cameraGrabberSet) {
            (void)KBTEVTELS_freeCallback(completion);
            if (c->cameraState == KBTEVTELS_kOpened || c->cameraState == KBTEVTELS_kStarted) {
                KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineError);
                c->lastError = KBTEVTELS_ERR_PARAMETER;
                (void)KBTEVTELS_pushCommand(&c->internalFifo, kFullReset, 0, nullptr);
            } else {
                KBTEVTELS_dropRecord(&cb.cameraError);
            }
            EVT_TRACE(1,
                "eVTelSCtrl: KBTEVTELS_Open is called before setting Camera interface, "
                "returning KBTEVTELS_CAMERA_INTERFACE_NOT_SET");
            return KBTEVTELS_CAMERA_INTERFACE_NOT_SET;
        }
        if (c->cameraState != KBTEVTELS_kClosed)
            return fail_with_reset(c, KBTEVTELS_ERR_PARAMETER, KBTEVTELS_CAMERA_ERR_STATE,
                completion, "KBTEVTELS_open camera not closed");
        c->cameraErrorRecord = cb.cameraError;
        cb.cameraError = nullptr;
        return post(c, &c->cameraState, KBTEVTELS_kOpening, KBTEVTELS_kEngineOpening, kOpenCamera,
            completion);
    case KBTEVTELS_kAvatar:
        if (p->kind != 1) {
            (void)KBTEVTELS_freeCallback(completion);
            return M4NO_ERROR;
        }
        if (c->avatarState != KBTEVTELS_kClosed)
            return fail_with_reset(
                c, KBTEVTELS_AVATAR_ERR_STATE, completion, "KBTEVTELS_open avatar not closed");
        if (p->avatarType > 5)
            return fail_with_reset(c, KBTEVTELS_AVATAR_NOT_SUPPORTED, completion,
                "KBTEVTELS_open avatar type not supported");
        c->avatarPath = p->path;
        c->avatarType = p->avatarType;
        std::memcpy(c->avatarPlanes, p->avatarPlanes, sizeof c->avatarPlanes);
        c->avatarErrorRecord = cb.avatarError;
        cb.avatarError = nullptr;
        return post(c, &c->avatarState, KBTEVTELS_kOpening, KBTEVTELS_kEngineOpening, kOpenAvatar,
            completion);
    case KBTEVTELS_kCallRecord: {
        (void)KBTEVTELS_freeCallback(completion);
        if (p->recordMode != 0)
            return M4NO_ERROR;
        if (c->recordState != KBTEVTELS_kClosed) {
            KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineError);
            c->lastError = KBTEVTELS_CALLREC_ERR_STATE;
            (void)KBTEVTELS_pushCommand(&c->internalFifo, kFullReset, 0, nullptr);
            return KBTEVTELS_CALLREC_ERR_STATE;
        }
        const M4OSA_ERR e = KBTEVTELS_filerecordmgr_open(c->recorder, p->path, p->recordValue);
        c->recordState = KBTEVTELS_kOpened;
        // The records of an earlier recording go before this one's are kept.
        KBTEVTELS_dropRecord(&c->maxSizeRecord);
        KBTEVTELS_dropRecord(&c->recordErrorRecord);
        c->maxSizeRecord = cb.maxSizeReached;
        c->recordErrorRecord = cb.recordError;
        cb.maxSizeReached = cb.recordError = nullptr;
        return e;
    }
    case KBTEVTELS_kAVFile:
        if (c->avFileState != KBTEVTELS_kClosed)
            return fail_with_reset(
                c, KBTEVTELS_AVFILE_ERR_STATE, completion, "KBTEVTELS_open video file not closed");
        if (p->videoFileType != 0)
            return fail_with_reset(c, KBTEVTELS_AVFILE_TYPE_NOT_SUPPORTED, completion,
                "KBTEVTELS_open video file type not supported");
        c->avFileType = p->videoFileType;
        c->avFilePath = p->path;
        c->clipAudioMode = p->audioMode;
        c->avFileErrorRecord = cb.avFileError;
        cb.avFileError = nullptr;
        return post(c, &c->avFileState, KBTEVTELS_kOpening, KBTEVTELS_kEngineOpening, kOpenAVFile,
            completion);
    default:
        return KBTEVTELS_ERR_PARAMETER;
    }
}

M4OSA_ERR KBTEVTELS_start(
    KBTEVTELS_Context* c, M4OSA_Int32 feature, KBTEVTELS_CallBackContext* completion)
{
    if (!c)
        return KBTEVTELS_ERR_PARAMETER;
    if (feature > 6 || feature < 0)
        return fail_with_reset(c, KBTEVTELS_ERR_PARAMETER, completion, "KBTEVTELS_start feature");
    if (refused_state(c) || c->stopAllPending) {
        (void)KBTEVTELS_freeCallback(completion);
        return KBTEVTELS_ERR_STATE;
    }
    switch (feature) {
    case KBTEVTELS_kCamera:
        if (!c->cameraGrabberSet)
            return fail_with_reset(
                c, KBTEVTELS_CAMERA_INTERFACE_NOT_SET, completion, "KBTEVTELS_start camera");
        if (c->cameraState != KBTEVTELS_kOpened || c->avatarState == KBTEVTELS_kStarted
            || c->avFileState == KBTEVTELS_kStarted)
            return fail_with_reset(c, KBTEVTELS_CAMERA_ERR_STATE, completion,
                "KBTEVTELS_start, Stop the running mode.then start the new one");
        return post(c, &c->cameraState, KBTEVTELS_kStarting, KBTEVTELS_kEngineStarting,
            kStartCamera, completion);
    case KBTEVTELS_kAvatar:
        if (c->avatarState != KBTEVTELS_kOpened)
            return fail_with_reset(
                c, KBTEVTELS_AVATAR_FILE_NOT_OPENED, completion, "KBTEVTELS_start avatar");
        if (c->cameraState == KBTEVTELS_kStarted || c->avFileState == KBTEVTELS_kStarted)
            return fail_with_reset(
                c, KBTEVTELS_AVATAR_ERR_STATE, completion, "KBTEVTELS_start avatar");
        return post(c, &c->avatarState, KBTEVTELS_kStarting, KBTEVTELS_kEngineStarting,
            kStartAvatar, completion);
    case KBTEVTELS_kCallRecord:
        (void)KBTEVTELS_freeCallback(completion);
        if (c->recordState != KBTEVTELS_kOpened)
            return KBTEVTELS_CALLREC_NOT_OPENED;
        (void)KBTEVTELS_filerecordmgr_start(c->recorder);
        c->recordState = KBTEVTELS_kStarted;
        EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_start File recording is started.");
        return M4NO_ERROR;
    case KBTEVTELS_kAVFile:
        if (c->avFileState != KBTEVTELS_kOpened)
            return fail_with_reset(
                c, KBTEVTELS_FILESHARING_FILE_NOT_OPENED, completion, "KBTEVTELS_start file");
        if (c->cameraState == KBTEVTELS_kStarted || c->avatarState == KBTEVTELS_kStarted)
            return fail_with_reset(
                c, KBTEVTELS_AVFILE_ERR_STATE, completion, "KBTEVTELS_start file");
        return post(c, &c->avFileState, KBTEVTELS_kStarting, KBTEVTELS_kEngineStarting,
            kStartAVFile, completion);
    default:
        EVT_TRACE(1,
            "eVTelSCtrl: KBTEVTELS_start Video mode is wrong, Returning KBTEVTELS_ERR_PARAMETER");
        return KBTEVTELS_ERR_PARAMETER;
    }
}

M4OSA_ERR KBTEVTELS_stop(
    KBTEVTELS_Context* c, M4OSA_Int32 feature, KBTEVTELS_CallBackContext* completion)
{
    if (!c)
        return KBTEVTELS_ERR_PARAMETER;
    if (feature > 6 || feature < 0) {
        KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineError);
        c->lastError = KBTEVTELS_ERR_PARAMETER;
        (void)KBTEVTELS_pushCommand(&c->internalFifo, kFullReset, 0, nullptr);
        return KBTEVTELS_ERR_PARAMETER;
    }
    if (c->state == KBTEVTELS_kEngineInvalid) {
        (void)KBTEVTELS_freeCallback(completion);
        return KBTEVTELS_ERR_STATE;
    }
    struct Row {
        M4OSA_Int32* state;
        M4OSA_UInt32 command;
        M4OSA_ERR error;
    };
    Row row{};
    switch (feature) {
    case KBTEVTELS_kCamera:
        row = {&c->cameraState, kStopCamera, KBTEVTELS_CAMERA_ERR_STATE};
        break;
    case KBTEVTELS_kAvatar:
        row = {&c->avatarState, kStopAvatar, KBTEVTELS_AVATAR_ERR_STATE};
        break;
    case KBTEVTELS_kCallRecord:
        row = {&c->recordState, kStopRecord, KBTEVTELS_CALLREC_ERR_STATE};
        break;
    case KBTEVTELS_kAVFile:
        row = {&c->avFileState, kStopAVFile, KBTEVTELS_AVFILE_ERR_STATE};
        break;
    case KBTEVTELS_kAll:
        c->stopAllPending = 1;
        return KBTEVTELS_internalStopAll(c, completion);
    default:
        EVT_TRACE(1,
            "eVTelSCtrl: KBTEVTELS_stop, Nothing running to stop, Returning "
            "KBTEVTELS_ERR_PARAMETER");
        return KBTEVTELS_ERR_PARAMETER;
    }
    if (*row.state != KBTEVTELS_kStarted)
        return fail_with_reset(c, row.error, completion, "KBTEVTELS_stop of a feature not started");
    return post(
        c, row.state, KBTEVTELS_kStopping, KBTEVTELS_kEngineStopping, row.command, completion);
}

M4OSA_ERR KBTEVTELS_close(
    KBTEVTELS_Context* c, M4OSA_Int32 feature, KBTEVTELS_CallBackContext* completion)
{
    if (!c)
        return KBTEVTELS_ERR_PARAMETER;
    if (feature > 6 || feature < 0)
        return fail_with_reset(c, KBTEVTELS_ERR_PARAMETER, completion, "KBTEVTELS_close feature");
    if (c->state == KBTEVTELS_kEngineInvalid) {
        (void)KBTEVTELS_freeCallback(completion);
        return KBTEVTELS_ERR_STATE;
    }
    switch (feature) {
    case KBTEVTELS_kCamera:
        if (c->cameraState != KBTEVTELS_kOpened)
            return fail_with_reset(
                c, KBTEVTELS_CAMERA_ERR_STATE, completion, "KBTEVTELS_close camera");
        return post(c, &c->cameraState, KBTEVTELS_kClosing, KBTEVTELS_kEngineClosing, kCloseCamera,
            completion);
    case KBTEVTELS_kAvatar:
        if (c->avatarState != KBTEVTELS_kOpened)
            return fail_with_reset(
                c, KBTEVTELS_AVATAR_ERR_STATE, completion, "KBTEVTELS_close avatar");
        return post(c, &c->avatarState, KBTEVTELS_kClosing, KBTEVTELS_kEngineClosing, kCloseAvatar,
            completion);
    case KBTEVTELS_kCallRecord:
        (void)KBTEVTELS_freeCallback(completion);
        if (c->recordState != KBTEVTELS_kOpened)
            return KBTEVTELS_CALLREC_ERR_STATE;
        if (const M4OSA_ERR e = KBTEVTELS_internalCloseRecord(c); e != M4NO_ERROR) {
            EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_close File recording closed with error 0x%x", e);
            return e;
        }
        EVT_TRACE(1, "eVTelSCtrl: KBTEVTELS_close File recording is closed");
        return M4NO_ERROR;
    case KBTEVTELS_kAVFile:
        if (c->avFileState != KBTEVTELS_kOpened) {
            (void)KBTEVTELS_freeCallback(completion);
            return KBTEVTELS_AVFILE_ERR_STATE;
        }
        return post(c, &c->avFileState, KBTEVTELS_kClosing, KBTEVTELS_kEngineClosing, kCloseAVFile,
            completion);
    case KBTEVTELS_kAll:
        c->closeAllPending = 1;
        return KBTEVTELS_internalCloseAll(c, completion);
    default:
        return KBTEVTELS_ERR_PARAMETER;
    }
}

// reach-kept: nothing in the system calls it: its command is one the run loop does not know
M4OSA_ERR KBTEVTELS_reset(KBTEVTELS_Context* c, KBTEVTELS_CallBackContext* completion)
{
    if (!c) {
        (void)KBTEVTELS_freeCallback(completion);
        return KBTEVTELS_ERR_PARAMETER;
    }
    // Nothing in the system asks for it: the run loop meets the command as a bad state.
    (void)KBTEVTELS_pushCommand(&c->externalFifo, kFullReset, 0, completion);
    return KBTEVTELS_IO_PENDING;
}

M4OSA_ERR KBTEVTELS_internalStopAll(KBTEVTELS_Context* c, KBTEVTELS_CallBackContext* completion)
{
    c->stopAllRecord = completion;
    struct Row {
        M4OSA_Int32* state;
        M4OSA_UInt32 command;
        const char* trace;
    };
    const Row rows[] = {
        {&c->cameraState, kStopCamera, "eVTelSCtrl: KBTEVTELS_stop, Camera is being stopped now"},
        {&c->avatarState, kStopAvatar, "eVTelSCtrl: KBTEVTELS_stop, Avatar is being stopped now"},
        {&c->avFileState, kStopAVFile,
            "eVTelSCtrl: KBTEVTELS_stop, file sharing is being stopped now"},
        {&c->recordState, kStopRecord,
            "eVTelSCtrl: KBTEVTELS_stop,call recording is being stopped now"},
    };
    for (const Row& r : rows)
        if (*r.state == KBTEVTELS_kStarted) {
            EVT_TRACE(1, "%s", r.trace);
            (void)post(
                c, r.state, KBTEVTELS_kStopping, KBTEVTELS_kEngineStopping, r.command, nullptr);
        }
    return KBTEVTELS_IO_PENDING;
}

M4OSA_ERR KBTEVTELS_internalCloseAll(KBTEVTELS_Context* c, KBTEVTELS_CallBackContext* completion)
{
    c->closeAllRecord = completion;
    struct Row {
        M4OSA_Int32* state;
        M4OSA_UInt32 command;
    };
    const Row rows[] = {{&c->cameraState, kCloseCamera}, {&c->avatarState, kCloseAvatar},
        {&c->avFileState, kCloseAVFile}};
    for (const Row& r : rows)
        if (*r.state == KBTEVTELS_kOpened)
            (void)post(
                c, r.state, KBTEVTELS_kClosing, KBTEVTELS_kEngineClosing, r.command, nullptr);
    if (c->recordState == KBTEVTELS_kOpened)
        (void)KBTEVTELS_internalCloseRecord(c);
    return KBTEVTELS_IO_PENDING;
}

// ---- Notices -----------------------------------------------------------------------------

M4OSA_ERR KBTEVTELS_executeVideoGrabCallback(
    M4OSA_Context context, M4OSA_ERR result, M4OSA_UInt32 kind)
{
    auto* c = static_cast<KBTEVTELS_Context*>(context);
    static const M4OSA_UInt32 commands[] = {0, kVgOpened, kVgClosed, kVgPowerOn, kVgPowerOff};
    if (!c || kind < 1 || kind > 4) {
        EVT_TRACE(1,
            "eVTelSCtrl: KBTEVTELS_executeVideoGrabCallback is returning with "
            "M4ERR_PARAMETER");
        return M4ERR_PARAMETER;
    }
    return KBTEVTELS_pushCommand(
        &c->callbackFifo, commands[kind], static_cast<M4OSA_Int32>(result), c->cameraPending);
}

M4OSA_ERR KBTEVTELS_executeVPSMgrCallback(
    M4OSA_Context context, M4OSA_ERR result, M4OSA_UInt32 kind)
{
    auto* c = static_cast<KBTEVTELS_Context*>(context);
    if (!c || kind > 3)
        return M4ERR_PARAMETER;
    return KBTEVTELS_pushCommand(
        &c->callbackFifo, kVpsOpened + kind, static_cast<M4OSA_Int32>(result), c->avFilePending);
}

// ---- Reset -------------------------------------------------------------------------------

namespace {

KBTEVTELS_CallBackContext* make_record(KBTEVTELS_Context* c, KBTEVTELS_CallBackFct f)
{
    KBTEVTELS_CallBackContext* r = nullptr;
    return KBTEVTELS_initCallback(&r, c, f) == M4NO_ERROR ? r : nullptr;
}

M4OSA_ERR camera_closed(M4OSA_Context context, M4OSA_ERR)
{
    static_cast<KBTEVTELS_Context*>(context)->resetDone[kResetCamera] = 1;
    return M4NO_ERROR;
}

M4OSA_ERR camera_stopped(M4OSA_Context context, M4OSA_ERR)
{
    auto* c = static_cast<KBTEVTELS_Context*>(context);
    if (KBTEVTELS_close(c, KBTEVTELS_kCamera, make_record(c, camera_closed))
        != KBTEVTELS_IO_PENDING)
        c->resetDone[kResetCamera] = 1;
    return M4NO_ERROR;
}

// The close of a still image or a video file that a reset asked for: the reset is done, or
// (for a reset of that component alone) its record learns the outcome.
void transmit_closed(KBTEVTELS_Context* c, int done, KBTEVTELS_CallBackContext** resetRecord,
    KBTEVTELS_CallBackContext** errorRecord, M4OSA_ERR result)
{
    if (c->fullReset) {
        c->resetDone[done] = 1;
        return;
    }
    // A close that went well still reports the failure that made the reset.
    const M4OSA_ERR outcome = M4OSA_ERR_IS_ERROR(result) ? result : c->lastError;
    KBTEVTELS_CallBackContext* r = *resetRecord;
    *resetRecord = nullptr;
    if (*errorRecord == r)
        *errorRecord = nullptr;
    (void)KBTEVTELS_executeCallback(r, outcome);
    (void)KBTEVTELS_freeCallback(r);
    KBTEVTELS_dropRecord(errorRecord);
}

M4OSA_ERR avatar_closed(M4OSA_Context context, M4OSA_ERR result)
{
    auto* c = static_cast<KBTEVTELS_Context*>(context);
    transmit_closed(c, kResetAvatar, &c->avatarResetRecord, &c->avatarErrorRecord, result);
    return M4NO_ERROR;
}

M4OSA_ERR avatar_stopped(M4OSA_Context context, M4OSA_ERR)
{
    auto* c = static_cast<KBTEVTELS_Context*>(context);
    if (KBTEVTELS_close(c, KBTEVTELS_kAvatar, make_record(c, avatar_closed))
        != KBTEVTELS_IO_PENDING)
        avatar_closed(c, c->lastError);
    return M4NO_ERROR;
}

M4OSA_ERR avfile_closed(M4OSA_Context context, M4OSA_ERR result)
{
    auto* c = static_cast<KBTEVTELS_Context*>(context);
    transmit_closed(c, kResetAVFile, &c->avFileResetRecord, &c->avFileErrorRecord, result);
    return M4NO_ERROR;
}

M4OSA_ERR avfile_stopped(M4OSA_Context context, M4OSA_ERR)
{
    auto* c = static_cast<KBTEVTELS_Context*>(context);
    if (KBTEVTELS_close(c, KBTEVTELS_kAVFile, make_record(c, avfile_closed))
        != KBTEVTELS_IO_PENDING)
        avfile_closed(c, c->lastError);
    return M4NO_ERROR;
}

void record_reset_done(KBTEVTELS_Context* c)
{
    if (c->fullReset) {
        c->resetDone[kResetRecord] = 1;
        return;
    }
    KBTEVTELS_CallBackContext* r = c->recordResetRecord;
    c->recordResetRecord = nullptr;
    if (c->recordErrorRecord == r)
        c->recordErrorRecord = nullptr;
    (void)KBTEVTELS_executeCallback(r, c->lastError);
    (void)KBTEVTELS_freeCallback(r);
    KBTEVTELS_dropRecord(&c->recordErrorRecord);
}

M4OSA_ERR record_stopped(M4OSA_Context context, M4OSA_ERR)
{
    auto* c = static_cast<KBTEVTELS_Context*>(context);
    (void)KBTEVTELS_internalCloseRecord(c);
    record_reset_done(c);
    return M4NO_ERROR;
}

// Resets one transmit feature: a started one is stopped and then closed, an opened one closed.
void reset_transmit(KBTEVTELS_Context* c, M4OSA_Int32 state, M4OSA_Int32 feature, int done,
    KBTEVTELS_CallBackFct stopped, KBTEVTELS_CallBackFct closed,
    KBTEVTELS_CallBackContext** resetRecord, KBTEVTELS_CallBackContext** errorRecord)
{
    M4OSA_ERR e = M4ERR_STATE;
    if (state == KBTEVTELS_kStarted)
        e = KBTEVTELS_stop(c, feature, make_record(c, stopped));
    else if (state == KBTEVTELS_kOpened)
        e = KBTEVTELS_close(c, feature, make_record(c, closed));
    if (e == KBTEVTELS_IO_PENDING)
        return;
    if (c->fullReset)
        c->resetDone[done] = 1;
    else
        transmit_closed(c, done, resetRecord, errorRecord, c->lastError);
}

} // namespace

M4OSA_ERR KBTEVTELS_internalReset(
    KBTEVTELS_Context* c, M4OSA_Int32 component, KBTEVTELS_CallBackContext* completion)
{
    const bool all = component == KBTEVTELS_kAll;
    if (all) {
        c->fullReset = 1;
        (void)KBTEVTELS_abridge_setResetFlag(c->abridge);
        (void)KBTEVTELS_vbridge_setResetFlag(c->vbridge);
    } else {
        c->fullReset = 0;
    }
    if (all || component == KBTEVTELS_kCamera) {
        M4OSA_ERR e = M4ERR_STATE;
        if (c->cameraState == KBTEVTELS_kStarted)
            e = KBTEVTELS_stop(c, KBTEVTELS_kCamera, make_record(c, camera_stopped));
        else if (c->cameraState == KBTEVTELS_kOpened)
            e = KBTEVTELS_close(c, KBTEVTELS_kCamera, make_record(c, camera_closed));
        if (e != KBTEVTELS_IO_PENDING)
            c->resetDone[kResetCamera] = 1;
    }
    if (all || component == KBTEVTELS_kAvatar) {
        if (!all)
            c->avatarResetRecord = completion;
        reset_transmit(c, c->avatarState, KBTEVTELS_kAvatar, kResetAvatar, avatar_stopped,
            avatar_closed, &c->avatarResetRecord, &c->avatarErrorRecord);
    }
    if (all || component == KBTEVTELS_kAVFile) {
        if (!all)
            c->avFileResetRecord = completion;
        reset_transmit(c, c->avFileState, KBTEVTELS_kAVFile, kResetAVFile, avfile_stopped,
            avfile_closed, &c->avFileResetRecord, &c->avFileErrorRecord);
    }
    if (all || component == KBTEVTELS_kCallRecord) {
        if (!all)
            c->recordResetRecord = completion;
        if (c->recordState == KBTEVTELS_kStarted
            && KBTEVTELS_stop(c, KBTEVTELS_kCallRecord, make_record(c, record_stopped))
                == KBTEVTELS_IO_PENDING) {
        } else {
            if (c->recordState == KBTEVTELS_kOpened)
                (void)KBTEVTELS_internalCloseRecord(c);
            record_reset_done(c);
        }
    }
    EVT_TRACE(1, "eVTelSCtrl: Internal KBTEVTELS_internalReset is returning err/warn = 0x%x", 0);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_internalResetComponents(KBTEVTELS_Context* c)
{
    (void)KBTEVTELS_abridge_reset(c->abridge);
    (void)KBTEVTELS_vbridge_reset(c->vbridge);
    (void)KBTEVTELS_splmgr_reset(c->splmgr);
    (void)KBTEVTELS_filerecordmgr_reset(c->recorder);
    (void)KBTEVTELS_vpsmgr_reset(c->vpsmgr);
    c->cameraState = c->avatarState = c->avFileState = c->recordState = KBTEVTELS_kClosed;
    KBTEVTELS_setEngineState(c, KBTEVTELS_kEngineIdle);
    for (auto& d : c->resetDone)
        d = 0;
    flush_all(c);
    return M4NO_ERROR;
}

// ---- Camera grabber steps ----------------------------------------------------------------

M4OSA_ERR KBTEVTELS_internalOpenVG(KBTEVTELS_Context* c)
{
    M4OSA_ERR e
        = KBTEVTELS_vbridge_setVGCallBack(c->vbridge, c, KBTEVTELS_executeVideoGrabCallback);
    if (e == M4NO_ERROR && !c->cameraFrameRecord)
        e = KBTEVTELS_initCallback(
            &c->cameraFrameRecord, c->vbridge, KBTEVTELS_vbridge_newFrameCallback);
    if (e == M4NO_ERROR) {
        const M4VG_OpenParams qcif{5, 0};
        e = KBTEVTELS_vbridge_asyncOpenVG(c->vbridge, &qcif, c->cameraFrameRecord);
    }
    EVT_TRACE(2, "eVTelSCtrl: KBTEVTELS_vbridge_asyncOpenVG retunred err/warn = 0x%x", e);
    return e;
}

M4OSA_ERR KBTEVTELS_internalCloseVG(KBTEVTELS_Context* c)
{
    KBTEVTELS_dropRecord(&c->cameraFrameRecord);
    const M4OSA_ERR e = KBTEVTELS_vbridge_asyncCloseVG(c->vbridge);
    EVT_TRACE(2, "eVTelSCtrl: KBTEVTELS_vbridge_asyncCloseVG retunred err/warn = 0x%x", e);
    return e;
}

M4OSA_ERR KBTEVTELS_internalStartVG(KBTEVTELS_Context* c)
{
    const M4OSA_ERR e = KBTEVTELS_vbridge_asyncPowerOnCamera(c->vbridge);
    EVT_TRACE(2, "eVTelSCtrl: KBTEVTELS_vbridge_asyncPowerOnCamera retunred err/warn = 0x%x", e);
    return e;
}

M4OSA_ERR KBTEVTELS_internalStopVG(KBTEVTELS_Context* c)
{
    const M4OSA_ERR e = KBTEVTELS_vbridge_asyncPowerOffCamera(c->vbridge);
    EVT_TRACE(2, "eVTelSCtrl: KBTEVTELS_vbridge_asyncPowerOffCamera retunred err/warn = 0x%x", e);
    return e;
}
