// What the engine sweeps share: the temp-file engine's set-up, and the scores of a stitched
// sweep against the true panorama (the scene): the panorama's luminance read back from djpeg's
// PGM, the place in the scene where it matches best (coarse to fine), its PSNR there, and the
// same comparison scored by scikit-image's PSNR and structural similarity.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "pano_sweep.h"
#include "zjx/testing/tools.h"

namespace sweepscore {

// A temp-file engine's parameters over `work`: 320 x 240 preview frames, 640 x 480 pictures.
inline KPS_PARAM TempFileParam(std::vector<uint8_t>& work, const std::string& path)
{
    KPS_PARAM param{};
    param.pWorkBuffer = work.data();
    param.lWorkBufferSize = MLong(work.size());
    param.lMode = KPS_MODE_TEMPFILE;
    param.lPreviewWidth = 320;
    param.lPreviewHeight = 240;
    param.lPictureWidth = 640;
    param.lPictureHeight = 480;
    param.pszResultPath = path.c_str();
    return param;
}

inline constexpr KPS_LENS kLens{560, 4740}; // focal length 756 pixels at 640 columns

struct Grey {
    int w = 0, h = 0;
    std::vector<double> px;
    double at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

inline Grey parse_pgm(const std::string& data)
{
    Grey g;
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> g.w >> g.h >> maxval;
    in.get();
    if (magic != "P5" || g.w <= 0 || g.h <= 0)
        return Grey{};
    std::vector<unsigned char> bytes(size_t(g.w) * size_t(g.h));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    g.px.assign(bytes.begin(), bytes.end());
    return g;
}

// The three colour planes of djpeg's PPM (red, green, blue); empty planes when it is not one.
inline std::vector<Grey> parse_ppm(const std::string& data)
{
    std::istringstream in(data);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    std::vector<Grey> planes(3);
    if (magic != "P6" || w <= 0 || h <= 0)
        return planes;
    std::vector<unsigned char> bytes(size_t(w) * size_t(h) * 3);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    for (int c = 0; c < 3; ++c) {
        planes[c].w = w;
        planes[c].h = h;
        planes[c].px.resize(size_t(w) * size_t(h));
        for (size_t i = 0; i < planes[c].px.size(); ++i)
            planes[c].px[i] = bytes[3 * i + size_t(c)];
    }
    return planes;
}

// The scene's luminance: the true panorama at the scene's radius.
inline Grey scene_luma(const panotest::Scene& s)
{
    Grey g;
    g.w = s.width;
    g.h = s.height;
    g.px.resize(size_t(g.w) * size_t(g.h));
    for (size_t i = 0; i < g.px.size(); ++i) {
        const uint8_t* p = &s.rgb[i * 3];
        g.px[i] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    }
    return g;
}

// A panorama of turned frames (panotest::Camera::turned) turned back upright: its (x, y) is
// the turned panorama's (w - 1 - y, x).
inline Grey turn_back(const Grey& g)
{
    Grey o;
    o.w = g.h;
    o.h = g.w;
    o.px.resize(g.px.size());
    for (int y = 0; y < o.h; ++y)
        for (int x = 0; x < o.w; ++x)
            o.px[size_t(y) * o.w + x] = g.at(g.w - 1 - y, x);
    return o;
}

inline double mse_at(const Grey& pano, const Grey& truth, int ox, int oy, int step)
{
    double sum = 0;
    long n = 0;
    for (int y = pano.h / 8; y < pano.h * 7 / 8; y += step) {
        const int ty = y + oy;
        if (ty < 0 || ty >= truth.h)
            continue;
        for (int x = 0; x < pano.w; x += step) {
            const double d = pano.at(x, y) - truth.at((x + ox) % truth.w, ty);
            sum += d * d;
            ++n;
        }
    }
    return n > 0 ? sum / double(n) : 1e9;
}

// Where the panorama lies in the truth (column and row of its corner) and its PSNR there, over
// its middle rows (an eighth of its height cut at both ends).
struct Place {
    int x = 0, y = 0;
    double psnr = 0;
};

inline Place best_place(const Grey& pano, const Grey& truth)
{
    double best = 1e18;
    int bx = 0, by = 0;
    for (int oy = -32; oy <= 32; oy += 8)
        for (int ox = 0; ox < truth.w; ox += 8) {
            const double e = mse_at(pano, truth, ox, oy + (truth.h - pano.h) / 2, 16);
            if (e < best)
                best = e, bx = ox, by = oy + (truth.h - pano.h) / 2;
        }
    for (int oy = by - 8; oy <= by + 8; oy += 2)
        for (int ox = std::max(0, bx - 8); ox <= bx + 8; ox += 2) {
            const double e = mse_at(pano, truth, ox, oy, 4);
            if (e < best)
                best = e, bx = ox, by = oy;
        }
    best = 1e18;
    for (int oy = by - 2; oy <= by + 2; ++oy)
        for (int ox = std::max(0, bx - 2); ox <= bx + 2; ++ox) {
            const double e = mse_at(pano, truth, ox, oy, 2);
            if (e < best)
                best = e, bx = ox, by = oy;
        }
    return Place{bx, by, 10 * std::log10(255.0 * 255.0 / mse_at(pano, truth, bx, by, 1))};
}

inline double best_psnr(const Grey& pano, const Grey& truth)
{
    return best_place(pano, truth).psnr;
}

// The middle rows of a grey image (or of the truth at a place) as a PGM file.
template <typename Sample>
inline bool write_pgm(const std::string& file, int w, int y0, int y1, Sample&& sample)
{
    std::string data = "P5\n" + std::to_string(w) + " " + std::to_string(y1 - y0) + "\n255\n";
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < w; ++x)
            data += char(std::lround(std::clamp(sample(x, y), 0.0, 255.0)));
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// scikit-image's PSNR and SSIM of the panorama's middle rows against the truth at the place,
// run by `python` with files in `folder`; false (and the tool's output in `out`) when no
// score came back.
struct Score {
    double psnr = 0, ssim = 0;
};

inline bool skimage_score(const std::string& python, const std::string& folder, const Grey& pano,
    const Grey& truth, const Place& at, Score* score, std::string* out)
{
    const int y0 = pano.h / 8, y1 = pano.h * 7 / 8;
    const std::string mine = folder + "/mine.pgm", theirs = folder + "/truth.pgm";
    const std::string py = folder + "/score.py";
    if (!write_pgm(mine, pano.w, y0, y1, [&](int x, int y) { return pano.at(x, y); })
        || !write_pgm(theirs, pano.w, y0, y1, [&](int x, int y) {
               return truth.at((x + at.x) % truth.w, std::clamp(y + at.y, 0, truth.h - 1));
           }))
        return false;
    std::FILE* f = std::fopen(py.c_str(), "w");
    if (f == nullptr)
        return false;
    std::fputs("import sys\n"
               "from skimage import io, metrics\n"
               "a = io.imread(sys.argv[1]); b = io.imread(sys.argv[2])\n"
               "print('%.2f %.3f' % (metrics.peak_signal_noise_ratio(b, a), "
               "metrics.structural_similarity(b, a)))\n",
        f);
    std::fclose(f);
    *out = zjx::testing::tool_output(python + " " + py + " " + mine + " " + theirs);
    return std::sscanf(out->c_str(), "%lf %lf", &score->psnr, &score->ssim) == 2;
}

} // namespace sweepscore
