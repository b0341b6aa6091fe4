// Movie clip nodes and their timelines: frame stepping with wrap and stop, control tags read
// from the content bytes every time a frame runs, jumps by frame and label, and frame labels.
#include "YLDisplayNodeSprite.h"

#include <cstring>
#include <strings.h>

#include "HNCore.h"
#include "HNScript.h"
#include "HNPlayer.h"
#include "YLContentFlash.h"
#include "YLElement.h"
#include "YLElementButton.h"
#include "YLSoundMixer.h"
#include "YLSoundMixerChannels.h"
#include "YLUtilities.h"
#include "zjx/base/byte_order.h"

namespace {

enum : uint16_t {
    kTagPlaceObject = 4,
    kTagRemoveObject = 5,
    kTagDoAction = 12,
    kTagStartSound = 15,
    kTagSoundStreamHead = 18,
    kTagSoundStreamBlock = 19,
    kTagPlaceObject2 = 26,
    kTagRemoveObject2 = 28,
    kTagSoundStreamHead2 = 45,
    kTagPlaceObject3 = 70,
    kTagStartVibration = 562,
    kTagStopVibration = 563,
};

} // namespace

namespace {

constexpr uint32_t kButtonClipEvents = 0x3FC00;

// The button behaviour of a clip with button handlers: the transition's clip events run at
// once, its handler is queued, and the clip shows the frame labelled for the new state.
void changeClipState(YLDisplayNode* node, uint8_t newState)
{
    auto* self = static_cast<YLDisplayNodeSprite*>(node);
    const uint8_t oldState = self->state;
    if (oldState == newState)
        return;
    HNCore* core = self->display->core;
    HNPlayer* player = core->player;
    uint32_t clipEvent = 0;
    const char* handler = YLElementButton::getTransition(
        oldState, newState, (self->treeFlags & 1) != 0, nullptr, &clipEvent);
    if (handler != nullptr && self->program != nullptr) {
        hn_program_run_clip_event(self->program, clipEvent, player);
        (void)core->mainQueue.addFunc(self, handler); // a full queue drops the call
    }
    const char* label = newState == kHNStateUp                      ? "_up"
        : (newState == kHNStateOver || newState == kHNStateOutDown) ? "_over"
        : newState == kHNStateDown                                  ? "_down"
                                                                    : nullptr;
    if (label != nullptr)
        (void)self->gotoByLabel(label, true, player); // no such label: the frame stays
    self->state = newState;
}

} // namespace

bool YLDisplayNodeSprite::hasButtonEvents() const
{
    return program != nullptr && HNObject_hasEvent(program, kButtonClipEvents);
}

YLDisplayNodeSprite::YLDisplayNodeSprite(YLDisplay* display, YLElementSprite* s)
    : YLDisplayNodeContainer(display, s)
{
    stateChange = changeClipState;
    clipFlags = kHNClipPlaying | kHNClipStreamFresh | kHNClipMP3StartPending;
    display->core->addMovieClip(this);
    YLContentFlash* content = flashContent();
    if (content != nullptr && s->bodyStart != nullptr && s != content->rootSprite) {
        // Each DefineSprite body is parsed once, when its first clip is made.
        const YLSWFParser saved = content->reader;
        content->reader.init(s->bodyStart, s->bodyLength);
        content->reader.tagEnd = content->reader.cur;
        s->bodyStart = nullptr;
        content->parseSpriteTags(s, content->player);
        content->reader = saved;
    }
    if (s->scale9) {
        // The clip's cells come from the grid its definition gave.
        if (YLDisplayNodeSupplement* sup = getSupplement()) {
            sup->scale9Grid = s->scale9Rect;
            transformFlags |= kHNNodeScale9;
        }
    }
}

YLDisplayNodeSprite::~YLDisplayNodeSprite()
{
    destroyStreamChannel();
    if (streamElement != nullptr)
        YLElement_delete(streamElement);
    if (display != nullptr && display->core != nullptr)
        display->core->removeMovieClip(this);
}

