// The GoogleTest layer of the test helpers: when a test program starts, the helpers' failure
// reports (a scratch folder that cannot be made, ...) become failures of the running test.
#include "zjx/testing/failure.h"

#include <gtest/gtest.h>

namespace {

void add_failure(const std::string& message) { ADD_FAILURE() << message; }

struct Binding {
    Binding() { zjx::testing::set_failure_reporter(&add_failure); }
} binding;

} // namespace

// Named by the layer's link options, so every test program takes this file (and its binding)
// from the archive although nothing calls into it.
extern "C" {
extern const int zjx_testing_gtest_layer;
const int zjx_testing_gtest_layer = 1;
}
