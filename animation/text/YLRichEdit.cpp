// Formats, paragraphs and whole-text operations of the rich text model.
#include "YLRichEdit.h"

#include <cstring>

#include "HNCore.h"
#include "HNFontPool.h"
#include "HNPlayer.h"

namespace {

// As dirtyLast it means "to the end of the paragraph", however long that grows. cut leaves this
// value alone so that it keeps the meaning.
constexpr uint32_t kDirtyAll = 0x7FFFFFFF;

// Replaces an owned string, where null clears the slot. The new value is referenced before the old
// one is released, so storing the same string again cannot free it.
void setString(YLString*& slot, YLString* value)
{
    if (value != nullptr)
        YLString_ref(value);
    if (slot != nullptr)
        YLString_unref(slot);
    slot = value;
}

// A null string equals only another null one, not an empty text.
bool sameString(const YLString* a, const YLString* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return YLString_length(a) == YLString_length(b)
        && std::memcmp(YLString_text(a), YLString_text(b), YLString_length(a)) == 0;
}

// A request for no bytes asks for one, so a null result can be read as lack of memory.
void* grow(YLMemoryManager* heap, void* block, uint32_t bytes)
{
    return YLMemoryManager::realloc(heap, block, bytes == 0 ? 1 : bytes);
}

bool isBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

} // namespace

// Gives up the strings that getFirst or a caller stored in the record.
void YLTextFormat::finalize()
{
    setString(font, nullptr);
    setString(url, nullptr);
    setString(target, nullptr);
}

// ---- character formats ----

void YLCharFormat::initializeCopy(const YLCharFormat& source)
{
    *this = source;
    // The plain copy above duplicated the pointers, so each string needs a reference of its own.
    // Whatever the target held before was overwritten without release, so it must not own strings
    // when this is called.
    if (fontName != nullptr)
        YLString_ref(fontName);
    if (url != nullptr)
        YLString_ref(url);
    if (target != nullptr)
        YLString_ref(target);
    if (!(style & kCFEmbeddedFont))
        fontHandle = nullptr; // a device handle is never shared
}

// Decides which characters may share a table entry. It looks at attributes of the text, not at the
// handle, the ascent or the owner, so a format whose handle has not been made yet still matches.
bool YLCharFormat::isEqual(const YLCharFormat& o) const
{
    const uint16_t mask = kCFBold | kCFItalic | kCFUnderline;
    return sameString(fontName, o.fontName) && sameString(url, o.url)
        && sameString(target, o.target) && size == o.size && (style & mask) == (o.style & mask)
        && kerning == o.kerning && letterSpacing == o.letterSpacing
        && std::memcmp(color, o.color, 4) == 0 && imageWidth == o.imageWidth
        && imageHeight == o.imageHeight;
}

// Opens a query over a range: getFirst fills the record from the first character and marks its
// fields as defined, then get clears the mark of those that differ further on. Sizes go out in
// pixels, so 240 twips are reported as 12.
void YLCharFormat::getFirst(YLTextFormat* r) const
{
    r->defined |= 0x3A9B4;
    std::memcpy(r->color, color, 4);
    setString(r->font, fontName);
    r->size = static_cast<uint8_t>(size / 20);
    r->bold = (style & kCFBold) ? 1 : 0;
    r->italic = (style & kCFItalic) ? 1 : 0;
    r->underline = (style & kCFUnderline) ? 1 : 0;
    r->kerning = kerning;
    r->letterSpacing = static_cast<int16_t>(letterSpacing / 20);
    setString(r->url, url);
    setString(r->target, target);
    if (style & kCFNameUTF8)
        r->defined |= kTFFontUTF8;
}

// Only clears marks. The values stay those of the first character, so a reader must check defined
// before using them.
void YLCharFormat::get(YLTextFormat* r) const
{
    if (r->font != nullptr && (fontName == nullptr || !sameString(fontName, r->font)))
        r->defined &= ~kTFFont;
    if (std::memcmp(r->color, color, 4) != 0)
        r->defined &= ~kTFColor;
    if (r->bold != ((style & kCFBold) ? 1 : 0))
        r->defined &= ~kTFBold;
    if (r->italic != ((style & kCFItalic) ? 1 : 0))
        r->defined &= ~kTFItalic;
    if (r->underline != ((style & kCFUnderline) ? 1 : 0))
        r->defined &= ~kTFUnderline;
    if (r->size != size / 20)
        r->defined &= ~kTFSize;
    if (r->kerning != kerning)
        r->defined &= ~kTFKerning;
    if (r->letterSpacing != letterSpacing / 20)
        r->defined &= ~kTFLetterSpacing;
    if (r->url != nullptr && (url == nullptr || !sameString(url, r->url)))
        r->defined &= ~kTFUrl;
    if (r->target != nullptr && (target == nullptr || !sameString(target, r->target)))
        r->defined &= ~kTFTarget;
}

