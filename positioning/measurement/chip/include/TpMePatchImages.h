// The opaque images the chip start-up downloads: the four patch images of the message protocol
// (runs of length-prefixed records), the processor patches by ROM type and the processor's
// memory-initialisation and reset image. Their content is the chip processor's code; here it is
// generated once, deterministically, with the sizes and record framing the chip expects.
#pragma once

#include <cstdint>

// Message-protocol patch image 0..3 (null for another number).
const uint8_t* TpMeMeifImage(int image, uint32_t* size);
// Processor patch of ROM type 1 (815 bytes) or 2 (772 bytes); null for other types.
const uint8_t* TpMeEcpuPatch(int romType, uint32_t* size);
// The 101-byte memory-initialisation and reset image.
const uint8_t* TpMeEcpuResetImage(uint32_t* size);
// The 303-byte patch of ROM type 4, built in code: byte 301 depends on the RF type.
void TpMeBuildPatchType4(uint8_t out[303], uint32_t rfType);
