// Fuzz entry for the smile engine's readers of frames: any format code, size, line bytes and
// face rectangles, with the pixels in a buffer of exactly the size the record promises, through
// both detection calls. The engine must refuse or handle every record and never read outside.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../common/fuzz_input.h"
#include "mmem.h"
#include "pixmora/smile_detection.h"
#include "zjx/base/byte_cursor.h"

namespace {

struct Engine {
    std::vector<MByte> buffer = std::vector<MByte>(4 << 20);
    MHandle arena = MMemMgrCreate(buffer.data(), static_cast<MLong>(buffer.size()));
    MHandle handle = nullptr;
    Engine() { (void)KSSD_InitSmileEngine(arena, &handle, 0); }
};

// The detection asks its callback whether to go on before and after each face's search and
// after each scale of a still search, and a still search of a face (five scales, the kids'
// cascade after the smile's) costs the same on any frame. Seven inputs in eight stop it at one
// of its first four calls (within the first face's first scales), the others let it finish;
// which is drawn from the whole input's hash, so that every mutation draws anew and a corpus
// that grows from inputs that went on still spends most of its runs on the frame readers.
struct Budget {
    uint32_t left = 0;
};

MLong goOn(MLong, MPVoid param)
{
    auto* budget = static_cast<Budget*>(param);
    if (budget->left == 0)
        return 1;
    --budget->left;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Engine engine;
    if (engine.handle == nullptr)
        return 0;
    zjx::ByteReader in(std::span<const uint8_t>(data, size));
    auto u8 = [&in] {
        uint8_t v = 0;
        (void)in.u8(v);
        return v;
    };
    auto u16 = [&in] {
        uint16_t v = 0;
        (void)in.u16le(v);
        return v;
    };
    const MLong format = u8() % 24;
    const MLong width = 1 + u16() % 320;
    const MLong height = 1 + u16() % 240;
    const MLong extra = static_cast<int8_t>(u8()) % 16;
    const MLong count = u8() % 4;
    const bool still = (u8() & 1) != 0;
    const MLong kids = u8() & 1;
    SmileRect rects[3];
    MLong orientations[3];
    for (MLong i = 0; i < 3; i++) {
        // Mostly inside the image (one past each side too), so that faces pass the checks.
        const MLong left = u16() % (width + 2) - 1, top = u16() % (height + 2) - 1;
        rects[i] = {left, top, left + u16() % (width + 1), top + u16() % (height + 1)};
        orientations[i] = u8() % 5;
    }
    if (!in.ok())
        return 0;
    // Bytes of a row of the plane the engine reads, by layout, then the record's line bytes.
    static const MLong kBytesPerPixel[24]
        = {1, 3, 2, 2, 2, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 1, 2, 2, 2, 2, 4, 1, 1};
    MLong line = width * kBytesPerPixel[format] + extra;
    if (format == 9)
        line = 16 * ((width + 7) / 8) + extra;
    if (format == 12)
        line = 4 * ((width + 3) / 4) + extra;
    if (line < 1)
        line = 1;
    const size_t bytes = static_cast<size_t>(line) * static_cast<size_t>(height);
    std::unique_ptr<MByte[]> pixels(new MByte[bytes]);
    std::span<const uint8_t> rest = in.rest();
    if (rest.empty()) {
        for (size_t i = 0; i < bytes; i++)
            pixels[i] = static_cast<MByte>(i * 31);
    } else {
        // The rest of the input, repeated (copied in doubling blocks, not a byte at a time).
        imaging_fuzz::Input{rest.data(), rest.size()}.fill(pixels.get(), bytes);
    }

    OFFSCREEN image{};
    image.i32Width = width;
    image.i32Height = height;
    image.u32PixelArrayFormat = format;
    const bool planar = format == 5 || format == 10 || format == 11 || format == 12 || format == 13
        || format == 15 || format == 16;
    if (planar) {
        image.pixelArray.planar.lLinebytesArray[0] = line;
        image.pixelArray.planar.pPixelArray[0] = pixels.get();
    } else {
        image.pixelArray.chunky.lLineBytes = line;
        image.pixelArray.chunky.pPixel = pixels.get();
    }
    (void)KSSD_SetKidsPriority(engine.handle, kids);
    SmileFaceList faces{rects, orientations, count};
    SmileResult result{};
    const uint32_t hash = imaging_fuzz::hashOf(data, size);
    Budget budget{(hash & 7) == 0 ? UINT32_MAX : 1 + (hash >> 3) % 4};
    MRESULT status = still
        ? KSSD_SmileDetect_STATICIMG(
            engine.arena, engine.handle, &image, &faces, &result, goOn, &budget)
        : KSSD_SmileDetect(engine.arena, engine.handle, &image, &faces, &result, goOn, &budget);
    if (status == MOK) {
        MLong smiles = 0;
        for (MLong i = 0; i < result.faceCount; i++)
            smiles += result.flags[i];
        if (smiles != result.smileCount)
            __builtin_trap();
    }
    return 0;
}