void YLDisplayNodeSprite::destroyStreamChannel()
{
    YLSoundChannel* c = streamChannel;
    if (c == nullptr)
        return;
    streamChannel = nullptr;
    c->stopped = 1;
    if (c->mixer != nullptr)
        c->mixer->purgeStreams();
    YLSoundChannel::release(c);
}

YLSoundMixer2* YLDisplayNodeSprite::channelMixer()
{
    HNPlayer* p = player();
    if (p->mixer == nullptr)
        return nullptr;
    if (p->mixer->channels == nullptr)
        YLSound_makeMixer(p);
    return static_cast<YLSoundMixer2*>(p->mixer->channels);
}

void YLDisplayNodeSprite::streamHead(const uint8_t* body, const uint8_t* end)
{
    if (end - body < 4)
        return;
    if (streamElement == nullptr) {
        streamElement = yl_new<YLElementSound>(display->heap, uint16_t{0}, element->content);
        if (streamElement == nullptr)
            return;
    }
    destroyStreamChannel();
    if (streamElement->mixerSource != nullptr) {
        YLMemoryManager::free(streamElement->mixerSource);
        streamElement->mixerSource = nullptr;
    }
    streamElement->initialize();
    streamElement->setFlag(body[1], 0x100);
    samplesPerBlock = zjx::load_le16(body + 2);
    mp3Seek = 0;
    if (streamElement->audioType == kTelvaneAudioMP3 && end - body >= 6)
        mp3Seek = static_cast<int16_t>(zjx::load_le16(body + 4));
}

void YLDisplayNodeSprite::streamBlock(uint16_t frame)
{
    HNPlayer* p = player();
    if (streamElement == nullptr || streamChannel != nullptr || !(clipFlags & kHNClipPlaying)
        || !p->playing)
        return;
    if (samplesPerBlock == 0) {
        hn_player_abort(p, kHNErrMalformed);
        return;
    }
    YLSoundMixer2* mixer = channelMixer();
    if (mixer == nullptr)
        return;
    if (streamElement->mixerSource == nullptr) {
        auto* source = static_cast<HNSoundSource*>(
            YLMemoryManager::allocClear(p->heap, sizeof(HNSoundSource)));
        if (source == nullptr)
            return;
        source->audioType = static_cast<int32_t>(streamElement->audioType);
        source->format = HNWaveInfo{
            streamElement->sampleRate, streamElement->bytesPerSample, streamElement->stereo};
        streamElement->mixerSource = source;
    }
    YLSoundChannel* c = YLSoundChannel::newInstance(streamElement->mixerSource, p);
    if (c == nullptr)
        return;
    c->streamCallback = _processSoundStream;
    c->frameCallback = _getFramesToProcess;
    c->streamUser = this;
    // The stream plays under the clip's sound transform; the channel goes with the clip.
    c->ownerTransform = [](YLSoundChannel*, void* user, YLSoundXform* out) {
        YLSound_clipTransform(static_cast<const YLDisplayNodeSprite*>(user), out);
    };
    c->ownerTransformUser = this;
    clipFlags &= static_cast<uint8_t>(~kHNClipStreamEnded);
    streamFrame = frame;
    streamChannel = c;
    if (mixer->addStream(c) == 0)
        destroyStreamChannel();
}

int32_t YLDisplayNodeSprite::_getFramesToProcess(YLSoundChannel* c, void* user)
{
    auto* clip = static_cast<YLDisplayNodeSprite*>(user);
    if (clip->clipFlags & kHNClipStreamEnded)
        return 1;
    // What the device played, and an estimate for the time since its last buffer ended.
    uint32_t elapsed = hncb_GetTickCount(clip->player()) - c->lastFinishTime;
    if (elapsed > 63)
        elapsed = 63;
    const int64_t position = int64_t{c->playedFrames}
        + ((int64_t{elapsed} * 44) >> HNSound_rateShift(clip->streamElement->sampleRate));
    const int64_t block = clip->samplesPerBlock == 0 ? 1 : clip->samplesPerBlock;
    const int64_t n = (position + block / 2) / block - clip->currentFrame;
    return n > 0 ? static_cast<int32_t>(n) : 0;
}

