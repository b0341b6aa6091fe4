// The 3GP writer through its tables over real files: ffmpeg-made files are read sample by
// sample through the 3GP/MP4 parser, written again, and the result is checked with ffprobe
// (brand, tracks, sample counts, durations, the bytes of every sample) and with ffmpeg's
// decoders against the source; inputs that lie are refused, the size limit holds to the
// byte, and a disk that fails leaves the file the recovery rules describe.
#include "ffprobe_truth.h"
#include "memory_io.h"

#include "M4MP4W_Writer.h"
#include "M4OSA_Memory.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace mp4test;

namespace {

M4OSA_UInt32 be32(const std::vector<uint8_t>& b, size_t at)
{
    return M4OSA_UInt32(b[at]) << 24 | M4OSA_UInt32(b[at + 1]) << 16 | M4OSA_UInt32(b[at + 2]) << 8
        | b[at + 3];
}

// A brand as the 32-bit number whose big-endian bytes spell it.
constexpr M4OSA_UInt32 brand(const char (&t)[5])
{
    return M4OSA_UInt32(uint8_t(t[0])) << 24 | M4OSA_UInt32(uint8_t(t[1])) << 16
        | M4OSA_UInt32(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

// The writer and its tables, opened on a path through the system's file writer (or another
// table of file operations).
struct Writer {
    M4WRITER_GlobalInterface* g = nullptr;
    M4WRITER_DataInterface* d = nullptr;
    M4OSA_Context w = nullptr;
    std::string path;

    explicit Writer(std::string p, const M4OSA_FileWriterOps* ops = &M4OSA_kFileWriterOps)
        : path(std::move(p))
    {
        M4OSA_UInt32 type = 99;
        EXPECT_EQ(M4WRITER_3GP_getInterfaces(&type, &g, &d), M4NO_ERROR);
        EXPECT_EQ(type, 0u);
        EXPECT_EQ(
            g->pFctOpen(&w, path.data(), const_cast<M4OSA_FileWriterOps*>(ops), nullptr, nullptr),
            M4NO_ERROR);
        d->pWriterContext = w;
    }
    ~Writer()
    {
        if (w != nullptr) {
            (void)g->pFctCloseWrite(w);
        }
        M4OSA_free(g);
        M4OSA_free(d);
    }
    M4OSA_ERR close()
    {
        M4OSA_ERR e = g->pFctCloseWrite(w);
        w = nullptr;
        return e;
    }
    M4OSA_ERR addAudio(
        M4OSA_UInt32 type, M4OSA_UInt32 rate, std::vector<uint8_t> dsi, M4OSA_UInt32 bitrate)
    {
        audioDsi = std::move(dsi);
        audioInfo = {rate, 16, 1, audioDsi.empty() ? nullptr : audioDsi.data(),
            M4OSA_UInt32(audioDsi.size())};
        M4WRITER_StreamDescription s{};
        s.streamType = type;
        s.timeScale = rate;
        s.averageBitrate = bitrate;
        s.maxBitrate = bitrate;
        s.decoderSpecificInfo = &audioInfo;
        return g->pFctAddStream(w, &s);
    }
    M4OSA_ERR addVideo(M4OSA_UInt32 type, M4OSA_UInt32 width, M4OSA_UInt32 height,
        std::vector<uint8_t> dsi, M4OSA_UInt32 bitrate = 64000)
    {
        videoDsi = std::move(dsi);
        videoInfo = {height, width, 15.0, videoDsi.empty() ? nullptr : videoDsi.data(),
            M4OSA_UInt32(videoDsi.size())};
        M4WRITER_StreamDescription s{};
        s.streamType = type;
        s.averageBitrate = bitrate;
        s.maxBitrate = bitrate;
        s.decoderSpecificInfo = &videoInfo;
        return g->pFctAddStream(w, &s);
    }
    M4OSA_ERR put(M4OSA_UInt32 stream, const uint8_t* data, M4OSA_UInt32 size, M4OSA_UInt32 cts,
        bool sync = true)
    {
        M4WRITER_AccessUnit au{};
        M4OSA_ERR e = d->pStartAU(w, stream, &au);
        if (e != M4NO_ERROR) {
            return e;
        }
        EXPECT_GE(au.size, size);
        std::memcpy(au.dataAddress, data, size);
        au.size = size;
        au.CTS = cts;
        au.attribute = sync ? M4SYS_kFragAttrOk : 0;
        return d->pProcessAU(w, stream, &au);
    }
    std::vector<uint8_t> audioDsi, videoDsi;
    M4WRITER_AudioStreamInfo audioInfo{};
    M4WRITER_VideoStreamInfo videoInfo{};
};

struct RoundTrip {
    const char* name;
    const char* ffmpegArgs;
    bool amrInput;
    M4OSA_UInt32 audioType, videoType;
};

class WriterFiles : public ::testing::TestWithParam<RoundTrip> { };

// The hash column of ffmpeg's framemd5 for one stream.
std::vector<std::string> decodedFrames(
    const std::string& ffmpeg, const std::string& path, const char* stream)
{
    std::vector<std::string> out;
    std::stringstream in(
        run(ffmpeg + " -v error -i '" + path + "' -map 0:" + stream + " -f framemd5 -"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        out.push_back(line.substr(line.rfind(',') + 1));
    }
    return out;
}

// The writer's decoder configuration of an H.264 stream from an avcC record: SPS length, a
// byte not read, the SPS, PPS length, a byte not read, the PPS.
std::vector<uint8_t> avcDsi(const std::vector<uint8_t>& avcc)
{
    std::vector<uint8_t> out;
    size_t at = 6;
    const size_t sps = size_t(avcc.at(at)) << 8 | avcc.at(at + 1);
    out.push_back(uint8_t(sps));
    out.push_back(0);
    out.insert(out.end(), avcc.begin() + long(at + 2), avcc.begin() + long(at + 2 + sps));
    at += 2 + sps + 1;
    const size_t pps = size_t(avcc.at(at)) << 8 | avcc.at(at + 1);
    out.push_back(uint8_t(pps));
    out.push_back(0);
    out.insert(out.end(), avcc.begin() + long(at + 2), avcc.begin() + long(at + 2 + pps));
    return out;
}

TEST_P(WriterFiles, RewrittenFileMatchesSource)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    const RoundTrip& c = GetParam();
    zjx::testing::ScratchDir dir("writer3gp");
    std::string audio = "-f lavfi -i sine=frequency=1000:sample_rate=8000";
    if (c.amrInput) {
        writeAmr(dir.file("tone.amr"));
        audio = "-i '" + dir.file("tone.amr") + "'";
    }
    const std::string source = dir.file(std::string("source_") + c.name);
    run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 " + audio + " -t 2 "
        + c.ffmpegArgs + " '" + source + "'");
    const std::vector<StreamTruth> truth = probe(ffprobe, source);
    const std::vector<StreamInfo> info = probeInfo(ffprobe, source);
    ASSERT_EQ(truth.size(), 2u);
    ASSERT_EQ(info.size(), 2u);

    const std::string out = dir.file(c.name);
    {
        OpenedFile f(readFile(source));
        ASSERT_EQ(f.openResult, 0u);
        Writer w(out);
        std::vector<uint8_t> vdsi = info[0].extradata;
        if (c.videoType == M4SYS_kH264) {
            vdsi = avcDsi(vdsi);
        }
        ASSERT_EQ(w.addVideo(c.videoType, info[0].width, info[0].height, vdsi), M4NO_ERROR);
        ASSERT_EQ(w.addAudio(c.audioType, 8000, info[1].extradata, c.amrInput ? 12200 : 16000),
            M4NO_ERROR);
        M4OSA_UInt32 limit = 1u << 30;
        ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kMaxFileSize, &limit), M4NO_ERROR);
        ASSERT_EQ(w.g->pFctStartWriting(w.w), M4NO_ERROR);
        // Interleaved as a call arrives: the next access unit of whichever stream is earlier.
        size_t next[2] = {0, 0};
        while (next[0] < truth[0].packets.size() || next[1] < truth[1].packets.size()) {
            const int64_t t0 = next[0] < truth[0].packets.size()
                ? truth[0].packets[next[0]].dts * 1000 / truth[0].timeScale
                : INT64_MAX;
            const int64_t t1 = next[1] < truth[1].packets.size()
                ? truth[1].packets[next[1]].dts * 1000 / truth[1].timeScale
                : INT64_MAX;
            const M4OSA_UInt32 k = t0 <= t1 ? 0 : 1;
            M43GPR_AccessUnit au{};
            au.stream = k;
            ASSERT_EQ(M43GPR_getNextAu(f.parser, &au), 0u);
            next[k]++;
            const M4OSA_UInt32 cts = k == 0 ? M4OSA_UInt32(au.time) : M4OSA_UInt32(au.time) * 8;
            const uint8_t* data = au.data;
            M4OSA_UInt32 size = au.size;
            if (c.videoType == M4SYS_kH264 && k == 0) {
                // One NAL unit per access unit: the writer puts its own length before it.
                ASSERT_EQ(be32(std::vector<uint8_t>(data, data + 4), 0), size - 4);
                data += 4;
                size -= 4;
            }
            ASSERT_EQ(w.put(k == 0 ? 2 : 1, data, size, cts, au.randomAccess != 0), M4NO_ERROR);
        }
        ASSERT_EQ(w.close(), M4NO_ERROR);
    }

