// TextSnapshot, the characters of a clip's static texts copied when a script asks for them,
// one run per text with a selection flag per character; and Selection, the singleton that
// reports and moves the keyboard focus and the text selection and tells five listeners when
// the focus moves.
//
// A snapshot does not hold its nodes. It holds the clip they were children of, and a run's node
// is read only while it is still a child of that clip showing the same text; a run whose node
// has gone is passed over by the methods that read nodes.
#include <cstring>

#include "HNArgs.h"
#include "HNCore.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLDisplay.h"
#include "YLElementBase.h"
#include "YLString.h"
#include "vzHAL.h"

namespace {

// Four parallel arrays (nodes, texts, elements, lengths) have one entry per run, while selected
// has one per character, numbered across the runs. With lengths 3 and 2, count is 5 and position 3
// is the first character of run 1. An entry added to one array must be added to the others.
struct HNObjectTextSnapshot : HNObject {
    int32_t runCount;
    YLDisplayNode** nodes;
    char16_t** texts; // each run's characters, ended by 0
    int32_t count;    // characters over all runs
    // Indexed by position in the whole snapshot, not within a run; replaced as a block when a run
    // is added.
    uint8_t* selected;
    // What the reads of nodes check against: the clip, held, and each run's element and length.
    HNProgram* clip;
    // Kept for comparison with the element a node shows now; the snapshot holds no reference to
    // it.
    YLElement** elements;
    // The lengths must be kept apart from the texts, because a text may contain 0 before its end.
    int32_t* lengths;
};

void freeBlock(void* p)
{
    if (p != nullptr)
        YLMemoryManager::free(p);
}

void HNObjectTextSnapshot_finalize(HNObject* o)
{
    auto* s = static_cast<HNObjectTextSnapshot*>(o);
    // The texts go first, since the array that points to them is freed just below.
    for (int32_t i = 0; i < s->runCount; ++i)
        freeBlock(s->texts[i]);
    for (void* p : {static_cast<void*>(s->nodes), static_cast<void*>(s->texts),
             static_cast<void*>(s->selected), static_cast<void*>(s->elements),
             static_cast<void*>(s->lengths)})
        freeBlock(p);
    s->nodes = nullptr;
    s->texts = nullptr;
    s->selected = nullptr;
    s->elements = nullptr;
    s->lengths = nullptr;
    s->runCount = s->count = 0;
    HNProgram* clip = s->clip;
    // The field is cleared before the reference is dropped, so whatever the release sets off can't
    // reach the clip through this snapshot. releaseClip keeps the same order.
    s->clip = nullptr;
    HNObject_unref(clip);
}

// Gives up the clip reference alone. The runs, their texts and the selection flags stay until the
// finalizer.
void releaseClip(HNObject* o)
{
    auto* s = static_cast<HNObjectTextSnapshot*>(o);
    HNProgram* clip = s->clip;
    s->clip = nullptr;
    HNObject_unref(clip);
}
void markClip(HNObject* o) { HNObject_mark(static_cast<HNObjectTextSnapshot*>(o)->clip); }

// The address of this table also serves as the type tag that snapshotOf compares, so every
// snapshot must be created with it.
const HNObjectOps HNObjectTextSnapshot_ops = {sizeof(HNObjectTextSnapshot),
    HNObjectTextSnapshot_finalize, nullptr, nullptr, nullptr, markClip, releaseClip};

// Scripts can call the methods on an object of another kind, so the tag is checked before the
// cast. The methods treat null as "do nothing" and return their arguments unpopped.
HNObjectTextSnapshot* snapshotOf(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectTextSnapshot_ops
        ? static_cast<HNObjectTextSnapshot*>(o)
        : nullptr;
}

// The run's node while it is still under the clip showing the run's text; null otherwise.
YLDisplayNode* runNode(const HNObjectTextSnapshot* s, int32_t run)
{
    if (!hn_program_alive(s->clip))
        return nullptr;
    // The stored pointer may refer to a node that no longer exists. It is therefore compared with
    // the clip's present children and never followed itself; just a child found in the list is
    // read. The element must match too, so a node that now shows something else counts as gone.
    for (YLDisplayNode* n = s->clip->node->firstChild; n != nullptr; n = n->nextSibling)
        if (n == s->nodes[run])
            return n->element == s->elements[run] ? n : nullptr;
    return nullptr;
}

// The glyphs of a run's node, on the heap (the caller frees them); null when the node has gone
// or the text changed length.
YLStaticGlyph* runGlyphs(const HNObjectTextSnapshot* s, int32_t run, YLDisplayNode** node)
{
    *node = runNode(s, run);
    // An empty run gives null glyphs with a non-null node, while a vanished node gives null for
    // both. tsHitTestTextNearPos relies on this difference to test the bounds without glyphs.
    const int32_t n = s->lengths[run];
    if (*node == nullptr || n == 0)
        return nullptr;
    auto* glyphs = static_cast<YLStaticGlyph*>(
        YLMemoryManager::alloc(s->machine->heap, static_cast<uint32_t>(n) * sizeof(YLStaticGlyph)));
    if (glyphs == nullptr)
        return nullptr;
    // readGlyphs answers the text's length, so a different number means the stored positions no
    // longer fit the glyphs.
    if ((*node)->element->readGlyphs(glyphs, n) != n) {
        YLMemoryManager::free(glyphs);
        return nullptr;
    }
    return glyphs;
}

// Resizes an array to the given total of entries, not by that many. On failure the caller's
// pointer is unchanged and still owns the old block.
bool grow(void** block, int32_t entries, uint32_t size, YLMemoryManager* heap)
{
    void* p = YLMemoryManager::realloc(heap, *block, static_cast<uint32_t>(entries) * size);
    if (p == nullptr)
        return false;
    *block = p;
    return true;
}

// A range [from, to) of the snapshot as the range methods take it.
struct Range {
    int32_t from, to;
    bool empty() const { return from >= to; }
};
// Clamps script arguments into the snapshot. With 10 characters, (-3, 4) gives [0, 4), (12, 20)
// gives [9, 10), and equal ends (5, 5) widen to the one character [5, 6). Reversed ends such as
// (7, 3) stay reversed, which the loops treat as empty. Since from is at most n - 1, the widened
// end can't pass n.
Range rangeOf(int32_t from, int32_t to, int32_t n)
{
    if (n <= 0)
        return Range{0, 0};
    from = from < 0 ? 0 : from >= n ? n - 1 : from;
    to = to < 0 ? 0 : to > n ? n : to;
    if (from == to)
        to = from + 1;
    return Range{from, to};
}

// Each call takes the next argument, so callers keep the pops in separate statements, in argument
// order.
int32_t popInteger(HNArgs& a, YLVirtualMachine2* vm)
{
    HNValue v = a.value();
    const int32_t n = HNValue_getInteger(v, vm);
    HNValue_free(&v);
    return n;
}
bool popBoolean(HNArgs& a, YLVirtualMachine2* vm)
{
    HNValue v = a.value();
    const bool b = HNValue_getBoolean(v, vm) != 0;
    HNValue_free(&v);
    return b;
}

// The run holding a character position, and the position's index in it.
int32_t runOf(const HNObjectTextSnapshot* s, int32_t position, int32_t* index)
{
    int32_t start = 0;
    for (int32_t r = 0; r < s->runCount; ++r) {
        // With lengths 3, 0 and 2, position 3 fails 3 < 3 for the first two runs and lands in run
        // 2 at index 0. An empty run is therefore never the answer.
        if (position < start + s->lengths[r]) {
            *index = position - start;
            return r;
        }
        start += s->lengths[r];
    }
    *index = 0;
    // The position lies past the last run.
    return -1;
}

// Growable UTF-16 text of the methods that build strings.
struct Units {
    YLMemoryManager* heap;
    char16_t* data = nullptr;
    uint32_t length = 0, capacity = 0;
    // Stays set once an allocation fails: later characters are dropped, and setUTF8Result then
    // gives no result rather than a shortened text.
    bool failed = false;
    void add(char16_t c)
    {
        if (failed)
            return;
        if (length == capacity) {
            // The capacity goes 64, 128, 256 and so on, in units; realloc takes bytes, hence the
            // factor of 2. A failed realloc leaves data pointing to the old block, which the
            // destructor frees.
            const uint32_t next = capacity == 0 ? 64 : capacity * 2;
            auto* p = static_cast<char16_t*>(YLMemoryManager::realloc(heap, data, next * 2));
            if (p == nullptr) {
                failed = true;
                return;
            }
            data = p;
            capacity = next;
        }
        data[length++] = c;
    }
    // Frees the text on every way out of the method that built it. Pass Units by reference, since
    // a copy would share the block and free it again.
    ~Units() { freeBlock(data); }
};

void setUTF8Result(HNValue* result, const Units& u, HNActionStackFrame* f)
{
    // A failed build leaves the result as the caller set it, which keeps it distinct from the
    // empty string given below.
    if (u.failed)
        return;
    // With nothing added, data is still null, so the empty text is answered without a conversion.
    if (u.length == 0) {
        HNValue_setCString(result, "", f->machine->heap);
        return;
    }
    uint32_t length = 0;
    if (char* text = hncb_UCS2ToUTF8(f->machine->player, u.data, u.length, &length)) {
        HNValue_setCString(result, text, f->machine->heap);
        YLMemoryManager::free(text);
    }
}

// ---- TextSnapshot methods

int32_t tsGetCount(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (HNObjectTextSnapshot* s = snapshotOf(self))
        HNValue_setInteger(result, s->count, f->machine);
    return count;
}

int32_t tsGetSelected(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectTextSnapshot* s = snapshotOf(self);
    if (s == nullptr || count < 1)
        return count;
    // At most two arguments are taken. Extra ones stay unpopped and are reported in the returned
    // count; the methods below do the same.
    const int32_t used = count < 2 ? count : 2;
    HNArgs a{f, used};
    const int32_t from = popInteger(a, f->machine);
    // Without an end the test runs to the last character: getSelected(4) looks at position 4 and
    // everything after it.
    const int32_t to = used > 1 ? popInteger(a, f->machine) : s->count;
    const Range r = rangeOf(from, to, s->count);
    bool any = false;
    for (int32_t i = r.from; i < r.to && !any; ++i)
        any = s->selected[i] != 0;
    HNValue_setBoolean(result, any ? 1 : 0);
    return count - used;
}

int32_t tsSetSelected(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectTextSnapshot* s = snapshotOf(self);
    // The three arguments are required; with fewer, nothing is popped and no flag changes.
    if (s == nullptr || count < 3)
        return count;
    HNArgs a{f, 3};
    const int32_t from = popInteger(a, f->machine);
    const int32_t to = popInteger(a, f->machine);
    const uint8_t select = popBoolean(a, f->machine) ? 1 : 0;
    const Range r = rangeOf(from, to, s->count);
    for (int32_t i = r.from; i < r.to; ++i)
        s->selected[i] = select;
    return count - 3;
}

int32_t tsGetText(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectTextSnapshot* s = snapshotOf(self);
    if (s == nullptr || count < 2)
        return count;
    const int32_t used = count < 3 ? count : 3;
    HNArgs a{f, used};
    const int32_t from = popInteger(a, f->machine);
    const int32_t to = popInteger(a, f->machine);
    // The test on used comes first so that no pop is tried for an argument that wasn't given.
    const bool lineEndings = used > 2 && popBoolean(a, f->machine);
    const Range r = rangeOf(from, to, s->count);
    Units u{f->machine->heap};
    int32_t lastRun = -1;
    for (int32_t i = r.from; i < r.to; ++i) {
        int32_t index = 0;
        const int32_t run = runOf(s, i, &index);
        if (run < 0)
            break;
        // A line end goes between characters of different runs, never before the first: for runs
        // "ab" and "cd", the range [1, 3) gives "b", a line end, "c". Empty runs add none, because
        // runOf passes over them.
        if (lineEndings && run != lastRun && u.length > 0)
            u.add(u'\n');
        lastRun = run;
        u.add(s->texts[run][index]);
    }
    setUTF8Result(result, u, f);
    return count - used;
}

int32_t tsGetSelectedText(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectTextSnapshot* s = snapshotOf(self);
    if (s == nullptr)
        return count;
    const int32_t used = count < 1 ? count : 1;
    HNArgs a{f, used};
    const bool lineEndings = used > 0 && popBoolean(a, f->machine);
    Units u{f->machine->heap};
    int32_t position = 0;
    for (int32_t run = 0; run < s->runCount; ++run) {
        // Unlike in tsGetText, the line end depends on the run's number and not on what was
        // selected. With runs "ab" and "cd" and just "d" selected, the text is a line end followed
        // by "d".
        if (lineEndings && run > 0)
            u.add(u'\n');
        // The position keeps counting across the runs, also over unselected characters, so that it
        // stays in step with the selected array.
        for (int32_t i = 0; i < s->lengths[run]; ++i, ++position)
            if (s->selected[position])
                u.add(s->texts[run][i]);
    }
    setUTF8Result(result, u, f);
    return count - used;
}

// Codes below 256 lowered; the run text may hold 0 where a glyph had no font, so the copy is
// searched up to its own end only.
char16_t* lowered(const char16_t* text, int32_t length, YLMemoryManager* heap)
{
    // One unit more than the text, for the closing 0. The caller frees the copy; the snapshot's
    // own text is not altered.
    auto* copy = static_cast<char16_t*>(
        YLMemoryManager::alloc(heap, static_cast<uint32_t>(length + 1) * 2));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, static_cast<size_t>(length) * 2);
    copy[length] = 0;
    yl_strlwr_wc(copy);
    return copy;
}

