// The record of this HAL's services that every HAL object carries for code that works on the
// object without linking the HAL (see hal_services.h).
#include "hal_services.h"

#include "hal_eeprom.h"
#include "hal_lens.h"
#include "hllc.h"

namespace {

const hat_lens_services kServices = {hai_lens_get_state, hai_lens_move, hai_lens_set_tunning,
    hai_eeprom_get_lens_positions, hllc_create, hllc_destroy};

} // namespace

const hat_lens_services* hai_lens_services() { return &kServices; }
