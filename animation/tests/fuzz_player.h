// Shared set-up of the fuzz targets that run their inputs on the runtime: one player on the test
// host, made once for the whole search (a player's heap is the costly part), on a host whose
// clock moves only when the target moves it. A set-up that fails traps, which stops the search
// at once.
#pragma once

#include <cstdint>

#include "HNPlayer.h"
#include "YLContent.h"
#include "swf_writer.h"
#include "test_host.h"

struct FuzzPlayer {
    TestHost host;
    HNPlayer* player = nullptr;

    // A player with a heap of `heapBytes` on a host that hands out at most `hostBytes`.
    explicit FuzzPlayer(uint32_t heapBytes, uint64_t hostBytes = 64u << 20)
    {
        host.allocLimit = hostBytes;
        host.tickStep = 0;
        player = vzCore_new(heapBytes, &host, host.table());
        if (player == nullptr)
            __builtin_trap();
    }
    FuzzPlayer(const FuzzPlayer&) = delete;
    FuzzPlayer& operator=(const FuzzPlayer&) = delete;

    // Opens a movie of one empty frame (of content version `version`) and runs that frame, so
    // that the script machine with its global objects and classes is up.
    void openEmptyMovie(uint8_t version = 6)
    {
        swfw::Movie movie;
        movie.version = version;
        movie.add(swfw::showFrame()).add(swfw::endTag());
        const swfw::Bytes file = movie.file();
        if (hn_player_open_buffer(player, file.data(), static_cast<uint32_t>(file.size()), false)
            != 0)
            __builtin_trap();
        host.ticks += 100;
        (void)hn_player_process(player);
    }
};
