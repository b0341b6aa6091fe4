// The script class TextField: the properties of a text field's script object, read from and
// written to the field's rich text model and its flag word. Members reached on anything but a
// live text field's object do nothing.
#include "HNObjectTextField.h"

#include <cstring>
#include <initializer_list>

#include "HNPlayer.h"
#include "HNScript.h"
#include "YLDisplayNodeDynamicText.h"
#include "YLElement.h"
#include "YLString.h"

namespace {

// These masks share the single word `rich.flags` with the kRT masks used below, so a new bit must
// overlap neither set. kNoSelect is stored in the negative: while it is set, `selectable` reads
// false.
constexpr uint32_t kMaxLength = 1u << 1, kBorder = 1u << 11, kNoSelect = 1u << 12,
                   kBackground = 1u << 24, kCondenseWhite = 1u << 25, kSpaceAsNormal = 1u << 28;

// Gate for the members that touch a field: they call it before they pop an argument, so on a null
// answer they return `count` unchanged and leave the stack as it was.
YLDisplayNodeDynamicText* fieldOf(HNObject* self)
{
    if (!hn_program_alive(self))
        return nullptr;
    auto* p = static_cast<HNProgram*>(self);
    // The program kind and the element kind are both checked because the cast below has no check
    // of its own. A program whose node or element is gone is refused here too.
    if (p->programKind != kHNProgramEditText || p->node == nullptr || p->node->element == nullptr
        || p->node->element->kind != kYLElementDynamicText)
        return nullptr;
    return static_cast<YLDisplayNodeDynamicText*>(p->node);
}

// The one value a setter receives (undefined when none was given); the caller frees it.
HNValue takeValue(int32_t& count, HNActionStackFrame* f)
{
    // `count` is the number of arguments still on the stack, and members return it. Each pop must
    // therefore go with one decrement, and with none left nothing is popped.
    if (count < 1)
        return kHNValueUndefined;
    --count;
    return HNActionStackFrame_popValue(f);
}

// Marks the field's cache, and the cache holding it, stale and the field modified.
void redraw(YLDisplayNodeDynamicText* field)
{
    field->invalidateBitmapCacheRecurse();
    field->markModified();
}

// Every paragraph is laid out again at the next layout.
void resetLayout(YLRichEdit& rich)
{
    // The range 0 to 0x7FFFFFFF covers a paragraph of whatever length, so the text need not be
    // measured here. The flag on the whole model is set as well, even when the list holds no
    // paragraph.
    for (uint16_t i = 0; i < rich.paraListCount; ++i) {
        rich.paras[i]->dirtyFirst = 0;
        rich.paras[i]->dirtyLast = 0x7FFFFFFF;
    }
    rich.dirtyLayout = 1;
}

// Whether `s` begins with `word`, compared exactly or ignoring ASCII case.
bool hasPrefix(const char* s, const char* word, bool ignoreCase)
{
    // The end of `s` is tested before the comparison, so a text shorter than the word fails
    // without reading past its terminator: "cent" does not match "center", while "centered" does.
    for (; *word != 0; ++s, ++word) {
        char a = *s, b = *word;
        if (ignoreCase) {
            // Both sides are folded, by adding 32 to A to Z only, so 'L' (76) becomes 'l' (108)
            // and bytes outside that range are compared as they are.
            a = (a >= 'A' && a <= 'Z') ? static_cast<char>(a + 32) : a;
            b = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : b;
        }
        if (a == 0 || a != b)
            return false;
    }
    return true;
}

// The string form of a setter's value (null when it cannot be made).
YLString* stringOf(HNValue v, YLVirtualMachine2* vm) { return HNValue_getString(v, vm); }

// The setter's one value as a boolean, an integer or a string (null when it cannot be made; the
// caller releases it), the value itself freed.
bool takeBoolean(int32_t& count, HNActionStackFrame* f, YLVirtualMachine2* vm)
{
    HNValue v = takeValue(count, f);
    const bool on = HNValue_getBoolean(v, vm) != 0;
    // The value is freed only after its conversion, since the conversion still reads it. The
    // integer and string forms below keep the same order.
    HNValue_free(&v);
    return on;
}
int32_t takeInteger(int32_t& count, HNActionStackFrame* f, YLVirtualMachine2* vm)
{
    HNValue v = takeValue(count, f);
    const int32_t n = HNValue_getInteger(v, vm);
    HNValue_free(&v);
    return n;
}
// The string carries a reference of its own, which is why it can outlive the value freed below and
// why each caller must unref it.
YLString* takeString(int32_t& count, HNActionStackFrame* f, YLVirtualMachine2* vm)
{
    HNValue v = takeValue(count, f);
    YLString* s = stringOf(v, vm);
    HNValue_free(&v);
    return s;
}

void setWord(HNValue* result, const char* word, YLVirtualMachine2* vm)
{
    HNValue_setCString(result, word, vm->heap);
}

// ---- flag properties

template <uint32_t Bit, bool Inverted = false>
int32_t flagGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // The comparison with Inverted flips the answer for a bit that stores the opposite of its
    // property: with kNoSelect set, (true != true) gives false for `selectable`.
    if (YLDisplayNodeDynamicText* t = fieldOf(self))
        HNValue_setBoolean(result, ((t->rich.flags & Bit) != 0) != Inverted);
    return count;
}

