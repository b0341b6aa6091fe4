// The auto-focus library in this process, below the server: its tuning sections from the
// module's authored DTP records, the EEPROM calibration, control and sensor timing, and the
// per-frame state machine with the single search, against a scripted lens-control thread on
// the library's two mailboxes, started through the services record of the HAL object the library
// is created with. The process lives in a private mount namespace, so the mailbox folder is its
// own.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

#include "affw_ctx.h"
#include "affw_hal.h"
#include "dtp_author.h"
#include "fw_algo.h"
#include "hal_eeprom.h"
#include "hal_manager.h"
#include "hal_services.h"
#include "osal_time.h"
#include "private_root.h"
#include "ts_dtp.h"
#include "zjx/base/byte_order.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/wait.h"

namespace {

class PrivateRoot : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(enter_private_root(), "") << "private mount namespace"; }
};
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new PrivateRoot);

// ---- The scripted lens-control thread -------------------------------------------------------

struct LensScript {
    int32_t init_status = 0;
    bool hold_moves = false;     // moves are not answered until released
    uint32_t wrong_reply_id = 0; // non-zero: moves are answered with this id
    int32_t move_status = 0;
};

class ScriptedLens {
public:
    explicit ScriptedLens(const char* camera, LensScript script) : script_(script)
    {
        char name[OSAL_MAILBOX_NAME_SIZE];
        osal_mailbox_name_create(name, sizeof(name), camera, "/mq_hllc_in");
        EXPECT_EQ(osal_mailbox_create(&in_, name, HLLC_PAYLOAD_SIZE, HLLC_QUEUE_DEPTH), 0);
        osal_mailbox_name_create(name, sizeof(name), camera, "/mq_hllc_out");
        EXPECT_EQ(osal_mailbox_create(&out_, name, HLLC_PAYLOAD_SIZE, HLLC_QUEUE_DEPTH), 0);
        thread_ = std::thread([this] { run(); });
    }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
        (void)osal_mailbox_close(&in_);
        (void)osal_mailbox_close(&out_);
    }
    std::vector<hllc_frame> received()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }
    void release_moves() { script_.hold_moves = false; }
    int32_t position() const { return position_; }
    uint32_t last_end() const { return last_end_; }

private:
    void run()
    {
        std::vector<hllc_frame> held;
        for (;;) {
            if (!script_.hold_moves) {
                for (hllc_frame& m : held)
                    (void)osal_mailbox_write(&out_, &m.header);
                held.clear();
            }
            hllc_frame m{};
            if (osal_mailbox_readtimed(&in_, &m.header, 10) != 0)
                continue;
            {
                std::lock_guard<std::mutex> hold(lock_);
                received_.push_back(m);
            }
            const uint32_t id = m.header.id;
            if (id == HLLC_MSG_H3A_TIME)
                continue;
            hllc_frame reply{};
            reply.header.id = id | HLLC_REPLY;
            if (id == HLLC_MSG_INIT)
                reply.header.status = script_.init_status;
            if (id == HLLC_MSG_MOVE_STEPS || id == HLLC_MSG_MOVE_TO_POS) {
                int32_t word = int32_t(zjx::load_le32(m.payload));
                uint32_t start = 0, end = 0;
                (void)osal_time_us(&start);
                position_ = id == HLLC_MSG_MOVE_STEPS ? position_ + word : word;
                (void)osal_time_us(&end);
                last_end_ = end;
                zjx::store_le32(reply.payload, start);
                zjx::store_le32(reply.payload + 4, end);
                zjx::store_le32(reply.payload + 8, uint32_t(position_.load()));
                reply.header.payload_size = 12;
                reply.header.status = script_.move_status;
                if (script_.wrong_reply_id)
                    reply.header.id = script_.wrong_reply_id;
                if (script_.hold_moves) {
                    held.push_back(reply);
                    continue;
                }
            }
            (void)osal_mailbox_write(&out_, &reply.header);
            if (id == HLLC_MSG_EXIT)
                return;
        }
    }

    LensScript script_;
    osal_mbox in_{}, out_{};
    std::thread thread_;
    std::mutex lock_;
    std::vector<hllc_frame> received_;
    std::atomic<int32_t> position_{0};
    std::atomic<uint32_t> last_end_{0};
};

constexpr const char* kCamera = "/dev/focus_test";
LensScript g_script;
ScriptedLens* g_lens = nullptr;
bool g_eeprom_present = false;
hat_eeprom_positions g_eeprom{};

// The services of the HAL object the library is created with, played by the script above: the
// library reaches the lens thread and the EEPROM only through the object it is handed.
int scripted_lens_positions(hat_handle*, uint32_t, hat_eeprom_positions** positions)
{
    if (!g_eeprom_present)
        return -1;
    *positions = &g_eeprom;
    return 0;
}

int scripted_thread_create(osal_thread*, hllc_init_prm*)
{
    g_lens = new ScriptedLens(kCamera, g_script);
    return 0;
}

int scripted_thread_destroy(osal_thread*)
{
    g_lens->join();
    delete g_lens;
    g_lens = nullptr;
    return 0;
}

const hat_lens_services kScriptedServices = {nullptr, nullptr, nullptr, scripted_lens_positions,
    scripted_thread_create, scripted_thread_destroy};

hat_handle g_hal{};

} // namespace