    // ffprobe's reading of the new file: brand, tracks (audio first), samples and their bytes.
    const std::string brand = run(
        ffprobe + " -v error -show_entries format_tags=major_brand -of csv=p=0 '" + out + "'");
    EXPECT_EQ(brand, "3gp7\n");
    const std::vector<StreamTruth> written = probe(ffprobe, out);
    const std::vector<StreamInfo> writtenInfo = probeInfo(ffprobe, out);
    ASSERT_EQ(written.size(), 2u);
    const StreamTruth& wa = written[0];
    const StreamTruth& wv = written[1];
    EXPECT_EQ(wa.timeScale, 8000u);
    EXPECT_EQ(wv.timeScale, 1000u);
    EXPECT_EQ(writtenInfo[1].width, info[0].width);
    EXPECT_EQ(writtenInfo[1].height, info[0].height);
    for (int k = 0; k < 2; k++) {
        const StreamTruth& src = truth[k];
        const StreamTruth& dst = written[1 - k];
        ASSERT_EQ(dst.packets.size(), src.packets.size()) << k;
        for (size_t i = 0; i < src.packets.size(); i++) {
            EXPECT_EQ(dst.packets[i].md5, src.packets[i].md5) << k << " " << i;
            EXPECT_EQ(dst.packets[i].key, src.packets[i].key) << k << " " << i;
        }
    }
    // Audio lasts to the end of its last frame; the last video frame as long as the one
    // before it.
    const Packet& lastAudio = wa.packets.back();
    EXPECT_EQ(wa.durationTs, lastAudio.dts + lastAudio.duration);
    const size_t n = wv.packets.size();
    EXPECT_EQ(
        wv.durationTs, wv.packets[n - 1].dts + (wv.packets[n - 1].dts - wv.packets[n - 2].dts));

