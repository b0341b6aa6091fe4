// The 360 viewer on any file: the judge, the decoding, one drum frame and two slide steps stay
// inside their buffers whatever the file holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pixmora/panoramashow.h"

namespace {

// Bounded work per input: files declaring a frame larger than 2048 on a side are skipped.
bool small_frame(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i + 8 < size; ++i) {
        if (data[i] == 0xFF && data[i + 1] >= 0xC0 && data[i + 1] <= 0xCF && data[i + 1] != 0xC4
            && data[i + 1] != 0xC8 && data[i + 1] != 0xCC) {
            const int h = (data[i + 5] << 8) | data[i + 6];
            const int w = (data[i + 7] << 8) | data[i + 8];
            if (h > 2048 || w > 2048) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!small_frame(data, size)) {
        return 0;
    }
    static const std::string path = "/tmp/panoramashow_fuzz_" + std::to_string(getpid()) + ".jpg";
    // A new file each time: truncating the last one made the file system write it out on close.
    std::remove(path.c_str());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    MLong is360 = -1;
    MLong grid = -1;
    KPS_COMMENTINFO info{};
    (void)KPS360Judge(path.c_str(), &is360, &grid, &info);
    __tag_rect view{0, 0, 96, 64};
    MHandle show = nullptr;
    if (KPSShow360StitchInit(path.c_str(), &view, &show, &is360, &grid, &info) == 0
        && show != nullptr) {
        std::vector<MByte> px(96 * 64 * 3);
        KPS_OFFSCREEN out{};
        out.u32PixelArrayFormat = KSS_FMT_RGB565;
        out.u.packed = {96, 64, 192, px.data()};
        (void)KPSShow360Stitch(show, 37, &out);
        (void)KPS360_SlideShow(show, 0, &out);
        (void)KPS360_SlideShow(show, 40, &out);
        out.u32PixelArrayFormat = KSS_FMT_RGB24;
        out.u.packed.i32LineBytes = 288;
        (void)KPSShow360Stitch(show, 1000, &out);
        KPSShow360StitchUninit(show);
    }
    return 0;
}
