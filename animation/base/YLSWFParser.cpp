// SWF bit reader and data maker. Reads past the end of the data give zero bits and never move
// the pointer beyond it; a tag header whose length runs past the end is refused.
#include "YLSWFParser.h"

#include <cstring>

// Reads bit fields and little-endian values from a byte range and builds records in a growing heap
// buffer. Bit reads go through currentByte and bitsLeft, while byte reads take from `cur` and
// ignore leftover bits; records made of bit fields therefore align first. getTag checks a header
// and sets tagEnd, leaving `cur` at the body. On the writing side putSbits collects bits in
// `pending` and passes full bytes to putUI8, and the edge and matrix writers are built on it. If
// the buffer cannot grow, bytes are dropped without an error.
void YLParser::init(const uint8_t* data, uint32_t length)
{
    start = cur = data;
    end = data + length;
    bitsLeft = 0;
    currentByte = 0;
}

void YLParser::fetch()
{
    currentByte = cur < end ? *cur++ : 0;
    bitsLeft = 8;
}

uint32_t YLParser::getBit()
{
    if (bitsLeft == 0)
        fetch();
    bitsLeft -= 1;
    uint32_t bit = currentByte >> bitsLeft;
    // Bits already read are cleared, so currentByte holds only unread ones and the plain shift
    // above yields a single bit. getBits relies on the same rule.
    currentByte &= static_cast<uint8_t>((1u << bitsLeft) - 1);
    return bit;
}

uint32_t YLParser::getBits(uint32_t n)
{
    if (n == 0)
        return 0;
    if (n > 32)
        n = 32;
    if (bitsLeft == 0)
        fetch();
    uint32_t result = 0;
    // Takes what is left of the current byte and goes on with the next. With 3 bits left and n =
    // 10, those 3 move up by 7, a new byte is fetched, and its top 7 bits complete the value,
    // leaving 1.
    while (n > bitsLeft) {
        result |= uint32_t{currentByte} << (n - bitsLeft);
        n -= bitsLeft;
        fetch();
    }
    result |= uint32_t{currentByte} >> (bitsLeft - n);
    bitsLeft = static_cast<uint8_t>(bitsLeft - n);
    currentByte &= static_cast<uint8_t>((1u << bitsLeft) - 1);
    return result;
}

int32_t YLParser::getSbits(uint32_t n)
{
    uint32_t v = getBits(n);
    // Copies the sign bit upwards: for n = 5, the bits 11101 (29) become -3. A width of 32 needs
    // no extension, and shifting by 32 would be undefined.
    if (n > 0 && n < 32 && ((v >> (n - 1)) & 1))
        v |= ~0u << n;
    return static_cast<int32_t>(v);
}

uint8_t YLParser::getU8() { return cur < end ? *cur++ : 0; }
uint16_t YLParser::getU16()
{
    // The low byte is read in its own statement because the operands of | have no fixed order of
    // evaluation.
    uint16_t lo = getU8();
    return static_cast<uint16_t>(lo | getU8() << 8);
}
uint32_t YLParser::getU32()
{
    uint32_t lo = getU16();
    return lo | uint32_t{getU16()} << 16;
}

uint16_t YLSWFParser::getTag()
{
    if (bytesLeft() < 2)
        return kYLNoTag;
    const uint8_t* header = cur;
    uint16_t word = getU16();
    // The low 6 bits are the length and the upper 10 the tag code: 0x0243 is code 9 with 3 bytes.
    // A length of 0x3F means that a 32-bit length follows.
    uint32_t length = word & 0x3F;
    if (length == 0x3F) {
        if (bytesLeft() < 4) {
            cur = header;
            return kYLNoTag;
        }
        length = getU32();
    }
    if (length > bytesLeft()) {
        // A refused header puts `cur` back, so the failed read consumes nothing.
        cur = header;
        return kYLNoTag;
    }
    tagEnd = cur + length;
    return static_cast<uint16_t>(word >> 6);
}

void YLSWFParser::getRect(YLRect* rect)
{
    alignByte();
    // One 5-bit width applies to all four fields, and a width of 0 makes them all zero.
    uint32_t n = getBits(5);
    rect->xmin = getSbits(n);
    rect->xmax = getSbits(n);
    rect->ymin = getSbits(n);
    rect->ymax = getSbits(n);
}

