// The AT service's byte formats and helpers in process: the test channel's Base64, the reply
// and log records, the capture and bitmap headers, input events, key codes, the profile file
// reader and the port layer's errors.
#include "at_port.h"
#include "wrq_channel.h"
#include "wrq_flex.h"
#include "wrq_input.h"
#include "wrq_screen.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(WrqChannel, RequestsDecodeSkippingNoiseAndRepliesArePadded)
{
    // The geometry request F0 00 among blanks, line ends, a stray character and padding; the
    // reply record F0 00 00 E0 01 20 03 20 comes back padded.
    std::string payload;
    int length = 0;
    EXPECT_STREQ(parse_wrq_command("AT+WRQ= 8A\r\nA*==\r\n", &payload, &length), "OK");
    EXPECT_EQ(payload, "8AAA4AEgAyA=");
    EXPECT_EQ(length, 12);
    // One byte or none is no request.
    EXPECT_STREQ(parse_wrq_command("AT+WRQ=8A", &payload, &length), "ERROR");
    EXPECT_STREQ(parse_wrq_command("AT+WRQ=!!!", &payload, &length), "ERROR");
}

TEST(WrqRecords, IdentityRecordFromPropertiesAndDefaults)
{
    zjx::testing::ScratchDir properties("atservice_props");
    setenv("ZJX_PROPERTY_DIR", properties.path().c_str(), 1);
    std::vector<uint8_t> record = wrq_identity_record();
    ASSERT_EQ(88u, record.size());
    EXPECT_EQ(0xF0, record[0]);
    EXPECT_EQ(0x20, record[1]);
    EXPECT_EQ("ZJ-K418", std::string(reinterpret_cast<const char*>(&record[2])));
    EXPECT_EQ(0, record[9]);
    EXPECT_EQ(0, record[11]);
    EXPECT_EQ(2011, record[12] | record[13] << 8);
    EXPECT_EQ(1, record[14]);
    EXPECT_EQ(15, record[15]);
    EXPECT_EQ("hidden_version", std::string(reinterpret_cast<const char*>(&record[16])));
    EXPECT_EQ("12345678", std::string(reinterpret_cast<const char*>(&record[56])));
    EXPECT_EQ("0", std::string(reinterpret_cast<const char*>(&record[71])));
    EXPECT_EQ(0x48, record[86]);
    EXPECT_EQ(0xC0, record[87]);

    // Long values are cut to their fields; neighbours stay intact.
    ASSERT_FALSE(properties.write("gsm.baseband.imei", "1234567890123456789").empty());
    ASSERT_FALSE(properties.write("ro.build.zjx.version.release", std::string(60, 'v')).empty());
    record = wrq_identity_record();
    ASSERT_EQ(88u, record.size());
    EXPECT_EQ(std::string(39, 'v'), std::string(record.begin() + 16, record.begin() + 55));
    EXPECT_EQ(0, record[55]);
    EXPECT_EQ("123456789012345", std::string(record.begin() + 56, record.begin() + 71));
    EXPECT_EQ('0', record[71]);
    unsetenv("ZJX_PROPERTY_DIR");
}

TEST(WrqRecords, LogRecordsForKeysTouchesAndUnknownIds)
{
    // Key: power (Linux 116) goes out as the tool's 69.
    EXPECT_EQ((std::vector<uint8_t>{0xF0, 0x08, 1, 18, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 1, 69,
                  0, 0, 0, 0, 0, 0, 0, 0}),
        wrq_log_record({1, 0x12345678, 1, 116, 9}));
    EXPECT_EQ((std::vector<uint8_t>{0xF0, 0x08, 2, 22, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x34, 0x12,
                  0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}),
        wrq_log_record({2, 1, 0x101, 0x1234, 0xFFFFFFFF}));
    EXPECT_EQ((std::vector<uint8_t>{0xF0, 0x08, 7, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}),
        wrq_log_record({7, 5, 1, 2, 3}));
}

