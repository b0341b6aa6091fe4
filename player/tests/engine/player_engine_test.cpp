// The player engine against a graph manager that records what it is asked and answers as the
// test says, a file-writing audio sink and a recording surface: the road of one playback, the
// seek rules, looping, suspend and resume, refused steps and graph failures.
#include "tarsel_player.h"
#include "tarsel_player_engine.h"

#include "zjx/testing/scratch_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace android;

namespace {

class FakeGraph;
FakeGraph* g_last = nullptr;
int g_created = 0;
std::map<std::string, int> g_results; // what each call answers (0 when not listed)

class FakeGraph : public ITarselGraph {
public:
    FakeGraph() { g_last = this; }
    ~FakeGraph() override
    {
        if (g_last == this) {
            g_last = nullptr;
        }
    }
    int answer(const std::string& call)
    {
        calls.push_back(call);
        auto it = g_results.find(call);
        return it == g_results.end() ? 0 : it->second;
    }
    TARSEL_ERRTYPE createGraphManager(TARSEL_E_TYPE type) override
    {
        return answer("create " + std::to_string(type));
    }
    TARSEL_ERRTYPE setDataSource(char* uri, char* headers) override
    {
        return answer(std::string("url ") + uri + (headers ? std::string("|") + headers : ""));
    }
    TARSEL_ERRTYPE setDataSource(int fd, int64_t offset, int64_t length) override
    {
        return answer(std::string("fd ") + (fd > 2 ? "ok" : "bad") + " " + std::to_string(offset)
            + " " + std::to_string(length));
    }
    TARSEL_ERRTYPE reset() override { return answer("reset"); }
    TARSEL_ERRTYPE init() override { return answer("init"); }
    TARSEL_ERRTYPE initAsync() override
    {
        const int r = answer("initAsync");
        if (r == 0 && completeInit) {
            status->HandleStatusEvent(TARSEL_MSG_AsyncComplete, 4, 0);
        }
        return r;
    }
    TARSEL_ERRTYPE start() override { return answer("start"); }
    TARSEL_ERRTYPE pause() override { return answer("pause"); }
    TARSEL_ERRTYPE stop() override { return answer("stop"); }
    TARSEL_ERRTYPE deinit() override { return answer("deinit"); }
    TARSEL_ERRTYPE flush() override { return answer("flush"); }
    TARSEL_ERRTYPE cancelcommands() override { return 0; }
    TARSEL_ERRTYPE renderSingleFrame() override { return answer("renderSingleFrame"); }
    TARSEL_ERRTYPE setTimeScale(long) override { return 0; }
    TARSEL_ERRTYPE setPositionAsync(unsigned long ms) override
    {
        return answer("setPositionAsync " + std::to_string(ms));
    }
    TARSEL_ERRTYPE setPosition(unsigned long ms) override
    {
        return answer("setPosition " + std::to_string(ms));
    }
    TARSEL_ERRTYPE getPosition(unsigned long* ms) override
    {
        *ms = 1234;
        return 0;
    }
    TARSEL_ERRTYPE getDuration(unsigned long* ms) override
    {
        *ms = 5000;
        return 0;
    }
    TARSEL_ERRTYPE setAudioSource(TARSEL_E_AUDIO_SOURCE_TYPE) override { return -19; }
    TARSEL_ERRTYPE setVideoSource(TARSEL_E_VIDEO_SOURCE_TYPE) override { return -19; }
    TARSEL_ERRTYPE setOutputFormat(int32_t) override { return -19; }
    TARSEL_ERRTYPE setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE) override { return -19; }
    TARSEL_ERRTYPE setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE) override { return -19; }
    TARSEL_ERRTYPE setVideoSize(int, int) override { return -19; }
    TARSEL_ERRTYPE setVideoFrameRate(int) override { return -19; }
    TARSEL_ERRTYPE setVideoData(const TARSEL_DATA_BUFFERTYPE*, int*) override { return -19; }
    TARSEL_ERRTYPE setAudioData(const TARSEL_DATA_BUFFERTYPE*, int*) override { return -19; }
    TARSEL_ERRTYPE setOutputFile(const char*) override { return -19; }
    TARSEL_ERRTYPE setOutputFile(int, int64_t, int64_t) override { return -19; }
    TARSEL_ERRTYPE setParameter(TARSEL_E_RECODER_PARAMETER_TYPE, long, int64_t) override
    {
        return -19;
    }
    TARSEL_ERRTYPE setEventCallback(ITarselGraphStatusEvent* s, ITarselGraphInfoEvent* i,
        ITarselGraphAudRenderEvent* a, ITarselGraphVidRenderEvent* v, ITarselGraphSurfaceInfo* si,
        ITarselGraphGetBuffer* gb) override
    {
        status = s;
        info = i;
        audio = a;
        video = v;
        surfaceInfo = si;
        getBuffer = gb;
        return 0;
    }
    TARSEL_ERRTYPE setEventCallback(ITarselGraphStatusEvent* s, ITarselGraphInfoEvent* i,
        ITarselGraphAudRenderEvent* a, ITarselGraphVidRenderEvent* v) override
    {
        return setEventCallback(s, i, a, v, nullptr, nullptr);
    }
    TARSEL_ERRTYPE setHarlenAudioEffect(int) override { return 0; }

    std::vector<std::string> calls;
    bool completeInit = true;
    ITarselGraphStatusEvent* status = nullptr;
    ITarselGraphInfoEvent* info = nullptr;
    ITarselGraphAudRenderEvent* audio = nullptr;
    ITarselGraphVidRenderEvent* video = nullptr;
    ITarselGraphSurfaceInfo* surfaceInfo = nullptr;
    ITarselGraphGetBuffer* getBuffer = nullptr;
};

