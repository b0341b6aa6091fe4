// The 3A framework manager: the algorithm records and classes of one camera, run per
// statistics frame by algorithm mask, and the maker note they assemble. The image-pipe
// states and settings it reads and writes are the server's, bound at creation.
#ifndef CAMERA3A_FW_MANAGER_H
#define CAMERA3A_FW_MANAGER_H

#include <cstdint>

#include "auto_exposure.h"
#include "auto_flicker.h"
#include "auto_white_balance.h"
#include "effects.h"
#include "fw_algo.h"
#include "fw_focus.h"
#include "hal_types.h"
#include "faces.h"
#include "fw_tuning.h"
#include "scenes.h"

// Algorithm mask bits.
#define MNG_ALGO_AE 0x001u
#define MNG_ALGO_AWB 0x002u
#define MNG_ALGO_EFFECTS 0x004u
#define MNG_ALGO_TUNING 0x010u
#define MNG_ALGO_AF 0x020u
#define MNG_ALGO_CAF 0x040u
#define MNG_ALGO_FACES 0x080u
#define MNG_ALGO_FLICKER 0x100u
#define MNG_ALGO_AEWB_GROUP 159u

// `fw_class_state`.
enum fw_class_state : uint32_t {
    FW_CLASS_STOPPED = 1,
    FW_CLASS_STARTED = 2,
    FW_CLASS_RUNNING = 3,
    FW_CLASS_CONVERGED = 4,
};

struct fw_class_exposure {
    fw_algo_ops ops;
    ae_control_in control;
    ae_process_in in;
    ae_process_out out;
    ae_status_out status;
    uint32_t state;
};

// The framework's face-box record: `update` holds the consumers that have not taken it
// (0x01 AE, 0x02 AWB, 0x20 AF, 0x40 CAF); the same layout as the faces module's record.
typedef fw_face_detect fw_face_boxes;

struct fw_class_faces {
    fw_algo_ops ops;
    uint32_t control; // faces_ctrl_mode
    faces_process_in in;
    fw_face_detect out;
    uint32_t status;
    uint32_t state;
};

struct fw_class_wbalance {
    fw_algo_ops ops;
    awb_control_in control;
    awb_process_in in;
    awb_process_out out;
    awb_status_out status;
    uint32_t state;
};

struct fw_class_scene {
    fw_algo_ops ops;
    scene_control_in control;
    scene_entry out;
};

struct fw_class_tuning {
    fw_algo_ops ops;
    uint32_t view_mode; // 1 preview, 2 HQ capture, 4 HP capture
    tuning_ctrl control;
    tuning_input in;
    tuning_output out;
};

struct fw_class_flicker {
    fw_algo_ops ops;
    auto_flicker_control_in control;
    auto_flicker_process_in in;
    auto_flicker_process_out out;
    auto_flicker_state status; // frame_count non-zero: a detection sequence is running
    int32_t countdown;         // frames left of a search, or before searching again
    // The client chose the mains frequency (50 Hz, 60 Hz or none): it holds, with no search and
    // no return to automatic, until the client chooses again.
    uint8_t client_choice;
};

// Tuning flags of the callers.
#define MNG_TUNING_FRAME 0x2A46u   // before every tuning frame
#define MNG_TUNING_START 0x22E6u   // algorithm start; new client settings (with reset)
#define MNG_TUNING_PREVIEW 0x3FF7u // start of preview 3A (with reset)

// The auto-focus library's records (fw_focus.h) as the focus class fills and reads them.
// GBCE class: built for a chain that holds a GBCE module; the manager neither holds nor calls
// it. Its process input and output are what it hands the module.
struct fw_gbce_class_in {
    hat_h3a_aewb_config aewb; // a copy of the settings' AEWB configuration
    uint8_t stats_present;
    uint8_t blkadj[3]; // B, G, R
    uint8_t rgb2rgb_present;
    int16_t rgb2rgb[12]; // matrix, then offsets
    uint8_t csc_present;
    int16_t csc[9];
    uint8_t gains_present;
    uint32_t gains[4]; // the white-balance coefficients times 8
};

