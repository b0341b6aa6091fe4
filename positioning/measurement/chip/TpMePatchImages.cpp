// Generated patch images: deterministic filler bytes in the framing the chip expects.
#include "TpMePatchImages.h"

#include <cstring>
#include "zjx/base/byte_order.h"

namespace {

// Builds the images on the first request and then hands out pointers to the same static buffers,
// which callers must not free. Build fills them with repeatable bytes, and BuildMeif then writes
// record lengths over the filler so that a reader can step from record to record.
constexpr uint32_t kMeifSizes[4] = {279, 2737, 6407, 2462};
// Records per message-protocol image (image 0 is downloaded as exactly three records).
constexpr uint32_t kMeifRecords[4] = {3, 6, 13, 5};

uint8_t gMeif0[279], gMeif1[2737], gMeif2[6407], gMeif3[2462];
uint8_t* const gMeif[4] = {gMeif0, gMeif1, gMeif2, gMeif3};
uint8_t gPatch1[815], gPatch2[772], gReset[101];
bool gBuilt = false;

void Fill(uint8_t* out, uint32_t n, uint32_t seed)
{
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every platform.
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
}

void BuildMeif(int image)
{
    uint8_t* out = gMeif[image];
    const uint32_t size = kMeifSizes[image];
    const uint32_t records = kMeifRecords[image];
    Fill(out, size, 100 + image);
    uint32_t at = 0;
    for (uint32_t r = 0; r < records; ++r) {
        // The last record takes the remainder: 2737 bytes in 6 records give five of 456 and one of
        // 457.
        const uint32_t length = r + 1 < records ? size / records : size - at;
        zjx::store_le16(out + at, static_cast<uint16_t>(length));
        at += length;
    }
}

void Build()
{
    if (gBuilt)
        return;
    for (int i = 0; i < 4; ++i)
        BuildMeif(i);
    Fill(gPatch1, sizeof gPatch1, 1);
    Fill(gPatch2, sizeof gPatch2, 2);
    Fill(gReset, sizeof gReset, 3);
    gBuilt = true;
}

} // namespace

// An image outside 0 to 3 returns null and leaves *size unset.
const uint8_t* TpMeMeifImage(int image, uint32_t* size)
{
    if (image < 0 || image > 3)
        return nullptr;
    Build();
    *size = kMeifSizes[image];
    return gMeif[image];
}

// Knows ROM types 1 and 2; others return null with *size unset.
const uint8_t* TpMeEcpuPatch(int romType, uint32_t* size)
{
    Build();
    if (romType == 1) {
        *size = sizeof gPatch1;
        return gPatch1;
    }
    if (romType == 2) {
        *size = sizeof gPatch2;
        return gPatch2;
    }
    return nullptr;
}

const uint8_t* TpMeEcpuResetImage(uint32_t* size)
{
    Build();
    *size = sizeof gReset;
    return gReset;
}

void TpMeBuildPatchType4(uint8_t out[303], uint32_t rfType)
{
    Fill(out, 303, 4);
    // Written after the fill, which would otherwise overwrite it.
    out[301] = rfType == 8 ? 152 : 146;
}
