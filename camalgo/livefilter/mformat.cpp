// Format codes, their decoded description and the bitmaps the live filter items allocate.
#include "mformat.h"

#include "mmem.h"

namespace {

// clang-format off
const MIP_MATRIX34 kIdentity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
// The index is bits 12 and 13 of the format code, as mbf_GetMatrix extracts them. The rows give Y,
// U and V, and the fourth column is added after the products. Entries 0 and 2 start luma at 16;
// entries 1 and 3 start it at 0.
const MIP_MATRIX34 kRgbToYuv[4] = {
    {{0.2558f, 0.5022f, 0.0975f, 16}, {-0.1476f, -0.2897f, 0.4372f, 128}, {0.4373f, -0.3662f, -0.0711f, 128}},
    {{0.299f, 0.587f, 0.114f, 0}, {-0.1686f, -0.3311f, 0.4997f, 128}, {0.4998f, -0.4185f, -0.0813f, 128}},
    {{0.1819f, 0.6119f, 0.0618f, 16}, {-0.1002f, -0.3372f, 0.4375f, 128}, {0.4375f, -0.3974f, -0.0401f, 128}},
    {{0.2126f, 0.7152f, 0.0722f, 0}, {-0.1146f, -0.3854f, 0.5f, 128}, {0.5f, -0.4542f, -0.0458f, 128}},
};
// Entry i undoes entry i of kRgbToYuv, so the two tables must keep the same order. The fourth
// column already contains the removal of the 128 chroma bias: in entry 1, -1.4025 * 128 = -179.52.
// Callers therefore feed in raw chroma bytes.
const MIP_MATRIX34 kYuvToRgb[4] = {
    {{1.16895f, 0, 1.60289f, -223.87248f}, {1.16895f, -0.39353f, -0.81646f, 136.17552f}, {1.16895f, 2.02634f, 0, -278.06879f}},
    {{1, 0, 1.4025f, -179.52f}, {1, -0.34434f, -0.7144f, 135.51872f}, {1, 1.77305f, 0, -226.95039f}},
    {{1.1689f, 0, 1.7998f, -249.0768f}, {1.1689f, -0.2141f, -0.535f, 77.1824f}, {1.1689f, 2.1207f, 0, -290.15201f}},
    {{1, 0, 1.5748f, -201.5744f}, {1, -0.1873f, -0.4681f, 83.8912f}, {1, 1.8556f, 0, -237.5168f}},
};
// clang-format on

MDWord lowBits(MLong n) { return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u); }
// Shifts of 32 or more give 0, as the engine relies on.
MDWord shiftLeft(MDWord v, MLong n) { return n >= 32 ? 0u : (v << n); }

// 16 stays 16 and 17 becomes 32.
MLong roundUp16(MLong v) { return (v + 15) & ~15; }

// Format codes that share one rule for default pitches, block size and plane positions in
// MBitmapAlloc.
enum class Alloc {
    Rgb24,
    Rgb16,
    Rgb32,
    Grey8,
    Packed422,
    Luma,
    P444,
    PVert,
    P422,
    P420,
    SemiPlanar,
    None
};

// Matches whole codes, so a new format needs its own case here before MBitmapAlloc accepts it.
// Being listed does not mean that mbf_GetPixFormat can decode the code: 0x44000000 can be
// allocated, but its class 4 is refused there.
Alloc allocKind(MDWord code)
{
    switch (code) {
    case 0x16000777:
    case 0x16001777:
    case 0x16000555:
    case 0x16001555:
        return Alloc::Rgb24;
    case 0x15000454:
    case 0x15001454:
        return Alloc::Rgb16;
    case 0x17000777:
    case 0x17001777:
    case 0x37000777:
    case 0x37001777:
        return Alloc::Rgb32;
    case 0x44000000:
        return Alloc::Grey8;
    case 0x50000410:
    case 0x50000610:
        return Alloc::Packed422;
    case 0x64000000:
    case 0x64001000:
        return Alloc::Luma;
    case 0x50000800:
    case 0x50001800:
        return Alloc::P444;
    case 0x50000801:
    case 0x50001801:
        return Alloc::PVert;
    case 0x50000810:
    case 0x50001810:
        return Alloc::P422;
    case 0x50000811:
    case 0x50001811:
    case 0x50000a11:
        return Alloc::P420;
    case 0x70000002:
        return Alloc::SemiPlanar;
    default:
        return Alloc::None;
    }
}

} // namespace

MLong mbf_GetMaskSize(MDWord mask)
{
    MLong n = 0;
    // Each pass clears the lowest set bit, so the loop runs once per set bit: 0xF800 takes five
    // passes.
    for (; mask != 0; mask &= mask - 1)
        ++n;
    return n;
}

