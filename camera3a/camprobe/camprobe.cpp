// camprobe: the camera test program. Options, start-up (camera device, preview thread, capture
// library, client library, initial 3A settings), single and continuous auto focus, the snapshot
// display, the zoom menu and still captures written to files (the menus that call them are in
// camprobe_menu.cpp); the preview thread runs under commands on
// its mailbox, moving camera frames captured straight into the display output's buffers to the
// display and back, and posts a semaphore once per loop.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "camprobe.h"
#include "camprobe_files.h"
#include "camprobe_zoom.h"
#include "cmdline.h"
#include "cmdline_dbg.h"
#include "ivisora.h"
#include "osal_device.h"
#include "osal_mailbox.h"
#include "osal_time.h"
#include "shotmill.h"
#include "zjx/base/byte_order.h"
#include "zjx/base/fd.h"
#include "zqt_dbg.h"

// Reads the command line into one shared options record, then lets a preview thread show camera
// frames while the main thread runs the menus, focus runs and still captures. The two threads meet
// in a pair of mailboxes: a command goes one way and the main thread waits for the acknowledgement
// before it goes on. The display must be set up before the camera, because the camera writes into
// the display's mapped buffers, and the camera must have its buffers queued before a start
// command. A still capture stops the thread, uses camera and display itself, sets the camera up
// again and restarts the thread.
ZQT_DBG_VARIABLE(main, "main", "Main application", 0x17);
ZQT_DBG_VARIABLE(menu, "menu", "Main menu", 0x17);
// The first argument is the stem of the names used further down: utlprev gives utlprev_level,
// whose bits choose which preview messages are printed, and main gives main_level as well as the
// main_record handed to clp_init.
ZQT_DBG_VARIABLE(utlprev, "utlprev", "Utilities - Previewer", 0x7);

// An error line of the preview code that starts with the operation's name alone ("%s: ...").
#define PREV_ERR(name, format, ...)                                                                \
    do {                                                                                           \
        if (utlprev_level & ZQT_DBG_ERR)                                                           \
            zqt_dbg_print(ZQT_PRIO_ERROR, format, name, __VA_ARGS__);                              \
    } while (0)
ZQT_DBG_VARIABLE(utlzoom, "utlzoom", "Utilities - Zoom", 0x7);
ZQT_DBG_VARIABLE(cmdline, "cmdline", "Example command line parser", 0x7);
ZQT_DBG_EXTERN(utlicap);

