// The sound mixer as the player drives it: streams counted, the host output device opened
// and closed, and the channel mixer of the sound area, which content makes when it first
// starts a sound and which the player polls every step and drops on close.
#pragma once

#include <cstdint>

struct HNPlayer;
class YLElementSound;

struct YLSoundMixer {
    HNPlayer* player;
    uint16_t streamCount;
    uint8_t deviceOpen;
    // The channel mixer and its operations (installed by whoever makes it).
    void* channels;
    void (*pollChannels)(void* channels);
    void (*destroyChannels)(void* channels);
    void (*bufferFinished)(void* channels, uint32_t tick);
    int32_t (*deviceIsOpen)(void* channels);
    // The frames the streams ask the timeline to run now (the last stream's answer), or -1
    // when no stream asks.
    int32_t (*framesToProcess)(void* channels);
    void (*setDeviceInfo)(void* channels, const void* info);
    // Closes the output device after a run of silent buffers longer than the buffer count.
    void (*checkSilence)(void* channels);
    // The device format and buffer geometry the host gave (the sound area's device info
    // record), applied to the channel mixer when it is made.
    uint8_t deviceInfo[8];
    uint8_t deviceInfoSet;

    void construct(HNPlayer* owner);
    void destruct();
    void openDevice();
    void closeDevice();
    void removeAllStreams();
    // Polls the channel mixer, when there is one.
    void poll();
    // Polls, then lets the channel mixer close the device on silence.
    void pollAndCheckSilence();
    void removeSound(YLElementSound* sound);
};
