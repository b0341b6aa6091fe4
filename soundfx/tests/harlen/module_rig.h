// A single engine module outside the engine: its state, a private delay ring and a mono or
// stereo 16-bit in/out path through the Q27 mid/side planes, for module-level tests.
#pragma once

#include <cstdint>
#include <vector>

#include "gruv_module.h"

// Opens a module's state through its function table, then feeds it audio one block at a time.
// State, ring and cursor persist between calls of run, so a second call continues the first.
// Values from set go straight into the module's parameter array, before apply calls
// handle_changes.
class ModuleRig {
public:
    ModuleRig(const GruvModuleFns& fns, int32_t rate) : fns_(fns), rate_(rate)
    {
        // Rounds the byte count up to whole 8-byte words, which also align the state: 20 bytes
        // give 3 words.
        state_.resize(static_cast<size_t>(fns.get_state_size()) / 8 + 1);
        fns.open(state_.data());
        ring_.assign(static_cast<size_t>(kLength) * kGruvPlanes, 0);
    }
    void set(int32_t param, int32_t value)
    {
        fns_.get_params(state_.data())[param] = static_cast<int16_t>(value);
    }
    void apply() { fns_.handle_changes(rate_, state_.data()); }
    void* state() { return state_.data(); }
    int32_t delay() const { return fns_.get_delay_length(rate_); }

    // Runs interleaved stereo 16-bit through the module (mid = (l + r) / 2, side = (l - r) / 2).
    std::vector<int16_t> run(const std::vector<int16_t>& in)
    {
        std::vector<int16_t> out(in.size());
        const size_t frames = in.size() / 2;
        // A tail shorter than one block is not processed and stays zero in the output.
        for (size_t b = 0; b + kGruvBlock <= frames; b += kGruvBlock) {
            int32_t block[kGruvPlanes][kGruvBlock] = {};
            for (int32_t i = 0; i < kGruvBlock; ++i) {
                const int64_t l = int64_t{in[(b + i) * 2]} << 12,
                              r = int64_t{in[(b + i) * 2 + 1]} << 12;
                block[0][i] = static_cast<int32_t>((l + r) / 2);
                block[1][i] = static_cast<int32_t>((l - r) / 2);
            }
            // The module gets a copy to move; the rig's own cursor advances by exactly one block
            // whatever the module does.
            int32_t cursor = cursor_;
            fns_.process(state_.data(), block, &cursor, ring_.data(), kLength);
            last_move_ = cursor_ - cursor;
            cursor_ = gruv::ring_wrap(cursor_ + kGruvBlock, kLength);
            for (int32_t i = 0; i < kGruvBlock; ++i) {
                // Adding 2048, half of 1 << 12, rounds to nearest: l = 3, r = 0 gives 6144 + 6144
                // + 2048, which shifts down to 3.
                out[(b + i) * 2] = gruv::sat16((int64_t{block[0][i]} + block[1][i] + 2048) >> 12);
                out[(b + i) * 2 + 1]
                    = gruv::sat16((int64_t{block[0][i]} - block[1][i] + 2048) >> 12);
            }
        }
        return out;
    }
    int32_t last_cursor_move() const { return last_move_; }

private:
    static constexpr int32_t kLength = 8192;
    // Held by reference, so the function table must outlive the rig.
    const GruvModuleFns& fns_;
    int32_t rate_;
    std::vector<uint64_t> state_;
    std::vector<int32_t> ring_;
    int32_t cursor_ = 0;
    int32_t last_move_ = 0;
};
