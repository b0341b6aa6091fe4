// The audio encoder driver: one chunk of microphone PCM into one access unit of the H.223
// writer's audio stream, through the encoder shell chosen for the codec and input format.
#include <cstring>

#include "KBTVTELS_H223W.h"
#include "KBTVTELS_audio.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

namespace {

// Turns each chunk of PCM handed in into one access unit of the writer. Init builds the context
// and fills the encoder table; start checks the format, opens a shell through one entry and
// declares the stream to the writer; process then works chunk by chunk until stop. CleanUp stops a
// shell that is still open and frees the table with the context. The writer, its two interfaces
// and the clock are borrowed from the start parameters and are not freed here.
constexpr M4OSA_CoreID kAeCore = 0x1012;
constexpr M4OSA_UInt32 kAeModule = 0x1012;
constexpr M4OSA_UInt32 kSlots = 5;
#define AE_TRACE(level, ...) KBTVTELS_TRACE(kAeModule, (level), __VA_ARGS__)

} // namespace

// A non-null shell means an encoder instance is open. The table owns the interfaces and chosen
// merely points at one of them. The unit holds a pointer to stream inside the same context, so the
// context must not be moved or copied while a stream is in use.
struct KBTVTELS_ae_Context {
    M4OSA_Context shell;
    M4WRITER_StreamDescription stream;
    M4OSA_UInt32 streamId;
    M4WRITER_AccessUnit unit;
    M4OSA_UInt32 bitRate, inputFormat, codec;
    M4OSA_Context writer;
    M4WRITER_GlobalInterface* writerGlobal;
    M4WRITER_DataInterface* writerData;
    M4AE_Interface* chosen;
    M4AE_Interface* table[kSlots];
    M4OSA_UInt8 subscribed;
    M4OSA_UInt8 dtx;
    M4_ClockFct clock;
};

namespace {

// Drops the per-call pointers and leaves the table and its count alone, so that start can run
// again on the same context after a stop.
void internal_reset(KBTVTELS_ae_Context* c)
{
    c->shell = nullptr;
    c->chosen = nullptr;
    c->writer = nullptr;
    c->writerGlobal = nullptr;
    c->writerData = nullptr;
}

void unsubscribe(KBTVTELS_ae_Context* c)
{
    for (M4AE_Interface*& t : c->table) {
        M4OSA_free(t);
        t = nullptr;
    }
    c->subscribed = 0;
    // Cleared with the table, because it points at one of the entries just freed.
    c->chosen = nullptr;
}

M4OSA_UInt32 now_ms(const KBTVTELS_ae_Context* c)
{
    // The clock value passes through a signed 64-bit integer, so a count beyond 32 bits wraps
    // around. Without a clock the time reads 0.
    return c->clock ? static_cast<M4OSA_UInt32>(static_cast<int64_t>(c->clock(nullptr))) : 0;
}

} // namespace

