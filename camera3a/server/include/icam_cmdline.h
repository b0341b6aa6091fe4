// The server's command line: the camera device as its free argument, "--manifest", the
// help and debug options, and the same options again from ZQTDBG_KELVARD.
#ifndef CAMERA3A_ICAM_CMDLINE_H
#define CAMERA3A_ICAM_CMDLINE_H

#include "zqt_dbg.h"

#define CLP_OPTION_DEVICE 0x1u
#define CLP_OPTION_MANIFEST 0x4u
#define CLP_ENVIRONMENT "ZQTDBG_KELVARD"

struct clp_options {
    unsigned bits;
    const char* device;
};

extern clp_options clp_opts;
ZQT_DBG_EXTERN(main);

[[nodiscard]] int clp_init(dbg_variable* first);
[[nodiscard]] int clp_parser(int argc, char** argv);
[[nodiscard]] int clp_hndDeviceName(int code, const char* word, const char* argument, int index);
[[nodiscard]] int clp_hndManifest(int code, const char* word, const char* argument, int index);
[[nodiscard]] int clp_hndUnknown(int code, const char* word, const char* argument, int index);

#endif
