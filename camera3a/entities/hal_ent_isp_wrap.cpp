// The ISP entity's previewer wrapper half: the previewer settings as the wrapper device's whole
// parameter set (the previewer run memory to memory), built from zero on every call in one of
// the context's two wrapper staging areas (used in turn) from the blocks whose update byte is
// set, with the tables widened to the driver's 32-bit words, and written with PREV_SET_PARAM.
#include <sys/ioctl.h>

#include "hal_ent_isp.h"
#include "hal_ent_log.h"

namespace {

// Places in a wrapper staging area: the parameter set, then the tables its words point to.
constexpr size_t kLumaTable = PREV_PARAM_SIZE;
// The static_assert below fixes the parameter set at 420 bytes: 15520 less 508 for luma, 3 * 4096
// for gamma and 2304 for CFA. That puts luma at 420, red at 928, green at 5024, blue at 9120 and
// CFA at 13216.
constexpr size_t kGammaRedTable = kLumaTable + 508;
constexpr size_t kGammaGreenTable = kGammaRedTable + 1024 * 4;
constexpr size_t kGammaBlueTable = kGammaGreenTable + 1024 * 4;
constexpr size_t kCfaTable = kGammaBlueTable + 1024 * 4;
static_assert(kCfaTable + 576 * 4 == HAES_ISP_WRAP_STAGE_SIZE, "wrapper staging area layout");

// Fields of the parameter set (32-bit layout, little-endian).
constexpr size_t kFeatures = 0, kOrder = 4, kCfaFormat = 8, kCfaGradient = 12, kCfaPtr = 16,
                 kChroma = 20, kLumaPtr = 24, kNoiseSpread = 28, kNoiseTable = 32,
                 kCoupletMode = 288, kDefectWords = 292, kGammaRedPtr = 308, kGammaGreenPtr = 312,
                 kGammaBluePtr = 316, kWbalGain = 320, kWbalCoef = 322, kBlackAdjust = 326,
                 kRgbBlend = 330, kColourConversion = 354, kMedian = 378, kWindow = 384,
                 kPixelSize = 400, kPitches = 402, kDarkAddress = 408, kDarkOffset = 412,
                 kLensShift = 416, kAveraging = 417, kContrast = 418, kBrightness = 419;

// Feature bits.
constexpr uint16_t kMedianFilter = 0x4, kNoiseFilter = 0x8, kCfa = 0x10, kLumaEnhance = 0x40,
                   kChromaSuppress = 0x80, kDarkFrame = 0x100, kLensShading = 0x200,
                   kDefectCorrect = 0x800;

// Debug bits of this half.
constexpr uint32_t kBitWindow = 0x400;
constexpr uint32_t kBitNoLensShading = 0x8000000;

// Reads, changes and writes back the 16-bit feature word inside the set. There is no update mask
// as in the previewer request: a feature that no marked block switches on stays off, because the
// set starts from zero.
void feature(uint8_t* set, uint16_t bit, bool on)
{
    uint16_t features = haes_isp_get_u16(set, kFeatures);
    features = on ? static_cast<uint16_t>(features | bit) : static_cast<uint16_t>(features & ~bit);
    haes_isp_put_u16(set, kFeatures, features);
}

// Each table byte becomes a little-endian 32-bit word, so 0x7F is stored as 7F 00 00 00. The
// caller must leave 4 * count bytes at the given place; 1024 entries take 4096, the exact spacing
// of the gamma tables.
void wide_table(uint8_t* area, size_t at, const uint8_t* table, size_t count)
{
    for (size_t i = 0; i < count; i++)
        haes_isp_put_u32(area, at + 4 * i, table[i]);
}

} // namespace