M4OSA_ERR KBTVTELS_ae_init(KBTVTELS_ae_Context** context)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* c = static_cast<KBTVTELS_ae_Context*>(
        M4OSA_malloc(sizeof(KBTVTELS_ae_Context), kAeCore, "apContext"));
    if (!c) {
        AE_TRACE(1, "AE: apContext Memory Allocation failed. Returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    std::memset(c, 0, sizeof *c);
    internal_reset(c);
    M4OSA_UInt32 slot = 0;
    M4AE_Interface* amr = nullptr;
    const M4OSA_ERR err = KBTVTELS_M4AE_AMRNB_getInterface(&slot, &amr);
    // A slot outside the table counts as a failure as well. The error code is then still
    // M4NO_ERROR, which is why M4ERR_PARAMETER is returned in its place below.
    if (err != M4NO_ERROR || slot >= kSlots) {
        AE_TRACE(1, "AE DHV AMRNB Encoder interface allocation error");
        AE_TRACE(1, "AE: Subscription of All encoders Failed");
        M4OSA_free(amr);
        M4OSA_free(c);
        return err != M4NO_ERROR ? err : M4ERR_PARAMETER;
    }
    c->table[slot] = amr;
    ++c->subscribed;
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_ae_start(KBTVTELS_ae_Context* c, const KBTVTELS_ae_UserParams* p)
{
    if (!c || !p)
        return M4ERR_PARAMETER;
    c->bitRate = p->bitRate;
    c->inputFormat = p->inputFormat;
    c->codec = p->codec;
    c->writer = p->writerContext;
    c->writerGlobal = p->writerGlobal;
    c->writerData = p->writerData;
    c->clock = p->clock;
    c->dtx = p->dtx;
    c->streamId = KBTVTELS_H223W_AUDIO_STREAM;

    M4OSA_UInt32 slot;
    // Input format and codec together select the table index: format 0 gives 1 or 2 by codec,
    // while the pairs 1/1 and 2/2 share index 4. Another pair, such as format 1 with codec 2, is
    // refused.
    if (p->inputFormat == 0 && p->codec == 1) {
        slot = 1;
        AE_TRACE(2, "%u: Tx Audio AVS: Transmit Audio Format is AMRNB", now_ms(c));
    } else if (p->inputFormat == 0 && p->codec == 2) {
        slot = 2;
        AE_TRACE(
            2, "%d: Tx Audio AVS: Transmit Audio Format is G7231", static_cast<int>(now_ms(c)));
    } else if ((p->inputFormat == 1 && p->codec == 1) || (p->inputFormat == 2 && p->codec == 2)) {
        slot = 4;
    } else {
        AE_TRACE(1, "AE: Error in audio format %d", static_cast<int>(p->inputFormat));
        return KBTVTELS_AE_ERR_FORMAT;
    }
    // Only the AMR-NB encoder from PCM is built in: another choice has no codec to run.
    if (!c->table[slot] || !p->writerGlobal || !p->writerData) {
        AE_TRACE(1, "AE: Error in audio format %d", static_cast<int>(p->inputFormat));
        return KBTVTELS_AE_ERR_FORMAT;
    }
    // The bit rate is checked for input format 0 alone. For example 12200 passes with codec 1, but
    // with codec 2 it ends in M4ERR_BAD_OPTION_ID, since that codec takes 5300 or 6300.
    if (p->inputFormat == 0) {
        static const M4OSA_UInt32 kAmr[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
        bool known = false;
        if (p->codec == 2)
            known = p->bitRate == 5300 || p->bitRate == 6300;
        for (M4OSA_UInt32 rate : kAmr)
            known = known || (p->codec == 1 && rate == p->bitRate);
        if (!known)
            return M4ERR_BAD_OPTION_ID;
    }
    c->chosen = c->table[slot];
    M4OSA_ERR err = c->chosen->init(&c->shell, c->dtx);
    if (err != M4NO_ERROR) {
        // Nulled so that process and stop do not take the failed shell for an open encoder.
        c->shell = nullptr;
        return err;
    }
    if (p->inputFormat == 0) {
        // The rate travels as the value of the option pointer itself; there is no variable behind
        // it. A failure from this call on returns with the shell still open, so the caller has to
        // call KBTVTELS_ae_stop, as KBTVTELS_avs_internalStartAudioEncoder does.
        err = c->chosen->setOption(c->shell, M4AE_AMRNB_OPTION_BITRATE,
            reinterpret_cast<M4OSA_DataOption>(static_cast<uintptr_t>(c->bitRate)));
        if (err != M4NO_ERROR)
            return err;
    }
    c->stream = M4WRITER_StreamDescription{c->streamId, slot == 2 ? M4SYS_kG7231 : M4SYS_kAMR, 0xFF,
        16, nullptr, 8000, 0, c->bitRate, c->bitRate};
    c->unit = M4WRITER_AccessUnit{&c->stream, nullptr, 0, 0, 0, 4, 0, nullptr};
    err = c->writerGlobal->pFctAddStream(c->writer, &c->stream);
    if (err != M4NO_ERROR) {
        AE_TRACE(1, "AE: pFctAddStream function failed");
        return err;
    }
    M4WRITER_StreamIDValue au{c->streamId, 100}, chunk{c->streamId, 1000};
    err = c->writerGlobal->pFctSetOption(c->writer, M4WRITER_kMaxAUSize, &au);
    if (err != M4NO_ERROR) {
        AE_TRACE(1, "AE: pFctSetOption for M4WRITER_kMaxAUSize function failed");
        return err;
    }
    err = c->writerGlobal->pFctSetOption(c->writer, M4WRITER_kMaxChunckSize, &chunk);
    if (err != M4NO_ERROR) {
        AE_TRACE(1, "AE: pFctSetOption for M4WRITER_kMaxChunckSize function failed");
        return err;
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_ae_process(KBTVTELS_ae_Context* c, M4OSA_UInt8* pcm, M4OSA_UInt32 size)
{
    if (!c || !pcm)
        return M4ERR_PARAMETER;
    if (!c->shell || !c->chosen || !c->writerData)
        return M4ERR_STATE;
    // The writer puts the address and the room into the unit. The encoder writes straight to that
    // address, and the size is then replaced by the coded length before the unit is committed.
    M4OSA_ERR err = c->writerData->pStartAU(c->writer, c->streamId, &c->unit);
    if (err != M4NO_ERROR) {
        AE_TRACE(1, "AE: pStartAU function failed");
        return err;
    }
    M4OSA_UInt32 inSize = size;
    M4OSA_UInt32 coded = c->unit.size; // the room the writer gave
    M4AE_Buffer in{pcm, &inSize}, out{c->unit.dataAddress, &coded};
    err = c->chosen->step(c->shell, &in, &out);
    if (err != M4NO_ERROR) {
        AE_TRACE(1, "AE: pFctEncode function failed");
        coded = 0; // the reservation is given back
    }
    c->unit.size = coded;
    // The commit runs after a failed encode too, with length 0, so that a successful pStartAU is
    // always followed by its pProcessAU. An error of the commit hides the encoder's own.
    const M4OSA_ERR committed = c->writerData->pProcessAU(c->writer, c->streamId, &c->unit);
    if (committed != M4NO_ERROR) {
        AE_TRACE(1, "AE: pProcessAU function failed");
        return committed;
    }
    return err;
}

M4OSA_ERR KBTVTELS_ae_stop(KBTVTELS_ae_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (c->shell && c->chosen) {
        const M4OSA_ERR err = c->chosen->cleanUp(c->shell);
        if (err != M4NO_ERROR) {
            AE_TRACE(1, "AE: pFctDestroy function failed");
            // Forgotten even though the clean-up failed, so a second stop does not destroy the
            // same shell twice.
            c->shell = nullptr;
            return err;
        }
    }
    internal_reset(c);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_ae_cleanUp(KBTVTELS_ae_Context** context)
{
    if (!context || !*context)
        return KBTVTELS_AE_ERR_CONTEXT;
    KBTVTELS_ae_Context* c = *context;
    if (c->shell)
        (void)KBTVTELS_ae_stop(c); // the context goes anyway
    unsubscribe(c);
    M4OSA_free(c);
    *context = nullptr;
    return M4NO_ERROR;
}
