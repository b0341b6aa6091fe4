// The face beautifier's exported interface: the engine record, the translation of the API's
// pixel-format codes, the mask scale and skin detection, the component loop and the block
// variant of the clean.
#include <cstdint>
#include <cstring>

#include "fb_clean.h"
#include "fb_engine.h"
#include "fb_skin.h"
#include "pixmora/face_beauty.h"

namespace {

// Translate, KFB_ImgOffSet and KFB_ImgCreate copy whole records between the two types with memcpy,
// so a size difference would cut off or overrun the last words.
static_assert(sizeof(fb15Image) == sizeof(OFFSCREEN), "the image records share their words");

// A code without a case goes through as it stands. An internal code therefore survives a second
// translation, while an unlisted small one such as 9 stays 9 and is refused by Readable's default
// case.
MDWord _TransToInteriorImgFmt(MLong api)
{
    switch (api) {
    case 0:
        return FB_GRAY;
    case 1:
        return FB_Y1VY0U;
    case 2:
        return FB_YUYV;
    case 3:
        return FB_NV12;
    case 4:
        return FB_NV21;
    case 5:
        return FB_YUV420P;
    case 6:
        return FB_YUV422P;
    case 7:
        return FB_Y2C11;
    case 8:
        return FB_UYVY;
    case 12:
        return FB_YUV3;
    case 13:
        return FB_Y8C44;
    default:
        return MDWord(api);
    }
}

// Only the record is copied: the result points at the caller's pixels, so writes through it reach
// them, while changes to its size or pointers stay local. The pointer must not be null; the
// callers test that first.
fb15Image Translate(const OFFSCREEN* api)
{
    fb15Image img;
    std::memcpy(&img, api, sizeof img);
    img.format = _TransToInteriorImgFmt(api->u32PixelArrayFormat);
    return img;
}

// Whether every pixel's components lie inside the rows the record promises; the width kept for
// the work is cut to whole chroma groups (an odd last column of a 4:2:x picture, the partial
// group of the 8-pixel layout, an odd last row of 4:2:0 are left as they are).
bool Readable(fb15Image* img)
{
    // The size is tested before the masking below, and again after it because cutting can leave
    // nothing: a 4:2:0 picture 1 pixel wide becomes 0 wide.
    if (img->width <= 0 || img->height <= 0)
        return false;
    const MDWord f = img->format;
    switch (f) {
    case FB_GRAY:
    case FB_YUV3:
    case FB_YUV444P:
    case FB_YUV444P_B:
        break;
    case FB_Y8C44:
        // Whole groups of 8 pixels are kept, so a width of 21 becomes 16.
        img->width &= ~7;
        break;
    case FB_YUV420P:
    case FB_NV12:
    case FB_NV21:
        img->height &= ~1;
        img->width &= ~1;
        break;
    case FB_YUYV:
    case FB_UYVY:
    case FB_Y2C11:
    case FB_Y1VY0U:
    case FB_YUV422P:
        img->width &= ~1;
        break;
    default:
        return false;
    }
    if (img->width <= 0 || img->height <= 0)
        return false;
    // Packed rows need 3 bytes a pixel for FB_YUV3 and 2 for the others, counted on the cut width:
    // 10 pixels of FB_YUYV need 20 bytes. A negative line length fails the same test.
    if (!fbPlanar(f)) {
        const MLong row = f == FB_YUV3 ? 3 * img->width : 2 * img->width;
        return img->px.packed.buffer != nullptr && img->px.packed.lineBytes >= row;
    }
    // The planes are worked out on a copy, so the caller's record keeps the pointer form it came
    // in and only its width and height may change.
    fb15Image c = *img;
    if (fb15ImgChunky2Plannar(&c) != FB_OK || c.px.planar.plane[0] == nullptr)
        return false;
    const MLong cw = (f == FB_YUV444P || f == FB_YUV444P_B) ? img->width : img->width / 2;
    if (c.px.planar.pitch[0] < img->width)
        return false;
    // The second plane holds both chroma samples of each pixel pair side by side, so its rows are
    // as long as the luma rows, not half.
    if (f == FB_NV12 || f == FB_NV21)
        return c.px.planar.plane[1] != nullptr && c.px.planar.pitch[1] >= img->width;
    // Grey has one channel, so the loop does not run for it and the luma test above decides alone.
    for (int i = 1; i < fbChannels(f); ++i)
        if (c.px.planar.plane[i] == nullptr || c.px.planar.pitch[i] < cw)
            return false;
    return true;
}

} // namespace

