// Glyphs and text-field rectangles on GL (see VZGLText.h).
#include "VZGLText.h"

#include <algorithm>
#include <cstring>

#include <GLES2/gl2.h>

#include "HNRaster.h"
#include "HNTexture.h"
#include "shaders/ShaderDispatch.h"
#include "VZGLShape.h"
#include "YLElementBase.h"

// Draws glyph shapes, flat quads and coverage textures through the node's shader dispatch, and
// narrows the GL scissor box to a rectangle. A glyph's shape set gets its fill colour and goes to
// the shape renderer with a view matrix made by VZGL_pixelMatrix. The quad and coverage calls
// instead clear both matrices and pass their corners as they are, from local arrays, which is why
// they unbind the array buffer first.
void VZGL_pixelMatrix(float* n, const YLMatrix& m, uint8_t shift)
{
    std::memset(n, 0, 16 * sizeof(float));
    // The 20 undoes the division of the vertices by 20, and 65536 removes the 16.16 scale: a
    // coefficient of 65536 gives 20 at shift 0 and 10 at shift 1. The translation below is divided
    // for the shift alone.
    const float unit = 20.0f / 65536.0f / float(1 << shift);
    n[0] = float(m.a) * unit;
    n[1] = float(m.b) * unit;
    n[4] = float(m.c) * unit;
    n[5] = float(m.d) * unit;
    n[10] = 1.0f;
    n[12] = float(m.tx) / float(1 << shift);
    n[13] = float(m.ty) / float(1 << shift);
    n[15] = 1.0f;
}

// Returns 0 when there is nothing to draw with, and 1 once the renderer was called, whatever it
// returned.
int32_t VZGLText_drawGlyph(
    YLElement* glyph, const uint8_t colour[4], const YLMatrix& m, const VZGLRenderNode& node)
{
    if (glyph == nullptr || node.shaders == nullptr || node.raster == nullptr)
        return 0;
    VZGLShapeSource source{};
    VZGLShapeListSet* set = glyph->glShapeSet(&source, nullptr);
    if (set == nullptr || source.records == nullptr)
        return 0;
    set->forgetStale(node.raster);
    const HNColor2 c{colour[0], colour[1], colour[2], colour[3]};
    if (set->analyzed) {
        // The glyph's single fill leads the drawing order; an empty glyph kept none.
        VZGLShape* first = set->order.head;
        if (first == nullptr)
            return 0;
        if (first->kind == VZGLShape::kSolid)
            static_cast<VZGLShapeSolid*>(first)->colour = c;
    } else {
        // Fills are numbered from 1. A missing first one is added here, and a later draw before
        // the analysis finds it again instead of adding another.
        VZGLShape* fill = set->fills.at(1);
        if (fill == nullptr)
            fill = set->fills.add(&set->order, VZGLShape::kSolid, node.raster);
        if (fill == nullptr || fill->kind != VZGLShape::kSolid)
            return 0;
        static_cast<VZGLShapeSolid*>(fill)->colour = c;
    }
    // Vertices are in em units / 20; the matrix takes them to pixels.
    float view[16];
    VZGL_pixelMatrix(view, m, uint8_t(node.raster->qualityShift));
    if (VZGLShape_renderShape(&source, set, node, view, false) != 0)
        (void)glyph->refGLVGRenderData();
    return 1;
}

// The corners are x, y pairs in order round the outline, as the fan draws triangles 0-1-2 and
// 0-2-3.
void VZGLEditText_fillQuad(
    const float corners[8], const uint8_t colour[4], const VZGLRenderNode& node)
{
    if (node.shaders == nullptr)
        return;
    float positions[12];
    for (int i = 0; i < 4; ++i) {
        positions[i * 3] = corners[i * 2];
        positions[i * 3 + 1] = corners[i * 2 + 1];
        positions[i * 3 + 2] = 0;
    }
    const float c[4] = {float(colour[0]) / 255.0f, float(colour[1]) / 255.0f,
        float(colour[2]) / 255.0f, float(colour[3]) / 255.0f};
    // With a buffer bound, GL would take the positions pointer as an offset into it rather than as
    // an address.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ShaderDispatch* shaders = node.shaders;
    shaders->setGroup(kGroupSolid)->clearModelMatrix()->clearViewMatrix();
    shaders->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, c);
    shaders->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, positions);
    shaders->executeDrawArrays(GL_TRIANGLE_FAN, 0, 4, false);
}