struct fw_gbce_class_out {
    uint8_t tone[1024];
    uint8_t tone_present;
    int16_t rgb2rgb[12];
    uint8_t rgb2rgb_present;
    int16_t csc[9];
    uint8_t csc_present;
    uint8_t blkadj[3]; // B, G, R
    uint8_t blkadj_present;
};

struct fw_class_gbce {
    fw_algo_ops ops;
    uint32_t control;
    fw_gbce_class_in in;
    fw_gbce_class_out out;
    uint32_t state; // FW_CLASS_STOPPED or FW_CLASS_STARTED
};

// fw_class_state plus the focus class's own: 4 idle, 5 finished. The operations record holds
// the library's create, delete, control, process, then status, mknote, store, restore.
struct fw_class_focus {
    fw_algo_ops ops;
    fw_focus_control_in control;
    fw_focus_control_out request;
    fw_focus_process_in in;
    fw_focus_process_out out;
    fw_focus_status status;
    uint32_t state;
    // The manager's face-tracking switch for focus: on while the face boxes fed to focus are
    // enabled; the control input takes it at every configuration.
    uint8_t face_tracking;
};

// The auto-focus library's operations, in the order of their slots (create, delete, control,
// process, status, mknote, store, restore, version).
struct fw_focus_library {
    int (*create)(void** handle, void* create_in);
    int (*destroy)(void* handle);
    int (*control)(void* handle, void* control, void* unused);
    int (*process)(void* handle, void* in, void* out);
    int (*status)(void* handle, void* status);
    int (*mknote)(void* handle, void* section, uint32_t size, uint32_t size_again);
    int (*store)(void* handle, void** copy, uint32_t* word);
    int (*restore)(void* handle, void* copy);
    int (*version)(fw_algo_version* version);
};

// The program that links the auto-focus library registers its operations before the manager
// connects its algorithms; without them the focus class stays inert and focus requests fail.
void mng_set_focus_library(const fw_focus_library* library);
[[nodiscard]] int connect_auto_focus(fw_algo_ops* ops, const char* name);
[[nodiscard]] int disconnect_auto_focus(fw_algo_ops* ops);

struct fw_class_effects {
    fw_algo_ops ops;
    eff_control_in control; // written by the settings converter and the scenes class
    eff_ancillary data;     // one frame's blocks, edited in place by the module
};

struct fw_general_settings {
    int32_t vf_mode;
    int32_t flash_mode;
    int32_t focus_assist_mode;
    int32_t privacy_light_mode;
    int32_t torch_mode;
    int32_t af_mode;
    int32_t caf_mode;
    fw_face_boxes direct_faces;
    fw_face_boxes stabilized_faces;
    int32_t face_source[4]; // AE, AWB, AF, CAF: 0 none, 1 direct, 2 stabilized
};

struct fw_manager {
    fw_class_exposure exposure;
    fw_class_wbalance wbalance;
    fw_class_focus focus;
    fw_class_effects effects;
    fw_class_scene scene;
    fw_class_tuning tuning;
    fw_class_faces faces;
    fw_class_flicker flicker;
    fw_general_settings general;
    fw_algo_create_in create_in;
    hat_ipipe_states* states;
    hat_ipipe_settings* settings;
};

// Algorithm connectors: fill or clear a record with one module's operations.
[[nodiscard]] int connect_auto_exposure(fw_algo_ops* ops, const char* name);
[[nodiscard]] int disconnect_auto_exposure(fw_algo_ops* ops);
[[nodiscard]] int connect_auto_white_balance(fw_algo_ops* ops, const char* name);
[[nodiscard]] int disconnect_auto_white_balance(fw_algo_ops* ops);
[[nodiscard]] int connect_scenes(fw_algo_ops* ops, const char* name);
[[nodiscard]] int disconnect_scenes(fw_algo_ops* ops);
[[nodiscard]] int connect_faces(fw_algo_ops* ops, const char* name);
[[nodiscard]] int connect_tuning(fw_algo_ops* ops, const char* name);
[[nodiscard]] int disconnect_tuning(fw_algo_ops* ops);
[[nodiscard]] int connect_flicker(fw_algo_ops* ops, const char* name);
[[nodiscard]] int connect_effects(fw_algo_ops* ops, const char* name);
[[nodiscard]] int disconnect_effects(fw_algo_ops* ops);
[[nodiscard]] int disconnect_flicker(fw_algo_ops* ops);
[[nodiscard]] int disconnect_faces(fw_algo_ops* ops);

