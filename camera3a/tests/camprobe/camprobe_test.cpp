// The camera test program's command line (help, confirmations, refused values, unknown
// options that stop the parse) and its capture-file writer (whole files under the final name
// only, never through a symbolic link, mode 0644).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "camprobe_files.h"
#include "sim_process.h"
#include "zjx/testing/scratch_dir.h"

namespace {

struct run_result {
    int status;
    std::string output;
};

constexpr int kRunLimitMs = 10000;

// Runs camprobe with the arguments (no camera: start-up stops at the camera device), its
// standard error merged into its output; a run past the limit is killed and fails the test.
run_result run(const std::string& arguments)
{
    sim_process_options options;
    options.argv
        = {"/bin/sh", "-c", "exec " + std::string(getenv("CAMPROBE")) + " " + arguments + " 2>&1"};
    run_result r = {-1, ""};
    sim_process process;
    if (int error = sim_process_start(options, &process); error != 0) {
        ADD_FAILURE() << "camprobe " << arguments << " did not start: " << strerror(-error);
        return r;
    }
    sim_process_output out;
    (void)sim_process_finish(&process, kRunLimitMs, &out);
    r.output = out.standard_output;
    if (out.timed_out) {
        ADD_FAILURE() << "camprobe " << arguments << " still ran after " << kRunLimitMs
                      << " ms and was killed; its output so far:\n"
                      << r.output;
        return r;
    }
    r.status = WIFEXITED(out.wait_status) ? WEXITSTATUS(out.wait_status) : -1;
    return r;
}

TEST(CamprobeCommandLine, HelpPrintsUsageAndEveryOptionThenExits)
{
    run_result r = run("--help");
    EXPECT_EQ(0, r.status) << r.output;
    for (const char* text :
        {"Usage: camprobe", "  device_name              Camera device", "Preview options:",
            "  -r | --rotate            LCD rotation in degree. (default is 0)", "Capture options:",
            "       --mode              Set Capture Mode: HQ or HP (default is HQ)",
            "0 - OFF, 1 - ON, 2 - AUTO, 3 - REDEYE",
            "       --core_quit         Exit with core quit",
            "       --ae_mode           Set AE Mode.\n               0 - "
            "ICAM_EXPOSURE_MODE_EXP_AUTO\n",
            "              10 - ICAM_WHITE_BALANCE_MODE_WB_HORIZON\n",
            "               9 - ICAM_FOCUS_MODE_AF_CONTINUOUS_EXTENDED\n",
            "              13 - ICAM_SCENE_MODE_AUTO\n",
            "       --vf_mode           Set View Finder Mode.\n               0 - "
            "ICAM_VFMODE_STILL_CAPTURE\n               1 - ICAM_VFMODE_VIDEO_RECORD\n",
            "Environment variable: ZQTDBG_TEST_DU3V"})
        EXPECT_NE(std::string::npos, r.output.find(text)) << text;
    EXPECT_EQ(std::string::npos, r.output.find("could not open the cam device")) << "no start-up";
}

TEST(CamprobeCommandLine, OptionsConfirmRefuseAndStopAtUnknown)
{
    struct row {
        const char* arguments;
        const char* expected;
        const char* absent;
    } rows[] = {
        {"-x 320 -y 240", "Select preview hight: 240", nullptr},
        {"-z 5", "Select zoom coefficient: X=4.0, Y=4.0", nullptr},
        {"--zoomx 0.5", "Select zoom coefficient: X=1.0", nullptr},
        {"--mode HP", "Select capture mode: High Performance", nullptr},
        {"--mode xx -x 320", "Unknow shotmill mode: xx", "Select preview width"},
        {"--iso 400", "Select setting: ISO = 400", nullptr},
        {"--iso 300 -x 320", "ISO value 300 is invalid", "Select preview width"},
        {"-x 320 --bogus -y 240", "Unknown option: --bogus", "Select preview hight"},
        {"--ipp", "Image Post Process save parameters : Enabled", nullptr},
        {"/dev/video9", "Select device driver: /dev/video9", nullptr},
    };
    for (const row& r : rows) {
        run_result got = run(r.arguments);
        EXPECT_NE(std::string::npos, got.output.find(r.expected)) << r.arguments << "\n"
                                                                  << got.output;
        if (r.absent) {
            EXPECT_EQ(std::string::npos, got.output.find(r.absent)) << r.arguments;
        }
        // Start-up goes on after the options and stops at the missing camera.
        EXPECT_NE(std::string::npos, got.output.find("ERROR - could not open the cam device"))
            << r.arguments;
        EXPECT_EQ(255, got.status) << r.arguments;
    }
}

TEST(CamprobeFiles, WholeFileUnderTheFinalNameWithNarrowMode)
{
    zjx::testing::ScratchDir dir("camprobe_files");
    std::string path = dir.file("img0.yuv");
    const std::string data(100000, 'y');
    ASSERT_EQ(
        int(data.size()), camprobe_write_frame_to_file(path.c_str(), data.data(), data.size()));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(data, std::string(std::istreambuf_iterator<char>(in), {}));
    // Only the final file: no temporary left beside it.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.path().filename().string().rfind("img0.yuv", 0) == 0;
    EXPECT_EQ(1u, entries);

    // A symbolic link at the final name is replaced, its target left alone.
    std::string target = dir.write("target", "keep");
    std::string link = dir.file("img1.raw");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(3, camprobe_write_frame_to_file(link.c_str(), "new", 3));
    std::ifstream kept(target);
    EXPECT_EQ("keep", std::string(std::istreambuf_iterator<char>(kept), {}));
    struct stat lst;
    ASSERT_EQ(0, lstat(link.c_str(), &lst));
    EXPECT_TRUE(S_ISREG(lst.st_mode));

    // A folder that does not exist: -1 and nothing written.
    std::string missing = dir.file("none/img2.raw");
    EXPECT_EQ(-1, camprobe_write_frame_to_file(missing.c_str(), "x", 1));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(CamprobeFiles, CaptureFileNames)
{
    char name[64];
    camprobe_file_name(name, sizeof name, 3, "_ShotMill.mknote");
    EXPECT_STREQ("img3_ShotMill.mknote", name);
}

// The post-processing text: version 2 lists the twenty values under their labels (the
// thirteenth label one blank short), version 1 and unknown versions name themselves alone.
TEST(CamprobeFiles, PostProcessingParametersAsText)
{
    uint16_t values[20];
    for (int i = 0; i < 20; ++i)
        values[i] = uint16_t(i + 1);
    values[19] = 65535; // printed unsigned
    const std::string v2 = camprobe_ipp_text(2, values);
    EXPECT_EQ(0u, v2.find("IPP Parameters V1.9\tEdge Enhancement Strength       = 1\t"));
    EXPECT_NE(std::string::npos, v2.find("\tHighFreqCbNoiseFilterStrength   = 9\t"));
    EXPECT_NE(std::string::npos, v2.find("\tMidFreqCrNoiseFilterStrength    = 11\t"));
    EXPECT_NE(std::string::npos, v2.find("\tShadingVertParam1              = 13\t"));
    EXPECT_NE(std::string::npos, v2.find("\tShadingVertParam2               = 14\t"));
    const std::string last = "\tRatioDownsampleCbCr             = 65535";
    EXPECT_EQ(v2.size() - last.size(), v2.rfind(last)) << "the last item ends the text";
    EXPECT_EQ(20, std::count(v2.begin(), v2.end(), '\t'));
    EXPECT_EQ(std::string::npos, v2.find('\n'));
    EXPECT_EQ("IPP Parameters V1.8", camprobe_ipp_text(1, values));
    EXPECT_EQ(33u, camprobe_ipp_text(0, values).size());
    EXPECT_EQ("IPP Parameters of unknown version", camprobe_ipp_text(3, values));
}

} // namespace
