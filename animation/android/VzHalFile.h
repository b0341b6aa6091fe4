// File entries of the host table: absolute paths through stdio, other names through the Java
// host object's streams (read only, front to back).
#pragma once

#include <cstdint>

#include "vzHAL.h"

void* vzHalFileOpen(void* user, const _vzString* name, int32_t mode);
int32_t vzHalFileGetSize(void* user, void* file);
int32_t vzHalFileSeek(void* user, void* file, int32_t origin, int32_t offset);
int32_t vzHalFileRead(void* user, void* file, void* buffer, int32_t length);
int32_t vzHalFileWrite(void* user, void* file, const void* data, int32_t length);
void vzHalFileClose(void* user, void* file);
int32_t vzHalFileLoadData(void* user, const char* name, int32_t type, void** data, int32_t* length);
int32_t vzHalFileSaveData(
    void* user, const char* name, int32_t type, const void* data, int32_t length);
int32_t vzHalFileGetFile(void* user, const _vzString* name, void** data, int32_t* length);
int32_t vzHalFileReleaseFile(void* user, void* handle);
