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
    const MDWord bytes = static_cast<MDWord>(iafAlign(cells * 4 + 24, 32));
    auto* e = static_cast<afStructuringElement*>(
        afAlloc(static_cast<MDWord>(sizeof(afStructuringElement) + size_t(cells) * 4), arena));
    (void)bytes;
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

void MorphOp(MHandle arena, const afImage* src, afImage* dst, const afStructuringElement* element,
    MLong iterations, bool dilate)
{
    if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr
        || src->depth != AF_IPL_DEPTH_8U || dst->depth != AF_IPL_DEPTH_8U
        || src->width != dst->width || src->height != dst->height || src->channels != dst->channels
        || src->channels < 1 || src->channels > 4 || iterations <= 0)
        return;
    static const MLong kRect3[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    const afStructuringElement fallback{3, 3, 1, 1, const_cast<MLong*>(kRect3), AF_SHAPE_RECT};
    const afStructuringElement* e = element != nullptr ? element : &fallback;
    const MLong w = src->width, h = src->height, c = src->channels;
    // The pass reads a copy of its input, so that it may write onto the same image.
    MPVoid copy = afAlloc(static_cast<MDWord>(size_t(w) * h * c), arena);
    if (copy == nullptr)
        return;
    auto* in = static_cast<MByte*>(copy);
    const afImage* from = src;
    for (MLong it = 0; it < iterations; ++it) {
        for (MLong y = 0; y < h; ++y)
            std::memcpy(in + size_t(y) * w * c, ffRow(from, y), size_t(w) * c);
        for (MLong y = 0; y < h; ++y) {
            MByte* out = ffRow(dst, y);
            for (MLong x = 0; x < w; ++x)
                for (MLong ch = 0; ch < c; ++ch) {
                    MLong best = dilate ? 0 : 255;
                    for (MLong j = 0; j < e->rows; ++j) {
                        const MLong yy = std::clamp<MLong>(y - e->anchorY + j, 0, h - 1);
                        for (MLong i = 0; i < e->columns; ++i) {
                            if (e->values[j * e->columns + i] == 0)
                                continue;
                            const MLong xx = std::clamp<MLong>(x - e->anchorX + i, 0, w - 1);
                            const MLong v = in[(size_t(yy) * w + xx) * c + ch];
                            best = dilate ? std::max(best, v) : std::min(best, v);
                        }
                    }
                    out[x * c + ch] = static_cast<MByte>(best);
                }
        }
        from = dst;
    }
    (void)afFree(&copy, arena);
}

} // namespace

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
