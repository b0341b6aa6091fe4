// The ISP entity ("Private", type ISP): the OMAP3 ISP driver's private requests for the H3A
// statistics engines (AEWB, AF, histogram), the previewer and the CCDC, and the previewer
// wrapper device's parameter set. Shared by the four sources of the module: the H3A half, the
// previewer, the previewer wrapper and the CCDC with lens shading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_manager.h"
#include "omap3isp_private.h"

constexpr size_t HAES_ISP_CCDC_STAGE_SIZE = 84;
constexpr size_t HAES_ISP_PREV_STAGE_SIZE = 15836;
constexpr size_t HAES_ISP_WRAP_STAGE_SIZE = 15520;

// The entity's private context: staging areas whose addresses the requests carry, two of each
// kind used in turn. The driver's requests hold 32-bit pointer words, so the context lives
// below 4 GiB (as all memory does on the phone).
struct hatp_isp_ctx {
    hat_handle* hal;
    uint8_t ccdc_stage[2][HAES_ISP_CCDC_STAGE_SIZE];
    uint32_t ccdc_next;
    uint8_t prev_stage[2][HAES_ISP_PREV_STAGE_SIZE];
    uint32_t prev_next;
    uint8_t wrap_stage[2][HAES_ISP_WRAP_STAGE_SIZE];
    uint32_t wrap_next;
    // Bytes of AEWB statistics of the grid the driver last accepted: what a statistics buffer
    // of the driver's own holds, and so the most a reader may take from it.
    uint32_t aewb_bytes;
};

// Bytes of the AEWB statistics of a grid of `paxels`: groups of eight paxels (16 bytes each)
// and their 16-byte unsaturated-count block, the last group partial.
uint32_t haes_isp_aewb_bytes(uint32_t paxels);

extern hat_iface_isp haes_isp_ops;
extern hat_sub_module haes_isp_record;
extern uint32_t halcamisp_level;

// A pointer as the 32-bit word of a driver request: its address when it lies below 4 GiB,
// else HAES_ISP_FOREIGN_WORD (a value the driver never hands back as a buffer).
constexpr uint32_t HAES_ISP_FOREIGN_WORD = 0xFFFFFFFCu;
uint32_t haes_isp_word(const void* pointer);

// Little-endian fields of a request payload.
void haes_isp_put_u16(uint8_t* payload, size_t offset, uint16_t value);
void haes_isp_put_u32(uint8_t* payload, size_t offset, uint32_t value);
// A 3 x 3 matrix and its three offsets, signed 16-bit, row by row (24 bytes).
void haes_isp_put_matrix(
    uint8_t* payload, size_t offset, const int16_t matrix[3][3], const int16_t offsets[3]);
uint16_t haes_isp_get_u16(const uint8_t* payload, size_t offset);
uint32_t haes_isp_get_u32(const uint8_t* payload, size_t offset);

int haes_isp_create(hat_iface* self, hat_handle* hal);
int haes_isp_destroy(hat_iface* self);
int haes_isp_focus_h3a_config(hat_iface* self, int fd, const hat_h3a_af_config* cfg);
int haes_isp_aewb_h3a_config(hat_iface* self, int fd, const hat_h3a_aewb_config* cfg);
int haes_isp_histogram_h3a_config(hat_iface* self, int fd, const hat_hist_config* cfg);
int haes_isp_current_aewb_statistic_number(hat_iface* self, int fd, uint16_t* number);
int haes_isp_current_af_statistic_number(hat_iface* self, int fd, uint16_t* number);
int haes_isp_current_hist_statistic_number(hat_iface* self, int fd, uint16_t* number);
int haes_isp_read_aewb_statistic(hat_iface* self, int fd, hat_stat_buffer* buffer, uint16_t number);
int haes_isp_read_focus_statistic(
    hat_iface* self, int fd, hat_stat_buffer* buffer, uint16_t number);
int haes_isp_read_histogram(hat_iface* self, int fd, hat_stat_buffer* buffer, uint16_t number);
int haes_isp_prev_config(hat_iface* self, int fd, hat_prev_config* cfg);
// The previewer wrapper device's whole parameter set from the updated blocks (fd: that device).
int haes_isp_prevwrapper_config(hat_iface* self, int fd, hat_prev_config* cfg);
int haes_isp_ccdc_config(hat_iface* self, int fd, hat_ccdc_config* cfg, uint8_t* gain_table);
int haes_isp_write_contrast(hat_iface* self, int fd, int32_t value);
int haes_isp_write_brightness(hat_iface* self, int fd, int32_t value);

// The register correction of an AF payload (144 bytes) before it is sent.
void haips_cam_isp_correct_reg_vals(hat_iface* self, uint8_t* af_payload);