// findText(start, text, [caseSensitive]). The start is taken and does not narrow the search:
// each run is searched whole, a match never spans two runs, and the first match in the last run
// holding one is answered.
int32_t tsFindText(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectTextSnapshot* s = snapshotOf(self);
    if (s == nullptr || count < 2)
        return count;
    const int32_t used = count < 3 ? count : 3;
    HNArgs a{f, used};
    YLVirtualMachine2* vm = f->machine;
    (void)popInteger(a, vm);
    // Held as a value while the optional third argument is popped, and converted to text after
    // that.
    HNValue textValue = a.value();
    const bool caseSensitive = used > 2 && popBoolean(a, vm);
    int32_t found = -1;
    char* text = HNValue_getCString(textValue, vm);
    HNValue_free(&textValue);
    char16_t* pattern = text != nullptr
        ? hncb_UTF8ToUCS2(vm->player, text, static_cast<uint32_t>(std::strlen(text)), nullptr)
        : nullptr;
    freeBlock(text);
    // Pattern and run text must go through the same lowering, or a text with capitals would never
    // match.
    if (pattern != nullptr && !caseSensitive)
        yl_strlwr_wc(pattern);
    int32_t start = 0;
    // Without a pattern, from a failed conversion for example, no run is searched and the answer
    // is -1.
    for (int32_t run = 0; pattern != nullptr && run < s->runCount; ++run) {
        char16_t* own = caseSensitive ? nullptr : lowered(s->texts[run], s->lengths[run], vm->heap);
        const char16_t* hay = caseSensitive ? s->texts[run] : own;
        // The offset in the run is added to the characters before it. For runs "Cat" and "cat nap"
        // and the pattern "cat", ignoring case, run 0 sets found to 0 and run 1 replaces it with 3
        // + 0 = 3.
        if (hay != nullptr)
            if (const char16_t* at = yl_strstr_wc(hay, pattern))
                found = start + static_cast<int32_t>(at - hay);
        freeBlock(own);
        // Advances even when the lowered copy couldn't be made, so that positions in later runs
        // stay right.
        start += s->lengths[run];
    }
    freeBlock(pattern);
    HNValue_setInteger(result, found, vm);
    return count - used;
}

