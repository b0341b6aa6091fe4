// The beautifier's image record and its operations, the integral tables and box filter, the
// selection functions, the mirror fill and the arena wrappers (see fb_base.h).
#include <cstdint>
#include <cstring>

#include "fb_base.h"

namespace {

// Rounds up to a multiple of four, so 5 becomes 8 and 8 stays 8. Buffer sizes and plane starts
// both use it, so the two must keep the same rounding.
MLong J(MLong x) { return (x + 3) & ~3; }

// The mask drops the low five bits, so families 0x20 to 0x3f count as 4:2:2.
bool Is422Family(MDWord family) { return (family & 0xe0u) == 0x20u; }
bool IsSemiPlanar(MDWord family) { return family == 0x41u || family == 0x42u; }

// Plane i's width and height (in samples per row of that plane) for a planar image.
void PlaneSize(const fb15Image& img, int i, MLong* w, MLong* h)
{
    const MDWord fam = fbFamily(img.format);
    *w = img.width;
    *h = img.height;
    // Plane 0 holds luminance at full size; the reductions below concern the chroma planes.
    if (i == 0)
        return;
    // The 4:2:2 layout halves the chroma width, 0x40 halves both directions, and the semi-planar
    // layout halves the height alone, because a row of interleaved pairs is as long as a luminance
    // row.
    if (Is422Family(fam))
        *w = img.width / 2;
    else if (fam == 0x40u) {
        *w = img.width / 2;
        *h = img.height / 2;
    } else if (IsSemiPlanar(fam))
        *h = img.height / 2;
}

int PlaneCount(const fb15Image& img)
{
    // Semi-planar formats keep both chroma components interleaved in plane 1, so the plane count
    // differs from one plane per channel.
    if (IsSemiPlanar(fbFamily(img.format)))
        return 2;
    return int(fbChannels(img.format));
}

// A private planar-form copy of the record.
fb15Image PlanarCopy(const fb15Image* image)
{
    // Just the record is copied: the samples stay shared with the caller, and the caller's own
    // record keeps its form. A packed image passes through unchanged.
    fb15Image c = *image;
    (void)fb15ImgChunky2Plannar(&c);
    return c;
}

} // namespace

MPVoid fb15JMemAlloc(MHandle arena, MLong bytes) { return MMemAlloc(arena, bytes); }
void fb15JMemFree(MHandle arena, MPVoid pointer)
{
    // A null pointer is ignored, which lets fb15ImgRelease be called on a record whose buffer is
    // already gone.
    if (pointer != nullptr)
        MMemFree(arena, pointer);
}
void fb15JMemSet(MPVoid pointer, MLong value, MLong bytes)
{
    MMemSet(pointer, MByte(value & 0xff), bytes);
}
// reach-kept: image helper of the face-beauty kernels; the cleaner does not call it
void fb15JMemCpy(MPVoid destination, const void* source, MLong bytes)
{
    MMemCpy(destination, source, bytes);
}
void fb15JImgMemCpy(MByte* destination, MLong destinationLine, const MByte* source,
    MLong sourceLine, MLong rowBytes, MLong rows)
{
    // Equal start addresses skip the whole copy, even when the two line lengths differ.
    if (destination == source || rowBytes <= 0)
        return;
    // memmove permits overlap inside one row. Rows go from top to bottom, so a destination that
    // overlaps later source rows would overwrite them before they are read.
    for (MLong y = 0; y < rows; ++y)
        std::memmove(destination + intptr_t(y) * destinationLine, source + intptr_t(y) * sourceLine,
            size_t(rowBytes));
}
// reach-kept: image helper of the face-beauty kernels; the cleaner does not call it
MLong fb15JMemLength(MLong bytes) { return J(bytes); }
MHandle fb15JMemMgrCreate(MPVoid buffer, MLong bytes)
{
    if (buffer == nullptr)
        return nullptr;
    return MMemMgrCreate(buffer, bytes);
}
// reach-kept: image helper of the face-beauty kernels; the cleaner does not call it
void fb15JMemMgrDestroy(MHandle arena) { MMemMgrDestroy(arena); }

// reach-kept: image helper of the face-beauty kernels; the cleaner does not call it
MLong fb15ImgAlign(MDWord format, MLong width)
{
    if (width < 0)
        return 0;
    // The unit of rounding follows the layout: four for planar rows, eight where eight pixels form
    // a group, and two where pixels share chroma in pairs. Width 13 gives 16, 16 and 14.
    if (format == FB_YUV3 || fbPlanar(format))
        return J(width);
    if (format == FB_Y8C44)
        return (width + 7) & ~7;
    return (width + 1) & ~1;
}