namespace {

std::string tuning_text()
{
    std::ifstream in(getenv("AF_TUNING_TEXT"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the one occurrence of `from` in `text` (the test fails when there is none).
std::string edit(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

struct DtpList {
    explicit DtpList(const std::string& text)
    {
        std::vector<uint8_t> image;
        std::string error;
        EXPECT_TRUE(dtp_author_compile(text, &image, &error)) << error;
        EXPECT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    }
    ~DtpList()
    {
        if (list)
            (void)ts_dtp_free(list);
    }
    ts_dtp* list = nullptr;
};

TEST(FocusTuning, ParsesTheModuleRecordsAndRefusesBrokenSections)
{
    {
        DtpList dtp(tuning_text());
        affw_dtp d{};
        ASSERT_EQ(affw_zqt2_parse_dtp_content(&d, dtp.list), 0);
        EXPECT_EQ(d.af.min_position, 60);
        EXPECT_EQ(d.af.max_position, 820);
        EXPECT_EQ(d.af.af_step_params[0].word[3], 800);
        EXPECT_EQ(d.af.af_noise_vs_Y[0].word[1], 100) << "a pair is read second word first";
        EXPECT_EQ(d.af.af_h3a_filt_1[0].coef[1], -4);
        EXPECT_EQ(d.caf.caf_step_prm[2][3], 12) << "step records are listed from word 4";
        EXPECT_EQ(d.caf.caf_ranges[0][0], 10) << "ranges are listed from word 5";
        EXPECT_EQ(d.caf.caf_ranges[0][1], 100);
        EXPECT_EQ(d.caf.mac_mes_position[0], 820);
        EXPECT_EQ(d.caf.caf_all_zones_cnt, 10);
        EXPECT_EQ(d.affw.max_caf_paxels, 400);
        EXPECT_EQ(d.affw.filt_test_count, 1);
        EXPECT_EQ(d.hllc.vcm_move_steps, 3);
        EXPECT_EQ(d.hllc.vcm_diff_ps_time, 1500u);
        EXPECT_EQ(d.hllc.test_steps, nullptr) << "no test steps, no table";
        affw_zqt2_dtp_affw_deinit(&d);
        affw_zqt2_dtp_hllc_deinit(&d);
        affw_zqt2_dtp_af_deinit(&d);
        affw_zqt2_dtp_caf_deinit(&d);
    }
    {
        // A zero gain-table count is followed by one placeholder that is skipped.
        DtpList dtp(edit(tuning_text(),
            "u16 0 0                       # fv2green_vs_gain: no table (count 0, placeholder)\n"
            "  u16 0                         # fv2green_rows",
            "u16 0 7\n  u16 5"));
        affw_dtp d{};
        ASSERT_EQ(affw_zqt2_parse_dtp_content(&d, dtp.list), 0);
        EXPECT_EQ(d.caf.fv2green_rows, 5);
        EXPECT_EQ(d.caf.fv2green_vs_gain, nullptr);
        affw_zqt2_dtp_affw_deinit(&d);
        affw_zqt2_dtp_hllc_deinit(&d);
        affw_zqt2_dtp_af_deinit(&d);
        affw_zqt2_dtp_caf_deinit(&d);
    }
    struct Broken {
        const char* why;
        std::string text;
    } broken[] = {
        {"no AF record", edit(tuning_text(), "record alg=AF id=1", "record alg=AF id=2")},
        {"no test filter",
            edit(tuning_text(),
                "u8 1                          # filt_test_count\n"
                "  i16 8 -2 0 -1 2 -1 16 -32 16 0 0\n",
                "u8 0\n")},
        {"a table count past the record's end",
            edit(tuning_text(), "u32 1                         # flp_tol_coefs", "u32 100000")},
    };
    for (Broken& b : broken) {
        DtpList dtp(b.text);
        affw_dtp d{};
        EXPECT_EQ(affw_zqt2_parse_dtp_content(&d, dtp.list), -1) << b.why;
        affw_zqt2_dtp_affw_deinit(&d);
        affw_zqt2_dtp_hllc_deinit(&d);
        affw_zqt2_dtp_af_deinit(&d);
        affw_zqt2_dtp_caf_deinit(&d);
        if (std::string(b.why) == "no AF record") {
            EXPECT_EQ(d.caf.f_numbers, nullptr) << "the sections after the missing one stay empty";
        }
    }
}

// ---- The library through its exports --------------------------------------------------------

class FocusLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_script = LensScript{};
        g_eeprom_present = false;
        g_hal.services = &kScriptedServices;
        control_.mode = AF_MODE_AUTO;
        control_.control = AF_CTRL_MODE_SUSPEND;
        control_.full[2] = 2608; // line length in pixel clocks
        control_.full[3] = 1960;
        control_.active[2] = 1304;
        control_.active[3] = 980;
        control_.pixel_clock = 96000000;
        control_.exposure_time = 10000;
        control_.analog_gain = 256;
    }
    void TearDown() override { destroy(); }

    int create(const std::string& text)
    {
        dtp_ = std::make_unique<DtpList>(text);
        algo_ = fw_algo_create_in{&g_hal, dtp_->list};
        fw_focus_create_in in{};
        snprintf(in.camera, sizeof(in.camera), "%s", kCamera);
        in.algo = &algo_;
        in.control = &control_;
        in.out = &out_;
        return auto_focus_create(&handle_, &in);
    }
    int create() { return create(tuning_text()); }
    void destroy()
    {
        if (handle_) {
            EXPECT_EQ(auto_focus_delete(handle_), 0);
        }
        handle_ = nullptr;
    }
    affw_ctx* ctx() { return static_cast<affw_ctx*>(handle_); }

    int control(uint32_t mode, uint32_t control_mode)
    {
        control_.mode = mode;
        control_.control = control_mode;
        fw_focus_control k{&control_, &out_};
        return auto_focus_control(handle_, &k, &k);
    }
    fw_focus_status status()
    {
        fw_focus_status s{};
        EXPECT_EQ(auto_focus_status(handle_, &s), 0);
        return s;
    }

    // One frame whose centre paxel carries `fv`, stamped `after_lens_us` after the end of the
    // last move the scripted lens carried out.
    int frame(uint32_t fv, int64_t after_lens_us, fw_focus_process_out* out)
    {
        uint8_t paxels[H3A_AF_PAXEL_SIZE * 4] = {};
        zjx::store_le32(paxels, 6400);
        zjx::store_le32(paxels + 4, fv);
        fw_focus_process_in in{};
        in.paxel_count = 1;
        in.paxel_pixels = 64;
        in.paxels = paxels;
        in.frame = ++frame_;
        in.exposure_time = 10000;
        in.analog_gain = 256;
        const uint32_t t = g_lens->last_end() + uint32_t(after_lens_us);
        in.time_sec = t / 1000000;
        in.time_usec = t % 1000000;
        in.paxel_grid[0] = in.paxel_grid[1] = 1;
        return auto_focus_process(handle_, &in, out);
    }
    // Waits (bounded) until the answer to the pending lens move is waiting in the mailbox.
    bool lens_answered()
    {
        return zjx::testing::wait_until(
            [&] {
                int pending = 0;
                ioctl(ctx()->hllc_out.fd, FIONREAD, &pending);
                return pending > 0 || !(ctx()->flags & AFFW_FLAG_LENS_PENDING);
            },
            std::chrono::seconds(10));
    }

    std::unique_ptr<DtpList> dtp_;
    fw_algo_create_in algo_{};
    fw_focus_control_in control_{};
    fw_focus_control_out out_{};
    void* handle_ = nullptr;
    uint32_t frame_ = 0;
};

TEST_F(FocusLibrary, CreateReportsSuspendedAndDeleteEndsTheLensThread)
{
    fw_algo_version v{};
    ASSERT_EQ(auto_focus_version(&v), 0);
    EXPECT_EQ(v.framework_type, 2u);
    EXPECT_EQ(v.version, 0x1000u);
    EXPECT_EQ(auto_focus_version(nullptr), 1);

    ASSERT_EQ(create(), 0);
    fw_focus_status s = status();
    EXPECT_EQ(s.state, uint32_t(AF_STATE_SUSPEND));
    EXPECT_EQ(s.result, 0u);
    uint8_t section[AF_ANCILLARY_SIZE];
    ASSERT_EQ(auto_focus_mknote(handle_, section, AF_ANCILLARY_SIZE, AF_ANCILLARY_SIZE), 0);
    EXPECT_EQ(zjx::load_le16(section + 4), 0x1000);
    ASSERT_NE(g_lens, nullptr);
    auto sent = g_lens->received();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.id, uint32_t(HLLC_MSG_INIT));
    void* copy = nullptr;
    uint32_t word = 0;
    EXPECT_EQ(auto_focus_store(handle_, &copy, &word), 0);
    EXPECT_EQ(auto_focus_store(handle_, nullptr, &word), 1);
    EXPECT_EQ(auto_focus_restore(handle_, nullptr), 1);
    destroy();
    EXPECT_EQ(g_lens, nullptr) << "the thread was joined";
    char name[OSAL_MAILBOX_NAME_SIZE];
    osal_mailbox_name_create(name, sizeof(name), "/dev/focus_test", "/mq_hllc_in");
    EXPECT_NE(access(name, F_OK), 0) << "the mailboxes are removed";

    // A focus mode outside both families fails creation and leaves nothing behind.
    control_.mode = 10;
    EXPECT_EQ(create(), 1);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(g_lens, nullptr);
    // A lens thread that cannot initialise its driver fails creation too.
    control_.mode = AF_MODE_AUTO;
    g_script.init_status = 1;
    EXPECT_EQ(create(), 1);
    EXPECT_EQ(g_lens, nullptr);
}

TEST_F(FocusLibrary, ControlSetsTimingWindowAndExposureLimit)
{
    ASSERT_EQ(create(), 0);
    // 48 MHz: D = 2929; width 2000 and height 1000 give a line of 41 us and 41652 us a frame.
    control_.pixel_clock = 48000000;
    control_.full[2] = 2000;
    control_.full[3] = 1000;
    ASSERT_EQ(control(AF_MODE_AUTO, AF_CTRL_MODE_NORMAL), 0);
    EXPECT_EQ(ctx()->rows_cnt_per100ms, 2439u);
    EXPECT_EQ(out_.max_exposure, 41652u);
    EXPECT_EQ(status().state, uint32_t(AF_STATE_RUNNING));
    struct Case {
        uint32_t mode;
        uint8_t face;
        uint32_t hwc, max_exposure;
    } cases[] = {
        {AF_MODE_AUTO, 1, 14, 41652},   // face tracking: 14 x 14 over 238/256
        {AF_MODE_CONTINUOUS, 0, 20, 0}, // the continuous algorithm's grid, no exposure limit
        {AF_MODE_MANUAL, 0, 1, 0},      // fixed modes: no limit either
    };
    for (const Case& c : cases) {
        control_.face_tracking = c.face;
        ASSERT_EQ(control(c.mode, AF_CTRL_MODE_NORMAL), 0) << c.mode;
        EXPECT_EQ(out_.hwc, c.hwc) << c.mode;
        EXPECT_EQ(out_.max_exposure, c.max_exposure) << c.mode;
    }
    control_.face_tracking = 0;
    control_.pixel_clock = 16383; // below 16384: no line timing
    EXPECT_EQ(control(AF_MODE_AUTO, AF_CTRL_MODE_NORMAL), 1);
    control_.pixel_clock = 96000000;
    EXPECT_EQ(control(10, AF_CTRL_MODE_NORMAL), 1);
}

TEST_F(FocusLibrary, SingleSearchClimbsToThePeakThroughTheLensThread)
{
    ASSERT_EQ(create(), 0);
    ASSERT_EQ(control(AF_MODE_AUTO, AF_CTRL_MODE_NORMAL), 0);
    const int32_t peak = 430;
    auto sharpness = [&](int32_t p) {
        double d = (p - peak) / 50.0;
        return uint32_t(1000 + 60000 / (1 + d * d));
    };
    fw_focus_process_out out{};
    // The first frame sends the lens to the library's start; the next is skipped (one frame
    // to skip at the start of a run).
    ASSERT_EQ(frame(0, 50000, &out), 0);
    EXPECT_EQ(ctx()->affw_state, uint32_t(AFFW_STATE_WAIT_LENS));
    int frames = 1;
    while (out.state == AF_STATE_RUNNING && frames < 100) {
        ASSERT_TRUE(lens_answered());
        ASSERT_EQ(frame(sharpness(g_lens->position()), 50000, &out), 0);
        ++frames;
    }
    EXPECT_EQ(out.state, uint32_t(AF_STATE_SUCCESS));
    EXPECT_EQ(out.result, 2u);
    EXPECT_LE(std::abs(ctx()->af_out.target - peak), 12) << "final " << ctx()->af_out.target;
    uint8_t section[AF_ANCILLARY_SIZE];
    ASSERT_EQ(auto_focus_mknote(handle_, section, 0, 0), 0);
    EXPECT_EQ(int32_t(zjx::load_le32(section + 8)), ctx()->af_out.target);
    EXPECT_EQ(section[21], 2) << "AF result in the maker note";
    // The lens went to the final position; further frames report the result and move nothing.
    ASSERT_TRUE(lens_answered());
    size_t messages = g_lens->received().size();
    ASSERT_EQ(frame(1, 50000, &out), 0);
    ASSERT_EQ(frame(1, 50000, &out), 0);
    EXPECT_EQ(out.state, uint32_t(AF_STATE_SUCCESS));
    EXPECT_EQ(g_lens->received().size(), messages);
}

// Tuning that turns the searches off: single and continuous focus end at their first search
// step as not found, with the forced end flagged, and the search moves no lens.
TEST_F(FocusLibrary, DisabledSearchesEndAtOnceWithoutMovingTheLens)
{
    ASSERT_EQ(create(edit(tuning_text(), "u8 1 1 1                      # af_enable, caf_enable",
                  "u8 0 0 1                      # af_enable, caf_enable")),
        0);
    for (uint32_t mode : {uint32_t(AF_MODE_AUTO), uint32_t(AF_MODE_CONTINUOUS)}) {
        SCOPED_TRACE(mode == AF_MODE_AUTO ? "single" : "continuous");
        ASSERT_EQ(control(mode, AF_CTRL_MODE_NORMAL), 0);
        fw_focus_process_out out{};
        std::vector<uint32_t> moves;
        int frames = 0;
        do {
            ASSERT_TRUE(lens_answered());
            const size_t before = g_lens->received().size();
            ASSERT_EQ(frame(1000, 50000, &out), 0);
            ASSERT_TRUE(lens_answered());
            for (size_t i = before; i < g_lens->received().size(); ++i)
                moves.push_back(g_lens->received()[i].header.id);
            ++frames;
        } while (!(ctx()->flags & AFFW_FLAG_FORCED_END) && frames < 10);
        EXPECT_TRUE(ctx()->flags & AFFW_FLAG_FORCED_END) << frames << " frames";
        EXPECT_EQ(ctx()->af_out.finished, 1);
        EXPECT_EQ(ctx()->af_out.found, 0);
        if (mode == AF_MODE_AUTO)
            EXPECT_EQ(ctx()->af_out.command, AF_STOP);
        else
            EXPECT_EQ(ctx()->caf_out.command, CAF_MOVE_NONE);
        const size_t sent_by_the_search = size_t(std::count_if(moves.begin(), moves.end(),
            [](uint32_t id) { return id == HLLC_MSG_MOVE_STEPS || id == HLLC_MSG_MOVE_TO_POS; }));
        EXPECT_LE(sent_by_the_search, 1u) << "at most the move to the start of a run";
        ASSERT_EQ(frame(1000, 50000, &out), 0);
        EXPECT_NE(out.state, uint32_t(AF_STATE_SUCCESS)) << "not focused";
        EXPECT_NE(out.state, uint32_t(AF_STATE_RUNNING)) << "ended";
        ASSERT_EQ(control(mode, AF_CTRL_MODE_SUSPEND), 0);
    }
}

TEST_F(FocusLibrary, FramesWaitForTheLensAndAWrongAnswerFailsTheRun)
{
    g_script.hold_moves = true;
    ASSERT_EQ(create(), 0);
    ASSERT_EQ(control(AF_MODE_AUTO, AF_CTRL_MODE_NORMAL), 0);
    fw_focus_process_out out{};
    ASSERT_EQ(frame(0, 50000, &out), 0); // sends AF_INIT_POS
    ASSERT_EQ(frame(0, 50000, &out), 0); // skipped at the start
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(frame(0, 50000, &out), 0); // no acknowledgement: skipped
    EXPECT_EQ(ctx()->affw_state, uint32_t(AFFW_STATE_WAIT_LENS));
    EXPECT_EQ(ctx()->ancillary[AFANC_ITERATIONS], 0) << "no algorithm step";
    EXPECT_EQ(ctx()->ancillary[AFANC_SKIPPED_FRAMES], 5);
    g_lens->release_moves();
    ASSERT_TRUE(lens_answered());
    // The time-stamp rule (exposure 10000 us, no window): a frame 5000 us after the lens end
    // overlapped the move; one 20001 us after it counts (2 x exposure exceeded).
    ASSERT_EQ(frame(0, 5000, &out), 0);
    EXPECT_EQ(ctx()->affw_state, uint32_t(AFFW_STATE_WAIT_H3A));
    EXPECT_EQ(ctx()->ancillary[AFANC_ITERATIONS], 0);
    ASSERT_EQ(frame(1000, 20001, &out), 0);
    EXPECT_EQ(ctx()->ancillary[AFANC_ITERATIONS], 1);
    destroy();

    g_script = LensScript{};
    g_script.wrong_reply_id = HLLC_REPLY | HLLC_MSG_MOVE_STEPS;
    ASSERT_EQ(create(), 0);
    ASSERT_EQ(control(AF_MODE_AUTO, AF_CTRL_MODE_NORMAL), 0);
    ASSERT_EQ(frame(0, 50000, &out), 0);
    ASSERT_EQ(frame(0, 50000, &out), 0);
    ASSERT_TRUE(lens_answered());
    EXPECT_EQ(frame(0, 50000, &out), 1);
    EXPECT_EQ(out.state, uint32_t(AF_STATE_FAIL));
    EXPECT_EQ(frame(0, 50000, &out), 1) << "the failure stays until the next control";
    // The control request waits for the move answer it still counts as pending: none comes,
    // so it gives up after its bound (5 s of protocol time, run faster here).
    zjx::testing::FastClock fast(50);
    EXPECT_EQ(control(AF_MODE_AUTO, AF_CTRL_MODE_NORMAL), 0);
    EXPECT_EQ(status().state, uint32_t(AF_STATE_RUNNING));
}

// With face tracking the focus value sums the paxels around the first face: a 14 x 14 grid
// over 238/256 of the frame makes 17/256 paxels, so 3 x 3 of them; a face at the corner
// takes the 3 x 3 paxels of the corner.
TEST_F(FocusLibrary, FaceTrackingSumsThePaxelsAroundTheFace)
{
    ASSERT_EQ(create(), 0);
    control_.face_tracking = 1;
    ASSERT_EQ(control(AF_MODE_AUTO, AF_CTRL_MODE_NORMAL), 0);
    EXPECT_EQ(out_.hwc, 14u);
    EXPECT_EQ(out_.whs, 238u);
    std::vector<uint8_t> paxels(196 * H3A_AF_PAXEL_SIZE);
    for (uint32_t i = 0; i < 196; ++i)
        zjx::store_le32(paxels.data() + i * H3A_AF_PAXEL_SIZE + 4, i); // fv_sum_1 = index
    fw_focus_process_in in{};
    in.paxel_count = 196;
    in.paxel_pixels = 64;
    in.paxels = paxels.data();
    in.exposure_time = 10000;
    ASSERT_EQ(affw_af_paxels_fill(ctx(), &in), 0);
    ASSERT_EQ(affw_af_algo_lib_exec(ctx(), &in), 0);
    // Rows 0 to 2, columns 0 to 2: 0+1+2 + 14+15+16 + 28+29+30.
    EXPECT_EQ(ctx()->fv_history[0], 135);
    in.paxel_count = 401; // one more than the buffer holds
    EXPECT_EQ(affw_af_paxels_fill(ctx(), &in), 1);
}

// Focus bracketing: after a search, seven runs move the lens to the found position and three
// bracketing steps either side of it, then a new search follows.
TEST_F(FocusLibrary, BracketingStepsAroundTheFoundPosition)
{
    ASSERT_EQ(
        create(edit(tuning_text(), "u8 0                          # bracketing_enable", "u8 1")),
        0);
    ctx()->bracketing_base = 300; // as a finished search leaves it
    ctx()->bracketing_counter = 1;
    fw_focus_process_out out{};
    std::vector<int32_t> targets;
    for (int run = 0; run < 8; ++run) {
        ASSERT_EQ(control(AF_MODE_AUTO, AF_CTRL_MODE_NORMAL), 0);
        ASSERT_TRUE(lens_answered());
        ASSERT_EQ(frame(0, 50000, &out), 0);
        targets.push_back(ctx()->af_out.target);
    }
    const std::vector<int32_t> expected = {270, 280, 290, 300, 310, 320, 330};
    EXPECT_EQ(std::vector<int32_t>(targets.begin(), targets.begin() + 7), expected);
    EXPECT_EQ(ctx()->affw_state, uint32_t(AFFW_STATE_WAIT_LENS)) << "then a search starts";
}

// Lens test: the run moves the lens to 0 and, once the move has ended long enough before the
// frame, prints the frame's focus values paxel by paxel and as the means of its 3 x 3 zones.
TEST_F(FocusLibrary, LensTestPrintsTheFocusValuesOfEachZone)
{
    ASSERT_EQ(create(edit(tuning_text(), "u8 0                          # lens_test_enable",
                  "u8 1                          # lens_test_enable")),
        0);
    ASSERT_EQ(control(AF_MODE_AUTO, AF_CTRL_MODE_NORMAL), 0);
    fw_focus_process_out out{};
    ASSERT_EQ(frame(0, 50000, &out), 0);
    EXPECT_EQ(ctx()->affw_state, uint32_t(AFFW_STATE_FINISHED));
    ASSERT_TRUE(lens_answered());
    EXPECT_EQ(g_lens->position(), 0);

    // A 6 x 6 grid: paxel i carries i in the first focus value and 2 i in the second. A frame
    // 50 ms after the lens end, exposed 30 ms, comes after half the active time plus the
    // exposure and within twice the exposure.
    std::vector<uint8_t> paxels(36 * H3A_AF_PAXEL_SIZE);
    for (uint32_t i = 0; i < 36; ++i) {
        zjx::store_le32(paxels.data() + i * H3A_AF_PAXEL_SIZE + 4, i);
        zjx::store_le32(paxels.data() + i * H3A_AF_PAXEL_SIZE + 8, 2 * i);
    }
    fw_focus_process_in in{};
    in.paxel_count = 36;
    in.paxel_pixels = 64;
    in.paxels = paxels.data();
    in.frame = ++frame_;
    in.exposure_time = 30000;
    const uint32_t t = g_lens->last_end() + 50000;
    in.time_sec = t / 1000000;
    in.time_usec = t % 1000000;
    in.paxel_grid[0] = in.paxel_grid[1] = 6;
    ::testing::internal::CaptureStdout();
    const int r = auto_focus_process(handle_, &in, &out);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(r, 0);
    EXPECT_EQ(out.state, uint32_t(AF_STATE_SUCCESS));

    std::string expected;
    char cell[32];
    for (uint32_t scale : {1u, 2u}) {
        expected += scale == 1 ? "FV 0:\n" : "FV 1:\n";
        for (uint32_t i = 0; i < 36; ++i) {
            snprintf(cell, sizeof(cell), "%8u, ", scale * i);
            expected += cell;
            if (i % 6 == 5)
                expected += "\n";
        }
        expected += scale == 1 ? "FV 0 normalized:\n" : "FV 1 normalized:\n";
        for (uint32_t z = 0; z < 9; ++z) {
            // zone z: paxel rows 2 (z / 3) and the next, columns 2 (z % 3) and the next
            const uint32_t first = 12 * (z / 3) + 2 * (z % 3);
            const uint32_t sum = scale * (first + (first + 1) + (first + 6) + (first + 7));
            snprintf(cell, sizeof(cell), "%8u, ", sum / 4);
            expected += cell;
            if (z % 3 == 2)
                expected += "\n";
        }
    }
    EXPECT_EQ(printed, expected);
}

TEST_F(FocusLibrary, TuningThatCannotBeParsedFailsTheFirstFrame)
{
    ASSERT_EQ(create(edit(tuning_text(), "record alg=HLLC id=1", "record alg=HLLC id=3")), 0);
    ASSERT_EQ(control(AF_MODE_AUTO, AF_CTRL_MODE_NORMAL), 0);
    fw_focus_process_out out{};
    EXPECT_EQ(frame(0, 50000, &out), 0);
    EXPECT_EQ(status().state, uint32_t(AF_STATE_FAIL));
}

TEST_F(FocusLibrary, EepromCalibrationOverridesTheLensTuning)
{
    struct Case {
        hat_eeprom_positions eeprom; // as the HAL's EEPROM store holds it
        uint32_t eeprom_enable;
        int32_t init_pos, min_position, max_position;
        uint16_t inf_tol, mac_tol;
    } cases[] = {
        // typical infinity/macro, minimal/maximal infinity, minimal/maximal macro
        {{100, 356, 90, 120, 300, 380, 0, 0, 0, 0, 0, 0}, 1, 100, 60, 820, 48,
            75}, // span 256: tolerances
        {{100, 100, 90, 120, 300, 380, 0, 0, 0, 0, 0, 0}, 1, 60, 60, 820, 10,
            10}, // invalid: no change
        {{100, 356, 90, 120, 300, 380, 0, 0, 0, 0, 0, 0}, 0, 60, 60, 820, 10,
            10}, // switched off in the tuning
        {{100, 356, 95, 80, 400, 380, 0, 0, 0, 0, 0, 0}, 1, 100, 80, 400, 43,
            75}, // stoppers from the module
    };
    for (const Case& c : cases) {
        g_eeprom = c.eeprom;
        g_eeprom_present = true;
        std::string text = tuning_text();
        if (!c.eeprom_enable)
            text = edit(text, "u8 1                          # eeprom_enable", "u8 0");
        ASSERT_EQ(create(text), 0);
        const dtp_af& a = ctx()->dtp.af;
        EXPECT_EQ(a.lens_init_pos, c.init_pos) << c.eeprom.inf_pos_min;
        EXPECT_EQ(a.min_position, c.min_position) << c.eeprom.inf_pos_min;
        EXPECT_EQ(a.max_position, c.max_position) << c.eeprom.inf_pos_min;
        EXPECT_EQ(a.af_pos_tol[0].word[2], c.inf_tol) << c.eeprom.inf_pos_min;
        EXPECT_EQ(a.af_pos_tol[0].word[3], c.mac_tol) << c.eeprom.inf_pos_min;
        destroy();
    }
}

TEST(FocusSearchStep, ManualPositionsFollowTheFixedCurve)
{
    struct Case {
        uint16_t percent;
        int32_t position;
    } cases[] = {{100, 100}, {75, 185}, {50, 270}, {25, 385}, {0, 500}};
    for (const Case& c : cases) {
        af_lib_io io{};
        io.manual = 1;
        io.manual_position = c.percent;
        io.infinity = 100;
        io.macro = 500;
        EXPECT_EQ(affw_af_lib_next_position(&io), 0);
        EXPECT_EQ(io.next_position, c.position) << c.percent;
        EXPECT_EQ(io.done, 1u);
    }
}

} // namespace

namespace {

// The continuous algorithm alone on a synthetic scene: 20 x 20 paxels whose sharpness peaks
// at one lens position; the test carries out the step commands on its own lens.
struct CafBench {
    int32_t inf[1] = {80}, mac[1] = {800}, lo[1] = {60}, hi[1] = {820};
    uint16_t steps[1][4] = {{0, 0, 0, 8}};
    uint16_t ranges[1][5] = {{10, 100, 0, 10, 10}};
    caf_lens_prm lens{};
    caf_stat_prm stat{};
    caf_algo_prm algo{};
    caf_data_out out{};
    caf_alg_create_prm prm{};
    std::vector<uint8_t> instance;
    std::vector<af_paxel> paxels = std::vector<af_paxel>(400);
    int32_t position = 60;
    int32_t peak = 300;
    double gain = 1.0;  // the next frame's sharpness scale (below 1: a dropout)
    double noise = 0.0; // relative amplitude of the frames' sharpness noise
    uint32_t seed = 12345;
    bool flat = false; // a scene without detail: the same sharpness everywhere

