// The page-turn node's parts and layouts: the flat part, the roll's two halves around a
// cylinder lying on the page along the fold line, the part gone over the top, the roll and top
// shadows and the veil, laid out straight (fold parallel to the page's vertical edges) or
// slanted (the fold cutting off the turned corner).
#include "VZ3DRenderNodePageTurn.h"

#include <cmath>

#include "HNPlayer.h"
#include "VZ3DMaterial.h"
#include "VZ3DMesh.h"
#include "vzHAL.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct P3 {
    float x, y, z;
};

// Makes nearly straight drags exactly straight: updatePagePosition compares gx and gy with 0 to
// choose a layout, and the layouts divide by them.
float zeroSmall(float v) { return std::fabs(static_cast<double>(v)) < 1e-5 ? 0.0f : v; }
// Zero counts as positive, so the result is 1 or -1 and can be used as a factor.
float sign(float v) { return v < 0 ? -1.0f : 1.0f; }

// Takes the indices in threes, one triangle each; the face count follows from the length of the
// list.
void setFaces(VZ3DMesh* m, std::initializer_list<uint32_t> indices)
{
    m->setNumberOfFaces(static_cast<uint32_t>(indices.size() / 3));
    const uint32_t* i = indices.begin();
    for (uint32_t f = 0; f < indices.size() / 3; f++, i += 3)
        (void)m->setFaceVertices(f, i[0], i[1], i[2]);
}

// A strip of n rows: faces (2j, 2j+1, 2j+2) and (2j+2, 2j+1, 2j+3).
void setStrip(VZ3DMesh* m, int32_t n)
{
    // The mesh needs 2n + 2 vertices, two for each of the n + 1 cross lines. With n = 5 that is 12
    // vertices and 10 faces.
    m->setNumberOfFaces(static_cast<uint32_t>(2 * n));
    for (int32_t j = 0; j < n; j++) {
        const uint32_t a = static_cast<uint32_t>(2 * j);
        (void)m->setFaceVertices(static_cast<uint32_t>(2 * j), a, a + 1, a + 2);
        (void)m->setFaceVertices(static_cast<uint32_t>(2 * j + 1), a + 2, a + 1, a + 3);
    }
}

// Vertices with normal (0, 0, 1) and the colour given.
void setVertices(VZ3DMesh* m, uint32_t count, float r = 1, float g = 1, float b = 1, float a = 1)
{
    // Positions and texture coordinates aren't set here; the layouts fill them in. Calling this
    // again resets the colours, so special ones must be put back afterwards.
    m->setNumberOfVertices(count);
    for (uint32_t i = 0; i < count; i++) {
        m->setVertexNormal(i, 0, 0, 1);
        m->setVertexColor(i, r, g, b, a);
    }
}

struct Line {
    float x1;     // its point on the edge y = yb
    float ex, ey; // its other end
    bool onEdgeX; // the other end on x = xedge (else on y = ya)
};

} // namespace

