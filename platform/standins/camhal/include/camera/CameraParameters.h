// Stand-in for the phone's camera parameter set (the camera client library's
// android::CameraParameters): a set of text keys and values that the camera HAL hands to the
// camera-algorithm library, with the calls that library makes on it.
#pragma once

#include <utils/String8.h>

#include <map>
#include <string>

namespace android {

class CameraParameters {
public:
    CameraParameters();
    // Parses "key=value;key=value" (the flattened form).
    explicit CameraParameters(const String8& flattened);
    ~CameraParameters();

    String8 flatten() const;
    void unflatten(const String8& flattened);

    // Adds or replaces a key. A key holding '=' or ';' and a value holding '=' are refused
    // (logged), since they would break the flattened form.
    void set(const char* key, const char* value);
    void set(const char* key, int value);
    // The value text, or null when the key is absent.
    const char* get(const char* key) const;
    // The value read as a decimal integer, -1 when the key is absent.
    int getInt(const char* key) const;
    void remove(const char* key);

    void setPreviewSize(int width, int height);
    // -1, -1 when the size is absent or unreadable.
    void getPreviewSize(int* width, int* height) const;
    void setPictureSize(int width, int height);
    void getPictureSize(int* width, int* height) const;

    // Writes every key and value to the log (tag "CameraParams").
    void dump() const;

private:
    std::map<std::string, std::string> map_;
};

} // namespace android
