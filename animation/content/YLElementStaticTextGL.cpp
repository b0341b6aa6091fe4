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
            // A record whose font is missing goes on with the font and height before it.
            if (HNTextRecord_font(r) != nullptr) {
                font = r->font;
                height = r->height;
            }
        }
        const int32_t scale = HNTextRecord_glyphScale(font, height);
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