// Changes just the fields marked in the record. A new face or style drops the font handle of
// either kind. A new size drops a device handle but keeps an embedded one, because an embedded
// font element serves every size. Underline and colour are not part of the font and leave the
// handle alone.
void YLCharFormat::apply(const YLTextFormat* r, HNPlayer* player)
{
    const uint32_t d = r->defined;
    auto styleBit = [&](uint16_t bit, uint8_t on) {
        style = static_cast<uint16_t>(on ? style | bit : style & ~bit);
    };
    if (d & kTFFont) {
        setString(fontName, r->font);
        styleBit(kCFNameUTF8, (d & kTFFontUTF8) ? 1 : 0);
        freeHandle(player, true);
    }
    if (d & kTFColor)
        std::memcpy(color, r->color, 4);
    if (d & kTFBold) {
        styleBit(kCFBold, r->bold);
        freeHandle(player, true);
    }
    if (d & kTFItalic) {
        styleBit(kCFItalic, r->italic);
        freeHandle(player, true);
    }
    if (d & kTFSize) {
        // The record counts in pixels and the format in twips: 20 becomes 400.
        size = static_cast<uint16_t>(r->size * 20);
        freeHandle(player, false);
    }
    if (d & kTFUnderline)
        styleBit(kCFUnderline, r->underline);
    if (d & kTFKerning)
        kerning = r->kerning;
    if (d & kTFLetterSpacing)
        letterSpacing = static_cast<int16_t>(r->letterSpacing * 20);
    if (d & kTFUrl)
        setString(url, r->url);
    if (d & kTFTarget)
        setString(target, r->target);
}

void YLCharFormat::finalize(HNPlayer* player)
{
    setString(fontName, nullptr);
    setString(url, nullptr);
    setString(target, nullptr);
    freeHandle(player, true);
}

// A handle has two meanings. With kCFEmbeddedFont it points to a font element that the format does
// not own, so it is just forgotten, and only if clear is set. Otherwise it is a pool number plus
// one, which goes back to the pool whatever clear says. Callers that change kCFEmbeddedFont must
// deal with the old handle first.
void YLCharFormat::freeHandle(HNPlayer* player, bool clear)
{
    if (fontHandle == nullptr)
        return;
    if (style & kCFEmbeddedFont) {
        if (clear)
            fontHandle = nullptr;
        return;
    }
    if (player != nullptr && player->core != nullptr)
        HNFontPool_removeFont(&player->core->fontPool,
            static_cast<int32_t>(reinterpret_cast<intptr_t>(fontHandle)) - 1);
    fontHandle = nullptr;
}

// ---- paragraph formats ----

bool YLParaFormat::isEqual(const YLParaFormat& o) const
{
    return leftMargin == o.leftMargin && rightMargin == o.rightMargin && indent == o.indent
        && leading == o.leading && blockIndent == o.blockIndent && align == o.align
        && bullet == o.bullet;
}

// The paragraph half of the query begun by YLCharFormat::getFirst; both add their own bits to the
// same defined word.
void YLParaFormat::getFirst(YLTextFormat* r) const
{
    r->defined |= 0x164B;
    r->leftMargin = static_cast<int16_t>(leftMargin / 20);
    r->rightMargin = static_cast<int16_t>(rightMargin / 20);
    r->indent = static_cast<int16_t>(indent / 20);
    r->leading = static_cast<int16_t>(leading / 20);
    r->blockIndent = static_cast<int16_t>(blockIndent / 20);
    r->align = align;
    r->bullet = bullet;
}

