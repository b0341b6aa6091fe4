// Shared-memory heaps as the media framework hands them around: an anonymous heap of a given size,
// or a mapping of part of a file descriptor (an overlay buffer), and a memory object over a range
// of a heap.
#include <binder/MemoryHeapBase.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <fcntl.h>

namespace android {

namespace {

std::atomic<int> g_fail_next{0};

bool take_failure()
{
    int n = g_fail_next.load();
    while (n > 0) {
        if (g_fail_next.compare_exchange_weak(n, n - 1)) {
            return true;
        }
    }
    return false;
}

} // namespace

void MemoryHeapBase::failNextAllocations(int count) { g_fail_next = count; }

MemoryHeapBase::MemoryHeapBase(size_t size, uint32_t flags, const char* name) : flags_(flags)
{
    if (take_failure() || size == 0) {
        return;
    }
    int fd = memfd_create(name != nullptr ? name : "MemoryHeapBase", MFD_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return;
    }
    map(fd, size, 0);
}

MemoryHeapBase::MemoryHeapBase(int fd, size_t size, uint32_t flags, uint32_t offset) : flags_(flags)
{
    if (take_failure() || fd < 0 || size == 0) {
        return;
    }
    int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
        return;
    }
    map(dup, size, offset);
}

void MemoryHeapBase::map(int fd, size_t size, uint32_t offset)
{
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    if (base == MAP_FAILED) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    base_ = base;
    size_ = size;
    offset_ = offset;
}

MemoryHeapBase::~MemoryHeapBase()
{
    if (base_ != nullptr) {
        munmap(base_, size_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

MemoryBase::MemoryBase(const sp<MemoryHeapBase>& heap, ssize_t offset, size_t size)
    : heap_(heap), offset_(offset), size_(size)
{ }

MemoryBase::~MemoryBase() = default;

void* MemoryBase::pointer() const
{
    if (heap_ == nullptr || heap_->getBase() == nullptr) {
        return nullptr;
    }
    return static_cast<uint8_t*>(heap_->getBase()) + offset_;
}

} // namespace android
