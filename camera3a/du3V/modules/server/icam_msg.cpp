// Payload records of the client protocol written and read field by field, and the names
// that the server's traces give to commands and states.
#include "icam_msg.h"

void icam_event_write(uint8_t* payload, const icam_event_record& event) {
    const uint32_t words[6] = {event.type, event.sec, event.usec, event.sequence, event.frame, event.available};
    for (int i = 0; i < 6; ++i) icam_put_u32(payload + 4 * i, words[i]);
}

icam_event_record icam_event_read(const uint8_t* payload) {
    return icam_event_record{icam_get_u32(payload), icam_get_u32(payload + 4), icam_get_u32(payload + 8),
                             icam_get_u32(payload + 12), icam_get_u32(payload + 16), icam_get_u32(payload + 20)};
}

void icam_makernote_chunk_write(uint8_t* payload, uint32_t full_size, uint32_t offset, uint32_t chunk_size,
                                const uint8_t* data) {
    icam_put_u32(payload, full_size);
    icam_put_u32(payload + 4, offset);
    icam_put_u32(payload + 8, chunk_size);
    if (data && chunk_size <= ICAM_MAKERNOTE_CHUNK_DATA) memcpy(payload + 12, data, chunk_size);
}

icam_makernote_chunk icam_makernote_chunk_read(const uint8_t* payload) {
    return icam_makernote_chunk{icam_get_u32(payload), icam_get_u32(payload + 4), icam_get_u32(payload + 8),
                                payload + 12};
}

const char* icam_command_name(uint32_t id) {
    static const char* const names[] = {
        "Unknown",           "ICAM_CMD_INIT",          "ICAM_CMD_RELEASE",        "ICAM_CMD_START_AEWB",
        "ICAM_CMD_STOP_AEWB", "ICAM_CMD_AF_START",     "ICAM_CMD_AF_STOP",        "ICAM_CMD_CAF_START",
        "ICAM_CMD_CAF_STOP", "ICAM_CMD_READ_MAKERNOTE", "ICAM_CMD_WRITESETTINGS", "ICAM_CMD_READSETTINGS",
        "ICAM_CMD_READSTATUS", "ICAM_CMD_AEWB_STAT_READY", "ICAM_CMD_AF_STAT_READY", "ICAM_CMD_FACE_TRACKING"};
    return id < 16 ? names[id] : "Unknown";
}

const char* icam_state_name(uint32_t state) {
    static const char* const names[] = {"UNLOAD", "LOADED", "--1--", "AEWB", "--2--", "CAF", "--3--",
                                        "AEWB+CAF", "--4--", "AF", "--5--", "AEWB+AF", "--6--", "AF+CAF",
                                        "--7--", "AEWB+AF+CAF", "Unknown"};
    return state < 16 ? names[state] : names[16];
}
