// Whatever a stream's MPEG-4 video decoder configuration holds, the outside-decoder shell's
// parser reads it without going past its size.
#include "M4DECODER_Shells.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    M4DECODER_MPEG4_DecoderConfigInfo summary{};
    M4DECODER_VideoSize picture{};
    (void)M4DECODER_EXTERNAL_ParseVideoDSI(data, M4OSA_UInt32(size), &summary, &picture);
    return 0;
}
