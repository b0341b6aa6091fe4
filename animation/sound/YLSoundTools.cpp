// The volume envelope, the MPEG audio frame-header reader, the ID3 tag reader and sound
// transforms.
#include <cstdio>
#include <cstring>

#include "YLSoundDecoder.h"
#include "zjx/base/byte_order.h"

uint32_t HNSound_rateShift(uint32_t rate)
{
    switch (rate) {
    case 5500:
        return 3;
    case 11025:
        return 2;
    case 22050:
        return 1;
    default:
        return 0;
    }
}

// ---- envelope ----

void YLSoundEnvelope::apply(
    void* frames, uint32_t frameCount, uint32_t start, const HNWaveInfo* info) const
{
    if (count == 0)
        return;
    const uint32_t points = count > 8 ? 8 : count;
    const uint32_t shift = HNSound_rateShift(info->rate);
    const bool stereo = info->stereo != 0;
    const bool wide = info->bytesPerSample == 2;
    uint32_t remaining = frameCount >> shift;
    uint32_t pos = start;
    uint32_t out = 0;
    auto scale = [&](uint32_t frame, uint32_t channel, int64_t level) {
        const uint32_t at = frame * (stereo ? 2 : 1) + channel;
        const int64_t unit = level >> 15;
        if (wide) {
            int16_t* s = static_cast<int16_t*>(frames) + at;
            *s = static_cast<int16_t>((int64_t{*s} * unit) >> 15);
        } else {
            uint8_t* u = static_cast<uint8_t*>(frames) + at;
            *u = static_cast<uint8_t>(((unit * (int64_t{*u} - 128)) >> 15) + 128);
        }
    };
    while (remaining > 0) {
        uint32_t i = 0;
        while (i < points && position[i] <= pos)
            ++i;
        int64_t levelL, levelR, slopeL = 0, slopeR = 0;
        uint32_t n;
        if (i == 0 || i == points) {
            const uint32_t p = i == 0 ? 0 : points - 1;
            levelL = int64_t{left[p]} << 15;
            levelR = int64_t{right[p]} << 15;
            n = i == 0 ? (position[0] - pos) >> shift : remaining;
        } else {
            const int64_t span = (position[i] - position[i - 1]) >> shift;
            if (span > 0) {
                slopeL = ((int64_t{left[i]} - left[i - 1]) << 15) / span;
                slopeR = ((int64_t{right[i]} - right[i - 1]) << 15) / span;
            }
            const int64_t into = int64_t{pos >> shift} - int64_t{position[i - 1] >> shift};
            levelL = (int64_t{left[i - 1]} << 15) + into * slopeL;
            levelR = (int64_t{right[i - 1]} << 15) + into * slopeR;
            n = (position[i] - pos) >> shift;
        }
        if (n == 0)
            n = 1;
        if (n > remaining)
            n = remaining;
        if (!stereo) {
            levelL = levelL / 2 + levelR / 2;
            slopeL = slopeL / 2 + slopeR / 2;
        }
        for (uint32_t k = 0; k < n; ++k) {
            scale(out + k, 0, levelL + int64_t{k} * slopeL);
            if (stereo)
                scale(out + k, 1, levelR + int64_t{k} * slopeR);
        }
        out += n;
        remaining -= n;
        pos += n << shift;
    }
}

// ---- MPEG audio frame header ----

namespace {

// clang-format off
constexpr uint16_t kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2 layers II, III
};
// clang-format on
constexpr uint32_t kRates[3] = {44100, 48000, 32000};

} // namespace

