// The client library's calls, run in this process: against a scripted server on the camera's
// two mailboxes (absent, late, gone mid-transfer) and against kelvard itself on the simulated
// camera. The process lives in a private mount namespace, so the fixed mailbox folder and
// "/etc/vadazed/du3v.conf" are its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "dtp_author.h"
#include "icam_msg.h"
#include "ivisora.h"
#include "private_root.h"
#include "sim_process.h"
#include "zjx/base/clock.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

extern uint32_t ifcam2aapp_level; // the library's debug level word

namespace {

class PrivateRoot : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(enter_private_root(), "") << "private mount namespace"; }
};
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new PrivateRoot);

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string mailbox(const char* suffix)
{
    char path[OSAL_MAILBOX_NAME_SIZE + 1];
    osal_mailbox_name_create(path, sizeof(path), ICAM_DEFAULT_DEVICE, suffix);
    return path;
}

// The server's side of the two mailboxes, answering on a thread with a script: the script
// gets each request and writes whatever replies it wants (or none).
class ScriptedServer {
public:
    using Script = std::function<bool(ScriptedServer&, icam_mbox_frame&)>;

    explicit ScriptedServer(Script script) : script_(std::move(script))
    {
        std::string fw = mailbox(ICAM_MBOX_SUFFIX_FW), app = mailbox(ICAM_MBOX_SUFFIX_APP);
        EXPECT_EQ(osal_mailbox_create(&requests_, fw.c_str(), ICAM_MBOX_PAYLOAD_SIZE, 8), 0);
        EXPECT_EQ(osal_mailbox_create(&replies_, app.c_str(), ICAM_MBOX_PAYLOAD_SIZE, 8), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer()
    {
        stop_ = true;
        thread_.join();
        (void)osal_mailbox_close(&requests_);
        (void)osal_mailbox_close(&replies_);
    }

    void reply(const icam_mbox_frame& frame)
    {
        ASSERT_EQ(osal_mailbox_write(&replies_, &frame.header), 0);
    }
    // The reply within `ms` of protocol time; false when the client left it unread.
    bool reply_within(const icam_mbox_frame& frame, int ms)
    {
        return osal_mailbox_writetimed(&replies_, &frame.header, ms) == 0;
    }
    int requests() const { return served_; }

private:
    void run()
    {
        while (!stop_) {
            icam_mbox_frame frame{};
            if (osal_mailbox_readtimed(&requests_, &frame.header, 20) != 0)
                continue;
            ++served_;
            if (!script_(*this, frame))
                return; // the server is gone: nothing more is read or answered
        }
    }

    Script script_;
    osal_mbox requests_{}, replies_{};
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

// A maker note of `size` bytes whose byte i is i * 7 + 3 (mod 256).
uint8_t note_byte(uint32_t i) { return uint8_t(i * 7 + 3); }

void send_chunks(ScriptedServer& server, icam_mbox_frame request, uint32_t size, uint32_t count)
{
    std::vector<uint8_t> note(size);
    for (uint32_t i = 0; i < size; ++i)
        note[i] = note_byte(i);
    uint32_t offset = 0;
    for (uint32_t n = 0; n < count && (n == 0 || offset < size); ++n) {
        uint32_t chunk = std::min(ICAM_MAKERNOTE_CHUNK_DATA, size - offset);
        request.header.status = 0;
        request.header.payload_size = ICAM_MBOX_PAYLOAD_SIZE;
        icam_makernote_chunk_write(request.payload, size, offset, chunk, note.data() + offset);
        server.reply(request);
        offset += chunk;
    }
}

class IVisora : public ::testing::Test {
protected:
    void SetUp() override
    {
        unlink(mailbox(ICAM_MBOX_SUFFIX_FW).c_str());
        unlink(mailbox(ICAM_MBOX_SUFFIX_APP).c_str());
    }
    void TearDown() override
    {
        if (handle_) {
            EXPECT_EQ(ICam_Destroy(handle_), 0);
        }
    }
    void create() { ASSERT_EQ(ICam_Create(&handle_), 0); }
    ICam_Handle* handle_ = nullptr;
};

// Without a server every call fails within its bound (10 s of protocol time, run 200 times
// faster here), also once the request pipe is full, and names the silent server.
TEST_F(IVisora, AbsentServerFailsEveryCallInItsTime)
{
    zjx::testing::FastClock fast(200);
    create();
    testing::internal::CaptureStderr();
    SICam_Settings settings;
    memset(&settings, 0x5A, sizeof(settings));
    EXPECT_EQ(ICam_ReadSettings(handle_, &settings), -1);
    EXPECT_EQ(settings.bytes[0], 0) << "the record is cleared before the request";
    EXPECT_EQ(settings.bytes[143], 0);
    for (int i = 0; i < 20; ++i) {
        // At most one wait for room and one for the reply (0.1 s of real time here); a wait
        // in real rather than protocol time would take 10 s and more.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ICam_ViewFinder(handle_, 1), -1) << "call " << i;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << "call " << i;
    }
    EXPECT_EQ(ICam_Init(handle_), -1);
    SICam_MakerNote note{};
    EXPECT_EQ(ICam_ReadMakerNote(handle_, &note), -1);
    EXPECT_EQ(note.data, nullptr);
    EXPECT_EQ(note.size, 0u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("No reply within 10000 ms"), std::string::npos) << log;
    EXPECT_NE(log.find("No room in"), std::string::npos) << "the request pipe filled up";
    EXPECT_NE(log.find("Error Read START_ACK"), std::string::npos);
    EXPECT_NE(log.find("Error Send INIT"), std::string::npos) << "the full pipe takes no INIT";
}

// A reply that comes after the call gave up is not taken as the next call's answer, and
// frames left in the reply pipe before the handle was made are dropped.
TEST_F(IVisora, LateAndStaleRepliesAreNotTakenForAnswers)
{
    zjx::testing::FastClock fast(20); // the scripted server answers within 0.5 s real time
    // A frame left by an earlier client.
    {
        osal_mbox app{};
        ASSERT_EQ(osal_mailbox_create(
                      &app, mailbox(ICAM_MBOX_SUFFIX_APP).c_str(), ICAM_MBOX_PAYLOAD_SIZE, 8),
            0);
        icam_mbox_frame stale{};
        stale.header.id = ICAM_CMD_READSTATUS;
        stale.header.payload_size = 4;
        memcpy(stale.payload, "OLD!", 4);
        ASSERT_EQ(osal_mailbox_write(&app, &stale.header), 0);
        (void)osal_mailbox_close(&app);
    }
    create();
    icam_mbox_frame held{};
    ScriptedServer server([&](ScriptedServer& s, icam_mbox_frame& request) {
        // Each status reply carries the request's number.
        request.header.status = 0;
        request.header.payload_size = 4;
        int n = s.requests();
        memcpy(request.payload, n == 1 ? "ONE!" : "TWO!", 4);
        if (n == 1) {
            held = request; // answered only after the client gave up
            return true;
        }
        s.reply(held);
        s.reply(request);
        return true;
    });
    ICam_Status status{};
    EXPECT_EQ(ICam_ReadStatus(handle_, &status), -1) << "no answer within the bound";
    EXPECT_EQ(ICam_ReadStatus(handle_, &status), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(status.bytes), 4), "TWO!");
    EXPECT_EQ(status.bytes[4], 0) << "only the reply's payload size is copied";
}

// Chunks fill the note in arrival order; a server that goes away mid-transfer leaves what
// arrived, marked incomplete; a second read frees the first note.
TEST_F(IVisora, MakerNoteTransfer)
{
    zjx::testing::FastClock fast(20); // chunks keep up on a loaded machine
    create();
    std::atomic<int> mode{0};
    ScriptedServer server([&](ScriptedServer& s, icam_mbox_frame& request) {
        EXPECT_EQ(request.header.id, uint32_t(ICAM_CMD_READ_MAKERNOTE));
        EXPECT_EQ(request.header.payload_size, 0u);
        switch (mode.load()) {
        case 0:
            send_chunks(s, request, ICAM_MAKERNOTE_FULL_SIZE, 100);
            return true;
        case 1:
            send_chunks(s, request, 0, 1); // an empty note
            return true;
        case 2:
            request.header.status = -1; // the single failure reply
            s.reply(request);
            return true;
        default:
            send_chunks(s, request, ICAM_MAKERNOTE_FULL_SIZE, 5);
            return false; // gone after five chunks
        }
    });
    SICam_MakerNote note{};
    ASSERT_EQ(ICam_ReadMakerNote(handle_, &note), 0);
    ASSERT_NE(note.data, nullptr);
    EXPECT_EQ(note.size, ICAM_MAKERNOTE_FULL_SIZE);
    EXPECT_EQ(note.received, ICAM_MAKERNOTE_FULL_SIZE);
    bool same = true;
    for (uint32_t i = 0; i < note.size; ++i)
        same &= note.data[i] == note_byte(i);
    EXPECT_TRUE(same) << "18 chunks in order";

    mode = 1;
    ASSERT_EQ(ICam_ReadMakerNote(handle_, &note), 0) << "the first note is freed";
    EXPECT_EQ(note.data, nullptr);
    EXPECT_EQ(note.size, 0u);

    mode = 2;
    EXPECT_EQ(ICam_ReadMakerNote(handle_, &note), -1);
    EXPECT_EQ(note.size, 0u);

    mode = 3;
    EXPECT_EQ(ICam_ReadMakerNote(handle_, &note), -1);
    EXPECT_EQ(note.size, ICAM_MAKERNOTE_FULL_SIZE);
    EXPECT_EQ(note.received, 5 * ICAM_MAKERNOTE_CHUNK_DATA);
    ASSERT_NE(note.data, nullptr);
    EXPECT_EQ(note.data[4799], note_byte(4799));
    EXPECT_EQ(note.data[4800], 0);
    free(note.data);
}

// A server that claims a note larger than the maker note's layout is refused before anything
// is allocated, and one that keeps sending empty chunks cannot hold the call past one reply
// bound for the whole transfer, however steadily it sends.
TEST_F(IVisora, MakerNoteTransferIsBoundedInSizeAndTime)
{
    zjx::testing::FastClock fast(200); // 10 s of protocol time in 50 ms
    create();
    std::atomic<bool> huge{true};
    std::atomic<bool> client_done{false};
    ScriptedServer server([&](ScriptedServer& s, icam_mbox_frame& request) {
        request.header.status = 0;
        request.header.payload_size = ICAM_MBOX_PAYLOAD_SIZE;
        if (huge) {
            icam_makernote_chunk_write(request.payload, 0xFFFFFFF0u, 0, 0, nullptr);
            s.reply(request);
            return true;
        }
        // Empty chunks of a note of the right size, as fast as the client takes them, until
        // the client has given up.
        icam_makernote_chunk_write(request.payload, ICAM_MAKERNOTE_FULL_SIZE, 0, 0, nullptr);
        while (!client_done)
            (void)s.reply_within(request, 5);
        return true;
    });
    SICam_MakerNote note{};
    EXPECT_EQ(ICam_ReadMakerNote(handle_, &note), -1);
    EXPECT_EQ(note.data, nullptr) << "no buffer of the claimed size";
    EXPECT_EQ(note.received, 0u);

    huge = false;
    const auto start = zjx::now();
    EXPECT_EQ(ICam_ReadMakerNote(handle_, &note), -1);
    const auto took = zjx::now() - start;
    client_done = true;
    EXPECT_LT(took, std::chrono::milliseconds(ICAM_REPLY_TIMEOUT_MS + 2000))
        << "one bound for the whole transfer";
    EXPECT_GE(took, std::chrono::milliseconds(ICAM_REPLY_TIMEOUT_MS));
    EXPECT_EQ(note.received, 0u);
    EXPECT_NE(note.received, note.size) << "not presented as complete";
    free(note.data);
}

TEST_F(IVisora, MissingArgumentsSendNothing)
{
    EXPECT_EQ(ICam_Create(nullptr), -1);
    create();
    int sent = -1;
    {
        ScriptedServer server([](ScriptedServer&, icam_mbox_frame&) { return true; });
        EXPECT_EQ(ICam_Init(nullptr), -1);
        EXPECT_EQ(ICam_Release(nullptr, 1), -1);
        EXPECT_EQ(ICam_ViewFinder(nullptr, 1), -1);
        EXPECT_EQ(ICam_AFocus(nullptr, 1), -1);
        EXPECT_EQ(ICam_CFocus(nullptr, 0), -1);
        EXPECT_EQ(ICam_WriteSettings(handle_, nullptr), -1);
        EXPECT_EQ(ICam_ReadSettings(handle_, nullptr), -1);
        EXPECT_EQ(ICam_ReadStatus(nullptr, nullptr), -1);
        EXPECT_EQ(ICam_ReadMakerNote(handle_, nullptr), -1);
        EXPECT_EQ(ICam_FaceTracking(handle_, nullptr), -1);
        EXPECT_EQ(ICam_Destroy(nullptr), -1);
        sent = server.requests();
    }
    EXPECT_EQ(sent, 0);
}

// Trace lines by level: with the enter/exit bit every call has one Enter line and, past its
// argument check, one Exit line; the initial level prints nothing on success.
TEST_F(IVisora, EnterAndExitLinesFollowTheLevel)
{
    create();
    ScriptedServer server([](ScriptedServer& s, icam_mbox_frame& request) {
        request.header.status = 0;
        s.reply(request);
        return true;
    });
    auto calls = [&] {
        SICam_Settings settings{};
        ICam_Status status{};
        SICam_FaceTracking faces{};
        EXPECT_EQ(ICam_Init(handle_), 0);
        EXPECT_EQ(ICam_ViewFinder(handle_, 1), 0);
        EXPECT_EQ(ICam_AFocus(handle_, 1), 0);
        EXPECT_EQ(ICam_CFocus(handle_, 0), 0);
        EXPECT_EQ(ICam_WriteSettings(handle_, &settings), 0);
        EXPECT_EQ(ICam_ReadSettings(handle_, &settings), 0);
        EXPECT_EQ(ICam_ReadStatus(handle_, &status), 0);
        EXPECT_EQ(ICam_FaceTracking(handle_, &faces), 0);
        EXPECT_EQ(ICam_Release(handle_, 0), 0);
    };
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    testing::internal::CaptureStderr();
    calls();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "level 7 prints nothing on success";
    const uint32_t saved = ifcam2aapp_level;
    ifcam2aapp_level = 0x7 | 0x8;
    testing::internal::CaptureStderr();
    calls();
    EXPECT_EQ(ICam_ViewFinder(nullptr, 1), -1);
    std::string log = testing::internal::GetCapturedStderr();
    ifcam2aapp_level = saved;
    EXPECT_EQ(count(log, ": Enter"), 10u) << log;
    EXPECT_EQ(count(log, ": Exit ok"), 9u) << log;
    EXPECT_EQ(count(log, "NULL pointer"), 1u) << log;
}

// kelvard on the simulated camera, started for the library's fixed camera name.
class IVisoraKelvard : public IVisora {
protected:
    void SetUp() override
    {
        IVisora::SetUp();
        dir_ = scratch_.path();
        log_ = dir_ + "/dbg.log";
        trigger_ = dir_ + "/isp.trigger";
        ASSERT_EQ(mkfifo(trigger_.c_str(), 0600), 0);
        std::ofstream(dir_ + "/camera.conf")
            << "record " << dir_ << "/isp.log\ntrigger " << trigger_
            << "\nstat aewb 8192\nstat af 4096\nsensor_delay 1\nscene 400 5000\n"
            << "device /dev/video0\ncard omap3isp/imx072/dw9716/rt8515\npixfmt UYVY\n"
               "format UYVY 640 480\ncropcap 0 0 640 480\ncrop 0 0 640 480\nparm 1 30\n"
               "control 0x980911 Exposure 1 1 1000000 1 10000\n"
               "control 0x980913 Gain 1 0 255 1 0\n"
               "sensor_info 96000000 0 0 1304 980 0 0 2608 1960 2 2\n"
               "device /dev/video1\ncard omap3isp/imx072/dw9716/rt8515\n"
               "device /dev/video3\ncard omap3isp/private/none/none\n";
        std::ofstream(dir_ + "/table")
            << "/dev/video0=isp:" << dir_ << "/camera.conf\n/dev/video1=isp:" << dir_
            << "/camera.conf\n/dev/video3=isp:" << dir_ << "/camera.conf\n";
        std::string error;
        ASSERT_TRUE(dtp_author_compile_file(getenv("TUNING_TEXT"), dir_ + "/imx072.dtp", &error))
            << error;
        mkdir("/etc/vadazed", 0755);
        std::ofstream("/etc/vadazed/du3v.conf")
            << "[VFinder]\nH3A_SIZE_WIDTH = 12\n[HAL_VFinder]\nVIDEO = /dev/video0\nSENSOR = "
               "/dev/video1\nLENS = SENSOR\nFLASH = SENSOR\nCCDC = /dev/video3\nAEWB = CCDC\n"
               "AF = CCDC\nHIST = CCDC\nPREVIEWER = CCDC\nRESIZER = CCDC\n"
               "[omap3isp/imx072/dw9716/rt8515]\nDTP = "
            << dir_ << "/imx072.dtp\n";
        sim_process_options options;
        options.argv = {getenv("KELVARD"), ICAM_DEFAULT_DEVICE};
        options.environment = {"LD_PRELOAD=" + std::string(getenv("ZJX_DEVSIM_PRELOAD")),
            "ZJX_DEVSIM=@" + dir_ + "/table",
            "ZQTDBG_KELVARD=--dbgstd=" + log_ + " --debug=core+msg"};
        ASSERT_EQ(sim_process_start(options, &server_), 0);
    }
    void TearDown() override
    {
        IVisora::TearDown();
        if (server_.pid > 0) {
            kill(server_.pid, SIGKILL);
            sim_process_output out;
            sim_process_finish(&server_, 5000, &out);
        }
    }

    zjx::testing::ScratchDir scratch_{"ivisora"};
    std::string dir_, log_, trigger_;
    sim_process server_;
};

TEST_F(IVisoraKelvard, EveryCallReachesTheServerAndReturnsItsAnswer)
{
    create();
    // Unloaded: refused, records left empty.
    SICam_Settings settings{};
    EXPECT_EQ(ICam_ReadSettings(handle_, &settings), -1);
    EXPECT_EQ(settings.bytes[68], 0);
    EXPECT_EQ(ICam_ViewFinder(handle_, 1), -1);
    SICam_MakerNote note{};
    EXPECT_EQ(ICam_ReadMakerNote(handle_, &note), -1);
    EXPECT_EQ(note.data, nullptr);

    ASSERT_EQ(ICam_Init(handle_), 0) << read_file(log_);
    EXPECT_EQ(ICam_Init(handle_), -1) << "INIT on a loaded server";
    ASSERT_EQ(ICam_ReadSettings(handle_, &settings), 0);
    settings.bytes[127] = 40; // contrast
    EXPECT_EQ(ICam_WriteSettings(handle_, &settings), 0);
    SICam_Settings back{};
    ASSERT_EQ(ICam_ReadSettings(handle_, &back), 0);
    EXPECT_EQ(back.bytes[127], 40) << "the written settings came back";
    EXPECT_EQ(ICam_ViewFinder(handle_, 1), 0);
    EXPECT_EQ(ICam_ViewFinder(handle_, 1), -1) << "already running";
    SICam_FaceTracking faces{};
    EXPECT_EQ(ICam_FaceTracking(handle_, &faces), 0);
    ICam_Status status{};
    EXPECT_EQ(ICam_ReadStatus(handle_, &status), 0);
    ASSERT_EQ(ICam_ReadMakerNote(handle_, &note), 0);
    EXPECT_EQ(note.size, ICAM_MAKERNOTE_FULL_SIZE);
    EXPECT_EQ(note.received, ICAM_MAKERNOTE_FULL_SIZE);
    free(note.data);
    EXPECT_EQ(ICam_ViewFinder(handle_, 0), 0);
    EXPECT_EQ(ICam_Release(handle_, 1), 0);
    sim_process_output out;
    EXPECT_EQ(sim_process_finish(&server_, 10000, &out), 0) << "the server ended after RELEASE 1";
    server_.pid = -1;
    std::string log = read_file(log_);
    for (const char* name : {"ICAM_CMD_INIT", "ICAM_CMD_READSETTINGS", "ICAM_CMD_WRITESETTINGS",
             "ICAM_CMD_START_AEWB", "ICAM_CMD_FACE_TRACKING", "ICAM_CMD_READSTATUS",
             "ICAM_CMD_READ_MAKERNOTE", "ICAM_CMD_STOP_AEWB", "ICAM_CMD_RELEASE"})
        EXPECT_NE(log.find(name), std::string::npos) << name << " reached the server";
}

// kelvard killed while the client waits: the call fails within its bound, and so does the next.
TEST_F(IVisoraKelvard, ServerKilledMidSessionFailsTheCalls)
{
    create();
    ASSERT_EQ(ICam_Init(handle_), 0) << read_file(log_);
    ASSERT_EQ(ICam_ViewFinder(handle_, 1), 0);
    kill(server_.pid, SIGKILL);
    sim_process_output out;
    sim_process_finish(&server_, 10000, &out);
    server_.pid = -1;
    zjx::testing::FastClock fast(50);
    ICam_Status status{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ICam_ReadStatus(handle_, &status), -1);
    SICam_MakerNote note{};
    EXPECT_EQ(ICam_ReadMakerNote(handle_, &note), -1);
    EXPECT_EQ(note.data, nullptr);
    // Two waits of 10 s of protocol time, 0.4 s of real time here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

} // namespace
