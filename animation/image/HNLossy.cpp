// The runtime's own lossy codec: entropy decoding, the two inverse transforms, colour
// conversion and the alpha runs.
#include "HNLossy.h"

#include <algorithm>
#include <cstring>

#include "YLSWFParser.h"
#include "zjx/base/byte_order.h"

namespace {

// clang-format off
// Scan position to natural (row-major) position.
const uint8_t scanningOrder[64] = {
     0,  1,  8, 16,  9,  2,  3, 10, 17, 24, 32, 25, 18, 11,  4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,  6,  7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Left shifts that dequantise each natural position, by quality: the binDCT form's one table,
// then the DCT form's luma and chroma tables.
const uint8_t quantBitNumber[8][64] = {
    { // quality 0
        6, 5, 5, 6, 6, 7, 7, 8,
        5, 5, 5, 6, 6, 7, 8, 7,
        5, 5, 6, 6, 7, 7, 8, 7,
        5, 6, 6, 7, 8, 8, 8, 8,
        6, 6, 7, 7, 8, 9, 9, 8,
        6, 7, 7, 8, 8, 9, 9, 9,
        7, 8, 8, 8, 9, 9, 9, 9,
        8, 8, 8, 8, 9, 9, 9, 9,
    },
    { // quality 1
        6, 5, 5, 5, 6, 6, 6, 7,
        5, 5, 5, 6, 6, 6, 7, 7,
        5, 5, 6, 6, 6, 7, 7, 7,
        5, 6, 6, 6, 7, 7, 7, 8,
        6, 6, 6, 7, 7, 7, 8, 8,
        6, 6, 7, 7, 7, 8, 8, 8,
        6, 7, 7, 7, 8, 8, 8, 8,
        7, 7, 7, 8, 8, 8, 8, 8,
    },
    { // quality 2
        6, 4, 4, 5, 5, 5, 6, 7,
        4, 4, 5, 5, 5, 6, 7, 7,
        4, 5, 5, 5, 6, 7, 7, 7,
        5, 5, 5, 6, 7, 7, 7, 8,
        5, 5, 6, 7, 7, 7, 8, 8,
        5, 6, 7, 7, 7, 8, 8, 8,
        6, 7, 7, 7, 8, 8, 8, 8,
        7, 7, 7, 8, 8, 8, 8, 8,
    },
    { // quality 3
        6, 4, 4, 4, 4, 4, 5, 6,
        4, 4, 4, 4, 4, 5, 6, 6,
        4, 4, 4, 4, 5, 6, 6, 6,
        4, 4, 4, 5, 6, 6, 6, 7,
        4, 4, 5, 6, 6, 6, 7, 7,
        4, 5, 6, 6, 6, 7, 7, 7,
        5, 6, 6, 6, 7, 7, 7, 7,
        6, 6, 6, 7, 7, 7, 7, 7,
    },
    { // quality 4
        6, 4, 4, 4, 4, 4, 4, 5,
        4, 4, 4, 4, 4, 4, 5, 5,
        4, 4, 4, 4, 4, 5, 5, 5,
        4, 4, 4, 4, 5, 5, 5, 6,
        4, 4, 4, 5, 5, 5, 6, 6,
        4, 4, 5, 5, 5, 6, 6, 6,
        4, 5, 5, 5, 6, 6, 6, 6,
        5, 5, 5, 6, 6, 6, 6, 6,
    },
    { // quality 5
        6, 3, 4, 4, 4, 4, 4, 4,
        3, 4, 4, 4, 4, 4, 4, 4,
        4, 4, 4, 4, 4, 4, 4, 5,
        4, 4, 4, 4, 4, 4, 5, 5,
        4, 4, 4, 4, 4, 5, 5, 5,
        4, 4, 4, 4, 5, 5, 5, 5,
        4, 4, 4, 5, 5, 5, 5, 6,
        4, 4, 5, 5, 5, 5, 6, 6,
    },
    { // quality 6
        6, 3, 3, 3, 4, 4, 4, 4,
        3, 3, 3, 4, 4, 4, 4, 4,
        3, 3, 4, 4, 4, 4, 4, 4,
        3, 4, 4, 4, 4, 4, 4, 4,
        4, 4, 4, 4, 4, 4, 4, 5,
        4, 4, 4, 4, 4, 4, 5, 5,
        4, 4, 4, 4, 4, 5, 5, 5,
        4, 4, 4, 4, 5, 5, 5, 5,
    },
    { // quality 7
        6, 3, 3, 3, 3, 3, 4, 4,
        3, 3, 3, 3, 3, 4, 4, 4,
        3, 3, 3, 3, 4, 4, 4, 4,
        3, 3, 3, 4, 4, 4, 4, 4,
        3, 3, 4, 4, 4, 4, 4, 4,
        3, 4, 4, 4, 4, 4, 4, 5,
        4, 4, 4, 4, 4, 4, 5, 5,
        4, 4, 4, 4, 4, 5, 5, 5,
    },
};

// Indexed by natural position, so a scan position must go through scanningOrder first. The quality
// number is not a scale: shifts grow from row 0 to row 4, then rows 5 to 7 are finer again. In row
// 4 the DC shift is 5, so a DC of 10 becomes 320; row 7 just doubles everything.
const uint8_t lQuantBitNumber[8][64] = {
    { // quality 0
        3, 2, 2, 3, 3, 4, 4, 5,
        2, 2, 2, 3, 3, 4, 5, 4,
        2, 2, 3, 3, 4, 4, 5, 4,
        2, 3, 3, 4, 5, 5, 5, 5,
        3, 3, 4, 4, 5, 6, 6, 5,
        3, 4, 4, 5, 5, 6, 6, 6,
        4, 5, 5, 5, 6, 6, 6, 6,
        5, 5, 5, 5, 6, 6, 6, 6,
    },
    { // quality 1
        4, 3, 3, 4, 4, 5, 5, 6,
        3, 3, 3, 4, 4, 5, 6, 5,
        3, 3, 4, 4, 5, 5, 6, 5,
        3, 4, 4, 5, 6, 6, 6, 6,
        4, 4, 5, 5, 6, 7, 7, 6,
        4, 5, 5, 6, 6, 7, 7, 7,
        5, 6, 6, 6, 7, 7, 7, 7,
        6, 6, 6, 6, 7, 7, 7, 7,
    },
    { // quality 2
        4, 4, 4, 5, 5, 6, 6, 7,
        4, 4, 4, 5, 5, 6, 7, 6,
        4, 4, 5, 5, 6, 6, 7, 7,
        4, 5, 5, 6, 7, 7, 7, 7,
        5, 5, 6, 6, 7, 8, 8, 7,
        5, 6, 6, 7, 7, 8, 8, 8,
        6, 7, 7, 7, 8, 8, 8, 8,
        7, 7, 7, 7, 8, 8, 8, 8,
    },
    { // quality 3
        4, 5, 5, 6, 6, 7, 7, 7,
        5, 5, 5, 6, 6, 7, 7, 7,
        5, 5, 6, 6, 7, 7, 7, 7,
        5, 6, 6, 7, 8, 8, 8, 8,
        6, 6, 7, 7, 8, 8, 8, 8,
        6, 7, 7, 8, 8, 8, 8, 8,
        7, 7, 8, 8, 8, 8, 8, 8,
        7, 8, 8, 8, 8, 8, 8, 8,
    },
    { // quality 4
        5, 6, 6, 7, 7, 8, 8, 8,
        6, 6, 6, 7, 7, 8, 8, 8,
        6, 6, 7, 7, 8, 8, 8, 8,
        6, 7, 7, 8, 9, 9, 9, 9,
        7, 7, 8, 8, 9, 9, 9, 9,
        7, 8, 8, 9, 9, 9, 9, 9,
        8, 8, 9, 9, 9, 9, 9, 9,
        8, 9, 9, 9, 9, 9, 9, 9,
    },
    { // quality 5
        2, 1, 1, 2, 2, 3, 3, 4,
        1, 1, 2, 2, 3, 3, 4, 4,
        1, 2, 2, 3, 3, 4, 4, 5,
        2, 2, 3, 3, 4, 5, 5, 5,
        2, 3, 3, 4, 5, 5, 5, 5,
        3, 3, 4, 5, 5, 5, 5, 5,
        3, 4, 5, 5, 5, 5, 5, 5,
        4, 4, 5, 5, 5, 5, 5, 5,
    },
    { // quality 6
        2, 1, 1, 1, 1, 2, 2, 3,
        1, 1, 1, 2, 2, 2, 3, 3,
        1, 1, 2, 2, 2, 3, 3, 4,
        1, 2, 2, 2, 3, 3, 4, 4,
        1, 2, 2, 3, 3, 4, 4, 4,
        2, 2, 3, 3, 4, 4, 4, 4,
        2, 3, 3, 4, 4, 4, 4, 4,
        3, 3, 4, 4, 4, 4, 4, 4,
    },
    { // quality 7
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
    },
};

// The DC shift of each row equals that of the same luma row, while the AC shifts differ in rows 0
// to 6. Both tables are picked by one quality value, so they must keep the same row order.
const uint8_t cQuantBitNumber[8][64] = {
    { // quality 0
        3, 3, 3, 3, 4, 5, 5, 5,
        3, 3, 3, 5, 5, 5, 5, 5,
        3, 4, 5, 5, 5, 5, 5, 5,
        4, 5, 5, 5, 5, 5, 5, 5,
        5, 5, 5, 5, 5, 5, 5, 5,
        5, 5, 5, 5, 5, 5, 5, 5,
        5, 5, 5, 5, 5, 5, 5, 5,
        5, 5, 5, 5, 5, 5, 5, 5,
    },
    { // quality 1
        4, 4, 4, 4, 5, 6, 6, 6,
        4, 4, 4, 6, 6, 6, 6, 6,
        4, 5, 6, 6, 6, 6, 6, 6,
        5, 6, 6, 6, 6, 6, 6, 6,
        6, 6, 6, 6, 6, 6, 6, 6,
        6, 6, 6, 6, 6, 6, 6, 6,
        6, 6, 6, 6, 6, 6, 6, 6,
        6, 6, 6, 6, 6, 6, 6, 6,
    },
    { // quality 2
        4, 5, 5, 5, 6, 7, 7, 7,
        5, 5, 5, 7, 7, 7, 7, 7,
        5, 6, 7, 7, 7, 7, 7, 7,
        6, 7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 7, 7,
    },
    { // quality 3
        4, 6, 6, 6, 7, 8, 8, 8,
        6, 6, 6, 8, 8, 8, 8, 8,
        6, 7, 8, 8, 8, 8, 8, 8,
        7, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8,
    },
    { // quality 4
        5, 6, 7, 7, 8, 9, 9, 9,
        6, 7, 7, 8, 9, 9, 9, 9,
        7, 7, 8, 9, 9, 9, 9, 9,
        8, 9, 9, 9, 9, 9, 9, 9,
        9, 9, 9, 9, 9, 9, 9, 9,
        9, 9, 9, 9, 9, 9, 9, 9,
        9, 9, 9, 9, 9, 9, 9, 9,
        9, 9, 9, 9, 9, 9, 9, 9,
    },
    { // quality 5
        2, 2, 2, 3, 3, 4, 4, 4,
        2, 2, 3, 3, 4, 4, 4, 5,
        2, 3, 3, 4, 4, 4, 5, 5,
        3, 3, 4, 4, 4, 5, 5, 5,
        3, 4, 4, 4, 5, 5, 5, 5,
        4, 4, 4, 5, 5, 5, 5, 5,
        4, 4, 5, 5, 5, 5, 5, 5,
        4, 5, 5, 5, 5, 5, 5, 5,
    },
    { // quality 6
        2, 2, 2, 2, 2, 2, 3, 3,
        2, 2, 2, 2, 3, 3, 4, 4,
        2, 2, 2, 3, 3, 4, 4, 4,
        2, 2, 3, 3, 4, 4, 4, 4,
        2, 3, 3, 4, 4, 4, 4, 5,
        2, 3, 4, 4, 4, 4, 5, 5,
        3, 4, 4, 4, 4, 5, 5, 5,
        3, 4, 4, 4, 5, 5, 5, 5,
    },
    { // quality 7
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,
    },
};

// The standard luminance AC code: code counts by length 1-16, then the (run << 4 | size)
// symbols in code order.
const uint8_t kACCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
// The order is part of the code: ACSymbol finds a symbol by its index, so moving one changes what
// the bits mean. The counts above add up to these 162. The first codes are 00 for 0x01, 01 for
// 0x02, 100 for 0x03 and 1010 for 0x00, the end of block.
const uint8_t kACSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
};
// clang-format on

// First code and first symbol index of each code length, from the counts above.
struct ACCode {
    // Both arrays are indexed by code length from 1 to 16, so slot 0 is not filled.
    int32_t firstCode[17];
    int32_t firstIndex[17];
    ACCode()
    {
        int32_t code = 0, index = 0;
        for (int len = 1; len <= 16; ++len) {
            firstCode[len] = code;
            firstIndex[len] = index;
            // Codes of one length are consecutive, and the next length starts at the following
            // code with a zero bit appended. Length 2 holds codes 0 and 1, so length 3 starts at
            // (0 + 2) << 1 = 4, and length 4 at (4 + 1) << 1 = 10.
            code = (code + kACCounts[len - 1]) << 1;
            index += kACCounts[len - 1];
        }
    }
};
const ACCode kACCode;

// 32-bit arithmetic as the phone's registers do it.
inline int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// Keeps the low 16 bits as a signed value, so 40000 becomes -25536 and is not limited to 32767.
inline int16_t wrap16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
inline int32_t clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int16_t shiftLeft16(int32_t v, uint32_t n)
{
    // Shifting as unsigned keeps negative values well defined: -3 by 4 gives -48. Bits pushed out
    // of the 16-bit range are dropped, so 300 by 7 gives 38400, stored as -27136.
    return n >= 32 ? int16_t(0) : wrap16(int32_t(uint32_t(v) << n));
}

// The decoder's bit reader with the count of real bits still unread: reading past the end
// gives zero bits and raises `over`.
struct HNLossyDecoder {
    YLParser reader;
    bool over = false;
    // Set by a damaged code or value. It concerns one block: the decoding loops clear it before
    // the next block, while `over` stays set until init.
    bool error = false;
    int32_t quality = 0;
    const uint8_t* dcCursor = nullptr; // binDCT form: the next macroblock's six DC bytes