void YLParaFormat::get(YLTextFormat* r) const
{
    // The comparison is made in whole pixels, as the record holds them: margins of 45 and 50 twips
    // both give 2 and count as equal.
    if (r->leftMargin != leftMargin / 20)
        r->defined &= ~kTFLeftMargin;
    if (r->rightMargin != rightMargin / 20)
        r->defined &= ~kTFRightMargin;
    if (r->indent != indent / 20)
        r->defined &= ~kTFIndent;
    if (r->leading != leading / 20)
        r->defined &= ~kTFLeading;
    if (r->blockIndent != blockIndent / 20)
        r->defined &= ~kTFBlockIndent;
    if (r->align != align)
        r->defined &= ~kTFAlign;
    if (r->bullet != bullet)
        r->defined &= ~kTFBullet;
}

// Reverses the division in getFirst, so what was below a pixel is lost on the way through a
// record: 45 twips come back as 40.
void YLParaFormat::apply(const YLTextFormat* r)
{
    const uint32_t d = r->defined;
    if (d & kTFLeftMargin)
        leftMargin = static_cast<int16_t>(r->leftMargin * 20);
    if (d & kTFRightMargin)
        rightMargin = static_cast<int16_t>(r->rightMargin * 20);
    if (d & kTFIndent)
        indent = static_cast<int16_t>(r->indent * 20);
    if (d & kTFLeading)
        leading = static_cast<int16_t>(r->leading * 20);
    if (d & kTFBlockIndent)
        blockIndent = static_cast<int16_t>(r->blockIndent * 20);
    if (d & kTFAlign)
        align = r->align;
    if (d & kTFBullet)
        bullet = r->bullet;
}

// ---- paragraphs ----

bool YLRichEditPara::resize(YLMemoryManager* heap, uint32_t n)
{
    // An empty paragraph keeps a text block holding just the end mark, so text stays non-null; the
    // other arrays go and are null until characters arrive.
    if (n == 0) {
        for (void* block : {static_cast<void*>(formats), static_cast<void*>(metrics),
                 static_cast<void*>(deviceMetrics)})
            if (block != nullptr)
                YLMemoryManager::free(block);
        formats = nullptr;
        metrics = nullptr;
        deviceMetrics = nullptr;
        auto* t = static_cast<char16_t*>(grow(heap, text, sizeof(char16_t)));
        if (t == nullptr)
            return false;
        text = t;
        text[0] = 0;
        return true;
    }
    // Text has room for n units and the end mark, formats for one byte and metrics for two numbers
    // per character. Each block is stored as soon as it has grown, so a failure halfway leaves
    // pointers that are still valid. The length is left to the caller.
    auto* t = static_cast<char16_t*>(grow(heap, text, (n + 1) * sizeof(char16_t)));
    if (t == nullptr)
        return false;
    text = t;
    auto* f = static_cast<uint8_t*>(grow(heap, formats, n));
    if (f == nullptr)
        return false;
    formats = f;
    auto* m = static_cast<int32_t*>(grow(heap, metrics, n * 2 * sizeof(int32_t)));
    if (m == nullptr)
        return false;
    metrics = m;
    // Device metrics grow only if something has made them already.
    if (deviceMetrics != nullptr) {
        auto* dm = static_cast<int32_t*>(grow(heap, deviceMetrics, n * 2 * sizeof(int32_t)));
        if (dm == nullptr)
            return false;
        deviceMetrics = dm;
    }
    return true;
}

// Makes a paragraph in format 0 whose whole length is dirty. The metrics are not filled in, so
// they hold nothing useful until layout has run. With length 0 both text pointers may be null.
YLRichEditPara* YLRichEditPara::newInstance(
    YLMemoryManager* heap, const char16_t* text, const char16_t* end, uint32_t length)
{
    auto* p
        = static_cast<YLRichEditPara*>(YLMemoryManager::allocClear(heap, sizeof(YLRichEditPara)));
    if (p == nullptr)
        return nullptr;
    if (!p->resize(heap, length)) {
        // The block was cleared on allocation, so deleteInstance can tell which arrays a
        // half-built paragraph has.
        deleteInstance(p);
        return nullptr;
    }
    const uint32_t copy = end != nullptr && static_cast<uint32_t>(end - text) < length
        ? static_cast<uint32_t>(end - text)
        : length;
    if (copy > 0)
        std::memcpy(p->text, text, copy * sizeof(char16_t));
    p->text[length] = 0;
    if (length > 0)
        std::memset(p->formats, 0, length);
    p->length = length;
    p->dirtyFirst = 0;
    p->dirtyLast = kDirtyAll;
    return p;
}

