// The mixer's stream count and host output device.
#include "YLSoundMixer.h"

#include "HNPlayer.h"

void YLSoundMixer::construct(HNPlayer* owner)
{
    player = owner;
    streamCount = 0;
    deviceOpen = 0;
    channels = nullptr;
    pollChannels = nullptr;
    destroyChannels = nullptr;
    bufferFinished = nullptr;
    deviceIsOpen = nullptr;
    framesToProcess = nullptr;
    setDeviceInfo = nullptr;
    checkSilence = nullptr;
    deviceInfoSet = 0;
}

void YLSoundMixer::destruct()
{
    removeAllStreams();
    closeDevice();
}

void YLSoundMixer::openDevice()
{
    if (!deviceOpen && hncb_SoundDeviceOpen(player, nullptr) != 0)
        deviceOpen = 1;
}

void YLSoundMixer::closeDevice()
{
    if (!deviceOpen)
        return;
    (void)hncb_SoundDeviceClose(player); // the device counts as closed either way
    deviceOpen = 0;
}

void YLSoundMixer::removeAllStreams()
{
    streamCount = 0;
    // The channels point into content data: they go with the content.
    if (channels != nullptr && destroyChannels != nullptr)
        destroyChannels(channels);
    channels = nullptr;
}

void YLSoundMixer::poll()
{
    if (channels != nullptr && pollChannels != nullptr)
        pollChannels(channels);
}
void YLSoundMixer::pollAndCheckSilence()
{
    poll();
    if (channels != nullptr && checkSilence != nullptr)
        checkSilence(channels);
}

void YLSoundMixer::removeSound(YLElementSound*) { }
