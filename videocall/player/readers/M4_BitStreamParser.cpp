// The bit stream parser of the readers.
#include "M4_BitStreamParser.h"

#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_CoreID kComponent = 259;

M4_BitStreamParser_Context* ctx(M4OSA_Context c)
{
    return static_cast<M4_BitStreamParser_Context*>(c);
}

// The 32-bit big-endian word at a word index, bytes past the buffer as 0.
M4OSA_UInt32 word(const M4_BitStreamParser_Context* p, M4OSA_UInt32 index)
{
    M4OSA_UInt32 w = 0;
    for (M4OSA_UInt32 k = 0; k < 4; k++) {
        const uint64_t at = uint64_t(index) * 4 + k;
        w = w << 8 | (at < p->m_size ? p->m_pBuffer[at] : 0u);
    }
    return w;
}

M4OSA_UInt32 bitsAt(
    const M4_BitStreamParser_Context* p, M4OSA_UInt32 index, M4OSA_UInt32 t, M4OSA_UInt32 n)
{
    if (n == 0 || n > 32) {
        return 0;
    }
    // The two words as one 64-bit value: the n bits after the first t.
    const uint64_t both = uint64_t(word(p, index)) << 32 | word(p, index + 1);
    return M4OSA_UInt32(both >> (64 - t - n) & ((uint64_t(1) << n) - 1));
}

} // namespace

M4OSA_Context M4_BitStreamParser_Init(
    M4OSA_Context* context, const M4OSA_Void* buffer, M4OSA_UInt32 size)
{
    auto* p = static_cast<M4_BitStreamParser_Context*>(M4OSA_malloc(
        sizeof(M4_BitStreamParser_Context), kComponent, "3GP BitStreamParser Context"));
    if (p != nullptr) {
        *p = M4_BitStreamParser_Context{static_cast<const M4OSA_UInt8*>(buffer), size, 0, 0, 20};
    }
    if (context != nullptr) {
        *context = p;
    }
    return p;
}

M4OSA_Context M4_MPEG4BitStreamParser_Init(
    M4OSA_Context* context, const M4OSA_Void* buffer, M4OSA_UInt32 size)
{
    return M4_BitStreamParser_Init(context, buffer, size);
}

void M4_BitStreamParser_CleanUp(M4OSA_Context context) { M4OSA_free(context); }

M4OSA_UInt32 M4_BitStreamParser_ShowBits(M4OSA_Context context, M4OSA_UInt32 n)
{
    const M4_BitStreamParser_Context* p = ctx(context);
    return p == nullptr ? 0 : bitsAt(p, p->m_wordIndex, p->m_bitPosition, n);
}

M4OSA_ERR M4_BitStreamParser_FlushBits(M4OSA_Context context, M4OSA_UInt32 n)
{
    M4_BitStreamParser_Context* p = ctx(context);
    if (p == nullptr) {
        return M4NO_ERROR;
    }
    p->m_bitPosition += n > 32 ? 32 : n;
    if (p->m_bitPosition >= 32) {
        p->m_bitPosition -= 32;
        p->m_wordIndex++;
        if (p->m_wordIndex > p->m_size) {
            return M4ERR_PARAMETER;
        }
    }
    return M4NO_ERROR;
}

// reach-kept: the bit-stream parser's operation in its interface; none of its users needs it
M4OSA_UInt32 M4_BitStreamParser_GetBits(
    M4OSA_Context context, M4OSA_UInt32 bitOffset, M4OSA_UInt32 n)
{
    const M4_BitStreamParser_Context* p = ctx(context);
    if (p == nullptr || bitOffset / 32 >= p->m_size) {
        return 0;
    }
    return bitsAt(p, bitOffset / 32, bitOffset % 32, n);
}

// reach-kept: the bit-stream parser's operation in its interface; none of its users needs it
void M4_BitStreamParser_Restart(M4OSA_Context context)
{
    if (M4_BitStreamParser_Context* p = ctx(context); p != nullptr) {
        p->m_wordIndex = 0;
        p->m_bitPosition = 0;
    }
}

const M4OSA_UInt8* M4_BitStreamParser_GetCurrentbitStreamPointer(M4OSA_Context context)
{
    const M4_BitStreamParser_Context* p = ctx(context);
    return p->m_pBuffer + 4 * p->m_wordIndex + p->m_bitPosition / 8;
}

// reach-kept: the bit-stream parser's operation in its interface; none of its users needs it
M4OSA_UInt32 M4_BitStreamParser_GetSize(M4OSA_Context context) { return ctx(context)->m_size; }

M4OSA_UInt32 M4_MPEG4BitStreamParser_GetMpegLengthFromStream(M4OSA_Context context)
{
    M4OSA_UInt32 length = 0;
    for (int i = 0; i < 4; i++) {
        const M4OSA_UInt32 b = M4_BitStreamParser_ShowBits(context, 8);
        if (M4_BitStreamParser_FlushBits(context, 8) != M4NO_ERROR) {
            break;
        }
        length = length * 128 + (b & 0x7F);
        if ((b & 0x80) == 0) {
            break;
        }
    }
    return length;
}

// reach-kept: the bit-stream parser's operation in its interface; none of its users needs it
M4OSA_UInt32 M4_MPEG4BitStreamParser_GetMpegLengthFromInteger(M4OSA_Context, M4OSA_UInt32 value)
{
    M4OSA_UInt32 length = 0;
    for (int i = 0; i < 4; i++) {
        const M4OSA_UInt32 b = value >> (8 * i) & 0xFF;
        length = length * 128 + (b & 0x7F);
        if ((b & 0x80) == 0) {
            break;
        }
    }
    return length;
}
