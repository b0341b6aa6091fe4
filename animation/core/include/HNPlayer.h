// The player: one instance of the animation runtime living on its own heap inside a host
// block. It owns the host tables, the heap, the open core, the embedded script machine, the
// root variables and the mixer; this module creates and destroys it, stops, plays and closes,
// aborts on errors, and carries the re-entrancy rule every embedding entry point follows.
#pragma once

#include <cstdint>

#include "HNValue.h"
#include "YLGeometry.h"
#include "YLMemoryManager.h"
#include "YLString.h"
#include "YLUtilities.h"
#include "YLVirtualMachine2.h"
#include "vzHAL.h"
#include "vzExport.h"

struct HNCore;
struct YLSoundMixer;

// Result codes of the embedding interface.
enum : int32_t {
    kHNOk = 0,
    kHNErrConversion = -1,
    kHNErrNoPlayer = -2,
    kHNErrNoCore = -3,
    kHNErrAborted = -4,
    kHNErrNotPlaying = -5,
    kHNErrFile = -7,
    kHNErrMalformed = -8,
    kHNErrVersion = -9,
    kHNErrUnknownTag = -10,
    kHNErrScript3 = -11,
    kHNErrNoMemory = -13,
    kHNErrReentered = -18,
    kHNErrLibVersion = -20,
    kHNAbortDeleted = 2,
};

// What the player tells content of itself and the device, filled once on first use from the
// host's capability bits, its screen entry and the FSCommand2 capability integer.
struct YLCapabilities {
    HNPlayer* player;
    uint8_t flags[2]; // flags[0] bit 0: filled; the other bits below
    const char* manufacturer;
    const char* operatingSystem;
    const char* playerType;
    const char* screenColor;
    int32_t screenThird;           // the screen's third value (its DPI), -1 when not reported
    const char* screenOrientation; // null when not reported
    int32_t screenWidth;
    int32_t screenHeight;
    int32_t capabilityInteger; // the FSCommand2 capability answer (the soft-key count), or -1
    const char* version;

    void initialize();
};
// Bits of the two flag bytes: what each capability flag of scripts reads.
enum : uint8_t {
    kYLCapFilled = 0x01,        // flags[0]
    kYLCapMouse = 0x02,         // flags[0], always
    kYLCapNetwork = 0x04,       // flags[0], capability bits 2-3
    kYLCapStylus = 0x08,        // flags[0], always
    kYLCapXMLSocket = 0x10,     // flags[0], capability bit 2
    kYLCapAudio = 0x20,         // flags[0], capability bits 0-1
    kYLCapVideo = 0x40,         // flags[0], capability bit 4
    kYLCapStreamAudio = 0x80,   // flags[0], always
    kYLCapSharedObjects = 0x02, // flags[1], always
    kYLCapMP3 = 0x04,           // flags[1], capability bit 0
};

struct HNPlayer {
    void* userData;
    HNCallBacks oldTable;
    vzHALSpare fsCommand2Table[39];
    vzHALSpare eglTable[11];
    vzHALSpare shaderTable[6];
    uint16_t halVersion;
    uint16_t halSize;
    HNHostEntries host;
    void* heapBlock;
    YLMemoryManager* heap;
    uint8_t blockIsCallers;
    uint8_t heapIsCallers;
    uint32_t heapSize;
    uint32_t config;
    uint32_t config2; // the second configuration word (bit 0x1: the GL surface has no depth)
    // The 3D extension's configuration word (vz3d.Global.setConfig; bit 0: every scene clears
    // the depth buffer itself), 0 at start.
    int32_t config3D;
    uint8_t enterCount;
    uint8_t deleteDeferred;
    uint8_t pauseDeferred;
    uint8_t aborted;
    // While set, an abort records its reason without telling the host: a bitmap decode, a
    // cache drawing or a load decides afterwards what the host hears.
    uint8_t decodingBitmap;
    uint8_t abortNotified;
    int32_t abortReason;
    HNVariablePool* rootPool;
    YLRandGen random;
    HNCore* core;
    YLString* baseURL;
    uint8_t lastKey;
    uint8_t keyState[256];
    YLVirtualMachine2 vm;
    YLPtrArray dataUsers;
    uint32_t timeBase;
    uint8_t playing;
    uint8_t playRequested;
    int32_t canvasMode;
    int32_t zoom; // 16.16
    int32_t panX;
    int32_t panY;
    YLMatrix userMatrix;
    int32_t quality;
    YLSoundMixer* mixer;
    int32_t mixerSettings[6];
    HNSoundInfo backgroundSound;
    uint32_t versionOverlayStart;
    uint8_t keySequence1;
    uint8_t fpsOverlay;
    uint8_t refreshIndex;
    uint8_t keySequence2;
    uint32_t refreshTimes[10];
    int16_t timezoneOffset;
    uint8_t useCodepage;
    char* language;
    uint32_t contentInfo; // bit 0: a content defines a sound
    YLRect dirtyRects[4];
    uint32_t dirtyCount;
    // Full screen: the host's last reported state and the view saved for a stage-rectangle
    // full screen, restored at the canvas reset after leaving it.
    uint8_t fullScreen;
    uint8_t savedViewValid;
    int32_t savedCanvasMode;
    YLMatrix savedUserMatrix;
    char* pendingReopen;
    // The external interface: enabled, the start-up script run, the object ID exposed, the
    // object ID and the return value of the host's current evaluation (UTF-8, held).
    uint8_t externalEnabled;
    uint8_t externalStartDone;
    uint8_t externalExposeId;
    YLString* externalObjectId;
    YLString* externalReturn;
    YLCapabilities capabilities;
    int32_t soundBufferTime; // seconds, what scripts read and set as _soundbuftime
    // The host folder that script file transfers may write and read (no trailing slash); none
    // keeps scripts away from the host's files.
    char* fileStorage;

