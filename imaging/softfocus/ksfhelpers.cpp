// Library operations of the soft focus engine beside its main path: element-wise arithmetic on
// 8-bit and 16-bit sample arrays, the in-place compositing of a blurred strip into a packed
// Y0 U Y1 V image, and the half-resolution motion blur with the gap fillers that complete it.
#include <algorithm>
#include <cstring>

#include "ksf_internal.h"

namespace {

constexpr MLong kU8 = 0x10, kS8 = 0x110, kU16 = 0x20, kS16 = 0x120;
constexpr MLong kBadType = -701;

bool KnownType(MLong t) { return t == kU8 || t == kS8 || t == kU16 || t == kS16; }

// Sample i of an array of type t, as a signed value.
MLong Get(const void* a, MLong t, size_t i)
{
    switch (t) {
    case kU8:
        return static_cast<const uint8_t*>(a)[i];
    case kS8:
        return static_cast<const int8_t*>(a)[i];
    case kU16:
        return static_cast<const uint16_t*>(a)[i];
    default:
        return static_cast<const int16_t*>(a)[i];
    }
}

// Stores v (already in range, or wrapped to the sample width) as sample i of type t.
void Put(void* a, MLong t, size_t i, MLong v)
{
    switch (t) {
    case kU8:
        static_cast<uint8_t*>(a)[i] = uint8_t(v);
        break;
    case kS8:
        static_cast<int8_t*>(a)[i] = int8_t(v);
        break;
    case kU16:
        static_cast<uint16_t*>(a)[i] = uint16_t(v);
        break;
    default:
        static_cast<int16_t*>(a)[i] = int16_t(v);
        break;
    }
}

MLong Clamp8(MLong v, bool isSigned)
{
    return isSigned ? std::clamp<MLong>(v, -128, 127) : std::clamp<MLong>(v, 0, 255);
}

// Blend of strip byte s and image byte i with weight a (250 and more keep the image byte).
MByte Blend(MLong s, MLong i, MLong a)
{
    return a >= 250 ? MByte(i) : MByte((s * 256 + (i - s) * a) >> 8);
}

// The running window of n taps two samples apart along a line of N elements, element k at
// address at(k); out(k, value) receives the positions 0, 2, 4, ... from the start.
template <typename At, typename Out> void HalfRay(MLong N, MLong n, At at, Out out)
{
    if (N <= 0)
        return;
    const MDWord r = MDWord(16384 / n);
    MDWord s = 0;
    for (MLong k = 0; k < n; ++k)
        s += at(std::min(2 * k, N - 1));
    for (MLong q = 0; q < N; q += 2) {
        out(q, MByte((r * s) >> 14));
        if (q + 2 >= N)
            break;
        s -= at(q);
        s += q + 2 < N - 2 * n ? at(q + 2 * n) : at(N - 1);
    }
}

} // namespace

// reach-kept: sample arithmetic of the image toolkit as its Part lists it; nothing in this
// system calls it
MLong ksfImgSubtract(const void* a, MLong sa, MLong ta, const void* b, MLong sb, MLong tb, void* d,
    MLong sd, MLong td, MLong width, MLong height)
{
    if (ta != tb || (td & ~0xf) != 0x110 || !KnownType(ta) || !KnownType(td))
        return kBadType;
    for (MLong y = 0; y < height; ++y)
        for (MLong x = 0; x < width; ++x) {
            const MLong v = Get(a, ta, size_t(y * sa + x)) - Get(b, tb, size_t(y * sb + x));
            Put(d, td, size_t(y * sd + x), std::clamp<MLong>(v, -128, 127));
        }
    return 0;
}

// reach-kept: sample arithmetic of the image toolkit as its Part lists it; nothing in this
// system calls it
MLong ksfImgAdd(const void* a, MLong sa, MLong ta, const void* b, MLong sb, MLong tb, void* d,
    MLong sd, MLong td, MLong width, MLong height)
{
    if (ta != td || tb != kS8 || !KnownType(ta))
        return kBadType;
    const bool isSigned = (ta & 0x100) != 0;
    for (MLong y = 0; y < height; ++y)
        for (MLong x = 0; x < width; ++x) {
            const MLong v = Get(a, ta, size_t(y * sa + x)) + Get(b, tb, size_t(y * sb + x));
            Put(d, td, size_t(y * sd + x), Clamp8(v, isSigned));
        }
    return 0;
}

