// Graphs built from the configuration files run on Debian's Bellagio core: a PCM source through
// Bellagio's volume component into our sink, and the faults a graph must survive (a component
// that refuses or never finishes a state change, an error event, a missing component or core,
// a malformed connection file), each torn down without a hang.
#include "omx_fixture.h"

#include "tarsel_graph_manager.h"
#include "tarsel_graph_omx.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/wait.h"

#include <OMX_Core.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The render reports the end of the stream as it takes the last buffer, before it has written
// it: wait (bounded) until the sink file has the size of the source's samples, then compare
// them with the whole sink file (the header never reaches it).
bool same_bytes_soon(const std::string& sink, const std::string& source)
{
    const std::string want = source_pcm(source);
    zjx::testing::wait_until(
        [&] { return read_whole_file(sink).size() >= want.size(); }, std::chrono::seconds(10));
    return read_whole_file(sink) == want;
}

struct Playback {
    EventRecorder events;
    std::unique_ptr<TarselGraphManager> manager;
    int fd = -1;

    ~Playback()
    {
        manager.reset();
        if (fd >= 0) {
            close(fd);
        }
    }

    // Creates the manager, gives it the source and builds the graph; the builder's result.
    int build(const std::string& source)
    {
        manager.reset(
            static_cast<TarselGraphManager*>(TarselGraphFactory::getGraphManagerInstance()));
        if (manager->createGraphManager(TARSEL_E_PLAYER) != 0) {
            return -1000;
        }
        (void)manager->setEventCallback(&events, &events, nullptr, nullptr);
        fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        off_t size = lseek(fd, 0, SEEK_END);
        if (manager->setDataSource(fd, 0, size) != 0 || manager->initAsync() != 0) {
            return -1001;
        }
        EventRecorder::Event done{};
        if (!events.waitFor(TARSEL_MSG_AsyncComplete, 4, &done)) {
            return -1002;
        }
        return done.arg2;
    }

    // Points the render's output at a file.
    int renderTo(const std::string& path)
    {
        size_t size = sizeof(OMX_PARAM_CONTENTURITYPE) + path.size();
        auto* param = static_cast<OMX_PARAM_CONTENTURITYPE*>(calloc(1, size));
        TarselGraphBase_ClearOMXStructure(param, size);
        memcpy(param->contentURI, path.c_str(), path.size() + 1);
        int r = manager->graph()->setParameter(
            TARSEL_E_GRAPH_AUDIO_RENDER, OMX_IndexParamContentURI, param);
        free(param);
        return r;
    }
};

TEST_F(OmxGraphTest, PcmRunsFromSourceThroughVolumeToSink)
{
    const std::string source = makeSource(100000);
    const std::string sink = dir_.file("sink.pcm");
    Playback p;
    ASSERT_EQ(p.build(source), 0);
    TarselGraphOMX* graph = p.manager->graph();
    ASSERT_EQ(graph->getComponentNum(), 3u);
    EXPECT_STREQ(graph->getComponent(1ul)->getComponentName(), "OMX.st.volume.component");
    ASSERT_EQ(p.renderTo(sink), 0);

    ASSERT_EQ(p.manager->start(), 0);
    EXPECT_EQ(graph->stateSyncGet(0ul), static_cast<TARSEL_E_GRAPH_STATE>(OMX_StateExecuting));
    ASSERT_TRUE(p.events.waitFor(TARSEL_MSG_EndOfStream, 0));
    EXPECT_TRUE(same_bytes_soon(sink, source));
    EXPECT_TRUE(p.events.waitFor(TARSEL_MSG_StateExecuting, 0));

    EXPECT_EQ(p.manager->pause(), 0);
    EXPECT_EQ(graph->stateSyncGet(2ul), static_cast<TARSEL_E_GRAPH_STATE>(OMX_StatePause));
    EXPECT_EQ(p.manager->stop(), 0);
    EXPECT_EQ(p.manager->deinit(), 0);
    EXPECT_EQ(graph->stateSyncGet(1ul), static_cast<TARSEL_E_GRAPH_STATE>(OMX_StateLoaded));
}

