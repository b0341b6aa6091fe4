// Player creation inside a host block, destruction with its heap, the stop/play/pause/close
// steps, the abort mechanism and the re-entrancy rule of the embedding entry points.
#include "HNPlayer.h"

#include <cstring>

#include "HNCore.h"
#include "YLContent.h"
#include "YLSoundMixer.h"

namespace {

// Creates, runs and destroys a player that lives in a heap built inside a memory block. The
// creation functions differ in who supplies the block or heap and end in HNPlayer::init;
// hn_player_delete undoes the work according to that ownership. hn_player_enter and
// hn_player_leave count calls in progress, and a pause or delete asked for meanwhile waits until
// the count returns to zero. An abort only sets flags, which the steps test to stop early, and
// hn_player_close clears them so that the player can be used again. processStep runs the due
// frames and sets the timer for the next step.
constexpr int32_t kAllSounds = 0x7FFFFFFF;

// The allocator calls this and then goes on, so running code must notice the failure from a null
// result or from player->aborted; nothing is unwound here.
void alloc_fail_handler(void* context)
{
    hn_player_abort(static_cast<HNPlayer*>(context), kHNErrNoMemory);
}

// The core is null during creation and after a close, when there are no render resources to give
// up.
void cache_handler(void* context)
{
    auto* player = static_cast<HNPlayer*>(context);
    if (player->core != nullptr)
        player->core->freeRenderResources(false);
}

// Makes the player the context of the heap's callbacks. deleteNow has to replace them before it
// destroys the heap, because the player is freed first.
void bindHeapToPlayer(HNPlayer* player)
{
    YLMemoryManagerImpl* heap = player->heap->impl();
    heap->context = player;
    heap->regionAlloc = hncb_MemAlloc;
    heap->regionFree = hncb_MemFree;
    heap->outOfMemory = alloc_fail_handler;
    heap->lowMemory = cache_handler;
    heap->debugOutput = hncb_DebugOut;
}

// The stop step shared by pause, close and a deferred delete.
void stopStep(HNPlayer* player, bool pausing)
{
    // Caches and the GL surface survive only a pause, and only with the config bit set; close and
    // delete drop them regardless of the bit.
    const bool keep = pausing && (player->config & kHNConfigKeepCachesOnPause) != 0;
    if (player->playing) {
        // Cleared first, so a second stop skips the host calls and merely asks for a full redraw.
        player->playing = 0;
        if (!keep && player->core != nullptr)
            player->core->freeRenderResources(true);
        hncb_TimerKill(player, 0);
        // Table entry 35, when the host supplies it, handles a background sound that is set.
        // Without it, or with a negative identifier, hncb_StopSound is called for all sounds.
        auto stopBackground = reinterpret_cast<HNCBPlayerFn>(player->fsCommand2Table[35]);
        if (stopBackground != nullptr && player->backgroundSound.identifier >= 0)
            stopBackground(player);
        else
            hncb_StopSound(player, -1, kAllSounds);
        YLContent* main = player->core != nullptr ? player->core->mainContent : nullptr;
        // Forgets the background sound, so that hn_player_play doesn't start it again. In a
        // version 4 movie a sound with loopCount 1 is dropped, while one with loopCount 2 is kept
        // for the restart.
        if (main != nullptr && main->version > 3 && player->backgroundSound.loopCount <= 1)
            player->backgroundSound.identifier = -1;
        hncb_StopVibration(player);
        if (player->mixer != nullptr)
            player->mixer->closeDevice();
        // The GL surface goes with the host's EGL (play brings it up again).
        if (!keep && player->core != nullptr && player->core->display.driver != nullptr)
            player->core->display.driver->terminate(true);
    }
    if (player->core != nullptr)
        player->core->display.redrawAll = 1;
}

// Frees what the player holds and then the heap and block, as the last step of a delete.
void deleteNow(HNPlayer* player)
{
    // Everything needed after the player is freed is copied into locals first. The HAL's free is
    // preferred, and the older table's entry serves only when there is none.
    HNCBFreeFn freeEntry = nullptr;
    void (*halFree)(void*, void*) = player->host.memory.free;
    if (halFree == nullptr)
        freeEntry = reinterpret_cast<HNCBFreeFn>(player->oldTable.entries[kHNCBFree]);
    YLMemoryManager* heap = player->heap;
    void* block = player->heapBlock;
    void* user = player->userData;
    const bool blockIsCallers = player->blockIsCallers != 0;
    const bool heapIsCallers = player->heapIsCallers != 0;

    // Goes first, because destroying the core and closing the sound device still need the player,
    // its mixer and its heap.
    hn_player_close(player);
    if (player->baseURL != nullptr)
        YLString_unref(player->baseURL);
    if (player->mixer != nullptr) {
        player->mixer->destruct();
        YLMemoryManager::free(player->mixer);
    }
    if (player->rootPool != nullptr)
        HNVariablePool_unref(player->rootPool);
    YLPtrArray_finalize(&player->dataUsers);
    if (player->language != nullptr)
        YLMemoryManager::free(player->language);
    if (player->pendingReopen != nullptr)
        YLMemoryManager::free(player->pendingReopen);
    if (player->fileStorage != nullptr)
        YLMemoryManager::free(player->fileStorage);
    for (YLString** text : {&player->externalObjectId, &player->externalReturn})
        if (*text != nullptr) {
            YLString_unref(*text);
            *text = nullptr;
        }
    // From here on only the locals may be used.
    YLMemoryManager::free(player);

    // A caller's heap keeps its own handlers and lives on; only the player's allocations have been
    // returned to it.
    if (heapIsCallers)
        return;
    // The heap's handlers now go to the host directly: the player is gone.
    YLMemoryManagerImpl* impl = heap->impl();
    // The host's free function expects the user data as its first argument, so the context changes
    // from the player to that. Without an allocate handler the heap can't ask for more regions
    // while it is torn down.
    impl->context = user;
    impl->regionAlloc = nullptr;
    impl->regionFree = halFree != nullptr ? halFree : reinterpret_cast<YLRegionFreeFn>(freeEntry);
    impl->outOfMemory = nullptr;
    impl->lowMemory = nullptr;
    impl->debugOutput = nullptr; // the host's debug entries take other arguments than the heap's
    // The heap's own records lie inside the block, so it is destroyed before the block is handed
    // back.
    YLMemoryManager::destroy(heap);
    if (!blockIsCallers) {
        if (halFree != nullptr)
            halFree(user, block);
        else if (freeEntry != nullptr)
            freeEntry(user, block);
    }
}

} // namespace

