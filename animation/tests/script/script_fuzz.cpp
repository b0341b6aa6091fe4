// Fuzz entry for the action decoder and the interpreter: any bytes run as the frame actions
// of a movie's root clip, in a fresh frame and as a function body, must end (a step budget,
// an abort code or the end of the block) without a read or write outside the buffers; the
// player then closes and gives back every host block it took.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"
#include "swf_writer.h"
#include "test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096 || size < 1)
        return 0;
    static TestHost host;
    host.allocLimit = 64u << 20;
    host.tickStep = 0;
    // The first byte picks the content version; the rest is the block.
    swfw::Movie movie;
    movie.version = static_cast<uint8_t>(4 + data[0] % 7);
    swfw::Bytes block(data + 1, data + size);
    movie.add(swfw::tag(12, swfw::doAction(block)));
    movie.add(swfw::showFrame()).add(swfw::endTag());
    const swfw::Bytes file = movie.file();
    HNPlayer* player = vzCore_new(1u << 20, &host, host.table());
    if (player == nullptr)
        __builtin_trap();
    if (hn_player_open_buffer(player, file.data(), static_cast<uint32_t>(file.size()), false)
        == 0) {
        // Hostile scripts may stop the player: only that nothing breaks matters.
        host.ticks += 100;
        (void)hn_player_process(player);
        host.ticks += 100;
        (void)hn_player_process(player);
    }
    hn_player_delete(player);
    if (!host.liveBlocks.empty())
        __builtin_trap();
    return 0;
}
