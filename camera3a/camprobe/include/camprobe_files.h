// Capture files of the camera test program: written whole under a temporary name in the same
// folder (created exclusively, never through a symbolic link, mode 0644) and renamed into
// place, so a reader never sees a half-written file under the final name.
#ifndef CAMERA3A_CAMPROBE_FILES_H
#define CAMERA3A_CAMPROBE_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

// Writes `size` bytes to `path`; the bytes written, or -1 (nothing left behind).
[[nodiscard]] int camprobe_write_frame_to_file(const char* path, const void* data, size_t size);

// The name of capture `index` with the suffix ("img%d" + suffix) into `out`.
void camprobe_file_name(char* out, size_t capacity, int index, const char* suffix);

// The text of the capture's image post-processing parameters (a version word and twenty 16-bit
// values), one line without a newline: version 2 lists the twenty values, version 1 names
// itself alone, any other version says it is unknown.
std::string camprobe_ipp_text(uint32_t version, const uint16_t (&values)[20]);

#endif
