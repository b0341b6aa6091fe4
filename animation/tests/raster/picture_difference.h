// How far one frame of a scene strays from another (0xRRGGBB pixels, top row first), for the
// benchmarks that check a renderer against another's picture of the same scene: the mean
// difference a channel, the share of pixels more than 32 apart in some channel, and the share
// astray: more than 16 apart in some channel from every pixel of the other frame within one
// pixel of theirs, counted both ways (a smoothed edge is astray beside a sharp one and not the
// other way), so that edges placed a pixel apart pass and a frame of another quality, moved or
// missing a shape does not.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

struct PictureDifference {
    double mean = 0;       // a channel
    double farShare = 0;   // % of pixels more than 32 apart in some channel, in place
    double strayShare = 0; // % of pixels astray, the larger of the two ways
};

namespace picture_difference_detail {

inline int channelsApart(uint32_t a, uint32_t b, int* sum)
{
    int worst = 0;
    for (int shift : {0, 8, 16}) {
        const int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
        *sum += d;
        worst = std::max(worst, d);
    }
    return worst;
}

// The share (%) of the pixels of `b` astray from `a`.
inline double strayShare(
    const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width, int height)
{
    size_t stray = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t v = b[size_t(y) * size_t(width) + size_t(x)];
            int nearest = 255, unused = 0;
            for (int ay = std::max(0, y - 1); ay <= std::min(height - 1, y + 1) && nearest > 16;
                 ++ay)
                for (int ax = std::max(0, x - 1); ax <= std::min(width - 1, x + 1); ++ax)
                    nearest = std::min(nearest,
                        channelsApart(a[size_t(ay) * size_t(width) + size_t(ax)], v, &unused));
            stray += nearest > 16;
        }
    return 100.0 * double(stray) / (double(width) * height);
}

} // namespace picture_difference_detail

inline PictureDifference pictureDifference(const std::vector<uint32_t>& reference,
    const std::vector<uint32_t>& frame, int width, int height)
{
    using namespace picture_difference_detail;
    double sum = 0;
    size_t far = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        int channels = 0;
        far += channelsApart(reference[i], frame[i], &channels) > 32;
        sum += channels;
    }
    const double n = double(width) * height;
    return PictureDifference{sum / (n * 3), 100.0 * double(far) / n,
        std::max(strayShare(reference, frame, width, height),
            strayShare(frame, reference, width, height))};
}
