// Fill outlines to triangles: segments chained by their end points, curves flattened by
// subdivision, chains joined into closed rings without spikes, and the rings handed to the
// polygon tessellator; the containers its results and the stroker's curve records live in.
#include "VZGLTriangulate.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "YLMemoryManager.h"

namespace {

// Exact comparison with no tolerance: chains join only where two end points came out of the
// arithmetic as equal floats. A NaN coordinate matches nothing, not even itself.
bool same(const VZGLPoint& a, const VZGLPoint& b) { return a.x == b.x && a.y == b.y; }

// The cleared block gives null links on both sides, so the push functions set just the links that
// differ from null.
VZGLPointNode* makeNode(YLMemoryManager* heap, VZGLPoint p)
{
    auto* n = static_cast<VZGLPointNode*>(
        YLMemoryManager::allocClear(heap, uint32_t(sizeof(VZGLPointNode))));
    if (n != nullptr)
        n->point = p;
    return n;
}

// When the allocation fails the list is left as it was and false comes back.
bool pushBack(VZGLVertexList* list, VZGLPoint p)
{
    VZGLPointNode* n = makeNode(list->heap, p);
    if (n == nullptr)
        return false;
    n->prev = list->last;
    if (list->last != nullptr)
        list->last->next = n;
    else
        list->first = n;
    list->last = n;
    ++list->count;
    return true;
}

bool pushFront(VZGLVertexList* list, VZGLPoint p)
{
    VZGLPointNode* n = makeNode(list->heap, p);
    if (n == nullptr)
        return false;
    n->next = list->first;
    if (list->first != nullptr)
        list->first->prev = n;
    else
        list->last = n;
    list->first = n;
    ++list->count;
    return true;
}

// Frees the node as well as unhooking it, so a caller must have read what it needs from n
// beforehand.
void unlinkNode(VZGLVertexList* list, VZGLPointNode* n)
{
    if (n->prev != nullptr)
        n->prev->next = n->next;
    else
        list->first = n->next;
    if (n->next != nullptr)
        n->next->prev = n->prev;
    else
        list->last = n->prev;
    --list->count;
    YLMemoryManager::free(n);
}

// Drops the points first and then the record itself; a loop over the set has to save its next or
// previous pointer before calling this.
void unlinkList(VZGLVertexListSet* set, VZGLVertexList* list)
{
    if (list->prev != nullptr)
        list->prev->next = list->next;
    else
        set->first = list->next;
    if (list->next != nullptr)
        list->next->prev = list->prev;
    else
        set->last = list->prev;
    --set->count;
    VZGLVertexList_finalize(list);
    YLMemoryManager::free(list);
}

void extend(VZGLVertexListSet* set, const VZGLPoint& p)
{
    set->minX = std::fmin(set->minX, p.x);
    set->minY = std::fmin(set->minY, p.y);
    set->maxX = std::fmax(set->maxX, p.x);
    set->maxY = std::fmax(set->maxY, p.y);
}

// Expects a closed ring whose last node repeats the first. A spike is a path that runs out to a
// point and straight back, A B A, and encloses nothing. Each cut removes two nodes and leaves the
// ring closed. The bound of four nodes keeps the prev chains below non-null.
void removeSpikes(VZGLVertexListSet* set, VZGLVertexList* list)
{
    VZGLPointNode* cur = list->first;
    while (cur != nullptr && list->count >= 4) {
        // The box grows as points are visited, before the tests below, so the tip of a spike that
        // is cut afterwards still counts in it.
        extend(set, cur->point);
        if (cur == list->first) {
            VZGLPointNode* beforeClose = list->last->prev;
            VZGLPointNode* twoBefore = beforeClose->prev;
            // The ring ends A X A: dropping the closing copy and X leaves the earlier A as the new
            // closing point.
            if (twoBefore != nullptr && twoBefore != cur && same(twoBefore->point, cur->point)) {
                unlinkNode(list, list->last);
                unlinkNode(list, beforeClose);
            }
        } else if (cur == list->first->next) {
            // The ring reads A B ... B A, with the tip of the spike at its own start. Removing
            // both copies of A leaves a ring that starts and closes at B.
            if (cur != list->last->prev && same(cur->point, list->last->prev->point)) {
                unlinkNode(list, list->last);
                unlinkNode(list, list->first);
            }
        } else {
            VZGLPointNode* p1 = cur->prev;
            VZGLPointNode* p2 = p1->prev;
            // In A B C B D A, the second B matches the node two back, so it goes together with C,
            // leaving A B D A.
            if (p2 != nullptr && same(cur->point, p2->point)) {
                unlinkNode(list, cur);
                unlinkNode(list, p1);
                // cur has been freed, so the walk resumes behind the kept node. That point now has
                // new neighbours and is tested against them, which lets nested spikes such as B C
                // D C B fold up step by step.
                cur = p2->next;
                continue;
            }
        }
        cur = cur->next;
    }
}

// Word 130 sits in page 2 at slot 2. Pages stay where they are when the table grows, so such a
// pointer outlives later appends. There is no range check: w must lie in a page already allocated.
uint32_t* wordAt(const VZGLWordArray* a, uint32_t w) { return &a->pages[w / 64][w % 64]; }

// Only the table of page pointers is copied on growth, never the stored words. On failure count is
// unchanged.
bool appendWord(VZGLWordArray* a, uint32_t value)
{
    const uint32_t page = a->count / 64;
    // After a rollback of count the pages are still there, so this tests the pages in use and
    // refills them instead of allocating again.
    if (page >= a->pagesInUse) {
        if (a->pagesInUse >= a->tableCapacity) {
            const uint32_t capacity = a->tableCapacity + a->growth;
            auto* table = static_cast<uint32_t**>(
                YLMemoryManager::allocClear(a->heap, uint32_t(capacity * sizeof(uint32_t*))));
            if (table == nullptr)
                return false;
            if (a->pages != nullptr) {
                std::memcpy(table, a->pages, a->pagesInUse * sizeof(uint32_t*));
                YLMemoryManager::free(a->pages);
            }
            a->pages = table;
            a->tableCapacity = capacity;
        }
        auto* p = static_cast<uint32_t*>(YLMemoryManager::alloc(a->heap, 64 * sizeof(uint32_t)));
        if (p == nullptr)
            return false;
        a->pages[a->pagesInUse++] = p;
    }
    *wordAt(a, a->count++) = value;
    return true;
}

// Feeds the rings (all, or only `only`) to a tessellation.
void feedRings(DTTessData* tess, VZGLVertexList* first, VZGLVertexList* only)
{
    // With `only` set the loop runs once and ignores that list's next pointer. Events are seeded
    // after the last ring, once all points are in.
    for (VZGLVertexList* l = only != nullptr ? only : first; l != nullptr;
         l = only != nullptr ? nullptr : l->next) {
        for (VZGLPointNode* n = l->first; n != nullptr; n = n->next)
            dt_mesh_add_pt(tess, n->point.x, n->point.y);
        dt_mesh_end_pt(tess);
    }
    dt_tess_seed_events(tess);
}

// The returned array is separate from the tessellation state, which is cleared before returning;
// the caller takes over the array and frees it.
float* flatTriangles(YLMemoryManager* heap, VZGLVertexList* first, VZGLVertexList* only,
    VZGLFillRule rule, uint32_t* corners)
{
    DTTessData tess;
    dt_tess_init(heap, &tess);
    feedRings(&tess, first, only);
    float* out = dt_tess_tessellate(&tess, rule, corners);
    dt_tess_clear(&tess);
    return out;
}

} // namespace

