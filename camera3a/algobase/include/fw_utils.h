// Fixed-point exposure and gain arithmetic shared by the 3A modules and the framework classes:
// exposure steps in tenths of a stop (10 = factor 2) to 8.8 factors and back, a 16.16 base-2
// logarithm of a ratio, and the previewer's white-balance coefficient and digital-gain fields.
#ifndef CAMERA3A_FW_UTILS_H
#define CAMERA3A_FW_UTILS_H

#include <cstdint>

// 8.8 factor of 2^(ev/10); all ones above 239, 0 below -80.
uint32_t ev_tenths_to_q8(int32_t ev);
// value x 2^(ev/10), cut to 16 bits.
uint16_t scale_by_ev_tenths(uint16_t value, uint16_t ev);
// (a x b) >> 8, cut to 16 bits.
uint16_t q8_mul_u16(uint16_t a, uint16_t b);
// log2(a / b) in 16.16; 0x7FFFFFFF for b = 0; ratios below 1/256 give the value of 1/256.
int32_t q8_log2_ratio(uint32_t a, uint32_t b);
// Tenths of a stop of a / b, rounded (see the arithmetic notes in fw_utils.cpp).
int32_t ratio_to_ev_tenths(uint32_t a, uint32_t b);
// Tenths of a stop of value / reference, as a 16-bit two's-complement pattern.
uint16_t ref_ratio_to_ev_tenths(uint16_t reference, uint16_t value);
// Previewer white-balance fields: coefficient 32 = gain 1.0; digital gain 10 bits, 256 = 1.0.
uint8_t wbal_gain_q8_to_coef(uint16_t gain);
uint16_t wbal_coef_to_gain_q8(uint8_t coef);
uint16_t wbal_dgain_clamp(uint16_t gain);
uint16_t wbal_dgain_to_q8(uint16_t field);

#endif