    // Every sample decodes as it does from the source: the same pictures; the same audio
    // frames, of which the source's edit list may hide the first ones.
    EXPECT_EQ(decodedFrames(ffmpeg, out, "v"), decodedFrames(ffmpeg, source, "v"));
    const std::vector<std::string> a = decodedFrames(ffmpeg, out, "a");
    const std::vector<std::string> sa = decodedFrames(ffmpeg, source, "a");
    ASSERT_FALSE(sa.empty());
    ASSERT_GE(a.size(), sa.size());
    EXPECT_TRUE(std::equal(sa.begin() + 1, sa.end() - 1, a.end() - long(sa.size() - 1))
        || std::equal(sa.begin(), sa.end(), a.begin()));
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, WriterFiles,
    ::testing::Values(
        RoundTrip{"h263_amr.3gp", "-c:v h263 -g 8 -c:a copy -f 3gp", true, M4SYS_kAMR, M4SYS_kH263},
        RoundTrip{"mpeg4_aac.3gp", "-c:v mpeg4 -g 10 -c:a aac -b:a 16k", false, M4SYS_kAAC,
            M4SYS_kMPEG_4},
        RoundTrip{"h264_aac.3gp",
            "-c:v libx264 -preset ultrafast -bf 0 -g 12 -bsf:v filter_units=remove_types=6 "
            "-c:a aac -b:a 16k -f mp4",
            false, M4SYS_kAAC, M4SYS_kH264}),
    [](const auto& i) { return testName(i.param.name); });