// A segment has no direction here: it is attached at whichever end of the chain touches either of
// its points, and just the far point is stored. Chain A B with segment C-B becomes A B C. A result
// of 0 means that neither end touches, so the caller should try another chain.
int VZGLVertexList_add(VZGLVertexList* list, VZGLPoint p, VZGLPoint q)
{
    if (list->count == 0) {
        (void)(pushBack(list, p) && pushBack(list, q));
        return 1;
    }
    if (same(list->last->point, p)) {
        (void)pushBack(list, q);
        return 1;
    }
    if (same(list->last->point, q)) {
        (void)pushBack(list, p);
        return 1;
    }
    if (same(list->first->point, p)) {
        (void)pushFront(list, q);
        return 1;
    }
    if (same(list->first->point, q)) {
        (void)pushFront(list, p);
        return 1;
    }
    return 0;
}

int VZGLVertexListSet_add(VZGLVertexListSet* set, VZGLPoint p, VZGLPoint q)
{
    // A zero-length segment would put the same point twice in a row and start chains with no
    // extent, so it is refused.
    if (same(p, q))
        return 0;
    // The first chain that touches takes the segment. If the segment also reaches a second chain,
    // the two stay apart until VZGLVertexListSet_organize merges them.
    for (VZGLVertexList* l = set->first; l != nullptr; l = l->next)
        if (VZGLVertexList_add(l, p, q))
            return 1;
    VZGLVertexList* l = VZGLVertexListSet_newList(set);
    if (l == nullptr)
        return 0;
    return VZGLVertexList_add(l, p, q);
}

