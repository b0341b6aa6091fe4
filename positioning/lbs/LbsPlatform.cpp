// The wrappers of the platform callbacks: each logs its call and checks the callback.
#include "LbsPlatform.h"

#include "LbsLog.h"

namespace {
// Only the pointer is held, so the caller's table must outlive the last wrapper call. While it is
// null, each wrapper takes its "is NULL" path.
const LbsOsCallbacks* g_os = nullptr;
}

// Switches all wrappers at once, and null puts them back in the unset state. The store is a plain
// one, so it has to happen before another thread enters a wrapper.
void LbsSetOsCallbacks(const LbsOsCallbacks* callbacks) { g_os = callbacks; }

// The callback's result is passed back untouched. A missing callback gives 0, so a caller that
// gets 0 needs the level 0 log line to tell the two apart.
int LbsOsNvsFileOpen(int file, int index, int mode)
{
    LbsLog(7, "CB: cbLbsOsNvsFileOpen(%d, %d, %d)", file, index, mode);
    // The table pointer is tested first, since the short circuit keeps the member from being read
    // through null.
    if (!g_os || !g_os->cbLbsOsNvsFileOpen) {
        LbsLog(0, "cbLbsOsNvsFileOpen is NULL");
        return 0;
    }
    // The table's own owner goes first in each callback, which lets the platform side find its
    // object without a global.
    return g_os->cbLbsOsNvsFileOpen(g_os->owner, file, index, mode);
}

int LbsOsNvsFileRead(int file, int index, uint8_t* buffer, int length)
{
    LbsLog(7, "CB: cbLbsOsNvsFileRead(%d,%d,%d)", file, index, length);
    if (!g_os || !g_os->cbLbsOsNvsFileRead) {
        LbsLog(0, "cbLbsOsNvsFileRead is NULL");
        return 0;
    }
    return g_os->cbLbsOsNvsFileRead(g_os->owner, file, index, buffer, length);
}

int LbsOsNvsFileWrite(int file, int index, const uint8_t* buffer, int length)
{
    LbsLog(7, "CB: cbLbsOsNvsFileWrite(%d,%d,%d)", file, index, length);
    if (!g_os || !g_os->cbLbsOsNvsFileWrite) {
        LbsLog(0, "cbLbsOsNvsFileWrite is NULL");
        return 0;
    }
    return g_os->cbLbsOsNvsFileWrite(g_os->owner, file, index, buffer, length);
}

void LbsOsNvsFileClose(int file, int index)
{
    LbsLog(7, "CB: cbLbsOsNvsFileClose(%d,%d)", file, index);
    if (!g_os || !g_os->cbLbsOsNvsFileClose) {
        LbsLog(0, "cbLbsOsNvsFileClose is NULL");
        return;
    }
    g_os->cbLbsOsNvsFileClose(g_os->owner, file, index);
}

// The one wrapper that does not log its calls. A missing callback reads as time 0, the value
// LbsRilMgr takes to mean that no time was recorded.
uint32_t LbsOsGetMsTime()
{
    if (!g_os || !g_os->cbLbsOsGetMsTime) {
        LbsLog(0, "cbLbsOsGetMsTime is NULL");
        return 0;
    }
    return g_os->cbLbsOsGetMsTime(g_os->owner);
}

int LbsOsTimerCreate()
{
    LbsLog(7, "CB: cbLbsOsTimerCreate()");
    if (!g_os || !g_os->cbLbsOsTimerCreate) {
        LbsLog(0, "cbLbsOsTimerCreate is NULL");
        return 0;
    }
    return g_os->cbLbsOsTimerCreate(g_os->owner);
}

int LbsOsTimerArm(int handle, uint32_t ms)
{
    // The cast only serves the %d of the log; the callback gets the unsigned value as it came in.
    LbsLog(7, "CB: cbLbsOsTimerArm(%d, %d)", handle, static_cast<int>(ms));
    if (!g_os || !g_os->cbLbsOsTimerArm) {
        LbsLog(0, "cbLbsOsTimerArm is NULL");
        return 0;
    }
    return g_os->cbLbsOsTimerArm(g_os->owner, handle, ms);
}

void LbsOsTimerDisarm(int handle)
{
    LbsLog(7, "CB: cbLbsOsTimerDisarm(%d)", handle);
    if (!g_os || !g_os->cbLbsOsTimerDisarm) {
        LbsLog(0, "cbLbsOsTimerDisarm is NULL");
        return;
    }
    g_os->cbLbsOsTimerDisarm(g_os->owner, handle);
}

void LbsOsTimerDestroy(int handle)
{
    LbsLog(7, "CB: cbLbsOsTimerDestroy(%d)", handle);
    if (!g_os || !g_os->cbLbsOsTimerDestroy) {
        LbsLog(0, "cbLbsOsTimerDestroy is NULL");
        return;
    }
    g_os->cbLbsOsTimerDestroy(g_os->owner, handle);
}

// Returns nothing, not even a handle, so the caller learns nothing here about the outcome.
void LbsOsConnectionRequest()
{
    LbsLog(7, "CB: cbLbsOsConnectionRequest()");
    if (!g_os || !g_os->cbLbsOsConnectionRequest) {
        LbsLog(0, "cbLbsOsConnectionRequest is NULL");
        return;
    }
    g_os->cbLbsOsConnectionRequest(g_os->owner);
}

int LbsOsConnectionWrite(int handle, const uint8_t* bytes, int length)
{
    LbsLog(7, "CB: cbLbsOsConnectionWrite(%d, %d)", handle, length);
    if (!g_os || !g_os->cbLbsOsConnectionWrite) {
        LbsLog(0, "cbLbsOsConnectionWrite is NULL");
        return 0;
    }
    return g_os->cbLbsOsConnectionWrite(g_os->owner, handle, bytes, length);
}

void LbsOsConnectionClose(int handle)
{
    LbsLog(7, "CB: cbLbsOsConnectionClose(%d)", handle);
    if (!g_os || !g_os->cbLbsOsConnectionClose) {
        LbsLog(0, "cbLbsOsConnectionClose is NULL");
        return;
    }
    g_os->cbLbsOsConnectionClose(g_os->owner, handle);
}
