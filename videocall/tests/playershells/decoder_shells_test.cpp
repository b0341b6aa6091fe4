// The player's decoder shells over ffmpeg-made files read through the 3GP reader: every picture
// they draw through the output filter against ffmpeg's own decoding of the file (planar YUV
// 4:2:0), the PCM of AAC and AMR-NB against ffmpeg's (16-bit), with jumps, refusals and the
// options; and how the shells answer what they do not decode.
#include "ffprobe_truth.h"

#include "M4DECODER_Shells.h"
#include "M4OSA_Memory.h"
#include "M4READER_3GP.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace mp4test;

namespace {

// A 3GP reader opened over a file, its first handler of a kind selected as the player does.
struct OpenReader {
    M4READER_MediaType type = 0;
    M4READER_GlobalInterface* g = nullptr;
    // The table a decoder shell pulls units through. The tests hand it to the shell's create call,
    // so its context must already be filled in by then.
    M4READER_DataInterface* d = nullptr;
    M4OSA_Context ctx = nullptr;
    M4_StreamHandler* video = nullptr;
    M4_StreamHandler* audio = nullptr;
    // The one access unit shared by reader and shell: its address goes both to fillAuStruct and to
    // the shell's create call, so this object has to outlive the shell made over it.
    M4_AccessUnit au{};

