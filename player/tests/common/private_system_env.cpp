// Puts every test of the program into the private root before the first test starts.
#include "private_system.h"

#include <gtest/gtest.h>

namespace {

class PrivateSystemEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string error = enter_private_system();
        ASSERT_TRUE(error.empty()) << "private mount namespace: " << error;
    }
};

const ::testing::Environment* const kEnvironment
    = ::testing::AddGlobalTestEnvironment(new PrivateSystemEnvironment());

} // namespace
