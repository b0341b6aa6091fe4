// Debug control. Levels are plain words changed without a lock (a reader sees the old or the
// new value); parses from the remote thread are serialised with the command-line parser's
// own lock. The remote port listens on the loopback interface only: its options can open
// files and mount devices, so no other host may send them.
#include "cmdline_dbg.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cmdline.h"
#include "zjx/base/fd.h"

ZQT_DBG_VARIABLE(auxcmddbg, "auxcmddbg", "Utilities for debuging command line parameters", 0x17);

extern dbg_variable __start_zqtdbgvarlist[] __attribute__((weak));
extern dbg_variable __stop_zqtdbgvarlist[] __attribute__((weak));

const cmdline_dbg_level cmdline_dbg_levels[33] = {
    {0x1, "FATAL", "fatal"},
    {0x2, "ERROR", "err"},
    {0x4, "WARNING", "warn"},
    {0x8, "FUNC", "func"},
    {0x10, "MESSAGE", "msg"},
    {1u << 5, "0", "0"},
    {1u << 6, "1", "1"},
    {1u << 7, "2", "2"},
    {1u << 8, "3", "3"},
    {1u << 9, "4", "4"},
    {1u << 10, "5", "5"},
    {1u << 11, "6", "6"},
    {1u << 12, "7", "7"},
    {1u << 13, "8", "8"},
    {1u << 14, "9", "9"},
    {1u << 15, "10", "10"},
    {1u << 16, "11", "11"},
    {1u << 17, "12", "12"},
    {1u << 18, "13", "13"},
    {1u << 19, "14", "14"},
    {1u << 20, "15", "15"},
    {1u << 21, "16", "16"},
    {1u << 22, "17", "17"},
    {1u << 23, "18", "18"},
    {1u << 24, "19", "19"},
    {1u << 25, "20", "20"},
    {1u << 26, "21", "21"},
    {1u << 27, "22", "22"},
    {1u << 28, "23", "23"},
    {1u << 29, "24", "24"},
    {0x7, "DEFAULT", "def"},
    {0x7FFFFFFF, "FULL", "full"},
    {0, "", ""},
};

namespace {

constexpr int kTableEntries = 32; // the terminating entry is not a level

dbg_variable* g_first = nullptr;
int g_count = 0;
char g_logfile[512] = "";
FILE* g_logstream = nullptr;
char g_dump_path[516] = "/tmp/";
const char kUsbDevice[] = "/dev/sda1";
const char kUsbMount[] = "/mnt/usb0";
int g_port = CMDLINE_DBG_DEFAULT_PORT;
bool g_remote_running = false;
pthread_t g_remote_thread;
uint32_t g_requests = 0;
int32_t g_next_id = 0x10000000;
pthread_mutex_t g_remote_lock = PTHREAD_MUTEX_INITIALIZER;

bool has_magic(const dbg_variable* slot) { return memcmp(slot->magic, ZQT_DBG_MAGIC, 14) == 0; }

// Inside the section that the linker gathered: the program's writable data that may hold
// records.
bool in_section(const dbg_variable* slot)
{
    return __start_zqtdbgvarlist && slot >= __start_zqtdbgvarlist && slot < __stop_zqtdbgvarlist;
}

// Table position of the longest keyword that starts `text`, or -1.
int find_keyword(const char* text, size_t* length)
{
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < kTableEntries; ++i) {
        size_t n = strlen(cmdline_dbg_levels[i].keyword);
        if (n > best_len && strncmp(text, cmdline_dbg_levels[i].keyword, n) == 0) {
            best = i;
            best_len = n;
        }
    }
    *length = best_len;
    return best;
}

// Applies one table entry to the module named by `record` (every record of that name: the
// exposure core's modules share one), or to every module when no record is given.
void apply(dbg_variable* record, int position, bool enable)
{
    if (!record) {
        cmdlinedbg_add_debug(nullptr, &cmdline_dbg_levels[position], enable ? 1 : 0);
        return;
    }
    for (int i = 0; i < g_count; ++i)
        if (strcmp(g_first[i].name, record->name) == 0)
            cmdlinedbg_add_debug(&g_first[i], &cmdline_dbg_levels[position], enable ? 1 : 0);
}

