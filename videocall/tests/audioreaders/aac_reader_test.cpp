// The AAC reader through its tables over ADTS files that ffmpeg writes (with and without an
// ID3v2 tag, mono and stereo) checked against ffprobe: every access unit's bytes and time, the
// frame count, the duration and bit rate estimate, jumps; the tags read into the fields
// ffprobe reports; ADIF and protected ADTS streams built around ffmpeg's raw frames; damaged
// and lying files refused with the parsers' errors.
#include "M4ID3_Parser.h"
#include "M4READER_AAC.h"
#include "memory_reader.h"
#include "reader_walk.h"

#include "../mp4parser/ffprobe_truth.h"

#include "M4OSA_Memory.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace audiotest;
using mp4test::md5;
using mp4test::probe;
using mp4test::readFile;
using mp4test::run;

namespace {

using Bytes = std::vector<uint8_t>;

void writeBytes(const std::string& path, const Bytes& b)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// ffprobe's format tags of a file.
std::map<std::string, std::string> probeTags(const std::string& ffprobe, const std::string& path)
{
    std::map<std::string, std::string> tags;
    std::stringstream in(
        run(ffprobe + " -v error -show_entries format_tags -of default '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("TAG:", 0) == 0) {
            const size_t eq = line.find('=');
            tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
        }
    }
    return tags;
}

// The text of a metadata field up to its first zero.
std::string text(const M4MDP_MetaDataString& s)
{
    return s.m_pString == nullptr
        ? "<none>"
        : std::string(reinterpret_cast<const char*>(s.m_pString), s.m_length).c_str();
}

struct AdtsCase {
    const char* name;
    const char* args; // ffmpeg's output options
    M4OSA_UInt32 rate;
    M4OSA_UInt32 channelConfiguration;
    bool id3v2;
};

class AdtsFiles : public ::testing::TestWithParam<AdtsCase> { };

TEST_P(AdtsFiles, UnitsMatchFfprobe)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    const AdtsCase& c = GetParam();
    zjx::testing::ScratchDir dir("adts");
    const std::string path = dir.file(c.name);
    run(ffmpeg + " -v error -y -f lavfi -i sine=frequency=1000:sample_rate="
        + std::to_string(c.rate) + ":duration=2.5 " + c.args + " -f adts '" + path + "'");
    const Bytes file = readFile(path);
    const std::vector<mp4test::StreamTruth> truth = probe(ffprobe, path);
    ASSERT_EQ(truth.size(), 1u);
    const auto& packets = truth[0].packets;
    ASSERT_GT(packets.size(), 50u);
    EXPECT_EQ(c.id3v2, file[0] == 'I');

    Walk w = walkReader(M4READER_AAC_getInterfaces, &M4OSA_kFileReaderOps, nullptr, path.c_str());
    ASSERT_EQ(w.open, 0u);
    ASSERT_EQ(w.lastStream, M4WAR_NO_MORE_STREAM);
    ASSERT_TRUE(w.gotHandler);
    const M4_StreamHandler& h = w.handler.m_basicProperties;
    EXPECT_EQ(h.m_streamType, M4DA_StreamTypeAudioAacADTS);
    EXPECT_EQ(w.handler.m_samplingFrequency, c.rate);
    // One listed element: a channel pair counts once.
    EXPECT_EQ(w.handler.m_nbChannels, 1u);
    EXPECT_EQ(w.handler.m_byteFrameLength, 1024u);
    EXPECT_EQ(h.m_decoderSpecificInfoSize, M4OSA_Int32(sizeof(M4AAC_BitstreamParams)));
    // The estimate from sampled blocks, against ffprobe's duration of the whole stream.
    const double seconds = double(packets.size()) * 1024 / c.rate;
    EXPECT_NEAR(h.m_duration, seconds * 1000, seconds * 1000 * 0.05);
    EXPECT_EQ(w.duration, h.m_duration);
    const double bitrate = double(file.size() - packets[0].pos) * 8 / seconds;
    EXPECT_NEAR(h.m_averageBitRate, bitrate, bitrate * 0.05);

    EXPECT_EQ(w.end, M4WAR_NO_MORE_AU);
    ASSERT_EQ(w.units.size(), packets.size());
    for (size_t i = 0; i < packets.size(); i++) {
        SCOPED_TRACE(i);
        const mp4test::Packet& p = packets[i];
        ASSERT_EQ(md5(file.data() + p.pos, p.size), p.md5);
        ASSERT_EQ(w.units[i].bytes.size(), p.size - 7u);
        ASSERT_EQ(0, std::memcmp(w.units[i].bytes.data(), file.data() + p.pos + 7, p.size - 7));
        ASSERT_EQ(w.units[i].cts, double((p.dts - packets[0].dts) * 1000 / truth[0].timeScale));
    }
}

