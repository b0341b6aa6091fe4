// Shape and morph-shape elements: their records become the display node's edges and fill
// styles through the rasterizer's shape parser, under the node's render matrix and colour
// transform, as coverage for mask layers, and cell by cell under a parent's scale-9 grid.
#include "HNCore.h"
#include "HNPlayer.h"
#include "HNShapeParser.h"
#include "YLContentFlash.h"
#include "YLDisplay.h"
#include "YLElement.h"

namespace {

void abortPlayer(void* context, int32_t code)
{
    auto* node = static_cast<YLDisplayNode*>(context);
    if (node->display != nullptr && node->display->core != nullptr)
        hn_player_abort(node->display->core->player, code);
}

// Bitmap fills name bitmaps of the content that defined the shape.
HNBitmapPixels* lookupBitmap(void* context, uint16_t id, uint8_t* swfVersion)
{
    auto* node = static_cast<YLDisplayNode*>(context);
    YLContent* content = node->element != nullptr ? node->element->content : nullptr;
    if (content == nullptr || content->type != kYLContentFlash)
        return nullptr;
    YLElement* e = static_cast<YLContentFlash*>(content)->dictionary.getElement(id);
    if (e == nullptr || e->kind != kYLElementBitmap)
        return nullptr;
    if (swfVersion != nullptr)
        *swfVersion = static_cast<uint8_t>(content->version);
    return &static_cast<YLElementBitmap*>(e)->pixels;
}

// The GL path's lookup of bitmap fills in the defining content.
YLElement* lookupElement(void* context, uint16_t id)
{
    auto* content = static_cast<YLContent*>(context);
    if (content == nullptr || content->type != kYLContentFlash)
        return nullptr;
    return static_cast<YLContentFlash*>(content)->dictionary.getElement(id);
}

// A clip that forces smoothing has the bitmap fills of the shapes directly under it smoothed,
// whatever their fill type and content version say.
uint8_t parentForcesSmoothing(const YLDisplayNode* node)
{
    return node->parent != nullptr && (node->parent->stateFlags & kHNStateForceSmoothing) != 0 ? 1
                                                                                               : 0;
}

HNShapeTarget targetOf(YLDisplayNode* node)
{
    HNShapeTarget t{};
    t.raster = node->display->raster;
    t.heap = node->display->heap;
    t.edges = &node->edges;
    t.fillStyles = &node->fillStyles;
    t.context = node;
    t.abort = abortPlayer;
    t.lookupBitmap = lookupBitmap;
    return t;
}

// The grid cells of the parent clip, for one build.
struct GridBuild {
    YLDisplayNode* clip;
    YLDisplayNode* shape;
    HNScale9Grid grid;
};

// The cells lie in the clip's coordinates: a shape point is placed in the clip first, given
// the cell matrix of that place, and drawn through its own matrix and the cell's.
void gridPointMatrix(void* context, const HNPoint* p, YLMatrix* m)
{
    auto* g = static_cast<GridBuild*>(context);
    const YLMatrix& own = g->shape->matrix;
    HNPoint inClip;
    HNMatrix_transformPoint(&own, p, &inClip);
    // The clip's matrix in this pass: its render matrix moved as the pass moves the shape
    // (a cache pass draws at its own origin).
    YLMatrix cell = g->clip->renderMatrix;
    cell.tx = int32_t(uint32_t(cell.tx) + uint32_t(m->tx) - uint32_t(g->shape->renderMatrix.tx));
    cell.ty = int32_t(uint32_t(cell.ty) + uint32_t(m->ty) - uint32_t(g->shape->renderMatrix.ty));
    g->clip->getScale9GridMatrix(&inClip, &g->grid, &cell);
    HNMatrix_multiply(&own, &cell, m);
}

} // namespace

uint8_t YLElementShape::makeEdges(
    const YLMatrix* m, const YLCxform* cx, YLDisplayNode* node, uint8_t mask, const YLRect* grid)
{
    if (node->edges != nullptr || node->fillStyles != nullptr || records == nullptr
        || node->display == nullptr || node->display->raster == nullptr)
        return 0;
    const HNShapeTarget target = targetOf(node);
    HNShapeParser parser;
    HNShapeParser_initialize(&parser, records, recordsLength, m, &target);
    if (cx != nullptr)
        parser.cxform = *cx;
    parser.colorsHaveAlpha = alphaColours;
    parser.styles2 = lineStyle2;
    parser.forceSmoothing = parentForcesSmoothing(node);
    GridBuild build{};
    HNShapeScale9 cells{};
    const HNShapeScale9* cellsUsed = nullptr;
    if (grid != nullptr && node->parent != nullptr
        && node->parent->makeScale9Grid(grid, &build.grid)) {
        build.clip = node->parent;
        build.shape = node;
        const YLRect& g = build.grid.transformedGrid;
        cells.left = g.xmin;
        cells.right = g.xmax;
        cells.top = g.ymin;
        cells.bottom = g.ymax;
        for (int i = 0; i < 3; ++i) {
            cells.xScale[i] = build.grid.xScale[i];
            cells.xOffset[i] = build.grid.xOffset[i];
            cells.yScale[i] = build.grid.yScale[i];
            cells.yOffset[i] = build.grid.yOffset[i];
        }
        cells.pointMatrix = gridPointMatrix;
        cells.context = &build;
        cellsUsed = &cells;
    }
    const int32_t done = HNShapeParser_makeEdges(&parser, true, mask != 0, cellsUsed);
    HNShapeParser_finalize(&parser);
    return done != 0 && node->edges != nullptr ? 1 : 0;
}

uint8_t YLElementMorphShape::makeEdges(
    const YLMatrix* m, const YLCxform* cx, YLDisplayNode* node, uint8_t mask, const YLRect*)
{
    if (node->edges != nullptr || node->fillStyles != nullptr || records == nullptr
        || node->display == nullptr || node->display->raster == nullptr)
        return 0;
    const HNShapeTarget target = targetOf(node);
    HNShapeParser parser;
    HNShapeParser_initialize(&parser, records, recordsLength, m, &target);
    if (cx != nullptr)
        parser.cxform = *cx;
    parser.colorsHaveAlpha = 1;
    parser.styles2 = version2;
    parser.ratio = node->ratio;
    parser.forceSmoothing = parentForcesSmoothing(node);
    const int32_t done = HNShapeParser_makeMorphEdges(&parser, mask != 0);
    HNShapeParser_finalize(&parser);
    return done != 0 && node->edges != nullptr ? 1 : 0;
}

YLElementShape::~YLElementShape() { yl_delete(glSet); }

void YLElementShape::freeRenderResources()
{
    if (glSet != nullptr)
        glSet->freeResources();
}

VZGLShapeListSet* YLElementShape::glShapeSet(VZGLShapeSource* source, YLDisplayNode*)
{
    *source = VZGLShapeSource{
        records, recordsLength, alphaColours, lineStyle2, 0, lookupElement, this->content};
    if (glSet == nullptr && content != nullptr)
        glSet = yl_new<VZGLShapeListSet>(content->heap);
    return glSet;
}

VZGLShapeListSet* YLElementMorphShape::glShapeSet(VZGLShapeSource* source, YLDisplayNode* node)
{
    *source = VZGLShapeSource{
        records, recordsLength, 1, version2, node->ratio, lookupElement, this->content};
    return &glSet;
}
