// Small ISO base media files built box by box, for the layouts and faults that encoders do not
// make: one video track whose sample tables, sizes and metadata a test chooses.
#ifndef VIDEOCALL_TESTS_MP4PARSER_BOX_BUILDER_H
#define VIDEOCALL_TESTS_MP4PARSER_BOX_BUILDER_H

#include "zjx/base/byte_cursor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mp4test {

using Bytes = std::vector<uint8_t>;

// The size field counts the 8-byte header as well as the payload, so 9 payload bytes give a size
// of 17. The size is always written as 32 bits. Boxes that carry a version and flags need that
// word at the front of the payload, which is why most callers start with a zero.
inline Bytes box(const char* type, const Bytes& payload)
{
    Bytes out;
    zjx::ByteWriter w(out);
    w.u32be(uint32_t(payload.size() + 8));
    w.bytes(type, 4);
    w.bytes(payload.data(), payload.size());
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline Bytes be32s(std::initializer_list<uint32_t> words)
{
    Bytes out;
    zjx::ByteWriter w(out);
    for (uint32_t v : words) {
        w.u32be(v);
    }
    return out;
}

inline Bytes zeros(size_t n) { return Bytes(n, 0); }

// Nothing checks that these tables agree, so a test can make the counts in stts, sizes and
// samplesPerChunk contradict one another. With the defaults, samples of 10 and 20 bytes form the
// first chunk and the 30-byte sample the second.
struct TrackSpec {
    const char* handler = "vide";
    uint32_t trackId = 1;
    uint32_t timeScale = 1000;
    std::vector<std::pair<uint32_t, uint32_t>> stts = {{3, 100}};
    std::vector<uint32_t> sizes = {10, 20, 30};
    std::vector<uint32_t> sync;                     // sample numbers from 1; empty: no sync table
    // Also decides how buildFile lays out the media, even when emptyStsc leaves the table without
    // entries.
    std::vector<uint32_t> samplesPerChunk = {2, 1}; // chunks of the samples, in order
    bool stz2Nibbles = false;                       // sizes as 4-bit fields
    bool co64 = false;
    bool emptyStsc = false;
    // buildFile takes this from the first track only and places it in the movie box, not in the
    // track.
    Bytes udta;
};

// The 78 bytes are the fixed part of a visual sample entry; child boxes such as esds must start
// right after them.
inline Bytes sampleEntryMp4v()
{
    Bytes fixed = zeros(78);
    fixed[7] = 1;  // data reference index
    fixed[24] = 0; // width 176
    fixed[25] = 176;
    fixed[26] = 0; // height 144
    fixed[27] = 144;
    Bytes esds = box("esds", Bytes{0, 0, 0, 0, 0x03, 0x05, 0xAA, 0xBB, 0xCC});
    return box("mp4v", cat({fixed, esds}));
}

// The stbl of a track whose chunks start at the given file offsets.
inline Bytes stbl(const TrackSpec& t, const std::vector<uint32_t>& chunkOffsets)
{
    Bytes stsd = box("stsd", cat({be32s({0, 1}), sampleEntryMp4v()}));
    Bytes sttsBody = be32s({0, uint32_t(t.stts.size())});
    for (auto [count, delta] : t.stts) {
        Bytes e = be32s({count, delta});
        sttsBody.insert(sttsBody.end(), e.begin(), e.end());
    }
    Bytes stscBody = be32s({0, t.emptyStsc ? 0u : uint32_t(t.samplesPerChunk.size())});
    for (size_t i = 0; !t.emptyStsc && i < t.samplesPerChunk.size(); i++) {
        // First chunk, samples per chunk, description index. Each chunk gets its own entry, even
        // when neighbours are equal: {2, 1} gives (1, 2, 1) and (2, 1, 1).
        Bytes e = be32s({uint32_t(i + 1), t.samplesPerChunk[i], 1});
        stscBody.insert(stscBody.end(), e.begin(), e.end());
    }
    Bytes sizes;
    if (t.stz2Nibbles) {
        sizes = box("stz2", be32s({0, 4, uint32_t(t.sizes.size())}));
        Bytes packed((t.sizes.size() + 1) / 2, 0);
        for (size_t i = 0; i < t.sizes.size(); i++) {
            // The first sample of a pair takes the high nibble, so sizes {5, 7, 9} pack to 0x57
            // 0x90. Only the low four bits are kept, while buildFile writes the full size, so
            // table and media agree only for sizes up to 15.
            packed[i / 2] |= uint8_t((t.sizes[i] & 0xF) << (i % 2 == 0 ? 4 : 0));
        }
        sizes = box("stz2", cat({be32s({0, 4, uint32_t(t.sizes.size())}), packed}));
    } else {
        // The second zero means there is no common sample size, so one size per sample follows.
        Bytes body = be32s({0, 0, uint32_t(t.sizes.size())});
        for (uint32_t s : t.sizes) {
            Bytes e = be32s({s});
            body.insert(body.end(), e.begin(), e.end());
        }
        sizes = box("stsz", body);
    }
    Bytes offsets;
    if (t.co64) {
        Bytes body = be32s({0, uint32_t(chunkOffsets.size())});
        for (uint32_t o : chunkOffsets) {
            // The high half of the 64-bit offset is zero, as buildFile works with 32-bit offsets.
            Bytes e = be32s({0, o});
            body.insert(body.end(), e.begin(), e.end());
        }
        offsets = box("co64", body);
    } else {
        Bytes body = be32s({0, uint32_t(chunkOffsets.size())});
        for (uint32_t o : chunkOffsets) {
            Bytes e = be32s({o});
            body.insert(body.end(), e.begin(), e.end());
        }
        offsets = box("stco", body);
    }
    // Left empty, this adds no bytes to the stbl, so the box is absent, which the format reads as
    // every sample being a sync sample.
    Bytes stss;
    if (!t.sync.empty()) {
        Bytes body = be32s({0, uint32_t(t.sync.size())});
        for (uint32_t s : t.sync) {
            Bytes e = be32s({s});
            body.insert(body.end(), e.begin(), e.end());
        }
        stss = box("stss", body);
    }
    return box(
        "stbl", cat({stsd, box("stts", sttsBody), box("stsc", stscBody), sizes, offsets, stss}));
}

inline Bytes trak(const TrackSpec& t, const std::vector<uint32_t>& chunkOffsets)
{
    // Width and height are 16.16 fixed point, hence the shifts. The duration of 300 here and in
    // mdhd matches the default stts (3 x 100) and does not follow a changed one.
    Bytes tkhd
        = cat({be32s({0, 0, 0, t.trackId, 0, 300}), zeros(52), be32s({176u << 16, 144u << 16})});
    Bytes mdhd = be32s({0, 0, 0, t.timeScale, 300, 0});
    Bytes hdlr = cat({be32s({0, 0}), Bytes(t.handler, t.handler + 4), zeros(13)});
    Bytes minf = box("minf", cat({box("vmhd", zeros(12)), stbl(t, chunkOffsets)}));
    Bytes mdia = box("mdia", cat({box("mdhd", mdhd), box("hdlr", hdlr), minf}));
    return box("trak", cat({box("tkhd", tkhd), mdia}));
}

inline Bytes mvhd() { return box("mvhd", cat({be32s({0, 1234, 0, 1000, 300}), zeros(80)})); }

// ftyp, moov with the tracks, mdat with each track's samples (filled with the sample's index);
// the chunk offsets point into the mdat. mdatFirst puts the media data before the movie box.
inline Bytes buildFile(
    const std::vector<TrackSpec>& tracks, bool mdatFirst = false, const Bytes& extraMoov = {})
{
    Bytes ftyp = box("ftyp",
        cat({Bytes{'3', 'g', 'p', '4'}, be32s({512}),
            Bytes{'i', 's', 'o', 'm', '3', 'g', 'p', '4'}}));
    Bytes media;
    std::vector<std::vector<uint32_t>> relative(tracks.size());
    for (size_t k = 0; k < tracks.size(); k++) {
        size_t sample = 0;
        for (uint32_t n : tracks[k].samplesPerChunk) {
            relative[k].push_back(uint32_t(media.size()));
            // Chunks beyond the last sample still get an offset but no bytes; samples beyond the
            // last chunk are not written.
            for (uint32_t i = 0; i < n && sample < tracks[k].sizes.size(); i++, sample++) {
                media.insert(media.end(), tracks[k].sizes[sample], uint8_t(sample + 1));
            }
        }
    }
    // base is the file offset of the first media byte, past the mdat header.
    auto moovWith = [&](uint32_t base) {
        Bytes traks;
        for (size_t k = 0; k < tracks.size(); k++) {
            std::vector<uint32_t> offsets;
            for (uint32_t r : relative[k]) {
                offsets.push_back(base + r);
            }
            Bytes t = trak(tracks[k], offsets);
            traks.insert(traks.end(), t.begin(), t.end());
        }
        Bytes udta
            = tracks.empty() || tracks[0].udta.empty() ? Bytes{} : box("udta", tracks[0].udta);
        return box("moov", cat({mvhd(), traks, udta, extraMoov}));
    };
    Bytes mdat = box("mdat", media);
    if (mdatFirst) {
        return cat({ftyp, mdat, moovWith(uint32_t(ftyp.size() + 8))});
    }
    // Chunk offsets depend on the size of the movie box, which precedes the media. They have a
    // fixed width, so a trial build with base 0 has the final size.
    size_t moovSize = moovWith(0).size();
    return cat({ftyp, moovWith(uint32_t(ftyp.size() + moovSize + 8)), mdat});
}

} // namespace mp4test

#endif