INSTANTIATE_TEST_SUITE_P(Aac, AdtsFiles,
    ::testing::Values(AdtsCase{"stereo44.aac", "-ac 2 -c:a aac -b:a 96k", 44100, 2, false},
        AdtsCase{"mono22tagged.aac",
            "-ac 1 -c:a aac -b:a 32k -metadata title=Tagged -write_id3v2 1", 22050, 1, true}),
    [](const auto& info) {
        return std::string(info.param.rate == 44100 ? "Stereo" : "MonoTagged");
    });

// A reader opened on a file, its handler and unit, for the tests that drive it step by step.
struct OpenReader {
    M4READER_GlobalInterface* g = nullptr;
    M4READER_DataInterface* d = nullptr;
    M4OSA_Context r = nullptr;
    M4_StreamHandler* h = nullptr;
    M4_AccessUnit au{};
    M4OSA_ERR open = 0;

    OpenReader(const M4OSA_FileReaderOps* ops, M4OSA_Context file, const char* path)
    {
        M4READER_MediaType type = 0;
        EXPECT_EQ(M4READER_AAC_getInterfaces(&type, &g, &d), 0u);
        EXPECT_EQ(type, 9u);
        EXPECT_EQ(g->m_pFctCreate(&r), 0u);
        EXPECT_EQ(g->m_pFctSetOption(
                      r, M4READER_kOptionID_FileReaderOps, const_cast<M4OSA_FileReaderOps*>(ops)),
            0u);
        open = path != nullptr ? g->m_pFctOpen(r, const_cast<char*>(path))
                               : g->m_pFctOpenFromOpened(r, file);
    }
    M4OSA_ERR streams()
    {
        M4OSA_UInt32 family = 9;
        M4OSA_ERR e = g->m_pFctGetNextStreamHandler(r, &family, &h);
        if (e != M4NO_ERROR) {
            return e;
        }
        EXPECT_EQ(family, M4READER_kMediaFamilyAudio);
        M4_StreamHandler* again = nullptr;
        EXPECT_EQ(g->m_pFctGetNextStreamHandler(r, &family, &again), M4WAR_NO_MORE_STREAM);
        return g->m_pFctFillAuStruct(r, h, &au);
    }
    M4OSA_ERR next(M4OSA_UInt32 leftover = 0)
    {
        au.m_size = leftover;
        return d->m_pFctGetNextAu(r, h, &au);
    }
    Bytes bytes() const { return Bytes(au.m_dataAddress, au.m_dataAddress + au.m_size); }
    ~OpenReader()
    {
        if (open == M4NO_ERROR) {
            EXPECT_EQ(g->m_pFctClose(r), 0u);
        }
        EXPECT_EQ(g->m_pFctDestroy(r), 0u);
        M4OSA_free(g);
        M4OSA_free(d);
    }
};

