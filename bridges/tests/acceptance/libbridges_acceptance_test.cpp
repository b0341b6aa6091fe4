// Acceptance: the installed out/lib/libbridges.so, loaded with dlopen, called through its
// exported sendCommand the way a native program calls it, with the installed servicemanager
// and bridges service stand-in (out/sim) as separate processes in a fresh binder directory.
// A readDir's listing, which the service writes to its log, is compared with the directory as
// the file system reports it (std::filesystem and stat), not with anything this code prints.
#include "sim_process.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

namespace {

using SendCommand = const char* (*)(const char*);

bool can_connect(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

// A started program whose standard error is collected while it runs; killed at the end.
class Running {
public:
    Running() = default;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running()
    {
        if (process_.pid <= 0)
            return;
        kill(process_.pid, SIGKILL);
        sim_process_output ignored;
        sim_process_finish(&process_, 5000, &ignored);
        if (reader_.joinable())
            reader_.join();
    }
    bool start(const sim_process_options& options)
    {
        if (sim_process_start(options, &process_) != 0)
            return false;
        reader_ = std::thread([this, fd = process_.stderr_fd] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                log_.append(buffer, static_cast<size_t>(n));
            }
        });
        return true;
    }
    std::string log() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }

private:
    sim_process process_{};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string log_;
};

// One binder world for the program, as on the phone: the library keeps its binder connection
// for the process's life. The service starts when a test first wants it.
class LibbridgesAcceptance : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        binder_ = new zjx::testing::ScratchDir("bridges-accept");
        manager_ = new Running;
        service_ = new Running;
    }
    static void TearDownTestSuite()
    {
        delete service_;
        delete manager_;
        delete binder_;
    }

    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(library, "lib/libbridges.so");
        ZJX_REQUIRE_INSTALLED(manager, "sim/servicemanager");
        ZJX_REQUIRE_INSTALLED(service, "sim/bridges_service_sim");
        service_path_ = service;
        if (send_ != nullptr) {
            return;
        }
        ASSERT_EQ(setenv("ZJX_BINDER_DIR", binder_->path().c_str(), 1), 0);
        sim_process_options options;
        options.argv = {manager};
        options.environment = {"ZJX_BINDER_DIR=" + binder_->path()};
        ASSERT_TRUE(manager_->start(options));
        ASSERT_TRUE(zjx::testing::wait_until([&] {
            return can_connect(binder_->path() + "/servicemanager");
        })) << "servicemanager did not start";
        // Kept loaded for the suite: its binder connection serves every case.
        zjx::testing::InstalledLibrary loaded(library);
        ASSERT_TRUE(loaded.loaded()) << loaded.error();
        loaded.keep();
        send_ = loaded.get<std::remove_pointer_t<SendCommand>>("sendCommand");
        ASSERT_NE(send_, nullptr) << "libbridges.so exports no sendCommand";
    }

    // Starts the service stand-in once and waits for its "ready" line (written once registered).
    void start_service()
    {
        if (service_started_) {
            return;
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        sim_process_options options;
        options.argv = {service_path_, "--ready-fd", std::to_string(fds[1])};
        options.environment = {"ZJX_BINDER_DIR=" + binder_->path()};
        options.inherit_fds = {fds[1]};
        const bool started = service_->start(options);
        close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        char line[8] = {};
        const bool got = started && poll(&ready, 1, 8000) == 1 && read(fds[0], line, 6) == 6;
        close(fds[0]);
        ASSERT_TRUE(got) << "the bridges service stand-in did not register";
        service_started_ = true;
    }

    static std::string send(const std::string& command)
    {
        const char* reply = send_(command.c_str());
        return reply == nullptr ? "(null)" : reply;
    }

    static inline zjx::testing::ScratchDir* binder_ = nullptr;
    static inline Running* manager_ = nullptr;
    static inline Running* service_ = nullptr;
    static inline bool service_started_ = false;
    static inline SendCommand send_ = nullptr;
    std::string service_path_;
};

TEST_F(LibbridgesAcceptance, NoServiceGivesNullThenTheServiceAnswers)
{
    if (!service_started_) {
        EXPECT_EQ(send("readDir /"), "(null)") << "no service \"bridges\" registered yet";
    }
    ASSERT_NO_FATAL_FAILURE(start_service());
    EXPECT_EQ(send("readDir /"), "ok");
    EXPECT_EQ(send("readDir /no/such/folder"), "error");
    EXPECT_EQ(send("no such command"), "error");
}

TEST_F(LibbridgesAcceptance, ReadDirListsWhatTheFileSystemHolds)
{
    ASSERT_NO_FATAL_FAILURE(start_service());
    zjx::testing::ScratchDir listed{"bridges-listed"};
    const std::string dir = listed.path();
    std::ofstream(dir + "/plain.txt") << "x";
    std::ofstream(dir + "/with space") << "y";
    std::ofstream(dir + "/\xc3\xa9t\xc3\xa9") << "z";
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);

    // What the file system says: every name with its type (4 folder, 8 file) and inode.
    std::map<std::string, std::string> expected;
    auto entry_of = [](const std::string& path, bool folder) {
        struct stat info { };
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return std::to_string(folder ? 4 : 8) + " " + std::to_string(info.st_ino);
    };
    expected["."] = entry_of(dir, true);
    expected[".."] = entry_of(dir + "/..", true);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        expected[entry.path().filename().string()]
            = entry_of(entry.path().string(), entry.is_directory());
    }
    ASSERT_EQ(expected.size(), 6u);

    EXPECT_EQ(send("readDir " + dir), "ok");
    const std::string header = "readDir(): dir_path[" + dir + "]";
    std::map<std::string, std::string> listed_by_service;
    const std::regex line(
        R"(readDir\(\): d_name\[(.*)\] d_type\[(\d+)\] d_reclen\[\d+\] d_off\[-?\d+\] d_ino\[(\d+)\])");
    ASSERT_TRUE(zjx::testing::wait_until([&] {
        const std::string log = service_->log();
        const size_t at = log.find(header);
        if (at == std::string::npos)
            return false;
        listed_by_service.clear();
        std::istringstream lines(log.substr(at));
        std::string text;
        std::smatch m;
        while (std::getline(lines, text)) {
            if (std::regex_search(text, m, line))
                listed_by_service[m[1]] = m[2].str() + " " + m[3].str();
        }
        return listed_by_service.size() >= expected.size();
    })) << service_->log();
    EXPECT_EQ(listed_by_service, expected);
}

} // namespace
