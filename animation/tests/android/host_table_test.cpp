// The binding's host table entries that need no Java: stdio files, notifications, debug text,
// the touch lock of the "TouchEvent" FSCommand, and the Java-backed entries failing cleanly
// without a host object (no VM is loaded here).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "VzHost.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"

namespace {

_vzString text(const char* s)
{
    _vzString d{};
    d.kind = kVZStringUTF8;
    d.length = static_cast<uint16_t>(std::strlen(s));
    d.data = s;
    return d;
}

const _vzHALFile& file() { return *gvzHAL.file; }

TEST(HostTable, LayoutWord)
{
    EXPECT_EQ(gvzHAL.version, 1);
    EXPECT_EQ(gvzHAL.size, 76); // 19 words on the phone
    for (const void* t : {static_cast<const void*>(gvzHAL.time),
             static_cast<const void*>(gvzHAL.memory), static_cast<const void*>(gvzHAL.file),
             static_cast<const void*>(gvzHAL.canvas), static_cast<const void*>(gvzHAL.unicode),
             static_cast<const void*>(gvzHAL.command), static_cast<const void*>(gvzHAL.misc)})
        EXPECT_NE(t, nullptr);
}

TEST(HostTable, StdioFilesWrittenReadSeekedAndSized)
{
    zjx::testing::ScratchDir dir("vzhal");
    const std::string path = dir.file("data.bin");
    _vzString name = text(path.c_str());
    void* out = file().open(nullptr, &name, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(file().write(nullptr, out, "0123456789", 10), 10);
    file().close(nullptr, out);

    void* in = file().open(nullptr, &name, 1);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(file().getSize(nullptr, in), 10);
    EXPECT_EQ(file().write(nullptr, in, "x", 1), 0); // opened for reading
    char buf[8] = {};
    struct Seek {
        int32_t origin, offset;
        char expected;
    };
    // Origins 0, 1, 2 are start, current and end; any other is the start.
    for (const Seek s : {Seek{0, 3, '3'}, Seek{1, 2, '6'}, Seek{2, -1, '9'}, Seek{7, 1, '1'}}) {
        EXPECT_EQ(file().seek(nullptr, in, s.origin, s.offset), 1);
        ASSERT_EQ(file().read(nullptr, in, buf, 1), 1);
        EXPECT_EQ(buf[0], s.expected) << "origin " << s.origin;
    }
    EXPECT_EQ(file().seek(nullptr, in, 0, -5), 0); // before the start
    EXPECT_EQ(file().seek(nullptr, in, 0, 8), 1);
    EXPECT_EQ(file().read(nullptr, in, buf, 8), 2); // what is left
    file().close(nullptr, in);
    file().close(nullptr, nullptr);
    EXPECT_EQ(file().seek(nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(file().getSize(nullptr, nullptr), 0);
}

TEST(HostTable, FilesThatDoNotOpen)
{
    zjx::testing::ScratchDir dir("vzhal");
    const std::string path = dir.write("there.txt", "abc");
    struct Case {
        std::string name;
        int32_t mode;
    };
    for (const Case& c : {Case{"undefined", 1}, Case{path, 2}, Case{path, -1},
             Case{dir.file("missing"), 1}, Case{dir.file("no/such/folder"), 0},
             Case{"relative.swf", 0}, Case{"relative.swf", 1}}) {
        _vzString name = text(c.name.c_str());
        EXPECT_EQ(file().open(nullptr, &name, c.mode), nullptr) << c.name << " mode " << c.mode;
    }
    _vzHostData noObject{};
    _vzString relative = text("relative.swf");
    EXPECT_EQ(file().open(&noObject, &relative, 1), nullptr);
    EXPECT_EQ(file().open(nullptr, nullptr, 1), nullptr);
    // The saved-data entries keep nothing: load leaves the caller's outputs as they were.
    void* data = &dir;
    int32_t length = 77;
    EXPECT_EQ(file().saveData(nullptr, "so", 0, "x", 1), 0);
    EXPECT_EQ(file().loadData(nullptr, "so", 0, &data, &length), 0);
    EXPECT_EQ(data, &dir);
    EXPECT_EQ(length, 77);
}

TEST(HostTable, NotificationsAndDebugText)
{
    zjx::testing::LogCapture log;
    _vzHostData host{};
    EXPECT_EQ(gvzHAL.misc->notify(&host, 6), 1); // the host goes on with unsupported content
    EXPECT_EQ(gvzHAL.misc->notify(&host, 5), 0);
    EXPECT_EQ(gvzHAL.misc->notify(&host, 8), 0);
    EXPECT_EQ(gvzHAL.misc->notify(&host, 4), 0);
    EXPECT_TRUE(log.contains("Aborted by 0"));
    for (const auto& line : log.withTag("VZMISC"))
        EXPECT_EQ(line.priority, ANDROID_LOG_VERBOSE);

    const std::string longText(1500, 'a');
    gvzHAL.misc->debugOut(nullptr, 1, "%s", reinterpret_cast<intptr_t>("hidden"), 0, 0, 0);
    gvzHAL.misc->debugOut(nullptr, 0, "%s!", reinterpret_cast<intptr_t>(longText.c_str()), 0, 0, 0);
    gvzHAL.misc->debugOut(nullptr, 0, "n=%d", 42, 0, 0, 0);
    EXPECT_FALSE(log.contains("hidden"));
    // A text longer than the entry's buffer is cut there (the log itself takes 1023 bytes).
    EXPECT_TRUE(log.contains("VZPlayer::misc_debugOut " + std::string(900, 'a')));
    EXPECT_TRUE(log.contains("VZPlayer::misc_debugOut n=42"));
}

TEST(HostTable, TouchEventCommandStaysNative)
{
    struct Step {
        const char* argument;
        bool locked;
    };
    doTouchUnlock();
    _vzString command = text("TouchEvent");
    for (const Step s : {Step{"OFF", true}, Step{"ON", true}, Step{"NO", false}, Step{"ON", false},
             Step{"OFF", true}, Step{"", true}, Step{"NO", false}}) {
        _vzString argument = text(s.argument);
        gvzHAL.command->doFSCommand(nullptr, &command, &argument);
        EXPECT_EQ(isTouchLock(), s.locked) << s.argument;
    }
}

TEST(HostTable, JavaEntriesWithoutAHostObjectFail)
{
    _vzHostData host{};
    char16_t units[4] = {u'x', u'x', u'x', u'x'};
    int32_t n = 3;
    EXPECT_EQ(gvzHAL.unicode->nativeToUTF16(&host, "abc", 3, units, &n), 0);
    EXPECT_EQ(n, 0) << "a failed conversion gives no text";
    char bytes[8] = {};
    n = 3;
    EXPECT_EQ(gvzHAL.unicode->UTF16ToNative(nullptr, u"abc", 3, bytes, &n), 0);
    EXPECT_EQ(n, 0);
    gvzHAL.time->setTimer(&host, 10);
    _vzString command = text("quit"), argument = text("");
    gvzHAL.command->doFSCommand(&host, &command, &argument);
    HNCanvas canvas{};
    canvas.pixelFormat = 7;
    gvzHAL.canvas->get(&host, &canvas);
    EXPECT_EQ(canvas.pixelFormat, 7); // untouched
    EXPECT_EQ(reinterpret_cast<int32_t (*)(void*)>(gvzHAL.canvas->lock)(&host), 0);
}

} // namespace