namespace camprobe {

// Written by the option handlers during clp_parser and read afterwards by the preview set-up, the
// initial settings and the captures. A value is paired with a bit in one of the words preview,
// capture, fw3a or general, so that an option given as 0 can be told from one that was not given.
options opts;

// atoi stops at the first character that does not fit and reports no error: "12x" gives 12 and
// "abc" gives 0. A missing text counts as 0 too, so a caller that must tell the two apart tests
// the pointer first.
int number(const char* text) { return text ? atoi(text) : 0; }

// Makes the handler of an option with a whole-number value. The bit matters as much as the number,
// since later code tests it: "-e 0" stores 0 and raises 0x1, and initial_set_settings then writes
// that 0 over the server's value. Without an argument neither the field nor the bit is touched.
#define INT_HANDLER(name, field, word, bit, format)                                                \
    int name(int, const char*, const char* argument, int)                                          \
    {                                                                                              \
        if (!argument)                                                                             \
            return 0;                                                                              \
        opts.field = number(argument);                                                             \
        opts.word |= (bit);                                                                        \
        printf(format, opts.field);                                                                \
        return 0;                                                                                  \
    }
// Makes the handler of an option without a value, recorded by its bit alone. No handler clears a
// bit, so giving the option twice is the same as giving it once. The test of the text's first
// character allows a handler that prints nothing.
#define FLAG_HANDLER(name, word, bit, text)                                                        \
    int name(int, const char*, const char*, int)                                                   \
    {                                                                                              \
        opts.word |= (bit);                                                                        \
        if (text[0])                                                                               \
            printf("%s\n", text);                                                                  \
        return 0;                                                                                  \
    }

// Some of these bits are tested again elsewhere as bare numbers, for example preview 0x2 and fw3a
// 0x1 in initial_set_settings. A number changed here has to change there as well, and two options
// of the same word must not share a bit.
INT_HANDLER(clp_hndPrevRotate, rotation, preview, 0x1, "Preview rotate: %d deg\n")
INT_HANDLER(clp_hndPrevFrameRate, frame_rate, preview, 0x2, "Select frame rate: %d fps\n")
INT_HANDLER(clp_hndDU3VExposure, exposure, fw3a, 0x1, "Select exposure time: %d us\n")
INT_HANDLER(clp_hndFW3AAGain, again, fw3a, 0x4, "Select AGain: %d\n")
INT_HANDLER(clp_hndFW3ADGain, dgain, fw3a, 0x8, "Select DGain: %d\n")
int clp_hndFW3AVFMode(int, const char*, const char* argument, int)
{
    // Works like the handlers made by INT_HANDLER, value and bit together, except that it prints
    // nothing.
    if (argument) {
        opts.vf_mode = number(argument);
        opts.fw3a |= 0x200;
    }
    return 0;
}
INT_HANDLER(clp_hndFW3AAEMode, ae_mode, fw3a, 0x10, "Select AE Mode: %d\n")
INT_HANDLER(clp_hndFW3AAWBMode, awb_mode, fw3a, 0x20, "Select AWB Mode: %d\n")
INT_HANDLER(clp_hndFW3AAFMode, af_mode, fw3a, 0x40, "Select AF Mode: %d\n")
INT_HANDLER(clp_hndDU3VEffectMode, effect, fw3a, 0x80, "Select Effect Mode: %d\n")
INT_HANDLER(clp_hndDU3VSceneMode, scene, fw3a, 0x100, "Select Scene Mode: %d\n")
INT_HANDLER(clp_hndDU3VSharpness, sharpness, fw3a, 0x400, "Select Sharpness: %d\n")
INT_HANDLER(clp_hndDU3VSaturation, saturation, fw3a, 0x800, "Select Saturation: %d\n")
INT_HANDLER(clp_hndDU3VBrightness, brightness, fw3a, 0x1000, "Select Brightness: %d\n")
INT_HANDLER(clp_hndDU3VContrast, contrast, fw3a, 0x2000, "Select Contrass: %d\n")
INT_HANDLER(
    clp_hndCapExposure, cap_exposure, capture, 0x10, "Select capture exposure time: %d us\n")
INT_HANDLER(clp_hndCapDGain, cap_dgain, capture, 0x20, "Select capture digital gain: %d\n")
INT_HANDLER(clp_hndCapAGain, cap_again, capture, 0x40, "Select capture analog gain: %d\n")
INT_HANDLER(clp_hndCapFlash, cap_flash, capture, CAP_FLASH, "Select capture flash: %d\n")
FLAG_HANDLER(clp_hndCapShowSnapshot, capture, CAP_SHOW_SNAPSHOT, "Select show snapshot")
FLAG_HANDLER(clp_hndCapSaveSnapshot, capture, CAP_SAVE_SNAPSHOT, "Select save snapshot")
FLAG_HANDLER(clp_hndCapSaveRAW, capture, CAP_SAVE_RAW, "Select saving of RAW files")
FLAG_HANDLER(clp_hndCapSaveYUV, capture, CAP_SAVE_YUV, "Select saving of YUV files")
FLAG_HANDLER(clp_hndCapSaveH3A, capture, CAP_SAVE_H3A, "Select saving of H3A files")
FLAG_HANDLER(clp_hndCapSaveLSC, capture, CAP_SAVE_LSC, "")
FLAG_HANDLER(clp_hndCapSaveMKNOTE_AF, capture, CAP_SAVE_MKNOTE_AF,
    "Select saving of MMKNOTE file durring AF")
FLAG_HANDLER(clp_hndCapSaveMKNOTE_VF, capture, CAP_SAVE_MKNOTE_VF,
    "Select saving of MMKNOTE file from ViewFinder")
FLAG_HANDLER(clp_hndCapSaveMKNOTE, capture, CAP_SAVE_MKNOTE, "Select saving of MMKNOTE file")
FLAG_HANDLER(clp_hndCoreQuit, general, GEN_CORE_QUIT, "Core quit : True")

int clp_hndPrevFrameWidth(int, const char*, const char* argument, int)
{
    // camprobe_preview_init reads the preview width and height without testing these bits, so the
    // record must hold usable sizes even when neither option was given.
    if (argument) {
        opts.preview_width = uint32_t(number(argument));
        opts.preview |= 0x4;
        printf("Select preview width: %d\n", int(opts.preview_width));
    }
    return 0;
}
int clp_hndPrevFrameHeight(int, const char*, const char* argument, int)
{
    if (argument) {
        opts.preview_height = uint32_t(number(argument));
        opts.preview |= 0x8;
        printf("Select preview hight: %d\n", int(opts.preview_height));
    }
    return 0;
}
int clp_hndCapImageWidth(int, const char*, const char* argument, int)
{
    // The size is taken as it is given. camprobe_capture later compares the size it is called with
    // against the library's limits and uses the smaller one.
    if (argument) {
        opts.capture_width = uint32_t(number(argument));
        opts.capture |= 0x1;
        printf("Select capture width: %d\n", int(opts.capture_width));
    }
    return 0;
}
int clp_hndCapImageHeight(int, const char*, const char* argument, int)
{
    if (argument) {
        opts.capture_height = uint32_t(number(argument));
        opts.capture |= 0x2;
        printf("Select capture Hegight: %d\n", int(opts.capture_height));
    }
    return 0;
}

// Holds a zoom factor to 1.0 through 4.0: "0.5" gives 1.0 and "7" gives 4.0. Text that strtof
// cannot read comes out as 0 and is therefore raised to 1.0, which is no zoom, and so is a missing
// argument.
float clamp_zoom(const char* argument)
{
    float z = argument ? strtof(argument, nullptr) : 1.0f;
    return z < 1.0f ? 1.0f : z > 4.0f ? 4.0f : z;
}
int clp_hndZoom(int, const char*, const char* argument, int)
{
    if (!argument)
        return 0;
    float z = clamp_zoom(argument);
    // Factors are kept in 16.16 fixed point, where 65536 stands for 1.0: a zoom of 2.5 is stored
    // as 163840. zoomed_crop divides by this number, so a change of scale has to be made in both
    // places.
    opts.zoom_x = opts.zoom_y = uint32_t(z * 65536.0f);
    opts.general |= GEN_ZOOM_X | GEN_ZOOM_Y;
    printf("Select zoom coefficient: X=%3.1f, Y=%3.1f\n", double(z), double(z));
    return 0;
}
int clp_hndZoomX(int, const char*, const char* argument, int)
{
    if (!argument)
        return 0;
    float z = clamp_zoom(argument);
    // The axes are stored apart, and the Y factor keeps whatever it had. zoomed_crop then narrows
    // the width without touching the height.
    opts.zoom_x = uint32_t(z * 65536.0f);
    opts.general |= GEN_ZOOM_X;
    printf("Select zoom coefficient: X=%3.1f\n", double(z));
    return 0;
}
int clp_hndZoomY(int, const char*, const char* argument, int)
{
    if (!argument)
        return 0;
    float z = clamp_zoom(argument);
    opts.zoom_y = uint32_t(z * 65536.0f);
    opts.general |= GEN_ZOOM_Y;
    printf("Select zoom coefficient: Y=%3.1f\n", double(z));
    return 0;
}
int clp_hndCapMode(int, const char*, const char* argument, int)
{
    if (!argument)
        return 0;
    // Upper and lower case are accepted alike; hp is stored as 1 and hq as 0. With another word
    // nothing is stored, so an earlier choice stays in force, and the handler answers -4.
    if (strcasecmp(argument, "hp") == 0 || strcasecmp(argument, "hq") == 0) {
        opts.capture_mode = strcasecmp(argument, "hp") == 0 ? 1 : 0;
        opts.capture |= CAP_MODE;
        printf("%s\n",
            opts.capture_mode ? "Select capture mode: High Performance"
                              : "Select capture mode: High Quality");
        return 0;
    }
    printf("Unknow shotmill mode: %s\n", argument);
    return -4;
}
int clp_hndFW3AISO(int, const char*, const char* argument, int)
{
    if (!argument)
        return 0;
    // What is stored is the position in this table, not the ISO number: "--iso 400" stores 3, and
    // initial_set_settings writes that 3 to the server's settings. Reordering or extending the
    // table therefore changes what the server is told.
    static const int kIso[7] = {0, 100, 200, 400, 800, 1000, 1200};
    int value = number(argument);
    for (int i = 0; i < 7; i++) {
        if (kIso[i] == value) {
            opts.iso = i;
            opts.fw3a |= 0x2;
            printf("Select setting: ISO = %d\n", value);
            return 0;
        }
    }
    // A value outside the table puts the position back to 0, the entry the help text calls auto,
    // and does not raise the option's bit.
    opts.iso = 0;
    printf("ISO value %d is invalid\n", value);
    return -4;
}
int clp_hndCapIPP(int, const char*, const char*, int)
{
    opts.capture |= CAP_SAVE_IPP;
    printf("Image Post Process save parameters : %s\n", "Enabled");
    return 0;
}
int clp_hndDeviceName(int, const char*, const char* argument, int)
{
    if (argument) {
        opts.device = argument;
        printf("Select device driver: %s\n", argument);
    }
    return 0;
}
int clp_hndUnknown(int, const char* word, const char*, int)
{
    // A null word is replaced before printing, because printf with %s and a null pointer is
    // undefined. The result -3 keeps an unknown option apart from the -4 that other handlers give
    // for a bad value.
    printf("Unknown option: %s\n", word ? word : "");
    return -3;
}

// One option as add_rows registers it. A short letter of 0 or a null long name means that the
// option has no such form, and a null argument name marks an option without a value. A list of 0
// or more makes add_rows build the help text with the names of that enumeration; the default of -1
// leaves the text alone.
struct option_row {
    uint8_t short_letter;
    const char* long_name;
    const char* argument;
    cmdline_handler handler;
    const char* help;
    int list = -1; // the enumeration listed after the help text
};

// clang-format off
const option_row kPreviewOptions[] = {
    {'r', "rotate", "deg", clp_hndPrevRotate, "  -r | --rotate            LCD rotation in degree. (default is 0)\n"},
    {'f', "framereate", "val", clp_hndPrevFrameRate, "  -f | --framerate         Set Preview FrameRate, (default is 30 with                                   variable frame-rate for AE algorithm.)\n"},
    {'x', nullptr, "val", clp_hndPrevFrameWidth, "  -x                       Set Preview Width (default is 640) \n"},
    {'y', nullptr, "val", clp_hndPrevFrameHeight, "  -y                       Set Preview Height (default is 480)\n"},
};
// Two kinds of option share this table. Handlers that mark fw3a give values for the server's
// settings, written once at start-up, while those that mark capture are looked at when a still is
// taken. That is why -e and --cap_exposure are separate values in separate fields.
const option_row kCaptureOptions[] = {
    {'w', nullptr, "val", clp_hndCapImageWidth, "  -w                       Set Capture Width (default is 3280) \n"},
    {'h', nullptr, "val", clp_hndCapImageHeight, "  -h                       Set Capture Height (default is 2464)\n"},
    {'z', "zoom", "val", clp_hndZoom, "  -z | --zoom              Set zoom coefficient for both (X,Y), in range 1.0 - 4.0"},
    {0, "zoomx", "val", clp_hndZoomX, "       --zoomx             Set zoom coefficient for X only, in range 1.0 - 4.0"},
    {0, "zoomy", "val", clp_hndZoomY, "       --zoomy             Set zoom coefficient for Y only, in range 1.0 - 4.0"},
    {'m', "mode", "hp|hq", clp_hndCapMode, "       --mode              Set Capture Mode: HQ or HP (default is HQ)\n"},
    {'e', "exposure", "us", clp_hndDU3VExposure, "  -e | --exposure          Set manual exposure(shutter) time. \n                           Value 0 is auto mode\n"},
    {'i', "iso", "value", clp_hndFW3AISO, "  -i | --iso               Set manual ISO. Available value are: 0, 100, 200, 400,\n                           800, 1000, 1200. Value 0 is auto mode\n"},
    {'a', "again", "value", clp_hndFW3AAGain, "  -a | --again             Set manual Analog Gain.\n"},
    {0, "dgain", "value", clp_hndFW3ADGain, "       --dgain             Set manual Digital Gain.\n"},
    {0, "vf_mode", "value", clp_hndFW3AVFMode, "       --vf_mode           Set View Finder Mode.\n", LIST_VF_MODE},
    {0, "ae_mode", "value", clp_hndFW3AAEMode, "       --ae_mode           Set AE Mode.\n", LIST_AE_MODE},
    {0, "awb_mode", "value", clp_hndFW3AAWBMode, "       --awb_mode          Set AWB Mode.\n", LIST_AWB_MODE},
    {0, "af_mode", "value", clp_hndFW3AAFMode, "       --af_mode           Set AF Mode.\n", LIST_AF_MODE},
    {0, "eff_mode", "value", clp_hndDU3VEffectMode, "       --eff_mode          Set Effect Mode.\n", LIST_EFFECT},
    {0, "scn_mode", "value", clp_hndDU3VSceneMode, "       --scn_mode          Set Scene Mode.\n", LIST_SCENE},
    {0, "sharpness", "value", clp_hndDU3VSharpness, "       --sharpness         Set sharpnes (-100 .. 100).\n"},
    {0, "saturation", "value", clp_hndDU3VSaturation, "       --saturation        Set saturation (-100 .. 100).\n"},
    {0, "brightness", "value", clp_hndDU3VBrightness, "       --brightness        Set brighness (-100 .. 100).\n"},
    {0, "contrast", "value", clp_hndDU3VContrast, "       --contrast          Set contrast (-100 .. 100).\n"},
    {'s', "show_ss", nullptr, clp_hndCapShowSnapshot, "  -s | --show_ss           Set show SnapShot\n"},
    {'S', "snapshot", nullptr, clp_hndCapSaveSnapshot, "  -S | --snapshot          Select saving of Snapshot\n"},
    {0, "raw", nullptr, clp_hndCapSaveRAW, "       --raw               Select saving of RAW files\n"},
    {0, "yuv", nullptr, clp_hndCapSaveYUV, "       --yuv               Select saving of YUV files\n"},
    {0, "h3a", nullptr, clp_hndCapSaveH3A, "       --h3a               Select saving of H3A files \n"},
    {0, "lsc", nullptr, clp_hndCapSaveLSC, "       --lsc               Select saving of LSC files \n"},
    {0, "mknote_af", nullptr, clp_hndCapSaveMKNOTE_AF, "       --mknote_af         Select saving of MKNOTE file durring AF\n"},
    {0, "mknote_vf", nullptr, clp_hndCapSaveMKNOTE_VF, "       --mknote_vf         Select saving of MKNOTE file from ViewFinder\n"},
    {0, "mknote", nullptr, clp_hndCapSaveMKNOTE, "       --mknote            Select saving of MKNOTE file\n"},
    {0, "ipp", nullptr, clp_hndCapIPP, "       --ipp               Enable of IPP, by default is disabled\n"},
    {0, "cap_exposure", "value", clp_hndCapExposure, "       --cap_exposure      Manual ShotMill setting: Exposure\n"},
    {0, "cap_dgain", "value", clp_hndCapDGain, "       --cap_dgain         Manual ShotMill setting: Digital Gain\n"},
    {0, "cap_again", "value", clp_hndCapAGain, "       --cap_again         Manual ShotMill setting: Analog Gain\n"},
    {0, "cap_flash", "value", clp_hndCapFlash, "       --cap_flash         Manual ShotMill setting: Flash\n                             0 - OFF, 1 - ON, 2 - AUTO, 3 - REDEYE"},
    {0, "core_quit", nullptr, clp_hndCoreQuit, "       --core_quit         Exit with core quit\n"},
};
// clang-format on

int add_rows(const option_row* rows, size_t count, int32_t* id)
{
    // Whether a row names an argument decides the flags it is registered with: 0x4006 with one,
    // 0x4002 without. The id counter belongs to the caller and runs on between calls, so ids stay
    // unique over both tables: the four preview rows take 1000 to 1003 and the first capture row
    // gets 1004.
    for (size_t i = 0; i < count; i++) {
        const option_row& r = rows[i];
        (void)cmdline_add_option(r.argument ? 0x4006u : 0x4002u, r.short_letter, r.long_name,
            r.argument, (*id)++, 0, r.handler,
            r.list >= 0 ? help_with_modes(r.help, r.list) : r.help, nullptr);
    }
    return 0;
}

// Registers the options, the handler for unknown words and the help lines. It has to run before
// clp_parser, which works on what has been registered here.
int clp_init(dbg_variable* record)
{
    ZQT_FUNC(cmdline_level, "%4d:%s: Enter\n");
    (void)cmdline_dbg_initialize(record);
    cmdline_set_unknow(clp_hndUnknown);
    cmdline_set_liberty(
        0, "device", clp_hndDeviceName, "  device_name              Camera device\n", nullptr);
    int32_t id = 1000;
    (void)cmdline_help_line(0x4000, "Preview options:");
    add_rows(kPreviewOptions, sizeof kPreviewOptions / sizeof kPreviewOptions[0], &id);
    (void)cmdline_help_line(0x4000, "Capture options:");
    add_rows(kCaptureOptions, sizeof kCaptureOptions / sizeof kCaptureOptions[0], &id);
    (void)cmdline_help_line(0x4000, "Common:");
    (void)cmdline_dbg_register_helps(0, 1, "camprobe");
    (void)cmdline_help_line(0x4000, "\nDebugs:");
    (void)cmdline_dbg_register_debug_layers();
    (void)cmdline_help_line(0x4000, "Environment variable: ZQTDBG_TEST_DU3V");
    return 0;
}

int clp_parser(int argc, char** argv)
{
    ZQT_FUNC(cmdline_level, "%4d:%s: Enter\n");
    // Stays 0 unless help or the variable table was asked for. The results of both parser calls
    // are dropped, so an option its handler refused does not end the program: main goes on with
    // the values that were stored.
    int err = 0;
    (void)cmdline_parser(argc, argv);
    (void)cmdline_parser_env("ZQTDBG_TEST_DU3V");
    // A request for help or for the debug variables is answered here and turned into -1. main
    // takes that as having nothing further to do and leaves with 0 before it opens a device. When
    // both are asked for, help wins.
    if (cmdline_dbg_requests() & CMDLINE_DBG_REQ_HELP) {
        cmdline_help_usage_print("camprobe");
        cmdline_help_print(0x7ff0);
        err = -1;
    } else if (cmdline_dbg_requests() & CMDLINE_DBG_REQ_TABLE) {
        (void)cmdline_dbg_print_debug_variables();
        err = -1;
    }
    fflush(stdout);
    ZQT_FUNC(cmdline_level, "%4d:%s: Exit (err=%d)\n", err);
    return err;
}

// ---- Preview thread ----------------------------------------------------------------------------

bool first_crop = true;

// Gives fd to owner and returns it, for opens inside a condition.
int hold(zjx::unique_fd& owner, int fd)
{
    // The owner keeps the descriptor and the caller gets just its number, which it must not close.
    // The number comes back even when the open failed, so the caller can test it in the same
    // condition.
    owner.reset(fd);
    return fd;
}

// Prepares the display and maps its buffers. The steps form a chain: the first one that fails sets
// the message, the following ones are skipped because of it, and one common exit reports it. That
// exit closes vfd but leaves the overlay and the buffers mapped so far to free_display, which
// camprobe_preview_init calls when this returns -1.
int init_display(prev_obj* p)
{
    ZQT_FUNC(utlprev_level, "%4d:%s: Enter - prev_obj %p\n", static_cast<void*>(p));
    p->vfd.reset(open("/dev/video1", O_RDWR));
    p->overlay_fd.reset(open("/dev/video2", O_RDWR));
    // Anchor 1 is the middle in both directions, so the menu's zoom steps keep the centre until
    // the user moves an anchor.
    p->zoom_h_anchor = p->zoom_v_anchor = 1;
    // The preview thread posts this semaphore and wait_buffer waits on it, so it has to exist
    // before the thread is made. It starts at 0 because no pass has happened yet.
    sem_init(&p->frame, 0, 0);
    if (p->vfd.get() <= 0) {
        ZQT_ERR(utlprev_level, "%4d:%s: Exit - Could not open %s\n", "/dev/video1");
        return -1;
    }
    ZQT_LOG(
        utlprev_level, 0x20, ZQT_PRIO_DEBUG, "%4d:%s: openned %s for rendering\n", "/dev/video1");
    // Holds a whole format string and doubles as the flag that stops the chain. ZQT_ERR is later
    // called with no further arguments, so a message set here must not contain fields beyond the
    // leading "%4d:%s:".
    const char* failure = nullptr;
    v4l2_capability cap = {};
    if (ioctl(p->vfd.get(), VIDIOC_QUERYCAP, &cap) != 0)
        failure = "%4d:%s: Exit - video VIDIOC_QUERYCAP\n";
    else if (!(cap.capabilities & V4L2_CAP_STREAMING))
        failure = "%4d:%s: Exit - The video driver is not capable of Streaming!\n";
    else
        ZQT_LOG(utlprev_level, 0x20, ZQT_PRIO_DEBUG,
            "%4d:%s: The video driver is capable of Streaming!\n");
    if (!failure) {
        // The overlay: global alpha on, no chroma keys; failures only warn.
        v4l2_framebuffer fbuf = {};
        if (ioctl(p->overlay_fd.get(), VIDIOC_G_FBUF, &fbuf) != 0) {
            ZQT_WARN(utlprev_level, "%4d:%s: VIDIOC_G_FBUF - %s\n", strerror(errno));
        } else {
            // The flags are changed in the record that was just read, because VIDIOC_S_FBUF hands
            // the whole record back to the driver; starting from zeros would lose its other
            // fields.
            fbuf.flags |= V4L2_FBUF_FLAG_GLOBAL_ALPHA;
            fbuf.flags &= ~(V4L2_FBUF_FLAG_CHROMAKEY | V4L2_FBUF_FLAG_SRC_CHROMAKEY);
            if (ioctl(p->overlay_fd.get(), VIDIOC_S_FBUF, &fbuf) != 0) {
                ZQT_WARN(utlprev_level, "%4d:%s: VIDIOC_S_FBUF - %s\n", strerror(errno));
            } else {
                v4l2_format f = {};
                f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
                f.fmt.pix.width = p->width;
                f.fmt.pix.height = p->height;
                f.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
                reinterpret_cast<uint8_t*>(&f.fmt)[40] = 255; // the overlay's global alpha
                if (ioctl(p->overlay_fd.get(), VIDIOC_S_FMT, &f) != 0)
                    ZQT_WARN(utlprev_level, "%4d:%s: VIDIOC_S_FMT - %s\n", strerror(errno));
            }
        }
    }
    if (!failure) {
        // The format has to be set before buffers are requested, since the driver sizes them from
        // it. UYVY takes two bytes a pixel, so a 640 x 480 picture needs 614400 bytes.
        v4l2_format f = {};
        f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        f.fmt.pix.width = p->width;
        f.fmt.pix.height = p->height;
        f.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
        if (ioctl(p->vfd.get(), VIDIOC_S_FMT, &f) != 0)
            failure = "%4d:%s: Exit - VIDIOC_S_FMT failed\n";
    }
    v4l2_requestbuffers r = {};
    if (!failure) {
        r.count = p->buffer_count;
        r.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        r.memory = V4L2_MEMORY_MMAP;
        if (ioctl(p->vfd.get(), VIDIOC_REQBUFS, &r) != 0) {
            failure = "%4d:%s: Exit - video VIDEO_REQBUFS failed\n";
        } else {
            ZQT_LOG(utlprev_level, 0x20, ZQT_PRIO_DEBUG,
                "%4d:%s: Video Driver allocated %d buffers when %d are requested\n", int(r.count),
                int(p->buffer_count));
            // A V4L2 driver may grant fewer buffers than it was asked for. That counts as a
            // failure here, because camera buffer n is laid over display buffer n for each index
            // below buffer_count.
            if (r.count < p->buffer_count)
                failure = "%4d:%s: Exit - buffers too small\n";
        }
    }
    if (!failure) {
        // The zeroed array matters when mapping stops half way: a start that is still null tells
        // free_display that this buffer was not mapped.
        p->buffers = static_cast<disp_buffer*>(calloc(r.count, sizeof(disp_buffer)));
        if (!p->buffers)
            failure = "%4d:%s: Exit - out of memory\n";
    }
    for (uint32_t i = 0; !failure && i < r.count; i++) {
        v4l2_buffer b = {};
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (ioctl(p->vfd.get(), VIDIOC_QUERYBUF, &b) != 0) {
            failure = "%4d:%s: Exit - video VIDIOC_QUERYBUF failed\n";
            break;
        }
        p->buffers[i].length = b.length;
        // The offset reported by VIDIOC_QUERYBUF is a token that names the buffer to mmap, so it
        // must be passed on unchanged. The mapping is shared so that what is written through it
        // reaches the driver's own memory.
        void* m
            = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, p->vfd.get(), b.m.offset);
        // mmap reports failure with MAP_FAILED, not with null. The test comes before start is
        // stored, so free_display cannot meet that value and try to unmap it.
        if (m == MAP_FAILED) {
            failure = "%4d:%s: Exit - video mmap failed\n";
            break;
        }
        p->buffers[i].start = m;
        ZQT_LOG(utlprev_level, 0x20, ZQT_PRIO_DEBUG,
            "%4d:%s: Video Buffer[%d].start = %p, length = %d\n", int(i), m, int(b.length));
    }
    if (failure) {
        ZQT_ERR(utlprev_level, failure);
        p->vfd.reset();
        ZQT_FUNC(utlprev_level, "%4d:%s: Exit - Fail\n");
        return -1;
    }
    ZQT_FUNC(utlprev_level, "%4d:%s: Exit - Ok\n");
    return 0;
}