int32_t YLDisplayNodeSprite::_processSoundStream(YLSoundChannel* c, void* user, int32_t available)
{
    auto* clip = static_cast<YLDisplayNodeSprite*>(user);
    if ((clip->clipFlags & kHNClipStreamEnded) || !(clip->clipFlags & kHNClipPlaying))
        return 0;
    clip->clipFlags &= static_cast<uint8_t>(~kHNClipStreamFresh);
    const bool mp3 = clip->streamElement->audioType == kTelvaneAudioMP3;
    // Uncompressed and ADPCM decoders take one block at a time: the next frame's blocks go
    // in once the queued ones are played.
    if (!mp3 && available > 0)
        return 1;
    HNPlayer* p = clip->player();
    if (!p->playing)
        clip->streamFrame = clip->currentFrame;
    YLElementSprite* s = clip->sprite();
    const uint16_t last = static_cast<uint16_t>(clip->timelineFrameCount() - 1);
    do {
        const uint16_t frame = clip->streamFrame;
        if (frame < s->frameCapacity && s->frames[frame].start != nullptr) {
            YLSWFParser r{};
            r.init(s->frames[frame].start, s->frames[frame].length);
            r.tagEnd = r.cur;
            for (;;) {
                const uint16_t code = r.getTag();
                if (code == kYLNoTag)
                    break;
                const uint8_t* body = r.cur;
                const uint8_t* end = r.tagEnd < r.end ? r.tagEnd : r.end;
                if (code == kTagSoundStreamBlock) {
                    if (mp3 && end - body >= 4) {
                        c->available += zjx::load_le16(body);
                        body += 4;
                    } else {
                        c->available += clip->samplesPerBlock;
                    }
                    if (c->decoder == nullptr)
                        c->available = 0;
                    else if (end > body)
                        c->decoder->setupData(body, static_cast<uint32_t>(end - body));
                }
                r.cur = end;
                if (r.cur >= r.end)
                    break;
            }
        }
        if (clip->streamFrame >= last) {
            if (c->decoder != nullptr)
                c->decoder->endOfData();
            clip->clipFlags |= kHNClipStreamEnded;
        } else {
            ++clip->streamFrame;
        }
    } while (mp3 && !(clip->clipFlags & kHNClipStreamEnded) && c->available <= 5000);
    return 1;
}

YLContentFlash* YLDisplayNodeSprite::flashContent() const
{
    YLContent* c = element != nullptr ? element->content : nullptr;
    return c != nullptr && c->type == kYLContentFlash ? static_cast<YLContentFlash*>(c) : nullptr;
}

HNPlayer* YLDisplayNodeSprite::player() const { return display->core->player; }

int32_t YLDisplayNodeSprite::timelineFrameCount() const
{
    return sprite()->frameCount == 0 ? 1 : sprite()->frameCount;
}

int32_t YLDisplayNodeSprite::loadedFrameCount() const { return sprite()->loadedFrames; }

void YLDisplayNodeSprite::process()
{
    HNCore* core = display->core;
    if (!(clipFlags & kHNClipFirstFrameRun)) {
        if (parent != display->root) {
            core->mainQueue.addClipEvent(this, 1);
            core->loadInitQueue.addCallLoadInit(this);
        }
    } else if (program != nullptr && HNObject_hasEvent(program, 2)) {
        core->mainQueue.addClipEvent(this, 2);
    }
    if (clipFlags & kHNClipPlaying) {
        const uint16_t count = static_cast<uint16_t>(timelineFrameCount());
        if (count <= 1)
            clipFlags &= static_cast<uint8_t>(~kHNClipPlaying);
        uint16_t next = (clipFlags & kHNClipFirstFrameRun) ? currentFrame + 1 : 0;
        if (next >= count) {
            next = 0;
            YLDisplay::removeObjectsAfterFrame(display, this, 0);
            destroyStreamChannel();
        }
        clipFlags |= kHNClipFirstFrameRun;
        runControls(next, 1);
        currentFrame = next;
        if (parent == display->root && next + 1 >= count && !core->looping)
            clipFlags &= static_cast<uint8_t>(~kHNClipPlaying);
    }
    if (clipFlags & kHNClipDataPending) {
        core->dataEventQueue.addClipEvent(this, 0x100);
        clipFlags &= static_cast<uint8_t>(~kHNClipDataPending);
    }
}

