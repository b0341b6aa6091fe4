// Fuzz target: bytes typed as a file's first bytes, alone and under the names that select each
// signature test, given as an ASF object pair to the metadata conversion and as an SDP asset
// attribute line.
#include "M4MDP_API.h"

#include "M4OSA_Memory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy so that any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const auto n = M4OSA_UInt32(bytes.size());
    M4MDP_MediaType type = 0;
    (void)M4MDP_getMediaTypeFromContent(bytes.data(), n, &type);
    for (const char* name : {"a.aac", "a.wma", "a.3gp", "a.mp4", "plain"}) {
        (void)M4MDP_getMediaTypeFromExtensionAndContent(name, bytes.data(), n, &type);
    }
    (void)M4MDP_checkValidImelody(bytes.data(), n, 0);
    (void)M4MDP_checkValidSMAF(bytes.data(), n, 0);
    M4MDP_AsfObjects asf{bytes.data(), n, bytes.data(), n};
    M4MDP_MetaDataFields* records = nullptr;
    M4OSA_UInt32 count = 0;
    if (M4MDP_getMetaDataFromBuffer(&asf, M4MDP_kMediaTypeASF, &records, &count) == M4NO_ERROR) {
        for (M4OSA_UInt32 i = 0; i < count; i++) {
            M4MDP_FreeMetaDataFields(&records[i]);
        }
        M4OSA_free(records);
    }
    // The bytes as one SDP asset attribute line.
    std::vector<M4OSA_Char> line(bytes.begin(), bytes.end());
    line.push_back(0);
    M4MDP_MetaDataFields record;
    M4MDP_InitMetaDataFields(&record);
    (void)M4MDP_privParseAssetAtt(line.data(), &record);
    M4MDP_FreeMetaDataFields(&record);
    return 0;
}
