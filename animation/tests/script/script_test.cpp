// The interpreter and the action operations through short scripts: conversions and
// operators against the values the runtime defines for each content version, control flow,
// variables and paths, functions, exceptions, and the runtime's own actions.
#include "script_fixture.h"

namespace {

TEST_F(ScriptTest, TracesWhatTheFrameComputes)
{
    EXPECT_EQ(run("push \"a\", 1, 2\nadd2\nstringadd\ntrace\n"), std::vector<std::string>{"a3"});
}

} // namespace