    CafBench()
    {
        lens.inf_position = inf;
        lens.mac_position = mac;
        lens.inf_mes_position = lo;
        lens.mac_mes_position = hi;
        lens.step_prm = steps;
        lens.step_count = 1;
        lens.ranges = ranges;
        lens.range_count = 1;
        // The module's tuning (imx072_af_tuning.txt).
        const uint8_t bytes[30] = {100, 2, 2, 1, 64, 64, 32, 32, 100, 2, 0, 4, 2, 16, 3, 6, 24, 64,
            16, 40, 24, 0, 48, 2, 3, 40, 16, 16, 4, 3};
        memcpy(algo.bytes, bytes, sizeof(bytes));
        algo.words[CAF_WORD_STRONG_HPLP_MIN] = 64;
        algo.words[CAF_WORD_HPLP_MIN] = 4;
        algo.words[CAF_WORD_CURVATURE_MIN] = 64;
        algo.words[CAF_WORD_STATE_TIMEOUT] = 100;
        stat.hp2lp = 256;
        algo.all_zones[0] = 0x1FF;
        algo.zones_hi_prior[0] = 0x10;
        prm.data_out = &out;
        prm.lens = &lens;
        prm.stat = &stat;
        prm.algo = &algo;
        instance.resize(caf_get_ctx_size());
        EXPECT_EQ(caf_init(instance.data(), &prm), 0);
    }
    // One frame; returns the command, which the bench carries out.
    uint32_t frame(uint16_t view = 256, const int32_t* timing = nullptr)
    {
        const double d = (position - peak) / 40.0;
        seed = seed * 1103515245u + 12345u;
        const double gain = this->gain * (1 + noise * (double(seed >> 16 & 0x7FFF) / 16383.5 - 1));
        for (af_paxel& p : paxels)
            p = flat ? af_paxel{6400, uint32_t(gain * 20000), uint32_t(gain * 8000)}
                     : af_paxel{6400, uint32_t(gain * 50000 / (1 + d * d)),
                         uint32_t(gain * 20000 / (1 + 4 * d * d))};
        caf_data_in in{};
        in.lens_position = position;
        in.paxels = paxels.data();
        in.paxel_greens = 32;
        in.h3a_cnt_x = in.h3a_cnt_y = 20;
        in.h3a_size_x = in.h3a_size_y = 255;
        in.view_x = in.view_y = view;
        in.exposure_time = 10000;
        if (timing) {
            in.lens_start2eof_us = timing[0];
            in.lens_end2eof_us = timing[1];
            in.startwoi2eof = timing[2];
            in.endwoi2eof = timing[3];
            in.prev2curr_eof_us = timing[4];
        }
        EXPECT_EQ(caf_process(instance.data(), &in), 0);
        if (out.command == CAF_MOVE_STEPS_VALUE)
            position += out.lens_value;
        return out.command;
    }
    uint32_t state() const { return caf_state_of(instance.data()); }
    int32_t debug(int word) const { return reinterpret_cast<const int32_t*>(out.debug)[word]; }
    // Frames until the search ends (at most `limit`); the lens positions it commanded.
    std::vector<int32_t> search(int limit = 200)
    {
        std::vector<int32_t> path;
        for (int i = 0; i < limit && (state() != CAF_STATE_SEARCH || path.empty()); ++i) {
            frame();
            if (state() == CAF_STATE_SEARCH)
                path.push_back(position);
        }
        for (int i = 0; i < limit && state() == CAF_STATE_SEARCH; ++i) {
            frame();
            path.push_back(position);
        }
        return path;
    }
};

TEST(ContinuousFocusCore, SearchesASettledSceneWatchesItAndTimesOut)
{
    CafBench b;
    EXPECT_EQ(b.state(), uint32_t(CAF_STATE_WAIT));
    EXPECT_EQ(b.frame(), CAF_MOVE_NONE_VALUE);
    EXPECT_EQ(b.frame(), CAF_FREEZE_EXP_VALUE) << "two steady frames start the search";
    int frames = 0;
    while (b.state() == CAF_STATE_SEARCH && frames++ < 100)
        b.frame();
    EXPECT_EQ(b.state(), uint32_t(CAF_STATE_MONITOR));
    EXPECT_LE(std::abs(b.position - b.peak), 12) << "lens at " << b.position;
    EXPECT_EQ(b.out.found, 1);
    EXPECT_EQ(b.frame(), CAF_RELEASE_EXP_VALUE) << "monitor releases the exposure";
    // A steady scene keeps monitoring until the state times out (state_timeout + 1 frames).
    int monitored = 1;
    while (b.state() == CAF_STATE_MONITOR && monitored < 200) {
        b.frame();
        ++monitored;
    }
    EXPECT_EQ(monitored, 101);
    EXPECT_EQ(b.state(), uint32_t(CAF_STATE_WAIT));
    // The subject moves: a new settled scene is searched again.
    b.peak = 600;
    frames = 0;
    while ((b.state() != CAF_STATE_MONITOR || b.frame() != CAF_RELEASE_EXP_VALUE) && frames++ < 200)
        b.frame();
    EXPECT_LE(std::abs(b.position - b.peak), 12) << "lens at " << b.position;
}

// The effective position is the lens path's mean over the exposure of the statistics' rows:
// a move from 100 to 200 that started 15 ms and ended 5 ms before the end of frame, seen by
// rows exposed from 15 ms to 5 ms before it, averages 150.
TEST(ContinuousFocusCore, EffectivePositionFollowsTheLensPath)
{
    CafBench b;
    b.position = 100;
    b.peak = 100;
    const int32_t settled[5] = {40000, 30000, 10000, 0, 33000};
    b.frame(256, settled);
    EXPECT_EQ(b.debug(3), 100);
    b.position = 200;
    const int32_t timing[5] = {15000, 5000, 10000, 0, 33000};
    b.frame(256, timing);
    EXPECT_EQ(b.debug(3), 150) << "effective position";
    EXPECT_EQ(b.debug(49), 50) << "current - effective";
    b.frame(256, settled);
    EXPECT_EQ(b.debug(3), 200) << "the move ended before the rows were exposed";
}

TEST(ContinuousFocusCore, NarrowViewUsesOneZone)
{
    struct Case {
        uint16_t view;
        bool nine_zones;
    } cases[] = {{65, false}, {66, true}, {256, true}};
    for (const Case& c : cases) {
        CafBench b;
        b.frame(c.view);
        EXPECT_NE(b.debug(4), 0) << c.view;
        EXPECT_EQ(b.debug(12) != 0, c.nine_zones) << "zone 8 mean green, view " << c.view;
    }
}

// The parabola fit against the exact least-squares parabola of the same points (solved here in
// floating point), and its refusals.
TEST(ContinuousFocusFit, AgreesWithTheExactLeastSquaresParabola)
{
    struct Case {
        const char* name;
        std::vector<int32_t> x;
        std::vector<int64_t> y;
        uint32_t status;
    } cases[] = {
        {"exact parabola", {200, 240, 280, 320, 360, 400, 440}, {}, CAF_FIT_OK},
        {"noisy, unevenly spaced", {100, 131, 150, 187, 200, 244, 260}, {}, CAF_FIT_OK},
        {"large values", {10, 20, 30, 40, 50},
            {3000000000, 3900000000, 4000000000, 3700000000, 2900000000}, CAF_FIT_OK},
        {"two points", {10, 20}, {5, 6}, CAF_FIT_POINT_COUNT},
        {"33 points", std::vector<int32_t>(33, 5), std::vector<int64_t>(33, 7),
            CAF_FIT_POINT_COUNT},
        {"flat", {10, 20, 30, 40}, {9, 9, 9, 9}, CAF_FIT_NO_MAXIMUM},
        {"a valley", {10, 20, 30, 40}, {9, 4, 4, 9}, CAF_FIT_NO_MAXIMUM},
        {"one position", {30, 30, 30}, {1, 2, 3}, CAF_FIT_NO_MAXIMUM},
    };
    // y = 100000 - 2 (x - 317)^2, then with +-noise.
    for (int32_t x : cases[0].x)
        cases[0].y.push_back(100000 - 2 * (x - 317) * (x - 317));
    const int noise[] = {40, -90, 10, 70, -30, 55, -20};
    for (size_t i = 0; i < cases[1].x.size(); ++i)
        cases[1].y.push_back(60000 - (cases[1].x[i] - 170) * (cases[1].x[i] - 170) + noise[i]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const caf_peak_fit fit = caf_fit_parabola(c.x.data(), c.y.data(), uint32_t(c.x.size()));
        ASSERT_EQ(fit.status, c.status);
        if (c.status != CAF_FIT_OK)
            continue;
        // Reference: the normal equations of y = c0 + c1 x + c2 x^2 in doubles, x centred.
        const size_t n = c.x.size();
        double m = 0;
        for (int32_t x : c.x)
            m += x;
        m /= double(n);
        double a[3][4] = {};
        for (size_t i = 0; i < n; ++i) {
            const double u = c.x[i] - m, p[3] = {1, u, u * u};
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k)
                    a[r][k] += p[r] * p[k];
                a[r][3] += p[r] * double(c.y[i]);
            }
        }
        for (int r = 0; r < 3; ++r)
            for (int q = r + 1; q < 3; ++q) {
                const double f = a[q][r] / a[r][r];
                for (int k = r; k < 4; ++k)
                    a[q][k] -= f * a[r][k];
            }
        double coef[3];
        for (int r = 2; r >= 0; --r) {
            coef[r] = a[r][3];
            for (int k = r + 1; k < 3; ++k)
                coef[r] -= a[r][k] * coef[k];
            coef[r] /= a[r][r];
        }
        const double peak = m - coef[1] / (2 * coef[2]);
        const double top = coef[0] - coef[1] * coef[1] / (4 * coef[2]);
        EXPECT_NEAR(fit.peak_position, peak, 0.51);
        // Values are normalised to 512..1024 first: the top is known to that resolution.
        double low = double(c.y[0]), high = low;
        for (int64_t y : c.y) {
            low = std::min(low, double(y));
            high = std::max(high, double(y));
        }
        EXPECT_NEAR(double(fit.peak_value), top, (high - low) / 512 + 1);
        const double curvature = double(fit.curvature) / std::ldexp(1.0, fit.exponent);
        EXPECT_NEAR(curvature, -coef[2], -coef[2] * 0.01);
        if (c.name == std::string("exact parabola"))
            EXPECT_LE(fit.fit_error, 1u) << "no residual";
        else
            EXPECT_GT(fit.fit_error, 0u);
    }
}