// Nothing written: the default file type and an empty media data box of size 0.
TEST(Writer3gp, NoAccessUnitLeavesFtypAndEmptyMdat)
{
    zjx::testing::ScratchDir dir("writer3gp");
    const std::string out = dir.file("empty.3gp");
    Writer w(out);
    ASSERT_EQ(w.addAudio(M4SYS_kAMR, 8000, {}, 12200), M4NO_ERROR);
    ASSERT_EQ(w.g->pFctStartWriting(w.w), M4NO_ERROR);
    ASSERT_EQ(w.close(), M4NO_ERROR);
    const std::vector<uint8_t> b = readFile(out);
    const uint8_t want[32] = {0, 0, 0, 24, 'f', 't', 'y', 'p', '3', 'g', 'p', '7', 0, 0, 3, 0, '3',
        'g', 'p', '7', 'i', 's', 'o', 'm', 0, 0, 0, 0, 'm', 'd', 'a', 't'};
    EXPECT_EQ(b, std::vector<uint8_t>(want, want + 32));
}

// Inputs that do not hold are refused and nothing is written for them.
TEST(Writer3gp, LyingInputsAreRefused)
{
    zjx::testing::ScratchDir dir("writer3gp");
    struct Case {
        const char* what;
        M4OSA_UInt32 type, rate;
        std::vector<uint8_t> dsi;
        M4OSA_ERR want;
    } audio[] = {
        {"AMR at 16 kHz", M4SYS_kAMR, 16000, {}, M4ERR_PARAMETER},
        {"AMR configuration of 5 bytes", M4SYS_kAMR, 8000, {1, 2, 3, 4, 5}, M4ERR_PARAMETER},
        {"AAC without configuration", M4SYS_kAAC, 8000, {}, M4ERR_PARAMETER},
        {"wide-band AMR", M4SYS_kAMR_WB, 16000, {}, M4ERR_PARAMETER},
        {"G.723.1", M4SYS_kG7231, 8000, {}, M4OSA_ERR(0x81130001)},
    };
    for (const Case& c : audio) {
        SCOPED_TRACE(c.what);
        Writer w(dir.file("refused.3gp"));
        EXPECT_EQ(w.addAudio(c.type, c.rate, c.dsi, 12200), c.want);
    }
    Writer w(dir.file("lying.3gp"));
    EXPECT_EQ(w.addVideo(M4SYS_kH263, 176, 144, {1, 2, 3}), M4ERR_PARAMETER);
    EXPECT_EQ(w.addVideo(M4SYS_kMPEG_4, 176, 144, std::vector<uint8_t>(105, 0)), M4ERR_PARAMETER);
    ASSERT_EQ(w.addVideo(M4SYS_kH263, 176, 144, {}), M4NO_ERROR);
    EXPECT_EQ(w.addVideo(M4SYS_kH263, 176, 144, {}), M4MP4W_ERR_SECOND_TRACK);
    ASSERT_EQ(w.g->pFctStartWriting(w.w), M4NO_ERROR);
    // A stream that was never added.
    M4WRITER_AccessUnit au{};
    EXPECT_EQ(w.d->pStartAU(w.w, 1, &au), M4ERR_BAD_STREAM_ID);
    EXPECT_EQ(w.d->pStartAU(w.w, 3, &au), M4ERR_BAD_STREAM_ID);
    // processAU without startAU, then a size larger than the room given.
    EXPECT_EQ(w.d->pProcessAU(w.w, 2, &au), M4ERR_STATE);
    ASSERT_EQ(w.d->pStartAU(w.w, 2, &au), M4NO_ERROR);
    au.size += 1;
    EXPECT_EQ(w.d->pProcessAU(w.w, 2, &au), M4ERR_PARAMETER);
    au.size = 10;
    au.dataAddress += 1;
    EXPECT_EQ(w.d->pProcessAU(w.w, 2, &au), M4ERR_PARAMETER);
    au.dataAddress -= 1;
    EXPECT_EQ(w.d->pProcessAU(w.w, 2, &au), M4NO_ERROR);
    // Options that are read only, unknown or late.
    M4OSA_UInt32 v = 0;
    EXPECT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kFileSize, &v), M4ERR_READ_ONLY);
    EXPECT_EQ(w.g->pFctSetOption(w.w, 0x81100077, &v), M4ERR_BAD_OPTION_ID);
    M4WRITER_StreamIDValue chunk{0, 5000};
    EXPECT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kMaxChunckSize, &chunk), M4ERR_STATE);
    EXPECT_EQ(w.close(), M4NO_ERROR);
}

