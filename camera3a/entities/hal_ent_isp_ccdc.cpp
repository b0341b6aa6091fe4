// The ISP entity's CCDC half: A-law, black clamp and DC subtraction, black compensation,
// colour pattern, faulty pixels, culling and lens shading. The blocks whose update byte is set
// become one CCDC request, built in one of the context's two staging areas (used in turn); the
// request is sent on every call, also with nothing to update.
#include <sys/ioctl.h>

#include "hal_ent_isp.h"
#include "hal_ent_log.h"

namespace {

// Places in a CCDC staging area: the 36-byte request, then the blocks its words point to.
constexpr size_t kClamp = 36;
// The blocks lie back to back except for padding that keeps 32-bit words on multiples of four: the
// clamp bytes end at 42, the black compensation bytes at 46, and the faulty pixel block starts at
// 48 so that its address word falls at 52.
constexpr size_t kBlackComp = 42;
constexpr size_t kFaulty = 48;
constexpr size_t kShading = 56;
constexpr size_t kCulling = 76;
static_assert(kCulling + 8 == HAES_ISP_CCDC_STAGE_SIZE, "CCDC staging area is 84 bytes");

constexpr uint32_t kBitHeaders = 0x20;
constexpr uint32_t kBitBlocks = 0x40;
constexpr uint32_t kBitFaulty = 0x80;
constexpr uint32_t kBitShading = 0x100;
// This bit and the next alter the request itself, while the other debug bits here only control
// printing.
constexpr uint32_t kBitDropShading = 0x8000000;
constexpr uint32_t kBitForceFormat = 0x10000000;
constexpr uint32_t kBitHexDump = 0x40000000;

const char* const kPatternNames[4] = {"Gr", "R ", "B ", "Gb"};

// Call sites pass only the values that come after the leading "%4d:%s:" of each format. __VA_OPT__
// drops the comma when a call has no values.
#define CCDC_HEADER(detail, format, ...)                                                           \
    ZQT_LOG(halcamisp_level, kBitHeaders | (detail), ZQT_PRIO_DEBUG,                               \
        format __VA_OPT__(, ) __VA_ARGS__)

// Raises the update bit in both cases, since switching a block off is also a change; the flag word
// then tells on from off. With bit 0x20, on gives update 0x20 and flag 0x20, off gives update 0x20
// and flag 0.
void set_bits(uint16_t* update, uint16_t* flag, uint16_t bit, bool on)
{
    *update |= bit;
    if (on)
        *flag |= bit;
    else
        *flag &= static_cast<uint16_t>(~bit);
}

} // namespace

