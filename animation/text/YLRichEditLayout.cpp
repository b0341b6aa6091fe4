// Layout of a text field: font handles resolved, characters measured with the embedded font's
// advances or the host's font, paragraphs broken into lines (by character or by word, with
// justification), totals, auto-size and scroll limits; point and character lookups, keeping
// the caret visible, host caret keys and text replacement.
#include <climits>
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "YLElement.h"
#include "YLFixed.h"
#include "YLRichEdit.h"
#include "zjx/base/byte_order.h"

namespace {

// Stored as dirtyFirst with a dirtyLast of 0, it makes the range empty, which marks a paragraph as
// fully measured.
constexpr uint32_t kDirtyAll = 0x7FFFFFFF;

bool isSpaceLike(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Tells whether a line may end after this character. Besides white space and hyphens this covers
// East Asian ranges, whose text has no spaces between words.
bool breaksAfter(char16_t c)
{
    return isSpaceLike(c) || c == '-' || (c >= 0x2E80 && c <= 0x9FCF)
        || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

// A hyphen counts here and in breaksAfter, so "a-b" may be broken on either side of it.
bool breaksBefore(char16_t c) { return isSpaceLike(c) || c == '-'; }

// Adds half the divisor to round to the nearest: 216000 over 1024 is 210.9 and gives 211.
int32_t roundedDiv(int64_t a, int64_t b) { return static_cast<int32_t>((a + b / 2) / b); }

// The style bit decides how fontHandle is read: as a pointer to an embedded font when set, as a
// host font number plus one when clear. Checking the bit first keeps a number from being used as a
// pointer.
YLElementFont* fontOf(const YLCharFormat* f)
{
    return (f->style & kCFEmbeddedFont) ? static_cast<YLElementFont*>(f->fontHandle) : nullptr;
}

} // namespace

// ---- font resolution and measuring ----

void YLCharFormat::updateFontInfoEmbed(HNPlayer* player, YLContent* content)
{
    // A format that is already resolved stays as it is. One whose font wasn't found has a null
    // handle and is looked up again on the next call.
    if ((style & kCFEmbeddedFont) && fontHandle != nullptr)
        return;
    freeHandle(player, true);
    // The bit is set before the lookup and stays set if that fails. Text without a usable embedded
    // font then measures as zero instead of falling back to a host font.
    style |= kCFEmbeddedFont;
    ascent = descent = 0;
    if (content == nullptr || player->core == nullptr)
        return;
    YLElementFont* font = player->core->findFont(
        content, fontName, (style & kCFBold) != 0, (style & kCFItalic) != 0);
    if (font == nullptr || !(font->fontFlags & kYLFontHasLayout))
        return;
    fontHandle = font;
    // Font metrics come in 1024 units to the em, or 20 times as many when the flag is set. With a
    // size of 240 and an ascent of 900 on 1024 units, the ascent is 211 twips.
    const int64_t units = (font->fontFlags & kYLFontUnits20) ? 20480 : 1024;
    ascent = static_cast<int16_t>(roundedDiv(int64_t{font->ascent} * size, units));
    descent = static_cast<int16_t>(roundedDiv(int64_t{font->descent} * size, units));
}

// Picks a host font for the size at which the text appears on the device. An existing host handle
// is kept, so after a change of scale the formats must be invalidated before this is called.
void YLCharFormat::updateFontInfoDevice(const YLMatrix* matrix, uint8_t shift, HNPlayer* player)
{
    // An embedded font's handle means nothing to the host pool, so it is cleared along with its
    // bit, and the lookup below then runs.
    if (style & kCFEmbeddedFont) {
        fontHandle = nullptr;
        style &= static_cast<uint16_t>(~kCFEmbeddedFont);
    }
    if (fontHandle != nullptr || player->core == nullptr)
        return;
    int32_t pixels = size / 20;
    if (matrix != nullptr) {
        // Text height follows the matrix's vertical axis. Without rotation or flipping that is d
        // itself; otherwise it is the length of the vector (c, d). The shift takes the result from
        // subpixels to whole pixels.
        const int32_t scaled = matrix->c == 0 && matrix->d >= 0
            ? FixMul(size, matrix->d)
            : FixMul(size, HNPoint_lengthXY(matrix->c, matrix->d));
        pixels = scaled >> shift;
    }
    HNFontInfo info{};
    info.name = fontName != nullptr ? YLString_text(fontName) : "";
    // Pixel height in the low 16 bits, bold in bit 16 and italic in bit 17: a bold font of 12
    // pixels gives 65548.
    info.description = static_cast<uint32_t>(pixels & 0xFFFF) | ((style & kCFBold) ? 1u << 16 : 0)
        | ((style & kCFItalic) ? 1u << 17 : 0);
    // Without a positive handle fontHandle stays null, and the measuring and drawing methods then
    // return early.
    const int32_t handle = HNFontPool_addFont(&player->core->fontPool, &info);
    if (handle <= 0)
        return;
    // The pool's handle plus one, as the format keeps host fonts.
    fontHandle = reinterpret_cast<void*>(static_cast<intptr_t>(handle) + 1);
    // No host metrics are asked for: the ascent is the size in the field's twips already.
    ascent = static_cast<int16_t>(size);
    descent = 0;
}

// Gives the code by which an embedded font finds its glyphs: the UTF-16 unit itself for UTF-8
// players, otherwise the character's native encoding. If the conversion yields nothing, the unit
// is used as it is.
uint16_t YLCharFormat::embeddedFontCode(char16_t unit, HNPlayer* player)
{
    if (player == nullptr || YLRichEdit_textsUTF8(player))
        return unit;
    uint32_t n = 0;
    char* bytes = hncb_UCS2ToNative(player, &unit, 1, &n);
    if (bytes == nullptr)
        return unit;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    // Two native bytes join with the first one on top, so B0 A1 becomes 0xB0A1. A single byte is
    // the code itself.
    const uint16_t code = n == 2 ? zjx::load_be16(b) : b[0];
    YLMemoryManager::free(bytes);
    return code;
}

// Adds up glyph advances and kerning in twips. Both results are zero when no embedded font is
// resolved.
void YLCharFormat::getTextExtentEmbed(
    const char16_t* text, uint32_t length, int32_t* width, int32_t* height, HNPlayer* player) const
{
    *width = *height = 0;
    const YLElementFont* font = fontOf(this);
    if (font == nullptr)
        return;
    const bool units20 = (font->fontFlags & kYLFontUnits20) != 0;
    int64_t total = 0;
    // The following character's code is fetched one step ahead, because kerning needs the pair.
    // Passing it on in code saves converting each character twice.
    uint16_t code = length != 0 ? embeddedFontCode(text[0], player) : 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint16_t next = i + 1 < length ? embeddedFontCode(text[i + 1], player) : 0;
        const uint16_t glyph = font->findGlyphIndexForCode(code);
        const uint16_t thisCode = code;
        code = next;
        // A character without a glyph adds no width. By now code already holds the next character,
        // so skipping the rest doesn't upset the sequence.
        if (glyph == 0xFFFF || font->advanceTable == nullptr)
            continue;
        // Advances are signed 16-bit values, stored low byte first.
        const auto advance = static_cast<int16_t>(
            font->advanceTable[2 * glyph] | (font->advanceTable[2 * glyph + 1] << 8));
        // Multiplying by 64 and shifting by 16 divides by 1024. A size of 240 with an advance of
        // 512 gives 120 twips; fonts with the finer units need a further division by 20.
        const int64_t e = (int64_t{size} * advance * 64) >> 16;
        // Small-text fonts round each advance up to a whole pixel of 20 twips, so 130 becomes 140.
        // With the finer units the same step is 400, and 2500 also becomes 140.
        if (font->fontFlags & kYLFontSmallText)
            total += units20 ? ((e + 399) / 400) * 20 : ((e + 19) / 20) * 20;
        else
            total += units20 ? e / 20 : e;
        if (units20 && kerning && i + 1 < length)
            total += int64_t{size} * font->getKerningForCodes(thisCode, next) / 20480;
    }
    *width = static_cast<int32_t>(total);
    *height = static_cast<int32_t>(
        (int64_t{font->ascent} + font->descent) * size / (units20 ? 20480 : 1024));
}

// The host measures in pixels, and the result is those pixels times 20. It is not yet corrected
// for the display's scale, which _updateMetricsPara does with the horizontal and vertical factors.
void YLCharFormat::getTextExtentDevice(
    const char16_t* text, uint32_t length, int32_t* width, int32_t* height, HNPlayer* player) const
{
    *width = *height = 0;
    if (fontHandle == nullptr || player->core == nullptr)
        return;
    // Undoes the plus one with which the handle was stored. Pool handles run from 1 to 128 and
    // entries from 0, so a stored 4 is handle 3 and entry 2.
    const int32_t handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(fontHandle)) - 1;
    if (handle < 1 || handle > 128)
        return;
    void* font = player->core->fontPool.entries[handle - 1].hostFont;
    int32_t measured = 0;
    // The width call is tried first, with the height taken from the format's own ascent and
    // descent. If it fails, the extent call supplies both numbers.
    if (hncb_FontGetTextWidthW(player, font, text, static_cast<int32_t>(length), &measured)) {
        *width = measured * 20;
        *height = ascent + descent;
        return;
    }
    HNTextExtent extent{0, 0};
    hncb_FontGetExtentW(player, font, text, static_cast<int32_t>(length), &extent);
    *width = extent.width * 20;
    *height = extent.height * 20;
}

