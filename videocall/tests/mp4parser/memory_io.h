// The parser's I/O functions over a file held in memory, as the reader shells give them over a
// file: reads past the end store a read error in the parser, allocations are counted so that a
// test can bound what a damaged file makes the parser hold.
#ifndef VIDEOCALL_TESTS_MP4PARSER_MEMORY_IO_H
#define VIDEOCALL_TESTS_MP4PARSER_MEMORY_IO_H

#include "M43GPR_Parser.h"

#include "zjx/base/byte_cursor.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace mp4test {

// Stored when a read or seek runs past the end of the file.
constexpr M4OSA_ERR kReadPastEnd = 0x80010005;

// live is the sum of the sizes in blocks and peak the highest value live has reached. Nothing here
// lowers peak again, so it carries over from one opened file to the next unless the test resets
// it.
struct Allocations {
    std::map<void*, size_t> blocks;
    size_t live = 0;
    size_t peak = 0;
};

// One instance for the whole program, because the allocate and release functions ignore their
// context argument.
inline Allocations& allocations()
{
    static Allocations a;
    return a;
}

// The functions below keep pos between 0 and data.size(), so the subtraction in rest() cannot
// wrap.
struct MemoryFile {
    std::vector<uint8_t> data;
    size_t pos = 0;
    M43GPR_Context parser = nullptr;
    // Counts calls of seekFromBeginning, refused ones included; relative seeks and skips are not
    // counted.
    size_t seeks = 0;

    // The reading functions return plain values, so a failure reaches the parser through its
    // stored error. Before a parser is set this does nothing.
    void fail()
    {
        if (parser != nullptr) {
            (void)M43GPR_setReadError(parser, kReadPastEnd);
        }
    }
    zjx::ByteReader rest() const { return zjx::ByteReader(data.data() + pos, data.size() - pos); }
};

inline MemoryFile* file(M4OSA_Context io) { return static_cast<MemoryFile*>(io); }

// Decodes through a temporary cursor, so pos has to be advanced by hand. With three bytes left, a
// 32-bit read returns 0, stores the error and leaves pos at the end, where isEndOfFile answers
// true.
template <typename T, bool (zjx::ByteReader::*read)(T&)> T take(M4OSA_Context io)
{
    MemoryFile* f = file(io);
    zjx::ByteReader r = f->rest();
    T v{};
    if (!(r.*read)(v)) {
        f->pos = f->data.size();
        f->fail();
        return 0;
    }
    f->pos += sizeof(T);
    return v;
}