// Builds nine nodes. Parts 0 to 5 have their own mesh and matrix: flat part, the roll's first and
// second half, the part gone over, top shadow and roll shadow. Parts 6 to 8 form the veil. Returns
// false as soon as an object can't be made.
bool VZ3DRenderNodePageTurn::create(int32_t quality)
{
    static const int32_t rows[3] = {5, 10, 20}, corners[3] = {3, 5, 10};
    // Unknown qualities fall back to the coarsest setting, 5 rows and 3 corner points.
    if (quality < 0 || quality > 2)
        quality = 0;
    segments = rows[quality];
    cornerPoints = corners[quality];
    HNPlayer* p = player;
    bottom = HNObjectVZ3DMaterial_new(p);
    top = HNObjectVZ3DMaterial_new(p);
    shadow = HNObjectVZ3DMaterial_new(p);
    fadeMaterial = HNObjectVZ3DMaterial_new(p);
    fadeMatrix = HNObjectVZ3DMatrix3D_new(p);
    // Indexed like the parts: each material serves two of them.
    HNObject* const materials[6] = {bottom, bottom, top, top, shadow, shadow};
    bool made = bottom && top && shadow && fadeMaterial && fadeMatrix;
    for (int i = 0; i < 6 && made; i++) {
        meshes[i] = HNObjectVZ3DMesh_new(p);
        matrices[i] = HNObjectVZ3DMatrix3D_new(p);
        parts[i] = HNObjectVZ3DRenderNode_new(p);
        made = meshes[i] && matrices[i] && parts[i];
        if (!made)
            break;
        VZ3DRenderNode* n = nodes[i] = HNObjectVZ3DRenderNode_of(parts[i]);
        mesh[i] = HNObjectPV3DMesh_getVZ3DMesh(meshes[i]);
        n->visible = 1;
        n->cullFace = 0;
        n->mesh = mesh[i]; // the new objects' references pass to the node
        n->matrix = HNObjectVZ3DMatrix3D_of(matrices[i]);
        // The material is shared, so each node needs a reference of its own. Mesh and matrix are
        // new for each part, and their creation reference simply passes on.
        HNObject_ref(materials[i]);
        n->material = HNObjectVZ3DMaterial_of(materials[i]);
        (void)addChild(n); // and the node's to the child list
    }
    for (int i = 6; i < 9 && made; i++) {
        parts[i] = HNObjectVZ3DRenderNode_new(p);
        made = parts[i] != nullptr;
        if (!made)
            break;
        VZ3DRenderNode* n = nodes[i] = HNObjectVZ3DRenderNode_of(parts[i]);
        // Node 6 has no mesh and groups the two veil nodes. As an invisible node hides its
        // subtree, this one flag switches the whole veil.
        n->visible = i == 6 ? fadeTopVisible : 1;
        HNObject_ref(fadeMatrix);
        n->matrix = HNObjectVZ3DMatrix3D_of(fadeMatrix);
        HNObject_ref(fadeMaterial);
        n->material = HNObjectVZ3DMaterial_of(fadeMaterial);
        if (i > 6) {
            // The veil draws the meshes of the part gone over (3) and of the roll's second half
            // (2) again, so it follows the layouts without any work of its own.
            HNObject* shown = meshes[i == 7 ? 3 : 2];
            HNObject_ref(shown);
            n->mesh = HNObjectPV3DMesh_getVZ3DMesh(shown);
        }
        (void)(i == 6 ? addChild(n) : nodes[6]->addChild(n));
    }
    // The creation references of the shared parts: the nodes hold their own now.
    for (HNObject* o : {bottom, top, shadow, fadeMaterial, fadeMatrix})
        HNObject_unref(o);
    if (!made)
        return false;
    HNObjectVZ3DMaterial_of(shadow)->color[3] = 0.99f;
    HNObjectVZ3DMaterial_of(fadeMaterial)->color[3] = 1 - fadeTopTransp;
    VZ3DMatrix3D* up = HNObjectVZ3DMatrix3D_of(fadeMatrix);
    // Element 14 is the z translation. Node 6 and its children use this same matrix, so the offset
    // acts twice and the veil's meshes lie 2 above their originals. The identity flag is cleared
    // because the element is written directly.
    up->matrix.m[14] = 1;
    up->identity = 0;
    VZ3DMatrix3D* down = HNObjectVZ3DMatrix3D_of(matrices[5]);
    // Puts the roll shadow 1 below the plane of the page.
    down->matrix.m[14] = -1;
    down->identity = 0;

    const int32_t n = segments;
    // Five vertices, since a slanted fold can leave a pentagon. Shapes with fewer corners repeat a
    // point, which gives triangles without area.
    for (int i : {0, 3}) {
        setVertices(mesh[i], 5);
        setFaces(mesh[i], {0, 1, 2, 0, 2, 3, 0, 3, 4});
    }
    for (int i : {1, 2}) {
        setVertices(mesh[i], static_cast<uint32_t>(2 * n + 2));
        setStrip(mesh[i], n);
    }
    for (int32_t i = 0; i <= n; i++) {
        // Shading across the roll's second half: a base rising from 0.7 at t = 0 to 1 at t = 1,
        // plus a highlight of up to 0.1 around t = 0.3 that ends at 0.15 and 0.45. At t = 0.3 the
        // sum is 1 - 0.147 + 0.1 = 0.953.
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float bright = std::fmin(1.0f,
            1.0f - 0.3f * (t - 1) * (t - 1)
                + std::fmax(0.0f, 0.1f - 4.444444f * (0.3f - t) * (0.3f - t)));
        for (uint32_t k = 0; k < 2; k++)
            mesh[2]->setVertexColor(static_cast<uint32_t>(2 * i) + k, bright, bright, bright, 1);
    }
    setVertices(mesh[4], 4, 0, 0, 0, 0);
    setFaces(mesh[4], {0, 1, 2, 0, 2, 3});
    setVertices(mesh[5], 4, 0, 0, 0, 0);
    setFaces(mesh[5], {0, 1, 2, 2, 1, 3});
    // Vertices 0 and 1 lie on the fold and are dark; the others stay clear, so the shadow fades
    // away from the fold.
    mesh[5]->setVertexColor(0, 0, 0, 0, 0.7f);
    mesh[5]->setVertexColor(1, 0, 0, 0, 0.7f);
    // Starting direction: a straight turn towards the left. It must be set before the call below,
    // which returns without a layout while gy is 0.
    ux = -1;
    uy = 0;
    gx = 0;
    gy = 1;
    // Distance 0 and radius 0 lay the page out flat, with the fold on its outer edge.
    updatePagePosition(0, 0, 0);
    return true;
}