    // Opens the file and sorts its streams into video and audio. The ASF tests pass their own
    // getInterfaces. If opening fails, the failure is recorded and both handlers stay null, which
    // the tests' ASSERT_NE on the handler turns into a stop.
    explicit OpenReader(const std::string& path,
        M4OSA_ERR (*getInterfaces)(
            M4READER_MediaType*, M4READER_GlobalInterface**, M4READER_DataInterface**)
        = M4READER_3GP_getInterfaces)
    {
        // The chain stops at the first call that fails, and its order matters: the interfaces give
        // the functions, create gives the context, and the file functions have to be set before
        // open is asked to use them.
        if (getInterfaces(&type, &g, &d) != 0 || g->m_pFctCreate(&ctx) != 0
            || g->m_pFctSetOption(ctx, M4READER_kOptionID_FileReaderOps,
                   const_cast<M4OSA_FileReaderOps*>(&M4OSA_kFileReaderOps))
                != 0
            || g->m_pFctOpen(ctx, const_cast<char*>(path.c_str())) != 0) {
            ADD_FAILURE() << "cannot open " << path;
            return;
        }
        // The data interface carries its context inside itself, and create fills only ctx. Whoever
        // calls getNextAu with d->m_readerContext, as a shell does, depends on this line.
        d->m_readerContext = ctx;
        M4OSA_UInt32 kind = 0;
        M4_StreamHandler* h = nullptr;
        while (g->m_pFctGetNextStreamHandler(ctx, &kind, &h) != M4WAR_NO_MORE_STREAM) {
            // Whatever is not of the video family goes to the audio slot. The slot is a reference,
            // so the next line writes to the member itself.
            M4_StreamHandler*& slot = kind == M4READER_kMediaFamilyVideo ? video : audio;
            // Keeps the first handler of each kind: with two audio streams, the second leaves the
            // slot as it was.
            slot = slot == nullptr ? h : slot;
        }
    }
    // reset and fillAuStruct of the stream, as before a decoder is made.
    void prepare(M4_StreamHandler* h)
    {
        // Reset comes first, so the access unit is filled for a stream standing at its start. Both
        // calls are only EXPECTed, so a failure here is reported and the test goes on.
        EXPECT_EQ(g->m_pFctReset(ctx, h), 0u);
        EXPECT_EQ(g->m_pFctFillAuStruct(ctx, h, &au), 0u);
    }
    ~OpenReader()
    {
        // The context is null when the interfaces or the create call failed, and then there is
        // nothing to close. A context whose open failed is still closed and destroyed.
        if (ctx != nullptr) {
            (void)g->m_pFctClose(ctx);
            (void)g->m_pFctDestroy(ctx);
        }
        // The two interface tables belong to the caller of getInterfaces, so they are freed here,
        // after the last call made through g.
        M4OSA_free(g);
        M4OSA_free(d);
    }
};

// The output filter of the tests: the source planes copied out whole, their sizes kept.
struct Capture {
    // The three planes one after another without stride padding, the layout ffmpeg writes for
    // rawvideo yuv420p, so the two can be compared byte by byte. It holds the last picture only.
    std::vector<uint8_t> yuv;
    M4OSA_UInt32 w[3] = {}, h[3] = {};
    // Grows by one for each picture drawn, which lets a test tell a render that drew from one that
    // only returned success.
    int calls = 0;
};

// Runs as the shell's output filter. The context is the Capture given beside the function in
// M4DECODER_OutputFilter. The destination plane is ignored, which is why the tests can pass zeroed
// planes to render.
M4OSA_ERR captureFilter(M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane*)
{
    auto* c = static_cast<Capture*>(context);
    c->yuv.clear();
    c->calls++;
    for (int p = 0; p < 3; p++) {
        c->w[p] = in[p].u_width;
        c->h[p] = in[p].u_height;
        for (M4OSA_UInt32 y = 0; y < in[p].u_height; y++) {
            // Rows start u_stride bytes apart from the offset u_topleft, and only u_width bytes of
            // each are picture. Copying whole strides would put padding between the rows and shift
            // everything after it.
            const uint8_t* row = in[p].pac_data + in[p].u_topleft + y * in[p].u_stride;
            c->yuv.insert(c->yuv.end(), row, row + in[p].u_width);
        }
    }
    return M4NO_ERROR;
}

// Largest absolute difference between two byte buffers, used as a pass mark for a whole picture.
int maxDifference(const std::vector<uint8_t>& a, const uint8_t* b, size_t n)
{
    if (a.size() != n) {
        // Two bytes differ by 255 at most, so 1000 fails any tolerance used here. It also catches
        // a filter that never ran, since the captured buffer is then empty.
        return 1000;
    }
    int worst = 0;
    for (size_t i = 0; i < n; i++) {
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}

// One encoding to test. The name serves as the file name, whose extension lets ffmpeg choose the
// container, and also as the source of the test's name. The width and height go both to the
// picture generator and into the expected sizes.
struct VideoCase {
    const char* name;
    const char* ffmpegArgs;
    M4_StreamType type;
    M4OSA_UInt32 width, height;
    bool viaRawStream; // encoded as a raw stream first, then put into the file
};

// Carries no state of its own: each case builds its files, reader and shell inside the test body.
class VideoShells : public ::testing::TestWithParam<VideoCase> { };

// The largest difference of a drawn sample from ffmpeg's decoding.
constexpr int kVideoTolerance = 2;

// Makes a clip, decodes it once with ffmpeg for the reference and once through the shell, and
// compares them picture by picture. The same shell then goes through a repeated render, the end of
// the stream, a jump and a removed filter, so each stage starts from where the one before left it.
TEST_P(VideoShells, PicturesMatchFfmpegDecoding)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    const VideoCase& c = GetParam();
    zjx::testing::ScratchDir dir("videoshells");
    const std::string path = dir.file(c.name), raw = dir.file("ref.yuv");
    // Two seconds at 15 pictures a second, which makes 30 pictures, of a generated pattern, so the
    // test needs no stored media.
    const std::string source = " -v error -y -f lavfi -i testsrc=size=" + std::to_string(c.width)
        + "x" + std::to_string(c.height) + ":rate=15 -t 2 " + c.ffmpegArgs;
    if (c.viaRawStream) {
        // The 3GP muxer takes H.263 with its custom picture formats only from a raw stream.
        const std::string stream = dir.file("raw.h263");
        run(ffmpeg + source + " -f h263 '" + stream + "'");
        run(ffmpeg + " -v error -y -framerate 15 -f h263 -i '" + stream + "' -c:v copy -f 3gp '"
            + path + "'");
    } else {
        run(ffmpeg + source + " '" + path + "'");
    }
    // The reference is decoded from the finished file, not from the source pattern, so the loss
    // from encoding is in both sides of the comparison and only the decoders can differ.
    run(ffmpeg + " -v error -y -i '" + path + "' -f rawvideo -pix_fmt yuv420p '" + raw + "'");
    const std::vector<uint8_t> ref = readFile(raw);
    // A full-size luma plane and two chroma planes of a quarter each: 176 x 144 gives 25344 + 2 x
    // 6336 = 38016 bytes.
    const size_t frameBytes = size_t(c.width) * c.height * 3 / 2;
    const std::vector<StreamTruth> truth = probe(ffprobe, path);
    ASSERT_EQ(truth.size(), 1u);
    const std::vector<Packet>& packets = truth[0].packets;
    // One decoded picture per packet. This lets a single index pick the packet's time and its
    // reference picture, which also needs decode order to equal display order; none of the cases
    // asks for B pictures.
    ASSERT_EQ(ref.size(), packets.size() * frameBytes);
    // Time of packet i in milliseconds, counted from the first packet, which is therefore at 0.
    auto ms = [&](size_t i) {
        return double((packets[i].dts - packets[0].dts) * 1000 / truth[0].timeScale);
    };

    OpenReader r(path);
    ASSERT_NE(r.video, nullptr);
    ASSERT_EQ(r.video->m_streamType, c.type);
    r.prepare(r.video);
    // Starts at a value that is neither of the expected types, so the check below passes only if
    // getInterface wrote it.
    M4DECODER_VideoType type = 99;
    M4DECODER_VideoInterface* dec = nullptr;
    // H.263 and MPEG-4 visual go through the same shell; only H.264 has another.
    const bool avc = c.type == M4DA_StreamTypeVideoMpeg4Avc;
    ASSERT_EQ(
        avc ? M4DECODER_AVC_getInterface(&type, &dec) : M4DECODER_MPEG4_getInterface(&type, &dec),
        0u);
    EXPECT_EQ(type, avc ? M4DECODER_kVideoTypeAVC : M4DECODER_kVideoTypeMPEG4);
    M4OSA_Context shell = nullptr;
    // The shell gets the reader's data interface and the shared access unit. From here on the test
    // never fetches a unit itself: decode pulls what it needs.
    ASSERT_EQ(dec->m_pFctCreate(&shell, r.video, r.d, &r.au, nullptr), 0u);
    Capture cap;
    M4DECODER_OutputFilter filter{reinterpret_cast<M4OSA_Void*>(&captureFilter), &cap};
    ASSERT_EQ(dec->m_pFctSetOption(shell, M4DECODER_kOptionID_OutputFilter, &filter), 0u);
    M4VIFI_ImagePlane plane[3] = {};

    // The time goes in as the time wanted and comes back as the time reached, so both calls are
    // checked for returning the picture's own time. The render is not forced, so it succeeds only
    // because the decode before it brought a new picture.
    for (size_t i = 0; i < packets.size(); i++) {
        SCOPED_TRACE(i);
        M4OSA_Double t = ms(i);
        ASSERT_EQ(dec->m_pFctDecode(shell, &t, 0), 0u);
        EXPECT_EQ(t, ms(i));
        ASSERT_EQ(dec->m_pFctRender(shell, &t, plane, 0), 0u);
        EXPECT_EQ(t, ms(i));
        EXPECT_LE(maxDifference(cap.yuv, ref.data() + i * frameBytes, frameBytes), kVideoTolerance);
    }
    EXPECT_EQ(cap.w[0], c.width);
    EXPECT_EQ(cap.h[0], c.height);
    // In 4:2:0 the chroma planes have half the width and half the height, 88 x 72 for a 176 x 144
    // picture.
    EXPECT_EQ(cap.w[1], c.width / 2);
    EXPECT_EQ(cap.h[2], c.height / 2);
    M4DECODER_VideoSize size{};
    ASSERT_EQ(dec->m_pFctGetOption(shell, M4DECODER_kOptionID_VideoSize, &size), 0u);
    EXPECT_EQ(size.m_uiWidth, c.width);
    EXPECT_EQ(size.m_uiHeight, c.height);
    // Drawn already: nothing new; forced: drawn again.
    M4OSA_Double t = ms(packets.size() - 1);
    EXPECT_EQ(dec->m_pFctRender(shell, &t, plane, 0), M4WAR_VIDEORENDERER_NO_NEW_FRAME);
    // Kept so that the forced render can be shown to run the filter exactly once more.
    const int calls = cap.calls;
    EXPECT_EQ(dec->m_pFctRender(shell, &t, plane, 1), 0u);
    EXPECT_EQ(cap.calls, calls + 1);
    // Far past the two-second clip. All units are used up by now, so the decode has none left to
    // give and reports the end.
    t = 1e6;
    EXPECT_EQ(dec->m_pFctDecode(shell, &t, 0), M4WAR_NO_MORE_AU);

    // A jump: the reader placed at the random-access point before 1000 ms, the shell decodes
    // from there up to 1000 ms. (A file remuxed from a raw stream has no sync table, and every
    // sample passes for a random-access point: no jump is tried there.)
    size_t at = 0;
    // Finds the last picture at or before 1000 ms, the one the jump must end on. At 15 pictures a
    // second picture 15 falls on 1000 ms.
    for (size_t i = 0; i < packets.size() && ms(i) <= 1000; i++) {
        at = i;
    }
    // Goes in as the time asked and comes out as the random-access point's time, which is then
    // what the reader is told to jump to.
    M4OSA_Int32 rap = 1000;
    const M4OSA_ERR rapResult = r.g->m_pFctGetPrevRapTime(r.ctx, r.video, &rap);
    if (c.viaRawStream) {
        EXPECT_EQ(rapResult, M4WAR_READER_NO_RAP_TABLE);
    } else {
        // The reader moves first, then the shell is told of the jump through decode's last
        // argument. With -g 8, for example, an intra picture comes at least every eighth picture,
        // so the shell has to decode several pictures that are never drawn to reach picture 15.
        ASSERT_EQ(rapResult, 0u);
        ASSERT_EQ(r.g->m_pFctJump(r.ctx, r.video, &rap), 0u);
        t = 1000;
        ASSERT_EQ(dec->m_pFctDecode(shell, &t, 1), 0u);
        EXPECT_EQ(t, ms(at));
        // Not forced, although this picture was drawn once before the jump: after a jump the
        // decoded picture has to count as new.
        ASSERT_EQ(dec->m_pFctRender(shell, &t, plane, 0), 0u);
        EXPECT_LE(
            maxDifference(cap.yuv, ref.data() + at * frameBytes, frameBytes), kVideoTolerance);
    }

    // Without an output filter nothing is drawn.
    M4DECODER_OutputFilter none{nullptr, nullptr};
    // A filter record with a null function takes the filter away; the Capture must see no calls
    // after this.
    ASSERT_EQ(dec->m_pFctSetOption(shell, M4DECODER_kOptionID_OutputFilter, &none), 0u);
    // The result is ignored because it differs by case: where no jump was made, the reader is
    // still at its end.
    t = 1200;
    (void)dec->m_pFctDecode(shell, &t, 0);
    const int before = cap.calls;
    // Forced, so that the lack of a new picture cannot be the reason nothing is drawn. Render
    // still reports success.
    EXPECT_EQ(dec->m_pFctRender(shell, &t, plane, 1), 0u);
    EXPECT_EQ(cap.calls, before);
    M4_VersionInfo version{};
    EXPECT_EQ(dec->m_pFctGetOption(shell, M4DECODER_kOptionID_Version, &version), 0u);
    EXPECT_EQ(version.m_structSize, 16u);
    // The shell goes before its function table, and both go before the reader r, whose data
    // interface the shell was given.
    EXPECT_EQ(dec->m_pFctDestroy(shell), 0u);
    M4OSA_free(dec);
}

// One case for each codec, and a second H.263 case at 160 x 120, which is not among the standard
// H.263 picture sizes. The last argument makes the test names, since gtest does not take the dot
// of a file name in them.
INSTANTIATE_TEST_SUITE_P(Files, VideoShells,
    ::testing::Values(
        VideoCase{"h263.3gp", "-c:v h263 -g 8 -f 3gp", M4DA_StreamTypeVideoH263, 176, 144, false},
        VideoCase{"h263_qqvga.3gp", "-c:v h263p -g 8", M4DA_StreamTypeVideoH263, 160, 120, true},
        VideoCase{"mpeg4.mp4", "-c:v mpeg4 -g 10", M4DA_StreamTypeVideoMpeg4, 176, 144, false},
        VideoCase{"h264.mp4",
            "-c:v libx264 -preset ultrafast -profile:v baseline -pix_fmt yuv420p -g 12",
            M4DA_StreamTypeVideoMpeg4Avc, 176, 144, false}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return testName(info.param.name); });

// A reader handing out units given in advance, as the network reader hands a streamed session's.
struct ScriptedUnits {
    // One access unit as the shell will see it: its bytes and the time of its first picture in
    // milliseconds.
    struct Unit {
        std::vector<uint8_t> bytes;
        double cts;
    };
    // The shell is given pointers into these byte vectors, so the list must be complete before the
    // first decode and stay unchanged until the shell is destroyed.
    std::vector<Unit> units;
    size_t next = 0;
    // Static, so that it fits the reader's function pointer; the object comes in as the context.
    // At the end of the list it returns the warning and leaves the access unit as it was.
    static M4OSA_ERR getNextAu(M4OSA_Context c, M4_StreamHandler*, M4_AccessUnit* au)
    {
        auto* self = static_cast<ScriptedUnits*>(c);
        if (self->next == self->units.size()) {
            return M4WAR_NO_MORE_AU;
        }
        Unit& u = self->units[self->next++];
        au->m_dataAddress = u.bytes.data();
        au->m_size = M4OSA_UInt32(u.bytes.size());
        // Composition and decoding times are the same, as the pictures are coded in the order they
        // are shown.
        au->m_CTS = au->m_DTS = u.cts;
        au->m_attribute = M4SYS_kFragAttrOk;
        return M4NO_ERROR;
    }
};

// An MPEG-4 visual stream whose units hold several pictures each, as a network packet packs
// small ones (the first of a unit gives the unit's time; a unit holds the headers and intra
// picture of the second group of pictures in its middle): every picture is drawn at its own
// time, equal to ffmpeg's decoding of the stream.
TEST(Mpeg4Shell, UnitsHoldingSeveralPicturesDrawEachAtItsTime)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("videoshells");
    const std::string path = dir.file("clip.m4v"), raw = dir.file("ref.yuv");
    // Writes the bare elementary stream with no container, so the test can find the start codes
    // and cut the units itself. With -g 15 and 30 pictures, the second group begins at picture 15.
    run(ffmpeg
        + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 2 -c:v mpeg4 -g 15 -f m4v '"
        + path + "'");
    run(ffmpeg + " -v error -y -i '" + path + "' -f rawvideo -pix_fmt yuv420p '" + raw + "'");
    const std::vector<uint8_t> stream = readFile(path), ref = readFile(raw);
    const size_t frameBytes = 176 * 144 * 3 / 2;
    // The headers' and pictures' start codes; the configuration is what comes before the first
    // group of pictures.
    std::vector<size_t> starts, pictures;
    // Looks for 00 00 01 followed by a code, and stops four bytes before the end so that stream[i
    // + 3] stays inside the buffer. Codes up to 2F are video objects and their layers, B0 to B6
    // the sequence, group and picture headers.
    for (size_t i = 0; i + 4 <= stream.size(); i++) {
        const uint8_t code = stream[i + 3];
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1
            && (code <= 0x2F || (code >= 0xB0 && code <= 0xB6))) {
            if (code == 0xB6) {
                // Holds the picture's index in starts, not its byte offset. It is taken before the
                // push below, so it equals the place this start code is about to get; the next
                // header is then at that index plus one.
                pictures.push_back(starts.size());
            }
            starts.push_back(i);
        }
    }
    // Two seconds at 15 a second. It also guarantees that the search for configEnd below meets a
    // picture code and ends.
    ASSERT_EQ(pictures.size(), 30u);
    ASSERT_EQ(ref.size(), pictures.size() * frameBytes);
    // An index into starts, moved forward to the first group header (B3) or picture (B6). What
    // lies before it goes to the shell as its configuration and is left out of the first unit.
    size_t configEnd = 0;
    while (stream[starts[configEnd] + 3] != 0xB3 && stream[starts[configEnd] + 3] != 0xB6) {
        configEnd++;
    }
    std::vector<uint8_t> config(stream.begin(), stream.begin() + long(starts[configEnd]));
    // Units of 3, 1, 5, 4, 6 (pictures 13 to 18, the second intra picture the third), 2 and 9
    // pictures, each from the first header after the picture before it.
    ScriptedUnits script;
    size_t first = 0;
    // The counts add up to 30, so the units begin at pictures 0, 3, 4, 9, 13, 19 and 21.
    for (size_t count : {3, 1, 5, 4, 6, 2, 9}) {
        // A unit starts at the first header after the previous unit's last picture, so a group
        // header goes with the picture that follows it. The unit beginning at picture 3, for
        // example, starts at the start code right after picture 2's.
        const size_t from = first == 0 ? starts[configEnd] : starts[pictures[first - 1] + 1];
        const size_t last = first + count - 1;
        // Ends where the next unit begins, so no byte is lost or given twice. The last unit has no
        // successor and takes the stream to its end.
        const size_t to = last + 1 < pictures.size() ? starts[pictures[last] + 1] : stream.size();
        // Times as the network reader gives them: 90 kHz ticks in milliseconds.
        script.units.push_back(
            {std::vector<uint8_t>(stream.begin() + long(from), stream.begin() + long(to)),
                double(6000 * first) * 1000.0 / 90000.0});
        // Moved on after the time is computed from it. For the unit beginning at picture 4, first
        // is 4, and 24000 ticks at 90 kHz give 266.67 ms.
        first += count;
    }
    // Catches a list of counts that does not cover the stream, which would leave the comparison
    // loop short of pictures.
    ASSERT_EQ(first, pictures.size());

    // Built by hand in place of a reader's handler. Its width and height stay zero, so the picture
    // size can come only from the coded headers. The configuration is pointed to, so that vector
    // has to live as long as the shell uses it.
    M4_VideoStreamHandler handler{};
    handler.m_basicProperties.m_streamType = M4DA_StreamTypeVideoMpeg4;
    handler.m_basicProperties.m_maxAUSize = 6000;
    handler.m_basicProperties.m_pDecoderSpecificInfo = config.data();
    handler.m_basicProperties.m_decoderSpecificInfoSize = M4OSA_Int32(config.size());
    M4READER_DataInterface data{&ScriptedUnits::getNextAu, &script};
    M4_AccessUnit au{};
    M4DECODER_VideoType type = 99;
    M4DECODER_VideoInterface* dec = nullptr;
    ASSERT_EQ(M4DECODER_MPEG4_getInterface(&type, &dec), 0u);
    M4OSA_Context shell = nullptr;
    ASSERT_EQ(dec->m_pFctCreate(&shell, &handler.m_basicProperties, &data, &au, nullptr), 0u);
    Capture cap;
    M4DECODER_OutputFilter filter{reinterpret_cast<M4OSA_Void*>(&captureFilter), &cap};
    ASSERT_EQ(dec->m_pFctSetOption(shell, M4DECODER_kOptionID_OutputFilter, &filter), 0u);
    M4VIFI_ImagePlane plane[3] = {};
    // Thirty decodes are served by seven units, so the shell must keep a unit and take its
    // pictures one at a time. Handing out every picture of a unit at once would skip pictures and
    // fail the comparison.
    for (size_t i = 0; i < pictures.size(); i++) {
        SCOPED_TRACE(i);
        // Picture i is due at i/15 s. Picture 4 is due at 266.67 ms and is expected to come back
        // as 266; the small amount added before rounding down keeps a due time that should be
        // whole from falling one short.
        const double due = double(i) * 1000.0 / 15.0;
        M4OSA_Double t = due;
        ASSERT_EQ(dec->m_pFctDecode(shell, &t, 0), 0u);
        // The time reached is the picture's, in whole milliseconds.
        EXPECT_EQ(t, std::floor(due + 1e-9));
        // Decode has replaced the time by the one it reached, so the time asked is put back before
        // render.
        t = due;
        ASSERT_EQ(dec->m_pFctRender(shell, &t, plane, 0), 0u);
        // No tolerance here: the picture must equal ffmpeg's byte for byte, which also shows that
        // neither a neighbouring picture nor a repeated one was drawn.
        EXPECT_EQ(maxDifference(cap.yuv, ref.data() + i * frameBytes, frameBytes), 0);
    }
    M4OSA_Double t = 5000;
    EXPECT_EQ(dec->m_pFctDecode(shell, &t, 0), M4WAR_NO_MORE_AU);
    EXPECT_EQ(dec->m_pFctDestroy(shell), 0u);
    M4OSA_free(dec);
}