TEST(AacReader, FirstUnitJumpsAndTags)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("adtsjump");
    const std::string path = dir.file("tone.aac");
    run(ffmpeg
        + " -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -ac 2 "
          "-c:a aac -b:a 64k -metadata title=Song -metadata artist=Someone -metadata "
          "album=Record -metadata genre=Rock -metadata track=3/12 -metadata date=2009 "
          "-write_id3v2 1 -f adts '"
        + path + "'");
    const auto packets = probe(ffprobe, path)[0].packets;
    const Bytes file = readFile(path);
    auto payload = [&](size_t k) {
        return Bytes(
            file.begin() + packets[k].pos + 7, file.begin() + packets[k].pos + packets[k].size);
    };
    OpenReader o(&M4OSA_kFileReaderOps, nullptr, path.c_str());
    ASSERT_EQ(o.open, 0u);
    ASSERT_EQ(o.streams(), 0u);

    // The handler's user data holds the first unit; the stream is back at its start.
    const auto* user = static_cast<M4READER_AudioSbrUserdata*>(o.h->m_pUserData);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->m_pFirstAU->m_size, packets[0].size - 7u);
    ASSERT_EQ(o.next(), 0u);
    EXPECT_EQ(o.au.m_CTS, 0.0);
    EXPECT_EQ(o.bytes(), payload(0));

    // A jump reports the time asked for and lands on a frame near it (the average frame size
    // of the estimate moves the file); later times count on from the time asked for.
    M4OSA_Int32 at = 2000;
    ASSERT_EQ(o.g->m_pFctJump(o.r, o.h, &at), 0u);
    EXPECT_EQ(at, 2000);
    ASSERT_EQ(o.next(), 0u);
    const double frameMs = 1024 * 1000.0 / 44100;
    EXPECT_NEAR(o.au.m_CTS, 2000, frameMs);
    size_t landed = packets.size();
    for (size_t k = 0; k < packets.size(); k++) {
        if (payload(k) == o.bytes()) {
            landed = k;
        }
    }
    ASSERT_LT(landed, packets.size());
    EXPECT_NEAR(double(landed) * frameMs, 2000, 10 * frameMs);
    const double cts = o.au.m_CTS;
    ASSERT_EQ(o.next(), 0u);
    EXPECT_EQ(o.bytes(), payload(landed + 1));
    EXPECT_EQ(o.au.m_CTS, std::floor((std::round(cts / frameMs) + 1) * frameMs));

    // Beyond the duration: the file is back at its start.
    at = 100000;
    EXPECT_EQ(o.g->m_pFctJump(o.r, o.h, &at), M4WAR_AAC_SEEK_BEYOND_END);
    ASSERT_EQ(o.next(), 0u);
    EXPECT_EQ(o.au.m_CTS, 0.0);
    EXPECT_EQ(o.bytes(), payload(0));
    ASSERT_EQ(o.next(), 0u);
    ASSERT_EQ(o.g->m_pFctReset(o.r, o.h), 0u);
    ASSERT_EQ(o.next(), 0u);
    EXPECT_EQ(o.bytes(), payload(0));

    // The ID3v2 tag ffmpeg wrote, read into the fields ffprobe reports.
    auto tags = probeTags(ffprobe, path);
    M4READER_Id3Tags raw{};
    ASSERT_EQ(o.g->m_pFctGetOption(o.r, M4READER_kOptionID_Metadata, &raw), 0u);
    EXPECT_EQ(raw.m_pId3v1, nullptr);
    EXPECT_EQ(raw.m_id3v1Size, 0u);
    ASSERT_NE(raw.m_pId3v2, nullptr);
    EXPECT_EQ(raw.m_id3v2Size, M4OSA_UInt32(packets[0].pos));
    M4MDP_MetaDataFields f{};
    M4READER_Buffer v2{raw.m_pId3v2, raw.m_id3v2Size};
    ASSERT_EQ(M4ID3_parseTagID3V2(&v2, &f), 0u);
    EXPECT_EQ(text(f.m_pTitle), tags["title"]);
    EXPECT_EQ(text(f.m_pArtist), tags["artist"]);
    EXPECT_EQ(text(f.m_pAlbum), tags["album"]);
    EXPECT_EQ(text(f.m_pGenre), tags["genre"]);
    EXPECT_EQ(text(f.m_pYear), tags["date"]);
    EXPECT_EQ(std::to_string(f.m_trackNumber), tags["track"].substr(0, tags["track"].find('/')));
    M4ID3_FreeMetaDataFields(&f);
    M4OSA_free(raw.m_pId3v2);
    M4READER_Buffer v1{};
    EXPECT_EQ(o.g->m_pFctGetOption(o.r, M4READER_AAC_kOptionID_Id3v1, &v1), 0u);
    EXPECT_EQ(v1.m_pData, nullptr);
    EXPECT_EQ(v1.m_uiBufferSize, 0u);
    M4_StreamType type = -1;
    EXPECT_EQ(o.g->m_pFctGetOption(o.r, M4READER_AAC_kOptionID_StreamType, &type), 0u);
    EXPECT_EQ(type, M4DA_StreamTypeAudioAacADTS);
    M4OSA_UInt32 protectionAbsent = 9;
    EXPECT_EQ(o.g->m_pFctGetOption(o.r, M4READER_kOptionID_AacFrameGap, &protectionAbsent), 0u);
    EXPECT_EQ(protectionAbsent, 1u);
    EXPECT_EQ(o.g->m_pFctGetOption(o.r, 0x41000099, &type), M4ERR_BAD_OPTION_ID);
}

