// H3A statistics window distribution: lays the AEWB and AF paxel grids over an image window,
// gives the statistics buffer size, and unpacks AEWB paxel data into per-paxel colour sums.
#pragma once

#include <cstdint>

#include "hal_types.h"

// AF grid request: counts, and the share of each cell the paxel covers (256 = the whole cell).
struct hat_af_scm_request {
    uint32_t hor_count;
    uint32_t ver_count;
    uint32_t hor_size;
    uint32_t ver_size;
};

// AEWB data: groups of 8 paxels (eight 16-bit words each) and one 8-word unsaturated block.
constexpr uint32_t H3A_AEWB_PAXEL_BYTES = 16;
constexpr uint32_t H3A_AEWB_GROUP_BYTES = 144;
constexpr uint32_t H3A_AF_BUFFER_BYTES = 229104;

struct h3a_aewb_paxel {
    uint16_t word[8];
};
static_assert(sizeof(h3a_aewb_paxel) == H3A_AEWB_PAXEL_BYTES, "a paxel is 16 bytes");

struct hat_aewb_unpack_src {
    const uint8_t* data;       // the paxel data
    const uint8_t* last_group; // the data of the last, incomplete group
    uint32_t hor_count;
    uint32_t ver_count;
    uint16_t a, b, g1, g2; // colour positions in a paxel's eight words
};

uint32_t haip_maximum_scm_buffer_size();
void haip_aewb_scm_windows_distribute(
    const hat_rect* window, hat_h3a_aewb_config* cfg, int32_t hor_count, int32_t ver_count);
void haip_focus_scm_windows_distribute(
    const hat_rect* window, hat_h3a_af_config* cfg, const hat_af_scm_request* request);
void af_scm_set_defaults(hat_h3a_af_config* cfg);
// Four 16-bit values per paxel: B/4, ((G1+G2)/2)/4, A/4, 1. Returns 1 for a null argument.
[[nodiscard]] int haip_aewb_paxel_unpack(const hat_aewb_unpack_src* src, uint16_t* dst);