// The size limit: estimate + size + 32 equal to the limit is taken, one byte more refused,
// and a refused access unit leaves the track refusing the next one.
TEST(Writer3gp, SizeLimitToTheByte)
{
    zjx::testing::ScratchDir dir("writer3gp");
    for (M4OSA_UInt32 extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        Writer w(dir.file("limit.3gp"));
        ASSERT_EQ(w.addAudio(M4SYS_kAMR, 8000, {}, 12200), M4NO_ERROR);
        M4OSA_UInt32 size = 0;
        ASSERT_EQ(w.g->pFctGetOption(w.w, M4WRITER_kFileSize, &size), M4NO_ERROR);
        EXPECT_EQ(size, 238u + 402u);
        const M4OSA_UInt32 limit = size + 32 + 32 - extra;
        M4OSA_UInt32 l = limit;
        ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kMaxFileSize, &l), M4NO_ERROR);
        ASSERT_EQ(w.g->pFctStartWriting(w.w), M4NO_ERROR);
        const uint8_t frame[32] = {0x3C};
        EXPECT_EQ(w.put(1, frame, 32, 0), extra == 0 ? M4NO_ERROR : M4OSA_ERR(0x41100001));
        if (extra != 0) {
            M4WRITER_AccessUnit au{};
            EXPECT_EQ(w.d->pStartAU(w.w, 1, &au), M4ERR_STATE);
        }
        EXPECT_EQ(w.close(), M4NO_ERROR);
    }
}

// A file writer over the system's that fails every write once a byte budget is spent, as a
// full disk does (a short write is reported as an allocation failure).
struct FailingDisk {
    static inline M4OSA_UInt32 budget = 0;
    static M4OSA_ERR write(M4OSA_Context c, const M4OSA_UInt8* data, M4OSA_UInt32 length)
    {
        if (length > budget) {
            return M4ERR_ALLOC;
        }
        budget -= length;
        return M4OSA_fileWriteData(c, data, length);
    }
    static M4OSA_FileWriterOps ops()
    {
        M4OSA_FileWriterOps o = M4OSA_kFileWriterOps;
        o.writeData = write;
        return o;
    }
};

// A disk that fills: the chunk that does not fit is refused with the writer's stop warning,
// the close fails and the file keeps its type box, a media data box of size 0 and the chunks
// written before; a disk that fills while the movie box is written fails the close too.
TEST(Writer3gp, FullDiskLeavesRecoverableFile)
{
    zjx::testing::ScratchDir dir("writer3gp");
    const M4OSA_FileWriterOps ops = FailingDisk::ops();
    const uint8_t frame[1000] = {0x3C};
    {
        const std::string out = dir.file("full.3gp");
        FailingDisk::budget = 32 + 5000;
        Writer w(out, &ops);
        ASSERT_EQ(w.addAudio(M4SYS_kAMR, 8000, {}, 12200), M4NO_ERROR);
        M4WRITER_StreamIDValue au{0, 1000}, chunk{0, 5000};
        ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kMaxAUSize, &au), M4NO_ERROR);
        ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kMaxChunckSize, &chunk), M4NO_ERROR);
        ASSERT_EQ(w.g->pFctStartWriting(w.w), M4NO_ERROR);
        M4OSA_ERR e = M4NO_ERROR;
        M4OSA_UInt32 written = 0;
        for (M4OSA_UInt32 i = 0; i < 20 && e == M4NO_ERROR; i++) {
            e = w.put(1, frame, 1000, i * 160);
            written += e == M4NO_ERROR;
        }
        EXPECT_EQ(e, M4OSA_ERR(0x41100001));
        EXPECT_EQ(written, 10u); // two chunks of 5: the first written, the second not
        EXPECT_NE(w.close(), M4NO_ERROR);
        const std::vector<uint8_t> b = readFile(out);
        ASSERT_EQ(b.size(), 32u + 5000u);
        EXPECT_EQ(be32(b, 24), 0u);
        EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 32), "mdat");
    }
    {
        // Room for the media data but not the whole movie box.
        const std::string out = dir.file("nomoov.3gp");
        FailingDisk::budget = 32 + 3000 + 100;
        Writer w(out, &ops);
        ASSERT_EQ(w.addAudio(M4SYS_kAMR, 8000, {}, 12200), M4NO_ERROR);
        ASSERT_EQ(w.g->pFctStartWriting(w.w), M4NO_ERROR);
        for (M4OSA_UInt32 i = 0; i < 3; i++) {
            ASSERT_EQ(w.put(1, frame, 1000, i * 160), M4NO_ERROR);
        }
        EXPECT_EQ(w.close(), M4ERR_ALLOC);
        const std::vector<uint8_t> b = readFile(out);
        EXPECT_EQ(be32(b, 24), 0u);
    }
}

