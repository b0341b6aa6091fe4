// One event of the tessellator's left-to-right sweep: merging coincident vertices, renewing the
// crossing counts of the active edges, closing and classifying the regions that end at the
// event, the diagonals that keep every region monotone, inserting the edges that leave to the
// right (splitting crossings) and removing those that end. The active edges are an AVL tree.
#include <cmath>

#include "DTTess.h"
#include "YLMemoryManager.h"

namespace {

// Restarts of one event beyond which the event goes on without another (a guard against a
// point that keeps falling on the event vertex).
constexpr uint32_t kMaxRestarts = 64;

const DTPoint& org(DTEdge* e) { return dt_org(e)->pos; }
const DTPoint& dst(DTEdge* e) { return dt_dst(e)->pos; }

bool atOrAfter(const DTPoint& a, const DTPoint& b) { return !dt_pt_before(a, b); }

float heightAt(DTEdge* e, float x)
{
    const DTPoint& o = org(e);
    const DTPoint& d = dst(e);
    if (o.x < d.x) {
        const float d1 = x - o.x;
        const float d2 = d.x - x;
        if (d1 < d2)
            return o.y - (o.y - d.y) * (d1 / (d1 + d2));
        return d.y - (d.y - o.y) * (d2 / (d1 + d2));
    }
    return std::fmin(o.y, d.y);
}

// Where an active edge passes the point p on p's x: +1 above, -1 below, 0 through it. For an
// edge that goes to the right this is the sign of the orientation in double precision, which
// holds for an edge passing a point closer than the float rounding of its height there.
int32_t sideOf(DTEdge* e, const DTPoint& p)
{
    const DTPoint& o = org(e);
    const DTPoint& d = dst(e);
    if (o.x < d.x) {
        const float s = dt_orient(o, d, p);
        return s < 0.0f ? 1 : (s > 0.0f ? -1 : 0);
    }
    const float y = heightAt(e, p.x);
    return y > p.y ? 1 : (y < p.y ? -1 : 0);
}

uint32_t ringSize(DTVertex* v)
{
    if (v->edge == nullptr)
        return 0;
    uint32_t n = 0;
    DTEdge* e = v->edge;
    do {
        ++n;
        e = e->next;
    } while (e != v->edge && n < (1u << 26));
    return n;
}

void setRingOrigin(DTEdge* start, DTVertex* v)
{
    DTEdge* e = start;
    do {
        e->origin = v;
        e = e->next;
    } while (e != start);
}

// ---- AVL tree ----
void rotateLeft(DTYStruct* ys, DTNode* x)
{
    DTNode* y = x->right;
    x->right = y->left;
    if (y->left != nullptr)
        y->left->parent = x;
    y->parent = x->parent;
    if (x->parent == nullptr)
        ys->root = y;
    else if (x->parent->left == x)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void rotateRight(DTYStruct* ys, DTNode* x)
{
    DTNode* y = x->left;
    x->left = y->right;
    if (y->right != nullptr)
        y->right->parent = x;
    y->parent = x->parent;
    if (x->parent == nullptr)
        ys->root = y;
    else if (x->parent->right == x)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
}

// Restores balance at n whose balance reached +-2; returns the subtree's new root and whether
// its height dropped (for deletions).
DTNode* rebalance(DTYStruct* ys, DTNode* n, bool* heightDropped)
{
    if (n->balance > 1) {
        DTNode* r = n->right;
        if (r->balance >= 0) {
            rotateLeft(ys, n);
            *heightDropped = r->balance != 0;
            if (r->balance == 0) {
                n->balance = 1;
                r->balance = -1;
            } else {
                n->balance = 0;
                r->balance = 0;
            }
            return r;
        }
        DTNode* rl = r->left;
        rotateRight(ys, r);
        rotateLeft(ys, n);
        n->balance = rl->balance > 0 ? -1 : 0;
        r->balance = rl->balance < 0 ? 1 : 0;
        rl->balance = 0;
        *heightDropped = true;
        return rl;
    }
    DTNode* l = n->left;
    if (l->balance <= 0) {
        rotateRight(ys, n);
        *heightDropped = l->balance != 0;
        if (l->balance == 0) {
            n->balance = -1;
            l->balance = 1;
        } else {
            n->balance = 0;
            l->balance = 0;
        }
        return l;
    }
    DTNode* lr = l->right;
    rotateLeft(ys, l);
    rotateRight(ys, n);
    n->balance = lr->balance < 0 ? 1 : 0;
    l->balance = lr->balance > 0 ? -1 : 0;
    lr->balance = 0;
    *heightDropped = true;
    return lr;
}

DTNode* insertNode(DTYStruct* ys, DTEdge* e)
{
    DTTessData* tess = ys->tess;
    auto* node
        = static_cast<DTNode*>(YLMemoryManager::allocClear(tess->heap, uint32_t(sizeof(DTNode))));
    if (node == nullptr)
        return nullptr;
    node->edge = e;
    DTNode* parent = nullptr;
    DTNode* cur = ys->root;
    bool left = false;
    while (cur != nullptr) {
        parent = cur;
        left = dt_ystr_cmp(ys, e, cur->edge) < 0;
        cur = left ? cur->left : cur->right;
    }
    node->parent = parent;
    if (parent == nullptr)
        ys->root = node;
    else if (left)
        parent->left = node;
    else
        parent->right = node;
    ++ys->count;
    // Balances up to the first ancestor that was balanced before.
    DTNode* child = node;
    for (DTNode* p = parent; p != nullptr; child = p, p = p->parent) {
        p->balance += p->left == child ? -1 : 1;
        if (p->balance == 0)
            break;
        if (p->balance == 2 || p->balance == -2) {
            bool dropped;
            (void)rebalance(ys, p, &dropped);
            break;
        }
    }
    return node;
}

DTNode* upperNeighbour(DTYStruct* ys, DTEdge* e, DTNode** lower)
{
    DTNode* succ = nullptr;
    DTNode* pred = nullptr;
    for (DTNode* cur = ys->root; cur != nullptr;) {
        if (dt_ystr_cmp(ys, e, cur->edge) < 0) {
            succ = cur;
            cur = cur->left;
        } else {
            pred = cur;
            cur = cur->right;
        }
    }
    *lower = pred;
    return succ;
}

// Splits e at p together with the copies of e (the other edges from e's origin to the same
// point: active ones, and those the event has yet to insert): a copy left whole would miss the
// point by the float rounding of p, or meet it again at another rounding, and the copies, no
// longer one edge, would cross without a crossing of their own (their order among the active
// edges was set while they lay on one line).
void splitWithCopies(DTEdge* e, DTEdge* other, const DTPoint& p, DTTessData* tess)
{
    const DTPoint d = dst(e);
    (void)dt_manage_intersection_degen(e, other, p, tess);
    uint32_t guard = 0;
    for (DTEdge* x = e->next; x != e && ++guard < (1u << 24); x = x->next)
        if (x->info != nullptr && dt_pt_coincident(dst(x), d) && !dt_pt_coincident(org(x), d))
            (void)dt_manage_intersection_degen(x, other, p, tess);
}

// Splits at an intersection found by dt_check_intersection(v, a, b); true when the point falls
// on the event vertex.
bool splitAt(int32_t kind, DTEdge* a, DTEdge* b, const DTPoint& p, DTTessData* tess)
{
    if (kind == 1 && a != b) {
        splitWithCopies(a, b, p, tess);
        splitWithCopies(b, a, p, tess);
    } else if (kind == 2) {
        splitWithCopies(a, b, p, tess);
    } else if (kind == 3) {
        splitWithCopies(b, a, p, tess);
    }
    return kind != 0 && dt_pt_coincident(p, tess->curEvent->pos);
}

void freeRegion(DTRegion* r)
{
    if (r->edge != nullptr && r->edge->info != nullptr && r->edge->info->region == r)
        r->edge->info->region = nullptr;
    YLMemoryManager::free(r);
}

void freeClosed(DTPtrList* closed)
{
    for (uint32_t i = 0; i < closed->count; ++i) {
        auto* r = static_cast<DTRegion*>(*DTPtrList_get(closed, i));
        if (r != nullptr)
            freeRegion(r);
    }
    DTPtrList_clear(closed);
}

// Moves every edge of `from`'s ring into `to`'s ring at its angular place.
void mergeVertices(DTVertex* to, DTVertex* from)
{
    while (from->edge != nullptr) {
        DTEdge* x = from->edge;
        DTEdge* rest = x->next;
        if (rest != x)
            dt_splice(x, dt_oprev(x)); // x leaves from's ring
        from->edge = rest != x ? rest : nullptr;
        x->origin = to;
        if (to->edge == nullptr) {
            to->edge = x;
            continue;
        }
        DTEdge* place = dt_ccw_smaller_angle_span_edge(to->edge, to->pos, dst(x));
        dt_splice(place, x);
    }
    if (to->edge != nullptr)
        setRingOrigin(to->edge, to);
}

DTVertex* queueVertexAfterFront(DTTessData* tess, DTNode* lower, DTNode* upper)
{
    SLANode* head = tess->queue.head;
    if (head == nullptr || head->forward[0] == nullptr)
        return nullptr;
    for (SLANode* n = head->forward[0]->forward[0]; n != nullptr; n = n->forward[0]) {
        DTVertex* w = static_cast<DTEventCell*>(n->key)->vertex;
        if (dt_orient(org(lower->edge), dst(lower->edge), w->pos) >= -kDTEpsilon
            && dt_orient(org(upper->edge), dst(upper->edge), w->pos) <= kDTEpsilon)
            return w;
    }
    return nullptr;
}

// A vertex's edge pointer moved off e to a ring edge whose far end differs from e's.
void moveVertexEdgeOff(DTEdge* e, DTEdge* other)
{
    DTVertex* v = dt_org(e);
    if (v->edge != e && v->edge != other)
        return;
    DTEdge* s = e->next;
    for (; s != e; s = s->next)
        if (s != other && !dt_pt_coincident(dst(s), dst(e)))
            break;
    if (s == e) {
        for (s = e->next; s != e && (s == other); s = s->next) { }
    }
    v->edge = s != e && s != other ? s : nullptr;
}

// +1 when the input contour runs along e (the half of e given), -1 against it, 0 for
// diagonals.
int32_t inputDirection(DTEdge* e)
{
    if (e->info == nullptr || e->info->kind != kDTEdgeActive)
        return 0;
    if (e->direction)
        return 1;
    return dt_sym(e)->direction ? -1 : 0;
}

// Of a run of copies of one edge ending at the event (`degenerate` + 1 edges whose input
// directions sum to `net`), those the clean-up takes out: by the even-odd rule they go in
// pairs; by the non-zero rule opposite ones cancel and same-way ones add up, so one stays
// while their sum is not zero.
uint32_t cancelledCopies(uint32_t degenerate, int32_t net, const DTTessData* tess)
{
    if (degenerate == 0)
        return 0;
    if (tess->rule == kVZGLFillRuleEvenOdd)
        return (degenerate + 1) & ~1u;
    return degenerate + (net == 0 ? 1 : 0);
}

// True when v's ring holds another entered input edge to e's far end that runs against e (by
// the non-zero rule such a pair cancels before same-way copies merge).
bool hasOppositeCopy(DTVertex* v, DTEdge* e, DTEdge* other)
{
    const int32_t dir = inputDirection(e);
    DTEdge* x = v->edge;
    uint32_t guard = 0;
    do {
        if (x != e && x != other && !dt_edge_right_going(x) && x->info != nullptr
            && x->info->entered && inputDirection(x) == -dir && dt_pt_coincident(dst(x), dst(e)))
            return true;
        x = x->next;
    } while (x != v->edge && ++guard < (1u << 24));
    return false;
}

// Another edge of v's ring to e's far end that has entered the sweep (a copy of e that stays
// when e and other go), or null.
DTEdge* survivingCopy(DTVertex* v, DTEdge* e, DTEdge* other)
{
    DTEdge* x = v->edge;
    uint32_t guard = 0;
    do {
        if (x != e && x != other && !dt_edge_right_going(x) && x->info != nullptr
            && x->info->entered && dt_pt_coincident(dst(x), dst(e)))
            return x;
        x = x->next;
    } while (x != v->edge && ++guard < (1u << 24));
    return nullptr;
}

// True when v's ring holds a left diagonal (one added at v's own event: v starts inside a
// region).
bool hasLeftDiagonal(DTVertex* v)
{
    DTEdge* x = v->edge;
    if (x == nullptr)
        return false;
    uint32_t guard = 0;
    do {
        if (x->info != nullptr && x->info->kind == kDTEdgeLeftDiagonal)
            return true;
        x = x->next;
    } while (x != v->edge && ++guard < (1u << 24));
    return false;
}

// Unlinks e from both of its rings.
void unlinkEdge(DTEdge* e)
{
    DTEdge* es = dt_sym(e);
    for (DTEdge* h : {e, es}) {
        DTVertex* v = dt_org(h);
        if (h->next != h) {
            if (v->edge == h)
                v->edge = h->next;
            dt_splice(h, dt_oprev(h));
        } else if (v->edge == h) {
            v->edge = nullptr;
        }
    }
}

// Edges between two vertices that were merged now start and end at v: without length they
// bound nothing, so both halves leave v's ring.
void dropLoops(DTVertex* v)
{
    bool dropped = true;
    while (dropped && v->edge != nullptr) {
        dropped = false;
        DTEdge* e = v->edge;
        do {
            if (dt_dst(e) == v) {
                unlinkEdge(e);
                dropped = true;
                break;
            }
            e = e->next;
        } while (e != v->edge);
    }
}

} // namespace

uint8_t dt_evt_cmpGr_skiplist(void*, void* a, void* b)
{
    const DTVertex* va = static_cast<DTEventCell*>(a)->vertex;
    const DTVertex* vb = static_cast<DTEventCell*>(b)->vertex;
    if (dt_pt_coincident(va->pos, vb->pos))
        return uintptr_t(a) > uintptr_t(b) ? 1 : 0;
    return va->pos.x > vb->pos.x || (va->pos.x == vb->pos.x && va->pos.y > vb->pos.y) ? 1 : 0;
}

DTNode* dt_ystr_next(DTNode* n)
{
    if (n->right != nullptr) {
        n = n->right;
        while (n->left != nullptr)
            n = n->left;
        return n;
    }
    while (n->parent != nullptr && n->parent->right == n)
        n = n->parent;
    return n->parent;
}

DTNode* dt_ystr_prev(DTNode* n)
{
    if (n->left != nullptr) {
        n = n->left;
        while (n->right != nullptr)
            n = n->right;
        return n;
    }
    while (n->parent != nullptr && n->parent->left == n)
        n = n->parent;
    return n->parent;
}

DTEdge* dt_ystr_delete_node(DTYStruct* ys, DTNode* node)
{
    DTEdge* edge = node->edge;
    // A node with two children swaps places with its successor first.
    if (node->left != nullptr && node->right != nullptr) {
        DTNode* s = node->right;
        while (s->left != nullptr)
            s = s->left;
        node->edge = s->edge;
        s->edge = edge;
        if (node->edge->info != nullptr)
            node->edge->info->node = node;
        node = s;
    }
    DTNode* child = node->left != nullptr ? node->left : node->right;
    DTNode* parent = node->parent;
    bool wasLeft = parent != nullptr && parent->left == node;
    if (child != nullptr)
        child->parent = parent;
    if (parent == nullptr)
        ys->root = child;
    else if (wasLeft)
        parent->left = child;
    else
        parent->right = child;
    if (edge->info != nullptr && edge->info->node == node)
        edge->info->node = nullptr;
    YLMemoryManager::free(node);
    --ys->count;
    for (DTNode* p = parent; p != nullptr;) {
        p->balance += wasLeft ? 1 : -1;
        DTNode* top = p;
        if (p->balance == 1 || p->balance == -1)
            break; // the height is unchanged
        if (p->balance == 2 || p->balance == -2) {
            bool dropped;
            top = rebalance(ys, p, &dropped);
            if (!dropped)
                break;
        }
        DTNode* up = top->parent;
        if (up != nullptr)
            wasLeft = up->left == top;
        p = up;
    }
    return edge;
}

int32_t dt_ystr_cmp(DTYStruct* ys, DTEdge* a, DTEdge* b)
{
    const DTVertex* v = ys->tess->curEvent;
    const DTPoint& vp = v->pos;
    const bool aAtV = dt_org(a) == v;
    const bool bAtV = dt_org(b) == v;
    const DTPoint& a0 = org(a);
    const DTPoint& a1 = dst(a);
    const DTPoint& b0 = org(b);
    const DTPoint& b1 = dst(b);
    if (!aAtV && !bAtV)
        return heightAt(a, vp.x) <= heightAt(b, vp.x) ? -1 : 1;
    if (!aAtV) {
        if (a0.x >= a1.x)
            return -1;
        return dt_orient(a0, a1, vp) >= 0.0f ? -1 : 1;
    }
    if (!bAtV) {
        if (b0.x >= b1.x)
            return -1;
        return dt_orient(b0, b1, vp) <= 0.0f ? -1 : 1;
    }
    if (!dt_pt_before(b1, a1)) {
        if (vp.x >= b1.x)
            return -1;
        return dt_orient(vp, b1, a1) <= 0.0f ? -1 : 1;
    }
    if (vp.x >= a1.x)
        return -1;
    return dt_orient(vp, a1, b1) >= 0.0f ? -1 : 1;
}

int32_t dt_close_region(DTEdge* e, DTPtrList* closed, DTTessData* tess)
{
    DTEdgeInfo* info = e->info;
    int32_t c = info->cross;
    if (info->kind != kDTEdgeActive) {
        DTNode* above = info->node != nullptr ? dt_ystr_next(info->node) : nullptr;
        if (above != nullptr && dt_pt_coincident(org(above->edge), org(e))
            && dt_pt_coincident(dst(above->edge), dst(e))) {
            c = above->edge->info->cross;
        } else {
            DTEdge* s = dt_rnext(e);
            uint32_t guard = 0;
            while (s != e && guard++ < (1u << 24)
                && (s->info == nullptr || s->info->kind == kDTEdgeRightDiagonal))
                s = dt_rnext(s);
            if (s->info != nullptr) {
                c = s->info->cross;
                if (dt_pt_before(dst(s), org(s)))
                    c -= 1;
            }
        }
    }
    auto* r = static_cast<DTRegion*>(
        YLMemoryManager::allocClear(tess->heap, uint32_t(sizeof(DTRegion))));
    if (r == nullptr) {
        tess->outOfMemory = 1;
        return 1;
    }
    r->edge = e;
    r->fillClass = (c % 2) != 0 ? 1 : 0;
    r->valid = 1;
    if (!DTPtrList_insert(closed, r)) {
        YLMemoryManager::free(r);
        tess->outOfMemory = 1;
        return 1;
    }
    info->region = r;
    if (r->fillClass == 0) {
        int32_t winding = 0;
        DTNode* n = tess->ystr.root;
        while (n != nullptr && n->right != nullptr)
            n = n->right;
        for (; n != nullptr; n = dt_ystr_prev(n)) {
            DTEdge* x = n->edge;
            const bool isE = x == e || x == dt_sym(e);
            if (x->info != nullptr && x->info->kind != kDTEdgeRightDiagonal) {
                DTEdge* h = x->direction ? x : (dt_sym(x)->direction ? dt_sym(x) : nullptr);
                if (h != nullptr) {
                    if (atOrAfter(dst(h), org(h)))
                        ++winding;
                    else if (!dt_pt_coincident(dst(h), org(h)))
                        --winding;
                }
            }
            if (isE)
                break;
        }
        if (winding != 0)
            r->fillClass = 2;
    }
    return 1;
}

int32_t dt_ystr_close_region(DTVertex* v, DTPtrList* closed, DTNode** upper, DTNode** lower,
    uint8_t* restart, DTTessData* tess)
{
    *upper = nullptr;
    *lower = nullptr;
    DTYStruct* ys = &tess->ystr;
    if (ys->root == nullptr)
        return 1;
    DTNode* n = ys->root;
    while (n->right != nullptr)
        n = n->right;
    int32_t counter = 1;
    uint32_t ending = 0;
    uint32_t paired = 0;
    uint32_t degenerate = 0;
    int32_t groupNet = 0; // input directions summed over the current run of copies
    bool lastDegenerate = false;
    DTNode* lastAbove = nullptr;
    while (n != nullptr) {
        DTEdge* e = n->edge;
        DTEdgeInfo* info = e->info;
        if (info->kind != kDTEdgeRightDiagonal)
            info->cross = counter++;
        const int32_t side = sideOf(e, v->pos);
        const bool onEnd = dt_pt_coincident(v->pos, org(e)) || dt_pt_coincident(v->pos, dst(e));
        if (side > 0 && !onEnd)
            *upper = n;
        if (side < 0 && *lower == nullptr && !onEnd)
            *lower = n;
        DTNode* below = dt_ystr_prev(n);
        if (dt_dst(e) == v) {
            ++ending;
            if (below == nullptr)
                break;
            DTEdge* le = below->edge;
            if (dt_dst(le) == v) {
                if (std::fabs(dt_orient(org(e), v->pos, org(le))) > kDTEpsilon) {
                    (void)dt_close_region(e, closed, tess);
                    paired += cancelledCopies(degenerate, groupNet, tess);
                    degenerate = 0;
                    lastDegenerate = false;
                } else {
                    groupNet
                        = (degenerate == 0 ? inputDirection(e) : groupNet) + inputDirection(le);
                    ++degenerate;
                    lastDegenerate = true;
                }
            } else if (lastAbove != nullptr) {
                DTPoint p;
                const int32_t kind = dt_check_intersection(v, lastAbove->edge, le, &p);
                if (splitAt(kind, lastAbove->edge, le, p, tess)) {
                    *restart = 1;
                    return 1;
                }
            }
        } else {
            lastAbove = n;
            if (below == nullptr)
                break;
        }
        n = below;
    }
    if (ending == 0)
        return 1;
    uint32_t total = paired;
    if (lastDegenerate)
        total += cancelledCopies(degenerate, groupNet, tess);
    return ending == total ? 1 : 0;
}

DTEdge* dt_ystr_add_evt_edge(DTEdge* e, int32_t kind, uint8_t* restart, DTTessData* tess)
{
    if (e == nullptr || e->info == nullptr)
        return nullptr;
    DTEdgeInfo* info = e->info;
    if (info->entered && info->inStructure)
        return nullptr;
    DTYStruct* ys = &tess->ystr;
    DTVertex* v = tess->curEvent;
    DTNode* lower;
    DTNode* up = upperNeighbour(ys, e, &lower);
    while (up != nullptr && dt_dst(up->edge) == v)
        up = dt_ystr_next(up);
    while (lower != nullptr && dt_dst(lower->edge) == v)
        lower = dt_ystr_prev(lower);
    DTPoint p;
    if (up != nullptr) {
        const int32_t k = dt_check_intersection(v, up->edge, e, &p);
        if (splitAt(k, up->edge, e, p, tess)) {
            *restart = 1;
            return nullptr;
        }
    }
    if (lower != nullptr) {
        const int32_t k = dt_check_intersection(v, e, lower->edge, &p);
        if (splitAt(k, e, lower->edge, p, tess)) {
            *restart = 1;
            return nullptr;
        }
    }
    info->kind = kind;
    info->cross = kDTCrossUnknown;
    info->region = nullptr;
    DTNode* node = insertNode(ys, e);
    if (node == nullptr)
        return nullptr;
    info->inStructure = 1;
    info->entered = 1;
    info->node = node;
    return e;
}

DTEdge* dt_ystr_check_right_diagonal(DTVertex* v, DTVertex* w, DTTessData* tess)
{
    if (w == nullptr || dt_pt_coincident(v->pos, w->pos))
        return nullptr;
    DTQuad* q = dt_mesh_new_quad(&tess->mesh);
    if (q == nullptr)
        return nullptr;
    DTEdge* n = &q->e[1];
    if (dt_new_edge_info(tess, n, kDTEdgeRightDiagonal) == nullptr)
        return nullptr;
    n->origin = v;
    dt_sym(n)->origin = w;
    dt_splice(n, dt_sym(n));
    for (DTEdge* h : {n, dt_sym(n)}) {
        DTVertex* at = dt_org(h);
        if (at->edge == nullptr) {
            at->edge = h;
            continue;
        }
        (void)dt_mesh_insert_edge(h, at->edge, &tess->mesh);
    }
    return n;
}

int32_t dt_ystr_patch_right_diagonal(DTVertex* v, DTNode* upper, DTNode* lower, DTTessData* tess)
{
    uint32_t rightGoing = 0;
    uint32_t inPairs = 0;
    DTVertex* pairEnd = nullptr;
    if (v->edge != nullptr) {
        DTEdge* e = v->edge;
        bool prevCounted = false; // the edge before e was counted in a pair
        DTEdge* first = e;
        uint32_t guard = 0;
        do {
            DTEdge* nx = e->next;
            const bool rg = dt_edge_right_going(e);
            if (rg)
                ++rightGoing;
            bool counted = false;
            if (rg && nx != e && dt_edge_right_going(nx)
                && std::fabs(dt_orient(v->pos, dst(e), dst(nx))) <= kDTEpsilon) {
                inPairs += prevCounted ? 1 : 2;
                counted = true;
                DTVertex* end = dt_dst(e);
                if (pairEnd == nullptr
                    || (!dt_pt_coincident(end->pos, pairEnd->pos)
                        && dt_pt_before(end->pos, pairEnd->pos)))
                    pairEnd = end;
            }
            prevCounted = counted;
            e = nx;
        } while (e != first && ++guard < (1u << 24));
        if (inPairs > rightGoing)
            inPairs = rightGoing;
    }
    uint8_t ignored = 0;
    if (rightGoing == 0) {
        DTVertex* w = queueVertexAfterFront(tess, lower, upper);
        if (w == nullptr)
            w = atOrAfter(dst(lower->edge), dst(upper->edge)) ? dt_dst(upper->edge)
                                                              : dt_dst(lower->edge);
        (void)dt_ystr_add_evt_edge(
            dt_ystr_check_right_diagonal(v, w, tess), kDTEdgeRightDiagonal, &ignored, tess);
        return 0;
    }
    if (inPairs == rightGoing && pairEnd != nullptr) {
        (void)dt_ystr_add_evt_edge(
            dt_ystr_check_right_diagonal(v, pairEnd, tess), kDTEdgeRightDiagonal, &ignored, tess);
        return 1;
    }
    return 0;
}

void dt_ystr_clean(DTVertex* v, DTPtrList* closed, DTTessData* tess)
{
    bool removed = true;
    uint32_t rounds = 0;
    while (removed && v->edge != nullptr && rounds++ < 1024) {
        removed = false;
        // Start after a place where two neighbours have distinct far ends.
        DTEdge* start = v->edge;
        for (DTEdge* s = dt_oprev(start); s != v->edge; s = dt_oprev(s))
            if (!dt_pt_coincident(dst(s), dst(dt_oprev(s)))) {
                start = dt_oprev(s);
                break;
            }
        uint32_t size = ringSize(v);
        DTEdge* e = start;
        for (uint32_t i = 0; i < size && v->edge != nullptr; ++i) {
            DTEdge* nx = dt_oprev(e);
            if (!dt_edge_right_going(e)) {
                DTEdgeInfo* info = e->info;
                if (info != nullptr && info->inStructure) {
                    info->inStructure = 0;
                    if (info->node != nullptr)
                        (void)dt_ystr_delete_node(&tess->ystr, info->node);
                    info->node = nullptr;
                }
                if (nx != e && !dt_edge_right_going(nx) && dt_pt_coincident(dst(nx), dst(e))) {
                    DTEdgeInfo* ni = nx->info;
                    if (ni != nullptr && ni->inStructure) {
                        ni->inStructure = 0;
                        if (ni->node != nullptr)
                            (void)dt_ystr_delete_node(&tess->ystr, ni->node);
                        ni->node = nullptr;
                    }
                    const bool eIn = info != nullptr && info->entered;
                    const bool nIn = ni != nullptr && ni->entered;
                    // A right diagonal over an input edge adds nothing to it: only the
                    // diagonal goes, a region under it passing to the input edge, which is left
                    // to cancel with the edge's other copies by the fill rule.
                    const bool eDiagonal = info != nullptr && info->kind == kDTEdgeRightDiagonal;
                    const bool nDiagonal = ni != nullptr && ni->kind == kDTEdgeRightDiagonal;
                    if (eIn && nIn && eDiagonal != nDiagonal
                        && (eDiagonal ? ni->kind : info->kind) == kDTEdgeActive) {
                        DTEdge* diagonal = eDiagonal ? e : nx;
                        DTEdge* input = eDiagonal ? nx : e;
                        DTRegion* r = diagonal->info->region;
                        if (r != nullptr) {
                            diagonal->info->region = nullptr;
                            if (input->info->region == nullptr) {
                                r->edge = dt_sym(input);
                                input->info->region = r;
                            } else {
                                r->valid = 0;
                            }
                        }
                        moveVertexEdgeOff(diagonal, input);
                        moveVertexEdgeOff(dt_sym(diagonal), dt_sym(input));
                        unlinkEdge(diagonal);
                        removed = true;
                        break;
                    }
                    // Under the non-zero rule two input edges that run the same way add up:
                    // only the second goes, with the empty sliver between them, and the first
                    // keeps the face on its other side.
                    const bool sameWay = tess->rule != kVZGLFillRuleEvenOdd && eIn && nIn
                        && info->kind == kDTEdgeActive && ni->kind == kDTEdgeActive
                        && (e->direction || dt_sym(e)->direction) && e->direction == nx->direction
                        && dt_sym(e)->direction == dt_sym(nx)->direction
                        && (dt_sym(e)->next == dt_sym(nx) || dt_sym(nx)->next == dt_sym(e));
                    if (sameWay && hasOppositeCopy(v, e, nx)) {
                        e = nx; // an opposite copy cancels first
                        continue;
                    }
                    // Two copies of one input edge that bound a face of their own between
                    // them (the empty sliver) part the faces on their outer sides. Where the
                    // copies cancel (by the even-odd rule, or running opposite ways), unlinking
                    // both joins those two faces into one. That is wrong when both faces go on
                    // to the right of v (two regions would cut the joined face), and when v
                    // ends the region closed under the first copy (v starts no region, so it
                    // has no left diagonal) while a face on the other side goes on to the
                    // right: the closed region would take that face in too and be cut as one
                    // monotone piece. In both cases only the second goes and the first parts
                    // the faces. Copies along a horizontal line (ordered at v by y alone) are
                    // still both unlinked there.
                    const bool sliverPair = eIn && nIn && info->kind == kDTEdgeActive
                        && ni->kind == kDTEdgeActive
                        && (dt_sym(e)->next == dt_sym(nx) || dt_sym(nx)->next == dt_sym(e));
                    const bool outerRight = dt_edge_right_going(e->next);
                    const bool innerRight = dt_edge_right_going(dt_oprev(nx));
                    const bool endsRegion = info != nullptr && info->region != nullptr
                        && !hasLeftDiagonal(v) && dst(e).y != v->pos.y;
                    const bool keepOne = sliverPair
                        && ((outerRight && innerRight)
                            || (endsRegion && (outerRight || innerRight)));
                    if (sameWay || keepOne) {
                        // A region closed under the second (among three or more copies the
                        // second may bound the true region) now lies under the first.
                        if (ni->region != nullptr) {
                            DTRegion* r = ni->region;
                            ni->region = nullptr;
                            if (info->region == nullptr) {
                                r->edge = dt_sym(e);
                                info->region = r;
                            } else {
                                r->valid = 0;
                            }
                        }
                        // The first now bounds the face below both: it takes the crossing
                        // count of the lower one, which regions closed later read through it.
                        if (ni->cross > info->cross)
                            info->cross = ni->cross;
                        moveVertexEdgeOff(nx, e);
                        moveVertexEdgeOff(dt_sym(nx), dt_sym(e));
                        unlinkEdge(nx);
                        removed = true;
                        break;
                    }
                    if (eIn && nIn) {
                        DTRegion* r = ni->region != nullptr ? ni->region : info->region;
                        // The region goes to a copy that stays, wherever it lies in the run.
                        DTEdge* keep = survivingCopy(v, e, nx);
                        if (r != nullptr) {
                            if (keep != nullptr && keep->info->region == nullptr) {
                                r->edge = dt_sym(keep); // regions keep the half ending at v
                                keep->info->region = r;
                            } else {
                                r->valid = 0;
                            }
                            if (ni->region == r)
                                ni->region = nullptr;
                            if (info->region == r)
                                info->region = nullptr;
                        }
                    }
                    moveVertexEdgeOff(e, nx);
                    moveVertexEdgeOff(nx, e);
                    moveVertexEdgeOff(dt_sym(e), dt_sym(nx));
                    moveVertexEdgeOff(dt_sym(nx), dt_sym(e));
                    if (eIn) {
                        unlinkEdge(e);
                        removed = true;
                    }
                    if (nIn) {
                        unlinkEdge(nx);
                        removed = true;
                    }
                    if (removed)
                        break;
                }
            }
            e = nx;
        }
    }
    // Regions closed here keep their validity only with a true clockwise corner at v.
    for (uint32_t i = 0; i < closed->count; ++i) {
        auto* r = static_cast<DTRegion*>(*DTPtrList_get(closed, i));
        if (r == nullptr || !r->valid)
            continue;
        DTEdge* g = dt_onext(dt_sym(r->edge));
        const DTPoint& f = dst(g);
        const DTPoint& vp = v->pos;
        const bool ok = !dt_pt_coincident(f, vp) && (f.x < vp.x || (f.x == vp.x && f.y <= vp.y))
            && dt_orient(org(r->edge), vp, f) < -kDTEpsilon;
        if (!ok)
            r->valid = 0;
    }
}

uint8_t dt_sweep_event(DTTessData* tess)
{
    DTPtrList closed;
    DTPtrList_init(tess->heap, &closed);
    uint8_t restart = 0;
    uint32_t restarts = 0;
    DTNode* upper = nullptr;
    DTNode* lower = nullptr;
    DTVertex* v = nullptr;
    for (;;) {
        freeClosed(&closed);
        restart = 0;
        // Merge the vertices that coincide with the front.
        for (;;) {
            SLANode* head = tess->queue.head;
            SLANode* front = head != nullptr ? head->forward[0] : nullptr;
            SLANode* second = front != nullptr ? front->forward[0] : nullptr;
            if (second == nullptr)
                break;
            auto* fc = static_cast<DTEventCell*>(front->key);
            auto* sc = static_cast<DTEventCell*>(second->key);
            if (!dt_pt_coincident(fc->vertex->pos, sc->vertex->pos))
                break;
            if (fc->vertex != sc->vertex) {
                DTVertex* keepV = sc->vertex;
                DTVertex* other = fc->vertex;
                if (ringSize(fc->vertex) > ringSize(sc->vertex)) {
                    keepV = fc->vertex;
                    other = sc->vertex;
                }
                mergeVertices(keepV, other);
                dropLoops(keepV);
                sc->vertex = keepV;
            }
            (void)SkipListA_DeleteFront(&tess->queue);
        }
        auto* cell = static_cast<DTEventCell*>(SkipListA_Front(&tess->queue));
        if (cell == nullptr)
            break;
        v = cell->vertex;
        tess->curEvent = v;
        const int32_t open = dt_ystr_close_region(v, &closed, &upper, &lower, &restart, tess);
        if (restart && restarts++ < kMaxRestarts)
            continue;
        restart = 0;
        DTVertex* p = nullptr;
        if (open == 1 && upper != nullptr && lower != nullptr) {
            auto leftEnd = [](DTEdge* e) {
                DTVertex* a = dt_org(e);
                DTVertex* b = dt_dst(e);
                return a->pos.x < b->pos.x ? a : b;
            };
            p = leftEnd(upper->edge);
            DTVertex* lp = leftEnd(lower->edge);
            if (lp->pos.x > p->pos.x)
                p = lp;
        }
        if (v->edge != nullptr) {
            // Collect first: inserting may split edges and grow the ring.
            DTPtrList going;
            DTPtrList_init(tess->heap, &going);
            DTEdge* e = v->edge;
            do {
                if (dt_edge_right_going(e) && !DTPtrList_insert(&going, e))
                    tess->outOfMemory = 1;
                e = dt_oprev(e);
            } while (e != v->edge);
            for (uint32_t i = 0; i < going.count && !restart; ++i) {
                auto* g = static_cast<DTEdge*>(*DTPtrList_get(&going, i));
                if (g->info == nullptr)
                    continue;
                const int32_t kind
                    = g->info->kind == kDTEdgeRightDiagonal ? kDTEdgeRightDiagonal : kDTEdgeActive;
                (void)dt_ystr_add_evt_edge(g, kind, &restart, tess);
            }
            (void)DTPtrList_release(&going);
        }
        if (restart && restarts++ < kMaxRestarts)
            continue;
        restart = 0;
        if (p != nullptr && !dt_pt_coincident(p->pos, v->pos)) {
            DTQuad* q = dt_mesh_new_quad(&tess->mesh);
            if (q != nullptr && dt_new_edge_info(tess, &q->e[1], kDTEdgeLeftDiagonal) != nullptr) {
                DTEdge* n = &q->e[1];
                n->origin = v;
                dt_sym(n)->origin = p;
                dt_splice(n, dt_sym(n));
                for (DTEdge* h : {n, dt_sym(n)}) {
                    DTVertex* at = dt_org(h);
                    if (at->edge == nullptr)
                        at->edge = h;
                    else
                        (void)dt_mesh_insert_edge(h, at->edge, &tess->mesh);
                }
            }
        }
        if (upper != nullptr && lower != nullptr)
            (void)dt_ystr_patch_right_diagonal(v, upper, lower, tess);
        dt_ystr_clean(v, &closed, tess);
        break;
    }
    // Keep the valid regions of this event.
    bool first = true;
    for (uint32_t i = 0; i < closed.count; ++i) {
        DTPtrItem* slot = DTPtrList_get(&closed, i);
        auto* r = static_cast<DTRegion*>(*slot);
        if (r == nullptr)
            continue;
        if (r->valid && DTPtrList_insert(&tess->regions, r)) {
            if (first)
                tess->lastKept = r;
            first = false;
        } else {
            freeRegion(r);
            *slot = nullptr;
        }
    }
    if (closed.count > 0 && first)
        tess->lastKept = nullptr;
    (void)DTPtrList_release(&closed);
    return restart;
}