void YLSWFParser::getMatrix(YLMatrix* m)
{
    alignByte();
    if (getBit()) {
        uint32_t n = getBits(5);
        m->a = getSbits(n);
        m->d = getSbits(n);
    } else {
        // An absent scale means 1.0, which is 0x10000 in 16.16 fixed point. Scale and rotation are
        // optional and each has its own width; the translation is always read.
        m->a = m->d = 0x10000;
    }
    if (getBit()) {
        uint32_t n = getBits(5);
        m->b = getSbits(n);
        m->c = getSbits(n);
    } else {
        m->b = m->c = 0;
    }
    uint32_t n = getBits(5);
    m->tx = getSbits(n);
    m->ty = getSbits(n);
}

void YLSWFParser::getCxform(YLCxform* cx, bool alpha)
{
    alignByte();
    // The add flag comes first in the data, although the multipliers are stored ahead of the add
    // terms. The width is read even if both flags are clear.
    bool hasAdd = getBit(), hasMult = getBit();
    uint32_t n = getBits(4);
    cx->multRed = cx->multGreen = cx->multBlue = cx->multAlpha = 256;
    cx->addRed = cx->addGreen = cx->addBlue = cx->addAlpha = 0;
    if (hasMult) {
        cx->multRed = static_cast<int16_t>(getSbits(n));
        cx->multGreen = static_cast<int16_t>(getSbits(n));
        cx->multBlue = static_cast<int16_t>(getSbits(n));
        if (alpha)
            cx->multAlpha = static_cast<int16_t>(getSbits(n));
    }
    if (hasAdd) {
        cx->addRed = static_cast<int16_t>(getSbits(n));
        cx->addGreen = static_cast<int16_t>(getSbits(n));
        cx->addBlue = static_cast<int16_t>(getSbits(n));
        if (alpha)
            cx->addAlpha = static_cast<int16_t>(getSbits(n));
    }
    // `kind` follows the values, not the flags: terms that are present but neutral (256 or 0)
    // leave it at 0. Bit 0 stands for multipliers, bit 1 for add terms.
    cx->kind = 0;
    if (cx->multRed != 256 || cx->multGreen != 256 || cx->multBlue != 256 || cx->multAlpha != 256)
        cx->kind |= 1;
    if (cx->addRed || cx->addGreen || cx->addBlue || cx->addAlpha)
        cx->kind |= 2;
}

void YLSWFParser::getColor(HNColor* c, bool alpha)
{
    c->red = getU8();
    c->green = getU8();
    c->blue = getU8();
    c->alpha = alpha ? getU8() : 255;
}

void YLSWFParser::getColor2(HNColor2* c, bool alpha)
{
    c->red = getU8();
    c->green = getU8();
    c->blue = getU8();
    c->alpha = alpha ? getU8() : 255;
}

// reach-kept: reader service for records no tag read here holds
void YLSWFParser::getUX32(YLFixed2* out)
{
    // The fraction is stored first and moves to the top of its 32-bit field: bytes 00 80 01 00
    // give the fraction 0x80000000 and the integer 1, that is 1.5.
    uint32_t fraction = getU16();
    *out = YLFixed2{fraction << 16, static_cast<int32_t>(getU16())};
}

// reach-kept: reader service for records no tag read here holds
void YLSWFParser::getSX32(YLFixed2* out)
{
    uint32_t fraction = getU16();
    *out = YLFixed2{fraction << 16, static_cast<int16_t>(getU16())};
}

// reach-kept: reader service for records no tag read here holds
void YLSWFParser::getSX16(YLFixed2* out)
{
    uint32_t fraction = getU8();
    *out = YLFixed2{fraction << 24, static_cast<int8_t>(getU8())};
}

// reach-kept: reader service for records no tag read here holds
void YLSWFParser::getSF32(YLFixed2* out)
{
    uint32_t bits = getU32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    YLFixed2_setFloat(out, f);
}

// reach-kept: reader service for records no tag read here holds
uint32_t YLSWFParser::getEncodedU32()
{
    uint32_t value = 0;
    // Each byte carries 7 bits, lowest group first, and its top bit says that another follows. AC
    // 02 gives 44 + (2 << 7) = 300.
    for (int i = 0; i < 5; ++i) {
        uint8_t byte = getU8();
        value |= uint32_t{static_cast<uint8_t>(byte & 0x7F)} << (7 * i);
        if (!(byte & 0x80))
            break;
    }
    return value;
}

// ---- writing ----

void YLDataMaker::init(YLMemoryManager* h, uint32_t cap)
{
    heap = h;
    buffer = static_cast<uint8_t*>(YLMemoryManager::alloc(h, cap));
    capacity = buffer != nullptr ? cap : 0;
    length = 0;
    freeBits = 8;
    pending = 0;
}

