// The engine's MD5 digest (RFC 1321). It protects the non-volatile memory image, the
// engine-data report channel and the PQY files; the engine keeps its own routine so that it
// needs no heap and no outside library on the phone.
#pragma once

#include <cstdint>

struct TpMd5 {
  uint32_t state[4];    // chaining words A, B, C, D
  uint32_t bits[2];     // message length in bits: low word, high word
  uint8_t buffer[64];   // partial block
  uint8_t fill;         // bytes held in buffer
  uint8_t digest[16];   // written by Final

  // RFC 1321 initial chaining words, length 0, buffer empty.
  void Init();
  // Adds bytes; full 64-byte blocks are transformed straight from the input.
  void Update(const uint8_t* bytes, uint32_t count);
  // Adds the last bytes, pads (0x80, zeros, 64-bit bit length little-endian) and stores the
  // digest in `digest`.
  void Final(const uint8_t* bytes, uint32_t count);
};
