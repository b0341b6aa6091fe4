// Render nodes: the tree and its references, the render-array pass (global transforms, depth
// keys, the opaque and blended lists), the draw with lights and reflections through the
// stencil, and ray picking.
#include "VZ3DRenderNode.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "HNCore.h"
#include "HNGLMask.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "ShaderDispatch.h"
#include "VZ3DLight.h"
#include "VZ3DMaterial.h"
#include "VZ3DMesh.h"
#include "YLMemoryManager.h"
#include "math3d_util.h"

using vz3d::dsqrt;

namespace {

// Entries by which the render array's lists grow: 64, 128, 192 and so on. The node lists behind
// push() double from 8 instead.
constexpr int32_t kListStep = 64;

YLMemoryManager* heapOf(HNPlayer* p) { return p != nullptr ? p->heap : nullptr; }

// Appends and returns true, or returns false with the list as it was when the memory can't be had.
bool push(VZ3DNodeList& list, VZ3DRenderNode* node, HNPlayer* player)
{
    if (list.count == list.capacity) {
        const int32_t grown = list.capacity == 0 ? 8 : list.capacity * 2;
        // The result goes to a temporary first, so that on failure list.items still holds the old
        // block and its entries.
        void* more = YLMemoryManager::realloc(
            heapOf(player), list.items, static_cast<uint32_t>(grown) * sizeof(VZ3DRenderNode*));
        if (more == nullptr)
            return false;
        list.items = static_cast<VZ3DRenderNode**>(more);
        list.capacity = grown;
    }
    list.items[list.count++] = node;
    return true;
}

int32_t find(const VZ3DNodeList& list, const VZ3DRenderNode* node)
{
    for (int32_t i = 0; i < list.count; i++)
        if (list.items[i] == node)
            return i;
    return -1;
}

// Keeps the order of the remaining nodes; at must be in 0 .. count - 1. With five entries and at =
// 1, three pointers move down. The capacity stays.
void removeAt(VZ3DNodeList& list, int32_t at)
{
    std::memmove(list.items + at, list.items + at + 1,
        static_cast<size_t>(list.count - at - 1) * sizeof(VZ3DRenderNode*));
    --list.count;
}

// Frees the pointer array, not the nodes in it. The reset list can be filled again, and a second
// call finds null.
void freeList(VZ3DNodeList& list)
{
    if (list.items != nullptr)
        YLMemoryManager::free(list.items);
    list = VZ3DNodeList{};
}

// The axis-aligned box of a box through m (its 3 x 4 affine part).
void fitBox(const YLMatrix4& m, float box[6])
{
    // The result is collected apart from box, because the sums for each output axis read the input
    // extents of all three axes.
    float out[6];
    for (int i = 0; i < 3; i++) {
        // Both bounds start at the translation; each input axis then adds its smaller product to
        // lo and its larger one to hi, which handles negative factors. With factor -2, extent 1 to
        // 3 and translation 10, the products are -2 and -6, so the result runs from 4 to 8.
        float lo = m.m[12 + i], hi = m.m[12 + i];
        for (int j = 0; j < 3; j++) {
            const float a = m.m[4 * j + i] * box[j], b = m.m[4 * j + i] * box[3 + j];
            lo += a < b ? a : b;
            hi += a > b ? a : b;
        }
        out[i] = lo;
        out[3 + i] = hi;
    }
    std::memcpy(box, out, sizeof out);
}

ShaderDispatch* dispatcherOf(HNRaster* raster)
{
    return raster != nullptr ? static_cast<ShaderDispatch*>(raster->shaderDispatch) : nullptr;
}

// Stricter than the test in makeRenderArray, which doesn't look at the positions: a node can be
// listed there and still be skipped at the draw.
bool drawable(const VZ3DRenderNode* n)
{
    return n->visible && n->mesh != nullptr && n->mesh->positions != nullptr
        && n->material != nullptr;
}

// Sets the state both ways, since GL keeps what the node drawn before left behind.
void cull(const VZ3DRenderNode* n)
{
    if (n->cullFace)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
}

// Depth key: 0 takes the sphere centre, 1 the box's smallest z, other values its largest z.
// makeRenderArray fills centre for method 0 and box for the others, so the sort must get the same
// method as that pass.
float key(const VZ3DRenderNode* n, int32_t method)
{
    return method == 0 ? n->centre[2] : method == 1 ? n->box[2] : n->box[5];
}

void sortList(VZ3DRenderNode** items, int32_t count, int32_t method, bool increasing)
{
    // The comparisons are strict, as std::sort demands. The sort isn't stable: nodes with equal
    // keys may change places.
    std::sort(items, items + count, [&](const VZ3DRenderNode* a, const VZ3DRenderNode* b) {
        return increasing ? key(a, method) < key(b, method) : key(a, method) > key(b, method);
    });
}

} // namespace

