// Temp-file mode's driving steps over the compositor, the band output and the strip encoder.
#include "pas_tempdrive.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "kps_engine.h"
#include "mmem.h"
#include "pas_bandout.h"
#include "pas_quickview.h"
#include "pas_shear.h"
#include "pas_tempmatch.h"
#include "pas_tempstrip.h"
#include "pas_tone.h"
#include "pas_wtz.h"

// Bounds the written rectangles, file names, frame records and corrections alike. The checks of
// `done` against it guard the indexing of those tables.
#define KPS_TABLE_ENTRIES 13
#define KPS_HIST_SETS (2 * KPS_MAX_FRAMES) // room for the order turn of right-to-left sweeps

namespace {

// A failed allocation comes back as null with nothing cleared, so the caller can make several
// requests and test them together.
template <typename T> T* zeroed(MLong count)
{
    const MLong bytes = count * MLong(sizeof(T));
    auto* p = static_cast<T*>(KPS360_MemAlloc(bytes));
    if (p != nullptr) {
        std::memset(p, 0, size_t(bytes));
    }
    return p;
}

// The callback's answer is dropped, so a cancel it returns has no effect at this point.
void progress(const KPS_CONTEXT* ctx, MLong value)
{
    if (ctx->fnProgress != nullptr) {
        (void)ctx->fnProgress(value, ctx->pUserData);
    }
}

// Overlap strip geometry: the columns of a picture that its neighbour's overlap can reach (half
// the sweep less a quarter) and the line length.
MLong StripWidth(const KPS_CONTEXT* ctx) { return (ctx->lWtzSweep / 2 - ctx->lWtzQuarter) & ~3; }
MLong StripHeight(const KPS_CONTEXT* ctx) { return ctx->lWtzLine; }

// The table holds two strip pointers per picture: picture i owns entries 2 * i and 2 * i + 1.
KPS_OFFSCREEN** Pairs(const KPS_CONTEXT* ctx)
{
    return static_cast<KPS_OFFSCREEN**>(ctx->pOverlapCopies);
}

void FreeFirstPicture(KPS_CONTEXT* ctx)
{
    KPS360_MemFree(ctx->pFirstPicture);
    ctx->pFirstPicture = nullptr;
}

void FreeFrameStore(KPS_CONTEXT* ctx)
{
    // Once the table is gone, StoreOverlaps refuses further pictures with KPS_ERR_PARAM, because
    // it finds no table.
    KPS_OFFSCREEN** pairs = Pairs(ctx);
    if (pairs == nullptr) {
        return;
    }
    // All entries are visited, not just those of the pictures taken. Each strip is one block of
    // record and pixels, so one free per entry is enough.
    for (MLong i = 0; i < 2 * KPS_MAX_FRAMES; ++i) {
        KPS360_MemFree(pairs[i]);
    }
    KPS360_MemFree(pairs);
    ctx->pOverlapCopies = nullptr;
}

// A planar 4:2:0 record over w x h pixels at px.
void PlanarRecord(KPS_OFFSCREEN* rec, MByte* px, MLong w, MLong h)
{
    // The planes follow each other without padding, U before V. For 160 x 100, U starts at byte
    // 16000 and V at 20000. The record is wiped first, so nothing of an earlier use survives in
    // it.
    std::memset(rec, 0, sizeof(*rec));
    rec->u32PixelArrayFormat = KPS_FMT_I420;
    auto& p = rec->u.planar;
    p.i32Width[0] = p.i32LineBytes[0] = w;
    p.i32Width[1] = p.i32Width[2] = p.i32LineBytes[1] = p.i32LineBytes[2] = w / 2;
    p.i32Height[0] = h;
    p.i32Height[1] = p.i32Height[2] = h / 2;
    p.pPlane[0] = px;
    p.pPlane[1] = px + w * h;
    p.pPlane[2] = px + w * h + (w / 2) * (h / 2);
}

// Takes the strips of a picture and warps its leading overlap into the first pointer of the
// pair and its trailing one into the second (right-to-left sweeps: trailing first).
MRESULT StoreOverlaps(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* picture, MLong index)
{
    KPS_OFFSCREEN** pairs = Pairs(ctx);
    if (pairs == nullptr || index < 0 || index >= KPS_MAX_FRAMES) {
        return KPS_ERR_PARAM;
    }
    KPS_OFFSCREEN *left = nullptr, *right = nullptr, *target = nullptr, *work = nullptr;
    MRESULT rc = GetImageOverlap_Hist_YpUpVp(ctx, picture, &left, &right, &target, &work, index);
    if (rc != KPS_OK) {
        return rc;
    }
    // For KPS_DIR_LEFT the loop asks for leading 1 and then 0; for the other direction it asks for
    // 0 and then 1. The pair thus has its order fixed by the sweep, and the target strip is reused
    // for both warps.
    const bool lead_first = ctx->lDirection == KPS_DIR_LEFT;
    for (MLong k = 0; k < 2; ++k) {
        const MLong leading = (k == 0) == lead_first ? 1 : 0;
        KPS_OFFSCREEN*& slot = pairs[2 * index + k];
        // An older strip for the same index is released first, and the entry is nulled before the
        // warp so that a failure leaves no pointer to freed memory.
        KPS360_MemFree(slot);
        slot = nullptr;
        rc = StartupBlockWarpOverlap_Temp_File(ctx, picture, leading, target, work, &slot);
        if (rc != KPS_OK) {
            return rc;
        }
    }
    return KPS_OK;
}

// A single picture's extent along the sweep: its projected lines.
MLong Extent(const KPS_CONTEXT* ctx)
{
    // When no extent is set, the full projected width, twice the half, stands in for it.
    return ctx->lWtzExtent > 0 ? ctx->lWtzExtent : 2 * ctx->lWtzHalf;
}

// An undecided direction is neither horizontal nor vertical, so callers must expect both tests to
// fail.
bool Horizontal(MLong direction) { return direction == KPS_DIR_LEFT || direction == KPS_DIR_RIGHT; }
bool Vertical(MLong direction) { return direction == KPS_DIR_UP || direction == KPS_DIR_DOWN; }

// The picture has the configured size and its planes hold it in its layout, as every reader of
// the temp-file steps (the copy of the first picture, the overlap strips, the compositor, the
// band output writing back and the strip encoder) takes them. Codes no step reads pass.
bool HoldsPicture(const KPS_OFFSCREEN* pic, MLong W, MLong H)
{
    const MDWord f = pic->u32PixelArrayFormat;
    const auto& k = pic->u.packed;
    // The range test relies on the packed 4:2:2 codes being numbered consecutively. For a width of
    // 640 a line needs 1920 bytes as BGR24 and 1280 in the other layouts.
    if ((f >= KPS_FMT_YUYV && f <= KPS_FMT_VYUY) || f == KPS_FMT_BGR24 || f == KPS_FMT_BLOCK422) {
        return k.pPixel != nullptr && k.i32Width == W && k.i32Height == H
            && k.i32LineBytes >= (f == KPS_FMT_BGR24 ? 3 : 2) * W;
    }
    const auto& p = pic->u.planar;
    MLong chromaPlanes = 0, chromaLine = 0, chromaRows = 0;
    // Works out the least chroma storage. For 640 x 480, I420 needs two planes of 320 x 240, NV12
    // one plane with 640 bytes by 240 rows, and NV16 one with 640 bytes by 480 rows.
    switch (f) {
    case KPS_FMT_I420:
    case KPS_FMT_YV12:
        chromaPlanes = 2, chromaLine = W / 2, chromaRows = H / 2;
        break;
    case KPS_FMT_I422:
    case KPS_FMT_YV16:
        chromaPlanes = 2, chromaLine = W / 2, chromaRows = H;
        break;
    case KPS_FMT_NV12:
    case KPS_FMT_NV21:
        // An interleaved line holds whole pairs only, so an odd width of 641 asks for 640 bytes.
        chromaPlanes = 1, chromaLine = 2 * (W / 2), chromaRows = H / 2;
        break;
    case KPS_FMT_NV16:
    case KPS_FMT_NV61:
        chromaPlanes = 1, chromaLine = 2 * (W / 2), chromaRows = H;
        break;
    default:
        return true;
    }
    if (p.pPlane[0] == nullptr || p.i32Width[0] != W || p.i32Height[0] != H
        || p.i32LineBytes[0] < W) {
        return false;
    }
    // Chroma is judged by line bytes and rows; the chroma width fields are not compared.
    for (MLong c = 1; c <= chromaPlanes; ++c) {
        if (p.pPlane[c] == nullptr || p.i32LineBytes[c] < chromaLine
            || p.i32Height[c] < chromaRows) {
            return false;
        }
    }
    return true;
}

// With a fit image or a thumbnail box, the written rectangle goes into the reduced base image.
MRESULT AddToQuickView(KPS_CONTEXT* ctx, const MLong rect[4], const KPS_OFFSCREEN* picture)
{
    if (ctx->pFitImage == nullptr && (ctx->lThumbWidth <= 0 || ctx->lThumbHeight <= 0)) {
        return KPS_OK;
    }
    return KPS360_KPSZoomBaseImg(ctx, rect[0], rect[1], rect[2], rect[3], picture);
}

// Lines `from` .. `from + count - 1` of a band-wide source (luminance line length L, chroma L / 2)
// into the picture beyond the written rectangle, turned as the rotating band output turns the
// band: `at` is the first picture line along the sweep beyond the rectangle.
struct EdgeLines {
    // The pointers name the first line to be copied and may already be moved sideways past a
    // margin, so they need not be the start of a plane.
    const MByte* y;
    const MByte* u;
    const MByte* v;
    MLong line; // luminance line bytes of the source; chroma lines are half of it
};

void PutEdgeLines(KPS_OFFSCREEN* pic, MLong direction, const MLong rect[4], const EdgeLines& src,
    MLong first, MLong count, MLong w)
{
    // Walks the source line by line and turns each pixel into a picture position: `j` counts away
    // from the rectangle along the sweep and `q` runs across the band.
    auto& p = pic->u.planar;
    const MLong pw = p.i32Width[0], ph = p.i32Height[0];
    for (MLong i = 0; i < count; ++i) {
        const MLong j = first + i; // line beyond the rectangle
        const MByte* ly = src.y + i * src.line;
        for (MLong q = 0; q < w; ++q) {
            MLong r = 0, c = 0;
            switch (direction) {
            case KPS_DIR_LEFT:
                c = rect[2] + j, r = w - 1 - q;
                break;
            case KPS_DIR_RIGHT:
                // The lines run backwards from the rectangle's edge for this direction: with
                // rect[0] = 48, j = 0 goes to column 47 and j = 1 to column 46.
                c = rect[0] - 1 - j, r = q;
                break;
            case KPS_DIR_UP:
                r = rect[3] + j, c = q;
                break;
            default:
                r = rect[1] - 1 - j, c = w - 1 - q;
                break;
            }
            // Positions outside the picture are dropped silently, so a rectangle near the border
            // needs no special treatment by the caller.
            if (r >= 0 && r < ph && c >= 0 && c < pw) {
                p.pPlane[0][r * p.i32LineBytes[0] + c] = ly[q];
            }
        }
        // Chroma goes with the even lines. The source chroma line is taken from `i` but the parity
        // from `j`, so `first` must be even; the calls here pass 0 and 16.
        if ((j & 1) != 0) {
            continue;
        }
        const MByte* lu = src.u + (i / 2) * (src.line / 2);
        const MByte* lv = src.v + (i / 2) * (src.line / 2);
        for (MLong q = 0; q < w / 2; ++q) {
            MLong r = 0, c = 0;
            switch (direction) {
            case KPS_DIR_LEFT:
                c = (rect[2] + j) / 2, r = w / 2 - 1 - q;
                break;
            case KPS_DIR_RIGHT:
                // The 2 makes the pair of luma lines j and j + 1 share one chroma column: with
                // rect[0] = 48 and j = 0, luma columns 47 and 46 belong to chroma column 23.
                c = (rect[0] - 2 - j) / 2, r = q;
                break;
            case KPS_DIR_UP:
                r = (rect[3] + j) / 2, c = q;
                break;
            default:
                r = (rect[1] - 2 - j) / 2, c = w / 2 - 1 - q;
                break;
            }
            if (r >= 0 && r < p.i32Height[1] && c >= 0 && c < p.i32Width[1]) {
                p.pPlane[1][r * p.i32LineBytes[1] + c] = lu[q];
                p.pPlane[2][r * p.i32LineBytes[2] + c] = lv[q];
            }
        }
    }
}

} // namespace

