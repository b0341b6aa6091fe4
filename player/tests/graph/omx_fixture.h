// A real OpenMAX IL set-up for the graph tests: Debian's Bellagio core with its own components
// and ours registered in a private registry, and the engine's configuration files in the
// private /system/etc.
#ifndef PLAYER_TESTS_GRAPH_OMX_FIXTURE_H
#define PLAYER_TESTS_GRAPH_OMX_FIXTURE_H

#include "tarsel_graph_types.h"

#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// Status and info events as the engine receives them, with bounded waits.
class EventRecorder : public ITarselGraphStatusEvent, public ITarselGraphInfoEvent {
public:
    struct Event {
        int32_t code;
        intptr_t arg1;
        int32_t arg2;
    };
    void HandleStatusEvent(int32_t event, int32_t arg1, int32_t arg2) override;
    void HandleInfoEvent(int32_t event, void* arg1, int32_t arg2) override;
    // Waits (real time) for an event with this code and first argument; true when it came.
    bool waitFor(int32_t code, intptr_t arg1, Event* found = nullptr, int ms = 20000);
    std::vector<Event> events();

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Event> events_;
};

// The whole content of a file (empty when it cannot be read).
std::string read_whole_file(const std::string& path);
// The samples of a file makeSource wrote: what follows its 44-byte header.
std::string source_pcm(const std::string& path);

class OmxGraphTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The shipped configuration files, copied into the private /system/etc.
    void installShippedConfiguration();
    // Replaces the component file's render section with another component name.
    void useRender(const std::string& name);
    void writeEtc(const std::string& name, const std::string& content);
    // A WAV file of n bytes (16-bit mono PCM at 8 kHz of a fixed pattern after a 44-byte
    // header); returns its path. source_pcm gives the samples a render must receive from it.
    std::string makeSource(size_t n);
    static std::string readFile(const std::string& path) { return read_whole_file(path); }

    zjx::testing::ScratchDir dir_;
};

#endif
