// Shared helpers of the AT channel tests: a private property directory, a recorder for the
// unsolicited lines and reader ends that the channel reports, the short form of a modem answer
// line, and the open/close of one DLC on a scripted modem (the reader-closed callback closes the
// channel, as the recovery code does).
#ifndef ZJX_RIL_TESTS_CHANNEL_FIXTURE_H
#define ZJX_RIL_TESTS_CHANNEL_FIXTURE_H

#include "at_channel.h"
#include "modem_sim.h"
#include "zjx/base/clock.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct UnsolicitedLine {
    std::string line;
    std::string pdu; // "<none>" when the channel gave no second line
    int dlc;
};

class ChannelEvents {
public:
    static ChannelEvents& get()
    {
        static ChannelEvents events;
        return events;
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
        closed_.clear();
    }
    static void onUnsolicited(const char* line, const char* pdu, int dlc)
    {
        ChannelEvents& self = get();
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            self.lines_.push_back({line, pdu ? pdu : "<none>", dlc});
        }
        self.changed_.notify_all();
    }
    static void onReaderClosed(int dlc)
    {
        at_close(dlc);
        ChannelEvents& self = get();
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            self.closed_.push_back(dlc);
        }
        self.changed_.notify_all();
    }
    bool waitLines(size_t count, int timeout_ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(
            lock, std::chrono::milliseconds(timeout_ms), [&] { return lines_.size() >= count; });
    }
    bool waitClosed(int dlc, int timeout_ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for (int closed : closed_) {
                if (closed == dlc) {
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<UnsolicitedLine> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<int> closed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<UnsolicitedLine> lines_;
    std::vector<int> closed_;
};

// A fresh property directory, named in ZJX_PROPERTY_DIR from then on. It is removed when the
// process ends (the layer's threads may write properties up to then).
inline std::filesystem::path usePrivatePropertyDirectory()
{
    static std::vector<std::unique_ptr<zjx::testing::ScratchDir>> directories;
    directories.push_back(std::make_unique<zjx::testing::ScratchDir>("ril-props"));
    setenv("ZJX_PROPERTY_DIR", directories.back()->path().c_str(), 1);
    return directories.back()->path();
}

inline void setProperty(
    const std::filesystem::path& directory, const std::string& key, const std::string& value)
{
    std::ofstream(directory / key) << value;
}

// Handler records to allocate in a test process: a process keeps its first allocation for its
// life, so every suite asks for the most any configuration may use and suites of one program
// can run in one process in any order.
constexpr int kTestHandlerRecords = 64;

// A modem answer line (short for ModemStep::line in the scripts), and a script of steps.
using Steps = std::vector<ModemStep>;
inline ModemStep L(const char* text) { return ModemStep::line(text); }

// One DLC on one scripted modem.
struct SimulatedDlc {
    int dlc;
    ModemSim modem;

    explicit SimulatedDlc(int index) : dlc(index) { }

    // Starts the modem and opens the channel on its DLC side.
    ::testing::AssertionResult open()
    {
        if (modem.start() != 0) {
            return ::testing::AssertionFailure() << "pty pair";
        }
        at_set_on_reader_closed(dlc, &ChannelEvents::onReaderClosed);
        if (at_open(dlc, modem.takeDlcFd(), &ChannelEvents::onUnsolicited) != 0) {
            return ::testing::AssertionFailure() << "at_open";
        }
        return ::testing::AssertionSuccess();
    }
    // Closes the channel and waits for its reader to end.
    ::testing::AssertionResult close()
    {
        at_close(dlc);
        if (!ChannelEvents::get().waitClosed(dlc)) {
            return ::testing::AssertionFailure() << "reader of dlc " << dlc << " did not end";
        }
        return ::testing::AssertionSuccess();
    }
};

// Milliseconds of protocol time (zjx::now()) since an earlier point of it.
inline long elapsedMs(zjx::Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(zjx::now() - since).count());
}

#endif
