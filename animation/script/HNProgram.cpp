// Script objects of clips, buttons and text fields: clip properties by number and by name,
// children and levels as members, slash and dot target paths, duplication and removal of
// clips, clip events and getURL with the fscommands the runtime handles itself.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "HNCore.h"
#include "HNDownloader.h"
#include "HNMovieLoad.h"
#include "HNPlayer.h"
#include "HNDrawCmdSet.h"
#include "HNScript.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "YLElementBase.h"
#include "vzHAL.h"

namespace {

// The numbers are the case labels of hn_program_get_property and hn_program_set_property. A name
// added here needs a case in both: without one a read gives the integer 0 and a write does
// nothing. A number up to 10 also has its value converted to a number before the set switch runs.
const struct {
    const char* name;
    int32_t number;
} kProperties[] = {{"_x", 0}, {"_y", 1}, {"_xscale", 2}, {"_yscale", 3}, {"_currentframe", 4},
    {"_totalframes", 5}, {"_alpha", 6}, {"_visible", 7}, {"_width", 8}, {"_height", 9},
    {"_rotation", 10}, {"_target", 11}, {"_framesloaded", 12}, {"_name", 13}, {"_droptarget", 14},
    {"_url", 15}, {"_highquality", 16}, {"_focusrect", 17}, {"_soundbuftime", 18}, {"_quality", 19},
    {"_xmouse", 20}, {"_ymouse", 21}, {"enabled", 100}, {"trackAsMenu", 101},
    {"useHandCursor", 102}, {"hitArea", 103}, {"_lockroot", 104}};

// A node without an element or content counts as version 0, which puts it on the old rules:
// childNamed ignores case for it, and hn_program_get_by_path does not split its paths at dots.
uint8_t versionOf(const YLDisplayNode* node)
{
    if (node == nullptr || node->element == nullptr || node->element->content == nullptr)
        return 0;
    return static_cast<uint8_t>(node->element->content->version);
}

bool isLevelRoot(const YLDisplayNode* node)
{
    // Level clips sit directly under the display's root node, so they have a parent but no
    // grandparent. The root node itself has no parent and does not count.
    return node != nullptr && node->parent != nullptr && node->parent->parent == nullptr;
}

// Nodes without a script object are stepped over, so the result may be further up than the direct
// parent. Null means that no ancestor has a program.
HNProgram* parentProgram(HNProgram* p)
{
    if (p == nullptr || p->node == nullptr)
        return nullptr;
    for (YLDisplayNode* n = p->node->parent; n != nullptr; n = n->parent)
        if (n->program != nullptr)
            return n->program;
    return nullptr;
}

HNProgram* levelClip(YLVirtualMachine2* vm, int32_t level)
{
    if (vm->core == nullptr || vm->core->display.root == nullptr)
        return nullptr;
    // Under the display's root the depth of a child is its level number. A level whose clip has no
    // program gives null, just like a level that does not exist.
    for (YLDisplayNode* c = vm->core->display.root->firstChild; c != nullptr; c = c->nextSibling)
        if (static_cast<int32_t>(c->depth) == level)
            return c->program;
    return nullptr;
}

// The name need not end at n: hn_program_get_by_path passes segments in place, such as "a" with n
// = 1 out of "a/b". Among children of the same name the first in sibling order wins, and the
// result is null if that child has no program.
HNProgram* childNamed(HNProgram* p, const char* name, size_t n)
{
    for (YLDisplayNode* c = p->node->firstChild; c != nullptr; c = c->nextSibling) {
        // With the lengths known to be equal, the bounded comparison below is an exact match and
        // not a prefix match.
        if (!(c->treeFlags & kHNTreeNamed) || YLString_length(c->name) != n)
            continue;
        // The child's own content version decides about case, not that of the clip being searched:
        // up to version 6 "Ball" finds "ball", later it does not.
        const bool equal = versionOf(c) <= 6 ? strncasecmp(YLString_text(c->name), name, n) == 0
                                             : std::strncmp(YLString_text(c->name), name, n) == 0;
        if (equal)
            return c->program;
    }
    return nullptr;
}

bool finite(const YLFixed2& n) { return !YLFixed2_isSpecial(n); }

// Scales (16.16) and the rotation (degrees) of a node matrix without skew.
double scaleX(const YLMatrix& m) { return std::hypot(double(m.a), double(m.b)) / 65536.0; }
// The length of the axis vector has no sign, so a mirrored axis reads as a positive scale: c = 0
// and d = -65536 give 1.0.
double scaleY(const YLMatrix& m) { return std::hypot(double(m.c), double(m.d)) / 65536.0; }
double rotation(const YLMatrix& m)
{
    // An x axis of length zero has no direction and reads as 0 degrees. With a = 0 and b = 65536
    // the result is 90.
    return m.a == 0 && m.b == 0 ? 0.0 : std::atan2(double(m.b), double(m.a)) * 180.0 / M_PI;
}
// A number as 16.16, rounded to nearest, saturated at the ends of the range.
int32_t fixed16(double v)
{
    // 1.5 becomes 98304. NaN is the one value unequal to itself and becomes 0. The range is tested
    // before the cast because converting an out-of-range double to an integer is undefined;
    // 40000.0 therefore ends as INT32_MAX.
    const double f = std::nearbyint(v * 65536.0);
    if (!(f == f))
        return 0;
    return f >= 2147483647.0 ? INT32_MAX : f <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(f);
}

void setNumber(HNValue* out, YLFixed2 n, YLVirtualMachine2* vm) { HNValue_setNumber(out, n, vm); }

// The active pointer in the node's coordinates, whole pixels (truncated toward zero).
int32_t pointerInClip(YLDisplayNode* node, bool wantX)
{
    YLDisplay* display = node->display;
    if (display == nullptr || display->core == nullptr)
        return 0;
    const HNCoreFocus& focus = display->core->focus;
    // A pointer index outside the table falls back to the first pointer instead of reading past
    // the arrays.
    const uint8_t pointer = focus.pointer < kHNPointerCount ? focus.pointer : 0;
    // The stored pointer position is scaled up by the display's sub-pixel shift, in 64 bits so
    // that the shifted value has room. A shift of 32 or more gives 0.
    const uint8_t shift = display->subPixelShift;
    const int64_t dx = shift >= 32 ? 0 : int64_t(focus.pointerX[pointer]) << shift;
    const int64_t dy = shift >= 32 ? 0 : int64_t(focus.pointerY[pointer]) << shift;
    YLMatrix stage, canvas, inverse;
    // Stage matrix times display matrix leads from the clip to the canvas; its inverse brings the
    // pointer back into the clip. The order of the two factors matters.
    node->getStageMatrix(&stage);
    HNMatrix_multiply(&stage, &display->displayMatrix, &canvas);
    HNMatrix_inverse(&canvas, &inverse);
    const YLMatrix& m = inverse;
    // A 16.16 product: adding 0x8000, one half, before the shift rounds to nearest. With a = 65536
    // and b = 400 it gives 400 again.
    auto product = [](int64_t a, int64_t b) { return (a * b + 0x8000) >> 16; };
    const int64_t twips = wantX ? product(m.a, dx) + product(m.c, dy) + m.tx
                                : product(m.b, dx) + product(m.d, dy) + m.ty;
    // Twenty twips make a pixel, and the integer division drops the rest toward zero: 39 gives 1
    // and -39 gives -1.
    return static_cast<int32_t>(twips / 20);
}

// The fraction is kept, unlike in pointerInClip: 30 twips become 1.5 pixels.
YLFixed2 twipsToPixels(int32_t twips)
{
    YLFixed2 n = YLFixed2_fromInt(twips);
    YLFixed2_divi(&n, 20);
    return n;
}

// The path grows from the clip outwards, each name being put in front of the text so far. For clip
// b in clip a on level 0, the separator '/' gives "/a/b" and '.' gives "_level0.a.b".
void pathText(HNProgram* p, char separator, HNValue* out, YLVirtualMachine2* vm)
{
    char text[1024];
    size_t length = 0;
    text[0] = 0;
    YLDisplayNode* n = p->node;
    // The walk ends at the level's main clip, or earlier at a node without a name, since such a
    // node cannot be written into a path.
    while (n != nullptr && n->parent != nullptr && (n->treeFlags & kHNTreeNamed) != 0
        && !isLevelRoot(n)) {
        const size_t nameLength = YLString_length(n->name);
        // Stopping here keeps the names, their separators and the terminator within the buffer. A
        // path that is too long loses its outermost names, not the clip's own.
        if (length + nameLength + 1 >= sizeof text - 16)
            break;
        // The regions overlap, hence memmove; the extra byte takes the terminator along.
        std::memmove(text + nameLength + 1, text, length + 1);
        text[0] = separator;
        std::memcpy(text + 1, YLString_text(n->name), nameLength);
        length += nameLength + 1;
        n = n->parent;
    }
    const int32_t level = n != nullptr ? static_cast<int32_t>(n->depth) : 0;
    char prefix[24] = "";
    // The slash form leaves out level 0, but other levels are named in both forms, as in
    // "_level1/a".
    if (separator == '.' || level != 0)
        std::snprintf(prefix, sizeof prefix, "_level%d", level);
    char whole[1100];
    std::snprintf(whole, sizeof whole, "%s%s", prefix, text);
    // This happens for the main clip of level 0 in slash form, where both the prefix and the names
    // are empty.
    if (whole[0] == 0)
        std::strcpy(whole, "/");
    HNValue_setCString(out, whole, vm->heap);
}

// Returns 1 when the name was resolved here and 0 when it was not. A null result pointer asks just
// whether the member exists.
int32_t programGetMember(HNObject* object, const char* name, uint32_t, HNValue* result)
{
    auto* p = static_cast<HNProgram*>(object);
    if (p->node == nullptr)
        return 0;
    // Property names are tried before children, so a child clip named "_x" or "enabled" cannot be
    // reached as a member. 255 is the "no such property" answer.
    const int32_t number = hn_property_number(name);
    if (number != 255) {
        if (result != nullptr)
            hn_program_get_property(p, number, result);
        return 1;
    }
    HNProgram* found = nullptr;
    // The digits are read by atoi, so "_level2" asks for level 2 and "_level" with no digits for
    // level 0.
    if (std::strncmp(name, "_level", 6) == 0) {
        found = levelClip(p->machine, std::atoi(name + 6));
    } else if (std::strcmp(name, "_root") == 0) {
        found = hn_program_root(p);
    } else if (std::strcmp(name, "_parent") == 0) {
        found = parentProgram(p);
    } else {
        found = childNamed(p, name, std::strlen(name));
    }
    if (found == nullptr)
        return 0;
    if (result != nullptr)
        HNValue_setObject(result, found);
    return 1;
}

int32_t programSetMember(HNObject* object, const char* name, uint32_t, const HNValue* value)
{
    auto* p = static_cast<HNProgram*>(object);
    if (p->node == nullptr)
        return 0;
    // Properties are the one kind of member written here; child names, "_root" and "_parent" give
    // 0. The answer is 1 for any known property, even where hn_program_set_property ignores the
    // write, as it does for "_currentframe".
    const int32_t number = hn_property_number(name);
    if (number == 255)
        return 0;
    hn_program_set_property(p, number, *value);
    return 1;
}

// Lists the names of the named children, not the properties; a clip already off the stage lists
// nothing.
void programEnumerate(HNObject* object, HNActionStackFrame* frame)
{
    auto* p = static_cast<HNProgram*>(object);
    if (p->node == nullptr)
        return;
    for (YLDisplayNode* c = p->node->firstChild; c != nullptr; c = c->nextSibling)
        if (c->treeFlags & kHNTreeNamed)
            HNActionStackFrame_pushString(frame, c->name);
}

// Releases what a sprite owns. The handler records are freed but not the action bytes they refer
// to, because hn_program_add_clip_event stores the caller's pointer without copying.
void spriteFinalize(HNObject* object)
{
    auto* p = static_cast<HNProgram*>(object);
    for (HNClipActionRecord* e = p->clipEvents; e != nullptr;) {
        // The link is read before the record holding it is freed.
        HNClipActionRecord* next = e->next;
        YLMemoryManager::free(e);
        e = next;
    }
    p->clipEvents = nullptr;
    p->clipEventFlags = 0;
    HNValue_free(&p->hitArea);
    if (p->dropTarget != nullptr) {
        YLString_unref(p->dropTarget);
        p->dropTarget = nullptr;
    }
    // The field is emptied before the reference is dropped, so code reached through the release
    // finds no stale pointer in the object.
    HNObject* extra = p->extraObject;
    p->extraObject = nullptr;
    HNObject_unref(extra);
}

// Reports the objects a sprite refers to. A new field that holds an object reference has to be
// added here, in spriteUnlink and in spriteFinalize. The drop target is a string and needs no
// mark.
void spriteMark(HNObject* object)
{
    auto* p = static_cast<HNProgram*>(object);
    HNValue hit = p->hitArea;
    if (HNValue_isObject(hit))
        HNObject_mark(HNValue_object(hit));
    if (p->extraObject != nullptr)
        HNObject_mark(p->extraObject);
}

// Lets go of the object references alone; the handler records and the drop target string stay
// until spriteFinalize. The emptied extraObject keeps a later finalize from releasing the same
// object twice.
void spriteUnlink(HNObject* object)
{
    auto* p = static_cast<HNProgram*>(object);
    HNValue_free(&p->hitArea);
    HNObject* extra = p->extraObject;
    p->extraObject = nullptr;
    HNObject_unref(extra);
}

void editTextFinalize(HNObject* object)
{
    // The loop variable is a reference to the slot, so clearing it empties the array entry itself.
    // This function serves as both finalize and unlink in kEditTextOps, and the cleared slots stop
    // a second run from dropping the same references again.
    for (HNObject*& slot : static_cast<HNProgram*>(object)->listeners) {
        HNObject* o = slot;
        slot = nullptr;
        HNObject_unref(o);
    }
}

void editTextMark(HNObject* object)
{
    for (HNObject* o : static_cast<HNProgram*>(object)->listeners)
        if (o != nullptr)
            HNObject_mark(o);
}

// The address of this table also identifies a sprite: hn_program_add_clip_event accepts a program
// just when its ops point here, so a second table for sprites would shut their handlers out.
const HNObjectOps kSpriteOps = {sizeof(HNProgram), spriteFinalize, programGetMember,
    programSetMember, programEnumerate, spriteMark, spriteUnlink};
const HNObjectOps kButtonOps = {sizeof(HNProgram), nullptr, programGetMember, programSetMember,
    programEnumerate, nullptr, nullptr};
const HNObjectOps kEditTextOps = {sizeof(HNProgram), editTextFinalize, programGetMember,
    programSetMember, programEnumerate, editTextMark, editTextFinalize};

} // namespace

