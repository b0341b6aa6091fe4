// Video-file sending: the clip manager, which the engine core and the run loop drive and which
// reports each completed step through the clip callback, and the player adaptation layer, which
// runs the media player with the video bridge as its video presenter and the audio bridge as its
// audio presenter, loops the clip at its end and gives the player the clip's audio clock. All on
// the feature thread: the player's work and its completions run inside the process call.
#include <cstring>

#include "KBTEVTELS_managers.h"
#include "M4OSA_Memory.h"
#include "M4VPS_API.h"

// Plays a clip file as the source of a call's pictures and sound, in two layers joined by a table
// of functions. The manager makes an adaptation context for each clip it opens, and that context
// makes the player and ties it to the two bridges. Every step passes a one-shot record down; when
// the player finishes, often inside a later process call, the record runs and the manager turns it
// into a numbered notice. The table has to be handed over before the first open, and start and
// stop need an open clip.
#define VPS_TRACE(level, ...)                                                                      \
    KBTEVTELS_dbg_traceFunction(__LINE__, __FILE__, KBTEVTELS_VPSMGR_ID, level, __VA_ARGS__)
#define MPAL_TRACE(level, ...)                                                                     \
    KBTEVTELS_dbg_traceFunction(__LINE__, __FILE__, KBTEVTELS_MPAL_ID, level, __VA_ARGS__)

// One clip's player and what it is tied to. The player and both presenter tables are made by the
// open and released by the close, so a close must come before the clean-up that frees this
// context.
struct KBTEVTELS_mpal_Context {
    M4OSA_Context player;
    // The single slot for the step in progress, so one step at a time can wait for its completion.
    // It is null when no caller waits, as during the replay at the clip's end.
    KBTEVTELS_CallBackContext* callerRecord;
    KBTEVTELS_vbridge_Context* vbridge;
    KBTEVTELS_abridge_Context* abridge;
    // A copy inside the context, because the player is given its address and the caller's
    // parameters need not outlive init.
    M4OSA_FileReaderOps reader;
    M4OSA_Int32 mediaType;
    KBTEVTELS_ClockFct systemClock;
    KBTEVTELS_SleepFct sleep;
    KBTEVTELS_ClockFct audioClock;
    M4VP_Interface* vpTable;
    M4AP_Interface* apTable;
};

// The manager outlives its clips: core, params, ops and notice stay, while mpal comes and goes
// with each clip and is null when none is open.
struct KBTEVTELS_vpsmgr_Context {
    M4OSA_Context core;
    KBTEVTELS_mpal_Context* mpal;
    // Kept whole because every open builds a new adaptation context from it.
    KBTEVTELS_vpsmgr_Params params;
    KBTEVTELS_MpalInterface ops;
    KBTEVTELS_NoticeFct notice;
};

