// Channel denoisers: short horizontal sums per line, a ring of sampled lines' sums so that the
// vertical window costs one addition and one subtraction per line, and flat groups pulled
// towards the larger window mean.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "antishaking.h"
#include "denoise.h"
#include "mmem.h"

namespace {

// Reports progress after a step (at most once a step); false when the callback stops the run.
struct Progress {
    const DENOISE_PROGRESS* rec;
    MLong unit, threshold;
    Progress(const DENOISE_PROGRESS* p, MLong h) : rec(p), unit(h >> 3), threshold(h >> 3) { }
    bool step(MLong counter)
    {
        if (unit <= 0 || counter < threshold)
            return true;
        const MLong k = threshold / unit;
        threshold += unit;
        if (rec == nullptr || rec->callback == nullptr)
            return true;
        const MLong percent = (rec->endPercent + 4 * rec->startPercent) / 5
            + (4 * (rec->endPercent - rec->startPercent) * k) / 40;
        return rec->callback(percent, 0, rec->userData) == 0;
    }
    MRESULT finish(MRESULT r) const
    {
        if (rec != nullptr && rec->callback != nullptr)
            rec->callback(rec->endPercent, 0, rec->userData);
        return r;
    }
};

// Byte i of a line, the missing ones left of 0 and right of the end read as the nearest.
inline MLong At(const MByte* line, MLong i, MLong w)
{
    return line[std::clamp<MLong>(i, 0, w - 1)];
}

void H8(MLong* h8, const MByte* line, MLong w)
{
    for (MLong k = 0; k < w / 4; ++k)
        h8[k] = At(line, 4 * k - 2, w) + At(line, 4 * k, w) + At(line, 4 * k + 2, w)
            + At(line, 4 * k + 4, w);
}

} // namespace

void calcSumH4H8Y(MLong* h4, MLong* h8, const MByte* line, MLong width)
{
    for (MLong k = 0; k < width / 4; ++k)
        h4[k] = line[4 * k] + line[4 * k + 1] + line[4 * k + 2] + line[4 * k + 3];
    H8(h8, line, width);
}

void CalcSumH8Y(MLong* h8, const MByte* line, MLong width) { H8(h8, line, width); }

MRESULT DenoiseYChannel(MHandle arena, MByte* plane, MDWord width, MDWord height, MDWord lineBytes,
    const DENOISE_PROGRESS* progress)
{
    const MLong w = static_cast<MLong>(width), h = static_cast<MLong>(height);
    const MLong lb = static_cast<MLong>(lineBytes);
    Progress prog(progress, h);
    // The windows read lines 0 to 6 and at least 12 bytes a line: smaller planes stay as they are.
    if (plane == nullptr || w < 12 || h < 10 || lb < w)
        return prog.finish(0);
    MLong** ring = alloc_long(arena, (w + 1) / 2, 10);
    auto* win = static_cast<MLong*>(MMemAlloc(arena, 8 * (w / 4 + 1)));
    if (ring == nullptr || win == nullptr) {
        free_long(arena, ring);
        MMemFree(arena, win);
        return prog.finish(MERR_NO_MEMORY);
    }
    const MLong groups = w / 4;
    MLong* small = win;
    MLong* large = win + groups;
    auto line = [&](MLong r) { return plane + static_cast<intptr_t>(r) * lb; };
    for (MLong s = 0; s < 4; ++s)
        calcSumH4H8Y(ring[s], ring[s + 5], line(2 * s), w);
    for (MLong k = 0; k < groups; ++k) {
        small[k] = ring[1][k] + ring[2][k] + ring[3][k];
        large[k] = ring[5][k] + ring[6][k] + ring[7][k] + ring[8][k];
    }
    MRESULT result = 0;
    MLong r = 0;
    for (MLong i = 5; i < h - 4; i += 2) {
        MByte* rows[2] = {line(i - 2), line(i - 1)};
        for (MLong k = 1; k <= groups - 2; ++k) {
            const MLong S = small[k], B = large[k], m = B >> 4;
            const MLong d = std::abs(S - ((3 * B) >> 2));
            const MLong l = m - (m >> 3) + d + std::abs(small[k - 1] - small[k + 1]);
            for (MByte* row : rows)
                for (MLong b = 4 * k; b < 4 * k + 4; ++b) {
                    const MLong p = row[b];
                    if (d <= 11)
                        row[b] = static_cast<MByte>((p + m) >> 1);
                    else if (l <= 235)
                        row[b] = static_cast<MByte>((p * (l + 20) + m * (236 - l)) >> 8);
                }
        }
        const MLong slot = r == 0 ? 4 : r - 1;
        calcSumH4H8Y(ring[slot], ring[slot + 5], line(i + 3), w);
        for (MLong k = 0; k < groups; ++k)
            large[k] += ring[slot + 5][k] - ring[r + 5][k];
        r = (r + 1) % 5;
        for (MLong k = 0; k < groups; ++k)
            small[k] += ring[slot][k] - ring[r][k];
        if (!prog.step(i)) {
            result = DENOISE_STOPPED;
            break;
        }
    }
    free_long(arena, ring);
    MMemFree(arena, win);
    return prog.finish(result);
}

