// Acceptance: the installed out/lib/libzjrvq-sysutil.so, loaded with dlopen. Its datagram sockets
// talk to plain local datagram sockets of this test (the kernel's, not the library's), its signal
// and threads are seen from other threads, and its virtual key device is checked against the
// kernel's uinput records (device record "uinput_user_dev" of 1116 bytes, then 16-byte events
// of the phone: two zero time words, 16-bit type, 16-bit code, 32-bit value, little-endian),
// with /dev/uinput simulated over a file in a child run of this program.
#include "rvq_sysutil.h"

#include "sim_process.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class SysutilAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(library, "lib/libzjrvq-sysutil.so");
        library_ = std::make_unique<zjx::testing::InstalledLibrary>(library);
        ASSERT_TRUE(library_->loaded()) << library_->error();
    }
    template <typename F> F* get(const char* name)
    {
        F* function = library_->get<F>(name);
        EXPECT_NE(function, nullptr) << name << " is not exported";
        return function;
    }
#define RVQ_SYM(name) get<decltype(name)>(#name)
    std::unique_ptr<zjx::testing::InstalledLibrary> library_;
};

sockaddr_un address_of(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

TEST_F(SysutilAcceptance, DatagramsReachAndComeFromPlainLocalSockets)
{
    auto rx_create = RVQ_SYM(rvq_ipc_rx_create);
    auto rx_read = RVQ_SYM(rvq_ipc_rx_read);
    auto rx_read_nonblock = RVQ_SYM(rvq_ipc_rx_read_nonblock);
    auto rx_terminate = RVQ_SYM(rvq_ipc_rx_terminate);
    auto tx_create = RVQ_SYM(rvq_ipc_tx_create);
    auto tx_write = RVQ_SYM(rvq_ipc_tx_write);
    auto tx_terminate = RVQ_SYM(rvq_ipc_tx_terminate);
    ASSERT_FALSE(HasFailure());
    zjx::testing::ScratchDir scratch;

    // Into the library's receiver, from a kernel socket: each datagram whole, in order.
    const std::string rx_path = scratch.path() + "/ipc_in";
    rvq_ipc_rx rx{-1, {}, {}, 0};
    ASSERT_EQ(rx_create(&rx, rx_path.c_str()), 1);
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un to = address_of(rx_path);
    const std::vector<std::string> sent = {"first", std::string(3000, 'x'), std::string(1, '\0')};
    for (const std::string& datagram : sent) {
        ASSERT_EQ(sendto(sender, datagram.data(), datagram.size(), 0,
                      reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
            static_cast<ssize_t>(datagram.size()));
    }
    for (const std::string& datagram : sent) {
        char buffer[4096];
        const ssize_t n = rx_read(&rx, buffer, sizeof(buffer));
        ASSERT_EQ(n, static_cast<ssize_t>(datagram.size()));
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), datagram);
    }
    char none[8];
    errno = 0;
    EXPECT_LT(rx_read_nonblock(&rx, none, sizeof(none)), 0) << "nothing queued";
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
    close(sender);
    rx_terminate(&rx);

    // From the library's sender, into a kernel socket bound at the path.
    const std::string tx_path = scratch.path() + "/ipc_out";
    const int receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un bound = address_of(tx_path);
    ASSERT_EQ(bind(receiver, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)), 0);
    rvq_ipc_tx tx{-1, nullptr, {}, 0};
    tx_create(&tx, tx_path.c_str());
    const uint8_t packet[] = {0xFF, 0x00, 0x04, 0x01};
    ASSERT_EQ(tx_write(&tx, packet, sizeof(packet)), 4);
    uint8_t got[16];
    ASSERT_EQ(recv(receiver, got, sizeof(got), 0), 4);
    EXPECT_EQ(memcmp(got, packet, 4), 0);
    tx_terminate(&tx);
    close(receiver);
}

