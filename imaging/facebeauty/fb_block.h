// Blocks of the beautifier's pyramids: a plain 2-D buffer, the same with margins, and the same
// placed in the image of its level; the channel transfers between images and blocks, the
// raster iterator over block positions and the copy between image records of one format.
#pragma once

#include "fb_base.h"

struct fb15Block {
    MByte* data;   // first sample of the buffer
    MDWord format; // sample format (0x10 levels, 0x110 bands)
    MLong width;
    MLong height;
    MLong lineLength; // in samples
};

// A block whose buffer holds margins; the valid area is the buffer minus the margins.
struct fb15ExtBlock : fb15Block {
    MLong left, top, right, bottom;
};

// A block with margins placed in the image of its level.
struct fb15CoordBlock : fb15ExtBlock {
    MLong x, y; // position of the valid area's first sample
    MLong imageWidth, imageHeight;
};

struct fb15LoopPos {
    MLong x, y;
};

[[nodiscard]] MLong fb15B_Init_Ex(
    MHandle arena, fb15Block* block, MDWord format, MLong width, MLong height);
[[nodiscard]] MLong fb15B_Create(
    MHandle arena, fb15Block* block, MDWord format, MLong width, MLong height);
[[nodiscard]] MLong fb15B_Init(fb15Block* block, MDWord format, MLong width, MLong height);
[[nodiscard]] MLong fb15BE_Init_Ex(MHandle arena, fb15ExtBlock* block, MDWord format,
    const fb15MarginRect* margins, MLong width, MLong height);
[[nodiscard]] MLong fb15BE_Create(MHandle arena, fb15ExtBlock* block, MDWord format,
    const fb15MarginRect* margins, MLong width, MLong height);
[[nodiscard]] MLong fb15BE_Init(
    fb15ExtBlock* block, MDWord format, const fb15MarginRect* margins, MLong width, MLong height);
[[nodiscard]] MLong fb15CB_Init_Ex(MHandle arena, fb15CoordBlock* block, MDWord format,
    const fb15MarginRect* margins, MLong width, MLong height, MLong imageWidth, MLong imageHeight);
[[nodiscard]] MLong fb15CB_Create(MHandle arena, fb15CoordBlock* block, MDWord format,
    const fb15MarginRect* margins, MLong width, MLong height, MLong imageWidth, MLong imageHeight);
[[nodiscard]] MLong fb15CB_Init(fb15CoordBlock* block, MDWord format, const fb15MarginRect* margins,
    MLong width, MLong height, MLong imageWidth, MLong imageHeight);
void fb15B_Release(MHandle arena, fb15Block* block);
void fb15BE_Release(MHandle arena, fb15ExtBlock* block);
void fb15CB_Release(MHandle arena, fb15CoordBlock* block);

void fb15SetRectExt(fb15MarginRect* rect, MLong value);
void fb15CB_OffSetValidRect(fb15CoordBlock* block, MLong x, MLong y);
void fb15BE_ValidBlock(fb15Block* out, const fb15ExtBlock* block);
void fb15BE_MirrorFill(const fb15ExtBlock* block);
void fb15CB_AutoMirrorFill(const fb15CoordBlock* block, MLong extraWidth, MLong extraHeight);

// direction 1 loads the block from the image, 0 stores it into the image.
[[nodiscard]] MLong fb15B_UpdateBlock(const fb15Block* block, MByte* plane, MLong lineBytes,
    MDWord sampleFormat, MLong stride, MLong channel, MLong x, MLong y, MLong direction);
[[nodiscard]] MLong fb15CB_UpdateValid(const fb15CoordBlock* block, MLong direction, MByte* plane,
    MLong lineBytes, MDWord sampleFormat, MLong stride, MLong channel);
[[nodiscard]] MLong fb15CB_LoadBlock(const fb15CoordBlock* block, MByte* plane, MLong lineBytes,
    MDWord sampleFormat, MLong stride, MLong channel);
[[nodiscard]] MLong fb15AccessChannel(MByte* position, MLong lineBytes, MByte* buffer,
    MLong bufferLine, MLong width, MLong height, MLong stride, MLong channel, MDWord sampleFormat,
    MLong direction);
void fb15AccessLuminChannel_Y8C44(MByte* position, MLong lineBytes, MByte* buffer, MLong bufferLine,
    MLong width, MLong height, MLong direction);
void fb15AccessLuminChannel_Y2C11(MByte* position, MLong lineBytes, MByte* buffer, MLong bufferLine,
    MLong width, MLong height, MLong direction);
void fb15AccessLuminChannel_Y1VY0U(MByte* position, MLong lineBytes, MByte* buffer,
    MLong bufferLine, MLong width, MLong height, MLong direction);
void fb15AccessLuminChannel_YUYV_Arm(MByte* rows, MLong lineBytes, MByte* plane, MLong planeLine,
    MLong width, MLong height, MLong direction);

MLong fb15LoopNext(fb15LoopPos* position, const fb15LoopPos* step, const fb15MarginRect* rect);
[[nodiscard]] MLong fb15ImgFmtTrans(const fb15Image* source, fb15Image* destination);
MLong fb15JGetCurrentTime();
