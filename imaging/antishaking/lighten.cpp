// Luma lightening: gamma curves from the toolkit, read a few entries ahead for stronger
// settings, mapped over the luma bytes only.
#include <algorithm>
#include <cstdint>

#include "antishaking.h"
#include "lighten.h"

namespace {

// Reading ahead brightens a rising curve. With a shift of 3, entry 10 takes base[13], and entries
// from 252 on all take base[255].
void Shifted(MByte* table, const MByte* base, MLong shift)
{
    for (MLong i = 0; i < 256; ++i)
        table[i] = base[std::min<MLong>(i + shift, 255)];
}

// Byte 2 (Y) of every pixel of a small 4:4:4 image.
void MapSmall(RESAMPLE_OFFSCREEN* small, const MByte* table)
{
    if (small == nullptr || small->plane0 == nullptr)
        return;
    for (MLong y = 0; y < small->height; ++y) {
        MByte* p = small->plane0 + static_cast<intptr_t>(y) * small->pitch0;
        for (MLong x = 0; x < small->width; ++x)
            p[3 * x + 2] = table[p[3 * x + 2]];
    }
}

} // namespace

// levels packs two signed 16-bit values, and the difference of their 32nds picks the curve. Low
// half 800 and high half 160 give 25 - 5 = 20, so curve 120 read one entry ahead. scratch needs
// 256 bytes and is written only when the difference is 10 or more.
void GetGammaTableYCbCr422Planar(MByte* table, MDWord levels, MByte* scratch)
{
    const MLong l1 = static_cast<int16_t>(levels & 0xFFFF), l2 = static_cast<int16_t>(levels >> 16);
    const MLong g = (l1 >> 5) - (l2 >> 5);
    // A low half not above the high half by at least one step gets the base setting of 100.
    if (g <= 0) {
        GetGammaTable(table, 100);
    } else if (g <= 9) {
        GetGammaTable(table, 100 + g);
    } else if (g <= 59) {
        GetGammaTable(scratch, 100 + g);
        Shifted(table, scratch, g >> 4);
    } else {
        // From 60 on the strength stays fixed at setting 160 and three entries ahead.
        GetGammaTable(scratch, 160);
        Shifted(table, scratch, 3);
    }
}

void LightenOneImageYCbCr422(MByte* first, MLong lines, MLong lineBytes, const MByte* table)
{
    for (MLong y = 0; y < lines; ++y) {
        MByte* p = first + static_cast<intptr_t>(y) * lineBytes;
        // Luma sits in the odd bytes of each group. The walk covers the full line bytes, padding
        // included, and leaves a tail shorter than four bytes alone.
        for (MLong g = 0; g + 4 <= lineBytes; g += 4) {
            p[g + 1] = table[p[g + 1]];
            p[g + 3] = table[p[g + 3]];
        }
    }
}

void LightenOneImageYCbCr422Planar(MByte* first, MLong lines, MLong lineBytes, const MByte* table)
{
    // The plane is treated as one run, so padding bytes are mapped too. The 64-bit product keeps
    // large planes from overflowing.
    const int64_t n = int64_t(lines) * lineBytes;
    for (int64_t i = 0; i < n; ++i)
        first[i] = table[first[i]];
}

// Maps the line in place and leaves a copy of the mapped bytes in buffer.
void LightenOneImageYCbCr422Planar_OneLine(
    MByte* line, MByte* buffer, MLong bytes, const MByte* table)
{
    for (MLong i = 0; i < bytes; ++i) {
        line[i] = table[line[i]];
        buffer[i] = line[i];
    }
}

// The second line must start exactly bytes after the first.
void LightenOneImageYCbCr422Planar_TwoLine(MByte* first, MLong bytes, const MByte* table)
{
    LightenOneImageYCbCr422Planar(first, 2, bytes, table);
}

void LightenImagesYCbCr422(
    RESAMPLE_OFFSCREEN* image, RESAMPLE_OFFSCREEN* small, MDWord levels, MByte* buffer)
{
    // buffer must hold 512 bytes: the finished table in the first half, the scratch curve in the
    // second.
    GetGammaTableYCbCr422Planar(buffer, levels, buffer + 256);
    if (image != nullptr && image->plane0 != nullptr)
        LightenOneImageYCbCr422(image->plane0, image->height, image->pitch0, buffer);
    MapSmall(small, buffer);
}

void LightenImagesYCbCr422Planar(
    RESAMPLE_OFFSCREEN* image, RESAMPLE_OFFSCREEN* small, MDWord levels, MByte* buffer)
{
    GetGammaTableYCbCr422Planar(buffer, levels, buffer + 256);
    if (image != nullptr && image->plane0 != nullptr)
        LightenOneImageYCbCr422Planar(image->plane0, image->height, image->pitch0, buffer);
    MapSmall(small, buffer);
}

void LightenImagesYCbCr422Planar_Optimize(
    RESAMPLE_OFFSCREEN*, RESAMPLE_OFFSCREEN* small, const MByte* table)
{
    MapSmall(small, table);
}

void LightenImagesYCbCr420LP(
    RESAMPLE_OFFSCREEN* image, RESAMPLE_OFFSCREEN* small, MLong strength, MByte* buffer)
{
    // strength is the curve setting itself, and the read-ahead has no upper limit here: 110 shifts
    // by 0, 120 by 1 and 200 by 6.
    if (strength > 109) {
        GetGammaTable(buffer + 256, strength);
        Shifted(buffer, buffer + 256, (strength - 100) >> 4);
    } else {
        GetGammaTable(buffer, strength);
    }
    if (image != nullptr && image->plane0 != nullptr)
        for (MLong y = 0; y < image->height; ++y) {
            MByte* p = image->plane0 + static_cast<intptr_t>(y) * image->pitch0;
            // Stops at the width, so padding bytes keep their values.
            for (MLong x = 0; x < image->width; ++x)
                p[x] = buffer[p[x]];
        }
    MapSmall(small, buffer);
}