void YLRichEditPara::deleteInstance(YLRichEditPara* p)
{
    if (p == nullptr)
        return;
    for (void* block : {static_cast<void*>(p->lines), static_cast<void*>(p->formats),
             static_cast<void*>(p->metrics), static_cast<void*>(p->deviceMetrics),
             static_cast<void*>(p->text)})
        if (block != nullptr)
            YLMemoryManager::free(block);
    YLMemoryManager::free(p);
}

bool YLRichEditPara::append(
    YLMemoryManager* heap, const char16_t* units, const char16_t* end, uint32_t n)
{
    (void)end;
    if (n == 0)
        return true;
    // Growing may move the text block, so units must not point into this paragraph's own text.
    if (!resize(heap, length + n))
        return false;
    std::memcpy(text + length, units, n * sizeof(char16_t));
    // Appended characters start in format 0; a caller that wants another one sets it afterwards,
    // as _addText does.
    std::memset(formats + length, 0, n);
    if (dirtyFirst > length)
        dirtyFirst = length;
    dirtyLast = kDirtyAll;
    length += n;
    text[length] = 0;
    return true;
}

bool YLRichEditPara::insert(YLMemoryManager* heap, uint32_t position, uint8_t format,
    const char16_t* units, const char16_t* end, uint32_t n)
{
    (void)end;
    if (n == 0)
        return true;
    if (position > length)
        position = length;
    if (!resize(heap, length + n))
        return false;
    // The tail is moved out of the way before the new units are written. With length 5, position 2
    // and n = 3, the last three characters move from 2 to 5. memmove is needed because the ranges
    // can overlap, and the 8 bytes are the two metrics of a character.
    const uint32_t tail = length - position;
    std::memmove(text + position + n, text + position, tail * sizeof(char16_t));
    std::memmove(formats + position + n, formats + position, tail);
    std::memmove(metrics + 2 * (position + n), metrics + 2 * position, tail * 8);
    if (deviceMetrics != nullptr)
        std::memmove(deviceMetrics + 2 * (position + n), deviceMetrics + 2 * position, tail * 8);
    std::memcpy(text + position, units, n * sizeof(char16_t));
    std::memset(formats + position, format, n);
    length += n;
    text[length] = 0;
    if (dirtyFirst > position)
        dirtyFirst = position;
    // The dirty range is widened to take in the new characters; kDirtyAll is larger than any real
    // end and so stays.
    if (dirtyLast < position + n)
        dirtyLast = position + n;
    return true;
}

// Removes the characters from from up to, but not including, to. With length 8, cutting 2 to 5
// moves the last three characters to 2 and leaves a length of 5. An empty range or one past the
// end does nothing.
void YLRichEditPara::cut(YLMemoryManager* heap, uint32_t from, uint32_t to)
{
    if (from >= to || from >= length)
        return;
    if (to > length)
        to = length;
    const uint32_t tail = length - to, gone = to - from;
    std::memmove(text + from, text + to, tail * sizeof(char16_t));
    std::memmove(formats + from, formats + to, tail);
    std::memmove(metrics + 2 * from, metrics + 2 * to, tail * 8);
    if (deviceMetrics != nullptr)
        std::memmove(deviceMetrics + 2 * from, deviceMetrics + 2 * to, tail * 8);
    length -= gone;
    text[length] = 0;
    if (dirtyFirst > from)
        dirtyFirst = from;
    // Raised to at least to first, so that taking off the removed count cannot bring it below
    // from: in the example 5 - 3 = 2.
    if (dirtyLast < to)
        dirtyLast = to;
    if (dirtyLast != kDirtyAll)
        dirtyLast -= gone;
    (void)resize(heap, length); // shrinking keeps the data even when it fails
}

// Cuts the paragraph after its first break and returns the rest as a new paragraph, which the
// caller owns. "ab\rcd" keeps "ab\r" and returns "cd". Null means that no text follows a break, or
// that memory ran out; the paragraph is unchanged then. The rest may hold more breaks, so a caller
// has to split it again.
YLRichEditPara* YLRichEditPara::split(YLMemoryManager* heap)
{
    if (length < 2)
        return nullptr;
    uint32_t at = 0;
    while (at + 1 < length && !isBreak(text[at]))
        ++at;
    if (at + 1 >= length)
        return nullptr;
    YLRichEditPara* rest = newInstance(heap, text + at + 1, text + length, length - (at + 1));
    if (rest == nullptr)
        return nullptr;
    // newInstance sets the formats to 0, so the real ones are copied here, before cut removes them
    // from this paragraph.
    std::memcpy(rest->formats, formats + at + 1, length - (at + 1));
    rest->paraFormat = paraFormat;
    cut(heap, at + 1, length);
    return rest;
}

