// The radio layer's pieces without threads: the channel configuration file against the
// built-in fallback, the request table, the payload copies (deep, zeroed on release, short
// payloads refused) and the error completion.
#include "ril_channels.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_request_copy.h"
#include "ril_request_table.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A configuration file with the given text in a folder of its own.
class TempFile {
public:
    explicit TempFile(const std::string& text) : path_(dir_.write("ipc_channels.config", text)) {}
    const char* path() const { return path_.c_str(); }

private:
    // Must stay declared before path_: members are initialised in declaration order, and path_ is
    // made by a call on dir_.
    zjx::testing::ScratchDir dir_{"ril_core_test"};
    std::string path_;
};

// Gives four DLCs in order of appearance: dlc0 is 0, the plain dlc1 is 1 for both of its groups,
// "dlc2,30" is 2 and "dlc1,31" is 3.
const char kGoodConfig[] = "[MUX]\n"
                           "MUX_27010 = /dev/ttyMUX\n"
                           "[RIL_BASE]\n"
                           "IPC_GROUP_UNSOLICITED = /dev/dlc0\n"
                           "IPC_GROUP_SIM = /dev/dlc1\n"
                           "IPC_GROUP_ME_CONTROL_AND_STATUS = /dev/dlc1\n"
                           "IPC_GROUP_DATACALL_CONTROL_1 = /dev/dlc2,30\n"
                           "IPC_GROUP_DATACALL_DATA_1 = /dev/dlc1,31\n"
                           "NET_DEV_NAME = rmnet%d\n"
                           "[VT_CHANNEL]\n"
                           "VT_CONTROL = ctl,7\n"
                           "VT_DATA = data,14\n";

TEST(ChannelConfigTest, ReadsGroupsSharedPathsAndChannelNumbers)
{
    TempFile file(kGoodConfig);
    // The result goes into state shared by the whole process, which the getters below read, so the
    // read has to come first.
    ASSERT_EQ(0, readChannelConfig(file.path()));
    EXPECT_STREQ("/dev/ttyMUX", getMuxDevicePath());
    // Two group keys with the same plain path share a DLC; a value with a channel number never
    // matches an earlier path.
    EXPECT_EQ(4, getMaxDlcChannel());
    EXPECT_EQ(0, getDlcForGroup(IPC_GROUP_UNSOLICITED));
    EXPECT_EQ(1, getDlcForGroup(IPC_GROUP_SIM));
    EXPECT_EQ(1, getDlcGroupMeControlStatus());
    EXPECT_EQ(2, getChannelInfo(1));
    EXPECT_EQ(3, getDlcForGroup(IPC_GROUP_DATACALL_DATA_1));
    // A group that the file does not name has no DLC.
    EXPECT_EQ(-1, getDlcForGroup(IPC_GROUP_CALL_CONTROL));
    // The channel number is split off the path, so DLC 3 carries the same path text as DLC 1
    // although they are separate entries.
    EXPECT_STREQ("/dev/dlc1", getDlcDevicePath(3));
    // Index 0 stands for the data-call keys ending in _1.
    EXPECT_EQ(30, getCtrlChannel(0));
    EXPECT_EQ(31, getDataChannel(0));
    EXPECT_EQ(7, getVtControlChannel());
    EXPECT_EQ(14, getVtDataChannel());
    EXPECT_STREQ("rmnet%d", getNetDevName());
    // The control DLC of a data call counts as an MPDP channel but not as a data channel; only DLC
    // 3, from the DATA key, is the latter.
    EXPECT_EQ(1, isMPDPChannel(2));
    EXPECT_EQ(0, isMPDPDataChannel(2));
    EXPECT_EQ(1, isMPDPDataChannel(3));
    // Reading the configuration opens no device.
    EXPECT_EQ(-1, getDlcFd(0));
}

