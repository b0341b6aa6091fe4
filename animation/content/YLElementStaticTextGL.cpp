// Static text on GL: the records walked in order, each glyph drawn as its font's glyph shape
// at the pen, scaled by the record's height, in the record's colour.
#include "HNRaster.h"
#include "VZGLShape.h"
#include "VZGLText.h"
#include "YLDictionary.h"
#include "YLDisplay.h"
#include "YLElement.h"

int32_t YLElementStaticText::renderGL(const VZGLRenderNode& gl, YLDisplayNode* node)
{
    if (node == nullptr)
        return 0;
    YLMatrix text;
    HNMatrix_multiply(&matrix, &node->renderMatrix, &text);
    YLElementFont* font = nullptr;
    uint16_t height = 0;
    uint8_t colour[4] = {0, 0, 0, 255};
    int32_t x = 0, y = 0;
    for (HNTextRecord* r = records; r != nullptr; r = r->next) {
        if (r->flags & kHNTextHasX)
            x = r->x;
        if (r->flags & kHNTextHasY)
            y = r->y;
        if (r->flags & kHNTextHasColour) {
            colour[0] = r->colour.red;
            colour[1] = r->colour.green;
            colour[2] = r->colour.blue;
            colour[3] = r->colour.alpha;
        }
        if (r->flags & kHNTextHasFont) {
            // Looked up once, whether or not the id names a font; a record whose font is
            // missing goes on with the font and height before it.
            if (r->font == nullptr && r->dictionary != nullptr) {
                YLElement* e = r->dictionary->getElement(r->fontId);
                if (e != nullptr && e->kind == kYLElementFont)
                    r->font = static_cast<YLElementFont*>(e);
                r->dictionary = nullptr;
            }
            if (r->font != nullptr) {
                font = r->font;
                height = r->height;
            }
        }
        const int32_t scale = font != nullptr && (font->fontFlags & kYLFontUnits20)
            ? int32_t(height) * 65536 / 20480
            : int32_t(height) * 64;
        for (uint32_t i = 0; i < r->glyphCount; ++i) {
            const HNGlyphEntry& g = r->glyphs[i];
            if (font != nullptr && font->glyphs != nullptr && g.index < font->glyphCount) {
                const YLMatrix local{scale, 0, 0, scale, x, y};
                YLMatrix m;
                HNMatrix_multiply(&local, &text, &m);
                (void)VZGLText_drawGlyph(&font->glyphs[g.index], colour, m, gl);
            }
            x += g.advance;
        }
    }
    return 1;
}
