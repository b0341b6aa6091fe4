// Channel denoisers: short horizontal sums per line, a ring of sampled lines' sums so that the
// vertical window costs one addition and one subtraction per line, and flat groups pulled
// towards the larger window mean. The drivers take their sums and per-line rules from the
// exported line operations below.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// The sum ring of a driver: `rows` rows of `words` 32-bit words, read as 16-bit lanes. It starts
// cleared, so the lanes no line sum reaches (the last H8 group, the last LP word) hold 0.
struct SumRing {
    MHandle arena;
    MLong** table;
    SumRing(MHandle a, MLong words, MLong rows) : arena(a), table(alloc_long(a, words, rows))
    {
        if (table != nullptr)
            std::memset(table[0], 0, size_t(words) * size_t(rows) * 4);
    }
    ~SumRing() { free_long(arena, table); }
    SumRing(const SumRing&) = delete;
    SumRing& operator=(const SumRing&) = delete;
    MWord* operator[](MLong row) const { return reinterpret_cast<MWord*>(table[row]); }
};

// A cleared window block from the arena, returned at the end of the driver.
struct WindowBlock {
    MHandle arena;
    MWord* lanes;
    WindowBlock(MHandle a, MLong bytes) : arena(a), lanes(static_cast<MWord*>(MMemAlloc(a, bytes)))
    {
        if (lanes != nullptr)
            std::memset(lanes, 0, size_t(bytes));
    }
    ~WindowBlock() { MMemFree(arena, lanes); }
    WindowBlock(const WindowBlock&) = delete;
    WindowBlock& operator=(const WindowBlock&) = delete;
};

inline MByte Half(MLong b, MLong m) { return static_cast<MByte>((b + m) >> 1); }

// The window lane update of a ring step: the new row in, the leaving row out (16-bit lanes).
void Slide(MWord* window, const MWord* in, const MWord* out, MLong lanes)
{
    for (MLong k = 0; k < lanes; ++k)
        window[k] = static_cast<MWord>(window[k] + in[k] - out[k]);
}

} // namespace

void CalcSumH8Y(MWord* h8, const MByte* line, MLong width)
{
    for (MLong k = 0; k < width / 4 - 1; ++k)
        h8[k] = static_cast<MWord>(
            (k == 0 ? line[0] : line[4 * k - 2]) + line[4 * k] + line[4 * k + 2] + line[4 * k + 4]);
}

void calcSumH4H8Y(MWord* h4, MWord* h8, const MByte* line, MLong width)
{
    for (MLong k = 0; k < width / 4; ++k)
        h4[k]
            = static_cast<MWord>(line[4 * k] + line[4 * k + 1] + line[4 * k + 2] + line[4 * k + 3]);
    CalcSumH8Y(h8, line, width);
}

void CalcSumH4Y(MWord* h4, const MByte* line, MLong length)
{
    // Every whole group of four bytes; a line shorter than one group gets none.
    const MLong groups = length < 8 ? (length >= 4 ? 1 : 0) : length / 4;
    for (MLong k = 0; k < groups; ++k)
        h4[k]
            = static_cast<MWord>(line[4 * k] + line[4 * k + 1] + line[4 * k + 2] + line[4 * k + 3]);
}

void CalcSum420Planar_CbCr(MWord* row, const MByte* line, MLong lumaWidth)
{
    for (MLong t = 0; t < lumaWidth / 4; ++t) {
        const MLong a = t == 0 ? line[0] : line[2 * t - 2], b = t == 0 ? line[0] : line[2 * t - 1];
        row[t] = static_cast<MWord>(a + b + line[2 * t] + line[2 * t + 1]);
    }
}

void CalcSum20LP(MWord* row, const MByte* line, MLong width)
{
    for (MLong j = 0; j < width / 4 - 1; ++j)
        for (int c = 0; c < 2; ++c) {
            const MLong prev = j == 0 ? 2 * line[c] : line[4 * j - 4 + c] + line[4 * j - 2 + c];
            row[2 * j + c] = static_cast<MWord>(prev + line[4 * j + c] + line[4 * j + 2 + c]);
        }
}

void DenoiseYChannel_Oneline(
    MByte* above, MByte* line, const MWord* small, const MWord* large, MLong width)
{
    for (MLong k = 1; k <= width / 4 - 2; ++k) {
        const MLong S = small[k], B = large[k], m = B >> 4;
        const MLong d = std::abs(S - ((3 * B) >> 2));
        const MLong l = m - (m >> 3) + d + std::abs(MLong(small[k - 1]) - MLong(small[k + 1]));
        for (MByte* row : {above, line})
            for (MLong b = 4 * k; b < 4 * k + 4; ++b) {
                const MLong p = row[b];
                if (d <= 11)
                    row[b] = Half(p, m);
                else if (l <= 235)
                    row[b] = static_cast<MByte>((p * (l + 20) + m * (236 - l)) >> 8);
            }
    }
}

