// The ASF parser and reader: files written by ffmpeg read through the reader tables, stream
// handlers, every access unit's size and time checked against ffprobe's packets, jumps by time;
// damaged headers refused without reading past the end of the bytes.
#include "asf_walk.h"

#include "../mp4parser/ffprobe_truth.h"

#include "M4MDP_API.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

using asftest::Unit;
using asftest::Walk;
using mp4test::readFile;
using mp4test::run;

namespace {

using Bytes = std::vector<uint8_t>;

struct Probed {
    long long dts;
    uint32_t size;
    bool key;
};

struct Files {
    Bytes av;    // wmav2 + wmv2
    Bytes audio; // wmav2 stereo only
    std::string audioPath;
    std::vector<std::vector<Probed>> avTruth; // by ffprobe's stream index
    std::vector<std::vector<Probed>> audioTruth;
};

// ffprobe's packets: one per media object, time in ms (the streams' time base is 1/1000).
std::vector<std::vector<Probed>> probe(const std::string& ffprobe, const std::string& path)
{
    std::vector<std::vector<Probed>> out;
    std::stringstream in(run(ffprobe
        + " -v error -show_entries packet=stream_index,pts,size,flags -of csv=p=0 '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
        unsigned index = 0, size = 0;
        long long pts = 0;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%u,%lld,%u,%7s", &index, &pts, &size, flags) != 4) {
            ADD_FAILURE() << "ffprobe line " << line;
            continue;
        }
        if (out.size() <= index) {
            out.resize(index + 1);
        }
        out[index].push_back({pts, size, flags[0] == 'K'});
    }
    return out;
}

// Fails the test, naming the package, when ffmpeg is missing.
void makeFiles(Files& out)
{
    {
        ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
        ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
        static zjx::testing::ScratchDir dir("asfreader");
        const std::string av = dir.file("av.asf");
        const std::string audio = dir.file("audio.asf");
        run(ffmpeg
            + " -v error -y -f lavfi -i sine=frequency=440:duration=2 -f lavfi -i "
              "testsrc=size=176x144:rate=15:duration=2 -c:a wmav2 -b:a 64k -c:v wmv2 "
              "-b:v 200k -metadata title=Asf -f asf '"
            + av + "'");
        run(ffmpeg
            + " -v error -y -f lavfi -i sine=frequency=440:duration=2 -c:a wmav2 -ac 2 "
              "-metadata title='Wma Title' -metadata artist=Someone -f asf '"
            + audio + "'");
        out.audioPath = audio;
        out.av = readFile(av);
        out.audio = readFile(audio);
        out.avTruth = probe(ffprobe, av);
        out.audioTruth = probe(ffprobe, audio);
    }
}

const Files& files()
{
    static Files f;
    static bool made = false;
    if (!made) {
        made = true;
        makeFiles(f);
    }
    return f;
}

// Access units of one frame (same time) put together, as the video decoder shell does.
struct Frame {
    uint32_t size;
    double cts;
    uint32_t objectSize;
};

std::vector<Frame> frames(const std::vector<Unit>& units)
{
    std::vector<Frame> out;
    for (const Unit& u : units) {
        // The first piece after fillAuStruct is at 0, the rest of its frame at the frame's time.
        if (!out.empty() && out.back().size < out.back().objectSize) {
            out.back().size += u.size;
        } else {
            out.push_back({u.size, u.cts, u.maxsize});
        }
    }
    return out;
}

M4_StreamHandler* byKind(Walk& w, M4OSA_UInt32 kind)
{
    for (size_t i = 0; i < w.handlers.size(); ++i) {
        if (w.kinds[i] == kind) {
            return w.handlers[i];
        }
    }
    return nullptr;
}

// The stream's first access unit read: the first one after fillAuStruct is at 0 wherever it
// is, so a jump is tried only once it has been read.
testing::AssertionResult firstUnitRead(Walk& w, M4_StreamHandler* s, M4_AccessUnit& au)
{
    if (!s)
        return testing::AssertionFailure() << "no such stream";
    if (const M4OSA_ERR e = w.g->m_pFctFillAuStruct(w.reader, s, &au); e != M4NO_ERROR)
        return testing::AssertionFailure() << "fillAuStruct returned " << e;
    if (const M4OSA_ERR e = w.d->m_pFctGetNextAu(w.reader, s, &au); e != M4NO_ERROR)
        return testing::AssertionFailure() << "getNextAu returned " << e;
    return testing::AssertionSuccess();
}

TEST(AsfReader, AudioAndVideoUnitsMatchFfprobe)
{
    const Files& f = files();
    Walk w(f.av);
    ASSERT_EQ(w.openResult, M4NO_ERROR);
    ASSERT_EQ(w.handlers.size(), 2u);
    EXPECT_EQ(w.streamAnswers.back(), M4WAR_NO_MORE_STREAM);
    // Audio comes first.
    ASSERT_EQ(w.kinds[0], M4READER_kMediaFamilyAudio);
    M4_StreamHandler* a = byKind(w, M4READER_kMediaFamilyAudio);
    M4_StreamHandler* v = byKind(w, M4READER_kMediaFamilyVideo);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(a->m_streamType, M4DA_StreamTypeAudioWma);
    EXPECT_EQ(v->m_streamType, M4DA_StreamTypeVideoWmv);
    const auto* vh = reinterpret_cast<M4_VideoStreamHandler*>(v);
    EXPECT_EQ(vh->m_videoWidth, 176u);
    EXPECT_EQ(vh->m_videoHeight, 144u);
    const auto* ah = reinterpret_cast<M4_AudioStreamHandler*>(a);
    EXPECT_EQ(ah->m_samplingFrequency, 44100u);
    EXPECT_EQ(ah->m_nbChannels, 1u);
    EXPECT_EQ(ah->m_byteSampleSize, 2u);
    EXPECT_EQ(ah->m_byteFrameLength, 2048u);
    EXPECT_EQ(a->m_maxAUSize, 4096u);
    // The decoder configurations: WAVEFORMATEX (tag 0x161) and BITMAPINFOHEADER ("WMV2").
    ASSERT_GE(a->m_decoderSpecificInfoSize, 18);
    EXPECT_EQ(a->m_pDecoderSpecificInfo[0] | (a->m_pDecoderSpecificInfo[1] << 8), 0x161);
    ASSERT_GE(v->m_decoderSpecificInfoSize, 40);
    EXPECT_EQ(std::memcmp(v->m_pDecoderSpecificInfo + 16, "WMV2", 4), 0);

    // ffprobe: stream 0 video, stream 1 audio; times in ms.
    const auto& vt = f.avTruth[0];
    const auto& at = f.avTruth[1];
    M4OSA_ERR end = 0;
    const std::vector<Unit> au = w.units(a, &end);
    EXPECT_EQ(end, M4ERR_ASFR_END_OF_DATA);
    ASSERT_EQ(au.size(), at.size());
    for (size_t i = 0; i < au.size(); ++i) {
        EXPECT_EQ(au[i].size, at[i].size) << i;
        // The first unit after fillAuStruct is at 0.
        EXPECT_EQ(au[i].cts, i == 0 ? 0.0 : double(at[i].dts)) << i;
    }
    const std::vector<Frame> vf = frames(w.units(v, &end));
    EXPECT_EQ(end, M4ERR_ASFR_END_OF_DATA);
    ASSERT_EQ(vf.size(), vt.size());
    for (size_t i = 0; i < vf.size(); ++i) {
        EXPECT_EQ(vf[i].size, vt[i].size) << i;
        EXPECT_EQ(vf[i].objectSize, vt[i].size) << i;
        if (i != 0) {
            EXPECT_EQ(vf[i].cts, double(vt[i].dts)) << i;
        }
    }

    M4OSA_Int32 duration = 0;
    EXPECT_EQ(w.g->m_pFctGetOption(w.reader, M4READER_kOptionID_Duration, &duration), M4NO_ERROR);
    EXPECT_NEAR(duration, 2000, 150);
    M4OSA_UInt8 hasVideo = 0;
    EXPECT_EQ(w.g->m_pFctGetOption(w.reader, 0x41000019, &hasVideo), M4NO_ERROR);
    EXPECT_EQ(hasVideo, 1);
    M4OSA_UInt32 unknown = 0;
    EXPECT_EQ(w.g->m_pFctGetOption(w.reader, 0x41000099, &unknown), M4ERR_BAD_OPTION_ID);
    EXPECT_EQ(w.g->m_pFctGetOption(w.reader, M4READER_kOptionID_Copyright, &unknown),
        M4OSA_ERR(0x8000000A));
}

TEST(AsfReader, ContentDescriptionsAreTheRawObjects)
{
    const Files& f = files();
    Walk w(f.av);
    ASSERT_EQ(w.openResult, M4NO_ERROR);
    struct {
        M4OSA_UInt8* plain;
        M4OSA_UInt32 plainSize;
        M4OSA_UInt8* extended;
        M4OSA_UInt32 extendedSize;
    } both{};
    ASSERT_EQ(w.g->m_pFctGetOption(w.reader, 0x41000012, &both), M4NO_ERROR);
    // ffmpeg writes the title into the content description object: GUID 75B22633-...
    ASSERT_GE(both.plainSize, 34u);
    const Bytes guid = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    EXPECT_EQ(std::memcmp(both.plain, guid.data(), 8), 0);
    uint32_t size = 0;
    std::memcpy(&size, both.plain + 16, 4);
    EXPECT_EQ(size, both.plainSize);
    // The title "Asf" in UTF-16LE is in it.
    const Bytes title = {'A', 0, 's', 0, 'f', 0};
    EXPECT_NE(std::search(both.plain, both.plain + both.plainSize, title.begin(), title.end()),
        both.plain + both.plainSize);
    M4OSA_free(both.plain);
    M4OSA_free(both.extended);
}

TEST(AsfReader, JumpsByTimeLandOnPayloadsOfThatTime)
{
    const Files& f = files();
    const auto& at = f.audioTruth[0];
    Walk w(f.audio);
    ASSERT_EQ(w.openResult, M4NO_ERROR);
    ASSERT_EQ(w.handlers.size(), 1u);
    M4_StreamHandler* a = w.handlers[0];
    EXPECT_EQ(reinterpret_cast<M4_AudioStreamHandler*>(a)->m_nbChannels, 2u);
    M4_AccessUnit au{};
    ASSERT_TRUE(firstUnitRead(w, a, au));
    EXPECT_EQ(au.m_CTS, 0.0);
    for (M4OSA_Int32 target : {1000, 300, 1500, 0}) {
        M4OSA_Int32 t = target;
        ASSERT_EQ(w.g->m_pFctJump(w.reader, a, &t), M4NO_ERROR) << target;
        ASSERT_EQ(w.d->m_pFctGetNextAu(w.reader, a, &au), M4NO_ERROR) << target;
        // The unit read next is an audio frame ffprobe lists, near the target.
        bool listed = false;
        for (const auto& p : at) {
            listed = listed || (double(p.dts) == au.m_CTS && p.size == au.m_size);
        }
        EXPECT_TRUE(listed || au.m_CTS == 0.0) << target << " " << au.m_CTS;
        EXPECT_NEAR(au.m_CTS, target, 200.0) << target;
    }
    M4OSA_Int32 beyond = 100000;
    EXPECT_EQ(w.g->m_pFctJump(w.reader, a, &beyond), M4OSA_ERR(0x40000003));
    EXPECT_EQ(w.g->m_pFctReset(w.reader, a), M4NO_ERROR);
    ASSERT_EQ(w.d->m_pFctGetNextAu(w.reader, a, &au), M4NO_ERROR);
    EXPECT_EQ(au.m_CTS, double(at[0].dts));
    EXPECT_EQ(au.m_size, at[0].size);
}

// The video stream of ffmpeg's file (it has a simple index) jumps onto key frames.
TEST(AsfReader, VideoJumpsLandOnKeyFrames)
{
    const Files& f = files();
    const auto& vt = f.avTruth[0];
    Walk w(f.av);
    ASSERT_EQ(w.openResult, M4NO_ERROR);
    M4_StreamHandler* v = byKind(w, M4READER_kMediaFamilyVideo);
    M4_AccessUnit au{};
    ASSERT_TRUE(firstUnitRead(w, v, au));
    for (M4OSA_Int32 target : {1000, 1500, 200}) {
        M4OSA_Int32 t = target;
        ASSERT_EQ(w.g->m_pFctJump(w.reader, v, &t), M4NO_ERROR) << target;
        ASSERT_EQ(w.d->m_pFctGetNextAu(w.reader, v, &au), M4NO_ERROR) << target;
        EXPECT_EQ(au.m_CTS, double(t)) << target;
        bool key = false;
        for (const Probed& p : vt) {
            key = key || (double(p.dts) == au.m_CTS && p.key && p.size == au.m_maxsize);
        }
        EXPECT_TRUE(key) << target << " landed at " << au.m_CTS;
    }
}

std::string fromUtf16(const M4MDP_MetaDataString& s)
{
    std::string out;
    for (M4OSA_UInt32 i = 0; s.m_pString != nullptr && i + 1 < s.m_length; i += 2) {
        if (s.m_pString[i] == 0 && s.m_pString[i + 1] == 0) {
            break;
        }
        out.push_back(char(s.m_pString[i]));
    }
    return out;
}

// The media data provider bound to this reader types ffmpeg's audio file and reads its title
// and artist from the content description the reader hands over.
TEST(AsfReader, MediaDataProviderReadsThroughTheReader)
{
    const Files& f = files();
    M4MDP_setAsfReader(M4READER_ASF_getInterfaces);
    M4OSA_Context p = nullptr;
    ASSERT_EQ(M4MDP_init(&p, reinterpret_cast<const M4OSA_Char*>(f.audioPath.c_str()),
                  &M4OSA_kFileReaderOps),
        M4NO_ERROR);
    M4MDP_MediaType t = 0;
    EXPECT_EQ(M4MDP_getMediaType(p, &t), M4NO_ERROR);
    EXPECT_EQ(t, M4MDP_kMediaTypeASF);
    M4_StreamType audio = 0, video = 0;
    EXPECT_EQ(M4MDP_getStreamsType(p, &audio, &video), M4NO_ERROR);
    EXPECT_EQ(audio, M4DA_StreamTypeAudioWma);
    M4MDP_MetaDataFields merged;
    ASSERT_EQ(M4MDP_getMetadata(p, &merged), M4NO_ERROR);
    EXPECT_EQ(fromUtf16(merged.m_pTitle), "Wma Title");
    EXPECT_EQ(fromUtf16(merged.m_pArtist), "Someone");
    EXPECT_EQ(M4MDP_close(p), M4NO_ERROR);
    EXPECT_EQ(M4MDP_cleanUp(p), M4NO_ERROR);
    M4MDP_setAsfReader(nullptr);
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = uint8_t(v >> (8 * i));
    }
}

