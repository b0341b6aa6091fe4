// Little-endian word and text access to the library's byte records (accounts, folders'
// neighbours in the engine), so that every caller reads the same layout.
#include <string.h>

#include <zjx/base/byte_order.h>

#include "letterbase/letterbase.h"

int32_t emRecord_GetWord(const void* rec, uint32_t offset)
{
    return static_cast<int32_t>(zjx::load_le32(static_cast<const uint8_t*>(rec) + offset));
}

void emRecord_SetWord(void* rec, uint32_t offset, int32_t value)
{
    zjx::store_le32(static_cast<uint8_t*>(rec) + offset, static_cast<uint32_t>(value));
}

void emRecord_SetText(void* rec, uint32_t offset, uint32_t size, const char* text)
{
    char* p = static_cast<char*>(rec) + offset;
    memset(p, 0, size);
    if (text && size > 0)
        memcpy(p, text, strnlen(text, size - 1));
}

const char* emRecord_Text(const void* rec, uint32_t offset)
{
    return static_cast<const char*>(rec) + offset;
}
