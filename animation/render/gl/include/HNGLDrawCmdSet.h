// The drawing-API content of a clip on GL: the node's recorded drawing commands replayed into a
// temporary set of GL style objects, drawn and destroyed within one call (nothing is kept
// between frames).
#pragma once

#include <cstdint>

struct HNDrawCmdSet;
struct VZGLRenderNode;
struct VZGLShapeList;
class VZGLShape;

// Draws the commands under the 4x4 column-major view matrix (clip pixels to device pixels).
void HNGLDrawCmdSet_render(
    const HNDrawCmdSet* commands, const VZGLRenderNode& node, const float* view);
// 1 when `a` came after `b` in the drawing order and the two exchanged their places.
int32_t HNGLShapeList_reorderElts(VZGLShapeList* order, VZGLShape* a, VZGLShape* b);
