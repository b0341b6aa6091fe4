// Eye, nose and mouth search of the facial-feature pipeline, on the grey face image. All
// integer divisions truncate toward zero; round(v) is v + 0.5 truncated.
#include "ff_locate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fd_integral.h"
#include "ff_filter.h"
#include "ff_morph.h"

namespace facefeature {

namespace {

MLong Trunc(double v) { return static_cast<MLong>(v); }
MLong Dist(const KMFB_POINT& a, const KMFB_POINT& b)
{
    return Trunc(std::hypot(double(b.x - a.x), double(b.y - a.y)));
}

// Bytes a manager needs for an 8-bit image of that size (record, rows, rounding slack).
MLong ImageBytes(MLong w, MLong h) { return 64 + afImageRowBytes(w, AF_IPL_DEPTH_8U, 1) * h; }
// Bytes of a band map and its binarisation over a w x h image.
MLong MapBytes(MLong w, MLong h)
{
    return 2 * ImageBytes(w, h) + 2 * w * h + 8 + 64 + (w + 1) * (h + 1) * 4 + 1024 + 64;
}

struct Manager {
    afMemManager* m;
    explicit Manager(MLong bytes, MHandle arena) : m(afCreateMemManager(bytes, arena)) { }
    ~Manager() { afDestroyMemManager(&m); }
};

void Clip(MLong& left, MLong& top, MLong& right, MLong& bottom, const afImage* g)
{
    left = std::max<MLong>(left, 0);
    top = std::max<MLong>(top, 0);
    right = std::min(right, g->width - 1);
    bottom = std::min(bottom, g->height - 1);
}

// Integer mean column and row of the white pixels (0, 0 when there are none).
void WhiteMean(const afImage* b, MLong* cx, MLong* cy)
{
    int64_t sx = 0, sy = 0, n = 0;
    for (MLong y = 0; y < b->height; ++y)
        for (MLong x = 0; x < b->width; ++x)
            if (ffRow(b, y)[x] != 0) {
                sx += x;
                sy += y;
                ++n;
            }
    *cx = n > 0 ? static_cast<MLong>(sx / n) : 0;
    *cy = n > 0 ? static_cast<MLong>(sy / n) : 0;
}

// Band map (half width 2, half height v) of an image, binarised at 0.9.
afImage* BinaryBandMap(const afImage* image, afMemManager* work, MLong v)
{
    afImage* map = afCreateImage(image->width, image->height, AF_IPL_DEPTH_8U, 1, work);
    afImage* bin = afCreateImage(image->width, image->height, AF_IPL_DEPTH_8U, 1, work);
    if (map == nullptr || bin == nullptr)
        return nullptr;
    GetHaarEdgeMap(image, nullptr, map, work, 1, 2, v);
    BinarizationHist(map, bin, work, 0.9);
    return bin;
}

} // namespace

afImage* CropResize(MHandle arena, afMemManager* work, const afImage* image, MLong left, MLong top,
    MLong right, MLong bottom, MLong dw, MLong dh, MLong interpolation)
{
    if (right < left || bottom < top || left < 0 || top < 0 || right >= image->width
        || bottom >= image->height || dw <= 0 || dh <= 0)
        return nullptr;
    const afRectLTRB rect{left, top, right, bottom};
    afImage* crop = afGetImageROI(image, &rect, work);
    afImage* out = afCreateImage(dw, dh, AF_IPL_DEPTH_8U, 1, work);
    if (crop == nullptr || out == nullptr)
        return nullptr;
    afResize(arena, crop, out, interpolation);
    return out;
}

MLong DetectNose(MHandle arena, FeatureCascade* nose, const afImage* grey, afFeaturePoints* pts)
{
    const KMFB_POINT E1 = pts->p[FP_EYE1_OUTER], E2 = pts->p[FP_EYE2_OUTER];
    const MLong dx = E2.x - E1.x, dy = E2.y - E1.y, D = Dist(E1, E2);
    const double mx = (E1.x + E2.x) / 2, my = (E1.y + E2.y) / 2;
    const double theta = dy == 0 ? M_PI / 2 : std::atan2(std::abs(dx), std::abs(dy));
    const double ux = dy >= 0 ? -std::cos(theta) : std::cos(theta), uy = std::sin(theta);
    const MLong a1x = afRound(mx + 0.2 * D * ux), a1y = afRound(my + 0.2 * D * uy);
    const MLong a2x = afRound(mx + 1.1 * D * ux), a2y = afRound(my + 1.1 * D * uy);
    const MLong w = afRound(0.5 * D * std::sin(theta)), h = afRound(0.5 * D * std::cos(theta));
    MLong left = std::min(a1x, a2x) - w, right = std::max(a1x, a2x) + w, top = a1y - h,
          bottom = a2y + h;
    Clip(left, top, right, bottom, grey);
    MLong count = 0;
    FeatureBox found[2]{};
    if (right > left && bottom > top) {
        const double s = (right - left + 1) / 36.0;
        const MLong dw = afRound((right - left + 1) / s), dh = afRound((bottom - top + 1) / s);
        Manager work(
            2 * ImageBytes(right - left + 1, bottom - top + 1) + ImageBytes(dw, dh), arena);
        if (work.m != nullptr) {
            afImage* small = CropResize(arena, work.m, grey, left, top, right, bottom, dw, dh, 0);
            if (small != nullptr)
                count = DetectObject(arena, small, nose, found, 2);
        }
        if (count != 0) {
            const FeatureBox& b = found[0];
            const MLong n = Trunc(s * ((b.top + b.bottom) * 0.5 + 0.5) + top);
            pts->p[FP_NOSE_TIP] = {Trunc(s * ((b.left + b.right) * 0.5 + 0.5) + left), n};
            pts->p[FP_NOSE_LEFT] = {Trunc(left + s * b.left), n};
            pts->p[FP_NOSE_RIGHT] = {Trunc(left + s * b.right), n};
            return count;
        }
    }
    const MLong x = (E1.x + E2.x) / 2, y = (E1.y + E2.y) / 2 + (8 * dx) / 10;
    pts->p[FP_NOSE_TIP] = {x, y};
    pts->p[FP_NOSE_LEFT] = {x - dx / 10, y};
    pts->p[FP_NOSE_RIGHT] = {x + dx / 10, y};
    return 0;
}

namespace {

struct Corner {
    MLong x, y;
};

// Traces a mouth corner outwards (step -1 left, +1 right) from a white pixel of C.
Corner Trace(const afImage* C, MLong x, MLong y, MLong stepX)
{
    auto white = [&](MLong cx, MLong cy) { return ffRow(C, cy)[cx] != 0; };
    MLong top = y, bottom = y;
    while (top > 0 && white(x, top - 1))
        --top;
    while (bottom < C->height - 1 && white(x, bottom + 1))
        ++bottom;
    for (;;) {
        for (;;) {
            const MLong nx = x + stepX;
            if (nx < 0 || nx >= C->width)
                break;
            bool any = false;
            for (MLong r = top; r <= bottom && !any; ++r)
                any = white(nx, r);
            if (!any)
                break;
            x = nx;
        }
        bool grew = false;
        while (top > 0 && white(x, top - 1)) {
            --top;
            grew = true;
        }
        while (bottom < C->height - 1 && white(x, bottom + 1)) {
            ++bottom;
            grew = true;
        }
        if (!grew)
            break;
    }
    int64_t sum = 0, n = 0;
    for (MLong r = top; r <= bottom; ++r)
        if (white(x, r)) {
            sum += r;
            ++n;
        }
    return {x, n > 0 ? static_cast<MLong>(sum / n) : y};
}

// Searches C from a guess for the first white pixel and traces the corner from it.
Corner FindCorner(const afImage* C, Corner guess, MLong stepX)
{
    const MLong Wc = C->width, Hc = C->height;
    for (MLong k = 0; k < Wc / 3; ++k) {
        const MLong cols[2] = {guess.x + k, guess.x - k};
        for (int c = 0; c < 2; ++c) {
            const MLong x = cols[c];
            if ((c == 0 && x >= Wc) || (c == 1 && x <= 0) || x < 0 || x >= Wc)
                continue;
            for (MLong j = 0; j < Hc / 2; ++j) {
                const MLong rows[2] = {guess.y + j, guess.y - j};
                for (int r = 0; r < 2; ++r) {
                    const MLong y = rows[r];
                    if ((r == 0 && y >= Hc) || (r == 1 && y < 0) || y < 0 || y >= Hc)
                        continue;
                    if (ffRow(C, y)[x] != 0)
                        return Trace(C, x, y, stepX);
                }
            }
        }
    }
    return guess;
}

} // namespace

void EstimateMouthCorner(MHandle arena, const afImage* grey, afFeaturePoints* pts, MLong mouthCount,
    MLong noseCount, MLong mLeft, MLong mTop, MLong mRight, MLong mBottom)
{
    const KMFB_POINT E1 = pts->p[FP_EYE1_OUTER], E2 = pts->p[FP_EYE2_OUTER];
    const MLong dx = E2.x - E1.x, dy = E2.y - E1.y, D = Dist(E1, E2);
    const KMFB_POINT N = pts->p[FP_NOSE_TIP];
    const MLong nw = pts->p[FP_NOSE_RIGHT].x - pts->p[FP_NOSE_LEFT].x + 1;
    const MLong W = grey->width, H = grey->height;
    // Until the search below places them: the first guesses from the eyes and the nose.
    pts->p[FP_MOUTH_LEFT] = {E1.x + 15 * dx / 100, E1.y + 11 * dx / 10};
    pts->p[FP_MOUTH_RIGHT] = {E2.x - 15 * dx / 100, E2.y + 11 * dx / 10};
    pts->p[FP_MOUTH_CENTRE] = {N.x, N.y + 3 * std::max<MLong>(dx, 0) / 10};
    const MLong L = noseCount != 0 ? Trunc(1.2 * 0.5
                        * (std::hypot(N.x - E1.x, N.y - E1.y) + std::hypot(N.x - E2.x, N.y - E2.y)))
                                   : 8 * D / 10;
    const MLong k = 17 * nw / 10;
    const MLong nl = N.x - 4 * k / 10, nr = N.x + 4 * k / 10, nt = N.y + 3 * nw / 10,
                nb = nt + k / 2;
    MLong bl = nl, bt = nt, br = nr, bb = nb;
    bool useDetector = false;
    if (mouthCount > 0) {
        if (noseCount > 0) {
            const int64_t overlap = int64_t(std::min(mRight, nr) - std::max(mLeft, nl) + 1)
                * (std::min(mBottom, nb) - std::max(mTop, nt) + 1);
            const int64_t expected = int64_t(nr - nl + 1) * (k / 2 + 1);
            useDetector = overlap >= 0.4 * double(expected);
        } else {
            useDetector = true;
        }
    }
    if (useDetector) {
        const MLong w = mRight - mLeft + 1, h = mBottom - mTop + 1;
        bl = mLeft - w / 4;
        br = mRight + w / 4;
        bt = mTop - 3 * h / 20;
        bb = mBottom + h / 4;
        if (noseCount > 0 && bt <= N.y)
            bt = N.y + nw / 5;
    }
    Clip(bl, bt, br, bb, grey);
    if (br - bl < 2 || bb - bt < 2)
        return;
    const double s1 = (bb - bt + 1) / 20.0;
    const MLong w1 = Trunc((br - bl + 1) / s1), h1 = Trunc((bb - bt + 1) / s1);
    // The corner region's size depends on the mouth centre: reserve for the largest it can be.
    const MLong rw = std::min<MLong>(W, 12 * L / 10 + 1), rh = std::min<MLong>(H, 7 * L / 10 + 1);
    const MLong rdw = 20 * rw + 20, rdh = 21;
    const MLong bytes = 2 * ImageBytes(br - bl + 1, bb - bt + 1) + ImageBytes(w1, h1)
        + MapBytes(w1, h1) + ImageBytes(rw, rh) + ImageBytes(rdw, rdh) + MapBytes(rdw, rdh);
    Manager work(bytes, arena);
    if (work.m == nullptr || w1 <= 0 || h1 <= 0)
        return;
    afImage* mouth = CropResize(arena, work.m, grey, bl, bt, br, bb, w1, h1, 0);
    afImage* mouthBin = mouth != nullptr ? BinaryBandMap(mouth, work.m, 3) : nullptr;
    if (mouthBin == nullptr)
        return;
    MLong cx = 0, cy = 0;
    WhiteMean(mouthBin, &cx, &cy);
    const KMFB_POINT centre{Trunc(s1 * cx + bl), Trunc(s1 * cy + bt)};
    pts->p[FP_MOUTH_CENTRE] = centre;

    MLong rl = centre.x - 6 * L / 10, rr = centre.x + 6 * L / 10, rt = centre.y - 3 * L / 10,
          rb = centre.y + 4 * L / 10;
    Clip(rl, rt, rr, rb, grey);
    if (rr - rl < 2 || rb - rt < 2)
        return;
    const double s2 = (rb - rt + 1) / 20.0;
    const MLong wc = Trunc((rr - rl + 1) / s2), hc = Trunc((rb - rt + 1) / s2);
    if (wc <= 0 || hc <= 0 || wc > rdw || hc > rdh)
        return;
    afImage* region = CropResize(arena, work.m, grey, rl, rt, rr, rb, wc, hc, 0);
    if (region == nullptr)
        return;
    afStructuringElement* element = afCreateStructuringElementEx(arena, 1, 3, 0, 1, 0, nullptr);
    if (element == nullptr)
        return;
    afErode(arena, region, region, element, 1);
    afReleaseStructuringElement(&element, arena);
    const afImage* C = BinaryBandMap(region, work.m, 6);
    if (C == nullptr)
        return;
    MLong unusedX = 0, m = 0;
    WhiteMean(C, &unusedX, &m);
    auto toC = [&](double x, double y, MLong loX, MLong hiX) {
        Corner c{Trunc((x - rl) / s2), Trunc((y - rt) / s2)};
        c.x = std::clamp(c.x, loX, std::max(loX, hiX));
        if (c.y <= 0 || c.y > hc - 1)
            c.y = hc / 2;
        return c;
    };
    const Corner g1
        = toC(Trunc(E1.x + 0.15 * dx + 0.5 - dy + 0.5), afRound(E1.y + 1.1 * dx), 0, wc / 3);
    const Corner g2 = toC(
        Trunc(E2.x - 0.15 * dx + 0.5 - dy + 0.5), afRound(E2.y + 1.1 * dx), 2 * wc / 3, wc - 1);
    Corner c1 = FindCorner(C, g1, -1), c2 = FindCorner(C, g2, +1);
    const double u = c2.x - c1.x, v = c2.y - c1.y;
    const double len = Trunc(std::sqrt(u * u + v * v)) * double(D);
    const bool parallel = len > 0 && std::fabs(u * dx + v * dy) / len > 0.99;
    if (!parallel) {
        if (std::abs(c1.y - m) > std::abs(c2.y - m))
            c1 = {g1.x, m};
        else
            c2 = {g2.x, m};
    }
    pts->p[FP_MOUTH_LEFT] = {Trunc(c1.x * s2 + rl), Trunc(c1.y * s2 + rt)};
    pts->p[FP_MOUTH_RIGHT] = {Trunc(c2.x * s2 + rl), Trunc(c2.y * s2 + rt)};
}

namespace {

// Two-centroid clustering of a band map weighted by its values.
void Cluster(const afImage* M, MLong* c1x, MLong* c1y, MLong* c2x, MLong* c2y)
{
    MLong ax = M->width / 4, ay = M->height / 2, bx = 3 * M->width / 4, by = M->height / 2;
    for (int round = 0; round < 100; ++round) {
        int64_t s[2][3] = {{0, 0, 0}, {0, 0, 0}};
        for (MLong y = 0; y < M->height; ++y)
            for (MLong x = 0; x < M->width; ++x) {
                const MLong w = ffRow(M, y)[x];
                const int k
                    = std::abs(x - ax) + std::abs(y - ay) < std::abs(x - bx) + std::abs(y - by) ? 0
                                                                                                : 1;
                s[k][0] += w;
                s[k][1] += int64_t(w) * x;
                s[k][2] += int64_t(w) * y;
            }
        const int64_t w0 = s[0][0] != 0 ? s[0][0] : 1, w1 = s[1][0] != 0 ? s[1][0] : 1;
        const MLong nax = static_cast<MLong>(s[0][1] / w0), nay = static_cast<MLong>(s[0][2] / w0);
        const MLong nbx = static_cast<MLong>(s[1][1] / w1), nby = static_cast<MLong>(s[1][2] / w1);
        const bool same = nax == ax && nay == ay && nbx == bx && nby == by;
        ax = nax;
        ay = nay;
        bx = nbx;
        by = nby;
        if (same)
            break;
    }
    if (bx < ax)
        std::swap(ax, bx);
    *c1x = ax;
    *c1y = ay;
    *c2x = bx;
    *c2y = by;
}

struct Window {
    MLong left, top, right, bottom;
};

} // namespace

MRESULT DetectEyeNoseMouth(MHandle arena, const afFeatureModels* models, const afImage* grey,
    afFeaturePoints* pts, MLong extraRows, const FeatureProgress& progress, MLong ceiling)
{
    const MLong W = grey->width, Hg = grey->height, Hf = Hg - extraRows;
    // Eye band and its two blobs (the band's work memory goes before the eye cascade comes).
    const MLong hw = Trunc(0.45 * W * 0.5);
    MLong left = afRound(0.315 * W) - hw, right = afRound(0.685 * W) + hw;
    const MLong q = Trunc(0.3 * Hf * 0.5);
    MLong top = Trunc(0.274 * Hf - q), bottom = Trunc(0.274 * Hf + q + 10);
    Clip(left, top, right, bottom, grey);
    bool blobs = false;
    KMFB_POINT B1{}, B2{};
    if (right - left >= 4 && bottom - top >= 4) {
        const double v = (right - left + 1) / 100.0;
        const MLong bh = afRound((bottom - top + 1) / v);
        Manager work(2 * ImageBytes(right - left + 1, bottom - top + 1) + ImageBytes(100, bh)
                + MapBytes(100, bh),
            arena);
        afImage* band = work.m != nullptr
            ? CropResize(arena, work.m, grey, left, top, right, bottom, 100, bh, 0)
            : nullptr;
        afImage* map
            = band != nullptr ? afCreateImage(100, bh, AF_IPL_DEPTH_8U, 1, work.m) : nullptr;
        if (map != nullptr) {
            GetHaarEdgeMap(band, nullptr, map, work.m, 1, 2, 3);
            MLong c1x, c1y, c2x, c2y;
            Cluster(map, &c1x, &c1y, &c2x, &c2y);
            B1 = {Trunc(c1x * v + left), Trunc(c1y * v + top)};
            B2 = {Trunc(c2x * v + left), Trunc(c2y * v + top)};
            blobs = true;
        }
    }
    FeatureCascade* eye = LoadModel(arena, models->eye);
    if (eye == nullptr)
        return MERR_NO_MEMORY;
    bool eyesSet = false;
    if (blobs) {
        {
            // Eye windows around the blobs.
            const MLong u = std::max<MLong>((4 * (B2.x - B1.x)) / 10, 2);
            Window w1{B1.x - u, afRound(B1.y - 0.8 * u), B1.x + u, afRound(B1.y + u)};
            if (w1.left < 0) {
                w1.right -= w1.left;
                w1.left = 0;
            }
            if (w1.top < 0) {
                w1.bottom -= w1.top;
                w1.top = 0;
            }
            const MLong w1Width = w1.right - w1.left + 1, w1Height = w1.bottom - w1.top + 1;
            w1.right = std::min(w1.right, W - 1);
            w1.bottom = std::min(w1.bottom, Hg - 1);
            Window w2{B2.x - u, afRound(B2.y - 0.8 * u), B2.x + u, afRound(B2.y + u)};
            if (w2.left < 0) {
                w2.left = 0;
                w2.right = w1Width - 1;
            }
            if (w2.top < 0) {
                w2.top = 0;
                w2.bottom = w1Height - 1;
            }
            w2.right = std::min(w2.right, W - 1);
            w2.bottom = std::min(w2.bottom, Hg - 1);
            const double s = (w1.right - w1.left + 1) / 50.0;
            const MLong eh = afRound((w1.bottom - w1.top + 1) / s);
            Manager eyes(2 * ImageBytes(w1.right - w1.left + 1, w1.bottom - w1.top + 1)
                    + 2 * ImageBytes(w2.right - w2.left + 1, w2.bottom - w2.top + 1)
                    + 2 * ImageBytes(50, eh),
                arena);
            afImage* i1 = eyes.m != nullptr && eh > 0
                ? CropResize(arena, eyes.m, grey, w1.left, w1.top, w1.right, w1.bottom, 50, eh, 1)
                : nullptr;
            afImage* i2 = i1 != nullptr
                ? CropResize(arena, eyes.m, grey, w2.left, w2.top, w2.right, w2.bottom, 50, eh, 1)
                : nullptr;
            if (i1 != nullptr && i2 != nullptr) {
                for (MLong y = 0; y < i1->height; ++y)
                    std::reverse(ffRow(i1, y), ffRow(i1, y) + i1->width);
                FeatureBox r1[2]{}, r2[2]{};
                const MLong k1 = std::abs(DetectObject(arena, i1, eye, r1, 1));
                const MLong k2 = std::abs(DetectObject(arena, i2, eye, r2, 1));
                KMFB_POINT e1[2]{}, e2[2]{};
                for (MLong i = 0; i < k1; ++i)
                    e1[i] = {Trunc(s * (49 - (0.5 * r1[i].left + 0.5 * r1[i].right)) + w1.left),
                        Trunc(s * (r1[i].top + r1[i].bottom + 1) * 0.5 + w1.top)};
                for (MLong i = 0; i < k2; ++i)
                    e2[i] = {Trunc(s * (0.5 * r2[i].left + 0.5 * r2[i].right) + w2.left),
                        Trunc(s * (r2[i].top + r2[i].bottom + 1) * 0.5 + w2.top)};
                MLong i = 0, j = 0;
                if (k1 > 0 && k2 > 0) {
                    const MLong T = afRound(0.2 * W);
                    if (e2[0].x - e1[0].x > T) {
                        const MLong Ty = afRound(0.2 * (e2[0].x - e1[0].x));
                        const MLong ddy = e2[0].y - e1[0].y;
                        if (ddy >= Ty && k1 == 2 && e1[0].y < e1[1].y && e2[0].x - e1[1].x > T)
                            i = 1;
                        if (-ddy >= Ty && k2 == 2 && e2[0].y < e2[1].y && e2[1].x - e1[i].x > T)
                            j = 1;
                    } else {
                        const MLong mid = W / 2;
                        if (e1[0].x < mid && e2[0].x < mid) {
                            e2[0] = {W - e1[0].x, e1[0].y};
                        } else if (e1[0].x > mid && e2[0].x > mid) {
                            e1[0] = {W - e2[0].x, e2[0].y};
                        } else {
                            const MLong y1 = e1[0].y, y2 = e2[0].y;
                            e1[0] = {3 * W / 10, y2};
                            e2[0] = {7 * W / 10, y1};
                        }
                    }
                }
                pts->p[FP_EYE1_OUTER] = k1 > 0
                    ? e1[i]
                    : KMFB_POINT{(w1.left + w1.right) / 2, (w1.top + w1.bottom) / 2};
                pts->p[FP_EYE2_OUTER] = k2 > 0
                    ? e2[j]
                    : KMFB_POINT{(w2.left + w2.right) / 2, (w2.top + w2.bottom) / 2};
                if (k1 > 0 && k2 == 0)
                    pts->p[FP_EYE2_OUTER].y = pts->p[FP_EYE1_OUTER].y;
                if (k2 > 0 && k1 == 0)
                    pts->p[FP_EYE1_OUTER].y = pts->p[FP_EYE2_OUTER].y;
                eyesSet = true;
            }
        }
    }
    if (!eyesSet) {
        // No work memory for the eye step: the eyes' usual places in a face.
        pts->p[FP_EYE1_OUTER] = {3 * W / 10, Trunc(0.274 * Hf)};
        pts->p[FP_EYE2_OUTER] = {7 * W / 10, Trunc(0.274 * Hf)};
    }
    kmfb_afReleaseHidHaarClassifierCascade(&eye, arena);
    if (const MRESULT r = progress.report(ceiling * 3 / 4); r != 0)
        return r;

    FeatureCascade* nose = LoadModel(arena, models->nose);
    if (nose == nullptr)
        return MERR_NO_MEMORY;
    const MLong noseCount = DetectNose(arena, nose, grey, pts);
    kmfb_afReleaseHidHaarClassifierCascade(&nose, arena);

    FeatureCascade* mouth = LoadModel(arena, models->mouth);
    if (mouth == nullptr)
        return MERR_NO_MEMORY;
    const KMFB_POINT P0 = pts->p[FP_EYE1_OUTER], P7 = pts->p[FP_EYE2_OUTER];
    const MLong midY = (P0.y + P7.y) / 2, E = Dist(P0, P7);
    MLong ml = 3 * W / 20, mr = 17 * W / 20, mt = midY + E / 2;
    if (mt >= 75 * Hg / 100)
        mt = Hg / 2;
    MLong mb = std::max(midY + 18 * E / 10,
        afRound(0.806 * Hf) + afRound(0.1 * Hf) + afRound(0.875 * (afRound(0.3 * W) / 2)));
    mb = std::min(mb, Hg - 1);
    Clip(ml, mt, mr, mb, grey);
    MLong mouthCount = 0;
    FeatureBox box{};
    if (mr > ml && mb > mt) {
        const double sm = (mr - ml + 1) / 54.0;
        const MLong dw = afRound((mr - ml + 1) / sm), dh = afRound((mb - mt + 1) / sm);
        Manager work(2 * ImageBytes(mr - ml + 1, mb - mt + 1) + ImageBytes(dw, dh), arena);
        afImage* img = work.m != nullptr
            ? CropResize(arena, work.m, grey, ml, mt, mr, mb, dw, dh, 0)
            : nullptr;
        FeatureBox r[2]{};
        if (img != nullptr)
            mouthCount = DetectObject(arena, img, mouth, r, 3);
        if (mouthCount != 0) {
            pts->p[FP_MOUTH_CENTRE] = {Trunc(sm * ((r[0].left + r[0].right) * 0.5 + 0.5) + ml),
                Trunc(sm * ((r[0].top + r[0].bottom) * 0.5 + 0.5) + mt)};
            box = {Trunc(ml + sm * r[0].left), Trunc(mt + sm * r[0].top),
                Trunc(ml + sm * r[0].right), Trunc(mt + sm * r[0].bottom)};
        }
    }
    kmfb_afReleaseHidHaarClassifierCascade(&mouth, arena);
    EstimateMouthCorner(
        arena, grey, pts, mouthCount, noseCount, box.left, box.top, box.right, box.bottom);
    return 0;
}

} // namespace facefeature
