// What the engine tests share: the engine's clock for them, the record of what its completion
// records and callbacks reported, and the completion records that add to it.
#ifndef VIDEOCALL_TESTS_ENGINE_SUPPORT_H
#define VIDEOCALL_TESTS_ENGINE_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "KBTVTELS_api.h"

namespace {

[[maybe_unused]] double steady_ms(M4OSA_Context)
{
    return std::chrono::duration<double, std::milli>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the engine's completion records and application callbacks reported, in order.
struct Seen {
    std::vector<std::string> events;
    void add(const std::string& name, M4OSA_UInt32 value)
    {
        events.push_back(name + ":" + std::to_string(value));
    }
    std::string text() const
    {
        std::string s;
        for (const auto& e : events)
            s += e + " ";
        return s;
    }
    bool has(const std::string& e) const
    {
        for (const auto& x : events)
            if (x == e)
                return true;
        return false;
    }
};

#define RECORD(name)                                                                               \
    [](M4OSA_Context s, M4OSA_ERR v) -> M4OSA_ERR {                                                \
        static_cast<Seen*>(s)->add(name, v);                                                       \
        return M4NO_ERROR;                                                                         \
    }

[[maybe_unused]] KBTVTELS_CallBackContext* record(Seen& seen, KBTVTELS_CallBackPtrFct f)
{
    KBTVTELS_CallBackContext* r = nullptr;
    EXPECT_EQ(KBTVTELS_initCallback(&r, &seen, f), M4NO_ERROR);
    return r;
}

} // namespace

#endif
