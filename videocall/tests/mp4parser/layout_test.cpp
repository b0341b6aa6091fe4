// The parser over hand-built files: times, sizes and sync flags of each sample, positioning and
// random-access points, the open's refusals, dropped tracks, the 3GPP asset fields, and damaged
// files (lying sizes, truncation at every length, tables past the end, nesting) that end in the
// parser's errors without reading outside the file or holding more than the file's size.
#include "box_builder.h"
#include "memory_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace mp4test;

namespace {

struct Sample {
    M4OSA_ERR result;
    M4OSA_UInt32 size;
    M4OSA_Int32 time;
    M4OSA_Bool rap;
    uint8_t first;
};

Sample next(M43GPR_Context p, M4OSA_UInt32 stream)
{
    M43GPR_AccessUnit au{};
    au.stream = stream;
    M4OSA_ERR r = M43GPR_getNextAu(p, &au);
    return Sample{r, au.size, au.time, au.randomAccess, au.size > 0 ? au.data[0] : uint8_t(0)};
}

TEST(Mp4Layout, SamplesCarryTheirTimesSizesAndSyncFlags)
{
    TrackSpec t;
    t.sync = {1, 3};
    OpenedFile f(buildFile({t}));
    ASSERT_EQ(f.openResult, 0u);
    M43GPR_StreamType type{};
    M4OSA_UInt8* config = nullptr;
    M4OSA_UInt32 configSize = 0, index = 9;
    ASSERT_EQ(M43GPR_getNextStream(f.parser, &type, &config, &configSize, &index), 0u);
    EXPECT_EQ(type, M43GPR_kMpeg4Video);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(configSize, 9u); // the esds payload with its version and flags
    EXPECT_EQ(config[4], 0x03);
    EXPECT_EQ(
        M43GPR_getNextStream(f.parser, &type, &config, &configSize, &index), M4WAR_NO_MORE_STREAM);

    const Sample want[] = {{0, 10, 0, 1, 1}, {0, 20, 100, 0, 2}, {0, 30, 200, 1, 3}};
    for (const Sample& w : want) {
        Sample s = next(f.parser, 0);
        EXPECT_EQ(s.result, w.result);
        EXPECT_EQ(s.size, w.size);
        EXPECT_EQ(s.time, w.time);
        EXPECT_EQ(s.rap, w.rap);
        EXPECT_EQ(s.first, w.first); // the bytes come from the sample's own place in the mdat
    }
    for (int again = 0; again < 2; again++) {
        Sample end = next(f.parser, 0);
        EXPECT_EQ(end.result, M4WAR_NO_MORE_AU);
        EXPECT_EQ(end.time, 300);
    }
    M4OSA_UInt32 v = 0, w = 0, h = 0;
    EXPECT_EQ(M43GPR_getStreamDuration(f.parser, 0, &v), 0u);
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(M43GPR_getNumberOfSamples(f.parser, 0, &v), 0u);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(M43GPR_getmaxAUsize(f.parser, 0, &v), 0u);
    EXPECT_EQ(v, 30u);
    EXPECT_EQ(M43GPR_getVideoFrameSize(f.parser, 0, &w, &h), 0u);
    EXPECT_EQ(w, 176u);
    EXPECT_EQ(h, 144u);
    EXPECT_EQ(M43GPR_getCreationTime(f.parser, &v), 0u);
    EXPECT_EQ(v, 1234u);
    float rate = 0;
    EXPECT_EQ(M43GPR_computeAverageFrameRate(f.parser, 0, &rate), 0u);
    EXPECT_FLOAT_EQ(rate, 10.0f);
    M43GPR_FtypBox ftyp{};
    EXPECT_EQ(M43GPR_getFtypBox(f.parser, &ftyp), 0u);
    EXPECT_EQ(ftyp.majorBrand, 0x33677034u); // '3gp4' read big-endian
    EXPECT_EQ(ftyp.compatibleBrandCount, 2u);
    EXPECT_EQ(M43GPR_getmaxAUsize(f.parser, 1, &v), M4ERR_3GPR_BAD_STREAM);
    EXPECT_EQ(v, 0u);
}

// A movie fragment whose track fragments interleave two tracks: track 1, track 2, track 1 again.
// Every sample of track 1 is read in order, with times running on across its two fragments,
// and a jump into its second fragment lands there.
TEST(Mp4Layout, TrackFragmentsInterleavedInOneMovieFragment)
{
    TrackSpec one, two;
    one.stts.clear();
    one.sizes.clear();
    one.samplesPerChunk.clear();
    two = one;
    two.trackId = 2;
    const Bytes trex1 = box("trex", be32s({0, 1, 1, 0, 0, 0}));
    const Bytes trex2 = box("trex", be32s({0, 2, 1, 0, 0, 0}));
    const Bytes ftyp = box("ftyp",
        cat({Bytes{'i', 's', 'o', 'm'}, be32s({512}),
            Bytes{'i', 's', 'o', 'm', 'm', 'p', '4', '1'}}));
    const Bytes moov = box(
        "moov", cat({mvhd(), trak(one, {}), trak(two, {}), box("mvex", cat({trex1, trex2}))}));
    // Track fragment of `track`: base data offset, default duration 100 and size; one run of
    // `count` samples at `offset` past the base.
    auto traf = [](uint32_t track, uint32_t base, uint32_t size, uint32_t count, uint32_t offset) {
        const Bytes tfhd = box("tfhd", be32s({0x000019, track, 0, base, 100, size}));
        const Bytes trun = box("trun", be32s({0x000001, count, offset}));
        return box("traf", cat({tfhd, trun}));
    };
    auto moofWith = [&](uint32_t base) {
        return box("moof",
            cat({box("mfhd", be32s({0, 1})), traf(1, base, 10, 2, 0), traf(2, base, 5, 1, 20),
                traf(1, base, 10, 2, 25)}));
    };
    const uint32_t base = uint32_t(ftyp.size() + moov.size() + moofWith(0).size() + 8);
    Bytes media;
    for (uint8_t b : {1, 2}) {
        media.insert(media.end(), 10, b);
    }
    media.insert(media.end(), 5, 9);
    for (uint8_t b : {3, 4}) {
        media.insert(media.end(), 10, b);
    }
    OpenedFile f(cat({ftyp, moov, moofWith(base), box("mdat", media)}));
    ASSERT_EQ(f.openResult, 0u);
    ASSERT_EQ(f.parser->fragmented, 1);
    for (uint8_t k = 0; k < 4; k++) {
        Sample s = next(f.parser, 0);
        ASSERT_EQ(s.result, 0u) << int(k);
        EXPECT_EQ(s.size, 10u);
        EXPECT_EQ(s.first, k + 1);
        EXPECT_EQ(s.time, 100 * k);
    }
    EXPECT_EQ(next(f.parser, 0).result, M4WAR_NO_MORE_AU);
    Sample other = next(f.parser, 1);
    EXPECT_EQ(other.result, 0u);
    EXPECT_EQ(other.first, 9);
    M4OSA_Int32 t = 250;
    ASSERT_EQ(M43GPR_jumpToTime(f.parser, 0, &t), 0u);
    EXPECT_EQ(t, 200);
    Sample after = next(f.parser, 0);
    EXPECT_EQ(after.first, 3);
    EXPECT_EQ(after.time, 200);
    t = 50;
    ASSERT_EQ(M43GPR_jumpToTime(f.parser, 0, &t), 0u);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(next(f.parser, 0).first, 1);
}

TEST(Mp4Layout, JumpsLandOnTheSampleHoldingTheTime)
{
    TrackSpec t;
    t.sync = {1, 3};
    OpenedFile f(buildFile({t}));
    ASSERT_EQ(f.openResult, 0u);
    struct Case {
        M4OSA_Int32 ask, placed;
        Sample then;
    };
    const Case cases[] = {
        {150, 100, {0, 20, 100, 0, 2}}, {0, 0, {0, 10, 0, 1, 1}}, {200, 200, {0, 30, 200, 1, 3}},
        {199, 100, {0, 20, 100, 0, 2}},
        {5000, 200, {M4WAR_NO_MORE_AU, 0, 300, 0, 0}}, // beyond the end: the last sample's time
    };
    for (const Case& c : cases) {
        M4OSA_Int32 t0 = c.ask;
        ASSERT_EQ(M43GPR_jumpToTime(f.parser, 0, &t0), 0u) << c.ask;
        EXPECT_EQ(t0, c.placed) << c.ask;
        Sample s = next(f.parser, 0);
        EXPECT_EQ(s.result, c.then.result) << c.ask;
        EXPECT_EQ(s.time, c.then.time) << c.ask;
        EXPECT_EQ(s.size, c.then.size) << c.ask;
        EXPECT_EQ(s.first, c.then.first) << c.ask;
    }
    // The previous random-access point leaves the reading position where it was.
    M4OSA_Int32 t0 = 0;
    ASSERT_EQ(M43GPR_jumpToTime(f.parser, 0, &t0), 0u);
    M4OSA_Int32 rap = 150;
    EXPECT_EQ(M43GPR_getPrevRapTime(f.parser, 0, &rap), 0u);
    EXPECT_EQ(rap, 0);
    rap = 250;
    EXPECT_EQ(M43GPR_getPrevRapTime(f.parser, 0, &rap), 0u);
    EXPECT_EQ(rap, 200);
    EXPECT_EQ(next(f.parser, 0).time, 0);
    EXPECT_EQ(next(f.parser, 0).time, 100);
}

TEST(Mp4Layout, RandomAccessPointsAndTimeScaleRounding)
{
    // Time scale 600: a sample one unit in is delivered at 1 ms, its sync point reported at 2 ms.
    TrackSpec t;
    t.timeScale = 600;
    t.stts = {{3, 1}};
    t.sync = {2};
    OpenedFile f(buildFile({t}));
    ASSERT_EQ(f.openResult, 0u);
    EXPECT_EQ(next(f.parser, 0).time, 0);
    Sample second = next(f.parser, 0);
    EXPECT_EQ(second.time, 1);
    EXPECT_EQ(second.rap, 1);
    M4OSA_Int32 time = 3;
    EXPECT_EQ(M43GPR_getPrevRapTime(f.parser, 0, &time), 0u);
    EXPECT_EQ(time, 2);
    // Before the first sync sample there is none.
    time = 0;
    EXPECT_EQ(M43GPR_getPrevRapTime(f.parser, 0, &time), M4ERR_PARAMETER);

    // Without a sync table every sample is one, and the time of the holding sample comes back.
    TrackSpec all;
    OpenedFile g(buildFile({all}));
    ASSERT_EQ(g.openResult, 0u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(next(g.parser, 0).rap, 1);
    }
    time = 250;
    EXPECT_EQ(M43GPR_getPrevRapTime(g.parser, 0, &time), M4WAR_3GPR_NOTHING);
    EXPECT_EQ(time, 200);
}

TEST(Mp4Layout, SampleTableForms)
{
    // 4-bit sizes, high nibble first, an odd count leaving the last low nibble unused.
    TrackSpec nib;
    nib.stz2Nibbles = true;
    nib.sizes = {3, 9, 5};
    OpenedFile a(buildFile({nib}));
    ASSERT_EQ(a.openResult, 0u);
    for (M4OSA_UInt32 size : {3u, 9u, 5u}) {
        EXPECT_EQ(next(a.parser, 0).size, size);
    }
    // A negative delta is replaced by the first one.
    TrackSpec neg;
    neg.stts = {{1, 40}, {1, 0xFFFFFFF0u}, {1, 40}};
    OpenedFile b(buildFile({neg}));
    ASSERT_EQ(b.openResult, 0u);
    for (M4OSA_Int32 time : {0, 40, 80}) {
        EXPECT_EQ(next(b.parser, 0).time, time);
    }
    // Fast open keeps the first entries: one sample, then the end.
    TrackSpec t;
    OpenedFile c(buildFile({t}), false, true);
    ASSERT_EQ(c.openResult, 0u);
    EXPECT_EQ(next(c.parser, 0).size, 10u);
    EXPECT_EQ(next(c.parser, 0).result, M4WAR_NO_MORE_AU);
}

TEST(Mp4Layout, OpenRefusals)
{
    TrackSpec t;
    Bytes normal = buildFile({t});
    Bytes mdatFirst = buildFile({t}, true);
    Bytes noMoov
        = cat({box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 0, 0}), box("mdat", zeros(20))});
    TrackSpec wide;
    wide.co64 = true;
    TrackSpec big;
    big.sizes = {127999, 1, 1};
    TrackSpec bigger;
    bigger.sizes = {128000, 1, 1};
    const size_t moovSize = size_t(normal[24]) << 24 | size_t(normal[25]) << 16
        | size_t(normal[26]) << 8 | normal[27]; // after the 24-byte ftyp

    struct Case {
        const char* what;
        Bytes file;
        bool progressive;
        M4OSA_Int32 maxMoov;
        M4OSA_ERR want;
    };
    const Case cases[] = {
        {"mdat first", mdatFirst, false, 0, 0},
        {"mdat first, progressive", mdatFirst, true, 0, M4ERR_3GPR_MDAT_BEFORE_MOOV},
        {"progressive", normal, true, 0, 0},
        {"no moov", noMoov, false, 0, M4ERR_3GPR_NO_MOOV},
        {"moov one byte over the limit", normal, false, M4OSA_Int32(moovSize - 8 - 1),
            M4ERR_3GPR_MOOV_TOO_LARGE},
        {"moov at the limit", normal, false, M4OSA_Int32(moovSize - 8), 0},
        {"64-bit chunk offsets", buildFile({wide}), false, 0, M4ERR_3GPR_CO64},
        {"largest sample 127999", buildFile({big}), false, 0, 0},
        {"largest sample 128000", buildFile({bigger}), false, 0, M4ERR_ALLOC},
    };
    for (const Case& c : cases) {
        OpenedFile f(c.file, c.progressive, false, c.maxMoov);
        EXPECT_EQ(f.openResult, c.want) << c.what;
    }
    EXPECT_EQ(allocations().live, 0u) << "a failed open frees what it built";
}

