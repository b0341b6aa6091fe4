// Memory-stream operations: positioning over the block list, reads and writes that cross
// block boundaries, growth by whole blocks and release. A fixed stream has one caller block
// and no list; a growable one owns its list, the first block sharing the list's allocation.
#include "kmstream_mem.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

LPSTREAMHANDLE Record(MHandle handle) { return static_cast<LPSTREAMHANDLE>(handle); }

// A null result marks a fixed stream. Callers branch on it, because `para` may be read as a block
// list only for the growable kind.
LPMEMLISTHANDLE BlockList(LPSTREAMHANDLE stream)
{
    return stream->paratype == MSTREAM_PARATYPE_GROWABLE
        ? static_cast<LPMEMLISTHANDLE>(stream->para)
        : nullptr;
}

// The data bytes follow the block header in the same allocation, so this address also identifies
// the block: KMStreamMemTell compares it with the stream's handle.
MByte* BlockData(LPMEMORYBLOCK block) { return reinterpret_cast<MByte*>(block + 1); }

// Moves the list's current block and the stream's data pointer, size and offset together. Copying
// uses the stream's fields while advancing uses the list's, so changing one alone would split the
// position in two.
void MakeCurrent(LPSTREAMHANDLE stream, LPMEMLISTHANDLE list, LPMEMORYBLOCK block, MLong offset)
{
    list->pCurMemBlock = block;
    stream->handle = BlockData(block);
    stream->pty.mem_pty.size = block->nSize;
    stream->pty.mem_pty.off_set = offset;
}

} // namespace

MLong KMStreamMemGetSize(MHandle StreamHandle) { return Record(StreamHandle)->lDataLen; }

// Clamps the position to 0..lDataLen, so a later write cannot leave a gap after the existing data.
void KMStreamMemSetPointer(MHandle StreamHandle, MLong Offset)
{
    LPSTREAMHANDLE stream = Record(StreamHandle);
    MLong p = std::max(std::min(Offset, stream->lDataLen), MLong{0});
    LPMEMLISTHANDLE list = BlockList(stream);
    if (list == nullptr) {
        stream->pty.mem_pty.off_set = p;
        return;
    }
    // A position on a block boundary stays at the end of the earlier block.
    for (LPMEMORYBLOCK block = list->head; block != nullptr; block = block->next) {
        // With 16384-byte blocks, position 20000 fails here once, drops to 3616 and lands in the
        // second block; position 16384 stays in the first at offset 16384.
        if (p <= block->nSize) {
            MakeCurrent(stream, list, block, p);
            return;
        }
        p -= block->nSize;
    }
}

// The offset counts within the current block only, so the sizes of the blocks before it are added
// by walking the list.
MLong KMStreamMemTell(MHandle StreamHandle)
{
    LPSTREAMHANDLE stream = Record(StreamHandle);
    LPMEMLISTHANDLE list = BlockList(stream);
    if (list == nullptr)
        return stream->pty.mem_pty.off_set;
    MLong before = 0;
    for (LPMEMORYBLOCK block = list->head; block != nullptr && BlockData(block) != stream->handle;
         block = block->next)
        before += block->nSize;
    return before + stream->pty.mem_pty.off_set;
}

// Returns 1 for an unknown origin and leaves the position alone. An out-of-range target is clamped
// and still returns 0.
MLong KMStreamMemSeek(MHandle StreamHandle, MShort Start, MLong Offset)
{
    LPSTREAMHANDLE stream = Record(StreamHandle);
    int64_t target;
    switch (Start) {
    case MSTREAM_SEEK_BEGIN:
        target = Offset;
        break;
    case MSTREAM_SEEK_END:
        target = int64_t{stream->lDataLen} + Offset;
        break;
    case MSTREAM_SEEK_CUR:
        target = int64_t{KMStreamMemTell(StreamHandle)} + Offset;
        break;
    default:
        return 1;
    }
    // Clamped here already, so an offset near the 32-bit limits cannot wrap past the ends.
    target = std::clamp<int64_t>(target, 0, stream->lDataLen);
    KMStreamMemSetPointer(StreamHandle, static_cast<MLong>(target));
    return 0;
}