void* remote_control_thread(void*);

} // namespace

uint32_t cmdline_dbg_requests() { return g_requests; }
void cmdline_dbg_clear_requests(uint32_t mask) { g_requests &= ~mask; }
// reach-kept: a state query of the debug console for the tests
dbg_variable* cmdline_dbg_first_record() { return g_first; }
// reach-kept: a state query of the debug console for the tests
int cmdline_dbg_record_count() { return g_count; }
// reach-kept: a state query of the debug console for the tests
int cmdline_dbg_port() { return g_port; }
// reach-kept: a state query of the debug console for the tests
const char* cmdline_dbg_dump_path() { return g_dump_path; }

int cmdline_dbg_initialize(dbg_variable* start)
{
    if (!start)
        start = &auxcmddbg_record;
    ZQT_LAYER(
        auxcmddbg_level, 1, "%4d:%s: Start scaning from ptr 0x%08X\n", unsigned(uintptr_t(start)));
    int count = 0;
    for (dbg_variable* slot = start; in_section(slot) && has_magic(slot); ++slot)
        ++count;
    dbg_variable* first = start;
    for (dbg_variable* slot = start - 1; in_section(slot) && has_magic(slot); --slot) {
        first = slot;
        ++count;
    }
    g_first = first;
    g_count = count;
    for (int i = 0; i < g_count; ++i)
        ZQT_LAYER(auxcmddbg_level, 1, "%4d:%s:     Item %2d of 0x%08X with magic %s, key=%s\n", i,
            unsigned(uintptr_t(&g_first[i])), g_first[i].magic, g_first[i].name);
    return 0;
}

void cmdlinedbg_add_debug(dbg_variable* record, const cmdline_dbg_level* entry, int enable)
{
    uint32_t mask = uint32_t(entry->mask);
    auto change = [&](dbg_variable* r) {
        if (enable)
            *r->level |= mask;
        else
            *r->level &= ~mask;
    };
    if (record) {
        change(record);
        return;
    }
    for (int i = 0; i < g_count; ++i)
        change(&g_first[i]);
}

void cmdlinedbg_val_to_str(uint32_t level, std::string* text)
{
    std::string out;
    size_t since_break = 0;
    for (int b = 0; b < 32; ++b) {
        if (!(level & (1u << b)))
            continue;
        std::string name(cmdline_dbg_levels[b].name, strnlen(cmdline_dbg_levels[b].name, 3));
        out += ",";
        if (since_break > 30) {
            out += "\n" + std::string(52, ' ');
            since_break = 0;
        }
        out += name;
        since_break += name.size() + 1;
    }
    *text = out.empty() ? out : out.substr(1);
}

int cmdline_dbg_print_debug_variables()
{
    std::string rule(98, '-');
    std::string text = "\ntable with ENABLED debug level variables and their current values\n"
        + rule + "\n"
        + "   resID    |         module                                  |hex value|     human "
          "readable value\n"
        + rule + "\n";
    for (int i = 0; i < g_count; ++i) {
        std::string readable;
        cmdlinedbg_val_to_str(*g_first[i].level, &readable);
        char row[256];
        snprintf(row, sizeof(row), "%-14s| %-47s | %08X| ", g_first[i].name, g_first[i].description,
            *g_first[i].level);
        text += row + readable + "\n";
    }
    text += rule + "\n\n";
    zqt_dbg_print(ZQT_PRIO_INFO, "%s", text.c_str());
    return 0;
}

int cmdlinedbg_hndHelpPrint(int, const char*, const char*, int)
{
    g_requests |= CMDLINE_DBG_REQ_HELP;
    return -5;
}