// hitTestTextNearPos(x, y, [distance]): the point in pixels against each run's node bounds; the
// distance is taken and does not widen the test.
int32_t tsHitTestTextNearPos(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectTextSnapshot* s = snapshotOf(self);
    if (s == nullptr || count < 2)
        return count;
    const int32_t used = count < 3 ? count : 3;
    HNArgs a{f, used};
    YLFixed2 xn = a.number();
    YLFixed2 yn = a.number();
    (void)a.number();
    // The x is kept twice: here with its fraction, for the walk along the glyphs, and below in
    // whole raster units, for the bounds test.
    const double x = YLFixed2_isNaN(xn) ? 0 : YLFixed2_value(&xn);
    // Node bounds are in raster units: pixels shifted by the raster's sub-pixel shift.
    const uint8_t shift = f->machine->core != nullptr ? f->machine->core->display.rasterShift() : 0;
    // The fraction is dropped before the shift: an integer part of 12 with a shift of 2 gives 48.
    // Shifting as unsigned keeps negative coordinates clear of a signed shift.
    const auto raster = [shift](const YLFixed2& n) {
        const int32_t whole = YLFixed2_isNaN(n) ? 0 : n.integer;
        return static_cast<int32_t>(static_cast<uint32_t>(whole) << shift);
    };
    const int32_t px = raster(xn), py = raster(yn);
    int32_t position = -1, start = 0;
    // Stops at the first run whose bounds hold the point, so where runs overlap the earlier one
    // answers. In the step, start must take in the run's length before run moves on.
    for (int32_t run = 0; run < s->runCount && position < 0; start += s->lengths[run], ++run) {
        YLDisplayNode* node = nullptr;
        YLStaticGlyph* glyphs = runGlyphs(s, run, &node);
        if (node != nullptr) {
            node->checkModified();
            const YLRect& b = node->bounds;
            // The low edges belong to the box and the high edges don't, so of two boxes that share
            // an edge just one takes the point.
            if (px >= b.xmin && px < b.xmax && py >= b.ymin && py < b.ymax) {
                // Twips become pixels at 20 to 1. With tx 200 and advances of 160, the right edges
                // lie at 18 and 26 pixels, so x = 20 picks index 1. Of the node's matrix only tx
                // enters into this.
                double edge = node->matrix.tx / 20.0;
                // The answer when x lies beyond the last glyph, or when the glyphs couldn't be
                // read: the position just after the run.
                position = start + s->lengths[run];
                for (int32_t i = 0; glyphs != nullptr && i < s->lengths[run]; ++i) {
                    edge += glyphs[i].advance / 20.0;
                    if (edge > x) {
                        position = start + i;
                        break;
                    }
                }
            }
        }
        freeBlock(glyphs);
    }
    HNValue_setInteger(result, position, f->machine);
    return count - used;
}

