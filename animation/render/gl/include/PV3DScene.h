// Scenes of the script 3D library on the GL surface: the native scene update, drawing and ray
// picking that replace the library's own methods of its scene class once a content exports
// the library's package, and the drawing of a container clip's scene record (PV3DRenderData)
// by the GL render driver before the clip's own content.
#pragma once

#include <cstdint>

struct HNActionStackFrame;
struct HNCore;
struct HNObject;
struct HNRaster;
struct PV3DRenderData;
using HNValue = uint64_t;

// The native methods of the scene prototype, with the script machine's native-method
// contract (arguments on the frame's stack, the first on top; the count left to discard).
// renderCamera(camera): the scene update (the script's own method, kept as
// "renderCameraOriginal", when the canvas is not the GL surface).
int32_t PV3D_SceneObject3D_renderCamera(
    HNObject* scene, int32_t count, HNValue* result, HNActionStackFrame* frame);
// stopRender(): the container forgets its scene record.
int32_t PV3D_SceneObject3D_stopRender(
    HNObject* scene, int32_t count, HNValue* result, HNActionStackFrame* frame);
// pickMesh(camera, x, y): the nearest textured display object under the point (pixels from
// the projection centre, y downwards), or undefined.
int32_t PV3D_SceneObject3D_pickMesh(
    HNObject* scene, int32_t count, HNValue* result, HNActionStackFrame* frame);

// Draws the scene record with GL: painter's order, farthest first, under a depth test (its
// scripts read first, the sheets' points written back last).
void PV3DRenderData_render(PV3DRenderData* data, HNRaster* raster);

// The scenes of one GL frame. What a draw needs from the scripts (deformation sheets driven,
// materials and container alphas read) is read before the display's walk, which must run no
// script (one could remove the nodes being walked); the walk draws each container's scene
// with GL alone; the sheets' points are written back to the scripts after the frame.
struct PV3DFrameScene;
struct YLDisplay;
struct YLDisplayNode;
struct YLMemoryManager;
struct PV3DFrame {
    PV3DFrameScene* scenes;
    int32_t count;
    int32_t capacity;
    YLMemoryManager* heap;
};
// Before the walk (no GL context needed): every scene of the display's tree read.
void PV3DFrame_prepare(PV3DFrame* frame, YLDisplay* display);
// In the walk: the scene prepared for the node drawn; 1 when there was one.
int32_t PV3DFrame_draw(PV3DFrame* frame, YLDisplayNode* node, HNRaster* raster);
// After the frame: the write-backs, and everything the frame held let go.
void PV3DFrame_finish(PV3DFrame* frame);
// qsort order of two pointers to display-object references: the larger view-space z first.
int PV3DMeshObject_compareTransformedZ(const void* a, const void* b);

// Replaces the scene prototype's methods (the core's binder, run when a content exports the
// library's package): 1 when "_global.org.papervision3d.core.proto.SceneObject3D.prototype"
// is an object with "renderCamera" (its value kept as "renderCameraOriginal", unless it is
// the native method already), else 0 and nothing changes.
int32_t PV3D_bindSceneMethods(HNCore* core);
// Installs that binder into the core.
void PV3D_install();
