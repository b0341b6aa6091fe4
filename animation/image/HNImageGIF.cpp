// The first image of a GIF87a or GIF89a stream, with interlacing and transparency.
#include <cstring>
#include <new>
#include <span>

#include "HNBitmapDecode.h"
#include "HNImage.h"
#include "zjx/base/byte_cursor.h"

namespace {

// Finds the first image in the stream and expands its LZW codes straight into the output buffer.
// hncb_DecodeImageGIF walks the blocks, fills in the public colour table, frame size and
// transparency fields, then calls decodeImage, which asks getLZWCode for one colour index per
// pixel; that method takes codes from getBits and holds the rest of a decoded string on a stack.
// The methods share one reader, so exhausted() tells whether an earlier read failed. Bit and
// string state is not reset by decodeImage, so a decoder serves one image, between initialize and
// finalize.
class GIFDecoder {
public:
    bool initialize(const uint8_t* data, int32_t length)
    {
        reader = zjx::ByteReader(data, size_t(length));
        // One slot more than the 4096 table entries, because a code that names the entry being
        // built pushes an extra colour.
        stack = new (std::nothrow) int32_t[4097];
        prefix = new (std::nothrow) int32_t[4096];
        suffix = new (std::nothrow) int32_t[4096];
        if (!stack || !prefix || !suffix) {
            finalize();
            return false;
        }
        return true;
    }
    void finalize()
    {
        delete[] stack;
        delete[] prefix;
        delete[] suffix;
        // Nulling lets finalize run again after initialize has already called it on failure.
        stack = prefix = suffix = nullptr;
    }

    // Reads past the end give 0 (or no bytes) and leave the stream exhausted.
    uint32_t getUI8()
    {
        uint8_t v = 0;
        return reader.u8(v) ? v : 0;
    }
    uint32_t getUI16()
    {
        uint16_t v = 0;
        return reader.u16le(v) ? v : 0;
    }
    const uint8_t* getBytes(uint32_t n)
    {
        std::span<const uint8_t> bytes;
        return reader.view(n, bytes) ? bytes.data() : nullptr;
    }
    const uint8_t* getBlocks()
    {
        // Taken before the first length byte is read, so the caller sees the raw lengths in place,
        // while the reader ends up behind the chain.
        const uint8_t* first = reader.rest().data();
        for (;;) {
            uint32_t n = getUI8();
            if (n == 0 || exhausted())
                break;
            if (!getBytes(n))
                break;
        }
        return first;
    }

    int32_t decodeImage(int32_t format, uint8_t* out, uint32_t rowBytes, uint32_t outWidth,
        uint32_t outHeight, bool interlace)
    {
        this->format = format;
        codeSize = int32_t(getUI8());
        // At most 11, so the starting width is at most 12 bits and a code stays below 4096, the
        // size of the tables.
        if (exhausted() || codeSize < 1 || codeSize > 11)
            return 0;
        clearCode = 1 << codeSize;
        endCode = clearCode + 1;
        resetTable();
        // Codes below clearCode stand for themselves. A later clear code leaves old entries in
        // place; the test against nextCode keeps them out of reach.
        for (int32_t i = 0; i < 4096; ++i) {
            prefix[i] = 0;
            suffix[i] = i < clearCode ? i : 0;
        }
        const uint32_t h = frameHeight, w = frameWidth;
        // Passes start at row 0 step 8, row 4 step 8, row 2 step 4 and row 1 step 2; a, b and c
        // are the running row counts. For h = 10 they are 2, 3 and 5, giving rows 0, 8, then 4,
        // then 2, 6, then 1, 3, 5, 7, 9.
        const uint32_t a = (h + 7) >> 3, b = (h + 3) >> 2, c = (h + 1) >> 1;
        for (uint32_t i = 0; i < h; ++i) {
            uint32_t row = i;
            if (interlace) {
                if (i < a)
                    row = 8 * i;
                else if (i < b)
                    row = 8 * (i - a) + 4;
                else if (i < c)
                    row = 4 * (i - b) + 2;
                else
                    row = 2 * (i - c) + 1;
            }
            for (uint32_t x = 0; x < w; ++x) {
                int32_t index = getLZWCode();
                if (index < 0)
                    return 1;
                // Frames larger than the screen are clipped to it.
                if (row < outHeight && x < outWidth)
                    putPixel(out + size_t(row) * rowBytes, x, index);
            }
        }
        return 1;
    }