const HNFontPoolEntry* YLCharFormat::hostFontEntry(HNPlayer* player) const
{
    if (fontHandle == nullptr || player->core == nullptr)
        return nullptr;
    const int32_t handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(fontHandle)) - 1;
    if (handle < 1 || handle > 128)
        return nullptr;
    return &player->core->fontPool.entries[handle - 1];
}

// Draws a run with the format's host font, either to the host's own output or into the canvas
// passed as target. Nothing is drawn without a valid font handle.
void YLCharFormat::drawTextDevice(HNTextInfoW* run, HNPlayer* player, const HNCanvas* target) const
{
    if (fontHandle == nullptr || player->core == nullptr)
        return;
    const int32_t handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(fontHandle)) - 1;
    if (handle < 1 || handle > 128)
        return;
    run->font = hostFontEntry(player)->hostFont;
    if (target == nullptr) {
        hncb_TextOutW(player, run);
        return;
    }
    // The run is copied after its font is set and put back after the call. The caller thus keeps
    // the font but doesn't see the canvas's pixels, limits or flag in its run.
    const HNTextInfoW kept = *run;
    const bool sixteen = target->pixelFormat == kHNPixelFormatR5G6B5;
    run->target = target->pixels;
    run->xmax = target->width;
    run->ymax = target->height;
    if (!sixteen)
        run->flags |= kHNTextInfo32;
    hncb_TextOutW(player, run, sixteen ? 1 : 12, target->stride);
    *run = kept;
}

// ---- formats ----

const YLCharFormat* YLRichEdit::charFormatAt(uint8_t index) const
{
    // This lookup doesn't return null: without a format table the field's default stands in, and
    // an index past the table means the first entry. Layout code relies on this and doesn't check
    // the result.
    if (charFormats == nullptr || charCount == 0)
        return &defaultChar;
    return &charFormats[index < charCount ? index : 0];
}

// Follows the same fallback as charFormatAt, so the result can be used unchecked.
const YLParaFormat* YLRichEdit::paraFormatOf(const YLRichEditPara* para) const
{
    if (paraFormats == nullptr || paraCount == 0)
        return &defaultPara;
    return &paraFormats[para->paraFormat < paraCount ? para->paraFormat : 0];
}

// Builds the matrix from the field's twips to device units by joining the node's stage matrix with
// that of the display. Without a displayed node it is a plain scale of 1/20, twips to pixels.
void YLRichEdit::nodeDeviceMatrix(YLMatrix* out) const
{
    HNMatrix_makeIdentity(out);
    const auto* n = static_cast<const YLDisplayNode*>(node);
    if (n == nullptr || n->display == nullptr) {
        out->a = out->d = 0x10000 / 20;
        return;
    }
    YLMatrix toStage;
    n->getStageMatrix(&toStage);
    HNMatrix_multiply(&toStage, &n->display->displayMatrix, out);
}

// Resolves the fonts of the default format and of the whole table, and sets the two factors that
// bring host measurements back to the field's scale. It must run before paragraphs are measured.
void YLRichEdit::_updateFontInfo(const YLMatrix* matrix)
{
    // Factors of 1.0 apply unless a device scale is found below. Embedded fonts keep them, since
    // they are measured in the field's twips from the start.
    horizontalFactor = verticalFactor = 0x10000;
    if (flags & (1u << 8)) {
        // Embedded outlines.
        defaultChar.updateFontInfoEmbed(player, content);
        for (int i = static_cast<int>(charCount) - 1; i >= 0; --i)
            charFormats[i].updateFontInfoEmbed(player, content);
        return;
    }
    const uint8_t shift
        = player->core != nullptr ? player->core->display.subPixelShift : uint8_t{0};
    // Declared out here because matrix may point to it until the end of the function.
    YLMatrix built;
    if (matrix == nullptr) {
        // The fonts are chosen for the field as the device shows it.
        const auto* n = static_cast<const YLDisplayNode*>(node);
        const YLMatrix* global
            = n != nullptr && n->display != nullptr ? &n->display->displayMatrix : nullptr;
        if (global != nullptr && global->a != 0 && global->d != 0) {
            nodeDeviceMatrix(&built);
            // Only the scaling and rotating parts are compared, so moving the field doesn't cause
            // new fonts to be chosen. When they do change, the old handles must go, as
            // updateFontInfoDevice keeps any handle it finds.
            if (built.a != fontMatrix.a || built.b != fontMatrix.b || built.c != fontMatrix.c
                || built.d != fontMatrix.d)
                invalidateCharFormats();
            fontMatrix = built;
            matrix = &built;
        }
    }
    // A subpixel shift of 5 or more would make 20 >> shift zero, and the next line would divide by
    // it.
    if (matrix != nullptr && (20 >> shift) != 0) {
        const int32_t unit = 0x10000 / (20 >> shift);
        // Differences of up to 10 units count as rounding and leave the factor at 1.0. A zero
        // scale is ignored as well, which keeps it out of the divisions below.
        auto far = [unit](int32_t scale) {
            return scale != 0 && (scale - unit > 10 || unit - scale > 10);
        };
        // At shift 0 the unit is 3276, one pixel per 20 twips. If the display doubles the field,
        // matrix->a is about 6552 and the factor about 0.5, so 12 measured pixels, or 240 twips,
        // count as 120 in the field.
        if (far(matrix->a))
            horizontalFactor = YLFixed1_div(unit, matrix->a);
        if (far(matrix->d))
            verticalFactor = YLFixed1_div(unit, matrix->d);
    }
    defaultChar.updateFontInfoDevice(matrix, shift, player);
    for (int i = static_cast<int>(charCount) - 1; i >= 0; --i)
        charFormats[i].updateFontInfoDevice(matrix, shift, player);
}

