// Feeds arbitrary flex configuration text to the operator-code look-up; the value buffer is
// exactly the 50 bytes the engine gives it.
#include "tarsel_operator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(size + 1, '\0');
    memcpy(text.data(), data, size);
    char* value = new char[50];
    (void)TarselOperatorService::parseOperatorValue(text.data(), "FLEX_OPERATOR_CODE", value);
    delete[] value;
    return 0;
}
