// An open engine with its common parameters set, run in calls of a fixed frame count;
// collects the whole output stream for measurements.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gruv_engine.h"

class EngineRig {
public:
    explicit EngineRig(int32_t rate_index = 0, int32_t channels = 2) : h_(gruv_open())
    {
        gruv_set(h_, 0, 1, rate_index);
        gruv_set(h_, 0, 2, channels);
        gruv_set(h_, 0, 8, channels);
    }
    ~EngineRig() { gruv_close(h_); }
    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

    GruvHandle h() const { return h_; }
    void set(int32_t f, int32_t p, int32_t v) { gruv_set(h_, f, p, v); }

    // Processes `in` (interleaved, `channels` per frame) in calls of `call` frames.
    std::vector<int16_t> run(const std::vector<int16_t>& in, int32_t channels, int32_t call = 1024)
    {
        std::vector<int16_t> out(in.size());
        const size_t frames = in.size() / channels;
        for (size_t f = 0; f < frames; f += call) {
            // The last call takes what is left in whole blocks.
            const size_t n = std::min<size_t>(call, (frames - f) / 32 * 32);
            if (n == 0)
                break;
            std::vector<int16_t> buf(in.begin() + f * channels, in.begin() + (f + n) * channels);
            last_result_ = gruv_process(h_, buf.data(), buf.data(), static_cast<int32_t>(n));
            std::copy(buf.begin(), buf.end(), out.begin() + f * channels);
        }
        return out;
    }
    int32_t last_result() const { return last_result_; }

private:
    GruvHandle h_;
    int32_t last_result_ = 0;
};
