// The capture-parameter generator with the camera module's compiled tuning (SHOTMILL_DTP), so
// its modules run on the module's records, and helpers for its statistics.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "kgenerator.h"
#include "ts_dtp.h"

namespace shotmill_test {

// Sensor exposure in microseconds at unity gain: the time times 2^(gain / 10), the gain in
// tenths of a stop.
inline double unity_exposure(const kgen_output& out)
{
    return out.exposure.exposure * std::pow(2.0, out.exposure.analog_gain / 10.0);
}

// The generator with the camera module's compiled tuning, so its exposure module is tuned.
class Generator : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* path = getenv("SHOTMILL_DTP");
        ASSERT_NE(nullptr, path) << "SHOTMILL_DTP names the compiled tuning";
        std::ifstream file(path, std::ios::binary);
        image_.assign(std::istreambuf_iterator<char>(file), {});
        ASSERT_FALSE(image_.empty()) << path;
        ASSERT_EQ(0, ts_dtp_create(&dtp_, image_.data(), uint32_t(image_.size())));
        kgen_create_in in = {nullptr, dtp_};
        ASSERT_EQ(0, kgenerator_create(&kg_, &in));
    }
    void TearDown() override
    {
        EXPECT_EQ(0, kgenerator_delete(&kg_));
        if (dtp_)
            (void)ts_dtp_free(dtp_);
    }
    int run(uint32_t command, kgen_input* in, kgen_output* out)
    {
        EXPECT_EQ(0, kgenerator_control(kg_, command));
        return kgenerator_process(kg_, in, out);
    }
    std::vector<uint8_t> image_;
    ts_dtp* dtp_ = nullptr;
    kgen_ctx* kg_ = nullptr;
};

// Statistics of a flat frame over the preflash windows: every accumulator word `level`.
inline std::vector<uint8_t> flat_statistics(const hat_h3a_aewb_config& cfg, uint16_t level)
{
    const uint32_t n = uint32_t(cfg.hor_win_count) * cfg.ver_win_count;
    std::vector<uint8_t> buffer((n / 8) * 144 + (n % 8) * 16 + 144, 0);
    for (size_t i = 0; i + 1 < buffer.size(); i += 2) {
        buffer[i] = uint8_t(level);
        buffer[i + 1] = uint8_t(level >> 8);
    }
    return buffer;
}

} // namespace shotmill_test
