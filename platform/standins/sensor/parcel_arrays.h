// Bounded arrays in parcels for the sensor and motion interfaces: a count, then the elements
// (32-bit words, or bytes padded to 4). Readers refuse counts above the caller's bound or
// beyond what the parcel holds, so a garbled parcel never drives an allocation or a copy.
#ifndef ZJX_PLATFORM_SENSOR_PARCEL_ARRAYS_H
#define ZJX_PLATFORM_SENSOR_PARCEL_ARRAYS_H

#include <binder/Parcel.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace android {

status_t parcel_arrays_write_words(Parcel* parcel, const uint32_t* words, size_t count);
status_t parcel_arrays_read_words(
    const Parcel& parcel, std::vector<uint32_t>* words, size_t maxCount);
status_t parcel_arrays_write_bytes(Parcel* parcel, const uint8_t* bytes, size_t count);
status_t parcel_arrays_read_bytes(
    const Parcel& parcel, std::vector<uint8_t>* bytes, size_t maxCount);
// A capacity the caller asks for (a non-negative int32 up to maxCount).
status_t parcel_arrays_read_capacity(const Parcel& parcel, size_t* capacity, size_t maxCount);

} // namespace android

#endif
