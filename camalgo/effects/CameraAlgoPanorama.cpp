// The panorama algorithm (see CameraAlgoPanorama.h).
#include "CameraAlgoPanorama.h"

#include <cstdio>
#include <cstring>

#include "panorama_glue.h"
#include "pmr_log.h"

namespace android {

namespace {

// A null first argument simply compares unequal, which covers absent keys. The second must not be
// null; callers here pass literals.
bool is(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

// One packed UYVY unit of four bytes (U, Y, V, Y) at pixel (x, y) of a frame of width w.
void unit(uint8_t* frame, int w, int x, int y, uint8_t u, uint8_t luma, uint8_t v)
{
    // Two bytes per pixel make a row 2 * w bytes long. For w 640, x 16 and y 16 the offset is 16 *
    // 1280 + 32 = 20512. The four bytes written cover two pixels, so x + 1 must still lie in the
    // row.
    uint8_t* p = frame + size_t(y) * 2 * w + 2 * size_t(x);
    p[0] = u;
    p[1] = luma;
    p[2] = v;
    p[3] = luma;
}

} // namespace

CameraAlgoPanorama::CameraAlgoPanorama()
{
    PMR_LOG("Creating CameraAlgoPanorama object");
    (void)Panorama_Create(&context_);
}

CameraAlgoPanorama::~CameraAlgoPanorama()
{
    PMR_LOG("Destroying CameraAlgoPanorama object");
    (void)Panorama_Destroy(context_);
}

void CameraAlgoPanorama::initDefaultParameters()
{
    PMR_LOG("CameraAlgoPanorama::initDefaultParameters");
}

int32_t CameraAlgoPanorama::setParameters(const CameraParameters& params)
{
    PMR_LOG("CameraAlgoPanorama::setParameters");
    int w = -1, h = -1;
    params.getPreviewSize(&w, &h);
    // Kept for processVideo, which receives a bare frame pointer and has no other source for the
    // dimensions.
    previewWidth_ = w;
    previewHeight_ = h;
    const int on = params.getInt("panorama");
    if (on == 0) {
        PMR_LOG("setParameters: Turn to DISABLE");
        // Only the flags change here. The running capture is ended by the next detectVideo call,
        // which finds enabled_ false in a state other than 0.
        enabled_ = false;
        shutter_ = false;
    } else if (on == 1) {
        PMR_LOG("setParameters: Turn to ENABLE");
        enabled_ = true;
    } else {
        // A missing key reads as -1 and lands here too. enabled_ keeps its value and the remaining
        // settings are still applied.
        PMR_ERROR("setParameters: Invalid %s value: \"%d\"", "panorama", on);
    }
    const int32_t result = Panorama_SetConfig(context_, w, h, params.get("panorama-filename"));
    if (const int draw = params.getInt("draw-rect"); draw >= 0)
        drawGuides_ = draw;
    if (const char* autoPreview = params.get("auto-preview"); autoPreview != nullptr) {
        // Text other than "true" or "false" leaves the flag as it was.
        if (is(autoPreview, "true"))
            autoPreview_ = true;
        else if (is(autoPreview, "false"))
            autoPreview_ = false;
        PMR_ERROR("AUTO_PREVIEW: %s", autoPreview_ ? "true" : "false");
    }
    return result;
}

int32_t CameraAlgoPanorama::getParameters(CameraParameters& params) const
{
    int32_t d[7] = {};
    // d[0] above zero marks the direction data as usable. The six numbers after it are four edge
    // flags and two offsets, the same ones processVideo draws.
    if (Panorama_GetPanoramaDirection(context_, d) == 0 && d[0] > 0) {
        // Room enough: six 32-bit numbers of at most 11 characters, five spaces and the terminator
        // take 72 bytes.
        char text[96];
        std::snprintf(text, sizeof(text), "%d %d %d %d %d %d", d[1], d[2], d[3], d[4], d[5], d[6]);
        params.set("panorama-dir", text);
    } else {
        params.set("panorama-dir", "");
    }
    params.set("panorama-frames", Panorama_GetStitchNumber(context_));
    params.set("panorama-done", Panorama_Done(context_, 0));
    return 0;
}

// Shared ending for a capture that was disabled and one that completed. resultReady_ then stays
// set until stopVideo or a "PANORAMA_DONE" call to setExtData clears it.
void CameraAlgoPanorama::endCapture()
{
    (void)Panorama_Stop(context_, 1);
    resultReady_ = true;
    shutter_ = false;
    // With auto preview the state returns to 0, so the next frame starts a new panorama if still
    // enabled. Otherwise state 3 holds until stopVideo.
    state_ = autoPreview_ ? 0 : 3;
}

// Runs the capture as a state machine, one step per preview frame: 0 is idle, 1 detecting before
// the shutter, 2 stitching and 3 finished. Setters elsewhere merely raise flags, and this method
// acts on them.
int32_t CameraAlgoPanorama::detectVideo(const uint8_t* frame)
{
    // State 3 is left out so that a finished panorama is not restarted by the following frames.
    if (state_ != 3) {
        if (enabled_ && state_ == 0) {
            PMR_LOG("CameraAlgoPanorama::detectVideo: Start panorama");
            (void)Panorama_Start(context_);
            state_ = 1;
        } else if (!enabled_ && state_ != 0) {
            PMR_LOG("CameraAlgoPanorama::detectVideo: Stop panorama");
            endCapture();
        }
    }
    // A separate test, not an else branch: if the shutter flag is already up, one frame can go
    // from state 0 through 1 to 2 and then be detected below.
    if (shutter_ && state_ == 1) {
        PMR_LOG("CameraAlgoPanorama::detectVideo: Start stitching");
        (void)Panorama_StartStitching(context_);
        // shutter_ stays set during stitching; the move to state 2 is what keeps StartStitching
        // from being called again on the next frame.
        state_ = 2;
    }
    if (state_ == 1 || state_ == 2) {
        PMR_LOG(
            "CameraAlgoPanorama::detectVideo: Detect panorama %p", static_cast<const void*>(frame));
        (void)Panorama_Detect(context_, frame);
        if (Panorama_Done(context_, 1) != 0) {
            PMR_LOG("CameraAlgoPanorama::detectVideo: Stop panorama. Panorama done");
            endCapture();
        }
    }
    return 0;
}

int32_t CameraAlgoPanorama::stopVideo()
{
    // No Panorama_Stop is needed in this state, since endCapture made that call on the way in.
    if (state_ == 3) {
        PMR_LOG("CameraAlgoPanorama::stopVideo: Allready done. Switch to \"idle\"");
        state_ = 0;
        resultReady_ = false;
    } else if (state_ == 1 || state_ == 2) {
        PMR_LOG("CameraAlgoPanorama::stopVideo: Stop panorama. Switch to \"idle\"");
        (void)Panorama_Stop(context_, 0);
        state_ = 0;
        resultReady_ = false;
    }
    // Cleared in the idle state as well, so an unused shutter request does not carry over into the
    // next session.
    shutter_ = false;
    return 0;
}

int32_t CameraAlgoPanorama::processVideo(uint8_t* frame)
{
    int32_t d[7] = {};
    // The frame stays untouched unless guides are on and the engine reports a usable direction.
    if (frame == nullptr || drawGuides_ == 0 || Panorama_GetPanoramaDirection(context_, d) != 0
        || d[0] <= 0)
        return 0;
    const int W = previewWidth_;
    const int H = previewHeight_;
    if (W <= 0 || H <= 0)
        return 0;
    // The cross starts at the frame centre and the offsets move it, d[5] to the left and d[6]
    // downward when positive. At 640x480 with d[5] 20 and d[6] -10 it sits at 300, 230.
    const int cx = W / 2 - d[5];
    const int cy = H / 2 + d[6];
    // The bar is dropped, not clamped, when it leaves the 16 pixel margin. This also keeps the
    // second pixel that unit writes inside the row.
    if (cx >= 16 && cx <= W - 16) {
        for (int y = 16; y <= H - 17; ++y)
            unit(frame, W, cx, y, 128, 255, 128);
    }
    if (cy >= 16 && cy <= H - 16) {
        for (int x = 16; x <= W - 17; ++x) {
            for (int row : {cy, cy + 1}) {
                if (row < H) {
                    // Writes a single pixel of two bytes. The first byte is U or V depending on x,
                    // and 128 is neutral for both, so the line stays white.
                    uint8_t* p = frame + size_t(row) * 2 * W + 2 * size_t(x);
                    p[0] = 128;
                    p[1] = 255;
                }
            }
        }
    }
    // Colours one edge segment by its flag: a set flag gives a green tone through the low V of 66,
    // a clear one a red tone through the high V of 207.
    const auto colour = [&](int flag, int x, int y) {
        if (flag != 0)
            unit(frame, W, x, y, 91, 150, 66);
        else
            unit(frame, W, x, y, 109, 77, 207);
    };
    if (H >= 32) {
        // Steps by two because each unit covers two pixels. d[1] belongs to the top edge and d[2]
        // to the bottom one.
        for (int x = 16; x < W - 16; x += 2) {
            colour(d[1], x, 16);
            colour(d[2], x, H - 16);
        }
    }
    if (W >= 32) {
        // d[3] belongs to the left edge and d[4] to the right. Each row gets one unit, so the
        // sides are two pixels wide.
        for (int y = 16; y <= H - 17; ++y) {
            colour(d[3], 16, y);
            colour(d[4], W - 16, y);
        }
    }
    return 0;
}

int32_t CameraAlgoPanorama::setExtData(const char* key, const void* data, uint32_t size)
{
    PMR_LOG("CameraAlgoPanorama::setExtData %s: %p [%d]", key, data, static_cast<int>(size));
    // Tested before the key, so "SHUTTER" and "PANORAMA_DONE" also need a non-null pointer
    // although their data is not read.
    if (data == nullptr) {
        PMR_ERROR("CameraAlgoPanorama: ptr is NULL");
        return -61;
    }
    if (is(key, "EXIF_PANORAMA")) {
        // The size must match exactly, because the pointer is then used as that structure without
        // further checks.
        if (size != sizeof(EXIFCARRIER)) {
            PMR_ERROR("len %u is different by EXIFCARRIER's length %u", size,
                static_cast<unsigned>(sizeof(EXIFCARRIER)));
            return static_cast<int32_t>(0x80000001u);
        }
        // Any glue failure is folded into one code, distinct from the size mismatch code above.
        return Panorama_SetExif(context_, static_cast<const EXIFCARRIER*>(data)) == 0
            ? 0
            : static_cast<int32_t>(0x80000000u);
    }
    if (is(key, "GPS_DATA")) {
        if (size != sizeof(gps_data)) {
            PMR_ERROR("len %u is different by gps_data's length %u", size,
                static_cast<unsigned>(sizeof(gps_data)));
            return static_cast<int32_t>(0x80000001u);
        }
        return Panorama_SetGPS(context_, static_cast<const gps_data*>(data)) == 0
            ? 0
            : static_cast<int32_t>(0x80000000u);
    }
    if (is(key, "PANORAMA_DONE")) {
        PMR_LOG("setExtData DATA_KEY_PANORAMA_DONE");
        // The caller acknowledges the finished panorama; getExtData reports 0 from now on.
        resultReady_ = false;
        return 0;
    }
    if (is(key, "SHUTTER")) {
        PMR_LOG("setExtData DATA_KEY_SHUTTER");
        // Just records the request. detectVideo begins stitching with the next frame that finds or
        // reaches state 1.
        shutter_ = true;
        return 0;
    }
    PMR_ERROR("Unknown key \"%s\"", key);
    return -22;
}

int32_t CameraAlgoPanorama::getExtData(const char* key, void* data, uint32_t size) const
{
    if (size != 4) {
        PMR_ERROR("Data length differs from \"int\"size.");
        return -1;
    }
    // Another key or a null buffer still returns 0 and writes nothing, so 0 alone does not prove
    // that data was filled in.
    if (is(key, "PANORAMA_DONE") && data != nullptr) {
        const int32_t ready = resultReady_ ? 1 : 0;
        // Copying bytes avoids any demand on the alignment of the caller's buffer.
        std::memcpy(data, &ready, sizeof(ready));
    }
    return 0;
}

} // namespace android