// Inverse by cofactors over the determinant. The input is read completely before out is written,
// so both may be the same matrix.
void VZ3D_inverse4(const YLMatrix4& matrix, YLMatrix4& out)
{
    const float* e = matrix.m;
    float cof[4][4];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            cof[r][c] = vz3d::cofactor(e, r, c);
    // Expanded along column 0: element 4 * 0 + r is M[r][0].
    float det = 0.0f;
    for (int r = 0; r < 4; r++)
        det += e[r] * cof[r][0];
    // A matrix that counts as singular yields the identity rather than a division by a tiny value.
    // The limit is absolute: a uniform scale of 0.05 has the determinant 0.000125 and falls under
    // it.
    if (std::fabs(static_cast<double>(det)) < 0.0005) {
        out.identity();
        return;
    }
    YLMatrix4 inverse;
    // The inverse is the transposed cofactor table over the determinant, hence cof[c][r] for row r
    // and column c.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            inverse.m[4 * c + r] = cof[c][r] / det;
    out = inverse;
}

// Nulls the pointers without freeing. It has to come before the first initialize(), which
// allocates just the lists that are null.
void VZ3DRenderArray::clear() { blended = opaque = nullptr; }

// Prepares a pass: lists from an earlier pass keep their memory and capacity, and the counts go
// back to 0.
void VZ3DRenderArray::initialize(HNPlayer* p)
{
    player = p;
    const uint32_t bytes = kListStep * sizeof(VZ3DRenderNode*);
    if (blended == nullptr) {
        // If this fails, the capacity is 0 and equals the count, so the first append() tries to
        // get the memory again.
        blended = static_cast<VZ3DRenderNode**>(YLMemoryManager::alloc(heapOf(p), bytes));
        blendedCapacity = blended != nullptr ? kListStep : 0;
    }
    if (opaque == nullptr) {
        opaque = static_cast<VZ3DRenderNode**>(YLMemoryManager::alloc(heapOf(p), bytes));
        opaqueCapacity = opaque != nullptr ? kListStep : 0;
    }
    blendedCount = opaqueCount = 0;
}

void VZ3DRenderArray::finalize()
{
    for (VZ3DRenderNode** list : {blended, opaque})
        if (list != nullptr)
            YLMemoryManager::free(list);
    blended = opaque = nullptr;
    blendedCount = opaqueCount = blendedCapacity = opaqueCapacity = 0;
}

// Adds the node to one of the two lists. When the list can't grow, the node is left out of this
// pass and the entries already there stay.
void VZ3DRenderArray::append(VZ3DRenderNode* node, bool opaqueList)
{
    // References, so that the growth below updates the chosen list's own pointer, count and
    // capacity.
    VZ3DRenderNode**& items = opaqueList ? opaque : blended;
    int32_t& count = opaqueList ? opaqueCount : blendedCount;
    int32_t& capacity = opaqueList ? opaqueCapacity : blendedCapacity;
    if (count == capacity) {
        void* more = YLMemoryManager::realloc(heapOf(player), items,
            static_cast<uint32_t>(capacity + kListStep) * sizeof(VZ3DRenderNode*));
        if (more == nullptr)
            return;
        items = static_cast<VZ3DRenderNode**>(more);
        capacity += kListStep;
    }
    items[count++] = node;
}

// The lists get opposite orders. Where a larger key means farther away, blended nodes run far to
// near, as blending needs, and opaque ones near to far, so that the depth test can reject hidden
// pixels early.
void VZ3DRenderArray::sort(int32_t method)
{
    sortList(blended, blendedCount, method, false);
    sortList(opaque, opaqueCount, method, true);
}

// reach-kept: the render array's other sort order; nothing in the runtime calls it
void VZ3DRenderArray::sortNoDepthTest(int32_t method)
{
    sortList(blended, blendedCount, method, false);
    // Without a depth test the later draw covers the earlier one, so the opaque list runs in the
    // same direction as the blended one here.
    sortList(opaque, opaqueCount, method, false);
}

