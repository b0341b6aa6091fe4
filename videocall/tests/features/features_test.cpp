// The feature engine: its command FIFO and state words, its requests and run loop over a
// scripted camera grabber (the call engine's side played by the test through the video bridge's
// grabber table), its full reset, the video and audio bridges, and still pictures from files
// that ffmpeg makes, checked against ffmpeg's own decoding of the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gif_lib.h>
#include <png.h>

#include "KBTEVTELS_api.h"
#include "KBTEVTELS_buffmgr.h"
#include "KBTVTELS_recorder.h"
#include <opencore-amrnb/interf_enc.h>
#include "KBTEVTELS_core.h"
#include "KBTEVTELS_managers.h"
#include "M4OSA_FileCommon.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Trace.h"
#include "M4VIFI_Feature.h"
#include "M4VT_Glue.h"
#include "zjx/base/fd.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

// ---- Completion records the test watches -------------------------------------------------

struct Seen {
    int count = 0;
    M4OSA_ERR result = 0;
};
M4OSA_ERR note(M4OSA_Context context, M4OSA_ERR result)
{
    auto* s = static_cast<Seen*>(context);
    ++s->count;
    s->result = result;
    return M4NO_ERROR;
}
KBTEVTELS_CallBackContext* record(Seen* seen)
{
    KBTEVTELS_CallBackContext* r = nullptr;
    EXPECT_EQ(KBTEVTELS_initCallback(&r, seen, note), M4NO_ERROR);
    return r;
}

// ---- A scripted camera grabber -----------------------------------------------------------

// Reports its events at once, as the phone's grabber does from its own thread, and holds each
// frame request until the test delivers a frame.
struct FakeCamera {
    M4OSA_Context user = nullptr;
    M4VG_GrabCallback callback = nullptr;
    M4CB_CallBackContext* frameReady = nullptr;
    bool opened = false, powered = false;
    int requests = 0;
    M4OSA_ERR openResult = M4NO_ERROR, powerOnResult = M4NO_ERROR;
    std::vector<M4OSA_UInt8> frame = std::vector<M4OSA_UInt8>(KBTEVTELS_QCIF_SIZE);
    M4VIFI_ImagePlane planes[3];

    FakeCamera() { fill(0x30); }
    void fill(M4OSA_UInt8 luma)
    {
        std::memset(frame.data(), luma, 25344);
        std::memset(frame.data() + 25344, 0x70, 2 * 6336);
        planes[0] = {176, 144, 0, 176, frame.data()};
        planes[1] = {88, 72, 0, 88, frame.data() + 25344};
        planes[2] = {88, 72, 0, 88, frame.data() + 25344 + 6336};
    }
    void deliver() { (void)M4CB_executeCallback(frameReady, M4NO_ERROR); }
    void report(M4OSA_ERR result, M4OSA_UInt32 event)
    {
        if (callback)
            (void)callback(user, result, event);
    }
};
FakeCamera* cam(M4OSA_Context c) { return static_cast<FakeCamera*>(c); }

const M4VG_Interface kFakeCamera = {
    [](M4OSA_Context c, M4OSA_Context user, M4VG_GrabCallback f) {
        cam(c)->user = user;
        cam(c)->callback = f;
        return M4NO_ERROR;
    },
    [](M4OSA_Context c, const M4VG_OpenParams*, M4CB_CallBackContext* ready) {
        cam(c)->frameReady = ready;
        cam(c)->opened = cam(c)->openResult == M4NO_ERROR;
        cam(c)->report(cam(c)->openResult, M4VG_kGrabOpened);
        return M4NO_ERROR;
    },
    [](M4OSA_Context c) {
        cam(c)->opened = false;
        cam(c)->frameReady = nullptr;
        cam(c)->report(M4NO_ERROR, M4VG_kGrabClosed);
        return M4NO_ERROR;
    },
    nullptr,
    [](M4OSA_Context c, M4VIFI_ImagePlane** out) {
        ++cam(c)->requests;
        *out = cam(c)->planes;
        return M4NO_ERROR;
    },
    [](M4OSA_Context c) {
        cam(c)->powered = cam(c)->powerOnResult == M4NO_ERROR;
        cam(c)->report(cam(c)->powerOnResult, M4VG_kGrabPoweredOn);
        return M4NO_ERROR;
    },
    [](M4OSA_Context c) {
        cam(c)->powered = false;
        cam(c)->report(M4NO_ERROR, M4VG_kGrabPoweredOff);
        return M4NO_ERROR;
    },
    [](M4OSA_Context, M4OSA_UInt32, M4OSA_Void*) { return M4NO_ERROR; },
    [](M4OSA_Context, M4OSA_UInt32, M4OSA_Void*) { return M4NO_ERROR; },
};

// ---- A scripted microphone ---------------------------------------------------------------

struct FakeMicrophone {
    M4OSA_UInt8 chunk[320];
    int fetched = 0;
    M4OSA_UInt32 frameSize = 0;
};
FakeMicrophone* mic(M4OSA_Context c) { return static_cast<FakeMicrophone*>(c); }
const M4AG_Interface kFakeMicrophone = {
    [](M4OSA_Context, M4OSA_Context, M4AG_StatusCallback) { return M4NO_ERROR; },
    [](M4OSA_Context, const M4AG_OpenConfig*, M4CB_CallBackContext*) { return M4NO_ERROR; },
    [](M4OSA_Context) { return M4NO_ERROR; },
    [](M4OSA_Context) { return M4NO_ERROR; },
    [](M4OSA_Context) { return M4NO_ERROR; },
    [](M4OSA_Context c, M4OSA_UInt32* size, M4OSA_UInt8** data) {
        ++mic(c)->fetched;
        *size = 320;
        *data = mic(c)->chunk;
        return M4NO_ERROR;
    },
    [](M4OSA_Context, M4OSA_UInt32, M4OSA_Void*) { return M4NO_ERROR; },
    [](M4OSA_Context, M4OSA_UInt32, M4OSA_Void*) { return M4NO_ERROR; },
    [](M4OSA_Context c, M4OSA_UInt32 size) {
        mic(c)->frameSize = size;
        return M4NO_ERROR;
    },
};

double gClock = 0;
double fake_clock(M4OSA_Context) { return gClock; }
M4OSA_UInt32 gSlept = 0;
void fake_sleep(M4OSA_Context, M4OSA_UInt32 ms) { gSlept = ms; }

// The call engine's side of the video bridge: its grabber table, its frame record and the
// frames it has received.
struct CallEngineVideo {
    M4OSA_Context grabber = nullptr;
    M4VG_Interface table{};
    M4CB_CallBackContext* ready = nullptr;
    Seen completions;
    std::vector<M4OSA_UInt32> events;

    void open(KBTEVTELS_Context* engine)
    {
        ASSERT_EQ(KBTEVTELS_getVideoGrabber(engine, &grabber, &table), M4NO_ERROR);
        ASSERT_EQ(table.setVideoGrabCallBack(grabber, this,
                      [](M4OSA_Context self, M4OSA_ERR, M4OSA_UInt32 event) {
                          static_cast<CallEngineVideo*>(self)->events.push_back(event);
                          return M4NO_ERROR;
                      }),
            M4NO_ERROR);
        ASSERT_EQ(M4CB_initCallback(&ready, &completions, note), M4NO_ERROR);
        const M4VG_OpenParams qcif{0, 0};
        ASSERT_EQ(table.asyncOpenVideoGrab(grabber, &qcif, ready), M4NO_ERROR);
        ASSERT_EQ(table.asyncPowerOnCamera(grabber), M4NO_ERROR);
    }
    void close()
    {
        if (!grabber)
            return;
        (void)table.asyncPowerOffCamera(grabber);
        (void)table.asyncCloseVideoGrab(grabber);
        (void)M4CB_freeCallback(ready);
        grabber = nullptr;
    }
    // One frame request, copied out as a QCIF picture.
    std::vector<M4OSA_UInt8> frame()
    {
        M4VIFI_ImagePlane* planes = nullptr;
        EXPECT_EQ(table.asyncRequestNewFrame(grabber, &planes), M4NO_ERROR);
        std::vector<M4OSA_UInt8> out;
        if (!planes)
            return out;
        for (int k = 0; k < 3; ++k)
            for (M4OSA_UInt32 y = 0; y < planes[k].u_height; ++y) {
                const M4OSA_UInt8* row
                    = planes[k].pac_data + planes[k].u_topleft + size_t(y) * planes[k].u_stride;
                out.insert(out.end(), row, row + planes[k].u_width);
            }
        return out;
    }
};

class FeatureEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)KBTEVTELS_dbg_init();
        gClock = 0;
        const KBTEVTELS_SystemFunctions system{
            fake_clock, fake_sleep, fake_clock, M4OSA_kFileReaderOps, M4OSA_kFileWriterOps};
        ASSERT_EQ(KBTEVTELS_init(&engine, &system), M4NO_ERROR);
        ASSERT_EQ(KBTEVTELS_setCameraVideoGrabber(engine, &camera, &kFakeCamera), M4NO_ERROR);
        ASSERT_EQ(
            KBTEVTELS_setMicrophoneAudioGrabber(engine, &microphone, &kFakeMicrophone), M4NO_ERROR);
        ASSERT_EQ(KBTEVTELS_setMPALinterface(
                      engine, const_cast<KBTEVTELS_MpalInterface*>(&KBTEVTELS_mpal_interface)),
            M4NO_ERROR);
        video.open(engine);
    }
    void TearDown() override
    {
        video.close();
        if (engine) {
            // Everything the test left open goes first, so that clean-up is allowed.
            Seen closed;
            (void)KBTEVTELS_stop(engine, KBTEVTELS_kAll, record(&closed));
            run(40);
            (void)KBTEVTELS_close(engine, KBTEVTELS_kAll, record(&closed));
            run(40);
            EXPECT_EQ(KBTEVTELS_cleanUp(&engine), M4NO_ERROR);
        }
        (void)KBTEVTELS_dbg_cleanup();
    }
    // Runs passes; returns the results of those that were not 0.
    std::vector<M4OSA_ERR> run(int passes)
    {
        std::vector<M4OSA_ERR> failures;
        for (int i = 0; i < passes; ++i) {
            gClock += 67;
            const M4OSA_ERR e = KBTEVTELS_runLoop(engine);
            if (e != M4NO_ERROR)
                failures.push_back(e);
        }
        return failures;
    }
    // Runs passes until the record has run; the number of passes taken, -1 if it did not.
    int run_until(const Seen& s, int limit = 20)
    {
        for (int i = 1; i <= limit; ++i) {
            gClock += 67;
            (void)KBTEVTELS_runLoop(engine);
            if (s.count)
                return i;
        }
        return -1;
    }
    M4OSA_UInt32 components()
    {
        M4OSA_UInt32 s[2] = {};
        EXPECT_EQ(KBTEVTELS_getState(engine, s), M4NO_ERROR);
        return s[1];
    }
    M4OSA_UInt32 outside()
    {
        M4OSA_UInt32 s[2] = {};
        EXPECT_EQ(KBTEVTELS_getState(engine, s), M4NO_ERROR);
        return s[0];
    }
    void start_camera()
    {
        KBTEVTELS_OpenParams p;
        KBTEVTELS_defaultOpenParams(&p);
        p.kind = 0;
        Seen opened, started;
        ASSERT_EQ(KBTEVTELS_open(engine, KBTEVTELS_kCamera, &p, record(&opened), nullptr),
            KBTEVTELS_IO_PENDING);
        ASSERT_GT(run_until(opened), 0);
        ASSERT_EQ(opened.result, M4NO_ERROR);
        ASSERT_EQ(
            KBTEVTELS_start(engine, KBTEVTELS_kCamera, record(&started)), KBTEVTELS_IO_PENDING);
        ASSERT_GT(run_until(started), 0);
        ASSERT_EQ(started.result, M4NO_ERROR);
    }
    void stop_and_close_camera()
    {
        Seen stopped, closed;
        ASSERT_EQ(
            KBTEVTELS_stop(engine, KBTEVTELS_kCamera, record(&stopped)), KBTEVTELS_IO_PENDING);
        ASSERT_GT(run_until(stopped), 0);
        ASSERT_EQ(
            KBTEVTELS_close(engine, KBTEVTELS_kCamera, record(&closed)), KBTEVTELS_IO_PENDING);
        ASSERT_GT(run_until(closed), 0);
    }

    KBTEVTELS_Context* engine = nullptr;
    FakeCamera camera;
    FakeMicrophone microphone;
    CallEngineVideo video;
};

