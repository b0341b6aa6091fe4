// The face tracking algorithm of the facade (see CameraAlgoFaceTracking.h).
#include "CameraAlgoFaceTracking.h"

#include <android/log.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "face_tracking_glue.h"
#include "object_tracking_glue.h"

namespace android {

namespace {

// Finds faces on preview frames and on stills, follows an object on the preview, outlines them in
// the image and reports them as camera parameters or raw structures. Preview frames go through
// detectVideo, which updates the trackers, and then processVideo, which draws what they last
// published. Stills take another path: detectStill fills the next slot of stillArrays_,
// processStill draws the newest slot, and setExtData with CC_RESET empties the series. Settings
// have to pass through setParameters before startVideo, since the tracker starts from the stored
// configuration.
#define FT_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, "Pmr", __VA_ARGS__)
#define FT_ERROR(...) __android_log_print(ANDROID_LOG_ERROR, "Pmr", __VA_ARGS__)

constexpr int kMaxFaces = 10;

struct Colour {
    uint8_t y, u, v;
};
// Preview faces are coloured by their smiling field: 0 is plain, 1 is smiling, other values take
// kOtherFace.
constexpr Colour kPlainFace = {77, 109, 207};
constexpr Colour kSmilingFace = {227, 72, 141};
constexpr Colour kOtherFace = {29, 184, 115};
constexpr Colour kObject = {150, 91, 66};
constexpr Colour kStillFace = {106, 165, 194};

} // namespace

CameraAlgoFaceTracking::CameraAlgoFaceTracking()
{
    FT_LOG("Creating CameraAlgoFaceTracking object");
    ObjectTracking_Create(&objectTracking_);
    FaceTracking_Create(&faceTracking_);
    FaceDetect_Create(&faceDetect_);
}

CameraAlgoFaceTracking::~CameraAlgoFaceTracking()
{
    FT_LOG("Destroying CameraAlgoFaceTracking object");
    // Engines still running when the facade goes are released first.
    if (objectTrackingActive_)
        ObjectTracking_Stop(objectTracking_);
    // Needs no flag, as the tracker returns at once when it is not running. It has to precede
    // FaceTracking_Destroy, which does not release the engines.
    FaceTracking_Stop(faceTracking_);
    ObjectTracking_Destroy(objectTracking_);
    FaceTracking_Destroy(faceTracking_);
    FaceDetect_Destroy(faceDetect_);
}

// With tracking disabled, or if the engine fails to start, video goes on and detectVideo looks for
// no faces.
int32_t CameraAlgoFaceTracking::startVideo()
{
    FT_LOG("CameraAlgoFaceTracking::startVideo");
    FaceTracking_Start(faceTracking_);
    return 0;
}

int32_t CameraAlgoFaceTracking::stopVideo()
{
    FT_LOG("CameraAlgoFaceTracking::stopVideo");
    if (objectTrackingActive_) {
        ObjectTracking_Stop(objectTracking_);
        objectTrackingActive_ = false;
    }
    FaceTracking_Stop(faceTracking_);
    return 0;
}

int32_t CameraAlgoFaceTracking::detectVideo(const uint8_t* frame)
{
    FaceTracking_DetectFaces(faceTracking_, frame);
    if (objectTrackingActive_)
        ObjectTracking_DetectObject(objectTracking_, frame);
    return 0;
}

int32_t CameraAlgoFaceTracking::processVideo(uint8_t* frame)
{
    if (drawRect_ != 0)
        Draw_Faces(frame);
    return 0;
}

// Runs a whole start, detect, stop cycle per still, so each may have its own size. The slot is
// counted whatever the result: FaceDetect_DetectFaces writes an empty array first, so a still
// without faces keeps its number. Once kStillArrays slots are filled, further stills are not
// searched until CC_RESET.
int32_t CameraAlgoFaceTracking::detectStill(const uint8_t* image, int32_t width, int32_t height)
{
    FT_LOG("CameraAlgoFaceTracking::detectStill %p", static_cast<const void*>(image));
    if (stillDetection_ && stillCount_ <= kStillArrays - 1) {
        FaceDetect_Start(faceDetect_, width, height);
        FaceDetect_DetectFaces(faceDetect_, image, width, height, &stillArrays_[stillCount_]);
        FaceDetect_Stop(faceDetect_);
        stillCount_ += 1;
    }
    return 0;
}

int32_t CameraAlgoFaceTracking::processStill(uint8_t* image, int32_t, int32_t)
{
    FT_LOG("CameraAlgoFaceTracking::processStill %p", static_cast<void*>(image));
    if (stillDetection_ && drawRect_ != 0 && stillCount_ > 0)
        Draw_Faces(image, &stillArrays_[stillCount_ - 1]);
    return 0;
}

void CameraAlgoFaceTracking::initDefaultParameters()
{
    FT_LOG("CameraAlgoFaceTracking::initDefaultParameters");
}

// Starts from the configuration the tracker already holds, so a missing key keeps its setting.
// getInt gives -1 for a missing key, hence the tests for negative values.
int32_t CameraAlgoFaceTracking::setParameters(const CameraParameters& params)
{
    FT_LOG("CameraAlgoFaceTracking::setParameters");
    params.getPreviewSize(&previewWidth_, &previewHeight_);
    params.getPictureSize(&pictureWidth_, &pictureHeight_);
    int32_t enable = 0, orient = 0, output = 0, frames = 0, stab = 0, scale = 0, maxFaces = 0,
            smile = 0, kids = 0;
    int32_t result = FaceTracking_GetConfig(
        faceTracking_, &enable, &orient, &output, &frames, &stab, &scale, &maxFaces, &smile, &kids);
    if (result != 0)
        return result;

    // A new region while tracking runs is handed over without a second start; a missing key stops
    // object tracking.
    const char* region = params.get("object-tracking");
    if (region != nullptr) {
        if (ObjectTracking_SetObjectRectStr(objectTracking_, region) == 0
            && !objectTrackingActive_) {
            ObjectTracking_Start(objectTracking_);
            objectTrackingActive_ = true;
        }
    } else if (objectTrackingActive_) {
        ObjectTracking_Stop(objectTracking_);
        objectTrackingActive_ = false;
    }
    const int beauty = params.getInt("face-beauty");
    const int v = params.getInt("face-tracking");
    // The value is both switch and limit: 4 tracks up to 4 faces, 0 disables tracking, and 12 is
    // over the limit and changes nothing.
    if (v < 0) {
        FT_LOG("Have not PARM_FACE_TRACKING parameter");
    } else if (v > kMaxFaces) {
        FT_ERROR(
            "Trying to set maximum number of faces %d over the limit %d. Ignore.", v, kMaxFaces);
    } else if (v > 0) {
        FT_LOG("Set maximum %d faces to track.", v);
        maxFaces = v;
        enable = 1;
    } else {
        FT_LOG("Disable face tracking %d.", v);
        maxFaces = 0;
        enable = 0;
    }
    const struct {
        const char* key;
        int32_t* setting;
    } keys[] = {{"face-frames", &frames}, {"face-stab", &stab}, {"face-orient", &orient},
        {"face-output", &output}, {"face-scale", &scale}, {"smile-detection", &smile},
        {"smile-detection-kids", &kids}};
    for (const auto& k : keys) {
        const int value = params.getInt(k.key);
        if (value >= 0)
            *k.setting = value;
    }
    result |= ObjectTracking_SetConfig(objectTracking_, previewWidth_, previewHeight_);
    // Stores the values only; a running tracker keeps its scale and face limit until it is stopped
    // and started again.
    result |= FaceTracking_SetConfig(faceTracking_, previewWidth_, previewHeight_, enable, orient,
        output, frames, stab, scale, maxFaces, smile, kids);
    // Has to follow the tracker's call, because the changed values are meant for stills alone.
    // With face-tracking 0 and face-beauty 1, preview tracking is off but stills are searched for
    // up to 10 faces.
    if (beauty > 0) {
        FT_LOG("Set maximum face number to detect for Face beautifier %d.", beauty);
        maxFaces = kMaxFaces;
        enable = 1;
    }
    stillDetection_ = enable != 0;
    result |= FaceDetect_SetConfig(faceDetect_, enable, orient, output, scale, maxFaces);
    const int draw = params.getInt("draw-rect");
    if (draw >= 0)
        drawRect_ = draw;
    return result;
}

int32_t CameraAlgoFaceTracking::getParameters(CameraParameters& params) const
{
    int32_t enable = 0, orient = 0, output = 0, frames = 0, stab = 0, scale = 0, maxFaces = 0,
            smile = 0, kids = 0;
    const int32_t result = FaceTracking_GetConfig(
        faceTracking_, &enable, &orient, &output, &frames, &stab, &scale, &maxFaces, &smile, &kids);
    if (result != 0)
        return result;
    params.set("face-tracking", enable != 0 ? maxFaces : 0);
    params.set("face-frames", frames);
    params.set("face-stab", stab);
    params.set("face-orient", orient);
    params.set("face-output", output);
    params.set("face-scale", scale);
    params.set("smile-detection", smile);
    params.set("smile-detection-kids", kids);

    char piece[32];
    String8 text;
    FaceArray faces{};
    // The 0 keeps the change count, so reading parameters does not hide a change from the FT
    // reader in getExtData.
    FaceTracking_GetFaces(faceTracking_, &faces, 0);
    for (int32_t i = 0; i < faces.faceCount && i < kFaceArraySlots; ++i) {
        const FaceRectangle& f = faces.faces[i];
        // A plain face reads 100x120+40+30/0, meaning size, left, top and smiling. A smiling face
        // reports its smile rectangle in place of the face rectangle.
        if (f.smiling != 0)
            std::snprintf(piece, sizeof piece, "%ux%u+%u+%u/%u", f.smileWidth, f.smileHeight,
                f.smileX, f.smileY, static_cast<unsigned>(f.smiling));
        else
            std::snprintf(piece, sizeof piece, "%ux%u+%u+%u/%u", f.width, f.height, f.x, f.y,
                static_cast<unsigned>(f.smiling));
        if (i > 0)
            text.append(" ");
        text.append(piece);
    }
    params.set("face-array", text.c_str());

    ObjectRectangle object{};
    ObjectTracking_GetObjectRect(objectTracking_, &object, 0);
    if (object.width != 0 && object.height != 0) {
        std::snprintf(
            piece, sizeof piece, "%dx%d+%d+%d", object.width, object.height, object.x, object.y);
        params.set("object-tracking", piece);
    } else {
        params.set("object-tracking", "");
    }
    params.set("draw-rect", drawRect_);

    String8 still;
    for (int32_t s = 0; s < stillCount_; ++s) {
        const FaceArray& a = stillArrays_[s];
        // Also keeps the divisions below away from zero. Skipped slots leave a gap in the
        // numbering, so the list may go 0, 2.
        if (a.faceCount <= 0 || a.imageWidth <= 2 || a.imageHeight <= 2 || pictureWidth_ <= 2
            || pictureHeight_ <= 2)
            continue;
        std::snprintf(piece, sizeof piece, " %d:", s);
        still.append(piece);
        // Scales from the analysed image to the picture size, multiplying before the integer
        // division to keep precision. From 640x480 to 3200x2400, the face 100x120+64+40 becomes
        // 500x600+320+200.
        const uint32_t pw = static_cast<uint32_t>(pictureWidth_);
        const uint32_t ph = static_cast<uint32_t>(pictureHeight_);
        for (int32_t i = 0; i < a.faceCount && i < kFaceArraySlots; ++i) {
            const FaceRectangle& f = a.faces[i];
            std::snprintf(piece, sizeof piece, " %ux%u+%u+%u", f.width * pw / a.imageWidth,
                f.height * ph / a.imageHeight, f.x * pw / a.imageWidth, f.y * ph / a.imageHeight);
            still.append(piece);
        }
        still.append(";");
    }
    params.set("face-array-still", still.c_str());
    return result;
}

int32_t CameraAlgoFaceTracking::setExtParam(const String8& value)
{
    FT_LOG("CameraAlgoFaceTracking::setExtParam: %s", value.c_str());
    return 0;
}

int32_t CameraAlgoFaceTracking::setExtParam(const char* key, const String8& value)
{
    FT_LOG("CameraAlgoFaceTracking::setExtParam %s: %s", key, value.c_str());
    return 0;
}

String8 CameraAlgoFaceTracking::getExtParam() const
{
    FT_LOG("CameraAlgoFaceTracking::getExtParam");
    return String8();
}

String8 CameraAlgoFaceTracking::getExtParam(const char* key) const
{
    FT_LOG("CameraAlgoFaceTracking::getExtParam %s", key);
    return String8();
}

// FT expects data to point to a FaceArray, OT to an ObjectRectangle. For FT the final 1 clears the
// change count after the copy. Unknown keys leave data untouched and still return 0.
int32_t CameraAlgoFaceTracking::getExtData(const char* key, void* data, uint32_t) const
{
    if (key == nullptr || data == nullptr)
        return 0;
    if (std::strcmp(key, "FT") == 0)
        FaceTracking_GetFaces(faceTracking_, static_cast<FaceArray*>(data), 1);
    else if (std::strcmp(key, "OT") == 0)
        ObjectTracking_GetObjectRect(objectTracking_, static_cast<ObjectRectangle*>(data), 1);
    return 0;
}

// CC_RESET makes the next detectStill write slot 0 again. The arrays need no wiping, since
// stillCount_ decides which slots are read.
int32_t CameraAlgoFaceTracking::setExtData(const char* key, const void*, uint32_t)
{
    if (key != nullptr && std::strcmp(key, "CC_RESET") == 0) {
        stillCount_ = 0;
        return 0;
    }
    FT_ERROR("Unknown key \"%s\"", key != nullptr ? key : "");
    return -22;
}

int32_t CameraAlgoFaceTracking::getImageFaceArray(FaceArray* out) const
{
    if (stillCount_ > 0 && out != nullptr) {
        *out = stillArrays_[stillCount_ - 1];
        return 0;
    }
    FT_ERROR("Trying to get image face array, but have not. Leaving structure unitialized.");
    return -61;
}

// The row length is taken from the published image size, so frame has to have that size.
void CameraAlgoFaceTracking::Draw_Faces(uint8_t* frame) const
{
    FaceArray faces{};
    FaceTracking_GetFaces(faceTracking_, &faces, 0);
    for (int32_t i = 0; i < faces.faceCount && i < kFaceArraySlots; ++i) {
        const FaceRectangle& f = faces.faces[i];
        const Colour c = f.smiling == 0 ? kPlainFace : (f.smiling == 1 ? kSmilingFace : kOtherFace);
        Draw_Rectangle(frame, f, static_cast<int32_t>(faces.imageWidth),
            static_cast<int32_t>(faces.imageHeight), c.y, c.u, c.v);
    }
    ObjectRectangle object{};
    ObjectTracking_GetObjectRect(objectTracking_, &object, 0);
    // A negative side passes this test as a large unsigned number, -5 becoming 4294967291, and is
    // then rejected by the range check in drawOutline.
    if (static_cast<uint32_t>(object.height) > 1 && static_cast<uint32_t>(object.width) > 1)
        Draw_Rectangle(
            frame, object, previewWidth_, previewHeight_, kObject.y, kObject.u, kObject.v);
}

void CameraAlgoFaceTracking::Draw_Faces(uint8_t* image, const FaceArray* faces) const
{
    for (int32_t i = 0; i < faces->faceCount && i < kFaceArraySlots; ++i)
        Draw_Rectangle(image, faces->faces[i], static_cast<int32_t>(faces->imageWidth),
            static_cast<int32_t>(faces->imageHeight), kStillFace.y, kStillFace.u, kStillFace.v);
}

void CameraAlgoFaceTracking::Draw_Rectangle(uint8_t* image, const FaceRectangle& r, int32_t width,
    int32_t height, uint8_t y, uint8_t u, uint8_t v) const
{
    drawOutline(image, r.width, r.height, r.x, r.y, width, height, y, u, v);
}

void CameraAlgoFaceTracking::Draw_Rectangle(uint8_t* image, const ObjectRectangle& r, int32_t width,
    int32_t height, uint8_t y, uint8_t u, uint8_t v) const
{
    drawOutline(image, static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height),
        static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), width, height, y, u, v);
}

