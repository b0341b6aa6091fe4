// Panorama glue: the imaging library's panorama engine driven from preview frames, with the
// HAL's EXIF description and GPS record kept for the result file.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "exif_description.h"
#include "pixmora/panorama.h"
#include "zjx/base/export.h"

struct Panorama_Context {
    MHandle engine;
    int32_t lensFocal;
    int32_t lensSensor;
    KPS_PARAM config;
    int32_t active;
    int32_t done;
    int32_t stitchRequested;
    int32_t stitchNumber;
    // valid, top, bottom, left and right side flags, dx, dy
    int32_t direction[7];
    pthread_mutex_t stateLock;
    int32_t resultsWritten;
    char fileName[256];
    gps_data gps;
    int32_t gpsValid;
    EXIFCARRIER exif;
    pthread_mutex_t resultLock;
    int32_t width;
    int32_t height;
    void* workBuffer;
};

extern "C" {
ZJX_EXPORT int32_t Panorama_Create(void** handle);
ZJX_EXPORT int32_t Panorama_Destroy(void* handle);
ZJX_EXPORT int32_t Panorama_SetConfig(
    void* handle, int32_t width, int32_t height, const char* file);
ZJX_EXPORT int32_t Panorama_Start(void* handle);
ZJX_EXPORT int32_t Panorama_StartStitching(void* handle);
ZJX_EXPORT int32_t Panorama_Detect(void* handle, const uint8_t* frame);
ZJX_EXPORT int32_t Panorama_TraceFrame(void* handle, const uint8_t* frame);
ZJX_EXPORT int32_t Panorama_Stop(void* handle, int32_t save);
ZJX_EXPORT int32_t Panorama_GetPanoramaDirection(void* handle, int32_t* record);
ZJX_EXPORT int32_t Panorama_GetStitchNumber(void* handle);
ZJX_EXPORT int32_t Panorama_Done(void* handle, int32_t clear);
ZJX_EXPORT int32_t Panorama_SetExif(void* handle, const EXIFCARRIER* exif);
ZJX_EXPORT int32_t Panorama_SetGPS(void* handle, const gps_data* gps);
}
