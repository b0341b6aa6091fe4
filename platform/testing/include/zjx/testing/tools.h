// Outside programs that tests use to check our output (gpsd's decoders, exiftool, sox, ...).
// The set-up script installs every one of them, so a missing tool is a failed test that names
// its Debian package, never a silent skip.
#ifndef ZJX_TESTING_TOOLS_H
#define ZJX_TESTING_TOOLS_H

#include <string>

namespace zjx::testing {

// The full path of program found on PATH (or the absolute path itself when it is executable);
// empty when there is none.
std::string find_tool(const std::string& program);

} // namespace zjx::testing

// In a test body: sets `std::string var` to the program's path, or fails the test (and returns
// from it) with a message naming the Debian package that provides it.
#define ZJX_REQUIRE_TOOL(var, program, package)                                                    \
    const std::string var = ::zjx::testing::find_tool(program);                                    \
    if (var.empty()) {                                                                             \
        GTEST_FAIL() << "needs " << (program) << " from the Debian package " << (package)          \
                     << " (scripts/setup-debian.sh installs it)";                                  \
    }

#endif
