// TextFormat and StyleSheet: the script side of the text model's format record (seventeen
// properties, each set or unset, applied to fields by their format methods) with
// getTextExtent, and the style sheet that scripts load and parse without the runtime reading
// its text.
#include <strings.h>

#include <cstring>

#include "HNCore.h"
#include "HNDownload.h"
#include "HNObjectTextField.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLDisplay.h"
#include "YLElementBase.h"
#include "YLRichEdit.h"

namespace {

// The format sits inside the script object, so its lifetime is the object's. The address of the
// ops table below doubles as the type tag, and a cast to this type is valid only on an object that
// carries it.
struct HNObjectTextFormat : HNObject {
    YLTextFormat format;
};

// Runs through the ops table when the object goes away. The format can hold font, target and url
// strings, which have to be let go along with the object.
void HNObjectTextFormat_finalize(HNObject* object)
{
    static_cast<HNObjectTextFormat*>(object)->format.finalize();
}

const HNObjectOps HNObjectTextFormat_ops = {sizeof(HNObjectTextFormat), HNObjectTextFormat_finalize,
    nullptr, nullptr, nullptr, nullptr, nullptr};

// The type check behind the property accessors, the constructor and getTextExtent. Scripts can
// invoke a method with a different object as self, so null or an object with another ops table
// gives null, and callers then leave their arguments alone.
YLTextFormat* formatOf(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectTextFormat_ops
        ? &static_cast<HNObjectTextFormat*>(o)->format
        : nullptr;
}

// The position of a word is the value kept in the format's align field, so the order is fixed.
// "bidi" must stay last, because the constructor leaves it out by searching only the first four.
constexpr const char* kAligns[] = {"left", "right", "center", "justify", "bidi"};

bool unsetValue(HNValue v) { return v == kHNValueUndefined || v == kHNValueNull; }

int32_t clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// Rounds toward zero. The integer part of a negative number is its floor, with the fraction
// counting upward from it: -2.5 is held as -3 plus a half and gives -2, while -3 with no fraction
// stays -3.
int32_t truncated(const YLFixed2& n)
{
    return n.integer < 0 && n.fraction != 0 ? n.integer + 1 : n.integer;
}

// Matching ignores case. Null text or an unknown word gives -1, and choices must not exceed the
// number of entries in kAligns.
int32_t alignIndex(const char* text, uint8_t choices)
{
    for (uint8_t i = 0; text != nullptr && i < choices; ++i)
        if (strcasecmp(text, kAligns[i]) == 0)
            return i;
    return -1;
}

// The property's value stored from `v` (not undefined or null); false when the conversion
// fails and nothing changed.
bool store(YLTextFormat* t, uint32_t bit, HNValue v, YLVirtualMachine2* vm, bool constructing)
{
    // The new string is fetched before the old one is released, so a failed conversion keeps the
    // previous text. On success the slot takes over the reference, which is why it isn't released
    // here.
    auto string = [&](YLString** slot) {
        YLString* s = HNValue_getString(v, vm);
        if (s == nullptr)
            return false;
        if (*slot != nullptr)
            YLString_unref(*slot);
        *slot = s;
        return true;
    };
    switch (bit) {
    case kTFAlign: {
        YLString* s = HNValue_getString(v, vm);
        if (s == nullptr)
            return false;
        // "bidi" is accepted by the property setter but not by the constructor.
        const int32_t i = alignIndex(YLString_text(s), constructing ? 4 : 5);
        YLString_unref(s);
        if (i < 0) {
            // Unlike the other failures, an unknown word also unsets the property: after "left",
            // assigning "middle" makes align read as null.
            t->defined &= ~kTFAlign;
            return false;
        }
        t->align = static_cast<uint8_t>(i);
        return true;
    }
    case kTFBlockIndent:
        // Out-of-range numbers are pulled to the nearest limit rather than refused, so -5 becomes
        // 0 and 2000 becomes 1600. The limits also keep the value within the 16-bit field.
        t->blockIndent = static_cast<int16_t>(clamp(HNValue_getInteger(v, vm), 0, 1600));
        return true;
    case kTFBold:
        t->bold = HNValue_getBoolean(v, vm) != 0;
        return true;
    case kTFBullet:
        t->bullet = HNValue_getBoolean(v, vm) != 0;
        return true;
    case kTFColor: {
        // Only the low 24 bits count: 0xFF8000 is split into 255, 128 and 0. The fourth byte is
        // always 255, whatever the script put in the top bits.
        const auto c = static_cast<uint32_t>(HNValue_getInteger(v, vm));
        t->color[0] = static_cast<uint8_t>(c >> 16);
        t->color[1] = static_cast<uint8_t>(c >> 8);
        t->color[2] = static_cast<uint8_t>(c);
        t->color[3] = 255;
        return true;
    }
    case kTFFont:
        if (!string(&t->font))
            return false;
        // This flag shares the defined mask with the property bits and records that the font name
        // was stored while the machine was using UTF-8 strings.
        if (vm->utf8Strings)
            t->defined |= kTFFontUTF8;
        return true;
    case kTFIndent:
        t->indent = static_cast<int16_t>(clamp(HNValue_getInteger(v, vm), 0, 1600));
        return true;
    case kTFItalic:
        t->italic = HNValue_getBoolean(v, vm) != 0;
        return true;
    case kTFKerning:
        t->kerning = HNValue_getBoolean(v, vm) != 0;
        return true;
    case kTFLeading: {
        const int32_t n = HNValue_getInteger(v, vm);
        // A negative leading survives only through the property: -3 is kept there, but becomes 0
        // when passed to the constructor.
        t->leading = static_cast<int16_t>(constructing ? clamp(n, 0, 1600) : n);
        return true;
    }
    case kTFLeftMargin:
        t->leftMargin = static_cast<int16_t>(clamp(HNValue_getInteger(v, vm), 0, 1600));
        return true;
    case kTFLetterSpacing: {
        YLFixed2 n{};
        HNValue_getNumber(v, &n, vm);
        t->letterSpacing = static_cast<int16_t>(truncated(n));
        return true;
    }
    case kTFRightMargin:
        t->rightMargin = static_cast<int16_t>(clamp(HNValue_getInteger(v, vm), 0, 1600));
        return true;
    case kTFSize:
        // Zero and negative sizes become 1, and anything above 127 becomes 127.
        t->size = static_cast<uint8_t>(clamp(HNValue_getInteger(v, vm), 1, 127));
        return true;
    case kTFTarget:
        return string(&t->target);
    case kTFUnderline:
        t->underline = HNValue_getBoolean(v, vm) != 0;
        return true;
    case kTFUrl:
        return string(&t->url);
    default:
        return false;
    }
}

// One setter is instantiated per property bit, so the class table can hold plain function
// pointers. The return value is the number of arguments still on the stack; it must drop by one
// exactly when a value has been popped.
template <uint32_t Bit>
int32_t propertySet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLTextFormat* t = formatOf(self);
    if (t == nullptr)
        return count;
    if (count < 1) {
        t->defined &= ~Bit;
        return count;
    }
    HNValue v = HNActionStackFrame_popValue(f);
    // Assigning null or undefined unsets the property instead of converting the value. For the
    // font, the encoding flag goes with it.
    if (unsetValue(v))
        t->defined &= ~(Bit == kTFFont ? Bit | kTFFontUTF8 : Bit);
    else if (store(t, Bit, v, self->machine, false))
        t->defined |= Bit;
    // The popped value belongs to this function, so it is freed whether or not it was stored.
    HNValue_free(&v);
    return count - 1;
}

