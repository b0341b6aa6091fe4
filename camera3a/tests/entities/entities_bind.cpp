// The entity test programs bind the camera entities into the HAL core once at start-up, as the
// programs that ship them do.
#include <gtest/gtest.h>

#include "hal_entities.h"

namespace {

class BindEntities : public ::testing::Environment {
public:
    void SetUp() override { hal_entities_bind(); }
};

const auto* const g_bind = ::testing::AddGlobalTestEnvironment(new BindEntities);

} // namespace