TEST(AacReader, Id3v1TagAgainstFfprobe)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("adtsv1");
    const std::string plain = dir.file("plain.aac");
    run(ffmpeg + " -v error -y -f lavfi -i sine=duration=1 -c:a aac -f adts '" + plain + "'");
    Bytes file = readFile(plain);
    const size_t frames = probe(ffprobe, plain)[0].packets.size();
    Bytes tag(128, 0);
    auto put = [&](size_t at, const std::string& s) {
        std::copy(s.begin(), s.end(), tag.begin() + long(at));
    };
    put(0, "TAG");
    put(3, "Old Title");
    put(33, "Old Artist");
    put(63, "Old Album");
    put(93, "1999");
    put(97, "a comment");
    tag[126] = 7;
    tag[127] = 17;
    file.insert(file.end(), tag.begin(), tag.end());
    const std::string path = dir.file("v1.aac");
    writeBytes(path, file);
    auto tags = probeTags(ffprobe, path);

    // The trailing tag ends the stream where the frames end.
    Walk w = walkReader(M4READER_AAC_getInterfaces, &M4OSA_kFileReaderOps, nullptr, path.c_str());
    EXPECT_EQ(w.end, M4WAR_NO_MORE_AU);
    EXPECT_EQ(w.units.size(), frames);

    OpenReader o(&M4OSA_kFileReaderOps, nullptr, path.c_str());
    ASSERT_EQ(o.open, 0u);
    ASSERT_EQ(o.streams(), 0u);
    M4READER_Id3Tags raw{};
    ASSERT_EQ(o.g->m_pFctGetOption(o.r, M4READER_kOptionID_Metadata, &raw), 0u);
    ASSERT_EQ(raw.m_id3v1Size, 128u);
    EXPECT_EQ(raw.m_pId3v2, nullptr);
    EXPECT_EQ(Bytes(raw.m_pId3v1, raw.m_pId3v1 + 128), tag);
    M4MDP_MetaDataFields f{};
    M4READER_Buffer v1{raw.m_pId3v1, 128};
    ASSERT_EQ(M4ID3_parseTagID3V1(&v1, &f), 0u);
    EXPECT_EQ(text(f.m_pTitle), tags["title"]);
    EXPECT_EQ(text(f.m_pArtist), tags["artist"]);
    EXPECT_EQ(text(f.m_pAlbum), tags["album"]);
    EXPECT_EQ(text(f.m_pYear), tags["date"]);
    EXPECT_EQ(text(f.m_pDescription), tags["comment"]);
    EXPECT_EQ(text(f.m_pGenre), tags["genre"]);
    EXPECT_EQ(std::to_string(f.m_trackNumber), tags["track"]);
    M4ID3_FreeMetaDataFields(&f);
    M4OSA_free(raw.m_pId3v1);
}

// ---- Streams built around ffmpeg's raw frames ----------------------------------------------

// The raw data blocks of an ffmpeg ADTS file (each frame without its 7-byte header).
std::vector<Bytes> rawFrames(const std::string& ffmpeg, const std::string& ffprobe,
    const zjx::testing::ScratchDir& dir, const char* seconds)
{
    const std::string path = dir.file("raw.aac");
    run(ffmpeg + " -v error -y -f lavfi -i sine=frequency=500:sample_rate=44100:duration=" + seconds
        + " -ac 2 -c:a aac -b:a 96k -f adts '" + path + "'");
    const Bytes file = readFile(path);
    std::vector<Bytes> out;
    const auto truth = probe(ffprobe, path);
    for (const auto& p : truth[0].packets) {
        out.emplace_back(file.begin() + p.pos + 7, file.begin() + p.pos + p.size);
    }
    return out;
}

Bytes adtsHeader(uint32_t frameLength, bool crc, uint32_t sfi = 4, uint32_t channels = 2)
{
    Bytes h{0xFF, uint8_t(0xF0 | (crc ? 0 : 1)), uint8_t(1 << 6 | sfi << 2 | channels >> 2),
        uint8_t((channels & 3) << 6 | frameLength >> 11), uint8_t(frameLength >> 3),
        uint8_t((frameLength & 7) << 5 | 0x1F), 0xFC};
    if (crc) {
        h.push_back(0x12);
        h.push_back(0x34);
    }
    return h;
}

// Most significant bit first.
struct BitWriter {
    Bytes out;
    int used = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            if (used % 8 == 0) {
                out.push_back(0);
            }
            out.back() |= uint8_t((v >> i & 1) << (7 - used % 8));
            used++;
        }
    }
    void align() { used = (used + 7) / 8 * 8; }
};

// An adif_header with one stereo program configuration (one channel pair element) at
// 44.1 kHz and the given bit rate, with a three-letter comment.
Bytes adifHeader(uint32_t bitrate)
{
    BitWriter b;
    for (char ch : std::string("ADIF")) {
        b.put(uint8_t(ch), 8);
    }
    b.put(0, 1); // no copyright id
    b.put(0, 1); // original/copy
    b.put(0, 1); // home
    b.put(0, 1); // constant rate
    b.put(bitrate, 23);
    b.put(0, 4);     // one program configuration
    b.put(6144, 20); // buffer fullness
    b.put(0, 4);     // element instance tag
    b.put(1, 2);     // low complexity
    b.put(4, 4);     // 44100 Hz
    b.put(1, 4);     // one front element
    b.put(0, 4);
    b.put(0, 4);
    b.put(0, 2);
    b.put(0, 3);
    b.put(0, 4);
    b.put(0, 1); // no mono mixdown
    b.put(0, 1); // no stereo mixdown
    b.put(0, 1); // no matrix mixdown
    b.put(1, 1); // the front element is a channel pair
    b.put(0, 4); // with tag 0
    b.align();
    b.put(3, 8);
    for (char ch : std::string("abc")) {
        b.put(uint8_t(ch), 8);
    }
    return b.out;
}