// What a flag's change asks for beyond the bit.
enum : uint8_t { kNothing = 0, kModified = 1, kRedrawIfChanged = 2 };

// Sets or clears one bit, then does the follow-up that After names. With Inverted the script's
// value is flipped first: `selectable = false` gives (false != true), so kNoSelect is set.
template <uint32_t Bit, uint8_t After, bool Inverted = false>
int32_t flagSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    const bool on = takeBoolean(count, f, self->machine) != Inverted;
    // The old word is kept to detect a change. Only Bit can differ, so an equal word means the
    // property already had this value, and setting `wordWrap` to true twice lays the text out
    // once.
    const uint32_t before = t->rich.flags;
    t->rich.flags = on ? before | Bit : before & ~Bit;
    if (After == kModified)
        t->markModified();
    else if (After == kRedrawIfChanged && t->rich.flags != before) {
        redraw(t);
        resetLayout(t->rich);
    }
    return count;
}

// Unlike the plain flags, this one affects the font handles held by the character formats, so it
// needs its own setter.
int32_t embedFontsSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    const bool on = takeBoolean(count, f, self->machine);
    YLRichEdit& rich = t->rich;
    rich.flags = on ? rich.flags | kRTEmbeddedFonts : rich.flags & ~kRTEmbeddedFonts;
    // Handles obtained under the old setting are dropped from the default format and from each
    // format in the table. One that was left would keep its text on the previous choice of font.
    rich.defaultChar.freeHandle(rich.player, true);
    for (uint32_t i = 0; i < rich.charCount; ++i)
        rich.charFormats[i].freeHandle(rich.player, true);
    resetLayout(rich);
    if (on)
        redraw(t);
    return count;
}

// ---- colours

uint32_t rgbOf(const uint8_t* c) { return uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]; }

// Picks the three colour bytes at compile time: 0 is the background, 1 the border, and 2 the
// default character colour. The property table relies on these numbers.
template <int Which> uint8_t* colourOf(YLRichEdit& rich)
{
    return Which == 0 ? rich.background : (Which == 1 ? rich.border : rich.defaultChar.color);
}

// The bytes are stored red first and packed into one integer, so 0x12, 0x34, 0x56 reads as
// 0x123456.
template <int Which>
int32_t colourGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNodeDynamicText* t = fieldOf(self))
        HNValue_setInteger(
            result, static_cast<int32_t>(rgbOf(colourOf<Which>(t->rich))), self->machine);
    return count;
}

template <int Which>
int32_t colourSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    // The unsigned form makes the shifts below well defined for negative input. Only the low 24
    // bits are stored, so -1 gives 255, 255, 255 and 0x1FF0000 gives 255, 0, 0.
    const auto rgb = static_cast<uint32_t>(takeInteger(count, f, self->machine));
    // The text colour goes through setTextColor rather than straight into the default format's
    // bytes, which would change the default character format alone.
    if (Which == 2) {
        t->rich.setTextColor(rgb);
        redraw(t);
        return count;
    }
    uint8_t* c = colourOf<Which>(t->rich);
    c[0] = static_cast<uint8_t>(rgb >> 16);
    c[1] = static_cast<uint8_t>(rgb >> 8);
    c[2] = static_cast<uint8_t>(rgb);
    t->markModified();
    return count;
}

// ---- text

template <YLString* (YLRichEdit::*Read)() const>
int32_t stringGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // Read hands over a reference, released here once the result has been set. When it gives no
    // string the result stays as the caller passed it.
    if (YLDisplayNodeDynamicText* t = fieldOf(self))
        if (YLString* s = (t->rich.*Read)()) {
            HNValue_setString(result, s);
            YLString_unref(s);
        }
    return count;
}

// Shared by `text` and `htmlText`. A call without a value leaves the text alone, whereas the flag
// setters treat a missing value as undefined.
template <bool Html> int32_t textSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr || count < 1)
        return count;
    YLString* s = takeString(count, f, self->machine);
    if (s == nullptr)
        return count;
    // Markup is parsed only while the field's `html` flag is set; otherwise `htmlText` stores its
    // string as ordinary text. A script must therefore set `html` before `htmlText`.
    if (Html && (t->rich.flags & kRTHTML))
        t->rich.setHTMLTextNative(YLString_text(s));
    else
        t->rich.setTextNative(YLString_text(s));
    YLString_unref(s);
    t->rich.dirtyLayout = 1;
    t->markModified();
    // This comes after the text is stored, so that the bound variable is brought up to date from
    // the new text and not the old.
    t->rich.updateVariable();
    return count;
}