bool HNPlayer::init(YLMemoryManager* owner, const HNCallBacks* olderTable, const _vzHAL* table)
{
    // The host tables are set before anything else, as later steps such as the tick count call the
    // host through them. A false return leaves a partly built player, which the caller must pass
    // to hn_player_delete; the zeroed memory lets deleteNow skip what wasn't made.
    vzCore_setHAL(this, table);
    if (olderTable != nullptr)
        oldTable = *olderTable;
    heap = owner;
    capabilities.player = this;
    soundBufferTime = 5;
    YLPtrArray_initialize(&dataUsers, heap);
    vm._init(this);
    rootPool = HNVariablePool_new(&vm);
    if (rootPool == nullptr)
        return false;
    HNVariable* version = HNVariablePool_findVariable(rootPool, "$version", true);
    if (version == nullptr)
        return false;
    // A variable already marked read-only keeps its value, and that doesn't count as a failure.
    if ((version->flags & kHNVariableReadOnly) == 0
        && !hn_variable_assign_cstring(version, "6.2.6", heap))
        return false;
    YLRandGen_init(&random, hncb_GetTickCount(this));
    timezoneOffset = 540;
    // Raw memory from the player's heap, so construct is called by hand; deleteNow pairs it with
    // destruct and free.
    mixer = static_cast<YLSoundMixer*>(YLMemoryManager::allocClear(heap, sizeof(YLSoundMixer)));
    if (mixer == nullptr)
        return false;
    mixer->construct(this);
    // Negative means no background sound. The zero left by the memset would count as a valid
    // identifier in play and stop.
    backgroundSound.identifier = -1;
    const int32_t settings[6] = {100, 100, 0, 0, 100, 5};
    std::memcpy(mixerSettings, settings, sizeof(settings));
    // A heap copy, because deleteNow frees this pointer.
    language = yl_strdup("ko", heap);
    return language != nullptr;
}

