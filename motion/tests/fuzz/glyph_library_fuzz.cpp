// Any byte string handed to the glyph library loader is refused or loaded so that storing it
// again gives the same entries back.
#include "glyph_internal.h"
#include "qxsim.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qxsim_reset(QX_STATE_OPENED);
    if (size > 0xffff)
        return 0;
    if (QXLoadGlyphs(data, static_cast<uint16_t>(size)) != 0)
        return 0;
    int16_t length = 0;
    if (QXGetLibraryLength(&length) != 0)
        abort();
    std::vector<uint8_t> out(static_cast<size_t>(length));
    int16_t written = 0;
    if (QXStoreGlyphs(out.data(), &written) != 0 || written != length)
        abort();
    if (std::memcmp(out.data() + 2, data + 2, static_cast<size_t>(length) - 2) != 0)
        abort();
    uint16_t id;
    qxGlyphData.count = static_cast<uint16_t>(size % 64);
    (void)QXBestGlyph(&id);
    return 0;
}
