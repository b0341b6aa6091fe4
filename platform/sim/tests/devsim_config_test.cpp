// The simulator's table parser: accepted entries, and each way an entry is rejected without
// losing the valid entries around it.
#include "devsim_config.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Feeds table strings to devsim_config_parse and checks the entry count, the fields that
// devsim_config_find returns and the number of rejected entries, which is the parser's return
// value. Rejections also reach a callback, which collects their reasons in a vector shared by the
// tests, so a test that reads the vector clears it before parsing.
std::vector<std::string> reasons;

// The callback has no context parameter, so the reason goes to the namespace-level vector, copied
// into a std::string. The other two arguments are ignored.
void remember(const char* reason, const char*, size_t) { reasons.push_back(reason); }

TEST(DevsimConfig, ParsesFramebufferAndFileEntries)
{
    static devsim_config config;
    EXPECT_EQ(0,
        devsim_config_parse("/dev/graphics/fb0=fb:480x800x32:/tmp/t/fb.raw;"
                            "/dev/block/mmcblk0p3=file:/tmp/t/p3.img;",
            &config, nullptr));
    ASSERT_EQ(2u, config.count);
    const devsim_entry* fb = devsim_config_find(&config, "/dev/graphics/fb0");
    ASSERT_NE(nullptr, fb);
    EXPECT_EQ(DEVSIM_KIND_FB, fb->kind);
    EXPECT_EQ(480u, fb->fb.xres);
    EXPECT_EQ(800u, fb->fb.yres);
    EXPECT_EQ(32u, fb->fb.bits_per_pixel);
    EXPECT_STREQ("/tmp/t/fb.raw", fb->backing_path);
    const devsim_entry* file = devsim_config_find(&config, "/dev/block/mmcblk0p3");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(DEVSIM_KIND_FILE, file->kind);
    EXPECT_STREQ("/tmp/t/p3.img", file->backing_path);
    EXPECT_EQ(nullptr, devsim_config_find(&config, "/dev/graphics/fb1"));
    // Lookup is by exact path: a trailing slash is enough to miss.
    EXPECT_EQ(nullptr, devsim_config_find(&config, "/dev/graphics/fb0/"));
}

// The last entry has no closing semicolon and must still count as the fourth.
TEST(DevsimConfig, ParsesInputTestLogAndBacklightEntries)
{
    static devsim_config config;
    EXPECT_EQ(0,
        devsim_config_parse(
            "/dev/input/event1=evdev:/tmp/t/e1;/dev/wrq_uvd_log=testlog:/tmp/t/log;"
            "/dev/graphics/fb0=fb:480x800x32,backlight=0:/tmp/t/fb;/dev/fb1=fb:8x8x32:/tmp/t/f",
            &config, nullptr));
    ASSERT_EQ(4u, config.count);
    EXPECT_EQ(DEVSIM_KIND_EVDEV, devsim_config_find(&config, "/dev/input/event1")->kind);
    EXPECT_STREQ("/tmp/t/e1", devsim_config_find(&config, "/dev/input/event1")->backing_path);
    EXPECT_EQ(DEVSIM_KIND_TESTLOG, devsim_config_find(&config, "/dev/wrq_uvd_log")->kind);
    const devsim_entry* dark = devsim_config_find(&config, "/dev/graphics/fb0");
    EXPECT_EQ(0u, dark->fb.backlight);
    EXPECT_EQ(32u, dark->fb.bits_per_pixel);
    EXPECT_STREQ("/tmp/t/fb", dark->backing_path);
    // An entry without the backlight option starts at level 1, so the 0 above can only come from
    // the option.
    EXPECT_EQ(1u, devsim_config_find(&config, "/dev/fb1")->fb.backlight);
}

TEST(DevsimConfig, RejectsBadEntriesAndKeepsTheGoodOnes)
{
    struct bad_case {
        const char* entry;
        const char* reason;
    };
    // Each entry breaks one rule. The 65536x65536x32 case needs 2^32 pixels of 4 bytes, 16 GiB,
    // and its pixel count alone would wrap to 0 in 32 bits.
    const bad_case cases[] = {
        {"/dev/x", "expected DEVICE_PATH=KIND:ARGS"},
        {"dev/x=file:/tmp/a", "device path must be absolute"},
        {"/dev/x=file", "expected KIND:ARGS"},
        {"/dev/x=tty:/tmp/a", "unknown kind"},
        {"/dev/x=file:", "bad backing path"},
        {"/dev/x=fb:480x800:/tmp/a", "expected WIDTHxHEIGHTxBPP:BACKING_PATH"},
        {"/dev/x=fb:480x0x32:/tmp/a", "bad framebuffer geometry"},
        {"/dev/x=fb:-480x800x32:/tmp/a", "bad framebuffer geometry"},
        {"/dev/x=fb:480x800x12:/tmp/a", "bits per pixel must be 8, 16, 24 or 32"},
        {"/dev/x=fb:65536x65536x32:/tmp/a", "framebuffer larger than 4 GiB"},
        {"/dev/a=file:/tmp/b", "device path listed twice"},
        {"/dev/x=fb:480x800x32,backlight=256:/tmp/a",
            "expected backlight=LEVEL (0-255) after the geometry"},
        {"/dev/x=fb:480x800x32,dark:/tmp/a", "expected backlight=LEVEL (0-255) after the geometry"},
        {"/dev/x=evdev:", "bad backing path"},
        {"/dev/x=testlog:", "bad backing path"},
    };
    for (const bad_case& c : cases) {
        // Static, so it still holds the previous case's entries; the count of 2 below holds only
        // if each parse starts afresh.
        static devsim_config config;
        reasons.clear();
        // The bad entry sits between two good ones, so each parse should give one rejection and
        // two kept entries.
        std::string text = std::string("/dev/a=file:/tmp/a;") + c.entry + ";/dev/z=file:/tmp/z";
        EXPECT_EQ(1, devsim_config_parse(text.c_str(), &config, remember)) << c.entry;
        // Must stop here on a mismatch, since reasons[0] does not exist in an empty vector.
        ASSERT_EQ(1u, reasons.size()) << c.entry;
        EXPECT_EQ(std::string(c.reason), reasons[0]) << c.entry;
        EXPECT_EQ(2u, config.count) << c.entry;
        ASSERT_NE(nullptr, devsim_config_find(&config, "/dev/a"));
        // Matters for the duplicate case: the first /dev/a keeps /tmp/a and the later /tmp/b is
        // dropped.
        EXPECT_STREQ("/tmp/a", devsim_config_find(&config, "/dev/a")->backing_path);
        EXPECT_NE(nullptr, devsim_config_find(&config, "/dev/z")) << c.entry;
    }
}

TEST(DevsimConfig, CapsTheNumberOfEntries)
{
    static devsim_config config;
    std::string text;
    // The <= makes one entry more than the table holds, so exactly one is refused.
    for (size_t i = 0; i <= DEVSIM_MAX_ENTRIES; i++) {
        text += "/dev/d" + std::to_string(i) + "=file:/tmp/b;";
    }
    reasons.clear();
    EXPECT_EQ(1, devsim_config_parse(text.c_str(), &config, remember));
    EXPECT_EQ(DEVSIM_MAX_ENTRIES, config.count);
    EXPECT_EQ(std::vector<std::string>{"too many entries"}, reasons);
    // A null table is valid and empty: nothing is rejected, and the full config from above drops
    // to zero entries.
    EXPECT_EQ(0, devsim_config_parse(nullptr, &config, nullptr));
    EXPECT_EQ(0u, config.count);
}

} // namespace
