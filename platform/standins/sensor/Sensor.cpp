// One sensor of the sensor service's list and its parcel form.
#include <binder/Parcel.h>
#include <gui/Sensor.h>

namespace android {

Sensor::Sensor()
    : mVersion(0),
      mHandle(0),
      mType(0),
      mMinValue(0),
      mMaxValue(0),
      mResolution(0),
      mPower(0),
      mMinDelay(0)
{ }

Sensor::Sensor(const char* name, const char* vendor, int32_t version, int32_t handle, int32_t type,
    float maxValue, float resolution, float power, int32_t minDelay)
    : mName(name),
      mVendor(vendor),
      mVersion(version),
      mHandle(handle),
      mType(type),
      mMinValue(-maxValue),
      mMaxValue(maxValue),
      mResolution(resolution),
      mPower(power),
      mMinDelay(minDelay)
{ }

status_t Sensor::writeToParcel(Parcel* parcel) const
{
    parcel->writeString8(mName);
    parcel->writeString8(mVendor);
    parcel->writeInt32(mVersion);
    parcel->writeInt32(mHandle);
    parcel->writeInt32(mType);
    parcel->writeFloat(mMinValue);
    parcel->writeFloat(mMaxValue);
    parcel->writeFloat(mResolution);
    parcel->writeFloat(mPower);
    return parcel->writeInt32(mMinDelay);
}

status_t Sensor::readFromParcel(const Parcel& parcel)
{
    mName = parcel.readString8();
    mVendor = parcel.readString8();
    status_t err = parcel.readInt32(&mVersion);
    if (err == NO_ERROR)
        err = parcel.readInt32(&mHandle);
    if (err == NO_ERROR)
        err = parcel.readInt32(&mType);
    if (err == NO_ERROR)
        err = parcel.readFloat(&mMinValue);
    if (err == NO_ERROR)
        err = parcel.readFloat(&mMaxValue);
    if (err == NO_ERROR)
        err = parcel.readFloat(&mResolution);
    if (err == NO_ERROR)
        err = parcel.readFloat(&mPower);
    if (err == NO_ERROR)
        err = parcel.readInt32(&mMinDelay);
    return err;
}

} // namespace android