// ---- laying out one paragraph ----

void YLRichEdit::_updateMetricsPara(YLRichEditPara* p, bool keep, bool byWord)
{
    const YLParaFormat* pf = paraFormatOf(p);
    const bool wraps = (flags & kRTWordWrap) != 0;
    const bool justified = pf->align == 3;
    // Justified text needs whole words on a line and no width in the trailing spaces, so it
    // overrides both settings.
    if (justified && wraps) {
        keep = false;
        byWord = true;
    }
    const int32_t bullet = pf->bullet ? 720 : 0;
    // The 80 twips are the 40 on each side that other methods take off with HNRect_shrink. A field
    // 2080 twips wide without margins wraps at 2000. Without word wrap the limit is one that no
    // line can exceed.
    const int32_t wrapWidth = wraps ? bounds.xmax - bounds.xmin - pf->leftMargin - pf->rightMargin
            - pf->blockIndent - 80 - bullet
                                    : INT32_MAX;
    const bool embedded = (flags & (1u << 8)) != 0;
    p->lineCount = 0;
    uint16_t capacity = 0;
    // Appends a line, growing the array from 4 and doubling it after that. It returns false when
    // memory runs out, and the lines added so far stay valid.
    auto addLine = [&](int32_t end, int32_t height, int32_t ascent, int32_t width) {
        if (p->lineCount >= capacity) {
            const uint16_t grown = static_cast<uint16_t>(capacity == 0 ? 4 : capacity * 2);
            void* more = YLMemoryManager::realloc(
                player->heap, p->lines, grown * static_cast<uint32_t>(sizeof(YLRichEditLine)));
            if (more == nullptr)
                return false;
            p->lines = static_cast<YLRichEditLine*>(more);
            capacity = grown;
        }
        p->lines[p->lineCount++] = YLRichEditLine{width, height, ascent, end};
        return true;
    };
    // The capacity above starts at 0, so the old array must be released before the first addLine.
    // Lines are rebuilt in full even when few characters are dirty.
    if (p->lines != nullptr) {
        YLMemoryManager::free(p->lines);
        p->lines = nullptr;
    }
    const uint32_t length = p->length;
    // Device fonts keep what the host measured, in device pixels, beside the field's twips; a
    // paragraph that has no room for them yet is measured whole.
    bool measureAll = false;
    if (!embedded && length > 0 && p->deviceMetrics == nullptr) {
        p->deviceMetrics = static_cast<int32_t*>(
            YLMemoryManager::allocClear(player->heap, length * 2 * uint32_t(sizeof(int32_t))));
        // The fresh array holds zeros, so the dirty range can't be relied on, and every character
        // is measured to fill it.
        measureAll = p->deviceMetrics != nullptr;
    }
    int32_t* const device = embedded ? nullptr : p->deviceMetrics;
    auto setDeviceWidth = [&](uint32_t k, int32_t w) {
        if (device != nullptr)
            device[2 * k] = w;
    };
    // An empty paragraph still gets one line as tall as the first format's size, which gives the
    // caret a place to stand.
    if (length == 0) {
        const YLCharFormat* f0 = charFormatAt(0);
        addLine(0, f0->size, f0->ascent, 0);
        p->dirtyFirst = kDirtyAll;
        p->dirtyLast = 0;
        return;
    }
    bool firstLine = true;
    // The pen starts at the indent and goes back to 0 after a line ends, so the indent uses up
    // room on the first line alone.
    int32_t pen = pf->indent;
    int32_t lineHeight = 0, lineAscent = 0, lineDescent = 0;
    uint32_t lineStart = 0;
    // The last place where the line could be broken, with the pen, height and ascent as they were
    // there. These let a line end earlier than the character that overflowed.
    int64_t breakAt = -1;
    int32_t breakPen = 0, breakHeight = 0, breakAscent = 0;
    // After a break at a word, j steps back over characters already measured. This mark keeps them
    // from being measured twice, which would also undo the widths set for trailing spaces.
    uint32_t measuredTo = 0; // characters before this index are measured
    uint32_t j = 0;
    while (j < length) {
        const char16_t c = p->text[j];
        int32_t* m = p->metrics + 2 * j;
        // A line break takes no width and copies the height of the character before it, which is
        // why j must be above 0. Skipping the wrap test also means that it can't push itself onto
        // a new line.
        if ((c == '\r' || c == '\n') && j > 0) {
            m[0] = 0;
            m[1] = m[-1];
            if (device != nullptr) {
                device[2 * j] = 0;
                device[2 * j + 1] = device[2 * j - 1];
            }
            ++j;
            if (j > measuredTo)
                measuredTo = j;
            continue;
        }
        const YLCharFormat* f = charFormatAt(p->formats[j]);
        if (j >= measuredTo) {
            // Characters outside the dirty range keep the metrics from an earlier pass.
            const bool dirty = measureAll || (j >= p->dirtyFirst && j <= p->dirtyLast);
            if (dirty) {
                // Tabs are measured as spaces and password fields as asterisks, so the widths fit
                // what is shown and not the text itself.
                char16_t code = c == '\t' ? u' ' : c;
                if (flags & kRTPassword)
                    code = u'*';
                int32_t w = 0, h = 0;
                if (f->style & kCFImage) {
                    w = f->imageWidth * 20;
                    h = f->imageHeight * 20;
                } else if (embedded) {
                    f->getTextExtentEmbed(&code, 1, &w, &h, player);
                } else {
                    // Measured at the device's scale, kept in the field's twips.
                    f->getTextExtentDevice(&code, 1, &w, &h, player);
                    if (c == '\r' || c == '\n')
                        w = 0;
                    // The unscaled host pixels are kept for getCharXPos. The factors then bring
                    // the size to the field's twips for line breaking.
                    if (device != nullptr) {
                        device[2 * j] = w / 20;
                        device[2 * j + 1] = h / 20;
                    }
                    w = FixMul(w, horizontalFactor);
                    h = FixMul(h, verticalFactor);
                }
                if (c == '\r' || c == '\n')
                    w = 0;
                m[0] = w;
                m[1] = h;
            }
            measuredTo = j + 1;
        }
        // The state is noted before character j is added. For "ab cd" the place is first 2, before
        // the space, then 3, after it, so an overflow at "d" ends the line at 3 and the next one
        // begins with "c".
        if ((byWord || (justified && wraps)) && j > lineStart) {
            if (breaksAfter(p->text[j - 1]) || breaksBefore(c)) {
                breakAt = j;
                breakPen = pen;
                breakHeight = lineHeight;
                breakAscent = lineAscent;
            }
        }
        const int32_t next = pen + m[0] + f->letterSpacing;
        // The test for j beyond lineStart gives each line at least one character. Without it, a
        // character wider than the field would end empty lines forever.
        if (pen != 0 && next > wrapWidth && j > lineStart) {
            // Ending a line.
            uint32_t end = j;
            int32_t width = pen, height = lineHeight, ascent = lineAscent;
            // Goes back to the last possible break if this line has one. A single word too long
            // for the line is cut at the overflowing character instead.
            if (breakAt > static_cast<int64_t>(lineStart) && (byWord || justified)) {
                end = static_cast<uint32_t>(breakAt);
                width = breakPen;
                height = breakHeight;
                ascent = breakAscent;
            }
            if (!(keep && !justified)) {
                uint32_t contentEnd = end;
                // Trailing spaces lose their width here, so they don't count in alignment or in
                // the line's width. The characters themselves stay in the line.
                for (; contentEnd > lineStart && isSpaceLike(p->text[contentEnd - 1]);
                     --contentEnd) {
                    width -= p->metrics[2 * (contentEnd - 1)];
                    p->metrics[2 * (contentEnd - 1)] = 0;
                    setDeviceWidth(contentEnd - 1, 0);
                }
                if (justified && wraps) {
                    // The spaces inside the line take the missing whole pixels, the last ones
                    // one more each.
                    const int32_t extra = (wrapWidth - width) / 20;
                    uint32_t count = 0;
                    for (uint32_t k = lineStart; k < contentEnd; ++k)
                        count += isSpaceLike(p->text[k]) ? 1 : 0;
                    if (count > 0 && extra > 0) {
                        // With 7 pixels to share among 3 spaces, each gets 2 and one is left over.
                        // Going backwards, the last space gets 60 twips and the other two 40,
                        // which adds up to the 140 missing.
                        const int32_t each = (extra / static_cast<int32_t>(count)) * 20;
                        uint32_t more = static_cast<uint32_t>(extra) % count;
                        for (uint32_t k = contentEnd; k > lineStart; --k) {
                            if (!isSpaceLike(p->text[k - 1]))
                                continue;
                            const int32_t wider = each + (more > 0 ? 20 : 0);
                            p->metrics[2 * (k - 1)] += wider;
                            if (device != nullptr)
                                device[2 * (k - 1)] += YLFixed1_div(wider, horizontalFactor) / 20;
                            if (more > 0)
                                --more;
                        }
                        width += extra * 20;
                    }
                }
                // Spaces that would begin the next line are drawn into this one with zero width,
                // so the next line starts with visible text.
                while (end < length && isSpaceLike(p->text[end])) {
                    p->metrics[2 * end] = 0;
                    setDeviceWidth(end, 0);
                    ++end;
                }
            }
            // Spaces taken in above may lie beyond what has been measured. Raising the mark keeps
            // their zero widths.
            if (end > measuredTo)
                measuredTo = end;
            // The stored width leaves the indent out, since getPtX and getTotalSize add it again
            // for a paragraph's first line.
            if (!addLine(static_cast<int32_t>(end), height, ascent,
                    firstLine ? width - pf->indent : width))
                break;
            firstLine = false;
            pen = 0;
            lineHeight = lineAscent = lineDescent = 0;
            breakAt = -1;
            lineStart = end;
            j = end;
            continue;
        }
        if (f->ascent > lineAscent)
            lineAscent = f->ascent;
        if (f->descent > lineDescent)
            lineDescent = f->descent;
        if (lineAscent + lineDescent > lineHeight)
            lineHeight = lineAscent + lineDescent;
        pen = next;
        ++j;
    }
    // Adds what is left after the last break. Nothing is left when that break took in all the
    // remaining spaces, and the line count test then prevents an extra empty line.
    if (lineStart < length || p->lineCount == 0)
        addLine(static_cast<int32_t>(length), lineHeight, lineAscent,
            firstLine ? pen - pf->indent : pen);
    p->dirtyFirst = kDirtyAll;
    p->dirtyLast = 0;
}