    bool exhausted() const { return !reader.ok(); }
    // -1 once exhausted.
    int32_t remaining() const { return reader.ok() ? int32_t(reader.remaining()) : -1; }

    const uint8_t* table = nullptr;
    int32_t tableCount = 0;
    uint32_t frameWidth = 0, frameHeight = 0;
    bool transparent = false;
    int32_t transparentIndex = -1;

private:
    void resetTable()
    {
        // The two codes after the colours are clear and end. With codeSize 8 these are 256 and
        // 257, so strings start at 258 with 9-bit codes. A previous of -1 marks that the next code
        // adds no entry.
        nextCode = clearCode + 2;
        codeWidth = codeSize + 1;
        previous = -1;
    }

    int32_t getBits(int32_t n)
    {
        // Codes are packed low bit first and may straddle bytes and blocks. Reading 3 bits at a
        // time, byte 0x8C gives 4, then 1, and leaves two bits for the next code.
        while (bitCount < n) {
            if (blockLeft == 0) {
                blockLeft = getUI8();
                if (exhausted() || blockLeft == 0) {
                    ended = true;
                    return -1;
                }
            }
            uint32_t byte = getUI8();
            if (exhausted()) {
                ended = true;
                return -1;
            }
            --blockLeft;
            bitBuffer |= byte << bitCount;
            bitCount += 8;
        }
        int32_t v = int32_t(bitBuffer & ((1u << n) - 1));
        bitBuffer >>= n;
        bitCount -= n;
        return v;
    }

    void pushStack(int32_t v)
    {
        if (top < 4097)
            stack[top++] = v;
    }
    // Strings are pushed last colour first, so popping returns them in picture order.
    int32_t popStack() { return top > 0 ? stack[--top] : -1; }

    int32_t getLZWCode()
    {
        if (top > 0)
            return popStack();
        if (ended)
            return -1;
        for (;;) {
            int32_t code = getBits(codeWidth);
            if (code < 0)
                return -1;
            if (code == clearCode) {
                resetTable();
                continue;
            }
            if (code == endCode || code > nextCode) {
                ended = true;
                return -1;
            }
            if (previous < 0) {
                // The first string after a clear is a single colour: a longer code names
                // an entry the new table does not hold yet.
                if (code >= clearCode) {
                    ended = true;
                    return -1;
                }
                previous = code;
                first = suffix[code];
                return first;
            }
            const int32_t in = code;
            // The code names the entry about to be made: the previous string plus its own first
            // colour. After code 65, code 258 (codeSize 8) pushes 65 twice and becomes the entry
            // (65, 65).
            if (code == nextCode) {
                pushStack(first);
                code = previous;
            }
            // A string is at most one entry per table slot long; a longer chain is a
            // damaged table.
            for (int32_t steps = 0; code >= clearCode; ++steps) {
                if (steps >= 4096) {
                    ended = true;
                    top = 0;
                    return -1;
                }
                pushStack(suffix[code]);
                code = prefix[code];
            }
            first = suffix[code];
            pushStack(first);
            if (nextCode >= 4096) {
                ended = true;
                top = 0;
                return -1;
            }
            // The new entry is the previous string plus the first colour of this one, which is
            // known only once the chain has been walked.
            prefix[nextCode] = previous;
            suffix[nextCode] = first;
            ++nextCode;
            // Codes widen as soon as the next free one needs another bit: when nextCode reaches
            // 512, reading goes from 9 to 10 bits.
            if (nextCode >= (1 << codeWidth) && codeWidth < 12)
                ++codeWidth;
            previous = in;
            return popStack();
        }
    }

    void putPixel(uint8_t* row, uint32_t x, int32_t index)
    {
        // An index beyond the table, or a missing table with count 0, has no entry to read and
        // becomes zero bytes.
        const bool outside = index >= tableCount;
        const uint8_t* e = outside ? nullptr : table + index * 3;
        const bool clear = outside || (transparent && index == transparentIndex);
        if (format == kHNImageXRGB8888 || format == kHNImageRGBX) {
            uint8_t* p = row + x * 4;
            if (clear) {
                std::memset(p, 0, 4);
            } else if (format == kHNImageXRGB8888) {
                p[0] = e[2];
                p[1] = e[1];
                p[2] = e[0];
                p[3] = 0xFF;
            } else {
                p[0] = e[0];
                p[1] = e[1];
                p[2] = e[2];
                p[3] = 0xFF;
            }
            return;
        }
        // This format has no alpha, so a transparent pixel keeps its table colour here.
        uint16_t v = outside ? 0 : HN_packRGB565(e[0], e[1], e[2]);
        row[x * 2] = uint8_t(v);
        row[x * 2 + 1] = uint8_t(v >> 8);
    }

