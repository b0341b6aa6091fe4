// Reads an ASF file held in memory through the ASF reader's tables, for the tests and the fuzz
// target: open, every stream handler, then every access unit of each stream.
#ifndef VIDEOCALL_TESTS_ASFREADER_ASF_WALK_H
#define VIDEOCALL_TESTS_ASFREADER_ASF_WALK_H

#include "../audioreaders/memory_reader.h"

#include "M4ASFR_Parser.h"
#include "M4OSA_Memory.h"

#include <cstdint>
#include <vector>

namespace asftest {

struct Unit {
    uint32_t size;
    double cts;
    uint32_t maxsize;
};

struct Walk {
    M4READER_GlobalInterface* g = nullptr;
    M4READER_DataInterface* d = nullptr;
    M4OSA_Context reader = nullptr;
    audiotest::MemoryFile file;
    M4OSA_ERR openResult = M4NO_ERROR;
    std::vector<M4_StreamHandler*> handlers;
    std::vector<M4OSA_UInt32> kinds;
    std::vector<M4OSA_ERR> streamAnswers;

    explicit Walk(std::vector<uint8_t> bytes)
    {
        file.data = std::move(bytes);
        M4READER_MediaType type = 0;
        if (M4READER_ASF_getInterfaces(&type, &g, &d) != M4NO_ERROR
            || g->m_pFctCreate(&reader) != M4NO_ERROR) {
            openResult = M4ERR_ALLOC;
            return;
        }
        (void)g->m_pFctSetOption(reader, M4READER_kOptionID_FileReaderOps,
            const_cast<M4OSA_FileReaderOps*>(&audiotest::kMemoryReaderOps));
        openResult = g->m_pFctOpenFromOpened(reader, &file);
        if (openResult != M4NO_ERROR) {
            return;
        }
        for (int i = 0; i < 4; ++i) {
            M4OSA_UInt32 kind = 0;
            M4_StreamHandler* h = nullptr;
            const M4OSA_ERR e = g->m_pFctGetNextStreamHandler(reader, &kind, &h);
            streamAnswers.push_back(e);
            if (e == M4WAR_NO_MORE_STREAM) {
                break;
            }
            if (e == M4NO_ERROR) {
                handlers.push_back(h);
                kinds.push_back(kind);
            }
        }
    }

    // Every access unit of the stream up to the end of the data (or an error), at most limit.
    std::vector<Unit> units(M4_StreamHandler* h, M4OSA_ERR* end, size_t limit = 100000)
    {
        std::vector<Unit> out;
        M4_AccessUnit au{};
        *end = g->m_pFctFillAuStruct(reader, h, &au);
        while (*end == M4NO_ERROR && out.size() < limit) {
            *end = d->m_pFctGetNextAu(reader, h, &au);
            if (*end == M4NO_ERROR) {
                out.push_back({au.m_size, au.m_CTS, au.m_maxsize});
            }
        }
        return out;
    }

    ~Walk()
    {
        if (reader != nullptr) {
            if (openResult == M4NO_ERROR) {
                (void)g->m_pFctClose(reader);
            }
            (void)g->m_pFctDestroy(reader);
        }
        M4OSA_free(g);
        M4OSA_free(d);
    }
};

} // namespace asftest

#endif
