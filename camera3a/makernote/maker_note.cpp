// The maker note (`ancillary_zqt`): a flat 16480-byte record whose sections follow one another in
// a fixed order; each module writes only its own section, found through its accessor.
#include "maker_note.h"

#include <cstring>
#include <unistd.h>

#include "zqt_dbg.h"

namespace {

uint8_t* section(void* buffer, int32_t size, int32_t offset, const char* accessor)
{
    if (size == MAKER_NOTE_SIZE && buffer)
        return static_cast<uint8_t*>(buffer) + offset;
    zqt_dbg_print(ZQT_PRIO_WARN,
        "%4d:%s: Sizeof of ancillary data is %d but your size is different %d", int(getpid()),
        accessor, MAKER_NOTE_SIZE, int(size));
    return nullptr;
}

size_t bounded(int32_t length)
{
    if (length <= 0)
        return 0;
    return size_t(length > MAKER_NOTE_SIZE ? MAKER_NOTE_SIZE : length);
}

} // namespace

int32_t maker_note_size() { return MAKER_NOTE_SIZE; }
// reach-kept: maker-note interface; nothing in the deliverables calls it
int32_t maker_note_get_ancillary_size() { return MAKER_NOTE_SIZE; }
int32_t maker_note_get_ae_ancillary_size() { return MAKER_NOTE_AE_SIZE; }
// reach-kept: maker-note interface; nothing in the deliverables calls it
int32_t maker_note_get_af_ancillary_size() { return MAKER_NOTE_AF_SIZE; }
int32_t maker_note_get_awb_ancillary_size() { return MAKER_NOTE_AWB_SIZE; }
int32_t maker_note_get_tuning_ancillary_size() { return MAKER_NOTE_TUNING_SIZE; }
int32_t maker_note_get_effects_ancillary_size() { return MAKER_NOTE_EFFECTS_SIZE; }
int32_t maker_note_get_gbce_ancillary_size() { return MAKER_NOTE_GBCE_SIZE; }
// reach-kept: maker-note interface; nothing in the deliverables calls it
int32_t maker_note_get_kgen_ancillary_size() { return MAKER_NOTE_KGEN_SIZE; }

uint8_t* maker_note_get_ae_ancillary_ptr(void* b, int32_t s)
{
    return section(b, s, MAKER_NOTE_AE_OFFSET, __func__);
}
uint8_t* maker_note_get_af_ancillary_ptr(void* b, int32_t s)
{
    return section(b, s, MAKER_NOTE_AF_OFFSET, __func__);
}
uint8_t* maker_note_get_awb_ancillary_ptr(void* b, int32_t s)
{
    return section(b, s, MAKER_NOTE_AWB_OFFSET, __func__);
}
uint8_t* maker_note_get_tuning_ancillary_ptr(void* b, int32_t s)
{
    return section(b, s, MAKER_NOTE_TUNING_OFFSET, __func__);
}
uint8_t* maker_note_get_effects_ancillary_ptr(void* b, int32_t s)
{
    return section(b, s, MAKER_NOTE_EFFECTS_OFFSET, __func__);
}
uint8_t* maker_note_get_gbce_ancillary_ptr(void* b, int32_t s)
{
    return section(b, s, MAKER_NOTE_GBCE_OFFSET, __func__);
}
uint8_t* maker_note_get_kgen_ancillary_ptr(void* b, int32_t s)
{
    return section(b, s, MAKER_NOTE_KGEN_OFFSET, __func__);
}

void maker_note_copy_in(const void* source, void* destination, int32_t length)
{
    if (source && destination)
        memmove(destination, source, bounded(length));
}

// reach-kept: maker-note interface; nothing in the deliverables calls it
void maker_note_copy_out(void* destination, const void* source, int32_t length)
{
    if (source && destination)
        memmove(destination, source, bounded(length));
}
