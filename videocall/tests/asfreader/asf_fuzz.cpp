// Fuzz target: bytes read as a whole ASF file through the reader: handlers, every access unit
// of each stream (bounded), a jump and the content descriptions.
#include "asf_walk.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    asftest::Walk w(std::vector<uint8_t>(data, data + size));
    if (w.openResult != M4NO_ERROR) {
        return 0;
    }
    for (M4_StreamHandler* h : w.handlers) {
        M4OSA_ERR end = 0;
        (void)w.units(h, &end, 200);
        M4OSA_Int32 t = 500;
        (void)w.g->m_pFctJump(w.reader, h, &t);
        (void)w.units(h, &end, 20);
    }
    struct {
        M4OSA_UInt8* a;
        M4OSA_UInt32 as;
        M4OSA_UInt8* b;
        M4OSA_UInt32 bs;
    } both{};
    if (w.g->m_pFctGetOption(w.reader, 0x41000012, &both) == M4NO_ERROR) {
        M4OSA_free(both.a);
        M4OSA_free(both.b);
    }
    return 0;
}
