// The playback graph's own decisions: where a seek lands, how the renders' ends of stream
// become one event, the deferred seek's hand-over between threads, the first-buffer wait, and
// its answers when components are missing.
#include "tarsel_graph_builder.h"
#include "tarsel_graph_omx.h"
#include "tarsel_graph_proxy.h"
#include "recording_omx.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Events may be added on the proxy's thread while the test polls, so both sides take the lock, and
// taken hands out a copy instead of a reference.
class RecordingListener : public ITarselGraphStatusEvent {
public:
    void HandleStatusEvent(int32_t event, int32_t a1, int32_t a2) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.emplace_back(event, a1, a2);
    }
    std::vector<std::tuple<int32_t, int32_t, int32_t>> taken()
    {
        std::lock_guard<std::mutex> lock(m);
        return events;
    }
    std::mutex m;
    std::vector<std::tuple<int32_t, int32_t, int32_t>> events;
};

// Fills the builder argument of the proxy without a real graph behind it: clean-up calls succeed,
// while creating a graph or giving it a source answers 1.
class IdleBuilder : public TarselGraphBuilder {
public:
    int reset() override { return 0; }
    int setGraphOMX(TarselGraphOMX*, TARSEL_T_GRAPHUTIL*) override { return 0; }
    int createGraph() override { return 1; }
    int destroyGraph() override { return 0; }
    int setURI(char*, char*) override { return 1; }
    int setFD(int, int64_t, int64_t) override { return 1; }
};

TEST(TarselGraphPlayerOMX, SeekLandsOnTheNearerSyncPoint)
{
    // The largest 64-bit value marks a side on which there is no sync point.
    constexpr int64_t none = 0x7FFFFFFFFFFFFFFFLL;
    struct Case {
        unsigned long ms;
        int64_t previous, next;
        unsigned long expected;
    };
    // In the first case 8000 is 2000 ms away and 11000 only 1000, so the later point wins; the
    // second is the mirror image. The two sides are not treated alike when one is absent: without
    // a previous point the requested 10000 itself is kept, not the next point, while without a
    // next point the previous one is taken.
    const Case cases[] = {
        {10000, 8000, 11000, 11000},
        {10000, 9000, 12000, 9000},
        {10000, 9000, 11000, 9000}, // a tie takes the earlier point
        {10000, none, 11000, 10000},
        {10000, 9000, none, 9000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TarselGraphPlayerOMX::chooseSeekPosition(c.ms, c.previous, c.next), c.expected)
            << c.previous << " " << c.next;
    }
}

// Two graphs in turn send through one proxy to one listener. Delivery is asynchronous, so each
// stage waits for the list to grow before the next event is sent, and the order is checked once at
// the end.
TEST(TarselGraphPlayerOMX, EndsOfStreamMergeIntoOneEvent)
{
    RecordingListener listener;
    TARSEL_T_GRAPHUTIL util{};
    util.pStatusEvent = &listener;
    IdleBuilder builder;
    auto* proxy = new TarselGraphProxy(nullptr, &builder, "PlayerGraph_Cmd", "PlayerGraph_Evt");

    TarselGraphPlayerOMX both(&util);
    both.setProxy(proxy);
    both.setStreamConfigured(true, true);
    // The audio render ends first while video is still configured, so this must produce nothing by
    // itself.
    ASSERT_EQ(both.sendStatusEvent(TARSEL_MSG_EndOfStream, 4, TARSEL_E_GRAPH_AUDIO_RENDER), 0);
    // An unrelated event is sent behind the held-back one. It has to arrive as the first entry,
    // which shows both that other events pass straight through and that the lone end of stream was
    // not forwarded.
    ASSERT_EQ(both.sendStatusEvent(TARSEL_MSG_EventError, 1, 2), 0);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return listener.taken().size() == 1; }, 5s));
    // With the second render done the merged event goes out.
    ASSERT_EQ(both.sendStatusEvent(TARSEL_MSG_EndOfStream, 4, TARSEL_E_GRAPH_VIDEO_RENDER), 0);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return listener.taken().size() == 2; }, 5s));

    // One stream only: the kind it does not play counts as ended from the start.
    TarselGraphPlayerOMX audioOnly(&util);
    audioOnly.setProxy(proxy);
    audioOnly.setStreamConfigured(true, false);
    ASSERT_EQ(audioOnly.sendStatusEvent(TARSEL_MSG_EndOfStream, 7, TARSEL_E_GRAPH_AUDIO_RENDER), 0);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return listener.taken().size() == 3; }, 5s));
    // The proxy is shut down before it is deleted, and the list is compared only afterwards, so a
    // surplus event delivered in the meantime would also fail the test.
    proxy->exitProxy();
    delete proxy;
    // The merged event keeps the first argument, 4 or 7, but its second is 0 instead of the type
    // of the render that ended last.
    const std::vector<std::tuple<int32_t, int32_t, int32_t>> want = {
        {TARSEL_MSG_EventError, 1, 2},
        {TARSEL_MSG_EndOfStream, 4, 0},
        {TARSEL_MSG_EndOfStream, 7, 0},
    };
    EXPECT_EQ(listener.taken(), want);
}

