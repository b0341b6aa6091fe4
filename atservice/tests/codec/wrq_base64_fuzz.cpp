// Request records of the test-command channel arrive as Base64 text from the PC. Any text
// decodes within the limit, and what it decodes to survives encoding and decoding again.
#include "wrq_base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kLimit = 4096;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> bytes = wrq_base64_decode(text.c_str(), kLimit);
    if (bytes.size() > kLimit) {
        abort();
    }
    std::string again = wrq_base64_encode(bytes.data(), bytes.size());
    if (again.size() % 4 != 0 || wrq_base64_decode(again.c_str(), kLimit) != bytes) {
        abort();
    }
    return 0;
}
