// Whatever a file holds, the parser opens it or refuses it, the 3GP reader builds its stream
// handlers and decoder configurations or refuses them, and the parser reads, jumps and queries
// every stream it built without reading outside the file.
#include "M4READER_3GP.h"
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
        M4OSA_UInt32 value = 0, w = 0, h = 0;
        // The 3GP reader's stream handlers, decoder configurations read, for every stream.
        M4READER_Com3GP_Streams handlers{};
        handlers.m_pParser = f.parser;
        for (M4OSA_UInt32 i = 0; i <= M43GPR_MAX_STREAMS; i++) {
            M4OSA_UInt32 kind = 0;
            M4_StreamHandler* handler = nullptr;
            if (M4READER_Com3GP_getNextStreamHandler(&handlers, &kind, &handler)
                == M4WAR_NO_MORE_STREAM) {
                break;
            }
        }
        for (M4OSA_UInt32 i = 0; i < M4READER_3GP_MAX_HANDLERS; i++) {
            if (handlers.m_pAudioStreams[i] != nullptr) {
                M4READER_Com3GP_cleanUpHandler(&handlers.m_pAudioStreams[i]->m_basicProperties);
            }
            if (handlers.m_pVideoStreams[i] != nullptr) {
                M4READER_Com3GP_cleanUpHandler(&handlers.m_pVideoStreams[i]->m_basicProperties);
            }
        }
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
