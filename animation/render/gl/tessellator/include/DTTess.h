// The polygon tessellator of the GL renderer: closed contours of float points are kept in a
// quad-edge mesh, swept left to right into regions monotone in x, classified by crossing count
// and winding number, and cut into triangles (flat corner arrays or indexed vertices).
#pragma once

#include <cstdint>

#include "DTPtrList.h"
#include "SkipListA.h"

struct YLMemoryManager;

// Even-odd fill; every other value fills by the non-zero rule.
typedef int32_t VZGLFillRule;
constexpr VZGLFillRule kVZGLFillRuleEvenOdd = 6400;

// Coincidence and collinearity tolerance (bits 0x2223D70A).
extern const float kDTEpsilon;

struct DTVertex;
struct DTFace;
struct DTEdgeInfo;
struct DTMesh;
struct DTTessData;
struct DTNode;
struct DTRegion;

struct DTPoint {
    float x;
    float y;
};

// One quarter of a quad record: quarters 1 and 3 are the two directions of a primal edge,
// 0 and 2 the dual edge between the faces on either side.
struct DTEdge {
    int32_t rot;
    DTEdge* next; // Onext
    DTVertex* origin;
    DTFace* face;
    DTEdgeInfo* info;
    uint8_t direction; // 1 on the primal quarter that runs the way its contour was given
    uint8_t mark;      // scratch for walks over the mesh
};

struct DTQuad {
    DTEdge e[4];
    DTMesh* mesh;
};

struct DTVertex {
    DTPoint pos;
    uint32_t id;
    DTEdge* edge;
};

struct DTFace {
    DTMesh* mesh;
    DTEdge* edge;
};

struct DTMesh {
    DTPtrList vertices;
    DTPtrList faces;
    DTPtrList quads;
    DTTessData* tess;
};

enum : int32_t {
    kDTEdgeInput = 0,
    kDTEdgeActive = 1,
    kDTEdgeLeftDiagonal = 2,
    kDTEdgeRightDiagonal = 3,
};
constexpr int32_t kDTCrossUnknown = -99;

struct DTEdgeInfo {
    int32_t kind;
    int32_t cross;
    uint8_t inStructure;
    DTNode* node;
    DTRegion* region;
    uint8_t entered;
};

struct DTRegion {
    DTEdge* edge;
    int32_t fillClass; // 1 odd crossing count, 2 even with a winding number, 0 outside
    uint8_t valid;
};

struct DTEventCell {
    DTVertex* vertex;
};

struct DTNode {
    DTNode* left;
    DTNode* right;
    DTNode* parent;
    DTEdge* edge;
    int32_t balance;
};

struct DTYStruct {
    DTTessData* tess;
    DTNode* root;
    uint32_t count;
};

struct DTTessData {
    YLMemoryManager* heap;
    DTMesh mesh;
    // contour builder
    DTEdge* curEdge;
    DTPoint ptA;
    DTPoint ptB;
    DTVertex* firstVertex;
    DTVertex* secondVertex;
    uint32_t heldPoints;
    uint32_t heldVertices;
    uint32_t contourEdges;

    DTVertex* curEvent;
    DTRegion* lastKept;
    DTEdge* outerEdge;
    DTYStruct ystr;
    DTPtrList contours;
    DTPtrList cells;
    DTPtrList edgeInfos;
    DTPtrList regions;
    SkipListA queue;
    SLAMemoryMgr* queueMemory;
    uint32_t nextId;
    DTPtrList* vertexById;
    DTPtrList* indices;
    // Set when the heap refused a record: the tessellation then yields no output.
    uint8_t outOfMemory;
    // The rule of the running tessellation (overlapping edges that run the same way cancel
    // only under the even-odd rule).
    VZGLFillRule rule;
};

// ---- calling interface ----
void dt_tess_init(YLMemoryManager* heap, DTTessData* tess);
// Every point of a contour in order (the first one starts it), then dt_mesh_end_pt.
void dt_mesh_add_pt(DTTessData* tess, float x, float y);
void dt_mesh_end_pt(DTTessData* tess);
void dt_tess_seed_events(DTTessData* tess);
// Three corners (x, y) per triangle, `*corners` of them; null without output.
float* dt_tess_tessellate(DTTessData* tess, VZGLFillRule rule, uint32_t* corners);
// Every vertex (2 floats, or 4 with the texture slot) and three indices per triangle; the
// out-parameters are untouched without output (also when the vertices do not fit 16 bits).
void dt_tess_tessellate_withIndex(DTTessData* tess, VZGLFillRule rule, uint16_t* vertexCount,
    uint32_t* indexCount, float** vertices, uint16_t** indexArray, uint8_t textureSlot);
void dt_tess_clear(DTTessData* tess);
// Where copies of an edge share a stretch, or edges cross or touch near other features within
// the float rounding's reach (detected exactly on a grid as fine as the float steps of the
// largest coordinate), replaces the recorded contours, before the sweep, by the outline of
// what the rule fills: split at every crossing and overlap, copies summed, only the edges
// between filled and empty regions kept. False when the path needs none of this or is beyond
// the bounds of that work; the contours are then swept as they were given.
bool dt_tess_resolve_copies(DTTessData* tess, VZGLFillRule rule);

