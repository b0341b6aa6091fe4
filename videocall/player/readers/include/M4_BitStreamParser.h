// A reader of bit fields over a byte buffer, most significant bit first, with the MPEG-4
// systems expandable size (up to four bytes of seven bits, the top bit saying another follows).
// Bits past the end of the buffer read as 0.
#ifndef M4_BITSTREAMPARSER_H
#define M4_BITSTREAMPARSER_H

#include "M4OSA_Types.h"

struct M4_BitStreamParser_Context {
    const M4OSA_UInt8* m_pBuffer; // read as consecutive 32-bit big-endian words
    M4OSA_UInt32 m_size;          // bytes, as the caller gave it; bounds the word index
    M4OSA_UInt32 m_wordIndex;
    M4OSA_UInt32 m_bitPosition; // bits of the current word already consumed, 0 to 31
    M4OSA_UInt32 m_structSize;  // 20
};

// The new context (also written through context), or null when it cannot be allocated.
M4OSA_Context M4_BitStreamParser_Init(
    M4OSA_Context* context, const M4OSA_Void* buffer, M4OSA_UInt32 size);
M4OSA_Context M4_MPEG4BitStreamParser_Init(
    M4OSA_Context* context, const M4OSA_Void* buffer, M4OSA_UInt32 size);
void M4_BitStreamParser_CleanUp(M4OSA_Context context);
// The next n bits (1 to 32), not consumed.
M4OSA_UInt32 M4_BitStreamParser_ShowBits(M4OSA_Context context, M4OSA_UInt32 n);
// Consumes n bits (at most 32); M4ERR_PARAMETER when the word index passes the size (the
// cursor stays advanced). A null context is accepted.
[[nodiscard]] M4OSA_ERR M4_BitStreamParser_FlushBits(M4OSA_Context context, M4OSA_UInt32 n);
// n bits at an absolute bit offset, the cursor unmoved; 0 past the size.
M4OSA_UInt32 M4_BitStreamParser_GetBits(
    M4OSA_Context context, M4OSA_UInt32 bitOffset, M4OSA_UInt32 n);
void M4_BitStreamParser_Restart(M4OSA_Context context);
// The byte holding the next unread bit.
const M4OSA_UInt8* M4_BitStreamParser_GetCurrentbitStreamPointer(M4OSA_Context context);
M4OSA_UInt32 M4_BitStreamParser_GetSize(M4OSA_Context context);
M4OSA_UInt32 M4_MPEG4BitStreamParser_GetMpegLengthFromStream(M4OSA_Context context);
// The expandable size from the bytes of a value, least significant byte first.
M4OSA_UInt32 M4_MPEG4BitStreamParser_GetMpegLengthFromInteger(
    M4OSA_Context context, M4OSA_UInt32 value);

#endif