// Returns the bytes stored, which is less than Size when a fixed block is full or a new block
// cannot be allocated.
MLong KMStreamMemWrite(MHandle StreamHandle, MPVoid pBuf, MLong Size)
{
    LPSTREAMHANDLE stream = Record(StreamHandle);
    LPMEMLISTHANDLE list = BlockList(stream);
    auto source = static_cast<const MByte*>(pBuf);
    MLong written = 0;
    while (written < Size) {
        MLong room = stream->pty.mem_pty.size - stream->pty.mem_pty.off_set;
        // The switch happens only while bytes remain, so a write that exactly fills a block
        // allocates nothing further.
        if (room <= 0) {
            if (list == nullptr)
                break;
            LPMEMORYBLOCK current = list->pCurMemBlock;
            // After a seek backwards a following block may already exist; it is reused, and only
            // the last block gets a new successor.
            if (current->next == nullptr) {
                auto block = static_cast<LPMEMORYBLOCK>(
                    calloc(1, sizeof(MEMORYBLOCK) + KMSTREAM_MEM_BLOCK_SIZE));
                if (block == nullptr)
                    break;
                block->nSize = KMSTREAM_MEM_BLOCK_SIZE;
                current->next = block;
                stream->lTotalLen += KMSTREAM_MEM_BLOCK_SIZE;
            }
            MakeCurrent(stream, list, current->next, 0);
            continue;
        }
        MLong chunk = std::min(room, Size - written);
        memcpy(static_cast<MByte*>(stream->handle) + stream->pty.mem_pty.off_set, source + written,
            static_cast<size_t>(chunk));
        stream->pty.mem_pty.off_set += chunk;
        written += chunk;
    }
    // Overwriting must not shorten the stream: with 100 bytes held, writing 20 at position 10 ends
    // at 30 and the length stays 100.
    stream->lDataLen = std::max(stream->lDataLen, KMStreamMemTell(StreamHandle));
    return written;
}

MLong KMStreamMemRead(MHandle StreamHandle, MPVoid pBuf, MLong Size)
{
    LPSTREAMHANDLE stream = Record(StreamHandle);
    LPMEMLISTHANDLE list = BlockList(stream);
    if (list != nullptr) {
        // Blocks are allocated whole, so the last can reach beyond the written data; the limit is
        // the data length. A fixed stream is bounded by its block size in the loop.
        Size = std::min(Size, stream->lDataLen - KMStreamMemTell(StreamHandle));
        if (Size <= 0)
            return 0;
    }
    auto target = static_cast<MByte*>(pBuf);
    MLong read = 0;
    while (read < Size) {
        MLong available = stream->pty.mem_pty.size - stream->pty.mem_pty.off_set;
        // A position left at the end of a block moves to the next one here, before anything is
        // copied.
        if (available <= 0) {
            if (list == nullptr || list->pCurMemBlock->next == nullptr)
                break;
            MakeCurrent(stream, list, list->pCurMemBlock->next, 0);
            continue;
        }
        MLong chunk = std::min(available, Size - read);
        memcpy(target + read,
            static_cast<const MByte*>(stream->handle) + stream->pty.mem_pty.off_set,
            static_cast<size_t>(chunk));
        stream->pty.mem_pty.off_set += chunk;
        read += chunk;
    }
    return read;
}

MBool KMStreamMemClose(MHandle StreamHandle)
{
    LPSTREAMHANDLE stream = Record(StreamHandle);
    LPMEMLISTHANDLE list = BlockList(stream);
    if (list != nullptr) {
        // The first block lives in the list's own allocation; the later ones are freed singly.
        LPMEMORYBLOCK block = list->head->next;
        while (block != nullptr) {
            LPMEMORYBLOCK next = block->next;
            free(block);
            block = next;
        }
        free(list);
    }
    // For a fixed stream only this record is freed; the memory block remains the caller's.
    free(stream);
    return MTrue;
}