MRESULT DenoiseCbCrChannel(MHandle arena, MByte* plane, MDWord width, MDWord height,
    MDWord lineBytes, const DENOISE_PROGRESS* progress)
{
    const MLong w = static_cast<MLong>(width), h = static_cast<MLong>(height);
    const MLong lb = static_cast<MLong>(lineBytes);
    Progress prog(progress, h);
    // The window reads lines 0 to 9 and at least 12 bytes a line.
    if (plane == nullptr || w < 12 || h < 10 || lb < w)
        return prog.finish(0);
    MLong** ring = alloc_long(arena, w, 6);
    auto* win = static_cast<MLong*>(MMemAlloc(arena, 4 * (w / 4 + 1)));
    if (ring == nullptr || win == nullptr) {
        free_long(arena, ring);
        MMemFree(arena, win);
        return prog.finish(MERR_NO_MEMORY);
    }
    const MLong groups = w / 4;
    auto line = [&](MLong r) { return plane + static_cast<intptr_t>(r) * lb; };
    H8(ring[0], line(0), w);
    std::copy(ring[0], ring[0] + groups, ring[1]);
    for (MLong s = 2; s < 5; ++s)
        H8(ring[s], line(3 * (s - 1)), w);
    for (MLong k = 0; k < groups; ++k)
        win[k] = ring[0][k] + ring[1][k] + ring[2][k] + ring[3][k] + ring[4][k];
    MRESULT result = 0;
    MLong r = 0;
    const MLong last = 3 * ((h - 10) / 3) + 3;
    for (MLong i = 3; h - 6 > 3 && i <= last; i += 3) {
        for (MLong k = 1; k <= groups - 2; ++k) {
            if (std::abs(win[k + 1] - win[k]) > 79)
                continue;
            const MLong m = (win[k] * 51) >> 10;
            for (MLong row = i - 1; row <= i + 1; ++row)
                for (MLong b = 4 * k; b < 4 * k + 4; ++b)
                    line(row)[b] = static_cast<MByte>((line(row)[b] + m) >> 1);
        }
        if (i < h - 9) {
            const MLong slot = (r + 5) % 6;
            H8(ring[slot], line(i + 9), w);
            for (MLong k = 0; k < groups; ++k)
                win[k] += ring[slot][k] - ring[r][k];
            r = (r + 1) % 6;
        }
        if (!prog.step(i)) {
            result = DENOISE_STOPPED;
            break;
        }
    }
    free_long(arena, ring);
    MMemFree(arena, win);
    return prog.finish(result);
}

