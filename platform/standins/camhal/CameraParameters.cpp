// Stand-in for the phone's camera parameter set (see CameraParameters.h).
#include "camera/CameraParameters.h"

#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace android {

namespace {

// Keeps camera settings as text in a sorted map and converts at the edges. Integers and sizes are
// formatted and then stored through the text form of set(), so its checks cover them too; the
// typed getters parse the text again on each call. flatten() and unflatten() turn the whole map
// into one string and back.
constexpr const char* kTag = "CameraParams";

// A key "a=b" with value "1" would flatten to "a=b=1" and come back as key "a" with value "b=1".
bool usableKey(const char* text)
{
    return std::strchr(text, '=') == nullptr && std::strchr(text, ';') == nullptr;
}

// Both outputs stay -1 unless both numbers parse: "640x480" gives 640 and 480, while null, "640"
// and "640x" give -1, -1.
void parseSize(const char* text, int* width, int* height)
{
    *width = *height = -1;
    if (text == nullptr)
        return;
    char* end = nullptr;
    const long w = std::strtol(text, &end, 10);
    if (end == text || *end != 'x')
        return;
    const char* h0 = end + 1;
    const long h = std::strtol(h0, &end, 10);
    if (end == h0)
        return;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
}

} // namespace

CameraParameters::CameraParameters() = default;

CameraParameters::CameraParameters(const String8& flattened) { unflatten(flattened); }

CameraParameters::~CameraParameters() = default;

// Pairs come out in key order, whatever order they were set in, so equal sets give equal text.
String8 CameraParameters::flatten() const
{
    String8 out;
    bool first = true;
    for (const auto& [key, value] : map_) {
        if (!first)
            out.append(";");
        first = false;
        out.append(key.c_str());
        out.append("=");
        out.append(value.c_str());
    }
    return out;
}

// Replaces the current content. Items without '=' are dropped, the first '=' splits key from
// value, and a repeated key keeps its last value.
void CameraParameters::unflatten(const String8& flattened)
{
    map_.clear();
    const std::string text = flattened.c_str();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            map_[item.substr(0, eq)] = item.substr(eq + 1);
        at = end + 1;
    }
}

void CameraParameters::set(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr)
        return;
    // A value may hold ';' (the face lists of the camera-algorithm library do); it then does not
    // survive the flattened form, as on the phone.
    if (!usableKey(key) || std::strchr(value, '=') != nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
            "Key \"%s\" or value \"%s\" contains invalid character (= or ;)", key, value);
        return;
    }
    map_[key] = value;
}

void CameraParameters::set(const char* key, int value)
{
    // The longest int, -2147483648, needs 12 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    set(key, text);
}

// The pointer refers to the map's own string, so changing or removing that key, or calling
// unflatten(), can invalidate it.
const char* CameraParameters::get(const char* key) const
{
    if (key == nullptr)
        return nullptr;
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second.c_str();
}

// Parsing stops at the first non-digit, so "100x80" gives 100 and text without a leading number
// gives 0. A stored "-1" looks the same as an absent key.
int CameraParameters::getInt(const char* key) const
{
    const char* v = get(key);
    return v == nullptr ? -1 : static_cast<int>(std::strtol(v, nullptr, 10));
}

void CameraParameters::remove(const char* key)
{
    if (key != nullptr)
        map_.erase(key);
}

void CameraParameters::setPreviewSize(int width, int height)
{
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", width, height);
    set("preview-size", text);
}

void CameraParameters::getPreviewSize(int* width, int* height) const
{
    parseSize(get("preview-size"), width, height);
}

void CameraParameters::setPictureSize(int width, int height)
{
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", width, height);
    set("picture-size", text);
}

void CameraParameters::getPictureSize(int* width, int* height) const
{
    parseSize(get("picture-size"), width, height);
}

void CameraParameters::dump() const
{
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "dump: mMap.size = %zu", map_.size());
    for (const auto& [key, value] : map_)
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s: %s", key.c_str(), value.c_str());
}

} // namespace android
