// The decoders of uncompressed and ADPCM sound and the host decoder.
#include "YLSoundDecoder.h"

#include <cstring>
#include <new>

#include "HNPlayer.h"

namespace {

// clang-format off
constexpr int16_t kStepTable[89] = {
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60,
    66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878,
    2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845,
    8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086,
    29794, 32767};
// Changes to the step index, one table for each code width from 2 to 5 bits. The entry is picked
// by the code without its sign bit, so a width of n needs 2^(n-1) entries.
constexpr int8_t kIndex2[2] = {-1, 2};
constexpr int8_t kIndex3[4] = {-1, -1, 2, 4};
constexpr int8_t kIndex4[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int8_t kIndex5[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};
// clang-format on
constexpr const int8_t* kIndexTables[4] = {kIndex2, kIndex3, kIndex4, kIndex5};
// After this many frames the stream restarts each channel with a full sample and step index
// instead of a code.
constexpr uint32_t kPacketFrames = 4096;

// Builds a decoder in cleared memory from the player's heap, or returns null when the heap is
// exhausted. The result must go back through deleteInstance, not delete.
template <typename T> T* make(YLMemoryManager* heap)
{
    void* memory = YLMemoryManager::allocClear(heap, sizeof(T));
    if (memory == nullptr)
        return nullptr;
    T* decoder = new (memory) T();
    decoder->heap = heap;
    return decoder;
}

} // namespace

// Uncompressed and ADPCM sound are decoded here; other types go to the host. Null means that
// memory ran out, or that the host has no decoder function or made no decoder.
YLSoundDecoder* YLSoundDecoder::newInstance(
    HNPlayer* player, int32_t audioType, const HNWaveInfo* info)
{
    YLMemoryManager* heap = player->heap;
    const uint8_t stereo = info != nullptr && info->stereo ? 1 : 0;
    if (audioType == kHNAudioPCM) {
        auto* d = make<YLSoundDecoderPCM>(heap);
        if (d != nullptr) {
            d->stereo = stereo;
            const bool wide = info != nullptr && info->bytesPerSample == 2;
            // frameShift is the power of two of a frame's size in bytes: 16-bit stereo gives 1 + 1
            // = 2, so 4 bytes. Without info the sound counts as 8-bit mono.
            d->frameShift = static_cast<uint8_t>((wide ? 1 : 0) + stereo);
        }
        return d;
    }
    if (audioType == kHNAudioADPCM) {
        auto* d = make<YLSoundDecoderADPCM>(heap);
        if (d != nullptr) {
            d->stereo = stereo;
            // ADPCM decodes to 16-bit samples whatever info says, hence the fixed 1.
            d->frameShift = static_cast<uint8_t>(1 + stereo);
        }
        return d;
    }
    auto create = reinterpret_cast<HNSoundCreateDecoderFn>(player->host.sound.createDecoder);
    if (create == nullptr)
        return nullptr;
    void* handle = create(player->userData, audioType, info);
    if (handle == nullptr)
        return nullptr;
    auto* d = make<YLSoundDecoderHAL>(heap);
    // No decoder object owns the host's handle yet, so it has to be given back here; once it is
    // stored below, the destructor does that.
    if (d == nullptr) {
        if (auto destroy
            = reinterpret_cast<HNSoundDestroyDecoderFn>(player->host.sound.destroyDecoder))
            destroy(player->userData, handle);
        return nullptr;
    }
    // The player must be set before the decoder can be deleted, because the destructor reaches the
    // host's functions through it.
    d->player = player;
    d->handle = handle;
    d->stereo = stereo;
    // The host gives frames of the sound's own format.
    const bool wide = info == nullptr || info->bytesPerSample != 1;
    // Unlike the uncompressed case, missing info means 16-bit here. Silence is 128 for 8-bit
    // samples, the middle of the unsigned range, and 0 for 16-bit ones.
    d->frameShift = static_cast<uint8_t>((wide ? 1 : 0) + stereo);
    d->silence = wide ? 0 : 128;
    return d;
}

void YLSoundDecoder::deleteInstance(YLSoundDecoder* decoder)
{
    if (decoder == nullptr)
        return;
    // The object was made by placement new, so its destructor is run by hand before the memory
    // returns to the heap.
    decoder->~YLSoundDecoder();
    YLMemoryManager::free(decoder);
}

void YLSoundDecoder::setupData(const uint8_t* bytes, uint32_t length)
{
    // The three flags after the length are reset, extra data and end of data; the _setup methods
    // tell the calls apart by them.
    const HNSoundDecoderInfo info{bytes, length, 0, 0, 0};
    _setup(&info);
}

// reach-kept: decoder service with no caller in the runtime
void YLSoundDecoder::setupExtraData(const uint8_t* bytes, uint32_t length)
{
    const HNSoundDecoderInfo info{bytes, length, 0, 1, 0};
    _setup(&info);
}

// Also lifts the end state: the built-in decoders handle a reset before they look at ended. A skip
// still waiting is dropped, as it belonged to the old position.
void YLSoundDecoder::reset()
{
    const HNSoundDecoderInfo info{nullptr, 0, 1, 0, 0};
    _setup(&info);
    pendingSkip = 0;
    ended = 0;
}

// Passed on once only. From then on the built-in decoders ignore new data until a reset, but still
// play what they hold.
void YLSoundDecoder::endOfData()
{
    if (ended)
        return;
    const HNSoundDecoderInfo info{nullptr, 0, 0, 0, 1};
    _setup(&info);
    ended = 1;
}

int32_t YLSoundDecoder::decode(void* out, int32_t frames)
{
    if (frames <= 0)
        return 0;
    // A null buffer skips frames, and the work is put off until sound is wanted. Two skips of 100
    // followed by a decode of 50 run _decode(nullptr, 200) and then _decode(out, 50); a reset in
    // between saves the skipping altogether.
    if (out == nullptr) {
        pendingSkip += frames;
        return frames;
    }
    if (pendingSkip > 0) {
        _decode(nullptr, pendingSkip);
        pendingSkip = 0;
    }
    return _decode(out, frames);
}

// ---- uncompressed ----

void YLSoundDecoderPCM::_setup(const HNSoundDecoderInfo* info)
{
    if (info->reset) {
        data = nullptr;
        frames = 0;
        position = 0;
        return;
    }
    if (ended || info->extraData || info->endOfData)
        return;
    // Only the pointer is kept, so the caller's bytes must outlive the decoding. Bytes after the
    // last whole frame are dropped: 7 bytes at a shift of 2 make 1 frame.
    data = info->data;
    frames = info->length >> frameShift;
    position = 0;
}

int32_t YLSoundDecoderPCM::_decode(void* out, int32_t n)
{
    const uint32_t count = static_cast<uint32_t>(n);
    const uint32_t available = position < frames ? frames - position : 0;
    // With 100 frames, a position of 90 and 20 wanted, 10 are copied and the position stops at
    // 100. The return value is still 20, so it does not show that the data ran out.
    const uint32_t copied = count < available ? count : available;
    if (out != nullptr) {
        auto* bytes = static_cast<uint8_t*>(out);
        // After a reset data is null, which memcpy must not be given even for a length of zero.
        if (copied > 0)
            std::memcpy(bytes, data + (position << frameShift), copied << frameShift);
        std::memset(bytes + (copied << frameShift), 0, (count - copied) << frameShift);
    }
    position += copied;
    return n;
}

// ---- ADPCM ----

void YLSoundDecoderADPCM::_setup(const HNSoundDecoderInfo* info)
{
    if (info->reset) {
        data = nullptr;
        blockLength = 0;
    } else if (ended || info->extraData || info->endOfData) {
        return;
    } else {
        data = info->data;
        blockLength = info->length;
    }
    // Reached for a reset and for new data alike. Zeroing codeBits and sampleCounter makes
    // decodeFrames read the code width and a channel header first, which is why the old sample and
    // index values need no clearing.
    bitBuffer = 0;
    bitCount = 0;
    readPosition = 0;
    sampleCounter = 0;
    codeBits = 0;
}

// Takes n bits, highest first. bitBuffer holds unread bits against its top end: from the byte
// 0xA5, bits(2) gives 2 and then bits(3) gives 4. A refill leaves at least 25 bits while data
// lasts, enough for the 16 asked for at most. Past the end, zeros come in.
uint32_t YLSoundDecoderADPCM::bits(uint32_t n)
{
    while (bitCount <= 24 && readPosition < blockLength) {
        bitBuffer |= uint32_t{data[readPosition++]} << (24 - bitCount);
        bitCount += 8;
    }
    // A shift by 32 below would be undefined.
    if (n == 0)
        return 0;
    const uint32_t value = bitBuffer >> (32 - n);
    bitBuffer = n >= 32 ? 0 : bitBuffer << n;
    bitCount = bitCount >= n ? bitCount - n : 0;
    return value;
}

// Extends the sign by flipping the top bit and subtracting its weight: 0xFFFF with n = 16 becomes
// 0x7FFF - 0x8000 = -1. n must be at least 1.
int32_t YLSoundDecoderADPCM::signedBits(uint32_t n)
{
    const uint32_t value = bits(n);
    const uint32_t sign = 1u << (n - 1);
    return static_cast<int32_t>((value ^ sign)) - static_cast<int32_t>(sign);
}

void YLSoundDecoderADPCM::decodeFrames(int16_t* out, int32_t n)
{
    const uint32_t channels = stereo ? 2 : 1;
    for (int32_t f = 0; f < n; ++f) {
        // Unread bits are those in the buffer plus the bytes not yet fetched, counted in 64 bits
        // so that the product cannot overflow.
        const uint64_t left = uint64_t{bitCount} + uint64_t{blockLength - readPosition} * 8;
        // A whole frame has to be there before its first bit is read, so a stereo frame is never
        // half decoded. The first stereo frame needs 2 bits for the code width and 2 x 22 for the
        // headers, 46 in all.
        const uint64_t need = (codeBits == 0 ? 2 : 0)
            + (sampleCounter % kPacketFrames == 0 ? 22u * channels
                                                  : (codeBits == 0 ? 2 : codeBits) * channels);
        if (data == nullptr || left < need) {
            std::memset(out + f * channels, 0, (static_cast<uint32_t>(n - f)) * channels * 2);
            return;
        }
        // The width of 2 to 5 bits is stored once at the start of the data and holds until the
        // next setup.
        if (codeBits == 0)
            codeBits = bits(2) + 2;
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (sampleCounter % kPacketFrames == 0) {
                sample[ch] = signedBits(16);
                index[ch] = static_cast<int32_t>(bits(6));
                if (index[ch] > 88)
                    index[ch] = 88;
            } else {
                const uint32_t code = bits(codeBits);
                int32_t step = kStepTable[index[ch]];
                const uint32_t signBit = 1u << (codeBits - 1);
                int32_t diff = 0;
                // Each magnitude bit adds the step, halved once per place, and what is left of the
                // step is added at the end. With 4-bit codes, index 0 and step 7, code 5 adds 7
                // and 1, so the sample rises by 8; code 13 has the sign bit set and lowers it by
                // 8.
                for (uint32_t m = signBit >> 1; m != 0; m >>= 1) {
                    if (code & m)
                        diff += step;
                    step >>= 1;
                }
                diff += step;
                int32_t s = (code & signBit) ? sample[ch] - diff : sample[ch] + diff;
                sample[ch] = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
                // Only the magnitude picks the entry: code 5 or 13 at width 4 gives +4. The clamp
                // keeps the index inside the 89 steps for the next code.
                int32_t i = index[ch] + kIndexTables[codeBits - 2][code & (signBit - 1)];
                index[ch] = i < 0 ? 0 : i > 88 ? 88 : i;
            }
            out[f * channels + ch] = static_cast<int16_t>(sample[ch]);
        }
        ++sampleCounter;
    }
}

