// Fuzz entry for the reader of serialised script objects: any bytes go through the strict
// check and the lenient reader without a read outside the input; whatever object the reader
// builds is written again, and what the writer gives must pass the strict check. The objects
// (cycles too) are collected after each input, so the player holds only what it held before.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"
#include "fuzz_player.h"

namespace {

// One player with one empty movie open for every input: the reader needs a running machine
// (the built-in prototypes), and making one per input would be the costly part.
struct Harness : FuzzPlayer {
    size_t blocks = 0;
    Harness() : FuzzPlayer(1u << 20, UINT64_MAX)
    {
        openEmptyMovie(7); // the player's state is checked by the blocks below
        blocks = host.liveBlocks.size();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    static Harness h;
    const auto length = static_cast<uint32_t>(size);
    const bool whole = HNObject_serializeCheck(data, length);
    HNObject* o = HNObject_serializeLoad(h.player, data, length);
    if (whole && o == nullptr)
        __builtin_trap();
    if (o != nullptr) {
        const uint32_t n = HNObject_serializeSave(o, nullptr, 0);
        if (n != 0) {
            std::vector<uint8_t> out(n);
            if (HNObject_serializeSave(o, out.data(), n) != n
                || !HNObject_serializeCheck(out.data(), n))
                __builtin_trap();
        }
        HNObject_unref(o);
    }
    HNScript_collect(&h.player->vm);
    if (h.host.liveBlocks.size() != h.blocks)
        __builtin_trap();
    return 0;
}