TEST(AacReader, AdifWindowsWithLeftovers)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("adif");
    Bytes raw;
    for (const Bytes& f : rawFrames(ffmpeg, ffprobe, dir, "1.5")) {
        raw.insert(raw.end(), f.begin(), f.end());
    }
    const uint32_t bitrate = 96000;
    const Bytes header = adifHeader(bitrate);
    Bytes file = header;
    file.insert(file.end(), raw.begin(), raw.end());
    const std::string path = dir.file("stream.adif");
    writeBytes(path, file);

    Walk w = walkReader(M4READER_AAC_getInterfaces, &M4OSA_kFileReaderOps, nullptr, path.c_str());
    ASSERT_EQ(w.open, 0u);
    ASSERT_TRUE(w.gotHandler);
    EXPECT_EQ(w.handler.m_basicProperties.m_streamType, M4DA_StreamTypeAudioAacADIF);
    EXPECT_EQ(w.handler.m_samplingFrequency, 44100u);
    EXPECT_EQ(w.handler.m_nbChannels, 1u);
    EXPECT_EQ(w.handler.m_basicProperties.m_maxAUSize, 1536u);
    EXPECT_EQ(w.handler.m_basicProperties.m_averageBitRate, M4OSA_Int32(bitrate));
    EXPECT_EQ(
        w.handler.m_basicProperties.m_duration, M4OSA_Int32(file.size() * 8 / bitrate * 1000));
    // Units of 1536 raw bytes, the last shorter, each a frame's time apart.
    EXPECT_EQ(w.end, M4WAR_NO_MORE_AU);
    ASSERT_EQ(w.units.size(), (raw.size() + 1535) / 1536);
    for (size_t i = 0; i < w.units.size(); i++) {
        SCOPED_TRACE(i);
        const size_t n = std::min<size_t>(1536, raw.size() - i * 1536);
        ASSERT_EQ(w.units[i].bytes,
            Bytes(raw.begin() + long(i * 1536), raw.begin() + long(i * 1536 + n)));
        ASSERT_EQ(w.units[i].cts, std::floor(double(i) * 1024 / 44100 * 1000));
    }

    OpenReader o(&M4OSA_kFileReaderOps, nullptr, path.c_str());
    ASSERT_EQ(o.open, 0u);
    ASSERT_EQ(o.streams(), 0u);
    const auto* params
        = reinterpret_cast<const M4AAC_BitstreamParams*>(o.h->m_pDecoderSpecificInfo);
    EXPECT_EQ(params->m_samplingFrequency, 44100u);
    EXPECT_EQ(params->m_audioObjectType, 2u);
    EXPECT_EQ(params->m_channelConfiguration, 2u);
    EXPECT_EQ(params->m_programConfig.m_commentLength, 3u);
    EXPECT_EQ(0, std::memcmp(params->m_programConfig.m_comment, "abc", 3));
    // The decoder left 100 bytes: they open the next unit, topped up behind them.
    ASSERT_EQ(o.next(), 0u);
    ASSERT_EQ(o.next(100), 0u);
    EXPECT_EQ(o.bytes(), Bytes(raw.begin() + 1436, raw.begin() + 1436 + 1536));
    // Only the start is a place to jump to.
    M4OSA_Int32 at = 500;
    EXPECT_EQ(o.g->m_pFctJump(o.r, o.h, &at), M4WAR_AAC_SEEK_BEYOND_END);
    ASSERT_EQ(o.next(), 0u);
    EXPECT_EQ(o.au.m_CTS, 0.0);
    EXPECT_EQ(o.bytes(), Bytes(raw.begin(), raw.begin() + 1536));
    M4OSA_UInt8 blocks = 0;
    EXPECT_EQ(
        o.g->m_pFctGetOption(o.r, M4READER_kOptionID_AacBlockCount, &blocks), M4ERR_AAC_NOT_SERVED);
    M4READER_Id3Tags raw3{};
    EXPECT_EQ(o.g->m_pFctGetOption(o.r, M4READER_kOptionID_Metadata, &raw3),
        M4WAR_READER_AAC_NO_METADATA);
    const M4OSA_UInt32 block = 1024;
    EXPECT_EQ(o.g->m_pFctSetOption(
                  o.r, M4READER_kOptionID_EstimateBlockSize, const_cast<M4OSA_UInt32*>(&block)),
        0u);
}