// ---- the rich text ----

YLMemoryManager* YLRichEdit::heap() const { return player->heap; }

void YLRichEdit::initialize(void* ownerNode, HNPlayer* owner)
{
    // Clears the whole object without releasing anything, so it is for a new or finalized model.
    // player has to be set right after it, because heap() reads it.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    player = owner;
    node = ownerNode;
    charFormats = static_cast<YLCharFormat*>(YLMemoryManager::alloc(heap(), sizeof(YLCharFormat)));
    // A failed allocation is recorded as capacity 0, and findCharFormat tries again when it first
    // needs room.
    charCapacity = charFormats != nullptr ? 1 : 0;
    paraFormats = static_cast<YLParaFormat*>(YLMemoryManager::alloc(heap(), sizeof(YLParaFormat)));
    paraCapacity = paraFormats != nullptr ? 1 : 0;
    defaultChar.fontName = YLString_new("Times New Roman", heap());
    defaultChar.size = 240;
    defaultChar.style = kCFNameUTF8;
    defaultChar.owner = this;
    scroll = 1;
    horizontalFactor = verticalFactor = 0x10000;
    caret = {static_cast<int32_t>(0x80000000), static_cast<int32_t>(0x80000000),
        static_cast<int32_t>(0x80000000), static_cast<int32_t>(0x80000000)};
    std::memset(background, 255, 4);
    border[3] = 255;
    allowedClasses = kRTAllClasses;
}

// Needs player to be still alive: the formats return their device fonts to its pool and the blocks
// came from its heap.
void YLRichEdit::finalize()
{
    setString(restrict_, nullptr);
    freeParas(true);
    freeCharFmts(true);
    freeParaFmts(true);
    defaultChar.finalize(player);
}

// With all false the array itself is kept for the next text, as _setText wants; with true it is
// freed as well.
void YLRichEdit::freeParas(bool all)
{
    for (uint16_t i = 0; i < paraListCount; ++i)
        YLRichEditPara::deleteInstance(paras[i]);
    paraListCount = 0;
    if (all && paras != nullptr) {
        YLMemoryManager::free(paras);
        paras = nullptr;
        paraListCapacity = 0;
    }
}

void YLRichEdit::freeCharFmts(bool all)
{
    for (uint32_t i = charCount; i-- > 0;)
        charFormats[i].finalize(player);
    charCount = 0;
    if (all && charFormats != nullptr) {
        YLMemoryManager::free(charFormats);
        charFormats = nullptr;
        charCapacity = 0;
    }
}

void YLRichEdit::freeParaFmts(bool all)
{
    // Paragraph formats own nothing, so forgetting the count is enough.
    paraCount = 0;
    if (all && paraFormats != nullptr) {
        YLMemoryManager::free(paraFormats);
        paraFormats = nullptr;
        paraCapacity = 0;
    }
}

// For changes of size or scale: device fonts go and are to be made anew, embedded ones are kept,
// and the paragraphs are marked for a full layout.
void YLRichEdit::invalidateCharFormats()
{
    defaultChar.freeHandle(player, false);
    for (uint32_t i = 0; i < charCount; ++i)
        charFormats[i].freeHandle(player, false);
    for (uint16_t i = 0; i < paraListCount; ++i) {
        paras[i]->dirtyFirst = 0;
        paras[i]->dirtyLast = kDirtyAll;
    }
}

