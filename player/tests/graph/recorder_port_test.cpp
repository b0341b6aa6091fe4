// The recording graph's port and encoder configuration, seen from the components: each one is
// a recording OMX component that keeps what it is given and answers reads with it.
#include "tarsel_graph_omx.h"
#include "recording_omx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The name is the key under which the adapter opens and stores the component; the type is the role
// under which the graph holds it. The two are independent, which lets one role be filled by
// encoders of different names.
struct Part {
    const char* name;
    TARSEL_E_GRAPH_COMPONENT_TYPE type;
};

// A recording graph over recording components; `parts` lists the components it holds.
struct Rig {
    // Member order matters: members are destroyed in reverse, so the graph goes before the
    // callbacks, the util and the adapter whose addresses it was given.
    RecordingAdapter adapter;
    TARSEL_T_GRAPHUTIL util{};
    OMX_CALLBACKTYPE callbacks{};
    std::unique_ptr<TarselGraphRecorderOMX> graph;

    // An empty list stands for the full set of five components, and video_encoder is used only
    // then. A list with entries is taken exactly as given, so a test can leave one component out.
    explicit Rig(std::vector<Part> parts, const char* video_encoder = "OMX.zjx.video.encoder")
    {
        util.pOMXAdapter = &adapter;
        graph = std::make_unique<TarselGraphRecorderOMX>(&util);
        graph->setOMXCallback(&callbacks);
        if (parts.empty()) {
            parts = {{"OMX.zjx.audio.source", TARSEL_E_GRAPH_AUDIO_SOURCE},
                {"OMX.zjx.audio.encoder", TARSEL_E_GRAPH_AUDIO_ENCODER},
                {"OMX.zjx.video.source", TARSEL_E_GRAPH_VIDEO_SOURCE},
                {video_encoder, TARSEL_E_GRAPH_VIDEO_ENCODER},
                {"OMX.zjx.muxer", TARSEL_E_GRAPH_MUXER}};
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            // The graph is filled by index: component i is added, fetched back, named, typed and
            // then opened. The name has to be set before getHandle(), because the adapter looks
            // the component up by it.
            graph->addComponent(i);
            TarselGraphComponentPtr c = graph->getComponent(static_cast<unsigned long>(i));
            EXPECT_EQ(c->setComponentName(parts[i].name), 0);
            c->setComponentType(parts[i].type);
            EXPECT_EQ(c->getHandle(), 0);
        }
    }
    // Throws std::out_of_range for a name that was never opened, so a test that leaves a component
    // out must not ask for it here.
    RecordingComponent& at(const std::string& name) { return *adapter.components.at(name); }
    RecordingComponent& audioSource() { return at("OMX.zjx.audio.source"); }
    RecordingComponent& audioEncoder() { return at("OMX.zjx.audio.encoder"); }
    RecordingComponent& videoSource() { return at("OMX.zjx.video.source"); }
    RecordingComponent& muxer() { return at("OMX.zjx.muxer"); }
};

void expect_version(const OMX_VERSIONTYPE& v, int revision, const char* what)
{
    EXPECT_EQ(v.s.nVersionMajor, 1) << what;
    EXPECT_EQ(v.s.nVersionMinor, 1) << what;
    EXPECT_EQ(v.s.nRevision, revision) << what;
    EXPECT_EQ(v.s.nStep, 0) << what;
}