int32_t hn_decode_mp3_header(
    const uint8_t* b, int32_t* frameBytes, int32_t* frameSamples, uint32_t* flags)
{
    if (b[0] != 0xFF || b[1] < 0xE0)
        return 0;
    const uint32_t versionBits = (b[1] >> 3) & 3; // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const uint32_t layerBits = (b[1] >> 1) & 3;
    const uint32_t bitrateIndex = b[2] >> 4;
    const uint32_t rateIndex = (b[2] >> 2) & 3;
    // Free-format frames (bitrate index 0) carry no length: a reader stepping by frame length
    // would never move on, so they are refused with the invalid ones.
    if (versionBits == 1 || bitrateIndex == 15 || bitrateIndex == 0 || rateIndex == 3)
        return 0;
    const bool mpeg1 = versionBits == 3;
    const uint32_t layer = 4 - layerBits; // 4: the reserved value
    const uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : versionBits == 2 ? 1 : 2);
    if (rate != 44100 && rate != 22050 && rate != 11025)
        return 0;
    const uint32_t table = mpeg1 ? (layer == 1 ? 0 : layer == 2 ? 1 : 2) : (layer == 1 ? 3 : 4);
    const uint32_t bitrate = uint32_t{kBitrates[table][bitrateIndex]} * 1000;
    const uint32_t padding = (b[2] >> 1) & 1;
    int32_t bytes, samples;
    if (layer == 1) {
        bytes = static_cast<int32_t>((12 * bitrate / rate + padding) * 4);
        samples = 384;
    } else {
        const uint32_t factor = (!mpeg1 && layer == 3) ? 72 : 144;
        bytes = static_cast<int32_t>(factor * bitrate / rate + padding);
        samples = layer == 4 ? 0 : (layer == 2 || mpeg1) ? 1152 : 576;
    }
    if (frameBytes != nullptr)
        *frameBytes = bytes;
    if (frameSamples != nullptr)
        *frameSamples = samples;
    if (flags != nullptr) {
        *flags |= rate == 44100 ? 12 : rate == 22050 ? 8 : 4;
        *flags |= 2;
        if ((b[3] >> 6) != 3)
            *flags |= 1;
    }
    return 1;
}

// ---- ID3 ----

namespace {

uint32_t syncSafe(const uint8_t* p)
{
    return uint32_t{p[0] & 0x7Fu} << 21 | uint32_t{p[1] & 0x7Fu} << 14 | uint32_t{p[2] & 0x7Fu} << 7
        | (p[3] & 0x7Fu);
}

uint32_t textLength(const uint8_t* p, uint32_t max)
{
    const void* nul = std::memchr(p, 0, max);
    return nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - p) : max;
}

const char* standardName(const uint8_t* id)
{
    static const char* const kMap[][2] = {{"TALB", "album"}, {"TCON", "genre"},
        {"TIT2", "songname"}, {"TPE1", "artist"}, {"TRCK", "track"}, {"TYER", "year"}};
    for (const auto& m : kMap)
        if (std::memcmp(id, m[0], 4) == 0)
            return m[1];
    return nullptr;
}

} // namespace