namespace {

constexpr M4OSA_UInt32 kAudioTypes[] = {0x4, 0x8, 0x2, 0x10}; // AMR-NB, AMR-WB, AAC, MP3
constexpr M4OSA_UInt32 kVideoTypes[]
    = {0x2000, 0x4000, 0x10000, 0x8000}; // MPEG-4, H.263, H.264, MJPEG

M4OSA_ERR pending_of(M4OSA_ERR e) { return e == M4WAR_VPS_PENDING ? KBTEVTELS_MPAL_IO_PENDING : e; }

// The player's clocks and wait, through the functions the feature engine was given.
KBTEVTELS_mpal_Context* gClockOwner = nullptr;
// Ignores the context the player passes and finds the clock through gClockOwner, which mpal_open
// sets and mpal_cleanUp clears. Without an owner or a clock the time reads 0.0.
double player_clock(M4OSA_Context)
{
    return gClockOwner && gClockOwner->systemClock ? gClockOwner->systemClock(nullptr) : 0.0;
}
M4OSA_Void player_wait(M4OSA_Context, M4OSA_UInt32 ms)
{
    if (gClockOwner && gClockOwner->sleep)
        gClockOwner->sleep(nullptr, ms);
}

void run_caller(KBTEVTELS_mpal_Context* m, M4OSA_ERR result)
{
    KBTEVTELS_CallBackContext* r = m->callerRecord;
    // Emptied before the record runs, so that a step started from inside the callback can put its
    // own record in the slot. The record is freed afterwards, so whoever passed it must not free
    // it once it has run.
    m->callerRecord = nullptr;
    (void)KBTEVTELS_executeCallback(r, result);
    (void)KBTEVTELS_freeCallback(r);
}

bool one_of(M4OSA_UInt32 flags, const M4OSA_UInt32 (&types)[4])
{
    for (M4OSA_UInt32 t : types)
        if (flags & t)
            return true;
    return false;
}

// Runs when the player has opened the file and decides whether the clip can be sent. The first
// failure stays in e and skips the later checks. With flags 0x2008, a clip with sound and picture
// passes both tests (0x8 and 0x2000); with 0x2000 alone, a clip that has sound is refused. A clip
// without sound skips the audio test.
M4OSA_ERR open_done(M4OSA_Context context, M4OSA_ERR result)
{
    auto* m = static_cast<KBTEVTELS_mpal_Context*>(context);
    M4OSA_ERR e = result;
    if (e == M4NO_ERROR) {
        M4OSA_UInt32 flags = 0;
        M4OSA_Bool audio = 0, video = 0;
        double duration = 0;
        e = M4VPS_getStreamsTypes(m->player, &flags);
        if (e == M4NO_ERROR)
            e = M4VPS_hasAudio(m->player, &audio);
        if (e == M4NO_ERROR && audio && !one_of(flags, kAudioTypes))
            e = M4ERR_BAD_OPTION_ID;
        if (e == M4NO_ERROR)
            e = M4VPS_getMovieDuration(m->player, &duration);
        if (e == M4NO_ERROR) {
            MPAL_TRACE(2, "MPAL : Clip duration is %lf", duration);
            e = M4VPS_hasVideo(m->player, &video);
            (void)KBTEVTELS_vbridge_setVideoFlag(m->vbridge, video);
        }
        if (e == M4NO_ERROR && video && !one_of(flags, kVideoTypes))
            e = M4ERR_BAD_OPTION_ID;
        if (e == M4NO_ERROR && video) {
            // The size is only traced: the player answers it once its open has settled.
            M4OSA_UInt32 w = 0, h = 0;
            if (M4VPS_getVideoStreamSize(m->player, &w, &h) == M4NO_ERROR)
                MPAL_TRACE(2, "MPAL: video %u x %u", w, h);
        }
    }
    // A clip that cannot be played is reported as the open's outcome, so that the feature does
    // not wait for an open that never completes.
    if (e == M4WAR_NO_MORE_AU)
        e = M4ERR_BAD_OPTION_ID;
    if (e != M4NO_ERROR)
        MPAL_TRACE(1, "MPAL: the clip cannot be played: 0x%x", e);
    run_caller(m, e);
    return M4NO_ERROR;
}

// Shared by start, stop and the replay at the clip's end. A replay has no caller, hence the test
// of the slot.
M4OSA_ERR start_done(M4OSA_Context context, M4OSA_ERR result)
{
    auto* m = static_cast<KBTEVTELS_mpal_Context*>(context);
    if (m->callerRecord)
        run_caller(m, result);
    return M4NO_ERROR;
}

} // namespace

// The clip's audio clock: system milliseconds since the last start or loop.
double SetAudioClock(M4OSA_Context player)
{
    M4OSA_Context presenter = nullptr;
    if (M4VPS_getAudioPresenter(player, &presenter) != M4NO_ERROR || !presenter)
        return 0.0;
    // The cast holds because mpal_open gave the player the audio bridge itself as the presenter's
    // context.
    auto* a = static_cast<KBTEVTELS_abridge_Context*>(presenter);
    double clock = 0, last = 0, now = 0;
    M4OSA_UInt8 reset = 0;
    (void)KBTEVTELS_abridge_apGetTime(a, &clock, &last, &now, &reset);
    if (reset) {
        clock = 0.0;
        reset = 0;
    } else {
        // Adds the time passed since the previous call. With clock 1200, last 5000 and now 5040
        // the result is 1240, and 5040 is handed back as the point to measure from next. After a
        // reset the count starts at the first call that sees the flag, not at the moment it was
        // set.
        clock += now - last;
    }
    (void)KBTEVTELS_abridge_apSetTime(a, clock, now, reset);
    (void)KBTEVTELS_abridge_apResetPlayBackOver(a);
    return clock;
}

