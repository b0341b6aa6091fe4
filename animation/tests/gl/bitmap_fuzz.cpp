// Fuzz entry for the GL path's direct bitmap decoders: any bytes as a JPEG (with or without
// its alpha plane), lossless bitmap element or own piece or compressed texture (first bytes:
// which type, the size and the type's parameter), made into GL-ready pixels under a small texture limit so that the
// resampling paths run too. The pixels must have the size the element reports. No GL context
// is needed: no texture is made.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "YLContent.h"
#include "YLElementBitmap.h"
#include "swf_writer.h"
#include "test_host.h"
#include "textures/HNGLBitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > (1u << 16))
        return 0;
    static TestHost host;
    static HNPlayer* player = nullptr;
    if (player == nullptr) {
        host.allocLimit = 64u << 20;
        player = vzCore_new(8u << 20, &host, host.table());
        // A movie of one empty frame brings the core and its display up.
        swfw::Movie m;
        m.add(swfw::showFrame()).add(swfw::endTag());
        static const swfw::Bytes movie = m.file();
        if (player == nullptr
            || hn_player_open_buffer(player, movie.data(), uint32_t(movie.size()), false) != 0
            || hn_player_process(player) != 0 || player->core == nullptr)
            __builtin_trap();
        player->core->display.maxTextureSize = 24;
    }
    // The raster of the display: its heap, player and texture limit.
    HNRaster raster;
    std::memset(&raster, 0, sizeof(raster));
    raster.heap = player->heap;
    raster.player = player;
    raster.display = &player->core->display;
    // The own texture types parse their headers and pieces; without a context no texture
    // name is made and nothing is uploaded.
    raster.configuredTextureSize = 16;
    static const uint8_t kTypes[8] = {kHNBitmapTypeJPEG, kHNBitmapTypeJPEGAlpha,
        kHNBitmapTypeLossless, kHNBitmapTypeLosslessAlpha, kHNBitmapTypeTexture,
        kHNBitmapTypeCompressedTexture, kHNBitmapTypeCompressedTextureATC, kHNBitmapTypeTexture};
    const uint8_t type = kTypes[data[0] & 7];
    const bool texture = (data[0] & 7) >= 4;
    // An exact-sized copy, so that a read past the end shows.
    const size_t n = size - 5;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n > 0 ? n : 1]);
    if (n > 0)
        std::memcpy(bytes.get(), data + 5, n);
    auto* e = new YLElementBitmap(1, type, nullptr);
    e->pixels.encodedData = bytes.get();
    e->pixels.encodedLength = uint32_t(n);
    e->pixels.typeParam = uint32_t(data[3]) | uint32_t(data[4]) << 8;
    if (type == kHNBitmapTypeLossless || type == kHNBitmapTypeLosslessAlpha) {
        e->pixels.decoded.width = uint16_t(1 + data[1] % 64);
        e->pixels.decoded.height = uint16_t(1 + data[2] % 64);
    }
    if (HNGLBitmap_decodeGL(e, 0, &raster) == 1 && !texture) {
        const HNDecodedBitmap& d = e->pixels.decoded;
        if (d.decodedData == nullptr || e->textureBytesPerPixel == 0)
            __builtin_trap();
        // Every byte of the rows the element reports is there to read.
        uint32_t sum = 0;
        const int32_t limit = player->core->display.maxTextureSize;
        const uint32_t rows = d.height < limit ? d.height : uint32_t(limit);
        for (size_t i = 0; i < size_t(d.rowBytes) * rows; ++i)
            sum += d.decodedData[i];
        (void)sum;
    }
    delete e;
    player->aborted = 0;
    return 0;
}
