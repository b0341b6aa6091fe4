// EGL entries of the host table: the Java host object owns the EGL display, surface and
// context and keeps the context current on the instance's thread.
#pragma once

#include <cstdint>

int32_t vzHalEGLInitialize(
    void* user, int32_t initType, void** display, void** surface, void** context);
int32_t vzHalEGLTerminate(void* user);
int32_t vzHalEGLMakeCurrent(void* user, void* surface, void* context);
int32_t vzHalEGLSwapBuffers(void* user, int32_t flag);
int32_t vzHalEGLResetSurface(void* user, void** surface);
void vzHalEGLGetSurfaceSize(void* user, int32_t* width, int32_t* height);
void vzHalEGLSetStereoProperty(void* user, int32_t property);
int32_t vzHALEGLLockSurface(void* user);
void vzHALEGLUnlockSurface(void* user);
