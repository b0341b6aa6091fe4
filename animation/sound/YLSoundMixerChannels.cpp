// Channels, device buffers, format conversion and summing of the channel mixer.
#include "YLSoundMixerChannels.h"

#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"

namespace {

constexpr uint32_t kMaxHeard = 8;
constexpr int32_t kRefill = 5000;

uint32_t frameBytes(const HNWaveInfo& w) { return uint32_t{w.bytesPerSample} * (w.stereo ? 2 : 1); }
uint8_t silenceOf(const HNWaveInfo& w) { return w.bytesPerSample == 1 ? 128 : 0; }
bool oddRate(uint32_t rate) { return rate == 24000 || rate == 48000; }

int32_t readSample(const uint8_t* p, bool wide)
{
    if (!wide)
        return *p;
    int16_t s;
    std::memcpy(&s, p, 2);
    return s;
}

bool mixerType(int32_t type)
{
    return type == kHNAudioPCM || type == kHNAudioADPCM || type == kHNAudioMP3
        || type == kHNAudioHostDecoded;
}

} // namespace

void HNSound_convertFormat(const uint8_t* in, uint32_t frames, const HNWaveInfo* from, uint8_t* out,
    uint32_t outFrames, const HNWaveInfo* to, const uint8_t* previous, int32_t* work)
{
    const bool wide = from->bytesPerSample == 2;
    uint32_t ch = from->stereo ? 2 : 1;
    const uint32_t room = 2 * (frames > outFrames ? frames : outFrames);
    int32_t* s = work;
    int32_t* t = work + room;
    for (uint32_t i = 0; i < frames * ch; ++i)
        s[i] = readSample(in + i * from->bytesPerSample, wide);
    int32_t prev[2] = {0, 0};
    for (uint32_t c = 0; c < ch; ++c)
        prev[c] = readSample(previous + c * from->bytesPerSample, wide);
    uint32_t n = frames;
    if (from->rate != to->rate) {
        if (oddRate(from->rate)) {
            if (!(wide && ch == 2)) {
                n = 0; // silence
            } else {
                uint32_t k = 0, phase = 0;
                for (uint32_t o = 0; o < outFrames; ++o) {
                    if (o > 0) {
                        phase += from->rate;
                        while (phase >= to->rate) {
                            phase -= to->rate;
                            ++k;
                        }
                    }
                    for (uint32_t c = 0; c < 2; ++c) {
                        const int64_t a = k < n ? s[2 * k + c] : 0;
                        const int64_t b = k + 1 < n ? s[2 * (k + 1) + c] : a;
                        t[2 * o + c] = static_cast<int32_t>(
                            a + int64_t{phase} * (((b - a) * 65536) / to->rate) / 65536);
                    }
                }
                std::memcpy(s, t, outFrames * 2 * sizeof(int32_t));
                n = outFrames;
            }
        } else {
            uint32_t fs = HNSound_rateShift(from->rate), ts = HNSound_rateShift(to->rate);
            for (; fs < ts; ++fs) {
                for (uint32_t k = 0; k < n / 2; ++k)
                    for (uint32_t c = 0; c < ch; ++c)
                        s[k * ch + c] = ch == 2 ? (s[2 * k * ch + c] + s[(2 * k + 1) * ch + c]) / 2
                                                : s[2 * k];
                n /= 2;
            }
            for (; fs > ts; --fs) {
                for (uint32_t k = n; k-- > 0;) {
                    for (uint32_t c = 0; c < ch; ++c) {
                        const int32_t cur = s[k * ch + c];
                        const int32_t before = k > 0 ? s[(k - 1) * ch + c] : prev[c];
                        s[(2 * k + 1) * ch + c] = cur;
                        s[2 * k * ch + c] = (before + cur) / 2;
                    }
                }
                // The previous buffer ended on the same frame at every rate, so each doubling
                // starts from it.
                n *= 2;
            }
        }
    }
    if (n > outFrames)
        n = outFrames;
    const bool toWide = to->bytesPerSample == 2;
    if (wide != toWide)
        for (uint32_t i = 0; i < n * ch; ++i)
            s[i] = toWide ? (s[i] - 128) * 256 : (s[i] >> 8) + 128;
    const uint32_t toCh = to->stereo ? 2 : 1;
    if (ch == 2 && toCh == 1) {
        for (uint32_t k = 0; k < n; ++k)
            s[k] = (s[2 * k] + s[2 * k + 1]) / 2;
    } else if (ch == 1 && toCh == 2) {
        for (uint32_t k = n; k-- > 0;)
            s[2 * k] = s[2 * k + 1] = s[k];
    }
    ch = toCh;
    for (uint32_t i = 0; i < outFrames * ch; ++i) {
        const int32_t v = i < n * ch ? s[i] : (toWide ? 0 : 128);
        if (toWide) {
            const auto sample = static_cast<int16_t>(v);
            std::memcpy(out + 2 * i, &sample, 2);
        } else {
            out[i] = static_cast<uint8_t>(v);
        }
    }
}

