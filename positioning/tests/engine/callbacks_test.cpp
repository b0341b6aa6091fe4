// The callback holder: forwarding to the platform, absent callbacks, the log-sink face with its
// assertion reports, the NV write digest and the reference-frequency request names.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineTestClient.h"
#include "TpPeCallbacks.h"

namespace {

// No engine object exists at this address. It is only a non-null value to hand through, so nothing
// these tests reach may read through it.
TpEngine* const kEngine = reinterpret_cast<TpEngine*>(uintptr_t{0x1000});

// The callbacks are given as plain functions without an object, so they find the test's client
// through the static EngineTestClient::current. client_ is declared before holder_ and therefore
// outlives it.
class CallbacksTest : public ::testing::Test {
protected:
    void SetUp() override { EngineTestClient::current = &client_; }
    void TearDown() override
    {
        // Tests publish a TpLog that is local to their body and already destroyed by now, so the
        // published pointer must be cleared before anything else logs.
        TpLog::Publish(nullptr);
        EngineTestClient::current = nullptr;
    }
    EngineTestClient client_;
    TpPeCallbacks holder_{kEngine, EngineTestClient::Callbacks()};
};

TEST_F(CallbacksTest, ForwardsLogLinesOnlyWithTheLogCallback)
{
    TpLog log(holder_.GetLogSink());
    // Both masks are wide open, so only the absent log callback can explain why priority 6 is
    // reported as disabled below.
    log.SetPriorityMask(0xFF);
    log.SetFacilityMask(0xFFFFFFFF);
    TpLog::Publish(&log);
    EXPECT_FALSE(TpLog::IsEnabled(6));
    TP_LOG(6, "lost\n");
    // Without log output an assertion still ends in state report 2.
    TpLog::AssertFailed("tpmodule", 42);
    ASSERT_EQ(client_.states.size(), 1u);
    EXPECT_EQ(client_.states[0].state, TP_ENGINE_FAILURE);
    EXPECT_EQ(client_.states[0].module, "tpmodule");
    EXPECT_EQ(client_.states[0].line, 42);
    EXPECT_TRUE(client_.logLines.empty());

    // The log published earlier picks up the new callback without being published again.
    holder_.SetLog(EngineTestClient::Log);
    // The clock is set and read before the line is logged. The stamp in the expected text is its
    // last six digits: 12345678 gives 345678.
    client_.nowMs = 12345678;
    TpLog::ReadClockMs();
    TP_LOG(5, "hello %d\n", 7);
    ASSERT_EQ(client_.logLines.size(), 1u);
    EXPECT_EQ(client_.logLines[0], "$345678N hello 7\n");
    TpLog::AssertFailed("tpother", 9);
    ASSERT_EQ(client_.logLines.size(), 2u);
    EXPECT_EQ(client_.logLines[1], "Assertion failed in tpother:9\n");
    EXPECT_EQ(client_.states.back().module, "tpother");
    // The second assertion report only writes its text.
    holder_.GetLogSink()->ReportAssert2("tpx", 1, "fatal text\n");
    EXPECT_EQ(client_.logLines.back(), "fatal text\n");
    // Still the two states from the AssertFailed calls, so ReportAssert2 added none.
    EXPECT_EQ(client_.states.size(), 2u);
    // The formatted-print face is never used by the engine; reaching it is a failure report.
    va_list none{};
    holder_.GetLogSink()->VPrintf(6, "x", none);
    EXPECT_EQ(client_.states.back().module, "tppe_callbacks");
    EXPECT_EQ(client_.states.back().line, 234);
}

TEST_F(CallbacksTest, PassesTheEngineAndSkipsAbsentCallbacks)
{
    const uint8_t bytes[] = {1, 2, 3};
    holder_.WriteToChip(bytes, 3);
    EXPECT_EQ(client_.chipBytes, std::vector<uint8_t>({1, 2, 3}));
    client_.nowMs = 77;
    EXPECT_EQ(holder_.GetTimeMs(), 77u);
    // The millisecond clock reads 77 at this point, so the 0 shows that it is not used as a
    // substitute.
    EXPECT_EQ(holder_.GetTimeUs(), 0u); // no microsecond clock installed
    holder_.SetClockUs(EngineTestClient::ClockUs);
    EXPECT_EQ(holder_.GetTimeUs(), 77000u);
    holder_.ReportNextCall(250, 1); // absent: nothing
    holder_.SetNextCall(EngineTestClient::NextCallCb);
    // Only this second call is recorded, so the earlier one was dropped and not queued. The holder
    // puts a 0 between the two arguments: (250, 1) arrives as 250, 0, 1.
    holder_.ReportNextCall(250, 1);
    ASSERT_EQ(client_.nextCalls.size(), 1u);
    EXPECT_EQ(client_.nextCalls[0].ms, 250u);
    EXPECT_EQ(client_.nextCalls[0].zero, 0u);
    EXPECT_EQ(client_.nextCalls[0].pending, 1u);
    // The 7 comes from the client's callback; a holder without one answers 1, as the
    // CallbacksAbsent test shows.
    EXPECT_EQ(holder_.ReadEe(1, nullptr), 7);
    EXPECT_EQ(client_.eeReads, 1);
    EXPECT_EQ(holder_.GetAllocator(), nullptr);
    holder_.ReportFix(nullptr);
    holder_.ReportFixEvent(1, 2);
    holder_.ReportEngineData(nullptr);
    holder_.Notify(bytes, 3);
    EXPECT_TRUE(client_.notifies.empty());
    // A lambda that converts to a plain function pointer cannot capture, so it reaches these
    // through statics. holder is assigned in its own statement because a static initialiser runs
    // only once and would keep a stale address if the test were repeated.
    static TpPeCallbacks* holder = nullptr;
    static const uint8_t* seen = nullptr;
    holder = &holder_;
    holder_.SetNotify([](TpEngine* engine, uint32_t handle, uint32_t length) {
        EngineTestClient::Notify(engine, handle, length);
        // The callback receives a handle and a length, no address, so it has to resolve the handle
        // before it returns.
        seen = holder->NotifyBytes(handle);
    });
    holder_.Notify(bytes, 3);
    ASSERT_EQ(client_.notifies.size(), 1u);
    EXPECT_EQ(client_.notifies[0].second, 3u);
    // This compares addresses, not contents: the handle leads to the caller's own buffer, which
    // must stay valid for the length of the call.
    EXPECT_EQ(seen, bytes);
    EXPECT_EQ(holder_.NotifyBytes(client_.notifies[0].first), nullptr); // only during the call
}

TEST(CallbacksAbsent, EeReadAnswersOneAndSettingsSucceed)
{
    // Value-initialising the table leaves every callback null. No fixture is needed, since no call
    // can reach a client.
    TpPeCallbacks empty(kEngine, TpEngineCallbacks{});
    EXPECT_EQ(empty.ReadEe(1, nullptr), 1);
    EXPECT_EQ(empty.ConfigureSettings(nullptr), 0);
    EXPECT_EQ(empty.GetTimeMs(), 0u);
    EXPECT_EQ(empty.CbOnFreqUpdate(TP_FREQ_QUERY), 0);
}

TEST_F(CallbacksTest, NvWriteDigestsAllButTheLastByteOfEachChunk)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    const uint8_t one[] = {'z'};
    holder_.WriteNv(TP_NV_BEGIN, nullptr, 0);
    holder_.WriteNv(TP_NV_DATA, abc, 3);
    // A one-byte chunk adds nothing to the digest. "abc" gives "ab" and "z" gives nothing, so the
    // expected value is the MD5 of "ab"; dropping only the last byte of the whole stream would
    // give "abc".
    holder_.WriteNv(TP_NV_DATA, one, 1);
    holder_.WriteNv(TP_NV_END, nullptr, 0);
    uint8_t expected[16];
    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest("ab", 2, expected, &size, EVP_md5(), nullptr), 1);
    EXPECT_EQ(std::memcmp(holder_.GetNvDigest(), expected, 16), 0);
    // Every phase reaches the platform whole.
    ASSERT_EQ(client_.nvWrites.size(), 4u);
    EXPECT_EQ(client_.nvWrites[0].first, TP_NV_BEGIN);
    EXPECT_EQ(client_.nvWrites[1].second, std::vector<uint8_t>({'a', 'b', 'c'}));
    EXPECT_EQ(client_.nvWrites[3].first, TP_NV_END);
}

