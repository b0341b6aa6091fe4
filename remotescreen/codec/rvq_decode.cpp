// The screen decoder. A frame is read whole before anything is kept: its segments are split
// along the layout of its kind, every stream is decoded to exactly the number of values it
// holds and must end in its zero padding, and the new reference is built in staging buffers.
// Only then is the reference replaced and the screen rebuilt from it, so a frame that fails
// leaves the reference and the caller's image as they were.
//
// The reference mirrors what the encoder keeps of the frame last sent: the second-level luma
// low band with its three quantised bands, and the two chroma low bands. Beside it the decoder
// keeps the first-level detail of luma and chroma that refinement frames (and, once refined,
// the changed positions of difference frames) bring; a full frame clears it.
#include "rvq_decode.h"
#include "rvq_encode.h"
#include "rvq_haar.h"
#include "rvq_huff.h"
#include "rvq_util.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

constexpr int32_t MAX_SIDE = 4096;
constexpr int QUANTISER_COUNT = 6;
constexpr int MAX_CODE_LENGTH = 16;
// Symbols of one code length, in code order, with room for a gap.
constexpr uint32_t ROW_SLOTS = 257;
constexpr uint8_t LUMA_LIMIT = 127;           // samples are 7-bit
constexpr uint8_t CHROMA_LOW_LIMIT = 31;      // a quarter of a 7-bit block mean
constexpr uint8_t LOSSLESS_CHROMA_LIMIT = 31; // the upper six bits of a 7-bit sample

enum : int32_t { KIND_FULL = 0, KIND_DIFFERENCE = 1, KIND_REFINEMENT = 2 };

// Frame layouts: S a length-prefixed segment, C a bare 32-bit count.
const char* const LAYOUT_FULL = "SSSSSS";
const char* const LAYOUT_LOSSLESS = "SS";
const char* const LAYOUT_REFINEMENT = "SSSSSSSSS";
const char* const LAYOUT_DIFFERENCE = "SSSSSS";
const char* const LAYOUT_DIFFERENCE_REFINED = "SSSSSCSSSCSSSSSSS";
constexpr int MAX_SEGMENTS = 15;

// Canonical decoding: the codes of one length are consecutive, so each length keeps its first
// code and its symbols in code order (-1 where no symbol is).
struct DecodeTable {
    uint32_t first[MAX_CODE_LENGTH + 1];
    uint32_t span[MAX_CODE_LENGTH + 1];
    int16_t symbols[MAX_CODE_LENGTH + 1][ROW_SLOTS];
};

// The code words come from the coder's own construction, so the book is the one the encoder
// emits from (a repeated symbol keeps only the code it is emitted with).
bool build_table(int32_t n, DecodeTable* table)
{
    RvqHuffTable* coder = RVQ_Huff_Create(n, 1);
    if (coder == nullptr) {
        return false;
    }
    uint32_t last[MAX_CODE_LENGTH + 1] = {};
    for (int length = 0; length <= MAX_CODE_LENGTH; length++) {
        table->first[length] = 0xFFFFFFFFu;
        table->span[length] = 0;
        for (auto& symbol : table->symbols[length]) {
            symbol = -1;
        }
    }
    uint32_t canonical[256];
    bool ok = true;
    for (int symbol = 0; symbol < 256; symbol++) {
        uint32_t word = coder->codes[symbol];
        uint32_t length = word >> 16;
        canonical[symbol] = 0;
        if (length == 0) {
            continue;
        }
        if (length > MAX_CODE_LENGTH) {
            ok = false;
            break;
        }
        // The word holds the first code bit in bit 0; the canonical code has it on top.
        uint32_t code = 0;
        for (uint32_t i = 0; i < length; i++) {
            code = (code << 1) | ((word >> i) & 1u);
        }
        canonical[symbol] = code;
        if (code < table->first[length]) {
            table->first[length] = code;
        }
        if (code > last[length]) {
            last[length] = code;
        }
    }
    for (int symbol = 0; ok && symbol < 256; symbol++) {
        uint32_t length = coder->codes[symbol] >> 16;
        if (length == 0) {
            continue;
        }
        uint32_t span = last[length] - table->first[length] + 1;
        uint32_t slot = canonical[symbol] - table->first[length];
        if (span > ROW_SLOTS || table->symbols[length][slot] >= 0) {
            ok = false;
            break;
        }
        table->span[length] = span;
        table->symbols[length][slot] = static_cast<int16_t>(symbol);
    }
    RVQ_Huff_Destroy(coder);
    return ok;
}

