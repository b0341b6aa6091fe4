// The core of one open content: the list of contents with the main one, the archive that
// wrapped it, the display, keyboard focus and pointer tracking, the five queues of pending
// script work, scheduled events and script timers, the playing movie clips, dragging, and the
// host font pool. One step of the process loop advances the content by at most one frame.
#pragma once

#include <cstdint>

#include "HNDownload.h"
#include "HNFontPool.h"
#include "YLDisplay.h"
#include "YLVirtualMachine2.h"

struct HNPlayer;
struct HNCore;
class YLContent;
class YLContentArchive;
class YLContentDummy;
class YLElement;
class YLElementFont;

// A scheduled event record (pointer, key, socket and sound events of the host).
enum : int32_t {
    kHNEventMove = 0,
    kHNEventPress = 1,
    kHNEventRelease = 2,
    kHNEventWheel = 3,
    kHNEventLeave = 4,
    kHNEventKeyDown = 5,
    kHNEventKeyUp = 6,
    kHNEventSocket = 7,
    kHNEventSharedObject = 9,
    kHNEventSoundComplete = 10,
};
struct HNCoreEvent {
    int32_t kind;
    int32_t arg1, arg2;
    uint8_t pointer;
    // Socket and sound-completion events hold one reference to their object: `handle` runs
    // the event, `release` drops the reference when the record is destroyed.
    void* object;
    void (*handle)(void* object);
    void (*release)(void* object);
    HNCoreEvent* next;
};
// Destroys the record, releasing the reference it holds.
void HNCoreEvent_delete(HNCoreEvent* event);

// setInterval and setTimeout: a function, or a target object and its method, with the
// arguments to pass, fired by the scheduled events through the script engine.
struct HNCoreTimerEvent {
    int32_t identifier; // -1 dead
    void* target;       // script object, one reference
    YLString* method;
    uint32_t interval;
    uint32_t lastFire;
    uint8_t repeat;
    uint16_t argumentCount;
    HNValue* arguments;
    HNCoreTimerEvent* next;
};

// Destroys a timer record with what it holds.
void HNCoreTimerEvent_delete(HNCoreTimerEvent* timer, HNPlayer* player);

// Keyboard focus, the node under each pointer, the text selection and the field under host
// text input.
constexpr uint8_t kHNTouchPointMode = 2;

struct HNCoreFocus {
    HNCore* core;
    YLDisplayNode* focus;
    uint8_t focusMark;  // 0 none, 1 rectangle, 2 focused text field
    uint8_t cursorType; // 0 arrow, 1 hand
    uint8_t pointer;    // the pointer of the event being handled
    uint8_t pressed[kHNPointerCount];
    uint8_t touchMode; // kHNTouchPointMode: touch points reach the Multitouch listeners
    int32_t pointerX[kHNPointerCount], pointerY[kHNPointerCount];
    YLDisplayNode* hit[kHNPointerCount];
    uint16_t selectionStart, selectionEnd;
    uint8_t inputActive;
    uint8_t blinkPeriod, blinkCounter;
    uint8_t showCaretInDynamicText;
    YLDisplayNode* inputField;

    void initialize(HNCore* owner);
    void finalize();
    void setCursorType(uint8_t type);
    void setKeyboardFocus(YLDisplayNode* node, bool show);
    YLDisplayNode* findDisplayNodeAtPoint(int32_t x, int32_t y);
    void updateHitButton(bool move);
    void process();
    void forget(YLDisplayNode* node);
    // The selection of the focused text field (Selection.setSelection); 0 when refused.
    [[nodiscard]] int32_t setSelection(int32_t start, int32_t end);
    // Kind 0 the smaller end, 1 the larger, 2 the caret; -1 without a selection.
    int32_t getIndex(int kind);
};

// Tests of the walk over interactive nodes.
enum class HNExploreTest { FindClosest, FindAny, ActionByKey };