TEST(ChannelConfigTest, BadFilesFailTheRead)
{
    const std::string ril = "[RIL_BASE]\nIPC_GROUP_SIM = /dev/a\nIPC_GROUP_DATACALL_DATA_1 = "
                            "/dev/b,21\n";
    const std::string vt = "[VT_CHANNEL]\nVT_CONTROL = a,5\nVT_DATA = b,12\n";
    struct Case {
        const char* what;
        std::string text;
    };
    // Each text breaks one rule and is otherwise complete. In the last case "VT_DATA = b" has no
    // number after a comma, which counts as zero and is refused.
    const Case cases[] = {
        {"MUX section starting with another key", "[MUX]\nOTHER = x\n" + ril + vt},
        {"no RIL_BASE", "[MUX]\nMUX_27010 = /dev/m\n" + vt},
        {"unknown key", ril + "IPC_GROUP_NOPE = /dev/c\n" + vt},
        {"comma in a non data-call group", ril + "IPC_GROUP_SMS = /dev/c,4\n" + vt},
        {"no data-call channel number", "[RIL_BASE]\nIPC_GROUP_SIM = /dev/a\n" + vt},
        {"no VT_CHANNEL", ril},
        {"VT number zero", ril + "[VT_CHANNEL]\nVT_CONTROL = a,5\nVT_DATA = b\n"},
    };
    for (const Case& c : cases) {
        TempFile file(c.text);
        EXPECT_EQ(-1, readChannelConfig(file.path())) << c.what;
    }
    // The same parts without a fault are accepted, even with no MUX section at all. The count of
    // 2, for /dev/a and "/dev/b,21", also shows that the failed reads before it left no DLCs
    // behind to add to.
    TempFile good(ril + vt);
    EXPECT_EQ(0, readChannelConfig(good.path()));
    EXPECT_EQ(2, getMaxDlcChannel());
}

TEST(ChannelConfigTest, BuiltInSettingsReplaceAPartialRead)
{
    // The mux path and one group are valid, but the data-call number and the VT section are
    // absent, so the read fails after it has seen usable values. The built-in settings must
    // replace those too.
    TempFile file("[MUX]\nMUX_27010 = /dev/partial\n[RIL_BASE]\nIPC_GROUP_SIM = /dev/x\n");
    ASSERT_EQ(-1, readChannelConfig(file.path()));
    setDefaultSettings();
    EXPECT_EQ(20, getMaxDlcChannel());
    EXPECT_STREQ("/dev/ttyspi0", getMuxDevicePath());
    EXPECT_STREQ("/dev/pts1", getDlcDevicePath(0));
    EXPECT_STREQ("/dev/pts28", getDlcDevicePath(10));
    EXPECT_STREQ("/dev/pts29", getDlcDevicePath(19));
    // Indexed by group number. Group 10 shares DLC 1 with group 1, so from group 11 on the DLC is
    // one less than the group: group 11 is on DLC 10 and group 19 on DLC 18. DLC 19 has a path but
    // no group. If IPC_GROUP_COUNT grows, add entries here, since elements left out become 0 and
    // not -1.
    const int expected[IPC_GROUP_COUNT] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  1,
                                           10, 11, 12, 13, 14, 15, 16, 17, 18, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    for (int group = 0; group < IPC_GROUP_COUNT; group++) {
        EXPECT_EQ(expected[group], getDlcForGroup(group)) << group;
    }
    EXPECT_EQ(5, getVtControlChannel());
    EXPECT_EQ(12, getVtDataChannel());
    EXPECT_EQ(26, getCtrlChannel(3));
    EXPECT_EQ(27, getDataChannel(3));
    EXPECT_EQ(1, isMPDPDataChannel(15));
    EXPECT_EQ(0, isMPDPDataChannel(14));
    EXPECT_EQ(0, isMPDPDataChannel(19));
}

// The table is indexed by request number, so a row inserted or dropped in the middle would send
// every later request to the wrong group and handler. The samples pin single rows, and the loop
// checks a rule on the whole table.
TEST(RequestTableTest, EveryRowCarriesItsNumberAndItsGroup)
{
    EXPECT_EQ(0, checkRequestTable());
    struct Row {
        int request;
        int group;
        bool handler;
    };
    // Request number, group, and whether a handler is set. The two are independent: 56 has group
    // 12 but no handler, and 58 has neither. Request 23, RADIO_POWER, is in group 10, which the
    // built-in settings put on DLC 1.
    const Row rows[] = {{1, 2, true},    {23, 10, true},   {56, 12, false}, {58, -1, false},
                        {59, 2, false},   {219, -1, false}, {305, -1, false}, {326, 1, false},
                        {338, 1, false},  {339, 11, false}};
    for (const Row& row : rows) {
        EXPECT_EQ(row.group, s_DLCChannelsMapping[row.request].group) << row.request;
        EXPECT_EQ(row.handler, s_DLCChannelsMapping[row.request].handler != nullptr)
            << row.request;
    }
    for (int request = 1; request <= RIL_REQUEST_LAST; request++) {
        const RequestDispatchEntry& entry = s_DLCChannelsMapping[request];
        // A row that can be queued can have its payload released.
        EXPECT_EQ(entry.copy != nullptr, entry.cleanup != nullptr) << request;
        // With the check above, a row that has a group needs both functions; a row with group -1
        // may have neither.
        if (entry.group >= 0) {
            EXPECT_NE(nullptr, entry.copy) << request;
        }
    }
    EXPECT_STREQ("RADIO_POWER", requestToString(23));
    EXPECT_STREQ("requestZjxHiddenMenuSendCommand", requestToString(339));
    // One past the last named request: the lookup must answer with a fixed text and not read
    // beyond the table.
    EXPECT_STREQ("UNKNOWN", requestToString(340));
}