// Works out the row length and total size for the format, then takes the buffer from the arena.
// The caller owns it and returns it through fb15ImgRelease. An unknown family leaves the record
// untouched, while a failed allocation leaves it filled in with a null buffer.
MLong fb15ImgCreate(MHandle arena, fb15Image* image, MDWord format, MLong width, MLong height)
{
    if (image == nullptr || width <= 0 || height <= 0)
        return FB_ERR_PARAM;
    const MDWord fam = fbFamily(format);
    const MLong n = fbChannels(format), b = fbSampleBytes(format), w = width, h = height;
    MLong line = 0, size = 0;
    // These sizes must match the plane starts that fb15ImgChunky2Plannar derives. A three-channel
    // 4:2:0 picture of 6 x 4 takes 8 * 4 = 32 bytes of luminance and 2 * 4 * 2 = 16 of chroma, 48
    // in total.
    if (fbPlanar(format)) {
        line = J(w);
        if (n == 1)
            size = J(w) * h;
        else if (Is422Family(fam))
            size = J(w) * h + (n - 1) * J(w / 2) * h;
        else if (fam == 0x40u)
            size = J(w) * h + (n - 1) * J(w / 2) * (h / 2);
        else if (IsSemiPlanar(fam))
            size = J(w) * h + J(w) * (h / 2);
        else
            size = n * J(w) * h;
    } else if (fam == 0) {
        line = J(w * n);
        size = line * h * b;
    } else if (fam == 0x01u) {
        // Two pixels share one pair of chroma samples here, which averages two bytes per pixel.
        line = J(2 * w);
        size = line * h;
    } else if (fam >= 0x20u && fam <= 0x24u) {
        line = J(2 * w);
        size = line * h * b;
    } else
        return FB_ERR_FORMAT;
    // Clearing the record leaves plane[0] null, which fb15ImgChunky2Plannar reads as planes not
    // yet found.
    std::memset(image, 0, sizeof *image);
    image->width = width;
    image->height = height;
    image->format = format;
    image->px.packed.lineBytes = line;
    image->px.packed.buffer = static_cast<MByte*>(fb15JMemAlloc(arena, size));
    if (image->px.packed.buffer == nullptr)
        return FB_ERR_MEMORY;
    return FB_OK;
}

// Frees the pointer held in the packed view, so that pointer must still be the one fb15ImgCreate
// stored. A record moved by fb15ImgOffset no longer qualifies.
void fb15ImgRelease(MHandle arena, fb15Image* image)
{
    if (image == nullptr)
        return;
    fb15JMemFree(arena, image->px.packed.buffer);
    // With the pointer cleared, a second release does nothing.
    image->px.packed.buffer = nullptr;
}

// Splits one contiguous buffer into plane pointers and pitches, counted in samples. Calling it
// again on a converted record changes nothing, because plane[0] is then set.
MLong fb15ImgChunky2Plannar(fb15Image* image)
{
    if (image == nullptr || !fbPlanar(image->format) || image->px.planar.plane[0] != nullptr)
        return FB_OK;
    // Everything is read and computed into locals first, and the planar fields are stored at the
    // end, so no packed field is read after planar ones have been written.
    MByte* const P = image->px.packed.buffer;
    const MLong line = image->px.packed.lineBytes;
    const MLong w = image->width, h = image->height, b = fbSampleBytes(image->format);
    const MDWord fam = fbFamily(image->format);
    MLong pitch[4] = {line, 0, 0, 0};
    MByte* plane[4] = {P, nullptr, nullptr, nullptr};
    // A single channel needs no further planes: it keeps the stored line length as its pitch.
    if (fbChannels(image->format) == 1) {
    } else if (fam == 0) {
        // The pitch comes from the width and not from the stored line length, so the buffer's rows
        // must be padded to a multiple of four and no further. The 4:2:2 and 4:2:0 branches rely
        // on the same rule.
        plane[1] = P + J(w) * h * b;
        plane[2] = plane[1] + J(w) * h * b;
        pitch[0] = pitch[1] = pitch[2] = J(w);
    } else if (Is422Family(fam)) {
        plane[1] = P + J(w) * h * b;
        plane[2] = plane[1] + J(w / 2) * h * b;
        pitch[0] = J(w);
        pitch[1] = pitch[2] = J(w / 2);
    } else if (fam == 0x40u) {
        // For 6 x 4 with one-byte samples, the first chroma plane starts at byte 32 and the second
        // at 32 + 4 * 2 = 40.
        plane[1] = P + J(w) * h * b;
        plane[2] = plane[1] + J(w / 2) * (h / 2) * b;
        pitch[0] = J(w);
        pitch[1] = pitch[2] = J(w / 2);
    } else if (IsSemiPlanar(fam)) {
        // Unlike the fully planar branches, this one follows the stored line length, both for the
        // pitch and for the start of the chroma plane.
        plane[1] = P + line * h * b;
        pitch[1] = line;
    } else
        return FB_ERR_FORMAT;
    for (int i = 0; i < 4; ++i) {
        image->px.planar.pitch[i] = pitch[i];
        image->px.planar.plane[i] = plane[i];
    }
    return FB_OK;
}

// Copies the source's whole extent. Formats must match, but the sizes are not compared, so the
// destination must be at least as large as the source.
MLong fb15ImgCpy(const fb15Image* source, fb15Image* destination)
{
    if (source == nullptr || destination == nullptr)
        return FB_ERR_PARAM;
    if (source->format != destination->format)
        return FB_ERR_FORMAT;
    if (source == destination)
        return FB_OK;
    const fb15Image s = PlanarCopy(source), d = PlanarCopy(destination);
    const MLong b = fbSampleBytes(s.format), n = fbChannels(s.format);
    // Pitches and plane widths count samples, hence the factor b. Copying plane by plane lets
    // source and destination have different pitches.
    if (fbPlanar(s.format)) {
        for (int i = 0; i < PlaneCount(s); ++i) {
            MLong pw, ph;
            PlaneSize(s, i, &pw, &ph);
            fb15JImgMemCpy(d.px.planar.plane[i], d.px.planar.pitch[i] * b, s.px.planar.plane[i],
                s.px.planar.pitch[i] * b, pw * b, ph);
        }
        return FB_OK;
    }
    const MDWord fam = fbFamily(s.format);
    // A packed row is measured by its content and not its line length, so the destination's
    // padding is left alone. Three-channel pixels take three samples in family 0 and two on
    // average where chroma is shared.
    MLong row = s.width * b;
    if (n == 3) {
        if (fam == 0)
            row *= 3;
        else if (fam == 0x01u || (fam >= 0x20u && fam <= 0x24u))
            row *= 2;
        else
            return FB_ERR_FORMAT;
    }
    fb15JImgMemCpy(d.px.packed.buffer, d.px.packed.lineBytes, s.px.packed.buffer,
        s.px.packed.lineBytes, row, s.height);
    return FB_OK;
}