// reach-kept: sample arithmetic of the image toolkit as its Part lists it; nothing in this
// system calls it
MLong ksfImgMulti(const void* s, MLong ss, MLong ts, void* d, MLong sd, MLong td, MLong width,
    MLong height, MLong offset, MLong gain)
{
    if (offset != 0) {
        if (ts != kU8 || td != kU8)
            return kBadType;
        for (MLong y = 0; y < height; ++y)
            for (MLong x = 0; x < width; ++x) {
                const MLong v = Get(s, ts, size_t(y * ss + x));
                Put(d, td, size_t(y * sd + x),
                    std::clamp<MLong>(offset + ((gain * (v - offset) + 128) >> 8), 0, 255));
            }
        return 0;
    }
    if (ts != td)
        return kBadType;
    if (gain == 256)
        return 0;
    if (ts != kU8 && ts != kS8)
        return kBadType;
    for (MLong y = 0; y < height; ++y)
        for (MLong x = 0; x < width; ++x) {
            const MLong v = Get(s, ts, size_t(y * ss + x));
            Put(d, td, size_t(y * sd + x), Clamp8((gain * v + 128) >> 8, ts == kS8));
        }
    return 0;
}

// reach-kept: sample arithmetic of the image toolkit as its Part lists it; nothing in this
// system calls it
MLong ksfImgTune(const void* s, MLong ss, MLong ts, void* d, MLong sd, MLong td, MLong width,
    MLong height, MLong offset, MLong gain)
{
    if (ts == (td & 0xffff) && offset == 0 && gain == 256) {
        if (s == d || !KnownType(ts))
            return 0;
        const size_t bytes = (ts & 0xf0) == 0x20 ? 2 : 1;
        for (MLong y = 0; y < height; ++y)
            std::memcpy(static_cast<MByte*>(d) + size_t(y * sd) * bytes,
                static_cast<const MByte*>(s) + size_t(y * ss) * bytes, size_t(width) * bytes);
        return 0;
    }
    const bool to16 = td == kU16 || td == kS16;
    const bool ok = (ts == kU8 && (to16 || td == kU8)) || (ts == kS8 && (td == kS8 || td == kS16));
    if (!ok)
        return 0;
    for (MLong y = 0; y < height; ++y)
        for (MLong x = 0; x < width; ++x) {
            const MLong v = (gain * (offset + Get(s, ts, size_t(y * ss + x)))) >> 8;
            Put(d, td, size_t(y * sd + x), to16 ? v : Clamp8(v, td == kS8));
        }
    return 0;
}

void CaculateYuy2(const MByte* strip, MLong first, MLong endRow, const KSFPARAM* p, MByte* image,
    MLong lb, const MByte* mask, MLong maskLb, MLong overlap, MLong width)
{
    const MLong end = endRow - overlap;
    const __tag_rect rc = p->rcSubject;
    auto stripRow = [&](MLong y) { return strip + size_t(y - first) * size_t(lb); };
    auto copyRow
        = [&](MLong y) { std::memcpy(image + size_t(y) * size_t(lb), stripRow(y), size_t(lb)); };
    for (MLong y = first; y < std::min(rc.top, end); ++y)
        copyRow(y);
    for (MLong y = std::max(rc.bottom, first); y < end; ++y)
        copyRow(y);
    const MLong l0 = std::clamp<MLong>(rc.left, 0, width) & ~1;
    const MLong r0 = std::max(l0, std::min((rc.right + 1) & ~1, width & ~1));
    for (MLong y = std::max(first, rc.top); y < std::min(rc.bottom, end); ++y) {
        const MByte* s = stripRow(y);
        MByte* o = image + size_t(y) * size_t(lb);
        const MByte* m = mask + size_t(y - first) * size_t(maskLb);
        std::memcpy(o, s, size_t(2 * l0));
        if (r0 < width)
            std::memcpy(o + 2 * r0, s + 2 * r0, size_t(2 * (width - r0)));
        for (MLong x = l0; x < r0; x += 2) {
            const MLong t = m[x], u = m[x + 1], v = (t + u) >> 1;
            const size_t b = size_t(2 * x);
            if (t == 0 && u == 0) {
                std::memcpy(o + b, s + b, 4);
            } else if (t < 250 || u < 250) {
                o[b] = Blend(s[b], o[b], t);
                o[b + 1] = Blend(s[b + 1], o[b + 1], v);
                o[b + 2] = Blend(s[b + 2], o[b + 2], u);
                o[b + 3] = Blend(s[b + 3], o[b + 3], v);
            }
        }
    }
}

