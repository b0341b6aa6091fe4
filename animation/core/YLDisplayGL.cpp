// The display's side of frames on a GL surface: the display and stage-fit matrices of the GL
// projection, and the frame itself, whole or over this frame's and the last frame's dirty
// rectangles. The GL calls are the render driver's (YLRenderDriver.h); what is decided here is
// which rectangles are cleared and drawn, and when the host's swap is due.
#include <cmath>
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "YLDisplay.h"

namespace {

// Builds column-major matrices for the projection and runs one frame through the render driver.
// updateDisplayMatrixGL fills the display and stage-fit matrices from the player's canvas mode,
// and orientationMatrixGL hands out the latter only for turned or mirrored modes. renderGL
// refreshes the bitmap caches before it opens the frame, then either redraws the whole surface or
// goes through the dirty rectangles one at a time. Dirty rectangles arrive in raster units and are
// turned into pixels in place, so they must be used up within the frame.
constexpr uint32_t kConfigDirtyOnlyForced = 0x1;
constexpr uint32_t kConfigCacheShapeText = 0x1000000;
constexpr uint32_t kConfigPartial = 0x2000000;

void identity(float* m)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// A rotation about z by a quarter turns (exact: no rounding in the terms).
void rotation(float* m, int quarters)
{
    static const float kCos[4] = {1.0f, 0.0f, -1.0f, 0.0f};
    static const float kSin[4] = {0.0f, 1.0f, 0.0f, -1.0f};
    identity(m);
    // Masking wraps any count, negative ones too: -1 becomes 3.
    const int q = quarters & 3;
    m[0] = kCos[q];
    m[1] = kSin[q];
    m[4] = -kSin[q];
    m[5] = kCos[q];
}

// out = a × b, column-major.
void multiply(const float* a, const float* b, float* out)
{
    // The result is gathered in a local array, so out may be the same matrix as a or b.
    float r[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = sum;
        }
    std::memcpy(out, r, sizeof r);
}

// A mirror (diag(x, y, 1, 1)) times a rotation by quarter turns.
void mirroredRotation(float* m, float x, float y, int quarters)
{
    float mirror[16], turn[16];
    identity(mirror);
    mirror[0] = x;
    mirror[5] = y;
    rotation(turn, quarters);
    multiply(mirror, turn, m);
}

} // namespace

// Scaling modes get the identity, so their stage fit is not part of this result; the same holds
// when there is no player.
void YLDisplay::orientationMatrixGL(float out[16]) const
{
    const uint32_t mode
        = core != nullptr && core->player != nullptr ? uint32_t(core->player->canvasMode) : 0;
    if ((mode & 0x2) || (mode & 0xC)) {
        std::memcpy(out, stageFitMatrix, 16 * sizeof(float));
        return;
    }
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = out[5] = out[10] = out[15] = 1.0f;
}

void YLDisplay::updateDisplayMatrixGL()
{
    if (core == nullptr || core->player == nullptr)
        return;
    const HNPlayer* p = core->player;
    const float W = float(frameRect.xmax - frameRect.xmin) * 0.05f;
    const float H = float(frameRect.ymax - frameRect.ymin) * 0.05f;
    const float w = float(canvas.width), h = float(canvas.height);
    // Leaves both matrices as they were and keeps the divisions below from dividing by zero.
    if (HNRect_isEmpty(&frameRect) || W == 0.0f || H == 0.0f || w == 0.0f || h == 0.0f)
        return;

    // The display matrix with pixels for its device units (pixels << the player's shift).
    const int s = subPixelShift & 31;
    // Turns 16.16 raster units per stage unit into pixels per pixel: at shift 2 a scale of 13107
    // gives 5 * 13107 / 65536, about 1.
    const float unit = float(20 >> s) / 65536.0f;
    float* m = glDisplayMatrix;
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = unit * float(displayMatrix.a);
    m[1] = unit * float(displayMatrix.b);
    m[4] = unit * float(displayMatrix.c);
    m[5] = unit * float(displayMatrix.d);
    m[12] = float(displayMatrix.tx >> s);
    m[13] = float(displayMatrix.ty >> s);
    m[10] = m[15] = 1.0f;

    const uint32_t mode = uint32_t(p->canvasMode) & 0xFFFF;
    const float zoom = float(p->zoom) / 65536.0f;
    // Canvas pixels per stage pixel on each axis. A 400 by 300 stage on an 800 by 300 canvas at
    // zoom 1 gives rx = 2 and ry = 1.
    float rx = w * zoom / W, ry = h * zoom / H;
    float* f = stageFitMatrix;
    identity(f);
    const uint32_t orientation = mode & 0xC;
    // Turned and mirrored modes return early, so neither scaling nor alignment applies to them.
    if (mode & 0x2) {
        switch (orientation) {
        case 0x8:
            mirroredRotation(f, 1.0f, -1.0f, 0);
            break;
        case 0xC:
            mirroredRotation(f, -1.0f, 1.0f, 3);
            break;
        case 0x4:
            mirroredRotation(f, -1.0f, 1.0f, 1);
            break;
        default:
            mirroredRotation(f, 1.0f, -1.0f, 2);
            break;
        }
        return;
    }
    if (orientation != 0) {
        rotation(f, orientation == 0x4 ? 3 : orientation == 0x8 ? 2 : 1);
        return;
    }
    switch (mode & 0x101) {
    case 0x001:
        f[0] = W / w;
        f[5] = H / h;
        // Lifts the unscaled stage to the top edge: its upper side at H / h plus this shift comes
        // to 1.
        f[13] = (h - H) / h;
        rx = ry = 0.0f;
        break;
    case 0x100:
        // Uses the larger scale, so the canvas is filled and the excess cut off: with rx = 2 and
        // ry = 1 the height factor is 2.
        if (rx > ry) {
            f[0] = 1.0f;
            f[5] = (H / h) * rx;
        } else {
            f[0] = (W / w) * ry;
            f[5] = 1.0f;
        }
        break;
    case 0x101:
        break;
    default:
        // Uses the smaller scale, so the whole stage shows: with rx = 2 and ry = 1 the width
        // factor is 0.5 and bars remain at the sides.
        if (rx < ry) {
            f[0] = 1.0f;
            f[5] = (H / h) * rx;
        } else {
            f[0] = (W / w) * ry;
            f[5] = 1.0f;
        }
        break;
    }
    // The free share of each axis, which is also the shift that reaches an edge: at factor 0.5 the
    // stage spans -0.5 to 0.5, and -dx moves its left side to -1.
    const float dx = 1.0f - f[0], dy = 1.0f - f[5];
    const bool narrower = rx < ry;
    switch (mode & 0xF0) {
    case 0x10:
        (narrower ? f[13] : f[12]) = narrower ? dy : -dx;
        break;
    case 0x20:
        if (narrower)
            f[13] = dy;
        break;
    case 0x30:
        (narrower ? f[13] : f[12]) = narrower ? dy : dx;
        break;
    case 0x40:
        if (!narrower && rx > ry)
            f[12] = -dx;
        break;
    case 0x60:
        if (!narrower && rx > ry)
            f[12] = dx;
        break;
    case 0x70:
        (narrower ? f[13] : f[12]) = narrower ? -dy : -dx;
        break;
    case 0x80:
        if (narrower)
            f[13] = -dy;
        break;
    case 0x90:
        (narrower ? f[13] : f[12]) = narrower ? -dy : dx;
        break;
    default:
        break;
    }
}