// The same textLength caps the ranges in getTextFormat and setTextFormat, so this number is the
// largest end they take without cutting it.
int32_t lengthGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNodeDynamicText* t = fieldOf(self))
        HNValue_setInteger(result, static_cast<int32_t>(t->rich.textLength()), self->machine);
    return count;
}

// Setter for the properties that cannot be assigned. It pops nothing and hands `count` back, so an
// assignment has no effect and the value is still counted as unread.
int32_t readOnly(HNObject*, int32_t count, HNValue*, HNActionStackFrame*) { return count; }
int32_t construct(HNObject*, HNObject*, int32_t count, HNValue*, HNActionStackFrame*, int32_t)
{
    return count;
}

// ---- measures and scrolling

template <int32_t (YLRichEdit::*Measure)()>
int32_t measureGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNodeDynamicText* t = fieldOf(self))
        HNValue_setInteger(result, (t->rich.*Measure)(), self->machine);
    return count;
}

// The scroll values after the layout: the horizontal ones once the node's changes are taken,
// maxhscroll under the node's device matrix.
template <int32_t YLRichEdit::*Value, bool Horizontal, bool DeviceMatrix>
int32_t scrollValueGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    // Pending node changes are taken in before the horizontal values are read. `hscroll` stops at
    // this step, and `maxhscroll` goes on to update the metrics.
    if (Horizontal)
        t->checkModified();
    if (DeviceMatrix) {
        // `maxhscroll` is measured with the matrix the node has on the device, while the vertical
        // values use the metrics computed without a matrix.
        YLMatrix m;
        t->rich.nodeDeviceMatrix(&m);
        t->rich.updateMetrics(&m);
    } else if (!Horizontal) {
        t->rich.updateMetrics(nullptr);
    }
    // The member is read only now, because the steps above may change it. Reading it earlier could
    // return a value from before the layout.
    HNValue_setInteger(result, t->rich.*Value, self->machine);
    return count;
}

// Stores the script's number as it comes, with no range check here, then refreshes the drawing and
// the metrics.
template <bool Horizontal>
int32_t scrollSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    const int32_t n = takeInteger(count, f, self->machine);
    YLRichEdit& rich = t->rich;
    (Horizontal ? rich.hscroll : rich.scroll) = n;
    // A model without a node has nothing to scroll, so the value just stored is replaced by the
    // resting position: 1 for `scroll`, which counts lines from one, and 0 for `hscroll`.
    if (rich.node == nullptr) {
        (Horizontal ? rich.hscroll : rich.scroll) = Horizontal ? 0 : 1;
        return count;
    }
    if (!Horizontal)
        t->markModified();
    redraw(t);
    // The new position is already stored, so this update of the metrics runs with it.
    rich.updateMetrics(nullptr);
    return count;
}

// ---- choices

constexpr const char* kWrapUnits[] = {"none", "char", "word"};
// The position of a word in these tables is the number its setter stores: "center" is entry 2
// here, and autoSizeSet stores 2 for it. Reordering a table means changing the setter's numbers
// too.
constexpr const char* kAutoSizes[] = {"none", "left", "center", "right"};
// "center" comes last here, unlike in the table above, so the two properties store different
// numbers for their other words: 1 is "bottom" here and "left" there.
constexpr const char* kVerticalAligns[] = {"top", "bottom", "center"};

// A word a choice's setter knows and the number it stores for it.
struct ChoiceWord {
    const char* word;
    uint8_t value;
};

// The number of the first word `text` begins with, 0 when it begins with none.
uint8_t choiceOf(const char* text, std::initializer_list<ChoiceWord> words, bool ignoreCase)
{
    // The first match wins, so a word that begins with another would have to stand before it.
    // "none" and "top" are in no setter's list, since an unmatched text already gives their
    // number, 0.
    for (const ChoiceWord& w : words)
        if (hasPrefix(text, w.word, ignoreCase))
            return w.value;
    return 0;
}

// The choice of the setter's one value as a string, its words' case exact (0 without one).
uint8_t takeChoice(int32_t& count, HNActionStackFrame* f, YLVirtualMachine2* vm,
    std::initializer_list<ChoiceWord> words)
{
    YLString* s = takeString(count, f, vm);
    // A string that cannot be made counts as the first choice, so a failed conversion resets the
    // property instead of keeping its old value.
    if (s == nullptr)
        return 0;
    const uint8_t value = choiceOf(YLString_text(s), words, false);
    YLString_unref(s);
    return value;
}

// The word of a stored choice; a number without a word reads as the first.
template <uint8_t YLRichEdit::*Choice, const char* const* Words, uint8_t Count>
int32_t choiceGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNodeDynamicText* t = fieldOf(self)) {
        // The stored number is checked against the table's size before it is used as an index;
        // with three words a stored 7 reads entry 0.
        const uint8_t n = t->rich.*Choice;
        setWord(result, Words[n < Count ? n : 0], self->machine);
    }
    return count;
}

