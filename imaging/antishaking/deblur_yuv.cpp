// Layout conversions of the anti-shaking engine between packed 4:2:2 (U, Y0, V, Y1) and the
// planar and semi-planar layouts. All of them work on pairs of lines: an odd row count leaves
// the last row alone, an odd width its last pixel.
#include <cstdint>

#include "antishaking.h"

namespace {

inline MByte* Row(MByte* p, MLong lineBytes, MLong r)
{
    return p + static_cast<intptr_t>(r) * lineBytes;
}
inline const MByte* Row(const MByte* p, MLong lineBytes, MLong r)
{
    return p + static_cast<intptr_t>(r) * lineBytes;
}

} // namespace

void YCbCr422PToYCbCr422(MByte* const planes[3], const MLong lineBytes[3], MLong width, MLong rows,
    MByte* dst, MLong dstLineBytes)
{
    for (MLong r = 0; r < rows / 2 * 2; ++r) {
        const MByte* y = Row(planes[0], lineBytes[0], r);
        const MByte* u = Row(planes[1], lineBytes[1], r);
        const MByte* v = Row(planes[2], lineBytes[2], r);
        MByte* d = Row(dst, dstLineBytes, r);
        for (MLong k = 0; k < width / 2; ++k) {
            d[4 * k] = u[k];
            d[4 * k + 1] = y[2 * k];
            d[4 * k + 2] = v[k];
            d[4 * k + 3] = y[2 * k + 1];
        }
    }
}

void YCbCr422ToYCbCr422P(const MByte* src, MLong srcLineBytes, MLong width, MLong rows,
    MByte* const planes[3], const MLong lineBytes[3])
{
    for (MLong r = 0; r < rows / 2 * 2; ++r) {
        const MByte* s = Row(src, srcLineBytes, r);
        MByte* y = Row(planes[0], lineBytes[0], r);
        MByte* u = Row(planes[1], lineBytes[1], r);
        MByte* v = Row(planes[2], lineBytes[2], r);
        for (MLong k = 0; k < width / 2; ++k) {
            u[k] = s[4 * k];
            y[2 * k] = s[4 * k + 1];
            v[k] = s[4 * k + 2];
            y[2 * k + 1] = s[4 * k + 3];
        }
    }
}

void YCbCr420PToYCbCr422(MByte* const planes[3], const MLong lineBytes[3], MLong width, MLong rows,
    MByte* dst, MLong dstLineBytes)
{
    for (MLong r = 0; r < rows / 2 * 2; ++r) {
        const MByte* y = Row(planes[0], lineBytes[0], r);
        const MByte* u = Row(planes[1], lineBytes[1], r / 2);
        const MByte* v = Row(planes[2], lineBytes[2], r / 2);
        MByte* d = Row(dst, dstLineBytes, r);
        for (MLong k = 0; k < width / 2; ++k) {
            d[4 * k] = u[k];
            d[4 * k + 1] = y[2 * k];
            d[4 * k + 2] = v[k];
            d[4 * k + 3] = y[2 * k + 1];
        }
    }
}

void YCbCr422ToYCbCr420P(const MByte* src, MLong srcLineBytes, MLong width, MLong rows,
    MByte* const planes[3], const MLong lineBytes[3])
{
    for (MLong i = 0; i < rows / 2; ++i) {
        const MByte* s0 = Row(src, srcLineBytes, 2 * i);
        const MByte* s1 = Row(src, srcLineBytes, 2 * i + 1);
        MByte* y0 = Row(planes[0], lineBytes[0], 2 * i);
        MByte* y1 = Row(planes[0], lineBytes[0], 2 * i + 1);
        MByte* u = Row(planes[1], lineBytes[1], i);
        MByte* v = Row(planes[2], lineBytes[2], i);
        for (MLong k = 0; k < width / 2; ++k) {
            y0[2 * k] = s0[4 * k + 1];
            y0[2 * k + 1] = s0[4 * k + 3];
            y1[2 * k] = s1[4 * k + 1];
            y1[2 * k + 1] = s1[4 * k + 3];
            u[k] = static_cast<MByte>((s0[4 * k] + s1[4 * k]) >> 1);
            v[k] = static_cast<MByte>((s0[4 * k + 2] + s1[4 * k + 2]) >> 1);
        }
    }
}

void YCbCr420LPToYCbCr422(const MByte* y, MLong yLineBytes, const MByte* uv, MLong uvLineBytes,
    MLong width, MLong rows, MByte* dst, MLong dstLineBytes)
{
    for (MLong r = 0; r < rows / 2 * 2; ++r) {
        const MByte* py = Row(y, yLineBytes, r);
        const MByte* c = Row(uv, uvLineBytes, r / 2);
        MByte* d = Row(dst, dstLineBytes, r);
        for (MLong k = 0; k < width / 2; ++k) {
            d[4 * k] = c[2 * k];
            d[4 * k + 1] = py[2 * k];
            d[4 * k + 2] = c[2 * k + 1];
            d[4 * k + 3] = py[2 * k + 1];
        }
    }
}

void YCbCr422ToYCbCr420LP(const MByte* src, MLong srcLineBytes, MLong width, MLong rows, MByte* y,
    MLong yLineBytes, MByte* uv, MLong uvLineBytes)
{
    for (MLong i = 0; i < rows / 2; ++i) {
        const MByte* s0 = Row(src, srcLineBytes, 2 * i);
        const MByte* s1 = Row(src, srcLineBytes, 2 * i + 1);
        MByte* y0 = Row(y, yLineBytes, 2 * i);
        MByte* y1 = Row(y, yLineBytes, 2 * i + 1);
        MByte* c = Row(uv, uvLineBytes, i);
        for (MLong k = 0; k < width / 2; ++k) {
            y0[2 * k] = s0[4 * k + 1];
            y0[2 * k + 1] = s0[4 * k + 3];
            y1[2 * k] = s1[4 * k + 1];
            y1[2 * k + 1] = s1[4 * k + 3];
            c[2 * k] = static_cast<MByte>((s0[4 * k] + s1[4 * k]) >> 1);
            c[2 * k + 1] = static_cast<MByte>((s0[4 * k + 2] + s1[4 * k + 2]) >> 1);
        }
    }
}