void setNumberMember(HNObject* o, const char* name, double v, YLVirtualMachine2* vm)
{
    YLFixed2 n;
    YLFixed2_setDouble(&n, v);
    HNValue value = kHNValueUndefined;
    HNValue_setNumber(&value, n, vm);
    HNObject_setMember(o, name, value);
    HNValue_free(&value);
}
// Takes the number as it is instead of going through a double, so the NaN from perHeight is passed
// on directly.
void setFixedMember(HNObject* o, const char* name, const YLFixed2& n, YLVirtualMachine2* vm)
{
    HNValue value = kHNValueUndefined;
    HNValue_setNumber(&value, n, vm);
    HNObject_setMember(o, name, value);
    HNValue_free(&value);
}
void setIntegerMember(HNObject* o, const char* name, int32_t n, YLVirtualMachine2* vm)
{
    HNValue value = kHNValueUndefined;
    HNValue_setInteger(&value, n, vm);
    HNObject_setMember(o, name, value);
    HNValue_free(&value);
}

// A glyph matrix word times 1024 over the height in twips; NaN for a height of 0.
YLFixed2 perHeight(int32_t word, uint16_t height)
{
    if (height == 0)
        return YLFixed2_fromBits(kYLFixed2NaN);
    YLFixed2 n;
    // For a height of 240, describeGlyph passes 240 * 64 = 15360, which is 240 / 1024 in 16.16.
    // Times 1024 that is 240, and divided by the height it is 1. With the word cut to a twentieth,
    // 768, the result is 0.05.
    YLFixed2_setYLSingle(&n, word);
    YLFixed2_muli(&n, 1024);
    YLFixed2_divi(&n, height);
    return n;
}