// A seek request is stored by prepareSetPosition and collected by getPrepareSetPosition, whose
// first argument names the asking side: 1 for video, 0 for audio. At most one request is pending,
// and taking it clears it.
TEST(TarselGraphPlayerOMX, DeferredSeekIsTakenOnceByTheRightSide)
{
    RecordingListener listener;
    TARSEL_T_GRAPHUTIL util{};
    util.pStatusEvent = &listener;
    TarselGraphPlayerOMX graph(&util);
    graph.setStreamConfigured(true, true);
    unsigned long ms = 0;
    // Nothing has been requested yet, so even the side entitled to the seek gets none.
    EXPECT_FALSE(graph.getPrepareSetPosition(1, &ms));
    ASSERT_EQ(graph.prepareSetPosition(3000), 0);
    ASSERT_EQ(graph.prepareSetPosition(5000), 0);
    // The first request was superseded: reported finished, with no seek of its own.
    const std::vector<std::tuple<int32_t, int32_t, int32_t>> superseded
        = {{TARSEL_MSG_AsyncComplete, 13, 0}};
    // This graph has no proxy and the list is read without waiting: the report for the replaced
    // request has to be made before prepareSetPosition returns. The second request, still pending,
    // has reported nothing.
    EXPECT_EQ(listener.taken(), superseded);
    // With video playing, the audio side never starts the seek.
    EXPECT_FALSE(graph.getPrepareSetPosition(0, &ms));
    // The audio side's refused attempt above must not have used up the request; video still finds
    // the latest position, 5000 and not 3000.
    ASSERT_TRUE(graph.getPrepareSetPosition(1, &ms));
    EXPECT_EQ(ms, 5000u);
    // Asking again finds nothing, which keeps one request from causing two seeks.
    EXPECT_FALSE(graph.getPrepareSetPosition(1, &ms));

    // Audio only: the audio side takes it.
    TarselGraphPlayerOMX audio(&util);
    audio.setStreamConfigured(true, false);
    ASSERT_EQ(audio.prepareSetPosition(700), 0);
    ASSERT_TRUE(audio.getPrepareSetPosition(0, &ms));
    EXPECT_EQ(ms, 700u);
}

// The wait must be armed first with firstBufferSyncSet(1, 0); the data side then releases it with
// firstBufferSyncSet(0, 1), and the value it passed can be read back.
TEST(TarselGraphPlayerOMX, FirstBufferWait)
{
    TARSEL_T_GRAPHUTIL util{};
    TarselGraphPlayerOMX graph(&util);
    // Not armed: no wait at all, and setting changes nothing.
    EXPECT_EQ(graph.firstBufferSyncSet(0, 5), 0);
    // The 5 offered while unarmed was dropped, so a late or stray first buffer leaves no trace for
    // a later wait.
    EXPECT_EQ(graph.firstBufferSyncGet(), 0);
    EXPECT_EQ(graph.firstBufferSyncWait(1), 0);
    ASSERT_EQ(graph.firstBufferSyncSet(1, 0), 0);
    // The first data arrives on another thread, before or while the command thread waits.
    std::thread data([&] { (void)graph.firstBufferSyncSet(0, 1); });
    // An EXPECT and not an ASSERT: returning from the test here would destroy a thread that has
    // not been joined, which ends the whole program.
    EXPECT_EQ(graph.firstBufferSyncWait(1), 0);
    data.join();
    // Read after the join, so the data thread's call has surely finished.
    EXPECT_EQ(graph.firstBufferSyncGet(), 1);
}

