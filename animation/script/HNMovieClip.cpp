// The MovieClip and Button classes: the timeline methods, depths, duplication and removal,
// dragging and getURL of clips, on the prototypes every clip and button object links to.
#include <cstdlib>
#include <cstring>

#include "HNBitmapData.h"
#include "HNCore.h"
#include "HNDownload.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNScript.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "YLElementBase.h"

namespace {

// Narrows a script object to the container node behind it. The object must be a live program of
// the sprite kind, and its node must carry the container bit; otherwise the answer is null. Most
// clip methods begin here, so a call on some other object, or on a clip that is gone, falls
// through without touching a node.
YLDisplayNodeContainer* clipOf(HNObject* self)
{
    // This test has to come before the cast, because programKind and node are read from the object
    // as an HNProgram straight after it.
    if (!hn_program_alive(self))
        return nullptr;
    auto* p = static_cast<HNProgram*>(self);
    if (p->programKind != kHNProgramSprite || !(p->node->transformFlags & kHNNodeContainer))
        return nullptr;
    return static_cast<YLDisplayNodeContainer*>(p->node);
}

// The node of a program of the kind that still has one.
YLDisplayNode* nodeOf(HNObject* self, int kind)
{
    // Sprites go through clipOf so that the container bit is tested too; for the other kinds a
    // live program with the matching programKind is enough.
    if (kind == kHNProgramSprite)
        return clipOf(self);
    if (!hn_program_alive(self) || static_cast<HNProgram*>(self)->programKind != kind)
        return nullptr;
    return static_cast<HNProgram*>(self)->node;
}

// Like the other natives here, it gets the number of arguments on the stack as count and returns
// how many it left there. Play takes none, so count comes back unchanged. A method that pops
// values must lower the returned count by exactly that number.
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

// Shared body of nextFrame and prevFrame. Frame indexes start at 0, and a step past either end
// stops the clip instead of wrapping. With 10 frames and the clip on index 9, a forward step fails
// 9 < 9 and reaches stop(); from index 8 it goes to 9.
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

// Shared body of gotoAndPlay and gotoAndStop. One argument is taken: a number is a frame counted
// from 1, anything else is turned into text and looked up as a label.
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
        // Script frames count from 1 and indexes from 0, with the upper end clamped. In a clip of
        // 10 frames, 3 goes to index 2 and 25 goes to index 9. A number below 1 moves nothing, yet
        // the play or stop below still happens.
        if (n >= 1)
            c->gotoByFrame(static_cast<uint32_t>(n > frames ? frames - 1 : n - 1), player);
    } else if (char* text = HNValue_getCString(v, f->machine)) {
        // The text is a heap string made for this call, so it is freed here, apart from the popped
        // value, which is freed below.
        c->gotoByLabel(text, false, player);
        YLMemoryManager::free(text);
    }
    HNValue_free(&v);
    // The play state is set after the jump and does not depend on it, so it takes effect even when
    // the number was below 1 or no text could be made.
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

// Script depths are internal depths less 16384. The subtraction is done unsigned and then cast,
// which yields the negative depths: internal 16383 gives 0xFFFFFFFF, read as -1. Only a live
// program is asked for, not a clip, so the same function also serves Button.
int32_t mcGetDepth(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (hn_program_alive(self))
        HNValue_setInteger(result,
            static_cast<int32_t>(static_cast<HNProgram*>(self)->node->depth - 16384u), f->machine);
    return count;
}

// Takes the last child as the highest, so it relies on the child list being in ascending depth
// order. With a last child at internal 16389, which is script depth 5, the answer is 16389 - 16383
// = 6. With no children, or a last child below script depth 0, it is 0.
int32_t mcGetNextHighestDepth(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (!hn_program_alive(self))
        return count;
    YLDisplayNode* last = nullptr;
    for (YLDisplayNode* c = static_cast<HNProgram*>(self)->node->firstChild; c != nullptr;
         c = c->nextSibling)
        last = c;
    HNValue_setInteger(result,
        last == nullptr || last->depth < 16384 ? 0 : static_cast<int32_t>(last->depth - 16383),
        f->machine);
    return count;
}

int32_t mcRemove(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    // Self is not used after the removal, so nothing here depends on what the call does to the
    // object.
    if (clipOf(self) != nullptr)
        hn_program_remove(static_cast<HNProgram*>(self), self->machine->player);
    return count;
}

// The init object's members become the new clip's.
void applyInitObject(HNProgram* made, HNObject* init)
{
    // Callers hand over whatever popping the init argument gave them, so null is an ordinary case
    // and copies nothing.
    if (init == nullptr)
        return;
    // The pool has to be materialized first, because the loop below walks the variable list
    // directly instead of asking for members by name.
    HNVariablePool_materialize(init->members);
    for (HNVariable* v = init->members->first; v != nullptr; v = v->next)
        HNObject_setMember(made, YLString_text(v->name), v->value);
}

// Takes name, depth and an optional init object, popped in argument order. A missing name or a
// negative depth still uses up the arguments but makes no clip and leaves the result as it was.
int32_t mcDuplicate(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (clipOf(self) == nullptr || count < 2)
        return count;
    char* name = HNActionStackFrame_popCString(f);
    // This is a script depth, passed on without the 16384 offset. The test below wants it at 0 or
    // more, which is narrower than hn_program_attach, where depths down to -16384 are accepted.
    const int32_t depth = HNActionStackFrame_popInt32(f);
    HNObject* init = count >= 3 ? HNActionStackFrame_popObject(f) : nullptr;
    if (name != nullptr && depth >= 0) {
        if (HNProgram* made = hn_program_duplicate(
                static_cast<HNProgram*>(self), name, depth, self->machine->player)) {
            // The members are copied before the clip is handed out as the result, so the script
            // receives it with its init values in place.
            applyInitObject(made, init);
            HNValue_setObject(result, made);
        }
    }
    // The popped object comes with a reference this method owns. It is dropped on every path past
    // the pop, whether or not a clip was made.
    if (init != nullptr)
        HNObject_unref(init);
    if (name != nullptr)
        YLMemoryManager::free(name);
    return count >= 3 ? count - 3 : count - 2;
}

// Answers the version of the content that defines the clip's element, which need not be the
// version the machine runs at. A node without an element or content answers 0; a program that is
// no longer alive answers nothing.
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

