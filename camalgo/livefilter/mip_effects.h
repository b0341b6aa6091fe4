// The effects of the MIP engine by name, and the table that describes each of them: its
// parameter record, the layouts it serves, whether its output area is its input area, which
// kernel family runs it, whether it merges into a run of table effects, and its set-up.
#pragma once

#include "mip.h"

// Effect identifiers (a multiple of 0x100; the values are the ones callers pass).
enum MipEffectId : MDWord {
    kMipBlendImage = 0x1100,
    kMipBlendColour = 0x1200,
    kMipLevels = 0x1300,
    kMipHueSaturation = 0x1400,
    kMipUnbuilt1500 = 0x1500, // known to the area lists, without set-up
    kMipGainOffset = 0x1600,
    kMipGrey = 0x1700,
    kMipNegative = 0x1800,
    kMipUnbuilt1900 = 0x1900, // known to the area lists, without set-up
    kMipSharpen = 0x1A00,
    kMipBoxBlur = 0x1B00,
    kMipSmooth = 0x1C00,
    kMipEmboss = 0x1D00,
    kMipEdgeSketch = 0x1E00,
    kMipChannelGains = 0x1F00,
    kMipDitheredPosterize = 0x2000,
    kMipSolarise = 0x2100,
    kMipOilPaint = 0x2200,
    kMipUnbuilt2300 = 0x2300, // the live effect type 0x8003 names it; no set-up
    kMipLens = 0x2500,
    kMipFilmNoise = 0x2600,
    kMipLightnessMap = 0x2700,
    kMipInvertedGrey = 0x2800,
    kMipMirror = 0x2A00,
    kMipSpotlight = 0x2B00,
    kMipThresholdSketch = 0x2C00,
    kMipPosterize = 0x2D00,
    kMipSaturate = 0x2E00, // hue/saturation with hue 0, saturation 50
    kMipBlueTone = 0x2F00,
    kMipFade = 0x3000,
    kMipZonedBlur = 0x3100,
    kMipColdTone = 0x3300, // hue/saturation with hue 0, saturation -70
    kMipGainMap = 0x3400,
    kMipCartoon = 0x3500,
    kMipTextureOverlay = 0x3700,
    kMipTileRelief = 0x3800,
    kMipTextureOverlay2 = 0x3900,
    kMipInvertedTint = 0x3C00, // hue/saturation with hue 0, saturation 0
    kMipThreeTableMix = 0x3D00,
    kMipColourSketch = 0x3F00,
    kMipMosaic = 0x4200,
    kMipRotate = 0x4400,
    kMipGainOffset2 = 0x4500,
    kMipLinearGains = 0x4600,
    kMipLumaGain = 0x4700,
    kMipWarmShift = 0x4800,
    kMipCoolShift = 0x4900,
    kMipLumaShift = 0x4A00,
    kMipCappedMixer = 0x4B00,
    kMipRadialBleach = 0x4C00,
    kMipMaxIndexedMap = 0x4D00,
    kMipWaveGreen = 0x4E00,
    kMipPencil = 0x4F00,
    kMipStretch = 0x5000,
    kMipLightnessVignette = 0x5100,
    kMipJitter = 0x5200,
    kMipHighlightGlow = 0x5300,
    kMipAdjustment = 0x5400,
    kMipChannelTables = 0x5500,
    kMipHalftone = 0x5600,
    kMipSkinSmoothing = 0x5700,
};

// Format classes an effect is offered for by MIPIsSupport (the top four bits of a format code):
// RGB (1), the 8-bit luma planes (6) and YUV (5).
enum : MDWord {
    kMipServesRgb = 1,
    kMipServesLuma = 2,
    kMipServesYuv = 4,
    kMipServesAll = 7,
};

// The kernel family of the general path.
enum class MipKernelFamily : MByte {
    Other,     // point, positional or own kernels
    Table,     // one or three 256-entry tables
    Neighbour, // reads a window around each pixel
};

// Set-up of one effect in its stage (mip_setup.cpp): clamps, tables, plane actions, margins.
struct MipTableTake;
typedef MRESULT (*MipSetupFn)(MIP_STAGE* stage, const MIP_EFFECT* effect, MipTableTake& table);

struct MipEffectInfo {
    MDWord id;
    MLong recordBytes; // bytes of the parameter record copied into the stage (0: none)
    MDWord serves;     // kMipServes* of MIPIsSupport (0: not offered)
    bool sameArea;     // output area = input area (no margins)
    MipKernelFamily family;
    bool mergesFirst;  // may start a merged run of table effects
    bool mergesSecond; // may follow in a merged run
    MipSetupFn setup;  // null: identifier known, no set-up (refused)
};

// The entry of an effect identifier, null for one the engine does not know.
const MipEffectInfo* mip_EffectInfo(MDWord id);
