// The lens-control thread: the voice-coil and piezo planners against worked examples, the
// step executor's timing, the configure command's step table and tuning, and the thread over
// its two real mailboxes with scripted lens callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hllc.h"
#include "osal_time.h"
#include "zjx/base/byte_order.h"

namespace {

using steps_t = std::vector<std::pair<int32_t, uint32_t>>;

// Scripted lens: positions moved to, with an optional delay per move; a settable reading.
struct fake_lens {
    std::vector<int32_t> moves;
    std::vector<uint32_t> move_times; // osal_time_us at each move
    std::vector<std::vector<int32_t>> scripts;
    std::vector<uint32_t> tuning;
    uint32_t move_delay_us = 0;
    int move_result = 0;
    int32_t position = 0;
    int tuning_result = 0;
};
fake_lens g_lens;

int fake_move(hat_handle*, int32_t pipe, int32_t* position)
{
    EXPECT_EQ(0, pipe);
    uint32_t now;
    (void)osal_time_us(&now);
    g_lens.move_times.push_back(now);
    g_lens.moves.push_back(*position);
    if (g_lens.move_delay_us)
        (void)osal_usleep_raw(g_lens.move_delay_us);
    return g_lens.move_result;
}

int fake_state(hat_handle*, int32_t, int32_t* position)
{
    *position = g_lens.position;
    return 0;
}

int fake_script(hat_handle*, int32_t, int32_t* script)
{
    g_lens.scripts.emplace_back(script, script + 1 + 2 * script[0]);
    return 0;
}

int fake_tuning(hat_handle*, int32_t, void* data, uint32_t count)
{
    auto* words = static_cast<uint32_t*>(data);
    g_lens.tuning.assign(words, words + count);
    return g_lens.tuning_result;
}

hat_handle* const kHal = reinterpret_cast<hat_handle*>(0x1000);

steps_t steps_of(const hllc_data& d)
{
    steps_t out;
    for (int32_t i = 0; i < d.step_count; i++)
        out.emplace_back(d.steps[i].value, d.steps[i].time);
    return out;
}

class HllcPlanner : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lens = fake_lens{};
        memset(&data_, 0, sizeof data_);
        memset(&ctx_, 0, sizeof ctx_);
        ctx_.data = &data_;
        ctx_.move = fake_move;
        ctx_.get_state = fake_state;
        ctx_.set_tunning = fake_tuning;
        data_.hal = kHal;
        memset(&msg_, 0, sizeof msg_);
    }

    void voice_coil(uint32_t min_us_per_lsb = 10, uint32_t delay = 1000, uint16_t diff = 20,
        uint16_t move_steps = 3, uint16_t anti = 0)
    {
        data_.lens_type = HLLC_LENS_VOICE_COIL;
        data_.vcm_hyst_period_us = 1000;
        data_.vcm_min_us_per_lsb = int32_t(min_us_per_lsb);
        data_.vcm_aprox_step_delay = int32_t(delay);
        data_.vcm_diff_delta = diff;
        data_.vcm_move_steps = move_steps;
        data_.anti_hyst_step = anti;
        data_.vcm_diff_mv_time = 3000;
        data_.vcm_diff_ps_time = 1500;
        data_.lens_min = 0;
        data_.lens_max = 1023;
    }

    void piezo(uint32_t type)
    {
        data_.lens_type = type;
        data_.lens_reg_size = 4; // chunks of 15
        data_.us_per_step = 10;
        data_.down_ratio_num = 3;
        data_.down_ratio_den = 2;
        data_.lens_min = 0;
        data_.lens_max = 40;
    }

    void request(int32_t w0, int32_t w1 = 0, uint8_t byte12 = 0)
    {
        memset(&msg_, 0, sizeof msg_);
        hllc_msg_set_word(&msg_, 0, uint32_t(w0));
        hllc_msg_set_word(&msg_, 1, uint32_t(w1));
        msg_.payload[12] = byte12;
    }

    hllc_data data_;
    hllc_ctx ctx_;
    hllc_msg msg_;
};