// Many small chunks: the chunk tables grow past their first step and every chunk is listed;
// equal-sized audio frames leave no size table; a single video frame lasts 66 ms without
// audio; H.264 access units get their length prefix.
TEST(Writer3gp, ChunkTablesGrowAndSmallCases)
{
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("writer3gp");
    const std::string out = dir.file("chunks.3gp");
    {
        Writer w(out);
        ASSERT_EQ(w.addAudio(M4SYS_kAMR, 8000, {}, 12200), M4NO_ERROR);
        M4WRITER_StreamIDValue au{1, 32}, chunk{1, 40};
        ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kMaxAUSize, &au), M4NO_ERROR);
        ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kMaxChunckSize, &chunk), M4NO_ERROR);
        ASSERT_EQ(w.g->pFctStartWriting(w.w), M4NO_ERROR);
        uint8_t frame[32] = {0x3C};
        for (M4OSA_UInt32 i = 0; i < 2500; i++) {
            frame[1] = uint8_t(i);
            ASSERT_EQ(w.put(1, frame, 32, i * 160), M4NO_ERROR) << i;
        }
        ASSERT_EQ(w.close(), M4NO_ERROR);
    }
    const std::vector<StreamTruth> t = probe(ffprobe, out);
    ASSERT_EQ(t.size(), 1u);
    ASSERT_EQ(t[0].packets.size(), 2500u);
    EXPECT_EQ(t[0].durationTs, 2500 * 160);
    for (size_t i = 0; i < 2500; i++) {
        uint8_t frame[32] = {0x3C, uint8_t(i)};
        ASSERT_EQ(t[0].packets[i].md5, md5(frame, 32)) << i;
        ASSERT_EQ(t[0].packets[i].dts, int64_t(i * 160)) << i;
    }
    const std::vector<uint8_t> b = readFile(out);
    const std::string s(b.begin(), b.end());
    const size_t stsz = s.find("stsz");
    ASSERT_NE(stsz, std::string::npos);
    EXPECT_EQ(be32(b, stsz - 4), 20u); // no table
    EXPECT_EQ(be32(b, stsz + 8), 32u);
    const size_t stco = s.find("stco");
    EXPECT_EQ(be32(b, stco + 8), 2500u); // one frame per chunk: every chunk listed
    const size_t skip = s.find("skip");
    ASSERT_NE(skip, std::string::npos);
    EXPECT_EQ(s.substr(skip + 4, 30), "DHVSW CAMCORDER  0.0.0 -- " + std::string(4, '\0'));

    const std::string one = dir.file("one.3gp");
    {
        Writer w(one);
        M4OSA_UInt32 version = 123;
        ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kEmbeddedVersion, &version), M4NO_ERROR);
        ASSERT_EQ(w.addVideo(M4SYS_kH264, 176, 144, {2, 0, 0x67, 0x42, 1, 0, 0x68}), M4NO_ERROR);
        ASSERT_EQ(w.g->pFctStartWriting(w.w), M4NO_ERROR);
        const uint8_t nal[5] = {0x65, 1, 2, 3, 4};
        ASSERT_EQ(w.put(2, nal, 5, 0), M4NO_ERROR);
        ASSERT_EQ(w.close(), M4NO_ERROR);
    }
    const std::vector<uint8_t> o = readFile(one);
    EXPECT_EQ(be32(o, 24), 8u + 9u); // mdat: header and the prefixed unit
    EXPECT_EQ(std::vector<uint8_t>(o.begin() + 32, o.begin() + 41),
        (std::vector<uint8_t>{0, 0, 0, 5, 0x65, 1, 2, 3, 4}));
    const std::string os(o.begin(), o.end());
    EXPECT_EQ(be32(o, os.find("mvhd") + 20), 66u);
    EXPECT_EQ(os.substr(os.find("skip") + 20, 6), " 1.2.3");
    const size_t avcc = os.find("avcC");
    EXPECT_EQ(std::vector<uint8_t>(o.begin() + long(avcc) + 4, o.begin() + long(avcc) + 18),
        (std::vector<uint8_t>{1, 0x42, 0, 0x0A, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68}));
}