// The Object describing one character of getTextRunInfo.
HNObject* describeGlyph(
    const YLStaticGlyph& g, const YLDisplayNode* node, bool selected, YLVirtualMachine2* vm)
{
    // The new object's reference goes to the caller, or null when it can't be made. Members that
    // depend on a font are left out for a glyph without one, so scripts find them undefined.
    HNObject* o = HNObjectObject_new(vm);
    if (o == nullptr)
        return nullptr;
    setIntegerMember(o, "indexInRun", g.indexInRecord, vm);
    HNObject_setMember(o, "selected", selected ? kHNValueTrue : kHNValueFalse);
    if (g.hasFont && g.fontName != nullptr) {
        HNValue name = kHNValueUndefined;
        HNValue_setCString(&name, YLString_text(g.fontName), vm->heap);
        HNObject_setMember(o, "font", name);
        HNValue_free(&name);
    }
    setNumberMember(o, "color", static_cast<double>(g.colour), vm);
    // Whole pixels, rounded down: 250 twips give 12.
    setIntegerMember(o, "height", g.height / 20, vm);
    // height / 1024 of the em square (20480 units for the fonts that say so).
    int32_t scale = g.height * 64;
    if (g.fontFlags & 0x1000)
        scale /= 20;
    // The zeros go through perHeight as well, so that for a height of 0 all four scale members are
    // NaN together.
    const YLFixed2 zero = perHeight(0, g.height);
    setFixedMember(o, "matrix_a", perHeight(scale, g.height), vm);
    setFixedMember(o, "matrix_b", zero, vm);
    setFixedMember(o, "matrix_c", zero, vm);
    setFixedMember(o, "matrix_d", perHeight(scale, g.height), vm);
    // Glyph offset plus node translation, in pixels. The node's scale and rotation don't enter
    // here, although they do in the corners below.
    setNumberMember(o, "matrix_tx", YLInt32_add(g.x, node->matrix.tx) / 20.0, vm);
    setNumberMember(o, "matrix_ty", YLInt32_add(g.y, node->matrix.ty) / 20.0, vm);
    if (g.hasFont && (g.fontFlags & 0x80)) {
        const YLMatrix glyph{scale, 0, 0, scale, g.x, g.y};
        YLMatrix m;
        // Combines the glyph's scale and offset with the node's matrix, so that the font's
        // measures can be taken straight to the node's parent space.
        HNMatrix_multiply(&glyph, &node->matrix, &m);
        const int32_t ascent = g.ascent, descent = g.descent, w = g.layoutAdvance;
        // The ascent is subtracted and the descent added, as y grows downwards. Without rotation b
        // and c are 0 and the box is plain: with m.tx 200, m.a 0.5 and an advance of 400, left is
        // 200 and right is 400 twips, or 10 and 20 pixels.
        const int32_t left = YLInt32_add(m.tx, FixMul(m.c, -ascent));
        const int32_t right = YLInt32_add(YLInt32_add(m.tx, FixMul(m.a, w)), FixMul(m.c, descent));
        const int32_t top = YLInt32_add(m.ty, FixMul(m.d, -ascent));
        const int32_t bottom = YLInt32_add(YLInt32_add(m.ty, FixMul(m.d, descent)), FixMul(m.b, w));
        // The corners run from bottom left to bottom right, top right and top left. They share
        // four edge values, so the box described always has upright sides.
        const struct {
            const char* name;
            int32_t twips;
        } corners[]
            = {{"corner0x", left}, {"corner0y", bottom}, {"corner1x", right}, {"corner1y", bottom},
                {"corner2x", right}, {"corner2y", top}, {"corner3x", left}, {"corner3y", top}};
        for (const auto& c : corners)
            setNumberMember(o, c.name, c.twips / 20.0, vm);
    }
    return o;
}