TEST_F(HllcPlanner, VoiceCoilRampsMatchTheWorkedExamples)
{
    const struct {
        int32_t from, to;
        uint32_t min_us_per_lsb, delay;
        uint16_t diff, move_steps, anti;
        steps_t want;
    } cases[] = {
        {100, 100, 10, 1000, 20, 3, 0, {}},
        {100, 110, 10, 1000, 20, 3, 0, {{110, 3000}, {100, 1500}, {110, 3000}}},
        {0, 200, 10, 1000, 20, 3, 0, {{100, 1000}, {200, 1000}, {200, 0}}},
        {0, 250, 10, 1000, 20, 3, 0, {{84, 1008}, {168, 1008}, {250, 984}}},
        {500, 250, 10, 1000, 20, 3, 3, {{416, 1008}, {332, 1008}, {248, 1008}}},
        {500, 250, 10, 1000, 20, 3, 2, {{416, 1008}, {332, 1008}, {250, 984}}},
        {0, 200, 10, 1000, 20, 0, 0, {{100, 1000}, {200, 1000}, {300, 1000}}},
        {0, 15, 100, 1300, 5, 3, 0, {{10, 1333}, {20, 1333}, {15, 667}}},
    };
    for (const auto& c : cases) {
        voice_coil(c.min_us_per_lsb, c.delay, c.diff, c.move_steps, c.anti);
        data_.current_position = c.from;
        request(c.to);
        ASSERT_EQ(0, hllc_lens_move2pos(&msg_, &ctx_));
        EXPECT_EQ(c.want, steps_of(data_)) << c.from << " to " << c.to << " anti " << c.anti;
    }
    // A move by steps past lens_max aims at lens_max.
    voice_coil();
    data_.lens_max = 300;
    data_.current_position = 250;
    request(100);
    ASSERT_EQ(0, hllc_lens_move(&msg_, &ctx_));
    EXPECT_EQ(300, data_.target);
}

TEST_F(HllcPlanner, PiezoRunsAreChunkedAndReachLowerTargetsFromBelow)
{
    const struct {
        const char* what;
        uint32_t type;
        bool to_position;
        int32_t current, w0, w1;
        uint8_t planner;
        std::vector<int32_t> history;
        std::vector<int32_t> want; // step values; times are 10 us a step
    } cases[] = {
        {"move +40", HLLC_LENS_PIEZO, false, 0, 40, 0, 0, {}, {15, 15, 10}},
        {"move -40", HLLC_LENS_PIEZO, false, 40, -40, 0, 0, {}, {-15, -15, -10}},
        {"move +30", HLLC_LENS_PIEZO, false, 0, 30, 0, 0, {}, {15, 15}},
        {"30 to 20, direction", HLLC_LENS_PIEZO, true, 30, 20, 0, 0, {}, {-15, -15, -15, 15, 5}},
        {"30 to 20, mode 2", HLLC_LENS_PIEZO, true, 30, 20, 2, 0, {}, {-15, -15, -15, -15, 15, 5}},
        {"30 to 20, history", HLLC_LENS_PIEZO, true, 30, 20, 0, 1, {8, 8, 8},
            {-15, -15, -15, 8, 8, 4}},
        {"10 to 35", HLLC_LENS_PIEZO, true, 10, 35, 0, 0, {}, {15, 10}},
        {"sensing, move +40", HLLC_LENS_PIEZO_POS, false, 0, 40, 0, 0, {}, {15, 15, 10}},
    };
    for (const auto& c : cases) {
        SetUp();
        piezo(c.type);
        data_.current_position = c.current;
        data_.history_index = int32_t(c.history.size());
        for (size_t i = 0; i < c.history.size(); i++)
            data_.move_history[i] = c.history[i];
        request(c.w0, c.w1, c.planner);
        if (c.to_position)
            ASSERT_EQ(0, hllc_lens_move2pos(&msg_, &ctx_)) << c.what;
        else
            ASSERT_EQ(0, hllc_lens_move(&msg_, &ctx_)) << c.what;
        steps_t want;
        for (int32_t v : c.want)
            want.emplace_back(v, uint32_t(10 * (v < 0 ? -v : v)));
        EXPECT_EQ(want, steps_of(data_)) << c.what;
    }
}