// A string property that is set without a string (a text model's format without a link)
// reads as the empty text.
void setText(HNValue* result, const YLString* s, YLVirtualMachine2* vm)
{
    if (s != nullptr)
        HNValue_setString(result, const_cast<YLString*>(s));
    else
        HNValue_setCString(result, "", vm->heap);
}

// Reads without popping anything, so the count goes back unchanged. Bit is a compile-time
// constant, and each instantiation therefore follows a single case of the switch.
template <uint32_t Bit>
int32_t propertyGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    YLTextFormat* t = formatOf(self);
    if (t == nullptr)
        return count;
    // The defined mask decides, not the field: an unset property reads as null even if its field
    // still holds an earlier value.
    if (!(t->defined & Bit)) {
        HNValue_setNull(result);
        return count;
    }
    YLVirtualMachine2* vm = self->machine;
    switch (Bit) {
    case kTFAlign:
        // An index outside the table reads as "left" rather than running past its end.
        HNValue_setCString(result, kAligns[t->align < 5 ? t->align : 0], vm->heap);
        break;
    case kTFBlockIndent:
        HNValue_setInteger(result, t->blockIndent, vm);
        break;
    case kTFBold:
        HNValue_setBoolean(result, t->bold);
        break;
    case kTFBullet:
        HNValue_setBoolean(result, t->bullet);
        break;
    case kTFColor:
        // Inverse of the split in store: 255, 128, 0 reads back as 16744448, which is 0xFF8000.
        // The fourth byte is not reported.
        HNValue_setInteger(result, t->color[0] << 16 | t->color[1] << 8 | t->color[2], vm);
        break;
    case kTFFont:
        setText(result, t->font, vm);
        break;
    case kTFIndent:
        HNValue_setInteger(result, t->indent, vm);
        break;
    case kTFItalic:
        HNValue_setBoolean(result, t->italic);
        break;
    case kTFKerning:
        HNValue_setBoolean(result, t->kerning);
        break;
    case kTFLeading:
        HNValue_setInteger(result, t->leading, vm);
        break;
    case kTFLeftMargin:
        HNValue_setInteger(result, t->leftMargin, vm);
        break;
    case kTFLetterSpacing:
        HNValue_setInteger(result, t->letterSpacing, vm);
        break;
    case kTFRightMargin:
        HNValue_setInteger(result, t->rightMargin, vm);
        break;
    case kTFSize:
        HNValue_setInteger(result, t->size, vm);
        break;
    case kTFTarget:
        setText(result, t->target, vm);
        break;
    case kTFUnderline:
        HNValue_setBoolean(result, t->underline);
        break;
    case kTFUrl:
        setText(result, t->url, vm);
        break;
    default:
        break;
    }
    return count;
}

