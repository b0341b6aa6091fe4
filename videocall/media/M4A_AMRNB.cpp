// The AMR-NB codec shells over the system's AMR-NB library: the encoder behind the audio
// encoder driver and the decoder behind the audio decoder driver. The library speaks the
// storage format (a header byte with the frame type, then the speech bits in order of
// importance from the most significant bit of each byte); on the line each frame is in IF2
// framing (the frame type in the low four bits of the first byte, then the same speech bits
// from the least significant bit of each byte on, padded to a whole byte).
#include <cstring>

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include "KBTVTELS_audio.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_CoreID kEncoderCore = 307;
constexpr M4OSA_CoreID kDecoderCore = 291;
constexpr M4OSA_UInt32 kShellModule = 0x1012;
#define SHELL_TRACE(level, ...) KBTVTELS_TRACE(kShellModule, (level), __VA_ARGS__)

// Speech bits of the frame types 0-7 and of a silence description (8).
constexpr M4OSA_UInt16 kBits[9] = {95, 103, 118, 134, 148, 159, 204, 244, 39};
// A valid type that carries no speech bits, so its frame is a single byte in both formats. The
// converters test for it first, because a bit count of 0 otherwise means an unknown type.
constexpr M4OSA_UInt32 kNoData = 15;

// Gives 0 for types 9 to 15; callers must tell 15 apart themselves.
M4OSA_UInt32 bits_of(M4OSA_UInt32 type) { return type < 9 ? kBits[type] : 0; }

// Created by init and owned by the caller's context until cleanUp. Step and cleanUp refuse it
// unless state is 0.
struct EncoderShell {
    M4OSA_UInt32 state; // 0 ready
    void* instance;
    // Read again for every frame, so a new bit rate applies from the next step without recreating
    // the library instance.
    M4OSA_UInt16 mode; // 0-7
    // Handed to the library only when the instance is created.
    M4OSA_UInt8 dtx;
};

// A context handed out holds a non-null instance, because creation fails otherwise.
struct DecoderShell {
    void* instance;
};

} // namespace

// reach-kept: the IF2 frame size for the framing's users and tests
M4OSA_UInt32 KBTVTELS_amr_if2FrameSize(M4OSA_UInt8 firstByte)
{
    // The high four bits of this byte already hold the first speech bits and must be masked off.
    const M4OSA_UInt32 type = firstByte & 0x0F;
    if (type == kNoData)
        return 1;
    const M4OSA_UInt32 bits = bits_of(type);
    // Four type bits plus the speech bits, rounded up to whole bytes: type 7 gives (244 + 11) / 8
    // = 31, type 0 gives (95 + 11) / 8 = 13. Unknown types give 0.
    return bits ? (bits + 4 + 7) / 8 : 0;
}

// Every check comes before the first write, so a refused frame leaves the output untouched. The
// buffers must not overlap, since the output is cleared before the input bits are read.
M4OSA_UInt32 KBTVTELS_amr_storageToIf2(
    const M4OSA_UInt8* in, M4OSA_UInt32 inSize, M4OSA_UInt8* out, M4OSA_UInt32 room)
{
    if (!in || !out || inSize == 0)
        return 0;
    // The type sits in bits 3 to 6 of the header: 0x3C gives 7.
    const M4OSA_UInt32 type = (in[0] >> 3) & 0x0F;
    const M4OSA_UInt32 bits = type == kNoData ? 0 : bits_of(type);
    if (type != kNoData && bits == 0)
        return 0;
    const M4OSA_UInt32 size = (bits + 4 + 7) / 8;
    // A type 7 frame needs 32 bytes of input (header plus 31) and 31 bytes of room. Input beyond
    // that is ignored.
    if (size > room || inSize < 1 + (bits + 7) / 8)
        return 0;
    // The loop only ORs bits in, so old contents would corrupt the frame; clearing also makes the
    // padding zero.
    std::memset(out, 0, size);
    out[0] = static_cast<M4OSA_UInt8>(type);
    for (M4OSA_UInt32 k = 0; k < bits; ++k) {
        const M4OSA_UInt32 bit = (in[1 + k / 8] >> (7 - k % 8)) & 1u;
        // Speech starts after the four type bits: bit 0 moves from the top bit of in[1] to bit 4
        // of out[0], and bit 4 becomes the lowest bit of out[1].
        const M4OSA_UInt32 at = 4 + k;
        out[at / 8] |= static_cast<M4OSA_UInt8>(bit << (at % 8));
    }
    return size;
}