namespace {

// One line towards the large window mean, weighted by how far the two means lie apart.
void Y420OneLine(MByte* row, const MLong* small, const MLong* large, MLong groups)
{
    for (MLong k = 1; k <= groups - 2; ++k) {
        const MLong S = small[k], B = large[k], m = B >> 4;
        const MLong d = std::abs(2 * S - (B >> 1) - B), g = std::abs(small[k - 1] - small[k + 1]);
        const MLong wt = std::min<MLong>(256, (d + g + m) >> 1);
        for (MLong b = 4 * k; b < 4 * k + 4; ++b)
            row[b] = static_cast<MByte>((row[b] * wt + m * (256 - wt)) >> 8);
    }
}

void Y420TwoLine(MByte* up, MByte* lo, const MLong* small, const MLong* large, MLong width,
    MLong groups, MLong strength)
{
    const MLong floor = 256 - 2 * strength;
    auto blend = [](MByte* p, MLong wt, MLong mean) {
        *p = static_cast<MByte>((*p * wt + mean * (256 - wt)) >> 8);
    };
    const MLong d0 = std::abs(2 * small[1] - (large[1] >> 1) - large[1]);
    const MLong m0 = large[1] >> 4;
    const MLong wt0 = std::min<MLong>(256, (d0 + std::abs(small[2] - small[0]) + m0) >> 1);
    for (MByte* row : {up, lo})
        for (MLong b = 0; b < 4; ++b)
            blend(row + b, wt0, m0);
    MLong prevMean = m0, lastWt = wt0, lastHalf = m0;
    for (MLong k = 1; k <= groups - 2; ++k) {
        const MLong d = std::abs(2 * small[k] - (large[k] >> 1) - large[k]);
        const MLong g = 2 * std::abs(small[k - 1] - small[k + 1]);
        const MLong wt = std::max(floor, std::min<MLong>(256, (d + g + 128) >> 1));
        const MLong m = large[k] >> 4, half = (prevMean + m) >> 1;
        for (MByte* row : {up, lo}) {
            blend(row + 4 * k, wt, half);
            blend(row + 4 * k + 1, wt, half);
            blend(row + 4 * k + 2, wt, m);
            blend(row + 4 * k + 3, wt, m);
        }
        prevMean = m;
        lastWt = wt;
        lastHalf = half;
    }
    for (MByte* row : {up, lo})
        for (MLong b = 4 * (groups - 1); b < width; ++b)
            blend(row + b, lastWt, lastHalf);
}

} // namespace

MRESULT DenoiseY420_LP(MHandle arena, MByte* plane, MDWord width, MDWord height, MDWord lineBytes,
    const DENOISE_PROGRESS* progress, MLong strength)
{
    const MLong w = static_cast<MLong>(width), h = static_cast<MLong>(height);
    const MLong lb = static_cast<MLong>(lineBytes);
    Progress prog(progress, h);
    // The windows read lines 0 to 6 and at least 12 bytes a line.
    if (plane == nullptr || w < 12 || h < 7 || lb < w)
        return prog.finish(0);
    MLong** ring = alloc_long(arena, (w + 1) / 2, 10);
    auto* win = static_cast<MLong*>(MMemAlloc(arena, 8 * (w / 4 + 1)));
    if (ring == nullptr || win == nullptr) {
        free_long(arena, ring);
        MMemFree(arena, win);
        return prog.finish(MERR_NO_MEMORY);
    }
    const MLong groups = w / 4;
    MLong* small = win;
    MLong* large = win + groups;
    auto line = [&](MLong r) { return plane + static_cast<intptr_t>(r) * lb; };
    for (MLong s = 0; s < 4; ++s)
        calcSumH4H8Y(ring[s], ring[s + 5], line(2 * s), w);
    for (MLong k = 0; k < groups; ++k) {
        small[k] = ring[1][k] + ring[2][k] + ring[3][k];
        large[k] = ring[5][k] + ring[6][k] + ring[7][k] + ring[8][k];
    }
    for (MLong r = 0; r < 3; ++r)
        Y420OneLine(line(r), small, large, groups);
    MRESULT result = 0;
    MLong i = 4;
    if (h - 4 <= 4) {
        i = 4; // lines 3 to the end alone
    } else {
        MLong r = 0;
        do {
            Y420TwoLine(line(i - 1), line(i), small, large, w, groups, strength);
            const MLong slot = r == 0 ? 4 : r - 1;
            calcSumH4H8Y(ring[slot], ring[slot + 5], line(i + 4), w);
            for (MLong k = 0; k < groups; ++k)
                large[k] += ring[slot + 5][k] - ring[r + 5][k];
            r = (r + 1) % 5;
            for (MLong k = 0; k < groups; ++k)
                small[k] += ring[slot][k] - ring[r][k];
            const bool go = prog.step(i);
            i += 2;
            if (!go) {
                result = DENOISE_STOPPED;
                break;
            }
        } while (i < h - 4);
    }
    if (result == 0)
        for (MLong r = i - 1; r < h; ++r)
            Y420OneLine(line(r), small, large, groups);
    free_long(arena, ring);
    MMemFree(arena, win);
    return prog.finish(result);
}

