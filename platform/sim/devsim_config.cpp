// Parser for the device simulator's table. Each kind has a row in kind_table with the routine
// that reads its arguments, so a new simulated device (serial line, input device) is one more
// row. Everything works in place on fixed buffers: no allocation, no locale, no errno.
#include "devsim_config.h"

#include <cstring>

namespace {

// A borrowed slice of the table text. It has no terminator of its own, so code using it must go by
// length and keep str functions off data.
struct text_span {
    const char* data;
    size_t length;
};

// Turns a slice into a C string in a buffer of DEVSIM_PATH_MAX bytes. The longest accepted path is
// 4095 characters, which leaves room for the terminator; a longer one is refused rather than cut,
// as a cut path would name another file.
bool copy_path(text_span from, char* to)
{
    if (from.length == 0 || from.length >= DEVSIM_PATH_MAX
        || memchr(from.data, '\0', from.length)) {
        return false;
    }
    memcpy(to, from.data, from.length);
    to[from.length] = '\0';
    return true;
}

// A decimal number without sign or spaces, of at most max_digits digits, within [lowest, highest].
bool parse_decimal(
    text_span text, size_t max_digits, uint32_t lowest, uint32_t highest, uint32_t* value)
{
    if (text.length == 0 || text.length > max_digits) {
        return false;
    }
    // The digit limits the callers pass, 8 and 3, keep this from wrapping: eight nines still fit
    // 32 bits. Leading zeros count as digits, so "0255" is refused as a level. On failure *value
    // stays as it was.
    uint32_t number = 0;
    for (size_t i = 0; i < text.length; i++) {
        char c = text.data[i];
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number < lowest || number > highest) {
        return false;
    }
    *value = number;
    return true;
}

// A positive decimal number, at most 2^24 (no real panel is larger).
bool parse_dimension(text_span text, uint32_t* value)
{
    return parse_decimal(text, 8, 1, 1u << 24, value);
}

// Splits text at the first separator; false when there is none.
bool split_at(text_span text, char separator, text_span* head, text_span* tail)
{
    // Later separators stay in tail, so the backing path in "fb:480x800x32:/tmp/a:b" is
    // "/tmp/a:b". Neither output is written when nothing is found.
    const char* found = static_cast<const char*>(memchr(text.data, separator, text.length));
    if (found == nullptr) {
        return false;
    }
    *head = {text.data, static_cast<size_t>(found - text.data)};
    *tail = {found + 1, text.length - head->length - 1};
    return true;
}

const char* parse_file_args(text_span args, devsim_entry* entry)
{
    // All of args is the path, colons and equals signs included. As with every parse_args routine,
    // null means success and anything else is the reason for the rejection.
    return copy_path(args, entry->backing_path) ? nullptr : "bad backing path";
}

// A decimal number 0-255 (a backlight level).
bool parse_level(text_span text, uint32_t* value) { return parse_decimal(text, 3, 0, 255, value); }

const char* parse_fb_args(text_span args, devsim_entry* entry)
{
    text_span geometry, backing, width, rest, height, depth;
    // "480x800x32,backlight=0:/tmp/fb" gives width "480", height "800" and depth "32,backlight=0";
    // the option is still attached to depth and is cut off below.
    if (!split_at(args, ':', &geometry, &backing) || !split_at(geometry, 'x', &width, &rest)
        || !split_at(rest, 'x', &height, &depth)) {
        return "expected WIDTHxHEIGHTxBPP:BACKING_PATH";
    }
    // The panel is lit unless the entry says otherwise ("480x800x32,backlight=0").
    entry->fb.backlight = 1;
    text_span option;
    // depth is passed by value and narrowed in place. Without a comma split_at leaves it alone, so
    // it is then the plain number.
    if (split_at(depth, ',', &depth, &option)) {
        static const char prefix[] = "backlight=";
        const size_t prefix_length = sizeof(prefix) - 1;
        // The length test must come first: it keeps memcmp inside the slice and also refuses
        // "backlight=" with no level.
        if (option.length <= prefix_length || memcmp(option.data, prefix, prefix_length) != 0
            || !parse_level({option.data + prefix_length, option.length - prefix_length},
                &entry->fb.backlight)) {
            return "expected backlight=LEVEL (0-255) after the geometry";
        }
    }
    if (!parse_dimension(width, &entry->fb.xres) || !parse_dimension(height, &entry->fb.yres)
        || !parse_dimension(depth, &entry->fb.bits_per_pixel)) {
        return "bad framebuffer geometry";
    }
    uint32_t bpp = entry->fb.bits_per_pixel;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return "bits per pixel must be 8, 16, 24 or 32";
    }
    // The whole screen must fit the 32-bit smem_len the driver reports.
    uint64_t bytes = uint64_t{entry->fb.xres} * entry->fb.yres * (bpp / 8);
    // 32768x32768x32 is exactly 2^32 bytes, one too many for 32 bits, and is refused. The largest
    // possible product, 2^50, fits the 64-bit sum.
    if (bytes > UINT32_MAX) {
        return "framebuffer larger than 4 GiB";
    }
    return copy_path(backing, entry->backing_path) ? nullptr : "bad backing path";
}

