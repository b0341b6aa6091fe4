// The AMR reader through its tables over AMR-NB and AMR-WB storage files from Debian's
// encoders, checked against ffprobe: every frame's bytes and time, the count, the duration
// estimate, jumps through the seek index landing where the index says; the edge files (one
// frame, no-data first frame, damaged headers, a file too short for an index) hand-built.
#include "M4READER_AMR.h"
#include "memory_reader.h"
#include "reader_walk.h"

#include "../mp4parser/ffprobe_truth.h"

#include "M4OSA_Memory.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace audiotest;
using mp4test::md5;
using mp4test::probe;
using mp4test::readFile;

namespace {

using Bytes = std::vector<uint8_t>;

// seconds of a tone at the highest rate, or with the encoder's mode changing every second
// (narrow band: 12.2, 7.95, 4.75 kbit/s, ...; wide band: 23.85, 12.65, 6.6 kbit/s, ...).
Bytes encode(bool wideBand, int seconds, bool changing)
{
    Bytes out;
    const std::string magic = wideBand ? "#!AMR-WB\n" : "#!AMR\n";
    out.insert(out.end(), magic.begin(), magic.end());
    const int rate = wideBand ? 16000 : 8000;
    // One frame covers 20 ms: 160 samples at 8000 Hz, or 320 at 16000 Hz, which fills pcm exactly.
    const int samples = rate / 50;
    void* enc = wideBand ? E_IF_init() : Encoder_Interface_init(0);
    const int nbModes[] = {MR122, MR795, MR475};
    const int wbModes[] = {8, 2, 0};
    short pcm[320];
    unsigned char frame[64];
    // n runs on across frames while i restarts, so the tone keeps its phase from one frame to the
    // next.
    for (int f = 0, n = 0; f < seconds * 50; f++) {
        for (int i = 0; i < samples; i++, n++) {
            pcm[i] = short(8000 * std::sin(2 * M_PI * 700 * n / rate));
        }
        // With changing set, frames 0 to 49 use entry 0, 50 to 99 entry 1, 100 to 149 entry 2,
        // then the cycle starts again.
        const int k = changing ? f / 50 % 3 : 0;
        const int mode = wideBand ? wbModes[k] : nbModes[k];
        const int size = wideBand ? E_IF_encode(enc, mode, pcm, frame, 0)
                                  : Encoder_Interface_Encode(enc, Mode(mode), pcm, frame, 0);
        // The encoder returns the bytes it wrote, header byte included, so frames of different
        // modes follow each other without padding.
        out.insert(out.end(), frame, frame + size);
    }
    if (wideBand) {
        E_IF_exit(enc);
    } else {
        Encoder_Interface_exit(enc);
    }
    return out;
}

void writeBytes(const std::string& path, const Bytes& b)
{
    // Binary mode keeps the bytes as they are. The stream closes on return, so the file is
    // complete before ffprobe or the reader opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

struct AmrCase {
    // Doubles as the file name in the scratch directory, extension included.
    const char* name;
    bool wideBand;
};

class AmrFiles : public ::testing::TestWithParam<AmrCase> { };

// A reader opened on a file, its handler and unit.
struct OpenReader {
    // Both tables are allocated by M4READER_AMR_getInterfaces and freed in the destructor.
    M4READER_GlobalInterface* g = nullptr;
    M4READER_DataInterface* d = nullptr;
    M4OSA_Context r = nullptr;
    // Null until streams() succeeds; next() needs it and the unit that streams() prepares.
    M4_StreamHandler* h = nullptr;
    M4_AccessUnit au{};
    // Kept for the test to check, and read by the destructor to decide whether there is something
    // to close.
    M4OSA_ERR open = 0;

    // A path makes the reader open the file through ops; with a null path it takes the already
    // opened file instead. The operations must be set before either call, since opening already
    // reads through them.
    OpenReader(const M4OSA_FileReaderOps* ops, M4OSA_Context file, const char* path)
    {
        M4READER_MediaType type = 0;
        EXPECT_EQ(M4READER_AMR_getInterfaces(&type, &g, &d), 0u);
        EXPECT_EQ(type, 2u);
        EXPECT_EQ(g->m_pFctCreate(&r), 0u);
        EXPECT_EQ(g->m_pFctSetOption(
                      r, M4READER_kOptionID_FileReaderOps, const_cast<M4OSA_FileReaderOps*>(ops)),
            0u);
        open = path != nullptr ? g->m_pFctOpen(r, const_cast<char*>(path))
                               : g->m_pFctOpenFromOpened(r, file);
    }
    // Returns the first enumeration's answer when it is not success, which is how a refused first
    // frame shows up. Otherwise it checks that a second enumeration finds nothing, using its own
    // pointer so that h is kept, and then prepares the unit for next().
    M4OSA_ERR streams()
    {
        M4OSA_UInt32 family = 9;
        M4OSA_ERR e = g->m_pFctGetNextStreamHandler(r, &family, &h);
        if (e != M4NO_ERROR) {
            return e;
        }
        M4_StreamHandler* again = nullptr;
        EXPECT_EQ(g->m_pFctGetNextStreamHandler(r, &family, &again), M4WAR_NO_MORE_STREAM);
        return g->m_pFctFillAuStruct(r, h, &au);
    }
    M4OSA_ERR next() { return d->m_pFctGetNextAu(r, h, &au); }
    Bytes bytes() const { return Bytes(au.m_dataAddress, au.m_dataAddress + au.m_size); }
    // Close comes before destroy and only after a successful open. The tables are freed last
    // because both calls go through g. Tests can therefore leave a scope early, even after a
    // refused open.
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

TEST_P(AmrFiles, FramesAndJumpsMatchFfprobe)
{
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    const AmrCase& c = GetParam();
    zjx::testing::ScratchDir dir("amr");
    // Every frame, to the last one, of a file whose frame sizes change.
    const std::string changing = dir.file(std::string("changing-") + c.name);
    writeBytes(changing, encode(c.wideBand, 3, true));
    {
        const auto truth = probe(ffprobe, changing);
        // Fatal, because truth[0] is read next; the packet count likewise guards the indexing in
        // the loop.
        ASSERT_EQ(truth.size(), 1u);
        const auto& packets = truth[0].packets;
        // 3 seconds at 50 frames a second, 50 frames of each mode.
        ASSERT_EQ(packets.size(), 150u);
        Walk w = walkReader(
            M4READER_AMR_getInterfaces, &M4OSA_kFileReaderOps, nullptr, changing.c_str());
        ASSERT_EQ(w.open, 0u);
        ASSERT_EQ(w.units.size(), packets.size());
        for (size_t i = 0; i < packets.size(); i++) {
            SCOPED_TRACE(i);
            ASSERT_EQ(md5(w.units[i].bytes.data(), w.units[i].bytes.size()), packets[i].md5);
            // ffprobe's times are ticks of its time scale, taken relative to the first packet and
            // turned into milliseconds. At a scale of 8000, for instance, 160 ticks are 160 * 1000
            // / 8000 = 20 ms.
            ASSERT_EQ(w.units[i].cts,
                double((packets[i].dts - packets[0].dts) * 1000 / truth[0].timeScale));
        }
    }

    const std::string path = dir.file(c.name);
    // A constant mode this time, so the bit rate, the largest frame and the duration have one
    // expected value: 4 seconds, 200 frames.
    writeBytes(path, encode(c.wideBand, 4, false));
    const auto truth = probe(ffprobe, path);
    ASSERT_EQ(truth.size(), 1u);
    const auto& packets = truth[0].packets;
    ASSERT_EQ(packets.size(), 200u);

    Walk w = walkReader(M4READER_AMR_getInterfaces, &M4OSA_kFileReaderOps, nullptr, path.c_str());
    ASSERT_EQ(w.open, 0u);
    ASSERT_TRUE(w.gotHandler);
    const M4_StreamHandler& h = w.handler.m_basicProperties;
    EXPECT_EQ(h.m_streamType,
        c.wideBand ? M4DA_StreamTypeAudioAmrWideBand : M4DA_StreamTypeAudioAmrNarrowBand);
    // The pointer field carries the sampling rate itself as a number, so it is compared as an
    // integer and not followed.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h.m_pUserData), c.wideBand ? 16000u : 8000u);
    EXPECT_EQ(h.m_averageBitRate, c.wideBand ? 23850 : 12200);
    // 23850 bit/s over 20 ms is 477 bits, 60 bytes when rounded up, plus the header byte makes 61.
    // 12200 bit/s gives 244 bits, 31 bytes, and so 32.
    EXPECT_EQ(h.m_maxAUSize, c.wideBand ? 61u : 32u);
    // The duration is estimated, so 3800 to 4200 ms is accepted, but it must be a whole number of
    // 20 ms frames.
    EXPECT_NEAR(h.m_duration, 4000, 4000 * 0.05);
    EXPECT_EQ(h.m_duration % 20, 0);
    EXPECT_EQ(w.duration, h.m_duration);
    // Every frame, to the last one.
    ASSERT_EQ(w.units.size(), packets.size());
    for (size_t i = 0; i < packets.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(md5(w.units[i].bytes.data(), w.units[i].bytes.size()), packets[i].md5);
        ASSERT_EQ(
            w.units[i].cts, double((packets[i].dts - packets[0].dts) * 1000 / truth[0].timeScale));
    }
    // The reading must end with a warning. M4NO_ERROR here would mean that the walk stopped at its
    // own unit limit and not at the end of the file.
    EXPECT_NE(w.end, M4NO_ERROR);
    EXPECT_FALSE(M4OSA_ERR_IS_ERROR(w.end));

    // Jumps (to the previous frame): the index entry k of the step, then frames of 20 ms.
    OpenReader o(&M4OSA_kFileReaderOps, nullptr, path.c_str());
    ASSERT_EQ(o.open, 0u);
    ASSERT_EQ(o.streams(), 0u);
    // The expected index step is a fortieth of the duration rounded down to whole frames: 4000 ms
    // gives 100, while 3980 gives 99 and so 80. It comes from the reader's own estimate, because
    // the index is built on that and not on the true length.
    const M4OSA_Int32 step = o.h->m_duration / 40 / 20 * 20;
    ASSERT_GT(step, 0);
    struct Jump {
        M4OSA_Int32 time;
        M4OSA_Int32 reached;
    };
    // With a step of 100, asking for 1000 reaches 1000, but 1020 also reaches 1000 and 1030
    // reaches 1020. Between index entries the frame reached starts strictly before the time asked
    // for; on an entry it is the entry itself.
    const Jump jumps[] = {
        {0, 0},
        {step * 10, step * 10},
        {step * 10 + 10, step * 10},
        {step * 10 + 20, step * 10},
        {step * 10 + 30, step * 10 + 20},
        {step * 10 + 50, step * 10 + 40},
        {step * 39, step * 39},
    };
    for (const Jump& j : jumps) {
        SCOPED_TRACE(j.time);
        // The jump takes the wanted time and writes back the reached one through the same
        // variable, so it works on a copy.
        M4OSA_Int32 at = j.time;
        ASSERT_EQ(o.g->m_pFctJump(o.r, o.h, &at), 0u);
        EXPECT_EQ(at, j.reached);
        ASSERT_EQ(o.next(), 0u);
        // Frames last 20 ms, so a reached time of 1020 is packet 51. Comparing the content shows
        // that the file really moved there.
        const size_t frame = size_t(j.reached / 20);
        EXPECT_EQ(md5(o.au.m_dataAddress, o.au.m_size), packets[frame].md5);
        // The time counts from the time asked for.
        EXPECT_EQ(o.au.m_CTS, double(j.time + 20));
    }
    // Past the end: the stepping runs out, the file is back on the first frame.
    M4OSA_Int32 at = 100000;
    EXPECT_EQ(o.g->m_pFctJump(o.r, o.h, &at), M4WAR_AMR_SEEK_OUT_OF_RANGE);
    ASSERT_EQ(o.next(), 0u);
    EXPECT_EQ(md5(o.au.m_dataAddress, o.au.m_size), packets[0].md5);
    // Reset sets the clock back to 0, whereas the jump to 0 above gives the same first frame a
    // time of 20.
    ASSERT_EQ(o.g->m_pFctReset(o.r, o.h), 0u);
    ASSERT_EQ(o.next(), 0u);
    EXPECT_EQ(o.au.m_CTS, 0.0);
    EXPECT_EQ(md5(o.au.m_dataAddress, o.au.m_size), packets[0].md5);
    ASSERT_EQ(o.next(), 0u);
    EXPECT_EQ(o.au.m_CTS, 20.0);
    M4OSA_UInt32 bitrate = 0;
    EXPECT_EQ(o.g->m_pFctGetOption(o.r, M4READER_kOptionID_Bitrate, &bitrate), 0u);
    EXPECT_EQ(bitrate, c.wideBand ? 23850u : 12200u);
    M4_VersionInfo v{};
    EXPECT_EQ(o.g->m_pFctGetOption(o.r, M4READER_kOptionID_Version, &v), 0u);
    EXPECT_EQ(v.m_minor, 12u);
    EXPECT_EQ(o.g->m_pFctGetOption(o.r, 0x41000099, &v), M4ERR_PARAMETER);
}

// The generated names avoid the file names, whose dot is not allowed in a GoogleTest parameter
// name.
INSTANTIATE_TEST_SUITE_P(Amr, AmrFiles,
    ::testing::Values(AmrCase{"nb.amr", false}, AmrCase{"wb.awb", true}),
    [](const auto& info) { return std::string(info.param.wideBand ? "WideBand" : "NarrowBand"); });

// Builds a narrow-band file from frame headers alone. Bits 3 to 6 of a header give the frame type,
// the type gives the size, and filler derived from the header makes up the rest. A header with bit
// 7 set still gets the full body of its type.
Bytes nbFile(std::initializer_list<uint8_t> headers)
{
    Bytes f{'#', '!', 'A', 'M', 'R', '\n'};
    for (uint8_t h : headers) {
        const M4OSA_UInt32 size = M4AMRR_getAuSize(h >> 3 & 15, 0);
        f.push_back(h);
        // Sizes 0 and 1 add no filler; size is unsigned, so size - 1 would wrap around for 0.
        f.insert(f.end(), size > 1 ? size - 1 : 0, uint8_t(0x5A ^ h));
    }
    return f;
}

TEST(AmrReader, EdgeFiles)
{
    // The type sits in bits 3 to 6, and the 4 sets the quality bit: 7 << 3 | 4 is 0x3C, 15 << 3 |
    // 4 is 0x7C.
    const uint8_t mr122 = 7 << 3 | 4, noData = 15 << 3 | 4;

    // One 32-byte frame: 20 ms, largest frame 32, one unit.
    {
        // Declared before the reader so that it outlives it: the reader's destructor still closes
        // this file.
        MemoryFile m{nbFile({mr122})};
        OpenReader o(&kMemoryReaderOps, &m, nullptr);
        ASSERT_EQ(o.open, 0u);
        M4OSA_Int32 before = -1;
        // The duration can be asked for before the stream is enumerated; it is 0 until then.
        EXPECT_EQ(o.g->m_pFctGetOption(o.r, M4READER_kOptionID_Duration, &before), 0u);
        EXPECT_EQ(before, 0);
        ASSERT_EQ(o.streams(), 0u);
        EXPECT_EQ(o.h->m_duration, 20);
        EXPECT_EQ(o.h->m_maxAUSize, 32u);
        ASSERT_EQ(o.next(), 0u);
        EXPECT_EQ(o.au.m_size, 32u);
        EXPECT_EQ(o.au.m_CTS, 0.0);
        EXPECT_EQ(o.next(), M4WAR_NO_DATA_YET); // the file reader's short read, passed up
        EXPECT_EQ(o.au.m_size, 0u);
    }
    // Three frames make no run for the estimate (no duration, no largest frame): they are
    // still read, whole.
    {
        MemoryFile m{nbFile({mr122, mr122, mr122})};
        OpenReader o(&kMemoryReaderOps, &m, nullptr);
        ASSERT_EQ(o.open, 0u);
        ASSERT_EQ(o.streams(), 0u);
        EXPECT_EQ(o.h->m_duration, 0);
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(o.next(), 0u);
            // Frame i starts behind the 6 magic bytes and i frames of 32: frame 2 covers bytes 70
            // to 101, the last of the file.
            EXPECT_EQ(o.bytes(), Bytes(m.data.begin() + 6 + 32 * i, m.data.begin() + 38 + 32 * i));
        }
        EXPECT_EQ(o.next(), M4WAR_NO_DATA_YET);
    }
    // No-data frames are one-byte units of 20 ms; a header with bit 7 ends the stream.
    {
        MemoryFile m{nbFile({mr122, mr122, mr122, mr122, noData, mr122, mr122 | 0x80, mr122})};
        OpenReader o(&kMemoryReaderOps, &m, nullptr);
        ASSERT_EQ(o.open, 0u);
        ASSERT_EQ(o.streams(), 0u);
        // Unit 4 is the single no-data byte, and it still advances the time by 20 ms. The seventh
        // frame ends the reading although a valid one follows it.
        for (int i = 0; i < 6; i++) {
            ASSERT_EQ(o.next(), 0u);
            EXPECT_EQ(o.au.m_size, i == 4 ? 1u : 32u);
            EXPECT_EQ(o.au.m_CTS, 20.0 * i);
        }
        EXPECT_EQ(o.next(), M4WAR_NO_MORE_AU);
    }
    // A file too short for an index step (under 800 ms): a jump to 0 lands on the first
    // frame, one past the end steps through the file and comes back to it.
    {
        MemoryFile m{
            nbFile({mr122, mr122, mr122, mr122, mr122, mr122, mr122, mr122, mr122, mr122})};
        OpenReader o(&kMemoryReaderOps, &m, nullptr);
        ASSERT_EQ(o.open, 0u);
        ASSERT_EQ(o.streams(), 0u);
        EXPECT_EQ(o.h->m_duration, 200);
        // Two reads first move the file off the first frame, so that the jump to 0 has to bring it
        // back.
        ASSERT_EQ(o.next(), 0u);
        ASSERT_EQ(o.next(), 0u);
        M4OSA_Int32 at = 0;
        ASSERT_EQ(o.g->m_pFctJump(o.r, o.h, &at), 0u);
        ASSERT_EQ(o.next(), 0u);
        EXPECT_EQ(o.au.m_CTS, 20.0);
        at = 1000;
        EXPECT_EQ(o.g->m_pFctJump(o.r, o.h, &at), M4WAR_AMR_SEEK_OUT_OF_RANGE);
        // Position 6 is the first frame, directly behind the magic line.
        EXPECT_EQ(m.pos, 6);
    }
    // The answers expected from the stages of opening a file. The first one that is not success
    // ends the case, so the later values only count when the earlier ones are 0.
    struct Refusal {
        const char* what;
        Bytes bytes;
        M4OSA_ERR open;
        M4OSA_ERR streams;
        M4OSA_ERR firstUnit;
    };
    Bytes otherMagic{'#', '!', 'A', 'M', 'R', '-', 'X', 'B', '\n', mr122};
    Bytes badMidway = nbFile({mr122, mr122, mr122, mr122, mr122, mr122});
    // Offset 38 is the header of the second frame, so the open, the enumeration and the first unit
    // still succeed.
    badMidway[6 + 32] = 12 << 3; // type 12
    const Refusal refusals[] = {
        {"a magic line of neither variant", otherMagic, M4ERR_AMR_NOT_AMR, 0, 0},
        {"a no-data first frame", nbFile({noData, mr122, mr122}), 0, M4WAR_AMR_NO_DATA_FRAME, 0},
        {"an invalid first frame", nbFile({13 << 3, mr122}), 0, M4ERR_AMR_INVALID_FRAME_TYPE, 0},
        {"an invalid frame type behind the first", badMidway, 0, 0, 0},
        {"nothing", {}, M4ERR_AMR_NOT_AMR, 0, 0},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        MemoryFile m{r.bytes};
        OpenReader o(&kMemoryReaderOps, &m, nullptr);
        ASSERT_EQ(o.open, r.open);
        if (o.open != M4NO_ERROR) {
            continue;
        }
        ASSERT_EQ(o.streams(), r.streams);
        if (r.streams != M4NO_ERROR) {
            continue;
        }
        ASSERT_EQ(o.next(), 0u);
        EXPECT_EQ(o.next(), M4ERR_AMR_INVALID_FRAME_TYPE);
        EXPECT_EQ(o.au.m_size, 0u);
    }
    // The parser closes a file it opened itself when it refuses it.
    MemoryFile m{otherMagic};
    M4OSA_Context parser = nullptr;
    // This goes to the parser directly, with 1 as last argument to hand it the file. The refusal
    // must close the file exactly once and leave no parser behind.
    EXPECT_EQ(M4AMRR_openFromOpenedRead(&parser, &m, &kMemoryReaderOps, 1), M4ERR_AMR_NOT_AMR);
    EXPECT_EQ(parser, nullptr);
    EXPECT_EQ(m.closes, 1);
}

TEST(AmrParser, SeekModes)
{
    // 100 frames (2 s): index step 40 ms, so 1010 ms is entry 25 with 10 ms left over.
    Bytes f{'#', '!', 'A', 'M', 'R', '\n'};
    for (int i = 0; i < 100; i++) {
        f.push_back(7 << 3 | 4);
        // The 31 bytes behind a header hold the frame's number, so one byte read after a seek
        // tells which frame was reached.
        f.insert(f.end(), 31, uint8_t(i));
    }
    struct Case {
        M4OSA_UInt32 mode, time, reached;
    };
    // 2000 / 40 is 50, rounded down to a step of 40, so entries lie at 1000 and 1040. From 1020,
    // kSeekPreviousRap and kSeekNextRap go to those two, while kSeekPrevious and kSeekNext can
    // stop on a frame between entries. kSeekClosest picks the nearer frame: 1005 goes to 1000,
    // 1015 to 1020.
    const Case cases[] = {
        {M4AMRR_kSeekPrevious, 1010, 1000},
        {M4AMRR_kSeekNext, 1010, 1020},
        {M4AMRR_kSeekClosestRap, 1010, 1020},
        {M4AMRR_kSeekClosest, 1005, 1000},
        {M4AMRR_kSeekClosest, 1015, 1020},
        {M4AMRR_kSeekPreviousRap, 1020, 1000},
        {M4AMRR_kSeekNextRap, 1020, 1040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.time);
        // A new file and parser for each case, so no position carries over from the seek before.
        MemoryFile m{f};
        M4OSA_Context p = nullptr;
        ASSERT_EQ(M4AMRR_openFromOpenedRead(&p, &m, &kMemoryReaderOps, 0), 0u);
        M4_StreamDescription d{};
        ASSERT_EQ(M4AMRR_getNextStream(p, &d), 0u);
        EXPECT_EQ(d.duration, 2000u);
        M4OSA_UInt32 none = 0, reached = 0;
        ASSERT_EQ(M4AMRR_startReading(p, &none), 0u);
        ASSERT_EQ(M4AMRR_seek(p, &none, c.time, c.mode, &reached), 0u);
        EXPECT_EQ(reached, c.reached);
        M4_StreamAccessUnit u{};
        ASSERT_EQ(M4AMRR_nextAU(p, 1, &u), 0u);
        // Byte 0 is the header and byte 1 the frame's number: 1020 ms must give 51. This checks
        // the file position and not just the reported time.
        EXPECT_EQ(u.dataAddress[1], uint8_t(c.reached / 20));
        EXPECT_EQ(M4AMRR_nextAU(p, 2, &u), M4ERR_BAD_STREAM_ID);
        EXPECT_EQ(M4AMRR_closeRead(p), 0u);
    }
}

} // namespace