void DenoiseY420_LP_Oneline(MByte* line, const MWord* small, const MWord* large, MLong width)
{
    for (MLong k = 1; k <= width / 4 - 2; ++k) {
        const MLong S = small[k], B = large[k], m = B >> 4;
        const MLong d = std::abs(2 * S - (B >> 1) - B);
        const MLong g = std::abs(MLong(small[k - 1]) - MLong(small[k + 1]));
        const MLong wt = std::min<MLong>(256, (d + g + m) >> 1);
        for (MLong b = 4 * k; b < 4 * k + 4; ++b)
            line[b] = static_cast<MByte>((line[b] * wt + m * (256 - wt)) >> 8);
    }
}

void DenoiseY420_LP_Twoline(
    MByte* above, MByte* line, const MWord* small, const MWord* large, MLong width, MLong strength)
{
    const MLong groups = width / 4;
    if (groups < 3)
        return;
    const MLong floor = 256 - 2 * strength;
    auto blend = [](MByte* p, MLong wt, MLong mean) {
        *p = static_cast<MByte>((*p * wt + mean * (256 - wt)) >> 8);
    };
    const MLong S1 = small[1], B1 = large[1];
    const MLong d0 = std::abs(2 * S1 - (B1 >> 1) - B1), m0 = B1 >> 4;
    const MLong g0 = std::abs(MLong(small[2]) - MLong(small[0]));
    const MLong wt0 = std::min<MLong>(256, (d0 + g0 + m0) >> 1);
    for (MByte* row : {above, line})
        for (MLong b = 0; b < 4; ++b)
            blend(row + b, wt0, m0);
    MLong prevMean = m0, lastWt = wt0, lastHalf = m0;
    for (MLong k = 1; k <= groups - 2; ++k) {
        const MLong S = small[k], B = large[k];
        const MLong d = std::abs(2 * S - (B >> 1) - B);
        const MLong g = 2 * std::abs(MLong(small[k - 1]) - MLong(small[k + 1]));
        const MLong wt = std::max(floor, std::min<MLong>(256, (d + g + 128) >> 1));
        const MLong m = B >> 4, half = (prevMean + m) >> 1;
        for (MByte* row : {above, line}) {
            blend(row + 4 * k, wt, half);
            blend(row + 4 * k + 1, wt, half);
            blend(row + 4 * k + 2, wt, m);
            blend(row + 4 * k + 3, wt, m);
        }
        prevMean = m;
        lastWt = wt;
        lastHalf = half;
    }
    for (MByte* row : {above, line})
        for (MLong b = 4 * (groups - 1); b < width; ++b)
            blend(row + b, lastWt, lastHalf);
}

void DenoiseCbCrChannel_Oneline(MByte* first, MLong stride, const MWord* window, MLong width)
{
    for (MLong k = 1; k <= width / 4 - 2; ++k) {
        if (std::abs(MLong(window[k + 1]) - MLong(window[k])) > 79)
            continue;
        const MLong m = (window[k] * 51) >> 10;
        for (MLong l = 0; l < 3; ++l) {
            MByte* row = first + intptr_t(l) * stride * 4;
            for (MLong b = 4 * k; b < 4 * k + 4; ++b)
                row[b] = Half(row[b], m);
        }
    }
}

namespace {

// The planar chroma rule on `count` lines `step` bytes apart, for the pairs below `pairs`.
void PlanarRule(MByte* first, MLong step, int count, const MWord* win, MLong pairs)
{
    for (MLong t = 0; t < pairs; ++t) {
        if (std::abs(MLong(win[t]) - MLong(win[t + 1])) > 79)
            continue;
        const MLong m = (win[t + 1] * 51) >> 10;
        for (int l = 0; l < count; ++l) {
            MByte* row = first + intptr_t(l) * step;
            row[2 * t] = Half(row[2 * t], m);
            row[2 * t + 1] = Half(row[2 * t + 1], m);
        }
    }
}

} // namespace

void DenoiseCbCr420_Planar_OneLine(MByte* first, MLong stride, MLong lumaWidth, const MWord* window)
{
    PlanarRule(first, stride * 2, 3, window, (lumaWidth - 5) / 4);
}