int32_t tsGetTextRunInfo(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectTextSnapshot* s = snapshotOf(self);
    if (s == nullptr || count < 2)
        return count;
    HNArgs a{f, 2};
    YLVirtualMachine2* vm = f->machine;
    int32_t begin = popInteger(a, vm);
    int32_t end = popInteger(a, vm);
    begin = begin < 0 ? 0 : begin;
    // The end is inclusive here, unlike in the methods that use rangeOf. With 5 characters, (3, 9)
    // becomes 3 to 4 and size 2. A reversed range, or an empty snapshot whose end becomes -1,
    // gives size 0.
    end = end >= s->count ? s->count - 1 : end;
    const int32_t size = end >= begin ? end - begin + 1 : 0;
    HNObjectArray* array = HNObjectArray_new(size, vm);
    if (array == nullptr)
        return count - 2;
    int32_t start = 0;
    for (int32_t run = 0; run < s->runCount && start <= end; start += s->lengths[run], ++run) {
        // Runs that end before the range are skipped without reading their glyphs; the loop
        // condition does the same for runs that start after it.
        if (start + s->lengths[run] <= begin)
            continue;
        YLDisplayNode* node = nullptr;
        YLStaticGlyph* glyphs = runGlyphs(s, run, &node);
        // A run whose node has gone gives no glyphs and fills no entries, but the array keeps the
        // size of the range.
        for (int32_t i = 0; glyphs != nullptr && i < s->lengths[run]; ++i) {
            const int32_t position = start + i;
            if (position < begin || position > end)
                continue;
            // The entry's index comes from the position and not from a running count, so a
            // character that was passed over doesn't shift those after it.
            if (HNObject* o = describeGlyph(glyphs[i], node, s->selected[position] != 0, vm)) {
                HNValue v = kHNValueUndefined;
                HNValue_setObject(&v, o);
                (void)HNObjectArray_setValue(array, position - begin, v);
                HNValue_free(&v);
                // Drops the creation reference of the character's object; the array is what holds
                // it from here.
                HNObject_unref(o);
            }
        }
        freeBlock(glyphs);
    }
    HNValue_setObject(result, array);
    HNObject_unref(array);
    return count - 2;
}

int32_t tsSetSelectColor(HNObject*, int32_t count, HNValue*, HNActionStackFrame*) { return count; }

// The global constructor makes plain objects: only the snapshots of clips answer the methods.
int32_t textSnapshotConstructor(
    HNObject*, HNObject*, int32_t count, HNValue*, HNActionStackFrame*, int32_t)
{
    return count;
}

// ---- Selection

HNObject** selectionSlots(YLVirtualMachine2* vm)
{
    // The machine keeps one flat table of listeners, with a block of kHNListenerSlots entries for
    // each kind. With five slots, the kind numbered 2 would start at entry 10.
    return vm->listeners + kHNListenersSelection * kHNListenerSlots;
}

// Null when the machine has no core, and the callers must check: the index getters then leave the
// result alone, getFocus answers null and setFocus answers false.
HNCoreFocus* focusOf(HNActionStackFrame* f)
{
    return f->machine->core != nullptr ? &f->machine->core->focus : nullptr;
}

// The kind is 0 for the beginning, 1 for the end and 2 for the caret. The result is passed through
// the value; callers ignore the returned 0 and give back their own count.
int32_t selIndex(HNValue* result, HNActionStackFrame* f, int kind)
{
    if (HNCoreFocus* focus = focusOf(f))
        HNValue_setInteger(result, focus->getIndex(kind), f->machine);
    return 0;
}
int32_t selGetBeginIndex(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    selIndex(result, f, 0);
    return count;
}
int32_t selGetEndIndex(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    selIndex(result, f, 1);
    return count;
}
int32_t selGetCaretIndex(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    selIndex(result, f, 2);
    return count;
}

int32_t selGetFocus(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNCoreFocus* focus = focusOf(f);
    // A focused node may have no script object, and then scripts see null, just as with no focus.
    HNObject* o = focus != nullptr && focus->focus != nullptr ? focus->focus->program : nullptr;
    if (o != nullptr)
        HNValue_setObject(result, o);
    else
        *result = kHNValueNull;
    return count;
}

int32_t selSetSelection(HNObject*, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNCoreFocus* focus = focusOf(f);
    if (focus == nullptr || count < 2)
        return count;
    HNArgs a{f, 2};
    const int32_t begin = popInteger(a, f->machine);
    const int32_t end = popInteger(a, f->machine);
    (void)focus->setSelection(begin, end);
    return count - 2;
}

// A mask of bits 10 to 17. A sprite with a handler for one of these events can take the focus
// without having focusEnabled set.
constexpr uint32_t kButtonEvents = 0x3FC00;

int32_t selSetFocus(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNCoreFocus* focus = focusOf(f);
    if (focus == nullptr || count < 1) {
        HNValue_setBoolean(result, 0);
        return count;
    }
    const int32_t used = count < 2 ? count : 2;
    HNProgram* target = HNActionStackFrame_popProgram(f, f->target);
    HNArgs a{f, used - 1};
    const bool noInput = used > 1 && popBoolean(a, f->machine);
    // Set to false up front, so that the early returns below answer a refusal without repeating
    // it.
    HNValue_setBoolean(result, 0);
    // No target, or one without a node, takes the focus away and counts as success.
    if (target == nullptr || target->node == nullptr) {
        focus->setKeyboardFocus(nullptr, true);
        HNValue_setBoolean(result, 1);
        return count - used;
    }
    if (target->programKind == kHNProgramSprite && !HNObject_hasEvent(target, kButtonEvents)) {
        HNValue enabled = kHNValueUndefined;
        // Reading the member may run a script's getter, which is why the node is fetched and
        // checked again afterwards.
        HNObject_getMember(target, "focusEnabled", &enabled);
        const bool on = HNValue_getBoolean(enabled, f->machine) != 0;
        HNValue_free(&enabled);
        if (!on)
            return count - used;
    }
    YLDisplayNode* node = target->node;
    if (node == nullptr || !node->isInteractive())
        return count - used;
    // Holds the target across the focus change, as the handlers may drop the last other reference
    // to it while it is still read below.
    HNObject_ref(target);
    focus->setKeyboardFocus(node, true);
    // The focus events may have run scripts that removed the node.
    if (target->node == node && focus->focus == node) {
        // The old selection and input state are reset before beginInput, which must come last to
        // start from them.
        focus->selectionStart = 0xFFFF;
        focus->inputActive = 0;
        // A true second argument gives the text field the focus without starting input in it.
        if (!noInput && node->element != nullptr && node->element->kind == kYLElementDynamicText) {
            node->checkModified();
            node->beginInput();
        }
    }
    HNObject_unref(target);
    // True once the focus change was tried, even if a handler moved the focus elsewhere in the
    // meantime.
    HNValue_setBoolean(result, 1);
    return count - used;
}

