// The byte ring behind the acoustics engine: one queue for captured audio, one for the audio
// the HAL plays. Positions wrap at the size; equal positions mean empty or full, told apart by
// the empty flag.
#define LOG_TAG "RingBuffer"

#include "ring_buffer.h"

#include <log/log.h>

#include <algorithm>
#include <cstring>

namespace android {

RingBuffer::RingBuffer(size_t size)
    : mData(new uint8_t[size]()), mSize(size), mEmpty(1), mReadPos(0), mWritePos(0)
{
    pthread_mutex_init(&mMutex, nullptr);
    pthread_cond_init(&mCond, nullptr);
}

RingBuffer::~RingBuffer()
{
    pthread_cond_destroy(&mCond);
    pthread_mutex_destroy(&mMutex);
    delete[] mData;
}

size_t RingBuffer::heldLocked() const
{
    if (mReadPos == mWritePos)
        return mEmpty ? 0 : mSize;
    return mWritePos > mReadPos ? mWritePos - mReadPos : mSize - mReadPos + mWritePos;
}

// reach-kept: the queue depth the demo's audio simulator (sim/acoustics_host) and the tests read
size_t RingBuffer::available()
{
    pthread_mutex_lock(&mMutex);
    size_t held = heldLocked();
    pthread_mutex_unlock(&mMutex);
    return held;
}

size_t RingBuffer::write(const void* source, size_t bytes)
{
    if (bytes == 0)
        return 0;
    const uint8_t* from = static_cast<const uint8_t*>(source);
    if (bytes > mSize) {
        ALOGE("Single write is larger than ring size (%d > %d). Only writing last portion.",
            static_cast<int>(bytes), static_cast<int>(mSize));
        from += bytes - mSize;
        bytes = mSize;
    }

    pthread_mutex_lock(&mMutex);
    size_t freeSpace = mSize - heldLocked();
    size_t first = std::min(bytes, mSize - mWritePos);
    memcpy(mData + mWritePos, from, first);
    memcpy(mData, from + first, bytes - first);
    mWritePos = (mWritePos + bytes) % mSize;
    if (bytes > freeSpace)
        mReadPos = mWritePos; // overrun: keep the newest mSize bytes
    mEmpty = 0;
    pthread_cond_signal(&mCond);
    pthread_mutex_unlock(&mMutex);
    return bytes;
}

size_t RingBuffer::read(void* target, size_t bytes)
{
    if (bytes > mSize) {
        ALOGE("Single read is larger than ring size (%d > %d). Truncating read.",
            static_cast<int>(bytes), static_cast<int>(mSize));
        bytes = mSize;
    }
    uint8_t* to = static_cast<uint8_t*>(target);

    pthread_mutex_lock(&mMutex);
    size_t done = 0;
    while (done < bytes) {
        while (mEmpty)
            pthread_cond_wait(&mCond, &mMutex);
        size_t end = mReadPos < mWritePos ? mWritePos : mSize;
        size_t run = std::min(end - mReadPos, bytes - done);
        memcpy(to + done, mData + mReadPos, run);
        done += run;
        mReadPos = (mReadPos + run) % mSize;
        if (mReadPos == mWritePos)
            mEmpty = 1;
    }
    pthread_mutex_unlock(&mMutex);
    return bytes;
}

size_t RingBuffer::copy(void* target, size_t bytes)
{
    if (bytes > mSize) {
        ALOGE("Single copy is larger than ring size (%d > %d). Truncating copy.",
            static_cast<int>(bytes), static_cast<int>(mSize));
        bytes = mSize;
    }
    uint8_t* to = static_cast<uint8_t*>(target);

    pthread_mutex_lock(&mMutex);
    size_t count = std::min(bytes, heldLocked());
    if (count == 0) {
        pthread_mutex_unlock(&mMutex);
        return 0;
    }
    size_t first = std::min(count, mSize - mReadPos);
    memcpy(to, mData + mReadPos, first);
    memcpy(to + first, mData, count - first);
    pthread_mutex_unlock(&mMutex);
    return count;
}

void RingBuffer::reset()
{
    pthread_mutex_lock(&mMutex);
    mReadPos = 0;
    mWritePos = 0;
    mEmpty = 1;
    memset(mData, 0, mSize);
    pthread_mutex_unlock(&mMutex);
}

} // namespace android