// Puts the context into its starting state for temp-file mode: counters, tables, compositor
// geometry and file name prefix. Tables already allocated stay in the context when a later step
// fails; nothing is freed here.
MRESULT PSInitialWTZData_Temp_File(KPS_CONTEXT* ctx)
{
    if (ctx == nullptr) {
        return KPS_ERR_PARAM;
    }
    // KPSAddImage_Vert checks this copy, not the mode itself, before it writes strips.
    ctx->lModeCopy = ctx->lMode;
    ctx->pEncoder = nullptr;
    ctx->lEdgeBandCount = 0;
    ctx->lFrameCount = 0;
    ctx->lFramesComposited = 0;
    ctx->lProgressStep = 0;
    ctx->lCompositorWord = 1;
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i < 256; ++i) {
            ctx->identity[t][i] = MByte(i);
        }
    }
    // One flat allocation seen as rows of four, so pWrittenRects[i] is the left, top, right and
    // bottom of picture i.
    ctx->pWrittenRects = reinterpret_cast<MLong(*)[4]>(zeroed<MLong>(4 * KPS_TABLE_ENTRIES));
    ctx->pTempNames = zeroed<MChar>(KPS_TABLE_ENTRIES * KPS_PATH_CHARS);
    ctx->pFrameRecords = zeroed<MByte>(KPS_TABLE_ENTRIES * MLong(sizeof(KPS_OVERLAP)));
    ctx->pCorrections = zeroed<MLong>(KPS_TABLE_ENTRIES);
    ctx->pOverlapCopies = zeroed<KPS_OFFSCREEN*>(2 * KPS_MAX_FRAMES);
    ctx->pTable256 = zeroed<MByte>(256);
    ctx->pHistograms = zeroed<MLong>(KPS_HIST_SETS * KPS_HIST_BINS);
    ctx->pWorkTable = zeroed<MByte>(24576);
    ctx->pTable288 = zeroed<MByte>(288);
    ctx->pFrameTables = zeroed<MByte>(KPS_MAX_FRAMES * 768);
    ctx->pOverlapSums = zeroed<MLong>(6 * KPS_MAX_FRAMES);
    // One test serves all the requests, since a failed one has simply left its pointer null.
    if (ctx->pWrittenRects == nullptr || ctx->pTempNames == nullptr || ctx->pFrameRecords == nullptr
        || ctx->pCorrections == nullptr || ctx->pOverlapCopies == nullptr
        || ctx->pTable256 == nullptr || ctx->pHistograms == nullptr || ctx->pWorkTable == nullptr
        || ctx->pTable288 == nullptr || ctx->pFrameTables == nullptr
        || ctx->pOverlapSums == nullptr) {
        return KPS_ERR_MEMORY;
    }
    // Every frame's three tone tables start as the identity.
    for (MLong i = 0; i < 3 * KPS_MAX_FRAMES; ++i) {
        std::memcpy(ctx->pFrameTables + 256 * i, ctx->identity[0], 256);
    }
    // The compositor is started with a horizontal direction. The real one is not known yet, so it
    // is set to undecided afterwards; a vertical sweep starts the compositor again at its second
    // picture.
    ctx->lDirection = KPS_DIR_LEFT;
    MLong band = 12;
    const MRESULT rc = KPS360_WtzStart(ctx, &band);
    if (rc != KPS_OK) {
        return rc;
    }
    ctx->lDirection = KPS_DIR_UNDECIDED;
    // The stored strips are half the warped overlap: the later frame's leading strip starts
    // (2K - S) / 2 columns into the earlier frame's, and is S / 2 wide.
    ctx->lStripPlacement = ctx->lWtzHalf;
    return KPS360_SetTempFilePrefix(ctx);
}