size_t find(const Bytes& b, const Bytes& guid)
{
    return size_t(std::search(b.begin(), b.end(), guid.begin(), guid.end()) - b.begin());
}

// Without a simple index a jump is estimated from the packet count and scanned from there for a
// key frame. Coming back from later in the file, the video lands on a key frame at or before the
// time asked for in the last data packet that holds one, also where the estimate went back too
// far and the forward scan passed the time (a busy first half of large pictures, a still second
// half of small ones, a key frame every third of a second; the index cut off).
TEST(AsfReader, VideoJumpsBackWithoutAnIndexLandOnTheLastKeyFrameBefore)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    static zjx::testing::ScratchDir dir("asfnoindex");
    const std::string path = dir.file("busy_then_still.asf");
    run(ffmpeg
        + " -v error -y -filter_complex \"testsrc2=s=176x144:r=15:d=2,noise=alls=80:allf=t[a];"
          "color=c=gray:s=176x144:r=15:d=2[b];[a][b]concat=n=2:v=1[v]\" -map \"[v]\" -c:v wmv2 "
          "-g 5 -q:v 3 -f asf '"
        + path + "'");
    Bytes b = readFile(path);
    const Bytes fileProps = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11};
    const Bytes dataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00,
        0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const size_t fp = find(b, fileProps);
    const size_t at = find(b, dataObject);
    ASSERT_LT(fp + 100, b.size());
    ASSERT_LT(at + 50, b.size());
    auto le = [&](size_t from, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            v |= uint64_t(b[from + i]) << (8 * i);
        }
        return v;
    };
    const uint64_t packetSize = le(fp + 96, 4);
    const uint64_t firstPacket = at + 50;
    const uint64_t size = le(at + 16, 8);
    ASSERT_GT(packetSize, 0u);
    ASSERT_LT(at + size, b.size()); // ffmpeg's simple index follows the data
    b.resize(at + size);

    // ffprobe's key frames: time and the data packet the frame starts in.
    std::vector<std::pair<long long, uint64_t>> keys;
    std::stringstream in(
        run(ffprobe + " -v error -show_entries packet=pts,pos,flags -of csv=p=0 '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
        long long pts = 0, pos = 0;
        char flags[8] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lld,%7s", &pts, &pos, flags), 3) << line;
        if (flags[0] == 'K') {
            keys.emplace_back(pts, (uint64_t(pos) - firstPacket) / packetSize);
        }
    }
    ASSERT_GT(keys.size(), 8u);

    Walk w(b);
    ASSERT_EQ(w.openResult, M4NO_ERROR);
    M4_StreamHandler* v = byKind(w, M4READER_kMediaFamilyVideo);
    M4_AccessUnit au{};
    ASSERT_TRUE(firstUnitRead(w, v, au));
    for (M4OSA_Int32 target : {3500, 3100, 2900, 2500, 2100, 1800, 1200, 500}) {
        M4OSA_Int32 t = 3600;
        ASSERT_EQ(w.g->m_pFctJump(w.reader, v, &t), M4NO_ERROR) << target;
        t = target;
        ASSERT_EQ(w.g->m_pFctJump(w.reader, v, &t), M4NO_ERROR) << target;
        ASSERT_EQ(w.d->m_pFctGetNextAu(w.reader, v, &au), M4NO_ERROR) << target;
        EXPECT_EQ(au.m_CTS, double(t)) << target;
        EXPECT_LE(t, target);
        uint64_t landed = 0, last = 0;
        bool key = false;
        for (const auto& [time, packet] : keys) {
            if (time == t) {
                key = true;
                landed = packet;
            }
            if (time <= target) {
                last = packet;
            }
        }
        EXPECT_TRUE(key) << "jump back to " << target << " landed at " << t;
        EXPECT_EQ(landed, last) << "jump back to " << target << " landed at " << t;
    }
}

