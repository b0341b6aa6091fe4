// The imaging library's demo driver: runs its engines on photographs given as binary PPM files,
// as the camera-algorithm library would hand them over, and prints or writes what they give.
//   imaging_demo detect PHOTO.ppm [FACE_SCALE]
//       faces of the still search (face scale 16 unless given), then for each face the smile engine's answer and the
//       facial-feature points: "face L T R B", "smile FLAG L T R B", "points X Y ..." (13)
//   imaging_demo lomo PHOTO.ppm OUT.ppm TYPE STRENGTH
//       the LOMO engine on the photograph (TYPE 0 vignette, 1 warm, 2 cold, 3 black and white)
//   imaging_demo antishake STILL.ppm REFERENCE.ppm OUT.ppm
//       the anti-shaking engine brings the still towards the reference preview frame
//   imaging_demo panorama OUT.jpg FRAME.ppm ...
//       the panorama engine in preview mode: the frames (one size, in sweep order) go through
//       the tracker as the camera's preview, every frame it asks for is confirmed, and the
//       stitched panorama is written; prints "captured N" per confirmed frame and "frames N"
// Exit status 0 when every engine call succeeded.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mmem.h"
#include "pixmora/antishaking.h"
#include "pixmora/face_tracking.h"
#include "pixmora/facefeature.h"
#include "pixmora/lomo_effect.h"
#include "pixmora/panorama.h"
#include "pixmora/smile_detection.h"

namespace {

struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px; // R, G, B
};

bool ReadPpm(const char* path, Rgb* image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    if (!(in >> magic >> image->w >> image->h >> max) || magic != "P6" || max != 255
        || image->w <= 0 || image->h <= 0 || image->w > 8192 || image->h > 8192)
        return false;
    in.get();
    image->px.resize(size_t(image->w) * image->h * 3);
    in.read(reinterpret_cast<char*>(image->px.data()), std::streamsize(image->px.size()));
    return size_t(in.gcount()) == image->px.size();
}

bool WritePpm(const char* path, const Rgb& image)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.w << " " << image.h << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.px.data()), std::streamsize(image.px.size()));
    return bool(out);
}

// An arena over a block of this program, as the camera-algorithm library gives the engines.
class Arena {
public:
    explicit Arena(size_t bytes)
        : block_(bytes), handle_(MMemMgrCreate(block_.data(), MLong(bytes)))
    { }
    ~Arena() { MMemMgrDestroy(handle_); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    MHandle get() const { return handle_; }

private:
    std::vector<uint8_t> block_;
    MHandle handle_;
};

uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// B, G, R lines of `lineBytes` bytes.
std::vector<uint8_t> Bgr(const Rgb& image, int lineBytes)
{
    std::vector<uint8_t> out(size_t(lineBytes) * image.h, 0);
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x) {
            const uint8_t* s = &image.px[(size_t(y) * image.w + x) * 3];
            uint8_t* d = &out[size_t(y) * lineBytes + size_t(x) * 3];
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    return out;
}

// Full-range BT.601 (JFIF) conversions of the camera's packed 4:2:2 stills, U Y0 V Y1.
std::vector<uint8_t> Uyvy(const Rgb& image)
{
    std::vector<uint8_t> out(size_t(image.w) * image.h * 2);
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x + 1 < image.w; x += 2) {
            const uint8_t* a = &image.px[(size_t(y) * image.w + x) * 3];
            const uint8_t* b = a + 3;
            auto luma = [](const uint8_t* c) {
                return Clamp(int(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] + 0.5));
            };
            const double r = (a[0] + b[0]) / 2.0, g = (a[1] + b[1]) / 2.0, bl = (a[2] + b[2]) / 2.0;
            uint8_t* d = &out[(size_t(y) * image.w + x) * 2];
            d[0] = Clamp(int(128 - 0.168736 * r - 0.331264 * g + 0.5 * bl + 0.5));
            d[1] = luma(a);
            d[2] = Clamp(int(128 + 0.5 * r - 0.418688 * g - 0.081312 * bl + 0.5));
            d[3] = luma(b);
        }
    return out;
}