// The inverse of KBTVTELS_amr_storageToIf2, with the same refusals and the same need for separate
// buffers.
M4OSA_UInt32 KBTVTELS_amr_if2ToStorage(
    const M4OSA_UInt8* in, M4OSA_UInt32 inSize, M4OSA_UInt8* out, M4OSA_UInt32 room)
{
    if (!in || !out || inSize == 0)
        return 0;
    const M4OSA_UInt32 type = in[0] & 0x0F;
    const M4OSA_UInt32 bits = type == kNoData ? 0 : bits_of(type);
    if (type != kNoData && bits == 0)
        return 0;
    const M4OSA_UInt32 size = 1 + (bits + 7) / 8;
    if (size > room || inSize < (bits + 4 + 7) / 8)
        return 0;
    std::memset(out, 0, size);
    // Type 7 gives 0x3C; a no-data frame is just the byte 0x7C.
    out[0] = static_cast<M4OSA_UInt8>(type << 3 | 0x04); // good frame
    for (M4OSA_UInt32 k = 0; k < bits; ++k) {
        const M4OSA_UInt32 at = 4 + k;
        const M4OSA_UInt32 bit = (in[at / 8] >> (at % 8)) & 1u;
        out[1 + k / 8] |= static_cast<M4OSA_UInt8>(bit << (7 - k % 8));
    }
    return size;
}

