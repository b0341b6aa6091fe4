// Static text in the software renderer: the records walked in order as the GL renderer walks
// them, each glyph's outline made into the node's edges at the pen, scaled by the record's
// height, filled by the non-zero rule in the record's colour under the colour transform.
#include "HNRaster.h"
#include "HNShapeParser.h"
#include "YLDictionary.h"
#include "YLDisplay.h"
#include "YLElement.h"

uint8_t YLElementStaticText::makeEdges(
    const YLMatrix* m, const YLCxform* cx, YLDisplayNode* node, uint8_t mask, const YLRect*)
{
    if (node == nullptr || node->edges != nullptr || node->fillStyles != nullptr
        || node->display == nullptr || node->display->raster == nullptr)
        return 0;
    YLMatrix text;
    HNMatrix_multiply(&matrix, m, &text);
    HNShapeTarget target{};
    target.raster = node->display->raster;
    target.heap = node->display->heap;
    target.edges = &node->edges;
    target.fillStyles = &node->fillStyles;
    target.context = node;
    YLElementFont* font = nullptr;
    uint16_t height = 0;
    HNColor2 colour{0, 0, 0, 255};
    int32_t x = 0, y = 0;
    uint32_t key = 0;
    for (HNTextRecord* r = records; r != nullptr; r = r->next) {
        if (r->flags & kHNTextHasX)
            x = r->x;
        if (r->flags & kHNTextHasY)
            y = r->y;
        if (r->flags & kHNTextHasColour)
            colour = HNColor2{r->colour.red, r->colour.green, r->colour.blue, r->colour.alpha};
        if (r->flags & kHNTextHasFont) {
            // A record whose font is missing goes on with the font and height before it.
            if (HNTextRecord_font(r) != nullptr) {
                font = r->font;
                height = r->height;
            }
        }
        const int32_t scale = HNTextRecord_glyphScale(font, height);
        HNFillStyle* style = nullptr;
        for (uint32_t i = 0; i < r->glyphCount; ++i) {
            const HNGlyphEntry& g = r->glyphs[i];
            if (font != nullptr && font->glyphs != nullptr && g.index < font->glyphCount
                && font->glyphs[g.index].records != nullptr) {
                if (style == nullptr) {
                    style = HNFillStyleList_addFillStyle(
                        &node->fillStyles, target.heap, target.raster, ++key & 0xFFFF);
                    if (style == nullptr)
                        return node->edges != nullptr ? 1 : 0;
                    style->colour = colour;
                    HNFillStyle_makeSolid(style, cx);
                }
                const YLMatrix local{scale, 0, 0, scale, x, y};
                YLMatrix glyph;
                HNMatrix_multiply(&local, &text, &glyph);
                const YLElementShape& shape = font->glyphs[g.index];
                HNShapeParser parser;
                HNShapeParser_initialize(
                    &parser, shape.records, shape.recordsLength, &glyph, &target);
                parser.windingFill = 1;
                parser.fillCount = 1;
                parser.fills[1] = style;
                // A glyph whose records run out keeps the edges made so far.
                (void)HNShapeParser_makeEdges(&parser, false, mask != 0, nullptr);
                HNShapeParser_finalize(&parser);
            }
            x += g.advance;
        }
    }
    return node->edges != nullptr ? 1 : 0;
}
