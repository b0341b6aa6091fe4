// The motion platform layer: sleeping, the millisecond tick and serial-bus reads. This stand-in
// reads a simulated serial bus (qxsim.h) and lets tests set the tick.
#ifndef QXPLATFORM_H
#define QXPLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void QXOSSleep(uint32_t ms);
uint32_t QXOSGetTickCount(void);
// Reads length registers of a device on the serial bus from register reg; 0 on success.
uint8_t QXSLSerialRead(void* handle, uint8_t device, uint8_t reg, uint16_t length, uint8_t* out);

// Simulation: a fixed tick in place of the clock (negative: the clock again), and the
// registers of the devices on the simulated bus.
void qxsim_set_tick(int64_t ms);
void qxsim_bus_set(uint8_t device, uint8_t reg, const uint8_t* bytes, uint16_t length);
void qxsim_bus_fail(int fail);
uint32_t qxsim_bus_reads(void);

#ifdef __cplusplus
}
#endif

#endif
