// The built-in shader sets, zlib streams of their DSF text written at build time from
// vzui.dsf (the display list's shaders) and vz3d.dsf (the 3D shaders).
#pragma once

#include <cstdint>

extern const uint8_t vzui_shader_data[];
extern const uint32_t vzui_shader_compressed_length;
extern const uint32_t vzui_shader_length;
extern const uint8_t vz3d_shader_data[];
extern const uint32_t vz3d_shader_compressed_length;
extern const uint32_t vz3d_shader_length;
