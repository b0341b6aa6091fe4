// Outside programs that tests use to check our output (gpsd's decoders, exiftool, sox, ...).
// The set-up script installs every one of them, so a missing tool is a failure that names its
// Debian package, never a silent skip (ZJX_REQUIRE_TOOL in zjx/testing/tools.h for GoogleTest).
#ifndef ZJX_TESTING_FIND_TOOL_H
#define ZJX_TESTING_FIND_TOOL_H

#include <string>

namespace zjx::testing {

// The full path of program found on PATH (or the absolute path itself when it is executable);
// empty when there is none.
std::string find_tool(const std::string& program);

// What a shell command prints on its standard output (empty when it cannot be started).
std::string tool_output(const std::string& command);

} // namespace zjx::testing

#endif