TEST_F(CallbacksTest, NvDigestRecordGoesToTheLogWhenCompactRecordsAreWanted)
{
    holder_.SetLog(EngineTestClient::Log);
    // The holder writes the digest record through the published log, so the log must be in place
    // with open masks before TP_NV_END.
    TpLog log(holder_.GetLogSink());
    log.SetPriorityMask(0xFF);
    log.SetFacilityMask(0xFFFFFFFF);
    TpLog::Publish(&log);
    const uint8_t abc[] = {'a', 'b', 'c'};
    holder_.WriteNv(TP_NV_BEGIN, nullptr, 0);
    holder_.WriteNv(TP_NV_DATA, abc, 3);
    holder_.WriteNv(TP_NV_END, nullptr, 0);

    // One digest line: "@^@md", the base64 length in two hex digits, line count and number
    // ("B" = 1 in the base64 alphabet), then the record in base64, ending with the digest.
    std::string line;
    // Other lines may be logged and a prefix may stand before the marker, so the search looks
    // inside each line and cuts at the marker. The last match wins.
    for (const std::string& l : client_.logLines) {
        const size_t at = l.find("@^@md");
        if (at != std::string::npos)
            line = l.substr(at);
    }
    ASSERT_FALSE(line.empty()) << client_.LogText();
    // The line ending has to go first, or it would be counted as base64 text and break the length
    // check.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // The header takes 9 characters: 5 of marker, 2 of length, 2 of line count and number. The
    // assertion also keeps the substr calls below in range.
    ASSERT_GT(line.size(), 9u) << line;
    const std::string text = line.substr(9);
    EXPECT_EQ(std::stoul(line.substr(5, 2), nullptr, 16), text.size()) << line;
    EXPECT_EQ(line.substr(7, 2), "BB") << line;
    ASSERT_EQ(text.size() % 4, 0u) << line;
    // Every 4 base64 characters decode to 3 bytes, and EVP_DecodeBlock writes that full amount
    // even when the text is padded.
    std::vector<uint8_t> decoded(text.size() / 4 * 3);
    const int got = EVP_DecodeBlock(decoded.data(),
        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    ASSERT_GE(got, 16) << line;
    size_t length = static_cast<size_t>(got);
    // EVP_DecodeBlock counts padding as decoded zero bytes, so each trailing '=' takes one off.
    // For example, 24 characters ending in "==" return 18 but hold 16 real bytes.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --length;
    uint8_t expected[16];
    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest("ab", 2, expected, &size, EVP_md5(), nullptr), 1);
    // Without this check, length - 16 could wrap around, as size_t is unsigned.
    ASSERT_GE(length, 16u);
    EXPECT_EQ(std::memcmp(decoded.data() + length - 16, expected, 16), 0) << line;
}

