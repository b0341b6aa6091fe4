// kelvard as a program: started with its command line and environment, driven over its two
// mailboxes by a client that writes frames in the protocol's exact layout, against the
// simulated OMAP3 ISP camera. The test process and its children live in a private mount
// namespace, so the server's fixed paths ("/etc/vadazed/du3v.conf", the mailbox folder)
// are private to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dtp_author.h"
#include "icam_client.h"
#include "isp_scene.h"
#include "sim_process.h"
#include "private_root.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

namespace {

class PrivateRoot : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string error = enter_private_root();
        ASSERT_EQ(error, "") << "private mount namespace";
    }
};
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new PrivateRoot);

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file that another process only appends to (the server's debug log, the simulator's
// record), read as far as it has grown since the last look: the long runs look at both after
// every frame, and reading them whole each time would cost more with every frame.
class GrowingFile {
public:
    explicit GrowingFile(std::string path = "") : path_(std::move(path)) { }

    // Everything written so far.
    const std::string& text()
    {
        refresh();
        return text_;
    }
    // Occurrences of `what` so far; each is counted once however often this is asked.
    size_t count(const std::string& what)
    {
        refresh();
        auto& [from, n] = counts_[what];
        for (size_t at = text_.find(what, from); at != std::string::npos;
             at = text_.find(what, at + 1))
            ++n;
        from = text_.size() >= what.size() ? text_.size() - what.size() + 1 : 0;
        return n;
    }
    // Calls `line` for every whole line added since the last call.
    template <typename Line> void each_new_line(Line line)
    {
        refresh();
        for (size_t end = text_.find('\n', lines_done_); end != std::string::npos;
             end = text_.find('\n', lines_done_)) {
            line(std::string_view(text_).substr(lines_done_, end - lines_done_));
            lines_done_ = end + 1;
        }
    }

private:
    void refresh()
    {
        int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        char buffer[65536];
        for (;;) {
            ssize_t n = pread(fd, buffer, sizeof(buffer), off_t(text_.size()));
            if (n <= 0)
                break;
            text_.append(buffer, size_t(n));
        }
        close(fd);
    }

    std::string path_;
    std::string text_;
    std::map<std::string, std::pair<size_t, size_t>> counts_; // where to look on, count
    size_t lines_done_ = 0;
};

// Waits for `done` within a bound.
template <typename Done> bool wait_for(Done done)
{
    return zjx::testing::wait_until(done, std::chrono::seconds(10));
}

class Kelvard : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = scratch_.path();
        log_ = scratch_.file("dbg.log");
        log_file_ = GrowingFile(log_);
        record_ = GrowingFile(dir_ + "/isp.log");
        unlink("/etc/vadazed/du3v.conf");
    }
    void TearDown() override
    {
        if (server_.pid > 0) {
            kill(server_.pid, SIGKILL);
            sim_process_output out;
            sim_process_finish(&server_, 5000, &out);
            if (getenv("KELVARD_STDERR"))
                fprintf(stderr, "%s", out.standard_error.c_str());
        }
        if (client_open_)
            icam_client_close(&client_);
    }

    // Starts kelvard; its debug output goes to log_ with the message trace on.
    void start(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        sim_process_options options;
        options.argv = {getenv("KELVARD")};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.environment = env;
        bool has_options = false;
        for (const auto& e : env)
            has_options |= e.rfind("ZQTDBG_KELVARD=", 0) == 0;
        if (!has_options)
            options.environment.push_back("ZQTDBG_KELVARD=--dbgstd=" + log_ + " --debug=core+msg");
        ASSERT_EQ(sim_process_start(options, &server_), 0);
    }

    void open_client(const std::string& device)
    {
        ASSERT_EQ(icam_client_open(&client_, device.c_str(), 10000), 0);
        client_open_ = true;
    }

    // One request and its reply's status (-2: no reply).
    int call(uint32_t id, uint32_t word = 0, uint32_t payload_size = 0)
    {
        uint8_t payload[4];
        icam_put_u32(payload, word);
        icam_mbox_frame reply{};
        if (icam_client_call(&client_, id, payload, payload_size, &reply) != 0)
            return -2;
        EXPECT_EQ(reply.header.id, id) << "a reply answers its own request";
        return reply.header.status;
    }

    // Ends the server through RELEASE with the exit word and checks it ends by itself.
    sim_process_output release_and_exit()
    {
        EXPECT_EQ(call(ICAM_CMD_RELEASE, 1, 4), 0);
        sim_process_output out;
        int code = sim_process_finish(&server_, 10000, &out);
        server_.pid = -1;
        EXPECT_FALSE(out.timed_out);
        EXPECT_EQ(code, 0) << out.standard_error;
        return out;
    }

    sim_process_output finish(int timeout_ms = 10000)
    {
        sim_process_output out;
        sim_process_finish(&server_, timeout_ms, &out);
        server_.pid = -1;
        return out;
    }

    zjx::testing::ScratchDir scratch_{"kelvard"};
    std::string dir_, log_;
    GrowingFile log_file_, record_; // the server's debug log, the simulator's record
    sim_process server_;
    icam_client client_{};
    bool client_open_ = false;
};

std::string mailbox(const std::string& device, const char* suffix)
{
    char path[129];
    osal_mailbox_name_create(path, sizeof(path), device.c_str(), suffix);
    return path;
}

