// The red-eye removal driver and its entry points (pixmora/redeye.h).
#include <algorithm>
#include <cstring>

#include "pixmora/redeye.h"
#include "rer_aux.h"
#include "rer_base.h"
#include "rer_classifier.h"
#include "rer_coarse.h"
#include "rer_fine.h"
#include "rer_label.h"
#include "rer_pair.h"

namespace {

using rer::Abs;

// The coarse passes stop appending at kListLimit entries, so the list handed to EyeMate_Match has
// at least one allocated slot to spare.
constexpr int kListCapacity = 201;
constexpr int kListLimit = 200;
// The 0x8000 bit is clear, so Driver does not take the low byte of a freshly confirmed eye as a
// partner's index.
constexpr uint16_t kFreshEye = 0x64FF;

int Larger(int a, int b) { return a > b ? a : b; }

// Bounds are inclusive full-resolution pixels. A window that CropRegion accepts starts on even
// coordinates, and each side is a multiple of 2 * step.
struct Window {
    int left, top, right, bottom, step;
};

// The full-resolution window around a reduced candidate box and its sampling step.
bool CropRegion(int ox, int oy, int s, const TRedEyeRegion& c, int W, int H, Window* w)
{
    // The margin is the longer side of the box plus one, in reduced pixels. A box x 10..13, y
    // 20..22 has sides 4 and 3, so e = 5; with s = 4 and a zero origin the window becomes x
    // 20..72, y 60..108 before rounding.
    const int e = Larger(c.y1 - c.y0 + 1, c.x1 - c.x0 + 1) + 1;
    int left = ox + s * (c.x0 - e), right = ox + s * (c.x1 + e);
    int top = oy + s * (c.y0 - e), bottom = oy + s * (c.y1 + e);
    left = Larger(left, 2);
    top = Larger(top, 2);
    right = right > W - 3 ? W - 3 : right;
    bottom = bottom > H - 3 ? H - 3 : bottom;
    // An even start and an odd end keep whole UYVY pixel pairs in the window: 20..72 becomes
    // 20..73.
    left += left & 1;
    top += top & 1;
    right |= 1;
    bottom |= 1;
    if (right >= W - 1)
        right -= 2;
    if (bottom >= H - 1)
        bottom -= 2;
    // A box that lies beyond the usable picture area turns inside out when clamped and is refused
    // here.
    if (left > right || top > bottom)
        return false;
    // The step is the longer side divided by 128, rounded up, so at most 128 samples are taken
    // along a side: 128 pixels give 1, 129 to 256 give 2, 257 give 3.
    const int n = Larger(bottom - top + 1, right - left + 1);
    const int i = n <= 128 ? 1 : ((n - 129) >> 7) + 2;
    // Trims each side down to a multiple of 2 * i, so 202 pixels at step 2 become 200. A side
    // shorter than 2 * i ends at one less than its start, which the next check rejects.
    right = left + 2 * i * ((right - left + 1) / (2 * i)) - 1;
    bottom = top + 2 * i * ((bottom - top + 1) / (2 * i)) - 1;
    if (left > right || top > bottom)
        return false;
    *w = {left, top, right, bottom, i};
    return true;
}

// Merges confirmed eyes that are one pupil (the one of more contrast stays) and keeps only the
// confirmed eyes, in order. Returns their count.
int RemoveRedeye(TRedEyeRegion* list, int count)
{
    // A confirmed entry (state 1) holds a centre in x0, y0 and a radius in x1, not box corners,
    // and the distances below rely on that.
    for (int j = 0; j < count; ++j) {
        if (list[j].state != 1)
            continue;
        for (int k = j + 1; k < count; ++k) {
            if (list[k].state != 1)
                continue;
            // The test is made per axis, against twice the sum of the radii. Radii 5 and 7 give a
            // reach of 24, so centres 20 apart in x and 10 in y are one pupil, while 24 apart on
            // either axis are two.
            const int reach = 2 * (list[j].x1 + list[k].x1);
            if (Abs(list[j].x0 - list[k].x0) < reach && Abs(list[j].y0 - list[k].y0) < reach) {
                // The eye of more contrast moves into slot j, so the later entries are compared
                // with the survivor, and slot k can be dropped in either case.
                if (list[k].inner - list[k].outer > list[j].inner - list[j].outer) {
                    const TRedEyeRegion t = list[j];
                    list[j] = list[k];
                    list[k] = t;
                }
                list[k].state = 2;
            }
        }
    }
    // Compacts in place; kept never passes j, so no unread entry is overwritten. Candidates still
    // at state 0 or rejected with state 2 disappear here too.
    int kept = 0;
    for (int j = 0; j < count; ++j)
        if (list[j].state == 1)
            list[kept++] = list[j];
    return kept;
}

// State shared by the steps of one Driver run. The list and the cascade live in the pool and are
// released by Driver's finish; the picture belongs to the caller.
struct Call {
    void* pool;
    const OFFSCREEN* picture;
    // W is the picture width rounded down to even, since UYVY stores pixels in pairs.
    int W, H;
    bool shortChain;
    bool golden;
    const EyeCascade* cascade;
    // An entry changes meaning with its state: at 0 it is a box in reduced pixels, at 1 a centre
    // and radius in full-resolution pixels.
    TRedEyeRegion* list;
    int count;
    KRER_PROGRESS cb;
    MLong user;
};

// Runs the coarse chain on the reduced window of one pass and appends its best regions.
void CoarsePass(Call& c, const TRedEyeBlock& block, int m)
{
    const int rw = block.reducedWidth, rh = block.reducedHeight;
    auto* reduced = static_cast<MByte*>(MemPoolAlloc(c.pool, 3 * rw * rh));
    auto* acc = static_cast<MByte*>(MemPoolAlloc(c.pool, 12 * rw));
    // A pass that gets no memory leaves the list as it was, and the search goes on without its
    // candidates.
    if (reduced == nullptr || acc == nullptr) {
        MemPoolFree(c.pool, acc);
        MemPoolFree(c.pool, reduced);
        return;
    }
    ResampleImage(c.picture, kRerFormatUyvy, &block, acc, reduced, block.factor);
    TRedEyeCoarseDetect d;
    if (TRedEyeCoarseDetect_Init(c.pool, &d, reduced, rw, rh) == 0) {
        if (TRegionLabel_Init(c.pool, &d.label, 0, 0, rw, rh, rw, rh, rer::kCoarseCapacity) == 0) {
            // Copies regions from the front of the label array into the shared list. It runs
            // straight after each search because both searches are read from the same array.
            auto take = [&](MLong found, bool all) {
                const int G = found > 0 ? static_cast<int>(found) : 0;
                int K = G;
                if (!all && G > 0) {
                    // Drops a share of the regions from the end, smaller for a higher block score
                    // and larger for a later pass. With roots of 100 and 300 and G = 12, 1200 /
                    // 300 = 4 are dropped and 8 kept. A zero root of the score skips the division.
                    const MDWord num
                        = MSRoot_Long(static_cast<MDWord>(rw * rh * m)) * static_cast<MDWord>(G);
                    const MDWord den = MSRoot_Long(block.score);
                    K = G - static_cast<int>(den ? num / den : num);
                }
                for (int i = 0; i < K && c.count < kListLimit; ++i) {
                    TRedEyeRegion r = d.label.regions[i];
                    // Regions are relative to the reduced window. The block's offset is added in
                    // reduced pixels, and Examine does the scaling to full resolution later.
                    r.x0 = static_cast<int16_t>(r.x0 + block.offsetX);
                    r.x1 = static_cast<int16_t>(r.x1 + block.offsetX);
                    r.y0 = static_cast<int16_t>(r.y0 + block.offsetY);
                    r.y1 = static_cast<int16_t>(r.y1 + block.offsetY);
                    // State 0 is what makes Examine pick the entry up.
                    r.state = 0;
                    r.pair = 0;
                    c.list[c.count++] = r;
                }
            };
            take(c.shortChain ? TRedEyeCoarseDetect_Min_Run(c.pool, &d)
                              : TRedEyeCoarseDetect_Run(c.pool, &d),
                false);
            if (c.golden)
                take(TGoldenEyeCoarseDetect_Run(c.pool, &d), true);
            TRegionLabel_Clear(c.pool, &d.label);
        }
        TRedEyeCoarseDetect_Clear(c.pool, &d);
    }
    MemPoolFree(c.pool, acc);
    MemPoolFree(c.pool, reduced);
}

// Examines the new candidates at full resolution: a pupil found and accepted by the classifier
// confirms the candidate as an eye. Returns 0, a negative classifier result, or a callback
// answer (-8 asks to stop examining).
MLong Examine(Call& c, int ox, int oy, int factor, MLong* progress, bool callbacks)
{
    // Entries confirmed by earlier passes keep their place in the list and are passed over by
    // their state.
    for (int i = 0; i < c.count; ++i) {
        TRedEyeRegion& cand = c.list[i];
        if (cand.state != 0)
            continue;
        if (callbacks) {
            // The last entry completes the block's three progress units: with one pass, block k
            // reports 3k, 3k + 1 and, if its last entry is a fresh candidate, 3k + 3.
            if (i == c.count - 1)
                *progress += 2;
            if (c.cb != nullptr) {
                const MLong a = c.cb(*progress, c.user);
                if (a != 0)
                    return a;
            }
        }
        // Marked as rejected up front, so each early continue below leaves it rejected; only a
        // positive classifier result raises it to 1.
        cand.state = 2;
        Window w;
        if (!CropRegion(ox, oy, factor, cand, c.W, c.H, &w))
            continue;
        TRedEyeFineDetect fine;
        if (TRedEyeFineDetect_Init(
                c.pool, &fine, c.picture, kRerFormatUyvy, w.left, w.top, w.right, w.bottom, w.step)
            != 0)
            continue;
        const bool found
            = TRedEyeFineDetect_InitMask_Fast(c.pool, &fine, cand.inner, cand.outer) == 1;
        // The results are copied before the detector is cleared; after that only the plain numbers
        // of the copy are read.
        const TRedEyeFineDetect f = fine;
        TRedEyeFineDetect_Clear(c.pool, &fine);
        if (!found)
            continue;
        // Turns sample positions into picture pixels. A window starting at 20 with step 2 and a
        // centre at sample 30 gives 80, and a radius of 6 samples gives 12 pixels.
        const int ex = f.x0 + w.step * f.cx, ey = f.y0 + w.step * f.cy, er = w.step * f.radius;
        const MLong v = ValidateSingle(c.pool, c.cascade, c.picture, kRerFormatUyvy, ex, ey, er);
        // A classifier result of -8 is changed to -4 so that the caller cannot take it for the
        // callback's request to stop.
        if (v < 0)
            return v == -8 ? -4 : v;
        if (v > 0) {
            // From here on the entry holds a centre and radius, as RemoveRedeye, EyeBox and
            // FixRedeye expect.
            cand.x0 = ex;
            cand.y0 = ey;
            cand.x1 = er;
            cand.inner = static_cast<int16_t>(f.inner);
            cand.outer = static_cast<int16_t>(f.outer);
            cand.state = 1;
            cand.pairing[0] = 0;
            cand.pair = kFreshEye;
        }
    }
    return 0;
}

// Searches one face with a single coarse pass over at most 64 by 64 reduced pixels, then examines
// what it found without calling the callback. Returns 0, also when there is nothing to search, or
// a negative error.
MLong DetectEyeInFaceRect(Call& c, int x, int y, int width, int height)
{
    if (c.count >= kListLimit || width <= 0 || height <= 0)
        return 0;
    // A face 300 wide and 200 high gets s = 4 + 1 = 5 and a reduced window of 60 by 40. The cap of
    // 10 means that at most 640 pixels from the window's start are covered on each axis.
    int s = Larger(height / 64, width / 64) + 1;
    s = s > 10 ? 10 : s;
    // Rounding to multiples of 4 can start the window a little before the face: x = 103 with s = 5
    // gives rx = 20, which is pixel 100.
    const int rx = (x / s) & ~3, ry = (y / s) & ~3;
    const int rw = (width / s < 64 ? width / s : 64) & ~3,
              rh = (height / s < 64 ? height / s : 64) & ~3;
    if (rw <= 0 || rh <= 0)
        return 0;
    TRedEyeBlock b{};
    b.x = rx * s;
    b.y = ry * s;
    b.width = rw * s;
    b.height = rh * s;
    b.reducedWidth = rw;
    b.reducedHeight = rh;
    b.factor = s;
    // The highest possible score, together with m = 0 in the call below, keeps the share of
    // regions that CoarsePass drops at its smallest.
    b.score = 0xFFFFFFFFu;
    const int before = c.count;
    const bool golden = c.golden;
    c.golden = false; // faces get the red search only
    CoarsePass(c, b, 0);
    c.golden = golden;
    // This block has no offset, so its boxes are still relative to the window. Moving them by rx,
    // ry makes them relative to the picture, which is why Examine gets an origin of 0, 0.
    for (int i = before; i < c.count; ++i) {
        c.list[i].x0 += rx;
        c.list[i].x1 += rx;
        c.list[i].y0 += ry;
        c.list[i].y1 += ry;
    }
    MLong progress = 0;
    const MLong r = Examine(c, 0, 0, s, &progress, false);
    if (r < 0 && r != -8)
        return r;
    c.count = RemoveRedeye(c.list, c.count);
    return 0;
}

// A square reaching four radii to each side of the centre, clipped to the picture because the
// drawing code refuses boxes that leave it. Left and right are even to match pixel pairs: centre
// 50 and radius 10 give 10..90.
void EyeBox(const Call& c, const TRedEyeRegion& e, int* l, int* t, int* r, int* b)
{
    *l = Larger(e.x0 - 4 * e.x1, 0) & ~1;
    *r = (e.x0 + 4 * e.x1 > c.W - 2 ? c.W - 2 : e.x0 + 4 * e.x1) & ~1;
    *t = Larger(e.y0 - 4 * e.x1, 0);
    *b = e.y0 + 4 * e.x1 > c.H - 1 ? c.H - 1 : e.y0 + 4 * e.x1;
}

// Searches the given faces first, then up to 25 blocks of the picture, adds mates to the eyes
// found and only then corrects them, so a callback that aborts the search returns before FixRedeye
// is called. Returns the number of eyes, a negative error or the callback's own non-zero answer.
MLong Driver(const OFFSCREEN* image, MPVoid work, MLong workBytes, KRER_PROGRESS cb, MLong user,
    KRER_MARKER* marker, MLong flags, const KRER_FACE* faces, MLong faceCount)
{
    if (image == nullptr || work == nullptr)
        return KRER_ERR_INVALID_PARAM;
    // Tested before isValidOffscreen, which also refuses other formats, so that a wrong format
    // gets its own error code.
    if (GetPixelFormat(image->u32PixelArrayFormat) != kRerFormatUyvy)
        return KRER_ERR_UNSUPPORTED_FORMAT;
    if (!isValidOffscreen(image) || image->i32Width <= 15 || image->i32Height <= 15)
        return KRER_ERR_INVALID_PARAM;
    if (workBytes < KRER_MIN_WORK_BYTES)
        return KRER_ERR_NO_MEMORY;
    // The low byte selects the effort: 0 uses the short chain on blocks scoring above ten times
    // their area, 2 makes two passes, 3 makes four, and other values make one.
    const int mode = static_cast<int>(flags & 0xFF);
    int passes = 1, blockFactor = 1;
    if (mode == 0)
        blockFactor = 10;
    else if (mode == 2)
        passes = 2;
    else if (mode == 3)
        passes = 4;
    // The pool is laid out in the caller's work memory and serves the allocations below, so that
    // memory must stay untouched until the call returns.
    if (MemPoolInit(work, workBytes) != 0)
        return KRER_ERR_NO_MEMORY;
    Call c{work, image, image->i32Width & ~1, image->i32Height, mode == 0,
        (flags & KRER_FLAG_GOLDEN) != 0, nullptr, nullptr, 0, cb, user};
    c.list = static_cast<TRedEyeRegion*>(MemPoolAlloc(work, sizeof(TRedEyeRegion) * kListCapacity));
    EyeCascade* cascade = EX_LoadEyeCascade(work);
    c.cascade = cascade;
    // Releases only the cascade and the list. Exits from inside the search must free blocks and
    // faceCounts themselves first.
    auto finish = [&](MLong result) {
        EX_ReleaseEyeCascade(work, cascade);
        MemPoolFree(work, c.list);
        return result;
    };
    if (c.list == nullptr || cascade == nullptr)
        return finish(KRER_ERR_NO_MEMORY);

    int* faceCounts = nullptr;
    if (faces != nullptr && faceCount > 0) {
        // If this allocation fails, the face search is skipped and the block search runs as if no
        // faces had been given.
        faceCounts = static_cast<int*>(MemPoolAlloc(work, 4 * faceCount));
        for (MLong f = 0; f < faceCount && faceCounts != nullptr; ++f) {
            const KRER_FACE& fr = faces[f];
            // Keeps the face at least 8 pixels from the borders. With W = 640 a face from 600 to
            // 700 is cut to a width of 32; a width or height that falls to zero or below makes
            // DetectEyeInFaceRect return at once.
            const int x = fr.left < 8 ? 8 : fr.left, y = fr.top < 8 ? 8 : fr.top;
            int w = fr.right - fr.left, h = fr.bottom - fr.top;
            if (x + w > c.W - 8)
                w = c.W - x - 8;
            if (y + h > c.H - 8)
                h = c.H - y - 8;
            const int before = c.count;
            const MLong r = DetectEyeInFaceRect(c, x, y, w, h);
            if (r < 0) {
                MemPoolFree(work, faceCounts);
                return finish(r);
            }
            faceCounts[f] = c.count - before;
        }
    }

    auto* blocks = static_cast<TRedEyeBlock*>(MemPoolAlloc(work, sizeof(TRedEyeBlock) * 25));
    MLong g = 1;
    bool cut = false;
    if (blocks != nullptr) {
        (void)TRedEyeCoarseDetect_InitBlock(blocks, image, kRerFormatUyvy, 400, 300, 6, 5, 5, &g);
        // A face that already yielded two or more eyes needs no second search, so blocks it mostly
        // covers get score 0.
        for (MLong f = 0; faceCounts != nullptr && f < faceCount; ++f) {
            if (faceCounts[f] <= 1)
                continue;
            for (int k = 0; k < 25; ++k) {
                TRedEyeBlock& b = blocks[k];
                const int64_t iw = std::min<int64_t>(faces[f].right, b.x + b.width)
                    - std::max<int64_t>(faces[f].left, b.x);
                const int64_t ih = std::min<int64_t>(faces[f].bottom, b.y + b.height)
                    - std::max<int64_t>(faces[f].top, b.y);
                // True when more than 62.5 percent of the block is covered: for 100 by 80 pixels
                // the overlap must exceed 5000. The 64-bit products keep large pictures from
                // overflowing.
                if (iw > 0 && ih > 0 && iw * ih * 160 > 100 * int64_t(b.width) * b.height)
                    b.score = 0;
            }
        }
        // The loop below stops at the first block that scores too low, so the zeroed blocks have
        // to go behind those still worth searching.
        if (faceCounts != nullptr)
            for (int p = 0; p + 1 < 25; ++p)
                for (int q = p + 1; q < 25; ++q)
                    if (blocks[p].score < blocks[q].score) {
                        const TRedEyeBlock t = blocks[p];
                        blocks[p] = blocks[q];
                        blocks[q] = t;
                    }
        for (int k = 0; k < 25 && !cut; ++k) {
            const TRedEyeBlock& b = blocks[k];
            const MDWord area = static_cast<MDWord>(b.reducedWidth * b.reducedHeight);
            if (b.score <= area * static_cast<MDWord>(blockFactor) || c.count > 199)
                break;
            MLong progress = 3 * k;
            if (cb != nullptr) {
                const MLong a = cb(progress, user);
                // This answer ends the block search but keeps the eyes confirmed so far, which are
                // still matched and corrected. Another non-zero answer abandons the whole call.
                if (a == KRER_ERR_CALLBACK_CUT) {
                    c.count = RemoveRedeye(c.list, c.count);
                    cut = true;
                    break;
                }
                if (a != 0) {
                    MemPoolFree(work, blocks);
                    MemPoolFree(work, faceCounts);
                    return finish(a);
                }
            }
            // Later passes start a pixel or two further on, so the reduction samples different
            // pixels. The x shifts are even to stay on UYVY pairs.
            static constexpr int kShiftX[4] = {0, 2, 0, 2}, kShiftY[4] = {0, 1, 1, 0};
            for (int j = 0; j < passes; ++j) {
                // The passes use 1, 41, 81 and 121. With an area of 4800 the second pass runs only
                // if the score is above 196800.
                const int m = 1 + 40 * j;
                if (b.score <= area * static_cast<MDWord>(m))
                    continue;
                TRedEyeBlock pass = b;
                pass.x += kShiftX[j];
                pass.y += kShiftY[j];
                // A shift that would push the window over the picture's edge is taken back on that
                // axis alone.
                if (pass.x + pass.width > c.W)
                    pass.x = b.x;
                if (pass.y + pass.height > c.H)
                    pass.y = b.y;
                CoarsePass(c, pass, m);
                ++progress;
                MLong a = cb != nullptr ? cb(progress, user) : 0;
                if (a == KRER_ERR_CALLBACK_CUT)
                    break;
                if (a != 0) {
                    MemPoolFree(work, blocks);
                    MemPoolFree(work, faceCounts);
                    return finish(a);
                }
                a = Examine(c, pass.x, pass.y, b.factor, &progress, true);
                if (a == KRER_ERR_CALLBACK_CUT) {
                    c.count = RemoveRedeye(c.list, c.count);
                    continue;
                }
                if (a != 0) {
                    MemPoolFree(work, blocks);
                    MemPoolFree(work, faceCounts);
                    return finish(a);
                }
                // Also frees the slots of rejected candidates, which leaves room in the list for
                // the next pass.
                c.count = RemoveRedeye(c.list, c.count);
            }
        }
        MemPoolFree(work, blocks);
    }
    MemPoolFree(work, faceCounts);
    if (!cut) {
        c.count = RemoveRedeye(c.list, c.count);
        if (cb != nullptr)
            (void)cb(75, user); // informative only
    }
    MLong dropped = 0;
    const MLong added
        = EyeMate_Match(work, cascade, cb, user, image, kRerFormatUyvy, c.list, c.count, &dropped);
    // Extends the count over the mates that were added, so the loop below corrects them as well;
    // entries whose state is not 1 are skipped there and dropped is taken off the result.
    c.count += static_cast<int>(added);
    for (int i = 0; i < c.count; ++i) {
        const TRedEyeRegion& e = c.list[i];
        if (e.state != 1)
            continue;
        (void)FixRedeye(work, image, kRerFormatUyvy, e.x0, e.y0, e.x1, e.inner, e.outer, nullptr);
        // The rectangles are drawn into the picture itself, so a marker is for diagnosis and not
        // for normal output.
        if (marker != nullptr && marker->mark != nullptr) {
            marker->mark(marker, e.x0, e.y0, e.x1);
            int l, t, r, bt;
            EyeBox(c, e, &l, &t, &r, &bt);
            Debug_DrawRectangle(image, kRerFormatUyvy, l, t, r, bt, 3);
            const int p = e.pair & 0xFF;
            // The top bit says that the low byte is the partner's index: 0x8003 means entry 3, and
            // the outer rectangle then encloses both eyes' boxes.
            if ((e.pair & 0x8000) && p < c.count) {
                int l2, t2, r2, b2;
                EyeBox(c, c.list[p], &l2, &t2, &r2, &b2);
                Debug_DrawRectangle(image, kRerFormatUyvy, std::min(l, l2), std::min(t, t2),
                    std::max(r, r2), std::max(bt, b2), 1);
            }
        }
    }
    if (cb != nullptr)
        (void)cb(100, user); // informative only
    return finish(c.count - dropped);
}

} // namespace

