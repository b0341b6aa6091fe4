// Image stabilisation control record, for its tests.
#ifndef QXR_EIS_INTERNAL_H
#define QXR_EIS_INTERNAL_H

#include "qxr_eis.h"

// Keeps the stabilisation settings, packet word, per-axis angles and client callback together in
// one global record, so that tests can look at the same state the module uses.
struct EisControl {
    uint32_t sample_rate;
    uint32_t full_scale;
    uint32_t rolloff[2];
    uint32_t reserved;
    uint32_t integral[3];
    int32_t clip[3];
    uint32_t interrupt_enabled;
    uint32_t data_mode;
    uint32_t data_ready;
    int32_t packet_word;
    int32_t angle[3];
    uint32_t data_flags;
    uint32_t packet_size;
    qx_eis_callback callback;
};
extern EisControl qxEisControl;

enum { EIS_FLAG_WORD = 0x8, EIS_FLAG_32BIT = 0x8000 };

#endif