// `last` carries the most recently emitted point through the whole recursion, so the first half
// must be done before the second. A leaf emits the middle of its piece, not its ends; the outline
// therefore runs from middle to middle, and the caller has to add the curve's final end.
void hn_recursive_bezier_quad(VZGLVertexListSet* set, float x1, float y1, float x2, float y2,
    float x3, float y3, int32_t depth, VZGLPoint* last)
{
    // Splitting stops after depth 8, so a curve gives at most 256 middle points. A piece cut off
    // here emits nothing and leaves `last` alone, and the next segment bridges the gap.
    if (depth > 8)
        return;
    // Halving the control polygon three times gives the curve's point at its middle, x123 and
    // y123, which is also the shared end of the two halves.
    const float x12 = (x1 + x2) * 0.5f, y12 = (y1 + y2) * 0.5f;
    const float x23 = (x2 + x3) * 0.5f, y23 = (y2 + y3) * 0.5f;
    const float x123 = (x12 + x23) * 0.5f, y123 = (y12 + y23) * 0.5f;
    const float dx = x3 - x1, dy = y3 - y1;
    // The cross product equals the control point's distance from the chord times the chord's
    // length.
    const double d = std::fabs(double((x2 - x3) * dy - (y2 - y3) * dx));
    bool finish = false;
    if (d > 1e-20) {
        // Both sides are squared to avoid a root and a division: the test holds when the control
        // point is within 12.5 of the chord, as 12.5 squared is 156.25.
        if (d * d <= 156.25 * (double(dx) * dx + double(dy) * dy)) {
            double a = std::fabs(std::atan2(double(y3 - y2), double(x3 - x2))
                - std::atan2(double(y2 - y1), double(x2 - x1)));
            // The two directions can lie on either side of the atan2 seam: 3.1 and -3.1 differ by
            // 6.2, which folds to about 0.08.
            if (a >= M_PI)
                a = 2 * M_PI - a;
            // The bend must be under 0.2 radians, about 11 degrees. For (0,0), (10,1), (20,0) the
            // legs differ by 0.199, so the piece ends with the one point (10, 0.5).
            finish = a < 0.2;
        }
    } else {
        // Here the points are in line or the chord has no length, so distance and angle say
        // nothing. The control point's offset from the middle of the ends is used instead, which
        // keeps splitting a curve that runs far out and back.
        finish = std::fabs(x1 + x3 - 2 * x2) + std::fabs(y1 + y3 - 2 * y2) <= 100.0f;
    }
    if (finish) {
        const VZGLPoint mid{x123, y123};
        (void)VZGLVertexListSet_add(set, *last, mid);
        *last = mid;
        return;
    }
    hn_recursive_bezier_quad(set, x1, y1, x12, y12, x123, y123, depth + 1, last);
    hn_recursive_bezier_quad(set, x123, y123, x23, y23, x3, y3, depth + 1, last);
}

// Scales the curve by 0.05 on the way in, so the chains, the box and the flatness limits are all
// in scaled units. The straight flag is not looked at.
void VZGLVertexListSet_addQuadCurve(VZGLVertexListSet* set, const VZGLCurve* c)
{
    const float k = 0.05f;
    VZGLPoint last{c->sx * k, c->sy * k};
    // Computed with the same product as a curve's start, so a following curve that begins at these
    // coordinates matches exactly and continues the chain.
    const VZGLPoint end{c->ex * k, c->ey * k};
    hn_recursive_bezier_quad(
        set, c->sx * k, c->sy * k, c->cx * k, c->cy * k, end.x, end.y, 0, &last);
    (void)VZGLVertexListSet_add(set, last, end);
}

// Copies b's points onto the end of a that touches it, walking b away from the joint and skipping
// the shared point. A B C with D E C gives A B C E D. Afterwards b is emptied but still linked in
// its set.
int VZGLVertexList_mergeList(VZGLVertexList* a, VZGLVertexList* b)
{
    if (a->first == nullptr || b->first == nullptr)
        return 0;
    if (same(a->last->point, b->last->point)) {
        for (VZGLPointNode* n = b->last->prev; n != nullptr; n = n->prev)
            (void)pushBack(a, n->point);
    } else if (same(a->last->point, b->first->point)) {
        for (VZGLPointNode* n = b->first->next; n != nullptr; n = n->next)
            (void)pushBack(a, n->point);
    } else if (same(a->first->point, b->last->point)) {
        for (VZGLPointNode* n = b->last->prev; n != nullptr; n = n->prev)
            (void)pushFront(a, n->point);
    } else if (same(a->first->point, b->first->point)) {
        for (VZGLPointNode* n = b->first->next; n != nullptr; n = n->next)
            (void)pushFront(a, n->point);
    } else {
        return 0;
    }
    // VZGLVertexListSet_organize passes b on to unlinkList, which finalizes it again, so
    // finalizing must leave a list that can take a second call.
    VZGLVertexList_finalize(b);
    return 1;
}

