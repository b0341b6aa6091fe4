// Blocks, their margins and placement, the channel transfers and the raster iterator (see
// fb_block.h).
#include "fb_block.h"

#include <cstdint>
#include <cstring>

// Allocates two-dimensional sample buffers, gives them margins and an image position, and copies
// samples between them and strided image memory in either direction. The three init layers build
// on one another: the placed block sets its position, the margin block enlarges the size, and the
// plain block allocates. Loading clips the buffer against the image, hands the overlap to the
// stride-aware copy and mirrors the rest, while storing writes back just the valid area. Line
// lengths of blocks count samples and those of images count bytes, so the two must not be mixed.
MLong fb15B_Init_Ex(MHandle arena, fb15Block* block, MDWord format, MLong width, MLong height)
{
    if (block == nullptr)
        return FB_ERR_PARAM;
    block->format = format;
    block->width = width;
    block->height = height;
    // A buffer that is already present is kept, and lineLength then stays as the caller set it, so
    // that buffer must suit the new size. The pointer has to be null or valid on entry, because an
    // uninitialised value would be taken for a buffer.
    if (block->data == nullptr) {
        // Rounds up to a multiple of four samples: a width of 13 gives 16, and 16 stays 16.
        block->lineLength = (width + 3) & ~3;
        const MLong bytes = block->lineLength * height * fbMax(1, fbSampleBytes(format));
        // An empty size still asks for 4 bytes, so a null result here means failure and not an
        // empty block.
        block->data = static_cast<MByte*>(fb15JMemAlloc(arena, bytes > 0 ? bytes : 4));
        // The new format and size are already stored at this point, but data is still null, so a
        // later release of the block does nothing.
        if (block->data == nullptr)
            return FB_ERR_MEMORY;
        // Margins the mirror fill cannot reach stay defined.
        fb15JMemSet(block->data, 0, bytes > 0 ? bytes : 4);
    }
    return FB_OK;
}

// reach-kept: block interface of the face-beauty kernels; the cleaner does not call it
MLong fb15B_Create(MHandle arena, fb15Block* block, MDWord format, MLong width, MLong height)
{
    return fb15B_Init_Ex(arena, block, format, width, height);
}

// reach-kept: block interface of the face-beauty kernels; the cleaner does not call it
MLong fb15B_Init(fb15Block* block, MDWord format, MLong width, MLong height)
{
    return fb15B_Init_Ex(nullptr, block, format, width, height);
}

// Turns a valid size into a buffer size by adding the margins, so width and height of the finished
// block include them. A valid area of 64 x 64 with margins of 8 allocates 80 x 80. Null margins
// count as zero.
MLong fb15BE_Init_Ex(MHandle arena, fb15ExtBlock* block, MDWord format,
    const fb15MarginRect* margins, MLong width, MLong height)
{
    // The base init has the same check, but the margin fields are written before it is reached.
    if (block == nullptr)
        return FB_ERR_PARAM;
    const fb15MarginRect m = margins != nullptr ? *margins : fb15MarginRect{0, 0, 0, 0};
    block->left = m.left;
    block->top = m.top;
    block->right = m.right;
    block->bottom = m.bottom;
    return fb15B_Init_Ex(arena, block, format, width + m.left + m.right, height + m.top + m.bottom);
}

// reach-kept: block interface of the face-beauty kernels; the cleaner does not call it
MLong fb15BE_Create(MHandle arena, fb15ExtBlock* block, MDWord format,
    const fb15MarginRect* margins, MLong width, MLong height)
{
    return fb15BE_Init_Ex(arena, block, format, margins, width, height);
}

// reach-kept: block interface of the face-beauty kernels; the cleaner does not call it
MLong fb15BE_Init(
    fb15ExtBlock* block, MDWord format, const fb15MarginRect* margins, MLong width, MLong height)
{
    return fb15BE_Init_Ex(nullptr, block, format, margins, width, height);
}

MLong fb15CB_Init_Ex(MHandle arena, fb15CoordBlock* block, MDWord format,
    const fb15MarginRect* margins, MLong width, MLong height, MLong imageWidth, MLong imageHeight)
{
    if (block == nullptr)
        return FB_ERR_PARAM;
    // The position starts at the image origin, so a block that belongs elsewhere must be moved
    // before it is loaded or stored.
    block->x = block->y = 0;
    block->imageWidth = imageWidth;
    block->imageHeight = imageHeight;
    return fb15BE_Init_Ex(arena, block, format, margins, width, height);
}