// Moves the image's origin to (x, y) by advancing its pointers. Width and height stay as they
// were, so the caller must shrink them if the view has to end inside the original picture.
MLong fb15ImgOffset(fb15Image* image, MLong x, MLong y)
{
    if (image == nullptr)
        return FB_ERR_PARAM;
    const MLong b = fbSampleBytes(image->format), n = fbChannels(image->format);
    const MDWord fam = fbFamily(image->format);
    if (fbPlanar(image->format)) {
        fb15Image c = PlanarCopy(image);
        // Chroma offsets are truncated halves: (5, 3) in 4:2:0 moves chroma by (2, 1). Formats
        // with shared chroma therefore need even offsets, otherwise luminance and chroma pair up
        // differently after the move.
        for (int i = 0; i < PlaneCount(c); ++i) {
            MLong xi = x, yi = y;
            if (i > 0) {
                if (Is422Family(fam))
                    xi = x / 2;
                else if (fam == 0x40u) {
                    xi = x / 2;
                    yi = y / 2;
                } else if (IsSemiPlanar(fam))
                    yi = y / 2;
            }
            c.px.planar.plane[i] += intptr_t(b) * (xi + intptr_t(yi) * c.px.planar.pitch[i]);
        }
        *image = c;
        return FB_OK;
    }
    // Horizontal steps count samples: one per pixel by default, two for the shared-chroma packed
    // layouts and three for family 0.
    MLong xb = x;
    if (n == 3 && (fam == 0x01u || (fam >= 0x20u && fam <= 0x24u)))
        xb = 2 * x;
    else if (n == 3 && fam == 0)
        xb = 3 * x;
    image->px.packed.buffer += intptr_t(b) * (xb + intptr_t(y) * image->px.packed.lineBytes);
    return FB_OK;
}

// reach-kept: image helper of the face-beauty kernels; the cleaner does not call it
MLong fb15ImgSet(const fb15Image* image, MLong value)
{
    if (image == nullptr)
        return FB_ERR_PARAM;
    const fb15Image c = PlanarCopy(image);
    // A packed image is filled over its full line length, padding included, whereas the planar
    // loop below stops at each plane's width.
    if (!fbPlanar(c.format)) {
        MLong rows = c.height;
        if (fbChannels(c.format) == 3 && fbFamily(c.format) == 0x40u)
            rows = c.height * 3 / 2;
        fb15JMemSet(c.px.packed.buffer, value, c.px.packed.lineBytes * rows);
        return FB_OK;
    }
    const MLong b = fbSampleBytes(c.format);
    for (int i = 0; i < PlaneCount(c); ++i) {
        MLong pw, ph;
        PlaneSize(c, i, &pw, &ph);
        if (IsSemiPlanar(fbFamily(c.format)) && i == 1)
            pw = c.width;
        for (MLong r = 0; r < ph; ++r)
            fb15JMemSet(
                c.px.planar.plane[i] + intptr_t(r) * c.px.planar.pitch[i] * b, value, pw * b);
    }
    return FB_OK;
}

