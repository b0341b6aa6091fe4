// Fuzz entry of the mesh and animation file loaders: any bytes as a block of a kind chosen by the
// first byte (with the reading options of its bits), an animated-camera file, a tagged file or a
// model container, read without a read or write outside the input or the arrays made, and
// leaving nothing alive once the results are dropped.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "HNPlayer.h"
#include "HNScript.h"
#include "VZ3DMeshLoader.h"
#include "fuzz_player.h"

namespace {

struct Harness : FuzzPlayer {
    uint32_t baseline = 0;
    Harness() : FuzzPlayer(16u << 20)
    {
        openEmptyMovie();
        HNScript_collect(&player->vm);
        baseline = player->vm.objectCount;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    static Harness h;
    HNPlayer* player = h.player;
    const uint8_t select = data[0];
    const uint8_t* body = data + 1;
    const auto length = static_cast<uint32_t>(size - 1);
    HNObject* made = nullptr;
    switch (select & 7) {
    case 0:
    case 1:
    case 2:
    case 3: {
        VZ3DMeshOptions o;
        o.flipU = select & 0x08;
        o.flipV = select & 0x10;
        o.swapYZ = select & 0x20;
        o.reverseWinding = select & 0x40;
        o.swapUV = select & 0x80;
        VZ3DReader in{body, length};
        made = VZ3DMeshLoader_readBlock(static_cast<VZ3DBlockKind>(select & 3), in, o, player);
        if (in.at > length)
            __builtin_trap();
        break;
    }
    case 4:
        made = VZ3DMeshLoader_readAnimCameraFile(body, length, player);
        break;
    case 5:
        made = VZ3DMeshLoader_readDFA(body, length, player);
        break;
    default:
        made = VZ3DMeshLoader_readMDL(body, length, player);
        break;
    }
    HNObject_unref(made);
    if (player->aborted)
        __builtin_trap();
    HNScript_collect(&player->vm);
    if (player->vm.objectCount != h.baseline) {
        fprintf(stderr, "objects %u baseline %u\n", player->vm.objectCount, h.baseline);
        __builtin_trap();
    }
    h.host.debugLines.clear();
    return 0;
}
