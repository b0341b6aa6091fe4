// The request table: every row carries its own number and its channel group, and the names the
// log uses.
#include "ril_request_table.h"

#include "ril_callset.h"
#include "ril_device.h"
#include "ril_packet.h"
#include "ril_request_copy.h"
#include "ril_simfile.h"
#include "ril_smsset.h"
#include "ril_ss.h"
#include "ril_stk.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RequestTableTest, EveryRowCarriesItsNumberAndItsGroup)
{
    EXPECT_EQ(0, checkRequestTable());
    struct Row {
        int request;
        int group;
        bool handler;
    };
    const Row rows[]
        = {{1, 2, true}, {23, 10, true}, {56, 12, false}, {58, -1, false}, {59, 2, false},
            {219, -1, false}, {305, -1, false}, {326, 1, true}, {338, 1, false}, {339, 11, true}};
    for (const Row& row : rows) {
        EXPECT_EQ(row.group, s_DLCChannelsMapping[row.request].group) << row.request;
        EXPECT_EQ(row.handler, s_DLCChannelsMapping[row.request].handler != nullptr) << row.request;
    }
    // Every row with a group has its handler, but the four that answer a generic failure.
    for (int request = 1; request <= RIL_REQUEST_LAST; request++) {
        const RequestDispatchEntry& entry = s_DLCChannelsMapping[request];
        bool withoutHandler = request == 56 || request == 59 || request == 91 || request == 338;
        EXPECT_EQ(entry.group >= 0 && !withoutHandler, entry.handler != nullptr) << request;
        // A row that can be queued can have its payload released.
        EXPECT_EQ(entry.copy != nullptr, entry.cleanup != nullptr) << request;
        if (entry.group >= 0) {
            EXPECT_NE(nullptr, entry.copy) << request;
        }
    }
    EXPECT_STREQ("RADIO_POWER", requestToString(23));
    EXPECT_STREQ("requestZjxHiddenMenuSendCommand", requestToString(339));
    EXPECT_STREQ("UNKNOWN", requestToString(340));
}

// The handlers read the copies through their own records: each record has the size of the copy
// its row makes.
TEST(RequestTableTest, HandlerRecordsMatchTheirCopies)
{
    struct Record {
        const char* copy;
        size_t size;
    } records[] = {
        {"SIM_IO", sizeof(ZjxSimIo)},
        {"ZjxRestrictedUiccIo", sizeof(ZjxRestrictedUiccIo)},
        {"SmsWrite", sizeof(ZjxSmsWriteArgs)},
        {"ZjxPhonebookEntry", sizeof(ZjxPhonebookEntry)},
        {"ZjxUiccLogicalChannelAccess", sizeof(ZjxUiccChannelAccess)},
        {"CallForward", sizeof(ZjxCallForwardInfo)},
        {"SCB", sizeof(ZjxBroadcastSelection)},
        {"ZjxServiceCenterAddr", sizeof(ZjxServiceCenter)},
        {"ZjxPacketFilter", sizeof(ZjxPacketFilter)},
        {"Alarm", sizeof(ZjxAlarm)},
        {"ZjxVoiceMailNumber", sizeof(ZjxVoiceMailNumber)},
        {"IntString", sizeof(RIL_Zjx_UsimLibAuthResult)},
    };
    for (const Record& r : records) {
        EXPECT_EQ(requestRecordSize(r.copy), r.size) << r.copy;
    }
    EXPECT_EQ(4 * sizeof(int), sizeof(ZjxTextModeParameters));
    EXPECT_EQ(copyRequestZjxTextModeParameters, s_DLCChannelsMapping[177].copy);
}

} // namespace
