// HDLC-style asynchronous framing with the FCS-16 of RFC 1662: flag 0x7E, escape 0x7D (the
// escaped byte XOR 0x20), and a variant that escapes with 0x4D and XOR 0x40. Kept in the
// library for PC-side tools; the phone's own links frame their packets otherwise.
#include "rvq_util.h"

#include <array>

namespace {

constexpr uint8_t FLAG = 0x7E;
constexpr uint8_t ESCAPE = 0x7D;
constexpr uint8_t ESCAPE2 = 0x4D;

constexpr std::array<uint16_t, 256> make_fcs_table()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; bit++) {
            value = (value & 1) != 0 ? (value >> 1) ^ 0x8408 : value >> 1;
        }
        table[i] = static_cast<uint16_t>(value);
    }
    return table;
}

constexpr std::array<uint16_t, 256> FCS_TABLE = make_fcs_table();

uint16_t fcs_update(uint16_t fcs, uint8_t value)
{
    return static_cast<uint16_t>((fcs >> 8) ^ FCS_TABLE[(fcs ^ value) & 0xFF]);
}

void put_escaped(uint8_t* target, uint32_t* at, uint8_t value)
{
    if (value == FLAG || value == ESCAPE) {
        target[(*at)++] = ESCAPE;
        target[(*at)++] = static_cast<uint8_t>(value ^ 0x20);
    } else {
        target[(*at)++] = value;
    }
}

void encode_bytes(
    const uint8_t* data, uint32_t length, uint8_t* target, uint32_t* at, uint16_t* crc)
{
    for (uint32_t i = 0; i < length; i++) {
        *crc = fcs_update(*crc, data[i]);
        put_escaped(target, at, data[i]);
    }
}

void finish(uint8_t* target, uint32_t* at, uint16_t crc)
{
    uint16_t fcs = static_cast<uint16_t>(~crc);
    put_escaped(target, at, static_cast<uint8_t>(fcs));
    put_escaped(target, at, static_cast<uint8_t>(fcs >> 8));
    target[(*at)++] = FLAG;
}

// An escape byte at the end of one call's input applies to the next call's first byte.
bool escape_pending = false;
bool escape2_pending = false;

} // namespace

extern "C" {

void RVQ_HDLC_ResetCRC(uint16_t* crc) { *crc = 0xFFFF; }

void RVQ_HDLC_Encode(const uint8_t* data, uint32_t length, uint8_t* target, uint32_t* target_length,
    uint16_t* crc, int32_t final)
{
    uint32_t at = 0;
    encode_bytes(data, length, target, &at, crc);
    if (final != 0) {
        finish(target, &at, *crc);
    }
    *target_length = at;
}

void RVQ_HDLC_Encode2(const uint8_t* header, uint32_t header_length, const uint8_t* data,
    uint32_t length, uint8_t* target, uint32_t* target_length, uint16_t* crc, int32_t final)
{
    uint32_t at = 0;
    encode_bytes(header, header_length, target, &at, crc);
    encode_bytes(data, length, target, &at, crc);
    if (final != 0) {
        finish(target, &at, *crc);
    }
    *target_length = at;
}

int32_t RVQ_HDLC_Decode(const uint8_t* source, uint32_t length, uint32_t* consumed, uint8_t* target,
    uint32_t* target_length, uint16_t* received_fcs)
{
    uint32_t out = 0;
    for (uint32_t i = 0; i < length; i++) {
        uint8_t value = source[i];
        if (value == FLAG) {
            escape_pending = false;
            *consumed = i + 1;
            if (out >= 2) {
                *received_fcs = static_cast<uint16_t>(target[out - 2] | (target[out - 1] << 8));
                out -= 2;
            } else {
                *received_fcs = 0;
            }
            *target_length = out;
            return 1;
        }
        if (escape_pending) {
            target[out++] = static_cast<uint8_t>(value ^ 0x20);
            escape_pending = false;
        } else if (value == ESCAPE) {
            escape_pending = true;
        } else {
            target[out++] = value;
        }
    }
    *consumed = length;
    *target_length = out;
    return 0;
}

uint16_t RVQ_HDLC_CheckCRC(const uint8_t* data, uint32_t length)
{
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < length; i++) {
        crc = fcs_update(crc, data[i]);
    }
    return static_cast<uint16_t>(~crc);
}

uint32_t RVQ_HDLC_CalcDecodedSize(const uint8_t* source, uint32_t length)
{
    uint32_t total = 0;
    uint32_t frame = 0;
    bool escaped = false;
    for (uint32_t i = 0; i < length; i++) {
        if (source[i] == FLAG) {
            total += frame >= 2 ? frame - 2 : 0;
            frame = 0;
            escaped = false;
        } else if (!escaped && source[i] == ESCAPE) {
            escaped = true;
        } else {
            escaped = false;
            frame++;
        }
    }
    return total;
}

int32_t RVQ_HDLC_IsFinished(const uint8_t* source, uint32_t length)
{
    for (uint32_t i = 0; i < length; i++) {
        if (source[i] == FLAG) {
            return 1;
        }
    }
    return 0;
}

void RVQ_HDLC2_Decode(
    const uint8_t* source, uint32_t length, uint8_t* target, uint32_t* target_length)
{
    uint32_t out = 0;
    for (uint32_t i = 0; i < length; i++) {
        if (escape2_pending) {
            target[out++] = static_cast<uint8_t>(source[i] ^ 0x40);
            escape2_pending = false;
        } else if (source[i] == ESCAPE2) {
            escape2_pending = true;
        } else {
            target[out++] = source[i];
        }
    }
    *target_length = out;
}

uint32_t RVQ_HDLC2_CalcEncodedSize(const uint8_t* source, uint32_t length)
{
    uint32_t size = length;
    for (uint32_t i = 0; i < length; i++) {
        if (source[i] == ESCAPE || source[i] == FLAG || source[i] == ESCAPE2) {
            size++;
        }
    }
    return size;
}

} // extern "C"