// Drops the pointers without giving up references: those belong to the nodes and the child list.
// With mesh[5] null, updatePagePosition no longer touches the parts.
void VZ3DRenderNodePageTurn::forgetParts()
{
    for (HNObject*& o : parts)
        o = nullptr;
    for (VZ3DRenderNode*& n : nodes)
        n = nullptr;
    for (int i = 0; i < 6; i++) {
        meshes[i] = matrices[i] = nullptr;
        mesh[i] = nullptr;
    }
    bottom = top = shadow = fadeMatrix = fadeMaterial = nullptr;
}

// Turns a drag from start to the current point into the fold's direction and its distance from the
// turned corner, then lays the page out. R is the wanted radius, c the width of the top shadow.
void VZ3DRenderNodePageTurn::computeCylinderPos(
    float R, float c, float dragX, float dragY, float startX, float startY)
{
    const float W = width;
    // The dragged point is kept 5 units inside the area covered by the page and its turned-over
    // position.
    float X = std::fmin(dragX, right - 5);
    X = std::fmax(X, left - width + 5);
    float Y = std::fmin(dragY, pageTop - 5);
    Y = std::fmax(Y, pageBottom + 5);
    const float D = X - startX;
    float E = Y - startY;
    auto length = [&] { return static_cast<float>(std::sqrt(static_cast<double>(D * D + E * E))); };
    float J = length();
    if (J == 0) // no direction to turn the page in
        return;
    const float pi = static_cast<float>(kPi);
    // A drag shorter than half the cylinder's circumference can't pass over it, so the radius
    // shrinks: a drag of 31.4 gives about 9. The floor of 0.1 keeps it positive.
    if (J < R * pi)
        R = std::fmax(0.1f, J / pi - 1);
    // A point lying O before the fold comes to rest 2 * O - R * pi further along the drag; setting
    // that equal to J gives O. With J = 300 and R = 20, O is about 181.4.
    float O = (J + R * pi) / 2;
    float m = -D / J, k = E / J;
    // The fold would meet the start edge more than W from the turned corner. E is changed so that
    // it meets it at W: with O = 200, m = 0.8, k = 0.6 and W = 220, O / m is 250, the excess 30,
    // and E drops by 30 * 0.8 / 0.6 = 40. J, m and k are derived anew from it.
    if (k != 0 && m > 0 && m * W < O) {
        E = Y - (O / m - W) * m / k - startY;
        J = length();
        m = -D / J;
        k = E / J;
        O = m * W;
    } else if (k != 0 && m < 0 && (D / J) * W < O) {
        // The same correction for a drag to the right, where m is negative and D / J takes its
        // place as the positive factor.
        E = Y + (O / (D / J) - W) * m / k - startY;
        J = length();
        m = -D / J;
        k = E / J;
        O = W * D / J;
    }
    // (gx, gy) runs along the fold and (ux, uy) across it in the direction of the drag; the two
    // are perpendicular unit vectors, apart from the rounding of tiny parts to 0.
    gx = zeroSmall(k);
    gy = zeroSmall(m);
    ux = zeroSmall(D / J);
    uy = zeroSmall(k);
    // The end point after clamping and correction, which can differ from the point dragged to.
    endPosX = startX + D;
    endPosY = startY + E;
    updatePagePosition(O, R, c);
}

