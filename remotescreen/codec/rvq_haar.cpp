// The two-level Haar split of the screen codec, its quantisers and its band coders, and the
// difference helpers. Band values are bytes read as signed; all arithmetic wraps at 8 bits.
#include "rvq_haar.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int QUANTISER_COUNT = 6;

uint8_t halving_map[256];
uint8_t index_maps[QUANTISER_COUNT][256];
uint8_t dequantiser_maps[QUANTISER_COUNT][256];
uint8_t threshold_table[256];

int8_t as_signed(uint32_t value) { return static_cast<int8_t>(static_cast<uint8_t>(value)); }

void build_context_map(RvqHaarContext* context)
{
    int q = context->q < 0 ? 0 : (context->q >= QUANTISER_COUNT ? QUANTISER_COUNT - 1 : context->q);
    for (int x = 0; x < 256; x++) {
        context->qmap[x] = index_maps[q][halving_map[x]];
    }
}

// The half-difference of two rows: toward zero, keeping the sign.
uint8_t half_difference(uint8_t top, uint8_t bottom)
{
    int e = as_signed(static_cast<uint32_t>(top - bottom));
    if (e < 0) {
        e += 1;
    }
    return static_cast<uint8_t>(e >> 1);
}

struct Bands {
    uint8_t b1, b2, b3;
};

Bands bands_at(const RvqHaarContext* context, int32_t j, int32_t i)
{
    const uint8_t* averages = context->work + j * context->width + 2 * i;
    const uint8_t* differences = averages + context->half_size;
    const uint8_t* q = context->qmap;
    return {q[static_cast<uint8_t>(averages[0] - averages[1])],
        q[static_cast<uint8_t>(differences[0] + differences[1])],
        q[static_cast<uint8_t>(differences[0] - differences[1])]};
}

bool alike(const RvqHaarContext* a, const RvqHaarContext* b)
{
    return a->width == b->width && a->height == b->height && a->q == b->q;
}

void code_three(const RvqHaarContext* context, const RvqHuffTable* table, RvqStreams* out,
    int first, const uint8_t* mask, int mask_shift, int32_t mask_width, int32_t* coded)
{
    RvqRunCoder c1(table, out->data[first]);
    RvqRunCoder c2(table, out->data[first + 1]);
    RvqRunCoder c3(table, out->data[first + 2]);
    int32_t count = 0;
    for (int32_t j = 0; j < context->half_height; j++) {
        for (int32_t i = 0; i < context->half_width; i++) {
            if (mask != nullptr && mask[(j >> mask_shift) * mask_width + (i >> mask_shift)] == 0) {
                continue;
            }
            Bands b = bands_at(context, j, i);
            c1.value(b.b1);
            c2.value(b.b2);
            c3.value(b.b3);
            count++;
        }
    }
    out->length[first] = c1.finish();
    out->length[first + 1] = c2.finish();
    out->length[first + 2] = c3.finish();
    if (coded != nullptr) {
        *coded = count;
    }
}

} // namespace

