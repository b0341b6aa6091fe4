// Keyboard focus and button navigation: which interactive node has the focus and how it is
// shown, which node lies under each of five pointers and in which state, how arrow keys move
// the focus to the nearest node in a direction cone, and how key presses reach button key
// actions.
#include <cstdint>

#include "HNCore.h"
#include "HNInput.h"
#include "HNPlayer.h"
#include "YLElementBase.h"

namespace {

// Null in gives null out, as does a node that is not interactive, so callers can test the result
// in the same if that declares it.
YLDisplayNodeInteractive* asInteractive(YLDisplayNode* node)
{
    return node != nullptr && node->isInteractive() ? static_cast<YLDisplayNodeInteractive*>(node)
                                                    : nullptr;
}

bool isTrackAsMenu(const YLDisplayNode* node) { return node != nullptr && (node->treeFlags & 1); }

bool isTextField(const YLDisplayNode* node)
{
    return node != nullptr && node->element != nullptr
        && node->element->kind == kYLElementDynamicText;
}

// The work item lives on this stack frame and is handed to the watcher directly, so its address is
// good only until the watcher returns. Without a node or a watcher nothing is sent.
void notify(HNPlayer* player, YLDisplayNode* node, const char* method, YLDisplayNode* other)
{
    if (node == nullptr || player->vm.watcher == nullptr)
        return;
    (void)other;
    HNScriptWork work{kHNQueueCall, node, nullptr, 0, 0, method, nullptr};
    player->vm.watcher(player->vm.watcherUser, &work);
}

} // namespace

void HNCoreFocus::initialize(HNCore* owner)
{
    core = owner;
    focus = nullptr;
    focusMark = cursorType = pointer = touchMode = 0;
    for (int i = 0; i < kHNPointerCount; ++i) {
        pressed[i] = 0;
        pointerX[i] = pointerY[i] = INT32_MIN;
        hit[i] = nullptr;
    }
    // 0xFFFF as the start means there is no selection; getIndex() then answers -1 for every kind.
    selectionStart = 0xFFFF;
    selectionEnd = 0;
    inputActive = 0;
    blinkPeriod = 3;
    blinkCounter = 0;
    showCaretInDynamicText = 0;
    inputField = nullptr;
}

// HNCore::destroy() calls this before it deletes the contents and finalizes the display, so the
// pointers to nodes are dropped while the nodes still exist.
void HNCoreFocus::finalize()
{
    setCursorType(0);
    if (inputField != nullptr) {
        inputField = nullptr;
        hncb_TextEndInput(core->player, 0);
    }
    focus = nullptr;
}

void HNCoreFocus::setCursorType(uint8_t type)
{
    if (type == cursorType)
        return;
    // Stored before the host is told, so a nested call with the same type returns at the test
    // above.
    cursorType = type;
    hncb_Notify(core->player, type == 1 ? 1 : 2);
}

// Only drops the pointers: the node gets no state change, no redraw and no script call, which
// makes this usable for a node that is going away.
void HNCoreFocus::forget(YLDisplayNode* node)
{
    if (focus == node) {
        focus = nullptr;
        focusMark = 0;
    }
    for (YLDisplayNode*& h : hit)
        if (h == node)
            h = nullptr;
    if (inputField == node)
        inputField = nullptr;
}