// ---- channels ----

YLSoundChannel* YLSoundChannel::newInstance(const HNSoundSource* sound, HNPlayer* player)
{
    auto* c = static_cast<YLSoundChannel*>(
        YLMemoryManager::allocClear(player->heap, sizeof(YLSoundChannel)));
    if (c == nullptr)
        return nullptr;
    c->player = player;
    c->sound = sound;
    c->refCount = 1;
    c->firstBuffer = 1;
    c->outPoint = 0x7FFFFFFF;
    return c;
}

namespace {

void completeChannel(void* object)
{
    auto* c = static_cast<YLSoundChannel*>(object);
    c->finished = 1;
    if (c->completion != nullptr)
        c->completion(c, c->completionUser);
    else
        c->stopped = 1;
    if (c->stopped && c->mixer != nullptr)
        c->mixer->purgeStreams();
}

void releaseChannel(void* object) { YLSoundChannel::release(static_cast<YLSoundChannel*>(object)); }

// The event holds its own reference to the channel until it is destroyed.
void queueCompletion(YLSoundChannel* c)
{
    if (c->player == nullptr || c->player->core == nullptr) {
        c->stopped = 1;
        return;
    }
    ++c->refCount;
    c->player->core->addEvent(kHNEventSoundComplete, c, &completeChannel, &releaseChannel);
}

} // namespace

void YLSoundChannel::release(YLSoundChannel* c)
{
    if (c == nullptr || --c->refCount > 0)
        return;
    YLSoundDecoder::deleteInstance(c->decoder);
    YLMemoryManager::free(c);
}

void YLSoundChannel::setEventData()
{
    decoder->reset();
    decoder->setupData(sound->data, sound->length);
    decoder->decode(nullptr, static_cast<int32_t>(position + sound->latency));
    const int64_t left = int64_t{sound->sampleCount} - sound->latency - position;
    available = left > 0 ? static_cast<int32_t>(left) : 0;
}

// ---- mixer ----

YLSoundMixer2* YLSoundMixer2::create(HNPlayer* player)
{
    auto* m = static_cast<YLSoundMixer2*>(
        YLMemoryManager::allocClear(player->heap, sizeof(YLSoundMixer2)));
    if (m == nullptr)
        return nullptr;
    m->player = player;
    m->globalXform = YLSoundXform{};
    m->setupDeviceInfo(nullptr);
    return m;
}

void YLSoundMixer2::destroy(YLSoundMixer2* m)
{
    if (m == nullptr)
        return;
    m->closeDevice();
    m->purgeStreams();
    for (uint8_t*& s : m->scratch)
        if (s != nullptr)
            YLMemoryManager::free(s);
    for (uint8_t*& b : m->buffers)
        if (b != nullptr)
            YLMemoryManager::free(b);
    if (m->work != nullptr)
        YLMemoryManager::free(m->work);
    YLMemoryManager::free(m);
}

