// A sound file loaded by a script's Sound (an MP3 file, or another kind the host plays): the
// content holds the bytes downloaded so far, one sound element over them and a one-frame root
// clip whose sound transform the Sound controls. An MP3 file plays while it downloads: the
// channel takes its frames from the content as they are scanned.
#pragma once

#include <cstdint>

#include "YLContent.h"

class YLElementSound;
class YLElementSprite;
class YLDisplayNodeSprite;
struct YLSoundChannel;
struct HNProgram;

class YLContentSound : public YLContent {
public:
    explicit YLContentSound(HNCore* core);
    ~YLContentSound() override;

    // The sound element, the sprite element with its node and the root clip: true when the
    // root clip exists.
    [[nodiscard]] bool init();
    // The bytes downloaded so far (not owned; the download's buffer), `complete` on the last
    // call. The first bytes decide the format; MP3 frames are scanned as they arrive.
    void setDownloadData(const uint8_t* bytes, uint32_t count, bool complete);
    // The content keeps the finished download's block (host allocator) and frees it.
    void takeData(uint8_t* bytes, uint32_t count);
    // The stream source of a channel playing this content (user: the content): whole frames
    // go to the channel's decoder while it has 5000 frames or fewer; 1 while data are or may
    // become available, 0 at the end or on a frame that is not MPEG audio.
    static int32_t processStream(YLSoundChannel* channel, void* user, int32_t available);
    // Starts a streamed channel `frames` frames of the sound in: at the end of the frame
    // holding that offset (within the frames scanned so far).
    void skipSamples(YLSoundChannel* channel, uint32_t frames);

    YLElementSound* sound = nullptr;
    YLElementSprite* sprite = nullptr;
    YLDisplayNodeSprite* node = nullptr;
    HNProgram* root = nullptr;
    const uint8_t* downloaded = nullptr;
    uint32_t downloadedLength = 0;
    uint8_t complete = 0;
    uint8_t formatKnown = 0;
    uint8_t scanEnded = 0;   // a bad frame header ended the scan
    uint32_t audioStart = 0; // after a leading ID3v2 tag
    uint32_t scanned = 0;    // bytes scanned into whole frames
    uint32_t decoded = 0;    // bytes handed to the decoder

private:
    void scanFrames();
    void updateSource();
};

// The size of an ID3v2 tag at the start of the bytes (header, body and footer), 0 without one.
uint32_t YLContentSound_id3v2Size(const uint8_t* bytes, uint32_t count);