// ---- Trace module ------------------------------------------------------------------------

std::string file_text(const std::string& path)
{
    std::string text;
    EXPECT_TRUE(zjx::ReadFileToString(path, &text));
    return text;
}

// Whether text is whole entries "<ms>: line\r\n" with their zero byte, each line one of lines.
bool whole_entries(const std::string& text, const std::string& line)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t colon = text.find(": ", at);
        if (colon == std::string::npos || colon == at)
            return false;
        for (size_t i = at; i < colon; ++i)
            if (text[i] < '0' || text[i] > '9')
                return false;
        const std::string rest = line + "\r\n" + std::string(1, '\0');
        if (text.compare(colon + 2, rest.size(), rest) != 0)
            return false;
        at = colon + 2 + rest.size();
    }
    return true;
}

TEST(FeatureTrace, FileModeBuffersLinesForTheFileSetAndTapsStayOff)
{
    M4OSA_Bool on = 1;
    const M4OSA_UInt8 bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(KBTEVTELS_dbg_setTraceFileHandle(nullptr), M4ERR_STATE);
    EXPECT_EQ(KBTEVTELS_dbg_setDataTap(nullptr, 0, 1), M4ERR_STATE);
    EXPECT_EQ(KBTEVTELS_dbg_getDataTapStatus(0, &on), M4ERR_STATE);
    EXPECT_EQ(KBTEVTELS_dbg_dataTapFunction(0, bytes, sizeof bytes), M4ERR_STATE);

    zjx::testing::ScratchDir dir;
    const std::string first = dir.file("first.txt"), second = dir.file("second.txt");
    M4OSA_Context a = nullptr, b = nullptr;
    ASSERT_EQ(M4OSA_fileWriteOpen(&a, first.c_str(), M4OSA_kFileWrite), M4NO_ERROR);
    ASSERT_EQ(M4OSA_fileWriteOpen(&b, second.c_str(), M4OSA_kFileWrite), M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_dbg_init(), M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_dbg_setTraceFileHandle(a), M4NO_ERROR);
    // The video bridge writes to the file, the core to the log.
    ASSERT_EQ(KBTEVTELS_dbg_setTraceLevel(0, 0x02, 2), M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_dbg_setTraceLevel(1, 0x01, 2), M4NO_ERROR);

    const std::string line(90, 'v');
    KBTEVTELS_dbg_traceFunction(1, "f", KBTEVTELS_VBRIDGE_ID, 2, "%s", line.c_str());
    KBTEVTELS_dbg_traceFunction(1, "f", KBTEVTELS_VBRIDGE_ID, 3, "%s", "above the level");
    KBTEVTELS_dbg_traceFunction(1, "f", KBTEVTELS_CORE_ID, 1, "%s", "to the log");
    EXPECT_EQ(file_text(first), "") << "held in the buffer";
    // Another file: the pending line goes to the old one first.
    ASSERT_EQ(KBTEVTELS_dbg_setTraceFileHandle(b), M4NO_ERROR);
    const std::string in_first = file_text(first);
    EXPECT_TRUE(whole_entries(in_first, line)) << in_first;
    EXPECT_EQ(std::count(in_first.begin(), in_first.end(), '\0'), 1);

    // Lines pile up in a 3000-byte buffer, written whole when the next one does not fit.
    int lines = 0;
    for (; lines < 100 && file_text(second).empty(); ++lines)
        KBTEVTELS_dbg_traceFunction(1, "f", KBTEVTELS_VBRIDGE_ID, 1, "%s", line.c_str());
    const std::string written = file_text(second);
    EXPECT_TRUE(whole_entries(written, line));
    EXPECT_LT(written.size(), 3000u);
    EXPECT_GT(written.size() + 2 * in_first.size(), 3000u);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\0'), lines - 1)
        << "the line that did not fit starts the other buffer";

    // The taps do nothing: their status stays off and no byte reaches the file.
    EXPECT_EQ(KBTEVTELS_dbg_setDataTap(a, 3, 1), M4NO_ERROR);
    EXPECT_EQ(KBTEVTELS_dbg_getDataTapStatus(3, &on), M4NO_ERROR);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(KBTEVTELS_dbg_dataTapFunction(3, bytes, sizeof bytes), M4NO_ERROR);

    // Clean-up writes out the buffer taking the lines.
    KBTEVTELS_dbg_traceFunction(1, "f", KBTEVTELS_VBRIDGE_ID, 1, "%s", line.c_str());
    ASSERT_EQ(KBTEVTELS_dbg_cleanup(), M4NO_ERROR);
    ASSERT_EQ(M4OSA_fileWriteClose(a), M4NO_ERROR);
    ASSERT_EQ(M4OSA_fileWriteClose(b), M4NO_ERROR);
    EXPECT_EQ(file_text(first), in_first);
    const std::string all = file_text(second);
    EXPECT_TRUE(whole_entries(all, line));
    EXPECT_EQ(std::count(all.begin(), all.end(), '\0'), lines + 1) << "no line lost";
}

// ---- FIFO and state words ----------------------------------------------------------------

TEST(FeatureFifo, HoldsFortyNineEntriesInOrderAndWraps)
{
    KBTEVTELS_CommandFifo fifo{};
    for (int i = 1; i <= 49; ++i)
        (void)KBTEVTELS_pushCommand(&fifo, static_cast<M4OSA_UInt32>(i), i * 10, nullptr);
    M4OSA_UInt32 cmd = 0;
    KBTEVTELS_CallBackContext* r = nullptr;
    M4OSA_Int32 data = 0;
    for (int i = 1; i <= 49; ++i) {
        (void)KBTEVTELS_getCommand(&fifo, &cmd);
        (void)KBTEVTELS_getData(&fifo, &r, &data);
        ASSERT_EQ(cmd, static_cast<M4OSA_UInt32>(i));
        ASSERT_EQ(data, i * 10);
        (void)KBTEVTELS_popCommand(&fifo);
    }
    (void)KBTEVTELS_getCommand(&fifo, &cmd);
    EXPECT_EQ(cmd, 0u) << "empty after 49 pops";
    // Across the wrap: the indexes stand at 49; two more entries come back in order.
    (void)KBTEVTELS_pushCommand(&fifo, 7, 0, nullptr);
    (void)KBTEVTELS_pushCommand(&fifo, 8, 0, nullptr);
    (void)KBTEVTELS_getCommand(&fifo, &cmd);
    EXPECT_EQ(cmd, 7u);
    (void)KBTEVTELS_popCommand(&fifo);
    (void)KBTEVTELS_getCommand(&fifo, &cmd);
    EXPECT_EQ(cmd, 8u);
    // Fifty pushes without a pop bring the write index round to the read index.
    KBTEVTELS_CommandFifo full{};
    for (int i = 0; i < 50; ++i)
        (void)KBTEVTELS_pushCommand(&full, 3, 0, nullptr);
    (void)KBTEVTELS_getCommand(&full, &cmd);
    EXPECT_EQ(cmd, 0u);
}

TEST_F(FeatureEngine, StateWordsGiveTheSteadyStateAndOneBitPerComponentState)
{
    EXPECT_EQ(outside(), 0u);
    EXPECT_EQ(components(), 0x01010101u);
    struct Case {
        M4OSA_Int32 state, previous;
        M4OSA_UInt32 outside;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 1}, {3, 2, 1}, {6, 2, 1}, {4, 3, 2},
        {1, 4, 2}, {5, 4, 2}, {6, 4, 2}, {7, 4, 3}};
    const M4OSA_Int32 saved[2] = {engine->state, engine->previousState};
    for (const Case& c : cases) {
        engine->state = c.state;
        engine->previousState = c.previous;
        EXPECT_EQ(outside(), c.outside) << c.state << " from " << c.previous;
    }
    engine->state = KBTEVTELS_kEngineStarted;
    engine->cameraState = KBTEVTELS_kStarted;
    engine->recordState = KBTEVTELS_kOpened;
    EXPECT_EQ(outside(), 2u);
    EXPECT_EQ(components(), 0x04010110u);
    engine->state = saved[0];
    engine->previousState = saved[1];
    engine->cameraState = engine->recordState = KBTEVTELS_kClosed;
}

// ---- Camera ------------------------------------------------------------------------------

TEST_F(FeatureEngine, CameraOpensOverSeveralPassesAndClosesThroughItsPowerOff)
{
    KBTEVTELS_OpenParams p;
    KBTEVTELS_defaultOpenParams(&p);
    p.kind = 0;
    Seen opened;
    ASSERT_EQ(KBTEVTELS_open(engine, KBTEVTELS_kCamera, &p, record(&opened), nullptr),
        KBTEVTELS_IO_PENDING);
    EXPECT_EQ(components() & 0xFF, 0x02u);
    const int passes = run_until(opened);
    EXPECT_GE(passes, 3) << "the grabber opens, then is powered on, each waited for";
    EXPECT_EQ(opened.count, 1);
    EXPECT_EQ(opened.result, M4NO_ERROR);
    EXPECT_TRUE(camera.opened && camera.powered);
    EXPECT_EQ(outside(), 1u);

    Seen started;
    ASSERT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kCamera, record(&started)), KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(started), 0);
    EXPECT_EQ(components() & 0xFF, 0x10u);
    // The call engine's frame now comes from the camera, completing when the camera does.
    camera.fill(0x55);
    const std::vector<M4OSA_UInt8> f = video.frame();
    ASSERT_EQ(f.size(), KBTEVTELS_QCIF_SIZE);
    EXPECT_EQ(f[1000], 0x55);
    EXPECT_EQ(video.completions.count, 0);
    camera.deliver();
    EXPECT_EQ(video.completions.count, 1);

    Seen stopped, closed;
    ASSERT_EQ(KBTEVTELS_stop(engine, KBTEVTELS_kCamera, record(&stopped)), KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(stopped), 0);
    ASSERT_EQ(KBTEVTELS_close(engine, KBTEVTELS_kCamera, record(&closed)), KBTEVTELS_IO_PENDING);
    EXPECT_GE(run_until(closed), 3) << "power off, its notice, then the grabber's close";
    EXPECT_EQ(closed.result, M4NO_ERROR);
    EXPECT_FALSE(camera.opened || camera.powered);
    EXPECT_EQ(components(), 0x01010101u);
    EXPECT_EQ(outside(), 0u);
}

TEST_F(FeatureEngine, CameraThatFailsToOpenOrPowerOnReportsItAndStaysClosed)
{
    for (const bool atPowerOn : {false, true}) {
        (atPowerOn ? camera.powerOnResult : camera.openResult) = M4ERR_STATE;
        KBTEVTELS_OpenParams p;
        KBTEVTELS_defaultOpenParams(&p);
        p.kind = 0;
        Seen opened;
        ASSERT_EQ(KBTEVTELS_open(engine, KBTEVTELS_kCamera, &p, record(&opened), nullptr),
            KBTEVTELS_IO_PENDING);
        ASSERT_GT(run_until(opened), 0);
        EXPECT_EQ(opened.result, M4ERR_STATE) << atPowerOn;
        run(3);
        EXPECT_EQ(opened.count, 1);
        EXPECT_EQ(components() & 0xFF, 0x01u) << atPowerOn;
        EXPECT_NE(outside(), 3u);
        camera.openResult = camera.powerOnResult = M4NO_ERROR;
        camera.opened = camera.powered = false;
    }
    start_camera(); // the engine still works
}

