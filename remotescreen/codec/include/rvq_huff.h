// The screen codec's entropy coder: JPEG-style magnitude categories with their extra bits and
// canonical Huffman codes, packed from bit 0 upward into little-endian 32-bit words.
#pragma once

#include "zjx/base/export.h"

#include <cstdint>

constexpr int RVQ_HUFF_TABLE_COUNT = 10;

// Code-length lists 0 to 9 (per length 1..16: a count, then the symbols).
extern const uint8_t* const RVQ_HUFF_LISTS[RVQ_HUFF_TABLE_COUNT];

extern "C" {

// A code word: the code in bits 0..15 (first code bit in bit 0), the code length in 16..31.
struct RvqHuffTable {
    int32_t number;
    void* tree; // the build-time code tree; null once dropped
    uint32_t codes[256];
    void* allocation;
};

ZJX_EXPORT void RVQ_Huff_Initialize(void);
ZJX_EXPORT void RVQ_Huff_Terminate(void);
// The category table: size s in bits 0..15, extra bits e in 16..31, per byte.
ZJX_EXPORT const uint32_t* RVQ_Huff_GetTableBits(void);
ZJX_EXPORT const uint8_t* RVQ_Huff_GetTable(int32_t n);
ZJX_EXPORT RvqHuffTable* RVQ_Huff_Create(int32_t n, int32_t drop_tree);
ZJX_EXPORT void RVQ_Huff_Destroy(RvqHuffTable* table);
ZJX_EXPORT int32_t RVQ_Huff_EncodeDC(const RvqHuffTable* table, uint8_t* output,
    const uint8_t* plane, int32_t row_bytes, int32_t rows);
ZJX_EXPORT int32_t RVQ_Huff_EncodeAC(
    const RvqHuffTable* table, uint8_t* output, const uint8_t* values, int32_t count);

} // extern "C"

// Bit accumulator of one stream.
class RvqBitWriter {
public:
    explicit RvqBitWriter(uint8_t* output) : output_(output) { }
    void put(uint32_t value, uint32_t bits);
    // Emits the code of symbol and the s extra bits of the value d (category table).
    void symbol(const RvqHuffTable* table, uint8_t symbol, uint32_t category_word);
    // Stores a partial last word and returns the stream's byte length (a multiple of 4).
    int32_t finish();

private:
    uint8_t* output_;
    uint32_t word_ = 0;
    uint32_t used_ = 0;
    int32_t length_ = 0;
};

// The run/size coder state of one stream: a run of zero values and the symbols it emits.
class RvqRunCoder {
public:
    RvqRunCoder(const RvqHuffTable* table, uint8_t* output) : table_(table), bits_(output) { }
    void value(uint8_t d);
    int32_t finish();

private:
    const RvqHuffTable* table_;
    RvqBitWriter bits_;
    uint32_t run_ = 0;
};
