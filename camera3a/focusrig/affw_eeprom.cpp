// The module EEPROM's lens calibration over the tuning: typical infinity and macro positions,
// the stoppers when the module gives a wider range, the position tolerances and the piezo
// drive timings.
#include "affw_ctx.h"
#include "affw_hal.h"
#include "zqt_dbg.h"

// Overlays the lens calibration of the module EEPROM on tuning values that the DTP parser has
// already stored in the context. It reads the positions, checks their order, and then replaces
// positions, tolerances and piezo timings in the af, caf and hllc sections. It has to run after
// the parse, which supplies the enable switch and the tables and would otherwise overwrite the
// results.
ZQT_DBG_VARIABLE(fwfoceep, "fwfoceep", "AF/CAF Algorithm - EEPROM", 3);

// Returns 1 when the read fails or the positions are out of order, with the tuning unchanged.
// Returns 0 both when the data is applied and when the DTP switches it off.
int affw_eeprom_apply(affw_ctx* c)
{
    ZQT_FUNC(fwfoceep_level, "%4d:%s: AFFW : Enter\n");
    const affw_lens_positions* e = &c->eeprom_copy;
    if (affw_hal_lens_positions(c->hal, &c->eeprom_copy) != 0) {
        ZQT_ERR(fwfoceep_level, "%4d:%s: AFFW : Error reading lens EEPROM\n");
        return 1;
    }
    c->eeprom_lens_positions = e;
    ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Maximal macro position: %d\n", int(e->maximal_macro));
    ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Typical macro position: %d\n", int(e->typical_macro));
    ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Minimal macro position: %d\n", int(e->minimal_macro));
    ZQT_MSG(
        fwfoceep_level, "%4d:%s: AFFW : Maximal infinity position: %d\n", int(e->maximal_infinity));
    ZQT_MSG(
        fwfoceep_level, "%4d:%s: AFFW : Typical infinity position: %d\n", int(e->typical_infinity));
    ZQT_MSG(
        fwfoceep_level, "%4d:%s: AFFW : Minimal infinity position: %d\n", int(e->minimal_infinity));
    ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Piezo period: %d\n", int(e->piezo_period));
    ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Piezo pulse time: %d\n", int(e->piezo_pulse_time));
    ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Piezo TAH: %d\n", int(e->piezo_tah));
    ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Piezo TAL: %d\n", int(e->piezo_tal));
    ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Piezo TBH: %d\n", int(e->piezo_tbh));
    ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Piezo TBL: %d\n", int(e->piezo_tbl));
    // Needs minimal_infinity <= typical_infinity < typical_macro <= maximal_macro. The strict
    // middle step makes span positive, so the divisions below cannot be by zero.
    if (!(e->typical_infinity < e->typical_macro && e->minimal_infinity <= e->typical_infinity
            && e->typical_macro <= e->maximal_macro && e->maximal_infinity <= e->minimal_macro)) {
        ZQT_ERR(fwfoceep_level, "%4d:%s: AFFW : Invalid EEPROM data.\n");
        return 1;
    }
    // Tested after the validity check, so misordered data returns 1 even with the switch off.
    if (c->dtp.affw.eeprom_enable == 0) {
        ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Calibration data switched off from DTP.\n");
        return 0;
    }
    ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : USE EEPROM data.\n");
    dtp_af& a = c->dtp.af;
    dtp_caf& k = c->dtp.caf;
    a.lens_init_pos = e->typical_infinity;
    // Stoppers are taken only if they lie outside the normal range on both sides. With infinity
    // 150 and macro 750 as the normal limits, stoppers of 100 and 800 give min_position 100 and
    // max_position 800; a stopper of 750 would leave the DTP range in place.
    if (e->minimal_macro != e->maximal_infinity && e->minimal_macro > e->maximal_macro
        && e->maximal_infinity < e->minimal_infinity) {
        a.min_position = e->maximal_infinity;
        a.max_position = e->minimal_macro;
        if (k.inf_mes_position)
            k.inf_mes_position[0] = e->maximal_infinity;
        if (k.mac_mes_position)
            k.mac_mes_position[0] = e->minimal_macro;
        ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Get inf and mac stoppers from EEPROM.\n");
    }
    if (k.inf_position)
        k.inf_position[0] = e->typical_infinity;
    if (k.mac_position)
        k.mac_position[0] = e->typical_macro;
    for (uint32_t i = 0; i < a.af_step_params_size && a.af_step_params; ++i) {
        a.af_step_params[i].word[2] = e->typical_infinity;
        a.af_step_params[i].word[3] = e->typical_macro;
    }
    const int32_t span = e->typical_macro - e->typical_infinity;
    // Distance as a fraction of the span in 1/256 units. For typical positions 200 and 700 and a
    // minimal infinity of 150, 50 * 256 / 500 gives 25.
    uint16_t inf_tol = uint16_t(
        int32_t(uint32_t(e->typical_infinity - e->minimal_infinity) % 65536u) * 256 / span);
    uint16_t mac_tol
        = uint16_t(int32_t(uint32_t(e->maximal_macro - e->typical_macro) % 65536u) * 256 / span);
    // If either tolerance rounds to zero, both keep their DTP values: a distance of 1 over a span
    // of 500 gives 256 / 500 = 0.
    if (inf_tol != 0 && mac_tol != 0) {
        // The offsets are added after the zero test, which they would otherwise defeat. 25 becomes
        // 63 for infinity and 76 for macro.
        inf_tol = uint16_t(inf_tol + 38);
        mac_tol = uint16_t(mac_tol + 51);
        for (uint32_t i = 0; i < a.af_pos_tol_size && a.af_pos_tol; ++i) {
            a.af_pos_tol[i].word[2] = inf_tol;
            a.af_pos_tol[i].word[3] = mac_tol;
        }
        // Indexes 4 and 3 because the caf parser fills each row backwards.
        for (uint32_t i = 0; i < k.caf_ranges_size && k.caf_ranges; ++i) {
            k.caf_ranges[i][4] = inf_tol;
            k.caf_ranges[i][3] = mac_tol;
        }
        ZQT_MSG(fwfoceep_level, "%4d:%s: AFFW : Get inf and mac tolerances from EEPROM.\n");
    }
    dtp_hllc& h = c->dtp.hllc;
    // Zero means no value from the module, decided per field, so EEPROM and DTP timings can end up
    // mixed.
    if (e->piezo_period)
        h.piezo_period = e->piezo_period;
    if (e->piezo_pulse_time)
        h.piezo_pulse_time = e->piezo_pulse_time;
    if (e->piezo_tah)
        h.piezo_tah = e->piezo_tah;
    if (e->piezo_tal)
        h.piezo_tal = e->piezo_tal;
    if (e->piezo_tbh)
        h.piezo_tbh = e->piezo_tbh;
    if (e->piezo_tbl)
        h.piezo_tbl = e->piezo_tbl;
    ZQT_FUNC(fwfoceep_level, "%4d:%s: AFFW : Exit %s\n", "ok");
    return 0;
}
