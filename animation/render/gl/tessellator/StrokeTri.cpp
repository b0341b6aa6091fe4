// Lines to triangle strips: each segment emits the previous segment's quadrilateral with the
// join at their common point (bevel, miter or clipped miter, round fan), the first segment of
// a subpath is drawn last by its start cap or the closing step, and everything lands in one
// strip of block vectors that is cut into strip nodes at the end.
#include "StrokeTri.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "YLMemoryManager.h"

namespace {

// Builds the outline of a stroked path as triangle strips, or as plain point pairs when the width
// is zero. TessellateCurveRecords sets the style and pushes each record; curves are flattened into
// segments, and StrokeTri_AddSegment draws the previous segment and its join once the next
// direction is known. One step collects its vertices and indices in the scratch arrays, and
// StrokeTriState_AddData moves them to the growing vectors. StrokeTriState_FinishStroke must end
// each subpath, because its first segment is still undrawn until then. The state lives in
// StrokeTriState and can serve many lines, as Reset keeps the buffers.
constexpr float kTiny = 1.1920929e-7f; // 2^-23
// A 16-bit index reaches 65535, so one strip can address 65536 vertices.
constexpr uint32_t kStripVertexLimit = 65536;

StrokePt add(StrokePt a, StrokePt b) { return {a.x + b.x, a.y + b.y}; }
StrokePt sub(StrokePt a, StrokePt b) { return {a.x - b.x, a.y - b.y}; }
StrokePt mul(StrokePt a, float k) { return {a.x * k, a.y * k}; }
// A quarter turn from (1,0) to (0,1). Left in this code means the side this vector points to.
StrokePt normal(StrokePt u) { return {-u.y, u.x}; }
// The comparison is exact. Segments count as connected, and subpaths as closed, only when their
// coordinates are equal without any tolerance.
bool same(StrokePt a, StrokePt b) { return a.x == b.x && a.y == b.y; }
int signOf(float v) { return std::fabs(v) < kTiny ? 0 : (v > 0 ? 1 : -1); }

YLPodBVector* newVector(YLMemoryManager* heap)
{
    auto* v = static_cast<YLPodBVector*>(
        YLMemoryManager::allocClear(heap, uint32_t(sizeof(YLPodBVector))));
    if (v != nullptr)
        v->init(heap, 64);
    return v;
}

void freeVector(YLPodBVector* v)
{
    if (v == nullptr)
        return;
    v->release();
    YLMemoryManager::free(v);
}

// Element i of a vector that may already hold it (a cleared vector keeps its blocks).
uint32_t* slot(StrokeTriState* s, YLPodBVector* v, uint32_t i)
{
    if (s->failed)
        return nullptr;
    while (v->count <= i) {
        // Failure is recorded in the state, so callers can go on writing. Later slots come back
        // null, and StrokeTriState_GetStripData returns nothing.
        if (v->add() == nullptr) {
            s->failed = 1;
            return nullptr;
        }
    }
    return v->at(i);
}

void putVertex(StrokeTriState* s, uint32_t n, float x, float y)
{
    uint32_t* a = slot(s, s->vertexVector, 2 * n);
    uint32_t* b = slot(s, s->vertexVector, 2 * n + 1);
    if (a != nullptr && b != nullptr) {
        *a = std::bit_cast<uint32_t>(x);
        *b = std::bit_cast<uint32_t>(y);
    }
}

StrokePt getVertex(StrokeTriState* s, uint32_t n)
{
    const uint32_t* a = s->vertexVector->at(2 * n);
    const uint32_t* b = s->vertexVector->at(2 * n + 1);
    if (a == nullptr || b == nullptr)
        return {0, 0};
    return {std::bit_cast<float>(*a), std::bit_cast<float>(*b)};
}

// Two indices share a word: index 4 is the low half of word 2 and index 5 the high half. The mask
// keeps the other half as it was.
void putIndex(StrokeTriState* s, uint32_t n, uint16_t value)
{
    uint32_t* w = slot(s, s->indexVector, n / 2);
    if (w == nullptr)
        return;
    if (n % 2 == 0)
        *w = (*w & 0xFFFF0000u) | value;
    else
        *w = (*w & 0xFFFFu) | uint32_t(value) << 16;
}

uint16_t getIndex(StrokeTriState* s, uint32_t n)
{
    const uint32_t* w = s->indexVector->at(n / 2);
    if (w == nullptr)
        return 0;
    return uint16_t(n % 2 == 0 ? *w & 0xFFFF : *w >> 16);
}

// Scratch writers of one step.
struct Scratch {
    StrokeTriState* s;
    uint32_t sv = 0;
    uint32_t si = 0;
    uint32_t lastIndex = 0;
    uint32_t vertex(StrokePt p)
    {
        // The counter goes on past the capacity, and only the write is held back.
        // StrokeTriState_AddData limits the counts in the same way.
        if (sv < s->scratchVertexCapacity) {
            s->scratchVertices[2 * sv] = p.x;
            s->scratchVertices[2 * sv + 1] = p.y;
        }
        return sv++;
    }
    void set(uint32_t n, StrokePt p)
    {
        if (n < s->scratchVertexCapacity) {
            s->scratchVertices[2 * n] = p.x;
            s->scratchVertices[2 * n + 1] = p.y;
        }
    }
    StrokePt at(uint32_t n) const
    {
        return {s->scratchVertices[2 * n], s->scratchVertices[2 * n + 1]};
    }
    void index(std::initializer_list<uint32_t> list)
    {
        for (uint32_t i : list) {
            if (si < s->scratchIndexCapacity)
                s->scratchIndices[si] = uint16_t(i);
            ++si;
            lastIndex = i;
        }
    }
    void flush() { (void)StrokeTriState_AddData(s, sv, si); }
};

// Two-term recurrence for the points centre + r*(cos(k t) a + sin(k t) b), k = 1 .. n.
void arc(Scratch& sc, StrokePt centre, float r, StrokePt a, StrokePt b, float step, uint32_t n)
{
    // Each point is 2 cos(step) times the current one minus the one before, so a single cosine and
    // sine serve the whole arc. The directions a and b should be perpendicular unit vectors.
    // Neither end point is written, since the caller already has them.
    const float c = std::cos(step);
    const float sn = std::sin(step);
    StrokePt prev{c * a.x - sn * b.x, c * a.y - sn * b.y}; // k = -1
    StrokePt cur = a;                                      // k = 0
    for (uint32_t k = 1; k <= n; ++k) {
        StrokePt next{2 * c * cur.x - prev.x, 2 * c * cur.y - prev.y};
        prev = cur;
        cur = next;
        (void)sc.vertex(add(centre, mul(cur, r)));
    }
}

// Handles a segment that goes straight on or straight back, which needs no corner geometry. The
// two new vertices close the previous quadrilateral at p0. Parity tells which side the strip takes
// next: 0 means left first, 1 means right first.
void straightCase(
    StrokeTriState* s, StrokeProp* prop, Scratch& sc, StrokePt p0, StrokePt u, float hw)
{
    s->startLeft = add(p0, mul(normal(u), hw));
    s->startRight = sub(p0, mul(normal(u), hw));
    (void)sc.vertex(s->startLeft);
    (void)sc.vertex(s->startRight);
    if (s->parity == 0)
        sc.index({0, 1});
    else
        sc.index({1, 0});
    if (signOf(s->previousDirection.x) != signOf(u.x)
        || signOf(s->previousDirection.y) != signOf(u.y)) {
        s->parity = uint8_t(1 - s->parity);
        // The sign of -1 bulges the half disc against u, which is the way the line was going
        // before it turned back.
        if (prop->joinKind == kStrokeJoinRound)
            AddRoundCap(s, prop, p0, u, -1, &sc.sv, &sc.si);
        // AddRoundCap writes through a Scratch of its own, so this one's lastIndex is out of date
        // and is read back from the array.
        sc.lastIndex = s->scratchIndices[sc.si - 1];
    }
    // A path from A to B and back again ends with A to B replayed as its third segment, and
    // StrokeTriState_FinishStroke then adds nothing. The repeated index that lets another strip
    // follow is therefore written here.
    if (s->closed && s->retrace)
        sc.index({sc.lastIndex});
    sc.flush();
}

// Twice the signed area of the triangle: (0,0), (1,0), (0,1) gives 1, and the opposite order gives
// -1.
float kCross(StrokePt x, StrokePt y, StrokePt z)
{
    return (y.x - x.x) * (z.y - x.y) - (z.x - x.x) * (y.y - x.y);
}

// Draws the previous segment and the join at p0 for a real turn. sigma is 1 when the path turns
// left and -1 when it turns right; names starting with o are on the outer side and those with i on
// the inner side. The caller must keep dot away from 1 and -1, because q and r divide by values
// that become zero there.
void cornerCase(StrokeTriState* s, StrokeProp* prop, Scratch& sc, StrokePt p0, StrokePt p1,
    StrokePt u, float hw, int sigma, float dot)
{
    const int t = sigma == 1 ? 1 : 0;
    const float sw = float(sigma) * hw;
    const StrokePt pd = s->previousDirection;
    const StrokePt np = normal(pd);
    const StrokePt nc = normal(u);
    const StrokePt oPrev = sub(p0, mul(np, sw));
    const StrokePt iPrev = add(p0, mul(np, sw));
    const StrokePt oCur = sub(p0, mul(nc, sw));
    const StrokePt iCur = add(p0, mul(nc, sw));
    const StrokePt eCur = add(p1, mul(nc, sw));
    const StrokePt a = t == 0 ? s->startRight : s->startLeft;
    // Half the width over the sine of the turn. Multiplied by u - pd it reaches the points where
    // the offset lines meet: for (1,0) then (0,1) with hw 1, q is 1, the miter tip is p0 + (1,-1)
    // and the inner corner p0 + (-1,1).
    const float q = hw / float(std::sqrt(double(1 - dot * dot)));
    // The length of the miter relative to the half width, which is 1.414 for a right angle. A
    // limit equal to this value already counts as clipped.
    const float r = 1 / float(std::sqrt(double((dot + 1) * 0.5f)));
    const bool clipped = !(prop->miterLimit > r);
    const StrokePt turn = sub(u, pd);
    const StrokePt m = sub(p0, mul(turn, q));
    const StrokePt inner = add(p0, mul(turn, q));
    // Places the two cut points of a clipped miter on the outer offset lines. For a right angle
    // with hw 1 and limit 1, k is 1.414 and the points are p0 + (0.414,-1) and p0 + (1,-0.414), so
    // the cut lies at limit times hw from p0. With the limit equal to r, k is 2 and both points
    // fall on the tip.
    const float k = 2 * prop->miterLimit / r;
    const StrokePt cPrev = add(p0, mul(sub(mul(pd, k - 1), u), q));
    const StrokePt cCur = add(p0, mul(add(pd, mul(u, 1 - k)), q));
    const bool noJoin = !s->joinAllowed;
    const uint8_t join = prop->joinKind;
    // Tests whether the inner edges of the two segments really cross. If they do, both can share
    // the inner corner. If a segment is too short for its width, the crossing point would lie
    // outside it, and the code below goes through p0 with separate inner points.
    const bool crossing = ((kCross(a, iPrev, eCur) > 0) != (kCross(a, iPrev, iCur) > 0))
        && ((kCross(eCur, iCur, a) > 0) != (kCross(eCur, iCur, iPrev) > 0));
    // The previous segment was the first of the subpath. Its end corners are saved below because
    // that segment is drawn only at the very end.
    const bool firstSegment = same(s->previousStart, s->startPoint);
    if (crossing) {
        (void)sc.vertex(oPrev);
        (void)sc.vertex(inner);
        (void)sc.vertex(oCur);
        const bool even = s->parity == t;
        // Three vertices are enough here: outer, inner, outer. Starting in step, the strip ends on
        // the outer side, so parity moves to the inner side; otherwise extra indices bring it back
        // to the inner vertex.
        if (noJoin || join == kStrokeJoinBevel || (join == kStrokeJoinMiter && clipped)) {
            if (even)
                sc.index({0, 1, 2});
            else
                sc.index({1, 0, 2, 2, 1});
            // The indices name slots, not positions, so moving vertices 0 and 2 to the cut points
            // after the indices are written is enough to extend the bevel.
            if (!noJoin && join == kStrokeJoinMiter) {
                sc.set(0, cPrev);
                sc.set(2, cCur);
            }
            s->parity = uint8_t(even ? 1 - t : t);
        } else if (join == kStrokeJoinMiter) {
            (void)sc.vertex(m);
            if (even)
                sc.index({0, 1, 3, 2});
            else
                sc.index({1, 0, 3, 3});
            sc.index({2, 1});
            s->parity = uint8_t(t);
        } else {
            (void)sc.vertex(p0);
            if (even)
                sc.index({0, 1, 3, 3, 0, 0, 3});
            else
                sc.index({1, 0, 3});
            // The indices just written end with outer vertex 0 and then centre 3, which is the
            // state AddRoundJoin needs to start its fan.
            AddRoundJoin(s, prop, sigma, &sc.sv, &sc.si, u, 3);
            sc.index({2, 1});
            s->parity = uint8_t(t);
        }
        // Read back from the scratch rather than taken from oPrev and oCur, because a clipped
        // miter may have replaced them.
        const StrokePt v0 = sc.at(0);
        const StrokePt v2 = sc.at(2);
        sc.flush();
        if (t == 0) {
            s->startLeft = v2;
            s->startRight = inner;
        } else {
            s->startRight = v2;
            s->startLeft = inner;
        }
        if (firstSegment) {
            s->firstEndLeft = t == 0 ? v0 : inner;
            s->firstEndRight = t == 0 ? inner : v0;
        }
        return;
    }
    (void)sc.vertex(oPrev);
    (void)sc.vertex(iPrev);
    (void)sc.vertex(p0);
    (void)sc.vertex(oCur);
    (void)sc.vertex(iCur);
    // Both forms finish with vertices 0 and 2, the outer corner and the centre, so that any join
    // can follow. The longer one first turns the strip round with repeated indices.
    if (s->parity == t)
        sc.index({0, 1, 2, 2, 0, 0, 2});
    else
        sc.index({1, 0, 2});
    if (!noJoin && join == kStrokeJoinMiter) {
        if (clipped) {
            sc.set(0, cPrev);
            sc.set(3, cCur);
        } else {
            (void)sc.vertex(m);
            sc.index({5, 3});
        }
    } else if (!noJoin && join == kStrokeJoinRound) {
        AddRoundJoin(s, prop, sigma, &sc.sv, &sc.si, u, 2);
    }
    sc.index({3, 4});
    // The step ends with the outer vertex and then the inner one, so the outer side, whose parity
    // value is t, comes next.
    s->parity = uint8_t(t);
    const StrokePt v0 = sc.at(0);
    const StrokePt v3 = sc.at(3);
    sc.flush();
    if (t == 0) {
        s->startLeft = v3;
        s->startRight = iCur;
    } else {
        s->startLeft = iCur;
        s->startRight = v3;
    }
    if (firstSegment) {
        s->firstEndLeft = t == 0 ? v0 : iPrev;
        s->firstEndRight = t == 0 ? iPrev : v0;
    }
}

} // namespace

