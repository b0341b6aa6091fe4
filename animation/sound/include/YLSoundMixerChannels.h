// The channel mixer: every playing sound of a mixer-handled type (uncompressed, ADPCM, and the
// host-decoded MP3 and further type) is a channel; the mixer decodes each into its own
// scratch buffer, converts it to the device format, applies its envelope and the transform,
// sums at most 8 channels into a ring of device buffers and hands each full buffer to the
// host's audio device. Timing inside the mixer counts frames at 44.1 kHz.
#pragma once

#include <cstdint>

#include "YLSoundDecoder.h"

struct HNPlayer;

// The device format and buffer geometry.
struct HNSoundDeviceInfo {
    HNWaveInfo wave;
    uint16_t bufferCount;
    uint16_t bufferBytes;
};

// What a channel plays: the sound's bytes and format (the sound element's record).
struct HNSoundSource {
    int32_t id;
    int32_t audioType;
    HNWaveInfo format;
    const uint8_t* data;
    uint32_t length;
    uint32_t sampleCount; // frames in the sound's own rate
    uint32_t latency;     // frames the decoder puts before the sound
};

struct YLSoundMixer2;

struct YLSoundChannel {
    YLSoundMixer2* mixer;
    HNPlayer* player;
    int32_t refCount;
    uint8_t stopped;
    const HNSoundSource* sound;
    uint8_t syncFlags; // 0x02 stop, 0x01 no second instance
    uint16_t loopCount;
    uint32_t inPoint, outPoint; // 44.1 kHz frames
    YLSoundEnvelope envelope;
    // Stream source: (channel, user, frames available) -> 1 while data are or will be there.
    int32_t (*streamCallback)(YLSoundChannel* channel, void* user, int32_t available);
    void* streamUser;
    // Stream source: (channel, user) -> how many frames the timeline should run to stay in
    // step with what the device played.
    int32_t (*frameCallback)(YLSoundChannel* channel, void* user);
    uint32_t bufferFrames[32];
    uint32_t playedFrames;
    uint32_t lastFinishTime;
    int32_t available;
    uint8_t sourceEnded;
    uint8_t silenceMode;
    uint8_t firstBuffer;
    uint32_t envelopePosition;
    uint32_t position, end;
    uint8_t lastFrame[4];
    uint8_t lastFrameValid;
    YLSoundDecoder* decoder;
    // The end of an event sound: queued once as the core's sound-complete event, which marks
    // the channel finished and calls the completion callback (without one the channel stops);
    // a stopped channel then leaves the mixer.
    uint8_t completionQueued;
    uint8_t finished;
    void (*completion)(YLSoundChannel* channel, void* user);
    void* completionUser;
    // The sound transform of the clip that owns the channel (a script's Sound object answers
    // for its clip), applied before the player's; none: the player's alone.
    void (*ownerTransform)(YLSoundChannel* channel, void* user, YLSoundXform* out);
    void* ownerTransformUser;
    YLSoundChannel* next;

    // A zero-filled channel of the sound with one reference (the caller's).
    static YLSoundChannel* newInstance(const HNSoundSource* sound, HNPlayer* player);
    static void release(YLSoundChannel* channel);
    void setEventData();
};

enum : uint8_t { kHNSyncNoMultiple = 0x01, kHNSyncStop = 0x02 };

struct YLSoundMixer2 {
    HNPlayer* player;
    HNSoundDeviceInfo device;
    uint32_t deviceShift;
    uint8_t deviceOpen;
    uint32_t silentBuffers;
    YLSoundChannel* channels;
    uint32_t scratchBytes;
    uint8_t* scratch[8];
    int32_t* work; // conversion room: two samples per 44.1 kHz frame of a buffer, and more
    uint32_t frames44;
    uint32_t framesDevice;
    uint32_t bufferLength;
    uint8_t busy[32];
    uint8_t* buffers[32];
    uint8_t queue[32];
    uint32_t queueHead, queueCount;
    uint8_t polling;
    YLSoundXform globalXform;
    // A channel reached its end; default: a sound-complete event on the player's core.
    void (*soundComplete)(YLSoundChannel* channel, void* user);
    void* soundCompleteUser;

    static YLSoundMixer2* create(HNPlayer* player);
    static void destroy(YLSoundMixer2* mixer);
    void setupDeviceInfo(const HNSoundDeviceInfo* info);
    [[nodiscard]] int32_t openDevice();
    void closeDevice();
    // 1 when the channel was started (or handled by a stop), 0 when there was nothing to play.
    int32_t addStream(YLSoundChannel* channel);
    void pollSound();
    void playBufferFinish(uint32_t finishTime);
    void checkNoSound();
    void removeSound(const HNSoundSource* sound);
    void removeAllStreams();
    void purgeStreams();
    // A channel's source has nothing more to play: its end is reported once (the mixer's
    // sound-complete hook, or a sound-complete event on the player's core).
    static void channelEnded(YLSoundChannel* channel);

private:
    void makeBuffer(uint32_t index);
    void makeEventFrames(YLSoundChannel* c, uint32_t index, uint8_t* out, uint32_t frames);
    void makeStreamFrames(YLSoundChannel* c, uint32_t index, uint8_t* out, uint32_t frames);
    void convert(YLSoundChannel* c, uint8_t* scratch, uint32_t frames);
};

// One block of frames in the sound's format converted to `outFrames` frames of the device
// format (rate, then width, then channels). `previous` is the last frame of the previous block
// in the sound's format. `work` holds 2 x max(frames, outFrames) samples.
void HNSound_convertFormat(const uint8_t* in, uint32_t frames, const HNWaveInfo* from, uint8_t* out,
    uint32_t outFrames, const HNWaveInfo* to, const uint8_t* previous, int32_t* work);
