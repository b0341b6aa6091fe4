// Generated faces with red eyes for the red-eye engine's tests: drawn here, unlike the eye
// classifier's training eyes (whole faces with lids, brows, nose and red lips on a textured
// background), with the truth of every pupil.
#pragma once

#include <algorithm>
#include <random>
#include <vector>

#include "uyvy_picture.h"

struct Eye {
    double x, y, r;
};

// A face on a textured background: skin ellipse, two eyes (white, iris, red pupil with its
// highlight, lids), brows, a nose shadow and red lips. Eyes go to *eyes.
inline UyvyPicture Face(std::mt19937& rng, int w, int h, bool bothEyes, std::vector<Eye>* eyes)
{
    std::uniform_real_distribution<double> U(0, 1);
    UyvyPicture p(w, h, 90 + int(60 * U(rng)), 100 + int(50 * U(rng)), 110 + int(30 * U(rng)));
    for (size_t i = 0; i < p.bytes.size(); i += 2)
        p.bytes[i + 1] = MByte(std::clamp(int(p.bytes[i + 1]) + int(U(rng) * 16) - 8, 0, 255));
    const double fw = w * (0.25 + 0.3 * U(rng)), fh = fw * 1.3;
    const double fx = w / 2.0 + (U(rng) - 0.5) * (w - fw) * 0.8,
                 fy = h / 2.0 + (U(rng) - 0.5) * (h - fh) * 0.6;
    const int skinY = 130 + int(70 * U(rng)), skinU = 100 + int(15 * U(rng)),
              skinV = 142 + int(18 * U(rng));
    auto fill = [&](auto inside, int y, int u, int v) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; i += 2)
                if (inside(i + 0.5, double(j))) {
                    MByte* m = p.At(i, j);
                    m[0] = MByte(u);
                    m[1] = m[3] = MByte(y);
                    m[2] = MByte(v);
                }
    };
    auto ellipse = [](double cx, double cy, double a, double b) {
        return [=](double x, double y) {
            return (x - cx) * (x - cx) / (a * a) + (y - cy) * (y - cy) / (b * b) <= 1;
        };
    };
    fill(ellipse(fx, fy, fw / 2, fh / 2), skinY, skinU, skinV);
    const double eyeDx = fw * (0.19 + 0.04 * U(rng)), eyeY = fy - fh * 0.08;
    const double pupil = fw * (0.022 + 0.018 * U(rng));
    fill(ellipse(fx, fy + fh * 0.28, fw * 0.16, fh * 0.045), skinY - 40, 115, 195);   // lips
    fill(ellipse(fx, fy + fh * 0.1, fw * 0.05, fh * 0.03), skinY - 35, skinU, skinV); // nostrils
    for (int side = -1; side <= 1; side += 2) {
        if (!bothEyes && side == 1)
            continue;
        const double ex = fx + side * eyeDx, ey = eyeY;
        fill(ellipse(ex, ey - pupil * 5, pupil * 5, pupil * 0.8), skinY - 70, 125, 132); // brow
        fill(ellipse(ex, ey, pupil * 4.2, pupil * 2.3), skinY - 60, 126, 132); // lid shade
        fill(ellipse(ex, ey, pupil * 3.8, pupil * 1.9), 215, 127, 130);        // white
        fill(ellipse(ex, ey, pupil * 2.1, pupil * 1.9), 60 + int(50 * U(rng)), 120, 136); // iris
        fill(ellipse(ex, ey, pupil, pupil), 60 + int(40 * U(rng)), 118, 195 + int(30 * U(rng)));
        fill(ellipse(ex + pupil * 0.35, ey - pupil * 0.35, pupil * 0.3 + 1, pupil * 0.3 + 1), 245,
            128, 130);
        eyes->push_back({ex, ey, pupil});
    }
    return p;
}