VZGLTriStripSet* VZGLTriStripSet_initialize(
    uint32_t vertexCount, uint32_t indexCount, uint8_t texCoords, YLMemoryManager* heap)
{
    auto* node = static_cast<VZGLTriStripSet*>(
        YLMemoryManager::allocClear(heap, uint32_t(sizeof(VZGLTriStripSet))));
    if (node == nullptr)
        return nullptr;
    node->heap = heap;
    node->texCoords = texCoords;
    const uint32_t stride = texCoords ? 4 : 2;
    // Cleared memory matters here: with texture coordinates the copy writes only x and y, and the
    // other two floats of each vertex must already be zero.
    if (vertexCount > 0)
        node->vertices = static_cast<float*>(
            YLMemoryManager::allocClear(heap, uint32_t(uint64_t(vertexCount) * stride * 4)));
    if (indexCount > 0)
        node->indices = static_cast<uint16_t*>(
            YLMemoryManager::alloc(heap, uint32_t(uint64_t(indexCount) * 2)));
    if ((vertexCount > 0 && node->vertices == nullptr)
        || (indexCount > 0 && node->indices == nullptr)) {
        // The cleared node has no next yet, so this frees only the node and whichever array was
        // obtained.
        VZGLTriStripSet_finalize(node);
        return nullptr;
    }
    node->vertexCount = vertexCount;
    node->indexCount = indexCount;
    return node;
}

