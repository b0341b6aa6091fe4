// zlib inflating with the inflate state allocated from the runtime heap.
#include "YLInflate.h"

#include <zlib.h>

#include <cstdarg>

#include "YLMemoryManager.h"

namespace {

voidpf zalloc(voidpf opaque, uInt items, uInt size)
{
    const uint64_t bytes = uint64_t{items} * size;
    if (bytes > 0xFFFFFFF0u)
        return Z_NULL;
    return YLMemoryManager::alloc(
        static_cast<YLMemoryManager*>(opaque), static_cast<uint32_t>(bytes));
}

void zfree(voidpf, voidpf block)
{
    if (block != Z_NULL)
        YLMemoryManager::free(block);
}

bool begin(z_stream* z, YLMemoryManager* heap, const uint8_t* source, uint32_t sourceLength)
{
    *z = z_stream{};
    z->zalloc = zalloc;
    z->zfree = zfree;
    z->opaque = heap;
    z->next_in = const_cast<Bytef*>(source);
    z->avail_in = sourceLength;
    return inflateInit2(z, 15) == Z_OK;
}

// Runs inflate into the room set in `z` until the room is full or the stream ends: 1 at the
// end, 0 with the room full, -1 on an error.
int fill(z_stream* z)
{
    while (z->avail_out > 0) {
        const int rc = inflate(z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            return 1;
        if (rc != Z_OK)
            return -1;
        if (z->avail_in == 0 && z->avail_out > 0)
            return -1; // the input ended inside the stream
    }
    // The room is full: the stream may end without producing more.
    if (z->avail_in == 0)
        return -1;
    return 0;
}

} // namespace

uint32_t yl_inflate(YLMemoryManager* heap, const uint8_t* source, uint32_t sourceLength,
    uint8_t* destination, uint32_t destinationLength)
{
    z_stream z;
    if (!begin(&z, heap, source, sourceLength))
        return 0;
    z.next_out = destination;
    z.avail_out = destinationLength;
    const int rc = inflate(&z, Z_FINISH);
    const uint32_t out = static_cast<uint32_t>(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END && out == destinationLength ? out : 0;
}

uint32_t yl_inflate_l(YLMemoryManager* heap, const uint8_t* source, uint32_t sourceLength,
    uint8_t* destination, uint32_t length, ...)
{
    z_stream z;
    if (!begin(&z, heap, source, sourceLength))
        return 0;
    va_list pairs;
    va_start(pairs, length);
    uint32_t result = 0;
    for (;;) {
        if (destination == nullptr)
            break; // the list ended before the stream
        if (length > 0) {
            z.next_out = destination;
            z.avail_out = length;
            int rc = Z_OK;
            while (z.avail_out > 0 && (rc = inflate(&z, Z_NO_FLUSH)) == Z_OK && z.avail_in > 0) { }
            if (rc == Z_STREAM_END) {
                result = static_cast<uint32_t>(z.total_out);
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                break;
            if (z.avail_out > 0)
                break; // input ended inside the stream
        }
        destination = va_arg(pairs, uint8_t*);
        length = destination != nullptr ? va_arg(pairs, uint32_t) : 0;
    }
    va_end(pairs);
    inflateEnd(&z);
    return result;
}

// reach-kept: the inflate service into room handed out piece by piece; no path here needs it
uint32_t yl_inflate_realloc(YLMemoryManager* heap, const uint8_t* source, uint32_t sourceLength,
    void* user, YLInflateGrowFn grow)
{
    z_stream z;
    if (!begin(&z, heap, source, sourceLength))
        return 0;
    uint32_t result = 0;
    for (;;) {
        uint32_t size = static_cast<uint32_t>(z.total_out);
        uint8_t* room = grow(user, nullptr, &size);
        if (room == nullptr || size == 0)
            break;
        z.next_out = room;
        z.avail_out = size;
        const int rc = fill(&z);
        if (rc == 1) {
            result = static_cast<uint32_t>(z.total_out);
            break;
        }
        if (rc < 0)
            break;
    }
    inflateEnd(&z);
    return result;
}
