// The 3GP reader through its tables over files that ffmpeg writes (3GP with H.263 and AMR-NB,
// MP4 with MPEG-4 or H.264 and AAC), read from disk through the OS abstraction's file table:
// the stream handlers' fields and decoder configurations against ffprobe's streams and
// extradata, every access unit's bytes and times against ffprobe's packets, where jumps, resets
// and the previous random-access point land, the options; damaged decoder configurations and
// files give the reader's errors. Also the bit stream parser the reader reads them with.
#include "ffprobe_truth.h"

#include "M4OSA_Memory.h"
#include "M4READER_3GP.h"
#include "M4_BitStreamParser.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace mp4test;

namespace {

// ---- Bit stream parser -------------------------------------------------------------------

TEST(BitStreamParser, FieldsAcrossWordsAndExpandableSizes)
{
    // Forty bits, so the second 32-bit word is filled by one byte alone.
    const M4OSA_UInt8 bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    M4OSA_Context p = nullptr;
    // Success is a non-null return here, not an error code of 0.
    ASSERT_NE(M4_BitStreamParser_Init(&p, bytes, sizeof(bytes)), nullptr);
    EXPECT_EQ(M4_BitStreamParser_ShowBits(p, 12), 0x123u);
    EXPECT_EQ(M4_BitStreamParser_ShowBits(p, 32), 0x12345678u);
    // Twenty-eight bits are seven hex digits, which leaves the position on the 8 of 0x78. The next
    // eight bits take that digit from the first word and the 9 from the second.
    ASSERT_EQ(M4_BitStreamParser_FlushBits(p, 28), 0u);
    EXPECT_EQ(M4_BitStreamParser_ShowBits(p, 8), 0x89u);
    // The pointer is rounded down to a whole byte: bit 28 lies in byte 3.
    EXPECT_EQ(M4_BitStreamParser_GetCurrentbitStreamPointer(p), bytes + 3);
    // Bits past the end read as 0.
    EXPECT_EQ(M4_BitStreamParser_ShowBits(p, 16), 0x89A0u);
    // GetBits takes its bit offset from the start of the data, not from the current position: bits
    // 4 to 11 are the digits 2 and 3, though the position stands at bit 28.
    EXPECT_EQ(M4_BitStreamParser_GetBits(p, 4, 8), 0x23u);
    // Bit 160 is far past the 40 bits given, and the answer is still 0 rather than an error.
    EXPECT_EQ(M4_BitStreamParser_GetBits(p, 32 * 5, 8), 0u);
    M4_BitStreamParser_Restart(p);
    EXPECT_EQ(M4_BitStreamParser_ShowBits(p, 4), 0x1u);
    // The flush bound: the word index may not pass the size.
    M4OSA_ERR last = 0;
    // Six whole-word flushes from the start are enough to meet the bound, and the loop stops at
    // the first refusal, so last holds that error.
    for (int i = 0; i < 6 && last == 0; i++) {
        last = M4_BitStreamParser_FlushBits(p, 32);
    }
    EXPECT_EQ(last, M4ERR_PARAMETER);
    // The size stays the byte count given at Init, whatever has been flushed.
    EXPECT_EQ(M4_BitStreamParser_GetSize(p), 5u);
    M4_BitStreamParser_CleanUp(p);
    EXPECT_EQ(M4_BitStreamParser_FlushBits(nullptr, 8), 0u);

    struct Length {
        std::vector<M4OSA_UInt8> bytes;
        M4OSA_UInt32 size;
        M4OSA_UInt32 after; // bytes consumed
    };
    // Seven bits of the length come from each byte, and a set top bit says that another follows:
    // 0x81 0x7F is 1 * 128 + 127 = 255. In the third case 0x16 ends the length, so the 0xFF after
    // it is not consumed. In the last, four bytes give 28 one bits and the fifth is left unread
    // although the fourth has its top bit set.
    const Length lengths[] = {
        {{0x81, 0x7F}, 255, 2}, {{0x80, 0x80, 0x80, 0x05}, 5, 4}, {{0x16, 0xFF}, 22, 1},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0x0FFFFFFF, 4}, // four bytes at most
    };
    for (const Length& l : lengths) {
        ASSERT_NE(M4_MPEG4BitStreamParser_Init(&p, l.bytes.data(), M4OSA_UInt32(l.bytes.size())),
            nullptr);
        EXPECT_EQ(M4_MPEG4BitStreamParser_GetMpegLengthFromStream(p), l.size);
        EXPECT_EQ(M4_BitStreamParser_GetCurrentbitStreamPointer(p), l.bytes.data() + l.after);
        M4_BitStreamParser_CleanUp(p);
    }
    // The integer form takes the same bytes packed with the first one lowest: 0x7F81 is read as
    // 0x81, then 0x7F, hence 255. The data is in the argument, so the parser may be null.
    EXPECT_EQ(M4_MPEG4BitStreamParser_GetMpegLengthFromInteger(nullptr, 0x00007F81), 255u);
    EXPECT_EQ(M4_MPEG4BitStreamParser_GetMpegLengthFromInteger(nullptr, 0x16), 22u);
}