// Gives the fields their starting values without releasing what they held; on a node in use, the
// lists and references would be lost.
void VZ3DRenderNode::clear(HNPlayer* p)
{
    visible = cullFace = 0;
    renderBackFaceFirst = 0;
    matrix = nullptr;
    material = nullptr;
    mesh = nullptr;
    parent = nullptr;
    children = VZ3DNodeList{};
    reflections = VZ3DNodeList{};
    std::memset(box, 0, sizeof box);
    std::memset(centre, 0, sizeof centre);
    // Zero, not identity, until makeRenderArray fills it. VZ3D_inverse4 finds determinant 0 then
    // and gives the identity.
    std::memset(global.m, 0, sizeof global.m);
    attached = 0;
    player = p;
    // Without a player or core the raster stays null, and both draw methods return at once.
    HNCore* core = p != nullptr ? p->core : nullptr;
    raster = core != nullptr ? core->display.raster : nullptr;
    lightGroupID = 0;
}

void VZ3DRenderNode::finalize()
{
    freeList(children);
    freeList(reflections);
}

// On success the child list takes over the caller's reference to node, which deleteChild gives
// back.
int32_t VZ3DRenderNode::addChild(VZ3DRenderNode* node)
{
    // The attached flag keeps a node out of a second child list, and the isChild test refuses an
    // ancestor of this node. A cycle would make the recursive passes over the children endless.
    if (node == nullptr || node->attached || node == this || node->isChild(this))
        return 0;
    node->attached = 1;
    if (push(children, node, player))
        node->parent = this;
    return 1;
}

int32_t VZ3DRenderNode::deleteChild(VZ3DRenderNode* node)
{
    const int32_t at = find(children, node);
    if (at < 0)
        return 0;
    removeAt(children, at);
    node->attached = 0;
    node->parent = nullptr;
    // Comes last, because giving up the list's reference may destroy the node.
    HNObject_unref(node->owner);
    return 1;
}

// Reflections are kept apart from the children: makeRenderArray doesn't walk this list, so the
// transform drawn with is the one the node got through its place among some node's children.
int32_t VZ3DRenderNode::addReflectionNode(VZ3DRenderNode* node)
{
    if (node == nullptr)
        return 0;
    if (push(reflections, node, player))
        node->parent = this;
    return 1;
}

// Removes the first match and gives up one reference; a node that was added twice is still listed
// once.
int32_t VZ3DRenderNode::deleteReflectionNode(VZ3DRenderNode* node)
{
    const int32_t at = find(reflections, node);
    if (at < 0)
        return 0;
    removeAt(reflections, at);
    node->parent = nullptr;
    HNObject_unref(node->owner);
    return 1;
}

// True for the node itself as well as for its descendants at any depth; reflection nodes aren't
// searched.
bool VZ3DRenderNode::isChild(const VZ3DRenderNode* node) const
{
    if (node == this)
        return true;
    for (int32_t i = 0; i < children.count; i++)
        if (children.items[i]->isChild(node))
            return true;
    return false;
}

// An id outside 0 to 7 is ignored and the former one stays.
void VZ3DRenderNode::setLightGroupID(int32_t id)
{
    if (id >= 0 && id <= 7)
        lightGroupID = id;
}

void VZ3DRenderNode::makeRenderArray(const YLMatrix4& view, const YLMatrix4& projection,
    const YLMatrix4* parentTransform, VZ3DRenderArray& array, int32_t sortMethod)
{
    // Leaves out the whole subtree; its global matrices keep the values of the last pass in which
    // they were reached.
    if (!visible)
        return;
    // Parent times own matrix, so the node's own transform acts on a point first. A missing matrix
    // counts as the identity.
    if (parentTransform != nullptr && matrix != nullptr)
        global.mul(parentTransform, &matrix->matrix);
    else if (matrix != nullptr)
        global = matrix->matrix;
    else if (parentTransform != nullptr)
        global = *parentTransform;
    else
        global.identity();
    if (mesh != nullptr)
        (void)mesh->updateMeshChange();
    if (mesh != nullptr && material != nullptr) {
        if (sortMethod != 0) {
            float b[6] = {mesh->boxMin[0], mesh->boxMin[1], mesh->boxMin[2], mesh->boxMax[0],
                mesh->boxMax[1], mesh->boxMax[2]};
            // Fitting a new box after each matrix encloses the mesh, though perhaps more loosely
            // than one fit through the product. No division by w takes place.
            fitBox(global, b);
            fitBox(view, b);
            fitBox(projection, b);
            std::memcpy(box, b, sizeof b);
        } else {
            YLMatrix4 all;
            all.mul(&view, &global);
            // all is operand and result at once, so mul has to cope with that overlap.
            all.mul(&projection, &all);
            const float s[3] = {mesh->sphere.x, mesh->sphere.y, mesh->sphere.z};
            for (int r = 0; r < 3; r++)
                centre[r]
                    = all.m[r] * s[0] + all.m[4 + r] * s[1] + all.m[8 + r] * s[2] + all.m[12 + r];
        }
        array.append(this, material->isOpaque());
    }
    // Comes after global is set, since the children build on it. Children are visited even if this
    // node has no mesh.
    for (int32_t i = 0; i < children.count; i++)
        children.items[i]->makeRenderArray(view, projection, &global, array, sortMethod);
}

