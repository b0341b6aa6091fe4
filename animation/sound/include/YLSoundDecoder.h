// Sound decoding for the mixer: the decoder of uncompressed frames, the ADPCM decoder of the
// SWF format and the decoder the host supplies (MP3 and its further type); the volume
// envelope; the MPEG audio frame-header reader; the ID3 tag reader; sound transforms.
#pragma once

#include <cstdint>

struct HNPlayer;
struct YLMemoryManager;

// Format of a sound or of the audio device.
struct HNWaveInfo {
    uint16_t rate;
    uint8_t bytesPerSample; // 1 unsigned 8-bit, 2 signed 16-bit
    uint8_t stereo;
};

// Audio types the mixer decodes.
enum : int32_t {
    kHNAudioPCM = 8,
    kHNAudioADPCM = 16,
    kHNAudioMP3 = 32,
    kHNAudioHostDecoded = 0x40000,
};

// What `_setup` is handed.
struct HNSoundDecoderInfo {
    const uint8_t* data;
    uint32_t length;
    uint8_t reset;
    uint8_t extraData;
    uint8_t endOfData;
};

// Host decoder entries (the sound sub-table's four decoder words, in their order).
typedef void* (*HNSoundCreateDecoderFn)(void* user, int32_t audioType, const HNWaveInfo* info);
typedef void (*HNSoundDestroyDecoderFn)(void* user, void* handle);
typedef void (*HNSoundSetupDecoderFn)(void* user, void* handle, const HNSoundDecoderInfo* info);
typedef int32_t (*HNSoundDecodeFn)(void* user, void* handle, void* out, int32_t frames);

class YLSoundDecoder {
public:
    virtual ~YLSoundDecoder() = default;
    // A decoder for the audio type on the player's heap; null when out of memory or when the
    // host has no decoder for it.
    static YLSoundDecoder* newInstance(HNPlayer* player, int32_t audioType, const HNWaveInfo* info);
    static void deleteInstance(YLSoundDecoder* decoder);

    void setupData(const uint8_t* bytes, uint32_t length);
    void setupExtraData(const uint8_t* bytes, uint32_t length);
    void reset();
    void endOfData();
    // Frames into `out` (null: skipped, counted to be dropped before the next output).
    int32_t decode(void* out, int32_t frames);

    int32_t pendingSkip = 0;
    uint8_t ended = 0;
    uint8_t stereo = 0;
    uint8_t frameShift = 0; // log2 of the output frame bytes
    const uint8_t* data = nullptr;
    YLMemoryManager* heap = nullptr;

protected:
    virtual void _setup(const HNSoundDecoderInfo*) { }
    virtual int32_t _decode(void*, int32_t) { return 0; }
};

class YLSoundDecoderPCM : public YLSoundDecoder {
public:
    uint32_t frames = 0;
    uint32_t position = 0;

protected:
    void _setup(const HNSoundDecoderInfo* info) override;
    int32_t _decode(void* out, int32_t frames) override;
};

class YLSoundDecoderADPCM : public YLSoundDecoder {
public:
    uint32_t blockLength = 0;
    uint32_t bitBuffer = 0;
    uint32_t bitCount = 0;
    uint32_t readPosition = 0;
    uint32_t codeBits = 0; // 0 until the block's code-size field is read
    int32_t sample[2] = {0, 0};
    int32_t index[2] = {0, 0};
    uint32_t sampleCounter = 0;

protected:
    void _setup(const HNSoundDecoderInfo* info) override;
    int32_t _decode(void* out, int32_t frames) override;

private:
    uint32_t bits(uint32_t n);
    int32_t signedBits(uint32_t n);
    void decodeFrames(int16_t* out, int32_t frames);
};

class YLSoundDecoderHAL : public YLSoundDecoder {
public:
    HNPlayer* player = nullptr;
    void* handle = nullptr;
    uint8_t silence = 0; // the sample value of silence in the sound's format
    ~YLSoundDecoderHAL() override;

protected:
    void _setup(const HNSoundDecoderInfo* info) override;
    int32_t _decode(void* out, int32_t frames) override;
};

// Volume over time: up to 8 points at 44.1 kHz frame positions; level 0x8000 is unity.
struct YLSoundEnvelope {
    uint32_t count;
    uint32_t position[8];
    uint16_t left[8];
    uint16_t right[8];
    // Scales `frames` (44.1 kHz frames; device format `info`) starting at the 44.1 kHz
    // position.
    void apply(void* frames, uint32_t frameCount, uint32_t position, const HNWaveInfo* info) const;
};

// Rate shift of a sample rate: 3 for 5500, 2 for 11025, 1 for 22050, else 0.
uint32_t HNSound_rateShift(uint32_t rate);

// An MPEG audio frame header: 1 and the frame's bytes and samples (and its SWF sound flags
// added to `flags`) for a usable frame, else 0.
int32_t hn_decode_mp3_header(
    const uint8_t* header, int32_t* frameBytes, int32_t* frameSamples, uint32_t* flags);

// ID3 tags of a sound file: calls `field` for every member the tag sets (the seven standard
// names first as empty texts, then each found value; "COMM" for the comment array). 1 when
// a tag was read, else 0.
typedef void (*HNId3FieldFn)(void* user, const char* name, const uint8_t* text, uint32_t length);
int32_t HNId3_read(const uint8_t* data, uint32_t length, HNId3FieldFn field, void* user);

// Sound transform in percent: volume, left-to-left, right-to-left, left-to-right,
// right-to-right.
struct YLSoundXform {
    int32_t volume = 100, ll = 100, lr = 0, rl = 0, rr = 100;
    bool identity() const { return volume == 100 && ll == 100 && lr == 0 && rl == 0 && rr == 100; }
    // This transform followed by `next`.
    void combine(const YLSoundXform& next);
    void apply(int16_t* samples, uint32_t frames, bool stereo) const;
};
