// Vertex lists and the polyline outline stroker. One side of a stroke is built at the tail of
// the list, the other at its head, so that the list read from head to tail walks once around.
#include "VZGLVertexList.h"

#include <cmath>

namespace {

bool samePoint(const VZGLPoint& a, const VZGLPoint& b) { return a.x == b.x && a.y == b.y; }

VZGLPointNode* newNode(YLMemoryManager* heap, const VZGLPoint& q)
{
    auto* node = static_cast<VZGLPointNode*>(YLMemoryManager::alloc(heap, sizeof(VZGLPointNode)));
    if (node != nullptr)
        *node = VZGLPointNode{nullptr, nullptr, q};
    return node;
}

constexpr float kHalfTurn = 3.1415925f;

} // namespace

void VZGLVertexListSet_initialize(VZGLVertexListSet* set, YLMemoryManager* heap)
{
    *set = VZGLVertexListSet{heap, nullptr, nullptr, 0, 0, 0, 0, 0};
}

void VZGLVertexListSet_finalize(VZGLVertexListSet* set)
{
    for (VZGLVertexList* list = set->first; list != nullptr;) {
        VZGLVertexList* next = list->next;
        VZGLVertexList_finalize(list);
        YLMemoryManager::free(list);
        list = next;
    }
    set->first = set->last = nullptr;
    set->count = 0;
}

VZGLVertexList* VZGLVertexListSet_newList(VZGLVertexListSet* set)
{
    auto* list
        = static_cast<VZGLVertexList*>(YLMemoryManager::alloc(set->heap, sizeof(VZGLVertexList)));
    if (list == nullptr)
        return nullptr;
    VZGLVertexList_initialize(list, set->heap);
    list->prev = set->last;
    if (set->last != nullptr)
        set->last->next = list;
    else
        set->first = list;
    set->last = list;
    set->count += 1;
    return list;
}

void VZGLVertexList_initialize(VZGLVertexList* list, YLMemoryManager* heap)
{
    *list = VZGLVertexList{heap, nullptr, nullptr, nullptr, nullptr, 0};
}

void VZGLVertexList_finalize(VZGLVertexList* list)
{
    for (VZGLPointNode* n = list->first; n != nullptr;) {
        VZGLPointNode* next = n->next;
        YLMemoryManager::free(n);
        n = next;
    }
    list->first = list->last = nullptr;
    list->count = 0;
}

void VZGLVertexList_removeTail(VZGLVertexList* list)
{
    VZGLPointNode* n = list->last;
    if (n == nullptr || n->prev == nullptr)
        return;
    list->last = n->prev;
    list->last->next = nullptr;
    list->count -= 1;
    YLMemoryManager::free(n);
}

void VZGLVertexList_removeHead(VZGLVertexList* list)
{
    VZGLPointNode* n = list->first;
    if (n == nullptr || n->next == nullptr)
        return;
    list->first = n->next;
    list->first->prev = nullptr;
    list->count -= 1;
    YLMemoryManager::free(n);
}

int VZGLVertexList_addTail(VZGLVertexList* list, const VZGLPoint* p, VZGLPoint* q, bool replace)
{
    if (p != nullptr && samePoint(*p, *q)) {
        if (!replace) {
            *q = *p;
            return 0;
        }
        VZGLVertexList_removeTail(list);
    }
    if (list->last != nullptr && samePoint(list->last->point, *q))
        return 0;
    VZGLPointNode* node = newNode(list->heap, *q);
    if (node == nullptr)
        return 0;
    node->prev = list->last;
    if (list->last != nullptr)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    list->count += 1;
    return 1;
}

int VZGLVertexList_addHead(VZGLVertexList* list, const VZGLPoint* p, VZGLPoint* q, bool replace)
{
    if (p != nullptr && samePoint(*p, *q)) {
        if (!replace) {
            *q = *p;
            return 0;
        }
        VZGLVertexList_removeHead(list);
    }
    VZGLPointNode* node = newNode(list->heap, *q);
    if (node == nullptr)
        return 0;
    node->next = list->first;
    if (list->first != nullptr)
        list->first->prev = node;
    else
        list->last = node;
    list->first = node;
    list->count += 1;
    return 1;
}

namespace {
// Angular step of the round parts: about one pixel along the circle.
float roundStep(float hw) { return 1.0f / std::fmax(std::fabs(hw), 0.5f); }
const VZGLPoint* tailPoint(const VZGLVertexList* list)
{
    return list->last ? &list->last->point : nullptr;
}
const VZGLPoint* headPoint(const VZGLVertexList* list)
{
    return list->first ? &list->first->point : nullptr;
}
} // namespace