// A graph without components has to answer each call with a defined result and not crash. The
// results differ: some calls fail, while those with nothing to set up report success.
TEST(TarselGraphPlayerOMX, MissingComponents)
{
    zjx::testing::LogCapture log;
    TARSEL_T_GRAPHUTIL util{};
    TarselGraphPlayerOMX graph(&util);
    // A start value that no call should return, so that the later check for 0 shows getPosition
    // really wrote its answer.
    unsigned long ms = 99;
    EXPECT_EQ(graph.renderSingleFrame(), -20);
    EXPECT_TRUE(log.contains("Cannot find demuxer"));
    EXPECT_EQ(graph.getDuration(&ms), 1);
    EXPECT_EQ(graph.getDuration(nullptr), 1);
    EXPECT_EQ(graph.setPosition(1000), 1);
    EXPECT_EQ(graph.setTimeScale(2), 1);
    // Without a clock there is nothing to set, and that counts as success, unlike the seek and the
    // time scale above.
    EXPECT_EQ(graph.setClockParameter(), 0);
    EXPECT_EQ(graph.getPosition(nullptr), 1);
    ASSERT_EQ(graph.getPosition(&ms), 0);
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(graph.setRenderCallback(), 0);
    // A render callback without its context is refused and renders nothing.
    EXPECT_EQ(TarselGraphPlayerOMX::videoRenderBufferProc(
                  nullptr, nullptr, nullptr, TarselGraphPlayerOMX::kIndexVideoPicture, nullptr),
        OMX_ErrorNone);
    EXPECT_TRUE(log.contains("=====> [videoRenderBufferProc] pAppData fail"));
}

// No lock here, unlike RecordingListener: the test reads the list directly after the calls, so
// these events have to arrive on its own thread before each call returns.
class RecordingInfo : public ITarselGraphInfoEvent {
public:
    void HandleInfoEvent(int32_t event, void* data, int32_t value) override
    {
        // Only for this event does data point to a structure, and its fields are copied out during
        // the call. For the others the pointer itself carries a number, such as the picture's
        // width.
        if (event == TARSEL_MSG_AudioFormat) {
            const auto* f = static_cast<const TARSEL_AUDIO_FORMAT*>(data);
            // Channels and sample size are packed into one number to fit the tuple: 2 channels of
            // 16 bits give 2 * 100 + 16 = 216.
            events.emplace_back(event, f->nSampleRate, f->nChannels * 100 + f->nBitsPerSample);
        } else {
            events.emplace_back(
                event, static_cast<int32_t>(reinterpret_cast<intptr_t>(data)), value);
        }
    }
    std::vector<std::tuple<int32_t, int32_t, int32_t>> events;
};

