// The core's process loop: one step runs the scheduled events, the init actions, at most one
// frame of every playing clip, the queued script work, content processing, drawing and the
// download pump; the player's step around it asks the host for the exact time to the next
// frame. Also the event dispatch of pointer and key events and the queue runner.
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNView.h"
#include "YLContent.h"
#include "YLElementBase.h"

namespace {

int32_t (*gScene3DBinder)(HNCore* core) = nullptr;

} // namespace

void HNCore::addMovieClip(YLDisplayNodeContainer* clip)
{
    clip->nextClip = clips;
    clips = clip;
}

void HNCore::removeMovieClip(YLDisplayNodeContainer* clip)
{
    clipsRemoved = 1;
    for (YLDisplayNodeContainer** link = &clips; *link != nullptr; link = &(*link)->nextClip) {
        if (*link == clip) {
            *link = clip->nextClip;
            clip->nextClip = nullptr;
            return;
        }
    }
}

void HNCore::removeActionForDisplayNode(YLDisplayNode* node)
{
    for (YLActionQueue* q :
        {&initActions, &constructorQueue, &mainQueue, &loadInitQueue, &dataEventQueue})
        q->removeNode(node);
}

void HNCore::forgetNode(YLDisplayNode* node)
{
    focus.forget(node);
    if (dragNode == node)
        dragNode = nullptr;
    removeActionForDisplayNode(node);
}

YLDisplayNodeContainer* HNCore::rootClip() const
{
    if (mainContent == nullptr || mainContent->type != kYLContentFlash)
        return nullptr;
    HNProgram* program = mainContent->mainProgram();
    if (program == nullptr || program->node == nullptr
        || !(program->node->transformFlags & kHNNodeContainer))
        return nullptr;
    return static_cast<YLDisplayNodeContainer*>(program->node);
}

namespace {

void appendEvent(HNCoreEvent** list, HNCoreEvent* e)
{
    HNCoreEvent** tail = list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = e;
}

} // namespace

void HNCoreEvent_delete(HNCoreEvent* event)
{
    if (event->release != nullptr && event->object != nullptr)
        event->release(event->object);
    YLMemoryManager::free(event);
}

void HNCore::addEvent(int32_t kind, void* object, void (*handle)(void*), void (*release)(void*))
{
    auto* e = static_cast<HNCoreEvent*>(YLMemoryManager::allocClear(heap, sizeof(HNCoreEvent)));
    if (e == nullptr) {
        if (release != nullptr)
            release(object);
        return;
    }
    e->kind = kind;
    e->object = object;
    e->handle = handle;
    e->release = release;
    appendEvent(&events, e);
}

void HNCoreTimerEvent_delete(HNCoreTimerEvent* t, HNPlayer* player)
{
    if (player->vm.engine != nullptr && player->vm.engine->releaseTimer != nullptr)
        player->vm.engine->releaseTimer(t);
    if (t->method != nullptr)
        YLString_unref(t->method);
    YLMemoryManager::free(t);
}

void HNCore::doScheduledEvent()
{
    HNCoreEvent* list = events;
    events = nullptr;
    while (list != nullptr) {
        HNCoreEvent* next = list->next;
        doEvent(*list, false);
        HNCoreEvent_delete(list);
        list = next;
        if (player->aborted) {
            while (list != nullptr) {
                next = list->next;
                HNCoreEvent_delete(list);
                list = next;
            }
        }
    }
    const uint32_t now31 = hncb_GetTickCount(player) & 0x7FFFFFFF;
    for (HNCoreTimerEvent* t = timers; t != nullptr; t = t->next) {
        if (t->identifier == -1)
            continue;
        const uint32_t elapsed = (now31 - t->lastFire) & 0x7FFFFFFF;
        if (t->interval <= elapsed && elapsed <= 0x3FFFFFFF) {
            if (player->vm.watcher != nullptr) {
                HNScriptWork work{kHNQueueCall, nullptr, nullptr, 0, 0,
                    t->method != nullptr ? YLString_text(t->method) : nullptr, nullptr};
                player->vm.watcher(player->vm.watcherUser, &work);
            }
            t->lastFire = now31;
            if (!t->repeat)
                t->identifier = -1;
            if (player->vm.engine != nullptr && player->vm.engine->fireTimer != nullptr)
                player->vm.engine->fireTimer(t, player);
            if (player->aborted)
                break;
        }
    }
    runQueuedAction(0);
    for (HNCoreTimerEvent** link = &timers; *link != nullptr;) {
        HNCoreTimerEvent* t = *link;
        if (t->identifier != -1) {
            link = &t->next;
            continue;
        }
        *link = t->next;
        HNCoreTimerEvent_delete(t, player);
    }
}