// Counts the picture's luminance histogram and cuts its first and last columns into two I420
// strips. Two more strips of the same size are only laid out, for the warp to work in. All layouts
// but BGR24 and unknown codes are accepted.
MRESULT GetImageOverlap_Hist_YpUpVp(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* picture,
    KPS_OFFSCREEN** left, KPS_OFFSCREEN** right, KPS_OFFSCREEN** target, KPS_OFFSCREEN** work,
    MLong index)
{
    if (ctx == nullptr || picture == nullptr || ctx->pCompositorWork == nullptr) {
        return KPS_ERR_PARAM;
    }
    const MDWord f = picture->u32PixelArrayFormat;
    const bool semi422 = f == KPS_FMT_NV16 || f == KPS_FMT_NV61;
    const bool planar = (f >= KPS_FMT_I420 && f <= KPS_FMT_NV21) || f == KPS_FMT_I422
        || f == KPS_FMT_YV16 || semi422;
    const bool units = f == KPS_FMT_BLOCK422; // 16 bytes: eight Y, four U, four V
    const bool packed = (f >= KPS_FMT_YUYV && f <= KPS_FMT_VYUY) || units;
    if (!planar && !packed) {
        return KPS_ERR_PARAM;
    }
    // Luminance byte of pixel x in a packed row.
    auto lumaAt = [&](const MByte* row, MLong x) {
        // In block units pixel 13 is byte 16 * 1 + 5 = 21 of the row. In packed pairs pixel 5 is
        // byte 10 when luminance comes first and byte 11 when chroma does.
        return units ? row[16 * (x >> 3) + (x & 7)] : row[2 * x + (f <= KPS_FMT_YVYU ? 0 : 1)];
    };
    const MLong W = packed ? picture->u.packed.i32Width : picture->u.planar.i32Width[0];
    const MLong Hp = packed ? picture->u.packed.i32Height : picture->u.planar.i32Height[0];
    // The strip width is a multiple of four, so its chroma width, and the chroma width after
    // halving, are whole numbers.
    const MLong s = StripWidth(ctx), h = StripHeight(ctx);
    if (s < 4 || h < 2 || W < s || Hp < h) {
        return KPS_ERR_PARAM;
    }
    const MLong block = MLong(sizeof(KPS_OFFSCREEN)) + s * h * 3 / 2;
    // All four strips must fit behind the compositor's header. A strip of 160 x 480 takes 115200
    // pixel bytes besides its record.
    if (KPS_WTZ_HEADER_BYTES + 4 * block > ctx->lWtzAreaSize) {
        return KPS_ERR_MEMORY;
    }
    // The strips are laid in the compositor's own work area. They must not be freed singly, and
    // the next call writes over them.
    KPS_OFFSCREEN* rec[4];
    for (MLong i = 0; i < 4; ++i) {
        MByte* at = KPS360_WtzAt(ctx, KPS_WTZ_HEADER_BYTES + i * block);
        rec[i] = reinterpret_cast<KPS_OFFSCREEN*>(at);
        PlanarRecord(rec[i], at + sizeof(KPS_OFFSCREEN), s, h);
    }
    // Histogram of the whole picture's luminance.
    const MLong set = (index & 0xFFFFFF) % KPS_HIST_SETS;
    // The counts are added to what the set already holds, so a set has to be zero beforehand and a
    // picture is to be counted once. The whole height is read here, not just the strip's lines.
    if (ctx->pHistograms != nullptr) {
        MLong* hist = ctx->pHistograms + KPS_HIST_BINS * set;
        for (MLong y = 0; y < Hp; ++y) {
            if (packed) {
                const MByte* row = picture->u.packed.pPixel + y * picture->u.packed.i32LineBytes;
                for (MLong x = 0; x < W; ++x) {
                    ++hist[lumaAt(row, x)];
                }
            } else {
                const MByte* row
                    = picture->u.planar.pPlane[0] + y * picture->u.planar.i32LineBytes[0];
                for (MLong x = 0; x < W; ++x) {
                    ++hist[row[x]];
                }
            }
        }
    }
    // For a 640 wide picture and strips of 160 the two cuts start at luma columns 0 and 480, hence
    // at chroma columns 0 and 240.
    const MLong x0[2] = {0, W - s};
    for (MLong k = 0; k < 2; ++k) {
        auto& o = rec[k]->u.planar;
        for (MLong y = 0; y < h; ++y) {
            MByte* dst = o.pPlane[0] + y * s;
            if (packed) {
                const auto& p = picture->u.packed;
                const MByte* row = p.pPixel + y * p.i32LineBytes;
                for (MLong x = 0; x < s; ++x) {
                    dst[x] = lumaAt(row, x0[k] + x);
                }
            } else {
                const auto& p = picture->u.planar;
                std::memcpy(dst, p.pPlane[0] + y * p.i32LineBytes[0] + x0[k], size_t(s));
            }
        }
        for (MLong y = 0; y < h / 2; ++y) {
            MByte* du = o.pPlane[1] + y * (s / 2);
            MByte* dv = o.pPlane[2] + y * (s / 2);
            const MLong cx = x0[k] / 2;
            if (units) {
                // Units of eight Y, four U, four V: chroma of every second row.
                const auto& p = picture->u.packed;
                const MByte* row = p.pPixel + 2 * y * p.i32LineBytes;
                for (MLong x = 0; x < s / 2; ++x) {
                    const MLong c = cx + x;
                    // Each unit carries four chroma pairs. Chroma column 5 is in the second unit:
                    // U at byte 16 + 8 + 1 = 25, V at 16 + 12 + 1 = 29.
                    du[x] = row[16 * (c >> 2) + 8 + (c & 3)];
                    dv[x] = row[16 * (c >> 2) + 12 + (c & 3)];
                }
            } else if (packed) {
                // Packed pairs Y0 C0 Y1 C1 (or C0 Y0 C1 Y1): chroma of every second row.
                const auto& p = picture->u.packed;
                // One pair of pixels takes four bytes and holds one U and one V, so chroma column
                // cx begins 4 * cx bytes into the row.
                const MByte* src = p.pPixel + 2 * y * p.i32LineBytes + 4 * cx;
                const MLong c0 = f <= KPS_FMT_YVYU ? 1 : 0;
                const bool uFirst = f == KPS_FMT_YUYV || f == KPS_FMT_UYVY;
                for (MLong x = 0; x < s / 2; ++x) {
                    du[x] = src[4 * x + c0 + (uFirst ? 0 : 2)];
                    dv[x] = src[4 * x + c0 + (uFirst ? 2 : 0)];
                }
            } else if (f == KPS_FMT_NV12 || f == KPS_FMT_NV21 || semi422) {
                // Interleaved pairs; the 4:2:2 plane gives every second row.
                const auto& p = picture->u.planar;
                const MByte* src = p.pPlane[1] + (semi422 ? 2 * y : y) * p.i32LineBytes[1] + 2 * cx;
                // `uo` is U's place within the pair and 1 - uo is V's, so both orders come out as
                // separate U and V planes.
                const MLong uo = f == KPS_FMT_NV12 || f == KPS_FMT_NV16 ? 0 : 1;
                for (MLong x = 0; x < s / 2; ++x) {
                    du[x] = src[2 * x + uo];
                    dv[x] = src[2 * x + 1 - uo];
                }
            } else {
                const auto& p = picture->u.planar;
                const MLong row = f == KPS_FMT_I422 || f == KPS_FMT_YV16 ? 2 * y : y;
                // For YV12 and YV16 the second and third planes change places, so the strip is in
                // I420 order whatever the source was.
                const MLong pu = f == KPS_FMT_I420 || f == KPS_FMT_I422 ? 1 : 2;
                const MLong pv = 3 - pu;
                std::memcpy(du, p.pPlane[pu] + row * p.i32LineBytes[pu] + cx, size_t(s / 2));
                std::memcpy(dv, p.pPlane[pv] + row * p.i32LineBytes[pv] + cx, size_t(s / 2));
            }
        }
    }
    // Each output pointer is optional; a caller passes null for a strip it does not want.
    if (left != nullptr) {
        *left = rec[0];
    }
    if (right != nullptr) {
        *right = rec[1];
    }
    if (target != nullptr) {
        *target = rec[2];
    }
    if (work != nullptr) {
        *work = rec[3];
    }
    return KPS_OK;
}