void DenoiseCbCr420_LP_OneLine(MByte* first, MLong stride, MLong width, const MWord* window)
{
    const MWord* S = window;
    const MWord* G = window + 2 * width;
    for (MLong j = 0; j < (width - 5) / 4; ++j)
        for (int c = 0; c < 2; ++c) {
            const MLong cur = S[2 * j + c], next = S[2 * (j + 1) + c];
            if (std::abs(next - cur) + 4 * MLong(G[2 * (j + 1) + c]) >= 40)
                continue;
            const MLong m = (next * 51) >> 10;
            for (MLong l = 0; l < 3; ++l) {
                MByte* row = first + intptr_t(l) * stride * 4;
                row[4 * j + c] = Half(row[4 * j + c], m);
                row[4 * j + 2 + c] = Half(row[4 * j + 2 + c], m);
            }
        }
}

MRESULT DenoiseYChannel(MHandle arena, MByte* plane, MDWord width, MDWord height, MDWord lineBytes,
    const DENOISE_PROGRESS* progress)
{
    const MLong w = static_cast<MLong>(width), h = static_cast<MLong>(height);
    const MLong lb = static_cast<MLong>(lineBytes);
    Progress prog(progress, h);
    // The windows read lines 0 to 6 and at least 12 bytes a line: smaller planes stay as they are.
    if (plane == nullptr || w < 12 || h < 10 || lb < w)
        return prog.finish(0);
    // Rows 0-4: H4 sums of five sampled lines; rows 5-9: their H8 sums. The window block holds
    // the small window from byte 0 and the large one from byte 2 x w.
    SumRing ring(arena, (w + 1) / 2, 10);
    WindowBlock win(arena, 4 * w);
    if (ring.table == nullptr || win.lanes == nullptr)
        return prog.finish(MERR_NO_MEMORY);
    const MLong lanes = w / 4;
    MWord* small = win.lanes;
    MWord* large = win.lanes + w;
    auto line = [&](MLong r) { return plane + static_cast<intptr_t>(r) * lb; };
    for (MLong s = 0; s < 4; ++s)
        calcSumH4H8Y(ring[s], ring[s + 5], line(2 * s), w);
    for (MLong k = 0; k < lanes; ++k) {
        small[k] = static_cast<MWord>(ring[1][k] + ring[2][k] + ring[3][k]);
        large[k] = static_cast<MWord>(ring[5][k] + ring[6][k] + ring[7][k] + ring[8][k]);
    }
    MRESULT result = 0;
    MLong r = 0;
    for (MLong i = 5; i < h - 4; i += 2) {
        DenoiseYChannel_Oneline(line(i - 2), line(i - 1), small, large, w);
        const MLong slot = r == 0 ? 4 : r - 1;
        calcSumH4H8Y(ring[slot], ring[slot + 5], line(i + 3), w);
        Slide(large, ring[slot + 5], ring[r + 5], lanes);
        r = (r + 1) % 5;
        Slide(small, ring[slot], ring[r], lanes);
        if (!prog.step(i)) {
            result = DENOISE_STOPPED;
            break;
        }
    }
    return prog.finish(result);
}

MRESULT DenoiseCbCrChannel(MHandle arena, MByte* plane, MDWord width, MDWord height,
    MDWord lineBytes, const DENOISE_PROGRESS* progress)
{
    const MLong w = static_cast<MLong>(width), h = static_cast<MLong>(height);
    const MLong lb = static_cast<MLong>(lineBytes);
    Progress prog(progress, h);
    // The window reads lines 0 to 9 and at least 12 bytes a line; the three-line rule steps
    // through lines in 32-bit words, so other line bytes leave the plane as it is.
    if (plane == nullptr || w < 12 || h < 10 || lb < w || lb % 4 != 0)
        return prog.finish(0);
    SumRing ring(arena, w, 6);
    WindowBlock win(arena, ((w + 1) / 2) * 4);
    if (ring.table == nullptr || win.lanes == nullptr)
        return prog.finish(MERR_NO_MEMORY);
    const MLong lanes = w / 4;
    auto line = [&](MLong r) { return plane + static_cast<intptr_t>(r) * lb; };
    CalcSumH8Y(ring[0], line(0), w);
    std::copy(ring[0], ring[0] + lanes, ring[1]);
    for (MLong s = 2; s < 5; ++s)
        CalcSumH8Y(ring[s], line(3 * (s - 1)), w);
    for (MLong k = 0; k < lanes; ++k)
        win.lanes[k]
            = static_cast<MWord>(ring[0][k] + ring[1][k] + ring[2][k] + ring[3][k] + ring[4][k]);
    MRESULT result = 0;
    MLong r = 0;
    const MLong last = 3 * ((h - 10) / 3) + 3;
    for (MLong i = 3; h - 6 > 3 && i <= last; i += 3) {
        DenoiseCbCrChannel_Oneline(line(i - 1), lb / 4, win.lanes, w);
        if (i < h - 9) {
            const MLong slot = (r + 5) % 6;
            CalcSumH8Y(ring[slot], line(i + 9), w);
            Slide(win.lanes, ring[slot], ring[r], lanes);
            r = (r + 1) % 6;
        }
        if (!prog.step(i)) {
            result = DENOISE_STOPPED;
            break;
        }
    }
    return prog.finish(result);
}