// Does nothing when called as a plain function; only construction on a TextFormat object fills in
// the format.
int32_t HNObjectTextFormatFunc_execute(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    YLTextFormat* t = construct ? formatOf(self) : nullptr;
    if (t == nullptr)
        return count;
    // Construction starts from an empty format. The strings are dropped before any argument is
    // stored, since store releases whatever non-null string it finds in a slot.
    t->finalize();
    t->defined = 0;
    // The positional order of the constructor's arguments. blockIndent, bullet, kerning and
    // letterSpacing have no position and can be set only as properties.
    static constexpr uint32_t kOrder[]
        = {kTFFont, kTFSize, kTFColor, kTFBold, kTFItalic, kTFUnderline, kTFUrl, kTFTarget,
            kTFAlign, kTFLeftMargin, kTFRightMargin, kTFIndent, kTFLeading};
    int32_t left = count;
    for (uint32_t bit : kOrder) {
        if (left < 1)
            break;
        HNValue v = HNActionStackFrame_popValue(f);
        --left;
        // A null or undefined argument still uses up its position. With (null, 12), font stays
        // unset, size becomes 12 and the loop ends with nothing left.
        if (!unsetValue(v) && store(t, bit, v, self->machine, true))
            t->defined |= bit;
        HNValue_free(&v);
    }
    return left;
}

void setIntegerMember(HNObject* o, const char* name, int32_t n)
{
    HNValue v = kHNValueUndefined;
    HNValue_setInteger(&v, n, o->machine);
    HNObject_setMember(o, name, v);
    HNValue_free(&v);
}

