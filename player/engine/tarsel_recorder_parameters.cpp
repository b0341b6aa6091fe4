// The recorder's key/value parameters: the text split into pairs, each key's number form and
// limits, and the accepted values passed to the graph (two of them also to the audio source).
#include "tarsel_recorder_engine.h"

#include <android/log.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

// Turns text such as "max-filesize=2048;video-param-camera-id=1" into numbered graph parameters.
// setParameters cuts out the pairs, setParameter finds the key in a table and parses the number,
// and the table entry calls a setParam method, which checks any limits and ends in sendParameter.
// Result codes climb back the same way: 0 lets the next pair run, anything else stops the text and
// calls errorStep. Pairs are applied as they are read, so those ahead of a failing pair have
// already been sent. graph_ must be set first; sampling rate and channel count also need audio_.
#define RE_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselRecorderEngine", __VA_ARGS__)

namespace android {

namespace {

// A decimal integer as strtoll reads it, with nothing but white space after it.
bool parse_int64(const char* text, int64_t* out)
{
    // Text without a digit, the empty string included, is refused before strtoll is called.
    bool digit = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (isdigit(static_cast<unsigned char>(*p)) != 0) {
            digit = true;
            break;
        }
    }
    if (!digit) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    // end == text means nothing was converted: "x5" passes the digit scan above but stops strtoll
    // at its first character.
    if (errno == ERANGE || end == text) {
        return false;
    }
    // "12 " is accepted and "12x" refused. The cast to unsigned char matters because isspace is
    // undefined for negative char values.
    while (*end != '\0') {
        if (isspace(static_cast<unsigned char>(*end)) == 0) {
            return false;
        }
        ++end;
    }
    *out = static_cast<int64_t>(v);
    return true;
}

// Accepts 0 to 2147483647 only, so the result fits a long even where long has 32 bits. "-1" and
// "2147483648" parse as 64-bit numbers and are then refused; *out is written only on success.
bool parse_int32(const char* text, long* out)
{
    int64_t v = 0;
    if (!parse_int64(text, &v) || v < 0 || v > 2147483647) {
        return false;
    }
    *out = static_cast<long>(v);
    return true;
}

// Strips white space from both ends; b < e and e > b keep the scans inside the string, so
// all-blank text gives an empty string.
std::string trimmed(const std::string& s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b])) != 0) {
        ++b;
    }
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1])) != 0) {
        --e;
    }
    return s.substr(b, e - b);
}

} // namespace

// Common last step of the setParam methods. The 64-bit settings (types 11, 14 and 15) travel in
// value64 with value 0, and the others travel in value with value64 0.
int TarselRecorderEngine::sendParameter(int32_t type, long value, int64_t value64)
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    return graph_->setParameter(type, value, value64);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParameters(const String8& text)
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    // One source is enough here. With only a camera source the text is still read, but the
    // sampling rate and channel keys then fail on their own audio_ check.
    if (camera_source_ == nullptr && audio_ == nullptr) {
        return 1;
    }
    const std::string all(text.c_str(), text.length());
    size_t pos = 0;
    // In "max-filesize=2048; video-param-camera-id=1" the first pass finds '=' at 12 and ';' at
    // 17, and the next starts at 18. A pass without '=' is an error, so text ending in ';' returns
    // 1 after its pairs were applied.
    for (;;) {
        const size_t eq = all.find('=', pos);
        if (eq == std::string::npos) {
            errorStep();
            return 1;
        }
        // Trimming allows a space after ';'. The value is left as it is, since the number parser
        // accepts white space on either side.
        const std::string key = trimmed(all.substr(pos, eq - pos));
        if (key.empty()) {
            errorStep();
            return 1;
        }
        // The search starts after '=', so a value runs to the next ';' or, for the last pair, to
        // the end of the text.
        const size_t semi = all.find(';', eq + 1);
        const std::string value
            = all.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
        const int r = setParameter(String8(key.c_str()), String8(value.c_str()));
        if (r != 0) {
            RE_LOG("setParameters(%s = %s) failed with result %d", key.c_str(), value.c_str(), r);
            errorStep();
            return r;
        }
        if (semi == std::string::npos) {
            return 0;
        }
        pos = semi + 1;
    }
}

