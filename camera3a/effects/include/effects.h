// The effects module: the colour effect (sepia, negative, solarize, blackboard, emboss and the
// others) and the user's brightness, contrast, saturation and sharpness rewrite the previewer
// blocks of one frame's effects record; the fixed images of the effects come from the
// effects tuning record or the built-in set.
#ifndef CAMERA3A_EFFECTS_H
#define CAMERA3A_EFFECTS_H

#include <cstddef>
#include <cstdint>

#include "fw_algo.h"

struct ts_dtp;
struct dtp_cursor;
struct dtp_reader_ops;

#define EFF_SECTION_SIZE 3900u

enum eff_type : uint32_t {
    EFF_NORMAL = 0,
    EFF_SEPIA = 1,
    EFF_NEGATIVE = 2,
    EFF_GRAYSCALE = 3,
    EFF_NATURAL = 4,
    EFF_VIVID = 5,
    EFF_COLOR_SWAP = 6,
    EFF_SOLARIZE = 7,
    EFF_OUT_OF_FOCUS = 8,
    EFF_COOL = 9,
    EFF_BLACKBOARD = 10,
    EFF_WHITEBOARD = 11,
    EFF_EMBOSS = 12,
    EFF_NEGATIVE_SEPIA = 13,
};

struct eff_control_in {
    uint32_t effect_type;
    int8_t brightness, contrast, saturation, sharpness;
};

struct eff_cntbrt_block {
    uint8_t update, contrast, brightness, reserved;
};

// RGB-to-RGB or RGB-to-YCbCr: nine coefficients row by row (256 = 1.0) and three offsets.
struct eff_matrix_block {
    uint8_t update, reserved;
    int16_t coef[9];
    int16_t offset[3];
};
static_assert(sizeof(eff_matrix_block) == 26, "matrix block");

struct eff_postproc_block {
    uint8_t update, reserved[3];
    uint32_t version; // 1 five parameters, 2 twenty
    uint16_t param[20];
};
static_assert(sizeof(eff_postproc_block) == 48, "post-processing block");

struct eff_gtable_block {
    uint8_t update, enable;
    uint8_t table[3][1024]; // red, green, blue
};

struct eff_nf_block {
    uint8_t update, enable, spread, reserved;
    uint16_t thres[32];
    uint16_t str[32];
};
static_assert(sizeof(eff_nf_block) == 132, "noise-filter block");

struct eff_cfa_block {
    uint8_t update, enable, reserved[2];
    uint32_t format;
    uint8_t ver, hor;
    uint8_t table[576];
    uint8_t reserved2[2];
};
static_assert(sizeof(eff_cfa_block) == 588, "CFA block");

// The record one frame's blocks travel in, and the effects section of the maker note.
struct eff_ancillary {
    eff_cntbrt_block cntbrt;
    eff_matrix_block rgb2rgb;
    eff_matrix_block csc;
    eff_postproc_block postproc;
    eff_gtable_block gtable;
    eff_nf_block nf;
    uint8_t reserved[2];
    eff_cfa_block cfa;
};
static_assert(sizeof(eff_ancillary) == EFF_SECTION_SIZE, "the effects record is 3900 bytes");
static_assert(offsetof(eff_ancillary, rgb2rgb) == 4 && offsetof(eff_ancillary, csc) == 30
        && offsetof(eff_ancillary, postproc) == 56 && offsetof(eff_ancillary, gtable) == 104
        && offsetof(eff_ancillary, nf) == 3178 && offsetof(eff_ancillary, cfa) == 3312,
    "effects record layout");

// The effects tuning: the fixed images of the effects, in memory order.
struct eff_dtp_data {
    uint8_t solarize_gamma[1024];
    eff_matrix_block color_swap;
    eff_matrix_block cool;
    uint8_t blackboard_gamma[1024];
    eff_postproc_block blackboard_postproc;
    eff_nf_block blackboard_nf;
    uint8_t whiteboard_gamma[1024];
    eff_postproc_block whiteboard_postproc;
    eff_nf_block whiteboard_nf;
    uint8_t emboss_gamma[1024];
    eff_cfa_block emboss_cfa;
    eff_matrix_block emboss_rgb2rgb;
    eff_matrix_block emboss_csc;
    eff_postproc_block emboss_postproc;
    eff_nf_block emboss_nf;
};

struct eff_context {
    eff_control_in control;
    eff_dtp_data tuning;
    eff_ancillary last;
};

[[nodiscard]] int effects_create(void** handle, void* create_in);
[[nodiscard]] int effects_delete(void* handle);
// The third argument is the caller's mode word (1 from the 3A server); it is not used.
[[nodiscard]] int effects_control(void* handle, void* control, uint32_t mode);
[[nodiscard]] int effects_process(void* handle, void* record, void* unused);
[[nodiscard]] int effects_store(void* handle, void** copy, uint32_t* size);
[[nodiscard]] int effects_restore(void* handle, void* copy);
[[nodiscard]] int effects_status(void* handle, void* status);
[[nodiscard]] int effects_mknote(void* handle, void* section, uint32_t size);
[[nodiscard]] int effects_version(fw_algo_version* version);

// The effects tuning record: 0 parsed; -1 with the built-in set in place.
[[nodiscard]] int eff_dtp_process(eff_dtp_data* data, ts_dtp* list);
[[nodiscard]] int eff_parse_dtp(void* data, dtp_cursor* cursor, const dtp_reader_ops* ops);
const eff_dtp_data* eff_dtp_defaults();
void eff_rgb2rgb_saturation(int16_t matrix[9], int32_t step);

#endif
