// Whatever a file holds, the parser opens it or refuses it, and reads, jumps and queries every
// stream it built without reading outside the file.
#include "memory_io.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int mode = 0; mode < 2; mode++) {
        mp4test::OpenedFile f(std::vector<uint8_t>(data, data + size), false, mode == 1);
        if (f.openResult != 0) {
            continue;
        }
        M43GPR_StreamType type{};
        M4OSA_UInt8* config = nullptr;
        M4OSA_UInt32 configSize = 0, index = 0, value = 0, w = 0, h = 0;
        while (M43GPR_getNextStream(f.parser, &type, &config, &configSize, &index)
            != M4WAR_NO_MORE_STREAM) { }
        for (M4OSA_UInt32 k = 0; k < f.parser->streamCount; k++) {
            for (int i = 0; i < 2000; i++) {
                M43GPR_AccessUnit au{};
                au.stream = k;
                if (M43GPR_getNextAu(f.parser, &au) != 0) {
                    break;
                }
            }
            M4OSA_Int32 t = 500;
            (void)M43GPR_getPrevRapTime(f.parser, k, &t);
            t = 700;
            if (M43GPR_jumpToTime(f.parser, k, &t) == 0) {
                M43GPR_AccessUnit au{};
                au.stream = k;
                (void)M43GPR_getNextAu(f.parser, &au);
            }
            (void)M43GPR_getNumberOfSamples(f.parser, k, &value);
            (void)M43GPR_getStreamDuration(f.parser, k, &value);
            (void)M43GPR_computeMaxCtsBeforeOffset(f.parser, k, M4OSA_UInt32(size / 2), &value);
            (void)M43GPR_getVideoFrameSize(f.parser, k, &w, &h);
            (void)M43GPR_resetToBeginning(f.parser, k);
        }
        M4OSA_UInt32 stream = 0;
        (void)M43GPR_getTrackAndMaxCtsAtOffset(f.parser, &stream, M4OSA_UInt32(size / 3), &value);
        M43GPR_AssetFields* assets = nullptr;
        (void)M43GPR_getAssetFields(f.parser, &assets);
    }
    return 0;
}