void HNScript_installProgramOps(YLVirtualMachine2* vm)
{
    // The machine keeps pointers to constant tables with static lifetime, so there is nothing to
    // free when it goes.
    vm->programOps[kHNProgramSprite] = &kSpriteOps;
    vm->programOps[kHNProgramButton] = &kButtonOps;
    vm->programOps[kHNProgramEditText] = &kEditTextOps;
}

// Case is ignored whatever the content version, unlike the lookup of children. 255 is not in the
// table and means the name is no property.
int32_t hn_property_number(const char* name)
{
    for (const auto& p : kProperties)
        if (strcasecmp(p.name, name) == 0)
            return p.number;
    return 255;
}

HNProgram* hn_program_parent(HNProgram* program) { return parentProgram(program); }

// Climbs until there is no program above, the clip is a level's main clip, or it has _lockroot
// set. The tests include the starting clip, so a clip with _lockroot is its own root.
HNProgram* hn_program_root(HNProgram* program)
{
    if (program == nullptr || program->node == nullptr)
        return nullptr;
    HNProgram* p = program;
    // The guard bounds the climb; after 4096 steps the clip reached so far is returned.
    for (int guard = 0; guard < 4096; ++guard) {
        HNProgram* up = parentProgram(p);
        if (up == nullptr || isLevelRoot(p->node) || p->lockroot)
            return p;
        p = up;
    }
    return p;
}

