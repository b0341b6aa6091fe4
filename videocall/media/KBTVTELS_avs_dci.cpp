// The audio/video subsystem's check of a received MPEG-4 decoder configuration: whether this
// terminal's decoder takes it (a rectangular QCIF or SQCIF video object layer without sprites or
// complexity estimation), or whether it is an H.263 short video header instead.
#include "KBTVTELS_audio.h"
#include "KBTVTELS_avs_api.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_vol.h"

namespace {

constexpr M4OSA_UInt32 kAvsModule = 0x1011;
#define AVS_TRACE(level, ...) KBTVTELS_TRACE(kAvsModule, (level), __VA_ARGS__)

const kbtvtels_vol::Traces kTraces{kAvsModule,
    "AVS: KBTVTELS_avs_validateDCI :DSI Invalid : Resolution not QCIF or SQCIF",
    "AVS: KBTVTELS_avs_validateDCI : DSI Invalid : Resolution not QCIF or SQCIF",
    "AVS:KBTVTELS_avs_validateDCI: complexity estimation not supported"};

} // namespace

M4OSA_ERR KBTVTELS_avs_validateDCI(
    KBTVTELS_AvsContext* c, const M4OSA_UInt8* dci, M4OSA_UInt32 size, M4OSA_Bool* valid)
{
    AVS_TRACE(2,
        "AVS:KBTVTELS_avs_validateDCI is called with pContext=0x%x,pDSI = 0x%x,pIsDSIvalid =0x%x",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)),
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(dci)),
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(valid)));
    M4OSA_Bool verdict = 0;
    bool found = false;
    if (c)
        c->shortVideoHeader = 0;
    for (M4OSA_UInt32 i = 0; dci && i + 3 < size && !found; ++i) {
        if (dci[i] != 0 || dci[i + 1] != 0 || dci[i + 2] != 1)
            continue;
        const M4OSA_UInt8 code = dci[i + 3];
        if (code >= 0x20 && code <= 0x2F) {
            kbtvtels_vol::BitReader r{dci + i + 4, size - i - 4};
            verdict = kbtvtels_vol::vol_ok(r, kTraces) ? 1 : 0;
            found = true;
        } else if (code <= 0x1F) {
            // A video object start code that ends the configuration or runs straight into a
            // short-header picture start: H.263 in an MPEG-4 channel.
            const M4OSA_UInt32 next = i + 4;
            const bool ends = next == size;
            const bool picture = next + 3 <= size && dci[next] == 0 && dci[next + 1] == 0
                && dci[next + 2] >= 0x80 && dci[next + 2] <= 0x83;
            if (ends || picture) {
                if (c) {
                    c->shortVideoHeader = 1;
                    if (c->callbacks && c->callbacks->shortVideoHeader)
                        (void)c->callbacks->shortVideoHeader(c->params.ctrlContext, M4NO_ERROR);
                }
                verdict = 1;
                found = true;
            }
        }
    }
    if (!found && verdict == 0)
        AVS_TRACE(1, "AVS: KBTVTELS_avs_validateDCI :DSI Invalid : VOL Start Code not found");
    AVS_TRACE(2, "AVS:KBTVTELS_avs_validateDCI is returning M4NO_ERROR with IsDSIvalid = 0x%x",
        static_cast<unsigned>(verdict));
    if (valid)
        *valid = verdict;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_setAudioStreamDescriptors(
    KBTVTELS_AvsContext* c, M4OSA_UInt32 streamType, M4OSA_Bool incoming)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    c->audioStreamType = streamType;
    c->audioStreamIncoming = incoming;
    return KBTVTELS_ad_setAudioStreamDescriptors(c->audioDec, streamType, incoming);
}