void YLDisplayNodeSprite::placeFromTag(
    uint16_t code, const uint8_t* body, const uint8_t* end, uint16_t frame, int mode)
{
    YLContentFlash* content = flashContent();
    YLSWFParser r{};
    r.init(body, static_cast<uint32_t>(end - body));
    HNControlPlaceObject place{};
    place.cxform = YLCxform{0, 256, 256, 256, 256, 0, 0, 0, 0};
    HNMatrix_makeIdentity(&place.matrix);
    if (code == kTagPlaceObject) {
        place.flags = kHNPlaceCharacter | kHNPlaceMatrix;
        place.character = content->dictionary.getElement(r.getU16());
        place.depth = r.getU16();
        r.getMatrix(&place.matrix);
        r.alignByte();
        if (r.bytesLeft() > 0) {
            place.flags |= kHNPlaceCxform;
            r.getCxform(&place.cxform, false);
            r.alignByte();
        }
    } else {
        uint32_t flags = r.getU8();
        if (code == kTagPlaceObject3 && content->version > 7)
            flags |= uint32_t{r.getU8()} << 8;
        place.flags = flags & 0xFF;
        place.depth = r.getU16();
        if (flags & kHNPlaceCharacter)
            place.character = content->dictionary.getElement(r.getU16());
        if (flags & kHNPlaceMatrix) {
            r.getMatrix(&place.matrix);
            r.alignByte();
        }
        if (flags & kHNPlaceCxform) {
            r.getCxform(&place.cxform, true);
            r.alignByte();
        }
        if (flags & kHNPlaceRatio)
            place.ratio = r.getU16();
        if (flags & kHNPlaceName) {
            const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(r.cur, 0, r.bytesLeft()));
            if (nul != nullptr) {
                place.name = reinterpret_cast<const char*>(r.cur);
                r.cur = nul + 1;
            } else {
                place.flags &= ~static_cast<uint32_t>(kHNPlaceName);
                r.cur = r.end;
            }
        }
        if (flags & kHNPlaceClipDepth)
            place.clipDepth = r.getU16();
        if (code == kTagPlaceObject3) {
            if (flags & 0x100)
                YLFilterList::getFromParserSkip(&r, r.getU8(), player());
            if (flags & 0x200)
                r.getU8();
        }
        // Without the character flag only a move applies; a character that is not in the
        // dictionary places nothing.
        if ((flags & kHNPlaceCharacter) && place.character == nullptr)
            place.flags &= ~static_cast<uint32_t>(kHNPlaceCharacter | kHNPlaceMove);
        if (code == kTagPlaceObject3 && (flags & 0x400)) {
            YLDisplayNode* node = YLDisplay::placeObject(
                display, this, frame, &place, mode == 1, nullptr, player());
            if (node != nullptr && (r.getU8() & 1))
                node->stateFlags |= 0x08;
            if (node != nullptr && (flags & kHNPlaceClipActions))
                hn_program_read_clip_actions(node->program, r.cur, r.end, content->version);
            return;
        }
        if (place.character == nullptr && !(place.flags & kHNPlaceMove))
            return;
        YLDisplayNode* node
            = YLDisplay::placeObject(display, this, frame, &place, mode == 1, nullptr, player());
        // The onClipEvent handlers follow the record's other fields.
        if (node != nullptr && (flags & kHNPlaceClipActions))
            hn_program_read_clip_actions(node->program, r.cur, r.end, content->version);
        return;
    }
    if (place.character == nullptr && !(place.flags & kHNPlaceMove))
        return;
    YLDisplay::placeObject(display, this, frame, &place, mode == 1, nullptr, player());
}

