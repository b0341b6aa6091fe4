// The platform services the location-server client calls (files of its databases, the
// millisecond clock, timers, the connection to the location server), bound once at start-up as a record of
// operations. Every call goes through a wrapper that logs it; a missing operation makes the
// call a logged no-op that returns 0.
#ifndef TP_LBS_PLATFORM_H
#define TP_LBS_PLATFORM_H

#include <cstdint>

// File modes of cbLbsOsNvsFileOpen.
constexpr int kLbsFileRead = 1;
constexpr int kLbsFileWrite = 2;

struct LbsOsCallbacks {
    // 1 on success.
    int (*cbLbsOsNvsFileOpen)(void* owner, int file, int index, int mode) = nullptr;
    // The octets transferred.
    int (*cbLbsOsNvsFileRead)(void* owner, int file, int index, uint8_t* buffer, int length)
        = nullptr;
    int (*cbLbsOsNvsFileWrite)(void* owner, int file, int index, const uint8_t* buffer, int length)
        = nullptr;
    void (*cbLbsOsNvsFileClose)(void* owner, int file, int index) = nullptr;
    uint32_t (*cbLbsOsGetMsTime)(void* owner) = nullptr;
    // Timers: a handle (0 none); arm gives 1 on success.
    int (*cbLbsOsTimerCreate)(void* owner) = nullptr;
    int (*cbLbsOsTimerArm)(void* owner, int handle, uint32_t ms) = nullptr;
    void (*cbLbsOsTimerDisarm)(void* owner, int handle) = nullptr;
    void (*cbLbsOsTimerDestroy)(void* owner, int handle) = nullptr;
    // The connection to the location server: a request answered later through the engine's
    // Connected event, a write of one framed message (the octets written), a close.
    void (*cbLbsOsConnectionRequest)(void* owner) = nullptr;
    int (*cbLbsOsConnectionWrite)(void* owner, int handle, const uint8_t* bytes, int length)
        = nullptr;
    void (*cbLbsOsConnectionClose)(void* owner, int handle) = nullptr;
    void* owner = nullptr;
};

// Binds the callbacks (null unbinds); the record must outlive its binding.
void LbsSetOsCallbacks(const LbsOsCallbacks* callbacks);

int LbsOsNvsFileOpen(int file, int index, int mode);
int LbsOsNvsFileRead(int file, int index, uint8_t* buffer, int length);
int LbsOsNvsFileWrite(int file, int index, const uint8_t* buffer, int length);
void LbsOsNvsFileClose(int file, int index);
uint32_t LbsOsGetMsTime();
int LbsOsTimerCreate();
int LbsOsTimerArm(int handle, uint32_t ms);
void LbsOsTimerDisarm(int handle);
void LbsOsTimerDestroy(int handle);
void LbsOsConnectionRequest();
int LbsOsConnectionWrite(int handle, const uint8_t* bytes, int length);
void LbsOsConnectionClose(int handle);

#endif
