// The camera parameter set stand-in: keys and values, integers, sizes and the flattened form.
#include <gtest/gtest.h>

#include "camera/CameraParameters.h"
#include "zjx/testing/log_capture.h"

using android::CameraParameters;
using android::String8;

// Walks one parameter set through its life: absent keys, stored integers and text, sizes, refused
// entries, a copy made through the flattened form, and removal. The steps share one object, so
// later checks depend on what earlier ones stored.
TEST(CameraParametersTest, KeysIntegersSizesAndFlattenedForm)
{
    CameraParameters p;
    EXPECT_EQ(p.get("face-tracking"), nullptr);
    EXPECT_EQ(p.getInt("face-tracking"), -1);
    p.set("face-tracking", 4);
    p.set("object-tracking", "100x80+20+30");
    EXPECT_EQ(p.getInt("face-tracking"), 4);
    EXPECT_STREQ(p.get("object-tracking"), "100x80+20+30");
    // Starting from 0 shows that the getter itself writes the -1 pair.
    int w = 0, h = 0;
    p.getPreviewSize(&w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    p.setPreviewSize(640, 480);
    p.setPictureSize(2592, 1944);
    p.getPreviewSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    p.getPictureSize(&w, &h);
    EXPECT_EQ(w, 2592);
    // Values that would break the flattened form are refused.
    p.set("bad", "a=c");
    p.set("bad;key", "1");
    EXPECT_EQ(p.get("bad"), nullptr);
    EXPECT_EQ(p.get("bad;key"), nullptr);
    const CameraParameters copy(p.flatten());
    EXPECT_STREQ(copy.flatten().c_str(), p.flatten().c_str());
    EXPECT_STREQ(copy.get("picture-size"), "2592x1944");
    // Affects only `p`; the copy was parsed into a map of its own and still holds its keys for the
    // dump.
    p.remove("face-tracking");
    EXPECT_EQ(p.getInt("face-tracking"), -1);
    zjx::testing::LogCapture log;
    copy.dump();
    EXPECT_TRUE(log.contains("object-tracking: 100x80+20+30"));
}
