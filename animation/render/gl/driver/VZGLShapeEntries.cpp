// Vector content on the GL surface until its analysis into triangles is built: shapes, morph
// shapes and script drawing commands draw nothing (their nodes' bitmaps, masks and caches are
// still drawn).
#include "VZGLShapeEntries.h"

int32_t VZGLShape::renderShape(YLElement*, YLDisplayNode*, const YLMatrix4&, int32_t) { return 0; }

int32_t VZGLShape::morphShape(YLElement*, YLDisplayNode*, const YLMatrix4&) { return 0; }

int32_t HNGLDrawCmdSet_render(HNDrawCmdSet*, const YLCxform*, const YLMatrix4&) { return 0; }
