// Integral images, threshold and region copy.
#include "fd_integral.h"

#include <cstdint>
#include <cstring>

namespace fdcore {

// clang-format off
const MLong ikmfb_af8x32fSqrTab[256] = {
    0, 1, 4, 9, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225, 256, 289, 324, 361, 400,
    441, 484, 529, 576, 625, 676, 729, 784, 841, 900, 961, 1024, 1089, 1156, 1225, 1296, 1369,
    1444, 1521, 1600, 1681, 1764, 1849, 1936, 2025, 2116, 2209, 2304, 2401, 2500, 2601, 2704,
    2809, 2916, 3025, 3136, 3249, 3364, 3481, 3600, 3721, 3844, 3969, 4096, 4225, 4356, 4489,
    4624, 4761, 4900, 5041, 5184, 5329, 5476, 5625, 5776, 5929, 6084, 6241, 6400, 6561, 6724,
    6889, 7056, 7225, 7396, 7569, 7744, 7921, 8100, 8281, 8464, 8649, 8836, 9025, 9216, 9409,
    9604, 9801, 10000, 10201, 10404, 10609, 10816, 11025, 11236, 11449, 11664, 11881, 12100,
    12321, 12544, 12769, 12996, 13225, 13456, 13689, 13924, 14161, 14400, 14641, 14884, 15129,
    15376, 15625, 15876, 16129, 16384, 16641, 16900, 17161, 17424, 17689, 17956, 18225, 18496,
    18769, 19044, 19321, 19600, 19881, 20164, 20449, 20736, 21025, 21316, 21609, 21904, 22201,
    22500, 22801, 23104, 23409, 23716, 24025, 24336, 24649, 24964, 25281, 25600, 25921, 26244,
    26569, 26896, 27225, 27556, 27889, 28224, 28561, 28900, 29241, 29584, 29929, 30276, 30625,
    30976, 31329, 31684, 32041, 32400, 32761, 33124, 33489, 33856, 34225, 34596, 34969, 35344,
    35721, 36100, 36481, 36864, 37249, 37636, 38025, 38416, 38809, 39204, 39601, 40000, 40401,
    40804, 41209, 41616, 42025, 42436, 42849, 43264, 43681, 44100, 44521, 44944, 45369, 45796,
    46225, 46656, 47089, 47524, 47961, 48400, 48841, 49284, 49729, 50176, 50625, 51076, 51529,
    51984, 52441, 52900, 53361, 53824, 54289, 54756, 55225, 55696, 56169, 56644, 57121, 57600,
    58081, 58564, 59049, 59536, 60025, 60516, 61009, 61504, 62001, 62500, 63001, 63504, 64009,
    64516, 65025
};
// clang-format on

MLong iafIntegralImage_8u32s_C1R(const MByte* source, MLong sourceStep, MLong* sum, MLong sumStep,
    MLong* squareSum, MLong squareSumStep, MLong width, MLong height)
{
    sumStep &= ~3;
    squareSumStep &= ~3;
    const MLong sumWords = sumStep / 4;
    const MLong squareWords = squareSumStep / 4;
    std::memset(sum, 0, static_cast<size_t>(width + 1) * sizeof(MLong));
    if (squareSum != nullptr)
        std::memset(squareSum, 0, static_cast<size_t>(width + 1) * sizeof(MLong));
    for (MLong y = 0; y < height; y++) {
        const MByte* row = source + static_cast<ptrdiff_t>(y) * sourceStep;
        MLong* above = sum + static_cast<ptrdiff_t>(y) * sumWords;
        MLong* out = above + sumWords;
        uint32_t s = 0;
        out[0] = 0;
        for (MLong x = 0; x < width; x++) {
            s += row[x];
            out[x + 1] = static_cast<MLong>(s + static_cast<uint32_t>(above[x + 1]));
        }
        if (squareSum != nullptr) {
            MLong* aboveSq = squareSum + static_cast<ptrdiff_t>(y) * squareWords;
            MLong* outSq = aboveSq + squareWords;
            uint32_t s2 = 0;
            outSq[0] = 0;
            for (MLong x = 0; x < width; x++) {
                s2 += static_cast<uint32_t>(ikmfb_af8x32fSqrTab[row[x]]);
                outSq[x + 1] = static_cast<MLong>(s2 + static_cast<uint32_t>(aboveSq[x + 1]));
            }
        }
    }
    return 0;
}

void afIntegral(const void* source, void* sum, void* squareSum)
{
    afMat sourceHeader, sumHeader, squareHeader;
    const afMat* src = afGetMat(source, &sourceHeader, nullptr);
    afMat* dst = afGetMat(sum, &sumHeader, nullptr);
    if (src == nullptr || dst == nullptr)
        return;
    if (dst->cols != src->cols + 1 || dst->rows != src->rows + 1)
        return;
    if ((src->type & AF_MAT_TYPE_MASK) != static_cast<MDWord>(afMakeType(AF_DEPTH_U8, 1)))
        return;
    if ((dst->type & AF_MAT_TYPE_MASK) != static_cast<MDWord>(afMakeType(AF_DEPTH_S32, 1)))
        return;
    afMat* sq = nullptr;
    if (squareSum != nullptr) {
        sq = afGetMat(squareSum, &squareHeader, nullptr);
        if (sq == nullptr || sq->rows != dst->rows || sq->cols != dst->cols
            || (sq->type & AF_MAT_TYPE_MASK) != (dst->type & AF_MAT_TYPE_MASK))
            return;
    }
    // A single-row table stores step 0: its only row is as long as the row itself.
    MLong sumStep = dst->step != 0 ? dst->step : dst->cols * 4;
    MLong sqStep = sq != nullptr ? (sq->step != 0 ? sq->step : sq->cols * 4) : 0;
    MLong srcStep = src->step != 0 ? src->step : src->cols;
    if (sumStep < dst->cols * 4 || (sq != nullptr && sqStep < sq->cols * 4))
        return;
    (void)iafIntegralImage_8u32s_C1R(src->data, srcStep, reinterpret_cast<MLong*>(dst->data),
        sumStep, sq != nullptr ? reinterpret_cast<MLong*>(sq->data) : nullptr, sqStep, src->cols,
        src->rows);
}

const afImage* afThreshold(
    const afImage* source, afImage* destination, MLong threshold, MLong value)
{
    if (source == nullptr || destination == nullptr || source->height <= 0)
        return source;
    if (destination->width < source->width || destination->height < source->height)
        return source;
    for (MLong y = 0; y < source->height; y++) {
        const MByte* in = source->pixels + static_cast<ptrdiff_t>(y) * source->rowBytes;
        MByte* out = destination->pixels + static_cast<ptrdiff_t>(y) * destination->rowBytes;
        for (MLong x = 0; x < source->width; x++)
            out[x] = static_cast<MByte>(value & ((threshold - static_cast<MLong>(in[x])) >> 8));
    }
    return source;
}

afImage* afGetImageROI(const afImage* source, const afRectLTRB* rect, afMemManager* manager)
{
    if (source == nullptr || rect == nullptr)
        return nullptr;
    if (rect->left < 0 || rect->top < 0 || rect->right >= source->width
        || rect->bottom >= source->height || rect->left > rect->right || rect->top > rect->bottom)
        return nullptr;
    MLong width = rect->right - rect->left + 1;
    MLong height = rect->bottom - rect->top + 1;
    afImage* image = afCreateImage(width, height, source->depth, source->channels, manager);
    if (image == nullptr)
        return nullptr;
    MLong pixelBytes = static_cast<MLong>((source->depth & ~AF_IPL_SIGN) / 8) * source->channels;
    for (MLong y = 0; y < height; y++) {
        std::memcpy(image->pixels + static_cast<ptrdiff_t>(y) * image->rowBytes,
            source->pixels + static_cast<ptrdiff_t>(rect->top + y) * source->rowBytes
                + static_cast<ptrdiff_t>(rect->left) * pixelBytes,
            static_cast<size_t>(width * pixelBytes));
    }
    return image;
}

} // namespace fdcore