// Frees the whole chain from this node on. The next pointer has to be read before its node is
// freed.
void VZGLTriStripSet_finalize(VZGLTriStripSet* set)
{
    while (set != nullptr) {
        VZGLTriStripSet* next = set->next;
        if (set->vertices != nullptr)
            YLMemoryManager::free(set->vertices);
        if (set->indices != nullptr)
            YLMemoryManager::free(set->indices);
        YLMemoryManager::free(set);
        set = next;
    }
}

int StrokeTriState_Initialize(StrokeTriState* s, StrokeProp* prop, YLMemoryManager* heap)
{
    prop->collinearityEpsilon = kTiny;
    prop->angleToleranceEpsilon = 0.01f;
    prop->angleTolerance = 0;
    prop->roundStepBase = 10.0f;
    std::memset(s, 0, sizeof *s);
    s->heap = heap;
    // The largest step is a round cap with ten rounds, which takes up to 25 vertices and 54
    // indices; the index capacity comes to 56. The vertex capacity does not follow roundStepBase,
    // so raising the base means raising this number too.
    s->scratchVertexCapacity = 28;
    s->scratchIndexCapacity = (uint32_t(prop->roundStepBase) + 4) * 4;
    s->scratchVertices = static_cast<float*>(
        YLMemoryManager::alloc(heap, s->scratchVertexCapacity * 2 * uint32_t(sizeof(float))));
    s->scratchIndices = static_cast<uint16_t*>(
        YLMemoryManager::alloc(heap, s->scratchIndexCapacity * uint32_t(sizeof(uint16_t))));
    s->vertexVector = newVector(heap);
    s->indexVector = newVector(heap);
    s->stripBreaks = newVector(heap);
    s->floatsPerElement = 1;
    s->indicesPerElement = 2;
    // All allocations are tried before this one test. The memset above has left the pointers null,
    // so Finalize can tell which of them exist.
    if (s->scratchVertices == nullptr || s->scratchIndices == nullptr || s->vertexVector == nullptr
        || s->indexVector == nullptr || s->stripBreaks == nullptr) {
        StrokeTriState_Finalize(s);
        return 0;
    }
    StrokeTriState_Reset(s);
    return 1;
}

