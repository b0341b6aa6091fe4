// Fuzz target: a whole file read through the AAC reader's tables (ADTS or ADIF by its first
// bytes), every stream handler, the units, jumps and a reset, and the tags it hands out given
// to the ID3 parser.
#include "M4ID3_Parser.h"
#include "M4READER_AAC.h"
#include "memory_reader.h"
#include "reader_walk.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace audiotest;
    MemoryFile file{std::vector<uint8_t>(data, data + size)};
    (void)walkReader(M4READER_AAC_getInterfaces, &kMemoryReaderOps, &file, nullptr, 2000, true);

    // The tags as the media data provider would take them.
    M4OSA_Context reader = nullptr;
    if (M4READER_AAC_create(&reader) != M4NO_ERROR) {
        return 0;
    }
    file.pos = 0;
    (void)M4READER_AAC_setOption(reader, M4READER_kOptionID_FileReaderOps,
        const_cast<M4OSA_FileReaderOps*>(&kMemoryReaderOps));
    if (M4READER_AAC_openFromOpened(reader, &file) == M4NO_ERROR) {
        M4READER_Id3Tags tags{};
        if (M4READER_AAC_getOption(reader, M4READER_kOptionID_Metadata, &tags) == M4NO_ERROR) {
            M4MDP_MetaDataFields fields{};
            M4READER_Buffer v1{tags.m_pId3v1, tags.m_id3v1Size};
            M4READER_Buffer v2{tags.m_pId3v2, tags.m_id3v2Size};
            if (M4ID3_parseTagID3V1(&v1, &fields) == M4NO_ERROR) {
                M4ID3_FreeMetaDataFields(&fields);
            }
            if (M4ID3_parseTagID3V2(&v2, &fields) == M4NO_ERROR) {
                M4ID3_FreeMetaDataFields(&fields);
            }
            M4OSA_free(tags.m_pId3v1);
            M4OSA_free(tags.m_pId3v2);
        }
        (void)M4READER_AAC_close(reader); // nothing held
    }
    (void)M4READER_AAC_destroy(reader);
    return 0;
}