namespace {

// Addresses of the three components of pixel (x, y); null where the format has none.
struct PixelAddress {
    MByte* c[3] = {nullptr, nullptr, nullptr};
    // Set for layouts that can be read but not written: fb15ImgSetPixel leaves their pixels
    // unchanged.
    bool readOnly = false;
};

// Turns a coordinate into component addresses without checking it against the image size. Planar
// formats need a record whose planes are already found, which is why callers pass the result of
// PlanarCopy.
PixelAddress Address(const fb15Image& img, MLong x, MLong y)
{
    PixelAddress a;
    // Horizontal neighbours 2n and 2n + 1 share chroma index n, and x2 and y2 give that index.
    const MLong x2 = x / 2, y2 = y / 2;
    auto planeAt = [&](int i, MLong px, MLong py) {
        return img.px.planar.plane[i] + intptr_t(py) * img.px.planar.pitch[i] + px;
    };
    MByte* row = nullptr;
    // Packed formats alone have a usable row pointer; planar cases go through planeAt.
    if (!fbPlanar(img.format))
        row = img.px.packed.buffer + intptr_t(y) * img.px.packed.lineBytes;
    switch (img.format) {
    case FB_YUV3:
    case 0x200013:
    case 0x400013:
    case 0x500013:
    case 0x600013:
        a.c[0] = row + 3 * x;
        a.c[1] = row + 3 * x + 1;
        a.c[2] = row + 3 * x + 2;
        break;
    case FB_YUYV:
        // Two pixels fill four bytes. For x = 5 the luminance is byte 10 and the chroma bytes are
        // 9 and 11, the same two that x = 4 uses.
        a.c[0] = row + 2 * x;
        a.c[1] = row + 4 * x2 + 1;
        a.c[2] = row + 4 * x2 + 3;
        break;
    case FB_UYVY:
        a.c[0] = row + 2 * x + 1;
        a.c[1] = row + 4 * x2;
        a.c[2] = row + 4 * x2 + 2;
        break;
    case FB_Y8C44:
        // Sixteen bytes carry eight luminance samples, then four of each chroma component. For x =
        // 13 the luminance is byte 8 + 13 = 21 and the chroma bytes are 16 + 2 + 8 = 26 and 16 + 2
        // + 12 = 30.
        a.c[0] = row + 8 * (x / 8) + x;
        a.c[1] = row + 16 * (x / 8) + (x % 8) / 2 + 8;
        a.c[2] = row + 16 * (x / 8) + (x % 8) / 2 + 12;
        break;
    case FB_Y2C11:
        a.c[0] = row + 4 * x2 + (x % 2);
        a.c[1] = row + 4 * x2 + 2;
        a.c[2] = row + 4 * x2 + 3;
        a.readOnly = true;
        break;
    case FB_Y1VY0U:
        // Within each four bytes the even pixel's luminance comes third and the odd pixel's first:
        // x = 4 reads byte 10 and x = 5 reads byte 8.
        a.c[0] = row + 4 * x2 + 2 - 2 * (x % 2);
        a.c[1] = row + 4 * x2 + 3;
        a.c[2] = row + 4 * x2 + 1;
        break;
    case FB_YUV444P:
    case FB_YUV444P_B:
        a.c[0] = planeAt(0, x, y);
        a.c[1] = planeAt(1, x, y);
        a.c[2] = planeAt(2, x, y);
        a.readOnly = true;
        break;
    case FB_YUV422P:
        a.c[0] = planeAt(0, x, y);
        a.c[1] = planeAt(1, x2, y);
        a.c[2] = planeAt(2, x2, y);
        break;
    case FB_YUV420P:
        a.c[0] = planeAt(0, x, y);
        a.c[1] = planeAt(1, x2, y2);
        a.c[2] = planeAt(2, x2, y2);
        break;
    case FB_NV12:
        // Chroma pairs lie in plane 1. Pixel (5, 3) uses row 1, bytes 4 and 5; FB_NV21 below takes
        // the same two bytes in reverse order.
        a.c[0] = planeAt(0, x, y);
        a.c[1] = planeAt(1, 2 * x2, y2);
        a.c[2] = planeAt(1, 2 * x2 + 1, y2);
        break;
    case FB_NV21:
        a.c[0] = planeAt(0, x, y);
        a.c[1] = planeAt(1, 2 * x2 + 1, y2);
        a.c[2] = planeAt(1, 2 * x2, y2);
        break;
    case FB_GRAY:
        a.c[0] = planeAt(0, x, y);
        break;
    // An unknown format leaves the addresses null, which Read turns into 0 and fb15ImgSetPixel
    // into no action.
    default:
        break;
    }
    return a;
}

// Packs the components with the first in bits 16 to 23, the second in bits 8 to 15 and the third
// in bits 0 to 7. A grey sample of 0x80 gives 0x800000.
MDWord Read(const PixelAddress& a)
{
    if (a.c[0] == nullptr)
        return 0;
    if (a.c[1] == nullptr)
        return MDWord(*a.c[0]) << 16;
    return MDWord(*a.c[0]) << 16 | MDWord(*a.c[1]) << 8 | MDWord(*a.c[2]);
}

// Pixel (x, y) of an image whose planes are already found.
MDWord PixelOf(const fb15Image& c, MLong x, MLong y)
{
    // Handled apart because the six-bit field straddles two bytes, so its components have no byte
    // address of their own.
    if (c.format == FB_RGB565) {
        const MByte* p = c.px.packed.buffer + intptr_t(y) * c.px.packed.lineBytes + 2 * x;
        const MDWord v = MDWord(p[0]) | MDWord(p[1]) << 8;
        // The fields are widened by shifting alone, which leaves the low bits zero: 0xffff becomes
        // 0xf8fcf8.
        return ((v >> 11) & 0x1f) << 19 | ((v >> 5) & 0x3f) << 10 | (v & 0x1f) << 3;
    }
    return Read(Address(c, x, y));
}

} // namespace

// Prepares the planes anew for each call. fb15ImgSampleRow does that once for a whole row and
// suits longer runs.
MDWord fb15ImgGetPixel(const fb15Image* image, MLong x, MLong y)
{
    if (image == nullptr)
        return 0;
    return PixelOf(PlanarCopy(image), x, y);
}

// Reads pixels 0, xStep, 2 * xStep and so on of row y and writes three bytes for each, in the
// component order of fb15ImgGetPixel. The output needs room for 3 * count bytes.
void fb15ImgSampleRow(const fb15Image* image, MLong y, MLong xStep, MLong count, MByte* out)
{
    if (image == nullptr)
        return;
    const fb15Image c = PlanarCopy(image);
    constexpr MLong kPeriod = 8;
    // Pixel-by-pixel path for formats without component addresses and for rows too short to gain
    // from the period. Past this test count exceeds eight, so the sample at 8 * xStep used below
    // belongs to the requested row.
    if (c.format == FB_RGB565 || count <= kPeriod || Address(c, 0, y).c[0] == nullptr) {
        for (MLong j = 0; j < count; ++j, out += 3) {
            const MDWord v = PixelOf(c, j * xStep, y);
            out[0] = MByte(v >> 16);
            out[1] = MByte(v >> 8);
            out[2] = MByte(v);
        }
        return;
    }
    // Every layout repeats itself every 8 pixels along a row: the components of pixel
    // x + 8 * xStep lie a fixed distance after those of pixel x. So the addresses of the first
    // eight samples and that distance give all the others.
    const MByte* first[3][kPeriod] = {};
    for (MLong r = 0; r < kPeriod; ++r) {
        const PixelAddress a = Address(c, r * xStep, y);
        for (int k = 0; k < 3; ++k)
            first[k][r] = a.c[k];
    }
    const PixelAddress next = Address(c, kPeriod * xStep, y);
    const bool chroma = next.c[1] != nullptr; // else luminance alone
    // Distances are taken per component because chroma may advance more slowly: with xStep = 1 in
    // planar 4:2:0, d0 is 8 while d1 and d2 are 4.
    const intptr_t d0 = next.c[0] - first[0][0];
    const intptr_t d1 = chroma ? next.c[1] - first[1][0] : 0;
    const intptr_t d2 = chroma ? next.c[2] - first[2][0] : 0;
    // q counts whole periods and r the place within one. Both loops test j, so a count of 10 takes
    // eight samples at q = 0 and two at q = 1.
    for (MLong j = 0, q = 0; j < count; ++q)
        for (MLong r = 0; r < kPeriod && j < count; ++r, ++j, out += 3) {
            out[0] = first[0][r][q * d0];
            out[1] = chroma ? first[1][r][q * d1] : 0;
            out[2] = chroma ? first[2][r][q * d2] : 0;
        }
}