// Bits of one stream, from bit 0 of each byte upward; never past the stream's end.
class BitReader {
public:
    BitReader(const uint8_t* data, uint32_t bytes) : data_(data), bits_(uint64_t{bytes} * 8) { }

    bool bits(uint32_t count, uint32_t* value)
    {
        if (bits_ - at_ < count) {
            return false;
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < count; i++, at_++) {
            v |= static_cast<uint32_t>((data_[at_ >> 3] >> (at_ & 7)) & 1u) << i;
        }
        *value = v;
        return true;
    }

    // The next symbol, or -1 when no code of 16 bits or fewer matches.
    int symbol(const DecodeTable& table)
    {
        uint32_t code = 0;
        for (int length = 1; length <= MAX_CODE_LENGTH; length++) {
            if (at_ >= bits_) {
                return -1;
            }
            code = (code << 1) | ((data_[at_ >> 3] >> (at_ & 7)) & 1u);
            at_++;
            uint32_t slot = code - table.first[length];
            if (slot < table.span[length] && table.symbols[length][slot] >= 0) {
                return table.symbols[length][slot];
            }
        }
        return -1;
    }

    // The stream ends in its last word: fewer than 32 bits are left, all of them zero.
    bool finished()
    {
        uint64_t left = bits_ - at_;
        uint32_t padding = 0;
        return left < 32 && bits(static_cast<uint32_t>(left), &padding) && padding == 0;
    }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t at_ = 0;
};

// The byte that a magnitude category and its extra bits stand for; false for a pair the
// category table never gives.
bool value_of(uint32_t size, uint32_t extra, uint8_t* value)
{
    if (size == 0) {
        *value = 0;
        return true;
    }
    if (size > 8) {
        return false;
    }
    if (size == 8) {
        *value = 128;
        return extra == 0;
    }
    *value = extra >= (1u << (size - 1)) ? static_cast<uint8_t>(extra)
                                         : static_cast<uint8_t>(extra - ((1u << size) - 1u));
    return true;
}

struct Segment {
    const uint8_t* data;
    uint32_t length;
};

