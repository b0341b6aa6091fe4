// The surface a player renders to: shared-memory buffers registered once and posted by offset,
// or a hardware overlay whose buffers are queued and dequeued.
#ifndef PLATFORM_MEDIA_SURFACE_ISURFACE_H
#define PLATFORM_MEDIA_SURFACE_ISURFACE_H

#include <binder/MemoryHeapBase.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <cstdint>
#include <sys/types.h>

namespace android {

enum { PIXEL_FORMAT_RGB_565 = 4 };

enum {
    OVERLAY_FORMAT_YCbYCr_422_I = 0x14,
    OVERLAY_FORMAT_CbYCrY_422_I = 0x16,
};

// What an overlay buffer is: a region of a descriptor.
struct overlay_buffer_t {
    int fd;
    size_t length;
    uint32_t offset;
};

// The hardware overlay a surface gives for video.
class Overlay : public virtual RefBase {
public:
    virtual int getBufferCount() const = 0;
    virtual overlay_buffer_t* getBufferAddress(int index) = 0;
    virtual int setCrop(uint32_t x, uint32_t y, uint32_t w, uint32_t h) = 0;
    virtual int queueBuffer(int index) = 0;
    virtual int dequeueBuffer() = 0;
    virtual void destroy() = 0;
};

class ISurface : public virtual RefBase {
public:
    class BufferHeap {
    public:
        BufferHeap() = default;
        BufferHeap(uint32_t w, uint32_t h, int32_t hor_stride, int32_t ver_stride, int32_t format,
            uint32_t transform, uint32_t flags, const sp<MemoryHeapBase>& heap)
            : w(w),
              h(h),
              hor_stride(hor_stride),
              ver_stride(ver_stride),
              format(format),
              transform(transform),
              flags(flags),
              heap(heap)
        { }
        uint32_t w = 0;
        uint32_t h = 0;
        int32_t hor_stride = 0;
        int32_t ver_stride = 0;
        int32_t format = 0;
        uint32_t transform = 0;
        uint32_t flags = 0;
        sp<MemoryHeapBase> heap;
    };

    virtual int registerBuffers(const BufferHeap& buffers) = 0;
    virtual void postBuffer(ssize_t offset) = 0;
    virtual void unregisterBuffers() = 0;
    virtual sp<Overlay> createOverlay(uint32_t w, uint32_t h, int32_t format, int32_t orientation)
        = 0;
};

} // namespace android

#endif