// Prepares for another line without giving up any memory. FLT_MAX stands for no point yet, so that
// the first segment neither looks connected to an earlier one nor closes the path.
void StrokeTriState_Reset(StrokeTriState* s)
{
    s->startPoint = s->previousEnd = {FLT_MAX, FLT_MAX};
    s->newSubpath = 1;
    s->parity = 1;
    s->closed = s->joinAllowed = s->finished = s->retrace = s->segmentCount = 0;
    s->vertexCount = s->indexCount = s->stripBase = 0;
    s->failed = 0;
    for (YLPodBVector* v : {s->vertexVector, s->indexVector, s->stripBreaks})
        if (v != nullptr)
            v->count = 0; // the blocks stay for the next line
}

void StrokeTriState_Finalize(StrokeTriState* s)
{
    if (s->scratchVertices != nullptr)
        YLMemoryManager::free(s->scratchVertices);
    if (s->scratchIndices != nullptr)
        YLMemoryManager::free(s->scratchIndices);
    freeVector(s->vertexVector);
    freeVector(s->indexVector);
    freeVector(s->stripBreaks);
    // With the pointers cleared, a second call finds nothing to free.
    s->scratchVertices = nullptr;
    s->scratchIndices = nullptr;
    s->vertexVector = s->indexVector = s->stripBreaks = nullptr;
}

