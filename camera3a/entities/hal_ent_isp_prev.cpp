// The ISP entity's previewer half: the blocks of the previewer settings whose update byte is
// set become one previewer request, built in one of the context's two staging areas (used in
// turn) with the tables widened to the driver's 32-bit words; contrast and brightness go as
// standard V4L2 controls of the previewer node.
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include "hal_ent_isp.h"
#include "hal_ent_log.h"

namespace {

// Places in a previewer staging area.
constexpr size_t kRequest = 52; // the 64-byte request follows 52 bytes the request does not use
// 116 is where the request ends: 52 bytes before it plus its own 64.
constexpr size_t kMedian = 116;
constexpr size_t kCfa = 120;
constexpr size_t kChroma = 132;
constexpr size_t kWhiteBalance = 136;
constexpr size_t kBlackAdjust = 142;
constexpr size_t kRgbBlend = 146;
constexpr size_t kColourConversion = 170;
constexpr size_t kYcLimits = 194;
constexpr size_t kDefect = 200;
constexpr size_t kNoise = 220;
constexpr size_t kLuma = 480;
// The luma table has 508 bytes from 480 up to here. The widened tables follow: 576 CFA words up to
// 3292, then 1024 words for each gamma colour, stored blue, red, green, although the request's
// pointer fields run red, green, blue.
constexpr size_t kCfaTable = 988;
constexpr size_t kGammaBlue = 3292;
constexpr size_t kGammaRed = 7388;
constexpr size_t kGammaGreen = 11484;
constexpr size_t kNoiseWork = 15580;
static_assert(
    kNoiseWork + 64 * 4 == HAES_ISP_PREV_STAGE_SIZE, "previewer staging area is 15836 bytes");

// Request fields.
constexpr size_t kUpdate = 0, kFlag = 2, kLumaPtr = 4, kMedianPtr = 12, kCfaPtr = 16,
                 kChromaPtr = 20, kWbalPtr = 24, kBlkadjPtr = 28, kRgbPtr = 32, kCscPtr = 36,
                 kYcPtr = 40, kDcorPtr = 44, kNfPtr = 48, kGammaRedPtr = 52, kGammaGreenPtr = 56,
                 kGammaBluePtr = 60;

constexpr uint32_t kBitHeaders = 0x20;
constexpr uint32_t kBitCfa = 0x800;
constexpr uint32_t kBitMatrices = 0x2000;
constexpr uint32_t kBitHexDump = 0x40000000;
constexpr uint32_t kBitTiming = 0x20000;

// Switching a block off still raises its update bit; only the flag bit tells the two cases apart.
void set_bits(uint16_t* update, uint16_t* flag, uint16_t bit, bool on)
{
    *update |= bit;
    if (flag != nullptr) {
        if (on)
            *flag |= bit;
        else
            *flag &= static_cast<uint16_t>(~bit);
    }
}

// Dividing by 256 shows the coefficients as fixed-point numbers with eight fraction bits: 256
// prints as 1.0000, 384 as 1.5000 and -64 as -0.2500. The offsets are printed as plain integers.
void print_matrix(const char* function, const char* const names[3], const int16_t matrix[3][3],
    const int16_t offset[3])
{
    for (int r = 0; r < 3; r++)
        zqt_dbg_print(ZQT_PRIO_DEBUG,
            "   %s = %s * %5d (%7.4f)  %s * %5d (%7.4f)  %s * %5d (%7.4f)\n", names[r], "R",
            matrix[r][0], matrix[r][0] / 256.0, "G", matrix[r][1], matrix[r][1] / 256.0, "B",
            matrix[r][2], matrix[r][2] / 256.0);
    zqt_dbg_print(
        ZQT_PRIO_DEBUG, "   %s: offsets %d %d %d\n", function, offset[0], offset[1], offset[2]);
}

int write_control(
    hat_iface* self, int fd, uint32_t id, int32_t value, const char* function, const char* name)
{
    if (!self)
        return -1;
    // The cast turns a negative value into a very large one, so a single comparison enforces the
    // range 0 to 255: -1 becomes 4294967295 and is refused.
    if (static_cast<uint32_t>(value) > 255)
        return -1;
    // The mark is taken right before the ioctl so that the timing line covers the control call and
    // not the checks above.
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_control control;
    control.id = id;
    control.value = value;
    int result = ioctl(fd, VIDIOC_S_CTRL, &control);
    if (halcamisp_level & kBitTiming)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: VIDIOC_S_CTRL - Error=%d\n", (int)getpid(),
            haes_time_mark(&mark), function, result);
    if (result == -1) {
        if (halcamisp_level & ZQT_DBG_ERR)
            zqt_dbg_print(ZQT_PRIO_ERROR, "%s: Error %s - %s\n", function, name, strerror(errno));
        return -1;
    }
    return result;
}

} // namespace