// Builds the engine's mask for a W x H still from an image that may be smaller. It picks a
// power-of-two scale s, makes a mask of W/s x H/s cells, then fills it from the faces. Returns
// before the mask is released leave the earlier mask, scale and still size in place.
MLong fb15AutoDetectSkin(fb15Engine* e, fb15Image* output, MLong W, MLong H, const fb15Image* image,
    const fb15Rect* rects, MLong count, bool* tooSmall)
{
    *tooSmall = false;
    if (e == nullptr || image == nullptr || rects == nullptr || count <= 0)
        return FB_ERR_PARAM;
    if (W <= 0 || H <= 0 || image->width <= 0 || image->height <= 0)
        return FB_ERR_PARAM;
    // The mask is held to 65536 cells. A 1024 x 768 still gives 786432 at s = 1, 196608 at 2 and
    // 49152 at 4, so s becomes 4.
    MLong s = 1;
    while (int64_t(H / s) * (W / s) > 65536)
        s *= 2;
    while (W / s > 0 && H / s > 0) {
        const MDWord cols = MDWord(W / s), rows = MDWord(H / s);
        // q is the whole number of image columns per cell. The scale doubles until the columns and
        // rows left over are both fewer than q. An image narrower than the mask gives q = 0, which
        // no remainder is below, so s doubles then too.
        const MDWord q = MDWord(image->width) / cols;
        if (MDWord(image->width) % cols >= q || MDWord(image->height) % rows >= q)
            s *= 2;
        else
            break;
    }
    // The height can still be short after the loop above. Without this step py could be 0, as the
    // image would have fewer rows than the mask.
    while (W / s > image->width || H / s > image->height)
        s *= 2;
    // A mask of 2048 cells or fewer is not built. An unscaled still, such as 64 x 32, is reported
    // through tooSmall with FB_OK; one that had to be scaled down this far is an error.
    if (int64_t(W / s) * (H / s) <= 2048) {
        if (s > 1)
            return FB_ERR_MASK;
        *tooSmall = true;
        return FB_OK;
    }
    fb15MaskRelease(e->arena, &e->mask);
    MLong r = fb15MaskCreate(e->arena, &e->mask, W / s, H / s);
    if (r != FB_OK)
        return r;
    e->scale = s;
    e->imageWidth = W;
    e->imageHeight = H;
    // These steps count image pixels per cell, whereas e->scale counts still pixels. A 1024 x 768
    // still with a 512 x 384 image has scale 4 but steps of 2.
    const MLong px = image->width / (W / s), py = image->height / (H / s);
    // Faces reaching outside the picture are cut to it.
    auto* faces = static_cast<fb15Rect*>(fb15JMemAlloc(e->arena, MLong(sizeof(fb15Rect)) * count));
    if (faces == nullptr)
        return FB_ERR_MEMORY;
    // The caller's list is const, so the cut faces go into a copy. A face wholly outside becomes
    // empty: in an image 640 wide, left 700 and right 800 both become 640.
    for (MLong i = 0; i < count; ++i) {
        fb15Rect f = rects[i];
        f.left = fbMax(0, fbMin(f.left, image->width));
        f.right = fbMax(0, fbMin(f.right, image->width));
        f.top = fbMax(0, fbMin(f.top, image->height));
        f.bottom = fbMax(0, fbMin(f.bottom, image->height));
        faces[i] = f;
    }
    switch (e->model & 0xf0) {
    case KFB_MODEL_FACE_MASK:
        r = fb15FaceMaskFromFaceRect(e->arena, image, faces, count, px, py, &e->mask, 1);
        break;
    case KFB_MODEL_SKIN_MASK:
        r = fb15SkinMaskFromFaceRect(e->arena, image, faces, count, px, py, &e->mask);
        break;
    default:
        // No mask kind: the mask keeps an empty rectangle and nothing is cleaned.
        fb15MaskSet(&e->mask, 0);
        break;
    }
    fb15JMemFree(e->arena, faces);
    if (r == FB_OK && output != nullptr)
        fb15Mask2Img(&e->mask, output);
    return r;
}