// reach-kept: record-writer service with no caller in the runtime
void YLDataMaker::release()
{
    if (buffer != nullptr)
        YLMemoryManager::free(buffer);
    buffer = nullptr;
    capacity = length = 0;
}

bool YLDataMaker::makeSpace(uint32_t n)
{
    if (buffer == nullptr)
        return false;
    uint64_t need = uint64_t{length} + n;
    if (need <= capacity)
        return true;
    // Doubling from 0 would never end, so growth starts at 1. Up to 1023 the size doubles, then it
    // grows by 1024: from 1000 with 2100 needed, it goes to 2000 and then 3024.
    uint64_t cap = capacity == 0 ? 1 : capacity;
    while (cap < need)
        cap = cap <= 1023 ? cap * 2 : cap + 1024;
    if (cap > 0xFFFFF000u)
        return false;
    void* grown = YLMemoryManager::realloc(heap, buffer, static_cast<uint32_t>(cap));
    if (grown == nullptr)
        return false;
    buffer = static_cast<uint8_t*>(grown);
    capacity = static_cast<uint32_t>(cap);
    return true;
}

void YLDataMaker::putUI8(uint8_t byte)
{
    if (makeSpace(1))
        buffer[length++] = byte;
}

void YLDataMaker::putSbits(uint32_t n, int32_t value)
{
    if (n == 0)
        return;
    if (n > 32)
        n = 32;
    uint32_t v = static_cast<uint32_t>(value);
    if (n < 32)
        v &= (1u << n) - 1;
    // freeBits stays between 1 and 8, and 8 means nothing is pending. With 3 bits free and n = 12,
    // the top 3 bits finish the byte, the next 8 form a whole one, and the last bit waits in
    // `pending` with 7 free.
    if (n < freeBits) {
        pending = static_cast<uint8_t>(pending | v << (freeBits - n));
        freeBits = static_cast<uint8_t>(freeBits - n);
        return;
    }
    n -= freeBits;
    putUI8(static_cast<uint8_t>(pending | (n < 32 ? v >> n : 0)));
    while (n >= 8) {
        n -= 8;
        putUI8(static_cast<uint8_t>(v >> n));
    }
    pending = n == 0 ? 0 : static_cast<uint8_t>((v & ((1u << n) - 1)) << (8 - n));
    freeBits = static_cast<uint8_t>(8 - n);
}

namespace {
void straightEdge(YLDataMaker* maker, bool vertical, int32_t delta)
{
    maker->putSbits(1, 1);  // edge record
    maker->putSbits(1, 1);  // straight
    // The field holds the width minus 2, so 15 stands for 17 bits.
    maker->putSbits(4, 15); // deltas of 17 bits
    maker->putSbits(1, 0);  // not a general line
    maker->putSbits(1, vertical ? 1 : 0);
    maker->putSbits(17, delta);
}
void edges(YLDataMaker* maker, bool vertical, int32_t d)
{
    // Long distances are split: 7000 becomes 3000, 3000 and 1000. A distance of 0 still writes one
    // edge.
    while (d > 3000) {
        straightEdge(maker, vertical, 3000);
        d -= 3000;
    }
    while (d < -3000) {
        straightEdge(maker, vertical, -3000);
        d += 3000;
    }
    straightEdge(maker, vertical, d);
}
} // namespace

void YLSWFDataMaker::putVerticalEdge(int32_t dy) { edges(this, true, dy); }
void YLSWFDataMaker::putHorizontalEdge(int32_t dx) { edges(this, false, dx); }

void YLSWFDataMaker::put20XScaleMatrix(int32_t tx, int32_t ty)
{
    // The matrix starts on a fresh byte, and bits still pending are discarded, not written.
    pending = 0;
    freeBits = 8;
    putSbits(1, 1);
    putSbits(5, 22);
    // 0x140000 is 20.0 in 16.16 fixed point. It needs 21 bits plus one for the sign.
    putSbits(22, 0x140000);
    putSbits(22, 0x140000);
    putSbits(1, 0);
    if (tx != 0 || ty != 0) {
        putSbits(5, 31);
        putSbits(31, tx);
        putSbits(31, ty);
    } else {
        putSbits(5, 0);
    }
    // Without a translation the matrix takes exactly 56 bits and nothing is left to flush. With
    // one it takes 118, so the last byte is padded with 2 zero bits.
    if (freeBits < 8) {
        putUI8(pending);
        pending = 0;
        freeBits = 8;
    }
}
