// The radio daemon's view of zjx-ril before start-up: the real zjx-ril.so is loaded with dlopen,
// an unusable environment is refused and the exported functions are there. Start-up itself is in
// zjx_ril_startup_test.cpp.
#include <telephony/ril.h>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace {

// The fixture opens the library for each test, looks up RIL_Init by name and closes the handle
// afterwards, so the tests reach the code only through dlsym, as a separate process component
// would. The callbacks serve to fill a RIL_Env with non-null pointers, from which a test then
// leaves one out. Start-up is not reached, because RIL_Init refuses such an environment before it
// touches threads or channels.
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
void onUnsolicitedResponse(int, const void*, size_t) {}
void requestTimedCallback(RIL_TimedCallback, void*, const struct timeval*) {}

using InitFunction = const RIL_RadioFunctions* (*)(const RIL_Env*, int, char**);

class ZjxRilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and
        // RTLD_LOCAL keeps the names reachable through this handle.
        library = dlopen(ZJX_RIL_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, library) << dlerror();
        init = reinterpret_cast<InitFunction>(dlsym(library, "RIL_Init"));
        ASSERT_NE(nullptr, init);
    }
    void TearDown() override
    {
        // googletest runs TearDown even when SetUp stopped at a fatal failure, so the handle may
        // still be null.
        if (library != nullptr) {
            dlclose(library);
        }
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

TEST_F(ZjxRilTest, ExportsTheAtLayerAndHelpers)
{
    for (const char* name : {"at_tok_start", "at_tok_nextint", "at_tok_nextstr", "at_send_command",
                             "at_send_command_sms", "at_response_free", "at_get_cme_error",
                             "ext_writeline", "wakeupReadLooperOnRecovery", "hex2char",
                             "encodeByteArrayToHexString", "zeroAndFreeString"}) {
        EXPECT_NE(nullptr, dlsym(library, name)) << name;
    }
}

} // namespace