namespace {

// Common creation; *blockReleased tells whether a failed creation already gave the block back
// (a partly built player is deleted with its heap and block).
HNPlayer* createPlayer(void* userData, uint32_t size, void* block, bool blockIsCallers,
    const HNCallBacks* older, const _vzHAL* table, bool* blockReleased)
{
    *blockReleased = false;
    if (block == nullptr)
        return nullptr;
    // The heap is laid out in the block and the player is then allocated from that heap, so giving
    // back the block ends both.
    YLMemoryManager* heap = YLMemoryManager::create(block, size);
    if (heap == nullptr)
        return nullptr;
    auto* player = static_cast<HNPlayer*>(YLMemoryManager::alloc(heap, sizeof(HNPlayer)));
    if (player == nullptr) {
        // Only the heap is undone here; *blockReleased is still false, so a caller that allocated
        // the block must free it.
        YLMemoryManager::destroy(heap);
        return nullptr;
    }
    // No constructor runs. Later code relies on the zeros: null pointers for parts not yet made,
    // no abort, and an enter count of 0.
    std::memset(static_cast<void*>(player), 0, sizeof(HNPlayer));
    player->capabilities.flags[0] &= static_cast<uint8_t>(~1u);
    player->heap = heap;
    bindHeapToPlayer(player);
    // The block and its ownership are recorded before init, because a failed init deletes the
    // player and deleteNow reads these fields to decide what to free.
    player->heapBlock = block;
    player->userData = userData;
    player->blockIsCallers = blockIsCallers ? 1 : 0;
    player->heapSize = size;
    if (!player->init(heap, older, table)) {
        hn_player_delete(player);
        *blockReleased = !blockIsCallers;
        return nullptr;
    }
    return player;
}

} // namespace

// The released flag isn't passed on. Both callers here hand in a block they own, which stays
// theirs whether creation succeeds or fails.
HNPlayer* vzCore_newCommon(void* userData, uint32_t size, void* block, bool blockIsCallers,
    const HNCallBacks* older, const _vzHAL* table)
{
    bool released = false;
    return createPlayer(userData, size, block, blockIsCallers, older, table, &released);
}

// Both memory functions are required up front, as a block that couldn't be given back must not be
// taken.
HNPlayer* vzCore_new(uint32_t size, void* userData, const _vzHAL* table)
{
    if (table == nullptr || table->memory == nullptr || table->memory->allocate == nullptr
        || table->memory->free == nullptr)
        return nullptr;
    void* block = table->memory->allocate(userData, size);
    if (block == nullptr)
        return nullptr;
    bool released = false;
    HNPlayer* player = createPlayer(userData, size, block, false, nullptr, table, &released);
    // Frees the block only if the failure came before init. After a failed init the delete has
    // already returned it, and a second free would be wrong.
    if (player == nullptr && !released)
        table->memory->free(userData, block);
    return player;
}

HNPlayer* vzCore_newIncrementalMemalloc(
    uint32_t initialSize, uint32_t maximumSize, void* userData, const _vzHAL* table)
{
    HNPlayer* player = vzCore_new(initialSize, userData, table);
    if (player != nullptr && maximumSize > initialSize) {
        // The limit counts only memory beyond the first block: 1 MB initially and 4 MB at most
        // gives a limit of 3 MB. A maximum not above the initial size leaves the heap as created.
        player->heap->impl()->growthLimit = maximumSize - initialSize;
        player->heapSize = maximumSize;
    }
    return player;
}

HNPlayer* vzCore_newWithHeap(void* block, uint32_t size, void* userData, const _vzHAL* table)
{
    return vzCore_newCommon(userData, size, block, true, nullptr, table);
}

HNPlayer* hn_player_new(void* userData, uint32_t size, const HNCallBacks* older)
{
    if (older == nullptr || older->entries[kHNCBAlloc] == nullptr
        || older->entries[kHNCBFree] == nullptr)
        return nullptr;
    // Kept in locals, so that the block can be returned even when no player exists to reach the
    // table through.
    auto allocate = reinterpret_cast<HNCBAllocFn>(older->entries[kHNCBAlloc]);
    auto release = reinterpret_cast<HNCBFreeFn>(older->entries[kHNCBFree]);
    void* block = allocate(userData, size);
    if (block == nullptr)
        return nullptr;
    bool released = false;
    HNPlayer* player = createPlayer(userData, size, block, false, older, nullptr, &released);
    if (player == nullptr && !released)
        release(userData, block);
    return player;
}