// Takes the text and an optional wrapping width, and returns a new object with the measurements.
// Without arguments the result is left untouched.
int32_t getTextExtent(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLTextFormat* t = formatOf(self);
    if (t == nullptr || count < 1)
        return count;
    char* text = HNActionStackFrame_popCString(f);
    int32_t left = count - 1;
    // Without a width argument the largest 32-bit value stands in, so the text is measured without
    // a practical limit on line length.
    int32_t width = 0x7FFFFFFF;
    const bool wrapped = left > 0;
    if (wrapped) {
        width = HNActionStackFrame_popInt32(f);
        --left;
    }
    // Checked only after the width has been popped, so the returned count matches the stack on
    // this path too.
    if (text == nullptr)
        return left;
    YLVirtualMachine2* vm = self->machine;
    YLContent* content = nullptr;
    // The content of the clip the frame is running on comes first, with the main content as
    // fallback. If neither is there, content stays null.
    if (f->target != nullptr && f->target->node != nullptr && f->target->node->element != nullptr)
        content = f->target->node->element->content;
    else if (vm->core != nullptr)
        content = vm->core->mainContent;
    int32_t w = 0, h = 0, ascent = 0, descent = 0;
    YLRichEdit::estimateMetrics(
        t, text, width, &w, &h, &ascent, &descent, vm->player, content, false);
    YLMemoryManager::free(text);
    HNObject* o = HNObjectObject_new(vm);
    if (o == nullptr)
        return left;
    setIntegerMember(o, "width", w);
    setIntegerMember(o, "height", h);
    // The field needs 4 more than the text in each direction. Text of 100 by 20 gives a field of
    // 104 by 24; with a width argument of 80, textFieldWidth is 80 itself. An extent of zero stays
    // 0 instead of becoming 4.
    setIntegerMember(o, "textFieldWidth", w == 0 ? 0 : wrapped ? width : w + 4);
    setIntegerMember(o, "textFieldHeight", h == 0 ? 0 : h + 4);
    setIntegerMember(o, "ascent", ascent);
    setIntegerMember(o, "descent", descent);
    HNValue_setObject(result, o);
    // Drops the reference held here, which must wait until the object has been stored in the
    // result.
    HNObject_unref(o);
    return left;
}

// ---- StyleSheet ----

const HNObjectOps HNObjectStyleSheet_ops
    = {sizeof(HNObject), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Construction takes no arguments into account; they are left on the stack and counted back to the
// caller.
int32_t HNObjectStyleSheetFunc_execute(
    HNObject*, HNObject*, int32_t count, HNValue*, HNActionStackFrame*, int32_t)
{
    return count;
}

int32_t styleSheetLoad(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    const bool sheet = self != nullptr && self->ops == &HNObjectStyleSheet_ops;
    // Set first, so that a wrong self, a missing argument or a failed string conversion all report
    // false.
    HNValue_setBoolean(result, 0);
    if (!sheet || count < 1)
        return count;
    char* url = HNActionStackFrame_popCString(f);
    if (url == nullptr)
        return count - 1;
    // True means that a URL was handed on. It is set before the load is requested and says nothing
    // about its outcome.
    HNValue_setBoolean(result, 1);
    HNScript_loadStyleSheet(self, url);
    YLMemoryManager::free(url);
    return count - 1;
}

// Reports true for any style sheet without popping or looking at the text, so the count is
// unchanged.
int32_t styleSheetParseCSS(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (self != nullptr && self->ops == &HNObjectStyleSheet_ops)
        HNValue_setBoolean(result, 1);
    return count;
}

} // namespace

// For native code that needs a TextFormat without running the script constructor. The prototype
// comes from the slot filled by HNObjectTextFormat_register, so registration has to happen first.
// Returns null if the instance can't be made.
HNObject* HNObjectTextFormat_new(HNPlayer* player)
{
    YLVirtualMachine2* vm = &player->vm;
    HNObject* o
        = HNObject_newInstance(&HNObjectTextFormat_ops, vm->prototypes[kHNProtoTextFormat], vm);
    if (HNObjectTextFormat* t = static_cast<HNObjectTextFormat*>(o))
        t->format = YLTextFormat{};
    return o;
}