void HNCore::runQueuedAction(int mode)
{
    if (queueBusy)
        return;
    queueBusy = 1;
    bindScene3D();
    for (uint32_t runs = 0; !player->aborted; ++runs) {
        if (!initActions.runOne(mode) && !constructorQueue.runOne(mode) && !mainQueue.runOne(mode)
            && !loadInitQueue.runOne(mode) && !dataEventQueue.runOne(mode))
            break;
        if (mode == 0 && runs + 1 == kHNQueueRunBudget && !player->aborted) {
            hn_player_abort(player, kHNAbortStepBudget);
            break;
        }
    }
    // The run may have defined the library's classes.
    bindScene3D();
    if (clipsToRemove) {
        // The unload events have run: the clips that waited for them leave the display. A
        // removal can take other clips of the list with it, so the walk starts again each time.
        for (bool removed = true; removed;) {
            removed = false;
            for (YLDisplayNodeContainer* c = clips; c != nullptr; c = c->nextClip) {
                if ((c->clipFlags & kHNClipUnloadHandled) != 0 && c->parent != nullptr) {
                    YLDisplay::removeObjectForce(&display, c);
                    removed = true;
                    break;
                }
            }
        }
        clipsToRemove = 0;
    }
    queueBusy = 0;
}

void HNCore::bindScene3D()
{
    // The flag stays until the scene class exists: a content defines it in its first actions,
    // which run after the package was seen.
    if (papervision3D && gScene3DBinder != nullptr && !player->aborted && gScene3DBinder(this))
        papervision3D = 0;
}

void HNCore::_addTouchEvent(const char* method)
{
    // Touch points reach the Multitouch listeners only in the touch-point input mode.
    if (focus.touchMode == kHNTouchPointMode)
        (void)_addListenerEvent(kHNListenersMultitouch, method);
}

bool HNCore::_addListenerEvent(uint8_t set, const char* method, bool withFlag, bool flag)
{
    // Queued only when the set has a listener: the slots fill from the first.
    if (player->vm.listeners[set * kHNListenerSlots] == nullptr)
        return false;
    (void)mainQueue.addBroadcast(set, method, withFlag, flag); // a full queue drops the work
    return true;
}

void HNCore::_addMovieClipEvent(const char* method, uint32_t clipEvent)
{
    // Clip events reach the clips whose script objects handle them: an onClipEvent handler
    // or an on-handler member of the object or its prototypes. The watcher hears of the
    // broadcast.
    if (player->vm.watcher != nullptr && method != nullptr) {
        HNScriptWork work{kHNQueueClipEvent, nullptr, nullptr, 0, clipEvent, method, nullptr};
        player->vm.watcher(player->vm.watcherUser, &work);
    }
    if (clipEvent == 0)
        return;
    for (YLDisplayNodeContainer* c = clips; c != nullptr; c = c->nextClip) {
        HNProgram* p = c->program;
        if (p == nullptr)
            continue;
        bool handled = (p->clipEventFlags & clipEvent) != 0;
        int guard = 0;
        for (const HNObject* o = p; !handled && o != nullptr && guard < 256;
             o = o->protoLink, ++guard)
            handled = (o->eventFlags & clipEvent) != 0;
        if (handled)
            mainQueue.addClipEvent(c, clipEvent);
    }
}

void HNCore::process(bool draw)
{
    const bool first = firstProcessPending != 0;
    firstProcessPending = 0;
    const bool swf = mainContent != nullptr && mainContent->type == kYLContentFlash;
    if (first) {
        (void)hn_player_reset_canvas(player); // the canvas the first frame is drawn into
        nextFrameTime = stepTime;             // the first frame runs in the first step
    }
    doScheduledEvent();
    if (player->aborted)
        return;
    if (swf)
        while (initActions.runOne(0) && !player->aborted) { }
    focus.process();
    _purgeContents();
    if (swf && !nextFrameUnset) {
        const uint32_t now = hncb_GetTickCount(player);
        if (soundSync || static_cast<int32_t>(now - nextFrameTime) >= 0) {
            for (YLDisplayNodeContainer* c = clips; c != nullptr && !player->aborted;) {
                YLDisplayNodeContainer* next = c->nextClip;
                c->process();
                c = next;
            }
            // A level-0 movie that failed to replace the main one leaves no main content.
            nextFrameTime += mainContent != nullptr ? mainContent->frameTime() : 1;
        }
    }
    if (player->aborted)
        return;
    if (first && swf) {
        if (YLDisplayNodeContainer* root = rootClip()) {
            mainQueue.addClipEvent(root, 1);
            loadInitQueue.addCallLoadInit(root);
        }
    }
    runQueuedAction(0);
    for (YLContent* c = contents; c != nullptr && !player->aborted; c = c->next)
        if (!(c->flags & 1))
            display.modified |= c->process();
    if (draw && !player->aborted)
        render(false);
    // The step's GL work ends with it, drawn or not (the next GL use makes the context current
    // again).
    if (!player->aborted && display.driver != nullptr)
        display.driver->glEndProcess();
    runDownloadPump(true);
}

