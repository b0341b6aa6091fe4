// The MStream interface: opening file and memory streams, dispatch of every operation on
// the record's kind (stdio for files, KMStreamMem for memory), stream-to-stream copy and the
// file operations by name, whose wide forms convert their paths to narrow text first.
#include "mstream.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kmstream_mem.h"
#include "mstring.h"

namespace {

constexpr MLong kWidePathChars = 256; // 255 characters and the terminator
constexpr MLong kCopyChunk = 4096;
constexpr size_t kFileCopyChunk = 1024;

const char* const rgMode[] = {"rb", "wb", "ab", "rb+", "wb+", "ab+"};

const char* ModeString(MWord mode) { return mode >= 1 && mode <= 6 ? rgMode[mode - 1] : rgMode[0]; }

LPSTREAMHANDLE Record(HMSTREAM stream) { return reinterpret_cast<LPSTREAMHANDLE>(stream); }

bool IsFile(HMSTREAM stream)
{
    return stream != nullptr && Record(stream)->flag == MSTREAM_KIND_FILE;
}

bool IsMemory(HMSTREAM stream)
{
    return stream != nullptr && Record(stream)->flag == MSTREAM_KIND_MEMORY;
}

FILE* File(HMSTREAM stream) { return static_cast<FILE*>(Record(stream)->handle); }

// A wide path as the phone's narrow one: each unit's low byte, at most 255 of them.
struct NarrowPath {
    explicit NarrowPath(const MWChar* wide)
    {
        text[0] = 0;
        if (wide != nullptr)
            MWCharToChar(wide, text, kWidePathChars);
    }
    MChar text[kWidePathChars];
};

} // namespace

HMSTREAM MStreamOpenFromMemoryBlock(MPVoid mem, MLong mem_size)
{
    auto stream = static_cast<LPSTREAMHANDLE>(calloc(1, sizeof(STREAMHANDLE)));
    if (stream == nullptr)
        return nullptr;
    stream->flag = MSTREAM_KIND_MEMORY;
    if (mem != nullptr) {
        stream->handle = mem;
        stream->pty.mem_pty.size = mem_size;
        stream->lDataLen = stream->lTotalLen = mem_size;
        return reinterpret_cast<HMSTREAM>(stream);
    }
    MLong block_size
        = mem_size >= 1 && mem_size <= KMSTREAM_MEM_BLOCK_SIZE ? mem_size : KMSTREAM_MEM_BLOCK_SIZE;
    // One allocation: the list record, the first block's header and its data. Zeroed, so the
    // bytes a new stream reports as its data are not leftovers of the heap.
    auto list = static_cast<LPMEMLISTHANDLE>(
        calloc(1, sizeof(MEMLISTHANDLE) + sizeof(MEMORYBLOCK) + static_cast<size_t>(block_size)));
    if (list == nullptr) {
        free(stream);
        return nullptr;
    }
    auto first = reinterpret_cast<LPMEMORYBLOCK>(list + 1);
    first->nSize = block_size;
    list->head = list->pCurMemBlock = first;
    stream->handle = first + 1;
    stream->pty.mem_pty.size = block_size;
    stream->paratype = MSTREAM_PARATYPE_GROWABLE;
    stream->para = list;
    stream->lDataLen = stream->lTotalLen = block_size;
    return reinterpret_cast<HMSTREAM>(stream);
}

HMSTREAM MStreamOpenFromFileS(const MChar* path, MWord mode)
{
    if (path == nullptr)
        return nullptr;
    FILE* file = fopen(path, ModeString(mode));
    if (file == nullptr)
        return nullptr;
    auto stream = static_cast<LPSTREAMHANDLE>(calloc(1, sizeof(STREAMHANDLE)));
    if (stream == nullptr) {
        fclose(file);
        return nullptr;
    }
    stream->flag = MSTREAM_KIND_FILE;
    stream->handle = file;
    return reinterpret_cast<HMSTREAM>(stream);
}

HMSTREAM MStreamOpenFromFileW(const MWChar* path, MWord mode)
{
    if (path == nullptr)
        return nullptr;
    return MStreamOpenFromFileS(NarrowPath(path).text, mode);
}

HMSTREAM MStreamFileCreateS(const MChar* path)
{
    return MStreamOpenFromFileS(path, MSTREAM_MODE_WRITE);
}

HMSTREAM MStreamFileCreateW(const MWChar* path)
{
    return MStreamOpenFromFileW(path, MSTREAM_MODE_WRITE);
}

MLong MStreamTell(HMSTREAM hStream)
{
    if (IsFile(hStream))
        return static_cast<MLong>(ftell(File(hStream)));
    if (IsMemory(hStream))
        return KMStreamMemTell(hStream);
    return 0;
}

MLong MStreamSeek(HMSTREAM hStream, MShort start, MLong offset)
{
    if (IsFile(hStream)) {
        int origin = start == MSTREAM_SEEK_END ? SEEK_END
            : start == MSTREAM_SEEK_CUR        ? SEEK_CUR
                                               : SEEK_SET;
        return fseek(File(hStream), offset, origin) == 0 ? 0 : -1;
    }
    if (IsMemory(hStream))
        return KMStreamMemSeek(hStream, start, offset);
    return 0;
}

MBool MStreamFlush(HMSTREAM hStream)
{
    if (IsFile(hStream))
        return fflush(File(hStream)) == 0 ? MTrue : MFalse;
    if (IsMemory(hStream))
        return MTrue;
    return MFalse;
}