// Each marked block is staged and its update byte cleared before the ioctl runs. After a failed
// call the caller must therefore mark the blocks again to have them resent.
int haes_isp_ccdc_config(hat_iface* self, int fd, hat_ccdc_config* cfg, uint8_t* gain_table)
{
    ZQT_FUNC(halcamisp_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    if (self == nullptr) {
        ZQT_FATAL(halcamisp_level, "%4d:%s: Invalid handle\n");
        return -1;
    }
    hatp_isp_ctx* ctx = static_cast<hatp_isp_ctx*>(self->priv);
    if (ctx == nullptr) {
        ZQT_FATAL(halcamisp_level, "%4d:%s: Invalid private context\n");
        return -1;
    }
    if (cfg == nullptr) {
        ZQT_FATAL(halcamisp_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    // Taking the areas in turn leaves the bytes of the previous request untouched during this
    // call; the call after this one overwrites them.
    uint8_t* area = ctx->ccdc_stage[ctx->ccdc_next];
    ctx->ccdc_next ^= 1;
    // Clearing the whole area makes zero the value of each field not written below, such as the
    // A-law width when A-law is switched off.
    memset(area, 0, HAES_ISP_CCDC_STAGE_SIZE);
    haes_isp_put_u32(area, 32, gain_table != nullptr ? haes_isp_word(gain_table) : 0);
    // The block pointers are filled in whether or not a block changed, so a non-zero pointer says
    // nothing about an update; only the update word does.
    haes_isp_put_u32(area, 8, haes_isp_word(area + kClamp));
    haes_isp_put_u32(area, 12, haes_isp_word(area + kBlackComp));
    haes_isp_put_u32(area, 16, haes_isp_word(area + kFaulty));
    haes_isp_put_u32(area, 20, haes_isp_word(area + kShading));
    haes_isp_put_u32(area, 24, haes_isp_word(area + kCulling));
    uint16_t update = 0, flag = 0;

    CCDC_HEADER(kBitBlocks, "%4d:%s: alaw     : update %d, enable %d\n", cfg->alaw.update,
        cfg->alaw.enable);
    if (cfg->alaw.update) {
        set_bits(&update, &flag, 0x1, cfg->alaw.enable != 0);
        if (cfg->alaw.enable)
            haes_isp_put_u32(area, 4, cfg->alaw.input_width);
        if (halcamisp_level & kBitBlocks)
            zqt_dbg_print(ZQT_PRIO_DEBUG, "   alawip  = %5d\n", cfg->alaw.input_width);
        cfg->alaw.update = 0;
    }
    CCDC_HEADER(kBitBlocks, "%4d:%s: clamp   : update %d, enable %d\n", cfg->clamp.update,
        cfg->clamp.enable);
    CCDC_HEADER(kBitBlocks, "%4d:%s: dcsub   : update %d, enable %d\n", cfg->dcsub.update,
        cfg->dcsub.enable);
    // Clamp and DC subtraction share one block and bit 0x4, so a change to either sends the
    // current values of both. The flag bit follows clamp.enable alone, and the subtraction value
    // stays 0 unless dcsub.enable is set.
    if (cfg->clamp.update || cfg->dcsub.update) {
        set_bits(&update, &flag, 0x4, cfg->clamp.enable != 0);
        if (cfg->dcsub.enable)
            haes_isp_put_u16(area, kClamp + 4, cfg->dcsub.dcsubval);
        area[kClamp] = cfg->clamp.obgain;
        area[kClamp + 1] = static_cast<uint8_t>(cfg->clamp.obstpixel & 0xFF);
        area[kClamp + 2] = cfg->clamp.oblines;
        area[kClamp + 3] = cfg->clamp.oblen;
        cfg->clamp.update = cfg->dcsub.update = 0;
    }
    CCDC_HEADER(kBitBlocks, "%4d:%s: blkcmp  : update %d\n", cfg->blkcmp.update);
    if (cfg->blkcmp.update) {
        // Black compensation has no enable test, so an update always sets its flag bit too. The
        // casts below keep the low byte: -2 is stored as 0xFE.
        set_bits(&update, &flag, 0x8, true);
        area[kBlackComp] = static_cast<uint8_t>(cfg->blkcmp.b_mg);
        area[kBlackComp + 1] = static_cast<uint8_t>(cfg->blkcmp.gb_g);
        area[kBlackComp + 2] = static_cast<uint8_t>(cfg->blkcmp.gr_cy);
        area[kBlackComp + 3] = static_cast<uint8_t>(cfg->blkcmp.r_ye);
        cfg->blkcmp.update = 0;
    }
    CCDC_HEADER(kBitBlocks, "%4d:%s: colptn  : update %d\n", cfg->colptn.update);
    if (cfg->colptn.update) {
        update |= 0x40;
        // The register's code for each colour is the record's with its low bit flipped.
        static const uint32_t register_code[4] = {1, 0, 3, 2};
        // Sixteen two-bit codes fill the word from the low end, row by row. Alternating rows Gr R
        // Gr R and B Gb B Gb have record codes 0 1 0 1 and 2 3 2 3, register codes 1 0 1 0 and 3 2
        // 3 2, bytes 0x11 and 0xBB, and so give 0xBB11BB11.
        uint32_t value = 0;
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++)
                value |= register_code[cfg->colptn.pattern[r][c] & 3] << (2 * (4 * r + c));
            if (halcamisp_level & kBitBlocks)
                zqt_dbg_print(ZQT_PRIO_DEBUG, "   %s %s %s %s\n",
                    kPatternNames[cfg->colptn.pattern[r][0] & 3],
                    kPatternNames[cfg->colptn.pattern[r][1] & 3],
                    kPatternNames[cfg->colptn.pattern[r][2] & 3],
                    kPatternNames[cfg->colptn.pattern[r][3] & 3]);
        }
        haes_isp_put_u32(area, 28, value);
        cfg->colptn.update = 0;
    }
    CCDC_HEADER(
        kBitFaulty, "%4d:%s: fpc     : update %d, enable %d\n", cfg->fpc.update, cfg->fpc.enable);
    if (cfg->fpc.update) {
        set_bits(&update, &flag, 0x10, cfg->fpc.enable != 0);
        haes_isp_put_u16(area, kFaulty, cfg->fpc.fpnum);
        haes_isp_put_u32(area, kFaulty + 4, cfg->fpc.fpcaddr);
        // The table is the caller's, named by a 32-bit word that need not be an address of this
        // process: only its place and size are printed, the entries are not read.
        if (halcamisp_level & kBitFaulty)
            zqt_dbg_print(ZQT_PRIO_DEBUG, "   fpc table 0x%08X, %d entries\n", cfg->fpc.fpcaddr,
                cfg->fpc.fpnum);
        cfg->fpc.update = 0;
    }
    CCDC_HEADER(kBitBlocks, "%4d:%s: culling : update %d, enable %d\n", cfg->culling.update,
        cfg->culling.enable);
    if (cfg->culling.update) {
        set_bits(&update, &flag, 0x20, cfg->culling.enable != 0);
        area[kCulling] = cfg->culling.v_pattern;
        haes_isp_put_u16(area, kCulling + 2, cfg->culling.h_odd);
        haes_isp_put_u16(area, kCulling + 4, cfg->culling.h_even);
        cfg->culling.update = 0;
    }
    // Clearing the mark drops this lens shading change for good; it is not kept for a later call.
    if (halcamisp_level & kBitDropShading)
        cfg->lsc.update = 0;
    CCDC_HEADER(
        kBitShading, "%4d:%s: lsc     : update %d, enable %d\n", cfg->lsc.update, cfg->lsc.enable);
    if (cfg->lsc.update) {
        const hat_lsc_config& lsc = cfg->lsc;
        uint8_t format = (halcamisp_level & kBitForceFormat) ? 4 : lsc.gain_format;
        haes_isp_put_u16(area, kShading, lsc.offset);
        area[kShading + 2] = lsc.gain_mode_n;
        area[kShading + 3] = lsc.gain_mode_m;
        area[kShading + 4] = format;
        area[kShading + 14] = lsc.initial_x;
        area[kShading + 15] = lsc.initial_y;
        haes_isp_put_u32(area, kShading + 16, lsc.size);
        if (halcamisp_level & kBitShading) {
            zqt_dbg_print(ZQT_PRIO_DEBUG, "   Gain format  : %u\n", format);
            zqt_dbg_print(ZQT_PRIO_DEBUG, "   Mode M       : %u\n", lsc.gain_mode_m);
            zqt_dbg_print(ZQT_PRIO_DEBUG, "   Mode N       : %u\n", lsc.gain_mode_n);
            zqt_dbg_print(ZQT_PRIO_DEBUG, "   Initial X    : %u\n", lsc.initial_x);
            zqt_dbg_print(ZQT_PRIO_DEBUG, "   Initial Y    : %u\n", lsc.initial_y);
            zqt_dbg_print(ZQT_PRIO_DEBUG, "   Offset       : %u\n", lsc.offset);
            zqt_dbg_print(ZQT_PRIO_DEBUG, "   Size         : %u\n", lsc.size);
        }
        if ((halcamisp_level & kBitHexDump) && lsc.table != nullptr) {
            zqt_dbg_print(ZQT_PRIO_ERROR, "LSC Table:\n");
            // A full line is 16 bytes of three characters, 48 in all, which fits the 80 with its
            // terminator. The table must hold at least lsc.size bytes; a size of 20 prints lines
            // of 16 and 4 bytes.
            for (uint32_t at = 0; at < lsc.size; at += 16) {
                char text[80];
                int used = 0;
                for (uint32_t i = at; i < at + 16 && i < lsc.size; i++)
                    used += snprintf(text + used, sizeof text - used, " %02X", lsc.table[i]);
                zqt_dbg_print(ZQT_PRIO_ERROR, "%s\n", used > 0 ? text : "");
            }
        }
        // The table has its own bit, apart from the 0x80 of the shading block, so shading can be
        // switched or adjusted without announcing a table.
        if (lsc.table != nullptr) {
            update |= 0x100;
            flag |= 0x100;
        }
        set_bits(&update, &flag, 0x80, lsc.enable != 0);
        cfg->lsc.update = 0;
    }
    haes_isp_put_u16(area, 0, update);
    haes_isp_put_u16(area, 2, flag);
    int result = ioctl(fd, VIDIOC_PRIVATE_ISP_CCDC_CFG, area);
    if (result == -1)
        HAES_ERR_FN(
            halcamisp_level, "%s: Error VIDIOC_PRIVATE_ISP_CCDC_CFG - %s\n", strerror(errno));
    ZQT_FUNC(halcamisp_level, "%4d:%s: Exit - %s\n", result == 0 ? "Ok" : "Fail");
    return result;
}
