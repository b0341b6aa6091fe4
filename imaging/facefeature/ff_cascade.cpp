// Feature cascade detector: model loading, fixed-point window evaluation, the two-pass scan
// over scales with best-window tracking, grouping of hits and merging of nearby candidates.
#include "ff_cascade.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fd_integral.h"
#include "ff_records.h"
#include "zjx/base/byte_cursor.h"
#include "zjx/base/int_sqrt.h"

namespace facefeature {

namespace {

// Unpacks a model into one block of stages and classifiers, fits that block to a window size and
// judges windows of an image by integer sums from integral tables. For each scale the detector
// sets the window, runs the first two stages over a grid of positions and then the later stages on
// the survivors, with stageCount telling the evaluator where to stop. Window corners, area and
// scaled rectangles are kept inside the cascade, so SetWindow and ScaleStages must precede
// evaluation and one cascade serves one scan at a time. The hits are then partitioned, averaged
// and merged into the result sequence.
constexpr int64_t kStageSlack = 109951163; // 0.0001 in Q40

// Adds a half and truncates, so 2.5 gives 3; this is the nearest integer for values from zero up.
MLong Round(double v) { return static_cast<MLong>(v + 0.5); }

// Value-returning reads over the bounded cursor: 0 past the end, with ok() false for good.
struct ModelReader {
    zjx::ByteReader r;
    // n becomes an unsigned size, so a negative length would turn huge; the loader turns away
    // lengths under 7 before it builds a reader.
    ModelReader(const MByte* p, MLong n) : r(p, static_cast<size_t>(n)) { }
    MLong u8()
    {
        uint8_t v = 0;
        (void)r.u8(v);
        return v;
    }
    MDWord u32()
    {
        uint32_t v = 0;
        (void)r.u32le(v);
        return v;
    }
    MLong i32()
    {
        int32_t v = 0;
        (void)r.i32le(v);
        return v;
    }
    // The bytes are read unsigned and reinterpreted as two's complement, which is how negative
    // leaves and thresholds arrive.
    int64_t i64()
    {
        uint64_t v = 0;
        (void)r.u64le(v);
        return static_cast<int64_t>(v);
    }
    void skip(size_t n) { (void)r.skip(n); }
    bool ok() const { return r.ok(); }
};

} // namespace

// Walks the model twice: once to count classifiers and prove the lengths, once to fill a single
// arena block. A mismatch or failed allocation gives null. The caller owns the block and gives it
// back through the release function with the same arena.
FeatureCascade* kmfb_LoadHidCascade(MHandle arena, const MByte* model, MLong modelBytes)
{
    // Seven bytes is the fixed head: the 4-byte size word, stage count, window width and window
    // height.
    if (model == nullptr || modelBytes < 7)
        return nullptr;
    ModelReader r(model, modelBytes);
    const MDWord declared = r.u32();
    const MLong stages = r.u8(), ww = r.u8(), wh = r.u8();
    // The inner window leaves out one pixel on each side, so a side under 3 would give it no area.
    if (declared < 160 || stages <= 0 || ww < 3 || wh < 3)
        return nullptr;
    // First walk: count the classifiers and check that the model is whole.
    MLong classifiers = 0;
    // Reads past the end return 0, so testing ok() here ends the loops at once on a short model.
    for (MLong s = 0; s < stages && r.ok(); ++s) {
        const int32_t n = r.i32();
        r.skip(8);
        if (n < 0 || n > 100000)
            return nullptr;
        for (int32_t c = 0; c < n && r.ok(); ++c) {
            r.skip(16 + 2 + 4 + 1);
            // Four or more rectangles would overrun rect[] in the second walk, so such a model is
            // refused. A count of 1 carries a single byte instead of a five-byte rectangle.
            const MLong rects = r.u8();
            if (rects == 2 || rects == 3)
                r.skip(5 * rects);
            else if (rects == 1)
                r.skip(1);
            else if (rects != 0)
                return nullptr;
            ++classifiers;
        }
    }
    // The size word must match the counts exactly: 2 stages with 8 classifiers need 160 + 48 +
    // 1152 = 1360. It is a check value, not the size of the block allocated below.
    if (!r.ok() || declared != MDWord(160 + 24 * stages + 144 * classifiers))
        return nullptr;
    // Header, stage array and classifiers share one block in that order, so a single free releases
    // the whole cascade.
    const size_t bytes = sizeof(FeatureCascade) + sizeof(FeatureStage) * size_t(stages)
        + sizeof(FeatureClassifier) * size_t(classifiers);
    auto* cascade = static_cast<FeatureCascade*>(afAlloc(static_cast<MDWord>(bytes), arena));
    if (cascade == nullptr)
        return nullptr;
    // Fields the model does not supply rely on this: an absent rectangle keeps width 0, which
    // ScaleStages tests.
    std::memset(static_cast<void*>(cascade), 0, bytes);
    cascade->tag = FEATURE_CASCADE_TAG;
    // stageCount is the working limit that the detector lowers and restores during a scan;
    // totalStages keeps the real number.
    cascade->stageCount = cascade->totalStages = stages;
    cascade->flags[0] = 1;
    cascade->windowWidth = cascade->realWidth = ww;
    cascade->windowHeight = cascade->realHeight = wh;
    cascade->scale = 1.0;
    cascade->stages = reinterpret_cast<FeatureStage*>(cascade + 1);
    auto* next = reinterpret_cast<FeatureClassifier*>(cascade->stages + stages);
    // The first walk proved that the data is whole, so these reads go unchecked; both walks must
    // consume the same bytes.
    ModelReader m(model, modelBytes);
    m.skip(7);
    for (MLong s = 0; s < stages; ++s) {
        FeatureStage& st = cascade->stages[s];
        st.count = m.i32();
        st.threshold = m.i64();
        // Assumed true for a stage with classifiers and cleared below by the first one that does
        // not have exactly two rectangles.
        st.twoRects = st.count > 0 ? 1 : 0;
        st.classifiers = next;
        next += st.count;
        for (MLong c = 0; c < st.count; ++c) {
            FeatureClassifier& k = st.classifiers[c];
            k.leaf[0] = m.i64();
            k.leaf[1] = m.i64();
            k.leftIndex = static_cast<MByte>(m.u8());
            k.rightIndex = static_cast<MByte>(m.u8());
            k.threshold = m.i32();
            m.skip(1); // tilt: not used
            k.rectCount = static_cast<MByte>(m.u8());
            if (k.rectCount == 1) {
                k.rect[0].x = static_cast<MByte>(m.u8());
            } else {
                for (MLong i = 0; i < k.rectCount; ++i) {
                    // Fills x, y, width and height through consecutive bytes, so those four
                    // members must stay adjacent and in this order. The weight code comes first in
                    // the data but last in the struct.
                    MByte* f = &k.rect[i].x;
                    k.rect[i].code = static_cast<MByte>(m.u8());
                    for (int b = 0; b < 4; ++b)
                        f[b] = static_cast<MByte>(m.u8());
                }
            }
            if (k.rectCount != 2)
                st.twoRects = 0;
        }
    }
    return cascade;
}

void kmfb_afReleaseHidHaarClassifierCascade(FeatureCascade** cascade, MHandle arena)
{
    // The tag test keeps a block that is not a cascade from being freed; in that case the caller's
    // pointer is left as it was.
    if (cascade == nullptr || *cascade == nullptr || (*cascade)->tag != FEATURE_CASCADE_TAG)
        return;
    // The caller's pointer is cleared before the free, so a second release finds null and returns.
    MPVoid block = *cascade;
    *cascade = nullptr;
    (void)afFree(&block, arena);
}

// The detector computes its hit sizes with the same rounding; the two have to stay in step.
void updateRealWindowSize(FeatureCascade* cascade, double scale)
{
    cascade->realWidth = Round(cascade->windowWidth * scale);
    cascade->realHeight = Round(cascade->windowHeight * scale);
}

namespace {

// What scaling a cascade's classifiers to one scale takes: the integral's row step, the scale in
// 1/1024 steps and 2^62 over the window's area.
struct StageScaling {
    MLong step = 0, S = 0;
    int64_t K = 0;
};

// The window of a scale: the images, the real window size, the window's corners and area.
// False (and nothing changed) for a scale or images the cascade cannot take.
bool SetWindow(FeatureCascade* cascade, const afImage* sum, const afImage* squareSum, double scale,
    StageScaling* z)
{
    if (cascade == nullptr || scale <= 0 || afGetMat(sum, &cascade->sum, nullptr) == nullptr
        || afGetMat(squareSum, &cascade->squareSum, nullptr) == nullptr)
        return false;
    cascade->scale = scale;
    updateRealWindowSize(cascade, scale);
    // The step is in bytes and the tables hold 32-bit words, hence the division by 4.
    const MLong step = cascade->sum.step / 4;
    const auto* base = reinterpret_cast<const MLong*>(cascade->sum.data);
    const auto* sq = reinterpret_cast<const MLong*>(cascade->squareSum.data);
    // The inner window starts one scaled pixel in and spans the window less two pixels. A 20 x 20
    // window at scale 1.5 gives F = 2, C = D = 27 and an area of 729.
    const MLong F = Round(scale), C = Round((cascade->windowWidth - 2) * scale),
                D = Round((cascade->windowHeight - 2) * scale);
    cascade->area = int64_t(C) * D;
    // With this corner order a rectangle's sum is out[0] - out[1] - out[2] + out[3].
    auto corners = [&](const MLong* t, MLong x, MLong y, MLong w, MLong h, const MLong** out) {
        out[0] = t + y * step + x;
        out[1] = t + y * step + x + w;
        out[2] = t + (y + h) * step + x;
        out[3] = t + (y + h) * step + x + w;
    };
    // The pointers belong to a window at (0, 0), and the evaluator adds one offset to each of
    // them. The square table is addressed with the sum table's step, so both must have the same
    // row size.
    corners(base, F, F, C, D, cascade->p);
    corners(sq, F, F, C, D, cascade->pq);
    // An area of at least 1 avoids a division by zero and keeps the quotient at 2^62 or less,
    // within 64 bits.
    const double kd
        = std::ldexp(1.0, 62) / static_cast<double>(std::max<int64_t>(cascade->area, 1));
    *z = StageScaling{step, static_cast<MLong>(scale * 1024), static_cast<int64_t>(kd)};
    return true;
}

// The classifiers of stages first .. last - 1 scaled to the window SetWindow set.
void ScaleStages(FeatureCascade* cascade, const StageScaling& z, MLong first, MLong last)
{
    const MLong step = z.step, S = z.S;
    const int64_t K = z.K;
    for (MLong s = std::max<MLong>(first, 0); s < last; ++s) {
        FeatureStage& st = cascade->stages[s];
        for (MLong c = 0; c < st.count; ++c) {
            FeatureClassifier& k = st.classifiers[c];
            // A third rectangle of width 0 counts as absent.
            const MLong n = k.rectCount >= 3 && k.rect[2].width != 0 ? 3 : 2;
            int64_t sigma = 0;
            MLong area0 = 1;
            for (MLong i = 0; i < FEATURE_MAX_RECTS; ++i) {
                FeatureScaledRect& out = k.scaled[i];
                // Unused slots are marked on each scaling so that the evaluator skips them instead
                // of reading leftover offsets. The second test covers classifiers with no
                // rectangle or one.
                if (i >= n || i >= k.rectCount) {
                    out = FeatureScaledRect{{-1, 0, 0, 0}, 0};
                    continue;
                }
                // The rectangle scaled (rounded to the nearest of 1/1024 steps) and its corners'
                // offsets in the integral image, written out: every classifier of every scale
                // passes here.
                const FeatureRect& rr = k.rect[i];
                // At scale 1.5 S is 1536, so x = 5 becomes (7680 + 512) >> 10 = 8.
                const MLong X = (rr.x * S + 512) >> 10, Y = (rr.y * S + 512) >> 10;
                const MLong W = (rr.width * S + 512) >> 10, H = (rr.height * S + 512) >> 10;
                const MLong top = Y * step + X, bottom = (Y + H) * step + X;
                out.corner[0] = top;
                out.corner[1] = top + W;
                out.corner[2] = bottom;
                out.corner[3] = bottom + W;
                if (i == 0) {
                    area0 = std::max<MLong>(W * H, 1);
                } else {
                    const int64_t code = rr.code == 2 ? 2 : 3;
                    // Gives code x 2^20 / area, rounded: for area 729 and code 2 the weight is
                    // 2877. The division by the window area is thus done once per scale and not
                    // once per window.
                    out.weight = static_cast<MLong>((code * K + (int64_t(1) << 41)) >> 42);
                    sigma += int64_t(W) * H * out.weight;
                }
            }
            // The first rectangle's weight balances the others, so an even surface sums to about
            // zero. With area0 96 and one other rectangle of 48 pixels at weight 2877, sigma is
            // 138096 and the weight -1438. It must follow the loop, which completes sigma.
            k.scaled[0].weight = static_cast<MLong>((area0 / 2 - sigma) / area0);
        }
    }
}

} // namespace

// reach-kept: the cascade's whole scaling in one call; the detector sets the window and scales
// the later stages only at the scales where a window passes the first ones
void afSetImagesForHaarClassifierCascade(FeatureCascade* cascade, const afImage* sum,
    const afImage* squareSum, double scale, MLong firstStage)
{
    StageScaling z;
    // Stages before firstStage keep the rectangles of their previous scaling; a refused window
    // scales nothing.
    if (SetWindow(cascade, sum, squareSum, scale, &z))
        ScaleStages(cascade, z, firstStage, cascade->totalStages);
}

MDWord kmfb_afSqrt64(MDWord low, MDWord high)
{
    // The square root of a 64-bit value fits in 32 bits, so the cast loses nothing.
    return static_cast<MDWord>(zjx::isqrt64((uint64_t(high) << 32) | low));
}

// A failure at stage 0 returns 0, so callers must test for r <= 0. The value -1 stands both for a
// flat window and for a failure at stage 1. Stages up to stageCount must have been scaled for the
// current window.
MLong afRunHaarClassifierCascadeSimple(FeatureCascade* cascade, MLong x, MLong y, MLong firstStage)
{
    const MLong o = y * (cascade->sum.step / 4) + x;
    const auto* base = reinterpret_cast<const MLong*>(cascade->sum.data);
    // Unsigned subtraction wraps, so the result is right even where table entries have overflowed,
    // as long as the window's own sum fits in 32 bits.
    const uint32_t s = uint32_t(cascade->p[0][o]) - uint32_t(cascade->p[1][o])
        - uint32_t(cascade->p[2][o]) + uint32_t(cascade->p[3][o]);
    const uint32_t q = uint32_t(cascade->pq[0][o]) - uint32_t(cascade->pq[1][o])
        - uint32_t(cascade->pq[2][o]) + uint32_t(cascade->pq[3][o]);
    const int64_t A = cascade->area;
    // A x q - s x s is the squared area times the variance; the 16 extra bits give the root 8 more
    // bits of precision.
    const int64_t V = static_cast<int64_t>(
        static_cast<uint64_t>(A * int64_t(q) - int64_t(s) * int64_t(s)) << 16);
    // V is a multiple of 65536, so the second test catches exactly V = 0, a window of one even
    // value. It has no contrast to scale thresholds by.
    if (V < 0 || (uint64_t(V) >> 32 == 0 && uint64_t(V) <= 9999))
        return -1;
    // The root is 256 x area x deviation, so the factor is the standard deviation in Q20: a
    // deviation of 10 gives 10485760.
    const int64_t factor
        = int64_t(kmfb_afSqrt64(static_cast<MDWord>(V), static_cast<MDWord>(uint64_t(V) >> 32)))
        * 4096 / A;
    for (MLong i = std::max<MLong>(firstStage, 0); i < cascade->stageCount; ++i) {
        const FeatureStage& st = cascade->stages[i];
        int64_t sum = 0;
        for (MLong c = 0; c < st.count; ++c) {
            const FeatureClassifier& k = st.classifiers[c];
            uint32_t value = 0;
            // Stages known to have two rectangles throughout spare the third slot's test in this
            // inner loop.
            const MLong rects = st.twoRects ? 2 : 3;
            for (MLong r = 0; r < rects; ++r) {
                const FeatureScaledRect& sr = k.scaled[r];
                if (sr.corner[0] < 0)
                    continue;
                const MLong* t = base + o;
                const uint32_t rs = uint32_t(t[sr.corner[0]]) - uint32_t(t[sr.corner[1]])
                    - uint32_t(t[sr.corner[2]]) + uint32_t(t[sr.corner[3]]);
                // Weights may be negative; the products wrap as unsigned and the cast to int32_t
                // below restores the sign.
                value += uint32_t(sr.weight) * rs;
            }
            // The Q31 threshold times the Q20 deviation, shifted by 31, is in Q20 like value. A
            // threshold of one half with factor 10485760 gives 5242880, so contrast scales the
            // limit and not the pixels.
            const MLong t = static_cast<MLong>((factor * k.threshold) >> 31);
            sum += static_cast<int32_t>(value) < t ? k.leaf[0] : k.leaf[1];
        }
        // The slack raises the bar: a stage passes when its sum reaches the threshold plus 0.0001.
        if (sum < st.threshold + kStageSlack)
            return -i;
    }
    return 1;
}

// Equal means offsets within a fifth of the first width and widths within a factor of 1.2 both
// ways. For width 40 the offset may be 8 and the other width up to 48. Heights are not compared.
MLong is_equal(const void* a, const void* b, MPVoid)
{
    const auto* r1 = static_cast<const FeatureHit*>(a);
    const auto* r2 = static_cast<const FeatureHit*>(b);
    const MLong d = Round(r1->width * 0.2);
    return std::abs(r2->x - r1->x) <= d && std::abs(r2->y - r1->y) <= d
        && r2->width <= Round(r1->width * 1.2) && r1->width <= Round(r2->width * 1.2);
}

namespace {

// Releases the child storage and the manager on each return path. The result sequence is created
// in the caller's storage and so outlives it.
struct DetectWork {
    MHandle arena;
    afMemStorage* child = nullptr;
    afMemManager* manager = nullptr;
    ~DetectWork()
    {
        afReleaseMemStorage(&child, arena);
        afDestroyMemManager(&manager);
    }
};

} // namespace

// Works in two steps, first averaging classes into candidates, then joining candidates into
// clusters. The hits sequence is reused as the cluster buffer in the second step, so its contents
// are lost.
void GroupFeatureHits(
    MHandle arena, afSeq* hits, afSeq* candidates, afMemStorage* scratch, afSeq* result)
{
    struct Holder {
        MHandle arena;
        MPVoid classSums = nullptr;
        MPVoid used = nullptr;
        ~Holder()
        {
            (void)afFree(&classSums, arena);
            (void)afFree(&used, arena);
        }
    } holder{arena};
    if (hits == nullptr || candidates == nullptr || result == nullptr || hits->total == 0)
        return;
    // Grouping into classes of equal hits.
    afSeq* labels = nullptr;
    const MLong k = afPartitionSeq(arena, hits, scratch, &labels, is_equal, nullptr, 0);
    if (k <= 0 || labels == nullptr)
        return;
    // Six sums per class: count, x, y, width, height and score.
    holder.classSums = afAlloc(static_cast<MDWord>(sizeof(int64_t) * 6 * size_t(k)), arena);
    if (holder.classSums == nullptr)
        return;
    auto* cs = static_cast<int64_t*>(holder.classSums);
    std::memset(cs, 0, sizeof(int64_t) * 6 * size_t(k));
    for (MLong i = 0; i < hits->total; ++i) {
        const auto* h = static_cast<const FeatureHit*>(afGetSeqElem(hits, i));
        const MLong label = *static_cast<const MLong*>(afGetSeqElem(labels, i));
        // Keeps a label outside the table from writing beyond it.
        if (label < 0 || label >= k)
            continue;
        int64_t* c = cs + 6 * label;
        c[0] += 1;
        c[1] += h->x;
        c[2] += h->y;
        c[3] += h->width;
        c[4] += h->height;
        c[5] += h->score;
    }
    MLong minNeighbors = k > 2 ? 2 : 1;
    bool any = false;
    for (MLong i = 0; i < k; ++i)
        any = any || cs[6 * i] >= 2;
    // With no class of two or more, lone hits are kept instead of losing everything. Class sizes
    // 1, 1 and 3 leave one candidate; 1, 1 and 1 leave three.
    if (!any)
        minNeighbors = 1;
    for (MLong i = 0; i < k; ++i) {
        const int64_t* c = cs + 6 * i;
        const int64_t n = c[0];
        if (n < minNeighbors)
            continue;
        // (2 x sum + n) / (2 x n) rounds to nearest: x values 10, 11 and 11 give 67 / 6 = 11.
        FeatureHit h{c[5], static_cast<MLong>((2 * c[1] + n) / (2 * n)),
            static_cast<MLong>((2 * c[2] + n) / (2 * n)),
            static_cast<MLong>((2 * c[3] + n) / (2 * n)),
            static_cast<MLong>((2 * c[4] + n) / (2 * n)), static_cast<MLong>(n), 0};
        if (afSeqPush(candidates, &h, arena) == nullptr)
            return;
    }
    const MLong nc = candidates->total;
    if (nc == 0)
        return;
    // Merging of nearby candidates into clusters.
    afClearSeq(hits);
    holder.used = afAlloc(static_cast<MDWord>(4 * nc), arena);
    if (holder.used == nullptr)
        return;
    auto* used = static_cast<MLong*>(holder.used);
    std::memset(used, 0, size_t(4) * nc);
    // Each pass builds one cluster from the first unused candidate and the later ones near any
    // member so far. At least one is marked used per pass, so the loop ends when none is left.
    for (;;) {
        afClearSeq(hits);
        for (MLong i = 0; i < nc; ++i) {
            if (used[i] != 0)
                continue;
            const auto* c = static_cast<const FeatureHit*>(afGetSeqElem(candidates, i));
            bool join = hits->total == 0;
            for (MLong j = 0; !join && j < hits->total; ++j) {
                const auto* m = static_cast<const FeatureHit*>(afGetSeqElem(hits, j));
                const double dx = m->x - c->x, dy = m->y - c->y;
                // The distance is truncated first. Widths 40 and 50 give a limit of 90 / 5 = 18,
                // so 17.9 joins and 18 does not.
                join = static_cast<MLong>(std::sqrt(dx * dx + dy * dy))
                    < (2 * ((m->width + c->width) / 2)) / 5;
            }
            if (join) {
                used[i] = 1;
                if (afSeqPush(hits, c, arena) == nullptr)
                    return;
            }
        }
        if (hits->total == 0)
            break;
        int64_t sx = 0, sy = 0, sw = 0, sh = 0, sn = 0, score = INT64_MAX;
        for (MLong j = 0; j < hits->total; ++j) {
            const auto* m = static_cast<const FeatureHit*>(afGetSeqElem(hits, j));
            sx += int64_t(m->x) * m->neighbors;
            sy += int64_t(m->y) * m->neighbors;
            sw += int64_t(m->width) * m->neighbors;
            sh += int64_t(m->height) * m->neighbors;
            sn += m->neighbors;
            score = std::min(score, m->score);
        }
        sn = std::max<int64_t>(sn, 1);
        // These means truncate, unlike the rounded class means above.
        FeatureHit merged{score, static_cast<MLong>(sx / sn), static_cast<MLong>(sy / sn),
            static_cast<MLong>(sw / sn), static_cast<MLong>(sh / sn), static_cast<MLong>(sn), 0};
        if (afSeqPush(result, &merged, arena) == nullptr)
            break;
    }
    afClearSeq(hits);
    afClearSeq(candidates);
}

// Null means refused input or no storage; a search that finds nothing returns an empty sequence.
// found is set only when a window passed the later stages, so fallback windows come back with
// found at 0.
afSeq* kmfb_afHaarDetectObjects(MHandle arena, const afImage* image, FeatureCascade* cascade,
    afMemStorage* storage, double factor, MLong mode, MLong* found)
{
    if (found != nullptr)
        *found = 0;
    // A factor of 1 or less would never carry the scale past maxScale, and the scan would not end.
    if (image == nullptr || cascade == nullptr || storage == nullptr
        || cascade->tag != FEATURE_CASCADE_TAG || image->depth != AF_IPL_DEPTH_8U
        || image->channels != 1 || image->pixels == nullptr || factor <= 1.0)
        return nullptr;
    const MLong W = image->width, H = image->height;
    const MLong N = cascade->totalStages;
    const double maxScale = double(std::min(W, H) - 1) / cascade->windowWidth;
    const double firstScale = mode == 1 ? 1.5 : 1.0;
    const bool tracking = mode == 1 || mode == 2;
    const MLong ww0 = Round(cascade->windowWidth * firstScale),
                wh0 = Round(cascade->windowHeight * firstScale);
    // Sized for the smallest scale at a two-pixel step, where positions are most numerous. For W =
    // 100 and a 30-pixel window this is 34 columns, the same as cols gives below.
    const MLong Gw = static_cast<MLong>((W - ww0 - 2) * 0.5 + 0.5),
                Gh = static_cast<MLong>((H - wh0 - 2) * 0.5 + 0.5);
    if (Gw <= 0 || Gh <= 0)
        return nullptr;
    DetectWork work{arena};
    work.child = afCreateChildMemStorage(storage, arena);
    if (work.child == nullptr)
        return nullptr;
    afSeq* hits = afCreateSeq(0, sizeof(afSeq), sizeof(FeatureHit), work.child, arena);
    afSeq* candidates = afCreateSeq(0, sizeof(afSeq), sizeof(FeatureHit), work.child, arena);
    afSeq* result = afCreateSeq(0, sizeof(afSeq), sizeof(FeatureHit), storage, arena);
    if (hits == nullptr || candidates == nullptr || result == nullptr)
        return result;
    const int64_t cells = int64_t(W) * H;
    // Both integral tables take 8 bytes per entry together, the tracking maps 12 per pixel, and
    // then the grid and some room for alignment.
    const int64_t need = int64_t(W + 1) * (H + 1) * 8 + 12 * cells + iafAlign(Gw * Gh, 4) + 256;
    if (need > 0x3FFFFFFF)
        return result;
    work.manager = afCreateMemManager(static_cast<MLong>(need), arena);
    if (work.manager == nullptr)
        return result;
    // One row and column more than the image, so corners on its right and bottom edges have an
    // entry.
    afImage* sum = afCreateImage(W + 1, H + 1, AF_IPL_DEPTH_32S, 1, work.manager);
    afImage* sq = afCreateImage(W + 1, H + 1, AF_IPL_DEPTH_32S, 1, work.manager);
    auto* grid = static_cast<MByte*>(afAllocMem(Gw * Gh, work.manager));
    MLong* best = nullptr;
    MLong* bestSize = nullptr;
    if (tracking) {
        best = static_cast<MLong*>(afAllocMem(static_cast<MLong>(cells * 4), work.manager));
        bestSize = static_cast<MLong*>(afAllocMem(static_cast<MLong>(cells * 8), work.manager));
    }
    if (sum == nullptr || sq == nullptr || grid == nullptr
        || (tracking && (best == nullptr || bestSize == nullptr)))
        return result;
    if (tracking) {
        // Starting from 0 means that only failures beyond stage 0, which return negative values,
        // are recorded.
        std::memset(best, 0, size_t(cells) * 4);
        std::memset(bestSize, 0, size_t(cells) * 8);
    }
    afIntegral(image, sum, sq);

    const MLong P1 = std::min<MLong>(N, 2);
    bool stop = false, retried = false;
    double scale = firstScale, f = factor;
    MLong hitCount = 0;
    // Keeps, per position, the failure that got furthest and its window size. On a tie the earlier
    // entry stays.
    auto track = [&](MLong r, MLong x, MLong y, MLong ww, MLong wh) {
        if (tracking && r < best[size_t(y) * W + x]) {
            best[size_t(y) * W + x] = r;
            bestSize[2 * (size_t(y) * W + x)] = ww;
            bestSize[2 * (size_t(y) * W + x) + 1] = wh;
        }
    };
    while (!stop) {
        // The step is in 1/1024 pixels: two pixels up to scale 2, then the scale itself, so scale
        // 3 moves by 3072.
        const MLong step = scale > 2.0 ? static_cast<MLong>(scale * 1024) : 2048;
        const MLong ww = Round(cascade->windowWidth * scale),
                    wh = Round(cascade->windowHeight * scale);
        const MLong rows = static_cast<MLong>((int64_t(H - wh) * 1024 - step / 2) / step);
        const MLong cols = static_cast<MLong>((int64_t(W - ww) * 1024 - step / 2) / step);
        if (rows > 0 && cols > 0) {
            // The first pass runs the first P1 stages on every window; each later stage is
            // scaled when a window first reaches it at this scale (few windows get far). When
            // the window cannot be set nothing is scaled, as in the cascade's whole scaling.
            StageScaling z;
            const bool window = SetWindow(cascade, sum, sq, scale, &z);
            if (window)
                ScaleStages(cascade, z, 0, P1);
            // Counts the stages already scaled at this scale. N when the window was refused keeps
            // the second pass from scaling with an unset z.
            MLong scaled = window ? P1 : N;
            cascade->stageCount = P1;
            std::memset(grid, 0, size_t(Gw) * Gh);
            for (MLong iy = 0; iy < rows; ++iy) {
                const MLong y = (iy * step + 512) >> 10;
                for (MLong ix = 0; ix < cols; ++ix) {
                    const MLong x = (ix * step + 512) >> 10;
                    const MLong r = afRunHaarClassifierCascadeSimple(cascade, x, y, 0);
                    if (r > 0 && iy < Gh && ix < Gw)
                        grid[iy * Gw + ix] = 0xFF;
                    else if (r <= 0)
                        track(r, x, y, ww, wh);
                }
            }
            cascade->stageCount = N;
            if (N >= 3) {
                for (MLong iy = 0; iy < rows && iy < Gh && !stop; ++iy) {
                    const MLong y = (iy * step + 512) >> 10;
                    for (MLong ix = 0; ix < cols && ix < Gw; ++ix) {
                        if (grid[iy * Gw + ix] == 0)
                            continue;
                        const MLong x = (ix * step + 512) >> 10;
                        // Stages P1 .. N - 1 in turn, the scaled ones at a time.
                        MLong r = 1;
                        // With P1 = 2 the first survivor runs no stage on its first turn, then
                        // stage 2 is scaled and run, then stage 3 and so on. Later survivors run
                        // the stages already scaled in one call and extend them only if they pass.
                        for (MLong from = P1;;) {
                            // Stages beyond this limit still hold the rectangles of an earlier
                            // scale and must not be evaluated.
                            cascade->stageCount = scaled;
                            r = afRunHaarClassifierCascadeSimple(cascade, x, y, from);
                            if (r <= 0 || scaled >= N)
                                break;
                            ScaleStages(cascade, z, scaled, scaled + 1);
                            from = scaled++;
                        }
                        cascade->stageCount = N;
                        if (r > 0) {
                            FeatureHit h{0, x, y, ww, wh, 0, 0};
                            if (afSeqPush(hits, &h, arena) == nullptr) {
                                // A failed push ends the scan, but the hits stored so far are
                                // still grouped.
                                stop = true;
                                break;
                            }
                            ++hitCount;
                        } else {
                            track(r, x, y, ww, wh);
                        }
                    }
                }
            }
        }
        scale *= f;
        if (scale > maxScale) {
            // In mode 1 a scan without a hit is repeated once from scale 1.5 in finer steps of
            // 1.1; the tracking maps carry over.
            if (hitCount > 0 || retried || mode != 1)
                break;
            retried = true;
            f = 1.1;
            scale = 1.5;
        }
    }
    cascade->stageCount = N;
    if (hitCount == 0 && tracking) {
        MLong m = 0;
        for (int64_t i = 0; i < cells; ++i)
            m = std::min(m, best[i]);
        // If no window got past stage 0 the minimum is 0 and nothing is returned. Otherwise each
        // position that ties for the minimum becomes a hit, and grouping reduces them.
        if (m < 0)
            for (int64_t i = 0; i < cells; ++i)
                if (best[i] == m) {
                    FeatureHit h{0, static_cast<MLong>(i % W), static_cast<MLong>(i / W),
                        bestSize[2 * i], bestSize[2 * i + 1], 0, 0};
                    if (afSeqPush(hits, &h, arena) == nullptr)
                        break;
                }
    }
    if (found != nullptr && hitCount > 0)
        *found = 1;
    if (hits->total == 0)
        return result;

    GroupFeatureHits(arena, hits, candidates, work.child, result);
    return result;
}

} // namespace facefeature