MLong fb15CB_Create(MHandle arena, fb15CoordBlock* block, MDWord format,
    const fb15MarginRect* margins, MLong width, MLong height, MLong imageWidth, MLong imageHeight)
{
    return fb15CB_Init_Ex(arena, block, format, margins, width, height, imageWidth, imageHeight);
}

// reach-kept: block interface of the face-beauty kernels; the cleaner does not call it
MLong fb15CB_Init(fb15CoordBlock* block, MDWord format, const fb15MarginRect* margins, MLong width,
    MLong height, MLong imageWidth, MLong imageHeight)
{
    return fb15CB_Init_Ex(nullptr, block, format, margins, width, height, imageWidth, imageHeight);
}

// Clearing the pointer makes a second release harmless and lets the init functions allocate again
// for the same block. The size fields keep their old values.
void fb15B_Release(MHandle arena, fb15Block* block)
{
    if (block == nullptr || block->data == nullptr)
        return;
    fb15JMemFree(arena, block->data);
    block->data = nullptr;
}

// reach-kept: block interface of the face-beauty kernels; the cleaner does not call it
void fb15BE_Release(MHandle arena, fb15ExtBlock* block) { fb15B_Release(arena, block); }
void fb15CB_Release(MHandle arena, fb15CoordBlock* block) { fb15B_Release(arena, block); }

void fb15SetRectExt(fb15MarginRect* rect, MLong value)
{
    rect->left = rect->top = rect->right = rect->bottom = value;
}

// reach-kept: block interface of the face-beauty kernels; the cleaner does not call it
void fb15CB_OffSetValidRect(fb15CoordBlock* block, MLong x, MLong y)
{
    // The margin grows by as much as the position moves, so x - left, the image column of buffer
    // column 0, does not change. Moving x from 100 to 104 turns a left margin of 8 into 12, and
    // column 0 stays at 92. The margins must be updated first because they need the old position.
    block->left += x - block->x;
    block->top += y - block->y;
    block->x = x;
    block->y = y;
}

// Produces a view and not a copy: out points into the buffer of block, lives no longer than it and
// must not be released itself.
void fb15BE_ValidBlock(fb15Block* out, const fb15ExtBlock* block)
{
    // The offset is counted in samples and then scaled to bytes. With margins of 8 and a
    // lineLength of 32 it is 8 + 32 * 8 = 264 samples, or 528 bytes for two-byte samples.
    out->data = block->data
        + intptr_t(block->left + intptr_t(block->lineLength) * block->top)
            * fbMax(1, fbSampleBytes(block->format));
    out->format = block->format;
    out->lineLength = block->lineLength;
    out->width = block->width - block->left - block->right;
    out->height = block->height - block->top - block->bottom;
}

// reach-kept: block interface of the face-beauty kernels; the cleaner does not call it
void fb15BE_MirrorFill(const fb15ExtBlock* block)
{
    // The rectangle type is used here for edge coordinates inside the buffer: right and bottom are
    // the first column and row past the valid area, not margin widths.
    const fb15MarginRect r
        = {block->left, block->top, block->width - block->right, block->height - block->bottom};
    fb15MirrorFill(block->data, block->width, block->height, block->lineLength, block->format, &r);
}

void fb15CB_AutoMirrorFill(const fb15CoordBlock* block, MLong extraWidth, MLong extraHeight)
{
    // Image column 0 lies at buffer column left - x, and the image ends at left + imageWidth - x;
    // both are clipped to the buffer. With left 8, x 64, width 80 and imageWidth 100 the defined
    // columns are 0 to 43. The extra amounts move the far edges outwards, for samples past the
    // image end that count as defined.
    const fb15MarginRect r = {fbMax(0, block->left - block->x), fbMax(0, block->top - block->y),
        fbMin(block->width, block->left + block->imageWidth - block->x + extraWidth),
        fbMin(block->height, block->top + block->imageHeight - block->y + extraHeight)};
    fb15MirrorFill(block->data, block->width, block->height, block->lineLength, block->format, &r);
}

void fb15AccessLuminChannel_YUYV_Arm(MByte* rows, MLong lineBytes, MByte* plane, MLong planeLine,
    MLong width, MLong height, MLong direction)
{
    for (MLong y = 0; y < height; ++y) {
        MByte* r = rows + intptr_t(y) * lineBytes;
        MByte* p = plane + intptr_t(y) * planeLine;
        for (MLong x = 0; x < width; ++x) {
            // Touches just the even bytes of the image row, so a store leaves the interleaved odd
            // bytes as they were.
            if (direction != 0)
                p[x] = r[2 * x];
            else
                r[2 * x] = p[x];
        }
    }
}

