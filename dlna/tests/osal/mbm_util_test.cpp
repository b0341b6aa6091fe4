// Lists, text routines, decoders, address text, the ring queue, property files and the trace
// filter of the controller's utilities.
#include "cs_aq.h"
#include "mbm_debug.h"
#include "mbm_util.h"
#include "mbmw_os.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Pins down the exact results and error codes of the controller's small utilities, one group of
// functions per test. The list tests read a list back by index until its end is reported, so that
// its order can be compared with a plain vector. Where a second authority exists it supplies the
// expected values: RFC vectors for base64 and inet_pton for IPv6 text. The trace and dump masks
// are state inside the library that outlasts a call, so those tests set the masks they need before
// checking.
std::vector<std::string> contents(const MBM_list& list)
{
    std::vector<std::string> out;
    for (int i = 0; !MBM_list_eol(&list, i); ++i)
        out.emplace_back(static_cast<const char*>(MBM_list_get(&list, i)));
    return out;
}

TEST(MbmList, InsertsByIndexAndUrgentMode)
{
    MBM_list list;
    ASSERT_EQ(MBM_list_init(&list), 0);
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d", e[] = "e", f[] = "f";
    // The result of an add is the new number of elements, which is why the expected values count
    // up from 1 to 6.
    EXPECT_EQ(MBM_list_add(&list, b, 0, 0), 1); // index 0 on an empty list creates it
    EXPECT_EQ(MBM_list_add(&list, a, 0, 0), 2);
    EXPECT_EQ(MBM_list_add(&list, d, -1, 0), 3);
    EXPECT_EQ(MBM_list_add(&list, c, 2, 0), 4);  // before the element at 2
    EXPECT_EQ(MBM_list_add(&list, e, 99, 0), 5); // past the end appends
    EXPECT_EQ(contents(list), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(MBM_list_add(&list, f, -1, 1), 6); // urgent: right behind the head
    EXPECT_EQ(contents(list), (std::vector<std::string>{"a", "f", "b", "c", "d", "e"}));
    EXPECT_EQ(MBM_list_get(&list, 6), nullptr);
    EXPECT_STREQ(static_cast<const char*>(MBM_list_get(&list, 5)), "e");

    EXPECT_EQ(MBM_list_remove(&list, 5), 5); // the tail moves back
    // Appending right after the last element was removed would go wrong if the list still held the
    // old tail.
    EXPECT_EQ(MBM_list_add(&list, e, -1, 0), 6);
    EXPECT_EQ(contents(list).back(), "e");
    // With six elements the valid indexes are 0 to 5.
    EXPECT_EQ(MBM_list_remove(&list, 6), -1);
    // A null free function drops the nodes only. The elements are arrays on this stack, so they
    // must not be freed.
    EXPECT_EQ(MBM_list_special_free(&list, nullptr), 0);
    EXPECT_EQ(MBM_list_size(&list), 0);
    EXPECT_EQ(MBM_list_size(nullptr), -1);
}

TEST(MbmList, UrgentModeNeedsMoreThanTwoElements)
{
    MBM_list list;
    ASSERT_EQ(MBM_list_init(&list), 0);
    char a[] = "a", b[] = "b", u[] = "u";
    EXPECT_GT(MBM_list_add(&list, a, -1, 0), 0);
    EXPECT_GT(MBM_list_add(&list, b, -1, 0), 0);
    // With only two elements the urgent mode is ignored and u goes to the end. With five, in the
    // test above, it went to index 1.
    EXPECT_GT(MBM_list_add(&list, u, -1, 1), 0);
    EXPECT_EQ(contents(list), (std::vector<std::string>{"a", "b", "u"}));
    MBM_list_special_free(&list, nullptr);
}

TEST(MbmList, CloneCopiesAndOwnedTextsAreFreed)
{
    MBM_list source, copy;
    ASSERT_EQ(MBM_list_init(&source), 0);
    ASSERT_EQ(MBM_list_init(&copy), 0);
    // The list keeps the pointer it is given, so from here on the duplicated text is released
    // through the list.
    EXPECT_GT(MBM_list_add(&source, MBM_strdup("x"), -1, 0), 0);
    EXPECT_GT(MBM_list_add(&source, MBM_strdup("y"), -1, 0), 0);
    EXPECT_EQ(MBM_list_clone(&source, &copy,
                  [](void* d) -> void* { return MBM_strdup(static_cast<char*>(d)); }),
        0);
    EXPECT_EQ(contents(copy), (std::vector<std::string>{"x", "y"}));
    // Cloning fails without a copy function, and also when the copy function returns null. After
    // both failures the target must still be fit for MBM_list_ofchar_free.
    EXPECT_EQ(MBM_list_clone(&source, &copy, nullptr), -1);
    EXPECT_EQ(MBM_list_clone(&source, &copy, [](void*) -> void* { return nullptr; }), -1);
    MBM_list_ofchar_free(&source);
    MBM_list_ofchar_free(&copy); // the sanitizer catches a leak or a double free
}

TEST(MbmText, CaseInsensitiveCompareOfPrefixes)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // The comparison stops at the end of the shorter text, so mpg equals mpga. An empty text or a
    // null first one gives -1, even when both are empty. Otherwise the result is the difference of
    // the upper-cased characters: '-' against '_' is 45 - 95 = -50.
    const Case cases[] = {
        {"mpg", "mpga", 0},
        {"", "", -1},
        {"abc", "", -1},
        {"Video", "VIDEO", 0},
        {"a", "b", 'A' - 'B'},
        {"x-", "x_", '-' - '_'},
        {nullptr, "a", -1},
    };
    // A null pointer cannot be streamed as text, so the failure message prints a word for it.
    for (const Case& c : cases)
        EXPECT_EQ(MBM_strcasecmp(c.a, c.b), c.expected) << (c.a ? c.a : "null") << "/" << c.b;
    // Three characters stop short of the differing X and Y; four include them.
    EXPECT_EQ(MBM_strncasecmp("abcX", "ABCY", 3), 0);
    EXPECT_NE(MBM_strncasecmp("abcX", "ABCY", 4), 0);
}