void fb15ImgSetPixel(const fb15Image* image, MLong x, MLong y, MDWord colour)
{
    if (image == nullptr)
        return;
    const fb15Image c = PlanarCopy(image);
    if (c.format == FB_RGB565) {
        MByte* p = c.px.packed.buffer + intptr_t(y) * c.px.packed.lineBytes + 2 * x;
        // The inverse of the widening in PixelOf: low bits are dropped, so a value read from this
        // format and written back is unchanged. The low byte is stored first.
        const MDWord v = (colour >> 19) << 11 | ((colour >> 10) & 0x3f) << 5 | (colour & 0xff) >> 3;
        p[0] = MByte(v);
        p[1] = MByte(v >> 8);
        return;
    }
    const PixelAddress a = Address(c, x, y);
    if (a.c[0] == nullptr || a.readOnly)
        return;
    *a.c[0] = MByte(colour >> 16);
    // In subsampled formats these bytes are shared, so setting one pixel also changes the chroma
    // of its neighbours. A grey image ignores the two lower components of the colour.
    if (a.c[1] != nullptr) {
        *a.c[1] = MByte(colour >> 8);
        *a.c[2] = MByte(colour);
    }
}

// reach-kept: image helper of the face-beauty kernels; the cleaner does not call it
MLong fb15ImgZoom(const fb15Image* source, const fb15Image* destination)
{
    if (source == nullptr || destination == nullptr)
        return FB_ERR_PARAM;
    // Equal sizes need no resampling, and this route also checks that the formats agree.
    if (source->width == destination->width && source->height == destination->height)
        return fb15ImgCpy(source, const_cast<fb15Image*>(destination));
    if (destination->width <= 0 || destination->height <= 0)
        return FB_OK;
    const MLong n = fbChannels(source->format);
    // Steps are 16.16 fixed point, rounded down, which keeps the last index inside the source.
    // Scaling 640 columns to 480 gives 87381, and column 479 reads source column 638.
    const MDWord qx = (MDWord(source->width) << 16) / MDWord(destination->width);
    const MDWord qy = (MDWord(source->height) << 16) / MDWord(destination->height);
    for (MLong i = 0; i < destination->height; ++i) {
        const MByte* srow = source->px.packed.buffer
            + intptr_t((uint64_t(i) * qy) >> 16) * source->px.packed.lineBytes;
        MByte* drow
            = destination->px.packed.buffer + intptr_t(i) * destination->px.packed.lineBytes;
        // Nearest-neighbour choice without blending: n bytes are copied per pixel, so the pixels
        // must be packed with one byte per channel. The 64-bit product avoids overflow at large
        // coordinates.
        for (MLong j = 0; j < destination->width; ++j)
            std::memcpy(drow + j * n, srow + ((uint64_t(j) * qx) >> 16) * n, size_t(n));
    }
    return FB_OK;
}

// reach-kept: threshold operation of the image base as its Part lists it; nothing in this system
// calls it
MLong fb15ImgThresh(const MByte* source, MLong sourceLine, MByte* destination,
    MLong destinationLine, MLong width, MLong height, MLong threshold, MLong kind)
{
    const MLong t = threshold;
    for (MLong y = 0; y < height; ++y) {
        const MByte* s = source + intptr_t(y) * sourceLine;
        MByte* d = destination + intptr_t(y) * destinationLine;
        for (MLong x = 0; x < width; ++x) {
            const MLong v = s[x];
            MLong o;
            // Just the low byte of kind selects the operation, and unlisted values give the plain
            // binary result. For a sample equal to the threshold, say 100, kinds 1 to 5 yield 255,
            // 0, 100, 100 and 255, and the default yields 0.
            switch (kind & 0xff) {
            case 1:
                o = v <= t ? 255 : 0;
                break;
            case 2:
                o = v > t ? v : 0;
                break;
            case 3:
                o = v > t ? 0 : v;
                break;
            case 4:
                o = v > t ? 255 : v;
                break;
            case 5:
                o = v > t ? v : 255;
                break;
            default:
                o = v > t ? 255 : 0;
                break;
            }
            d[x] = MByte(o);
        }
    }
    return FB_OK;
}

// reach-kept: image helper of the face-beauty kernels; the cleaner does not call it
MLong fb15ImgTune(const MByte* source, MLong sourceLine, MLong sourceType, MByte* destination,
    MLong destinationLine, MLong destinationType, MLong width, MLong height, MLong offset,
    MLong gain)
{
    // No offset and a gain of 256, which stands for 1.0, leave the samples as they are, so a plain
    // copy is enough, and none is needed in place.
    if (sourceType == destinationType && offset == 0 && gain == 256) {
        if (source != destination)
            fb15JImgMemCpy(destination, destinationLine, source, sourceLine,
                width * fbSampleBytes(MDWord(sourceType)), height);
        return FB_OK;
    }
    // The offset is added before the gain is applied, and the product is shifted without rounding:
    // sample 100 with offset 10 and gain 384 gives 110 * 384 >> 8 = 165. Mixed or other sample
    // types return FB_OK with nothing written.
    for (MLong y = 0; y < height; ++y) {
        const MByte* s = source + intptr_t(y) * sourceLine;
        MByte* d = destination + intptr_t(y) * destinationLine;
        for (MLong x = 0; x < width; ++x) {
            if (sourceType == FB_U8 && destinationType == FB_U8)
                d[x] = MByte(fbClampU8((gain * (MLong(s[x]) + offset)) >> 8));
            else if (sourceType == FB_I8 && destinationType == FB_I8)
                d[x] = MByte(fbClampI8((gain * (MLong(int8_t(s[x])) + offset)) >> 8));
            else
                return FB_OK;
        }
    }
    return FB_OK;
}