// Turns loose chains into closed rings and computes the box; it belongs after the last segment and
// before the rings are tessellated.
void VZGLVertexListSet_organize(VZGLVertexListSet* set)
{
    if (set->count >= 2) {
        VZGLVertexList* b = set->last;
        // One backward pass is enough. A merged chain has no ends other than those of its two
        // parts, and a later chain that stayed has already been tried against both.
        while (b != nullptr && b != set->first) {
            // Read now because unlinkList frees b.
            VZGLVertexList* before = b->prev;
            for (VZGLVertexList* a = set->first; a != b; a = a->next)
                if (VZGLVertexList_mergeList(a, b)) {
                    unlinkList(set, b);
                    break;
                }
            b = before;
        }
    }
    // An inverted box lets the first point set all four sides. If no ring reaches removeSpikes, it
    // stays inverted.
    set->minX = set->minY = FLT_MAX;
    set->maxX = set->maxY = -FLT_MAX;
    for (VZGLVertexList* l = set->first; l != nullptr;) {
        VZGLVertexList* next = l->next;
        // An open chain is closed with a straight edge by repeating its first point, the form that
        // removeSpikes relies on.
        if (l->first != nullptr && !same(l->first->point, l->last->point))
            (void)pushBack(l, l->first->point);
        if (l->count >= 4)
            removeSpikes(set, l);
        // Cuts a fold that still lies across the ring's start. The loop is needed because one cut
        // can bring up the next: A B C D E C B A shrinks to C D E C.
        while (l->count >= 4 && same(l->first->next->point, l->last->prev->point)) {
            unlinkNode(l, l->last);
            unlinkNode(l, l->first);
        }
        // A triangle needs three corners plus the closing copy, so fewer than four nodes enclose
        // nothing. The second test drops a chain whose closing point could not be added.
        if (l->count < 4 || !same(l->first->point, l->last->point))
            unlinkList(set, l);
        l = next;
    }
}

// If the record cannot be allocated, words stays null and VZGLCurveList_add refuses curves. The
// page table is made on the first append; 64 pages of 64 words hold 585 whole curves before it has
// to grow.
void VZGLCurveList_initialize(VZGLCurveList* list, YLMemoryManager* heap)
{
    list->heap = heap;
    list->count = 0;
    list->words = static_cast<VZGLWordArray*>(
        YLMemoryManager::allocClear(heap, uint32_t(sizeof(VZGLWordArray))));
    if (list->words != nullptr) {
        list->words->growth = 64;
        list->words->heap = heap;
    }
}

// Pages go before the table that points to them, and the table before its record. The reset fields
// make a second call harmless.
void VZGLCurveList_finalize(VZGLCurveList* list)
{
    if (list->words != nullptr) {
        for (uint32_t i = 0; i < list->words->pagesInUse; ++i)
            YLMemoryManager::free(list->words->pages[i]);
        if (list->words->pages != nullptr)
            YLMemoryManager::free(list->words->pages);
        YLMemoryManager::free(list->words);
    }
    list->words = nullptr;
    list->count = 0;
}

// A curve takes seven words: six floats stored bit for bit, so they come back unchanged, then the
// straight flag.
int VZGLCurveList_add(VZGLCurveList* list, const VZGLCurve* c)
{
    if (list->words == nullptr)
        return 0;
    const uint32_t before = list->words->count;
    const uint32_t words[7] = {std::bit_cast<uint32_t>(c->sx), std::bit_cast<uint32_t>(c->sy),
        std::bit_cast<uint32_t>(c->cx), std::bit_cast<uint32_t>(c->cy),
        std::bit_cast<uint32_t>(c->ex), std::bit_cast<uint32_t>(c->ey), c->straight};
    for (uint32_t w : words)
        if (!appendWord(list->words, w)) {
            list->words->count = before; // a curve is stored whole or not at all
            return 0;
        }
    ++list->count;
    return 1;
}

