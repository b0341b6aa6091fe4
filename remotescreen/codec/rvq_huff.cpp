// Categories, code construction and the DC and AC stream coders of the screen codec.
#include "rvq_huff.h"

#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

uint32_t category_table[256];

struct TreeNode {
    uint32_t code;
    uint32_t depth;
};

constexpr size_t OPEN_NODE_LIMIT = 257;

} // namespace

void RvqBitWriter::put(uint32_t value, uint32_t bits)
{
    // Least significant bit first, as many bits at a time as the word has room for; bits of
    // value from the 32nd on count as 0 (a shift by 32 or more gives 0 on the phone's CPU).
    while (bits > 0) {
        const uint32_t take = bits < 32 - used_ ? bits : 32 - used_;
        const uint32_t mask = take == 32 ? 0xFFFFFFFFu : (1u << take) - 1u;
        word_ |= (value & mask) << used_;
        value = take == 32 ? 0 : value >> take;
        bits -= take;
        used_ += take;
        if (used_ == 32) {
            output_[length_] = static_cast<uint8_t>(word_);
            output_[length_ + 1] = static_cast<uint8_t>(word_ >> 8);
            output_[length_ + 2] = static_cast<uint8_t>(word_ >> 16);
            output_[length_ + 3] = static_cast<uint8_t>(word_ >> 24);
            length_ += 4;
            word_ = 0;
            used_ = 0;
        }
    }
}

void RvqBitWriter::symbol(const RvqHuffTable* table, uint8_t symbol, uint32_t category_word)
{
    uint32_t code = table->codes[symbol];
    put(code & 0xFFFF, code >> 16);
    put(category_word >> 16, category_word & 0xFFFF);
}

int32_t RvqBitWriter::finish()
{
    if (used_ > 0) {
        uint32_t bits = 32 - used_;
        put(0, bits);
    }
    return length_;
}

void RvqRunCoder::value(uint8_t d)
{
    if (d != 0 || run_ == 15) {
        uint32_t category = category_table[d];
        bits_.symbol(table_, static_cast<uint8_t>((run_ << 4) | (category & 0xF)), category);
        run_ = 0;
    } else {
        run_++;
    }
}

int32_t RvqRunCoder::finish()
{
    if (run_ > 0) {
        bits_.symbol(table_, 0xF0, 0);
        run_ = 0;
    }
    return bits_.finish();
}

extern "C" {

void RVQ_Huff_Initialize(void)
{
    category_table[0] = 0;
    for (uint32_t s = 1; s <= 8; s++) {
        for (uint32_t v = 1u << (s - 1); v < (1u << s) && v < 256; v++) {
            category_table[v] = s;
        }
    }
    for (uint32_t k = 1; k <= 127; k++) {
        category_table[256 - k] = category_table[k];
    }
    for (uint32_t v = 1; v <= 127; v++) {
        category_table[v] |= v << 16;
    }
    for (uint32_t v = 129; v <= 255; v++) {
        uint32_t s = category_table[v] & 0xFFFF;
        category_table[v] |= ((v - 1) & ((1u << s) - 1)) << 16;
    }
    category_table[128] = 8;
}

void RVQ_Huff_Terminate(void) { }

const uint32_t* RVQ_Huff_GetTableBits(void) { return category_table; }

const uint8_t* RVQ_Huff_GetTable(int32_t n)
{
    return n >= 0 && n < RVQ_HUFF_TABLE_COUNT ? RVQ_HUFF_LISTS[n] : nullptr;
}

RvqHuffTable* RVQ_Huff_Create(int32_t n, int32_t drop_tree)
{
    const uint8_t* list = RVQ_Huff_GetTable(n);
    if (list == nullptr) {
        return nullptr;
    }
    auto* table = static_cast<RvqHuffTable*>(calloc(1, sizeof(RvqHuffTable)));
    if (table == nullptr) {
        return nullptr;
    }
    table->number = n;
    table->allocation = table;
    // Breadth first: the open nodes of one depth, in order, give the codes of the next length.
    auto* open = new std::deque<TreeNode>{{0, 0}};
    const uint8_t* at = list;
    for (uint32_t length = 1; length <= 16; length++) {
        uint32_t remaining = *at++;
        const uint8_t* symbols = at;
        at += remaining;
        size_t parents = open->size();
        for (size_t p = 0; p < parents; p++) {
            TreeNode parent = open->front();
            open->pop_front();
            for (uint32_t side = 0; side < 2; side++) {
                uint32_t code = parent.code | (side << (length - 1));
                if (remaining > 0) {
                    table->codes[*symbols++] = code | (length << 16);
                    remaining--;
                } else if (open->size() < OPEN_NODE_LIMIT) {
                    open->push_back({code, length});
                }
            }
        }
    }
    table->tree = open;
    if (drop_tree != 0) {
        delete open;
        table->tree = nullptr;
    }
    return table;
}

void RVQ_Huff_Destroy(RvqHuffTable* table)
{
    if (table == nullptr) {
        return;
    }
    delete static_cast<std::deque<TreeNode>*>(table->tree);
    free(table->allocation);
}

int32_t RVQ_Huff_EncodeDC(const RvqHuffTable* table, uint8_t* output, const uint8_t* plane,
    int32_t row_bytes, int32_t rows)
{
    RvqBitWriter bits(output);
    for (int32_t y = 0; y < rows; y++) {
        const uint8_t* row = plane + y * row_bytes;
        for (int32_t x = 0; x < row_bytes; x++) {
            uint8_t prediction = x > 0 ? row[x - 1] : (y > 0 ? row[x - row_bytes] : 0);
            uint8_t d = static_cast<uint8_t>(row[x] - prediction);
            uint32_t category = category_table[d];
            bits.symbol(table, static_cast<uint8_t>(category & 0xFFFF), category);
        }
    }
    return bits.finish();
}

int32_t RVQ_Huff_EncodeAC(
    const RvqHuffTable* table, uint8_t* output, const uint8_t* values, int32_t count)
{
    RvqRunCoder coder(table, output);
    for (int32_t i = 0; i < count; i++) {
        coder.value(values[i]);
    }
    return coder.finish();
}

} // extern "C"