Rgb FromUyvy(const std::vector<uint8_t>& uyvy, int w, int h)
{
    Rgb image;
    image.w = w;
    image.h = h;
    image.px.resize(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &uyvy[(size_t(y) * w + (x & ~1)) * 2];
            const double luma = p[1 + 2 * (x & 1)], u = p[0] - 128.0, v = p[2] - 128.0;
            uint8_t* d = &image.px[(size_t(y) * w + x) * 3];
            d[0] = Clamp(int(luma + 1.402 * v + 0.5));
            d[1] = Clamp(int(luma - 0.344136 * u - 0.714136 * v + 0.5));
            d[2] = Clamp(int(luma + 1.772 * u + 0.5));
        }
    return image;
}

int Detect(const Rgb& photo, MLong faceScale)
{
    // Face scales up to 16 search a still converted into an engine made for the camera's
    // preview, as on the phone; larger ones search the still as it is, in an engine made for it.
    Arena arena(16u << 20);
    const int lineBytes = photo.w * 3;
    const std::vector<uint8_t> bgr = Bgr(photo, lineBytes);
    const FaceImageInfo still = {photo.w, photo.h, PAF_B8G8R8, lineBytes};
    const FaceImageInfo preview
        = faceScale <= 16 ? FaceImageInfo{640, 480, PAF_UYV422, 1280} : still;
    FaceDetectResult faces{};
    FaceEngineHandle* engine = nullptr;
    MRESULT r = KMFPAF_InitialFaceEngine(arena.get(), &preview, &faces, &engine, 3, faceScale, 8);
    if (r == MOK)
        r = KMFPAF_StillImageFaceDetection(
            arena.get(), engine, bgr.data(), &faces, &still, nullptr, nullptr, nullptr, nullptr);
    if (r != MOK) {
        fprintf(stderr, "face still search failed: %d\n", int(r));
        return 1;
    }
    std::vector<FaceRect> found(faces.rects, faces.rects + faces.count);
    (void)KMFPAF_UninitialFaceEngine(arena.get(), &engine, &faces.rects);

    // The smile engine reads the luma plane of a planar picture.
    std::vector<uint8_t> luma(size_t(photo.w) * photo.h);
    for (size_t i = 0; i < luma.size(); ++i) {
        const uint8_t* c = &photo.px[i * 3];
        luma[i] = Clamp(int(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] + 0.5));
    }
    OFFSCREEN grey{};
    grey.i32Width = photo.w;
    grey.i32Height = photo.h;
    grey.u32PixelArrayFormat = 5;
    grey.pixelArray.planar.lLinebytesArray[0] = photo.w;
    grey.pixelArray.planar.pPixelArray[0] = luma.data();
    MHandle smiles = nullptr;
    if (KSSD_InitSmileEngine(arena.get(), &smiles, 0) != MOK) {
        fprintf(stderr, "the smile engine did not start\n");
        return 1;
    }
    // The feature detector reads B, G, R lines rounded up to four bytes.
    const int paddedLine = (photo.w * 3 + 3) & ~3;
    std::vector<uint8_t> padded = Bgr(photo, paddedLine);
    OFFSCREEN colour{};
    colour.i32Width = photo.w;
    colour.i32Height = photo.h;
    colour.u32PixelArrayFormat = 1;
    colour.pixelArray.chunky.lLineBytes = paddedLine;
    colour.pixelArray.chunky.pPixel = padded.data();

    int failures = 0;
    for (const FaceRect& f : found) {
        printf("face %d %d %d %d\n", int(f.left), int(f.top), int(f.right), int(f.bottom));
        SmileRect rect = {f.left, f.top, f.right, f.bottom};
        MLong orientation = 1;
        SmileFaceList list{&rect, &orientation, 1};
        SmileResult smile{};
        r = KSSD_SmileDetect_STATICIMG(arena.get(), smiles, &grey, &list, &smile, nullptr, nullptr);
        if (r == MOK && smile.faceCount == 1)
            printf("smile %d %d %d %d %d\n", int(smile.flags[0]), int(smile.rects[0].left),
                int(smile.rects[0].top), int(smile.rects[0].right), int(smile.rects[0].bottom));
        else {
            fprintf(stderr, "smile search failed: %d\n", int(r));
            ++failures;
        }
        // Eye corners, eyebrows, mouth corners and lips, nose tip; the detector's rectangle
        // ends one past the face.
        KMFB_POINT points[16]{};
        KMFB_FACEINPUT face{f.left, f.top, f.right + 1, f.bottom + 1, points, 6};
        Arena featureArena(1u << 20);
        r = KMFB_FeatureDetect(featureArena.get(), &colour, &face, nullptr, 0);
        if (r != MOK) {
            fprintf(stderr, "feature detection failed: %d\n", int(r));
            ++failures;
            continue;
        }
        printf("points");
        for (int i = 0; i < 13; ++i)
            printf(" %d %d", int(points[i].x), int(points[i].y));
        printf("\n");
    }
    (void)KSSD_UninitSmileEngine(arena.get(), &smiles);
    return failures == 0 ? 0 : 1;
}