    // Clears `over` but neither `error` nor dcCursor; the block loops handle those two.
    void init(const uint8_t* data, uint32_t length)
    {
        reader.init(data, length);
        over = false;
    }
    uint64_t available() const
    {
        // Whole bytes not yet taken, plus the bits the parser still holds. The sum is 64-bit so
        // that a large input cannot overflow when counted in bits.
        return uint64_t(reader.cur < reader.end ? reader.end - reader.cur : 0) * 8
            + reader.bitsLeft;
    }
    uint32_t bits(uint32_t n)
    {
        // The test comes before the read because getBits changes the counts that available() uses.
        // Callers look at `over` afterwards to tell real zeros from made-up ones.
        if (available() < n)
            over = true;
        return reader.getBits(n);
    }
};

// A value of `size` bits with the JPEG sign extension.
int32_t hn_image_decoder_getDCACValue(HNLossyDecoder* d, uint32_t size)
{
    // Size 0 carries no bits and is dealt with by the callers. Sizes above 11 are refused before
    // any bits are read.
    if (size < 1 || size > 11) {
        d->error = true;
        return 0;
    }
    uint32_t v = d->bits(size);
    // A leading 1 means a positive value, a leading 0 a negative one. With size 3, bits 101 give
    // 5, and bits 010 give 2 - 8 + 1 = -5, so sizes never produce 0.
    if (v >> (size - 1))
        return int32_t(v);
    return int32_t(v) - (1 << size) + 1;
}

// DC difference: the standard luminance DC size code, then the value bits.
int32_t DCDecoding(HNLossyDecoder* d)
{
    uint32_t size;
    uint32_t first = d->bits(2);
    if (first == 0) {
        size = 0;
    } else if (first != 3) {
        size = (first << 1 | d->bits(1)) - 1; // 010 -> 1 ... 101 -> 4
    } else if (d->bits(1) == 0) {
        size = 5; // 110
    } else {
        // From here the size is given by the count of ones before a zero: 1110 is size 6, 11110 is
        // size 7, and eight ones then a zero is size 11. Nine ones are no code. Past the end of
        // the data the zero bits stop the loop.
        uint32_t ones = 3;
        while (ones < 9 && d->bits(1) == 1)
            ++ones;
        if (ones == 9) {
            d->error = true;
            return 0;
        }
        size = ones + 3;
    }
    return size == 0 ? 0 : hn_image_decoder_getDCACValue(d, size);
}

// One AC code: the (run << 4 | size) symbol, or -1 for a code the table does not hold.
int32_t ACSymbol(HNLossyDecoder* d)
{
    // Adds one bit at a time until the code falls in the range of its length. For 1010 the match
    // comes at length 4: the code is 10, firstCode is 10 and firstIndex is 3, so the symbol is
    // entry 3, 0x00. A failed search has used up 16 bits.
    int32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code = code << 1 | int32_t(d->bits(1));
        int32_t offset = code - kACCode.firstCode[len];
        if (offset >= 0 && offset < kACCounts[len - 1])
            return kACSymbols[kACCode.firstIndex[len] + offset];
    }
    return -1;
}