// ---- Refused requests and the full reset -------------------------------------------------

TEST_F(FeatureEngine, RefusedRequestsAnswerTheirErrorWithOrWithoutAReset)
{
    start_camera();
    KBTEVTELS_OpenParams avatar;
    KBTEVTELS_defaultOpenParams(&avatar);
    avatar.kind = 1;
    avatar.avatarType = 6;
    struct Case {
        const char* what;
        M4OSA_ERR (*request)(KBTEVTELS_Context*, KBTEVTELS_OpenParams*, KBTEVTELS_CallBackContext*);
        M4OSA_ERR expected;
        bool resets;
    };
    const Case cases[] = {
        {"close of a video file not opened",
            [](KBTEVTELS_Context* e, KBTEVTELS_OpenParams*, KBTEVTELS_CallBackContext* r) {
                return KBTEVTELS_close(e, KBTEVTELS_kAVFile, r);
            },
            KBTEVTELS_AVFILE_ERR_STATE, false},
        {"stop of feature 4",
            [](KBTEVTELS_Context* e, KBTEVTELS_OpenParams*, KBTEVTELS_CallBackContext* r) {
                const M4OSA_ERR x = KBTEVTELS_stop(e, 4, r);
                (void)KBTEVTELS_freeCallback(r); // kept by the caller
                return x;
            },
            KBTEVTELS_ERR_PARAMETER, false},
        {"close of feature 6",
            [](KBTEVTELS_Context* e, KBTEVTELS_OpenParams*, KBTEVTELS_CallBackContext* r) {
                const M4OSA_ERR x = KBTEVTELS_close(e, 6, r);
                (void)KBTEVTELS_freeCallback(r);
                return x;
            },
            KBTEVTELS_ERR_PARAMETER, false},
        {"camera open with the still-image kind does nothing",
            [](KBTEVTELS_Context* e, KBTEVTELS_OpenParams* p, KBTEVTELS_CallBackContext* r) {
                p->kind = 1;
                return KBTEVTELS_open(e, KBTEVTELS_kCamera, p, r, nullptr);
            },
            M4NO_ERROR, false},
        {"recording start before its open",
            [](KBTEVTELS_Context* e, KBTEVTELS_OpenParams*, KBTEVTELS_CallBackContext* r) {
                return KBTEVTELS_start(e, KBTEVTELS_kCallRecord, r);
            },
            KBTEVTELS_CALLREC_NOT_OPENED, false},
        {"still-image type 6",
            [](KBTEVTELS_Context* e, KBTEVTELS_OpenParams* p, KBTEVTELS_CallBackContext* r) {
                return KBTEVTELS_open(e, KBTEVTELS_kAvatar, p, r, nullptr);
            },
            KBTEVTELS_AVATAR_NOT_SUPPORTED, true},
    };
    for (const Case& c : cases) {
        Seen seen;
        KBTEVTELS_OpenParams p = avatar;
        EXPECT_EQ(c.request(engine, &p, record(&seen)), c.expected) << c.what;
        EXPECT_EQ(seen.count, 0) << c.what;
        EXPECT_EQ(outside() == 3u, c.resets) << c.what;
    }
    // The reset stops the camera, closes it and reports the error that caused it.
    std::vector<M4OSA_ERR> results = run(20);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], KBTEVTELS_AVATAR_NOT_SUPPORTED);
    EXPECT_EQ(components(), 0x01010101u);
    EXPECT_EQ(outside(), 0u);
    EXPECT_FALSE(camera.opened || camera.powered);
    // While it ran, a new request was refused; afterwards the engine takes them again.
    start_camera();
}

TEST_F(FeatureEngine, StartingTheCameraOverAStartedStillImageResetsBoth)
{
    start_camera();
    // A still image from a QCIF buffer replaces the camera.
    std::vector<M4OSA_UInt8> yuv(KBTEVTELS_QCIF_SIZE, 0x80);
    KBTEVTELS_OpenParams p;
    KBTEVTELS_defaultOpenParams(&p);
    p.kind = 1;
    p.avatarType = 4;
    p.avatarPlanes[0] = {176, 144, 0, 176, yuv.data()};
    p.avatarPlanes[1] = {88, 72, 0, 88, yuv.data() + 25344};
    p.avatarPlanes[2] = {88, 72, 0, 88, yuv.data() + 25344 + 6336};
    Seen opened, started, stopped;
    ASSERT_EQ(KBTEVTELS_stop(engine, KBTEVTELS_kCamera, record(&stopped)), KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(stopped), 0);
    ASSERT_EQ(KBTEVTELS_open(engine, KBTEVTELS_kAvatar, &p, record(&opened), nullptr),
        KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(opened), 0);
    ASSERT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kAvatar, record(&started)), KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(started), 0);
    // A recording runs beside it (without a file: its open fails, yet it counts as opened).
    KBTEVTELS_OpenParams rec;
    KBTEVTELS_defaultOpenParams(&rec);
    rec.recordMode = 0;
    EXPECT_EQ(
        KBTEVTELS_open(engine, KBTEVTELS_kCallRecord, &rec, nullptr, nullptr), M4ERR_PARAMETER);
    EXPECT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kCallRecord, nullptr), M4NO_ERROR);
    EXPECT_EQ(components(), 0x10011004u) << "recording started, still image started, camera opened";

    Seen refused;
    {
        // The refusal is told in the core's own words on the platform log.
        gVTInterfaceTraceLevel = 1;
        (void)KBTEVTELS_dbg_setTraceLevel(1, 0x01, 1);
        zjx::testing::LogCapture log;
        EXPECT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kCamera, record(&refused)),
            KBTEVTELS_CAMERA_ERR_STATE);
        (void)KBTEVTELS_dbg_setTraceLevel(0, 0x01, 0);
        gVTInterfaceTraceLevel = 0;
        EXPECT_TRUE(log.contains("eVTelSCtrl: KBTEVTELS_start, Stop the running mode.then start "
                                 "the new one. Returning with KBTEVTELS_CAMERA_ERR_STATE"));
    }
    EXPECT_EQ(outside(), 3u);
    std::vector<M4OSA_ERR> results = run(30);
    ASSERT_EQ(results.size(), 1u) << "the full reset completes once";
    EXPECT_EQ(results[0], KBTEVTELS_CAMERA_ERR_STATE);
    EXPECT_EQ(components(), 0x01010101u);
    EXPECT_FALSE(camera.opened || camera.powered);
    EXPECT_EQ(refused.count, 0);
}

TEST_F(FeatureEngine, StopOfAllFeaturesCompletesOnceEveryFeatureIsStopped)
{
    start_camera();
    Seen all;
    EXPECT_EQ(KBTEVTELS_stop(engine, KBTEVTELS_kAll, record(&all)), KBTEVTELS_IO_PENDING);
    Seen refused;
    EXPECT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kAvatar, record(&refused)), KBTEVTELS_ERR_STATE);
    ASSERT_GT(run_until(all), 0);
    EXPECT_EQ(all.result, M4NO_ERROR);
    EXPECT_EQ(components() & 0xFF, 0x04u) << "the camera is opened, not started";
    Seen closedAll;
    EXPECT_EQ(KBTEVTELS_close(engine, KBTEVTELS_kAll, record(&closedAll)), KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(closedAll), 0);
    EXPECT_EQ(components(), 0x01010101u);
    EXPECT_EQ(all.count, 1);
}

TEST_F(FeatureEngine, DataFifoEntryFailsThePassUntilItIsRemoved)
{
    (void)KBTEVTELS_pushCommand(&engine->dataFifo, 1, 0, nullptr);
    (void)KBTEVTELS_pushCommand(&engine->dataFifo, 1, 0, nullptr);
    EXPECT_EQ(run(3), (std::vector<M4OSA_ERR>{KBTEVTELS_ERR_STATE, KBTEVTELS_ERR_STATE}));
}

// ---- Video bridge ------------------------------------------------------------------------

TEST_F(FeatureEngine, VideoBridgeFramesBetweenSources)
{
    // Before any source: the blank picture, completed at once.
    std::vector<M4OSA_UInt8> f = video.frame();
    ASSERT_EQ(f.size(), KBTEVTELS_QCIF_SIZE);
    EXPECT_EQ(std::count(f.begin(), f.end(), 0), static_cast<long>(f.size()));
    EXPECT_EQ(video.completions.count, 1);

    start_camera();
    camera.fill(0x66);
    video.completions = {};
    f = video.frame(); // outstanding until the camera delivers
    EXPECT_EQ(KBTEVTELS_vbridge_stopCamera(engine->vbridge), KBTEVTELS_IO_PENDING);
    camera.deliver();
    EXPECT_EQ(video.completions.count, 1);
    // The next request carries the stop out and gets the last camera frame, at once.
    f = video.frame();
    EXPECT_EQ(f[0], 0x66);
    EXPECT_EQ(video.completions.count, 2);
    EXPECT_EQ(KBTEVTELS_vbridge_stopCamera(engine->vbridge), M4NO_ERROR);
    KBTEVTELS_vbridge_startCamera(engine->vbridge);

    // The clip source: a request waits for the player's next drawn frame, or for the stop.
    KBTEVTELS_vbridge_startAVClip(engine->vbridge);
    KBTEVTELS_vbridge_setVideoFlag(engine->vbridge, 1);
    video.completions = {};
    (void)video.frame();
    EXPECT_EQ(video.completions.count, 0);
    M4VIFI_ImagePlane drawn[3];
    M4VIFI_ImagePlane* planes = drawn;
    ASSERT_EQ(KBTEVTELS_vbridge_beginDraw(engine->vbridge, &planes), M4NO_ERROR);
    std::memset(planes[0].pac_data, 0x77, 25344);
    ASSERT_EQ(KBTEVTELS_vbridge_endDraw(engine->vbridge, 0), M4NO_ERROR);
    EXPECT_EQ(video.completions.count, 1);
    f = video.frame();
    EXPECT_EQ(f[0], 0x77) << "the frame drawn last";
    EXPECT_EQ(KBTEVTELS_vbridge_stopAVClip(engine->vbridge), KBTEVTELS_IO_PENDING);
    EXPECT_EQ(video.completions.count, 2) << "the stop completes the waiting request";
    EXPECT_EQ(KBTEVTELS_vbridge_stopAVClip(engine->vbridge), M4NO_ERROR);
    KBTEVTELS_vbridge_startCamera(engine->vbridge);

    // Sizes other than QCIF and SQCIF are refused without reaching the camera.
    for (M4OSA_UInt16 code : {1, 4}) {
        EXPECT_EQ(
            video.table.setOption(video.grabber, 0x1234, &code), KBTEVTELS_VBRIDGE_ERR_RESOLUTION);
    }
}

// ---- Audio bridge ------------------------------------------------------------------------