namespace {

// Planar pair sums of one chroma line of w / 2 samples: samples 2t - 2 to 2t + 1, the two
// before the line read as sample 0.
void PlanarPairSums(MLong* sums, const MByte* line, MLong lumaWidth)
{
    for (MLong t = 0; t < lumaWidth / 4; ++t) {
        const MLong a = t == 0 ? line[0] : line[2 * t - 2], b = t == 0 ? line[0] : line[2 * t - 1];
        sums[t] = a + b + line[2 * t] + line[2 * t + 1];
    }
}

void PlanarRule(MByte* const* lines, int count, const MLong* win, MLong pairs)
{
    for (MLong t = 0; t < pairs; ++t) {
        if (std::abs(win[t] - win[t + 1]) > 79)
            continue;
        const MLong m = (win[t + 1] * 51) >> 10;
        for (int l = 0; l < count; ++l)
            for (MLong s = 2 * t; s < 2 * t + 2; ++s)
                lines[l][s] = static_cast<MByte>((lines[l][s] + m) >> 1);
    }
}

} // namespace

MRESULT DenoiseCbCr420_Planar(MHandle arena, MByte* plane, MDWord lumaWidth, MDWord lines,
    MDWord lineBytes, const DENOISE_PROGRESS* progress)
{
    const MLong w = static_cast<MLong>(lumaWidth), h = static_cast<MLong>(lines);
    const MLong lb = static_cast<MLong>(lineBytes);
    Progress prog(progress, h);
    // The window reads chroma lines 0 to 9 and at least 8 luma columns.
    if (plane == nullptr || w < 16 || h < 10 || lb < w / 2)
        return prog.finish(0);
    const MLong count = w / 4;
    MLong** ring = alloc_long(arena, (w + 3) / 4, 6);
    auto* win = static_cast<MLong*>(MMemAlloc(arena, 4 * (count + 1)));
    if (ring == nullptr || win == nullptr) {
        free_long(arena, ring);
        MMemFree(arena, win);
        return prog.finish(MERR_NO_MEMORY);
    }
    auto line = [&](MLong r) { return plane + static_cast<intptr_t>(r) * lb; };
    PlanarPairSums(ring[0], line(0), w);
    std::copy(ring[0], ring[0] + count, ring[1]);
    for (MLong s = 2; s < 5; ++s)
        PlanarPairSums(ring[s], line(3 * (s - 1)), w);
    for (MLong t = 0; t < count; ++t)
        win[t] = ring[0][t] + ring[1][t] + ring[2][t] + ring[3][t] + ring[4][t];
    MLong r = 0;
    auto enter = [&](MLong source) {
        const MLong slot = (r + 5) % 6;
        PlanarPairSums(ring[slot], line(source), w);
        for (MLong t = 0; t < count; ++t)
            win[t] += ring[slot][t] - ring[r][t];
        r = (r + 1) % 6;
    };
    MRESULT result = 0;
    MLong start = 1;
    if (h >= 13) {
        const MLong q = (h - 13) / 3;
        for (MLong i = 3; i <= 3 * q + 3; i += 3) {
            MByte* three[3] = {line(i - 1), line(i), line(i + 1)};
            PlanarRule(three, 3, win, (w - 5) / 4);
            enter(i + 9);
            if (!prog.step(i)) {
                result = DENOISE_STOPPED;
                break;
            }
        }
        start = 3 * q + 4;
    }
    if (result == 0)
        for (MLong L = start; L < h; ++L) {
            MByte* one[1] = {line(L)};
            MLong pairs = 0;
            while (2 * pairs < (w - 8) / 2)
                ++pairs;
            PlanarRule(one, 1, win, pairs);
            enter(L + 9 < h ? L + 9 : h - 1);
        }
    free_long(arena, ring);
    MMemFree(arena, win);
    return prog.finish(result);
}

namespace {

// LP pair sums of an interleaved chroma line: per word j and channel c (bytes 4j + c and
// 4j + c + 2) the samples of words j - 1 and j; word -1 is two copies of the first pair.
void LpPairSums(MLong* sums, const MByte* line, MLong width)
{
    for (MLong j = 0; j < width / 4; ++j)
        for (int c = 0; c < 2; ++c) {
            const MLong prev = j == 0 ? 2 * line[c] : line[4 * j - 4 + c] + line[4 * j - 2 + c];
            sums[2 * j + c] = prev + line[4 * j + c] + line[4 * j + 2 + c];
        }
}

} // namespace

void CalcSum420Planar_CbCr(MLong* row, const MByte* line, MLong lumaWidth)
{
    PlanarPairSums(row, line, lumaWidth);
}

void CalcSum20LP(MLong* row, const MByte* line, MLong width) { LpPairSums(row, line, width); }

