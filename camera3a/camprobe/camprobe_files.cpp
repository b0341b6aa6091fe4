// Capture files of the camera test program: written whole under a temporary name in the same
// folder (created exclusively, never through a symbolic link, mode 0644) and renamed into place,
// so a reader never sees a half-written file under the final name.
#include "camprobe_files.h"

#include "zjx/base/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(utlicap, "utlicap", "Utilities - Shotmill", 0x17);

int camprobe_write_frame_to_file(const char* path, const void* data, size_t size)
{
    ZQT_FUNC(utlicap_level, "%4d:%s: shotMill test : Enter - 0x%08x, %d bytes\n",
        unsigned(uintptr_t(data)), int(size));
    char temporary[4096];
    if (!path
        || snprintf(temporary, sizeof temporary, "%s.partXXXXXX", path) >= int(sizeof temporary))
        return -1;
    // mkstemp creates the file exclusively (O_EXCL, mode 0600) under a fresh name.
    zjx::unique_fd fd(mkstemp(temporary));
    if (fd.get() < 0 || fchmod(fd.get(), 0644) != 0) {
        ZQT_ERR(
            utlicap_level, "%4d:%s: shotMill test : ERROR - can't create output file %s\n\n", path);
        if (fd.get() >= 0)
            unlink(temporary);
        return -1;
    }
    bool ok = zjx::WriteFully(fd, data, size) && fsync(fd.get()) == 0;
    // raw: the close result is checked; a failed close means the frame may not be on disk
    ok = close(fd.release()) == 0 && ok;
    // rename replaces a symbolic link at the final name instead of following it.
    if (!ok || rename(temporary, path) != 0) {
        ZQT_ERR(
            utlicap_level, "%4d:%s: shotMill test : ERROR - can't create output file %s\n\n", path);
        unlink(temporary);
        return -1;
    }
    ZQT_FUNC(utlicap_level, "%4d:%s: shotMill test : Exit - written %d bytes\n", int(size));
    return int(size);
}

void camprobe_file_name(char* out, size_t capacity, int index, const char* suffix)
{
    snprintf(out, capacity, "img%d%s", index, suffix);
}

std::string camprobe_ipp_text(uint32_t version, const uint16_t (&values)[20])
{
    if (version == 1)
        return "IPP Parameters V1.8";
    if (version != 2)
        return "IPP Parameters of unknown version";
    // Each label padded to the same width; the thirteenth is one blank short, as it always was.
    static const char* const kLabels[20]
        = {"Edge Enhancement Strength      ", "Weak Edge Threshold            ",
            "Strong Edge Threshold          ", "LowFreqLumaNoiseFilterStrength ",
            "MidFreqLumaNoiseFilterStrength ", "HighFreqLumaNoiseFilterStrength",
            "LowFreqCbNoiseFilterStrength   ", "MidFreqCbNoiseFilterStrength   ",
            "HighFreqCbNoiseFilterStrength  ", "LowFreqCrNoiseFilterStrength   ",
            "MidFreqCrNoiseFilterStrength   ", "HighFreqCrNoiseFilterStrength  ",
            "ShadingVertParam1             ", "ShadingVertParam2              ",
            "ShadingHorzParam1              ", "ShadingHorzParam2              ",
            "ShadingGainScale               ", "ShadingGainOffset              ",
            "ShadingGainMaxValue            ", "RatioDownsampleCbCr            "};
    std::string text = "IPP Parameters V1.9";
    for (int i = 0; i < 20; ++i)
        text += std::string("\t") + kLabels[i] + " = " + std::to_string(unsigned(values[i]));
    return text;
}
