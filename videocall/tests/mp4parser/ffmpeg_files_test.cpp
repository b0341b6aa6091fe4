// The parser over files that ffmpeg writes (3GP with H.263 and AMR-NB, MP4 with MPEG-4, H.264
// and AAC, fragmented MP4 with an empty movie box), checked against ffprobe's reading of the
// same files: every sample's size, bytes (MD5), decoding time and sync flag, the sample count,
// the duration, and where a jump and the previous random-access point land.
#include "ffprobe_truth.h"
#include "memory_io.h"

#include "zjx/base/digest.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_enc.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace mp4test;

namespace {

struct FileCase {
    const char* name;
    const char* ffmpegArgs; // after the inputs: testsrc video, then the audio input
    bool amrInput;
    M43GPR_StreamType types[2];
    bool fragmented;
};

class Mp4Files : public ::testing::TestWithParam<FileCase> { };

TEST_P(Mp4Files, MatchFfprobe)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    const FileCase& c = GetParam();
    zjx::testing::ScratchDir dir("mp4files");
    std::string audio;
    if (c.amrInput) {
        writeAmr(dir.file("tone.amr"));
        audio = "-i '" + dir.file("tone.amr") + "'";
    } else {
        audio = "-f lavfi -i sine=frequency=1000:sample_rate=8000";
    }
    const std::string path = dir.file(c.name);
    run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 " + audio + " -t 2 "
        + c.ffmpegArgs + " '" + path + "'");
    std::vector<StreamTruth> truth = probe(ffprobe, path);
    ASSERT_EQ(truth.size(), 2u);

    OpenedFile f(readFile(path));
    ASSERT_EQ(f.openResult, 0u);
    ASSERT_EQ(f.parser->fragmented, c.fragmented ? 1 : 0);
    for (M4OSA_UInt32 k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        M43GPR_StreamType type{};
        M4OSA_UInt8* config = nullptr;
        M4OSA_UInt32 configSize = 0, index = 99;
        ASSERT_EQ(M43GPR_getNextStream(f.parser, &type, &config, &configSize, &index), 0u);
        EXPECT_EQ(index, k);
        EXPECT_EQ(type, c.types[k]);
        EXPECT_GT(configSize, 0u);

        const StreamTruth& t = truth[k];
        ASSERT_FALSE(t.packets.empty());
        const int64_t dts0 = t.packets[0].dts;
        auto ms = [&](int64_t dts) { return M4OSA_Int32((dts - dts0) * 1000 / t.timeScale); };
        EXPECT_EQ(f.parser->streams[k]->timeScale, t.timeScale);

        M4OSA_UInt32 count = 0;
        ASSERT_EQ(M43GPR_getNumberOfSamples(f.parser, k, &count), 0u);
        EXPECT_EQ(count, t.packets.size());
        M4OSA_UInt32 duration = 0;
        ASSERT_EQ(M43GPR_getStreamDuration(f.parser, k, &duration), 0u);
        // The decoding time at the end of the last sample: ffprobe's duration, with the time
        // an edit list cuts from the start given back (the parser reads no edit lists).
        const M4OSA_Int32 endMs = ms(t.durationTs);
        EXPECT_EQ(M4OSA_Int32(duration), endMs);

        const size_t seeksBefore = f.file.seeks;
        for (size_t i = 0; i < t.packets.size(); i++) {
            M43GPR_AccessUnit au{};
            au.stream = k;
            ASSERT_EQ(M43GPR_getNextAu(f.parser, &au), 0u) << i;
            const Packet& p = t.packets[i];
            EXPECT_EQ(au.size, p.size) << i;
            EXPECT_EQ(md5(au.data, au.size), p.md5) << i;
            EXPECT_EQ(au.time, ms(p.dts)) << i;
            EXPECT_EQ(au.randomAccess != 0, p.key) << i;
        }
        if (!c.fragmented) {
            // One seek per chunk: the samples of a chunk are read where the last one ended.
            EXPECT_EQ(f.file.seeks - seeksBefore, f.parser->streams[k]->tables[TABLE_STCO].count);
        }
        M43GPR_AccessUnit end{};
        end.stream = k;
        EXPECT_EQ(M43GPR_getNextAu(f.parser, &end), M4WAR_NO_MORE_AU);
        EXPECT_EQ(end.time, endMs);

        // Jumps land on the last sample at or before the time; the previous random-access
        // point is the last sync sample at or before that one.
        for (M4OSA_Int32 ask : {0, 333, 1000, 1450, 1990}) {
            SCOPED_TRACE(ask);
            const int64_t units = int64_t(std::floor(ask * (t.timeScale / 1000.0) + 0.5)) + dts0;
            size_t at = 0, sync = 0;
            for (size_t i = 0; i < t.packets.size() && t.packets[i].dts <= units; i++) {
                at = i;
                sync = t.packets[i].key ? i : sync;
            }
            M4OSA_Int32 rap = ask;
            M4OSA_ERR r = M43GPR_getPrevRapTime(f.parser, k, &rap);
            int64_t syncUnits = (t.packets[sync].dts - dts0) * 1000;
            M4OSA_Int32 up = M4OSA_Int32((syncUnits + t.timeScale - 1) / t.timeScale);
            if (r == M4WAR_3GPR_NOTHING) {
                EXPECT_GE(type, M43GPR_kAmrNarrowBand) << "video has sync tables";
                EXPECT_EQ(rap, ms(t.packets[at].dts));
            } else {
                ASSERT_EQ(r, 0u);
                EXPECT_EQ(rap, up);
            }
            M4OSA_Int32 placed = ask;
            ASSERT_EQ(M43GPR_jumpToTime(f.parser, k, &placed), 0u);
            EXPECT_EQ(placed, ms(t.packets[at].dts));
            M43GPR_AccessUnit au{};
            au.stream = k;
            ASSERT_EQ(M43GPR_getNextAu(f.parser, &au), 0u);
            EXPECT_EQ(md5(au.data, au.size), t.packets[at].md5);
            EXPECT_EQ(au.time, ms(t.packets[at].dts));
        }
        // The playable time with the file present up to an offset: the last sample that
        // begins at or before it.
        for (size_t part = 1; part < 8; part++) {
            const M4OSA_UInt32 offset = M4OSA_UInt32(f.file.data.size() * part / 8);
            M4OSA_Int32 want = 0;
            for (const Packet& p : t.packets) {
                want = p.pos <= int64_t(offset) ? ms(p.dts) : want;
            }
            M4OSA_UInt32 playable = 0;
            ASSERT_EQ(M43GPR_computeMaxCtsBeforeOffset(f.parser, k, offset, &playable), 0u);
            EXPECT_EQ(M4OSA_Int32(playable), want) << offset;
        }
        if (c.fragmented) {
            // Opened as a download in progress, the fragments are found the same way.
            OpenedFile g(f.file.data, true);
            ASSERT_EQ(g.openResult, 0u);
            size_t read = 0;
            M43GPR_AccessUnit au{};
            au.stream = k;
            while (M43GPR_getNextAu(g.parser, &au) == 0) {
                ASSERT_LT(read, t.packets.size());
                EXPECT_EQ(md5(au.data, au.size), t.packets[read++].md5);
            }
            EXPECT_EQ(read, t.packets.size());
        }
        ASSERT_EQ(M43GPR_resetToBeginning(f.parser, k), 0u);
        M43GPR_AccessUnit first{};
        first.stream = k;
        ASSERT_EQ(M43GPR_getNextAu(f.parser, &first), 0u);
        EXPECT_EQ(md5(first.data, first.size), t.packets[0].md5);
        EXPECT_EQ(first.time, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4Files,
    ::testing::Values(FileCase{"h263_amr.3gp", "-c:v h263 -g 8 -c:a copy -f 3gp", true,
                          {M43GPR_kH263, M43GPR_kAmrNarrowBand}, false},
        FileCase{"mpeg4_aac.mp4", "-c:v mpeg4 -g 10 -c:a aac -b:a 16k", false,
            {M43GPR_kMpeg4Video, M43GPR_kMpeg4Audio}, false},
        FileCase{"h264_aac.mp4", "-c:v libx264 -preset ultrafast -g 12 -c:a aac -b:a 16k", false,
            {M43GPR_kH264, M43GPR_kMpeg4Audio}, false},
        FileCase{"mpeg4_aac_frag.mp4",
            "-c:v mpeg4 -g 10 -bf 0 -c:a aac -b:a 16k -movflags frag_keyframe+empty_moov", false,
            {M43GPR_kMpeg4Video, M43GPR_kMpeg4Audio}, true},
        FileCase{"h264_aac_frag.mp4",
            "-c:v libx264 -preset ultrafast -bf 0 -g 12 -c:a aac -b:a 16k -movflags "
            "frag_keyframe+empty_moov",
            false, {M43GPR_kH264, M43GPR_kMpeg4Audio}, true}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return testName(info.param.name); });

// Fragments the parser does not take: composition offsets, a base offset left to the movie
// fragment, and sequence numbers that skip; each is answered by the read that loads it.
TEST(Mp4Fragments, RefusedFragments)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("mp4frag");
    const std::string input = " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 2 ";
    const std::string bframes = dir.file("bframes.mp4"), moofBase = dir.file("moofbase.mp4"),
                      plain = dir.file("plain.mp4");
    run(ffmpeg + input
        + "-c:v libx264 -preset ultrafast -bf 2 -g 30 -movflags frag_keyframe+empty_moov '"
        + bframes + "'");
    run(ffmpeg + input + "-c:v mpeg4 -g 10 -movflags frag_keyframe+empty_moov+default_base_moof '"
        + moofBase + "'");
    run(ffmpeg + input + "-c:v mpeg4 -g 10 -movflags frag_keyframe+empty_moov '" + plain + "'");
    std::vector<uint8_t> skipping = readFile(plain);
    // The second movie fragment's sequence number 2 becomes 3.
    size_t seen = 0;
    for (size_t i = 4; i + 12 <= skipping.size(); i++) {
        if (std::memcmp(&skipping[i], "mfhd", 4) == 0 && ++seen == 2) {
            skipping[i + 11] = 3;
            break;
        }
    }
    ASSERT_EQ(seen, 2u);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        M4OSA_ERR first, later;
    };
    const Case cases[] = {
        {"composition offsets", readFile(bframes), M4ERR_3GPR_FRAGMENT_FEATURE, 0},
        {"base offset from the movie fragment", readFile(moofBase), M4ERR_3GPR_FRAGMENT_FEATURE, 0},
        {"sequence number skipped", skipping, 0, M4ERR_3GPR_SEQUENCE},
    };
    for (const Case& c : cases) {
        OpenedFile f(c.file);
        ASSERT_EQ(f.openResult, 0u) << c.what;
        M43GPR_AccessUnit au{};
        M4OSA_ERR r = M43GPR_getNextAu(f.parser, &au);
        EXPECT_EQ(r, c.first) << c.what;
        while (r == 0) {
            r = M43GPR_getNextAu(f.parser, &au);
        }
        if (c.first == 0) {
            EXPECT_EQ(r, c.later) << c.what;
        }
    }
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void putBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++) {
        b[at + k] = uint8_t(v >> (24 - 8 * k));
    }
}