// The match is by exact case: "word" stores 2, while "Word" matches nothing and stores 0, which
// reads back as "none".
int32_t wordWrapUnitSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    const uint8_t unit = takeChoice(count, f, self->machine, {{"char", 1}, {"word", 2}});
    // Redrawing and a full layout are costly, so they are skipped when the unit stays the same.
    if (unit != t->rich.wrapUnit) {
        t->rich.wrapUnit = unit;
        redraw(t);
        resetLayout(t->rich);
    }
    return count;
}

// Accepts a boolean or a word. The words ignore case here, so "CENTER" stores 2, which the other
// choice setters would not match.
int32_t autoSizeSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    HNValue v = takeValue(count, f);
    uint8_t size = 0;
    // Booleans are handled before the string form, which would match none of the words. True
    // stores 1 and so reads back as "left"; false stores 0, "none".
    if ((v == kHNValueFalse || v == kHNValueTrue)) {
        size = HNValue_getBoolean(v, self->machine) ? 1 : 0;
    } else if (YLString* s = stringOf(v, self->machine)) {
        size = choiceOf(YLString_text(s), {{"left", 1}, {"center", 2}, {"right", 3}}, true);
        YLString_unref(s);
    }
    // Both branches come through here, so the value is freed once whichever form it had.
    HNValue_free(&v);
    t->rich.autoSize = size;
    t->markModified();
    resetLayout(t->rich);
    return count;
}

// Any text that begins with neither word, "top" included, stores 0, which valign reads as "top".
int32_t valignSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    t->rich.verticalAlign = takeChoice(count, f, self->machine, {{"center", 2}, {"bottom", 1}});
    return count;
}

// The field keeps only a read-only bit, so the two words are made from it: set reads "dynamic",
// clear reads "input".
int32_t typeGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNodeDynamicText* t = fieldOf(self))
        setWord(result, (t->rich.flags & kRTReadOnly) ? "dynamic" : "input", self->machine);
    return count;
}

int32_t typeSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr || count < 1)
        return count;
    YLString* s = takeString(count, f, self->machine);
    if (s == nullptr)
        return count;
    // Here the whole string must match, not just its beginning. "dynamic2" or "Input" leaves the
    // bit as it was.
    if (std::strcmp(YLString_text(s), "dynamic") == 0)
        t->rich.flags |= kRTReadOnly;
    else if (std::strcmp(YLString_text(s), "input") == 0)
        t->rich.flags &= ~kRTReadOnly;
    YLString_unref(s);
    return count;
}

int32_t clipMethodGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNodeDynamicText* t = fieldOf(self))
        HNValue_setInteger(result, t->rich.clipMethod, self->machine);
    return count;
}

int32_t clipMethodSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    int32_t n = takeInteger(count, f, self->machine);
    // The number is brought into 0 to 3 before it is compared and narrowed to a byte. Otherwise
    // 300 would be stored as 44; here it becomes 3, and -5 becomes 0.
    n = n < 0 ? 0 : (n > 3 ? 3 : n);
    if (n != t->rich.clipMethod)
        redraw(t);
    t->rich.clipMethod = static_cast<uint8_t>(n);
    return count;
}

// ---- limits

int32_t maxCharsGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // A maximum of 0 means that no limit is set, and scripts see that as null rather than as the
    // number 0.
    if (YLDisplayNodeDynamicText* t = fieldOf(self)) {
        if (t->maxLength == 0)
            HNValue_setNull(result);
        else
            HNValue_setInteger(result, t->maxLength, self->machine);
    }
    return count;
}

// A number sets the limit and null removes it, with the flag bit kept in step. A value of another
// type, or no value at all, leaves both as they were.
int32_t maxCharsSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    HNValue v = takeValue(count, f);
    if (HNValue_isNumber(v)) {
        t->maxLength = static_cast<uint16_t>(HNValue_getInteger(v, self->machine));
        t->rich.flags |= kMaxLength;
    } else if (v == kHNValueNull) {
        t->maxLength = 0;
        t->rich.flags &= ~kMaxLength;
    }
    HNValue_free(&v);
    return count;
}

int32_t restrictGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNodeDynamicText* t = fieldOf(self)) {
        // The string belongs to the field, so there is no unref here, unlike in stringGet, where
        // Read hands over a reference.
        if (t->rich.restrict_ == nullptr)
            HNValue_setNull(result);
        else
            HNValue_setString(result, t->rich.restrict_);
    }
    return count;
}

// Null, undefined and a value with no string form all pass a null string on. An empty string is
// passed on as a string, so it is not the same as null.
int32_t restrictSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    HNValue v = takeValue(count, f);
    YLString* s
        = v == kHNValueNull || v == kHNValueUndefined ? nullptr : stringOf(v, self->machine);
    HNValue_free(&v);
    t->rich.setRestrictString(s);
    // The reference made by stringOf is dropped here; the field is left with whatever
    // setRestrictString took for itself.
    if (s != nullptr)
        YLString_unref(s);
    return count;
}

// ---- variable binding

int32_t variableGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNodeDynamicText* t = fieldOf(self)) {
        if (t->variableName == nullptr)
            HNValue_setNull(result);
        else
            HNValue_setString(result, t->variableName);
    }
    return count;
}