void YLSoundMixer2::setupDeviceInfo(const HNSoundDeviceInfo* info)
{
    const uint32_t now = hncb_GetTickCount(player);
    for (uint32_t i = 0; i < 32; ++i) {
        if (!busy[i])
            continue;
        for (YLSoundChannel* c = channels; c != nullptr; c = c->next) {
            c->playedFrames += c->bufferFrames[i];
            c->bufferFrames[i] = 0;
            c->lastFinishTime = now;
        }
        busy[i] = 0;
    }
    device = info != nullptr ? *info : HNSoundDeviceInfo{{44100, 2, 1}, 4, 10240};
    if (device.bufferCount > 32)
        device.bufferCount = 32;
    queueHead = queueCount = 0;
    deviceShift = HNSound_rateShift(device.wave.rate);
    const uint32_t bytes = frameBytes(device.wave);
    frames44 = bytes == 0 ? 0 : (device.bufferBytes / bytes) << deviceShift;
    framesDevice = frames44 >> deviceShift;
    bufferLength = framesDevice * bytes;
}

int32_t YLSoundMixer2::openDevice()
{
    if (deviceOpen)
        return 1;
    bool wanted = false;
    for (YLSoundChannel* c = channels; c != nullptr; c = c->next)
        wanted = wanted || (!c->stopped && mixerType(c->sound->audioType));
    if (!wanted)
        return 0;
    silentBuffers = 0;
    if (hncb_SoundDeviceOpen(player, &device.wave) == 0)
        return 0;
    const uint32_t wantScratch = frames44 * 9 / 2;
    if (scratchBytes != wantScratch || work == nullptr) {
        for (uint8_t*& s : scratch) {
            if (s != nullptr)
                YLMemoryManager::free(s);
            s = nullptr;
        }
        for (uint8_t*& b : buffers) {
            if (b != nullptr)
                YLMemoryManager::free(b);
            b = nullptr;
        }
        if (work != nullptr)
            YLMemoryManager::free(work);
        // Conversion room: the larger of the sound's and the device's frames, twice over.
        work = static_cast<int32_t*>(
            YLMemoryManager::alloc(player->heap, 4 * (frames44 * 2 + 16) * sizeof(int32_t)));
        scratchBytes = wantScratch;
        bool ok = work != nullptr;
        for (uint32_t i = 0; ok && i < device.bufferCount; ++i)
            ok = (buffers[i] = static_cast<uint8_t*>(
                      YLMemoryManager::alloc(player->heap, bufferLength + 4)))
                != nullptr;
        if (!ok) {
            (void)hncb_SoundDeviceClose(player); // the device counts as closed either way
            return 0;
        }
    }
    queueHead = queueCount = 0;
    deviceOpen = 1;
    pollSound();
    return 1;
}

void YLSoundMixer2::closeDevice()
{
    for (YLSoundChannel* c = channels; c != nullptr; c = c->next)
        c->stopped = 1;
    if (deviceOpen)
        (void)hncb_SoundDeviceClose(player); // the device counts as closed either way
    deviceOpen = 0;
    std::memset(busy, 0, sizeof busy);
    queueHead = queueCount = 0;
}