// Windows Media Video in an ASF file ffmpeg wrote (key frames cut over several payloads): each
// picture drawn is ffmpeg's decoding of the same frame, in turn; a jump to a key frame decodes
// on from it.
TEST(WmvShell, PicturesMatchFfmpegDecoding)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("wmvshell");
    const std::string path = dir.file("clip.asf"), raw = dir.file("ref.yuv");
    // At 600 kbit/s and 15 pictures a second a picture averages about 5000 bytes, against packets
    // of 1000, so the reader has to join the pieces before the shell can decode one.
    run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 2 -c:v wmv2 -b:v 600k"
        + " -g 8 -packetsize 1000 -f asf '" + path + "'");
    run(ffmpeg + " -v error -y -i '" + path + "' -f rawvideo -pix_fmt yuv420p '" + raw + "'");
    const std::vector<uint8_t> ref = readFile(raw);
    const size_t frameBytes = 176 * 144 * 3 / 2;
    // ffprobe's packet times (ASF counts milliseconds), from the first.
    std::vector<long> packets;
    std::istringstream times(run(ffprobe + " -v error -select_streams v -show_entries packet=pts"
        + " -of csv=p=0 '" + path + "'"));
    for (std::string line; std::getline(times, line);) {
        // An empty line would make std::stol throw. After a number, std::stol stops at the first
        // character that is not a digit, so a trailing separator does no harm.
        if (!line.empty()) {
            packets.push_back(std::stol(line));
        }
    }
    ASSERT_EQ(ref.size(), packets.size() * frameBytes);
    // Times from the first packet on, so a start offset the file may carry is taken out and
    // picture 0 is at 0 ms.
    auto ms = [&](size_t i) { return double(packets[i] - packets[0]); };

    OpenReader r(path, M4READER_ASF_getInterfaces);
    ASSERT_NE(r.video, nullptr);
    ASSERT_EQ(r.video->m_streamType, M4DA_StreamTypeVideoWmv);
    EXPECT_EQ(r.g->m_pFctFillAuStruct(r.ctx, r.video, &r.au), 0u);
    M4DECODER_VideoType type = 99;
    M4DECODER_VideoInterface* dec = nullptr;
    ASSERT_EQ(M4DECODER_WMV_getInterface(&type, &dec), 0u);
    EXPECT_EQ(type, M4DECODER_kVideoTypeWMV);
    M4OSA_Context shell = nullptr;
    ASSERT_EQ(dec->m_pFctCreate(&shell, r.video, r.d, &r.au, nullptr), 0u);
    Capture cap;
    M4DECODER_OutputFilter filter{reinterpret_cast<M4OSA_Void*>(&captureFilter), &cap};
    ASSERT_EQ(dec->m_pFctSetOption(shell, M4DECODER_kOptionID_OutputFilter, &filter), 0u);
    // The shell's own version; the post-processing setting is stored, whatever its value; an
    // option it does not know is refused as the H.264 shell refuses one.
    M4_VersionInfo version{};
    ASSERT_EQ(dec->m_pFctGetOption(shell, M4DECODER_kOptionID_Version, &version), 0u);
    EXPECT_EQ(version.m_major, 1u);
    EXPECT_EQ(version.m_minor, 1u);
    EXPECT_EQ(version.m_revision, 0u);
    for (M4OSA_UInt8 post : {M4OSA_UInt8(0), M4OSA_UInt8(1), M4OSA_UInt8(255)}) {
        EXPECT_EQ(dec->m_pFctSetOption(shell, M4DECODER_kOptionID_DeblockingFilter, &post), 0u)
            << int(post);
    }
    M4OSA_UInt32 word = 0;
    EXPECT_EQ(dec->m_pFctSetOption(shell, 0x41200099, &word), M4OSA_ERR(0x80000004));
    M4VIFI_ImagePlane plane[3] = {};
    for (size_t i = 0; i < packets.size(); i++) {
        SCOPED_TRACE(i);
        M4OSA_Double t = ms(i);
        ASSERT_EQ(dec->m_pFctDecode(shell, &t, 0), 0u);
        EXPECT_EQ(t, ms(i));
        ASSERT_EQ(dec->m_pFctRender(shell, &t, plane, 0), 0u);
        EXPECT_LE(maxDifference(cap.yuv, ref.data() + i * frameBytes, frameBytes), kVideoTolerance);
    }
    M4OSA_Double t = 1e6;
    EXPECT_EQ(dec->m_pFctDecode(shell, &t, 0), M4WAR_NO_MORE_AU);
    // A jump lands on a key frame at or before the time asked; the shell decodes on from it.
    for (const double target : {ms(17), ms(25)}) {
        SCOPED_TRACE(target);
        // Goes in as the time wanted, cut to whole milliseconds, and is replaced by the time the
        // reader really landed on.
        M4OSA_Int32 at = M4OSA_Int32(target);
        ASSERT_EQ(r.g->m_pFctJump(r.ctx, r.video, &at), 0u);
        // Turns the landing time back into a picture number: the search stops at the first packet
        // not earlier than it, or at the last packet. The assertion below then requires an exact
        // match.
        size_t k = 0;
        while (k + 1 < packets.size() && ms(k) < at) {
            k++;
        }
        ASSERT_EQ(ms(k), double(at)) << "not on a frame";
        ASSERT_LT(k + 1, packets.size());
        // The picture after the key frame is asked for, not the key frame itself. It is predicted
        // from the key frame, so it comes out right only if the shell decoded the key frame first
        // and kept it as reference.
        t = ms(k + 1);
        ASSERT_EQ(dec->m_pFctDecode(shell, &t, 1), 0u);
        EXPECT_EQ(t, ms(k + 1));
        ASSERT_EQ(dec->m_pFctRender(shell, &t, plane, 0), 0u);
        EXPECT_LE(
            maxDifference(cap.yuv, ref.data() + (k + 1) * frameBytes, frameBytes), kVideoTolerance);
    }
    EXPECT_EQ(dec->m_pFctDestroy(shell), 0u);
    M4OSA_free(dec);

    // Configurations refused: another FourCC, too short.
    M4_VideoStreamHandler other = *reinterpret_cast<M4_VideoStreamHandler*>(r.video);
    // A copy, so that changing the FourCC leaves the reader's own configuration as it was. The
    // handler above is a copy for the same reason.
    std::vector<uint8_t> config(r.video->m_pDecoderSpecificInfo,
        r.video->m_pDecoderSpecificInfo + r.video->m_decoderSpecificInfoSize);
    // Byte 16 of a BITMAPINFOHEADER is its compression field: size, width and height take 12
    // bytes, planes and bit count 4 more.
    std::memcpy(config.data() + 16, "MP43", 4);
    other.m_basicProperties.m_pDecoderSpecificInfo = config.data();
    EXPECT_EQ(M4VIDEC_WMV_create(&shell, &other.m_basicProperties, r.d, &r.au, nullptr),
        M4ERR_DECODER_WMV_INIT);
    // The variable still held the destroyed shell's address, so null here shows that a refused
    // create writes its output.
    EXPECT_EQ(shell, nullptr);
    other.m_basicProperties.m_decoderSpecificInfoSize = 39;
    EXPECT_EQ(M4VIDEC_WMV_create(&shell, &other.m_basicProperties, r.d, &r.au, nullptr),
        M4ERR_DECODER_WMV_INIT);
}

