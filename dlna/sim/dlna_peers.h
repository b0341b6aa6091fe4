// The outside peers of the controller tests, as child processes inside the test's private
// network: Debian's minidlna serving a scratch media folder, and the recording test renderer.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dlnatest {

constexpr int kMinidlnaPort = 28210;

// The song minidlna serves: an ID3 head and a recognisable body.
inline std::string song_bytes()
{
    return std::string("ID3\x03\0\0\0\0\0\0", 10) + std::string(3000, '\x5a') + "end of the song";
}

// Starts `program` with `args` (argv[0] first), its standard output and error into `log`; the
// child's pid, or -1.
inline pid_t start_logged(
    const std::string& program, const std::vector<std::string>& args, const std::string& log)
{
    // Made before the fork: the child of a threaded test only opens, duplicates and executes.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Runs minidlnad in the foreground with the configuration file `conf`, its pid file `pidFile`
// and its debug trace (standard output and error) into `log`; the child's pid, or -1.
inline pid_t launch_minidlna(const std::string& minidlnad, const std::string& conf,
    const std::string& pidFile, const std::string& log)
{
    return start_logged(minidlnad, {"minidlnad", "-f", conf, "-P", pidFile, "-R", "-d"}, log);
}

// Starts minidlnad on the loopback with `dir`/media as its folder (created with the song);
// the pid, or -1.
inline pid_t start_minidlna(const std::string& minidlnad, const std::string& dir)
{
    const std::string media = dir + "/media/Music";
    if (system(("mkdir -p '" + media + "' '" + dir + "/db'").c_str()) != 0)
        return -1;
    std::ofstream(media + "/song.mp3", std::ios::binary) << song_bytes();
    const std::string conf = dir + "/minidlna.conf";
    std::ofstream(conf) << "media_dir=A," << dir << "/media\ndb_dir=" << dir
                        << "/db\nlog_dir=" << dir
                        << "/db\nnetwork_interface=lo\nport=" << kMinidlnaPort
                        << "\ninotify=no\nfriendly_name=TestServer\nnotify_interval=30\n";
    return launch_minidlna(minidlnad, conf, dir + "/pid", dir + "/db/server.log");
}

// Starts the test renderer with its files in `dir`; the pid, or -1.
inline pid_t start_renderer(
    const std::string& program, const std::string& dir, const std::string& name)
{
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
        return -1;
    return start_logged(program, {"dlna_test_renderer", dir, name}, dir + "/renderer.out");
}

inline void stop_child(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace dlnatest
