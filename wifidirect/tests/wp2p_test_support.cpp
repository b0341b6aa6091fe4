// Recording callback, log capture and the session fixture shared by the layer's tests.
#include "wp2p_test_support.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace {

struct recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> codes;
};

// Never destroyed: detached watcher threads may report after the tests end.
recorder& rec()
{
    static recorder* const r = new recorder;
    return *r;
}

std::atomic<int> sleeps{0};

// The layer's detached watcher threads, by the name it gives them.
int watcher_threads()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "p2pappconn") {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

// The shared log capture; a fresh one starts an empty record. Never destroyed, like the
// recorder above.
std::optional<zjx::testing::LogCapture>& capture()
{
    static auto* const c = new std::optional<zjx::testing::LogCapture>;
    return *c;
}

} // namespace

// The layer waits a second after open and after creating a group; in tests the wait is only
// counted so that the suite stays fast.
extern "C" unsigned int sleep(unsigned int)
{
    ++sleeps;
    return 0;
}

int sleep_calls() { return sleeps.load(); }

void record_code(uint32_t code)
{
    std::lock_guard<std::mutex> hold(rec().lock);
    rec().codes.push_back(code);
    rec().changed.notify_all();
}

std::vector<uint32_t> received_codes()
{
    std::lock_guard<std::mutex> hold(rec().lock);
    return rec().codes;
}

void clear_received_codes()
{
    std::lock_guard<std::mutex> hold(rec().lock);
    rec().codes.clear();
}

bool wait_for_code(uint32_t code, int timeout_ms)
{
    std::unique_lock<std::mutex> hold(rec().lock);
    return rec().changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
        for (uint32_t c : rec().codes) {
            if (c == code) {
                return true;
            }
        }
        return false;
    });
}

std::vector<log_line> captured_log()
{
    std::vector<log_line> lines;
    if (capture()) {
        for (const zjx::testing::LogLine& line : capture()->taken()) {
            lines.push_back({line.priority, line.message});
        }
    }
    return lines;
}

void clear_captured_log() { capture().emplace(); }

int log_count(const std::string& text)
{
    int count = 0;
    for (const auto& line : captured_log()) {
        if (line.text.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

bool log_contains(const std::string& text) { return log_count(text) > 0; }

wlp2p_sim_peer make_peer(uint8_t last_byte, const std::string& name)
{
    wlp2p_sim_peer peer;
    peer.device_mac = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, last_byte};
    peer.interface_mac = {0x06, 0xaa, 0xbb, 0xcc, 0xdd, last_byte};
    peer.name = name;
    return peer;
}

android::String8 mac_text(const wlp2p_mac& mac)
{
    return android::String8(wlp2p_sim_mac_text(mac).c_str());
}

void wp2p_fixture::SetUp()
{
    clear_captured_log();
    wlp2p_sim_reset();
    wlp2p_sim_hold_delivery(false);
    wp2p_set_callback(record_code);
    EXPECT_EQ(0, wp2p_zrv_set_ssid(android::String8("")));
    EXPECT_EQ(0, wp2p_zrv_set_default_config());
    ASSERT_EQ(0, wp2p_zrv_open());
    settle();
    clear_received_codes();
    clear_captured_log();
    wlp2p_sim_clear_air_log();
}

void wp2p_fixture::TearDown()
{
    set_trace(false);
    wlp2p_sim_hold_delivery(false);
    settle();
    wp2p_set_callback(record_code);
    EXPECT_EQ(0, wp2p_zrv_close());
    settle();
    wlp2p_sim_reset();
    // Closing ends every link, so the watchers end too; none may still be logging when the
    // next test starts or the program exits.
    EXPECT_TRUE(zjx::testing::wait_until([] { return watcher_threads() == 0; }))
        << "a watcher thread outlived the session";
}

void wp2p_fixture::set_trace(bool on)
{
    const char* backing = getenv("WP2P_SWITCH_BACKING");
    ASSERT_NE(nullptr, backing) << "the test runs with the switch file mapped";
    if (!on) {
        unlink(backing);
        return;
    }
    FILE* file = fopen(backing, "w");
    ASSERT_NE(nullptr, file) << backing;
    fclose(file);
}

void wp2p_fixture::settle() { ASSERT_TRUE(wlp2p_sim_wait_idle(3000)); }

void wp2p_fixture::discover()
{
    ASSERT_EQ(0, wp2p_zrv_start_scan());
    settle();
}