TEST_F(OmxGraphTest, TwoManagersShareTheCoreAndStopCleanly)
{
    const std::string source = makeSource(20000);
    Playback first;
    Playback second;
    ASSERT_EQ(first.build(source), 0);
    ASSERT_EQ(second.build(source), 0);
    ASSERT_EQ(first.renderTo(dir_.file("a.pcm")), 0);
    ASSERT_EQ(second.renderTo(dir_.file("b.pcm")), 0);
    ASSERT_EQ(first.manager->start(), 0);
    ASSERT_EQ(second.manager->start(), 0);
    ASSERT_TRUE(first.events.waitFor(TARSEL_MSG_EndOfStream, 0));
    ASSERT_TRUE(second.events.waitFor(TARSEL_MSG_EndOfStream, 0));
    EXPECT_TRUE(same_bytes_soon(dir_.file("a.pcm"), source));
    EXPECT_TRUE(same_bytes_soon(dir_.file("b.pcm"), source));
}

TEST_F(OmxGraphTest, ComponentRefusingTheStateChange)
{
    useRender("OMX.zjx.fault.refuse");
    Playback p;
    ASSERT_EQ(p.build(makeSource(8192)), 0);
    EXPECT_EQ(p.manager->start(), 1);
    EXPECT_EQ(p.manager->deinit(), 0);
}

TEST_F(OmxGraphTest, ComponentNeverFinishingTheStateChangeTimesOut)
{
    // Real waits: the OMX core needs its own time to take the components back to Loaded.
    zjx::testing::LogCapture log;
    useRender("OMX.zjx.fault.nostate");
    Playback p;
    ASSERT_EQ(p.build(makeSource(8192)), 0);
    EXPECT_EQ(p.manager->start(), TARSEL_E_TIMEOUT);
    EXPECT_TRUE(log.contains("go eWantedState 2 timeout Error"));
    // The render is left in its transition; the teardown forces the components back to Loaded.
}

TEST_F(OmxGraphTest, ErrorEventReachesTheEngine)
{
    useRender("OMX.zjx.fault.error");
    Playback p;
    ASSERT_EQ(p.build(makeSource(8192)), 0);
    ASSERT_EQ(p.manager->start(), 0);
    EXPECT_TRUE(p.events.waitFor(TARSEL_MSG_EventError, 0));
}

TEST_F(OmxGraphTest, MissingComponentFailsTheBuild)
{
    zjx::testing::LogCapture log;
    useRender("OMX.zjx.absent");
    Playback p;
    EXPECT_EQ(p.build(makeSource(8192)), 1);
    EXPECT_TRUE(log.contains("Component Not Found"));
    EXPECT_TRUE(log.contains("createGraph fail, getHandle"));
}

TEST_F(OmxGraphTest, MissingCoreLeavesNoComponents)
{
    zjx::testing::LogCapture log;
    writeEtc("tarsel_omxcore.cfg", "ST=libomx-not-installed.so\n");
    Playback p;
    EXPECT_EQ(p.build(makeSource(8192)), 1);
    EXPECT_TRUE(log.contains("dlopen(\"libomx-not-installed.so\") error"));
    EXPECT_TRUE(log.contains("getHandle fail"));
}

TEST_F(OmxGraphTest, MalformedConnectionFileIsRefused)
{
    zjx::testing::LogCapture log;
    std::string file = readFile("/system/etc/tarselgraph_connect_pcmonly.cfg");
    file.replace(file.find("id_graph_type=3"), 15, "id_graph_type=4");
    writeEtc("tarselgraph_connect_pcmonly.cfg", file);
    Playback p;
    EXPECT_EQ(p.build(makeSource(8192)), 1);
    EXPECT_TRUE(log.contains("createGraph fail, GraphConfigure"));
}

} // namespace