TEST_F(SysutilAcceptance, NonBlockingReceiverReturnsAtOnceFromItsPlainRead)
{
    auto rx_create = RVQ_SYM(rvq_ipc_rx_create);
    auto rx_read = RVQ_SYM(rvq_ipc_rx_read);
    auto rx_set_nonblock = RVQ_SYM(rvq_ipc_rx_set_nonblock);
    auto rx_terminate = RVQ_SYM(rvq_ipc_rx_terminate);
    ASSERT_FALSE(HasFailure());
    zjx::testing::ScratchDir scratch;
    const std::string rx_path = scratch.path() + "/ipc_nonblock";
    rvq_ipc_rx rx{-1, {}, {}, 0};
    ASSERT_EQ(rx_create(&rx, rx_path.c_str()), 1);
    ASSERT_EQ(fcntl(rx.fd, F_GETFL) & O_NONBLOCK, 0) << "a new receiver blocks";

    // The flag is on the socket itself: the blocking read answers EAGAIN with nothing queued,
    // and still takes a datagram whole once one is there.
    rx_set_nonblock(&rx);
    ASSERT_GE(rx.fd, 0) << "a working socket stays open";
    EXPECT_NE(fcntl(rx.fd, F_GETFL) & O_NONBLOCK, 0);
    char buffer[64];
    errno = 0;
    EXPECT_EQ(rx_read(&rx, buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un to = address_of(rx_path);
    ASSERT_EQ(
        sendto(sender, "\x02\x07", 2, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 2);
    ASSERT_EQ(rx_read(&rx, buffer, sizeof(buffer)), 2);
    EXPECT_EQ(memcmp(buffer, "\x02\x07", 2), 0);
    close(sender);
    rx_terminate(&rx);
    EXPECT_EQ(rx.fd, -1);

    // A closed receiver cannot take the flag: it stays closed.
    rx_set_nonblock(&rx);
    EXPECT_EQ(rx.fd, -1);
}

TEST_F(SysutilAcceptance, SignalReleasesAWaiterAndTimedWaitEndsAtItsBound)
{
    auto create = RVQ_SYM(rvq_signal_create);
    auto trig = RVQ_SYM(rvq_signal_trig);
    auto wait = RVQ_SYM(rvq_signal_wait);
    auto timewait = RVQ_SYM(rvq_signal_timewait);
    auto terminate = RVQ_SYM(rvq_signal_terminate);
    auto thread_create = RVQ_SYM(rvq_thread_create_priority);
    ASSERT_FALSE(HasFailure());
    static rvq_signal signal;
    ASSERT_EQ(create(&signal), 1);

    // A thread made by the library runs with its argument and waits on the signal.
    static std::atomic<int> stage{0};
    struct Call {
        decltype(wait) wait_fn;
        int value;
    } call{wait, 41};
    pthread_t thread;
    thread_create(
        &thread, 10,
        [](void* argument) -> void* {
            auto* c = static_cast<Call*>(argument);
            stage = c->value;
            c->wait_fn(&signal);
            stage = c->value + 1;
            return nullptr;
        },
        &call);
    ASSERT_TRUE(zjx::testing::wait_until([] { return stage.load() == 41; }))
        << "the library's thread did not run";
    trig(&signal);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_EQ(stage.load(), 42);

    // No trigger: a timed wait returns after about its bound, not at once and not never.
    const auto before = std::chrono::steady_clock::now();
    timewait(&signal, 200);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, std::chrono::seconds(3));
    terminate(&signal);
}

TEST_F(SysutilAcceptance, KeyDeviceWritesTheKernelsUinputRecords)
{
    const char* backing = getenv("RVQ_ACCEPT_UINPUT");
    if (backing == nullptr) {
        // Run this case again in a child with /dev/uinput simulated over a file.
        // The installed device simulator, after the sanitizer's runtime when there is one.
        ZJX_REQUIRE_INSTALLED(devsim, "sim/libzjx_devsim.so");
        const char* asan = getenv("ZJX_ASAN_PRELOAD");
        const std::string preload
            = asan != nullptr && *asan != '\0' ? asan + (" " + devsim) : devsim;
        zjx::testing::ScratchDir scratch;
        const std::string file = scratch.file("uinput.raw");
        std::ofstream(file).flush(); // the simulated device's backing file, empty
        sim_process_options options;
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
        options.argv
            = {self, "--gtest_filter=SysutilAcceptance.KeyDeviceWritesTheKernelsUinputRecords"};
        options.environment = {std::string("LD_PRELOAD=") + preload,
            "ZJX_DEVSIM=/dev/uinput=uinput:" + file, "RVQ_ACCEPT_UINPUT=" + file};
        sim_process child;
        ASSERT_EQ(sim_process_start(options, &child), 0);
        sim_process_output output;
        EXPECT_EQ(sim_process_finish(&child, 8000, &output), 0)
            << output.standard_output << output.standard_error;
        EXPECT_NE(output.standard_output.find("[  PASSED  ] 1 test"), std::string::npos)
            << output.standard_output;
        return;
    }
    ZJX_REQUIRE_INSTALLED_MAPPED("sim/libzjx_devsim.so");
    auto init = RVQ_SYM(rvq_sysutil_key_init);
    auto send = RVQ_SYM(rvq_sysutil_key_send);
    auto terminate = RVQ_SYM(rvq_sysutil_key_terminate);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(init(), 1);
    send(1, 102, 1);   // EV_KEY KEY_HOME pressed
    send(0, 0, 0);     // EV_SYN SYN_REPORT
    send(1, 102, 0);   // released
    send(3, 0x35, -2); // any type and a negative value travel as they are
    terminate();

    std::ifstream in(backing, std::ios::binary);
    const std::vector<uint8_t> all{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(all.size(), 1116u + 4 * 16) << "device record, then four events";
    EXPECT_STREQ(reinterpret_cast<const char*>(all.data()), "rvq-input") << "the device's name";
    struct Event {
        uint32_t sec, usec;
        uint16_t type, code;
        int32_t value;
    };
    auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; i--)
            v = (v << 8) | all[at + static_cast<size_t>(i)];
        return v;
    };
    const Event expected[]
        = {{0, 0, 1, 102, 1}, {0, 0, 0, 0, 0}, {0, 0, 1, 102, 0}, {0, 0, 3, 0x35, -2}};
    for (size_t i = 0; i < 4; i++) {
        const size_t at = 1116 + 16 * i;
        EXPECT_EQ(le(at, 4), expected[i].sec) << i;
        EXPECT_EQ(le(at + 4, 4), expected[i].usec) << i;
        EXPECT_EQ(le(at + 8, 2), expected[i].type) << i;
        EXPECT_EQ(le(at + 10, 2), expected[i].code) << i;
        EXPECT_EQ(static_cast<int32_t>(le(at + 12, 4)), expected[i].value) << i;
    }
}

} // namespace