// Does no checking: n must be below the list's count, which also implies that words is not null.
void VZGLCurveList_get(const VZGLCurveList* list, uint32_t n, VZGLCurve* c)
{
    const VZGLWordArray* a = list->words;
    // Curves can straddle pages, so each word is looked up on its own: curve 9 starts at word 63,
    // the last slot of page 0, and continues in page 1.
    const uint32_t w = 7 * n;
    c->sx = std::bit_cast<float>(*wordAt(a, w));
    c->sy = std::bit_cast<float>(*wordAt(a, w + 1));
    c->cx = std::bit_cast<float>(*wordAt(a, w + 2));
    c->cy = std::bit_cast<float>(*wordAt(a, w + 3));
    c->ex = std::bit_cast<float>(*wordAt(a, w + 4));
    c->ey = std::bit_cast<float>(*wordAt(a, w + 5));
    c->straight = uint8_t(*wordAt(a, w + 6) & 0xFF);
}

// reach-kept: flat triangle lists; the GL shapes take indexed ones
void VZGLTriangleList_initialize(VZGLTriangleList* list, YLMemoryManager* heap)
{
    *list = VZGLTriangleList{heap, nullptr, nullptr, 0};
}

void VZGLTriangleList_finalize(VZGLTriangleList* list)
{
    if (list->corners != nullptr)
        YLMemoryManager::free(list->corners);
    list->corners = nullptr;
    list->cornerCount = 0;
}

// reach-kept: flat triangle lists; the GL shapes take indexed ones
void VZGLTriangleListSet_initialize(VZGLTriangleListSet* set, YLMemoryManager* heap)
{
    *set = VZGLTriangleListSet{heap, nullptr};
}

// reach-kept: flat triangle lists; the GL shapes take indexed ones
void VZGLTriangleListSet_finalize(VZGLTriangleListSet* set)
{
    for (VZGLTriangleList* l = set->first; l != nullptr;) {
        VZGLTriangleList* next = l->next;
        VZGLTriangleList_finalize(l);
        YLMemoryManager::free(l);
        l = next;
    }
    set->first = nullptr;
}

void VZGLIdxTriangleList_initialize(VZGLIdxTriangleList* list, YLMemoryManager* heap)
{
    *list = VZGLIdxTriangleList{heap, nullptr, nullptr, 0, 0, 0};
}

// With uploaded set, the two pointers are dropped without being freed, so the heap blocks must
// have been dealt with before the flag is set. The heap pointer survives the reset.
void VZGLIdxTriangleList_finalize(VZGLIdxTriangleList* list)
{
    if (!list->uploaded) {
        if (list->vertices != nullptr)
            YLMemoryManager::free(list->vertices);
        if (list->indices != nullptr)
            YLMemoryManager::free(list->indices);
    }
    *list = VZGLIdxTriangleList{list->heap, nullptr, nullptr, 0, 0, 0};
}

// reach-kept: stencil point arrays; nothing here asks for them
void VZGLStencilVtxData_initialize(VZGLStencilVtxData* data, YLMemoryManager* heap)
{
    *data = VZGLStencilVtxData{heap, nullptr, nullptr, nullptr, 0};
    // Room for the four corners of the box. It may be null, which both the filling and the
    // finalizing code test for.
    data->bounds = static_cast<float*>(YLMemoryManager::allocClear(heap, 8 * sizeof(float)));
}

// reach-kept: stencil point arrays; nothing here asks for them
void VZGLStencilVtxData_finalize(VZGLStencilVtxData* data)
{
    // Single entries can be null where a ring's allocation failed, hence the test inside the loop.
    if (data->rings != nullptr) {
        for (uint32_t i = 0; i < data->ringCount; ++i)
            if (data->rings[i] != nullptr)
                YLMemoryManager::free(data->rings[i]);
        YLMemoryManager::free(data->rings);
    }
    if (data->ringSizes != nullptr)
        YLMemoryManager::free(data->ringSizes);
    if (data->bounds != nullptr)
        YLMemoryManager::free(data->bounds);
    *data = VZGLStencilVtxData{data->heap, nullptr, nullptr, nullptr, 0};
}

