// Entry of the positioning daemon: command line, optional daemon mode with a pid file, the
// whole configuration file read into memory and handed to the job, and the job's exit code
// printed with its text and returned as the process status.
#include "TpctJob.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "zjx/base/fd.h"

namespace {

char programName[4096];

void Usage()
{
    fprintf(stderr,
        "%s [-d] [-c] [config_file] [job_name] [-p pidfile]\n\t-d: It'll be run as a daemon\n\t-c: "
        "It'll be run "
        "in a console\n\t-h: This help\n\t-s: stick in a tight loop to await attaching by "
        "GDB\n\t-p: file name "
        "where the pid will be saved, by default it'll be /var/run/%s.pid\n",
        programName, programName);
}

} // namespace

int WritePidFile(pid_t pid, const char* path)
{
    FILE* file = fopen(path, "w");
    if (file == nullptr) {
        fprintf(stderr, "%s %d The file [%s] could not be created\n", __FILE__, __LINE__, path);
        perror("fopen");
        return 1;
    }
    fprintf(file, "%d\n", (int)pid);
    fclose(file);
    fprintf(stderr, "PID %d file [%s] created\n", (int)pid, path);
    return 0;
}

void Daemonize(const char* pidFile)
{
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        exit(1);
    }
    if (child > 0)
        exit(WritePidFile(child, pidFile) == 0 ? 0 : 1);
    setsid();
}

int GpsRunFile(const char* configPath, const char* jobName)
{
    size_t capacity = 1024;
    char* text = static_cast<char*>(malloc(capacity + 4));
    if (text == nullptr) {
        perror("malloc");
        return -1;
    }
    const zjx::unique_fd fd(open(configPath, O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        int error = errno;
        fprintf(stderr, "GPS %s ", configPath);
        errno = error;
        perror("opening conf file");
        free(text);
        return -1;
    }
    size_t used = 0;
    for (;;) {
        if (used == capacity) {
            capacity *= 4;
            char* bigger = static_cast<char*>(realloc(text, capacity + 4));
            if (bigger == nullptr) {
                perror("realloc");
                free(text);
                return -1;
            }
            text = bigger;
        }
        ssize_t got = read(fd.get(), text + used, capacity - used);
        if (got <= 0)
            break;
        used += (size_t)got;
    }
    text[used] = '\0';
    int code = GpsRun(text, jobName, 0, nullptr);
    free(text);
    return code;
}

int main(int argc, char** argv)
{
    // A console sent to a file is written in 64 KB pieces rather than the file's 4 KB blocks:
    // the debug log runs to hundreds of kilobytes a second, and each piece is a system call.
    // A terminal or a pipe keeps its usual buffering.
    static char consoleBuffer[1 << 16];
    struct stat console;
    if (fstat(STDOUT_FILENO, &console) == 0 && S_ISREG(console.st_mode))
        (void)setvbuf(stdout, consoleBuffer, _IOFBF, sizeof consoleBuffer); // else as it was
    const char* slash = argc > 0 ? strrchr(argv[0], '/') : nullptr;
    snprintf(programName, sizeof programName, "%s",
        slash != nullptr ? slash + 1
            : argc > 0   ? argv[0]
                         : "tpgpsapp");
    // The default pid file, cut to 253 characters as a 254-byte formatted buffer would hold.
    char pidFile[256];
    std::string defaultPid = std::string("/tmp/") + programName + ".pid";
    snprintf(pidFile, sizeof pidFile, "%s", defaultPid.substr(0, 253).c_str());
    bool daemonMode = true;

    int option;
    while ((option = getopt(argc, argv, "dchsp:")) != -1) {
        switch (option) {
        case 'd':
            daemonMode = true;
            break;
        case 'c':
            daemonMode = false;
            break;
        case 'h':
            Usage();
            return 0;
        case 's':
            printf("pid %d waiting for GDB attach\n", (int)getpid());
            fflush(stdout);
            for (;;)
                sleep(1);
        case 'p':
            strncpy(pidFile, optarg, 254);
            pidFile[254] = '\0';
            break;
        default:
            Usage();
            return 1;
        }
    }
    const char* configFile = optind < argc ? argv[optind] : "tpconfig.xml";
    const char* jobName = optind + 1 < argc ? argv[optind + 1] : "";

    fprintf(stderr, "Starting GpsRun to run [%s] job from [%s] file\n", jobName, configFile);
    if (daemonMode)
        Daemonize(pidFile);
    int code = GpsRunFile(configFile, jobName);
    fprintf(stderr, "GpsRun exit code %d: %s\n", code, TpctExitText(code));
    if (daemonMode)
        unlink(pidFile);
    return code;
}
