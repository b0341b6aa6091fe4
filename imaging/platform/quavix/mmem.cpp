// Arena allocator and memory primitives of the imaging platform base. The whole state of an
// arena is its buffer: a chain of cells from the first header to the end header, walked
// linearly on every allocation and free. The arena never owns or frees the buffer.
#include "mmem.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr MLong kHeaderSize = sizeof(KM_MEMPOOLCELLHEADER);
// Cells start and end on 8-byte boundaries, so with the 8-byte header every block is aligned
// for the 64-bit values and host pointers the engines keep in it (the phone needed only 4).
constexpr MLong kAlign = 8;
static_assert(kHeaderSize % kAlign == 0);
constexpr MLong kEndMark = -1;
// A split leaves a free cell behind the block only when it holds at least this many bytes.
constexpr MLong kMinSplitRemainder = 32;

LPKM_MEMPOOLCELLHEADER NextCell(LPKM_MEMPOOLCELLHEADER cell)
{
    return reinterpret_cast<LPKM_MEMPOOLCELLHEADER>(
        reinterpret_cast<MByte*>(cell) + kHeaderSize + cell->lSize);
}

MByte* CellData(LPKM_MEMPOOLCELLHEADER cell)
{
    return reinterpret_cast<MByte*>(cell) + kHeaderSize;
}

} // namespace

MHandle MMemMgrCreate(MPVoid pMem, MLong nMemSize)
{
    if (pMem == nullptr)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(pMem);
    uintptr_t aligned = (start + kAlign - 1) & ~uintptr_t{kAlign - 1};
    int64_t usable
        = (int64_t{nMemSize} - static_cast<int64_t>(aligned - start)) & ~int64_t{kAlign - 1};
    int64_t first = usable - 2 * kHeaderSize;
    if (first <= 0)
        return nullptr;
    auto head = reinterpret_cast<LPKM_MEMPOOLCELLHEADER>(aligned);
    head->lSize = static_cast<MLong>(first);
    head->bIsUsed = 0;
    LPKM_MEMPOOLCELLHEADER end = NextCell(head);
    end->lSize = kEndMark;
    end->bIsUsed = 0;
    return head;
}

void MMemMgrDestroy(MHandle) { }

MPVoid MMemAllocStatic(MHandle hContext, MDWord dwSize)
{
    if (hContext == nullptr || dwSize == 0)
        return nullptr;
    // Wider arithmetic: a request near 4 GiB must fail, not wrap to a small one.
    int64_t request = (int64_t{dwSize} + kAlign - 1) & ~int64_t{kAlign - 1};
    for (auto cell = static_cast<LPKM_MEMPOOLCELLHEADER>(hContext); cell->lSize != kEndMark;
         cell = NextCell(cell)) {
        if (cell->bIsUsed != 0 || cell->lSize < request)
            continue;
        int64_t remainder = cell->lSize - request - kHeaderSize;
        if (remainder >= kMinSplitRemainder) {
            auto rest = reinterpret_cast<LPKM_MEMPOOLCELLHEADER>(CellData(cell) + request);
            rest->lSize = static_cast<MLong>(remainder);
            rest->bIsUsed = 0;
            cell->lSize = static_cast<MLong>(request);
        }
        cell->bIsUsed = 1;
        return CellData(cell);
    }
    return nullptr;
}

void MMemFreeStatic(MHandle hContext, MPVoid pMem)
{
    if (hContext == nullptr || pMem == nullptr)
        return;
    LPKM_MEMPOOLCELLHEADER previous = nullptr;
    for (auto cell = static_cast<LPKM_MEMPOOLCELLHEADER>(hContext); cell->lSize != kEndMark;
         previous = cell, cell = NextCell(cell)) {
        if (CellData(cell) != pMem)
            continue;
        cell->bIsUsed = 0;
        LPKM_MEMPOOLCELLHEADER next = NextCell(cell);
        if (next->lSize != kEndMark && next->bIsUsed == 0)
            cell->lSize += next->lSize + kHeaderSize;
        if (previous != nullptr && previous->bIsUsed == 0)
            previous->lSize += cell->lSize + kHeaderSize;
        return;
    }
}

MPVoid MMemAlloc(MHandle hContext, MLong size)
{
    if (hContext != nullptr)
        return MMemAllocStatic(hContext, static_cast<MDWord>(size));
    return malloc(static_cast<size_t>(size));
}

void MMemFree(MHandle hContext, MPVoid pMem)
{
    if (hContext != nullptr)
        MMemFreeStatic(hContext, pMem);
    else
        free(pMem);
}

MPVoid MMemRealloc(MHandle, MPVoid pMem, MLong size)
{
    return realloc(pMem, static_cast<size_t>(size));
}

MPVoid MHugeMemAlloc(MHandle, MLong size) { return malloc(static_cast<size_t>(size)); }

MPVoid MHugeMemReAlloc(MHandle, MPVoid pMem, MLong size)
{
    return realloc(pMem, static_cast<size_t>(size));
}

void MHugeMemFree(MHandle, MHandle hMem) { free(hMem); }

MPVoid MHugeMemLock(MHandle, MHandle hMem) { return hMem; }

void MHugeMemUnlock(MHandle, MHandle) { }

MHandle MCodeAlloc(MDWord dwSize)
{
    if (dwSize == 0)
        return nullptr;
    auto code = static_cast<LPCODE>(malloc(sizeof(CODE)));
    if (code == nullptr)
        return nullptr;
    code->dwSize = dwSize;
    code->p = mmap(nullptr, dwSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (code->p == MAP_FAILED) {
        free(code);
        return nullptr;
    }
    return code;
}

MPVoid MCodeLock(MHandle hCode, MDWord dwSize)
{
    auto code = static_cast<LPCODE>(hCode);
    if (code == nullptr)
        return nullptr;
    return mlock(code->p, dwSize) == 0 ? code->p : nullptr;
}

void MCodeUnlock(MHandle hCode, MDWord)
{
    auto code = static_cast<LPCODE>(hCode);
    if (code == nullptr)
        return;
    // The recorded length, not the caller's: the pages are exactly what MCodeAlloc mapped.
    auto begin = static_cast<char*>(code->p);
    munlock(begin, code->dwSize);
    // The compiler's cache flush is the ARM cache-flush system call on the phone.
    __builtin___clear_cache(begin, begin + code->dwSize);
    mprotect(begin, code->dwSize, PROT_READ | PROT_EXEC);
    msync(begin, code->dwSize, MS_SYNC | MS_INVALIDATE);
}

void MCodeFree(MHandle hCode)
{
    auto code = static_cast<LPCODE>(hCode);
    if (code == nullptr)
        return;
    if (code->p != nullptr)
        munmap(code->p, code->dwSize);
    free(code);
}

MPVoid MMemCpy(MPVoid dst, const void* src, MLong size)
{
    return memcpy(dst, src, static_cast<size_t>(size));
}

MPVoid MMemMove(MPVoid dst, MPVoid src, MLong size)
{
    return memmove(dst, src, static_cast<size_t>(size));
}

MPVoid MMemSet(MPVoid mem, MByte val, MLong size)
{
    return memset(mem, val, static_cast<size_t>(size));
}

MLong MMemCmp(MPVoid buf1, MPVoid buf2, MLong size)
{
    return memcmp(buf1, buf2, static_cast<size_t>(size));
}