// Warps one overlap of the picture into the scratch strip and gives back a copy at half size. The
// copy is a single arena block that belongs to the caller; StoreOverlaps keeps it in the pair
// table until FreeFrameStore releases it.
MRESULT StartupBlockWarpOverlap_Temp_File(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* picture,
    MLong leading, KPS_OFFSCREEN* target, KPS_OFFSCREEN* work, KPS_OFFSCREEN** half)
{
    (void)work;
    if (ctx == nullptr || picture == nullptr || target == nullptr || half == nullptr) {
        return KPS_ERR_PARAM;
    }
    *half = nullptr;
    const MLong S = ctx->lWtzOverlap, K = ctx->lWtzHalf;
    const MLong s = target->u.planar.i32Width[0], h = target->u.planar.i32Height[0];
    // The warp writes S columns, so the scratch strip has to be at least that wide.
    if (S > s) {
        return KPS_ERR_PARAM;
    }
    MByte* px = target->u.planar.pPlane[0];
    // The record is built afresh over the same pixels, because StoreOverlaps passes the same
    // target for the leading and the trailing overlap.
    PlanarRecord(target, px, s, h);
    // Neutral grey in all three planes, so pixels the warp does not write carry no colour and
    // nothing of the previous overlap.
    std::memset(px, 128, size_t(s * h * 3 / 2));
    // The warp places the overlap's output lines by their columns in the whole picture, so it
    // reads the picture itself (only the columns those lines need).
    const MLong direction = ctx->lDirection;
    ctx->lDirection = KPS_DIR_LEFT;
    // The projected picture is 2 * K columns wide. With K = 400 and S = 160 the leading overlap is
    // columns 0 to 160 and the trailing one 640 to 800.
    const MRESULT rc = leading != 0
        ? KPS360_KPS_BlockWarp(ctx, picture, target, 0, S, 0, nullptr)
        : KPS360_KPS_BlockWarp(ctx, picture, target, 2 * K - S, 2 * K, 0, nullptr);
    if (rc != KPS_OK) {
        return rc;
    }
    ctx->lDirection = direction;
    const auto& t = target->u.planar;
    const MLong w = t.i32Width[0], th = t.i32Height[0];
    // Halves are rounded down, so reading rows 2 * y and 2 * y + 1 stays inside the strip. A 160 x
    // 480 strip becomes 80 x 240, with 19200 luma and 9600 chroma bytes.
    const MLong hw = w / 2, hh = th / 2;
    auto* block = static_cast<MByte*>(
        KPS360_MemAlloc(MLong(sizeof(KPS_OFFSCREEN)) + hw * hh + 2 * (hw / 2) * (hh / 2)));
    if (block == nullptr) {
        return KPS_ERR_MEMORY;
    }
    auto* out = reinterpret_cast<KPS_OFFSCREEN*>(block);
    PlanarRecord(out, block + sizeof(KPS_OFFSCREEN), hw, hh);
    auto& o = out->u.planar;
    std::memset(o.pPlane[0], 128, size_t(hw * hh + 2 * (hw / 2) * (hh / 2)));
    for (int c = 0; c < 3; ++c) {
        // Below four pixels a side the halved chroma would have no rows or columns; those planes
        // keep the grey fill.
        if (c > 0 && (th < 4 || w < 4)) {
            break;
        }
        for (MLong y = 0; y < o.i32Height[c]; ++y) {
            const MByte* a = t.pPlane[c] + 2 * y * t.i32LineBytes[c];
            const MByte* b = a + t.i32LineBytes[c];
            MByte* d = o.pPlane[c] + y * o.i32LineBytes[c];
            for (MLong x = 0; x < o.i32Width[c]; ++x) {
                // The mean of a 2 x 2 block, rounded down: 10, 12, 14 and 17 sum to 53 and give
                // 13.
                d[x] = MByte((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
            }
        }
    }
    *half = out;
    return KPS_OK;
}

// Registers a picture of the first pass. Horizontal sweeps only store the overlaps for matching
// here and are composited later by KPSGetTempFile; vertical sweeps are composited and written at
// once.
MRESULT KPSGetOverlapInfo(MHandle engine, KPS_OFFSCREEN* picture, MLong index)
{
    auto* ctx = static_cast<KPS_CONTEXT*>(engine);
    if (ctx == nullptr || picture == nullptr) {
        return KPS_ERR_PARAM;
    }
    if (ctx->lMode != KPS_MODE_TEMPFILE) {
        return KPS_OK;
    }
    // The caller must have counted the picture in lFrameCount already, so only the newest one is
    // accepted.
    if (index != ctx->lFrameCount - 1
        || !HoldsPicture(picture, ctx->lPictureWidth, ctx->lPictureHeight)) {
        return KPS_ERR_PARAM;
    }
    // The result assembly joins the strips in the sampling of the pictures they came from.
    ctx->u32PictureFormat = picture->u32PixelArrayFormat;
    // The direction shows only with the second picture, so the first is copied and kept until it
    // is known how to treat it.
    if (ctx->lFrameCount == 1) {
        FreeFirstPicture(ctx);
        KPS_OFFSCREEN* copy = nullptr;
        const MRESULT rc = SaveFirstImage(&copy, picture, ctx->hMemMgr);
        ctx->pFirstPicture = copy;
        return rc;
    }
    if (ctx->lFrameCount == 2) {
        if (Vertical(ctx->lDirection)) {
            // The compositor is started again for the vertical geometry, and the kept first
            // picture is composited before the second.
            auto* first = static_cast<KPS_OFFSCREEN*>(ctx->pFirstPicture);
            if (first == nullptr) {
                return KPS_ERR_PARAM;
            }
            MLong band = 12;
            MRESULT rc = KPS360_WtzStart_Vert(ctx, &band);
            if (rc == KPS_OK) {
                rc = KPSAddImage_Vert(ctx, first);
            }
            // The copy is released before the result is examined, so it goes in both cases.
            // KPS_ERR_CANCEL does not stop the step; the second picture is still added.
            FreeFirstPicture(ctx);
            if (rc != KPS_OK && rc != KPS_ERR_CANCEL) {
                return rc;
            }
        } else if (!Horizontal(ctx->lDirection)) {
            // With no direction decided at the second picture, the kept copy is dropped and the
            // picture is passed over without an error.
            FreeFirstPicture(ctx);
            return KPS_OK;
        }
    }
    if (Vertical(ctx->lDirection)) {
        return KPSAddImage_Vert(ctx, picture);
    }
    if (ctx->lFrameCount == 2) {
        auto* first = static_cast<KPS_OFFSCREEN*>(ctx->pFirstPicture);
        if (first == nullptr) {
            return KPS_ERR_PARAM;
        }
        // The first picture's strips are made up for here under index 0; the call at the end then
        // stores the current picture under its own index.
        const MRESULT rc = StoreOverlaps(ctx, first, 0);
        FreeFirstPicture(ctx);
        if (rc != KPS_OK) {
            return rc;
        }
    }
    if (!Horizontal(ctx->lDirection)) {
        return KPS_OK;
    }
    return StoreOverlaps(ctx, picture, index);
}

// In strip mode this stores the picture. In temp-file mode it is the second pass for horizontal
// sweeps: composite, trim and shear, reduce for the quick view, then encode, one picture per call.
MRESULT KPSGetTempFile(MHandle engine, KPS_OFFSCREEN* picture)
{
    auto* ctx = static_cast<KPS_CONTEXT*>(engine);
    if (ctx == nullptr || picture == nullptr) {
        return KPS_ERR_PARAM;
    }
    if (ctx->lMode == KPS_MODE_STRIP) {
        // The picture is copied into the frame store as a captured preview frame is: the
        // caller's buffer is its own again when the call returns, and the result frees the
        // copies. Its code becomes the latest picture format, by which the result pastes
        // planar 4:2:0 cuts (a code-16 sweep wrote no file before, and gave 0).
        const MDWord f = picture->u32PixelArrayFormat;
        const bool kept = (f >= KPS_FMT_I420 && f <= KPS_FMT_NV21) || f == KPS_FMT_YUYV
            || f == KPS_FMT_UYVY || f == KPS_FMT_BGR24;
        if (ctx->ppFrameStore == nullptr || ctx->lFrameCount < 0
            || ctx->lFrameCount >= KPS_MAX_FRAMES || !kept
            || !HoldsPicture(picture, ctx->lPictureWidth, ctx->lPictureHeight)) {
            return KPS_ERR_PARAM;
        }
        // The count goes up only after the copy has succeeded, so a failed call leaves the store
        // as it was and the same slot is tried again.
        const MRESULT rc = PSRecordInputData_Buffer(ctx, picture, ctx->lFrameCount);
        if (rc != KPS_OK) {
            return rc;
        }
        ctx->u32PictureFormat = ctx->ppFrameStore[ctx->lFrameCount]->u32PixelArrayFormat;
        ++ctx->lFrameCount;
        return KPS_OK;
    }
    // Vertical sweeps leave here because KPSGetOverlapInfo has already written them. A call beyond
    // the counted pictures is likewise answered with KPS_OK and does nothing.
    if (ctx->lMode != KPS_MODE_TEMPFILE || !Horizontal(ctx->lDirection)
        || ctx->lFramesComposited >= ctx->lFrameCount) {
        return KPS_OK;
    }
    const MLong count = ctx->lFrameCount;
    const MDWord f = picture->u32PixelArrayFormat;
    const bool pairs = f >= KPS_FMT_YUYV && f <= KPS_FMT_VYUY; // packed 4:2:2 pairs
    const bool packed = pairs || f == KPS_FMT_BLOCK422;
    const MLong pw = packed ? picture->u.packed.i32Width : picture->u.planar.i32Width[0];
    const MLong ph = packed ? picture->u.packed.i32Height : picture->u.planar.i32Height[0];
    // The size is compared here as well because HoldsPicture lets unknown layout codes pass
    // unexamined.
    if (pw != ctx->lPictureWidth || ph != ctx->lPictureHeight
        || !HoldsPicture(picture, ctx->lPictureWidth, ctx->lPictureHeight)) {
        return KPS_ERR_PARAM;
    }
    // The first picture of the pass triggers the one-time setup. It needs the overlaps of all
    // pictures, so the whole first pass must be finished by now.
    if (ctx->lFramesComposited == 0) {
        if (count == 1) {
            FreeFirstPicture(ctx);
            // With a single picture there is nothing to match, so its record is written by hand as
            // the full extent.
            auto* r = reinterpret_cast<MLong*>(ctx->pFrameRecords);
            r[0] = 0, r[1] = 0, r[2] = Extent(ctx), r[3] = ctx->lWtzLine;
            ctx->lDirection = KPS_DIR_LEFT;
            ctx->lResultWidth = Extent(ctx);
            ctx->lResultHeight = ctx->lWtzLine;
        } else {
            const MRESULT rc = KPS360_CalcStitchParameter_Temp_File(ctx, picture);
            if (rc != KPS_OK && rc != KPS_ERR_CANCEL) {
                return rc;
            }
        }
        // The sum is taken before any picture is sheared, because each shear needs the total
        // besides its own share.
        ctx->lCorrectionTotal = 0;
        for (MLong i = 0; i < ctx->lFrameCount && i < KPS_TABLE_ENTRIES; ++i) {
            ctx->lCorrectionTotal += ctx->pCorrections[i];
        }
        // From here on both horizontal sweeps run as KPS_DIR_LEFT. Code further down cannot learn
        // the original sweep from lDirection.
        if (ctx->lDirection == KPS_DIR_RIGHT) {
            ctx->lDirection = KPS_DIR_LEFT;
        }
        // The strips have served their purpose once the stitch parameters exist, and their memory
        // is returned before the encoder asks for its own.
        FreeFrameStore(ctx);
        KPS_ENCODER* out = KPS360_CreateEncoder_TF(picture, ctx->lDirection, ctx->lWtzBandWidth,
            ctx->lDirection > KPS_DIR_RIGHT ? ph : pw);
        if (out == nullptr) {
            return KPS_ERR_MEMORY;
        }
        KPS360_SetEncoder(ctx, out);
    }
    ctx->u32PictureFormat = f;
    const MRESULT added = KPS360_WtzAddBuffer_Temp_File(ctx, picture);
    if (ctx->fnProgress != nullptr) {
        if (ctx->lFramesComposited == 1) {
            // One part more than there are pictures, so the last picture leaves some progress
            // over: from 40 with five pictures each step is 60 / 6 = 10.
            ctx->lProgressStep = (100 - ctx->lProgressReached) / (ctx->lFrameCount + 1);
            ctx->lProgressBase = ctx->lProgressReached;
        }
        progress(ctx, ctx->lProgressBase + ctx->lProgressStep / 2);
    }
    // A cancel from the compositor does not end the step; the picture is still trimmed and
    // encoded.
    if (added != KPS_OK && added != KPS_ERR_CANCEL) {
        return added;
    }
    // Read after the compositor has run, so it counts this picture and the table index is done -
    // 1.
    const MLong done = ctx->lFramesComposited;
    if (done < 1 || done > KPS_TABLE_ENTRIES) {
        return KPS_ERR_PARAM;
    }
    // `rect` points into the table, so every trim below also changes the stored rectangle.
    MLong* rect = ctx->pWrittenRects[done - 1];
    if (ctx->lFrameCount == 1) {
        rect[0] = 0, rect[1] = 0, rect[2] = Extent(ctx), rect[3] = ctx->lWtzLine;
    } else {
        (void)KPS360_ResetEncoder_TF(KPS360_GetEncoder(ctx), rect);
    }
    const bool last = done == ctx->lFrameCount;
    if (ctx->bFullCircle != 0) {
        // The last band may be only partly filled. With 10 of 16 lines present the rectangle loses
        // 6 columns on the right; a full band loses none.
        if (last && ctx->lWtzBandCount <= 15) {
            rect[2] -= 16 - ctx->lWtzBandCount;
        }
        if (rect[0] < rect[2]) {
            if (last) {
                const auto* r
                    = reinterpret_cast<const MLong*>(ctx->pFrameRecords + 32 * (done - 1));
                // The last rectangle loses whatever the overlap plus the record's seventh value
                // exceeds the projected width by: 160 + 700 - 800 cuts 60 columns. A result of
                // zero or less cuts nothing.
                const MLong g = ctx->lWtzOverlap + r[6] - 2 * ctx->lWtzHalf;
                if (g > 0) {
                    rect[2] -= g;
                }
            }
            if (rect[0] < rect[2]) {
                // With corrections 2, 3 and 1 the third picture has 5 before it, a step of 1 and a
                // total of 6.
                MLong preceding = 0;
                for (MLong i = 0; i + 1 < done; ++i) {
                    preceding += ctx->pCorrections[i];
                }
                // The shear works on a copy of the rectangle, so the quick view and the encoder
                // below get `rect` itself unchanged.
                __tag_rect area = {rect[0], rect[1], rect[2], rect[3]};
                MRESULT sheared = KPS_OK;
                const MLong step = ctx->pCorrections[done - 1];
                // Layouts without a branch here are passed on unsheared, and `sheared` keeps
                // KPS_OK.
                if (f == KPS_FMT_I420) {
                    sheared = KPS360_PASDstBlockRotate_YUV420P_YpUpVp(
                        picture, &area, ctx->lCorrectionTotal, preceding, step, ctx->hMemMgr);
                } else if (f == KPS_FMT_NV12 || f == KPS_FMT_NV21) {
                    sheared = KPS360_PASDstBlockRotate_YUV420C_YpUV(
                        picture, &area, ctx->lCorrectionTotal, preceding, step, ctx->hMemMgr);
                } else if (pairs) {
                    sheared = KPS360_PASDstBlockRotate_YUV422C(
                        picture, &area, ctx->lCorrectionTotal, preceding, step, ctx->hMemMgr);
                }
                if (sheared != KPS_OK) {
                    return sheared;
                }
            }
        } else if (done < KPS_TABLE_ENTRIES) {
            ctx->pCorrections[done] += ctx->pCorrections[done - 1];
            ctx->pCorrections[done - 1] = 0;
        }
    }
    // Must follow the shear, which alters the picture's pixels, so that the reduced picture shows
    // the same content as the encoded strip.
    const MRESULT zoomed = AddToQuickView(ctx, rect, picture);
    if (zoomed != KPS_OK) {
        return zoomed;
    }
    const MRESULT encoded = KPS360_EncodeFrameStrip(ctx, picture, rect, done - 1, 0);
    if (encoded != KPS_OK) {
        return encoded;
    }
    if (ctx->fnProgress != nullptr) {
        ctx->lProgressReached = std::min(ctx->lProgressReached + ctx->lProgressStep, MLong(100));
        progress(ctx, ctx->lProgressBase + ctx->lProgressStep);
    }
    return KPS_OK;
}

// Continues a picture beyond its written rectangle with lines the compositor holds: first a
// completed band of 16, then further overlap lines in multiples of 16. lEdgeBandCount tells how
// many were added.
void KPS360_AddVirtualData(
    KPS_CONTEXT* ctx, MLong left, MLong top, MLong right, MLong bottom, KPS_OFFSCREEN* picture)
{
    if (ctx == nullptr || picture == nullptr || ctx->pCompositorWork == nullptr
        || ctx->lFramesComposited == 12 || picture->u32PixelArrayFormat != KPS_FMT_I420) {
        return;
    }
    const MLong dir = ctx->lDirection;
    const auto& p = picture->u.planar;
    // The picture lines left beyond the rectangle in the direction of the sweep.
    MLong room = 0;
    switch (dir) {
    case KPS_DIR_LEFT:
        room = p.i32Width[0] - right;
        break;
    case KPS_DIR_RIGHT:
        room = left;
        break;
    case KPS_DIR_UP:
        room = p.i32Height[0] - bottom;
        break;
    case KPS_DIR_DOWN:
        room = top;
        break;
    default:
        return;
    }
    // The band alone takes 16 lines, so nothing is started unless more than that is free.
    if (room <= 16) {
        return;
    }
    const MLong rect[4] = {left, top, right, bottom};
    const MLong L = ctx->lWtzLine, S = ctx->lWtzOverlap, H = ctx->lWtzBandWidth;
    // Clamping to 15 leaves at least one line to complete and keeps every band index within 0 to
    // 15.
    const MLong c = std::clamp(ctx->lWtzBandCount, MLong(0), MLong(15));
    KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
    // Overlap A: the trailing S projected lines the compositor keeps for the next picture.
    MByte* A[3];
    A[0] = KPS360_WtzAt(ctx, 24 * L + KPS_WTZ_HEADER_BYTES);
    A[1] = A[0] + S * L;
    A[2] = A[1] + S * L / 4;
    // The band is completed from the overlap's first lines (the next picture writes its own
    // lines over them).
    for (MLong i = 0; i < 16 - c; ++i) {
        const MLong b = c + i;
        std::memcpy(hdr->pBand[0] + b * L, A[0] + i * L, size_t(L));
        if ((b & 1) == 0) {
            std::memcpy(hdr->pBand[1] + (b / 2) * (L / 2), A[1] + (i / 2) * (L / 2), size_t(L / 2));
            std::memcpy(hdr->pBand[2] + (b / 2) * (L / 2), A[2] + (i / 2) * (L / 2), size_t(L / 2));
        }
    }
    const auto& band = hdr->rcBand.u.planar;
    const MLong w = band.i32Width[0];
    PutEdgeLines(
        picture, dir, rect, EdgeLines{band.pPlane[0], band.pPlane[1], band.pPlane[2], L}, 0, 16, w);
    ctx->lEdgeBandCount = 16;
    // Limited by both the overlap and the room. With S = 160, c = 10 and room = 100 these are 144
    // - 16 = 128 and 80, so 80 lines are added and the total becomes 96.
    const MLong count = std::min(((S - c) & ~15) - 16, (room - 16) & ~15);
    if (count <= 0) {
        return;
    }
    const MLong used = 16 - c;
    // Starts behind the overlap lines the band has used and skips the side margin, as only the
    // middle H of the L pixels are written. For L = 480 and H = 448 that is 16 luma or 8 chroma
    // columns.
    const EdgeLines rest{A[0] + used * L + (L - H) / 2, A[1] + (used / 2) * (L / 2) + (L - H) / 4,
        A[2] + (used / 2) * (L / 2) + (L - H) / 4, L};
    PutEdgeLines(picture, dir, rect, rest, 16, count, w);
    ctx->lEdgeBandCount += count;
}

// Composites one picture of a vertical sweep and writes its strip in the same call. The picture is
// changed on the way, so the caller gets back altered pixels and possibly another layout code.
MRESULT KPSAddImage_Vert(KPS_CONTEXT* ctx, KPS_OFFSCREEN* picture)
{
    if (ctx == nullptr || picture == nullptr || ctx->pCompositorWork == nullptr
        || !Vertical(ctx->lDirection)) {
        return KPS_ERR_PARAM;
    }
    const MDWord f = picture->u32PixelArrayFormat;
    const bool packed = (f >= KPS_FMT_YUYV && f <= KPS_FMT_VYUY) || f == KPS_FMT_BLOCK422;
    const MLong ph = packed ? picture->u.packed.i32Height : picture->u.planar.i32Height[0];
    // The encoder is made with the first picture, which for a normal sweep is the kept copy that
    // KPSGetOverlapInfo passes in.
    if (ctx->lFramesComposited == 0) {
        KPS_ENCODER* out
            = KPS360_CreateEncoder_TF(picture, ctx->lDirection, ctx->lWtzBandWidth, ph);
        if (out == nullptr) {
            return KPS_ERR_MEMORY;
        }
        KPS360_SetEncoder(ctx, out);
    }
    ctx->lResultWidth = ctx->lWtzBandWidth;
    ctx->lResultHeight = 16 * ctx->lWtzHalf;
    // Only the plane pointers and line lengths change places; no pixel is moved. The steps below
    // then see I420, the one layout KPS360_AddVirtualData accepts.
    if (f == KPS_FMT_YV12) {
        auto& p = picture->u.planar;
        std::swap(p.pPlane[1], p.pPlane[2]);
        std::swap(p.i32LineBytes[1], p.i32LineBytes[2]);
        picture->u32PixelArrayFormat = KPS_FMT_I420;
    }
    const MRESULT added = KPS360_WtzAdd_Vert(ctx, 0, picture);
    // Without temp-file mode in the mode copy the work ends after compositing, and no strip is
    // written.
    if ((added != KPS_OK && added != KPS_ERR_CANCEL) || ctx->lModeCopy != KPS_MODE_TEMPFILE) {
        return added;
    }
    const MLong done = ctx->lFramesComposited;
    if (done < 1 || done > KPS_TABLE_ENTRIES) {
        return KPS_ERR_PARAM;
    }
    MLong* rect = ctx->pWrittenRects[done - 1];
    (void)KPS360_ResetEncoder_TF(KPS360_GetEncoder(ctx), rect);
    // Has to come before the quick view and the encoder, since both are given this picture after
    // its lines have been extended.
    KPS360_AddVirtualData(ctx, rect[0], rect[1], rect[2], rect[3], picture);
    const MRESULT zoomed = AddToQuickView(ctx, rect, picture);
    if (zoomed != KPS_OK) {
        return zoomed;
    }
    const MRESULT encoded = KPS360_EncodeFrameStrip(ctx, picture, rect, done - 1, 1);
    if (encoded != KPS_OK) {
        return encoded;
    }
    // A cancel reported by the compositor reaches the caller even though the strip has been
    // written.
    return added;
}
