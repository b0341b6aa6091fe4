// The preload library in a real process: devsim_probe opens a simulated framebuffer and a
// file-backed device and must see the configured answers, while other paths stay untouched.
#include "sim_process.h"

#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <linux/uinput.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test puts a backing file in its scratch directory, names it in a table such as
// "/dev/fb0=fb:320x240x16:BACKING", and has probe() run a child program with that table and the
// preload library in its environment. The child makes the device calls and prints the answers as
// text, which the test compares with the expected lines. Bulk data is compared through
// hash_lines(), whose sum must match the one the child prints. Where a device takes writes, the
// test reads the backing file itself, after the child has ended.
class DevsimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty path would place the files in the root directory, as "/fb.raw", so a failure
        // here skips the test body.
        ASSERT_FALSE(scratch_.path().empty());
        directory_ = scratch_.path();
    }

    std::string write_file(const std::string& name, const std::string& data)
    {
        std::string path = directory_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the child
        // finds the whole file. Opening truncates, so a second call with the same name can also
        // shorten a file.
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }

    static std::string read_file(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        return data.str();
    }

    // Runs the probe under the simulator; returns its standard output.
    sim_process_output probe(const std::string& table, const std::string& mode,
        const std::string& path, int expected_status = 0)
    {
        sim_process_options options;
        options.argv = {getenv("DEVSIM_PROBE"), mode, path};
        options.environment
            = {"LD_PRELOAD=" + std::string(getenv("ZJX_DEVSIM_PRELOAD")), "ZJX_DEVSIM=" + table};
        sim_process process;
        sim_process_output output;
        // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void.
        // After a failure the caller still gets the output and goes on.
        EXPECT_EQ(0, sim_process_start(options, &process));
        EXPECT_EQ(expected_status, sim_process_finish(&process, 20000, &output))
            << output.standard_error;
        return output;
    }

    static std::string hash_lines(const char* name, const std::string& data)
    {
        // The sum wraps modulo 2^32. For "hello" it runs 104, 3325, 103183, 3198781, 99162322 and
        // is printed as 05e918d2.
        unsigned sum = 0;
        // Taken as unsigned char, a byte of 0xff adds 255 on every platform; a signed char would
        // add -1.
        for (unsigned char c : data) {
            sum = sum * 31 + c;
        }
        char text[128];
        snprintf(text, sizeof(text), "%s_size=%zu\n%s_hash=%08x\n", name, data.size(), name, sum);
        return text;
    }

    zjx::testing::ScratchDir scratch_{"devsim_test"};
    std::string directory_;
};

std::string pattern_bytes(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) {
        // i * 7 alone repeats every 256 bytes, which would make all 4096-byte blocks alike. Adding
        // i / 4096 shifts each block by one: byte 0 is 0 and byte 4096 is 1, so a neighbouring
        // block served in its place changes the hash.
        data[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    }
    return data;
}

TEST_F(DevsimTest, FramebufferAnswersGeometryAndServesThePixels)
{
    std::string pixels = pattern_bytes(480 * 800 * 4);
    std::string backing = write_file("fb.raw", pixels);
    sim_process_output output
        = probe("/dev/graphics/fb0=fb:480x800x32:" + backing, "fb", "/dev/graphics/fb0");
    // The sizes follow from 480x800x32: a line takes 480 * 4 = 1920 bytes and the memory 1920 *
    // 800 = 1536000, which is also the size of the backing file.
    EXPECT_EQ("xres=480\nyres=800\nxres_virtual=480\nyres_virtual=800\nbits_per_pixel=32\n"
              "line_length=1920\nsmem_len=1536000\n"
              "other_ioctl=-1 Inappropriate ioctl for device\n"
              "dup_ioctl=480\n"
            + hash_lines("pixels", pixels),
        output.standard_output);
}

