// Bounded arrays in parcels for the sensor and motion interfaces.
#include "parcel_arrays.h"

#include <string.h>

namespace android {

// Puts an int32 count ahead of the elements on writing. On reading, the count is checked first
// against the caller's bound in parcel_arrays_read_capacity and then against the bytes left in the
// parcel, and the vector is resized after both checks pass. The first error ends the work, so a
// failed write can leave the count and some elements in the parcel.
status_t parcel_arrays_write_words(Parcel* parcel, const uint32_t* words, size_t count)
{
    if (count > INT32_MAX)
        return BAD_VALUE;
    status_t err = parcel->writeInt32(static_cast<int32_t>(count));
    for (size_t i = 0; err == NO_ERROR && i < count; ++i) {
        err = parcel->writeInt32(static_cast<int32_t>(words[i]));
    }
    return err;
}

// Leaves *capacity unchanged on failure; a count equal to maxCount passes.
status_t parcel_arrays_read_capacity(const Parcel& parcel, size_t* capacity, size_t maxCount)
{
    int32_t count = 0;
    status_t err = parcel.readInt32(&count);
    if (err != NO_ERROR)
        return err;
    if (count < 0 || static_cast<size_t>(count) > maxCount)
        return BAD_VALUE;
    *capacity = static_cast<size_t>(count);
    return NO_ERROR;
}

status_t parcel_arrays_read_words(
    const Parcel& parcel, std::vector<uint32_t>* words, size_t maxCount)
{
    size_t count = 0;
    status_t err = parcel_arrays_read_capacity(parcel, &count, maxCount);
    if (err != NO_ERROR)
        return err;
    // Dividing the bytes left avoids an overflow in count * 4. A count of 3 with 4 bytes left
    // gives 3 > 1 and is refused before resize allocates.
    if (count > parcel.dataAvail() / 4)
        return NOT_ENOUGH_DATA;
    words->resize(count);
    for (size_t i = 0; i < count; ++i) {
        int32_t word = 0;
        err = parcel.readInt32(&word);
        if (err != NO_ERROR)
            return err;
        (*words)[i] = static_cast<uint32_t>(word);
    }
    return NO_ERROR;
}

status_t parcel_arrays_write_bytes(Parcel* parcel, const uint8_t* bytes, size_t count)
{
    if (count > INT32_MAX)
        return BAD_VALUE;
    status_t err = parcel->writeInt32(static_cast<int32_t>(count));
    if (err != NO_ERROR)
        return err;
    // With a zero count the pointer is not used, so it may be null.
    return count == 0 ? NO_ERROR : parcel->write(bytes, count);
}

status_t parcel_arrays_read_bytes(
    const Parcel& parcel, std::vector<uint8_t>* bytes, size_t maxCount)
{
    size_t count = 0;
    status_t err = parcel_arrays_read_capacity(parcel, &count, maxCount);
    if (err != NO_ERROR)
        return err;
    if (count > parcel.dataAvail())
        return NOT_ENOUGH_DATA;
    bytes->resize(count);
    if (count == 0)
        return NO_ERROR;
    return parcel.read(bytes->data(), count);
}

} // namespace android