TEST(MbmText, NumbersLinesAndTrimming)
{
    // Leading blanks and tabs are skipped, a sign is read, and the number ends at the first
    // character that is not a digit.
    EXPECT_EQ(MBM_atol(" \t-42x"), -42);
    EXPECT_EQ(MBM_atol("+7"), 7);
    // Has to be a writable array, because the digits are changed where they stand.
    char hex[] = " 1aF";
    EXPECT_EQ(MBM_atol_x(hex), 0x1AF);
    EXPECT_STREQ(hex, " 1AF"); // folded in place

    const char* reply = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody";
    char line[8];
    // The buffer holds 8 bytes, so 7 characters and the terminator fit. The result is the number
    // of characters copied.
    EXPECT_EQ(MBM_copyline(line, reply, sizeof(line)), 7);
    EXPECT_STREQ(line, "HTTP/1.");
    const char* next = MBM_nextline(reply);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(std::strncmp(next, "Server", 6), 0);
    EXPECT_EQ(MBM_nextline(next), nullptr); // followed by the empty line
    EXPECT_EQ(MBM_nextline("no line end"), nullptr);

    const char area[] = {'a', 0, 'b', 'c', 'd'};
    // The search goes by length and passes the zero byte at index 1. One byte less, as in the next
    // check, cuts off the d at index 4, and the text is no longer found.
    EXPECT_EQ(MBM_memstr(area, sizeof(area), "cd"), area + 3);
    EXPECT_EQ(MBM_memstr(area, 4, "cd"), nullptr);

    char quoted[] = " \t\"value'\r\n";
    // Quotes are stripped along with white space, at each end separately: the opening and closing
    // quote here are of different kinds.
    EXPECT_STREQ(MBM_trim(quoted), "value");
    char blanks[] = "   ";
    EXPECT_STREQ(MBM_rtrim(blanks), " "); // never below one character
}

TEST(MbmDecode, Base64AgainstKnownVectorsAndBase16)
{
    struct Case {
        const char* text;
        const char* bytes;
    };
    // RFC 4648 test vectors, with padding and stray characters that must be skipped.
    const Case cases[] = {{"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"}, {"Zm9v\r\nYmFy", "foobar"}};
    for (const Case& c : cases) {
        uint8_t out[32];
        const int n = MBM_base64decode(out, c.text, static_cast<int>(std::strlen(c.text)));
        // The text is built from the returned byte count, so the check does not depend on a
        // terminator after the decoded bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.bytes)
            << c.text;
    }
    uint8_t out[4] = {};
    // The result counts the digits read, 4, and not the two bytes written.
    EXPECT_EQ(MBM_base16decode(out, "0aFf"), 4);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    // Three digits do not make whole bytes.
    EXPECT_EQ(MBM_base16decode(out, "abc"), -2);
}