int32_t selAddListener(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return HNScript_addListenerSlot(selectionSlots(f->machine), count, result, f);
}
int32_t selRemoveListener(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return HNScript_removeListenerSlot(selectionSlots(f->machine), count, result, f);
}
// Getters have no frame.
int32_t selListeners(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    YLVirtualMachine2* vm = self->machine;
    // The array is handed over with a reference of its own, dropped once the result has been set.
    if (HNObject* a = HNScript_listenerArray(nullptr, selectionSlots(vm), vm)) {
        HNValue_setObject(result, a);
        HNObject_unref(a);
    }
    return count;
}

// Calls the method with the two objects (null for none) when the object has it.
void callFocusMethod(
    HNObject* o, const char* name, HNObject* first, HNObject* second, int count, HNPlayer* player)
{
    // Checked before each call, so a script abort in one handler keeps the later handlers and
    // listeners from running.
    if (o == nullptr || player->aborted)
        return;
    // Both start as null, so a missing node reaches the handler as null. The count tells how many
    // are passed: 1 for the objects' own methods, 2 for listeners.
    HNValue values[2] = {kHNValueNull, kHNValueNull};
    if (first != nullptr)
        HNValue_setObject(&values[0], first);
    if (second != nullptr)
        HNValue_setObject(&values[1], second);
    HNObject_callMethodNoFrame(o, name, count, values, nullptr);
    HNValue_free(&values[0]);
    HNValue_free(&values[1]);
}

} // namespace

HNObject* HNObjectTextSnapshot_new(HNPlayer* player)
{
    YLVirtualMachine2* vm = &player->vm;
    // The prototype comes from the slot that HNScript_registerTextSnapshot fills, so registration
    // must come first for the new object to have the methods.
    return HNObject_newInstance(
        &HNObjectTextSnapshot_ops, vm->prototypes[kHNProtoTextSnapshot], vm);
}

void HNObjectTextSnapshot_add(HNObject* snapshot, YLDisplayNode* node)
{
    HNObjectTextSnapshot* s = snapshotOf(snapshot);
    if (s == nullptr || node == nullptr || node->element == nullptr)
        return;
    HNProgram* clip = node->parent != nullptr ? node->parent->program : nullptr;
    // The first node added fixes the clip. A node under another clip is ignored, because runNode
    // searches the children of one clip only.
    if (clip == nullptr || (s->clip != nullptr && s->clip != clip))
        return;
    YLMemoryManager* heap = s->machine->heap;
    const int32_t length = node->element->readGlyphs(nullptr, 0);
    // Besides a negative answer, this refuses a run that would take the total number of characters
    // past INT32_MAX.
    if (length < 0 || length > INT32_MAX - s->count)
        return;
    // At least one entry is asked for, so that for an empty run null still means a failed
    // allocation. The extra unit and byte below have the same effect.
    auto* glyphs = static_cast<YLStaticGlyph*>(YLMemoryManager::alloc(
        heap, static_cast<uint32_t>(length > 0 ? length : 1) * sizeof(YLStaticGlyph)));
    auto* text = static_cast<char16_t*>(
        YLMemoryManager::alloc(heap, static_cast<uint32_t>(length + 1) * 2));
    // Sized for the old and new characters together and cleared, ready to replace the selection as
    // a whole.
    auto* flags = static_cast<uint8_t*>(
        YLMemoryManager::allocClear(heap, static_cast<uint32_t>(s->count + length + 1)));
    const int32_t runs = s->runCount + 1;
    // The arrays are grown after the three new blocks are known to exist. If a later one fails,
    // those already grown have a spare entry beyond runCount, which nothing reads.
    const bool grown = glyphs != nullptr && text != nullptr && flags != nullptr
        && grow(reinterpret_cast<void**>(&s->nodes), runs, sizeof(YLDisplayNode*), heap)
        && grow(reinterpret_cast<void**>(&s->texts), runs, sizeof(char16_t*), heap)
        && grow(reinterpret_cast<void**>(&s->elements), runs, sizeof(YLElement*), heap)
        && grow(reinterpret_cast<void**>(&s->lengths), runs, sizeof(int32_t), heap);
    if (!grown) {
        // The arrays that did grow keep their old entries; the snapshot stays as it was.
        freeBlock(glyphs);
        freeBlock(text);
        freeBlock(flags);
        return;
    }
    // The second read fetches the glyphs themselves, after the first gave their number.
    node->element->readGlyphs(glyphs, length);
    // A glyph without a font keeps its place as 0, so that text index and glyph index stay the
    // same.
    for (int32_t i = 0; i < length; ++i)
        text[i] = glyphs[i].hasFont ? static_cast<char16_t>(glyphs[i].code) : 0;
    text[length] = 0;
    YLMemoryManager::free(glyphs);
    // The entries are written at the old runCount before it is raised, so the count never covers
    // an unset entry.
    s->nodes[s->runCount] = node;
    s->texts[s->runCount] = text;
    s->elements[s->runCount] = node->element;
    s->lengths[s->runCount] = length;
    s->runCount = runs;
    s->count += length;
    // Adding a run clears every selection.
    freeBlock(s->selected);
    s->selected = flags;
    // One reference covers the clip, however many runs are added.
    if (s->clip == nullptr) {
        HNObject_ref(clip);
        s->clip = clip;
    }
}

