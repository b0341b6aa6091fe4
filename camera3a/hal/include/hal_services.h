// The HAL services that code running inside the server reaches through the server's HAL object
// instead of linking a HAL of its own (the auto-focus library): the lens operations the
// lens-control thread drives, the module EEPROM's lens positions and the lens-control thread.
// Every HAL object carries the record of the HAL that created it, so one HAL (one entity
// registry, one set of entities) serves the whole process.
#pragma once

#include <cstdint>

struct hat_eeprom_positions;
struct hat_handle;
struct hllc_init_prm;
struct osal_thread;

struct hat_lens_services {
    // The lens operations, in the form the lens-control thread's start record takes them.
    int (*lens_get_state)(hat_handle* hal, int32_t pipe, int32_t* position); // hai_lens_get_state
    int (*lens_move)(hat_handle* hal, int32_t pipe, int32_t* position);      // hai_lens_move
    int (*lens_set_tunning)(                                                 // hai_lens_set_tunning
        hat_handle* hal, int32_t pipe, void* data, uint32_t count);
    int (*eeprom_get_lens_positions)( // hai_eeprom_get_lens_positions
        hat_handle* hal, uint32_t pipe, hat_eeprom_positions** positions);
    int (*lens_thread_create)(osal_thread* thread, hllc_init_prm* prm); // hllc_create
    int (*lens_thread_destroy)(osal_thread* thread);                    // hllc_destroy
};

// This HAL's record, the one hai_manager_create puts in every HAL object.
const hat_lens_services* hai_lens_services();