struct HNCore {
    HNPlayer* player;
    YLMemoryManager* heap;
    YLContent* contents; // list through YLContent::next, main content at level 0
    YLContent* mainContent;
    YLContentArchive* archive;
    // Owner of the elements made at run time (script bitmaps); in no list.
    YLContentDummy* dummy;
    YLContent* assets;
    YLContent* waitingMain; // a downloaded main content waiting for play (late parse)
    HNDownload* downloads;  // requests not yet completed, oldest first
    int32_t downloadCount;  // network loads under way
    int32_t socketCount;    // socket connections under way
    YLDisplay display;
    // The five queues, drained in the order init actions, constructors, main, load-init and
    // data events.
    YLActionQueue initActions;
    YLActionQueue constructorQueue;
    YLActionQueue mainQueue;
    YLActionQueue loadInitQueue;
    YLActionQueue dataEventQueue;
    uint8_t queueBusy;
    uint8_t clipsToRemove; // clips wait for their unload events before leaving the display
    HNCoreFocus focus;
    HNCoreEvent* events;
    HNCoreTimerEvent* timers;
    int32_t timerCounter;
    YLDisplayNodeContainer* clips; // playing movie clips, newest first
    // A clip left the list: movies loaded into clips that no clip shows any more are unloaded
    // with the next purge.
    uint8_t clipsRemoved;
    uint8_t firstProcessPending;
    uint8_t renderAfterEvent;
    uint8_t keyNavigationDisabled;
    uint8_t destroying;
    uint8_t hostEditsText;
    uint8_t inputCaretStyle;
    uint32_t nextFrameTime;
    uint32_t stepTime;      // the clock at the start of the player's step
    uint8_t soundSync;      // the streams set the pace: every process runs a frame
    uint8_t nextFrameUnset; // the frame clock stopped (no next frame)
    uint8_t backgroundAlpha;
    // Dragging.
    YLDisplayNode* dragNode;
    uint8_t dragLockCentre;
    int32_t dragLastX, dragLastY;
    YLRect dragBounds;
    HNFontPool fontPool;
    // Set with a whole-display invalidation by host code that drew into the canvas itself:
    // the next software pass leaves the background alone; cleared after that pass.
    uint8_t keepCanvas;
    uint8_t papervision3D; // a content exports the 3D package whose scene methods are replaced
    uint8_t looping;
    // Local loads asked for without force start at once instead of at the next frame.
    uint8_t noDelayLoadMovie;
    int32_t loadImageWidth;
    int32_t loadImageHeight;
    // Settings of the extension object: rich text breaks lines at word boundaries, and the
    // heap use above which the next rendering frees the player's caches (0: none asked).
    uint8_t breakByWord;
    int32_t cacheTrimThreshold;

    // An empty core (a download supplies the main content); null when out of memory.
    static HNCore* _init(HNPlayer* player);
    // A core with its main content over the data; null when out of memory (the data are then
    // still the caller's).
    static HNCore* create(HNPlayer* player, void* file, uint8_t* data, uint32_t length, bool owned);
    static void destroy(HNCore* core);

    void addContent(YLContent* content);
    // Marks a content deleted (its root leaves the display); the purge destroys it once no
    // one uses it.
    void markContentDeleted(YLContent* content);
    void markContentDeletedByLevel(int32_t level);
    void _purgeContents();
    void unlinkContent(YLContent* content);
    void parseMain();
    void lateParse();
    // Adds the content, parses it as the main one and plays it; notifies the host that a movie
    // was opened. An abort releases the player's resources instead.
    void parseAndPlayMain(YLContent* content, const char* url);
    // Loads an asset file by URL into the asset contents (SWF main content only): 1 when it is
    // loaded now or already was, 0 otherwise (remote files wait for the downloader).
    [[nodiscard]] uint8_t addAsset(const char* url);
    // The same for a SWF content other than the main one, whose scripts the asset's run for
    // `program`.
    [[nodiscard]] uint8_t addAsset(const char* url, YLContent* content, HNProgram* program);
    static void _addAssetCompleted(HNDownload* download, bool success);
    // Reads a local download at once and completes it; `forced` loads even while the core is
    // busy with other downloads.
    void doNoDelayDownload(HNDownload* download, bool forced);
    // An exported element by name: in the given SWF content (when not marked deleted), or with
    // none in every SWF content of the list; then in the asset contents.
    YLElement* findAsset(const YLContent* content, const char* name, bool strict) const;
    // In the content of the node's definition (a node's own loaded content joins with the
    // loading of movies into clips).
    YLElement* findAsset(const YLDisplayNode* node, const char* name) const;
    void freeRenderResources(bool caches);
    // An exported font of that name, else a font of that name and style in the content's
    // dictionary, then in those of its imported contents that are not marked deleted.
    YLElementFont* findFont(YLContent* content, const YLString* name, bool bold, bool italic) const;
    // Ends a download of the list (the first for null) through the downloader, with or
    // without its completion: true when one was ended.
    bool finishDownload(HNDownload* download = nullptr, bool completion = false);