TEST_F(CallbacksTest, FrequencyRequestsAreNamedInTheLog)
{
    holder_.SetLog(EngineTestClient::Log);
    TpLog log(holder_.GetLogSink());
    log.SetPriorityMask(0xFF);
    log.SetFacilityMask(0xFFFFFFFF);
    TpLog::Publish(&log);
    EXPECT_EQ(holder_.CbOnFreqUpdate(TP_FREQ_REQUEST), 0); // no callback: no call, no log
    EXPECT_TRUE(client_.logLines.empty());
    holder_.SetRefFreq(EngineTestClient::RefFreq);
    EXPECT_EQ(holder_.CbOnFreqUpdate(TP_FREQ_REQUEST), 1);
    // A kind without a name is still passed to the platform with its number intact; only the log
    // text falls back to UNKNOWN.
    EXPECT_EQ(holder_.CbOnFreqUpdate(7), 1);
    EXPECT_EQ(client_.refFreqKinds, std::vector<int32_t>({2, 7}));
    EXPECT_EQ(client_.LogText(),
        "CNTIN:CbOnFreqUpdate(TP_FREQ_REQUEST)\nCNTIN:CbOnFreqUpdate(UNKNOWN)\n");
    // Kinds 0 to 5 must each have a name, so a gap in the middle of the range fails here too.
    for (int kind = 0; kind <= 5; ++kind)
        EXPECT_STRNE(TpPeCallbacks::FreqKindName(kind), "UNKNOWN");
    EXPECT_STREQ(TpPeCallbacks::FreqKindName(5), "TP_FREQ_OFF");
}

} // namespace