// Undoes init_display, including one that stopped part of the way. The camera writes into these
// mappings, so it must have stopped streaming before they go; camprobe_preview_free joins the
// preview thread first for that reason. The pointer is set to null so that a second call skips the
// buffers.
int free_display(prev_obj* p)
{
    if (p->buffers) {
        for (uint32_t i = 0; i < p->buffer_count; i++)
            if (p->buffers[i].start)
                munmap(p->buffers[i].start, p->buffers[i].length);
        free(p->buffers);
        p->buffers = nullptr;
    }
    p->vfd.reset();
    p->overlay_fd.reset();
    return 0;
}

// V4L2 is told the time per frame and not the rate, so 30 fps is asked for as 1/30 of a second.
// The driver may settle on another value, which is not read back: the logged rate is the requested
// one. The rate must not be 0, and camprobe_preview_init replaces 0 by 30.
int set_camera_framerate(prev_obj* p, uint32_t fps)
{
    v4l2_streamparm parm = {};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = fps;
    int r = ioctl(p->cfd, VIDIOC_S_PARM, &parm);
    if (r != 0)
        ZQT_ERR(utlprev_level, "%4d:%s: Exit ERROR - VIDIOC_S_PARM failed\n");
    else
        ZQT_LOG(utlprev_level, 0x20, ZQT_PRIO_DEBUG, "%4d:%s: New frame rate is %d/%d = %d fps\n",
            int(fps), 1, int(fps));
    return r;
}

// The camera crop for the current zoom factors, centred on the base crop.
crop_rect zoomed_crop(const crop_rect& base, uint32_t zoom_x, uint32_t zoom_y)
{
    // Zooming in means reading a smaller part of the sensor. With a base 2048 wide and a factor of
    // 2.0 (0x20000) the width becomes 1024 and left moves by 512, which keeps the centre. The
    // product is formed in 64 bits because a width of 32768 would already overflow a signed 32-bit
    // one. A factor below 1.0 leaves its axis at the base crop, which also keeps 0 out of the
    // division.
    crop_rect c = base;
    if (zoom_x >= 0x10000) {
        c.width = int32_t((int64_t(base.width) * 65536) / zoom_x);
        c.left = base.left + ((base.width - c.width) >> 1);
    }
    if (zoom_y >= 0x10000) {
        c.height = int32_t((int64_t(base.height) * 65536) / zoom_y);
        c.top = base.top + ((base.height - c.height) >> 1);
    }
    return c;
}

// Sets format, rate and crop, then queues the shared buffers to the camera without starting it. It
// runs at start-up and again after a still capture, both times while the preview thread is not
// streaming. The display buffers must already be mapped, and the thread's start command relies on
// the buffers having been queued here.
int init_camera(prev_obj* p)
{
    ZQT_FUNC(utlprev_level, "%4d:%s: Enter - prev_obj %p\n", static_cast<void*>(p));
    v4l2_format f = {};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    (void)ioctl(p->cfd, VIDIOC_G_FMT, &f);
    // The fields set here go over the format read from the driver just before, which supplies the
    // remaining ones. The result of that read is not tested, since VIDIOC_S_FMT below reports a
    // device that cannot be used.
    f.fmt.pix.width = p->width;
    f.fmt.pix.height = p->height;
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
    if (ioctl(p->cfd, VIDIOC_S_FMT, &f) != 0) {
        ZQT_ERR(utlprev_level, "%4d:%s: Exit - VIDIOC_S_FMT failed (%s)\n", strerror(errno));
        ZQT_FUNC(utlprev_level, "%4d:%s: Exit - Fail\n");
        return -1;
    }
    if (set_camera_framerate(p, p->fps) < 0) {
        ZQT_FUNC(utlprev_level, "%4d:%s: Exit - Fail\n");
        return -1;
    }
    // The full and base crops are worked out on the first run. On later runs p->crop still holds
    // what the zoom menu chose and is sent to the camera again, so the user's zoom survives a
    // still capture.
    if (first_crop) {
        first_crop = false;
        v4l2_cropcap cc = {};
        cc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctl(p->cfd, VIDIOC_CROPCAP, &cc) != 0) {
            PREV_ERR(__func__, "%s: VIDIOC_CROPCAP failed - %s\n", strerror(errno));
            return -1;
        }
        // crop_rect lists top before left, while the driver's rectangle lists left before top. The
        // order has to be swapped whenever one is filled from the other, as is done here and for
        // VIDIOC_S_CROP below.
        p->full_crop
            = {cc.bounds.top, cc.bounds.left, int32_t(cc.bounds.width), int32_t(cc.bounds.height)};
        // The largest centred part of the default crop with the preview's aspect ratio, in
        // the driver's pixel aspect: keep the aspect ratio (0x1), crop by source area (0x8).
        uint32_t l = 0, t = 0, w = 0, h = 0;
        if (aspect_ratio_calc(cc.defrect.width, cc.defrect.height, cc.pixelaspect.numerator,
                cc.pixelaspect.denominator, cc.defrect.width, cc.defrect.height, uint32_t(p->width),
                uint32_t(p->height), 1, 1, 1, 1, &l, &t, &w, &h, nullptr, nullptr, nullptr, nullptr,
                0x1 | 0x8)
            != 0) {
            ZQT_FUNC(utlprev_level, "%4d:%s: Exit - Fail\n");
            return -1;
        }
        // The calculated corner is relative to the default rectangle, so that rectangle's own
        // corner is added: a default left of 8 and an offset of 100 give 108.
        crop_rect b
            = {cc.defrect.top + int32_t(t), cc.defrect.left + int32_t(l), int32_t(w), int32_t(h)};
        p->base_crop = b;
        p->crop = zoomed_crop(b, p->zoom_x, p->zoom_y);
        // The factors are worked out again from the crop, because whole-number division cut its
        // size: a base width of 1000 at zoom 3.0 gives a crop of 333 and so a true factor of about
        // 3.003. A requested factor below 1.0 becomes 1.0 here.
        p->zoom_x = uint32_t(float(b.width) / float(p->crop.width) * 65536.0f);
        p->zoom_y = uint32_t(float(b.height) / float(p->crop.height) * 65536.0f);
    }
    for (const auto& [name, c] : {std::pair{"FULL   ", &p->full_crop},
             std::pair{"BASE   ", &p->base_crop}, std::pair{"CURRENT", &p->crop}})
        ZQT_LOG(utlprev_level, 0x80, ZQT_PRIO_DEBUG, "%4d:%s: %s: l=%5d t=%5d w=%5d h=%5d\n", name,
            c->left, c->top, c->width, c->height);
    v4l2_crop c = {};
    c.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    c.c = {p->crop.left, p->crop.top, uint32_t(p->crop.width), uint32_t(p->crop.height)};
    if (ioctl(p->cfd, VIDIOC_S_CROP, &c) != 0) {
        PREV_ERR(__func__, "%s: VIDIOC_S_CROP failed (%d %d %d %d) - %s\n", p->crop.left,
            p->crop.top, p->crop.width, p->crop.height, strerror(errno));
        return -1;
    }
    ZQT_LOG(utlprev_level, 0x80, ZQT_PRIO_DEBUG, "%4d:%s: S_CROP : l=%5d t=%5d w=%5d h=%5d\n",
        p->crop.left, p->crop.top, p->crop.width, p->crop.height);
    // The crop the driver settled on is only shown: the requested one stays the preview's.
    if (ioctl(p->cfd, VIDIOC_G_CROP, &c) != 0) {
        PREV_ERR(__func__, "%s: VIDIOC_G_CROP failed (%d %d %d %d) - %s\n", int(c.c.left),
            int(c.c.top), int(c.c.width), int(c.c.height), strerror(errno));
        return -1;
    }
    ZQT_LOG(utlprev_level, 0x80, ZQT_PRIO_DEBUG, "%4d:%s: G_CROP : l=%5d t=%5d w=%5d h=%5d\n",
        int(c.c.left), int(c.c.top), int(c.c.width), int(c.c.height));
    v4l2_requestbuffers r = {};
    r.count = p->buffer_count;
    r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // With user pointers the camera driver brings no memory of its own and writes into the
    // display's mapped buffers. That is why a preview frame needs no copying.
    r.memory = V4L2_MEMORY_USERPTR;
    ZQT_LOG(utlprev_level, 0x20, ZQT_PRIO_DEBUG,
        "%4d:%s: Requesting %d buffers of type V4L2_MEMORY_USERPTR\n", int(r.count));
    if (ioctl(p->cfd, VIDIOC_REQBUFS, &r) != 0) {
        ZQT_ERR(utlprev_level, "%4d:%s: Exit - cam VIDEO_REQBUFS failed\n");
        return -1;
    }
    ZQT_LOG(utlprev_level, 0x20, ZQT_PRIO_DEBUG, "%4d:%s: Camera Driver allowed %d buffers\n",
        int(r.count));
    // The loop keeps within both counts: the driver may grant a different number than requested,
    // and buffers beyond buffer_count have no place in the preview.
    for (uint32_t i = 0; i < r.count && i < p->buffer_count; i++) {
        v4l2_buffer b = {};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_USERPTR;
        b.index = i;
        if (ioctl(p->cfd, VIDIOC_QUERYBUF, &b) != 0) {
            ZQT_ERR(utlprev_level, "%4d:%s: Exit - cam VIDIOC_QUERYBUF failed\n");
            return -1;
        }
        // Buffer i of the camera gets the memory of buffer i of the display. preview_thread
        // depends on this pairing, since it uses the index of a captured frame directly as the
        // index to show.
        b.m.userptr = reinterpret_cast<unsigned long>(p->buffers[i].start);
        b.length = p->buffers[i].length;
        if (ioctl(p->cfd, VIDIOC_QBUF, &b) != 0) {
            ZQT_ERR(utlprev_level, "%4d:%s: Exit - cam VIDIOC_QBUF failed\n");
            return -1;
        }
    }
    // A starting exposure, sent whenever the camera is set up. The result is dropped, so a driver
    // that refuses this control does not keep the preview from running.
    v4l2_ext_control exposure = {};
    exposure.id = V4L2_CID_EXPOSURE;
    exposure.value = 25000;
    v4l2_ext_controls controls = {};
    controls.ctrl_class = V4L2_CTRL_CLASS_USER;
    controls.count = 1;
    controls.controls = &exposure;
    (void)ioctl(p->cfd, VIDIOC_S_EXT_CTRLS, &controls);
    ZQT_FUNC(utlprev_level, "%4d:%s: Exit - Ok\n");
    return 0;
}

