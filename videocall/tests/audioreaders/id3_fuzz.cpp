// Fuzz target: bytes given to the ID3 parser as an ID3v2 tag (with its measured size when it
// has one) and, when long enough, their last 128 bytes as an ID3v1 tag.
#include "M4ID3_Parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    M4MDP_MetaDataFields fields{};
    M4READER_Buffer v2{bytes.data(), M4OSA_UInt32(bytes.size())};
    if (M4ID3_parseTagID3V2(&v2, &fields) == M4NO_ERROR) {
        M4ID3_FreeMetaDataFields(&fields);
    }
    M4OSA_UInt32 tagSize = 0;
    if (M4ID3_getId3v2TagSize(bytes.data(), M4OSA_UInt32(bytes.size()), 0, &tagSize) == M4NO_ERROR
        && tagSize != 0 && tagSize <= bytes.size()) {
        M4READER_Buffer measured{bytes.data(), tagSize};
        if (M4ID3_parseTagID3V2(&measured, &fields) == M4NO_ERROR) {
            M4ID3_FreeMetaDataFields(&fields);
        }
    }
    if (bytes.size() >= 128) {
        M4READER_Buffer v1{bytes.data() + bytes.size() - 128, 128};
        if (M4ID3_parseTagID3V1(&v1, &fields) == M4NO_ERROR) {
            M4ID3_FreeMetaDataFields(&fields);
        }
    }
    return 0;
}