const KRER_VERSION gPmr_RER_version
    = {2, 6, 0, 59, "2.6.0.59", "07/14/2009", "Red-eye removal engine"};

// Unknown codes become 0, which callers detect by comparing with kRerFormatUyvy.
MLong GetPixelFormat(MLong code) { return code == KRER_FORMAT_UYVY ? kRerFormatUyvy : 0; }

MLong isValidOffscreen(const OFFSCREEN* image)
{
    if (image == nullptr || GetPixelFormat(image->u32PixelArrayFormat) != kRerFormatUyvy)
        return 0;
    return rer::ValidUyvy(image) ? 1 : 0;
}

void Debug_DrawRectangle_CBYCRY(
    const OFFSCREEN* p, MLong left, MLong top, MLong right, MLong bottom, MLong code)
{
    static constexpr MByte kColours[4][3]
        = {{226, 1, 149}, {76, 85, 255}, {150, 44, 21}, {29, 255, 107}};
    // A rectangle that is partly outside is not clipped but skipped entirely.
    if (!rer::ValidUyvy(p) || left < 0 || top < 0 || right >= p->i32Width || bottom >= p->i32Height
        || left > right || top > bottom)
        return;
    const MByte* col = kColours[code >= 1 && code <= 3 ? code : 0];
    // Writes one whole macropixel, U Y V Y, so each call colours two neighbouring pixels; vertical
    // edges are therefore two pixels wide and the horizontal loop advances by two.
    auto put = [&](MLong x, MLong y) {
        auto* m = const_cast<MByte*>(rer::Macropixel(p, static_cast<int>(x), static_cast<int>(y)));
        m[0] = col[1];
        m[1] = col[0];
        m[2] = col[2];
        m[3] = col[0];
    };
    for (MLong x = left; x <= right; x += 2) {
        put(x, top);
        put(x, bottom);
    }
    for (MLong y = top; y <= bottom; ++y) {
        put(left, y);
        put(right, y);
    }
}