// loadVariables(url [, method]): URL-encoded variables into this clip with the core's next
// frame; a method text beginning with POST sends the clip's variables by POST, any other by
// GET.
int32_t mcLoadVariables(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (clipOf(self) == nullptr || count < 1)
        return count;
    char* url = HNActionStackFrame_popCString(f);
    uint32_t method = 0;
    if (count >= 2) {
        char* m = HNActionStackFrame_popCString(f);
        // The method code is 0 when no argument came, 1 for GET and 2 for POST. Only the first
        // four characters are compared, so "POST" and "POSTED" both give 2, while "post" or a null
        // text gives 1.
        method = m != nullptr && std::strncmp(m, "POST", 4) == 0 ? 2 : 1;
        if (m != nullptr)
            YLMemoryManager::free(m);
    }
    auto* p = static_cast<HNProgram*>(self);
    if (url != nullptr) {
        hn_program_load_variables(p, p, url, method);
        YLMemoryManager::free(url);
    }
    // One or two arguments were popped, depending on count; further ones stay on the stack and are
    // reported as left.
    return count >= 2 ? count - 2 : count - 1;
}

// loadMovie(url [, method]): the movie into this clip with the core's next frame; a method
// of exactly POST sends the clip's variables by POST, any other by GET.
int32_t mcLoadMovie(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (clipOf(self) == nullptr || count < 1)
        return count;
    char* url = HNActionStackFrame_popCString(f);
    uint32_t method = 0;
    if (count >= 2) {
        char* m = HNActionStackFrame_popCString(f);
        // Same codes as in mcLoadVariables, but the whole text has to match here: "POSTED" gives
        // 1.
        method = m != nullptr && std::strcmp(m, "POST") == 0 ? 2 : 1;
        if (m != nullptr)
            YLMemoryManager::free(m);
    }
    if (url != nullptr) {
        hn_program_load_movie(static_cast<HNProgram*>(self), url, method);
        YLMemoryManager::free(url);
    }
    // The GL renderer draws the next frames whole.
    HNRaster* raster = self->machine != nullptr && self->machine->core != nullptr
        ? self->machine->core->display.raster
        : nullptr;
    // The count is set after the load is requested and does not depend on a URL having been given.
    // Without a core or a raster there is nothing to tell.
    if (raster != nullptr)
        raster->fullRedrawCount = 2;
    return count >= 2 ? count - 2 : count - 1;
}

// unloadMovie(): a load of nothing into this clip, which empties it.
int32_t mcUnloadMovie(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (clipOf(self) != nullptr)
        hn_program_load_movie(static_cast<HNProgram*>(self), "", 0);
    return count;
}

// getBytesLoaded and getBytesTotal: the load into the clip while one is under way, else the
// clip's definition (a level's main timeline: its whole content).
int32_t mcBytes(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f, bool total)
{
    if (YLDisplayNodeContainer* c = clipOf(self)) {
        // A loader on the program means a load is under way, and its numbers win over those of the
        // clip's present definition. Length is what has arrived so far.
        if (const HNDownload* d = static_cast<HNProgram*>(self)->loader) {
            if (!total)
                HNValue_setUInteger(result, d->length, f->machine);
            else if (!d->chunked && d->total != 0xFFFFFFFFu)
                HNValue_setUInteger(result, d->total, f->machine);
        } else if (const YLElement* e = c->element) {
            // Character id 0 marks a main timeline, which has no definition size of its own, so
            // the content's length stands in for it. Loaded and total get the same number on this
            // path, so a script comparing the two sees a finished load once the loader is gone.
            const uint32_t size = e->characterId == 0
                ? (e->content != nullptr ? e->content->length : 0)
                : e->definitionSize();
            HNValue_setUInteger(result, size, f->machine);
        }
    }
    return count;
}

int32_t mcGetBytesLoaded(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return mcBytes(self, count, result, f, false);
}

int32_t mcGetBytesTotal(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return mcBytes(self, count, result, f, true);
}

// setMask(clip): the clip masks this one from now on; null or undefined removes the mask.
int32_t mcSetMask(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (clipOf(self) == nullptr)
        return count;
    YLDisplayNode* node = static_cast<HNProgram*>(self)->node;
    // A call without arguments is treated like one with undefined, so it removes the mask; left
    // then stays at 0 because nothing was popped.
    HNValue v = count >= 1 ? HNActionStackFrame_popValue(f) : kHNValueUndefined;
    const int32_t left = count >= 1 ? count - 1 : 0;
    if (v == kHNValueUndefined || v == kHNValueNull) {
        // The link runs both ways, maskNode on the masked node and maskedNode on the mask. Both
        // ends must be cleared together, or one node would go on pointing at a partner that no
        // longer knows it. Both are marked, since each is drawn differently afterwards.
        if (YLDisplayNode* mask = node->maskNode) {
            mask->maskedNode = nullptr;
            mask->markModified();
        }
        node->maskNode = nullptr;
        node->markModified();
    } else {
        HNProgram* other = hn_program_get_target(static_cast<HNProgram*>(self), v, f->machine);
        YLDisplayNode* mask = other != nullptr ? other->node : nullptr;
        // A pair is linked only when both nodes are free in both roles. This rules out a clip
        // masking itself, chains of masks and one mask shared by two clips. It also means a clip
        // that has a mask keeps it when given another: the script has to remove the first with
        // null before setting the second.
        if (mask != nullptr && mask != node && node->maskNode == nullptr
            && node->maskedNode == nullptr && mask->maskedNode == nullptr
            && mask->maskNode == nullptr) {
            // Both nodes give up their clip depth when they are paired, and removing the mask
            // later does not bring the old values back.
            node->clipDepth = 0;
            mask->clipDepth = 0;
            node->maskNode = mask;
            mask->maskedNode = node;
            node->markModified();
            mask->markModified();
        }
    }
    HNValue_free(&v);
    return left;
}