HNPlayer* hn_player_new_incremental_memalloc(
    void* userData, uint32_t initialSize, uint32_t maximumSize, const HNCallBacks* older)
{
    HNPlayer* player = hn_player_new(userData, initialSize, older);
    if (player != nullptr && maximumSize > initialSize) {
        player->heap->impl()->growthLimit = maximumSize - initialSize;
        player->heapSize = maximumSize;
    }
    return player;
}

HNPlayer* hn_player_new_with_heap(
    void* userData, uint32_t size, void* block, const HNCallBacks* older)
{
    return vzCore_newCommon(userData, size, block, true, older, nullptr);
}

// The heap's callbacks stay the caller's, since bindHeapToPlayer isn't used. The two functions
// ending in by_external_mm let that memory manager report exhaustion or ask for caches to be
// freed.
HNPlayer* hn_player_new_with_mm(void* userData, YLMemoryManager* heap, const HNCallBacks* older)
{
    if (heap == nullptr)
        return nullptr;
    auto* player = static_cast<HNPlayer*>(YLMemoryManager::allocClear(heap, sizeof(HNPlayer)));
    if (player == nullptr)
        return nullptr;
    player->heap = heap;
    // Must be set before init, so that a failed init doesn't make deleteNow destroy the caller's
    // heap.
    player->heapIsCallers = 1;
    player->blockIsCallers = 1;
    player->capabilities.flags[0] &= static_cast<uint8_t>(~1u);
    player->userData = userData;
    if (!player->init(heap, older, nullptr)) {
        hn_player_delete(player);
        return nullptr;
    }
    return player;
}

void* vzManager_new() { return nullptr; }
void* vzManager_newIncrementalMemalloc() { return nullptr; }
void* vzManager_createCore() { return nullptr; }
void vzManager_delete(void*) { }

void hn_player_delete(HNPlayer* player)
{
    // A delete that is already waiting makes further calls do nothing, which is why
    // hn_player_leave clears the flag before it calls again.
    if (player == nullptr || player->deleteDeferred)
        return;
    // A positive count means a call on the stack is still using the player, for example when a
    // host callback asks for the delete. Freeing now would pull the memory from under it, so the
    // work is left to the last hn_player_leave.
    if (player->enterCount > 0) {
        if (player->core != nullptr && !player->aborted)
            stopStep(player, false);
        player->deleteDeferred = 1;
        // No further host call goes out for this player.
        player->oldTable.entries[kHNCBAlloc] = nullptr;
        player->oldTable.entries[kHNCBCanvasGet] = nullptr;
        player->oldTable.entries[kHNCBCanvasRefresh] = nullptr;
        player->oldTable.entries[kHNCBTimerSet] = nullptr;
        player->oldTable.entries[kHNCBTimerKill] = nullptr;
        player->oldTable.entries[kHNCBDebugOut] = nullptr;
        player->host.memory.allocate = nullptr;
        player->host.canvas.get = nullptr;
        player->host.canvas.refresh = nullptr;
        player->host.time.setTimer = nullptr;
        player->host.time.killTimer = nullptr;
        player->host.misc.debugOut = nullptr;
        // Makes the step in progress stop early, as its loops and timer code test player->aborted.
        hn_player_abort(player, kHNAbortDeleted);
        return;
    }
    deleteNow(player);
}

void vzCore_delete(HNPlayer* player) { hn_player_delete(player); }

void hn_player_abort(HNPlayer* player, int32_t reason)
{
    if (player == nullptr)
        return;
    // A later abort overwrites the reason of an earlier one.
    player->abortReason = reason;
    player->aborted = 1;
    // A quiet abort sets only the flag and the reason. Since abortNotified stays 0, processStep
    // doesn't clear resources for it, and the movie loaders can take it back.
    if (!player->decodingBitmap) {
        hncb_Notify(player, kHNNotifyAborted);
        player->abortNotified = 1;
    }
}