bool YLDisplayNodeSprite::startSound(const uint8_t* body, const uint8_t* end)
{
    YLContentFlash* content = flashContent();
    HNPlayer* p = player();
    if (end - body < 2)
        return false;
    const uint16_t id = zjx::load_le16(body);
    YLElement* e = content->dictionary.getElement(id);
    if (e == nullptr || e->kind != kYLElementSound) {
        hn_player_abort(p, kHNErrMalformed);
        return false;
    }
    if (streamChannel != nullptr)
        return true; // a clip playing its stream starts no event sound
    // The sound info is read as the button sounds' is; the mixer takes the channel.
    const YLSWFParser saved = content->reader;
    content->reader.init(body + 2, static_cast<uint32_t>(end - body - 2));
    YLElementSound* sound = nullptr;
    YLEventSoundInfo info{};
    content->_parseSoundInfo(id, &sound, &info, p);
    content->reader = saved;
    if (p->aborted || sound == nullptr)
        return false;
    playEventSound(sound, info);
    return true;
}

void YLDisplayNodeSprite::playEventSound(YLElementSound* sound, const YLEventSoundInfo& info)
{
    YLSound_playEvent(player(), sound, info);
}

void YLSound_makeMixer(HNPlayer* p)
{
    YLSoundMixer* mixer = p->mixer;
    if (mixer == nullptr || mixer->channels != nullptr)
        return;
    {
        // The channel mixer of the sound area, polled by the player and dropped on close.
        mixer->channels = YLSoundMixer2::create(p);
        mixer->pollChannels = [](void* m) { static_cast<YLSoundMixer2*>(m)->pollSound(); };
        mixer->checkSilence = [](void* m) { static_cast<YLSoundMixer2*>(m)->checkNoSound(); };
        mixer->destroyChannels
            = [](void* m) { YLSoundMixer2::destroy(static_cast<YLSoundMixer2*>(m)); };
        mixer->bufferFinished = [](void* m, uint32_t tick) {
            static_cast<YLSoundMixer2*>(m)->playBufferFinish(tick);
        };
        mixer->deviceIsOpen
            = [](void* m) { return int32_t{static_cast<YLSoundMixer2*>(m)->deviceOpen}; };
        mixer->setDeviceInfo = [](void* m, const void* info) {
            static_assert(sizeof(HNSoundDeviceInfo) == sizeof(YLSoundMixer::deviceInfo));
            HNSoundDeviceInfo device;
            std::memcpy(&device, info, sizeof device);
            static_cast<YLSoundMixer2*>(m)->setupDeviceInfo(&device);
        };
        if (mixer->channels != nullptr && mixer->deviceInfoSet)
            mixer->setDeviceInfo(mixer->channels, mixer->deviceInfo);
        mixer->framesToProcess = [](void* m) {
            int32_t n = -1;
            for (YLSoundChannel* c = static_cast<YLSoundMixer2*>(m)->channels; c != nullptr;
                 c = c->next)
                if (!c->stopped && c->frameCallback != nullptr)
                    n = c->frameCallback(c, c->streamUser);
            return n;
        };
    }
}

HNSoundSource* YLSound_mixerSource(HNPlayer* p, YLElementSound* sound)
{
    if (sound->mixerSource == nullptr) {
        auto* source = static_cast<HNSoundSource*>(
            YLMemoryManager::allocClear(p->heap, sizeof(HNSoundSource)));
        if (source == nullptr)
            return nullptr;
        source->id = sound->characterId;
        source->audioType = static_cast<int32_t>(sound->audioType);
        source->format = HNWaveInfo{sound->sampleRate, sound->bytesPerSample, sound->stereo};
        source->data = sound->data;
        source->length = sound->dataLength;
        source->sampleCount = sound->sampleCount;
        sound->mixerSource = source;
    }
    return sound->mixerSource;
}

void YLSound_clipTransform(const YLDisplayNode* clip, YLSoundXform* out)
{
    *out = YLSoundXform{};
    for (const YLDisplayNode* n = clip; n != nullptr; n = n->parent) {
        const int32_t* t = n->soundTransform;
        out->combine(YLSoundXform{t[0], t[1], t[2], t[3], t[4]});
    }
}