TEST(MbmAddress, TextToAddressMatchesTheResolverAndErrors)
{
    // Valid texts are checked against inet_pton, the platform's own parser.
    for (const char* text :
        {"fe80::1", "::", "::1", "1:2:3:4:5:6:7:8", "ff02::c", "2001:db8::ff00:42:8329"}) {
        uint8_t addr[16];
        int family = 0;
        ASSERT_EQ(MBM_string2ipaddr(addr, text, &family), 0) << text;
        // The library uses plain 6 and 4 for the families, not the platform's AF_ constants.
        EXPECT_EQ(family, 6);
        in6_addr truth{};
        ASSERT_EQ(inet_pton(AF_INET6, text, &truth), 1);
        uint16_t groups[8];
        // The address comes back as eight 16-bit numbers in host order, while inet_pton gives
        // bytes in network order. The loop joins two bytes per group: for fe80::1 the first is
        // 0xfe << 8 | 0x80 = 0xfe80 and the last is 1.
        std::memcpy(groups, addr, 16);
        for (int g = 0; g < 8; ++g)
            EXPECT_EQ(groups[g], (truth.s6_addr[2 * g] << 8) | truth.s6_addr[2 * g + 1])
                << text << " group " << g;
    }
    for (const char* text : {"10.0.0.1", " 192.168.1.254 ", "0.0.0.0"}) {
        mbmw_ipaddr_t record{};
        ASSERT_EQ(mbmw_sock_string2ipaddr(&record, text), 0) << text;
        EXPECT_EQ(record.family, 4);
        char back[64];
        ASSERT_EQ(mbmw_sock_ipaddr2string(back, &record), 0);
        // Blanks around the text are accepted on input but are not written back, so they are cut
        // off before comparing.
        std::string trimmed(text);
        trimmed.erase(0, trimmed.find_first_not_of(' '));
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        EXPECT_EQ(back, trimmed);
    }
    struct Bad {
        const char* text;
        int code;
    };
    // Each kind of error has its own code. In dotted text -2 is a part with too many digits, -3 a
    // part above 255, -4 too many parts and -5 too few. In IPv6 text -11 is a group with too many
    // digits, -13 a second double colon, -14 too many groups and -15 too few without a double
    // colon. Text with letters that fit neither form gives -20.
    const Bad bad[] = {{"1.2.3", -5}, {"256.1.1.1", -3}, {"1.2.3.4.5", -4}, {"1.2.3333.4", -2},
        {"12345::1", -11}, {"1::2::3", -13}, {"1:2:3:4:5:6:7:8:9", -14}, {"1:2:3", -15},
        {"1.2.3.x", -20}, {"host.example", -20}};
    for (const Bad& b : bad) {
        uint8_t addr[16];
        int family = 0;
        EXPECT_EQ(MBM_string2ipaddr(addr, b.text, &family), b.code) << b.text;
    }
    mbmw_ipaddr_t v6{};
    ASSERT_EQ(mbmw_sock_string2ipaddr(&v6, "fe80::1"), 0);
    char text[64];
    ASSERT_EQ(mbmw_sock_ipaddr2string(text, &v6), 0);
    // Written out in full, eight groups of four digits, without the short form that the parser
    // accepts.
    EXPECT_STREQ(text, "fe80:0000:0000:0000:0000:0000:0000:0001");
    v6.family = 5;
    EXPECT_EQ(mbmw_sock_ipaddr2string(text, &v6), -2);
}