// One (run, value) pair of a block's AC list: (0, 0) ends the block, (15, 0) skips 16
// coefficients.
struct HNLossyRunValue {
    // Count of zero coefficients before the value.
    uint8_t run;
    // Zero marks the two special pairs. This works because a decoded value of size 1 or more is at
    // least 1 in magnitude.
    int16_t value;
};

// The (run, value) pairs of one block up to its end of block, at most 63 coefficients' worth
// (with the end of block, 64 pairs). A pair that would run past position 63, an invalid
// value or the end of the data ends the list (the last two with the error flag); codes the
// table does not hold are skipped. Returns the number of pairs.
int32_t hn_image_decoder_ACDecoding(HNLossyDecoder* d, HNLossyRunValue pairs[64])
{
    // pos is the scan position of the next coefficient. It starts at 1 because position 0, the DC,
    // is coded elsewhere. Each stored value moves it by at least one, which is what keeps count
    // within the 64 pairs.
    int32_t count = 0, pos = 1;
    while (!d->error && !d->over) {
        int32_t symbol = ACSymbol(d);
        // Tested before the symbol is used, since the zero bits supplied past the end would decode
        // as the valid code 00.
        if (d->over)
            break;
        if (symbol < 0)
            continue; // not a code of the table: skipped
        int32_t run = symbol >> 4, size = symbol & 15;
        if (size == 0) {
            if (run == 0) {
                pairs[count++] = {0, 0}; // end of block
                break;
            }
            if (run != 15)
                continue;
            // The skip may end at position 63 at the latest, so it is accepted up to pos 47.
            if (pos + 16 > 63) {
                d->error = true;
                break;
            }
            pos += 16;
            pairs[count++] = {15, 0};
            continue;
        }
        int32_t value = hn_image_decoder_getDCACValue(d, uint32_t(size));
        // The value bits have been read by now. A value completed with made-up zero bits, or one
        // that lands past 63, is dropped, while the pairs before it remain valid for iScanning.
        if (d->error || d->over || pos + run > 63) {
            d->error = true;
            break;
        }
        // Steps over the zeros and the value itself: at pos 1, a run of 2 puts the value at 3 and
        // leaves pos at 4.
        pos += run + 1;
        pairs[count++] = {uint8_t(run), int16_t(value)};
    }
    return count;
}