// ---- totals ----

void YLRichEdit::getTotalSize(int32_t* lines, int32_t* width, int32_t* height, bool margins)
{
    *lines = *width = *height = 0;
    // Without paragraphs the line count stays 0, but a field that can show a caret still has the
    // height of one line.
    if (paraListCount == 0) {
        if (!(flags & kRTReadOnly) || showCaretInDynamicText)
            *height = defaultChar.size;
        return;
    }
    for (uint16_t i = 0; i < paraListCount; ++i) {
        const YLRichEditPara* p = paras[i];
        const YLParaFormat* pf = paraFormatOf(p);
        const int32_t bullet = pf->bullet ? 720 : 0;
        for (uint16_t l = 0; l < p->lineCount; ++l) {
            const YLRichEditLine& line = p->lines[l];
            int32_t w = line.width;
            if (margins)
                w += pf->leftMargin + pf->rightMargin + pf->blockIndent + bullet
                    + (l == 0 ? pf->indent : 0);
            if (w > *width)
                *width = w;
            *height += line.height;
            const bool last = i + 1 == paraListCount && l + 1 == p->lineCount;
            // Leading goes between lines, so the very last line of the field adds none.
            if (!last)
                *height += pf->leading;
            ++*lines;
        }
    }
}

// Brings fonts, lines, totals, auto-size and scroll limits up to date, in that order. The query
// methods call it first, and it costs little when nothing is dirty.
void YLRichEdit::updateMetrics(const YLMatrix* matrix)
{
    _updateFontInfo(matrix);
    bool anyDirty = dirtyLayout != 0;
    const bool keep = (flags & (1u << 28)) != 0 || version < 8;
    // The player-wide switch lives in the core (the extension object's breakByWord).
    const bool playerByWord = breakByWord
        || (player != nullptr && player->core != nullptr && player->core->breakByWord);
    // A wrapUnit of 2 asks for words, 0 leaves the choice to the player-wide setting, and other
    // values break by character.
    const bool byWord = wrapUnit == 2 || (wrapUnit == 0 && playerByWord);
    for (uint16_t i = 0; i < paraListCount; ++i) {
        YLRichEditPara* p = paras[i];
        // A first index above the last means that nothing is dirty. Paragraphs without lines are
        // laid out in any case.
        if (p->dirtyFirst <= p->dirtyLast || p->lines == nullptr) {
            _updateMetricsPara(p, keep, byWord);
            anyDirty = true;
        }
    }
    dirtyLayout = 0;
    // The flag alone is enough to redo the totals, which matters when a paragraph was removed and
    // those that remain are clean.
    if (anyDirty || paraListCount == 0) {
        int32_t lines = 0, width = 0, height = 0;
        getTotalSize(&lines, &width, &height, true);
        int32_t fitHeight = bounds.ymax - bounds.ymin - 80;
        if (autoSize != 0 && node != nullptr) {
            // The width is fitted only without word wrap, where the lines don't depend on it. For
            // bounds from 0 to 2000 and text 920 wide, centring needs 1000 and gives 500 to 1500.
            if (!(flags & kRTWordWrap)) {
                if (autoSize == 2) // centre
                    bounds.xmin = (bounds.xmin + bounds.xmax - width - 80) >> 1;
                else if (autoSize == 3) // right
                    bounds.xmin = bounds.xmax - width - 80;
                bounds.xmax = bounds.xmin + width + 80;
            }
            bounds.ymax = bounds.ymin + height + 80;
            // The field now fits its text exactly, so all lines count as visible and maxscroll
            // comes out as 1.
            fitHeight = height;
        }
        // Lines that fit, counted from the end.
        int32_t fitting = 0, left = fitHeight;
        for (int i = static_cast<int>(paraListCount) - 1; i >= 0 && left >= 0; --i) {
            const YLRichEditPara* p = paras[i];
            const YLParaFormat* pf = paraFormatOf(p);
            bool stop = false;
            for (int l = static_cast<int>(p->lineCount) - 1; l >= 0; --l) {
                if (left < p->lines[l].height) {
                    stop = true;
                    break;
                }
                left -= p->lines[l].height + pf->leading;
                ++fitting;
            }
            if (stop)
                break;
        }
        // The largest scroll is the one that puts the last line at the bottom: with 10 lines of
        // which 4 fit, it is 7. If not even one fits, the last line can still be scrolled to.
        maxscroll = fitting > 0 ? lines - fitting + 1 : lines;
        if (maxscroll < 1)
            maxscroll = 1;
        const int32_t area = bounds.xmax - bounds.xmin - 80;
        // Horizontal scrolling is counted in pixels from 0, vertical scrolling in lines from 1.
        maxhscroll = width > area ? (width - area) / 20 : 0;
    }
    if (scroll < 1)
        scroll = 1;
    // The upper limits are at least 1 and 0, so clamping to them can't take the values below their
    // lower limits again.
    if (scroll > maxscroll)
        scroll = maxscroll;
    if (hscroll < 0)
        hscroll = 0;
    if (hscroll > maxhscroll)
        hscroll = maxhscroll;
}

