// What the GL render driver calls to draw the vector content of a node: a shape element, a
// morph shape at the node's ratio, and the drawing commands scripts gave the node. The view
// matrix takes the element's pixels (20 twips each) to surface pixels; the dispatcher's
// projection maps surface pixels to the viewport. Each answers 1 when it drew.
#pragma once

#include <cstdint>

#include "YLMatrix4.h"

class YLElement;
struct YLCxform;
struct YLDisplayNode;
struct HNDrawCmdSet;

class VZGLShape {
public:
    static int32_t renderShape(
        YLElement* shape, YLDisplayNode* node, const YLMatrix4& view, int32_t parseStyles);
    static int32_t morphShape(YLElement* morph, YLDisplayNode* node, const YLMatrix4& view);
};

int32_t HNGLDrawCmdSet_render(
    HNDrawCmdSet* commands, const YLCxform* cxform, const YLMatrix4& view);