// P is the distance from the turned corner to the fold, R the radius, c the top shadow's width.
// The direction comes from gx, gy, ux and uy, which have to be set before.
void VZ3DRenderNodePageTurn::updatePagePosition(float P, float R, float c)
{
    // The paper beyond the fold must cover half the circumference: R = 20 needs P of at least
    // 62.8. Otherwise the former layout stays.
    if (P < R * static_cast<float>(kPi)) {
        if (traceDebugMessage)
            hncb_DebugOut(player, "Error: Radius is too large for the page!");
        return;
    }
    if (mesh[5] == nullptr || gy == 0) // a fold along the page's horizontal edges: no layout
        return;
    // Comparing with exactly 0 works because zeroSmall has removed tiny values; layoutSlanted
    // divides by gx.
    if (gx == 0)
        layoutStraight(P, R, c);
    else
        layoutSlanted(P, R, c);
    // Has to follow the layout, which may rebuild this mesh with clear vertices.
    mesh[5]->setVertexColor(0, 0, 0, 0, 1 - rollShadowTransp);
    mesh[5]->setVertexColor(1, 0, 0, 0, 1 - rollShadowTransp);
    HNObjectVZ3DMaterial_of(fadeMaterial)->color[3] = 1 - fadeTopTransp;
    nodes[6]->visible = fadeTopVisible;
    nodes[4]->visible = 1;
    // A radius of 0 means there is no roll to cast a shadow.
    nodes[5]->visible = R != 0 ? 1 : 0;
}

namespace {

// What both layouts share: the roll of page points and the vertices they become.
struct Roller {
    // The unit vector (ux, uy) points from the turned corner towards the fold. The page values
    // below serve the texture coordinates.
    float R, ux, uy;
    float pageLeft, width, top, height;
    bool mirrored;

    // The page point (x, y) lying s beyond the fold line, rolled around the cylinder.
    P3 roll(float x, float y, float s) const
    {
        // The point's foot on the fold line, from which the roll is measured.
        const float fx = x + s * ux, fy = y + s * uy;
        const double rpi = static_cast<double>(R) * kPi;
        // On the cylinder the distance s becomes the angle s / R. With R = 20 and s = 31.4 that is
        // a quarter turn: 20 back from the fold and 20 high. The small margin also sends R = 0
        // with s = 0 to the flat case, so nothing is divided by 0.
        if (static_cast<double>(s) < rpi - 0.0001) {
            const double a = static_cast<double>(s) / R;
            const float back = static_cast<float>(R * std::sin(a));
            return {fx - back * ux, fy - back * uy, static_cast<float>(R * (1 - std::cos(a)))};
        }
        // Beyond half the circumference the paper lies flat at height 2R and runs on past the
        // fold.
        const float over = s - static_cast<float>(rpi);
        return {fx + over * ux, fy + over * uy, 2 * R};
    }
    void put(VZ3DMesh* m, uint32_t i, float x, float y, float s, bool back) const
    {
        const P3 p = roll(x, y, s);
        m->setVertexPosition(i, p.x, p.y, p.z);
        // Taken from the point's place on the unrolled page, so the picture moves with the paper.
        float u = (x - pageLeft) / width;
        if (back && mirrored)
            u = 1 - u;
        m->setVertexUV(i, u, (top - y) / height);
    }
    // Distance 0 leaves the point where it is, at height 0.
    void flat(VZ3DMesh* m, uint32_t i, float x, float y, bool back) const
    {
        put(m, i, x, y, 0, back);
    }
};

} // namespace