// Damaged copies of ffmpeg's audio file: each refused as not ASF, no read past the bytes (the
// reader over memory answers with what is there; ASan sees any overrun of the parser's own).
TEST(AsfReader, DamagedHeadersAreRefused)
{
    const Bytes& good = files().audio;
    const Bytes fileProps = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11};
    const Bytes streamProps = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11};
    const Bytes extension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11};
    const size_t ext = find(good, extension);
    ASSERT_LT(ext, good.size());
    const size_t fp = find(good, fileProps);
    const size_t sp = find(good, streamProps);
    ASSERT_LT(fp, good.size());
    ASSERT_LT(sp, good.size());
    struct Case {
        const char* name;
        void (*damage)(Bytes&, size_t fp, size_t sp);
    } cases[] = {
        {"header size past the end", [](Bytes& b, size_t, size_t) { put32(b, 16, 0x7FFFFFF0); }},
        {"header size equal to the file",
            [](Bytes& b, size_t, size_t) { put32(b, 16, uint32_t(b.size())); }},
        {"file properties of 105 bytes",
            [](Bytes& b, size_t fp, size_t) { put32(b, fp + 16, 105); }},
        {"zero packet size", [](Bytes& b, size_t fp, size_t) { put32(b, fp + 96, 0); }},
        {"packet size past the end",
            [](Bytes& b, size_t fp, size_t) { put32(b, fp + 96, 0x7FFFFFFF); }},
        {"stream properties of 77 bytes",
            [](Bytes& b, size_t, size_t sp) { put32(b, sp + 16, 77); }},
        {"stream properties past the end",
            [](Bytes& b, size_t, size_t sp) { put32(b, sp + 16, 0x7FFFFF00); }},
        {"type-specific data past the end",
            [](Bytes& b, size_t, size_t sp) { put32(b, sp + 64, 0x7FFFFF00); }},
        {"no header object", [](Bytes& b, size_t, size_t) { b[0] ^= 0xFF; }},
        {"cut inside the header", [](Bytes& b, size_t, size_t sp) { b.resize(sp + 40); }},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        c.damage(bad, fp, sp);
        Walk w(bad);
        EXPECT_EQ(w.openResult, M4ERR_ASFR_NOT_ASF) << c.name;
    }
    // A header extension smaller than its own fields ends the walk instead of being read again.
    for (uint32_t size : {0u, 30u}) {
        Bytes bad = good;
        put32(bad, ext + 16, size);
        Walk w(bad);
        EXPECT_EQ(w.openResult, M4ERR_ASFR_NOT_ASF) << size;
    }
    // One claiming gigabytes: its walk ends at the end of the file, a few reads past its last
    // object, instead of stepping through the claimed size; a size that cannot be sought past
    // still refuses the header.
    for (uint32_t size : {0xFFFFFFF0u, 0x7FFFFF00u}) {
        Bytes bad = good;
        put32(bad, ext + 16, size);
        Walk w(bad);
        EXPECT_LT(w.file.reads, 2000) << size;
        if (size == 0xFFFFFFF0u) {
            EXPECT_EQ(w.openResult, M4ERR_ASFR_NOT_ASF);
        }
    }
}