TEST(AudioBridge, RingOfSixtyMillisecondBuffersServedAsTheAudioModeSays)
{
    KBTEVTELS_abridge_Context* a = nullptr;
    ASSERT_EQ(KBTEVTELS_abridge_init(&a, fake_clock), M4NO_ERROR);
    FakeMicrophone m;
    std::memset(m.chunk, 0x11, sizeof m.chunk);
    ASSERT_EQ(KBTEVTELS_abridge_setMicAG(a, &m, &kFakeMicrophone), M4NO_ERROR);
    M4AG_Interface ag{};
    ASSERT_EQ(KBTEVTELS_abridge_getAGInterface(&ag), M4NO_ERROR);
    ASSERT_EQ(ag.setGrabFrameSize(a, 320), M4NO_ERROR);
    EXPECT_EQ(m.frameSize, 320u) << "passed on";
    M4AP_Interface* ap = nullptr;
    ASSERT_EQ(KBTEVTELS_abridge_getAPInterface(&ap), M4NO_ERROR);
    ASSERT_EQ(ap->setOutputBufferSize(a, 320), M4NO_ERROR);
    ASSERT_EQ(ap->setSampleFrequency(a, 8000), M4NO_ERROR);
    ASSERT_EQ(ap->setNumberOfChannels(a, 1), M4NO_ERROR);
    ASSERT_EQ(ap->open(a, 0, 0), M4NO_ERROR);
    ASSERT_EQ(ap->start(a), M4NO_ERROR);

    // 20 ms chunks: three to a ring buffer; the player is held back once one buffer is full.
    M4OSA_UInt8 pcm[320];
    std::vector<M4OSA_ERR> stores;
    for (int i = 0; i < 4; ++i) {
        std::memset(pcm, 0x20 + i, sizeof pcm);
        stores.push_back(ap->storeData(a, pcm, sizeof pcm));
    }
    EXPECT_EQ(stores, (std::vector<M4OSA_ERR>{0, 0, 0, M4WAR_AP_IO_PENDING}));

    M4OSA_UInt32 size = 0;
    M4OSA_UInt8* data = nullptr;
    // Microphone mode: the clip's audio waits.
    ASSERT_EQ(ag.getAudioDataChunk(a, &size, &data), M4NO_ERROR);
    EXPECT_EQ(data, m.chunk);
    // Clip with audio mode 16: the clip's chunks in order, the microphone fetched and dropped.
    ASSERT_EQ(KBTEVTELS_abridge_apSetAudioMode(a, 16), M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_abridge_useAVClip(a), M4NO_ERROR);
    for (int i = 0; i < 3; ++i) {
        m.fetched = 0;
        ASSERT_EQ(ag.getAudioDataChunk(a, &size, &data), M4NO_ERROR);
        ASSERT_EQ(size, 320u);
        EXPECT_EQ(data[0], 0x20 + i);
        EXPECT_EQ(m.fetched, 1);
    }
    // The buffer being written is never read: nothing more for now.
    ASSERT_EQ(ag.getAudioDataChunk(a, &size, &data), M4NO_ERROR);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(ap->playStoredData(a), M4WAR_AP_BUFFER_UNDERFLOW);
    EXPECT_EQ(ap->playStoredData(a), M4NO_ERROR) << "reported once until the clock is read";
    ASSERT_EQ(KBTEVTELS_abridge_apResetPlayBackOver(a), M4NO_ERROR);
    EXPECT_EQ(ap->playStoredData(a), M4WAR_AP_BUFFER_UNDERFLOW);

    // Audio mode 8: the ring is drained, the microphone's audio is sent.
    for (int i = 0; i < 3; ++i)
        (void)ap->storeData(a, pcm, sizeof pcm);
    ASSERT_EQ(KBTEVTELS_abridge_apSetAudioMode(a, 8), M4NO_ERROR);
    ASSERT_EQ(ag.getAudioDataChunk(a, &size, &data), M4NO_ERROR);
    EXPECT_EQ(data, m.chunk);
    // The reset flag silences the bridge.
    ASSERT_EQ(KBTEVTELS_abridge_setResetFlag(a), M4NO_ERROR);
    ASSERT_EQ(ag.getAudioDataChunk(a, &size, &data), M4NO_ERROR);
    EXPECT_EQ(size, 0u);

    // Long output buffers take one per ring buffer; refused set-ups answer an error.
    ASSERT_EQ(ap->setOutputBufferSize(a, 3200), M4NO_ERROR); // 200 ms
    ASSERT_EQ(ap->open(a, 0, 0), M4NO_ERROR);
    ASSERT_EQ(ap->start(a), M4NO_ERROR);
    EXPECT_EQ(ap->storeData(a, pcm, 3200 > sizeof pcm ? sizeof pcm : 3200), M4NO_ERROR);
    std::vector<M4OSA_UInt8> tooLong(4000);
    EXPECT_EQ(ap->storeData(a, tooLong.data(), 4000), KBTEVTELS_ABRIDGE_ERR_PARAMETER);
    ASSERT_EQ(ap->close(a), M4NO_ERROR);
    ASSERT_EQ(ap->setSampleFrequency(a, 0), M4NO_ERROR);
    EXPECT_EQ(ap->open(a, 0, 0), KBTEVTELS_ABRIDGE_ERR_PARAMETER);
    M4OSA_free(ap);
    EXPECT_EQ(KBTEVTELS_abridge_cleanUp(&a), M4NO_ERROR);
}

// ---- Still pictures ----------------------------------------------------------------------

std::vector<M4OSA_UInt8> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double psnr(const M4OSA_UInt8* a, const M4OSA_UInt8* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

class StillImage : public FeatureEngine {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new zjx::testing::ScratchDir("features");
        ffmpeg_ = zjx::testing::find_tool("ffmpeg");
        if (ffmpeg_.empty())
            return;
        const std::string f = ffmpeg_ + " -loglevel error -y ";
        const std::string src = "-f lavfi -i testsrc2=size=176x144:rate=1 -frames:v 1 ";
        const std::string d = dir_->path() + "/";
        ok_ = std::system((f + src + d + "pic.png").c_str()) == 0
            && std::system((f + src + "-q:v 2 " + d + "pic.jpg").c_str()) == 0
            && std::system(
                   (f + "-f lavfi -i testsrc2=size=352x288:rate=1 -frames:v 1 " + d + "big.png")
                       .c_str())
                == 0
            // A two-frame animation: red then blue, half a second each.
            && std::system((f + "-f lavfi -i color=c=red:s=176x144:r=2:d=0.5 "
                   + "-f lavfi -i color=c=blue:s=176x144:r=2:d=0.5 "
                   + "-filter_complex [0][1]concat=n=2:v=1 " + d + "anim.gif")
                               .c_str())
                == 0
            && std::system(
                   (f + "-f lavfi -i color=c=white:size=962x16 -frames:v 1 " + d + "wide.png")
                       .c_str())
                == 0
            // ffmpeg's own decoding at QCIF in planar YUV 4:2:0 of studio swing, the range the
            // video encoder takes, for every kind of picture.
            && std::system((f + "-i " + d
                   + "pic.png -sws_flags neighbor -f rawvideo -pix_fmt yuv420p " + d + "png.yuv")
                               .c_str())
                == 0
            && std::system((f + "-i " + d + "pic.jpg -f rawvideo -pix_fmt yuv420p " + d + "jpg.yuv")
                               .c_str())
                == 0
            && std::system((f + "-i " + d
                   + "big.png -vf scale=176:144 -f rawvideo -pix_fmt yuv420p " + d + "big.yuv")
                               .c_str())
                == 0;
        // Damaged pictures: a cut PNG and bytes that are no JPEG.
        const std::vector<M4OSA_UInt8> png = read_file(d + "pic.png");
        dir_->write("cut.png", std::string(png.begin(), png.begin() + png.size() / 3));
        dir_->write("junk.jpg", std::string(4000, 'x'));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        FeatureEngine::SetUp();
        if (ffmpeg_.empty())
            GTEST_FAIL() << "needs ffmpeg from the Debian package ffmpeg";
        ASSERT_TRUE(ok_) << "ffmpeg could not make the test pictures";
    }

    // Switches the outgoing picture from the started camera to a still image.
    M4OSA_ERR send_picture(const std::string& path, M4OSA_UInt32 type)
    {
        path_ = path;
        Seen stopped, opened, started;
        EXPECT_EQ(
            KBTEVTELS_stop(engine, KBTEVTELS_kCamera, record(&stopped)), KBTEVTELS_IO_PENDING);
        EXPECT_GT(run_until(stopped), 0);
        KBTEVTELS_OpenParams p;
        KBTEVTELS_defaultOpenParams(&p);
        p.kind = 1;
        p.avatarType = type;
        p.path = path_.c_str();
        EXPECT_EQ(KBTEVTELS_open(engine, KBTEVTELS_kAvatar, &p, record(&opened), nullptr),
            KBTEVTELS_IO_PENDING);
        EXPECT_GT(run_until(opened), 0);
        if (opened.result != M4NO_ERROR)
            return opened.result;
        EXPECT_EQ(
            KBTEVTELS_start(engine, KBTEVTELS_kAvatar, record(&started)), KBTEVTELS_IO_PENDING);
        EXPECT_GT(run_until(started), 0);
        return started.result;
    }
    // And back to the camera.
    void back_to_camera()
    {
        Seen stopped, closed, started;
        ASSERT_EQ(
            KBTEVTELS_stop(engine, KBTEVTELS_kAvatar, record(&stopped)), KBTEVTELS_IO_PENDING);
        ASSERT_GT(run_until(stopped), 0);
        ASSERT_EQ(
            KBTEVTELS_close(engine, KBTEVTELS_kAvatar, record(&closed)), KBTEVTELS_IO_PENDING);
        ASSERT_GT(run_until(closed), 0);
        ASSERT_EQ(
            KBTEVTELS_start(engine, KBTEVTELS_kCamera, record(&started)), KBTEVTELS_IO_PENDING);
        ASSERT_GT(run_until(started), 0);
    }

    static zjx::testing::ScratchDir* dir_;
    static std::string ffmpeg_;
    static bool ok_;
    std::string path_;
};
zjx::testing::ScratchDir* StillImage::dir_ = nullptr;
std::string StillImage::ffmpeg_;
bool StillImage::ok_ = false;

TEST_F(StillImage, PictureFileReplacesTheCameraAndTheCameraComesBack)
{
    struct Case {
        const char* file;
        M4OSA_UInt32 type;
        const char* reference;
        double luma, chroma; // least PSNR in dB over the whole picture
    };
    // The chroma of a converted picture is averaged over 2x2 blocks, ffmpeg's is filtered: the
    // colour edges of the test pattern keep them apart by a few dB. A swapped or missing chroma
    // plane gives below 10 dB.
    const Case cases[] = {
        {"pic.png", 3, "png.yuv", 40, 22}, {"pic.jpg", 0, "jpg.yuv", 40, 22},
        {"big.png", 3, "big.yuv", 24, 20}, // resized from CIF by another filter than ffmpeg's
    };
    start_camera();
    for (const Case& c : cases) {
        camera.fill(0x40);
        ASSERT_EQ(send_picture(dir_->file(c.file), c.type), M4NO_ERROR) << c.file;
        run(2);
        video.completions = {};
        const int requestsBefore = camera.requests;
        const std::vector<M4OSA_UInt8> got = video.frame();
        EXPECT_EQ(video.completions.count, 1) << "a still picture completes at once";
        EXPECT_EQ(camera.requests, requestsBefore) << "the camera is not asked";
        const std::vector<M4OSA_UInt8> want = read_file(dir_->file(c.reference));
        ASSERT_EQ(got.size(), KBTEVTELS_QCIF_SIZE) << c.file;
        ASSERT_EQ(want.size(), KBTEVTELS_QCIF_SIZE) << c.file;
        const double y = psnr(got.data(), want.data(), 25344);
        const double uv = psnr(got.data() + 25344, want.data() + 25344, 2 * 6336);
        EXPECT_GE(y, c.luma) << c.file;
        EXPECT_GE(uv, c.chroma) << c.file;
        back_to_camera();
        camera.fill(0x41);
        const std::vector<M4OSA_UInt8> live = video.frame();
        camera.deliver();
        EXPECT_EQ(live[500], 0x41) << "the camera's picture again after " << c.file;
    }
}

TEST_F(StillImage, AnimationAlternatesItsFramesAtItsOwnPace)
{
    start_camera();
    ASSERT_EQ(send_picture(dir_->file("anim.gif"), 1), M4NO_ERROR);
    KBTEVTELS_AvatarFileInfo info{};
    std::vector<int> reds;
    std::vector<M4OSA_UInt32> sleeps;
    for (int i = 0; i < 6; ++i) {
        gSlept = 0;
        run(1);
        sleeps.push_back(gSlept);
        const std::vector<M4OSA_UInt8> f = video.frame();
        // Red has V well above neutral and U below it, blue the most U.
        const int u = f[25344 + 1000], v = f[25344 + 6336 + 1000];
        reds.push_back(v > 200 && u < 110 ? 1 : u > 200 && v < 120 ? 0 : -1);
    }
    EXPECT_NE(std::find(reds.begin(), reds.end(), 1), reds.end());
    EXPECT_NE(std::find(reds.begin(), reds.end(), 0), reds.end());
    EXPECT_EQ(std::find(reds.begin(), reds.end(), -1), reds.end());
    for (size_t i = 1; i < reds.size(); ++i)
        EXPECT_NE(reds[i], reds[i - 1]) << "one frame per pass, starting over after the last";
    // The pass sleeps out the frame's display time (500 ms) less what it took.
    EXPECT_GT(*std::max_element(sleeps.begin(), sleeps.end()), 400u);
    EXPECT_EQ(KBTEVTELS_getAvatarFileInfo(engine, &info), KBTEVTELS_ERR_STATE) << "opened only";
}