MLong mbf_GetMaskPos(MDWord mask)
{
    // Without this exit a zero mask would shift forever in the loop below.
    if (mask == 0)
        return 0;
    MLong n = 0;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++n;
    }
    return n;
}

// Reads dwFormat, which must be set beforehand, and fills in dwKind and lBitsPerPixel. The top hex
// digit is the class and the next one the pixel size: 0x15000454 is class 1 (RGB) with digit 5,
// hence 16 bits.
MRESULT mbf_GetPixFormat(MIP_PIXINFO* info)
{
    if (info == nullptr)
        return MERR_INVALID_PARAM;
    const MDWord code = info->dwFormat;
    switch ((code >> 24) & 0xF) {
    case 4:
        info->lBitsPerPixel = 8;
        break;
    case 5:
        info->lBitsPerPixel = 16;
        break;
    case 6:
        info->lBitsPerPixel = 24;
        break;
    case 7:
        info->lBitsPerPixel = 32;
        break;
    // The field keeps the value it came in with, so records should arrive zeroed; class 1 and
    // class 6 codes then fail their size check below.
    default:
        break;
    }
    switch (code >> 28) {
    case 1:
        info->dwKind = kLayoutRgb;
        return (info->lBitsPerPixel == 16 || info->lBitsPerPixel == 24 || info->lBitsPerPixel == 32)
            ? MOK
            : MERR_INVALID_PARAM;
    case 5:
        // Planar codes such as 0x50000811 have 0 as their size digit, so the 8 bits are set here.
        // Bits 12 and 13 pick the kind, and the same two bits pick the matrix in mbf_GetMatrix.
        if (((code >> 8) & 0xF) == 8) {
            static const MDWord kKinds[4] = {2, 4, 8, 16};
            info->lBitsPerPixel = 8;
            info->dwKind = kKinds[(code >> 12) & 3];
            return MOK;
        }
        if (code != kFormatUyvy)
            return MERR_INVALID_PARAM;
        info->dwKind = kLayoutPackedYuv;
        return MOK;
    case 6:
        info->dwKind = kLayoutGrey;
        return info->lBitsPerPixel == 8 ? MOK : MERR_INVALID_PARAM;
    case 7:
        if (code != kFormatNv21Engine)
            return MERR_INVALID_PARAM;
        info->dwKind = kLayoutSemiPlanar;
        return MOK;
    default:
        return MERR_INVALID_PARAM;
    }
}

// The two lowest hex digits hold the chroma subsampling minus one, horizontal then vertical:
// 0x50000811 gives 2 and 2, 0x50000810 gives 2 and 1. dwKind must already be set, since it decides
// between one packed plane and three separate ones.
MRESULT mbf_GetYUVPixelInfo(MIP_PIXINFO* info)
{
    if (info == nullptr)
        return MERR_INVALID_PARAM;
    const MLong h = static_cast<MLong>((info->dwFormat >> 4) & 0xF) + 1;
    const MLong v = static_cast<MLong>(info->dwFormat & 0xF) + 1;
    const bool packed = (info->dwKind & 0x40) != 0;
    info->lByteStep[0] = 1;
    info->lByteStep[1] = info->lByteStep[2] = packed ? 2 : 1;
    info->lHorSub[0] = 1;
    info->lHorSub[1] = info->lHorSub[2] = h;
    info->lVerSub[0] = 1;
    info->lVerSub[1] = info->lVerSub[2] = v;
    info->lPlanes = packed ? 1 : 3;
    return MOK;
}

// The three lowest hex digits hold channel widths minus one, and bit 0x1000 reverses the channel
// order. For 0x15000454 the widths are 5, 6 and 5, giving masks 0xF800, 0x7E0 and 0x1F for
// channels 0, 1 and 2; 0x15001454 swaps the outer two.
MRESULT mbf_GetRGBPixelInfo(MIP_PIXINFO* info)
{
    if (info == nullptr || info->dwKind != kLayoutRgb)
        return MERR_INVALID_PARAM;
    const MDWord code = info->dwFormat;
    const MLong c = static_cast<MLong>(code & 0xF) + 1;
    const MLong e = static_cast<MLong>((code >> 4) & 0xF) + 1;
    const MLong d = static_cast<MLong>((code >> 8) & 0xF) + 1;
    if ((code & 0x1000) == 0) {
        info->dwChannelMask[2] = lowBits(c);
        info->dwChannelMask[1] = shiftLeft(lowBits(e), c);
        info->dwChannelMask[0] = shiftLeft(lowBits(d), e + c);
    } else {
        info->dwChannelMask[0] = lowBits(d);
        info->dwChannelMask[1] = shiftLeft(lowBits(e), d);
        info->dwChannelMask[2] = shiftLeft(lowBits(c), e + d);
    }
    // Width and position are read back from the masks, so they hold for both orders: 0x7E0 gives 6
    // bits at shift 5.
    for (int i = 0; i < 3; ++i) {
        info->lChannelBits[i] = mbf_GetMaskSize(info->dwChannelMask[i]);
        info->lChannelShift[i] = mbf_GetMaskPos(info->dwChannelMask[i]);
    }
    info->lByteStep[0] = info->lBitsPerPixel / 8;
    info->lHorSub[0] = 1;
    info->lVerSub[0] = 1;
    info->lPlanes = 1;
    return MOK;
}

