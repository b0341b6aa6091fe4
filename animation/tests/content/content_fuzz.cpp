// Fuzz entry for content loading, the tag parser and the timelines: any bytes opened as a
// content (SWF family, own variants, archives, images) must end in a parse or an abort code,
// then play a few frames (control tags decoded from the bytes, buttons and fields pressed,
// focus moved by keys) without a read or write outside the buffers, and closing it must give
// back every host block it took. One player serves every input, as a host keeps one player
// across opens.
#include <cstddef>
#include <cstdint>

#include "HNCore.h"
#include "HNInput.h"
#include "HNPlayer.h"
#include "YLContentFlash.h"
#include "test_host.h"
#include "zjx/testing/fuzz_options.h"

// Each input opens a content on a whole player, so a run hits thousands of coverage counters:
// the entropic schedule's per-run bookkeeping of rare features over them cost as much as the
// run. The plain schedule runs up to twice as fast here and reaches more in the same time.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zjx::testing::fuzz_default_options(argc, argv, {"-entropic=0"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static TestHost host;
    static HNPlayer* player = nullptr;
    static size_t baseline = 0;
    if (player == nullptr) {
        host.allocLimit = 64u << 20; // a phone-sized host: content that needs more fails to load
        // Bounded work for each input: pictures of at most 256 kB, script runs of 5000
        // records nesting at most 33 deep.
        host.maxImageBytes = 256u * 1024;
        player = vzCore_new(512u * 1024, &host, host.table());
        if (player == nullptr)
            __builtin_trap();
        player->vm.stepBudget = 5000;
        player->vm.maxRunDepth = 32;
        baseline = host.liveBlocks.size();
    }
    const int32_t rc = hn_player_open_buffer(player, data, static_cast<uint32_t>(size), false);
    if (rc > 0)
        __builtin_trap();
    if (rc == 0 && player->core != nullptr && player->core->mainContent != nullptr
        && player->core->mainContent->type == kYLContentFlash) {
        auto* content = static_cast<YLContentFlash*>(player->core->mainContent);
        YLDictionaryIterator it(&content->dictionary);
        for (YLElement* e = it.next(); e != nullptr; e = it.next()) {
            YLRect r;
            e->getRect(&r, nullptr);
            if (e->kind == kYLElementFont) {
                auto* font = static_cast<YLElementFont*>(e);
                font->findGlyphIndexForCode(0x41);
                font->getKerningForCodes(0x41, 0x42);
            }
        }
        // A few frames with pointer and key input between them.
        for (int step = 0; step < 6 && player->core != nullptr && !player->aborted; ++step) {
            // Hostile content may stop the player: only that nothing breaks matters.
            host.ticks += 200;
            (void)hn_player_process(player);
            (void)hn_player_mouse_press(player, 10 + 30 * step, 10 + 40 * step);
            (void)hn_player_mouse_move(player, 20 + 30 * step, 15 + 40 * step);
            (void)hn_player_mouse_release(player, 20 + 30 * step, 15 + 40 * step);
            (void)hn_player_key_down(player, step & 1 ? 2 : 15);
            (void)hn_player_key_up(player, step & 1 ? 2 : 15);
        }
    }
    hn_player_close(player);
    // Closing gives back every host block, file and font the content took; the host keeps
    // nothing of a font once it is deleted.
    if (host.liveBlocks.size() != baseline || host.openFiles != 0 || !host.fontSizes.empty()
        || !host.fontFaces.empty())
        __builtin_trap();
    // What the host recorded for this input goes with it: an input that ends with more heap
    // blocks than it began with makes libFuzzer run it again and search the whole heap for
    // leaks, which cost more than the input itself.
    host.clearRecords();
    return 0;
}