// Where a search starts, where it ends and what it reports: below the search range the lens is
// first brought to the far position; the decision countdown holds the first decisions; a scene
// whose sharpest point lies beyond the range ends at the near position; a scene without detail
// is given up with the lens back where the sweep started.
TEST(ContinuousFocusSearch, StartsCountsDownAndEndsAtTheRangeLimits)
{
    {
        SCOPED_TRACE("below the search range");
        CafBench b;
        b.position = 20;
        b.frame();
        b.frame(); // the search starts
        ASSERT_EQ(b.state(), uint32_t(CAF_STATE_SEARCH));
        b.frame();
        EXPECT_EQ(b.debug(74), 100);
        EXPECT_EQ(b.position, 80) << "moved to the far position, no entry";
        b.frame();
        EXPECT_EQ(b.debug(74), 102) << "the sweep starts with the first entry";
        EXPECT_EQ(b.debug(2), 1) << "upwards from the low half";
        EXPECT_EQ(b.position, 80 + 22);
    }
    {
        SCOPED_TRACE("decision countdown");
        CafBench b;
        b.algo.bytes[CAF_FIRST_DECISION_ENTRIES] = 3;
        b.frame();
        b.frame();
        std::vector<int32_t> codes;
        for (int i = 0; i < 4; ++i) {
            b.frame();
            codes.push_back(b.debug(74));
        }
        EXPECT_EQ(codes, (std::vector<int32_t>{102, 3, 2, 2}));
    }
    {
        SCOPED_TRACE("the sharpest point beyond the upper end");
        CafBench b;
        b.peak = 1000;
        (void)b.search();
        EXPECT_EQ(b.state(), uint32_t(CAF_STATE_MONITOR));
        EXPECT_EQ(b.debug(74), 1);
        EXPECT_EQ(b.position, 800) << "the near position";
        EXPECT_EQ(b.out.found, 0);
        EXPECT_EQ(b.debug(56), -1);
    }
    {
        SCOPED_TRACE("a scene without detail");
        CafBench b;
        b.position = 200;
        b.flat = true;
        const std::vector<int32_t> path = b.search(600);
        EXPECT_EQ(b.state(), uint32_t(CAF_STATE_WAIT)) << "given up";
        EXPECT_EQ(b.debug(74), 4);
        EXPECT_EQ(b.position, 200) << "back at the start";
        bool doubled = false;
        for (size_t i = 1; i < path.size(); ++i)
            doubled = doubled || std::abs(path[i] - path[i - 1]) == 44;
        EXPECT_TRUE(doubled) << "flat zones double the step";
        EXPECT_EQ(b.debug(73), 2) << "its last turn: the end of the range";
    }
}