// Takes down the old binding before looking at the new name. Assigning an empty name, or calling
// without a value, therefore leaves the field unbound.
int32_t variableSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    auto* program = static_cast<HNProgram*>(self);
    if (t->variableName != nullptr) {
        // The field owns one reference to its name. The pointer is cleared at once because the
        // returns below may leave the field without a new one.
        YLString_unref(t->variableName);
        t->variableName = nullptr;
    }
    HNProgram_unbindVariable(program);
    if (count < 1)
        return count;
    YLString* name = takeString(count, f, self->machine);
    if (name == nullptr)
        return count;
    if (YLString_length(name) == 0) {
        YLString_unref(name);
        return count;
    }
    // The reference from takeString passes to the field here, so this path has no unref; the next
    // assignment releases it.
    t->variableName = name;
    // The name is one variable of the nearest clip: its value shows in the field, or the new
    // variable takes the field's text.
    YLString* text = t->rich.getText();
    (void)HNProgram_bindVariable(
        program, YLString_text(name), text != nullptr ? YLString_text(text) : "");
    // Only the text is released. `name` now belongs to the field and must not be unreferenced
    // here.
    if (text != nullptr)
        YLString_unref(text);
    return count;
}

// ---- methods

int32_t getDepth(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // The script's depth is the node's depth less 16384. The unsigned difference is cast to
    // signed, so a node at 16385 reads 1 and one at 16383 reads -1.
    if (YLDisplayNodeDynamicText* t = fieldOf(self))
        HNValue_setInteger(result, static_cast<int32_t>(t->depth - 16384u), self->machine);
    return count;
}

int32_t removeTextField(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    // Removal is the last thing done with `self`, which may no longer be a live field afterwards.
    if (fieldOf(self) != nullptr)
        hn_program_remove(static_cast<HNProgram*>(self), self->machine->player);
    return count;
}

// replaceText(begin, end, text): characters begin to end-1 become the text.
int32_t replaceText(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr || count < 3)
        return count;
    // The first argument is on top of the stack, so the pops follow the order of the script's
    // arguments. All three are taken before the range is judged, and a bad range still uses them
    // up.
    const int32_t begin = HNActionStackFrame_popInt32(f);
    const int32_t end = HNActionStackFrame_popInt32(f);
    YLString* text = HNActionStackFrame_popString(f);
    count -= 3;
    if (text == nullptr)
        return count;
    if (begin >= 0 && end >= begin) {
        HNPlayer* player = self->machine->player;
        const uint32_t bytes = YLString_length(text);
        // `n` counts 16-bit units while `bytes` counts the source's bytes: an é in UTF-8 is 2
        // bytes but 1 unit. The replacement needs `n`.
        uint32_t n = 0;
        char16_t* units = nullptr;
        if (bytes > 0)
            units = !YLRichEdit_textsUTF8(player)
                ? hncb_NativeToUCS2(player, YLString_text(text), bytes, &n)
                : hncb_UTF8ToUCS2(player, YLString_text(text), bytes, &n);
        // Null `units` can mean an empty text or a failed conversion. Empty text is a plain
        // deletion, so begin 2 and end 5 remove characters 2, 3 and 4; after a failure the field
        // is left unchanged.
        if (bytes == 0 || units != nullptr)
            t->rich.replaceText(begin, end, units, n);
        // The converted buffer is owned here and freed right after the call.
        if (units != nullptr)
            YLMemoryManager::free(units);
    }
    YLString_unref(text);
    return count;
}

int32_t getTotalLines(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNodeDynamicText* t = fieldOf(self))
        HNValue_setInteger(result, t->rich.getTotalLines(), self->machine);
    return count;
}

// The line argument (0 when none was given).
int32_t lineArgument(int32_t& count, HNActionStackFrame* f)
{
    if (count < 1)
        return 0;
    --count;
    return HNActionStackFrame_popInt32(f);
}

int32_t getLineCharsCount(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    const int32_t line = lineArgument(count, f);
    HNValue_setInteger(result, t->rich.getLineCharsCount(line), self->machine);
    return count;
}

int32_t getLineOffset(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    const int32_t offset = t->rich.getLineOffset(lineArgument(count, f));
    // 0 is a real offset, that of the first line, so a negative number marks a line that was not
    // found and becomes null.
    if (offset < 0)
        HNValue_setNull(result);
    else
        HNValue_setInteger(result, offset, self->machine);
    return count;
}

int32_t getLocationOfChar(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    int32_t line = 0, column = 0;
    // The argument is popped inside this call, so `count` is already lowered on each of the
    // returns below.
    if (!t->rich.getLocationOfChar(lineArgument(count, f), &line, &column)) {
        HNValue_setNull(result);
        return count;
    }
    YLVirtualMachine2* vm = self->machine;
    HNObject* where = HNObjectObject_new(vm);
    if (where == nullptr)
        return count;
    HNObject_setMember(where, "row", HNValue_makeInteger(line));
    HNObject_setMember(where, "column", HNValue_makeInteger(column));
    HNValue_setObject(result, where);
    // The result holds the object by now, so the reference from its creation can go. Releasing it
    // before setObject could destroy the object.
    HNObject_unref(where);
    return count;
}

