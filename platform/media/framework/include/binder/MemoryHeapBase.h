// Shared-memory heaps as the media framework hands them around: an anonymous heap of a given
// size, or a mapping of part of a file descriptor (an overlay buffer), and a memory object over
// a range of a heap.
#ifndef PLATFORM_MEDIA_BINDER_MEMORYHEAPBASE_H
#define PLATFORM_MEDIA_BINDER_MEMORYHEAPBASE_H

#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace android {

class MemoryHeapBase : public virtual RefBase {
public:
    // An anonymous shared heap; getHeapID() is negative when it could not be made.
    explicit MemoryHeapBase(size_t size, uint32_t flags = 0, const char* name = nullptr);
    // Maps size bytes of fd from offset (the descriptor is duplicated).
    MemoryHeapBase(int fd, size_t size, uint32_t flags = 0, uint32_t offset = 0);
    ~MemoryHeapBase() override;
    MemoryHeapBase(const MemoryHeapBase&) = delete;
    MemoryHeapBase& operator=(const MemoryHeapBase&) = delete;

    int getHeapID() const { return fd_; }
    void* getBase() const { return base_; }
    size_t getSize() const { return size_; }
    uint32_t getFlags() const { return flags_; }
    uint32_t getOffset() const { return offset_; }

    // Fails the next heaps made in this process (tests of allocation failure).
    static void failNextAllocations(int count);

private:
    void map(int fd, size_t size, uint32_t offset);

    int fd_ = -1;
    void* base_ = nullptr;
    size_t size_ = 0;
    uint32_t flags_ = 0;
    uint32_t offset_ = 0;
};

class IMemory : public virtual RefBase {
public:
    virtual void* pointer() const = 0;
    virtual size_t size() const = 0;
    virtual ssize_t offset() const = 0;
    // The heap this region lies in, with the region's offset and size in it.
    virtual sp<MemoryHeapBase> getMemory(ssize_t* offset, size_t* size) const = 0;
};

class MemoryBase : public IMemory {
public:
    MemoryBase(const sp<MemoryHeapBase>& heap, ssize_t offset, size_t size);
    ~MemoryBase() override;
    void* pointer() const override;
    size_t size() const override { return size_; }
    ssize_t offset() const override { return offset_; }
    sp<MemoryHeapBase> getHeap() const { return heap_; }
    sp<MemoryHeapBase> getMemory(ssize_t* offset, size_t* size) const override
    {
        if (offset != nullptr) {
            *offset = offset_;
        }
        if (size != nullptr) {
            *size = size_;
        }
        return heap_;
    }

private:
    sp<MemoryHeapBase> heap_;
    ssize_t offset_;
    size_t size_;
};

} // namespace android

#endif
