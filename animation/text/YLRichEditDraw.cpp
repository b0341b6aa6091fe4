// Drawing of a text field: background and border, the lines of the visible paragraphs from the
// scroll line down with their alignment, each character at its pen point in its run colour
// (white on a black rectangle inside the selection, "*" for passwords), underlines, the
// bullet, and the caret. Device-font fields draw upright only. The pieces go to the display's
// text list (what a frame shows, for the embedding queries) or, for the software renderer,
// become edges of the node: solid rectangles on whole pixels and the glyph outlines of the
// embedded font, each piece above the earlier ones.
#include <cstring>

#include "HNCore.h"
#include "HNFontPool.h"
#include "HNPlayer.h"
#include "HNShapeParser.h"
#include "HNTextTextureList.h"
#include "VZGLText.h"
#include "YLDisplay.h"
#include "YLElement.h"
#include "YLRichEdit.h"

struct HNTextRasterPass {
    YLDisplayNode* node; // the edges and fill styles land on its lists
    uint32_t nextKey;    // drawing order of the styles
    // Host pass: no edges, the device-font runs meeting `visible` (device pixels) go to the
    // host's text-out entry, clipped to it.
    bool hostRuns;
    YLRect visible;
    const HNCanvas* target; // an off-screen target of the runs, or none
    // GL pass: the pieces are drawn on the GL surface at once, in emission order; the
    // device-font runs meeting `visible` go into `textures`.
    const VZGLRenderNode* gl = nullptr;
    HNTextTextureList* textures = nullptr;
};