// Draws the node and, if it has reflections, uses it as a mirror: the surface is drawn while the
// mask is set, the reflections are drawn under the mask, and the surface may be drawn once more
// over them.
void VZ3DRenderNode::renderGL(bool litAllowed, VZ3DLight* const* lights, int32_t lightCount)
{
    ShaderDispatch* shaders = dispatcherOf(raster);
    if (!drawable(this) || shaders == nullptr)
        return;
    cull(this);
    const bool lit
        = litAllowed && material->useLight && lights != nullptr && mesh->normals != nullptr;
    const bool mirrors = reflections.count > 0;
    if (mirrors) {
        (void)vzglMask_set(raster);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    shaders->setModelMatrix(global.m);
    const uint8_t colours = mesh->colors != nullptr ? 1 : 0;
    if (lit) {
        material->setMaterialGL(player, lightCount > 0 ? 1 : 0, colours);
        // Four light slots at most; further lights are ignored.
        for (int32_t i = 0; i < 4 && i < lightCount; i++)
            lights[i]->setLight(i, player);
    } else {
        material->setMaterialGL(player, 0, colours);
    }
    // Drawing back faces first makes sense just while culling is off, since culling drops them.
    const int32_t backFirst = !cullFace && renderBackFaceFirst ? 1 : 0;
    mesh->renderGL(backFirst);
    material->releaseMaterialGL(player);
    if (!mirrors)
        return;
    // Reflected geometry lies behind the mirror, whose depth has just been written, so the test
    // would reject it. Depth writes go off too, so that this geometry can't hide nodes drawn
    // later.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    // A reflection reverses the winding of the triangles; with GL_CW as front, culling still drops
    // the right side.
    glFrontFace(GL_CW);
    (void)vzglMask_begin(raster);
    for (int32_t i = 0; i < reflections.count; i++)
        reflections.items[i]->renderReflectionGL(this);
    glFrontFace(GL_CCW);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    if (vzglMask_unset(raster)) {
        // Culling and model matrix are set again because each reflection drawn in between may have
        // changed them.
        cull(this);
        material->setMaterialGL(player, 0, colours);
        shaders->setModelMatrix(global.m);
        mesh->renderGL(backFirst);
    }
    (void)vzglMask_end(raster);
}

// Draws this node mirrored in the plane of mirror's mesh, without lights. The caller sets depth,
// blending, winding and mask. A mirror without a mesh leaves the reflection at the identity.
void VZ3DRenderNode::renderReflectionGL(VZ3DRenderNode* mirror)
{
    ShaderDispatch* shaders = dispatcherOf(raster);
    if (!drawable(this) || shaders == nullptr || mirror == nullptr)
        return;
    cull(this);
    YLMatrix4 reflect;
    reflect.identity();
    if (mirror->mesh != nullptr) {
        mirror->mesh->makeReflectionPlane();
        const float* n = mirror->mesh->planeNormal;
        const float* c = mirror->mesh->planeCentre;
        if (mirror->matrix != nullptr) {
            const float* m = mirror->matrix->matrix.m;
            // (M^-T) n: the cofactors of the upper 3 x 3 part over its determinant.
            auto a = [&](int r, int col) { return m[4 * col + r]; };
            float cof[3][3];
            for (int r = 0; r < 3; r++)
                for (int col = 0; col < 3; col++) {
                    // The cyclic indices already contain the cofactor's sign: for r = 0, col = 1
                    // the result is a12 * a20 - a10 * a22, so no factor of -1 is needed.
                    const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (col + 1) % 3,
                              c2 = (col + 2) % 3;
                    cof[r][col] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
                }
            const float det = (a(0, 0) * cof[0][0] + a(0, 1) * cof[0][1]) + a(0, 2) * cof[0][2];
            float np[3] = {n[0], n[1], n[2]};
            // With a determinant near zero the mesh's own normal is used unchanged.
            if (std::fabs(static_cast<double>(det)) >= 0.0005)
                for (int r = 0; r < 3; r++)
                    np[r] = ((cof[r][0] * n[0] + cof[r][1] * n[1]) + cof[r][2] * n[2]) / det;
            const float len = dsqrt((np[0] * np[0] + np[1] * np[1]) + np[2] * np[2]);
            // A zero normal isn't divided; the matrix below then comes out as the identity.
            if (len != 0.0f)
                for (float& v : np)
                    v /= len;
            const float cp[3] = {c[0] + m[12], c[1] + m[13], c[2] + m[14]};
            const float d = 2.0f * ((cp[0] * np[0] + cp[1] * np[1]) + cp[2] * np[2]);
            // Reflection I - 2 n n^T, with d * n as its translation. For the plane z = 3 with
            // normal (0, 0, 1), d is 6 and a point at z = 5 goes to 6 - 5 = 1.
            for (int col = 0; col < 3; col++)
                for (int r = 0; r < 3; r++)
                    reflect.m[4 * col + r] = (r == col ? 1.0f : 0.0f) - 2.0f * np[r] * np[col];
            for (int r = 0; r < 3; r++)
                reflect.m[12 + r] = d * np[r];
        } else {
            reflect.reflection(YLVector3{n[0], n[1], n[2]}, YLVector3{c[0], c[1], c[2]});
        }
    }
    YLMatrix4 model;
    model.mul(&reflect, &global);
    const float alpha = material->color[3];
    const float mirrorAlpha
        = mirror->material != nullptr ? mirror->material->reflectionAlpha : 1.0f;
    // The material is changed for this draw alone, since other nodes may share it: alpha 0.8 with
    // reflectionAlpha 0.5 draws at 0.4, and the old value returns after the mesh is drawn.
    material->color[3] = alpha * mirrorAlpha;
    material->setMaterialGL(player, 0, mesh->colors != nullptr ? 1 : 0);
    shaders->setModelMatrix(model.m);
    mesh->renderGL(!cullFace && renderBackFaceFirst ? 1 : 0);
    material->color[3] = alpha;
    material->releaseMaterialGL(player);
}

// Finds the nearest hit in this subtree. The caller must set *distance to the farthest distance
// allowed; *hit and *distance change just when something nearer is found. It uses the global
// matrices of the last makeRenderArray pass.
void VZ3DRenderNode::intersectMesh(
    const YLVector3& origin, const YLVector3& direction, VZ3DRenderNode** hit, float* distance)
{
    if (!visible)
        return;
    if (mesh != nullptr && mesh->positions != nullptr && material != nullptr) {
        YLMatrix4 inverse;
        // The ray is brought into the mesh's space, which costs less than transforming the mesh.
        VZ3D_inverse4(global, inverse);
        const float* e = inverse.m;
        const YLVector3 o{e[0] * origin.x + e[4] * origin.y + e[8] * origin.z + e[12],
            e[1] * origin.x + e[5] * origin.y + e[9] * origin.z + e[13],
            e[2] * origin.x + e[6] * origin.y + e[10] * origin.z + e[14]};
        // A direction takes no translation. It isn't normalised either, so that one t marks the
        // same point on the ray in each node's space and the distances can be compared.
        const YLVector3 d{e[0] * direction.x + e[4] * direction.y + e[8] * direction.z,
            e[1] * direction.x + e[5] * direction.y + e[9] * direction.z,
            e[2] * direction.x + e[6] * direction.y + e[10] * direction.z};
        float t = 0.0f;
        // With equal distances the node visited first stays the hit.
        if (mesh->render_intersect(o, d, &t) && t < *distance) {
            *distance = t;
            *hit = this;
        }
    }
    for (int32_t i = 0; i < children.count; i++)
        children.items[i]->intersectMesh(origin, direction, hit, distance);
}