int Lomo(const Rgb& photo, const char* out, MLong type, MLong strength)
{
    Arena arena(16u << 20);
    MHandle engine = nullptr;
    if (KLE_LOMO_Init(arena.get(), &engine) != MOK) {
        fprintf(stderr, "the LOMO engine did not start\n");
        return 1;
    }
    std::vector<uint8_t> bgr = Bgr(photo, photo.w * 3);
    OFFSCREEN image{};
    image.i32Width = photo.w;
    image.i32Height = photo.h;
    image.u32PixelArrayFormat = LOMO_BGR24;
    image.pixelArray.chunky.lLineBytes = photo.w * 3;
    image.pixelArray.chunky.pPixel = bgr.data();
    const MRESULT r
        = KLE_RunLomoEffectImage(arena.get(), engine, &image, &image, type, strength, 0, 0);
    (void)KLE_LOMO_Uninit(arena.get(), engine);
    if (r != MOK) {
        fprintf(stderr, "LOMO failed: %d\n", int(r));
        return 1;
    }
    Rgb result = photo;
    for (size_t i = 0; i < result.px.size(); i += 3) {
        result.px[i] = bgr[i + 2];
        result.px[i + 1] = bgr[i + 1];
        result.px[i + 2] = bgr[i];
    }
    return WritePpm(out, result) ? 0 : 1;
}

int Antishake(const Rgb& still, const Rgb& reference, const char* out)
{
    Arena arena(32u << 20);
    MHandle engine = nullptr;
    MRESULT r = KSL_InitDeblur(arena.get(), &engine, still.w, still.h, KSL_FORMAT_UYVY);
    if (r != MOK) {
        fprintf(stderr, "the anti-shaking engine did not start: %d\n", int(r));
        return 1;
    }
    std::vector<uint8_t> image = Uyvy(still), ref = Uyvy(reference);
    OFFSCREEN io{}, ro{};
    io.i32Width = still.w;
    io.i32Height = still.h;
    io.u32PixelArrayFormat = KSL_FORMAT_UYVY;
    io.pixelArray.chunky.lLineBytes = still.w * 2;
    io.pixelArray.chunky.pPixel = image.data();
    ro.i32Width = reference.w;
    ro.i32Height = reference.h;
    ro.u32PixelArrayFormat = KSL_FORMAT_UYVY;
    ro.pixelArray.chunky.lLineBytes = reference.w * 2;
    ro.pixelArray.chunky.pPixel = ref.data();
    r = KSL_ImageDeblur(engine, &io, &ro, nullptr, 0, nullptr);
    (void)KSL_UninitDeblur(&engine);
    if (r != MOK) {
        fprintf(stderr, "anti-shaking failed: %d\n", int(r));
        return 1;
    }
    return WritePpm(out, FromUyvy(image, still.w, still.h)) ? 0 : 1;
}