// Returns the index of an equal format, adding a copy if there is none. Characters store the index
// in one byte, so the table stops at 255 entries and then, as when memory runs out, falls back to
// 0, the default format. The argument must not lie inside charFormats, since growing can move the
// table while it is still needed.
uint8_t YLRichEdit::findCharFormat(const YLCharFormat& format)
{
    for (uint32_t i = 0; i < charCount; ++i)
        if (charFormats[i].isEqual(format))
            return static_cast<uint8_t>(i);
    if (charCount >= charCapacity) {
        if (charCapacity >= 255)
            return 0;
        // The capacity doubles from 1 up to 128 and then goes to 255, the largest value its byte
        // can hold.
        const uint32_t want = charCapacity == 0 ? 1 : charCapacity >= 128 ? 255 : charCapacity * 2u;
        auto* grown = static_cast<YLCharFormat*>(
            YLMemoryManager::realloc(heap(), charFormats, want * sizeof(YLCharFormat)));
        if (grown == nullptr)
            return 0;
        charFormats = grown;
        charCapacity = static_cast<uint8_t>(want);
    }
    charFormats[charCount].initializeCopy(format);
    charFormats[charCount].owner = this;
    return charCount++;
}

// Works like findCharFormat, with the same limit and the same fallback to 0.
uint8_t YLRichEdit::findParaFormat(const YLParaFormat& format)
{
    for (uint32_t i = 0; i < paraCount; ++i)
        if (paraFormats[i].isEqual(format))
            return static_cast<uint8_t>(i);
    if (paraCount >= paraCapacity) {
        if (paraCapacity >= 255)
            return 0;
        const uint32_t want = paraCapacity == 0 ? 1 : paraCapacity >= 128 ? 255 : paraCapacity * 2u;
        auto* grown = static_cast<YLParaFormat*>(
            YLMemoryManager::realloc(heap(), paraFormats, want * sizeof(YLParaFormat)));
        if (grown == nullptr)
            return 0;
        paraFormats = grown;
        paraCapacity = static_cast<uint8_t>(want);
    }
    paraFormats[paraCount] = format;
    return paraCount++;
}

void YLRichEdit::applyDefaultFormat()
{
    // The tables are emptied first, so the two defaults land at index 0. That is what makes it
    // right to set the characters and paragraphs to 0 below; they would otherwise point at entries
    // that are gone.
    freeCharFmts(false);
    freeParaFmts(false);
    (void)findCharFormat(defaultChar);
    (void)findParaFormat(defaultPara);
    for (uint16_t i = 0; i < paraListCount; ++i) {
        YLRichEditPara* p = paras[i];
        if (p->length > 0)
            std::memset(p->formats, 0, p->length);
        p->paraFormat = 0;
        p->dirtyFirst = 0;
        p->dirtyLast = kDirtyAll;
    }
}

// Reads red, green and blue from the low 24 bits: 0xFF8000 gives 255, 128, 0. Alpha stays that of
// the default format, and the existing formats take over all four bytes, so differences of colour
// within the text disappear.
void YLRichEdit::setTextColor(uint32_t rgb)
{
    defaultChar.color[0] = static_cast<uint8_t>(rgb >> 16);
    defaultChar.color[1] = static_cast<uint8_t>(rgb >> 8);
    defaultChar.color[2] = static_cast<uint8_t>(rgb);
    for (uint32_t i = 0; i < charCount; ++i)
        std::memcpy(charFormats[i].color, defaultChar.color, 4);
}

// Leaves marked in the record just the fields that are the same over the whole range. An empty
// range or text leaves the record untouched, so the caller should clear it beforehand.
void YLRichEdit::getFormat(uint32_t start, uint32_t count, YLTextFormat* record) const
{
    if (count == 0 || paraListCount == 0)
        return;
    uint32_t at = 0;
    bool first = true;
    int32_t lastChar = -1, lastPara = -1;
    for (uint16_t i = 0; i < paraListCount; ++i) {
        const YLRichEditPara* p = paras[i];
        for (uint32_t k = 0; k < p->length; ++k, ++at) {
            if (at < start || at >= start + count)
                continue;
            const YLCharFormat& cf = charFormats[p->formats[k] < charCount ? p->formats[k] : 0];
            const YLParaFormat& pf = paraFormats[p->paraFormat < paraCount ? p->paraFormat : 0];
            if (first) {
                pf.getFirst(record);
                cf.getFirst(record);
                first = false;
            } else {
                // An index equal to that of the character before cannot clear anything new, so
                // long runs are compared once.
                if (p->formats[k] != lastChar)
                    cf.get(record);
                if (p->paraFormat != lastPara)
                    pf.get(record);
            }
            lastChar = p->formats[k];
            lastPara = p->paraFormat;
        }
    }
}

