// The MovieClip and Button classes: the timeline methods, depths, duplication and removal,
// dragging and getURL of clips, on the prototypes every clip and button object links to.
#include <cstdlib>
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "YLElementBase.h"

namespace {

YLDisplayNodeContainer* clipOf(HNObject* self, int kind = kHNProgramSprite)
{
    if (!hn_program_alive(self))
        return nullptr;
    auto* p = static_cast<HNProgram*>(self);
    if (p->programKind != kind || !(p->node->flags1 & kHNNodeContainer))
        return nullptr;
    return static_cast<YLDisplayNodeContainer*>(p->node);
}

int32_t mcPlay(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (YLDisplayNodeContainer* c = clipOf(self))
        c->play();
    return count;
}

int32_t mcStop(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (YLDisplayNodeContainer* c = clipOf(self))
        c->stop();
    return count;
}

int32_t mcStep(HNObject* self, int32_t count, bool forward)
{
    YLDisplayNodeContainer* c = clipOf(self);
    if (c == nullptr)
        return count;
    const int32_t current = c->currentFrameIndex();
    if (forward && current < c->timelineFrameCount() - 1)
        c->gotoByFrame(static_cast<uint32_t>(current + 1), self->machine->player);
    else if (!forward && current > 0)
        c->gotoByFrame(static_cast<uint32_t>(current - 1), self->machine->player);
    else
        c->stop();
    return count;
}

int32_t mcNextFrame(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    return mcStep(self, count, true);
}

int32_t mcPrevFrame(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    return mcStep(self, count, false);
}

int32_t mcGoto(HNObject* self, int32_t count, HNActionStackFrame* f, bool play)
{
    YLDisplayNodeContainer* c = clipOf(self);
    if (c == nullptr || count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    HNPlayer* player = self->machine->player;
    if (HNValue_isNumber(v)) {
        const int32_t n = HNValue_getInteger(v, f->machine);
        const int32_t frames = c->timelineFrameCount();
        if (n >= 1)
            c->gotoByFrame(static_cast<uint32_t>(n > frames ? frames - 1 : n - 1), player);
    } else if (char* text = HNValue_getCString(v, f->machine)) {
        c->gotoByLabel(text, false, player);
        YLMemoryManager::free(text);
    }
    HNValue_free(&v);
    if (play)
        c->play();
    else
        c->stop();
    return count - 1;
}

int32_t mcGotoAndPlay(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return mcGoto(self, count, f, true);
}

int32_t mcGotoAndStop(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return mcGoto(self, count, f, false);
}

int32_t mcGetDepth(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (hn_program_alive(self))
        HNValue_setInteger(result, static_cast<HNProgram*>(self)->node->depth - 16384, f->machine);
    return count;
}

int32_t mcGetNextHighestDepth(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (!hn_program_alive(self))
        return count;
    YLDisplayNode* last = nullptr;
    for (YLDisplayNode* c = static_cast<HNProgram*>(self)->node->firstChild; c != nullptr;
         c = c->nextSibling)
        last = c;
    HNValue_setInteger(
        result, last == nullptr || last->depth < 16384 ? 0 : last->depth - 16383, f->machine);
    return count;
}

int32_t mcRemove(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (clipOf(self) != nullptr)
        hn_program_remove(static_cast<HNProgram*>(self), self->machine->player);
    return count;
}

int32_t mcDuplicate(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (clipOf(self) == nullptr || count < 2)
        return count;
    char* name = HNActionStackFrame_popCString(f);
    const int32_t depth = HNActionStackFrame_popInt32(f);
    auto* p = static_cast<HNProgram*>(self);
    if (name != nullptr && depth >= 0 && depth < 65536 - 16384) {
        hn_program_duplicate(p, name, depth, self->machine->player);
        YLDisplayNode* parent = p->node != nullptr ? p->node->parent : nullptr;
        for (YLDisplayNode* c = parent != nullptr ? parent->firstChild : nullptr; c != nullptr;
             c = c->nextSibling)
            if (c->depth == depth + 16384 && c->program != nullptr)
                HNValue_setObject(result, c->program);
    }
    if (name != nullptr)
        YLMemoryManager::free(name);
    return count - 2;
}

int32_t mcGetSWFVersion(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (hn_program_alive(self)) {
        YLDisplayNode* n = static_cast<HNProgram*>(self)->node;
        HNValue_setInteger(result,
            n->element != nullptr && n->element->content != nullptr ? n->element->content->version
                                                                    : 0,
            f->machine);
    }
    return count;
}

int32_t mcStartDrag(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (!hn_program_alive(self))
        return count;
    const uint8_t lock = count >= 1 ? HNActionStackFrame_popBoolean(f) : 0;
    int32_t left = count >= 1 ? count - 1 : 0;
    float bounds[4] = {0, 0, 0, 0};
    const bool constrain = count >= 5;
    if (constrain) {
        for (float& b : bounds)
            b = HNActionStackFrame_popFloat(f);
        left -= 4;
    }
    if (HNCore* core = self->machine->core)
        core->startDrag(static_cast<HNProgram*>(self)->node, lock != 0, constrain, bounds[0],
            bounds[1], bounds[2], bounds[3]);
    return left;
}

int32_t mcStopDrag(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (HNCore* core = self->machine->core)
        core->endDrag();
    return count;
}

int32_t mcGetURL(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (!hn_program_alive(self) || count < 1)
        return count;
    char* url = HNActionStackFrame_popCString(f);
    char* window = count >= 2 ? HNActionStackFrame_popCString(f) : nullptr;
    uint32_t method = 0;
    if (count >= 3) {
        char* m = HNActionStackFrame_popCString(f);
        if (m != nullptr) {
            method = strcasecmp(m, "POST") == 0 ? 2 : (strcasecmp(m, "GET") == 0 ? 1 : 0);
            YLMemoryManager::free(m);
        }
    }
    if (url != nullptr)
        hn_program_sprite_get_url(static_cast<HNProgram*>(self), count >= 3 ? method : 256, url,
            window != nullptr ? window : "", f, self->machine->player);
    if (url != nullptr)
        YLMemoryManager::free(url);
    if (window != nullptr)
        YLMemoryManager::free(window);
    return count >= 3 ? count - 3 : 0;
}

int32_t movieClipConstructor(
    HNObject*, HNObject*, int32_t count, HNValue*, HNActionStackFrame*, int32_t)
{
    return count;
}

} // namespace

bool HNScript_installMovieClip(YLVirtualMachine2* vm)
{
    static const HNClassMethod methods[] = {{"duplicateMovieClip", mcDuplicate},
        {"getDepth", mcGetDepth}, {"getNextHighestDepth", mcGetNextHighestDepth},
        {"getSWFVersion", mcGetSWFVersion}, {"getURL", mcGetURL}, {"gotoAndPlay", mcGotoAndPlay},
        {"gotoAndStop", mcGotoAndStop}, {"nextFrame", mcNextFrame}, {"play", mcPlay},
        {"prevFrame", mcPrevFrame}, {"removeMovieClip", mcRemove}, {"startDrag", mcStartDrag},
        {"stop", mcStop}, {"stopDrag", mcStopDrag}, {nullptr, nullptr}};
    HNObject* clip
        = HNObject_newFunction(&HNObjectBuiltInFunction_ops, movieClipConstructor, nullptr, vm);
    if (clip == nullptr)
        return false;
    HNObject_addClassMembers(clip, methods, nullptr, nullptr);
    HNScript_setPrototype(vm, kHNProtoMovieClip, clip->prototype);
    static const HNClassMethod buttonMethods[] = {{"getDepth", mcGetDepth}, {nullptr, nullptr}};
    HNObject* button
        = HNObject_newFunction(&HNObjectBuiltInFunction_ops, movieClipConstructor, nullptr, vm);
    if (button != nullptr) {
        HNObject_addClassMembers(button, buttonMethods, nullptr, nullptr);
        HNScript_setPrototype(vm, kHNProtoButton, button->prototype);
    }
    for (auto [name, object] : {std::pair<const char*, HNObject*>{"MovieClip", clip},
             std::pair<const char*, HNObject*>{"Button", button}}) {
        if (object == nullptr)
            continue;
        if (HNVariable* v = HNVariablePool_newVariable(vm->global->members, name)) {
            HNValue_setObject(&v->value, object);
            v->flags = 7;
        }
        HNObject_unref(object);
    }
    return true;
}