void HNScript_registerTextSnapshot(YLVirtualMachine2* vm, HNObject* global)
{
    static const HNClassMethod methods[] = {{"findText", tsFindText}, {"getCount", tsGetCount},
        {"getSelected", tsGetSelected}, {"getSelectedText", tsGetSelectedText},
        {"getText", tsGetText}, {"getTextRunInfo", tsGetTextRunInfo},
        {"hitTestTextNearPos", tsHitTestTextNearPos}, {"setSelectColor", tsSetSelectColor},
        {"setSelected", tsSetSelected}, {nullptr, nullptr}};
    HNObject* c
        = HNObject_newFunction(&HNObjectBuiltInFunction_ops, textSnapshotConstructor, nullptr, vm);
    if (c == nullptr)
        return;
    HNObject_addClassMembers(c, methods, nullptr, nullptr);
    // Set apart from the global name: if the variable below can't be made, snapshots still get
    // their methods and scripts just lack the class name.
    HNScript_setPrototype(vm, kHNProtoTextSnapshot, c->prototype);
    if (HNVariable* v = HNVariablePool_newVariable(global->members, "TextSnapshot")) {
        HNValue_setObject(&v->value, c);
        v->flags = 7;
    }
    // Drops the creation reference, also when no variable was made to hold the constructor.
    HNObject_unref(c);
}

void HNScript_registerSelection(YLVirtualMachine2* vm, HNObject* global)
{
    HNObject* selection = HNObjectObject_new(vm);
    if (selection == nullptr)
        return;
    static const HNClassMethod methods[]
        = {{"addListener", selAddListener}, {"getBeginIndex", selGetBeginIndex},
            {"getCaretIndex", selGetCaretIndex}, {"getEndIndex", selGetEndIndex},
            {"getFocus", selGetFocus}, {"removeListener", selRemoveListener},
            {"setFocus", selSetFocus}, {"setSelection", selSetSelection}, {nullptr, nullptr}};
    // The null setter leaves _listeners without a native method for assignment; the array is built
    // anew on each read.
    static const HNClassProperty properties[]
        = {{"_listeners", selListeners, nullptr}, {nullptr, nullptr, nullptr}};
    HNScript_addObjectMembers(selection, methods, properties);
    if (HNVariable* v = HNVariablePool_newVariable(global->members, "Selection")) {
        HNValue_setObject(&v->value, selection);
        v->flags = 7;
    }
    HNObject_unref(selection);
}

void HNScript_focusChanged(HNPlayer* player, YLDisplayNode* from, YLDisplayNode* to)
{
    YLVirtualMachine2* vm = &player->vm;
    HNObject* before = from != nullptr ? from->program : nullptr;
    HNObject* after = to != nullptr ? to->program : nullptr;
    // A held copy of the slots, because handlers may add or remove listeners while the calls go
    // on. A listener removed meanwhile still gets this call, and one added waits for the next
    // focus change.
    HNObject* held[kHNListenerSlots] = {};
    HNObject** slots = selectionSlots(vm);
    for (int32_t i = 0; i < kHNListenerSlots; ++i) {
        held[i] = slots[i];
        HNObject_ref(held[i]);
    }
    // The two objects are held as well, since a handler may remove either clip before the
    // remaining calls pass it on.
    HNObject_ref(before);
    HNObject_ref(after);
    // The order is fixed: the object losing the focus hears of the new one, the object gaining it
    // hears of the old one, and then the listeners get both.
    callFocusMethod(before, "onKillFocus", after, nullptr, 1, player);
    callFocusMethod(after, "onSetFocus", before, nullptr, 1, player);
    for (HNObject* l : held)
        callFocusMethod(l, "onSetFocus", before, after, 2, player);
    // Released after the last call, since before and after are arguments to every listener.
    for (HNObject* l : held)
        HNObject_unref(l);
    HNObject_unref(before);
    HNObject_unref(after);
}
