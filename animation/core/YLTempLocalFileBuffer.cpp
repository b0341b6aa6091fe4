// Files read whole for native readers: from the content's archive, else through the host.
#include "YLTempLocalFileBuffer.h"

#include <cstring>

#include "HNCore.h"
#include "HNDownload.h"
#include "HNPlayer.h"
#include "YLContent.h"
#include "YLMemoryManager.h"
#include "YLString.h"
#include "vzHAL.h"

// Presents one whole file as read-only bytes, taken from the core's archive when it has the path
// and otherwise read by the host. Open drops the previous file, resolves the path against a base
// URL and notes which source answered; close relies on that note to free host blocks alone.
// Archive bytes are borrowed, so they must outlast their use here.
int32_t YLTempLocalFileBuffer::open(HNPlayer* player, const char* path)
{
    close();
    if (player == nullptr || path == nullptr || path[0] == 0)
        return 0;
    HNCore* core = player->core;
    const YLContent* main = core != nullptr ? core->mainContent : nullptr;
    const char* base = player->baseURL != nullptr ? YLString_text(player->baseURL)
        : main != nullptr                         ? main->movieURL()
                                                  : nullptr;
    char* absolute = HNDownloader_resolveURL(base, path, player->heap);
    if (absolute == nullptr)
        return 0;
    const uint8_t* entry = nullptr;
    uint32_t length = 0;
    if (core != nullptr && core->archive != nullptr
        && (core->archive->getContent(path, &entry, &length)
            || core->archive->getContent(absolute, &entry, &length))) {
        data = entry;
        size = length;
        owned = 0;
    } else {
        // The host gets a plain path: the seven characters of the scheme are skipped, other text
        // passes unchanged.
        const char* local = std::strncmp(absolute, "file://", 7) == 0 ? absolute + 7 : absolute;
        int32_t read = 0;
        void* block = hncb_FileReadAll(player, local, &read);
        if (block != nullptr) {
            data = static_cast<const uint8_t*>(block);
            size = static_cast<uint32_t>(read);
            owned = 1;
            // Close hands the block back through the player that read it.
            owner = player;
        }
    }
    YLMemoryManager::free(absolute);
    return data != nullptr ? 1 : 0;
}

void YLTempLocalFileBuffer::close()
{
    if (owned && data != nullptr)
        hncb_MemFree(owner, const_cast<uint8_t*>(data));
    data = nullptr;
    size = 0;
    owned = 0;
    owner = nullptr;
}
