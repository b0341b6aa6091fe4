// The text entries on any bytes: the first byte picks the canvas format, the size and whether
// the rest is UTF-8 or UTF-16 text; measuring and drawing never read or write outside the text
// and the pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HNPlayer.h"
#include "VzHalText.h"
#include "VzHost.h"
#include "test_host.h"
#include "vzScriptAPI.h"

// Runs each input through font creation, measuring, drawing and deletion, on a player and host
// that are built once and kept between inputs. The measured copy, the drawn string and the font
// are each given back before the next input, so a long run does not pile them up in the shared
// player.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte must exist, and the cap keeps the text length within its 16-bit field.
    if (size < 1 || size > 4096)
        return 0;
    static TestHost testHost;
    static HNPlayer* player = vzCore_new(1u << 20, &testHost, testHost.table());
    if (player == nullptr)
        return 0;
    _vzHostData host{};
    host.core = player;
    const uint8_t pick = data[0];
    static const uint8_t kFormats[4] = {1, 12, 18, 20};
    const uint8_t format = kFormats[pick & 3];
    const bool wide = (pick & 0x10) != 0;
    _vzString name{kVZStringUTF8, 0, 0, ""};
    // Bits 2 and 3 give a size of 4, 13, 22 or 31.
    HNFontRecord request{
        &name, uint16_t(4 + (pick >> 2) % 4 * 9), uint8_t(pick & 0x40), uint8_t(pick & 0x80)};
    void* font = vzHALTextCreateFont(&host, &request);
    if (font == nullptr)
        return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    // An odd last byte would be half a UTF-16 unit.
    if (wide && bytes.size() % 2 != 0)
        bytes.pop_back();
    const _vzString text{wide ? kVZStringUTF16 : kVZStringUTF8, 0,
        uint16_t(wide ? bytes.size() / 2 : bytes.size()), bytes.data()};

    _vzString measured = text;
    (void)vzHALTextGetTextWidth(&host, font, &measured);
    vzCore_freeString(player, &measured);

    const int bpp = format == 1 ? 2 : format == 20 ? 1 : 4;
    // Sized exactly, 1702 bytes for format 1, so a write past the last row leaves the allocation.
    std::vector<uint8_t> pixels(size_t(37) * 23 * bpp);
    const HNCanvas canvas{37, 23, pixels.data(), 0, format, 0, 0xFFFF, 0xFFFF};
    _vzHALTextDrawInfo draw{};
    draw.font = font;
    draw.text = text;
    draw.x = int32_t(pick % 7) - 3;
    draw.y = int32_t(pick % 5) - 2;
    draw.left = -5;
    draw.top = -5;
    // The clip reaches past the 37 by 23 canvas, so it cannot be what keeps drawing inside the
    // pixels.
    draw.right = 100;
    draw.bottom = 100;
    draw.alpha = 255;
    vzHALTextDrawTextCanvas(&host, &draw, &canvas);
    vzCore_freeString(player, &draw.text);
    vzHALTextDeleteFont(&host, font);
    return 0;
}