ITarselGraph* make_fake()
{
    ++g_created;
    return new FakeGraph();
}

using Note = std::tuple<int, int, int>;

class Notes : public TarselPlayerEngineErrEvent, public TarselPlayerEngineStatusEvent {
public:
    void HandleErrorEvent(int msg, int a, int b) override { seen.emplace_back(msg, a, b); }
    void HandleStatusEvent(int msg, int a, int b) override { seen.emplace_back(msg, a, b); }
    std::vector<Note> take()
    {
        std::vector<Note> out;
        out.swap(seen);
        return out;
    }
    std::vector<Note> seen;
};

class RecordingSurface : public ISurface {
public:
    int registerBuffers(const BufferHeap& b) override
    {
        heap = b;
        return 0;
    }
    void postBuffer(ssize_t) override { ++posted; }
    void unregisterBuffers() override { ++unregistered; }
    sp<Overlay> createOverlay(uint32_t, uint32_t, int32_t, int32_t) override { return nullptr; }
    BufferHeap heap;
    int posted = 0;
    int unregistered = 0;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_results.clear();
        g_created = 0;
        (void)engine.setEvent(&notes, &notes);
        sink = new FileAudioSink(dir.file("pcm.raw"));
        surface = new RecordingSurface();
        ASSERT_EQ(engine.setAudioSink(sink), 0);
        ASSERT_EQ(engine.setVideoSurface(surface), 0);
        media = open(dir.write("clip.mp4", "not really media").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(media, 0);
    }
    void TearDown() override { close(media); }

    // IDLE -> STARTED with the duration read, as the framework does it.
    void play()
    {
        ASSERT_EQ(engine.setDataSource(media, 0, 16), 0);
        ASSERT_EQ(engine.prepareAsync(), 0);
        ASSERT_EQ(engine.getState(), PE_STATE_PREPARED);
        int d = 0;
        ASSERT_EQ(engine.getDuration(&d), 0);
        ASSERT_EQ(d, 5000);
        ASSERT_EQ(engine.start(), 0);
        ASSERT_EQ(engine.getState(), PE_STATE_STARTED);
        notes.take();
        g_last->calls.clear();
    }

    zjx::testing::ScratchDir dir;
    TarselPlayerEngine engine{&make_fake};
    Notes notes;
    sp<FileAudioSink> sink;
    sp<RecordingSurface> surface;
    int media = -1;
};

