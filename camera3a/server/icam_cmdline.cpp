// Registration and parse of the server's command line. The parse results themselves are not
// used: the handlers leave the device name and the manifest request in clp_opts, and a help
// or level-table request ends the program before it serves.
#include "icam_cmdline.h"

#include <cstdio>

#include "cmdline.h"
#include "cmdline_dbg.h"

ZQT_DBG_VARIABLE(main, "main", "Main of DU3V", 0x27);
ZQT_DBG_VARIABLE(cmdline, "cmdline", "Server command line", 0x7);

clp_options clp_opts = {0, nullptr};

int clp_hndDeviceName(int, const char*, const char* argument, int)
{
    if (argument) {
        clp_opts.device = argument;
        clp_opts.bits |= CLP_OPTION_DEVICE;
    }
    return 0;
}

int clp_hndManifest(int, const char*, const char*, int)
{
    clp_opts.bits |= CLP_OPTION_MANIFEST;
    printf("Select manifest\n");
    return 0;
}

int clp_hndUnknown(int, const char* word, const char*, int)
{
    printf("Unknown option: %s\n", word ? word : "");
    fflush(stdout);
    return -3;
}

int clp_init(dbg_variable* first)
{
    (void)cmdline_dbg_initialize(first);
    cmdline_set_unknow(clp_hndUnknown);
    cmdline_set_liberty(
        0, "device", clp_hndDeviceName, "  device_name              Camera device\n", nullptr);
    (void)cmdline_add_option(0x4002, 0, "manifest", nullptr, 1000, 0, clp_hndManifest,
        "       --manifest          Print Manifest\n", nullptr);
    (void)cmdline_help_line(0x4000, "Common:");
    (void)cmdline_dbg_register_helps(1, 1, "kelvard");
    (void)cmdline_help_line(0x4000, "Debugs:");
    (void)cmdline_dbg_register_debug_layers();
    (void)cmdline_help_line(0x4000, "Environment variable: " CLP_ENVIRONMENT);
    return 0;
}

int clp_parser(int argc, char** argv)
{
    (void)cmdline_parser(argc, argv);
    (void)cmdline_parser_env(CLP_ENVIRONMENT);
    if (cmdline_dbg_requests() & CMDLINE_DBG_REQ_HELP) {
        cmdline_help_usage_print("kelvard");
        cmdline_help_print(0x7ff0);
        return -1;
    }
    if (cmdline_dbg_requests() & CMDLINE_DBG_REQ_TABLE) {
        (void)cmdline_dbg_print_debug_variables();
        return -1;
    }
    return 0;
}