// The context stays null until everything has succeeded, so a failed init leaves nothing to clean
// up.
M4OSA_ERR M4AE_init_AMRNB_AudioEncoder(M4OSA_Context* context, M4OSA_UInt8 dtx)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* e = static_cast<EncoderShell*>(
        M4OSA_malloc(sizeof(EncoderShell), kEncoderCore, "M4AE_InternalContext"));
    if (!e) {
        SHELL_TRACE(1,
            "M4AE_init_AMRNB_AudioEncoder: unable to allocate M4AE_InternalContext, "
            "returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    std::memset(e, 0, sizeof *e);
    // Any value other than 1 turns it off.
    e->dtx = dtx == 1 ? 1 : 0;
    e->mode = 7;
    e->instance = Encoder_Interface_init(e->dtx);
    if (!e->instance) {
        SHELL_TRACE(1,
            "M4AE_init_AMRNB_AudioEncoder: Error returned from AMR_FXP_CreateEncoder, "
            "0x%x",
            0u);
        M4OSA_free(e);
        return M4AE_AMRNB_ERR_INIT;
    }
    e->state = 0;
    *context = e;
    return M4NO_ERROR;
}

M4OSA_ERR M4AE_cleanUp_AMRNB_AudioEncoder(M4OSA_Context context)
{
    auto* e = static_cast<EncoderShell*>(context);
    if (!e || e->state != 0) {
        SHELL_TRACE(1, "M4AE_cleanUp_AMRNB_AudioEncoder: Invalid State");
        return M4ERR_STATE;
    }
    // The instance pointer lives in the shell, so it must be released before the shell is freed.
    Encoder_Interface_exit(e->instance);
    M4OSA_free(e);
    return M4NO_ERROR;
}

M4OSA_ERR M4AE_setOption_AMRNB_AudioEncoder(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* e = static_cast<EncoderShell*>(context);
    if (!e)
        return M4ERR_PARAMETER;
    if (option != M4AE_AMRNB_OPTION_BITRATE) {
        SHELL_TRACE(1, "M4AE_setOption_AMRNB_AudioEncoder: returning M4ERR_BAD_OPTION_ID");
        return M4ERR_BAD_OPTION_ID;
    }
    static const M4OSA_UInt32 kRates[7] = {4750, 5150, 5900, 6700, 7400, 7950, 10200};
    // The option's pointer value is the rate itself, not an address to read from.
    const auto rate = static_cast<M4OSA_UInt32>(reinterpret_cast<uintptr_t>(value));
    // The index in kRates is the mode, so 7400 gives 4. 12200 is not listed because it falls to
    // this default.
    e->mode = 7;
    for (M4OSA_UInt16 m = 0; m < 7; ++m)
        if (kRates[m] == rate)
            e->mode = m;
    return M4NO_ERROR;
}

// out->size is the room on entry and the bytes written on return. A frame that fails is traced and
// left out while the result stays M4NO_ERROR, so the caller must go by the size.
M4OSA_ERR M4AE_step_AMRNB_AudioEncoder(M4OSA_Context context, M4AE_Buffer* in, M4AE_Buffer* out)
{
    auto* e = static_cast<EncoderShell*>(context);
    if (!e || e->state != 0) {
        SHELL_TRACE(1, "M4AE_step_AMRNB_AudioEncoder: Invalid State");
        return M4ERR_STATE;
    }
    if (!in || !out || !in->data || !in->size || !out->data || !out->size)
        return M4ERR_PARAMETER;
    // The room the writer gave; each frame written must fit into what is left of it.
    const M4OSA_UInt32 room = *out->size;
    *out->size = 0;
    // Only whole frames are taken: 700 bytes of input give two frames, and the last 60 bytes are
    // not kept for the next step.
    for (M4OSA_UInt32 used = 0; used + KBTVTELS_AMR_PCM_FRAME <= *in->size;
         used += KBTVTELS_AMR_PCM_FRAME) {
        short speech[160];
        // Copied because a byte buffer need not be aligned for 16-bit samples.
        std::memcpy(speech, in->data + used, sizeof speech);
        M4OSA_UInt8 storage[64];
        const int n
            = Encoder_Interface_Encode(e->instance, static_cast<Mode>(e->mode), speech, storage, 0);
        const M4OSA_UInt32 written = n > 0
            ? KBTVTELS_amr_storageToIf2(
                storage, static_cast<M4OSA_UInt32>(n), out->data + *out->size, room - *out->size)
            : 0;
        if (written == 0) {
            SHELL_TRACE(1, "M4AE_step_AMRNB_AudioEncoder is returning err !! = %d", n);
            continue;
        }
        *out->size += written;
    }
    return M4NO_ERROR;
}

// The slot is written only on success; after a failed allocation the table pointer is null.
M4OSA_ERR KBTVTELS_M4AE_AMRNB_getInterface(M4OSA_UInt32* slot, M4AE_Interface** table)
{
    if (!slot || !table)
        return M4ERR_PARAMETER;
    *table = static_cast<M4AE_Interface*>(
        M4OSA_malloc(sizeof(M4AE_Interface), kEncoderCore, "M4AE_Interface"));
    if (!*table) {
        SHELL_TRACE(1, "KBTVTELS_M4AE_AMRNB_getInterface:Memory Allocation Failed");
        return M4ERR_ALLOC;
    }
    **table = M4AE_Interface{M4AE_init_AMRNB_AudioEncoder, M4AE_cleanUp_AMRNB_AudioEncoder,
        M4AE_step_AMRNB_AudioEncoder, M4AE_setOption_AMRNB_AudioEncoder};
    *slot = 1;
    return M4NO_ERROR;
}

// The stream handler is not read. The context is written only on success, so callers must go by
// the result.
M4OSA_ERR M4_CreateTravikDecoder(M4OSA_Context* context, M4_AudioStreamHandler*, M4OSA_Void*)
{
    if (!context)
        return M4ERR_PARAMETER;
    auto* d = static_cast<DecoderShell*>(
        M4OSA_malloc(sizeof(DecoderShell), kDecoderCore, "M4AD_AmrContext"));
    if (!d)
        return M4ERR_ALLOC;
    d->instance = Decoder_Interface_init();
    if (!d->instance) {
        SHELL_TRACE(1, "ERROR: AMR_FXP_CreateDecoder returned: %s", "no instance");
        M4OSA_free(d);
        return static_cast<M4OSA_ERR>(-1);
    }
    *context = d;
    return M4NO_ERROR;
}

M4OSA_ERR M4_DecodeTravikAudio(M4OSA_Context context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool)
{
    auto* d = static_cast<DecoderShell*>(context);
    if (!d || !in || !out || !out->m_dataAddress)
        return M4ERR_PARAMETER;
    if (in->m_bufferSize == 0) {
        SHELL_TRACE(3, "M4_DecodeTravikAudio for AP stop");
        return M4WAR_NO_MORE_AU;
    }
    // Checked before decoding, because each decode advances the library's state; the same frame
    // can be offered again with more room.
    if (out->m_bufferSize < KBTVTELS_AMR_PCM_FRAME)
        return M4WAR_AD_OUTPUT_FULL;
    M4OSA_UInt8 storage[64];
    // A null address, an unknown type and a short frame all end as 0 and take the concealment
    // path.
    const M4OSA_UInt32 n = in->m_dataAddress
        ? KBTVTELS_amr_if2ToStorage(in->m_dataAddress, in->m_bufferSize, storage, sizeof storage)
        : 0;
    short pcm[160];
    if (n == 0) {
        // Not a frame this decoder knows, or cut short: decoded as a lost frame, which the
        // library conceals from the frames before it.
        SHELL_TRACE(1, "AMR_FXP_DecodeFrame returned error = %d", 1);
        // A header byte alone, 0x78, is a whole frame here because type 15 has no speech bits.
        const M4OSA_UInt8 lost = kNoData << 3;
        Decoder_Interface_Decode(d->instance, &lost, pcm, 1);
    } else {
        Decoder_Interface_Decode(d->instance, storage, pcm, 0);
    }
    // 320 bytes are written for good and lost frames alike, keeping playback at 20 ms per call;
    // out->m_bufferSize is not updated.
    std::memcpy(out->m_dataAddress, pcm, sizeof pcm);
    return M4NO_ERROR;
}

M4OSA_ERR M4_DestroyTravikDecoder(M4OSA_Context context)
{
    auto* d = static_cast<DecoderShell*>(context);
    if (!d)
        return M4ERR_PARAMETER;
    Decoder_Interface_exit(d->instance);
    M4OSA_free(d);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_M4AD_AMRNB_getInterface(M4OSA_UInt32* slot, M4AD_Interface** table)
{
    if (!slot || !table)
        return M4ERR_PARAMETER;
    *table = static_cast<M4AD_Interface*>(
        M4OSA_malloc(sizeof(M4AD_Interface), kDecoderCore, "M4AD_Interface"));
    if (!*table)
        return M4ERR_ALLOC;
    // Table entries not assigned below stay null.
    std::memset(*table, 0, sizeof **table);
    (*table)->m_pFctCreateAudioDec = M4_CreateTravikDecoder;
    (*table)->m_pFctStepAudioDec = M4_DecodeTravikAudio;
    (*table)->m_pFctDestroyAudioDec = M4_DestroyTravikDecoder;
    *slot = 0;
    return M4NO_ERROR;
}