// Returns the setter's result for a known key with a readable number. An unknown key or unreadable
// number is logged and gives 0, so setParameters carries on with the next pair.
TARSEL_ERRTYPE TarselRecorderEngine::setParameter(const String8& key, const String8& value)
{
    const std::string k(key.c_str());
    const char* v = value.c_str();
    enum Form { kWide, kNarrow };
    struct Entry {
        const char* key;
        Form form;
        int (*apply)(TarselRecorderEngine*, int64_t);
    };
    // A new key needs one row here: its exact text, its number form and a call to its setter. The
    // lambdas capture nothing, which lets them convert to plain function pointers; the engine is
    // therefore passed in as an argument.
    static const Entry kEntries[] = {
        {"max-duration", kWide,
            [](TarselRecorderEngine* e, int64_t x) {
                // Milliseconds past what microseconds hold saturate (either way "no limit").
                int64_t us = 0;
                // 9223372036854776 ms is the first positive value whose product no longer fits, so
                // it becomes INT64_MAX. A negative overflow becomes 0, which the setter treats
                // like any other negative duration.
                if (__builtin_mul_overflow(x, int64_t{1000}, &us)) {
                    us = x > 0 ? INT64_MAX : 0;
                }
                return e->setParamMaxFileDurationUs(us);
            }},
        {"max-filesize", kWide,
            [](TarselRecorderEngine* e, int64_t x) { return e->setParamMaxFileSizeBytes(x); }},
        {"interleave-duration-us", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamInterleaveDuration(static_cast<long>(x));
            }},
        {"param-movie-time-scale", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamMovieTimeScale(static_cast<long>(x));
            }},
        {"param-use-64bit-offset", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                // Any non-zero number counts as on, so "2" is sent as 1.
                return e->setParam64BitFileOffset(x != 0 ? 1 : 0);
            }},
        {"param-track-time-status", kWide,
            [](TarselRecorderEngine* e, int64_t x) { return e->setParamTrackTimeStatus(x); }},
        {"audio-param-sampling-rate", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamAudioSamplingRate(static_cast<long>(x));
            }},
        {"audio-param-number-of-channels", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamAudioNumberOfChannels(static_cast<long>(x));
            }},
        {"audio-param-encoding-bitrate", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamAudioEncodingBitRate(static_cast<long>(x));
            }},
        {"audio-param-time-scale", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamAudioTimeScale(static_cast<long>(x));
            }},
        {"video-param-encoding-bitrate", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamVideoEncodingBitRate(static_cast<long>(x));
            }},
        {"video-param-rotation-angle-degrees", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamVideoRotation(static_cast<long>(x));
            }},
        {"video-param-i-frames-interval", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamVideoIFramesInterval(static_cast<long>(x));
            }},
        {"video-param-encoder-profile", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamVideoEncoderProfile(static_cast<long>(x));
            }},
        {"video-param-encoder-level", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamVideoEncoderLevel(static_cast<long>(x));
            }},
        {"video-param-camera-id", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamVideoCameraId(static_cast<long>(x));
            }},
        {"video-param-time-scale", kNarrow,
            [](TarselRecorderEngine* e, int64_t x) {
                return e->setParamVideoTimeScale(static_cast<long>(x));
            }},
    };
    for (const Entry& entry : kEntries) {
        if (k != entry.key) {
            continue;
        }
        int64_t number = 0;
        long narrow = 0;
        bool ok = false;
        // Wide keys may be negative and are judged by their setter; narrow keys have lost negative
        // numbers before the setter runs.
        if (entry.form == kWide) {
            ok = parse_int64(v, &number);
        } else {
            ok = parse_int32(v, &narrow);
            number = narrow;
        }
        if (!ok) {
            RE_LOG("TarselRecorderEngine::setParameter() unrecognized key \"%s\"", k.c_str());
            return 0;
        }
        return entry.apply(this, number);
    }
    RE_LOG("setParameter: failed to find key %s", k.c_str());
    RE_LOG("TarselRecorderEngine::setParameter() unrecognized key \"%s\"", k.c_str());
    return 0;
}

// Zero and below are sent as 0, while 1 to 100000 us is refused. From the text, max-duration=100
// becomes 100000 us and fails, and 101 becomes 101000 us and passes.
TARSEL_ERRTYPE TarselRecorderEngine::setParamMaxFileDurationUs(int64_t us)
{
    if (us <= 0) {
        us = 0;
    } else if (us <= 100000) {
        RE_LOG("Max file duration is too short: %lld us", static_cast<long long>(us));
        return 1;
    }
    return sendParameter(14, 0, us);
}

