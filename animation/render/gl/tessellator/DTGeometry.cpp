// Geometry of the tessellator: sweep order, orientation, the intersection of two edges and its
// place relative to the current event, the splitting of edges at a point, and the insertion of
// an edge into a vertex's ring at its angular place.
#include <cmath>
#include <cstring>

#include "DTTess.h"

namespace {

float epsilonValue()
{
    const uint32_t bits = 0x2223D70Au;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Vectors between float points, and their cross products, in double precision.
struct DVec {
    double x, y;
};
double cross(const DVec& u, const DVec& v) { return u.x * v.y - u.y * v.x; }
DVec sub(const DTPoint& a, const DTPoint& b) { return DVec{double(a.x) - b.x, double(a.y) - b.y}; }

// Orientation of p against o->d (positive on the left) in double precision: the differences
// of floats are then exact or nearly, so the sign holds for points that nearly touch a long
// edge.
double orientation(const DTPoint& o, const DTPoint& d, const DTPoint& p)
{
    return (double(d.x) - o.x) * (double(p.y) - o.y) - (double(d.y) - o.y) * (double(p.x) - o.x);
}

// Both values clearly of one sign: the smaller over the larger magnitude beyond the tolerance.
bool clearlySameSide(double s0, double s1)
{
    const double big = std::fabs(s0) >= std::fabs(s1) ? s0 : s1;
    const double other = big == s0 ? s1 : s0;
    if (!(std::fabs(big) > 0.0))
        return false;
    const double r = other / std::fabs(big);
    return (r > kDTEpsilon && big > 0.0) || (r < -kDTEpsilon && big < 0.0);
}

// Sweep order with x and y exchanged.
bool beforeYX(const DTPoint& a, const DTPoint& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }

// Splits e at p: e ends at a new vertex there and a new edge carries on to e's old destination.
DTEdge* splitEdge(DTEdge* e, const DTPoint& p, DTTessData* tess)
{
    DTMesh* mesh = &tess->mesh;
    DTVertex* x = dt_mesh_new_vertex(tess, p.x, p.y);
    DTQuad* q = x != nullptr ? dt_mesh_new_quad(mesh) : nullptr;
    if (q == nullptr) {
        tess->outOfMemory = 1;
        return nullptr;
    }
    DTEdge* n = &q->e[1];
    DTEdge* ns = &q->e[3];
    dt_splice(n, ns); // an isolated edge
    DTEdge* es = dt_sym(e);
    DTVertex* b = es->origin;
    DTEdge* bPrev = dt_oprev(es);
    if (bPrev != es) {
        dt_splice(es, bPrev); // Sym(e) leaves b's ring
        dt_splice(bPrev, ns); // ... and Sym(n) takes its place
    }
    ns->origin = b;
    if (b->edge == es || b->edge == nullptr)
        b->edge = ns;
    dt_splice(es, n);
    es->origin = x;
    n->origin = x;
    x->edge = n;
    if (e->info != nullptr && dt_new_edge_info(tess, n, e->info->kind) == nullptr)
        tess->outOfMemory = 1;
    if (e->direction)
        n->direction = 1;
    if (es->direction)
        ns->direction = 1;
    dt_queue_vertex(tess, x);
    return n;
}

} // namespace

const float kDTEpsilon = epsilonValue();

bool dt_pt_coincident(const DTPoint& a, const DTPoint& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy <= kDTEpsilon;
}

bool dt_pt_before(const DTPoint& a, const DTPoint& b)
{
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

float dt_orient(const DTPoint& o, const DTPoint& d, const DTPoint& p)
{
    return float(orientation(o, d, p));
}

bool dt_edge_right_going(DTEdge* e)
{
    const DTPoint& v = dt_org(e)->pos;
    const DTPoint& d = dt_dst(e)->pos;
    return d.x > v.x || (d.x == v.x && d.y >= v.y);
}

float dt_disty(const DTPoint& u, const DTPoint& v, const DTPoint& w)
{
    if (!(u.x < w.x))
        return 0.0f;
    const float gapL = v.x - u.x;
    const float gapR = w.x - v.x;
    if (gapL < gapR)
        return (v.y - u.y) + (u.y - w.y) * (gapL / (w.x - u.x));
    return (v.y - w.y) + (w.y - u.y) * (gapR / (w.x - u.x));
}

float dt_distx(const DTPoint& u, const DTPoint& v, const DTPoint& w)
{
    if (!(u.y < w.y))
        return 0.0f;
    const float gapL = v.y - u.y;
    const float gapR = w.y - v.y;
    if (gapL < gapR)
        return (v.x - u.x) + (u.x - w.x) * (gapL / (w.y - u.y));
    return (v.x - w.x) + (w.x - u.x) * (gapR / (w.y - u.y));
}

float dt_barycentric_convex_sum(float a, float x, float b, float y)
{
    if (b > a)
        return x + (y - x) * (a / (a + b));
    return y + (x - y) * (b / (a + b));
}

int32_t dt_is_intersected(const DTPoint& o1, const DTPoint& d1, const DTPoint& o2,
    const DTPoint& d2, float* outX, float* outY)
{
    DTPoint p0 = o1, p1 = d1, q0 = o2, q1 = d2;
    if (dt_pt_before(o2, o1)) {
        p0 = o2;
        p1 = d2;
        q0 = o1;
        q1 = d1;
    }
    if (dt_pt_before(p1, q0))
        return 0;
    const float sQ0 = dt_orient(p0, p1, q0);
    const float sQ1 = dt_orient(p0, p1, q1);
    if (std::fmax(std::fabs(sQ0), std::fabs(sQ1)) <= kDTEpsilon) {
        *outX = q0.x;
        *outY = q0.y;
        return 1;
    }
    if (clearlySameSide(sQ0, sQ1))
        return 0;
    if (clearlySameSide(dt_orient(q0, q1, p0), dt_orient(q0, q1, p1)))
        return 0;

    // x: interpolate between the two inner ends by their distances to the other segment.
    float z1, z2, from, to;
    if (!dt_pt_before(q1, p1)) {
        z1 = dt_disty(p0, q0, p1);
        z2 = dt_disty(q0, p1, q1);
        from = q0.x;
        to = p1.x;
    } else {
        if (p1.x > p0.x) {
            z1 = (q0.y - p1.y) * (q0.x - p0.x) + (q0.y - p0.y) * (p1.x - q0.x);
            z2 = -((q1.y - p1.y) * (q1.x - p0.x) + (q1.y - p0.y) * (p1.x - q1.x));
        } else {
            z1 = z2 = 0.0f;
        }
        from = q0.x;
        to = q1.x;
    }
    if (z1 + z2 < 0.0f) {
        z1 = -z1;
        z2 = -z2;
    }
    if (z1 == 0.0f && z2 == 0.0f) {
        *outX = q0.x;
    } else {
        *outX = dt_barycentric_convex_sum(std::fmax(z1, 0.0f), from, std::fmax(z2, 0.0f), to);
    }

    // y: the same with the roles of x and y exchanged.
    p0 = o1, p1 = d1, q0 = o2, q1 = d2;
    if (beforeYX(p1, p0)) {
        DTPoint t = p0;
        p0 = p1;
        p1 = t;
    }
    if (beforeYX(q1, q0)) {
        DTPoint t = q0;
        q0 = q1;
        q1 = t;
    }
    if (beforeYX(q0, p0)) {
        DTPoint t0 = p0, t1 = p1;
        p0 = q0;
        p1 = q1;
        q0 = t0;
        q1 = t1;
    }
    if (beforeYX(p1, q0))
        return 0;
    if (!beforeYX(q1, p1)) {
        z1 = dt_distx(p0, q0, p1);
        z2 = dt_distx(q0, p1, q1);
        from = q0.y;
        to = p1.y;
    } else {
        if (p1.y > p0.y) {
            z1 = (q0.x - p1.x) * (q0.y - p0.y) + (q0.x - p0.x) * (p1.y - q0.y);
            z2 = -((q1.x - p1.x) * (q1.y - p0.y) + (q1.x - p0.x) * (p1.y - q1.y));
        } else {
            z1 = z2 = 0.0f;
        }
        from = q0.y;
        to = q1.y;
    }
    if (z1 + z2 < 0.0f) {
        z1 = -z1;
        z2 = -z2;
    }
    if (z1 == 0.0f && z2 == 0.0f) {
        *outY = q0.y;
    } else {
        *outY = dt_barycentric_convex_sum(std::fmax(z1, 0.0f), from, std::fmax(z2, 0.0f), to);
    }
    return 1;
}

namespace {

// Two edges out of one vertex (or into one) that run along each other: the far end of the
// shorter lies on the longer, which must be split there so that the two overlap end to end.
int32_t sharedEndOverlap(DTEdge* e1, DTEdge* e2, DTPoint* out)
{
    const bool fromOne = dt_org(e1) == dt_org(e2);
    const DTPoint& o = fromOne ? dt_org(e1)->pos : dt_dst(e1)->pos;
    const DTPoint& a = fromOne ? dt_dst(e1)->pos : dt_org(e1)->pos;
    const DTPoint& b = fromOne ? dt_dst(e2)->pos : dt_org(e2)->pos;
    if (dt_pt_coincident(a, b) || std::fabs(dt_orient(o, a, b)) > kDTEpsilon)
        return 0;
    const DVec da = sub(a, o);
    const DVec db = sub(b, o);
    const double dot = da.x * db.x + da.y * db.y;
    if (!(dot > 0))
        return 0; // opposite ways: they only touch at the shared vertex
    if (da.x * da.x + da.y * da.y < db.x * db.x + db.y * db.y) {
        *out = a;
        return 3; // an end of e1 lies on e2
    }
    *out = b;
    return 2; // an end of e2 lies on e1
}

// The crossing of o1-d1 and o2-d2 where the single-precision point fell before the event
// vertex v. The crossing worked out in double precision decides: when it lies after v, only
// the rounding to floats moved it back (its x rounds onto v's), so it goes to the nearest
// float point after v, one step of x to the right, instead of onto v, which would bend an
// edge that passes v at a distance through v. Otherwise (the edges' own rounding put the
// crossing behind the sweep) it is v.
DTPoint crossingAfter(
    const DTPoint& v, const DTPoint& o1, const DTPoint& d1, const DTPoint& o2, const DTPoint& d2)
{
    const double s0 = orientation(o2, d2, o1);
    const double s1 = orientation(o2, d2, d1);
    if (!(s0 != s1) || !std::isfinite(s0) || !std::isfinite(s1))
        return v;
    // Along o1-d1 from its end nearer the crossing.
    const double t = s0 / (s0 - s1);
    const DVec d = sub(d1, o1);
    double x, y;
    if (t <= 0.5) {
        x = o1.x + t * d.x;
        y = o1.y + t * d.y;
    } else {
        x = d1.x - (1 - t) * d.x;
        y = d1.y - (1 - t) * d.y;
    }
    if (!std::isfinite(x) || !std::isfinite(y))
        return v;
    const DTPoint p{float(x), float(y)};
    if (dt_pt_coincident(p, v))
        return v; // at v but for the rounding
    if (!dt_pt_before(p, v))
        return p;
    if (x > double(v.x))
        return DTPoint{std::nextafter(v.x, INFINITY), p.y}; // below v on its x
    return v;
}

} // namespace

int32_t dt_check_intersection(DTVertex* v, DTEdge* e1, DTEdge* e2, DTPoint* out)
{
    if (dt_org(e1) == dt_org(e2) && dt_dst(e1) == dt_dst(e2))
        return 0;
    if (dt_org(e1) == dt_org(e2) || dt_dst(e1) == dt_dst(e2)) {
        const int32_t kind = sharedEndOverlap(e1, e2, out);
        if (kind != 0 && dt_pt_before(*out, v->pos))
            *out = v->pos;
        return kind;
    }
    const DTPoint& o1 = dt_org(e1)->pos;
    const DTPoint& d1 = dt_dst(e1)->pos;
    const DTPoint& o2 = dt_org(e2)->pos;
    const DTPoint& d2 = dt_dst(e2)->pos;
    DTPoint p;
    if (!dt_is_intersected(o1, d1, o2, d2, &p.x, &p.y))
        return 0;
    if (!(p.x == p.x) || !(p.y == p.y))
        return 0; // no number: treated as no crossing
    if (dt_pt_before(p, v->pos))
        p = crossingAfter(v->pos, o1, d1, o2, d2);
    const DTPoint& later = dt_pt_before(d2, d1) ? d1 : d2;
    if (dt_pt_before(later, p))
        p = later;
    const bool end1 = dt_pt_coincident(p, o1) || dt_pt_coincident(p, d1);
    const bool end2 = dt_pt_coincident(p, o2) || dt_pt_coincident(p, d2);
    if (end1 && end2)
        return 0;
    *out = p;
    if (end1)
        return 3;
    if (end2)
        return 2;
    return 1;
}

// reach-kept: the sweep splits each crossing edge with its copies (splitWithCopies), one edge at a
// time, so that copies of one edge part at the same point; the pair split stays in the interface
void dt_manage_intersection(DTEdge* e1, DTEdge* e2, const DTPoint& p, DTTessData* tess)
{
    if (e1 == e2)
        return;
    (void)splitEdge(e1, p, tess);
    (void)splitEdge(e2, p, tess);
}

DTEdge* dt_manage_intersection_degen(DTEdge* e, DTEdge*, const DTPoint& p, DTTessData* tess)
{
    return splitEdge(e, p, tess);
}

uint32_t dt_ccw_smaller_angle_span(
    const DTPoint& o, const DTPoint& a, const DTPoint& b, const DTPoint& t)
{
    const DVec to = sub(t, o);
    const DVec ao = sub(a, o);
    const DVec bo = sub(b, o);
    const double sA = cross(to, ao);
    const double sB = cross(to, bo);
    if (!(sA == sA) || !(sB == sB))
        return 0xFFFF;
    if (clearlySameSide(sA, sB)) {
        const double sAB = cross(ao, bo);
        if (clearlySameSide(sAB, -sA))
            return -sB < 0.0 ? 1 : 2;
        return sAB < 0.0 ? 1 : 2;
    }
    auto tieA = [&] { return ao.x * to.x + ao.y * to.y > 0.0 ? 1u : 2u; };
    auto tieB = [&] { return bo.x * to.x + bo.y * to.y > 0.0 ? 2u : 1u; };
    if (std::fabs(sB) >= std::fabs(sA)) {
        if (sB < -kDTEpsilon)
            return std::fabs(sA) > kDTEpsilon ? 2 : tieA();
        if (sB > kDTEpsilon)
            return 1;
        return tieB();
    }
    if (sA > kDTEpsilon)
        return 2;
    if (sA < -kDTEpsilon)
        return std::fabs(sB) > kDTEpsilon ? 1 : tieB();
    return tieA();
}

DTEdge* dt_ccw_smaller_angle_span_edge(DTEdge* ring, const DTPoint& o, const DTPoint& t)
{
    DTEdge* kept = ring;
    if (dt_ccw_smaller_angle_span(o, dt_dst(ring)->pos, dt_dst(dt_oprev(ring))->pos, t) == 2)
        kept = dt_oprev(ring);
    uint32_t guard = 0;
    for (DTEdge* p = dt_oprev(ring); p != ring && guard < 1u << 24; p = dt_oprev(p), ++guard)
        if (dt_ccw_smaller_angle_span(o, dt_dst(kept)->pos, dt_dst(p)->pos, t) != 1)
            kept = p;
    // Collinear edges pointing the same way: the new one goes after the last of them. Only
    // the edges that follow the kept one directly count, so that the walk cannot come round
    // to the first edge of the run and put the new edge inside it.
    const DTPoint& o0 = dt_org(kept)->pos;
    const DTPoint& k0 = dt_dst(kept)->pos;
    const DVec kd = sub(k0, o0);
    DTEdge* const start = kept;
    for (DTEdge* q = kept->next; q != start; q = q->next) {
        if (dt_edge_right_going(q) != dt_edge_right_going(kept)
            || std::fabs(dt_orient(o0, k0, dt_dst(q)->pos)) >= kDTEpsilon)
            break;
        const DVec qd = sub(dt_dst(q)->pos, o0);
        if (!(kd.x * qd.x + kd.y * qd.y > 0))
            break;
        kept = q;
    }
    return kept;
}

DTEdge* dt_mesh_insert_edge(DTEdge* e, DTEdge* ring, DTMesh*)
{
    DTEdge* p = dt_ccw_smaller_angle_span_edge(ring, dt_org(e)->pos, dt_dst(e)->pos);
    if (e->next == dt_sym(e))
        dt_splice(e, dt_sym(e)); // the loop form: Sym(e) goes to a ring of its own
    else if (e->next != e)
        dt_splice(e, dt_oprev(e)); // leaves whatever ring it was in
    dt_splice(p, e);
    DTVertex* v = dt_org(p);
    DTEdge* s = p;
    do {
        s->origin = v;
        s = s->next;
    } while (s != p);
    v->edge = p;
    return p;
}
