// Every case runs with the handler modules bound into the dispatcher, start-up and recovery, as
// RIL_Init binds them.
#include "ril_handlers.h"

#include <gtest/gtest.h>

namespace {

class HandlerBindings : public ::testing::Environment {
public:
    void SetUp() override { setRilHandlerBindings(rilHandlerBindings()); }
};

[[maybe_unused]] ::testing::Environment* const s_bindings
    = ::testing::AddGlobalTestEnvironment(new HandlerBindings);

} // namespace
