// Base64 (RFC 4648 alphabet and padding) for the test-command channel's request and reply
// records. The decoder is lenient the way the PC tool's lines need: it skips every character
// outside the alphabet and keeps at most a given number of decoded bytes.
#ifndef ZJX_ATSERVICE_WRQ_BASE64_H
#define ZJX_ATSERVICE_WRQ_BASE64_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Encodes, always padded to a multiple of 4 characters with "=".
std::string wrq_base64_encode(const uint8_t* data, size_t length);

// Decodes text up to its terminating NUL; decoded bytes beyond limit are dropped.
std::vector<uint8_t> wrq_base64_decode(const char* text, size_t limit);

#endif
