// The JPEG codec kit's decoder on any bytes, in both working modes: creation, a region, a scale
// and every delivery stay inside the buffers the properties describe.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../common/fuzz_input.h"
#include "kjl.h"
#include "mstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const MLong mode = (data[0] & 1) ? KJL_MODE_COEFFICIENTS : KJL_MODE_PIXELS;
    MLong scale = 1 << (data[1] & 3);
    std::vector<MByte> bytes(data + 2, data + size);
    // Pictures of more than 64k pixels are decoded for one input in eight: such a picture
    // takes the paths of a small one, and decoding one (all of its coefficients at creation,
    // all of its pixels at the first delivery) cost most of the run. Pixel mode's creation
    // reads the header alone, so it gives the size cheaply in both modes.
    if (!bytes.empty() && (imaging_fuzz::hashOf(data, size) & 7) != 0) {
        HMSTREAM probe = MStreamOpenFromMemoryBlock(bytes.data(), static_cast<MLong>(bytes.size()));
        KJL_DECODER_PARAM header{probe, -1, KJL_MODE_PIXELS, {0, 0, 0}};
        MHandle sized = nullptr;
        MLong side[2] = {0, 0};
        if (kjlDecoderCreate(&header, &sized) == MOK) {
            (void)kjlDecoderGetProp(sized, KJL_DEC_PROP_SIZE, side, sizeof(side));
            (void)kjlDecoderDestroy(sized);
        }
        (void)MStreamClose(probe);
        if (static_cast<long long>(side[0]) * side[1] > (1LL << 16)) {
            return 0;
        }
    }
    HMSTREAM in = MStreamOpenFromMemoryBlock(bytes.data(), static_cast<MLong>(bytes.size()));
    KJL_DECODER_PARAM param{in, -1, mode, {0, 0, 0}};
    MHandle dec = nullptr;
    if (bytes.empty() || kjlDecoderCreate(&param, &dec) != MOK) {
        (void)MStreamClose(in);
        return 0;
    }
    MLong wh[2] = {0, 0};
    (void)kjlDecoderGetProp(dec, KJL_DEC_PROP_SIZE, wh, sizeof(wh));
    (void)kjlDecoderSetProp(dec, KJL_DEC_PROP_SCALE, &scale, sizeof(scale));
    MLong region[4] = {wh[0] / 4, wh[1] / 4, wh[0], wh[1]};
    (void)kjlDecoderSetProp(dec, KJL_DEC_PROP_REGION, region, sizeof(region));
    MLong sizes[6] = {};
    MLong lb[3] = {};
    if (kjlDecoderGetProp(dec, KJL_DEC_PROP_SIZES, sizes, sizeof(sizes)) == MOK
        && kjlDecoderGetProp(dec, KJL_DEC_PROP_LINEBYTES, lb, sizeof(lb)) == MOK
        && static_cast<long long>(lb[0]) * 16 < (64LL << 20)) {
        // Buffers of one 16-row band, as the callers size them.
        std::vector<MByte> planes[3];
        MByte* ptrs[3] = {};
        for (int c = 0; c < 3; ++c) {
            planes[c].resize(static_cast<size_t>(lb[c] > 0 ? lb[c] : 1) * 16);
            ptrs[c] = planes[c].data();
        }
        // Bands up to about 1 MiB of luma after the first: what follows in a large picture is
        // more of the same, and decoding all of it cost more than everything else.
        const long long bandBytes = static_cast<long long>(lb[0] > 0 ? lb[0] : 1) * 16;
        for (int band = 0; band < 4096 && band * bandBytes <= (1LL << 20); ++band) {
            MLong done = 0;
            if (kjlDecoderScanlines(dec, ptrs, lb, &done, 16) != MOK || done == 0) {
                break;
            }
        }
    }
    (void)kjlDecoderDestroy(dec);
    (void)MStreamClose(in);
    return 0;
}
