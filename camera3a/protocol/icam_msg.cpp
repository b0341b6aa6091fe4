// Payload records of the client protocol written and read field by field, and the names
// that the server's traces give to commands and states.
#include "icam_msg.h"

#include <initializer_list>
#include <span>

#include "zjx/base/byte_cursor.h"

// Six words of 4 bytes fill ICAM_EVENT_SIZE: type at byte 0, sec at 4, usec at 8, sequence at 12,
// frame at 16, available at 20. icam_event_read lists the fields in the same order, so both lists
// must change together.
void icam_event_write(uint8_t* payload, const icam_event_record& event)
{
    zjx::ByteWriter out(std::span<uint8_t>(payload, ICAM_EVENT_SIZE));
    for (uint32_t word :
        {event.type, event.sec, event.usec, event.sequence, event.frame, event.available})
        out.u32le(word);
}

// reach-kept: event-frame decoder of the client side, for the tests
icam_event_record icam_event_read(const uint8_t* payload)
{
    zjx::ByteReader in(std::span<const uint8_t>(payload, ICAM_EVENT_SIZE));
    icam_event_record event{};
    for (uint32_t* word :
        {&event.type, &event.sec, &event.usec, &event.sequence, &event.frame, &event.available})
        in.u32le(*word);
    return event;
}

// The 12 header bytes and at most 960 data bytes fill the 972-byte payload. With null data or a
// larger chunk_size only the header is written.
void icam_makernote_chunk_write(
    uint8_t* payload, uint32_t full_size, uint32_t offset, uint32_t chunk_size, const uint8_t* data)
{
    zjx::ByteWriter out(std::span<uint8_t>(payload, ICAM_MBOX_PAYLOAD_SIZE));
    out.u32le(full_size);
    out.u32le(offset);
    out.u32le(chunk_size);
    if (data && chunk_size <= ICAM_MAKERNOTE_CHUNK_DATA)
        out.bytes(std::span<const uint8_t>(data, chunk_size));
}

icam_makernote_chunk icam_makernote_chunk_read(const uint8_t* payload)
{
    zjx::ByteReader in(std::span<const uint8_t>(payload, 12));
    icam_makernote_chunk chunk{};
    in.u32le(chunk.full_size);
    in.u32le(chunk.offset);
    in.u32le(chunk.chunk_size);
    // Points into the payload without copying, so it is valid only as long as that buffer. The
    // sizes are unchecked here; icam_client_read_makernote checks them before it copies.
    chunk.data = payload + 12;
    return chunk;
}

// The id is the index, so the names must keep the order of icam_command.
const char* icam_command_name(uint32_t id)
{
    static const char* const names[] = {"Unknown", "ICAM_CMD_INIT", "ICAM_CMD_RELEASE",
        "ICAM_CMD_START_AEWB", "ICAM_CMD_STOP_AEWB", "ICAM_CMD_AF_START", "ICAM_CMD_AF_STOP",
        "ICAM_CMD_CAF_START", "ICAM_CMD_CAF_STOP", "ICAM_CMD_READ_MAKERNOTE",
        "ICAM_CMD_WRITESETTINGS", "ICAM_CMD_READSETTINGS", "ICAM_CMD_READSTATUS",
        "ICAM_CMD_AEWB_STAT_READY", "ICAM_CMD_AF_STAT_READY", "ICAM_CMD_FACE_TRACKING"};
    return id < 16 ? names[id] : "Unknown";
}

// The index works as bits: 1 loaded, 2 AEWB, 4 CAF, 8 AF. State 11 is 1 + 2 + 8, hence "AEWB+AF";
// even values above 0 lack the loaded bit and get a numbered placeholder.
const char* icam_state_name(uint32_t state)
{
    static const char* const names[]
        = {"UNLOAD", "LOADED", "--1--", "AEWB", "--2--", "CAF", "--3--", "AEWB+CAF", "--4--", "AF",
            "--5--", "AEWB+AF", "--6--", "AF+CAF", "--7--", "AEWB+AF+CAF", "Unknown"};
    return state < 16 ? names[state] : names[16];
}