void vzCore_abort(HNPlayer* player, int32_t reason) { hn_player_abort(player, reason); }
void hn_player_abort_by_external_mm(HNPlayer* player) { hn_player_abort(player, kHNErrNoMemory); }

int32_t hn_player_get_aborted_reason(const HNPlayer* player)
{
    return player != nullptr && player->aborted ? player->abortReason : 0;
}
int32_t vzCore_getAbortedReason(const HNPlayer* player)
{
    return hn_player_get_aborted_reason(player);
}

int32_t hn_player_get_api_enter_count(const HNPlayer* player)
{
    return player == nullptr ? 0 : player->enterCount;
}

uint32_t hn_player_get_content_info(const HNPlayer* player)
{
    return player == nullptr ? 0 : player->contentInfo;
}

void hn_player_free_caches_by_external_mm(HNPlayer* player, bool keep)
{
    if (player == nullptr || player->core == nullptr)
        return;
    // The sense is inverted: the caller says whether to keep, while the core's argument is true
    // for the fuller release that the stop step also asks for.
    player->core->freeRenderResources(!keep);
}

// The order matters: a missing core is reported before an abort. hn_player_play relies on kHNOk
// being 0 when it tests the result.
int32_t hn_player_check(const HNPlayer* player)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (player->core == nullptr)
        return kHNErrNoCore;
    if (player->aborted)
        return kHNErrAborted;
    return kHNOk;
}

int32_t hn_player_play(HNPlayer* player)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    HNCore* core = player->core;
    // A main movie may have arrived but not been parsed yet. If there is still none, the wish to
    // play is recorded and reported as success; a pause withdraws it.
    if (core->mainContent == nullptr) {
        core->lateParse();
        if (player->aborted)
            return kHNErrAborted; // the late main content was refused
        if (core->mainContent == nullptr) {
            player->playRequested = 1;
            return kHNOk;
        }
    }
    // Play after a pause within the same entered call merely cancels the waiting pause. The player
    // hasn't been stopped, so nothing has to be restarted.
    if (player->pauseDeferred) {
        player->pauseDeferred = 0;
        return kHNOk;
    }
    if (player->playing)
        return kHNOk;
    hncb_TimerSet(player, 0, 1);
    player->playing = 1;
    // The frames go on from now: the time spent paused is no clock jump.
    core->nextFrameTime = hncb_GetTickCount(player);
    // Undoes the stop step: a sound it didn't forget is started again, through table entry 36 if
    // present and otherwise through hncb_PlaySound.
    if (player->backgroundSound.identifier >= 0) {
        auto restart = reinterpret_cast<HNCBPlayerFn>(player->fsCommand2Table[36]);
        if (restart != nullptr)
            restart(player);
        else
            hncb_PlaySound(player, &player->backgroundSound);
    }
    // The device is reopened only when streams are there to use it.
    if (player->mixer != nullptr && player->mixer->streamCount > 0)
        player->mixer->openDevice();
    // A GL surface the stop step gave up comes back (a host that fails it stops the player).
    if (core->display.driver != nullptr)
        (void)core->display.driver->resumeSurface();
    return kHNOk;
}

int32_t hn_player_pause(HNPlayer* player)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    // Withdrawn even if the pause is then deferred or refused, so that a movie arriving later
    // isn't started by an old request.
    player->playRequested = 0;
    // Stopping in the middle of a step could free render resources it is using. This test comes
    // before the others, so a deferred pause reports success even without a core.
    if (player->enterCount > 0) {
        player->pauseDeferred = 1;
        return kHNOk;
    }
    if (player->core == nullptr)
        return kHNErrNoCore;
    if (player->aborted)
        return kHNErrAborted;
    stopStep(player, true);
    return kHNOk;
}

int32_t hn_player_close(HNPlayer* player)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (player->core != nullptr && !player->aborted)
        stopStep(player, false);
    if (player->mixer != nullptr) {
        // Streams go before the core is destroyed. This also covers an aborted player, for which
        // the stop step above was skipped.
        player->mixer->removeAllStreams();
        player->mixer->closeDevice();
    }
    if (player->core != nullptr) {
        HNCore::destroy(player->core);
        player->core = nullptr;
    }
    player->backgroundSound.identifier = -1;
    // Clearing the abort makes the player usable again; the reopen in processStep depends on this.
    if (player->aborted) {
        player->abortReason = 0;
        player->vm.errorByte = 0;
        player->aborted = 0;
        player->abortNotified = 0;
    }
    return kHNOk;
}