// Expands the pairs from scan position 1 through the zig-zag order into `coefficients`, each
// value shifted left by `shifts` at its natural position (the dequantisation).
void iScanning(
    const HNLossyRunValue* pairs, int32_t count, int16_t coefficients[64], const uint8_t shifts[64])
{
    // Must move exactly as pos does in hn_image_decoder_ACDecoding. Just the positions that carry
    // a value are written, so the caller clears the block first; index 0 is left for the DC.
    int32_t pos = 1;
    for (int32_t i = 0; i < count; ++i) {
        const HNLossyRunValue& pair = pairs[i];
        if (pair.value == 0) {
            if (pair.run == 0)
                return; // end of block: the rest stays zero
            pos += 16;
            continue;
        }
        pos += pair.run;
        // Guards the table lookup below even if the list was not built by the AC decoder.
        if (pos > 63)
            return;
        // The pair (2, 5) at the start of a block lands on scan position 3, which is natural
        // position 16, row 2, column 0. With luma quality 0 the shift there is 2, so 20 is stored.
        uint8_t natural = scanningOrder[pos];
        coefficients[natural] = shiftLeft16(pair.value, shifts[natural]);
        ++pos;
    }
}

// The six 8 x 8 blocks of a 16 x 16 macroblock: four luma blocks (top-left, top-right,
// bottom-left, bottom-right), then the two half-resolution chroma blocks.
struct MACROBLOCK {
    // Holds coefficients first and samples afterwards, as the inverse transforms work in place.
    // The DCT form leaves samples centred on zero; the binDCT form leaves them unsigned around
    // 128.
    int16_t block[6][64];
};

// Fills in the bitmap's description and allocates its pixels from the heap. On false decodedData
// is null, which is also how the two public decoders report failure.
bool setupOutput(
    YLMemoryManager* heap, uint16_t width, uint16_t height, bool alpha, HNDecodedBitmap* bitmap)
{
    bitmap->width = width;
    bitmap->height = height;
    bitmap->hasAlpha = alpha ? 1 : 0;
    bitmap->pixelFormat = alpha ? kHNBitmap32 : kHNBitmapRGB565;
    bitmap->rowBytes = uint32_t(width) * (alpha ? 4 : 2);
    bitmap->colorTable = nullptr;
    bitmap->decodedData = nullptr;
    // Computed in 64 bits because a 16-bit width and height can pass 32: 60000 x 60000 at two
    // bytes is 7.2 billion bytes, which is refused. A zero width or height is refused as well.
    uint64_t bytes = uint64_t(bitmap->rowBytes) * height;
    if (bytes == 0 || bytes > 0x7FFFFFFF)
        return false;
    bitmap->decodedData = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, uint32_t(bytes)));
    return bitmap->decodedData != nullptr;
}

// Expects colours already limited to 0..255 and a position inside the bitmap. The alpha byte is
// full here; alphaRuns later replaces it where a run covers the pixel.
inline void putPixel(
    HNDecodedBitmap* bitmap, uint32_t x, uint32_t y, int32_t r, int32_t g, int32_t b)
{
    uint8_t* row = bitmap->decodedData + y * bitmap->rowBytes;
    if (bitmap->hasAlpha) {
        uint8_t* p = row + x * 4;
        p[0] = uint8_t(r);
        p[1] = uint8_t(g);
        p[2] = uint8_t(b);
        p[3] = 255;
    } else {
        uint16_t word = HN_packRGB565(uint32_t(r), uint32_t(g), uint32_t(b));
        row[x * 2] = uint8_t(word);
        row[x * 2 + 1] = uint8_t(word >> 8);
    }
}

