// Fuzz entry for the shader-set reader: any bytes read as DSF text into a dispatcher must end
// in success or one of the reader's codes, every shader built must hold consistent inputs and
// summaries, and freeing the dispatcher must release them. No GL context is needed: reading
// builds descriptions only.
#include <cstddef>
#include <cstdint>

#include "DSFParseContext.h"
#include "HNPlayer.h"
#include "ShaderDispatch.h"
#include "YLString.h"
#include "test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18))
        return 0;
    static TestHost host;
    static HNPlayer* player = nullptr;
    if (player == nullptr) {
        host.allocLimit = 64u << 20; // a phone-sized host
        player = vzCore_new(4u << 20, &host, host.table());
        if (player == nullptr)
            __builtin_trap();
    }
    ShaderDispatch* dispatch = ShaderDispatch::new_(player->heap);
    if (dispatch == nullptr)
        __builtin_trap();
    dispatch->_init(player);
    const int32_t rc = DSFParseContext::parse(data, uint32_t(size), dispatch, player);
    if (rc > 0 || rc < -11)
        __builtin_trap();
    for (int32_t g = 0; g < kGroupCount; ++g)
        for (uint32_t i = 0; i < dispatch->shaderCount(g); ++i) {
            const ShaderDescription* d = dispatch->shaderAt(g, i);
            if (d->group != g || d->name == nullptr || d->summary == nullptr)
                __builtin_trap();
            int32_t counted = d->summary->materialCount;
            for (int32_t c = 0; c < 32; ++c)
                counted += d->summary->counts[c];
            int32_t declared = 0;
            for (int32_t k = 0; k < d->inputCount; ++k) {
                const int32_t c = d->inputs[k].channel;
                declared += (c >= 0 && c < 32) || c == kChannelMaterialSpecific ? 1 : 0;
                if (d->inputs[k].identifier != nullptr)
                    (void)YLString_length(d->inputs[k].identifier);
            }
            if (counted != declared)
                __builtin_trap();
        }
    ShaderDispatch::delete_(dispatch);
    host.debugLines.clear();
    return 0;
}