// Windows Media Audio 2 in an ASF file ffmpeg wrote, stepped as the player steps it (a unit
// left unconsumed comes again): the PCM is ffmpeg's decoding of the file, whole buffers of it.
TEST(WmaShell, PcmMatchesFfmpegDecoding)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("wmashell");
    const std::string path = dir.file("tone.asf"), raw = dir.file("ref.pcm");
    run(ffmpeg + " -v error -y -f lavfi -i sine=frequency=700:duration=2:sample_rate=22050"
        + " -ac 2 -c:a wmav2 -b:a 64k -f asf '" + path + "'");
    run(ffmpeg + " -v error -y -i '" + path + "' -f s16le -acodec pcm_s16le '" + raw + "'");
    const std::vector<uint8_t> refBytes = readFile(raw);
    std::vector<int16_t> ref(refBytes.size() / 2);
    // The file's little-endian samples are copied as they are, which gives the right values on a
    // little-endian host. The count covers both channels, interleaved.
    std::memcpy(ref.data(), refBytes.data(), ref.size() * 2);

    OpenReader r(path, M4READER_ASF_getInterfaces);
    ASSERT_NE(r.audio, nullptr);
    ASSERT_EQ(r.audio->m_streamType, M4DA_StreamTypeAudioWma);
    ASSERT_EQ(r.g->m_pFctFillAuStruct(r.ctx, r.audio, &r.au), 0u);
    M4AD_Type type{};
    M4AD_Interface* dec = nullptr;
    ASSERT_EQ(M4AD_WMA_getInterface(&type, &dec), 0u);
    EXPECT_EQ(M4OSA_UInt32(type), 6u);
    // The reader hands out the basic part of a larger audio record. The cast depends on that part
    // being the record's first member.
    auto* handler = reinterpret_cast<M4_AudioStreamHandler*>(r.audio);
    M4OSA_Context shell = nullptr;
    ASSERT_EQ(dec->m_pFctCreateAudioDec(&shell, handler, nullptr), 0u);
    ASSERT_EQ(dec->m_pFctStartAudioDec(shell), 0u);
    EXPECT_EQ(handler->m_nbChannels, 2u);
    EXPECT_EQ(handler->m_samplingFrequency, 22050u);

    // Room for 2048 samples of two channels, 8192 bytes, offered anew at each step.
    std::vector<int16_t> pcm, buffer(2048 * 2);
    // Bytes of the current unit already taken. A step may use none of them, and the next unit is
    // fetched only once this reaches the unit's size.
    M4OSA_UInt32 consumed = 0;
    bool haveUnit = false;
    // The bound is far above the steps a two-second clip needs; it makes a decoder that never
    // reports the end fail the test instead of hanging it.
    for (int steps = 0; steps < 10000; steps++) {
        if (!haveUnit || consumed >= r.au.m_size) {
            haveUnit = r.d->m_pFctGetNextAu(r.ctx, r.audio, &r.au) == 0u;
            consumed = 0;
        }
        // Once the reader has no more units, the input is null with size 0. The decoder then gives
        // out what it still holds and finally answers with the end warning.
        M4AD_Buffer in{haveUnit ? r.au.m_dataAddress + consumed : nullptr,
            haveUnit ? r.au.m_size - consumed : 0};
        M4AD_Buffer out{
            reinterpret_cast<M4OSA_UInt8*>(buffer.data()), M4OSA_UInt32(buffer.size() * 2)};
        const M4OSA_ERR e = dec->m_pFctStepAudioDec(shell, &in, &out, 0);
        if (e == M4WAR_NO_MORE_AU) {
            break;
        }
        ASSERT_EQ(e, 0u);
        // A step gives a full buffer or nothing, never a part, so the last buffer is filled up
        // with silence.
        ASSERT_TRUE(out.m_bufferSize == 0 || out.m_bufferSize == buffer.size() * 2);
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + out.m_bufferSize / 2);
        // The input size comes back as the number of bytes used; 0 leaves the unit to be offered
        // again.
        consumed += in.m_bufferSize;
    }
    // Every sample of ffmpeg's decoding, then at most one buffer's silence filling the last.
    ASSERT_GE(pcm.size(), ref.size());
    ASSERT_LT(pcm.size(), ref.size() + buffer.size());
    int worst = 0;
    for (size_t i = 0; i < ref.size(); i++) {
        worst = std::max(worst, std::abs(int(pcm[i]) - int(ref[i])));
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(dec->m_pFctDestroyAudioDec(shell), 0u);
    M4OSA_free(dec);
}

