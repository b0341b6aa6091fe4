// The multiplexer adapter's context: creation with the engine, its user parameters, and the
// playout delay of received audio.
#include <cstring>

#include "KBTVTELS_dbg.h"
#include "KBTVTELS_mux_api.h"
#include "M4OSA_Memory.h"

#define MUX_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_MUX, (level), __VA_ARGS__)

namespace {

constexpr M4OSA_CoreID kMuxCore = 0x1003;
constexpr M4OSA_UInt32 kDefaultAudioDelay = 700;
constexpr M4OSA_UInt32 kAudioDelayLimit = 2000;

} // namespace

M4OSA_ERR KBTVTELS_mux_init(KBTVTELS_mux_Context** context, const KBTVTELS_mux_userParams* params,
    const KBTVTELS_MuxCallbackTable* callbacks)
{
    if (!context || !params)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* c = static_cast<KBTVTELS_mux_Context*>(
        M4OSA_malloc(sizeof(KBTVTELS_mux_Context), kMuxCore, "KBTVTELS_mux_Context"));
    if (!c) {
        MUX_TRACE(1, "MUX : context allocation failed");
        return M4ERR_ALLOC;
    }
    std::memset(c, 0, sizeof *c);
    c->params = *params;
    c->callbacks = callbacks;
    c->state = KBTVTELS_MUX_STATE_RESET;
    c->audioDelay = kDefaultAudioDelay;
    c->linkGood = 1;
    c->muxLevel = -1;
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_cleanUp(KBTVTELS_mux_Context** context)
{
    if (!context || !*context)
        return M4ERR_PARAMETER;
    M4OSA_free(*context);
    *context = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_configure(KBTVTELS_mux_Context* c, const KBTVTELS_mux_userParams* params)
{
    if (!c || !params)
        return M4ERR_PARAMETER;
    c->params = *params;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setAudioDelay(KBTVTELS_mux_Context* c, M4OSA_UInt32 ms)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (ms >= kAudioDelayLimit) {
        MUX_TRACE(1, "MUX : audio delay %u ms out of range, using %u", ms, kDefaultAudioDelay);
        c->audioDelay = kDefaultAudioDelay;
        return KBTVTELS_MUX_WAR_AUDIO_DELAY;
    }
    c->audioDelay = ms;
    return M4NO_ERROR;
}