TEST(CsAq, RingOrderWrapAndFront)
{
    int storage[3] = {};
    cs_aq q{};
    // A zeroed queue that was never created refuses a push with -4, the same code as after
    // cs_aq_delete at the end.
    EXPECT_EQ(cs_aq_push(&q, storage), -4);
    EXPECT_EQ(cs_aq_create(&q, 0, 4, storage), -2);
    // The queue works in the caller's array, which has to outlive it and hold all three elements.
    ASSERT_EQ(cs_aq_create(&q, 3, sizeof(int), storage), 0);
    const int a = 1, b = 2, n = 9, x = 7;
    EXPECT_EQ(cs_aq_push(&q, &a), 1);
    EXPECT_EQ(cs_aq_push(&q, &b), 2);
    // The read index steps back from 0 to slot 2, so the array holds 1, 2, 9 while the elements
    // come out as 9, 1, 2. The queue is now full.
    EXPECT_EQ(cs_aq_push_first(&q, &n), 3); // read index wraps back
    EXPECT_EQ(cs_aq_push(&q, &x), -5);
    EXPECT_EQ(cs_aq_get_pushptr(&q), nullptr);
    int got = 0;
    std::vector<int> order;
    while (cs_aq_pop(&q, &got) != nullptr)
        order.push_back(got);
    EXPECT_EQ(order, (std::vector<int>{9, 1, 2}));
    EXPECT_EQ(cs_aq_peek(&q), nullptr);
    // Writing straight into the push slot is not copied over itself.
    auto* slot = static_cast<int*>(cs_aq_get_pushptr(&q));
    *slot = 5;
    EXPECT_EQ(cs_aq_push(&q, slot), 1);
    // Without an output buffer the element is read through the returned pointer, before anything
    // else is pushed.
    EXPECT_EQ(*static_cast<int*>(cs_aq_pop(&q, nullptr)), 5);
    cs_aq_delete(&q);
    EXPECT_EQ(cs_aq_push(&q, &a), -4);
}

// The property reader reaches files through three callbacks and an opaque handle. These pass the
// calls on to stdio.
void* open_file(const char* name, const char* mode) { return std::fopen(name, mode); }
char* read_line(char* buffer, int size, void* handle)
{
    return std::fgets(buffer, size, static_cast<FILE*>(handle));
}
int close_file(void* handle) { return std::fclose(static_cast<FILE*>(handle)); }

TEST(MbmProperty, SectionsValuesAndComments)
{
    zjx::testing::ScratchDir dir("dlna");
    const std::string path = dir.write("dmc.conf",
        "# controller settings\n"
        "name = \"Phone\"\n"
        "<server\n"
        "  garbage line\n"
        "port=49152\n"
        "/>\n"
        "last=1\n");
    MBM_Property reader;
    ASSERT_EQ(MBM_PropertyOpen(&reader, path.c_str(), open_file, read_line, close_file), 0);
    MBM_PropertyPair pair{};
    // The comment line is passed over, and the value loses its blanks and quotes.
    ASSERT_EQ(MBM_PropertyRead(&reader, &pair), MBM_PROPERTY_VALUE);
    EXPECT_STREQ(pair.name, "name");
    EXPECT_STREQ(pair.value, "Phone");
    ASSERT_EQ(MBM_PropertyRead(&reader, &pair), MBM_PROPERTY_SECTION);
    EXPECT_STREQ(pair.name, "server");
    // The line without an equals sign yields no result of its own: the next read is already the
    // port.
    ASSERT_EQ(MBM_PropertyRead(&reader, &pair), MBM_PROPERTY_VALUE);
    EXPECT_STREQ(pair.section, "server");
    EXPECT_STREQ(pair.value, "49152");
    EXPECT_EQ(MBM_PropertyRead(&reader, &pair), MBM_PROPERTY_SECTION_END);
    ASSERT_EQ(MBM_PropertyRead(&reader, &pair), MBM_PROPERTY_VALUE);
    // After the section's end its name no longer sticks to the values that follow.
    EXPECT_STREQ(pair.section, "");
    EXPECT_EQ(MBM_PropertyRead(&reader, &pair), MBM_PROPERTY_EOF);
    EXPECT_EQ(MBM_PropertyClose(&reader), 0);
    EXPECT_EQ(
        MBM_PropertyOpen(&reader, dir.file("missing").c_str(), open_file, read_line, close_file),
        -1);
}

