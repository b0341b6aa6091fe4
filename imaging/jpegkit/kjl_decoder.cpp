// The kit's decoder. The stream is read whole at creation (bounded in size). Pixel mode decodes
// the picture once, at the scale asked, into planes of its own sampling and delivers the region
// row by row; coefficient mode reads the transform coefficients and delivers the blocks of the
// region, dequantised, one block row after another.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <turbojpeg.h>

#include "kjl_common.h"

namespace {

// Holds the whole state behind a decoder handle, from creation to destruction. Creation reads the
// file into memory and takes the picture's facts from its header; coefficient mode also opens the
// file with the JPEG library and loads all its coefficients. Each scanline call then goes to one
// of two delivery functions, which cut the region out of the planes or coefficient arrays and
// advance next_row. Setting the region or the scale sends next_row back to 0, so delivery starts
// again at the top. Size queries and deliveries share the same region arithmetic, so buffers sized
// from the properties fit the rows delivered.
struct Decoder {
    std::vector<MByte> file;
    MLong mode = KJL_MODE_PIXELS;
    MLong width = 0;
    MLong height = 0;
    MLong components = 0;
    MLong colorspace = 1;
    MLong subsampling = 0;
    MLong scale = 1;
    MLong region[4] = {0, 0, 0, 0}; // in picture pixels, right and bottom exclusive
    MLong next_row = 0;             // delivered rows of the region, at the delivery's scale

    // Pixel mode: decoded planes at the scale (decoded at the first delivery).
    bool decoded = false;
    std::vector<MByte> planes[3];
    // Also the line bytes of the decoded planes, which are stored without padding between rows.
    MLong plane_w[3] = {0, 0, 0};
    MLong plane_h[3] = {0, 0, 0};

