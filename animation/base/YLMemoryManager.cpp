// Page heap of the animation runtime: boundary-tagged chunks of whole pages in 30 binned free
// lists, a top chunk consumed last, host regions after that, and one-page chunks cut into the
// slots of 41 size classes for small requests.
#include "YLMemoryManager.h"

#include <cstring>
#include <new>

#if defined(YL_HEAP_POISONING)
#include <sanitizer/asan_interface.h>
#endif

// Serves requests out of a caller's buffer and, where callbacks and growthLimit allow, out of host
// memory. Small requests take a slot from the first page of their class with room; larger ones
// take whole chunks. A class page is itself a one-page chunk, so both paths meet in _allocBlocks
// and _freeBlocks. A block's address alone tells free which kind it is and leads to its heap, so
// no heap argument is needed. Regions, direct blocks and _adjustUsedSize share one counter,
// hostBytesInUse, and each change to it has to be undone by the same amount.
const uint16_t kSizeClasses[kYLSizeClassCount] = {4, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96,
    104, 112, 120, 128, 144, 160, 176, 184, 192, 200, 208, 224, 232, 248, 264, 288, 312, 336, 368,
    400, 448, 504, 576, 672, 808, 1008, 1352, 2024};

namespace {

// Entry i names the smallest class whose slots hold i * 8 bytes. For i = 17 that is 136 bytes: 128
// is too small, so the entry is 17, the class of 144 bytes. The search relies on kSizeClasses
// being in ascending order, and the last entry, 253, stands for 2024 bytes, the largest class.
std::array<uint8_t, 254> buildClassIndexes()
{
    std::array<uint8_t, 254> table{};
    for (int i = 0; i < 254; ++i) {
        int c = 0;
        while (c < kYLSizeClassCount - 1 && kSizeClasses[c] < i * 8)
            ++c;
        table[i] = static_cast<uint8_t>(c);
    }
    return table;
}

constexpr uint32_t kFlagMask = 0xF;
// The marker behind a region's last chunk counts as in use, so merging stops in front of it, and
// its fence flag ends a walk over the chunks.
constexpr uint32_t kFenceWord = kChunkFence | kChunkInUse;

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
uint8_t* bytes(uintptr_t a) { return reinterpret_cast<uint8_t*>(a); }
// Both rounding helpers mask bits, so `a` has to be a power of two.
uintptr_t roundUp(uintptr_t v, uintptr_t a) { return (v + a - 1) & ~(a - 1); }
uintptr_t roundDown(uintptr_t v, uintptr_t a) { return v & ~(a - 1); }

// Callers may touch [p, p + n) / may no longer touch it.
void openBytes([[maybe_unused]] const void* p, [[maybe_unused]] uintptr_t n)
{
#if defined(YL_HEAP_POISONING)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}
void closeBytes([[maybe_unused]] const void* p, [[maybe_unused]] uintptr_t n)
{
#if defined(YL_HEAP_POISONING)
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

// The bytes of a block a caller was given (its request), at most `usable`.
YL_HEAP_INTERNAL uint32_t openPrefix([[maybe_unused]] void* block, uint32_t usable)
{
#if defined(YL_HEAP_POISONING)
    // The sanitizer call gives the first closed byte, or null if none is closed. A request of 100
    // bytes sits in a 104-byte slot with 100 bytes open, so the result is 100; without poisoning
    // it is the full 104.
    if (void* closed = __asan_region_is_poisoned(block, usable))
        return static_cast<uint32_t>(addr(closed) - addr(block));
#endif
    return usable;
}

// A freed slot's link to the next freed one, little-endian in its first two bytes.
// Composed here: a freed slot is poisoned, readable only by YL_HEAP_INTERNAL code (not zjx::).
YL_HEAP_INTERNAL uint16_t slotLink(const uint8_t* slot)
{
    // Two bytes are enough because a link is an offset within the page, and they fit even the
    // 4-byte class. Offset 0 is the page's own header, so a zero link ends the list.
    return static_cast<uint16_t>(slot[0] | (slot[1] << 8));
}
YL_HEAP_INTERNAL void setSlotLink(uint8_t* slot, uint16_t link)
{
    slot[0] = static_cast<uint8_t>(link);
    slot[1] = static_cast<uint8_t>(link >> 8);
}

// The low four bits of the word hold flags, so a chunk's size has to stay a multiple of 16.
YL_HEAP_INTERNAL uint32_t chunkSize(const MemoryChunk* h) { return h->sizeAndFlags & ~kFlagMask; }
YL_HEAP_INTERNAL bool chunkInUse(const MemoryChunk* h)
{
    return (h->sizeAndFlags & kChunkInUse) != 0;
}
YL_HEAP_INTERNAL bool chunkFence(const MemoryChunk* h)
{
    return (h->sizeAndFlags & kChunkFence) != 0;
}
// The header lies in the 8 bytes before the data: the previous-size word, then the size word. With
// page-aligned data it therefore sits at the end of the preceding page, and the data itself starts
// on the boundary.
MemoryChunk* headerOf(uint8_t* data) { return reinterpret_cast<MemoryChunk*>(data - 8); }
uint8_t* dataOf(MemoryChunk* h) { return reinterpret_cast<uint8_t*>(h) + 8; }
YL_HEAP_INTERNAL MemoryChunk* nextChunk(MemoryChunk* h)
{
    return reinterpret_cast<MemoryChunk*>(reinterpret_cast<uint8_t*>(h) + chunkSize(h));
}
MemoryBin* linksOf(MemoryChunk* h) { return reinterpret_cast<MemoryBin*>(dataOf(h)); }
MemoryChunk* chunkOfLinks(MemoryBin* links) { return headerOf(reinterpret_cast<uint8_t*>(links)); }

// Up to 15 pages each bin holds one exact size. Bin 15 takes 16 to 23 pages, and each following
// bin spans 8 more: 24 pages give 15 + 8 / 8 = 16, and 127 give 28. From 128 pages on, everything
// shares the last bin. Because bins hold mixed sizes, a search still has to compare each chunk's
// size.
int binOfPages(uint32_t pages)
{
    if (pages <= 16)
        return static_cast<int>(pages) - 1;
    if (pages <= 127)
        return 15 + static_cast<int>((pages - 16) / 8);
    return kYLBinCount - 1;
}

MemoryClassPage* pageOf(void* block)
{
    return reinterpret_cast<MemoryClassPage*>(roundDown(addr(block), kYLPageSize));
}

} // namespace

const std::array<uint8_t, 254> kSizeClassIndexes = buildClassIndexes();

int YLMemory_sizeClassOf(uint32_t bytes)
{
    // Without this shortcut a request of 1 to 4 bytes would index entry 1 and get an 8-byte slot.
    // Zero bytes are served too, with a 4-byte slot. The table ends at 2024 bytes, so larger
    // values must not come here.
    if (bytes <= 4)
        return 0;
    return kSizeClassIndexes[(bytes + 7) / 8];
}

// ---- creation and destruction ----

YL_HEAP_INTERNAL YLMemoryManager* YLMemoryManager::create(void* buffer, uint32_t length)
{
    if (buffer == nullptr || length < kYLMinimumHeapBuffer)
        return nullptr;
    const uintptr_t recordSize = roundUp(sizeof(YLMemoryManagerImpl), 8);
    const uintptr_t begin = addr(buffer);
    const uintptr_t limit = begin + length;
    uintptr_t s = roundUp(begin, 8);
    uintptr_t p = roundUp(s, kYLPageSize);
    uintptr_t recordAt;
    uintptr_t areaStart;
    uintptr_t areaSize;
    // Both values are multiples of 8, so a gap under 4 means the buffer starts exactly on a page.
    // No room is then left in front for the first chunk's size word, and the record goes on that
    // page with the area starting after it. With a gap of 16 bytes and a larger record, the area
    // starts at the page and the record goes behind it.
    if (p - s >= 4 && p - s < recordSize + 4) {
        // The record does not fit in front of the first page with the first chunk's size word.
        areaStart = p;
        areaSize = roundDown(limit - recordSize - p, kYLPageSize);
        recordAt = areaStart + areaSize;
    } else {
        recordAt = s;
        // Only the 4 bytes of the first size word are reserved. The previous-size word in front of
        // it may overlap the record, which works because a region's first chunk keeps
        // kChunkPrevInUse and that word is neither read nor written.
        areaStart = roundUp(s + recordSize + 4, kYLPageSize);
        areaSize = roundDown(limit - areaStart, kYLPageSize);
    }
    auto* heap = new (bytes(recordAt)) YLMemoryManagerImpl();
    // With the record zeroed, regionAlloc is null and growthLimit is 0, so the heap stays within
    // its buffer until those settings are filled in.
    std::memset(static_cast<void*>(heap), 0, sizeof(YLMemoryManagerImpl));
    MemoryChunk* top = headerOf(bytes(areaStart));
    top->sizeAndFlags = static_cast<uint32_t>(areaSize) | kChunkPrevInUse;
    // The fence header takes the last 8 bytes of the area, which is why the record can start right
    // at the area's end.
    nextChunk(top)->sizeAndFlags = kFenceWord;
    heap->top = top;
    heap->topSize = static_cast<uint32_t>(areaSize);
    heap->builtInRegion
        = {buffer, length, bytes(areaStart), bytes(areaStart + areaSize), nullptr, 1};
    heap->bufferLength = length;
    // Each bin is the sentinel of a circular list, so linking and unlinking need no null checks.
    // An empty bin points to itself.
    for (MemoryBin& bin : heap->bins)
        bin.forward = bin.back = &bin;
    for (int i = 0; i < kYLSizeClassCount; ++i) {
        MemorySizeClass& c = heap->classes[i];
        c.heap = heap;
        c.slotSize = kSizeClasses[i];
        c.slotsPerPage = static_cast<uint16_t>(kYLClassPageRoom / kSizeClasses[i]);
    }
    // Nothing of the buffer is the caller's but the record, whose settings the embedder fills.
    closeBytes(buffer, length);
    openBytes(heap, sizeof(YLMemoryManagerImpl));
    return heap;
}

YL_HEAP_INTERNAL void YLMemoryManager::destroy(YLMemoryManager* manager)
{
    if (manager == nullptr)
        return;
    YLMemoryManagerImpl* heap = manager->impl();
    // The built-in region comes from the caller and is not handed to regionFree; the walk starts
    // with the host regions behind it. Host blocks from _allocDirect are not on this list and have
    // to be returned through freeDirect.
    MemoryRegion* region = heap->builtInRegion.next;
    heap->builtInRegion.next = nullptr;
    while (region != nullptr) {
        MemoryRegion* next = region->next; // the record lies inside the region
        heap->hostBytesInUse -= region->hostSize;
        // The bytes are opened before the host gets them back, since it may reuse them at once.
        openBytes(region->hostPointer, region->hostSize);
        if (heap->regionFree != nullptr)
            heap->regionFree(heap->context, region->hostPointer);
        region = next;
    }
    openBytes(heap->builtInRegion.hostPointer, heap->builtInRegion.hostSize);
}

// ---- public forms ----

void* YLMemoryManager::alloc(YLMemoryManager* heap, uint32_t n) { return heap->impl()->_alloc(n); }

void* YLMemoryManager::allocClear(YLMemoryManager* heap, uint32_t n)
{
    void* block = heap->impl()->_alloc(n);
    if (block != nullptr)
        std::memset(block, 0, n);
    return block;
}

void* YLMemoryManager::realloc(YLMemoryManager* heap, void* block, uint32_t n)
{
    return heap->impl()->_realloc(block, n);
}

YL_HEAP_INTERNAL void YLMemoryManager::free(void* block)
{
    if (block == nullptr)
        return;
    // A large block starts 8 bytes into a page, behind the pointer to its heap. Slots start behind
    // the page header, which is longer than 8 bytes, so no slot has this offset. Any other address
    // is a slot, and its page's size class names the heap.
    if ((addr(block) & (kYLPageSize - 1)) == 8) {
        auto* heap = *reinterpret_cast<YLMemoryManagerImpl**>(bytes(addr(block) - 8));
        heap->_free(block);
    } else {
        pageOf(block)->sizeClass->heap->_free(block);
    }
}

// reach-kept: heap interface; no runtime path takes system blocks
void* YLMemoryManager::allocSystem(YLMemoryManager* heap, uint32_t n)
{
    return heap->impl()->_allocSystem(n);
}
// reach-kept: heap interface; no runtime path takes direct blocks
void* YLMemoryManager::allocDirect(uint32_t n) { return impl()->_allocDirect(n); }
void YLMemoryManager::freeDirect(void* block) { impl()->_freeDirect(block); }
// reach-kept: heap interface; no runtime path accounts outside blocks
bool YLMemoryManager::adjustUsedSize(uint32_t n, bool add)
{
    return impl()->_adjustUsedSize(n, add);
}

// reach-kept: allocator over the runtime heap; picture requests here allocate from the host's memory (hncb_ImageAlloc), which frees them
void* _localAlloc(void* heap, uint32_t bytes)
{
    return YLMemoryManager::alloc(static_cast<YLMemoryManager*>(heap), bytes);
}

YL_HEAP_INTERNAL void YLMemoryManager::getMemoryUsage(uint32_t* freeLarge, uint32_t* total)
{
    YLMemoryManagerImpl* heap = impl();
    uint32_t sum = 0;
    for (MemoryRegion* r = &heap->builtInRegion; r != nullptr; r = r->next) {
        MemoryChunk* h = headerOf(r->firstChunk);
        while (!chunkFence(h)) {
            // Free runs shorter than four pages are left out of the sum. The top chunk is not
            // marked in use, so it is counted when it is large enough.
            if (!chunkInUse(h) && chunkSize(h) >= 4 * kYLPageSize)
                sum += chunkSize(h);
            h = nextChunk(h);
        }
    }
    if (freeLarge != nullptr)
        *freeLarge = sum;
    if (total != nullptr)
        *total = heap->bufferLength + heap->hostBytesInUse;
}

namespace {

YL_HEAP_INTERNAL uint32_t usableBytes(void* block)
{
    // A chunk gives up 12 bytes: 8 for the heap pointer at its start and 4 at its end for the next
    // chunk's size word. A one-page chunk of 4096 bytes leaves 4084.
    if ((addr(block) & (kYLPageSize - 1)) == 8)
        return chunkSize(headerOf(bytes(addr(block) - 8))) - 12;
    return pageOf(block)->sizeClass->slotSize;
}

} // namespace

// A caller that asks may use the whole of it.
// reach-kept: heap interface; the runtime itself never asks for a block's room
uint32_t YLMemory_usableSize(void* block)
{
    const uint32_t usable = usableBytes(block);
    // This also widens what a later _realloc carries over, since openPrefix then finds the whole
    // room open.
    openBytes(block, usable);
    return usable;
}

// ---- free lists ----

YL_HEAP_INTERNAL void YLMemoryManagerImpl::_addToFreeList(MemoryChunk* chunk)
{
    // The links live in the free chunk's own data, so they are valid only while it is free.
    // Insertion is at the front, so the chunk freed last is tried first.
    MemoryBin* bin = &bins[binOfPages(chunkSize(chunk) / kYLPageSize)];
    MemoryBin* links = linksOf(chunk);
    links->forward = bin->forward;
    links->back = bin;
    bin->forward->back = links;
    bin->forward = links;
}

YL_HEAP_INTERNAL void YLMemoryManagerImpl::_removeFromFreeList(MemoryChunk* chunk)
{
    MemoryBin* links = linksOf(chunk);
    links->back->forward = links->forward;
    links->forward->back = links->back;
}

// ---- page runs ----

YL_HEAP_INTERNAL uint8_t* YLMemoryManagerImpl::_allocBlocks(uint32_t pages)
{
    const uint32_t b = pages * kYLPageSize;
    bool lowMemoryCalled = false;
    for (;;) {
        // The search starts at the bin for the wanted size and moves up, taking the first chunk
        // that is large enough. For 20 pages it starts in bin 15, where a 16-page chunk is passed
        // over and a 22-page one is split.
        for (int i = binOfPages(pages); i < kYLBinCount; ++i) {
            for (MemoryBin* l = bins[i].forward; l != &bins[i]; l = l->forward) {
                MemoryChunk* h = chunkOfLinks(l);
                uint32_t size = chunkSize(h);
                if (size < b)
                    continue;
                _removeFromFreeList(h);
                // The chunk in front must be in use, because neighbouring free chunks are merged
                // when freed. That is why kChunkPrevInUse can be set here without looking.
                h->sizeAndFlags = b | kChunkInUse | kChunkPrevInUse;
                if (size == b) {
                    nextChunk(h)->sizeAndFlags |= kChunkPrevInUse;
                } else {
                    MemoryChunk* rest = nextChunk(h);
                    rest->sizeAndFlags = (size - b) | kChunkPrevInUse;
                    // A free chunk's size is repeated in the header behind it. _freeBlocks needs
                    // it there to step back to this remainder when the following chunk is freed.
                    nextChunk(rest)->prevSize = size - b;
                    _addToFreeList(rest);
                }
                return dataOf(h);
            }
        }
        // The comparison is strict so that at least one page stays in the top chunk. `top`
        // therefore remains a real chunk in front of the built-in region's fence.
        if (b < topSize) {
            MemoryChunk* h = top;
            h->sizeAndFlags = b | kChunkInUse | kChunkPrevInUse;
            top = nextChunk(h);
            topSize -= b;
            top->sizeAndFlags = topSize | kChunkPrevInUse;
            return dataOf(h);
        }
        // Requests below 128 pages get a region rounded up to a multiple of 32 pages, so that
        // later ones can share it. Five pages ask for 32, and the remaining 27 go to bin 16. From
        // 128 pages on, the region is sized for the one request.
        uint32_t want = pages >= 128 ? b : ((pages + 31) / 32) * 32 * kYLPageSize;
        if (MemoryChunk* h = _newRegion(want, true)) {
            uint32_t size = chunkSize(h);
            if (size == b) {
                // A chunk that fills its region is marked so that freeing it returns the region
                // directly, without passing through the bins.
                h->sizeAndFlags = b | kChunkInUse | kChunkPrevInUse | kChunkWholeRegion;
                nextChunk(h)->sizeAndFlags |= kChunkPrevInUse;
            } else {
                h->sizeAndFlags = b | kChunkInUse | kChunkPrevInUse;
                MemoryChunk* rest = nextChunk(h);
                rest->sizeAndFlags = (size - b) | kChunkPrevInUse;
                nextChunk(rest)->prevSize = size - b;
                _addToFreeList(rest);
            }
            return dataOf(h);
        }
        // The callback may free blocks, so the whole search is run again, bins first. It is called
        // at most once per request, which keeps the loop finite; only after the second failure is
        // outOfMemory told.
        if (!lowMemoryCalled && lowMemory != nullptr) {
            lowMemoryCalled = true;
            lowMemory(context);
            continue;
        }
        if (outOfMemory != nullptr)
            outOfMemory(context);
        return nullptr;
    }
}

YL_HEAP_INTERNAL void YLMemoryManagerImpl::_freeBlocks(uint8_t* data)
{
    MemoryChunk* h = headerOf(data);
    if (h->sizeAndFlags & kChunkWholeRegion) {
        (void)_deleteRegionOfChunk(h); // such a chunk always heads a region of the list
        return;
    }
    uint32_t size = chunkSize(h);
    // The chunk's own bytes: from its size word to the next chunk's previous-size word, which
    // is the last of an in-use chunk's usable bytes (the word in front of this chunk's size
    // belongs to the chunk before it).
    closeBytes(reinterpret_cast<uint8_t*>(h) + 4, size);
    MemoryChunk* start = h;
    // prevSize holds a size only while the chunk in front is free. Otherwise those four bytes are
    // the last usable bytes of that chunk's block and must not be read as a size.
    if (!(h->sizeAndFlags & kChunkPrevInUse)) {
        start = reinterpret_cast<MemoryChunk*>(reinterpret_cast<uint8_t*>(h) - h->prevSize);
        _removeFromFreeList(start);
        size += chunkSize(start);
    }
    MemoryChunk* next = nextChunk(h);
    if (chunkInUse(next)) {
        // The flag goes off on the following chunk, so that when it is freed in turn it knows to
        // merge backwards.
        next->sizeAndFlags &= ~kChunkPrevInUse;
    } else if (next == top) {
        // The top chunk is in no bin, so there is nothing to unlink: it simply grows downwards to
        // the start of the freed run. It has to be recognised before the branch that unlinks a
        // free neighbour.
        topSize += size;
        top = start;
        top->sizeAndFlags = topSize | kChunkPrevInUse;
        return;
    } else {
        _removeFromFreeList(next);
        size += chunkSize(next);
    }
    start->sizeAndFlags = size | kChunkPrevInUse;
    MemoryChunk* after = nextChunk(start);
    // A free run that reaches a fence may be a whole host region, which then goes back to the
    // host. The call returns false if the run does not start at the region's first chunk. After a
    // deletion the header at `after` is gone, so the return has to come before the write to it.
    if (chunkFence(after) && _deleteRegionOfChunk(start))
        return;
    after->prevSize = size;
    _addToFreeList(start);
}

YL_HEAP_INTERNAL MemoryChunk* YLMemoryManagerImpl::_newRegion(uint32_t a, bool pageAligned)
{
    if (regionAlloc == nullptr)
        return nullptr;
    // The extra page covers the region record and the alignment of the first chunk. The sum is
    // taken in 64 bits so that a large request cannot wrap and slip under growthLimit.
    const uint64_t s64 = uint64_t{a} + kYLPageSize + (pageAligned ? 0 : 15);
    if (uint64_t{hostBytesInUse} + s64 > growthLimit)
        return nullptr;
    const uint32_t s = static_cast<uint32_t>(s64);
    void* d = regionAlloc(context, s);
    if (d == nullptr)
        return nullptr;
    // A run for the bins must be whole pages. A system block only needs a multiple of 16, which
    // keeps the flag bits of its size word clear.
    const uintptr_t align = pageAligned ? kYLPageSize : 16;
    const uintptr_t recordSize = sizeof(MemoryRegion);
    const uintptr_t limit = addr(d) + s;
    uintptr_t e = roundUp(addr(d), 8);
    uintptr_t f = roundUp(e, kYLPageSize);
    uintptr_t start, size, recordAt;
    // The record is placed as in create: in front if it fits there with the 4-byte size word,
    // otherwise behind the area.
    if (f - e >= 4 && f - e < recordSize + 4) {
        start = f;
        size = roundDown(limit - recordSize - f, align);
        recordAt = start + size;
    } else {
        recordAt = e;
        start = roundUp(e + recordSize + 4, kYLPageSize);
        size = roundDown(limit - start, align);
    }
    auto* region = new (bytes(recordAt))
        MemoryRegion{d, s, bytes(start), bytes(start + size), builtInRegion.next, 0};
    builtInRegion.next = region;
    hostBytesInUse += s;
    MemoryChunk* h = headerOf(bytes(start));
    h->sizeAndFlags = static_cast<uint32_t>(size) | kChunkPrevInUse;
    nextChunk(h)->sizeAndFlags = kFenceWord;
    closeBytes(d, s);
    return h;
}

YL_HEAP_INTERNAL bool YLMemoryManagerImpl::_deleteRegionOfChunk(MemoryChunk* chunk)
{
    uint8_t* data = dataOf(chunk);
    // The walk keeps the preceding record in order to unlink, and it starts behind the built-in
    // region, which therefore cannot be deleted here. The record lies inside the region, so all
    // uses of it have to come before regionFree.
    for (MemoryRegion* prev = &builtInRegion; prev->next != nullptr; prev = prev->next) {
        MemoryRegion* region = prev->next;
        if (region->firstChunk != data)
            continue;
        prev->next = region->next;
        hostBytesInUse -= region->hostSize;
        openBytes(region->hostPointer, region->hostSize);
        if (regionFree != nullptr)
            regionFree(context, region->hostPointer);
        return true;
    }
    return false;
}

// ---- blocks ----

YL_HEAP_INTERNAL void* YLMemoryManagerImpl::_alloc(uint32_t n)
{
    if (n > kYLSmallLimit) {
        // The block needs 12 bytes beyond the request, and 4107 is 12 + 4095, which rounds up to
        // 4096-byte pages. A request of 4084 bytes gives 8191 / 4096 = 1 page; 4085 gives 2.
        const uint64_t pages = (uint64_t{n} + 4107) / kYLPageSize;
        // A chunk's size is a 32-bit word: a request whose pages pass it cannot be served (its
        // byte count would wrap to a small block).
        if (pages * kYLPageSize > kYLLargestChunk)
            return nullptr;
        uint8_t* data = _allocBlocks(static_cast<uint32_t>(pages));
        if (data == nullptr)
            return nullptr;
        *reinterpret_cast<YLMemoryManagerImpl**>(data) = this;
        openBytes(data + 8, n);
        return data + 8;
    }
    MemorySizeClass& c = classes[YLMemory_sizeClassOf(n)];
    // currentPage heads the list of pages with a free slot, so null means that every page of the
    // class is full or that there is none. The new page joins both the list of all pages and this
    // one.
    if (c.currentPage == nullptr) {
        uint8_t* data = _allocBlocks(1);
        if (data == nullptr)
            return nullptr;
        auto* page = reinterpret_cast<MemoryClassPage*>(data);
        *page = MemoryClassPage{&c, nullptr, c.lastPage, nullptr, nullptr, 0, 0,
            static_cast<uint16_t>(kYLClassPageHeader)};
        if (c.lastPage != nullptr)
            c.lastPage->next = page;
        else
            c.firstPage = page;
        c.lastPage = page;
        c.currentPage = page;
        ++c.pageCount;
    }
    MemoryClassPage* page = c.currentPage;
    // Counting first lets the next test see whether this request takes the last slot. A full page
    // leaves the list of pages with room but stays on the list of all pages.
    page->used += 1;
    if (page->used == c.slotsPerPage) {
        c.currentPage = page->nextFree;
        if (c.currentPage != nullptr)
            c.currentPage->prevFree = nullptr;
        page->nextFree = page->prevFree = nullptr;
    }
    uint8_t* base = reinterpret_cast<uint8_t*>(page);
    // Freed slots are used before untouched ones, the last freed first.
    if (page->freedHead != 0) {
        uint8_t* slot = base + page->freedHead;
        page->freedHead = slotLink(slot);
        openBytes(slot, n);
        return slot;
    }
    uint8_t* slot = base + page->bump;
    // The bump offset is used only when no freed slot is left, that is, when all slots below it
    // are taken. Reaching the last slot thus means that the page is full, and the zero stored then
    // is not used again: later requests find freed slots instead.
    page->bump = page->used == c.slotsPerPage ? 0 : static_cast<uint16_t>(page->bump + c.slotSize);
    openBytes(slot, n);
    return slot;
}

YL_HEAP_INTERNAL void YLMemoryManagerImpl::_free(void* block)
{
    if ((addr(block) & (kYLPageSize - 1)) == 8) {
        _freeBlocks(bytes(addr(block) - 8));
        return;
    }
    MemoryClassPage* page = pageOf(block);
    MemorySizeClass& c = *page->sizeClass;
    // The link has to be written before the slot is closed, and it overwrites the first two bytes
    // of the block's contents.
    setSlotLink(static_cast<uint8_t*>(block), page->freedHead);
    closeBytes(block, c.slotSize);
    page->freedHead = static_cast<uint16_t>(addr(block) - addr(page));
    // A full page is on no list of pages with room, so its first freed slot puts it back at the
    // front, where the next request of the class will use it.
    if (page->used == c.slotsPerPage) {
        page->prevFree = nullptr;
        page->nextFree = c.currentPage;
        if (c.currentPage != nullptr)
            c.currentPage->prevFree = page;
        c.currentPage = page;
    }
    page->used -= 1;
    if (page->used != 0)
        return;
    // Empty pages go back to the page pool at once.
    if (page->prevFree != nullptr)
        page->prevFree->nextFree = page->nextFree;
    else
        c.currentPage = page->nextFree;
    if (page->nextFree != nullptr)
        page->nextFree->prevFree = page->prevFree;
    if (page->prev != nullptr)
        page->prev->next = page->next;
    else
        c.firstPage = page->next;
    if (page->next != nullptr)
        page->next->prev = page->prev;
    else
        c.lastPage = page->prev;
    --c.pageCount;
    _freeBlocks(reinterpret_cast<uint8_t*>(page));
}

YL_HEAP_INTERNAL void* YLMemoryManagerImpl::_realloc(void* block, uint32_t n)
{
    if (block == nullptr)
        return _alloc(n);
    // The block moves even when it shrinks. If no new block can be had, the old one is left
    // untouched and still belongs to the caller.
    void* moved = _alloc(n);
    if (moved == nullptr)
        return nullptr;
    // Only what the block's caller could use is carried over.
    uint32_t old = openPrefix(block, usableBytes(block));
    std::memcpy(moved, block, old < n ? old : n);
    YLMemoryManager::free(block);
    return moved;
}

// reach-kept: behind the heap interface member of the same name
YL_HEAP_INTERNAL void* YLMemoryManagerImpl::_allocSystem(uint32_t n)
{
    // Small requests, and heaps that may not grow, go through the normal path. The others get a
    // host region of their own.
    if (n <= kYLSmallLimit || growthLimit == 0)
        return _alloc(n);
    // The 12 bytes are the heap pointer and the fence's size word. For n = 5000 this gives 5012,
    // rounded up to 5016.
    const uint64_t rounded = roundUp(uint64_t{n} + 12, 8);
    if (rounded > kYLLargestChunk)
        return nullptr;
    uint32_t a = static_cast<uint32_t>(rounded);
    MemoryChunk* h = _newRegion(a, false);
    if (h == nullptr) {
        if (lowMemory != nullptr)
            lowMemory(context);
        h = _newRegion(a, false);
    }
    if (h == nullptr) {
        if (outOfMemory != nullptr)
            outOfMemory(context);
        return nullptr;
    }
    // Such a chunk need not be a whole number of pages, so it must not reach the bins. The
    // whole-region flag makes _freeBlocks return it to the host instead.
    h->sizeAndFlags |= kChunkInUse | kChunkPrevInUse | kChunkWholeRegion;
    nextChunk(h)->sizeAndFlags |= kChunkPrevInUse;
    uint8_t* data = dataOf(h);
    *reinterpret_cast<YLMemoryManagerImpl**>(data) = this;
    openBytes(data + 8, n);
    return data + 8;
}

// reach-kept: behind the heap interface member of the same name
YL_HEAP_INTERNAL void* YLMemoryManagerImpl::_allocDirect(uint32_t n)
{
    // The 8-byte header in front of the block keeps the result aligned to 8. A request of 100
    // bytes takes 104 + 8 = 112.
    const uint64_t total = roundUp(uint64_t{n}, 8) + 8;
    if (total > 0xFFFFFFFFu)
        return nullptr;
    if (regionAlloc != nullptr && uint64_t{hostBytesInUse} + total <= growthLimit) {
        if (void* host = regionAlloc(context, static_cast<uint32_t>(total))) {
            hostBytesInUse += static_cast<uint32_t>(total);
            *static_cast<uint32_t*>(host) = static_cast<uint32_t>(total);
            return static_cast<uint8_t*>(host) + 8;
        }
    }
    // If the host has no room, or refuses, the heap itself serves the block. The header then holds
    // 1, which cannot be mistaken for a host size because those are multiples of 8.
    void* block = _alloc(static_cast<uint32_t>(total));
    if (block == nullptr)
        return nullptr;
    *static_cast<uint32_t*>(block) = 1;
    return static_cast<uint8_t*>(block) + 8;
}

// reach-kept: behind the heap interface member of the same name
YL_HEAP_INTERNAL void YLMemoryManagerImpl::_freeDirect(void* block)
{
    // The block must come from _allocDirect, since the word read here decides who gets the memory
    // back and by how much the counter drops.
    uint8_t* header = static_cast<uint8_t*>(block) - 8;
    uint32_t word = *reinterpret_cast<uint32_t*>(header);
    if (word == 1) {
        YLMemoryManager::free(header);
        return;
    }
    hostBytesInUse -= word;
    if (regionFree != nullptr)
        regionFree(context, header);
}

// reach-kept: behind the heap interface member of the same name
YL_HEAP_INTERNAL bool YLMemoryManagerImpl::_adjustUsedSize(uint32_t n, bool add)
{
    // Bytes added here use up the same growthLimit as regions do, so they leave less room for
    // growth. A refused add changes nothing and must not be followed by a removal.
    if (add) {
        if (uint64_t{hostBytesInUse} + n > growthLimit)
            return false;
        hostBytesInUse += n;
    } else {
        hostBytesInUse -= n;
    }
    return true;
}
