// The radio daemon's view of zjx-ril before start-up: the real zjx-ril.so is loaded with dlopen,
// an unusable environment is refused and it exports its interface and no more. Start-up itself
// is in zjx_ril_startup_test.cpp.
#include <telephony/ril.h>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace {

struct Completion {
    RIL_Token token;
    RIL_Errno error;
    void* response;
    size_t length;
};

std::mutex s_mutex;
std::vector<Completion> s_completions;

void onRequestComplete(RIL_Token t, RIL_Errno e, void* response, size_t length)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_completions.push_back({t, e, response, length});
}
void onUnsolicitedResponse(int, const void*, size_t) { }
void requestTimedCallback(RIL_TimedCallback, void*, const struct timeval*) { }

using InitFunction = const RIL_RadioFunctions* (*)(const RIL_Env*, int, char**);

class ZjxRilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Never closed: the daemon keeps the library until the process ends, and so does the
        // library's own state.
        library = dlopen(ZJX_RIL_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, library) << dlerror();
        init = reinterpret_cast<InitFunction>(dlsym(library, "RIL_Init"));
        ASSERT_NE(nullptr, init);
    }
    void* library = nullptr;
    InitFunction init = nullptr;
};

TEST_F(ZjxRilTest, RefusesAnUnusableEnvironment)
{
    EXPECT_EQ(nullptr, init(nullptr, 0, nullptr));
    const RIL_Env partial = {onRequestComplete, nullptr, requestTimedCallback};
    EXPECT_EQ(nullptr, init(&partial, 0, nullptr));
    const RIL_Env noCompletion = {nullptr, onUnsolicitedResponse, requestTimedCallback};
    EXPECT_EQ(nullptr, init(&noCompletion, 0, nullptr));
}

// Beside RIL_Init the library exports its helpers for the vendor's other components, and
// nothing of its AT layer, which a process may load twice (the AT client library has the same
// names).
TEST_F(ZjxRilTest, ExportsTheHelpersButNotTheAtLayer)
{
    for (const char* name : {"ext_writeline", "unsolisitedRadioStateChanged", "hexchar",
             "encodeByteArrayToHexString", "decodeByteArrayFromHexString", "HexStr_to_DecInt",
             "intToBcdByte", "removeTrailingCommas", "zeroAndFreeString"}) {
        EXPECT_NE(nullptr, dlsym(library, name)) << name;
    }
    for (const char* name : {"at_tok_start", "at_send_command", "at_open", "at_response_free",
             "InitAtChannelsTlsData", "onRequest", "setRadioState"}) {
        EXPECT_EQ(nullptr, dlsym(library, name)) << name;
    }
    auto hex2char = reinterpret_cast<unsigned char (*)(const char*)>(dlsym(library, "hex2char"));
    auto bcdByteToInt = reinterpret_cast<int (*)(unsigned char)>(dlsym(library, "bcdByteToInt"));
    ASSERT_NE(nullptr, hex2char);
    ASSERT_NE(nullptr, bcdByteToInt);
    EXPECT_EQ(0xA5, hex2char("a5"));
    EXPECT_EQ(0x05, hex2char("G5"));
    EXPECT_EQ(12, bcdByteToInt(0x21));
}

} // namespace