    // Coefficient mode.
    jpeg_decompress_struct cinfo{};
    // cinfo keeps a pointer to this member, so a Decoder must stay at its address once the error
    // manager is installed.
    kjl::ErrorManager err{};
    bool created = false;
    // Owned by cinfo's memory manager and freed with it, never separately.
    jvirt_barray_ptr* coef = nullptr;
    MLong h_samp[3] = {1, 1, 1};
    MLong v_samp[3] = {1, 1, 1};
    MLong max_h = 1;
    MLong max_v = 1;
};

// Samplings without a code in the kit, such as 4:1:1 or 4:4:0, give 0.
MLong sampling_code(int tj_sampling)
{
    switch (tj_sampling) {
    case TJSAMP_420:
        return KJL_SAMPLING_420;
    case TJSAMP_422:
        return KJL_SAMPLING_422;
    case TJSAMP_444:
        return KJL_SAMPLING_444;
    case TJSAMP_GRAY:
        return KJL_SAMPLING_GREY;
    default:
        return 0;
    }
}

// Luminance region at the delivery's scale.
void scaled_region(const Decoder& d, MLong out[4])
{
    for (int i = 0; i < 4; ++i) {
        out[i] = d.region[i] / d.scale;
    }
    // Left and top round down, right and bottom round up, so partly covered pixels are kept: 10 to
    // 21 at scale 4 becomes 2 to 6. The max keeps the result from being negative in size.
    out[2] = std::max(out[0], (d.region[2] + d.scale - 1) / d.scale);
    out[3] = std::max(out[1], (d.region[3] + d.scale - 1) / d.scale);
}

// Region of component c: in pixels for pixel mode (x0, y0, x1, y1), in blocks for coefficients.
void component_region(const Decoder& d, int c, MLong out[4])
{
    if (d.mode == KJL_MODE_PIXELS) {
        MLong luma[4];
        scaled_region(d, luma);
        // Avoids a division by zero while the plane sizes are unset.
        const MLong lw = d.plane_w[0] > 0 ? d.plane_w[0] : 1;
        const MLong lh = d.plane_h[0] > 0 ? d.plane_h[0] : 1;
        // Products of two sides of up to 65535 pixels: 64 bits wide, the quotient fits again.
        const auto scaled = [](MLong v, MLong plane, MLong luma_side, MLong round) {
            return MLong((int64_t(v) * plane + round) / luma_side);
        };
        out[0] = scaled(luma[0], d.plane_w[c], lw, 0);
        out[1] = scaled(luma[1], d.plane_h[c], lh, 0);
        // Adding one less than the divisor rounds up. With a luminance plane 100 wide and a chroma
        // plane 50 wide, columns 5 to 11 become 2 to 6.
        out[2] = scaled(luma[2], d.plane_w[c], lw, lw - 1);
        out[3] = scaled(luma[3], d.plane_h[c], lh, lh - 1);
        return;
    }
    // In 4:2:0 a chroma block spans 8 * 2 / 1 = 16 picture pixels and a luminance block 8. A
    // region 100 wide from column 0 therefore covers 7 chroma blocks and 13 luminance blocks.
    const MLong bw = 8 * d.max_h / d.h_samp[c]; // picture pixels across one block of c
    const MLong bh = 8 * d.max_v / d.v_samp[c];
    out[0] = d.region[0] / bw;
    out[1] = d.region[1] / bh;
    out[2] = (d.region[2] + bw - 1) / bw;
    out[3] = (d.region[3] + bh - 1) / bh;
    const MLong limit_w = static_cast<MLong>(d.cinfo.comp_info[c].width_in_blocks);
    const MLong limit_h = static_cast<MLong>(d.cinfo.comp_info[c].height_in_blocks);
    out[2] = std::min(out[2], limit_w);
    out[3] = std::min(out[3], limit_h);
}

// Fills the planes with the whole picture at the current scale, whatever the region is, so a later
// change of region needs no new decoding.
MRESULT decode_pixels(Decoder* d)
{
    tjhandle tj = tjInitDecompress();
    if (tj == nullptr) {
        return KJL_ERR_MEMORY;
    }
    // Rounds up as the library does for its scaled sizes: 101 pixels at scale 4 give 26. The
    // library picks a scale that fits the size passed in, so a size rounded down could select a
    // smaller one.
    const int sw = (d->width + d->scale - 1) / d->scale;
    const int sh = (d->height + d->scale - 1) / d->scale;
    int sampling = TJSAMP_420;
    int w = 0;
    int h = 0;
    int cs = 0;
    if (tjDecompressHeader3(tj, d->file.data(), d->file.size(), &w, &h, &sampling, &cs) != 0) {
        tjDestroy(tj);
        return KJL_ERR_FORMAT;
    }
    unsigned char* dst[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    // A grey picture has one plane; the other two pointers stay null.
    const int count = sampling == TJSAMP_GRAY ? 1 : 3;
    try {
        for (int c = 0; c < count; ++c) {
            d->plane_w[c] = tjPlaneWidth(c, sw, sampling);
            d->plane_h[c] = tjPlaneHeight(c, sh, sampling);
            d->planes[c].assign(static_cast<size_t>(d->plane_w[c]) * d->plane_h[c], 0);
            dst[c] = d->planes[c].data();
            strides[c] = d->plane_w[c];
        }
    } catch (const std::bad_alloc&) {
        tjDestroy(tj);
        return KJL_ERR_MEMORY;
    }
    const int rc = tjDecompressToYUVPlanes(
        tj, d->file.data(), d->file.size(), dst, sw, strides, sh, TJFLAG_ACCURATEDCT);
    // A warning (damaged but decodable data) still delivers the picture.
    const bool failed = rc != 0 && tjGetErrorCode(tj) != TJERR_WARNING;
    // The error code is read from the handle, so the handle may only go after that.
    tjDestroy(tj);
    if (failed) {
        return KJL_ERR_FORMAT;
    }
    d->decoded = true;
    return MOK;
}

// Runs in both modes, so the size limit is enforced before anything is allocated for the picture.
MRESULT read_header(Decoder* d)
{
    tjhandle tj = tjInitDecompress();
    if (tj == nullptr) {
        return KJL_ERR_MEMORY;
    }
    int w = 0;
    int h = 0;
    int sampling = 0;
    int cs = 0;
    const int rc = tjDecompressHeader3(tj, d->file.data(), d->file.size(), &w, &h, &sampling, &cs);
    tjDestroy(tj);
    if (rc != 0 || w <= 0 || h <= 0) {
        return KJL_ERR_FORMAT;
    }
    // Widened before multiplying, as two sides of 65535 overflow 32 bits. A picture of 20000 by
    // 13000 passes; 20000 by 14000 is refused.
    if (static_cast<long long>(w) * h > kjl::kMaxPixels) {
        return KJL_ERR_TOO_BIG;
    }
    d->width = w;
    d->height = h;
    d->components = sampling == TJSAMP_GRAY ? 1 : 3;
    d->colorspace = cs == TJCS_YCbCr ? KJL_COMPONENT_YCBCR : 1;
    d->subsampling = sampling_code(sampling);
    // The region starts as the whole picture; left and top are already 0.
    d->region[2] = w;
    d->region[3] = h;
    // Plane sizes before decoding, for the size properties.
    for (int c = 0; c < d->components; ++c) {
        d->plane_w[c] = tjPlaneWidth(c, w, sampling);
        d->plane_h[c] = tjPlaneHeight(c, h, sampling);
    }
    return MOK;
}

// Needs the error manager installed and cinfo created. On failure cinfo is left as it is, and
// release() destroys it.
MRESULT open_coefficients(Decoder* d)
{
    // Arms the jump again for this frame: the library calls below must not jump into an older
    // set-up point.
    if (setjmp(d->err.jump) != 0) {
        return KJL_ERR_FORMAT;
    }
    // The library reads straight from the file vector without copying it, so the vector must not
    // change while cinfo is reading.
    jpeg_mem_src(&d->cinfo, d->file.data(), static_cast<unsigned long>(d->file.size()));
    jpeg_read_header(&d->cinfo, TRUE);
    if (d->cinfo.num_components != 3 && d->cinfo.num_components != 1) {
        return KJL_ERR_FORMAT;
    }
    // Reads all scans of the file into the library's arrays, so progressive files are complete
    // before the first delivery.
    d->coef = jpeg_read_coefficients(&d->cinfo);
    d->max_h = d->cinfo.max_h_samp_factor;
    d->max_v = d->cinfo.max_v_samp_factor;
    for (int c = 0; c < d->cinfo.num_components; ++c) {
        d->h_samp[c] = d->cinfo.comp_info[c].h_samp_factor;
        d->v_samp[c] = d->cinfo.comp_info[c].v_samp_factor;
    }
    return MOK;
}

// Copies the next rows of the region into the caller's planes. The first call after creation or a
// change of scale decodes the picture, so it carries the cost and can return a format error.
MRESULT deliver_pixels(
    Decoder* d, MByte* const out[3], const MLong line_bytes[3], MLong* done, MLong wanted)
{
    if (!d->decoded) {
        const MRESULT rc = decode_pixels(d);
        if (rc != MOK) {
            return rc;
        }
    }
    MLong luma[4];
    scaled_region(*d, luma);
    luma[2] = std::min(luma[2], d->plane_w[0]);
    luma[3] = std::min(luma[3], d->plane_h[0]);
    // next_row counts from the top of the region, so this is the smaller of the request and what
    // is left. At the end of the region the call succeeds with a count of 0.
    const MLong rows = std::min(wanted, luma[3] - luma[1] - d->next_row);
    if (rows <= 0) {
        *done = 0;
        return MOK;
    }
    for (int c = 0; c < d->components; ++c) {
        MLong r[4];
        component_region(*d, c, r);
        r[2] = std::min(r[2], d->plane_w[c]);
        r[3] = std::min(r[3], d->plane_h[c]);
        const MLong width = r[2] - r[0];
        if (out[c] == nullptr || line_bytes[c] < width) {
            return KJL_ERR_PARAM;
        }
        // Component rows that belong to the luminance rows of this delivery.
        const MLong lh = d->plane_h[0];
        // 64 bits wide: a row and a height of up to 65535 each.
        const MLong first = MLong(int64_t(luma[1] + d->next_row) * d->plane_h[c] / lh);
        const MLong last = MLong(int64_t(luma[1] + d->next_row + rows) * d->plane_h[c] / lh);
        // The last delivery runs to the region's rounded-up end. For 5 luminance rows in 4:2:0 the
        // formula stops at chroma row 2, yet r[3] is 3, so the chroma of the odd last row is still
        // delivered.
        const MLong end = d->next_row + rows >= luma[3] - luma[1] ? r[3] : std::min(last, r[3]);
        for (MLong y = first; y < end; ++y) {
            std::memcpy(out[c] + static_cast<ptrdiff_t>(y - first) * line_bytes[c],
                d->planes[c].data() + static_cast<size_t>(y) * d->plane_w[c] + r[0],
                static_cast<size_t>(width));
        }
    }
    // Advanced only once all components are copied, so a call refused for a bad plane or line size
    // can be repeated.
    d->next_row += rows;
    *done = rows;
    return MOK;
}

// Works in whole block rows. The request is rounded up to a multiple of group, so each plane needs
// room for block_rows times its vertical sampling factor in block rows.
MRESULT deliver_coefficients(
    Decoder* d, MByte* const out[3], const MLong line_bytes[3], MLong* done, MLong wanted)
{
    const MLong group = 8 * d->max_v; // luminance rows of one block row of the largest sampling
    const MLong height = d->region[3] - d->region[1];
    MLong rows = std::min(wanted, height - d->next_row);
    if (rows <= 0) {
        *done = 0;
        return MOK;
    }
    if (d->next_row % group != 0) {
        return KJL_ERR_STATE;
    }
    // The array access below can raise a library error, for instance when backing storage fails,
    // so this call needs its own set-up point.
    if (setjmp(d->err.jump) != 0) {
        return KJL_ERR_FORMAT;
    }
    const MLong block_rows = (rows + group - 1) / group;
    for (int c = 0; c < d->cinfo.num_components; ++c) {
        MLong r[4];
        component_region(*d, c, r);
        const MLong width = r[2] - r[0];
        if (out[c] == nullptr || line_bytes[c] < width * KJL_COEF_BLOCK_BYTES) {
            return KJL_ERR_PARAM;
        }
        // Example for 4:2:0 luminance: with next_row 32 and group 16, two groups of two block rows
        // are done, so this delivery starts four block rows below the region's top.
        const MLong first = r[1] + d->next_row / group * d->v_samp[c];
        const MLong count = block_rows * d->v_samp[c];
        // A component whose first scan never came (a cut progressive file) has latched no
        // table and only zero coefficients: the header's table, or none, dequantises them.
        static const UINT16 kNone[DCTSIZE2] = {};
        const jpeg_component_info& info = d->cinfo.comp_info[c];
        // The table latched at the component's first scan is preferred, because a file may
        // redefine a table slot between scans.
        const JQUANT_TBL* table = info.quant_table;
        if (table == nullptr && info.quant_tbl_no >= 0 && info.quant_tbl_no < NUM_QUANT_TBLS)
            table = d->cinfo.quant_tbl_ptrs[info.quant_tbl_no];
        const UINT16* q = table != nullptr ? table->quantval : kNone;
        for (MLong y = 0; y < count; ++y) {
            auto* dst
                = reinterpret_cast<JCOEF*>(out[c] + static_cast<ptrdiff_t>(y) * line_bytes[c]);
            // The component may end before the group does. A 4:2:0 picture 100 rows high has 13
            // luminance block rows but 7 groups of two, so the fourteenth row is filled with
            // zeros.
            if (first + y >= r[3]) {
                std::memset(dst, 0, static_cast<size_t>(width) * KJL_COEF_BLOCK_BYTES);
                continue;
            }
            JBLOCKARRAY row
                = d->cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d->cinfo),
                    d->coef[c], static_cast<JDIMENSION>(first + y), 1, FALSE);
            for (MLong b = 0; b < width; ++b) {
                for (int k = 0; k < 64; ++k) {
                    // Multiplied as int and then clamped, since the product can leave 16 bits:
                    // 1000 times 40 is 40000 and is stored as 32767.
                    const int value = row[0][r[0] + b][k] * static_cast<int>(q[k]);
                    dst[b * 64 + k] = static_cast<JCOEF>(std::clamp(value, -32768, 32767));
                }
            }
        }
    }
    // The count reported covers whole groups, cut at the region's end: a request for 10 rows with
    // group 16 reports 16. This keeps next_row a multiple of group until the region is finished.
    rows = std::min(block_rows * group, height - d->next_row);
    d->next_row += rows;
    *done = rows;
    return MOK;
}

