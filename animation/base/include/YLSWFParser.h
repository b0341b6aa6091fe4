// Bit-level reading of SWF-family records (most significant bit first) and the writing side
// the runtime uses to synthesise a few records of its own.
#pragma once

#include <cstdint>

#include "YLFixed.h"
#include "YLGeometry.h"
#include "YLMemoryManager.h"

struct HNColor {
    uint8_t red, green, blue, alpha;
};
struct HNColor2 {
    uint16_t red, green, blue, alpha;
};

constexpr uint16_t kYLNoTag = 1023;

struct YLParser {
    const uint8_t* start;
    const uint8_t* cur;
    const uint8_t* end;
    uint8_t bitsLeft;    // unread bits of the current byte, 0 = fetch on the next bit read
    uint8_t currentByte; // only the low bitsLeft bits are unread

    void init(const uint8_t* data, uint32_t length);
    uint32_t getBit();
    uint32_t getBits(uint32_t n);
    int32_t getSbits(uint32_t n);
    // Byte-level reads; past the end they give zero bytes.
    uint8_t getU8();
    uint16_t getU16();
    uint32_t getU32();
    uint32_t bytesLeft() const { return cur < end ? static_cast<uint32_t>(end - cur) : 0; }
    void alignByte() { bitsLeft = 0; }

private:
    void fetch();
};

struct YLSWFParser : YLParser {
    const uint8_t* tagEnd;

    uint16_t getTag();
    void getRect(YLRect* rect);
    void getMatrix(YLMatrix* matrix);
    void getCxform(YLCxform* cxform, bool alpha);
    void getColor(HNColor* color, bool alpha);
    void getColor2(HNColor2* color, bool alpha);
    void getUX32(YLFixed2* out);
    void getSX32(YLFixed2* out);
    void getSX16(YLFixed2* out);
    void getSF32(YLFixed2* out);
    uint32_t getEncodedU32();
};

// Growable byte buffer with a bit writer.
struct YLDataMaker {
    YLMemoryManager* heap;
    uint8_t* buffer;
    uint32_t length;
    uint32_t capacity;
    uint8_t freeBits; // of the pending byte, 1-8; 8 = nothing pending
    uint8_t pending;

    // Sets up the maker with a first buffer of `capacity` bytes (none when it cannot be had).
    void init(YLMemoryManager* heap, uint32_t capacity);
    void release();
    [[nodiscard]] bool makeSpace(uint32_t n);
    void putUI8(uint8_t byte);
    void putSbits(uint32_t n, int32_t value);
};

struct YLSWFDataMaker : YLDataMaker {
    void putVerticalEdge(int32_t dy);
    void putHorizontalEdge(int32_t dx);
    void put20XScaleMatrix(int32_t tx, int32_t ty);
};
