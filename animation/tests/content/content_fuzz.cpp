// Fuzz entry for content loading and the tag parser: any bytes opened as a content (SWF
// family, own variants, archives, images) must end in a parse or an abort code, never a read
// or write outside the buffers, and closing it must give back every host block it took. One
// player serves every input, as a host keeps one player across opens.
#include <cstddef>
#include <cstdint>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContentFlash.h"
#include "test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static TestHost host;
    static HNPlayer* player = nullptr;
    static size_t baseline = 0;
    if (player == nullptr) {
        host.allocLimit = 64u << 20; // a phone-sized host: content that needs more fails to load
        player = vzCore_new(512u * 1024, &host, host.table());
        if (player == nullptr)
            __builtin_trap();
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
        hn_player_process(player);
    }
    hn_player_close(player);
    if (host.liveBlocks.size() != baseline || host.openFiles != 0)
        __builtin_trap();
    return 0;
}
