// The dispatcher's error completion: an AT time-out completes with this system's code 17,
// every other failure with the generic failure.
#include "ril_dispatch.h"
#include "ril_env.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Binds a recording environment, feeds four error numbers to OnRILRequestProcessingError and
// compares the recorded tokens and codes in call order.
struct Completion {
    RIL_Token token;
    RIL_Errno error;
};
std::vector<Completion> s_completions;

void recordCompletion(RIL_Token t, RIL_Errno e, void*, size_t) { s_completions.push_back({t, e}); }
void ignoreUnsolicited(int, const void*, size_t) { }
void ignoreTimed(RIL_TimedCallback, void*, const struct timeval*) { }

TEST(RequestErrorTest, TimeoutCompletesWithSeventeenOthersWithGenericFailure)
{
    static const RIL_Env env = {recordCompletion, ignoreUnsolicited, ignoreTimed};
    setRilEnv(&env);
    s_completions.clear();
    // Only the addresses are used, as four distinct tokens; the ints themselves are never read.
    int tokens[4];
    // Of these, -4 alone must give 17; the last is already a RIL code.
    const int errors[4] = {-4, -1, -3, RIL_E_GENERIC_FAILURE};
    for (int i = 0; i < 4; i++) {
        OnRILRequestProcessingError(&tokens[i], errors[i]);
    }
    setRilEnv(nullptr);
    // Stops the test when a completion is missing, so the indexing below stays inside the vector.
    ASSERT_EQ(4u, s_completions.size());
    EXPECT_EQ(&tokens[0], s_completions[0].token);
    EXPECT_EQ(17, s_completions[0].error);
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(&tokens[i], s_completions[i].token);
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, s_completions[i].error);
    }
}

} // namespace