TEST_F(StillImage, MissingDamagedOrOversizedPictureFailsItsOpenAndTheCallGoesOn)
{
    struct Case {
        const char* file;
        M4OSA_UInt32 type;
    };
    const Case cases[] = {{"missing.png", 3}, {"cut.png", 3}, {"junk.jpg", 0}, {"wide.png", 3}};
    start_camera();
    for (const Case& c : cases) {
        const M4OSA_ERR e = send_picture(dir_->file(c.file), c.type);
        EXPECT_TRUE(M4OSA_ERR_IS_ERROR(e)) << c.file << " 0x" << std::hex << e;
        if (std::string(c.file) == "wide.png")
            EXPECT_EQ(e, KBTEVTELS_SPL_ERR_SIZE);
        EXPECT_EQ((components() >> 8) & 0xFF, 0x01u) << c.file << ": the still image is closed";
        EXPECT_NE(outside(), 3u) << c.file;
        Seen started;
        ASSERT_EQ(
            KBTEVTELS_start(engine, KBTEVTELS_kCamera, record(&started)), KBTEVTELS_IO_PENDING);
        ASSERT_GT(run_until(started), 0) << c.file;
        EXPECT_EQ(started.result, M4NO_ERROR);
    }
}

// Eight bands of 22 columns, each one colour: black, white, two greys near the ends of the
// scale, the primaries and an orange.
constexpr M4OSA_UInt8 kBands[8][3] = {{0, 0, 0}, {255, 255, 255}, {32, 32, 32}, {224, 224, 224},
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 120, 40}};

// The bands written by libpng as an 8-bit RGB picture and by giflib as a GIF of an 8-colour
// palette.
bool write_band_pictures(const std::string& png, const std::string& gif)
{
    std::vector<M4OSA_UInt8> rgb(176 * 144 * 3);
    std::vector<GifByteType> indices(176 * 144);
    for (size_t y = 0; y < 144; ++y)
        for (size_t x = 0; x < 176; ++x) {
            std::memcpy(&rgb[(y * 176 + x) * 3], kBands[x / 22], 3);
            indices[y * 176 + x] = static_cast<GifByteType>(x / 22);
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 176;
    image.height = 144;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, png.c_str(), 0, rgb.data(), 176 * 3, nullptr))
        return false;
    GifColorType colours[8];
    for (int k = 0; k < 8; ++k)
        colours[k] = {kBands[k][0], kBands[k][1], kBands[k][2]};
    int error = 0;
    GifFileType* g = EGifOpenFileName(gif.c_str(), false, &error);
    if (!g)
        return false;
    ColorMapObject* map = GifMakeMapObject(8, colours);
    bool ok = map && EGifPutScreenDesc(g, 176, 144, 8, 0, map) == GIF_OK
        && EGifPutImageDesc(g, 0, 0, 176, 144, false, nullptr) == GIF_OK;
    for (size_t y = 0; ok && y < 144; ++y)
        ok = EGifPutLine(g, &indices[y * 176], 176) == GIF_OK;
    GifFreeMapObject(map);
    return EGifCloseFile(g, &error) == GIF_OK && ok;
}

// BT.601 in studio swing, worked from the standard's weights: luma 16 to 235, colour
// differences 16 to 240 about 128.
struct Ycc {
    double y, u, v;
};
Ycc bt601(double r, double g, double b)
{
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    return {16 + 219 * luma / 255, 128 + 224 * (b - luma) / (1.772 * 255),
        128 + 224 * (r - luma) / (1.402 * 255)};
}

// Sampled at the middle of each band on row 70: the sent frame's Y, U and V at the studio-swing
// levels of the band colours.
template <typename Level>
void expect_studio_swing_bands(const std::vector<M4OSA_UInt8>& f, const Level (&colour)[8][3])
{
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const Ycc want = bt601(colour[k][0], colour[k][1], colour[k][2]);
        const size_t x = 22 * k + 11, y = 70;
        EXPECT_NEAR(f[y * 176 + x], want.y, 1.0);
        EXPECT_NEAR(f[25344 + (y / 2) * 88 + x / 2], want.u, 1.0);
        EXPECT_NEAR(f[25344 + 6336 + (y / 2) * 88 + x / 2], want.v, 1.0);
    }
}

// The sent QCIF frame back through a YUV 4:2:0 to B, G, R converter.
using ToBgr = M4OSA_ERR (*)(M4OSA_Void*, const M4VIFI_ImagePlane*, M4VIFI_ImagePlane*);
M4OSA_ERR to_bgr(ToBgr convert, std::vector<M4OSA_UInt8>& f, std::vector<M4OSA_UInt8>& bgr)
{
    M4VIFI_ImagePlane in[3] = {{176, 144, 0, 176, f.data()}, {88, 72, 0, 88, f.data() + 25344},
        {88, 72, 0, 88, f.data() + 25344 + 6336}};
    bgr.assign(176 * 144 * 3, 0);
    M4VIFI_ImagePlane out{176, 144, 0, 176 * 3, bgr.data()};
    return convert(nullptr, in, &out);
}

// Each band of the B, G, R picture, on row 70, within the tolerance of its colour.
template <typename Level>
void expect_bgr_bands(
    const std::vector<M4OSA_UInt8>& bgr, const Level (&colour)[8][3], double tolerance)
{
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 3; ++c) {
            const size_t at = (70 * 176 + 22 * k + 11) * 3 + (2 - c); // B, G, R
            EXPECT_NEAR(bgr[at], colour[k][c], tolerance) << "band " << k << " channel " << c;
        }
}

// A PNG and a GIF sent in place of the camera reach the call engine at BT.601 studio-swing
// levels, the range the video encoder and the YUV to B, G, R converters take: back through
// both converters, each band keeps its colour (no gained contrast at either end of the scale).
TEST_F(StillImage, PngAndGifColoursAreSentAtStudioSwingAndComeBackUnchanged)
{
    const std::string png = dir_->file("bands.png"), gif = dir_->file("bands.gif");
    ASSERT_TRUE(write_band_pictures(png, gif));
    start_camera();
    for (const auto& [file, type] : {std::pair{png, 3u}, std::pair{gif, 1u}}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(send_picture(file, type), M4NO_ERROR);
        run(2);
        std::vector<M4OSA_UInt8> f = video.frame();
        ASSERT_EQ(f.size(), KBTEVTELS_QCIF_SIZE);
        expect_studio_swing_bands(f, kBands);
        std::vector<M4OSA_UInt8> engine, shell;
        ASSERT_EQ(to_bgr(KBTEVTELS_M4VIFI_YUV420toBGR24, f, engine), M4NO_ERROR);
        ASSERT_EQ(to_bgr(M4VIFI_YUV420toBGR24, f, shell), M4NO_ERROR);
        expect_bgr_bands(engine, kBands, 4.0);
        expect_bgr_bands(shell, kBands, 2.0);
        back_to_camera();
    }
}

// A caller's RGB 565 buffer of the eight bands sent in place of the camera reaches the call
// engine at BT.601 studio-swing levels, worked from each band's 565 colour at its own 8-bit
// level (a 5-bit value v is v * 255 / 31, a 6-bit one v * 255 / 63); back through the YUV to
// B, G, R converter each band keeps that colour, no contrast gained at either end of the scale.
TEST_F(StillImage, Rgb565BufferColoursAreSentAtStudioSwingAndComeBackUnchanged)
{
    std::vector<M4OSA_UInt8> rgb565(176 * 144 * 2);
    double level[8][3];
    for (int k = 0; k < 8; ++k) {
        const unsigned r = kBands[k][0] >> 3, g = kBands[k][1] >> 2, b = kBands[k][2] >> 3;
        level[k][0] = r * 255.0 / 31;
        level[k][1] = g * 255.0 / 63;
        level[k][2] = b * 255.0 / 31;
        const unsigned pixel = r << 11 | g << 5 | b;
        for (size_t y = 0; y < 144; ++y)
            for (size_t x = 22 * size_t(k); x < 22 * size_t(k + 1); ++x) {
                rgb565[(y * 176 + x) * 2] = static_cast<M4OSA_UInt8>(pixel & 0xFF);
                rgb565[(y * 176 + x) * 2 + 1] = static_cast<M4OSA_UInt8>(pixel >> 8);
            }
    }
    start_camera();
    Seen stopped, opened, started;
    ASSERT_EQ(KBTEVTELS_stop(engine, KBTEVTELS_kCamera, record(&stopped)), KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(stopped), 0);
    KBTEVTELS_OpenParams p;
    KBTEVTELS_defaultOpenParams(&p);
    p.kind = 1;
    p.avatarType = 5;
    p.avatarPlanes[0] = {176, 144, 0, 352, rgb565.data()};
    ASSERT_EQ(KBTEVTELS_open(engine, KBTEVTELS_kAvatar, &p, record(&opened), nullptr),
        KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(opened), 0);
    ASSERT_EQ(opened.result, M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kAvatar, record(&started)), KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(started), 0);
    ASSERT_EQ(started.result, M4NO_ERROR);
    run(2);
    std::vector<M4OSA_UInt8> f = video.frame();
    ASSERT_EQ(f.size(), KBTEVTELS_QCIF_SIZE);
    expect_studio_swing_bands(f, level);
    std::vector<M4OSA_UInt8> back;
    ASSERT_EQ(to_bgr(KBTEVTELS_M4VIFI_YUV420toBGR24, f, back), M4NO_ERROR);
    expect_bgr_bands(back, level, 4.0);
    back_to_camera();
}

TEST_F(StillImage, BuffersAreCopiedAtQcifResizedOtherwiseAndRgb565OnlyAtQcif)
{
    KBTEVTELS_splmgr_Context* s = engine->splmgr;
    std::vector<M4OSA_UInt8> qcif(KBTEVTELS_QCIF_SIZE);
    for (size_t i = 0; i < qcif.size(); ++i)
        qcif[i] = static_cast<M4OSA_UInt8>(i * 7);
    M4VIFI_ImagePlane in[3] = {{176, 144, 0, 176, qcif.data()},
        {88, 72, 0, 88, qcif.data() + 25344}, {88, 72, 0, 88, qcif.data() + 25344 + 6336}};
    KBTEVTELS_vbridge_startAvatar(engine->vbridge);
    double delay = 1;
    ASSERT_EQ(KBTEVTELS_splmgr_start(s, nullptr, 4, in), M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_splmgr_process(s, &delay), M4NO_ERROR);
    EXPECT_EQ(delay, 0.0);
    EXPECT_EQ(video.frame(), qcif) << "copied exactly";

    // A CIF picture of one grey is resized to the same grey.
    std::vector<M4OSA_UInt8> cif(352 * 288 * 3 / 2, 0x90);
    M4VIFI_ImagePlane big[3]
        = {{352, 288, 0, 352, cif.data()}, {176, 144, 0, 176, cif.data() + 352 * 288},
            {176, 144, 0, 176, cif.data() + 352 * 288 + 176 * 144}};
    ASSERT_EQ(KBTEVTELS_splmgr_start(s, nullptr, 4, big), M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_splmgr_process(s, &delay), M4NO_ERROR);
    const std::vector<M4OSA_UInt8> f = video.frame();
    EXPECT_EQ(std::count(f.begin(), f.end(), 0x90), static_cast<long>(f.size()));

    std::vector<M4OSA_UInt8> rgb(176 * 144 * 2);
    M4VIFI_ImagePlane wrong = {160, 120, 0, 320, rgb.data()};
    EXPECT_EQ(KBTEVTELS_splmgr_start(s, nullptr, 5, &wrong), KBTEVTELS_SPL_ERR_SIZE);
    M4VIFI_ImagePlane right = {176, 144, 0, 352, rgb.data()};
    EXPECT_EQ(KBTEVTELS_splmgr_start(s, nullptr, 5, &right), M4NO_ERROR);
    KBTEVTELS_vbridge_stopAvatar(engine->vbridge);
}

} // namespace