void release(Decoder* d)
{
    // cinfo may be destroyed only if it was created. This comes before the delete because cinfo
    // and its error manager live inside the Decoder.
    if (d->created) {
        jpeg_destroy_decompress(&d->cinfo);
    }
    delete d;
}

} // namespace

extern "C" MRESULT kjlDecoderCreate(const KJL_DECODER_PARAM* param, MHandle* out)
{
    // Cleared first, so the caller holds a null handle after any failure where out itself is
    // valid.
    if (out != nullptr) {
        *out = nullptr;
    }
    if (param == nullptr || out == nullptr || param->hStream == nullptr
        || (param->lMode != KJL_MODE_PIXELS && param->lMode != KJL_MODE_COEFFICIENTS)) {
        return KJL_ERR_PARAM;
    }
    auto* d = new (std::nothrow) Decoder;
    if (d == nullptr) {
        return KJL_ERR_MEMORY;
    }
    d->mode = param->lMode;
    MRESULT rc = MOK;
    try {
        rc = kjl::read_whole_stream(param->hStream, d->file);
    } catch (const std::bad_alloc&) {
        rc = KJL_ERR_MEMORY;
    }
    if (rc == KJL_ERR_STREAM) {
        rc = KJL_ERR_FORMAT; // an empty stream holds no picture
    }
    if (rc == MOK) {
        rc = read_header(d);
    }
    if (rc == MOK && d->mode == KJL_MODE_COEFFICIENTS) {
        // Installed before cinfo is created, because creation itself can raise an error.
        kjl::install_error_manager(reinterpret_cast<jpeg_common_struct*>(&d->cinfo), &d->err);
        if (setjmp(d->err.jump) == 0) {
            jpeg_create_decompress(&d->cinfo);
            // Set as soon as creation succeeds, so a failure in open_coefficients still leads
            // release() to free the library's memory.
            d->created = true;
            rc = open_coefficients(d);
        } else {
            rc = KJL_ERR_MEMORY;
        }
    }
    if (rc != MOK) {
        release(d);
        return rc;
    }
    *out = d;
    return MOK;
}

