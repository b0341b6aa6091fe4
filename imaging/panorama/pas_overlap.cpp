// Overlap rectangles of neighbouring frames, the panorama's width and common band, and the
// spreading of the vertical drift of a closed 360-degree row over its frames.
#include "pas_overlap.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Computes where neighbouring frames overlap and which rows they all share, from the per-step
// displacements dx and dy. Row r of a frame lies at r minus the sum of the dy before it when
// measured in frame 0, and a Band is an overlap's row range in those coordinates.
// KPS360_PASSetOverRc carries the common rows from frame to frame, while closed_row also shifts
// bands to absorb the dy left over after a full turn. Width and height come in as the frame size
// and go out as the panorama's. KPS360_AdjustRCfor3Overlap trims finished rectangles, so it has to
// run last.
struct Band {
    MLong top;
    MLong bottom;
};

// Both overlaps give up the strip by which the first reaches past the start of the second.
void give_up_strip(KPS_OVERLAP& a, KPS_OVERLAP& b, MLong e)
{
    if (e > 0) {
        a.lFirstRight -= e;
        a.lSecondRight -= e;
        b.lFirstLeft += e;
        b.lSecondLeft += e;
    }
}

// There are as many overlaps as frames here: entry i joins frame i to the next, and the last entry
// joins back to frame 0.
MRESULT closed_row(KPS_OVERLAP* rc, const MLong* dx, const MLong* dy, MLong count, MLong* width,
    MLong* height, MLong* adj, bool temp_file)
{
    if (rc == nullptr || dx == nullptr || dy == nullptr || width == nullptr || height == nullptr
        || adj == nullptr || count <= 0) {
        return KPS_ERR_PARAM;
    }
    const MLong n = count;
    const MLong w = *width;
    const MLong h = *height;
    MLong drift = 0;
    for (MLong i = 0; i < n; ++i) {
        drift += dy[i];
    }
    // In temp-file mode a drift above 120 rows is not spread. The row is laid out as open, with
    // zero adjustments and no entry for the closing pair.
    if (temp_file && std::abs(drift) > 120) {
        for (MLong i = 0; i < n; ++i) {
            adj[i] = 0;
        }
        return KPS360_PASSetOverRc(rc, dx, dy, count, width, height, 0);
    }
    auto* bands = static_cast<Band*>(KPS360_MemAlloc(16 * n));
    if (bands == nullptr) {
        return KPS_ERR_MEMORY;
    }
    MLong s = 0;
    for (MLong i = 0; i < n; ++i) {
        KPS_OVERLAP& r = rc[i];
        r.lFirstLeft = dx[i];
        r.lFirstRight = w;
        r.lSecondLeft = 0;
        r.lSecondRight = w - dx[i];
        // With h = 1000, dy = 12 gives first rows 0 to 988, second rows 12 to 1000 and band {0,
        // 988}. Then s = 12 and dy = -5 give first rows 5 to 1000 and band {-7, 988}.
        if (dy[i] > 0) {
            r.lFirstTop = 0;
            r.lFirstBottom = h - dy[i];
            r.lSecondTop = dy[i];
            r.lSecondBottom = h;
            bands[i] = {-s, h - dy[i] - s};
        } else {
            r.lFirstTop = -dy[i];
            r.lFirstBottom = h;
            r.lSecondTop = 0;
            r.lSecondBottom = h + dy[i];
            bands[i] = {-s - dy[i], h - s};
        }
        s += dy[i];
        adj[i] = 0;
    }
    MLong total = 0;
    MLong shared = 0;
    for (MLong i = 0; i < n; ++i) {
        total += dx[i];
        shared += w - dx[i];
    }
    *width = total;
    // The own length: the columns that belong to one frame only.
    MLong own = n * w - 2 * shared;
    // Frames whose own part is empty (temp-file mode only).
    const auto empty = [&](MLong i) {
        if (!temp_file) {
            return false;
        }
        // A frame's own columns run from the end of the overlap before it, w - dx[i - 1], to the
        // start of the one after it, dx[i].
        return i == 0 ? dx[0] < w - dx[n - 1] : w - dx[i - 1] > dx[i];
    };
    if (temp_file) {
        own = 0;
        for (MLong i = 0; i < n; ++i) {
            own += std::max<MLong>(0, dx[(i + 1) % n] - (w - dx[i]));
        }
    }
    if (drift != 0) {
        const MLong magnitude = std::abs(drift);
        // One row of shift is placed per step own columns. Twelve frames of 1000 columns with dx =
        // 700 have 4800 own columns; a drift of 12 makes step 400, and each frame takes one row.
        const MLong step = own / magnitude;
        MLong remaining = magnitude;
        MLong cumulative = 0;
        MLong position = w - dx[n - 1];
        for (MLong i = 0; i < n; ++i) {
            if (i > 0) {
                position = position + step + (w - dx[i - 1]);
            }
            if (empty(i)) {
                adj[i] = 0;
                if (i == 0) {
                    position = 0;
                }
                continue;
            }
            MLong k = 0;
            // The remaining count caps the shifts at |drift| in total and also ends this loop when
            // step is 0.
            while (remaining > 0 && position < dx[i] - step) {
                position += step;
                --remaining;
                ++cumulative;
                ++k;
            }
            if (remaining > 0) {
                ++k;
                ++cumulative;
                --remaining;
                // Position becomes relative to the end of this own part, so the distance to the
                // next shift carries over into the next frame.
                position -= dx[i];
            }
            adj[i] = k;
            const MLong shift = drift < 0 ? -cumulative : cumulative;
            bands[i].top += shift;
            bands[i].bottom += shift;
        }
        if (drift > 0) {
            for (MLong i = 0; i < n; ++i) {
                adj[i] = -adj[i];
            }
        }
    }
    // All bands are intersected and each rectangle is cut to the result, so all end with one
    // height. Bands {0, 988} and {-7, 988} leave 0 to 988, and the second entry loses 7 rows at
    // its top.
    MLong top = 0;
    MLong bottom = h;
    for (MLong i = 0; i < n; ++i) {
        top = std::max(top, bands[i].top);
        bottom = std::min(bottom, bands[i].bottom);
    }
    *height = bottom - top;
    for (MLong i = 0; i < n; ++i) {
        const MLong t = top - bands[i].top;
        const MLong b = bands[i].bottom - bottom;
        rc[i].lFirstTop += t;
        rc[i].lSecondTop += t;
        rc[i].lFirstBottom -= b;
        rc[i].lSecondBottom -= b;
    }
    KPS360_MemFree(bands);
    return *height < 0 || *width < 0 ? KPS_ERR_TRACK : KPS_OK;
}

} // namespace

