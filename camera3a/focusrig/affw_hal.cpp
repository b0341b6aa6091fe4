// The library's three calls into the server's HAL object: the EEPROM lens positions, and the
// lens-control thread started over the HAL's lens operations and stopped again.
#include "affw_hal.h"

#include <cstdlib>
#include <cstring>

#include "hal_eeprom.h"
#include "hal_lens.h"
#include "hllc.h"

int affw_hal_lens_positions(hat_handle* hal, affw_lens_positions* positions)
{
    hat_eeprom_positions* p = nullptr;
    if (hai_eeprom_get_lens_positions(hal, 0, &p) != 0 || !p)
        return -1;
    memset(positions, 0, sizeof(*positions));
    positions->typical_infinity = p->inf_pos_typ;
    positions->typical_macro = p->mac_pos_typ;
    positions->minimal_infinity = p->inf_pos_min;
    positions->maximal_infinity = p->inf_pos_max;
    positions->minimal_macro = p->mac_pos_min;
    positions->maximal_macro = p->mac_pos_max;
    positions->piezo_tal = p->tal;
    positions->piezo_tah = p->tah;
    positions->piezo_tbl = p->tbl;
    positions->piezo_tbh = p->tbh;
    positions->piezo_period = p->period;
    positions->piezo_pulse_time = uint32_t(p->pulse_time);
    return 0;
}

int affw_hal_lens_thread_start(void** thread, hat_handle* hal, const char* camera)
{
    auto* t = static_cast<osal_thread*>(calloc(1, sizeof(osal_thread)));
    if (!t)
        return 1;
    hllc_init_prm prm{};
    prm.get_state = hai_lens_get_state;
    prm.move = hai_lens_move;
    prm.script = nullptr; // every lens takes single moves: the thread plans the steps itself
    prm.reserved = nullptr;
    prm.set_tunning = hai_lens_set_tunning;
    prm.hal = hal;
    strncpy(prm.camera, camera, sizeof(prm.camera) - 1);
    if (hllc_create(t, &prm) != 0) {
        free(t);
        return 1;
    }
    *thread = t;
    return 0;
}

int affw_hal_lens_thread_stop(void** thread)
{
    auto* t = static_cast<osal_thread*>(*thread);
    if (!t)
        return 0;
    int r = hllc_destroy(t);
    free(t);
    *thread = nullptr;
    return r;
}