// Appends a scratch vertices and b scratch indices, and returns where the new indices start.
// Scratch indices count from 0 within the step, so each is moved by the vertices already in the
// current strip.
uint32_t StrokeTriState_AddData(StrokeTriState* s, uint32_t a, uint32_t b)
{
    if (s->failed)
        return s->indexCount;
    // With 65530 vertices in the strip, a step of 7 would make 65537, so a new strip starts first.
    // A step is never divided between strips. The break is kept as two entries, the vertex count
    // and then the index count.
    if (s->vertexCount - s->stripBase + a > kStripVertexLimit) {
        uint32_t* brk0 = slot(s, s->stripBreaks, s->stripBreaks->count);
        if (brk0 != nullptr)
            *brk0 = s->vertexCount;
        uint32_t* brk1 = slot(s, s->stripBreaks, s->stripBreaks->count);
        if (brk1 != nullptr)
            *brk1 = s->indexCount;
        const uint32_t oldBase = s->stripBase;
        s->stripBase = s->vertexCount;
        if (s->indexCount >= 2) {
            // The new strip goes on from the last edge of the old one.
            const uint32_t i1 = getIndex(s, s->indexCount - 2);
            const uint32_t i2 = getIndex(s, s->indexCount - 1);
            const StrokePt v1 = getVertex(s, oldBase + i1);
            const StrokePt v2 = getVertex(s, oldBase + i2);
            putVertex(s, s->vertexCount, v1.x, v1.y);
            putVertex(s, s->vertexCount + 1, v2.x, v2.y);
            putIndex(s, s->indexCount, 0);
            putIndex(s, s->indexCount + 1, 1);
            s->vertexCount += 2;
            s->indexCount += 2;
        }
        // A hairline list has no indices: it starts again at a segment boundary.
    }
    // Taken after the break, because the two copied vertices already occupy places 0 and 1 of the
    // new strip.
    const uint32_t before = s->vertexCount;
    const uint32_t na = a < s->scratchVertexCapacity ? a : s->scratchVertexCapacity;
    for (uint32_t i = 0; i < na; ++i)
        putVertex(s, before + i, s->scratchVertices[2 * i], s->scratchVertices[2 * i + 1]);
    const uint32_t indexBefore = s->indexCount;
    const uint32_t nb = b < s->scratchIndexCapacity ? b : s->scratchIndexCapacity;
    for (uint32_t i = 0; i < nb; ++i)
        putIndex(s, indexBefore + i, uint16_t(s->scratchIndices[i] + before - s->stripBase));
    s->vertexCount += na;
    s->indexCount += nb;
    return indexBefore;
}

// Fans an arc around vertex centre from the outer normal of the previous segment to that of the
// new one. The centre must already be in the scratch, and the indices must end with the outer
// corner followed by the centre.
void AddRoundJoin(StrokeTriState* s, StrokeProp* prop, int32_t sign, uint32_t* sv, uint32_t* si,
    StrokePt u, uint32_t centre)
{
    Scratch sc{s, *sv, *si};
    const StrokePt p = s->previousDirection;
    const StrokePt a{float(sign) * p.y, -float(sign) * p.x};
    const StrokePt b{float(sign) * u.y, -float(sign) * u.x};
    float cosPhi = a.x * b.x + a.y * b.y;
    // Rounding can push the product slightly beyond 1, and acos would then give no number.
    cosPhi = std::fmax(-1.0f, std::fmin(1.0f, cosPhi));
    // The part of b at right angles to a, which after scaling is the second axis of the arc.
    StrokePt w = sub(b, mul(a, cosPhi));
    const float wl = float(std::sqrt(double(w.x) * w.x + double(w.y) * w.y));
    if (wl > 0)
        w = mul(w, 1 / wl);
    const float phi = std::acos(cosPhi);
    const float base = prop->roundStepBase;
    const float m = std::floor(base * prop->approximationScale * phi / float(M_PI));
    uint32_t count;
    float step;
    if (m < 1) {
        count = 1;
        step = phi * (1.0f / 3);
    } else {
        // The number of rounds grows with the angle. For a right angle with base 10 and scale 0.5
        // the value is 2.5, so there are 2 rounds, 4 points between the ends and steps of 90 / 5 =
        // 18 degrees.
        count = uint32_t(std::fmin(m, base));
        step = phi / float(2 * count + 1);
    }
    const uint32_t f = sc.sv;
    // Each round takes two arc points and returns to the centre, which makes the strip act as a
    // fan. The repeated index gives only triangles without area. The points themselves are written
    // afterwards by arc.
    for (uint32_t i = 0; i < count; ++i)
        sc.index({f + 2 * i, f + 2 * i + 1, f + 2 * i + 1, centre});
    const float hw = prop->width * 0.5f;
    arc(sc, sc.at(centre), hw, a, w, step, 2 * count);
    *sv = sc.sv;
    *si = sc.si;
}

// Adds a half disc around p that bulges along sign times d. It needs exactly two vertices in the
// scratch, left as 0 and right as 1, and it ends the strip on that same pair so the caller can go
// on from the flat edge.
void AddRoundCap(StrokeTriState* s, StrokeProp* prop, StrokePt p, StrokePt d, int32_t sign,
    uint32_t* sv, uint32_t* si)
{
    Scratch sc{s, *sv, *si};
    (void)sc.vertex(p); // vertex 2: the pair before it is 0 and 1
    if (s->parity == 0)
        sc.index({0, 1, 2});
    else
        sc.index({1, 0, 1, 1, 2});
    const float base = prop->roundStepBase;
    const float m = std::floor(base * prop->approximationScale);
    uint32_t count;
    float step;
    if (m < 1) {
        count = 1;
        step = 1.0471976f;
    } else {
        // The half circle gets 2 * count points between its ends. Scale 0.5 gives 5 rounds, 10
        // points and steps of about 16.4 degrees; scale 10 would give 100 rounds but is held at
        // the base of 10.
        count = uint32_t(std::fmin(m, base));
        step = float(M_PI) / float(2 * count + 1);
    }
    const uint32_t f = sc.sv;
    for (uint32_t i = 0; i < count; ++i)
        sc.index({f + 2 * i, f + 2 * i + 1, f + 2 * i + 1, 2});
    const StrokePt r{d.y, -d.x};
    const float hw = prop->width * 0.5f;
    arc(sc, p, hw, r, mul(d, float(sign)), step, 2 * count);
    sc.index({0, 1});
    *sv = sc.sv;
    *si = sc.si;
}

