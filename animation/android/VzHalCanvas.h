// Canvas entries of the host table (software canvas of the Java host object).
#pragma once

#include <jni.h>

#include <cstdint>

#include "HNRaster.h"
#include "vzHAL.h"

struct _vzHostData;

void vzHalGanvasGet(void* user, HNCanvas* canvas);
void vzHalGanvasRefresh(void* user, const YLRect* rect);
int32_t vzHalGanvasDrawBackground(void* user, const YLRect* rect);
int32_t vzHALCanvasLock(void* user);
void vzHALCanvasUnlock(void* user);
// Gives an int-array canvas back to Java (before the instance's host data goes).
void vzHalCanvas_release(JNIEnv* env, _vzHostData* host);