// All folds here are vertical, so the layout works with x positions alone; gy is 1 or -1 in effect
// and gives A, w and B their sign.
void VZ3DRenderNodePageTurn::layoutStraight(float P, float R, float c)
{
    const float rpi = R * static_cast<float>(kPi), F = std::fabs(rpi);
    const bool towardsLeft = gy > 0;
    // The outer edge being turned. For a turn to the right, the page lies on the other side of
    // left.
    const float X0 = towardsLeft ? right : left - width;
    const float B = towardsLeft ? 1.0f : -1.0f;
    const Roller r{R, ux, uy, towardsLeft ? left : left - width, width, pageTop, height,
        backPageMappingMode == 2};
    const float A = P > 0 ? P / gy : 0, w = P > 0 ? F / gy : 0;
    // With right = 400, P = 150 and R = 20 in a turn to the left, the fold is at x = 250 and the
    // roll takes up the page from 250 to 312.8.
    const float fold = X0 - A;
    VZ3DMesh* m0 = mesh[0];
    r.flat(m0, 0, left, pageTop, false);
    r.flat(m0, 1, left, pageBottom, false);
    r.flat(m0, 2, fold, pageBottom, false);
    r.flat(m0, 3, fold, pageTop, false);
    // Repeats the corner before it, as four points are enough for this shape.
    r.flat(m0, 4, fold, pageTop, false);
    VZ3DMesh* m3 = mesh[3];
    // The paper between the roll's end and the outer edge; the distances F and P tell the roller
    // where each point comes to lie.
    r.put(m3, 0, X0, pageBottom, P, true);
    r.put(m3, 1, fold + B * F, pageBottom, F, true);
    r.put(m3, 2, fold + B * F, pageTop, F, true);
    r.put(m3, 3, fold + B * F, pageTop, F, true);
    r.put(m3, 4, X0, pageTop, P, true);
    const int32_t n = segments;
    // h runs from 0 to 0.5 for the first half, and h + 0.5 covers the second. The last row of mesh
    // 1 and the first row of mesh 2 are the same line, so no gap opens between them.
    for (int32_t i = 0; i <= n; i++) {
        const float h = 0.5f * static_cast<float>(i) / static_cast<float>(n);
        const uint32_t v = static_cast<uint32_t>(2 * i);
        r.put(mesh[1], v, fold + h * w, pageBottom, h * F, false);
        r.put(mesh[1], v + 1, fold + h * w, pageTop, h * F, false);
        r.put(mesh[2], v, fold + (h + 0.5f) * w, pageBottom, (h + 0.5f) * F, true);
        r.put(mesh[2], v + 1, fold + (h + 0.5f) * w, pageTop, (h + 0.5f) * F, true);
    }
    VZ3DMesh* m5 = mesh[5];
    // A slanted layout may have left five vertices here. The mesh is rebuilt just when the count
    // differs.
    if (m5->vertexCount != 4) {
        setVertices(m5, 4, 0, 0, 0, 0);
        setFaces(m5, {0, 1, 2, 2, 1, 3});
    }
    const float x2 = fold + 0.5f * w;
    // rollShadowWidth scales the reach: 0 ends the shadow at the fold, 1 at half the roll's paper
    // length.
    const float reach = fold + (x2 - fold) * rollShadowWidth;
    m5->setVertexPosition(0, fold, pageBottom, 0);
    m5->setVertexPosition(1, fold, pageTop, 0);
    m5->setVertexPosition(2, reach, pageBottom, 0);
    m5->setVertexPosition(3, reach, pageTop, 0);
    VZ3DMesh* m4 = mesh[4];
    if (m4->vertexCount != 4) {
        setVertices(m4, 4, 0, 0, 0, 0);
        setFaces(m4, {0, 1, 2, 0, 2, 3});
    }
    // Where the outer edge comes to rest. With the values above, 250 - (150 - 62.8) = 162.8; for c
    // = 30 the shadow fades out at 132.8.
    const float xe = r.roll(X0, pageBottom, P).x;
    const float dark = 1 - topShadowTransp;
    m4->setVertexPosition(0, xe, pageBottom, 0.1f);
    m4->setVertexPosition(1, xe - c * B, pageBottom, 0.1f);
    m4->setVertexPosition(2, xe - c * B, pageTop, 0.1f);
    m4->setVertexPosition(3, xe, pageTop, 0.1f);
    for (uint32_t i = 0; i < 4; i++)
        m4->setVertexColor(i, 0, 0, 0, i == 0 || i == 3 ? dark : 0);
}