void yl_stroke_cap(VZGLVertexList* list, VZGLPoint P, VZGLPoint Q, float distance, float hw,
    int start, VZGLPoint* A, VZGLPoint* B)
{
    if (distance == 0)
        distance = 1;
    VZGLPoint d{hw * (Q.x - P.x) / distance, hw * (Q.y - P.y) / distance};
    float a0 = std::atan2(d.x, -d.y);
    float s = roundStep(hw);
    if (start)
        *A = VZGLPoint{P.x + hw * std::cos(a0), P.y + hw * std::sin(a0)};
    VZGLPoint first = *A;
    VZGLVertexList_addTail(list, start ? nullptr : tailPoint(list), &first, true);
    // A start cap has placed its first point; an end cap begins its round part on the tail side.
    for (float a = start ? a0 + s : a0; a < a0 + kHalfTurn; a += s) {
        VZGLPoint c{P.x + hw * std::cos(a), P.y + hw * std::sin(a)};
        VZGLVertexList_addTail(list, tailPoint(list), &c, false);
    }
    VZGLPoint end{P.x + d.y, P.y - d.x};
    VZGLVertexList_addTail(list, tailPoint(list), &end, true);
    *B = end;
}

void yl_stroke_arc(VZGLVertexList* list, VZGLPoint P0, VZGLPoint P1, VZGLPoint P2, float length0,
    float length1, float hw, VZGLPoint* A, VZGLPoint* B)
{
    if (length0 == 0 || length1 == 0)
        return;
    VZGLPoint a{hw * (P1.x - P0.x) / length0, hw * (P1.y - P0.y) / length0};
    VZGLPoint b{hw * (P2.x - P1.x) / length1, hw * (P2.y - P1.y) / length1};
    float alpha = std::atan2(-a.x, a.y);
    float beta = std::atan2(-b.x, b.y);
    float delta = alpha - beta;
    if (std::fabs(delta) < 0.001f)
        return;
    const float s = roundStep(hw);
    const float r = std::fabs(hw);
    bool firstCase = (delta > 0 && delta < kHalfTurn) || delta < -kHalfTurn;
    // Inner corner: the intersection of the two offset lines on the inner side, or both offset
    // points when the corner would cut through the stroke.
    auto innerCorner = [&](VZGLPoint from, VZGLPoint p1a, VZGLPoint p1b, VZGLPoint p2b, bool tail) {
        VZGLPoint X;
        bool added = false;
        if (yl_math_is_intersected_x(
                from.x, from.y, p1a.x, p1a.y, p1b.x, p1b.y, p2b.x, p2b.y, &X)) {
            float len = std::hypot(X.x - P1.x, X.y - P1.y);
            if (len > 0) {
                VZGLPoint u{hw * (X.x - P1.x) / len, hw * (X.y - P1.y) / len};
                VZGLPoint q0{P0.x + u.x, P0.y + u.y}, q2{P2.x + u.x, P2.y + u.y};
                if (!evalIntersectLine(&X, &P1, &q0, &q2)) {
                    if (tail)
                        VZGLVertexList_addTail(list, tailPoint(list), &X, false);
                    else
                        VZGLVertexList_addHead(list, headPoint(list), &X, false);
                    added = true;
                }
            }
        }
        if (!added) {
            VZGLPoint c1 = p1a, c2 = p1b;
            if (tail) {
                VZGLVertexList_addTail(list, tailPoint(list), &c1, false);
                VZGLVertexList_addTail(list, tailPoint(list), &c2, false);
            } else {
                VZGLVertexList_addHead(list, headPoint(list), &c1, false);
                VZGLVertexList_addHead(list, headPoint(list), &c2, false);
            }
        }
    };
    if (firstCase) {
        if (alpha < beta)
            beta -= 6.283185f;
        alpha += kHalfTurn;
        beta += kHalfTurn;
        for (float t = alpha; beta < t; t -= s) {
            VZGLPoint c{P1.x + r * std::cos(t), P1.y + r * std::sin(t)};
            VZGLVertexList_addHead(list, headPoint(list), &c, false);
        }
        VZGLPoint nb{P1.x - b.y, P1.y + b.x};
        VZGLVertexList_addHead(list, headPoint(list), &nb, true);
        *B = nb;
        innerCorner(*A, VZGLPoint{P1.x + a.y, P1.y - a.x}, VZGLPoint{P1.x + b.y, P1.y - b.x},
            VZGLPoint{P2.x + b.y, P2.y - b.x}, true);
        *A = VZGLPoint{P1.x + b.y, P1.y - b.x};
    } else {
        if (alpha > beta)
            beta += 6.283185f;
        for (float t = alpha; t < beta; t += s) {
            VZGLPoint c{P1.x + r * std::cos(t), P1.y + r * std::sin(t)};
            VZGLVertexList_addTail(list, tailPoint(list), &c, false);
        }
        VZGLPoint na{P1.x + b.y, P1.y - b.x};
        VZGLVertexList_addTail(list, tailPoint(list), &na, true);
        *A = na;
        innerCorner(*B, VZGLPoint{P1.x - a.y, P1.y + a.x}, VZGLPoint{P1.x - b.y, P1.y + b.x},
            VZGLPoint{P2.x - b.y, P2.y + b.x}, false);
        *B = VZGLPoint{P1.x - b.y, P1.y + b.x};
    }
}