// The range counts characters over the whole text, breaks included. With paragraphs of 5 and 4
// characters, start 3 and count 4 cover 3 to 5 in the first and 0 to 2 in the second. Paragraph
// fields apply to the whole of a paragraph that is touched at all.
void YLRichEdit::applyFormat(uint32_t start, uint32_t count, const YLTextFormat* record)
{
    uint32_t at = 0;
    for (uint16_t i = 0; i < paraListCount; ++i) {
        YLRichEditPara* p = paras[i];
        const uint32_t paraStart = at;
        at += p->length;
        if (at <= start || paraStart >= start + count || p->length == 0)
            continue;
        const uint32_t from = start > paraStart ? start - paraStart : 0;
        const uint32_t to
            = start + count - paraStart < p->length ? start + count - paraStart : p->length;
        int32_t runIndex = -1;
        uint8_t runResult = 0;
        for (uint32_t k = from; k < to; ++k) {
            // The index is compared before it is overwritten below, so the lookup is made once for
            // each run of equal old formats. Formats 0 0 1 1 need two lookups.
            if (p->formats[k] != runIndex) {
                runIndex = p->formats[k];
                YLCharFormat copy{};
                // The change is made on a copy, because other characters may still use the old
                // entry.
                copy.initializeCopy(charFormats[runIndex < charCount ? runIndex : 0]);
                copy.apply(record, player);
                runResult = findCharFormat(copy);
                // The table took its own references, so those of the copy are released here.
                // initializeCopy gave it no device handle, so no font in use is removed.
                copy.finalize(player);
            }
            p->formats[k] = runResult;
        }
        YLParaFormat pf = paraFormats[p->paraFormat < paraCount ? p->paraFormat : 0];
        pf.apply(record);
        p->paraFormat = findParaFormat(pf);
        if (p->dirtyFirst > from)
            p->dirtyFirst = from;
        if (p->dirtyLast < to)
            p->dirtyLast = to;
    }
}

YLRichEditPara* YLRichEdit::addNewParagraph()
{
    YLRichEditPara* p = YLRichEditPara::newInstance(heap(), nullptr, nullptr, 0);
    if (p == nullptr)
        return nullptr;
    if (paraListCount == paraListCapacity) {
        // Room is added for 16 paragraphs at a time.
        auto* grown = static_cast<YLRichEditPara**>(YLMemoryManager::realloc(
            heap(), paras, (paraListCapacity + 16u) * sizeof(YLRichEditPara*)));
        if (grown == nullptr) {
            YLRichEditPara::deleteInstance(p);
            return nullptr;
        }
        paras = grown;
        paraListCapacity = static_cast<uint16_t>(paraListCapacity + 16);
    }
    if (paraListCount > 0) {
        YLRichEditPara* last = paras[paraListCount - 1];
        const char16_t lf = u'\n';
        // An empty last paragraph gets a break before another one follows it, so only the last
        // paragraph of the text can be empty. Layout and counting can then rely on a character in
        // each earlier one.
        if (last->length == 0 && !last->append(heap(), &lf, &lf + 1, 1)) {
            YLRichEditPara::deleteInstance(p);
            return nullptr;
        }
    }
    p->paraFormat = findParaFormat(defaultPara);
    paras[paraListCount++] = p;
    return p;
}

bool YLRichEdit_textsUTF8(const HNPlayer* player) { return player->vm.utf8Strings != 0; }

char16_t* YLRichEdit::toUnits(
    const char* bytes, uint32_t length, uint32_t* count, int8_t utf8) const
{
    // A negative utf8 leaves the choice to the player's setting, 0 means the native code page and
    // other values UTF-8. The caller frees the returned units.
    const bool codePage = utf8 < 0 ? !YLRichEdit_textsUTF8(player) : utf8 == 0;
    return codePage ? hncb_NativeToUCS2(player, bytes, length, count)
                    : hncb_UTF8ToUCS2(player, bytes, length, count);
}

// Adds to the last paragraph in the default format. Breaks inside the bytes are not looked for, so
// they stay within that one paragraph.
void YLRichEdit::_addText(const char* bytes, int32_t length)
{
    if (length <= 0)
        return;
    uint32_t n = 0;
    char16_t* units = toUnits(bytes, static_cast<uint32_t>(length), &n);
    if (units == nullptr)
        return;
    if (n == 0) {
        YLMemoryManager::free(units);
        return;
    }
    YLRichEditPara* p = paraListCount > 0 ? paras[paraListCount - 1] : addNewParagraph();
    const uint8_t format = findCharFormat(defaultChar);
    if (p != nullptr) {
        const uint32_t at = p->length;
        // append has set the new characters to format 0, so the wanted format is written over it,
        // from the old length on.
        if (p->append(heap(), units, units + n, n))
            std::memset(p->formats + at, format, n);
    }
    YLMemoryManager::free(units);
}

