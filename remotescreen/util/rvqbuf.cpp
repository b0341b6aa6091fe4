// The ring buffer of the remote-screen core: bytes over the caller's memory, taken from the
// read position and appended behind the held bytes, wrapping at the end of the memory.
#include "rvq_util.h"

#include <cstring>

namespace {

uint32_t write_position(const rvqbuf* buffer)
{
    uint32_t at = buffer->read + buffer->count;
    return at >= buffer->capacity ? at - buffer->capacity : at;
}

// Drops n held bytes from the front; an emptied buffer starts again at the memory's start.
void advance(rvqbuf* buffer, uint32_t n)
{
    buffer->read += n;
    if (buffer->read >= buffer->capacity) {
        buffer->read -= buffer->capacity;
    }
    buffer->count -= n;
    if (buffer->count == 0) {
        buffer->read = 0;
    }
}

bool is_stop(uint8_t value, const uint8_t* stops, int32_t stop_count)
{
    for (int32_t i = 0; stops != nullptr && i < stop_count; i++) {
        if (stops[i] == value) {
            return true;
        }
    }
    return false;
}

// Copies n bytes from the read position into target (wrapping) without taking them.
// A ring that was never given memory (capacity 0, no data) holds nothing and is never copied.
void peek(const rvqbuf* buffer, uint8_t* target, uint32_t n)
{
    if (n == 0) {
        return;
    }
    uint32_t first = buffer->capacity - buffer->read;
    if (first > n) {
        first = n;
    }
    memcpy(target, buffer->data + buffer->read, first);
    if (n > first) {
        memcpy(target + first, buffer->data, n - first);
    }
}

} // namespace

extern "C" {

rvqbuf* rvqbuf_init(rvqbuf* buffer, uint8_t* data, uint32_t capacity)
{
    buffer->capacity = capacity;
    buffer->read = 0;
    buffer->count = 0;
    buffer->data = data;
    return buffer;
}

void rvqbuf_reset(rvqbuf* buffer)
{
    buffer->read = 0;
    buffer->count = 0;
}

int32_t rvqbuf_get_size(const rvqbuf* buffer) { return static_cast<int32_t>(buffer->count); }

int32_t rvqbuf_put(rvqbuf* buffer, const uint8_t* source, int32_t length)
{
    if (buffer == nullptr) {
        return length;
    }
    if (source == nullptr) {
        return -1;
    }
    if (length <= 0) {
        return 0;
    }
    uint32_t n = buffer->capacity - buffer->count;
    if (static_cast<uint32_t>(length) < n) {
        n = static_cast<uint32_t>(length);
    }
    if (n == 0) {
        return 0; // full, or a ring without memory yet
    }
    uint32_t at = write_position(buffer);
    uint32_t first = buffer->capacity - at;
    if (first > n) {
        first = n;
    }
    memcpy(buffer->data + at, source, first);
    if (n > first) {
        memcpy(buffer->data, source + first, n - first);
    }
    buffer->count += n;
    return static_cast<int32_t>(n);
}

int32_t rvqbuf_read(const rvqbuf* buffer, uint8_t* target, int32_t length)
{
    if (target == nullptr) {
        return -1;
    }
    if (length <= 0) {
        return 0;
    }
    uint32_t n = buffer->count < static_cast<uint32_t>(length) ? buffer->count
                                                               : static_cast<uint32_t>(length);
    peek(buffer, target, n);
    return static_cast<int32_t>(n);
}

int32_t rvqbuf_get(rvqbuf* buffer, uint8_t* target, int32_t length)
{
    if (length <= 0) {
        return 0;
    }
    uint32_t n = buffer->count < static_cast<uint32_t>(length) ? buffer->count
                                                               : static_cast<uint32_t>(length);
    if (target != nullptr) {
        peek(buffer, target, n);
    }
    advance(buffer, n);
    return static_cast<int32_t>(n);
}

int32_t rvqbuf_get_until(
    rvqbuf* buffer, uint8_t* target, int32_t length, const uint8_t* stops, int32_t stop_count)
{
    int32_t taken = 0;
    while (taken < length && buffer->count > 0) {
        uint8_t next = buffer->data[buffer->read];
        if (is_stop(next, stops, stop_count)) {
            break;
        }
        if (target != nullptr) {
            target[taken] = next;
        }
        advance(buffer, 1);
        taken++;
    }
    return taken;
}

int32_t rvqbuf_move(rvqbuf* source, rvqbuf* target, int32_t length)
{
    int32_t taken = 0;
    uint8_t chunk[256];
    while (taken < length && source->count > 0) {
        int32_t want = length - taken;
        if (want > static_cast<int32_t>(sizeof(chunk))) {
            want = sizeof(chunk);
        }
        int32_t got = rvqbuf_get(source, chunk, want);
        if (target != nullptr) {
            // The target was sized for what the source holds.
            (void)rvqbuf_put(target, chunk, got);
        }
        taken += got;
    }
    return taken;
}

int32_t rvqbuf_move_until(rvqbuf* source, rvqbuf* target, const uint8_t* stops, int32_t stop_count)
{
    int32_t moved = 0;
    while (source->count > 0) {
        uint8_t next = source->data[source->read];
        if (is_stop(next, stops, stop_count)) {
            break;
        }
        if (target != nullptr) {
            // The target was sized for what the source holds.
            (void)rvqbuf_put(target, &next, 1);
        }
        advance(source, 1);
        moved++;
    }
    return moved;
}

int32_t rvqbuf_send(rvqbuf* buffer, rvqbuf_io_fn function, void* context)
{
    if (function == nullptr) {
        return -1;
    }
    int32_t total = 0;
    uint8_t more = 1;
    while (more != 0 && buffer->count > 0) {
        uint32_t run = buffer->capacity - buffer->read;
        if (run > buffer->count) {
            run = buffer->count;
        }
        int32_t took
            = function(context, buffer->data + buffer->read, static_cast<int32_t>(run), &more);
        if (took < 0) {
            return -1;
        }
        if (static_cast<uint32_t>(took) > run) {
            took = static_cast<int32_t>(run);
        }
        advance(buffer, static_cast<uint32_t>(took));
        total += took;
        if (took == 0) {
            break;
        }
    }
    return total;
}

int32_t rvqbuf_recv(rvqbuf* buffer, rvqbuf_io_fn function, void* context)
{
    if (function == nullptr) {
        return -1;
    }
    int32_t total = 0;
    uint8_t more = 1;
    while (more != 0 && buffer->count < buffer->capacity) {
        uint32_t at = write_position(buffer);
        uint32_t run = (at >= buffer->read && buffer->count > 0) || buffer->count == 0
            ? buffer->capacity - at
            : buffer->read - at;
        if (run > buffer->capacity - buffer->count) {
            run = buffer->capacity - buffer->count;
        }
        int32_t wrote = function(context, buffer->data + at, static_cast<int32_t>(run), &more);
        if (wrote < 0) {
            return -1;
        }
        if (static_cast<uint32_t>(wrote) > run) {
            wrote = static_cast<int32_t>(run);
        }
        buffer->count += static_cast<uint32_t>(wrote);
        total += wrote;
        if (wrote == 0) {
            break;
        }
    }
    return total;
}

} // extern "C"