// What the video shells refuse at creation, and the options they answer.
TEST(VideoShellRefusals, SizesConfigurationsAndOptions)
{
    M4DECODER_VideoType type = 0;
    M4DECODER_VideoInterface* mpeg4 = nullptr;
    M4DECODER_VideoInterface* avc = nullptr;
    ASSERT_EQ(M4DECODER_MPEG4_getInterface(&type, &mpeg4), 0u);
    ASSERT_EQ(M4DECODER_AVC_getInterface(&type, &avc), 0u);
    // No function to fetch units with: neither the refused creations nor the accepted one may try
    // to read a unit, since the call would go through a null pointer.
    M4READER_DataInterface data{nullptr, nullptr};
    M4_AccessUnit au{};
    // The seven bytes of a 3GP d263 record: vendor, version, level, and the profile last, which is
    // the byte each case below replaces.
    M4OSA_UInt8 d263[7] = {'F', 'F', 'M', 'P', 0, 10, 0};
    struct Case {
        const char* what;
        M4_StreamType type;
        M4OSA_UInt32 w, h;
        M4OSA_UInt8 profile;
        M4OSA_ERR result;
    };
    // Each case has one thing wrong and the rest acceptable, so the error code can be tied to that
    // one thing.
    const Case cases[] = {
        {"H.263 of 200x150", M4DA_StreamTypeVideoH263, 200, 150, 0,
            M4ERR_DECODER_H263_NOT_BASELINE},
        {"H.263 profile 1", M4DA_StreamTypeVideoH263, 176, 144, 1,
            M4ERR_DECODER_H263_PROFILE_NOT_SUPPORTED},
        {"audio type", M4DA_StreamTypeAudioAac, 176, 144, 0, M4ERR_PARAMETER},
    };
    for (const Case& c : cases) {
        M4_VideoStreamHandler v{};
        v.m_basicProperties.m_streamType = c.type;
        v.m_videoWidth = c.w;
        v.m_videoHeight = c.h;
        d263[6] = c.profile;
        v.m_basicProperties.m_pDecoderSpecificInfo = d263;
        v.m_basicProperties.m_decoderSpecificInfoSize = 7;
        // A non-null value that is no real context. It is only compared, and null afterwards shows
        // that the failed create cleared it.
        M4OSA_Context s = reinterpret_cast<M4OSA_Context>(1);
        EXPECT_EQ(mpeg4->m_pFctCreate(&s, &v.m_basicProperties, &data, &au, nullptr), c.result)
            << c.what;
        EXPECT_EQ(s, nullptr) << c.what;
    }
    M4_VideoStreamHandler v{};
    v.m_basicProperties.m_streamType = M4DA_StreamTypeVideoMpeg4Avc;
    M4OSA_Context s = nullptr;
    EXPECT_EQ(avc->m_pFctCreate(&s, &v.m_basicProperties, &data, &au, nullptr),
        M4ERR_DECODER_AVC_NO_CONFIGURATION);

    // An H.263 shell: post filter off taken, on refused; unknown options.
    v = M4_VideoStreamHandler{};
    v.m_basicProperties.m_streamType = M4DA_StreamTypeVideoH263;
    v.m_videoWidth = 176;
    v.m_videoHeight = 144;
    // No configuration is given this time, and the creation succeeds: H.263 can do with the
    // handler's width and height, where the H.264 shell above refused.
    ASSERT_EQ(mpeg4->m_pFctCreate(&s, &v.m_basicProperties, &data, &au, nullptr), 0u);
    M4OSA_UInt8 on = 1, off = 0, two = 2;
    EXPECT_EQ(mpeg4->m_pFctSetOption(s, M4DECODER_kOptionID_DeblockingFilter, &off), 0u);
    EXPECT_EQ(mpeg4->m_pFctSetOption(s, M4DECODER_kOptionID_DeblockingFilter, &on),
        M4WAR_DECODER_NO_POSTFILTER);
    EXPECT_EQ(
        mpeg4->m_pFctSetOption(s, M4DECODER_kOptionID_DeblockingFilter, &two), M4ERR_PARAMETER);
    EXPECT_EQ(mpeg4->m_pFctSetOption(s, 0x8120FFFF, &on), M4ERR_BAD_OPTION_ID);
    // Filled with sevens so that the zero width read back must have been written. No picture has
    // been decoded, and the size query answers with a state error and still clears the output.
    M4DECODER_VideoSize size{7, 7};
    EXPECT_EQ(mpeg4->m_pFctGetOption(s, M4DECODER_kOptionID_VideoSize, &size), M4ERR_STATE);
    EXPECT_EQ(size.m_uiWidth, 0u);
    EXPECT_EQ(mpeg4->m_pFctDestroy(s), 0u);
    M4OSA_free(mpeg4);
    M4OSA_free(avc);
}

// ---- Audio ----------------------------------------------------------------------------------