TEST(Mp4Layout, DroppedTracks)
{
    TrackSpec video;
    TrackSpec text;
    text.handler = "text";
    text.trackId = 2;
    TrackSpec sound;
    sound.handler = "soun";
    sound.trackId = 3;
    TrackSpec empty;
    empty.trackId = 4;
    empty.emptyStsc = true;
    TrackSpec after;
    after.trackId = 5;
    after.sizes = {7, 7, 7};
    OpenedFile f(buildFile({video, text, sound, empty, after}));
    ASSERT_EQ(f.openResult, 0u);
    EXPECT_EQ(f.parser->streamCount, 3u);
    EXPECT_EQ(f.parser->streams[0]->trackId, 1u);
    EXPECT_EQ(f.parser->streams[1]->trackId, 3u);
    // The track after the dropped ones was read from the end of their boxes.
    EXPECT_EQ(f.parser->streams[2]->trackId, 5u);
    EXPECT_EQ(next(f.parser, 2).size, 7u);

    // Tracks past the tenth are skipped whole.
    std::vector<TrackSpec> many(12, video);
    for (size_t i = 0; i < many.size(); i++) {
        many[i].trackId = uint32_t(i + 1);
    }
    OpenedFile m(buildFile(many));
    ASSERT_EQ(m.openResult, 0u);
    EXPECT_EQ(m.parser->streamCount, 10u);
    EXPECT_EQ(m.parser->streams[9]->trackId, 10u);

    OpenedFile g(buildFile({video, sound}), false, false, 0, true);
    ASSERT_EQ(g.openResult, 0u);
    EXPECT_EQ(g.parser->streamCount, 1u);
    EXPECT_EQ(g.parser->streams[0]->trackId, 1u);
}