TEST_F(EngineTest, RoadOfOnePlayback)
{
    ASSERT_EQ(engine.setDataSource(media, 0, 16), 0);
    EXPECT_EQ(engine.getState(), PE_STATE_INITIALIZED);
    ASSERT_NE(g_last, nullptr);
    EXPECT_EQ(g_last->calls, (std::vector<std::string>{"create 1", "fd ok 0 16"}));
    // The graph asks the engine for the surface its video render draws on (the display area of
    // decoders that need one) and for render buffers, which the engine does not offer.
    ASSERT_NE(g_last->surfaceInfo, nullptr);
    EXPECT_EQ(g_last->surfaceInfo->HandleGetSurfaceInfo(), static_cast<void*>(surface.get()));
    ASSERT_NE(g_last->getBuffer, nullptr);
    EXPECT_EQ(g_last->getBuffer->HandleGetBuffer(4096), nullptr);
    g_last->completeInit = false;
    ASSERT_EQ(engine.prepareAsync(), 0);
    EXPECT_EQ(engine.getState(), PE_STATE_PREPARING);
    EXPECT_EQ(engine.start(), -20); // refused: the graph is not touched
    // Stream information arrives while the graph is built.
    const int pcm[3] = {8000, 1, 16};
    engine.HandleInfoEvent(TARSEL_MSG_AudioFormat, const_cast<int*>(pcm), 0);
    engine.HandleInfoEvent(TARSEL_MSG_VideoRotation, reinterpret_cast<void*>(90), 0);
    engine.HandleInfoEvent(TARSEL_MSG_VideoSize, reinterpret_cast<void*>(64), 48);
    engine.HandleStatusEvent(TARSEL_MSG_AsyncComplete, 4, 0);
    EXPECT_EQ(engine.getState(), PE_STATE_PREPARED);
    EXPECT_EQ(
        notes.take(), (std::vector<Note>{{MEDIA_SET_VIDEO_SIZE, 48, 64}, {MEDIA_PREPARED, 0, 0}}));
    ASSERT_EQ(engine.start(), 0);
    EXPECT_TRUE(engine.isPlaying());

    // Decoded data reaches the sink and the surface.
    unsigned char samples[4] = {1, 2, 3, 4};
    engine.HandleAudRenderEvent(TARSEL_MSG_RenderAudio, samples, 4);
    std::vector<uint8_t> picture(64 * 48 * 2, 0x5a);
    TARSEL_BUFFERTYPE frame{};
    frame.pY = picture.data();
    frame.colorType = TARSEL_COLOR_16bitRGB565;
    engine.HandleVidRenderEvent(TARSEL_MSG_RenderVideo, &frame, 64 * 48 * 2);
    EXPECT_EQ(sink->bytesWritten(), 4u);
    EXPECT_EQ(sink->sampleRate(), 8000u);
    EXPECT_EQ(surface->posted, 1);
    EXPECT_EQ(surface->heap.w, 64u);
    EXPECT_EQ(surface->heap.transform, 4u); // rotated 90 degrees

    // End of stream: paused, completed, the next start plays from 0.
    g_last->calls.clear();
    engine.HandleStatusEvent(TARSEL_MSG_EndOfStream, 0, 0);
    EXPECT_EQ(engine.getState(), PE_STATE_PBCOMPLETED);
    EXPECT_EQ(notes.take(), (std::vector<Note>{{MEDIA_PLAYBACK_COMPLETE, 0, 0}}));
    EXPECT_EQ(engine.pause(), 0);
    EXPECT_EQ(engine.getState(), PE_STATE_PBCOMPLETED);
    ASSERT_EQ(engine.start(), 0);
    EXPECT_EQ(g_last->calls, (std::vector<std::string>{"pause", "setPosition 0", "start"}));
    EXPECT_EQ(engine.getState(), PE_STATE_STARTED);

    ASSERT_EQ(engine.stop(), 0);
    EXPECT_EQ(engine.getState(), PE_STATE_STOPPED);
    // Prepared again at once, without the graph.
    g_last->calls.clear();
    ASSERT_EQ(engine.prepareAsync(), 0);
    EXPECT_TRUE(g_last->calls.empty());
    EXPECT_EQ(engine.getState(), PE_STATE_PREPARED);
    ASSERT_EQ(engine.reset(), 0);
    EXPECT_EQ(engine.getState(), PE_STATE_IDLE);
    EXPECT_EQ(g_last, nullptr); // the manager was deleted
}