MRESULT KPS360_PASSetOverRc(KPS_OVERLAP* rc, const MLong* dx, const MLong* dy, MLong count,
    MLong* width, MLong* height, MLong closing)
{
    if (width == nullptr || height == nullptr) {
        return KPS_ERR_PARAM;
    }
    const MLong n = count - 1 + (closing != 0 ? 1 : 0);
    const MLong w = *width;
    const MLong h = *height;
    if (n <= 0 || rc == nullptr || dx == nullptr || dy == nullptr) {
        *width = count * w;
        return *height < 0 || *width < 0 ? KPS_ERR_TRACK : KPS_OK;
    }
    MLong top = 0;
    MLong bottom = h;
    MLong s = 0;
    // The first pass finds the common rows in frame 0: h = 1000 with dy = 10, -25 gives running
    // sums 10 and -15, hence rows 15 to 990.
    for (MLong i = 0; i < n; ++i) {
        s += dy[i];
        top = std::max(top, -s);
        bottom = std::min(bottom, h - s);
    }
    MLong t = top;
    MLong b = bottom;
    MLong shared = 0;
    // The second pass moves that band along by adding dy: 15 to 990 in frame 0 is 25 to 1000 in
    // frame 1 and 0 to 975 in frame 2.
    for (MLong i = 0; i < n; ++i) {
        KPS_OVERLAP& r = rc[i];
        r.lFirstLeft = dx[i];
        r.lFirstTop = t;
        r.lFirstRight = w;
        r.lFirstBottom = b;
        r.lSecondLeft = 0;
        r.lSecondTop = t + dy[i];
        r.lSecondRight = w - dx[i];
        r.lSecondBottom = b + dy[i];
        t = r.lSecondTop;
        b = r.lSecondBottom;
        shared += w - dx[i];
    }
    *height = bottom - top;
    *width = count * w - shared;
    return *height < 0 || *width < 0 ? KPS_ERR_TRACK : KPS_OK;
}

MRESULT KPS360_PASSetOverRc_and_AdjustY_Improve(KPS_OVERLAP* rc, const MLong* dx, const MLong* dy,
    MLong count, MLong* width, MLong* height, MLong* adj)
{
    return closed_row(rc, dx, dy, count, width, height, adj, false);
}

MRESULT KPS360_PASSetOverRc_and_AdjustY_Improve_Temp_File(KPS_OVERLAP* rc, const MLong* dx,
    const MLong* dy, MLong count, MLong* width, MLong* height, MLong* adj)
{
    return closed_row(rc, dx, dy, count, width, height, adj, true);
}

MRESULT KPS360_AdjustRCfor3Overlap(KPS_OVERLAP* rc, MLong count, MLong closing)
{
    if (rc == nullptr || count <= 2) {
        return KPS_OK;
    }
    // Entries i and i + 1 meet in frame i + 1. With w = 1000 and dx = 400 the first ends at column
    // 600 and the second starts at 400, so both give up 200. Each pair sees the cuts made before
    // it.
    for (MLong i = 0; i + 2 < count; ++i) {
        give_up_strip(rc[i], rc[i + 1], rc[i].lSecondRight - rc[i + 1].lFirstLeft);
    }
    if (closing != 0) {
        give_up_strip(
            rc[count - 2], rc[count - 1], rc[count - 2].lSecondRight - rc[count - 1].lFirstLeft);
        give_up_strip(rc[count - 1], rc[0], rc[count - 1].lSecondRight - rc[0].lFirstLeft);
    }
    return KPS_OK;
}
