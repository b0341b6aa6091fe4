// Comparing the 16-bit PCM a player wrote with a reference decoding: samples from bytes, and
// the best mean difference of a window over small shifts (a codec's delay and padding).
#ifndef PLAYER_TESTS_COMMON_PCM_COMPARE_H
#define PLAYER_TESTS_COMMON_PCM_COMPARE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

inline std::vector<int16_t> as_samples(const std::string& bytes)
{
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<int16_t>(
            static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return out;
}

// The smallest mean absolute difference of a window of the reference against the played PCM
// shifted by up to `slack` samples either way (the encoders' delay and padding may be kept or
// dropped; the samples themselves are the reference's).
inline double aligned_error(const std::vector<int16_t>& played,
    const std::vector<int16_t>& reference, size_t start, size_t window, long slack)
{
    double best = 1e9;
    for (long shift = -slack; shift <= slack; ++shift) {
        const long from = static_cast<long>(start) + shift;
        if (from < 0 || static_cast<size_t>(from) + window > played.size()
            || start + window > reference.size()) {
            continue;
        }
        double sum = 0;
        for (size_t i = 0; i < window; ++i) {
            sum += std::abs(played[static_cast<size_t>(from) + i] - reference[start + i]);
        }
        best = std::min(best, sum / static_cast<double>(window));
    }
    return best;
}

#endif