// ---- The reader over files -------------------------------------------------------------------

// A reader made through its registration tables, with the system's file-reading table.
struct Reader {
    M4READER_MediaType mediaType = 99;
    M4READER_GlobalInterface* g = nullptr;
    M4READER_DataInterface* d = nullptr;
    M4OSA_Context ctx = nullptr;
    // Tells the destructor whether a close is due: the result of the latest open made through this
    // struct.
    bool opened = false;

    // The fatal ASSERT macros return from the function and cannot be used in a constructor, so a
    // failure is added by hand and ctx may stay null.
    Reader()
    {
        if (M4READER_3GP_getInterfaces(&mediaType, &g, &d) != 0 || g->m_pFctCreate(&ctx) != 0) {
            ADD_FAILURE() << "no reader";
            return;
        }
        // The data interface carries its own context field, which getInterfaces cannot fill
        // because the context is created after it.
        d->m_readerContext = ctx;
        // Has to come before the open, which answers M4ERR_STATE without a file-reading table.
        EXPECT_EQ(g->m_pFctSetOption(ctx, M4READER_kOptionID_FileReaderOps,
                      const_cast<M4OSA_FileReaderOps*>(&M4OSA_kFileReaderOps)),
            0u);
    }
    M4OSA_ERR open(const std::string& path)
    {
        M4OSA_ERR e = g->m_pFctOpen(ctx, const_cast<char*>(path.c_str()));
        opened = e == 0;
        return e;
    }
    // Close goes before destroy, and the two tables are freed last because both calls go through
    // g. They belong to the caller, not to the context.
    ~Reader()
    {
        if (ctx != nullptr) {
            if (opened) {
                EXPECT_EQ(g->m_pFctClose(ctx), 0u);
            }
            EXPECT_EQ(g->m_pFctDestroy(ctx), 0u);
        }
        M4OSA_free(g);
        M4OSA_free(d);
    }
    // Both outputs are reset first, so that a value left from an earlier call cannot pass for this
    // one's answer.
    M4OSA_ERR next(M4OSA_UInt32& kind, M4_StreamHandler*& h)
    {
        h = nullptr;
        kind = 99;
        return g->m_pFctGetNextStreamHandler(ctx, &kind, &h);
    }
};

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The stream closes when the function returns, so the bytes are on disk before a reader opens
    // the path.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The offset of a box's payload (after its eight-byte header), or 0.
size_t boxPayload(const std::vector<uint8_t>& f, const char* type)
{
    // Takes the first place where the four letters occur, without walking the box tree. The type
    // follows a four-byte size, hence the start at 4; a hit there gives 8, so 0 is free to mean
    // that nothing was found.
    for (size_t i = 4; i + 4 <= f.size(); i++) {
        if (std::memcmp(&f[i], type, 4) == 0) {
            return i + 4;
        }
    }
    return 0;
}

// The parameter sets of an avcC record, as ffprobe gives it for an H.264 stream.
std::vector<std::vector<uint8_t>> parameterSets(const std::vector<uint8_t>& avcc, int kind)
{
    // Index 0 collects the sequence parameter sets and index 1 the picture parameter sets, the
    // order in which the record stores them.
    std::vector<std::vector<uint8_t>> sets[2];
    // Skips the version, the three profile and level bytes and the byte with the NAL length size.
    size_t pos = 5;
    for (int k = 0; k < 2 && pos < avcc.size(); k++) {
        // The first count shares its byte with three reserved bits, so 0xE1 means one set; the
        // second count has a whole byte.
        const size_t n = k == 0 ? (avcc[pos] & 0x1Fu) : avcc[pos];
        pos++;
        for (size_t i = 0; i < n && pos + 2 <= avcc.size(); i++) {
            // Lengths are 16 bits, high byte first: 0x00 0x19 is 25 bytes.
            const size_t len = size_t(avcc[pos]) << 8 | avcc[pos + 1];
            pos += 2;
            sets[k].emplace_back(avcc.begin() + long(pos), avcc.begin() + long(pos + len));
            pos += len;
        }
    }
    return sets[kind];
}

// types[0] is the video type and types[1] the audio type, matching the stream order in the file.
// ffmpegArgs goes into a shell command as it stands.
struct ReaderCase {
    const char* name;
    const char* ffmpegArgs;
    // True when the audio comes from the AMR file that writeAmr makes, which the arguments then
    // copy instead of encoding.
    bool amrInput;
    M4_StreamType types[2];
};