// The old node is released first, then focus and mark are switched, and scripts hear of it last.
// Setting the node that already has the focus does nothing, even when show differs from the
// earlier call.
void HNCoreFocus::setKeyboardFocus(YLDisplayNode* node, bool show)
{
    if (node == focus)
        return;
    YLDisplayNode* old = focus;
    HNPlayer* player = core->player;
    // Must come before focusMark is reset below: a nonzero mark is the only record that the old
    // node was drawn with one and needs a redraw without it.
    if (old != nullptr && focusMark != 0)
        old->markModified();
    if (inputField != nullptr && inputField != node) {
        inputField = nullptr;
        core->hostEditsText = 0;
        hncb_TextEndInput(player, 1);
    }
    if (YLDisplayNodeInteractive* o = asInteractive(old))
        o->changeState(kHNStateUp, -1);
    focus = node;
    focusMark = 0;
    if (node == nullptr) {
        // The selection is dropped only when the focus goes to no node at all; the old node is
        // redrawn so that it vanishes from the screen.
        if (inputField == nullptr && old != nullptr && selectionStart != 0xFFFF) {
            old->markModified();
            inputActive = 0;
            selectionStart = 0xFFFF;
            selectionEnd = 0;
        }
    } else if (show) {
        if (YLDisplayNodeInteractive* n = asInteractive(node))
            n->changeState(kHNStateOver, -1);
        bool rectangle = true;
        // Zero means unset, 2 asks for the rectangle and other values refuse it. With node and
        // parent at 0 and the grandparent at 1, the walk below stops at the grandparent and no
        // rectangle is drawn.
        if (node->focusRect != 0) {
            rectangle = node->focusRect == 2;
        } else if ((node->transformFlags & kHNNodeButton) && node->marksFocusItself()) {
            rectangle = false;
        } else {
            // The nearest ancestor with a setting decides; none set: a rectangle.
            for (YLDisplayNode* a = node->parent; a != nullptr; a = a->parent) {
                if (a->focusRect != 0) {
                    rectangle = a->focusRect == 2;
                    break;
                }
            }
        }
        if (rectangle) {
            focusMark = isTextField(node) ? 2 : 1;
            node->markModified();
        }
    }
    // Sent after focus and focusMark hold their new values, so a handler that asks for the focus
    // sees the new node. The loss is reported before the gain.
    notify(player, old, "onKillFocus", node);
    notify(player, node, "onSetFocus", old);
    if (const HNScriptEngine* engine = player->vm.engine;
        engine != nullptr && engine->focusChanged != nullptr)
        engine->focusChanged(player, old, node);
}

YLDisplayNode* HNCoreFocus::findDisplayNodeAtPoint(int32_t x, int32_t y)
{
    YLDisplay& d = core->display;
    if (d.root == nullptr)
        return nullptr;
    // The point in the raster's units, where the nodes' edges and bounds are.
    int32_t sx, sy;
    d.deviceToStage(x, y, &sx, &sy);
    // The scale terms are 16.16 fixed point and the products are 64 bits wide, so large
    // coordinates do not overflow. With a = 0x8000, c = 0, tx = 10 and sx = 200, x becomes 100 +
    // 10 = 110; the offset is added after the shift, in whole units.
    const YLMatrix& r = d.rasterMatrix;
    const HNPoint p{
        static_cast<int32_t>(((int64_t{r.a} * sx + int64_t{r.c} * sy) >> 16) + int64_t{r.tx}),
        static_cast<int32_t>(((int64_t{r.b} * sx + int64_t{r.d} * sy) >> 16) + int64_t{r.ty})};
    YLDisplayNode* node = static_cast<YLDisplayNodeInteractive*>(d.root)->hitButton(&p, 0);
    // A disabled node counts as no hit at all, except that a text field is still returned.
    if (node != nullptr && !node->enabled && !isTextField(node))
        return nullptr;
    return node;
}

// Expects pressed[] and the pointer's position to be up to date. hit[p] carries the node from the
// previous call; comparing it with the node now under the pointer decides the states. While
// pressed, move tells a drag from the press itself.
void HNCoreFocus::updateHitButton(bool move)
{
    const uint8_t p = pointer < kHNPointerCount ? pointer : 0;
    YLDisplayNode* target = findDisplayNodeAtPoint(pointerX[p], pointerY[p]);
    if (!pressed[p]) {
        // A move without a press, or a release.
        YLDisplayNode* old = hit[p];
        hit[p] = target;
        if (old != nullptr && old != target)
            if (YLDisplayNodeInteractive* o = asInteractive(old))
                o->changeState(kHNStateUp, p);
        if (target == nullptr) {
            setCursorType(0);
        } else {
            if (YLDisplayNodeInteractive* t = asInteractive(hit[p]))
                t->changeState(kHNStateOver, p);
            setCursorType((target->treeFlags & 2) ? 1 : 0);
        }
        return;
    }
    // A second round is needed when a menu item is left. Dragging from item A to item B sends A up
    // and clears hit[p]; the next round finds no hit, takes B and sends it down. The limit keeps
    // state changes that alter hit[p] from looping forever.
    for (int round = 0; round < 2 * kHNPointerCount; ++round) {
        YLDisplayNode* h = hit[p];
        if (h == nullptr) {
            if (isTrackAsMenu(target)) {
                hit[p] = target;
                h = target;
                if (move) {
                    asInteractive(h)->changeState(kHNStateDown, p);
                    return;
                }
            } else {
                setKeyboardFocus(nullptr, true);
                return;
            }
        }
        if (move) {
            if (h == target) {
                asInteractive(h)->changeState(kHNStateDown, p);
                return;
            }
            // A node that does not track as a menu keeps the pointer while the button is held:
            // hit[p] stays, so dragging back onto it sends it down again.
            if (!isTrackAsMenu(h)) {
                asInteractive(h)->changeState(kHNStateOutDown, p);
                return;
            }
            asInteractive(h)->changeState(kHNStateUp, p);
            hit[p] = nullptr;
            continue;
        }
        // Press.
        const uint8_t state = h == target ? kHNStateDown
            : isTrackAsMenu(h)            ? kHNStateUp
                                          : kHNStateOutDown;
        asInteractive(h)->changeState(state, p);
        if (core->player->aborted)
            return;
        // Tested again because forget() clears this entry if the node goes away during its state
        // change. A pressed text field takes the focus without a mark; a press on another node
        // removes the focus.
        if (hit[p] != nullptr) {
            if (isTextField(h))
                setKeyboardFocus(h, false);
            else
                setKeyboardFocus(nullptr, true);
        }
        // Only a menu item that was left goes another round, to offer the press to the node under
        // the pointer.
        if (state != kHNStateUp)
            return;
        hit[p] = nullptr;
    }
}

