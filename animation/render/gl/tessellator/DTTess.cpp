// The tessellator's mesh and driver: quad records and splicing, the contour builder that drops
// coincident and straight-through points, seeding of the event queue, the sweep loop, the choice
// of regions by fill rule, the triangulation of monotone regions and the two output forms.
#include <cmath>

#include "DTTess.h"
#include "YLMemoryManager.h"

namespace {

// Turns point contours into triangles over a mesh of quad-edge records. Points given to
// dt_mesh_add_pt become contour edges, dt_mesh_end_pt closes and lists a contour,
// dt_tess_seed_events fills the event queue, and a tessellate call then sweeps, picks regions and
// cuts them up. The calls must come in that order, since the sweep loop runs only while the queue
// holds events. DTTessData carries the state that these steps share, and its lists own the records
// until dt_tess_clear. A failed record allocation sets outOfMemory, a lasting flag that later
// steps test before they go on.
template <typename T> T* newRecord(DTTessData* tess)
{
    auto* p = static_cast<T*>(YLMemoryManager::allocClear(tess->heap, uint32_t(sizeof(T))));
    if (p == nullptr)
        tess->outOfMemory = 1;
    return p;
}

void keep(DTTessData* tess, DTPtrList* list, void* item)
{
    if (!DTPtrList_insert(list, item))
        tess->outOfMemory = 1;
}

DTFace* newFace(DTMesh* mesh)
{
    DTTessData* tess = mesh->tess;
    auto* f = newRecord<DTFace>(tess);
    if (f == nullptr)
        return nullptr;
    f->mesh = mesh;
    // The face belongs to the mesh only once this insert succeeds. Until then nothing else points
    // to it, so a failed insert must free it here or it would leak.
    if (!DTPtrList_insert(&mesh->faces, f)) {
        YLMemoryManager::free(f);
        tess->outOfMemory = 1;
        return nullptr;
    }
    return f;
}

// The absolute value ignores direction, so a point that goes back along the line from a to b
// counts as collinear just like one that goes on.
bool collinear(const DTPoint& a, const DTPoint& b, const DTPoint& c)
{
    return std::fabs(dt_orient(a, b, c)) <= kDTEpsilon;
}

// Adds the next edge of the contour; its new vertex goes to `at`.
void addContourEdge(DTTessData* tess, const DTPoint& at)
{
    DTEdge* e;
    if (tess->curEdge == nullptr) {
        // The first edge is a loop whose two ends share one vertex, so the contour is a closed
        // ring from the start and never needs a closing edge.
        e = dt_mesh_add_manifold(&tess->mesh);
    } else {
        DTEdge* c = tess->curEdge;
        // Splits the vertex at the end of the last edge. The new edge runs from there to a fresh
        // vertex, which takes over the link back to the contour's start.
        e = dt_edge_add_vertex_edge(&tess->mesh, dt_dst(c), dt_rot(c)->face, dt_invrot(c)->face);
    }
    if (e == nullptr) {
        tess->outOfMemory = 1;
        return;
    }
    tess->curEdge = e;
    DTVertex* v = dt_dst(e);
    v->pos = at;
    e->direction = 1;
    ++tess->contourEdges;
    // The first two vertices are remembered because dt_mesh_end_pt must test the corner where the
    // contour meets its own start.
    if (tess->firstVertex == nullptr) {
        tess->firstVertex = v;
        tess->heldVertices = 1;
    } else if (tess->secondVertex == nullptr) {
        tess->secondVertex = v;
        tess->heldVertices = 2;
    }
}

void connectEdge(DTTessData* tess, DTEdge* a, DTEdge* b, DTEdge** out)
{
    // A new edge from Dst(a) to Org(b), closing a triangle of the face on their left.
    *out = nullptr;
    DTQuad* q = dt_mesh_new_quad(&tess->mesh);
    if (q == nullptr)
        return;
    DTEdge* e = &q->e[1];
    // A new quad has e[1] and e[3] in one origin ring, that is, a loop. This splice parts the two
    // ends so that each can join the ring of its own vertex below.
    dt_splice(e, dt_sym(e));
    e->origin = dt_dst(a);
    dt_sym(e)->origin = dt_org(b);
    dt_splice(e, dt_lnext(a));
    dt_splice(dt_sym(e), b);
    *out = e;
}

// With no output list the vertex ids go to tess->indices, stored as pointer values. Id 0 is
// therefore a null item there, and the items must never be freed or followed.
void emit(DTTessData* tess, DTPtrList* out, DTVertex* a, DTVertex* b, DTVertex* c)
{
    for (DTVertex* v : {a, b, c}) {
        if (out != nullptr)
            keep(tess, out, v);
        else
            keep(tess, tess->indices, reinterpret_cast<void*>(uintptr_t(v->id)));
    }
}

// Left squared to spare the root, so the callers compare kDTEpsilon with a squared length.
float sqLength(DTEdge* e)
{
    const DTPoint& a = dt_org(e)->pos;
    const DTPoint& b = dt_dst(e)->pos;
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// Cuts off the triangle (Dst(lo), Dst(Lnext(lo)), Org(lo)) and goes on along the new edge.
bool cutLower(DTTessData* tess, DTPtrList* out, DTEdge** lo)
{
    DTEdge* ln = dt_lnext(*lo);
    emit(tess, out, dt_dst(*lo), dt_dst(ln), dt_org(*lo));
    DTEdge* e;
    // The new edge runs from Dst(ln) back to Org(*lo) and has the cut triangle on one side. Its
    // sym lies on what is left of the face, and so it takes the place of *lo.
    connectEdge(tess, ln, *lo, &e);
    if (e == nullptr)
        return false;
    *lo = dt_sym(e);
    return true;
}

// Walks the face from one shared vertex along two chains, lo backwards and up forwards. Corners
// already passed but not yet cut lie between lo and up. Each cut removes one corner and replaces
// two edges by one, so a face of k edges gives k - 2 triangles.
void triangulate(DTTessData* tess, DTRegion* region, DTPtrList* out)
{
    DTEdge* up = dt_sym(region->edge);
    DTEdge* lo = dt_lprev(up);
    // Bounds the work on a damaged mesh: every step adds an edge or moves along the face.
    uint32_t budget = 8 * tess->mesh.quads.count + 64;
    auto spend = [&] { return budget-- > 0 && !tess->outOfMemory; };
    while (dt_lnext(up) != lo && spend()) {
        const DTPoint& loOrg = dt_org(lo)->pos;
        const DTPoint& upDst = dt_dst(up)->pos;
        // The chain whose far end comes later in the order of dt_pt_before moves next, so the
        // vertices of both chains are taken in descending order. Coincident ends go to the lo
        // side.
        if (dt_pt_coincident(loOrg, upDst) || dt_pt_before(upDst, loOrg)) {
            while (dt_lnext(lo) != up && spend()) {
                DTEdge* ln = dt_lnext(lo);
                // A corner is cut when its edge is almost a point, when the edge does not run
                // forward in sweep order, or when the orientation test allows it. The first two
                // cases keep the chain moving past degenerate edges that the third might refuse.
                const bool cut = sqLength(ln) <= kDTEpsilon
                    || !dt_pt_before(dt_org(ln)->pos, dt_dst(ln)->pos)
                    || dt_orient(dt_org(lo)->pos, dt_dst(ln)->pos, dt_dst(lo)->pos) <= kDTEpsilon;
                if (!cut)
                    break;
                if (!cutLower(tess, out, &lo))
                    return;
            }
            lo = dt_lprev(lo);
        } else {
            while (dt_lnext(lo) != up && spend()) {
                DTEdge* lp = dt_lprev(up);
                // The mirror of the lo side: the order test is reversed and the orientation sign
                // is negated, because this chain is walked the other way.
                const bool cut = sqLength(lp) <= kDTEpsilon
                    || dt_pt_before(dt_org(lp)->pos, dt_dst(lp)->pos)
                    || dt_orient(dt_dst(up)->pos, dt_org(lp)->pos, dt_org(up)->pos) >= -kDTEpsilon;
                if (!cut)
                    break;
                emit(tess, out, dt_org(lp), dt_org(up), dt_dst(up));
                DTEdge* e;
                connectEdge(tess, up, lp, &e);
                if (e == nullptr)
                    return;
                up = dt_sym(e);
            }
            up = dt_lnext(up);
        }
    }
    // One chain is used up, so the rest is a fan from lo's origin. With four edges left this cuts
    // one triangle, and the emit below writes the second.
    while (dt_lnext(dt_lnext(lo)) != up && spend())
        if (!cutLower(tess, out, &lo))
            return;
    if (budget > 0)
        emit(tess, out, dt_org(lo), dt_dst(lo), dt_dst(dt_lnext(lo)));
}

// The sweep and the choice of regions; false when there is nothing to draw.
bool runSweep(DTTessData* tess, VZGLFillRule rule, DTPtrList* out)
{
    tess->rule = rule;
    (void)dt_tess_resolve_copies(tess, rule);
    int32_t lastCount = -1;
    uint32_t unchanged = 0;
    while (SkipListA_Front(&tess->queue) != nullptr && !tess->outOfMemory) {
        (void)dt_sweep_event(tess);
        (void)SkipListA_DeleteFront(&tess->queue);
        // An event can queue new ones, so the count may stand still although one was removed.
        // After 100 such passes in a row, each further one drops an extra event until the count
        // changes.
        if (tess->queue.count == lastCount) {
            if (++unchanged > 100)
                (void)SkipListA_DeleteFront(&tess->queue);
        } else {
            unchanged = 0;
        }
        lastCount = tess->queue.count;
    }
    // The structure should be empty once the events are used up. Nodes left in it mean that the
    // sweep did not close properly, so they are removed and nothing is drawn.
    if (tess->ystr.root != nullptr || tess->outOfMemory) {
        while (tess->ystr.root != nullptr)
            (void)dt_ystr_delete_node(&tess->ystr, tess->ystr.root);
        return false;
    }
    if (tess->lastKept != nullptr) {
        tess->outerEdge = dt_sym(tess->lastKept->edge);
        dt_purge_regions(tess);
    }
    for (uint32_t i = 0; i < tess->regions.count && !tess->outOfMemory; ++i) {
        auto* r = static_cast<DTRegion*>(*DTPtrList_get(&tess->regions, i));
        if (r == nullptr || !r->valid)
            continue;
        // A region with fillClass 2 is filled under the non-zero rule but left empty under
        // even-odd, which takes class 1 alone.
        const bool fill = rule == kVZGLFillRuleEvenOdd ? r->fillClass == 1 : r->fillClass != 0;
        if (fill)
            triangulate(tess, r, out);
    }
    return !tess->outOfMemory;
}

void freeItems(DTPtrList* list)
{
    for (uint32_t i = 0; i < list->count; ++i) {
        void* p = *DTPtrList_get(list, i);
        if (p != nullptr)
            YLMemoryManager::free(p);
    }
    (void)DTPtrList_release(list);
}

} // namespace

// Swaps the next links of a and b, and those of the dual edges that follow them. Two edges in one
// origin ring split it in two; edges in different rings join them, and a second call with the same
// pair undoes the first. Origins and faces are not touched, so the caller must set them. The dual
// edges must be found before the first swap changes a->next and b->next.
void dt_splice(DTEdge* a, DTEdge* b)
{
    DTEdge* alpha = dt_rot(a->next);
    DTEdge* beta = dt_rot(b->next);
    DTEdge* t = a->next;
    a->next = b->next;
    b->next = t;
    t = alpha->next;
    alpha->next = beta->next;
    beta->next = t;
}

DTQuad* dt_mesh_new_quad(DTMesh* mesh)
{
    DTTessData* tess = mesh->tess;
    auto* q = newRecord<DTQuad>(tess);
    if (q == nullptr)
        return nullptr;
    for (int32_t r = 0; r < 4; ++r)
        q->e[r].rot = r;
    // The linked pair e[1] and e[3] makes one vertex ring, while e[0] and e[2] each stand alone as
    // the ring of one face.
    q->e[0].next = &q->e[0];
    q->e[2].next = &q->e[2];
    q->e[1].next = &q->e[3];
    q->e[3].next = &q->e[1];
    q->mesh = mesh;
    if (!DTPtrList_insert(&mesh->quads, q)) {
        YLMemoryManager::free(q);
        tess->outOfMemory = 1;
        return nullptr;
    }
    return q;
}

DTVertex* dt_mesh_new_vertex(DTTessData* tess, float x, float y)
{
    auto* v = newRecord<DTVertex>(tess);
    if (v == nullptr)
        return nullptr;
    if (!DTPtrList_insert(&tess->mesh.vertices, v)) {
        YLMemoryManager::free(v);
        tess->outOfMemory = 1;
        return nullptr;
    }
    v->pos = DTPoint{x, y};
    // The id is the vertex's position in vertexById, and nextId moves on only after the insert
    // succeeds. The indexed output relies on this when it writes vertex i to place i.
    v->id = tess->nextId;
    if (!DTPtrList_insert(tess->vertexById, v)) {
        tess->outOfMemory = 1; // the mesh still owns it
        return nullptr;
    }
    ++tess->nextId;
    return v;
}

// Makes the smallest closed mesh: one vertex and one loop edge with a face on either side. The
// vertex starts at the origin, and addContourEdge moves it to the real point.
DTEdge* dt_mesh_add_manifold(DTMesh* mesh)
{
    DTTessData* tess = mesh->tess;
    DTVertex* v = dt_mesh_new_vertex(tess, 0.0f, 0.0f);
    DTFace* f1 = v != nullptr ? newFace(mesh) : nullptr;
    DTFace* f2 = f1 != nullptr ? newFace(mesh) : nullptr;
    DTQuad* q = f2 != nullptr ? dt_mesh_new_quad(mesh) : nullptr;
    if (q == nullptr)
        return nullptr;
    q->e[1].origin = v;
    q->e[3].origin = v;
    q->e[0].face = f1;
    q->e[2].face = f2;
    f1->edge = &q->e[3];
    f2->edge = &q->e[1];
    v->edge = &q->e[3];
    return &q->e[3];
}

// Splits v into v and a new vertex w joined by a new edge, which has f1 and f2 on its sides. The
// edges of v's ring from b onward move to w, and those from a stay. It returns null and changes
// nothing if v has no edge bordering one of the faces.
DTEdge* dt_edge_add_vertex_edge(DTMesh* mesh, DTVertex* v, DTFace* f1, DTFace* f2)
{
    if (v == nullptr || v->edge == nullptr)
        return nullptr;
    DTEdge* a = nullptr; // stays with v
    DTEdge* b = nullptr; // moves to the new vertex
    DTEdge* s = v->edge;
    do {
        if (a == nullptr && dt_rot(s)->face == f2)
            a = s;
        else if (b == nullptr && dt_rot(s)->face == f1)
            b = s;
        s = s->next;
    } while (s != v->edge);
    if (a == nullptr || b == nullptr)
        return nullptr;
    DTTessData* tess = mesh->tess;
    DTVertex* w = dt_mesh_new_vertex(tess, v->pos.x, v->pos.y);
    DTQuad* q = w != nullptr ? dt_mesh_new_quad(mesh) : nullptr;
    if (q == nullptr)
        return nullptr;
    DTEdge* n = &q->e[1];
    DTEdge* ns = &q->e[3];
    dt_splice(n, ns);
    // Cuts v's ring in two between a and b. The next two splices then hang one end of the new edge
    // in each half.
    dt_splice(a, b);
    dt_splice(a, n);
    dt_splice(b, ns);
    dt_rot(n)->face = f1;
    dt_invrot(n)->face = f2;
    n->origin = v;
    v->edge = a;
    // The splices move only ring links, so each edge now in w's ring must be given its new origin
    // by hand.
    s = b;
    do {
        s->origin = w;
        s = s->next;
    } while (s != b);
    w->edge = ns;
    f1->edge = n;
    f2->edge = ns;
    return n;
}

void dt_tess_init(YLMemoryManager* heap, DTTessData* tess)
{
    tess->heap = heap;
    tess->curEdge = nullptr;
    tess->ptA = tess->ptB = DTPoint{0.0f, 0.0f};
    tess->firstVertex = tess->secondVertex = nullptr;
    tess->heldPoints = tess->heldVertices = tess->contourEdges = 0;
    tess->curEvent = nullptr;
    tess->lastKept = nullptr;
    tess->outerEdge = nullptr;
    tess->ystr = DTYStruct{tess, nullptr, 0};
    tess->nextId = 0;
    // Must be cleared before the allocations below, since they report failure by setting it.
    tess->outOfMemory = 0;
    tess->rule = kVZGLFillRuleEvenOdd;
    DTPtrList_init(heap, &tess->contours);
    DTPtrList_init(heap, &tess->cells);
    DTPtrList_init(heap, &tess->edgeInfos);
    DTPtrList_init(heap, &tess->regions);
    // The empty list keeps head null if the memory record cannot be had, and dt_tess_clear tests
    // head before clearing the queue.
    tess->queue = SkipListA{};
    tess->queueMemory = static_cast<SLAMemoryMgr*>(
        YLMemoryManager::allocClear(heap, uint32_t(sizeof(SLAMemoryMgr))));
    if (tess->queueMemory != nullptr) {
        tess->queueMemory->heap = heap;
        if (SkipListA_Init(&tess->queue, nullptr, dt_evt_cmpGr_skiplist, nullptr, tess->queueMemory)
            == nullptr)
            tess->outOfMemory = 1;
    } else {
        tess->outOfMemory = 1;
    }
    tess->vertexById
        = static_cast<DTPtrList*>(YLMemoryManager::allocClear(heap, uint32_t(sizeof(DTPtrList))));
    tess->indices
        = static_cast<DTPtrList*>(YLMemoryManager::allocClear(heap, uint32_t(sizeof(DTPtrList))));
    if (tess->vertexById != nullptr)
        DTPtrList_init(heap, tess->vertexById);
    if (tess->indices != nullptr)
        DTPtrList_init(heap, tess->indices);
    if (tess->vertexById == nullptr || tess->indices == nullptr)
        tess->outOfMemory = 1;
    // The mesh's lists, as the callers set them up.
    DTPtrList_init(heap, &tess->mesh.vertices);
    DTPtrList_init(heap, &tess->mesh.faces);
    DTPtrList_init(heap, &tess->mesh.quads);
    tess->mesh.tess = tess;
}

// Holds back the last two points and makes a vertex of the older one only when the next point
// turns. For (0,0), (1,0), (2,0), (2,1), the third point replaces (1,0); the fourth turns, so
// (0,0) becomes a vertex and (2,0), (2,1) are held.
void dt_mesh_add_pt(DTTessData* tess, float x, float y)
{
    if (tess->outOfMemory || tess->vertexById == nullptr)
        return;
    if (!std::isfinite(x) || !std::isfinite(y))
        return; // a point that is not a number cannot be placed
    const DTPoint p{x, y};
    if (tess->heldPoints == 0) {
        tess->ptA = p;
        tess->heldPoints = 1;
        return;
    }
    if (tess->heldPoints == 1) {
        if (!dt_pt_coincident(p, tess->ptA)) {
            tess->ptB = p;
            tess->heldPoints = 2;
        }
        return;
    }
    if (collinear(tess->ptA, tess->ptB, p)) {
        tess->ptB = p;
        return;
    }
    if (dt_pt_coincident(p, tess->ptB))
        return;
    addContourEdge(tess, tess->ptA);
    tess->ptA = tess->ptB;
    tess->ptB = p;
}

// Settles the two held points and the corner at the contour's start. With no first vertex the
// points never left one line, so nothing is built.
void dt_mesh_end_pt(DTTessData* tess)
{
    DTVertex* f = tess->firstVertex;
    if (f != nullptr && !tess->outOfMemory) {
        if (dt_pt_coincident(tess->ptB, f->pos)) {
            // The last point repeats the first. If the start is no real corner, its vertex moves
            // back to ptA: a square begun at (1,0) on the side from (0,0) to (2,0) ends with that
            // vertex at (0,0).
            if (tess->secondVertex != nullptr
                && !collinear(tess->ptA, tess->ptB, tess->secondVertex->pos))
                addContourEdge(tess, tess->ptA);
            else
                f->pos = tess->ptA;
        } else {
            // The contour was left open, so both held points may still be corners. When ptB lies
            // on the line from ptA to the start it is dropped, and ptA takes its place in the
            // second test.
            if (!collinear(tess->ptA, tess->ptB, f->pos))
                addContourEdge(tess, tess->ptA);
            else
                tess->ptB = tess->ptA;
            if (tess->secondVertex != nullptr
                && !collinear(tess->ptB, f->pos, tess->secondVertex->pos))
                addContourEdge(tess, tess->ptB);
            else
                f->pos = tess->ptB;
        }
        // Fewer than three edges enclose no area. Such a contour is not listed and so not seeded,
        // though its vertices stay in the mesh.
        if (tess->contourEdges >= 3 && tess->curEdge != nullptr)
            keep(tess, &tess->contours, tess->curEdge);
    }
    tess->curEdge = nullptr;
    tess->firstVertex = tess->secondVertex = nullptr;
    tess->contourEdges = 0;
    tess->heldPoints = tess->heldVertices = 0;
}

DTEdgeInfo* dt_new_edge_info(DTTessData* tess, DTEdge* e, int32_t kind)
{
    auto* info = newRecord<DTEdgeInfo>(tess);
    if (info == nullptr)
        return nullptr;
    if (!DTPtrList_insert(&tess->edgeInfos, info)) {
        YLMemoryManager::free(info);
        tess->outOfMemory = 1;
        return nullptr;
    }
    info->kind = kind;
    info->cross = kDTCrossUnknown;
    // Both directions of the edge share one record, which is owned by edgeInfos and not by the
    // edge.
    e->info = info;
    dt_sym(e)->info = info;
    return info;
}

void dt_queue_vertex(DTTessData* tess, DTVertex* v)
{
    auto* cell = static_cast<DTEventCell*>(
        YLMemoryManager::allocClear(tess->heap, uint32_t(sizeof(DTEventCell))));
    if (cell == nullptr)
        return; // the cell is skipped
    cell->vertex = v;
    if (!DTPtrList_insert(&tess->cells, cell)) {
        YLMemoryManager::free(cell);
        return;
    }
    // Each cell is new, so its key cannot already be in the list, and a null result here means a
    // failed allocation. The cell stays in cells and is freed with them.
    if (SkipListA_Insert(&tess->queue, cell) == nullptr)
        tess->outOfMemory = 1;
}

void dt_tess_seed_events(DTTessData* tess)
{
    if (tess->outOfMemory)
        return;
    for (uint32_t i = 0; i < tess->contours.count; ++i) {
        auto* start = static_cast<DTEdge*>(*DTPtrList_get(&tess->contours, i));
        DTEdge* e = start;
        uint32_t guard = 0;
        do {
            if (dt_new_edge_info(tess, e, kDTEdgeInput) == nullptr)
                return;
            dt_queue_vertex(tess, dt_org(e));
            // A contour vertex has just two edges in its ring, so the one after the sym of e is
            // the next edge of the contour.
            e = dt_onext(dt_sym(e));
        } while (e != start && ++guard < (1u << 26));
    }
}

// Invalidates each region whose edge lies on the walk that starts at outerEdge. Marking the walk
// first means that every region needs one test instead of a walk of its own.
void dt_purge_regions(DTTessData* tess)
{
    DTEdge* start = tess->outerEdge;
    if (start == nullptr)
        return;
    uint32_t guard = 4 * tess->mesh.quads.count + 4;
    DTEdge* e = start;
    do {
        e->mark = 1;
        e = dt_onext(dt_sym(e));
    } while (e != start && guard-- > 0);
    for (uint32_t i = 0; i < tess->regions.count; ++i) {
        auto* r = static_cast<DTRegion*>(*DTPtrList_get(&tess->regions, i));
        if (r != nullptr && r->valid && r->edge->mark)
            r->valid = 0;
    }
    // The marks are scratch data. The same walk with the same bound clears just the edges that
    // were marked.
    guard = 4 * tess->mesh.quads.count + 4;
    e = start;
    do {
        e->mark = 0;
        e = dt_onext(dt_sym(e));
    } while (e != start && guard-- > 0);
}

// reach-kept: flat-list form of the tessellator; the GL shapes take the indexed one
void dt_gen_triangles_from_region(DTTessData* tess, DTRegion* region, DTPtrList* out)
{
    triangulate(tess, region, out);
}

// reach-kept: flat-list form of the tessellator; the GL shapes take the indexed one
void dt_gen_triangles_index_from_region(DTTessData* tess, DTRegion* region)
{
    triangulate(tess, region, nullptr);
}

// reach-kept: flat-list form of the tessellator; the GL shapes take the indexed one
float* dt_tess_tessellate(DTTessData* tess, VZGLFillRule rule, uint32_t* corners)
{
    DTPtrList collected;
    DTPtrList_init(tess->heap, &collected);
    float* result = nullptr;
    if (tess->vertexById != nullptr && runSweep(tess, rule, &collected) && collected.count >= 3) {
        const uint32_t n = collected.count;
        // The array is not kept in tess, so the caller owns it. corners is written only when the
        // array is returned.
        result = static_cast<float*>(
            YLMemoryManager::alloc(tess->heap, uint32_t(uint64_t(n) * 2 * sizeof(float))));
        if (result != nullptr) {
            for (uint32_t i = 0; i < n; ++i) {
                auto* v = static_cast<DTVertex*>(*DTPtrList_get(&collected, i));
                result[2 * i] = v->pos.x;
                result[2 * i + 1] = v->pos.y;
            }
            *corners = n;
        }
    }
    (void)DTPtrList_release(&collected);
    return result;
}

// Writes the four outputs only on success, so the caller must preset them to recognise a refusal.
// Both arrays then belong to the caller.
void dt_tess_tessellate_withIndex(DTTessData* tess, VZGLFillRule rule, uint16_t* vertexCount,
    uint32_t* indexCount, float** vertices, uint16_t** indexArray, uint8_t textureSlot)
{
    // Vertices only grow during the sweep: a path already beyond 16-bit indices is refused.
    if (tess->vertexById == nullptr || tess->indices == nullptr || tess->vertexById->count > 0xFFFF
        || !runSweep(tess, rule, nullptr))
        return;
    const uint32_t m = tess->indices->count;
    const uint32_t n = tess->vertexById->count;
    // The sweep can add vertices, so the 16-bit limit is tested again. A count of 65535 still fits
    // vertexCount, and the highest index is then 65534.
    if (m < 3 || n > 0xFFFF)
        return;
    const uint32_t stride = textureSlot ? 4 : 2;
    auto* v = static_cast<float*>(
        YLMemoryManager::alloc(tess->heap, uint32_t(uint64_t(n) * stride * sizeof(float))));
    auto* idx = static_cast<uint16_t*>(
        YLMemoryManager::alloc(tess->heap, uint32_t(uint64_t(m) * sizeof(uint16_t))));
    if (v == nullptr || idx == nullptr) {
        YLMemoryManager::free(v);
        YLMemoryManager::free(idx);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        auto* vx = static_cast<DTVertex*>(*DTPtrList_get(tess->vertexById, i));
        v[stride * i] = vx->pos.x;
        v[stride * i + 1] = vx->pos.y;
        if (textureSlot)
            v[stride * i + 2] = v[stride * i + 3] = 0.0f;
    }
    for (uint32_t i = 0; i < m; ++i)
        idx[i] = uint16_t(uintptr_t(*DTPtrList_get(tess->indices, i)));
    *vertexCount = uint16_t(n);
    *indexCount = m;
    *vertices = v;
    *indexArray = idx;
}

void dt_tess_clear(DTTessData* tess)
{
    // The tree nodes go first, while the records that the sweep made are still alive.
    while (tess->ystr.root != nullptr)
        (void)dt_ystr_delete_node(&tess->ystr, tess->ystr.root);
    freeItems(&tess->mesh.vertices);
    freeItems(&tess->mesh.faces);
    freeItems(&tess->mesh.quads);
    freeItems(&tess->edgeInfos);
    freeItems(&tess->cells);
    freeItems(&tess->regions);
    (void)DTPtrList_release(&tess->contours);
    if (tess->queueMemory != nullptr) {
        if (tess->queue.head != nullptr)
            (void)SkipListA_Clear(&tess->queue);
        YLMemoryManager::free(tess->queueMemory);
        tess->queueMemory = nullptr;
    }
    // These two lists only borrow: one points to vertices freed above, the other holds bare ids.
    // Their storage is released, but never their items.
    for (DTPtrList** list : {&tess->vertexById, &tess->indices}) {
        if (*list != nullptr) {
            (void)DTPtrList_release(*list);
            YLMemoryManager::free(*list);
            *list = nullptr;
        }
    }
}
