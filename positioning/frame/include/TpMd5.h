// The engine's MD5 digest (RFC 1321). It protects the non-volatile memory image, the
// engine-data report channel and the PQY files. The digest itself is OpenSSL's; this record
// keeps the engine's interface: a plain value that can be copied to finish a snapshot.
#pragma once

#include <cstdint>

struct TpMd5 {
    alignas(8) uint8_t context[96]; // the digest library's context, copied with the record
    uint8_t digest[16];             // written by Final

    // Starts a new digest.
    void Init();
    // Adds bytes.
    void Update(const uint8_t* bytes, uint32_t count);
    // Adds the last bytes and stores the digest in `digest`.
    void Final(const uint8_t* bytes, uint32_t count);
};