TEST(WrqScreen, CaptureRequestAndHeaders)
{
    const uint8_t request[]
        = {0xF0, 0x01, 0, 0x10, 0x00, 0xFF, 0xFF, 0xF9, 0xFF, 0x07, 0x00, 0, 1, 0xAA, 0xBB, 128};
    wrq_capture_request parsed = wrq_parse_capture_request(request, sizeof(request));
    EXPECT_EQ(16, parsed.x);
    EXPECT_EQ(-1, parsed.y);
    EXPECT_EQ(-7, parsed.width);
    EXPECT_EQ(7, parsed.height);
    EXPECT_EQ(1, parsed.mode);
    EXPECT_EQ(128, parsed.threshold);
    // A short request reads as zeros.
    wrq_capture_request shorter = wrq_parse_capture_request(request, 5);
    EXPECT_EQ(16, shorter.x);
    EXPECT_EQ(0, shorter.y);
    EXPECT_EQ(0, shorter.threshold);

    EXPECT_EQ((std::vector<uint8_t>{
                  0xF0, 0x01, 0x00, 0xE0, 0x01, 0x20, 0x03, 1, 1, 0xAA, 0xBB, 128, 0x10, 0, 0, 0}),
        wrq_capture_header(parsed, 0, 0, 16));
    EXPECT_EQ((std::vector<uint8_t>{'B', 'M', 0x36, 0xB8, 0x0B, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0,
                  0, 0, 0xE0, 0x01, 0, 0, 0x20, 0x03, 0, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0x00, 0xB8,
                  0x0B, 0, 0x11, 0x17, 0, 0, 0x11, 0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
        wrq_bitmap_header(480, 800, 768000));
}

TEST(WrqInput, EventBytesPanelUnitsAndKeyCodes)
{
    auto event = wrq_input_event_bytes(3, 53, -2);
    EXPECT_EQ(
        (std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 53, 0, 0xFE, 0xFF, 0xFF, 0xFF}),
        event);
    struct units_case {
        int16_t pixels;
        int16_t units;
    };
    for (const units_case& c : {units_case{100, 216}, {200, 432}, {10, 21}, {-10, -21}, {0, 0},
             {479, 1036}, units_case{32767, static_cast<int16_t>(70907 & 0xFFFF)}}) {
        EXPECT_EQ(c.units, wrq_touch_panel_units(c.pixels)) << c.pixels;
    }
    const int pairs[][2]
        = {{33, 102}, {43, 217}, {68, 114}, {69, 116}, {71, 95}, {79, 139}, {85, 115}, {94, 158}};
    for (const auto& pair : pairs) {
        EXPECT_EQ(pair[1], convert_keycode_uvd_to_linux(pair[0]));
        EXPECT_EQ(pair[0], convert_keycode_linux_to_uvd(pair[1]));
    }
    EXPECT_EQ(0, convert_keycode_uvd_to_linux(1));
    EXPECT_EQ(0, convert_keycode_linux_to_uvd(30));
}

TEST(WrqFlex, ProfileLookup)
{
    const std::string profile = "# operator profile\n"
                                "FLEX_AUTOPROFILE = \"\"\n"
                                "FLEX_MCC_CODE_OLD = \"999\"\n"
                                "FLEX_MCC_CODE = \"450\"\r\n"
                                "\tFLEX_MNC _CODE=\"05\"\n"
                                "FLEX_OPERATOR_CODE = \""
        + std::string(32, 'O')
        + "\"\n"
          "FLEX_CUT = \"never\"";
    std::string value;
    EXPECT_EQ(0, wrq_flex_profile_lookup(profile, "FLEX_AUTOPROFILE", 31, &value)); // empty value
    ASSERT_EQ(1, wrq_flex_profile_lookup(profile, "FLEX_MCC_CODE", 11, &value));
    EXPECT_EQ("999", value); // the first line whose name begins with the key
    ASSERT_EQ(1, wrq_flex_profile_lookup(profile, "FLEX_MNC_CODE", 11, &value));
    EXPECT_EQ("05", value);
    EXPECT_EQ(
        0, wrq_flex_profile_lookup(profile, "FLEX_OPERATOR_CODE", 31, &value)); // too long: refused
    EXPECT_EQ(0, wrq_flex_profile_lookup(profile, "FLEX_CUT", 31, &value));     // no line feed
    EXPECT_EQ(0, wrq_flex_profile_lookup(profile, "FLEX_ABSENT", 31, &value));
}

TEST(AtPort, ErrorsBecomePortCodes)
{
    const int codes[][2] = {{0, 0}, {EOPNOTSUPP, 1}, {EBADF, 2}, {EINVAL, 3}, {EIO, 4}, {ENOMEM, 4},
        {ENOENT, 5}, {EACCES, 7}, {EAGAIN, 7}};
    for (const auto& c : codes) {
        EXPECT_EQ(c[1], port_code_from_errno(c[0])) << c[0];
    }
    char buffer[4];
    EXPECT_EQ(-PORT_BAD_HANDLE, port_read(0, buffer, sizeof(buffer)));
    EXPECT_EQ(-PORT_BAD_HANDLE, port_read(8, buffer, sizeof(buffer)));
    EXPECT_EQ(-PORT_BAD_HANDLE, port_write(3, buffer, sizeof(buffer)));
    EXPECT_EQ(PORT_INVALID_ARGUMENT, port_close(3));
    EXPECT_EQ(PORT_BAD_HANDLE, port_close(9));
    EXPECT_EQ(-PORT_NO_DEVICE, port_open("zjxnone"));
    EXPECT_EQ(-1, port_set_option(1));
}

TEST(AtPort, HandsOutSevenSlotsAndRaw)
{
    // /dev/ptmx is a terminal every machine has; opening it eight times exhausts the table.
    std::vector<int> handles;
    for (int i = 0; i < 7; i++) {
        int handle = port_open("ptmx");
        ASSERT_GE(handle, 1);
        ASSERT_LE(handle, 7);
        handles.push_back(handle);
    }
    EXPECT_EQ(-PORT_IO_ERROR, port_open("ptmx"));
    for (int handle : handles) {
        EXPECT_EQ(PORT_OK, port_close(handle));
    }
}

} // namespace