TEST(AacReader, ProtectedFramesAndStreamsThatLie)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("adtscrc");
    const std::vector<Bytes> frames = rawFrames(ffmpeg, ffprobe, dir, "0.5");
    auto stream = [&](bool crc) {
        Bytes s;
        for (const Bytes& f : frames) {
            const Bytes h = adtsHeader(uint32_t(f.size() + (crc ? 9 : 7)), crc);
            s.insert(s.end(), h.begin(), h.end());
            s.insert(s.end(), f.begin(), f.end());
        }
        return s;
    };

    // A protected header is 9 bytes: the unit is the frame length less 9.
    {
        MemoryFile m{stream(true)};
        OpenReader o(&kMemoryReaderOps, &m, nullptr);
        ASSERT_EQ(o.open, 0u);
        ASSERT_EQ(o.streams(), 0u);
        for (const Bytes& f : frames) {
            ASSERT_EQ(o.next(), 0u);
            ASSERT_EQ(o.bytes(), f);
        }
        EXPECT_EQ(o.next(), M4WAR_NO_MORE_AU);
        EXPECT_EQ(o.au.m_size, 0u);
        M4OSA_UInt32 protectionAbsent = 9;
        EXPECT_EQ(o.g->m_pFctGetOption(o.r, M4READER_kOptionID_AacFrameGap, &protectionAbsent), 0u);
        EXPECT_EQ(protectionAbsent, 0u);
        M4OSA_UInt8 blocks = 0;
        EXPECT_EQ(o.g->m_pFctGetOption(o.r, M4READER_kOptionID_AacBlockCount, &blocks), 0u);
        EXPECT_EQ(blocks, 1);
    }

    // The last frame claims more than the file holds: the stream ends before it.
    {
        Bytes s = stream(false);
        const Bytes big = adtsHeader(8000, false);
        s.insert(s.end(), big.begin(), big.end());
        s.insert(s.end(), 50, 0x11);
        MemoryFile m{s};
        Walk w = walkReader(M4READER_AAC_getInterfaces, &kMemoryReaderOps, &m, nullptr);
        EXPECT_EQ(w.end, M4WAR_NO_MORE_AU);
        EXPECT_EQ(w.units.size(), frames.size());
    }

    // A frame whose next header is damaged is not delivered.
    {
        Bytes s = stream(false);
        const size_t third = frames[0].size() + 7 + frames[1].size() + 7;
        s[third + 2] = 0x10; // profile 0: not low complexity
        MemoryFile m{s};
        Walk w = walkReader(M4READER_AAC_getInterfaces, &kMemoryReaderOps, &m, nullptr);
        EXPECT_EQ(w.end, M4ERR_ADTS_NOT_LOW_COMPLEXITY);
        ASSERT_EQ(w.units.size(), 1u);
        EXPECT_EQ(w.units[0].bytes, frames[0]);
    }

    struct Lie {
        const char* what;
        Bytes bytes;
        M4OSA_ERR open;
        M4OSA_ERR streams;
    };
    Bytes zeroLength = adtsHeader(0, false);
    zeroLength.insert(zeroLength.end(), 20000, 0);
    Bytes lone = adtsHeader(300, false);
    lone.insert(lone.end(), 5000, 0x55);
    Bytes hugeTag{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    const Bytes s = stream(false);
    hugeTag.insert(hugeTag.end(), s.begin(), s.end());
    Bytes shortAdif = adifHeader(96000);
    shortAdif.resize(3000, 0x22);
    Bytes noSync(5000, 0x47);
    const Lie lies[] = {
        {"frame lengths of zero and no sync after them", zeroLength, M4ERR_ADTS_NO_SYNC, 0},
        {"no block with two chained frames", lone, 0, M4ERR_PARAMETER},
        {"an ID3v2 size past the end", hugeTag, M4ERR_READER_AAC_UNKNOWN_CONTENT, 0},
        {"an ADIF file shorter than its header buffer", shortAdif, M4WAR_NO_DATA_YET, 0},
        {"no sync at all", noSync, M4ERR_READER_AAC_UNKNOWN_CONTENT, 0},
        {"nothing", {}, M4ERR_READER_AAC_UNKNOWN_CONTENT, 0},
    };
    for (const Lie& l : lies) {
        SCOPED_TRACE(l.what);
        MemoryFile m{l.bytes};
        OpenReader o(&kMemoryReaderOps, &m, nullptr);
        EXPECT_EQ(o.open, l.open);
        if (o.open == M4NO_ERROR) {
            EXPECT_EQ(o.streams(), l.streams);
        }
    }
}

