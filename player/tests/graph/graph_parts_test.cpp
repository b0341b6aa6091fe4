// The graph's parts one by one: component quirks and checked state moves on a real component,
// port negotiation, the configuration file readers, the OMX core list, the video limits, and
// the "not implemented" answers of the bases.
#include "omx_fixture.h"

#include "tarsel_graph_builder.h"
#include "tarsel_graph_component.h"
#include "tarsel_graph_config.h"
#include "tarsel_graph_omx.h"
#include "tarsel_oa.h"
#include "tarsel_omx_adapter.h"
#include "tarsel_player_config.h"

#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"

#include <memory>

namespace {

TEST(TarselGraphComponentQuirks, MasksFromNameAndRole)
{
    struct Case {
        const char* name;
        const char* role;
        uint32_t mask;
    };
    // The mask depends on name and role together. With the same OMX.TI.Video.Decoder name, the wmv
    // role adds bit 0x4 and turns 0x1401D1 into 0x1401D5. The two DUCATI1 decoder rows share
    // 0x4961, to which the wmv role adds 0x4 and the aac role 0xA. A change to one pattern can
    // therefore move several rows.
    const Case cases[] = {
        {"OMX.qcom.video.decoder.avc", "video_decoder.avc", 0x1D1},
        {"OMX.TI.Video.Decoder", "video_decoder.avc", 0x1401D1},
        {"OMX.TI.Video.Decoder", "video_decoder.wmv", 0x1401D5},
        {"OMX.TI.AUDIO.DECODE", "audio_decoder.aac", 0x1CB},
        {"OMX.TI.DUCATI1.VIDEO.DECODER", "video_decoder.wmv", 0x4965},
        {"OMX.TI.DUCATI1.VIDEO.DECODER", "audio_decoder.aac", 0x496B},
        {"OMX.TI.DUCATI1.VIDEO.MPEG4E", "video_encoder.mpeg4", 0},
        {"OMX.VisualOn.Video.Encoder.XXX", "", 0x10},
        {"OMX.Nvidia.h264.decode", "video_decoder.avc", 0x1D1},
        // A name or role that is a beginning of a pattern matches it, an empty one every one.
        {"OMX.T", "audio_render", 0x4961},
        {"OMX.TI", "", 0},
        {"OMX.st.volume.component", "volume.component", 0},
    };
    for (const Case& c : cases) {
        // Name and role are printed on failure, since the same name appears in several rows and
        // would not identify one alone.
        EXPECT_EQ(TarselGraphComponent::oddFilterFor(c.name, c.role), c.mask)
            << c.name << " " << c.role;
    }
}

TEST(TarselGraphComponentNames, RefusedNamesKeepTheOldOne)
{
    zjx::testing::LogCapture log;
    TarselGraphComponent c(nullptr, nullptr, nullptr);
    ASSERT_EQ(c.setComponentName("OMX.a"), 0);
    // An empty name and a null one get the same error code, and neither may clear the name that
    // was set before.
    EXPECT_EQ(c.setComponentName(""), TARSEL_E_NAME);
    EXPECT_EQ(c.setComponentName(nullptr), TARSEL_E_NAME);
    EXPECT_STREQ(c.getComponentName(), "OMX.a");
    EXPECT_TRUE(log.contains("Error : component name pointer is NULL"));
    EXPECT_EQ(c.getHandle(), 1); // no adapter
    EXPECT_EQ(c.setState(OMX_StateIdle), 1);
    EXPECT_EQ(c.stateSyncWait(OMX_StateIdle, 5000), 0); // nothing pending
    EXPECT_EQ(c.addPort(3), 1);                         // appended at 0, reported
    // The 1 from addPort(3) does not mean that nothing was added: the port is there, at its place
    // in the list and not at the index asked for.
    EXPECT_NE(c.getPort(0), nullptr);
}

// Two connected ports on components without handles: negotiation needs no OMX call when the
// values it agrees on are what the configuration gave.
struct PortPair {
    // The ports hold the addresses of these two members, so a PortPair must stay where it was
    // built: a copy's ports would still point into the original.
    TarselGraphComponent out{nullptr, nullptr, nullptr};
    TarselGraphComponent in{nullptr, nullptr, nullptr};
    PortPair(uint32_t out_count, uint32_t out_size, uint32_t in_count, uint32_t in_size)
    {
        out.addPort(0);
        in.addPort(0);
        auto o = out.getPort(0);
        auto i = in.getPort(0);
        o->setDirection(TARSEL_E_GRAPH_OUTPUT);
        o->setConnectedComponent(&in);
        o->setBufferNum(out_count);
        o->setBufferSize(out_size);
        i->setDirection(TARSEL_E_GRAPH_INPUT);
        i->setConnectedComponent(&out);
        i->setBufferNum(in_count);
        i->setBufferSize(in_size);
        // setConnectedPort takes no argument and works from what the port already holds, so it
        // comes last, when both ports exist and each knows the component on the other side.
        o->setConnectedPort();
        i->setConnectedPort();
    }
};

TEST(TarselGraphPortNegotiation, CountSizeAndTunnel)
{
    // Negotiation takes the larger value of each side: the count is 6 out of 4 and 6, the size
    // 8192 out of 8192 and 4096. It is called on the output port alone and updates the input port
    // as well.
    PortPair p(4, 8192, 6, 4096);
    ASSERT_EQ(p.out.getPort(0)->negotiatePort(), 0);
    EXPECT_EQ(p.out.getPort(0)->getBufferNum(), 6u);
    EXPECT_EQ(p.in.getPort(0)->getBufferNum(), 6u);
    EXPECT_EQ(p.in.getPort(0)->getBufferSize(), 8192u);

    PortPair t(2, 100, 3, 200);
    // The tunnel flag is set on the input side only; negotiating from the output side has to carry
    // it over, or the two ends would disagree about who handles the buffers.
    t.in.getPort(0)->setTunnel(1);
    ASSERT_EQ(t.out.getPort(0)->negotiatePort(), 0);
    EXPECT_EQ(t.out.getPort(0)->getTunnel(), 1);
    // A tunnelled port has no buffers in the client's hands, so this answers 0. fillBuffer and
    // emptyBuffer still answer 0, although readyBuffers was never called on either port.
    EXPECT_EQ(t.out.getPort(0)->clientHasAllBuffer(), 0);
    EXPECT_EQ(t.out.getPort(0)->fillBuffer(), 0);
    EXPECT_EQ(t.in.getPort(0)->emptyBuffer(), 0);

    zjx::testing::LogCapture log;
    // A port with no connected component has nothing to agree with, so negotiation must stop with
    // 1 and a log line before it reaches for the other side.
    TarselGraphComponent lonely(nullptr, nullptr, nullptr);
    lonely.addPort(0);
    EXPECT_EQ(lonely.getPort(0)->negotiatePort(), 1);
    EXPECT_TRUE(log.contains("[negotiatePort] connected component pointer fail "));
}

TEST(TarselGraphPortBuffers, UseBeforeThePairIsAllocatedFails)
{
    zjx::testing::LogCapture log;
    PortPair p(2, 64, 2, 64);
    // readyBuffers makes the buffer objects, one for each of the configured count of 2. It runs on
    // the input side only, so the output port has allocated nothing that useBuffer could take
    // over.
    ASSERT_EQ(p.in.getPort(0)->readyBuffers(), 0);
    ASSERT_EQ(p.in.getPort(0)->bufferObjectCount(), 2u);
    EXPECT_EQ(p.in.getPort(0)->getBuffer(0)->useBuffer(), 1);
    EXPECT_TRUE(log.contains("[useBuffer] m_pComponent = "));
    // The failed useBuffer must leave ownership alone: the client still counts as holding both
    // buffers.
    EXPECT_EQ(p.in.getPort(0)->clientHasAllBuffer(), 1);
}

TEST(TarselGraphPortBuffers, BufferNeverReturnedEndsTheWaitInBoundedTime)
{
    zjx::testing::FastClock fast(100);
    zjx::testing::LogCapture log;
    PortPair p(2, 64, 2, 64);
    auto port = p.in.getPort(0);
    ASSERT_EQ(port->readyBuffers(), 0);
    // Fresh buffers belong to the client, so there is nothing to wait for and the call answers 0.
    EXPECT_EQ(port->waitAllBuffers(), 0);
    // Buffer 1 is marked as held by the component, and nothing in this test will give it back.
    // waitAllBuffers then has to give up with 1 instead of blocking for good, and its log line
    // counts only buffer 0 as returned: 1 of 2.
    port->getBuffer(1)->setClientOwn(kTarselOwnComponent);
    EXPECT_EQ(port->clientHasAllBuffer(), 0);
    EXPECT_EQ(port->waitAllBuffers(), 1);
    EXPECT_TRUE(log.contains("1 of 2 buffers back"));
}

TarselGraphComponent* component(TarselGraphOMX& g, unsigned long i)
{
    // The raw pointer does not keep the component alive, so use it only while the graph still
    // holds that component.
    return g.getComponent(i).get();
}

TEST_F(OmxGraphTest, ConnectionFileReading)
{
    TARSEL_T_GRAPHUTIL util{};
    std::unique_ptr<TarselOA_FILE> file(TarselOA_FILE_Factory::CreateFileIO());
    auto load = [&](const std::string& text, int32_t kind, TarselGraphOMX& graph) {
        // Each call writes to the same file name, so a case replaces the text of the one before
        // it. The loaders answer 1 for success and 0 for failure, the reverse of the component and
        // port calls in these tests.
        std::string path = dir_.write("connect.cfg", text);
        return tarsel_load_graph_configure(
            file.get(), path.c_str(), kind, &graph, TarselGraphConfigOwner::player);
    };
    {
        TarselGraphOMX g(&util);
        g.addComponent(0);
        std::string good = readFile("/system/etc/tarselgraph_connect_pcmonly.cfg");
        EXPECT_EQ(load(good, 3, g), 1);
        // Component 0, added before the load, is part of the 3: the loader fills it in and adds
        // only the ones that are lacking.
        ASSERT_EQ(g.getComponentNum(), 3u);
        EXPECT_EQ(component(g, 2)->getComponentType(), TARSEL_E_GRAPH_AUDIO_RENDER);
        EXPECT_EQ(component(g, 1)->getPortNum(), 2u);
        EXPECT_EQ(component(g, 1)->getPort(1)->getIsAllocateBuffer(), 1);
        EXPECT_EQ(component(g, 2)->getPort(0)->getConnectedPortIndex(), 1u);
    }
    {
        TarselGraphOMX g(&util);
        g.addComponent(0);
        // The file describes graph type 4 while type 5 is asked for. The load is refused before
        // any component is added, so the count stays at the 1 made by hand.
        EXPECT_EQ(load("id_graph_type=4\nid_number_of_components=3\n", 5, g), 0);
        EXPECT_EQ(g.getComponentNum(), 1u);
    }
    {
        TarselGraphOMX g(&util);
        g.addComponent(0);
        // The accepted count ends at 15: 16 is refused here, and 15 loads below. Since one
        // component exists already, that load adds 14. The comment line and the unknown
        // xx_graph_type key in it are passed over without spoiling the load.
        EXPECT_EQ(load("id_graph_type=3\nid_number_of_components=16\n", 3, g), 0);
        TarselGraphOMX h(&util);
        h.addComponent(0);
        EXPECT_EQ(
            load("# comment\nxx_graph_type=9\nid_graph_type=3\nid_number_of_components=15\n", 3, h),
            1);
        EXPECT_EQ(h.getComponentNum(), 15u);
    }
    {
        // The type before the port numbers gives the component no ports.
        TarselGraphOMX g(&util);
        g.addComponent(0);
        // Ports are made when the type line is read, from the counts known by then. Here the
        // counts come later, so id_port_index=0 names a port that does not exist and the load
        // fails.
        EXPECT_EQ(load("id_graph_type=3\nid_number_of_components=1\nid_component_index=0\n"
                       "id_component_type=demuxer\nid_number_of_inputports=0\n"
                       "id_number_of_outputports=1\nid_port_index=0\n",
                      3, g),
            0);
        EXPECT_EQ(component(g, 0)->getPort(0), nullptr);
    }
    // A corrupt port count (negative, or far past any component's) refuses the file before
    // any port is made.
    for (const char* count : {"-1", "33", "1111111111111111111111"}) {
        TarselGraphOMX g(&util);
        g.addComponent(0);
        // The type line comes after both counts here, the order that does make ports, so the
        // missing port is due to the bad count. The three values cover a negative number, one just
        // too large, and a 22-digit one that does not fit in 64 bits.
        EXPECT_EQ(load(std::string("id_graph_type=3\nid_number_of_components=1\n"
                                   "id_component_index=0\nid_number_of_inputports=0\n"
                                   "id_number_of_outputports=")
                          + count + "\nid_component_type=demuxer\n",
                      3, g),
            0)
            << count;
        EXPECT_EQ(component(g, 0)->getPort(0), nullptr) << count;
    }
}

TEST_F(OmxGraphTest, ComponentFileSections)
{
    std::unique_ptr<TarselOA_FILE> file(TarselOA_FILE_Factory::CreateFileIO());
    TarselGraphComponent c(nullptr, nullptr, nullptr);
    // Starting at -1 shows that the loader really writes the value: the 0 read back agrees with
    // comp=0 under clock, not with comp=1 in the section before it.
    int tunnel = -1;
    // The clock header lacks its closing bracket and is still found, and the video_render section
    // ahead of it is skipped without leaking its role or name into the component.
    std::string path = dir_.write("components.cfg",
        "[video_render]\nrole=r1\nname=OMX.one\n"
        "comp=1\n[clock\nrole=clock.binary\n"
        "name=OMX.clock\ncomp=0\n");
    c.addPort(0);
    EXPECT_EQ(tarsel_load_component_section(file.get(), path.c_str(), "clock", &c, &tunnel), 1);
    EXPECT_STREQ(c.getComponentName(), "OMX.clock");
    EXPECT_STREQ(c.getRoleName(), "clock.binary");
    EXPECT_EQ(tunnel, 0);

    // The clock section has no comp line before the next header. It must count as incomplete and
    // fail, not borrow comp=0 from video_render. The null tunnel pointer used with this file is
    // allowed.
    path = dir_.write("broken.cfg",
        "[clock]\nrole=a\nname=OMX.a\n[video_render]\nrole=b\n"
        "name=OMX.b\ncomp=0\n");
    TarselGraphComponent d(nullptr, nullptr, nullptr);
    EXPECT_EQ(tarsel_load_component_section(file.get(), path.c_str(), "clock", &d, nullptr), 0);
    TARSEL_T_GRAPHUTIL util{};
    TarselGraphOMX g(&util);
    g.addComponent(0);
    g.addComponent(1);
    g.addComponent(2);
    component(g, 1)->setComponentType(TARSEL_E_GRAPH_CLOCK);
    component(g, 2)->setComponentType(TARSEL_E_GRAPH_VIDEO_RENDER);
    auto tag = [](TarselGraphComponent* x) {
        // Maps a component to the section that describes it. Any type but the clock falls through
        // to video_render, which is enough for the two components given a type above.
        return std::string(
            x->getComponentType() == TARSEL_E_GRAPH_CLOCK ? "clock" : "video_render");
    };
    // Loading starts at index 1, so component 0, which has no type set, is left out. The clock at
    // index 1 meets the incomplete section, and that alone makes the whole call answer 0 although
    // video_render is complete.
    EXPECT_EQ(tarsel_load_all_component_sections(file.get(), path.c_str(), &g, 1, tag), 0);

    // A file that cannot be opened is logged under the tag of the builder that reads it.
    const auto tagged
        = [](const zjx::testing::LogCapture& log, const std::string& tag, const std::string& text) {
              // Tag and text must match on the same line, so the right message logged under the
              // other builder's tag does not pass.
              for (const auto& line : log.withTag(tag)) {
                  if (line.message.find(text) != std::string::npos) {
                      return true;
                  }
              }
              return false;
          };
    {
        zjx::testing::LogCapture log;
        // No owner is passed, and the message is expected under the player builder's tag: that is
        // the default. The recorder has to name itself, as in the calls below.
        EXPECT_EQ(
            tarsel_load_component_section(file.get(), "/system/etc/none.cfg", "clock", &d, nullptr),
            0);
        EXPECT_TRUE(tagged(
            log, "TarselGraph-PlayerBuilder", "Failed to open priority file /system/etc/none.cfg"));
    }
    {
        // A new capture for this block keeps the player's message, whose text is identical, out of
        // the recorder's check.
        zjx::testing::LogCapture log;
        EXPECT_EQ(tarsel_load_all_component_sections(file.get(), "/system/etc/none.cfg", &g, 0, tag,
                      TarselGraphConfigOwner::recorder),
            0);
        EXPECT_TRUE(tagged(log, "TarselGraph-RecorderBuilder",
            "Failed to open priority file /system/etc/none.cfg"));
        EXPECT_EQ(tarsel_load_graph_configure(file.get(), "/system/etc/none.cfg",
                      TARSEL_E_GRAPH_RECORD_AUDIO, &g, TarselGraphConfigOwner::recorder),
            0);
        // The graph loader reports a file it cannot open with other words than the section loaders
        // do, but under the same owner's tag.
        EXPECT_TRUE(tagged(log, "TarselGraph-RecorderBuilder", "TARSEL_NULL == hFile"));
    }
}

TEST_F(OmxGraphTest, CoreListAndRegistry)
{
    // The capture has to exist before the manager, because the core list is read and the libraries
    // are loaded in the manager's constructor.
    zjx::testing::LogCapture log;
    // Of the four lines, the one without an equals sign is skipped, and the last counts although
    // no line end follows it. That leaves ST, TI and ST, so 3 cores; TI stays in the count even
    // though loading its API fails.
    writeEtc("tarsel_omxcore.cfg",
        "ST=libomxil-bellagio.so.0\nno line end here\n"
        "TI=libomxil-bellagio.so.0\nST=libomxil-bellagio.so.0");
    TarselOMXCoreManager adapter;
    ASSERT_EQ(adapter.coreCount(), 3u);
    EXPECT_TRUE(log.contains("TI OMXCore API Loading Failed"));
    // OMX_ErrorNoMore is the code that ends a component enumeration in OpenMAX IL. Here it is the
    // normal answer of init, so a caller must not take it for a failure.
    EXPECT_EQ(adapter.init(), OMX_ErrorNoMore);
    char name[128];
    std::vector<std::string> names;
    for (unsigned long i = 0; adapter.componentNameEnum(name, sizeof name, i) == OMX_ErrorNone;
         ++i) {
        names.push_back(name);
    }
    // Each component is listed once although Bellagio enumerates it twice and the core is
    // listed twice.
    std::sort(names.begin(), names.end());
    // After sorting, equal names stand next to each other, so adjacent_find reaching the end
    // proves that there are no duplicates.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "OMX.st.volume.component"), names.end());
    // A valid address that getHandle never gave out: the refusal has to come from looking it up
    // among the known handles, before it is used as one.
    void* stranger = &adapter;
    EXPECT_EQ(adapter.freeHandle(stranger), OMX_ErrorUndefined);
    EXPECT_TRUE(log.contains("Handle Not Found"));
    char absent[] = "OMX.zjx.absent";
    void* handle = nullptr;
    EXPECT_EQ(adapter.getHandle(&handle, absent, nullptr, nullptr), OMX_ErrorComponentNotFound);
    EXPECT_EQ(adapter.getContentPipe(nullptr, nullptr), OMX_ErrorNotImplemented);
    EXPECT_EQ(adapter.deinit(), OMX_ErrorNone);
}

TEST_F(OmxGraphTest, CheckedStateMovesOnARealComponent)
{
    zjx::testing::LogCapture log;
    TarselOMXCoreManager adapter;
    adapter.init();
    TARSEL_T_GRAPHUTIL util{};
    // Components reach OMX through this pointer. Without it getHandle answers 1, as in the name
    // test above.
    util.pOMXAdapter = &adapter;
    {
        // The inner block makes sure that the graph and its components are gone before
        // adapter.deinit() runs.
        TarselGraphOMX graph(&util);
        OMX_CALLBACKTYPE callbacks{};
        graph.setOMXCallback(&callbacks);
        graph.addComponent(0);
        TarselGraphComponent* c = component(graph, 0);
        ASSERT_EQ(c->setComponentName("OMX.st.volume.component"), 0);
        ASSERT_EQ(c->getHandle(), 0);
        // Asking again while a handle is held also answers 0, so callers may repeat the call.
        EXPECT_EQ(c->getHandle(), 0);
        EXPECT_EQ(c->getOMXPortNum(), 2u);
        EXPECT_EQ(c->stateSyncGet(), static_cast<TARSEL_E_GRAPH_STATE>(OMX_StateLoaded));
        // Loaded to Executing skips Idle and is refused. The recorded state stays Loaded, which is
        // why the move to Idle that follows is accepted.
        EXPECT_EQ(c->setState(OMX_StateExecuting), TARSEL_E_TRANSITION);
        EXPECT_EQ(c->checkState(OMX_StateIdle), 0);
        // A move under way is recorded as the target state plus 0x100: OMX_StateIdle is 2, so
        // 0x102. While it is pending, another move is refused, even one back to Loaded.
        EXPECT_EQ(c->stateSyncGet(), 0x102u);
        EXPECT_EQ(c->checkState(OMX_StateLoaded), TARSEL_E_TRANSITION);
        // Puts the recorded state back by hand: no setState went through that could complete the
        // pending move to Idle, and the checks below need the component in Loaded.
        c->stateSyncSet(OMX_StateLoaded);
        EXPECT_EQ(c->flush(), 0);                      // nothing to flush in Loaded
        EXPECT_EQ(graph.setState(OMX_StateLoaded), 0); // index 0 already there: nothing sent
        EXPECT_EQ(graph.freeHandle(), 0);
        // The handle is freed through the graph, but the component object remains and must forget
        // it, so that no later call uses a dead handle.
        EXPECT_EQ(c->handle(), nullptr);
    }
    adapter.deinit();
}

TEST(TarselGraphPlayerConfig, VideoLimitsAndVariants)
{
    struct Case {
        uint32_t w, h;
        int32_t codec;
        uint32_t profile, level;
        int32_t interlaced;
        int result;
        int variant;
    };
    // The last two columns are independent: 1280x720 with codec 3 is refused with -52 and still
    // selects variant 3, while 1280x800 with codec 7 gets the same code and variant 0. Code -52
    // also covers sizes that are too small, as for 8x8 with codec 3, yet codec 6 accepts 1x1. With
    // codec 5 at 800x480 the profile alone decides: 8 is refused, 4 passes.
    const Case cases[] = {
        {640, 480, 7, 1, 0x200, 0, 0, 0},
        {720, 576, 7, 1, 0x200, 0, 0, 3},
        {320, 240, 7, 2, 0x10, 0, 0, 3},
        {1280, 720, 7, 1, 0x10, 0, 0, 3},
        {1280, 800, 7, 1, 0x10, 0, -52, 0},
        {640, 480, 4, 0x8000, 0x40, 0, -50, 2},
        {640, 480, 4, 0x7F000005, 0x99, 1, 0, 3},
        {8, 8, 3, 1, 0x10, 0, -52, 0},
        {1280, 720, 3, 1, 0x10, 0, -52, 3},
        {800, 480, 5, 8, 0, 0, -52, 3},
        {800, 480, 5, 4, 0, 0, 0, 1},
        {1, 1, 6, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The chosen variant is kept in the object after the check, so each row gets a new one;
        // otherwise a row expecting 0 could see the variant of the row before.
        std::unique_ptr<TarselGraphPlayerConfig> cfg(
            TarselGraphPlayerConfigFactory::getPlayerConfig());
        EXPECT_EQ(
            cfg->checkVideoCodec(c.w, c.h, c.codec, c.profile, c.level, c.interlaced), c.result)
            << c.w << "x" << c.h << " codec " << c.codec;
        EXPECT_EQ(cfg->getSelectedTag(), c.variant) << c.w << "x" << c.h << " codec " << c.codec;
    }
}

TEST(TarselGraphBases, NotImplementedAnswersAndFactories)
{
    zjx::testing::LogCapture log;
    TARSEL_T_GRAPHUTIL util{};
    // Unknown kinds such as 0 and 3 give a null pointer, so callers have to test the result before
    // using it.
    EXPECT_EQ(TarselGraphBuilderFactory::getGraphBuilderInstance(0, nullptr, &util), nullptr);
    EXPECT_EQ(TarselGraphBuilderFactory::getGraphBuilderInstance(3, nullptr, &util), nullptr);
    std::unique_ptr<TarselGraphBuilder> b(
        TarselGraphBuilderFactory::getGraphBuilderInstance(TARSEL_E_PLAYER, nullptr, &util));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->setVideoSize(320, 240), TARSEL_E_NOT_IMPLEMENTED);
    EXPECT_TRUE(log.contains("[setVideoSize] If you use this method, implement in your class"));
    EXPECT_EQ(b->setFD(0, 0, 0), TARSEL_E_NAME);
    // The source was refused just above, so there is nothing to build from and createGraph answers
    // 1 instead of making an empty graph.
    EXPECT_EQ(b->createGraph(), 1);
    EXPECT_EQ(TarselGraphOMXFactory::getGraphOMXInstance(7, &util), nullptr);

    TarselGraphOMX g(&util);
    EXPECT_EQ(g.getDuration(nullptr), TARSEL_E_NOT_IMPLEMENTED);
    EXPECT_TRUE(log.contains("[getDuration] If you use this method, implement in your class"));
    // As with ports, an index past the end is reported with 1 but the component is still appended,
    // hence the count of 1.
    EXPECT_EQ(g.addComponent(5), 1);
    EXPECT_EQ(g.getComponentNum(), 1u);
    EXPECT_EQ(g.setHarlenAudioEffect(0), 1);
    // The graph's only component was never given the clock type, so a flush aimed at the clock
    // finds no target and answers 1.
    EXPECT_EQ(g.flush(TARSEL_E_GRAPH_CLOCK), 1);
}

} // namespace