int cmdlinedbg_hndSetLevels(int, const char*, const char* argument, int)
{
    if (!argument)
        argument = "";
    dbg_variable* target = nullptr;
    size_t prefix = 0;
    for (int i = 0; i < g_count; ++i) {
        size_t n = strlen(g_first[i].name);
        if (n > prefix && strncmp(argument, g_first[i].name, n) == 0) {
            target = &g_first[i];
            prefix = n;
        }
    }
    if (!target) {
        if (strncmp(argument, "all", 3) != 0) {
            ZQT_ERR(auxcmddbg_level, "%4d:%s: invalid value: %s\n", argument);
            return -1;
        }
        prefix = 3;
    }
    const char* p = argument + prefix;
    bool enable = true;
    while (*p) {
        size_t length = 0;
        int first = find_keyword(p, &length);
        if (first >= 0) {
            p += length;
            if (*p == '-') {
                ++p;
                int second = find_keyword(p, &length);
                if (second >= 0) {
                    p += length;
                    if (first < second)
                        for (int i = first; i <= second; ++i)
                            apply(target, i, enable);
                }
            } else {
                apply(target, first, enable);
            }
        }
        if (!*p)
            break;
        enable = (*p != '-');
        ++p;
    }
    return 0;
}

int cmdlinedbg_hndPrintLevels(int, const char*, const char*, int)
{
    g_requests |= CMDLINE_DBG_REQ_TABLE;
    return 0;
}

int cmdlinedbg_hndSTDDevice(int, const char*, const char* argument, int)
{
    if (!argument) {
        ZQT_FUNC(auxcmddbg_level, "%4d:%s: Exit (invalid std output)\n");
        return -1;
    }
    if (g_requests & CMDLINE_DBG_LOGFILE_OPEN) {
        printf(
            "%4d:%s: Close previously opened log file `%s`\n", int(getpid()), __func__, g_logfile);
        if (stddbg == g_logstream)
            stddbg = nullptr;
        if (g_logstream)
            fclose(g_logstream);
        g_logstream = nullptr;
        g_logfile[0] = '\0';
        g_requests &= ~CMDLINE_DBG_LOGFILE_OPEN;
    }
    const char* path = argument;
    if (strcmp(argument, "out") == 0) {
        stddbg = stdout;
        printf("%4d:%s: DBG info output is directed to STDOUT\n", int(getpid()), __func__);
    } else if (strcmp(argument, "err") == 0) {
        stddbg = stderr;
        printf("%4d:%s: DBG info output is directed to STDERR\n", int(getpid()), __func__);
    } else if (strcmp(argument, "logcat") == 0) {
        stddbg = nullptr;
        printf("%4d:%s: DBG info output is directed to ADB logcat\n", int(getpid()), __func__);
    } else {
        if (strcmp(argument, "none") == 0) {
            printf("%4d:%s: DBG info output is directed to /dev/null i.e it DISABLED\n",
                int(getpid()), __func__);
            path = "/dev/null";
        }
        snprintf(g_logfile, sizeof(g_logfile), "%s", path);
        FILE* f = fopen(g_logfile, "a+e");
        if (!f) {
            stddbg = nullptr;
            ZQT_ERR(
                auxcmddbg_level, "%4d:%s: ERROR: can't append to debug dile `%s` !\n", g_logfile);
            g_logfile[0] = '\0';
        } else {
            g_logstream = f;
            g_requests |= CMDLINE_DBG_LOGFILE_OPEN;
            stddbg = f;
            printf("%4d:%s: DBG info output is directed to `%s`\n", int(getpid()), __func__,
                g_logfile);
        }
    }
    fflush(stdout);
    return 0;
}

int cmdlinedbg_hndDBGRemotePort(int, const char*, const char* argument, int)
{
    if (!argument) {
        ZQT_FUNC(auxcmddbg_level, "%4d:%s: Exit (invalid std output)\n");
        return -1;
    }
    int port = atoi(argument);
    g_port = port < 1 ? CMDLINE_DBG_DEFAULT_PORT : port;
    return 0;
}

int cmdlinedbg_hndDBGRemote(int, const char*, const char*, int)
{
    (void)cmdline_dbg_remote_control();
    return 0;
}

