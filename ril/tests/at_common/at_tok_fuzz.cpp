// Modem lines through the tokenizer and the final-response tests: the first byte of the input
// chooses the sequence of cursor calls, the rest is the line. Every call must stay inside the
// line, whatever the modem sent.
#include "at_response.h"
#include "at_tok.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t plan = data[0];
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    line = line.c_str(); // a modem line ends at its first NUL
    (void)isFinalResponseSuccess(line.c_str());
    (void)isFinalResponseError(line.c_str());
    (void)isSMSUnsolicited(line.c_str());
    (void)strStartsWith(line.c_str(), "+CME ERROR:");

    char* cursor = line.data();
    if ((plan & 0x80) != 0 && at_tok_start(&cursor) < 0) {
        return 0;
    }
    for (int step = 0; step < 16 && cursor != nullptr; step++) {
        int number = 0;
        char flag = 0;
        char* text = nullptr;
        double real = 0;
        switch ((plan + step * 3) % 8) {
        case 0:
            (void)at_tok_nextint(&cursor, &number);
            break;
        case 1:
            (void)at_tok_nexthexint(&cursor, &number);
            break;
        case 2:
            (void)at_tok_nextbool(&cursor, &flag);
            break;
        case 3:
            if (at_tok_nextstr(&cursor, &text) == 0 && text != nullptr) {
                (void)strlen(text);
            }
            break;
        case 4:
            (void)at_tok_hasmore(&cursor);
            break;
        case 5:
            text = nextTok(&cursor);
            if (text != nullptr) {
                (void)strlen(text);
            }
            break;
        case 6:
            (void)at_tok_nextdouble(&cursor, &real);
            break;
        default:
            at_tok_skip_next_comma(&cursor);
            break;
        }
    }
    return 0;
}