int32_t HNId3_read(const uint8_t* data, uint32_t length, HNId3FieldFn field, void* user)
{
    if (data == nullptr || length == 0 || field == nullptr)
        return 0;
    const bool v2
        = length >= 10 && (std::memcmp(data, "ID3", 3) == 0 || std::memcmp(data, "id3", 3) == 0);
    const uint8_t* v1 = nullptr;
    if (!v2) {
        if (length < 128)
            return 0;
        v1 = data + length - 128;
        if (std::memcmp(v1, "TAG", 3) != 0 && std::memcmp(v1, "tag", 3) != 0)
            return 0;
    }
    static const char* const kStandard[]
        = {"songname", "artist", "album", "year", "comment", "genre", "track"};
    for (const char* name : kStandard)
        field(user, name, reinterpret_cast<const uint8_t*>(""), 0);
    if (v2) {
        uint64_t tagEnd = uint64_t{syncSafe(data + 6)} + 10 + ((data[5] & 0x10) ? 10 : 0);
        if (tagEnd > length)
            tagEnd = length;
        uint32_t at = 10;
        if ((data[5] & 0x40) && length > 15) {
            const uint32_t flagBytes = data[14] == 0 ? 1 : data[14];
            const uint8_t flags = data[15];
            at = 15 + flagBytes;
            if (flags & 0x40)
                at += 1;
            if (flags & 0x20) {
                const uint8_t n = at < length ? data[at] : 0;
                at += 1 + (n == 5 ? 5 : 0);
            }
            if (flags & 0x10) {
                const uint8_t n = at < length ? data[at] : 0;
                at += 1 + (n == 1 ? 1 : 0);
            }
        }
        while (uint64_t{at} + 10 <= tagEnd) {
            const uint8_t* frame = data + at;
            if (frame[0] == 0)
                break;
            const uint32_t size = zjx::load_be32(frame + 4);
            if (uint64_t{at} + 10 + size > tagEnd)
                break;
            const uint8_t* body = frame + 10;
            if (frame[0] == 'T' && size >= 1) {
                char id[5] = {static_cast<char>(frame[0]), static_cast<char>(frame[1]),
                    static_cast<char>(frame[2]), static_cast<char>(frame[3]), 0};
                const uint32_t n = textLength(body + 1, size - 1);
                field(user, id, body + 1, n);
                if (const char* name = standardName(frame))
                    field(user, name, body + 1, n);
            } else if (std::memcmp(frame, "COMM", 4) == 0 && size >= 4) {
                const uint32_t description = textLength(body + 4, size - 4);
                const uint32_t textAt = 4 + description + 1;
                if (textAt <= size) {
                    const uint32_t n = textLength(body + textAt, size - textAt);
                    field(user, "comment", body + textAt, n);
                    field(user, "COMM", body + textAt, n);
                }
            }
            at += 10 + size;
        }
        return 1;
    }
    struct Field {
        const char* name;
        uint32_t from, to;
    } static const kFields[] = {{"songname", 3, 33}, {"artist", 33, 63}, {"album", 63, 93},
        {"year", 93, 97}, {"comment", 97, 127}};
    for (const Field& f : kFields) {
        const uint8_t* p = v1 + f.from;
        const uint32_t max = f.to - f.from;
        if (p[0] == 0)
            continue;
        bool spaces = true;
        for (uint32_t k = 0; k < max && spaces; ++k)
            spaces = p[k] == ' ';
        if (spaces)
            continue;
        field(user, f.name, p, textLength(p, max));
    }
    char number[4];
    if (v1[125] == 0 && v1[126] != 0) {
        const uint32_t n
            = static_cast<uint32_t>(std::snprintf(number, sizeof number, "%u", v1[126]));
        field(user, "track", reinterpret_cast<const uint8_t*>(number), n);
    }
    const uint32_t n = static_cast<uint32_t>(std::snprintf(number, sizeof number, "%u", v1[127]));
    field(user, "genre", reinterpret_cast<const uint8_t*>(number), n);
    return 1;
}

// ---- sound transforms ----

void YLSoundXform::combine(const YLSoundXform& b)
{
    const YLSoundXform a = *this;
    volume = a.volume * b.volume / 100;
    ll = (a.ll * b.ll + a.rl * b.lr) / 100;
    lr = (a.lr * b.ll + a.rr * b.lr) / 100;
    rl = (a.ll * b.rl + a.rl * b.rr) / 100;
    rr = (a.lr * b.rl + a.rr * b.rr) / 100;
}

namespace {

int16_t saturate(int64_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

} // namespace

void YLSoundXform::apply(int16_t* samples, uint32_t frames, bool stereo) const
{
    if (identity())
        return;
    for (uint32_t f = 0; f < frames; ++f) {
        if (stereo) {
            const int64_t l = samples[2 * f], r = samples[2 * f + 1];
            samples[2 * f] = saturate(volume * (ll * l + lr * r) / 10000);
            samples[2 * f + 1] = saturate(volume * (rl * l + rr * r) / 10000);
        } else {
            samples[f] = saturate(int64_t{volume} * samples[f] / 100);
        }
    }
}