uint32_t read_le32(const uint8_t* at)
{
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Splits a frame along a layout; the frame must end with its last item.
bool split(
    const uint8_t* data, uint32_t length, const char* layout, Segment* segments, uint32_t* counts)
{
    uint32_t at = 0;
    int segment = 0;
    int count = 0;
    for (const char* item = layout; *item != '\0'; item++) {
        if (length - at < 4) {
            return false;
        }
        uint32_t word = read_le32(data + at);
        at += 4;
        if (*item == 'C') {
            counts[count++] = word;
            continue;
        }
        if (word % 4 != 0 || word > length - at) {
            return false;
        }
        segments[segment++] = {data + at, word};
        at += word;
    }
    return at == length;
}

// Run/size values of an AC stream: exactly count of them.
bool decode_ac(const Segment& segment, const DecodeTable& table, uint8_t* out, uint32_t count)
{
    BitReader reader(segment.data, segment.length);
    uint32_t done = 0;
    while (done < count) {
        int symbol = reader.symbol(table);
        if (symbol < 0) {
            return false;
        }
        if (symbol == 0xF0) {
            // Sixteen zeros, or the zeros left at the end of the stream.
            uint32_t zeros = count - done < 16 ? count - done : 16;
            memset(out + done, 0, zeros);
            done += zeros;
            continue;
        }
        uint32_t run = static_cast<uint32_t>(symbol) >> 4;
        uint32_t size = static_cast<uint32_t>(symbol) & 0xF;
        uint32_t extra = 0;
        uint8_t value = 0;
        if (size == 0 || !reader.bits(size, &extra) || !value_of(size, extra, &value)
            || run >= count - done) {
            return false;
        }
        memset(out + done, 0, run);
        out[done + run] = value;
        done += run + 1;
    }
    return reader.finished();
}

// A DC-coded plane: each sample's category difference to its prediction (the left neighbour,
// or for a row's first sample the one above, 0 above the first row). No sample may pass limit.
bool decode_dc(const Segment& segment, const DecodeTable& table, uint8_t* plane, int32_t row_bytes,
    int32_t rows, uint8_t limit)
{
    BitReader reader(segment.data, segment.length);
    for (int32_t y = 0; y < rows; y++) {
        uint8_t* row = plane + y * row_bytes;
        for (int32_t x = 0; x < row_bytes; x++) {
            int size = reader.symbol(table);
            uint32_t extra = 0;
            uint8_t d = 0;
            if (size < 0 || !reader.bits(static_cast<uint32_t>(size), &extra)
                || !value_of(static_cast<uint32_t>(size), extra, &d)) {
                return false;
            }
            uint8_t prediction = x > 0 ? row[x - 1] : (y > 0 ? row[x - row_bytes] : 0);
            row[x] = static_cast<uint8_t>(prediction + d);
            if (row[x] > limit) {
                return false;
            }
        }
    }
    return reader.finished();
}

// Undoes the lossless mode's prediction over rows of row_bytes, in place.
bool undo_prediction(uint8_t* plane, int32_t row_bytes, int32_t rows, uint8_t limit)
{
    for (int32_t y = 0; y < rows; y++) {
        uint8_t* row = plane + y * row_bytes;
        for (int32_t x = 0; x < row_bytes; x++) {
            uint8_t prediction = x > 0 ? row[x - 1] : (y > 0 ? row[x - row_bytes] : 0);
            row[x] = static_cast<uint8_t>(prediction + row[x]);
            if (row[x] > limit) {
                return false;
            }
        }
    }
    return true;
}

template <typename T> std::unique_ptr<T[]> allocate(size_t count)
{
    std::unique_ptr<T[]> buffer(new (std::nothrow) T[count]);
    if (buffer != nullptr) {
        memset(buffer.get(), 0, count * sizeof(T));
    }
    return buffer;
}

uint8_t clamp7(int32_t value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : (value > LUMA_LIMIT ? LUMA_LIMIT : value));
}

struct Decoder {
    bool initialised = false;
    bool have_reference = false;
    bool refined = false;
    int32_t quality = 2;
    int32_t mode = 0;
    int32_t width = 0, height = 0, n = 0;
    int32_t reference_q0 = 0; // quantiser of the reference's luma bands
    std::unique_ptr<DecodeTable[]> tables;
    int8_t dequantisers[QUANTISER_COUNT][256] = {};
    // The reference: luma low band and bands (N/4), chroma low bands (N/16 each).
    std::unique_ptr<uint8_t[]> luma, cb, cr;
    // First-level detail, dequantised: luma bands 1-3 (N/4 each); Cb then Cr bands 1-3 (N/16).
    std::unique_ptr<int8_t[]> luma_detail, chroma_detail;
    // A frame in progress.
    std::unique_ptr<uint8_t[]> next_luma, next_cb, next_cr, values, mask, dilated, first_low;
};

Decoder decoder;

bool image_fits(const RvqImage* image)
{
    const Decoder& d = decoder;
    return image != nullptr && image->format == RVQ_IMAGE_YCBCR420 && image->width == d.width
        && image->height == d.height && image->pixels != nullptr && image->size >= d.n / 2 * 3;
}

const int8_t* dequantiser(int32_t q) { return decoder.dequantisers[q]; }

int32_t current_q0() { return RVQ_Common_GetQualityInfo(decoder.quality)->q0; }

int32_t current_q2() { return RVQ_Common_GetQualityInfo(decoder.quality)->q2; }

