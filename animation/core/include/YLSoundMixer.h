// The sound mixer as the player drives it today: streams counted, the host output device
// opened and closed. Channels and decoding come with the sound subsystem.
#pragma once

#include <cstdint>

struct HNPlayer;
class YLElementSound;

struct YLSoundMixer {
    HNPlayer* player;
    uint16_t streamCount;
    uint8_t deviceOpen;

    void construct(HNPlayer* owner);
    void destruct();
    void openDevice();
    void closeDevice();
    void removeAllStreams();
    void removeSound(YLElementSound* sound);
};