namespace {

// The boundary of an indexed triangulation as one ring of vertex numbers, in its order: false
// unless every vertex lies on one closed chain of the edges that only one triangle has (a
// polygon without holes, inner vertices or pieces apart) and the triangles that share an edge
// run it opposite ways (they all turn alike).
bool boundaryRing(const uint16_t* indices, uint32_t indexCount, uint32_t vertexCount,
    YLMemoryManager* heap, uint16_t* ring)
{
    const uint32_t triangles = indexCount / 3;
    // A simple polygon with n corners and no inner vertices always splits into n - 2 triangles, so
    // other counts are turned away before any allocation.
    if (triangles + 2 != vertexCount)
        return false;
    // Every directed edge as (lower end, upper end, from, to), sorted: an undirected edge
    // found once lies on the boundary, twice inside.
    auto* edges = static_cast<uint64_t*>(
        YLMemoryManager::alloc(heap, uint32_t(indexCount * sizeof(uint64_t))));
    auto* next = static_cast<int32_t*>(
        YLMemoryManager::alloc(heap, uint32_t(vertexCount * sizeof(int32_t))));
    bool ok = edges != nullptr && next != nullptr;
    if (ok) {
        for (uint32_t t = 0; t < triangles; ++t)
            for (uint32_t k = 0; k < 3; ++k) {
                const uint64_t a = indices[3 * t + k], b = indices[3 * t + (k + 1) % 3];
                const uint64_t lo = a < b ? a : b, hi = a < b ? b : a;
                // Edge 5 to 2 is packed as 2, 5, 5, 2 and its opposite as 2, 5, 2, 5. The equal
                // upper halves make them neighbours after sorting, while the lower halves keep the
                // direction.
                edges[3 * t + k] = lo << 48 | hi << 32 | a << 16 | b;
            }
        std::sort(edges, edges + indexCount);
        for (uint32_t v = 0; v < vertexCount; ++v)
            next[v] = -1;
        for (uint32_t i = 0; i < indexCount && ok;) {
            uint32_t j = i + 1;
            while (j < indexCount && edges[j] >> 32 == edges[i] >> 32)
                ++j;
            const uint32_t a = uint32_t(edges[i] >> 16) & 0xFFFF, b = uint32_t(edges[i]) & 0xFFFF;
            if (j - i == 1) {
                // The range test guards the write to next. A second boundary edge leaving the same
                // vertex means that pieces touch at a point, which is not a single ring.
                ok = a < vertexCount && b < vertexCount && next[a] == -1;
                if (ok)
                    next[a] = int32_t(b);
            } else {
                // An inner edge must occur exactly twice, once in each direction; equal lower
                // halves would mean that the two triangles turn opposite ways.
                ok = j - i == 2 && (edges[i] & 0xFFFFFFFF) != (edges[i + 1] & 0xFFFFFFFF);
            }
            i = j;
        }
    }
    if (ok) {
        // The walk starts at vertex 0 and must return there after visiting all vertices. Coming
        // back early means several loops, and the length limit stops a walk that never returns and
        // keeps writes inside ring.
        uint32_t length = 0, v = 0;
        do {
            ring[length++] = uint16_t(v);
            if (next[v] < 0)
                break;
            v = uint32_t(next[v]);
        } while (v != 0 && length < vertexCount);
        ok = v == 0 && length == vertexCount;
    }
    if (edges != nullptr)
        YLMemoryManager::free(edges);
    if (next != nullptr)
        YLMemoryManager::free(next);
    return ok;
}

// True when the ring (x, y at the start of each `stride`-float vertex) turns the same way
// at every corner, never straight, and goes round once (its direction in x changes twice).
bool strictlyConvex(const float* v, uint32_t stride, const uint16_t* ring, uint32_t n)
{
    int sign = 0, xTurns = 0, lastDx = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const float* a = v + size_t(ring[i]) * stride;
        const float* b = v + size_t(ring[(i + 1) % n]) * stride;
        const float* c = v + size_t(ring[(i + 2) % n]) * stride;
        const double cross = (double(b[0]) - a[0]) * (double(c[1]) - b[1])
            - (double(b[1]) - a[1]) * (double(c[0]) - b[0]);
        const int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        // Rejects a straight corner or a change of turn. A NaN coordinate fails both comparisons
        // above, gives 0 and is rejected as well.
        if (s == 0 || (sign != 0 && s != sign))
            return false;
        sign = s;
        const int dx = b[0] > a[0] ? 1 : b[0] < a[0] ? -1 : 0;
        // Vertical edges have no direction in x and are skipped, so they neither count as a change
        // nor hide one.
        if (dx != 0) {
            if (lastDx != 0 && dx != lastDx)
                ++xTurns;
            lastDx = dx;
        }
    }
    // The change back across the ring's start.
    for (uint32_t i = 0; i < n; ++i) {
        // The first edge that moves in x is compared with the last one, closing the count round
        // the ring.
        const float* a = v + size_t(ring[i]) * stride;
        const float* b = v + size_t(ring[(i + 1) % n]) * stride;
        const int dx = b[0] > a[0] ? 1 : b[0] < a[0] ? -1 : 0;
        if (dx != 0) {
            if (dx != lastDx)
                ++xTurns;
            break;
        }
    }
    // A five-pointed star drawn in one stroke also turns one way at each corner, but it goes round
    // twice and changes direction in x four times.
    return xTurns <= 2;
}