int32_t YLSoundDecoderADPCM::_decode(void* out, int32_t n)
{
    if (out != nullptr) {
        decodeFrames(static_cast<int16_t*>(out), n);
        return n;
    }
    // Skipped frames leave the decoder as decoding them would.
    int16_t scratch[1024];
    // scratch holds 1024 samples, so stereo takes 512 frames a round. Skipping cannot just move a
    // position as uncompressed sound does, because each sample builds on the one before it.
    const int32_t chunk = stereo ? 512 : 1024;
    for (int32_t left = n; left > 0; left -= chunk)
        decodeFrames(scratch, left < chunk ? left : chunk);
    return n;
}

// ---- host ----

YLSoundDecoderHAL::~YLSoundDecoderHAL()
{
    if (auto destroy = reinterpret_cast<HNSoundDestroyDecoderFn>(player->host.sound.destroyDecoder))
        destroy(player->userData, handle);
}

void YLSoundDecoderHAL::_setup(const HNSoundDecoderInfo* info)
{
    // Resets, extra data and the end of data all reach the host unfiltered; a host without this
    // function gets none of them.
    if (auto setup = reinterpret_cast<HNSoundSetupDecoderFn>(player->host.sound.setupDecoder))
        setup(player->userData, handle, info);
}

int32_t YLSoundDecoderHAL::_decode(void* out, int32_t frames)
{
    auto decodeFn = reinterpret_cast<HNSoundDecodeFn>(player->host.sound.decodeSound);
    // A host without a decode function, or one returning a negative count, counts as having given
    // no frames.
    int32_t got = decodeFn != nullptr ? decodeFn(player->userData, handle, out, frames) : 0;
    if (got < 0)
        got = 0;
    // Frames the host could not give are silence, never what the buffer held before.
    if (out != nullptr && got < frames)
        std::memset(static_cast<uint8_t*>(out) + (static_cast<uint32_t>(got) << frameShift),
            silence, static_cast<uint32_t>(frames - got) << frameShift);
    return got;
}
