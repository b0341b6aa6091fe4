// One walk of a file through a reader's tables, as the player makes it: create, the file
// operations, open, the stream handlers until there are no more, then every access unit of
// the first stream until the reader stops, a few jumps and a reset, close and destroy. The
// tests check what it gathers; the fuzz targets run it over damaged files.
#ifndef VIDEOCALL_TESTS_AUDIOREADERS_READER_WALK_H
#define VIDEOCALL_TESTS_AUDIOREADERS_READER_WALK_H

#include "M4_MediaInterfaces.h"
#include "M4OSA_FileCommon.h"
#include "M4OSA_Memory.h"

#include <cstdint>
#include <vector>

namespace audiotest {

struct Unit {
    std::vector<uint8_t> bytes;
    double cts = 0;
};

struct Walk {
    M4OSA_ERR open = 0;
    M4OSA_ERR lastStream = 0; // the answer that ended the enumeration
    M4OSA_ERR end = 0;        // the answer that ended the reading
    M4_AudioStreamHandler handler{};
    bool gotHandler = false;
    M4OSA_Int32 duration = 0;
    std::vector<Unit> units;
};

// Reads units until an answer other than success, at most limit of them; ADIF-style leftover
// counts stay 0 (the whole unit was consumed).
inline M4OSA_ERR readUnits(const M4READER_DataInterface* data, M4OSA_Context reader,
    M4_StreamHandler* h, M4_AccessUnit* au, std::vector<Unit>* out, size_t limit)
{
    for (size_t i = 0; i < limit; i++) {
        au->m_size = 0;
        M4OSA_ERR e = data->m_pFctGetNextAu(reader, h, au);
        if (e != M4NO_ERROR) {
            return e;
        }
        if (out != nullptr) {
            out->push_back(
                Unit{std::vector<uint8_t>(au->m_dataAddress, au->m_dataAddress + au->m_size),
                    au->m_CTS});
        }
    }
    return M4NO_ERROR;
}

// The walk over an open file (openFromOpened) or a path (open), with the reader's tables.
inline Walk walkReader(M4READER_getInterfaces_fct getInterfaces, const M4OSA_FileReaderOps* ops,
    M4OSA_Context openedFile, const char* path, size_t limit = 100000, bool jumps = false)
{
    Walk w;
    M4READER_MediaType type = 0;
    M4READER_GlobalInterface* g = nullptr;
    M4READER_DataInterface* data = nullptr;
    if (getInterfaces(&type, &g, &data) != M4NO_ERROR) {
        w.open = M4ERR_ALLOC;
        return w;
    }
    M4OSA_Context reader = nullptr;
    if (g->m_pFctCreate(&reader) == M4NO_ERROR) {
        (void)g->m_pFctSetOption(reader, M4READER_kOptionID_FileReaderOps,
            const_cast<M4OSA_FileReaderOps*>(ops)); // accepted by every file reader
        w.open = path != nullptr ? g->m_pFctOpen(reader, const_cast<char*>(path))
                                 : g->m_pFctOpenFromOpened(reader, openedFile);
        if (w.open == M4NO_ERROR) {
            M4_StreamHandler* first = nullptr;
            for (int i = 0; i < 4; i++) {
                M4OSA_UInt32 family = 9;
                M4_StreamHandler* h = nullptr;
                w.lastStream = g->m_pFctGetNextStreamHandler(reader, &family, &h);
                if (w.lastStream != M4NO_ERROR) {
                    break;
                }
                if (first == nullptr) {
                    first = h;
                }
            }
            (void)g->m_pFctGetOption(reader, M4READER_kOptionID_Duration, &w.duration);
            if (first != nullptr && w.lastStream == M4WAR_NO_MORE_STREAM) {
                w.gotHandler = true;
                w.handler = *reinterpret_cast<M4_AudioStreamHandler*>(first);
                M4_AccessUnit au{};
                if (g->m_pFctFillAuStruct(reader, first, &au) == M4NO_ERROR) {
                    w.end = readUnits(data, reader, first, &au, &w.units, limit);
                    if (jumps) {
                        for (M4OSA_Int32 t : {0, 500, 1000000, 20}) {
                            M4OSA_Int32 at = t;
                            if (g->m_pFctJump(reader, first, &at) == M4NO_ERROR) {
                                (void)readUnits(data, reader, first, &au, nullptr, 3);
                            }
                        }
                        if (g->m_pFctReset(reader, first) == M4NO_ERROR) {
                            (void)readUnits(data, reader, first, &au, nullptr, 3);
                        }
                    }
                }
            }
            (void)g->m_pFctClose(reader); // the walk has what it gathered
        }
        (void)g->m_pFctDestroy(reader); // likewise
    }
    M4OSA_free(g);
    M4OSA_free(data);
    return w;
}

} // namespace audiotest

#endif
