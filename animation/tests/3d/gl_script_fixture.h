// The 3D GL tests' fixture: a player on Mesa's headless GL host (gl_host.h) with room for the
// 3D shader set, scripts run at once on the root clip with what they traced, and the objects
// they leave in the root's variables.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "gl_host.h"

class GLScriptTest : public gl_host::GLDisplayTest {
protected:
    GLScriptTest() { heapMaximum = 8u << 20; }
    // Runs the script on the root clip; the lines it traced. The blocks stay alive as content
    // does.
    std::vector<std::string> runNow(const std::string& script)
    {
        host.debugLines.clear();
        const swfw::Bytes& block = blocks.emplace_back(swfw::actions(script));
        const HNActionRecord record{block.data(), static_cast<uint32_t>(block.size()), nullptr};
        HNScript_runBlock(&record, main()->mainProgram(), player);
        std::vector<std::string> out;
        for (const std::string& line : host.debugLines)
            if (line.rfind("<Trace> ", 0) == 0)
                out.push_back(line.substr(8));
        return out;
    }
    // The object a root variable holds, or null.
    HNObject* object(const std::string& name)
    {
        HNVariable* v
            = HNVariablePool_findVariable(main()->mainProgram()->members, name.c_str(), false);
        return v != nullptr && HNValue_isObject(v->value) ? HNValue_object(v->value) : nullptr;
    }
    std::deque<swfw::Bytes> blocks;
};