int32_t YLRichEdit::getTotalLines()
{
    updateMetrics(nullptr);
    int32_t n = 0;
    for (uint16_t i = 0; i < paraListCount; ++i)
        n += paras[i]->lineCount;
    // A field without paragraphs reports one line, although getTotalSize counts none.
    return paraListCount == 0 ? 1 : n;
}

int32_t YLRichEdit::getHeight()
{
    updateMetrics(nullptr);
    int32_t h = 0;
    for (uint16_t i = 0; i < paraListCount; ++i)
        for (uint16_t l = 0; l < paras[i]->lineCount; ++l)
            h += paras[i]->lines[l].height + paraFormatOf(paras[i])->leading;
    // Here leading is added after every line, the last one included, so the result can exceed the
    // height from getTotalSize.
    return h / 20;
}

int32_t YLRichEdit::getWidth()
{
    updateMetrics(nullptr);
    int32_t lines = 0, width = 0, height = 0;
    getTotalSize(&lines, &width, &height, true);
    return width / 20;
}

// Gives the number, counted from 1, of the last line that fits completely at the current scroll.
// With scroll at 3 and 4 lines fitting, that is 6. A field without room for text gives -1.
int32_t YLRichEdit::getBottomScroll()
{
    updateMetrics(nullptr);
    if (paraListCount == 0)
        return 1;
    const int32_t area = bounds.ymax - bounds.ymin - 80;
    if (area <= 0)
        return -1;
    int32_t line = 0, fit = 0, left = area;
    for (uint16_t i = 0; i < paraListCount; ++i) {
        const YLParaFormat* pf = paraFormatOf(paras[i]);
        for (uint16_t l = 0; l < paras[i]->lineCount; ++l) {
            ++line;
            if (line < scroll)
                continue;
            if (left < paras[i]->lines[l].height)
                return scroll - 1 + fit;
            left -= paras[i]->lines[l].height + pf->leading;
            ++fit;
        }
    }
    return scroll - 1 + fit;
}

// Takes a line number counted from 0 and gives the index of its first character in the whole text,
// or -1 if there is no such line. Line ends are offsets in their paragraph, so the lengths of the
// earlier paragraphs are added.
int32_t YLRichEdit::getLineOffset(int32_t wanted)
{
    updateMetrics(nullptr);
    if (wanted < 0)
        return -1;
    int32_t line = 0, before = 0;
    for (uint16_t i = 0; i < paraListCount; ++i) {
        const YLRichEditPara* p = paras[i];
        for (uint16_t l = 0; l < p->lineCount; ++l, ++line)
            if (line == wanted)
                return before + (l == 0 ? 0 : p->lines[l - 1].end);
        before += static_cast<int32_t>(p->length);
    }
    return -1;
}

// The count covers all that belongs to the line, including a final line break and the trailing
// spaces that have no width.
int32_t YLRichEdit::getLineCharsCount(int32_t wanted)
{
    updateMetrics(nullptr);
    if (wanted < 0)
        return -1;
    int32_t line = 0;
    for (uint16_t i = 0; i < paraListCount; ++i) {
        const YLRichEditPara* p = paras[i];
        for (uint16_t l = 0; l < p->lineCount; ++l, ++line)
            if (line == wanted)
                return p->lines[l].end - (l == 0 ? 0 : p->lines[l - 1].end);
    }
    return -1;
}

// Finds line and column, both counted from 0. They are written only when 1 is returned, so the
// caller must check the result before using them.
int32_t YLRichEdit::getLocationOfChar(int32_t index, int32_t* outLine, int32_t* outColumn)
{
    updateMetrics(nullptr);
    if (index <= 0 || paraListCount == 0)
        return 0;
    int32_t line = 0, before = 0;
    for (uint16_t i = 0; i < paraListCount; ++i) {
        const YLRichEditPara* p = paras[i];
        const int32_t local = index - before;
        if (local < static_cast<int32_t>(p->length)) {
            int32_t start = 0;
            for (uint16_t l = 0; l < p->lineCount; ++l, ++line) {
                if (local < p->lines[l].end) {
                    *outLine = line;
                    *outColumn = local - start;
                    return 1;
                }
                start = p->lines[l].end;
            }
            return 0;
        }
        // Paragraphs before the one sought are skipped whole, with both their lines and their
        // characters added to the running counts.
        line += p->lineCount;
        before += static_cast<int32_t>(p->length);
    }
    return 0;
}

