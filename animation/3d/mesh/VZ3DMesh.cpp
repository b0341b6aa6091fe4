// The native triangle mesh: its arrays on the player's heap, sizes and index widths, the box,
// the tangent space, the reflection plane, the ray test, and its GL buffers and draw.
#include "VZ3DMesh.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "ShaderDispatch.h"
#include "YLMemoryManager.h"
#include "math3d_util.h"

using vz3d::cross3;
using vz3d::dot3;
using vz3d::dsqrt;

namespace {

// The limit matches 16-bit indices, whose highest value, 65535, names the last of 65536 vertices.
constexpr uint32_t kMaxVertices = 65536;
constexpr uint32_t kBufferObjectMode = 0x20000; // bit of the player's configuration word

// Null for a mesh without a player. newArray() then gives up, so the vertex setters below store
// nothing.
YLMemoryManager* heapOf(const VZ3DMesh* m)
{
    return m->player != nullptr ? m->player->heap : nullptr;
}

// An array of count floats of `per` each; zero-filled when asked. Null without memory (or
// for a byte count past 32 bits, which 65536 vertices never reach).
float* newArray(const VZ3DMesh* m, uint32_t per, bool zero)
{
    YLMemoryManager* heap = heapOf(m);
    if (heap == nullptr || m->vertexCount == 0)
        return nullptr;
    // Reads vertexCount at the time of the call, so the count has to be set before the first
    // setter allocates. Four colour floats for 100 vertices take 100 * 4 * 4 = 1600 bytes.
    const uint32_t bytes = m->vertexCount * per * 4;
    return static_cast<float*>(
        zero ? YLMemoryManager::allocClear(heap, bytes) : YLMemoryManager::alloc(heap, bytes));
}

// Resized to the new count with the heap's realloc; dropped when that fails.
void resize(const VZ3DMesh* m, float*& array, uint32_t per)
{
    // An array that was never made stays null; its setter allocates it at the current count on
    // first use.
    if (array == nullptr)
        return;
    // vertexCount must already hold the new count here. A failed realloc leaves the old block
    // held, so it is freed before the pointer becomes null, and a later setter can start afresh.
    void* grown = YLMemoryManager::realloc(heapOf(m), array, m->vertexCount * per * 4);
    if (grown == nullptr)
        YLMemoryManager::free(array);
    array = static_cast<float*>(grown);
}

// Takes the pointer by reference and leaves it null, so releasing the same array twice does
// nothing the second time.
void release(float*& array)
{
    if (array != nullptr)
        YLMemoryManager::free(array);
    array = nullptr;
}

// Widens the box to take in one point and never shrinks it. The two tests are independent because
// one point may move both ends, as the first point does in a box that starts with its minimum
// above its maximum.
void grow(VZ3DMesh* m, float x, float y, float z)
{
    const float v[3] = {x, y, z};
    for (int a = 0; a < 3; a++) {
        if (v[a] < m->boxMin[a])
            m->boxMin[a] = v[a];
        if (v[a] > m->boxMax[a])
            m->boxMax[a] = v[a];
    }
}

// A vector of length zero is left as it is, which spares makeTangentSpace() a division by zero at
// vertices that no face touches.
void normalize3(float* v)
{
    const float len = dsqrt(dot3(v, v));
    if (len != 0.0f)
        for (int i = 0; i < 3; i++)
            v[i] /= len;
}

// Sends a whole array to a GL buffer, with a current GL context required. A buffer without a name
// is created and filled whatever the dirty byte says; an existing one is refilled when dirty.
// glBufferData respecifies the entire store, so the size may differ from the last upload.
void upload(GLenum target, uint32_t& name, const void* data, uint32_t bytes, bool dirty)
{
    if (name == 0) {
        GLuint n = 0;
        glGenBuffers(1, &n);
        name = n;
        glBindBuffer(target, n);
        glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
        // Unbinding matters because GL reads attribute and index pointers as offsets into whatever
        // buffer is bound, which would break draws from client memory.
        glBindBuffer(target, 0);
    } else if (dirty) {
        glBindBuffer(target, name);
        glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
        glBindBuffer(target, 0);
    }
}

// Stores the raster even when the answer is false; renderGL() ignores the answer and uses just the
// raster.
bool glDisplay(const VZ3DMesh* m, HNRaster** raster)
{
    HNCore* core = m->player != nullptr ? m->player->core : nullptr;
    HNRaster* r = core != nullptr ? core->display.raster : nullptr;
    if (raster != nullptr)
        *raster = r;
    return r != nullptr && r->pixelFormat == kHNPixelFormatGL;
}

} // namespace