int Panorama(const char* out, int count, char** paths)
{
    std::vector<Rgb> frames(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (!ReadPpm(paths[i], &frames[size_t(i)]) || frames[size_t(i)].w != frames[0].w
            || frames[size_t(i)].h != frames[0].h || (frames[0].w & 1) != 0) {
            fprintf(stderr, "%s: not a binary PPM of the first frame's (even) size\n", paths[i]);
            return 1;
        }
    }
    const int w = frames[0].w, h = frames[0].h;
    // The engine over the camera-algorithm library's work buffer (w x h x 30 bytes).
    std::vector<uint8_t> work(size_t(w) * h * 30);
    KPS_PARAM param{};
    param.pWorkBuffer = work.data();
    param.lWorkBufferSize = MLong(work.size());
    param.lMode = KPS_MODE_PREVIEW;
    param.lPreviewWidth = param.lPictureWidth = w;
    param.lPreviewHeight = param.lPictureHeight = h;
    param.pszResultPath = out;
    param.lThumbWidth = 160;
    param.lThumbHeight = 120;
    // The phone's lens: the focal length is 5600 / 4740 of the frame's width in pixels.
    const KPS_LENS lens{560, 4740};
    MHandle engine = nullptr;
    MRESULT r = KPSConfigure(&param, &lens, &engine);
    if (r != KPS_OK) {
        fprintf(stderr, "the panorama engine did not start: %d\n", int(r));
        return 1;
    }
    // The frame count, the guide offset and the enough flag carry over from frame to frame.
    MLong confirmed = 0, total = 0, enough = 0, guide[2] = {0, 0};
    for (int i = 0; i < count && r == KPS_OK; ++i) {
        std::vector<uint8_t> uyvy = Uyvy(frames[size_t(i)]);
        KPS_OFFSCREEN image{};
        image.u32PixelArrayFormat = KPS_FMT_UYVY;
        image.u.packed.i32Width = w;
        image.u.packed.i32Height = h;
        image.u.packed.i32LineBytes = 2 * w;
        image.u.packed.pPixel = uyvy.data();
        MLong captured = 0;
        KPS_DIRECTION direction{};
        r = KPSTracePreviewImage(engine, &image, &captured, guide, &total, &direction, &enough);
        if (r == KPS_OK && captured) {
            confirmed = KPSConformSelect(engine);
            printf("captured %d at frame %d\n", int(confirmed), i);
        }
        if (r == KPS_OK && enough)
            break;
    }
    if (r != KPS_OK) {
        fprintf(stderr, "the tracker refused a preview frame: %d\n", int(r));
        (void)KPSUninitial(engine);
        return 1;
    }
    r = KPSGetResultFile(engine, nullptr, 0);
    (void)KPSUninitial(engine);
    if (r != KPS_OK) {
        fprintf(stderr, "the stitch of %d frames failed: %d\n", int(confirmed), int(r));
        return 1;
    }
    printf("frames %d\n", int(confirmed));
    return 0;
}

int Usage(const char* self)
{
    fprintf(stderr,
        "usage: %s detect PHOTO.ppm [FACE_SCALE]\n"
        "       %s lomo PHOTO.ppm OUT.ppm TYPE STRENGTH\n"
        "       %s antishake STILL.ppm REFERENCE.ppm OUT.ppm\n"
        "       %s panorama OUT.jpg FRAME.ppm ...\n"
        "  PHOTO.ppm, STILL.ppm, REFERENCE.ppm, FRAME.ppm: binary PPM, 8-bit samples, even width\n"
        "  FACE_SCALE: the face engine's face scale, a whole number from 1 (default 16, the "
        "camera's for\n"
        "    stills): 16 or less searches the still converted to 320 pixels on its longer side\n"
        "    (faces from about 1/16 of that side in the centre half and in each quarter, from\n"
        "    1/8 anywhere); 17 or more searches it as it is, at 20 x FACE_SCALE pixels on its\n"
        "    longer side (faces from about 1/FACE_SCALE of it)\n"
        "  TYPE: 0 vignette, 1 warm, 2 cold, 3 black and white; STRENGTH: 0 to 100 (no default)\n"
        "  OUT.ppm: binary PPM; OUT.jpg: the stitched panorama, JPEG\n",
        self, self, self, self);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage(argv[0]);
    const std::string command = argv[1];
    if (command == "panorama" && argc >= 5)
        return Panorama(argv[2], argc - 3, argv + 3);
    Rgb photo;
    if (!ReadPpm(argv[2], &photo)) {
        fprintf(stderr, "%s: not a binary PPM of 8-bit samples\n", argv[2]);
        return 1;
    }
    if (command == "detect" && (argc == 3 || argc == 4))
        return Detect(photo, argc == 4 ? std::atoi(argv[3]) : 16);
    if (command == "lomo" && argc == 6)
        return Lomo(photo, argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (command == "antishake" && argc == 5) {
        Rgb reference;
        if (!ReadPpm(argv[3], &reference)) {
            fprintf(stderr, "%s: not a binary PPM of 8-bit samples\n", argv[3]);
            return 1;
        }
        return Antishake(photo, reference, argv[4]);
    }
    return Usage(argv[0]);
}