// One inverse split of 2 x 2 blocks: mean M and the dequantised bands D1 (columns), D2 (rows)
// and D3 (diagonal) give a = M+D1+D2+D3, b = M-D1+D2-D3, c = M+D1-D2-D3, d = M-D1-D2+D3.
void put_block(uint8_t* top, int32_t row_bytes, int32_t mean, int32_t d1, int32_t d2, int32_t d3)
{
    uint8_t* bottom = top + row_bytes;
    top[0] = clamp7(mean + d1 + d2 + d3);
    top[1] = clamp7(mean - d1 + d2 - d3);
    bottom[0] = clamp7(mean + d1 - d2 - d3);
    bottom[1] = clamp7(mean - d1 - d2 + d3);
}

// Rebuilds the screen from the reference and the detail.
void render(RvqImage* image)
{
    Decoder& d = decoder;
    const int32_t w2 = d.width / 2, h2 = d.height / 2, w4 = d.width / 4, h4 = d.height / 4;
    const int32_t quarter = d.n / 4, sixteenth = d.n / 16;
    // The first-level low band from the second-level one and its bands; first_low is scratch.
    const int8_t* q0 = dequantiser(d.reference_q0);
    uint8_t* low = d.first_low.get();
    for (int32_t j = 0; j < h4; j++) {
        for (int32_t i = 0; i < w4; i++) {
            int32_t k = j * w4 + i;
            put_block(low + 2 * j * w2 + 2 * i, w2, d.luma[k], q0[d.luma[sixteenth + k]],
                q0[d.luma[2 * sixteenth + k]], q0[d.luma[3 * sixteenth + k]]);
        }
    }
    uint8_t* y = RVQ_Image_GetY(image);
    const int8_t* detail = d.luma_detail.get();
    for (int32_t j = 0; j < h2; j++) {
        for (int32_t i = 0; i < w2; i++) {
            int32_t k = j * w2 + i;
            put_block(y + 2 * j * d.width + 2 * i, d.width, low[k], detail[k], detail[quarter + k],
                detail[2 * quarter + k]);
        }
    }
    // Chroma low bands hold a quarter of the block mean: the mean is taken at the middle of
    // the four values that give the same quarter.
    uint8_t* planes[2] = {RVQ_Image_GetCb(image), RVQ_Image_GetCr(image)};
    const uint8_t* lows[2] = {d.cb.get(), d.cr.get()};
    for (int p = 0; p < 2; p++) {
        const int8_t* bands = d.chroma_detail.get() + p * 3 * sixteenth;
        for (int32_t j = 0; j < h4; j++) {
            for (int32_t i = 0; i < w4; i++) {
                int32_t k = j * w4 + i;
                put_block(planes[p] + 2 * j * w2 + 2 * i, w2, 4 * lows[p][k] + 2, bands[k],
                    bands[sixteenth + k], bands[2 * sixteenth + k]);
            }
        }
    }
}

int32_t decode_full(const Segment* s)
{
    Decoder& d = decoder;
    const int32_t sixteenth = d.n / 16, w4 = d.width / 4, h4 = d.height / 4;
    uint8_t* luma = d.next_luma.get();
    for (int band = 0; band < 3; band++) {
        if (!decode_ac(s[band], d.tables[2], luma + (band + 1) * sixteenth,
                static_cast<uint32_t>(sixteenth))) {
            return -1;
        }
    }
    if (!decode_dc(s[3], d.tables[0], luma, w4, h4, LUMA_LIMIT)
        || !decode_dc(s[4], d.tables[1], d.next_cb.get(), w4, h4, CHROMA_LOW_LIMIT)
        || !decode_dc(s[5], d.tables[1], d.next_cr.get(), w4, h4, CHROMA_LOW_LIMIT)) {
        return -1;
    }
    std::swap(d.luma, d.next_luma);
    std::swap(d.cb, d.next_cb);
    std::swap(d.cr, d.next_cr);
    d.reference_q0 = current_q0();
    memset(d.luma_detail.get(), 0, static_cast<size_t>(d.n / 4 * 3));
    memset(d.chroma_detail.get(), 0, static_cast<size_t>(sixteenth * 6));
    d.have_reference = true;
    d.refined = false;
    return 0;
}