// Alpha runs from `offset`: (8-bit alpha, 4-bit width n, n-bit count) until every pixel is
// covered or the data ends; colours are limited to their alpha.
void alphaRuns(const uint8_t* data, uint32_t length, uint32_t offset, HNDecodedBitmap* bitmap)
{
    // Needs an offset below length and a bitmap of four bytes per pixel; both callers ensure this
    // by calling it just when their alpha flag is set.
    HNLossyDecoder d;
    d.init(data + offset, length - offset);
    uint64_t total = uint64_t(bitmap->width) * bitmap->height;
    uint64_t done = 0;
    while (done < total) {
        // For example 0x80, then 4, then the bits 1010 give ten pixels of alpha 128. The width
        // field is at most 15, so a run is at most 32767 pixels and longer areas take several.
        uint32_t a = d.bits(8);
        uint32_t n = d.bits(4);
        uint32_t count = d.bits(n);
        // A run cut off by the end of the data is dropped whole, and the pixels from there on keep
        // alpha 255.
        if (d.over)
            return;
        // The last run may claim more pixels than are left, so it is cut at the end of the image.
        uint64_t end = std::min<uint64_t>(done + count, total);
        for (; done < end; ++done) {
            // Runs continue from one row into the next: in a bitmap 10 wide, pixel 25 is column 5
            // of row 2.
            uint32_t x = uint32_t(done % bitmap->width), y = uint32_t(done / bitmap->width);
            uint8_t* p = bitmap->decodedData + y * bitmap->rowBytes + x * 4;
            // With colours multiplied by alpha, no channel may exceed it; at alpha 64, a channel
            // of 200 becomes 64.
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(std::min<uint32_t>(p[c], a));
            p[3] = uint8_t(a);
        }
    }
}

// Chen-Wang constants: 2048 * sqrt(2) * cos(k * pi / 16).
constexpr int32_t W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

