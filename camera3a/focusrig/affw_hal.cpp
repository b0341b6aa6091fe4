// The library's three calls into the server's HAL object: the EEPROM lens positions, and the
// lens-control thread started over the HAL's lens operations and stopped again. The library
// links no HAL: it reaches the one the server created through the services record every HAL
// object carries.
#include "affw_hal.h"

#include <cstdlib>
#include <cstring>

#include "hal_eeprom.h"
#include "hal_manager.h"
#include "hal_services.h"
#include "hllc.h"

namespace {

const hat_lens_services* services_of(const hat_handle* hal)
{
    return hal ? hal->services : nullptr;
}

// A running lens-control thread and the HAL service that ends it.
struct affw_lens_thread {
    osal_thread thread;
    int (*destroy)(osal_thread* thread);
};

} // namespace

int affw_hal_lens_positions(hat_handle* hal, affw_lens_positions* positions)
{
    const hat_lens_services* s = services_of(hal);
    hat_eeprom_positions* p = nullptr;
    if (!s || !s->eeprom_get_lens_positions || s->eeprom_get_lens_positions(hal, 0, &p) != 0 || !p)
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
    const hat_lens_services* s = services_of(hal);
    if (!s || !s->lens_thread_create || !s->lens_thread_destroy)
        return 1;
    auto* t = static_cast<affw_lens_thread*>(calloc(1, sizeof(affw_lens_thread)));
    if (!t)
        return 1;
    hllc_init_prm prm{};
    prm.get_state = s->lens_get_state;
    prm.move = s->lens_move;
    prm.script = nullptr; // every lens takes single moves: the thread plans the steps itself
    prm.reserved = nullptr;
    prm.set_tunning = s->lens_set_tunning;
    prm.hal = hal;
    strncpy(prm.camera, camera, sizeof(prm.camera) - 1);
    if (s->lens_thread_create(&t->thread, &prm) != 0) {
        free(t);
        return 1;
    }
    t->destroy = s->lens_thread_destroy;
    *thread = t;
    return 0;
}

int affw_hal_lens_thread_stop(void** thread)
{
    auto* t = static_cast<affw_lens_thread*>(*thread);
    if (!t)
        return 0;
    int r = t->destroy(&t->thread);
    free(t);
    *thread = nullptr;
    return r;
}