// Returns 1 when the range was taken, 0 when no text field has the focus or the host refuses. Both
// ends are clamped: in a text of length 5, the range -2 to 9 becomes 0 to 5.
int32_t HNCoreFocus::setSelection(int32_t start, int32_t end)
{
    if (focus == nullptr || !isTextField(focus))
        return 0;
    const int32_t length = focus->textLength();
    auto clamp = [&](int32_t v) { return v < 0 ? 0 : v > length ? length : v; };
    start = clamp(start);
    end = clamp(end);
    // A field under host input changes only when the host's editor takes the range.
    if (inputField != nullptr && hncb_InputTextSetSelection(core->player, start, end) == 0)
        return 0;
    inputActive = 1;
    // The ends are stored as given, so start may be greater than end. The end is where the caret
    // stands, hence the scroll to it.
    selectionStart = static_cast<uint16_t>(start);
    selectionEnd = static_cast<uint16_t>(end);
    focus->markModified();
    focus->scrollToCaret(end);
    return 1;
}

// For a selection stored as 7 to 3, kind 0 gives 3, kind 1 gives 7 and kind 2, the caret, gives 3.
int32_t HNCoreFocus::getIndex(int kind)
{
    if (focus == nullptr || selectionStart == 0xFFFF)
        return -1;
    const int32_t length = focus->textLength();
    int32_t start = selectionStart, end = selectionEnd;
    // The text may have become shorter since the selection was set, so the answer is clamped; the
    // stored values stay as they are.
    if (length >= 0) {
        start = start > length ? length : start;
        end = end > length ? length : end;
    }
    switch (kind) {
    case 0:
        return start < end ? start : end;
    case 1:
        return start < end ? end : start;
    case 2:
        return end;
    default:
        return -1;
    }
}

void HNCoreFocus::process()
{
    YLDisplayNode* f = focus;
    if (f == nullptr)
        return;
    if (inputActive && selectionStart == selectionEnd) {
        // With a period of 3, the field is redrawn when the counter reaches 3 and again at 6,
        // where it restarts from 0. Each caret phase thus lasts three calls.
        if (++blinkCounter >= 2 * blinkPeriod) {
            blinkCounter = 0;
            f->markModified();
        } else if (blinkCounter == blinkPeriod) {
            f->markModified();
        }
    }
    // A pressed field follows the pointer with its selection, and scrolls toward it when the
    // pointer left it.
    const uint8_t p = pointer < kHNPointerCount ? pointer : 0;
    if (isTextField(f) && f->state == kHNStateOutDown)
        f->autoScrollToward(pointerX[p], pointerY[p]);
    else if (isTextField(f) && f->state == kHNStateDown && f->stateChange != nullptr)
        f->stateChange(f, kHNStateDown);
    if (inputField != nullptr)
        inputField->markModified();
}

