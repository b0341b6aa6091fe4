// Pedometer state, for the pedometers' tests.
#ifndef QXR_PED_INTERNAL_H
#define QXR_PED_INTERNAL_H

#include "qxr_ped.h"

enum { PED_RING = 1400 };

struct PedState {
    int16_t stride;
    qx_step_callback step_cb;
    qx_step_callback hidden_cb;
    int32_t data_rate;
    int32_t history[PED_RING];
    int32_t correlation[PED_RING + 4];
    int32_t ring_index;
    int32_t step_count;
    int32_t holdoff;
    int32_t bandpass[4];
    int32_t search_length;
    int32_t highpass[3][4];
    int32_t prev_highpass[3];
    int32_t prev_gravity[3];
    int32_t orientation_counter;
    int32_t direction;
    int64_t shape_energy[3];
    char marker;
};
extern PedState sPed;

qxerror_t UpdatePedometer(void);
qxerror_t QXUpdateFullPowerPedometer(void);
qxerror_t QXPedometerStateCallback(uint8_t new_state);
void pednav_step(uint16_t steps, const void* record);

struct FullPowerState {
    int32_t halfwave;
    int32_t candidates;
    int32_t since_step;
    int32_t minimum, maximum;
    int64_t negative_sum, positive_sum;
};
extern FullPowerState sStepState;
extern qx_fullpower_params sParams, sParamsRequest;
extern int32_t sStepCount;

extern uint16_t sUserMassKg, sStrideLength;
extern uint32_t sCurrentStep;

#endif