// Cleans the picture one connected mask component at a time, using the mask and scale already in
// the engine. Source and destination may be the same image, as fb15CleanBlock passes them. A mask
// that yields no component gives FB_OK with nothing cleaned.
MLong fb15CleanByMask(fb15Engine* e, const fb15Image* source, fb15Image* destination)
{
    if (source == nullptr || destination == nullptr)
        return FB_ERR_PARAM;
    if (source->width != destination->width || source->height != destination->height)
        return FB_ERR_SIZE;
    if (source->format != destination->format)
        return FB_ERR_FORMAT;
    fb15Mask component{};
    MLong r = fb15MaskCreate(e->arena, &component, e->mask.width, e->mask.height);
    if (r != FB_OK)
        return r;
    fb15ClearMaskFlag(&e->mask);
    // The row is kept outside the loop and passed by address, so each catch sees what the last one
    // left in it.
    MLong row = e->mask.top;
    const MLong eFlavour = e->model & 0xf, h = e->model & 0xf00;
    // The component's set cells: at first anywhere (its memory is fresh), then where the last
    // component lay and where its smoothing wrote.
    fb15Rect dirty{0, 0, component.width, component.height};
    while (fb15CatchNextComponent(e->arena, &e->mask, &component, &row, nullptr, &dirty) > 0) {
        r = fb15SmoothMask(e->arena, &component, &component, 4);
        const fb15Rect smoothed{component.left, component.top, component.right, component.bottom};
        fb15RectUnion(&dirty, &dirty, &smoothed);
        if (r != FB_OK)
            break;
        // Level 0 turns cleaning off, yet the walk over the components still runs to its end.
        if (e->level == 0)
            continue;
        fb15CleanOption o{};
        // The low digit of the model picks the flavour and the third digit adjusts it. Model 0x101
        // sets halfResolution, strongFlags and chroma but not edgeMask; 0x002 sets chroma and mode
        // and forces areaCap to 0.
        o.level = e->level;
        o.edgeMask = eFlavour == 1 && h != 0x100;
        o.halfResolution = eFlavour == 1;
        o.strongFlags = eFlavour == 1;
        o.areaCap = eFlavour == 2 ? 0 : e->beautified;
        o.chroma = h == 0x100 || eFlavour == 2;
        o.scale = e->scale;
        o.mode = eFlavour == 2;
        if ((r = fb15FaceCleanByMask(e->arena, source, &component, &o, destination)) != FB_OK)
            break;
    }
    // Errors inside the loop break out instead of returning, so the component mask is released on
    // every way out after its creation. Components cleaned before an error are not undone.
    fb15MaskRelease(e->arena, &component);
    return r;
}

