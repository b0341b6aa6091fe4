// What the parser's two halves share: the counted reads of the box walk, the table helpers and
// time conversions, and the fragment operations the metadata queries call.
#ifndef M43GPR_INTERNAL_H
#define M43GPR_INTERNAL_H

#include "M43GPR_Parser.h"

namespace m43gpr {

using M4OSA_Int64 = int64_t;

// No table grows past this many entries (a fragment that promises more fails as out of memory).
constexpr M4OSA_UInt32 kMaxTableEntries = 1u << 22;

M4OSA_UInt32 u8(M43GPR_Context c);
M4OSA_UInt32 u16(M43GPR_Context c);
M4OSA_UInt32 u32(M43GPR_Context c);
M4OSA_UInt32 u64(M43GPR_Context c);
M4OSA_UInt32 le32(M43GPR_Context c);
void skip(M43GPR_Context c, M4OSA_UInt32 n);
M4OSA_Int32 bytes(M43GPR_Context c, void* out, M4OSA_UInt32 n);
void seek(M43GPR_Context c, M4OSA_UInt32 position);
M4OSA_ERR readFailure(M43GPR_Context c);
void* allocate(M43GPR_Context c, M4OSA_UInt32 size, const char* label);
void release(M43GPR_Context c, void* p);

M4OSA_ERR ensureCapacity(M43GPR_Context c, M43GPR_StreamCtxt* s, int table, M4OSA_UInt32 need,
    const char* label, bool exact);
M4OSA_ERR append(M43GPR_Context c, M43GPR_StreamCtxt* s, int table, M4OSA_UInt32 a, M4OSA_UInt32 b,
    const char* label);
// Entry index of a table (both words for the two-word tables); M4ERR_PARAMETER out of range.
M4OSA_ERR lookup(
    const M43GPR_StreamCtxt* s, int table, M4OSA_UInt32 index, M4OSA_UInt32* a, M4OSA_UInt32* b);
M4OSA_UInt32 maxTableSize(const M43GPR_StreamCtxt* s);
// A double converted to 32 bits unsigned as the phone's floating-point unit does it: truncated
// toward zero and saturated at 0 and 0xFFFFFFFF.
M4OSA_UInt32 toU32(double v);
M4OSA_UInt32 unitsToMs(M4OSA_UInt32 units, M4OSA_UInt32 timeScale);
M4OSA_UInt32 msToUnits(M4OSA_UInt32 ms, M4OSA_UInt32 timeScale);

// The box walk over a payload (a negative size runs to the end of the file).
M4OSA_ERR parseRecursive(
    M43GPR_Context c, M4OSA_UInt32 parentType, M4OSA_UInt32 position, M4OSA_Int64 size);
M4OSA_ERR parseFragmentBox(
    M43GPR_Context c, M4OSA_UInt32 type, M4OSA_UInt32 position, M4OSA_Int64 payload);
M4OSA_ERR checkStream(M43GPR_Context c, M4OSA_UInt32 stream);
void freeStreams(M43GPR_Context c);

// Fragmented files: the samples of every fragment of a stream, and the time its last one ends.
M4OSA_ERR fragmentedSampleCount(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* count);
M4OSA_ERR fragmentedEndTime(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* units);

} // namespace m43gpr

#endif