MLong fb15AccessChannel(MByte* position, MLong lineBytes, MByte* buffer, MLong bufferLine,
    MLong width, MLong height, MLong stride, MLong channel, MDWord sampleFormat, MLong direction)
{
    const MLong bps = fbSampleBytes(sampleFormat);
    // Refused before any sample is touched, so the copies below handle one-byte and two-byte
    // samples only.
    if (bps != 1 && bps != 2)
        return FB_ERR_SAMPLE_TYPE;
    // A shortcut for the first channel of one-byte samples two apart; the general loop would move
    // the same bytes.
    if (bps == 1 && stride == 2 && channel == 0) {
        fb15AccessLuminChannel_YUYV_Arm(
            position, lineBytes, buffer, bufferLine, width, height, direction);
        return FB_OK;
    }
    for (MLong y = 0; y < height; ++y) {
        MByte* r = position + intptr_t(y) * lineBytes;
        // bufferLine is in samples and needs scaling by the sample size, whereas lineBytes above
        // is already in bytes.
        MByte* b = buffer + intptr_t(y) * bufferLine * bps;
        for (MLong j = 0; j < width; ++j) {
            // Both channel and stride count samples: channel 1 of pixel 2 at stride 4 is sample 1
            // + 2 * 4 = 9.
            MByte* img = r + (channel + j * stride) * bps;
            MByte* blk = b + j * bps;
            if (direction != 0)
                std::memcpy(blk, img, size_t(bps));
            else
                std::memcpy(img, blk, size_t(bps));
        }
    }
    return FB_OK;
}

// reach-kept: block interface of the face-beauty kernels; the cleaner does not call it
void fb15AccessLuminChannel_Y8C44(MByte* position, MLong lineBytes, MByte* buffer, MLong bufferLine,
    MLong width, MLong height, MLong direction)
{
    // Whole groups of eight pixels only: a width of 20 moves 16 pixels and leaves the last four
    // untouched.
    const MLong groups = width / 8;
    for (MLong y = 0; y < height; ++y)
        for (MLong g = 0; g < groups; ++g) {
            // A group takes 16 image bytes, of which the first eight are transferred, against
            // eight contiguous bytes in the buffer.
            MByte* img = position + intptr_t(y) * lineBytes + 16 * g;
            MByte* blk = buffer + intptr_t(y) * bufferLine + 8 * g;
            if (direction != 0)
                std::memcpy(blk, img, 8);
            else
                std::memcpy(img, blk, 8);
        }
}

namespace {

// Luminance of packed groups of two pixels whose Y bytes lie at offsets first and second.
void AccessPairs(MByte* position, MLong lineBytes, MByte* buffer, MLong bufferLine, MLong width,
    MLong height, MLong direction, int first, int second)
{
    // The halved width drops the last pixel of an odd row, which is neither read nor written.
    for (MLong y = 0; y < height; ++y)
        for (MLong g = 0; g < width / 2; ++g) {
            MByte* img = position + intptr_t(y) * lineBytes + 4 * g;
            MByte* blk = buffer + intptr_t(y) * bufferLine + 2 * g;
            if (direction != 0) {
                blk[0] = img[first];
                blk[1] = img[second];
            } else {
                img[first] = blk[0];
                img[second] = blk[1];
            }
        }
}

} // namespace

// reach-kept: luminance transfer of layout 0x23; the pyramid loads read packed luminance themselves
void fb15AccessLuminChannel_Y2C11(MByte* position, MLong lineBytes, MByte* buffer, MLong bufferLine,
    MLong width, MLong height, MLong direction)
{
    AccessPairs(position, lineBytes, buffer, bufferLine, width, height, direction, 0, 1);
}

// reach-kept: luminance transfer of layout 0x24; the pyramid loads read packed luminance themselves
void fb15AccessLuminChannel_Y1VY0U(MByte* position, MLong lineBytes, MByte* buffer,
    MLong bufferLine, MLong width, MLong height, MLong direction)
{
    // The first pixel of the pair sits at byte 2 and the second at byte 0, so image bytes a b c d
    // load as c a.
    AccessPairs(position, lineBytes, buffer, bufferLine, width, height, direction, 2, 0);
}