// The found peak, its confidence and focus window, with and without a turn; a frame whose
// sharpness drops out near the peak is repaired from its neighbours, so the sweep neither
// turns on the false dip nor misses the peak.
TEST(ContinuousFocusSearch, SettlesOnTheFittedPeakAndRepairsADropout)
{
    struct Case {
        const char* name;
        int32_t start, peak;
        int dropout_at; // lens position at or above which one frame drops to a fifth; 0: none
        bool tolerance;
        bool turns = false; // the first sweep goes away from the peak
    } cases[] = {
        {"clean, no tolerance table", 60, 300, 0, false},
        {"clean, tolerance table", 60, 460, 0, true},
        {"downwards from the upper half", 700, 300, 0, false},
        {"downwards first, then turning up", 500, 650, 0, false, true},
        {"dropout at the peak", 60, 300, 290, false},
        {"dropout before the peak", 60, 520, 470, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CafBench b;
        int16_t tolerance[1][21] = {{0, 1024, 0, 2048, 0, 1024, 0, 2048, 0, 1024, 0, 2048, 100, 0,
            0, 1024, 0, 1024, 0, 2048, 200}};
        if (c.tolerance) {
            b.stat.tolerance = tolerance;
            b.stat.tolerance_count = 1;
        }
        b.peak = c.peak;
        b.position = c.start;
        b.frame();
        b.frame();
        bool dropped = c.dropout_at == 0;
        int frames = 0;
        int32_t direction = -1, turns = 0;
        while (b.state() == CAF_STATE_SEARCH && frames++ < 200) {
            b.gain = !dropped && b.position >= c.dropout_at ? 0.2 : 1.0;
            dropped = dropped || b.gain < 1;
            b.frame();
            if (b.state() == CAF_STATE_SEARCH && b.debug(74) != 102 && b.debug(2) != direction) {
                turns += direction >= 0;
                direction = b.debug(2);
            }
        }
        EXPECT_EQ(turns, c.turns ? 1 : 0);
        b.gain = 1;
        EXPECT_TRUE(dropped);
        ASSERT_EQ(b.state(), uint32_t(CAF_STATE_MONITOR));
        EXPECT_LE(std::abs(b.position - c.peak), 8) << "lens at " << b.position;
        EXPECT_EQ(b.out.found, 1);
        EXPECT_EQ(b.debug(56), 4) << "the priority zone";
        const int points = b.debug(73);
        EXPECT_GE(points, 3);
        const int f4 = std::min(100 * points, 1024);
        EXPECT_EQ(b.out.confidence, c.tolerance ? (200 * f4 + 512) / 1024 : 128);
        // Zone 4 of the 3 x 3 layout: a side of 7 paxels is cut to 20 / 3 = 6, so the zone is
        // paxels 7 to 12 of 20 in each direction, of a window 255/256 wide from 0.
        const int16_t window[4] = {255 * 7 / 20, 255 * 6 / 20, 255 * 7 / 20, 255 * 6 / 20};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(b.out.window[i], window[i]) << i;
        EXPECT_NE(caf_zone_flags_of(b.instance.data(), 4) & CAF_ZONE_PEAK_OK, 0u);
    }
}

// Sharpness noise per frame: averaged over two frames per entry the sweep still settles near
// the peak. A scene whose sharpness zig-zags (every other entry a fifth lower, too little for
// a dropout) is rough: its zones are marked unstable and the search gives up at its first
// decision, back where it started, without sweeping the range.
TEST(ContinuousFocusSearch, NoisyAndRoughCurves)
{
    struct Case {
        double noise;
        bool zigzag, settles;
    } cases[] = {{0.03, false, true}, {0.08, false, true}, {0.3, false, true}, {0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.noise) + (c.zigzag ? " zig-zag" : ""));
        CafBench b;
        b.algo.bytes[CAF_SEARCH_AVG_FRAMES] = 2;
        b.algo.bytes[CAF_ROUGHNESS_MAX] = 30;
        b.algo.bytes[CAF_WAIT_FV_THR] = 255; // the watch lets the noisy scene through
        b.noise = c.noise;
        b.flat = c.zigzag;
        b.position = 100;
        bool searched = false;
        int entries = 0;
        for (int i = 0; i < 400 && (!searched || b.state() == CAF_STATE_SEARCH); ++i) {
            b.gain = c.zigzag && (i / 2) % 2 ? 0.8 : 1.0;
            b.frame();
            searched = searched || b.state() == CAF_STATE_SEARCH;
            entries += b.out.command == CAF_MOVE_STEPS_VALUE;
        }
        if (c.settles) {
            EXPECT_EQ(b.state(), uint32_t(CAF_STATE_MONITOR));
            EXPECT_LE(std::abs(b.position - b.peak), 12) << "lens at " << b.position;
        } else {
            EXPECT_EQ(b.state(), uint32_t(CAF_STATE_WAIT));
            EXPECT_EQ(b.debug(74), 4) << "given up";
            EXPECT_LE(entries, 6) << "steps";
            EXPECT_EQ(b.position, 100);
            EXPECT_NE(caf_zone_flags_of(b.instance.data(), 4) & CAF_ZONE_FV_UNSTABLE, 0u);
        }
    }
}

