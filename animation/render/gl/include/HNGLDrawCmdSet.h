// The drawing-API content of a clip on GL: the node's recorded drawing commands replayed into a
// temporary set of GL style objects, drawn and destroyed within one call (nothing is kept
// between frames).
#pragma once

#include <cstdint>

struct HNDrawCmdSet;
struct VZGLRenderNode;
struct YLDisplayNode;
struct VZGLShapeList;
class VZGLShape;

// Draws the commands under the 4x4 column-major view matrix (clip pixels to device pixels).
// With `gridClip` (the clip whose commands they are, when its scale-9 grid applies under its
// render matrix) every point is placed by the matrix of its grid cell instead, lines keep
// their width at 1:1, gradient fills follow the clip's render matrix and a bitmap fill the
// cell its last segment ends in, as the software renderer builds them; `view` is unused then.
void HNGLDrawCmdSet_render(const HNDrawCmdSet* commands, const VZGLRenderNode& node,
    const float* view, YLDisplayNode* gridClip = nullptr);
// 1 when `a` came after `b` in the drawing order and the two exchanged their places.
int32_t HNGLShapeList_reorderElts(VZGLShapeList* order, VZGLShape* a, VZGLShape* b);