// Reads one property into out. A program without a node gives an emptied value, while some cases
// below leave out as the caller passed it, so callers should hand in an initialised value.
void hn_program_get_property(HNProgram* p, int32_t number, HNValue* out)
{
    YLVirtualMachine2* vm = p->machine;
    YLDisplayNode* node = p->node;
    if (node == nullptr) {
        HNValue_free(out);
        return;
    }
    // Both tests have to hold before the cast to a container. For buttons and text fields the
    // frame counts and the drop target then leave out untouched.
    const bool clip
        = (node->transformFlags & kHNNodeContainer) != 0 && p->programKind == kHNProgramSprite;
    auto* container = clip ? static_cast<YLDisplayNodeContainer*>(node) : nullptr;
    switch (number) {
    case 0:
        setNumber(out, twipsToPixels(node->getX()), vm);
        break;
    case 1:
        setNumber(out, twipsToPixels(node->getY()), vm);
        break;
    case 2:
    case 3: {
        const double scale = number == 2 ? scaleX(node->matrix) : scaleY(node->matrix);
        // Rounding to steps of 1/65536 gives the precision of the stored scale: a 16.16 scale of
        // 32768 reads as exactly 50.
        HNValue_setDouble(out, std::round(scale * 100.0 * 65536.0) / 65536.0, vm);
        break;
    }
    case 4:
        if (clip)
            HNValue_setInteger(out, container->currentFrameIndex() + 1, vm);
        break;
    case 5:
    // _framesloaded reads the same count as _totalframes, so a script comparing the two sees them
    // equal.
    case 12:
        if (clip)
            HNValue_setInteger(out, container->timelineFrameCount(), vm);
        break;
    case 6: {
        // A multiplier of 256 is 100 percent, so 128 reads as 50. Multiplying first keeps the
        // fraction that dividing first would lose.
        YLFixed2 n = YLFixed2_fromInt(node->cxform.multAlpha * 100);
        YLFixed2_divi(&n, 256);
        setNumber(out, n, vm);
        break;
    }
    case 7:
        HNValue_setBoolean(out, node->visible);
        break;
    case 8:
    case 9: {
        YLRect r;
        node->getBounds(&r);
        // Bounds with xmin above xmax stand for an empty rectangle; both width and height then
        // read as 0 instead of a negative size.
        const int32_t size = r.xmin > r.xmax ? 0 : number == 8 ? r.xmax - r.xmin : r.ymax - r.ymin;
        setNumber(out, twipsToPixels(size), vm);
        break;
    }
    case 10: {
        HNValue_setDouble(out, std::round(rotation(node->matrix) * 65536.0) / 65536.0, vm);
        break;
    }
    case 11:
        pathText(p, '/', out, vm);
        break;
    case 13:
        HNValue_setCString(out, node->name != nullptr ? YLString_text(node->name) : "", vm->heap);
        break;
    case 14:
        if (clip) {
            if (p->dropTarget != nullptr)
                HNValue_setString(out, p->dropTarget);
            else
                HNValue_setCString(out, "", vm->heap);
        }
        break;
    case 16: {
        // A quality beyond the four known ones leaves the value as it was.
        const int32_t q = p->machine->player->quality;
        // The four quality levels fold into three numbers: 0 and 1 read as 0, 2 as 1 and 3 as 2.
        if (q <= 3)
            HNValue_setInteger(out, q >= 2 ? q - 1 : 0, vm);
        break;
    }
    case 19: {
        static const char* const names[] = {"LOW", "MEDIUM", "HIGH", "BEST"};
        const int32_t q = p->machine->player->quality;
        // A quality outside 0 to 3 is reported as "LOW", which also keeps the index inside the
        // array.
        HNValue_setCString(out, names[q >= 0 && q <= 3 ? q : 0], vm->heap);
        break;
    }
    case 100:
        HNValue_setBoolean(out, node->enabled);
        break;
    case 101:
        HNValue_setBoolean(out, node->treeFlags & 1);
        break;
    case 102:
        HNValue_setBoolean(out, (node->treeFlags & 2) != 0);
        break;
    // 200 has no entry in kProperties, so it cannot be reached by name, just by a caller that
    // passes the number. It gives the dotted path.
    case 200:
        pathText(p, '.', out, vm);
        break;
    case 15:
        // The URL of the content the clip's definition came from, for movie contents.
        if (node->element != nullptr && node->element->content != nullptr
            && node->element->content->type == kYLContentFlash)
            if (const char* url = node->element->content->movieURL())
                HNValue_setCString(out, url, vm->heap);
        break;
    case 17:
        // focusRect has three states: 0 not set, 1 off, 2 on. When not set, a level's main clip
        // reads as true and other nodes read as null.
        if (node->focusRect == 2 || (node->focusRect == 0 && isLevelRoot(node)))
            HNValue_setBoolean(out, 1);
        else if (node->focusRect == 1)
            HNValue_setBoolean(out, 0);
        else
            HNValue_setNull(out);
        break;
    case 18:
        HNValue_setInteger(out, vm->player->soundBufferTime, vm);
        break;
    case 20:
    case 21:
        HNValue_setInteger(out, pointerInClip(node, number == 20), vm);
        break;
    case 103:
        if (clip)
            HNValue_copy(out, p->hitArea, vm);
        else
            HNValue_free(out);
        break;
    case 104:
        HNValue_setBoolean(out, p->lockroot);
        break;
    default:
        HNValue_setInteger(out, 0, vm);
        break;
    }
}

