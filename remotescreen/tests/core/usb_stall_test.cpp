// The USB link with a daemon that stops reading the core's packets (a PC that stalls behind
// it): the command task gives each write up after its bound and goes on serving commands.
#include "rvq_core.h"
#include "rvq_xpt_usb.h"

#include "rvq_sysutil.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> disabled{0};

TEST(RvqUsbStall, CoreKeepsServingWhenNobodyReadsItsPackets)
{
    zjx::testing::ScratchDir scratch;
    const std::string dir = scratch.path();
    ASSERT_EQ(setenv("ZJRVQ_SOCKET_DIR", dir.c_str(), 1), 0);
    rvq_ipc_rx diag{-1, {}, {}, 0}; // the daemon's side, never read
    ASSERT_EQ(rvq_ipc_rx_create(&diag, (dir + "/ipc_diag").c_str()), 1);
    rvq_xpt_register(1, &rvq_xpt_android_usb);
    ASSERT_EQ(RVQ_Initialize([](int32_t event, void*) {
        if (event == RVQ_DISABLED_EVT) {
            disabled++;
        }
    }),
        1);
    uint8_t settings[112] = {};
    RVQ_EnableService(1, settings);
    ASSERT_TRUE(zjx::testing::wait_until([] { return RVQ_IsServiceEnabled(1) == 1; }));
    rvq_ipc_tx control{-1, nullptr, {}, 0};
    rvq_ipc_tx data{-1, nullptr, {}, 0};
    const std::string control_path = dir + "/ipc_usbctrl";
    const std::string data_path = dir + "/ipc_usbdata";
    rvq_ipc_tx_create(&control, control_path.c_str());
    rvq_ipc_tx_create(&data, data_path.c_str());
    const uint8_t connect[] = {0xF7, 0xFF, 0x01, 0, 0, 0};
    ASSERT_EQ(rvq_ipc_tx_write(&control, connect, 6), 6);
    ASSERT_TRUE(zjx::testing::wait_until([] { return RVQ_GetCurrentTransport() == 1; }));
    // The unread socket is full (another sender filled its queue), then the PC asks for the
    // model: the core's reply cannot be written.
    rvq_ipc_tx filler{-1, nullptr, {}, 0};
    const std::string diag_path = dir + "/ipc_diag";
    rvq_ipc_tx_create(&filler, diag_path.c_str());
    const uint8_t junk[] = {0xFF, 0, 4, 0};
    while (rvq_ipc_tx_write_nonblock(&filler, junk, 4) == 4) { }
    rvq_ipc_tx_terminate(&filler);
    const uint8_t model[] = {21, 0, 3};
    ASSERT_EQ(rvq_ipc_tx_write(&data, model, 3), 3);
    // A command behind them is still served.
    RVQ_DisableService(1);
    EXPECT_TRUE(zjx::testing::wait_until(
        [] { return disabled.load() > 0; }, std::chrono::milliseconds(20000)))
        << "the command task waits on the stalled link";
    rvq_ipc_tx_terminate(&control);
    rvq_ipc_tx_terminate(&data);
    RVQ_Terminate();
    rvq_ipc_rx_terminate(&diag);
}

} // namespace