int32_t decode_lossless(const Segment* s, RvqImage* image)
{
    Decoder& d = decoder;
    uint8_t* luma = d.values.get();
    uint8_t* chroma = luma + d.n;
    // Luma whole; then Cb and Cr as rows of W/2 samples, each kept in its upper six bits.
    if (!decode_ac(s[0], d.tables[8], luma, static_cast<uint32_t>(d.n))
        || !undo_prediction(luma, d.width, d.height, LUMA_LIMIT)
        || !decode_ac(s[1], d.tables[9], chroma, static_cast<uint32_t>(d.n / 2))
        || !undo_prediction(chroma, d.width / 2, d.height, LOSSLESS_CHROMA_LIMIT)) {
        return -1;
    }
    memcpy(RVQ_Image_GetY(image), luma, static_cast<size_t>(d.n));
    uint8_t* out = RVQ_Image_GetCb(image); // Cr follows Cb
    for (int32_t k = 0; k < d.n / 2; k++) {
        out[k] = static_cast<uint8_t>(chroma[k] << 2 | 2);
    }
    return 0;
}

// Decodes a difference frame in one of its two layouts into the staging buffers; the masked
// detail of the refined layout is left in values. Returns the number of changed mask bytes,
// or -1.
int32_t stage_difference(const uint8_t* data, uint32_t length, bool refined_layout)
{
    Decoder& d = decoder;
    Segment s[MAX_SEGMENTS];
    uint32_t counts[2] = {};
    if (!split(data, length, refined_layout ? LAYOUT_DIFFERENCE_REFINED : LAYOUT_DIFFERENCE, s,
            counts)) {
        return -1;
    }
    const int32_t sixteenth = d.n / 16, w4 = d.width / 4, h4 = d.height / 4;
    const uint32_t count = static_cast<uint32_t>(sixteenth);
    uint8_t* luma = d.next_luma.get();
    const Segment& low = s[refined_layout ? 14 : 5];
    for (int band = 0; band < 3; band++) {
        if (!decode_ac(s[band], d.tables[5], luma + (band + 1) * sixteenth, count)) {
            return -1;
        }
    }
    if (!decode_ac(s[3], d.tables[4], d.next_cb.get(), count)
        || !decode_ac(s[4], d.tables[4], d.next_cr.get(), count)
        || !decode_ac(low, d.tables[3], luma, count)) {
        return -1;
    }
    // A mask byte is nonzero where the low band or one of its bands changed.
    uint8_t* mask = d.mask.get();
    for (int32_t k = 0; k < sixteenth; k++) {
        mask[k] = static_cast<uint8_t>(
            luma[k] | luma[sixteenth + k] | luma[2 * sixteenth + k] | luma[3 * sixteenth + k]);
    }
    for (int32_t k = 0; k < 4 * sixteenth; k++) {
        luma[k] = static_cast<uint8_t>(d.luma[k] + luma[k]);
        if (k < sixteenth && luma[k] > LUMA_LIMIT) {
            return -1;
        }
    }
    for (int32_t k = 0; k < sixteenth; k++) {
        d.next_cb[k] = static_cast<uint8_t>(d.cb[k] + d.next_cb[k]);
        d.next_cr[k] = static_cast<uint8_t>(d.cr[k] + d.next_cr[k]);
        if (d.next_cb[k] > CHROMA_LOW_LIMIT || d.next_cr[k] > CHROMA_LOW_LIMIT) {
            return -1;
        }
    }
    // The refined layout codes the first-level detail where the widened mask is set: four
    // luma band positions and one chroma band position per mask byte.
    RVQ_Util_Dilate(d.dilated.get(), mask, w4, h4);
    int32_t changed = 0;
    for (int32_t k = 0; k < sixteenth; k++) {
        changed += d.dilated[k] != 0 ? 1 : 0;
    }
    if (!refined_layout) {
        return changed;
    }
    const uint32_t luma_count = 4 * static_cast<uint32_t>(changed);
    const uint32_t chroma_count = static_cast<uint32_t>(changed);
    if (counts[0] != luma_count || counts[1] != chroma_count) {
        return -1;
    }
    uint8_t* values = d.values.get();
    for (int band = 0; band < 3; band++) {
        if (!decode_ac(s[5 + band], d.tables[6], values + band * luma_count, luma_count)) {
            return -1;
        }
    }
    uint8_t* chroma = values + 3 * luma_count;
    for (int band = 0; band < 6; band++) {
        if (!decode_ac(s[8 + band], d.tables[7], chroma + band * chroma_count, chroma_count)) {
            return -1;
        }
    }
    return changed;
}