// Writes one property. Numbers without a case, such as 4, 5 or 11, are ignored silently, and so is
// a write to a program whose node is gone.
void hn_program_set_property(HNProgram* p, int32_t number, HNValue value)
{
    YLVirtualMachine2* vm = p->machine;
    YLDisplayNode* node = p->node;
    if (node == nullptr)
        return;
    YLFixed2 n = YLFixed2_fromInt(0);
    // Properties 0 to 10 share this conversion to a number. Later cases convert the raw value in
    // their own way, and n stays 0 for them.
    if (number <= 10)
        HNValue_getNumber(value, &n, vm);
    switch (number) {
    case 0:
    case 1: {
        // Undefined, NaN and the infinities leave the position as it is.
        if (value == kHNValueUndefined || !finite(n))
            return;
        // Pixels to twips, of which the integer part is used: 1.5 pixels become 30 twips.
        YLFixed2_muli(&n, 20);
        if (number == 0)
            node->setX(n.integer);
        else
            node->setY(n.integer);
        break;
    }
    case 2:
    case 3: {
        // NaN alone is refused. 150 percent becomes 98304 in 16.16, and fixed16 saturates a finite
        // value that is too large.
        if (YLFixed2_isNaN(n))
            return;
        const int32_t scale = fixed16(YLFixed2_value(&n) / 100.0);
        if (number == 2)
            node->xScale = scale;
        else
            node->yScale = scale;
        // The scales are kept apart from the matrix, so the matrix has to be rebuilt after either
        // of them changes.
        node->_updateMatrix();
        break;
    }
    case 8:
    case 9:
        // A level's main clip keeps its size; a negative size would mirror the clip.
        if (isLevelRoot(node) || value == kHNValueUndefined || !finite(n) || n.integer < 0)
            return;
        // A clip that shows nothing keeps its scale.
        if (number == 8)
            (void)node->setWidth(n);
        else
            (void)node->setHeight(n);
        break;
    case 6: {
        if (YLFixed2_isNaN(n))
            return;
        // Percent to a multiplier where 256 is full: 50 gives 12800, then 128. The product comes
        // first so that the division loses as little as possible.
        YLFixed2_muli(&n, 256);
        YLFixed2_divi(&n, 100);
        int32_t a = n.integer;
        // A negative number is held as a lower integer plus a positive fraction, so adding 1
        // rounds toward zero. -0.5 percent is -1.28, held as -2 and 0.72, and becomes -1.
        if (n.fraction != 0 && n.integer < 0)
            ++a;
        if (a != node->cxform.multAlpha) {
            node->cxform.multAlpha = static_cast<int16_t>(a);
            HNCxform_updateType(&node->cxform);
            node->markModified();
        }
        // The timeline's later placements leave the clip's colour alone.
        node->transformFlags |= kHNNodeScriptMoved;
        break;
    }
    case 7: {
        const uint8_t visible = HNValue_getBoolean(value, vm);
        if (visible != node->visible) {
            node->visible = visible;
            node->markModified();
        }
        break;
    }
    case 10: {
        // Undefined and null are ignored, whereas NaN and the infinities just below turn the clip
        // back to 0 degrees.
        if (value == kHNValueUndefined || value == kHNValueNull)
            return;
        if (!finite(n))
            n = YLFixed2_fromInt(0);
        double degrees = YLFixed2_value(&n);
        // fmod leaves a value strictly between -360 and 360, so a single step of either loop is
        // enough: 270 becomes -90. Both 180 and -180 stay as they are.
        degrees = std::fmod(degrees, 360.0);
        while (degrees > 180.0)
            degrees -= 360.0;
        while (degrees < -180.0)
            degrees += 360.0;
        // Both axes turn by the same angle: the skew between them stays.
        const int32_t turned = fixed16(degrees);
        // This line needs the old xRotation and so has to run before the next one. With x at 10
        // and y at 15 degrees, a new rotation of 30 moves y by 20 to 35, and the skew of 5
        // remains.
        node->yRotation += turned - node->xRotation;
        node->xRotation = turned;
        node->_updateMatrix();
        break;
    }
    case 13: {
        // The string comes with its own reference, which passes to the node, so it is not released
        // here; the old name's reference is dropped first. If the value gives no string, the old
        // name stays.
        YLString* s = HNValue_getString(value, vm);
        if (s != nullptr) {
            if (node->name != nullptr)
                YLString_unref(node->name);
            node->name = s;
            // childNamed, pathText and the enumeration go by the named flag, so it has to follow
            // the name.
            node->updateNameFlag();
        }
        break;
    }
    case 16: {
        const int32_t q = HNValue_getInteger(value, vm);
        // 0 gives LOW, 1 and negative numbers give HIGH, larger numbers BEST. Reading back after 1
        // or 2 returns the same number.
        vm->player->quality = q == 0 ? 0 : (q == 1 || q < 0 ? 2 : 3);
        break;
    }
    case 19: {
        // The text is a copy that belongs to this code and is freed below. A word matching none of
        // the four names leaves the quality unchanged.
        char* text = HNValue_getCString(value, vm);
        if (text != nullptr) {
            static const char* const names[] = {"LOW", "MEDIUM", "HIGH", "BEST"};
            for (int i = 0; i < 4; ++i)
                if (strcasecmp(text, names[i]) == 0)
                    vm->player->quality = i;
            YLMemoryManager::free(text);
        }
        break;
    }
    case 17:
        // Undefined and null return the property to "not set", which the read case tells apart
        // from an explicit false.
        if (value == kHNValueUndefined || value == kHNValueNull)
            node->focusRect = 0;
        else
            node->focusRect = HNValue_getBoolean(value, vm) ? 2 : 1;
        break;
    case 18:
        vm->player->soundBufferTime = HNValue_getInteger(value, vm);
        break;
    case 103:
        if (p->programKind == kHNProgramSprite)
            HNValue_copy(&p->hitArea, value, vm);
        break;
    case 104:
        // A level's main clip ignores this write, and likewise those of enabled, trackAsMenu and
        // useHandCursor.
        if (!isLevelRoot(node))
            p->lockroot = HNValue_getBoolean(value, vm);
        break;
    case 100:
        if (!isLevelRoot(node))
            node->enabled = value == kHNValueUndefined ? 1 : HNValue_getBoolean(value, vm);
        break;
    case 101:
    case 102:
        if (!isLevelRoot(node)) {
            // Bit 1 is trackAsMenu and bit 2 useHandCursor. treeFlags holds other flags as well,
            // such as the named flag, so just this one bit may change.
            const uint8_t bit = number == 101 ? 1 : 2;
            if (HNValue_getBoolean(value, vm))
                node->treeFlags |= bit;
            else
                node->treeFlags &= static_cast<uint8_t>(~bit);
        }
        break;
    default:
        break;
    }
}

// Resolves a target path to a clip, taking an optional start ("_levelN", "/" or "_root") and then
// one segment after another. A null result means that some step found nothing; an empty path gives
// the starting clip.
HNProgram* hn_program_get_by_path(HNProgram* program, const char* path)
{
    if (program == nullptr || program->node == nullptr || path == nullptr)
        return nullptr;
    // The version of the starting clip governs the whole path, even where the path leads into
    // content of another version.
    const uint8_t v = versionOf(program->node);
    HNProgram* current = program;
    const char* rest = path;
    if (std::strncmp(rest, "_level", 6) == 0) {
        rest += 6;
        const int32_t level = std::atoi(rest);
        // Steps over the digits that atoi has read, and then over one dot, so "_level1.a"
        // continues with "a" inside level 1.
        while (*rest >= '0' && *rest <= '9')
            ++rest;
        if (*rest == '.')
            ++rest;
        current = levelClip(program->machine, level);
        if (current == nullptr)
            return nullptr;
    } else if (*rest == '/') {
        current = hn_program_root(current);
        ++rest;
    } else if (std::strncmp(rest, "_root", 5) == 0) {
        current = hn_program_root(current);
        // The bare word has to be caught here, since stepping six characters on would pass its
        // terminator.
        if (rest[5] == 0)
            return current;
        rest += 6;
    }
    for (int guard = 0; guard < 1024 && current != nullptr; ++guard) {
        // An empty rest is a finished path, so a trailing separator does no harm: "a/" gives the
        // same clip as "a".
        if (*rest == 0)
            return current;
        // A slash goes before dots: as long as one remains, the segment reaches up to it and dots
        // inside belong to the name. "a.b/c" looks for a child named "a.b" first.
        const char* slash = std::strchr(rest, '/');
        const char* cut = slash;
        if (cut == nullptr && v >= 5) {
            for (const char* d = std::strchr(rest, '.'); d != nullptr;
                 d = std::strchr(d + 1, '.')) {
                // A dot separates when it has no dot beside it. "a.b" is cut after "a", while ".."
                // holds no cut and stays whole, to be read below as a step up.
                if (d[1] != '.' && (d == rest || d[-1] != '.')) {
                    cut = d;
                    break;
                }
                if (d[1] == '.')
                    ++d;
            }
        }
        size_t n = cut != nullptr ? static_cast<size_t>(cut - rest) : std::strlen(rest);
        const size_t length = n > 255 ? 255 : n;
        // A step up goes through parentProgram, so nodes without a program are skipped. Climbing
        // above the topmost program makes the whole path fail.
        if ((length == 2 && std::strncmp(rest, "..", 2) == 0)
            || (length == 7 && std::strncmp(rest, "_parent", 7) == 0)) {
            current = parentProgram(current);
        } else if (current->node == nullptr) {
            return nullptr;
        } else {
            current = childNamed(current, rest, length);
        }
        if (current == nullptr)
            return nullptr;
        if (cut == nullptr)
            return current;
        rest = cut + 1;
    }
    return current;
}

// Splits a text such as "a/b:3" into the clip for "a/b" and the rest "3". The rest points into the
// caller's text, so that text has to outlive it.
HNProgram* hn_program_split_target_and_frame(
    HNProgram* base, const char* text, const char** rest, char** scratch, YLVirtualMachine2* vm)
{
    *scratch = nullptr;
    *rest = text;
    // The last colon wins, then from version 5 the last dot, then the last slash. "a/b.c" in
    // version 5 is therefore clip "a/b" with rest "c", and "../a" has its dot refused and is cut
    // at the slash.
    const char* cut = std::strrchr(text, ':');
    if (cut == nullptr && vm->version >= 5) {
        cut = std::strrchr(text, '.');
        // "a..b" steps up; a name never ends a path in a parent step.
        if (cut != nullptr && cut > text && cut[-1] == '.')
            cut = nullptr;
    }
    if (cut == nullptr)
        cut = std::strrchr(text, '/');
    // Without a separator the whole text is the rest, the clip is the base and scratch stays null.
    if (cut == nullptr)
        return base;
    *rest = cut + 1;
    const auto n = static_cast<size_t>(cut - text);
    // A separator in first place has no path before it: "/x" means the root and ":x" the base.
    if (n == 0)
        return *cut == '/' ? hn_program_root(base) : base;
    // The copy leaves through scratch and is not freed here, even when the path then leads to no
    // clip. The caller has to free it whatever the return value.
    char* path = static_cast<char*>(YLMemoryManager::alloc(vm->heap, static_cast<uint32_t>(n + 1)));
    if (path == nullptr)
        return nullptr;
    std::memcpy(path, text, n);
    path[n] = 0;
    *scratch = path;
    return hn_program_get_by_path(base, path);
}