// The content test: "ADIF" or an ADTS frame start at one of the first four bytes; an ADTS
// start only with a channel configuration below 4 and a sampling-frequency index up to 12.
TEST(AacReader, ContentTest)
{
    Bytes frames;
    for (int i = 0; i < 12; i++) {
        const Bytes h = adtsHeader(100, false);
        frames.insert(frames.end(), h.begin(), h.end());
        frames.insert(frames.end(), 93, uint8_t(i));
    }
    auto with = [&](Bytes lead, size_t patch = 0, uint8_t value = 0) {
        Bytes f = lead;
        f.insert(f.end(), frames.begin(), frames.end());
        if (patch != 0) {
            f[patch] = value;
        }
        return f;
    };
    struct Case {
        const char* what;
        Bytes file;
        M4OSA_ERR open;
        M4_StreamType type;
    };
    // The kind is fixed by the content test even when the parser then refuses the file.
    Bytes adifLead{'x', 'A', 'D', 'I', 'F'};
    adifLead.resize(6000, 0);
    const Case cases[] = {
        {"a frame at the start", with({}), 0, M4DA_StreamTypeAudioAacADTS},
        {"a frame at the fourth byte", with({0, 0, 0}), 0, M4DA_StreamTypeAudioAacADTS},
        {"a frame at the fifth byte", with({0, 0, 0, 0}), M4ERR_READER_AAC_UNKNOWN_CONTENT, 4},
        {"channel configuration 4", with({}, 2, 1 << 6 | 4 << 2 | 1),
            M4ERR_READER_AAC_UNKNOWN_CONTENT, 4},
        {"sampling-frequency index 13", with({}, 2, 1 << 6 | 13 << 2),
            M4ERR_READER_AAC_UNKNOWN_CONTENT, 4},
        {"ADIF at the second byte", adifLead, M4ERR_ADIF_NO_HEADER, M4DA_StreamTypeAudioAacADIF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile m{c.file};
        OpenReader o(&kMemoryReaderOps, &m, nullptr);
        EXPECT_EQ(o.open, c.open);
        M4_StreamType type = -1;
        (void)o.g->m_pFctGetOption(o.r, M4READER_AAC_kOptionID_StreamType, &type); // checked below
        EXPECT_EQ(type, c.type);
    }
}

// Frames of one size make the estimate exact, so a jump lands where the average frame size
// says: whole frames of the time asked for, counted from the last unit delivered.
TEST(AacReader, AdtsJumpsByTheAverageFrameSize)
{
    Bytes file;
    for (int i = 0; i < 40; i++) {
        const Bytes h = adtsHeader(100, false);
        file.insert(file.end(), h.begin(), h.end());
        file.insert(file.end(), 93, uint8_t(i));
    }
    MemoryFile m{file};
    OpenReader o(&kMemoryReaderOps, &m, nullptr);
    ASSERT_EQ(o.open, 0u);
    ASSERT_EQ(o.streams(), 0u);
    const double frameMs = 1024 * 1000.0 / 44100;
    EXPECT_EQ(o.h->m_duration, M4OSA_Int32(40 * frameMs));
    EXPECT_EQ(o.h->m_averageBitRate, M4OSA_Int32(4000 * 8 / (40 * 1024 / 44100.0)));
    struct Step {
        M4OSA_Int32 jump; // -1: no jump, the next unit
        int frame;        // the unit then delivered
        M4OSA_ERR result;
    };
    const Step steps[] = {
        {500, 21, 0},                         // 21 whole frames from the start
        {-1, 22, 0},                          //
        {300, 14, 0},                         // 300 ms less the last unit's 510 ms: 9 frames back
        {5000, 0, M4WAR_AAC_SEEK_BEYOND_END}, // past the end: back at the start
        {-1, 1, 0},                           //
        {0, 0, 0},                            // the start
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.jump);
        if (st.jump >= 0) {
            M4OSA_Int32 at = st.jump;
            ASSERT_EQ(o.g->m_pFctJump(o.r, o.h, &at), st.result);
            if (st.result == M4NO_ERROR) {
                EXPECT_EQ(at, st.jump);
            }
        }
        ASSERT_EQ(o.next(), 0u);
        EXPECT_EQ(o.au.m_dataAddress[0], st.frame);
        EXPECT_EQ(o.au.m_CTS, std::floor(st.frame * frameMs));
    }
}