// No bounds check: the caller needs a non-null index array and a position below indexCapacity * 3.
// The width read is the current indexWidth, so the array and that field must change together.
uint32_t VZ3DMesh::index(uint32_t at) const
{
    return indexWidth == 1 ? static_cast<const uint8_t*>(indices)[at]
                           : static_cast<const uint16_t*>(indices)[at];
}

// Resets pointers and counts without freeing, so a mesh that still owns arrays has to go through
// finalize() first. Zero indexWidth means that no index format has been chosen yet.
void VZ3DMesh::clear()
{
    positions = texCoords = normals = binormals = tangents = colors = nullptr;
    indices = nullptr;
    indexType = indexWidth = 0;
    vertexCount = faceCount = indexCapacity = 0;
    facesDirty = texCoordsDirty = normalsDirty = colorsDirty = positionsDirty = 0;
    planeMade = 0;
}

void VZ3DMesh::setNumberOfVertices(uint32_t n)
{
    if (n == 0)
        return;
    // With 256 vertices the highest index is 255 and fits a byte; vertex 257 has index 256 and
    // needs 16 bits.
    const uint32_t type = n <= 256 ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT;
    const uint32_t width = n <= 256 ? 1 : 2;
    // Existing indices are rewritten when the format changes. This must come before indexType and
    // indexWidth are updated, because index() still has to read the old array at its old width.
    // Ten faces going from bytes to shorts are 30 indices, copied from 30 bytes into 60.
    if (indices != nullptr && type != indexType) {
        const uint32_t count = indexCapacity * 3;
        void* wide = YLMemoryManager::alloc(heapOf(this), count * width);
        if (wide != nullptr)
            for (uint32_t i = 0; i < count; i++) {
                const uint32_t v = index(i);
                if (width == 1)
                    static_cast<uint8_t*>(wide)[i] = static_cast<uint8_t>(v);
                else
                    static_cast<uint16_t*>(wide)[i] = static_cast<uint16_t>(v);
            }
        // The old array goes even if the new one could not be allocated: its width would no longer
        // agree with the fields set below.
        YLMemoryManager::free(indices);
        indices = wide;
        if (wide == nullptr)
            indexCapacity = 0;
    }
    indexType = type;
    indexWidth = width;
    const uint32_t before = vertexCount;
    // Set before the resize() calls, which take their byte counts from it.
    vertexCount = n < kMaxVertices ? n : kMaxVertices;
    resize(this, positions, 3);
    resize(this, texCoords, 2);
    resize(this, normals, 3);
    resize(this, colors, 4);
    // The tangent space belongs to the old vertices: dropped until makeTangentSpace runs again.
    if (vertexCount != before) {
        release(tangents);
        release(binormals);
    }
}