// ---- formats

// getTextFormat(), (index) or (begin, end): the properties common to the range.
int32_t getTextFormat(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    const auto length = static_cast<int32_t>(t->rich.textLength());
    int32_t begin = 0, end = length;
    // Only one or two arguments name a range. With none, or with more than two, the whole text is
    // used and nothing is popped.
    if (count == 2) {
        begin = HNActionStackFrame_popInt32(f);
        end = HNActionStackFrame_popInt32(f);
        count = 0;
        begin = begin < 0 ? 0 : begin;
    } else if (count == 1) {
        begin = HNActionStackFrame_popInt32(f);
        count = 0;
        // The clamp must come before the end is worked out: index -2 becomes begin 0 and end 1, so
        // the first character is read.
        begin = begin < 0 ? 0 : begin;
        end = begin + 1;
    }
    if (end > length)
        end = length;
    // With 5 characters, (3, 9) becomes 3 to 5, but index 7 gives begin 7 and end 5 and stops
    // here. An empty field stops here too, and the result is left untouched.
    if (begin >= end)
        return count;
    HNObject* format = HNObjectTextFormat_new(self->machine->player);
    if (format == nullptr)
        return count;
    YLTextFormat* record = HNObjectTextFormat_format(format);
    // The new object's record is released and blanked first, so that it ends up holding only what
    // the range supplies. finalize comes before the assignment, which would overwrite whatever the
    // record still held.
    record->finalize();
    *record = YLTextFormat{};
    // getFormat takes a start and a number of characters, not an end, hence the difference; the
    // check above keeps it positive.
    t->rich.getFormat(static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin), record);
    HNValue_setObject(result, format);
    HNObject_unref(format);
    return count;
}

// setTextFormat(format), (index, format) or (begin, end, format).
int32_t setTextFormat(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr || count < 1)
        return count;
    const auto length = static_cast<int32_t>(t->rich.textLength());
    int32_t begin = 0, end = length;
    // The format is the last argument, so the numbers in front of it must be popped first; `count`
    // falls by exactly as many, which leaves the format next on the stack.
    if (count >= 3) {
        begin = HNActionStackFrame_popInt32(f);
        end = HNActionStackFrame_popInt32(f);
        count -= 2;
        begin = begin < 0 ? 0 : begin;
    } else if (count == 2) {
        begin = HNActionStackFrame_popInt32(f);
        count -= 1;
        begin = begin < 0 ? 0 : begin;
        end = begin + 1;
    }
    if (end > length)
        end = length;
    // The format has not been popped at this point, and the returned `count` still includes it.
    if (begin >= end)
        return count;
    HNObject* o = HNActionStackFrame_popObject(f);
    --count;
    // An object without a format record changes nothing, but it is still released below, since the
    // pop gave a reference.
    if (const YLTextFormat* record = HNObjectTextFormat_format(o)) {
        t->rich.applyFormat(
            static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin), record);
        t->markModified();
    }
    HNObject_unref(o);
    return count;
}

// Reads the defaults rather than a range, so unlike getTextFormat it gives a format for an empty
// field as well.
int32_t getNewTextFormat(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    HNObject* format = HNObjectTextFormat_new(self->machine->player);
    if (format == nullptr)
        return count;
    YLTextFormat* record = HNObjectTextFormat_format(format);
    record->finalize();
    *record = YLTextFormat{};
    // Both calls fill the same record, first from the default character format and then from the
    // default paragraph format.
    t->rich.defaultChar.getFirst(record);
    t->rich.defaultPara.getFirst(record);
    HNValue_setObject(result, format);
    HNObject_unref(format);
    return count;
}

int32_t setNewTextFormat(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr || count != 1)
        return count;
    HNObject* o = HNActionStackFrame_popObject(f);
    if (const YLTextFormat* record = HNObjectTextFormat_format(o)) {
        // Only the defaults change. The formats of characters already in the field are the
        // business of setTextFormat.
        t->rich.defaultChar.apply(record, self->machine->player);
        t->rich.defaultPara.apply(record);
    }
    HNObject_unref(o);
    return 0;
}

// ---- line metrics

// Calls `each(para, lineIndex, start, line, firstLine)` for every line in order, until it
// answers false.
template <typename F> void forEachLine(YLRichEdit& rich, F each)
{
    for (uint16_t i = 0; i < rich.paraListCount; ++i) {
        const YLRichEditPara* p = rich.paras[i];
        int32_t start = 0;
        for (uint16_t l = 0; l < p->lineCount; ++l) {
            // Returning from here leaves both loops, so a callback that fails also stops the
            // paragraphs that follow.
            if (!each(p, l, start, p->lines[l]))
                return;
            start = p->lines[l].end;
        }
    }
}