// The fit error allowance `fit_err_slope` x points + `fit_err_base`, taken unsigned: 0 rejects
// every fit that leaves a residual (status 5), so no peak is taken; a negative allowance never
// rejects one.
TEST(ContinuousFocusSearch, FitErrorAllowance)
{
    struct Case {
        uint8_t base;
        bool settles;
    } cases[] = {{48, true}, {0xFF, true}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.base));
        CafBench b;
        b.algo.bytes[CAF_FIT_ERR_BASE] = c.base;
        bool searched = false, rejected = false;
        for (int i = 0; i < 400 && (!searched || b.state() == CAF_STATE_SEARCH); ++i) {
            b.frame();
            searched = searched || b.state() == CAF_STATE_SEARCH;
            rejected = rejected
                || (caf_zone_flags_of(b.instance.data(), 4) >> CAF_ZONE_STATUS_SHIFT) == 5;
        }
        EXPECT_EQ(rejected, !c.settles);
        EXPECT_EQ(b.out.found, c.settles ? 1 : 0);
        if (c.settles) {
            EXPECT_LE(std::abs(b.position - b.peak), 12) << "lens at " << b.position;
        }
    }
}

// ---- The shipped library -----------------------------------------------------------------

// Section and symbol names of a 64-bit ELF image (empty when it is not one).
struct ElfNames {
    std::vector<std::string> sections, symbols;
};