// 16-bit little-endian samples of a file.
std::vector<int16_t> samples(const std::vector<uint8_t>& bytes)
{
    // Two bytes make one sample; an odd byte at the end is dropped.
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); i++) {
        // Low byte first, whatever the host's byte order. The bytes 34 12 give 0x1234, and FE FF
        // give 65534, which the conversion to 16 bits turns into -2.
        out[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return out;
}

TEST(AudioShells, AacMatchesFfmpegDecoding)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("aacshell");
    const std::string path = dir.file("aac.mp4"), raw = dir.file("ref.pcm");
    run(ffmpeg
        + " -v error -y -f lavfi -i sine=frequency=440:sample_rate=16000 -t 2 -c:a aac -b:a 24k '"
        + path + "'");
    // Every decoded sample, the encoder's priming included (the edit list ignored).
    run(ffmpeg + " -v error -y -ignore_editlist 1 -i '" + path + "' -f s16le '" + raw + "'");
    const std::vector<int16_t> ref = samples(readFile(raw));

    OpenReader r(path);
    ASSERT_NE(r.audio, nullptr);
    auto* h = reinterpret_cast<M4_AudioStreamHandler*>(r.audio);
    r.prepare(r.audio);
    M4AD_Type type = 99;
    M4AD_Interface* ad = nullptr;
    ASSERT_EQ(M4AD_DHV_AAC_getInterface(&type, &ad), 0u);
    EXPECT_EQ(type, M4AD_kTypeAAC);
    M4OSA_Context s = nullptr;
    // Filled at creation. Index 1 holds the channel count and index 2 the sampling rate, the same
    // two values the handler must show after the start.
    M4OSA_UInt32 props[7] = {};
    ASSERT_EQ(ad->m_pFctCreateAudioDec(&s, h, props), 0u);
    EXPECT_EQ(props[1], 1u);
    EXPECT_EQ(props[2], 16000u);
    ASSERT_EQ(ad->m_pFctStartAudioDec(s), 0u);
    EXPECT_EQ(h->m_nbChannels, 1u);
    EXPECT_EQ(h->m_samplingFrequency, 16000u);
    // Despite its name this counts samples: 1024 for each channel in an AAC frame. The bytes of a
    // frame are this times the channels and the sample size, here 2048.
    EXPECT_EQ(h->m_byteFrameLength, 1024u);
    EXPECT_EQ(h->m_byteSampleSize, 2u);
    M4OSA_UInt32 mode = 0;
    ASSERT_EQ(ad->m_pFctGetOptionAudioDec(s, M4AD_kOptionID_AacOutputMode, &mode), 0u);
    EXPECT_EQ(mode, 1u);

    std::vector<int16_t> got;
    // Twice the size of one mono frame. The step leaves the output size as given, so it does not
    // tell how much was written, and the test takes the first 2048 bytes itself.
    std::vector<uint8_t> pcm(4096);
    while (r.d->m_pFctGetNextAu(r.ctx, r.audio, &r.au) == 0) {
        M4AD_Buffer in{r.au.m_dataAddress, r.au.m_size};
        M4AD_Buffer out{pcm.data(), M4OSA_UInt32(pcm.size())};
        ASSERT_EQ(ad->m_pFctStepAudioDec(s, &in, &out, 0), 0u);
        EXPECT_EQ(in.m_bufferSize, r.au.m_size);
        EXPECT_EQ(out.m_bufferSize, pcm.size()); // left as given: a full frame
        const std::vector<int16_t> frame
            = samples(std::vector<uint8_t>(pcm.begin(), pcm.begin() + 2048));
        got.insert(got.end(), frame.begin(), frame.end());
    }
    // An equal count means every unit gave exactly one frame, the encoder's priming included, with
    // nothing dropped at either end.
    ASSERT_EQ(got.size(), ref.size());
    int worst = 0;
    for (size_t i = 0; i < ref.size(); i++) {
        worst = std::max(worst, std::abs(int(ref[i]) - int(got[i])));
    }
    EXPECT_LE(worst, 1);

    // After a jump the first unit only primes the decoder; a damaged unit becomes silence, the
    // whole unit consumed; two blocks without a frame gap count two bytes more.
    ASSERT_EQ(ad->m_pFctResetAudioDec(s), 0u);
    ASSERT_EQ(r.g->m_pFctReset(r.ctx, r.audio), 0u);
    ASSERT_EQ(r.d->m_pFctGetNextAu(r.ctx, r.audio, &r.au), 0u);
    M4AD_Buffer in{r.au.m_dataAddress, r.au.m_size};
    // Room for 5 bytes, far less than the 2048 of a frame. The step still succeeds and the size
    // comes back unchanged, as a priming step has no frame to deliver.
    M4AD_Buffer out{pcm.data(), 5};
    EXPECT_EQ(ad->m_pFctStepAudioDec(s, &in, &out, 1), 0u);
    EXPECT_EQ(in.m_bufferSize, r.au.m_size);
    EXPECT_EQ(out.m_bufferSize, 5u);
    ASSERT_EQ(ad->m_pFctResetAudioDec(s), 0u); // no overlap left from the unit before
    std::vector<uint8_t> junk(40, 0xFF);
    // A fill that is not zero, so that the silence counted below must have been written by this
    // step.
    std::fill(pcm.begin(), pcm.end(), 0x55);
    in = M4AD_Buffer{junk.data(), M4OSA_UInt32(junk.size())};
    out = M4AD_Buffer{pcm.data(), M4OSA_UInt32(pcm.size())};
    EXPECT_EQ(ad->m_pFctStepAudioDec(s, &in, &out, 0), 0u);
    EXPECT_EQ(in.m_bufferSize, junk.size());
    EXPECT_EQ(std::count(pcm.begin(), pcm.begin() + 2048, 0), 2048);
    M4OSA_UInt8 blocks = 2;
    ASSERT_EQ(ad->m_pFctSetOptionAudioDec(s, M4AD_kOptionID_AacBlockCount, &blocks), 0u);
    ASSERT_EQ(r.d->m_pFctGetNextAu(r.ctx, r.audio, &r.au), 0u);
    in = M4AD_Buffer{r.au.m_dataAddress, r.au.m_size};
    EXPECT_EQ(ad->m_pFctStepAudioDec(s, &in, &out, 0), 0u);
    // The count can therefore be larger than the unit itself, so code that advances through a unit
    // by it has to compare with "at least", not "equal".
    EXPECT_EQ(in.m_bufferSize, r.au.m_size + 2);
    in = M4AD_Buffer{nullptr, 0};
    EXPECT_EQ(ad->m_pFctStepAudioDec(s, &in, &out, 0), M4WAR_NO_MORE_AU);
    EXPECT_EQ(
        ad->m_pFctSetOptionAudioDec(s, M4AD_kOptionID_AacOutputMode, &mode), M4ERR_BAD_OPTION_ID);
    EXPECT_EQ(ad->m_pFctDestroyAudioDec(s), 0u);

    // Without the reader's record, or of another type.
    void* user = h->m_basicProperties.m_pUserData;
    // The handler belongs to the reader, so each field changed for a refusal is put back before
    // the next check and before the reader is closed.
    h->m_basicProperties.m_pUserData = nullptr;
    EXPECT_EQ(ad->m_pFctCreateAudioDec(&s, h, nullptr), M4ERR_AAC_NO_READER_RECORD);
    h->m_basicProperties.m_pUserData = user;
    h->m_basicProperties.m_streamType = M4DA_StreamTypeAudioAmrNarrowBand;
    EXPECT_EQ(ad->m_pFctCreateAudioDec(&s, h, nullptr), M4ERR_PARAMETER);
    h->m_basicProperties.m_streamType = M4DA_StreamTypeAudioAac;
    M4OSA_free(ad);
}

// ffmpeg's own AMR-NB decoder does not follow the reference decoder's output level (a 1 kHz
// tone at 8000 comes out near 4600), so the shell's PCM is checked against Debian's AMR-NB
// decoder fed straight from the storage file that went into the 3GP file, and against the tone
// itself.
constexpr double kAmrMinimumToneSnr = 10.0;

// The tone writeAmr encodes, sample n.
double tone(size_t n) { return 8000 * std::sin(2 * M_PI * 1000 * double(n) / 8000.0); }

