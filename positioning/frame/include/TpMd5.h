// The engine's MD5 digest (RFC 1321). It protects the non-volatile memory image, the
// engine-data report channel and the PQY files. The digest is the support layer's; this record
// keeps the engine's interface: start, add bytes, finish into `digest`.
#pragma once

#include <cstdint>

#include "zjx/base/digest.h"

class TpMd5 {
public:
    uint8_t digest[16] = {}; // written by Final

    // Starts a new digest.
    void Init();
    // Adds bytes.
    void Update(const uint8_t* bytes, uint32_t count);
    // Adds the last bytes and stores the digest in `digest` (all zero when the digest library
    // failed); the next bytes start a new digest.
    void Final(const uint8_t* bytes, uint32_t count);

private:
    zjx::Digest md5_{zjx::DigestKind::Md5};
};
