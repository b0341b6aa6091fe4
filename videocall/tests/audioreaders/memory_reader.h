// File-reader operations over bytes held in memory, answering as the OS abstraction's reader
// does (a short read answers 0x40000001 with the count read, a seek outside the file fails),
// for damaged files built in a test and for the fuzz targets. Every read stays within the
// bytes: a reader that asks past them gets what is there.
#ifndef VIDEOCALL_TESTS_AUDIOREADERS_MEMORY_READER_H
#define VIDEOCALL_TESTS_AUDIOREADERS_MEMORY_READER_H

#include "M4OSA_FileCommon.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace audiotest {

struct MemoryFile {
    std::vector<uint8_t> data;
    int64_t pos = 0;
    int closes = 0;
    int64_t reads = 0; // calls of the read operation, for tests of the work a header costs
};

inline MemoryFile* mem(M4OSA_Context c) { return static_cast<MemoryFile*>(c); }

inline M4OSA_ERR memRead(M4OSA_Context c, M4OSA_UInt8* buffer, M4OSA_UInt32* size)
{
    MemoryFile* f = mem(c);
    ++f->reads;
    const int64_t left = int64_t(f->data.size()) - f->pos;
    const M4OSA_UInt32 n = left <= 0 ? 0 : (int64_t(*size) < left ? *size : M4OSA_UInt32(left));
    if (n != 0) {
        std::memcpy(buffer, f->data.data() + f->pos, n);
    }
    f->pos += n;
    const bool shortRead = n < *size;
    *size = n;
    return shortRead ? M4WAR_FILE_EOF : M4NO_ERROR;
}

inline M4OSA_ERR memSeek(M4OSA_Context c, M4OSA_FileSeekAccessMode mode, M4OSA_Int32* position)
{
    MemoryFile* f = mem(c);
    int64_t base = mode == M4OSA_kFileSeekBeginning ? 0
        : mode == M4OSA_kFileSeekEnd                ? int64_t(f->data.size())
        : mode == M4OSA_kFileSeekCurrent            ? f->pos
                                                    : -1;
    if (base < 0) {
        return M4ERR_PARAMETER;
    }
    const int64_t to = base + *position;
    // As stdio: before the start fails, past the end is allowed (reads then bring nothing).
    if (to < 0) {
        return M4ERR_FILE_INVALID_POSITION;
    }
    f->pos = to;
    *position = M4OSA_Int32(to);
    return M4NO_ERROR;
}

inline M4OSA_ERR memGetOption(M4OSA_Context c, M4OSA_OptionID option, M4OSA_DataOption value)
{
    MemoryFile* f = mem(c);
    switch (option) {
    case M4OSA_kFileReadGetFileSize:
        *static_cast<M4OSA_UInt32*>(value) = M4OSA_UInt32(f->data.size());
        return M4NO_ERROR;
    case M4OSA_kFileReadGetFilePosition:
        *static_cast<M4OSA_UInt32*>(value) = M4OSA_UInt32(f->pos);
        return M4NO_ERROR;
    default:
        return M4ERR_NOT_IMPLEMENTED;
    }
}

inline M4OSA_ERR memClose(M4OSA_Context c)
{
    mem(c)->closes++;
    return M4NO_ERROR;
}

inline M4OSA_ERR memOpen(M4OSA_Context*, const M4OSA_Char*, M4OSA_UInt32)
{
    return M4ERR_FILE_NOT_FOUND;
}

inline M4OSA_ERR memSetOption(M4OSA_Context, M4OSA_OptionID, M4OSA_DataOption)
{
    return M4ERR_NOT_IMPLEMENTED;
}

inline constexpr M4OSA_FileReaderOps kMemoryReaderOps{
    memOpen, memRead, memSeek, memClose, memSetOption, memGetOption};

} // namespace audiotest

#endif
