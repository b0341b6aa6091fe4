// Fuzz entry for the GL path's shape-record readers: any bytes read as a shape (first byte:
// which form) — style block, then records until the end record, a failed style block or a
// record that runs past the data — with every edge routed to its styles as the analysis does.
// Nothing may be read past the bytes, and freeing the set releases every style object. No GL
// context is needed: the set is not organized.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "HNPlayer.h"
#include "HNRaster.h"
#include "VZGLShape.h"
#include "test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    static TestHost host;
    static HNPlayer* player = nullptr;
    if (player == nullptr) {
        host.allocLimit = 64u << 20;
        player = vzCore_new(8u << 20, &host, host.table());
        if (player == nullptr)
            __builtin_trap();
    }
    HNRaster raster;
    std::memset(&raster, 0, sizeof(raster));
    raster.heap = player->heap;
    raster.player = player;
    const uint8_t form = data[0];
    // An exact-sized copy, so that a read past the end shows.
    const size_t n = size - 1;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n > 0 ? n : 1]);
    if (n > 0)
        std::memcpy(bytes.get(), data + 1, n);
    VZGLShapeParser p;
    VZGLShapeParser_initialize(&p, bytes.get(), uint32_t(n), &raster, nullptr, nullptr);
    p.colorsHaveAlpha = form & 1;
    p.styles2 = (form >> 1) & 1;
    const bool morph = (form >> 2) & 1;
    p.ratio = morph ? 0x8000 : 0;
    auto* set = new VZGLShapeListSet;
    if (VZGLShapeParser_getStyles(&p, set, morph) != 0) {
        p.reader.alignByte();
        p.fillBits = uint8_t(p.reader.getBits(4));
        p.lineBits = uint8_t(p.reader.getBits(4));
        uint32_t fillBase = 0, lineBase = 0;
        for (int records = 0; records < 100000; ++records) {
            VZGLCurve c;
            const int32_t r = VZGLShapeParser_getShapeRecord(&p, set, &c, &fillBase, &lineBase);
            if (r < 0)
                break;
            if (r != 0)
                continue;
            const VZGLPoint s{c.sx, c.sy}, e{c.ex, c.ey};
            if (c.straight) {
                set->fills.addVertexList(p.fill0Index, s, e);
                set->fills.addVertexList(p.fill1Index, s, e);
                set->lines.addVertexList(p.lineIndex, s, e);
            } else {
                set->fills.addCurveList(p.fill0Index, &c);
                set->fills.addCurveList(p.fill1Index, &c);
                set->lines.addCurveList(p.lineIndex, &c);
            }
        }
    }
    if (p.reader.cur > p.reader.end)
        __builtin_trap();
    delete set;
    player->aborted = 0;
    return 0;
}
