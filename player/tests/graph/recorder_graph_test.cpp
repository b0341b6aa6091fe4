// The recording graph's own decisions: its defaults, how encoders, sizes, rates and parameters
// are kept, and its answers when components are missing.
#include "tarsel_graph_omx.h"

#include <gtest/gtest.h>

namespace {

// settings() hands back a reference, so s is bound once and every later check through it sees what
// the setters have just changed.
TEST(TarselGraphRecorderOMX, DefaultsAndSettings)
{
    TARSEL_T_GRAPHUTIL util{};
    TarselGraphRecorderOMX graph(&util);
    const auto& s = graph.settings();
    EXPECT_EQ(s.audioCoding, 4);
    EXPECT_EQ(s.videoCoding, 3);
    EXPECT_EQ(s.colorFormat, 39);
    EXPECT_EQ(s.width, 176);
    EXPECT_EQ(s.height, 144);
    EXPECT_EQ(s.frameRate, 20);
    EXPECT_EQ(s.videoBitRate, 192000);
    EXPECT_EQ(s.audioBitRate, 12200);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.sampleRate, 8000);
    EXPECT_EQ(s.profile, -1);
    EXPECT_EQ(s.movieTimeScale, -1);

    struct Codec {
        int asked;
        int kept;
    };
    // Codes 0, 2, 7 and 8 are kept as asked, 9 becomes 4, and 1, 12 and -3 all end as 1. The
    // setter returns 0 in each case, so a caller learns of a substitution only by reading the
    // settings.
    for (const Codec& c : {Codec{0, 0}, Codec{2, 2}, Codec{7, 7}, Codec{8, 8}, Codec{9, 4},
             Codec{1, 1}, Codec{12, 1}, Codec{-3, 1}}) {
        EXPECT_EQ(graph.setVideoEncoder(c.asked), 0);
        EXPECT_EQ(s.videoCoding, c.kept) << c.asked;
    }
    EXPECT_EQ(graph.setAudioEncoder(5), 0); // AMR wide-band asked: AAC all the same
    EXPECT_EQ(s.audioCoding, 21);

    // 0 and 31 lie just outside the accepted range and 30 is its inclusive top. A refused rate
    // leaves the earlier 20 in place.
    EXPECT_EQ(graph.setVideoFrameRate(0), -5);
    EXPECT_EQ(graph.setVideoFrameRate(31), -5);
    EXPECT_EQ(s.frameRate, 20);
    EXPECT_EQ(graph.setVideoFrameRate(30), 0);
    EXPECT_EQ(s.frameRate, 30);
    EXPECT_EQ(graph.setVideoSize(352, 288), 0);
    EXPECT_EQ(s.width, 352);

    // Key 15 gets its value in the third argument, while keys 4 and 10 get theirs in the second.
    EXPECT_EQ(graph.setParameter(15, 0, 1000000), 0);
    EXPECT_EQ(s.maxFileSize, 1000000);
    EXPECT_EQ(graph.setParameter(4, 384000, 0), 0);
    EXPECT_EQ(s.videoBitRate, 384000);
    EXPECT_EQ(graph.setParameter(10, 90, 0), 0);
    EXPECT_EQ(s.rotation, 90);
    EXPECT_EQ(graph.setParameter(13, 1, 0), 0); // 64-bit offsets: kept nowhere
    EXPECT_EQ(graph.setParameter(99, 1, 0), 0);
    // reset() works on the same settings object: the bit rate goes from 384000 back to 192000 and
    // the audio coding from 21 back to 4.
    graph.reset();
    EXPECT_EQ(s.videoBitRate, 192000);
    EXPECT_EQ(s.audioCoding, 4);
}

TEST(TarselGraphRecorderOMX, MissingComponents)
{
    TARSEL_T_GRAPHUTIL util{};
    TarselGraphRecorderOMX graph(&util);
    uint8_t chunk[16] = {};
    TARSEL_DATA_BUFFERTYPE data{chunk, sizeof chunk, 0, 0};
    int time = 1234;
    EXPECT_EQ(graph.setAudioData(&data, &time), 1);
    EXPECT_EQ(graph.setVideoData(&data, &time), 1);
    EXPECT_EQ(graph.setFD(5, 0, 0), 1);
    EXPECT_EQ(graph.setFD(0, 0, 0), 1);
    // The request is recorded even though the call returns 1, so the result and hasAudioSource()
    // must be checked separately.
    EXPECT_EQ(graph.setAudioSource(), 1);
    EXPECT_TRUE(graph.hasAudioSource());
    EXPECT_EQ(graph.setVideoSource(), 0);
    EXPECT_TRUE(graph.hasVideoSource());
    EXPECT_EQ(graph.setOutputFormat(2), 0);
    EXPECT_EQ(graph.setClockParameter(), 0);
    EXPECT_EQ(graph.setState(OMX_StateIdle), 0); // no components: nothing to move
}

} // namespace