// A live clip object is taken as it is; any other value is read as a path. The result carries no
// reference of its own.
HNProgram* hn_program_get_target(HNProgram* base, HNValue value, YLVirtualMachine2* vm)
{
    if (HNValue_isObject(value) && hn_program_alive(HNValue_object(value)))
        return static_cast<HNProgram*>(HNValue_object(value));
    YLString* s = HNValue_getString(value, vm);
    if (s == nullptr)
        return nullptr;
    HNProgram* r = nullptr;
    // The empty string means the base itself, except for a base whose node is gone, which gives
    // null.
    if (YLString_length(s) == 0)
        r = base != nullptr && HNObject_isProgram(base) && base->node == nullptr ? nullptr : base;
    else
        r = hn_program_get_by_path(base, YLString_text(s));
    YLString_unref(s);
    return r;
}

// Walks a dotted path over variables and members and returns a new reference, which the caller has
// to drop, or null.
HNObject* HNObject_findObjectByPath(HNObject* base, const char* path, YLVirtualMachine2* vm)
{
    if (base == nullptr || path == nullptr)
        return nullptr;
    // The walk cuts the text apart in place, so it works on a copy of its own.
    char* text = yl_strdup(path, vm->heap);
    if (text == nullptr)
        return nullptr;
    HNObject* current = base;
    char* segment = text;
    char* dot = std::strchr(text, '.');
    if (dot != nullptr)
        *dot = 0;
    HNObject* head = nullptr;
    if (std::strcmp(segment, "_global") == 0) {
        head = vm->global;
    } else {
        // The first name is looked up as a variable, in the base before the global object. A
        // variable that holds no object is passed over and the search goes on.
        for (HNObject* pool : {base, vm->global}) {
            if (pool == nullptr)
                continue;
            HNVariable* v = HNVariablePool_findVariable(pool->members, segment, false);
            if (v != nullptr && HNValue_isObject(v->value)) {
                head = HNValue_object(v->value);
                break;
            }
        }
    }
    // If a variable was found, the walk starts behind its name. Otherwise the dot is put back and
    // the first name is asked of the base as a member, which is how "_root.a" or a child clip's
    // name is resolved.
    if (head != nullptr) {
        current = head;
        segment = dot != nullptr ? dot + 1 : nullptr;
    } else if (dot != nullptr) {
        *dot = '.';
    }
    // Each object of the walk is held: a getter may hand out an object nothing else keeps.
    HNObject_ref(current);
    while (segment != nullptr && *segment != 0 && current != nullptr) {
        char* next = std::strchr(segment, '.');
        if (next != nullptr)
            *next = 0;
        HNValue v = kHNValueUndefined;
        HNObject_getMember(current, segment, &v);
        // The old object is let go just after its member has been read. The reference in v passes
        // on to current, so v is freed only when it holds no object. An empty segment ends the
        // walk: "a." gives a.
        HNObject_unref(current);
        current = HNValue_isObject(v) ? HNValue_object(v) : nullptr;
        if (current == nullptr)
            HNValue_free(&v);
        segment = next != nullptr ? next + 1 : nullptr;
    }
    YLMemoryManager::free(text);
    return current;
}

// Places a second instance of the clip's definition under the same parent, with its present matrix
// and colour. Null is returned for a level's main clip, for a clip without a character and when
// the placement fails.
HNProgram* hn_program_duplicate(
    HNProgram* program, const char* name, int32_t depth, HNPlayer* player)
{
    YLDisplayNode* node = program->node;
    if (node == nullptr || node->parent == nullptr || node->element == nullptr
        || node->element->characterId == 0 || isLevelRoot(node))
        return nullptr;
    HNControlPlaceObject place{};
    place.flags
        = kHNPlaceCharacter | kHNPlaceMatrix | kHNPlaceCxform | kHNPlaceName | kHNPlaceNoInit;
    place.character = node->element;
    // 32-bit as on the phone: a script depth past the top wraps rather than overflowing.
    place.depth = static_cast<uint32_t>(depth) + 16384u;
    place.matrix = node->matrix;
    place.cxform = node->cxform;
    place.name = name;
    YLDisplayNode* copy = YLDisplay::placeObject(
        &player->core->display, node->parent, 0xFFFF, &place, true, nullptr, player);
    // Getting the original back means that no copy was made; going on would make the clip copy its
    // own state onto itself.
    if (copy == nullptr || copy == node)
        return nullptr;
    // The duplicate has the original's onClipEvent handlers.
    if (copy->program != nullptr && copy->program->clipEvents == nullptr)
        for (const HNClipActionRecord* e = program->clipEvents; e != nullptr; e = e->next)
            (void)hn_program_add_clip_event(
                copy->program, e->flags, e->key, e->record.bytes, e->record.length);
    // It shows what scripts drew into the original, through its scroll rectangle and grid.
    if (const YLDisplayNodeSupplement* from = node->supplement)
        if (YLDisplayNodeSupplement* sup = copy->getSupplement(); sup != nullptr) {
            // The copy gets its own set of draw commands, and any set it already has is deleted
            // before the pointer is replaced.
            if (from->drawCmds != nullptr && from->drawCmds->count != 0) {
                HNDrawCmdSet_delete(sup->drawCmds);
                sup->drawCmds = HNDrawCmdSet_newCopy(from->drawCmds, copy);
            }
            // The grid and the scroll rectangle are taken over just where the original's flag is
            // set, and the flag goes along with the value.
            for (const uint8_t flag : {kHNNodeScale9, kHNNodeScrollRect})
                if (node->transformFlags & flag) {
                    (flag == kHNNodeScale9 ? sup->scale9Grid : sup->scrollRect)
                        = flag == kHNNodeScale9 ? from->scale9Grid : from->scrollRect;
                    copy->transformFlags |= flag;
                }
            copy->markModified();
        }
    return copy->program;
}

// Depths from 16384 up belong to scripts: hn_program_duplicate adds that offset, so script depth 0
// is 16384. A clip below it is left in place.
void hn_program_remove(HNProgram* program, HNPlayer* player)
{
    YLDisplayNode* node = program->node;
    if (node == nullptr || node->parent == nullptr || node->depth < 16384)
        return;
    YLDisplay::removeObjectForce(&player->core->display, node);
}

uint32_t hn_event_name_to_flag(const char* name)
{
    // The two leading characters are skipped without being looked at, so at least three are
    // needed: "onLoad" is compared as "Load" and gives 0x1. The comparison minds case.
    if (name == nullptr || std::strlen(name) < 3)
        return 0;
    static const struct {
        const char* text;
        uint32_t flag;
    } names[] = {{"Load", 0x1}, {"EnterFrame", 0x2}, {"Unload", 0x4}, {"MouseMove", 0x8},
        {"MouseDown", 0x10}, {"MouseUp", 0x20}, {"KeyDown", 0x40}, {"KeyUp", 0x80}, {"Data", 0x100},
        {"Initialize", 0x200}, {"Press", 0x400}, {"Release", 0x800}, {"ReleaseOutside", 0x1000},
        {"RollOver", 0x2000}, {"RollOut", 0x4000}, {"DragOver", 0x8000}, {"DragOut", 0x10000}};
    for (const auto& n : names)
        if (std::strcmp(name + 2, n.text) == 0)
            return n.flag;
    return 0;
}

