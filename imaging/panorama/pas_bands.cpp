// Operations of the panorama engine that nothing in the system calls, kept in the exported set:
// block-mean reductions of a panorama to a packed thumbnail or quick view, and the banded writer
// of a stacked row.
#include "pas_bands.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kjl.h"
#include "mstream.h"
#include "pas_compose.h"
#include "pas_exif.h"
#include "pas_tone.h"

namespace {

using std::ptrdiff_t;

constexpr MRESULT kTurnStreamMissing = 3; // a stream of the turning step cannot be opened

// Block limits of a reduction to tw columns keeping the aspect ratio: n rows.
struct Blocks {
    std::vector<MLong> xs;
    std::vector<MLong> ys;
    MLong n = 0;
};

Blocks blocks_of(MLong sw, MLong sh, MLong tw)
{
    Blocks b;
    if (sw <= 0 || sh <= 0 || tw <= 0) {
        return b;
    }
    b.xs.resize(static_cast<size_t>(tw) + 1);
    for (MLong i = 0; i < tw; ++i) {
        b.xs[static_cast<size_t>(i)] = (i * ((sw * 10) / tw)) / 10;
    }
    b.xs[static_cast<size_t>(tw)] = sw;
    b.n = ((sh * tw) / sw) / 2 * 2;
    if (b.n <= 0) {
        b.n = 0;
        return b;
    }
    b.ys.resize(static_cast<size_t>(b.n) + 1);
    for (MLong k = 0; k < b.n; ++k) {
        b.ys[static_cast<size_t>(k)] = (k * ((sh * 10) / b.n)) / 10;
    }
    b.ys[static_cast<size_t>(b.n)] = sh;
    return b;
}

// Block means of one block row, from a source of rows: row(r) gives Y, U, V lines of that
// panorama row (chroma at half the columns).
struct Means {
    MLong y, u, v;
};

template <typename RowSource>
void block_row_means(const Blocks& b, MLong k, MLong tw, RowSource&& row, Means* out)
{
    std::vector<MLong> sy(static_cast<size_t>(tw), 0), su(sy.size(), 0), sv(sy.size(), 0);
    for (MLong r = b.ys[static_cast<size_t>(k)]; r < b.ys[static_cast<size_t>(k) + 1]; ++r) {
        const MByte* y = nullptr;
        const MByte* u = nullptr;
        const MByte* v = nullptr;
        row(r, &y, &u, &v);
        for (MLong i = 0; i < tw; ++i) {
            for (MLong x = b.xs[static_cast<size_t>(i)]; x < b.xs[static_cast<size_t>(i) + 1];
                 ++x) {
                sy[static_cast<size_t>(i)] += y[x];
                su[static_cast<size_t>(i)] += u[x / 2];
                sv[static_cast<size_t>(i)] += v[x / 2];
            }
        }
    }
    const MLong rows = b.ys[static_cast<size_t>(k) + 1] - b.ys[static_cast<size_t>(k)];
    for (MLong i = 0; i < tw; ++i) {
        MLong area = rows * (b.xs[static_cast<size_t>(i) + 1] - b.xs[static_cast<size_t>(i)]);
        if (area == 0) {
            area = 1;
        }
        out[i] = {sy[static_cast<size_t>(i)] / area, su[static_cast<size_t>(i)] / area,
            sv[static_cast<size_t>(i)] / area};
    }
}

// Writes the means as Y0 U Y1 V (kind 0) or RGB 5-6-5 (kind 1) into target row `row`.
void put_means(KPS_OFFSCREEN* t, MLong row, const Means* m, MLong tw, bool rgb)
{
    MByte* out = t->u.packed.pPixel + static_cast<ptrdiff_t>(row) * t->u.packed.i32LineBytes;
    for (MLong i = 0; i < tw; ++i) {
        if (rgb) {
            const MWord px = KPS360_Rgb565(m[i].y, m[i].u, m[i].v);
            out[2 * i] = static_cast<MByte>(px & 0xFF);
            out[2 * i + 1] = static_cast<MByte>(px >> 8);
        } else {
            out[2 * i] = static_cast<MByte>(m[i].y);
            out[2 * i + 1] = static_cast<MByte>((i % 2 == 0) ? m[i].u : m[i].v);
        }
    }
}

MRESULT take_target(KPS_OFFSCREEN* t, bool neutral)
{
    const MLong tw = t->u.packed.i32Width;
    const MLong th = t->u.packed.i32Height;
    t->u.packed.i32LineBytes = 2 * tw;
    auto* px = static_cast<MByte*>(KPS360_MemAlloc(2 * tw * th > 0 ? 2 * tw * th : 1));
    if (px == nullptr) {
        return KPS_ERR_MEMORY;
    }
    for (MLong i = 0; i < 2 * tw * th; ++i) {
        px[i] = (neutral && (i & 1)) ? 128 : 0;
    }
    t->u.packed.pPixel = px;
    return KPS_OK;
}

template <typename RowSource>
MRESULT reduce(MLong sw, MLong sh, KPS_OFFSCREEN* t, bool rgb, RowSource&& row)
{
    const MLong tw = t->u.packed.i32Width;
    const MLong th = t->u.packed.i32Height;
    const Blocks b = blocks_of(sw, sh, tw);
    std::vector<Means> means(static_cast<size_t>(std::max<MLong>(tw, 1)));
    const MLong first = (th - b.n) / 2;
    for (MLong k = 0; k < b.n; ++k) {
        if (first + k < 0 || first + k >= th) {
            continue;
        }
        block_row_means(b, k, tw, row, means.data());
        put_means(t, first + k, means.data(), tw, rgb);
    }
    return KPS_OK;
}

// The band writer's 16-row band.
struct Band {
    MLong e = 0;
    MByte* y = nullptr;
    MByte* u = nullptr;
    MByte* v = nullptr;
    MLong rows = 0;
    void clear() const
    {
        std::memset(y, 0, static_cast<size_t>(16 * 16 * e));
        std::memset(u, 128, static_cast<size_t>(8 * 8 * e));
        std::memset(v, 128, static_cast<size_t>(8 * 8 * e));
    }
};

MRESULT flush(Band& band, MHandle encoder)
{
    MByte* planes[3] = {band.y, band.u, band.v};
    const MLong lb[3] = {16 * band.e, 8 * band.e, 8 * band.e};
    if (kjlEncoderScanlines(encoder, planes, lb, 16) != MOK) {
        return KPS_ERR_STRIP;
    }
    band.rows = 0;
    band.clear();
    return KPS_OK;
}

// One output row: `count` luma samples of frame row `row` from column `col` to output column
// `at`; after an odd output row the chroma row at half the frame row and half the columns.
MRESULT put_row(Band& band, MHandle encoder, const KPS_OFFSCREEN* f, MLong row, MLong col,
    MLong count, MLong at, MLong out_width)
{
    const auto& p = f->u.planar;
    count = std::min(count, out_width - at);
    if (count > 0 && row >= 0 && row < p.i32Height[0]) {
        std::memcpy(band.y + static_cast<ptrdiff_t>(band.rows) * 16 * band.e + at,
            p.pPlane[0] + static_cast<ptrdiff_t>(row) * p.i32LineBytes[0] + col,
            static_cast<size_t>(count));
        if ((band.rows & 1) == 1 && row / 2 < p.i32Height[1]) {
            for (int c = 1; c <= 2; ++c) {
                MByte* dst = (c == 1 ? band.u : band.v)
                    + static_cast<ptrdiff_t>(band.rows / 2) * 8 * band.e;
                std::memcpy(dst + at / 2,
                    p.pPlane[c] + static_cast<ptrdiff_t>(row / 2) * p.i32LineBytes[c] + col / 2,
                    static_cast<size_t>(count / 2));
            }
        }
    }
    ++band.rows;
    return band.rows == 16 ? flush(band, encoder) : KPS_OK;
}

} // namespace