fw_manager* mng_create_framework(hat_ipipe_states* states, hat_ipipe_settings* settings);
[[nodiscard]] int mng_destroy_framework(fw_manager* manager);
[[nodiscard]] int mng_connect_algorithms(fw_manager* manager);
[[nodiscard]] int mng_disconnect_algorithms(fw_manager* manager);
[[nodiscard]] int mng_create_algorithms(
    fw_manager* manager, const fw_algo_create_in* in, const char* camera);
[[nodiscard]] int mng_destroy_algorithms(fw_manager* manager);
[[nodiscard]] int mng_start(fw_manager* manager, uint32_t mask);
[[nodiscard]] int mng_stop(fw_manager* manager, uint32_t mask);
[[nodiscard]] int mng_process(fw_manager* manager, uint32_t mask);
// Face feeding: the face record selected by the consumer's face source, converted once per
// write into the consumer's face input (exposure 0x01; focus 0x20 and continuous focus 0x40,
// which share the focus class's process input).
[[nodiscard]] int mng_update_faces(fw_manager* manager, uint32_t bit);
[[nodiscard]] int mng_convert_faces(
    fw_manager* manager, const fw_face_boxes* source, ae_face_input* destination, uint32_t object);

// Torch request into the settings' light-source part, by algorithm mask: 0, or -1 when the
// platform has no torch.
[[nodiscard]] int mng_decide_torch(fw_manager* manager, uint32_t mask);
[[nodiscard]] int mng_configure_flash(fw_manager* manager);
// Fills a zero-filled maker note of exactly 16480 bytes; -1 for another size.
[[nodiscard]] int mng_read_makernote(fw_manager* manager, uint8_t* buffer, int32_t size);

// Statistics window configuration. The AF request is the focus algorithm's H3A request
// (56 32-bit words); `again` the exposure's current analogue gain.
[[nodiscard]] int mng_configure_aewb_scm(fw_manager* manager, const hat_rect* rect,
    int32_t hor_count, int32_t ver_count, hat_h3a_aewb_config* cfg);
[[nodiscard]] int mng_configure_aewb_scm_full_resolution(fw_manager* manager);
[[nodiscard]] int mng_configure_af_scm(fw_manager* manager, const hat_rect* rect,
    const uint32_t* request, uint16_t again, hat_h3a_af_config* cfg);
[[nodiscard]] int mng_configure_af_scm_full_resolution(fw_manager* manager, hat_h3a_af_config* cfg);
[[nodiscard]] int mng_disable_aewb_scm(fw_manager* manager);
[[nodiscard]] int mng_disable_af_scm(fw_manager* manager);
[[nodiscard]] int mng_disable_scm(fw_manager* manager);

// Tuning class: the tables the tuning module selects per frame, copied into the CCDC and
// previewer settings once each.
void class_tuning_initialize(fw_class_tuning* c);
[[nodiscard]] int class_tuning_configure(fw_class_tuning* c, uint32_t flags, uint32_t reset);
[[nodiscard]] int class_tuning_prepare_input(
    fw_class_tuning* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings);
[[nodiscard]] int class_tuning_prepare_output(
    fw_class_tuning* c, const hat_ipipe_states* states, hat_ipipe_settings* settings);
[[nodiscard]] int class_tuning_process(fw_class_tuning* c, const hat_ipipe_states* states,
    hat_ipipe_settings* settings, const fw_general_settings* general);

// GBCE class.
void class_gbce_initialize(fw_class_gbce* c);
void class_gbce_prepare_input(
    fw_class_gbce* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings);
void class_gbce_prepare_output(
    fw_class_gbce* c, const hat_ipipe_states* states, hat_ipipe_settings* settings);
[[nodiscard]] int class_gbce_process(
    fw_class_gbce* c, const hat_ipipe_states* states, hat_ipipe_settings* settings);
[[nodiscard]] int class_gbce_configure(fw_class_gbce* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const void* config);
[[nodiscard]] int class_gbce_enable(
    fw_class_gbce* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings);
[[nodiscard]] int class_gbce_disable(
    fw_class_gbce* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings);