TEST_F(Kelvard, UnloadedServerAnswersAndEndsOnRelease)
{
    start({"/dev/spine_a"});
    open_client("/dev/spine_a");
    struct stat st { };
    ASSERT_EQ(stat(mailbox("/dev/spine_a", ICAM_MBOX_SUFFIX_FW).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    EXPECT_EQ(call(0), -1);
    EXPECT_EQ(call(16), -1);
    EXPECT_EQ(call(ICAM_CMD_START_AEWB), -1);
    // A statistics notice left over in UNLOAD gets no reply: the next answer is RELEASE's own.
    icam_mbox_frame notice{};
    notice.header.id = ICAM_CMD_AEWB_STAT_READY;
    notice.header.payload_size = ICAM_EVENT_SIZE;
    ASSERT_EQ(icam_client_send_raw(&client_, &notice, sizeof(notice)), 0);
    EXPECT_EQ(call(ICAM_CMD_RELEASE, 0, 4), 0);
    // The maker note is refused with the single failure reply.
    uint8_t note[ICAM_MAKERNOTE_FULL_SIZE];
    EXPECT_EQ(icam_client_read_makernote(&client_, note), -1);
    // A cut frame is dropped; the next whole request is served in step.
    uint8_t junk[100] = {1};
    ASSERT_EQ(icam_client_send_raw(&client_, junk, sizeof(junk)), 0);
    EXPECT_EQ(call(ICAM_CMD_STOP_AEWB), -1);
    // A header claiming more payload than a frame holds is answered -1 with no payload.
    icam_mbox_frame oversized{};
    oversized.header.id = ICAM_CMD_RELEASE;
    oversized.header.payload_size = 5000;
    ASSERT_EQ(icam_client_send_raw(&client_, &oversized, sizeof(oversized)), 0);
    icam_mbox_frame reply{};
    ASSERT_EQ(icam_client_read_reply(&client_, &reply), 0);
    EXPECT_EQ(reply.header.status, -1);
    EXPECT_EQ(reply.header.payload_size, 0u);
    // INIT without a configuration file fails and leaves the server unloaded.
    EXPECT_EQ(call(ICAM_CMD_INIT), -1);
    EXPECT_EQ(call(ICAM_CMD_STOP_AEWB), -1);
    release_and_exit();
    std::string log = read_file(log_);
    EXPECT_NE(log.find("Receive message id=  13;"), std::string::npos) << log;
    EXPECT_NE(log.find("Can't load configuration file"), std::string::npos);
    // The named pipes stay for the next start.
    EXPECT_EQ(access(mailbox("/dev/spine_a", ICAM_MBOX_SUFFIX_APP).c_str(), F_OK), 0);
}

TEST_F(Kelvard, CommandLineAndEnvironment)
{
    start({"--help"});
    sim_process_output out = finish();
    EXPECT_FALSE(out.timed_out);
    EXPECT_NE(read_file(log_).find("Usage: kelvard [--manifest]"), std::string::npos);
    EXPECT_NE(access(mailbox("/dev/video5", ICAM_MBOX_SUFFIX_FW).c_str(), F_OK), 0)
        << "help creates no mailbox";

    start({}, {"ZQTDBG_KELVARD=--dbgstd=out --dbg"});
    out = finish();
    EXPECT_NE(
        out.standard_output.find("table with ENABLED debug level variables"), std::string::npos);
    // Every module's debug variable is found in the program's section, the HAL's included,
    // under the short name that "--debug" takes: the server's whole set of modules.
    auto row = [](const char* name) {
        return "\n" + (name + std::string(14 - strlen(name), ' ')) + "| ";
    };
    for (const char* name : {"main", "cmdline", "auxcmddbg", "auxcmdprs", "core", "platform",
             "fwmngr", "clsae", "clsawb", "clseff", "clsfocus", "clsscene", "clstun", "clsgbce",
             "clsface", "clsflicker", "ifconv", "fwaezqtdtp", "flickerfw", "fwawbfw",
             "fwawbzqt2dtp", "fweff", "fweffzqtdtp", "fwscene", "fwscenezqtdtp", "fwtun",
             "fwtunsel", "fwtundtp", "facesfw", "facesalgfw", "fwfacesdtp", "HLLCfw", "HLLCthr",
             "HLLCapi", "HLLCVoiceAPI", "HLLCPiezoAPI", "HLLCPiezoPos", "HLLCPiezoSmart",
             "fwdtpsrv", "drvgnrl", "HALMNGR", "HALLens", "HALFlash", "HALEEprom", "HALMedia",
             "HALBuffer", "HALIPIPE", "HALEVENTS", "HALSTAT", "HALUTL", "HALIPIPEC", "halmedv4l",
             "halbufv4l", "halcamsen", "hallenrel", "hallenabs", "hallencus", "halcamdummy",
             "haleepdummy", "HALIPIPEP", "halcamisp", "halcamevn", "halmedrsz", "halbufrsz",
             "halmedprvrsz", "halbufprvrsz", "halvirt", "halimx072", "haldw9716", "haleepimx072",
             "halcamled", "halflashadp", "osalmsg", "fwaealg", "facesalg"})
        EXPECT_NE(out.standard_output.find(row(name)), std::string::npos) << name;
    // The exposure core's three modules share one name and description.
    size_t exposure_rows = 0;
    for (size_t at = out.standard_output.find(row("fwaealg") + "AE Algorithm - Algo ");
         at != std::string::npos;
         at = out.standard_output.find(row("fwaealg") + "AE Algorithm - Algo ", at + 1))
        ++exposure_rows;
    EXPECT_EQ(exposure_rows, 3u);
    EXPECT_NE(access(mailbox("/dev/video5", ICAM_MBOX_SUFFIX_FW).c_str(), F_OK), 0);

    // An unknown option is reported and the server still serves the default device.
    start({"--nosuch"});
    open_client("/dev/video5");
    out = release_and_exit();
    EXPECT_NE(out.standard_output.find("Unknown option: --nosuch"), std::string::npos);
}

TEST_F(Kelvard, ManifestLinesThenServes)
{
    start({"--manifest", "/dev/spine_m"});
    open_client("/dev/spine_m");
    sim_process_output out = release_and_exit();
    EXPECT_EQ(out.standard_output.find("Select manifest\n"), 0u) << out.standard_output;
    size_t lines = 0;
    for (size_t at = out.standard_output.find("MANIFEST: "); at != std::string::npos;
         at = out.standard_output.find("MANIFEST: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
}

TEST_F(Kelvard, RemoteDebugControlSwitchesTheOutput)
{
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    std::string remote_log = dir_ + "/remote.log";
    // The port stands before "--dbgremote": the thread takes it as it is when it starts.
    start({"--dbgport=" + std::to_string(ntohs(address.sin_port)), "--dbgremote", "/dev/spine_r"},
        {"ZQTDBG_KELVARD=--debug=core-msg"});
    open_client("/dev/spine_r");
    std::string datagram = "--debug=core+msg --dbgstd=" + remote_log + "\n";
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    bool switched = wait_for([&] {
        sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
            sizeof(address));
        if (call(0) != -1)
            return true; // no answer: end the wait, the check below fails
        return read_file(remote_log).find("Receive message id=   0;") != std::string::npos;
    });
    close(s);
    ASSERT_TRUE(switched);
    EXPECT_NE(read_file(remote_log).find("Receive message id=   0;"), std::string::npos)
        << finish().standard_error;
    release_and_exit();
}

// Bytes waiting in a named pipe.
int pending_bytes(int fd)
{
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// Writes `count` requests of `id` and never reads a reply; each write may wait at most a
// few seconds for room in the request mailbox.
bool send_without_reading(int fd, uint32_t id, int count)
{
    icam_mbox_frame request{};
    request.header.id = id;
    for (int i = 0; i < count; ++i) {
        request.header.reserved = 0x5000u + uint32_t(i);
        if (!zjx::testing::wait_until(
                [&] { return write(fd, &request, sizeof(request)) == ssize_t(sizeof(request)); },
                std::chrono::seconds(5)))
            return false;
    }
    return true;
}

TEST_F(Kelvard, ClientThatStopsReadingHoldsNeitherTheServerNorTheNextClient)
{
    start({"/dev/spine_h"});
    // The stalled client: its own descriptor on the request mailbox, and no reader.
    std::string requests = mailbox("/dev/spine_h", ICAM_MBOX_SUFFIX_FW);
    int stalled = -1;
    ASSERT_TRUE(zjx::testing::wait_until([&] {
        return (stalled = open(requests.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
    }));
    // Far more requests than the reply mailbox holds: the server keeps taking them.
    ASSERT_TRUE(send_without_reading(stalled, ICAM_CMD_READSTATUS, 60))
        << "the server stopped taking requests";
    ASSERT_TRUE(zjx::testing::wait_until([&] { return pending_bytes(stalled) == 0; }))
        << "the server stopped taking requests";

    // The next client, with requests of the stalled one still queued ahead of its own: every
    // reply it takes answers its own request (call() checks the id).
    ASSERT_TRUE(send_without_reading(stalled, ICAM_CMD_READSTATUS, 12));
    open_client("/dev/spine_h");
    EXPECT_EQ(call(ICAM_CMD_STOP_AEWB), -1);
    EXPECT_EQ(call(ICAM_CMD_RELEASE, 0, 4), 0);
    EXPECT_EQ(call(0), -1);
    close(stalled);
    release_and_exit();
    EXPECT_NE(read_file(log_).find("unread replies dropped"), std::string::npos);
}

// No server reads the request mailbox: every call fails within the client's time-out (here
// 10 s of protocol time, run 500 times faster: 20 ms), also once the mailbox is full. A wait
// in real rather than protocol time would take 10 s, one without a bound for ever.
TEST_F(Kelvard, WithoutAServerEveryCallEndsInItsTime)
{
    zjx::testing::FastClock fast(500);
    open_client("/dev/spine_none");
    for (int i = 0; i < 24; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(call(ICAM_CMD_READSTATUS), -2) << "call " << i;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << "call " << i;
    }
}

// The simulated camera: video node, sensor and ISP nodes of the device simulator, the
// server's configuration naming them, and one DTP file for the camera's group.
class KelvardCamera : public Kelvard {
protected:
    void SetUp() override
    {
        Kelvard::SetUp();
        trigger_ = dir_ + "/isp.trigger";
        ASSERT_EQ(mkfifo(trigger_.c_str(), 0600), 0);
        describe("");
        std::ofstream(dir_ + "/table")
            << "/dev/video0=isp:" << dir_ << "/camera.conf\n/dev/video1=isp:" << dir_
            << "/camera.conf\n/dev/video3=isp:" << dir_ << "/camera.conf\n";
        write_dtp(dir_ + "/camera.dtp", 20401);
        configure("/dev/video0", dir_ + "/camera.dtp");
    }

    // `video_extra`: further lines of the video node (where the HAL subscribes its events).
    void describe(const std::string& video_extra)
    {
        std::ofstream(dir_ + "/camera.conf")
            << "record " << dir_ << "/isp.log\ntrigger " << trigger_
            << "\nstat aewb 8192\nstat af 4096\n"
            << "device /dev/video0\ncard omap3isp/v4l2/none/none\npixfmt UYVY\nformat UYVY 640 "
               "480\n"
               "cropcap 0 0 640 480\ncrop 0 0 640 480\nparm 1 30\n"
            << video_extra
            << "device /dev/video1\ncard omap3isp/imx072/dw9716/rt8515\n"
               "device /dev/video3\ncard omap3isp/private/none/none\n";
    }

    void configure(const std::string& resizer, const std::string& dtp,
        const std::string& group = "omap3isp/v4l2/none/none")
    {
        std::ofstream("/etc/vadazed/du3v.conf")
            << "[VFinder]\nH3A_SIZE_WIDTH = 12\n[HAL_VFinder]\nVIDEO = /dev/video0\nSENSOR = "
               "/dev/video1\n"
               "LENS = SENSOR\nFLASH = SENSOR\nCCDC = /dev/video3\nAEWB = CCDC\nAF = CCDC\nHIST = "
               "CCDC\n"
               "PREVIEWER = CCDC\nRESIZER = "
            << resizer << "\n[" << group << "]\nDTP = " << dtp << "\n";
    }

    // A little-endian DTP file of the given format version: an empty exposure record and the
    // flicker record that a camera cannot do without.
    static void write_dtp(const std::string& path, uint32_t version)
    {
        std::vector<uint8_t> image(64 + 32 + 4 + 32 + 10, 0);
        image[0] = 1;
        memcpy(&image[1], "DTP", 3);
        icam_put_u32(&image[8], version);
        icam_put_u32(&image[56], 2);
        icam_put_u32(&image[60], uint32_t(image.size()));
        image[64] = 3;    // exposure
        image[67] = 0xFF; // every camera mode
        image[84] = 1;    // record version
        icam_put_u32(&image[92], 4);
        uint8_t* flicker = &image[100];
        flicker[0] = 12; // flicker
        flicker[2] = 1;
        flicker[3] = 0xFF;
        icam_put_u32(flicker + 4, 1);
        flicker[20] = 1;
        icam_put_u32(flicker + 28, 10);
        const uint8_t words[10] = {0xE8, 0x03, 1, 0, 0, 0, 3, 0, 2, 0}; // 1000; R, G1, G2, B
        memcpy(flicker + 32, words, sizeof(words));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }

    // `levels`: the core's debug levels, the message trace by default.
    void start_camera_server(const std::string& levels = "msg")
    {
        start({"/dev/video0"},
            {"LD_PRELOAD=" + std::string(getenv("ZJX_DEVSIM_PRELOAD")),
                "ZJX_DEVSIM=@" + dir_ + "/table",
                "ZQTDBG_KELVARD=--dbgstd=" + log_ + " --debug=core+" + levels});
        open_client("/dev/video0");
    }

    // Raises AEWB frames through the simulator's trigger FIFO.
    bool raise_frames(int count, const char* word = "aewb")
    {
        int fd = -1;
        wait_for([&] { return (fd = open(trigger_.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
        if (fd < 0)
            return false;
        std::string text;
        for (int i = 0; i < count; ++i)
            text += std::string(word) + "\n";
        bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        return ok;
    }

    size_t count_in_log(const std::string& what) { return log_file_.count(what); }

    std::string trigger_;
};

TEST_F(KelvardCamera, PreviewStatisticsReachTheMainLoop)
{
    start_camera_server();
    EXPECT_EQ(call(ICAM_CMD_INIT), 0);
    EXPECT_EQ(call(ICAM_CMD_INIT), -1) << "INIT in a loaded state";
    EXPECT_EQ(call(ICAM_CMD_START_AEWB), 0) << read_file(log_);
    EXPECT_EQ(call(ICAM_CMD_START_AEWB), -1) << "already running";
    EXPECT_EQ(call(ICAM_CMD_CAF_STOP), -1);
    EXPECT_EQ(call(16), -1);

    // One statistics buffer per type: each frame is raised once the previous one was served.
    const std::string notice = "Receive message id=  13;";
    for (size_t frame = 1; frame <= 3; ++frame) {
        ASSERT_TRUE(raise_frames(1));
        ASSERT_TRUE(wait_for([&] { return count_in_log(notice) >= frame; })) << read_file(log_);
    }
    // Each notice was served in order: the filled buffer was taken from the ISP.
    EXPECT_NE(read_file(dir_ + "/isp.log").find("VIDIOC_PRIVATE_ISP_AEWB_REQ"), std::string::npos);
    EXPECT_EQ(call(ICAM_CMD_READSTATUS), 0);
    uint8_t note[ICAM_MAKERNOTE_FULL_SIZE];
    EXPECT_EQ(icam_client_read_makernote(&client_, note), 0) << "every chunk arrives";
    EXPECT_EQ(call(0), -1) << "and the exchange stays in step";

    EXPECT_EQ(call(ICAM_CMD_STOP_AEWB), 0);
    size_t before = count_in_log(notice);
    ASSERT_TRUE(raise_frames(2));
    EXPECT_EQ(call(0), -1); // a round trip after the frames: any notice would have come first
    EXPECT_EQ(count_in_log(notice), before) << "no notices once the AEWB event is unregistered";
    EXPECT_EQ(call(ICAM_CMD_RELEASE, 0, 4), 0);
    EXPECT_EQ(call(ICAM_CMD_STOP_AEWB), -1) << "unloaded again";
    release_and_exit();
}

// The reply of each record command on a loaded server: its id, the size of its record, the
// face boxes handed back as sent, and the maker note in chunks of 960 bytes in offset order.
TEST_F(KelvardCamera, RepliesCarryTheirRecords)
{
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0) << read_file(log_);
    struct Case {
        uint32_t id, request_size, reply_size;
    };
    for (const Case& c : {Case{ICAM_CMD_READSETTINGS, 0, ICAM_SETTINGS_SIZE},
             Case{ICAM_CMD_READSTATUS, 0, ICAM_STATUS_SIZE},
             Case{ICAM_CMD_WRITESETTINGS, ICAM_SETTINGS_SIZE, 0}}) {
        uint8_t payload[ICAM_SETTINGS_SIZE] = {};
        icam_mbox_frame reply{};
        ASSERT_EQ(icam_client_call(&client_, c.id, payload, c.request_size, &reply), 0);
        EXPECT_EQ(reply.header.id, c.id);
        EXPECT_EQ(reply.header.status, 0) << c.id;
        EXPECT_EQ(reply.header.payload_size, c.reply_size) << c.id;
    }
    // Twelve boxes claimed (ten counted): the record comes back as it was sent.
    uint8_t faces[ICAM_FACE_TRACKING_SIZE];
    for (uint32_t i = 0; i < sizeof(faces); ++i)
        faces[i] = uint8_t(i * 7 + 3);
    faces[0] = 1;
    faces[1] = 12;
    icam_put_u32(faces + 4, 1);
    icam_put_u32(faces + 8, 2);
    icam_mbox_frame reply{};
    ASSERT_EQ(icam_client_call(&client_, ICAM_CMD_FACE_TRACKING, faces, sizeof(faces), &reply), 0);
    EXPECT_EQ(reply.header.id, ICAM_CMD_FACE_TRACKING);
    EXPECT_EQ(reply.header.status, 0);
    EXPECT_EQ(reply.header.payload_size, ICAM_FACE_TRACKING_SIZE);
    EXPECT_EQ(memcmp(reply.payload, faces, sizeof(faces)), 0);

    uint8_t note[ICAM_MAKERNOTE_FULL_SIZE] = {};
    icam_mbox_frame request{};
    request.header.id = ICAM_CMD_READ_MAKERNOTE;
    ASSERT_EQ(icam_client_send_raw(&client_, &request, sizeof(request)), 0);
    for (uint32_t offset = 0; offset < ICAM_MAKERNOTE_FULL_SIZE; offset += 960) {
        ASSERT_EQ(icam_client_read_reply(&client_, &reply), 0) << offset;
        EXPECT_EQ(reply.header.id, ICAM_CMD_READ_MAKERNOTE);
        EXPECT_EQ(reply.header.status, 0);
        EXPECT_EQ(reply.header.payload_size, ICAM_MBOX_PAYLOAD_SIZE);
        icam_makernote_chunk chunk = icam_makernote_chunk_read(reply.payload);
        EXPECT_EQ(chunk.full_size, 16480u);
        EXPECT_EQ(chunk.offset, offset);
        EXPECT_EQ(chunk.chunk_size, offset == 16320 ? 160u : 960u);
        if (chunk.chunk_size <= 960 && offset + chunk.chunk_size <= sizeof(note))
            memcpy(note + offset, chunk.data, chunk.chunk_size);
    }
    EXPECT_EQ(call(0), -1) << "no chunk beyond the eighteenth";
    // The server's note: the header, the still-capture sections (GBCE and the generator's,
    // from 10768) and the spare tail are left zero; the exposure's section is filled.
    auto zero = [&](size_t from, size_t to) {
        return std::all_of(note + from, note + to, [](uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(zero(0, 128));
    EXPECT_TRUE(zero(10768, sizeof(note)));
    EXPECT_FALSE(zero(128, 400)) << "the exposure's section";
    release_and_exit();
}

// The traces of the record commands: the settings written, field by field in their groups and
// as bytes, the status read, and each maker-note chunk.
TEST_F(KelvardCamera, RecordCommandsTraceTheirRecords)
{
    start_camera_server("msg,1-3,7");
    ASSERT_EQ(call(ICAM_CMD_INIT), 0) << read_file(log_);
    uint8_t settings[ICAM_SETTINGS_SIZE] = {};
    icam_put_u32(settings + 0, 2); // ae.mode
    settings[12] = uint8_t(-3);    // ae.compensation
    settings[26] = 15;             // ae.frame_rate, not printed
    settings[36] = 0x34;           // ae.exposure_win_height 0x1234
    settings[37] = 0x12;
    settings[65] = 200;              // awb.gain_red_max
    icam_put_u32(settings + 84, 5);  // caf.spot_weighting
    settings[127] = uint8_t(-100);   // general.contrast
    icam_put_u32(settings + 140, 2); // general.ft.caf
    icam_mbox_frame reply{};
    ASSERT_EQ(
        icam_client_call(&client_, ICAM_CMD_WRITESETTINGS, settings, ICAM_SETTINGS_SIZE, &reply),
        0);
    std::string log = read_file(log_);
    const std::string head
        = "=========================== Write: SICam_Settings ===========================\n";
    size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    size_t end = log.find(
        "=========================== Write: ICam_Settings ===========================\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string block = log.substr(at, end - at);
    size_t last = 0;
    for (const char* line : {"settings->AE Settings\n", "   settings->ae.mode = 2\n",
             "   settings->ae.compensation = -3\n", "   settings->ae.exposure_win_height = 4660\n",
             "settings->AWB Settings\n", "   settings->awb.gain_red_max = 200\n",
             " settings->AF Settings\n", " settings->General Settings\n",
             "   settings->general.contrast = -100\n", "   settings->general.ft.caf = 2\n",
             " settings->CAF Settings\n", "   settings->caf.spot_weighting = 5\n"}) {
        size_t found = block.find(line, last);
        EXPECT_NE(found, std::string::npos) << line << " in order in\n" << block;
        if (found != std::string::npos)
            last = found;
    }
    for (const char* unprinted : {"frame_rate", "manual_value", "manual_position", "vf_mode"})
        EXPECT_EQ(block.find(unprinted), std::string::npos) << unprinted;
    // The bytes, 16 a line: the ninth line holds bytes 128 to 143.
    EXPECT_NE(log.find(" 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(": 02 00 00 00 00 00 00 00 00 00 00 00 FD 00 00 00\n"), std::string::npos);

    ASSERT_EQ(icam_client_call(&client_, ICAM_CMD_READSTATUS, nullptr, 0, &reply), 0);
    ASSERT_EQ(reply.header.payload_size, ICAM_STATUS_SIZE);
    log = read_file(log_);
    const std::string rule = "=========================== ICam_Status===========================\n";
    at = log.find(rule);
    ASSERT_NE(at, std::string::npos) << log;
    end = log.find(rule, at + rule.size());
    ASSERT_NE(end, std::string::npos);
    const std::string status = log.substr(at, end - at);
    for (const std::string& line : {std::string(" ICam_Status.ae\n"),
             "   ICam_Status.ae.total_exposure = "
                 + std::to_string(int32_t(icam_get_u32(reply.payload + 24))) + "\n",
             std::string(" ICam_Status.awb\n"),
             "   ICam_Status.awb.color_temp = "
                 + std::to_string(int32_t(icam_get_u32(reply.payload + 76))) + "\n",
             std::string(" ICam_Status.af\n"), std::string("   ICam_Status.af.af_window = ")})
        EXPECT_NE(status.find(line), std::string::npos) << line << " in\n" << status;

    uint8_t note[ICAM_MAKERNOTE_FULL_SIZE];
    ASSERT_EQ(icam_client_read_makernote(&client_, note), 0);
    log = read_file(log_);
    for (const char* chunk :
        {"ICAM_CMD_READ_MAKERNOTE, full =  16480, offset =      0, size = 960 \n",
            "ICAM_CMD_READ_MAKERNOTE, full =  16480, offset =    960, size = 960 \n",
            "ICAM_CMD_READ_MAKERNOTE, full =  16480, offset =  16320, size = 160 \n"})
        EXPECT_NE(log.find(chunk), std::string::npos) << chunk;
    release_and_exit();
}

// The focus part of the settings reads back as written (before any write, the focus class's
// start spot, multi-normal): spot weighting through the focus spot table (a spot it does not hold is the multi-average one), the manual lens position as
// it was sent.
TEST_F(KelvardCamera, FocusSettingsReadBackAsWritten)
{
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0) << read_file(log_);
    auto read_settings = [&](uint8_t* settings) {
        icam_mbox_frame reply{};
        ASSERT_EQ(icam_client_call(&client_, ICAM_CMD_READSETTINGS, nullptr, 0, &reply), 0);
        ASSERT_EQ(reply.header.payload_size, ICAM_SETTINGS_SIZE);
        memcpy(settings, reply.payload, ICAM_SETTINGS_SIZE);
    };
    {
        uint8_t settings[ICAM_SETTINGS_SIZE];
        read_settings(settings);
        EXPECT_EQ(icam_get_u32(settings + 72), 1u) << "focus starts on the multi-normal spot";
    }
    struct Case {
        uint32_t spot, position, spot_back, position_back;
    };
    for (const Case& c :
        {Case{3, 40, 3, 40}, Case{0, 100, 0, 100}, Case{1, 0, 1, 0}, Case{9, 60, 2, 60}}) {
        uint8_t settings[ICAM_SETTINGS_SIZE];
        read_settings(settings);
        icam_put_u32(settings + 72, c.spot);
        icam_put_u32(settings + 76, c.position); // u16 and its padding
        icam_mbox_frame reply{};
        ASSERT_EQ(icam_client_call(
                      &client_, ICAM_CMD_WRITESETTINGS, settings, ICAM_SETTINGS_SIZE, &reply),
            0);
        ASSERT_EQ(reply.header.status, 0);
        read_settings(settings);
        EXPECT_EQ(icam_get_u32(settings + 72), c.spot_back) << "spot " << c.spot;
        EXPECT_EQ(icam_get_u32(settings + 76) & 0xFFFFu, c.position_back) << "spot " << c.spot;
    }
    release_and_exit();
}

TEST_F(KelvardCamera, BadConfigurationFailsInitAndTheServerGoesOn)
{
    start_camera_server();
    configure("/dev/video_missing", dir_ + "/camera.dtp");
    EXPECT_EQ(call(ICAM_CMD_INIT), -1) << "a device that cannot be opened";
    write_dtp(dir_ + "/old.dtp", 20400);
    configure("CCDC", dir_ + "/old.dtp");
    EXPECT_EQ(call(ICAM_CMD_INIT), -1) << "a DTP file of another format version";
    configure("CCDC", dir_ + "/missing.dtp");
    EXPECT_EQ(call(ICAM_CMD_INIT), -1);
    std::ofstream("/etc/vadazed/du3v.conf") << "[VFinder]\nno HAL group\n";
    EXPECT_EQ(call(ICAM_CMD_INIT), -1);
    EXPECT_EQ(call(ICAM_CMD_START_AEWB), -1) << "still unloaded";
    configure("CCDC", dir_ + "/camera.dtp");
    EXPECT_EQ(call(ICAM_CMD_INIT), 0) << "a good configuration loads";
    release_and_exit();
    std::string log = read_file(log_);
    EXPECT_NE(log.find("DTP FILE IS VERSION 20400"), std::string::npos);
    EXPECT_NE(log.find("Can't find View Finder HAL configuration"), std::string::npos);
}

// CPU time (user and system) the process has used, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip; // state .. cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// Statistics notices reach the request mailbox from the HAL events thread; afterwards the main
// loop waits for the next message instead of spinning on an empty mailbox.
TEST_F(KelvardCamera, AfterStatisticsTheServerWaitsIdle)
{
    start_camera_server();
    EXPECT_EQ(call(ICAM_CMD_INIT), 0);
    EXPECT_EQ(call(ICAM_CMD_START_AEWB), 0);
    ASSERT_TRUE(raise_frames(1));
    ASSERT_TRUE(wait_for([&] { return count_in_log("Receive message id=  13;") >= 1; }))
        << read_file(log_);
    const long before = cpu_ticks(server_.pid);
    ASSERT_GE(before, 0);
    poll(nullptr, 0, 500); // half a second with nothing to do
    const long used = cpu_ticks(server_.pid) - before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "the server used " << used << " ticks while idle";
    EXPECT_EQ(call(ICAM_CMD_STOP_AEWB), 0);
    EXPECT_EQ(call(ICAM_CMD_RELEASE, 0, 4), 0);
    release_and_exit();
}

TEST_F(KelvardCamera, RefusedEventSubscriptionLeavesTheServerServing)
{
    describe("fail VIDIOC_SUBSCRIBE_EVENT EINVAL\n");
    start_camera_server();
    EXPECT_EQ(call(ICAM_CMD_INIT), 0);
    call(ICAM_CMD_START_AEWB);
    ASSERT_TRUE(raise_frames(2));
    EXPECT_EQ(call(0), -1);
    EXPECT_EQ(count_in_log("Receive message id=  13;"), 0u);
    EXPECT_NE(read_file(dir_ + "/isp.log").find("VIDIOC_SUBSCRIBE_EVENT"), std::string::npos)
        << "it was asked";
    EXPECT_EQ(call(ICAM_CMD_RELEASE, 0, 4), 0);
    release_and_exit();
}

// A client that writes requests and never reads its replies, while frames keep coming. The
// HAL events thread posts each frame's notice into the request mailbox that this client keeps
// full, inside the event distribution that every event registration, unregistration and
// RELEASE of the main loop also needs; it must not wait there for room. The bound: with a
// frame raised for every request taken, the server takes each next request within 5 s, 600
// requests in all, then drains the mailbox and answers a new client within 10 s each, and
// RELEASE with the exit word ends it within 10 s.
struct SilentScript {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> requests; // id, payload word 0 (RELEASE)
};
void PrintTo(const SilentScript& s, std::ostream* os) { *os << s.name; }

class KelvardSilentClient : public KelvardCamera,
                            public ::testing::WithParamInterface<SilentScript> { };

TEST_P(KelvardSilentClient, FramesMeetingAFullRequestMailboxLeaveTheServerServing)
{
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0) << read_file(log_);
    ASSERT_EQ(call(ICAM_CMD_START_AEWB), 0);
    // The silent client: its own descriptor on the request mailbox, in packet mode as the
    // client library opens it, and no reader.
    const std::string requests = mailbox("/dev/video0", ICAM_MBOX_SUFFIX_FW);
    zjx::unique_fd silent(open(requests.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(silent.get(), 0);
    ASSERT_EQ(fcntl(silent.get(), F_SETFL, O_NONBLOCK | O_DIRECT), 0);
    zjx::unique_fd trigger(open(trigger_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(trigger.get(), 0);

    // The server's standard error is a pipe of ours: the focus library logs there on every
    // focus frame, so it is emptied as the run goes, as a log reader would.
    auto drain_output = [&] {
        for (pollfd out{server_.stderr_fd, POLLIN, 0}; poll(&out, 1, 0) == 1;) {
            char sink[65536];
            if (read(server_.stderr_fd, sink, sizeof(sink)) <= 0)
                break;
        }
    };

    const auto& script = GetParam().requests;
    constexpr int kRequests = 600;
    int sent = 0;
    while (sent < kRequests) {
        // Top the mailbox up, so that the next notice finds it full.
        for (;;) {
            const auto& [id, word] = script[size_t(sent) % script.size()];
            icam_mbox_frame request{};
            request.header.id = id;
            request.header.reserved = 0x6000u + uint32_t(sent);
            request.header.payload_size = id == ICAM_CMD_RELEASE ? 4 : 0;
            icam_put_u32(request.payload, word);
            if (write(silent.get(), &request, sizeof(request)) != ssize_t(sizeof(request)))
                break;
            ++sent;
        }
        (void)!write(trigger.get(), "frame\n", 6);
        drain_output();
        pollfd room{silent.get(), POLLOUT, 0};
        if (poll(&room, 1, 5000) != 1)
            break;
    }
    ASSERT_GE(sent, kRequests) << "the server stopped taking requests after " << sent;
    ASSERT_TRUE(wait_for([&] {
        drain_output();
        return pending_bytes(silent.get()) == 0;
    })) << "the server stopped taking requests";
    silent.reset();

    EXPECT_EQ(call(0), -1) << "the next client is answered";
    EXPECT_EQ(call(ICAM_CMD_RELEASE, 0, 4), 0);
    release_and_exit();
    EXPECT_NE(read_file(log_).find("statistics notices dropped"), std::string::npos)
        << "the frames met a full request mailbox";
}

INSTANTIATE_TEST_SUITE_P(Scripts, KelvardSilentClient,
    ::testing::Values(
        SilentScript{"FocusStartedAndStopped", {{ICAM_CMD_AF_START, 0}, {ICAM_CMD_AF_STOP, 0}}},
        SilentScript{"ReleasedWithFocusRunning",
            {{ICAM_CMD_AF_START, 0}, {ICAM_CMD_READSTATUS, 0}, {ICAM_CMD_RELEASE, 0},
                {ICAM_CMD_INIT, 0}, {ICAM_CMD_START_AEWB, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Auto exposure closing its loop on the simulated scene: the sensor node has exposure and gain
// controls, the ISP sums the scene into AEWB paxels from the exposure and gain the sensor held
// one frame earlier, and the server runs with the module's authored tuning.
class KelvardExposure : public KelvardCamera {
protected:
    void SetUp() override
    {
        KelvardCamera::SetUp();
        // The module's tuning, compiled once for every case of the program.
        static const std::vector<uint8_t> image = [] {
            std::vector<uint8_t> bytes;
            std::string error;
            EXPECT_TRUE(dtp_author_compile(read_file(getenv("TUNING_TEXT")), &bytes, &error))
                << error;
            return bytes;
        }();
        ASSERT_FALSE(image.empty());
        std::ofstream(dir_ + "/imx072.dtp", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        configure("CCDC", dir_ + "/imx072.dtp", "omap3isp/imx072/dw9716/rt8515");
    }

    // `mains_hz`: the light flickers at twice that (10 % deep); 0 is steady light.
    // `pixel_clock`: with the full width, the sensor's line time (27 us at 96 MHz).
    void scene(double luminance, uint32_t kelvin = 5000, uint32_t mains_hz = 0,
        uint32_t pixel_clock = 96000000)
    {
        std::ofstream(dir_ + "/camera.conf")
            << "record " << dir_ << "/isp.log\ntrigger " << trigger_
            << "\nstat aewb 8192\nstat af 4096\nsensor_delay 1\nscene " << luminance << " "
            << kelvin << "\nmains " << mains_hz << " 0.1\n"
            << "device /dev/video0\ncard omap3isp/imx072/dw9716/rt8515\npixfmt UYVY\n"
               "format UYVY 640 480\ncropcap 0 0 640 480\ncrop 0 0 640 480\nparm 1 30\n"
               "control 0x980911 Exposure 1 1 1000000 1 10000\n"
               "control 0x980913 Gain 1 0 255 1 0\n"
            << "sensor_info " << pixel_clock
            << " 0 0 1304 980 0 0 2608 1960 2 2\n"
               "device /dev/video1\ncard omap3isp/imx072/dw9716/rt8515\n"
               "device /dev/video3\ncard omap3isp/private/none/none\n";
    }

    // Takes the sensor's control requests the simulator recorded since the last look.
    void read_controls()
    {
        record_.each_new_line([&](std::string_view line) {
            if (line.find("VIDIOC_S_EXT_CTRLS") == std::string_view::npos)
                return;
            for (size_t at = line.find(" 0x"); at != std::string_view::npos;
                 at = line.find(" 0x", at + 1)) {
                size_t equals = line.find('=', at);
                if (equals == std::string_view::npos)
                    break;
                std::string id(line.substr(at + 1, equals - at - 1));
                long value = strtol(std::string(line.substr(equals + 1, 24)).c_str(), nullptr, 10);
                controls_[id] = value;
                if (id == "0x980911")
                    exposures_.push_back(value);
            }
        });
    }

    // Every exposure the sensor was given, in order.
    std::vector<long> exposures()
    {
        read_controls();
        return exposures_;
    }

    // The last value the sensor was given for a control, from the simulator's record.
    long last_control(const char* id)
    {
        read_controls();
        auto found = controls_.find(id);
        return found == controls_.end() ? -1 : found->second;
    }
    std::map<std::string, long> controls_;
    std::vector<long> exposures_;
    double light()
    {
        return isp_scene_light(
            uint32_t(last_control("0x980911")), int32_t(last_control("0x980913")));
    }

    // The AEWB grid the server configured, from the simulator's record.
    isp_aewb_grid grid()
    {
        std::string log = read_file(dir_ + "/isp.log");
        size_t at = log.rfind("VIDIOC_PRIVATE_ISP_AEWB_CFG ");
        isp_aewb_grid g{};
        if (at == std::string::npos)
            return g;
        unsigned v[7] = {};
        sscanf(log.c_str() + at,
            "VIDIOC_PRIVATE_ISP_AEWB_CFG saturation_limit=%u win_height=%u win_width=%u "
            "ver_win_count=%u hor_win_count=%u ver_win_start=%*u hor_win_start=%*u "
            "blk_ver_win_start=%*u blk_win_height=%*u subsample_ver_inc=%u subsample_hor_inc=%u",
            &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
        g = {uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2]), uint16_t(v[3]), uint16_t(v[4]),
            uint16_t(v[5]), uint16_t(v[6])};
        return g;
    }

    // Raises frames one at a time, each once the previous one was served, until the sensor's
    // light has stayed the same for `settled` frames; the frames it took, or -1.
    int run_until_settled(int limit, int settled = 12)
    {
        const std::string notice = "Receive message id=  13;";
        double last = -1;
        int same = 0;
        for (int frame = 1; frame <= limit; ++frame) {
            size_t before = count_in_log(notice);
            // Whole frames: the V-sync event lets the HAL hand the settings to the sensor.
            if (!raise_frames(1, "frame")
                || !wait_for([&] { return count_in_log(notice) > before; }))
                return -1;
            EXPECT_EQ(call(0), -1); // a round trip: the frame's settings are written by now
            double now = light();
            if (getenv("AE_TRACE"))
                printf("frame %d: exposure %ld gain %ld\n", frame, last_control("0x980911"),
                    last_control("0x980913"));
            same = now == last ? same + 1 : 0;
            last = now;
            if (same >= settled)
                return frame;
        }
        return -1;
    }

    void change_scene(double luminance)
    {
        int fd = -1;
        ASSERT_TRUE(
            wait_for([&] { return (fd = open(trigger_.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
        std::string line = "scene " + std::to_string(luminance) + " 5000\n";
        ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
        close(fd);
    }

    // The light at which the scene's mean luma meets the tuning's target: a mean luminance
    // bin of 40 of 256 on the AE's 12-bit scale, 160 (+2 for the bins' truncation) on the
    // sensor's 10-bit scale.
    double truth(double luminance, uint32_t kelvin = 5000, const double* gains = nullptr)
    {
        return isp_scene_light_for_level(grid(), luminance, kelvin, 162.0, gains);
    }

    // The white-balance gains of the status as the exposure applies them to the scene's
    // channels {Gr, R, B, Gb} (1.0 = unity): the status holds them in the statistics' pattern,
    // and each of the exposure's sums (red, green, blue) takes the gain of its own colour.
    void wb_gains(double gains[4])
    {
        icam_mbox_frame reply{};
        ASSERT_EQ(icam_client_call(&client_, ICAM_CMD_READSTATUS, nullptr, 0, &reply), 0);
        uint32_t awb[8];
        memcpy(awb, reply.payload + 48, sizeof(awb));
        double slot[4];
        for (int c = 0; c < 4; ++c)
            slot[c] = double((awb[3 + c] + 4) & ~7u) / 256.0; // as the previewer holds them
        gains[0] = gains[3] = slot[0];
        gains[1] = slot[1];
        gains[2] = slot[2];
    }
};

// One scene per case: a dim scene that needs more light than the sensor gives, then scenes from
// dim to bright and from warm to cool light.
struct ExposureScene {
    double luminance;
    uint32_t kelvin;
    bool at_limit; // the scene needs more light than the sensor gives
    const char* name;
};
void PrintTo(const ExposureScene& row, std::ostream* os) { *os << row.name; }

class KelvardExposureScene : public KelvardExposure,
                             public ::testing::WithParamInterface<ExposureScene> { };

TEST_P(KelvardExposureScene, ConvergesOnScenesFromDimToBright)
{
    const ExposureScene& row = GetParam();
    scene(row.luminance, row.kelvin);
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0) << read_file(log_);
    ASSERT_EQ(call(ICAM_CMD_START_AEWB), 0) << read_file(log_);
    // Settled within 48 frames (plus the 12 that show it holds): with changes of up to 8x
    // per calculation, square-root damping and three frames skipped after a settled step,
    // any scene here is a handful of calculations away.
    int frames = run_until_settled(60);
    EXPECT_GT(frames, 0) << read_file(log_).substr(0, 20000);
    double gains[4];
    wb_gains(gains);
    double expected = truth(row.luminance, row.kelvin, gains);
    double got = light();
    printf("scene %g: %d frames, exposure %ld us, gain %ld, light %.0f, truth %.0f\n",
        row.luminance, frames, last_control("0x980911"), last_control("0x980913"), got, expected);
    if (row.at_limit) {
        EXPECT_LT(got, expected * 0.9);
        EXPECT_GE(last_control("0x980911"), 30000) << "the longest exposure";
    } else {
        EXPECT_GT(got, expected * 0.88);
        EXPECT_LT(got, expected * 1.12);
    }
    release_and_exit();
}

// A description without scene lines (as the installed one is): the simulated ISP still sums
// a lit scene, luminance 400 at 5000 K, seen through the exposure and gain the sensor held, so
// the exposure settles where that scene meets the target.
TEST_F(KelvardExposure, ConvergesOnTheDefaultSceneOfADescriptionWithoutOne)
{
    scene(400);
    std::string conf = read_file(dir_ + "/camera.conf");
    conf.replace(conf.find("scene 400 5000\n"), 15, "");
    std::ofstream(dir_ + "/camera.conf") << conf;
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0) << read_file(log_);
    ASSERT_EQ(call(ICAM_CMD_START_AEWB), 0) << read_file(log_);
    EXPECT_GT(run_until_settled(60), 0) << read_file(log_).substr(0, 20000);
    double gains[4];
    wb_gains(gains);
    double expected = truth(400, 5000, gains);
    EXPECT_GT(light(), expected * 0.88);
    EXPECT_LT(light(), expected * 1.12);
    release_and_exit();
}

INSTANTIATE_TEST_SUITE_P(Scenes, KelvardExposureScene,
    ::testing::Values(ExposureScene{30, 5000, true, "Lux30"},
        ExposureScene{300, 5000, false, "Lux300"}, ExposureScene{3000, 5000, false, "Lux3000"},
        ExposureScene{10000, 5000, false, "Lux10000"},
        ExposureScene{1000, 2800, false, "Lux1000Warm"},
        ExposureScene{1000, 7500, false, "Lux1000Cool"}),
    [](const auto& info) { return std::string(info.param.name); });

// Flicker detection on the simulated light: once exposure and white balance have converged,
// the search takes four test frames (whole multiples of the 100 Hz and 120 Hz half periods)
// and the verdict reaches the exposure, whose client setting reads 50 or 60 Hz (0 when the
// light is steady); under 60 Hz mains the exposure then keeps to whole 8333 us periods. The
// sensor reads its lines in 109 us (24 MHz), so the 32 paxel rows span 42 ms, enough rows
// for the 100 Hz and 120 Hz bands to tell apart.
struct MainsLight {
    uint32_t mains_hz; // 0: steady light
    uint32_t reads;    // the client's flicker setting afterwards
};
void PrintTo(const MainsLight& row, std::ostream* os) { *os << row.mains_hz << " Hz"; }

class KelvardFlicker : public KelvardExposure, public ::testing::WithParamInterface<MainsLight> { };

TEST_P(KelvardFlicker, FlickerDetectionSetsTheMainsFrequency)
{
    const MainsLight& row = GetParam();
    scene(300, 5000, row.mains_hz, 24000000);
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0) << read_file(log_);
    ASSERT_EQ(call(ICAM_CMD_START_AEWB), 0);
    // The setting reads 61 while the search runs. A search whose test frames a loaded
    // machine did not deliver in time ends in "none" for 200 frames, after which the
    // search runs again: under mains light only a detection (50 or 60) ends the wait, so
    // a wrong frequency still fails while a search that ran out of frames is given
    // another one.
    uint32_t setting = 61;
    icam_mbox_frame reply{};
    auto decided = [&] { return setting != 61 && (row.mains_hz == 0 || setting != 0); };
    for (int frame = 0; frame < 80 + 2 * 200 && !decided(); ++frame) {
        ASSERT_EQ(run_until_settled(1, 0), 1);
        ASSERT_EQ(icam_client_call(&client_, ICAM_CMD_READSETTINGS, nullptr, 0, &reply), 0);
        setting = icam_get_u32(reply.payload + 96);
    }
    EXPECT_EQ(setting, row.reads);
    bool searched = false;
    for (long e : exposures())
        searched |= e % 4167 == 0 && e % 5000 != 0;
    EXPECT_TRUE(searched) << "a 120 Hz test exposure was tried";
    if (row.mains_hz == 60) {
        ASSERT_GT(run_until_settled(40), 0);
        long exposure = last_control("0x980911");
        EXPECT_EQ(exposure % 8333, 0) << exposure;
    }
    release_and_exit();
}

INSTANTIATE_TEST_SUITE_P(Mains, KelvardFlicker,
    ::testing::Values(MainsLight{60, 60}, MainsLight{50, 50}, MainsLight{0, 0}),
    [](const auto& info) {
        return info.param.mains_hz ? std::to_string(info.param.mains_hz) + "Hz"
                                   : std::string("Steady");
    });

// Effects on the previewer: the tuning's gamma (the display curve of the imx072 tuning, read
// back by the simulated ISP at inputs 0, 100 and 1023) reaches the previewer as it is under
// the normal effect, inverted under negative, and replaced by the solarisation curve.
TEST_F(KelvardExposure, EffectsRewriteThePreviewerGamma)
{
    scene(300);
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0) << read_file(log_);
    ASSERT_EQ(call(ICAM_CMD_START_AEWB), 0);
    auto last_gamma = [&]() {
        std::istringstream log(read_file(dir_ + "/isp.log"));
        std::string line, found;
        while (std::getline(log, line)) {
            size_t at = line.find("gamma=set,set,set gamma_red=");
            if (at != std::string::npos)
                found = line.substr(at + 28);
        }
        return found;
    };
    for (int frame = 0; frame < 2; ++frame)
        ASSERT_EQ(run_until_settled(1, 0), 1);
    EXPECT_EQ(last_gamma(), "0,89,255") << "255 x (x / 1023)^(1 / 2.2)";
    struct Row {
        uint32_t client_effect;
        const char* gamma;
    } rows[] = {{2, "255,166,0"}, {7, "0,94,0"}, {0, "0,89,255"}};
    for (const Row& row : rows) {
        uint8_t settings[ICAM_SETTINGS_SIZE] = {};
        icam_put_u32(settings + 100, 13); // scene AUTO
        icam_put_u32(settings + 104, row.client_effect);
        icam_mbox_frame reply{};
        ASSERT_EQ(icam_client_call(
                      &client_, ICAM_CMD_WRITESETTINGS, settings, ICAM_SETTINGS_SIZE, &reply),
            0);
        // A flicker search (up to 30 frames that run nothing else) may come first.
        for (int frame = 0; frame < 40 && last_gamma() != row.gamma; ++frame)
            ASSERT_EQ(run_until_settled(1, 0), 1);
        EXPECT_EQ(last_gamma(), row.gamma) << "effect " << row.client_effect;
    }
    release_and_exit();
}

// White balance on the simulated light: the colour temperature and the red-to-blue gain ratio
// that the status reports against the scene's truth (the sensor's neutral gains at its
// temperature). The bound is one temperature segment (500 K) and 6 % on the ratio.
class KelvardWhiteBalance : public KelvardExposure,
                            public ::testing::WithParamInterface<uint32_t> { };

TEST_P(KelvardWhiteBalance, WhiteBalanceFollowsTheLight)
{
    const uint32_t kelvin = GetParam();
    scene(1000, kelvin);
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0) << read_file(log_);
    ASSERT_EQ(call(ICAM_CMD_START_AEWB), 0) << read_file(log_);
    ASSERT_GT(run_until_settled(60), 0);
    // The preview result is averaged over 30 frames: let the average fill with settled ones.
    for (int frame = 0; frame < 32; ++frame) {
        const std::string notice = "Receive message id=  13;";
        size_t before = count_in_log(notice);
        ASSERT_TRUE(raise_frames(1, "frame"));
        ASSERT_TRUE(wait_for([&] { return count_in_log(notice) > before; }));
        // A round trip: the frame is served and its statistics buffer queued again before
        // the next one is raised (there is one statistics buffer per type).
        EXPECT_EQ(call(0), -1);
    }
    icam_mbox_frame reply{};
    ASSERT_EQ(icam_client_call(&client_, ICAM_CMD_READSTATUS, nullptr, 0, &reply), 0);
    ASSERT_EQ(reply.header.payload_size, ICAM_STATUS_SIZE);
    uint32_t awb[8];
    memcpy(awb, reply.payload + 48, sizeof(awb));
    EXPECT_EQ(awb[0], 2u) << "automatic";
    EXPECT_LE(std::abs(int(awb[7]) - int(kelvin)), 500) << awb[7];
    // Status, index, digital gain, the gains in the statistics' order Gr, R, B, Gb, kelvin.
    double red, blue;
    isp_scene_neutral_gains(kelvin, &red, &blue);
    double want = red / blue, got = double(awb[4]) / awb[5];
    EXPECT_NEAR(got, want, want * 0.06) << awb[4] << " " << awb[5] << " at " << awb[7];

    // The maker note read back from its layout alone: the white-balance section at 1824 says
    // what the status said; the tuning (1912) and effects (6868) sections carry the colour
    // conversion of this frame, the built-in one, as the effect (normal, levels 0) leaves it.
    uint8_t note[ICAM_MAKERNOTE_FULL_SIZE];
    ASSERT_EQ(icam_client_read_makernote(&client_, note), 0);
    auto u16 = [&](size_t at) { return uint32_t(note[at] | note[at + 1] << 8); };
    auto i16 = [&](size_t at) { return int(int16_t(u16(at))); };
    auto round8 = [](uint32_t g) { return (g + 4) & ~7u; };
    const size_t wb = 1824, tun = 1912, eff = 6868;
    EXPECT_EQ(u16(wb) | u16(wb + 2) << 16, 0x081020EEu) << "section tag";
    EXPECT_EQ(u16(wb + 4), 488u) << "core version";
    EXPECT_EQ(u16(wb + 6), awb[2]) << "digital gain";
    EXPECT_EQ(u16(wb + 8), round8(awb[3])) << "green";
    EXPECT_EQ(u16(wb + 10), round8(awb[4])) << "red";
    EXPECT_EQ(u16(wb + 12), round8(awb[3])) << "green again";
    EXPECT_EQ(u16(wb + 14), round8(awb[5])) << "blue";
    EXPECT_EQ(note[wb + 66], uint8_t(awb[1])) << "index";
    EXPECT_EQ(u16(wb + 72), awb[7]) << "colour temperature";
    const int yuv[12] = {76, 152, 28, -44, -84, 128, 128, -108, -20, 0, 0, 0};
    EXPECT_EQ(note[tun + 1794], 1) << "RGB to YUV written on the last frame";
    EXPECT_EQ(note[tun + 4894], 1) << "contrast and brightness written on the last frame";
    EXPECT_EQ(note[tun + 4895], 16);
    EXPECT_EQ(note[tun + 4896], 0);
    EXPECT_EQ(note[eff + 30], 1) << "the effects' colour conversion";
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(i16(tun + 1796 + 2 * i), yuv[i]) << "tuning RGB to YUV " << i;
        EXPECT_EQ(i16(eff + 32 + 2 * i), yuv[i]) << "effects colour conversion " << i;
    }
    release_and_exit();
}

INSTANTIATE_TEST_SUITE_P(Light, KelvardWhiteBalance, ::testing::Values(2800u, 4000u, 5000u, 6500u),
    [](const auto& info) { return std::to_string(info.param) + "K"; });

TEST_F(KelvardExposure, FollowsAStepChangeAndReportsTheExposure)
{
    scene(3000);
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0);
    ASSERT_EQ(call(ICAM_CMD_START_AEWB), 0);
    ASSERT_GT(run_until_settled(120), 0);
    EXPECT_NEAR(light(), truth(3000), truth(3000) * 0.12);

    // Ten times darker: the exposure follows within the bound and lands on the new truth.
    change_scene(300);
    int frames = run_until_settled(120);
    EXPECT_GT(frames, 0);
    EXPECT_NEAR(light(), truth(300), truth(300) * 0.12) << frames << " frames";

    // The status and the maker note report what the sensor was given.
    icam_mbox_frame reply{};
    ASSERT_EQ(icam_client_call(&client_, ICAM_CMD_READSTATUS, nullptr, 0, &reply), 0);
    EXPECT_EQ(reply.header.status, 0);
    ASSERT_EQ(reply.header.payload_size, ICAM_STATUS_SIZE);
    uint32_t exposure, gain16;
    memcpy(&exposure, reply.payload + 20, 4);
    uint16_t gain;
    memcpy(&gain, reply.payload + 16, 2);
    gain16 = gain;
    EXPECT_EQ(long(exposure), last_control("0x980911"));
    EXPECT_EQ(long(gain16), last_control("0x980913"));
    uint8_t note[ICAM_MAKERNOTE_FULL_SIZE];
    ASSERT_EQ(icam_client_read_makernote(&client_, note), 0);
    uint16_t version;
    memcpy(&version, note + 128 + 4, 2);
    EXPECT_EQ(version, 20112) << "the AE section at its place";
    uint32_t texp;
    memcpy(&texp, note + 128 + 40, 4);
    EXPECT_GT(texp, 0u);
    for (size_t i = 0; i < 128; ++i)
        ASSERT_EQ(note[i], 0) << "the server writes no header, byte " << i;
    for (size_t i = 10768; i < ICAM_MAKERNOTE_FULL_SIZE; ++i)
        ASSERT_EQ(note[i], 0) << "GBCE, generator and spare areas stay zero, byte " << i;

    // STOP keeps the last exposure; a new START primes from it and stays put.
    EXPECT_EQ(call(ICAM_CMD_STOP_AEWB), 0);
    double before = light();
    EXPECT_EQ(call(ICAM_CMD_START_AEWB), 0);
    ASSERT_GT(run_until_settled(60), 0);
    EXPECT_NEAR(light(), before, before * 0.12);
    release_and_exit();
}

TEST_F(KelvardExposure, ClientSettingsCompensateTheExposure)
{
    scene(3000);
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0);
    // SICam_Settings: exposure mode NIGHT (5), ISO AUTO, compensation -10 (one stop darker).
    uint8_t settings[ICAM_SETTINGS_SIZE] = {};
    icam_put_u32(settings + 0, 5);
    settings[12] = uint8_t(-10);
    icam_put_u32(settings + 96, 50);
    icam_mbox_frame reply{};
    ASSERT_EQ(
        icam_client_call(&client_, ICAM_CMD_WRITESETTINGS, settings, ICAM_SETTINGS_SIZE, &reply),
        0);
    EXPECT_EQ(reply.header.status, 0);
    ASSERT_EQ(icam_client_call(&client_, ICAM_CMD_READSETTINGS, nullptr, 0, &reply), 0);
    ASSERT_EQ(reply.header.payload_size, ICAM_SETTINGS_SIZE);
    EXPECT_EQ(icam_get_u32(reply.payload + 0), 5u) << "night mode reads back";
    EXPECT_EQ(int8_t(reply.payload[12]), -10);
    EXPECT_EQ(icam_get_u32(reply.payload + 8), 0u) << "automatic ISO";
    EXPECT_EQ(icam_get_u32(reply.payload + 96), 50u) << "50 Hz anti-banding as set";

    // Face boxes are taken into the direct record (no consumer takes them in these settings).
    uint8_t faces[ICAM_FACE_TRACKING_SIZE] = {};
    faces[0] = 1;
    faces[1] = 1;
    icam_put_u32(faces + 20, 64);
    icam_put_u32(faces + 24, 48);
    ASSERT_EQ(icam_client_call(&client_, ICAM_CMD_FACE_TRACKING, faces, sizeof(faces), &reply), 0);
    EXPECT_EQ(reply.header.status, 0);
    EXPECT_EQ(reply.header.payload_size, ICAM_FACE_TRACKING_SIZE);

    ASSERT_EQ(call(ICAM_CMD_START_AEWB), 0);
    ASSERT_GT(run_until_settled(120), 0);
    // Half the target level: a mean luminance bin of 20, 80 (+2) on the 10-bit scale.
    double expected = isp_scene_light_for_level(grid(), 3000, 5000, 82.0);
    EXPECT_NEAR(light(), expected, expected * 0.15);
    release_and_exit();
}

// The client's anti-banding choice holds: under 50 or 60 Hz the settled exposure keeps to whole
// periods of the light's pulse (10000 or 8333 us), and "no anti-banding" under 60 Hz mains light
// stays as it was set: no flicker search runs and replaces it.
struct AntiBanding {
    uint32_t setting;
    long period_us;    // 0: no rounding required
    uint32_t mains_hz; // the scene's light
};
void PrintTo(const AntiBanding& row, std::ostream* os) { *os << row.setting; }

class KelvardAntiBanding : public KelvardExposure,
                           public ::testing::WithParamInterface<AntiBanding> { };

TEST_P(KelvardAntiBanding, TheClientsChoiceReachesTheExposure)
{
    const AntiBanding& row = GetParam();
    scene(300, 5000, row.mains_hz, 24000000);
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0);
    uint8_t settings[ICAM_SETTINGS_SIZE] = {};
    icam_put_u32(settings + 96, row.setting);
    icam_put_u32(settings + 100, 13); // scene AUTO
    icam_mbox_frame reply{};
    ASSERT_EQ(
        icam_client_call(&client_, ICAM_CMD_WRITESETTINGS, settings, ICAM_SETTINGS_SIZE, &reply),
        0);
    ASSERT_EQ(call(ICAM_CMD_START_AEWB), 0);
    ASSERT_GT(run_until_settled(60), 0);
    // Converged: frames in which a search would start and end.
    ASSERT_GT(run_until_settled(20, 10), 0);
    ASSERT_EQ(icam_client_call(&client_, ICAM_CMD_READSETTINGS, nullptr, 0, &reply), 0);
    EXPECT_EQ(icam_get_u32(reply.payload + 96), row.setting) << "reads back as set";
    bool searched = false;
    for (long e : exposures())
        searched |= e % 4167 == 0 && e % 5000 != 0;
    EXPECT_FALSE(searched) << "no flicker search against the client's choice";
    const long exposure = last_control("0x980911");
    if (row.period_us) {
        EXPECT_GT(exposure, row.period_us);
        EXPECT_EQ(exposure % row.period_us, 0) << exposure;
    }
    release_and_exit();
}

INSTANTIATE_TEST_SUITE_P(Settings, KelvardAntiBanding,
    ::testing::Values(AntiBanding{0, 0, 60}, AntiBanding{50, 10000, 0}, AntiBanding{60, 8333, 0}),
    [](const auto& info) {
        return info.param.setting ? std::to_string(info.param.setting) + "Hz" : std::string("Off");
    });

// A dim scene the default (auto) scene leaves at the still view-finder's limit (4x gain): the
// night scene's settings (night exposure mode, 5 frames per second, hence the video
// view-finder with the full 8x gain) let exposure reach the scene's truth.
// Statistics buffers of the driver too small for the server's AEWB grid (4096 bytes; the
// 12 x 32 grid needs 6912): the driver refuses the grid, the statistics it hands out are
// never read beyond what they hold, and the server goes on serving its client.
TEST_F(KelvardExposure, StatisticsBuffersSmallerThanTheGridAreNotOverrun)
{
    scene(300);
    std::string conf = read_file(dir_ + "/camera.conf");
    conf.replace(conf.find("stat aewb 8192"), 14, "stat aewb 4096");
    std::ofstream(dir_ + "/camera.conf") << conf;
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0) << read_file(log_);
    call(ICAM_CMD_START_AEWB);
    for (int frame = 0; frame < 6; ++frame) {
        if (run_until_settled(1, 0) != 1) {
            ADD_FAILURE() << "frame " << frame << " not served";
            break;
        }
    }
    EXPECT_NE(
        read_file(dir_ + "/isp.log").find("AEWB grid refused: 6912 bytes"), std::string::npos);
    EXPECT_EQ(call(ICAM_CMD_READSTATUS), 0) << "still serving";
    release_and_exit();
}

TEST_F(KelvardExposure, NightSceneReachesADimScene)
{
    scene(30);
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0);
    ASSERT_EQ(call(ICAM_CMD_START_AEWB), 0);
    ASSERT_GT(run_until_settled(60), 0);
    EXPECT_LT(light(), truth(30) * 0.8) << "at the limit";

    uint8_t settings[ICAM_SETTINGS_SIZE] = {};
    icam_put_u32(settings + 100, 11); // ICam_SceneMode NIGHT
    icam_mbox_frame reply{};
    ASSERT_EQ(
        icam_client_call(&client_, ICAM_CMD_WRITESETTINGS, settings, ICAM_SETTINGS_SIZE, &reply),
        0);
    ASSERT_EQ(icam_client_call(&client_, ICAM_CMD_READSETTINGS, nullptr, 0, &reply), 0);
    EXPECT_EQ(icam_get_u32(reply.payload + 0), 5u) << "exposure mode NIGHT from the scene";
    EXPECT_EQ(reply.payload[26], 5) << "five frames per second";
    EXPECT_EQ(icam_get_u32(reply.payload + 100), 11u);
    ASSERT_GT(run_until_settled(60), 0);
    EXPECT_NEAR(light(), truth(30), truth(30) * 0.12);
    EXPECT_GT(last_control("0x980913"), 20) << "more gain than the still view-finder's 4x";
    release_and_exit();
}

// The client's faces in stabiliser mode: after four updates with the same face the stabilised
// record reaches the exposure, whose maker-note section then carries it.
TEST_F(KelvardExposure, StabilizedFacesReachTheExposure)
{
    scene(3000);
    start_camera_server();
    ASSERT_EQ(call(ICAM_CMD_INIT), 0);
    ASSERT_EQ(call(ICAM_CMD_START_AEWB), 0);
    uint8_t settings[ICAM_SETTINGS_SIZE] = {};
    icam_put_u32(settings + 100, 13); // scene AUTO, as before
    icam_put_u32(settings + 128, 2);  // exposure takes the stabilised faces
    icam_mbox_frame reply{};
    ASSERT_EQ(
        icam_client_call(&client_, ICAM_CMD_WRITESETTINGS, settings, ICAM_SETTINGS_SIZE, &reply),
        0);
    // The exposure settles first, and with it the flicker search that converged exposure
    // and white balance start (steady light: none found, no search for a while).
    ASSERT_GT(run_until_settled(60), 0);
    uint8_t faces[ICAM_FACE_TRACKING_SIZE] = {};
    faces[0] = 1;                  // enable
    faces[1] = 1;                  // one face
    icam_put_u32(faces + 4, 2);    // stabiliser mode
    icam_put_u32(faces + 12, 180); // top
    icam_put_u32(faces + 16, 260); // left
    icam_put_u32(faces + 20, 120); // width
    icam_put_u32(faces + 24, 120); // height
    auto note_faces = [&]() {
        uint8_t note[ICAM_MAKERNOTE_FULL_SIZE];
        EXPECT_EQ(icam_client_read_makernote(&client_, note), 0);
        return std::make_pair(note[128 + 101], icam_get_u32(note + 128 + 104));
    };
    for (int update = 1; update <= 4; ++update) {
        ASSERT_EQ(
            icam_client_call(&client_, ICAM_CMD_FACE_TRACKING, faces, sizeof(faces), &reply), 0);
        ASSERT_EQ(run_until_settled(1, 0), 1) << "one frame served";
        if (update < 4) {
            EXPECT_EQ(note_faces().first, 0) << "not yet stable after " << update;
        }
    }
    ASSERT_EQ(run_until_settled(1, 0), 1);
    auto [enable, count] = note_faces();
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(count, 1u);
    release_and_exit();
}
} // namespace