MRESULT KPS360_GetExifInfoData(
    MByte* const* planes, MLong sw, MLong sh, MLong p, KPS_OFFSCREEN* target)
{
    if (target == nullptr) {
        return KPS_OK;
    }
    if (take_target(target, true) != KPS_OK) {
        return KPS_ERR_MEMORY;
    }
    return reduce(
        sw, sh, target, false, [&](MLong r, const MByte** y, const MByte** u, const MByte** v) {
            *y = planes[0] + static_cast<ptrdiff_t>(r) * p;
            *u = planes[1] + static_cast<ptrdiff_t>(r / 2) * (p / 2);
            *v = planes[2] + static_cast<ptrdiff_t>(r / 2) * (p / 2);
        });
}

MRESULT KPS360_GetQWData(MByte* const* planes, MLong sw, MLong sh, MLong p, KPS_OFFSCREEN* target)
{
    if (target == nullptr) {
        return KPS_OK;
    }
    if (target->u32PixelArrayFormat != 50 && target->u32PixelArrayFormat != 51) {
        return KPS_ERR_PARAM;
    }
    if (take_target(target, false) != KPS_OK) {
        return KPS_ERR_MEMORY;
    }
    return reduce(
        sw, sh, target, true, [&](MLong r, const MByte** y, const MByte** u, const MByte** v) {
            *y = planes[0] + static_cast<ptrdiff_t>(r) * p;
            *u = planes[1] + static_cast<ptrdiff_t>(r / 2) * (p / 2);
            *v = planes[2] + static_cast<ptrdiff_t>(r / 2) * (p / 2);
        });
}