extern "C" {

void RVQ_Haar_Initialize(void)
{
    for (int x = 0; x < 256; x++) {
        halving_map[x] = static_cast<uint8_t>(as_signed(static_cast<uint32_t>(x)) / 2);
    }
    for (int t = 1; t <= QUANTISER_COUNT; t++) {
        const int k = (1 << t) + 1;
        int list[129]; // inputs -64..64
        int value = -(k >> 1);
        struct Segment {
            int count, counter, step, reload;
        };
        const Segment segments[3] = {{32, 16, k >> 3, 31}, {16, 8, (k >> 2) - (k >> 3), 15},
            {16, 8, (k >> 1) - (k >> 2), 15}};
        int at = 0;
        for (const Segment& segment : segments) {
            int counter = segment.counter;
            for (int n = 0; n < segment.count; n++) {
                counter -= segment.step;
                list[at++] = value;
                if (counter < 0) {
                    counter += segment.reload;
                    value++;
                }
            }
        }
        list[64] = 0;
        for (int i = 1; i <= 64; i++) {
            list[64 + i] = -list[64 - i];
        }
        uint8_t* index_map = index_maps[t - 1];
        uint8_t* dequantiser = dequantiser_maps[t - 1];
        memset(index_map, 0, 256);
        memset(dequantiser, 0, 256);
        for (int x = -64; x <= 64; x++) {
            index_map[static_cast<uint8_t>(x)] = static_cast<uint8_t>(list[x + 64]);
        }
        for (int v = -64; v <= 64; v++) {
            int sum = 0;
            int n = 0;
            for (int x = -64; x <= 64; x++) {
                if (list[x + 64] == v) {
                    sum += x;
                    n++;
                }
            }
            if (n > 0) {
                dequantiser[static_cast<uint8_t>(v)] = static_cast<uint8_t>(sum / n);
            }
        }
    }
}

void RVQ_Haar_Terminate(void) { }

RvqHaarContext* RVQ_Haar_Prepare(int32_t width, int32_t height, int32_t level, int32_t q)
{
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
        return nullptr;
    }
    size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto* context = static_cast<RvqHaarContext*>(calloc(1, sizeof(RvqHaarContext) + size + 256));
    if (context == nullptr) {
        return nullptr;
    }
    context->width = width;
    context->height = height;
    context->work = reinterpret_cast<uint8_t*>(context + 1);
    context->allocation = context;
    context->half_width = width / 2;
    context->half_height = height / 2;
    context->size = width * height;
    context->half_size = width * height / 2;
    context->quarter_size = width * height / 4;
    context->qmap = context->work + size;
    RVQ_Haar_ChangeParameter(context, level, q);
    return context;
}

void RVQ_Haar_Unprepare(RvqHaarContext* context)
{
    if (context != nullptr) {
        free(context->allocation);
    }
}

void RVQ_Haar_ChangeParameter(RvqHaarContext* context, int32_t level, int32_t q)
{
    context->level = level;
    context->q = q;
    build_context_map(context);
}

const uint8_t* RVQ_Haar_GetQTable(int32_t q)
{
    return q >= 0 && q < QUANTISER_COUNT ? index_maps[q] : nullptr;
}

const uint8_t* RVQ_Haar_GetDeQTable(int32_t q)
{
    return q >= 0 && q < QUANTISER_COUNT ? dequantiser_maps[q] : nullptr;
}

void RVQ_Haar_ChangeHighQLevel(
    int32_t width, int32_t height, int32_t old_q, int32_t new_q, uint8_t* plane)
{
    const uint8_t* dequantiser = RVQ_Haar_GetDeQTable(old_q);
    const uint8_t* quantiser = RVQ_Haar_GetQTable(new_q);
    if (dequantiser == nullptr || quantiser == nullptr) {
        return;
    }
    int32_t quarter = width * height / 4;
    for (int32_t k = quarter; k < 4 * quarter; k++) {
        plane[k] = quantiser[dequantiser[plane[k]]];
    }
}

void RVQ_Haar_Decompose_Low(RvqHaarContext* context, uint8_t* plane)
{
    const int32_t w = context->width;
    uint8_t* averages = context->work;
    uint8_t* differences = context->work + context->half_size;
    for (int32_t r = 0; r < context->height; r += 2) {
        const uint8_t* top = plane + r * w;
        const uint8_t* bottom = top + w;
        uint8_t* low = plane + (r / 2) * context->half_width;
        for (int32_t c = 0; c < w; c += 2) {
            uint32_t m0 = (uint32_t{top[c]} + bottom[c]) >> 1;
            uint32_t m1 = (uint32_t{top[c + 1]} + bottom[c + 1]) >> 1;
            int32_t at = (r / 2) * w + c;
            averages[at] = static_cast<uint8_t>(m0);
            averages[at + 1] = static_cast<uint8_t>(m1);
            differences[at] = half_difference(top[c], bottom[c]);
            differences[at + 1] = half_difference(top[c + 1], bottom[c + 1]);
            low[c / 2] = static_cast<uint8_t>((m0 + m1) >> (context->level + 1));
        }
    }
}