// flags is a mask, and one matching bit is enough. A clip's own handlers are asked first, then the
// object and its prototypes.
bool HNObject_hasEvent(const HNObject* object, uint32_t flags)
{
    if (HNObject_isProgram(object)
        && (static_cast<const HNProgram*>(object)->clipEventFlags & flags))
        return true;
    int guard = 0;
    // The count bounds the walk, so a prototype chain that leads back to itself still ends.
    for (const HNObject* o = object; o != nullptr && guard < 256; o = o->protoLink, ++guard)
        if (o->eventFlags & flags)
            return true;
    return false;
}

namespace {

HNProgram* variableRoot(HNProgram* p)
{
    HNProgram* root = hn_program_root(p);
    return root != nullptr ? root : p;
}

void setVar(HNProgram* p, const char* name, int32_t n)
{
    (void)HNVariablePool_assignInt32(
        variableRoot(p)->members, name, n); // out of memory stops the player
}

// The focus moves to the first button or input text field directly under the clip the path
// names; without one it leaves every node.
void setDefaultButton(HNProgram* p, const char* path, HNPlayer* player)
{
    HNCore* core = player->core;
    if (core == nullptr)
        return;
    HNProgram* clip = hn_program_get_by_path(p, path);
    YLDisplayNode* found = nullptr;
    for (YLDisplayNode* c
         = clip != nullptr && clip->node != nullptr ? clip->node->firstChild : nullptr;
         c != nullptr; c = c->nextSibling) {
        // A node without an element gets a kind that matches neither test below.
        const uint16_t kind = c->element != nullptr ? c->element->kind : uint16_t{0xFFFF};
        if (kind == kYLElementButton || (kind == kYLElementDynamicText && c->takesInput())) {
            found = c;
            break;
        }
    }
    // The search ended at the first candidate. If that one cannot take the focus, the focus is
    // cleared and later children are not tried.
    if (found == nullptr || found->program == nullptr || !found->isInteractive()) {
        core->focus.setKeyboardFocus(nullptr, true);
        return;
    }
    core->focus.setKeyboardFocus(found, true);
    // Input begins after the focus has moved to the field; a button just takes the focus.
    if (found->element->kind == kYLElementDynamicText)
        found->beginInput();
}

// Stored-message values of the host into the root's variables PREFIX_name; a pair counts
// only when an "&" follows it, and an empty value sets nothing.
void getSMF(HNProgram* p, const char* args, HNPlayer* player)
{
    char prefix[256], answer[256];
    std::snprintf(prefix, sizeof prefix, "%s", args);
    hncb_GetSMF(player, prefix, answer);
    HNVariablePool* pool = variableRoot(p)->members;
    char* pair = answer;
    // With the prefix "S" and the answer "a=1&b=&c=3", S_a becomes "1", b is skipped as empty and
    // c is dropped because no "&" follows it.
    for (char* amp = std::strchr(pair, '&'); amp != nullptr; amp = std::strchr(pair, '&')) {
        *amp = 0;
        char* equals = std::strchr(pair, '=');
        if (equals != nullptr && equals[1] != 0) {
            *equals = 0;
            char name[520];
            // 255 characters of prefix, the underscore, up to 255 of the pair and the terminator
            // make 512, so the name is not cut.
            std::snprintf(name, sizeof name, "%s_%s", prefix, pair);
            (void)HNVariablePool_assignCString(pool, name, equals + 1);
        }
        pair = amp + 1;
    }
}

// Returns true when the command is handled here, even if its arguments were unusable and nothing
// happened. False hands the command to the host.
bool doFSCommand(HNProgram* p, const char* command, const char* args, HNPlayer* player)
{
    // Compares the first n characters. With n equal to the length of the word this is a prefix
    // match, so a longer command beginning with it is taken too.
    auto is = [&](const char* name, size_t n) { return std::strncmp(command, name, n) == 0; };
    if (is("setVolume", 9)) {
        if (const char* v = std::strstr(args, "vol="))
            hncb_SetVolume(player, std::atoi(v + 4));
    } else if (is("stopVibration", 13)) {
        hncb_StopVibration(player);
    } else if (is("startVibration", 14)) {
        // The arguments are cut at the first "&", hence the copy. "vol=3&dur=200" starts the
        // vibration with 3 and 200; without both parts nothing starts.
        char copy[256];
        std::snprintf(copy, sizeof copy, "%s", args);
        const char* v = std::strstr(copy, "vol=");
        char* amp = std::strchr(copy, '&');
        if (v != nullptr && amp != nullptr) {
            *amp = 0;
            if (const char* d = std::strstr(amp + 1, "dur="))
                hncb_StartVibration(player, std::atoi(v + 4), std::atoi(d + 4));
        }
    } else if (is("getDate", 7)) {
        HNDate date{};
        hncb_GetDate(player, &date);
        // "TIME" sets the time variables alone, "DAY" the date variables alone, and other
        // arguments set both groups.
        const bool day = std::strcmp(args, "TIME") != 0;
        const bool time = std::strcmp(args, "DAY") != 0;
        if (day) {
            setVar(p, "HN_Y", date.year);
            setVar(p, "HN_M", date.month);
            setVar(p, "HN_D", date.day);
            setVar(p, "HN_W", date.weekDay);
        }
        if (time) {
            setVar(p, "HN_HR", date.hour);
            setVar(p, "HN_MIN", date.minute);
            setVar(p, "HN_SEC", date.second);
        }
    } else if (std::strncmp(command, "setQuality", 14) == 0) {
        // The comparison length of 14 reaches past the end of "setQuality", so here the whole
        // command has to match. An unknown word leaves the quality as it is.
        if (strcasecmp(args, "high") == 0)
            player->quality = 2;
        else if (strcasecmp(args, "medium") == 0)
            player->quality = 1;
        else if (strcasecmp(args, "low") == 0)
            player->quality = 0;
    } else if (is("setHighQuality", 14)) {
        // The earliest contents (versions 0 and 1) knew only "on": any positive level is HIGH.
        const int32_t n = std::atoi(args);
        player->quality = player->vm.row.version <= 1 && n > 0 ? 2 : static_cast<int8_t>(n & 0xFF);
    } else if (is("setDefaultButton", 16)) {
        setDefaultButton(p, args, player);
    } else if (is("getCall", 7)) {
        char sent[512], received[36];
        uint16_t sentCount = 0, receivedCount = 0;
        hncb_GetCall(player, sent, &sentCount, received, &receivedCount);
        HNVariablePool* pool = variableRoot(p)->members;
        char number[8];
        (void)HNVariablePool_assignCString(pool, "HN_CallSendNum", sent);
        (void)HNVariablePool_assignCString(pool, "HN_CallReNum", received);
        // The counts are stored as text, like the numbers. A 16-bit count has at most five digits,
        // so the buffer is large enough.
        std::snprintf(number, sizeof number, "%d", sentCount);
        (void)HNVariablePool_assignCString(pool, "HN_CallSendCnt", number);
        std::snprintf(number, sizeof number, "%d", receivedCount);
        (void)HNVariablePool_assignCString(pool, "HN_CallReCnt", number);
    } else if (is("getSMF", 6)) {
        getSMF(p, args, player);
    } else if (is("cancelDownload", 14)) {
        if (HNCore* core = player->core)
            (void)core->finishDownload(nullptr, false);
    } else {
        return false;
    }
    return true;
}

// Variables loaded for a clip: the URL-encoded answer goes into the clip's variables and the
// clip's data event runs. A clip gone meanwhile takes nothing.
void variablesLoaded(HNDownload* d, bool ok)
{
    auto* target = static_cast<HNProgram*>(d->targetObject);
    // The target object is still valid here because the download holds a reference; a missing node
    // shows that the clip has left the stage.
    if (!ok || target == nullptr || target->node == nullptr || d->data == nullptr)
        return;
    HNVariablePool_putUrlencodedString(target->members, reinterpret_cast<const char*>(d->data));
    hn_program_run_clip_event(target, 0x100, d->core->player);
}

// The download held the target from its creation; it lets go when it is freed, whether it
// completed, failed, was cancelled or never ended before the player closed.
void releaseTarget(HNDownload* d)
{
    // hn_program_pump_loads compares a download's release function with this one to recognise
    // variable loads, so replacing it for such a download would keep the load from being begun
    // there.
    auto* target = static_cast<HNObject*>(d->targetObject);
    d->targetObject = nullptr;
    HNObject_unref(target);
}

// Attaches the clip's variables to a download, URL-encoded: POST or GET. Variables naming
// files go as a multipart form, posted whatever the method, as a LoadVars sends them.
void sendVariables(HNDownload* d, HNProgram* from, bool post)
{
    if (HNVariablePool_hasFile(from->members)) {
        // If the variables cannot be attached, the POST flag is cleared so that no post without a
        // body goes out. The encoded form below does the same.
        if (!HNScript_attachMultipart(d, from->members, from->machine->player))
            d->flags &= ~kHNDownloadPost;
        return;
    }
    YLString* text = HNVariablePool_getUrlencodedString(from->members, from->machine->player);
    if (text == nullptr)
        return;
    if (!HNDownloader_setSendVarsEncoded(d, post, YLString_text(text)))
        d->flags &= ~kHNDownloadPost;
    YLString_unref(text);
}

// The level a window name "_levelN" names (digits read as far as they go, none read as 0);
// -1 for any other window, -2 for a level beyond the display's depths.
int32_t levelOf(const char* window)
{
    if (window == nullptr || std::strncmp(window, "_level", 6) != 0)
        return -1;
    int32_t level = 0;
    for (const char* p = window + 6; *p >= '0' && *p <= '9'; ++p) {
        level = level * 10 + (*p - '0');
        // The test after each digit keeps a long number from overflowing: "_level70000" stops at
        // 70000 and gives -2, while "_level" alone gives 0.
        if (level > 0xFFFF)
            return -2;
    }
    return level;
}

} // namespace

