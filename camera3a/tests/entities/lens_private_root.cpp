// The lens tests' program enters a private root before any test runs (and before any thread
// starts): the lens-control thread's mailboxes are named pipes in /sqlite_stmt_journals.
#include <gtest/gtest.h>

#include "private_root.h"

namespace {

class PrivateRoot : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(enter_private_root(), "") << "private mount namespace"; }
};
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new PrivateRoot);

} // namespace
