// The script 3D scene's record in a display node's supplement: its two counted references.
#include "PV3DRenderData.h"

#include "YLMemoryManager.h"
#include "YLVirtualMachine2.h"

// Creates, empties and destroys a zero-filled heap record that holds one counted reference to a
// scene and one to a camera, either of which may be null.
PV3DRenderData* PV3DRenderData_new(YLMemoryManager* heap)
{
    return static_cast<PV3DRenderData*>(YLMemoryManager::allocClear(heap, sizeof(PV3DRenderData)));
}

void PV3DRenderData_clear(PV3DRenderData* data)
{
    if (data == nullptr)
        return;
    HNObject* scene = data->scene;
    HNObject* camera = data->camera;
    // Both fields go null before a count is dropped, so code set off by an unref finds an empty
    // record.
    data->scene = nullptr;
    data->camera = nullptr;
    if (scene != nullptr)
        HNObject_unref(scene);
    if (camera != nullptr)
        HNObject_unref(camera);
}

void PV3DRenderData_delete(PV3DRenderData* data)
{
    if (data == nullptr)
        return;
    HNObject* camera = data->camera;
    HNObject* scene = data->scene;
    data->camera = nullptr;
    data->scene = nullptr;
    if (camera != nullptr)
        HNObject_unref(camera);
    if (scene != nullptr)
        HNObject_unref(scene);
    YLMemoryManager::free(data);
}