inline M43GPR_IoFunctions memoryIo()
{
    M43GPR_IoFunctions io{};
    io.getByte
        = [](M4OSA_Context c) -> M4OSA_UInt8 { return take<uint8_t, &zjx::ByteReader::u8>(c); };
    // Stops at either end without an error, unlike seekRelative: at position 8 of 10 bytes, a skip
    // of 5 ends at 10. The sum is made in 64 bits so that a negative n works.
    io.skip = [](M4OSA_Context c, M4OSA_Int32 n) {
        MemoryFile* f = file(c);
        int64_t p = int64_t(f->pos) + n;
        f->pos = p < 0 ? 0 : p > int64_t(f->data.size()) ? f->data.size() : size_t(p);
    };
    io.isEndOfFile
        = [](M4OSA_Context c) -> M4OSA_Int32 { return file(c)->pos >= file(c)->data.size(); };
    io.seekToBeginning = [](M4OSA_Context c) { file(c)->pos = 0; };
    io.seekToEnd = [](M4OSA_Context c) { file(c)->pos = file(c)->data.size(); };
    // A refused relative seek leaves the position where it was; a refused seekFromBeginning moves
    // it to the end.
    io.seekRelative = [](M4OSA_Context c, M4OSA_Int32 n) {
        MemoryFile* f = file(c);
        int64_t p = int64_t(f->pos) + n;
        if (p < 0 || p > int64_t(f->data.size())) {
            f->fail();
            return;
        }
        f->pos = size_t(p);
    };
    io.seekFromBeginning = [](M4OSA_Context c, M4OSA_UInt32 p) {
        MemoryFile* f = file(c);
        f->seeks++;
        if (p > f->data.size()) {
            f->pos = f->data.size();
            f->fail();
            return;
        }
        f->pos = p;
    };
    io.getNBytes = [](M4OSA_Context c, void* out, M4OSA_UInt32 n) -> M4OSA_Int32 {
        MemoryFile* f = file(c);
        zjx::ByteReader r = f->rest();
        if (!r.bytes(out, n)) {
            f->pos = f->data.size();
            f->fail();
            return -1;
        }
        f->pos += n;
        return M4OSA_Int32(n);
    };
    io.getLE16 = [](M4OSA_Context c) -> M4OSA_UInt16 {
        return take<uint16_t, &zjx::ByteReader::u16le>(c);
    };
    io.getLE32 = [](M4OSA_Context c) -> M4OSA_UInt32 {
        return take<uint32_t, &zjx::ByteReader::u32le>(c);
    };
    // Consumes eight bytes but returns the low 32 bits: 0x0000000100000002 gives 2.
    io.getLE64 = [](M4OSA_Context c) -> M4OSA_UInt32 {
        return M4OSA_UInt32(take<uint64_t, &zjx::ByteReader::u64le>(c));
    };
    io.getBE16 = [](M4OSA_Context c) -> M4OSA_UInt16 {
        return take<uint16_t, &zjx::ByteReader::u16be>(c);
    };
    io.getBE32 = [](M4OSA_Context c) -> M4OSA_UInt32 {
        return take<uint32_t, &zjx::ByteReader::u32be>(c);
    };
    io.getBE64 = [](M4OSA_Context c) -> M4OSA_UInt32 {
        return M4OSA_UInt32(take<uint64_t, &zjx::ByteReader::u64be>(c));
    };
    io.allocate = [](M4OSA_Context, M4OSA_UInt32 size, const M4OSA_Char*) -> void* {
        void* p = std::malloc(size);
        if (p != nullptr) {
            Allocations& a = allocations();
            a.blocks[p] = size;
            a.live += size;
            a.peak = a.live > a.peak ? a.live : a.peak;
        }
        return p;
    };
    // The size comes from blocks, since the caller gives none. A pointer that is not recorded,
    // null included, leaves the counts alone.
    io.release = [](M4OSA_Context, void* p) {
        Allocations& a = allocations();
        auto it = a.blocks.find(p);
        if (it != a.blocks.end()) {
            a.live -= it->second;
            a.blocks.erase(it);
        }
        std::free(p);
    };
    return io;
}

// A parser opened over a file in memory; closed and freed with it.
struct OpenedFile {
    MemoryFile file;
    M43GPR_IoFunctions io = memoryIo();
    M43GPR_Context parser = nullptr;
    M4OSA_ERR openResult = 0;

    explicit OpenedFile(std::vector<uint8_t> bytes, bool progressive = false, bool fast = false,
        M4OSA_Int32 maxMoov = 0, bool discardAudio = false)
    {
        file.data = std::move(bytes);
        if (M43GPR_init(&parser, &io) != 0) {
            return;
        }
        // Set before the open, so that read errors met while opening are stored too.
        file.parser = parser;
        (void)M43GPR_setFastOpenMode(parser, fast);
        (void)M43GPR_setMaxMoovSize(parser, maxMoov);
        (void)M43GPR_discardAudio(parser, discardAudio);
        openResult = M43GPR_open(parser, M4OSA_Int32(file.data.size()), &file, progressive);
    }
    // Runs before the members are destroyed, so the file and its functions still exist while the
    // parser closes.
    ~OpenedFile()
    {
        if (parser != nullptr) {
            (void)M43GPR_close(parser);
            (void)M43GPR_cleanUp(parser);
        }
    }
    // A copy would close and free the same parser a second time.
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
};

} // namespace mp4test

#endif