// Gives the x in twips at which a line's first character starts. The area is the field's bounds
// less the border of 40 on each side.
int32_t YLRichEdit::getPtX(const YLRichEditLine* line, const YLRect* area, const YLParaFormat* pf,
    int32_t hscrollPixels, bool firstLine) const
{
    // 32-bit sums that wrap as the phone's do (an empty field's bounds sit at the range's end).
    const uint32_t bullet = pf->bullet ? 720 : 0;
    const uint32_t indent = firstLine ? static_cast<uint32_t>(pf->indent) : 0;
    const uint32_t xmin = static_cast<uint32_t>(area->xmin),
                   xmax = static_cast<uint32_t>(area->xmax);
    const uint32_t width = static_cast<uint32_t>(line->width);
    const uint32_t left
        = static_cast<uint32_t>(pf->leftMargin) + static_cast<uint32_t>(pf->blockIndent);
    const uint32_t right = static_cast<uint32_t>(pf->rightMargin);
    // Right and centre alignment apply only to lines narrower than the area. Wider ones are placed
    // from the left, where horizontal scrolling can reach all of them.
    const bool narrower = line->width < static_cast<int32_t>(xmax - xmin);
    if (pf->align == 1 && narrower)
        return static_cast<int32_t>(xmax - width - right);
    if (pf->align == 2 && narrower)
        return static_cast<int32_t>(xmax + xmin + left + indent - width - right + bullet) / 40 * 20;
    return static_cast<int32_t>(
        xmin + left + indent - static_cast<uint32_t>(hscrollPixels) * 20u + bullet);
}

// Gives a character's box in the field's twips, with scrolling taken into account. It returns 0
// and leaves rect alone if no line holds the index.
int32_t YLRichEdit::getCharBoundaries(int32_t index, YLRect* rect)
{
    updateMetrics(nullptr);
    YLRect area = bounds;
    HNRect_shrink(&area, 40);
    int32_t before = 0, line = 0, top = area.ymin;
    for (uint16_t i = 0; i < paraListCount; ++i) {
        const YLRichEditPara* p = paras[i];
        const YLParaFormat* pf = paraFormatOf(p);
        int32_t start = 0;
        for (uint16_t l = 0; l < p->lineCount; ++l, ++line) {
            const YLRichEditLine& ln = p->lines[l];
            const int32_t local = index - before;
            if (local >= start && local < ln.end) {
                int32_t x = getPtX(&ln, &area, pf, hscroll, l == 0);
                for (int32_t k = start; k < local; ++k)
                    x += p->metrics[2 * k] + charFormatAt(p->formats[k])->letterSpacing;
                // Lines before the scroll line lie above the text area.
                int32_t y = top;
                if (line + 1 < scroll) {
                    y = area.ymin;
                    for (int32_t back = line + 1; back < scroll; ++back)
                        y -= ln.height + pf->leading;
                }
                HNRect_set(rect, x, y, x + p->metrics[2 * local], y + ln.height);
                return 1;
            }
            // Lines above the scroll position take no room, so the first visible line starts at
            // the top of the text area.
            if (line + 1 >= scroll)
                top += ln.height + pf->leading;
            start = ln.end;
        }
        before += static_cast<int32_t>(p->length);
    }
    return 0;
}

// Gives the x, in pixels, before the given column of a line, or -1 for an unknown line. A column
// beyond the line's end is taken as its end.
int32_t YLRichEdit::getCharXPos(int32_t wanted, int32_t column)
{
    updateMetrics(nullptr);
    if (wanted < 0 || column < 0)
        return -1;
    YLRect area = bounds;
    HNRect_shrink(&area, 40);
    int32_t line = 0;
    for (uint16_t i = 0; i < paraListCount; ++i) {
        const YLRichEditPara* p = paras[i];
        int32_t start = 0;
        for (uint16_t l = 0; l < p->lineCount; ++l, ++line) {
            const YLRichEditLine& ln = p->lines[l];
            if (line == wanted) {
                int32_t twips = getPtX(&ln, &area, paraFormatOf(p), hscroll, l == 0);
                const int32_t chars = column < ln.end - start ? column : ln.end - start;
                if (!(flags & kRTEmbeddedFonts) && p->deviceMetrics != nullptr) {
                    // The widths the host measured, in device pixels.
                    int32_t x = twips / 20;
                    for (int32_t k = start; k < start + chars; ++k)
                        x += p->deviceMetrics[2 * k];
                    return x;
                }
                for (int32_t k = start; k < start + chars; ++k)
                    twips += p->metrics[2 * k] + charFormatAt(p->formats[k])->letterSpacing;
                return twips / 20;
            }
            start = ln.end;
        }
    }
    return -1;
}

// Turns a point in the field's twips into a caret index in the whole text. A point above the text
// finds the first visible line, and one below it the last line.
int32_t YLRichEdit::getCursorPosInField(int32_t x, int32_t y)
{
    updateMetrics(nullptr);
    if (paraListCount == 0)
        return 0;
    YLRect area = bounds;
    HNRect_shrink(&area, 40);
    y = YLInt32_sub(y, area.ymin);
    int32_t line = 0, before = 0, covered = 0;
    const YLRichEditPara* hitPara = nullptr;
    int hitLine = -1, hitBefore = 0;
    for (uint16_t i = 0; i < paraListCount && hitPara == nullptr; ++i) {
        const YLRichEditPara* p = paras[i];
        const YLParaFormat* pf = paraFormatOf(p);
        for (uint16_t l = 0; l < p->lineCount; ++l, ++line) {
            if (line + 1 < scroll)
                continue;
            covered += p->lines[l].height + pf->leading;
            // covered is the bottom edge of the line just added, so the first line whose bottom
            // lies below y is the one hit.
            if (y < covered) {
                hitPara = p;
                hitLine = l;
                hitBefore = before;
                break;
            }
        }
        if (hitPara == nullptr)
            before += static_cast<int32_t>(p->length);
    }
    if (hitPara == nullptr) {
        // Below the text: the last line of the last paragraph.
        hitPara = paras[paraListCount - 1];
        hitLine = hitPara->lineCount - 1;
        // The loop has added every paragraph by now, so the last one's length is taken off again
        // to get its start.
        hitBefore = before - static_cast<int32_t>(hitPara->length);
        if (hitLine < 0)
            return -1;
    }
    const YLRichEditLine& ln = hitPara->lines[hitLine];
    int32_t index = hitLine == 0 ? 0 : hitPara->lines[hitLine - 1].end;
    x = YLInt32_sub(x, getPtX(&ln, &area, paraFormatOf(hitPara), hscroll, hitLine == 0));
    while (index < ln.end) {
        const char16_t c = hitPara->text[index];
        // The caret stops before the break that ends the paragraph. Beyond it, it would belong to
        // the next line.
        if ((c == '\r' || c == '\n') && index + 1 == static_cast<int32_t>(hitPara->length))
            break;
        const int32_t w = hitPara->metrics[2 * index];
        // The nearer edge wins: with a width of 120, an x below 60 puts the caret before the
        // character, otherwise after it. Characters without width are stepped over.
        if (x < (w + 1) / 2 && w > 0)
            break;
        x -= w + charFormatAt(hitPara->formats[index])->letterSpacing;
        ++index;
    }
    return hitBefore + index;
}