// Takes one straight segment and draws the one before it. The first segment of a subpath therefore
// only records its corners, and the last one waits for StrokeTriState_FinishStroke.
void StrokeTri_AddSegment(StrokeTriState* s, Segmentf* seg, StrokeProp* prop)
{
    StrokePt p0;
    bool connected;
    if (seg->flags & kSegmentContinuation) {
        p0 = s->previousEnd;
        connected = true;
    } else {
        p0 = {seg->sx, seg->sy};
        connected = same(p0, s->previousEnd);
    }
    const StrokePt p1{seg->ex, seg->ey};
    Scratch sc{s};
    // A line without width becomes a list of point pairs with no indices. startPoint is never set
    // on this path, so no closing step follows either.
    if (prop->width == 0) {
        (void)sc.vertex(p0);
        (void)sc.vertex(p1);
        (void)StrokeTriState_AddData(s, 2, 0);
        s->joinAllowed = 0;
        s->previousEnd = p1;
        return;
    }
    const float hw = prop->width * 0.5f;
    const StrokePt dv = sub(p1, p0);
    const float len = float(std::sqrt(double(dv.x) * dv.x + double(dv.y) * dv.y));
    // Returning before any state changes lets the next segment still connect to the last one that
    // had a direction.
    if (!(len > 0) || !std::isfinite(len))
        return; // no direction: nothing to draw
    const StrokePt u = mul(dv, 1 / len);
    if (s->newSubpath || !connected) {
        if (!s->newSubpath)
            StrokeTriState_FinishStroke(s, prop);
        s->segmentCount = 0;
        s->startPoint = p0;
        s->firstEnd = p1;
        s->parity = 0;
        s->newSubpath = s->closed = s->retrace = 0;
        s->firstDirection = u;
        s->startLeft = add(p0, mul(normal(u), hw));
        s->startRight = sub(p0, mul(normal(u), hw));
        s->firstEndLeft = add(p1, mul(normal(u), hw));
        s->firstEndRight = sub(p1, mul(normal(u), hw));
    } else {
        const StrokePt ps = s->previousStart;
        const StrokePt pe = s->previousEnd;
        const float c = (pe.x - ps.x) * (p1.y - ps.y) - (p1.x - ps.x) * (pe.y - ps.y);
        const int sigma = std::fabs(c) < kTiny ? 0 : (c > 0 ? 1 : -1);
        // An earlier strip has just ended. Repeating the first new vertex joins the two through
        // triangles without area, so they can stay in one strip.
        if (s->finished) {
            s->finished = 0;
            sc.index({0, 0});
        }
        const float dot = u.x * s->previousDirection.x + u.y * s->previousDirection.y;
        // Measures how far the directions are from parallel or opposite. Below 1e-5, a turn of
        // about a quarter of a degree, the divisions in cornerCase would be unreliable.
        const double slack = dot > 0 ? 1.0 - dot : dot + 1.0;
        if (sigma == 0 || slack < 1e-5)
            straightCase(s, prop, sc, p0, u, hw);
        else
            cornerCase(s, prop, sc, p0, p1, u, hw, sigma, dot);
    }
    // Stops at 255 instead of wrapping round, so a long path cannot come back to the count of 3
    // that StrokeTriState_FinishStroke tests.
    if (s->segmentCount != 255)
        ++s->segmentCount;
    s->previousDirection = u;
    s->previousStart = p0;
    s->previousEnd = p1;
    s->joinAllowed = 0;
}

// Halves the curve until a part is flat enough, then adds a segment to that part's midpoint, not
// to its end. The next part goes on from there, and StrokeTriState_PushCurveRecord adds the last
// stretch to the real end point.
void vz_recursive_bezier_quad(StrokeTriState* s, StrokeProp* prop, float x1, float y1, float x2,
    float y2, float x3, float y3, int32_t depth)
{
    const float x12 = (x1 + x2) * 0.5f, y12 = (y1 + y2) * 0.5f;
    const float x23 = (x2 + x3) * 0.5f, y23 = (y2 + y3) * 0.5f;
    const float x123 = (x12 + x23) * 0.5f, y123 = (y12 + y23) * 0.5f;
    Segmentf piece{x1, y1, 0, 0, x123, y123, kSegmentStraight};
    // Only the first piece of a record starts at its own point and may get a join. The later ones
    // must start from previousEnd, since the piece before stopped at a midpoint.
    if (!s->joinAllowed)
        piece.flags |= kSegmentContinuation;
    if (depth > 8)
        return;
    const float dx = x3 - x1, dy = y3 - y1;
    const float d = std::fabs((x2 - x3) * dy - (y2 - y3) * dx);
    const float scale = prop->approximationScale;
    if (d > prop->collinearityEpsilon) {
        // Compares the squared distance of the control point from the chord with 0.15 / scale²,
        // without a division by the chord's length. At scale 1 the distance may be about 0.39, and
        // at scale 10 about 0.039.
        if (d * d <= (dx * dx + dy * dy) * (0.15f / (scale * scale))) {
            StrokeTri_AddSegment(s, &piece, prop);
            // The three points are in line or the chord has no length, so that distance says
            // nothing. The part is accepted only if the control point is near the middle of the
            // chord; otherwise halving goes on.
            return;
        }
    } else if (std::fabs(x1 + x3 - x2 - x2) + std::fabs(y1 + y3 - y2 - y2) <= 1.5f / scale) {
        StrokeTri_AddSegment(s, &piece, prop);
        return;
    }
    vz_recursive_bezier_quad(s, prop, x1, y1, x12, y12, x123, y123, depth + 1);
    vz_recursive_bezier_quad(s, prop, x123, y123, x23, y23, x3, y3, depth + 1);
}