// Native layouts of the daemon's records, as the daemon builds them.
struct CallForward {
    // Order and types must match the record that the copy function reads, because only a raw
    // pointer and a size are passed. With 8-byte pointers the four ints fill 16 bytes, so number
    // follows without padding.
    int32_t status, reason, serviceClass, toa;
    const char* number;
    int32_t timeSeconds;
};
// With 8-byte pointers the compiler puts 4 bytes of padding after clir so that uusInfo is aligned.
struct Dial {
    const char* address;
    int32_t clir;
    const void* uusInfo;
};
// count is the number of int32_t elements behind values, so the two must agree.
struct EnterDataState {
    const char* text;
    int32_t count;
    const int32_t* values;
};

TEST(RequestCopyTest, CopiesAreDeepAndIndependentOfTheDaemonsBuffer)
{
    std::string number = "+4912345";
    CallForward forward = {1, 2, 3, 145, number.c_str(), 20};
    // The size is that of the record alone; the strings it points to are not counted in it.
    auto* copy = static_cast<CallForward*>(copyRequestCallForward(&forward, sizeof(forward)));
    ASSERT_NE(nullptr, copy);
    // Eight characters replace eight, so the text is overwritten in the same buffer. A copy that
    // had only kept the pointer would now read the X's.
    number.assign("XXXXXXXX");
    EXPECT_STREQ("+4912345", copy->number);
    EXPECT_EQ(145, copy->toa);
    EXPECT_EQ(20, copy->timeSeconds);
    // The cleanup gets the same size as the copy did.
    cleanupCallForward(copy, sizeof(forward));

    forward.number = "";
    copy = static_cast<CallForward*>(copyRequestCallForward(&forward, sizeof(forward)));
    ASSERT_NE(nullptr, copy);
    // An empty string arrives as null, so whoever reads the copy cannot tell an empty number from
    // a missing one and has to handle null.
    EXPECT_EQ(nullptr, copy->number);
    cleanupCallForward(copy, sizeof(forward));

    const uint8_t uus[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Dial dial = {"0800", 2, uus};
    auto* dialCopy = static_cast<Dial*>(copyRequestDial(&dial, sizeof(dial)));
    ASSERT_NE(nullptr, dialCopy);
    // Comparing the addresses is needed: equal text alone would also hold for a copy that shared
    // the pointer.
    EXPECT_NE(dial.address, dialCopy->address);
    EXPECT_STREQ("0800", dialCopy->address);
    EXPECT_EQ(2, dialCopy->clir);
    ASSERT_NE(nullptr, dialCopy->uusInfo);
    EXPECT_EQ(0, memcmp(uus, dialCopy->uusInfo, sizeof(uus)));
    cleanupDial(dialCopy, sizeof(dial));

    const int32_t values[3] = {7, 8, 9};
    EnterDataState state = {"ppp", 3, values};
    auto* stateCopy =
        static_cast<EnterDataState*>(copyRequestZjxEnterDataState(&state, sizeof(state)));
    ASSERT_NE(nullptr, stateCopy);
    EXPECT_NE(values, stateCopy->values);
    // The last of the three elements, which a copy that stopped short of count would miss.
    EXPECT_EQ(9, stateCopy->values[2]);
    cleanupZjxEnterDataState(stateCopy, sizeof(state));

    const char* strings[3] = {"1234", nullptr, "x"};
    // The element count comes from the size in bytes: three pointers here. A null element keeps
    // its place, so the strings after it do not move up.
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
    // With 8-byte pointers: two ints take 8 bytes, seven strings 56, the two Qos pointers 16 and
    // the list 64, which makes 144. A build with another pointer size stops here.
    static_assert(sizeof(DataCall) == 144, "native data-call record");
    Qos qos = {{1, 2, 3, 4, 5, 6, 7}, "x", nullptr, {8, 9, 10, 11, 12}};
    // "l3" stands behind the null at index 2 on purpose, to show whether the copy goes on past the
    // end of the list.
    DataCall call = {1, 2, {"a", "b", "c", "d", "e", "f", "g"}, &qos, nullptr,
                     {"l0", "l1", nullptr, "l3", nullptr, nullptr, nullptr, nullptr}};
    // The library's own idea of the record size must equal the local struct, or the copy would
    // refuse the payload or read the wrong fields.
    EXPECT_EQ(sizeof(DataCall), requestRecordSize("ZjxDataCall"));
    auto* copy = static_cast<DataCall*>(copyRequestZjxDataCall(&call, sizeof(call)));
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("g", copy->s[6]);
    ASSERT_NE(nullptr, copy->requested);
    EXPECT_NE(&qos, copy->requested);
    EXPECT_STREQ("x", copy->requested->a);
    EXPECT_EQ(12, copy->requested->w[4]);
    // An absent Qos record stays null and is not turned into an empty one.
    EXPECT_EQ(nullptr, copy->minimum);
    EXPECT_STREQ("l1", copy->list[1]);
    // Null although the source holds "l3": entries behind the first null are not carried over.
    EXPECT_EQ(nullptr, copy->list[3]);
    cleanupZjxDataCall(copy, sizeof(call));
}

TEST(RequestCopyTest, NullEmptyAndShortPayloadsGiveNoCopy)
{
    int32_t word = 5;
    EXPECT_EQ(nullptr, copyRequestInts(nullptr, 4));
    EXPECT_EQ(nullptr, copyRequestInts(&word, 0));
    // Four bytes are less than the record needs, so the copy must refuse them before it reads a
    // field beyond the word.
    EXPECT_EQ(nullptr, copyRequestSIM_IO(&word, sizeof(word)));
    EXPECT_EQ(nullptr, copyRequestCdmaSms(&word, sizeof(word)));
    // With 8-byte pointers, four bytes do not hold even one string pointer.
    EXPECT_EQ(nullptr, copyRequestStrings(&word, sizeof(word)));
    // Cleanups accept what the copies hand out on failure.
    cleanupSIM_IO(nullptr, 0);
    // The size claims that there is something to release, so the pointer has to be tested before
    // the size is used.
    cleanupStrings(nullptr, 8);
    cleanupInts(nullptr, 4);
    // The void copy hands the data on and releases nothing.
    EXPECT_EQ(&word, copyRequestVoid(&word, sizeof(word)));
    cleanupVoid(&word, sizeof(word));
    // The payload was not cleared either, which matters because it still belongs to the caller.
    EXPECT_EQ(5, word);
}

struct Completion {
    RIL_Token token;
    RIL_Errno error;
};
// Filled by recordCompletion in call order. It needs no lock, as the completions arrive on the
// test's own thread, inside the call that reports the error.
std::vector<Completion> s_completions;

void recordCompletion(RIL_Token t, RIL_Errno e, void*, size_t)
{
    s_completions.push_back({t, e});
}
void ignoreUnsolicited(int, const void*, size_t) {}
void ignoreTimed(RIL_TimedCallback, void*, const struct timeval*) {}

TEST(RequestErrorTest, TimeoutCompletesWithSeventeenOthersWithGenericFailure)
{
    static const RIL_Env env = {recordCompletion, ignoreUnsolicited, ignoreTimed};
    setRilEnv(&env);
    s_completions.clear();
    // Only the addresses are used, as four distinct tokens; the values are never read.
    int tokens[4];
    const int errors[4] = {-4, -1, -3, RIL_E_GENERIC_FAILURE};
    for (int i = 0; i < 4; i++) {
        OnRILRequestProcessingError(&tokens[i], errors[i]);
    }
    // Taken out before the first ASSERT, which returns from the test on failure and would
    // otherwise leave the recorder installed for later tests.
    setRilEnv(nullptr);
    ASSERT_EQ(4u, s_completions.size());
    EXPECT_EQ(&tokens[0], s_completions[0].token);
    // Only -4, the first entry, becomes 17. The loop below expects the generic failure for -1, for
    // -3 and for a code that already is the generic failure.
    EXPECT_EQ(17, s_completions[0].error);
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(&tokens[i], s_completions[i].token);
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, s_completions[i].error);
    }
}

} // namespace