void VZGLEditText_fillRect(const YLRect& r, const uint8_t colour[4], const VZGLRenderNode& node)
{
    if (r.xmax <= r.xmin || r.ymax <= r.ymin)
        return;
    const float x0 = float(r.xmin), y0 = float(r.ymin), x1 = float(r.xmax), y1 = float(r.ymax);
    const float corners[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    VZGLEditText_fillQuad(corners, colour, node);
}

void VZGLText_drawCoverage(const HNTexture* texture, int32_t x, int32_t y, const uint8_t rgb[3],
    const VZGLRenderNode& node)
{
    if (texture == nullptr || node.shaders == nullptr || node.raster == nullptr)
        return;
    // The colour is added to the texture's black; its alpha is the coverage.
    const float add[4]
        = {float(rgb[0]) / 255.0f, float(rgb[1]) / 255.0f, float(rgb[2]) / 255.0f, 0};
    // Pure red over a texel of alpha 0.5 comes out as (1, 0, 0, 0.5).
    const float multiply[4] = {0, 0, 0, 1};
    ShaderDispatch* shaders = node.shaders;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (int32_t i = 0; i < int32_t(texture->columns) * int32_t(texture->rows); ++i) {
        const HNTexturePiece& p = texture->pieces[i];
        if (p.name == 0 || p.width <= 0 || p.height <= 0)
            continue;
        const float x0 = float(x + int32_t(p.x)), y0 = float(y + int32_t(p.y));
        const float x1 = x0 + float(p.uploadWidth), y1 = y0 + float(p.uploadHeight);
        const float positions[12] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
        // Past the texture's side the last texel repeats; a taller run than the texture maps
        // its rows over one row less than it has.
        const float u = p.uploadWidth == p.width ? 1.0f : float(p.uploadWidth) / float(p.width);
        // For a run 40 high on a texture 32 high, v is 39 / 32, about 1.22; GL_CLAMP_TO_EDGE below
        // turns what lies past 1 into the last row.
        const float v
            = p.uploadHeight == p.height ? 1.0f : float(p.uploadHeight - 1) / float(p.height);
        const float coordinates[8] = {0, 0, u, 0, u, v, 0, v};
        shaders->setGroup(kGroupTexture)->clearModelMatrix()->clearViewMatrix();
        shaders->sendChannelUniform(kChannelAddColor, kTypeVec4, add);
        shaders->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, multiply);
        shaders->sendChannelTexture(kChannelTexture, kTypeSampler2D, p.name,
            node.raster->bitmapTextureFilter, GL_CLAMP_TO_EDGE);
        shaders->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, positions);
        shaders->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, coordinates);
        shaders->executeDrawArrays(GL_TRIANGLE_FAN, 0, 4, false);
    }
}

// The rectangle counts y downwards from the top, GL's scissor box upwards from the bottom, and h
// is the height that converts between them. Returns 0 without touching the scissor when nothing
// remains, so the caller must then skip its drawing; on success the earlier box is overwritten and
// not saved.
int32_t VZGLEditText_clip(const YLRect& p, int32_t h)
{
    int32_t x0 = p.xmin, y0 = p.ymin, x1 = p.xmax, y1 = p.ymax;
    if (glIsEnabled(GL_SCISSOR_TEST)) {
        GLint box[4];
        glGetIntegerv(GL_SCISSOR_BOX, box);
        x0 = std::max(x0, box[0]);
        x1 = std::min(x1, box[0] + box[2]);
        // With h at 480, a box at 100 of height 200 covers rows 180 to 380 from the top.
        y0 = std::max(y0, h - (box[1] + box[3]));
        y1 = std::min(y1, h - box[1]);
    }
    if (x1 <= x0 || y1 <= y0)
        return 0;
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, h - y1, x1 - x0, y1 - y0);
    return 1;
}
