// The kit's encoder. Pixel rows are gathered into groups of one block row of the largest
// sampling (16 luminance rows for 4:2:0, 8 for 4:2:2) and handed to the JPEG library's raw-data
// interface, so only one group is held when the height is known; with the height unknown every
// row is held until the encoder is destroyed. Coefficient rows are held whole and written at the
// end, requantised with the encoder's own tables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "kjl_common.h"

namespace {

using kjl::ErrorManager;
using kjl::StreamDestination;

constexpr MLong kMaxDimension = 65500; // the largest side a JPEG file holds

// State of one encoding, from create to destroy. With `height` known, pixel rows pass through
// `group` to the library as they come; otherwise they wait in `held`, and coefficient bands wait
// in `coef`, until destroy starts the compressor. `created` says that `cinfo` has to be destroyed,
// `started` ends the time for setting properties, and `failed` records a library error, after
// which the scanline call refuses further rows.
struct Encoder {
    HMSTREAM stream = nullptr;
    MLong width = 0;
    MLong height = 0; // 0: not known, rows held
    MLong sampling = KJL_SAMPLING_420;
    MLong mode = KJL_MODE_PIXELS;
    MLong quality = 85;
    std::vector<MByte> header;
    bool subsample_rows = true; // chroma halved vertically (4:2:0)

    // The JPEG library's compressor; started at the first group (or at the end).
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    StreamDestination dest{};
    bool created = false;
    bool started = false;
    bool failed = false;

    // Width 100 gives 112. Two luminance blocks stand beside one chroma block, so a multiple of 16
    // keeps the chroma row (56 samples here) a whole number of 8-sample blocks as well.
    MLong padded_width = 0; // luminance, a multiple of 16
    MLong group_rows = 16;
    // The group being filled: Y rows, then U and V rows.
    std::vector<MByte> group[3];
    MLong group_fill = 0;   // luminance rows in the group
    // Advances by whole calls, once all rows of a call are taken, while rows_written advances row
    // by row and also counts the rows repeated at the end.
    MLong rows_in = 0;      // luminance rows received
    MLong rows_written = 0; // luminance rows handed to the library (padding excluded)
    // Held rows when the height is unknown, in the internal planar layout.
    std::vector<MByte> held[3];

