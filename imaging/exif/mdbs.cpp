// Buffered stream: reads are served from a buffer loaded at least 128 bytes ahead, writes
// collect in the buffer until a seek, flush, size query or a full buffer sends them on.
// Read mode keeps the stream at base + valid; write mode keeps it at base.
#include "mdbs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mmem.h"

namespace {

constexpr MLong kMinCapacity = 512;
constexpr MLong kCapacityStep = 64;
constexpr MLong kMinReadAhead = 128;

BS_HANDLE* Buffered(BS_HEADER* record)
{
    return record != nullptr && record->buffered != 0 ? reinterpret_cast<BS_HANDLE*>(record)
                                                      : nullptr;
}

void Empty(BS_HANDLE* bs) { bs->valid = bs->position = 0; }

} // namespace

MRESULT MdBSInit(HMSTREAM stream, MLong direction, MHandle context, MLong size, BS_HEADER** record)
{
    if (stream == nullptr || record == nullptr || size <= 0
        || (direction != MDBS_DIRECTION_READ && direction != MDBS_DIRECTION_WRITE))
        return MERR_INVALID_PARAM;
    *record = nullptr;
    int64_t rounded = (int64_t{size} + kCapacityStep - 1) / kCapacityStep * kCapacityStep;
    int64_t capacity = std::max<int64_t>(kMinCapacity, rounded);
    int64_t total = int64_t{sizeof(BS_HANDLE)} + capacity;
    // A buffer beyond what a 32-bit size can ask for is treated as one that cannot be had.
    auto bs = total <= INT32_MAX
        ? static_cast<BS_HANDLE*>(MMemAlloc(context, static_cast<MLong>(total)))
        : nullptr;
    if (bs != nullptr) {
        std::memset(bs, 0, sizeof(BS_HANDLE));
        bs->header = {stream, context, 1};
        bs->direction = direction;
        bs->buffer = reinterpret_cast<MByte*>(bs + 1);
        bs->capacity = static_cast<MLong>(capacity);
        *record = &bs->header;
        return MOK;
    }
    auto plain = static_cast<BS_HEADER*>(MMemAlloc(context, sizeof(BS_HEADER)));
    if (plain == nullptr)
        return MERR_NO_MEMORY;
    *plain = {stream, context, 0};
    *record = plain;
    return MOK;
}

MBool MdNeedWriteToStream(BS_HEADER* record)
{
    BS_HANDLE* bs = Buffered(record);
    return bs != nullptr && bs->direction == MDBS_DIRECTION_WRITE && bs->position > 0;
}

MBool MdBuffToStream(BS_HEADER* record)
{
    BS_HANDLE* bs = Buffered(record);
    if (bs == nullptr)
        return MFalse;
    // In write mode the position is the end of the written bytes; valid covers the case too.
    MLong pending = std::max(bs->position, bs->valid);
    MLong taken = pending > 0 ? MStreamWrite(bs->header.stream, bs->buffer, pending) : 0;
    bs->base += taken;
    Empty(bs);
    // Bytes the stream did not take are lost: that is a failed write-out, even in part.
    return taken == pending ? MTrue : MFalse;
}

MRESULT MdBSUninit(BS_HEADER* record)
{
    if (record == nullptr)
        return MERR_INVALID_PARAM;
    MRESULT result = MOK;
    if (MdNeedWriteToStream(record) && !MdBuffToStream(record))
        result = MERR_STREAM_WRITE;
    // The record goes back to its context whatever happened to the pending bytes.
    MMemFree(record->context, record);
    return result;
}

MBool MdBSPreRead(BS_HEADER* record, MLong need)
{
    BS_HANDLE* bs = Buffered(record);
    if (bs == nullptr || need > bs->capacity)
        return MFalse;
    MLong available = bs->valid - bs->position;
    if (available >= need)
        return MTrue;
    if (bs->capacity - bs->valid < need) {
        std::memmove(bs->buffer, bs->buffer + bs->position, static_cast<size_t>(available));
        bs->base += bs->position;
        bs->valid = available;
        bs->position = 0;
    }
    MLong load = std::min(bs->capacity - bs->valid, need);
    bs->valid += MStreamRead(bs->header.stream, bs->buffer + bs->valid, load);
    return MTrue; // the end of the stream is not a failure
}

MLong MdBSReadBuf(BS_HEADER* record, MPVoid buffer, MLong size)
{
    BS_HANDLE* bs = Buffered(record);
    if (bs == nullptr || size <= 0 || !MdBSPreRead(record, std::max(size, kMinReadAhead)))
        return 0;
    MLong count = std::min(size, bs->valid - bs->position);
    std::memcpy(buffer, bs->buffer + bs->position, static_cast<size_t>(count));
    bs->position += count;
    return count;
}