TEST(Mp4Layout, PlayableTimeAtAnOffset)
{
    // Two tracks, each in chunks of 2 and 1 samples, laid one after the other in the mdat:
    // video 10, 20 | 30, then sound 5, 5 | 5 at 50 ms steps.
    TrackSpec video;
    TrackSpec sound;
    sound.handler = "soun";
    sound.trackId = 2;
    sound.sizes = {5, 5, 5};
    sound.stts = {{3, 50}};
    const Bytes file = buildFile({video, sound});
    OpenedFile f(file);
    ASSERT_EQ(f.openResult, 0u);
    const M4OSA_UInt32 mdat = M4OSA_UInt32(file.size() - 75); // payload: 60 + 15 bytes
    struct Case {
        M4OSA_UInt32 offset;
        M4OSA_UInt32 stream, ms; // the stream read at the offset and its playable time
        M4OSA_UInt32 videoMs;    // the video stream's own playable time there
    };
    const Case cases[] = {
        {mdat - 1, 0, 0, 0},      // before any chunk
        {mdat + 9, 0, 0, 0},      // inside the first video sample
        {mdat + 10, 0, 100, 100}, // the second sample begins
        {mdat + 31, 0, 200, 200}, // inside the second chunk
        {mdat + 61, 1, 0, 200},   // the sound's first chunk
        {mdat + 70, 1, 100, 200}, // the sound's second chunk
    };
    for (const Case& c : cases) {
        M4OSA_UInt32 stream = 99, ms = 99, videoMs = 99;
        ASSERT_EQ(M43GPR_getTrackAndMaxCtsAtOffset(f.parser, &stream, c.offset, &ms), 0u);
        if (c.offset >= mdat) {
            EXPECT_EQ(stream, c.stream) << c.offset;
        }
        EXPECT_EQ(ms, c.ms) << c.offset;
        ASSERT_EQ(M43GPR_computeMaxCtsBeforeOffset(f.parser, 0, c.offset, &videoMs), 0u);
        EXPECT_EQ(videoMs, c.videoMs) << c.offset;
    }
}