// Uses the same hat_prev_config as haes_isp_prev_config and clears the same update bytes, so
// blocks staged by one are no longer marked for the other. Since the set is rebuilt each time, a
// block that should be in it must be marked on every call, not only when its values change.
int haes_isp_prevwrapper_config(hat_iface* self, int fd, hat_prev_config* cfg)
{
    ZQT_FUNC(halcamisp_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    if (self == nullptr) {
        ZQT_FATAL(halcamisp_level, "%4d:%s: Invalid handle\n");
        return -1;
    }
    hatp_isp_ctx* ctx = static_cast<hatp_isp_ctx*>(self->priv);
    if (cfg == nullptr || ctx == nullptr) {
        ZQT_ERR(halcamisp_level, "%4d:%s: Invalid arguments!\n");
        return -1;
    }
    uint8_t* area = ctx->wrap_stage[ctx->wrap_next];
    ctx->wrap_next ^= 1;
    uint8_t* set = area;
    // Only the parameter set is cleared. The tables behind it keep their earlier contents until
    // their own block is marked.
    memset(set, 0, PREV_PARAM_SIZE);
    haes_isp_put_u32(set, kLumaPtr, haes_isp_word(area + kLumaTable));
    haes_isp_put_u32(set, kGammaRedPtr, haes_isp_word(area + kGammaRedTable));
    haes_isp_put_u32(set, kGammaGreenPtr, haes_isp_word(area + kGammaGreenTable));
    haes_isp_put_u32(set, kGammaBluePtr, haes_isp_word(area + kGammaBlueTable));
    haes_isp_put_u32(set, kCfaPtr, haes_isp_word(area + kCfaTable));

    // The mark is cleared although nothing is staged, so the inverse A-law change is used up here
    // and does not remain for a later previewer call.
    if (cfg->inalaw.update) {
        ZQT_MSG(halcamisp_level, "%4d:%s: Inverse A-law %s: the wrapper has no setting for it\n",
            cfg->inalaw.enable ? "on" : "off");
        cfg->inalaw.update = 0;
    }
    if (cfg->lenh.update) {
        if (cfg->lenh.enable) {
            memcpy(area + kLumaTable, cfg->lenh.table, sizeof cfg->lenh.table);
        } else {
            // Switched off, the luma table loses both its pointer and its feature bit.
            haes_isp_put_u32(set, kLumaPtr, 0);
        }
        feature(set, kLumaEnhance, cfg->lenh.enable != 0);
        cfg->lenh.update = 0;
    }
    if (cfg->hmed.update) {
        // The three median bytes are forced to 0 when the filter is off, so old distances in cfg
        // do not reach the set.
        const bool on = cfg->hmed.enable != 0;
        set[kMedian] = on ? cfg->hmed.odddist : 0;
        set[kMedian + 1] = on ? cfg->hmed.evendist : 0;
        set[kMedian + 2] = on ? cfg->hmed.thres : 0;
        feature(set, kMedianFilter, on);
        cfg->hmed.update = 0;
    }
    if (cfg->cfa.update) {
        if (cfg->cfa.enable) {
            // The coefficients keep their sign when widened, and the table pointer sits directly
            // in the set, without the separate CFA block that the previewer request has.
            for (int i = 0; i < 576; i++)
                haes_isp_put_u32(area, kCfaTable + 4 * i,
                    static_cast<uint32_t>(static_cast<int32_t>(cfg->cfa.coef[i])));
            set[kCfaGradient] = cfg->cfa.vthr;
            set[kCfaGradient + 1] = cfg->cfa.hthr;
        } else {
            haes_isp_put_u32(set, kCfaPtr, 0);
        }
        haes_isp_put_u32(set, kCfaFormat, 0); // the wrapper takes one format
        feature(set, kCfa, cfg->cfa.enable != 0);
        cfg->cfa.update = 0;
    }
    if (cfg->csup.update) {
        if (cfg->csup.enable) {
            set[kChroma] = cfg->csup.gain;
            set[kChroma + 1] = cfg->csup.thres;
            set[kChroma + 2] = cfg->csup.hpf;
        } else {
            set[kChroma + 2] = 0;
        }
        feature(set, kChromaSuppress, cfg->csup.enable != 0);
        cfg->csup.update = 0;
    }
    // White balance has no feature bit; its gain and coefficients take effect as plain fields. The
    // coefficients are reversed as in the previewer half, coef[3] first.
    if (cfg->wbal.update) {
        haes_isp_put_u16(set, kWbalGain, cfg->wbal.dgain);
        for (int i = 0; i < 4; i++)
            set[kWbalCoef + i] = cfg->wbal.coef[3 - i];
        cfg->wbal.update = 0;
    }
    if (cfg->blkadj.update) {
        set[kBlackAdjust] = cfg->blkadj.red;
        set[kBlackAdjust + 1] = cfg->blkadj.green;
        set[kBlackAdjust + 2] = cfg->blkadj.blue;
        cfg->blkadj.update = 0;
    }
    if (cfg->rgb2rgb.update) {
        haes_isp_put_matrix(set, kRgbBlend, cfg->rgb2rgb.matrix, cfg->rgb2rgb.offset);
        cfg->rgb2rgb.update = 0;
    }
    if (cfg->csc.update) {
        haes_isp_put_matrix(set, kColourConversion, cfg->csc.matrix, cfg->csc.offset);
        cfg->csc.update = 0;
    }
    if (cfg->dcor.update) {
        if (cfg->dcor.enable) {
            set[kCoupletMode] = cfg->dcor.couplet_mode;
            // Packs each pair as the previewer half does, first value low and second high: 5 and 7
            // give 0x00070005.
            for (int i = 0; i < 4; i++)
                haes_isp_put_u32(set, kDefectWords + 4 * i,
                    static_cast<uint32_t>(cfg->dcor.detect_correct[i][0])
                        | (static_cast<uint32_t>(cfg->dcor.detect_correct[i][1]) << 16));
        } else {
            set[kCoupletMode] = 0;
        }
        feature(set, kDefectCorrect, cfg->dcor.enable != 0);
        cfg->dcor.update = 0;
    }
    if (cfg->nf.update) {
        // The spread is written only when the filter is on, whereas the previewer half stages it
        // in either case. The 64 table words fill offsets 32 to 287, right up to kCoupletMode.
        if (cfg->nf.enable) {
            set[kNoiseSpread] = cfg->nf.spread;
            for (int i = 0; i < 32; i++) {
                haes_isp_put_u32(set, kNoiseTable + 4 * i, cfg->nf.thres[i]);
                haes_isp_put_u32(set, kNoiseTable + 4 * (32 + i), cfg->nf.str[i]);
            }
        }
        feature(set, kNoiseFilter, cfg->nf.enable != 0);
        cfg->nf.update = 0;
    }
    if (cfg->gtable.update) {
        // Gamma has no feature bit in this set, so switching it off is expressed by zero in all
        // three pointer words.
        if (cfg->gtable.enable) {
            wide_table(area, kGammaRedTable, cfg->gtable.red, 1024);
            wide_table(area, kGammaGreenTable, cfg->gtable.green, 1024);
            wide_table(area, kGammaBlueTable, cfg->gtable.blue, 1024);
        } else {
            haes_isp_put_u32(set, kGammaRedPtr, 0);
            haes_isp_put_u32(set, kGammaGreenPtr, 0);
            haes_isp_put_u32(set, kGammaBluePtr, 0);
        }
        cfg->gtable.update = 0;
    }
    if (cfg->cntbrt.update) {
        // Here brightness and contrast are the last two bytes of the set; no V4L2 control is
        // written, and cfg values are not range checked.
        set[kBrightness] = cfg->cntbrt.brightness;
        set[kContrast] = cfg->cntbrt.contrast;
        cfg->cntbrt.update = 0;
    }
    // With this debug bit set, a marked shading change is discarded, and both the shift and the
    // feature bit stay 0.
    if (halcamisp_level & kBitNoLensShading)
        cfg->lsc.update = 0;
    if (cfg->lsc.update) {
        // Only the low byte of the shift is kept, so 0x102 would be sent as 2.
        set[kLensShift] = cfg->lsc.enable ? static_cast<uint8_t>(cfg->lsc.shift & 0xFF) : 0;
        feature(set, kLensShading, cfg->lsc.enable != 0);
        cfg->lsc.update = 0;
    }
    if (cfg->ave.update) {
        // Counts 1 to 3 pass unchanged and anything else becomes 0: 2 stays 2, while 4 gives 0.
        set[kAveraging]
            = cfg->ave.count >= 1 && cfg->ave.count <= 3 ? static_cast<uint8_t>(cfg->ave.count) : 0;
        cfg->ave.update = 0;
    }
    if (cfg->darksub.update) {
        if (cfg->darksub.enable) {
            // The frame address is already a 32-bit word supplied by the caller, so it is stored
            // as it is and not passed through haes_isp_word.
            haes_isp_put_u32(set, kDarkAddress, cfg->darksub.address);
            haes_isp_put_u32(set, kDarkOffset, cfg->darksub.offset);
        }
        feature(set, kDarkFrame, cfg->darksub.enable != 0);
        cfg->darksub.update = 0;
    }
    if (cfg->ycpos.update) {
        static const char* const kOrders[4] = {"YCrYCb", "YCbYCr", "CbYCrY", "CrYCbY"};
        // An order above 3 falls back to 0, which is YCrYCb in the name table. The same test keeps
        // the index into kOrders within its four entries.
        const bool known = cfg->ycpos.order <= 3;
        haes_isp_put_u32(set, kOrder, known ? cfg->ycpos.order : 0);
        if (halcamisp_level & kBitWindow) {
            if (known)
                zqt_dbg_print(ZQT_PRIO_DEBUG, "   Pixel format: %s\n", kOrders[cfg->ycpos.order]);
            else
                zqt_dbg_print(ZQT_PRIO_DEBUG, "   Pixel format: YCrYCb by default\n");
        }
        cfg->ycpos.update = 0;
    }
    // The window, pixel size and pitches depend on size_update, not on mem2mem.update, which is
    // only cleared below.
    if (cfg->mem2mem.size_update) {
        haes_isp_put_u32(set, kWindow, cfg->mem2mem.hstart);
        haes_isp_put_u32(set, kWindow + 4, cfg->mem2mem.vstart);
        haes_isp_put_u32(set, kWindow + 8, cfg->mem2mem.hsize);
        haes_isp_put_u32(set, kWindow + 12, cfg->mem2mem.vsize);
        set[kPixelSize] = cfg->mem2mem.pixel_size;
        haes_isp_put_u16(set, kPitches, cfg->mem2mem.in_pitch);
        haes_isp_put_u16(set, kPitches + 2, cfg->mem2mem.out_pitch);
        if (halcamisp_level & kBitWindow) {
            zqt_dbg_print(ZQT_PRIO_DEBUG, "  Horizontal:  start = 0x%08X,  size = %6d\n",
                cfg->mem2mem.hstart, (int)cfg->mem2mem.hsize);
            zqt_dbg_print(ZQT_PRIO_DEBUG, "  Vertical:    start = 0x%08X,  size = %6d\n",
                cfg->mem2mem.vstart, (int)cfg->mem2mem.vsize);
            zqt_dbg_print(ZQT_PRIO_DEBUG, "  Pitch:       In = %5d,  Out = %5d\n",
                cfg->mem2mem.in_pitch, cfg->mem2mem.out_pitch);
            zqt_dbg_print(ZQT_PRIO_DEBUG, "  Pixel size:   %5d\n", cfg->mem2mem.pixel_size);
        }
        cfg->mem2mem.size_update = 0;
    }
    cfg->mem2mem.update = 0;

    // The set is written on every call, even if no block was marked. The update bytes are already
    // cleared by now, so after a failure the caller has to mark the blocks again.
    int result = ioctl(fd, PREV_SET_PARAM, set);
    if (result < 0)
        HAES_ERR_FN(
            halcamisp_level, "%s: ERROR - PREV_GET/SET_PARAM failed - %s\n", strerror(errno));
    ZQT_FUNC(halcamisp_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}
