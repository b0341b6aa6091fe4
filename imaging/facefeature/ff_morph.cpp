// Erosion and dilation by structuring elements: each output pixel is the minimum (maximum) over
// the element's cells placed with its anchor on the pixel, outside coordinates clamped to the
// nearest edge.
#include "ff_morph.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ff_filter.h"

namespace facefeature {

afStructuringElement* afCreateStructuringElementEx(MHandle arena, MLong columns, MLong rows,
    MLong anchorX, MLong anchorY, MLong shape, const MLong* values)
{
    if (rows <= 0 || columns < 1 || anchorX < 0 || anchorX >= columns || anchorY < 0
        || anchorY >= rows || int64_t(columns) * rows > 1 << 20)
        return nullptr;
    if (shape != AF_SHAPE_RECT && shape != AF_SHAPE_CROSS && shape != AF_SHAPE_ELLIPSE
        && shape != AF_SHAPE_CUSTOM)
        return nullptr;
    const MLong cells = columns * rows;
    auto* e = static_cast<afStructuringElement*>(
        afAlloc(static_cast<MDWord>(sizeof(afStructuringElement) + size_t(cells) * 4), arena));
    if (e == nullptr)
        return nullptr;
    e->columns = columns;
    e->rows = rows;
    e->anchorX = anchorX;
    e->anchorY = anchorY;
    e->values = reinterpret_cast<MLong*>(e + 1);
    e->shape = shape == AF_SHAPE_RECT || shape == AF_SHAPE_CROSS ? shape : AF_SHAPE_CUSTOM;
    MLong* v = e->values;
    switch (shape) {
    case AF_SHAPE_RECT:
        std::fill_n(v, cells, -1);
        break;
    case AF_SHAPE_CROSS:
        std::fill_n(v, cells, 0);
        for (MLong x = 0; x < columns; ++x)
            v[anchorY * columns + x] = -1;
        for (MLong y = 0; y < rows; ++y)
            v[y * columns + anchorX] = -1;
        break;
    case AF_SHAPE_ELLIPSE: {
        std::fill_n(v, cells, 0);
        const MLong r = (rows + 1) / 2, c = columns / 2;
        for (MLong i = 0; i < r; ++i) {
            const MLong d = r - i;
            const double s = std::sqrt(double(r * r - d * d) / double(r * r));
            const MLong w = static_cast<MLong>(s * c + 0.5);
            for (MLong x = std::max<MLong>(c - w, 0); x <= std::min(c + w, columns - 1); ++x) {
                v[i * columns + x] = -1;
                v[(rows - 1 - i) * columns + x] = -1;
            }
        }
        break;
    }
    default:
        for (MLong i = 0; i < cells; ++i)
            v[i] = values == nullptr || values[i] != 0 ? -1 : 0;
        break;
    }
    return e;
}

void afReleaseStructuringElement(afStructuringElement** element, MHandle arena)
{
    if (element == nullptr || *element == nullptr)
        return;
    MPVoid block = *element;
    *element = nullptr;
    (void)afFree(&block, arena);
}

namespace {

// The extreme over the element's cells of every pixel (cells marked -1, anchor on the pixel,
// coordinates clamped to the image). Source rows enter a ring of as many rows as the element
// has, each before any output row overwrites it, so source and destination may be the same.
void MorphPass(const MByte* src, MLong srcStep, MByte* dst, MLong dstStep, MLong w, MLong h,
    MLong c, MLong columns, MLong rows, MLong ax, MLong ay, const MLong* cells, bool dilate,
    MByte* ring)
{
    const size_t rowBytes = size_t(w) * c;
    MLong loaded = 0;
    for (MLong y = 0; y < h; ++y) {
        for (const MLong need = std::min(y - ay + rows, h); loaded < need; ++loaded)
            std::memcpy(ring + size_t(loaded % rows) * rowBytes,
                src + static_cast<intptr_t>(loaded) * srcStep, rowBytes);
        MByte* out = dst + static_cast<intptr_t>(y) * dstStep;
        for (MLong x = 0; x < w; ++x)
            for (MLong ch = 0; ch < c; ++ch) {
                MLong best = dilate ? 0 : 255;
                for (MLong j = 0; j < rows; ++j) {
                    const MLong yy = std::clamp<MLong>(y - ay + j, 0, h - 1);
                    const MByte* in = ring + size_t(yy % rows) * rowBytes;
                    for (MLong i = 0; i < columns; ++i) {
                        if (cells[j * columns + i] == 0)
                            continue;
                        const MLong v = in[std::clamp<MLong>(x - ax + i, 0, w - 1) * c + ch];
                        best = dilate ? std::max(best, v) : std::min(best, v);
                    }
                }
                out[x * c + ch] = static_cast<MByte>(best);
            }
    }
}

const MLong kRect3[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};

void MorphOp(MHandle arena, const afImage* src, afImage* dst, const afStructuringElement* element,
    MLong iterations, bool dilate)
{
    if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr
        || src->depth != AF_IPL_DEPTH_8U || dst->depth != AF_IPL_DEPTH_8U
        || src->width != dst->width || src->height != dst->height || src->channels != dst->channels
        || src->channels < 1 || src->channels > 4 || iterations <= 0)
        return;
    const afStructuringElement fallback{3, 3, 1, 1, const_cast<MLong*>(kRect3), AF_SHAPE_RECT};
    const afStructuringElement* e = element != nullptr ? element : &fallback;
    MPVoid ring = afAlloc(static_cast<MDWord>(size_t(src->width) * src->channels * e->rows), arena);
    if (ring == nullptr)
        return;
    const afImage* from = src;
    for (MLong it = 0; it < iterations; ++it) {
        MorphPass(from->pixels, from->rowBytes, dst->pixels, dst->rowBytes, src->width, src->height,
            src->channels, e->columns, e->rows, e->anchorX, e->anchorY, e->values, dilate,
            static_cast<MByte*>(ring));
        from = dst;
    }
    (void)afFree(&ring, arena);
}

void StripPass(const MByte* src, MLong srcStep, MByte* dst, MLong dstStep, const MLong* size,
    const afMorphState* s, bool rectPass, bool dilate)
{
    if (src == nullptr || dst == nullptr || size == nullptr || s == nullptr || size[0] <= 0
        || size[1] <= 0 || size[0] > s->width || s->channels != 1
        || rectPass != (s->shape != AF_SHAPE_CUSTOM))
        return;
    MorphPass(src, srcStep, dst, dstStep, size[0], size[1], 1, s->columns, s->rows, s->anchorX,
        s->anchorY, s->cells, dilate, s->ring);
}

} // namespace