// The limit itself is refused, so 1025 is the smallest size that passes. Unlike the duration, 0
// and negative numbers are errors here.
TARSEL_ERRTYPE TarselRecorderEngine::setParamMaxFileSizeBytes(int64_t bytes)
{
    if (bytes <= 1024) {
        RE_LOG("Max file size is too small: %lld bytes", static_cast<long long>(bytes));
        return 1;
    }
    return sendParameter(15, 0, bytes);
}

// Both limits are exclusive: 500001 to 9999999 us passes.
TARSEL_ERRTYPE TarselRecorderEngine::setParamInterleaveDuration(long us)
{
    if (us <= 500000) {
        RE_LOG("Audio/video interleave duration is too smal: %ld us", us);
        return 1;
    }
    if (us >= 10000000) {
        RE_LOG("Audio/video interleave duration is too large: %ld us", us);
        return 1;
    }
    return sendParameter(12, us, 0);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParamMovieTimeScale(long scale)
{
    if (scale < 600 || scale > 96000) {
        RE_LOG("Time scale (%ld) for movie is out of range [600, 96000]", scale);
        return 1;
    }
    return sendParameter(16, scale, 0);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParam64BitFileOffset(int on)
{
    return sendParameter(13, on, 0);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParamTrackTimeStatus(int64_t us)
{
    if (us < 20000) {
        RE_LOG("Tracking time duration too short: %lld us", static_cast<long long>(us));
        return 1;
    }
    return sendParameter(11, 0, us);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParamAudioSamplingRate(long rate)
{
    if (rate < 7350 || rate > 96000) {
        RE_LOG("setParamAudioSamplingRate() invalid sampling rate.");
        return 1;
    }
    if (audio_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    // The audio source comes first: if it refuses the rate, the graph is not told. If the graph
    // then fails, the source has already been given the new rate.
    const int r = audio_->setAudioSamplingRate(rate);
    if (r != 0) {
        return r;
    }
    return sendParameter(2, rate, 0);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParamAudioNumberOfChannels(long channels)
{
    if (channels != 1 && channels != 2) {
        RE_LOG("setParamAudioNumberOfChannels() invalid number of channels.");
        return 1;
    }
    if (audio_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    // Same order as for the sampling rate, so a count the source refuses does not reach the graph.
    const int r = audio_->setAudioNumChannels(channels);
    if (r != 0) {
        return r;
    }
    return sendParameter(1, channels, 0);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParamAudioEncodingBitRate(long rate)
{
    if (rate < 1 || rate > 320000) {
        RE_LOG("setParamAudioEncodingBitrate() invalid audio bitrate.  Set call ignored.");
        return 1;
    }
    return sendParameter(0, rate, 0);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParamAudioTimeScale(long scale)
{
    if (scale < 600 || scale > 96000) {
        RE_LOG("Time scale (%ld) for audio is out of range [600, 96000]", scale);
        return 1;
    }
    return sendParameter(3, scale, 0);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParamVideoEncodingBitRate(long rate)
{
    if (rate < 1) {
        RE_LOG(
            "setParamVideoEncodingBitrate() invalid video bitrate (%ld).  Set call ignored.", rate);
        return 1;
    }
    return sendParameter(4, rate, 0);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParamVideoRotation(long degrees)
{
    // Multiples of 90 pass, also above a full turn: 450 is sent as 90 and 360 as 0, while 45 is
    // refused.
    if (degrees < 0 || degrees % 90 != 0) {
        RE_LOG("Unsupported video rotation angle: %ld", degrees);
        return 1;
    }
    return sendParameter(10, degrees % 360, 0);
}

// No limits are checked here, nor for profile and level below; for text input the only bound is
// the 0 to 2147483647 of the narrow form.
TARSEL_ERRTYPE TarselRecorderEngine::setParamVideoIFramesInterval(long interval)
{
    return sendParameter(5, interval, 0);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParamVideoEncoderProfile(long profile)
{
    return sendParameter(6, profile, 0);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParamVideoEncoderLevel(long level)
{
    return sendParameter(7, level, 0);
}

TARSEL_ERRTYPE TarselRecorderEngine::setParamVideoCameraId(long id)
{
    if (id < 0) {
        return 1;
    }
    return sendParameter(8, id, 0);
}

// The upper limit is 60000, lower than the 96000 of the movie and audio scales, so the three
// checks cannot share one range.
TARSEL_ERRTYPE TarselRecorderEngine::setParamVideoTimeScale(long scale)
{
    if (scale < 600 || scale > 60000) {
        RE_LOG("Time scale (%ld) for video is out of range [600, 60000]", scale);
        return 1;
    }
    return sendParameter(9, scale, 0);
}

} // namespace android