void idctRow(int16_t* blk)
{
    // The constant for k = 4 would be exactly 2048, so the terms of inputs 0 and 4 are plain
    // shifts by 11. The other names take the inputs in the order the butterflies below need them.
    int32_t x1 = int32_t(blk[4]) << 11, x2 = blk[6], x3 = blk[2], x4 = blk[1], x5 = blk[7],
            x6 = blk[5], x7 = blk[3];
    // With just the first input set, the full path gives (v * 2048 + 128) >> 8, which is v * 8, so
    // this shortcut changes no result.
    if (!(x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
        int16_t v = wrap16(int32_t(blk[0]) * 8);
        for (int i = 0; i < 8; ++i)
            blk[i] = v;
        return;
    }
    // The added 128 is half of the final divisor 256. It reaches each output through the sums
    // below, so they are rounded without a separate step.
    int32_t x0 = (int32_t(blk[0]) << 11) + 128;
    // Each rotation takes three multiplications by sharing one product: x4 becomes W1 * x4 + W7 *
    // x5, and x5 becomes W7 * x4 - W1 * x5. The 64-bit products avoid signed overflow before
    // wrap32 cuts them.
    int32_t x8 = wrap32(int64_t(W7) * (x4 + x5));
    x4 = wrap32(x8 + int64_t(W1 - W7) * x4);
    x5 = wrap32(x8 - int64_t(W1 + W7) * x5);
    x8 = wrap32(int64_t(W3) * (x6 + x7));
    x6 = wrap32(x8 - int64_t(W3 - W5) * x6);
    x7 = wrap32(x8 - int64_t(W3 + W5) * x7);

    // Even inputs are combined here, with x0 and x1 as the sum and difference of inputs 0 and 4.
    // The names are reused for new values, so the order of these lines matters.
    x8 = wrap32(int64_t(x0) + x1);
    x0 = wrap32(int64_t(x0) - x1);
    x1 = wrap32(int64_t(W6) * (x3 + x2));
    x2 = wrap32(x1 - int64_t(W2 + W6) * x2);
    x3 = wrap32(x1 + int64_t(W2 - W6) * x3);
    x1 = wrap32(int64_t(x4) + x6);
    x4 = wrap32(int64_t(x4) - x6);
    x6 = wrap32(int64_t(x5) + x7);
    x5 = wrap32(int64_t(x5) - x7);

    x7 = wrap32(int64_t(x8) + x3);
    x8 = wrap32(int64_t(x8) - x3);
    x3 = wrap32(int64_t(x0) + x2);
    x0 = wrap32(int64_t(x0) - x2);
    // 181 / 256 stands for 1 / sqrt(2), with 128 for rounding.
    x2 = wrap32(181LL * wrap32(int64_t(x4) + x5) + 128) >> 8;
    x4 = wrap32(181LL * wrap32(int64_t(x4) - x5) + 128) >> 8;

    // Outputs come in mirrored pairs, 0 with 7 to 3 with 4: an even part plus and minus an odd
    // part. They are still 8 times too large, precision that the column pass uses and then
    // removes.
    blk[0] = wrap16(wrap32(int64_t(x7) + x1) >> 8);
    blk[1] = wrap16(wrap32(int64_t(x3) + x2) >> 8);
    blk[2] = wrap16(wrap32(int64_t(x0) + x4) >> 8);
    blk[3] = wrap16(wrap32(int64_t(x8) + x6) >> 8);
    blk[4] = wrap16(wrap32(int64_t(x8) - x6) >> 8);
    blk[5] = wrap16(wrap32(int64_t(x0) - x4) >> 8);
    blk[6] = wrap16(wrap32(int64_t(x3) - x2) >> 8);
    blk[7] = wrap16(wrap32(int64_t(x7) - x1) >> 8);
}

// The clip table of the decoder: -256 below -256, 255 above 255.
inline int16_t clip(int32_t v) { return int16_t(v < -256 ? -256 : (v > 255 ? 255 : v)); }

void idctColumn(int16_t* blk)
{
    // Shifted by 8 instead of the row pass's 11; the products below lose three bits to match.
    int32_t x1 = int32_t(blk[8 * 4]) << 8, x2 = blk[8 * 6], x3 = blk[8 * 2], x4 = blk[8 * 1],
            x5 = blk[8 * 7], x6 = blk[8 * 5], x7 = blk[8 * 3];
    // Same result as the full path, (v * 256 + 8192) >> 14. A block with a lone DC of 64 becomes
    // 512 in the row pass and (512 + 32) >> 6 = 8 here, an eighth of the DC.
    if (!(x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
        int16_t v = clip((int32_t(blk[0]) + 32) >> 6);
        for (int i = 0; i < 8; ++i)
            blk[8 * i] = v;
        return;
    }
    int32_t x0 = (int32_t(blk[0]) << 8) + 8192;
    // Inputs are 16-bit values, so these products fit in 32 bits and need no wrapping. The added 4
    // rounds the shift by 3.
    int32_t x8 = W7 * (x4 + x5) + 4;
    x4 = (x8 + (W1 - W7) * x4) >> 3;
    x5 = (x8 - (W1 + W7) * x5) >> 3;
    x8 = W3 * (x6 + x7) + 4;
    x6 = (x8 - (W3 - W5) * x6) >> 3;
    x7 = (x8 - (W3 + W5) * x7) >> 3;

    x8 = x0 + x1;
    x0 -= x1;
    x1 = W6 * (x3 + x2) + 4;
    x2 = (x1 - (W2 + W6) * x2) >> 3;
    x3 = (x1 + (W2 - W6) * x3) >> 3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;

    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    // The terms can be large enough here for the factor 181 to pass 32 bits, hence the 64-bit
    // product and the wrap.
    x2 = wrap32(181LL * (int64_t(x4) + x5) + 128) >> 8;
    x4 = wrap32(181LL * (int64_t(x4) - x5) + 128) >> 8;

    blk[8 * 0] = clip((x7 + x1) >> 14);
    blk[8 * 1] = clip((x3 + x2) >> 14);
    blk[8 * 2] = clip((x0 + x4) >> 14);
    blk[8 * 3] = clip((x8 + x6) >> 14);
    blk[8 * 4] = clip((x8 - x6) >> 14);
    blk[8 * 5] = clip((x0 - x4) >> 14);
    blk[8 * 6] = clip((x3 - x2) >> 14);
    blk[8 * 7] = clip((x7 - x1) >> 14);
}

// One-dimensional inverse binDCT of x[0..7] at the given stride. The column pass cuts its
// second-stage terms and outputs to 16 bits; the row pass scales by 1/16 and limits to 0..255.
void ibinDCT1(int16_t* p, int stride, bool column)
{
    // All eight inputs are copied first because the outputs overwrite them in place.
    int32_t x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = p[i * stride];
    // The two passes together divide a lone DC by 64, undoing the DC shift of 6 found in each row
    // of quantBitNumber. A DC byte of 100 becomes 6400, then 3200 after the column pass, then 100,
    // so the byte is the flat block's sample value.
    if (!(x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7])) {
        int16_t v = int16_t(column ? x[0] >> 1 : x[0] >> 5);
        for (int i = 0; i < 8; ++i)
            p[i * stride] = v;
        return;
    }
    auto cut = [column](int32_t v) { return column ? int32_t(wrap16(v)) : v; };
    // Multiplications are replaced by sums of shifts, such as 3/8 as 1/2 - 1/8 and 5/8 as 1/2 +
    // 1/8. Each shift drops its own low bits, so merging them changes results: for 7, (7 >> 1) +
    // (7 >> 3) is 3, but 35 >> 3 is 4.
    int32_t A = x[3] + (x[5] >> 1);
    int32_t D = x[1] - A;
    int32_t B = x[2] + (x[6] >> 3) - (x[6] >> 1);
    int32_t E = (A >> 3) - A + x[5];
    int32_t F = (x[1] >> 3) + x[7];
    int32_t G = (D >> 1) + (D >> 3) - (F - E);
    int32_t H = (x[0] >> 1) - x[4];
    int32_t I = x[0] - H;
    int32_t J = (B >> 1) + x[6] - (B >> 3);

    int32_t K = cut(A + x[1]);
    int32_t L = cut(B + I);
    int32_t M = cut(D + (G >> 3) - (G >> 1));
    int32_t N = cut(J + H);
    int32_t P = cut(H - J);
    int32_t Q = cut(E + F);
    int32_t R = cut(I - B);

    // The same mirrored pairs as in the other transform: outputs 0 and 7 are L + K and L - K.
    int32_t y[8] = {L + K, M + N, G + P, Q + R, R - Q, P - G, N - M, L - K};
    for (int i = 0; i < 8; ++i)
        p[i * stride] = column ? wrap16(y[i]) : int16_t(clamp255(y[i] >> 4));
}

// Luma blocks 1-4 cover (0, 0), (8, 0), (0, 8), (8, 8) of the macroblock's 16 x 16 plane.
inline int32_t lumaAt(const MACROBLOCK& mb, int px, int py)
{
    // Blocks lie two to a row, so px 10, py 3 is in block 1 at row 3, column 2, index 26.
    int b = (py >> 3) * 2 + (px >> 3);
    return mb.block[b][(py & 7) * 8 + (px & 7)];
}

// The DCT form's 16 x 16 luma plane from blocks 1-4, lifted by 128.
void putBlockDataToMacroBlock(const MACROBLOCK& mb, int16_t luma[256])
{
    for (int py = 0; py < 16; ++py)
        for (int px = 0; px < 16; ++px)
            luma[py * 16 + px] = int16_t(lumaAt(mb, px, py) + 128);
}

// The binDCT form's macroblock: each block's DC byte from the DC table (no prediction), its
// AC pairs, all shifted by the one table, then the inverse binDCT. The DC cursor moves on by
// one macroblock.
void ylvpDecodingMacroBlock(HNLossyDecoder* d, MACROBLOCK* mb, const uint8_t shifts[64])
{
    // The block still holds the previous macroblock's samples, and iScanning writes only coded
    // positions.
    std::memset(mb, 0, sizeof *mb);
    HNLossyRunValue pairs[64];
    for (int b = 0; b < 6; ++b) {
        // Taken from its own table, so the DC stays right even when the bit stream is damaged or
        // over.
        mb->block[b][0] = shiftLeft16(d->dcCursor[b], shifts[0]);
        d->error = false;
        // ACDecoding fills pairs before iScanning's body runs, whatever the order of the
        // arguments. When the data is over, the block keeps its DC alone and comes out flat.
        if (!d->over)
            iScanning(pairs, hn_image_decoder_ACDecoding(d, pairs), mb->block[b], shifts);
        ibinDCT(mb->block[b]);
    }
    d->dcCursor += 6;
}

// The chroma terms of red, green and blue (BT.601 video range, in 1024ths).
struct HNLossyChroma {
    int32_t red, green, blue;
};

// Colours of the macroblock at (mx, my) for the pixels inside the image; `put` writes one.
template <typename Put>
void convertYUVBlock(
    const MACROBLOCK& mb, HNDecodedBitmap* bitmap, uint32_t mx, uint32_t my, Put put)
{
    // The chroma terms once per 2 x 2 pixels.
    HNLossyChroma chroma[64];
    // Centres chroma on zero and multiplies it ahead of the pixel loop, as four pixels share each
    // result. A v of 178 gives a red term of 1634 * 50 = 81700, about 79 after the shift by 10.
    for (int i = 0; i < 64; ++i) {
        int32_t u = mb.block[4][i] - 128, v = mb.block[5][i] - 128;
        chroma[i] = {1634 * v, -832 * v - 400 * u, 2066 * u};
    }
    for (int py = 0; py < 16; ++py) {
        uint32_t y = my * 16 + uint32_t(py);
        // Macroblocks at the bottom and right edges reach beyond the image. For a width of 20, the
        // second column writes just x 16 to 19.
        if (y >= bitmap->height)
            break;
        uint8_t* row = bitmap->decodedData + size_t(y) * bitmap->rowBytes;
        for (int px = 0; px < 16; ++px) {
            uint32_t x = mx * 16 + uint32_t(px);
            if (x >= bitmap->width)
                break;
            // 19072 is 1192 * 16, so luma 16 becomes 0, and luma 235 becomes 261048 >> 10 = 254.
            // Values outside that range are limited after chroma is added.
            int32_t luma = 1192 * lumaAt(mb, px, py) - 19072;
            const HNLossyChroma& c = chroma[(py >> 1) * 8 + (px >> 1)];
            put(row, x, clamp255((luma + c.red) >> 10), clamp255((luma + c.green) >> 10),
                clamp255((luma + c.blue) >> 10));
        }
    }
}

// The binDCT form's colours as R5G6B5 words.
void ylvpConvertYUVToRGBBlock(
    const MACROBLOCK& mb, HNDecodedBitmap* bitmap, uint32_t mx, uint32_t my)
{
    // Writes two bytes per pixel, so it fits just a bitmap that setupOutput made without alpha.
    convertYUVBlock(
        mb, bitmap, mx, my, [](uint8_t* row, uint32_t x, int32_t r, int32_t g, int32_t b) {
            uint16_t word = HN_packRGB565(uint32_t(r), uint32_t(g), uint32_t(b));
            row[x * 2] = uint8_t(word);
            row[x * 2 + 1] = uint8_t(word >> 8);
        });
}

// The binDCT form's colours as bytes R, G, B, 255.
void ylvpConvertYUVToRGBBlock32(
    const MACROBLOCK& mb, HNDecodedBitmap* bitmap, uint32_t mx, uint32_t my)
{
    // Writes four bytes per pixel and so needs the bitmap made with alpha. The 255 stands until
    // alphaRuns covers the pixel.
    convertYUVBlock(
        mb, bitmap, mx, my, [](uint8_t* row, uint32_t x, int32_t r, int32_t g, int32_t b) {
            uint8_t* p = row + x * 4;
            p[0] = uint8_t(r);
            p[1] = uint8_t(g);
            p[2] = uint8_t(b);
            p[3] = 255;
        });
}

} // namespace