void RVQ_Haar_Decompose_High(RvqHaarContext* context, uint8_t* plane)
{
    const int32_t quarter = context->quarter_size;
    for (int32_t j = 0; j < context->half_height; j++) {
        for (int32_t i = 0; i < context->half_width; i++) {
            Bands b = bands_at(context, j, i);
            int32_t k = j * context->half_width + i;
            plane[quarter + k] = b.b1;
            plane[2 * quarter + k] = b.b2;
            plane[3 * quarter + k] = b.b3;
        }
    }
}

int32_t RVQ_Haar_Decompose(RvqHaarContext* context, uint8_t* plane)
{
    RVQ_Haar_Decompose_Low(context, plane);
    RVQ_Haar_Decompose_High(context, plane);
    return 0;
}

int32_t RVQ_Haar_Decompose_Low_Subtract(RvqHaarContext* half, uint8_t* plane, uint8_t* difference,
    const uint8_t* previous, const uint8_t* threshold)
{
    RVQ_Haar_Decompose_Low(half, plane);
    const int32_t count = half->quarter_size;
    int32_t marked = 0;
    for (int32_t k = 0; k < count; k++) {
        difference[k] = static_cast<uint8_t>(plane[k] - previous[k]);
        marked += threshold[difference[k]];
    }
    if (marked == 0) {
        return RVQ_SCENE_NO_DIFFERENCE;
    }
    return 100 * marked / count <= 15 ? RVQ_SCENE_UNCHANGED : RVQ_SCENE_CHANGED;
}

void RVQ_Haar_Decompose_Low2(
    RvqHaarContext* cb_context, uint8_t* cb, RvqHaarContext* cr_context, uint8_t* cr)
{
    if (cb_context->width != cr_context->width || cb_context->height != cr_context->height
        || cb_context->level != cr_context->level) {
        return;
    }
    RVQ_Haar_Decompose_Low(cb_context, cb);
    RVQ_Haar_Decompose_Low(cr_context, cr);
}

void RVQ_Haar_Decompose_High_Encode(
    RvqHaarContext* context, const RvqHuffTable* table, RvqStreams* out)
{
    code_three(context, table, out, 0, nullptr, 0, 0, nullptr);
}

void RVQ_Haar_Decompose_High_Encode_Save(
    RvqHaarContext* context, const RvqHuffTable* table, uint8_t* plane, RvqStreams* out)
{
    code_three(context, table, out, 0, nullptr, 0, 0, nullptr);
    RVQ_Haar_Decompose_High(context, plane);
}

void RVQ_Haar_Decompose_High_Subtract_Encode(RvqHaarContext* context, const RvqHuffTable* table,
    uint8_t* plane, const uint8_t* previous, const uint8_t* low_difference, uint8_t* mask,
    RvqStreams* out)
{
    const int32_t quarter = context->quarter_size;
    RvqRunCoder c1(table, out->data[0]);
    RvqRunCoder c2(table, out->data[1]);
    RvqRunCoder c3(table, out->data[2]);
    for (int32_t j = 0; j < context->half_height; j++) {
        for (int32_t i = 0; i < context->half_width; i++) {
            Bands b = bands_at(context, j, i);
            int32_t k = j * context->half_width + i;
            uint8_t d1 = static_cast<uint8_t>(b.b1 - previous[quarter + k]);
            uint8_t d2 = static_cast<uint8_t>(b.b2 - previous[2 * quarter + k]);
            uint8_t d3 = static_cast<uint8_t>(b.b3 - previous[3 * quarter + k]);
            c1.value(d1);
            c2.value(d2);
            c3.value(d3);
            plane[quarter + k] = b.b1;
            plane[2 * quarter + k] = b.b2;
            plane[3 * quarter + k] = b.b3;
            mask[k] = static_cast<uint8_t>(low_difference[k] | d1 | d2 | d3);
        }
    }
    out->length[0] = c1.finish();
    out->length[1] = c2.finish();
    out->length[2] = c3.finish();
}

int32_t RVQ_Haar_Decompose_High_WithHalfMask_Encode(
    RvqHaarContext* context, const RvqHuffTable* table, const uint8_t* mask, RvqStreams* out)
{
    int32_t coded = 0;
    code_three(context, table, out, 0, mask, 1, context->width / 4, &coded);
    return coded;
}

