// The audio/video subsystem's check of a received MPEG-4 decoder configuration: whether this
// terminal's decoder takes it (a rectangular QCIF or SQCIF video object layer without sprites or
// complexity estimation), or whether it is an H.263 short video header instead.
#include "KBTVTELS_avs_api.h"
#include "KBTVTELS_dbg.h"

namespace {

constexpr M4OSA_UInt32 kAvsModule = 0x1011;
#define AVS_TRACE(level, ...) KBTVTELS_TRACE(kAvsModule, (level), __VA_ARGS__)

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
bool quant_matrix_ok(BitReader& r, bool intra)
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
bool vol_ok(BitReader& r)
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
        AVS_TRACE(1, "AVS: KBTVTELS_avs_validateDCI :DSI Invalid : Resolution not QCIF or SQCIF");
        valid = false;
    }
    r.skip(1);
    const M4OSA_UInt32 height = r.read(13);
    if (!r.exhausted && height != 144 && height != 96) {
        AVS_TRACE(1, "AVS: KBTVTELS_avs_validateDCI : DSI Invalid : Resolution not QCIF or SQCIF");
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
        AVS_TRACE(1, "AVS:KBTVTELS_avs_validateDCI: complexity estimation not supported");
        valid = false;
    }
    r.skip(1);     // resync_marker_disable
    if (r.read(1)) // data_partitioned
        r.skip(1); // reversible_vlc
    return valid && !r.exhausted;
}

} // namespace

M4OSA_ERR KBTVTELS_avs_validateDCI(
    KBTVTELS_AvsContext* c, const M4OSA_UInt8* dci, M4OSA_UInt32 size, M4OSA_Bool* valid)
{
    AVS_TRACE(2,
        "AVS:KBTVTELS_avs_validateDCI is called with pContext=0x%x,pDSI = 0x%x,pIsDSIvalid =0x%x",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)),
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(dci)),
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(valid)));
    M4OSA_Bool verdict = 0;
    bool found = false;
    if (c)
        c->shortVideoHeader = 0;
    for (M4OSA_UInt32 i = 0; dci && i + 3 < size && !found; ++i) {
        if (dci[i] != 0 || dci[i + 1] != 0 || dci[i + 2] != 1)
            continue;
        const M4OSA_UInt8 code = dci[i + 3];
        if (code >= 0x20 && code <= 0x2F) {
            BitReader r{dci + i + 4, size - i - 4};
            verdict = vol_ok(r) ? 1 : 0;
            found = true;
        } else if (code <= 0x1F) {
            // A video object start code that ends the configuration or runs straight into a
            // short-header picture start: H.263 in an MPEG-4 channel.
            const M4OSA_UInt32 next = i + 4;
            const bool ends = next == size;
            const bool picture = next + 3 <= size && dci[next] == 0 && dci[next + 1] == 0
                && dci[next + 2] >= 0x80 && dci[next + 2] <= 0x83;
            if (ends || picture) {
                if (c) {
                    c->shortVideoHeader = 1;
                    if (c->callbacks && c->callbacks->shortVideoHeader)
                        (void)c->callbacks->shortVideoHeader(c->params.ctrlContext, M4NO_ERROR);
                }
                verdict = 1;
                found = true;
            }
        }
    }
    if (!found && verdict == 0)
        AVS_TRACE(1, "AVS: KBTVTELS_avs_validateDCI :DSI Invalid : VOL Start Code not found");
    AVS_TRACE(2, "AVS:KBTVTELS_avs_validateDCI is returning M4NO_ERROR with IsDSIvalid = 0x%x",
        static_cast<unsigned>(verdict));
    if (valid)
        *valid = verdict;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_setAudioStreamDescriptors(
    KBTVTELS_AvsContext* c, M4OSA_UInt32 streamType, M4OSA_Bool incoming)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    c->audioStreamType = streamType;
    c->audioStreamIncoming = incoming;
    return M4NO_ERROR;
}
