// Candidate grouping of the smile searches and face matching of the face history.
#include "smile_group.h"

#include <cstring>
#include <type_traits>

namespace smile {

namespace {

// Windows match when x and y differ by at most a fifth of the first one's width and neither width
// exceeds the other by more than a fifth, rounded. For aw 20, d is 4 and bw may be 17 to 24.
// Heights are not compared.
MLong Similar(MLong ax, MLong ay, MLong aw, MLong bx, MLong by, MLong bw)
{
    MLong d = static_cast<MLong>(0.2 * aw + 0.5);
    return ax - d <= bx && bx <= ax + d && ay - d <= by && by <= ay + d
        && static_cast<MLong>(1.2 * aw + 0.5) >= bw && static_cast<MLong>(1.2 * bw + 0.5) >= aw;
}

// Mean rounded to the nearest whole number, halves upwards for sums from 0: 7 over 2 gives 16 / 4
// = 4. The count must not be 0, which both callers test first.
MLong Rounded(int64_t sum, MLong count)
{
    return static_cast<MLong>((2 * sum + count) / (2 * static_cast<int64_t>(count)));
}

} // namespace

MLong is_equal_mini(const void* a, const void* b, MPVoid)
{
    const auto* p = static_cast<const SmileCandidate*>(a);
    const auto* q = static_cast<const SmileCandidate*>(b);
    return Similar(p->x, p->y, p->width, q->x, q->y, q->width);
}

// Same test as is_equal_mini on the still record, whose x lies behind a leading word; each
// comparison fits only its own candidate type.
MLong is_equal(const void* a, const void* b, MPVoid)
{
    const auto* p = static_cast<const SmileStillCandidate*>(a);
    const auto* q = static_cast<const SmileStillCandidate*>(b);
    return Similar(p->x, p->y, p->width, q->x, q->y, q->width);
}

namespace {

// Running totals of one class. The margin is the greatest of its members, not a sum.
struct Accumulator {
    int64_t x, y, width, height;
    MLong count;
    int64_t margin;
};

// Partitions the candidates and sums each class; false when the arena is short.
template <typename Candidate>
bool Accumulate(
    afSeq* candidates, afCmpFunc equal, MHandle arena, Accumulator** out, MLong* classes)
{
    afSeq* labels = nullptr;
    // Yields one label per candidate, in candidate order, and returns the number of classes.
    MLong count = afPartitionSeq(arena, candidates, nullptr, &labels, equal, nullptr, 0);
    if (labels == nullptr)
        return false;
    // One spare element keeps the request above 0 bytes even with no class.
    auto* acc = static_cast<Accumulator*>(
        afAlloc(static_cast<MDWord>((count + 1) * sizeof(Accumulator)), arena));
    if (acc == nullptr)
        return false;
    std::memset(acc, 0, (count + 1) * sizeof(Accumulator));
    afSeqReader reader, labelReader;
    afStartReadSeq(candidates, &reader);
    afStartReadSeq(labels, &labelReader);
    // Both readers must advance together, also when a label is skipped, or windows would be added
    // to the wrong class.
    for (MLong i = 0; i < candidates->total; i++) {
        const auto* c = reinterpret_cast<const Candidate*>(reader.ptr);
        MLong label = *reinterpret_cast<const MLong*>(labelReader.ptr);
        if (label >= 0 && label < count) {
            Accumulator& a = acc[label];
            a.x += c->x;
            a.y += c->y;
            a.width += c->width;
            a.height += c->height;
            a.count++;
            if constexpr (std::is_same_v<Candidate, SmileStillCandidate>) {
                // Starts from 0, so a class whose members all have negative margins ends with 0
                // and cannot win in PatternRec.
                if (c->margin > a.margin)
                    a.margin = c->margin;
            }
        }
        afNextSeqElem(&reader);
        afNextSeqElem(&labelReader);
    }
    *out = acc;
    *classes = count;
    return true;
}

} // namespace

MLong PatternRec_Mini(afSeq* candidates, afSeq* result, MLong threshold, MHandle arena)
{
    if (candidates == nullptr || result == nullptr || candidates->total == 0)
        return 0;
    Accumulator* acc = nullptr;
    MLong classes = 0;
    if (!Accumulate<SmileCandidate>(candidates, is_equal_mini, arena, &acc, &classes))
        return 4;
    MLong status = 0;
    for (MLong i = 0; i < classes; i++) {
        const Accumulator& a = acc[i];
        // The test for 0 members protects the division in Rounded when the threshold is 0 or less.
        if (a.count < threshold || a.count == 0)
            continue;
        SmileCandidate rect{Rounded(a.x, a.count), Rounded(a.y, a.count), Rounded(a.width, a.count),
            Rounded(a.height, a.count)};
        if (afSeqPush(result, &rect, arena) == nullptr)
            status = 4;
        // Stops at the first class that qualifies, even if a later one is larger: with threshold 3
        // and classes of 2, 3 and 7 members, the class of 3 is reported.
        break;
    }
    MPVoid block = acc;
    (void)afFree(&block, arena);
    return status;
}

MLong PatternRec(afSeq* candidates, afSeq* classes, afSeq* result, MLong threshold, MHandle arena)
{
    if (candidates == nullptr || classes == nullptr || result == nullptr || candidates->total == 0)
        return 0;
    Accumulator* acc = nullptr;
    MLong count = 0;
    if (!Accumulate<SmileStillCandidate>(candidates, is_equal, arena, &acc, &count))
        return 4;
    MLong status = 0;
    for (MLong i = 0; i < count; i++) {
        const Accumulator& a = acc[i];
        if (a.count < threshold || a.count == 0)
            continue;
        SmileClass group{Rounded(a.x, a.count), Rounded(a.y, a.count), Rounded(a.width, a.count),
            Rounded(a.height, a.count), a.count, 0, a.margin};
        if (afSeqPush(classes, &group, arena) == nullptr)
            status = 4;
    }
    const SmileClass* best = nullptr;
    afSeqReader reader;
    afStartReadSeq(classes, &reader);
    // The scan covers everything in `classes`, including groups that were there before this call,
    // so the caller decides by clearing it whether searches are judged together.
    for (MLong i = 0; i < classes->total; i++) {
        const auto* group = reinterpret_cast<const SmileClass*>(reader.ptr);
        if (best == nullptr || group->margin > best->margin)
            best = group;
        afNextSeqElem(&reader);
    }
    if (best != nullptr && best->margin > 0) {
        SmileStillResult rect{best->x, best->y, best->width, best->height, 0};
        if (afSeqPush(result, &rect, arena) == nullptr)
            status = 4;
    }
    MPVoid block = acc;
    (void)afFree(&block, arena);
    return status;
}

// Example with a kept face of 0 to 99 on both axes: a new face of the same size shifted by 49
// columns overlaps in 51 * 100 = 5100 pixels, more than 5000, and matches. Shifted by 50 it
// overlaps in exactly 5000 and does not.
MLong isValidOverlapping(MLong left1, MLong top1, MLong right1, MLong bottom1, MLong left2,
    MLong top2, MLong right2, MLong bottom2)
{
    MLong ix0 = left1 > left2 ? left1 : left2;
    MLong ix1 = right1 < right2 ? right1 : right2;
    MLong iy0 = top1 > top2 ? top1 : top2;
    MLong iy1 = bottom1 < bottom2 ? bottom1 : bottom2;
    if (ix0 >= ix1 || iy0 >= iy1)
        return 0;
    int64_t overlap = (static_cast<int64_t>(ix1) - ix0 + 1) * (static_cast<int64_t>(iy1) - iy0 + 1);
    int64_t kept
        = (static_cast<int64_t>(right1) - left1 + 1) * (static_cast<int64_t>(bottom1) - top1 + 1);
    int64_t added
        = (static_cast<int64_t>(right2) - left2 + 1) * (static_cast<int64_t>(bottom2) - top2 + 1);
    // The second condition refuses a much smaller face inside the kept one: 40 by 40 within 100 by
    // 100 covers all of itself, but 1600 is not above 2500.
    return overlap > (added >> 1) && overlap > (kept >> 2) ? 1 : 0;
}

} // namespace smile
