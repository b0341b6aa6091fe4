// The download pump of the core and the embedding interface's network hooks.
#include <cstdint>

#include "HNCore.h"
#include "HNDownloader.h"
#include "HNPlayer.h"

void HNDownloader_pump(HNCore* core)
{
    HNPlayer* player = core->player;
    HNDownload* d = core->downloads;
    while (d != nullptr && core->downloadCount <= 0 && !player->aborted) {
        HNDownload* next = d->next;
        if (d->state == kHNDownloadWaiting && HNDownloader_begin(d) == 0) {
            (void)HNDownloader_finishInCore(core, d, true);
            next = core->downloads; // the list may have changed in the completion
        }
        d = next;
    }
}

int32_t HNDownloader_finishInCore(HNCore* core, HNDownload* download, bool completion)
{
    if (download == nullptr)
        download = core->downloads;
    bool listed = false;
    for (HNDownload* d = core->downloads; d != nullptr; d = d->next)
        listed = listed || d == download;
    if (download == nullptr || !listed)
        return 0;
    if (completion && (download->flags & kHNDownloadRedirected)) {
        // The redirected download starts over: its old transfer ends unseen.
        download->flags &= ~kHNDownloadRedirected;
        download->state = kHNDownloadWaiting;
        return 1;
    }
    HNDownloader_finish(download, completion);
    HNDownloader_delete(download);
    return 1;
}

HNDownload* HNDownloader_byHandle(HNCore* core, void* handle)
{
    for (HNDownload* d = core->downloads; d != nullptr; d = d->next)
        if (d->connection == handle && handle != nullptr)
            return d;
    return nullptr;
}

namespace {

// Runs fn over the download the host knows by the handle (the first of the list when `first`)
// inside a counted call, then the pump; -2 when there is no such download.
template <typename Fn>
int32_t withDownload(HNPlayer* player, void* handle, Fn fn, bool first = false)
{
    const int32_t check = hn_player_check(player);
    if (check != 0)
        return check;
    hn_player_enter(player);
    HNCore* core = player->core;
    HNDownload* d = first ? core->downloads : HNDownloader_byHandle(core, handle);
    int32_t result = -2;
    if (d != nullptr) {
        fn(core, d);
        result = 0;
        if (!player->aborted)
            HNDownloader_pump(core);
    }
    return hn_player_leave(player, result);
}

} // namespace

int32_t hn_player_net_connected(HNPlayer* player, void* handle)
{
    return withDownload(player, handle, [](HNCore*, HNDownload* d) { HNDownloader_request(d); });
}

namespace {

// The bytes to the download; an answer of 100 or more (an error is one too, as an unsigned
// number) finishes it. The answer lands in *status when asked for.
int32_t receive(
    HNPlayer* player, void* handle, const uint8_t* bytes, uint32_t length, int32_t* status)
{
    return withDownload(player, handle, [&](HNCore* core, HNDownload* d) {
        const int32_t answer = HNDownloader_processData(d, bytes, length);
        if (status != nullptr)
            *status = answer;
        if (static_cast<uint32_t>(answer) >= 100)
            (void)HNDownloader_finishInCore(core, d, true);
    });
}

} // namespace

int32_t hn_player_net_received_data(
    HNPlayer* player, void* handle, const uint8_t* bytes, uint32_t length)
{
    return receive(player, handle, bytes, length, nullptr);
}

int32_t hn_player_net_finish(HNPlayer* player, void* handle)
{
    return withDownload(player, handle,
        [](HNCore* core, HNDownload* d) { (void)HNDownloader_finishInCore(core, d, true); });
}

int32_t hn_player_net_HTTP_download_set_max_length(HNPlayer* player, void* handle, uint32_t total)
{
    return withDownload(player, handle, [&](HNCore*, HNDownload* d) {
        const uint32_t have = d->length;
        (void)HNDownloader_processData(d, nullptr, total > have ? total - have : 0);
    });
}

int32_t hn_player_net_HTTP_download_finish(HNPlayer* player, const uint8_t* bytes, uint32_t length)
{
    return withDownload(
        player, nullptr,
        [&](HNCore* core, HNDownload* d) {
            (void)HNDownloader_processData(d, bytes, length);
            (void)HNDownloader_finishInCore(core, d, true);
        },
        true);
}

int32_t hn_player_net_HTTP_download_set_callback(HNPlayer* player, void* handle, void* userData)
{
    return withDownload(player, handle, [&](HNCore*, HNDownload* d) { d->hostData = userData; });
}

int32_t vzCore_notifyURLStreamReceive(
    HNPlayer* player, void* handle, const uint8_t* bytes, uint32_t length, int32_t* status)
{
    return receive(player, handle, bytes, length, status);
}

int32_t vzCore_notifySocketReceive(
    HNPlayer* player, void* handle, const uint8_t* bytes, uint32_t length, int32_t* status)
{
    return receive(player, handle, bytes, length, status);
}

int32_t vzCore_finishURLStream(HNPlayer* player, void* handle)
{
    return hn_player_net_finish(player, handle);
}

int32_t vzCore_finishSocket(HNPlayer* player, void* handle)
{
    return hn_player_net_finish(player, handle);
}

int32_t vzCore_notifySocketConnected(HNPlayer* player, void* handle)
{
    return hn_player_net_connected(player, handle);
}

int32_t vzCore_setURLStreamContentLength(HNPlayer* player, void* handle, uint32_t total)
{
    return hn_player_net_HTTP_download_set_max_length(player, handle, total);
}