void YLSound_playEvent(HNPlayer* p, YLElementSound* sound, const YLEventSoundInfo& info)
{
    YLSound_makeMixer(p);
    YLSoundMixer* mixer = p->mixer;
    if (mixer == nullptr || mixer->channels == nullptr)
        return;
    HNSoundSource* source = YLSound_mixerSource(p, sound);
    if (source == nullptr)
        return;
    YLSoundChannel* channel = YLSoundChannel::newInstance(source, p);
    if (channel == nullptr)
        return;
    channel->syncFlags = info.syncFlags;
    channel->loopCount = info.loopCount;
    channel->inPoint = info.inPoint;
    channel->outPoint = info.outPoint;
    channel->envelope.count = info.envelopeCount;
    for (uint8_t i = 0; i < info.envelopeCount && i < 8; ++i) {
        channel->envelope.position[i] = info.envelopePosition[i];
        channel->envelope.left[i] = info.envelopeLeft[i];
        channel->envelope.right[i] = info.envelopeRight[i];
    }
    static_cast<YLSoundMixer2*>(mixer->channels)->addStream(channel);
    YLSoundChannel::release(channel);
}

void YLDisplayNodeSprite::runControls(uint16_t frame, int mode)
{
    YLContentFlash* content = flashContent();
    YLElementSprite* s = sprite();
    if (content == nullptr || s->frames == nullptr || frame >= s->frameCapacity)
        return;
    const HNFrame& f = s->frames[frame];
    HNPlayer* p = player();
    if (f.start == nullptr || f.length == 0) {
        if (mode != 2 && f.place != nullptr)
            YLDisplay::placeObject(display, this, frame, f.place, mode == 1, nullptr, p);
        return;
    }
    YLSWFParser r{};
    r.init(f.start, f.length);
    r.tagEnd = r.cur;
    while (!p->aborted) {
        const uint16_t code = r.getTag();
        if (code == kYLNoTag)
            break;
        const uint8_t* body = r.cur;
        const uint8_t* end = r.tagEnd;
        if (end > r.end)
            end = r.end;
        if (mode == 2 && code != kTagDoAction) {
            r.cur = end;
            continue;
        }
        switch (code) {
        case kTagPlaceObject:
        case kTagPlaceObject2:
        case kTagPlaceObject3:
            placeFromTag(code, body, end, frame, mode);
            break;
        case kTagRemoveObject:
        case kTagRemoveObject2: {
            const uint8_t* d = code == kTagRemoveObject ? body + 2 : body;
            if (end - d >= 2)
                YLDisplay::removeObject(display, this, frame, zjx::load_le16(d), nullptr);
            break;
        }
        case kTagDoAction: {
            const HNActionRecord record{
                body, static_cast<uint32_t>(end - body), content->constantPool};
            if (mode == 1)
                display->core->mainQueue.addAR(program, record);
            else if (mode == 2)
                HNActionRecord_doAction(&record, program, p);
            break;
        }
        case kTagStartSound:
            if (mode == 1 && !startSound(body, end))
                return;
            break;
        case kTagSoundStreamHead:
        case kTagSoundStreamHead2:
            streamHead(body, end);
            break;
        case kTagSoundStreamBlock:
            if (mode == 1)
                streamBlock(frame);
            break;
        case kTagStartVibration:
            if (end - body >= 2)
                hncb_StartVibration(p, zjx::load_le16(body), -1);
            break;
        case kTagStopVibration:
            hncb_StopVibration(p);
            break;
        default:
            break;
        }
        r.cur = end;
        if (r.cur >= r.end)
            break;
    }
}

void YLDisplayNodeSprite::stop()
{
    clipFlags &= static_cast<uint8_t>(~kHNClipPlaying);
    destroyStreamChannel();
}

void YLDisplayNodeSprite::play()
{
    // A one-frame clip that has shown its frame has nothing left to play: set playing, it would
    // show the frame, and run its actions, again.
    if ((clipFlags & kHNClipFirstFrameRun) && timelineFrameCount() <= 1)
        return;
    clipFlags |= kHNClipPlaying;
}

