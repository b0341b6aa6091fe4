// The funny-face algorithm and its registry record (see CameraAlgoFaceFun.h).
#include "CameraAlgoFaceFun.h"

#include "CameraAlgoEffects.h"
#include "face_fun_glue.h"
#include "pmr_log.h"

namespace android {

CameraAlgoFaceFun::CameraAlgoFaceFun()
{
    PMR_LOG("Creating CameraAlgoFaceFun object");
    (void)FaceFun_Create(&context_); // a failure leaves a null context, which refuses all
}

CameraAlgoFaceFun::~CameraAlgoFaceFun()
{
    PMR_LOG("Destroying CameraAlgoFaceFun object");
    (void)FaceFun_Destroy(context_); // -1 only for the null context
}

void CameraAlgoFaceFun::initDefaultParameters()
{
    PMR_LOG("CameraAlgoFaceFun::initDefaultParameters");
}

// Works on the faces last stored by setImageFaceArray. Engine failures stay inside, and the caller
// gets 0 in each case.
int32_t CameraAlgoFaceFun::processStill(uint8_t* image, int32_t width, int32_t height)
{
    PMR_LOG("CameraAlgoFaceFun::processStill %p", static_cast<void*>(image));
    // Either setting at zero turns the effect off, and then no engine is built for the still.
    if (intensity_ > 0 && type_ > 0) {
        if (FaceFun_Start(context_) == 0)
            (void)FaceFun_Process(context_, image, width, height, &faces_); // logged there
        (void)FaceFun_Stop(context_); // releases what Start made
    }
    return 0;
}

int32_t CameraAlgoFaceFun::setParameters(const CameraParameters& params)
{
    PMR_LOG("CameraAlgoFaceFun::setParameters");
    int32_t type = 0, intensity = 0;
    // Reads both values first so that a request naming just one key keeps the other. With type 2
    // and intensity 50 stored, "funnyface-level" 80 alone gives 2 and 80.
    int32_t result = FaceFun_GetConfig(context_, &type, &intensity);
    if (result != 0)
        return result;
    if (const int v = params.getInt("funnyface"); v >= 0)
        type = v;
    if (const int v = params.getInt("funnyface-level"); v >= 0)
        intensity = v;
    result |= FaceFun_SetConfig(context_, type, intensity);
    // The pair that processStill tests is refreshed after the configuration was read successfully;
    // the early return skips it.
    type_ = type;
    intensity_ = intensity;
    return result;
}

int32_t CameraAlgoFaceFun::getParameters(CameraParameters& params) const
{
    int32_t type = 0, intensity = 0;
    const int32_t result = FaceFun_GetConfig(context_, &type, &intensity);
    // The zero initial values matter here: they give the keys a defined value if the glue fails
    // without filling them in.
    params.set("funnyface", type);
    params.set("funnyface-level", intensity);
    return result;
}

// Copies the array by value, so no pointer to the caller's memory is kept between this call and
// processStill.
int32_t CameraAlgoFaceFun::setImageFaceArray(const FaceArray* faces)
{
    // Checked before the copy, which would otherwise dereference null; the stored faces do not
    // change.
    if (faces == nullptr)
        return -61;
    faces_ = *faces;
    return 0;
}

namespace {

CameraAlgoBase* makeFaceFun() { return new CameraAlgoFaceFun; }

// Has the plain signature the record needs and casts without a check, so algo must be an object
// made by makeFaceFun.
int32_t takeFaces(CameraAlgoBase* algo, const FaceArray* faces)
{
    return static_cast<CameraAlgoFaceFun*>(algo)->setImageFaceArray(faces);
}

} // namespace

// Joins the factory and the face hook, which rely on the same concrete type; replacing one means
// replacing the other.
constinit const AlgoEngine kFaceFunEngine
    = {.key = "FUNNYFACE", .make = makeFaceFun, .takeStillFaces = takeFaces};

} // namespace android
