// Fixed-width numeric helpers shared by the engine. "Long" is 32-bit as on the phone; integer
// results wrap or narrow as the phone's 32-bit arithmetic does, and double-to-integer
// conversions saturate (NaN gives 0) as the phone's conversion instruction does.
#pragma once

#include <cstdint>

int8_t TpMinS8(int32_t a, int32_t b);
int16_t TpMinS16(int32_t a, int32_t b);
[[nodiscard]] int TpMinInt(int a, int b);
[[nodiscard]] int32_t TpMinLong(int32_t a, int32_t b);
uint8_t TpMinU8(uint32_t a, uint32_t b);
uint16_t TpMinU16(uint32_t a, uint32_t b);
uint32_t TpMinU32(uint32_t a, uint32_t b);
float TpMinFloat(float a, float b);
double TpMinDouble(double a, double b);

int8_t TpMaxS8(int32_t a, int32_t b);
[[nodiscard]] int TpMaxInt(int a, int b);
[[nodiscard]] int32_t TpMaxLong(int32_t a, int32_t b);
uint16_t TpMaxU16(uint32_t a, uint32_t b);
uint32_t TpMaxU32(uint32_t a, uint32_t b);
float TpMaxFloat(float a, float b);
double TpMaxDouble(double a, double b);

[[nodiscard]] int TpAbs(int a);
[[nodiscard]] int32_t TpAbsLong(int32_t a);
int16_t TpAbsS16(int32_t a);
float TpFabsFloat(float a);
double TpFabs(double a);
double TpSquare(double x);

// Half away from zero, then truncation; saturating.
[[nodiscard]] int32_t TpRound(double x);
[[nodiscard]] int32_t TpFloor(double x);
[[nodiscard]] int32_t TpCeil(double x);

// Double to 32-bit integer as the phone converts: truncation, saturation, NaN -> 0.
[[nodiscard]] int32_t TpDoubleToS32(double x);
// The same to unsigned 32 bits: negatives and NaN give 0, large values 0xFFFFFFFF.
uint32_t TpDoubleToU32(double x);

// Shifts by the full width or more give 0 (as the engine's 32-bit code relies on).
constexpr uint32_t TpShl32(uint32_t v, uint32_t s) { return s >= 32 ? 0u : (v << s); }
constexpr uint32_t TpShr32(uint32_t v, uint32_t s) { return s >= 32 ? 0u : (v >> s); }
