// The bridges interface in one process: asInterface's choice between the local object and a
// proxy, the exact request bytes the proxy sends, and how it reads replies, good and broken.
// A recording binder object stands in for the service.
#include "IBridgesService.h"
#include "zjx/testing/log_capture.h"

#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace android;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Answers every call with canned reply bytes and a canned status, keeping what it was sent.
class RecordingBinder : public BBinder {
public:
    uint32_t code = 0;
    uint32_t flags = 0;
    Bytes request;
    Bytes replyBytes;
    status_t result = NO_ERROR;

protected:
    status_t onTransact(uint32_t c, const Parcel& data, Parcel* reply, uint32_t f) override
    {
        code = c;
        flags = f;
        request.assign(data.data(), data.data() + data.dataSize());
        if (!replyBytes.empty()) {
            reply->write(replyBytes.data(), replyBytes.size());
        }
        return result;
    }
};

class LocalService : public BnInterface<IBridgesService> {
public:
    const char* sendCommand(const char*) override { return "local"; }
};

void appendInt32(Bytes* out, std::int32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out->push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
    }
}

// A String16 as it stands on the wire: length, UTF-16LE units, a 0 unit, zero padding.
void appendString16(Bytes* out, const std::u16string& text)
{
    appendInt32(out, static_cast<std::int32_t>(text.size()));
    for (char16_t unit : text) {
        out->push_back(static_cast<std::uint8_t>(unit));
        out->push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    out->insert(out->end(), {0, 0});
    while (out->size() % 4 != 0) {
        out->push_back(0);
    }
}

TEST(IBridgesService, DescriptorAndAsInterface)
{
    EXPECT_EQ(String16("com.zjx.bridges.IBridgesService"), IBridgesService::descriptor);

    EXPECT_EQ(nullptr, IBridgesService::asInterface(nullptr).get());

    sp<LocalService> local = new LocalService();
    EXPECT_EQ(local.get(), IBridgesService::asInterface(local).get());

    sp<RecordingBinder> remote = new RecordingBinder();
    sp<IBridgesService> proxy = IBridgesService::asInterface(remote);
    ASSERT_NE(nullptr, proxy.get());
    EXPECT_NE(nullptr, dynamic_cast<BpBridgesService*>(proxy.get()));
    EXPECT_EQ(IBridgesService::descriptor, proxy->getInterfaceDescriptor());
    EXPECT_EQ(remote.get(), IInterface::asBinder(proxy).get());
}

TEST(IBridgesService, RequestIsTokenThenCommandAsUtf16)
{
    // The command "ok" after the token: length 2, 'o' 'k', the 0 unit, two bytes of padding.
    const Bytes okCommand = {2, 0, 0, 0, 'o', 0, 'k', 0, 0, 0, 0, 0};

    struct Case {
        const char* command;
        std::u16string units;
    };
    for (const Case& c : {Case{"ok", u"ok"}, Case{"", u""}, Case{"a", u"a"}, Case{"abc", u"abc"},
             Case{"readDir /data", u"readDir /data"},
             Case{"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", u"\u00e9\u4e2d\U0001F600"}}) {
        sp<RecordingBinder> remote = new RecordingBinder();
        IBridgesService::asInterface(remote)->sendCommand(c.command);

        EXPECT_EQ(1u, remote->code);
        EXPECT_EQ(0u, remote->flags);
        Bytes expected;
        appendString16(&expected, u"com.zjx.bridges.IBridgesService");
        appendString16(&expected, c.units);
        // The first word is binder's strict-mode policy; the rest is ours.
        ASSERT_EQ(expected.size() + 4, remote->request.size()) << c.command;
        EXPECT_EQ(expected, Bytes(remote->request.begin() + 4, remote->request.end())) << c.command;
        if (std::string(c.command) == "ok") {
            EXPECT_EQ(okCommand, Bytes(remote->request.end() - 12, remote->request.end()));
        }
    }
}

TEST(IBridgesService, ReplyIsStatusWordThenString)
{
    struct Case {
        const char* what;
        Bytes reply;
        status_t result;
        const char* expected;
    };
    Bytes ok;
    appendInt32(&ok, 0);
    appendString16(&ok, u"ok");
    Bytes okWithStatus;
    appendInt32(&okWithStatus, -1); // the status word is not looked at
    appendString16(&okWithStatus, u"ok");
    Bytes wide;
    appendInt32(&wide, 0);
    appendString16(&wide, u"\u00e9\u4e2d\U0001F600");
    Bytes empty;
    appendInt32(&empty, 0);
    appendString16(&empty, u"");
    Bytes nullString;
    appendInt32(&nullString, 0);
    appendInt32(&nullString, -1);
    Bytes statusOnly;
    appendInt32(&statusOnly, 0);
    Bytes overlong; // claims more units than the parcel holds
    appendInt32(&overlong, 0);
    appendInt32(&overlong, 1000);
    overlong.insert(overlong.end(), {'o', 0, 'k', 0});

    for (const Case& c : {
             Case{"ok", ok, NO_ERROR, "ok"},
             Case{"status word ignored", okWithStatus, NO_ERROR, "ok"},
             Case{"non-ASCII reply", wide, NO_ERROR, "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
             Case{"empty string", empty, NO_ERROR, ""},
             Case{"null string", nullString, NO_ERROR, ""},
             Case{"status word only", statusOnly, NO_ERROR, ""},
             Case{"empty reply parcel", Bytes{}, NO_ERROR, ""},
             Case{"string past the end", overlong, NO_ERROR, ""},
             Case{"dead service", Bytes{}, DEAD_OBJECT, ""},
             Case{"failed call with reply bytes", ok, UNKNOWN_TRANSACTION, ""},
         }) {
        sp<RecordingBinder> remote = new RecordingBinder();
        remote->replyBytes = c.reply;
        remote->result = c.result;
        const char* reply = IBridgesService::asInterface(remote)->sendCommand("cmd");
        ASSERT_NE(nullptr, reply) << c.what;
        EXPECT_STREQ(c.expected, reply) << c.what;
    }
}

TEST(IBridgesService, ProxyLogsTheCommandAndTheReplyWithItsLength)
{
    sp<RecordingBinder> remote = new RecordingBinder();
    appendInt32(&remote->replyBytes, 0);
    appendString16(&remote->replyBytes, u"ok");
    zjx::testing::LogCapture log;
    EXPECT_STREQ("ok", IBridgesService::asInterface(remote)->sendCommand("getGrelkFlag"));
    EXPECT_EQ(
        (std::vector<zjx::testing::LogLine>{
            {ANDROID_LOG_DEBUG, "IBridgesService", "BridgesService:sendCommand1(getGrelkFlag)"},
            {ANDROID_LOG_DEBUG, "IBridgesService",
                "BridgesService:sendCommand2(getGrelkFlag): return_string[2][ok]"},
        }),
        log.withTag("IBridgesService"));
}

} // namespace