// Cleans the part of target that block covers, in place, then copies that part into block; the
// pixels block arrives with are not read here. Both positions are in still coordinates, and the
// still size must have been stored by an earlier detection.
MLong fb15CleanBlock(fb15Engine* e, const fb15Image* maskImage, fb15Image* block,
    const fb15Point* bp, fb15Image* target, const fb15Point* tp)
{
    if (block == nullptr || bp == nullptr || target == nullptr || tp == nullptr)
        return FB_ERR_PARAM;
    if (block->format != target->format)
        return FB_ERR_FORMAT;
    if (block->width == 0 || block->height == 0)
        return FB_ERR_EMPTY_BLOCK;
    if (block->width > target->width || block->height > target->height)
        return FB_ERR_SIZE;
    // A new engine has scale 0, which would divide by zero below. Its still size is 0 as well, so
    // a block of positive size then ends in FB_ERR_POSITION.
    const MLong s = fbMax(1, e->scale);
    if (e->imageWidth < e->mask.width * s || e->imageHeight < e->mask.height * s)
        return FB_ERR_MASK;
    const MLong W = e->imageWidth, H = e->imageHeight;
    if (bp->x < 0 || bp->y < 0 || bp->x + block->width > W || bp->y + block->height > H || tp->x < 0
        || tp->y < 0 || tp->x + block->width > W || tp->y + block->height > H || tp->x > bp->x
        || tp->y > bp->y)
        return FB_ERR_POSITION;
    if (maskImage != nullptr) {
        if (maskImage->format != FB_GRAY)
            return FB_ERR_MASK;
        fb15Mask given{};
        fb15Img2Mask(maskImage, &given);
        given.left = given.top = 0;
        given.right = given.width;
        given.bottom = given.height;
        // The engine's mask is replaced only when the sizes differ; otherwise the given cells are
        // copied over the present ones. The scale is not changed by either.
        if (given.width != e->mask.width || given.height != e->mask.height) {
            fb15MaskRelease(e->arena, &e->mask);
            const MLong r = fb15MaskCreate(e->arena, &e->mask, given.width, given.height);
            if (r != FB_OK)
                return r;
        }
        (void)fb15MaskCpy(&given, &e->mask);
    }
    // The position test above keeps both offsets at zero or more, which the rounding below relies
    // on.
    const MLong dx = bp->x - tp->x, dy = bp->y - tp->y;
    const MLong cx = tp->x / s, cy = tp->y / s;
    // Starts round up and ends round down, so only cells wholly inside the block count. With s =
    // 4, dx = 10 and width 50, c0 is 13 / 4 = 3 and c1 is 60 / 4 = 15: cells 3 to 14, target
    // columns 12 to 59.
    const MLong c0 = fbMax((s - 1 + dx) / s, e->mask.left - cx);
    const MLong c1 = fbMin(e->mask.right - cx, (dx + block->width) / s);
    const MLong r0 = fbMax(e->mask.top - cy, (s - 1 + dy) / s);
    const MLong r1 = fbMin(e->mask.bottom - cy, (dy + block->height) / s);
    if (c1 > c0 && r1 > r0) {
        // The copy is shallow: its mask is a window on the engine's own cells, moved so that cell
        // (0, 0) lies at the target's corner. It must not be released, since the engine still owns
        // that memory.
        fb15Engine copy = *e;
        copy.mask.data = e->mask.data + intptr_t(cy) * e->mask.lineBytes + cx;
        copy.mask.width = fbMin(target->width / s, e->mask.width - cx);
        copy.mask.height = fbMin(target->height / s, e->mask.height - cy);
        copy.mask.left = c0;
        copy.mask.right = c1;
        copy.mask.top = r0;
        copy.mask.bottom = r1;
        copy.beautified = 0;
        const MLong r = fb15CleanByMask(&copy, target, target);
        if (r != FB_OK)
            return r;
    }
    // This runs even when no mask cell fell inside the block, so the block then receives the
    // target's pixels uncleaned.
    fb15Image window = *target;
    (void)fb15ImgChunky2Plannar(&window);
    (void)fb15ImgOffset(&window, dx, dy);
    window.width = block->width;
    window.height = block->height;
    fb15Image out = *block;
    (void)fb15ImgChunky2Plannar(&out);
    return fb15ImgCpy(&window, &out);
}

namespace {

const char kVersionText[] = "FaceBeautify - 1.5.0.10";
const char kBuildDate[] = "01/08/2010";
const char kCopyright[] = "face beautifier of the imaging library";
// The four numbers repeat those in the version text and have to be changed together with it.
const KFB_VERSION g_faceclean_version = {1, 5, 0, 10, kVersionText, kBuildDate, kCopyright};

} // namespace

const KFB_VERSION* KFB_GetVersion(void) { return &g_faceclean_version; }