void iafMorphologyInitAlloc(MHandle arena, MLong width, MLong type, MLong channels, MLong columns,
    MLong rows, MLong anchorX, MLong anchorY, MLong shape, const MLong* cells, afMorphState** state)
{
    if (state == nullptr)
        return;
    *state = nullptr;
    if (width <= 0 || type != 1 || channels < 1 || channels > 4
        || int64_t(width) * channels * std::max<MLong>(rows, 0) > (1 << 26)
        || (shape != AF_SHAPE_RECT && shape != AF_SHAPE_CROSS && shape != AF_SHAPE_CUSTOM)
        || (shape == AF_SHAPE_CUSTOM && cells == nullptr))
        return;
    afStructuringElement* e
        = afCreateStructuringElementEx(arena, columns, rows, anchorX, anchorY, shape, cells);
    if (e == nullptr)
        return;
    const size_t cellBytes = size_t(columns) * rows * 4;
    auto* s = static_cast<afMorphState*>(afAlloc(
        static_cast<MDWord>(sizeof(afMorphState) + cellBytes + size_t(width) * channels * rows),
        arena));
    if (s != nullptr) {
        *s = afMorphState{width, type, channels, columns, rows, anchorX, anchorY, e->shape,
            reinterpret_cast<MLong*>(s + 1), reinterpret_cast<MByte*>(s + 1) + cellBytes};
        std::memcpy(s->cells, e->values, size_t(columns) * rows * 4);
        *state = s;
    }
    afReleaseStructuringElement(&e, arena);
}

void iafMorphologyFree(afMorphState** state, MHandle arena)
{
    if (state == nullptr || *state == nullptr)
        return;
    MPVoid block = *state;
    *state = nullptr;
    (void)afFree(&block, arena);
}

void iafErodeStrip_Rect_8u_C1R(const MByte* src, MLong srcStep, MByte* dst, MLong dstStep,
    const MLong* size, const afMorphState* state, MLong)
{
    StripPass(src, srcStep, dst, dstStep, size, state, true, false);
}

void iafErodeStrip_8u_C1R(const MByte* src, MLong srcStep, MByte* dst, MLong dstStep,
    const MLong* size, const afMorphState* state, MLong)
{
    StripPass(src, srcStep, dst, dstStep, size, state, false, false);
}

void iafDilateStrip_Rect_8u_C1R(const MByte* src, MLong srcStep, MByte* dst, MLong dstStep,
    const MLong* size, const afMorphState* state, MLong)
{
    StripPass(src, srcStep, dst, dstStep, size, state, true, true);
}

void iafDilateStrip_8u_C1R(const MByte* src, MLong srcStep, MByte* dst, MLong dstStep,
    const MLong* size, const afMorphState* state, MLong)
{
    StripPass(src, srcStep, dst, dstStep, size, state, false, true);
}

void afErode(MHandle arena, const afImage* source, afImage* destination,
    const afStructuringElement* element, MLong iterations)
{
    MorphOp(arena, source, destination, element, iterations, false);
}

void afDilate(MHandle arena, const afImage* source, afImage* destination,
    const afStructuringElement* element, MLong iterations)
{
    MorphOp(arena, source, destination, element, iterations, true);
}

} // namespace facefeature
