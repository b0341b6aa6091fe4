// Test signals and measurements for the sound-effect tests: sines, squares and impulses as
// interleaved 16-bit PCM, RMS and single-bin (Goertzel) levels in dB.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace sfxtest {

// Interleaved PCM of `channels` identical channels.
inline std::vector<int16_t> sine(int frames, int channels, double hz, double rate,
                                 double amplitude) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; i++) {
        const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
        for (int c = 0; c < channels; c++) pcm[static_cast<size_t>(i) * channels + c] = s;
    }
    return pcm;
}

inline std::vector<int16_t> square(int frames, int channels, int period) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            pcm[static_cast<size_t>(i) * channels + c] = (i % period) < period / 2 ? 32767 : -32768;
    return pcm;
}

// One channel of interleaved PCM, frames [from, to).
inline std::vector<double> channel(const std::vector<int16_t>& pcm, int channels, int which,
                                   int from, int to) {
    std::vector<double> out;
    for (int i = from; i < to; i++) out.push_back(pcm[static_cast<size_t>(i) * channels + which]);
    return out;
}

inline double rms(const std::vector<double>& x) {
    double s = 0;
    for (double v : x) s += v * v;
    return x.empty() ? 0 : std::sqrt(s / x.size());
}

inline double db(double ratio) { return 20 * std::log10(ratio); }

// Amplitude of the component at `hz` (Goertzel over the whole span).
inline double tone_amplitude(const std::vector<double>& x, double hz, double rate) {
    const double w = 2 * M_PI * hz / rate;
    const double k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::fmax(power, 0)) / x.size();
}

// Largest sample-to-sample step: a click shows as a step far above the signal's own slope.
inline double max_step(const std::vector<double>& x) {
    double m = 0;
    for (size_t i = 1; i < x.size(); i++) m = std::fmax(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

}  // namespace sfxtest