// A convex polygon's triangles as ears cut round the ring, then round the ring of the
// remaining corners, until one triangle is left: the diagonals stay short, so the triangles
// are far from the long slivers a sweep leaves across a round shape (the rasterizer's cost
// follows the blocks each triangle touches). Every triangle keeps the ring's turn.
void earRings(uint16_t* ring, uint32_t n, uint16_t* out)
{
    // Overwrites ring as it goes; out needs room for (n - 2) * 3 indices. Six corners give 0 1 2,
    // 2 3 4, 4 5 0 and then 0 2 4 from the kept ones.
    uint32_t k = 0;
    while (n > 3) {
        uint32_t kept = 0;
        uint32_t i = 0;
        for (; i + 2 < n; i += 2) {
            out[k++] = ring[i];
            out[k++] = ring[i + 1];
            out[k++] = ring[i + 2];
            // The write position never passes the read position, so compacting in place loses no
            // corner. ring[0] is rewritten with itself, so the closing ear can still use it.
            ring[kept++] = ring[i];
        }
        if (i + 2 == n) { // an even ring: the last ear closes over the first corner
            out[k++] = ring[i];
            out[k++] = ring[i + 1];
            out[k++] = ring[0];
            ring[kept++] = ring[i];
        } else { // an odd ring: its last corner stays
            ring[kept++] = ring[i];
        }
        n = kept;
    }
    // A ring of four is cut whole by its pass (two ears, two corners kept); only an odd pass
    // leaves a last triangle.
    if (n == 3) {
        out[k++] = ring[0];
        out[k++] = ring[1];
        out[k++] = ring[2];
    }
}

// A single convex ring's triangles cut again as ears (the vertices and so the pixels covered
// stay those of the sweep); any other triangulation is left as it is.
void reshapeConvex(VZGLIdxTriangleList* out, uint32_t stride, YLMemoryManager* heap)
{
    const uint32_t n = out->vertexCount;
    // Below five corners there is nothing to gain. The index count must match exactly because
    // earRings writes its (n - 2) * 3 indices over the existing array.
    if (out->indices == nullptr || out->vertices == nullptr || n < 5
        || out->indexCount != (n - 2) * 3)
        return;
    auto* ring
        = static_cast<uint16_t*>(YLMemoryManager::alloc(heap, uint32_t(n * sizeof(uint16_t))));
    if (ring == nullptr)
        return;
    // The indices are overwritten only after both tests have passed; otherwise, or without scratch
    // memory, the tessellator's triangles stay.
    if (boundaryRing(out->indices, out->indexCount, n, heap, ring)
        && strictlyConvex(out->vertices, stride, ring, n))
        earRings(ring, n, out->indices);
    YLMemoryManager::free(ring);
}

} // namespace

// Writes at most `most` corners of a single convex polygon and returns how many, or 0 for other
// shapes. Picking corners of a convex ring in order gives a polygon that lies inside it.
uint32_t VZGLTri_innerRing(
    const VZGLIdxTriangleList* t, uint32_t stride, float (*points)[2], uint32_t most)
{
    const uint32_t n = t->vertexCount;
    if (t->uploaded || t->vertices == nullptr || t->indices == nullptr || n < 3
        || t->indexCount != (n - 2) * 3 || most < 3)
        return 0;
    auto* ring
        = static_cast<uint16_t*>(YLMemoryManager::alloc(t->heap, uint32_t(n * sizeof(uint16_t))));
    if (ring == nullptr)
        return 0;
    const float* v = t->vertices;
    uint32_t kept = 0;
    if (boundaryRing(t->indices, t->indexCount, n, t->heap, ring)
        && strictlyConvex(v, stride, ring, n)) {
        // Corners spread evenly along the ring: a flattened curve has its corners about as
        // far apart in turn, so they span most of the ring's area.
        kept = n < most ? n : most;
        for (uint32_t k = 0; k < kept; ++k) {
            // With 10 corners and 4 wanted this picks ring positions 0, 2, 5 and 7. As kept is at
            // most n, no corner is taken twice; the product is formed in 64 bits so it cannot
            // overflow.
            const float* p = v + size_t(ring[uint64_t(k) * n / kept]) * stride;
            points[k][0] = p[0];
            points[k][1] = p[1];
        }
    }
    YLMemoryManager::free(ring);
    return kept;
}