// ---- mesh ----
inline DTEdge* dt_rot(DTEdge* e) { return e - e->rot + ((e->rot + 1) & 3); }
inline DTEdge* dt_sym(DTEdge* e) { return e - e->rot + ((e->rot + 2) & 3); }
inline DTEdge* dt_invrot(DTEdge* e) { return e - e->rot + ((e->rot + 3) & 3); }
inline DTEdge* dt_onext(DTEdge* e) { return e->next; }
inline DTVertex* dt_org(DTEdge* e) { return e->origin; }
inline DTVertex* dt_dst(DTEdge* e) { return dt_sym(e)->origin; }
inline DTEdge* dt_oprev(DTEdge* e) { return dt_rot(dt_rot(e)->next); }
inline DTEdge* dt_lnext(DTEdge* e) { return dt_rot(dt_invrot(e)->next); }
inline DTEdge* dt_lprev(DTEdge* e) { return dt_sym(e->next); }
inline DTEdge* dt_rnext(DTEdge* e) { return dt_invrot(dt_rot(e)->next); }
inline DTEdge* dt_rprev(DTEdge* e) { return dt_sym(e)->next; }
void dt_splice(DTEdge* a, DTEdge* b);

DTEdge* dt_mesh_add_manifold(DTMesh* mesh);
DTEdge* dt_edge_add_vertex_edge(DTMesh* mesh, DTVertex* v, DTFace* f1, DTFace* f2);
// A quad record in its initial loop form, kept in the mesh; null without memory.
DTQuad* dt_mesh_new_quad(DTMesh* mesh);
// A vertex with the next id, in the vertex-by-id list and the mesh; null without memory.
DTVertex* dt_mesh_new_vertex(DTTessData* tess, float x, float y);

// ---- geometry ----
bool dt_pt_coincident(const DTPoint& a, const DTPoint& b);
// a comes strictly before b in sweep order (x, then y).
bool dt_pt_before(const DTPoint& a, const DTPoint& b);
float dt_orient(const DTPoint& o, const DTPoint& d, const DTPoint& p);
bool dt_edge_right_going(DTEdge* e);
float dt_distx(const DTPoint& u, const DTPoint& v, const DTPoint& w);
float dt_disty(const DTPoint& u, const DTPoint& v, const DTPoint& w);
float dt_barycentric_convex_sum(float a, float x, float b, float y);
int32_t dt_is_intersected(const DTPoint& o1, const DTPoint& d1, const DTPoint& o2,
    const DTPoint& d2, float* outX, float* outY);
int32_t dt_check_intersection(DTVertex* v, DTEdge* e1, DTEdge* e2, DTPoint* out);
void dt_manage_intersection(DTEdge* e1, DTEdge* e2, const DTPoint& p, DTTessData* tess);
DTEdge* dt_manage_intersection_degen(DTEdge* e, DTEdge* other, const DTPoint& p, DTTessData* tess);
uint32_t dt_ccw_smaller_angle_span(
    const DTPoint& o, const DTPoint& a, const DTPoint& b, const DTPoint& t);
DTEdge* dt_ccw_smaller_angle_span_edge(DTEdge* ring, const DTPoint& o, const DTPoint& t);
DTEdge* dt_mesh_insert_edge(DTEdge* e, DTEdge* ring, DTMesh* mesh);

// ---- sweep ----
uint8_t dt_evt_cmpGr_skiplist(void* user, void* a, void* b);
uint8_t dt_sweep_event(DTTessData* tess);
int32_t dt_ystr_cmp(DTYStruct* ystr, DTEdge* a, DTEdge* b);
int32_t dt_ystr_close_region(DTVertex* v, DTPtrList* closed, DTNode** upper, DTNode** lower,
    uint8_t* restart, DTTessData* tess);
int32_t dt_close_region(DTEdge* e, DTPtrList* closed, DTTessData* tess);
DTEdge* dt_ystr_add_evt_edge(DTEdge* e, int32_t kind, uint8_t* restart, DTTessData* tess);
int32_t dt_ystr_patch_right_diagonal(DTVertex* v, DTNode* upper, DTNode* lower, DTTessData* tess);
DTEdge* dt_ystr_check_right_diagonal(DTVertex* v, DTVertex* w, DTTessData* tess);
void dt_ystr_clean(DTVertex* v, DTPtrList* closed, DTTessData* tess);
DTEdge* dt_ystr_delete_node(DTYStruct* ystr, DTNode* node);
DTNode* dt_ystr_next(DTNode* node); // the node above
DTNode* dt_ystr_prev(DTNode* node); // the node below
// An edge record (kind, crossing count unknown) on both primal halves of e; null without memory.
DTEdgeInfo* dt_new_edge_info(DTTessData* tess, DTEdge* e, int32_t kind);
// Queues a vertex (a new event cell).
void dt_queue_vertex(DTTessData* tess, DTVertex* v);

// ---- regions ----
void dt_purge_regions(DTTessData* tess);
void dt_gen_triangles_from_region(DTTessData* tess, DTRegion* region, DTPtrList* out);
void dt_gen_triangles_index_from_region(DTTessData* tess, DTRegion* region);
