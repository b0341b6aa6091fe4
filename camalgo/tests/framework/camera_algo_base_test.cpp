// The algorithm interface's default bodies and the two algorithms without effect.
#include <gtest/gtest.h>

#include <cstring>

#include "CameraAlgoBase.h"
#include "algo_records.h"
#include "zjx/testing/log_capture.h"

using namespace android;

// Checks what CameraAlgoBase does for a subclass that leaves its methods alone, and pins the byte
// layout of the face and object records. The algorithm is called through a base reference and its
// effects are read from the return values, the frame bytes and the captured log. The capture is
// declared outside the block that holds the object, so it still listens when the destructors log
// their lines.
TEST(CameraAlgoBaseTest, DefaultBodiesReportSuccessAndTouchNothing)
{
    zjx::testing::LogCapture log;
    {
        CameraAlgoTest test;
        CameraAlgoBase& algo = test;
        uint8_t frame[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(algo.startVideo(), 0);
        EXPECT_EQ(algo.processVideo(frame), 0);
        EXPECT_EQ(algo.processStill(frame, 2, 2), 0);
        CameraParameters params;
        params.set("lomo", 1);
        EXPECT_EQ(algo.setParameters(params), 0);
        EXPECT_EQ(algo.getExtParam("x").size(), 0u);
        EXPECT_NE(algo.getExtParam().c_str(), nullptr);
        // The data slots keep the base bodies: nothing written, 0 reported.
        EXPECT_EQ(algo.getExtData("FT", frame, sizeof frame), 0);
        EXPECT_EQ(frame[0], 1);
        EXPECT_EQ(algo.setExtData("CC_RESET", frame, 4), 0);
    }
    const auto test = log.withTag("AlgoTest");
    // ASSERT rather than EXPECT, because front() and back() on an empty result would be undefined.
    ASSERT_GE(test.size(), 4u);
    EXPECT_EQ(test.front().message, "Creating CameraAlgoTest object");
    EXPECT_EQ(test.back().message, "Destroying CameraAlgoTest object");
    const auto base = log.withTag("AlgoBase");
    ASSERT_GE(base.size(), 2u);
    // The base lines frame every object's life.
    EXPECT_EQ(base.front().message, "Creating CameraAlgoBase object");
    EXPECT_EQ(base.back().message, "Destroying CameraAlgoBase object");
    EXPECT_TRUE(log.contains("CameraAlgoBase::getExtData FT:"));
    EXPECT_TRUE(log.contains("lomo: 1")) << "setParameters dumps the parameter set";
    {
        CameraAlgoDummy dummy;
    }
    EXPECT_TRUE(log.contains("Destroying CameraAlgoDummy object"));
}

// Copies the record into bytes and probes fixed offsets: 3 at byte 368 and 7 at byte 376 are the
// low bytes of the two counts in little-endian order, so a field added before them shifts the
// values and fails the test.
TEST(CameraAlgoRecordsTest, FaceAndObjectRecordsKeepTheirLayout)
{
    FaceArray a{};
    a.faceCount = 3;
    a.changeCount = 7;
    uint8_t bytes[sizeof a];
    std::memcpy(bytes, &a, sizeof a);
    EXPECT_EQ(sizeof a, 380u);
    EXPECT_EQ(bytes[368], 3);
    EXPECT_EQ(bytes[376], 7);
    EXPECT_EQ(sizeof(ObjectRectangle), 20u);
    EXPECT_EQ(sizeof(FaceRectangle), 36u);
}