int cmdlinedbg_hndDBGPath(int, const char*, const char* argument, int)
{
    if (!argument) {
        ZQT_FUNC(auxcmddbg_level, "%4d:%s: Exit (invalid std output)\n");
        return -1;
    }
    snprintf(g_dump_path, sizeof(g_dump_path), "%s", argument); // at most 515 characters
    return 0;
}

int cmdlinedbg_hndMountUSB(int, const char*, const char* argument, int)
{
    if (!argument)
        argument = "";
    if (strcasecmp(argument, "mount") == 0 || strcasecmp(argument, "m") == 0) {
        if (auxcmddbg_level & ZQT_DBG_WARN)
            zqt_dbg_print(ZQT_PRIO_WARN, "MKDIR: %s\n", kUsbMount);
        if (mkdir(kUsbMount, 0777) != 0)
            ZQT_ERR(auxcmddbg_level, "%4d:%s: MKDIR ERROR: %s\n", strerror(errno));
        if (auxcmddbg_level & ZQT_DBG_WARN)
            zqt_dbg_print(ZQT_PRIO_WARN, "Mouning USB storage\n");
        if (mount(kUsbDevice, kUsbMount, "vfat", 0xC0ED0000UL, nullptr) != 0)
            ZQT_ERR(auxcmddbg_level, "%4d:%s: MOUNT ERROR: %s\n", strerror(errno));
    } else if (strcasecmp(argument, "umount") == 0 || strcasecmp(argument, "u") == 0) {
        if (auxcmddbg_level & ZQT_DBG_WARN)
            zqt_dbg_print(ZQT_PRIO_WARN, "Unmouning USB storage\n");
        if (umount(kUsbMount) != 0)
            ZQT_ERR(auxcmddbg_level, "%4d:%s: MOUNT ERROR: %s\n", strerror(errno));
    } else {
        ZQT_ERR(auxcmddbg_level, "%4d:%s: ERROR: %s: operation NOT supported\n", argument);
    }
    return 0;
}