TEST(RecorderPortDefinition, AudioAndAvcVideo)
{
    Rig rig({});
    TarselGraphRecorderOMX& g = *rig.graph;
    // What the video encoder reports of its output port before the set-up.
    OMX_PARAM_PORTDEFINITIONTYPE seeded{};
    // Port 1 is the encoder's output. The counts 3 and 2 are unlike the zeros of an unseeded
    // record, so finding them later proves that the graph read this definition and carried it on.
    seeded.nPortIndex = 1;
    seeded.nBufferCountActual = 3;
    seeded.nBufferCountMin = 2;
    seeded.bEnabled = OMX_TRUE;
    seeded.format.video.nStride = 176;
    // Seeding must wait until the rig has opened the component and must come before
    // setRecorderPortDefinition(), which reads the record.
    rig.at("OMX.zjx.video.encoder").seed(OMX_IndexParamPortDefinition, seeded);

    g.setAudioSource();
    g.setVideoSource();
    g.setAudioEncoder(3);
    g.setVideoEncoder(7);
    g.setVideoSize(176, 144);
    ASSERT_EQ(g.setVideoFrameRate(30), 0);
    // Keys 1, 2 and 4 set the channels, the sample rate and the video bit rate; the values come
    // back below as 2, 44100 and 256000.
    g.setParameter(1, 2, 0);
    g.setParameter(2, 44100, 0);
    g.setParameter(4, 256000, 0);
    ASSERT_EQ(g.setRecorderPortDefinition(), 0);

    RecordingComponent& mux = rig.muxer();
    // Vendor indexes carry no port, so their records are kept and read under port 0.
    EXPECT_EQ(mux.read<OMX_U32>(static_cast<OMX_INDEXTYPE>(0x7F00000C), 0), 0x7F000001u);
    // A stored record shows only the last value for its key, so the order of calls has to come
    // from the write log, whose entries are index and port.
    EXPECT_EQ(mux.writes.front().first, 0x7F00000Cu); // the muxer's mode comes first

    // PCM records carry the settings; the AAC records are mono at 48000 bits per second.
    for (RecordingComponent* c : {&rig.audioSource(), &rig.audioEncoder()}) {
        auto pcm = c->read<OMX_AUDIO_PARAM_PCMMODETYPE>(OMX_IndexParamAudioPcm, 0);
        EXPECT_EQ(pcm.nChannels, 2u) << c->name;
        EXPECT_EQ(pcm.nSamplingRate, 44100u);
        EXPECT_EQ(pcm.nBitPerSample, 16u);
        EXPECT_EQ(pcm.eNumData, OMX_NumericalDataSigned);
        EXPECT_EQ(pcm.eEndian, OMX_EndianLittle);
        EXPECT_EQ(pcm.bInterleaved, OMX_TRUE);
        expect_version(pcm.nVersion, 2, "pcm");
    }
    // The same AAC record is expected at both ends of the link: port 1 is the encoder's output and
    // port 0 the muxer's audio input.
    for (auto [c, port] : {std::pair{&mux, 0u}, std::pair{&rig.audioEncoder(), 1u}}) {
        auto aac = c->read<OMX_AUDIO_PARAM_AACPROFILETYPE>(OMX_IndexParamAudioAac, port);
        EXPECT_EQ(aac.nChannels, 2u) << c->name;
        EXPECT_EQ(aac.nSampleRate, 44100u);
        EXPECT_EQ(aac.nBitRate, 48000u);
        EXPECT_EQ(aac.eChannelMode, OMX_AUDIO_ChannelModeMono);
        EXPECT_EQ(aac.eAACProfile, OMX_AUDIO_AACObjectLC);
        EXPECT_EQ(aac.eAACStreamFormat, OMX_AUDIO_AACStreamFormatMP4FF);
        EXPECT_EQ(aac.nAACtools, 0x7FFFFFFFu);
    }
    auto mux_audio = mux.read<OMX_PARAM_PORTDEFINITIONTYPE>(OMX_IndexParamPortDefinition, 0);
    EXPECT_EQ(mux_audio.format.audio.eEncoding, OMX_AUDIO_CodingAAC);
    EXPECT_EQ(mux_audio.format.audio.bFlagErrorConcealment, OMX_TRUE);
    EXPECT_EQ(mux_audio.nBufferAlignment, 128u);
    // The encoder's port 0 takes PCM and its port 1 gives AAC, so the two ports must show
    // different encodings.
    auto enc_in
        = rig.audioEncoder().read<OMX_PARAM_PORTDEFINITIONTYPE>(OMX_IndexParamPortDefinition, 0);
    EXPECT_EQ(enc_in.eDir, OMX_DirInput);
    EXPECT_EQ(enc_in.format.audio.eEncoding, OMX_AUDIO_CodingPCM);
    auto enc_fmt
        = rig.audioEncoder().read<OMX_AUDIO_PARAM_PORTFORMATTYPE>(OMX_IndexParamAudioPortFormat, 1);
    EXPECT_EQ(enc_fmt.eEncoding, OMX_AUDIO_CodingAAC);

    // AVC: formats at half the definitions' rate scale, 1.1.0.0 records, level by size.
    RecordingComponent& venc = rig.at("OMX.zjx.video.encoder");
    auto in_fmt = venc.read<OMX_VIDEO_PARAM_PORTFORMATTYPE>(OMX_IndexParamVideoPortFormat, 0);
    // Rates are 16.16 fixed point. At 30 frames per second the full scale is 30 * 65536 = 1966080,
    // as in the port definitions, and half of it is 30 * 32768 = 983040, as in the encoder's port
    // formats.
    EXPECT_EQ(in_fmt.xFramerate, 983040u);
    EXPECT_EQ(in_fmt.eColorFormat, OMX_COLOR_FormatYUV420PackedSemiPlanar);
    expect_version(in_fmt.nVersion, 0, "avc port format");
    auto out_fmt = venc.read<OMX_VIDEO_PARAM_PORTFORMATTYPE>(OMX_IndexParamVideoPortFormat, 1);
    EXPECT_EQ(out_fmt.xFramerate, 983040u);
    EXPECT_EQ(out_fmt.eCompressionFormat, OMX_VIDEO_CodingAVC);
    auto in_def = venc.read<OMX_PARAM_PORTDEFINITIONTYPE>(OMX_IndexParamPortDefinition, 0);
    EXPECT_EQ(in_def.format.video.xFramerate, 1966080u);
    // The stride is 4096 although the frame is 176 wide, so code that walks the rows must not take
    // the width for the stride.
    EXPECT_EQ(in_def.format.video.nStride, 4096);
    EXPECT_EQ(in_def.format.video.nSliceHeight, 144u);
    EXPECT_STREQ(in_def.format.video.cMIMEType, "yuv");
    auto out_def = venc.read<OMX_PARAM_PORTDEFINITIONTYPE>(OMX_IndexParamPortDefinition, 1);
    EXPECT_EQ(out_def.nBufferCountActual, 3u); // neither VisualOn nor DUCATI: as reported
    // 176 * 144 = 25344 bytes, one for each pixel of the frame.
    EXPECT_EQ(out_def.nBufferSize, 176u * 144u);
    EXPECT_EQ(out_def.format.video.nBitrate, 256000u);
    auto avc = venc.read<OMX_VIDEO_PARAM_AVCTYPE>(OMX_IndexParamVideoAvc, 1);
    EXPECT_EQ(avc.eLevel, OMX_VIDEO_AVCLevel4);
    EXPECT_EQ(avc.eProfile, OMX_VIDEO_AVCProfileHigh);
    // One less than the 30 frames per second set above.
    EXPECT_EQ(avc.nPFrames, 29u);
    // The bit rate is written twice, in the output port definition and in this separate record,
    // and the two must agree.
    EXPECT_EQ(venc.read<OMX_VIDEO_PARAM_BITRATETYPE>(OMX_IndexParamVideoBitrate, 1).nTargetBitrate,
        256000u);

    // The source takes the encoder's input geometry; the muxer the encoder's output.
    auto src
        = rig.videoSource().read<OMX_PARAM_PORTDEFINITIONTYPE>(OMX_IndexParamPortDefinition, 0);
    EXPECT_EQ(src.format.video.nStride, 4096);
    EXPECT_EQ(src.format.video.nFrameWidth, 176u);
    EXPECT_EQ(src.format.video.eColorFormat, OMX_COLOR_FormatYUV420PackedSemiPlanar);
    auto src_fmt
        = rig.videoSource().read<OMX_VIDEO_PARAM_PORTFORMATTYPE>(OMX_IndexParamVideoPortFormat, 0);
    // Unlike the encoder's own port format, the source's is at the full rate scale, 30 * 65536.
    EXPECT_EQ(src_fmt.xFramerate, 1966080u);
    auto mux_fmt = mux.read<OMX_VIDEO_PARAM_PORTFORMATTYPE>(OMX_IndexParamVideoPortFormat, 1);
    EXPECT_EQ(mux_fmt.eCompressionFormat, OMX_VIDEO_CodingAVC);
    EXPECT_EQ(mux_fmt.xFramerate, 1966080u);
    auto mux_video = mux.read<OMX_PARAM_PORTDEFINITIONTYPE>(OMX_IndexParamPortDefinition, 1);
    // The muxer's buffer size is not the encoder's 25344, while the buffer counts 3 and 2 are the
    // ones seeded on the encoder's output port.
    EXPECT_EQ(mux_video.nBufferSize, 12928u);
    EXPECT_EQ(mux_video.nBufferCountActual, 3u);
    EXPECT_EQ(mux_video.nBufferCountMin, 2u);
    // The video port asks for no alignment, whereas the muxer's audio port above has 128.
    EXPECT_EQ(mux_video.nBufferAlignment, 0u);
    EXPECT_EQ(mux_video.format.video.nSliceHeight, 144u);
    EXPECT_EQ(mux_video.format.video.nBitrate, 256000u);
    EXPECT_EQ(mux_video.format.video.eCompressionFormat, OMX_VIDEO_CodingAVC);
    EXPECT_STREQ(mux_video.format.video.cMIMEType, "264");
}

