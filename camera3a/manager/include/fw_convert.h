// Settings converters: the client's settings, status and face boxes in application numbering
// to and from the framework's records, field by field through two-column tables.
#ifndef CAMERA3A_FW_CONVERT_H
#define CAMERA3A_FW_CONVERT_H

#include <cstdint>

#include "fw_manager.h"

struct conv_entry {
    int32_t framework;
    int32_t application;
};

// Each returns 1 when the stored value changed, else 0.
[[nodiscard]] int convert_s2f(
    int32_t* out, int32_t application, int32_t fallback, const conv_entry* table, uint32_t count);
[[nodiscard]] int convert_f2s(
    int32_t* out, int32_t framework, int32_t fallback, const conv_entry* table, uint32_t count);
[[nodiscard]] int convert_direct8(
    int8_t* out, int32_t value, int32_t minimum, int32_t maximum, int8_t fallback);

// `settings` is the 144-byte SICam_Settings payload.
[[nodiscard]] int convert_gen_app2zqt(const uint8_t* settings, fw_general_settings* general);
[[nodiscard]] int convert_gen_zqt2app(uint8_t* settings, const fw_general_settings* general);
[[nodiscard]] int convert_ae_app2zqt(const uint8_t* settings, ae_control_in* ae);
[[nodiscard]] int convert_ae_zqt2app(uint8_t* settings, const ae_control_in* ae);
[[nodiscard]] int convert_scene_app2zqt(const uint8_t* settings, scene_control_in* scene);
[[nodiscard]] int convert_scene_zqt2app(uint8_t* settings, const scene_control_in* scene);
[[nodiscard]] int convert_awb_app2zqt(const uint8_t* settings, awb_control_in* awb);
[[nodiscard]] int convert_awb_zqt2app(uint8_t* settings, const awb_control_in* awb);
[[nodiscard]] int convert_effect_app2zqt(const uint8_t* settings, eff_control_in* effects);
[[nodiscard]] int convert_effect_zqt2app(uint8_t* settings, const eff_control_in* effects);
// Focus spot weighting and the manual lens position (its low byte).
[[nodiscard]] int convert_af_app2zqt(const uint8_t* settings, fw_focus_control_in* focus);
[[nodiscard]] int convert_af_zqt2app(uint8_t* settings, const fw_focus_control_in* focus);

// SICam_FaceTracking payload (enable byte 0, count byte 1, angle word 8, ten boxes from byte 12
// as {top, left, width, height}) to the face-box record, and back.
[[nodiscard]] int convert_app2zqt_face_tracking(const uint8_t* payload, fw_face_boxes* faces);
[[nodiscard]] int convert_zqt2app_face_tracking(const fw_face_boxes* faces, uint8_t* payload);
// The status record (120 bytes) from the exposure status.
// The white-balance part (bytes 48 to 76) when its status is given.
// The focus part (state, result and zone at bytes 80 to 89) when its status is given.
[[nodiscard]] int convert_status_zqt2app(uint8_t* status, const ae_status_out* ae,
    const awb_status_out* awb = nullptr, const fw_focus_status* af = nullptr);

#endif