namespace {

void copy_file(const char* from, const char* to)
{
    const zjx::unique_fd in(open(from, O_RDONLY | O_CLOEXEC));
    if (in < 0) {
        ZQT_ERR(auxcmddbg_level, "%4d:%s: OPEN: %s\n", strerror(errno));
        return;
    }
    zjx::unique_fd out(open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out < 0) {
        ZQT_ERR(auxcmddbg_level, "%4d:%s: OPEN: %s\n", strerror(errno));
        return;
    }
    if (auxcmddbg_level & ZQT_DBG_WARN)
        zqt_dbg_print(ZQT_PRIO_WARN, "copying: %s ---> %s\n", from, to);
    char block[1024];
    for (;;) {
        ssize_t n = read(in.get(), block, sizeof(block));
        if (n <= 0)
            break;
        if (write(out.get(), block, size_t(n)) != n)
            break;
        if (n < ssize_t(sizeof(block)))
            break;
    }
    out.reset();
}

void copy_dir(const char* from, const char* to)
{
    DIR* dir = opendir(from);
    if (!dir) {
        ZQT_ERR(auxcmddbg_level, "%4d:%s: COPY: %s\n", strerror(errno));
        return;
    }
    while (dirent* e = readdir(dir)) {
        std::string source = std::string(from) + "/" + e->d_name;
        struct stat st { };
        if (lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        copy_file(source.c_str(), (std::string(to) + "/" + e->d_name).c_str());
    }
    closedir(dir);
}

} // namespace

int cmdlinedbg_hndCopy(int, const char*, const char* argument, int)
{
    if (!argument)
        argument = "";
    char target[512];
    snprintf(target, sizeof(target), "%s/%s", kUsbMount, argument);
    if (auxcmddbg_level & ZQT_DBG_WARN)
        zqt_dbg_print(ZQT_PRIO_WARN, "MKDIR: %s\n", target);
    if (mkdir(target, 0777) != 0)
        ZQT_ERR(auxcmddbg_level, "%4d:%s: MKDIR ERROR: %s\n", strerror(errno));
    if (auxcmddbg_level & ZQT_DBG_WARN)
        zqt_dbg_print(ZQT_PRIO_WARN, "COPY: %s ---> %s\n", g_dump_path, target);
    copy_dir(g_dump_path, target);
    return 0;
}

int cmdline_dbg_register_helps(int short_form, int long_form, const char*)
{
    const char* help = short_form && long_form ? "  -h | --help              Print full help\n"
        : short_form                           ? "  -h                       Print full help\n"
                                               : "       --help              Print full help\n";
    (void)cmdline_add_option(0x12, short_form ? 'h' : 0, long_form ? "help" : nullptr, nullptr,
        g_next_id++, 0, cmdlinedbg_hndHelpPrint, help, nullptr);
    return 0;
}

static const char kDebugHelp[]
    = "  -d | --debug=val         Sets debug level of HAL resources.\n"
      "                             val = <resID>[operation]<list>\n"
      "                             <resID>       ::= all reserved for all modules all other\n"
      "                                               possible can be viewed if specify --dbg\n"
      "\n"
      "                             [operation]   ::= <+> | <-> - Enable(default) | Disable.\n"
      "                             <list>        ::= <entry> | <entry>,<list>\n"
      "                             <entry>       ::= <word> | <layer> | <layer_range>\n"
      "                             <word>        ::= fatal|err|warn|func|msg|full|def|layers\n"
      "                             <layer_range> ::= <layer>-<layer>\n"
      "                             <layer>       ::= 1|2|...|25\n";

static const char kStdHelp[]
    = "  --dbgstd=word            Set output file. By default all dbg output goes out to ADB "
      "logcat system\n"
      "                           word can be one of these:\n"
      "                              out                all dbg info will be directed to STDOUT\n"
      "                              err                all dbg info will be directed to STDERR\n"
      "                              logcat             all dbg info will be directed to ADB "
      "logcat [DEFAULT]\n"
      "                              none               disable all dbg output\n"
      "                              /path/to/dbg.log   all dbg info will be saved in specified "
      "log file.\n"
      "                                                 Relatives path are also accepted\n"
      "\n"
      "     Examples for redirecting debug info output:\n\n"
      "       echo -n \"--dbgstd=none\" | nc -u -q1 127.0.0.1 6660\n"
      "       echo -n \"--dbgstd=logcat\" | nc -u -q1 127.0.0.1 6660\n"
      "       echo -n \"--dbgstd=/tmp/dbg.log\" | nc -u -q1 127.0.0.1 6660\n"
      "       echo -n \"--dbgstd=out\" | nc -u -q1 127.0.0.1 6660\n"
      "       echo -n \"--dbgstd=err\" | nc -u -q1 127.0.0.1 6660\n";

int cmdline_dbg_register_debug_layers()
{
    (void)cmdline_add_option(0x4006, 'd', "debug", "levels", g_next_id++, 0,
        cmdlinedbg_hndSetLevels, kDebugHelp, nullptr);
    (void)cmdline_add_option(0x4002, 0, "dbg", nullptr, g_next_id++, 0, cmdlinedbg_hndPrintLevels,
        "  --dbg                    Print table with set debug levels\n", nullptr);
    (void)cmdline_add_option(
        0x4006, 0, "dbgstd", "dev", g_next_id++, 0, cmdlinedbg_hndSTDDevice, kStdHelp, nullptr);
    (void)cmdline_add_option(0x4006, 0, "dbgport", "port", g_next_id++, 0,
        cmdlinedbg_hndDBGRemotePort,
        "  --dbgport=<port>         Set UDP port for receiving dbg command (default is 6660)\n",
        nullptr);
    (void)cmdline_add_option(0x4002, 0, "dbgremote", nullptr, g_next_id++, 0,
        cmdlinedbg_hndDBGRemote,
        "  --dbgremote              Enable support of remote debug control\n", nullptr);
    (void)cmdline_add_option(0x4006, 0, "dbgpath", "path", g_next_id++, 0, cmdlinedbg_hndDBGPath,
        "  --dbgpath=<path>         Some dump macros use this directory prefix to store there "
        "files\n"
        "                           which they produced\n",
        nullptr);
    (void)cmdline_add_option(0x4006, 0, "dbgusb", "mount|umount", g_next_id++, 0,
        cmdlinedbg_hndMountUSB, "  --dbgusb=mount|umount    Mount/umount first USB device\n",
        nullptr);
    (void)cmdline_add_option(0x4006, 0, "dbgcp", "dst_dir", g_next_id++, 0, cmdlinedbg_hndCopy,
        "  --dbgcp                  Copy dump files produced by ZQT library debug\n"
        "                           layers -dvo9 -dmd9 -dam9 -dbb9 from\n"
        "                           user defined dirent (default: /tmp) directory\n"
        "                           to dst_dir in USB device\n",
        nullptr);
    return 0;
}

int cmdline_dbg_remote_control()
{
    pthread_mutex_lock(&g_remote_lock);
    if (g_remote_running) {
        pthread_mutex_unlock(&g_remote_lock);
        ZQT_WARN(auxcmddbg_level, "%4d:%s: Remote control is already enabled...\n");
        return 0;
    }
    // The port is taken as it stands now; the thread gets it by value.
    if (pthread_create(&g_remote_thread, nullptr, remote_control_thread,
            reinterpret_cast<void*>(intptr_t(g_port)))
        != 0) {
        pthread_mutex_unlock(&g_remote_lock);
        ZQT_ERR(auxcmddbg_level, "%4d:%s: Fail to create thread for remote debug control\n");
        return 0;
    }
    pthread_detach(g_remote_thread);
    g_remote_running = true;
    pthread_mutex_unlock(&g_remote_lock);
    return 0;
}

// Splits a datagram at single blanks into the parser's vector: "filename" then at most 127
// pieces, line ends cut, empty pieces kept.
std::vector<std::string> cmdline_dbg_split_datagram(const char* text)
{
    std::vector<std::string> pieces{"filename"};
    const char* p = text;
    for (;;) {
        const char* blank = strchr(p, ' ');
        std::string piece = blank ? std::string(p, blank) : std::string(p);
        while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r'))
            piece.pop_back();
        if (pieces.size() < 128)
            pieces.push_back(piece);
        if (!blank)
            break;
        p = blank + 1;
    }
    return pieces;
}

namespace {

void* remote_control_thread(void* argument)
{
    int port = int(reinterpret_cast<intptr_t>(argument));
    if (auxcmddbg_level & (ZQT_DBG_WARN | ZQT_DBG_MSG))
        zqt_dbg_print(ZQT_PRIO_WARN, "%4d:%s: Create thread for Remote debug control thread\n\n",
            int(getpid()), __func__);
    const zjx::unique_fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s < 0) {
        ZQT_WARN(auxcmddbg_level,
            "%4d:%s: DUMP: socket for remote debug control, wasn't create successful - %s\n",
            strerror(errno));
        ZQT_WARN(auxcmddbg_level, "%4d:%s: DUMP: Thread for remote debug control are closed\n");
        return nullptr;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ZQT_WARN(auxcmddbg_level, "%4d:%s: DUMP: socket %d wasn't bind - %s\n", s.get(),
            strerror(errno));
        ZQT_WARN(auxcmddbg_level, "%4d:%s: DUMP: Thread for remote debug control are closed\n");
        return nullptr;
    }
    for (;;) {
        char buffer[1024];
        ssize_t n = recv(s.get(), buffer, sizeof(buffer) - 1, 0);
        if (n < 0)
            continue;
        buffer[n] = '\0';
        std::vector<std::string> pieces = cmdline_dbg_split_datagram(buffer);
        std::vector<char*> argv;
        for (std::string& piece : pieces)
            argv.push_back(piece.data());
        argv.push_back(nullptr);
        (void)cmdline_parser(int(pieces.size()), argv.data());
        if (g_requests & CMDLINE_DBG_REQ_HELP) {
            cmdline_help_print(CMDLINE_HELP_ALL);
            g_requests &= ~CMDLINE_DBG_REQ_HELP;
        }
    }
    return nullptr;
}

} // namespace