M4OSA_ERR KBTEVTELS_mpal_init(KBTEVTELS_mpal_Context** out, const KBTEVTELS_vpsmgr_Params* p)
{
    auto* m = static_cast<KBTEVTELS_mpal_Context*>(
        M4OSA_malloc(sizeof(KBTEVTELS_mpal_Context), KBTEVTELS_MPAL_ID, "apContext"));
    if (!m) {
        MPAL_TRACE(1, "MPAL: mpal context memory allocation failed. Returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    std::memset(m, 0, sizeof *m);
    m->vbridge = p->videoBridge;
    m->abridge = p->audioBridge;
    m->reader = p->reader;
    m->systemClock = p->systemClock;
    m->sleep = p->sleep;
    m->audioClock = p->audioClock;
    *out = m;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_mpal_cleanUp(KBTEVTELS_mpal_Context** m)
{
    if (m && *m) {
        // The clock functions reach this context through the global, so it has to be dropped
        // before the memory goes.
        if (gClockOwner == *m)
            gClockOwner = nullptr;
        M4OSA_free(*m);
        *m = nullptr;
    }
    return M4NO_ERROR;
}

// Makes the player, ties it to the clocks and both bridges, then starts the open, whose outcome
// arrives through open_done. After a failure past M4VPS_init the player and any table already made
// stay in the context, and the caller has to close it to release them.
M4OSA_ERR KBTEVTELS_mpal_open(KBTEVTELS_mpal_Context* m, const M4OSA_Char* path,
    M4OSA_UInt32 selector, M4OSA_UInt32 audioMode, KBTEVTELS_CallBackContext* caller)
{
    M4OSA_ERR e = M4VPS_init(&m->player, &m->reader, &m->reader, &m->reader);
    if (e != M4NO_ERROR) {
        MPAL_TRACE(1, "MPAL: M4VPS_init returned err/warn = 0x%x", e);
        // A null player tells mpal_close that there is nothing to close or clean up.
        m->player = nullptr;
        return e;
    }
    M4OSA_UInt8 ignoreAudio = 0; // the clip's audio is opened: the audio bridge serves it
    (void)M4VPS_setOption(m->player, 0x81700005, &ignoreAudio);
    m->callerRecord = caller;
    // Set before the clocks are installed, so that they find their owner from the first time the
    // player asks.
    gClockOwner = m;
    e = M4VPS_initClocks(m->player, player_clock, SetAudioClock, player_wait);
    if (e == M4NO_ERROR)
        e = KBTEVTELS_vbridge_getVPInterface(&m->vpTable);
    if (e == M4NO_ERROR)
        e = m->vpTable->setOutputFilter(m->vbridge, M4VIFI_YUV420toYUV420, nullptr);
    if (e == M4NO_ERROR)
        e = M4VPS_setVideoPresenter(m->player, m->vbridge, m->vpTable);
    if (e == M4NO_ERROR)
        e = KBTEVTELS_abridge_getAPInterface(&m->apTable);
    if (e == M4NO_ERROR)
        e = KBTEVTELS_abridge_apSetAudioMode(m->abridge, audioMode);
    if (e == M4NO_ERROR)
        e = M4VPS_setAudioPresenter(m->player, m->abridge, m->apTable);
    // Only selector 0 is accepted. The refusal goes through the common error exit below, which
    // empties the caller's slot.
    if (e == M4NO_ERROR && selector != 0) {
        m->mediaType = -1;
        MPAL_TRACE(1, "MPAL: KBTEVTELS_mpal_open is returning M4ERR_BAD_STREAM_ID");
        e = static_cast<M4OSA_ERR>(0x80000006);
    }
    if (e != M4NO_ERROR) {
        MPAL_TRACE(1, "MPAL: the player's set-up returned err/warn = 0x%x", e);
        m->callerRecord = nullptr;
        return e;
    }
    m->mediaType = 0;
    KBTEVTELS_CallBackContext* r = nullptr;
    e = KBTEVTELS_initCallback(&r, m, open_done);
    if (e != M4NO_ERROR) {
        m->callerRecord = nullptr;
        return e;
    }
    e = M4VPS_open(m->player, const_cast<M4OSA_Char*>(path), M4VPS_kMedia3GP, r);
    if (e == M4NO_ERROR || e == M4WAR_VPS_PENDING)
        return pending_of(e);
    MPAL_TRACE(1, "MPAL: M4VPS_open is returning err/warn=0x%x", e);
    // The player freed the record it refused; the caller learns of the failure from the result.
    m->callerRecord = nullptr;
    return e;
}

// The final 1 given to apSetTime makes the clip's audio clock restart from 0 on its next reading.
// On failure the caller's record is dropped without being run, so it remains the caller's to free.
M4OSA_ERR KBTEVTELS_mpal_start(KBTEVTELS_mpal_Context* m, KBTEVTELS_CallBackContext* caller)
{
    (void)KBTEVTELS_abridge_apSetTime(m->abridge, 0.0, 0.0, 1);
    m->callerRecord = caller;
    KBTEVTELS_CallBackContext* r = nullptr;
    M4OSA_ERR e = KBTEVTELS_initCallback(&r, m, start_done);
    if (e == M4NO_ERROR)
        e = M4VPS_play(m->player, r);
    if (e == M4NO_ERROR || e == M4WAR_VPS_PENDING)
        return pending_of(e);
    MPAL_TRACE(1, "MPAL: M4VPS_play is returning err/warn=0x%x", e);
    m->callerRecord = nullptr;
    return e;
}

M4OSA_ERR KBTEVTELS_mpal_stop(KBTEVTELS_mpal_Context* m, KBTEVTELS_CallBackContext* caller)
{
    m->callerRecord = caller;
    KBTEVTELS_CallBackContext* r = nullptr;
    M4OSA_ERR e = KBTEVTELS_initCallback(&r, m, start_done);
    if (e == M4NO_ERROR)
        e = M4VPS_stop(m->player, r);
    if (e == M4NO_ERROR || e == M4WAR_VPS_PENDING)
        return pending_of(e);
    MPAL_TRACE(1, "MPAL: M4VPS_stop is returning err/warn=0x%x", e);
    // Unlike open and start, a failed stop runs the caller's record with the error, which also
    // frees it. The caller must not free it again.
    run_caller(m, e);
    return e;
}

M4OSA_ERR KBTEVTELS_mpal_process(KBTEVTELS_mpal_Context* m)
{
    const M4OSA_ERR e = M4VPS_runLoop(m->player);
    if (e == M4NO_ERROR)
        return M4NO_ERROR;
    // Reaching the end is not passed up: the process call reports success and the clip goes round
    // again without a new notice.
    if (e == M4WAR_NO_MORE_AU) {
        // The end of the clip: it plays again from its start, on a clock from 0.
        (void)KBTEVTELS_abridge_apSetTime(m->abridge, 0.0, 0.0, 1);
        KBTEVTELS_CallBackContext* r = nullptr;
        if (KBTEVTELS_initCallback(&r, m, start_done) == M4NO_ERROR)
            (void)M4VPS_play(m->player, r);
        return M4NO_ERROR;
    }
    MPAL_TRACE(2, "MPAL: M4VPS_runLoop returned 0x%x", e);
    // The run loop's warnings are traced and then count as success; a real error alone reaches the
    // manager.
    return M4OSA_ERR_IS_ERROR(e) ? e : M4NO_ERROR;
}

// Works to the end within the call: the player is closed and cleaned up, the caller's record runs,
// and then the tables are freed.
M4OSA_ERR KBTEVTELS_mpal_close(KBTEVTELS_mpal_Context* m, KBTEVTELS_CallBackContext* caller)
{
    m->callerRecord = caller;
    M4OSA_ERR e = m->player ? M4VPS_close(m->player) : M4NO_ERROR;
    // Only an error stops the teardown, leaving the player and tables in place and the caller's
    // record unused. A warning lets it go on.
    if (M4OSA_ERR_IS_ERROR(e)) {
        MPAL_TRACE(1, "MPAL: M4VPS_close is returning err/warn=0x%x", e);
        m->callerRecord = nullptr;
        return e;
    }
    e = m->player ? M4VPS_cleanUp(m->player) : M4NO_ERROR;
    if (e != M4NO_ERROR)
        MPAL_TRACE(1, "MPAL: M4VPS_cleanUp is returning err/warn=0x%x", e);
    m->player = nullptr;
    run_caller(m, e);
    // The player was given both tables, so they are freed after its clean-up.
    M4OSA_free(m->vpTable);
    m->vpTable = nullptr;
    M4OSA_free(m->apTable);
    m->apTable = nullptr;
    return e;
}

// ---- Clip manager --------------------------------------------------------------------------

namespace {

// The one way results reach the core. The kinds are 0 for open, 1 for start, 2 for stop and 3 for
// close; without a notice function the step counts as done.
M4OSA_ERR notify(KBTEVTELS_vpsmgr_Context* v, M4OSA_ERR result, M4OSA_UInt32 kind)
{
    const M4OSA_ERR e = v->notice ? v->notice(v->core, result, kind) : M4NO_ERROR;
    if (e != M4NO_ERROR)
        VPS_TRACE(1, "VPSMGR: executeCallback() function is returning err/warn =0x%x", e);
    return e;
}
// Passes a failure on as well as a success, since a queued open can still be refused once the file
// has been examined. The three steps below trace a failure and send no notice.
M4OSA_ERR open_done_step(M4OSA_Context c, M4OSA_ERR result)
{
    return notify(static_cast<KBTEVTELS_vpsmgr_Context*>(c), result, 0);
}
M4OSA_ERR start_done_step(M4OSA_Context c, M4OSA_ERR result)
{
    if (result != M4NO_ERROR) {
        VPS_TRACE(1, "VPSMGR: the clip's start failed: 0x%x", result);
        return M4NO_ERROR;
    }
    return notify(static_cast<KBTEVTELS_vpsmgr_Context*>(c), 0, 1);
}
M4OSA_ERR stop_done_step(M4OSA_Context c, M4OSA_ERR result)
{
    if (result != M4NO_ERROR) {
        VPS_TRACE(1, "VPSMGR: the clip's stop failed: 0x%x", result);
        return M4NO_ERROR;
    }
    return notify(static_cast<KBTEVTELS_vpsmgr_Context*>(c), 0, 2);
}
M4OSA_ERR close_done_step(M4OSA_Context c, M4OSA_ERR result)
{
    if (result != M4NO_ERROR) {
        VPS_TRACE(1, "VPSMGR: the clip's close failed: 0x%x", result);
        return M4NO_ERROR;
    }
    return notify(static_cast<KBTEVTELS_vpsmgr_Context*>(c), 0, 3);
}

bool ok_or_pending(M4OSA_ERR e) { return e == M4NO_ERROR || e == KBTEVTELS_MPAL_IO_PENDING; }

} // namespace

// Filled by position, so the order here must match the members of KBTEVTELS_MpalInterface.
const KBTEVTELS_MpalInterface KBTEVTELS_mpal_interface
    = {KBTEVTELS_mpal_init, KBTEVTELS_mpal_cleanUp, KBTEVTELS_mpal_open, KBTEVTELS_mpal_start,
        KBTEVTELS_mpal_stop, KBTEVTELS_mpal_process, KBTEVTELS_mpal_close};

M4OSA_ERR KBTEVTELS_vpsmgr_init(
    KBTEVTELS_vpsmgr_Context** context, const KBTEVTELS_vpsmgr_Params* params)
{
    if (!context || !params)
        return M4ERR_PARAMETER;
    auto* v = static_cast<KBTEVTELS_vpsmgr_Context*>(
        M4OSA_malloc(sizeof(KBTEVTELS_vpsmgr_Context), KBTEVTELS_VPSMGR_ID, "VPS apContext"));
    if (!v) {
        VPS_TRACE(1,
            "VPSMGR: vpsmgr context memory allocation failed. Returning "
            "KBTEVTELS_VPSMGR_ERR_ALLOC");
        return KBTEVTELS_VPSMGR_ERR_ALLOC;
    }
    std::memset(v, 0, sizeof *v);
    v->core = params->core;
    v->params = *params;
    v->notice = params->notice;
    // No adaptation layer until the application layer hands its table over.
    *context = v;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_vpsmgr_cleanUp(KBTEVTELS_vpsmgr_Context** context)
{
    if (!context || !*context) {
        VPS_TRACE(1, "vpsmgr: pContext is M4OSA_NULL in KBTEVTELS_vpsmgr_cleanUp");
        return static_cast<M4OSA_ERR>(0x90270001);
    }
    KBTEVTELS_vpsmgr_Context* v = *context;
    if (v->mpal) {
        // A clip left open goes with the manager.
        (void)v->ops.close(v->mpal, nullptr);
        (void)v->ops.cleanUp(&v->mpal);
    }
    M4OSA_free(v);
    *context = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_vpsmgr_reset(KBTEVTELS_vpsmgr_Context*) { return M4NO_ERROR; }

// Copies the table, so the caller's need not be kept. An open before this call is refused with
// M4ERR_STATE.
M4OSA_ERR KBTEVTELS_vpsmgr_setMPALinterface(KBTEVTELS_vpsmgr_Context* v, M4OSA_Void* table)
{
    if (!v || !table)
        return M4ERR_PARAMETER;
    v->ops = *static_cast<const KBTEVTELS_MpalInterface*>(table);
    return M4NO_ERROR;
}

// Gives null with success when no clip is open. The context ends with the clip, so a caller must
// not hold on to it past a close or another open.
M4OSA_ERR KBTEVTELS_vpsmgr_getMpalContext(KBTEVTELS_vpsmgr_Context* v, M4OSA_Context* out)
{
    if (!v || !out)
        return M4ERR_PARAMETER;
    *out = v->mpal;
    return M4NO_ERROR;
}

// A result of success or pending means that the clip was accepted; whether it can be played comes
// later as notice 0. After such a late failure mpal stays set until the next open, a close or the
// clean-up removes it.
M4OSA_ERR KBTEVTELS_vpsmgr_open(
    KBTEVTELS_vpsmgr_Context* v, const M4OSA_Char* path, M4OSA_UInt32 type, M4OSA_UInt32 audioMode)
{
    if (!v || !path)
        return M4ERR_PARAMETER;
    if (!v->ops.init) {
        VPS_TRACE(1, "VPSMGR: KBTEVTELS_vpsmgr_open(): no player adaptation layer was handed over");
        return M4ERR_STATE;
    }
    if (v->mpal) {
        // The player of a clip whose open failed after it was queued goes first.
        (void)v->ops.close(v->mpal, nullptr);
        (void)v->ops.cleanUp(&v->mpal);
    }
    M4OSA_ERR e = v->ops.init(&v->mpal, &v->params);
    if (e != M4NO_ERROR) {
        VPS_TRACE(1, "VPSMGR: KBTEVTELS_vpsmgr_open(): MPAL init is returning err=0x%x", e);
        return e;
    }
    // No player exists yet at this point, so the new context needs its clean-up but no close.
    if (type != 0) {
        VPS_TRACE(
            1, "VPSMGR: KBTEVTELS_vpsmgr_open is returning KBTEVTELS_VBRIDGE_ERR_BAD_STREAM_ID");
        (void)v->ops.cleanUp(&v->mpal);
        return static_cast<M4OSA_ERR>(0x90220006);
    }
    KBTEVTELS_CallBackContext* r = nullptr;
    e = KBTEVTELS_initCallback(&r, v, open_done_step);
    if (e != M4NO_ERROR)
        return e;
    (void)KBTEVTELS_abridge_apSetAudioMode(v->params.audioBridge, audioMode);
    e = v->ops.open(v->mpal, path, 0, audioMode, r);
    // On a refusal the layer below has emptied its slot without running the record, so it is freed
    // here. When accepted, the record belongs to the completion.
    if (!ok_or_pending(e)) {
        VPS_TRACE(1, "VPSMGR: mpal_Interface.pFctOpen is returning err/warn=0x%x", e);
        (void)KBTEVTELS_freeCallback(r);
        // The player made for the clip goes with the refusal.
        (void)v->ops.close(v->mpal, nullptr);
        (void)v->ops.cleanUp(&v->mpal);
    }
    return e;
}

// Success or pending is not yet the notice: kind 1 is sent when the player's completion runs.
M4OSA_ERR KBTEVTELS_vpsmgr_start(KBTEVTELS_vpsmgr_Context* v)
{
    if (!v || !v->mpal)
        return M4ERR_STATE;
    KBTEVTELS_CallBackContext* r = nullptr;
    M4OSA_ERR e = KBTEVTELS_initCallback(&r, v, start_done_step);
    if (e == M4NO_ERROR)
        e = v->ops.start(v->mpal, r);
    if (!ok_or_pending(e)) {
        VPS_TRACE(1, "VPSMGR: mpal_Interface.pFctStart returned err = 0x%x", e);
        (void)KBTEVTELS_freeCallback(r);
    }
    return e;
}

M4OSA_ERR KBTEVTELS_vpsmgr_stop(KBTEVTELS_vpsmgr_Context* v)
{
    if (!v || !v->mpal)
        return M4ERR_STATE;
    KBTEVTELS_CallBackContext* r = nullptr;
    M4OSA_ERR e = KBTEVTELS_initCallback(&r, v, stop_done_step);
    if (e == M4NO_ERROR)
        e = v->ops.stop(v->mpal, r);
    // The record is not freed here, in contrast to start, because mpal_stop has already run and
    // freed it when the player refuses.
    if (!ok_or_pending(e))
        VPS_TRACE(1, "VPSMGR: mpal_Interface.pFctStop returned err = 0x%x", e);
    return e;
}

// Does nothing and succeeds while no clip is open, so the run loop can call it at any time. The
// completions of queued steps, and so the notices, come from inside this call.
M4OSA_ERR KBTEVTELS_vpsmgr_process(KBTEVTELS_vpsmgr_Context* v)
{
    if (!v || !v->mpal)
        return M4NO_ERROR;
    const M4OSA_ERR e = v->ops.process(v->mpal);
    if (e != M4NO_ERROR)
        VPS_TRACE(1, "VPSMGR: mpal_Interface.pFctProcess returned err = 0x%x", e);
    return e;
}

M4OSA_ERR KBTEVTELS_vpsmgr_close(KBTEVTELS_vpsmgr_Context* v)
{
    if (!v)
        return M4ERR_PARAMETER;
    // With no clip there is nothing to wait for, but the core still gets its closed notice, and
    // the notice's own result is returned.
    if (!v->mpal)
        return notify(v, 0, 3);
    KBTEVTELS_CallBackContext* r = nullptr;
    M4OSA_ERR e = KBTEVTELS_initCallback(&r, v, close_done_step);
    if (e == M4NO_ERROR)
        e = v->ops.close(v->mpal, r);
    if (e == M4NO_ERROR) {
        // The closed notice has already gone out from inside ops.close, so mpal is still set while
        // the core handles it; the context is freed here afterwards.
        e = v->ops.cleanUp(&v->mpal);
        if (e != M4NO_ERROR)
            VPS_TRACE(1, "VPSMGR: mpal_Interface.pFctCleanUp is returned err/warn=0x%x", e);
        return e;
    }
    if (e != KBTEVTELS_MPAL_IO_PENDING) {
        VPS_TRACE(1, "VPSMGR: mpal_Interface.mpalpFctClose is returning err/warn=0x%x", e);
        (void)KBTEVTELS_freeCallback(r);
    }
    return e;
}