TEST(AudioShells, AmrNbMatchesFfmpegDecoding)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("amrshell");
    writeAmr(dir.file("tone.amr"));
    const std::string path = dir.file("amr.3gp");
    // The frames are copied, not encoded again, so the file holds the same AMR frames that the
    // library is fed directly below.
    run(ffmpeg + " -v error -y -i '" + dir.file("tone.amr") + "' -c:a copy -f 3gp '" + path + "'");
    // The storage file's frames (after the "#!AMR\n" magic) through the library directly.
    std::vector<int16_t> ref;
    {
        const std::vector<uint8_t> amr = readFile(dir.file("tone.amr"));
        void* direct = Decoder_Interface_init();
        // Each storage frame is 32 bytes: one header byte and the 244 bits of a 12.2 kbit/s frame
        // in 31 bytes. It decodes to 160 samples, 20 ms at 8 kHz. An incomplete frame at the end
        // is left out.
        for (size_t at = 6; at + 32 <= amr.size(); at += 32) {
            short frame[160];
            Decoder_Interface_Decode(direct, &amr[at], frame, 0);
            ref.insert(ref.end(), frame, frame + 160);
        }
        Decoder_Interface_exit(direct);
    }

    OpenReader r(path);
    ASSERT_NE(r.audio, nullptr);
    auto* h = reinterpret_cast<M4_AudioStreamHandler*>(r.audio);
    r.prepare(r.audio);
    M4AD_Type type = 99;
    M4AD_Interface* ad = nullptr;
    ASSERT_EQ(M4AD_DHV_AMRNB_getInterface(&type, &ad), 0u);
    EXPECT_EQ(type, M4AD_kTypeAMRNB);
    // This shell leaves the start, reset and option entries null, unlike the AAC shell, so a
    // caller has to test each one before calling it.
    EXPECT_EQ(ad->m_pFctStartAudioDec, nullptr);
    EXPECT_EQ(ad->m_pFctResetAudioDec, nullptr);
    EXPECT_EQ(ad->m_pFctSetOptionAudioDec, nullptr);
    EXPECT_EQ(ad->m_pFctGetOptionAudioDec, nullptr);
    M4OSA_Context s = nullptr;
    ASSERT_EQ(ad->m_pFctCreateAudioDec(&s, h, nullptr), 0u);
    // With no start call, creation alone has to have filled in the rate, the channels and the
    // frame length.
    EXPECT_EQ(h->m_samplingFrequency, 8000u);
    EXPECT_EQ(h->m_nbChannels, 1u);
    EXPECT_EQ(h->m_byteFrameLength, 160u);

    std::vector<int16_t> got;
    std::vector<uint8_t> pcm(320);
    while (r.d->m_pFctGetNextAu(r.ctx, r.audio, &r.au) == 0) {
        // One frame a step, the rest of the unit given again.
        M4OSA_UInt32 done = 0;
        // A unit from the reader may hold several AMR frames, and a step takes one. The unit is
        // offered again from the first unused byte until it is used up.
        while (done < r.au.m_size) {
            M4AD_Buffer in{r.au.m_dataAddress + done, r.au.m_size - done};
            M4AD_Buffer out{pcm.data(), M4OSA_UInt32(pcm.size())};
            ASSERT_EQ(ad->m_pFctStepAudioDec(s, &in, &out, 0), 0u);
            // Stops the test if a step uses nothing, as the loop would then never end.
            ASSERT_GT(in.m_bufferSize, 0u);
            EXPECT_EQ(in.m_bufferSize, 32u); // 12.2 kbit/s frames
            done += in.m_bufferSize;
            const std::vector<int16_t> frame = samples(pcm);
            got.insert(got.end(), frame.begin(), frame.end());
        }
    }
    EXPECT_EQ(got.size(), 100u * 160u);
    // Exact equality, unlike the AAC and WMA checks: both sides go through AMR-NB decoding of the
    // same frames from a fresh state.
    EXPECT_EQ(got, ref);
    // The codec's delay is under a frame: the best alignment with the tone within one.
    double best = -100;
    // Shifts the decoded signal against the tone by 0 to 159 samples and keeps the best
    // signal-to-noise ratio, in decibels. The required 10 dB means noise energy of at most a tenth
    // of the tone's.
    for (size_t lag = 0; lag < 160; lag++) {
        double signal = 0, noise = 0;
        // The first ten frames (1600 samples, 200 ms) are left out, so the codec's settling at the
        // start does not count as noise.
        for (size_t n = 1600; n + lag < got.size(); n++) {
            signal += tone(n) * tone(n);
            noise += (tone(n) - got[n + lag]) * (tone(n) - got[n + lag]);
        }
        best = std::max(best, 10 * std::log10(signal / noise));
    }
    EXPECT_GE(best, kAmrMinimumToneSnr);
    M4AD_Buffer in{nullptr, 0}, out{pcm.data(), 320};
    EXPECT_EQ(ad->m_pFctStepAudioDec(s, &in, &out, 0), M4WAR_NO_MORE_AU);
    EXPECT_EQ(ad->m_pFctDestroyAudioDec(s), 0u);
    h->m_basicProperties.m_streamType = M4DA_StreamTypeAudioAac;
    EXPECT_EQ(ad->m_pFctCreateAudioDec(&s, h, nullptr), M4ERR_PARAMETER);
    h->m_basicProperties.m_streamType = M4DA_StreamTypeAudioAmrNarrowBand;
    M4OSA_free(ad);
}

// ---- Outside decoder -----------------------------------------------------------------------

// An outside decoder that completes every decode and render later, on its own thread.
struct FakeOutside {
    // A copy of the functions and the shell pointer received at init. Completions are reported
    // through it, from the worker thread.
    M4VD_SignalingInterface signaling{};
    M4VD_StreamInfo info{};
    // Starts at 2, neither true nor false, so finding 0 later shows that open was called and
    // passed the flag.
    M4OSA_Bool h263 = 2;
    M4OSA_Void* user = nullptr;
    // Sizes and times are recorded inside the decode call, on the caller's thread, so the test
    // reads them without the lock.
    std::vector<M4OSA_UInt32> sizes;
    std::vector<double> times;
    // Read by the job on the worker thread when it runs. The test sets it while no decode is
    // outstanding, and the lock taken in post makes the new value visible to the worker.
    M4OSA_ERR decodeError = 0;
    int renders = 0;
    bool cleanedUp = false;
    // Guards jobs and quit, the two members that both threads use while the worker waits for work.
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool quit = false;
    std::thread worker;

    void post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(m);
        jobs.push_back(std::move(job));
        cv.notify_one();
    }
    // The worker's loop: waits for a job, takes it out under the lock and runs it, until asked to
    // quit.
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [this] { return quit || !jobs.empty(); });
                // The wait ended with no job, so quit is set. Testing the queue and not the flag
                // lets jobs already posted finish first, and no completion is lost at shutdown.
                if (jobs.empty()) {
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Run with the lock released: the completion wakes the shell, whose next call may post
            // a job, and that needs the same mutex.
            job();
        }
    }
};
// Init receives no pointer that could lead to the fake, and a lambda turned into a plain function
// pointer cannot capture one, so the object comes in through this global. It must be set before
// the shell is created.
FakeOutside* theFake = nullptr;
FakeOutside* fake(M4OSA_Context c) { return static_cast<FakeOutside*>(c); }