void StrokeTriState_PushCurveRecord(StrokeTriState* s, Segmentf* seg, StrokeProp* prop)
{
    if (std::fabs(seg->ex - seg->sx) + std::fabs(seg->ey - seg->sy) < kTiny)
        return;
    const StrokePt start{seg->sx, seg->sy};
    const StrokePt end{seg->ex, seg->ey};
    // This record runs exactly back over the last segment.
    if (same(end, s->previousStart) && same(start, s->previousEnd))
        s->retrace = 1;
    // Allows a join at the start of this record. StrokeTri_AddSegment clears it again, so the
    // pieces inside a flattened curve meet without one.
    s->joinAllowed = 1;
    if (seg->flags & kSegmentStraight) {
        seg->flags &= uint8_t(~kSegmentContinuation);
        StrokeTri_AddSegment(s, seg, prop);
    } else {
        vz_recursive_bezier_quad(s, prop, seg->sx, seg->sy, seg->cx, seg->cy, seg->ex, seg->ey, 0);
        seg->flags |= kSegmentContinuation;
        StrokeTri_AddSegment(s, seg, prop);
    }
    // Back at the start, the first segment is added once more. This draws the last segment and the
    // join at the start point, and leaves the first segment to be completed by
    // StrokeTriState_FinishStroke.
    if (same(end, s->startPoint)) {
        s->closed = 1;
        s->joinAllowed = 1;
        Segmentf again{0, 0, 0, 0, s->firstEnd.x, s->firstEnd.y,
            uint8_t(kSegmentStraight | kSegmentContinuation)};
        StrokeTri_AddSegment(s, &again, prop);
    }
}

// With which 0 it draws the last segment and the end cap; otherwise it draws the start cap and the
// first segment, which was held back until now.
void AddCap(StrokeTriState* s, StrokeProp* prop, int32_t which)
{
    Scratch sc{s};
    const float hw = prop->width * 0.5f;
    uint8_t kind;
    int32_t sign;
    StrokePt p, d;
    bool single = false;
    if (which == 0) {
        kind = prop->endCap;
        sign = 1;
        p = s->previousEnd;
        d = s->previousDirection;
        // The last segment is also the first, so nothing has been drawn yet. The strip is opened
        // here with a repeated index, and the plain end corners are added below.
        single = same(s->previousStart, s->startPoint);
        if (single)
            sc.index({0, 0});
    } else {
        kind = prop->startCap;
        sign = -1;
        p = s->startPoint;
        d = s->firstDirection;
        sc.index({0, 0});
    }
    StrokePt l = add(p, mul(normal(d), hw));
    StrokePt r = sub(p, mul(normal(d), hw));
    // A square cap moves both corners out by half the width. For (0,0) to (10,0) with width 2 the
    // end corners become (11,1) and (11,-1).
    if (kind == kStrokeCapSquare) {
        l = add(l, mul(d, float(sign) * hw));
        r = add(r, mul(d, float(sign) * hw));
    }
    (void)sc.vertex(l);
    (void)sc.vertex(r);
    if (s->parity == 0)
        sc.index({0, 1});
    else
        sc.index({1, 0});
    if (kind == kStrokeCapRound)
        AddRoundCap(s, prop, p, d, sign, &sc.sv, &sc.si);
    if (which == 1) {
        // The saved corners at the far end of the first segment complete its quadrilateral.
        const uint32_t a = sc.vertex(s->firstEndLeft);
        const uint32_t b = sc.vertex(s->firstEndRight);
        sc.index({a, b});
    } else if (single) {
        const uint32_t a = sc.vertex(add(p, mul(normal(d), hw)));
        const uint32_t b = sc.vertex(sub(p, mul(normal(d), hw)));
        sc.index({a, b});
    }
    // The last index is repeated so that a later strip can follow through triangles without area.
    if (sc.si > 0)
        sc.index({s->scratchIndices[sc.si - 1]});
    sc.flush();
}

// Ends the current subpath, and does nothing for a zero width or before the first segment. Setting
// finished tells the next subpath to link itself to this strip.
void StrokeTriState_FinishStroke(StrokeTriState* s, StrokeProp* prop)
{
    if (prop->width == 0 || s->newSubpath)
        return;
    // The path went out and back and was replayed once, which makes three segments. Both sides are
    // drawn by then, so neither caps nor closing corners are added.
    if (s->retrace && s->segmentCount == 3) {
        s->finished = 1;
        return;
    }
    if (s->closed) {
        Scratch sc{s};
        (void)sc.vertex(s->firstEndLeft);
        (void)sc.vertex(s->firstEndRight);
        if (s->parity == 0)
            sc.index({0, 1, 1});
        else
            sc.index({1, 0, 0});
        (void)StrokeTriState_AddData(s, 2, 3);
        s->finished = 1;
        return;
    }
    AddCap(s, prop, 0);
    // The start cap begins a new run of the strip with the left side first. It has to match
    // firstEndLeft and firstEndRight, which AddCap adds in that order.
    s->parity = 0;
    AddCap(s, prop, 1);
    s->finished = 1;
}

