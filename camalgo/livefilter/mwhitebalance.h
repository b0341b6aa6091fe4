// White balance of the effect engine: channel gains that make a packed RGB picture grey on
// average (block-wise grey world in linear light), their colour temperature and tint, and the
// white-balance matrix a temperature and tint give.
#pragma once

#include "mformat.h"

typedef struct __tag_MIP_COLORGAIN {
    MLong lGain[3]; // Q10, channels in the format description's order
} MIP_COLORGAIN;
static_assert(sizeof(MIP_COLORGAIN) == 12);

// Words 0-8: the Q10 matrix R in reverse element order (word k = element 8 - k in row order);
// words 9-11: white levels w[2], w[1], w[0].
typedef struct __tag_MIP_WB_MATRIX {
    MLong lWord[12];
} MIP_WB_MATRIX;
static_assert(sizeof(MIP_WB_MATRIX) == 48);

extern "C" {
ZJX_EXPORT MRESULT MIP_GetAutoColorFormula(
    const MBITMAP* picture, MLong ignored, MIP_COLORGAIN* gains);
ZJX_EXPORT MRESULT MIP_GetAutoWBPara(const MBITMAP* picture, MLong* temperature, MLong* tint);
ZJX_EXPORT MRESULT SetWBTemperatureTint(
    const MLong* temperature, const MLong* tint, MIP_WB_MATRIX* result);
}

// Temperature and tint of three Q10 gains (the conversion half of MIP_GetAutoWBPara).
void mwb_GainsToTemperatureTint(const MLong gains[3], MLong* temperature, MLong* tint);

// One packed RGB pixel's 8-bit channel values through the format description.
inline void mwb_ReadRgb(const MIP_PIXINFO& info, const MByte* pixel, MLong out[3])
{
    MDWord w = 0;
    for (MLong b = 0; b < info.lByteStep[0]; ++b)
        w |= static_cast<MDWord>(pixel[b]) << (8 * b);
    for (int n = 0; n < 3; ++n) {
        const MLong bits = info.lChannelBits[n];
        const MDWord field = info.lChannelShift[n] >= 32 ? 0u : (w >> info.lChannelShift[n]);
        const MDWord top = (bits <= 0 || bits > 32) ? 0u : (field << (32 - bits));
        out[n] = static_cast<MLong>(top >> 24);
    }
}