MLong fb15B_UpdateBlock(const fb15Block* block, MByte* plane, MLong lineBytes, MDWord sampleFormat,
    MLong stride, MLong channel, MLong x, MLong y, MLong direction)
{
    // The same size scales image and block rows, so the block must hold samples as wide as those
    // of sampleFormat.
    const MLong bps = fbMax(1, fbSampleBytes(sampleFormat));
    // Contiguous samples are copied as whole rows, and channel is ignored on this path.
    if (stride == 1) {
        MByte* img = plane + intptr_t(y) * lineBytes + intptr_t(x) * bps;
        if (direction != 0)
            fb15JImgMemCpy(block->data, block->lineLength * bps, img, lineBytes, block->width * bps,
                block->height);
        else
            fb15JImgMemCpy(img, lineBytes, block->data, block->lineLength * bps, block->width * bps,
                block->height);
        return FB_OK;
    }
    return fb15AccessChannel(plane + (intptr_t(stride) * x + intptr_t(lineBytes) * y) * bps,
        lineBytes, block->data, block->lineLength, block->width, block->height, stride, channel,
        sampleFormat, direction);
}

MLong fb15CB_UpdateValid(const fb15CoordBlock* block, MLong direction, MByte* plane,
    MLong lineBytes, MDWord sampleFormat, MLong stride, MLong channel)
{
    // A valid area that starts outside the image is skipped and reported as success. The cropping
    // below trims only the right and bottom, so negative positions have to be stopped here.
    if (block->x < 0 || block->y < 0 || block->x >= block->imageWidth
        || block->y >= block->imageHeight)
        return FB_OK;
    fb15Block valid;
    fb15BE_ValidBlock(&valid, block);
    // Keeps padding past the image end from being transferred: at x 96 in an image 100 wide, a
    // valid width of 16 shrinks to 4.
    valid.width = fbMin(valid.width, block->imageWidth - block->x);
    valid.height = fbMin(valid.height, block->imageHeight - block->y);
    if (valid.width <= 0 || valid.height <= 0)
        return FB_OK;
    return fb15B_UpdateBlock(
        &valid, plane, lineBytes, sampleFormat, stride, channel, block->x, block->y, direction);
}

MLong fb15CB_LoadBlock(const fb15CoordBlock* block, MByte* plane, MLong lineBytes,
    MDWord sampleFormat, MLong stride, MLong channel)
{
    // The buffer part inside the image, in buffer coordinates.
    const MLong x0 = fbMax(0, block->left - block->x), y0 = fbMax(0, block->top - block->y);
    const MLong x1 = fbMin(block->width, block->left + block->imageWidth - block->x);
    const MLong y1 = fbMin(block->height, block->top + block->imageHeight - block->y);
    // A block with no overlap copies nothing, which is not an error.
    if (x1 > x0 && y1 > y0) {
        const MLong bps = fbMax(1, fbSampleBytes(block->format));
        // The copy keeps lineLength, so the smaller part still steps over full buffer rows.
        fb15Block part = *block;
        part.data = block->data + (intptr_t(y0) * block->lineLength + x0) * bps;
        part.width = x1 - x0;
        part.height = y1 - y0;
        // Converts the part's corner back to image coordinates. With left 8, a block at x 0 has x0
        // 8 and reads from image column 0; one at x 64 has x0 0 and reads from column 56, filling
        // its margin with real samples.
        const MLong r = fb15B_UpdateBlock(&part, plane, lineBytes, sampleFormat, stride, channel,
            block->x - block->left + x0, block->y - block->top + y0, 1);
        if (r != FB_OK)
            return r;
    }
    // Has to follow the copy, since the fill takes its values from the samples just loaded.
    fb15CB_AutoMirrorFill(block, 0, 0);
    return FB_OK;
}

// reach-kept: block interface of the face-beauty kernels; the cleaner does not call it
MLong fb15LoopNext(fb15LoopPos* position, const fb15LoopPos* step, const fb15MarginRect* rect)
{
    // Steps along a row, then to the next one. In a 16 x 16 rectangle at the origin with steps of
    // 8 the positions run (0,0), (8,0), (0,8), (8,8), and then 0 is returned. The caller supplies
    // the first position, and x is not reset at the end.
    position->x += step->x;
    if (position->x < rect->right)
        return 1;
    position->y += step->y;
    if (position->y >= rect->bottom)
        return 0;
    position->x = rect->left;
    return 1;
}

MLong fb15ImgFmtTrans(const fb15Image* source, fb15Image* destination)
{
    // Works on copies of both records, so the format conversion does not alter the caller's
    // descriptions.
    fb15Image s = *source, d = *destination;
    (void)fb15ImgChunky2Plannar(&s);
    (void)fb15ImgChunky2Plannar(&d);
    // The conversion results are ignored above; what decides is whether the two records end up
    // with equal formats.
    if (s.format != d.format)
        return FB_ERR_FORMAT;
    return fb15ImgCpy(&s, &d);
}

// reach-kept: a debugging hook: timing of the kernels
MLong fb15JGetCurrentTime() { return 0; }
