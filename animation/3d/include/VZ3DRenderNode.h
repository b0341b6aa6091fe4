// The 3D extension's render nodes: a mesh with a material at the place its local matrix gives,
// in a tree of nodes, with reflection nodes mirrored in the plane of its mesh; the render array
// a draw sorts them into; and the script class vz3d.node.RenderNode.
#pragma once

#include <cstdint>

#include "VZ3DScript.h"
#include "YLMatrix4.h"

class VZ3DMaterial;
class VZ3DMesh;
struct VZ3DLight;
struct HNPlayer;
struct HNRaster;

class VZ3DRenderNode;

// A list of nodes on the player's heap; each entry holds one reference on its node's owner.
struct VZ3DNodeList {
    VZ3DRenderNode** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

struct VZ3DRenderArray {
    VZ3DRenderNode** blended = nullptr;
    VZ3DRenderNode** opaque = nullptr;
    int32_t blendedCount = 0, opaqueCount = 0;
    int32_t blendedCapacity = 0, opaqueCapacity = 0;
    HNPlayer* player = nullptr;

    void clear();
    void initialize(HNPlayer* player);
    void finalize();
    // Blended back to front, opaque front to back, by the key of the method: 0 the centre,
    // 1 the front of the box, any other the back.
    void sort(int32_t method);
    void sortNoDepthTest(int32_t method);
    void append(VZ3DRenderNode* node, bool opaqueList);
};

class VZ3DRenderNode : public ScriptObjectContainer {
public:
    uint8_t visible = 0;
    uint8_t cullFace = 0;
    int32_t renderBackFaceFirst = 0;
    VZ3DMatrix3D* matrix = nullptr; // each of the three holds a reference on its owner
    VZ3DMaterial* material = nullptr;
    VZ3DMesh* mesh = nullptr;
    VZ3DRenderNode* parent = nullptr; // no reference
    VZ3DNodeList children;
    VZ3DNodeList reflections;
    float box[6] = {};
    float centre[3] = {};
    YLMatrix4 global{};
    uint8_t attached = 0;
    HNRaster* raster = nullptr;
    int32_t lightGroupID = 0;
    HNPlayer* player = nullptr;

    void clear(HNPlayer* player);
    void finalize();
    // 0 when the node is attached already, or is this node or one of its ancestors (which would
    // close a cycle); else 1.
    int32_t addChild(VZ3DRenderNode* node);
    int32_t deleteChild(VZ3DRenderNode* node);
    int32_t addReflectionNode(VZ3DRenderNode* node);
    int32_t deleteReflectionNode(VZ3DRenderNode* node);
    bool isChild(const VZ3DRenderNode* node) const;
    void setLightGroupID(int32_t id);
    int32_t getLightGroupID() const { return lightGroupID; }

    void makeRenderArray(const YLMatrix4& view, const YLMatrix4& projection,
        const YLMatrix4* parentTransform, VZ3DRenderArray& array, int32_t sortMethod);
    void renderGL(bool litAllowed, VZ3DLight* const* lights, int32_t lightCount);
    void renderReflectionGL(VZ3DRenderNode* mirror);
    void intersectMesh(
        const YLVector3& origin, const YLVector3& direction, VZ3DRenderNode** hit, float* distance);
};

struct HNObjectVZ3DRenderNode : HNObject {
    VZ3DRenderNode node;
};
extern const HNObjectOps HNObjectVZ3DRenderNode_ops;

VZ3DRenderNode* HNObjectVZ3DRenderNode_of(HNObject* object);
// A RenderNode made by native code with the RenderNode prototype the machine keeps, or null.
HNObject* HNObjectVZ3DRenderNode_new(HNPlayer* player);

// The general 4 x 4 inverse by cofactors; the identity when the determinant's magnitude is
// below 0.0005.
void VZ3D_inverse4(const YLMatrix4& m, YLMatrix4& out);

namespace vz3d {
void addNodeClasses(HNObject* node);
} // namespace vz3d