// Takes a lock flag and, if at least five arguments came, four bounds after it. Any live program
// can be dragged, since the kind is not tested.
int32_t mcStartDrag(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (!hn_program_alive(self))
        return count;
    const uint8_t lock = count >= 1 ? HNActionStackFrame_popBoolean(f) : 0;
    int32_t left = count >= 1 ? count - 1 : 0;
    float bounds[4] = {0, 0, 0, 0};
    // The bounds count only as a full set of four. With three arguments only the lock flag is
    // popped and 2 are reported as left; with five all are popped and 0 is left. Without them the
    // core gets four zeros and constrain set to false.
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

// Ends the drag; the core gives the dragged clip the target path of what it was dropped on.
int32_t mcStopDrag(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    // Self only leads to the core here. Whatever is being dragged is released, even if that is
    // another clip.
    if (HNCore* core = self->machine->core)
        core->endDrag(true);
    return count;
}

// getURL(url [, window [, method]]): the host opens the URL in the window; a method of
// exactly GET appends the object's variables as a query. Nothing here is a command, a phone
// scheme or a level: those are the GetURL actions'.
int32_t mcGetURL(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    // Works on any object, not just clips: the only things used from self are its members, for the
    // query, and its machine.
    if (self == nullptr || count < 1)
        return count;
    char* url = HNActionStackFrame_popCString(f);
    char* window = count >= 2 ? HNActionStackFrame_popCString(f) : nullptr;
    char* method = count >= 3 ? HNActionStackFrame_popCString(f) : nullptr;
    HNPlayer* player = self->machine->player;
    if (url != nullptr) {
        YLString* query = method != nullptr && std::strcmp(method, "GET") == 0
            ? HNVariablePool_getUrlencodedString(self->members, player)
            : nullptr;
        // Query is null both when the method is not GET and when no string came back for the
        // variables; in either case the URL goes out as it was given.
        if (query == nullptr) {
            hncb_RunBrowser(player, url, window);
        } else {
            const size_t n = std::strlen(url), q = std::strlen(YLString_text(query));
            // The two extra bytes are for the question mark and the terminator. A URL of 20
            // characters and a query of 7 need 29 bytes: 20, then 1, then the 7 with their
            // terminator, which the second memcpy brings along by copying q + 1.
            if (auto* full = static_cast<char*>(YLMemoryManager::alloc(
                    self->machine->heap, static_cast<uint32_t>(n + q + 2)))) {
                std::memcpy(full, url, n);
                full[n] = '?';
                std::memcpy(full + n + 1, YLString_text(query), q + 1);
                hncb_RunBrowser(player, full, window);
                YLMemoryManager::free(full);
            }
            // The query string is released even if the buffer could not be allocated, in which
            // case no browser call is made.
            YLString_unref(query);
        }
    }
    for (char* t : {url, window, method})
        if (t != nullptr)
            YLMemoryManager::free(t);
    // With one or two arguments everything was popped, so nothing is left; from three on, exactly
    // three were taken.
    return count >= 3 ? count - 3 : 0;
}

// The first child at the internal depth: its object, or the parent's for a child that is
// not a clip, button, text field or kind-6 element; null when no child has the depth.
HNProgram* childAtDepth(HNProgram* parent, uint32_t depth)
{
    for (YLDisplayNode* c = parent->node->firstChild; c != nullptr; c = c->nextSibling) {
        if (c->depth != depth)
            continue;
        // A child without an element gets 0xFFFF, which matches none of the kinds below, so the
        // parent is answered for it.
        const uint16_t kind = c->element != nullptr ? c->element->kind : uint16_t{0xFFFF};
        const bool own = kind == kYLElementSprite || kind == kYLElementButton
            || kind == kYLElementDynamicText || kind == 6;
        // The first child at the depth settles the answer and the search ends there. A child of
        // the right kind that has no program also falls back to the parent.
        return own && c->program != nullptr ? c->program : parent;
    }
    return nullptr;
}

// Places a new named child of the element under the clip at the script depth.
HNProgram* attach(HNProgram* p, YLElement* element, const char* name, int32_t depth)
{
    // A name is required on this path, although hn_program_attach itself takes null;
    // HNObjectMovieClip_attchBitmap makes use of that.
    if (name == nullptr)
        return nullptr;
    YLDisplayNode* node = hn_program_attach(p, element, name, depth);
    return node != nullptr ? node->program : nullptr;
}

int32_t mcCreateEmptyMovieClip(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (clipOf(self) == nullptr || count < 2)
        return count;
    char* name = HNActionStackFrame_popCString(f);
    const int32_t depth = HNActionStackFrame_popInt32(f);
    auto* p = static_cast<HNProgram*>(self);
    // The empty sprite comes from the content that defines this clip, so a clip whose node has no
    // element or content creates nothing and leaves the result alone.
    YLContent* content = p->node->element != nullptr ? p->node->element->content : nullptr;
    if (content != nullptr) {
        // The name may still be null here, and attach then returns null. No unref follows the
        // result, unlike with the freshly made objects in this file, which have a creation
        // reference to give up.
        if (HNProgram* made = attach(p, content->emptySprite(), name, depth))
            HNValue_setObject(result, made);
    }
    if (name != nullptr)
        YLMemoryManager::free(name);
    return count - 2;
}

// createTextField(name, depth, x, y, width, height): the field is answered from version 8 on.
int32_t mcCreateTextField(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (clipOf(self) == nullptr || count < 6)
        return count;
    char* name = HNActionStackFrame_popCString(f);
    const int32_t depth = HNActionStackFrame_popInt32(f);
    // The position stays in script values, because hn_program_create_text_field passes it on as
    // properties, while width and height are turned into integers here. The values are popped
    // before the name is tested, so the arguments are used up either way and both values are freed
    // below.
    HNValue x = HNActionStackFrame_popValue(f);
    HNValue y = HNActionStackFrame_popValue(f);
    const int32_t width = HNActionStackFrame_popInt32(f);
    const int32_t height = HNActionStackFrame_popInt32(f);
    if (name != nullptr) {
        HNProgram* field = hn_program_create_text_field(
            static_cast<HNProgram*>(self), name, depth, x, y, width, height);
        // Below version 8 the field is created all the same; only the answer is withheld.
        if (field != nullptr && f->machine->version >= 8)
            HNValue_setObject(result, field);
        YLMemoryManager::free(name);
    }
    HNValue_free(&x);
    HNValue_free(&y);
    return count - 6;
}

int32_t mcAttachMovie(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (clipOf(self) == nullptr || count < 3)
        return count;
    char* id = HNActionStackFrame_popCString(f);
    char* name = HNActionStackFrame_popCString(f);
    const int32_t depth = HNActionStackFrame_popInt32(f);
    auto* p = static_cast<HNProgram*>(self);
    // The linkage id is looked up starting from the clip's own node. Without an id or a core there
    // is no element, and the call makes nothing.
    YLElement* e = id != nullptr && self->machine->core != nullptr
        ? self->machine->core->findAsset(p->node, id)
        : nullptr;
    // Only sprites and buttons can be attached by id. An asset of another kind found under the
    // same id is passed over.
    if (e != nullptr && (e->kind == kYLElementSprite || e->kind == kYLElementButton)) {
        if (HNProgram* made = attach(p, e, name, depth)) {
            // The init object is popped only once the clip exists, so on a failed attach it
            // remains on the stack. The count returned at the end has to allow for both cases.
            if (count >= 4) {
                // The init object's members become the new clip's.
                HNObject* init = HNActionStackFrame_popObject(f);
                applyInitObject(made, init);
                if (init != nullptr)
                    HNObject_unref(init);
            }
            HNValue_setObject(result, made);
        }
    }
    for (char* t : {id, name})
        if (t != nullptr)
            YLMemoryManager::free(t);
    // An object in the result stands for the clip having been made. With four arguments a success
    // has popped all of them and returns 0; a failure has popped three and returns 1, for the init
    // object still on the stack.
    return count >= 4 && result != nullptr && HNValue_isObject(*result) ? count - 4 : count - 3;
}

int32_t mcGetInstanceAtDepth(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (clipOf(self) == nullptr || count < 1)
        return count;
    const int32_t depth = HNActionStackFrame_popInt32(f);
    // The lower limit keeps the sum from wrapping below zero: script depth -16384 becomes internal
    // 0, and 10 becomes 16394. A smaller depth finds nothing.
    if (depth >= -16384)
        if (HNProgram* c
            = childAtDepth(static_cast<HNProgram*>(self), static_cast<uint32_t>(depth) + 16384u))
            HNValue_setObject(result, c);
    return count - 1;
}

int32_t mcSwapDepths(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    // Takes either a depth or another clip. Text and other values are popped and ignored.
    if (!hn_program_alive(self) || count < 1)
        return count;
    YLDisplayNode* node = static_cast<HNProgram*>(self)->node;
    HNValue target = HNActionStackFrame_popValue(f);
    // The root timeline of a level keeps its depth.
    if (node->parent != nullptr && node->parent->parent != nullptr) {
        // A depth of 5 becomes internal 16389. A depth of -20000 becomes -3616 and is ignored, as
        // is the depth the node already has. This form passes no partner node; the form below
        // passes a partner and -1 in place of a depth.
        if (HNValue_isNumber(target)) {
            // The internal depth in 32 bits; one that comes out negative moves nothing.
            const auto internal = static_cast<int32_t>(
                static_cast<uint32_t>(HNValue_getInteger(target, f->machine)) + 16384u);
            if (internal >= 0 && static_cast<uint32_t>(internal) != node->depth)
                node->swapDepths(nullptr, internal);
        } else if (HNValue_isObject(target) && hn_program_alive(HNValue_object(target))) {
            YLDisplayNode* other = static_cast<HNProgram*>(HNValue_object(target))->node;
            // Depths only order the children of one parent, so the partner has to be a sibling,
            // and a different node.
            if (other != nullptr && other != node && other->parent == node->parent)
                node->swapDepths(other, -1);
        }
    }
    HNValue_free(&target);
    return count - 1;
}

// The clip's bounds in the coordinates of another clip (its own without one), in pixels.
int32_t mcGetBounds(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (!hn_program_alive(self))
        return count;
    YLDisplayNode* node = static_cast<HNProgram*>(self)->node;
    YLDisplayNode* space = node;
    int32_t left = count;
    if (count >= 1) {
        // Only a clip, button or text field object names the space; anything else answers
        // nothing.
        HNValue t = HNActionStackFrame_popValue(f);
        --left;
        HNObject* o = HNValue_isObject(t) ? HNValue_object(t) : nullptr;
        // The node pointer is taken before the value is freed, because the object must not be read
        // after that. An argument that is no live program leaves space null, and the method ends
        // without a result.
        space = hn_program_alive(o) ? static_cast<HNProgram*>(o)->node : nullptr;
        HNValue_free(&t);
        if (space == nullptr)
            return left;
    }
    YLRect own{};
    node->getBounds(&own); // parent coordinates
    YLRect r = own;
    // The bounds are in the parent's coordinates already, so they need no conversion when the
    // parent is the space asked for. A node without a parent keeps them as they are too.
    if (space != node->parent && node->parent != nullptr) {
        YLMatrix toStage, fromStage, spaceStage;
        node->parent->getStageMatrix(&toStage);
        space->getStageMatrix(&spaceStage);
        HNMatrix_inverse(&spaceStage, &fromStage);
        YLMatrix m;
        // Leads from the parent's coordinates to the stage and from there into the space, the
        // second step being the inverse of the space's stage matrix. When no clip was given the
        // space is the node itself, so this also produces the clip's own coordinates.
        HNMatrix_multiply(&toStage, &fromStage, &m);
        HNMatrix_transformRect(&m, &own, &r);
    }
    HNObject* o = HNObjectObject_new(f->machine);
    if (o != nullptr) {
        const struct {
            const char* name;
            int32_t twips;
        } fields[] = {{"xMin", r.xmin}, {"xMax", r.xmax}, {"yMin", r.ymin}, {"yMax", r.ymax}};
        for (const auto& field : fields) {
            YLFixed2 n = YLFixed2_fromInt(field.twips);
            // There are 20 twips to a pixel. Dividing in fixed point keeps the fraction, so 250
            // twips come out as 12.5.
            YLFixed2_divi(&n, 20);
            HNValue v = kHNValueUndefined;
            HNValue_setNumber(&v, n, f->machine);
            HNObject_setMember(o, field.name, v);
            HNValue_free(&v);
        }
        HNValue_setObject(result, o);
        // The result holds its own reference by now, so only the one from creating the object is
        // dropped.
        HNObject_unref(o);
    }
    return left;
}

// localToGlobal and globalToLocal: the x and y members of the point object, in pixels.
int32_t mcConvertPoint(HNObject* self, int32_t count, HNActionStackFrame* f, bool toGlobal)
{
    if (!hn_program_alive(self) || count < 1)
        return count;
    HNObject* point = HNActionStackFrame_popObject(f);
    if (point != nullptr) {
        YLVirtualMachine2* vm = f->machine;
        HNValue x = kHNValueUndefined, y = kHNValueUndefined;
        HNObject_getMember(point, "x", &x);
        HNObject_getMember(point, "y", &y);
        // Both members have to be numbers; otherwise the point is left as it was, with neither
        // coordinate converted.
        if (HNValue_isNumber(x) && HNValue_isNumber(y)) {
            YLDisplayNode* node = static_cast<HNProgram*>(self)->node;
            node->checkModified();
            YLMatrix m, inverse;
            node->getStageMatrix(&m);
            HNMatrix_inverse(&m, &inverse);
            const YLMatrix& use = toGlobal ? m : inverse;
            // Whole twips; the 16.16 products rounded to the nearest unit.
            const auto px = static_cast<int64_t>(HNValue_getFloat(x, vm) * 20.0);
            const auto py = static_cast<int64_t>(HNValue_getFloat(y, vm) * 20.0);
            // The matrix entries are 16.16 and the shift, the translation is in twips. With a
            // scale of 1 (65536), no skew and tx 100, an x of 12.34 pixels is 246.8 twips, cut to
            // 246; the product rounds back to 246, and adding 100 gives 346 twips, or 17.3 pixels.
            // The 64-bit operands leave room for the products.
            const int64_t gx = ((use.a * px + use.c * py + 0x8000) >> 16) + use.tx;
            const int64_t gy = ((use.b * px + use.d * py + 0x8000) >> 16) + use.ty;
            HNValue_setDouble(&x, static_cast<double>(gx) / 20.0, vm);
            HNValue_setDouble(&y, static_cast<double>(gy) / 20.0, vm);
            // The converted values go back into the object the script passed in, so the method has
            // no result of its own.
            HNObject_setMember(point, "x", x);
            HNObject_setMember(point, "y", y);
        }
        HNValue_free(&x);
        HNValue_free(&y);
        HNObject_unref(point);
    }
    return count - 1;
}

int32_t mcLocalToGlobal(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return mcConvertPoint(self, count, f, true);
}

int32_t mcGlobalToLocal(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return mcConvertPoint(self, count, f, false);
}

// hitTest(x, y [, shape]) against the clip's bounds on the stage, or hitTest(target) for
// overlapping bounds.
int32_t mcHitTest(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (!hn_program_alive(self) || count < 1)
        return count;
    YLDisplayNode* node = static_cast<HNProgram*>(self)->node;
    // Bounds come in the parent's coordinates, so it is the parent's stage matrix that carries
    // them to the stage. For a node without a parent the identity is used.
    auto stageBounds = [](YLDisplayNode* n, YLRect* out) {
        YLRect own{};
        n->getBounds(&own);
        YLMatrix m;
        HNMatrix_makeIdentity(&m);
        if (n->parent != nullptr)
            n->parent->getStageMatrix(&m);
        HNMatrix_transformRect(&m, &own, out);
    };
    YLRect r{};
    stageBounds(node, &r);
    int32_t left = count;
    bool hit = false;
    // The number of arguments picks the form: two or more mean a point, exactly one means a
    // target.
    if (count >= 2) {
        // Whole pixels in the coordinates of the clip's level.
        const int32_t x = HNActionStackFrame_popInt32(f);
        const int32_t y = HNActionStackFrame_popInt32(f);
        left -= 2;
        uint8_t shape = 0;
        if (count >= 3) {
            shape = HNActionStackFrame_popBoolean(f);
            --left;
        }
        // Climbs to the ancestor whose parent is the topmost node, which is the level's root
        // timeline. For a clip nested two deep in a level it passes the clip's parent and stops at
        // that root; a level root stays where it is.
        YLDisplayNode* level = node;
        while (level->parent != nullptr && level->parent->parent != nullptr)
            level = level->parent;
        YLMatrix m;
        level->getStageMatrix(&m);
        const auto px = int64_t{x} * 20, py = int64_t{y} * 20;
        // The pixels, now in twips, are taken to the stage by the level's matrix so that they can
        // be compared with r. Ten pixels become 200 twips, which stay 200 under an unscaled,
        // unmoved level.
        const HNPoint at{static_cast<int32_t>(((m.a * px + m.c * py) >> 16) + m.tx),
            static_cast<int32_t>(((m.b * px + m.d * py) >> 16) + m.ty)};
        if (shape == 0) {
            // Bounds with xmin above xmax are empty and cannot be hit.
            hit = r.xmin <= r.xmax && HNRect_hasPoint(&r, &at);
        } else if (node->maskedNode == nullptr && node->display != nullptr) {
            // The clip's shapes, in the raster's units.
            const YLMatrix& rm = node->display->rasterMatrix;
            // A clip that serves as a mask for another, or that has no display, does not get this
            // far, so with the shape flag set it answers false.
            const HNPoint p{
                static_cast<int32_t>(((int64_t{rm.a} * at.x + int64_t{rm.c} * at.y) >> 16) + rm.tx),
                static_cast<int32_t>(
                    ((int64_t{rm.b} * at.x + int64_t{rm.d} * at.y) >> 16) + rm.ty)};
            node->checkModified();
            hit = node->hitTest(&p, 0, 0) != nullptr;
        }
    } else {
        HNValue t = HNActionStackFrame_popValue(f);
        --left;
        if (HNProgram* other = hn_program_get_target(static_cast<HNProgram*>(self), t, f->machine);
            other != nullptr && other->node != nullptr) {
            YLRect o{};
            stageBounds(other->node, &o);
            // Both rectangles must be non-empty, and they overlap when each begins no later than
            // the other ends, on both axes. Touching edges count: x ranges 0 to 200 and 200 to 400
            // overlap at 200.
            hit = r.xmin <= r.xmax && o.xmin <= o.xmax && r.xmin <= o.xmax && o.xmin <= r.xmax
                && r.ymin <= o.ymax && o.ymin <= r.ymax;
        }
        HNValue_free(&t);
    }
    // A target that leads to no node answers false rather than nothing.
    HNValue_setBoolean(result, hit);
    return left;
}

// attachBitmap(bitmapData, depth [, pixelSnapping [, smoothing]]): no result.
int32_t mcAttachBitmap(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (clipOf(self) == nullptr || count < 2)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    const int32_t depth = HNActionStackFrame_popInt32(f);
    if (count > 2) {
        // The snapping argument has no effect, but it must be popped because the smoothing flag
        // lies beneath it.
        HNValue snapping = HNActionStackFrame_popValue(f);
        HNValue_free(&snapping);
    }
    const uint8_t smoothing = count > 3 ? HNActionStackFrame_popBoolean(f) : 0;
    // The value is freed only after the attach, so the bitmap object is held for the whole call.
    if (HNValue_isObject(v))
        (void)HNObjectMovieClip_attchBitmap(self, HNValue_object(v), depth, smoothing);
    HNValue_free(&v);
    // Two, three or four arguments are all taken, so nothing is left; with five, one is.
    return count < 4 ? 0 : count - 4;
}

// Constructor behind both MovieClip and Button. It does nothing and takes no arguments; what the
// classes offer is on their prototypes.
int32_t movieClipConstructor(
    HNObject*, HNObject*, int32_t count, HNValue*, HNActionStackFrame*, int32_t)
{
    return count;
}

} // namespace