MRESULT KPS360_GetExifData(KPS_OFFSCREEN** frames, const KPS_OVERLAP* ov, MLong count, MLong sw,
    MLong sh, MLong line_width, KPS_OFFSCREEN* target)
{
    if (target == nullptr) {
        return KPS_OK;
    }
    if (frames == nullptr || ov == nullptr || count < 2 || line_width < sw) {
        return KPS_ERR_PARAM;
    }
    if (take_target(target, true) != KPS_OK) {
        return KPS_ERR_MEMORY;
    }
    auto* line = static_cast<MByte*>(KPS360_MemAlloc(6 * line_width));
    if (line == nullptr) {
        return KPS_ERR_MEMORY;
    }
    std::memset(line, 128, static_cast<size_t>(6 * line_width));
    MByte* ly = line;
    MByte* lu = line + line_width;
    MByte* lv = lu + line_width / 2;
    // One panorama row assembled from the open row of frames.
    const auto assemble = [&](MLong r) {
        const bool even = (r & 1) == 0;
        const auto sample = [&](const KPS_OFFSCREEN* f, int plane, MLong row, MLong col) -> MLong {
            const auto& q = f->u.planar;
            row = std::clamp<MLong>(row, 0, q.i32Height[plane] - 1);
            col = std::clamp<MLong>(col, 0, q.i32Width[plane] - 1);
            return q.pPlane[plane][static_cast<ptrdiff_t>(row) * q.i32LineBytes[plane] + col];
        };
        const auto copy = [&](const KPS_OFFSCREEN* f, MLong row, MLong col, MLong w, MLong c) {
            for (MLong x = 0; x < w && c + x < line_width; ++x) {
                ly[c + x] = static_cast<MByte>(sample(f, 0, row, col + x));
            }
            if (even) {
                for (MLong x = 0; x < w / 2 && (c / 2 + x) < line_width / 2; ++x) {
                    lu[c / 2 + x] = static_cast<MByte>(sample(f, 1, row / 2, col / 2 + x));
                    lv[c / 2 + x] = static_cast<MByte>(sample(f, 2, row / 2, col / 2 + x));
                }
            }
        };
        MLong c = 0;
        copy(frames[0], r + ov[0].lFirstTop, 0, ov[0].lFirstLeft, c);
        c += ov[0].lFirstLeft;
        for (MLong k = 0; k + 1 < count; ++k) {
            const KPS_OFFSCREEN* a = frames[k];
            const KPS_OFFSCREEN* b = frames[k + 1];
            const KPS_OVERLAP& o = ov[k];
            const MLong w = o.lFirstRight - o.lFirstLeft;
            copy(a, r + o.lFirstTop, o.lFirstLeft, w, c);
            if (w > 0 && c + w - 1 < line_width) {
                ly[c + w - 1]
                    = static_cast<MByte>(sample(b, 0, r + o.lSecondTop, o.lSecondLeft + w - 1));
            }
            const MLong cw = w / 2;
            if (even && cw > 0) {
                for (MLong x = 0; x < cw && c / 2 + x < line_width / 2; ++x) {
                    for (int plane = 1; plane <= 2; ++plane) {
                        const MLong av
                            = sample(a, plane, (r + o.lFirstTop) / 2, o.lFirstLeft / 2 + x);
                        const MLong bv
                            = sample(b, plane, (r + o.lSecondTop) / 2, o.lSecondLeft / 2 + x);
                        (plane == 1 ? lu : lv)[c / 2 + x]
                            = static_cast<MByte>(((cw - x) * av + x * bv) / cw);
                    }
                }
            }
            c += std::max<MLong>(w, 0);
            const MLong end = k + 2 < count ? ov[k + 1].lFirstLeft : b->u.planar.i32Width[0];
            const MLong own = end - o.lSecondRight;
            if (own > 0) {
                copy(b, r + o.lSecondTop, o.lSecondRight, own, c);
                c += own;
            }
        }
    };
    MLong assembled = -1;
    const MRESULT rc = reduce(
        sw, sh, target, false, [&](MLong r, const MByte** y, const MByte** u, const MByte** v) {
            if (r != assembled) {
                assemble(r);
                assembled = r;
            }
            *y = ly;
            *u = lu;
            *v = lv;
        });
    KPS360_MemFree(line);
    return rc;
}