    // Coefficient mode: dequantised coefficients per component, whole image.
    MLong blocks_wide[3] = {0, 0, 0};
    MLong blocks_high[3] = {0, 0, 0};
    std::vector<JCOEF> coef[3];
};

MLong chroma_width(const Encoder& e) { return e.padded_width / 2; }

// Starts the compressor for `height` rows; false after a library error (e->failed is set).
bool start_compressor(Encoder* e, MLong height)
{
    // Each function here that calls the library and can fail sets its own jump target, because a
    // longjmp into a function that has already returned is undefined.
    if (setjmp(e->err.jump) != 0) {
        e->failed = true;
        return false;
    }
    jpeg_compress_struct* c = &e->cinfo;
    c->image_width = static_cast<JDIMENSION>(e->width);
    c->image_height = static_cast<JDIMENSION>(height);
    c->input_components = 3;
    c->in_color_space = JCS_YCbCr;
    jpeg_set_defaults(c);
    // This call resets the sampling factors and switches the JFIF header on, so both are adjusted
    // after it; the other way round the settings would be lost.
    jpeg_set_colorspace(c, JCS_YCbCr);
    // TRUE limits the quantisation steps to 255, which keeps the tables within baseline JPEG even
    // at low quality.
    jpeg_set_quality(c, e->quality, TRUE);
    c->dct_method = JDCT_ISLOW;
    c->comp_info[0].h_samp_factor = 2;
    c->comp_info[0].v_samp_factor = e->subsample_rows ? 2 : 1;
    for (int i = 1; i < 3; ++i) {
        c->comp_info[i].h_samp_factor = 1;
        c->comp_info[i].v_samp_factor = 1;
    }
    // The caller's own segments take the place of the JFIF marker that the library would write.
    if (!e->header.empty()) {
        c->write_JFIF_header = FALSE;
    }
    // Coefficient mode skips the start: jpeg_write_coefficients opens the file itself and expects
    // a compressor that has been set up but not started.
    if (e->mode == KJL_MODE_PIXELS) {
        c->raw_data_in = TRUE;
        jpeg_start_compress(c, TRUE);
        // Extra markers have their place after the start of the file and before the first image
        // data.
        if (!e->header.empty()) {
            kjl::write_header_segments(c, e->header.data(), static_cast<MLong>(e->header.size()));
        }
    }
    e->started = true;
    return true;
}

// Hands the full group to the library.
bool write_group(Encoder* e)
{
    if (setjmp(e->err.jump) != 0) {
        e->failed = true;
        return false;
    }
    // Room for the tallest case, the 16 luminance rows of 4:2:0; its chroma planes use 8 entries,
    // and so does each plane of 4:2:2.
    JSAMPROW rows[3][16];
    const MLong chroma_rows = e->subsample_rows ? e->group_rows / 2 : e->group_rows;
    for (MLong r = 0; r < e->group_rows; ++r) {
        rows[0][r] = e->group[0].data() + r * e->padded_width;
    }
    for (int p = 1; p < 3; ++p) {
        for (MLong r = 0; r < chroma_rows; ++r) {
            rows[p][r] = e->group[p].data() + r * chroma_width(*e);
        }
    }
    JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
    // The raw-data interface takes one complete block-group row per call, so a partly filled group
    // must first be padded by flush_group.
    jpeg_write_raw_data(&e->cinfo, planes, static_cast<JDIMENSION>(e->group_rows));
    return true;
}

// Adds one luminance row (and its chroma row when `u` is not null) to the group.
bool push_row(Encoder* e, const MByte* y, const MByte* u, const MByte* v)
{
    const MLong cw = chroma_width(*e);
    MByte* dy = e->group[0].data() + e->group_fill * e->padded_width;
    std::memcpy(dy, y, static_cast<size_t>(e->width));
    // The last real sample is repeated up to the padded width: at width 100, columns 100 to 111
    // copy column 99. This keeps leftovers of an earlier group out of the edge blocks and avoids a
    // hard step there.
    std::memset(dy + e->width, dy[e->width - 1], static_cast<size_t>(e->padded_width - e->width));
    if (u != nullptr) {
        // In 4:2:0 the seventh row of a group (fill 6) brings chroma row 3. A group has 16 rows,
        // an even number, so odd and even rows in the group are also odd and even in the picture.
        const MLong crow = e->subsample_rows ? e->group_fill / 2 : e->group_fill;
        const MLong used = (e->width + 1) / 2;
        for (int p = 1; p < 3; ++p) {
            MByte* d = e->group[p].data() + crow * cw;
            std::memcpy(d, p == 1 ? u : v, static_cast<size_t>(used));
            std::memset(d + used, d[used - 1], static_cast<size_t>(cw - used));
        }
    }
    ++e->group_fill;
    ++e->rows_written;
    // The fill count restarts but the samples stay in the buffer; repeat_last_row relies on that
    // when a group has just been written.
    if (e->group_fill == e->group_rows) {
        e->group_fill = 0;
        return write_group(e);
    }
    return true;
}

// Pads the last group by repeating its last rows and writes it.
bool flush_group(Encoder* e)
{
    if (e->group_fill == 0) {
        return true;
    }
    const MLong cw = chroma_width(*e);
    // Five rows in a 4:2:0 group carry chroma at rows 0, 2 and 4, so three chroma rows are real.
    // Luminance row 4 is then copied into rows 5 to 15 and chroma row 2 into rows 3 to 7.
    const MLong filled_chroma = e->subsample_rows ? (e->group_fill + 1) / 2 : e->group_fill;
    const MLong chroma_rows = e->subsample_rows ? e->group_rows / 2 : e->group_rows;
    for (MLong r = e->group_fill; r < e->group_rows; ++r) {
        std::memcpy(e->group[0].data() + r * e->padded_width,
            e->group[0].data() + (e->group_fill - 1) * e->padded_width,
            static_cast<size_t>(e->padded_width));
    }
    for (int p = 1; p < 3; ++p) {
        for (MLong r = filled_chroma; r < chroma_rows; ++r) {
            std::memcpy(e->group[p].data() + r * cw, e->group[p].data() + (filled_chroma - 1) * cw,
                static_cast<size_t>(cw));
        }
    }
    // The padding rows are not added to rows_written; they lie below the image height given to the
    // library and are not part of the visible picture.
    e->group_fill = 0;
    return write_group(e);
}

// Adds a copy of the last row given (luminance and, where the new row takes one, chroma).
bool repeat_last_row(Encoder* e)
{
    const MLong cw = chroma_width(*e);
    // An empty group means that the last row was the bottom row of the group just written, which
    // is still in the buffer: row 15, with chroma row 7, for 4:2:0.
    const MLong last = e->group_fill > 0 ? e->group_fill - 1 : e->group_rows - 1;
    const MLong last_chroma = e->subsample_rows ? last / 2 : last;
    std::vector<MByte> y(e->group[0].begin() + last * e->padded_width,
        e->group[0].begin() + (last + 1) * e->padded_width);
    std::vector<MByte> u(
        e->group[1].begin() + last_chroma * cw, e->group[1].begin() + (last_chroma + 1) * cw);
    std::vector<MByte> v(
        e->group[2].begin() + last_chroma * cw, e->group[2].begin() + (last_chroma + 1) * cw);
    // An odd row of a 4:2:0 group shares the chroma row already stored with the row above it, so
    // it brings none of its own.
    const bool with_chroma = !e->subsample_rows || (e->group_fill % 2) == 0;
    return push_row(
        e, y.data(), with_chroma ? u.data() : nullptr, with_chroma ? v.data() : nullptr);
}

// The library raises an error here if it has received fewer rows than the image height, so missing
// rows must be filled in and the last group flushed beforehand.
bool finish(Encoder* e)
{
    if (setjmp(e->err.jump) != 0) {
        e->failed = true;
        return false;
    }
    jpeg_finish_compress(&e->cinfo);
    return true;
}

// Routes one internal-layout row either into the group (height known) or into the held rows.
bool take_row(Encoder* e, const MByte* y, const MByte* u, const MByte* v)
{
    if (e->height != 0) {
        return push_row(e, y, u, v);
    }
    // Held rows are packed without padding, `width` bytes of luminance and (width + 1) / 2 of each
    // chroma. The destroy call steps through them with the same sizes, and push_row adds the
    // padding then.
    e->held[0].insert(e->held[0].end(), y, y + e->width);
    if (u != nullptr) {
        const MLong used = (e->width + 1) / 2;
        e->held[1].insert(e->held[1].end(), u, u + used);
        e->held[2].insert(e->held[2].end(), v, v + used);
    }
    return true;
}

// Splits the caller's rows into one luminance row and, where there is one, a row of each chroma,
// and passes them to take_row. The rows are counted at the end, so a call that fails midway does
// not move rows_in.
MRESULT pixel_rows(Encoder* e, MByte* const planes[3], const MLong line_bytes[3], MLong rows)
{
    // Rows beyond the announced height are refused as a whole, before the first of them is taken.
    if (e->height != 0 && e->rows_in + rows > e->height) {
        return KJL_ERR_STATE;
    }
    // Starting with the first rows rather than in create leaves time to set the quality and the
    // header.
    if (e->height != 0 && !e->started && !start_compressor(e, e->height)) {
        return KJL_ERR_ENCODE;
    }
    if (e->sampling == KJL_SAMPLING_420) {
        if (planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr
            || line_bytes[0] < e->width || line_bytes[1] < (e->width + 1) / 2
            || line_bytes[2] < (e->width + 1) / 2) {
            return KJL_ERR_PARAM;
        }
        // The chroma planes start at the first even picture row of this call. With 3 rows already
        // in and 4 more given, picture rows 3 to 6 arrive: rows 4 and 6 take chroma rows 0 and 1,
        // and rows 3 and 5 take none.
        const MLong odd = e->rows_in & 1;
        for (MLong i = 0; i < rows; ++i) {
            const MByte* y = planes[0] + static_cast<ptrdiff_t>(i) * line_bytes[0];
            const MByte* u = nullptr;
            const MByte* v = nullptr;
            if (((e->rows_in + i) & 1) == 0) {
                const MLong c = (i - odd) / 2;
                u = planes[1] + static_cast<ptrdiff_t>(c) * line_bytes[1];
                v = planes[2] + static_cast<ptrdiff_t>(c) * line_bytes[2];
            }
            if (!take_row(e, y, u, v)) {
                return KJL_ERR_ENCODE;
            }
        }
    } else {
        // Packed 4:2:2: U Y0 V Y1 (UYVY) or Y0 U Y1 V (YUYV) per pixel pair.
        if (planes[0] == nullptr || line_bytes[0] < 2 * e->width) {
            return KJL_ERR_PARAM;
        }
        const bool uyvy = e->sampling == KJL_SAMPLING_UYVY;
        const MLong half = (e->width + 1) / 2;
        std::vector<MByte> y(static_cast<size_t>(e->width));
        std::vector<MByte> u(static_cast<size_t>(half));
        std::vector<MByte> v(static_cast<size_t>(half));
        for (MLong i = 0; i < rows; ++i) {
            const MByte* src = planes[0] + static_cast<ptrdiff_t>(i) * line_bytes[0];
            for (MLong x = 0; x < e->width; ++x) {
                // Luminance sits at the odd bytes in UYVY and at the even bytes in YUYV.
                y[x] = src[2 * x + (uyvy ? 1 : 0)];
            }
            for (MLong k = 0; k < half; ++k) {
                const MByte* pair = src + 4 * k;
                u[k] = uyvy ? pair[0] : pair[1];
                v[k] = uyvy ? pair[2] : pair[3];
            }
            if (!take_row(e, y.data(), u.data(), v.data())) {
                return KJL_ERR_ENCODE;
            }
        }
    }
    e->rows_in += rows;
    return MOK;
}

// Copies a band of blocks for each component into its place in `coef`. `rows` counts luminance
// pixel rows, whereas `line_bytes` is the size of one row of blocks. Nothing reaches the library
// until the handle is destroyed.
MRESULT coefficient_rows(Encoder* e, MByte* const planes[3], const MLong line_bytes[3], MLong rows)
{
    const MLong max_v = e->subsample_rows ? 2 : 1;
    if (rows % (8 * max_v) != 0 && e->rows_in + rows < e->height) {
        return KJL_ERR_PARAM; // only the last band may end inside a block row
    }
    for (int c = 0; c < 3; ++c) {
        if (planes[c] == nullptr || line_bytes[c] < KJL_COEF_BLOCK_BYTES) {
            return KJL_ERR_PARAM;
        }
        const MLong v = c == 0 ? max_v : 1;
        // With 32 rows already in, a 4:2:0 band starts at luminance block row 4 and at chroma
        // block row 2.
        const MLong first = e->rows_in / 8 * v / max_v;
        // Rounded up to whole block groups: a last 4:2:0 band of 20 rows spans two groups, so four
        // luminance and two chroma block rows are read from the caller.
        const MLong count = (rows + 8 * max_v - 1) / (8 * max_v) * v;
        // A source wider than the padded picture is cut; a narrower one leaves the blocks to its
        // right at the zeros they were created with.
        const MLong wide = std::min(e->blocks_wide[c], line_bytes[c] / KJL_COEF_BLOCK_BYTES);
        for (MLong r = 0; r < count && first + r < e->blocks_high[c]; ++r) {
            std::memcpy(&e->coef[c][static_cast<size_t>((first + r) * e->blocks_wide[c]) * 64],
                planes[c] + static_cast<ptrdiff_t>(r) * line_bytes[c],
                static_cast<size_t>(wide) * KJL_COEF_BLOCK_BYTES);
        }
    }
    e->rows_in += rows;
    return MOK;
}

// Sets up the compressor for its quantisation tables and sampling, fills the library's block
// arrays from `coef`, and writes the complete file in one go. There is no pixel step, so the loss
// comes from requantising alone.
bool write_coefficients(Encoder* e)
{
    if (!start_compressor(e, e->height)) {
        return false;
    }
    // The jump target set by start_compressor ended with that call, so a new one is needed before
    // the library is used again.
    if (setjmp(e->err.jump) != 0) {
        e->failed = true;
        return false;
    }
    jpeg_compress_struct* c = &e->cinfo;
    jvirt_barray_ptr arrays[3];
    for (int i = 0; i < 3; ++i) {
        // The sizes cover whole block groups, including the blocks beyond the right and bottom
        // edges, because the library reads those too. The last argument is the number of block
        // rows it accesses at a time.
        arrays[i] = c->mem->request_virt_barray(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
            FALSE, static_cast<JDIMENSION>(e->blocks_wide[i]),
            static_cast<JDIMENSION>(e->blocks_high[i]),
            static_cast<JDIMENSION>(c->comp_info[i].v_samp_factor));
    }
    // The arrays get their memory here, so the requests must come before this call and the
    // accesses after it.
    c->mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(c));
    for (int i = 0; i < 3; ++i) {
        const UINT16* q = c->quant_tbl_ptrs[c->comp_info[i].quant_tbl_no]->quantval;
        for (MLong r = 0; r < e->blocks_high[i]; ++r) {
            // TRUE asks for write access; without it the library need not keep what is stored in
            // the row.
            JBLOCKARRAY row = c->mem->access_virt_barray(
                reinterpret_cast<j_common_ptr>(c), arrays[i], static_cast<JDIMENSION>(r), 1, TRUE);
            const JCOEF* src = &e->coef[i][static_cast<size_t>(r * e->blocks_wide[i]) * 64];
            for (MLong b = 0; b < e->blocks_wide[i]; ++b) {
                for (int k = 0; k < 64; ++k) {
                    // The held values are already multiplied out, so dividing by the step gives
                    // the new level: 50 with a step of 16 is 3.125 and becomes 3. The library's
                    // table and its blocks both use natural order, not zigzag, so one index serves
                    // both and the caller's blocks must be in that order too.
                    const double value = static_cast<double>(src[b * 64 + k]) / q[k];
                    row[0][b][k] = static_cast<JCOEF>(std::lround(value));
                }
            }
        }
    }
    // This opens the file, but the blocks are coded in jpeg_finish_compress, so the header
    // segments can still go between the two calls.
    jpeg_write_coefficients(c, arrays);
    if (!e->header.empty()) {
        kjl::write_header_segments(c, e->header.data(), static_cast<MLong>(e->header.size()));
    }
    jpeg_finish_compress(c);
    return true;
}

