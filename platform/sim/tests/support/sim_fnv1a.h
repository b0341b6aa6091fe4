// The digest the simulated ISP display names each shown frame by in its record ("fnv1a=%08x"):
// 32-bit FNV-1a over the frame's bytes. Tests compute it here from the bytes they expect on the
// panel, apart from the simulator's own sum, and look for it in the record.
#ifndef ZJX_PLATFORM_SIM_TESTS_SIM_FNV1A_H
#define ZJX_PLATFORM_SIM_TESTS_SIM_FNV1A_H

#include <cstdint>
#include <span>
#include <string_view>

inline uint32_t sim_fnv1a(std::span<const uint8_t> bytes)
{
    uint32_t sum = 2166136261u;
    for (uint8_t byte : bytes) {
        sum = (sum ^ byte) * 16777619u;
    }
    return sum;
}

inline uint32_t sim_fnv1a(std::string_view bytes)
{
    return sim_fnv1a(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

#endif
