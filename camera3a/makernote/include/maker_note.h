// The maker note (`ancillary_zqt`): a flat 16480-byte record whose sections follow one another
// in a fixed order; each module writes only its own section, found through its accessor.
#ifndef CAMERA3A_MAKER_NOTE_H
#define CAMERA3A_MAKER_NOTE_H

#include <cstdint>

#define MAKER_NOTE_SIZE 16480
#define MAKER_NOTE_HEADER_SIZE 128
#define MAKER_NOTE_AE_OFFSET 128
#define MAKER_NOTE_AE_SIZE 272
#define MAKER_NOTE_AF_OFFSET 400
#define MAKER_NOTE_AF_SIZE 1424
#define MAKER_NOTE_AWB_OFFSET 1824
#define MAKER_NOTE_AWB_SIZE 88
#define MAKER_NOTE_TUNING_OFFSET 1912
#define MAKER_NOTE_TUNING_SIZE 4956
#define MAKER_NOTE_EFFECTS_OFFSET 6868
#define MAKER_NOTE_EFFECTS_SIZE 3900
#define MAKER_NOTE_GBCE_OFFSET 10768
#define MAKER_NOTE_GBCE_SIZE 156
#define MAKER_NOTE_KGEN_OFFSET 10924
#define MAKER_NOTE_KGEN_SIZE 5040
#define MAKER_NOTE_SPARE_OFFSET 15964

static_assert(MAKER_NOTE_AE_OFFSET == MAKER_NOTE_HEADER_SIZE);
static_assert(MAKER_NOTE_AF_OFFSET == MAKER_NOTE_AE_OFFSET + MAKER_NOTE_AE_SIZE);
static_assert(MAKER_NOTE_AWB_OFFSET == MAKER_NOTE_AF_OFFSET + MAKER_NOTE_AF_SIZE);
static_assert(MAKER_NOTE_TUNING_OFFSET == MAKER_NOTE_AWB_OFFSET + MAKER_NOTE_AWB_SIZE);
static_assert(MAKER_NOTE_EFFECTS_OFFSET == MAKER_NOTE_TUNING_OFFSET + MAKER_NOTE_TUNING_SIZE);
static_assert(MAKER_NOTE_GBCE_OFFSET == MAKER_NOTE_EFFECTS_OFFSET + MAKER_NOTE_EFFECTS_SIZE);
static_assert(MAKER_NOTE_KGEN_OFFSET == MAKER_NOTE_GBCE_OFFSET + MAKER_NOTE_GBCE_SIZE);
static_assert(MAKER_NOTE_SPARE_OFFSET == MAKER_NOTE_KGEN_OFFSET + MAKER_NOTE_KGEN_SIZE);
static_assert(MAKER_NOTE_SIZE - MAKER_NOTE_SPARE_OFFSET == 516);

int32_t maker_note_size();
int32_t maker_note_get_ancillary_size();
int32_t maker_note_get_ae_ancillary_size();
int32_t maker_note_get_af_ancillary_size();
int32_t maker_note_get_awb_ancillary_size();
int32_t maker_note_get_tuning_ancillary_size();
int32_t maker_note_get_effects_ancillary_size();
int32_t maker_note_get_gbce_ancillary_size();
int32_t maker_note_get_kgen_ancillary_size();

// Section accessors: the section's start in a buffer of exactly 16480 bytes, else null (with
// a warning naming the accessor).
uint8_t* maker_note_get_ae_ancillary_ptr(void* buffer, int32_t size);
uint8_t* maker_note_get_af_ancillary_ptr(void* buffer, int32_t size);
uint8_t* maker_note_get_awb_ancillary_ptr(void* buffer, int32_t size);
uint8_t* maker_note_get_tuning_ancillary_ptr(void* buffer, int32_t size);
uint8_t* maker_note_get_effects_ancillary_ptr(void* buffer, int32_t size);
uint8_t* maker_note_get_gbce_ancillary_ptr(void* buffer, int32_t size);
uint8_t* maker_note_get_kgen_ancillary_ptr(void* buffer, int32_t size);

// Copies min(length, 16480) bytes (a negative length copies nothing).
void maker_note_copy_in(const void* source, void* destination, int32_t length);
void maker_note_copy_out(void* destination, const void* source, int32_t length);

#endif
