// Smile cascade model: unpacking a model blob, the per-scale normalisation windows and feature
// corner tables, scale selection, and the evaluation of windows in lists or one at a time.
#include "smile_cascade.h"

#include <cstring>

#include "zjx/base/byte_order.h"

namespace smile {

// clang-format off
const double scale12[9] = {1.0, 1.2, 1.44, 1.728, 2.0736, 2.48832, 2.985984, 3.583181, 4.299817};
const double scale115[12] = {1.0, 1.15, 1.3225, 1.520875, 1.749006, 2.011357, 2.313061, 2.66002,
    3.059023, 3.517876, 4.045558, 4.652391};
const double scale11[16] = {1.0, 1.1, 1.21, 1.331, 1.4641, 1.61051, 1.771561, 1.948717, 2.143589,
    2.357948, 2.593742, 2.853117, 3.138428, 3.452271, 3.797498, 4.177248};
const MLong factorTable12[16] = {16777216, 20132659, 24159191, 28991029, 34789235, 41747082,
    50096498, 60115798, 72138958, 86566749, 103880099, 124656119, 149587343, 179504811,
    215405774, 258486929};
const MLong factorTable115[16] = {16777216, 19293798, 22187868, 25516048, 29343455, 33744973,
    38806719, 44627726, 51321885, 59020168, 67873193, 78054172, 89762298, 103226643, 118710639,
    136517235};
const MLong factorTable11[16] = {16777216, 18454937, 20300431, 22330474, 24563521, 27019873,
    29721861, 32694047, 35963451, 39559797, 43515776, 47867354, 52654089, 57919498, 63711448,
    70082593};
// clang-format on

namespace {

// The header read here holds the stage count at byte 4, the size of one scale's corner table at 12
// and the window's width and height at 16 and 20.
constexpr MLong kBlobHeader = 24;
// Eight 32-bit words: the classifier total, the six counts by kind, then the stage threshold at
// byte 28.
constexpr MLong kStageHeader = 32;
constexpr MLong kSumStride = 73; // 32-bit entries per row of the engine's sum tables
constexpr MLong kSumRows = 58;

// A record is four bytes per rectangle, 48 bins of four bytes, and the offset and bin scale. Kind
// 3 has three rectangles, 12 + 192 + 8 = 212; the others have two, 8 + 192 + 8 = 208. The
// unpacking loop must advance by exactly these sizes.
MLong RecordBytes(MLong kind) { return kind == 3 ? 212 : 208; }
MLong CornerWords(MLong kind) { return kind == 3 ? 12 : 8; }

// Totals that size the arena block. ReadShape adds to these fields, so it has to start from a
// fresh, zeroed shape, and the contents mean nothing after it returns false.
struct BlobShape {
    MLong stages = 0;
    MLong classifiers = 0;
    MLong kind3 = 0;
    // Size of the corner table for one scale, not for all of them.
    MLong tableBytes = 0;
};

// Walks the blob's stage headers within its size; false for anything malformed.
bool ReadShape(const MByte* blob, MLong size, BlobShape* shape)
{
    if (blob == nullptr || size < kBlobHeader)
        return false;
    MLong stages = static_cast<MLong>(zjx::load_le32(blob + 4));
    MLong width = static_cast<MLong>(zjx::load_le32(blob + 16));
    MLong height = static_cast<MLong>(zjx::load_le32(blob + 20));
    if (stages < 1 || stages > 64 || width != 20 || height != 14)
        return false;
    int64_t at = kBlobHeader;
    for (MLong s = 0; s < stages; s++) {
        // The stage header has to fit before it is read; the records behind it are checked once
        // their size is known.
        if (at + kStageHeader > size)
            return false;
        const MByte* head = blob + at;
        MLong count = static_cast<MLong>(zjx::load_le32(head));
        int64_t sum = 0, bytes = 0;
        for (MLong k = 0; k < 6; k++) {
            MLong n = static_cast<MLong>(zjx::load_le32(head + 4 + 4 * k));
            // Counts are read as unsigned words, so one with the top bit set shows up here as
            // negative. The upper limit also keeps the byte totals small.
            if (n < 0 || n > 10000)
                return false;
            sum += n;
            bytes += static_cast<int64_t>(n) * RecordBytes(k + 1);
            if (k == 2)
                shape->kind3 += n;
        }
        // The stored total must match the six counts, because the loader walks records by kind
        // count while evaluation walks them by the total.
        if (sum != count)
            return false;
        shape->classifiers += count;
        at += kStageHeader + bytes;
        // Passing this for every stage is what lets the loader read the same records later with no
        // bounds checks of its own. Bytes left over after the last stage are accepted.
        if (at > size)
            return false;
    }
    shape->stages = stages;
    // Two rectangles take 8 words, or 32 bytes, and kind 3 adds 4 more words. Ten classifiers with
    // two of kind 3 need 320 + 32 = 352 bytes, which equals 8 * 8 + 2 * 12 = 88 words.
    shape->tableBytes = 32 * shape->classifiers + 16 * shape->kind3;
    return static_cast<MLong>(zjx::load_le32(blob + 12)) == shape->tableBytes;
}

// Rounds up to a multiple of eight: 13 becomes 16 and 16 stays 16.
constexpr MLong Align8(MLong v) { return (v + 7) & ~7; }

// Byte offsets from the start of the arena block; the SmileCascade itself sits at offset 0.
struct Layout {
    MLong stages, classifiers, corners, tables, total;
};

// Both the size query and the loader take their numbers from here, so the reported size and the
// block really used cannot drift apart.
Layout LayoutOf(const BlobShape& shape, MLong scales)
{
    Layout l;
    l.stages = Align8(sizeof(SmileCascade));
    l.classifiers = l.stages + Align8(shape.stages * static_cast<MLong>(sizeof(SmileStage)));
    l.corners = l.classifiers + shape.classifiers * static_cast<MLong>(sizeof(SmileWeakClassifier));
    // Every classifier gets a slot of 12 words whatever its kind, so the slot of classifier n
    // starts at word 12 * n. The scale tables, in contrast, are packed by kind.
    l.tables = Align8(l.corners + shape.classifiers * 12 * 4);
    l.total = l.tables + scales * shape.tableBytes;
    return l;
}

// Element offset of a corner relative to the window's own index. The far corner of an unscaled 20
// x 14 window is 14 * 73 + 20 = 1042.
MLong Corner(MLong x, MLong y) { return y * kSumStride + x; }

// Four corners TL, TR, BL, BR of a rectangle.
MLong* PutRect(MLong* out, MLong x, MLong y, MLong w, MLong h)
{
    out[0] = Corner(x, y);
    out[1] = Corner(x + w, y);
    out[2] = Corner(x, y + h);
    out[3] = Corner(x + w, y + h);
    // Returning the next free slot lets calls be chained to write rectangles back to back.
    return out + 4;
}

MLong RectSum(const MLong* data, const MLong* corners, MLong index)
{
    // The arithmetic is unsigned so that intermediate overflow wraps in a defined way; the result
    // is still exact whenever the rectangle's own sum fits in 32 bits.
    uint32_t tl = static_cast<uint32_t>(data[corners[0] + index]);
    uint32_t tr = static_cast<uint32_t>(data[corners[1] + index]);
    uint32_t bl = static_cast<uint32_t>(data[corners[2] + index]);
    uint32_t br = static_cast<uint32_t>(data[corners[3] + index]);
    return static_cast<MLong>(br + tl - tr - bl);
}

struct Rect {
    MLong x, y, w, h;
};

// Scaled rectangles of a classifier by the rules of its kind; false when one leaves the
// 8-bit range or goes negative.
template <typename Scale>
bool ScaledRects(const SmileWeakClassifier& c, Scale R, Rect out[3], MLong* count)
{
    const MByte* r0 = c.rects[0];
    const MByte* r1 = c.rects[1];
    // Only the positive rectangle's size is rounded; the other sizes are built from it so that the
    // area ratio stays exact. At factor 1.2 a width of 3 rounds to 4 and its double is 8, whereas
    // rounding 6 directly would give 7 and leave a bias on flat image areas.
    Rect p1{R(r1[0]), R(r1[1]), R(r1[2]), R(r1[3])};
    Rect p0{};
    // Taken from the unscaled bytes: equal widths mean the large rectangle extends the positive
    // one in height, otherwise in width.
    bool sameWidth = r0[2] == r1[2];
    MLong multiple = 0;
    // How many times the positive rectangle fits into the weight -1 one. These must agree with the
    // weights in SmileFeatureValue and AddClassifier; kinds 2, 3 and 4 build their rectangles
    // without this number.
    switch (c.kind) {
    case 1:
        multiple = 2;
        break;
    case 5:
        multiple = 3;
        break;
    case 6:
        multiple = 4;
        break;
    default:
        break;
    }
    *count = 2;
    switch (c.kind) {
    case 2:
        // The positive rectangle is the middle third, so the large one starts one height above it
        // or one width to its left. With y = 6 and h = 4 the large one has y = 2 and h = 12.
        p0 = sameWidth ? Rect{p1.x, p1.y - p1.h, p1.w, 3 * p1.h}
                       : Rect{p1.x - p1.w, p1.y, 3 * p1.w, p1.h};
        break;
    case 3:
        // The second positive rectangle touches the first at its lower right corner, and the large
        // one covers the 2 x 2 block around both. The stored third rectangle is not consulted.
        out[2] = Rect{p1.x + p1.w, p1.y + p1.h, p1.w, p1.h};
        p0 = Rect{p1.x, p1.y, 2 * p1.w, 2 * p1.h};
        *count = 3;
        break;
    case 4:
        // Both rectangles carry equal weight, so their areas must match. When the widths differ,
        // the second takes the first one's size with width and height swapped.
        p0 = sameWidth ? Rect{R(r0[0]), R(r0[1]), p1.w, p1.h}
                       : Rect{R(r0[0]), R(r0[1]), p1.h, p1.w};
        break;
    default:
        p0 = sameWidth ? Rect{R(r0[0]), R(r0[1]), p1.w, multiple * p1.h}
                       : Rect{R(r0[0]), R(r0[1]), multiple * p1.w, p1.h};
        break;
    }
    out[0] = p0;
    out[1] = p1;
    for (MLong i = 0; i < *count; i++) {
        // Each value is checked by itself, including those derived above by multiplying or
        // subtracting, which can leave the range even when the scaled inputs do not.
        const Rect& r = out[i];
        if (r.x < 0 || r.y < 0 || r.w < 0 || r.h < 0 || r.x > 255 || r.y > 255 || r.w > 255
            || r.h > 255)
            return false;
    }
    return true;
}

// Writes one corner table per scale, in classifier order, and records how far the features of that
// scale reach. scaleOf(s) supplies the function that scales and rounds one coordinate. A failure
// part way leaves earlier tables already written.
template <typename ScaleOf> MLong FillTables(SmileCascade* cascade, MLong scales, ScaleOf scaleOf)
{
    // The block was sized for scaleCount tables, so more than that would write past its end.
    if (scales < 1 || scales > cascade->scaleCount)
        return -1;
    for (MLong s = 0; s < scales; s++) {
        auto R = scaleOf(s);
        MLong* out = cascade->scaleTables + static_cast<ptrdiff_t>(s) * (cascade->tableBytes / 4);
        MLong reachX = 0, reachY = 0;
        for (MLong i = 0; i < cascade->classifierCount; i++) {
            const SmileWeakClassifier& c = cascade->classifiers[i];
            Rect r[3];
            MLong count;
            if (!ScaledRects(c, R, r, &count))
                return -1;
            for (MLong k = 1; k < count; k++)
                out = PutRect(out, r[k].x, r[k].y, r[k].w, r[k].h);
            // The weight -1 rectangle goes last here; afSetImagesForHaarClassifierCascade moves it
            // to the front when it copies the entry.
            out = PutRect(out, r[0].x, r[0].y, r[0].w, r[0].h);
            for (MLong k = 0; k < count; k++) {
                if (r[k].x + r[k].w > reachX)
                    reachX = r[k].x + r[k].w;
                if (r[k].y + r[k].h > reachY)
                    reachY = r[k].y + r[k].h;
            }
        }
        // These are corner positions, x + w and y + h, and thus the last column and row that are
        // read, not a count of them.
        cascade->featureReach[s][0] = reachX;
        cascade->featureReach[s][1] = reachY;
    }
    return 0;
}

} // namespace

// reach-kept: test seam: the bytes a cascade of n scales needs
MLong SmileCascadeBytes(const MByte* blob, MLong blobSize, MLong scales)
{
    BlobShape shape;
    if (scales < 1 || scales > kMaxScales || !ReadShape(blob, blobSize, &shape))
        return 0;
    return LayoutOf(shape, scales).total;
}

SmileCascade* afLoadHidScaledHaarCascade(
    const MByte* blob, MLong blobSize, MLong scales, MHandle arena)
{
    BlobShape shape;
    if (scales < 1 || scales > kMaxScales || !ReadShape(blob, blobSize, &shape))
        return nullptr;
    Layout layout = LayoutOf(shape, scales);
    // Stages, classifiers, corner records and scale tables all lie in this one block, so every
    // pointer set below is valid only as long as the arena memory is.
    auto* block = static_cast<MByte*>(afAlloc(static_cast<MDWord>(layout.total), arena));
    if (block == nullptr)
        return nullptr;
    // Zeroing also covers what the loader never writes: the fifth byte of each rectangle and the
    // third rectangle of kinds other than 3.
    std::memset(block, 0, static_cast<size_t>(layout.total));
    auto* cascade = reinterpret_cast<SmileCascade*>(block);
    cascade->stagesInUse = shape.stages;
    cascade->stageCount = shape.stages;
    cascade->classifierCount = shape.classifiers;
    cascade->scaleCount = scales;
    cascade->tableBytes = shape.tableBytes;
    cascade->windowWidth = 20;
    cascade->windowHeight = 14;
    // With no scale selected, SmileWindowInside turns every window away.
    cascade->currentScale = -1;
    cascade->stages = reinterpret_cast<SmileStage*>(block + layout.stages);
    cascade->classifiers = reinterpret_cast<SmileWeakClassifier*>(block + layout.classifiers);
    auto* corners = reinterpret_cast<MLong*>(block + layout.corners);
    cascade->scaleTables = reinterpret_cast<MLong*>(block + layout.tables);

    const MByte* at = blob + kBlobHeader;
    MLong n = 0;
    for (MLong s = 0; s < shape.stages; s++) {
        SmileStage& stage = cascade->stages[s];
        stage.count = static_cast<MLong>(zjx::load_le32(at));
        for (MLong k = 0; k < 6; k++)
            stage.kindCounts[k] = static_cast<MLong>(zjx::load_le32(at + 4 + 4 * k));
        stage.threshold = static_cast<MLong>(zjx::load_le32(at + 28));
        // Classifiers of all stages are contiguous, so the first of one stage is also the end of
        // the stage before it. Scale selection relies on this.
        stage.first = cascade->classifiers + n;
        at += kStageHeader;
        // Records carry no kind of their own: it follows from their place, since each stage stores
        // its kind 1 records first, then kind 2, and so on.
        for (MLong k = 0; k < 6; k++) {
            for (MLong j = 0; j < stage.kindCounts[k]; j++, n++) {
                SmileWeakClassifier& c = cascade->classifiers[n];
                MLong rects = k + 1 == 3 ? 3 : 2;
                for (MLong r = 0; r < rects; r++)
                    std::memcpy(c.rects[r], at + 4 * r, 4);
                at += 4 * rects;
                for (MLong b = 0; b < kSmileBins; b++)
                    c.bins[b] = static_cast<MLong>(zjx::load_le32(at + 4 * b));
                at += 4 * kSmileBins;
                c.offset = static_cast<MLong>(zjx::load_le32(at));
                c.binScale = static_cast<MLong>(zjx::load_le32(at + 4));
                at += 8;
                c.kind = static_cast<MByte>(k + 1);
                // The slot stays empty until a scale is selected, when the corners for that scale
                // are copied into it.
                c.corners = corners + 12 * n;
            }
        }
    }
    return cascade;
}

double afInitialOneTimeForSetImages(SmileCascade* cascade, const afImage* sum,
    const afImage* square, float factor, MLong scales, MLong firstPower)
{
    cascade->sumImage = *sum;
    cascade->squareImage = *square;
    double t = 1.0;
    // Raises the factor to firstPower, the power that belongs to scale 0.
    for (MLong i = 0; i < firstPower; i++)
        t *= static_cast<double>(factor);
    // The loop also stops at kMaxScales, and the returned power then counts only the scales
    // handled.
    for (MLong s = 0; s < scales && s < kMaxScales; s++) {
        // The normalisation window leaves out a scaled one-pixel border. At t = 1 it starts at (1,
        // 1) and is 18 x 12, area 216; at t = 1.2 it still starts at (1, 1) but is 22 x 14, area
        // 308.
        MLong f = static_cast<MLong>(t + 0.5);
        MLong b = static_cast<MLong>((cascade->windowWidth - 2) * t + 0.5);
        MLong c = static_cast<MLong>((cascade->windowHeight - 2) * t + 0.5);
        cascade->scaleArea[s] = b * c;
        MLong* corners = cascade->scaleNormCorners[s];
        // The inner call fills words 0 to 3 for the squared sums and the outer one words 4 to 7
        // for the sums; both hold the same rectangle.
        PutRect(PutRect(corners, f, f, b, c), f, f, b, c);
        cascade->normReach[s][0] = f + b;
        cascade->normReach[s][1] = f + c;
        t *= static_cast<double>(factor);
    }
    return t;
}

MLong afInitialSetImagesFix(SmileCascade* cascade, const afImage* sum, const afImage* square,
    const MLong* factors, MLong scales, MLong firstIndex)
{
    cascade->sumImage = *sum;
    cascade->squareImage = *square;
    return FillTables(cascade, scales, [&](MLong s) {
        // The entry at firstIndex belongs to scale 0. It should stand for the same power as
        // firstPower in afInitialOneTimeForSetImages, or features and normalisation would use
        // different window sizes.
        uint32_t d = static_cast<uint32_t>(factors[firstIndex + s]);
        return [d](MLong v) {
            // Adding half of 2^24 before the shift rounds to nearest. The product is held in 32
            // bits, which requires the scaled coordinate to stay below 256. For 3 at factor 1.2,
            // 60397977 + 8388608 shifted by 24 gives 4.
            return static_cast<MLong>((d * static_cast<uint32_t>(v) + 0x800000u) >> 24);
        };
    });
}

// reach-kept: the scale tables from a floating-point factor, which nothing calls (the engine
// fills them from the fixed-point factor table)
MLong afInitialSetImages(
    SmileCascade* cascade, const afImage* sum, MPVoid, float factor, MLong scales, MLong firstPower)
{
    cascade->sumImage = *sum;
    return FillTables(cascade, scales, [&](MLong s) {
        double t = 1.0;
        for (MLong i = 0; i < firstPower + s; i++)
            t *= static_cast<double>(factor);
        return [t](MLong v) { return static_cast<MLong>(v * t + 0.5); };
    });
}

// Selects the normalisation half of a scale. The feature half and currentScale are set by
// afSetImagesForHaarClassifierCascade, and both calls need the same scale before windows are
// evaluated. The scale index is not checked.
SmileCascade* afOneTimeForSetImages(SmileCascade* cascade, MLong scale)
{
    cascade->area = cascade->scaleArea[scale];
    std::memcpy(
        cascade->normCorners, cascade->scaleNormCorners[scale], sizeof cascade->normCorners);
    return cascade;
}

void afSetImagesForHaarClassifierCascade(SmileCascade* cascade, MLong scale)
{
    const MLong* entry
        = cascade->scaleTables + static_cast<ptrdiff_t>(scale) * (cascade->tableBytes / 4);
    // Only classifiers of the stages in use are refreshed. Later ones keep the corners of an
    // earlier scale, so after raising stagesInUse the scale has to be selected again.
    SmileWeakClassifier* end = cascade->stagesInUse >= cascade->stageCount
        ? cascade->classifiers + cascade->classifierCount
        : cascade->stages[cascade->stagesInUse].first;
    for (SmileWeakClassifier* c = cascade->classifiers; c < end; c++) {
        // Entries are 8 or 12 words long, so the table can only be walked in order from its start;
        // no entry can be skipped without knowing its kind.
        MLong words = CornerWords(c->kind);
        // The table holds the positive rectangle(s) first; the record wants weight -1 first.
        std::memcpy(c->corners, entry + words - 4, 4 * sizeof(MLong));
        std::memcpy(c->corners + 4, entry, static_cast<size_t>(words - 4) * sizeof(MLong));
        entry += words;
    }
    cascade->currentScale = scale;
}

bool SmileWindowInside(const SmileCascade* cascade, MLong x, MLong y)
{
    MLong s = cascade->currentScale;
    if (s < 0 || x < 0 || y < 0)
        return false;
    // Features and normalisation window round separately, so either can reach further; the larger
    // one decides.
    MLong reachX = cascade->featureReach[s][0] > cascade->normReach[s][0]
        ? cascade->featureReach[s][0]
        : cascade->normReach[s][0];
    MLong reachY = cascade->featureReach[s][1] > cascade->normReach[s][1]
        ? cascade->featureReach[s][1]
        : cascade->normReach[s][1];
    // With reaches of 23 and 15 the last window that fits is at x = 49, y = 42, because 72 and 57
    // are the last column and row.
    return x + reachX <= kSumStride - 1 && y + reachY <= kSumRows - 1;
}

MDWord afSqrt64(MDWord low, MDWord high)
{
    // Digit by digit, two bits a step; the remainder is kept in 64 bits so that every value,
    // not only those below 2^60, gets its exact floor.
    uint64_t remainder = 0;
    uint32_t root = 0;
    for (int i = 0; i < 32; i++) {
        // Bit pairs are taken from the top: the first 16 steps use the high word, the other 16 the
        // low word.
        uint32_t pair = i < 16 ? (high >> (30 - 2 * i)) & 3u : (low >> (30 - 2 * (i - 16))) & 3u;
        remainder = remainder * 4u + pair;
        // Appending a 1 bit to the root r raises its square by (2r + 1)^2 - (2r)^2 = 4r + 1. For
        // the value 10 the last two pairs are 2 and 2: the remainders 2 and 6 pass the trials 1
        // and 5, which gives root 3.
        uint64_t trial = 4ull * root + 1u;
        root <<= 1;
        if (remainder >= trial) {
            remainder -= trial;
            root |= 1u;
        }
    }
    return root;
}

// Derives the contrast normalisation of one window. It returns 0 and leaves *factor unwritten when
// the window has no variance, so callers must test the result first.
MLong afRunPositionTb(const SmileCascade* cascade, MLong index, MLong* factor)
{
    const MLong* sq = reinterpret_cast<const MLong*>(cascade->squareImage.pixels);
    const MLong* sum = reinterpret_cast<const MLong*>(cascade->sumImage.pixels);
    const MLong* c = cascade->normCorners;
    uint32_t q = static_cast<uint32_t>(sq[c[3] + index]) + static_cast<uint32_t>(sq[c[0] + index])
        - static_cast<uint32_t>(sq[c[1] + index]) - static_cast<uint32_t>(sq[c[2] + index]);
    uint32_t s = static_cast<uint32_t>(sum[c[7] + index]) + static_cast<uint32_t>(sum[c[4] + index])
        - static_cast<uint32_t>(sum[c[5] + index]) - static_cast<uint32_t>(sum[c[6] + index]);
    int64_t S = static_cast<MLong>(s);
    // This is the variance times the area squared, which avoids a division. A flat window of value
    // 10 with area 216 gives 216 * 21600 - 2160 * 2160 = 0 and is refused below.
    int64_t v = static_cast<int64_t>(cascade->area) * static_cast<int64_t>(q) - S * S;
    if (v < 1)
        return 0;
    uint32_t r;
    // Values that fit in 32 bits need only 16 steps of the same digit method, all in 32-bit
    // arithmetic; larger ones go to afSqrt64.
    if (v <= 0xFFFFFFFFll) {
        uint32_t value = static_cast<uint32_t>(v), rem = 0, root = 0;
        for (int i = 0; i < 16; i++) {
            rem = rem * 4u + ((value >> (30 - 2 * i)) & 3u);
            root <<= 1;
            if (rem >= 2u * root + 1u) {
                rem -= 2u * root + 1u;
                root |= 1u;
            }
        }
        r = root;
    } else {
        r = afSqrt64(static_cast<MDWord>(v), static_cast<MDWord>(static_cast<uint64_t>(v) >> 32));
    }
    // Guards the division that follows. The factor is 2^31 / r rounded down, so a root of 1000
    // gives 2147483: the stronger the contrast, the smaller the factor.
    if (r < 1)
        return 0;
    *factor = static_cast<MLong>(0x8000000u / r);
    return 1;
}

MLong SmileFeatureValue(const SmileWeakClassifier* classifier, const MLong* sum, MLong index)
{
    const MLong* c = classifier->corners;
    uint32_t s0 = static_cast<uint32_t>(RectSum(sum, c, index));
    uint32_t s1 = static_cast<uint32_t>(RectSum(sum, c + 4, index));
    uint32_t f;
    // Each weight makes up for the larger area of the weight -1 rectangle, so a flat region yields
    // 0. For kind 1 with a 4 x 3 positive rectangle of value 10, 2 * 120 - 240 = 0.
    switch (classifier->kind) {
    case 1:
        f = 2u * s1 - s0;
        break;
    case 2:
    case 5:
        f = 3u * s1 - s0;
        break;
    case 3:
        f = 2u * s1 + 2u * static_cast<uint32_t>(RectSum(sum, c + 8, index)) - s0;
        break;
    case 4:
        f = s1 - s0;
        break;
    default:
        f = 4u * s1 - s0;
        break;
    }
    return static_cast<MLong>(f);
}

MLong SmileClassifierBin(
    const SmileWeakClassifier* classifier, const MLong* sum, MLong index, MLong factor)
{
    uint32_t f = static_cast<uint32_t>(SmileFeatureValue(classifier, sum, index));
    uint32_t u = static_cast<uint32_t>(factor) * f - static_cast<uint32_t>(classifier->offset);
    // The cast to signed must come before the shift, so that a value whose sign bit is set stays
    // negative and ends up in bin 0.
    MLong shifted = static_cast<MLong>(u) >> 14;
    // Maps the response to a bin. A shifted value of 100 with binScale 104858 gives 10485800 >> 20
    // = 10.
    MLong b = static_cast<MLong>(
                  static_cast<uint32_t>(shifted) * static_cast<uint32_t>(classifier->binScale))
        >> 20;
    if (b < 0)
        return 0;
    // Clamping to 0..47 keeps the look-up inside the 48 bins whatever the response is.
    if (b > 46)
        return 47;
    return b;
}

namespace {

// SmileClassifierBin's bin of one classifier added to the sum of every window, with the
// classifier's corners, kind and scaling read once for all of them.
void AddClassifier(const SmileWeakClassifier* c, const MLong* sum, const MLong* indexes,
    const MLong* factors, MLong* sums, MLong count)
{
    const MLong* k = c->corners;
    const MLong a0 = k[0], a1 = k[1], a2 = k[2], a3 = k[3];
    const MLong b0 = k[4], b1 = k[5], b2 = k[6], b3 = k[7];
    const bool third = c->kind == 3;
    // The zeros are placeholders; the third rectangle is read only when the kind is 3.
    const MLong t0 = third ? k[8] : 0, t1 = third ? k[9] : 0, t2 = third ? k[10] : 0,
                t3 = third ? k[11] : 0;
    // The weight of the positive rectangle(s) against the first one.
    uint32_t weight;
    // The same weights as in SmileFeatureValue. The two must change together, or list and
    // single-window evaluation would disagree.
    switch (c->kind) {
    case 1:
    case 3:
        weight = 2u;
        break;
    case 2:
    case 5:
        weight = 3u;
        break;
    case 4:
        weight = 1u;
        break;
    default:
        weight = 4u;
        break;
    }
    const uint32_t offset = static_cast<uint32_t>(c->offset);
    const uint32_t binScale = static_cast<uint32_t>(c->binScale);
    const MLong* bins = c->bins;
    for (MLong w = 0; w < count; w++) {
        const MLong i = indexes[w];
        auto at = [&](MLong corner) { return static_cast<uint32_t>(sum[corner + i]); };
        const uint32_t s0 = at(a3) + at(a0) - at(a1) - at(a2);
        const uint32_t s1 = at(b3) + at(b0) - at(b1) - at(b2);
        uint32_t f = weight * s1 - s0;
        // weight has already covered the first positive rectangle, so the second adds its own
        // share with the same weight of 2.
        if (third)
            f += 2u * (at(t3) + at(t0) - at(t1) - at(t2));
        const uint32_t u = static_cast<uint32_t>(factors[w]) * f - offset;
        const MLong shifted = static_cast<MLong>(u) >> 14;
        const MLong b = static_cast<MLong>(static_cast<uint32_t>(shifted) * binScale) >> 20;
        const MLong bin = b < 0 ? 0 : (b > 46 ? 47 : b);
        // Unsigned addition wraps just as the stage sum in afRunHaarClassifierCascade does.
        sums[w]
            = static_cast<MLong>(static_cast<uint32_t>(sums[w]) + static_cast<uint32_t>(bins[bin]));
    }
}

MLong RunList(const SmileCascade* cascade, int64_t* margins, MLong* snapshot, MLong* indexes,
    MLong* factors, MLong* sums, MLong* survivors, MLong* windows, SmileListCallback callback,
    MPVoid userData)
{
    const MLong* sum = reinterpret_cast<const MLong*>(cascade->sumImage.pixels);
    // *windows is both input and output: it brings in the list length and leaves with the length
    // of the snapshot.
    MLong count = *windows;
    *survivors = count;
    MLong stages
        = cascade->stagesInUse < cascade->stageCount ? cascade->stagesInUse : cascade->stageCount;
    bool snapped = false;
    for (MLong s = 0; s < stages && count > 0; s++) {
        const SmileStage& stage = cascade->stages[s];
        // Sums belong to a single stage, so they start again from zero for the windows still in
        // the list.
        std::memset(sums, 0, static_cast<size_t>(count) * sizeof(MLong));
        for (MLong k = 0; k < stage.count; k++)
            AddClassifier(stage.first + k, sum, indexes, factors, sums, count);
        MLong kept = 0;
        for (MLong w = 0; w < count; w++) {
            // A sum equal to the threshold is a rejection too.
            if (sums[w] <= stage.threshold)
                continue;
            // Survivors move to the front in place, which works because kept never exceeds w. For
            // indexes 5, 9, 12 with sums 3, 8, 7 and threshold 4, the list becomes 9, 12 and the
            // margins grow by 4 and 3.
            indexes[kept] = indexes[w];
            factors[kept] = factors[w];
            // Margins add up over the stages on top of what the caller put there, so they need
            // initial values. They move along with their windows.
            if (margins != nullptr)
                margins[kept] = margins[w] + (static_cast<int64_t>(sums[w]) - stage.threshold);
            kept++;
        }
        count = kept;
        *survivors = count;
        // The list is saved after the sixth stage, ahead of the test for an empty list, so that a
        // list emptied by this very stage is still reported as a snapshot of length 0.
        if (snapshot != nullptr && s == 5) {
            *windows = count;
            std::memcpy(snapshot, indexes, static_cast<size_t>(count) * sizeof(MLong));
            snapped = true;
        }
        if (count == 0)
            break;
        // Asked after each stage that leaves survivors, including the last. An answer of 1
        // abandons the run and reports no survivors, while a snapshot already taken stays valid.
        if (callback != nullptr && callback(userData, 0) == 1) {
            *survivors = 0;
            break;
        }
    }
    // Without a snapshot buffer, or if the run ended before the sixth stage, the snapshot length
    // is reported as 0.
    if (!snapped)
        *windows = 0;
    return 0;
}

} // namespace

MLong afRunLookTbOrigin_Mini(const SmileCascade* cascade, MPVoid, MLong* snapshot, MLong* indexes,
    MLong* factors, MLong* sums, MLong* survivors, MLong* windows, SmileListCallback callback,
    MPVoid userData)
{
    return RunList(
        cascade, nullptr, snapshot, indexes, factors, sums, survivors, windows, callback, userData);
}

MLong afRunLookTbOrigin(const SmileCascade* cascade, int64_t* margins, MLong* snapshot,
    MLong* indexes, MLong* factors, MLong* sums, MLong* survivors, MLong* windows,
    SmileListCallback callback, MPVoid userData)
{
    return RunList(
        cascade, margins, snapshot, indexes, factors, sums, survivors, windows, callback, userData);
}

void afRunLookTbOrigin_State(const SmileCascade* cascade, int64_t* margins, const MLong* indexes,
    const MLong* factors, MLong* sums, MLong windows)
{
    const MLong* sum = reinterpret_cast<const MLong*>(cascade->sumImage.pixels);
    MLong stages
        = cascade->stagesInUse < cascade->stageCount ? cascade->stagesInUse : cascade->stageCount;
    // Every stage runs over the full list, and since nothing is compacted, margin w always belongs
    // to window w.
    for (MLong s = 0; s < stages; s++) {
        const SmileStage& stage = cascade->stages[s];
        std::memset(sums, 0, static_cast<size_t>(windows) * sizeof(MLong));
        for (MLong k = 0; k < stage.count; k++)
            AddClassifier(stage.first + k, sum, indexes, factors, sums, windows);
        // Overwrites instead of adding, so what remains is the margin of the last stage, negative
        // where the window fell short of it.
        for (MLong w = 0; w < windows; w++)
            margins[w] = static_cast<int64_t>(sums[w]) - stage.threshold;
    }
}

MLong afRunHaarClassifierCascade(const SmileCascade* cascade, MLong x, MLong y, int64_t* margin)
{
    // Both early exits return 0 without writing *margin.
    if (!SmileWindowInside(cascade, x, y))
        return 0;
    // Both tables are 73 entries wide, so one index serves the sum and the squared corners.
    MLong index = x + y * cascade->sumImage.width;
    MLong factor;
    if (afRunPositionTb(cascade, index, &factor) == 0)
        return 0;
    const MLong* sum = reinterpret_cast<const MLong*>(cascade->sumImage.pixels);
    int64_t total = 0;
    MLong stages
        = cascade->stagesInUse < cascade->stageCount ? cascade->stagesInUse : cascade->stageCount;
    for (MLong s = 0; s < stages; s++) {
        const SmileStage& stage = cascade->stages[s];
        uint32_t stageSum = 0;
        for (MLong k = 0; k < stage.count; k++) {
            const SmileWeakClassifier* c = stage.first + k;
            stageSum += static_cast<uint32_t>(c->bins[SmileClassifierBin(c, sum, index, factor)]);
        }
        // The same test as in RunList, so equality rejects here as well.
        if (static_cast<MLong>(stageSum) <= stage.threshold) {
            // The margin covers only the stages passed before this one. With thresholds 10 and 20
            // and sums 14 and 18, the result is 2 and the margin 4.
            if (margin != nullptr)
                *margin = total;
            return s + 1;
        }
        total += static_cast<int64_t>(static_cast<MLong>(stageSum)) - stage.threshold;
    }
    if (margin != nullptr)
        *margin = total;
    return -1;
}

} // namespace smile
