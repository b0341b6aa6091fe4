// Compression entries of the host table: zlib inflation and the decoding of the images the
// runtime leaves to the host (PNG through libpng), into the runtime's pixel formats.
#pragma once

#include <cstdint>

#include "HNImage.h"

int32_t vzHALCompression_decodeZlib(
    void* user, const uint8_t* source, uint32_t length, uint8_t* destination, uint32_t* size);
int32_t vzHALCompression_decodeImage(void* user, const HNImageData* request, HNDecodedImage* out);