// Starts the camera's stream and, unless camera_only is set, the display's too. The preview thread
// passes true and starts the display itself once frames are queued there.
int start_streaming(prev_obj* p, bool camera_only)
{
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ZQT_LOG(utlprev_level, 0x400, ZQT_PRIO_DEBUG, "%4d:%s: Camrea VIDIOC_STREAMON - Before\n");
    if (ioctl(p->cfd, VIDIOC_STREAMON, &type) != 0) {
        ZQT_ERR(
            utlprev_level, "%4d:%s: Exit ERROR - cam VIDIOC_STREAMON - (%s)\n", strerror(errno));
        return -1;
    }
    ZQT_LOG(utlprev_level, 0x400, ZQT_PRIO_DEBUG, "%4d:%s: Camrea VIDIOC_STREAMON - After\n");
    type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (!camera_only && ioctl(p->vfd.get(), VIDIOC_STREAMON, &type) != 0) {
        ZQT_ERR(
            utlprev_level, "%4d:%s: Exit ERROR - video VIDIOC_STREAMON - (%s)\n", strerror(errno));
        return -1;
    }
    return 0;
}

int stop_streaming(prev_obj* p, bool camera_only)
{
    // A failure is remembered and not returned at once, so the camera is still stopped when the
    // display could not be. V4L2 takes the buffers out of a queue when its stream is switched off,
    // which is why init_camera queues them again before the preview restarts after a capture.
    int result = 0;
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (!camera_only && ioctl(p->vfd.get(), VIDIOC_STREAMOFF, &type) != 0) {
        ZQT_ERR(
            utlprev_level, "%4d:%s: Exit ERROR - video VIDIOC_STREAMOFF (%s)\n", strerror(errno));
        result = -1;
    }
    type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(p->cfd, VIDIOC_STREAMOFF, &type) != 0) {
        ZQT_ERR(utlprev_level, "%4d:%s: Exit ERROR - cam VIDIOC_STREAMOFF (%s)\n", strerror(errno));
        result = -1;
    }
    return result;
}

// Waits a limited time for the device and returns 0 whether or not it became ready. Callers learn
// the outcome from the VIDIOC_DQBUF that follows.
int poll_device(int fd)
{
    (void)zjx::wait_fd(fd, 200, false);
    return 0;
}

int send_cmd(osal_mbox* box, uint32_t id)
{
    osal_mbox_msg msg = {};
    msg.id = id;
    return osal_mailbox_write(box, &msg);
}

// Takes the next message and hands out its id; the status in the message is not passed on. The id
// is written only after a successful read, so a caller should give it a value beforehand. A null
// id is accepted when the arrival alone matters.
int recv_cmd(osal_mbox* box, uint32_t* id)
{
    osal_mbox_msg msg = {};
    int r = osal_mailbox_read(box, &msg);
    if (r == 0 && id)
        *id = msg.id;
    return r;
}

// ---- Snapshot display ----------------------------------------------------------------------

// The resizer's requests carry the size of their record: the buffer requests that of this
// platform's v4l2_buffer (68 bytes on the phone's 32-bit ARM).
struct rsz_params_record {
    // Just the size of this record enters the request number, so plain bytes are enough.
    // resize_image writes the fields at their byte offsets.
    uint8_t bytes[104];
};
constexpr unsigned long RSZ_S_PARAM
    = _IOWR('R', 1, rsz_params_record),
    RSZ_REQBUF = _IOWR('R', 4, v4l2_requestbuffers), RSZ_QUERYBUF = _IOWR('R', 5, v4l2_buffer),
    RSZ_QUEUEBUF = _IOWR('R', 6, v4l2_buffer), RSZ_RESIZE = _IOWR('R', 7, uint32_t);
// A driver recognises a request by its whole number, in which the record's size is included, so a
// record of another length would make an unknown request. In 0xc0045207 the parts are read and
// write (c), size 4 (0004), the letter R (52) and number 7 (07); in 0xc0685201 the size 0x68 is
// the 104 bytes above.
static_assert(RSZ_S_PARAM == 0xc0685201 && RSZ_REQBUF == 0xc0145204 && RSZ_RESIZE == 0xc0045207);
// v4l2_buffer contains a pointer-sized member and a time, so its length differs on 64-bit builds.
// These two numbers are therefore checked just where pointers have four bytes; 0x44 is the 68
// bytes named above.
static_assert(sizeof(void*) != 4 || (RSZ_QUERYBUF == 0xc0445205 && RSZ_QUEUEBUF == 0xc0445206));

// The display buffer the next snapshot tries first. show_snapshot moves it on at its end, so that
// successive snapshots do not begin with the same one.
uint32_t snapshot_index = 0;

// Gives the resizer one buffer of the caller for one side of the job: the output type is the
// picture it reads and the capture type the picture it writes, named as the device sees them. A
// single buffer is requested, hence index 0. The memory must stay in place until the resize
// request has returned.
[[nodiscard]] int rsz_buffer(
    int rfd, uint32_t type, void* buffer, uint32_t length, const char* side)
{
    v4l2_requestbuffers r = {};
    r.count = 1;
    r.type = v4l2_buf_type(type);
    r.memory = V4L2_MEMORY_USERPTR;
    int result = ioctl(rfd, RSZ_REQBUF, &r);
    if (result != 0) {
        PREV_ERR("resize_image", "%s: (%s) REQBUF failed. - %s\n", side, strerror(errno));
        return result;
    }
    v4l2_buffer b = {};
    b.type = type;
    b.memory = V4L2_MEMORY_USERPTR;
    b.index = 0;
    if ((result = ioctl(rfd, RSZ_QUERYBUF, &b)) != 0) {
        PREV_ERR("resize_image", "%s: (%s) RSZ_QUERYBUF failed. - %s\n", side, strerror(errno));
        return result;
    }
    b.m.userptr = reinterpret_cast<unsigned long>(buffer);
    b.length = length;
    if ((result = ioctl(rfd, RSZ_QUEUEBUF, &b)) != 0)
        PREV_ERR("resize_image", "%s: (%s) RSZ_QUEUEBUF failed. - %s\n", side, strerror(errno));
    return result;
}

[[nodiscard]] int resize_image(int rfd, void* src, uint32_t src_len, uint32_t src_w, uint32_t src_h,
    int32_t left, int32_t top, int32_t width, int32_t height, void* dst, uint32_t dst_len,
    uint32_t dst_w, uint32_t dst_h)
{
    // Scales a UYVY picture, or a part of it, in a single pass. A crop of four zeros is passed on
    // unchanged and stands for the whole picture. A nonzero result need not be final:
    // show_snapshot answers it by trying again through a smaller image.
    uint8_t rec[104] = {};
    if (left != 0 || top != 0 || width != 0 || height != 0) {
        // An 8-pixel margin round the crop, kept inside the source.
        left -= 8, top -= 8, width += 16, height += 16;
        // The width has to be corrected before left becomes 0, as it is shortened by the part that
        // lies outside. A crop at left 4 with width 100 first becomes left -4 and width 116, then
        // width 112 at left 0, so its right edge stays at 112.
        if (left < 0)
            width += left, left = 0;
        if (top < 0)
            height += top, top = 0;
        if (left + width > int32_t(src_w))
            width = int32_t(src_w) - left;
        if (top + height > int32_t(src_h))
            height = int32_t(src_h) - top;
    }
    // Writes one 32-bit field by byte offset. The source's size and format begin at 4, the crop at
    // 36 in the order left, top, width, height, and the destination at 56.
    auto put = [&](size_t at, uint32_t v) { memcpy(rec + at, &v, 4); };
    put(4, src_w), put(8, src_h), put(12, V4L2_PIX_FMT_UYVY);
    put(36, uint32_t(left)), put(40, uint32_t(top)), put(44, uint32_t(width)),
        put(48, uint32_t(height));
    // The destination is UYVY too: a driver that checks the output format refuses 0.
    put(56, dst_w), put(60, dst_h), put(64, V4L2_PIX_FMT_UYVY);
    int r = ioctl(rfd, RSZ_S_PARAM, rec);
    if (r != 0) {
        PREV_ERR("resize_image", "%s: Invalid config parameters. - %s\n", strerror(errno));
        return r;
    }
    uint32_t out_w, out_h, out_size;
    memcpy(&out_w, rec + 56, 4), memcpy(&out_h, rec + 60, 4), memcpy(&out_size, rec + 76, 4);
    ZQT_LOG(utlprev_level, 0x8000, ZQT_PRIO_DEBUG,
        "%4d:%s: Output Res is %d x %d / %d, required is %d x %d\n", int(out_w), int(out_h),
        int(out_size), int(dst_w), int(dst_h));
    // The record comes back with the output size the resizer would really produce. Another size
    // than requested cannot be used, because the destination buffer is meant for exactly dst_w x
    // dst_h.
    if (out_w != dst_w || out_h != dst_h)
        return -1;
    if ((r = rsz_buffer(rfd, V4L2_BUF_TYPE_VIDEO_OUTPUT, src, src_len, "SRC")) != 0
        || (r = rsz_buffer(rfd, V4L2_BUF_TYPE_VIDEO_CAPTURE, dst, dst_len, "DST")) != 0)
        return r;
    uintptr_t arg = reinterpret_cast<uintptr_t>(rec);
    r = ioctl(rfd, RSZ_RESIZE, &arg);
    if (r != 0)
        PREV_ERR("resize_image", "%s: RSZ_RESIZE error - %s\n", strerror(errno));
    return r;
}

