// Fuzz entry for the effect engine's parameter records and picture sizes: any effect with any
// record on any small picture of every layout is created or refused, and a created engine
// processes the picture whole and in two bands without reading or writing outside its planes
// (each plane is its own exact allocation). Lists of two effects make several stages.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "mip.h"

namespace {

const MDWord kEffects[] = {0x1100, 0x1200, 0x1300, 0x1400, 0x1600, 0x1700, 0x1800, 0x1A00, 0x1B00,
    0x1C00, 0x1D00, 0x1E00, 0x1F00, 0x2100, 0x2200, 0x2600, 0x2800, 0x2C00, 0x2D00, 0x2E00, 0x2F00,
    0x3000, 0x3100, 0x3300, 0x3500, 0x3C00, 0x4500, 0x4600, 0x4800, 0x4900, 0x4B00, 0x5000, 0x2300,
    0x5700, 0x2000, 0x2700, 0x2A00, 0x2B00, 0x2500, 0x3400, 0x3800, 0x3D00, 0x3F00, 0x4200, 0x4C00,
    0x4D00, 0x4E00, 0x4F00, 0x5200, 0x5300, 0x4400, 0x5100, 0x5500, 0x4700, 0x4A00,
    0x5400}; // textures carry pointers: not here
const MDWord kFormats[] = {0x16000777, 0x16001777, 0x15000454, 0x17000777, 0x64000000, 0x50000811,
    0x50000800, 0x50000810, 0x50000410, 0x70000002};

struct Planes {
    std::vector<uint8_t> plane[3];
    MIP_PLANES planes{};
};

Planes Make(MDWord format, int w, int h, uint8_t seed)
{
    Planes p;
    int bytes[3] = {0, 0, 0}, pitch[3] = {0, 0, 0};
    switch (format) {
    case 0x16000777:
    case 0x16001777:
        pitch[0] = 3 * w;
        bytes[0] = pitch[0] * h;
        break;
    case 0x15000454:
    case 0x50000410:
        pitch[0] = 2 * w;
        bytes[0] = pitch[0] * h;
        break;
    case 0x17000777:
        pitch[0] = 4 * w;
        bytes[0] = pitch[0] * h;
        break;
    case 0x64000000:
        pitch[0] = w;
        bytes[0] = w * h;
        break;
    case 0x50000811:
        pitch[0] = w;
        pitch[1] = pitch[2] = (w + 1) / 2;
        bytes[0] = w * h;
        bytes[1] = bytes[2] = pitch[1] * ((h + 1) / 2);
        break;
    case 0x50000800:
        pitch[0] = pitch[1] = pitch[2] = w;
        bytes[0] = bytes[1] = bytes[2] = w * h;
        break;
    case 0x50000810:
        pitch[0] = w;
        pitch[1] = pitch[2] = (w + 1) / 2;
        bytes[0] = w * h;
        bytes[1] = bytes[2] = pitch[1] * h;
        break;
    case 0x70000002:
        pitch[0] = w;
        pitch[2] = pitch[1] = 2 * ((w + 1) / 2);
        bytes[0] = w * h;
        bytes[2] = pitch[2] * ((h + 1) / 2);
        break;
    }
    for (int k = 0; k < 3; ++k) {
        p.plane[k].resize(size_t(bytes[k]));
        for (size_t i = 0; i < p.plane[k].size(); ++i)
            p.plane[k][i] = uint8_t(seed + i * 37 + k * 11);
        p.planes.pPlane[k] = bytes[k] > 0 ? p.plane[k].data() : nullptr;
        p.planes.lPitch[k] = pitch[k];
    }
    if (format == 0x70000002) {
        // Plane 2 is the interleaved V U plane, plane 1 the byte after its start.
        p.planes.pPlane[1] = p.planes.pPlane[2] + 1;
    }
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const MDWord effect = kEffects[data[0] % (sizeof kEffects / sizeof kEffects[0])];
    const MDWord format = kFormats[data[1] % (sizeof kFormats / sizeof kFormats[0])];
    const int w = 1 + data[2] % 48;
    const int h = 1 + data[3] % 48;
    const int split = data[4] % (h + 1);
    MLong recordSize = data[5] % 2 ? data[6] % 64 : (data[6] % 7) * 4 + 4;
    uint8_t record[264] = {};
    const size_t available = size - 8;
    std::memcpy(record, data + 8, available < sizeof record ? available : sizeof record);
    // Radii and sizes beyond a few hundred only make the run slow.
    if (effect == 0x1B00 || effect == 0x2200 || effect == 0x1D00)
        record[1] = record[2] = record[3] = 0;

    // Bit 1 of byte 5 appends a second effect (with the same record): several stages on RGB.
    const MDWord second
        = kEffects[(data[0] / 7 + data[6]) % (sizeof kEffects / sizeof kEffects[0])];
    MIP_EFFECT e[2] = {{effect, record, recordSize}, {second, record, recordSize}};
    MIP_EFFECTLIST list{e, (data[5] & 2) ? 2 : 1, 0};
    MIP_IMGINFO info{format, w, h};
    MHandle engine = nullptr;
    if (MIPCreate(&info, &info, &list, &engine) != 0)
        return 0;
    Planes src = Make(format, w, h, data[7]);
    Planes dst = Make(format, w, h, 0);
    (void)MIPProcess(engine, &dst.planes, &src.planes, nullptr);
    if (split > 0 && split < h) {
        MRECT top{0, 0, w, split};
        (void)MIPProcess(engine, &dst.planes, &src.planes, &top);
        MRECT rest{0, split, w, h};
        MIP_PLANES lower = src.planes;
        for (int k = 0; k < 3; ++k)
            if (lower.pPlane[k] != nullptr)
                lower.pPlane[k]
                    += (k == 0 || format == 0x50000800 || format == 0x50000810 ? split : split / 2)
                    * lower.lPitch[k];
        if (format == 0x70000002)
            lower.pPlane[1] = lower.pPlane[2] + 1;
        // The destination receives the rows produced at its origin: the top of the picture.
        (void)MIPProcess(engine, &dst.planes, &lower, &rest);
    }
    MIPDestroy(engine);
    return 0;
}
