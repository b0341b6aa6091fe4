// Any bytes as frames of any kind for the screen decoder: it stays inside the frame and its
// buffers, a frame it refuses leaves the image as it was, and a screen it writes holds 7-bit
// samples only.
//
// Input: one byte of settings (bits 0-2 the quality level, bits 3-4 how many of the real
// frames made at start to decode first: none, a full frame, then a refinement frame, then a
// difference frame; bit 5 the lossless mode setting), then frames, each a kind byte and a
// 16-bit little-endian length (the last frame takes what is left). The seeds are such inputs
// holding frames of a 32 x 16 encoder session.
#include "rvq_decode.h"
#include "rvq_encode.h"
#include "rvq_image.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int W = 32;
constexpr int H = 16;
constexpr int SAMPLES = W * H * 3 / 2;
int posted = 0;
uint32_t tick = 0;

struct Frame {
    int32_t kind = -1;
    std::vector<uint8_t> data;
};

void done(int32_t kind, int32_t length, uint32_t, void* argument)
{
    auto* frame = static_cast<Frame*>(argument);
    frame->kind = kind;
    frame->data.resize(static_cast<size_t>(length));
}

Frame encode(RvqImage* source)
{
    static uint8_t out[W * H * 8];
    Frame frame;
    posted = 0;
    tick += 300;
    // The frame's end arrives through the callback.
    (void)RVQ_Encode_PutFrame(source, out, sizeof(out), done, &frame);
    for (int guard = 0; posted > 0 && frame.kind < 0 && guard < 100; guard++) {
        posted--;
        rvq_proceed_encode();
    }
    frame.data.assign(out, out + frame.data.size());
    return frame;
}

// A full frame, the refinement of the same screen and a difference frame after a change.
std::vector<Frame> make_session()
{
    RvqCodecHost host{};
    host.post_proceed = [] { return ++posted; };
    host.tick = [] { return tick; };
    host.connected = [] { return true; };
    host.source_format = RVQ_IMAGE_YCBCR420;
    host.trace = [](const char*) {};
    rvq_codec_set_host(host);
    RVQ_Image_Initialize();
    RVQ_Encode_CreateTables();
    std::vector<Frame> frames;
    if (RVQ_Encode_Initialize(W, H) != 1) {
        return frames;
    }
    RvqImage* source = RVQ_Image_Create(W, H, RVQ_IMAGE_YCBCR420);
    for (int i = 0; i < SAMPLES; i++) {
        source->pixels[i] = static_cast<uint8_t>((i * 37 + (i / W) * 11) % 128);
    }
    frames.push_back(encode(source));
    frames.push_back(encode(source));
    for (int i = 0; i < 16; i++) {
        source->pixels[(i / 4) * W + i % 4] = 127;
    }
    frames.push_back(encode(source));
    RVQ_Image_Destroy(source);
    RVQ_Encode_Terminate();
    return frames;
}

void check(int32_t result, const RvqImage* image, const uint8_t* before)
{
    if (result == -1) {
        if (memcmp(image->pixels, before, SAMPLES) != 0) {
            abort();
        }
        return;
    }
    if (result != 0) {
        abort();
    }
    for (int i = 0; i < SAMPLES; i++) {
        if (image->pixels[i] > 127) {
            abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<Frame> session = make_session();
    static RvqImage* image = RVQ_Image_Create(W, H, RVQ_IMAGE_YCBCR420);
    if (session.size() != 3 || image == nullptr || size == 0) {
        return 0;
    }
    RVQ_Decode_Terminate();
    if (RVQ_Decode_Initialize(W, H) != 1) {
        abort();
    }
    RVQ_Decode_SetQuality((data[0] & 7) % 5);
    RVQ_Decode_SetResolutionMode((data[0] >> 5) & 1);
    uint8_t before[SAMPLES];
    for (int i = 0; i < ((data[0] >> 3) & 3); i++) {
        memcpy(before, image->pixels, SAMPLES);
        const Frame& frame = session[static_cast<size_t>(i)];
        check(RVQ_Decode_Frame(
                  frame.kind, frame.data.data(), static_cast<int32_t>(frame.data.size()), image),
            image, before);
    }
    size_t at = 1;
    for (int frames = 0; at < size && frames < 16; frames++) {
        int32_t kind = data[at++] % 4;
        size_t length = size - at;
        if (length >= 2) {
            size_t declared = data[at] | static_cast<size_t>(data[at + 1]) << 8;
            at += 2;
            length = declared < size - at ? declared : size - at;
        }
        // A copy of exactly the frame's bytes, so that the sanitizer sees any read past it.
        std::vector<uint8_t> frame(data + at, data + at + length);
        at += length;
        memcpy(before, image->pixels, SAMPLES);
        check(RVQ_Decode_Frame(kind, frame.data(), static_cast<int32_t>(frame.size()), image),
            image, before);
    }
    return 0;
}
