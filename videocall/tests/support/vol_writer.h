// A remote encoder's MPEG-4 decoder configuration for tests: visual object sequence, visual
// object and video object layer headers, the layer written field by field.
#ifndef VIDEOCALL_TESTS_VOL_WRITER_H
#define VIDEOCALL_TESTS_VOL_WRITER_H

#include <vector>

#include "M4OSA_Types.h"

namespace {

// Writes a video object layer (version 1 layout, after its start code 00 00 01 20) field by
// field, most significant bit first, as a remote's encoder would.
struct VolWriter {
    std::vector<M4OSA_UInt8> bytes{
        0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20};
    unsigned used = 8; // bits used in the last byte
    void put(M4OSA_UInt32 value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            const M4OSA_UInt32 bit = i < 32 ? (value >> i) & 1u : 0u;
            bytes.back() |= static_cast<M4OSA_UInt8>(bit << (7 - used));
            ++used;
        }
    }
};

struct VolFields {
    M4OSA_UInt32 width = 176, height = 144, shape = 0, sprite = 0;
    M4OSA_UInt32 complexityEstimationDisable = 1;
    std::vector<M4OSA_UInt32> intraMatrix; // empty: none loaded
    std::vector<M4OSA_UInt32> nonIntraMatrix;
    bool vbv = false, fixedRate = false;
};

[[maybe_unused]] std::vector<M4OSA_UInt8> vol(const VolFields& f)
{
    VolWriter w;
    w.put(0, 1);     // random_accessible_vol
    w.put(1, 8);     // simple object
    w.put(1, 1);     // is_object_layer_identifier
    w.put(0x9, 7);   // verid 1, priority 1
    w.put(1, 4);     // aspect ratio 1:1
    w.put(1, 1);     // vol_control_parameters
    w.put(0x3, 3);   // 4:2:0, low delay
    w.put(f.vbv, 1); // vbv_parameters
    if (f.vbv)
        w.put(0x5A5A5, 79);
    w.put(f.shape, 2);
    w.put(1, 1);
    w.put(30000, 16); // vop_time_increment_resolution: 15 bits for the increment
    w.put(1, 1);
    w.put(f.fixedRate, 1);
    if (f.fixedRate)
        w.put(1001, 15);
    w.put(1, 1);
    w.put(f.width, 13);
    w.put(1, 1);
    w.put(f.height, 13);
    w.put(1, 1);
    w.put(0, 1); // interlaced
    w.put(1, 1); // obmc_disable
    w.put(f.sprite, 1);
    w.put(0, 1); // not_8_bit
    const bool quant = !f.intraMatrix.empty() || !f.nonIntraMatrix.empty();
    w.put(quant, 1);
    if (quant) {
        for (const auto* m : {&f.intraMatrix, &f.nonIntraMatrix}) {
            w.put(!m->empty(), 1);
            for (M4OSA_UInt32 v : *m)
                w.put(v, 8);
        }
    }
    w.put(f.complexityEstimationDisable, 1);
    w.put(1, 1);   // resync_marker_disable
    w.put(0, 1);   // data_partitioned
    w.put(0x3, 2); // stuffing to the byte
    return w.bytes;
}

} // namespace

#endif
