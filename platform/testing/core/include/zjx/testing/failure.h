// How the test helpers report a failure they cannot return (a scratch folder that cannot be
// made, a file that cannot be written). The helpers know no test framework: the GoogleTest layer
// (platform_testing) binds its failure report here when a test program starts; without it the
// message goes to stderr (fuzz targets, simulators).
#ifndef ZJX_TESTING_FAILURE_H
#define ZJX_TESTING_FAILURE_H

#include <string>

namespace zjx::testing {

using FailureReporter = void (*)(const std::string& message);

// Reports message through the bound reporter.
void report_failure(const std::string& message);
// Binds the reporter (nullptr: back to stderr); returns the one bound before.
FailureReporter set_failure_reporter(FailureReporter reporter);

} // namespace zjx::testing

#endif