void VZ3DMesh::setNumberOfFaces(uint32_t n)
{
    if (n == 0)
        return;
    // Without an index array just the count is stored; setFaceVertices() allocates for it later.
    faceCount = n;
    // An existing index array follows the face count, new faces zero.
    if (indices != nullptr && n != indexCapacity) {
        // Computed in 64 bits because the face count has no upper limit: 800,000,000 faces of
        // shorts need 4,800,000,000 bytes, past 32 bits, and are handled like a failed realloc.
        const uint64_t bytes = static_cast<uint64_t>(n) * 3 * indexWidth;
        void* grown = bytes <= UINT32_MAX
            ? YLMemoryManager::realloc(heapOf(this), indices, static_cast<uint32_t>(bytes))
            : nullptr;
        // After a failure the mesh has no index array although faceCount stays n, and the next
        // setFaceVertices() tries to allocate again.
        if (grown == nullptr) {
            YLMemoryManager::free(indices);
            indices = nullptr;
            indexCapacity = 0;
            return;
        }
        // Growing from 10 to 12 faces of shorts clears 12 bytes from byte 60 on. The cleared faces
        // are (0, 0, 0), with no area, until they are set.
        if (n > indexCapacity)
            std::memset(static_cast<uint8_t*>(grown) + indexCapacity * 3 * indexWidth, 0,
                (n - indexCapacity) * 3 * indexWidth);
        indices = grown;
        indexCapacity = n;
    }
}

// Returns 0 when there are no faces or no memory for the indices, otherwise 1, even for a face
// number out of range, which writes nothing.
int32_t VZ3DMesh::setFaceVertices(uint32_t face, uint32_t i0, uint32_t i1, uint32_t i2)
{
    if (faceCount == 0)
        return 0;
    if (indices == nullptr) {
        const uint64_t bytes = static_cast<uint64_t>(faceCount) * 3 * (indexWidth ? indexWidth : 1);
        // The byte format is provisional: setNumberOfVertices() converts the array if the count
        // turns out to exceed 256.
        if (indexWidth == 0) { // no vertex count yet: the narrow form
            indexType = GL_UNSIGNED_BYTE;
            indexWidth = 1;
        }
        indices = bytes <= UINT32_MAX
            ? YLMemoryManager::allocClear(heapOf(this), static_cast<uint32_t>(bytes))
            : nullptr;
        if (indices == nullptr)
            return 0;
        indexCapacity = faceCount;
    }
    // Both limits are checked because faceCount is the requested number and indexCapacity the
    // number the array really holds.
    if (face >= faceCount || face >= indexCapacity)
        return 1;
    const uint32_t v[3] = {i0, i1, i2};
    for (int k = 0; k < 3; k++) {
        if (indexWidth == 1)
            static_cast<uint8_t*>(indices)[face * 3 + k] = static_cast<uint8_t>(v[k]);
        else
            static_cast<uint16_t*>(indices)[face * 3 + k] = static_cast<uint16_t>(v[k]);
    }
    // Marks the index array for the next upload in buffer object mode.
    facesDirty = 1;
    return 1;
}

void VZ3DMesh::setVertexPosition(uint32_t i, float x, float y, float z)
{
    // Allocation waits for the first position, so meshes pay for the arrays they use. A null
    // result, from a zero vertex count or lack of memory, drops the call.
    if (positions == nullptr)
        positions = newArray(this, 3, false);
    if (positions == nullptr || i >= vertexCount)
        return;
    positions[3 * i] = x;
    positions[3 * i + 1] = y;
    positions[3 * i + 2] = z;
    // Moving a vertex inwards leaves the box as large as before, since the old position is not
    // taken out.
    grow(this, x, y, z);
    // This byte also marks the bounding sphere as out of date, unlike the other dirty bytes, which
    // concern uploads.
    positionsDirty = 1;
}

void VZ3DMesh::setVertexUV(uint32_t i, float u, float v)
{
    if (texCoords == nullptr)
        texCoords = newArray(this, 2, false);
    if (texCoords == nullptr || i >= vertexCount)
        return;
    texCoords[2 * i] = u;
    texCoords[2 * i + 1] = v;
    texCoordsDirty = 1;
}

void VZ3DMesh::setVertexNormal(uint32_t i, float x, float y, float z)
{
    if (normals == nullptr)
        normals = newArray(this, 3, false);
    if (normals == nullptr || i >= vertexCount)
        return;
    normals[3 * i] = x;
    normals[3 * i + 1] = y;
    normals[3 * i + 2] = z;
    normalsDirty = 1;
}

