// The animation runtime's only allocator: a page heap carved from one caller buffer, growing
// into host regions through callbacks when the embedder allows it. Small requests take slots
// of 41 size classes, larger ones whole 4096-byte pages; a block is freed by its pointer alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

typedef void* (*YLRegionAllocFn)(void* context, uint32_t bytes);
typedef void (*YLRegionFreeFn)(void* context, void* memory);
typedef void (*YLMemoryNoticeFn)(void* context);
typedef void (*YLDebugOutputFn)(void* context, const char* text);

struct YLMemoryManagerImpl;

// The public face of the heap; `create` hands out the implementation record as the manager.
struct YLMemoryManager {
    static YLMemoryManager* create(void* buffer, uint32_t length);
    static void destroy(YLMemoryManager* heap);
    static void* alloc(YLMemoryManager* heap, uint32_t bytes);
    static void* allocClear(YLMemoryManager* heap, uint32_t bytes);
    static void* realloc(YLMemoryManager* heap, void* block, uint32_t bytes);
    // Frees a block of any heap; null frees nothing.
    static void free(void* block);
    static void* allocSystem(YLMemoryManager* heap, uint32_t bytes);

    void* allocDirect(uint32_t bytes);
    void freeDirect(void* block);
    [[nodiscard]] bool adjustUsedSize(uint32_t bytes, bool add);
    void getMemoryUsage(uint32_t* freeLarge, uint32_t* total);

    YLMemoryManagerImpl* impl() { return reinterpret_cast<YLMemoryManagerImpl*>(this); }
};

// Allocation callback with the heap as its context, for requests that carry an allocator.
void* _localAlloc(void* heap, uint32_t bytes);

// In the sanitizer build the heap tells the address sanitizer which of its bytes a caller may
// touch: only the requested bytes of live blocks (all of a block's usable size once asked for).
// Free slots and chunks, boundary tags, class page headers, region records, the never-used rest
// of the heap and the slack between a request and its slot are poisoned, so an overrun, a use
// after free or a stray pointer into the heap is reported where it happens. Code that reads the
// heap's bookkeeping (the allocator itself, a test counting slots) is marked YL_HEAP_INTERNAL.
#if defined(__SANITIZE_ADDRESS__)
#define YL_HEAP_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YL_HEAP_POISONING 1
#endif
#endif
#if defined(YL_HEAP_POISONING)
#define YL_HEAP_INTERNAL __attribute__((no_sanitize("address")))
#else
#define YL_HEAP_INTERNAL
#endif

// ---- implementation records (in-memory only; the phone's 32-bit layout is not kept) ----

constexpr uint32_t kYLPageSize = 4096;
constexpr uint32_t kYLSmallLimit = 2024;
// The largest chunk a heap can describe: whole pages within a 32-bit size word.
constexpr uint32_t kYLLargestChunk = 0xFFFFF000u;
constexpr int kYLSizeClassCount = 41;
constexpr int kYLBinCount = 30;

// Boundary tag in the 8 bytes in front of a chunk's data.
struct MemoryChunk {
    uint32_t prevSize;
    uint32_t sizeAndFlags;
};
static_assert(sizeof(MemoryChunk) == 8);

enum : uint32_t {
    kChunkPrevInUse = 1u,
    kChunkInUse = 2u,
    kChunkFence = 4u,
    kChunkWholeRegion = 8u,
};

struct MemoryRegion {
    void* hostPointer;
    uint32_t hostSize;
    uint8_t* firstChunk; // data address of the first chunk, page aligned
    uint8_t* end;        // end of the chunk area
    MemoryRegion* next;
    uint8_t builtIn;
};

struct MemorySizeClass;

// Header of a one-page chunk serving a size class. On the phone this took 32 bytes; with
// 64-bit links it takes 48, and the freed-slot list and bump position are page offsets so that
// a 4-byte slot can hold its link.
struct MemoryClassPage {
    MemorySizeClass* sizeClass;
    MemoryClassPage* next;
    MemoryClassPage* prev;
    MemoryClassPage* nextFree;
    MemoryClassPage* prevFree;
    uint32_t used;
    uint16_t freedHead; // page offset of the first freed slot, 0 = none
    uint16_t bump;      // page offset of the next never-used slot, 0 = none left
};
static_assert(sizeof(MemoryClassPage) == 48);
constexpr uint32_t kYLClassPageHeader = sizeof(MemoryClassPage);
// Page bytes a class can use: the page minus its header and the next chunk header's size word.
constexpr uint32_t kYLClassPageRoom = kYLPageSize - kYLClassPageHeader - 4;

struct MemorySizeClass {
    YLMemoryManagerImpl* heap;
    uint16_t slotSize;
    uint16_t slotsPerPage;
    uint32_t pageCount;
    MemoryClassPage* firstPage;
    MemoryClassPage* lastPage;
    MemoryClassPage* currentPage;
};

// A bin sentinel looks like the links of a free chunk.
struct MemoryBin {
    MemoryBin* forward;
    MemoryBin* back;
};

struct YLMemoryManagerImpl : YLMemoryManager {
    void* context;
    YLRegionAllocFn regionAlloc;
    YLRegionFreeFn regionFree;
    YLMemoryNoticeFn outOfMemory;
    YLMemoryNoticeFn lowMemory;
    uint32_t flags;
    YLDebugOutputFn debugOutput;
    uint32_t growthLimit;
    MemoryRegion builtInRegion;
    uint32_t hostBytesInUse;
    MemoryChunk* top;
    uint32_t topSize;
    uint32_t bufferLength;
    MemoryBin bins[kYLBinCount];
    MemorySizeClass classes[kYLSizeClassCount];

    void* _alloc(uint32_t bytes);
    void _free(void* block);
    void* _realloc(void* block, uint32_t bytes);
    void* _allocSystem(uint32_t bytes);
    void* _allocDirect(uint32_t bytes);
    void _freeDirect(void* block);
    [[nodiscard]] bool _adjustUsedSize(uint32_t bytes, bool add);
    uint8_t* _allocBlocks(uint32_t pages);
    void _freeBlocks(uint8_t* data);
    MemoryChunk* _newRegion(uint32_t bytes, bool pageAligned);
    [[nodiscard]] bool _deleteRegionOfChunk(MemoryChunk* chunk);
    void _addToFreeList(MemoryChunk* chunk);
    void _removeFromFreeList(MemoryChunk* chunk);
};

// Smallest caller buffer: 64 KiB of pages plus the heap record.
constexpr uint32_t kYLMinimumHeapBuffer = 65536 + ((sizeof(YLMemoryManagerImpl) + 7) & ~7u);

extern const uint16_t kSizeClasses[kYLSizeClassCount];
extern const std::array<uint8_t, 254> kSizeClassIndexes;

// Size class of a request of 1..2024 bytes (0 and 4 share class 0).
int YLMemory_sizeClassOf(uint32_t bytes);
// Usable bytes of a block from alloc/realloc/allocSystem.
uint32_t YLMemory_usableSize(void* block);