// Shows a snapshot on the display (the preview thread is stopped): copied when it has the
// preview's size, else scaled by the resizer, through a smaller image when one pass cannot.
[[nodiscard]] int show_snapshot(prev_obj* p, void* src, uint32_t len, uint32_t w, uint32_t h,
    int32_t left, int32_t top, int32_t cw, int32_t ch)
{
    uint32_t i = snapshot_index;
    // The result starts as a failure, so a path that gets no free buffer or cannot open the
    // resizer reports -1 without setting it.
    int result = -1, rfd = -1;
    zjx::unique_fd resizer; // closes rfd on every path out
    v4l2_buffer b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    int queried = ioctl(p->vfd.get(), VIDIOC_QUERYBUF, &b);
    // The display keeps the frames it shows last until newer ones replace them, and a buffer
    // it still holds cannot be queued again: take the next buffer it has given back.
    for (uint32_t n = 1; queried == 0 && (b.flags & V4L2_BUF_FLAG_QUEUED) && n < p->buffer_count;
         n++) {
        ZQT_LOG(utlprev_level, 0x8, ZQT_PRIO_DEBUG, "%4d:%s: display buffer %d is still shown\n",
            int(b.index));
        b = {};
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = V4L2_MEMORY_MMAP;
        // The search wraps round: beginning at buffer 1 of 4 it goes on to 2, 3 and 0. The record
        // is cleared before each query so that the flags of the buffer tried before do not linger.
        b.index = (i + n) % p->buffer_count;
        queried = ioctl(p->vfd.get(), VIDIOC_QUERYBUF, &b);
    }
    if (queried != 0 || (b.flags & V4L2_BUF_FLAG_QUEUED)) {
        ZQT_ERR(utlprev_level, "%4d:%s: Exit - video VIDIOC_QUERYBUF failed\n");
    } else {
        disp_buffer& d = p->buffers[b.index];
        // A plain copy is right just when the picture has the preview's size and the crop covers
        // all of it. The copy then stops at the shorter of the two lengths, so neither buffer is
        // overrun.
        if (w == p->width && h == p->height && left == 0 && top == 0 && cw == int32_t(w)
            && ch == int32_t(h)) {
            memcpy(d.start, src, d.length < len ? d.length : len);
            result = 0;
        } else if ((rfd = hold(resizer, open("/dev/omap-resizer", O_RDWR))) >= 1) {
            result = resize_image(
                rfd, src, len, w, h, left, top, cw, ch, d.start, d.length, p->width, p->height);
            if (result != 0) {
                // The size of the image between the two passes is about 10/35 of the source, with
                // the width rounded up to a multiple of 32 and the height to one of 16. A source
                // of 3280 x 2464 gives 937 and 704, and so an image of 960 x 704.
                uint32_t tw = ((w * 10 / 35) + 31) & ~31U, th = ((h * 10 / 35) + 15) & ~15U;
                // Two bytes a pixel with two spare rows, rounded up to a multiple of 16384: 960 x
                // 704 needs 1355520 bytes and gets 1359872. Rounding also makes the size a
                // multiple of the 4096 alignment that is passed to aligned_alloc.
                uint32_t size = (tw * (th + 2) * 2 + 16383) & ~16383U;
                void* tmp = aligned_alloc(4096, size);
                if (!tmp
                    || resize_image(rfd, src, len, w, h, left, top, cw, ch, tmp, size, tw, th)
                        != 0) {
                    ZQT_ERR(utlprev_level, "%4d:%s: Can't make temporary buffer\n");
                    result = -1;
                } else {
                    // The crop was applied in the first pass, so the second one takes the whole
                    // intermediate image, which the four zeros stand for.
                    result = resize_image(
                        rfd, tmp, size, tw, th, 0, 0, 0, 0, d.start, d.length, p->width, p->height);
                }
                // Both branches end here; free accepts the null pointer of a failed allocation.
                free(tmp);
            }
        }
        if (result == 0) {
            // A shown picture is exchanged for one the display has finished with. VIDIOC_DQBUF
            // overwrites b, so afterwards its index names the buffer that came back and not the
            // one just filled, and snapshot_index is worked out from that.
            if ((result = ioctl(p->vfd.get(), VIDIOC_QBUF, &b)) != 0) {
                ZQT_ERR(utlprev_level, "%4d:%s: VIDIOC_QBUF failed - %s\n", strerror(errno));
            } else {
                poll_device(p->vfd.get());
                if ((result = ioctl(p->vfd.get(), VIDIOC_DQBUF, &b)) != 0)
                    ZQT_ERR(utlprev_level, "%4d:%s: VIDIOC_DQBUF failed - %s\n", strerror(errno));
            }
        }
    }
    snapshot_index = ((queried == 0 ? b.index : i) + 1) % 2;
    ZQT_FUNC(utlprev_level, "%4d:%s: Exit - %s\n", result == 0 ? "Ok" : "Fail");
    return result;
}

// ---- Zoom ----------------------------------------------------------------------------------------

// The next pass of the preview thread (about one displayed frame while it streams). Bounded, so
// a stopped thread cannot hold the caller.
int wait_buffer(prev_obj* p)
{
    // Posts pile up while nobody waits. They are taken away first, as otherwise the wait below
    // would return at once for a pass that happened long ago.
    while (sem_trywait(&p->frame) == 0) { }
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // sem_timedwait takes a point in time on the real-time clock and not a duration, hence now
    // plus one second. The result is nonzero when no pass came by then.
    deadline.tv_sec += 1;
    return sem_timedwait(&p->frame, &deadline);
}

// Narrows the crop to the percentage, keeping its left, centre or right (h 0, 1, 2) and its
// top, centre or bottom (v 0, 1, 2).
void zoom_anchor_crop(int32_t percent, int32_t h, int32_t v, crop_rect* crop)
{
    // The spare size is halved: anchor 1 moves the corner by one half and anchor 2 by both, while
    // anchor 0 leaves it. A width of 1000 at 98 percent becomes 980 with dx 10, so left grows by
    // 0, 10 or 20, and 20 keeps the right edge in place. The shifts must be worked out before the
    // crop's size is overwritten.
    int32_t w = percent * crop->width / 100, ht = percent * crop->height / 100;
    int32_t dx = (crop->width - w) / 2, dy = (crop->height - ht) / 2;
    if (h == 1 || h == 2)
        crop->left += dx * h;
    if (v == 1 || v == 2)
        crop->top += dy * v;
    crop->width = w;
    crop->height = ht;
}

// The zoom menu: r / R reset to the base or the full view, h / v move the anchors, s zooms in
// smoothly (ten steps of 98 %, one a preview frame), j in one step of 95 %, c in one step of
// 90 % about the crop's centre, g widens the crop by 16 pixels centred in the sensor view. A
// crop the driver refuses or adjusts ends the menu.
int menu_zoom(int fd, prev_obj* p)
{
    constexpr int32_t kCentredPercent = 90, kGrowStep = 16;
    static const char* const kHorizontal[3] = {"Left", "Middle", "Right"};
    static const char* const kVertical[3] = {"Top", "Middle", "Bottom"};
    // steps counts the crops still to be sent to the camera. While it is above 0 the loop reads no
    // key; it sends one crop, waits for a pass of the preview thread and counts down, which
    // spreads a smooth zoom over several frames.
    int32_t steps = 0, percent = 100;
    int key = 0;
    while (key != 'q') {
        if (steps > 0) {
            // A percentage of 100 is used by the two resets: the crop has already been replaced
            // and just has to be sent.
            if (percent != 100)
                zoom_anchor_crop(percent, p->zoom_h_anchor, p->zoom_v_anchor, &p->crop);
            if (zoom_set(fd, &p->crop.left, &p->crop.top, &p->crop.width, &p->crop.height) != 0)
                break;
            (void)wait_buffer(p);
            steps--;
            continue;
        }
        steps = 0;
        // The factors shown are worked out from the current crop, whichever key changed it. In the
        // full sensor view the crop can be wider than the base, and the factor then falls below
        // 1.00.
        p->zoom_x = uint32_t(float(p->base_crop.width) / float(p->crop.width) * 65536.0f);
        p->zoom_y = uint32_t(float(p->base_crop.height) / float(p->crop.height) * 65536.0f);
        printf("Zoom mode:  Zoom: X=%4.2f, Y=%4.2f\n", double(float(p->zoom_x) / 65536.0f),
            double(float(p->zoom_y) / 65536.0f));
        printf("    r - Reset with correct Aspect Ratio\n"
               "    R - Reset with full sensor view\n");
        printf("    h - Horizontal center:  - %s\n",
            p->zoom_h_anchor >= 0 && p->zoom_h_anchor < 3 ? kHorizontal[p->zoom_h_anchor] : "");
        printf("    v - Vertical center:    - %s\n",
            p->zoom_v_anchor >= 0 && p->zoom_v_anchor < 3 ? kVertical[p->zoom_v_anchor] : "");
        printf("    s - Smooth zoom\n    j - Quick zoom\n");
        printf("    c - Centred zoom (%d%%)\n    g - Grow centred view (+%d pixels)\n",
            int(kCentredPercent), int(kGrowStep));
        printf("    q - Quit\n\nSelect:\n");
        fflush(stdout);
        key = getchar();
        // Without this test a closed input would keep the loop going, since EOF is not the letter
        // that ends it.
        if (key == EOF)
            break;
        switch (key) {
        case 'r':
            p->crop = p->base_crop;
            steps = 1, percent = 100;
            break;
        case 'R':
            p->crop = p->full_crop;
            steps = 1, percent = 100;
            break;
        case 'h':
            p->zoom_h_anchor = (p->zoom_h_anchor + 1) % 3;
            break;
        case 'v':
            p->zoom_v_anchor = (p->zoom_v_anchor + 1) % 3;
            break;
        case 's':
            // Ten steps of 98 percent multiply to about 82 percent of the crop's width and height,
            // a zoom of roughly 1.22.
            steps = 10, percent = 98;
            break;
        case 'j':
            steps = 1, percent = 95;
            break;
        // This key and g hand the descriptor and the crop to one call, so no step is left over for
        // the top of the loop. A failure leaves the menu at once.
        case 'c':
            if (zoom_scale(fd, &p->crop.left, &p->crop.top, &p->crop.width, &p->crop.height,
                    kCentredPercent)
                != 0)
                return 0;
            (void)wait_buffer(p);
            break;
        case 'g':
            if (zoom_process(fd, &p->crop.left, &p->crop.top, &p->crop.width, &p->crop.height,
                    p->full_crop.width, p->full_crop.height, kGrowStep)
                != 0)
                return 0;
            (void)wait_buffer(p);
            break;
        // A key without a case changes nothing and the menu is printed again; this includes a
        // newline that arrives after a letter.
        default:
            break;
        }
    }
    return 0;
}

// The thread's side of the exchange. The id tells preview_command that the message is an answer,
// and the status carries the thread's result.
int send_ack(osal_mbox* box, int32_t status)
{
    osal_mbox_msg msg = {};
    msg.id = kAck;
    msg.status = status;
    return osal_mailbox_write(box, &msg);
}