void fb15ImgMultiConst_I8_ARM(const MByte* source, MLong sourceLine, MByte* out, MLong outLine,
    MLong width, MLong height, MLong factor)
{
    // Adding 128 rounds to the nearest step, with halves going upwards: factor 128 turns 3 into 2
    // and -3 into -1. Results beyond the signed byte range are clamped.
    for (MLong y = 0; y < height; ++y) {
        const MByte* s = source + intptr_t(y) * sourceLine;
        MByte* d = out + intptr_t(y) * outLine;
        for (MLong x = 0; x < width; ++x)
            d[x] = MByte(fbClampI8((factor * MLong(int8_t(s[x])) + 128) >> 8));
    }
}

MLong fb15ImgMulti(const MByte* source, MLong sourceLine, MLong sourceType, MByte* destination,
    MLong destinationLine, MLong destinationType, MLong width, MLong height, MLong gain)
{
    if (sourceType != destinationType)
        return FB_ERR_SAMPLE_TYPE;
    // Unity gain returns before any write. This suits in-place use; with a separate destination
    // the caller must have put the samples there already.
    if (gain == 256)
        return FB_OK;
    if (sourceType == FB_U8) {
        // The same 8.8 gain and rounding as the signed path, clamped to 0 to 255: gain 300 turns
        // 100 into 30128 >> 8 = 117.
        for (MLong y = 0; y < height; ++y) {
            const MByte* s = source + intptr_t(y) * sourceLine;
            MByte* d = destination + intptr_t(y) * destinationLine;
            for (MLong x = 0; x < width; ++x)
                d[x] = MByte(fbClampU8((gain * MLong(s[x]) + 128) >> 8));
        }
        return FB_OK;
    }
    if (sourceType == FB_I8) {
        fb15ImgMultiConst_I8_ARM(
            source, sourceLine, destination, destinationLine, width, height, gain);
        return FB_OK;
    }
    return FB_ERR_SAMPLE_TYPE;
}

// Adds signed detail to an unsigned base and clamps, so 250 + 20 gives 255. It undoes
// fb15ImgSubtract_U8_U8_I8_ARM where that difference fitted a signed byte.
void fb15ImgAdd_U8_I8_U8_ARM(const MByte* a, MLong aLine, const MByte* b, MLong bLine, MByte* out,
    MLong outLine, MLong width, MLong height)
{
    for (MLong y = 0; y < height; ++y)
        for (MLong x = 0; x < width; ++x)
            out[intptr_t(y) * outLine + x] = MByte(fbClampU8(
                MLong(a[intptr_t(y) * aLine + x]) + MLong(int8_t(b[intptr_t(y) * bLine + x]))));
}

// Differences are held to the signed byte range. 200 - 50 is stored as 127, and adding it back to
// 50 gives 177, so large steps are not restored in full.
void fb15ImgSubtract_U8_U8_I8_ARM(const MByte* a, MLong aLine, const MByte* b, MLong bLine,
    MByte* out, MLong outLine, MLong width, MLong height)
{
    for (MLong y = 0; y < height; ++y)
        for (MLong x = 0; x < width; ++x)
            out[intptr_t(y) * outLine + x] = MByte(
                fbClampI8(MLong(a[intptr_t(y) * aLine + x]) - MLong(b[intptr_t(y) * bLine + x])));
}

MLong fb15ImgAdd(const MByte* a, MLong aLine, MLong aType, const MByte* b, MLong bLine, MLong bType,
    MByte* destination, MLong destinationLine, MLong destinationType, MLong width, MLong height)
{
    // The first operand and the result must share one type of the 0x10 group, and the second must
    // lie in 0x110 to 0x11f, because the kernel reads it as signed bytes.
    if (aType != destinationType || (aType & 0xff0) != 0x10 || (bType >> 4) != 17)
        return FB_ERR_SAMPLE_TYPE;
    fb15ImgAdd_U8_I8_U8_ARM(a, aLine, b, bLine, destination, destinationLine, width, height);
    return FB_OK;
}

MLong fb15ImgSubtract(const MByte* a, MLong aLine, MLong aType, const MByte* b, MLong bLine,
    MLong bType, MByte* destination, MLong destinationLine, MLong destinationType, MLong width,
    MLong height)
{
    // The mirror of the check in fb15ImgAdd: two inputs of one 0x10 type and a signed result.
    if (aType != bType || (aType & 0xff0) != 0x10 || (destinationType >> 4) != 17)
        return FB_ERR_SAMPLE_TYPE;
    fb15ImgSubtract_U8_U8_I8_ARM(a, aLine, b, bLine, destination, destinationLine, width, height);
    return FB_OK;
}

