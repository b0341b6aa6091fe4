// Orientation state, for its tests.
#ifndef QXR_ORIENT_INTERNAL_H
#define QXR_ORIENT_INTERNAL_H

#include "qxr_orient.h"

struct OrientParams {
    qx_orientation_callback callback;
    uint16_t orientations;
    uint32_t change_time;
    uint8_t candidate;
    uint8_t candidate_axis;
    uint8_t current;
    uint8_t current_axis;
    int8_t processor_axis;
    uint32_t hold_time[3];
    float entry_complement[3];
    float exit_angle[3];
    int32_t reference;
    int32_t entry_cos[3];
    int32_t exit_sin[3];
    int32_t margin1, margin2;
};
extern OrientParams oParams;

qxerror_t UpdateOrientation(void);
qxerror_t QXPrimaryBusAccelCallback(void);

#endif