namespace {

bool isButtonKey(int32_t code)
{
    return (code >= 1 && code <= 6) || code == 8 || (code >= 13 && code <= 19)
        || (code >= 32 && code <= 126);
}

} // namespace

bool HNCore::doEvent(const HNCoreEvent& event, bool draw)
{
    if (firstProcessPending)
        return true;
    renderAfterEvent = event.kind <= kHNEventWheel ? 0 : 1;
    bool handled = true;
    const uint8_t p = event.pointer < kHNPointerCount ? event.pointer : 0;
    YLContent* main = mainContent;
    switch (event.kind) {
    case kHNEventMove:
        focus.pointer = p;
        if (focus.pointerX[p] == event.arg1 && focus.pointerY[p] == event.arg2) {
            focus.updateHitButton(true);
            break;
        }
        focus.pointerX[p] = event.arg1;
        focus.pointerY[p] = event.arg2;
        if (p == 0) {
            _addMovieClipEvent("onMouseMove", 0x8);
            _addListenerEvent(kHNListenersMouse, "onMouseMove");
        }
        _addTouchEvent("onTouchMove");
        if (dragNode != nullptr)
            updateDrag();
        focus.updateHitButton(true);
        if (main != nullptr)
            main->moveMouse(&event);
        break;
    case kHNEventPress:
        focus.pointer = p;
        focus.pressed[p] = 1;
        if (p == 0) {
            _addMovieClipEvent("onMouseDown", 0x10);
            _addListenerEvent(kHNListenersMouse, "onMouseDown");
        }
        _addTouchEvent("onTouchBegin");
        focus.updateHitButton(false);
        if (main != nullptr)
            main->pressMouse(&event);
        break;
    case kHNEventRelease:
        focus.pointer = p;
        focus.pressed[p] = 0;
        if (p == 0) {
            _addMovieClipEvent("onMouseUp", 0x20);
            _addListenerEvent(kHNListenersMouse, "onMouseUp");
        }
        _addTouchEvent("onTouchEnd");
        focus.updateHitButton(false);
        if (main != nullptr)
            main->releaseMouse(&event);
        break;
    case kHNEventWheel:
        _addMovieClipEvent("onMouseWheel", 0);
        // The Mouse listeners get the delta (the slots fill from the first).
        if (player->vm.listeners[kHNListenersMouse * kHNListenerSlots] != nullptr)
            (void)mainQueue.addBroadcastNumber(kHNListenersMouse, "onMouseWheel", event.arg1);
        break;
    case kHNEventLeave:
        if (main != nullptr)
            main->leaveMouse(&event);
        break;
    case kHNEventKeyDown: {
        const int32_t code = event.arg1;
        player->lastKey = static_cast<uint8_t>(code);
        _addMovieClipEvent(nullptr, 0x40);
        _addListenerEvent(kHNListenersKey, "onKeyDown");
        bool used = false;
        if (isButtonKey(code)) {
            uint8_t key = static_cast<uint8_t>(code);
            used = _exploreButtons(HNExploreTest::ActionByKey, &key);
        }
        if (player->aborted)
            break;
        if (!used) {
            if (keyNavigationDisabled) {
                handled = false;
            } else if (code == 13) {
                if (focus.focus != nullptr && focus.focus->isInteractive())
                    static_cast<YLDisplayNodeInteractive*>(focus.focus)
                        ->changeState(kHNStateDown, -1);
            } else if (code == 1 || code == 2 || code == 14 || code == 15) {
                const int direction = code == 1 ? 3 : code == 2 ? 4 : code == 14 ? 1 : 2;
                YLDisplayNode* target = nullptr;
                if (focus.focus != nullptr) {
                    target = _moveFocus(focus.focus, direction);
                } else {
                    YLDisplayNode* first = nullptr;
                    if (_exploreButtons(HNExploreTest::FindAny, &first))
                        target = first;
                }
                if (player->aborted)
                    break;
                if (target != nullptr)
                    focus.setKeyboardFocus(target, true);
                else
                    handled = false;
            }
        }
        if (main != nullptr)
            main->pressKey(static_cast<uint8_t>(code));
        // A host that edits the text itself and takes the selection moves its caret by the
        // field's rules.
        if (hostEditsText && focus.inputField != nullptr
            && player->host.inputText.setSelection != nullptr && !player->aborted)
            focus.inputField->hostPressKey(static_cast<uint8_t>(code));
        break;
    }
    case kHNEventKeyUp: {
        const int32_t code = event.arg1;
        player->lastKey = static_cast<uint8_t>(code);
        _addMovieClipEvent(nullptr, 0x80);
        _addListenerEvent(kHNListenersKey, "onKeyUp");
        if (code == 13 && focus.focus != nullptr && focus.focus->isInteractive())
            static_cast<YLDisplayNodeInteractive*>(focus.focus)->changeState(kHNStateOver, -1);
        if (main != nullptr)
            main->releaseKey(static_cast<uint8_t>(code));
        break;
    }
    case kHNEventSocket:
    case kHNEventSharedObject:
    case kHNEventSoundComplete:
        if (event.handle != nullptr)
            event.handle(event.object);
        break;
    default:
        break;
    }
    runQueuedAction(0);
    if (draw && !player->aborted) {
        if (renderAfterEvent)
            render(false);
        runDownloadPump(true);
    }
    return handled;
}