void IDCT(int16_t block[64])
{
    // Rows must go first: they leave values scaled by 8, and the column pass is written to take
    // that scale out and clip.
    for (int r = 0; r < 8; ++r)
        idctRow(block + 8 * r);
    for (int c = 0; c < 8; ++c)
        idctColumn(block + c);
}

void ibinDCT(int16_t block[64])
{
    // Columns go first here, opposite to IDCT, because the final scaling and the limit to 0..255
    // are part of the row pass.
    for (int c = 0; c < 8; ++c)
        ibinDCT1(block + c, 8, true);
    for (int r = 0; r < 8; ++r)
        ibinDCT1(block + 8 * r, 1, false);
}

void hn_image_decoder_yl_lossy(
    YLMemoryManager* heap, const uint8_t* data, uint32_t length, HNDecodedBitmap* bitmap)
{
    bitmap->decodedData = nullptr;
    bitmap->colorTable = nullptr;
    // The fields read below take up 13 bytes, so the first block bits start at offset 13.
    // Returning with decodedData null is the sign of failure.
    if (data == nullptr || length < 13)
        return;
    uint16_t width = zjx::load_be16(data + 4), height = zjx::load_be16(data + 6);
    uint32_t alphaOffset = zjx::load_be32(data + 8);
    // An offset at or beyond the end of the data means an opaque image, which selects the 16-bit
    // format.
    bool alpha = alphaOffset < length;
    HNLossyDecoder d;
    // Bits 4 to 6 of the byte, so the value stays within the eight table rows: 0x5A gives quality
    // 5.
    d.quality = (data[12] >> 4) & 7;
    if (!setupOutput(heap, width, height, alpha, bitmap))
        return;

    // The block stream ends where the alpha runs start.
    uint32_t streamEnd = alpha ? std::max<uint32_t>(alphaOffset, 13) : length;
    // An alpha offset inside the header makes streamEnd 13 and the stream empty; without that
    // lower bound the subtraction would wrap to a huge length.
    d.init(data + 13, streamEnd - 13);
    const uint8_t* lumaShifts = lQuantBitNumber[d.quality];
    const uint8_t* chromaShifts = cQuantBitNumber[d.quality];

    // Rounded up so that a partial macroblock at an edge is decoded too: a width of 20 needs 2
    // columns.
    uint32_t mbCols = (width + 15u) / 16u, mbRows = (height + 15u) / 16u;
    // DC predictors of blocks 1, 5 and 6: the previous macroblock's and the row's first.
    int16_t previous[3] = {0, 0, 0}, rowFirst[3] = {0, 0, 0};
    MACROBLOCK mb;
    HNLossyRunValue pairs[64];
    int16_t luma[256];
    for (uint32_t my = 0; my < mbRows; ++my) {
        for (uint32_t mx = 0; mx < mbCols; ++mx) {
            std::memset(&mb, 0, sizeof mb);
            int16_t lumaPredictor = 0;
            for (int b = 0; b < 6; ++b) {
                const uint8_t* shifts = b < 4 ? lumaShifts : chromaShifts;
                // Damage ends a block, not the picture: decoding goes on from wherever the bits
                // stand.
                d.error = false;
                // After the end of the data the difference is 0, so the remaining blocks repeat
                // their predictor as flat areas and the whole bitmap still gets written.
                int32_t diff = d.over ? 0 : DCDecoding(&d);
                if (!d.error && !d.over)
                    iScanning(pairs, hn_image_decoder_ACDecoding(&d, pairs), mb.block[b], shifts);
                int16_t dc;
                // Blocks 0, 4 and 5 use slots 0, 1 and 2 and predict from the macroblock to the
                // left, or at a row's start from the first one of the row above. If the first DC
                // is 10, a difference of 3 next to it gives 13, and a difference of -2 at the
                // start of the next row gives 8.
                if (b == 0 || b >= 4) {
                    int p = b == 0 ? 0 : b - 3;
                    if (mx == 0 && my == 0)
                        dc = wrap16(diff);
                    else if (mx > 0)
                        dc = wrap16(diff + previous[p]);
                    else
                        dc = wrap16(diff + rowFirst[p]);
                    // Stored before the dequantising shift, since the differences are in those
                    // units.
                    previous[p] = dc;
                    if (mx == 0)
                        rowFirst[p] = dc;
                    if (b == 0)
                        lumaPredictor = dc;
                } else {
                    // The other three luma blocks predict from the macroblock's first block, not
                    // from one another.
                    dc = wrap16(diff + lumaPredictor);
                }
                // Set apart from the AC values, which iScanning places from position 1 on, and
                // before the transform that needs both.
                mb.block[b][0] = shiftLeft16(dc, shifts[0]);
                IDCT(mb.block[b]);
            }
            putBlockDataToMacroBlock(mb, luma);
            for (int py = 0; py < 16; ++py) {
                uint32_t y = my * 16 + uint32_t(py);
                if (y >= height)
                    break;
                for (int px = 0; px < 16; ++px) {
                    uint32_t x = mx * 16 + uint32_t(px);
                    if (x >= width)
                        break;
                    // Luma has been lifted by 128 by now, while chroma is still centred on zero,
                    // so no offset is subtracted from it below.
                    int32_t Y = luma[py * 16 + px];
                    int32_t c5 = mb.block[4][(py >> 1) * 8 + (px >> 1)];
                    int32_t c6 = mb.block[5][(py >> 1) * 8 + (px >> 1)];
                    // Weights are in 32nds. With Y = 100, c5 = 32 and c6 = 0, the three channels
                    // are 100 + 31 = 131, 100 - 9 = 91 and 100 - 35 = 65.
                    int32_t first = clamp255(Y + ((31 * c5 + 20 * c6) >> 5));
                    int32_t second = clamp255(Y - ((9 * c5 + 21 * c6) >> 5));
                    int32_t third = clamp255(Y + ((55 * c6 - 35 * c5) >> 5));
                    putPixel(bitmap, x, y, first, second, third);
                }
            }
        }
    }
    // Runs last because it limits colours already written and replaces the alpha of 255 that
    // putPixel stored.
    if (alpha)
        alphaRuns(data, length, alphaOffset, bitmap);
}