// The pointer leads into the object itself, so it is good only while the object lives. Null for
// anything that isn't a TextFormat.
YLTextFormat* HNObjectTextFormat_format(HNObject* object) { return formatOf(object); }

// Puts TextFormat among the global members and StyleSheet among those of textField, so scripts
// reach the latter through that object. With a null textField only TextFormat is registered.
void HNObjectTextFormat_register(YLVirtualMachine2* vm, HNObject* global, HNObject* textField)
{
    // Each row ties a script name to the getter and setter for one bit. The null row marks the
    // end, as no length is passed along.
    static const HNClassProperty properties[]
        = {{"align", propertyGet<kTFAlign>, propertySet<kTFAlign>},
            {"blockIndent", propertyGet<kTFBlockIndent>, propertySet<kTFBlockIndent>},
            {"bold", propertyGet<kTFBold>, propertySet<kTFBold>},
            {"bullet", propertyGet<kTFBullet>, propertySet<kTFBullet>},
            {"color", propertyGet<kTFColor>, propertySet<kTFColor>},
            {"font", propertyGet<kTFFont>, propertySet<kTFFont>},
            {"indent", propertyGet<kTFIndent>, propertySet<kTFIndent>},
            {"italic", propertyGet<kTFItalic>, propertySet<kTFItalic>},
            {"kerning", propertyGet<kTFKerning>, propertySet<kTFKerning>},
            {"leading", propertyGet<kTFLeading>, propertySet<kTFLeading>},
            {"leftMargin", propertyGet<kTFLeftMargin>, propertySet<kTFLeftMargin>},
            {"letterSpacing", propertyGet<kTFLetterSpacing>, propertySet<kTFLetterSpacing>},
            {"rightMargin", propertyGet<kTFRightMargin>, propertySet<kTFRightMargin>},
            {"size", propertyGet<kTFSize>, propertySet<kTFSize>},
            {"target", propertyGet<kTFTarget>, propertySet<kTFTarget>},
            {"underline", propertyGet<kTFUnderline>, propertySet<kTFUnderline>},
            {"url", propertyGet<kTFUrl>, propertySet<kTFUrl>}, {nullptr, nullptr, nullptr}};
    static const HNClassMethod methods[] = {{"getTextExtent", getTextExtent}, {nullptr, nullptr}};
    if (HNObject* cls = HNObject_newFunction(&HNObjectBuiltInFunction_ops,
            HNObjectTextFormatFunc_execute, &HNObjectTextFormat_ops, vm)) {
        HNObject_addClassMembers(cls, methods, properties, nullptr);
        // Makes this the prototype for formats created by HNObjectTextFormat_new, so they get the
        // same properties and methods as those made by scripts.
        HNScript_setPrototype(vm, kHNProtoTextFormat, cls->prototype);
        if (HNVariable* v = HNVariablePool_newVariable(global->members, "TextFormat")) {
            HNValue_setObject(&v->value, cls);
            v->flags = 7;
        }
        // Releases the creation reference once the class has been stored; this happens even if the
        // global variable could not be made.
        HNObject_unref(cls);
    }
    static const HNClassMethod sheetMethods[]
        = {{"load", styleSheetLoad}, {"parseCSS", styleSheetParseCSS}, {nullptr, nullptr}};
    if (textField == nullptr)
        return;
    if (HNObject* sheet = HNObject_newFunction(&HNObjectBuiltInFunction_ops,
            HNObjectStyleSheetFunc_execute, &HNObjectStyleSheet_ops, vm)) {
        HNObject_addClassMembers(sheet, sheetMethods, nullptr, nullptr);
        if (HNVariable* v = HNVariablePool_newVariable(textField->members, "StyleSheet")) {
            HNValue_setObject(&v->value, sheet);
            v->flags = 7;
        }
        HNObject_unref(sheet);
    }
}