TEST(TarselGraphPlayerOMX, PictureSizeAndPcmFormatReachTheEngineOncePerChange)
{
    RecordingInfo info;
    TARSEL_T_GRAPHUTIL util{};
    util.pInfoEvent = &info;
    TarselGraphPlayerOMX graph(&util);
    struct Case {
        int w, h, result;
    };
    // The accepted limits are 1280 and 720 inclusive; one more in either direction, or a zero
    // height, gives -50. The repeated 1280x720 also succeeds, but should not be announced a second
    // time.
    const Case sizes[] = {{640, 0, -50}, {1281, 720, -50}, {1280, 721, -50}, {1280, 720, 0},
        {1280, 720, 0}, {176, 144, 0}};
    for (const Case& c : sizes) {
        EXPECT_EQ(graph.checkVideoResolution(c.w, c.h), c.result) << c.w << "x" << c.h;
    }
    ASSERT_EQ(graph.checkAudioPCMParameter(44100, 2, 16), 0);
    ASSERT_EQ(graph.checkAudioPCMParameter(44100, 2, 16), 0);
    ASSERT_EQ(graph.checkAudioPCMParameter(48000, 2, 16), 0);
    // Six calls with sizes leave only two pairs, each with the rotation ahead of the size; refused
    // and repeated sizes leave none. Likewise three format calls leave two events, because the
    // second 44100 changes nothing.
    const std::vector<std::tuple<int32_t, int32_t, int32_t>> want = {
        {TARSEL_MSG_VideoRotation, 0, 0},
        {TARSEL_MSG_VideoSize, 1280, 720},
        {TARSEL_MSG_VideoRotation, 0, 0},
        {TARSEL_MSG_VideoSize, 176, 144},
        {TARSEL_MSG_AudioFormat, 44100, 216},
        {TARSEL_MSG_AudioFormat, 48000, 216},
    };
    EXPECT_EQ(info.events, want);
    int w = 0, h = 0;
    // The graph remembers the last accepted size, not the largest or the first.
    ASSERT_EQ(graph.getCurrentVideoResolution(&w, &h), 0);
    EXPECT_EQ(w, 176);
    EXPECT_EQ(h, 144);
    EXPECT_EQ(graph.getCurrentVideoResolution(nullptr, &h), 1);
    // Without the chain's components: PCM needs no decoder, a coded stream does.
    EXPECT_EQ(graph.setAudioType(OMX_AUDIO_CodingPCM), 0);
    EXPECT_EQ(graph.setAudioType(OMX_AUDIO_CodingMP3), 1);
    EXPECT_EQ(graph.setAudioType(OMX_AUDIO_CodingAAC), 1);
    TARSEL_AUDIO_FORMAT format{};
    // Unlike the remembered size above, these two ask for values that need components, so they
    // fail here although a format and a size were accepted before.
    EXPECT_EQ(graph.getAudioPCMParameter(&format), 1);
    EXPECT_EQ(graph.getVideoResolution(&w, &h), 1);
}

// The block comes first and the caller's own header lines are appended unchanged, so they have to
// bring their line endings. Types 21 and 22 both get the block, and a null extra header adds
// nothing.
TEST(TarselGraphPlayerOMX, StreamingRequestsCarryUserAgentOperatorFieldsAndCookie)
{
    const std::string operatorBlock = "User-Agent: RIRUR 0.8.1.7\r\nx-von-buffertime: 7\r\n";
    EXPECT_EQ(TarselGraphPlayerOMX::requestHeaders(22, "Cookie: id=1\r\n"),
        operatorBlock + "Cookie: id=1\r\n");
    EXPECT_EQ(TarselGraphPlayerOMX::requestHeaders(21, nullptr), operatorBlock);
    // A local source has no operator block.
    EXPECT_EQ(TarselGraphPlayerOMX::requestHeaders(14, nullptr), "");
}

// The demuxer is given the address as a content URI record: the header, whose size counts the
// header, the characters and their terminating zero, then the characters.
TEST(TarselGraphPlayerOMX, ContentUriRecordSizedToItsText)
{
    RecordingAdapter adapter;
    TARSEL_T_GRAPHUTIL util{};
    util.pOMXAdapter = &adapter;
    OMX_CALLBACKTYPE callbacks{};
    TarselGraphPlayerOMX graph(&util);
    // The callbacks, the component's name and its type are all in place before getHandle, which
    // opens the component through the adapter and so makes it appear in adapter.components.
    graph.setOMXCallback(&callbacks);
    ASSERT_EQ(graph.addComponent(0), 0);
    TarselGraphComponentPtr demuxer = graph.getComponent(0ul);
    ASSERT_EQ(demuxer->setComponentName("OMX.zjx.demuxer"), 0);
    demuxer->setComponentType(TARSEL_E_GRAPH_DEMUXER);
    ASSERT_EQ(demuxer->getHandle(), 0);

    char uri[] = "/mnt/sdcard/clip.mp4";
    EXPECT_EQ(graph.setURI(uri, nullptr), 0);
    const RecordingComponent& omx = *adapter.components.at("OMX.zjx.demuxer");
    const std::vector<uint8_t>* record = nullptr;
    // Records are keyed by a pair whose first half is the parameter index; the second half is
    // ignored here, so the test does not depend on it.
    for (const auto& [key, bytes] : omx.records) {
        if (key.first == static_cast<uint32_t>(OMX_IndexParamContentURI)) {
            record = &bytes;
        }
    }
    ASSERT_NE(record, nullptr);
    const size_t length = strlen(uri);
    const size_t text = offsetof(OMX_PARAM_CONTENTURITYPE, contentURI);
    // The address has 20 characters, so the record is the header plus 21 bytes. The header is
    // measured with offsetof, because sizeof would also count the structure's placeholder
    // character and its padding.
    ASSERT_EQ(record->size(), text + length + 1);
    const uint8_t* version = record->data() + offsetof(OMX_PARAM_CONTENTURITYPE, nVersion);
    EXPECT_EQ(std::vector<uint8_t>(version, version + 4), (std::vector<uint8_t>{1, 1, 2, 0}));
    // The length is given explicitly so that the terminating zero is compared too.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->data() + text), length + 1),
        std::string(uri, length + 1));
}