Bytes assetBox(const char* type, const Bytes& text)
{
    return box(type, cat({be32s({0}), Bytes{0x15, 0xC7}, text}));
}

TEST(Mp4Layout, AssetFields)
{
    TrackSpec t;
    // Title "Hi" in UTF-16 with the big-endian mark, album "Al" with track number 7.
    t.udta = cat({assetBox("titl", Bytes{0xFE, 0xFF, 0, 'H', 0, 'i', 0, 0}),
        assetBox("albm", Bytes{'A', 'l', 0, 7}), box("yrrc", Bytes{0, 0, 0, 0, 0x07, 0xD9}),
        assetBox("titl", Bytes{'X', 0})});
    OpenedFile f(buildFile({t}));
    ASSERT_EQ(f.openResult, 0u);
    M43GPR_AssetFields* a = nullptr;
    ASSERT_EQ(M43GPR_getAssetFields(f.parser, &a), 0u);
    EXPECT_EQ(a->title.unicode, 1u);
    ASSERT_EQ(a->title.length, 6u);
    const char16_t hi[] = {u'H', u'i', 0};
    EXPECT_EQ(std::memcmp(a->title.data, hi, 6), 0);
    EXPECT_EQ(a->album.unicode, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a->album.data)), "Al");
    EXPECT_EQ(a->albumTrackNumber, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a->recordingYear.data)), "2009");
    EXPECT_EQ(a->videoStreamType, M4OSA_UInt32(M43GPR_kMpeg4Video));
    M4OSA_UInt8 buf[4];
    M4OSA_UInt32 len = sizeof(buf);
    EXPECT_EQ(M43GPR_getCopyRight(f.parser, buf, &len), M4WAR_3GPR_NOTHING);
    EXPECT_EQ(len, 0u);

    TrackSpec plain;
    OpenedFile g(buildFile({plain}));
    ASSERT_EQ(g.openResult, 0u);
    EXPECT_EQ(M43GPR_getAssetFields(g.parser, &a), M4WAR_3GPR_NOTHING);
}