void VZ3DMesh::setVertexColor(uint32_t i, float r, float g, float b, float a)
{
    if (colors == nullptr)
        colors = newArray(this, 4, false);
    if (colors == nullptr || i >= vertexCount)
        return;
    colors[4 * i] = r;
    colors[4 * i + 1] = g;
    colors[4 * i + 2] = b;
    colors[4 * i + 3] = a;
    colorsDirty = 1;
}

// Treats positions as column vectors with w = 1 and ignores the matrix's bottom row, so the matrix
// is taken as affine.
void VZ3DMesh::transform(const YLMatrix4& matrix)
{
    const float* m = matrix.m;
    if (positions != nullptr)
        for (uint32_t i = 0; i < vertexCount; i++) {
            float* p = positions + 3 * i;
            const float x = p[0], y = p[1], z = p[2];
            p[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
            p[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
            p[2] = m[2] * x + m[6] * y + m[10] * z + m[14];
        }
    // The new box comes from the old box and not from the vertices: for each output axis, every
    // matrix element adds its smaller product to the low end and its larger to the high end. With
    // element -2, translation 5 and x from 1 to 3, the products are -2 and -6, giving -1 to 3.
    // After a rotation the box may be looser than the vertices need.
    float lo[3], hi[3];
    for (int r = 0; r < 3; r++) {
        lo[r] = hi[r] = m[12 + r];
        for (int c = 0; c < 3; c++) {
            const float a = m[4 * c + r] * boxMin[c], b = m[4 * c + r] * boxMax[c];
            lo[r] += a < b ? a : b;
            hi[r] += a > b ? a : b;
        }
    }
    std::memcpy(boxMin, lo, sizeof lo);
    std::memcpy(boxMax, hi, sizeof hi);
    // Set before updateMeshChange(), which recomputes the sphere, and uploads in buffer object
    // mode, on the strength of this byte.
    positionsDirty = 1;
    (void)updateMeshChange();
}

void VZ3DMesh::computeTangentBasis(const float* p0, const float* p1, const float* p2,
    const float* t0, const float* t1, const float* t2, float* out)
{
    // Solves the two edge equations for the direction in which u grows. With edges (1,0,0) and
    // (0,1,0) and texture steps (1,0) and (0,1), det is -1 and the result is (1,0,0).
    const float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1];
    const float du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
    const float det = du2 * dv1 - du1 * dv2;
    // A face with no area in texture space leaves out as the caller passed it, so out must be
    // initialised on entry. If it is all zero, the test below substitutes (1,1,1) to supply some
    // direction.
    if (det != 0.0f)
        for (int k = 0; k < 3; k++)
            out[k] = ((p1[k] - p0[k]) * -dv2 + (p2[k] - p0[k]) * dv1) / det;
    if (out[0] == 0.0f && out[1] == 0.0f && out[2] == 0.0f)
        out[0] = out[1] = out[2] = 1.0f;
}

bool VZ3DMesh::makeTangentSpace()
{
    if (normals == nullptr || vertexCount == 0)
        return false;
    release(binormals);
    release(tangents);
    // Face tangents are summed here per vertex, apart from the final array, and the sum is freed
    // on each way out.
    float* sum = newArray(this, 3, true);
    tangents = newArray(this, 3, true);
    binormals = newArray(this, 3, true);
    // When just the sum or the positions are missing, the result is still true and both arrays
    // hold zeros.
    if (sum == nullptr || tangents == nullptr || binormals == nullptr || positions == nullptr) {
        release(sum);
        return tangents != nullptr && binormals != nullptr;
    }
    // Faces from the index array, or the consecutive triangles of the vertices without one;
    // without texture coordinates every face is degenerate in texture space.
    const bool indexed = indices != nullptr;
    const uint32_t faces
        = indexed ? (faceCount < indexCapacity ? faceCount : indexCapacity) : vertexCount / 3;
    const float flat[2] = {0, 0};
    // Declared outside the loop on purpose of effect: a face degenerate in texture space
    // contributes the tangent of the face before it, or (1,1,1) if none came earlier.
    float tangent[3] = {0, 0, 0};
    for (uint32_t f = 0; f < faces; f++) {
        uint32_t v[3];
        for (int k = 0; k < 3; k++)
            v[k] = indexed ? index(f * 3 + k) : f * 3 + k;
        if (v[0] >= vertexCount || v[1] >= vertexCount || v[2] >= vertexCount)
            continue; // an index past the vertices reads nothing
        computeTangentBasis(positions + 3 * v[0], positions + 3 * v[1], positions + 3 * v[2],
            texCoords != nullptr ? texCoords + 2 * v[0] : flat,
            texCoords != nullptr ? texCoords + 2 * v[1] : flat,
            texCoords != nullptr ? texCoords + 2 * v[2] : flat, tangent);
        // Each corner receives the same face tangent, so shared vertices end up with the average
        // direction of their faces.
        for (int k = 0; k < 3; k++)
            for (int c = 0; c < 3; c++)
                sum[3 * v[k] + c] += tangent[c];
    }
    for (uint32_t i = 0; i < vertexCount; i++) {
        float t[3] = {sum[3 * i], sum[3 * i + 1], sum[3 * i + 2]};
        normalize3(t);
        const float* n = normals + 3 * i;
        // Removes the part of the tangent along the normal, which leaves it perpendicular provided
        // the normal has unit length. For normal (0,0,1) and tangent (0.6,0,0.8), d is 0.8 and the
        // rest, (0.6,0,0), normalises to (1,0,0).
        const float d = dot3(n, t);
        for (int c = 0; c < 3; c++)
            t[c] = t[c] - n[c] * d;
        normalize3(t);
        // The order normal x tangent fixes the handedness; swapping it would flip every binormal.
        cross3(n, t, binormals + 3 * i);
        std::memcpy(tangents + 3 * i, t, sizeof t);
    }
    release(sum);
    return true;
}

void VZ3DMesh::makeReflectionPlane()
{
    // The plane is worked out once and kept until clear() resets planeMade. Without vertices
    // nothing is marked, so a later call can still make it.
    if (planeMade || positions == nullptr || vertexCount == 0)
        return;
    YLMatrix4 moments{};
    float sx = 0, sy = 0, sz = 0;
    for (uint32_t i = 0; i < vertexCount; i++) {
        const float v[4] = {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2], 1.0f};
        // Adds the outer product of (x, y, z, 1) with itself, giving a symmetric matrix of second
        // moments; its last row and column collect the coordinate sums.
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 4; r++)
                moments.m[4 * c + r] += v[r] * v[c];
        sx += v[0];
        sy += v[1];
        sz += v[2];
    }
    moments.m[15] = static_cast<float>(vertexCount);
    YLMatrix4 q, r;
    moments.QRDecomposition(q, r);
    for (int c = 0; c < 4; c++) {
        const float* col = r.m + 4 * c;
        if (col[0] == 0.0f && col[1] == 0.0f && col[2] == 0.0f && col[3] == 0.0f) {
            std::memcpy(planeNormal, q.m + 4 * c, sizeof planeNormal);
            break;
        }
    }
    // The centre is the mean of the vertices, each counted once however many faces share it.
    const float n = static_cast<float>(vertexCount);
    planeCentre[0] = sx / n;
    planeCentre[1] = sy / n;
    planeCentre[2] = sz / n;
    planeMade = 1;
}

