// The channel configuration file against the built-in fallback: groups, shared paths and
// channel numbers read, bad files refused, a partial read replaced by the built-in settings.
#include "ril_channels.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A configuration file with the given text in a folder of its own.
class TempFile {
public:
    // The file is written during construction, so a test needs the object alive while it reads
    // path(). The initialiser calls dir_.write, which works because dir_ is declared before path_
    // and members are built in declaration order.
    explicit TempFile(const std::string& text) : path_(dir_.write("ipc_channels.config", text)) { }
    const char* path() const { return path_.c_str(); }

private:
    zjx::testing::ScratchDir dir_{"ril_core_test"};
    std::string path_;
};

// Paths become DLC numbers in the order they first appear: /dev/dlc0 is 0, /dev/dlc1 is 1 for both
// the SIM and the ME control group, /dev/dlc2,30 is 2, and /dev/dlc1,31 is 3 although its path was
// seen before.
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
    // A group the file does not name answers -1, while the read as a whole still succeeds.
    EXPECT_EQ(-1, getDlcForGroup(IPC_GROUP_CALL_CONTROL));
    // The path comes back without its channel number: the ",31" is split off and answered by
    // getDataChannel(0), whose index 0 stands for the keys ending in _1.
    EXPECT_STREQ("/dev/dlc1", getDlcDevicePath(3));
    EXPECT_EQ(30, getCtrlChannel(0));
    EXPECT_EQ(31, getDataChannel(0));
    EXPECT_EQ(7, getVtControlChannel());
    EXPECT_EQ(14, getVtDataChannel());
    // The %d stays in the stored name, so expanding it is left to whoever asks for it.
    EXPECT_STREQ("rmnet%d", getNetDevName());
    EXPECT_EQ(1, isMPDPChannel(2));
    EXPECT_EQ(0, isMPDPDataChannel(2));
    EXPECT_EQ(1, isMPDPDataChannel(3));
    EXPECT_EQ(-1, getDlcFd(0));
}

TEST(ChannelConfigTest, BadFilesFailTheRead)
{
    // ril and vt together form a valid file, as the read at the end proves, so each case fails for
    // the one thing it changes. That file also shows that [MUX] may be left out.
    const std::string ril = "[RIL_BASE]\nIPC_GROUP_SIM = /dev/a\nIPC_GROUP_DATACALL_DATA_1 = "
                            "/dev/b,21\n";
    const std::string vt = "[VT_CHANNEL]\nVT_CONTROL = a,5\nVT_DATA = b,12\n";
    struct Case {
        const char* what;
        std::string text;
    };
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
    TempFile good(ril + vt);
    EXPECT_EQ(0, readChannelConfig(good.path()));
    // The count is 2, for /dev/a and /dev/b, although seven failed reads came before it in the
    // same process, so a new read must not add to what a failed one left.
    EXPECT_EQ(2, getMaxDlcChannel());
}

TEST(ChannelConfigTest, BuiltInSettingsReplaceAPartialRead)
{
    // The sections are sound but end too early, without a data-call number or [VT_CHANNEL], so the
    // read fails after it has met a MUX path and a group. None of that may survive
    // setDefaultSettings.
    TempFile file("[MUX]\nMUX_27010 = /dev/partial\n[RIL_BASE]\nIPC_GROUP_SIM = /dev/x\n");
    ASSERT_EQ(-1, readChannelConfig(file.path()));
    setDefaultSettings();
    EXPECT_EQ(20, getMaxDlcChannel());
    EXPECT_STREQ("/dev/ttyspi0", getMuxDevicePath());
    EXPECT_STREQ("/dev/pts1", getDlcDevicePath(0));
    EXPECT_STREQ("/dev/pts28", getDlcDevicePath(10));
    EXPECT_STREQ("/dev/pts29", getDlcDevicePath(19));
    // Group 10 shares DLC 1 with group 1, so from group 11 on the DLC number is one behind the
    // group: 11 gives 10 and 19 gives 18. No group leads to DLC 19, though it has a path.
    const int expected[IPC_GROUP_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 10, 11, 12, 13, 14, 15,
        16, 17, 18, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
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

} // namespace
