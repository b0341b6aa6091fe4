// Any screen content through every frame kind: the encoder stays inside its buffers, each
// frame splits into whole segments, and a lossless frame reads back to the screen exactly.
#include "frame_decoder.h"
#include "rvq_encode.h"
#include "rvq_huff.h"
#include "rvq_image.h"

#include <cstdlib>
#include <cstring>

namespace {

// Small enough for thousands of runs a second, large enough for every split level and block.
constexpr int W = 32;
constexpr int H = 16;
int posted = 0;
uint32_t tick = 0;

struct Result {
    int32_t kind = -1;
    int32_t length = 0;
};

void done(int32_t kind, int32_t length, uint32_t, void* argument)
{
    auto* result = static_cast<Result*>(argument);
    result->kind = kind;
    result->length = length;
}

Result run(RvqImage* source, uint8_t* out, int32_t capacity)
{
    Result result;
    posted = 0;
    // The frame's end arrives through the callback, which the checks below read.
    (void)RVQ_Encode_PutFrame(source, out, capacity, done, &result);
    for (int guard = 0; posted > 0 && result.kind < 0 && guard < 100; guard++) {
        posted--;
        rvq_proceed_encode();
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        RvqCodecHost host{};
        host.post_proceed = [] { return ++posted; };
        host.tick = [] { return tick; };
        host.connected = [] { return true; };
        host.source_format = RVQ_IMAGE_YCBCR420;
        host.trace = [](const char*) {};
        rvq_codec_set_host(host);
        RVQ_Image_Initialize();
        RVQ_Encode_CreateTables();
        return RVQ_Encode_Initialize(W, H) == 1;
    }();
    if (!ready || size == 0) {
        return 0;
    }
    RvqImage* source = RVQ_Image_Create(W, H, RVQ_IMAGE_YCBCR420);
    const int n = W * H * 3 / 2;
    for (int i = 0; i < n; i++) {
        source->pixels[i] = data[i % size] & (data[0] & 0x80 ? 0xFF : 0x7F);
    }
    static uint8_t out[W * H * 8];
    // A tight capacity on odd first bytes: frames that do not fit are not sent.
    int32_t capacity
        = (data[0] & 1) != 0 ? static_cast<int32_t>(size) : static_cast<int32_t>(sizeof(out));
    RVQ_Encode_SetResolutionMode(data[0] & 2 ? 1 : 0);
    RVQ_Encode_SetQuality(data[0] % 5);
    for (int frame = 0; frame < 3; frame++) {
        tick += 300;
        Result result = run(frame == 2 ? nullptr : source, out, capacity);
        if (result.kind < 0 || result.kind > 3 || result.length < 0 || result.length > capacity) {
            abort();
        }
        if (result.kind == 3) {
            continue;
        }
        auto segments = rvqtest::split_segments(out, static_cast<size_t>(result.length), {});
        if (result.kind == 0 && (data[0] & 2) != 0) {
            if (!segments.ok || segments.streams.size() != 2) {
                abort();
            }
            static const rvqtest::CodeBook book = rvqtest::canonical_codes(RVQ_Huff_GetTable(8));
            auto luma = rvqtest::decode_ac(segments.streams[0], book, W * H);
            rvqtest::Bytes expected(source->pixels, source->pixels + W * H);
            for (auto& sample : expected) {
                sample &= 0x7F; // samples are 7-bit
            }
            if (!luma || rvqtest::undo_prediction(*luma, W) != expected) {
                abort();
            }
        }
        source->pixels[(frame * 977) % (W * H)] ^= 0x3F;
    }
    RVQ_Image_Destroy(source);
    return 0;
}