// Replaces the whole text, and with it the formats. The old text is gone before the new one is
// converted, so a failed conversion leaves the field empty.
void YLRichEdit::_setText(const char* bytes, int32_t length, int8_t utf8)
{
    freeParas(false);
    applyDefaultFormat();
    uint32_t n = 0;
    char16_t* units
        = length > 0 ? toUnits(bytes, static_cast<uint32_t>(length), &n, utf8) : nullptr;
    uint32_t from = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // A paragraph ends at a break, which it keeps, or at the last character: "ab\rc" gives
        // "ab\r" and "c".
        if (!isBreak(units[i]) && i + 1 < n)
            continue;
        YLRichEditPara* p = addNewParagraph();
        if (p == nullptr || !p->append(heap(), units + from, units + i + 1, i + 1 - from))
            break;
        from = i + 1;
    }
    const bool endsWithBreak = n > 0 && isBreak(units[n - 1]);
    // A caret needs a line to stand on after a final break. A read-only field without a caret does
    // without this extra line.
    if (endsWithBreak && (!(flags & kRTReadOnly) || showCaretInDynamicText))
        (void)addNewParagraph();
    if (units != nullptr)
        YLMemoryManager::free(units);
}

void YLRichEdit::setTextNative(const char* text)
{
    // A null text counts as empty.
    _setText(text, text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0);
}

void YLRichEdit::setTextNative(const char* text, bool utf8)
{
    _setText(text, text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0, utf8 ? 1 : 0);
}

uint32_t YLRichEdit::textLength() const
{
    uint32_t n = 0;
    for (uint16_t i = 0; i < paraListCount; ++i)
        n += paras[i]->length;
    return n;
}

// Joins the paragraphs, whose breaks are part of their text, and converts to the encoding of the
// player's strings. The caller gets a reference to release. An empty text or a failed conversion
// gives an empty string, and null can mean that there was no memory for the units.
YLString* YLRichEdit::getText() const
{
    const uint32_t n = textLength();
    auto* units = static_cast<char16_t*>(YLMemoryManager::alloc(heap(), (n + 1) * 2));
    if (units == nullptr)
        return nullptr;
    uint32_t at = 0;
    for (uint16_t i = 0; i < paraListCount; ++i) {
        std::memcpy(units + at, paras[i]->text, paras[i]->length * 2);
        at += paras[i]->length;
    }
    units[n] = 0;
    uint32_t bytes = 0;
    char* text = n == 0                 ? nullptr
        : !YLRichEdit_textsUTF8(player) ? hncb_UCS2ToNative(player, units, n, &bytes)
                                        : hncb_UCS2ToUTF8(player, units, n, &bytes);
    YLMemoryManager::free(units);
    YLString* s = YLString_newN(text != nullptr ? text : "", text != nullptr ? bytes : 0, heap());
    if (text != nullptr)
        YLMemoryManager::free(text);
    return s;
}

// Turns the string into character classes by searching for whole ranges: "A-Z0-9" gives 0x30000.
// Single characters and other ranges are not recognised. A null string lifts the restriction.
void YLRichEdit::setRestrictString(YLString* text)
{
    setString(restrict_, text);
    allowedClasses = kRTAllClasses;
    if (text == nullptr)
        return;
    const char* t = YLString_text(text);
    uint32_t classes = 0;
    if (std::strstr(t, "0-9") != nullptr)
        classes |= 0x10000;
    if (std::strstr(t, "A-Z") != nullptr)
        classes |= 0x20000;
    if (std::strstr(t, "a-z") != nullptr)
        classes |= 0x40000;
    if (std::strstr(t, "\xE3\x84\xB0-\xE3\x86\x8F\xEA\xB0\x80-\xED\x9E\xAF") != nullptr)
        classes |= 0x80000;
    // A leading ^ turns the choice round, so "^0-9" allows each class but the digits.
    if (t[0] == '^')
        classes = ~classes & kRTAllClasses;
    allowedClasses = classes;
}
