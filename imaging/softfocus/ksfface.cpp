// Face steps of the subject mask: the feature points of one face refined against its skin and
// extended to outline the head and mark the neck, and the skin regions of the face colour mask
// turned into strong subject.
#include <algorithm>
#include <cstring>

#include "ksf_internal.h"
#include "mmem.h"
#include "pixmora/facefeature.h"

namespace {

MLong ScaledCoord(MLong v, float s) { return MLong(float(v) * s + 0.5f); }

// Mean of the skin edges found from three rows around point (x, y) that lie strictly between
// lo and hi; x unchanged when none does.
MLong RefinedEdge(const MByte* mask, MLong w, MLong h, MLong lb, MLong x, MLong y, MLong toRight,
    MLong lo, MLong hi)
{
    if (x < 0 || x >= w)
        return x; // no row to follow from there
    MLong sum = 0, count = 0;
    for (const MLong row : {y - 10, y, y + 10}) {
        if (row < 0 || row >= h)
            continue;
        const MLong v = ksfFineSkinEdge(mask, w, lb, x, row, toRight);
        if (lo < v && v < hi) {
            sum += v;
            ++count;
        }
    }
    return count > 0 ? (sum + count / 2) / count : x;
}

} // namespace

MRESULT ksfFeatureDetect(MHandle arena, KSFPARAM* p, const __tag_rect* face,
    const KSF_OFFSCREEN* half, MLong* outL, MLong* outH, __tag_point* P)
{
    const MLong W = p->lWorkWidth, Hw = p->lWorkHeight;
    OFFSCREEN img{};
    img.i32Width = W;
    img.i32Height = Hw;
    img.u32PixelArrayFormat = 1;
    img.pixelArray.chunky.lLineBytes = p->lBGRLineBytes;
    img.pixelArray.chunky.pPixel = p->pBGR;
    static_assert(sizeof(KMFB_POINT) == sizeof(__tag_point), "the detector writes x, y words");
    KMFB_FACEINPUT in{
        face->left, face->top, face->right, face->bottom, reinterpret_cast<KMFB_POINT*>(P), 7};
    MRESULT r = KMFB_FeatureDetect(arena, &img, &in, nullptr, 0);
    if (r != MOK)
        return r;

    // The outer eye corners in the wrong order would give a negative width, and with it body
    // ellipses whose vertex walk never ends: the width is taken as a distance.
    MLong L = ((std::abs(P[7].x - P[0].x)) * 5) / 3;
    MLong xc = (P[0].x + P[3].x + P[4].x + P[7].x + P[14].x) / 5;
    const MLong yc = (P[0].y + P[3].y + P[4].y + P[7].y) / 4;

    // Skin mask of this face at half size, behind the half-size picture in pWork.
    const MLong halfLb = half->pixelArray.chunky.lLineBytes;
    KSF_MASK skin{};
    skin.pData = p->pWork + size_t(halfLb) * size_t(half->lHeight);
    skin.lLineBytes = (half->lWidth + 3) & ~3;
    skin.lWidth = half->lWidth;
    skin.lHeight = half->lHeight;
    const __tag_rect halfFace{
        face->left >> 1, face->top >> 1, (face->right + 1) >> 1, (face->bottom + 1) >> 1};
    const KSF_FACEMASKPARAM mode1{1, 1, 1};
    const MLong skinResult = ksfFaceMaskFromFaceRect(arena, half, &halfFace, 1, &mode1, &skin);
    __tag_point neck{xc, yc};
    if (skinResult == 0) {
        const MLong lb = p->lMaskLineBytes;
        MByte* big = p->pWork + size_t(lb) * size_t(Hw);
        r = ksfImageResize_BL_C1(
            arena, skin.pData, skin.lWidth, skin.lHeight, skin.lLineBytes, big, W, Hw, lb);
        if (r != MOK)
            return r;
        P[12].x = RefinedEdge(big, W, Hw, lb, P[12].x, P[12].y, 0, xc - L, xc);
        P[13].x = RefinedEdge(big, W, Hw, lb, P[13].x, P[13].y, 1, xc, xc + L);
        const MLong s = std::clamp(
            P[12].x + P[13].x - 2 * ((P[8].x + P[9].x + P[10].x + P[11].x) >> 2), -(L / 2), L / 2);
        xc += s;
        // The neck: rows of skin below the chin, scanned until one holds none.
        const MLong x0 = std::max<MLong>(0, P[14].x - L / 2), x1 = std::min(P[14].x + L / 2, W);
        const MLong yEnd = std::min(P[14].y + L, Hw);
        MLong rows = 0, count = 0, sumX = 0;
        for (MLong y = std::max<MLong>(0, P[14].y); y < yEnd; ++y) {
            const MByte* row = big + size_t(y) * size_t(lb);
            MLong n = 0;
            for (MLong x = x0; x < x1; ++x)
                if (row[x] != 0) {
                    ++n;
                    sumX += x;
                }
            if (n == 0)
                break;
            count += n;
            ++rows;
        }
        neck = {count > 8 ? sumX / count : P[14].x, P[14].y + rows / 2};
    }

    P[15] = {std::min({xc - L / 2, P[1].x - 8, P[12].x}), yc};
    P[16] = {std::max({xc + L / 2, P[6].x + 8, P[13].x}), yc};
    const MLong H = std::min(((((P[8].y + P[10].y) / 2) - yc) * 71) / 20, (L * 3) / 2);
    P[17] = {(P[0].x + P[8].x) / 2, yc + (21 * H) / 50};
    P[18] = {(P[7].x + P[10].x) / 2, yc + (21 * H) / 50};
    P[19] = {P[15].x, yc - H / 5};
    P[20] = {P[16].x, yc - H / 5};
    P[21] = {P[12].x, yc - (2 * H) / 5};
    P[22] = {P[13].x, yc - (2 * H) / 5};
    P[23] = {xc, yc - H / 2};
    P[24] = {xc, (P[1].y + P[2].y + P[5].y + P[6].y) / 4};
    P[25] = neck;
    *outL = L;
    *outH = H;

    // The refined face rectangle of this face.
    if (p->lFaceInnerNum < p->lFaceNum) {
        const __tag_rect& f = p->prcFace[p->lFaceInnerNum];
        const MLong fl = ScaledCoord(f.left, p->fScale), ft = ScaledCoord(f.top, p->fScale);
        const MLong fr = ScaledCoord(f.right, p->fScale), fb = ScaledCoord(f.bottom, p->fScale);
        const MLong w1 = std::max(P[7].x - P[4].x, P[3].x - P[0].x);
        __tag_rect& in2 = p->prcFaceInner[p->lFaceInnerNum];
        in2.left = std::max({P[0].x - w1, MLong(0), fl});
        in2.top = std::max({((P[0].y + P[6].y) & ~1) - ((P[8].y + P[10].y) >> 1), ft, MLong(0)});
        in2.right = std::min({P[6].x + w1, W, fr});
        in2.bottom = std::min({std::max(2 * P[11].y - P[9].y, P[14].y), Hw, fb});
        ++p->lFaceInnerNum;
    }

    // The subject box reaches three face widths to the sides and seven heights down.
    const MLong fw = face->right - face->left, fh = face->bottom - face->top;
    const MLong cx = (face->left + face->right) >> 1, cy = (face->top + face->bottom) >> 1;
    __tag_rect& s = p->rcSubject;
    s.left = std::min(s.left, std::max<MLong>(cx - 3 * fw, 0));
    s.top = std::min(s.top, std::max<MLong>(cy - 2 * fh, 0));
    s.right = std::max(s.right, std::min(cx + 3 * fw, W));
    s.bottom = std::max(s.bottom, std::min(cy + 7 * fh, Hw));
    return MRESULT(skinResult);
}