// Camera buffer n lives in display buffer n: a captured frame goes to the display as it is, and
// the buffer the display gives back returns to the camera. Each buffer is with the camera, with
// the display, or with both after `init_camera` queued every buffer to the camera while the
// display still held some: a frame in a buffer the display holds goes straight back to the
// camera, and a buffer the display gives back goes to the camera only when the camera does not
// have it already.
void* preview_thread(void* arg)
{
    auto* p = static_cast<prev_obj*>(arg);
    // While stopped, the thread sleeps in its mailbox; while streaming, it just glances at it.
    // first_start marks that the display's stream has not been started yet, and error ends the
    // loop when a buffer could not be given back to the camera.
    bool streaming = false, blocking = true, first_start = true, error = false;
    bool in_display[4] = {}, in_camera[4] = {};
    v4l2_buffer cam = {}, disp = {};
    cam.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    cam.memory = V4L2_MEMORY_USERPTR;
    disp.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    disp.memory = V4L2_MEMORY_MMAP;
    disp.index = uint32_t(-1);
    int32_t last = 0;
    uint32_t rate_frames = 0;
    timeval rate_time = {};
    // The two ownership arrays have four entries, so the count is held to four. from_camera and
    // from_display check an index against it before they use it there, and treat a larger one like
    // a missing frame.
    const uint32_t count = p->buffer_count < 4 ? p->buffer_count : 4;
    // The buffer is marked as the display's before it is queued, so a caller must take the mark
    // back when this returns nonzero. The query fills the record's other fields for this index
    // before the record is queued.
    auto to_display = [&](uint32_t index) {
        in_display[index] = true;
        disp.index = index;
        (void)ioctl(p->vfd.get(), VIDIOC_QUERYBUF, &disp);
        return ioctl(p->vfd.get(), VIDIOC_QBUF, &disp);
    };
    auto to_camera = [&](uint32_t index) {
        // A buffer the camera already holds counts as a success, because a driver refuses to take
        // the same buffer twice. The mark is set only when the queuing worked.
        if (in_camera[index])
            return 0;
        cam.index = index;
        cam.m.userptr = reinterpret_cast<unsigned long>(p->buffers[index].start);
        cam.length = p->buffers[index].length;
        int r = ioctl(p->cfd, VIDIOC_QBUF, &cam);
        in_camera[index] = r == 0;
        return r;
    };
    // The next camera frame, or false when none came within the poll's time.
    auto from_camera = [&]() {
        poll_device(p->cfd);
        if (ioctl(p->cfd, VIDIOC_DQBUF, &cam) != 0 || cam.index >= count)
            return false;
        in_camera[cam.index] = false;
        return true;
    };
    // The buffer the display gives back once a newer one is shown.
    auto from_display = [&]() {
        poll_device(p->vfd.get());
        if (ioctl(p->vfd.get(), VIDIOC_DQBUF, &disp) != 0 || disp.index >= count)
            return false;
        in_display[disp.index] = false;
        return true;
    };
    for (;;) {
        osal_mbox_msg msg = {};
        // A stopped thread has nothing to do until a command comes, so it waits without a limit. A
        // streaming one uses the timed read, which returns without a message when none is there,
        // so that the frames keep moving.
        int got = blocking ? osal_mailbox_read(&p->commands, &msg)
                           : osal_mailbox_readtimed(&p->commands, &msg, 10);
        // A read that brought no message gives -1, which is no command, and the pass goes straight
        // on to the camera frame.
        int cmd = got == 0 ? int(msg.id) : -1;
        last = got == 0 ? 0 : -1;
        ZQT_LOG(utlprev_level, 0x20, ZQT_PRIO_DEBUG, "%4d:%s: cmd recv %x, ret %d\n", cmd, got);
        // Posted in each pass, with or without a frame, so that a caller of wait_buffer is not
        // held up by a camera that delivers nothing.
        sem_post(&p->frame);
        if (cmd == int(kCmdStart) && !streaming) {
            blocking = false;
            streaming = true;
            disp.index = uint32_t(-1);
            // init_camera has queued every buffer to the camera; a snapshot may have been shown
            // meanwhile, so the display tells which buffers it holds.
            for (uint32_t i = 0; i < count; i++) {
                in_camera[i] = true;
                v4l2_buffer q = {};
                q.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
                q.memory = V4L2_MEMORY_MMAP;
                q.index = i;
                in_display[i] = ioctl(p->vfd.get(), VIDIOC_QUERYBUF, &q) == 0
                    && (q.flags & V4L2_BUF_FLAG_QUEUED) != 0;
            }
            (void)start_streaming(p, true);
            // Two frames are queued before the display is started for the first time. On later
            // starts it is already running, so a buffer is taken back for each one queued and
            // returned to the camera. A frame that the display refuses or whose buffer it still
            // holds is not counted, and the loop ends early when no frame arrives.
            for (int shown = 0; shown < 2 && from_camera();) {
                if (in_display[cam.index]) {
                    (void)to_camera(cam.index);
                    continue;
                }
                if (to_display(cam.index) != 0) {
                    in_display[cam.index] = false;
                    (void)to_camera(cam.index);
                    continue;
                }
                shown++;
                if (!first_start && from_display())
                    (void)to_camera(disp.index);
            }
            // The display's stream is switched on once. A stop command halts just the camera, so
            // the panel keeps its last picture and show_snapshot can use the display in the
            // meantime.
            if (first_start) {
                first_start = false;
                int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
                (void)ioctl(p->vfd.get(), VIDIOC_STREAMON, &type);
            }
            p->running = true;
            send_ack(&p->acks, last);
        } else if (cmd == int(kCmdStop) && streaming) {
            streaming = false;
            blocking = true;
            p->running = false;
            // The outcome of stopping becomes the status of the acknowledgement. It is sent after
            // the camera has stopped, so the main thread can use the device as soon as the answer
            // is there.
            last = stop_streaming(p, true);
            send_ack(&p->acks, last);
        } else if (cmd == int(kCmdExit)) {
            break;
        }
        if (blocking && cmd == int(kCmdStop))
            continue;
        if (streaming) {
            // A missing frame is no error: the loop returns to the mailbox, so a stop or exit is
            // still noticed when the camera is silent.
            if (!from_camera()) {
                ZQT_LOG(utlprev_level, 0x40, ZQT_PRIO_DEBUG,
                    "%4d:%s: ERROR cam VIDIOC_DQBUF failed - %s\n", strerror(errno));
                continue; // no frame yet
            }
            p->frames++;
            if (utlprev_level & 0x100) {
                // Frames counted since the seconds of the time of day last changed.
                timeval now;
                gettimeofday(&now, nullptr);
                rate_frames++;
                if (rate_time.tv_sec == 0 && rate_time.tv_usec == 0) {
                    rate_time = now;
                } else if (now.tv_sec != rate_time.tv_sec) {
                    ZQT_LOG(utlprev_level, 0x100, ZQT_PRIO_DEBUG, "%4d:%s: Frame rate is %d\n",
                        int(rate_frames));
                    rate_frames = 0;
                    rate_time = now;
                }
            }
            ZQT_LOG(utlprev_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s: Buffer %d is captured\n",
                int(cam.index));
            ZQT_LOG(utlprev_level, 0x40, ZQT_PRIO_DEBUG,
                "%4d:%s: Try to diplay captured buffer %d\n", int(disp.index));
            if (in_display[cam.index]) {
                (void)to_camera(cam.index); // still on the panel: not shown twice
                continue;
            }
            if (to_display(cam.index) != 0) {
                PREV_ERR(
                    __func__, "%s: prev_obj->vfd video VIDIOC_QBUF failed - %s\n", strerror(errno));
                // to_display had marked the buffer, and left in place the mark would make later
                // frames in it look as if they were still on the panel. The frame itself is
                // dropped; just a failure to give its buffer back to the camera is fatal.
                in_display[cam.index] = false;
                error = to_camera(cam.index) != 0;
            } else if (!from_display()) {
                // This is not fatal: the new frame stays queued to the display, and the loop goes
                // on with one buffer fewer at the camera.
                PREV_ERR(__func__, "%s: ERROR cam VIDIOC_DQBUF failed - %s\n", strerror(errno));
            } else {
                ZQT_LOG(utlprev_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s: captured is displayed\n");
                if (to_camera(disp.index) != 0) {
                    PREV_ERR(__func__, "%s: prev_obj->cfd cam VIDIOC_QBUF failed - %s\n",
                        strerror(errno));
                    error = true;
                }
            }
        }
        // Breaking out skips the wait for an exit command. The status -1 set here is what the
        // final acknowledgement carries, unlike the 0 that stands there after an exit.
        if (error) {
            last = -1;
            break;
        }
    }
    // An exit is acknowledged with 0; a fatal error is announced with -1, and the commands sent
    // afterwards are not waited for.
    if (streaming)
        (void)stop_streaming(p, false);
    // Set before the last acknowledgement is sent, so that a main thread which has received it
    // finds the flag set at its next command. preview_command then returns -1 at once and does not
    // wait for an answer from a thread that has ended.
    p->gone = true;
    send_ack(&p->acks, last);
    return nullptr;
}

// The capture library's handle: -1 when it refuses, one less again when it gives no handle.
int camprobe_init_capture(camprobe_ctx* ctx)
{
    ZQT_FUNC(utlicap_level, "%4d:%s: shotMill test : Enter\n");
    int result = 0;
    // Cleared first so that the second test below sees what this call returned. A failed creation
    // that also leaves the handle null adds up to -2.
    ctx->capture = nullptr;
    if (icap_create(&ctx->capture) != 0) {
        ZQT_ERR(utlicap_level, "%4d:%s: shotMill test : ERROR - capture_create() failed\n");
        result--;
    }
    if (!ctx->capture) {
        ZQT_ERR(
            utlicap_level, "%4d:%s: shotMill test : ERROR - capture_create() no handle returned\n");
        result--;
    }
    ZQT_FUNC(utlicap_level, "%4d:%s: shotMill test : Exit %s\n", result == 0 ? "Ok" : "Fail");
    return result;
}

// Builds the preview's state, its mailboxes, the display, the camera and the thread. ctx->preview
// is set only after everything has worked, so the pointer being set means that there is a thread
// to talk to; on failure it stays as it was.
int camprobe_preview_init(camprobe_ctx* ctx, int camera)
{
    ZQT_FUNC(utlprev_level, "%4d:%s: Enter\n");
    auto* p = new (std::nothrow) prev_obj{};
    if (!p) {
        ZQT_ERR(utlprev_level, "%4d:%s: ERROR - Out of memory\n");
        return -1;
    }
    // Both mailboxes have to exist before the thread does, because reading the command mailbox is
    // the first thing its loop does.
    if (osal_mailbox_create(&p->commands, kPreviewMailbox, 0, 8) != 0) {
        ZQT_ERR(utlprev_level, "%4d:%s: ERROR - Can't create preview queue\n");
        delete p;
        return -1;
    }
    if (osal_mailbox_create(&p->acks, kMainMailbox, 0, 8) != 0) {
        ZQT_ERR(utlprev_level, "%4d:%s: ERROR - Can't create main queue\n");
        (void)osal_mailbox_release(&p->commands, 1);
        delete p;
        return -1;
    }
    p->camera = p->cfd = camera;
    p->buffer_count = 4;
    p->width = opts.preview_width;
    p->height = opts.preview_height;
    // A rate of 0 becomes 30. It would otherwise end up as the denominator of the frame time in
    // set_camera_framerate.
    p->fps = opts.frame_rate != 0 ? uint32_t(opts.frame_rate) : 30;
    p->zoom_x = opts.zoom_x;
    p->zoom_y = opts.zoom_y;
    // The order is fixed: init_camera queues the memory that init_display maps. When the display
    // fails, the camera is not touched.
    bool started = init_display(p) == 0 && init_camera(p) == 0;
    if (started) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        // The result is not tested, but the size printed below is read back from the attributes
        // and so shows what the thread was really made with.
        pthread_attr_setstacksize(&attributes, kPreviewStackSize);
        started = pthread_create(&p->thread, &attributes, preview_thread, p) == 0;
        size_t stack = 0;
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        if (!started)
            ZQT_ERR(utlprev_level, "%4d:%s: ERROR - Can't create preview thread\n");
        else
            printf("The preview thread stack size is %d\n", int(stack));
    }
    if (!started) {
        // What was made here goes again: the display, and the two mailboxes with their pipes.
        free_display(p);
        (void)osal_mailbox_release(&p->commands, 1);
        (void)osal_mailbox_release(&p->acks, 1);
        delete p;
        ZQT_FUNC(utlprev_level, "%4d:%s: Exit - Fail\n");
        return -1;
    }
    // Tells camprobe_preview_free that there is a thread to join.
    p->thread_made = true;
    ctx->preview = p;
    ZQT_FUNC(utlprev_level, "%4d:%s: Exit - Ok\n");
    return 0;
}

// Ends the preview for good. The thread must have been told to exit, or have ended by itself,
// because joining it waits without a limit; main sends kCmdExit first. Mailboxes, semaphore and
// buffers go only after the join, as the thread uses them up to its last acknowledgement.
int camprobe_preview_free(prev_obj* p)
{
    ZQT_FUNC(utlprev_level, "%4d:%s: Enter - prev_obj %p\n", static_cast<void*>(p));
    if (!p) {
        ZQT_FUNC(utlprev_level, "%4d:%s: Exit - invalid argument\n");
        return -1;
    }
    printf("joining preview thread\n\n");
    if (p->thread_made)
        pthread_join(p->thread, nullptr);
    (void)osal_mailbox_release(&p->commands, 1);
    (void)osal_mailbox_release(&p->acks, 1);
    sem_destroy(&p->frame);
    free_display(p);
    delete p;
    return 0;
}

// Sends one command and waits for its answer, so on a return of 0 the thread has dealt with it. An
// answer does not say which command it belongs to, so commands must be sent one at a time. The
// thread's own status is not looked at: 0 means acknowledged. ctx->preview must not be null.
int preview_command(camprobe_ctx* ctx, uint32_t id)
{
    uint32_t ack = 0;
    if (ctx->preview->gone)
        return -1;
    if (send_cmd(&ctx->preview->commands, id) != 0 || recv_cmd(&ctx->preview->acks, &ack) != 0)
        return -1;
    return ack == kAck ? 0 : -1;
}

// ---- Commands ---------------------------------------------------------------------------------

