// The dispatcher's copies of the daemon's request payloads: deep and independent of the
// daemon's buffer, zeroed on release, none for null, empty or short payloads.
#include "ril_request_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <telephony/ril.h>
#include <vector>

namespace {

// Native layouts of the daemon's records, as the daemon builds them.
struct CallForward {
    // On a 64-bit host the four words take 16 bytes, the pointer 8 and the time 4, padded to 32,
    // so sizeof covers the tail padding as well.
    int32_t status, reason, serviceClass, toa;
    const char* number;
    int32_t timeSeconds;
};
struct Dial {
    const char* address;
    int32_t clir;
    const void* uusInfo;
};
struct EnterDataState {
    // count gives the number of words behind values; the record itself carries no other length for
    // them.
    const char* text;
    int32_t count;
    const int32_t* values;
};

TEST(RequestCopyTest, CopiesAreDeepAndIndependentOfTheDaemonsBuffer)
{
    std::string number = "+4912345";
    CallForward forward = {1, 2, 3, 145, number.c_str(), 20};
    auto* copy = static_cast<CallForward*>(copyRequestCallForward(&forward, sizeof(forward)));
    ASSERT_NE(nullptr, copy);
    // The source text is overwritten after the copy, so a copy that had kept the daemon's pointer
    // would fail the next check.
    number.assign("XXXXXXXX");
    EXPECT_STREQ("+4912345", copy->number);
    EXPECT_EQ(145, copy->toa);
    EXPECT_EQ(20, copy->timeSeconds);
    cleanupCallForward(copy, sizeof(forward));

    // An empty string is not copied as an empty string: the field becomes null, which code reading
    // the copy has to expect.
    forward.number = "";
    copy = static_cast<CallForward*>(copyRequestCallForward(&forward, sizeof(forward)));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(nullptr, copy->number);
    cleanupCallForward(copy, sizeof(forward));

    const uint8_t uus[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // uusInfo is an untyped pointer, and the check covers the 16 bytes behind it, not just the
    // pointer value.
    Dial dial = {"0800", 2, uus};
    auto* dialCopy = static_cast<Dial*>(copyRequestDial(&dial, sizeof(dial)));
    ASSERT_NE(nullptr, dialCopy);
    EXPECT_NE(dial.address, dialCopy->address);
    EXPECT_STREQ("0800", dialCopy->address);
    EXPECT_EQ(2, dialCopy->clir);
    ASSERT_NE(nullptr, dialCopy->uusInfo);
    EXPECT_EQ(0, memcmp(uus, dialCopy->uusInfo, sizeof(uus)));
    cleanupDial(dialCopy, sizeof(dial));

    const int32_t values[3] = {7, 8, 9};
    EnterDataState state = {"ppp", 3, values};
    auto* stateCopy
        = static_cast<EnterDataState*>(copyRequestZjxEnterDataState(&state, sizeof(state)));
    ASSERT_NE(nullptr, stateCopy);
    EXPECT_NE(values, stateCopy->values);
    EXPECT_EQ(9, stateCopy->values[2]);
    cleanupZjxEnterDataState(stateCopy, sizeof(state));

    // The element count comes from the payload length: three pointers make 24 bytes on a 64-bit
    // host. A null element stays null and does not end the array, unlike in the data-call list.
    const char* strings[3] = {"1234", nullptr, "x"};
    auto** stringsCopy = static_cast<char**>(copyRequestStrings(strings, sizeof(strings)));
    ASSERT_NE(nullptr, stringsCopy);
    EXPECT_STREQ("1234", stringsCopy[0]);
    EXPECT_EQ(nullptr, stringsCopy[1]);
    EXPECT_STREQ("x", stringsCopy[2]);
    cleanupStrings(stringsCopy, sizeof(strings));

    // A string whose length leaves out the terminator still comes back terminated.
    char text[4] = {'a', 'b', 'c', 'd'};
    auto* textCopy = static_cast<char*>(copyRequestString(text, sizeof(text)));
    ASSERT_NE(nullptr, textCopy);
    EXPECT_STREQ("abcd", textCopy);
    cleanupString(textCopy, sizeof(text));
}

TEST(RequestCopyTest, DataCallListEndsAtItsFirstNull)
{
    // With 8-byte pointers the seven words are padded to 32 bytes, the two pointers end at 48 and
    // the last five words bring the record to 72 with its tail padding.
    struct Qos {
        int32_t v[7];
        const char* a;
        const char* b;
        int32_t w[5];
    };
    struct DataCall {
        int32_t a, b;
        const char* s[7];
        const Qos* requested;
        const Qos* minimum;
        const char* list[8];
    };
    // Two words, seven strings, two record pointers and eight list entries make 8 + 56 + 16 + 64 =
    // 144 bytes, which holds only with 8-byte pointers.
    static_assert(sizeof(DataCall) == 144, "native data-call record");
    Qos qos = {{1, 2, 3, 4, 5, 6, 7}, "x", nullptr, {8, 9, 10, 11, 12}};
    // "l3" stands behind a null on purpose: the copy stops at index 2, so list[3] must come back
    // null although the source has text there.
    DataCall call = {1, 2, {"a", "b", "c", "d", "e", "f", "g"}, &qos, nullptr,
        {"l0", "l1", nullptr, "l3", nullptr, nullptr, nullptr, nullptr}};
    EXPECT_EQ(sizeof(DataCall), requestRecordSize("ZjxDataCall"));
    auto* copy = static_cast<DataCall*>(copyRequestZjxDataCall(&call, sizeof(call)));
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("g", copy->s[6]);
    ASSERT_NE(nullptr, copy->requested);
    EXPECT_NE(&qos, copy->requested);
    EXPECT_STREQ("x", copy->requested->a);
    EXPECT_EQ(12, copy->requested->w[4]);
    // A null nested record stays null instead of becoming an empty one.
    EXPECT_EQ(nullptr, copy->minimum);
    EXPECT_STREQ("l1", copy->list[1]);
    EXPECT_EQ(nullptr, copy->list[3]);
    cleanupZjxDataCall(copy, sizeof(call));
}

TEST(RequestCopyTest, NullEmptyAndShortPayloadsGiveNoCopy)
{
    int32_t word = 5;
    EXPECT_EQ(nullptr, copyRequestInts(nullptr, 4));
    EXPECT_EQ(nullptr, copyRequestInts(&word, 0));
    // Four bytes are less than one such record, so the copy is refused before any field is read;
    // for the string array they are less than one pointer.
    EXPECT_EQ(nullptr, copyRequestSIM_IO(&word, sizeof(word)));
    EXPECT_EQ(nullptr, copyRequestCdmaSms(&word, sizeof(word)));
    EXPECT_EQ(nullptr, copyRequestStrings(&word, sizeof(word)));
    // Cleanups accept what the copies hand out on failure.
    cleanupSIM_IO(nullptr, 0);
    cleanupStrings(nullptr, 8);
    cleanupInts(nullptr, 4);
    // The void copy hands the data on and releases nothing.
    EXPECT_EQ(&word, copyRequestVoid(&word, sizeof(word)));
    // word lives on the stack, so a cleanup that freed or zeroed it would crash or fail the next
    // check.
    cleanupVoid(&word, sizeof(word));
    EXPECT_EQ(5, word);
}

} // namespace