TEST_F(HllcPlanner, ParksAndInitsRunTheirStepsOnTheLens)
{
    piezo(HLLC_LENS_PIEZO);
    ASSERT_EQ(0, hllc_lens_init(&ctx_));
    // down(40) = 60: four steps of -15 and a closing step of 0.
    EXPECT_EQ((std::vector<int32_t>{-15, -15, -15, -15, 0}), g_lens.moves);

    SetUp();
    voice_coil();
    ASSERT_EQ(0, hllc_lens_init(&ctx_));
    EXPECT_EQ(std::vector<int32_t>{0}, g_lens.moves);

    SetUp();
    piezo(HLLC_LENS_SMART);
    data_.lens_min = 5;
    g_lens.position = 7;
    ASSERT_EQ(0, hllc_lens_init(&ctx_));
    EXPECT_EQ(std::vector<int32_t>{5}, g_lens.moves);
    EXPECT_EQ(7, data_.current_position); // measured after the park
    data_.target = 250;
    ASSERT_EQ(0, hllc_lens_move2pos(&msg_, &ctx_));
    EXPECT_EQ((steps_t{{250, 10}}), steps_of(data_));

    // Position-sensing planner: within the threshold, nothing to do and no further pass.
    SetUp();
    piezo(HLLC_LENS_PIEZO_POS);
    data_.target_pos_thr = 3;
    data_.pwm_per_lsb_denom = 1;
    data_.gain = 2;
    data_.current_position = 20;
    data_.target = 22;
    data_.move2pos = 1;
    g_lens.position = 20;
    ASSERT_EQ(0, hllc_piezo_pos_move2pos(&msg_, &ctx_));
    EXPECT_EQ(0, data_.step_count);
    EXPECT_EQ(0, hllc_lens_update_state(&ctx_));
    // Outside it: steps = distance x gain, upwards, and another pass is asked for.
    data_.target = 30;
    EXPECT_EQ(1, hllc_lens_update_state(&ctx_));
    EXPECT_EQ((steps_t{{15, 150}, {5, 50}}), steps_of(data_));

    // A failing lens fails the park.
    SetUp();
    piezo(HLLC_LENS_PIEZO);
    g_lens.move_result = -1;
    EXPECT_EQ(-1, hllc_lens_init(&ctx_));
}

TEST_F(HllcPlanner, ExecutorTakesEachMovesOverrunOffTheNextWait)
{
    data_.lens_type = HLLC_LENS_VOICE_COIL;
    // The first move command takes 20 ms of its step's 30: the wait after it is 30 ms, so the
    // step overruns by 20 ms, and the second step's wait is cut to about 10 ms.
    g_lens.move_delay_us = 20000;
    data_.steps[0] = {100, 30000};
    data_.steps[1] = {200, 30000};
    data_.steps[2] = {300, 0};
    data_.step_count = 3;
    ASSERT_EQ(0, hllc_micro_steps_do(&ctx_));
    ASSERT_EQ(3u, g_lens.moves.size());
    uint32_t first = g_lens.move_times[1] - g_lens.move_times[0];
    uint32_t second = g_lens.move_times[2] - g_lens.move_times[1];
    EXPECT_GE(first, 50000u);  // the callback's 20 ms and the full 30 ms wait
    EXPECT_GE(second, 20000u); // at least the callback's 20 ms
    EXPECT_LT(second, 45000u); // without the correction: 20 + 30 ms at least
    EXPECT_EQ(0, data_.pass_steps);
    EXPECT_NE(0u, data_.end_time);
    g_lens.move_delay_us = 0;

    // With a script callback the pass is one script: n, then {value, time} pairs.
    ctx_.script = fake_script;
    ASSERT_EQ(0, hllc_micro_steps_do(&ctx_));
    ASSERT_EQ(1u, g_lens.scripts.size());
    EXPECT_EQ((std::vector<int32_t>{3, 100, 30000, 200, 30000, 300, 0}), g_lens.scripts[0]);

    // A failing move fails the pass, but the later steps still run.
    ctx_.script = nullptr;
    g_lens = fake_lens{};
    g_lens.move_result = -1;
    data_.steps[0].time = data_.steps[1].time = 0;
    EXPECT_EQ(-1, hllc_micro_steps_do(&ctx_));
    EXPECT_EQ(3u, g_lens.moves.size());
}