namespace {

// Builds summed-area tables in which entry (x, y) covers the samples above and to the left of it.
// Both tables need height + 1 rows of L entries, with L at least width + 1.
template <typename Sum>
void Integral(const MByte* samples, MLong lineBytes, MLong type, Sum* sums, MDWord* squares,
    MLong L, MLong w, MLong h)
{
    if (type != FB_U8 && type != FB_I8)
        return;
    // The zero first row, like the zero first column below, lets box sums at the border use the
    // same four-corner formula as elsewhere.
    for (MLong x = 0; x <= w; ++x) {
        sums[x] = 0;
        if (squares != nullptr)
            squares[x] = 0;
    }
    for (MLong y = 0; y < h; ++y) {
        const MByte* row = samples + intptr_t(y) * lineBytes;
        Sum* s = sums + intptr_t(y + 1) * L;
        const Sum* above = s - L;
        MDWord* q = squares != nullptr ? squares + intptr_t(y + 1) * L : nullptr;
        s[0] = 0;
        if (q != nullptr)
            q[0] = 0;
        // Each entry is the row's running sum plus the entry above. Rows {3, 5} and {2, 4} give 3,
        // 8 and then 5, 14.
        MDWord rowSum = 0, rowSquares = 0;
        for (MLong x = 0; x < w; ++x) {
            const MLong v = type == FB_U8 ? MLong(row[x]) : MLong(int8_t(row[x]));
            // Negative samples are added as unsigned values and totals may wrap. Differences of
            // entries wrap back, so a box sum is still right when it fits the table's type.
            rowSum += MDWord(v);
            rowSquares += MDWord(v * v);
            s[x + 1] = Sum(above[x + 1] + Sum(rowSum));
            if (q != nullptr)
                q[x + 1] = q[x + 1 - L] + rowSquares;
        }
    }
}

} // namespace

// The 16-bit table wraps on larger pictures, so callers may rely on differences between entries
// but not on single entries.
void fb15Integral(const MByte* samples, MLong lineBytes, MLong type, MWord* sums, MDWord* squares,
    MLong rowLength, MLong width, MLong height)
{
    Integral(samples, lineBytes, type, sums, squares, rowLength, width, height);
}

// reach-kept: nothing calls it by design; kept with its family
void fb15Integral_UINT32(const MByte* samples, MLong lineBytes, MLong type, MDWord* sums,
    MDWord* squares, MLong rowLength, MLong width, MLong height)
{
    Integral(samples, lineBytes, type, sums, squares, rowLength, width, height);
}

// Box filter with the same cost for each pixel at any box size: the block is copied into a
// mirrored frame, summed into an integral table and averaged from four corners. Both work buffers
// come from the arena and are returned before it ends.
MLong fb15SmoothBlock(MHandle arena, const MByte* source, MLong sourceLine, MLong sourceType,
    MByte* destination, MLong destinationLine, MLong destinationType, MLong width, MLong height,
    MLong box)
{
    const MLong k = box, w = width, h = height;
    // A box that is not positive or is larger than the block returns FB_OK and leaves the
    // destination unwritten.
    if (k <= 0 || k > w || k > h)
        return FB_OK;
    // The left and top margins get k / 2 samples and the far sides the rest: k = 5 splits into 2
    // and 3. An even box therefore reaches one sample further back than forward.
    const MLong pw = J(w + k), ph = h + k, half = k / 2;
    auto* padded = static_cast<MByte*>(fb15JMemAlloc(arena, pw * ph));
    if (padded == nullptr)
        return FB_ERR_MEMORY;
    // Gives defined values to alignment bytes and to places the mirror fill does not reach.
    fb15JMemSet(padded, 0, pw * ph);
    fb15JImgMemCpy(padded + half * pw + half, pw, source, sourceLine, w, h);
    // The frame is mirrored about the copied samples' own edges.
    const fb15MarginRect rect = {half, half, half + w, half + h};
    fb15MirrorFill(padded, w + k, ph, pw, 0x10, &rect);
    // One extra column and row hold the table's zero border, and each entry takes two bytes.
    const MLong L = J(w + k + 1);
    auto* sums = static_cast<MWord*>(fb15JMemAlloc(arena, L * (ph + 1) * 2));
    if (sums == nullptr) {
        fb15JMemFree(arena, padded);
        return FB_ERR_MEMORY;
    }
    fb15Integral(padded, pw, FB_U8, sums, nullptr, L, w + k, ph);
    if (destinationType == FB_U8) {
        const MLong f = 8 * fbSampleBytes(MDWord(sourceType)) - ((sourceType >> 12) & 0xf) - 8;
        // m is the base-two logarithm of the box side, or -1 when the side is not a power of two.
        int m = -1;
        for (int e = 0; e < 16; ++e)
            if (k == (1 << e))
                m = e;
        const MLong div = k * k * (1 << (f > 0 ? f : 0));
        for (MLong y = 0; y < h; ++y)
            for (MLong x = 0; x < w; ++x) {
                const MWord* top = sums + intptr_t(y) * L;
                const MWord* bottom = sums + intptr_t(y + k) * L;
                // The corners may have wrapped, but their difference is right modulo 65536. It is
                // then read as signed, so the box sum must not exceed 32767; with 8-bit samples a
                // side of up to 11 keeps to this, since 121 * 255 = 30855.
                const MLong sum = int16_t(MWord(bottom[x + k] - top[x + k] - bottom[x] + top[x]));
                // A power-of-two side divides by a shift, which rounds down; other sides round to
                // nearest. With f = 0, k = 4 turns a sum of 31 into 1, while k = 3 turns 14 into
                // (14 + 4) / 9 = 2.
                const MLong v = m >= 0 ? (sum >> (f + 2 * m)) : (sum + div / 2) / div;
                destination[intptr_t(y) * destinationLine + x] = MByte(fbClampU8(v));
            }
    }
    fb15JMemFree(arena, sums);
    fb15JMemFree(arena, padded);
    return FB_OK;
}

