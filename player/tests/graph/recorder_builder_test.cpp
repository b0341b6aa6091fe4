// The recorder's graph builder: the graph kind and files it reads, the settings it hands the
// recording graph, the output descriptor it keeps, and its failures.
#include "recording_omx.h"

#include "../common/private_system.h"
#include "tarsel_graph_builder.h"
#include "tarsel_oa.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One connection-file component: index, type and its ports (direction, peer, peer port).
struct Link {
    // dir is 0 for an input and 1 for an output; peer and peer_port name the port at the other
    // end.
    int port, dir, peer, peer_port;
};
// Writes one component's section: the index, the port counts and the type, then one group of lines
// per port. in and out are written as given, so the caller keeps them in step with links.
std::string component(int index, const char* type, int in, int out, std::vector<Link> links)
{
    std::string s = "id_component_index=" + std::to_string(index) + "\n"
        + "id_number_of_inputports=" + std::to_string(in) + "\n" + "id_number_of_outputports="
        + std::to_string(out) + "\n" + "id_component_type=" + type + "\n";
    for (const Link& l : links) {
        // The direction is used again as the allocation flag, so it is always the output end of a
        // connection that is marked to allocate the buffers.
        s += "id_port_index=" + std::to_string(l.port) + "\nid_port_direction="
            + std::to_string(l.dir) + "\nid_connectec_component_index=" + std::to_string(l.peer)
            + "\nid_connectec_port_index=" + std::to_string(l.peer_port)
            + "\nid_allocate_buffer=" + std::to_string(l.dir) + "\n";
    }
    return s;
}

class RecorderBuilderTest : public ::testing::Test {
protected:
    // Writes the three connection files and the component file, then wires graph and builder to a
    // recording adapter instead of a real OMX core. The files come first because prepare reads
    // them.
    void SetUp() override
    {
        // The graph type in each file matches the kind the builder reports: 7 for audio with
        // video, 9 for video only and 8 for audio only.
        std::string both = "id_graph_type=7\nid_number_of_components=5\n"
            + component(0, "audio_source", 0, 1, {{0, 1, 1, 0}})
            + component(1, "audio_encoder", 1, 1, {{0, 0, 0, 0}, {1, 1, 4, 0}})
            + component(2, "video_source", 0, 1, {{0, 1, 3, 0}})
            + component(3, "video_encoder", 1, 1, {{0, 0, 2, 0}, {1, 1, 4, 1}})
            + component(4, "muxer", 2, 0, {{0, 0, 1, 1}, {1, 0, 3, 1}});
        // The muxer still has two inputs with a single stream. Both name the encoder's output,
        // while the encoder names only the muxer's port 0.
        std::string video = "id_graph_type=9\nid_number_of_components=3\n"
            + component(0, "video_source", 0, 1, {{0, 1, 1, 0}})
            + component(1, "video_encoder", 1, 1, {{0, 0, 0, 0}, {1, 1, 2, 0}})
            + component(2, "muxer", 2, 0, {{0, 0, 1, 1}, {1, 0, 1, 1}});
        std::string audio = "id_graph_type=8\nid_number_of_components=3\n"
            + component(0, "audio_source", 0, 1, {{0, 1, 1, 0}})
            + component(1, "audio_encoder", 1, 1, {{0, 0, 0, 0}, {1, 1, 2, 0}})
            + component(2, "muxer", 2, 0, {{0, 0, 1, 1}, {1, 0, 1, 1}});
        std::string components;
        for (const char* tag : {"audio_source", "video_source", "muxer_mpeg4"}) {
            std::string name = tag;
            // These sections get dotted component names, so muxer_mpeg4 becomes
            // OMX.zjx.muxer.mpeg4, while the encoders below keep their underscores. The lookups
            // through opened depend on that difference.
            std::replace(name.begin(), name.end(), '_', '.');
            components
                += std::string("[") + tag + "]\nrole=null\nname=OMX.zjx." + name + "\ncomp=0\n";
        }
        for (const char* tag : {"audio_encoder_aac", "audio_encoder_amrnb", "audio_encoder_amrwb",
                 "video_encoder_avc", "video_encoder_mpeg4", "video_encoder_h263"}) {
            components
                += std::string("[") + tag + "]\nrole=null\nname=OMX.zjx." + tag + "\ncomp=0\n";
        }
        ASSERT_TRUE(write_private_file("/system/etc/tarselgraph_connect_recorder.cfg", both));
        ASSERT_TRUE(
            write_private_file("/system/etc/tarselgraph_connect_recorder_videoonly.cfg", video));
        ASSERT_TRUE(
            write_private_file("/system/etc/tarselgraph_connect_recorder_audioonly.cfg", audio));
        ASSERT_TRUE(write_private_file("/system/etc/tarselgraph_component.cfg", components));
        file_.reset(TarselOA_FILE_Factory::CreateFileIO());
        // util_ holds plain pointers; the fixture stays the owner of the file object and the
        // adapter.
        util_.pFile = file_.get();
        util_.pOMXAdapter = &adapter_;
        // The port counts agree with the connection files: one for a source, two for an encoder or
        // the muxer.
        adapter_.ports = {{"OMX.zjx.audio.source", 1}, {"OMX.zjx.video.source", 1},
            {"OMX.zjx.audio_encoder", 2}, {"OMX.zjx.video_encoder", 2}, {"OMX.zjx.muxer", 2}};
        graph_ = std::make_unique<TarselGraphRecorderOMX>(&util_);
        graph_->setOMXCallback(&callbacks_);
        builder_ = std::make_unique<TarselGraphRecorderBuilder>(graph_.get(), &util_);
    }
    // Runs while the adapter still exists, and also after tests that destroyed the graph
    // themselves, so a repeated destroyGraph has to succeed.
    void TearDown() override { EXPECT_EQ(builder_->destroyGraph(), 0); }
    // Null means that the component was never opened, which the tests use to show that a stream
    // was left out. The adapter keeps ownership.
    RecordingComponent* opened(const std::string& name)
    {
        auto it = adapter_.components.find(name);
        return it != adapter_.components.end() ? it->second.get() : nullptr;
    }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // builder goes before its graph, and both go before the util structure, the file object and
    // the adapter they use.
    zjx::testing::ScratchDir dir_;
    RecordingAdapter adapter_;
    std::unique_ptr<TarselOA_FILE> file_;
    TARSEL_T_GRAPHUTIL util_{};
    OMX_CALLBACKTYPE callbacks_{};
    std::unique_ptr<TarselGraphRecorderOMX> graph_;
    std::unique_ptr<TarselGraphRecorderBuilder> builder_;
};

