// Helpers of the smile tests: an arena over a test buffer, the engine's patch and sum tables,
// and a builder of small model blobs in the loader's layout.
#pragma once

#include <cstring>
#include <vector>

#include "fd_integral.h"
#include "mmem.h"
#include "smile_cascade.h"
#include "zjx/base/byte_order.h"

namespace smile_test {

using namespace smile;

// Supplies what a cascade test needs without starting an engine: memory, a painted patch with its
// sum tables, and a model assembled as bytes. Paint fills the patch and its tables, Blob
// serialises stages, Prepared loads the blob and ties the cascade to the tables, and Select sets
// the scale before windows are run. Select is given only the cascade, so the Tables and the Arena
// must stay in place while it is in use.
struct Arena {
    // Declared before handle, whose initialiser takes the buffer's address.
    std::vector<MByte> buffer;
    MHandle handle;
    explicit Arena(size_t bytes = 4 << 20)
        : buffer(bytes), handle(MMemMgrCreate(buffer.data(), static_cast<MLong>(bytes)))
    { }
};

// The 72 x 57 patch and its 73 x 58 sum and squared-sum tables.
struct Tables {
    std::vector<MByte> patchPixels = std::vector<MByte>(72 * 57);
    std::vector<MLong> sumPixels = std::vector<MLong>(73 * 58);
    std::vector<MLong> squarePixels = std::vector<MLong>(73 * 58);
    afImage patch{28, 72, 57, AF_IPL_DEPTH_8U, 1, 72, patchPixels.data()};
    // Line bytes count bytes, not values: 73 sums of 4 bytes make 292. The extra row and column
    // let any rectangle's sum come from four corners.
    afImage sum{28, 73, 58, AF_IPL_DEPTH_32S, 1, 292, reinterpret_cast<MByte*>(sumPixels.data())};
    afImage square{
        28, 73, 58, AF_IPL_DEPTH_32S, 1, 292, reinterpret_cast<MByte*>(squarePixels.data())};
    template <typename F> void Paint(F value)
    {
        // Values are narrowed to a byte, so 256 paints 0. Writing patchPixels without Paint would
        // leave both tables stale.
        for (MLong y = 0; y < 57; y++)
            for (MLong x = 0; x < 72; x++)
                patchPixels[y * 72 + x] = static_cast<MByte>(value(x, y));
        afIntegral(&patch, &sum, &square);
    }
};

struct Classifier {
    // From 1 to 6, since Blob counts it at index kind - 1.
    MLong kind;
    std::vector<std::vector<MByte>> rects; // the weight -1 rectangle first
    MLong offset = 0;
    MLong binScale = 1024;
    // Blob reads 48 entries whatever the length, so a replacement must hold at least that many.
    std::vector<MLong> bins = std::vector<MLong>(48, 0);
};

struct Stage {
    MLong threshold;
    std::vector<Classifier> classifiers; // in kind order
};

inline std::vector<MByte> Blob(
    const std::vector<Stage>& stages, MLong width = 20, MLong height = 14)
{
    // The 24-byte header is reserved now and filled last, once the classifier totals are known.
    std::vector<MByte> out(24);
    MLong n = 0, n3 = 0;
    for (const Stage& s : stages) {
        // No kind is written beside a classifier; these counts and the order are all that tell a
        // reader where one kind ends.
        MLong counts[6] = {};
        for (const Classifier& c : s.classifiers)
            counts[c.kind - 1]++;
        std::vector<MByte> head(32);
        zjx::store_le32(head.data(), static_cast<uint32_t>(s.classifiers.size()));
        for (int k = 0; k < 6; k++)
            zjx::store_le32(head.data() + 4 + 4 * k, static_cast<uint32_t>(counts[k]));
        zjx::store_le32(head.data() + 28, static_cast<uint32_t>(s.threshold));
        out.insert(out.end(), head.begin(), head.end());
        for (const Classifier& c : s.classifiers) {
            for (const auto& r : c.rects)
                out.insert(out.end(), r.begin(), r.end());
            // 48 bins fill bytes 0 to 191, then come the offset and the scale, 200 bytes in all.
            std::vector<MByte> rest(4 * 50);
            for (int b = 0; b < 48; b++)
                zjx::store_le32(rest.data() + 4 * b, static_cast<uint32_t>(c.bins[b]));
            zjx::store_le32(rest.data() + 192, static_cast<uint32_t>(c.offset));
            zjx::store_le32(rest.data() + 196, static_cast<uint32_t>(c.binScale));
            out.insert(out.end(), rest.begin(), rest.end());
            n++;
            n3 += c.kind == 3;
        }
    }
    zjx::store_le32(out.data(), 0);
    zjx::store_le32(out.data() + 4, static_cast<uint32_t>(stages.size()));
    zjx::store_le32(out.data() + 8, 4);
    // Ten classifiers, two of them of kind 3, give 32 * 10 + 16 * 2 = 352.
    zjx::store_le32(out.data() + 12, static_cast<uint32_t>(32 * n + 16 * n3));
    zjx::store_le32(out.data() + 16, static_cast<uint32_t>(width));
    zjx::store_le32(out.data() + 20, static_cast<uint32_t>(height));
    return out;
}

// A cascade loaded and prepared for the five search scales against the tables.
inline SmileCascade* Prepared(const MByte* blob, MLong size, Tables& t, MHandle arena)
{
    // A refused blob and a failed preparation both come back as null, so callers check once.
    SmileCascade* c = afLoadHidScaledHaarCascade(blob, size, 5, arena);
    if (c == nullptr)
        return nullptr;
    afInitialOneTimeForSetImages(c, &t.sum, &t.square, 1.15f, 5, 3);
    if (afInitialSetImagesFix(c, &t.sum, &t.square, factorTable115, 5, 3) != 0)
        return nullptr;
    return c;
}

inline void Select(SmileCascade* c, MLong scale)
{
    // The one-time step comes first, and both are needed again whenever the scale changes.
    afOneTimeForSetImages(c, scale);
    afSetImagesForHaarClassifierCascade(c, scale);
}

} // namespace smile_test
