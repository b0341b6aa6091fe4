// Dilation of the screen codec's change mask: a changed block marks its four neighbours, so
// that refinement covers the edges of a changed region. No wrap-around at the edges.
#include "rvq_util.h"

extern "C" {

void RVQ_Util_Dilate(uint8_t* target, const uint8_t* source, int32_t width, int32_t height)
{
    if (width < 1 || height < 1) {
        return;
    }
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = source + y * width;
        for (int32_t x = 0; x < width; x++) {
            uint8_t value = row[x];
            if (x > 0) {
                value |= row[x - 1];
            }
            if (x + 1 < width) {
                value |= row[x + 1];
            }
            if (y > 0) {
                value |= row[x - width];
            }
            if (y + 1 < height) {
                value |= row[x + width];
            }
            target[y * width + x] = value;
        }
    }
}

} // extern "C"
