// The movie clip node: plays a sprite's timeline. Once per frame the core calls `process`,
// which advances the frame and runs its control tags — placing, moving and removing children
// by depth, queuing the frame's actions, starting event sounds and driving the vibrator.
// Jumps rebuild the children by replaying control tags without actions.
#pragma once

#include <cstdint>

#include "YLDisplay.h"
#include "YLElementSprite.h"

class YLContentFlash;
struct YLSoundMixer2;

// Clip flags.
enum : uint8_t {
    kHNClipFirstFrameRun = 0x01,
    kHNClipPlaying = 0x02,
    kHNClipUnloaded = kHNClipUnloadHandled,
    kHNClipDataPending = 0x08,
    kHNClipConstructed = 0x10,
    kHNClipStreamFresh = 0x20,
    kHNClipStreamEnded = 0x40,
    kHNClipMP3StartPending = 0x80,
};

class YLDisplayNodeSprite : public YLDisplayNodeContainer {
public:
    YLDisplayNodeSprite(YLDisplay* display, YLElementSprite* sprite);
    ~YLDisplayNodeSprite() override;

    void process() override;
    // Mode 0: display list only; 1: everything; 2: only the actions, run at once.
    void runControls(uint16_t frame, int mode);
    void gotoByFrame(uint32_t frame, HNPlayer* player) override;
    int gotoByLabel(const char* label, bool labelsOnly, HNPlayer* player) override;
    void stop() override;
    void play() override;
    // A clip with a handler of a button event (press, release, roll, drag) takes the pointer.
    bool hasButtonEvents() const override;
    bool isTimelineRunning() const override { return (clipFlags & kHNClipPlaying) != 0; }
    int32_t currentFrameIndex() const override { return currentFrame; }
    int32_t timelineFrameCount() const override;
    int32_t loadedFrameCount() const override;
    int runLabelActions(const char* label) override;
    int runFrameActions(const char* frame, bool labelsOnly) override;
    // 1 when an unload event was queued in the subtree or the clip was already unloaded.
    int doUnloadEvent();
    int unloadBeforeRemoval() override { return doUnloadEvent(); }

    YLElementSprite* sprite() const { return static_cast<YLElementSprite*>(element); }

    uint16_t currentFrame = 0;
    // Stream sound: the element the first SoundStreamHead makes, the channel playing it, the
    // frame whose blocks the mixer reads next.
    class YLElementSound* streamElement = nullptr;
    struct YLSoundChannel* streamChannel = nullptr;
    uint16_t streamFrame = 0;
    uint16_t samplesPerBlock = 0;
    int16_t mp3Seek = 0;

    // The mixer's stream source: queues the next frames' blocks; 0 once the stream ended.
    static int32_t _processSoundStream(YLSoundChannel* channel, void* clip, int32_t available);
    // The frames the timeline should run now to stay in step with the stream's played frames.
    static int32_t _getFramesToProcess(YLSoundChannel* channel, void* clip);
    void destroyStreamChannel();

private:
    YLContentFlash* flashContent() const;
    HNPlayer* player() const;
    void placeFromTag(
        uint16_t code, const uint8_t* body, const uint8_t* end, uint16_t frame, int mode);
    [[nodiscard]] bool startSound(const uint8_t* body, const uint8_t* end);
    void streamHead(const uint8_t* body, const uint8_t* end);
    void streamBlock(uint16_t frame);
    YLSoundMixer2* channelMixer();
    void playEventSound(class YLElementSound* sound, const struct YLEventSoundInfo& info);
};

// Makes the sound area's channel mixer of the player when it has none.
void YLSound_makeMixer(HNPlayer* player);
// What the channel mixer plays for the sound element (made on first use); null without memory.
struct HNSoundSource* YLSound_mixerSource(HNPlayer* player, class YLElementSound* sound);
// The sound transform a channel of the clip plays under: the clip's own, then each of its
// parents' (the player's global one is the mixer's).
void YLSound_clipTransform(const YLDisplayNode* clip, struct YLSoundXform* out);
// Starts an event sound in the sound area's channel mixer (made on first use) with its sound
// info: sync flags, loops, in and out points and envelope.
void YLSound_playEvent(
    HNPlayer* player, class YLElementSound* sound, const struct YLEventSoundInfo& info);

// `searchFrameByLabel`: a 1-based frame number (unless labels only) or a label of a loaded
// frame, compared without regard to case; 0xFFFF when none.
uint16_t YLElementSprite_searchFrameByLabel(
    const YLElementSprite* sprite, const char* text, bool labelsOnly);