void hn_image_decoder_yl_lossy_bindct(YLMemoryManager* heap, const uint8_t* data, uint32_t length,
    HNDecodedBitmap* bitmap, bool extraFields)
{
    bitmap->decodedData = nullptr;
    bitmap->colorTable = nullptr;
    // The extra four bytes push the size, alpha offset and quality fields back together; the
    // version byte stays at offset 3.
    uint32_t base = extraFields ? 8 : 4;
    if (data == nullptr || length < base + 9)
        return;
    uint8_t version = data[3];
    uint16_t width = zjx::load_be16(data + base), height = zjx::load_be16(data + base + 2);
    uint32_t alphaOffset = zjx::load_be32(data + base + 4);
    // Read as signed, so bytes from 0x80 up are negative and refused along with 8 to 127. Nothing
    // is masked here, unlike in the DCT form.
    int32_t quality = int8_t(data[base + 8]);
    if (quality < 0 || quality > 7)
        return; // no table row
    uint32_t mbCols = (width + 15u) / 16u, mbRows = (height + 15u) / 16u;
    uint64_t dcStart = base + 9;
    // Six DC bytes per macroblock come first, then a field of 4 or 2 bytes that is passed over. A
    // 100 x 50 image has 7 x 4 = 28 macroblocks and 168 DC bytes, so with base 4 and a 2-byte
    // field the stream starts at 13 + 168 + 2 = 183.
    uint64_t streamStart = dcStart + 6ull * mbCols * mbRows + (version == 2 ? 4 : 2);
    // This one test, made before the bitmap is allocated, is what lets dcCursor advance through
    // the loop below without a check of its own.
    if (streamStart > length)
        return; // the DC table or the field after it is cut short
    bool alpha = alphaOffset < length;
    if (!setupOutput(heap, width, height, alpha, bitmap))
        return;

    // The lower bound keeps the length passed to init from wrapping when the alpha offset points
    // before the stream.
    uint32_t streamEnd = alpha ? std::max<uint32_t>(alphaOffset, uint32_t(streamStart)) : length;
    HNLossyDecoder d;
    d.quality = quality;
    d.init(data + streamStart, streamEnd - uint32_t(streamStart));
    d.dcCursor = data + dcStart;
    const uint8_t* shifts = quantBitNumber[quality];
    MACROBLOCK mb;
    for (uint32_t my = 0; my < mbRows; ++my) {
        for (uint32_t mx = 0; mx < mbCols; ++mx) {
            // Must run once per macroblock, in this row-by-row order, because it moves both the
            // bit stream and the DC cursor forward.
            ylvpDecodingMacroBlock(&d, &mb, shifts);
            // The same flag chose the pixel size in setupOutput, so writer and bitmap agree.
            if (alpha)
                ylvpConvertYUVToRGBBlock32(mb, bitmap, mx, my);
            else
                ylvpConvertYUVToRGBBlock(mb, bitmap, mx, my);
        }
    }
    // As in the DCT form, needs the finished colours.
    if (alpha)
        alphaRuns(data, length, alphaOffset, bitmap);
}