// The server's settings with the command line's 3A values written over them.
int initial_set_settings(camprobe_ctx* ctx)
{
    ZQT_FUNC(main_level, "%4d:%s: Enter\n");
    // The settings are reached by byte offset, with 32-bit values in little-endian order. The
    // record is read from the server first and written back whole at the end, so whatever is not
    // set here keeps the server's value.
    uint8_t* b = ctx->settings.bytes;
    (void)ICam_ReadSettings(ctx->client, &ctx->settings);
    // These two values are written before the options are looked at. An --af_mode on the command
    // line goes to the same offset 68 later and therefore wins.
    zjx::store_le32(b + 68, 0); // af.focus_mode: auto
    zjx::store_le32(b + 72, 1); // af.spot_weighting: multi normal
    const uint32_t w = opts.fw3a;
    if (w & 0x1)
        zjx::store_le32(b + 16, uint32_t(opts.exposure));
    if (w & 0x2)
        zjx::store_le32(b + 8, uint32_t(opts.iso));
    if (w & 0x4)
        b[13] = uint8_t(opts.again);
    // The frame rate is marked in the preview word, although it is written among the 3A values;
    // 0x2 in w is the ISO option.
    if (opts.preview & 0x2)
        b[26] = uint8_t(opts.frame_rate);
    if (w & 0x10)
        zjx::store_le32(b + 0, uint32_t(opts.ae_mode));
    if (w & 0x20)
        zjx::store_le32(b + 44, uint32_t(opts.awb_mode));
    if (w & 0x40)
        zjx::store_le32(b + 68, uint32_t(opts.af_mode));
    if (w & 0x80)
        zjx::store_le32(b + 104, uint32_t(opts.effect));
    if (w & 0x100)
        zjx::store_le32(b + 100, uint32_t(opts.scene));
    if (w & 0x200)
        zjx::store_le32(b + 92, uint32_t(opts.vf_mode));
    // Sharpness, saturation, brightness and contrast may be negative and take one byte each in
    // two's complement: -5 is stored as 251.
    if (w & 0x400)
        b[124] = uint8_t(opts.sharpness);
    if (w & 0x800)
        b[125] = uint8_t(opts.saturation);
    if (w & 0x1000)
        b[126] = uint8_t(opts.brightness);
    if (w & 0x2000)
        b[127] = uint8_t(opts.contrast);
    (void)ICam_WriteSettings(ctx->client, &ctx->settings);
    ZQT_FUNC(main_level, "%4d:%s: Exit\n");
    return 0;
}

// Declared ahead because the focus run below saves a file before the definition appears. The
// default for brief stands here alone, since C++ does not allow it to be repeated at the
// definition.
void save(int index, const char* suffix, const void* data, size_t size, const void* owner,
    uint32_t level, bool brief = false);

// Single auto focus: started, its state shown once a preview frame until it ends, stopped.
int camprobe_af_start(camprobe_ctx* ctx)
{
    printf("AF Starting\n");
    if (ICam_AFocus(ctx->client, 1) == 0)
        ctx->af_running = 1;
    osal_time start = {}, end = {};
    (void)osal_time_now(&start);
    uint32_t status = 0;
    bool ended = false;
    // The number of passes limits the wait. At 30 passes a second 455 of them take about 15
    // seconds; a stalled thread makes it longer, as wait_buffer then takes up to a second for
    // each.
    for (int i = 0; i < 455 && !ended; i++) {
        (void)wait_buffer(ctx->preview);
        (void)ICam_ReadStatus(ctx->client, &ctx->status);
        status = zjx::load_le32(ctx->status.bytes + 80);
        // States 1 and 2 end the run as failure and success. 0, 3 and 4 print a letter to show
        // progress, and another value is waited out silently until the limit.
        switch (status) {
        case 0:
            printf("R");
            break;
        case 3:
            printf("s");
            break;
        case 4:
            printf("I");
            break;
        case 1:
            printf(" - FAIL ");
            ended = true;
            break;
        case 2:
            printf(" - SUCCESS ");
            ended = true;
            break;
        default:
            break;
        }
        // The letters are printed without a newline, so without the flush they could stay in the
        // output buffer until the run is over.
        fflush(stdout);
    }
    printf("\n");
    (void)osal_time_now(&end);
    osal_time diff = {};
    (void)osal_time_diff(&diff, &end, &start);
    // Seconds and microseconds are joined into milliseconds: 2 s and 350000 us give 2350.
    int ms = int(diff.sec * 1000 + diff.usec / 1000);
    if (!ended)
        printf("%4d ms : Complete by timeout\n", ms);
    else
        printf("%4d ms : Focus complete with %s\n", ms, af_status_name(status));
    // The focus maker notes are numbered by their own count, whatever the captures' numbers.
    if ((opts.capture & CAP_SAVE_MKNOTE_AF) && ICam_ReadMakerNote(ctx->client, &ctx->af_note) == 0)
        save(ctx->af_note_index++, "_AutoFocus.mknote", ctx->af_note.data, ctx->af_note.received,
            nullptr, main_level);
    // The run is switched off after a success as well as after a timeout. The flag is cleared only
    // when the server agreed, so that camprobe_capture or main will still try to stop a run that
    // goes on.
    int r = ICam_AFocus(ctx->client, 0);
    if (r == 0)
        ctx->af_running = 0;
    fflush(stdout);
    return r;
}

int camprobe_af_stop(camprobe_ctx* ctx)
{
    printf("AF Stopping\n");
    int r = ICam_AFocus(ctx->client, 0);
    if (r == 0)
        ctx->af_running = 0;
    return r;
}

int camprobe_caf_start(camprobe_ctx* ctx)
{
    printf("CAF Starting\n");
    int r = ICam_CFocus(ctx->client, 1);
    // The flag records what the server accepted. camprobe_capture uses it to stop continuous focus
    // and to start it again, and main uses it to stop what is still running at the end.
    if (r == 0)
        ctx->caf_running = 1;
    return r;
}

int camprobe_caf_stop(camprobe_ctx* ctx)
{
    printf("CAF Stopping\n");
    int r = ICam_CFocus(ctx->client, 0);
    if (r == 0)
        ctx->caf_running = 0;
    return r;
}

// What the library's callbacks and camprobe_capture share through cfg.user. The callbacks are
// lambdas without captures, so apart from the global options this pointer is their one way to the
// capture's data. It lives on the stack of camprobe_capture, so callbacks must be over before that
// returns. The frames are copies of the description, not of the pixels.
struct capture_files {
    int index;
    uint32_t note_length; // bytes of the capture maker note: the viewfinder note's received
    prev_obj* preview;
    icap_frame yuv, snapshot;
    icap_snapshot_crop crop; // where the snapshot lies in the main image, when reported
    bool yuv_done, snapshot_done;
};

// Saves one file of a capture (or of a focus run), announced on the terminal when the level
// has its information bit; a file that cannot be written is reported by the writer and skipped.
void save(int index, const char* suffix, const void* data, size_t size, const void* owner,
    uint32_t level, bool brief)
{
    char name[64];
    camprobe_file_name(name, sizeof name, index, suffix);
    // The level and brief decide just what is printed; the file is written in either case. The
    // brief form leaves out the owner, the address and the size.
    if ((level & 0x10) && brief)
        printf("Saving: file %-16s\n", name);
    else if (level & 0x10)
        printf("Saving: file %-16s, priv 0x%08x, buf 0x%08x, size %9d\n", name,
            unsigned(uintptr_t(owner)), unsigned(uintptr_t(data)), int(size));
    (void)camprobe_write_frame_to_file(name, data, size);
}

