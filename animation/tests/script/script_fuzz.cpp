// Fuzz entry for the action decoder and the interpreter: any bytes run as the frame actions
// of a movie's root clip must end (a step budget, an abort code or the end of the block)
// without a read or write outside the buffers; the movie then closes and gives back every
// host block it took.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"
#include "fuzz_player.h"
#include "swf_writer.h"

namespace {

// One player for every input (made once: a player's heap is the costly part), each input its
// own movie opened and closed on it. The work of one input is bounded: a run reads at most
// 1000 records and at most 33 runs nest, so a loop ends within about the time the movie's open
// and close take, and a recursion in milliseconds. (5000 records took twice the time of a run
// over the seeds' inputs, and reached no edge more: a loop's later rounds repeat its first.)
struct Harness : FuzzPlayer {
    size_t blocks = 0;
    Harness() : FuzzPlayer(1u << 20)
    {
        player->vm.stepBudget = 1000;
        player->vm.maxRunDepth = 32;
        blocks = host.liveBlocks.size();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096 || size < 1)
        return 0;
    static Harness h;
    // The first byte picks the content version; the rest is the block.
    swfw::Movie movie;
    movie.version = static_cast<uint8_t>(4 + data[0] % 7);
    swfw::Bytes block(data + 1, data + size);
    movie.add(swfw::tag(12, swfw::doAction(block)));
    movie.add(swfw::showFrame()).add(swfw::endTag());
    const swfw::Bytes file = movie.file();
    if (hn_player_open_buffer(h.player, file.data(), static_cast<uint32_t>(file.size()), false)
        == 0) {
        // Hostile scripts may stop the player: only that nothing breaks matters.
        h.host.ticks += 100;
        (void)hn_player_process(h.player);
        h.host.ticks += 100;
        (void)hn_player_process(h.player);
    }
    (void)hn_player_close(h.player);
    // Closed, the player holds only what it held before the input.
    if (h.host.liveBlocks.size() != h.blocks)
        __builtin_trap();
    // What the host records would grow over a long search.
    h.host.debugLines.clear();
    h.host.notifications.clear();
    h.host.refreshes.clear();
    h.host.fsCommands.clear();
    h.host.browserRequests.clear();
    h.host.httpRequests.clear();
    return 0;
}