void StrokeTriState_CopyVtxData(StrokeTriState* s, float* dst, uint32_t first, uint32_t end)
{
    for (uint32_t i = first; i < end; ++i) {
        const StrokePt p = getVertex(s, i);
        *dst++ = p.x;
        *dst++ = p.y;
    }
}

// Leaves the third and fourth float of each vertex untouched, so the target must have been cleared
// beforehand.
void StrokeTriState_CopyVtxData_reserveTexCoord(
    StrokeTriState* s, float* dst, uint32_t first, uint32_t end)
{
    for (uint32_t i = first; i < end; ++i, dst += 4) {
        const StrokePt p = getVertex(s, i);
        dst[0] = p.x;
        dst[1] = p.y;
    }
}

void StrokeTriState_CopyIdxData(StrokeTriState* s, uint16_t* dst, uint32_t first, uint32_t end)
{
    for (uint32_t i = first; i < end; ++i)
        *dst++ = getIndex(s, i);
}

// Cuts the collected data at the stored breaks into a chain that the caller must finalize. Without
// breaks there is one node, and if nothing was drawn that node has zero counts rather than being
// null.
VZGLTriStripSet* StrokeTriState_GetStripData(StrokeTriState* s, uint8_t withTexCoords)
{
    if (s->failed)
        return nullptr;
    VZGLTriStripSet* first = nullptr;
    VZGLTriStripSet* last = nullptr;
    const uint32_t breaks = s->stripBreaks->count / 2;
    uint32_t v0 = 0, i0 = 0;
    for (uint32_t j = 0; j <= breaks; ++j) {
        uint32_t v1 = s->vertexCount, i1 = s->indexCount;
        if (j < breaks) {
            v1 = *s->stripBreaks->at(2 * j);
            i1 = *s->stripBreaks->at(2 * j + 1);
        }
        VZGLTriStripSet* node
            = VZGLTriStripSet_initialize(v1 - v0, i1 - i0, withTexCoords, s->heap);
        if (node == nullptr) {
            // A partial chain is never returned: the nodes built so far are freed.
            VZGLTriStripSet_finalize(first);
            return nullptr;
        }
        if (withTexCoords)
            StrokeTriState_CopyVtxData_reserveTexCoord(s, node->vertices, v0, v1);
        else
            StrokeTriState_CopyVtxData(s, node->vertices, v0, v1);
        StrokeTriState_CopyIdxData(s, node->indices, i0, i1);
        if (last != nullptr)
            last->next = node;
        else
            first = node;
        last = node;
        v0 = v1;
        i0 = i1;
    }
    return first;
}

VZGLTriStripSet* TessellateCurveRecords(StrokeTriState* s, StrokeProp* prop,
    const StrokeLineInput* line, int8_t quality, uint8_t withTexCoords)
{
    if (line->curves == nullptr || line->curves->count == 0)
        return nullptr;
    const uint16_t f = line->styleFlags;
    // The first flag of each pair wins, so 0x30 gives a bevel. With neither flag set, the join or
    // cap is round.
    prop->joinKind = f & 0x10 ? kStrokeJoinBevel : (f & 0x20 ? kStrokeJoinMiter : kStrokeJoinRound);
    prop->startCap = f & 0x40 ? kStrokeCapNone : (f & 0x80 ? kStrokeCapSquare : kStrokeCapRound);
    prop->endCap = f & 0x100 ? kStrokeCapNone : (f & 0x200 ? kStrokeCapSquare : kStrokeCapRound);
    prop->miterLimit = float(line->miterLimit);
    // Any other quality keeps the scale already in prop. That value must not be zero, because the
    // flatness tests divide by it.
    if (quality == 0)
        prop->approximationScale = 0.5f;
    else if (quality == 1)
        prop->approximationScale = 1.0f;
    else if (quality == 2)
        prop->approximationScale = 10.0f;
    if (line->width == 0x7FFFFFFF)
        return nullptr;
    // Lengths are stored in twentieths, so a width of 20 becomes 1. The coordinates below are
    // scaled in the same way.
    prop->width = float(line->width) * 0.05f;
    StrokeTriState_Reset(s);
    for (uint32_t i = 0; i < line->curves->count; ++i) {
        VZGLCurve c;
        VZGLCurveList_get(line->curves, i, &c);
        Segmentf seg{c.sx * 0.05f, c.sy * 0.05f, c.cx * 0.05f, c.cy * 0.05f, c.ex * 0.05f,
            c.ey * 0.05f, uint8_t(c.straight ? kSegmentStraight : 0)};
        StrokeTriState_PushCurveRecord(s, &seg, prop);
    }
    StrokeTriState_FinishStroke(s, prop);
    return StrokeTriState_GetStripData(s, withTexCoords);
}