int32_t YLSoundMixer2::addStream(YLSoundChannel* c)
{
    const HNSoundSource* s = c->sound;
    if (!mixerType(s->audioType)) {
        if (c->syncFlags & kHNSyncStop)
            hncb_StopSound(player, s->id, s->audioType);
        return 0; // other types are the host player's
    }
    const uint32_t shift = HNSound_rateShift(s->format.rate);
    if (c->streamCallback == nullptr && (c->syncFlags & kHNSyncStop)) {
        hncb_StopSound(player, s->id, s->audioType);
        removeSound(s);
        return 1;
    }
    if (c->streamCallback == nullptr && (c->syncFlags & kHNSyncNoMultiple)) {
        for (YLSoundChannel* o = channels; o != nullptr; o = o->next)
            if (!o->stopped && o->sound == s)
                return 1;
    }
    c->decoder = YLSoundDecoder::newInstance(player, s->audioType, &s->format);
    if (c->decoder == nullptr)
        return 0;
    if (c->streamCallback != nullptr) {
        std::memset(c->bufferFrames, 0, sizeof c->bufferFrames);
        c->lastFinishTime = hncb_GetTickCount(player);
        c->decoder->reset();
        c->decoder->decode(nullptr, static_cast<int32_t>(s->latency));
    } else {
        c->position = c->playedFrames = c->inPoint >> shift;
        const uint32_t out = c->outPoint >> shift;
        c->end = out < s->sampleCount ? out : s->sampleCount;
        c->envelopePosition = 0;
        if (c->position >= c->end) {
            YLSoundDecoder::deleteInstance(c->decoder);
            c->decoder = nullptr;
            return 0;
        }
        c->setEventData();
    }
    c->lastFrameValid = 0;
    purgeStreams();
    YLSoundChannel** link = &channels;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = c;
    c->next = nullptr;
    c->mixer = this;
    ++c->refCount;
    if (!deviceOpen && !openDevice())
        removeAllStreams();
    return 1;
}

void YLSoundMixer2::pollSound()
{
    if (!deviceOpen || polling)
        return;
    polling = 1;
    // Every channel is held while buffers are made, so a channel stopped and purged meanwhile
    // lives until the poll ends.
    uint32_t count = 0;
    for (YLSoundChannel* c = channels; c != nullptr; c = c->next)
        ++count;
    auto** held = count == 0 ? nullptr
                             : static_cast<YLSoundChannel**>(YLMemoryManager::alloc(
                                 player->heap, count * sizeof(YLSoundChannel*)));
    if (count != 0 && held == nullptr) {
        polling = 0;
        return;
    }
    uint32_t k = 0;
    for (YLSoundChannel* c = channels; c != nullptr; c = c->next) {
        ++c->refCount;
        held[k++] = c;
    }
    for (uint32_t i = 0; i < device.bufferCount && deviceOpen; ++i) {
        if (busy[i])
            continue;
        busy[i] = 1;
        makeBuffer(i);
        hncb_SoundPlayBuffer(player, buffers[i], device.bufferBytes);
        queue[(queueHead + queueCount) % 32] = static_cast<uint8_t>(i);
        ++queueCount;
    }
    for (uint32_t i = 0; i < count; ++i)
        YLSoundChannel::release(held[i]);
    if (held != nullptr)
        YLMemoryManager::free(held);
    polling = 0;
}

void YLSoundMixer2::playBufferFinish(uint32_t finishTime)
{
    if (queueCount == 0)
        return;
    const uint8_t i = queue[queueHead];
    queueHead = (queueHead + 1) % 32;
    --queueCount;
    busy[i] = 0;
    for (YLSoundChannel* c = channels; c != nullptr; c = c->next) {
        c->playedFrames += c->bufferFrames[i];
        c->bufferFrames[i] = 0;
        c->lastFinishTime = finishTime;
    }
}

void YLSoundMixer2::checkNoSound()
{
    if (deviceOpen && silentBuffers > device.bufferCount)
        closeDevice();
}

void YLSoundMixer2::removeSound(const HNSoundSource* sound)
{
    for (YLSoundChannel* c = channels; c != nullptr; c = c->next)
        if (c->sound == sound)
            c->stopped = 1;
    purgeStreams();
}

void YLSoundMixer2::removeAllStreams()
{
    for (YLSoundChannel* c = channels; c != nullptr; c = c->next)
        c->stopped = 1;
    purgeStreams();
}