// Returns 1 only when the driver reports at the end of the frame that a swap is due.
int YLDisplay::renderGL(bool force)
{
    if (driver == nullptr || canvas.pixelFormat != kHNPixelFormatGL || raster == nullptr
        || !raster->glActive || core == nullptr || core->player == nullptr)
        return 0;
    HNPlayer* p = core->player;
    const uint32_t config = p->config;
    checkModified();
    // Caches are drawn into their pixels by the software rasterizer.
    if ((config & kConfigCacheShapeText) && root != nullptr)
        root->setCacheOfShapeText();
    // Must come before beginFrame, because drawing a cache opens a bitmap target on the same
    // driver.
    processCachedChain();

    const bool partial = (config & kConfigPartial) != 0;
    if (partial) {
        // The surface shown next holds the frame before the last: its rectangles are due too.
        YLRect now[4];
        const uint8_t count = dirtyCount > 4 ? 4 : dirtyCount;
        std::memcpy(now, dirty, sizeof now);
        for (uint8_t i = 0; i < previousDirtyCount && i < 4; ++i)
            invalidateRect(&previousDirty[i], false);
        // Stores the copy taken before the older rectangles were added; saving the merged list
        // would carry them on from frame to frame.
        std::memcpy(previousDirty, now, sizeof now);
        previousDirtyCount = count;
    }
    decomposeDirties();
    if (dirtyCount == 0)
        return 0;
    YLRect whole;
    // The dirty list is not reset on this exit, so its areas stay due for the next call.
    if (!driver->beginFrame(nullptr, &whole))
        return 0;
    // The content's background alpha is the clear alpha of a canvas with alpha (the driver
    // clears other canvases opaque).
    const HNColor background{backgroundRed, backgroundGreen, backgroundBlue, core->backgroundAlpha};
    const uint8_t s = rasterShift();
    // A pending full redraw overrides partial mode, and the count falls by one per frame drawn.
    if (!partial || raster->fullRedrawCount != 0) {
        driver->clear(background);
        if (root != nullptr)
            root->render(&whole, 0, nullptr);
        if (raster->fullRedrawCount != 0)
            --raster->fullRedrawCount;
        dirtyCount = 0;
    } else {
        const YLRect surface{0, 0, int32_t{canvas.width}, int32_t{canvas.height}};
        const uint8_t count = dirtyCount > 4 ? 4 : dirtyCount;
        for (uint8_t i = 0; i < count; ++i) {
            YLRect& r = dirty[i];
            r = YLRect{r.xmin >> s, r.ymin >> s, r.xmax >> s, r.ymax >> s};
            // Recorded before the tests below, so the player also learns of rectangles that are
            // not drawn.
            p->dirtyRects[i] = r;
            if (HNRect_isEmpty(&r) || !(force || !(config & kConfigDirtyOnlyForced)))
                continue;
            YLRect within;
            HNRect_intersection(&surface, &r, &within);
            if (HNRect_isEmpty(&within) || within.xmin >= within.xmax || within.ymin >= within.ymax)
                continue;
            // Back to raster units, the scale in which render compares node bounds.
            const YLRect clip{
                within.xmin << s, within.ymin << s, within.xmax << s, within.ymax << s};
            raster->clipXMin = clip.xmin;
            raster->clipYMin = clip.ymin;
            raster->clipXMax = clip.xmax;
            raster->clipYMax = clip.ymax;
            driver->setScissor(&r);
            // When set, this frame's rectangles are reported but neither cleared nor drawn; the
            // flag is reset after the loop.
            if (!canvasInvalidated) {
                driver->clear(background);
                if (root != nullptr)
                    root->render(&clip, 0, nullptr);
            }
        }
        canvasInvalidated = 0;
        p->dirtyCount = count;
        dirtyCount = 0;
    }
    return driver->endFrame() != 0 ? 1 : 0;
}
