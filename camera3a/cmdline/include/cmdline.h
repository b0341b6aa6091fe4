// Table-driven option parser shared by the server and the camera tools: options registered
// with a handler and a help text, run through getopt_long over a vector, a string or an
// environment variable; the same table prints the usage line and the help.
#ifndef CAMERA3A_CMDLINE_H
#define CAMERA3A_CMDLINE_H

#include <cstdint>

// Option flags.
#define CMDLINE_MANDATORY 0x1u // braces in the usage line
#define CMDLINE_OPTIONAL 0x2u  // square brackets in the usage line
#define CMDLINE_ARG_REQUIRED 0x4u
#define CMDLINE_ARG_OPTIONAL 0x8u
#define CMDLINE_HELP_ALL 0x7FF0u // every help category
#define CMDLINE_MAX_OPTIONS 64

// (option code as getopt_long returned it, the argument word, the option's argument or
// null, the scan index) -> 0 to go on, anything else ends the parse with that result.
typedef int (*cmdline_handler)(int code, const char* word, const char* argument, int index);
typedef void (*cmdline_help_handler)(
    int short_letter, const char* long_name, const char* long_name_again);

struct cmdline_option {
    uint32_t flags;
    int32_t id;
    const char* long_name;
    uint8_t short_letter;
    const char* argument_name;
    int32_t value;
    const char* help;
    cmdline_handler handler;
    cmdline_help_handler help_handler;
};

void cmdline_reset();
void cmdline_set_missed(cmdline_handler handler);
void cmdline_set_unknow(cmdline_handler handler);
void cmdline_set_liberty(uint32_t flags, const char* name, cmdline_handler handler,
    const char* help, cmdline_help_handler help_handler);
// -1 (logged) when the option table is full; the programs' fixed tables fit, so they register
// without checking.
[[nodiscard]] int cmdline_add_option(uint32_t flags, uint8_t short_letter, const char* long_name,
    const char* argument_name, int32_t id, int32_t value, cmdline_handler handler, const char* help,
    cmdline_help_handler help_handler);
[[nodiscard]] int cmdline_help_line(uint32_t flags, const char* text);

// argv[0] is the program name and is not parsed; getopt_long may reorder argv.
[[nodiscard]] int cmdline_parser(int argc, char** argv);
[[nodiscard]] int cmdline_parser_string(char* text); // modified in place
[[nodiscard]] int cmdline_parser_env(const char* variable);

void cmdline_help_usage_print(const char* program);
void cmdline_help_print(uint32_t mask);

void cmdline_terminal_save_mode();
void cmdline_terminal_restore_mode();
void cmdline_terminal_set_raw_mode();

#endif