// F_GETFD changes nothing and fails for a number that is not an open descriptor.
bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST_F(RecorderBuilderTest, AudioAndVideoReachTheGraph)
{
    TarselGraphRecorderBuilder& b = *builder_;
    ASSERT_EQ(b.setAudioSource(1), 0);
    ASSERT_EQ(b.setVideoSource(1), 0);
    b.setOutputFormat(2);
    b.setAudioEncoder(21);
    b.setVideoEncoder(7);
    b.setVideoSize(352, 288);
    b.setVideoFrameRate(15);
    // The first argument selects the setting. As the checks below show, 1 is the channel count, 2
    // the sample rate, 4 the video bit rate and 15 the largest file size.
    b.setParameter(1, 2, 0);
    b.setParameter(2, 44100, 0);
    b.setParameter(4, 300000, 0);
    b.setParameter(15, 7, 5000000); // 64-bit: the second value counts
    b.setParameter(13, 1, 0);
    b.setParameter(40, 1, 0);
    EXPECT_EQ(b.parameter(15), 5000000);
    EXPECT_EQ(b.parameter(13), 1);

    std::string out = dir_.file("out.3gp");
    int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(b.setFD(fd, 0, 0), 0);
    const int kept = b.outputFd();
    EXPECT_NE(kept, fd); // a duplicate of its own
    // The caller's descriptor is closed before prepare, so the rest of the test works only if the
    // builder relies on its own duplicate.
    close(fd);
    ASSERT_EQ(b.prepare(), 0);
    EXPECT_EQ(b.graphKind(), 7);

    const auto& s = graph_->settings();
    EXPECT_EQ(s.audioCoding, 21);
    EXPECT_EQ(s.videoCoding, 7);
    EXPECT_EQ(s.width, 352);
    EXPECT_EQ(s.frameRate, 15);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.sampleRate, 44100);
    EXPECT_EQ(s.videoBitRate, 300000);
    EXPECT_EQ(s.maxFileSize, 5000000);
    RecordingComponent* avc = opened("OMX.zjx.video_encoder_avc");
    ASSERT_NE(avc, nullptr);
    // The level is read from port 1, the encoder's output in the connection file.
    EXPECT_EQ(
        avc->read<OMX_VIDEO_PARAM_AVCTYPE>(OMX_IndexParamVideoAvc, 1).eLevel, OMX_VIDEO_AVCLevel2);
    EXPECT_NE(opened("OMX.zjx.audio_encoder_aac"), nullptr);
    // The muxer writes to the builder's descriptor, the file the caller gave.
    RecordingComponent* muxer = opened("OMX.zjx.muxer.mpeg4");
    ASSERT_NE(muxer, nullptr);
    EXPECT_EQ(muxer->source_fd, kept);
    struct stat a {
    }, c{};
    ASSERT_EQ(fstat(kept, &a), 0);
    ASSERT_EQ(stat(out.c_str(), &c), 0);
    // Equal inode numbers show that the duplicate leads to the caller's file, although the
    // descriptor numbers differ.
    EXPECT_EQ(a.st_ino, c.st_ino);

    EXPECT_EQ(b.prepare(), 0); // built once
    EXPECT_EQ(b.destroyGraph(), 0);
    // The duplicate belongs to the builder, and destroyGraph closes it.
    EXPECT_FALSE(fd_open(kept));
}

