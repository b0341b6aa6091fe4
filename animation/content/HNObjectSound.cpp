// Sound: scripts play the sounds a content exports and control the volume and balance of a
// clip, or of the whole player. The object is bookkeeping only: the channels and the mixer of
// the sound area play, the content's elements hold the sound data. A Sound is listed in the
// related array of the content whose sound it plays, so it forgets the sound before the
// content's elements go.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "HNCore.h"
#include "HNDownload.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"
#include "YLContentSound.h"
#include "YLDisplay.h"
#include "YLDisplayNodeSprite.h"
#include "YLElement.h"
#include "YLSoundMixer.h"
#include "YLSoundMixerChannels.h"

namespace {

struct HNObjectSound;
// contentDeleted receives just the YLContentRelated base, so the link carries a pointer back to
// the Sound that embeds it. It must be set before the link enters a content's related array.
struct HNSoundLink : YLContentRelated {
    HNObjectSound* owner;
};

// A Sound ties three lifetimes together: the element it plays, the channel playing it and a
// pending download. Each can end before the object does, so each has its own way to let go:
// contentDeleted for the element, releaseChannel for the channel and loadSoundReleased for the
// download. The channel and the content hold plain pointers to the object, while the download
// holds a counted reference.
struct HNObjectSound : HNObject {
    HNSoundLink related;  // listed while `sound` is set
    HNDownload* download; // the pending loadSound, which holds the object
    // Both byte counts are -1 until a load has finished; the getters then leave the script's
    // result untouched instead of reporting a number.
    int32_t bytesLoaded;
    int32_t bytesTotal;
    YLElementSound* sound;
    HNProgram* target; // one reference; null: the whole player
    YLSoundChannel* channel;
    // Counted in samples of the sound, not milliseconds. It keeps the last value read or the end
    // of the sound, so the position property still answers once the channel is gone.
    uint32_t position;
    uint8_t streaming;
    // Set by stop and cleared by start, attachSound and loadSound. While it is set, arriving or
    // completed stream data do not start the sound by themselves.
    uint8_t stopped;
    // Set when the constructor was given something that is not a usable sprite. Volume, pan and
    // transform calls then do nothing instead of falling back to the whole player.
    uint8_t badTarget;
};

void HNObjectSound_finalize(HNObject* object);
void HNObjectSound_gcMark(HNObject* object);

// The address of this table is also the type tag soundOf compares. The finalizer fills two slots;
// it nulls each field it releases, so a second run finds nothing left to do.
const HNObjectOps HNObjectSound_ops = {sizeof(HNObjectSound), HNObjectSound_finalize, nullptr,
    nullptr, nullptr, HNObjectSound_gcMark, HNObjectSound_finalize};

// A script can call these methods on an object of another class, so each method passes its self
// through here and backs out on null.
HNObjectSound* soundOf(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectSound_ops ? static_cast<HNObjectSound*>(o) : nullptr;
}

// With make false this just looks up what exists, so stopping a sound does not create a mixer.
// Even with make true the result can be null, and callers check it.
YLSoundMixer2* channelMixer(HNPlayer* p, bool make)
{
    if (p == nullptr || p->mixer == nullptr)
        return nullptr;
    if (make)
        YLSound_makeMixer(p);
    return static_cast<YLSoundMixer2*>(p->mixer->channels);
}

// Decides who plays an element: for these types startSound builds a mixer channel, and the rest go
// to the host through the element's play call.
bool mixerPlays(const YLElementSound* s)
{
    switch (s->audioType) {
    case kTelvaneAudioPCM:
    case kTelvaneAudioADPCM:
    case kTelvaneAudioMP3:
    case 0x40000:
        return true;
    default:
        return false;
    }
}

// The channel the object keeps is let go: it plays on, but no longer reports to the object.
void releaseChannel(HNObjectSound* s)
{
    YLSoundChannel* c = s->channel;
    s->channel = nullptr;
    if (c == nullptr)
        return;
    // The callbacks carry the object as their user pointer. Clearing them before the reference is
    // given up keeps a channel that plays on from calling into an object that may be gone.
    c->completion = nullptr;
    c->completionUser = nullptr;
    c->ownerTransform = nullptr;
    c->ownerTransformUser = nullptr;
    YLSoundChannel::release(c);
}

// Every mixer channel playing the element stops.
void stopChannelsOf(HNPlayer* p, YLElementSound* e)
{
    if (p->mixer != nullptr)
        p->mixer->removeSound(e);
    if (YLSoundMixer2* m = channelMixer(p, false); m != nullptr && e->mixerSource != nullptr)
        m->removeSound(e->mixerSource);
}

void leaveContent(HNObjectSound* s)
{
    // Must run while the content still exists, because the link sits inside this object and a
    // stale list entry would be followed when the content is deleted. With no sound set it does
    // nothing, so repeated calls are harmless.
    if (s->sound != nullptr && s->sound->content != nullptr)
        YLPtrArray_remove(&s->sound->content->related, &s->related);
    s->sound = nullptr;
}

void contentDeleted(YLContentRelated* related, YLContent*)
{
    HNObjectSound* s = static_cast<HNSoundLink*>(related)->owner;
    releaseChannel(s);
    s->sound = nullptr; // the content has taken the object off its list already
}

// Moves the object from the old content's list to the new one's. A null element, or one without a
// content, leaves the object with no sound. Taking the sound it already has returns early, so each
// arrival of stream data can call this without listing the object twice.
void takeSound(HNObjectSound* s, YLElementSound* e)
{
    if (s->sound == e)
        return;
    leaveContent(s);
    if (e == nullptr || e->content == nullptr)
        return;
    YLPtrArray& list = e->content->related;
    s->related.contentDeleted = contentDeleted;
    s->related.owner = s;
    // The insert returns nothing, so a changed count is the sign that the entry went in.
    const uint16_t before = list.count;
    YLPtrArray_insert(&list, &s->related);
    if (list.count != before) // no room: the object does not hold what it cannot be told of
        s->sound = e;
}

// The sound is dropped: its channels stop, the host stops it.
void dropSound(HNObjectSound* s, HNPlayer* p)
{
    YLElementSound* e = s->sound;
    // The channel is detached before the stops, so that nothing they trigger can reach this object
    // as a completion.
    releaseChannel(s);
    if (e == nullptr)
        return;
    stopChannelsOf(p, e);
    hncb_StopSound(p, e->characterId, static_cast<int32_t>(e->audioType));
    // An element with character id 0 has its whole content flagged, with the same bit
    // loadSoundCompleted sets when the core is to let a content go.
    if (e->characterId == 0 && e->content != nullptr)
        e->content->flags |= 1;
    leaveContent(s);
}

void HNObjectSound_finalize(HNObject* object)
{
    auto* s = static_cast<HNObjectSound*>(object);
    if (HNDownload* d = s->download) {
        // Only at shut-down: the download held the object until now.
        s->download = nullptr;
        d->targetObject = nullptr;
        d->completion = nullptr;
        d->progress = nullptr;
    }
    // Without a player there is no mixer or host to tell, so just the channel is let go. The
    // target is released last: until the channel is detached, ownerTransform may still read it.
    HNPlayer* p = object->machine != nullptr ? object->machine->player : nullptr;
    if (p != nullptr)
        dropSound(s, p);
    else
        releaseChannel(s);
    leaveContent(s);
    HNProgram* t = s->target;
    s->target = nullptr;
    HNObject_unref(t);
}

// The target clip is the script object this Sound owns a reference to. The download needs no
// marking, as it refers to the object and not the other way round.
void HNObjectSound_gcMark(HNObject* object)
{
    if (HNProgram* t = static_cast<HNObjectSound*>(object)->target)
        HNObject_mark(t);
}

// The addressed transform: the target clip's, or the player's.
int32_t* transformOf(HNObjectSound* s)
{
    // Returns five consecutive integers: volume at index 0, then ll, lr, rl and rr. A target clip
    // that has died gives null, so the call has no effect and does not reach the player's global
    // volume.
    if (s->target != nullptr) {
        if (!hn_program_alive(s->target) || s->target->node == nullptr)
            return nullptr;
        return s->target->node->soundTransform;
    }
    YLSoundMixer2* m = channelMixer(s->machine->player, true);
    return m != nullptr ? &m->globalXform.volume : nullptr;
}
// The accessors index past the volume as t[1] to t[4], which holds just as long as the four
// channel gains directly follow it as 32-bit values.
static_assert(std::is_standard_layout_v<YLSoundXform> && offsetof(YLSoundXform, ll) == 4
    && offsetof(YLSoundXform, rr) == 16);

// The transforms of the clip and its parents, the clip's first.
void ownerTransform(YLSoundChannel*, void* user, YLSoundXform* out)
{
    // Called with the channel's user pointer while the sound plays. The target can be removed
    // meanwhile; the channel then gets a default transform.
    auto* s = static_cast<HNObjectSound*>(user);
    if (s->target == nullptr || !hn_program_alive(s->target))
        *out = YLSoundXform{};
    else
        YLSound_clipTransform(s->target->node, out);
}

uint32_t toMilliseconds(uint32_t samples, uint16_t rate)
{
    if (rate == 0)
        return 0;
    // Rounds to the nearest millisecond by adding half the divisor, in 64 bits so the product
    // cannot overflow. For 70 samples at 44100 it computes (140000 + 44100) / 88200 = 2, where the
    // exact value is about 1.59.
    return static_cast<uint32_t>((uint64_t{samples} * 2000 + rate) / (uint64_t{rate} * 2));
}

void soundComplete(YLSoundChannel* c, void* user)
{
    auto* s = static_cast<HNObjectSound*>(user);
    // The handler may drop the last other reference to the object, so one is held until the end.
    // The completion is cleared before the script runs, so this channel cannot report twice.
    HNObject_ref(s);
    c->completion = nullptr;
    c->completionUser = nullptr;
    if (!s->machine->player->aborted)
        HNObject_callMethodNoFrame(s, "onSoundComplete", 0, nullptr, nullptr);
    // The handler may have called start, which puts a new channel in s->channel. The finished one
    // is then just marked stopped, and the position and the new channel are left alone. Otherwise
    // the position moves to the end of the sound.
    if (c == s->channel) {
        if (s->sound != nullptr)
            s->position = s->sound->sampleCount;
        c->finished = 1;
        c->stopped = 1;
        if (c->mixer != nullptr)
            c->mixer->purgeStreams();
        releaseChannel(s);
    } else {
        c->stopped = 1;
    }
    HNObject_unref(s);
}

// The loaded content a streaming object plays as it downloads, when its sound is one.
YLContentSound* streamedContent(const HNObjectSound* s)
{
    YLElementSound* e = s->sound;
    // Null means the sound is played from its element in the ordinary way, either because it was
    // not loaded as a stream or because the host plays its type.
    if (!s->streaming || e == nullptr || e->content == nullptr
        || e->content->type != kYLContentSound || !mixerPlays(e))
        return nullptr;
    return static_cast<YLContentSound*>(e->content);
}

// Replaces the object's channel with a new one starting offset seconds in. The old channel is let
// go but not stopped, so repeated starts can overlap; a streamed content is the exception. On any
// failure the object is left without a channel.
void startSound(HNObjectSound* s, int32_t offset, int32_t loops)
{
    YLElementSound* e = s->sound;
    HNPlayer* p = s->machine->player;
    if (e == nullptr)
        return;
    YLContentSound* streamed = streamedContent(s);
    if (s->channel != nullptr && streamed != nullptr)
        stopChannelsOf(p, e); // one stream reads the content at a time
    releaseChannel(s);
    if (!mixerPlays(e)) {
        // The host plays the other types.
        (void)e->play(70, static_cast<uint16_t>(loops), p);
        return;
    }
    YLSoundMixer2* m = channelMixer(p, true);
    HNSoundSource* source = YLSound_mixerSource(p, e);
    if (m == nullptr || source == nullptr)
        return;
    YLSoundChannel* c = YLSoundChannel::newInstance(source, p);
    if (c == nullptr)
        return;
    c->loopCount = static_cast<uint16_t>(loops);
    // The in point counts frames at 44100 per second whatever the sound's own rate, and is clamped
    // to 0 to 0x7FFFFFFF. An offset of 48695 seconds still fits, while 48696 gives 2147493600 and
    // is clamped.
    const int64_t in = int64_t{offset} * 44100;
    c->inPoint = in < 0 ? 0 : in > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(in);
    c->outPoint = 0x7FFFFFFF;
    if (streamed != nullptr) {
        c->streamCallback = YLContentSound::processStream;
        c->streamUser = streamed;
        // The skip counts samples at the sound's own rate, unlike the in point. For an offset of 2
        // seconds at 22050 it is 44100, while the in point is 88200.
        const int64_t skip = int64_t{offset} * e->sampleRate;
        streamed->skipSamples(c,
            skip < 0                ? 0
                : skip > 0x7FFFFFFF ? 0x7FFFFFFF
                                    : static_cast<uint32_t>(skip));
    }
    c->completion = soundComplete;
    c->completionUser = s;
    if (s->target != nullptr) {
        c->ownerTransform = ownerTransform;
        c->ownerTransformUser = s;
    }
    // Stored before the channel is added, because releaseChannel works on s->channel: when the
    // mixer refuses the stream, that call clears the callbacks and drops the reference.
    s->channel = c;
    if (m->addStream(c) == 0)
        releaseChannel(s);
}

// ---- constructor and methods ----

int32_t HNObjectSoundFunc_execute(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    // Like the methods below, this returns how many arguments it left on the stack, so each pop
    // must be matched by one less in the result. Called without construct, it pops nothing.
    HNObjectSound* s = construct ? soundOf(self) : nullptr;
    if (s == nullptr)
        return count;
    s->bytesLoaded = s->bytesTotal = -1;
    if (count < 1)
        return count;
    const HNValue v = HNActionStackFrame_peek(f, 1);
    HNProgram* clip = nullptr;
    // An object that is not a clip is refused before any conversion to a path is tried, but its
    // argument still has to be popped.
    if (HNValue_isObject(v) && !HNObject_isProgram(HNValue_object(v))) {
        s->badTarget = 1;
        HNActionStackFrame_popOnly(f);
        return count - 1;
    }
    // A value that resolves to no clip leaves the target null and badTarget clear, so the object
    // then addresses the whole player. A clip that is found but is not a sprite with a node sets
    // badTarget.
    clip = HNActionStackFrame_popProgram(f, f->target);
    if (clip != nullptr) {
        if (clip->programKind == kHNProgramSprite && clip->node != nullptr) {
            HNObject_ref(clip);
            s->target = clip;
        } else {
            s->badTarget = 1;
        }
    }
    return count - 1;
}

int32_t soundAttachSound(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectSound* s = soundOf(self);
    if (s == nullptr || count < 1)
        return count;
    char* name = HNActionStackFrame_popCString(f);
    HNCore* core = s->machine->core;
    YLElement* e = name != nullptr && core != nullptr
        ? core->findAsset(static_cast<const YLContent*>(nullptr), name, false)
        : nullptr;
    // A name that finds no sound keeps the one the object already has. The popped name belongs to
    // this function and is freed below in either case.
    if (e != nullptr && e->kind == kYLElementSound)
        takeSound(s, static_cast<YLElementSound*>(e));
    s->stopped = 0;
    if (name != nullptr)
        YLMemoryManager::free(name);
    return count - 1;
}

int32_t soundStart(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectSound* s = soundOf(self);
    if (s == nullptr)
        return count;
    int32_t left = count;
    // Missing arguments mean playing once from the beginning.
    int32_t offset = 0, loops = 1;
    if (left > 0) {
        offset = HNActionStackFrame_popInt32(f);
        --left;
    }
    if (left > 0) {
        loops = HNActionStackFrame_popInt32(f);
        --left;
    }
    startSound(s, offset, loops);
    s->stopped = 0;
    return left;
}

int32_t soundStop(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectSound* s = soundOf(self);
    if (s == nullptr)
        return count;
    HNPlayer* p = s->machine->player;
    YLElementSound* named = nullptr;
    int32_t left = count;
    if (left > 0) {
        char* name = HNActionStackFrame_popCString(f);
        --left;
        HNCore* core = s->machine->core;
        YLElement* e = name != nullptr && core != nullptr
            ? core->findAsset(static_cast<const YLContent*>(nullptr), name, false)
            : nullptr;
        if (e != nullptr && e->kind == kYLElementSound)
            named = static_cast<YLElementSound*>(e);
        if (name != nullptr)
            YLMemoryManager::free(name);
    }
    // A named sound is stopped even when this object does not play it. Without a name, or when the
    // name finds no sound, the object's own sound is stopped, on each channel that plays its
    // element.
    if (named != nullptr) {
        stopChannelsOf(p, named);
        hncb_StopSound(p, named->characterId, static_cast<int32_t>(named->audioType));
        if (p->backgroundSound.identifier == named->characterId)
            p->backgroundSound.identifier = -1;
    } else if (s->sound != nullptr) {
        stopChannelsOf(p, s->sound);
    }
    s->stopped = 1;
    return left;
}

int32_t soundGetBytesLoaded(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectSound* s = soundOf(self);
    if (s == nullptr)
        return count;
    // A pending load reports its length so far; afterwards the count saved by loadSoundCompleted
    // is used.
    if (const HNDownload* d = s->download)
        HNValue_setInteger(result, static_cast<int32_t>(d->length), s->machine);
    else if (s->bytesLoaded != -1)
        HNValue_setInteger(result, s->bytesLoaded, s->machine);
    return count;
}

int32_t soundGetBytesTotal(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectSound* s = soundOf(self);
    if (s == nullptr)
        return count;
    if (const HNDownload* d = s->download) {
        // Only a length the server announced counts.
        const bool announced = !d->chunked && !(d->flags & kHNDownloadUntilClose);
        if (announced && static_cast<int32_t>(d->total) > 0)
            HNValue_setInteger(result, static_cast<int32_t>(d->total), s->machine);
    } else if (s->bytesTotal != -1) {
        HNValue_setInteger(result, s->bytesTotal, s->machine);
    }
    return count;
}

// The transform of a Sound whose target is usable; null for other objects.
int32_t* addressed(HNObject* self)
{
    HNObjectSound* s = soundOf(self);
    return s == nullptr || s->badTarget ? nullptr : transformOf(s);
}

int32_t soundGetVolume(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (int32_t* t = addressed(self))
        HNValue_setInteger(result, t[0], self->machine);
    return count;
}

int32_t soundSetVolume(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    int32_t* t = count > 0 ? addressed(self) : nullptr;
    if (t == nullptr)
        return count;
    t[0] = HNActionStackFrame_popInt32(f);
    return count - 1;
}

int32_t absolute(int32_t v)
{
    // Negated as unsigned, because negating the smallest 32-bit value as signed would overflow.
    return v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
}

int32_t soundGetPan(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // Pan is not stored but read back from ll and rr, whichever is below 100. A pan of 30 was
    // stored as ll 70 and rr 100, giving 100 - 70 = 30; a pan of -40 as ll 100 and rr 60, giving
    // 60 - 100 = -40.
    if (int32_t* t = addressed(self))
        HNValue_setInteger(
            result, t[1] == 100 ? absolute(t[4]) - 100 : 100 - absolute(t[1]), self->machine);
    return count;
}

int32_t soundSetPan(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    int32_t* t = count > 0 ? addressed(self) : nullptr;
    if (t == nullptr)
        return count;
    const int32_t pan = HNActionStackFrame_popInt32(f);
    // Setting the pan discards any crossover from an earlier setTransform, then lowers the side
    // opposite the pan and puts the other at 100.
    t[2] = t[3] = 0;
    if (pan > 0) {
        t[1] = 100 - pan;
        t[4] = 100;
    } else {
        t[1] = 100;
        t[4] = 100 + pan;
    }
    return count - 1;
}

// In the order of the gains in the transform: name i belongs to t[i + 1].
constexpr const char* kChannelNames[4] = {"ll", "lr", "rl", "rr"};

int32_t soundGetTransform(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    int32_t* t = addressed(self);
    if (t == nullptr)
        return count;
    HNObject* o = HNObjectObject_new(self->machine);
    if (o == nullptr)
        return count;
    for (int i = 0; i < 4; ++i) {
        HNValue v = kHNValueUndefined;
        HNValue_setInteger(&v, t[i + 1], self->machine);
        HNObject_setMember(o, kChannelNames[i], v);
        HNValue_free(&v);
    }
    HNValue_setObject(result, o);
    // Drops the reference from creation; the result value keeps the object.
    HNObject_unref(o);
    return count;
}

int32_t soundSetTransform(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    int32_t* t = count > 0 ? addressed(self) : nullptr;
    if (t == nullptr)
        return count;
    HNValue arg = HNActionStackFrame_popValue(f);
    if (HNValue_isObject(arg)) {
        HNObject* o = HNValue_object(arg);
        for (int i = 0; i < 4; ++i) {
            HNValue v = kHNValueUndefined;
            HNObject_getMember(o, kChannelNames[i], &v);
            // Members the script left out keep their present gain: an object with just ll set to
            // 50 changes t[1] alone. The volume in t[0] is not touched.
            if (v != kHNValueUndefined && v != kHNValueNull)
                t[i + 1] = HNValue_getInteger(v, self->machine);
            HNValue_free(&v);
        }
    }
    HNValue_free(&arg);
    return count - 1;
}

int32_t soundDuration(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectSound* s = soundOf(self);
    if (s == nullptr)
        return count;
    const uint32_t ms
        = s->sound != nullptr ? toMilliseconds(s->sound->sampleCount, s->sound->sampleRate) : 0;
    HNValue_setUInteger(result, ms, s->machine);
    return count;
}

int32_t soundPosition(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectSound* s = soundOf(self);
    if (s == nullptr)
        return count;
    uint32_t ms = 0;
    if (YLElementSound* e = s->sound) {
        if (YLSoundChannel* c = s->channel; c != nullptr && c->mixer != nullptr) {
            const YLSoundMixer2* m = c->mixer;
            const uint32_t shift = HNSound_rateShift(e->sampleRate);
            const uint64_t buffered = uint64_t{m->device.bufferCount} * (m->frames44 >> shift) / 2;
            const uint64_t at = uint64_t{c->playedFrames} + buffered;
            // Saved as well as reported, and capped at the sample count so that position does not
            // run past duration.
            s->position = at > e->sampleCount ? e->sampleCount : static_cast<uint32_t>(at);
        }
        ms = toMilliseconds(s->position, e->sampleRate);
    }
    HNValue_setUInteger(result, ms, s->machine);
    return count;
}

// ---- sounds from a URL ----

// The loaded content behind a download, while the core still lists it.
YLContentSound* contentOf(const HNDownload* d)
{
    // The requester may already be deleted, so the pointer is just compared with the core's list
    // and is not followed until it is found there. Code that may have run a script must ask again.
    auto* c = static_cast<YLContentSound*>(d->requester);
    if (c == nullptr || d->core == nullptr)
        return nullptr;
    for (YLContent* listed = d->core->contents; listed != nullptr; listed = listed->next)
        if (listed == c)
            return c;
    return nullptr;
}

// Passed through HNId3_read as its user pointer, so that id3Field knows which object to fill and
// which machine to allocate from.
struct Id3Fill {
    HNObject* id3;
    YLVirtualMachine2* vm;
};

void id3Field(void* user, const char* name, const uint8_t* text, uint32_t length)
{
    auto* fill = static_cast<Id3Fill*>(user);
    YLString* str = YLString_newN(text, length, fill->vm->heap);
    if (str == nullptr)
        return;
    HNValue v = kHNValueUndefined;
    HNValue_setString(&v, str);
    YLString_unref(str);
    if (std::strcmp(name, "COMM") == 0) {
        // The comment frame's text, as the one element of an array.
        HNObjectArray* a = HNObjectArray_new(1, fill->vm);
        if (a != nullptr && HNObjectArray_setValue(a, 0, v)) {
            HNValue av = kHNValueUndefined;
            HNValue_setObject(&av, a);
            HNObject_setMember(fill->id3, name, av);
            HNValue_free(&av);
        }
        HNObject_unref(a);
    } else {
        HNObject_setMember(fill->id3, name, v);
    }
    HNValue_free(&v);
}

// The ID3 tags of the data into the object's "id3" member: 1 when a tag was read.
int32_t id3_HNObject(HNPlayer* player, const uint8_t* data, uint32_t length, HNObject* object)
{
    if (player == nullptr || data == nullptr || length == 0 || object == nullptr)
        return 0;
    HNObject* id3 = HNObjectObject_new(object->machine);
    if (id3 == nullptr)
        return 0;
    Id3Fill fill{id3, object->machine};
    const int32_t read = HNId3_read(data, length, id3Field, &fill);
    // The member is set when something was read; otherwise an earlier id3 member stays and the new
    // object is dropped.
    if (read != 0) {
        HNValue v = kHNValueUndefined;
        HNValue_setObject(&v, id3);
        HNObject_setMember(object, "id3", v);
        HNValue_free(&v);
    }
    HNObject_unref(id3);
    return read;
}

void callOnLoad(HNObjectSound* s, bool success)
{
    HNValue ok = success ? kHNValueTrue : kHNValueFalse;
    HNObject_callMethodNoFrame(s, "onLoad", 1, &ok, nullptr);
}

// Data arrived for a streaming object: the content sees them, the object takes the content's
// sound and starts it with the first data unless a script stopped it.
void loadSoundDataUpdated(HNDownload* d)
{
    HNObjectSound* s = soundOf(static_cast<HNObject*>(d->targetObject));
    YLContentSound* c = contentOf(d);
    // A download the object has since replaced is ignored.
    if (s == nullptr || c == nullptr || s->download != d)
        return;
    c->setDownloadData(d->data, d->length, false);
    takeSound(s, c->sound);
    // The channel test makes this start once: later data reach the content through setDownloadData
    // while the channel runs. The start also waits until the content knows its format.
    if (s->channel == nullptr && d->length > 0 && !s->stopped && c->formatKnown)
        startSound(s, 0, 1);
}

void loadSoundCompleted(HNDownload* d, bool ok)
{
    HNObjectSound* s = soundOf(static_cast<HNObject*>(d->targetObject));
    if (s == nullptr)
        return;
    YLContentSound* c = contentOf(d);
    HNPlayer* p = s->machine->player;
    // Scripts run below, and the download's release may drop its own reference, so the object is
    // held until the end.
    HNObject_ref(s);
    // A streaming object that heard part of the file keeps what it has.
    const bool success = (ok || (s->streaming && d->length > 0)) && c != nullptr;
    if (success || ok) {
        s->bytesLoaded = static_cast<int32_t>(d->length);
        s->bytesTotal = static_cast<int32_t>(d->total);
    }
    // Cleared before any handler runs, so a loadSound called from one does not try to finish this
    // download again.
    if (s->download == d)
        s->download = nullptr;
    if (success) {
        // The tags are read while the download still has the bytes; further down they are handed
        // to the content.
        if (id3_HNObject(p, d->data, d->length, s) != 0 && !p->aborted)
            HNObject_callMethodNoFrame(s, "onID3", 0, nullptr, nullptr);
    }
    c = contentOf(d); // a script of onID3 may have let it go
    if (success && c != nullptr) {
        // The content keeps the bytes: the element and a stream still read them.
        uint8_t* bytes = d->data;
        const uint32_t count = d->length;
        // The buffer changes owner here, so the download is emptied before the content takes it
        // and the two do not both hold it.
        d->data = nullptr;
        d->length = d->total = 0;
        c->takeData(bytes, count);
        takeSound(s, c->sound);
        if (s->streaming && s->channel == nullptr && !s->stopped)
            startSound(s, 0, 1);
    } else if (c != nullptr) {
        c->flags |= 1; // nothing to play: the core lets it go
    }
    if (!p->aborted)
        callOnLoad(s, success && c != nullptr);
    HNObject_unref(s);
}

// The download is freed: it lets go of the content and of the object.
void loadSoundReleased(HNDownload* d)
{
    // At shut-down the contents go before the downloads: only a listed one is touched.
    if (YLContentSound* c = contentOf(d); c != nullptr && c->useCount > 0)
        --c->useCount;
    d->requester = nullptr;
    auto* target = static_cast<HNObject*>(d->targetObject);
    // Both links are cut before the unref, which may finalize the object; its finalizer would
    // otherwise write to this download. The reference dropped is the one soundLoadSound took.
    d->targetObject = nullptr;
    if (HNObjectSound* s = soundOf(target); s != nullptr && s->download == d)
        s->download = nullptr;
    HNObject_unref(target);
}

int32_t soundLoadSound(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectSound* s = soundOf(self);
    if (s == nullptr || count < 1)
        return count;
    HNPlayer* p = s->machine->player;
    HNCore* core = s->machine->core;
    char* url = HNActionStackFrame_popCString(f);
    int32_t left = count - 1;
    dropSound(s, p);
    s->stopped = 0;
    s->streaming = 0;
    if (left > 0) {
        s->streaming = HNActionStackFrame_popBoolean(f) != 0 ? 1 : 0;
        --left;
    }
    if (HNDownload* pending = s->download; pending != nullptr && core != nullptr) {
        // The earlier load ends unheard; its content has nothing more to play.
        if (YLContentSound* old = contentOf(pending))
            old->flags |= 1;
        // Cleared first, so that callbacks of the old download no longer match s->download.
        s->download = nullptr;
        (void)core->finishDownload(pending, false);
    }
    YLContentSound* c
        = core != nullptr && url != nullptr ? yl_new<YLContentSound>(core->heap, core) : nullptr;
    if (c != nullptr && !c->init()) {
        yl_delete(c);
        c = nullptr;
    }
    HNDownload* d = c != nullptr
        ? HNDownloader_new(core, kHNDownloadSound, url, kYLEncContent, s, loadSoundCompleted)
        : nullptr;
    if (url != nullptr)
        YLMemoryManager::free(url);
    // The content is not in the core's list yet, so it is still this function's to delete.
    if (d == nullptr) {
        if (c != nullptr)
            yl_delete(c);
        return left;
    }
    // This reference and the use count taken below belong to the download and are given back by
    // loadSoundReleased, so release must be set along with them.
    HNObject_ref(s);
    d->scriptTarget = 1;
    d->release = loadSoundReleased;
    d->requester = c;
    ++c->useCount;
    if (s->streaming)
        d->progress = loadSoundDataUpdated;
    s->download = d;
    // Later volume and pan calls act on the loaded sound's own clip.
    if (s->target != nullptr && s->target->node != nullptr && c->node != nullptr)
        std::memcpy(c->node->soundTransform, s->target->node->soundTransform,
            sizeof c->node->soundTransform);
    // The volume was copied from the old clip above, so it must not be let go earlier. A Sound
    // that addressed the whole player also moves to the content's clip here.
    HNProgram* old = s->target;
    HNObject_ref(c->root);
    s->target = c->root;
    HNObject_unref(old);
    // The content is listed before the download starts because contentOf recognises listed
    // contents alone; data arriving earlier would be ignored.
    core->addContent(c);
    core->doNoDelayDownload(d, false);
    return left;
}

const HNClassMethod _HNObjectSound_instance_methods[] = {{"attachSound", soundAttachSound},
    {"getBytesLoaded", soundGetBytesLoaded}, {"getBytesTotal", soundGetBytesTotal},
    {"getPan", soundGetPan}, {"getTransform", soundGetTransform}, {"getVolume", soundGetVolume},
    {"loadSound", soundLoadSound}, {"setPan", soundSetPan}, {"setTransform", soundSetTransform},
    {"setVolume", soundSetVolume}, {"start", soundStart}, {"stop", soundStop}, {nullptr, nullptr}};
const HNClassProperty _HNObjectSound_instance_properties[] = {{"duration", soundDuration, nullptr},
    {"position", soundPosition, nullptr}, {nullptr, nullptr, nullptr}};

void buildGlobal(YLVirtualMachine2* vm, HNObject* global)
{
    HNObject* constructor = HNObject_newFunction(
        &HNObjectBuiltInFunction_ops, HNObjectSoundFunc_execute, &HNObjectSound_ops, vm);
    if (constructor == nullptr)
        return;
    HNObject_addClassMembers(
        constructor, _HNObjectSound_instance_methods, _HNObjectSound_instance_properties, nullptr);
    if (HNVariable* v = HNVariablePool_newVariable(global->members, "Sound")) {
        HNValue_setObject(&v->value, constructor);
        v->flags = 7;
    }
    // Drops the reference from creation. If the variable could not be made, the Sound class is
    // simply absent from the global object.
    HNObject_unref(constructor);
}

const HNScriptExtensions kSoundClass = {buildGlobal, nullptr};

} // namespace

// The table handed over is a static constant, so the pointer stays valid for as long as the
// binding is used.
void HNObjectSound_install() { HNScript_bindExtensions(&kSoundClass); }