namespace {

struct Pen {
    YLDisplay* display;
    const YLMatrix* matrix;
    uint32_t depth;
    HNTextRasterPass* raster;
    uint8_t shift; // device units to pixels
};

// Twips rounded to whole pixels.
int32_t wholePixel(int32_t v)
{
    const int32_t t = v + 10;
    return (t >= 0 ? t / 20 : (t - 19) / 20) * 20;
}

HNFillStyle* solidStyle(const Pen& pen, const uint8_t colour[4])
{
    YLDisplayNode* n = pen.raster->node;
    HNFillStyle* style = HNFillStyleList_addFillStyle(
        &n->fillStyles, pen.display->heap, pen.display->raster, ++pen.raster->nextKey & 0xFFFF);
    if (style == nullptr)
        return nullptr;
    style->colour = HNColor2{colour[0], colour[1], colour[2], colour[3]};
    HNFillStyle_makeSolid(style, nullptr);
    return style;
}

void addRect(const Pen& pen, HNFillStyle* style, const uint8_t glColour[4], int32_t x0, int32_t y0,
    int32_t x1, int32_t y1)
{
    YLRect r{wholePixel(x0 < x1 ? x0 : x1), wholePixel(y0 < y1 ? y0 : y1),
        wholePixel(x0 < x1 ? x1 : x0), wholePixel(y0 < y1 ? y1 : y0)};
    if (r.xmax <= r.xmin || r.ymax <= r.ymin)
        return;
    if (pen.raster->gl != nullptr) {
        YLRect device;
        HNMatrix_transformRect(pen.matrix, &r, &device);
        const uint8_t s = pen.shift;
        const YLRect pixels{device.xmin >> s, device.ymin >> s, device.xmax >> s, device.ymax >> s};
        VZGLEditText_fillRect(pixels, glColour, *pen.raster->gl);
        return;
    }
    HNEdgeList_addRect(&pen.raster->node->edges, &r, pen.matrix, style, pen.display->heap);
}

// One character of an embedded font as outline edges: the glyph scaled by the format's size
// (units of 1/20480 em for fonts in twentieths, 1/1024 em otherwise) with its origin at the
// pen on the baseline.
void addGlyph(const Pen& pen, const YLCharFormat* f, uint16_t code, int32_t x, int32_t y,
    const uint8_t colour[4])
{
    if (f == nullptr || !(f->style & kCFEmbeddedFont) || f->fontHandle == nullptr)
        return;
    const auto* font = static_cast<const YLElementFont*>(f->fontHandle);
    HNPlayer* player = pen.display->core != nullptr ? pen.display->core->player : nullptr;
    const uint16_t index
        = font->findGlyphIndexForCode(YLCharFormat::embeddedFontCode(code, player));
    if (index == 0xFFFF || index >= font->glyphCount || font->glyphs == nullptr)
        return;
    const YLElementShape& glyph = font->glyphs[index];
    if (glyph.records == nullptr || glyph.recordsLength == 0)
        return;
    if (font->fontFlags & kYLFontSmallText) {
        x = wholePixel(x);
        y = wholePixel(y);
    }
    const int32_t scale = (font->fontFlags & kYLFontUnits20)
        ? static_cast<int32_t>((int64_t{f->size} << 16) / 20480)
        : static_cast<int32_t>(f->size) * 64;
    const YLMatrix local{scale, 0, 0, scale, x, y};
    YLMatrix m;
    HNMatrix_multiply(&local, pen.matrix, &m);
    if (pen.raster->gl != nullptr) {
        // The glyph shape keeps its GL geometry; each draw gives it this run's colour.
        (void)VZGLText_drawGlyph(const_cast<YLElementShape*>(&glyph), colour, m, *pen.raster->gl);
        return;
    }
    HNFillStyle* style = solidStyle(pen, colour);
    if (style == nullptr)
        return;
    YLDisplayNode* n = pen.raster->node;
    HNShapeTarget target{};
    target.raster = pen.display->raster;
    target.heap = pen.display->heap;
    target.edges = &n->edges;
    target.fillStyles = &n->fillStyles;
    target.context = n;
    HNShapeParser parser;
    HNShapeParser_initialize(&parser, glyph.records, glyph.recordsLength, &m, &target);
    parser.windingFill = 1;
    parser.fillCount = 1;
    parser.fills[1] = style;
    // A glyph whose records run out still keeps the edges made so far.
    (void)HNShapeParser_makeEdges(&parser, false, false, nullptr);
    HNShapeParser_finalize(&parser);
}

// A piece of the field as edges: rectangles filled, lines and the caret one pixel wide, the
// border as a one-pixel frame inside the field's bounds.
void toEdges(const Pen& pen, uint8_t kind, uint16_t code, int32_t x, int32_t y, int32_t x2,
    int32_t y2, const uint8_t colour[4], const YLCharFormat* f)
{
    if (kind == kHNTextGlyph) {
        addGlyph(pen, f, code, x, y, colour);
        return;
    }
    HNFillStyle* style = pen.raster->gl != nullptr ? nullptr : solidStyle(pen, colour);
    if (style == nullptr && pen.raster->gl == nullptr)
        return;
    if (kind == kHNTextRect) {
        addRect(pen, style, colour, x, y, x2, y2);
    } else if (y == y2) {
        addRect(pen, style, colour, x, y, x2, y + 20);
    } else if (x == x2) {
        addRect(pen, style, colour, x, y, x + 20, y2);
    } else {
        addRect(pen, style, colour, x, y, x2, y + 20);
        addRect(pen, style, colour, x, y2 - 20, x2, y2);
        addRect(pen, style, colour, x, y + 20, x + 20, y2 - 20);
        addRect(pen, style, colour, x2 - 20, y + 20, x2, y2 - 20);
    }
}

void mapPoint(const Pen& pen, int32_t x, int32_t y, int32_t* dx, int32_t* dy)
{
    const int64_t px = ((int64_t{x} * pen.matrix->a + int64_t{y} * pen.matrix->c + 0x8000) >> 16)
        + pen.matrix->tx;
    const int64_t py = ((int64_t{x} * pen.matrix->b + int64_t{y} * pen.matrix->d + 0x8000) >> 16)
        + pen.matrix->ty;
    const uint8_t s = pen.shift;
    *dx = static_cast<int32_t>(px >> s);
    *dy = static_cast<int32_t>(py >> s);
}

uint8_t mix(uint8_t value, int16_t mult, int16_t add)
{
    const int32_t v = ((value * mult) >> 8) + add;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void emit(const Pen& pen, uint8_t kind, uint16_t code, int32_t x, int32_t y, int32_t x2, int32_t y2,
    const uint8_t colour[4], const YLCharFormat* format = nullptr)
{
    if (pen.raster != nullptr) {
        if (!pen.raster->hostRuns)
            toEdges(pen, kind, code, x, y, x2, y2, colour, format);
        return;
    }
    HNTextItem item{};
    item.kind = kind;
    item.code = code;
    mapPoint(pen, x, y, &item.x, &item.y);
    mapPoint(pen, x2, y2, &item.x2, &item.y2);
    item.red = colour[0];
    item.green = colour[1];
    item.blue = colour[2];
    item.alpha = colour[3];
    item.depth = pen.depth;
    pen.display->addTextItem(item);
}

} // namespace

uint8_t YLRichEdit::makeRasterEdges(const YLMatrix* matrix, const YLCxform* cxform)
{
    auto* n = static_cast<YLDisplayNode*>(node);
    if (n == nullptr || n->display == nullptr || n->display->raster == nullptr
        || n->edges != nullptr || n->fillStyles != nullptr)
        return 0;
    HNTextRasterPass pass{n, 0, false, {}, nullptr};
    makeEdges(matrix, cxform, n->depth, &pass);
    return n->edges != nullptr ? 1 : 0;
}

void YLRichEdit::renderGL(const YLMatrix* matrix, const YLCxform* cxform, const VZGLRenderNode& gl,
    HNTextTextureList* textures)
{
    auto* n = static_cast<YLDisplayNode*>(node);
    if (n == nullptr || n->display == nullptr || n->display->raster == nullptr)
        return;
    const YLRect surface{0, 0, n->display->surfaceWidth, n->display->surfaceHeight};
    HNTextRasterPass pass{n, 0, false, surface, nullptr, &gl, textures};
    if (textures != nullptr)
        HNTextTextureList_begin(textures);
    makeEdges(matrix, cxform, n->depth, &pass);
    if (textures == nullptr)
        return;
    HNTextTextureList_end(textures, player);
    HNTextTextureList_render(textures, gl);
}

void YLRichEdit::drawHostText(
    const YLMatrix* matrix, const YLCxform* cxform, const YLRect* visible, const HNCanvas* target)
{
    auto* n = static_cast<YLDisplayNode*>(node);
    if (n == nullptr || n->display == nullptr || (flags & kRTEmbeddedFonts))
        return;
    HNTextRasterPass pass{n, 0, true, *visible, target};
    makeEdges(matrix, cxform, n->depth, &pass);
}

void YLRichEdit::makeEdges(
    const YLMatrix* matrix, const YLCxform* cxform, uint32_t depth, HNTextRasterPass* pass)
{
    auto* n = static_cast<YLDisplayNode*>(node);
    if (n == nullptr || n->display == nullptr)
        return;
    const bool embedded = (flags & (1u << 8)) != 0;
    // Device text is drawn upright only.
    if (!embedded && (matrix->b != 0 || matrix->c != 0 || matrix->a < 0 || matrix->d < 0))
        return;
    updateMetrics(nullptr);
    const Pen pen{n->display, matrix, depth, pass,
        pass != nullptr ? n->display->rasterShift() : n->display->subPixelShift};
    auto through = [&](const uint8_t c[4], uint8_t out[4]) {
        out[0] = mix(c[0], cxform->multRed, cxform->addRed);
        out[1] = mix(c[1], cxform->multGreen, cxform->addGreen);
        out[2] = mix(c[2], cxform->multBlue, cxform->addBlue);
        out[3] = mix(c[3], cxform->multAlpha, cxform->addAlpha);
    };
    if (flags & (1u << 24)) {
        uint8_t c[4];
        through(background, c);
        emit(pen, kHNTextRect, 0, bounds.xmin, bounds.ymin, bounds.xmax, bounds.ymax, c);
    }
    if (flags & (1u << 11)) {
        uint8_t c[4];
        through(border, c);
        emit(pen, kHNTextLine, 0, bounds.xmin, bounds.ymin, bounds.xmax, bounds.ymax, c);
    }
    HNCore* core = player->core;
    // A focused input field that the host is not editing is darkened as its focus mark.
    if (core != nullptr && core->focus.focusMark == 2 && core->focus.focus == n
        && core->focus.inputField != n && !(flags & kRTReadOnly)) {
        const uint8_t tint[4] = {0, 0, 0, 50};
        emit(pen, kHNTextRect, 0, bounds.xmin, bounds.ymin, bounds.xmax, bounds.ymax, tint);
    }
    YLRect area = bounds;
    HNRect_shrink(&area, 40);
    if (HNRect_isEmpty(&area) || area.xmax <= area.xmin)
        return;
    // Selection and caret: shown for the focused field or the one under host input.
    int32_t selStart = -1, selEnd = -1, caret = -1;
    if (core != nullptr) {
        const HNCoreFocus& f = core->focus;
        const bool mine = f.focus == n || f.inputField == n;
        if (mine && f.selectionStart != 0xFFFF) {
            selStart = f.selectionStart < f.selectionEnd ? f.selectionStart : f.selectionEnd;
            selEnd = f.selectionStart < f.selectionEnd ? f.selectionEnd : f.selectionStart;
            if (selStart == selEnd) {
                const bool blinkShows = f.blinkCounter < f.blinkPeriod;
                if ((f.inputField == n || f.showCaretInDynamicText) && blinkShows)
                    caret = selEnd;
                selStart = selEnd = -1;
            }
        }
    }
    uint8_t caretColour[4];
    through(defaultChar.color, caretColour);
    const uint8_t black[4] = {0, 0, 0, 255};
    const uint8_t white[4] = {255, 255, 255, 255};
    // Clip markers: the field under host input shows everything it can scroll to.
    const uint8_t clip
        = core != nullptr && core->focus.inputField == n ? 0 : (clipMethod <= 3 ? clipMethod : 0);
    const int32_t hScroll = (flags & kRTWordWrap) || clip != 0 ? 0 : hscroll;
    const char16_t marker = clip == 2 ? u'\u2025' : u'\u2026';
    auto markerWidth = [&](const YLCharFormat* f) {
        if (clip < 2)
            return 0;
        int32_t w = 0, h = 0;
        if (embedded)
            f->getTextExtentEmbed(&marker, 1, &w, &h, player);
        else
            f->getTextExtentDevice(&marker, 1, &w, &h, player);
        return w;
    };
    // Device fonts: characters gather into runs of one format, colour and selection state on
    // a line, which the host draws.
    YLRect deviceClip{};
    mapPoint(pen, area.xmin, area.ymin, &deviceClip.xmin, &deviceClip.ymin);
    mapPoint(pen, area.xmax, area.ymax, &deviceClip.xmax, &deviceClip.ymax);
    struct Run {
        const char16_t* text = nullptr;
        uint16_t count = 0;
        int32_t x = 0, top = 0, height = 0;
        const YLCharFormat* format = nullptr;
        uint8_t colour[4] = {};
    } run;
    // The host draws runs only in a renderer's host pass, where they meet the area redrawn.
    auto flushRun = [&](int32_t endX) {
        if (embedded || run.count == 0)
            return;
        const uint16_t count = run.count;
        run.count = 0;
        if (pass == nullptr || (!pass->hostRuns && pass->textures == nullptr))
            return;
        HNTextInfoW info{};
        info.text = run.text;
        info.count = count;
        mapPoint(pen, run.x, run.top, &info.xmin, &info.ymin);
        mapPoint(pen, endX, run.top + run.height, &info.xmax, &info.ymax);
        const YLRect box{info.xmin, info.ymin, info.xmax, info.ymax};
        if (!HNRect_hasIntersection(&box, &pass->visible))
            return;
        HNRect_intersection(&deviceClip, &pass->visible, &info.clip);
        info.red = run.colour[0];
        info.green = run.colour[1];
        info.blue = run.colour[2];
        info.alpha = run.colour[3];
        if (pass->textures != nullptr) {
            if (const HNFontPoolEntry* face = run.format->hostFontEntry(player)) {
                info.font = face->hostFont;
                (void)VZGLCharFormat_drawTextDevice(
                    pass->textures, &info, HNTextTextureList_faceKey(face), player);
            }
            return;
        }
        run.format->drawTextDevice(&info, player, pass->target);
    };
    auto addToRun = [&](const char16_t* text, const YLCharFormat* f, const uint8_t colour[4],
                        int32_t x, int32_t top, int32_t height, bool alone) {
        if (embedded)
            return;
        if (run.count != 0
            && (alone || f != run.format || std::memcmp(colour, run.colour, 4) != 0
                || run.top != top || text != run.text + run.count))
            flushRun(x);
        if (run.count == 0) {
            run.text = text;
            run.x = x;
            run.top = top;
            run.height = height;
            run.format = f;
            std::memcpy(run.colour, colour, 4);
        }
        ++run.count;
    };
    int32_t lineTop = 0, lineHeight = 0;
    auto drawMarker = [&](const YLCharFormat* f, int32_t x, int32_t baseline) {
        if (clip < 2)
            return;
        uint8_t c[4];
        through(f->color, c);
        emit(pen, kHNTextGlyph, marker, x, baseline, x, baseline, c, f);
        flushRun(x);
        addToRun(&marker, f, c, x, lineTop, lineHeight, true);
        flushRun(x + markerWidth(f));
    };
    int32_t penY = area.ymin;
    // Bottom and centre alignment move the text down by the room it leaves (centred on whole
    // pixels); a field without text measures a space.
    if (verticalAlign == 1 || verticalAlign == 2) {
        int32_t textHeight = 0;
        if (paraListCount == 0) {
            const char16_t space = u' ';
            int32_t w = 0;
            if (embedded)
                defaultChar.getTextExtentEmbed(&space, 1, &w, &textHeight, player);
            else
                defaultChar.getTextExtentDevice(&space, 1, &w, &textHeight, player);
        } else {
            int32_t lines = 0, width = 0;
            getTotalSize(&lines, &width, &textHeight, false);
        }
        const int32_t extra = area.ymax - area.ymin - textHeight;
        if (extra > 0)
            penY += verticalAlign == 1 ? extra : extra / 40 * 20;
    }
    int32_t line = 0, before = 0;
    bool firstVisible = true, walkEnded = false;
    int32_t caretX = INT32_MIN, caretY = 0, caretH = defaultChar.ascent + defaultChar.descent;
    for (uint16_t i = 0; i < paraListCount && !walkEnded; ++i) {
        const YLRichEditPara* p = paras[i];
        const YLParaFormat* pf = paraFormatOf(p);
        int32_t index = 0;
        for (uint16_t l = 0; l < p->lineCount; ++l, ++line) {
            const YLRichEditLine& ln = p->lines[l];
            if (line + 1 < scroll) {
                index = ln.end;
                continue;
            }
            if (penY >= area.ymax)
                break;
            if (clip != 0 && !firstVisible && penY + ln.height > area.ymax) {
                walkEnded = true;
                break;
            }
            firstVisible = false;
            int32_t x = getPtX(&ln, &area, pf, hScroll, l == 0);
            const int32_t baseline = penY + ln.ascent;
            lineTop = penY;
            lineHeight = ln.height;
            // Justified wrapping paragraphs place every character on its own.
            const bool oneByOne
                = (flags & kRTPassword) || (pf->align == 3 && (flags & kRTWordWrap));
            // A line too wide for a field without wrap is watched for the marker; a wrapping
            // paragraph's line whose next line would not fit below gets it at its end.
            const bool watched
                = clip != 0 && !(flags & kRTWordWrap) && ln.width > area.xmax - area.xmin;
            const bool marked = clip != 0 && (flags & kRTWordWrap) && p->lineCount >= 2
                && l + 1 < p->lineCount
                && area.ymax < baseline + ln.height + pf->leading + p->lines[l + 1].height;
            bool paraEnded = false;
            if (l == 0 && pf->bullet) {
                uint8_t c[4];
                through(charFormatAt(p->paraFormat)->color, c);
                emit(pen, kHNTextGlyph, 0x2022, x - 360, baseline, x - 360, baseline, c,
                    charFormatAt(p->paraFormat));
            }
            for (; index < ln.end; ++index) {
                const char16_t ch = p->text[index];
                const YLCharFormat* f = charFormatAt(p->formats[index]);
                const int32_t w = p->metrics[2 * index];
                const int32_t overall = before + index;
                if (overall == caret && caretX == INT32_MIN) {
                    caretX = x;
                    caretY = penY;
                    caretH = embedded ? caretH : ln.height;
                }
                if (x > area.xmax) {
                    flushRun(x);
                    paraEnded = true;
                    break;
                }
                if (watched && x + w + markerWidth(f) > area.xmax) {
                    drawMarker(f, x, baseline);
                    paraEnded = true;
                    break;
                }
                const bool selected = overall >= selStart && overall < selEnd;
                uint8_t colour[4];
                through(f->color, colour);
                if (selected)
                    emit(pen, kHNTextRect, 0, x, penY, x + w + f->letterSpacing,
                        penY + ln.height + pf->leading, black);
                if (ch != '\r' && ch != '\n') {
                    const uint16_t code = (flags & kRTPassword) ? u'*' : ch;
                    emit(pen, kHNTextGlyph, code, x, baseline, x, baseline,
                        selected ? white : colour, f);
                    static const char16_t star = u'*';
                    addToRun((flags & kRTPassword) ? &star : p->text + index, f,
                        selected ? white : colour, x, penY, ln.height, oneByOne);
                    // Underlines end at the right margin.
                    const int32_t lineEnd = area.xmax - pf->rightMargin;
                    if ((f->style & kCFUnderline) && x < lineEnd) {
                        const int32_t y = baseline + (ln.height - ln.ascent) / 2 - 20;
                        emit(pen, kHNTextLine, 0, x, y, x + w < lineEnd ? x + w : lineEnd, y,
                            colour);
                    }
                }
                x += w + f->letterSpacing;
            }
            flushRun(x);
            if (marked && !paraEnded) {
                drawMarker(charFormatAt(p->formats[ln.end > 0 ? ln.end - 1 : 0]), x, baseline);
                paraEnded = true;
            }
            if (before + index == caret && caretX == INT32_MIN && i + 1 == paraListCount
                && l + 1 == p->lineCount) {
                caretX = x;
                caretY = penY;
            }
            penY += ln.height + pf->leading;
            if (paraEnded) {
                // The rest of the paragraph is not drawn; the pen still passes its lines.
                for (uint16_t k = static_cast<uint16_t>(l + 1); k < p->lineCount; ++k, ++line)
                    penY += p->lines[k].height + pf->leading;
                index = ln.end;
                break;
            }
        }
        before += static_cast<int32_t>(p->length);
    }
    if (caret >= 0) {
        if (caretX == INT32_MIN) {
            // A caret past the drawn lines sits at the pen; in a field without text where an
            // empty line would start.
            const YLParaFormat& d = defaultPara;
            const int32_t bullet = d.bullet ? 720 : 0;
            if (paraListCount != 0)
                caretX = area.xmin + d.leftMargin + d.indent;
            else if (d.align == 1)
                caretX = area.xmax - d.rightMargin;
            else if (d.align == 2)
                caretX = (area.xmax + area.xmin + d.leftMargin + d.blockIndent + d.indent
                             - d.rightMargin + bullet)
                    / 40 * 20;
            else
                caretX = area.xmin + d.leftMargin + d.blockIndent + d.indent + bullet;
            caretY = penY;
        }
        if (caretX >= area.xmax)
            caretX -= 20;
        emit(pen, kHNTextCaret, 0, caretX, caretY, caretX, caretY + caretH, caretColour);
        HNRect_set(&this->caret, caretX, caretY, caretX + 20, caretY + caretH);
    }
}
