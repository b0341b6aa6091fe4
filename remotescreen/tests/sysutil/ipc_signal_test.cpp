// Local datagram sockets between real sender and receiver objects, and the one-shot signal
// between real threads. Waits are bounded.
#include "rvq_sysutil.h"

#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

TEST(RvqIpc, ReceiverReplacesALeftOverSocketFileAndCutsLongDatagrams)
{
    zjx::testing::ScratchDir scratch;
    const std::string path = scratch.file("ipc_gr");
    rvq_ipc_rx stale{};
    ASSERT_EQ(rvq_ipc_rx_create(&stale, path.c_str()), 1);
    rvq_ipc_rx_terminate(&stale); // the socket file stays behind

    rvq_ipc_rx rx{};
    ASSERT_EQ(rvq_ipc_rx_create(&rx, path.c_str()), 1);
    rvq_ipc_tx tx{};
    rvq_ipc_tx_create(&tx, path.c_str());
    ASSERT_GE(tx.fd, 0);
    EXPECT_EQ(rvq_ipc_tx_write(&tx, "0123456789", 10), 10);
    EXPECT_EQ(rvq_ipc_tx_write_byte(&tx, 16), 1);

    char buffer[16] = {};
    EXPECT_EQ(rvq_ipc_rx_read(&rx, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(rvq_ipc_rx_read(&rx, buffer, sizeof(buffer)), 1); // the rest of the first is lost
    EXPECT_EQ(buffer[0], 16);
    EXPECT_EQ(rvq_ipc_rx_read_nonblock(&rx, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(errno, EAGAIN);

    rvq_ipc_rx_terminate(&rx);
    rvq_ipc_tx_terminate(&tx);
    EXPECT_EQ(tx.fd, -1);
    EXPECT_EQ(rvq_ipc_tx_write_byte(&tx, 1), -1);
}

TEST(RvqIpc, RefusedPathsOpenNoSocket)
{
    zjx::testing::ScratchDir scratch;
    rvq_ipc_rx rx{};
    std::string too_long = scratch.path() + "/" + std::string(120, 'x');
    EXPECT_EQ(rvq_ipc_rx_create(&rx, too_long.c_str()), 0);
    EXPECT_EQ(rx.fd, -1);
    // A path that cannot be unlinked (a non-empty directory) fails before any socket.
    scratch.mkdir("busy");
    scratch.write("busy/file", "x");
    EXPECT_EQ(rvq_ipc_rx_create(&rx, scratch.file("busy").c_str()), 0);
    EXPECT_EQ(rx.fd, -1);
    // Nobody listening: the send fails.
    rvq_ipc_tx tx{};
    rvq_ipc_tx_create(&tx, scratch.file("nobody").c_str());
    EXPECT_EQ(rvq_ipc_tx_write_byte(&tx, 1), -1);
    rvq_ipc_tx_terminate(&tx);
}

TEST(RvqSignal, EachTriggerReleasesOneWait)
{
    rvq_signal signal;
    ASSERT_EQ(rvq_signal_create(&signal), 1);
    rvq_signal_trig(&signal);
    rvq_signal_trig(&signal); // absorbed: the flag is already set
    rvq_signal_wait(&signal); // returns at once
    EXPECT_EQ(signal.triggered, 0u);

    // The next wait blocks until another thread triggers.
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        rvq_signal_wait(&signal);
        released = true;
    });
    rvq_signal_timewait(&signal, 0); // nothing pending: gives up, flag stays clear
    EXPECT_FALSE(released.load());
    rvq_signal_trig(&signal);
    waiter.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(signal.triggered, 0u);
    rvq_signal_terminate(&signal);
}

TEST(RvqThread, CreatedThreadRunsEvenWithoutRealTimeRights)
{
    pthread_t thread{};
    std::atomic<int> ran{0};
    rvq_thread_create_priority(
        &thread, 10,
        [](void* argument) -> void* {
            static_cast<std::atomic<int>*>(argument)->store(1);
            return nullptr;
        },
        &ran);
    pthread_join(thread, nullptr);
    EXPECT_EQ(ran.load(), 1);
}

} // namespace