// One still capture: stop 3A and the preview, capture through the library, write the files,
// start them again.
int camprobe_capture(camprobe_ctx* ctx, uint32_t mode, uint32_t width, uint32_t height,
    uint32_t snap_width, uint32_t snap_height, uint32_t zoom_x, uint32_t zoom_y)
{
    ZQT_FUNC(main_level, "%4d:%s: Enter (mode=%d, width=%d, height=%d, isflash=%d)\n", int(mode),
        int(width), int(height), 1);
    // Tested before anything is stopped, so a missing library leaves preview and focus running.
    if (!ctx->capture)
        return -1;
    // What runs is stopped, its flag kept, so that it starts again after the capture.
    int failed = 0;
    if (ctx->caf_running)
        failed |= ICam_CFocus(ctx->client, 0);
    if (ctx->af_running)
        failed |= ICam_AFocus(ctx->client, 0);
    if (ctx->vf_running)
        failed |= ICam_ViewFinder(ctx->client, 0);
    // A refused stop is reported and the capture goes on all the same.
    if (failed)
        ZQT_ERR(main_level, "%4d:%s: Cannot Stop 2A\n");
    // The thread has to be out of the way before the library takes pictures and before
    // show_snapshot queues buffers to the display, since both would otherwise compete with it for
    // the same devices.
    printf("Stopping preview\n");
    (void)preview_command(ctx, kCmdStop);
    printf("Stop\n");
    (void)ICam_ReadSettings(ctx->client, &ctx->settings);
    (void)ICam_ReadStatus(ctx->client, &ctx->status);
    (void)ICam_ReadMakerNote(ctx->client, &ctx->vf_note);
    // The number is used up even if the capture then fails, and the files of one capture share it.
    int index = ctx->capture_index++;
    if ((opts.capture & CAP_SAVE_MKNOTE_VF) && ctx->vf_note.data)
        save(
            index, "_VFinder.mknote", ctx->vf_note.data, ctx->vf_note.received, ctx, utlicap_level);
    int result = -1;
    icap_res_entry limits = {};
    if (icap_query_enumerate(ctx->capture, mode * 2, &limits) == 0) {
        // Width and height are cut separately to the library's limits: 4000 x 2000 against a limit
        // of 3280 x 2464 becomes 3280 x 2000, so the proportions can change.
        uint32_t w = width < limits.max_width ? width : limits.max_width;
        uint32_t h = height < limits.max_height ? height : limits.max_height;
        uint32_t sw = snap_width < limits.max_width ? snap_width : limits.max_width;
        uint32_t sh = snap_height < limits.max_height ? snap_height : limits.max_height;
        icap_res_entry main_q = {}, snap_q = {};
        main_q.mode = mode, main_q.max_width = w, main_q.max_height = h;
        // The snapshot is queried with mode 1 whatever mode the main image uses. Both queries
        // bring back the buffer sizes that are allocated further down.
        snap_q.mode = 1, snap_q.max_width = sw, snap_q.max_height = sh;
        if (icap_query_resolution(ctx->capture, 0, &main_q) != 0
            || icap_query_resolution(ctx->capture, 0, &snap_q) != 0) {
            ZQT_ERR(
                utlicap_level, "%4d:%s: shotMill test : ERROR - icap_query_resolution() failed\n");
        } else {
            // Zeroed, so that the done flags are false and the crop is empty until a callback has
            // reported something.
            capture_files files = {};
            files.index = index;
            icap_config cfg = {};
            cfg.mode = mode;
            cfg.width = w;
            cfg.height = h;
            cfg.snapshot_width = sw;
            cfg.snapshot_height = sh;
            cfg.flash_mode = (opts.capture & CAP_FLASH) ? uint32_t(opts.cap_flash) : 0;
            cfg.reserved[0] = cfg.reserved[6] = 1;
            cfg.zoom_x = zoom_x;
            cfg.zoom_y = zoom_y;
            cfg.user = &files;
            // Keeps the frame's description for later. The pixels are read from its address after
            // icap_process has returned, when the file is written.
            cfg.yuv_cb = [](void* u, void* d) {
                auto* f = static_cast<capture_files*>(u);
                f->yuv = *static_cast<icap_frame*>(d);
                f->yuv_done = true;
            };
            files.preview = ctx->preview;
            cfg.snapshot_cb = [](void* u, void* d) {
                auto* f = static_cast<capture_files*>(u);
                f->snapshot = *static_cast<icap_frame*>(d);
                f->snapshot_done = true;
                // The snapshot is shown from inside the callback, which is possible because the
                // preview thread is stopped. Asking for it to be saved brings it to the screen as
                // well as asking for it to be shown.
                if (opts.capture & (CAP_SAVE_SNAPSHOT | CAP_SHOW_SNAPSHOT)) {
                    const icap_frame& s = f->snapshot;
                    (void)show_snapshot(f->preview, s.address,
                        uint32_t(size_t(s.bytes_per_line) * s.height), s.width, s.height, 0, 0,
                        int32_t(s.width), int32_t(s.height));
                }
            };
            cfg.snapshot_crop_cb = [](void* u, void* d) {
                static_cast<capture_files*>(u)->crop = *static_cast<icap_snapshot_crop*>(d);
            };
            // A callback is set only when its file was asked for; the others stay null from the
            // cleared configuration.
            if (opts.capture & CAP_SAVE_RAW)
                cfg.raw_cb = [](void* u, void* d) {
                    auto* fr = static_cast<icap_frame*>(d);
                    save(static_cast<capture_files*>(u)->index, ".raw", fr->address, fr->fill, u,
                        utlicap_level);
                };
            if (opts.capture & CAP_SAVE_H3A)
                cfg.h3a_cb = [](void* u, void* d) {
                    auto* fr = static_cast<icap_frame*>(d);
                    save(static_cast<capture_files*>(u)->index, ".h3a", fr->address, fr->fill, u,
                        utlicap_level);
                };
            if (opts.capture & CAP_SAVE_LSC)
                cfg.lsc_cb = [](void* u, void* d) {
                    auto* fr = static_cast<icap_frame*>(d);
                    save(static_cast<capture_files*>(u)->index, ".lsc", fr->address, fr->fill, u,
                        utlicap_level);
                };
            if (opts.capture & CAP_SAVE_IPP)
                cfg.ipp_cb = [](void* u, void* d) {
                    const auto* ipp = static_cast<const icap_ipp_params*>(d);
                    const std::string text = camprobe_ipp_text(ipp->version, ipp->values);
                    save(static_cast<capture_files*>(u)->index, "_ipp.txt", text.data(),
                        text.size(), u, utlicap_level, true);
                };
            // The library hands over the maker note it was given, as the capture updated it,
            // with no length: it is as long as the viewfinder's.
            files.note_length = ctx->vf_note.received;
            if (opts.capture & CAP_SAVE_MKNOTE)
                cfg.makernote_cb = [](void* u, void* d) {
                    auto* f = static_cast<capture_files*>(u);
                    if (d)
                        save(f->index, "_ShotMill.mknote", d, f->note_length, u, utlicap_level);
                };
            // These vectors own the memory the library writes to. They must live until the files
            // are saved and the main image has been shown, so they belong to this whole block.
            std::vector<uint8_t> main_buffer(main_q.buffer_size), snap_buffer(snap_q.buffer_size);
            icap_buffer mb = {main_buffer.data(), main_q.buffer_size, 0};
            icap_buffer sb = {snap_buffer.data(), snap_q.buffer_size, 0};
            icap_tuning tuning = {&ctx->status, &ctx->settings, &ctx->vf_note};
            uint32_t state = 0;
            // Configuration, tuning, buffers and processing follow in this order, and a step runs
            // only when the ones before it gave 0. The tuning is passed on only when there is
            // viewfinder maker-note data.
            result = icap_config_common(ctx->capture, &cfg);
            if (result == 0 && ctx->vf_note.data)
                result = icap_config_tuning(ctx->capture, &tuning);
            if (result != 0)
                ZQT_ERR(utlicap_level, "%4d:%s: shotMill test : ERROR - capture_config() failed\n");
            if (utlicap_level & 0x20) {
                // What a manual capture would take: the command line's capture values where
                // given, else the viewfinder's status and settings.
                const uint8_t* st = ctx->status.bytes;
                const uint8_t* se = ctx->settings.bytes;
                const int shutter = (opts.capture & CAP_EXPOSURE) ? opts.cap_exposure
                                                                  : int(zjx::load_le32(st + 40));
                const int again
                    = (opts.capture & CAP_AGAIN) ? opts.cap_again : int(zjx::load_le32(st + 44));
                const int dgain
                    = (opts.capture & CAP_DGAIN) ? opts.cap_dgain : zjx::load_le16(st + 56);
                zqt_dbg_print(ZQT_PRIO_DEBUG,
                    "%4d:%s: shotMill test : Manual Control debug :\n  shutter_usec       %d\n  "
                    "analog_gain        %d\n  color_temparature  %d\n  gain0              %d\n  "
                    "gain1              %d\n  gain2              %d\n  gain3              %d\n  "
                    "digital_gain       %d\n  effect             %d\n  scene              %d\n\n",
                    int(getpid()), __func__, shutter, again, int(zjx::load_le32(st + 52)),
                    zjx::load_le16(st + 60), zjx::load_le16(st + 64), zjx::load_le16(st + 68),
                    zjx::load_le16(st + 72), dgain, se[104], se[100]);
            }
            if (result == 0 && (result = icap_push_buffer(ctx->capture, &mb, &sb)) != 0)
                ZQT_ERR(utlicap_level, "%4d:%s: shotMill test : ERROR - push_buffer() failed\n");
            if (result == 0) {
                // The code below reads files straight after this call, so the callbacks must have
                // run by the time it returns.
                result = icap_process(ctx->capture, 0, &state);
                if (result != 0)
                    ZQT_ERR(utlicap_level,
                        "%4d:%s: shotMill test : ERROR - capture_process() failed\n");
                if (utlicap_level & 0x10)
                    printf("Capturing done: %12s, width=%4d, height=%4d\n",
                        result == 0 ? "Successful" : "Fail", int(w), int(h));
            }
            // The length comes from the bytes per line and not from the width, so padding at the
            // ends of the rows is saved as well.
            if (result == 0 && files.yuv_done && (opts.capture & CAP_SAVE_YUV))
                save(index, ".yuv", files.yuv.address,
                    size_t(files.yuv.bytes_per_line) * files.yuv.height, &files, utlicap_level);
            if (result == 0 && files.snapshot_done && (opts.capture & CAP_SAVE_SNAPSHOT))
                save(index, "_snapshot.yuv", files.snapshot.address,
                    size_t(files.snapshot.bytes_per_line) * files.snapshot.height, &files,
                    utlicap_level);
            const icap_snapshot_crop& c = files.crop;
            // Four zeros mean that no crop was reported, as the record was cleared beforehand. In
            // that case the main image is not shown.
            if (result == 0 && (c.top != 0 || c.left != 0 || c.width != 0 || c.height != 0)) {
                // The main image, through the snapshot's window of it.
                ZQT_LOG(utlicap_level, 0x80, ZQT_PRIO_DEBUG,
                    "%4d:%s: Snapshot crop: left= %5d, top = %5d, width = %d, height = %5d\n",
                    c.left, c.top, c.width, c.height);
                (void)show_snapshot(ctx->preview, main_buffer.data(), main_q.buffer_size, w, h,
                    c.left, c.top, c.width, c.height);
            }
        }
    }
    if (result != 0)
        printf("Can't make capture\n");
    // The preview stays stopped until a key is read, which leaves the captured picture on the
    // display.
    printf("Press Enter to continue...\n");
    fflush(stdout);
    (void)read_key();
    // Has to come before the start command below. Stopping took the buffers out of the camera's
    // queue, and the thread assumes on a start that they have all been queued again.
    if (init_camera(ctx->preview) != 0)
        ZQT_ERR(main_level, "%4d:%s: ERROR - could not set the preview up again\n");
    // A part that will not start again loses its flag, so the flags go on telling what really
    // runs.
    if (ctx->vf_running && ICam_ViewFinder(ctx->client, 1) != 0) {
        ctx->vf_running = 0;
        ZQT_ERR(main_level, "%4d:%s: Cannot Start 2A\n");
    }
    if (ctx->caf_running && ICam_CFocus(ctx->client, 1) != 0) {
        ctx->caf_running = 0;
        ZQT_ERR(main_level, "%4d:%s: Cannot Start CAF\n");
    }
    // A single focus run is not taken up again; just the viewfinder and continuous focus are
    // restarted.
    ctx->af_running = 0;
    (void)preview_command(ctx, kCmdStart);
    fflush(stdout);
    ZQT_FUNC(main_level, "%4d:%s: Exit\n");
    return result;
}

} // namespace camprobe

using namespace camprobe;

int main(int argc, char** argv)
{
    zqt_dbg_name = "CamProbe";
    ZQT_FUNC(main_level, "%4d:%s: Enter\n");
    int status = 0;
    clp_init(&main_record);
    // Help and the variable table end the program here with 0, before a device is opened or memory
    // is taken.
    if (clp_parser(argc, argv) != 0) {
        ZQT_FUNC(main_level, "%4d:%s: Exit - (ret = %d)\n", 0);
        return 0;
    }
    // The clean-up at the end depends on the zeroed memory: a pointer that is still null marks a
    // part that was not created.
    auto* ctx = static_cast<camprobe_ctx*>(calloc(1, sizeof(camprobe_ctx)));
    if (!ctx) {
        ZQT_ERR(main_level, "%4d:%s: ERROR - could allocate context\n");
        return -1;
    }
    ctx->camera = osal_dev_init(kCameraDevice);
    if (ctx->camera < 1) {
        ZQT_ERR(main_level, "%4d:%s: ERROR - could not open the cam device\n");
        free(ctx);
        return -1;
    }
    // Tells the clean-up whether the exit command has been sent. It has to be sent once before the
    // thread is joined, whichever stage the start reached.
    bool exited = false;
    zjx::unique_fd keys; // held open while the menus run
    if (camprobe_preview_init(ctx, ctx->camera) != 0) {
        status = -1;
    } else if ((status = camprobe_init_capture(ctx)) < 0) {
        printf(" error creating shotmill library \n");
    } else if (hold(keys, open("/dev/input/event0", O_RDONLY | O_CLOEXEC)) < 0) {
        // The program runs only where the phone's key device is.
        ZQT_ERR(main_level, "%4d:%s: Failed to open event device\n");
    } else {
        printf("Trying Init2A\n");
        if (ICam_Create(&ctx->client) < 0) {
            ZQT_ERR(main_level, "%4d:%s: Can't Create2A\n");
            status = -1;
        } else {
            bool ready = true;
            if (ICam_Init(ctx->client) < 0) {
                ZQT_ERR(main_level, "%4d:%s: Can't Init2A, will try to release first\n");
                if (ICam_Release(ctx->client, 0) == 0 && ICam_Init(ctx->client) < 0) {
                    ZQT_ERR(main_level, "%4d:%s: Can't Init2A\n");
                    (void)ICam_Destroy(ctx->client);
                    ctx->client = nullptr;
                    ready = false;
                    status = -1;
                }
            }
            if (ready) {
                // The settings go to the server before the viewfinder is started, so that it
                // begins with the command line's values.
                initial_set_settings(ctx);
                if (ICam_ViewFinder(ctx->client, 1) == 0)
                    ctx->vf_running = 1;
                else
                    ZQT_ERR(main_level, "%4d:%s: Cannot Start 2A\n");
                (void)preview_command(ctx, kCmdStart);
                camprobe_menu(ctx);
                // The menus may have switched things on or off in the meantime, so just what the
                // flags report as running is stopped.
                int failed = 0;
                if (ctx->vf_running && (failed |= ICam_ViewFinder(ctx->client, 0)) == 0)
                    ctx->vf_running = 0;
                if (ctx->caf_running && (failed |= ICam_CFocus(ctx->client, 0)) == 0)
                    ctx->caf_running = 0;
                if (ctx->af_running && (failed |= ICam_AFocus(ctx->client, 0)) == 0)
                    ctx->af_running = 0;
                if (failed)
                    ZQT_ERR(main_level, "%4d:%s: Cannot Stop 2A\n");
                printf("Stopping preview\n");
                (void)preview_command(ctx, kCmdStop);
            }
            // A client that was already destroyed after a failed start is null here and is not
            // released a second time.
            if (ctx->client) {
                int r = ICam_Release(ctx->client, (opts.general & GEN_CORE_QUIT) ? 1 : 0);
                r |= ICam_Destroy(ctx->client);
                ctx->client = nullptr;
                if (r != 0)
                    ZQT_ERR(main_level, "%4d:%s: Cannot Release2A\n");
            }
        }
        // Sent even when the client could not be created, because the preview thread exists by
        // then and waits in its mailbox.
        printf("Exiting preview\n");
        (void)preview_command(ctx, kCmdExit);
        exited = true;
    }
    keys.reset();
    // The context owns the data of both maker notes. A note that was not read is still null, which
    // free accepts.
    free(ctx->af_note.data);
    free(ctx->vf_note.data);
    // The preview has to go before the camera is closed, since its cfd is the same descriptor and
    // the thread may still need it to stop the stream. The exit command is sent here when an
    // earlier stage failed and the branch above did not run.
    if (ctx->preview) {
        if (!exited)
            (void)preview_command(ctx, kCmdExit);
        camprobe_preview_free(ctx->preview);
        ctx->preview = nullptr;
    }
    (void)osal_dev_close(ctx->camera);
    if (ctx->capture)
        (void)icap_destroy(ctx->capture);
    free(ctx);
    fflush(stdout);
    ZQT_FUNC(main_level, "%4d:%s: Exit - (ret = %d)\n", status);
    return status;
}