namespace {

struct Centre {
    int32_t x, y;
    bool valid;
};

// Buttons and text fields are measured by their hit bounds in their own space. For other nodes the
// bounds are mapped through the parent's matrix only. Empty bounds give an invalid centre, which
// keeps the node out of the search.
Centre centreOf(YLDisplayNode* node)
{
    YLRect own;
    YLMatrix toStage;
    if ((node->transformFlags & kHNNodeButton) || isTextField(node)) {
        node->getHitBounds(&own);
        node->getStageMatrix(&toStage);
    } else {
        node->getBounds(&own);
        HNMatrix_makeIdentity(&toStage);
        if (node->parent != nullptr)
            node->parent->getStageMatrix(&toStage);
    }
    if (HNRect_isEmpty(&own))
        return Centre{0, 0, false};
    YLRect mapped;
    HNMatrix_transformRect(&toStage, &own, &mapped);
    return Centre{static_cast<int32_t>((int64_t{mapped.xmin} + mapped.xmax) / 2),
        static_cast<int32_t>((int64_t{mapped.ymin} + mapped.ymax) / 2), true};
}

// bestDistance has a meaning only once best is set.
struct ClosestSearch {
    YLDisplayNode* from;
    Centre reference;
    int direction;
    YLDisplayNode* best;
    int64_t bestDistance;
};

bool offered(YLDisplayNode* node)
{
    if (node->transformFlags & kHNNodeButton)
        return true;
    if (isTextField(node))
        return node->takesInput();
    if (node->transformFlags & kHNNodeContainer)
        return static_cast<YLDisplayNodeContainer*>(node)->hasButtonEvents();
    return false;
}

// Returning true ends the walk. The type behind context depends on the test: a node pointer to
// fill, a key code, or a ClosestSearch.
bool testNode(HNCore* core, HNExploreTest test, void* context, YLDisplayNode* node)
{
    switch (test) {
    case HNExploreTest::FindAny:
        *static_cast<YLDisplayNode**>(context) = node;
        return true;
    case HNExploreTest::ActionByKey:
        (void)core;
        return node->queueKeyAction(*static_cast<uint8_t*>(context));
    case HNExploreTest::FindClosest: {
        auto* s = static_cast<ClosestSearch*>(context);
        if (node == s->from)
            return false;
        const Centre c = centreOf(node);
        if (!c.valid)
            return false;
        const int64_t dx = int64_t{c.x} - s->reference.x;
        const int64_t dy = int64_t{c.y} - s->reference.y;
        int64_t along = 0, across = 0;
        // Turns the offset so that along grows in the wanted direction: 1 is toward smaller y, 2
        // larger y, 3 smaller x, and other values larger x.
        switch (s->direction) {
        case 1:
            along = -dy;
            across = dx;
            break;
        case 2:
            along = dy;
            across = -dx;
            break;
        case 3:
            along = -dx;
            across = dy;
            break;
        default:
            along = dx;
            across = dy;
            break;
        }
        const int64_t absAcross = across < 0 ? -across : across;
        // Keeps nodes inside a cone. Toward larger x, an offset of (10, 15) passes since 15 <= 20,
        // while (10, 25) is dropped.
        if (along < 0 || absAcross > 2 * along)
            return false;
        const int64_t distance = along * along + across * across;
        // Squared distances are enough for comparing. On a tie the node met first in the walk
        // stays.
        if (s->best == nullptr || distance < s->bestDistance) {
            s->best = node;
            s->bestDistance = distance;
        }
        return false;
    }
    }
    return false;
}

} // namespace

// Walks the tree depth first with its own stack of parents. True means that a test stopped the
// walk; false means that it ran out or the player was aborted.
bool HNCore::_exploreButtons(HNExploreTest test, void* context)
{
    if (display.root == nullptr)
        return false;
    constexpr int kLevels = 31;
    YLDisplayNode* stack[kLevels];
    int level = 0;
    YLDisplayNode* node = display.root->firstChild;
    for (;;) {
        while (node == nullptr) {
            if (level == 0)
                return false;
            node = stack[--level]->nextSibling;
        }
        // An offered node stands for its whole subtree: its children are not visited. Children of
        // an invisible node are skipped too.
        if (node->visible && offered(node)) {
            if (testNode(this, test, context, node))
                return true;
            if (player->aborted)
                return false;
            node = node->nextSibling;
            continue;
        }
        if (node->visible && node->firstChild != nullptr) {
            // The stack is full, so going deeper would write past its end; the player is aborted
            // instead.
            if (level == kLevels) {
                hn_player_abort(player, -1);
                return false;
            }
            stack[level++] = node;
            node = node->firstChild;
            continue;
        }
        node = node->nextSibling;
    }
}

// Only finds the node; giving it the focus is left to the caller. The walk's result is ignored
// because this test never stops it: the answer is in search.best, null when no node lies in the
// cone.
YLDisplayNode* HNCore::_moveFocus(YLDisplayNode* from, int direction)
{
    if (from == nullptr)
        return nullptr;
    ClosestSearch search{from, centreOf(from), direction, nullptr, 0};
    if (!search.reference.valid)
        return nullptr;
    _exploreButtons(HNExploreTest::FindClosest, &search);
    return search.best;
}
