// The facial-feature detector's exported entry: validation, the feature-point pipeline on the
// face region, the chin and cheek refinement on a colour crop around the face for the contour
// point sets, and the copy of the requested point set.
#include <algorithm>
#include <cstring>

#include "ff_contour.h"
#include "ff_pipeline.h"
#include "ff_records.h"
#include "mmem.h"

using namespace facefeature;

MRESULT KMFB_FeatureDetect(MHandle arena, const OFFSCREEN* image, KMFB_FACEINPUT* face,
    KMFB_FNPROGRESS callback, MDWord userData)
{
    if (face == nullptr || image == nullptr
        || FeatureBytesPerPixel(image->u32PixelArrayFormat) == 0)
        return MERR_INVALID_PARAM;
    auto* pts = static_cast<afFeaturePoints*>(MMemAlloc(arena, sizeof(afFeaturePoints)));
    if (pts == nullptr)
        return MERR_NO_MEMORY;
    std::memset(pts, 0, sizeof(afFeaturePoints));
    const MDWord format = image->u32PixelArrayFormat;
    const MLong bpp = FeatureBytesPerPixel(format);
    const MLong width = image->i32Width, height = image->i32Height;
    const auto* pixels = static_cast<const MByte*>(image->pixelArray.chunky.pPixel);
    const MLong set = face->lPointSet;
    if (width <= 0 || height <= 0 || pixels == nullptr || set < 1 || set > 8
        || face->pPoints == nullptr) {
        MMemFree(arena, pts);
        return MERR_INVALID_PARAM;
    }
    const afFeatureModels models{nullptr, afEyeModel, afNoseModel, afMouthModel};
    const bool contour = set == 3 || set == 4 || set == 7 || set == 8;
    const FeatureProgress progress{callback, userData};
    MRESULT result = afDetectFeature(arena, &models, pixels, width, height, bpp * 8, format, face,
        pts, progress, contour ? 85 : 100);
    if (result != 0) {
        MMemFree(arena, pts);
        return result;
    }
    if (contour) {
        const MLong cl = std::max<MLong>(face->left - 50, 0), ct = face->top;
        const MLong cr = std::min<MLong>(face->right + 50, width - 1);
        const MLong cb = std::min<MLong>(face->bottom + 100, height - 1);
        const MLong S = cr - cl + 1, R = cb - ct + 1;
        const MLong cropLine = FeatureLineBytes(S, bpp), srcLine = FeatureLineBytes(width, bpp);
        auto* crop = S > 0 && R > 0 ? static_cast<MByte*>(MMemAlloc(arena, cropLine * R)) : nullptr;
        if (crop == nullptr) {
            // No room for the crop: nothing is written (a failure inside the refinement
            // still hands out the points placed so far).
            MMemFree(arena, pts);
            return MERR_NO_MEMORY;
        }
        {
            for (MLong y = 0; y < R; ++y)
                std::memcpy(crop + static_cast<intptr_t>(y) * cropLine,
                    pixels + static_cast<intptr_t>(ct + y) * srcLine + cl * bpp, size_t(S) * bpp);
            for (KMFB_POINT& p : pts->p) {
                p.x -= cl;
                p.y -= ct;
            }
            result = ChinCheekRefine(
                arena, crop, S, R, format, face->left - cl, face->right - cl, pts, progress);
            for (KMFB_POINT& p : pts->p) {
                p.x += cl;
                p.y += ct;
            }
            MMemFree(arena, crop);
        }
    }
    const signed char* order = kFeaturePointSets[set - 1];
    for (int i = 0; order[i] >= 0; ++i)
        face->pPoints[i] = pts->p[order[i]];
    MMemFree(arena, pts);
    return result;
}