ElfNames elf_names(const std::vector<char>& image)
{
    ElfNames names;
    auto at = [&](uint64_t offset, uint64_t size) {
        return offset <= image.size() && size <= image.size() - offset;
    };
    Elf64_Ehdr eh;
    if (!at(0, sizeof eh))
        return names;
    memcpy(&eh, image.data(), sizeof eh);
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64
        || eh.e_shentsize != sizeof(Elf64_Shdr)
        || !at(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr))
        || eh.e_shstrndx >= eh.e_shnum)
        return names;
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    memcpy(sh.data(), image.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
    auto text = [&](const Elf64_Shdr& table, uint32_t index) {
        if (!at(table.sh_offset, table.sh_size) || index >= table.sh_size)
            return std::string();
        const char* from = image.data() + table.sh_offset + index;
        return std::string(from, strnlen(from, table.sh_size - index));
    };
    for (const Elf64_Shdr& h : sh) {
        names.sections.push_back(text(sh[eh.e_shstrndx], h.sh_name));
        if (h.sh_type != SHT_SYMTAB || h.sh_link >= sh.size() || !at(h.sh_offset, h.sh_size))
            continue;
        for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= h.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            memcpy(&sym, image.data() + h.sh_offset + off, sizeof sym);
            names.symbols.push_back(text(sh[h.sh_link], sym.st_name));
        }
    }
    return names;
}

// libfocusrig_2.0 holds no HAL of its own: no entity registry section, none of the HAL's
// operations, no lens-control thread. The server's process then holds one HAL, the one kelvard
// creates, which the library reaches through the object it is handed (as the tests above do).
TEST(FocusLibraryImage, CarriesNoHalOfItsOwn)
{
    const char* path = getenv("FOCUSRIG_LIBRARY");
    ASSERT_NE(path, nullptr) << "FOCUSRIG_LIBRARY names the built library";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ElfNames names = elf_names(image);
    auto has = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    ASSERT_TRUE(has(names.sections, ".symtab")) << "the library keeps its symbol table";
    ASSERT_TRUE(has(names.symbols, "auto_focus_create")) << "the symbol table is read";
    EXPECT_FALSE(has(names.sections, "halSubModules"));
    for (const std::string& name : names.symbols) {
        EXPECT_NE(name.rfind("hai_", 0), 0u) << name;
        EXPECT_NE(name.rfind("haip_", 0), 0u) << name;
        EXPECT_NE(name.rfind("hllc_", 0), 0u) << name;
        EXPECT_EQ(name.find("g_registry"), std::string::npos) << name;
    }
}

} // namespace