MRESULT DenoiseY420_LP(MHandle arena, MByte* plane, MDWord width, MDWord height, MDWord lineBytes,
    const DENOISE_PROGRESS* progress, MLong strength)
{
    const MLong w = static_cast<MLong>(width), h = static_cast<MLong>(height);
    const MLong lb = static_cast<MLong>(lineBytes);
    Progress prog(progress, h);
    // The windows read lines 0 to 6 and at least 12 bytes a line.
    if (plane == nullptr || w < 12 || h < 7 || lb < w)
        return prog.finish(0);
    SumRing ring(arena, (w + 1) / 2, 10);
    WindowBlock win(arena, 4 * w);
    if (ring.table == nullptr || win.lanes == nullptr)
        return prog.finish(MERR_NO_MEMORY);
    const MLong lanes = w / 4;
    MWord* small = win.lanes;
    MWord* large = win.lanes + w;
    auto line = [&](MLong r) { return plane + static_cast<intptr_t>(r) * lb; };
    for (MLong s = 0; s < 4; ++s)
        calcSumH4H8Y(ring[s], ring[s + 5], line(2 * s), w);
    for (MLong k = 0; k < lanes; ++k) {
        small[k] = static_cast<MWord>(ring[1][k] + ring[2][k] + ring[3][k]);
        large[k] = static_cast<MWord>(ring[5][k] + ring[6][k] + ring[7][k] + ring[8][k]);
    }
    for (MLong r = 0; r < 3; ++r)
        DenoiseY420_LP_Oneline(line(r), small, large, w);
    MRESULT result = 0;
    MLong i = 4; // with h - 4 at most 4, lines 3 to the end are filtered alone
    if (h - 4 > 4) {
        MLong r = 0;
        do {
            DenoiseY420_LP_Twoline(line(i - 1), line(i), small, large, w, strength);
            const MLong slot = r == 0 ? 4 : r - 1;
            calcSumH4H8Y(ring[slot], ring[slot + 5], line(i + 4), w);
            Slide(large, ring[slot + 5], ring[r + 5], lanes);
            r = (r + 1) % 5;
            Slide(small, ring[slot], ring[r], lanes);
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
            DenoiseY420_LP_Oneline(line(r), small, large, w);
    return prog.finish(result);
}

MRESULT DenoiseCbCr420_Planar(MHandle arena, MByte* plane, MDWord lumaWidth, MDWord lines,
    MDWord lineBytes, const DENOISE_PROGRESS* progress)
{
    const MLong w = static_cast<MLong>(lumaWidth), h = static_cast<MLong>(lines);
    const MLong lb = static_cast<MLong>(lineBytes);
    Progress prog(progress, h);
    // The window reads chroma lines 0 to 9 and at least 8 luma columns; the three-line rule
    // steps through lines in 16-bit units.
    if (plane == nullptr || w < 16 || h < 10 || lb < w / 2 || lb % 2 != 0)
        return prog.finish(0);
    const MLong lanes = w / 4;
    SumRing ring(arena, (w + 3) / 4, 6);
    WindowBlock win(arena, w + 3);
    if (ring.table == nullptr || win.lanes == nullptr)
        return prog.finish(MERR_NO_MEMORY);
    auto line = [&](MLong r) { return plane + static_cast<intptr_t>(r) * lb; };
    CalcSum420Planar_CbCr(ring[0], line(0), w);
    std::copy(ring[0], ring[0] + lanes, ring[1]);
    for (MLong s = 2; s < 5; ++s)
        CalcSum420Planar_CbCr(ring[s], line(3 * (s - 1)), w);
    for (MLong t = 0; t < lanes; ++t)
        win.lanes[t]
            = static_cast<MWord>(ring[0][t] + ring[1][t] + ring[2][t] + ring[3][t] + ring[4][t]);
    MLong r = 0;
    auto enter = [&](MLong source) {
        const MLong slot = (r + 5) % 6;
        CalcSum420Planar_CbCr(ring[slot], line(source), w);
        Slide(win.lanes, ring[slot], ring[r], lanes);
        r = (r + 1) % 6;
    };
    MRESULT result = 0;
    MLong start = 1;
    if (h >= 13) {
        const MLong q = (h - 13) / 3;
        for (MLong i = 3; i <= 3 * q + 3; i += 3) {
            DenoiseCbCr420_Planar_OneLine(line(i - 1), lb / 2, w, win.lanes);
            enter(i + 9);
            if (!prog.step(i)) {
                result = DENOISE_STOPPED;
                break;
            }
        }
        start = 3 * q + 4;
    }
    if (result == 0) {
        MLong pairs = 0;
        while (2 * pairs < (w - 8) / 2)
            ++pairs;
        for (MLong L = start; L < h; ++L) {
            PlanarRule(line(L), lb, 1, win.lanes, pairs);
            enter(L + 9 < h ? L + 9 : h - 1);
        }
    }
    return prog.finish(result);
}

MRESULT DenoiseCbCr420_LP(MHandle arena, MByte* plane, MDWord width, MDWord lines, MDWord lineBytes,
    const DENOISE_PROGRESS* progress)
{
    const MLong w = static_cast<MLong>(width), h = static_cast<MLong>(lines);
    const MLong lb = static_cast<MLong>(lineBytes);
    Progress prog(progress, h);
    // The window reads lines 0 to 9 and at least 12 bytes a line; the three-line rule steps
    // through lines in 32-bit words.
    if (plane == nullptr || w < 12 || h < 10 || lb < w || lb % 4 != 0)
        return prog.finish(0);
    // The window block: the pair-sum window S from byte 0, the vertical variation G from byte
    // 4 x w, one lane per channel of every pair-sum word.
    const MLong n = 2 * (w / 4);
    SumRing ring(arena, (w + 1) / 2, 6);
    WindowBlock block(arena, 8 * w);
    if (ring.table == nullptr || block.lanes == nullptr)
        return prog.finish(MERR_NO_MEMORY);
    MWord* S = block.lanes;
    MWord* G = block.lanes + 2 * w;
    auto line = [&](MLong r) { return plane + static_cast<intptr_t>(r) * lb; };
    CalcSum20LP(ring[0], line(0), w);
    std::copy(ring[0], ring[0] + n, ring[1]);
    for (MLong s = 2; s < 5; ++s)
        CalcSum20LP(ring[s], line(3 * (s - 1)), w);
    for (MLong i = 0; i < n; ++i) {
        S[i] = static_cast<MWord>(ring[0][i] + ring[1][i] + ring[2][i] + ring[3][i] + ring[4][i]);
        G[i] = static_cast<MWord>(std::abs(MLong(ring[3][i]) - MLong(ring[1][i])));
    }
    MLong r = 0;
    auto enter = [&](MLong source, bool measure) {
        const MLong slot = (r + 5) % 6, centre = (r + 2) % 6;
        CalcSum20LP(ring[slot], line(source), w);
        for (MLong i = 0; i < n; ++i) {
            const MLong N = ring[slot][i], O = ring[r][i], A = ring[centre][i];
            S[i] = static_cast<MWord>(S[i] + N - O);
            if (measure)
                G[i] = static_cast<MWord>(std::max(std::abs(2 * A - O - N), std::abs(O - N)));
        }
        r = (r + 1) % 6;
    };
    MRESULT result = 0;
    MLong start = 1;
    if (h >= 13) {
        const MLong q = (h - 13) / 3;
        for (MLong i = 3; i <= 3 * q + 3; i += 3) {
            DenoiseCbCr420_LP_OneLine(line(i - 1), lb / 4, w, block.lanes);
            enter(i + 9, true);
            if (!prog.step(i)) {
                result = DENOISE_STOPPED;
                break;
            }
        }
        start = 3 * q + 4;
    }
    if (result == 0)
        for (MLong L = start; L < h; ++L) {
            // The single-line rule: words j while 4j < w - 8, per channel.
            MByte* row = line(L);
            for (MLong j = 0; 4 * j < w - 8; ++j)
                for (int c = 0; c < 2; ++c) {
                    const MLong cur = S[2 * j + c], next = S[2 * (j + 1) + c];
                    if (std::abs(cur - next) > 79)
                        continue;
                    const MLong m = (next * 51) >> 10;
                    row[4 * j + c] = Half(row[4 * j + c], m);
                    row[4 * j + 2 + c] = Half(row[4 * j + 2 + c], m);
                }
            enter(L + 9 < h ? L + 9 : h - 1, false);
        }
    return prog.finish(result);
}
