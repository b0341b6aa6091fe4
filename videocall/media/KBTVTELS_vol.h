// The check of an MPEG-4 video object layer header that both the audio/video subsystem and the
// H.223 reader make of a received decoder configuration: whether this terminal's decoder takes
// it (a rectangular QCIF or SQCIF layer without sprites or complexity estimation, with
// well-formed quantiser matrices). Each caller traces under its own name.
#ifndef KBTVTELS_VOL_H
#define KBTVTELS_VOL_H

#include "KBTVTELS_dbg.h"
#include "M4OSA_Types.h"

namespace kbtvtels_vol {

// The trace lines of one caller.
struct Traces {
    M4OSA_UInt32 module;
    const char* badWidth;
    const char* badHeight;
    const char* complexity;
};

// Most-significant-bit-first reader that never reads past the configuration; a read past its
// end gives 0 and marks the reader exhausted.
struct BitReader {
    const M4OSA_UInt8* bytes;
    M4OSA_UInt32 size;
    M4OSA_UInt32 bit = 0; // position in bits
    bool exhausted = false;

    M4OSA_UInt32 read(unsigned count)
    {
        M4OSA_UInt32 value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (bit / 8 >= size) {
                exhausted = true;
                return 0;
            }
            value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
            ++bit;
        }
        return value;
    }
    void skip(unsigned count) { (void)read(count); }
};

// A quantiser matrix: up to 64 8-bit entries, ending at a zero entry; the first entry must be
// 8 for the intra matrix and non-zero for the other.
inline bool quant_matrix_ok(BitReader& r, bool intra)
{
    const M4OSA_UInt32 first = r.read(8);
    bool ok = intra ? first == 8 : first != 0;
    if (first == 0)
        return ok;
    for (int i = 1; i < 64 && !r.exhausted; ++i)
        if (r.read(8) == 0)
            break;
    return ok;
}

// The video object layer header after its start code (version 1 layout); false when the
// decoder does not take it. A header that ends inside the parsed fields is not taken.
inline bool vol_ok(BitReader& r, const Traces& t)
{
    bool valid = true;
    r.skip(1); // random_accessible_vol
    r.skip(8); // video_object_type_indication
    if (r.read(1))
        r.skip(7); // verid and priority
    if (r.read(4) == 15)
        r.skip(16);  // extended pixel aspect ratio
    if (r.read(1)) { // vol_control_parameters
        r.skip(3);   // chroma format, low delay
        if (r.read(1))
            r.skip(79); // vbv parameters
    }
    if (r.read(2) != 0) // shape other than rectangular
        valid = false;
    r.skip(1);
    const M4OSA_UInt32 resolution = r.read(16);
    r.skip(1);
    if (r.read(1)) { // fixed_vop_rate: the increment has as many bits as resolution - 1 needs
        unsigned bits = 1;
        while (resolution > 1 && bits < 16 && ((resolution - 1) >> bits) != 0)
            ++bits;
        r.skip(bits);
    }
    r.skip(1);
    const M4OSA_UInt32 width = r.read(13);
    if (!r.exhausted && width != 176 && width != 128) {
        KBTVTELS_TRACE(t.module, 1, "%s", t.badWidth);
        valid = false;
    }
    r.skip(1);
    const M4OSA_UInt32 height = r.read(13);
    if (!r.exhausted && height != 144 && height != 96) {
        KBTVTELS_TRACE(t.module, 1, "%s", t.badHeight);
        valid = false;
    }
    r.skip(1);     // marker
    r.skip(1);     // interlaced
    r.skip(1);     // obmc_disable
    if (r.read(1)) // sprite_enable
        valid = false;
    if (r.read(1)) // not_8_bit
        r.skip(8);
    if (r.read(1)) { // quant_type
        if (r.read(1) && !quant_matrix_ok(r, true))
            valid = false;
        if (r.read(1) && !quant_matrix_ok(r, false))
            valid = false;
    }
    if (r.read(1) == 0 && !r.exhausted) {
        KBTVTELS_TRACE(t.module, 1, "%s", t.complexity);
        valid = false;
    }
    r.skip(1);     // resync_marker_disable
    if (r.read(1)) // data_partitioned
        r.skip(1); // reversible_vlc
    return valid && !r.exhausted;
}

} // namespace kbtvtels_vol

#endif