int haes_isp_write_contrast(hat_iface* self, int fd, int32_t value)
{
    // The range is tested here as well as in write_control so that a refused value is not logged
    // as the new contrast.
    if (static_cast<uint32_t>(value) > 255)
        return -1;
    ZQT_MSG(halcamisp_level, "%4d:%s: New contrast %d\n", value);
    return write_control(self, fd, V4L2_CID_CONTRAST, value, __func__, "V4L2_CID_CONTRAST");
}

int haes_isp_write_brightness(hat_iface* self, int fd, int32_t value)
{
    if (static_cast<uint32_t>(value) > 255)
        return -1;
    ZQT_MSG(halcamisp_level, "%4d:%s: New brightness %d\n", value);
    return write_control(self, fd, V4L2_CID_BRIGHTNESS, value, __func__, "V4L2_CID_BRIGHTNESS");
}

// Copies each marked block into the staging area, collects its bits, and sends one request,
// followed by the two controls if they are marked. The update bytes it handles are cleared whether
// or not the driver accepts the settings, so a caller that wants a retry must mark them again.
int haes_isp_prev_config(hat_iface* self, int fd, hat_prev_config* cfg)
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
    uint8_t* area = ctx->prev_stage[ctx->prev_next];
    ctx->prev_next ^= 1;
    uint8_t* request = area + kRequest;
    // Only the 64 request bytes are cleared. Blocks and tables that are not rewritten below keep
    // what an earlier call left in this area, so they mean something only together with their
    // update bit.
    memset(request, 0, 64);
    const struct {
        size_t field, block;
    } pointers[] = {{kLumaPtr, kLuma}, {kMedianPtr, kMedian}, {kCfaPtr, kCfa},
        {kChromaPtr, kChroma}, {kWbalPtr, kWhiteBalance}, {kBlkadjPtr, kBlackAdjust},
        {kRgbPtr, kRgbBlend}, {kCscPtr, kColourConversion}, {kYcPtr, kYcLimits},
        {kDcorPtr, kDefect}, {kNfPtr, kNoise}, {kGammaRedPtr, kGammaRed},
        {kGammaGreenPtr, kGammaGreen}, {kGammaBluePtr, kGammaBlue}};
    // The pointers are set for unchanged blocks too; the gamma pointers are the exception and go
    // back to zero further down when there is no gamma update.
    for (const auto& p : pointers)
        haes_isp_put_u32(request, p.field, haes_isp_word(area + p.block));
    // The CFA block carries a pointer of its own to the coefficient table, so the request reaches
    // the coefficients in two steps.
    haes_isp_put_u32(area, kCfa + 8, haes_isp_word(area + kCfaTable));
    uint16_t update = 0, flag = 0;

    if (cfg->lenh.update) {
        if (cfg->lenh.enable) {
            // The luma table is copied byte for byte, not widened like the CFA and gamma tables.
            // Its size must stay within the 508 bytes before kCfaTable.
            memcpy(area + kLuma, cfg->lenh.table, sizeof cfg->lenh.table);
            set_bits(&update, &flag, 0x1, true);
            if (halcamisp_level & kBitHexDump) {
                for (int line = 0; line < 4; line++) {
                    char text[80];
                    int used = snprintf(text, sizeof text, "%s:%08X:", "YTable",
                        haes_isp_word(area + kLuma + 16 * line));
                    for (int i = 0; i < 16 && used > 0 && used < (int)sizeof text; i++)
                        used += snprintf(text + used, sizeof text - used, " %02X",
                            cfg->lenh.table[16 * line + i]);
                    zqt_dbg_print(ZQT_PRIO_ERROR, "%s\n", text);
                }
            }
        } else {
            set_bits(&update, &flag, 0x1, false);
        }
    }
    cfg->lenh.update = 0;
    if (cfg->inalaw.update)
        set_bits(&update, &flag, 0x2, cfg->inalaw.enable != 0);
    cfg->inalaw.update = 0;
    if (cfg->hmed.update) {
        set_bits(&update, &flag, 0x4, cfg->hmed.enable != 0);
        // The distances and threshold are staged only when the filter is on; switching it off
        // needs just the update bit with a clear flag bit.
        if (cfg->hmed.enable) {
            area[kMedian] = cfg->hmed.odddist;
            area[kMedian + 1] = cfg->hmed.evendist;
            area[kMedian + 2] = cfg->hmed.thres;
        }
    }
    cfg->hmed.update = 0;
    if (cfg->cfa.update) {
        set_bits(&update, &flag, 0x8, cfg->cfa.enable != 0);
        if (cfg->cfa.enable) {
            haes_isp_put_u32(area, kCfa, cfg->cfa.format);
            area[kCfa + 4] = cfg->cfa.vthr;
            area[kCfa + 5] = cfg->cfa.hthr;
            // Going through int32_t keeps the sign when a coefficient is widened: -3 is stored as
            // 0xFFFFFFFD.
            for (int i = 0; i < 576; i++)
                haes_isp_put_u32(area, kCfaTable + 4 * i,
                    static_cast<uint32_t>(static_cast<int32_t>(cfg->cfa.coef[i])));
            if (halcamisp_level & kBitCfa)
                for (int i = 0; i < 64; i += 8)
                    zqt_dbg_print(ZQT_PRIO_DEBUG, "   cfa[%3d] = %4d %4d %4d %4d %4d %4d %4d %4d\n",
                        i, cfg->cfa.coef[i], cfg->cfa.coef[i + 1], cfg->cfa.coef[i + 2],
                        cfg->cfa.coef[i + 3], cfg->cfa.coef[i + 4], cfg->cfa.coef[i + 5],
                        cfg->cfa.coef[i + 6], cfg->cfa.coef[i + 7]);
        }
    }
    cfg->cfa.update = 0;
    if (cfg->csup.update) {
        set_bits(&update, &flag, 0x10, cfg->csup.enable != 0);
        if (cfg->csup.enable) {
            area[kChroma] = cfg->csup.gain;
            area[kChroma + 1] = cfg->csup.thres;
            area[kChroma + 2] = cfg->csup.hpf;
        }
    }
    cfg->csup.update = 0;
    // Black adjustment, both matrices and the limits have no on or off state here: they raise an
    // update bit and leave the flag word alone.
    if (cfg->blkadj.update) {
        update |= 0x40;
        area[kBlackAdjust] = cfg->blkadj.red;
        area[kBlackAdjust + 1] = cfg->blkadj.green;
        area[kBlackAdjust + 2] = cfg->blkadj.blue;
    }
    cfg->blkadj.update = 0;
    if (cfg->rgb2rgb.update) {
        update |= 0x80;
        haes_isp_put_matrix(area, kRgbBlend, cfg->rgb2rgb.matrix, cfg->rgb2rgb.offset);
        static const char* const rows[3] = {"R", "G", "B"};
        if (halcamisp_level & kBitMatrices)
            print_matrix(__func__, rows, cfg->rgb2rgb.matrix, cfg->rgb2rgb.offset);
    }
    cfg->rgb2rgb.update = 0;
    if (cfg->csc.update) {
        update |= 0x100;
        haes_isp_put_matrix(area, kColourConversion, cfg->csc.matrix, cfg->csc.offset);
        static const char* const rows[3] = {"Y", "Cb", "Cr"};
        if (halcamisp_level & kBitMatrices)
            print_matrix(__func__, rows, cfg->csc.matrix, cfg->csc.offset);
    }
    cfg->csc.update = 0;
    if (cfg->yclimits.update) {
        update |= 0x200;
        // The chroma limits come before the luma limits in this block.
        area[kYcLimits] = cfg->yclimits.min_c;
        area[kYcLimits + 1] = cfg->yclimits.max_c;
        area[kYcLimits + 2] = cfg->yclimits.min_y;
        area[kYcLimits + 3] = cfg->yclimits.max_y;
    }
    cfg->yclimits.update = 0;
    if (cfg->dcor.update) {
        set_bits(&update, &flag, 0x400, cfg->dcor.enable != 0);
        if (cfg->dcor.enable) {
            area[kDefect] = cfg->dcor.couplet_mode;
            // Each pair is packed into one word, the first value in the low half and the second in
            // the high half: 10 and 200 give 0x00C8000A.
            for (int i = 0; i < 4; i++)
                haes_isp_put_u32(area, kDefect + 4 + 4 * i,
                    static_cast<uint32_t>(cfg->dcor.detect_correct[i][0])
                        | (static_cast<uint32_t>(cfg->dcor.detect_correct[i][1]) << 16));
        }
    }
    cfg->dcor.update = 0;
    // An update loads all three colour tables, whatever gtable.enable holds, and each table has
    // its own update bit.
    if (cfg->gtable.update) {
        flag &= static_cast<uint16_t>(~0x800);
        for (int i = 0; i < 1024; i++) {
            haes_isp_put_u32(area, kGammaRed + 4 * i, cfg->gtable.red[i]);
            haes_isp_put_u32(area, kGammaGreen + 4 * i, cfg->gtable.green[i]);
            haes_isp_put_u32(area, kGammaBlue + 4 * i, cfg->gtable.blue[i]);
        }
        update |= 0x2000 | 0x4000 | 0x8000;
    } else {
        // Without a gamma update the request carries null gamma pointers rather than addresses of
        // old tables.
        haes_isp_put_u32(request, kGammaRedPtr, 0);
        haes_isp_put_u32(request, kGammaGreenPtr, 0);
        haes_isp_put_u32(request, kGammaBluePtr, 0);
    }
    cfg->gtable.update = 0;
    if (cfg->nf.update) {
        area[kNoise] = cfg->nf.spread;
        set_bits(&update, &flag, 0x1000, cfg->nf.enable != 0);
        if (cfg->nf.enable) {
            // The 32 thresholds come first and the 32 strengths after them. The last word starts
            // at 220 + 4 + 4 * 63 = 476, so the block ends exactly where the luma table begins at
            // 480.
            for (int i = 0; i < 32; i++) {
                haes_isp_put_u32(area, kNoise + 4 + 4 * i, cfg->nf.thres[i]);
                haes_isp_put_u32(area, kNoise + 4 + 4 * (32 + i), cfg->nf.str[i]);
            }
        }
    }
    cfg->nf.update = 0;
    if (cfg->wbal.update) {
        haes_isp_put_u16(area, kWhiteBalance, cfg->wbal.dgain);
        // The coefficients are stored in reverse order: 10, 20, 30, 40 become the bytes 40, 30,
        // 20, 10 after the two-byte digital gain.
        for (int i = 0; i < 4; i++)
            area[kWhiteBalance + 2 + i] = cfg->wbal.coef[3 - i];
        set_bits(&update, &flag, 0x20, true);
        cfg->wbal_extra[0] = cfg->wbal_extra[1] = 0;
    }
    cfg->wbal.update = 0;

    haes_isp_put_u16(request, kUpdate, update);
    haes_isp_put_u16(request, kFlag, flag);
    int result = 0;
    // With nothing marked the ioctl is skipped and the result stays 0, unlike the CCDC request,
    // which is always sent.
    if (update != 0) {
        ZQT_LOG(halcamisp_level, kBitHeaders, ZQT_PRIO_DEBUG,
            "%4d:%s: previwer: update 0x%08x, flag 0x%08x\n", update, flag);
        result = ioctl(fd, VIDIOC_PRIVATE_ISP_PRV_CFG, request);
        if (result != 0)
            HAES_ERR_FN(
                halcamisp_level, "%s: Error VIDIOC_PRIVATE_ISP_PRV_CFG - %s\n", strerror(errno));
    }
    // The controls are separate ioctls, tried even when the request above failed. Results are
    // added up, so a failed request and two failed controls return -3; callers should compare with
    // 0, not with -1.
    if (cfg->cntbrt.update) {
        result += haes_isp_write_brightness(self, fd, cfg->cntbrt.brightness);
        result += haes_isp_write_contrast(self, fd, cfg->cntbrt.contrast);
        cfg->cntbrt.update = 0;
    }
    ZQT_FUNC(halcamisp_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}
