// Outside tools in GoogleTest bodies: a missing tool fails the test, naming the Debian package
// that provides it (scripts/setup-debian.sh installs every such package).
#ifndef ZJX_TESTING_TOOLS_H
#define ZJX_TESTING_TOOLS_H

#include "zjx/testing/find_tool.h"

#include <gtest/gtest.h>

#include <string>

// In a test body: sets `std::string var` to the program's path, or fails the test (and returns
// from it) with a message naming the Debian package that provides it.
#define ZJX_REQUIRE_TOOL(var, program, package)                                                    \
    const std::string var = ::zjx::testing::find_tool(program);                                    \
    if (var.empty()) {                                                                             \
        GTEST_FAIL() << "needs " << (program) << " from the Debian package " << (package)          \
                     << " (scripts/setup-debian.sh installs it)";                                  \
    }

// In an acceptance test body: sets `std::string var` to the installed deliverable's path inside
// out/ (`relative` such as "bin/tpgpsapp"), or fails the test saying how out/ is made.
#define ZJX_REQUIRE_INSTALLED(var, relative)                                                       \
    const std::string var = ::zjx::testing::installed_path(relative);                              \
    if (var.empty()) {                                                                             \
        GTEST_FAIL() << (relative) << " is not installed in " << ::zjx::testing::out_dir()         \
                     << " (make test installs the release build there before the tests run)";      \
    }

// In an acceptance test body: fails the test (and returns from it) unless the shared object
// this process has mapped under the file name of `relative` (such as "sim/libzjx_devsim.so",
// preloaded by the test's environment, or "lib/libqxlite.so", found through its library path)
// is the installed one in out/, not a copy of the build tree.
#define ZJX_REQUIRE_INSTALLED_MAPPED(relative)                                                     \
    do {                                                                                           \
        ZJX_REQUIRE_INSTALLED(zjx_installed_copy_, relative);                                      \
        const std::string zjx_installed_name_                                                      \
            = zjx_installed_copy_.substr(zjx_installed_copy_.rfind('/') + 1);                      \
        const std::string zjx_mapped_ = ::zjx::testing::mapped_path(zjx_installed_name_);          \
        if (zjx_mapped_ != ::zjx::testing::canonical_path(zjx_installed_copy_)) {                  \
            GTEST_FAIL() << "this process runs " << zjx_installed_name_ << " from \""              \
                         << zjx_mapped_ << "\", not the installed " << zjx_installed_copy_;        \
        }                                                                                          \
    } while (false)

#endif