M4VD_Interface fakeInterface()
{
    M4VD_Interface i{};
    i.init = [](M4OSA_Context* c, M4VD_SignalingInterface* s) -> M4OSA_ERR {
        *c = theFake;
        // Stored before the thread starts, so a job never finds the signaling functions unset.
        theFake->signaling = *s;
        theFake->worker = std::thread([] { theFake->run(); });
        return 0;
    };
    i.setOption = [](M4OSA_Context, M4OSA_OptionID, M4OSA_DataOption) -> M4OSA_ERR {
        return M4ERR_BAD_OPTION_ID;
    };
    i.getOption = i.setOption;
    i.open = [](M4OSA_Context c, M4OSA_Bool h263, M4VD_StreamInfo* info, M4OSA_Void**,
                 M4OSA_Void* user) -> M4OSA_ERR {
        fake(c)->h263 = h263;
        fake(c)->info = *info;
        fake(c)->user = user;
        return 0;
    };
    // Returns success at once, which means only that the unit was accepted. The real result
    // arrives later through decodeDone, with decodeError as its value.
    i.decode = [](M4OSA_Context c, M4VD_AccessUnit* u, M4OSA_Double cts) -> M4OSA_ERR {
        FakeOutside* f = fake(c);
        f->sizes.push_back(u->size);
        f->times.push_back(cts);
        // The job captures the pointer and the time by value, because it runs after this call has
        // returned and its arguments are gone.
        f->post([f, cts] {
            (void)f->signaling.decodeDone(f->signaling.shell, 0, cts, f->decodeError);
        });
        return 0;
    };
    // Draws nothing and ignores the plane: it counts the call and reports the same time back
    // through renderDone.
    i.render = [](M4OSA_Context c, M4VIFI_ImagePlane*, M4OSA_Double time) -> M4OSA_ERR {
        FakeOutside* f = fake(c);
        f->renders++;
        f->post([f, time] { (void)f->signaling.renderDone(f->signaling.shell, 0, time, 0); });
        return 0;
    };
    i.stop = [](M4OSA_Context) -> M4OSA_ERR { return 0; };
    i.cleanUp = [](M4OSA_Context c) -> M4OSA_ERR {
        FakeOutside* f = fake(c);
        {
            // The lock is held only to set the flag and wake the worker. Keeping it during the
            // join would block both threads, as the worker needs the mutex to leave its wait.
            std::lock_guard<std::mutex> lock(f->m);
            f->quit = true;
            f->cv.notify_one();
        }
        f->worker.join();
        f->cleanedUp = true;
        return 0;
    };
    i.setOutputFilter
        = [](M4OSA_Context, M4VIFI_OutputFilterFct, M4OSA_Void*) -> M4OSA_ERR { return 0; };
    return i;
}

TEST(OutsideDecoderShell, UnitsGoOutAndCompletionsComeBackFromItsThread)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("outsideshell");
    const std::string path = dir.file("mpeg4.mp4");
    run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 1 -c:v mpeg4 -g 5 '"
        + path + "'");
    const std::vector<StreamTruth> truth = probe(ffprobe, path);
    const std::vector<StreamInfo> info = probeInfo(ffprobe, path);
    ASSERT_EQ(truth.size(), 1u);
    const std::vector<Packet>& packets = truth[0].packets;
    auto ms = [&](size_t i) {
        return double((packets[i].dts - packets[0].dts) * 1000 / truth[0].timeScale);
    };

    OpenReader r(path);
    ASSERT_NE(r.video, nullptr);
    r.prepare(r.video);
    M4DECODER_VideoInterface* dec = nullptr;
    ASSERT_EQ(M4DECODER_EXTERNAL_getInterface(&dec), 0u);
    // Destroying the shell has to reach cleanUp, which joins the worker: a std::thread destroyed
    // while still joinable ends the program.
    FakeOutside f;
    theFake = &f;
    M4VD_Interface outside = fakeInterface();
    int userData = 7;
    // The outside decoder's function table travels with the caller's own pointer, which must reach
    // open unchanged; its address is compared below.
    M4DECODER_EXTERNAL_UserDataType user{&outside, &userData};
    M4OSA_Context shell = nullptr;
    ASSERT_EQ(dec->m_pFctCreate(&shell, r.video, r.d, &r.au, &user), 0u);
    EXPECT_EQ(f.h263, 0);
    EXPECT_EQ(f.user, &userData);
    EXPECT_EQ(f.info.width, 176u);
    // The addresses are compared, so the configuration is handed over as the reader's own bytes,
    // not as a copy.
    EXPECT_EQ(f.info.decoderConfiguration, r.video->m_pDecoderSpecificInfo);
    M4DECODER_VideoSize size{};
    // Asked before any decode, so the size must come from the configuration. The H.263 shell in
    // the refusals test answers a state error at this point.
    ASSERT_EQ(dec->m_pFctGetOption(shell, M4DECODER_kOptionID_VideoSize, &size), 0u);
    EXPECT_EQ(size.m_uiWidth, info[0].width);
    EXPECT_EQ(size.m_uiHeight, info[0].height);
    M4DECODER_MPEG4_DecoderConfigInfo summary{};
    ASSERT_EQ(
        dec->m_pFctGetOption(shell, M4DECODER_MPEG4_kOptionID_DecoderConfigInfo, &summary), 0u);
    EXPECT_EQ(summary.uiTimeScale, 15u);                // the encoder's time base, 1/15 s
    EXPECT_EQ(summary.uiProfile, info[0].extradata[4]); // the byte after 00 00 01 B0
    EXPECT_EQ(dec->m_pFctGetOption(shell, 0x4120FFFF, &size), M4ERR_BAD_OPTION_ID);

    M4VIFI_ImagePlane plane[3] = {};
    for (size_t i = 0; i < packets.size(); i++) {
        SCOPED_TRACE(i);
        M4OSA_Double t = ms(i);
        // The completion comes from another thread, yet the time reached is already there when
        // decode returns, so the shell waits for decodeDone before answering.
        ASSERT_EQ(dec->m_pFctDecode(shell, &t, 0), 0u);
        EXPECT_EQ(t, ms(i));
        ASSERT_EQ(dec->m_pFctRender(shell, &t, plane, 0), 0u);
        EXPECT_EQ(t, ms(i));
    }
    // One unit out for each decode, none repeated or joined: the sizes are compared with ffprobe's
    // packets and the times with the packet times.
    ASSERT_EQ(f.sizes.size(), packets.size());
    for (size_t i = 0; i < packets.size(); i++) {
        EXPECT_EQ(f.sizes[i], packets[i].size) << i;
        EXPECT_EQ(f.times[i], ms(i)) << i;
    }
    EXPECT_EQ(f.renders, int(packets.size()));

    // A failure the outside decoder reports in its completion is the decode's answer.
    ASSERT_EQ(r.g->m_pFctReset(r.ctx, r.video), 0u);
    f.decodeError = M4ERR_STATE;
    M4OSA_Double t = 500;
    EXPECT_EQ(dec->m_pFctDecode(shell, &t, 1), M4ERR_STATE);
    EXPECT_EQ(dec->m_pFctDestroy(shell), 0u);
    EXPECT_TRUE(f.cleanedUp);
    EXPECT_EQ(dec->m_pFctDestroy(nullptr), 0u);
    M4OSA_free(dec);
    // The fake is about to go out of scope, so the global must not keep its address.
    theFake = nullptr;
}

TEST(OutsideDecoderShell, ConfigurationParserStopsAtWhatItHolds)
{
    struct Case {
        const char* what;
        std::vector<M4OSA_UInt8> dsi;
        M4OSA_UInt32 width, height, timeScale;
    };
    // A visual object sequence, a visual object and a 352x288 layer at 30000 units a second.
    const std::vector<M4OSA_UInt8> cif
        = {0x00, 0x00, 0x01, 0xB0, 0x03, 0x00, 0x00, 0x01, 0xB5, 0x09, 0x00, 0x00, 0x01, 0x20, 0x00,
            0x84, 0x40, 0x07, 0xA9, 0x4E, 0xA6, 0x04, 0x12, 0x0F, 0x00};
    // The last case keeps 16 bytes, which ends two bytes after the layer's start code 00 00 01 20,
    // before the time resolution and the size have been reached.
    const Case cases[] = {
        {"visual object sequence only", {0x00, 0x00, 0x01, 0xB0, 0x08}, 0, 0, 0},
        {"short header", {0x00, 0x00, 0x80, 0x02, 0x1C}, 0, 0, 0},
        {"layer cut short", std::vector<M4OSA_UInt8>(cif.begin(), cif.begin() + 16), 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The nines must be replaced by zeros, so a parser that finds no layer has to clear its
        // outputs and not leave the caller's values. Each case still returns success.
        M4DECODER_MPEG4_DecoderConfigInfo summary{9, 9, 9, 9, 9};
        M4DECODER_VideoSize size{9, 9};
        EXPECT_EQ(M4DECODER_EXTERNAL_ParseVideoDSI(
                      c.dsi.data(), M4OSA_UInt32(c.dsi.size()), &summary, &size),
            0u)
            << c.what;
        EXPECT_EQ(size.m_uiWidth, c.width) << c.what;
        EXPECT_EQ(size.m_uiHeight, c.height) << c.what;
        EXPECT_EQ(summary.uiTimeScale, c.timeScale) << c.what;
    }
    // A null configuration is accepted even with a length of 5, and so are null outputs.
    EXPECT_EQ(M4DECODER_EXTERNAL_ParseVideoDSI(nullptr, 5, nullptr, nullptr), 0u);
}

} // namespace