int yl_math_is_intersected_x(
    float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, VZGLPoint* out)
{
    double denom = double(y3 - y2) * (x1 - x0) - double(x3 - x2) * (y1 - y0);
    if (std::fabs(denom) < 1.52588e-5)
        return 0;
    double ua = (double(y0 - y2) * (x3 - x2) - double(x0 - x2) * (y3 - y2)) / denom;
    out->x = static_cast<float>(x0 + ua * (x1 - x0));
    out->y = static_cast<float>(y0 + ua * (y1 - y0));
    return 1;
}

int isCrossBB(const VZGLPoint* p1, const VZGLPoint* p2, const VZGLPoint* p3, const VZGLPoint* p4)
{
    auto mn = [](float a, float b) { return a < b ? a : b; };
    auto mx = [](float a, float b) { return a > b ? a : b; };
    return mx(p1->x, p2->x) >= mn(p3->x, p4->x) && mx(p3->x, p4->x) >= mn(p1->x, p2->x)
        && mx(p1->y, p2->y) >= mn(p3->y, p4->y) && mx(p3->y, p4->y) >= mn(p1->y, p2->y);
}

float yl_math_get_pt_location_x(float x0, float y0, float x1, float y1, float px, float py)
{
    return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
}

int evalIntersectLine(
    const VZGLPoint* p1, const VZGLPoint* p2, const VZGLPoint* p3, const VZGLPoint* p4)
{
    if (!isCrossBB(p1, p2, p3, p4))
        return 0;
    float s3 = yl_math_get_pt_location_x(p1->x, p1->y, p2->x, p2->y, p3->x, p3->y);
    float s4 = yl_math_get_pt_location_x(p1->x, p1->y, p2->x, p2->y, p4->x, p4->y);
    float s1 = yl_math_get_pt_location_x(p3->x, p3->y, p4->x, p4->y, p1->x, p1->y);
    float s2 = yl_math_get_pt_location_x(p3->x, p3->y, p4->x, p4->y, p2->x, p2->y);
    return s3 * s4 <= 0 && s1 * s2 <= 0;
}