// A file properties object whose packet count is far beyond what the data holds (2^64 - 1, and
// 2^40): a jump that estimates packets from it stays inside the data (ffprobe's times) and
// reads a unit ffprobe lists.
TEST(AsfReader, JumpsWithAnImpossiblePacketCountStayInTheData)
{
    const Files& f = files();
    const Bytes fileProps = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11};
    const size_t fp = find(f.audio, fileProps);
    ASSERT_LT(fp, f.audio.size());
    const auto& at = f.audioTruth[0];
    for (uint64_t count : {~0ull, 1ull << 40}) {
        SCOPED_TRACE(count);
        Bytes bad = f.audio;
        put32(bad, fp + 56, uint32_t(count));
        put32(bad, fp + 60, uint32_t(count >> 32));
        Walk w(bad);
        ASSERT_EQ(w.openResult, M4NO_ERROR);
        ASSERT_EQ(w.handlers.size(), 1u);
        M4_StreamHandler* a = w.handlers[0];
        M4_AccessUnit au{};
        ASSERT_TRUE(firstUnitRead(w, a, au));
        for (M4OSA_Int32 target : {1500, 300}) {
            M4OSA_Int32 t = target;
            const M4OSA_ERR jumped = w.g->m_pFctJump(w.reader, a, &t);
            EXPECT_TRUE(jumped == M4NO_ERROR || jumped == M4OSA_ERR(0x40000003)) << jumped;
            if (w.d->m_pFctGetNextAu(w.reader, a, &au) != M4NO_ERROR) {
                continue; // at the end of the data
            }
            bool listed = false;
            for (const auto& p : at) {
                listed = listed || (double(p.dts) == au.m_CTS && p.size == au.m_size);
            }
            EXPECT_TRUE(listed || au.m_CTS == 0.0) << target << " " << au.m_CTS;
        }
    }
}