// Keeps the masked detail staged by stage_difference.
void keep_masked_detail(int32_t changed)
{
    Decoder& d = decoder;
    const int8_t* q2 = dequantiser(current_q2());
    const int32_t w2 = d.width / 2, h2 = d.height / 2, w4 = d.width / 4, h4 = d.height / 4;
    const int32_t quarter = d.n / 4, sixteenth = d.n / 16;
    const uint8_t* mask = d.dilated.get();
    const uint8_t* values = d.values.get();
    const int32_t luma_count = 4 * changed;
    int32_t at = 0;
    for (int32_t j = 0; j < h2; j++) {
        for (int32_t i = 0; i < w2; i++) {
            if (mask[(j >> 1) * w4 + (i >> 1)] == 0) {
                continue;
            }
            for (int band = 0; band < 3; band++) {
                d.luma_detail[band * quarter + j * w2 + i] = q2[values[band * luma_count + at]];
            }
            at++;
        }
    }
    const uint8_t* chroma = values + 3 * luma_count;
    at = 0;
    for (int32_t k = 0; k < w4 * h4; k++) {
        if (mask[k] == 0) {
            continue;
        }
        for (int band = 0; band < 6; band++) {
            d.chroma_detail[band * sixteenth + k] = q2[chroma[band * changed + at]];
        }
        at++;
    }
}

int32_t decode_difference(const uint8_t* data, uint32_t length)
{
    Decoder& d = decoder;
    // Once refined, difference frames carry the changed detail too. The layout is tried in the
    // order the decoder's state expects, then the other one, so that a refinement frame lost
    // on the way does not leave every later difference frame unreadable.
    bool refined_layout = d.refined;
    int32_t changed = stage_difference(data, length, refined_layout);
    if (changed < 0) {
        refined_layout = !refined_layout;
        changed = stage_difference(data, length, refined_layout);
    }
    if (changed < 0) {
        return -1;
    }
    std::swap(d.luma, d.next_luma);
    std::swap(d.cb, d.next_cb);
    std::swap(d.cr, d.next_cr);
    d.reference_q0 = current_q0();
    if (refined_layout) {
        keep_masked_detail(changed);
        d.refined = true;
    }
    return 0;
}

int32_t decode_refinement(const Segment* s)
{
    Decoder& d = decoder;
    const int32_t quarter = d.n / 4, sixteenth = d.n / 16;
    uint8_t* values = d.values.get();
    for (int band = 0; band < 3; band++) {
        if (!decode_ac(
                s[band], d.tables[6], values + band * quarter, static_cast<uint32_t>(quarter))) {
            return -1;
        }
    }
    uint8_t* chroma = values + 3 * quarter;
    for (int band = 0; band < 6; band++) {
        if (!decode_ac(s[3 + band], d.tables[7], chroma + band * sixteenth,
                static_cast<uint32_t>(sixteenth))) {
            return -1;
        }
    }
    const int8_t* q2 = dequantiser(current_q2());
    for (int32_t k = 0; k < 3 * quarter; k++) {
        d.luma_detail[k] = q2[values[k]];
    }
    for (int32_t k = 0; k < 6 * sixteenth; k++) {
        d.chroma_detail[k] = q2[chroma[k]];
    }
    d.refined = true;
    return 0;
}

} // namespace

// reach-kept: test seam: the decoder's copy of the encoder's reference, which the tests compare
bool rvq_decode_reference(RvqDecodeReference* out)
{
    const Decoder& d = decoder;
    if (out == nullptr || !d.initialised || !d.have_reference) {
        return false;
    }
    *out = {d.luma.get(), d.cb.get(), d.cr.get(), d.n / 4, d.n / 16, d.refined};
    return true;
}