void release(Encoder* e)
{
    if (e->created) {
        jpeg_destroy_compress(&e->cinfo);
    }
    delete e;
}

} // namespace

// Checks the parameters, prepares the library object and allocates the buffers for the chosen
// mode. `*out` is cleared first and set last, so the caller sees null after a failure.
extern "C" MRESULT kjlEncoderCreate(const KJL_ENCODER_PARAM* param, MHandle* out)
{
    if (out != nullptr) {
        *out = nullptr;
    }
    if (param == nullptr || out == nullptr || param->hStream == nullptr || param->lWidth <= 0
        || param->lWidth > kMaxDimension || param->lHeight < 0 || param->lHeight > kMaxDimension
        || param->lComponent != KJL_COMPONENT_YCBCR) {
        return KJL_ERR_PARAM;
    }
    const bool pixels = param->lMode == KJL_MODE_PIXELS;
    if (!pixels && param->lMode != KJL_MODE_COEFFICIENTS) {
        return KJL_ERR_PARAM;
    }
    const MLong s = param->lSampling;
    // Pixel mode takes planar 4:2:0 or packed 4:2:2. Coefficient mode does not look at bPlanar,
    // and there KJL_SAMPLING_YUYV selects 4:2:2, since packing order means nothing for blocks.
    if (pixels ? !((s == KJL_SAMPLING_420 && param->bPlanar != 0)
            || ((s == KJL_SAMPLING_UYVY || s == KJL_SAMPLING_YUYV) && param->bPlanar == 0))
               : (s != KJL_SAMPLING_420 && s != KJL_SAMPLING_YUYV)) {
        return KJL_ERR_PARAM;
    }
    if (!pixels && param->lHeight == 0) {
        return KJL_ERR_PARAM; // coefficient rows need the height up front
    }
    auto* e = new (std::nothrow) Encoder;
    if (e == nullptr) {
        return KJL_ERR_MEMORY;
    }
    e->stream = param->hStream;
    e->width = param->lWidth;
    e->height = param->lHeight;
    e->sampling = s;
    e->mode = param->lMode;
    e->subsample_rows = s == KJL_SAMPLING_420;
    e->group_rows = e->subsample_rows ? 16 : 8;
    e->padded_width = (e->width + 15) / 16 * 16;
    // Comes before jpeg_create_compress because that call can itself report an error through the
    // manager.
    kjl::install_error_manager(reinterpret_cast<jpeg_common_struct*>(&e->cinfo), &e->err);
    if (setjmp(e->err.jump) != 0) {
        delete e;
        return KJL_ERR_MEMORY;
    }
    jpeg_create_compress(&e->cinfo);
    e->created = true;
    kjl::install_destination(&e->cinfo, &e->dest, e->stream);
    try {
        if (pixels) {
            // Sixteen rows are allocated for both samplings; 4:2:2 uses the first 8.
            e->group[0].resize(static_cast<size_t>(e->padded_width) * 16);
            e->group[1].resize(static_cast<size_t>(chroma_width(*e)) * 16);
            e->group[2].resize(static_cast<size_t>(chroma_width(*e)) * 16);
        } else {
            const MLong max_v = e->subsample_rows ? 2 : 1;
            // A 100 x 50 picture in 4:2:0 has 7 x 4 block groups: 14 x 8 luminance blocks and 7 x
            // 4 blocks for each chroma component.
            const MLong mcus_wide = (e->width + 15) / 16;
            const MLong mcus_high = (e->height + 8 * max_v - 1) / (8 * max_v);
            for (int c = 0; c < 3; ++c) {
                e->blocks_wide[c] = mcus_wide * (c == 0 ? 2 : 1);
                e->blocks_high[c] = mcus_high * (c == 0 ? max_v : 1);
                // Zero-filled, so blocks that no band supplies have defined contents when the file
                // is written.
                e->coef[c].assign(
                    static_cast<size_t>(e->blocks_wide[c]) * e->blocks_high[c] * 64, 0);
            }
        }
    } catch (const std::bad_alloc&) {
        release(e);
        return KJL_ERR_MEMORY;
    }
    *out = e;
    return MOK;
}

