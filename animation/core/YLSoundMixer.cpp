// The mixer's stream count and host output device.
#include "YLSoundMixer.h"

#include "HNPlayer.h"

void YLSoundMixer::construct(HNPlayer* owner)
{
    player = owner;
    streamCount = 0;
    deviceOpen = 0;
}

void YLSoundMixer::destruct() { closeDevice(); }

void YLSoundMixer::openDevice()
{
    if (!deviceOpen && hncb_SoundDeviceOpen(player, nullptr) != 0)
        deviceOpen = 1;
}

void YLSoundMixer::closeDevice()
{
    if (!deviceOpen)
        return;
    hncb_SoundDeviceClose(player);
    deviceOpen = 0;
}

void YLSoundMixer::removeAllStreams() { streamCount = 0; }
void YLSoundMixer::removeSound(YLElementSound*) { }