// Height decides the level, not width: 640 and 176 wide both give 0x100 (level 3) at 480 lines,
// and 352 and 100 wide both give 0x20 (level 2) at 288. The 240-line case gives 0x800 (level 4),
// the level the 176x144 test also expects.
TEST(RecorderPortDefinition, AvcLevelBySize)
{
    struct Case {
        int w, h;
        OMX_U32 level;
    };
    for (const Case& c : {Case{640, 480, 0x100}, Case{352, 288, 0x20}, Case{320, 240, 0x800},
             Case{176, 480, 0x100}, Case{100, 288, 0x20}}) {
        // Each case gets a new rig, so a level written for an earlier size cannot satisfy a later
        // check.
        Rig rig({});
        rig.graph->setVideoSource();
        rig.graph->setVideoEncoder(7);
        rig.graph->setVideoSize(c.w, c.h);
        ASSERT_EQ(rig.graph->setRecorderPortDefinition(), 0);
        auto avc = rig.at("OMX.zjx.video.encoder")
                       .read<OMX_VIDEO_PARAM_AVCTYPE>(OMX_IndexParamVideoAvc, 1);
        EXPECT_EQ(static_cast<OMX_U32>(avc.eLevel), c.level) << c.w << "x" << c.h;
    }
}

// The encoder's name selects the buffer counts and whether rotation and intra refresh are written,
// while the coding selects the MIME type and the codec record. The table varies both.
TEST(RecorderPortDefinition, Mpeg4AndH263ByEncoderName)
{
    struct Case {
        const char* encoder;
        int coding;
        bool ducati;
        OMX_U32 in_buffers, out_buffers;
        const char* mime;
    };
    // The DUCATI name expects 2 input and 4 output buffers, the VisualOn name 1 and 1. The last
    // name matches neither, so its 7 and 7 are simply what the component reported.
    const Case cases[] = {
        {"OMX.TI.DUCATI1.VIDEO.MPEG4E", 4, true, 2, 4, "mp4"},
        {"OMX.VisualOn.Video.Encoder.XXX", 4, false, 1, 1, "mp4"},
        {"OMX.zjx.video.encoder", 3, false, 7, 7, "263"},
    };
    for (const Case& c : cases) {
        Rig rig({}, c.encoder);
        RecordingComponent& venc = rig.at(c.encoder);
        // Both ports report 7 buffers, a count no name rule sets, so 7 afterwards means the count
        // was left alone and 1, 2 or 4 means it was replaced.
        for (uint32_t port : {0u, 1u}) {
            OMX_PARAM_PORTDEFINITIONTYPE d{};
            d.nPortIndex = port;
            d.nBufferCountActual = 7;
            venc.seed(OMX_IndexParamPortDefinition, d);
        }
        rig.graph->setVideoSource();
        rig.graph->setVideoEncoder(c.coding);
        // Key 10 is the rotation; 90 differs from the zero of an empty record, so the check below
        // proves the setting arrived.
        rig.graph->setParameter(10, 90, 0);
        ASSERT_EQ(rig.graph->setRecorderPortDefinition(), 0) << c.encoder;
        EXPECT_EQ(venc.read<OMX_PARAM_PORTDEFINITIONTYPE>(OMX_IndexParamPortDefinition, 0)
                      .nBufferCountActual,
            c.in_buffers)
            << c.encoder;
        auto out = venc.read<OMX_PARAM_PORTDEFINITIONTYPE>(OMX_IndexParamPortDefinition, 1);
        EXPECT_EQ(out.nBufferCountActual, c.out_buffers) << c.encoder;
        EXPECT_STREQ(out.format.video.cMIMEType, c.mime);
        // Rotation belongs to the input port 0 and intra refresh to the output port 1. The DUCATI
        // encoder must receive neither, so the absence of the record is what is tested.
        EXPECT_EQ(venc.has<int>(OMX_IndexConfigCommonRotate, 0), !c.ducati) << c.encoder;
        EXPECT_EQ(venc.has<int>(OMX_IndexParamVideoIntraRefresh, 1), !c.ducati) << c.encoder;
        if (!c.ducati) {
            EXPECT_EQ(
                venc.read<OMX_CONFIG_ROTATIONTYPE>(OMX_IndexConfigCommonRotate, 0).nRotation, 90);
            auto air
                = venc.read<OMX_VIDEO_PARAM_INTRAREFRESHTYPE>(OMX_IndexParamVideoIntraRefresh, 1);
            EXPECT_EQ(air.nAirMBs, 5156u);
            EXPECT_EQ(air.nAirRef, 1198421720u);
        }
        auto fmt = venc.read<OMX_VIDEO_PARAM_PORTFORMATTYPE>(OMX_IndexParamVideoPortFormat, 1);
        // The format index follows the coding: 2 for H.263 and 0 for MPEG-4.
        EXPECT_EQ(fmt.nIndex, c.coding == 3 ? 2u : 0u);
        // 20 * 65536 = 1310720. Only the AVC set-up halves the rate in the encoder's port format.
        EXPECT_EQ(fmt.xFramerate, 20u * 65536u); // the default rate, full scale
        // Exactly one of the two codec records may be present, the one for the coding asked for.
        EXPECT_EQ(venc.has<int>(OMX_IndexParamVideoH263, 1), c.coding == 3);
        EXPECT_EQ(venc.has<int>(OMX_IndexParamVideoMpeg4, 1), c.coding == 4);
        auto mv = venc.read<OMX_VIDEO_PARAM_MOTIONVECTORTYPE>(OMX_IndexParamVideoMotionVector, 1);
        EXPECT_EQ(mv.eAccuracy, OMX_Video_MotionVectorHalfPel);
        EXPECT_EQ(mv.sXSearchRange, 16);
        // The MIME type has to reach the muxer's video port as well, so both ends of the link name
        // the same stream.
        EXPECT_STREQ(rig.muxer()
                         .read<OMX_PARAM_PORTDEFINITIONTYPE>(OMX_IndexParamPortDefinition, 1)
                         .format.video.cMIMEType,
            c.mime);
    }
}