void YLSoundMixer2::purgeStreams()
{
    for (YLSoundChannel** link = &channels; *link != nullptr;) {
        YLSoundChannel* c = *link;
        if (!c->stopped) {
            link = &c->next;
            continue;
        }
        *link = c->next;
        c->next = nullptr;
        c->mixer = nullptr;
        YLSoundDecoder::deleteInstance(c->decoder);
        c->decoder = nullptr;
        YLSoundChannel::release(c);
    }
}

void YLSoundMixer2::channelEnded(YLSoundChannel* c)
{
    if (c->completionQueued)
        return;
    c->completionQueued = 1;
    if (c->mixer != nullptr && c->mixer->soundComplete != nullptr)
        c->mixer->soundComplete(c, c->mixer->soundCompleteUser);
    else
        queueCompletion(c);
}

void YLSoundMixer2::makeEventFrames(
    YLSoundChannel* c, uint32_t index, uint8_t* out, uint32_t frames)
{
    const HNSoundSource* s = c->sound;
    const uint32_t bytes = frameBytes(s->format);
    const uint32_t shift = HNSound_rateShift(s->format.rate);
    uint32_t done = 0;
    while (done < frames && !player->aborted) {
        if (c->position >= c->end) {
            if (c->loopCount < 2) {
                std::memset(out + done * bytes, silenceOf(s->format), (frames - done) * bytes);
                channelEnded(c);
                return;
            }
            --c->loopCount;
            c->position = c->playedFrames = c->inPoint >> shift;
            c->setEventData();
            continue;
        }
        if (c->available <= 0)
            break;
        uint32_t n = c->end - c->position;
        if (n > frames - done)
            n = frames - done;
        if (n > static_cast<uint32_t>(c->available))
            n = static_cast<uint32_t>(c->available);
        c->decoder->decode(out + done * bytes, static_cast<int32_t>(n));
        c->bufferFrames[index] += n;
        c->available -= static_cast<int32_t>(n);
        c->position += n;
        done += n;
    }
    if (done < frames)
        std::memset(out + done * bytes, silenceOf(s->format), (frames - done) * bytes);
}

void YLSoundMixer2::makeStreamFrames(
    YLSoundChannel* c, uint32_t index, uint8_t* out, uint32_t frames)
{
    const HNSoundSource* s = c->sound;
    const uint32_t bytes = frameBytes(s->format);
    c->bufferFrames[index] = 0;
    // Silence filled the rest of the last buffer while the source waited; what the source
    // hands over now is sound again.
    if (c->silenceMode && c->available <= 0)
        c->silenceMode = 0;
    if (!c->sourceEnded && c->available <= kRefill)
        c->streamCallback(c, c->streamUser, c->available);
    uint32_t done = 0;
    while (done < frames && !player->aborted) {
        uint32_t n = frames - done;
        if (n > static_cast<uint32_t>(c->available > 0 ? c->available : 0))
            n = static_cast<uint32_t>(c->available > 0 ? c->available : 0);
        if (n > 0) {
            if (c->silenceMode)
                std::memset(out + done * bytes, silenceOf(s->format), n * bytes);
            else
                c->decoder->decode(out + done * bytes, static_cast<int32_t>(n));
            c->available -= static_cast<int32_t>(n);
            if (!c->sourceEnded)
                c->bufferFrames[index] += n;
            done += n;
            continue;
        }
        if (c->stopped)
            break;
        c->sourceEnded = c->streamCallback(c, c->streamUser, 0) == 0 ? 1 : 0;
        if (c->available > 0) {
            c->silenceMode = 0;
            continue;
        }
        if (c->sourceEnded)
            break;
        // Nothing yet: a block's worth of silence keeps the stream in time.
        c->silenceMode = 1;
        c->available = static_cast<int32_t>(frames - done);
    }
    if (done < frames)
        std::memset(out + done * bytes, silenceOf(s->format), (frames - done) * bytes);
    if (c->firstBuffer) {
        c->firstBuffer = 0;
        const uint32_t ramp = frames44 < 11025 ? frames44 : 11025;
        const YLSoundEnvelope fade{2, {0, ramp}, {0, 0x8000}, {0, 0x8000}};
        fade.apply(out, frames << HNSound_rateShift(s->format.rate), 0, &s->format);
    }
}