    [[nodiscard]] bool init(YLMemoryManager* owner, const HNCallBacks* older, const _vzHAL* table);
};

constexpr uint32_t kHNConfigKeepCachesOnPause = 0x10000000;

VZ_API HNPlayer* vzCore_new(uint32_t size, void* userData, const _vzHAL* table);
VZ_API HNPlayer* vzCore_newIncrementalMemalloc(
    uint32_t initialSize, uint32_t maximumSize, void* userData, const _vzHAL* table);
VZ_API HNPlayer* vzCore_newWithHeap(
    void* block, uint32_t size, void* userData, const _vzHAL* table);
VZ_API HNPlayer* vzCore_newCommon(void* userData, uint32_t size, void* block, bool blockIsCallers,
    const HNCallBacks* older, const _vzHAL* table);
VZ_API HNPlayer* hn_player_new(void* userData, uint32_t size, const HNCallBacks* older);
VZ_API HNPlayer* hn_player_new_incremental_memalloc(
    void* userData, uint32_t initialSize, uint32_t maximumSize, const HNCallBacks* older);
VZ_API HNPlayer* hn_player_new_with_heap(
    void* userData, uint32_t size, void* block, const HNCallBacks* older);
VZ_API HNPlayer* hn_player_new_with_mm(
    void* userData, YLMemoryManager* heap, const HNCallBacks* older);
VZ_API void* vzManager_new();
VZ_API void* vzManager_newIncrementalMemalloc();
VZ_API void* vzManager_createCore();
VZ_API void vzManager_delete(void* manager);

VZ_API void hn_player_delete(HNPlayer* player);
VZ_API void vzCore_delete(HNPlayer* player);
VZ_API void hn_player_abort(HNPlayer* player, int32_t reason);
VZ_API void vzCore_abort(HNPlayer* player, int32_t reason);
VZ_API void hn_player_abort_by_external_mm(HNPlayer* player);
VZ_API int32_t hn_player_get_aborted_reason(const HNPlayer* player);
VZ_API int32_t vzCore_getAbortedReason(const HNPlayer* player);
VZ_API int32_t hn_player_get_api_enter_count(const HNPlayer* player);
VZ_API void hn_player_free_caches_by_external_mm(HNPlayer* player, bool keep);
VZ_API uint32_t hn_player_get_content_info(const HNPlayer* player);

VZ_STATUS_API int32_t hn_player_play(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_pause(HNPlayer* player);
// Closes the content: refuses only a missing player, so its callers may go on regardless.
VZ_API int32_t hn_player_close(HNPlayer* player);
void hn_player_clear_resources_by_aborting(HNPlayer* player);
// One step of the player (the core's loop fills the step itself).
VZ_STATUS_API int32_t hn_player_process(HNPlayer* player);
// The same step drawn over the whole stage: the extension clip rectangle is set aside for it.
[[nodiscard]] int32_t hn_player_process_whole_stage(HNPlayer* player);

// Re-entrancy rule, steps 2 and 4-6: `hn_player_enter` counts the call in; `hn_player_leave`
// settles the result (the abort reason when the player aborted meanwhile), counts the call
// out, runs a deferred pause and then a deferred delete, and answers the settled result.
// Nothing of the player may be read after `hn_player_leave`.
void hn_player_enter(HNPlayer* player);
int32_t hn_player_leave(HNPlayer* player, int32_t result);
// Step 1: -2, -3 or -4 when the player, its core or its health are missing, else 0.
[[nodiscard]] int32_t hn_player_check(const HNPlayer* player);
