// Fixed-point exposure and gain arithmetic shared by the 3A modules and the framework classes:
// exposure steps in tenths of a stop (10 = factor 2) to 8.8 factors and back, a 16.16 base-2
// logarithm of a ratio, and the previewer's white-balance coefficient and digital-gain fields.
#include "fw_utils.h"

namespace {

// 256 x 2^(k/10), k = 0..9 (the last entry is 477, as the tables of the sensor tuning use).
const uint16_t kTenthStop[10] = {256, 274, 294, 315, 338, 362, 388, 416, 446, 477};

} // namespace

uint32_t ev_tenths_to_q8(int32_t ev)
{
    if (ev > 239)
        return 0xFFFFFFFFu;
    int32_t q = ev >= 0 ? ev / 10 : -((-ev + 9) / 10); // rounded toward minus infinity
    int32_t r = ev - 10 * q;
    uint32_t factor = kTenthStop[r];
    if (q >= 0)
        return factor << q;
    return -q >= 32 ? 0 : factor >> -q;
}

uint16_t scale_by_ev_tenths(uint16_t value, uint16_t ev)
{
    uint32_t factor = ev_tenths_to_q8(int32_t(ev));
    return uint16_t((uint32_t(value) * factor) >> 8);
}

uint16_t q8_mul_u16(uint16_t a, uint16_t b) { return uint16_t((uint32_t(a) * b) >> 8); }

int32_t q8_log2_ratio(uint32_t a, uint32_t b)
{
    if (b == 0)
        return 0x7FFFFFFF;
    uint32_t c = (a << 8) / b;
    if (c > 65535)
        c = 65535;
    if (c == 0)
        c = 1; // below 1/256: answered as 1/256
    int top = 31 - __builtin_clz(c);
    int n = top - 8;
    uint32_t m = n > 0 ? c >> n : c << -n;
    int32_t x = int32_t(m - 256);
    int32_t t2 = (x * x) >> 8;
    int32_t t3 = (t2 * x) >> 8;
    int32_t t4 = (t3 * x) >> 8;
    int32_t t5 = (t4 * x) >> 8;
    int32_t p = 738 * x;
    p -= 5791 * t2 / 16;
    p += 211 * t3;
    p -= 3145 * t4 / 32;
    p += 1483 * t5 / 64;
    return p / 2 + n * 65536;
}

int32_t ratio_to_ev_tenths(uint32_t a, uint32_t b)
{
    int32_t l = q8_log2_ratio(a, b);
    int32_t scaled = int32_t(uint32_t(l) * 10u + 32768u); // 32-bit wrap, as the target computes it
    return scaled / 65536;
}

uint16_t ref_ratio_to_ev_tenths(uint16_t reference, uint16_t value)
{
    int32_t l = q8_log2_ratio(value, reference);
    if (reference == 0)
        return 0;
    uint32_t scaled = uint32_t(l) * 10u + 32768u;
    return uint16_t(scaled >> 16);
}

uint8_t wbal_gain_q8_to_coef(uint16_t gain) { return uint8_t((uint32_t(gain) + 4) >> 3); }

uint16_t wbal_coef_to_gain_q8(uint8_t coef) { return uint16_t(coef * 8u); }

uint16_t wbal_dgain_clamp(uint16_t gain) { return (gain & 0xFC00u) ? 1023 : gain; }

uint16_t wbal_dgain_to_q8(uint16_t field) { return field; }