struct kind_row {
    const char* name;
    devsim_kind kind;
    const char* (*parse_args)(text_span args, devsim_entry* entry);
};

const kind_row kind_table[] = {
    {"file", DEVSIM_KIND_FILE, parse_file_args},
    {"fb", DEVSIM_KIND_FB, parse_fb_args},
    {"evdev", DEVSIM_KIND_EVDEV, parse_file_args},
    {"uinput", DEVSIM_KIND_UINPUT, parse_file_args},
    {"testlog", DEVSIM_KIND_TESTLOG, parse_file_args},
    {"isp", DEVSIM_KIND_ISP, parse_file_args},
};

const char* parse_entry(text_span text, devsim_entry* entry)
{
    text_span device, kind_and_args, kind_name, args;
    // Splitting at the first '=' leaves the one in "backlight=0" to the arguments, but it also
    // means that a device path can't contain '='.
    if (!split_at(text, '=', &device, &kind_and_args)) {
        return "expected DEVICE_PATH=KIND:ARGS";
    }
    if (device.length == 0 || device.data[0] != '/' || !copy_path(device, entry->device_path)) {
        return "device path must be absolute";
    }
    if (!split_at(kind_and_args, ':', &kind_name, &args)) {
        return "expected KIND:ARGS";
    }
    for (const kind_row& row : kind_table) {
        // Comparing lengths first makes the match exact, so "f" doesn't pass for "fb", and keeps
        // memcmp within both strings.
        if (strlen(row.name) == kind_name.length
            && memcmp(row.name, kind_name.data, kind_name.length) == 0) {
            entry->kind = row.kind;
            return row.parse_args(args, entry);
        }
    }
    return "unknown kind";
}

} // namespace

int devsim_config_parse(const char* text, devsim_config* config, devsim_report_fn report)
{
    config->count = 0;
    if (text == nullptr) {
        return 0;
    }
    int rejected = 0;
    const char* cursor = text;
    while (true) {
        const char* end = strchr(cursor, ';');
        size_t length = end != nullptr ? static_cast<size_t>(end - cursor) : strlen(cursor);
        // Empty stretches, as from ";;" or a trailing ';', are skipped without counting as
        // rejected.
        if (length > 0) {
            const char* reason = nullptr;
            if (config->count == DEVSIM_MAX_ENTRIES) {
                reason = "too many entries";
            } else {
                devsim_entry* entry = &config->entries[config->count];
                // The slot may hold remains of an entry rejected just before, since a rejection
                // leaves count unchanged and the slot is used again.
                memset(entry, 0, sizeof(*entry));
                reason = parse_entry({cursor, length}, entry);
                // The new entry isn't counted yet, so the search sees just the earlier ones. On a
                // duplicate the first entry stays in force.
                if (reason == nullptr
                    && devsim_config_find(config, entry->device_path) != nullptr) {
                    reason = "device path listed twice";
                }
            }
            if (reason == nullptr) {
                config->count++;
            } else {
                rejected++;
                if (report != nullptr) {
                    // The entry text runs on into the rest of the table, so the callback has to
                    // respect length.
                    report(reason, cursor, length);
                }
            }
        }
        if (end == nullptr) {
            break;
        }
        cursor = end + 1;
    }
    return rejected;
}

const devsim_entry* devsim_config_find(const devsim_config* config, const char* path)
{
    if (path == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < config->count; i++) {
        // Paths are compared byte by byte without normalising: "/dev//fb0" doesn't find
        // "/dev/fb0".
        if (strcmp(config->entries[i].device_path, path) == 0) {
            return &config->entries[i];
        }
    }
    return nullptr;
}