void hn_program_pump_loads(HNCore* core)
{
    // The loads scripts asked for, one network transfer at a time; the core's other downloads
    // are begun by whoever made them.
    HNDownload* d = core->downloads;
    // The conditions are tested again before each download, so a transfer that has begun or a
    // stopped player ends the round.
    while (d != nullptr && core->downloadCount <= 0 && !core->player->aborted) {
        // Taken before the download is begun, since finishing it may remove it from the list.
        HNDownload* next = d->next;
        // Script loads are recognised by their release function or their kind. One that is still
        // waiting is begun, and a result of 0 has it finished within this call.
        if ((d->release == releaseTarget || d->release == HNScript_releaseLoad
                || HNDownload_isMovieLoad(d) || d->kind == kHNDownloadFileReference
                || d->kind == kHNDownloadSound)
            && d->state == kHNDownloadWaiting && HNDownloader_begin(d) == 0) {
            (void)HNDownloader_finishInCore(core, d, true);
            // The saved successor can no longer be relied on, so the walk starts over at the head.
            // Downloads that are no longer waiting are passed over.
            next = core->downloads; // the completion may have changed the list
        }
        d = next;
    }
}

// The variables sent come from one clip and the answer goes into another. Method 1 sends them by
// GET, 2 by POST; other values send none.
void hn_program_load_variables(HNProgram* target, HNProgram* from, const char* url, uint32_t method)
{
    if (target == nullptr || target->node == nullptr || from == nullptr || url == nullptr)
        return;
    HNCore* core = target->machine->core;
    if (core == nullptr)
        return;
    HNDownload* d
        = HNDownloader_new(core, kHNDownloadVariables, url, kYLEncUTF8, target, variablesLoaded);
    if (d == nullptr)
        return;
    // This reference belongs to the download and is dropped by releaseTarget. It is taken after
    // the null check, so a failed creation leaves nothing to undo.
    HNObject_ref(target);
    d->release = releaseTarget;
    d->scriptTarget = 1;
    if (method == 1 || method == 2)
        sendVariables(d, from, method == 2);
    // The core begins it with its next frame.
}

void hn_program_load_movie(HNProgram* clip, const char* url, uint32_t method)
{
    if (!hn_program_alive(clip) || clip->programKind != kHNProgramSprite || url == nullptr)
        return;
    // The empty URL unloads: nothing arrives, so nothing waits for a completion.
    HNDownload* d = HNDownloader_newSWFSprite(clip->machine->core, url, kYLEncUTF8, clip,
        url[0] != 0 ? HNDownloader_loadSWFSpriteCompleted : nullptr);
    // The variables go in before the no-delay call, which may complete the load at once.
    if (d != nullptr && (method == 1 || method == 2))
        sendVariables(d, clip, method == 2);
    // Local data with the no-delay switch arrive within the call.
    if (d != nullptr)
        clip->machine->core->doNoDelayDownload(d, false);
}

// The address prefix is tested first: FSCommand, sms, tel. Then the flags decide: 0x80 loads
// variables, 0x40 says that the window names a clip by path, and the low two bits are the send
// method. A "_levelN" window loads a level, and what is left goes to the browser.
void hn_program_sprite_get_url(HNProgram* p, uint32_t flags, const char* url, const char* window,
    HNActionStackFrame*, HNPlayer* player)
{
    // What follows the prefix is the command, and the window text carries its arguments. The host
    // sees just the commands that doFSCommand does not know.
    if (strncasecmp(url, "FSCommand:", 10) == 0) {
        if (!doFSCommand(p, url + 10, window, player))
            hncb_DoFSCommand(player, url + 10, window);
        return;
    }
    if (std::strncmp(url, "sms://", 6) == 0) {
        char copy[512];
        std::snprintf(copy, sizeof copy, "%s", url + 6);
        char* query = std::strchr(copy, '?');
        if (query == nullptr)
            return;
        *query++ = 0;
        char* to = std::strstr(query, "to=");
        if (to == nullptr)
            return;
        to += 3;
        char* amp = std::strchr(to, '&');
        if (amp == nullptr)
            return;
        *amp = 0;
        char* data = std::strstr(amp + 1, "data=");
        if (data == nullptr)
            return;
        hncb_SendSMS(player, std::atoi(copy), to, data + 5);
        return;
    }
    if (std::strncmp(url, "tel://", 6) == 0) {
        hncb_SendVoiceCall(player, url + 6);
        return;
    }
    if (flags != 256 && (flags & 0x80)) {
        // Variables into the clip the target names (a dotted path), else into the root.
        HNObject* named = (flags & 0x40) && window != nullptr
            ? HNObject_findObjectByPath(p, window, p->machine)
            : nullptr; // a new reference, dropped below
        HNProgram* target = nullptr;
        if ((flags & 0x40) && window != nullptr) {
            if (hn_program_alive(named))
                target = static_cast<HNProgram*>(named);
        } else {
            target = hn_program_root(p);
        }
        // If the path leads to no live clip, the variables go to the calling clip instead.
        if (target == nullptr)
            target = p;
        hn_program_load_variables(target, p, url, flags & 3);
        // The path lookup returned a reference; by now the load, if one was made, holds its own.
        HNObject_unref(named);
        return;
    }
    HNCore* core = p->machine->core;
    HNDownload* load = nullptr;
    if (flags != 256 && (flags & 0x40)) {
        // A movie into the clip the target names.
        HNObject* o = HNObject_findObjectByPath(p, window, p->machine);
        if (hn_program_alive(o) && static_cast<HNProgram*>(o)->programKind == kHNProgramSprite)
            load = HNDownloader_newSWFSprite(core, url, kYLEncUTF8, static_cast<HNProgram*>(o),
                HNDownloader_loadSWFSpriteCompleted);
        HNObject_unref(o);
        // An unusable target ends the call here and does not fall through to the browser.
        if (load == nullptr)
            return;
    } else if (const int32_t level = levelOf(window); level != -1) {
        // A level that is too high comes as -2 and not -1, so it also takes this branch and does
        // not open a browser window.
        load = HNDownloader_newSWFLevel(core, url, kYLEncUTF8, level);
    } else {
        hncb_RunBrowser(player, url, window);
        return;
    }
    if (load != nullptr && flags != 256 && (flags & 3) != 0)
        sendVariables(load, p, (flags & 3) == 2);
    // The core begins the load with its next frame, unless the no-delay switch has local
    // data arrive within the call.
    if (load != nullptr)
        core->doNoDelayDownload(load, false);
}