// ---- Recording pool ----------------------------------------------------------------------

namespace {

struct Pool {
    KBTEVTELS_buffmgr_Context* c = nullptr;
    Pool() { EXPECT_EQ(KBTEVTELS_buffmgr_init(&c), M4NO_ERROR); }
    ~Pool() { EXPECT_EQ(KBTEVTELS_buffmgr_cleanup(&c), M4NO_ERROR); }
    KBTEVTELS_buffmgr_Pool& p() { return c->pools[0]; }
    M4OSA_ERR put(M4OSA_UInt32 size, M4OSA_UInt32 tag = 0)
    {
        M4OSA_UInt8* d = nullptr;
        const M4OSA_ERR e
            = KBTEVTELS_buffmgr_productionReq(c, KBTEVTELS_FileRecordRxPool, &d, size);
        if (e != M4NO_ERROR)
            return e;
        std::memset(d, static_cast<int>(tag & 0xFF), size);
        const M4OSA_UInt32 info[5] = {tag, 0, 2, 4, 0};
        return KBTEVTELS_buffmgr_productionDone(c, KBTEVTELS_FileRecordRxPool, size, info);
    }
    // Takes and releases the oldest block; its tag, or -1.
    long take()
    {
        M4OSA_UInt8* d = nullptr;
        M4OSA_UInt32 size = 0;
        M4OSA_UInt32* info = nullptr;
        if (KBTEVTELS_buffmgr_consumeReq(c, KBTEVTELS_FileRecordRxPool, &d, &size, &info)
            != M4NO_ERROR)
            return -1;
        const long tag = info[0];
        EXPECT_TRUE(size == 0 || d[size - 1] == (tag & 0xFF));
        EXPECT_EQ(KBTEVTELS_buffmgr_consumeDone(c, KBTEVTELS_FileRecordRxPool), M4NO_ERROR);
        return tag;
    }
};

} // namespace

TEST(RecordingPool, BlocksAlignWrapOnceAndCancelExactly)
{
    Pool pool;
    // Nothing to release before a request.
    EXPECT_EQ(KBTEVTELS_buffmgr_consumeDone(pool.c, KBTEVTELS_FileRecordRxPool),
        KBTEVTELS_BM_ERR_CONSUME);
    ASSERT_EQ(pool.put(5, 1), M4NO_ERROR);
    EXPECT_EQ(pool.p().freeBytes, KBTEVTELS_BM_AREA - 8) << "5 bytes take 8";
    // A cancelled reservation gives everything back.
    M4OSA_UInt8* d = nullptr;
    ASSERT_EQ(
        KBTEVTELS_buffmgr_productionReq(pool.c, KBTEVTELS_FileRecordRxPool, &d, 1000), M4NO_ERROR);
    EXPECT_EQ(KBTEVTELS_buffmgr_productionReq(pool.c, KBTEVTELS_FileRecordRxPool, &d, 10),
        KBTEVTELS_BM_ERR_PRODUCTION)
        << "one reservation at a time";
    ASSERT_EQ(KBTEVTELS_buffmgr_productionDone(pool.c, KBTEVTELS_FileRecordRxPool, 0, nullptr),
        M4NO_ERROR);
    EXPECT_EQ(pool.p().freeBytes, KBTEVTELS_BM_AREA - 8);
    EXPECT_EQ(pool.p().writePointer, pool.p().start + 8);

    // Fill towards the end, release the first blocks, and the next one wraps to the start.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(pool.put(10000, 10 + i), M4NO_ERROR);
    EXPECT_EQ(pool.take(), 1);
    EXPECT_EQ(pool.take(), 10);
    const M4OSA_UInt32 before = pool.p().freeBytes;
    ASSERT_EQ(
        KBTEVTELS_buffmgr_productionReq(pool.c, KBTEVTELS_FileRecordRxPool, &d, 9000), M4NO_ERROR);
    EXPECT_EQ(d, pool.p().start) << "the tail is skipped";
    ASSERT_EQ(KBTEVTELS_buffmgr_productionDone(pool.c, KBTEVTELS_FileRecordRxPool, 0, nullptr),
        M4NO_ERROR);
    EXPECT_EQ(pool.p().freeBytes, before) << "a cancelled wrap gives the tail back too";
    EXPECT_EQ(pool.p().wrapped, 0);
    ASSERT_EQ(pool.put(9000, 20), M4NO_ERROR);
    EXPECT_EQ(pool.p().wrapped, 1);
    ASSERT_EQ(pool.put(1000, 21), M4NO_ERROR);
    // The blocks before the wrap go; with the wrapped block held, a frame larger than the room up
    // to the end would wrap a second time: refused, and nothing changes.
    std::vector<long> tags;
    for (int i = 0; i < 5; ++i)
        tags.push_back(pool.take());
    const M4OSA_UInt32 free = pool.p().freeBytes;
    const M4OSA_UInt32 room = static_cast<M4OSA_UInt32>(pool.p().end - pool.p().writePointer);
    EXPECT_EQ(pool.put(room + 1, 22), KBTEVTELS_BM_ERR_PRODUCTION);
    EXPECT_EQ(pool.p().freeBytes, free);
    ASSERT_EQ(pool.put(free, 23), M4NO_ERROR) << "what fits before the end is taken";
    // Everything comes out in order.
    for (long t; (t = pool.take()) >= 0;)
        tags.push_back(t);
    EXPECT_EQ(tags, (std::vector<long>{11, 12, 13, 14, 15, 20, 21, 23}));

    // 230 committed blocks fill the ring whatever bytes are free.
    ASSERT_EQ(KBTEVTELS_buffmgr_flushPool(pool.c, KBTEVTELS_FileRecordRxPool), M4NO_ERROR);
    for (int i = 0; i < 230; ++i)
        ASSERT_EQ(pool.put(4, i), M4NO_ERROR) << i;
    EXPECT_EQ(pool.put(4), KBTEVTELS_BM_ERR_PRODUCTION);
    M4OSA_Bool available = 0;
    M4OSA_UInt16 count = 0;
    ASSERT_EQ(
        KBTEVTELS_buffmgr_dataAvailable(pool.c, KBTEVTELS_FileRecordRxPool, &available, &count),
        M4NO_ERROR);
    EXPECT_TRUE(available);
    EXPECT_EQ(count, 230);
}

// ---- Call recording ----------------------------------------------------------------------

namespace {

// An AMR-NB storage frame back to the interface format IF2 (the call's framing).
std::vector<M4OSA_UInt8> storage_to_if2(const M4OSA_UInt8* s, size_t n)
{
    static const M4OSA_UInt8 if2Bytes[16]
        = {13, 14, 16, 18, 19, 21, 26, 31, 6, 6, 6, 6, 0, 0, 0, 1};
    const M4OSA_UInt8 ft = (s[0] >> 3) & 0x0F;
    auto rev = [](M4OSA_UInt8 b) {
        M4OSA_UInt8 r = 0;
        for (int i = 0; i < 8; ++i)
            r = static_cast<M4OSA_UInt8>(r | ((b >> i) & 1) << (7 - i));
        return r;
    };
    auto at = [&](size_t i) { return i < n ? s[i] : M4OSA_UInt8(0); };
    std::vector<M4OSA_UInt8> work(if2Bytes[ft]);
    for (size_t k = 0; k < work.size(); ++k)
        work[k] = k == 0 ? static_cast<M4OSA_UInt8>((rev(ft) & 0xF0) | at(1) >> 4)
                         : static_cast<M4OSA_UInt8>((at(k) & 0x0F) << 4 | at(k + 1) >> 4);
    for (auto& b : work)
        b = rev(b);
    return work;
}

std::string run_text(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

} // namespace

class CallRecording : public FeatureEngine {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new zjx::testing::ScratchDir("recording");
        ffmpeg_ = zjx::testing::find_tool("ffmpeg");
        ffprobe_ = zjx::testing::find_tool("ffprobe");
        if (ffmpeg_.empty())
            return;
        // Three seconds of MPEG-4 at 10 pictures a second, an I-frame every tenth picture.
        const std::string m4v = dir_->file("video.m4v");
        if (std::system((ffmpeg_
                + " -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=10 "
                  "-t 3 -c:v mpeg4 -g 10 -bf 0 -b:v 64k -f m4v "
                + m4v)
                            .c_str())
            != 0)
            return;
        const std::vector<M4OSA_UInt8> s = read_file(m4v);
        // The configuration up to the first GOV or VOP, then one access unit per VOP (with the
        // GOV in front of it).
        std::vector<size_t> starts;
        bool afterGov = false;
        for (size_t i = 0; i + 3 < s.size(); ++i)
            if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1
                && (s[i + 3] == 0xB3 || s[i + 3] == 0xB6)) {
                const bool vop = s[i + 3] == 0xB6;
                if (!(vop && afterGov))
                    starts.push_back(i);
                afterGov = !vop;
            }
        if (starts.empty())
            return;
        dci_.assign(s.begin(), s.begin() + static_cast<long>(starts[0]));
        for (size_t k = 0; k < starts.size(); ++k)
            frames_.emplace_back(s.begin() + static_cast<long>(starts[k]),
                k + 1 < starts.size() ? s.begin() + static_cast<long>(starts[k + 1]) : s.end());
        // Three seconds of a tone as AMR-NB 12.2 kbit/s, in the call's IF2 framing.
        void* enc = Encoder_Interface_init(0);
        short pcm[160];
        for (int f = 0; f < 150; ++f) {
            for (int i = 0; i < 160; ++i)
                pcm[i] = static_cast<short>(8000 * std::sin((f * 160 + i) * 2 * M_PI * 440 / 8000));
            unsigned char out[64];
            const int n = Encoder_Interface_Encode(enc, MR122, pcm, out, 0);
            if (n > 0)
                amr_.push_back(storage_to_if2(out, static_cast<size_t>(n)));
        }
        Encoder_Interface_exit(enc);
        ok_ = true;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        FeatureEngine::SetUp();
        if (ffmpeg_.empty() || ffprobe_.empty())
            GTEST_FAIL() << "needs ffmpeg and ffprobe from the Debian package ffmpeg";
        ASSERT_TRUE(ok_) << "ffmpeg could not make the test media";
        ASSERT_EQ(KBTEVTELS_getFileRecordInterface(engine, &recorder, &table), M4NO_ERROR);
        write = reinterpret_cast<KBTVTELS_RecWriteFct>(table.writeFrame);
        setInfo = reinterpret_cast<KBTVTELS_RecSetInfoFct>(table.setAVInfo);
    }
    // What the call engine tells the recorder of the received streams.
    void describe()
    {
        KBTVTELS_RecVideoInfo v{
            144, 176, 10.0, dci_.data(), static_cast<M4OSA_UInt32>(dci_.size())};
        KBTVTELS_RecAudioInfo a{8000, 16, 1, nullptr, 0};
        KBTVTELS_RecStreamInfo info{&a, &v, 0, {1, 1, 1, 0, 1}};
        ASSERT_EQ(setInfo(recorder, &info), M4NO_ERROR);
    }
    M4OSA_ERR open(const std::string& path, M4OSA_UInt32 limit, Seen* maxSize, Seen* failed)
    {
        path_ = path;
        KBTEVTELS_OpenParams p;
        KBTEVTELS_defaultOpenParams(&p);
        p.recordMode = 0;
        p.path = path_.c_str();
        p.recordValue = limit;
        KBTEVTELS_OpenCallbacks cb{};
        cb.maxSizeReached = record(maxSize);
        cb.recordError = record(failed);
        return KBTEVTELS_open(engine, KBTEVTELS_kCallRecord, &p, nullptr, &cb);
    }
    // Delivers the call's frames from the given time on (ms, audio every 20, video every 100),
    // a run-loop pass every 60 ms; the statuses of the first frames of each kind.
    // Every noDataEvery-th audio frame (when given) is the no-data frame the audio decoder hands
    // on when nothing came in time.
    void deliver(int fromMs, int toMs, bool withVideo = true, int noDataEvery = 0)
    {
        KBTVTELS_RecStreamDescription video{2, 513, 255, 1000, 0, 0, 0, nullptr};
        KBTVTELS_RecStreamDescription audio{1, 259, 255, 8000, 0, 0, 0, nullptr};
        for (int t = fromMs; t < toMs; t += 20) {
            const size_t a = static_cast<size_t>(t / 20) % amr_.size();
            const bool noData = noDataEvery > 0 && (t / 20) % noDataEvery == noDataEvery - 1;
            std::vector<M4OSA_UInt8> frame = noData ? std::vector<M4OSA_UInt8>{0x0F} : amr_[a];
            const auto size = static_cast<M4OSA_UInt32>(frame.size());
            frame.push_back(0); // the recorder's room for the stored form
            KBTVTELS_RecAccessUnit au{&audio, frame.data(), size, static_cast<M4OSA_UInt32>(t),
                static_cast<M4OSA_UInt32>(t), 4};
            M4OSA_UInt32 status = 0;
            (void)write(recorder, &audio, &au, 0, &status);
            if (status)
                statuses.push_back(status);
            if (withVideo && t % 100 == 0) {
                std::vector<M4OSA_UInt8> v = frames_[static_cast<size_t>(t / 100) % frames_.size()];
                KBTVTELS_RecAccessUnit vu{&video, v.data(), static_cast<M4OSA_UInt32>(v.size()),
                    static_cast<M4OSA_UInt32>(t), static_cast<M4OSA_UInt32>(t), 4};
                (void)write(recorder, &video, &vu, 0, &status);
                if (status)
                    statuses.push_back(status);
            }
            if (t % 60 == 0)
                run(1);
        }
    }
    void stop_and_close()
    {
        Seen stopped;
        ASSERT_EQ(
            KBTEVTELS_stop(engine, KBTEVTELS_kCallRecord, record(&stopped)), KBTEVTELS_IO_PENDING);
        ASSERT_GT(run_until(stopped), 0);
        EXPECT_EQ(KBTEVTELS_close(engine, KBTEVTELS_kCallRecord, nullptr), M4NO_ERROR);
    }
    std::string probe(const std::string& path, const std::string& what)
    {
        return run_text(ffprobe_ + " -v error " + what + " -of default=nw=1 " + path + " 2>&1");
    }

    static zjx::testing::ScratchDir* dir_;
    static std::string ffmpeg_, ffprobe_;
    static bool ok_;
    static std::vector<M4OSA_UInt8> dci_;
    static std::vector<std::vector<M4OSA_UInt8>> frames_, amr_;
    M4OSA_Context recorder = nullptr;
    KBTEVTELS_FileRecordInterface table{};
    KBTVTELS_RecWriteFct write = nullptr;
    KBTVTELS_RecSetInfoFct setInfo = nullptr;
    std::vector<M4OSA_UInt32> statuses;
    std::string path_;
};
zjx::testing::ScratchDir* CallRecording::dir_ = nullptr;
std::string CallRecording::ffmpeg_, CallRecording::ffprobe_;
bool CallRecording::ok_ = false;
std::vector<M4OSA_UInt8> CallRecording::dci_;
std::vector<std::vector<M4OSA_UInt8>> CallRecording::frames_, CallRecording::amr_;