// The result is 1 whatever the tessellator produced, so a caller has to look at the counts and
// arrays in out.
int VZGLTri_makeListSet_Index(
    VZGLVertexListSet* set, VZGLIdxTriangleList* out, VZGLFillRule rule, uint8_t textureSlot)
{
    DTTessData tess;
    dt_tess_init(set->heap, &tess);
    feedRings(&tess, set->first, nullptr);
    dt_tess_tessellate_withIndex(&tess, rule, &out->vertexCount, &out->indexCount, &out->vertices,
        &out->indices, textureSlot);
    dt_tess_clear(&tess);
    // The stride must agree with the vertex layout just requested: four floats per vertex with a
    // texture slot, otherwise two, with x and y first.
    reshapeConvex(out, textureSlot ? 4 : 2, set->heap);
    return 1;
}

// reach-kept: flat triangle lists; the GL shapes take indexed ones
int VZGLTri_makeListSet(VZGLVertexListSet* set, VZGLTriangleList* out, VZGLFillRule rule)
{
    uint32_t corners = 0;
    float* c = flatTriangles(set->heap, set->first, nullptr, rule, &corners);
    // Without a result out keeps what it held, and the return value is 1 all the same.
    if (c != nullptr) {
        out->corners = c;
        out->cornerCount = corners;
    }
    return 1;
}

// reach-kept: flat triangle lists; the GL shapes take indexed ones
int VZGLTri_makeList(VZGLVertexList* list, VZGLTriangleList* out, VZGLFillRule rule)
{
    uint32_t corners = 0;
    float* c = flatTriangles(list->heap, nullptr, list, rule, &corners);
    if (c != nullptr) {
        out->corners = c;
        out->cornerCount = corners;
    }
    return 1;
}

// reach-kept: flat triangle lists; the GL shapes take indexed ones
int VZGLTri_makeStrokeListSet(VZGLVertexListSet* set, VZGLTriangleListSet* out, VZGLFillRule rule)
{
    // New lists go behind those already in the set. Each ring is tessellated alone, so overlapping
    // rings do not affect one another under the fill rule.
    VZGLTriangleList* tail = out->first;
    while (tail != nullptr && tail->next != nullptr)
        tail = tail->next;
    for (VZGLVertexList* l = set->first; l != nullptr; l = l->next) {
        auto* t = static_cast<VZGLTriangleList*>(
            YLMemoryManager::alloc(set->heap, uint32_t(sizeof(VZGLTriangleList))));
        if (t == nullptr)
            break;
        // The block is not cleared on allocation, so this must come before the list is linked or
        // filled.
        VZGLTriangleList_initialize(t, set->heap);
        (void)VZGLTri_makeList(l, t, rule);
        if (tail != nullptr)
            tail->next = t;
        else
            out->first = t;
        tail = t;
    }
    return 1;
}

// reach-kept: stencil point arrays; nothing here asks for them
void VZGLTri_makeStencilVtxSet(VZGLVertexListSet* set, VZGLStencilVtxData* data)
{
    YLMemoryManager* heap = data->heap;
    data->ringCount = set->count;
    // The extra byte keeps the request above zero for an empty set, so a null result here means
    // failure.
    data->rings = static_cast<float**>(
        YLMemoryManager::allocClear(heap, uint32_t(set->count * sizeof(float*) + 1)));
    data->ringSizes = static_cast<uint32_t*>(
        YLMemoryManager::allocClear(heap, uint32_t(set->count * sizeof(uint32_t) + 1)));
    if (data->rings == nullptr || data->ringSizes == nullptr) {
        data->ringCount = 0;
        return;
    }
    uint32_t i = 0;
    for (VZGLVertexList* l = set->first; l != nullptr && i < set->count; l = l->next, ++i) {
        auto* a = static_cast<float*>(
            YLMemoryManager::alloc(heap, uint32_t(l->count * 2 * sizeof(float) + 1)));
        // The slot keeps its null pointer and zero size, and the loop still advances, so later
        // rings stay at the index of their list.
        if (a == nullptr)
            continue;
        uint32_t k = 0;
        for (VZGLPointNode* n = l->first; n != nullptr; n = n->next) {
            a[k++] = n->point.x;
            a[k++] = n->point.y;
        }
        data->rings[i] = a;
        data->ringSizes[i] = l->count;
    }
    // The corners come from the box that VZGLVertexListSet_organize computed, so that must have
    // run first.
    if (data->bounds != nullptr) {
        const float b[8] = {
            set->minX, set->minY, set->minX, set->maxY, set->maxX, set->minY, set->maxX, set->maxY};
        std::memcpy(data->bounds, b, sizeof b);
    }
}