extern "C" {

int32_t RVQ_Decode_Initialize(int32_t width, int32_t height)
{
    Decoder& d = decoder;
    if (d.initialised) {
        return 0;
    }
    // The sizes the encoder takes: four samples at a time on a two-level split.
    if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE || width % 16 != 0
        || height % 4 != 0) {
        return 0;
    }
    d.width = width;
    d.height = height;
    d.n = width * height;
    const size_t n = static_cast<size_t>(d.n);
    d.tables = allocate<DecodeTable>(RVQ_HUFF_TABLE_COUNT);
    d.luma = allocate<uint8_t>(n / 4);
    d.next_luma = allocate<uint8_t>(n / 4);
    d.cb = allocate<uint8_t>(n / 16);
    d.cr = allocate<uint8_t>(n / 16);
    d.next_cb = allocate<uint8_t>(n / 16);
    d.next_cr = allocate<uint8_t>(n / 16);
    d.luma_detail = allocate<int8_t>(n / 4 * 3);
    d.chroma_detail = allocate<int8_t>(n / 16 * 6);
    // The largest frame in values: a lossless screen, N luma and N/2 chroma samples.
    d.values = allocate<uint8_t>(n / 2 * 3);
    d.mask = allocate<uint8_t>(n / 16);
    d.dilated = allocate<uint8_t>(n / 16);
    d.first_low = allocate<uint8_t>(n / 4);
    d.initialised = true;
    bool ok = d.tables && d.luma && d.next_luma && d.cb && d.cr && d.next_cb && d.next_cr
        && d.luma_detail && d.chroma_detail && d.values && d.mask && d.dilated && d.first_low;
    for (int32_t t = 0; ok && t < RVQ_HUFF_TABLE_COUNT; t++) {
        ok = build_table(t, &d.tables[t]);
    }
    // The quantiser maps are constant: building them again gives the encoder's tables as
    // they are.
    RVQ_Haar_Initialize();
    for (int32_t q = 0; ok && q < QUANTISER_COUNT; q++) {
        const uint8_t* map = RVQ_Haar_GetDeQTable(q);
        for (int x = 0; x < 256; x++) {
            d.dequantisers[q][x] = static_cast<int8_t>(map[x]);
        }
    }
    if (!ok) {
        RVQ_Decode_Terminate();
        return 0;
    }
    d.have_reference = false;
    d.refined = false;
    return 1;
}

void RVQ_Decode_Terminate(void)
{
    Decoder& d = decoder;
    d.tables.reset();
    for (auto* buffer : {&d.luma, &d.next_luma, &d.cb, &d.cr, &d.next_cb, &d.next_cr, &d.values,
             &d.mask, &d.dilated, &d.first_low}) {
        buffer->reset();
    }
    d.luma_detail.reset();
    d.chroma_detail.reset();
    d.initialised = false;
    d.have_reference = false;
    d.refined = false;
}

void RVQ_Decode_SetQuality(int32_t level)
{
    if (RVQ_Common_GetQualityInfo(level) != nullptr) {
        decoder.quality = level;
    }
}

void RVQ_Decode_SetResolutionMode(int32_t mode) { decoder.mode = mode; }

int32_t RVQ_Decode_Frame(int32_t kind, const uint8_t* data, int32_t length, RvqImage* image)
{
    Decoder& d = decoder;
    if (!d.initialised || !image_fits(image) || data == nullptr || length < 0) {
        return -1;
    }
    const uint32_t size = static_cast<uint32_t>(length);
    Segment s[MAX_SEGMENTS];
    uint32_t counts[2] = {};
    int32_t result = -1;
    switch (kind) {
    case KIND_FULL:
        // Six segments in the wavelet mode, two in the lossless mode.
        if (split(data, size, LAYOUT_FULL, s, counts)) {
            result = decode_full(s);
        } else if (split(data, size, LAYOUT_LOSSLESS, s, counts)) {
            return decode_lossless(s, image);
        }
        break;
    case KIND_DIFFERENCE:
        if (d.have_reference) {
            result = decode_difference(data, size);
        }
        break;
    case KIND_REFINEMENT:
        if (d.have_reference && split(data, size, LAYOUT_REFINEMENT, s, counts)) {
            result = decode_refinement(s);
        }
        break;
    default:
        break;
    }
    if (result == 0) {
        render(image);
    }
    return result;
}

} // extern "C"