// Divides by gx and gy, so neither may be 0. Each row of the roll is a line parallel to the fold,
// clipped to the page and then rolled.
void VZ3DRenderNodePageTurn::layoutSlanted(float P, float R, float c)
{
    const float rpi = R * static_cast<float>(kPi);
    const bool towardsLeft = gy > 0;
    const float xedge = towardsLeft ? right : left - width;
    // yb is the edge on which the turned corner lies, ya the one opposite.
    const float yb = gx > 0 ? pageBottom : pageTop, ya = gx > 0 ? pageTop : pageBottom;
    const Roller r{R, ux, uy, towardsLeft ? left : left - width, width, pageTop, height,
        backPageMappingMode == 2};
    const float a2 = P > 0 ? P / gx : 0;
    const int32_t n = segments;
    // The line parallel to the fold at the distance s beyond it.
    auto lineAt = [&](float s) {
        // Meets y = yb and x = xedge. For P = 60, g = (0.6, 0.8), xedge = 400, yb = 0 and s = 0,
        // the points are (325, 0) and (400, 100). At s = P both fall on the turned corner.
        Line l{xedge - (P - s) / gy, xedge, yb + (P - s) / gx, true};
        // True when that end lies past ya, whichever way the page is turned. In the example with
        // ya = 60, the end moves to 400 - 40 * 0.6 / 0.8 = 370 on y = ya.
        if ((l.ey - ya) * (gx / gy) * sign(gy) > 0) {
            l.ex = xedge - (l.ey - ya) * gx / gy;
            l.ey = ya;
            l.onEdgeX = false;
        }
        return l;
    };
    // The corner (xedge, ya) and its own distance beyond the fold.
    const float cornerS = gx * (yb + a2 - ya);
    // A line's second end and the distance it is rolled with: an end on y = ya becomes the
    // corner when the line half a row further on already meets x = xedge.
    auto secondEnd = [&](const Line& l, float s, float& x, float& y, float& at) {
        x = l.ex;
        y = l.ey;
        at = s;
        // The step added is the distance between neighbouring rows, as h below rises by 0.5 / n.
        // Without the snap, one row would end on ya and the next on xedge, and the strip would cut
        // the page corner off.
        if (!l.onEdgeX && lineAt(s + rpi / static_cast<float>(2 * n)).onEdgeX) {
            x = xedge;
            y = ya;
            // The corner isn't on this row's line, so it is rolled with its own distance: 60 - 0.6
            // * 60 = 24 in the example.
            at = cornerS;
        }
    };
    const Line fold = lineAt(0);
    VZ3DMesh* m0 = mesh[0];
    r.flat(m0, 0, left, ya, false);
    r.flat(m0, 1, left, yb, false);
    r.flat(m0, 2, fold.x1, yb, false);
    // The fold cuts off just the turned corner, so the flat part is a pentagon that keeps the
    // corner (xedge, ya).
    if (fold.onEdgeX) {
        r.flat(m0, 3, xedge, fold.ey, false);
        r.flat(m0, 4, xedge, ya, false);
    } else {
        float x, y, at;
        secondEnd(fold, 0, x, y, at);
        r.flat(m0, 3, x, y, false);
        r.flat(m0, 4, x, y, false);
    }
    VZ3DMesh* m3 = mesh[3];
    const Line over = lineAt(rpi);
    r.put(m3, 0, xedge, yb, P, true);
    r.put(m3, 1, over.x1, yb, rpi, true);
    r.put(m3, 2, over.x1, yb, rpi, true);
    // Here the part gone over is a triangle, and two of its points are repeated to fill the five
    // vertices.
    if (over.onEdgeX) {
        r.put(m3, 3, xedge, over.ey, rpi, true);
        r.put(m3, 4, xedge, over.ey, rpi, true);
    } else {
        const float t = xedge - over.ex;
        r.put(m3, 3, over.ex, ya, rpi, true);
        r.put(m3, 4, xedge, ya, rpi + t / gy, true);
    }
    for (int32_t i = 0; i <= n; i++) {
        const float h = 0.5f * static_cast<float>(i) / static_cast<float>(n);
        const uint32_t v = static_cast<uint32_t>(2 * i);
        for (int half = 0; half < 2; half++) {
            const float s = (h + 0.5f * static_cast<float>(half)) * rpi;
            const Line l = lineAt(s);
            float x, y, at;
            secondEnd(l, s, x, y, at);
            r.put(mesh[1 + half], v, l.x1, yb, s, half == 1);
            // Rolled with at rather than s, because secondEnd may have moved the point to the page
            // corner.
            r.put(mesh[1 + half], v + 1, x, y, at, half == 1);
        }
    }
    // The roll shadow between the fold and the first row of the roll's second half.
    VZ3DMesh* m5 = mesh[5];
    const Line row0 = lineAt(0.5f * rpi);
    float fx, fy, fs, rx, ry, rs;
    secondEnd(fold, 0, fx, fy, fs);
    secondEnd(row0, 0.5f * rpi, rx, ry, rs);
    const bool corner = fold.onEdgeX;
    const uint32_t count = corner ? 5 : 4;
    // Rebuilding clears the colours; updatePagePosition darkens vertices 0 and 1 again after the
    // layout.
    if (m5->vertexCount != count) {
        setVertices(m5, count, 0, 0, 0, 0);
        if (corner)
            setFaces(m5, {0, 1, 2, 2, 1, 3, 1, 4, 3});
        else
            setFaces(m5, {0, 1, 2, 2, 1, 3});
    }
    // Scales the way from the fold to the roll's middle row at both ends, so 0 gives no shadow
    // area and 1 reaches that row.
    const float k = rollShadowWidth;
    m5->setVertexPosition(0, fold.x1, yb, 0);
    m5->setVertexPosition(1, fx, fy, 0);
    m5->setVertexPosition(2, fold.x1 + (row0.x1 - fold.x1) * k, yb, 0);
    m5->setVertexPosition(3, fx + (rx - fx) * k, fy + (ry - fy) * k, 0);
    if (corner) {
        // With the fold ending on x = xedge, the clear fifth vertex lets the shadow fade out along
        // that edge.
        m5->setVertexPosition(4, xedge, ya, 0);
        m5->setVertexColor(4, 0, 0, 0, 0);
    }

    // The top shadow: a band of width c along the two edges of the turned-over part that meet
    // at the turned corner, curved around the corner by a fan of nc clear vertices.
    const int32_t nc = cornerPoints;
    VZ3DMesh* m4 = mesh[4];
    // Eight fixed vertices and the nc + 1 of the fan: 12 with nc = 3. That can't equal the
    // straight layout's 4, so a change of layout rebuilds the mesh. Colours are set for each
    // vertex below.
    const uint32_t vertices = static_cast<uint32_t>(nc + 9);
    if (m4->vertexCount != vertices) {
        m4->setNumberOfVertices(vertices);
        for (uint32_t i = 0; i < vertices; i++)
            m4->setVertexNormal(i, 0, 0, 1);
    }
    const float rowS = rpi, lastH = 0.5f;
    const Line m1Last = lineAt(lastH * rpi);
    float m1x, m1y, m1s;
    secondEnd(m1Last, lastH * rpi, m1x, m1y, m1s);
    // The whole band lies at one height, that of the roll's middle row: R, unless the row's end
    // was moved to the corner.
    const float z = r.roll(m1x, m1y, m1s).z;
    const Line m2Last = lineAt(rowS);
    float bx, by, bs;
    secondEnd(m2Last, rowS, bx, by, bs);
    // K is the turned corner after rolling; A1 and A2 lie on the rolled edge yb at the middle and
    // end of the roll, B2 at the roll end's second end.
    const P3 K = r.roll(xedge, yb, P);
    const P3 A1 = r.roll(m1Last.x1, yb, lastH * rpi);
    const P3 A2 = r.roll(m2Last.x1, yb, rowS);
    const P3 B2 = r.roll(bx, by, bs);
    auto unit = [](float x, float y, float& ox, float& oy) {
        // Points that coincide give a zero vector instead of a division by 0, as when P equals R *
        // pi and K falls on A2.
        const float l = static_cast<float>(std::sqrt(static_cast<double>(x * x + y * y)));
        ox = l > 0 ? x / l : 0;
        oy = l > 0 ? y / l : 0;
    };
    float ax, ay, bxd, byd;
    unit(K.x - A2.x, K.y - A2.y, ax, ay);
    unit(K.x - B2.x, K.y - B2.y, bxd, byd);
    // The meeting point of the lines p + t d and q + u e (p when they are parallel).
    auto meet = [](float px, float py, float dx, float dy, float qx, float qy, float ex, float ey,
                    float& ox, float& oy) {
        const float det = dx * ey - dy * ex;
        ox = px;
        oy = py;
        if (det == 0)
            return;
        // Solved by cross products; det is 0 for parallel directions, which returned above.
        const float t = ((qx - px) * ey - (qy - py) * ex) / det;
        ox = px + t * dx;
        oy = py + t * dy;
    };
    float v[16][2] = {};
    const float dark = 1 - topShadowTransp;
    float alpha[16] = {};
    // Draws the band's corner back along the edge by 0 when that edge is horizontal and by the
    // full c when it is vertical; with c = 20 and byd = 0.5 by about 5.9.
    const float o = c * (1 - static_cast<float>(std::cos(std::fabs(byd) * kPi / 2)));
    const float qx = K.x, qy = K.y; // La and Lb meet at the rolled corner
    // Vertices 0 to 3 are the band along the edge yb: 0 and 1 dark on the inside, 2 and 3 clear on
    // the outside. Entries of alpha that aren't set stay 0, hence clear.
    meet(A1.x, A1.y, gx, gy, A2.x, A2.y, ax, ay, v[0][0], v[0][1]);
    v[1][0] = qx - o * bxd;
    v[1][1] = qy - o * byd;
    v[2][0] = qx + c * bxd - o * bxd;
    v[2][1] = qy + c * byd - o * byd;
    meet(A1.x, A1.y, gx, gy, v[2][0], v[2][1], ax, ay, v[3][0], v[3][1]);
    alpha[0] = alpha[1] = dark;
    // Direction in which the fan turns: -1, clockwise, when gx and gy have the same sign.
    const float senseF = -sign(gy) * sign(gx);
    double turn;
    uint32_t centre;
    if (!m2Last.onEdgeX) {
        v[4][0] = v[1][0] + c * ax;
        v[4][1] = v[1][1] + c * ay;
        const Line rim = lineAt(rowS);
        const float t = xedge - rim.ex;
        const P3 far = r.roll(xedge, ya, rowS + t / gy);
        v[5][0] = far.x;
        v[5][1] = far.y;
        // The point at y = ya of the line through K and the far corner.
        const float dy = far.y - K.y;
        // If both points are equally high, f = 0 keeps the x of K and avoids dividing by 0.
        const float f = dy != 0 ? (ya - K.y) / dy : 0;
        v[7][0] = K.x + f * (far.x - K.x);
        v[7][1] = ya;
        v[6][0] = v[7][0] + c * ax;
        v[6][1] = v[7][1] + c * ay;
        alpha[7] = dark;
        // The angle between the two edges. Rounding can push the product just past 1, where acos
        // gives no number, hence the limits.
        turn = std::acos(std::fmax(-1.0, std::fmin(1.0, static_cast<double>(ax * bxd + ay * byd))));
        centre = 1;
    } else {
        // The band along Lb, cut off at the page edge y = ya where the far corner rolled with
        // its own distance takes part.
        const P3 far = r.roll(xedge, ya, cornerS);
        v[4][0] = far.x;
        v[4][1] = far.y;
        // The same place as vertex 1, but a vertex of its own for the second band; the fan turns
        // around it through a right angle.
        v[5][0] = v[1][0];
        v[5][1] = v[1][1];
        v[6][0] = v[5][0] + c * ax;
        v[6][1] = v[5][1] + c * ay;
        v[7][0] = v[4][0] + c * ax;
        v[7][1] = v[4][1] + c * ay;
        alpha[4] = alpha[5] = dark;
        turn = kPi / 2;
        centre = 5;
    }
    for (uint32_t i = 0; i < 8; i++) {
        m4->setVertexPosition(i, v[i][0], v[i][1], z);
        m4->setVertexColor(i, 0, 0, 0, alpha[i]);
    }
    const float cx = v[centre][0], cy = v[centre][1];
    // The vector from the fan's centre to vertex 2, of length c; turning it step by step gives the
    // rounded rim.
    const float rx2 = v[2][0] - cx, ry2 = v[2][1] - cy;
    for (int32_t k2 = 0; k2 <= nc; k2++) {
        // Starts one step on, as vertex 2 is already the rim's beginning. With nc = 3, vertices 8,
        // 9 and 10 stand at a third, two thirds and the full turn.
        const double a = senseF * turn * (k2 + 1) / nc;
        const float cs = static_cast<float>(std::cos(a)), sn = static_cast<float>(std::sin(a));
        const uint32_t at = static_cast<uint32_t>(8 + k2);
        m4->setVertexPosition(at, cx + rx2 * cs - ry2 * sn, cy + rx2 * sn + ry2 * cs, z);
        m4->setVertexColor(at, 0, 0, 0, 0);
    }
    // Both branches below add exactly nc + 5 faces: five or four for the bands, nc for the fan,
    // and one closing face in the second branch. A change to either must keep this count.
    m4->setNumberOfFaces(static_cast<uint32_t>(nc + 5));
    uint32_t face = 0;
    auto add = [&](uint32_t i0, uint32_t i1, uint32_t i2) {
        (void)m4->setFaceVertices(face++, i0, i1, i2);
    };
    if (centre == 1) {
        add(0, 1, 2);
        add(0, 2, 3);
        add(4, 1, 7);
        add(4, 7, 6);
        add(7, 5, 6);
        add(1, 2, 8);
        for (uint32_t k2 = 1; k2 < static_cast<uint32_t>(nc); k2++)
            add(1, 7 + k2, 8 + k2);
    } else {
        add(0, 1, 2);
        add(0, 2, 3);
        add(4, 5, 6);
        add(4, 6, 7);
        add(5, 2, 8);
        for (uint32_t k2 = 1; k2 < static_cast<uint32_t>(nc); k2++)
            add(5, 7 + k2, 8 + k2);
        add(4, static_cast<uint32_t>(nc + 8), 7);
    }
}
