// The sound-only content of Sound.loadSound: the downloaded bytes, the format read from their
// start, the MP3 frames scanned as the bytes arrive, and the stream source that hands those
// frames to a channel's decoder while the rest is still on its way.
#include "YLContentSound.h"

#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLDisplay.h"
#include "YLDisplayNodeSprite.h"
#include "YLElement.h"
#include "YLElementSprite.h"
#include "YLSoundMixerChannels.h"

uint32_t YLContentSound_id3v2Size(const uint8_t* b, uint32_t count)
{
    if (b == nullptr || count < 10 || std::memcmp(b, "ID3", 3) != 0)
        return 0;
    const uint32_t body = uint32_t{b[6] & 0x7Fu} << 21 | uint32_t{b[7] & 0x7Fu} << 14
        | uint32_t{b[8] & 0x7Fu} << 7 | (b[9] & 0x7Fu);
    return body + 10 + ((b[5] & 0x10) ? 10 : 0);
}

namespace {

// A frame that only describes the file (an encoder's "Xing", "Info" or "VBRI" header in the
// place of its audio): decoders give no samples for it.
bool describesFile(const uint8_t* frame, uint32_t bytes)
{
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = (frame[3] >> 6) == 3;
    const uint32_t at = 4 + ((frame[1] & 1) ? 0 : 2) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (at + 4 <= bytes
        && (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0))
        return true;
    return 36 + 4 <= bytes && std::memcmp(frame + 36, "VBRI", 4) == 0;
}

} // namespace

YLContentSound::YLContentSound(HNCore* core)
    : YLContent(kYLContentSound, core, kYLLevelSpecial, nullptr, nullptr, 0, false)
{ }

YLContentSound::~YLContentSound()
{
    // The Sounds playing the element forget it before it goes.
    notifyContentDeletedToRelatedObjects();
    if (node != nullptr) {
        YLDisplayNode_delete(node);
        node = nullptr;
    }
    root = nullptr;
    YLElement_delete(sprite);
    YLElement_delete(sound);
}

bool YLContentSound::init()
{
    sound = yl_new<YLElementSound>(heap, uint16_t{0}, this);
    sprite = yl_new<YLElementSprite>(heap, uint16_t{0xFFFF}, this);
    if (sound == nullptr || sprite == nullptr || !sprite->createFrames(heap, 1))
        return false;
    sound->initialize();
    sprite->frameCount = sprite->loadedFrames = 1;
    node = static_cast<YLDisplayNodeSprite*>(sprite->createDisplayNode(&core->display));
    if (node == nullptr)
        return false;
    // The clip is on no display list and runs no timeline: it only carries the transform.
    core->removeMovieClip(node);
    node->clipFlags = 0;
    node->program = HNProgram_new(&player->vm, node, kHNProgramSprite);
    root = node->program;
    return root != nullptr;
}

void YLContentSound::updateSource()
{
    YLElementSound* e = sound;
    if (e->audioType == kTelvaneAudioMP3) {
        e->data = downloaded + audioStart;
        e->dataLength = scanned - audioStart;
    } else {
        e->data = downloaded;
        e->dataLength = downloadedLength;
    }
    if (HNSoundSource* s = e->mixerSource) {
        s->audioType = static_cast<int32_t>(e->audioType);
        s->format = HNWaveInfo{e->sampleRate, e->bytesPerSample, e->stereo};
        s->data = e->data;
        s->length = e->dataLength;
        s->sampleCount = e->sampleCount;
    }
}

void YLContentSound::scanFrames()
{
    while (!scanEnded && downloadedLength > scanned && downloadedLength - scanned > 4) {
        int32_t bytes = 0, samples = 0;
        if (hn_decode_mp3_header(downloaded + scanned, &bytes, &samples, nullptr) == 0
            || bytes <= 4) {
            scanEnded = 1; // a trailing tag, or bytes that are no audio
            return;
        }
        if (uint64_t{scanned} + static_cast<uint32_t>(bytes) > downloadedLength)
            return; // the rest of the frame is still on its way
        if (scanned == audioStart
            && describesFile(downloaded + scanned, static_cast<uint32_t>(bytes)))
            samples = 0;
        scanned += static_cast<uint32_t>(bytes);
        sound->sampleCount += static_cast<uint32_t>(samples);
    }
}

