// The 3D extension's scene: top-level render nodes, up to four lights, a camera, a viewport and
// the container movie clip in whose place the GL renderer draws it; and the script class
// vz3d.scene.Scene.
#pragma once

#include <cstdint>

#include "VZ3DRenderNode.h"
#include "VZ3DScript.h"
#include "YLDisplay.h"

struct VZ3DCamera;
struct VZ3DLight;
struct HNPlayer;

class VZ3DScene : public ScriptObjectContainer {
public:
    // Draws the scene with the player's GL context current: the render-array pass from the
    // camera, the opaque list without blending, the blended list with it.
    virtual void renderGL();

    // What the container's supplement sees of the scene.
    struct Shown : YLDisplayObject3D {
        VZ3DScene* scene = nullptr;
        void render(YLDisplayNode* node) override;
        void supplementGone(YLDisplayNode* node, bool drawn) override;
    };

    VZ3DCamera* camera = nullptr;       // a reference on its owner
    YLDisplayNode* container = nullptr; // a reference on its movie clip object
    VZ3DNodeList nodes;                 // one reference per entry
    VZ3DLight* lights[4] = {};          // a reference each
    int32_t lightCount = 0;
    VZ3DLight* groups[8][8] = {}; // for one draw
    int32_t groupCounts[8] = {};
    int32_t viewport[4] = {}; // x, y, width, height; origin at the top left
    int32_t sortMethod = 0;
    VZ3DRenderArray array;
    int32_t rect[4] = {}; // xmin, ymin, xmax, ymax in canvas pixels << quality
    HNPlayer* player = nullptr;
    Shown shown;

    void clear(HNPlayer* player);
    void finalize();
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height, int32_t quality);
    int32_t addRenderNode(VZ3DRenderNode* node);
    int32_t deleteRenderNode(VZ3DRenderNode* node);
    int32_t addLight(VZ3DLight* light);
    int32_t deleteLight(VZ3DLight* light);
    void setContainer(YLDisplayNode* node);
    // Drops the container: its movie clip's reference, the scene's entry in its list.
    void detachContainer();
    void createLightGroupTable();
    void destroyLightGroupTable();
    void renderArrayGL(VZ3DRenderArray& array);
    // The node under the stage point (pixels), or null.
    VZ3DRenderNode* pickRenderNode(float x, float y);
    // Makes the scene its container's drawn scene and asks for a repaint; false without a
    // container.
    bool render();
    void stopRender();
};

struct HNObjectVZ3DScene : HNObject {
    VZ3DScene scene;
};
extern const HNObjectOps HNObjectVZ3DScene_ops;

VZ3DScene* HNObjectVZ3DScene_of(HNObject* object);

namespace vz3d {
void addSceneClasses(HNObject* scene);
} // namespace vz3d