void hn_player_clear_resources_by_aborting(HNPlayer* player)
{
    // Reset so that the cleanup runs once per notified abort. The aborted flag itself stays set,
    // and steps keep returning kHNErrAborted until a close.
    player->abortNotified = 0;
    if (player->core != nullptr) {
        // Finishes downloads one at a time until the core reports that none is left.
        while (player->core->finishDownload()) { }
        player->core->freeRenderResources(true);
    }
    hncb_TimerKill(player, 0);
    if (player->mixer != nullptr) {
        player->mixer->removeAllStreams();
        player->mixer->closeDevice();
    }
}

// Each call needs a matching hn_player_leave, or deferred pauses and deletes would wait forever.
void hn_player_enter(HNPlayer* player) { ++player->enterCount; }

int32_t hn_player_leave(HNPlayer* player, int32_t result)
{
    // An abort replaces the caller's result. It is read into the local now, because the player may
    // be deleted below.
    if (player->aborted)
        result = player->abortReason;
    --player->enterCount;
    // Only the outermost leave acts: going from 2 to 1 leaves both requests waiting.
    if (player->enterCount == 0) {
        if (player->pauseDeferred) {
            player->pauseDeferred = 0;
            // A player stopped or closed meanwhile has nothing to pause.
            (void)hn_player_pause(player);
        }
        // Tested again because the pause calls the host, which could have entered the player anew.
        if (player->enterCount == 0 && player->deleteDeferred) {
            player->deleteDeferred = 0;
            hn_player_delete(player);
        }
    }
    return result;
}

