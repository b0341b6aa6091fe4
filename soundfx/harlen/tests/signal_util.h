// Test signals and measurements for the surround and equaliser engine tests: sines,
// squares and impulses in 16-bit PCM, RMS and single-frequency (Goertzel) levels in dB.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace sig {

inline std::vector<int16_t> sine(int32_t frames, int32_t channels, double freq, double rate, double amplitude,
                                 int64_t start = 0) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * channels);
    for (int32_t i = 0; i < frames; ++i) {
        const double x = amplitude * std::sin(2.0 * M_PI * freq * static_cast<double>(start + i) / rate);
        for (int32_t c = 0; c < channels; ++c) v[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(x));
    }
    return v;
}

inline std::vector<int16_t> square(int32_t frames, int32_t channels, int32_t period, int16_t level) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * channels);
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            v[static_cast<size_t>(i) * channels + c] = (i % period) < period / 2 ? level : static_cast<int16_t>(-level);
    return v;
}

// One channel of an interleaved buffer, from frame `from` on.
inline std::vector<double> channel(const std::vector<int16_t>& v, int32_t channels, int32_t ch, size_t from = 0) {
    std::vector<double> out;
    for (size_t i = from; i * channels + ch < v.size(); ++i) out.push_back(v[i * channels + ch]);
    return out;
}

inline double rms(const std::vector<double>& x) {
    double s = 0;
    for (double v : x) s += v * v;
    return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

// Amplitude of the component at `freq` (Goertzel), as the peak of a sine.
inline double tone_level(const std::vector<double>& x, double freq, double rate) {
    const double w = 2.0 * M_PI * freq / rate;
    double re = 0, im = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        re += x[n] * std::cos(w * static_cast<double>(n));
        im -= x[n] * std::sin(w * static_cast<double>(n));
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(x.size());
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

inline int32_t max_step(const std::vector<double>& x) {
    double m = 0;
    for (size_t i = 1; i < x.size(); ++i) m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return static_cast<int32_t>(m);
}

inline int32_t peak(const std::vector<double>& x) {
    double m = 0;
    for (double v : x) m = std::max(m, std::fabs(v));
    return static_cast<int32_t>(m);
}

}  // namespace sig