// Returns 1 and the smallest parameter found in t, measured in lengths of direction, or 0 with t
// untouched. The direction must not be zero, but it need not have unit length.
int32_t VZ3DMesh::render_intersect(const YLVector3& origin, const YLVector3& direction, float* t)
{
    if (positions == nullptr)
        return 0;
    if (positionsDirty) {
        VZGLSphere_calcLoose(&sphere, positions, static_cast<int32_t>(vertexCount), 12);
        positionsDirty = 0;
    }
    const float o[3] = {origin.x, origin.y, origin.z},
                d[3] = {direction.x, direction.y, direction.z};
    const float w[3] = {sphere.x - o[0], sphere.y - o[1], sphere.z - o[2]};
    // k is where the line passes closest to the sphere's centre, and off is the gap there. A gap
    // wider than the radius rules out every face at once; the test uses the whole line, not just
    // the part ahead of the origin.
    const float k = dot3(w, d) / dot3(d, d);
    const float off[3] = {w[0] - d[0] * k, w[1] - d[1] * k, w[2] - d[2] * k};
    if (sphere.radius < dsqrt(dot3(off, off)))
        return 0;
    const bool indexed = indices != nullptr;
    const uint32_t faces = indexed ? (faceCount < indexCapacity ? faceCount : indexCapacity)
                                   : (vertexCount >= 3 ? vertexCount / 3 : 0);
    int32_t hit = 0;
    for (uint32_t f = 0; f < faces; f++) {
        uint32_t v[3];
        for (int c = 0; c < 3; c++)
            v[c] = indexed ? index(f * 3 + c) : f * 3 + c;
        if (v[0] >= vertexCount || v[1] >= vertexCount || v[2] >= vertexCount)
            continue;
        const float *A = positions + 3 * v[0], *B = positions + 3 * v[1], *C = positions + 3 * v[2];
        const float e1[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
        const float e2[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
        float p[3], q[3], s[3];
        cross3(d, e2, p);
        // The sign of det tells which side of the face the ray meets. Flipping s along with det
        // keeps u, v and t right, so both sides count as hits.
        float det = dot3(e1, p);
        if (det > 0.0f) {
            for (int c = 0; c < 3; c++)
                s[c] = o[c] - A[c];
        } else {
            for (int c = 0; c < 3; c++)
                s[c] = A[c] - o[c];
            det = -det;
        }
        // Skips faces nearly parallel to the ray. det also scales with the face's area and the
        // direction's length, so tiny faces are skipped too.
        if (det < 0.0001f)
            continue;
        // u and v stay multiplied by det, which puts off the division until a hit is certain. For
        // A (0,0,0), B (1,0,0), C (0,1,0), origin (0.25,0.25,1) and direction (0,0,-1), det is 1,
        // u and v are 0.25 and t is 1.
        const float u = dot3(s, p);
        if (u < 0.0f || u > det)
            continue;
        cross3(s, e1, q);
        const float vv = dot3(d, q);
        if (vv < 0.0f || u + vv > det)
            continue;
        const float at = dot3(e2, q) / det;
        // The hit test comes first because t holds nothing meaningful before the first hit.
        if (!hit || at < *t)
            *t = at;
        hit = 1;
    }
    return hit;
}

// Reads the dirty bytes without clearing them; updateMeshChange() does that afterwards, so
// clearing earlier would lose an upload.
void VZ3DMesh::createBufferObject()
{
    if (positions != nullptr)
        upload(GL_ARRAY_BUFFER, positionBuffer, positions, vertexCount * 12, positionsDirty);
    if (texCoords != nullptr)
        upload(GL_ARRAY_BUFFER, texCoordBuffer, texCoords, vertexCount * 8, texCoordsDirty);
    if (normals != nullptr)
        upload(GL_ARRAY_BUFFER, normalBuffer, normals, vertexCount * 12, normalsDirty);
    if (colors != nullptr)
        upload(GL_ARRAY_BUFFER, colorBuffer, colors, vertexCount * 16, colorsDirty);
    if (indices != nullptr)
        upload(GL_ELEMENT_ARRAY_BUFFER, indexBuffer, indices, indexCapacity * 3 * indexWidth,
            facesDirty);
    if (positions != nullptr && texCoords != nullptr && binormals != nullptr
        && tangents != nullptr) {
        // Tangents and binormals have no dirty byte of their own and follow the positions and
        // texture coordinates they derive from.
        const bool dirty = positionsDirty || texCoordsDirty;
        upload(GL_ARRAY_BUFFER, binormalBuffer, binormals, vertexCount * 12, dirty);
        upload(GL_ARRAY_BUFFER, tangentBuffer, tangents, vertexCount * 12, dirty);
    }
}

// Zeroing a name makes the next upload() create a new buffer and fill it, dirty or not. Needs a
// current GL context.
void VZ3DMesh::releaseBufferObject()
{
    for (uint32_t* name : {&positionBuffer, &texCoordBuffer, &normalBuffer, &colorBuffer,
             &indexBuffer, &binormalBuffer, &tangentBuffer})
        if (*name != 0) {
            const GLuint n = *name;
            glDeleteBuffers(1, &n);
            *name = 0;
        }
}

uint8_t VZ3DMesh::updateMeshChange()
{
    if (positions == nullptr)
        return 0;
    // Saved before the byte is cleared, so the caller learns whether positions had changed.
    const uint8_t found = positionsDirty;
    if (player != nullptr && (player->config & kBufferObjectMode))
        createBufferObject();
    // The sphere is brought up to date on every display, not only on GL ones: the ray test
    // trusts it once the dirty byte is clear, and a transformed mesh was otherwise missed by
    // every ray on a software display.
    if (positionsDirty) {
        VZGLSphere_calcLoose(&sphere, positions, static_cast<int32_t>(vertexCount), 12);
        positionsDirty = 0;
    }
    facesDirty = texCoordsDirty = normalsDirty = colorsDirty = 0;
    return found;
}

// Draws straight from the client arrays, so it leaves meshes in buffer object mode alone. Optional
// channels are sent when their arrays exist, tangents and binormals as a pair.
void VZ3DMesh::renderGL(int32_t twoSided)
{
    if (positions == nullptr || (player != nullptr && (player->config & kBufferObjectMode)))
        return;
    HNRaster* raster = nullptr;
    (void)glDisplay(this, &raster);
    auto* shaders
        = raster != nullptr ? static_cast<ShaderDispatch*>(raster->shaderDispatch) : nullptr;
    if (shaders == nullptr)
        return;
    shaders->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, positions);
    if (texCoords != nullptr)
        shaders->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, texCoords);
    if (normals != nullptr)
        shaders->sendChannelAttributeArray(kChannelNormal, 3, GL_FLOAT, 0, 0, normals);
    if (tangents != nullptr && binormals != nullptr) {
        shaders->sendChannelAttributeArray(kChannelTangent, 3, GL_FLOAT, 0, 0, tangents);
        shaders->sendChannelAttributeArray(kChannelBinormal, 3, GL_FLOAT, 0, 0, binormals);
    }
    if (colors != nullptr)
        shaders->sendChannelAttributeArray(kChannelVtxColor, 4, GL_FLOAT, 0, 0, colors);
    const bool both = twoSided == 1;
    if (indices != nullptr) {
        // The smaller count keeps the draw inside the index array; indexType has to match the
        // width the array was written in.
        const uint32_t faces = faceCount < indexCapacity ? faceCount : indexCapacity;
        shaders->executeDrawElements(
            GL_TRIANGLES, static_cast<GLsizei>(faces * 3), indexType, indices, both);
    } else {
        shaders->executeDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertexCount), both);
    }
}

// Frees the GL buffers and the arrays and leaves every pointer null, so a second call finds
// nothing to free. The vertex and face counts are kept.
void VZ3DMesh::finalize()
{
    releaseBufferObject();
    release(positions);
    if (indices != nullptr)
        YLMemoryManager::free(indices);
    indices = nullptr;
    indexCapacity = 0;
    release(normals);
    release(binormals);
    release(tangents);
    release(texCoords);
    release(colors);
}