void Debug_DrawRectangle(const OFFSCREEN* p, MLong formatId, MLong left, MLong top, MLong right,
    MLong bottom, MLong code)
{
    if (formatId == kRerFormatUyvy)
        Debug_DrawRectangle_CBYCRY(p, left, top, right, bottom, code);
}

// Flags of 1 select the single-pass mode, with neither marker nor faces.
MLong KRER_AutoRemove(
    const OFFSCREEN* image, MPVoid work, MLong workBytes, KRER_PROGRESS callback, MLong user)
{
    return Driver(image, work, workBytes, callback, user, nullptr, 1, nullptr, 0);
}

// The unnamed second argument is ignored, so this behaves exactly like KRER_AutoRemove.
MLong KRER_AutoRemoveEx(
    const OFFSCREEN* image, MLong, MPVoid work, MLong workBytes, KRER_PROGRESS callback, MLong user)
{
    return Driver(image, work, workBytes, callback, user, nullptr, 1, nullptr, 0);
}

MLong Pmr_AutoRedEyeRemoveEx2(
    const OFFSCREEN* image, MLong, MPVoid work, MLong workBytes, KRER_PROGRESS callback, MLong user)
{
    return Driver(image, work, workBytes, callback, user, nullptr, 1, nullptr, 0);
}