    // The loop (HNCoreLoop.cpp).
    void process(bool draw);
    // Appends an event that holds a reference to the object (taken over from the caller).
    void addEvent(int32_t kind, void* object, void (*handle)(void*), void (*release)(void*));
    void doScheduledEvent();
    bool doEvent(const HNCoreEvent& event, bool draw);
    void runQueuedAction(int mode);
    // Replaces the script 3D library's scene methods once its package was seen and its scene
    // class exists (HNCore_installScene3DBinder).
    void bindScene3D();
    void addMovieClip(YLDisplayNodeContainer* clip);
    void removeMovieClip(YLDisplayNodeContainer* clip);
    void removeActionForDisplayNode(YLDisplayNode* node);
    // A node goes away: focus, pointers, clips, drag and queued work forget it.
    void forgetNode(YLDisplayNode* node);
    YLDisplayNodeContainer* rootClip() const;
    // Queues the named method for the listeners of the set (kHNListeners*), with one boolean
    // argument when `withFlag` is set; true when there was a listener.
    // Queues the touch event for the Multitouch listeners while touch points are the input mode.
    void _addTouchEvent(const char* method);
    bool _addListenerEvent(
        uint8_t set, const char* method, bool withFlag = false, bool flag = false);
    void _addMovieClipEvent(const char* method, uint32_t clipEvent);
    // Host messages: 1 when the content took the message.
    [[nodiscard]] int32_t sendEvent(int32_t count, const char* const* arguments);
    // Focus and buttons (HNCoreFocus.cpp).
    bool _exploreButtons(HNExploreTest test, void* context);
    YLDisplayNode* _moveFocus(YLDisplayNode* from, int direction);
    // Drawing (HNView.cpp).
    void render(bool full);
    // Dragging (HNInput.cpp).
    void startDrag(YLDisplayNode* node, bool lockCentre, bool constrain, float left, float top,
        float right, float bottom);
    void updateDrag();
    // Ends the drag; with `updateDropTarget` the dragged clip first learns what it was
    // dropped on.
    void endDrag(bool updateDropTarget = true);
    // The target path of the script node (clip, button or text field) under the pointer, the
    // dragged node and what it holds left out, as the dragged clip's drop target.
    void _updateDropTargetAS2();
    // Network transfers are the downloader's: the installed pump begins the waiting loads
    // that scripts asked for; local downloads are completed when asked for. With `runQueues`
    // the script queues are drained afterwards, so that what the loads that ended queued runs
    // at once.
    void runDownloadPump(bool runQueues);
};

// The pump of script loads that the core runs with each frame (installed with the script
// engine).
void HNCore_installDownloadPump(void (*pump)(HNCore* core));
// What replaces the scene methods of the script 3D library once a content exports its
// package (the core's papervision3D flag): run at the start and at the end of each
// queued-action run until it answers 1 (the library's scene class was found).
void HNCore_installScene3DBinder(int32_t (*bind)(HNCore* core));
// How the core ends a download (the downloader's finish and delete), installed with the pump.
void HNCore_installDownloadFinisher(
    int32_t (*finish)(HNCore* core, HNDownload* d, bool completion));