extern "C" MRESULT kjlEncoderSetProp(MHandle handle, MDWord id, MPVoid data, MLong size)
{
    auto* e = static_cast<Encoder*>(handle);
    if (e == nullptr || data == nullptr) {
        return KJL_ERR_PARAM;
    }
    // With an unknown height or in coefficient mode the compressor starts in destroy, so there
    // properties are still accepted after rows have come in.
    if (e->started) {
        return KJL_ERR_STATE; // properties go before the first rows
    }
    switch (id) {
    case KJL_ENC_PROP_QUALITY: {
        if (size < static_cast<MLong>(sizeof(MLong))) {
            return KJL_ERR_PARAM;
        }
        MLong quality;
        // Copied byte by byte because `data` need not be aligned for an MLong.
        std::memcpy(&quality, data, sizeof(quality));
        if (quality < 1 || quality > 100) {
            return KJL_ERR_PARAM;
        }
        e->quality = quality;
        return MOK;
    }
    case KJL_ENC_PROP_HEADER: {
        const auto* bytes = static_cast<const MByte*>(data);
        if (!kjl::header_segments_valid(bytes, size)) {
            return KJL_ERR_PARAM;
        }
        // The segments are copied, so the caller's buffer is not needed afterwards; a second call
        // replaces the first header.
        e->header.assign(bytes, bytes + size);
        return MOK;
    }
    default:
        return KJL_ERR_PARAM;
    }
}

