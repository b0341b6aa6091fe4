// Point sets and pixel formats of the facial-feature detector.
#include "ff_records.h"

namespace facefeature {

// Row n holds set n + 1. The longest set has 16 points, so 17 columns leave room for the -1.
const signed char kFeaturePointSets[8][17] = {
    {0, 7, 8, 10, -1},
    {0, 7, 8, 10, 15, -1},
    {0, 7, 8, 10, 12, 13, 14, -1},
    {0, 7, 8, 10, 12, 13, 14, 15, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1},
};

// Formats 3, 4 and 7 share four bytes between two pixels, which makes two for each.
MLong FeatureBytesPerPixel(MDWord format)
{
    switch (format) {
    case 1:
    case 5:
        return 3;
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
        return 2;
    default:
        return 0;
    }
}

// Five pixels of 3 bytes take 15 and give 16.
MLong FeatureLineBytes(MLong width, MLong bytesPerPixel)
{
    return static_cast<MLong>((int64_t(width) * bytesPerPixel + 3) & ~int64_t(3));
}

} // namespace facefeature
