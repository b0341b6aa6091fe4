// Glue of the object tracking over the object tracker of the imaging library: a region given as
// text or rectangle is handed to the tracker on the next preview frame, followed while the
// tracker holds it, and published as one object rectangle under a lock.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "algo_records.h"
#include "pixmora/object_tracking.h"
#include "zjx/base/export.h"

struct ObjectTracking_Context {
    void* workBuffer;
    MHandle arena;
    ObjectTracker* tracker;
    int32_t regionLeft, regionTop, regionRight, regionBottom;
    int32_t pending;
    ObjectRect result;
    ObjectRectangle published;
    int32_t active;
    pthread_mutex_t lock;
    int32_t previewWidth;
    int32_t previewHeight;
};

constexpr int32_t kObjectTrackingBufferBytes = 8242880;

extern "C" {
ZJX_EXPORT int32_t ObjectTracking_Create(void** handle);
ZJX_EXPORT int32_t ObjectTracking_Destroy(void* handle);
ZJX_EXPORT int32_t ObjectTracking_SetConfig(
    void* handle, int32_t previewWidth, int32_t previewHeight);
ZJX_EXPORT int32_t ObjectTracking_Start(void* handle);
ZJX_EXPORT int32_t ObjectTracking_Stop(void* handle);
ZJX_EXPORT int32_t ObjectTracking_DetectObject(void* handle, const uint8_t* frame);
ZJX_EXPORT void ObjectTracking_SetObjectRect(void* handle, ObjectRectangle rect);
ZJX_EXPORT int32_t ObjectTracking_SetObjectRectStr(void* handle, const char* text);
ZJX_EXPORT void ObjectTracking_GetObjectRect(void* handle, ObjectRectangle* out, int32_t clear);
ZJX_EXPORT int32_t ObjectTracking_PopulateObjectRes(
    ObjectTracking_Context* ctx, const ObjectRect* result);
ZJX_EXPORT int32_t ObjectTracking_ObjectRectangleCmp(
    const ObjectRectangle* a, const ObjectRectangle* b);
}
