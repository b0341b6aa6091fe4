// The 3D extension's scene: top-level render nodes, up to four lights, a camera, a viewport and
// the container movie clip in whose place the GL renderer draws it; and the script class
// vz3d.scene.Scene.
#pragma once

#include <cstdint>

#include "VZ3DRenderNode.h"
#include "VZ3DScript.h"
#include "YLDisplay.h"

struct VZ3DCamera;
struct VZ3DCamera3DDisplay;
struct VZ3DLight;
class VZ3DTextureCubeMap;
class YLElementBitmap;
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

    VZ3DCamera* camera = nullptr;          // a reference on its owner
    VZ3DTextureCubeMap* cubeMap = nullptr; // for environment mapping; a reference on its owner
    YLDisplayNode* container = nullptr;    // a reference on its movie clip object
    VZ3DNodeList nodes;                    // one reference per entry
    VZ3DLight* lights[4] = {};             // a reference each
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
    // Draws the scene once into the element's GL texture (made when it has none) through the
    // raster's framebuffer with a depth buffer of the element's size.
    void renderToBitmapDataGL(YLElementBitmap* element);
};

// A scene for a stereoscopic screen: every node drawn once with the left eye's matrices while
// the dispatcher hands the right eye's to the shader after each draw call.
class VZ3DScene3DDisplay : public VZ3DScene {
public:
    void renderGL() override;
    void clear(HNPlayer* player);
    // The scene's camera when that is a stereo camera (no reference of its own); cleared
    // whenever the camera is replaced or released.
    VZ3DCamera3DDisplay* stereoCamera = nullptr;
};

// A stereo scene with a second list of top-level nodes, drawn for the right eye while the first
// list is drawn for the left.
class VZ3DScene3DDisplaySeparate : public VZ3DScene3DDisplay {
public:
    void renderGL() override;
    void clear(HNPlayer* player);
    // 0 when no entry could be made (the caller keeps its reference).
    int32_t addRenderNodeSecond(VZ3DRenderNode* node);
    // 1 when the node's first entry was removed (its reference released), else 0.
    int32_t deleteRenderNodeSecond(VZ3DRenderNode* node);
    // Frees the second list's entries (their references go elsewhere).
    void finalizeSecond();
    VZ3DNodeList second; // one reference per entry
};

struct HNObjectVZ3DScene : HNObject {
    VZ3DScene scene;
};
struct HNObjectVZ3DScene3DDisplay : HNObject {
    VZ3DScene3DDisplay scene;
};
struct HNObjectVZ3DScene3DDisplaySeparate : HNObject {
    VZ3DScene3DDisplaySeparate scene;
};
extern const HNObjectOps HNObjectVZ3DScene_ops;
extern const HNObjectOps HNObjectVZ3DScene3DDisplay_ops;
extern const HNObjectOps HNObjectVZ3DScene3DDisplaySeparate_ops;

// The scene of a Scene, Scene3DDisplay or Scene3DDisplaySeparate object (or null); the stereo
// scene of either stereo kind; the separate kind's only.
VZ3DScene* HNObjectVZ3DScene_of(HNObject* object);
VZ3DScene3DDisplay* HNObjectVZ3DScene3DDisplay_of(HNObject* object);
VZ3DScene3DDisplaySeparate* HNObjectVZ3DScene3DDisplaySeparate_of(HNObject* object);

namespace vz3d {
void addSceneClasses(HNObject* scene);
} // namespace vz3d