TEST(MbmDebug, FilterDecidesWhichLinesReachTheLog)
{
    char header[64];
    mbmDBGPRN_set_mask(0, 0, 0, 0);
    EXPECT_EQ(mbmDBGPRN_get_header(1, 2, header, sizeof(header)), -6);
    // The first number selects a bit of the mask, so 31 is the highest that fits and 32 is
    // refused.
    EXPECT_EQ(mbmDBGPRN_get_header(32, 2, header, sizeof(header)), -2);
    EXPECT_EQ(mbmDBGPRN_get_header(1, 2, header, 39), -2);
    mbmDBGPRN_set_mask(0x2, 0, 1, 1);
    EXPECT_EQ(mbmDBGPRN_get_header(1, 2, header, sizeof(header)), -9); // empty level mask
    EXPECT_EQ(mbmDBGPRN_get_header(7, 6, header, sizeof(header)), 0);  // level 6 always passes
    // Bit 1 of 0x2 admits the first number 1, and bit 2 of 0x4 admits level 2. Below, level 3 and
    // first number 2 each lack their bit and get -9.
    mbmDBGPRN_set_mask(0x2, 0x4, 1, 1);
    EXPECT_EQ(mbmDBGPRN_get_header(1, 2, header, sizeof(header)), 0);
    EXPECT_EQ(mbmDBGPRN_get_header(1, 5, header, sizeof(header)), 0); // level 5 passes the filter
    EXPECT_EQ(mbmDBGPRN_get_header(1, 3, header, sizeof(header)), -9);
    EXPECT_EQ(mbmDBGPRN_get_header(2, 2, header, sizeof(header)), -9);
    mbmDBGPRN_set_mask(0x2, 0x4, 0, 1);
    EXPECT_EQ(mbmDBGPRN_get_header(2, 3, header, sizeof(header)), 0); // filter off

    zjx::testing::LogCapture log;
    mbmDBGPRN_puts("debug line", 2);
    mbmDBGPRN_puts("error line", 4);
    mbmDBGPRN_puts("info line", 0);
    const auto lines = log.taken();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (zjx::testing::LogLine{ANDROID_LOG_DEBUG, "ZJDLNALIB", "debug line"}));
    EXPECT_EQ(lines[1], (zjx::testing::LogLine{ANDROID_LOG_ERROR, "ZJDLNALIB", "error line"}));
    EXPECT_EQ(lines[2], (zjx::testing::LogLine{ANDROID_LOG_INFO, "ZJDLNALIB", "info line"}));
}

TEST(MbmDebug, DumpsCollectOnlyMaskedKindsWithSizePrefix)
{
    const uint8_t data[10] = {};
    // A kind is a bit value here, not a bit number: kind 4 passes mask 0x4 and kind 1 does not.
    mbmDBG_dump_mask(0x4);
    // A kind that is masked out still returns 0; only the pending count shows that nothing was
    // kept.
    EXPECT_EQ(mbmDBG_dump_data(1, data, 10, 0, 7), 0);
    EXPECT_EQ(mbmDBG_dump_pending(1, 7), -1); // kind not in the mask
    EXPECT_EQ(mbmDBG_dump_data(4, data, 10, 0, 7), 0);
    EXPECT_EQ(mbmDBG_dump_pending(4, 7), 14); // 4-byte size prefix
    EXPECT_EQ(mbmDBG_dump_data(4, data, 10, 1, 7), 0);
    EXPECT_EQ(mbmDBG_dump_pending(4, 7), -1); // flushed
    // Bigger than a slot: collected in pieces, never past the slot.
    std::vector<uint8_t> big(70000, 0xAB);
    mbmDBG_dump_mask(0x1);
    EXPECT_EQ(mbmDBG_dump_data(1, big.data(), static_cast<int>(big.size()), 0, 0), 0);
    // 8560 bytes are left pending after one full piece of 61440. No 4 bytes are added for this
    // kind, unlike kind 4 above.
    EXPECT_EQ(mbmDBG_dump_pending(1, 0), 70000 - 61440);
    mbmDBG_deinitialize();
    EXPECT_EQ(mbmDBG_dump_pending(1, 0), -1);
}

int g_printed_length;
std::string g_printed;
// Takes the place of printf for the trace. It appends, so a line printed in several calls is still
// compared as a whole.
int capture(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    g_printed_length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    g_printed += buffer;
    return g_printed_length;
}

TEST(MbmTrace, MessageArrowsAndHeaderEveryFifteenthLine)
{
    const char* names[] = {"APP", "DMC", "UPN", "NET"};
    g_printed.clear();
    // From column 0 to column 2 the arrow runs across column 1 and points right.
    MBM_printMessageTrace(names, 4, 645, 0, 2, 1, capture);
    EXPECT_EQ(g_printed, "     645  |------>|   | \n");
    g_printed.clear();
    MBM_printMessageTrace(names, 4, 7, 3, 1, 15, capture);
    EXPECT_EQ(g_printed, "         APP DMC UPN NET\n       7  |   |<------| \n");
    g_printed.clear();
    // Sender and receiver are the same column, so a star takes the place of the arrow.
    MBM_printMessageTrace(names, 4, 1, 1, 1, 2, capture);
    EXPECT_EQ(g_printed, "       1  |   *   |   | \n");
}

} // namespace