// The ADTS parser under the reader: what the reader's content test keeps from it.
TEST(AdtsParser, TagsBeforeTheFirstFrame)
{
    auto open = [](MemoryFile& m, M4OSA_Context* parser) {
        M4AAC_ParserInterface t{};
        EXPECT_EQ(M4ADTS_getInterface(&t), 0u);
        return t.m_pFctOpenRead(parser, &m, &kMemoryReaderOps);
    };
    Bytes frames;
    for (int i = 0; i < 20; i++) {
        const Bytes h = adtsHeader(100, false);
        frames.insert(frames.end(), h.begin(), h.end());
        frames.insert(frames.end(), 93, uint8_t(i));
    }
    const Bytes tag{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    struct Case {
        const char* what;
        size_t junk;
        M4OSA_UInt32 tagSize; // 0: the tag's own
        M4OSA_ERR result;
    };
    const Case cases[] = {
        {"frames right behind the tag", 0, 0, 0},
        {"junk between the tag and the frames", 700, 0, 0},
        {"a tag size past the end of the file", 0, 0x0FFFFFFF, M4ERR_ADTS_NO_SYNC},
        {"no frame start in the bytes searched behind the tag", 20000, 0, M4ERR_ADTS_NO_SYNC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = tag;
        if (c.tagSize != 0) {
            file[6] = file[7] = file[8] = file[9] = 0x7F;
        }
        file.insert(file.end(), 20, 0);
        file.insert(file.end(), c.junk, 0x33);
        file.insert(file.end(), frames.begin(), frames.end());
        MemoryFile m{file};
        M4OSA_Context parser = reinterpret_cast<M4OSA_Context>(1);
        ASSERT_EQ(open(m, &parser), c.result);
        if (c.result != M4NO_ERROR) {
            EXPECT_EQ(parser, nullptr);
            continue;
        }
        M4AAC_ParserInterface t{};
        ASSERT_EQ(M4ADTS_getInterface(&t), 0u);
        M4AAC_TagCopy copy{};
        ASSERT_EQ(t.m_pFctGetOption(parser, M4AAC_kOptionID_Id3v2, &copy), 0u);
        // The copy counts the bytes skipped up to the first frame.
        EXPECT_EQ(copy.m_size, 30u + c.junk);
        EXPECT_EQ(Bytes(copy.m_pBuffer, copy.m_pBuffer + 10), tag);
        M4OSA_free(copy.m_pBuffer);
        M4_StreamDescription d{};
        ASSERT_EQ(t.m_pFctGetNextStream(parser, &d), 0u);
        M4OSA_free(d.decoderSpecificInfo);
        EXPECT_EQ(d.duration, M4OSA_UInt32(20 * 1024 * 1000 / 44100));
        M4OSA_UInt32 none = 0;
        ASSERT_EQ(t.m_pFctStartReading(parser, &none), 0u);
        // After the rewind the tag and the junk are skipped; the first unit is at time 0.
        M4_StreamAccessUnit u{};
        ASSERT_EQ(t.m_pFctNextAU(parser, 1, &u, 0), 0u);
        EXPECT_EQ(u.CTS, 0u);
        EXPECT_EQ(u.size, 93u);
        EXPECT_EQ(u.dataAddress[0], 0);
        EXPECT_EQ(t.m_pFctCloseRead(parser), 0u);
    }
}

// An ID3v2 tag whose frames exceed what a copy holds (46080 bytes): the copy walks the
// frames, leaves out the one that does not fit, and keeps the tag's size.
TEST(AdtsParser, LargeId3v2TagCopy)
{
    auto frame = [](const std::string& id, const Bytes& content) {
        Bytes f(id.begin(), id.end());
        const uint32_t n = uint32_t(content.size());
        f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0});
        f.insert(f.end(), content.begin(), content.end());
        return f;
    };
    Bytes picture{0};
    const std::string mime = "image/jpeg";
    picture.insert(picture.end(), mime.begin(), mime.end());
    picture.insert(picture.end(), {0, 3, 0});
    picture.insert(picture.end(), 50000, 0xAB);
    Bytes frames = frame("TIT2", Bytes{0, 'B', 'i', 'g'});
    const Bytes apic = frame("APIC", picture);
    frames.insert(frames.end(), apic.begin(), apic.end());
    const Bytes album = frame("TALB", Bytes{0, 'L', 'P'});
    frames.insert(frames.end(), album.begin(), album.end());
    const uint32_t n = uint32_t(frames.size());
    Bytes file{'I', 'D', '3', 3, 0, 0, uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F),
        uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
    file.insert(file.end(), frames.begin(), frames.end());
    for (int i = 0; i < 10; i++) {
        const Bytes h = adtsHeader(100, false);
        file.insert(file.end(), h.begin(), h.end());
        file.insert(file.end(), 93, uint8_t(i));
    }
    MemoryFile m{file};
    M4AAC_ParserInterface t{};
    ASSERT_EQ(M4ADTS_getInterface(&t), 0u);
    M4OSA_Context parser = nullptr;
    ASSERT_EQ(t.m_pFctOpenRead(&parser, &m, &kMemoryReaderOps), 0u);
    m.pos = 1234;
    M4AAC_TagCopy copy{};
    ASSERT_EQ(t.m_pFctGetOption(parser, M4AAC_kOptionID_Id3v2, &copy), 0u);
    EXPECT_EQ(m.pos, 1234); // the file is back where it was
    ASSERT_EQ(copy.m_size, n + 10);
    M4MDP_MetaDataFields f{};
    M4READER_Buffer b{copy.m_pBuffer, copy.m_size};
    ASSERT_EQ(M4ID3_parseTagID3V2(&b, &f), 0u);
    EXPECT_EQ(text(f.m_pTitle), "Big");
    EXPECT_EQ(text(f.m_pAlbum), "LP");
    EXPECT_EQ(f.m_pPicture, nullptr);
    M4ID3_FreeMetaDataFields(&f);
    M4OSA_free(copy.m_pBuffer);
    EXPECT_EQ(t.m_pFctCloseRead(parser), 0u);
}

} // namespace