void YLSoundMixer2::convert(YLSoundChannel* c, uint8_t* buffer, uint32_t frames)
{
    const HNWaveInfo& from = c->sound->format;
    const uint32_t bytes = frameBytes(from);
    if (!c->lastFrameValid) {
        std::memcpy(c->lastFrame, buffer, bytes);
        c->lastFrameValid = 1;
    }
    uint8_t previous[4];
    std::memcpy(previous, c->lastFrame, bytes);
    if (frames > 0)
        std::memcpy(c->lastFrame, buffer + (frames - 1) * bytes, bytes);
    HNSound_convertFormat(
        buffer, frames, &from, buffer, framesDevice, &device.wave, previous, work);
}

void YLSoundMixer2::makeBuffer(uint32_t index)
{
    uint32_t heard = 0;
    for (YLSoundChannel* c = channels; c != nullptr && !player->aborted; c = c->next) {
        if (c->stopped || c->decoder == nullptr)
            continue;
        const HNSoundSource* s = c->sound;
        const uint32_t frames = oddRate(s->format.rate)
            ? static_cast<uint32_t>(uint64_t{s->format.rate} * frames44 / 44100)
            : frames44 >> HNSound_rateShift(s->format.rate);
        uint8_t* out = nullptr;
        if (heard < kMaxHeard) {
            if (scratch[heard] == nullptr)
                scratch[heard] = static_cast<uint8_t*>(
                    YLMemoryManager::alloc(player->heap, scratchBytes + 16));
            out = scratch[heard];
        }
        if (out == nullptr) {
            // Not heard: advanced all the same.
            if (c->streamCallback == nullptr) {
                const uint32_t n = c->end - c->position < frames ? c->end - c->position : frames;
                c->decoder->decode(nullptr, static_cast<int32_t>(n));
                c->position += n;
                c->available -= static_cast<int32_t>(n);
                c->bufferFrames[index] += n;
            } else if (c->available > 0) {
                const uint32_t n = static_cast<uint32_t>(c->available) < frames
                    ? static_cast<uint32_t>(c->available)
                    : frames;
                c->decoder->decode(nullptr, static_cast<int32_t>(n));
                c->available -= static_cast<int32_t>(n);
            }
            continue;
        }
        if (c->streamCallback != nullptr)
            makeStreamFrames(c, index, out, frames);
        else
            makeEventFrames(c, index, out, frames);
        if (player->aborted)
            return;
        convert(c, out, frames);
        if (c->envelope.count > 0) {
            c->envelope.apply(out, frames44, c->envelopePosition, &device.wave);
            c->envelopePosition += frames44;
        }
        if (device.wave.bytesPerSample == 2) {
            YLSoundXform x{};
            if (c->ownerTransform != nullptr)
                c->ownerTransform(c, c->ownerTransformUser, &x);
            x.combine(globalXform);
            x.apply(reinterpret_cast<int16_t*>(out), framesDevice, device.wave.stereo != 0);
        }
        ++heard;
    }
    silentBuffers = heard > 0 ? 0 : silentBuffers + 1;
    uint8_t* target = buffers[index];
    const uint32_t samples = framesDevice * (device.wave.stereo ? 2 : 1);
    const bool wide = device.wave.bytesPerSample == 2;
    for (uint32_t i = 0; i < samples; ++i) {
        int32_t sum = 0;
        for (uint32_t k = 0; k < heard; ++k)
            sum += readSample(scratch[k] + i * device.wave.bytesPerSample, wide);
        if (wide) {
            const int32_t v = sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum;
            const auto sample = static_cast<int16_t>(v);
            std::memcpy(target + 2 * i, &sample, 2);
        } else {
            const int32_t v = heard == 0 ? 128 : sum - 128 * static_cast<int32_t>(heard - 1);
            target[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}
