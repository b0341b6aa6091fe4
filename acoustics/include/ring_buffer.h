// A fixed-size byte ring shared by one producer and its consumers: writes never block and keep
// the newest bytes when they overrun, reads block until their bytes have arrived, and a copy
// looks at the queued bytes without taking them.
#ifndef ZJX_ACOUSTICS_RING_BUFFER_H
#define ZJX_ACOUSTICS_RING_BUFFER_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

namespace android {

class RingBuffer {
public:
    explicit RingBuffer(size_t size);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Queues bytes; more than the ring holds keeps only their last `size` bytes. When the bytes
    // overrun the free space the oldest queued bytes are dropped. Returns the count queued.
    size_t write(const void* source, size_t bytes);
    // Takes bytes (cut to the ring size), waiting until all of them have been queued.
    size_t read(void* target, size_t bytes);
    // Copies up to bytes (cut to the ring size) of what is queued without taking it.
    size_t copy(void* target, size_t bytes);
    // Drops everything queued and zeroes the memory.
    void reset();

    size_t size() const { return mSize; }
    // Bytes queued right now.
    size_t available();

private:
    size_t heldLocked() const;

    uint8_t* mData;
    size_t mSize;
    uint8_t mEmpty; // with mReadPos == mWritePos: 1 empty, 0 full
    size_t mReadPos;
    size_t mWritePos;
    pthread_mutex_t mMutex;
    pthread_cond_t mCond;
};

} // namespace android

#endif