// Three ways the set-up can stop short: audio never requested, a coding that is refused part way,
// and a needed component that is absent.
TEST(RecorderPortDefinition, VideoOnlyUnknownCodingAndMissingComponents)
{
    {
        Rig rig({});
        rig.graph->setVideoSource();
        ASSERT_EQ(rig.graph->setRecorderPortDefinition(), 0);
        // Port 0 of the muxer is its audio side. The audio components are open in this rig but
        // were not requested with setAudioSource(), so nothing may be written for them.
        EXPECT_FALSE(rig.muxer().has<int>(OMX_IndexParamAudioPortFormat, 0));
        EXPECT_FALSE(rig.muxer().has<int>(OMX_IndexParamAudioAac, 0));
        EXPECT_TRUE(rig.audioEncoder().writes.empty()); // no AAC set-up
    }
    {
        // A coding other than H.263, MPEG-4 and AVC: the audio and the video source's format
        // are written, nothing after.
        Rig rig({});
        rig.graph->setAudioSource();
        rig.graph->setVideoSource();
        // 1 is also the value setVideoEncoder() falls back to for codes it does not keep, so an
        // unknown code ends on this path.
        rig.graph->setVideoEncoder(1);
        // A result of 1 here does not mean that nothing was changed: records written before the
        // coding is looked at stay in the components.
        EXPECT_EQ(rig.graph->setRecorderPortDefinition(), 1);
        EXPECT_TRUE(rig.audioEncoder().has<int>(OMX_IndexParamAudioAac, 1));
        EXPECT_TRUE(rig.videoSource().has<int>(OMX_IndexParamVideoPortFormat, 0));
        EXPECT_FALSE(rig.videoSource().has<int>(OMX_IndexParamPortDefinition, 0));
        EXPECT_FALSE(rig.muxer().has<int>(OMX_IndexParamPortDefinition, 1));
    }
    struct Missing {
        bool audio, video;
        TARSEL_E_GRAPH_COMPONENT_TYPE absent;
    };
    // Each case asks for the media that need the absent component; the muxer case asks for both
    // audio and video.
    for (const Missing& m : {Missing{true, false, TARSEL_E_GRAPH_AUDIO_ENCODER},
             Missing{false, true, TARSEL_E_GRAPH_VIDEO_ENCODER},
             Missing{true, true, TARSEL_E_GRAPH_MUXER},
             Missing{false, true, TARSEL_E_GRAPH_VIDEO_SOURCE}}) {
        std::vector<Part> parts;
        for (Part p : {Part{"OMX.zjx.audio.source", TARSEL_E_GRAPH_AUDIO_SOURCE},
                 Part{"OMX.zjx.audio.encoder", TARSEL_E_GRAPH_AUDIO_ENCODER},
                 Part{"OMX.zjx.video.source", TARSEL_E_GRAPH_VIDEO_SOURCE},
                 Part{"OMX.zjx.video.encoder", TARSEL_E_GRAPH_VIDEO_ENCODER},
                 Part{"OMX.zjx.muxer", TARSEL_E_GRAPH_MUXER}}) {
            if (p.type != m.absent) {
                parts.push_back(p);
            }
        }
        // The list still has four entries, so the rig does not replace it with the default five.
        Rig rig(parts);
        if (m.audio) {
            rig.graph->setAudioSource();
        }
        if (m.video) {
            rig.graph->setVideoSource();
        }
        EXPECT_EQ(rig.graph->setRecorderPortDefinition(), 1) << m.absent;
        // The mode is the first thing written to the muxer in a good run. Its absence shows that a
        // missing component is found before set-up starts, unlike the refused coding above. When
        // the muxer itself is the absent part, there is nothing to look at.
        if (rig.adapter.components.count("OMX.zjx.muxer") != 0) {
            EXPECT_FALSE(rig.muxer().has<int>(static_cast<OMX_INDEXTYPE>(0x7F00000C), 0));
        }
    }
}

} // namespace
