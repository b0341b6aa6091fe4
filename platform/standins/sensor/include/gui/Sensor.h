// One sensor as the sensor service lists it: its identity (name, vendor, version, handle,
// type) and its range figures, carried across processes in a parcel.
#ifndef ZJX_PLATFORM_GUI_SENSOR_H
#define ZJX_PLATFORM_GUI_SENSOR_H

#include <stdint.h>
#include <utils/Errors.h>
#include <utils/String8.h>

namespace android {

class Parcel;

class Sensor {
public:
    Sensor();
    Sensor(const char* name, const char* vendor, int32_t version, int32_t handle, int32_t type,
        float maxValue, float resolution, float power, int32_t minDelay);

    const String8& getName() const { return mName; }
    const String8& getVendor() const { return mVendor; }
    int32_t getVersion() const { return mVersion; }
    int32_t getHandle() const { return mHandle; }
    int32_t getType() const { return mType; }
    float getMinValue() const { return mMinValue; }
    float getMaxValue() const { return mMaxValue; }
    float getResolution() const { return mResolution; }
    float getPowerUsage() const { return mPower; }
    int32_t getMinDelay() const { return mMinDelay; }

    // Parcel form: name, vendor (String8), version, handle, type (int32), minimum, maximum,
    // resolution, power (float), minimum delay (int32).
    status_t writeToParcel(Parcel* parcel) const;
    status_t readFromParcel(const Parcel& parcel);

private:
    String8 mName;
    String8 mVendor;
    int32_t mVersion;
    int32_t mHandle;
    int32_t mType;
    float mMinValue;
    float mMaxValue;
    float mResolution;
    float mPower;
    int32_t mMinDelay;
};

} // namespace android

#endif
