// A PC-side reader of encoded screen frames, written from the frame format: segments of
// 32-bit little-endian lengths, LSB-first bit streams, canonical Huffman codes of the
// code-length lists, magnitude categories with their extra bits.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace rvqtest {

using Bytes = std::vector<uint8_t>;

// Canonical codes of a code-length list: (length, code read first bit first) -> symbol. A list
// that over-fills the code space (tables 6 and 8 list F0 a second time at length 16) has no
// code left for its last entry: that entry is not in the book.
using CodeBook = std::map<std::pair<int, uint32_t>, uint8_t>;

inline CodeBook canonical_codes(const uint8_t* list)
{
    CodeBook book;
    uint32_t code = 0;
    for (int length = 1; length <= 16; length++) {
        int count = *list++;
        for (int i = 0; i < count; i++) {
            uint8_t symbol = *list++;
            if (code < (1u << length)) {
                book[{length, code}] = symbol;
            }
            code++;
        }
        code <<= 1;
    }
    return book;
}

// The same book for decoding: the codes of one length are consecutive in a canonical book, so
// each length keeps its first code and the symbols in code order (a lookup per bit, no search).
class DecodeTable {
public:
    explicit DecodeTable(const CodeBook& book)
    {
        for (const auto& [key, symbol] : book) {
            auto& row = rows_[key.first];
            if (row.symbols.empty()) {
                row.first = key.second;
            }
            row.symbols.resize(key.second - row.first, -1); // a gap stays without a symbol
            row.symbols.push_back(symbol);
        }
    }
    // The symbol of code at length, or -1.
    int lookup(int length, uint32_t code) const
    {
        const Row& row = rows_[length];
        if (code < row.first || code - row.first >= row.symbols.size()) {
            return -1;
        }
        return row.symbols[code - row.first];
    }

private:
    struct Row {
        uint32_t first = 0;
        std::vector<int16_t> symbols;
    };
    Row rows_[17];
};

class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : data_(data), bits_(length * 8) { }
    std::optional<uint32_t> bit()
    {
        if (at_ >= bits_) {
            return std::nullopt;
        }
        uint32_t value = (data_[at_ / 8] >> (at_ % 8)) & 1u;
        at_++;
        return value;
    }
    std::optional<uint32_t> bits(int n)
    {
        if (n < 0 || at_ + static_cast<size_t>(n) > bits_) {
            return std::nullopt;
        }
        uint32_t value = 0;
        for (int i = 0; i < n; i++, at_++) {
            value |= static_cast<uint32_t>((data_[at_ / 8] >> (at_ % 8)) & 1u) << i;
        }
        return value;
    }
    std::optional<uint8_t> symbol(const CodeBook& book)
    {
        uint32_t code = 0;
        for (int length = 1; length <= 16; length++) {
            auto b = bit();
            if (!b) {
                return std::nullopt;
            }
            code = (code << 1) | *b;
            auto found = book.find({length, code});
            if (found != book.end()) {
                return found->second;
            }
        }
        return std::nullopt;
    }
    std::optional<uint8_t> symbol(const DecodeTable& table)
    {
        uint32_t code = 0;
        for (int length = 1; length <= 16; length++, at_++) {
            if (at_ >= bits_) {
                return std::nullopt;
            }
            code = (code << 1) | ((data_[at_ / 8] >> (at_ % 8)) & 1u);
            if (int symbol = table.lookup(length, code); symbol >= 0) {
                at_++;
                return static_cast<uint8_t>(symbol);
            }
        }
        return std::nullopt;
    }

private:
    const uint8_t* data_;
    size_t bits_;
    size_t at_ = 0;
};

// The signed byte that a category and its extra bits stand for.
inline uint8_t value_of(int size, uint32_t extra)
{
    if (size == 0) {
        return 0;
    }
    if (size == 8 && extra == 0) {
        return 128;
    }
    int value = extra >= (1u << (size - 1)) ? static_cast<int>(extra)
                                            : static_cast<int>(extra) - ((1 << size) - 1);
    return static_cast<uint8_t>(value);
}

// Run/size values of an AC stream; nullopt when the stream does not decode to count values.
inline std::optional<Bytes> decode_ac(const Bytes& stream, const CodeBook& book, size_t count)
{
    BitReader reader(stream.data(), stream.size());
    const DecodeTable table(book);
    Bytes values;
    while (values.size() < count) {
        auto symbol = reader.symbol(table);
        if (!symbol) {
            return std::nullopt;
        }
        int size = *symbol & 0xF;
        auto extra = reader.bits(size);
        if (!extra) {
            return std::nullopt;
        }
        for (int i = 0; i < (*symbol >> 4) && values.size() < count; i++) {
            values.push_back(0);
        }
        if (values.size() < count) {
            values.push_back(value_of(size, *extra));
        }
    }
    return values;
}

// The differences of a DC stream.
inline std::optional<Bytes> decode_dc_differences(
    const Bytes& stream, const CodeBook& book, size_t count)
{
    BitReader reader(stream.data(), stream.size());
    const DecodeTable table(book);
    Bytes values;
    while (values.size() < count) {
        auto size = reader.symbol(table);
        if (!size) {
            return std::nullopt;
        }
        auto extra = reader.bits(*size);
        if (!extra) {
            return std::nullopt;
        }
        values.push_back(value_of(*size, *extra));
    }
    return values;
}

// Undoes the prediction: the first sample of a row from the row above, others from the left.
inline Bytes undo_prediction(const Bytes& differences, size_t row_bytes)
{
    Bytes plane(differences.size());
    for (size_t i = 0; i < plane.size(); i++) {
        size_t x = i % row_bytes;
        uint8_t prediction = x > 0 ? plane[i - 1] : (i >= row_bytes ? plane[i - row_bytes] : 0);
        plane[i] = static_cast<uint8_t>(prediction + differences[i]);
    }
    return plane;
}

// Splits a frame into its segments; a bare count word is read where counts says.
struct Segments {
    std::vector<Bytes> streams;
    std::vector<uint32_t> counts;
    bool ok = false;
};

inline Segments split_segments(
    const uint8_t* data, size_t length, std::vector<size_t> counts_before)
{
    Segments out;
    size_t at = 0;
    auto word = [&](uint32_t* value) {
        if (length - at < 4) {
            return false;
        }
        *value = uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16
            | uint32_t{data[at + 3]} << 24;
        at += 4;
        return true;
    };
    size_t next_count = 0;
    while (at < length) {
        if (next_count < counts_before.size() && counts_before[next_count] == out.streams.size()) {
            uint32_t count;
            if (!word(&count)) {
                return out;
            }
            out.counts.push_back(count);
            next_count++;
        }
        uint32_t size;
        if (!word(&size) || size % 4 != 0 || size > length - at) {
            return out;
        }
        out.streams.emplace_back(data + at, data + at + size);
        at += size;
    }
    out.ok = true;
    return out;
}

} // namespace rvqtest