TEST_F(RecorderBuilderTest, KindsSectionsAndRefusals)
{
    struct TagCase {
        int audio;
        int video;
        const char* audio_tag;
        const char* video_tag;
    };
    // The encoder numbers choose the section of the component file. Audio 0 and 28 both end at the
    // amrnb section, so that one is the fallback, whereas video 5 has no fallback and gives an
    // empty tag.
    for (const TagCase& t : {TagCase{21, 4, "audio_encoder_aac", "video_encoder_mpeg4"},
             TagCase{29, 3, "audio_encoder_amrwb", "video_encoder_h263"},
             TagCase{0, 7, "audio_encoder_amrnb", "video_encoder_avc"},
             TagCase{28, 5, "audio_encoder_amrnb", ""}}) {
        TarselGraphRecorderBuilder b(graph_.get(), &util_);
        b.setAudioEncoder(t.audio);
        b.setVideoEncoder(t.video);
        // One component is enough for all three questions, because tagOf goes by the type, which
        // is changed between the calls.
        TarselGraphComponent enc(nullptr, nullptr, nullptr);
        enc.setComponentType(TARSEL_E_GRAPH_AUDIO_ENCODER);
        EXPECT_EQ(b.tagOf(&enc), t.audio_tag) << t.audio;
        enc.setComponentType(TARSEL_E_GRAPH_VIDEO_ENCODER);
        EXPECT_EQ(b.tagOf(&enc), t.video_tag) << t.video;
        enc.setComponentType(TARSEL_E_GRAPH_MUXER);
        EXPECT_EQ(b.tagOf(&enc), "muxer_mpeg4");
    }

    // Refused sources still count; video alone needs no audio component.
    EXPECT_EQ(builder_->setVideoSource(2), -5);
    builder_->setVideoEncoder(3);
    builder_->setVideoFrameRate(20);
    // Standard error serves as a descriptor that is already open; the builder works on a
    // duplicate, so destroying the graph leaves the original open.
    ASSERT_EQ(builder_->setFD(STDERR_FILENO, 0, 0), 0);
    ASSERT_EQ(builder_->prepare(), 0);
    EXPECT_EQ(builder_->graphKind(), 9);
    EXPECT_EQ(opened("OMX.zjx.audio.source"), nullptr);
    EXPECT_EQ(opened("OMX.zjx.audio_encoder_amrnb"), nullptr);
    EXPECT_NE(opened("OMX.zjx.video_encoder_h263"), nullptr);
}