// Common path for placing a new child from a script: empty clips, attached assets, text fields and
// bitmaps all come through here. The depth is a script depth, and null is returned when the clip
// or element is missing or the depth is below -16384.
YLDisplayNode* hn_program_attach(HNProgram* p, YLElement* element, const char* name, int32_t depth)
{
    if (p == nullptr || element == nullptr || depth < -16384)
        return nullptr;
    HNControlPlaceObject place{};
    // The name flag is set only when there is a name, so that a null pointer is not announced as
    // one.
    place.flags = kHNPlaceCharacter | kHNPlaceMatrix | kHNPlaceCxform | kHNPlaceNoInit
        | (name != nullptr ? uint32_t{kHNPlaceName} : 0u);
    place.character = element;
    // The lowest permitted depth, -16384, lands on internal 0. The check above is what keeps this
    // sum from wrapping.
    place.depth = static_cast<uint32_t>(depth) + 16384u;
    HNMatrix_makeIdentity(&place.matrix);
    place.cxform = YLCxform{0, 256, 256, 256, 256, 0, 0, 0, 0};
    place.name = name;
    HNPlayer* player = p->machine->player;
    return YLDisplay::placeObject(
        &player->core->display, p->node, 0xFFFF, &place, true, nullptr, player);
}

HNProgram* hn_program_create_text_field(HNProgram* p, const char* name, int32_t depth, HNValue x,
    HNValue y, int32_t width, int32_t height)
{
    // The text field operations are obtained through a function and may be absent. That is tested
    // before anything is placed, so no child is left behind without a size.
    const HNTextFieldOps* ops = HNProgram_textFieldOps();
    if (p == nullptr || p->node == nullptr || ops == nullptr || p->node->element == nullptr
        || p->node->element->content == nullptr)
        return nullptr;
    // The definition comes from the content of the parent clip, so a clip without content cannot
    // hold a created field.
    YLElement* definition = p->node->element->content->editTextForNew();
    YLDisplayNode* node
        = definition != nullptr ? hn_program_attach(p, definition, name, depth) : nullptr;
    HNProgram* field = node != nullptr ? node->program : nullptr;
    if (field == nullptr)
        return nullptr;
    // Properties 0 and 1 receive x and y as the script gave them, so how they are converted is up
    // to the property setter. The size goes through the text field operations instead.
    hn_program_set_property(field, 0, x);
    hn_program_set_property(field, 1, y);
    ops->setSize(node, width, height);
    return field;
}