MRESULT mbf_GetPixInfo(MDWord format, MIP_PIXINFO* info)
{
    if (info == nullptr)
        return MERR_INVALID_PARAM;
    info->dwFormat = format;
    // This must come first, because the branches below and the helpers they call rely on dwKind.
    const MRESULT r = mbf_GetPixFormat(info);
    if (r != MOK)
        return r;
    if (info->dwKind == kLayoutRgb)
        return mbf_GetRGBPixelInfo(info);
    // Grey reports a step and subsampling of 0. Code that walks a row must replace the zero step
    // with 1, as pixelAt in mhistogram.cpp does, and must not divide by these fields.
    if (info->dwKind == kLayoutGrey) {
        info->lByteStep[0] = 0;
        info->lHorSub[0] = 0;
        info->lVerSub[0] = 0;
        info->lPlanes = 1;
        return MOK;
    }
    return mbf_GetYUVPixelInfo(info);
}

const MIP_MATRIX34* mbf_DefaultRgbToYuv() { return &kRgbToYuv[1]; }
const MIP_MATRIX34* mbf_DefaultYuvToRgb() { return &kYuvToRgb[1]; }

// Hands out pointers to static tables, which the caller must not free. Entry 1 is stored before
// the class is examined, so after an error for an unmatched code both pointers are still usable.
MRESULT mbf_GetMatrix(
    const MIP_MATRIX34** rgbToYuv, const MIP_MATRIX34** yuvToRgb, const MIP_PIXINFO* info)
{
    if (rgbToYuv == nullptr || yuvToRgb == nullptr || info == nullptr)
        return MERR_INVALID_PARAM;
    *rgbToYuv = &kRgbToYuv[1];
    *yuvToRgb = &kYuvToRgb[1];
    const MDWord code = info->dwFormat;
    const MDWord cls = code >> 28;
    if (cls >= 1 && cls <= 4) {
        *rgbToYuv = &kIdentity;
        *yuvToRgb = &kIdentity;
        return MOK;
    }
    if (cls == 5 && ((code >> 8) & 0xF) != 8)
        return MERR_INVALID_PARAM;
    if (cls == 5 || cls == 6) {
        // The mask limits the index to 0..3, matching the four table entries.
        const MDWord range = (code >> 12) & 3;
        *rgbToYuv = &kRgbToYuv[range];
        *yuvToRgb = &kYuvToRgb[range];
        return MOK;
    }
    return MERR_UNSUPPORTED;
}