// Finds the link under a point. Unlike the caret lookup it doesn't settle for the nearest
// character, so a point beside or below the text gives null. The string still belongs to the
// character format; no reference is added.
const YLString* YLRichEdit::getAnchorInField(int32_t x, int32_t y)
{
    updateMetrics(nullptr);
    YLRect area = bounds;
    HNRect_shrink(&area, 40);
    y = YLInt32_sub(y, area.ymin);
    int32_t line = 0, covered = 0;
    for (uint16_t i = 0; i < paraListCount; ++i) {
        const YLRichEditPara* p = paras[i];
        const YLParaFormat* pf = paraFormatOf(p);
        for (uint16_t l = 0; l < p->lineCount; ++l, ++line) {
            if (line + 1 < scroll)
                continue;
            covered += p->lines[l].height + pf->leading;
            if (y >= covered)
                continue;
            // The character whose advance holds x.
            int32_t index = l == 0 ? 0 : p->lines[l - 1].end;
            int32_t rx = YLInt32_sub(x, getPtX(&p->lines[l], &area, pf, hscroll, l == 0));
            if (rx < 0)
                return nullptr;
            while (index < p->lines[l].end) {
                const int32_t w
                    = p->metrics[2 * index] + charFormatAt(p->formats[index])->letterSpacing;
                if (rx < w)
                    break;
                rx -= w;
                ++index;
            }
            // The point lies to the right of the line's last character.
            if (index >= p->lines[l].end)
                return nullptr;
            const YLString* url = charFormatAt(p->formats[index])->url;
            return url != nullptr && YLString_length(url) > 0 ? url : nullptr;
        }
    }
    return nullptr;
}

// Takes device coordinates in subpixels back to the field's twips and looks up the caret there.
// Products are 64-bit, and adding 0x8000 before the shift rounds 16.16 values to the nearest.
int32_t YLRichEdit::getCursorPos(int32_t x, int32_t y)
{
    YLMatrix toDevice, inverse;
    nodeDeviceMatrix(&toDevice);
    HNMatrix_inverse(&toDevice, &inverse);
    const int64_t fx
        = ((int64_t{x} * inverse.a + int64_t{y} * inverse.c + 0x8000) >> 16) + inverse.tx;
    const int64_t fy
        = ((int64_t{x} * inverse.b + int64_t{y} * inverse.d + 0x8000) >> 16) + inverse.ty;
    return getCursorPosInField(static_cast<int32_t>(fx), static_cast<int32_t>(fy));
}

// ---- caret and editing ----

void YLRichEdit::scrollBySelection(int32_t caret)
{
    updateMetrics(nullptr);
    int32_t x = 0, caretLine = 1;
    int32_t line = 0, before = 0;
    for (uint16_t i = 0; i < paraListCount; ++i) {
        const YLRichEditPara* p = paras[i];
        const YLParaFormat* pf = paraFormatOf(p);
        const bool lastPara = i + 1 == paraListCount;
        int32_t local = caret - before;
        // A caret at a paragraph's end belongs to the start of the next one, except in the last
        // paragraph, which also takes whatever lies beyond it.
        if (local < static_cast<int32_t>(p->length) || lastPara) {
            // With this caret style the character after the caret is counted too, so that it is
            // brought into view as well.
            if (player->core != nullptr && player->core->inputCaretStyle == 1
                && local < static_cast<int32_t>(p->length))
                ++local;
            int32_t lineInPara = 0;
            while (lineInPara + 1 < p->lineCount && local >= p->lines[lineInPara].end)
                ++lineInPara;
            caretLine = line + lineInPara + 1;
            int32_t widths = 0;
            const int32_t from = lineInPara == 0 ? 0 : p->lines[lineInPara - 1].end;
            for (int32_t k = from; k < local && k < static_cast<int32_t>(p->length); ++k)
                widths += p->metrics[2 * k];
            x = (pf->leftMargin + pf->blockIndent + (lineInPara == 0 ? pf->indent : 0)
                    + (pf->bullet ? 720 : 0) + widths)
                / 20;
            break;
        }
        line += p->lineCount;
        before += static_cast<int32_t>(p->length);
    }
    // getBottomScroll returns the last visible line, so this difference is the number of lines
    // that fit. Its -1 for a field without room ends up as 1.
    int32_t fitting = getBottomScroll() - scroll + 1;
    if (fitting < 1)
        fitting = 1;
    if (caretLine < scroll)
        scroll = caretLine;
    else if (scroll < caretLine + 1 - fitting)
        scroll = caretLine + 1 - fitting;
    const int32_t visible = (bounds.xmax - bounds.xmin - 80) / 20;
    // The same in pixels: with 100 visible and the caret at 130, hscroll becomes 31 and the caret
    // stands at 99, just inside the right edge.
    if (x < hscroll)
        hscroll = x;
    else if (x - visible >= hscroll)
        hscroll = x - visible + 1;
}

// Key 1 moves the caret back and key 2 forward by one character. Other keys, and moves beyond
// either end of the text, change nothing.
void YLRichEdit::pressKey(uint8_t key)
{
    if (player->core == nullptr)
        return;
    HNCoreFocus& focus = player->core->focus;
    int32_t caret = focus.selectionEnd;
    if (key == 1 && caret > 0)
        --caret;
    else if (key == 2 && caret < static_cast<int32_t>(textLength()))
        ++caret;
    else
        return;
    // Both ends of the selection are set, so moving the caret drops any selected range.
    focus.selectionStart = focus.selectionEnd = static_cast<uint16_t>(caret);
    scrollBySelection(caret);
    // The caret has moved by the field's rules whatever the host's editor answers.
    (void)hncb_InputTextSetSelection(player, caret, caret);
}