class Reader3gpFiles : public ::testing::TestWithParam<ReaderCase> { };

// ffprobe's view of the file is the reference. The order of steps matters: both handlers are
// fetched first, then each stream is read to its end, jumped about in and reset, and the close
// comes last because it ends the life of the handlers used before it.
TEST_P(Reader3gpFiles, HandlersAndAccessUnitsMatchFfprobe)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    const ReaderCase& c = GetParam();
    zjx::testing::ScratchDir dir("reader3gp");
    std::string audio = "-f lavfi -i sine=frequency=1000:sample_rate=8000";
    if (c.amrInput) {
        writeAmr(dir.file("tone.amr"));
        audio = "-i '" + dir.file("tone.amr") + "'";
    }
    const std::string path = dir.file(c.name);
    // The creation time is fixed so that the option can be compared with a constant further down.
    run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 " + audio
        + " -t 2 -metadata creation_time=2020-01-01T00:00:00Z " + c.ffmpegArgs + " '" + path + "'");
    const std::vector<StreamTruth> truth = probe(ffprobe, path);
    const std::vector<StreamInfo> info = probeInfo(ffprobe, path);
    // The loops index both lists with 0 and 1, so a different count has to end the test here.
    ASSERT_EQ(truth.size(), 2u);
    ASSERT_EQ(info.size(), 2u);

    Reader r;
    EXPECT_EQ(r.mediaType, M4READER_kMediaType3GPP);
    EXPECT_EQ(r.d->m_pFctGetNextAu, M4READER_3GP_getNextAu);
    // These table entries are null, so a client has to check them before calling.
    EXPECT_EQ(r.g->m_pFctStart, nullptr);
    EXPECT_EQ(r.g->m_pFctStop, nullptr);
    ASSERT_EQ(r.open(path), 0u);

    M4_StreamHandler* handlers[2] = {};
    // Handlers come in the file's stream order, video then audio, so one index k serves for
    // handlers, truth and info.
    for (M4OSA_UInt32 k = 0; k < 2; k++) {
        M4OSA_UInt32 kind = 0;
        ASSERT_EQ(r.next(kind, handlers[k]), 0u) << k;
        EXPECT_EQ(kind, k == 0 ? M4READER_kMediaFamilyVideo : M4READER_kMediaFamilyAudio);
    }
    M4OSA_UInt32 kind = 0;
    M4_StreamHandler* none = nullptr;
    EXPECT_EQ(r.next(kind, none), M4WAR_NO_MORE_STREAM);
    auto* reader = static_cast<M4READER_3GP_Context*>(r.ctx);
    // The handler given out is the m_basicProperties member inside the reader's own video or audio
    // object, not a copy. The casts back to the larger types below depend on that.
    EXPECT_EQ(&reader->m_streams.m_pVideoStream->m_basicProperties, handlers[0]);
    EXPECT_EQ(&reader->m_streams.m_pAudioStream->m_basicProperties, handlers[1]);

    for (M4OSA_UInt32 k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        M4_StreamHandler* h = handlers[k];
        const StreamTruth& t = truth[k];
        const StreamInfo& in = info[k];
        // ffprobe's first time need not be 0, while the reader counts from 0, so this is
        // subtracted from the decode times compared.
        const int64_t dts0 = t.packets[0].dts;
        // Multiplies before it divides and rounds down: at 15360 units a second, 1024 units are
        // 66.67 ms and give 66.
        auto ms = [&](int64_t dts) { return M4OSA_Int32((dts - dts0) * 1000 / t.timeScale); };
        EXPECT_EQ(h->m_streamType, c.types[k]);
        EXPECT_EQ(h->m_streamId, k);
        EXPECT_EQ(h->m_bStreamIsOK, 1);
        // Literals rather than sizeof, here and for the other m_structSize fields, so a change in
        // the reported number fails the test.
        EXPECT_EQ(h->m_structSize, 40u);
        EXPECT_EQ(h->m_duration, ms(t.durationTs));
        uint32_t largest = 0;
        for (const Packet& p : t.packets) {
            largest = p.size > largest ? p.size : largest;
        }
        // An upper bound for a unit's size, not necessarily the exact maximum.
        EXPECT_GE(h->m_maxAUSize, largest);

        const std::vector<uint8_t> dsi(
            h->m_pDecoderSpecificInfo, h->m_pDecoderSpecificInfo + h->m_decoderSpecificInfoSize);
        if (k == 0) {
            auto* v = reinterpret_cast<M4_VideoStreamHandler*>(h);
            EXPECT_EQ(v->m_structSize, 56u);
            EXPECT_EQ(v->m_videoWidth, in.width);
            EXPECT_EQ(v->m_videoHeight, in.height);
            EXPECT_NEAR(v->m_averageFrameRate, 15.0, 0.5);
        } else {
            auto* a = reinterpret_cast<M4_AudioStreamHandler*>(h);
            EXPECT_EQ(a->m_structSize, 60u);
            // The reader leaves these three at 0, even for AAC, whose decoder configuration
            // carries the channel count and the rate.
            EXPECT_EQ(a->m_nbChannels + a->m_samplingFrequency + a->m_byteSampleSize, 0u);
        }
        switch (h->m_streamType) {
        case M4DA_StreamTypeVideoMpeg4:
        case M4DA_StreamTypeAudioAac:
            EXPECT_EQ(dsi, in.extradata) << in.codec;
            EXPECT_GT(h->m_averageBitRate, 0);
            break;
        case M4DA_StreamTypeVideoH263:
        case M4DA_StreamTypeAudioAmrNarrowBand:
            // Fixed lengths for these two types. Bytes 5 and 6 of the H.263 configuration are the
            // ones that the H263Properties option returns later.
            EXPECT_EQ(dsi.size(), h->m_streamType == M4DA_StreamTypeVideoH263 ? 7u : 9u);
            break;
        case M4DA_StreamTypeVideoMpeg4Avc: {
            // dsi is a copy, but the pointers in its entries still lead into the handler's own
            // block. That is why the range checks below compare with h->m_pDecoderSpecificInfo and
            // not with dsi.data().
            auto* avc = reinterpret_cast<const M4_AvcDecoderSpecificInfo*>(dsi.data());
            // The low two bits of byte 4 hold the length size minus one: 0xFF gives 3 + 1 = 4.
            EXPECT_EQ(avc->m_lengthSize, (in.extradata[4] & 3) + 1);
            for (int kindOfSet = 0; kindOfSet < 2; kindOfSet++) {
                const auto want = parameterSets(in.extradata, kindOfSet);
                const M4_ParameterSetEntry* e
                    = kindOfSet == 0 ? avc->m_pSequenceParameterSets : avc->m_pPictureParameterSets;
                ASSERT_EQ(kindOfSet == 0 ? avc->m_numOfSequenceParameterSets
                                         : avc->m_numOfPictureParameterSets,
                    want.size());
                for (size_t i = 0; i < want.size(); i++) {
                    EXPECT_EQ(std::vector<uint8_t>(e[i].m_pParameterSetUnit,
                                  e[i].m_pParameterSetUnit + e[i].m_length),
                        want[i]);
                    // The bytes lie inside the handler's configuration.
                    EXPECT_GE(e[i].m_pParameterSetUnit, h->m_pDecoderSpecificInfo);
                    EXPECT_LE(e[i].m_pParameterSetUnit + e[i].m_length,
                        h->m_pDecoderSpecificInfo + h->m_decoderSpecificInfoSize);
                }
            }
            break;
        }
        default:
            ADD_FAILURE() << "unexpected type " << h->m_streamType;
        }
        if (h->m_streamType == M4DA_StreamTypeAudioAac) {
            // The first access unit rides in the user data, the stream started over.
            auto* user = static_cast<M4READER_AudioSbrUserdata*>(h->m_pUserData);
            ASSERT_NE(user, nullptr);
            ASSERT_NE(user->m_pFirstAU, nullptr);
            EXPECT_NE(user->m_pAacDecoderUserConfig, nullptr);
            // Filling this field takes a read ahead. The packet loop below expects packet 0 again,
            // so it fails if the stream was left one unit further on.
            EXPECT_EQ(user->m_pFirstAU->m_size, t.packets[0].size);
            EXPECT_EQ(
                md5(user->m_pFirstAU->m_dataAddress, user->m_pFirstAU->m_size), t.packets[0].md5);
        } else {
            EXPECT_EQ(h->m_pUserData, nullptr);
        }

        M4_AccessUnit au{};
        // Prepares the unit's fixed fields and gives it no data: the address stays null until
        // getNextAu sets it.
        ASSERT_EQ(r.g->m_pFctFillAuStruct(r.ctx, h, &au), 0u);
        EXPECT_EQ(au.m_streamID, k);
        EXPECT_EQ(au.m_structSize, 48u);
        EXPECT_EQ(au.m_maxsize, h->m_maxAUSize);
        EXPECT_EQ(au.m_dataAddress, nullptr);
        for (size_t i = 0; i < t.packets.size(); i++) {
            const Packet& p = t.packets[i];
            ASSERT_EQ(r.d->m_pFctGetNextAu(r.ctx, h, &au), 0u) << i;
            EXPECT_EQ(au.m_size, p.size) << i;
            EXPECT_EQ(md5(au.m_dataAddress, au.m_size), p.md5) << i;
            // Times are whole milliseconds held in a double, so exact comparison is sound.
            EXPECT_EQ(au.m_DTS, double(ms(p.dts))) << i;
            EXPECT_EQ(au.m_CTS, au.m_DTS) << i;
            // The attribute is 4 for a sync sample and 0 otherwise; ffprobe's key flag decides
            // which is expected.
            EXPECT_EQ(au.m_attribute, p.key ? 4u : 0u) << i;
        }
        // The end of a stream is a warning, and the unit is still filled in: size 0, and the
        // stream's duration as its time.
        EXPECT_EQ(r.d->m_pFctGetNextAu(r.ctx, h, &au), M4WAR_NO_MORE_AU);
        EXPECT_EQ(au.m_size, 0u);
        EXPECT_EQ(au.m_CTS, double(ms(t.durationTs)));

        // Jumps land on the last sample at or before the time, the previous random-access point
        // on the last sync sample at or before it (audio has no sync table).
        for (M4OSA_Int32 ask : {0, 700, 1450}) {
            SCOPED_TRACE(ask);
            // Rounds to the nearest unit, then moves to ffprobe's time line: 700 ms at 15360 units
            // a second is 10752. With pictures 1024 units apart, that falls between pictures 10
            // and 11, so 10 is expected.
            const int64_t units = int64_t(std::floor(ask * (t.timeScale / 1000.0) + 0.5)) + dts0;
            size_t at = 0, sync = 0;
            // Packets are in decode order, so the walk stops at the first one past the time. at is
            // then the last packet not after it, and sync the last key packet on the way.
            for (size_t i = 0; i < t.packets.size() && t.packets[i].dts <= units; i++) {
                at = i;
                sync = t.packets[i].key ? i : sync;
            }
            M4OSA_Int32 rap = ask;
            const M4OSA_ERR e = r.g->m_pFctGetPrevRapTime(r.ctx, h, &rap);
            if (k == 0) {
                ASSERT_EQ(e, 0u);
                const int64_t syncUnits = (t.packets[sync].dts - dts0) * 1000;
                // Rounded up, unlike the other times. A sync sample at 10240 of 15360 units a
                // second lies at 666.67 ms: 667 converts back to 10245 and lands on it, while 666
                // converts to 10230 and would land on the sample before.
                EXPECT_EQ(rap, M4OSA_Int32((syncUnits + t.timeScale - 1) / t.timeScale));
                EXPECT_TRUE(t.packets[sync].key);
            } else {
                // Without a sync table the call answers with a warning, yet it still sets the
                // time, to that of the last sample at or before the one asked for.
                EXPECT_EQ(e, M4WAR_READER_NO_RAP_TABLE);
                EXPECT_EQ(rap, ms(t.packets[at].dts));
            }
            // The jump overwrites the time asked for with the one where it landed, rounded down,
            // and the next read gives that same sample.
            M4OSA_Int32 placed = ask;
            ASSERT_EQ(r.g->m_pFctJump(r.ctx, h, &placed), 0u);
            EXPECT_EQ(placed, ms(t.packets[at].dts));
            ASSERT_EQ(r.d->m_pFctGetNextAu(r.ctx, h, &au), 0u);
            EXPECT_EQ(md5(au.m_dataAddress, au.m_size), t.packets[at].md5);
        }
        // The last jump left the stream in the middle; after the reset, both bytes and time are
        // those of the first packet.
        ASSERT_EQ(r.g->m_pFctReset(r.ctx, h), 0u);
        ASSERT_EQ(r.d->m_pFctGetNextAu(r.ctx, h, &au), 0u);
        EXPECT_EQ(md5(au.m_dataAddress, au.m_size), t.packets[0].md5);
        EXPECT_EQ(au.m_CTS, 0.0);
    }

    // Options.
    M4OSA_UInt32 value = 0;
    ASSERT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_kOptionID_VideoSampleCount, &value), 0u);
    EXPECT_EQ(value, truth[0].packets.size());
    ASSERT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_kOptionID_AudioSampleCount, &value), 0u);
    EXPECT_EQ(value, truth[1].packets.size());
    ASSERT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_kOptionID_CreationTime, &value), 0u);
    EXPECT_EQ(value, 1577836800u); // 2020-01-01T00:00:00Z
    M4OSA_UInt32 duration = 0, bitRate = 7;
    ASSERT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_kOptionID_Duration, &duration), 0u);
    // The file's duration is that of its longer stream.
    EXPECT_EQ(duration, M4OSA_UInt32(std::max(handlers[0]->m_duration, handlers[1]->m_duration)));
    ASSERT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_kOptionID_Bitrate, &bitRate), 0u);
    // Taken from the size of the whole file, boxes included: bytes times 8 bits times 1000, over
    // milliseconds. 50000 bytes in 2000 ms give 200000 bits a second.
    EXPECT_EQ(bitRate, M4OSA_UInt32(readFile(path).size() * 8000.0 / duration));
    M4_VersionInfo version{};
    ASSERT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_kOptionID_Version, &version), 0u);
    // Packs the three numbers into one for a single comparison: 4, 0 and 11 give 40011.
    EXPECT_EQ(version.m_major * 10000 + version.m_minor * 100 + version.m_revision, 40011u);
    EXPECT_EQ(version.m_structSize, 16u);
    // Filled beforehand so that a byte the option fails to write shows up as a mismatch.
    M4OSA_UInt8 h263[2] = {0xEE, 0xEE};
    const M4OSA_ERR props
        = r.g->m_pFctGetOption(r.ctx, M4READER_3GP_kOptionID_H263Properties, h263);
    if (c.types[0] == M4DA_StreamTypeVideoH263) {
        ASSERT_EQ(props, 0u);
        // The option returns the two bytes in the reverse of their order in the configuration:
        // byte 6 first, then byte 5.
        EXPECT_EQ(h263[0], handlers[0]->m_pDecoderSpecificInfo[6]);
        EXPECT_EQ(h263[1], handlers[0]->m_pDecoderSpecificInfo[5]);
    } else {
        EXPECT_EQ(props, M4ERR_READER3GP_NOT_H263);
    }
    // The file-reading table can be set but not read back; the other value is not an option of the
    // reader.
    for (M4OSA_OptionID bad : {M4OSA_OptionID(M4READER_kOptionID_FileReaderOps), 0x4100FFFFu}) {
        EXPECT_EQ(r.g->m_pFctGetOption(r.ctx, bad, &value), M4ERR_BAD_OPTION_ID);
    }
    // The reverse case: the duration can be read but not set.
    EXPECT_EQ(
        r.g->m_pFctSetOption(r.ctx, M4READER_kOptionID_Duration, &value), M4ERR_BAD_OPTION_ID);

    // A handler that is not the reader's own.
    M4_VideoStreamHandler foreign = *reinterpret_cast<M4_VideoStreamHandler*>(handlers[0]);
    M4_AccessUnit au{};
    M4OSA_Int32 time = 0;
    EXPECT_EQ(r.d->m_pFctGetNextAu(r.ctx, &foreign.m_basicProperties, &au), M4ERR_PARAMETER);
    EXPECT_EQ(r.g->m_pFctJump(r.ctx, &foreign.m_basicProperties, &time), M4ERR_PARAMETER);
    EXPECT_EQ(r.g->m_pFctReset(r.ctx, &foreign.m_basicProperties), M4ERR_PARAMETER);
    EXPECT_EQ(r.g->m_pFctFillAuStruct(r.ctx, &foreign.m_basicProperties, &au), M4ERR_PARAMETER);

    // Closed, the context opens the file again.
    ASSERT_EQ(r.g->m_pFctClose(r.ctx), 0u);
    // The old handler pointers are dead from here on, which is why handlers[0] is fetched anew
    // after the file is opened again.
    EXPECT_EQ(reader->m_streams.m_pVideoStream, nullptr);
    EXPECT_EQ(reader->m_pFile, nullptr);
    ASSERT_EQ(r.open(path), 0u);
    ASSERT_EQ(r.next(kind, handlers[0]), 0u);
    EXPECT_EQ(handlers[0]->m_streamType, c.types[0]);
}