// A negative size is refused (0 bytes) rather than handed to stdio as a huge count.
MLong MStreamWrite(HMSTREAM hStream, MPVoid buf, MLong size)
{
    if (size <= 0)
        return 0;
    if (IsFile(hStream))
        return static_cast<MLong>(fwrite(buf, 1, static_cast<size_t>(size), File(hStream)));
    if (IsMemory(hStream))
        return KMStreamMemWrite(hStream, buf, size);
    return 0;
}

MLong MStreamRead(HMSTREAM hStream, MPVoid buf, MLong size)
{
    if (size <= 0)
        return 0;
    if (IsFile(hStream))
        return static_cast<MLong>(fread(buf, 1, static_cast<size_t>(size), File(hStream)));
    if (IsMemory(hStream))
        return KMStreamMemRead(hStream, buf, size);
    return 0;
}

MLong MStreamGetSize(HMSTREAM hStream)
{
    if (IsFile(hStream)) {
        FILE* file = File(hStream);
        long position = ftell(file);
        fseek(file, 0, SEEK_END);
        long size = ftell(file);
        fseek(file, position, SEEK_SET);
        return static_cast<MLong>(size);
    }
    if (IsMemory(hStream))
        return KMStreamMemGetSize(hStream);
    return 0;
}

MBool MStreamClose(HMSTREAM hStream)
{
    if (IsFile(hStream)) {
        int result = fclose(File(hStream));
        free(Record(hStream));
        return result == 0 ? MTrue : MFalse;
    }
    if (IsMemory(hStream))
        return KMStreamMemClose(hStream);
    return MFalse;
}

MLong MStreamSetSize(HMSTREAM hStream, MLong lSize)
{
    if (!IsMemory(hStream))
        return -1;
    LPSTREAMHANDLE stream = Record(hStream);
    MLong size = lSize < stream->lTotalLen ? lSize : stream->lTotalLen;
    stream->lDataLen = size < 0 ? 0 : size;
    return stream->lDataLen;
}

MLong MStreamCopy(HMSTREAM hSrcStream, HMSTREAM hDstStream, MLong nWriteSize)
{
    if (nWriteSize <= 0)
        return 0;
    auto buffer = static_cast<MByte*>(malloc(kCopyChunk));
    if (buffer == nullptr)
        return 0;
    MLong chunk = kCopyChunk;
    MLong total = 0;
    for (;;) {
        MLong request = nWriteSize >= kCopyChunk ? chunk : nWriteSize;
        MLong n = MStreamRead(hSrcStream, buffer, request);
        MLong w = MStreamWrite(hDstStream, buffer, n);
        total += w;
        chunk = n;
        if (w != n || n == nWriteSize || n == 0)
            break;
        nWriteSize -= n;
    }
    free(buffer);
    return total;
}

MBool MStreamFileExistsS(const MChar* fullpath)
{
    if (fullpath == nullptr)
        return MFalse;
    FILE* file = fopen(fullpath, rgMode[0]);
    if (file == nullptr)
        return MFalse;
    fclose(file);
    return MTrue;
}

MBool MStreamFileExistsW(const MWChar* fullpath)
{
    if (fullpath == nullptr)
        return MFalse;
    return MStreamFileExistsS(NarrowPath(fullpath).text);
}

MBool MStreamFileCopyS(const MChar* dst_file_para, const MChar* src_file_para, MBool)
{
    if (dst_file_para == nullptr || src_file_para == nullptr)
        return MFalse;
    FILE* source = fopen(src_file_para, "rb");
    if (source == nullptr)
        return MFalse;
    FILE* destination = fopen(dst_file_para, "wb");
    if (destination == nullptr) {
        fclose(source);
        return MFalse;
    }
    MByte buffer[kFileCopyChunk];
    for (;;) {
        size_t n = fread(buffer, 1, sizeof buffer, source);
        if (n == 0)
            break;
        if (fwrite(buffer, 1, n, destination) < n)
            break;
    }
    bool complete = feof(source) != 0 && ferror(source) == 0;
    fclose(source);
    // A destination that cannot be closed cleanly lost its last bytes.
    if (fclose(destination) != 0)
        complete = false;
    return complete ? MTrue : MFalse;
}

MBool MStreamFileCopyW(
    const MWChar* dst_file_para, const MWChar* src_file_para, MBool bFailIfExists)
{
    if (dst_file_para == nullptr || src_file_para == nullptr)
        return MFalse;
    return MStreamFileCopyS(
        NarrowPath(dst_file_para).text, NarrowPath(src_file_para).text, bFailIfExists);
}

MBool MStreamFileDeleteS(const MChar* file_para)
{
    if (file_para == nullptr)
        return MFalse;
    return remove(file_para) == 0 ? MTrue : MFalse;
}

MBool MStreamFileDeleteW(const MWChar* file_para)
{
    if (file_para == nullptr)
        return MFalse;
    return MStreamFileDeleteS(NarrowPath(file_para).text);
}

MBool MStreamFileMoveS(const MChar* dst_file_para, const MChar* src_file_para)
{
    if (dst_file_para == nullptr || src_file_para == nullptr)
        return MFalse;
    return rename(src_file_para, dst_file_para) == 0 ? MTrue : MFalse;
}

MBool MStreamFileRenameS(const MChar* old_file_para, const MChar* new_file_para)
{
    if (old_file_para == nullptr || new_file_para == nullptr)
        return MFalse;
    return rename(old_file_para, new_file_para) == 0 ? MTrue : MFalse;
}

MLong MStreamFileGetSizeS(const MChar* file_para)
{
    struct stat info;
    if (file_para == nullptr || stat(file_para, &info) != 0)
        return -1;
    return static_cast<MLong>(static_cast<uint32_t>(info.st_size & 0xFFFFFFFF));
}
