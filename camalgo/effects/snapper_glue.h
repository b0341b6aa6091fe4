// Snapper glue: a burst of stills composed by the imaging library's snapper into one grid JPEG,
// with the HAL's EXIF description and GPS record kept for the result file.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "exif_description.h"
#include "pixmora/snapper.h"
#include "zjx/base/export.h"

struct Snapper_Context {
    MHandle engine;
    KSS_PARAM config;
    int32_t active;
    int32_t qvAvailable;
    int32_t columns;
    int32_t burst;
    int32_t shotsAdded;
    int32_t sequence;
    gps_data gps;
    int32_t gpsValid;
    EXIFCARRIER exif;
    char pattern[256];
    pthread_mutex_t resultLock;
    int32_t pictureWidth;
    int32_t pictureHeight;
    int32_t previewWidth;
    int32_t previewHeight;
    void* workBuffer;
    char* resultName; // 256-byte heap block named in the configuration
};

extern "C" {
ZJX_EXPORT int32_t Snapper_Create(void** handle);
ZJX_EXPORT int32_t Snapper_Destroy(void* handle);
ZJX_EXPORT int32_t Snapper_SetConfig(void* handle, int32_t pictureWidth, int32_t pictureHeight,
    int32_t columns, int32_t burst, const char* pattern, int32_t previewWidth,
    int32_t previewHeight);
ZJX_EXPORT int32_t Snapper_GetConfig(void* handle, int32_t* columns, int32_t* burst);
ZJX_EXPORT int32_t Snapper_Start(void* handle);
ZJX_EXPORT int32_t Snapper_Image(
    void* handle, const uint8_t* image, void* qvBuffer, int32_t width, int32_t height);
ZJX_EXPORT int32_t Snapper_Stop(void* handle, void* qvBuffer, int32_t save);
ZJX_EXPORT int32_t Snapper_FillQV(void* handle, void* qvBuffer);
ZJX_EXPORT int32_t Snapper_GetStatus(void* handle, int32_t* active);
ZJX_EXPORT int32_t Snapper_GetQVAvailability(void* handle, int32_t* available);
ZJX_EXPORT int32_t Snapper_SetExif(void* handle, const EXIFCARRIER* exif);
ZJX_EXPORT int32_t Snapper_SetGPS(void* handle, const gps_data* gps);
}