void RVQ_Haar_Decompose_High2_Encode(RvqHaarContext* cb_context, RvqHaarContext* cr_context,
    const RvqHuffTable* table, RvqStreams* out)
{
    if (!alike(cb_context, cr_context)) {
        return;
    }
    code_three(cb_context, table, out, 0, nullptr, 0, 0, nullptr);
    code_three(cr_context, table, out, 3, nullptr, 0, 0, nullptr);
}

int32_t RVQ_Haar_Decompose_High2_WithFullMask_Encode(RvqHaarContext* cb_context,
    RvqHaarContext* cr_context, const RvqHuffTable* table, const uint8_t* mask, RvqStreams* out)
{
    if (!alike(cb_context, cr_context)) {
        return 0;
    }
    int32_t coded = 0;
    code_three(cb_context, table, out, 0, mask, 0, cb_context->half_width, &coded);
    code_three(cr_context, table, out, 3, mask, 0, cr_context->half_width, nullptr);
    return coded;
}

void RVQ_Haar_Decompose_Low2_Subtract_Encode(RvqHaarContext* cb_context, uint8_t* cb,
    const uint8_t* previous_cb, RvqHaarContext* cr_context, uint8_t* cr, const uint8_t* previous_cr,
    const RvqHuffTable* table, RvqStreams* out)
{
    if (cb_context->width != cr_context->width || cb_context->height != cr_context->height
        || cb_context->level != cr_context->level) {
        return;
    }
    RVQ_Haar_Decompose_Low2(cb_context, cb, cr_context, cr);
    RvqRunCoder cb_coder(table, out->data[0]);
    RvqRunCoder cr_coder(table, out->data[1]);
    for (int32_t k = 0; k < cb_context->quarter_size; k++) {
        cb_coder.value(static_cast<uint8_t>(cb[k] - previous_cb[k]));
        cr_coder.value(static_cast<uint8_t>(cr[k] - previous_cr[k]));
    }
    out->length[0] = cb_coder.finish();
    out->length[1] = cr_coder.finish();
}

void RVQ_Diff_Initialize(void)
{
    for (int d = 0; d < 256; d++) {
        int v = as_signed(static_cast<uint32_t>(d));
        threshold_table[d] = (v > 15 || v < -15) ? 1 : 0;
    }
}

void RVQ_Diff_Terminate(void) { }

const uint8_t* RVQ_Diff_GetThresholdTable(void) { return threshold_table; }

int32_t RVQ_Diff_Subtract(
    int32_t count, uint8_t* out, const uint8_t* reference, const uint8_t* current)
{
    int32_t marked = 0;
    for (int32_t i = 0; i < count; i++) {
        out[i] = static_cast<uint8_t>(current[i] - reference[i]);
        marked += threshold_table[out[i]];
    }
    if (marked == 0) {
        return RVQ_SCENE_NO_DIFFERENCE;
    }
    return count > 0 && 100 * marked / count <= 15 ? RVQ_SCENE_UNCHANGED : RVQ_SCENE_CHANGED;
}

void RVQ_Diff_Subtract2(int32_t count, uint8_t* out1, uint8_t* out2, const uint8_t* reference1,
    const uint8_t* reference2, const uint8_t* current1, const uint8_t* current2)
{
    for (int32_t i = 0; i < count; i++) {
        out1[i] = static_cast<uint8_t>(current1[i] - reference1[i]);
        out2[i] = static_cast<uint8_t>(current2[i] - reference2[i]);
    }
}

void RVQ_Diff_Xor(int32_t count, uint8_t* out, const uint8_t* a, const uint8_t* b)
{
    for (int32_t i = 0; i < count; i++) {
        out[i] = a[i] ^ b[i];
    }
}

int32_t RVQ_Diff_Encode(uint8_t* out, const uint8_t* in, int32_t row_bytes, int32_t rows)
{
    for (int32_t y = 0; y < rows; y++) {
        const uint8_t* row = in + y * row_bytes;
        for (int32_t x = 0; x < row_bytes; x++) {
            uint8_t prediction = x > 0 ? row[x - 1] : (y > 0 ? row[x - row_bytes] : 0);
            out[y * row_bytes + x] = static_cast<uint8_t>(row[x] - prediction);
        }
    }
    return row_bytes * rows;
}

} // extern "C"