TEST_F(HllcPlanner, ConfigureCopiesTuningAndAStepTableThatOverridesPlanning)
{
    uint8_t* p = msg_.payload;
    zjx::store_le32(p + HLLC_CFG_LENS_MIN, uint32_t(-5));
    zjx::store_le32(p + HLLC_CFG_LENS_MAX, 900);
    p[HLLC_CFG_LENS_TYPE] = HLLC_LENS_VOICE_COIL;
    zjx::store_le16(p + HLLC_CFG_VCM_DIFF_DELTA, 20);
    zjx::store_le32(p + HLLC_CFG_VCM_HYST_PERIOD_US, 1000);
    p[HLLC_CFG_STEP_TABLE_SWITCH] = 1;
    zjx::store_le16(p + HLLC_CFG_STEP_TABLE_LENGTH, 3);
    const int16_t positions[3] = {10, -20, 30};
    for (int i = 0; i < 3; i++) {
        zjx::store_le16(p + HLLC_CFG_STEP_TABLE_POSITIONS + 2 * i, uint16_t(positions[i]));
        zjx::store_le16(p + HLLC_CFG_STEP_TABLE_TIMES + 2 * i, uint16_t(100 * (i + 1)));
    }
    zjx::store_le32(p + HLLC_CFG_TUNING_COUNT, 2);
    zjx::store_le32(p + HLLC_CFG_TUNING_WORDS, 0xAABBCCDD);
    zjx::store_le32(p + HLLC_CFG_TUNING_WORDS + 4, 7);
    ASSERT_EQ(0, hllc_lens_cfg(&msg_, &ctx_));
    EXPECT_EQ(-5, data_.lens_min);
    EXPECT_EQ(900, data_.lens_max);
    EXPECT_EQ(20, data_.vcm_diff_delta);
    EXPECT_EQ((std::vector<uint32_t>{0xAABBCCDD, 7}), g_lens.tuning);
    // Whatever the request says, the table's three steps run, in one pass.
    hllc_msg move;
    memset(&move, 0, sizeof move);
    hllc_msg_set_word(&move, 0, 500);
    ASSERT_EQ(0, hllc_lens_move2pos(&move, &ctx_));
    EXPECT_EQ((steps_t{{10, 100}, {-20, 200}, {30, 300}}), steps_of(data_));
    EXPECT_EQ(0, hllc_lens_update_state(&ctx_));

    // A refused tuning fails the configure; an unknown lens type too, fields copied.
    g_lens.tuning_result = -1;
    EXPECT_EQ(1, hllc_lens_cfg(&msg_, &ctx_));
    g_lens.tuning_result = 0;
    p[HLLC_CFG_LENS_TYPE] = 7;
    EXPECT_EQ(1, hllc_lens_cfg(&msg_, &ctx_));
    EXPECT_EQ(7u, data_.lens_type);
    EXPECT_EQ(0, hllc_lens_move(&move, &ctx_)); // the table still stands in for planning
    free(data_.step_table_positions);
    free(data_.step_table_times);
}

TEST_F(HllcPlanner, MoveHistoryWrapsAfterTwentyFiveMoves)
{
    piezo(HLLC_LENS_PIEZO);
    for (int32_t i = 1; i <= 26; i++) {
        request(i);
        ASSERT_EQ(0, hllc_lens_move(&msg_, &ctx_));
    }
    EXPECT_EQ(26, data_.move_history[0]);
    EXPECT_EQ(2, data_.move_history[1]);
    EXPECT_EQ(1, data_.history_index);
}

} // namespace
