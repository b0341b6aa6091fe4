// The RTP packet buffer of one stream: variable-sized blocks written one after another into a
// single storage area (wrapping at its end), kept in RTP sequence order by a doubly linked list
// through the blocks, handed out in that order and reclaimed behind a writing barrier. Four
// one-shot notifications report the fill level to the owner.
#ifndef M4TOOL_BUFFER_H
#define M4TOOL_BUFFER_H

#include "M4OSA_Types.h"

#define M4WAR_BUFFER_EMPTY ((M4OSA_ERR)0x40000001)
#define M4WAR_BUFFER_FULL ((M4OSA_ERR)0x40000006)

// Links are offsets into the storage (kNoBlock for none), so that the header is 28 bytes and
// the packet starts at byte 28 on every target.
struct M4TOOL_Block {
    M4OSA_UInt32 next;
    M4OSA_UInt32 previous;
    M4OSA_UInt32 barrierLink;
    M4OSA_UInt32 size; // data length rounded up to a multiple of 4, plus the header
    M4OSA_UInt32 length;
    M4OSA_UInt32 arrival; // RTP units since the reader's time base
    M4OSA_UInt16 sequence;
    M4OSA_UInt8 removed;
    M4OSA_UInt8 spare;
};
static_assert(sizeof(M4TOOL_Block) == 28, "a block header is 28 bytes");
constexpr M4OSA_UInt32 M4TOOL_kNoBlock = 0xFFFFFFFFu;
constexpr M4OSA_UInt32 M4TOOL_kBlockHeader = 28;
constexpr M4OSA_UInt32 M4TOOL_kDefaultLargestPacket = 5000;

inline M4OSA_UInt8* M4TOOL_BlockData(M4TOOL_Block* block)
{
    return reinterpret_cast<M4OSA_UInt8*>(block) + M4TOOL_kBlockHeader;
}

typedef M4OSA_Void (*M4TOOL_BufferNotify)(M4OSA_Context context);
typedef M4OSA_ERR (*M4TOOL_BufferLockFct)(M4OSA_Context lock);

enum M4TOOL_BufferEvent : M4OSA_UInt32 {
    M4TOOL_kBufferFull = 0,
    M4TOOL_kBufferEmpty = 1,
    M4TOOL_kBufferLow = 2,  // the fill fell below the threshold
    M4TOOL_kBufferHigh = 3, // the fill rose above the threshold
};

struct M4TOOL_Buffer;

[[nodiscard]] M4OSA_ERR M4TOOL_CreateBuffer(M4TOOL_Buffer** buffer, M4OSA_UInt32 size);
// Before start: the storage size and the largest packet the writer will receive.
[[nodiscard]] M4OSA_ERR M4TOOL_SetBufferSize(M4TOOL_Buffer* buffer, M4OSA_UInt32 size);
[[nodiscard]] M4OSA_ERR M4TOOL_SetLargestPacketSize(M4TOOL_Buffer* buffer, M4OSA_UInt32 size);
// The owner's lock taken around every operation after start (none when lock is null).
[[nodiscard]] M4OSA_ERR M4TOOL_SetBufferLock(M4TOOL_Buffer* buffer, M4OSA_Context lock,
    M4TOOL_BufferLockFct take, M4TOOL_BufferLockFct release);
// Sets and arms a notification; threshold (bytes) only for low and high. A notification fires
// once and stays disarmed until set again. It runs with the buffer's lock held.
[[nodiscard]] M4OSA_ERR M4TOOL_SetBufferNotification(M4TOOL_Buffer* buffer,
    M4TOOL_BufferEvent event, M4TOOL_BufferNotify notify, M4OSA_Context context,
    M4OSA_UInt32 threshold);
// Arms or disarms a notification (an armed one fires at its next occasion).
[[nodiscard]] M4OSA_ERR M4TOOL_ArmBufferNotification(
    M4TOOL_Buffer* buffer, M4TOOL_BufferEvent event, M4OSA_Bool armed);
[[nodiscard]] M4OSA_ERR M4TOOL_StartBuffer(M4TOOL_Buffer* buffer);
[[nodiscard]] M4OSA_ERR M4TOOL_DestroyBuffer(M4TOOL_Buffer* buffer);
[[nodiscard]] M4OSA_ERR M4TOOL_FlushBuffer(M4TOOL_Buffer* buffer);

// Writer: room for a largest-size packet (M4WAR_BUFFER_FULL when there is none), then the
// commit of the bytes received there, then its ordering or its removal.
[[nodiscard]] M4OSA_ERR M4TOOL_PreWriteBlock(M4TOOL_Buffer* buffer, M4OSA_UInt8** data);
[[nodiscard]] M4OSA_ERR M4TOOL_PostWriteBlock(
    M4TOOL_Buffer* buffer, M4OSA_UInt32 length, M4OSA_UInt16 sequence, M4OSA_UInt32 arrival);
// dropped is 1 when the block was a duplicate or came after a later one was handed out; the
// caller then takes its size off with M4TOOL_UpdateBufferLoad.
[[nodiscard]] M4OSA_ERR M4TOOL_ReOrderBlock(M4TOOL_Buffer* buffer, M4OSA_UInt8* dropped);
[[nodiscard]] M4OSA_ERR M4TOOL_RemoveBlock(M4TOOL_Buffer* buffer);

// Reader: the next block in order (M4WAR_BUFFER_EMPTY when none), its hand-out, and later its
// release (blocks are released in the order they were handed out).
[[nodiscard]] M4OSA_ERR M4TOOL_PreReadBlock(M4TOOL_Buffer* buffer, M4TOOL_Block** block);
[[nodiscard]] M4OSA_ERR M4TOOL_PostReadBlock(M4TOOL_Buffer* buffer);
[[nodiscard]] M4OSA_ERR M4TOOL_FreeBlock(M4TOOL_Buffer* buffer);

[[nodiscard]] M4OSA_ERR M4TOOL_GetBufferLoad(
    M4TOOL_Buffer* buffer, M4OSA_UInt32* packets, M4OSA_UInt32* fill);
// What the buffer holds in sequence order: fill, count, and the oldest and newest packets'
// RTP timestamps and sequence numbers (zeros when empty).
struct M4TOOL_BufferSummary {
    M4OSA_UInt32 fill;
    M4OSA_UInt32 packets;
    M4OSA_UInt32 oldestTimestamp;
    M4OSA_UInt32 newestTimestamp;
    M4OSA_UInt16 oldestSequence;
    M4OSA_UInt16 newestSequence;
};
[[nodiscard]] M4OSA_ERR M4TOOL_GetBufferSummary(
    M4TOOL_Buffer* buffer, M4TOOL_BufferSummary* summary);
[[nodiscard]] M4OSA_ERR M4TOOL_UpdateBufferLoad(
    M4TOOL_Buffer* buffer, M4OSA_UInt32 packets, M4OSA_UInt32 bytes);

#endif