TEST_F(DevsimTest, SixteenBitFramebufferHasItsOwnLineLength)
{
    std::string backing = write_file("fb.raw", pattern_bytes(320 * 240 * 2));
    sim_process_output output = probe("/dev/fb0=fb:320x240x16:" + backing, "fb", "/dev/fb0");
    // 320 pixels of 2 bytes make 640 a line, and 240 lines make 153600.
    EXPECT_NE(std::string::npos, output.standard_output.find("line_length=640\nsmem_len=153600\n"))
        << output.standard_output;
}

TEST_F(DevsimTest, FileDeviceReadsAndWritesTheBackingFile)
{
    std::string content = pattern_bytes(70000);
    std::string backing = write_file("p3.img", content);
    sim_process_output output
        = probe("/dev/block/mmcblk0p3=file:" + backing, "file", "/dev/block/mmcblk0p3");
    // Both hashes are of the original content, so the child must do its two reads before it
    // writes.
    EXPECT_EQ(hash_lines("open", content) + "lseek_end=70000\n"
            + "fb_ioctl=-1 Inappropriate ioctl for device\n" + hash_lines("fopen", content)
            + "write=ok\n" + "stat=0 size=70000 access=0\n",
        output.standard_output);
    // The write replaces the first four bytes, which were 0, 7, 14 and 21, and must leave the rest
    // and the length as they were.
    EXPECT_EQ("MARK" + content.substr(4), read_file(backing));
}

TEST_F(DevsimTest, OtherPathsPassThrough)
{
    std::string plain = write_file("plain.txt", "hello");
    std::string table = "/dev/graphics/fb0=fb:480x800x32:" + write_file("fb.raw", "x");
    EXPECT_EQ(hash_lines("open", "hello") + "fb_ioctl=-1 Inappropriate ioctl for device\n",
        probe(table, "plain", plain).standard_output);
    // fb1 differs from the configured fb0 in its last character only and must reach the real
    // system, which is expected to have no such node. In this mode the child exits with 0 after a
    // failed open; the fb mode in the next test exits with 1.
    EXPECT_EQ("open=No such file or directory\n",
        probe(table, "plain", "/dev/graphics/fb1").standard_output);
}

TEST_F(DevsimTest, MissingBackingFileFailsTheOpenAndBadEntriesAreReported)
{
    // A semicolon separates the entries. The first is well formed but its backing file is never
    // created; the second names a kind the library does not know.
    sim_process_output output
        = probe("/dev/graphics/fb0=fb:480x800x32:" + directory_ + "/absent;/dev/x=tty:1", "fb",
            "/dev/graphics/fb0", 1);
    EXPECT_EQ("open=No such file or directory\n", output.standard_output);
    EXPECT_NE(std::string::npos,
        output.standard_error.find("zjx_devsim: ignoring entry \"/dev/x=tty:1\": unknown kind"))
        << output.standard_error;
}

TEST_F(DevsimTest, PanelPrivateRequestsCopyTheScreenWhileLit)
{
    std::string pixels = pattern_bytes(64 * 32 * 4);
    std::string backing = write_file("fb.raw", pixels);
    EXPECT_EQ("backlight=0 level=1\ncopy=0\n" + hash_lines("screen", pixels),
        probe("/dev/graphics/fb0=fb:64x32x32:" + backing, "panel", "/dev/graphics/fb0")
            .standard_output);
    // A short backing file reads black beyond its end; the level is the configured one.
    std::string half = pixels.substr(0, pixels.size() / 2);
    // This cuts the file to 4096 of the 8192 bytes the geometry needs. The table still gives
    // 64x32x32, so the copy keeps its full length.
    write_file("fb.raw", half);
    EXPECT_EQ("backlight=0 level=0\ncopy=0\n"
            + hash_lines("screen", half + std::string(half.size(), '\0')),
        probe("/dev/graphics/fb0=fb:64x32x32,backlight=0:" + backing, "panel", "/dev/graphics/fb0")
            .standard_output);
}