void YLContentSound::setDownloadData(const uint8_t* bytes, uint32_t count, bool last)
{
    downloaded = bytes;
    downloadedLength = bytes != nullptr ? count : 0;
    complete = last ? 1 : 0;
    if (sound == nullptr)
        return;
    if (!formatKnown) {
        const uint32_t tag = YLContentSound_id3v2Size(downloaded, downloadedLength);
        if (downloadedLength < 10 && !last)
            return; // too little to tell an ID3v2 tag from the audio
        if (uint64_t{tag} + 4 > downloadedLength) {
            if (!last)
                return; // only the tag so far
        } else {
            audioStart = tag;
            const uint8_t* at = downloaded + tag;
            uint32_t flags = 0;
            int32_t frameBytes = 0, frameSamples = 0;
            if (hn_decode_mp3_header(at, &frameBytes, &frameSamples, &flags) != 0) {
                sound->setFlag(static_cast<uint8_t>(0x20 | (flags & 0x0F)), 0xFFFFFFFF);
            } else {
                // MIDI, SMAF and every other kind are the host's to play.
                sound->audioType = kTelvaneAudioByData;
                sound->data = at;
                sound->dataLength = downloadedLength - tag;
                sound->decideTypeFromData();
            }
            scanned = decoded = audioStart;
            formatKnown = 1;
        }
        if (!formatKnown)
            return;
    }
    if (sound->audioType == kTelvaneAudioMP3)
        scanFrames();
    updateSource();
}

void YLContentSound::takeData(uint8_t* bytes, uint32_t count)
{
    if ((ownership & 1) && data != nullptr && data != bytes)
        hncb_MemFree(player, data);
    data = bytes;
    length = count;
    ownership |= 1;
    setDownloadData(bytes, count, true);
}

int32_t YLContentSound::processStream(YLSoundChannel* c, void* user, int32_t)
{
    auto* self = static_cast<YLContentSound*>(user);
    if (self == nullptr || c->decoder == nullptr || self->downloaded == nullptr)
        return self != nullptr && !self->complete ? 1 : 0;
    if (self->decoded < self->audioStart)
        self->decoded = self->audioStart;
    while (self->decoded < self->scanned && c->available <= 5000) {
        int32_t bytes = 0, samples = 0;
        const uint8_t* at = self->downloaded + self->decoded;
        if (hn_decode_mp3_header(at, &bytes, &samples, nullptr) == 0 || bytes <= 4)
            return 0;
        if (self->decoded == self->audioStart && describesFile(at, static_cast<uint32_t>(bytes)))
            samples = 0; // the decoder reads it, and gives nothing for it
        c->decoder->setupData(at, static_cast<uint32_t>(bytes));
        c->available += samples;
        self->decoded += static_cast<uint32_t>(bytes);
    }
    const bool handedOver = self->decoded >= self->scanned;
    if (self->complete && handedOver)
        c->decoder->endOfData();
    if (c->available <= 0 && handedOver && self->complete) {
        YLSoundMixer2::channelEnded(c);
        return 0;
    }
    // Frames to play, or more bytes still to come.
    return 1;
}

void YLContentSound::skipSamples(YLSoundChannel* c, uint32_t frames)
{
    decoded = audioStart;
    c->playedFrames = 0;
    const uint32_t shift = HNSound_rateShift(sound != nullptr ? sound->sampleRate : 44100);
    while (frames > 0 && decoded < scanned) {
        int32_t bytes = 0, samples = 0;
        if (hn_decode_mp3_header(downloaded + decoded, &bytes, &samples, nullptr) == 0
            || bytes <= 4)
            return;
        if (decoded == audioStart
            && describesFile(downloaded + decoded, static_cast<uint32_t>(bytes)))
            samples = 0;
        decoded += static_cast<uint32_t>(bytes);
        c->playedFrames += static_cast<uint32_t>(samples) << shift;
        frames = static_cast<uint32_t>(samples) >= frames ? 0
                                                          : frames - static_cast<uint32_t>(samples);
    }
}