TEST_F(EngineTest, TheSameSurfaceAgainKeepsItsRendererAndReportsTheSize)
{
    play();
    engine.HandleInfoEvent(TARSEL_MSG_VideoSize, reinterpret_cast<void*>(32), 16);
    notes.take();
    std::vector<uint8_t> picture(32 * 16 * 2, 0x11);
    TARSEL_BUFFERTYPE frame{};
    frame.pY = picture.data();
    frame.colorType = TARSEL_COLOR_16bitRGB565;
    engine.HandleVidRenderEvent(TARSEL_MSG_RenderVideo, &frame, 32 * 16 * 2);
    ASSERT_EQ(surface->posted, 1);
    // The renderer in place serves the surface already: its buffers stay registered.
    ASSERT_EQ(engine.setVideoSurface(surface), 0);
    EXPECT_EQ(notes.take(), (std::vector<Note>{{MEDIA_SET_VIDEO_SIZE, 32, 16}}));
    EXPECT_EQ(surface->unregistered, 0);
    engine.HandleVidRenderEvent(TARSEL_MSG_RenderVideo, &frame, 32 * 16 * 2);
    EXPECT_EQ(surface->posted, 2);
    EXPECT_EQ(surface->unregistered, 0);
}

TEST_F(EngineTest, SeekRules)
{
    // Before the duration is known: complete at once, nothing else.
    EXPECT_EQ(engine.seekTo(100), 0);
    EXPECT_EQ(notes.take(), (std::vector<Note>{{MEDIA_SEEK_COMPLETE, 0, 0}}));
    EXPECT_EQ(engine.getState(), PE_STATE_IDLE);
    play();
    EXPECT_EQ(engine.seekTo(-1), 0);
    EXPECT_EQ(notes.take(), (std::vector<Note>{{MEDIA_SEEK_COMPLETE, 0, 0}}));

    // Playing: the graph seeks; completion comes with the graph's event.
    ASSERT_EQ(engine.seekTo(2000), 0);
    EXPECT_EQ(g_last->calls, (std::vector<std::string>{"setPositionAsync 2000"}));
    EXPECT_TRUE(notes.take().empty());
    engine.HandleStatusEvent(TARSEL_MSG_AsyncComplete, 13, 0);
    EXPECT_EQ(notes.take(), (std::vector<Note>{{MEDIA_SEEK_COMPLETE, 0, 0}}));

    // A seek still owed when the stream ends is reported before the completion.
    ASSERT_EQ(engine.seekTo(4900), 0);
    engine.HandleStatusEvent(TARSEL_MSG_EndOfStream, 0, 0);
    EXPECT_EQ(notes.take(),
        (std::vector<Note>{{MEDIA_SEEK_COMPLETE, 0, 0}, {MEDIA_PLAYBACK_COMPLETE, 0, 0}}));

    // Paused: remembered, reported at once, answered by getPosition until a buffer renders.
    ASSERT_EQ(engine.start(), 0);
    ASSERT_EQ(engine.pause(), 0);
    EXPECT_EQ(engine.getState(), PE_STATE_PAUSED);
    notes.take();
    g_last->calls.clear();
    ASSERT_EQ(engine.seekTo(3000), 0);
    EXPECT_EQ(notes.take(), (std::vector<Note>{{MEDIA_SEEK_COMPLETE, 0, 0}}));
    EXPECT_TRUE(g_last->calls.empty());
    int pos = 0;
    (void)engine.getPosition(&pos);
    EXPECT_EQ(pos, 3000);
    ASSERT_EQ(engine.start(), 0);
    EXPECT_EQ(g_last->calls, (std::vector<std::string>{"setPosition 3000", "start"}));
    unsigned char samples[2] = {0, 0};
    engine.HandleAudRenderEvent(TARSEL_MSG_RenderAudio, samples, 2);
    (void)engine.getPosition(&pos);
    EXPECT_EQ(pos, 1234);

    // Not seekable from now on.
    engine.HandleInfoEvent(TARSEL_MSG_NotSeekable, nullptr, 0);
    g_last->calls.clear();
    ASSERT_EQ(engine.seekTo(10), 0);
    EXPECT_TRUE(g_last->calls.empty());
    EXPECT_EQ(notes.take(), (std::vector<Note>{{MEDIA_INFO, 801, 0}, {MEDIA_SEEK_COMPLETE, 0, 0}}));
    EXPECT_EQ(engine.isSeekable(), 0);
}

TEST_F(EngineTest, LoopingRestartsWithoutCompletion)
{
    play();
    (void)engine.setLooping(1);
    engine.HandleStatusEvent(TARSEL_MSG_EndOfStream, 0, 0);
    EXPECT_TRUE(notes.take().empty());
    EXPECT_EQ(g_last->calls, (std::vector<std::string>{"pause", "setPosition 0", "start"}));
    EXPECT_EQ(engine.getState(), PE_STATE_STARTED);
}