// reach-kept: half-resolution motion blur as its Part lists it; nothing in this system calls
// it
MRESULT MB_MBlur_Zero_YUV420_SP(const MByte* src, MLong width, MLong rows, MLong lb, MByte* dst,
    MLong direction, MLong length, MLong mode)
{
    const bool pairs = mode != 1;
    const MLong n = pairs ? ((length + 1) / 2) / 2 : (length + 1) / 2;
    if (n <= 0)
        return MERR_INVALID_PARAM;
    const MLong ch = pairs ? 2 : 1;
    const bool fromRight = direction == 5;
    for (MLong y = 0; y < rows; y += 2) {
        const MByte* s = src + size_t(y) * size_t(lb);
        MByte* d = dst + size_t(y) * size_t(lb);
        for (MLong c = 0; c < ch; ++c) {
            auto pos = [&](MLong k) { return size_t((fromRight ? width - 1 - k : k) * ch + c); };
            HalfRay(
                width, n, [&](MLong k) { return MDWord(s[pos(k)]); },
                [&](MLong k, MByte v) { d[pos(k)] = v; });
            for (MLong k = 1; k < width; k += 2)
                d[pos(k)]
                    = k + 1 < width ? MByte((d[pos(k - 1)] + d[pos(k + 1)]) >> 1) : d[pos(k - 1)];
        }
    }
    for (MLong y = 1; y + 1 < rows; y += 2) {
        const MByte* a = dst + size_t(y - 1) * size_t(lb);
        const MByte* b = dst + size_t(y + 1) * size_t(lb);
        MByte* d = dst + size_t(y) * size_t(lb);
        for (MLong i = 0; i < lb; ++i)
            d[i] = MByte((a[i] + b[i]) >> 1);
    }
    if (rows >= 2 && rows % 2 == 0)
        std::memcpy(
            dst + size_t(rows - 1) * size_t(lb), dst + size_t(rows - 2) * size_t(lb), size_t(lb));
    return MOK;
}

// reach-kept: half-resolution motion blur as its Part lists it; nothing in this system calls
// it
MRESULT MB_MBlur_Nighty_YUV420_SP(const MByte* src, MLong width, MLong rows, MLong lb, MByte* dst,
    MLong direction, MLong length, MLong mode)
{
    const bool pairs = mode != 1;
    const MLong n = pairs ? ((length + 1) / 2) / 2 : (length + 1) / 2;
    if (n <= 0)
        return MERR_INVALID_PARAM;
    const bool fromBottom = direction == 7;
    // Single samples at every second column; interleaved pairs at every pair, byte by byte.
    const MLong bytes = pairs ? 2 * width : width, channels = pairs ? 2 : 1;
    for (MLong x0 = 0; x0 < bytes; x0 += 2)
        for (MLong c = 0; c < channels; ++c) {
            const size_t x = size_t(x0 + c);
            auto row = [&](MLong k) { return size_t(fromBottom ? rows - 1 - k : k) * size_t(lb); };
            HalfRay(
                rows, n, [&](MLong k) { return MDWord(src[row(k) + x]); },
                [&](MLong k, MByte v) { dst[row(k) + x] = v; });
        }
    return MOK;
}

void MB_FillRow8(MByte* row, MLong count)
{
    for (MLong i = 1; i < count - 1; i += 2)
        row[i] = MByte((row[i - 1] + row[i + 1]) >> 1);
    if (count >= 2 && count % 2 == 0)
        row[count - 1] = row[count - 2];
}

void MB_FillRow16(MByte* row, MLong count)
{
    for (MLong i = 1; i < count - 1; i += 2)
        for (MLong c = 0; c < 2; ++c)
            row[2 * i + c] = MByte((row[2 * i + c - 2] + row[2 * i + c + 2]) >> 1);
    if (count >= 2 && count % 2 == 0) {
        row[2 * count - 2] = row[2 * count - 4];
        row[2 * count - 1] = row[2 * count - 3];
    }
}

// reach-kept: gap filler of the half-resolution motion blur as its Part lists it; nothing in
// this system calls it
MRESULT MB_MotionBlurA_Fill(
    MLong width, MLong rows, MLong lb, MLong format, MByte* image, MLong mode)
{
    if (format != 1 && format != 5)
        return MERR_UNSUPPORTED;
    const bool wide = format == 5 && mode % 2 == 0;
    for (MLong y = 0; y < rows; y += 2) {
        MByte* r = image + size_t(y) * size_t(lb);
        if (wide)
            MB_FillRow16(r, width);
        else
            MB_FillRow8(r, width);
    }
    for (MLong y = 1; y + 1 < rows; y += 2) {
        const MByte* a = image + size_t(y - 1) * size_t(lb);
        const MByte* b = image + size_t(y + 1) * size_t(lb);
        MByte* d = image + size_t(y) * size_t(lb);
        for (MLong i = 0; i < lb; ++i)
            d[i] = MByte((a[i] + b[i]) >> 1);
    }
    if (rows >= 2 && rows % 2 == 0)
        std::memcpy(image + size_t(rows - 1) * size_t(lb), image + size_t(rows - 2) * size_t(lb),
            size_t(lb));
    return MOK;
}