// Short tracks: a single audio frame lasts its time stamp, or for AMR at time 0 as many frames
// as its bytes hold at the bit rate; a track without access units is left out and the other
// keeps its track id; the end-time option fixes the last frame's length.
TEST(Writer3gp, DurationsOfShortTracks)
{
    zjx::testing::ScratchDir dir("writer3gp");
    struct Case {
        const char* what;
        M4OSA_UInt32 audioCts;           // one AMR access unit of 64 bytes at 12.2 kbit/s; ~0: none
        std::vector<M4OSA_UInt32> video; // frame times, ms
        M4OSA_UInt32 endTime;
        M4OSA_UInt32 audioUnits, videoMs, tracks;
    } cases[] = {
        {"AMR at time 0: two 32-byte frames", 0, {}, 0, 320, 0, 1},
        {"one audio access unit later on", 800, {}, 0, 800, 0, 1},
        {"video only, frames 0 40 120", ~0u, {0, 40, 120}, 0, 0, 200, 1},
        {"video with end time", ~0u, {0, 40, 120}, 150, 0, 150, 1},
        {"single frame beside audio at 800", 800, {0}, 0, 800, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("short.3gp");
        {
            Writer w(out);
            ASSERT_EQ(w.addAudio(M4SYS_kAMR, 8000, {}, 12200), M4NO_ERROR);
            ASSERT_EQ(w.addVideo(M4SYS_kH263, 176, 144, {}), M4NO_ERROR);
            if (c.endTime != 0) {
                M4OSA_UInt32 end = c.endTime;
                ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kVideoEndTime, &end), M4NO_ERROR);
            }
            ASSERT_EQ(w.g->pFctStartWriting(w.w), M4NO_ERROR);
            const uint8_t bytes[64] = {0x3C};
            if (c.audioCts != ~0u) {
                ASSERT_EQ(w.put(1, bytes, 64, c.audioCts), M4NO_ERROR);
            }
            for (M4OSA_UInt32 t : c.video) {
                ASSERT_EQ(w.put(2, bytes, 10, t), M4NO_ERROR);
            }
            ASSERT_EQ(w.close(), M4NO_ERROR);
        }
        const std::vector<uint8_t> b = readFile(out);
        const std::string s(b.begin(), b.end());
        M4OSA_UInt32 tracks = 0;
        for (size_t at = s.find("tkhd"); at != std::string::npos; at = s.find("tkhd", at + 4)) {
            tracks++;
            const M4OSA_UInt32 id = be32(b, at + 16);
            const size_t mdhd = s.find("mdhd", at);
            if (id == 1) {
                EXPECT_EQ(be32(b, mdhd + 20), c.audioUnits);
            } else {
                EXPECT_EQ(id, 2u);
                EXPECT_EQ(be32(b, mdhd + 20), c.videoMs);
            }
        }
        EXPECT_EQ(tracks, c.tracks);
        EXPECT_EQ(be32(b, s.find("mvhd") + 100), 3u); // next track id
    }
}

