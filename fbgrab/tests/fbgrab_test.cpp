// The daemon's two small formats: the dump header bytes and the descriptor number init
// passes in the environment.
#include "fbgrab.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(FbgrabHeader, IsBigEndianByteCount)
{
    struct row {
        uint32_t count;
        uint8_t bytes[4];
    };
    const row rows[] = {
        {480u * 800 * 4, {0x00, 0x17, 0x70, 0x00}},
        {0, {0, 0, 0, 0}},
        {0x01020304, {0x01, 0x02, 0x03, 0x04}},
        {0xfffffffe, {0xff, 0xff, 0xff, 0xfe}},
    };
    for (const row& r : rows) {
        uint8_t header[FBGRAB_HEADER_SIZE];
        fbgrab_encode_header(r.count, header);
        EXPECT_EQ(0, memcmp(r.bytes, header, sizeof(header))) << r.count;
    }
}

TEST(FbgrabControlSocket, ParsesOnlyPlainDecimal)
{
    struct row {
        const char* value; // nullptr: unset
        int descriptor;
    };
    const row rows[] = {
        {"3", 3},
        {"0", 0},
        {"2147483647", 2147483647},
        {"007", 7},
        {nullptr, -1},
        {"", -1},
        {"-3", -1},
        {"+3", -1},
        {" 3", -1},
        {"3 ", -1},
        {"12x", -1},
        {"0x10", -1},
        {"2147483648", -1},
        {"99999999999999999999", -1},
    };
    for (const row& r : rows) {
        if (r.value != nullptr) {
            setenv("ANDROID_SOCKET_testsock", r.value, 1);
        } else {
            unsetenv("ANDROID_SOCKET_testsock");
        }
        EXPECT_EQ(r.descriptor, fbgrab_get_control_socket("testsock"))
            << (r.value ? r.value : "(unset)");
    }
    unsetenv("ANDROID_SOCKET_testsock");
}

} // namespace
