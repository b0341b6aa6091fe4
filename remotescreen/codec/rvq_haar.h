// The screen codec's two-level Haar wavelet: the split into a low band and three quantised
// detail bands, and the band coders that code the bands straight into Huffman streams.
#pragma once

#include "rvq_huff.h"

#include "zjx/base/export.h"

#include <cstdint>

extern "C" {

struct RvqHaarContext {
    int32_t width;
    int32_t height;
    uint8_t* work; // first half: vertical averages; second half: vertical half-differences
    int32_t level; // 0: the low band is the block mean; 2: a quarter of it
    void* allocation;
    int32_t q;
    int32_t half_width;
    int32_t half_height;
    int32_t size;
    int32_t half_size;
    int32_t quarter_size;
    uint8_t* qmap; // 256 entries, indexed by a band value as a byte
};

// Output of a coder that writes three streams (or six for the chroma pair).
struct RvqStreams {
    uint8_t* data[6];
    int32_t length[6];
};

ZJX_EXPORT void RVQ_Haar_Initialize(void);
ZJX_EXPORT void RVQ_Haar_Terminate(void);
ZJX_EXPORT RvqHaarContext* RVQ_Haar_Prepare(
    int32_t width, int32_t height, int32_t level, int32_t q);
ZJX_EXPORT void RVQ_Haar_Unprepare(RvqHaarContext* context);
ZJX_EXPORT void RVQ_Haar_ChangeParameter(RvqHaarContext* context, int32_t level, int32_t q);
ZJX_EXPORT const uint8_t* RVQ_Haar_GetQTable(int32_t q);
ZJX_EXPORT const uint8_t* RVQ_Haar_GetDeQTable(int32_t q);
ZJX_EXPORT void RVQ_Haar_ChangeHighQLevel(
    int32_t width, int32_t height, int32_t old_q, int32_t new_q, uint8_t* plane);
ZJX_EXPORT void RVQ_Haar_Decompose_Low(RvqHaarContext* context, uint8_t* plane);
ZJX_EXPORT void RVQ_Haar_Decompose_High(RvqHaarContext* context, uint8_t* plane);
ZJX_EXPORT int32_t RVQ_Haar_Decompose(RvqHaarContext* context, uint8_t* plane);
ZJX_EXPORT int32_t RVQ_Haar_Decompose_Low_Subtract(RvqHaarContext* half, uint8_t* plane,
    uint8_t* difference, const uint8_t* previous, const uint8_t* threshold);
ZJX_EXPORT void RVQ_Haar_Decompose_Low2(
    RvqHaarContext* cb_context, uint8_t* cb, RvqHaarContext* cr_context, uint8_t* cr);

ZJX_EXPORT void RVQ_Haar_Decompose_High_Encode(
    RvqHaarContext* context, const RvqHuffTable* table, RvqStreams* out);
ZJX_EXPORT void RVQ_Haar_Decompose_High_Encode_Save(
    RvqHaarContext* context, const RvqHuffTable* table, uint8_t* plane, RvqStreams* out);
ZJX_EXPORT void RVQ_Haar_Decompose_High_Subtract_Encode(RvqHaarContext* context,
    const RvqHuffTable* table, uint8_t* plane, const uint8_t* previous,
    const uint8_t* low_difference, uint8_t* mask, RvqStreams* out);
ZJX_EXPORT int32_t RVQ_Haar_Decompose_High_WithHalfMask_Encode(
    RvqHaarContext* context, const RvqHuffTable* table, const uint8_t* mask, RvqStreams* out);
ZJX_EXPORT void RVQ_Haar_Decompose_High2_Encode(RvqHaarContext* cb_context,
    RvqHaarContext* cr_context, const RvqHuffTable* table, RvqStreams* out);
ZJX_EXPORT int32_t RVQ_Haar_Decompose_High2_WithFullMask_Encode(RvqHaarContext* cb_context,
    RvqHaarContext* cr_context, const RvqHuffTable* table, const uint8_t* mask, RvqStreams* out);
ZJX_EXPORT void RVQ_Haar_Decompose_Low2_Subtract_Encode(RvqHaarContext* cb_context, uint8_t* cb,
    const uint8_t* previous_cb, RvqHaarContext* cr_context, uint8_t* cr, const uint8_t* previous_cr,
    const RvqHuffTable* table, RvqStreams* out);

ZJX_EXPORT void RVQ_Diff_Initialize(void);
ZJX_EXPORT void RVQ_Diff_Terminate(void);
ZJX_EXPORT const uint8_t* RVQ_Diff_GetThresholdTable(void);
ZJX_EXPORT int32_t RVQ_Diff_Subtract(
    int32_t count, uint8_t* out, const uint8_t* reference, const uint8_t* current);
ZJX_EXPORT void RVQ_Diff_Subtract2(int32_t count, uint8_t* out1, uint8_t* out2,
    const uint8_t* reference1, const uint8_t* reference2, const uint8_t* current1,
    const uint8_t* current2);
ZJX_EXPORT void RVQ_Diff_Xor(int32_t count, uint8_t* out, const uint8_t* a, const uint8_t* b);
ZJX_EXPORT int32_t RVQ_Diff_Encode(
    uint8_t* out, const uint8_t* in, int32_t row_bytes, int32_t rows);

} // extern "C"

// Scene kinds of a compared low band.
enum : int32_t { RVQ_SCENE_CHANGED = 0, RVQ_SCENE_UNCHANGED = 1, RVQ_SCENE_NO_DIFFERENCE = 2 };