// Wraps the raw buffer in a temporary OFFSCREEN. The pixels are not copied, so corrections land
// directly in the caller's buffer.
MLong Pmr_AutoRedEyeRemoveEx_STAT(MByte* pixels, MLong width, MLong height, MLong lineBytes,
    MLong format, MPVoid work, MLong workBytes, KRER_PROGRESS callback, MLong user,
    KRER_MARKER* marker, MLong flags)
{
    OFFSCREEN image{};
    image.i32Width = width;
    image.i32Height = height;
    image.u32PixelArrayFormat = format;
    image.pixelArray.chunky.lLineBytes = lineBytes;
    image.pixelArray.chunky.pPixel = pixels;
    return Driver(&image, work, workBytes, callback, user, marker, flags, nullptr, 0);
}

MLong Pmr_AutoRedEyeRemoveEx(MByte* pixels, MLong width, MLong height, MLong lineBytes,
    MLong format, MPVoid work, MLong workBytes, KRER_PROGRESS callback, MLong user)
{
    return Pmr_AutoRedEyeRemoveEx_STAT(
        pixels, width, height, lineBytes, format, work, workBytes, callback, user, nullptr, 1);
}

// The one entry point that passes faces on; a null pointer or a count of zero or less leaves just
// the block search.
MLong Pmr_AutoRedEyeRemoveEx2_STAT(const OFFSCREEN* image, MLong, MPVoid work, MLong workBytes,
    KRER_PROGRESS callback, MLong user, KRER_MARKER* marker, MLong flags, const KRER_FACE* faces,
    MLong faceCount)
{
    return Driver(image, work, workBytes, callback, user, marker, flags, faces, faceCount);
}

const KRER_VERSION* KRER_GetVersion(void) { return &gPmr_RER_version; }