void YLDisplayNodeSprite::gotoByFrame(uint32_t target, HNPlayer* p)
{
    stop();
    const uint32_t count = static_cast<uint32_t>(timelineFrameCount());
    if (target >= count)
        target = count - 1;
    const bool started = (clipFlags & kHNClipFirstFrameRun) != 0;
    if (started && target == currentFrame)
        return;
    uint16_t from = 0;
    if (started && target < currentFrame) {
        YLDisplay::removeObjectsAfterFrame(display, this, static_cast<uint16_t>(target));
    } else if (started) {
        from = static_cast<uint16_t>(currentFrame + 1);
    }
    for (uint16_t i = from; i < target && !p->aborted; ++i)
        runControls(i, 0);
    // Clips the replay placed join before the target frame's actions are queued.
    for (YLDisplayNodeContainer* c = display->core->clips; c != nullptr && !p->aborted;) {
        YLDisplayNodeContainer* next = c->nextClip;
        if (c != this && !(c->clipFlags & kHNClipFirstFrameRun))
            c->process();
        c = next;
    }
    if (p->aborted)
        return;
    runControls(static_cast<uint16_t>(target), 1);
    currentFrame = static_cast<uint16_t>(target);
    clipFlags |= kHNClipFirstFrameRun;
}

int YLDisplayNodeSprite::gotoByLabel(const char* label, bool labelsOnly, HNPlayer* p)
{
    const uint16_t frame = YLElementSprite_searchFrameByLabel(sprite(), label, labelsOnly);
    if (frame == 0xFFFF)
        return 0;
    gotoByFrame(frame, p);
    return 1;
}

int YLDisplayNodeSprite::runLabelActions(const char* label)
{
    const uint16_t frame = YLElementSprite_searchFrameByLabel(sprite(), label, true);
    if (frame == 0xFFFF)
        return 0;
    runControls(frame, 2);
    return 1;
}

int YLDisplayNodeSprite::runFrameActions(const char* text, bool labelsOnly)
{
    const uint16_t frame = YLElementSprite_searchFrameByLabel(sprite(), text, labelsOnly);
    if (frame == 0xFFFF)
        return 0;
    runControls(frame, 2);
    return 1;
}

int YLDisplayNodeSprite::doUnloadEvent()
{
    if (clipFlags & kHNClipUnloaded)
        return 1;
    int queued = 0;
    for (YLDisplayNode* c = firstChild; c != nullptr; c = c->nextSibling)
        if (c->element != nullptr && c->element->kind == kYLElementSprite)
            queued |= static_cast<YLDisplayNodeSprite*>(c)->doUnloadEvent();
    // A clip that handles its unload keeps its place until the event has run.
    if (program != nullptr && HNObject_hasEvent(program, 4)
        && display->core->mainQueue.addClipEvent(this, 4) != nullptr)
        queued = 1;
    clipFlags |= kHNClipUnloaded;
    return queued;
}

uint16_t YLElementSprite_searchFrameByLabel(
    const YLElementSprite* sprite, const char* text, bool labelsOnly)
{
    if (sprite == nullptr || text == nullptr || sprite->frames == nullptr)
        return 0xFFFF;
    int32_t number = 0;
    if (!labelsOnly && HNString2Integer(text, &number, 10, true)) {
        if (number <= 0)
            return 0xFFFF;
        const int32_t count = sprite->frameCount == 0 ? 1 : sprite->frameCount;
        return static_cast<uint16_t>(number > count ? count - 1 : number - 1);
    }
    for (uint16_t i = 0; i < sprite->loadedFrames && i < sprite->frameCapacity; ++i)
        for (const HNFrameLabel* l = sprite->frames[i].labels; l != nullptr; l = l->next)
            if (strcasecmp(l->name, text) == 0)
                return i;
    return 0xFFFF;
}

YLDisplayNode* YLElementSprite::createDisplayNode(YLDisplay* display)
{
    return yl_new<YLDisplayNodeSprite>(display->heap, display, this);
}