TEST_F(EngineTest, RefusedStepsAndGraphFailures)
{
    EXPECT_EQ(engine.start(), -20);
    EXPECT_EQ(engine.prepare(), -20);
    EXPECT_EQ(engine.resume(), -20);
    EXPECT_EQ(engine.getState(), PE_STATE_IDLE);
    ASSERT_EQ(engine.setDataSource(media, 0, 16), 0);
    ASSERT_EQ(engine.prepare(), 0);
    // Stop before anything ran: straight to STOPPED, the graph untouched.
    g_last->calls.clear();
    ASSERT_EQ(engine.stop(), 0);
    EXPECT_EQ(engine.getState(), PE_STATE_STOPPED);
    EXPECT_TRUE(g_last->calls.empty());
    ASSERT_EQ(engine.prepare(), 0);
    notes.take();
    g_results["start"] = -11;
    EXPECT_EQ(engine.start(), -11);
    EXPECT_EQ(engine.getState(), PE_STATE_INVALID);
    EXPECT_EQ(notes.take(), (std::vector<Note>{{MEDIA_ERROR, 1, -11}}));
    EXPECT_EQ(engine.start(), -20);
    ASSERT_EQ(engine.reset(), 0);
    EXPECT_EQ(engine.getState(), PE_STATE_IDLE);

    // An asynchronous init that fails; one that found no usable audio stays quiet.
    g_results.clear();
    ASSERT_EQ(engine.setDataSource(media, 0, 16), 0);
    g_last->completeInit = false;
    ASSERT_EQ(engine.prepareAsync(), 0);
    engine.HandleStatusEvent(TARSEL_MSG_AsyncComplete, 4, -53);
    EXPECT_TRUE(notes.take().empty());
    EXPECT_EQ(engine.getState(), PE_STATE_PREPARING);
    engine.HandleStatusEvent(TARSEL_MSG_AsyncComplete, 4, -3);
    EXPECT_EQ(notes.take(), (std::vector<Note>{{MEDIA_ERROR, 1, -3}}));
    EXPECT_EQ(engine.getState(), PE_STATE_INVALID);

    // Component and stream errors while playing pause the graph.
    ASSERT_EQ(engine.reset(), 0);
    play();
    engine.HandleStatusEvent(TARSEL_MSG_StreamError, 0, 0);
    engine.HandleInfoEvent(TARSEL_MSG_ComponentError, nullptr, 0);
    EXPECT_EQ(g_last->calls, (std::vector<std::string>{"pause"}));
    EXPECT_EQ(notes.take(), (std::vector<Note>{{MEDIA_ERROR, 1, -11}, {MEDIA_ERROR, 1, -53}}));
    // An audio format the sink cannot take drops the renderer.
    const int fast[3] = {96000, 2, 16};
    engine.HandleInfoEvent(TARSEL_MSG_AudioFormat, const_cast<int*>(fast), 0);
    EXPECT_EQ(notes.take(), (std::vector<Note>{{MEDIA_ERROR, 1, 1}}));
}

TEST_F(EngineTest, SuspendAndResume)
{
    play();
    ASSERT_EQ(engine.suspend(), 0);
    EXPECT_EQ(engine.getState(), PE_STATE_SUSPENDED);
    EXPECT_EQ(g_last, nullptr);
    EXPECT_EQ(engine.stop(), 0);
    // Nothing but errors is raised while suspended.
    engine.HandleInfoEvent(TARSEL_MSG_BufferingPercent, reinterpret_cast<void*>(50), 0);
    EXPECT_TRUE(notes.take().empty());
    ASSERT_EQ(engine.resume(), 0);
    EXPECT_EQ(engine.getState(), PE_STATE_STARTED);
    ASSERT_NE(g_last, nullptr);
    EXPECT_EQ(g_last->calls,
        (std::vector<std::string>{
            "create 1", "fd ok 0 16", "initAsync", "setPosition 1234", "start"}));
    EXPECT_EQ(g_created, 2);
}

// ---- the media player front -------------------------------------------------------------

class TestPlayer : public TarselPlayer {
public:
    TestPlayer() : TarselPlayer(&make_fake) { }
};

std::vector<Note> g_framework;
void framework_notify(void* cookie, int msg, int a, int b)
{
    EXPECT_EQ(cookie, &g_framework);
    g_framework.emplace_back(msg, a, b);
}

