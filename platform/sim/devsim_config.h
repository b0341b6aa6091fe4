// Configuration of the device simulator: which device paths it answers for and how. The table
// comes from the ZJX_DEVSIM environment variable ("PATH=KIND:ARGS;..."); parsing needs no heap,
// so the preload library can run it from any interposed call, even during start-up.
#ifndef ZJX_PLATFORM_DEVSIM_CONFIG_H
#define ZJX_PLATFORM_DEVSIM_CONFIG_H

#include <cstddef>
#include <cstdint>

// Name of the environment variable holding the device table.
#define ZJX_DEVSIM_VARIABLE "ZJX_DEVSIM"

constexpr size_t DEVSIM_MAX_ENTRIES = 32;
constexpr size_t DEVSIM_PATH_MAX = 4096;

enum devsim_kind : uint8_t {
    DEVSIM_KIND_FILE = 1, // file:BACKING_PATH
    DEVSIM_KIND_FB,       // fb:WIDTHxHEIGHTxBPP[,backlight=LEVEL]:BACKING_PATH
    DEVSIM_KIND_EVDEV,    // evdev:BACKING_PATH (input events appended to the backing file)
    DEVSIM_KIND_TESTLOG,  // testlog:BACKING_FIFO (the kernel's key/touch test-log device)
    DEVSIM_KIND_ISP,      // isp:CAMERA_DESCRIPTION (a node of the simulated OMAP3 ISP camera)
    DEVSIM_KIND_UINPUT,   // uinput:BACKING_PATH (device record and events appended to the file)
};

struct devsim_fb_geometry {
    uint32_t xres;
    uint32_t yres;
    uint32_t bits_per_pixel;
    uint32_t backlight; // level the panel's private backlight request reports (default 1)
};

struct devsim_entry {
    devsim_kind kind;
    char device_path[DEVSIM_PATH_MAX];
    char backing_path[DEVSIM_PATH_MAX];
    devsim_fb_geometry fb;
};

struct devsim_config {
    size_t count;
    devsim_entry entries[DEVSIM_MAX_ENTRIES];
};

// Parses a whole table into config (cleared first). Malformed entries are skipped; for each
// one, report(reason, entry_text, entry_length) is called when report is non-null. Returns the
// number of rejected entries.
using devsim_report_fn = void (*)(const char* reason, const char* entry, size_t length);
int devsim_config_parse(const char* text, devsim_config* config, devsim_report_fn report);

// The entry whose device path is exactly path, or null.
const devsim_entry* devsim_config_find(const devsim_config* config, const char* path);

#endif