// Zeroing the record gives an empty mask, scale and still size, which the later calls test. On
// failure *engine is not written.
MLong KFB_Init(MHandle arena, MHandle* engine)
{
    if (engine == nullptr)
        return FB_ERR_PARAM;
    auto* e = static_cast<fb15Engine*>(fb15JMemAlloc(arena, sizeof(fb15Engine)));
    if (e == nullptr)
        return FB_ERR_MEMORY;
    std::memset(e, 0, sizeof *e);
    e->arena = arena;
    e->level = 50;
    e->model = 0;
    *engine = e;
    return FB_OK;
}

void KFB_UnInit(MHandle engine)
{
    auto* e = static_cast<fb15Engine*>(engine);
    if (e == nullptr)
        return;
    // The mask goes first, because both its record and the arena handle are read from the engine.
    fb15MaskRelease(e->arena, &e->mask);
    fb15JMemFree(e->arena, e);
}

// Returns the level that was set before, not a status; a null engine gives FB_ERR_PARAM. The value
// is stored without a range check.
MLong KFB_SetCleanLevel(MHandle engine, MLong level)
{
    auto* e = static_cast<fb15Engine*>(engine);
    if (e == nullptr)
        return FB_ERR_PARAM;
    const MLong previous = e->level;
    e->level = level;
    return previous;
}

// The mask kind (0xf0) is read during detection and the other digits during cleaning. A change
// made between the two alters how the stored mask is cleaned but not the mask itself.
MLong KFB_SetCleanModel(MHandle engine, MLong model)
{
    auto* e = static_cast<fb15Engine*>(engine);
    if (e == nullptr)
        return FB_ERR_PARAM;
    const MLong previous = e->model;
    e->model = model;
    return previous;
}

MLong KFB_Beautify(MHandle engine, const OFFSCREEN* source, const fb15FaceList* faces,
    OFFSCREEN* destination, MLong, MLong)
{
    auto* e = static_cast<fb15Engine*>(engine);
    if (e == nullptr || source == nullptr || destination == nullptr || faces == nullptr)
        return FB_ERR_PARAM;
    fb15Image src = Translate(source), dst = Translate(destination);
    if (src.width != dst.width || src.height != dst.height)
        return FB_ERR_SIZE;
    if (src.format != dst.format)
        return FB_ERR_FORMAT;
    // Readable may cut src, so the size as given is kept to tell a non-positive size
    // (FB_ERR_PARAM) from an unsupported layout or rows that are too short (FB_ERR_FORMAT).
    const fb15Image given = src;
    if (!Readable(&src) || !Readable(&dst))
        return given.width <= 0 || given.height <= 0 ? FB_ERR_PARAM : FB_ERR_FORMAT;
    bool tooSmall = false;
    const MLong r = fb15AutoDetectSkin(
        e, nullptr, src.width, src.height, &src, faces->rects, faces->count, &tooSmall);
    // A picture too small for a mask returns FB_OK here with the destination unwritten.
    if (r != FB_OK || tooSmall)
        return r;
    e->beautified = 1;
    return fb15CleanByMask(e, &src, &dst);
}

// Fills the engine's mask for later KFB_BeautifyBlock calls and changes no picture. A still too
// small for a mask also returns FB_OK, leaving the stored mask as it was.
MLong KFB_AutoDetectSkin(
    MHandle engine, MLong width, MLong height, const OFFSCREEN* image, const fb15FaceList* faces)
{
    auto* e = static_cast<fb15Engine*>(engine);
    if (e == nullptr || image == nullptr || faces == nullptr)
        return FB_ERR_PARAM;
    fb15Image img = Translate(image);
    if (!Readable(&img))
        return FB_ERR_FORMAT;
    (void)fb15ImgChunky2Plannar(&img);
    // The image may be a reduced copy of the width x height still the mask stands for: the
    // scale grows until the mask fits the image, and the still's size is what is stored.
    bool tooSmall = false;
    return fb15AutoDetectSkin(
        e, nullptr, width, height, &img, faces->rects, faces->count, &tooSmall);
}