// The first child box of the given type inside [from, to), or 0.
size_t childBox(const std::vector<uint8_t>& b, size_t from, size_t to, const char* type)
{
    while (from + 8 <= to) {
        const uint32_t size = be32(b, from);
        if (std::memcmp(&b[from + 4], type, 4) == 0) {
            return from;
        }
        if (size < 8) {
            return 0;
        }
        from += size;
    }
    return 0;
}

// A track fragment with two headers of its track, put into the second movie fragment of a small
// ffmpeg-made fragmented file (sizes and data offsets mended so that only the extra header is
// wrong). Loading that fragment again must not add segments: the playable time at an offset in
// every place, and the reads and jumps, end within their bounds (here: at once, with the
// fragment refused).
TEST(Mp4Fragments, ATrackFragmentWithTwoHeadersIsRefusedNotLoadedForEver)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("mp4frag2");
    const std::string path = dir.file("frag.mp4");
    run(ffmpeg
        + " -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1.5 -c:v mpeg4 -g 5 -bf 0 "
          "-movflags frag_keyframe+empty_moov '"
        + path + "'");
    std::vector<uint8_t> b = readFile(path);
    std::vector<size_t> moofs;
    for (size_t at = 0; at + 8 <= b.size() && be32(b, at) >= 8; at += be32(b, at)) {
        if (std::memcmp(&b[at + 4], "moof", 4) == 0) {
            moofs.push_back(at);
        }
    }
    ASSERT_GE(moofs.size(), 3u);
    const size_t moof = moofs[1];
    const size_t traf = childBox(b, moof + 8, moof + be32(b, moof), "traf");
    ASSERT_NE(traf, 0u);
    const size_t tfhd = childBox(b, traf + 8, traf + be32(b, traf), "tfhd");
    const size_t trun = childBox(b, traf + 8, traf + be32(b, traf), "trun");
    ASSERT_NE(tfhd, 0u);
    ASSERT_NE(trun, 0u);
    ASSERT_EQ(be32(b, tfhd + 8) & 1u, 1u); // an explicit base offset
    ASSERT_EQ(be32(b, trun + 8) & 1u, 1u); // a data offset
    const uint32_t extra = be32(b, tfhd);
    // Later fragments' base offsets move with the bytes put in.
    for (size_t k = 2; k < moofs.size(); k++) {
        const size_t t = childBox(b, moofs[k] + 8, moofs[k] + be32(b, moofs[k]), "traf");
        const size_t h = childBox(b, t + 8, t + be32(b, t), "tfhd");
        ASSERT_NE(h, 0u);
        putBe32(b, h + 20, be32(b, h + 20) + extra); // the low word of the 64-bit base offset
    }
    putBe32(b, trun + 16, be32(b, trun + 16) + extra);
    putBe32(b, traf, be32(b, traf) + extra);
    putBe32(b, moof, be32(b, moof) + extra);
    const std::vector<uint8_t> header(b.begin() + long(tfhd), b.begin() + long(tfhd + extra));
    b.insert(b.begin() + long(tfhd + extra), header.begin(), header.end());

    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        for (M4OSA_UInt32 offset = 0; offset < b.size(); offset += 97) {
            OpenedFile f(b, progressive);
            ASSERT_EQ(f.openResult, 0u);
            // From the end of what could be read, as a player asks while it plays.
            M43GPR_AccessUnit au{};
            for (int k = 0; k < 100 && M43GPR_getNextAu(f.parser, &au) == 0; k++) { }
            M4OSA_UInt32 ms = 0;
            const M4OSA_ERR r = M43GPR_computeMaxCtsBeforeOffset(f.parser, 0, offset, &ms);
            EXPECT_TRUE(r == 0 || r == M4ERR_3GPR_FRAGMENT_FEATURE) << offset << " " << r;
            EXPECT_LE(ms, 1500u) << offset;
        }
        OpenedFile f(b, progressive);
        ASSERT_EQ(f.openResult, 0u);
        M43GPR_AccessUnit au{};
        M4OSA_ERR r = 0;
        int units = 0;
        while ((r = M43GPR_getNextAu(f.parser, &au)) == 0 && units < 100) {
            units++;
        }
        EXPECT_EQ(r, M4ERR_3GPR_FRAGMENT_FEATURE);
        EXPECT_EQ(units, 5); // the first fragment's
        M4OSA_Int32 t = 1200;
        (void)M43GPR_jumpToTime(f.parser, 0, &t);
        M4OSA_UInt32 ms = 0;
        (void)M43GPR_computeMaxCtsBeforeOffset(f.parser, 0, M4OSA_UInt32(b.size() / 2), &ms);
    }
}

} // namespace
