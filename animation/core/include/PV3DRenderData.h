// What a movie clip keeps when it shows a scene of the script 3D library on the GL surface:
// the scene and camera of the last scene update (a counted reference each), the projection
// centre (the clip's position) and the movie's frame size in pixels. It lives in the clip's
// display-node supplement; the GL renderer draws it before the clip's own content.
#pragma once

struct HNObject;
struct YLMemoryManager;

struct PV3DRenderData {
    HNObject* camera;
    HNObject* scene;
    float x, y;          // the container's "_x" and "_y" (pixels): the projection centre
    float width, height; // the movie's frame size in pixels
};

// A cleared record on the heap, or null.
PV3DRenderData* PV3DRenderData_new(YLMemoryManager* heap);
// Releases the scene, then the camera, and leaves both null.
void PV3DRenderData_clear(PV3DRenderData* data);
// Releases the camera, then the scene, and frees the record (nothing for null).
void PV3DRenderData_delete(PV3DRenderData* data);