TEST(TarselPlayer, ResultAndMessageCodes)
{
    struct Case {
        int engine, framework;
    };
    const Case results[] = {{0, 0}, {1, int(0x80000000u)}, {-20, int(0x80000000u)}, {-3, -12},
        {-6, int(0x80000001u)}, {-5, -22}, {-7, -2}, {-9, int(0x80000000u)},
        {-10, int(0x80000000u)}, {2, int(0x80000000u)}};
    for (const Case& c : results) {
        EXPECT_EQ(TarselPlayer::changeErrorCode(c.engine), c.framework) << c.engine;
    }
    for (int code : {1, 2, 3, 4, 5, 100, 200}) {
        EXPECT_EQ(TarselPlayer::changeMsgCode(code), code);
    }
    for (int code : {0, 6, 99, 101, 201, 0x11000006}) {
        EXPECT_EQ(TarselPlayer::changeMsgCode(code), 0) << code;
    }
}

TEST(TarselPlayer, FrameworkCallsReachTheEngineAndNotificationsComeBack)
{
    g_results.clear();
    g_framework.clear();
    zjx::testing::ScratchDir dir;
    sp<TestPlayer> player = new TestPlayer();
    ASSERT_EQ(player->initCheck(), 0);
    player->setNotifyCallback(&g_framework, &framework_notify);
    sp<FileAudioSink> sink = new FileAudioSink(dir.file("pcm.raw"));
    player->setAudioSink(sink);
    EXPECT_EQ(player->start(), int(0x80000000u)); // refused step

    // Only the Cookie header goes on, as one header line.
    KeyedVector<String8, String8> headers;
    headers.add(String8("User-Agent"), String8("x"));
    headers.add(String8("Cookie"), String8("id=42"));
    ASSERT_EQ(player->setDataSource("http://127.0.0.1/a.mp4", &headers), 0);
    EXPECT_EQ(g_last->calls.back(), "url http://127.0.0.1/a.mp4|Cookie: id=42\r\n");
    KeyedVector<String8, String8> other;
    other.add(String8("cookie"), String8("lower"));
    ASSERT_EQ(player->reset(), 0);
    ASSERT_EQ(player->setDataSource("http://127.0.0.1/b.mp4", &other), 0);
    EXPECT_EQ(g_last->calls.back(), "url http://127.0.0.1/b.mp4|");
    ASSERT_EQ(player->reset(), 0);
    ASSERT_EQ(player->setDataSource("http://127.0.0.1/c.mp4", nullptr), 0);
    EXPECT_EQ(g_last->calls.back(), "url http://127.0.0.1/c.mp4");

    ASSERT_EQ(player->prepareAsync(), 0);
    ASSERT_EQ(player->start(), 0);
    EXPECT_TRUE(player->isPlaying());
    int d = 0;
    ASSERT_EQ(player->getDuration(&d), 0);
    EXPECT_EQ(d, 5000);
    player->engine()->HandleStatusEvent(TARSEL_MSG_EndOfStream, 0, 0);
    player->engine()->HandleInfoEvent(TARSEL_MSG_ComponentError, reinterpret_cast<void*>(1), 0);
    EXPECT_EQ(g_framework,
        (std::vector<Note>{
            {MEDIA_PREPARED, 0, 0}, {MEDIA_PLAYBACK_COMPLETE, 0, 0}, {MEDIA_ERROR, 1, -50}}));

    Parcel request, reply;
    EXPECT_EQ(player->invoke(request, &reply), -38);
    EXPECT_EQ(reply.dataSize(), 0u);
    auto metadata = [&] {
        Parcel records;
        EXPECT_EQ(player->getMetadata(nullptr, &records), 0);
        records.setDataPosition(0);
        std::vector<int32_t> words;
        for (int i = 0; i < 12; ++i) {
            words.push_back(records.readInt32());
        }
        return words;
    };
    EXPECT_EQ(metadata(), (std::vector<int32_t>{29, 3, 1, 30, 3, 1, 31, 3, 1, 32, 3, 1}));
    player->engine()->HandleInfoEvent(TARSEL_MSG_NotSeekable, nullptr, 0);
    EXPECT_EQ(metadata(), (std::vector<int32_t>{29, 3, 1, 30, 3, 0, 31, 3, 0, 32, 3, 0}));
}

} // namespace
