// Fuzz entry for the downloader's response reading: any bytes a server sends, cut into pieces
// at the places the first input byte picks, must end in a finished, failed, redirected or
// still-waiting download, never a read or write outside the buffers, and deleting it must give
// back every host block. One player over one opened movie serves every input.
#include <cstddef>
#include <cstdint>

#include "HNCore.h"
#include "HNDownloader.h"
#include "HNPlayer.h"
#include "YLContent.h"
#include "swf_writer.h"
#include "test_host.h"

namespace {

void ignore(HNDownload*, bool) { }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    static TestHost host;
    static HNPlayer* player = nullptr;
    static size_t baseline = 0;
    if (player == nullptr) {
        player = vzCore_new(512u * 1024, &host, host.table());
        swfw::Movie m;
        m.add(swfw::showFrame()).add(swfw::endTag());
        const swfw::Bytes movie = m.file(swfw::Form::Plain);
        if (player == nullptr
            || hn_player_open_buffer_with_url(player, movie.data(),
                   static_cast<uint32_t>(movie.size()), false, "http://h:81/d/main.swf")
                != 0)
            __builtin_trap();
        baseline = host.liveBlocks.size();
    }
    HNCore* core = player->core;
    HNDownload* d = HNDownloader_new(core, kHNDownloadXML, "x/y.txt", kYLEncUTF8, nullptr, ignore);
    if (d == nullptr)
        __builtin_trap();
    const size_t piece = 1 + data[0] % 17;
    ++data;
    --size;
    while (size > 0) {
        const size_t n = size < piece ? size : piece;
        const int32_t answer = HNDownloader_processData(d, data, static_cast<uint32_t>(n));
        data += n;
        size -= n;
        if (static_cast<uint32_t>(answer) >= 100)
            break;
        if (d->length > d->total || (d->data == nullptr && d->length != 0))
            __builtin_trap();
    }
    HNDownloader_finish(d, true);
    HNDownloader_delete(d);
    if (core->downloads != nullptr || host.liveBlocks.size() != baseline)
        __builtin_trap();
    return 0;
}