void CalcSumH4Y(MLong* h4, const MByte* line, MLong length)
{
    // Every whole group of four bytes; a line shorter than one group gets none.
    const MLong groups = length < 8 ? (length >= 4 ? 1 : 0) : length / 4;
    for (MLong k = 0; k < groups; ++k)
        h4[k] = line[4 * k] + line[4 * k + 1] + line[4 * k + 2] + line[4 * k + 3];
}

MRESULT DenoiseCbCr420_LP(MHandle arena, MByte* plane, MDWord width, MDWord lines, MDWord lineBytes,
    const DENOISE_PROGRESS* progress)
{
    const MLong w = static_cast<MLong>(width), h = static_cast<MLong>(lines);
    const MLong lb = static_cast<MLong>(lineBytes);
    Progress prog(progress, h);
    // The window reads lines 0 to 9 and at least 12 bytes a line.
    if (plane == nullptr || w < 12 || h < 10 || lb < w)
        return prog.finish(0);
    const MLong n = 2 * (w / 4);
    MLong** ring = alloc_long(arena, n, 6);
    auto* block = static_cast<MLong*>(MMemAlloc(arena, 8 * (n + 2)));
    if (ring == nullptr || block == nullptr) {
        free_long(arena, ring);
        MMemFree(arena, block);
        return prog.finish(MERR_NO_MEMORY);
    }
    MLong* S = block;
    MLong* G = block + n + 2;
    auto line = [&](MLong r) { return plane + static_cast<intptr_t>(r) * lb; };
    LpPairSums(ring[0], line(0), w);
    std::copy(ring[0], ring[0] + n, ring[1]);
    for (MLong s = 2; s < 5; ++s)
        LpPairSums(ring[s], line(3 * (s - 1)), w);
    for (MLong i = 0; i < n; ++i) {
        S[i] = ring[0][i] + ring[1][i] + ring[2][i] + ring[3][i] + ring[4][i];
        G[i] = std::abs(ring[3][i] - ring[1][i]);
    }
    MLong r = 0;
    auto enter = [&](MLong source, bool measure) {
        const MLong slot = (r + 5) % 6, centre = (r + 2) % 6;
        LpPairSums(ring[slot], line(source), w);
        for (MLong i = 0; i < n; ++i) {
            S[i] += ring[slot][i] - ring[r][i];
            if (measure) {
                const MLong N = ring[slot][i], O = ring[r][i], A = ring[centre][i];
                G[i] = std::max(std::abs(2 * A - O - N), std::abs(O - N));
            }
        }
        r = (r + 1) % 6;
    };
    auto filter = [&](MByte* const* rows, int count, MLong words, bool three) {
        for (MLong j = 0; j < words; ++j)
            for (int c = 0; c < 2; ++c) {
                const MLong cur = S[2 * j + c], next = S[2 * (j + 1) + c];
                const bool flat = three ? std::abs(next - cur) + 4 * G[2 * (j + 1) + c] < 40
                                        : std::abs(cur - next) <= 79;
                if (!flat)
                    continue;
                const MLong m = (next * 51) >> 10;
                for (int l = 0; l < count; ++l) {
                    rows[l][4 * j + c] = static_cast<MByte>((rows[l][4 * j + c] + m) >> 1);
                    rows[l][4 * j + 2 + c] = static_cast<MByte>((rows[l][4 * j + 2 + c] + m) >> 1);
                }
            }
    };
    MRESULT result = 0;
    MLong start = 1;
    if (h >= 13) {
        const MLong q = (h - 13) / 3;
        for (MLong i = 3; i <= 3 * q + 3; i += 3) {
            MByte* three[3] = {line(i - 1), line(i), line(i + 1)};
            filter(three, 3, (w - 5) / 4, true);
            enter(i + 9, true);
            if (!prog.step(i)) {
                result = DENOISE_STOPPED;
                break;
            }
        }
        start = 3 * q + 4;
    }
    if (result == 0) {
        MLong words = 0;
        while (4 * words < w - 8)
            ++words;
        words = std::min(words, w / 4 - 1);
        for (MLong L = start; L < h; ++L) {
            MByte* one[1] = {line(L)};
            filter(one, 1, words, false);
            enter(L + 9 < h ? L + 9 : h - 1, false);
        }
    }
    free_long(arena, ring);
    MMemFree(arena, block);
    return prog.finish(result);
}