// Both properties can be changed between deliveries. A refused value leaves the settings and the
// delivery position as they were.
extern "C" MRESULT kjlDecoderSetProp(MHandle handle, MDWord id, MPVoid data, MLong size)
{
    auto* d = static_cast<Decoder*>(handle);
    if (d == nullptr || data == nullptr) {
        return KJL_ERR_PARAM;
    }
    switch (id) {
    case KJL_DEC_PROP_REGION: {
        MLong r[4];
        if (size < static_cast<MLong>(sizeof(r))) {
            return KJL_ERR_PARAM;
        }
        std::memcpy(r, data, sizeof(r));
        // The region is given in full-size picture pixels at every scale and is clipped to the
        // picture: -5 to 5000 on a width of 4000 becomes 0 to 4000. One that is empty after
        // clipping is refused.
        r[0] = std::max<MLong>(r[0], 0);
        r[1] = std::max<MLong>(r[1], 0);
        r[2] = std::min(r[2], d->width);
        r[3] = std::min(r[3], d->height);
        if (r[2] <= r[0] || r[3] <= r[1]) {
            return KJL_ERR_PARAM;
        }
        std::memcpy(d->region, r, sizeof(r));
        d->next_row = 0;
        return MOK;
    }
    case KJL_DEC_PROP_SCALE: {
        MLong scale;
        if (size < static_cast<MLong>(sizeof(scale)) || d->mode != KJL_MODE_PIXELS) {
            return KJL_ERR_PARAM;
        }
        std::memcpy(&scale, data, sizeof(scale));
        if (scale != 1 && scale != 2 && scale != 4 && scale != 8) {
            return KJL_ERR_PARAM;
        }
        // Setting the same scale again keeps the decoded planes and only restarts delivery.
        if (scale != d->scale) {
            d->scale = scale;
            d->decoded = false;
            for (auto& p : d->planes) {
                // Swapping with an empty vector gives the memory back at once; clear() would keep
                // the capacity.
                std::vector<MByte>().swap(p);
            }
            // Plane sizes at the new scale.
            const int tjs = d->subsampling == KJL_SAMPLING_420 ? TJSAMP_420
                : d->subsampling == KJL_SAMPLING_422           ? TJSAMP_422
                : d->subsampling == KJL_SAMPLING_GREY          ? TJSAMP_GRAY
                                                               : TJSAMP_444;
            // Computed now rather than at the next decoding, so size queries made in between
            // already answer for the new scale.
            const int sw = (d->width + scale - 1) / scale;
            const int sh = (d->height + scale - 1) / scale;
            for (int c = 0; c < d->components; ++c) {
                d->plane_w[c] = tjPlaneWidth(c, sw, tjs);
                d->plane_h[c] = tjPlaneHeight(c, sh, tjs);
            }
        }
        d->next_row = 0;
        return MOK;
    }
    default:
        return KJL_ERR_PARAM;
    }
}

