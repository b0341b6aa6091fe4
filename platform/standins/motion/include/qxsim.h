// The simulated motion processor behind the driver layer stand-in: tests put FIFO bytes in
// (usually packets from a motion generator), inspect what the library asked of the processor,
// and reset the whole layer between cases.
#ifndef QXSIM_H
#define QXSIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Packet layout of the default program (all values big-endian):
//   0   2  marker 0xB2 0x6A
//   2  16  the processor's six-axis quaternion, 4 x i32 2.30
//  18  12  gyro, chip axes, 3 x i32 16.16 dps (with the chip's own bias)
//  30  12  accelerometer, chip axes, 3 x i32 16.16 g
//  42  12  compass, chip axes, 3 x i32 16.16 uT (with hard-iron offset)
//  54   4  temperature, i32 16.16 degrees C
//  58  48  the last eight accelerometer samples at 200 Hz, 8 x 3 x i16, 8192 per g
// 106   2  packet number
enum {
    QXSIM_PACKET_SIZE = 108,
    QXSIM_OFF_QUAT = 2,
    QXSIM_OFF_GYRO = 18,
    QXSIM_OFF_ACCEL = 30,
    QXSIM_OFF_COMPASS = 42,
    QXSIM_OFF_TEMP = 54,
    QXSIM_OFF_DECODED = 58,
    QXSIM_OFF_NUMBER = 106,
    QXSIM_FIFO_SIZE = 512,
};

// Back to power-on: state closed-then-opened as given, default program, empty FIFO, default
// configuration and layer data, no hooks, no supervisor entries.
void qxsim_reset(uint8_t state);
// Appends bytes to the FIFO (what does not fit is dropped, as the chip does); raises trigger 0.
size_t qxsim_fifo_push(const uint8_t* bytes, size_t length);
size_t qxsim_fifo_level(void);
// The mask and precision last requested for a FIFO element (QX_ELEMENT_*).
uint16_t qxsim_fifo_element_mask(int element);
uint16_t qxsim_fifo_element_precision(int element);
// Registered hooks and state callbacks (counts), to see what a feature installed.
int qxsim_high_rate_count(void);
int qxsim_dmp_interrupt_count(void);
int qxsim_state_callback_count(void);
// The next n memory writes succeed, the one after fails with code (0: never fail).
void qxsim_fail_memory_write_after(int n, uint8_t code);
// The next `count` reads of `key` first see the processor write the given values (each
// `length` bytes) there, one per read.
void qxsim_script_reads(uint16_t key, const uint8_t* values, uint16_t length, int count);
// The overriding quaternion of the last packet (2.30); 0 when none was given.
int qxsim_quaternion_overridden(void);

#ifdef __cplusplus
}
#endif

#endif
