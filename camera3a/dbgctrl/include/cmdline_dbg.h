// Debug control: finds every module's debug variable in the "zqtdbgvarlist" section, adds
// the debug options to the command line, applies the level language ("core+msg,func"),
// prints the level table, switches the debug output and runs the UDP remote control thread.
#ifndef CAMERA3A_CMDLINE_DBG_H
#define CAMERA3A_CMDLINE_DBG_H

#include <cstdint>
#include <string>
#include <vector>

#include "zqt_dbg.h"

// Request flags set by the option handlers.
#define CMDLINE_DBG_REQ_HELP 0x2u
#define CMDLINE_DBG_REQ_TABLE 0x4u
#define CMDLINE_DBG_LOGFILE_OPEN 0x10u

#define CMDLINE_DBG_DEFAULT_PORT 6660

// One entry of the level-name table (33 entries, the last empty).
struct cmdline_dbg_level {
    uint64_t mask;
    char name[33];
    char keyword[17];
};
extern const cmdline_dbg_level cmdline_dbg_levels[33];

// Finds the record array around `start` (null: the debug control's own record); 0.
[[nodiscard]] int cmdline_dbg_initialize(dbg_variable* start);
[[nodiscard]] int cmdline_dbg_register_helps(int short_form, int long_form, const char* program);
[[nodiscard]] int cmdline_dbg_register_debug_layers();
[[nodiscard]] int cmdline_dbg_print_debug_variables();
[[nodiscard]] int cmdline_dbg_remote_control();
void cmdlinedbg_add_debug(dbg_variable* record, const cmdline_dbg_level* entry, int enable);
void cmdlinedbg_val_to_str(uint32_t level, std::string* text);

// The option handlers (option-handler form of the command-line parser).
[[nodiscard]] int cmdlinedbg_hndHelpPrint(
    int code, const char* word, const char* argument, int index);
[[nodiscard]] int cmdlinedbg_hndSetLevels(
    int code, const char* word, const char* argument, int index);
[[nodiscard]] int cmdlinedbg_hndPrintLevels(
    int code, const char* word, const char* argument, int index);
[[nodiscard]] int cmdlinedbg_hndSTDDevice(
    int code, const char* word, const char* argument, int index);
[[nodiscard]] int cmdlinedbg_hndDBGRemotePort(
    int code, const char* word, const char* argument, int index);
[[nodiscard]] int cmdlinedbg_hndDBGRemote(
    int code, const char* word, const char* argument, int index);
[[nodiscard]] int cmdlinedbg_hndDBGPath(
    int code, const char* word, const char* argument, int index);
[[nodiscard]] int cmdlinedbg_hndMountUSB(
    int code, const char* word, const char* argument, int index);
[[nodiscard]] int cmdlinedbg_hndCopy(int code, const char* word, const char* argument, int index);

// State queries for the program and its tests.
uint32_t cmdline_dbg_requests();
void cmdline_dbg_clear_requests(uint32_t mask);
dbg_variable* cmdline_dbg_first_record();
[[nodiscard]] int cmdline_dbg_record_count();
[[nodiscard]] int cmdline_dbg_port();
const char* cmdline_dbg_dump_path();
// The argument vector the remote thread builds from one datagram.
std::vector<std::string> cmdline_dbg_split_datagram(const char* text);

#endif