extern "C" MRESULT kjlDecoderGetProp(MHandle handle, MDWord id, MPVoid data, MLong size)
{
    auto* d = static_cast<Decoder*>(handle);
    if (d == nullptr || data == nullptr) {
        return KJL_ERR_PARAM;
    }
    // Components the picture lacks stay 0, so a grey picture reports zero chroma sizes and line
    // bytes.
    MLong values[6] = {0, 0, 0, 0, 0, 0};
    MLong count = 1;
    switch (id) {
    case KJL_DEC_PROP_SIZE:
        values[0] = d->width;
        values[1] = d->height;
        count = 2;
        break;
    case KJL_DEC_PROP_COMPONENTS:
        values[0] = d->components;
        break;
    case KJL_DEC_PROP_COLORSPACE:
        values[0] = d->colorspace;
        break;
    case KJL_DEC_PROP_SUBSAMPLING:
        values[0] = d->subsampling;
        break;
    case KJL_DEC_PROP_SIZES:
    case KJL_DEC_PROP_LINEBYTES:
        for (int c = 0; c < d->components; ++c) {
            MLong r[4];
            component_region(*d, c, r);
            if (d->mode == KJL_MODE_PIXELS) {
                r[2] = std::min(r[2], d->plane_w[c]);
                r[3] = std::min(r[3], d->plane_h[c]);
            }
            const MLong unit = d->mode == KJL_MODE_PIXELS ? 1 : 8;
            // Coefficient mode counts whole blocks: 13 blocks across report a width of 104 and 13
            // * 128 = 1664 line bytes.
            if (id == KJL_DEC_PROP_SIZES) {
                values[2 * c] = (r[2] - r[0]) * unit;
                values[2 * c + 1] = (r[3] - r[1]) * unit;
            } else {
                values[c] = (r[2] - r[0]) * (d->mode == KJL_MODE_PIXELS ? 1 : KJL_COEF_BLOCK_BYTES);
            }
        }
        count = id == KJL_DEC_PROP_SIZES ? 6 : 3;
        break;
    default:
        return KJL_ERR_PARAM;
    }
    // Tested once the count is known: sizes need room for six values and line bytes for three,
    // even for a grey picture.
    if (size < count * static_cast<MLong>(sizeof(MLong))) {
        return KJL_ERR_PARAM;
    }
    std::memcpy(data, values, static_cast<size_t>(count) * sizeof(MLong));
    return MOK;
}

extern "C" MRESULT kjlDecoderScanlines(
    MHandle handle, MByte* const planes[3], const MLong line_bytes[3], MLong* done, MLong wanted)
{
    auto* d = static_cast<Decoder*>(handle);
    // Cleared before the checks, so a refused call also reports no rows.
    if (done != nullptr) {
        *done = 0;
    }
    if (d == nullptr || planes == nullptr || line_bytes == nullptr || done == nullptr
        || wanted < 0) {
        return KJL_ERR_PARAM;
    }
    try {
        return d->mode == KJL_MODE_PIXELS
            ? deliver_pixels(d, planes, line_bytes, done, wanted)
            : deliver_coefficients(d, planes, line_bytes, done, wanted);
    } catch (const std::bad_alloc&) {
        return KJL_ERR_MEMORY;
    }
}

// The handle is invalid afterwards. The stream is not touched here, as it was read in full at
// creation.
extern "C" MRESULT kjlDecoderDestroy(MHandle handle)
{
    auto* d = static_cast<Decoder*>(handle);
    if (d == nullptr) {
        return KJL_ERR_PARAM;
    }
    release(d);
    return MOK;
}