MRESULT ksfMutiFillFace(MHandle arena, KSFPARAM* p, MByte* faceMask, MLong W, MLong H, MLong lb,
    const __tag_point* /*seeds: each face's fill starts from skin found in its own block*/)
{
    for (MLong y = 0; y < H; ++y) {
        MByte* row = faceMask + size_t(y) * size_t(lb);
        for (MLong x = 0; x < W; ++x)
            row[x] = row[x] < 101 ? 0 : 250;
    }
    const MLong cap = 2 * std::max(W, H);
    auto* stack
        = static_cast<KSFFFILLSEGMENT*>(MMemAlloc(arena, cap * MLong(sizeof(KSFFFILLSEGMENT))));
    if (stack == nullptr)
        return MERR_NO_MEMORY;
    MLong label = 1;
    MRESULT result = MOK;
    for (MLong i = 0; i < p->lFaceNum; ++i) {
        const __tag_rect& f = p->prcFace[i];
        const MLong fl = std::max<MLong>(0, ScaledCoord(f.left, p->fScale));
        const MLong fr = std::min(W, ScaledCoord(f.right, p->fScale));
        const MLong ft = ScaledCoord(f.top, p->fScale), fb = ScaledCoord(f.bottom, p->fScale);
        const MLong top = std::max<MLong>(ft - (fb - ft) / 5, 0);
        const MLong bottom = std::min(fb + (fb - ft) / 3, H);
        const MLong fw = fr - fl, fh = bottom - top;
        if (fw <= 0 || fh <= 0)
            continue; // nothing of this face lies on the picture
        const MLong blb = (fw + 3) & ~3;
        auto* block = static_cast<MByte*>(MMemAlloc(arena, blb * fh));
        if (block == nullptr) {
            result = MERR_NO_MEMORY;
            break;
        }
        for (MLong y = 0; y < fh; ++y)
            std::memcpy(block + size_t(y) * size_t(blb),
                faceMask + size_t(top + y) * size_t(lb) + size_t(fl), size_t(fw));
        __tag_point seed{};
        if (FindSeed(block, fw, fh, blb, &seed, 250) != 0) {
            MMemFree(arena, block); // no skin in this face: the later faces are not done either
            break;
        }
        KSFCONNECTEDCOMP comp{};
        if (ksfSeedFill(block, fw, fh, blb, seed, 255, &comp, stack, cap) == MOK) {
            // Small holes of the skin region (eyes, mouth) become part of it.
            for (MLong y = comp.rect.top; y < comp.rect.bottom && label <= 253; ++y) {
                MByte* row = block + size_t(y) * size_t(blb);
                MLong a = comp.rect.left, b = comp.rect.right;
                while (a < comp.rect.right && row[a] != 255)
                    ++a;
                while (b > a && row[b] != 255)
                    --b;
                for (MLong x = a; x < b && label <= 253; ++x) {
                    if (row[x] != 0)
                        continue;
                    // The skin value of the mask is no label: a hole so marked would join the
                    // unfilled skin around it.
                    const MByte v = MByte(label == 250 ? ++label : label);
                    ++label;
                    KSFCONNECTEDCOMP hole{};
                    if (ksfSeedFill(block, fw, fh, blb, {x, y}, v, &hole, stack, cap) == MOK
                        && hole.area < 201)
                        (void)ksfSeedFill(block, fw, fh, blb, {x, y}, 255, &hole, stack, cap);
                }
            }
        }
        for (MLong y = 0; y < fh; ++y) {
            MByte* row = block + size_t(y) * size_t(blb);
            for (MLong x = 0; x < fw; ++x)
                if (row[x] != 255)
                    row[x] = 0;
        }
        result = sbrErode(arena, block, fw, fh, blb, 1, block, 3);
        if (result == MOK)
            for (MLong y = 1; y < fh - 1; ++y) {
                const MByte* row = block + size_t(y) * size_t(blb);
                MByte* m = p->pMask + size_t(top + y) * size_t(p->lMaskLineBytes) + size_t(fl);
                MByte* fm = faceMask + size_t(top + y) * size_t(lb) + size_t(fl);
                for (MLong x = 1; x < fw - 1; ++x)
                    if (row[x] == 255) {
                        m[x] = KSF_LABEL_PROB_FG_STRONG2;
                        fm[x] = 255;
                    }
            }
        MMemFree(arena, block);
        if (result != MOK)
            break;
    }
    MMemFree(arena, stack);
    return result;
}
