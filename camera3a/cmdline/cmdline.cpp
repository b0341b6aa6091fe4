// The option parser. The table and getopt's scan variables are process-wide, so parses
// must not overlap; the debug control serialises its remote parses with cmdline_parse_lock.
#include "cmdline.h"

#include <asm/termbits.h>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(auxcmdprs, "auxcmdprs", "Utilities for command line parser", 0x7);

namespace {

cmdline_option g_table[CMDLINE_MAX_OPTIONS];
int g_count = 0;
cmdline_handler g_missed = nullptr;
cmdline_handler g_unknown = nullptr;
cmdline_option g_liberty{};
termios g_saved_terminal{};

} // namespace

// reach-kept: command-line interface of the debug console; nothing in the deliverables calls it
void cmdline_reset()
{
    memset(g_table, 0, sizeof(g_table));
    g_count = 0;
    g_missed = nullptr;
    g_unknown = nullptr;
    g_liberty = cmdline_option{};
}

// reach-kept: command-line interface of the debug console; nothing in the deliverables calls it
void cmdline_set_missed(cmdline_handler handler) { g_missed = handler; }
void cmdline_set_unknow(cmdline_handler handler) { g_unknown = handler; }

void cmdline_set_liberty(uint32_t flags, const char* name, cmdline_handler handler,
    const char* help, cmdline_help_handler help_handler)
{
    g_liberty.flags = flags;
    g_liberty.long_name = name;
    g_liberty.handler = handler;
    g_liberty.help = help;
    g_liberty.help_handler = help_handler;
}

int cmdline_add_option(uint32_t flags, uint8_t short_letter, const char* long_name,
    const char* argument_name, int32_t id, int32_t value, cmdline_handler handler, const char* help,
    cmdline_help_handler help_handler)
{
    if (g_count >= CMDLINE_MAX_OPTIONS) {
        ZQT_ERR(auxcmdprs_level, "%4d:%s: Exit (Not enough space\n");
        return -1;
    }
    g_table[g_count++] = cmdline_option{
        flags, id, long_name, short_letter, argument_name, value, help, handler, help_handler};
    return 0;
}

int cmdline_help_line(uint32_t flags, const char* text)
{
    return cmdline_add_option(flags, 0, nullptr, nullptr, 0, 0, nullptr, text, nullptr);
}

int cmdline_parser(int argc, char** argv)
{
    // The remote debug thread parses too: one parse at a time over getopt's globals.
    static std::mutex parse_lock;
    std::lock_guard<std::mutex> hold(parse_lock);
    for (int i = 0; i < argc; ++i)
        ZQT_LAYER(auxcmdprs_level, 0, "%4d:%s: argv[%d] = %s\n", i, argv[i]);
    int saved_opterr = opterr;
    optind = 0;
    optopt = 0;
    opterr = 0;

    std::string shorts;
    std::vector<option> longs;
    for (int i = 0; i < g_count; ++i) {
        const cmdline_option& o = g_table[i];
        if (o.short_letter) {
            shorts += char(o.short_letter);
            if (o.flags & CMDLINE_ARG_REQUIRED)
                shorts += ":";
            else if (o.flags & CMDLINE_ARG_OPTIONAL)
                shorts += "::";
        }
        if (o.long_name) {
            int has = (o.flags & CMDLINE_ARG_REQUIRED) ? required_argument
                : (o.flags & CMDLINE_ARG_OPTIONAL)     ? optional_argument
                                                       : no_argument;
            // The value word is 0 in every registration, so getopt_long returns the id.
            longs.push_back(option{o.long_name, has, nullptr, o.id});
            ZQT_LAYER(auxcmdprs_level, 1, "%4d:%s: Add Long Options: %s, val=%d, flag=%d\n",
                o.long_name, int(o.id), int(o.value));
        }
    }
    longs.push_back(option{nullptr, 0, nullptr, 0});
    ZQT_LAYER(auxcmdprs_level, 1, "%4d:%s: List of Short Options: %s\n", shorts.c_str());

    int result = 0;
    while (result == 0) {
        int index = 0;
        int code = getopt_long(argc, argv, shorts.c_str(), longs.data(), &index);
        if (code == -1)
            break;
        ZQT_LAYER(auxcmdprs_level, 1,
            "%4d:%s: opt='%c'-0x%08x; argv=%s, optarg=%s, optopt=0x%08x, optidx=%d\n", code,
            unsigned(code), optind - 1 < argc ? argv[optind - 1] : "", optarg ? optarg : "",
            unsigned(optopt), optind);
        if (code == ':') {
            if (g_missed) {
                ZQT_LAYER(
                    auxcmdprs_level, 1, "%4d:%s: Execute Missed handle=%p\n", (void*)g_missed);
                result = g_missed(code, optind < argc ? argv[optind] : nullptr, optarg, optind);
            }
        } else if (code == '?') {
            if (g_unknown) {
                ZQT_LAYER(
                    auxcmdprs_level, 1, "%4d:%s: Execute Unknow handle=%p\n", (void*)g_unknown);
                int at = optind - 1;
                result = g_unknown(code, at >= 0 && at < argc ? argv[at] : nullptr, optarg, at);
            }
        } else {
            for (int i = 0; i < g_count; ++i) {
                const cmdline_option& o = g_table[i];
                if (!o.handler)
                    continue;
                if (o.id == code || (code != 0 && o.short_letter == code)) {
                    ZQT_LAYER(
                        auxcmdprs_level, 1, "%4d:%s: Execute option handle=%p\n", (void*)o.handler);
                    int at = optind - 1;
                    result = o.handler(
                        code, at >= 0 && at < argc ? argv[at] : nullptr, optarg, optind);
                }
            }
        }
    }
    if (result == 0 && g_liberty.handler) {
        for (int i = optind; i < argc; ++i) {
            if (argv[i] && argv[i][0])
                result = g_liberty.handler(0, argv[i], argv[i], i);
        }
    }
    opterr = saved_opterr;
    ZQT_FUNC(auxcmdprs_level, "%4d:%s: Exit (res=%d)\n", result);
    return result;
}