TEST_F(CallRecording, TheFarEndsAudioAndVideoMakeA3gpFileThatFfmpegReads)
{
    if (getenv("VT_TRACE")) {
        gVTInterfaceTraceLevel = 3;
        (void)KBTEVTELS_dbg_setTraceLevel(1, 0xFF, 1);
    }
    describe();
    // Before the recording the latest I-frame is kept; the recording starts with it.
    deliver(0, 500);
    const std::string file = dir_->file("call.3gp");
    Seen maxSize, failed;
    ASSERT_EQ(open(file, 500000, &maxSize, &failed), M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kCallRecord, nullptr), M4NO_ERROR);
    deliver(500, 2500);
    stop_and_close();
    EXPECT_EQ(maxSize.count + failed.count, 0)
        << std::hex << failed.result << " " << engine->lastError;
    EXPECT_EQ(statuses.size() >= 2 && statuses[0] == 1 && statuses[1] == 1, true)
        << "the first frame of each kind is told";

    EXPECT_EQ(probe(file, "-show_entries format_tags=major_brand"), "TAG:major_brand=3gp7\n");
    const std::string streams
        = probe(file, "-show_entries stream=codec_name,codec_type,duration,width,height");
    EXPECT_NE(streams.find("codec_name=mpeg4"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=amr_nb"), std::string::npos) << streams;
    EXPECT_NE(streams.find("width=176"), std::string::npos) << streams;
    // 100 audio frames of 20 ms; video from the kept I-frame to the last frame.
    EXPECT_NE(streams.find("duration=2.000000"), std::string::npos) << streams;
    const std::string decoded = run_text(ffmpeg_ + " -v error -i " + file + " -f null - 2>&1");
    EXPECT_EQ(decoded, "") << "ffmpeg decodes the recording cleanly";
    const std::string frames
        = probe(file, "-count_frames -select_streams v -show_entries stream=nb_read_frames");
    EXPECT_EQ(frames, "nb_read_frames=21\n") << "the kept I-frame and 20 frames";
}

TEST_F(CallRecording, ARecordingThatFillsItsLimitOrIsStoppedEndsWithAReadableFile)
{
    describe();
    struct Case {
        const char* name;
        M4OSA_UInt32 limit;
        int until; // ms of frames delivered
        bool filled;
    };
    const Case cases[] = {{"limited.3gp", 12000, 3000, true}, {"stopped.3gp", 500000, 700, false}};
    for (const Case& c : cases) {
        const std::string file = dir_->file(c.name);
        Seen maxSize, failed;
        ASSERT_EQ(open(file, c.limit, &maxSize, &failed), M4NO_ERROR) << c.name;
        ASSERT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kCallRecord, nullptr), M4NO_ERROR);
        deliver(0, c.until);
        EXPECT_EQ(maxSize.count, c.filled ? 1 : 0) << c.name << ": the limit is told once";
        EXPECT_EQ(failed.count, 0) << c.name;
        stop_and_close();
        struct stat st { };
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << c.name;
        if (c.filled)
            EXPECT_LE(st.st_size, 12000 + 2000) << "within the limit and the movie box";
        const std::string streams = probe(file, "-show_entries stream=codec_name");
        EXPECT_NE(streams.find("codec_name=mpeg4"), std::string::npos) << c.name << streams;
        EXPECT_NE(streams.find("codec_name=amr_nb"), std::string::npos) << c.name << streams;
        EXPECT_EQ(run_text(ffmpeg_ + " -v error -i " + file + " -f null - 2>&1"), "") << c.name;
    }
    // A far end whose video is described but sends audio alone: after a second of waiting for
    // its video, the audio is recorded alone, every frame of it.
    {
        const std::string file = dir_->file("voice.3gp");
        Seen maxSize, failed;
        ASSERT_EQ(open(file, 500000, &maxSize, &failed), M4NO_ERROR);
        ASSERT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kCallRecord, nullptr), M4NO_ERROR);
        deliver(0, 3000, false);
        stop_and_close();
        const std::string streams
            = probe(file, "-count_frames -show_entries stream=codec_name,nb_read_frames");
        EXPECT_EQ(streams, "codec_name=amr_nb\nnb_read_frames=150\n");
    }
    // Nothing received at all: no file is left.
    const std::string empty = dir_->file("empty.3gp");
    Seen maxSize, failed;
    KBTEVTELS_Context* e = engine;
    ASSERT_EQ(KBTEVTELS_close(e, KBTEVTELS_kCallRecord, nullptr), KBTEVTELS_CALLREC_ERR_STATE);
    ASSERT_EQ(open(empty, 500000, &maxSize, &failed), M4NO_ERROR);
    (void)KBTEVTELS_close(engine, KBTEVTELS_kCallRecord, nullptr);
    struct stat st { };
    EXPECT_NE(::stat(empty.c_str(), &st), 0) << "no empty file stays";
    EXPECT_EQ(KBTEVTELS_close(engine, KBTEVTELS_kCallRecord, nullptr), KBTEVTELS_CALLREC_ERR_STATE);
}

// Two recordings back to back while the far end keeps sending: the call engine's thread hands
// its frames over (kept as the latest I-frame between the recordings, queued while one runs) at
// the same time as the feature thread drains the pool, stops, closes and opens the next
// recording; each pass of the feature thread lets 60 ms of the call through. Both files are
// whole recordings: ffmpeg decodes them without an error, with their video and audio.
TEST_F(CallRecording, TwoRecordingsBackToBackWhileTheFarEndKeepsSending)
{
    describe();
    std::mutex lock;
    std::condition_variable moved;
    int passes = 0, batches = 0;
    bool done = false;
    std::thread farEnd([&] {
        KBTVTELS_RecStreamDescription video{2, 513, 255, 1000, 0, 0, 0, nullptr};
        KBTVTELS_RecStreamDescription audio{1, 259, 255, 8000, 0, 0, 0, nullptr};
        int t = 0;
        for (int pass = 0;; ++pass) {
            {
                std::unique_lock<std::mutex> l(lock);
                if (!moved.wait_for(
                        l, std::chrono::seconds(10), [&] { return done || passes > pass; })
                    || done)
                    return;
            }
            for (int end = t + 60; t < end; t += 20) {
                std::vector<M4OSA_UInt8> frame = amr_[static_cast<size_t>(t / 20) % amr_.size()];
                const auto size = static_cast<M4OSA_UInt32>(frame.size());
                frame.push_back(0);
                KBTVTELS_RecAccessUnit au{&audio, frame.data(), size, static_cast<M4OSA_UInt32>(t),
                    static_cast<M4OSA_UInt32>(t), 4};
                (void)write(recorder, &audio, &au, 0, nullptr);
                if (t % 100 == 0) {
                    std::vector<M4OSA_UInt8> v
                        = frames_[static_cast<size_t>(t / 100) % frames_.size()];
                    KBTVTELS_RecAccessUnit vu{&video, v.data(), static_cast<M4OSA_UInt32>(v.size()),
                        static_cast<M4OSA_UInt32>(t), static_cast<M4OSA_UInt32>(t), 4};
                    (void)write(recorder, &video, &vu, 0, nullptr);
                }
            }
            std::lock_guard<std::mutex> l(lock);
            ++batches;
            moved.notify_all();
        }
    });
    // One pass of the feature thread once the far end's batch before the last one is in; the
    // far end's next 60 ms go on beside the pass.
    auto pass = [&] {
        {
            std::unique_lock<std::mutex> l(lock);
            EXPECT_TRUE(
                moved.wait_for(l, std::chrono::seconds(10), [&] { return batches + 1 >= passes; }));
        }
        gClock += 67;
        (void)KBTEVTELS_runLoop(engine);
        std::lock_guard<std::mutex> l(lock);
        ++passes;
        moved.notify_all();
    };
    for (int i = 0; i < 20; ++i)
        pass();
    std::vector<std::string> files;
    for (const char* name : {"first.3gp", "second.3gp"}) {
        files.push_back(dir_->file(name));
        Seen maxSize, failed, stopped;
        ASSERT_EQ(open(files.back(), 500000, &maxSize, &failed), M4NO_ERROR) << name;
        ASSERT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kCallRecord, nullptr), M4NO_ERROR);
        for (int i = 0; i < 30; ++i)
            pass();
        ASSERT_EQ(
            KBTEVTELS_stop(engine, KBTEVTELS_kCallRecord, record(&stopped)), KBTEVTELS_IO_PENDING);
        for (int i = 0; i < 20 && !stopped.count; ++i)
            pass();
        ASSERT_EQ(stopped.count, 1) << name;
        EXPECT_EQ(KBTEVTELS_close(engine, KBTEVTELS_kCallRecord, nullptr), M4NO_ERROR) << name;
        EXPECT_EQ(maxSize.count + failed.count, 0) << name << std::hex << " " << failed.result;
        // Over a second between the recordings: an I-frame comes to be kept for the next.
        for (int i = 0; i < 20; ++i)
            pass();
    }
    {
        std::lock_guard<std::mutex> l(lock);
        done = true;
        moved.notify_all();
    }
    farEnd.join();
    for (const std::string& file : files) {
        EXPECT_EQ(run_text(ffmpeg_ + " -v error -i " + file + " -f null - 2>&1"), "") << file;
        const std::string streams
            = probe(file, "-count_frames -show_entries stream=codec_name,nb_read_frames");
        EXPECT_NE(streams.find("codec_name=mpeg4"), std::string::npos) << file << streams;
        EXPECT_NE(streams.find("codec_name=amr_nb"), std::string::npos) << file << streams;
    }
}