int32_t HNCore::sendEvent(int32_t count, const char* const* arguments)
{
    if (count < 1 || arguments == nullptr || arguments[0] == nullptr)
        return 0;
    YLDisplayNodeContainer* root = rootClip();
    if (root == nullptr)
        return 0;
    int32_t answer = 0;
    if (mainContent->version < 6) {
        // The message names a frame "event@<message>" whose actions run at once; the labels
        // of such content are in the host code page.
        char* message = hncb_UTF8ToNative(
            player, arguments[0], static_cast<uint32_t>(std::strlen(arguments[0])));
        if (message == nullptr)
            return 0;
        const size_t length = std::strlen(message);
        char* label = static_cast<char*>(YLMemoryManager::alloc(heap, length + 7));
        if (label != nullptr) {
            std::memcpy(label, "event@", 6);
            std::memcpy(label + 6, message, length + 1);
            answer = root->runLabelActions(label);
            YLMemoryManager::free(label);
        }
        YLMemoryManager::free(message);
        if (label == nullptr)
            return 0;
    } else if (player->vm.watcher != nullptr) {
        // Broadcast to the content's event listeners, which only scripts register.
        HNScriptWork work{
            kHNQueueCall, root, nullptr, 0, 0, "onEvent", count > 1 ? arguments[1] : nullptr};
        player->vm.watcher(player->vm.watcherUser, &work);
    }
    if (mainContent->version >= 6 && player->vm.engine != nullptr
        && player->vm.engine->hostEvent != nullptr)
        answer = player->vm.engine->hostEvent(player, count, arguments);
    if (player->enterCount <= 1) {
        runQueuedAction(0);
        if (renderAfterEvent && !player->aborted)
            render(false);
    }
    return answer;
}

namespace {

void (*gDownloadPump)(HNCore* core) = nullptr;

} // namespace

void HNCore_installDownloadPump(void (*pump)(HNCore* core)) { gDownloadPump = pump; }

void HNCore_installScene3DBinder(int32_t (*bind)(HNCore* core)) { gScene3DBinder = bind; }

namespace {

int32_t (*gDownloadFinisher)(HNCore* core, HNDownload* d, bool completion) = nullptr;

} // namespace

void HNCore_installDownloadFinisher(int32_t (*finish)(HNCore* core, HNDownload* d, bool completion))
{
    gDownloadFinisher = finish;
}

bool HNCore::finishDownload(HNDownload* download, bool completion)
{
    if (downloads == nullptr)
        return false;
    if (gDownloadFinisher == nullptr) {
        // Without a downloader the download can only be dropped.
        HNDownload* d = download != nullptr ? download : downloads;
        for (HNDownload* listed = downloads; listed != nullptr; listed = listed->next) {
            if (listed == d) {
                HNDownloader_delete(d);
                return true;
            }
        }
        return false;
    }
    return gDownloadFinisher(this, download, completion) != 0;
}

void HNCore::runDownloadPump(bool runQueues)
{
    // A completion that asks for another load leaves it to the pump already running.
    static thread_local bool pumping = false;
    if (gDownloadPump == nullptr || pumping || player->aborted)
        return;
    pumping = true;
    gDownloadPump(this);
    pumping = false;
    // What the finished loads queued (their handlers, the load-init calls of loaded movies)
    // runs in the same step.
    if (runQueues && !player->aborted)
        runQueuedAction(0);
}