// Focus class: single and continuous auto focus through the auto-focus library's operations.
void class_focus_initialize(fw_class_focus* c);
[[nodiscard]] int class_focus_prepare_input(fw_class_focus* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general,
    const ae_process_out* ae);
[[nodiscard]] int class_focus_configure(fw_class_focus* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general,
    const ae_process_out* ae);
[[nodiscard]] int class_focus_enable(fw_class_focus* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general,
    const ae_process_out* ae);
[[nodiscard]] int class_focus_disable(fw_class_focus* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general,
    const ae_process_out* ae);
[[nodiscard]] int class_focus_process(fw_class_focus* c, hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general,
    const ae_process_out* ae);

// Effects class: the frame's changed previewer blocks through the effects module.
void class_effects_initialize(fw_class_effects* c);
[[nodiscard]] int class_effects_configure(fw_class_effects* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general);
[[nodiscard]] int class_effects_prepare_input(fw_class_effects* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general);
[[nodiscard]] int class_effects_prepare_output(fw_class_effects* c, const hat_ipipe_states* states,
    hat_ipipe_settings* settings, const fw_general_settings* general);
[[nodiscard]] int class_effects_process(fw_class_effects* c, const hat_ipipe_states* states,
    hat_ipipe_settings* settings, const fw_general_settings* general);

// Flicker class: 50 / 60 Hz detection on the frames given to it; the result is the status
// result (2 50 Hz, 3 60 Hz, 0 none, others undecided) or -1.
void class_flicker_initialize(fw_class_flicker* c);
void class_flicker_init_config(fw_class_flicker* c);
[[nodiscard]] int class_process_flicker_detection(
    fw_class_flicker* c, const hat_ipipe_states* states, hat_ipipe_settings* settings);

// Faces class: face stabilisation over the client's boxes.
void class_faces_initialize(fw_class_faces* c);
void class_faces_prepare_input(
    fw_class_faces* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings);
[[nodiscard]] int class_faces_configure(
    fw_class_faces* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings);
[[nodiscard]] int class_faces_enable(
    fw_class_faces* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings);
[[nodiscard]] int class_faces_disable(
    fw_class_faces* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings);
[[nodiscard]] int class_faces_process(
    fw_class_faces* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings);

// Scenes class: runs the scene choice through the scenes module and writes its settings
// into the exposure, white-balance and effects records, the general settings and the
// sensor frame rate.
void class_scene_initialize(fw_class_scene* c);
[[nodiscard]] int class_scene_configure(fw_class_scene* c, const hat_ipipe_states* states,
    hat_ipipe_settings* settings, fw_general_settings* general, ae_control_in* ae,
    awb_control_in* awb, eff_control_in* effects);

// White-balance class: runs white balance per AEWB frame and writes the previewer's gains,
// matrices and the colour temperature.
void class_wbalance_initialize(fw_class_wbalance* c);
void class_wbalance_prepare_input(fw_class_wbalance* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general);
[[nodiscard]] int class_wbalance_configure(fw_class_wbalance* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general);
[[nodiscard]] int class_wbalance_enable(fw_class_wbalance* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general);
[[nodiscard]] int class_wbalance_disable(fw_class_wbalance* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general);
[[nodiscard]] int class_wbalance_process(fw_class_wbalance* c, const hat_ipipe_states* states,
    hat_ipipe_settings* settings, const fw_general_settings* general);

// Exposure class.
void class_exposure_initialize(fw_class_exposure* c);
[[nodiscard]] int class_exposure_configure(fw_class_exposure* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general);
[[nodiscard]] int class_exposure_update_frequency(fw_class_exposure* c, uint32_t value);
[[nodiscard]] int class_exposure_enable(fw_class_exposure* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general);
[[nodiscard]] int class_exposure_disable(
    fw_class_exposure* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings);
void class_exposure_prepare_input(
    fw_class_exposure* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings);
void class_exposure_prepare_output(
    fw_class_exposure* c, const hat_ipipe_states* states, hat_ipipe_settings* settings);
[[nodiscard]] int class_exposure_process(
    fw_class_exposure* c, const hat_ipipe_states* states, hat_ipipe_settings* settings);

#endif
