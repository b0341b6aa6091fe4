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

// What a shell command prints on its standard output and error, followed by "(status N)" when it
// does not exit with 0: empty exactly when it succeeded silently, as a check of a tool's verdict
// (a comparison that prints nothing when the files agree) wants it.
std::string command_output(const std::string& command);

// The installed release tree the acceptance tests drive (`make test` installs the release build
// there before it runs the tests): ZJX_OUT_DIR from the test's environment, else "out" beside
// the sources (ZJX_SOURCE_DIR).
std::string out_dir();

// The full path of `relative` (such as "bin/tpgpsapp" or "lib/libqxr.so") inside out_dir(), or
// empty when it is not installed there.
std::string installed_path(const std::string& relative);

// The canonical path of the shared object named `file_name` (such as "libzjx_devsim.so") that
// this process has mapped, or empty when none is: tells which copy a preload or the library
// search path brought in.
std::string mapped_path(const std::string& file_name);

// `path` with its links and dots resolved (itself when it does not exist).
std::string canonical_path(const std::string& path);

} // namespace zjx::testing

#endif