// `k` counts from the start of the paragraph. The metrics hold two numbers per character and the
// advance is the first, so character 3 reads entry 6; the spacing of its own format is added.
int32_t advanceOf(YLRichEdit& rich, const YLRichEditPara* p, int32_t k)
{
    return p->metrics[2 * k] + rich.charFormatAt(p->formats[k])->letterSpacing;
}

// getCharXPos(line, count): where the line starts plus the advances of its first characters.
int32_t getCharXPos(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr || count < 2)
        return count;
    // The line comes first and the character count second; both pops are matched by the 2 taken
    // off `count` at the end.
    const int32_t wanted = HNActionStackFrame_popInt32(f);
    const int32_t chars = HNActionStackFrame_popInt32(f);
    HNValue_setInteger(result, t->rich.getCharXPos(wanted, chars), self->machine);
    return count - 2;
}

// getLinesMetrics(): per line, the right edge of each character from the line's start.
int32_t getLinesMetrics(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr)
        return count;
    YLVirtualMachine2* vm = self->machine;
    YLRichEdit& rich = t->rich;
    // The line ends and advances read below are valid only after a layout, so it is brought up to
    // date first.
    rich.updateMetrics(nullptr);
    HNObjectArray* lines = HNObjectArray_new(0, vm);
    if (lines == nullptr)
        return count;
    // Builds one inner array per line. A line without characters still gets an empty array, so an
    // index in the outer array matches the line's number.
    forEachLine(
        rich, [&](const YLRichEditPara* p, uint16_t, int32_t start, const YLRichEditLine& ln) {
            HNObjectArray* edges = HNObjectArray_new(0, vm);
            if (edges == nullptr)
                return false;
            int32_t sum = 0;
            bool ok = true;
            for (int32_t k = start; k < ln.end && ok; ++k) {
                // The sum keeps full precision and only the reported edge is divided. Two advances
                // of 110 give edges 5 and 11; dividing each one first would give 10 for the
                // second.
                sum += advanceOf(rich, p, k);
                const char16_t c = p->text[k];
                // A line feed or carriage return that ends the line gets 0x7FFFFFFF as its edge,
                // so a search for the character under a position finds it for any point further
                // right.
                const bool lastBreak = k + 1 == ln.end && (c == 10 || c == 13);
                // The array grows by one before the new last slot is filled, and a failure in
                // either step ends the loop through `ok`.
                ok = HNObjectArray_setLength(edges, edges->length + 1)
                    && HNObjectArray_setValue(edges, edges->length - 1,
                        HNValue_makeInteger(lastBreak ? 0x7FFFFFFF : sum / 20));
            }
            HNValue v = kHNValueUndefined;
            HNValue_setObject(&v, edges);
            // A line whose edges are incomplete is not added. Its references are released below
            // all the same, and the false answer ends the walk.
            ok = ok && HNObjectArray_setLength(lines, lines->length + 1)
                && HNObjectArray_setValue(lines, lines->length - 1, v);
            HNValue_free(&v);
            HNObject_unref(edges);
            return ok;
        });
    // After a failure part way, the script still receives the lines gathered up to then.
    HNValue_setObject(result, lines);
    HNObject_unref(lines);
    return count;
}

int32_t getCharBoundaries(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLDisplayNodeDynamicText* t = fieldOf(self);
    if (t == nullptr || count < 1)
        return count;
    const int32_t index = HNActionStackFrame_popInt32(f);
    YLRect box{};
    // A negative index is refused before the model is asked, and `box` is used only when the call
    // has filled it. The argument counts as taken on each path from here.
    if (index < 0 || !t->rich.getCharBoundaries(index, &box)) {
        HNValue_setNull(result);
        return count - 1;
    }
    if (HNObject* r = HNObjectRectangle_new(&box, self->machine->player)) {
        HNValue_setObject(result, r);
        HNObject_unref(r);
    }
    return count - 1;
}

// ---- listeners

int32_t addListener(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (fieldOf(self) == nullptr)
        return count;
    // The helper does its own popping, so the count it returns is passed on unchanged. Both
    // listener methods work on the same slot of the program.
    return HNScript_addListenerSlot(static_cast<HNProgram*>(self)->listeners, count, result, f);
}

int32_t removeListener(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (fieldOf(self) == nullptr)
        return count;
    return HNScript_removeListenerSlot(static_cast<HNProgram*>(self)->listeners, count, result, f);
}

int32_t listenersGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (fieldOf(self) == nullptr)
        return count;
    // Without an array the result stays as it was. Otherwise the reference is handed to the result
    // and the local one dropped.
    if (HNObject* a
        = HNScript_listenerArray(self, static_cast<HNProgram*>(self)->listeners, self->machine)) {
        HNValue_setObject(result, a);
        HNObject_unref(a);
    }
    return count;
}