TEST_F(DevsimTest, InputDeviceAnswersItsVersionAndRecordsEvents)
{
    std::string backing = write_file("event1", "");
    EXPECT_EQ("version=0x10001\nwrite=16\nother_ioctl=-1 Inappropriate ioctl for device\n"
              "version=0x10001\nwrite=16\nother_ioctl=-1 Inappropriate ioctl for device\n",
        probe("/dev/input/event1=evdev:" + backing, "evdev", "/dev/input/event1").standard_output);
    // Two 16-byte records: 8 bytes of time left zero, a 16-bit type at 8, a 16-bit code at 10 and
    // a 32-bit value at 12. The second starts at 16, so its type is at 24 and its value, 2, at 28.
    // It must follow the first record, not overwrite it.
    std::string expected(32, '\0');
    expected[8] = 1;
    expected[12] = 1;
    expected[24] = 1;
    expected[28] = 2;
    EXPECT_EQ(expected, read_file(backing));
}

TEST_F(DevsimTest, UserInputDeviceTakesItsSetUpAndRecordsTheDeviceAndItsEvents)
{
    std::string backing = write_file("uinput", "");
    char expected_output[256];
    // The text is built at run time because the size of input_event depends on the word size and
    // UINPUT_VERSION on the kernel headers.
    snprintf(expected_output, sizeof(expected_output),
        "version=0 %d\nevbit=0 keybit=0\nrecord=%zu\ncreate=0\nevents=%zu\n"
        "other_ioctl=-1 Inappropriate ioctl for device\ndestroy=0\n",
        UINPUT_VERSION, sizeof(uinput_user_dev), 2 * sizeof(input_event));
    EXPECT_EQ(expected_output,
        probe("/dev/uinput=uinput:" + backing, "uinput", "/dev/uinput").standard_output);
    // The backing file holds the device record, then the two events as written.
    std::string recorded = read_file(backing);
    // Fatal on a mismatch, since the copies below would otherwise read past the end of the string.
    ASSERT_EQ(recorded.size(), sizeof(uinput_user_dev) + 2 * sizeof(input_event));
    uinput_user_dev device{};
    memcpy(&device, recorded.data(), sizeof(device));
    EXPECT_STREQ(device.name, "probe-keys");
    EXPECT_EQ(device.id.bustype, BUS_VIRTUAL);
    input_event key{};
    memcpy(&key, recorded.data() + sizeof(device), sizeof(key));
    EXPECT_EQ(key.type, EV_KEY);
    EXPECT_EQ(key.code, KEY_BACK);
    EXPECT_EQ(key.value, 1);
}

TEST_F(DevsimTest, TestLogDeviceDeliversRecordsFromItsFifo)
{
    std::string fifo = directory_ + "/uvdlog";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // On Linux, opening a FIFO with O_RDWR does not wait for a reader. The descriptor must stay
    // open until the child has finished: a FIFO drops its buffered data once nobody holds it open.
    int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const uint32_t record[5] = {2, 77, 1, 300, 500};
    ASSERT_EQ(20, write(writer, record, sizeof(record)));
    EXPECT_EQ("mask=0\nwait=0 record=2,77,1,300,500\n",
        probe("/dev/wrq_uvd_log=testlog:" + fifo, "testlog", "/dev/wrq_uvd_log").standard_output);
    close(writer);
}

TEST_F(DevsimTest, FifoModeAndProgramPathsAndTableFile)
{
    // Only the name is chosen here. The child's mkfifo on /data/conup has to create the FIFO at
    // this path, and the stat below looks for it there.
    std::string fifo = directory_ + "/conup";
    // The table from a file, one entry a line.
    std::string table
        = write_file("table", "/data/conup=file:" + fifo + "\n/system/xbin/sh=file:/bin/sh\n");
    EXPECT_EQ("mkfifo=0\nchmod=0\nstat=0 fifo=1 mode=640\n",
        probe("@" + table, "fifo", "/data/conup").standard_output);
    struct stat status { };
    ASSERT_EQ(0, stat(fifo.c_str(), &status));
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ("ran\nstatus=0\n", probe("@" + table, "exec", "/system/xbin/sh").standard_output);
}

} // namespace
