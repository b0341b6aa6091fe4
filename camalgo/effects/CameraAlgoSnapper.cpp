// The snapper algorithm (see CameraAlgoSnapper.h).
#include "CameraAlgoSnapper.h"

#include <cstring>

#include "pmr_log.h"
#include "snapper_glue.h"

namespace android {

namespace {

// Keeps the snapper's settings and drives the snapper glue through one context that lives from
// constructor to destructor. setParameters only stores values; they reach the glue when setExtData
// receives CC_RESET, which configures and then starts it. detectStill passes an image on together
// with the quick-view word that setExtData stored, and getExtData reads the status back.
bool is(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

// Both codes are negative as int32_t and tell apart a payload of the wrong size from one of the
// right size that the glue refused.
constexpr int32_t kWrongLength = static_cast<int32_t>(0x80000001u);
constexpr int32_t kGlueFailed = static_cast<int32_t>(0x80000000u);

} // namespace

CameraAlgoSnapper::CameraAlgoSnapper()
{
    PMR_LOG("Creating CameraAlgoSnapper object");
    (void)Snapper_Create(&context_);
}

CameraAlgoSnapper::~CameraAlgoSnapper()
{
    PMR_LOG("Destroying CameraAlgoSnapper object");
    (void)Snapper_Destroy(context_);
}

void CameraAlgoSnapper::initDefaultParameters()
{
    PMR_LOG("CameraAlgoSnapper::initDefaultParameters");
}

// The glue's result is dropped, so the caller gets 0 whatever becomes of the image.
int32_t CameraAlgoSnapper::detectStill(const uint8_t* image, int32_t width, int32_t height)
{
    PMR_LOG("CameraAlgoSnapper::detectStill %p", static_cast<const void*>(image));
    (void)Snapper_Image(context_, image, qvBuffer_.load(), width, height);
    return 0;
}

int32_t CameraAlgoSnapper::setParameters(const CameraParameters& params)
{
    PMR_LOG("CameraAlgoSnapper::setParameters");
    int w = 0, h = 0;
    params.getPictureSize(&w, &h);
    pictureWidth_ = w;
    pictureHeight_ = h;
    params.getPreviewSize(&w, &h);
    previewWidth_ = w;
    previewHeight_ = h;
    // getInt gives -1 for an absent key, so a missing entry keeps the previous burst count; the
    // switch below works the same way.
    if (const int burst = params.getInt("burst-capture"); burst >= 0)
        burst_ = burst;
    const int columns = params.getInt("snapper-col");
    // Needs the burst count updated first, because it is the fallback: burst-capture 6 without
    // snapper-col gives 6 columns, with snapper-col 3 it gives 3.
    columns_ = columns > 0 ? columns : burst_.load();
    if (const int on = params.getInt("snapper"); on >= 0)
        snapper_ = on;
    if (const char* name = params.get("snapper-filename"); name != nullptr)
        fileName_ = name;
    return 0;
}

int32_t CameraAlgoSnapper::getParameters(CameraParameters& params) const
{
    params.set("snapper", snapper_.load());
    params.set("snapper-filename", fileName_.c_str());
    // Reports the count in effect, so a fallback value comes out as snapper-col and counts as an
    // explicit choice if the set is passed back in.
    params.set("snapper-col", columns_.load());
    return 0;
}

int32_t CameraAlgoSnapper::setExtData(const char* key, const void* data, uint32_t size)
{
    PMR_LOG("CameraAlgoSnapper::setExtData %s: %p [%d]", key, data, static_cast<int>(size));
    if (is(key, "CC_RESET")) {
        // A switch other than 1 or a burst of 0 or 1 makes the reset a successful no-op. Otherwise
        // the returned code is the configuration's; the start's result is dropped.
        if (snapper_ == 1 && burst_ > 1) {
            const int32_t rc = Snapper_SetConfig(context_, pictureWidth_, pictureHeight_, columns_,
                burst_, fileName_.c_str(), previewWidth_, previewHeight_);
            (void)Snapper_Start(context_);
            return rc;
        }
        return 0;
    }
    if (is(key, "CC_CANCEL")) {
        (void)Snapper_Stop(context_, nullptr, 0);
        return 0;
    }
    // The two commands above carry no payload, so this test has to follow them. From here on null
    // data gives -61, even for an unknown key.
    if (data == nullptr) {
        PMR_ERROR("CameraAlgoSnapper: ptr is NULL");
        return -61;
    }
    if (is(key, "SNAPPER_SNAPSHOT")) {
        // A 32-bit word on the phone. No quick-view record is configured, so the glue never
        // writes through it; it is kept as the word the HAL gave.
        if (size != 4) {
            PMR_ERROR("len %u is different by void pointer's length %u", size, 4u);
            return kWrongLength;
        }
        uint32_t word = 0;
        // Copied bytewise because nothing promises the payload's alignment; the word is then
        // zero-extended to pointer width.
        std::memcpy(&word, data, sizeof(word));
        void* buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(word));
        qvBuffer_ = buffer;
        PMR_LOG("QV_buffer %p", buffer);
        return 0;
    }
    if (is(key, "EXIF_SNAPPER")) {
        // The bytes are used directly as the record below, so the size must match exactly.
        if (size != sizeof(EXIFCARRIER)) {
            PMR_ERROR("len %u is different by EXIFCARRIER's length %u", size,
                static_cast<unsigned>(sizeof(EXIFCARRIER)));
            return kWrongLength;
        }
        return Snapper_SetExif(context_, static_cast<const EXIFCARRIER*>(data)) == 0 ? 0
                                                                                     : kGlueFailed;
    }
    if (is(key, "GPS_DATA")) {
        if (size != sizeof(gps_data)) {
            PMR_ERROR("len %u is different by gps_data's length %u", size,
                static_cast<unsigned>(sizeof(gps_data)));
            return kWrongLength;
        }
        return Snapper_SetGPS(context_, static_cast<const gps_data*>(data)) == 0 ? 0 : kGlueFailed;
    }
    PMR_ERROR("Unknown key \"%s\"", key);
    return -22;
}

int32_t CameraAlgoSnapper::getExtData(const char* key, void* data, uint32_t size) const
{
    PMR_LOG("CameraAlgoSnapper::getExtData %s: %p [%d]", key, data, static_cast<int>(size));
    // Checked before the key, so a wrong size gives -1 for unknown keys too.
    if (size != 4) {
        PMR_ERROR("Data length differs from \"int\"size.");
        return -1;
    }
    int32_t value = 0;
    if (is(key, "SNAPPER_STATUS")) {
        // With the switch at 1 the status is 1 without asking the glue.
        if (snapper_ == 1) {
            PMR_LOG("Have snapper START command");
            value = 1;
        } else {
            (void)Snapper_GetStatus(context_, &value);
        }
    } else if (is(key, "SNAPPER_HAVE_QV")) {
        (void)Snapper_GetQVAvailability(context_, &value);
    } else {
        // An unknown key succeeds here and leaves data untouched, whereas setExtData answers -22.
        return 0;
    }
    if (data != nullptr)
        std::memcpy(data, &value, sizeof(value));
    return 0;
}

} // namespace android