namespace {

int32_t mcTransformGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNodeContainer* node = clipOf(self))
        if (HNObject* t = HNObjectTransform_new(node, self->machine->player)) {
            // A new Transform is made at each read, so two reads give two objects. The result
            // takes its own reference and the one from creation is dropped.
            HNValue_setObject(result, t);
            HNObject_unref(t);
        }
    return count;
}

// Setter for properties that cannot be assigned. It pops nothing and returns count as it came,
// where the other setters report one argument less.
int32_t mcReadOnly(HNObject*, int32_t count, HNValue*, HNActionStackFrame*) { return count; }

// The GL filter properties: numbers kept as floats, and the BitmapData blended in.
float numberToFloat(const YLFixed2& n)
{
    // The number is 32.32 fixed point, so its bits are divided by 2 to the 32nd: 6442450944 gives
    // 1.5. Special values have no usable bits and become 0.
    return YLFixed2_isSpecial(n) ? 0.0f : float(double(YLFixed2_bits(n)) / 4294967296.0);
}
// The reverse of numberToFloat: 1.5 becomes 6442450944. The value has to fit the 32 integer bits
// of the format.
YLFixed2 floatToNumber(float v) { return YLFixed2_fromBits(int64_t(double(v) * 4294967296.0)); }

// The field is a template argument, so each instance is a plain function with the native signature
// and can stand in the property table without further data.
template <float YLDisplayNodeContainer::*Field>
int32_t mcFilterNumberGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNodeContainer* c = clipOf(self))
        HNValue_setNumber(result, floatToNumber(c->*Field), self->machine);
    return count;
}
template <float YLDisplayNodeContainer::*Field>
int32_t mcFilterNumberSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    // Numbers only; any other value is taken and ignored.
    HNValue v = HNActionStackFrame_popValue(f);
    // Looked up after the pop, so the argument is taken even when self is not a clip, and the
    // returned count holds in both cases.
    YLDisplayNodeContainer* c = clipOf(self);
    if (c != nullptr && HNValue_isNumber(v)) {
        YLFixed2 n;
        HNValue_getNumber(v, &n, self->machine);
        c->*Field = numberToFloat(n);
    }
    HNValue_free(&v);
    return count - 1;
}
int32_t mcFilterBlendGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    YLDisplayNodeContainer* c = clipOf(self);
    // The script gets the object that owns the buffer, not a new one. A buffer without an owner
    // gives no result.
    if (c != nullptr && c->glFilterBlendBitmapData != nullptr
        && c->glFilterBlendBitmapData->owner != nullptr)
        HNValue_setObject(result, c->glFilterBlendBitmapData->owner);
    return count;
}
int32_t mcFilterBlendSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    HNBitmapData* buffer
        = HNValue_isObject(v) ? HNObjectBitmapData_getBuffer(HNValue_object(v)) : nullptr;
    // Anything but a BitmapData leaves the blend bitmap as it is.
    YLDisplayNodeContainer* c = buffer != nullptr ? clipOf(self) : nullptr;
    // Assigning the bitmap that is already set changes no reference counts.
    if (c != nullptr && c->glFilterBlendBitmapData != buffer) {
        // The node holds one reference to its blend bitmap. The new one is taken before the old
        // one is released, and the pointer is replaced last.
        buffer->addRef();
        if (c->glFilterBlendBitmapData != nullptr)
            c->glFilterBlendBitmapData->release();
        c->glFilterBlendBitmapData = buffer;
    }
    HNValue_free(&v);
    return count - 1;
}

