// Stand-in for the motion platform layer: the tick (the process clock, or a tick a test fixes),
// sleeping, and reads from a simulated serial bus whose registers tests fill.
#include "qxplatform.h"

#include "zjx/base/clock.h"

#include <chrono>
#include <map>
#include <thread>
#include <utility>

namespace {
int64_t g_fixed_tick = -1;
std::map<std::pair<uint8_t, uint8_t>, uint8_t> g_registers;
int g_fail = 0;
uint32_t g_reads = 0;
} // namespace

extern "C" {

void QXOSSleep(uint32_t ms)
{
    // With a fixed tick the platform runs on simulated time: sleeping only moves the tick.
    if (g_fixed_tick >= 0) {
        g_fixed_tick += ms;
        return;
    }
    std::this_thread::sleep_for(zjx::real_wait(std::chrono::milliseconds(ms)));
}

uint32_t QXOSGetTickCount(void)
{
    if (g_fixed_tick >= 0)
        return static_cast<uint32_t>(g_fixed_tick);
    return static_cast<uint32_t>(zjx::now_ms());
}

uint8_t QXSLSerialRead(void* handle, uint8_t device, uint8_t reg, uint16_t length, uint8_t* out)
{
    (void)handle;
    ++g_reads;
    if (!out || g_fail)
        return 16;
    for (uint16_t i = 0; i < length; ++i) {
        auto it = g_registers.find({device, static_cast<uint8_t>(reg + i)});
        out[i] = it == g_registers.end() ? 0 : it->second;
    }
    return 0;
}

void qxsim_set_tick(int64_t ms) { g_fixed_tick = ms; }

void qxsim_bus_set(uint8_t device, uint8_t reg, const uint8_t* bytes, uint16_t length)
{
    for (uint16_t i = 0; i < length; ++i)
        g_registers[{device, static_cast<uint8_t>(reg + i)}] = bytes[i];
}

void qxsim_bus_fail(int fail) { g_fail = fail; }
uint32_t qxsim_bus_reads(void) { return g_reads; }

} // extern "C"