// The file-type, signature and interleave options: a custom type box moves the media data,
// the signature carries the given string and the short tag padded with zeros, the parser and
// ffprobe read the file; interleaving needs both tracks and holds audio behind video.
TEST(Writer3gp, OptionsShapeTheFile)
{
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("writer3gp");
    const std::string out = dir.file("options.3gp");
    {
        Writer w(out);
        M4WRITER_FtypBox ftyp{brand("3gp4"), 0x200, 2, {brand("3gp4"), brand("isom")}};
        ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kFtypBox, &ftyp), M4NO_ERROR);
        M4OSA_UInt32 size = 0;
        ASSERT_EQ(w.g->pFctGetOption(w.w, M4WRITER_kFileSize, &size), M4NO_ERROR);
        EXPECT_EQ(size, 234u + 8u);
        char text[17] = "0123456789ABCDEF";
        ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kEmbeddedString, text), M4NO_ERROR);
        char tag[] = "tag";
        ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kIntegrationTag, tag), M4NO_ERROR);
        ASSERT_EQ(w.addAudio(M4SYS_kAMR, 8000, {'A', 'B', 'C', 'D', 9, 0x81, 0xFF, 7, 1}, 12200),
            M4NO_ERROR);
        ASSERT_EQ(w.g->pFctSetOption(w.w, M4WRITER_kFtypBox, &ftyp), M4ERR_STATE);
        ASSERT_EQ(w.g->pFctStartWriting(w.w), M4NO_ERROR);
        uint8_t frame[32] = {0x3C};
        for (M4OSA_UInt32 i = 0; i < 3; i++) {
            frame[1] = uint8_t(i);
            ASSERT_EQ(w.put(1, frame, 32, i * 320), M4NO_ERROR);
        }
        ASSERT_EQ(w.close(), M4NO_ERROR);
    }
    const std::vector<uint8_t> b = readFile(out);
    const std::string s(b.begin(), b.end());
    EXPECT_EQ(s.substr(4, 8), "ftyp3gp4");
    EXPECT_EQ(s.substr(28, 4), "mdat");
    EXPECT_EQ(be32(b, 24), 8u + 96u);
    const size_t skip = s.find("skip");
    EXPECT_EQ(s.substr(skip + 4, 30), "0123456789ABCDEF 0.0.0 -- tag" + std::string(1, '\0'));
    EXPECT_EQ(std::string(b.end() - 57, b.end()), std::string(57, '\0'));
    // The damr box: vendor and mode set from the configuration, version and period 0, and
    // two frames per sample from the 320-tick spacing.
    const size_t damr = s.find("damr");
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(damr) + 4, b.begin() + long(damr) + 13),
        (std::vector<uint8_t>{'A', 'B', 'C', 'D', 0, 0x81, 0xFF, 0, 2}));
    EXPECT_EQ(
        run(ffprobe + " -v error -show_entries format_tags=major_brand -of csv=p=0 '" + out + "'"),
        "3gp4\n");
    OpenedFile f(b);
    ASSERT_EQ(f.openResult, 0u);
    for (M4OSA_UInt32 i = 0; i < 3; i++) {
        M43GPR_AccessUnit au{};
        ASSERT_EQ(M43GPR_getNextAu(f.parser, &au), 0u);
        ASSERT_EQ(au.size, 32u);
        EXPECT_EQ(au.data[1], i);
        EXPECT_EQ(au.time, M4OSA_Int32(i * 40));
    }

    // Interleaving, set on the core: refused with one track, then audio waits for video.
    Writer w(dir.file("interleave.3gp"));
    M4OSA_Context core = *static_cast<M4OSA_Context*>(w.w);
    M4WRITER_OptionValue on{0, 1};
    ASSERT_EQ(w.addAudio(M4SYS_kAMR, 8000, {}, 12200), M4NO_ERROR);
    EXPECT_EQ(M4MP4W_setOption(core, M4MP4W_interleave, &on), M4ERR_STATE);
    ASSERT_EQ(w.addVideo(M4SYS_kH263, 176, 144, {}), M4NO_ERROR);
    ASSERT_EQ(M4MP4W_setOption(core, M4MP4W_interleave, &on), M4NO_ERROR);
    ASSERT_EQ(w.g->pFctStartWriting(w.w), M4NO_ERROR);
    const uint8_t bytes[32] = {0x3C};
    EXPECT_EQ(w.put(1, bytes, 32, 0), M4OSA_ERR(0x41100001));
    EXPECT_EQ(w.close(), M4NO_ERROR);
}

} // namespace
