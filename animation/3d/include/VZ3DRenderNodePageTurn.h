// The page-turn render node: one page of a book being turned, drawn by nine child nodes (the
// flat part, the two halves of the roll around a cylinder, the part lying on top of it, the two
// shadows and a translucent veil over the back), whose meshes it lays out again for every drag
// position the script reports; and the script class vz3d.node.RenderNodePageTurn.
#pragma once

#include <cstdint>

#include "VZ3DRenderNode.h"

class VZ3DMesh;

class VZ3DRenderNodePageTurn : public VZ3DRenderNode {
public:
    // Builds the parts for quality 0 (5 rows a roll half, 3 corner points), 1 (10, 5) or 2
    // (20, 10); false when a part could not be made.
    bool create(int32_t quality);
    // The layout for a drag to (dragX, dragY) from (startX, startY), roll radius R and top
    // shadow width c.
    void computeCylinderPos(float R, float c, float dragX, float dragY, float startX, float startY);
    void updatePagePosition(float P, float R, float c);
    // Drops the nine parts' script objects' aliases (the references are the children's).
    void forgetParts();

    HNObject* parts[9] = {};  // A to F, G, H, I
    HNObject* meshes[6] = {}; // m0 to m5
    HNObject* matrices[6] = {};
    VZ3DRenderNode* nodes[9] = {};
    VZ3DMesh* mesh[6] = {};
    HNObject* bottom = nullptr;
    HNObject* top = nullptr;
    HNObject* shadow = nullptr;
    HNObject* fadeMatrix = nullptr;
    HNObject* fadeMaterial = nullptr;
    float ux = -1, uy = 0; // turn direction
    float gx = 0, gy = 1;  // fold direction
    float left = 0, right = 0, pageTop = 0, pageBottom = 0;
    float height = 0, width = 0;
    float endPosX = 0, endPosY = 0;
    int32_t backPageMappingMode = 0;
    int32_t segments = 5;
    int32_t cornerPoints = 3;
    float rollShadowTransp = 0.3f;
    float topShadowTransp = 0.8f;
    float rollShadowWidth = 1.0f;
    float fadeTopTransp = 0.1f;
    uint8_t traceDebugMessage = 0;
    uint8_t fadeTopVisible = 0;

private:
    void layoutStraight(float P, float R, float c);
    void layoutSlanted(float P, float R, float c);
};

struct HNObjectVZ3DRenderNodePageTurn : HNObject {
    VZ3DRenderNodePageTurn node;
};
extern const HNObjectOps HNObjectVZ3DRenderNodePageTurn_ops;

VZ3DRenderNodePageTurn* HNObjectVZ3DRenderNodePageTurn_of(HNObject* object);

namespace vz3d {
// RenderNodePageTurn in the sub-package "node", its prototype inheriting from RenderNode's.
void addPageTurnClass(HNObject* node);
} // namespace vz3d