// Hand-built packets: a multiple-payload packet of video, audio, video payloads and a
// compressed payload of three sub-payloads 20 ms apart, read through the parser calls.
TEST(AsfPackets, MultipleAndCompressedPayloads)
{
    // Take the header of ffmpeg's A/V file and put our own packets in its data object.
    const Files& f = files();
    Walk probe(f.av);
    ASSERT_EQ(probe.openResult, M4NO_ERROR);
    const Bytes dataGuid = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    const size_t data = find(f.av, dataGuid);
    ASSERT_LT(data, f.av.size());
    const Bytes fileProps = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11};
    const size_t fp = find(f.av, fileProps);
    uint32_t P = 0, preroll = 0;
    std::memcpy(&P, f.av.data() + fp + 96, 4);
    std::memcpy(&preroll, f.av.data() + fp + 80, 4);
    M4_StreamHandler* vh = byKind(probe, M4READER_kMediaFamilyVideo);
    M4_StreamHandler* ah = byKind(probe, M4READER_kMediaFamilyAudio);
    ASSERT_NE(vh, nullptr);
    const uint8_t vs = uint8_t(vh->m_streamId), as = uint8_t(ah->m_streamId);

    Bytes file(f.av.begin(), f.av.begin() + long(data) + 50);
    auto packet = [&](Bytes body, uint8_t lengthFlags) {
        Bytes p = {0x82, 0, 0, lengthFlags, 0x5D}; // 2 bytes of error correction
        // property flags 0x5D: replicated length type 1, offset type 3, object number type 1,
        // stream number type 1; no packet length, padding length type 0, send time, duration
        p.insert(p.end(), {0, 0, 0, 0, 0, 0});
        p.insert(p.end(), body.begin(), body.end());
        p.resize(P, 0);
        file.insert(file.end(), p.begin(), p.end());
    };
    auto le32 = [](uint32_t v) {
        return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    auto payload = [&](uint8_t stream, uint32_t time, Bytes bytes) {
        Bytes b = {uint8_t(0x80 | stream), 1};
        auto off = le32(0);
        b.insert(b.end(), off.begin(), off.end());
        b.push_back(8);
        auto size = le32(uint32_t(bytes.size()));
        auto pt = le32(time + preroll);
        b.insert(b.end(), size.begin(), size.end());
        b.insert(b.end(), pt.begin(), pt.end());
        b.push_back(uint8_t(bytes.size()));
        b.push_back(0);
        b.insert(b.end(), bytes.begin(), bytes.end());
        return b;
    };
    // multiple payloads: 3 payloads, 16-bit lengths
    Bytes body = {0x80 | 3};
    for (auto [s, t, n] :
        {std::tuple{vs, 40u, 5}, std::tuple{as, 41u, 7}, std::tuple{vs, 40u, 9}}) {
        auto p = payload(s, t, Bytes(size_t(n), uint8_t(n)));
        body.insert(body.end(), p.begin(), p.end());
    }
    packet(body, 0x01);
    // one compressed video payload: replicated length 1, delta 20, sub-payloads 3, 4, 5 bytes
    Bytes comp = {uint8_t(0x80 | vs), 2};
    auto pt = le32(100 + preroll);
    comp.insert(comp.end(), pt.begin(), pt.end());
    comp.push_back(1);
    comp.push_back(20);
    for (int n : {3, 4, 5}) {
        comp.push_back(uint8_t(n));
        comp.insert(comp.end(), size_t(n), uint8_t(0xC0 + n));
    }
    // a single payload fills the packet: make it exactly the payload by a packet length.
    Bytes p = {0x82, 0, 0, 0x20, 0x5D};
    const uint8_t headerLength = 5 + 1 + 4 + 2 + 1; // through the packet length byte
    const uint8_t length = uint8_t(headerLength + 6 - 1 + comp.size());
    p.push_back(length);
    p.insert(p.end(), {0, 0, 0, 0, 0, 0});
    p.insert(p.end(), comp.begin(), comp.end());
    p.resize(P, 0);
    file.insert(file.end(), p.begin(), p.end());

    Walk w(file);
    ASSERT_EQ(w.openResult, M4NO_ERROR);
    M4OSA_ERR end = 0;
    const std::vector<Unit> audio = w.units(byKind(w, M4READER_kMediaFamilyAudio), &end);
    EXPECT_EQ(end, M4ERR_ASFR_END_OF_DATA);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].size, 7u);
    const std::vector<Unit> video = w.units(byKind(w, M4READER_kMediaFamilyVideo), &end);
    EXPECT_EQ(end, M4ERR_ASFR_END_OF_DATA);
    ASSERT_EQ(video.size(), 5u);
    const uint32_t sizes[] = {5, 9, 3, 4, 5};
    const double times[] = {0, 40, 100, 120, 140}; // the first after fillAuStruct is at 0
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(video[i].size, sizes[i]) << i;
        EXPECT_EQ(video[i].cts, times[i]) << i;
    }

    // A damaged packet first (a video payload whose length runs past the packet): the video
    // stream drops it and reads on, the audio stream reports it and reads on too.
    Bytes broken = payload(vs, 10, Bytes(5, 1));
    broken[15] = 0xFF;
    broken[16] = 0xFF;
    broken.insert(broken.begin(), uint8_t(0x80 | 2));
    const size_t firstPacket = data + 50;
    packet(broken, 0x01);
    Bytes damaged(file.begin(), file.begin() + long(firstPacket));
    damaged.insert(damaged.end(), file.end() - long(P), file.end());
    damaged.insert(damaged.end(), file.begin() + long(firstPacket), file.end() - long(P));
    Walk d(damaged);
    ASSERT_EQ(d.openResult, M4NO_ERROR);
    EXPECT_EQ(d.units(byKind(d, M4READER_kMediaFamilyVideo), &end, 50).size(), 5u);
    EXPECT_EQ(end, M4ERR_ASFR_END_OF_DATA);
    M4_StreamHandler* da = byKind(d, M4READER_kMediaFamilyAudio);
    EXPECT_EQ(d.units(da, &end, 50).size(), 0u);
    EXPECT_EQ(end, M4ERR_ASFR_PARSE);
    M4_AccessUnit au{};
    ASSERT_EQ(d.d->m_pFctGetNextAu(d.reader, da, &au), M4NO_ERROR);
    EXPECT_EQ(au.m_size, 7u);
}

} // namespace