// Creates the class, adds its members, makes its prototype the one for text fields, and then puts
// the class under its global name.
void buildGlobal(YLVirtualMachine2* vm, HNObject* global)
{
    static const HNClassProperty properties[] = {{"_listeners", listenersGet, readOnly},
        {"wordWrapUnit", choiceGet<&YLRichEdit::wrapUnit, kWrapUnits, 3>, wordWrapUnitSet},
        {"autoSize", choiceGet<&YLRichEdit::autoSize, kAutoSizes, 4>, autoSizeSet},
        {"background", flagGet<kBackground>, flagSet<kBackground, kModified>},
        {"backgroundColor", colourGet<0>, colourSet<0>},
        {"border", flagGet<kBorder>, flagSet<kBorder, kModified>},
        {"borderColor", colourGet<1>, colourSet<1>},
        {"bottomScroll", measureGet<&YLRichEdit::getBottomScroll>, readOnly},
        {"clipMethod", clipMethodGet, clipMethodSet},
        {"condenseWhite", flagGet<kCondenseWhite>, flagSet<kCondenseWhite, kNothing>},
        {"embedFonts", flagGet<kRTEmbeddedFonts>, embedFontsSet},
        {"hscroll", scrollValueGet<&YLRichEdit::hscroll, true, false>, scrollSet<true>},
        {"length", lengthGet, readOnly},
        {"maxhscroll", scrollValueGet<&YLRichEdit::maxhscroll, true, true>, readOnly},
        {"maxscroll", scrollValueGet<&YLRichEdit::maxscroll, false, false>, readOnly},
        {"multiline", flagGet<kRTMultiline>, flagSet<kRTMultiline, kNothing>},
        {"scroll", scrollValueGet<&YLRichEdit::scroll, false, false>, scrollSet<false>},
        {"selectable", flagGet<kNoSelect, true>, flagSet<kNoSelect, kNothing, true>},
        {"text", stringGet<&YLRichEdit::getText>, textSet<false>},
        {"textColor", colourGet<2>, colourSet<2>}, {"type", typeGet, typeSet},
        {"valign", choiceGet<&YLRichEdit::verticalAlign, kVerticalAligns, 3>, valignSet},
        {"variable", variableGet, variableSet},
        {"wordWrap", flagGet<kRTWordWrap>, flagSet<kRTWordWrap, kRedrawIfChanged>},
        {"maxChars", maxCharsGet, maxCharsSet},
        {"password", flagGet<kRTPassword>, flagSet<kRTPassword, kNothing>},
        {"restrict", restrictGet, restrictSet},
        {"textHeight", measureGet<&YLRichEdit::getHeight>, readOnly},
        {"textWidth", measureGet<&YLRichEdit::getWidth>, readOnly},
        {"html", flagGet<kRTHTML>, flagSet<kRTHTML, kNothing>},
        {"htmlText", stringGet<&YLRichEdit::getHTMLText>, textSet<true>},
        {"spaceAsNormal", flagGet<kSpaceAsNormal>, flagSet<kSpaceAsNormal, kNothing>},
        {nullptr, nullptr, nullptr}};
    // The constructor makes plain objects, on which every member does nothing.
    HNObject* cls = HNObject_newFunction(&HNObjectBuiltInFunction_ops, construct, nullptr, vm);
    if (cls == nullptr)
        return;
    // Like the properties, this table ends in a null row that marks its end, so new entries go
    // before it.
    static const HNClassMethod methods[]
        = {{"getDepth", getDepth}, {"removeTextField", removeTextField},
            {"replaceText", replaceText}, {"getTotalLines", getTotalLines},
            {"getLineCharsCount", getLineCharsCount}, {"getLineOffset", getLineOffset},
            {"getLocationOfChar", getLocationOfChar}, {"getTextFormat", getTextFormat},
            {"setTextFormat", setTextFormat}, {"getNewTextFormat", getNewTextFormat},
            {"setNewTextFormat", setNewTextFormat}, {"getCharXPos", getCharXPos},
            {"getLinesMetrics", getLinesMetrics}, {"getCharBoundaries", getCharBoundaries},
            {"addListener", addListener}, {"removeListener", removeListener}, {nullptr, nullptr}};
    HNObject_addClassMembers(cls, methods, properties, nullptr);
    // The members above are placed on the class first, so the prototype is complete when it is
    // installed.
    HNScript_setPrototype(vm, kHNProtoTextField, cls->prototype);
    HNObjectTextFormat_register(vm, global, cls);
    // If the variable cannot be made, the class has no global name, but the prototype installed
    // above stays in use.
    if (HNVariable* v = HNVariablePool_newVariable(global->members, "TextField")) {
        HNValue_setObject(&v->value, cls);
        v->flags = 7;
    }
    // Drops the reference from the class's creation, now that the steps which use `cls` are done.
    HNObject_unref(cls);
}

const HNScriptExtensions kTextFieldClass = {buildGlobal, nullptr};

} // namespace

// The table has static storage, so the pointer passed here stays valid after this function
// returns. buildGlobal is run through it later, with the machine and global object it needs.
void HNObjectTextField_install() { HNScript_bindExtensions(&kTextFieldClass); }
