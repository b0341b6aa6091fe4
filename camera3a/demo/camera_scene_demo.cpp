// The camera pictures' light meter: what the simulated OMAP3 ISP's AEWB engine sums for the
// scene a demo ran, at the exposure and gain the 3A server gave the sensor, and that scene as the
// previewer shows it with the server's white-balance gains. It calls the simulator's own scene
// model (the statistics the server received), so the pictures are the server's view.
//   camera_scene_demo WIN_WIDTH WIN_HEIGHT HOR_COUNT VER_COUNT HOR_INC VER_INC SATURATION
// then one line a frame on standard input:
//   LUMINANCE KELVIN EXPOSURE_US GAIN_TENTHS WB_GR WB_R WB_B WB_GB [OUT.ppm]
// (white-balance coefficients as the previewer takes them, 32 = 1.0). For each it prints
// "level L red R green G blue B neutral_red NR neutral_blue NB": the mean of the paxels on the
// sensor's 10-bit scale (luma, then each colour) and the gains that make the light neutral;
// with OUT.ppm it writes the paxel grid, one block of WIN_WIDTH x WIN_HEIGHT pixels a paxel,
// through the white-balance gains, with a display gamma of 2.2 on the 8-bit scale.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "isp_scene.h"
#include "zjx/base/byte_order.h"

namespace {

uint16_t Word(const std::vector<uint8_t>& b, size_t offset)
{
    return zjx::load_le16(b.data() + offset);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8) {
        fprintf(stderr,
            "usage: %s WIN_WIDTH WIN_HEIGHT HOR_COUNT VER_COUNT HOR_INC VER_INC SATURATION\n",
            argv[0]);
        return 2;
    }
    isp_aewb_grid grid{};
    grid.win_width = uint16_t(std::atoi(argv[1]));
    grid.win_height = uint16_t(std::atoi(argv[2]));
    grid.hor_count = uint16_t(std::atoi(argv[3]));
    grid.ver_count = uint16_t(std::atoi(argv[4]));
    grid.hor_inc = uint16_t(std::atoi(argv[5]));
    grid.ver_inc = uint16_t(std::atoi(argv[6]));
    grid.saturation_limit = uint16_t(std::atoi(argv[7]));
    const uint32_t points = isp_scene_points(grid);
    const size_t paxels = size_t(grid.hor_count) * grid.ver_count;
    if (points == 0 || paxels == 0 || grid.hor_count > 256 || grid.ver_count > 256) {
        fprintf(stderr, "not a usable AEWB grid\n");
        return 2;
    }
    std::vector<uint8_t> stats((paxels + 7) / 8 * 144);
    std::string line;
    int status = 0;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        double luminance = 0;
        uint32_t kelvin = 0, exposure = 0;
        int32_t gain = 0;
        double wb[4] = {}; // Gr, R, B, Gb
        std::string out;
        if (!(in >> luminance >> kelvin >> exposure >> gain >> wb[0] >> wb[1] >> wb[2] >> wb[3])) {
            fprintf(stderr, "not a frame line: %s\n", line.c_str());
            status = 1;
            continue;
        }
        in >> out;
        if (isp_scene_fill_aewb(stats.data(), stats.size(), grid, luminance, kelvin, exposure, gain)
            == 0) {
            fprintf(stderr, "no statistics for: %s\n", line.c_str());
            status = 1;
            continue;
        }
        // Paxel p sits in group p / 8 at slot p % 8: words Gr, R, B, Gb.
        std::vector<double> mean(paxels * 4);
        double sum[4] = {};
        for (size_t p = 0; p < paxels; ++p)
            for (size_t c = 0; c < 4; ++c) {
                mean[p * 4 + c]
                    = double(Word(stats, (p / 8) * 144 + (p % 8) * 16 + c * 2)) / points;
                sum[c] += mean[p * 4 + c];
            }
        const double gr = sum[0] / paxels, r = sum[1] / paxels, b = sum[2] / paxels,
                     gb = sum[3] / paxels, g = (gr + gb) / 2;
        double neutralRed = 0, neutralBlue = 0;
        isp_scene_neutral_gains(kelvin, &neutralRed, &neutralBlue);
        printf("level %.1f red %.1f green %.1f blue %.1f neutral_red %.4f neutral_blue %.4f\n",
            (77 * r + 150 * g + 29 * b) / 256, r, g, b, neutralRed, neutralBlue);
        if (out.empty())
            continue;
        const size_t w = size_t(grid.hor_count) * grid.win_width;
        const size_t h = size_t(grid.ver_count) * grid.win_height;
        std::vector<uint8_t> rgb(w * h * 3);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const size_t p = (y / grid.win_height) * grid.hor_count + x / grid.win_width;
                const double green = (mean[p * 4] * wb[0] + mean[p * 4 + 3] * wb[3]) / 64;
                const double colour[3]
                    = {mean[p * 4 + 1] * wb[1] / 32, green, mean[p * 4 + 2] * wb[2] / 32};
                for (size_t c = 0; c < 3; ++c) {
                    const double v = std::clamp(colour[c] / 1023, 0.0, 1.0);
                    rgb[(y * w + x) * 3 + c] = uint8_t(std::lround(255 * std::pow(v, 1 / 2.2)));
                }
            }
        std::ofstream file(out, std::ios::binary);
        file << "P6\n" << w << " " << h << "\n255\n";
        file.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
        if (!file) {
            fprintf(stderr, "cannot write %s\n", out.c_str());
            status = 1;
        }
    }
    return status;
}