// Boolean state bits of a clip's node (of a button's for buttons); `modify` marks the node
// changed when the bit does.
template <uint8_t YLDisplayNode::*Flags, uint8_t Bit, int Kind = kHNProgramSprite>
int32_t mcBitGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNode* n = nodeOf(self, Kind))
        HNValue_setBoolean(result, (n->*Flags & Bit) != 0);
    return count;
}
// The template arguments choose the flag byte, the bit, whether a change marks the node, and the
// kind of program accepted. A call without an argument counts as false and clears the bit.
template <uint8_t YLDisplayNode::*Flags, uint8_t Bit, bool Modify, int Kind = kHNProgramSprite>
int32_t mcBitSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    const uint8_t on = count >= 1 ? HNActionStackFrame_popBoolean(f) : 0;
    if (YLDisplayNode* n = nodeOf(self, Kind)) {
        const auto was = static_cast<uint8_t>(n->*Flags);
        // Only the one bit changes: for bit 0x04 in a byte of 0x13, on gives 0x17 and off leaves
        // 0x13. Keeping the old byte lets the next test skip the marking when nothing changed.
        n->*Flags = static_cast<uint8_t>(on ? was | Bit : was & ~Bit);
        if (Modify && n->*Flags != was)
            n->markModified();
    }
    return count >= 1 ? count - 1 : 0;
}

int32_t mcCacheAsBitmapGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // True while a cache exists, even with the flag off. As turning the flag off does not drop the
    // cache at once, a script can still read true shortly after setting false.
    if (YLDisplayNodeContainer* c = clipOf(self))
        HNValue_setBoolean(result, c->cacheAsBitmap() || c->bitmapCache != nullptr);
    return count;
}

int32_t mcCacheAsBitmapSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    const uint8_t on = count >= 1 ? HNActionStackFrame_popBoolean(f) : 0;
    if (YLDisplayNodeContainer* c = clipOf(self)) {
        if (on) {
            c->stateFlags |= kHNStateCacheAsBitmap;
            // Turning caching on enters the clip in the display's chain right away, if it has a
            // display; turning it off only clears the flag.
            if (c->display != nullptr)
                c->display->addToCachedChain(c);
        } else {
            // The chain drops the cache with its next pass.
            c->stateFlags &= static_cast<uint8_t>(~kHNStateCacheAsBitmap);
        }
        c->markModified();
    }
    return count >= 1 ? count - 1 : 0;
}

int32_t mcOpaqueBackgroundGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    YLDisplayNodeContainer* c = clipOf(self);
    // Both the flag and the supplement are tested, since the colour lives in the supplement and
    // counts only while the flag is set. Without a background the result is left untouched.
    if (c != nullptr && (c->transformFlags & kHNNodeOpaqueBackground) && c->supplement != nullptr)
        HNValue_setInteger(
            result, static_cast<int32_t>(c->supplement->backgroundColour), self->machine);
    return count;
}

int32_t mcOpaqueBackgroundSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNValue v = count >= 1 ? HNActionStackFrame_popValue(f) : kHNValueUndefined;
    if (YLDisplayNodeContainer* c = clipOf(self)) {
        if (v == kHNValueUndefined || v == kHNValueNull) {
            // Only the flag goes; the old colour stays in the supplement but is not reported while
            // the flag is clear.
            c->transformFlags &= static_cast<uint8_t>(~kHNNodeOpaqueBackground);
        } else if (YLDisplayNodeSupplement* sup = c->getSupplement()) {
            // The flag is set only once the supplement is there to hold the colour. If none can be
            // had, the flag keeps its earlier state.
            c->transformFlags |= kHNNodeOpaqueBackground;
            sup->backgroundColour = static_cast<uint32_t>(HNValue_getInteger(v, f->machine));
        }
        c->markModified();
    }
    HNValue_free(&v);
    return count >= 1 ? count - 1 : 0;
}

// A new Rectangle of one of the clip's supplement rectangles while its flag says it is set.
int32_t supplementRectGet(HNObject* self, int32_t count, HNValue* result, uint8_t flag,
    YLRect YLDisplayNodeSupplement::*rect)
{
    // Serves both scrollRect and scale9Grid; the member pointer says which rectangle and the flag
    // whether it is in force. The rectangle may still hold old values with the flag clear, so the
    // flag has to be asked first.
    YLDisplayNodeContainer* c = clipOf(self);
    if (c == nullptr || !(c->transformFlags & flag) || c->supplement == nullptr)
        return count;
    if (HNObject* r = HNObjectRectangle_new(&(c->supplement->*rect), self->machine->player)) {
        HNValue_setObject(result, r);
        HNObject_unref(r);
    }
    return count;
}

// The scroll rectangle: a new Rectangle of it while one is set. Setting it drops the old one
// with the caches of the subtree; a Rectangle becomes the new one.
int32_t mcScrollRectGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    return supplementRectGet(
        self, count, result, kHNNodeScrollRect, &YLDisplayNodeSupplement::scrollRect);
}

int32_t mcScrollRectSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    if (YLDisplayNodeContainer* c = clipOf(self)) {
        // The old rectangle is dropped before the new value is looked at. Null, undefined or a
        // number therefore just removes it, and with none set such a value changes nothing.
        if (c->transformFlags & kHNNodeScrollRect) {
            c->transformFlags &= static_cast<uint8_t>(~kHNNodeScrollRect);
            c->markModified();
            c->invalidateBitmapCacheRecurse();
        }
        if (HNValue_isObject(v)) {
            HNObject* o = HNValue_object(v);
            if (HNObjectRectangle_is(o))
                if (YLDisplayNodeSupplement* sup = c->getSupplement()) {
                    // The rectangle is copied into the supplement, so later changes to the
                    // script's Rectangle do not reach the clip until it is assigned again.
                    sup->scrollRect = *HNObjectRectangle_getRect(o);
                    c->transformFlags |= kHNNodeScrollRect;
                }
            c->markModified();
            // The caches below the clip are dropped a second time, now for the new rectangle; this
            // also happens for an object that is not a Rectangle.
            c->invalidateBitmapCacheRecurse();
        }
    }
    HNValue_free(&v);
    return count - 1;
}

// The scale-9 grid: a new Rectangle of the grid while one is set. An object clears the grid
// and a Rectangle sets it again from its edges; any other value clears it.
int32_t mcScale9GridGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    return supplementRectGet(
        self, count, result, kHNNodeScale9, &YLDisplayNodeSupplement::scale9Grid);
}

int32_t mcScale9GridSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    if (YLDisplayNodeContainer* c = clipOf(self)) {
        // Cleared first, so the grid stays off unless a Rectangle and a supplement are both at
        // hand.
        c->transformFlags &= static_cast<uint8_t>(~kHNNodeScale9);
        HNObject* o = HNValue_isObject(v) ? HNValue_object(v) : nullptr;
        if (o != nullptr && HNObjectRectangle_is(o))
            if (YLDisplayNodeSupplement* sup = c->getSupplement()) {
                sup->scale9Grid = *HNObjectRectangle_getRect(o);
                c->transformFlags |= kHNNodeScale9;
            }
        // The clip's drawing and shapes are placed anew in the cells.
        c->resetRenderData(1);
        // Reached for whatever value was assigned, since taking a grid away changes the placing
        // just as setting one does.
        c->setModified();
    }
    HNValue_free(&v);
    return count - 1;
}

// A new snapshot of the static texts directly under the clip, in child order.
int32_t mcGetTextSnapshot(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLDisplayNodeContainer* clip = clipOf(self);
    if (clip == nullptr)
        return count;
    HNObject* snapshot = HNObjectTextSnapshot_new(f->machine->player);
    if (snapshot == nullptr)
        return count;
    for (YLDisplayNode* n = clip->firstChild; n != nullptr; n = n->nextSibling)
        if (n->element != nullptr && n->element->kind == kYLElementStaticText)
            HNObjectTextSnapshot_add(snapshot, n);
    // A clip without static texts still gets a snapshot object, an empty one; only a self that is
    // no clip, or a failed allocation, gives no result.
    HNValue_setObject(result, snapshot);
    HNObject_unref(snapshot);
    return count;
}

} // namespace

YLDisplayNode* HNObjectMovieClip_attchBitmap(
    HNObject* clip, HNObject* bitmapData, int32_t depth, uint8_t smoothing)
{
    // Validity is tested before the buffer is fetched, which is why the buffer is used below
    // without a null test of its own.
    if (clipOf(clip) == nullptr || HNObjectBitmapData_isValid(bitmapData) == 0 || depth < -16384)
        return nullptr;
    HNBitmapData* buffer = HNObjectBitmapData_getBuffer(bitmapData);
    // A bitmap without pixels is turned away before a child is placed, so no node has to be taken
    // out again.
    if (!buffer->hasPixels())
        return nullptr;
    // The element placed is the one embedded in the buffer itself, so the new node refers to
    // memory owned by the bitmap. The child gets no name and can be found by its depth.
    YLDisplayNode* node
        = hn_program_attach(static_cast<HNProgram*>(clip), &buffer->element, nullptr, depth);
    if (node == nullptr)
        return nullptr;
    // The flag is only ever set here, on the node just placed; without smoothing the node keeps
    // the state it was created with.
    if (smoothing)
        node->stateFlags |= kHNStateSmoothing;
    (void)buffer->attach(node);
    return node;
}

