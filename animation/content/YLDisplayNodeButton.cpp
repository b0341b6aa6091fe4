// Button nodes: the state machine that swaps a button's records as the pointer state changes
// and queues the version-1 actions on a press or the condition actions of each transition.
#include "YLDisplayNodeButton.h"

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContentFlash.h"
#include "YLDisplayNodeSprite.h"

YLDisplayNodeButton::YLDisplayNodeButton(YLDisplay* display, YLElementButton* b)
    : YLDisplayNodeInteractive(display, b)
{
    transformFlags |= kHNNodeButton;
    treeFlags = static_cast<uint8_t>((treeFlags & ~1u) | (b->buttonFlags & 1));
    treeFlags |= 0x02; // hand cursor
    stateChange = YLDisplayNodeButton_changeState;
    // No state yet: placing the button shows its up state.
    state = kHNStateNone;
}

bool YLDisplayNodeButton::hitOwnArea(const HNPoint* p)
{
    for (HNButtonRecord* r = button()->records; r != nullptr; r = r->next) {
        if (!(r->states & kHNButtonHit) || r->character == nullptr)
            continue;
        YLDisplayNode* probe = r->character->createDisplayNode(display);
        if (probe == nullptr)
            continue;
        probe->depth = r->depth;
        probe->matrix = r->matrix;
        probe->worldCxform = worldCxform;
        HNMatrix_multiply(&r->matrix, &renderMatrix, &probe->renderMatrix);
        YLRect own;
        r->character->getBoundary(&own, probe);
        if (HNRect_isEmpty(&own))
            HNRect_setEmpty(&probe->bounds);
        else
            HNMatrix_transformRect(&probe->renderMatrix, &own, &probe->bounds);
        const bool hit = probe->hitTest(p, 0, 0) != nullptr;
        YLDisplayNode_delete(probe);
        if (hit)
            return true;
    }
    return false;
}

void YLDisplayNodeButton::getHitBounds(YLRect* rect)
{
    YLMatrix identity;
    HNMatrix_makeIdentity(&identity);
    button()->getHitBoundary(&identity, rect);
}

bool YLDisplayNodeButton::marksFocusItself() const
{
    for (const HNButtonRecord* r = button()->records; r != nullptr; r = r->next)
        if (!(r->states & kHNButtonUp))
            return true;
    return false;
}

void YLDisplayNodeButton::onPlaced() { changeState(kHNStateUp, -1); }

namespace {

HNProgram* parentProgram(YLDisplayNode* node)
{
    for (YLDisplayNode* p = node->parent; p != nullptr; p = p->parent)
        if (p->program != nullptr)
            return p->program;
    return nullptr;
}

HNConstantPool* poolOf(const YLElementButton* b)
{
    const YLContent* c = b->content;
    return c != nullptr && c->type == kYLContentFlash
        ? static_cast<const YLContentFlash*>(c)->constantPool
        : nullptr;
}

} // namespace

bool YLDisplayNodeButton::queueKeyAction(uint8_t key)
{
    HNActionRecord action = button()->getActionByKey(key);
    if (action.bytes == nullptr)
        return false;
    display->core->mainQueue.addAR(parentProgram(this), action);
    return true;
}

void YLDisplayNodeButton_changeState(YLDisplayNode* node, uint8_t newState)
{
    auto* self = static_cast<YLDisplayNodeButton*>(node);
    const uint8_t oldState = self->state;
    if (oldState == newState)
        return;
    YLDisplay* display = self->display;
    HNCore* core = display->core;
    HNPlayer* player = core->player;
    core->renderAfterEvent = 1;
    YLElementButton* b = self->button();
    for (const HNButtonRecord* r = b->records; r != nullptr; r = r->next)
        if ((r->states & oldState) && !(r->states & newState))
            YLDisplay::removeObject(display, self, 0xFFFF, r->depth, nullptr);
    for (const HNButtonRecord* r = b->records; r != nullptr; r = r->next) {
        if (!(r->states & newState))
            continue;
        HNControlPlaceObject place{};
        const bool shown = (r->states & oldState) != 0;
        place.flags
            = shown ? (kHNPlaceMove | kHNPlaceMatrix) : (kHNPlaceCharacter | kHNPlaceMatrix);
        place.character = shown ? nullptr : r->character;
        place.depth = r->depth;
        place.matrix = r->matrix;
        if (r->cxform != nullptr) {
            place.flags |= kHNPlaceCxform;
            place.cxform = *r->cxform;
        }
        if (!shown && r->character == nullptr)
            continue;
        YLDisplay::placeObject(display, self, 0xFFFF, &place, true, nullptr, player);
    }
    HNProgram* program = parentProgram(self);
    if (b->actions1.bytes != nullptr) {
        if (newState == kHNStateDown) {
            HNActionRecord record = b->actions1;
            record.pool = poolOf(b);
            core->mainQueue.addAR(program, record);
        }
    } else {
        uint16_t condition = 0;
        uint32_t clipEvent = 0;
        const char* handler = YLElementButton::getTransition(
            oldState, newState, (self->treeFlags & 1) != 0, &condition, &clipEvent);
        if (handler != nullptr) {
            for (const HNButtonCondAction* a = b->condActions; a != nullptr; a = a->next)
                if (a->condition & condition)
                    core->mainQueue.addAR(program, a->action);
            // The handler of the button's own script object runs after the actions.
            if (HNActionQueueEntry* e = core->mainQueue.addFunc(self, handler))
                e->clipEvent = clipEvent;
        }
    }
    // Transition sounds: over to up, up to over, over to down, down to over.
    int soundIndex = -1;
    if (oldState == kHNStateOver && newState == kHNStateUp)
        soundIndex = 0;
    else if (oldState == kHNStateUp && newState == kHNStateOver)
        soundIndex = 1;
    else if (oldState == kHNStateOver && newState == kHNStateDown)
        soundIndex = 2;
    else if (oldState == kHNStateDown && newState == kHNStateOver)
        soundIndex = 3;
    if (soundIndex >= 0 && b->sounds[soundIndex] != nullptr)
        YLSound_playEvent(player, b->sounds[soundIndex], b->soundInfos[soundIndex]);
    self->state = newState;
    self->markModified();
}

YLDisplayNode* YLElementButton::createDisplayNode(YLDisplay* display)
{
    return yl_new<YLDisplayNodeButton>(display->heap, display, this);
}