namespace {

// A next frame further than this from the step's time (ms, about 17 minutes) means the host
// clock was set ahead or back.
constexpr int32_t kClockJumpLimit = 0x100000;

// The frame clock, the script clock and every timer start again at `now`.
void rebaseClock(HNPlayer* player, HNCore* core, uint32_t now)
{
    core->nextFrameTime = now;
    player->timeBase = now;
    // Timer times are kept in 31 bits, so the top bit is masked off: 0x80000010 is stored as 0x10.
    for (HNCoreTimerEvent* t = core->timers; t != nullptr; t = t->next)
        t->lastFire = now & 0x7FFFFFFF;
}

// One step; a whole-stage step draws without the extension clip and restores it before
// leaving (the player may be gone after the leave).
int32_t processStep(HNPlayer* player, bool wholeStage)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    // Runs outside the enter count, before the abort is reported, so resources are released on the
    // first step after the notification.
    if (player->aborted && player->abortNotified)
        hn_player_clear_resources_by_aborting(player);
    if (player->core == nullptr)
        return kHNErrNoCore;
    if (player->aborted)
        return kHNErrAborted;
    if (player->pendingReopen != nullptr) {
        // The path is detached from the player first and freed only after the open has used it. It
        // outlives the close, which destroys the core but not the heap. This happens before the
        // player is entered, so nothing in this step still refers to the old core.
        char* path = player->pendingReopen;
        player->pendingReopen = nullptr;
        hn_player_close(player);
        const int32_t rc = hn_player_open_file(player, path);
        YLMemoryManager::free(path);
        return rc;
    }
    HNCore* core = player->core;
    // While an asset download heads the list no frame runs; the timer is set again so that a later
    // step can look once more.
    if (core->downloads != nullptr && core->downloads->level == kYLLevelAsset) {
        hncb_TimerSet(player, 0, 1);
        return kHNOk;
    }
    // A host callback that calls back into processing gets an error instead of a nested step.
    if (player->enterCount != 0)
        return kHNErrReentered;
    player->enterCount = 1;
    const YLRect savedClip = core->display.extClipRect;
    if (wholeStage)
        HNRect_setEmpty(&core->display.extClipRect);
    const auto leave = [&](int32_t result) {
        // The clip is restored only if the same core is still there, since a close during the step
        // may have destroyed it. It must precede hn_player_leave, which can free the player.
        if (wholeStage && player->core == core)
            core->display.extClipRect = savedClip;
        return hn_player_leave(player, result);
    };
    uint32_t now = hncb_GetTickCount(player);
    if (player->keySequence1 >= 13) {
        // Zero means no overlay, so a tick count of 0 is stored as 1. The unsigned difference in
        // the next test stays right when the counter wraps.
        player->versionOverlayStart = now == 0 ? 1 : now;
        player->keySequence1 = 0;
    } else if (player->versionOverlayStart != 0 && now - player->versionOverlayStart > 2000) {
        player->versionOverlayStart = 0;
        core->display.redrawAll = 1;
    }
    core->stepTime = now;
    // A clock set ahead by more than the jump limit starts the frame clock and the timers again
    // now, before the timers would fire for the time that seemed to pass (one set back is seen
    // after the step, when the next frame seems that far away).
    if (player->playing && core->mainContent != nullptr && !core->nextFrameUnset
        && static_cast<int32_t>(now - core->nextFrameTime) > kClockJumpLimit)
        rebaseClock(player, core, now);
    YLSoundMixer* mixer = player->mixer;
    // Sound leads only while the player runs and the mixer reports an open device; otherwise the
    // frame clock decides.
    const bool soundSync = player->playing && mixer != nullptr && mixer->channels != nullptr
        && mixer->deviceIsOpen != nullptr && mixer->deviceIsOpen(mixer->channels) != 0;
    if (soundSync) {
        // The streams decide how many frames run, so that pictures keep up with the sound.
        mixer->pollAndCheckSilence();
        int32_t n
            = mixer->framesToProcess != nullptr ? mixer->framesToProcess(mixer->channels) : -1;
        // A negative count means the streams give no answer, and one frame runs. Zero is a real
        // answer: no frame runs in this step.
        if (n < 0)
            n = 1;
        core->soundSync = 1;
        // Only the last frame of a batch gets true: for three frames the calls are false, false,
        // true. An abort ends the batch early.
        for (int32_t i = 0; i < n && !player->aborted; ++i)
            core->process(i + 1 == n);
        core->soundSync = 0;
        // If the step stopped, aborted or deleted the player, the timer must not be set again.
        if (!player->aborted && player->playing && !player->deleteDeferred) {
            // The frames follow the sound here, so a clock set back shows as it does after a
            // normal step: a next frame that far ahead. The timers would wait for the jump.
            if (core->mainContent != nullptr && !core->nextFrameUnset
                && static_cast<int32_t>(core->nextFrameTime - now) > kClockJumpLimit)
                rebaseClock(player, core, now);
            // The interval is fixed here, because the streams and not nextFrameTime decide when
            // frames are due.
            hncb_TimerSet(player, 0, 5);
        }
        return leave(kHNOk);
    }
    if (mixer != nullptr)
        mixer->poll();
    core->process(true);
    if (!player->aborted && player->playing && !player->deleteDeferred) {
        if (core->mainContent != nullptr) {
            // No next frame is scheduled, so the timer is stopped rather than left to fire for
            // nothing.
            if (core->nextFrameUnset) {
                hncb_TimerKill(player, 0);
            } else {
                // Measured from the start of the step. With now at 5000, a next frame at 5020
                // gives a delay of 20. One at 4960 is 40 late: the clock is moved up to 5000 and
                // the delay becomes 1, so lost time is dropped instead of being caught up in a
                // burst.
                int32_t delay = static_cast<int32_t>(core->nextFrameTime - now);
                if (delay <= 0) {
                    core->nextFrameTime = now;
                    delay = 1;
                } else if (delay > kClockJumpLimit) {
                    // The clock jumped back: the frame clock and the timers start again now.
                    rebaseClock(player, core, now);
                    delay = 1;
                }
                hncb_TimerSet(player, 0, static_cast<uint32_t>(delay));
            }
        } else if (core->downloads != nullptr) {
            // No movie is there yet, but downloads are under way, so steps must keep coming until
            // one delivers the main content.
            hncb_TimerSet(player, 0, 1);
        }
    }
    return leave(kHNOk);
}

} // namespace

int32_t hn_player_process(HNPlayer* player) { return processStep(player, false); }

// Empties the extension clip for the length of the step, then puts it back.
int32_t hn_player_process_whole_stage(HNPlayer* player) { return processStep(player, true); }
