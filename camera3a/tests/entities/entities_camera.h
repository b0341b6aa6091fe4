// Test side of the simulated OMAP3 ISP camera: the test binary runs with the device simulator
// preloaded and a table whose camera nodes all read ENTITIES_CAMERA_CONF. A fixture writes the
// description for its case, opens nodes, reads back what the code asked the camera (the record
// file) and raises frames through the trigger FIFO.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

class entities_camera {
public:
    // The nodes of the devsim table (see entities_tests.cmake).
    static constexpr const char* kVideo = "/dev/video0";
    static constexpr const char* kSensor = "/dev/video1";
    static constexpr const char* kFlash = "/dev/video2";
    static constexpr const char* kIsp = "/dev/video3";

    entities_camera()
    {
        directory_ = scratch_.path();
        record_ = directory_ + "/isp.log";
        trigger_ = directory_ + "/isp.trigger";
        mkfifo(trigger_.c_str(), 0600);
    }

    ~entities_camera()
    {
        for (int fd : fds_)
            close(fd);
    }

    // Writes the description: the common lines, then `devices` (sections "device PATH ...").
    void describe(const std::string& devices, const std::string& global = "")
    {
        std::ofstream out(getenv("ENTITIES_CAMERA_CONF"));
        out << "record " << record_ << "\ntrigger " << trigger_ << "\n"
            << global << "\n"
            << devices;
    }

    std::string directory() const { return directory_; }

    // Opens a node as the HAL does (read-write, non-blocking); closed by the destructor.
    int open_node(const char* path)
    {
        int fd = open(path, O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }

    // Closes a node opened with open_node before the fixture ends.
    void close_node(int fd)
    {
        for (size_t i = 0; i < fds_.size(); i++) {
            if (fds_[i] == fd) {
                close(fd);
                fds_.erase(fds_.begin() + static_cast<long>(i));
                return;
            }
        }
    }

    // The requests recorded since the last call (OPEN lines included), one string a request.
    std::vector<std::string> take_requests()
    {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        std::string line;
        size_t index = 0;
        while (std::getline(in, line)) {
            if (index++ >= seen_)
                lines.push_back(line);
        }
        seen_ = index;
        return lines;
    }

    // Only the requests whose line contains `word`.
    std::vector<std::string> take_requests(const std::string& word)
    {
        std::vector<std::string> all = take_requests(), chosen;
        for (const std::string& line : all)
            if (line.find(word) != std::string::npos)
                chosen.push_back(line);
        return chosen;
    }

    // Raises frames ("frame", "aewb 3", ...) and waits until the camera has counted them.
    bool raise(const std::string& line, int frames = 1)
    {
        size_t before = count_frames();
        int fd = -1;
        // The camera's clock opens the FIFO once it has read the description.
        zjx::testing::wait_until(
            [&] { return (fd = open(trigger_.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
            std::chrono::seconds(4));
        if (fd < 0)
            return false;
        std::string text = line + "\n";
        bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        return written
            && zjx::testing::wait_until(
                [&] { return count_frames() >= before + static_cast<size_t>(frames); },
                std::chrono::seconds(4));
    }

private:
    size_t count_frames()
    {
        std::ifstream in(record_);
        std::string line;
        size_t frames = 0;
        while (std::getline(in, line))
            if (line.rfind("- FRAME", 0) == 0)
                frames++;
        return frames;
    }

    zjx::testing::ScratchDir scratch_{"entities_camera"};
    std::string directory_;
    std::string record_;
    std::string trigger_;
    size_t seen_ = 0;
    std::vector<int> fds_;
};

// True when `line` holds every one of the given "key=value" fields.
inline bool has_fields(const std::string& line, std::initializer_list<std::string> fields)
{
    for (const std::string& field : fields) {
        size_t at = line.find(" " + field);
        if (at == std::string::npos)
            return false;
        size_t end = at + 1 + field.size();
        if (end < line.size() && line[end] != ' ')
            return false;
    }
    return true;
}