// reach-kept: line lists are built by renderers outside the runtime for the stroker.
void VZGLLineList_initialize(VZGLLineList* list, YLMemoryManager* heap)
{
    *list = VZGLLineList{heap, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
}

// reach-kept: line lists are built by renderers outside the runtime for the stroker.
void VZGLLineList_finalize(VZGLLineList* list)
{
    for (VZGLPointNode* n = list->first; n != nullptr;) {
        VZGLPointNode* next = n->next;
        YLMemoryManager::free(n);
        n = next;
    }
    list->first = list->last = nullptr;
    list->count = 0;
}

// reach-kept: line lists are built by renderers outside the runtime for the stroker.
void VZGLLineListSet_initialize(VZGLLineListSet* set, YLMemoryManager* heap)
{
    *set = VZGLLineListSet{heap, nullptr, nullptr, 0};
}

// reach-kept: line lists are built by renderers outside the runtime for the stroker.
void VZGLLineListSet_finalize(VZGLLineListSet* set)
{
    for (VZGLLineList* list = set->first; list != nullptr;) {
        VZGLLineList* next = list->next;
        VZGLLineList_finalize(list);
        YLMemoryManager::free(list);
        list = next;
    }
    set->first = set->last = nullptr;
    set->count = 0;
}

// reach-kept: line lists are built by renderers outside the runtime for the stroker.
VZGLLineList* VZGLLineListSet_newLineList(VZGLLineListSet* set, void* userData)
{
    auto* list
        = static_cast<VZGLLineList*>(YLMemoryManager::alloc(set->heap, sizeof(VZGLLineList)));
    if (list == nullptr)
        return nullptr;
    VZGLLineList_initialize(list, set->heap);
    list->userData = userData;
    if (set->last != nullptr)
        set->last->next = list;
    else
        set->first = list;
    set->last = list;
    set->count += 1;
    return list;
}

// reach-kept: line lists are built by renderers outside the runtime for the stroker.
void VZGLLineList_removeTail(VZGLLineList* list)
{
    VZGLPointNode* n = list->last;
    if (n == nullptr || n->prev == nullptr)
        return;
    list->last = n->prev;
    list->last->next = nullptr;
    list->count -= 1;
    YLMemoryManager::free(n);
}

// reach-kept: line lists are built by renderers outside the runtime for the stroker.
int VZGLLineList_addTail(VZGLLineList* list, const VZGLPoint* p, VZGLPoint* q, bool replace)
{
    if (p != nullptr && samePoint(*p, *q)) {
        if (!replace) {
            *q = *p;
            return 0;
        }
        VZGLLineList_removeTail(list);
    }
    if (list->last != nullptr && samePoint(list->last->point, *q))
        return 0;
    VZGLPointNode* node = newNode(list->heap, *q);
    if (node == nullptr)
        return 0;
    node->prev = list->last;
    if (list->last != nullptr)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    list->count += 1;
    return 1;
}

void Intersect(Vertex2f a, Vertex2f b, Vertex2f c, Vertex2f d, Vertex2f* out)
{
    // Determinants of the two lines, then Cramer's rule.
    const double d1 = double(a.x) * b.y - double(a.y) * b.x;
    const double d2 = double(c.x) * d.y - double(c.y) * d.x;
    const double abx = double(a.x) - b.x, aby = double(a.y) - b.y;
    const double cdx = double(c.x) - d.x, cdy = double(c.y) - d.y;
    const double den = abx * cdy - aby * cdx;
    out->x = static_cast<float>((d1 * cdx - abx * d2) / den);
    out->y = static_cast<float>((d1 * cdy - aby * d2) / den);
}

namespace {

float segmentLength(const VZGLPoint& p, const VZGLPoint& q)
{
    return static_cast<float>(
        std::sqrt(double(q.x - p.x) * (q.x - p.x) + double(q.y - p.y) * (q.y - p.y)));
}

// The outline of the polyline from `first` (at least two nodes) into a new list on the heap.
VZGLVertexList* strokePolyline(YLMemoryManager* heap, const VZGLPointNode* first, int32_t width)
{
    const float h = static_cast<float>(width < 20 ? 20 : width) * 0.05f * 0.5f;
    auto* list = static_cast<VZGLVertexList*>(YLMemoryManager::alloc(heap, sizeof(VZGLVertexList)));
    if (list == nullptr)
        return nullptr;
    VZGLVertexList_initialize(list, heap);
    const VZGLPointNode* n1 = first->next;
    VZGLPoint p0 = first->point, p1 = n1->point, A{}, B{};
    float l01 = segmentLength(p0, p1);
    // The running point on the tail side is A, the one on the head side B. The start cap's
    // first point is the head side's start and its last the tail side's, so it takes the two in
    // swapped roles; the end cap goes on from the tail side and closes on the head side.
    yl_stroke_cap(list, p0, p1, l01, h, 1, &B, &A);
    for (const VZGLPointNode* n2 = n1->next; n2 != nullptr; n2 = n2->next) {
        const VZGLPoint p2 = n2->point;
        const float l12 = segmentLength(p1, p2);
        yl_stroke_arc(list, p0, p1, p2, l01, l12, h, &A, &B);
        p0 = p1;
        p1 = p2;
        l01 = l12;
    }
    yl_stroke_cap(list, p1, p0, l01, h, 0, &A, &B);
    return list;
}

} // namespace

VZGLVertexList* HNStroke_ListToStroke(const VZGLLineList* line, int32_t width)
{
    if (line == nullptr || line->first == nullptr || line->first->next == nullptr)
        return nullptr;
    return strokePolyline(line->heap, line->first, width);
}

// reach-kept: line-list outline stroker; the deliverable strokes no line lists (see README)
void HNStroke_ListSetToStroke(VZGLVertexListSet* set, int32_t width)
{
    VZGLVertexListSet out;
    VZGLVertexListSet_initialize(&out, set->heap);
    for (VZGLVertexList* line = set->first; line != nullptr; line = line->next) {
        if (line->count < 2)
            break;
        VZGLVertexList* list = strokePolyline(set->heap, line->first, width);
        if (list == nullptr)
            break;
        list->prev = out.last;
        if (out.last != nullptr)
            out.last->next = list;
        else
            out.first = list;
        out.last = list;
        out.count += 1;
    }
    VZGLVertexListSet_finalize(set);
    *set = out;
}
