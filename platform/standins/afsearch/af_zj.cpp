// The hill-climb behind the stand-in search library: a coarse sweep from the infinity stopper
// toward the macro stopper that stops two steps past a falling peak, then a fine sweep across
// the coarse peak's neighbourhood, ending on the sharpest position measured.
#include "af_zj.h"

#include <cstdlib>
#include <mutex>

#include "zjx/base/byte_order.h"
#include "zjx/base/export.h"

namespace {

constexpr uint32_t kVersion = 0x0200; // 2.0
constexpr int kCoarseSteps = 16;      // coarse steps across the whole travel
constexpr int kFineSteps = 4;         // fine steps per coarse step
constexpr int kFallingSteps = 2;      // coarse steps below the peak that end the sweep
constexpr int kMaxSamples = 64;

// High-pass sets for the two H3A filters: gain, then the IIR coefficients.
constexpr int16_t kFilter0[11] = {8, -2, 0, -1, 2, -1, 16, -32, 16, 0, 0};
constexpr int16_t kFilter1[11] = {8, -4, 1, -2, 4, -2, 16, -32, 16, 0, 0};

enum class Phase { idle, coarse, fine, done };

struct Search {
    Phase phase = Phase::idle;
    int32_t infinity = 0, macro = 0;
    int32_t direction = 1; // +1 when the macro stopper is above the infinity stopper
    int32_t coarse = 1, fine = 1;
    int32_t best_position = 0;
    uint32_t best_value = 0;
    uint32_t lowest_value = 0;
    int falling = 0;
    int32_t fine_end = 0;
    int samples = 0;
};

std::mutex g_lock;
Search g_search;

int32_t clamp_travel(const Search& s, int32_t p)
{
    int32_t low = s.direction > 0 ? s.infinity : s.macro;
    int32_t high = s.direction > 0 ? s.macro : s.infinity;
    return p < low ? low : (p > high ? high : p);
}

bool past_macro(const Search& s, int32_t p)
{
    return s.direction > 0 ? p >= s.macro : p <= s.macro;
}

void start_fine(Search& s)
{
    s.phase = Phase::fine;
    s.fine_end = clamp_travel(s, s.best_position + s.direction * s.coarse);
}

} // namespace

extern "C" ZJX_EXPORT uint32_t AfLib_Get_AfVersion(void) { return kVersion; }

extern "C" ZJX_EXPORT int32_t AF_Slant_Init(
    int32_t infinity, int32_t macro, void* output, uint32_t search_mode, uint32_t exposure_time)
{
    (void)exposure_time;
    std::lock_guard<std::mutex> hold(g_lock);
    Search s;
    s.phase = Phase::coarse;
    s.infinity = infinity;
    s.macro = macro;
    s.direction = macro >= infinity ? 1 : -1;
    int32_t travel = std::abs(macro - infinity);
    s.coarse = travel / kCoarseSteps > 0 ? travel / kCoarseSteps : 1;
    s.fine = s.coarse / kFineSteps > 0 ? s.coarse / kFineSteps : 1;
    s.best_position = infinity;
    g_search = s;
    if (output) {
        auto* out = static_cast<uint8_t*>(output);
        // One centre paxel for the plain search; a 14 x 14 grid to find a face in.
        bool grid = search_mode == AF_ZJ_SEARCH_FACE;
        zjx::store_le16(out + 0, grid ? 14 : 1);   // hwc
        zjx::store_le16(out + 2, grid ? 14 : 1);   // vwc
        zjx::store_le16(out + 4, grid ? 238 : 64); // whs
        zjx::store_le16(out + 6, grid ? 238 : 64); // wvs
        for (int i = 0; i < 11; ++i) {
            zjx::store_le16(out + 8 + 2 * i, uint16_t(kFilter0[i]));
            zjx::store_le16(out + 30 + 2 * i, uint16_t(kFilter1[i]));
        }
    }
    return infinity;
}

extern "C" ZJX_EXPORT int32_t AF_Slant_FindNextLensPosion(
    uint32_t* done, int32_t* position, uint32_t focus_value)
{
    if (!done || !position)
        return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    Search& s = g_search;
    *done = 0;
    if (s.phase == Phase::idle || s.phase == Phase::done) {
        *done = 1;
        *position = s.best_position;
        return 0;
    }
    int32_t at = *position;
    if (s.samples == 0 || focus_value > s.best_value) {
        s.best_value = focus_value;
        s.best_position = at;
        s.falling = 0;
    } else if (s.phase == Phase::coarse && focus_value < s.best_value - s.best_value / 8) {
        ++s.falling; // clearly below the peak; a flat stretch keeps the sweep going
    }
    if (s.samples == 0 || focus_value < s.lowest_value)
        s.lowest_value = focus_value;
    ++s.samples;

    if (s.phase == Phase::coarse) {
        if (s.falling >= kFallingSteps || past_macro(s, at)) {
            start_fine(s);
            // Fine sweep: from one coarse step before the peak to one after it.
            int32_t from = clamp_travel(s, s.best_position - s.direction * (s.coarse - s.fine));
            *position = from;
            if (from == s.best_position)
                *position = clamp_travel(s, from + s.direction * s.fine);
        } else {
            *position = clamp_travel(s, at + s.direction * s.coarse);
        }
    } else {
        int32_t next = at + s.direction * s.fine;
        if (next == s.best_position)
            next += s.direction * s.fine; // measured already
        bool beyond = s.direction > 0 ? next > s.fine_end : next < s.fine_end;
        if (beyond || clamp_travel(s, next) != next) {
            s.phase = Phase::done;
            *position = s.best_position;
            *done = 1;
        } else {
            *position = next;
        }
    }
    if (s.phase != Phase::done && s.samples >= kMaxSamples) {
        s.phase = Phase::done;
        *position = s.best_position;
        *done = 1;
    }
    return 0;
}

extern "C" ZJX_EXPORT int32_t AF_Slant_End(int32_t* position, uint32_t* end_status)
{
    if (!position || !end_status)
        return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    Search& s = g_search;
    if (s.phase == Phase::idle)
        return -1;
    *position = s.best_position;
    // A flat curve (no value a quarter above the lowest) has no peak worth trusting.
    bool peak = s.best_value > s.lowest_value + s.lowest_value / 4;
    *end_status = peak ? AF_ZJ_END_GOOD : AF_ZJ_END_NO_PEAK;
    s.phase = Phase::idle;
    return 0;
}