namespace {

// Moves values below the last element to the front and puts that element right behind them,
// returning its final index. {5, 2, 8, 4} becomes {2, 4, 8, 5} with index 1.
template <typename T> MLong Partition(T* a, MLong lo, MLong hi)
{
    const T pivot = a[hi];
    MLong i = lo;
    for (MLong j = lo; j < hi; ++j)
        if (a[j] < pivot) {
            const T t = a[i];
            a[i] = a[j];
            a[j] = t;
            ++i;
        }
    const T t = a[i];
    a[i] = a[hi];
    a[hi] = t;
    return i;
}

// Finds the element of rank n / 2 without a full sort, reordering the array as it goes. For an
// even count this is the upper of the two middle values: {5, 2, 8, 4} yields 5.
template <typename T> MLong Select(T* a, MLong n)
{
    const MLong rank = n / 2;
    MLong lo = 0, hi = n - 1;
    // The wanted rank stays within lo to hi, so when the range shrinks to one element, that
    // element is the answer.
    while (lo < hi) {
        const MLong p = Partition(a, lo, hi);
        if (p == rank)
            break;
        if (p < rank)
            lo = p + 1;
        else
            hi = p - 1;
    }
    return MLong(a[rank]);
}

} // namespace

// reach-kept: image helper of the face-beauty kernels; the cleaner does not call it
MLong Partition_U8(MByte* a, MLong lo, MLong hi) { return Partition(a, lo, hi); }
// reach-kept: image helper of the face-beauty kernels; the cleaner does not call it
MLong Partition_U16(MWord* a, MLong lo, MLong hi) { return Partition(a, lo, hi); }

// The caller's array is rearranged, so pass a copy if its order matters. Null, empty input and
// types other than FB_U8 and FB_U16 return -1.
MLong fb15FindMidian(void* array, MLong count, MLong type)
{
    if (array == nullptr || count <= 0)
        return -1;
    if (type == FB_U8)
        return Select(static_cast<MByte*>(array), count);
    if (type == FB_U16)
        return Select(static_cast<MWord*>(array), count);
    return -1;
}

MLong fb15FindMaxIndex(const MWord* array, MLong count, MLong type)
{
    if (type != FB_U16 || array == nullptr || count <= 0)
        return -1;
    MLong best = 0;
    // The strict comparison keeps the first index when the maximum occurs more than once.
    for (MLong i = 1; i < count; ++i)
        if (array[i] > array[best])
            best = i;
    return best;
}

// reach-kept: image helper of the face-beauty kernels; the cleaner does not call it
MLong fb15FindMax(const MWord* array, MLong count, MLong type)
{
    const MLong i = fb15FindMaxIndex(array, count, type);
    return i < 0 ? -1 : MLong(array[i]);
}

// reach-kept: image helper of the face-beauty kernels; the cleaner does not call it
MLong fb15FindHistMidian(const MWord* histogram, MLong count)
{
    // Closes in from both ends, adding the next bin to the lighter side and to the right on a tie.
    // {1, 3, 1} takes one bin from each end and returns 1. A count of 0 or 1 returns 0 without
    // reading a bin.
    MLong l = 0, r = count - 1, sl = 0, sr = 0;
    while (l < r) {
        if (sl < sr)
            sl += histogram[l++];
        else
            sr += histogram[r--];
    }
    return l;
}

// Fills the margins around a rectangle by reflecting its samples in place. right and bottom are
// exclusive bounds, and a rectangle that is empty or leaves the buffer changes nothing.
void fb15MirrorFill(MByte* data, MLong width, MLong height, MLong lineLength, MDWord format,
    const fb15MarginRect* rect)
{
    if (data == nullptr || rect == nullptr)
        return;
    if ((format & 0xff0) != 0x10 && (format & 0xff0) != 0x110)
        return;
    const MLong l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
    if (l < 0 || t < 0 || r > width || b > height || l >= r || t >= b)
        return;
    // Mirrors about the edge sample reach the opposite edge at most; with no margin on the
    // near side the last mirrored column (row) would read before the buffer, so it stops one
    // short of 2r - l (2b - t) there.
    MLong rightLimit = 2 * r - l < width ? 2 * r - l : width;
    if (l == 0 && rightLimit > 2 * r - 1)
        rightLimit = 2 * r - 1;
    MLong bottomLimit = 2 * b - t < height ? 2 * b - t : height;
    if (t == 0 && bottomLimit > 2 * b - 1)
        bottomLimit = 2 * b - 1;
    // The edge sample is not repeated: with l = 2 and r = 6, columns 0 and 1 take columns 4 and 3,
    // and columns 6 and 7 take 4 and 3. The left side must come first, because a wide right margin
    // reads into it: column 9 copies column 1.
    for (MLong y = t; y < b; ++y) {
        MByte* row = data + intptr_t(y) * lineLength;
        for (MLong i = 0; i < l; ++i)
            if (2 * l - i < width)
                row[i] = row[2 * l - i];
        for (MLong x = r; x < rightLimit; ++x)
            row[x] = row[2 * (r - 1) - x];
    }
    // Rows are copied after their side margins are filled, so the corners come along. Bytes from
    // rightLimit onwards keep their old content.
    for (MLong k = 1; k <= t; ++k)
        if (t + k < height)
            std::memcpy(data + intptr_t(t - k) * lineLength, data + intptr_t(t + k) * lineLength,
                size_t(rightLimit));
    // Runs after the top margin for the same reason as right after left: with t = 2 and b = 6, row
    // 6 copies row 4, and row 9 copies row 1 from the margin above.
    for (MLong y = b; y < bottomLimit; ++y) {
        const MLong k = y - (b - 1);
        std::memcpy(data + intptr_t(y) * lineLength, data + intptr_t(b - 1 - k) * lineLength,
            size_t(rightLimit));
    }
}