TEST_F(RecorderBuilderTest, FailuresAreNotRetriedUntilDestroyed)
{
    zjx::testing::LogCapture log;
    TarselGraphRecorderBuilder none(graph_.get(), &util_);
    EXPECT_EQ(none.prepare(), 1); // no source at all

    // No frame rate: the graph refuses it; a later prepare builds nothing.
    builder_->setVideoSource(1);
    builder_->setVideoEncoder(4);
    EXPECT_EQ(builder_->prepare(), -5);
    // The 0 means that there was nothing left to do, not that the graph is usable. After a failure
    // the caller has to go through destroyGraph to get another attempt.
    EXPECT_EQ(builder_->prepare(), 0);
    ASSERT_EQ(builder_->destroyGraph(), 0);
    // Destroyed, the same graph is built anew from the files: the components of the failed
    // build are gone, not added to.
    builder_->setVideoFrameRate(20);
    // The descriptor is given after destroyGraph, which closes the one the builder holds; set
    // before it, it would be gone by the time of the build.
    ASSERT_EQ(builder_->setFD(STDERR_FILENO, 0, 0), 0);
    EXPECT_EQ(builder_->prepare(), 0);
    // Three is the count in the video-only file; six would mean that the failed build's components
    // had stayed.
    EXPECT_EQ(graph_->getComponentNum(), 3u);
    EXPECT_EQ(graph_->settings().frameRate, 20);
    ASSERT_EQ(builder_->destroyGraph(), 0);
    EXPECT_EQ(graph_->getComponentNum(), 0u);

    // A video coding without a section leaves the encoder without a component.
    TARSEL_T_GRAPHUTIL util = util_;
    TarselGraphRecorderOMX graph(&util);
    graph.setOMXCallback(&callbacks_);
    TarselGraphRecorderBuilder b(&graph, &util);
    b.setVideoSource(1);
    b.setVideoEncoder(5);
    b.setVideoFrameRate(20);
    EXPECT_EQ(b.prepare(), 1);
    EXPECT_TRUE(log.contains("createGraph fail, getHandle \n"));
    // A build that stopped half-way must still be cleared without an error.
    EXPECT_EQ(b.destroyGraph(), 0);

    // Only audio: the frame rate is never checked.
    TarselGraphRecorderOMX audio_graph(&util);
    audio_graph.setOMXCallback(&callbacks_);
    TarselGraphRecorderBuilder a(&audio_graph, &util);
    // The refused source is followed by an accepted one, and the build then goes through without
    // setVideoFrameRate ever being called on this builder.
    EXPECT_EQ(a.setAudioSource(7), -5);
    EXPECT_EQ(a.setAudioSource(1), 0);
    a.setAudioEncoder(3);
    ASSERT_EQ(a.setFD(STDERR_FILENO, 0, 0), 0);
    EXPECT_EQ(a.prepare(), 0);
    EXPECT_EQ(a.graphKind(), 8);
    EXPECT_EQ(a.destroyGraph(), 0);

    // Two descriptors: the first duplicate is closed when the second comes.
    int pipefd[2];
    // A pipe is a quick way to get two different open descriptors; nothing is written to it.
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(a.setFD(pipefd[0], 0, 0), 0);
    const int first = a.outputFd();
    ASSERT_EQ(a.setFD(pipefd[1], 0, 0), 0);
    // The old number may be open again for a good reason: if the first duplicate was 9 and is
    // closed before the second is made, the second can also be 9. So it fails only when the old
    // number is open and is not the current one.
    EXPECT_FALSE(fd_open(first) && first != a.outputFd());
    EXPECT_EQ(a.destroyGraph(), 0);
    // The test closes both pipe ends itself, since the builder only closes its duplicates.
    close(pipefd[0]);
    close(pipefd[1]);

    // The recorder takes its output as a descriptor only; a path is turned down with its own error
    // code.
    char path[] = "/data/out.3gp";
    EXPECT_EQ(a.setURI(path, nullptr), TARSEL_E_NOT_IMPLEMENTED);
}

} // namespace