// A video decoder that needs its display area set (the DUCATI ones) gets, at the video set-up,
// the view the engine's surface-info source answers, at the picture's size, on the video render.
class ViewSource : public ITarselGraphSurfaceInfo {
public:
    // The answer is read from the field at each call, so a test can change the view between two
    // set-ups.
    void* HandleGetSurfaceInfo() override { return view; }
    void* view = nullptr;
};

TEST(TarselGraphPlayerOMX, DisplayAreaCarriesTheEnginesView)
{
    RecordingAdapter adapter;
    ViewSource source;
    // Only the address of this variable matters, as a distinctive pointer to recognise in the
    // record; its value is never used.
    int surface = 0;
    source.view = &surface;
    TARSEL_T_GRAPHUTIL util{};
    util.pOMXAdapter = &adapter;
    util.pSurfaceInfo = &source;
    OMX_CALLBACKTYPE callbacks{};
    TarselGraphPlayerOMX graph(&util);
    graph.setOMXCallback(&callbacks);
    // The decoder's name is what makes the graph set a display area, yet the record is expected on
    // the render, so both components are needed.
    const struct {
        const char* name;
        const char* role;
        TARSEL_E_GRAPH_COMPONENT_TYPE type;
    } parts[]
        = {{"OMX.TI.DUCATI1.VIDEO.DECODER", "video_decoder.avc", TARSEL_E_GRAPH_VIDEO_DECODER},
            {"OMX.zjx.video.render", "video_render.rgb", TARSEL_E_GRAPH_VIDEO_RENDER}};
    for (unsigned long i = 0; i < 2; ++i) {
        ASSERT_EQ(graph.addComponent(i), 0);
        TarselGraphComponentPtr c = graph.getComponent(i);
        ASSERT_EQ(c->setComponentName(parts[i].name), 0);
        ASSERT_EQ(c->setRoleName(parts[i].role), 0);
        c->setComponentType(parts[i].type);
        ASSERT_EQ(c->getHandle(), 0);
    }
    ASSERT_EQ(graph.setVideoResolution(320, 240, OMX_VIDEO_CodingAVC), 0);
    const RecordingComponent& render = *adapter.components.at("OMX.zjx.video.render");
    // The display area is looked up under port 0 of the render.
    auto it = render.records.find({static_cast<uint32_t>(RecordingComponent::kDisplayArea), 0});
    ASSERT_NE(it, render.records.end());
    ASSERT_EQ(it->second.size(), RecordingComponent::kDisplayAreaSize);
    void* view = nullptr;
    uint32_t area[4] = {};
    // The record is a plain byte vector: the view pointer first, then four 32-bit numbers. They
    // are copied out with memcpy because the bytes carry no alignment or type of their own.
    memcpy(&view, it->second.data(), sizeof view);
    memcpy(area, it->second.data() + sizeof view, sizeof area);
    EXPECT_EQ(view, &surface);
    // The area starts at 0, 0 and covers the whole 320 by 240 picture passed to
    // setVideoResolution.
    EXPECT_EQ(std::vector<uint32_t>(area, area + 4), (std::vector<uint32_t>{0, 0, 320, 240}));

    // Without a view there is no display area to set.
    source.view = nullptr;
    // The old records are cleared so that one found below could only come from the second set-up.
    // The component object stays the same, so the render reference is still valid.
    adapter.components.at("OMX.zjx.video.render")->records.clear();
    ASSERT_EQ(graph.setVideoResolution(320, 240, OMX_VIDEO_CodingAVC), 0);
    EXPECT_EQ(
        render.records.count({static_cast<uint32_t>(RecordingComponent::kDisplayArea), 0}), 0u);
}

} // namespace