// Patches the 32-bit big-endian word at the first place the four-character code appears,
// offset bytes after the code.
void patch(Bytes& file, const char* type, size_t offset, uint32_t value)
{
    for (size_t i = 4; i + 4 <= file.size(); i++) {
        if (std::memcmp(&file[i], type, 4) == 0) {
            size_t at = i + offset;
            ASSERT_LE(at + 4, file.size());
            file[at] = uint8_t(value >> 24);
            file[at + 1] = uint8_t(value >> 16);
            file[at + 2] = uint8_t(value >> 8);
            file[at + 3] = uint8_t(value);
            return;
        }
    }
    FAIL() << "no " << type;
}

TEST(Mp4Layout, DamagedFilesEndInErrors)
{
    TrackSpec t;
    t.sync = {1};
    const Bytes good = buildFile({t});

    Bytes lyingTrak = good;
    patch(lyingTrak, "trak", -4, 0x7FFFFFF0u); // the trak claims more than its moov holds
    Bytes lyingStsz = good;
    patch(lyingStsz, "stsz", 12, 0x3FFFFFFFu); // a count the box cannot hold
    Bytes pastEnd = good;
    patch(pastEnd, "stco", 12, 0x00FFFFFFu); // the first chunk far past the end
    Bytes zeroChunk = good;
    patch(zeroChunk, "stsc", 16, 0); // a chunk of no samples
    Bytes tinyBox = good;
    patch(tinyBox, "mdhd", -4, 5); // a box smaller than its header

    // Containers nested a thousand deep.
    Bytes nest = box("free", {});
    for (int i = 0; i < 1000; i++) {
        nest = box("edts", nest);
    }
    Bytes bomb
        = cat({box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 0, 0}), box("moov", box("trak", nest))});

    struct Case {
        const char* what;
        Bytes file;
        M4OSA_ERR open, read;
    };
    const Case cases[] = {
        {"trak larger than its moov", lyingTrak, M4ERR_3GPR_BAD_BOX_SIZE, 0},
        {"sample count beyond its box", lyingStsz, M4ERR_3GPR_BAD_BOX_SIZE, 0},
        {"chunk past the end", pastEnd, 0, kReadPastEnd},
        {"chunk of no samples", zeroChunk, 0, M4ERR_3GPR_EMPTY_CHUNK},
        {"box smaller than its header", tinyBox, M4ERR_3GPR_BAD_BOX_SIZE, 0},
        {"nesting bomb", bomb, M4ERR_3GPR_BAD_BOX_SIZE, 0},
    };
    for (const Case& c : cases) {
        allocations().peak = allocations().live;
        OpenedFile f(c.file);
        EXPECT_EQ(f.openResult, c.open) << c.what;
        if (f.openResult == 0) {
            EXPECT_EQ(next(f.parser, 0).result, c.read) << c.what;
        }
        EXPECT_LE(allocations().peak, 4 * c.file.size() + 4096) << c.what;
    }
}

TEST(Mp4Layout, TruncatedAtEveryLength)
{
    TrackSpec t;
    t.sync = {1, 3};
    const Bytes good = buildFile({t});
    const size_t mdatStart = good.size() - 60;
    const size_t moovEnd
        = 24 + (size_t(good[24]) << 24 | size_t(good[25]) << 16 | size_t(good[26]) << 8 | good[27]);
    for (size_t n = 0; n < good.size(); n++) {
        OpenedFile f(Bytes(good.begin(), good.begin() + n));
        if (n < moovEnd) {
            EXPECT_NE(f.openResult, 0u) << n;
            continue;
        }
        // The media data is cut short: the samples that are there come whole, then an error.
        ASSERT_EQ(f.openResult, 0u) << n;
        size_t whole = 0;
        for (;;) {
            Sample s = next(f.parser, 0);
            if (s.result != 0) {
                EXPECT_TRUE(s.result == kReadPastEnd || s.result == M4WAR_NO_MORE_AU) << n;
                break;
            }
            whole += s.size;
        }
        EXPECT_LE(mdatStart + whole, n > mdatStart ? n : mdatStart) << n;
    }
    EXPECT_EQ(allocations().live, 0u);
}

} // namespace