    zjx::ByteReader reader;
    int32_t format = 0;
    uint32_t blockLeft = 0;
    int32_t bitCount = 0;
    uint32_t bitBuffer = 0;
    int32_t* stack = nullptr;
    int32_t top = 0;
    int32_t* prefix = nullptr;
    int32_t* suffix = nullptr;
    int32_t codeSize = 0, clearCode = 0, endCode = 0, nextCode = 0, codeWidth = 0;
    int32_t previous = -1, first = 0;
    bool ended = false;
};

} // namespace

int32_t hncb_DecodeImageGIF(const HNImageData* request, HNDecodedImage* result)
{
    const uint8_t* d = request->data;
    const uint32_t n = request->length;
    // The length is tested before the signature bytes are read, and its upper bound keeps the
    // int32_t cast below in range.
    if (!d || n <= 5 || d[0] != 'G' || d[1] != 'I' || d[2] != 'F' || d[3] != '8'
        || (d[4] != '9' && d[4] != '7') || n > 0x7FFFFFFF)
        return 0;
    GIFDecoder g;
    if (!g.initialize(d + 6, int32_t(n - 6)))
        return 0;
    const uint32_t screenW = g.getUI16(), screenH = g.getUI16();
    const uint32_t packed = g.getUI8();
    g.getUI8(); // background index
    g.getUI8(); // aspect
    const uint8_t* global = nullptr;
    int32_t globalCount = 0;
    if (packed & 0x80) {
        // Two to 256 entries of three bytes. If the table is cut short, the count drops to 0 so
        // that no index reaches it.
        globalCount = 2 << (packed & 7);
        global = g.getBytes(uint32_t(globalCount) * 3);
        if (!global)
            globalCount = 0;
    }
    result->width = uint16_t(screenW);
    result->height = uint16_t(screenH);
    int32_t ok = 0;
    for (;;) {
        uint32_t block = g.getUI8();
        if (block == 0x3B || g.exhausted())
            break;
        if (block == 0x21) {
            uint32_t label = g.getUI8();
            const int32_t before = g.remaining();
            const uint8_t* blocks = g.getBlocks();
            // Needs five bytes: the length, the flags, two bytes passed over and the transparent
            // index. The setting stays for the image that follows.
            if (label == 0xF9 && before >= 5 && blocks[0] >= 4) {
                g.transparent = (blocks[1] & 1) != 0;
                g.transparentIndex = blocks[4];
            }
            continue;
        }
        if (block != 0x2C)
            continue;
        g.getUI16(); // left and top are not applied
        g.getUI16();
        g.frameWidth = g.getUI16();
        g.frameHeight = g.getUI16();
        uint32_t framePacked = g.getUI8();
        g.table = global;
        g.tableCount = globalCount;
        // A local table replaces the global one even when it is cut short; the count is then 0.
        if (framePacked & 0x80) {
            int32_t localCount = 2 << (framePacked & 7);
            const uint8_t* local = g.getBytes(uint32_t(localCount) * 3);
            g.table = local;
            g.tableCount = local ? localCount : 0;
        }
        const bool wide = request->format == kHNImageXRGB8888 || request->format == kHNImageRGBX;
        // 16-bit rows are padded to an even number of pixels: a width of 5 takes 12 bytes.
        const uint32_t rowBytes = wide ? screenW * 4 : ((screenW + 1) & ~1u) * 2;
        if (screenH == 0 || rowBytes == 0 || !request->allocator)
            break;
        result->size = rowBytes * screenH;
        result->pixels = request->allocator(request->allocatorData, result->size);
        // Success depends on getting the buffer, so a stream that breaks off midway still returns
        // the pixels decoded so far.
        if (result->pixels) {
            g.decodeImage(request->format, static_cast<uint8_t*>(result->pixels),
                result->size / screenH, screenW, screenH, (framePacked & 0x40) != 0);
            ok = 1;
        }
        break;
    }
    // The decoder has no destructor, so the loop above leaves by break and not by return.
    g.finalize();
    return ok;
}
