// Big-endian packet fields of the remote-screen protocol. Bytes are read unsigned.
#include "rvq_util.h"

extern "C" {

uint8_t* rvq_put8(uint8_t* at, uint8_t value)
{
    at[0] = value;
    return at + 1;
}

uint8_t* rvq_put16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
    return at + 2;
}

uint8_t* rvq_put32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
    return at + 4;
}

const uint8_t* rvq_get16(const uint8_t* at, uint16_t* out)
{
    *out = static_cast<uint16_t>((uint32_t{at[0]} << 8) | at[1]);
    return at + 2;
}

const uint8_t* rvq_get32(const uint8_t* at, uint32_t* out)
{
    *out = (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
    return at + 4;
}

} // extern "C"