// The -g values differ so that one time meets different sync samples. 700 ms is picture 10 at 15 a
// second; intervals of 8, 10 and 12 pictures put the sync sample at or before it at 8, 10 and 0,
// unless the encoder adds some of its own.
INSTANTIATE_TEST_SUITE_P(Files, Reader3gpFiles,
    ::testing::Values(ReaderCase{"h263_amr.3gp", "-c:v h263 -g 8 -c:a copy -f 3gp", true,
                          {M4DA_StreamTypeVideoH263, M4DA_StreamTypeAudioAmrNarrowBand}},
        ReaderCase{"mpeg4_aac.mp4", "-c:v mpeg4 -g 10 -c:a aac -b:a 16k", false,
            {M4DA_StreamTypeVideoMpeg4, M4DA_StreamTypeAudioAac}},
        ReaderCase{"h264_aac.mp4", "-c:v libx264 -preset ultrafast -g 12 -c:a aac -b:a 16k", false,
            {M4DA_StreamTypeVideoMpeg4Avc, M4DA_StreamTypeAudioAac}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) {
        // googletest accepts letters, digits and underscores in parameter names, so h263_amr.3gp
        // becomes h263_amr_3gp.
        std::string n = info.param.name;
        for (char& ch : n) {
            // The cast is needed because isalnum is undefined for negative char values.
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return n;
    });

// Decoder configurations edited in ffmpeg's files: the AMR bit rate from the mode set, an avcC
// with a NAL length size of 5, and configurations that run past their box.
TEST(Reader3gp, EditedDecoderConfigurations)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("reader3gpcfg");
    writeAmr(dir.file("tone.amr"));
    const std::string video = " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 1 ";
    run(ffmpeg + video + "-i '" + dir.file("tone.amr") + "' -t 1 -c:v h263 -c:a copy -f 3gp '"
        + dir.file("amr.3gp") + "'");
    run(ffmpeg + video + "-c:v mpeg4 '" + dir.file("mpeg4.mp4") + "'");
    run(ffmpeg + video + "-c:v libx264 -preset ultrafast '" + dir.file("h264.mp4") + "'");
    const std::vector<uint8_t> amr = readFile(dir.file("amr.3gp")),
                               mpeg4 = readFile(dir.file("mpeg4.mp4")),
                               h264 = readFile(dir.file("h264.mp4"));
    const size_t damr = boxPayload(amr, "damr"), esds = boxPayload(mpeg4, "esds"),
                 avcc = boxPayload(h264, "avcC");
    // The product is 0 as soon as one of the boxes was not found.
    ASSERT_NE(damr * esds * avcc, 0u);

    // An edit overwrites bytes in place and never changes the file's length, so the box sizes and
    // sample offsets around it stay true.
    struct Edit {
        const char* what;
        const std::vector<uint8_t>* file;
        size_t at;
        std::vector<uint8_t> bytes;
        M4OSA_UInt32 stream; // the handler asked for
        M4OSA_ERR result;
        M4OSA_Int32 bitRate; // -1: not checked
        // Whether the handler is expected to end up with a decoder configuration.
        bool config;
    };
    // The decoder-specific information's tag and four-byte length inside the esds.
    size_t dsiTag = 0;
    // A tag of 5 followed by three 0x80 bytes marks the information with its length in four-byte
    // form, so the byte at dsiTag + 4 holds the low seven bits of the length.
    for (size_t i = esds; i + 5 < mpeg4.size(); i++) {
        if (mpeg4[i] == 5 && mpeg4[i + 1] == 0x80 && mpeg4[i + 2] == 0x80 && mpeg4[i + 3] == 0x80) {
            dsiTag = i;
            break;
        }
    }
    ASSERT_NE(dsiTag, 0u);
    // The AMR mode set is a big-endian 16-bit mask after the vendor and version bytes, and its
    // highest speech mode gives the rate: 0x0081 has bits 0 and 7 set, so mode 7, 12200. Bit 8
    // alone is no speech mode and gives 0. At avcc + 6 stands the first set's length, which
    // becomes 65535. A different tag in the esds counts as no information, not as an error.
    const Edit edits[] = {
        {"AMR modes 0 and 7", &amr, damr + 5, {0x00, 0x81}, 1, 0, 12200, true},
        {"AMR mode 0", &amr, damr + 5, {0x00, 0x01}, 1, 0, 4750, true},
        {"AMR modes 2 and 4", &amr, damr + 5, {0x00, 0x14}, 1, 0, 7400, true},
        {"AMR mode 8", &amr, damr + 5, {0x01, 0x00}, 1, 0, 0, true},
        {"avcC length size 5", &h264, avcc + 4, {0xF8}, 0, 0, -1, false},
        {"avcC set longer than the box", &h264, avcc + 6, {0xFF, 0xFF}, 0,
            M4ERR_READER3GP_DECODER_CONFIG, -1, false},
        {"esds information longer than the box", &mpeg4, dsiTag + 4, {0x7F}, 0,
            M4ERR_READER3GP_DECODER_CONFIG, -1, false},
        {"esds with another tag for its information", &mpeg4, dsiTag, {0x06}, 0, 0, -1, false},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        // A fresh copy for each case, so edits do not add up.
        std::vector<uint8_t> bytes = *e.file;
        std::copy(e.bytes.begin(), e.bytes.end(), bytes.begin() + long(e.at));
        const std::string path = dir.file("edited");
        writeFile(path, bytes);
        Reader r;
        // Opening succeeds even with a damaged configuration; the damage comes out when the
        // stream's handler is built.
        ASSERT_EQ(r.open(path), 0u);
        M4OSA_UInt32 kind = 0;
        M4_StreamHandler* h = nullptr;
        M4OSA_ERR got = 0;
        // Handlers come in order, so stream 1 takes two calls; the result of the last one is kept.
        for (M4OSA_UInt32 i = 0; i <= e.stream; i++) {
            got = r.next(kind, h);
        }
        EXPECT_EQ(got, e.result);
        // Holds for the error cases too: a call that refuses the configuration still hands out the
        // handler.
        ASSERT_NE(h, nullptr);
        if (e.bitRate >= 0) {
            EXPECT_EQ(h->m_averageBitRate, e.bitRate);
        }
        EXPECT_EQ(h->m_pDecoderSpecificInfo != nullptr, e.config);
        // A failing handler stays the reader's own: reading goes on, close frees it.
        M4_AccessUnit au{};
        ASSERT_EQ(r.g->m_pFctFillAuStruct(r.ctx, h, &au), 0u);
        EXPECT_EQ(r.d->m_pFctGetNextAu(r.ctx, h, &au), 0u);
    }
}

// Files the reader cannot open, and the limits of its handler slots.
TEST(Reader3gp, RefusedFilesAndFullSlots)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("reader3gpbad");
    const std::string path = dir.file("five.mp4");
    // Six audio tracks: the sixth finds every slot taken.
    std::string maps;
    // Mapping the same input six times gives six audio tracks.
    for (int i = 0; i < 6; i++) {
        maps += " -map 0:a";
    }
    run(ffmpeg + " -v error -y -f lavfi -i sine=frequency=1000:sample_rate=8000 -t 1" + maps
        + " -c:a aac -b:a 16k '" + path + "'");
    {
        Reader r;
        ASSERT_EQ(r.open(path), 0u);
        M4OSA_UInt32 kind = 0;
        M4_StreamHandler* h = nullptr;
        for (int i = 0; i < 5; i++) {
            ASSERT_EQ(r.next(kind, h), 0u) << i;
            EXPECT_EQ(kind, M4READER_kMediaFamilyAudio);
        }
        // The refused stream counts as passed: the next call reports the end instead of offering
        // it again.
        EXPECT_EQ(r.next(kind, h), M4WAR_TOO_MUCH_STREAMS);
        EXPECT_EQ(r.next(kind, h), M4WAR_NO_MORE_STREAM);
        auto* reader = static_cast<M4READER_3GP_Context*>(r.ctx);
        // With several audio tracks, the single pointer stays on the first.
        EXPECT_EQ(reader->m_streams.m_pAudioStream, reader->m_streams.m_pAudioStreams[0]);
        EXPECT_EQ(reader->m_streams.m_pVideoStream, nullptr);
        M4OSA_UInt8 props[2];
        // A file without video gets its own error, distinct from the one for video that is not
        // H.263.
        EXPECT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_3GP_kOptionID_H263Properties, props),
            M4ERR_READER3GP_NO_VIDEO_STREAM);
    }
    // Cut in the middle of its movie box, or no file at all.
    const std::vector<uint8_t> whole = readFile(path);
    const size_t moov = boxPayload(whole, "moov");
    ASSERT_NE(moov, 0u);
    const std::string cut = dir.file("cut.mp4");
    // Forty bytes of payload end inside the movie header box, which is longer than that, so the
    // parser runs out of file while reading it.
    writeFile(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + long(moov + 40)));
    {
        Reader r;
        const M4OSA_ERR e = r.open(cut);
        // Asks for the error bit alone, since a warning would not do, and leaves the exact code
        // open.
        EXPECT_NE(e & 0x80000000u, 0u) << std::hex << e;
        // A failed open leaves no file behind, and the same context can try another path right
        // after it.
        EXPECT_EQ(static_cast<M4READER_3GP_Context*>(r.ctx)->m_pFile, nullptr);
        EXPECT_EQ(r.open(dir.file("missing.mp4")), M4ERR_FILE_NOT_FOUND);
    }
    // Without a file-reading table there is nothing to open with.
    M4OSA_Context ctx = nullptr;
    // Calls the functions directly, because the Reader struct would set the file-reading table.
    ASSERT_EQ(M4READER_3GP_create(&ctx), 0u);
    EXPECT_EQ(M4READER_3GP_open(ctx, const_cast<char*>(path.c_str())), M4ERR_STATE);
    M4OSA_Bool on = 0;
    // A null value turns the option on, while a pointer to 0 turns it off. Both reach the parser
    // at once, before any file is opened.
    EXPECT_EQ(M4READER_3GP_setOption(ctx, M4READER_3GP_kOptionID_FastOpenMode, nullptr), 0u);
    EXPECT_EQ(static_cast<M4READER_3GP_Context*>(ctx)->m_streams.m_pParser->fastOpen, 1);
    EXPECT_EQ(M4READER_3GP_setOption(ctx, M4READER_3GP_kOptionID_FastOpenMode, &on), 0u);
    EXPECT_EQ(static_cast<M4READER_3GP_Context*>(ctx)->m_streams.m_pParser->fastOpen, 0);
    // Nothing was opened, so the context is destroyed without a close.
    EXPECT_EQ(M4READER_3GP_destroy(ctx), 0u);
}

} // namespace
