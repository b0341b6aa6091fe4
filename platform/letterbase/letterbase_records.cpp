// Little-endian word and text access to the library's byte records (accounts, folders'
// neighbours in the engine), so that every caller reads the same layout.
#include <string.h>

#include "letterbase/letterbase.h"

int32_t emRecord_GetWord(const void* rec, uint32_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(rec) + offset;
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

void emRecord_SetWord(void* rec, uint32_t offset, int32_t value) {
  uint8_t* p = static_cast<uint8_t*>(rec) + offset;
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void emRecord_SetText(void* rec, uint32_t offset, uint32_t size, const char* text) {
  char* p = static_cast<char*>(rec) + offset;
  memset(p, 0, size);
  if (text && size > 0) memcpy(p, text, strnlen(text, size - 1));
}

const char* emRecord_Text(const void* rec, uint32_t offset) {
  return static_cast<const char*>(rec) + offset;
}
