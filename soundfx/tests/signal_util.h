// Test signals and measurements for the sound-effect tests (the manager's plug-ins and the
// surround and equaliser engine alike): sines and squares as interleaved 16-bit PCM, one
// channel taken out, RMS, peak, single-frequency (Goertzel) levels in dB and the largest step;
// raw 16-bit little-endian PCM files as sox reads and writes them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sfxtest {

// Interleaved PCM of `channels` identical channels; `start` is the frame the sine begins at,
// so that consecutive calls continue one tone.
inline std::vector<int16_t> sine(
    int frames, int channels, double hz, double rate, double amplitude, int64_t start = 0)
{
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; i++) {
        const double x
            = amplitude * std::sin(2 * M_PI * hz * static_cast<double>(start + i) / rate);
        const auto s = static_cast<int16_t>(std::lround(x));
        for (int c = 0; c < channels; c++)
            pcm[static_cast<size_t>(i) * channels + c] = s;
    }
    return pcm;
}

// Full-scale square: 32767 for the first half of each period, -32768 for the second.
inline std::vector<int16_t> square(int frames, int channels, int period)
{
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            pcm[static_cast<size_t>(i) * channels + c] = (i % period) < period / 2 ? 32767 : -32768;
    return pcm;
}

// Square of +level for the first half of each period, -level for the second.
inline std::vector<int16_t> square(int frames, int channels, int period, int16_t level)
{
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            pcm[static_cast<size_t>(i) * channels + c]
                = (i % period) < period / 2 ? level : static_cast<int16_t>(-level);
    return pcm;
}

// One channel of interleaved PCM, frames [from, to).
inline std::vector<double> channel(
    const std::vector<int16_t>& pcm, int channels, int which, int from, int to)
{
    std::vector<double> out;
    for (int i = from; i < to; i++)
        out.push_back(pcm[static_cast<size_t>(i) * channels + which]);
    return out;
}

// One channel of interleaved PCM, from frame `from` to the end.
inline std::vector<double> channel(
    const std::vector<int16_t>& pcm, int channels, int which, size_t from = 0)
{
    std::vector<double> out;
    for (size_t i = from; i * channels + which < pcm.size(); i++)
        out.push_back(pcm[i * channels + which]);
    return out;
}

inline double rms(const std::vector<double>& x)
{
    double s = 0;
    for (double v : x)
        s += v * v;
    return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

inline double db(double ratio) { return 20 * std::log10(ratio); }

// Amplitude of the component at `hz` (Goertzel over the whole span), as the peak of a sine.
inline double tone_amplitude(const std::vector<double>& x, double hz, double rate)
{
    const double w = 2 * M_PI * hz / rate;
    const double k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::fmax(power, 0)) / static_cast<double>(x.size());
}

// Largest sample-to-sample step: a click shows as a step far above the signal's own slope.
inline double max_step(const std::vector<double>& x)
{
    double m = 0;
    for (size_t i = 1; i < x.size(); i++)
        m = std::fmax(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

// Largest magnitude (samples are whole numbers, so the result is exact).
inline int32_t peak(const std::vector<double>& x)
{
    double m = 0;
    for (double v : x)
        m = std::max(m, std::fabs(v));
    return static_cast<int32_t>(m);
}

// A raw 16-bit little-endian PCM file (sox's "-t raw -b 16 -e signed-integer"), whole.
inline std::vector<int16_t> read_pcm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = static_cast<int16_t>(
            static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return pcm;
}

inline void write_pcm(const std::string& path, const std::vector<int16_t>& pcm)
{
    std::string bytes;
    for (int16_t s : pcm) {
        bytes += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
        bytes += static_cast<char>(static_cast<uint16_t>(s) >> 8);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace sfxtest