MLong MdBSRead(BS_HEADER* record, MPVoid buffer, MLong size)
{
    if (record == nullptr)
        return 0;
    BS_HANDLE* bs = Buffered(record);
    if (bs == nullptr || bs->direction == MDBS_DIRECTION_WRITE)
        return MStreamRead(record->stream, buffer, size);
    if (size <= bs->capacity)
        return MdBSReadBuf(record, buffer, size);
    MLong logical = bs->base + bs->position;
    if (MStreamSeek(record->stream, MSTREAM_SEEK_BEGIN, logical) != 0)
        return 0;
    MLong count = MStreamRead(record->stream, buffer, size);
    Empty(bs);
    bs->base = logical + count;
    return count;
}

MBool MdBSWriteBuf(BS_HEADER* record, const void* data, MLong size)
{
    BS_HANDLE* bs = Buffered(record);
    if (bs == nullptr || size < 0)
        return MFalse;
    if (bs->capacity - bs->position < size) {
        if (MdNeedWriteToStream(record) && !MdBuffToStream(record))
            return MFalse;
        if (size > bs->capacity) {
            MLong taken = MStreamWrite(record->stream, const_cast<void*>(data), size);
            bs->base += taken;
            return taken == size ? MTrue : MFalse; // a part taken is still a failed write
        }
    }
    std::memcpy(bs->buffer + bs->position, data, static_cast<size_t>(size));
    bs->position += size;
    bs->valid = std::max(bs->valid, bs->position);
    return MTrue;
}

// reach-kept: bit-stream writer interface; nothing in the deliverables writes through it
MLong MdBSWrite(BS_HEADER* record, const void* data, MLong size)
{
    if (record == nullptr)
        return 0;
    BS_HANDLE* bs = Buffered(record);
    if (bs == nullptr)
        return MStreamWrite(record->stream, const_cast<void*>(data), size);
    if (bs->direction != MDBS_DIRECTION_WRITE)
        return 0;
    return MdBSWriteBuf(record, data, size);
}

MLong MdBSSeek(BS_HEADER* record, MShort origin, MLong offset)
{
    if (record == nullptr)
        return 1;
    BS_HANDLE* bs = Buffered(record);
    if (bs == nullptr)
        return MStreamSeek(record->stream, origin, offset);
    if (MdNeedWriteToStream(record) && !MdBuffToStream(record))
        return 1;
    if (origin == MSTREAM_SEEK_BEGIN && offset >= bs->base && offset - bs->base < bs->valid) {
        bs->position = offset - bs->base;
        return 0;
    }
    if (origin == MSTREAM_SEEK_CUR && int64_t{bs->position} + offset >= 0
        && int64_t{bs->position} + offset < bs->valid) {
        bs->position += offset;
        return 0;
    }
    MLong result;
    if (origin == MSTREAM_SEEK_CUR) {
        int64_t target = int64_t{bs->base} + bs->position + offset;
        result = MStreamSeek(record->stream, MSTREAM_SEEK_BEGIN,
            static_cast<MLong>(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)));
    } else {
        result = MStreamSeek(record->stream, origin, offset);
    }
    if (result != 0)
        return 1; // the stream did not move: the buffer still matches it
    Empty(bs);
    bs->base = MStreamTell(record->stream);
    return 0;
}

MLong MdBSTell(BS_HEADER* record)
{
    if (record == nullptr)
        return -1;
    BS_HANDLE* bs = Buffered(record);
    if (bs == nullptr)
        return MStreamTell(record->stream);
    return bs->base + bs->position;
}

// reach-kept: bit-stream writer interface; nothing in the deliverables writes through it
MLong MdBSGetSize(BS_HEADER* record)
{
    if (record == nullptr)
        return -1;
    if (MdNeedWriteToStream(record))
        MdBuffToStream(record);
    return MStreamGetSize(record->stream);
}

// reach-kept: bit-stream writer interface; nothing in the deliverables writes through it
MBool MdBSFlush(BS_HEADER* record)
{
    if (record == nullptr)
        return MFalse;
    BS_HANDLE* bs = Buffered(record);
    if (bs != nullptr && bs->direction == MDBS_DIRECTION_READ)
        return MFalse;
    if (MdNeedWriteToStream(record) && !MdBuffToStream(record))
        return MFalse;
    return MStreamFlush(record->stream);
}