MLong KFB_BeautifyBlock(MHandle engine, OFFSCREEN* block, const fb15Point* blockPosition,
    OFFSCREEN* target, const fb15Point* targetPosition)
{
    auto* e = static_cast<fb15Engine*>(engine);
    if (e == nullptr || block == nullptr || target == nullptr)
        return FB_ERR_PARAM;
    fb15Image b = Translate(block), t = Translate(target);
    // Differing formats skip this test so that fb15CleanBlock can report FB_ERR_FORMAT. Sizes are
    // compared after the cut: a 4:2:0 target 101 wide counts as 100, so a block 101 wide is
    // refused.
    if (b.format == t.format && (!Readable(&t) || b.width > t.width || b.height > t.height))
        return FB_ERR_SIZE;
    (void)fb15ImgChunky2Plannar(&b);
    (void)fb15ImgChunky2Plannar(&t);
    return fb15CleanBlock(e, nullptr, &b, blockPosition, &t, targetPosition);
}

MLong KFB_SaveSkinMask(MHandle, MPVoid, MPVoid) { return FB_OK; }

void KFB_SetPixel(const OFFSCREEN* image, MLong x, MLong y, MDWord value)
{
    if (image == nullptr)
        return;
    const fb15Image img = Translate(image);
    fb15ImgSetPixel(&img, x, y, value);
}

MDWord KFB_GetPixel(const OFFSCREEN* image, MLong x, MLong y)
{
    if (image == nullptr)
        return 0;
    const fb15Image img = Translate(image);
    return fb15ImgGetPixel(&img, x, y);
}

// The result is a view on the same pixels with its origin moved to (x, y); nothing is allocated,
// so it must not be released as an image of its own.
OFFSCREEN* KFB_ImgOffSet(OFFSCREEN* out, const OFFSCREEN* image, MLong x, MLong y)
{
    if (out == nullptr || image == nullptr)
        return out;
    fb15Image img = Translate(image);
    (void)fb15ImgOffset(&img, x, y);
    std::memcpy(out, &img, sizeof *out);
    // The copied words include the internal format code; for a separate out record the API's code
    // is put back here.
    out->u32PixelArrayFormat = image->u32PixelArrayFormat;
    return out;
}

// The destination must already have its size, format and buffers: only a local copy of its record
// is passed on, so nothing is written back to it.
MLong KFB_Cpy(const OFFSCREEN* source, OFFSCREEN* destination)
{
    if (source == nullptr || destination == nullptr)
        return FB_ERR_PARAM;
    const fb15Image s = Translate(source);
    fb15Image d = Translate(destination);
    return fb15ImgCpy(&s, &d);
}

MLong KFB_ImgFmtTrans(const OFFSCREEN* source, OFFSCREEN* destination)
{
    if (source == nullptr || destination == nullptr)
        return FB_ERR_PARAM;
    const fb15Image s = Translate(source);
    fb15Image d = Translate(destination);
    return fb15ImgFmtTrans(&s, &d);
}

void KFB_ImgRelease(MHandle arena, OFFSCREEN* image)
{
    if (image == nullptr)
        return;
    // The release works on a local copy, so the caller's record keeps its old pointers and must
    // not be used for pixels afterwards.
    fb15Image img = Translate(image);
    fb15ImgRelease(arena, &img);
}

MLong KFB_ImgCreate(MHandle arena, OFFSCREEN* image, MLong width, MLong height, MLong format)
{
    if (image == nullptr)
        return FB_ERR_PARAM;
    // The format is stored before the allocation, so a failed call leaves the new format beside
    // the record's old size and pointers.
    image->u32PixelArrayFormat = format;
    fb15Image img{};
    const MLong r = fb15ImgCreate(arena, &img, _TransToInteriorImgFmt(format), width, height);
    if (r != FB_OK)
        return r;
    std::memcpy(image, &img, sizeof *image);
    // The copy above overwrote the format with the internal code, so the API's code is stored
    // again.
    image->u32PixelArrayFormat = format;
    return FB_OK;
}