// Draws two rows at the top and bottom and one pixel pair at each side. The edges x + w and y + h
// are painted too, so they must lie inside: at width 640 and x 600, w 39 passes and w 40 does not.
void CameraAlgoFaceTracking::drawOutline(uint8_t* image, uint32_t w, uint32_t h, uint32_t x,
    uint32_t y, int32_t width, int32_t height, uint8_t cy, uint8_t cu, uint8_t cv) const
{
    // Keeps the top rows apart from the bottom ones: with h 4 they are y, y + 1, y + 3 and y + 4.
    if (w <= 3 || h <= 3) {
        FT_ERROR("Rectangle dimensions are too small [%ux%u+%u+%u]", w, h, x, y);
        return;
    }
    // Checked in 64 bits: a sum that wraps in 32 bits must not pass as inside.
    if (image == nullptr || width <= 0 || height <= 0 || (width & 1) != 0
        || uint64_t{y} + h >= uint64_t(height) || uint64_t{x} + w >= uint64_t(width)) {
        FT_ERROR("Rectangle dimensions is out of range [%ux%u+%u+%u]", w, h, x, y);
        return;
    }
    const size_t line = 2 * static_cast<size_t>(width);
    // Two neighbouring pixels share one U and one V byte, so the column is rounded down to even:
    // column 15 paints pixels 14 and 15. An even width keeps the second pixel inside the row.
    auto pair = [&](uint32_t row, uint32_t column) {
        uint8_t* p = image + row * line + 2 * static_cast<size_t>(column & ~1u);
        p[0] = cu;
        p[1] = cy;
        p[2] = cv;
        p[3] = cy;
    };
    // For x 5 and w 10 the pairs start at columns 4 to 14, covering both ends.
    for (uint32_t row : {y, y + 1, y + h - 1, y + h})
        for (uint32_t c = x & ~1u; c <= ((x + w) & ~1u); c += 2)
            pair(row, c);
    for (uint32_t row = y; row <= y + h; ++row) {
        pair(row, x);
        pair(row, x + w);
    }
}

namespace {

CameraAlgoBase* makeFaceTracking() { return new CameraAlgoFaceTracking; }

// The cast holds because the record pairs this reader with makeFaceTracking, so algo has to come
// from there.
int32_t readStillFaces(const CameraAlgoBase* algo, FaceArray* faces)
{
    return static_cast<const CameraAlgoFaceTracking*>(algo)->getImageFaceArray(faces);
}

// Both lists end in null and have to match the keys that setExtData and getExtData compare
// against.
const char* const kSetDataKeys[] = {"CC_RESET", nullptr};
const char* const kGetDataKeys[] = {"FT", "OT", nullptr};

} // namespace

// constinit has the record built at compile time, so constructors of static objects can already
// read it.
constinit const AlgoEngine kFaceTrackingEngine = {.key = "FACETRACKING",
    .make = makeFaceTracking,
    .setDataKeys = kSetDataKeys,
    .getDataKeys = kGetDataKeys,
    .readStillFaces = readStillFaces};

} // namespace android