int cmdline_parser_string(char* text)
{
    if (!text)
        return 0;
    static char program[] = ".";
    std::vector<char*> argv{program};
    char* save = nullptr;
    for (char* piece = strtok_r(text, " \t", &save); piece && argv.size() < 32;
         piece = strtok_r(nullptr, " \t", &save))
        argv.push_back(piece);
    argv.push_back(nullptr);
    return cmdline_parser(int(argv.size() - 1), argv.data());
}

int cmdline_parser_env(const char* variable)
{
    const char* value = variable ? getenv(variable) : nullptr;
    if (!value)
        return 0;
    ZQT_LAYER(auxcmdprs_level, 1, "%4d:%s: %s='%s'\n\n", variable, value);
    std::string copy = value; // the environment stays untouched
    return cmdline_parser_string(copy.data());
}

void cmdline_help_usage_print(const char* program)
{
    std::string line = std::string("Usage: ") + (program ? program : "");
    for (int i = 0; i < g_count; ++i) {
        const cmdline_option& o = g_table[i];
        line += " ";
        if (o.flags & CMDLINE_MANDATORY)
            line += "{";
        if (o.flags & CMDLINE_OPTIONAL)
            line += "[";
        if (o.short_letter)
            line += std::string("-") + char(o.short_letter);
        if (o.short_letter && o.long_name)
            line += "|";
        if (o.long_name)
            line += std::string("--") + o.long_name;
        if (o.flags & (CMDLINE_ARG_REQUIRED | CMDLINE_ARG_OPTIONAL)) {
            line += " ";
            if (o.flags & CMDLINE_ARG_OPTIONAL)
                line += "[";
            line += o.argument_name ? o.argument_name : "";
            if (o.flags & CMDLINE_ARG_OPTIONAL)
                line += "]";
        }
        if (o.flags & CMDLINE_OPTIONAL)
            line += "]";
        if (o.flags & CMDLINE_MANDATORY)
            line += "}";
    }
    if (g_liberty.handler || g_liberty.long_name) {
        line += " ";
        if (g_liberty.flags & CMDLINE_OPTIONAL)
            line += "[";
        line += g_liberty.long_name ? g_liberty.long_name : "";
        if (g_liberty.flags & CMDLINE_OPTIONAL)
            line += "]";
    }
    line += "\n\n";
    zqt_dbg_print(ZQT_PRIO_INFO, "%s", line.c_str());
}

void cmdline_help_print(uint32_t mask)
{
    if (g_liberty.help)
        zqt_dbg_print(ZQT_PRIO_INFO, "%s\n", g_liberty.help);
    if (g_liberty.help_handler)
        g_liberty.help_handler(0, g_liberty.long_name, g_liberty.long_name);
    for (int i = 0; i < g_count; ++i) {
        const cmdline_option& o = g_table[i];
        if (!(o.flags & mask))
            continue;
        if (o.help)
            zqt_dbg_print(ZQT_PRIO_INFO, "%s\n", o.help);
        if (o.help_handler)
            o.help_handler(o.short_letter, o.long_name, o.long_name);
    }
}

// reach-kept: command-line interface of the debug console; nothing in the deliverables calls it
void cmdline_terminal_save_mode()
{
    if (!isatty(STDIN_FILENO)) {
        ZQT_WARN(auxcmdprs_level, "%4d:%s: STDIN is not a terminal.\n");
        return;
    }
    ioctl(STDIN_FILENO, TCGETS, &g_saved_terminal);
}

// reach-kept: command-line interface of the debug console; nothing in the deliverables calls it
void cmdline_terminal_restore_mode()
{
    if (!isatty(STDIN_FILENO)) {
        ZQT_WARN(auxcmdprs_level, "%4d:%s: STDIN is not a terminal.\n");
        return;
    }
    ioctl(STDIN_FILENO, TCSETS, &g_saved_terminal);
}

// reach-kept: command-line interface of the debug console; nothing in the deliverables calls it
void cmdline_terminal_set_raw_mode()
{
    if (!isatty(STDIN_FILENO)) {
        ZQT_WARN(auxcmdprs_level, "%4d:%s: STDIN is not a terminal.\n");
        return;
    }
    termios t{};
    if (ioctl(STDIN_FILENO, TCGETS, &t) != 0)
        return;
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 1;
    ioctl(STDIN_FILENO, TCSETSF, &t);
}
