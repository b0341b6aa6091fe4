// Shared fixture of the script tests: a movie whose first frame runs an assembled script,
// played on the test host, with what the script traced and the root's variables read back.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "HNScript.h"
#include "player_fixture.h"

class ScriptTest : public PlayerTest {
protected:
    // A phone-sized heap with room for the deepest nesting of calls; the host's browser
    // entries are present so that page requests can be seen.
    void SetUp() override
    {
        host.enableNetwork();
        host.tickStep = 0;
        player = vzCore_new(4u << 20, &host, host.table());
        ASSERT_NE(player, nullptr);
    }
    // Plays the first frame of a movie of the version whose frame actions are the script;
    // extra tags go before the actions. The trace lines are returned.
    std::vector<std::string> run(const std::string& script, uint8_t version = 7,
        std::initializer_list<swfw::Bytes> before = {})
    {
        swfw::Movie m;
        m.version = version;
        for (const auto& t : before)
            m.add(t);
        m.add(swfw::tag(12, swfw::doAction(swfw::actions(script))));
        m.add(swfw::showFrame()).add(swfw::endTag());
        return play(m.file());
    }
    std::vector<std::string> play(const swfw::Bytes& file)
    {
        host.debugLines.clear();
        EXPECT_EQ(open(file), 0);
        step();
        return traces();
    }
    void step()
    {
        host.ticks += 100;
        // Hostile scripts stop the player: the tests read the reason from it.
        (void)hn_player_process(player);
    }
    std::vector<std::string> traces() const
    {
        std::vector<std::string> out;
        for (const std::string& line : host.debugLines)
            if (line.rfind("<Trace> ", 0) == 0)
                out.push_back(line.substr(8));
        return out;
    }
    // The traced text of one expression script: the value left on the stack is traced.
    std::string eval(const std::string& script, uint8_t version = 7)
    {
        const auto lines = run(script + "\ntrace\n", version);
        return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
    }
    // Runs a script on the root clip at once; the lines it traced. The block stays alive as
    // content does, since functions it defines keep running from it.
    std::vector<std::string> runNow(const std::string& script)
    {
        host.debugLines.clear();
        const swfw::Bytes& block = blocks.emplace_back(swfw::actions(script));
        const HNActionRecord record{block.data(), static_cast<uint32_t>(block.size()), nullptr};
        HNScript_runBlock(&record, root(), player);
        return traces();
    }
    HNProgram* root() const { return main() != nullptr ? main()->mainProgram() : nullptr; }
    std::deque<swfw::Bytes> blocks;
    std::string variable(const char* name) const
    {
        YLString* s = root() != nullptr ? HNVariablePool_getString(root()->members, name) : nullptr;
        std::string out = s != nullptr ? YLString_text(s) : "<none>";
        if (s != nullptr)
            YLString_unref(s);
        return out;
    }
};