// The far end's audio reaches the recorder after its playout delay: its first frame when the
// recording starts, the rest 700 ms behind the video (the audio decoder holds them back for its
// sync delay). Stopped after 2 s, the recording takes the audio still to come (not the video
// sent after the stop) until it has caught up with the video: both tracks last the 2 s the
// recording ran. Pictures that arrive together keep increasing times on the 20 ms grid.
TEST_F(CallRecording, AudioBehindTheVideoAtTheStopIsAwaitedUntilItCatchesUp)
{
    describe();
    const std::string file = dir_->file("tail.3gp");
    Seen maxSize, failed, stopped;
    ASSERT_EQ(open(file, 500000, &maxSize, &failed), M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kCallRecord, nullptr), M4NO_ERROR);
    KBTVTELS_RecStreamDescription video{2, 513, 255, 1000, 0, 0, 0, nullptr};
    KBTVTELS_RecStreamDescription audio{1, 259, 255, 8000, 0, 0, 0, nullptr};
    int passesAfterStop = -1;
    for (int t = 0; t < 4000 && !stopped.count; t += 20) {
        if (t == 0 || t >= 700) {
            std::vector<M4OSA_UInt8> frame = amr_[static_cast<size_t>(t / 20) % amr_.size()];
            const auto size = static_cast<M4OSA_UInt32>(frame.size());
            frame.push_back(0);
            KBTVTELS_RecAccessUnit au{&audio, frame.data(), size, 0, 0, 4};
            (void)write(recorder, &audio, &au, 0, nullptr);
        }
        // Video every 100 ms, the frames at 1000 and 1100 ms arriving 1 ms apart.
        if (t % 100 == 0) {
            const int at = t == 1100 ? 1001 : t;
            std::vector<M4OSA_UInt8> v = frames_[static_cast<size_t>(t / 100) % frames_.size()];
            KBTVTELS_RecAccessUnit vu{&video, v.data(), static_cast<M4OSA_UInt32>(v.size()),
                static_cast<M4OSA_UInt32>(at), static_cast<M4OSA_UInt32>(at), 4};
            (void)write(recorder, &video, &vu, 0, nullptr);
        }
        if (t == 1980) {
            ASSERT_EQ(KBTEVTELS_stop(engine, KBTEVTELS_kCallRecord, record(&stopped)),
                KBTEVTELS_IO_PENDING);
            passesAfterStop = 0;
        }
        if (t % 60 == 0) {
            run(1);
            if (passesAfterStop >= 0)
                ++passesAfterStop;
        }
    }
    ASSERT_EQ(stopped.count, 1);
    EXPECT_GE(passesAfterStop, 10) << "the stop waits for the audio";
    EXPECT_EQ(KBTEVTELS_close(engine, KBTEVTELS_kCallRecord, nullptr), M4NO_ERROR);
    EXPECT_EQ(maxSize.count + failed.count, 0);
    EXPECT_EQ(run_text(ffmpeg_ + " -v warning -i " + file + " -f null - 2>&1"), "");
    EXPECT_EQ(
        probe(file, "-select_streams a -show_entries stream=duration"), "duration=2.000000\n");
    EXPECT_EQ(
        probe(file, "-select_streams v -show_entries stream=duration"), "duration=2.000000\n");
    // The pictures at their arrival times, those arriving together one step apart.
    std::string times = probe(file, "-select_streams v -show_entries packet=dts");
    EXPECT_NE(times.find("dts=900\ndts=1000\ndts=1020\ndts=1200\n"), std::string::npos) << times;
}

TEST_F(CallRecording, FramesThatCarryNoSpeechLeaveTheirTimeEmptyInsteadOfAFrameNoDecoderTakes)
{
    // Under load the audio decoder runs short of received frames and hands the recorder its
    // no-data frames; stored as they are, ffmpeg's decoder rejects each of them as corrupt.
    describe();
    const std::string file = dir_->file("gaps.3gp");
    Seen maxSize, failed;
    ASSERT_EQ(open(file, 500000, &maxSize, &failed), M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kCallRecord, nullptr), M4NO_ERROR);
    deliver(0, 2000, true, 4);
    stop_and_close();
    EXPECT_EQ(maxSize.count + failed.count, 0);
    EXPECT_EQ(run_text(ffmpeg_ + " -v error -i " + file + " -f null - 2>&1"), "");
    // 100 frames of 20 ms, one in four of them empty: 75 frames, and the speech keeps its time.
    const std::string audio = probe(
        file, "-count_frames -select_streams a -show_entries stream=nb_read_frames,duration");
    EXPECT_NE(audio.find("nb_read_frames=75"), std::string::npos) << audio;
    const std::string times = probe(file, "-select_streams a -show_entries packet=pts_time");
    EXPECT_EQ(times.find("pts_time=0.060000\n"), std::string::npos) << times;
    EXPECT_NE(times.find("pts_time=0.080000\n"), std::string::npos) << times;
    EXPECT_NE(times.find("pts_time=0.100000\n"), std::string::npos) << times;
    EXPECT_NE(times.find("pts_time=1.960000\n"), std::string::npos) << times;
}

TEST(CallRecordingAudio, If2FramesBecomeStorageFramesAndNoDataOneByte)
{
    // A 12.2 kbit/s frame through IF2 and back gives the encoder's own storage frame.
    void* enc = Encoder_Interface_init(0);
    short pcm[160];
    for (int i = 0; i < 160; ++i)
        pcm[i] = static_cast<short>(5000 * std::sin(i * 0.3));
    for (const Mode mode : {MR122, MR475, MR795}) {
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(enc, mode, pcm, out, 0);
        ASSERT_GT(n, 1);
        std::vector<M4OSA_UInt8> frame = storage_to_if2(out, static_cast<size_t>(n));
        frame.resize(40);
        const M4OSA_UInt32 stored = KBTEVTELS_filerecordmgr_IF2toStorageConv(frame.data(), 32);
        ASSERT_EQ(stored, static_cast<M4OSA_UInt32>(n)) << mode;
        EXPECT_EQ(std::vector<M4OSA_UInt8>(frame.begin(), frame.begin() + n),
            std::vector<M4OSA_UInt8>(out, out + n))
            << mode;
    }
    Encoder_Interface_exit(enc);
    M4OSA_UInt8 noData[2] = {0x0F, 0};
    EXPECT_EQ(KBTEVTELS_filerecordmgr_IF2toStorageConv(noData, 1), 1u);
    EXPECT_EQ(noData[0], 0x7C);
    M4OSA_UInt8 reserved[2] = {0x0D, 0};
    EXPECT_EQ(KBTEVTELS_filerecordmgr_IF2toStorageConv(reserved, 1), 0u);
}

// ---- Video files -------------------------------------------------------------------------

TEST_F(FeatureEngine, AVideoFileReplacesTheCameraAndItsAudioTheMicrophone)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("clip");
    const std::string clip = dir.file("clip.3gp"), yuv = dir.file("bars.yuv");
    const std::string f = ffmpeg + " -loglevel error -y ";
    ASSERT_EQ(std::system((f
                  + "-f lavfi -i smptebars=size=176x144:rate=10:duration=1 -f lavfi "
                    "-i sine=frequency=500:sample_rate=8000:duration=1 -c:v mpeg4 -q:v 2 "
                    "-c:a aac -ac 1 "
                  + clip)
                              .c_str()),
        0);
    ASSERT_EQ(std::system((f
                  + "-f lavfi -i smptebars=size=176x144 -frames:v 1 -f rawvideo "
                    "-pix_fmt yuv420p "
                  + yuv)
                              .c_str()),
        0);
    const std::vector<M4OSA_UInt8> bars = read_file(yuv);
    M4OSA_Context ag = nullptr;
    M4AG_Interface agTable{};
    ASSERT_EQ(KBTEVTELS_getAudioGrabber(engine, &ag, &agTable), M4NO_ERROR);
    ASSERT_EQ(agTable.setGrabFrameSize(ag, 320), M4NO_ERROR);

    // A type other than 3GP is refused with a reset.
    KBTEVTELS_OpenParams p;
    KBTEVTELS_defaultOpenParams(&p);
    p.kind = 2;
    p.videoFileType = 1;
    p.path = clip.c_str();
    EXPECT_EQ(KBTEVTELS_open(engine, KBTEVTELS_kAVFile, &p, nullptr, nullptr),
        KBTEVTELS_AVFILE_TYPE_NOT_SUPPORTED);
    run(5);
    p.videoFileType = 0;
    p.audioMode = 16; // the clip's audio is sent
    Seen opened, started;
    ASSERT_EQ(KBTEVTELS_open(engine, KBTEVTELS_kAVFile, &p, record(&opened), nullptr),
        KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(opened), 0);
    ASSERT_EQ(opened.result, M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_start(engine, KBTEVTELS_kAVFile, record(&started)), KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(started), 0);
    ASSERT_EQ(started.result, M4NO_ERROR);

    // Frames asked for complete as the player draws; the picture is the file's.
    double best = 0;
    int loud = 0;
    for (int pass = 0; pass < 40; ++pass) {
        video.completions = {};
        const std::vector<M4OSA_UInt8> shown = video.frame();
        run(1);
        if (video.completions.count && shown.size() == bars.size())
            best = std::max(best, psnr(shown.data(), bars.data(), 25344));
        for (int chunk = 0; chunk < 3; ++chunk) {
            M4OSA_UInt32 size = 0;
            M4OSA_UInt8* data = nullptr;
            ASSERT_EQ(agTable.getAudioDataChunk(ag, &size, &data), M4NO_ERROR);
            if (size == 320 && data != microphone.chunk) {
                double energy = 0;
                for (int i = 0; i < 160; ++i) {
                    const double s = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
                    energy += s * s;
                }
                loud += energy / 160 > 1e5; // the tone, not silence
            }
        }
    }
    EXPECT_GE(best, 30.0) << "the file's picture reaches the call engine";
    EXPECT_GT(loud, 5) << "the file's audio in place of the microphone";
    Seen stopped, closed;
    ASSERT_EQ(KBTEVTELS_stop(engine, KBTEVTELS_kAVFile, record(&stopped)), KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(stopped), 0);
    ASSERT_EQ(KBTEVTELS_close(engine, KBTEVTELS_kAVFile, record(&closed)), KBTEVTELS_IO_PENDING);
    ASSERT_GT(run_until(closed), 0);
    EXPECT_EQ(closed.result, M4NO_ERROR);
    EXPECT_EQ((components() >> 16) & 0xFF, 0x01u);
}