extern "C" MRESULT kjlEncoderScanlines(
    MHandle handle, MByte* const planes[3], const MLong line_bytes[3], MLong rows)
{
    auto* e = static_cast<Encoder*>(handle);
    if (e == nullptr || planes == nullptr || line_bytes == nullptr || rows < 0) {
        return KJL_ERR_PARAM;
    }
    // After a library error the compressor is in an undefined middle state, so no more rows reach
    // it and destroy skips the writing.
    if (e->failed) {
        return KJL_ERR_ENCODE;
    }
    if (rows == 0) {
        return MOK;
    }
    // With a known height pixel_rows does the limiting; here the rows are counted against the
    // format's limit as they gather.
    if (e->height == 0 && e->rows_in + rows > kMaxDimension) {
        return KJL_ERR_TOO_BIG;
    }
    // An allocation failure becomes an error code here, since callers of a C interface cannot be
    // expected to catch an exception.
    try {
        return e->mode == KJL_MODE_PIXELS ? pixel_rows(e, planes, line_bytes, rows)
                                          : coefficient_rows(e, planes, line_bytes, rows);
    } catch (const std::bad_alloc&) {
        return KJL_ERR_MEMORY;
    }
}

// Completes the file according to mode and height, then releases the handle whether or not that
// worked. Much of the output may be written only here, so the return value matters as much as
// those of the scanline calls.
extern "C" MRESULT kjlEncoderDestroy(MHandle handle)
{
    auto* e = static_cast<Encoder*>(handle);
    if (e == nullptr) {
        return KJL_ERR_PARAM;
    }
    MRESULT result = e->failed ? KJL_ERR_ENCODE : MOK;
    if (result == MOK && e->mode == KJL_MODE_COEFFICIENTS) {
        result = write_coefficients(e) ? MOK : KJL_ERR_ENCODE;
    } else if (result == MOK && e->height == 0) {
        // The rows were held: the height is the count received.
        if (e->rows_in == 0) {
            result = KJL_ERR_STATE;
        } else if (!start_compressor(e, e->rows_in)) {
            result = KJL_ERR_ENCODE;
        } else {
            const MLong used = (e->width + 1) / 2;
            // Five held rows of 4:2:0 have three chroma rows, at picture rows 0, 2 and 4.
            const MLong chroma_rows = static_cast<MLong>(e->held[1].size()) / used;
            for (MLong r = 0; r < e->rows_in && result == MOK; ++r) {
                const MLong c = e->subsample_rows ? r / 2 : r;
                const bool with_chroma = !e->subsample_rows || (r % 2) == 0;
                const MByte* y = e->held[0].data() + static_cast<size_t>(r) * e->width;
                const MByte* u = with_chroma && c < chroma_rows
                    ? e->held[1].data() + static_cast<size_t>(c) * used
                    : nullptr;
                const MByte* v
                    = u == nullptr ? nullptr : e->held[2].data() + static_cast<size_t>(c) * used;
                if (!push_row(e, y, u, v)) {
                    result = KJL_ERR_ENCODE;
                }
            }
        }
        if (result == MOK && !(flush_group(e) && finish(e))) {
            result = KJL_ERR_ENCODE;
        }
    } else if (result == MOK && e->started) {
        // Fewer rows than announced: the file is completed with the last row repeated, and
        // the shortfall is reported.
        const bool short_rows = e->rows_in < e->height;
        // With 50 rows announced and 40 received, ten copies are added; flush_group then pads the
        // last 4:2:0 group from row 50 to row 64.
        while (result == MOK && e->rows_written < e->height) {
            if (!repeat_last_row(e)) {
                result = KJL_ERR_ENCODE;
            }
        }
        if (result == MOK && !(flush_group(e) && finish(e))) {
            result = KJL_ERR_ENCODE;
        }
        if (result == MOK && short_rows) {
            result = KJL_ERR_STATE;
        }
    } else if (result == MOK) {
        result = KJL_ERR_STATE; // no row was ever given
    }
    release(e);
    return result;
}