// Builds the MovieClip and Button function objects, fills their prototypes, registers these with
// the machine and publishes both under their names in the global object. It fails only when the
// MovieClip function cannot be made; without Button it carries on.
bool HNScript_installMovieClip(YLVirtualMachine2* vm)
{
    // The table ends with a null entry, which has to stay last. Names are paired with functions
    // here and nowhere else, so a new method needs its entry in this list.
    static const HNClassMethod methods[] = {{"attachMovie", mcAttachMovie},
        {"attachBitmap", mcAttachBitmap}, {"createEmptyMovieClip", mcCreateEmptyMovieClip},
        {"createTextField", mcCreateTextField}, {"duplicateMovieClip", mcDuplicate},
        {"getBounds", mcGetBounds}, {"getInstanceAtDepth", mcGetInstanceAtDepth},
        {"globalToLocal", mcGlobalToLocal}, {"hitTest", mcHitTest},
        {"localToGlobal", mcLocalToGlobal}, {"swapDepths", mcSwapDepths}, {"getDepth", mcGetDepth},
        {"getNextHighestDepth", mcGetNextHighestDepth}, {"getSWFVersion", mcGetSWFVersion},
        {"getURL", mcGetURL}, {"gotoAndPlay", mcGotoAndPlay}, {"gotoAndStop", mcGotoAndStop},
        {"nextFrame", mcNextFrame}, {"play", mcPlay}, {"prevFrame", mcPrevFrame},
        {"removeMovieClip", mcRemove}, {"startDrag", mcStartDrag}, {"stop", mcStop},
        {"stopDrag", mcStopDrag}, {"setMask", mcSetMask}, {"getBytesLoaded", mcGetBytesLoaded},
        {"getBytesTotal", mcGetBytesTotal}, {"loadVariables", mcLoadVariables},
        {"loadMovie", mcLoadMovie}, {"unloadMovie", mcUnloadMovie},
        {"getTextSnapshot", mcGetTextSnapshot}, {nullptr, nullptr}};
    HNObject* clip
        = HNObject_newFunction(&HNObjectBuiltInFunction_ops, movieClipConstructor, nullptr, vm);
    if (clip == nullptr)
        return false;
    // Each entry is a name, a getter and a setter. Of the three properties made from bit templates
    // here, forceSmoothing is the one that marks the node when it changes; losingFocusDisabled and
    // mouseChildren only store their bit.
    static const HNClassProperty properties[] = {
        {"cacheAsBitmap", mcCacheAsBitmapGet, mcCacheAsBitmapSet},
        {"opaqueBackground", mcOpaqueBackgroundGet, mcOpaqueBackgroundSet},
        {"forceSmoothing", mcBitGet<&YLDisplayNode::stateFlags, kHNStateForceSmoothing>,
            mcBitSet<&YLDisplayNode::stateFlags, kHNStateForceSmoothing, true>},
        {"scale9Grid", mcScale9GridGet, mcScale9GridSet},
        {"scrollRect", mcScrollRectGet, mcScrollRectSet}, {"transform", mcTransformGet, mcReadOnly},
        {"losingFocusDisabled", mcBitGet<&YLDisplayNode::treeFlags, kHNTreeLosingFocusDisabled>,
            mcBitSet<&YLDisplayNode::treeFlags, kHNTreeLosingFocusDisabled, false>},
        {"mouseChildren", mcBitGet<&YLDisplayNode::transformFlags, kHNNodeMouseChildren>,
            mcBitSet<&YLDisplayNode::transformFlags, kHNNodeMouseChildren, false>},
        {"glFilterType", mcFilterNumberGet<&YLDisplayNodeContainer::glFilterType>,
            mcFilterNumberSet<&YLDisplayNodeContainer::glFilterType>},
        {"glFilterPower", mcFilterNumberGet<&YLDisplayNodeContainer::glFilterPower>,
            mcFilterNumberSet<&YLDisplayNodeContainer::glFilterPower>},
        {"glFilterExtraParameter",
            mcFilterNumberGet<&YLDisplayNodeContainer::glFilterExtraParameter>,
            mcFilterNumberSet<&YLDisplayNodeContainer::glFilterExtraParameter>},
        {"glFilterBlendBitmapData", mcFilterBlendGet, mcFilterBlendSet},
        {nullptr, nullptr, nullptr}};
    HNObject_addClassMembers(clip, methods, properties, nullptr);
    HNScript_addDrawingMethods(clip);
    // The prototype is registered while the function object is still referenced here; the loop at
    // the end gives that reference up.
    HNScript_setPrototype(vm, kHNProtoMovieClip, clip->prototype);
    // Buttons share just getDepth with clips. That works because mcGetDepth asks for a live
    // program and not for a sprite.
    static const HNClassMethod buttonMethods[] = {{"getDepth", mcGetDepth}, {nullptr, nullptr}};
    HNObject* button
        = HNObject_newFunction(&HNObjectBuiltInFunction_ops, movieClipConstructor, nullptr, vm);
    if (button != nullptr) {
        // The same bit as on clips, but with the button kind as a template argument; with the
        // default kind nodeOf would turn every button away.
        static const HNClassProperty buttonProperties[] = {
            {"losingFocusDisabled",
                mcBitGet<&YLDisplayNode::treeFlags, kHNTreeLosingFocusDisabled, kHNProgramButton>,
                mcBitSet<&YLDisplayNode::treeFlags, kHNTreeLosingFocusDisabled, false,
                    kHNProgramButton>},
            {nullptr, nullptr, nullptr}};
        HNObject_addClassMembers(button, buttonMethods, buttonProperties, nullptr);
        HNScript_setPrototype(vm, kHNProtoButton, button->prototype);
    }
    for (auto [name, object] : {std::pair<const char*, HNObject*>{"MovieClip", clip},
             std::pair<const char*, HNObject*>{"Button", button}}) {
        // Button is null here when its function could not be made, while clip was tested earlier.
        if (object == nullptr)
            continue;
        if (HNVariable* v = HNVariablePool_newVariable(vm->global->members, name)) {
            HNValue_setObject(&v->value, object);
            v->flags = 7;
        }
        // The global variable keeps its own reference, so the one from creation is dropped. This
        // happens as well when no variable could be made, so the object is not leaked.
        HNObject_unref(object);
    }
    return true;
}
