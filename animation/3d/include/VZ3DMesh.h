// The 3D extension's triangle mesh: per-vertex positions, texture coordinates, normals,
// tangents, binormals and colours on the player's heap, an optional index array of 8-bit or
// 16-bit triangles, the bounding box and sphere, the reflection plane, and optional GL buffer
// objects; and the script class vz3d.mesh.Mesh that holds one.
#pragma once

#include <cstdint>

#include "VZ3DScript.h"
#include "YLMatrix4.h"

struct HNPlayer;

class VZ3DMesh : public ScriptObjectContainer {
public:
    float* positions = nullptr; // 3 per vertex
    float* texCoords = nullptr; // 2 per vertex
    float* normals = nullptr;   // 3 per vertex
    float* binormals = nullptr; // 3 per vertex, made by makeTangentSpace
    float* tangents = nullptr;  // 3 per vertex, made by makeTangentSpace
    float* colors = nullptr;    // 4 per vertex
    uint32_t positionBuffer = 0, texCoordBuffer = 0, normalBuffer = 0, colorBuffer = 0,
             indexBuffer = 0, binormalBuffer = 0, tangentBuffer = 0;
    uint8_t facesDirty = 0, texCoordsDirty = 0, normalsDirty = 0, colorsDirty = 0;
    float planeNormal[3] = {};
    float planeCentre[3] = {};
    uint8_t planeMade = 0;
    void* indices = nullptr;  // three per face, of indexWidth bytes
    uint32_t indexType = 0;   // GL_UNSIGNED_BYTE or GL_UNSIGNED_SHORT
    uint32_t indexWidth = 0;  // 1 or 2
    uint32_t vertexCount = 0; // at most 65536
    uint32_t faceCount = 0;
    uint8_t positionsDirty = 0;
    VZGLSphere sphere = {};
    float boxMin[3] = {};
    float boxMax[3] = {};
    HNPlayer* player = nullptr;
    // How many faces the index array holds room for (it follows setNumberOfFaces).
    uint32_t indexCapacity = 0;

    // Forgets every array (frees nothing), the counts, the dirty bytes and the plane.
    void clear();
    void setNumberOfVertices(uint32_t n);
    void setNumberOfFaces(uint32_t n);
    int32_t setFaceVertices(uint32_t face, uint32_t i0, uint32_t i1, uint32_t i2);
    void setVertexPosition(uint32_t i, float x, float y, float z);
    void setVertexUV(uint32_t i, float u, float v);
    void setVertexNormal(uint32_t i, float x, float y, float z);
    void setVertexColor(uint32_t i, float r, float g, float b, float a);
    void transform(const YLMatrix4& m);
    // Tangents and binormals from the faces' texture coordinates and the normals; false (and
    // nothing built) without normals or vertices.
    bool makeTangentSpace();
    void makeReflectionPlane();
    // The smallest ray parameter of a triangle the ray meets, in *t; 0 when it meets none.
    int32_t render_intersect(const YLVector3& origin, const YLVector3& direction, float* t);
    void createBufferObject();
    void releaseBufferObject();
    // The once-a-frame update: buffers (in buffer-object mode), the sphere, the dirty bytes.
    // Answers the positions-dirty byte it found.
    uint8_t updateMeshChange();
    void renderGL(int32_t twoSided);
    void finalize();

    // The tangent of one triangle from its positions and texture coordinates, into out (kept
    // when the texture triangle is degenerate; (1, 1, 1) instead of a zero result).
    static void computeTangentBasis(const float* p0, const float* p1, const float* p2,
        const float* t0, const float* t1, const float* t2, float* out);

    uint32_t index(uint32_t at) const;
};

struct HNObjectVZ3DMesh : HNObject {
    VZ3DMesh mesh;
};
extern const HNObjectOps HNObjectVZ3DMesh_ops;

// A Mesh made by native code with the Mesh prototype the machine keeps (a zero-filled box), or
// null.
HNObject* HNObjectVZ3DMesh_new(HNPlayer* player);
// The native mesh of a Mesh script object, or null for any other object.
VZ3DMesh* HNObjectPV3DMesh_getVZ3DMesh(HNObject* object);

namespace vz3d {
// The class Mesh in the sub-package "mesh".
void addMeshClasses(HNObject* mesh);
} // namespace vz3d