// Replaces the characters from start up to end with the given text; a null or empty text just
// deletes. The steps are: cut the range, join the paragraphs it touched, insert, then split at the
// new line breaks.
void YLRichEdit::replaceText(int32_t start, int32_t end, const char16_t* text, uint32_t length)
{
    YLMemoryManager* h = player->heap;
    if (start < 0)
        start = 0;
    if (end < start)
        end = start;
    // Paragraph a holding start and b holding end, with offsets inside them.
    auto locate = [&](int32_t index, uint16_t from, uint16_t* which, int32_t* offset) {
        int32_t before = 0;
        for (uint16_t i = 0; i < from; ++i)
            before += static_cast<int32_t>(paras[i]->length);
        for (uint16_t i = from; i < paraListCount; ++i) {
            const int32_t len = static_cast<int32_t>(paras[i]->length);
            // An index on a boundary belongs to the start of the next paragraph. Only in the last
            // paragraph does its end count as inside; anything further gives paraListCount, which
            // means not found.
            if (index - before < len || (i + 1 == paraListCount && index - before == len)) {
                *which = i;
                *offset = index - before;
                return;
            }
            before += len;
        }
        *which = paraListCount;
        *offset = 0;
    };
    uint16_t a = 0, b = 0;
    int32_t aOff = 0, bOff = 0;
    locate(start, 0, &a, &aOff);
    // The search for the end begins at the start's paragraph, so b can't come before a.
    locate(end, a < paraListCount ? a : 0, &b, &bOff);
    if (a < paraListCount) {
        YLRichEditPara* pa = paras[a];
        if (a == b) {
            pa->cut(h, static_cast<uint32_t>(aOff), static_cast<uint32_t>(bOff));
        } else {
            pa->cut(h, static_cast<uint32_t>(aOff), pa->length);
            if (b < paraListCount) {
                YLRichEditPara* pb = paras[b];
                const uint32_t at = pa->length;
                const uint32_t tail = pb->length - static_cast<uint32_t>(bOff);
                // What remains of the last paragraph touched moves to the end of the first. insert
                // takes a single format, so the memcpy then gives each character its own one back,
                // at one byte each.
                if (tail > 0
                    && pa->insert(
                        h, at, pb->formats[bOff], pb->text + bOff, pb->text + pb->length, tail)) {
                    std::memcpy(pa->formats + at, pb->formats + bOff, tail);
                }
            }
            // Paragraphs a+1 .. b (b-1 when b is past the list) go.
            const uint16_t last = b < paraListCount ? b : static_cast<uint16_t>(paraListCount - 1);
            // The paragraphs go only now, after the tail has been copied out of b.
            for (uint16_t i = static_cast<uint16_t>(a + 1); i <= last; ++i)
                YLRichEditPara::deleteInstance(paras[i]);
            const uint16_t gone = static_cast<uint16_t>(last - a);
            std::memmove(paras + a + 1, paras + last + 1,
                (paraListCount - last - 1) * sizeof(YLRichEditPara*));
            paraListCount = static_cast<uint16_t>(paraListCount - gone);
        }
    } else if (paraListCount > 0) {
        a = static_cast<uint16_t>(paraListCount - 1);
        aOff = static_cast<int32_t>(paras[a]->length);
    } else {
        if (addNewParagraph() == nullptr)
            return;
        a = 0;
        aOff = 0;
    }
    if (text != nullptr && length > 0 && a < paraListCount) {
        YLRichEditPara* pa = paras[a];
        // New text takes the format of the character it is put in front of, or the field's default
        // at a paragraph's end.
        const uint8_t format = aOff < static_cast<int32_t>(pa->length)
            ? pa->formats[aOff]
            : findCharFormat(defaultChar);
        if (pa->insert(h, static_cast<uint32_t>(aOff), format, text, text + length, length)) {
            // Split after every line break, each new paragraph after the previous one; the
            // list has room before a paragraph is cut, so a failed growth loses no text.
            uint16_t at = a;
            for (;;) {
                if (paraListCount == paraListCapacity) {
                    void* more = YLMemoryManager::realloc(h, paras,
                        (paraListCapacity + 16u) * static_cast<uint32_t>(sizeof(YLRichEditPara*)));
                    if (more == nullptr)
                        break;
                    paras = static_cast<YLRichEditPara**>(more);
                    paraListCapacity = static_cast<uint16_t>(paraListCapacity + 16);
                }
                // split hands back the part after a line break as a new paragraph, and null ends
                // the loop. Inserting "a\nb\nc" into an empty paragraph thus leaves three in the
                // list.
                YLRichEditPara* rest = paras[at]->split(h);
                if (rest == nullptr)
                    break;
                std::memmove(paras + at + 2, paras + at + 1,
                    (paraListCount - at - 1) * sizeof(YLRichEditPara*));
                paras[at + 1] = rest;
                ++paraListCount;
                ++at;
            }
        }
    }
    // Where a caret can show, a text that ends in a line break gets an empty paragraph after it,
    // so that the caret can stand on the new line.
    if (paraListCount > 0 && (!(flags & kRTReadOnly) || showCaretInDynamicText)) {
        const YLRichEditPara* lastPara = paras[paraListCount - 1];
        if (lastPara->length > 0
            && (lastPara->text[lastPara->length - 1] == '\r'
                || lastPara->text[lastPara->length - 1] == '\n'))
            addNewParagraph();
    }
    // Forces new totals and scroll limits even if the paragraphs that remain have no dirty
    // characters.
    dirtyLayout = 1;
    if (node != nullptr) {
        auto* n = static_cast<YLDisplayNode*>(node);
        n->markModified();
        // The edges, GL data and host-text textures drawn from the old text go.
        n->resetRenderData(0);
    }
    updateVariable();
}

// Scrolls while the selection is dragged, with the pointer given in device pixels. The end of the
// selection follows the pointer and its start stays where it is.
void YLRichEdit::doAutoScroll(int32_t x, int32_t y)
{
    auto* n = static_cast<YLDisplayNode*>(node);
    if (n == nullptr || (flags & (1u << 12)) || player->core == nullptr)
        return;
    const uint32_t now = hncb_GetTickCount(player);
    // At most one step is taken in 200 ticks. The subtraction is unsigned and masked, so it also
    // holds when the counter wraps: from 0xFFFFFFF0 to 0x60 is 112 ticks.
    if (((now - autoScrollTick) & 0x7FFFFFFF) < 200)
        return;
    autoScrollTick = now;
    const uint8_t s = n->display->subPixelShift;
    const int32_t index = getCursorPos(x << s, y << s);
    HNCoreFocus& focus = player->core->focus;
    if (index >= 0)
        focus.selectionEnd = static_cast<uint16_t>(index);
    YLMatrix toDevice;
    nodeDeviceMatrix(&toDevice);
    YLRect device;
    HNMatrix_transformRect(&toDevice, &bounds, &device);
    const YLRect pixels{device.xmin >> s, device.ymin >> s, device.xmax >> s, device.ymax >> s};
    // One line or 5 pixels for each step beyond an edge. The values may pass their limits here;
    // the updateMetrics call that follows on either path brings them back.
    if (y < pixels.ymin)
        --scroll;
    else if (y > pixels.ymax)
        ++scroll;
    if (!(flags & kRTWordWrap)) {
        if (x < pixels.xmin)
            hscroll -= 5;
        else if (x > pixels.xmax)
            hscroll += 5;
    }
    if (index >= 0)
        scrollBySelection(index);
    else
        updateMetrics(nullptr);
    n->markModified();
}

// Measures a text without a field on the stage, by laying it out in a temporary one with the given
// format. Results are in pixels.
void YLRichEdit::estimateMetrics(const YLTextFormat* format, const char* text, int32_t maxWidth,
    int32_t* width, int32_t* height, int32_t* ascent, int32_t* descent, HNPlayer* player,
    YLContent* content, bool embedded)
{
    *width = *height = *ascent = *descent = 0;
    YLRichEdit t{};
    t.initialize(nullptr, player);
    t.content = content;
    // From version 8 on, updateMetrics leaves the spaces at the end of wrapped lines without
    // width, unless bit 28 of the flags asks otherwise.
    t.version = 8;
    t.flags = kRTMultiline | (embedded ? 1u << 8 : 0u);
    t.autoSize = 1;
    t.defaultChar.apply(format, player);
    t.defaultPara.apply(format);
    // The largest integer stands for no limit, and the text is then laid out without word wrap.
    if (maxWidth != 0x7FFFFFFF) {
        t.flags |= kRTWordWrap;
        HNRect_set(&t.bounds, -80, -80, maxWidth * 20 - 80, 0);
    } else {
        HNRect_set(&t.bounds, -80, -80, 0, 0);
    }
    t.applyDefaultFormat();
    t.setTextNative(text != nullptr ? text : "");
    // This also resolves the fonts, so the default format's ascent and descent are valid only from
    // here on and must be read before finalize.
    t.updateMetrics(nullptr);
    int32_t lines = 0, w = 0, h = 0;
    t.getTotalSize(&lines, &w, &h, false);
    // An empty text has no extent, though its one empty line has a height.
    const bool empty = text == nullptr || text[0] == 0;
    *width = empty ? 0 : w / 20;
    *height = empty ? 0 : h / 20;
    *ascent = t.defaultChar.ascent / 20;
    *descent = t.defaultChar.descent / 20;
    t.finalize();
}