MRESULT KPS360_PASGetFinalResult(
    KPS_OFFSCREEN* frames, MLong count, const KPS_OVERLAP* ov, const MChar* path, MLong turn)
{
    if (frames == nullptr || count <= 0 || path == nullptr || (count > 1 && ov == nullptr)) {
        return KPS_ERR_PARAM;
    }
    const bool turned = turn == 1 || turn == 3;
    MChar temp[KPS_PATH_CHARS] = {};
    if (turned) {
        std::snprintf(temp, sizeof(temp), "%s", path);
        MChar* jp = std::strstr(temp, ".jp");
        if (jp == nullptr) {
            return KPS_ERR_PARAM;
        }
        // ".jp" and the two characters after it become ".temp".
        const size_t room = sizeof(temp) - static_cast<size_t>(jp - temp);
        if (room < 6) {
            return KPS_ERR_PARAM;
        }
        std::memcpy(jp, ".temp", 5); // the buffer is zeroed behind the path
    }
    auto* pos = static_cast<MLong(*)[4]>(KPS360_MemAlloc(16 * count));
    if (pos == nullptr) {
        return KPS_ERR_MEMORY;
    }
    const auto width_of = [&](MLong k) { return frames[k].u.planar.i32Width[0]; };
    const auto height_of = [&](MLong k) { return frames[k].u.planar.i32Height[0]; };
    pos[0][0] = 0;
    pos[0][1] = 0;
    pos[0][2] = width_of(0);
    pos[0][3] = height_of(0);
    MLong out_w = width_of(0);
    MLong out_h = height_of(0);
    for (MLong k = 1; k < count; ++k) {
        const KPS_OVERLAP& o = ov[k - 1];
        MLong x;
        if (o.lSecondLeft == 0) {
            x = pos[k - 1][0] + o.lFirstLeft;
        } else {
            x = pos[k - 1][0] - o.lSecondLeft;
            if (x < 0) {
                for (MLong j = 0; j < k; ++j) {
                    pos[j][0] += -x;
                    pos[j][2] += -x;
                }
                out_w += -x;
                x = 0;
            }
        }
        pos[k][0] = x;
        pos[k][1] = pos[k - 1][1] + o.lFirstTop;
        pos[k][2] = x + width_of(k);
        pos[k][3] = pos[k][1] + height_of(k);
        out_w = std::max(out_w, pos[k][2]);
        out_h += height_of(k) - o.lSecondBottom;
    }
    // The frames kept: up to the first pair whose overlap has no rows.
    MLong kept = count;
    if (count > 1) {
        if (ov[0].lFirstTop >= ov[0].lFirstBottom) {
            kept = 1;
            out_h = height_of(0);
        } else {
            for (MLong k = 1; k + 1 < count; ++k) {
                if (ov[k].lFirstTop >= ov[k].lFirstBottom) {
                    kept = k + 1;
                    out_h = pos[k][3];
                    break;
                }
            }
        }
    }
    MRESULT rc = KPS_OK;
    if (kept > 1) {
        auto** table = static_cast<KPS_OFFSCREEN**>(
            KPS360_MemAlloc(static_cast<MLong>(sizeof(KPS_OFFSCREEN*)) * kept));
        if (table == nullptr) {
            KPS360_MemFree(pos);
            return KPS_ERR_MEMORY;
        }
        for (MLong k = 0; k < kept; ++k) {
            table[k] = &frames[k];
        }
        rc = KPS360_PASColorAdjust(table, ov, kept, 0);
        KPS360_MemFree(table);
        if (rc != KPS_OK) {
            KPS360_MemFree(pos);
            return rc;
        }
    }
    Band band;
    band.e = (out_w + 15) / 16;
    auto* block = static_cast<MByte*>(KPS360_MemAlloc(384 * band.e));
    if (block == nullptr) {
        KPS360_MemFree(pos);
        return KPS_ERR_MEMORY;
    }
    band.y = block;
    band.u = block + 256 * band.e;
    band.v = band.u + 64 * band.e;
    band.clear();
    const MChar* target = turned ? temp : path;
    HMSTREAM out = MStreamOpenFromFileS(target, MSTREAM_MODE_WRITE);
    if (out == nullptr) {
        KPS360_MemFree(block);
        KPS360_MemFree(pos);
        return KPS_ERR_PARAM;
    }
    KJL_ENCODER_PARAM param{out, out_w, (out_h + 15) / 16 * 16, KJL_COMPONENT_YCBCR,
        KJL_SAMPLING_420, 1, KJL_MODE_PIXELS, nullptr, nullptr};
    MHandle encoder = nullptr;
    rc = kjlEncoderCreate(&param, &encoder);
    const auto rows_of = [&](MLong k, MLong from, MLong to, MLong col, MLong n, MLong at) {
        for (MLong r = from; r < to && rc == KPS_OK; ++r) {
            rc = put_row(band, encoder, &frames[k], r, col, n, at, out_w);
        }
    };
    if (rc == MOK) {
        rows_of(0, 0, kept > 1 ? ov[0].lFirstTop : height_of(0), 0, width_of(0), pos[0][0]);
        for (MLong k = 1; k < kept && rc == KPS_OK; ++k) {
            const KPS_OVERLAP& o = ov[k - 1];
            auto& a = frames[k - 1].u.planar;
            auto& b = frames[k].u.planar;
            const auto at = [](const auto& p, int plane, MLong row, MLong col) {
                return p.pPlane[plane] + static_cast<ptrdiff_t>(row) * p.i32LineBytes[plane] + col;
            };
            (void)KPS360_BlendOver(at(a, 0, o.lFirstTop, o.lFirstLeft),
                at(a, 1, o.lFirstTop / 2, o.lFirstLeft / 2),
                at(a, 2, o.lFirstTop / 2, o.lFirstLeft / 2), a.i32LineBytes[0],
                at(b, 0, o.lSecondTop, o.lSecondLeft),
                at(b, 1, o.lSecondTop / 2, o.lSecondLeft / 2),
                at(b, 2, o.lSecondTop / 2, o.lSecondLeft / 2), b.i32LineBytes[0],
                o.lSecondRight - o.lSecondLeft, o.lSecondBottom - o.lSecondTop);
            rows_of(k, o.lSecondTop, o.lSecondBottom, o.lSecondLeft, o.lSecondRight - o.lSecondLeft,
                pos[k][0] + o.lSecondLeft);
            const MLong end = k + 1 < kept ? ov[k].lFirstTop : height_of(k);
            rows_of(k, o.lSecondBottom, end, 0, width_of(k), pos[k][0]);
        }
        if (rc == KPS_OK && band.rows > 0) {
            rc = flush(band, encoder);
        }
    }
    if (encoder != nullptr) {
        const MRESULT end = kjlEncoderDestroy(encoder);
        // The encoder completes a shorter picture with its last rows; that is not a failure.
        if (rc == KPS_OK && end != MOK && end != KJL_ERR_STATE) {
            rc = end;
        }
    }
    (void)MStreamClose(out);
    KPS360_MemFree(block);
    KPS360_MemFree(pos);
    if (rc != KPS_OK || !turned) {
        return rc;
    }
    HMSTREAM in = MStreamOpenFromFileS(temp, MSTREAM_MODE_READ);
    HMSTREAM result = MStreamOpenFromFileS(path, MSTREAM_MODE_WRITE);
    if (in == nullptr || result == nullptr) {
        if (in != nullptr) {
            (void)MStreamClose(in);
        }
        if (result != nullptr) {
            (void)MStreamClose(result);
        }
        return kTurnStreamMissing;
    }
    MHandle editor = nullptr;
    rc = kjlEditorCreate(in, result, &editor);
    if (rc == MOK) {
        rc = kjlEditorRotate(editor, turn == 1 ? KJL_EDIT_ROT_CCW : KJL_EDIT_ROT_CW);
        (void)kjlEditorDestroy(editor);
    }
    (void)MStreamClose(in);
    (void)MStreamClose(result);
    // The unturned picture stays under its intermediate name, after success and failure alike.
    return rc;
}
