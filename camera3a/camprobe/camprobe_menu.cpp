// camprobe's menus: a tree of keyed menus drawn on the terminal with keys read line by line,
// the actions that change one field of the 3A settings at a time (read from the server, changed,
// written back), the settings screen, the face-tracking box, the run through whole ranges of
// settings for a visual check, and the value names they print.
#include <cstdio>
#include <cstring>
#include <string>

#include "camprobe.h"
#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

// The trace calls below pass menu_level and give no arguments for the leading "%4d:%s:" of their
// formats, so the macros have to supply those two. A new trace line needs the same prefix and
// passes only the values after it.
ZQT_DBG_EXTERN(menu);

namespace camprobe {
namespace {

// ---- The settings record's fields the menus use (byte offsets) ---------------------------------

enum : size_t {
    // The fields differ in width, and the accessor has to match. Most are 32-bit words reached
    // through word() and set_word(); AE_FRAME_RATE is one unsigned byte, AF_MANUAL and CAF_MANUAL
    // are 16-bit, and SHARPNESS to CONTRAST are four adjacent signed bytes. A word store at 124
    // would overwrite all four sliders at once.
    AE_MODE = 0,
    AE_SPOT = 4,
    AE_ISO = 8,
    AE_FRAME_RATE = 26,
    AWB_MODE = 44,
    AF_MODE = 68,
    AF_SPOT = 72,
    AF_MANUAL = 76,
    CAF_MODE = 80,
    CAF_SPOT = 84,
    CAF_MANUAL = 88,
    VF_MODE = 92,
    FLICKER = 96,
    SCENE = 100,
    EFFECT = 104,
    FOCUS_ASSIST = 112,
    PRIVACY_LIGHT = 116,
    TORCH_LIGHT = 120,
    SHARPNESS = 124,
    SATURATION = 125,
    BRIGHTNESS = 126,
    CONTRAST = 127,
    FT_AE = 128,
    FT_AWB = 132,
    FT_AF = 136,
    FT_CAF = 140,
};

uint32_t word(const camprobe_ctx* ctx, size_t at)
{
    // The record is handled as raw bytes in little-endian order, so the value comes out the same
    // whatever the byte order or alignment rules of the host. The offset is not checked here; it
    // must leave four bytes inside the record.
    return zjx::load_le32(ctx->settings.bytes + at);
}
void set_word(camprobe_ctx* ctx, size_t at, uint32_t v)
{
    zjx::store_le32(ctx->settings.bytes + at, v);
}
// The cast to int8_t restores the sign that the byte array loses: a stored byte of 156 reads back
// as -100. It undoes the uint8_t(int8_t(v)) stores in ask_slider() and test_slider().
int32_t signed_byte(const camprobe_ctx* ctx, size_t at) { return int8_t(ctx->settings.bytes[at]); }

// Fills the whole of ctx->settings, so it has to come before an edit, not after it: a change made
// in the record and not yet written would be replaced. The usual order is read, change one field,
// write_settings().
void read_settings(camprobe_ctx* ctx) { (void)ICam_ReadSettings(ctx->client, &ctx->settings); }
// Sends the complete record and not just the changed field. That is why the actions read first:
// otherwise old values of the other fields would go out along with the new one.
void write_settings(camprobe_ctx* ctx) { (void)ICam_WriteSettings(ctx->client, &ctx->settings); }

// ---- Enumerations: the client API's names and the short names of the screens -------------------

struct enum_list {
    // The prefix is common to all endings and is printed directly before them, so
    // "ICAM_FLICKER_AVOIDANCE_" and "50HZ" give ICAM_FLICKER_AVOIDANCE_50HZ.
    const char* prefix;
    const char* const* endings;
    const uint32_t* values; // none: the values count from 0
    uint32_t count;
};

// In the ending arrays up to kFaceTrackModes the position is the value stored in the settings,
// except for kFlickers, which has its own value array. Inserting or moving an entry therefore
// changes what a typed number means; the matching short-name function further down has to keep the
// same order.
const char* const kVfModes[] = {"STILL_CAPTURE", "VIDEO_RECORD"};
const char* const kAeModes[] = {"AUTO", "MACRO", "PORTRAIT", "LANDSCAPE", "SPORTS", "NIGHT",
    "NIGHT_PORTRAIT", "BACKLIGHTING", "MANUAL", "VERYLONG"};
const char* const kAwbModes[] = {"AUTO", "MANUAL", "TUNGSTEN", "INCANDESCENT", "OFFICE",
    "FLUORESCENT", "DAYLIGHT", "CLOUDY", "SHADOW", "FLASH", "HORIZON"};
const char* const kAfModes[] = {"AUTO", "MANUAL", "CONTINUOUS", "MACRO", "INFINY",
    "CONTINUOUS_NORMAL", "PORTRAIT", "HYPERFOCAL", "EXTENDED", "CONTINUOUS_EXTENDED"};
const char* const kEffects[]
    = {"NORMAL", "SEPIA", "NEGATIVE", "GRAYSCALE", "NATURAL", "VIVID", "COLORSWAP", "SOLARIZE",
        "OUT_OF_FOCUS", "BLACKBOARD", "WHITEBOARD", "NEGATIVE_SEPIA", "EMBOSS", "COOL"};
const char* const kScenes[] = {"MANUAL", "CLOSEUP", "PORTRAIT", "LANDSCAPE", "UNDERWATER", "SPORT",
    "SNOW_BEACH", "MOOD", "NIGHT_PORTRAIT", "NIGHT_INDOOR", "FIREWORKS", "NIGHT", "INDOOR", "AUTO"};
const char* const kFocusSpots[]
    = {"SINGLE_CENTER", "MULTI_NORMAL", "MULTI_AVERAGE", "MULTI_CENTER"};
const char* const kAeSpots[] = {"NORMAL", "CENTER", "WIDE"};
const char* const kIsos[] = {"AUTO", "100", "200", "400", "800", "1000", "1200", "1600"};
const char* const kFlickers[] = {"NO", "50HZ", "60HZ"};
// Runs parallel to kFlickers: entry 1, "50HZ", is stored as 50 and not as 1. The two arrays and
// the count of 3 in kFlickerList must change together.
const uint32_t kFlickerValues[] = {0, 50, 60};
const char* const kAutoOnOff[] = {"AUTO", "ON", "OFF"};
const char* const kOffOn[] = {"OFF", "ON"};
const char* const kFaceTrackModes[] = {"NOTHING", "DIRECT", "STABILIZER"};

// The count comes from sizeof, so the argument must be a real array; a pointer would give a wrong
// count. The nullptr makes list_value() use the position as the value.
#define LIST(prefix, endings)                                                                      \
    {                                                                                              \
        prefix, endings, nullptr, sizeof endings / sizeof endings[0]                               \
    }
const enum_list kVfModeList = LIST("ICAM_VFMODE_", kVfModes);
const enum_list kAeModeList = LIST("ICAM_EXPOSURE_MODE_EXP_", kAeModes);
const enum_list kAwbModeList = LIST("ICAM_WHITE_BALANCE_MODE_WB_", kAwbModes);
const enum_list kAfModeList = LIST("ICAM_FOCUS_MODE_AF_", kAfModes);
const enum_list kEffectList = LIST("ICAM_EFFECT_", kEffects);
const enum_list kSceneList = LIST("ICAM_SCENE_MODE_", kScenes);
const enum_list kFocusSpotList = LIST("ICAM_FOCUS_SPOT_", kFocusSpots);
const enum_list kFocusAssistList = LIST("ICAM_FOCUS_ASSIST_", kAutoOnOff);
const enum_list kAeSpotList = LIST("ICAM_EXPOSURE_SPOT_", kAeSpots);
const enum_list kIsoList = LIST("ICAM_EXPOSURE_ISO_", kIsos);
const enum_list kFlickerList = {"ICAM_FLICKER_AVOIDANCE_", kFlickers, kFlickerValues, 3};
const enum_list kPrivacyList = LIST("ICAM_PRIVACY_LIGHT_", kAutoOnOff);
const enum_list kTorchList = LIST("ICAM_TORCH_LIGHT_", kOffOn);
const enum_list kFaceTrackList = LIST("ICAM_FACE_TRACK_MODE_", kFaceTrackModes);
#undef LIST

// Turns a position into the value that is shown, accepted and stored. For kFlickerList position 2
// gives 60; for a list without values position 2 gives 2.
uint32_t list_value(const enum_list& l, uint32_t i) { return l.values ? l.values[i] : i; }

// A short name by value; "Unknown" (or the given text) for any other value.
struct name_table {
    const char* const* names;
    uint32_t count;
};
const char* name_of(const name_table& t, uint32_t v, const char* other = "Unknown")
{
    // The value is unsigned, so this one comparison covers every value outside the table,
    // including a negative number that was converted on the way in. The values come from the
    // settings record and need not be in range.
    return v < t.count ? t.names[v] : other;
}
// Each use expands to its own lambda with its own static array, so the pointer in the returned
// name_table stays valid after the lambda has returned. The count follows the argument list, which
// means a name can be added without touching a number.
#define NAMES(...)                                                                                 \
    []() {                                                                                         \
        static const char* const n[] = {__VA_ARGS__};                                              \
        return name_table{n, sizeof n / sizeof n[0]};                                              \
    }()

const char* ae_mode_name(uint32_t v)
{
    return name_of(NAMES("Auto", "Macro", "Portrait", "Landscape", "Sports", "Night",
                       "Night Portrait", "Backligh", "Manual", "Verylong"),
        v);
}
const char* ae_spot_name(uint32_t v) { return name_of(NAMES("Normal", "Center", "Wide"), v); }
const char* ae_iso_name(uint32_t v)
{
    return name_of(NAMES("Auto", "100", "200", "400", "800", "1000", "1200", "1600"), v);
}
const char* flicker_name(uint32_t v)
{
    // The stored value is the frequency itself, so a table indexed by position does not fit here.
    // The three cases must agree with kFlickerValues.
    return v == 0 ? "No" : v == 50 ? "50Hz" : v == 60 ? "60Hz" : "Unknown";
}
const char* awb_mode_name(uint32_t v)
{
    return name_of(NAMES("Auto", "Manual", "Tungsten", "Incandescent", "Office", "Flourescent",
                       "Daylight", "Cloudy", "Shadow", "Flash", "Horizon"),
        v);
}
const char* focus_mode_name(uint32_t v)
{
    return name_of(NAMES("Auto", "Manual", "Continuous", "Macro", "Infiny", "Continuous normal",
                       "Portrait", "Hyperfocal", "Extended", "Continuous extended"),
        v);
}
const char* focus_spot_name(uint32_t v)
{
    // Values 0 and 3 both print as "Center"; the full names in kFocusSpots, SINGLE_CENTER and
    // MULTI_CENTER, tell them apart.
    return name_of(NAMES("Center", "Normal", "Average", "Center"), v);
}
const char* effect_name(uint32_t v)
{
    return name_of(NAMES("Normal", "Sepia", "Negative", "Grayscale", "Natural", "VIVID",
                       "Colorswap", "Solarize", "Out of Focus", "Blackboard", "Whiteboard",
                       "Negative Speia", "Emboss", "Cool"),
        v);
}
const char* scene_name(uint32_t v)
{
    return name_of(
        NAMES("Manual", "CloseUp", "Prtrait", "Landscape", "Underwater", "Sport", "Snow beach",
            "Mood", "Night portrait", "Night indoor", "Fireworks", "Night", "Indoor", "Auto"),
        v);
}
const char* focus_assist_name(uint32_t v) { return name_of(NAMES("AUTO", "ON", "OFF"), v); }
const char* privacy_light_name(uint32_t v) { return name_of(NAMES("AUTO", "ON", "OFF"), v); }
const char* torch_light_name(uint32_t v) { return name_of(NAMES("OFF", "ON"), v); }
const char* capture_mode_name(uint32_t v)
{
    return name_of(NAMES("High Quality", "High Performance"), v);
}
const char* vf_mode_name(uint32_t v) { return name_of(NAMES("Still Capture", "Video Record"), v); }
const char* face_track_mode_name(uint32_t v)
{
    return name_of(NAMES("Nothing", "Direct", "Stabilize"), v);
}

} // namespace

const char* af_status_name(uint32_t v)
{
    // A value past the last status prints "INVALID STATUS" in place of the usual "Unknown". This
    // function stands outside the unnamed namespace, so other sources can link to it.
    return name_of(NAMES("ICAM_AF_STATUS_RUNNING", "ICAM_AF_STATUS_FAIL", "ICAM_AF_STATUS_SUCCESS",
                       "ICAM_AF_STATUS_SUSPEND", "ICAM_AF_STATUS_IDLE"),
        v, "INVALID STATUS");
}
#undef NAMES

// Appends one line per mode to the given help text, for example "1 - ICAM_VFMODE_VIDEO_RECORD"
// with the number right-aligned in 16 columns. The result points into a static string: it stays
// valid after the return, but a later call with the same list number rebuilds that text.
const char* help_with_modes(const char* help, int list)
{
    // The callers' list number is an index into this array, so the order is part of the interface.
    // A seventh list also needs a larger texts array and a higher bound in the check below.
    static const enum_list* const kLists[]
        = {&kVfModeList, &kAeModeList, &kAwbModeList, &kAfModeList, &kEffectList, &kSceneList};
    static std::string texts[6];
    // An unknown list number is no error: the caller gets its own help pointer back, with nothing
    // appended.
    if (list < 0 || list >= 6)
        return help;
    std::string& t = texts[list];
    t = help;
    const enum_list& l = *kLists[list];
    for (uint32_t i = 0; i < l.count; i++) {
        // The longest name, ICAM_WHITE_BALANCE_MODE_WB_INCANDESCENT, has 39 characters; with 19
        // for the number and dash and one for the newline the line takes 59, well within the
        // buffer. A longer name would be cut by snprintf, and its newline would be lost with it.
        char line[96];
        snprintf(
            line, sizeof line, "%16u - %s%s\n", unsigned(list_value(l, i)), l.prefix, l.endings[i]);
        t += line;
    }
    return t.c_str();
}

// Returns the last character before the line end, not the first: "ab" and Enter gives 'b'. An
// empty line gives 0, which menu_handle() takes as "draw again" and the "press any key" prompts
// simply ignore. The terminal delivers whole lines, so even those prompts wait for Enter.
int read_key()
{
    int last = 0;
    for (;;) {
        int c = getchar();
        if (c == EOF)
            return 'q'; // no more input: every menu level ends
        if (c == '\r' || c == '\n')
            return last;
        last = c;
    }
}

namespace {

// ---- Setting actions ---------------------------------------------------------------------------

// Reads a decimal number from the next input line; the rest of the line goes with it, so text
// that is not a number is not taken for a menu key afterwards. Returns false (the value left as
// it was) when the line holds no number or the input has ended (`ended` set).
bool read_number(int* value, bool* ended = nullptr)
{
    std::string line;
    int c;
    while ((c = getchar()) != EOF && c != '\n' && c != '\r')
        line += char(c);
    // The end of input counts as ended only when nothing came before it. A last line "50" without
    // a newline still yields 50, and the next call reports the end.
    if (ended)
        *ended = c == EOF && line.empty();
    // Only the start of the line has to be a number: "12abc" gives 12. An empty line makes sscanf
    // return EOF rather than 1, so it counts as no number and the caller keeps its default.
    return sscanf(line.c_str(), "%d", value) == 1;
}

// Prints the choices, reads a number (a failed read keeps the initial choice), reads the
// settings, stores the choice or, when the list does not hold it, the default, and writes.
void ask_list(camprobe_ctx* ctx, const enum_list& l, size_t field, const char* refused,
    uint32_t initial = 0, uint32_t fallback = 0)
{
    for (uint32_t i = 0; i < l.count; i++)
        printf("Type '%d' for %s%s\n", int(list_value(l, i)), l.prefix, l.endings[i]);
    fflush(stdout);
    int choice = int(initial);
    if (!read_number(&choice))
        choice = int(initial);
    // The settings are read after the operator has answered, so the record written back is as
    // fresh as possible and a change made elsewhere during the wait is not undone.
    read_settings(ctx);
    bool accepted = false;
    // The choice is compared with the stored values, not with positions. For the flicker list 50
    // is accepted, while 1 matches nothing and the fallback is stored. A negative number becomes a
    // large unsigned one and matches nothing either.
    for (uint32_t i = 0; i < l.count; i++)
        accepted = accepted || uint32_t(choice) == list_value(l, i);
    if (!accepted) {
        puts(refused);
        choice = int(fallback);
    }
    set_word(ctx, field, uint32_t(choice));
    write_settings(ctx);
}

// Works like ask_list() but has to ask a second question for the manual mode, which is why it does
// not use it. Mode and position go into the same record and are sent in one write, so the server
// does not see the manual mode with an old position.
int ask_focus_mode(camprobe_ctx* ctx)
{
    for (uint32_t i = 0; i < kAfModeList.count; i++)
        printf("Type '%d' for %s%s\n", int(i), kAfModeList.prefix, kAfModeList.endings[i]);
    fflush(stdout);
    int choice = 0;
    if (!read_number(&choice))
        choice = 0;
    read_settings(ctx);
    // The unsigned comparison refuses negative numbers as well as numbers past the end. The choice
    // is reset to 0 before the test for manual mode, so a refused number does not lead to the
    // position prompt.
    if (uint32_t(choice) >= kAfModeList.count) {
        puts("Invalid focus mode!\nApplaying default mode.");
        choice = 0;
    }
    // Choice 1 is MANUAL in kAfModes. For the other modes AF_MANUAL is left alone, and the
    // position set earlier stays in the record.
    if (choice == 1) {
        printf("Manual position range [%d, %d]\n", 0, 100);
        int position = -1;
        for (;;) {
            printf("Enter manual position: ");
            fflush(stdout);
            bool ended = false;
            // The ended flag is what lets this loop finish when input runs out; without it a
            // closed input would repeat the range message forever. A line without a number is
            // asked again, even though position may still hold a value from an earlier try.
            bool got = read_number(&position, &ended);
            if (ended) {
                position = 0; // the input ended: the lens stays at the near end of the range
                break;
            }
            if (got && position >= 0 && position <= 100)
                break;
            puts("Manual position out of range!");
        }
        // The position is a 16-bit field, so set_word() would be wrong here: it would also
        // overwrite the two bytes that follow.
        zjx::store_le16(ctx->settings.bytes + AF_MANUAL, uint16_t(position));
    }
    set_word(ctx, AF_MODE, uint32_t(choice));
    write_settings(ctx);
    return 0;
}

// An input without a number sets the slider to 0, and a number out of range is clamped rather than
// refused: 250 is stored as 100.
int ask_slider(camprobe_ctx* ctx, const char* prompt, size_t field)
{
    printf("%s", prompt);
    fflush(stdout);
    int value = 0;
    if (!read_number(&value))
        value = 0;
    read_settings(ctx);
    value = value < -100 ? -100 : value > 100 ? 100 : value;
    // After the clamp the value fits int8_t, so the narrowing loses nothing; -100 is stored as the
    // byte 156, which signed_byte() turns back into -100. The field must be one of the one-byte
    // sliders.
    ctx->settings.bytes[field] = uint8_t(int8_t(value));
    write_settings(ctx);
    return 0;
}

int ask_exposure_framerate(camprobe_ctx* ctx)
{
    // The typed number is a position in this table, not a rate: 3 selects 15 fps. Position 0
    // stands for the variable rate, and a refused choice falls back to it.
    static const uint32_t kRates[] = {0, 5, 10, 15, 20, 25, 30};
    printf("Type '%d' for variable frame-rate\n", 0);
    for (int i = 1; i <= 6; i++)
        printf("Type '%d' for %d fps\n", i, int(kRates[i]));
    fflush(stdout);
    int choice = 0;
    if (!read_number(&choice))
        choice = 0;
    read_settings(ctx);
    uint32_t rate = 0;
    // The cast makes a negative choice large, so this one test keeps the index within the seven
    // entries.
    if (uint32_t(choice) <= 6)
        rate = kRates[choice];
    else
        puts("Invalid AE Frame-rate!\nApplaying default.");
    // The rate is kept in three places that have to agree: the program's options, the settings
    // record and, further down, the preview object.
    opts.frame_rate = int(rate);
    ctx->settings.bytes[AE_FRAME_RATE] = uint8_t(rate);
    write_settings(ctx);
    // The camera takes the new rate while the preview is stopped.
    (void)preview_command(ctx, kCmdStop);
    // The preview needs a real number, so the variable rate, stored as 0 in the settings, becomes
    // 30 here. This has to be set between the stop and init_camera(), which is handed the preview
    // object before the restart.
    ctx->preview->fps = rate != 0 ? rate : 30;
    (void)init_camera(ctx->preview);
    (void)preview_command(ctx, kCmdStart);
    return 0;
}

// The face-tracking box: one cell of a 3 x 3 grid over the preview, or tracking off.
int select_face_box(camprobe_ctx* ctx, bool stabilize)
{
    ZQT_FUNC(menu_level, "%4d:%s: Enter\n");
    puts("  1. 1x1 point\n  2. 1x2 point\n  3. 1x3 point\n  4. 2x1 point\n  5. 2x2 point\n"
         "  6. 2x3 point\n  7. 3x1 point\n  8. 3x2 point\n  9. 3x3 point\n"
         "  n. Disable face tracking");
    fflush(stdout);
    // The key that chose this action has been read with its line end; the choice is the next
    // character that is not a line end.
    int choice;
    // Skipping line ends here means Enter alone does not cancel; the loop waits for a real
    // character or the end of input. Cancelling takes any character other than 1 to 9 and n.
    do
        choice = getchar();
    while (choice == '\n' || choice == '\r');
    for (int c = choice; c != EOF && c != '\n' && c != '\r';)
        c = getchar(); // the rest of the line: the prompt below waits for a line of its own
    // End of input lands here too, because EOF is negative and so below '1'. Returning at this
    // point leaves the current tracking as it is, since nothing has been sent yet.
    if (choice != 'n' && (choice < '1' || choice > '9')) {
        ZQT_FUNC(menu_level, "%4d:%s: Exit\n");
        return 0;
    }
    SICam_FaceTracking faces = {};
    // The mode is set even when tracking is being disabled; what differs for 'n' is that the flags
    // and the box below stay zero from the initialisation.
    zjx::store_le32(faces.bytes + 4, stabilize ? 2 : 1);
    if (choice != 'n') {
        // The first digit of the label is the column and the second the row. Key 6, "2x3 point",
        // gives 5 / 3 = 1 and 5 % 3 = 2, so column 2 and row 3. With a 640 x 480 preview the cell
        // is 213 x 160, and the box starts at left 213, top 320.
        int32_t column = 1 + (choice - '1') / 3, row = 1 + (choice - '1') % 3;
        int32_t w = int32_t(opts.preview_width / 3), h = int32_t(opts.preview_height / 3);
        int32_t top = (row - 1) * h, left = (column - 1) * w;
        faces.bytes[0] = 1;
        faces.bytes[1] = 1;
        zjx::store_le32(faces.bytes + 12, uint32_t(top));
        zjx::store_le32(faces.bytes + 16, uint32_t(left));
        // Width and height are stored one less than the cell, so neighbouring boxes do not
        // overlap: in the 640 x 480 example 212 and 159. The trace line prints these reduced
        // numbers.
        zjx::store_le32(faces.bytes + 20, uint32_t(w - 1));
        zjx::store_le32(faces.bytes + 24, uint32_t(h - 1));
        ZQT_LOG(menu_level, 0x4, ZQT_PRIO_WARN, "%4d:%s: l = %5d, t = %5d, w = %5d, h = %5d\n",
            left, top, w - 1, h - 1);
    }
    printf("setting.... AF Face tracking...");
    fflush(stdout);
    (void)ICam_FaceTracking(ctx->client, &faces);
    puts("next Press <ENTER>");
    fflush(stdout);
    (void)read_key();
    ZQT_FUNC(menu_level, "%4d:%s: Exit\n");
    return 0;
}

// ---- The settings screen -----------------------------------------------------------------------

int draw_settings(camprobe_ctx* ctx)
{
    // Shows ctx->settings as the last read or edit left it, without asking the server again. The
    // capture and preview lines at the bottom come from the program options and not from the
    // record.
    ZQT_FUNC(menu_level, "%4d:%s: Enter\n");
    const char* on = "\033[1m";
    const char* off = "\033[0m";
    // Each format handed to these two helpers must hold exactly three conversions: bold on, the
    // value, bold off. The middle one has to be %s for text and %d for number, and a literal
    // percent sign would have to be doubled.
    auto text = [&](const char* format, const char* value) { printf(format, on, value, off); };
    auto number = [&](const char* format, int value) { printf(format, on, value, off); };
    // Moves the cursor to the top left corner and clears from there to the end of the screen, so
    // the settings replace the menu text.
    printf("%c[H%c[J", 27, 27);
    puts("=== View Finder Settings ===");
    puts("    General:");
    text("        Effects:        %s%s%s\n", effect_name(word(ctx, EFFECT)));
    text("        Scene:          %s%s%s\n", scene_name(word(ctx, SCENE)));
    number("        Sharpness:      %s%d%s\n", signed_byte(ctx, SHARPNESS));
    number("        Saturation:     %s%d%s\n", signed_byte(ctx, SATURATION));
    number("        Brightness:     %s%d%s\n", signed_byte(ctx, BRIGHTNESS));
    number("        Contrast:       %s%d%s\n", signed_byte(ctx, CONTRAST));
    text("        Focus assist:   %s%s%s\n", focus_assist_name(word(ctx, FOCUS_ASSIST)));
    text("        Privacy light:  %s%s%s\n", privacy_light_name(word(ctx, PRIVACY_LIGHT)));
    text("        Torch light:    %s%s%s\n", torch_light_name(word(ctx, TORCH_LIGHT)));
    text("        Flicker:        %s%s%s\n", flicker_name(word(ctx, FLICKER)));
    text("        View Finder:    %s%s%s\n", vf_mode_name(word(ctx, VF_MODE)));
    puts("        Face Tracking:");
    text("            AE:         %s%s%s\n", face_track_mode_name(word(ctx, FT_AE)));
    text("            AWB:        %s%s%s\n", face_track_mode_name(word(ctx, FT_AWB)));
    text("            AF:         %s%s%s\n", face_track_mode_name(word(ctx, FT_AF)));
    text("            CAF:        %s%s%s\n", face_track_mode_name(word(ctx, FT_CAF)));
    puts("\n    Auto exposure:");
    text("        mode:           %s%s%s\n", ae_mode_name(word(ctx, AE_MODE)));
    text("        Spot weighting: %s%s%s\n", ae_spot_name(word(ctx, AE_SPOT)));
    text("        iso:            %s%s%s\n", ae_iso_name(word(ctx, AE_ISO)));
    number("        frame-rate:     %s%d%s\n", ctx->settings.bytes[AE_FRAME_RATE]);
    puts("\n    Auto White Balance:");
    text("        mode:           %s%s%s\n", awb_mode_name(word(ctx, AWB_MODE)));
    puts("\n    Auto Focus:");
    text("        mode:           %s%s%s\n", focus_mode_name(word(ctx, AF_MODE)));
    text("        Spot weighting: %s%s%s\n", focus_spot_name(word(ctx, AF_SPOT)));
    number("        focus manual:   %s%d%s\n", zjx::load_le16(ctx->settings.bytes + AF_MANUAL));
    puts("\n    Continuous Auto Focus:");
    text("        mode:           %s%s%s\n", focus_mode_name(word(ctx, CAF_MODE)));
    text("        Spot weighting: %s%s%s\n", focus_spot_name(word(ctx, CAF_SPOT)));
    number("        focus manual:   %s%d%s\n", zjx::load_le16(ctx->settings.bytes + CAF_MANUAL));
    puts("\nImage Capture Settings:");
    text("    Mode:               %s%s%s\n", capture_mode_name(opts.capture_mode));
    printf("    Capture:            %s%d x %d%s\n", on, int(opts.capture_width),
        int(opts.capture_height), off);
    printf("    Preview:            %s%d x %d%s\n", on, int(opts.preview_width),
        int(opts.preview_height), off);
    fflush(stdout);
    (void)getchar();
    ZQT_FUNC(menu_level, "%4d:%s: Exit\n");
    return 0;
}

// ---- The run through whole ranges of settings ----------------------------------------------------

struct mode_test {
    char key;
    // Each test owns one bit of the mask in test_all_modes(), and run_mode_test() switches on the
    // same bit. Key '5' has bit 0x20, that is 1 << 5, and 'a' has 1 << 10. A new test needs a free
    // bit, a case there and a wider starting mask.
    uint32_t bit;
    // A printf format with one %s, filled with "Enable" or "Disable"; it must not contain other
    // conversions.
    const char* selection;
};
// In the order the tests run.
const mode_test kModeTests[] = {
    {'0', 0x1, "  0 - AWB           - %s\n"},
    {'1', 0x2, "  1 - Exposure      - %s\n"},
    {'5', 0x20, "  5 - ISO           - %s\n"},
    {'6', 0x40, "  6 - AE Framerate  - %s\n"},
    {'2', 0x4, "  2 - Effects       - %s\n"},
    {'3', 0x8, "  3 - Scene Video   - %s\n"},
    {'4', 0x10, "  4 - Scene Still   - %s\n"},
    {'7', 0x80, "  7 - Saturation    - %s\n"},
    {'8', 0x100, "  8 - Sharpness     - %s\n"},
    {'9', 0x200, "  9 - Contrast      - %s\n"},
    {'a', 0x400, "  a - Brightness    - %s\n"},
};

// Ends a test by writing the reset value the caller has just put into the record, so the caller
// must change the record before the call and must not read it again in between.
void finish_test(camprobe_ctx* ctx)
{
    write_settings(ctx);
    puts("Press any key to continue...");
    fflush(stdout);
    (void)read_key();
}

// One value of a test: set, written, read back; the operator looks at the preview.
template <typename Set, typename Show> void test_value(camprobe_ctx* ctx, Set set, Show show)
{
    // The read comes before set() because it refills the record and would wipe the change.
    read_settings(ctx);
    set();
    show(false);
    write_settings(ctx);
    // Reading back is the point of the test: show(true) prints what the server now holds, so a
    // value it refused or altered shows up beside the one requested by show(false).
    read_settings(ctx);
    show(true);
    fflush(stdout);
    (void)read_key();
}

void test_slider(camprobe_ctx* ctx, size_t field, const char* setting, const char* reset)
{
    // Covers 201 values, and the operator has to press Enter for each of them.
    for (int v = -100; v <= 100; v++)
        test_value(
            ctx, [&] { ctx->settings.bytes[field] = uint8_t(int8_t(v)); },
            [&](bool after) {
                // Both formats take a single int, so the caller's setting text needs exactly one
                // %d conversion, and reset needs one as well.
                printf(after ? "\tset: %-4d" : setting, after ? signed_byte(ctx, field) : v);
            });
    // No fresh read is needed here: the last test_value() has just read the whole record back, so
    // only the slider differs from what the server holds.
    ctx->settings.bytes[field] = 0;
    printf(reset, 0);
    finish_test(ctx);
}

// The viewfinder mode is set together with each scene, so every scene is shown in the requested
// mode; 1 is video and 0 still capture.
void test_scenes(camprobe_ctx* ctx, uint32_t vf_mode)
{
    for (uint32_t scene = 0; scene <= 13; scene++)
        test_value(
            ctx,
            [&] {
                set_word(ctx, VF_MODE, vf_mode);
                set_word(ctx, SCENE, scene);
            },
            [&](bool after) {
                if (after)
                    printf("\tset: %-14s / %-14s", scene_name(word(ctx, SCENE)),
                        vf_mode_name(word(ctx, VF_MODE)));
                else
                    printf("Scene mode: Scene: %-14s; VF: %-14s", scene_name(scene),
                        vf_mode_name(vf_mode));
            });
    read_settings(ctx);
    // The reset goes to 13, Auto, and not to 0, which is Manual. VF_MODE is left as tested;
    // test_all_modes() puts it back at the end.
    set_word(ctx, SCENE, 13);
    printf("\nReset Scene mode: %s\n", scene_name(13));
    finish_test(ctx);
}

// Takes exactly one bit, not a combined mask; a value with several bits set falls to the default
// and runs nothing. Each test resets only its own field, and the full restore is left to
// test_all_modes().
void run_mode_test(camprobe_ctx* ctx, uint32_t bit)
{
    switch (bit) {
    case 0x1:
        for (uint32_t m = 0; m <= 10; m++)
            test_value(
                ctx, [&] { set_word(ctx, AWB_MODE, m); },
                [&](bool after) {
                    printf(after ? "\tset: %-12s" : "AWB Mode: setting: %-12s",
                        awb_mode_name(after ? word(ctx, AWB_MODE) : m));
                });
        read_settings(ctx);
        set_word(ctx, AWB_MODE, 0);
        printf("\nReset AWB Mode: %s\n\n", awb_mode_name(0));
        finish_test(ctx);
        break;
    case 0x2:
        // Every exposure mode is combined with every spot weighting, 9 x 3 = 27 stops. Only the
        // mode is reset afterwards; the spot keeps its last value, which is why the reset line
        // prints it from the record.
        for (uint32_t m = 0; m <= 8; m++)
            for (uint32_t s = 0; s <= 2; s++)
                test_value(
                    ctx,
                    [&] {
                        set_word(ctx, AE_MODE, m);
                        set_word(ctx, AE_SPOT, s);
                    },
                    [&](bool after) {
                        printf(after ? "\tset: mode=%-14s, spot=%-14s"
                                     : "AE: setting: mode=%-14s, spot=%-14s",
                            ae_mode_name(after ? word(ctx, AE_MODE) : m),
                            ae_spot_name(after ? word(ctx, AE_SPOT) : s));
                    });
        read_settings(ctx);
        set_word(ctx, AE_MODE, 0);
        printf(
            "\nReset AE: mode=%s, spot=%s\n\n", ae_mode_name(0), ae_spot_name(word(ctx, AE_SPOT)));
        finish_test(ctx);
        break;
    case 0x20:
        for (uint32_t i = 0; i <= 6; i++)
            test_value(
                ctx, [&] { set_word(ctx, AE_ISO, i); },
                [&](bool after) {
                    printf(after ? "\tset: %s" : "ISO: setting: %s",
                        ae_iso_name(after ? word(ctx, AE_ISO) : i));
                });
        read_settings(ctx);
        set_word(ctx, AE_ISO, 0);
        printf("\nReset ISO value: %d\n\n", 0);
        finish_test(ctx);
        break;
    case 0x40:
        // Starts at 1 because 0 means the variable rate, which is the value restored afterwards.
        // Only the settings byte changes here; the preview is not stopped and restarted as in
        // ask_exposure_framerate().
        for (uint32_t f = 1; f <= 30; f++)
            test_value(
                ctx, [&] { ctx->settings.bytes[AE_FRAME_RATE] = uint8_t(f); },
                [&](bool after) {
                    printf(after ? "\tset: %-4d" : "AE FPS: setting: %-4d",
                        after ? int(ctx->settings.bytes[AE_FRAME_RATE]) : int(f));
                });
        read_settings(ctx);
        ctx->settings.bytes[AE_FRAME_RATE] = 0;
        printf("\nReset AE fps: %d\n\n", 0);
        finish_test(ctx);
        break;
    case 0x4:
        for (uint32_t e = 0; e <= 8; e++)
            test_value(
                ctx, [&] { set_word(ctx, EFFECT, e); },
                [&](bool after) {
                    printf(after ? "\tset: %-12s" : "Effect mode: setting: %-12s",
                        effect_name(after ? word(ctx, EFFECT) : e));
                });
        read_settings(ctx);
        set_word(ctx, EFFECT, 0);
        printf("\nReset Effect mode: %s\n\n", effect_name(0));
        finish_test(ctx);
        break;
    case 0x8:
        test_scenes(ctx, 1);
        break;
    case 0x10:
        test_scenes(ctx, 0);
        break;
    case 0x80:
        test_slider(ctx, SATURATION, "Saturation: setting: %-4d", "\nReset Saturation value: %d\n");
        break;
    case 0x100:
        test_slider(ctx, SHARPNESS, "Sharpness: setting: %-4d", "\nReset Sharpness value: %d\n");
        break;
    case 0x200:
        test_slider(ctx, CONTRAST, "Contrast: setting: %-4d", "\nReset Contrast value: %d\n");
        break;
    case 0x400:
        test_slider(ctx, BRIGHTNESS, "Brightness: setting: %-4d",
            "\nReset Brightness value: setting: %-4d\n\n");
        break;
    default:
        break;
    }
}

int test_all_modes(camprobe_ctx* ctx)
{
    ZQT_FUNC(menu_level, "%4d:%s: Enter\n");
    // 2047 is 0x7ff, the eleven bits of kModeTests, so all tests start enabled.
    uint32_t mask = 2047;
    for (;;) {
        puts("Select mode for testing");
        for (const mode_test& t : kModeTests)
            printf(t.selection, (mask & t.bit) ? "Enable" : "Disable");
        puts("");
        puts("  r - Run selected test");
        printf("\n\t Choice: ");
        fflush(stdout);
        // Reads single characters, unlike read_key(), so "01r" on one line switches off two tests
        // and starts the run. The line end also counts as a character: it matches no key, and the
        // list is simply printed again.
        int c = getchar();
        printf("\n\n");
        if (c == EOF) { // no more input: nothing is run
            ZQT_FUNC(menu_level, "%4d:%s: Exit\n");
            return 0;
        }
        if (c == 'r' || c == 'R')
            break;
        for (const mode_test& t : kModeTests)
            if (c == t.key)
                mask ^= t.bit;
    }
    read_settings(ctx);
    // The copy must be taken after the read and before the neutral values below, since it is what
    // the operator gets back at the end. It covers the whole record, including fields the single
    // tests do not reset.
    SICam_Settings kept = ctx->settings;
    // Neutral starting values, so that one test's picture is not coloured by an earlier choice of
    // scene, effect or mode.
    set_word(ctx, AE_MODE, 0);
    set_word(ctx, AWB_MODE, 0);
    set_word(ctx, EFFECT, 0);
    set_word(ctx, SCENE, 0);
    write_settings(ctx);
    (void)read_key();
    for (const mode_test& t : kModeTests)
        if (mask & t.bit)
            run_mode_test(ctx, t.bit);
    // Puts back the complete record from before the run. No read may come between this line and
    // the write, or the kept values would be replaced by those of the tests.
    ctx->settings = kept;
    write_settings(ctx);
    printf("\nAll tests complete, Press any key to continue...");
    fflush(stdout);
    (void)read_key();
    ZQT_FUNC(menu_level, "%4d:%s: Exit\n");
    return 0;
}

// ---- The menu tree -----------------------------------------------------------------------------

struct menu_item;
using menu_action = int32_t (*)(camprobe_ctx* ctx, menu_item* item, int key);
// The tables of these items are not const because expanded is changed while a menu is open. An
// item has either a sub list or an action; if it had both, menu_handle() would open the list and
// not call the action. An item with neither does nothing when chosen.
struct menu_item {
    char key; // 0 ends a list
    const char* text;
    uint32_t expanded;
    menu_action action;
    menu_item* sub;
};

// One action serves the whole main list and tells the items apart by key, so a new entry in
// kMainMenu needs a case here as well. The start and stop items pick their direction from the
// running flags in ctx.
int32_t menu_main(camprobe_ctx* ctx, menu_item*, int key)
{
    prev_obj* p = ctx->preview;
    switch (key) {
    case 'v':
        // The flag changes only when the call returned 0, so after a failure the next press tries
        // the same direction again.
        if (ICam_ViewFinder(ctx->client, ctx->vf_running ? 0 : 1) == 0)
            ctx->vf_running = !ctx->vf_running;
        break;
    case 'f':
        (void)(ctx->af_running ? camprobe_af_stop(ctx) : camprobe_af_start(ctx));
        puts("Press any key to continue...");
        fflush(stdout);
        (void)read_key();
        break;
    case 'c':
        (void)(ctx->caf_running ? camprobe_caf_stop(ctx) : camprobe_caf_start(ctx));
        break;
    case 'p':
        (void)camprobe_capture(ctx, opts.capture_mode, opts.capture_width, opts.capture_height,
            opts.preview_width, opts.preview_height, p->zoom_x, p->zoom_y);
        break;
    case 'z':
        (void)menu_zoom(ctx->camera, p);
        break;
    case 't':
    case 'T':
        (void)select_face_box(ctx, key == 'T');
        break;
    case 'm':
        (void)test_all_modes(ctx);
        break;
    case 'S':
        (void)draw_settings(ctx);
        break;
    default:
        break;
    }
    return 0;
}

int32_t menu_settings(camprobe_ctx* ctx, menu_item*, int key)
{
    if (key == 's')
        (void)draw_settings(ctx);
    return 0;
}

int32_t menu_general(camprobe_ctx* ctx, menu_item*, int key)
{
    switch (key) {
    case 'v':
        ask_list(ctx, kVfModeList, VF_MODE, "Invalid viewfinder mode!\nApplaying default.");
        break;
    case 'p':
        ask_list(ctx, kPrivacyList, PRIVACY_LIGHT, "Invalid privacy!\nApplaying default.");
        break;
    case 't':
        ask_list(ctx, kTorchList, TORCH_LIGHT, "Invalid torch!\nApplaying default.");
        break;
    case 'f':
        ask_list(ctx, kFlickerList, FLICKER, "Invalid AE Flicker!\nApplaying default.");
        break;
    case 'e':
        ask_list(ctx, kEffectList, EFFECT, "Invalid Effect mode!\nApplaying default.");
        break;
    case 's':
        ask_list(ctx, kSceneList, SCENE, "Invalid Scene mode!\nApplaying default.");
        break;
    case 'b':
        (void)ask_slider(ctx, "Set Brightness [-100..100]: ", BRIGHTNESS);
        break;
    case 'c':
        (void)ask_slider(ctx, "Set Contrast [-100..100]: ", CONTRAST);
        break;
    case 'h':
        (void)ask_slider(ctx, "Set Sharpness [-100..100]: ", SHARPNESS);
        break;
    case 'a':
        (void)ask_slider(ctx, "Set Saturation [-100..100]: ", SATURATION);
        break;
    default:
        break;
    }
    return 0;
}

int32_t menu_face_track(camprobe_ctx* ctx, menu_item*, int key)
{
    // Any other key would also end up at FT_CAF, so the test on the next line is needed to keep
    // unknown keys from writing that field.
    size_t field = key == 'e' ? FT_AE : key == 'w' ? FT_AWB : key == 'f' ? FT_AF : FT_CAF;
    if (key == 'e' || key == 'w' || key == 'f' || key == 'c')
        ask_list(ctx, kFaceTrackList, field, "Invalid face tracking mode!\nApplaying default.");
    return 0;
}

int32_t menu_focus(camprobe_ctx* ctx, menu_item*, int key)
{
    // The spot weighting passes 1 as both the initial and the fallback value, so an empty line or
    // a refused number selects MULTI_NORMAL and not entry 0. The other lists rely on ask_list()'s
    // default of 0.
    if (key == 'm')
        (void)ask_focus_mode(ctx);
    else if (key == 's')
        ask_list(
            ctx, kFocusSpotList, AF_SPOT, "Invalid focus spot weight!\nApplaying default.", 1, 1);
    else if (key == 'a')
        ask_list(ctx, kFocusAssistList, FOCUS_ASSIST, "Invalid focus assist!\nApplaying default.");
    return 0;
}

int32_t menu_exposure(camprobe_ctx* ctx, menu_item*, int key)
{
    if (key == 'm')
        ask_list(ctx, kAeModeList, AE_MODE, "Invalid AE mode!\nApplaying default.");
    else if (key == 's')
        ask_list(ctx, kAeSpotList, AE_SPOT, "Invalid AE spot eighting!\nApplaying default.");
    else if (key == 'i')
        ask_list(ctx, kIsoList, AE_ISO, "Invalid AE ISO!\nApplaying default.");
    else if (key == 'f')
        (void)ask_exposure_framerate(ctx);
    return 0;
}

int32_t menu_white_balance(camprobe_ctx* ctx, menu_item*, int key)
{
    if (key == 'm')
        ask_list(ctx, kAwbModeList, AWB_MODE, "Invalid AEWB mode!\nApplaying default.");
    return 0;
}

// Sub menus are defined before the lists that point to them. The entry with key 0 is required: the
// loops that draw and search a list have no count and stop only there. The keys 'q' and 'Q' cannot
// be used in a list, because menu_handle() takes them first.
menu_item kFaceTrackMenu[] = {
    {'e', "Auto Exposure", 0, menu_face_track, nullptr},
    {'w', "Auto White Balance", 0, menu_face_track, nullptr},
    {'f', "Auto Focus", 0, menu_face_track, nullptr},
    {'c', "Continuous Auto Focus", 0, menu_face_track, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};
menu_item kGeneralMenu[] = {
    {'v', "View Finder mode", 0, menu_general, nullptr},
    {'p', "Privacy light", 0, menu_general, nullptr},
    {'t', "Torch light", 0, menu_general, nullptr},
    {'f', "Flicker Avoidance", 0, menu_general, nullptr},
    {'e', "Effects", 0, menu_general, nullptr},
    {'s', "Scene", 0, menu_general, nullptr},
    {'b', "Brightness", 0, menu_general, nullptr},
    {'c', "Contrast", 0, menu_general, nullptr},
    {'h', "Sharpness", 0, menu_general, nullptr},
    {'a', "Saturation", 0, menu_general, nullptr},
    {'F', "Face tracking", 0, nullptr, kFaceTrackMenu},
    {0, nullptr, 0, nullptr, nullptr},
};
menu_item kFocusMenu[] = {
    {'m', "Mode", 0, menu_focus, nullptr},
    {'s', "Spot weighting", 0, menu_focus, nullptr},
    {'a', "Assist", 0, menu_focus, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};
menu_item kExposureMenu[] = {
    {'m', "Mode", 0, menu_exposure, nullptr},
    {'s', "Spot wighting", 0, menu_exposure, nullptr},
    {'i', "ISO", 0, menu_exposure, nullptr},
    {'f', "Frame-Rate", 0, menu_exposure, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};
menu_item kWhiteBalanceMenu[] = {
    {'m', "AEWB mode", 0, menu_white_balance, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};
menu_item kSettingsMenu[] = {
    {'g', "General", 0, nullptr, kGeneralMenu},
    {'f', "Focus", 0, nullptr, kFocusMenu},
    {'e', "Exposure", 0, nullptr, kExposureMenu},
    {'w', "White Balance", 0, nullptr, kWhiteBalanceMenu},
    {'s', "Shaw Settings", 0, menu_settings, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};
// Keys are case sensitive: 's' opens the settings menu while 'S' shows the settings screen. The
// Quit entry has no action because it is there only to be displayed; menu_handle() acts on 'q'
// itself.
menu_item kMainMenu[] = {
    {'v', "Viewfinder", 0, menu_main, nullptr},
    {'f', "Auto Focus", 0, menu_main, nullptr},
    {'c', "Continuous Auto Focus", 0, menu_main, nullptr},
    {'p', "Capture Image", 0, menu_main, nullptr},
    {'z', "Change Zoom", 0, menu_main, nullptr},
    {'t', "Face tracking - without stabilize", 0, menu_main, nullptr},
    {'T', "Face tracking - with stabilize", 0, menu_main, nullptr},
    {'m', "Test all modes", 0, menu_main, nullptr},
    {'s', "Change settings", 0, nullptr, kSettingsMenu},
    {'S', "Shaw settings", 0, menu_main, nullptr},
    {'q', "Quit", 0, nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};
// The root is not drawn itself; it gives menu_handle() and menu_draw_list() a common starting
// point whose sub list is the main menu.
menu_item kRootItem = {'0', "", 0, nullptr, kMainMenu};

int menu_draw_item(int depth, bool active, char key, const char* format, const char* text)
{
    for (int i = 0; i < depth; i++)
        putchar('\t');
    printf("%c[%dm", 27, active ? 1 : 0);
    printf("%c - ", key);
    printf("%c[0m", 27);
    printf(format, text);
    putchar('\n');
    return 0;
}

// Draws a list and, directly under an open item, that item's own list one tab deeper. The item
// passed in must have a sub list, as it is followed without a check.
int menu_draw_list(camprobe_ctx* ctx, menu_item* item, int depth)
{
    bool active = true;
    // A list is active only if none of its items is open, so the bold keys mark the innermost open
    // list, the one that takes the next key. With the settings menu open, the main list is drawn
    // plain and the settings list bold.
    for (menu_item* i = item->sub; i->key != 0; i++)
        active = active && !(i->expanded && i->sub);
    for (menu_item* i = item->sub; i->key != 0; i++) {
        (void)menu_draw_item(depth, active, i->key, "%s", i->text);
        if (i->expanded && i->sub)
            (void)menu_draw_list(ctx, i, depth + 1);
    }
    return 0;
}

int menu_draw(camprobe_ctx* ctx)
{
    // Redraws the whole tree from the root on each pass, whatever level is asking; which branches
    // appear is decided by the expanded flags alone.
    printf("\n\n");
    puts("=== Menu ===");
    (void)menu_draw_list(ctx, &kRootItem, 0);
    printf("\n");
    printf("Choice: ");
    fflush(stdout);
    return 0;
}

// Each open menu level is one call of this function with its own loop, so the nesting of menus is
// the nesting of calls. The expanded flag is set on entry and cleared on leaving, and the drawing
// relies on that pair; a return added inside the loop would leave the menu shown as open.
int menu_handle(camprobe_ctx* ctx, menu_item* item)
{
    ZQT_FUNC(menu_level, "%4d:%s: Enter\n");
    item->expanded = 1;
    for (;;) {
        (void)menu_draw(ctx);
        int key = read_key() & 0xff;
        ZQT_LOG(menu_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s: Menu key = %d %c\n", key,
            key >= 32 && key < 127 ? key : ' ');
        // An empty line gives 0. It must not reach the search, and the loop just draws the menu
        // again.
        if (key == 0)
            continue;
        // Leaves one level only: 'q' in a sub menu returns to its parent, and in the main menu it
        // ends camprobe_menu(). At the end of input read_key() keeps returning 'q', so the levels
        // close one after another.
        if (key == 'q' || key == 'Q')
            break;
        menu_item* found = nullptr;
        for (menu_item* i = item->sub; !found && i->key != 0; i++)
            if (i->key == key)
                found = i;
        // An unknown key prints no message; the menu is drawn again.
        if (!found)
            continue;
        if (found->sub)
            (void)menu_handle(ctx, found);
        else if (found->action)
            (void)found->action(ctx, found, key);
    }
    item->expanded = 0;
    ZQT_FUNC(menu_level, "%4d:%s: Exit\n");
    return 0;
}

} // namespace

// Returns only when the main menu is left, and the result is always 0. The expanded flags are
// static and shared, so two menus cannot run at the same time.
int camprobe_menu(camprobe_ctx* ctx) { return menu_handle(ctx, &kRootItem); }

} // namespace camprobe
