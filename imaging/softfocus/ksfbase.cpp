// Soft focus engine interface and subject mask construction: the engine record with its copy
// of the caller's region, the working scale (at most 320 pixels on the longer side), the mask
// built once per engine and the background effect applied to every image handed in.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "ksf_internal.h"
#include "mmem.h"

namespace {

constexpr MLong kWorkSide = 320;

const char kVersionText[] = "1.0.0.7";
const char kBuildDate[] = "11/19/2009";
const char kNotice[] = "Soft focus engine of the camera imaging library";

KDLDLIGHTER* Engine(MHandle h)
{
    auto* e = static_cast<KDLDLIGHTER*>(h);
    return e != nullptr && e->dwSize == KSF_ENGINE_SIZE ? e : nullptr;
}

bool KnownFormat(MLong f) { return f == 1 || f == 2 || f == 3 || f == 5 || f == 7; }

// The record's planes exist and their line bytes hold a row of the width (the engine reads
// whole rows, so a shorter line would lead it past the image).
bool PlanesHoldRows(const KSF_OFFSCREEN* r, MLong f)
{
    const MLong w = r->lWidth;
    switch (f) {
    case 1:
    case 2:
    case 3:
        return r->pixelArray.chunky.pPixel != nullptr
            && r->pixelArray.chunky.lLineBytes >= (f == 1 ? 3 : 2) * w;
    case 5:
        return r->pixelArray.planar.pPlane[0] != nullptr
            && r->pixelArray.planar.pPlane[1] != nullptr && r->pixelArray.planar.lLineBytes[0] >= w
            && r->pixelArray.planar.lLineBytes[1] >= w;
    case 7:
        return r->pixelArray.planar.pPlane[0] != nullptr
            && r->pixelArray.planar.pPlane[1] != nullptr
            && r->pixelArray.planar.pPlane[2] != nullptr && r->pixelArray.planar.lLineBytes[0] >= w
            && r->pixelArray.planar.lLineBytes[1] >= w / 2;
    default:
        return false;
    }
}

// Colour work: only faces and polygons segment a BGR image; a circle needs none.
bool NeedsColour(const KSFPARAM& p) { return p.lFaceNum != 0 || p.lPointNum > 2; }

MLong Scaled(MLong v, float s) { return MLong(float(v) * s + 0.5f); }

void FreeBlur(KDLDLIGHTER* e)
{
    if (e->hBlur == nullptr)
        return;
    if (e->stParam.lEffect == KSF_EFFECT_MOTION)
        MB_BlurRelease(e->hMemMgr, static_cast<MBlur*>(e->hBlur));
    else
        GB_BlurRelease(e->hMemMgr, static_cast<GauBlur*>(e->hBlur));
    e->hBlur = nullptr;
}

void FreeMaskBlocks(KDLDLIGHTER* e)
{
    KSFPARAM& p = e->stParam;
    MMemFree(e->hMemMgr, p.pMask);
    MMemFree(e->hMemMgr, p.pWork);
    MMemFree(e->hMemMgr, p.pBGR);
    p.pMask = p.pWork = p.pBGR = nullptr;
    p.lWorkSize = 0;
}

void FreeEngine(KDLDLIGHTER* e)
{
    KSFPARAM& p = e->stParam;
    MMemFree(e->hMemMgr, p.prcFaceInner);
    MMemFree(e->hMemMgr, p.prcFace);
    MMemFree(e->hMemMgr, p.pPointList);
    FreeMaskBlocks(e);
    e->dwSize = 0;
    MMemFree(e->hMemMgr, e);
}

MRESULT CopyRegion(KDLDLIGHTER* e, const KSFREGION* region)
{
    KSFPARAM& p = e->stParam;
    if (region->lType == 1) {
        const MLong n = region->u.face.lFaceNum;
        if (n <= 0 && e->hMemMgr != nullptr)
            return MERR_NO_MEMORY; // an arena grants no block of 0 bytes
        const MLong bytes = n * MLong(sizeof(__tag_rect));
        p.prcFace = static_cast<__tag_rect*>(MMemAlloc(e->hMemMgr, bytes));
        if (p.prcFace == nullptr)
            return MERR_NO_MEMORY;
        p.prcFaceInner = static_cast<__tag_rect*>(MMemAlloc(e->hMemMgr, bytes));
        if (p.prcFaceInner == nullptr)
            return MERR_NO_MEMORY;
        std::memset(p.prcFace, 0, size_t(bytes));
        for (MLong i = 0; i < n; ++i) {
            const __tag_rect& r = region->u.face.prcFace[i];
            if (r.left < 0 || r.top < 0 || r.right > e->lWidth || r.bottom > e->lHeight
                || r.left >= r.right || r.top >= r.bottom)
                return KSF_ERR_FACE;
            p.prcFace[i] = r;
        }
        p.lFaceNum = n;
        p.lOrient = region->u.face.lOrient;
        return MOK;
    }
    if (region->lType == 2) {
        MLong count = 0;
        for (const MPOINTARRAY* n = &region->u.stPoints; n != nullptr; n = n->next)
            if (++count <= 0 || count > (1 << 24))
                return KSF_ERR_POINTS;
        p.pPointList
            = static_cast<MPOINTARRAY*>(MMemAlloc(e->hMemMgr, count * MLong(sizeof(MPOINTARRAY))));
        if (p.pPointList == nullptr)
            return MERR_NO_MEMORY;
        MLong i = 0;
        for (const MPOINTARRAY* n = &region->u.stPoints; n != nullptr; n = n->next, ++i) {
            p.pPointList[i].x = n->x;
            p.pPointList[i].y = n->y;
            p.pPointList[i].next = i + 1 < count ? &p.pPointList[i + 1] : nullptr;
        }
        p.lPointNum = count;
        return MOK;
    }
    return KSF_ERR_REGION;
}

// The BGR working image of w x h: a still of that size is converted pixel for pixel (BGR24
// copied), a larger one is scaled.
MRESULT ConvertToBgr(
    KDLDLIGHTER* e, const KSF_OFFSCREEN* img, MLong w, MLong h, MByte* bgr, MLong bgrLineBytes)
{
    struct {
        MByte* pBGR;
        MLong lBGRLineBytes;
    } p{bgr, bgrLineBytes};
    if (img->lWidth != w || img->lHeight != h)
        return ksfImageResize_BL_ToBGR24(e->hMemMgr, img, p.pBGR, w, h, p.lBGRLineBytes);
    const auto& c = img->pixelArray.chunky;
    const auto& pl = img->pixelArray.planar;
    switch (img->u32PixelArrayFormat) {
    case KSF_FORMAT_BGR24:
        GB_MemCopy(p.pBGR, p.lBGRLineBytes, c.pPixel, c.lLineBytes, 3 * w, h);
        break;
    case KSF_FORMAT_UYVY:
        ksfUYVYToBGR24(c.pPixel, w, h, p.pBGR, c.lLineBytes, p.lBGRLineBytes);
        break;
    case KSF_FORMAT_YUY2:
        ksfYUY2ToBGR24(c.pPixel, w, h, p.pBGR, c.lLineBytes, p.lBGRLineBytes);
        break;
    case KSF_FORMAT_NV21:
        ksfYUV420LPToBGR24(pl.pPlane[0], pl.lLineBytes[0], pl.pPlane[1], pl.lLineBytes[1], w, h,
            p.pBGR, p.lBGRLineBytes);
        break;
    default:
        ksfYUV420PlanarToBGR24(pl.pPlane[0], pl.lLineBytes[0], pl.pPlane[1], pl.pPlane[2],
            pl.lLineBytes[1], w, h, p.pBGR, p.lBGRLineBytes);
        break;
    }
    return MOK;
}

// Straight working geometry of w x h (even) with the mask block and, when colour is needed, the
// BGR working image scaled from `image` and the scratch block; then the mask is built.
MRESULT BuildStraight(KDLDLIGHTER* e, MLong w, MLong h, const KSF_OFFSCREEN* image)
{
    KSFPARAM& p = e->stParam;
    p.lWorkWidth = w;
    p.lWorkHeight = h;
    p.lMaskLineBytes = ksfMaskLineBytes(w);
    p.lBGRLineBytes = ksfBGRLineBytes(w);
    p.pMask = static_cast<MByte*>(MMemAlloc(e->hMemMgr, p.lMaskLineBytes * h));
    if (p.pMask == nullptr)
        return MERR_NO_MEMORY;
    if (NeedsColour(p)) {
        p.pBGR = static_cast<MByte*>(MMemAlloc(e->hMemMgr, p.lBGRLineBytes * h));
        if (p.pBGR == nullptr)
            return MERR_NO_MEMORY;
        p.pWork = static_cast<MByte*>(MMemAlloc(e->hMemMgr, 2 * p.lMaskLineBytes * h));
        if (p.pWork == nullptr)
            return MERR_NO_MEMORY;
        const MRESULT r = ConvertToBgr(e, image, w, h, p.pBGR, p.lBGRLineBytes);
        if (r != MOK)
            return r;
    }
    return ksfCreateMask(e);
}

// Faces in a picture turned by a quarter: the mask is built on the upright content (h x w) and
// turned back into a block of w x h. The face rectangles are turned for the build and back after
// it, so a later build starts from the caller's rectangles again.
MRESULT BuildTurned(KDLDLIGHTER* e, MLong w, MLong h, const KSF_OFFSCREEN* image)
{
    KSFPARAM& p = e->stParam;
    MHandle a = e->hMemMgr;
    auto* final = static_cast<MByte*>(MMemAlloc(a, ksfMaskLineBytes(w) * h));
    if (final == nullptr)
        return MERR_NO_MEMORY;
    p.pMask = final; // the record holds it until the turned mask is ready
    p.lWorkWidth = h;
    p.lWorkHeight = w;
    p.lMaskLineBytes = ksfMaskLineBytes(h);
    p.lBGRLineBytes = ksfBGRLineBytes(h);
    auto* turned = static_cast<MByte*>(MMemAlloc(a, w * p.lMaskLineBytes));
    p.pBGR = static_cast<MByte*>(MMemAlloc(a, w * p.lBGRLineBytes));
    p.pWork = static_cast<MByte*>(MMemAlloc(a, 2 * p.lMaskLineBytes * w));
    auto* upright = static_cast<MByte*>(MMemAlloc(a, h * ksfBGRLineBytes(w)));
    MRESULT r = turned == nullptr || p.pBGR == nullptr || p.pWork == nullptr || upright == nullptr
        ? MERR_NO_MEMORY
        : ConvertToBgr(e, image, w, h, upright, ksfBGRLineBytes(w));
    if (r == MOK)
        ksfRotate_BGR24(w, h, upright, ksfBGRLineBytes(w), p.pBGR, p.lBGRLineBytes, p.lOrient);
    MMemFree(a, upright);
    if (r == MOK) {
        ksfRotate_Face(&p, e->lWidth, e->lHeight);
        p.pMask = turned;
        r = ksfCreateMask(e);
        p.pMask = final;
        // The inverse quarter turn, in the turned picture's geometry.
        const MLong orient = p.lOrient;
        p.lOrient = orient == 2 ? 3 : 2;
        ksfRotate_Face(&p, e->lHeight, e->lWidth);
        p.lOrient = orient;
    }
    if (r == MOK)
        ksfRotate_Gray(
            h, w, turned, p.lMaskLineBytes, final, ksfMaskLineBytes(w), p.lOrient == 2 ? 3 : 2);
    MMemFree(a, turned);
    p.lWorkWidth = w;
    p.lWorkHeight = h;
    p.lMaskLineBytes = ksfMaskLineBytes(w);
    p.lBGRLineBytes = ksfBGRLineBytes(w);
    return r;
}

// The mask for a still whose working size is w x h (even), from `image` of that or a larger
// size; the BGR working image is released once the mask is ready.
MRESULT BuildMask(KDLDLIGHTER* e, MLong w, MLong h, const KSF_OFFSCREEN* image)
{
    KSFPARAM& p = e->stParam;
    FreeMaskBlocks(e);
    p.lFaceInnerNum = 0;
    const MRESULT r = p.lOrient != 1 && p.lFaceNum != 0 ? BuildTurned(e, w, h, image)
                                                        : BuildStraight(e, w, h, image);
    if (r != MOK)
        return r;
    MMemFree(e->hMemMgr, p.pBGR);
    p.pBGR = nullptr;
    e->bMaskReady = 1;
    return MOK;
}

// The face mode: head and body regions of every face and the face colour mask label the mask,
// the graph cut decides it and the subject connected to the faces is kept.
MRESULT FaceMask(KDLDLIGHTER* e)
{
    KSFPARAM& p = e->stParam;
    MHandle a = e->hMemMgr;
    const MLong W = p.lWorkWidth, H = p.lWorkHeight, n = p.lFaceNum, lb = p.lMaskLineBytes;
    // Seeds, the face's feature points, the working face rectangles, one head and one body record.
    const MLong bytes = n * MLong(sizeof(__tag_point) + sizeof(__tag_rect))
        + 26 * MLong(sizeof(__tag_point)) + MLong(sizeof(KSFHEADREG) + sizeof(KSFBODYREG));
    auto* block = static_cast<MByte*>(MMemAlloc(a, bytes));
    if (block == nullptr)
        return MERR_NO_MEMORY;
    auto* seeds = reinterpret_cast<__tag_point*>(block);
    __tag_point* pts = seeds + n;
    auto* rects = reinterpret_cast<__tag_rect*>(pts + 26);
    auto* head = reinterpret_cast<KSFHEADREG*>(rects + n);
    auto* body = reinterpret_cast<KSFBODYREG*>(head + 1);
    auto fail = [&](MRESULT r) {
        MMemFree(a, block);
        return r;
    };
    __tag_rect cut{W, H, 0, 0};
    p.rcSubject = cut;
    p.lFaceInnerNum = 0;

    // Half-size picture in packed Y0 U Y1 V at the start of pWork, made through a half-size BGR
    // copy behind it.
    const MLong hw = ((W / 2) + 1) & ~1, hh = ((H / 2) + 1) & ~1;
    KSF_OFFSCREEN bgr{};
    bgr.lWidth = W;
    bgr.lHeight = H;
    bgr.u32PixelArrayFormat = KSF_FORMAT_BGR24;
    bgr.pixelArray.chunky = {p.lBGRLineBytes, p.pBGR};
    KSF_OFFSCREEN halfBgr{};
    halfBgr.lWidth = hw;
    halfBgr.lHeight = hh;
    halfBgr.u32PixelArrayFormat = 0x00500013;
    halfBgr.pixelArray.chunky = {(3 * (hw + 1)) & ~3, p.pWork + size_t(2 * hw * hh)};
    KSF_OFFSCREEN half{};
    half.lWidth = hw;
    half.lHeight = hh;
    half.u32PixelArrayFormat = 0x20000013;
    half.pixelArray.chunky = {2 * hw, p.pWork};
    MRESULT r = ksfImageResize_BL_ToBGR24(
        a, &bgr, halfBgr.pixelArray.chunky.pPixel, hw, hh, halfBgr.pixelArray.chunky.lLineBytes);
    if (r != MOK)
        return fail(r);
    r = MRESULT(ksfImgFmtTrans(&halfBgr, &half));
    if (r != MOK)
        return fail(r);

    std::memset(p.pMask, 0, size_t(lb) * size_t(H));
    for (MLong i = 0; i < n; ++i) {
        const __tag_rect& f = p.prcFace[i];
        __tag_rect& rc = rects[i];
        rc = {std::max<MLong>(Scaled(f.left, p.fScale) - 5, 0),
            std::max<MLong>(Scaled(f.top, p.fScale) - 5, 0),
            std::min(Scaled(f.right, p.fScale) + 5, W),
            std::min(Scaled(f.bottom, p.fScale) + 5, H)};
        MLong L = 0, Hf = 0;
        r = ksfFeatureDetect(a, &p, &rc, &half, &L, &Hf, pts);
        if (r != MOK)
            return fail(r);
        r = ksfHeadBodyDefine(a, &p, L, Hf, pts, head, body);
        if (r != MOK)
            return fail(r);
        r = ksfHeadBodyFill(a, &p, head, body);
        MMemFree(a, head->poly[0].pPoints); // the vertex block of all eight polygons
        if (r != MOK)
            return fail(r);
        for (const __tag_rect& b : {head->poly[3].rcBound, body->poly[3].rcBound})
            cut = {std::min(cut.left, b.left), std::min(cut.top, b.top),
                std::max(cut.right, b.right), std::max(cut.bottom, b.bottom)};
        cut.bottom = std::max(cut.bottom, head->poly[2].rcBound.bottom);
        seeds[i] = {pts[0].x + 10, pts[0].y};
    }

    // Face colour over the whole picture at half size; where it fails the regions stand alone.
    for (MLong i = 0; i < n; ++i)
        rects[i] = {rects[i].left >> 1, rects[i].top >> 1, (rects[i].right + 1) >> 1,
            (rects[i].bottom + 1) >> 1};
    KSF_MASK fm{};
    fm.pData = p.pWork + size_t(2 * hw * hh);
    fm.lLineBytes = (hw + 3) & ~3;
    fm.lWidth = hw;
    fm.lHeight = hh;
    const KSF_FACEMASKPARAM mode3{3, 1, 1};
    if (ksfFaceMaskFromFaceRect(a, &half, rects, n, &mode3, &fm) == 0) {
        MByte* colour = p.pWork + size_t(lb) * size_t(H);
        r = ksfImageResize_BL_C1(a, fm.pData, hw, hh, fm.lLineBytes, colour, W, H, lb);
        if (r != MOK)
            return fail(r);
        MLong minX = W, minY = H, maxX = -1, maxY = -1;
        for (MLong y = 0; y < H; ++y) {
            MByte* m = p.pMask + size_t(y) * size_t(lb);
            const MByte* c = colour + size_t(y) * size_t(lb);
            for (MLong x = 0; x < W; ++x) {
                if (c[x] != 0 && m[x] < KSF_LABEL_FACE_COLOUR)
                    m[x] = KSF_LABEL_FACE_COLOUR;
                if (c[x] != 0 || m[x] != 0) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
            }
        }
        if (maxX >= 0)
            cut = {std::min(cut.left, minX), std::min(cut.top, minY), std::max(cut.right, maxX + 1),
                std::max(cut.bottom, maxY + 1)};
        (void)ksfMutiFillFace(a, &p, colour, W, H, lb, seeds); // the regions stand without it
    }

    const __tag_rect& s = p.rcSubject;
    cut = {std::max<MLong>(std::min(cut.left, s.left) - 2, 0),
        std::max<MLong>(std::min(cut.top, s.top) - 2, 0),
        std::min(std::max(cut.right, s.right) + 2, W),
        std::min(std::max(cut.bottom, s.bottom) + 2, H)};
    MMemFree(a, p.pWork); // the graph needs the room
    p.pWork = nullptr;
    r = ksfProcessHeadBodySmall(a, &p, &cut);
    if (r != MOK)
        return fail(r);
    // The subject connected to the faces is kept; a seed off the picture keeps nothing.
    MLong kept = 0;
    for (MLong i = 0; i < n; ++i)
        if (seeds[i].x >= 0 && seeds[i].x < W && seeds[i].y >= 0 && seeds[i].y < H)
            seeds[kept++] = seeds[i];
    if (kept == 1)
        (void)ksfFillMask(a, &p, seeds[0]); // its failure leaves the cut as it is
    else if (kept > 1) {
        const MLong all = p.lFaceNum;
        p.lFaceNum = kept;
        (void)ksfMutiFillMask(a, &p, seeds); // its failure leaves the cut as it is
        p.lFaceNum = all;
    }
    MMemFree(a, block);
    (void)sbrErode(a, p.pMask, W, H, lb, 1, p.pMask, 1); // best effort
    return GB_GaussianBlurA(a, p.pMask, W, H, lb, 0, p.pMask, 3);
}

// The polygon mode: labelled rings around the caller's polygon, decided by the graph cut.
MRESULT PolygonMask(KDLDLIGHTER* e)
{
    KSFPARAM& p = e->stParam;
    const MLong W = p.lWorkWidth, H = p.lWorkHeight;
    std::memset(p.pMask, 0, size_t(p.lMaskLineBytes) * size_t(H));
    KSFPOLYGON poly{};
    MRESULT r = ksfObjectRegion(e->hMemMgr, p.pPointList, &p, &poly);
    if (r != MOK)
        return r;
    const __tag_rect& b = poly.rcBound;
    __tag_rect rc{b.left > 0 ? b.left : 0, b.top > 0 ? b.top : 0, b.right < W ? b.right : W,
        b.bottom < H ? b.bottom : H};
    rc = {std::max<MLong>(0, rc.left - 2), std::max<MLong>(0, rc.top - 2),
        std::min(W, rc.right + 2), std::min(H, rc.bottom + 2)};
    MMemFree(e->hMemMgr, p.pWork); // the graph needs the room
    p.pWork = nullptr;
    r = ksfProcessObject(e->hMemMgr, &p, &rc);
    if (r != MOK)
        return r;
    const __tag_point seed{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    // Keeping the region of the seed only makes sense when the seed lies on the subject (a
    // concave subject may leave the centre of its box outside it): else the cut stands as it is.
    if (p.pMask[size_t(seed.y) * p.lMaskLineBytes + seed.x] == 255)
        (void)ksfFillMask(e->hMemMgr, &p, seed); // its failure leaves the cut as it is
    (void)sbrErode(e->hMemMgr, p.pMask, W, H, p.lMaskLineBytes, 1, p.pMask, 1); // best effort
    return GB_GaussianBlurA(e->hMemMgr, p.pMask, W, H, p.lMaskLineBytes, 0, p.pMask, 3);
}

} // namespace

MRESULT ksfCreateMask(KDLDLIGHTER* e)
{
    KSFPARAM& p = e->stParam;
    if (p.lFaceNum > 0)
        return FaceMask(e);
    if (p.lPointNum >= 3)
        return PolygonMask(e);
    if (p.pPointList == nullptr || p.pMask == nullptr)
        return MERR_INVALID_PARAM; // no centre to draw around
    const MLong w = p.lWorkWidth, h = p.lWorkHeight;
    const __tag_point c{Scaled(p.pPointList[0].x, p.fScale), Scaled(p.pPointList[0].y, p.fScale)};
    MLong radius;
    if (p.lPointNum >= 2) {
        const MLong dx = Scaled(p.pPointList[1].x, p.fScale) - c.x;
        const MLong dy = Scaled(p.pPointList[1].y, p.fScale) - c.y;
        radius = MLong(std::sqrt(double(float(dx * dx + dy * dy))) + 0.5);
    } else {
        radius = (w > h ? h : w) / 4;
    }
    std::memset(p.pMask, 0, size_t(p.lMaskLineBytes) * size_t(h));
    const MByte white = 255;
    const MRESULT r = ksfCircle(p.pMask, w, h, p.lMaskLineBytes, 1, c, radius, &white, -1);
    if (r != MOK)
        return r;
    return GB_GaussianBlurA(e->hMemMgr, p.pMask, w, h, p.lMaskLineBytes, 0, p.pMask, radius / 2);
}

MRESULT KSF_InitSoftFocus(MHandle arena, MLong width, MLong height, MLong format,
    KSF_OFFSCREEN* image, const KSFREGION* region, MHandle* out)
{
    if (region == nullptr || out == nullptr || !KnownFormat(format) || width < 16 || height < 16)
        return MERR_INVALID_PARAM;
    if (image != nullptr
        && (MLong(image->u32PixelArrayFormat) != format || image->lHeight > height
            || image->lWidth > width || image->lWidth < 2 || image->lHeight < 2
            || !PlanesHoldRows(image, format)))
        return MERR_INVALID_PARAM;
    auto* e = static_cast<KDLDLIGHTER*>(MMemAlloc(arena, sizeof(KDLDLIGHTER)));
    if (e == nullptr)
        return MERR_NO_MEMORY;
    std::memset(e, 0, sizeof(KDLDLIGHTER));
    e->dwSize = KSF_ENGINE_SIZE;
    e->hMemMgr = arena;
    e->lWidth = width;
    e->lHeight = height;
    e->lFormat = format;
    e->stParam.lEffect = KSF_EFFECT_BLUR;
    e->stParam.lIntensity = 30;
    e->stParam.lSubType = 1;
    MRESULT r = CopyRegion(e, region);
    if (r == MOK && image != nullptr) {
        e->stParam.fScale = width > height ? float(image->lWidth) / float(width)
                                           : float(image->lHeight) / float(height);
        KSF_OFFSCREEN top = *image; // its top-left pixels at even sizes, unscaled
        top.lWidth &= ~1;
        top.lHeight &= ~1;
        r = BuildMask(e, top.lWidth, top.lHeight, &top);
    }
    if (r != MOK) {
        FreeEngine(e);
        return r;
    }
    *out = e;
    return MOK;
}

MRESULT KSF_SetBackgroundEffect(MHandle engine, const KSFEFFECT* request, MLong* overlapRows)
{
    KDLDLIGHTER* e = Engine(engine);
    if (e == nullptr || request == nullptr || overlapRows == nullptr)
        return MERR_INVALID_PARAM;
    KSFPARAM& p = e->stParam;
    FreeBlur(e); // released by the kind it was made as, before the class changes
    if (request->lEffect >= 1 && request->lEffect <= 3)
        p.lEffect = request->lEffect;
    p.lIntensity = request->lIntensity < 5 ? 5
        : request->lIntensity > 100        ? 100
                                           : request->lIntensity;
    p.lSubType = request->lSubType <= 0 ? 1 : request->lSubType >= 8 ? 8 : request->lSubType;
    *overlapRows = 0;
    if (p.lEffect == KSF_EFFECT_BLUR) {
        GauBlur* g = nullptr;
        const MRESULT r = GB_BlurInitial(
            e->hMemMgr, &g, e->lWidth, e->lHeight, e->lFormat, p.lIntensity, overlapRows);
        e->hBlur = g;
        return r;
    }
    if (p.lEffect == KSF_EFFECT_MOTION) {
        MBlur* m = nullptr;
        const MRESULT r = MB_BlurInitial(e->hMemMgr, &m, e->lWidth, e->lHeight, e->lFormat,
            p.lSubType, p.lIntensity, overlapRows);
        e->hBlur = m;
        return r;
    }
    return MOK;
}

MRESULT KSF_ImageSoftFocus(MHandle engine, KSF_OFFSCREEN* image, KSF_OFFSCREEN* output,
    MLong /*reserved1*/, MLong /*reserved2*/)
{
    KDLDLIGHTER* e = Engine(engine);
    if (e == nullptr || image == nullptr)
        return MERR_INVALID_PARAM;
    KSFPARAM& p = e->stParam;
    if (p.lEffect == KSF_EFFECT_REPLACE && output == nullptr)
        return MERR_INVALID_PARAM;
    KSF_OFFSCREEN* out = output != nullptr ? output : image;
    if (out->lWidth != image->lWidth || out->lHeight != image->lHeight
        || out->u32PixelArrayFormat != image->u32PixelArrayFormat)
        return MERR_INVALID_PARAM;
    const MLong f = MLong(image->u32PixelArrayFormat);
    if (!KnownFormat(f) || image->lWidth <= 0 || image->lHeight <= 0)
        return MERR_INVALID_PARAM;
    if (f != 1 && ((image->lWidth | image->lHeight) & 1) != 0)
        return MERR_INVALID_PARAM;
    for (const KSF_OFFSCREEN* r : {image, out})
        if (!PlanesHoldRows(r, f))
            return MERR_INVALID_PARAM;
    if (e->bMaskReady != 0) {
        if (image->lWidth == e->lWidth && image->lHeight == e->lHeight)
            e->bFullSize = 1;
    } else {
        if (image->lWidth != e->lWidth || image->lHeight != e->lHeight)
            return MERR_INVALID_PARAM;
        e->bFullSize = 1;
        const MLong m = e->lWidth > e->lHeight ? e->lWidth : e->lHeight;
        const float s = m > kWorkSide ? float(kWorkSide) / float(m) : 1.0f;
        p.fScale = s;
        const MLong sw = Scaled(e->lWidth, s), sh = Scaled(e->lHeight, s);
        // Content on its side is turned for the build: its width is made even for the turn,
        // its height stays as scaled.
        const bool turned = p.lOrient != 1 && p.lFaceNum != 0;
        const MRESULT r = BuildMask(e, (sw + 1) & ~1, turned ? sh : (sh + 1) & ~1, image);
        if (r != MOK)
            return r;
    }
    return ksfSoftFocus_Blur(e->hMemMgr, e->hBlur, image, out, &p);
}

MRESULT KSF_UninitSoftFocus(MHandle* engine)
{
    if (engine == nullptr || *engine == nullptr)
        return MOK;
    KDLDLIGHTER* e = Engine(*engine);
    if (e == nullptr)
        return MERR_INVALID_PARAM;
    FreeBlur(e);
    FreeEngine(e);
    *engine = nullptr;
    return MOK;
}

MRESULT KSF_GetDefaultParam(KSFEFFECT* request)
{
    if (request == nullptr)
        return MERR_INVALID_PARAM;
    request->lEffect = KSF_EFFECT_BLUR;
    request->lIntensity = 30;
    request->lSubType = 1;
    return MOK;
}

void KSF_GetVersion(KSF_VERSION* version)
{
    if (version == nullptr)
        return;
    *version = {1, 0, 0, 7, kVersionText, kBuildDate, kNotice};
}
