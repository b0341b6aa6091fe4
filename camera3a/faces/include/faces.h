// Face stabilisation: the client's face boxes become a steadier list for exposure, white
// balance and focus. A face is passed on once it was seen at about the same place in the three
// previous updates, with an importance bit for large faces near the frame centre.
#ifndef CAMERA3A_FACES_H
#define CAMERA3A_FACES_H

#include <cstdint>

#include "fw_algo.h"

struct ts_dtp;
struct dtp_cursor;
struct dtp_reader_ops;

struct faces_dtp_prms {
    uint8_t search_faces_coef;
    uint8_t imp_face_size_10perc;
    uint8_t imp_face_dist_10perc;
};

struct faces_box {
    int32_t left, top, width, height;
};

// The face record in framework coordinates (the manager's face-box record has this layout).
struct fw_face_detect {
    uint8_t update;
    uint8_t enable;
    uint16_t ft_imp_mask;
    faces_box box[10];
    int32_t face_num;
    int32_t face_angle;
};
static_assert(sizeof(fw_face_detect) == 172, "face record is 172 bytes");

struct faces_process_in {
    faces_box ft_frame_bound;
    fw_face_detect faces;
};

enum faces_ctrl_mode : uint32_t { FACES_CTRL_MODE_NORMAL = 0, FACES_CTRL_MODE_SUSPEND = 1 };

struct faces_frame {
    uint16_t imp_mask;
    uint16_t stable_mask;
    uint16_t count;
    faces_box box[10];
};

struct faces_alg_out {
    uint16_t ft_imp_mask;
    uint16_t counter;
    faces_box box[10];
};

struct faces_alg_in {
    uint16_t zero[2];
    uint16_t counter;
    faces_box box[10];
    faces_box ft_frame_bound;
};

struct faces_alg_cfg {
    const faces_dtp_prms* prms;
    faces_alg_out* out;
};

struct faces_alg_state {
    faces_alg_out* out;
    faces_frame frame[4];
    const faces_dtp_prms* prms;
};

extern faces_alg_state* ftctx;

uint32_t faces_alg_state_size();
uint32_t faces_alg_version();
void faces_init(void* state, const faces_alg_cfg* cfg, uint8_t reset);
void stab_prior_faces(void* state, const faces_alg_in* in);
int16_t faces_overlap_len(int16_t a, int16_t b);

[[nodiscard]] int faces_create(void** handle, void* create_in);
[[nodiscard]] int faces_delete(void* handle);
[[nodiscard]] int faces_control(void* handle, void* control);
[[nodiscard]] int faces_process(void* handle, void* in, void* out);
[[nodiscard]] int faces_store(void* handle, void** copy, uint32_t* word);
[[nodiscard]] int faces_restore(void* handle, void* copy);
[[nodiscard]] int faces_status(void* handle, void* status);
[[nodiscard]] int faces_mknote(void* handle, void* section, uint32_t size);
[[nodiscard]] int faces_version(fw_algo_version* version);
[[nodiscard]] int faces_dtp_process(faces_dtp_prms* prms, ts_dtp* list);
// Data adapters between the module's records and the algorithm's.
[[nodiscard]] int faces_prepare_cfg_in(const void* control, faces_alg_out* out, faces_alg_cfg* cfg);
void zqt_faces_data_in_prepare(const faces_process_in* in, faces_alg_in* alg);
void zqt_faces_data_out_populate(const faces_alg_out* alg, fw_face_detect* out);
[[nodiscard]] int faces_parse_dtp(void* prms, dtp_cursor* cursor, const dtp_reader_ops* ops);

#endif