// Takes format, size and optional pitches from the record and gives it one zero-filled block
// holding all planes. Everything is worked out in locals first, so a failed call leaves the record
// and its old block as they were. pPlane[0] must be null or a block from MMemAlloc, because it is
// freed on success.
MRESULT MBitmapAlloc(MBITMAP* bitmap)
{
    if (bitmap == nullptr)
        return MERR_INVALID_PARAM;
    const Alloc kind = allocKind(bitmap->dwPixelArrayFormat);
    const MLong w = bitmap->lWidth;
    const MLong h = bitmap->lHeight;
    if (w <= 0 || h <= 0 || kind == Alloc::None)
        return MERR_UNSUPPORTED;
    const MLong w16 = roundUp16(w);
    const MLong h16 = roundUp16(h);
    MLong pitch[3] = {bitmap->lPitch[0], bitmap->lPitch[1], bitmap->lPitch[2]};
    // Planar pitches count only as a complete set: a single zero among them replaces all three
    // with defaults.
    const bool allGiven = pitch[0] != 0 && pitch[1] != 0 && pitch[2] != 0;
    int64_t size = 0;
    auto packed = [&](MLong bits, bool rounded16) {
        // The default row is rounded up to four bytes: 5 pixels of 24 bits are 15 bytes, and (120
        // + 31) / 32 * 4 gives 16.
        if (pitch[0] == 0)
            pitch[0] = rounded16 ? w16 : ((bits * w + 31) / 32) * 4;
        pitch[1] = pitch[2] = 0;
        size = static_cast<int64_t>(pitch[0]) * (rounded16 ? h16 : h);
    };
    auto planar = [&](MLong p0, MLong p1, MLong p2) {
        if (!allGiven) {
            pitch[0] = p0;
            pitch[1] = p1;
            pitch[2] = p2;
        }
    };
    switch (kind) {
    case Alloc::Rgb24:
        packed(24, false);
        break;
    case Alloc::Rgb16:
        packed(16, false);
        break;
    case Alloc::Rgb32:
        if (pitch[0] == 0)
            pitch[0] = 4 * w;
        pitch[1] = pitch[2] = 0;
        size = static_cast<int64_t>(pitch[0]) * h;
        break;
    case Alloc::Grey8:
        packed(8, false);
        break;
    case Alloc::Packed422:
        packed(16, false);
        break;
    case Alloc::Luma:
        packed(8, true);
        break;
    case Alloc::P444:
        planar(w16, w16, w16);
        size = static_cast<int64_t>(h16) * (pitch[0] + pitch[1] + pitch[2]);
        break;
    // Chroma has full width but half the rows, so a 16 x 16 picture takes 256 + 8 * 32 = 512
    // bytes.
    case Alloc::PVert:
        planar(w16, w16, w16);
        size = static_cast<int64_t>(h16) * pitch[0]
            + static_cast<int64_t>(h16 / 2) * (pitch[1] + pitch[2]);
        break;
    case Alloc::P422:
        planar(w16, w16 / 2, w16 / 2);
        size = static_cast<int64_t>(h16) * (pitch[0] + pitch[1] + pitch[2]);
        break;
    // Chroma is halved both ways: 16 x 16 takes 256 + 8 * 16 = 384 bytes.
    case Alloc::P420:
        planar(w16, w16 / 2, w16 / 2);
        size = static_cast<int64_t>(h16) * pitch[0]
            + static_cast<int64_t>(h16 / 2) * (pitch[1] + pitch[2]);
        break;
    // One interleaved chroma plane as wide as luma; only pitch[1] enters the size.
    case Alloc::SemiPlanar:
        planar(w16, w16, w16);
        size = static_cast<int64_t>(h16) * pitch[0] + static_cast<int64_t>(h16 / 2) * pitch[1];
        break;
    case Alloc::None:
        break;
    }
    // The sum is kept in 64 bits so that it can be tested before being narrowed to the allocator's
    // MLong.
    if (size <= 0 || size > 0x7FFFFFFF)
        return MERR_NO_MEMORY;
    auto* block = static_cast<MByte*>(MMemAlloc(nullptr, static_cast<MLong>(size)));
    if (block == nullptr)
        return MERR_NO_MEMORY;
    MMemSet(block, 0, static_cast<MLong>(size));
    if (bitmap->pPlane[0] != nullptr)
        MMemFree(nullptr, bitmap->pPlane[0]);
    for (int i = 0; i < 3; ++i)
        bitmap->lPitch[i] = pitch[i];
    bitmap->pPlane[0] = block;
    bitmap->pPlane[1] = bitmap->pPlane[2] = nullptr;
    // These offsets must follow the size rules above: h16 chroma rows for P444 and P422, h16 / 2
    // for PVert and P420.
    switch (kind) {
    case Alloc::P444:
    case Alloc::P422:
        bitmap->pPlane[1] = block + static_cast<ptrdiff_t>(h16) * pitch[0];
        bitmap->pPlane[2] = bitmap->pPlane[1] + static_cast<ptrdiff_t>(h16) * pitch[1];
        break;
    case Alloc::PVert:
    case Alloc::P420:
        bitmap->pPlane[1] = block + static_cast<ptrdiff_t>(h16) * pitch[0];
        bitmap->pPlane[2] = bitmap->pPlane[1] + static_cast<ptrdiff_t>(h16 / 2) * pitch[1];
        break;
    // The chroma pairs start with the plane 2 byte, so plane 1 begins one byte later.
    case Alloc::SemiPlanar:
        bitmap->pPlane[2] = block + static_cast<ptrdiff_t>(h16) * pitch[0];
        bitmap->pPlane[1] = bitmap->pPlane[2] + 1;
        break;
    default:
        break;
    }
    return MOK;
}

// Frees only pPlane[0], since the other planes point into the same block. The whole record is
// cleared, so a second call frees nothing, and format and size must be set again before another
// MBitmapAlloc.
MRESULT MBitmapFree(MBITMAP* bitmap)
{
    if (bitmap == nullptr)
        return MERR_INVALID_PARAM;
    if (bitmap->pPlane[0] != nullptr)
        MMemFree(nullptr, bitmap->pPlane[0]);
    *bitmap = MBITMAP{};
    return MOK;
}