// Adds one handler to a sprite. The action bytes are not copied, so the memory behind them has to
// outlive the program.
bool hn_program_add_clip_event(
    HNProgram* program, uint32_t flags, uint8_t key, const uint8_t* actions, uint32_t length)
{
    if (program == nullptr || program->ops != &kSpriteOps)
        return false;
    auto* e = static_cast<HNClipActionRecord*>(
        YLMemoryManager::allocClear(program->machine->heap, sizeof(HNClipActionRecord)));
    if (e == nullptr)
        return false;
    e->flags = flags;
    e->key = key;
    e->record = HNActionRecord{actions, length, nullptr};
    // Walking with a pointer to the link appends at the end without a special case for an empty
    // list. Handlers thus run in the order in which they were added.
    HNClipActionRecord** link = &program->clipEvents;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = e;
    // The union of the flags lets HNObject_hasEvent answer without walking the list.
    program->clipEventFlags |= flags;
    return true;
}

// Reads the handler list of a placement: two reserved bytes, the union of events, then records of
// flags, size, an optional key and the actions, ended by flags of 0. A clip that already has
// handlers keeps them.
void hn_program_read_clip_actions(
    HNProgram* program, const uint8_t* p, const uint8_t* end, uint8_t version)
{
    if (program == nullptr || program->clipEvents != nullptr)
        return;
    const int flagBytes = version >= 6 ? 4 : 2;
    auto read = [&](int n) -> uint32_t {
        // A read past the end gives 0 and moves to the end, so cut-off data look like the closing
        // zero flags and the loop stops.
        if (end - p < n) {
            p = end;
            return 0;
        }
        uint32_t v = 0;
        // The low byte comes first: 0x34 followed by 0x12 is 0x1234.
        for (int i = 0; i < n; ++i)
            v |= uint32_t{p[i]} << (8 * i);
        p += n;
        return v;
    };
    read(2);         // reserved
    read(flagBytes); // every event
    while (p < end) {
        const uint32_t flags = read(flagBytes);
        if (flags == 0)
            break;
        uint32_t size = read(4);
        // A size beyond the data ends the reading; the handlers added before it stay.
        if (size > static_cast<uint32_t>(end - p))
            break;
        uint8_t key = 0;
        // The key byte is counted in the size, so with size 5 one byte is the key and four are
        // actions.
        if ((flags & 0x20000) && size > 0) {
            key = *p++;
            --size;
        }
        // A handler that cannot be kept (out of memory) is lost with the stopped player.
        (void)hn_program_add_clip_event(program, flags, key, p, size);
        p += size;
    }
}

namespace {

// The events a script can also catch with a method of the clip. For the others null is returned,
// and runClipEvent then runs nothing but the placed handlers.
const char* handlerName(uint32_t event)
{
    switch (event) {
    case 0x1:
        return "onLoad";
    case 0x2:
        return "onEnterFrame";
    case 0x4:
        return "onUnload";
    case 0x8:
        return "onMouseMove";
    case 0x10:
        return "onMouseDown";
    case 0x20:
        return "onMouseUp";
    case 0x40:
        return "onKeyDown";
    case 0x80:
        return "onKeyUp";
    case 0x100:
        return "onData";
    default:
        return nullptr;
    }
}

void runNow(HNProgram* program, const HNActionRecord& record, HNPlayer* player)
{
    HNScript_runBlock(&record, program, player);
}

} // namespace

namespace {

// A plain child clip: no onClipEvent handlers, the MovieClip class, inside another clip.
bool plainChild(HNProgram* program, HNPlayer* player)
{
    const HNObject* movieClip = player->vm.prototypes[kHNProtoMovieClip];
    // Having the same constructor as the MovieClip prototype means that no class of its own is
    // attached. Such a clip differs from the main clip in having a program above it.
    return program->clipEvents == nullptr && hn_program_parent(program) != nullptr
        && movieClip != nullptr && program->constructor == movieClip->constructor;
}

void runClipEvent(HNProgram* program, uint32_t event, HNPlayer* player, bool queued);

} // namespace

void hn_program_run_clip_event(HNProgram* program, uint32_t event, HNPlayer* player)
{
    runClipEvent(program, event, player, false);
}

void hn_program_run_queued_clip_event(HNProgram* program, uint32_t event, HNPlayer* player)
{
    runClipEvent(program, event, player, true);
}

namespace {

// Runs the placed handlers for an event and then the method of the same name, if the clip has one.
// Flags of several events at once would match records but no method, since handlerName compares a
// single flag.
void runClipEvent(HNProgram* program, uint32_t event, HNPlayer* player, bool queued)
{
    if (program == nullptr || program->node == nullptr)
        return;
    // A handler may remove the clip, so the reference keeps the object valid until the end. The
    // node is looked at again before each handler and before the method lookup.
    HNObject_ref(program);
    HNCore* core = player->core;
    for (HNClipActionRecord* e = program->clipEvents; e != nullptr && program->node != nullptr;
         e = e->next) {
        if (!(e->flags & event))
            continue;
        // Load, enterFrame, unload and data run at once, while other events are put in one of the
        // core's queues. A placed mouse or key handler therefore runs later than the method called
        // below for the same event.
        if (event & (0x1 | 0x2 | 0x4 | 0x100))
            runNow(program, e->record, player);
        else if (core != nullptr && event == 0x200)
            core->initActions.addAR(program, e->record);
        else if (core != nullptr && event == 0x40000)
            core->constructorQueue.addAR(program, e->record);
        else if (core != nullptr)
            core->mainQueue.addAR(program, e->record);
    }
    const char* name = handlerName(event);
    // The queued load and data events are not told to a plain child clip's methods.
    if (queued && (event == 0x1 || event == 0x100) && plainChild(program, player))
        name = nullptr;
    HNValue member = kHNValueUndefined;
    if (name != nullptr && program->node != nullptr)
        HNObject_getMember(program, name, &member);
    if (HNValue_isObject(member) && HNObject_isFunction(HNValue_object(member))) {
        HNActionStackFrame frame;
        // If no frame can be set up the method is skipped, but the references below are still
        // dropped.
        if (HNActionStackFrame_initialize(&frame, &player->vm)) {
            (void)HNVariablePool_assignObject(
                frame.locals, "this", program); // out of memory stops the player
            HNValue result = kHNValueUndefined;
            HNObjectFunction_execute(HNValue_object(member), program, 0, &result, &frame, 0);
            HNValue_free(&result);
            HNActionStackFrame_finalize(&frame);
        }
    }
    HNValue_free(&member);
    HNObject_unref(program);
}

} // namespace

namespace {

void callFieldEvent(HNProgram* field, const char* name)
{
    if (!hn_program_alive(field) || field->programKind != kHNProgramEditText
        || field->node == nullptr)
        return;
    YLVirtualMachine2* vm = field->machine;
    HNPlayer* player = vm->player;
    // The receivers as they are when the event begins, each kept alive for its call.
    HNObject* receivers[1 + kHNListenerSlots] = {field};
    for (int32_t i = 0; i < kHNListenerSlots; ++i)
        receivers[i + 1] = field->listeners[i];
    for (HNObject* o : receivers)
        HNObject_ref(o);
    HNValue argument = kHNValueUndefined;
    HNValue_setObject(&argument, field);
    for (HNObject* o : receivers) {
        // An aborted player skips the remaining calls without leaving the function, because the
        // references taken above still have to be dropped.
        if (o == nullptr || player->aborted)
            continue;
        // This lookup finds out whether the receiver has such a function; the call then goes by
        // name. Receivers without one are passed over silently.
        HNValue method = kHNValueUndefined;
        HNObject_getMember(o, name, &method);
        const bool callable
            = HNValue_isObject(method) && HNObject_isFunction(HNValue_object(method));
        HNValue_free(&method);
        if (callable)
            HNObject_callMethodNoFrame(o, name, 1, &argument, nullptr);
    }
    HNValue_free(&argument);
    for (HNObject* o : receivers)
        HNObject_unref(o);
}

} // namespace

void hn_program_edit_text_call_onchanged(HNProgram* field) { callFieldEvent(field, "onChanged"); }
void hn_program_edit_text_call_onscroller(HNProgram* field) { callFieldEvent(field, "onScroller"); }
