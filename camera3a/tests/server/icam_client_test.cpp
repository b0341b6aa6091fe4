// The protocol's own client against a hostile server on the two real mailboxes: a server that
// keeps the reply pipe full, with replies to other requests or with maker-note chunks that
// never add up, must not hold a call beyond the client's time-out. Runs in the private mount
// namespace of the kelvard test program (the mailbox folder is a fixed absolute path).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "icam_client.h"
#include "zjx/base/clock.h"
#include "zjx/testing/fast_clock.h"

namespace {

constexpr char kDevice[] = "/dev/video7";

enum class Flood {
    OtherTags,       // replies carrying another request's tag
    EmptyNoteChunks, // the right tag, maker-note chunks of no bytes
};

// Reads one request, then writes replies from several threads at once, faster than the client
// takes them, so a whole reply is always waiting, until told to stop (or for a few seconds of
// real time, so a client that never gives up fails the test rather than hanging it).
class FloodingServer {
public:
    explicit FloodingServer(Flood flood) : flood_(flood)
    {
        osal_mailbox_name_create(
            requests_path_, sizeof(requests_path_), kDevice, ICAM_MBOX_SUFFIX_FW);
        osal_mailbox_name_create(
            replies_path_, sizeof(replies_path_), kDevice, ICAM_MBOX_SUFFIX_APP);
        EXPECT_EQ(osal_mailbox_create(&requests_, requests_path_, ICAM_MBOX_PAYLOAD_SIZE, 8), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~FloodingServer()
    {
        stop_ = true;
        thread_.join();
        (void)osal_mailbox_close(&requests_);
    }
    void stop() { stop_ = true; }
    int sent() const { return sent_; }

private:
    void run()
    {
        icam_mbox_frame frame{};
        while (!stop_ && osal_mailbox_readtimed(&requests_, &frame.header, 20) != 0) { }
        frame.header.status = 0;
        frame.header.payload_size = ICAM_MBOX_PAYLOAD_SIZE;
        if (flood_ == Flood::OtherTags)
            frame.header.reserved ^= 0x5a5a5a5au;
        else
            icam_makernote_chunk_write(frame.payload, ICAM_MAKERNOTE_FULL_SIZE, 0, 0, nullptr);
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        std::thread writers[4];
        for (auto& w : writers)
            w = std::thread([&] {
                osal_mbox replies{};
                ASSERT_EQ(
                    osal_mailbox_create(&replies, replies_path_, ICAM_MBOX_PAYLOAD_SIZE, 8), 0);
                while (!stop_ && std::chrono::steady_clock::now() < cap)
                    if (osal_mailbox_writetimed(&replies, &frame.header, 50) == 0)
                        ++sent_;
                (void)osal_mailbox_close(&replies);
            });
        for (auto& w : writers)
            w.join();
    }

    Flood flood_;
    char requests_path_[OSAL_MAILBOX_NAME_SIZE + 1], replies_path_[OSAL_MAILBOX_NAME_SIZE + 1];
    osal_mbox requests_{};
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// Each call of the client against each flood: the time-out error within the time-out (and a
// margin for a loaded machine), however full the server keeps the reply pipe.
TEST(IcamClient, AFloodingServerCannotHoldACallPastItsTimeOut)
{
    constexpr int kTimeoutMs = 1000;
    zjx::testing::FastClock fast(10); // the flood's 3 s of real time are 30 s of protocol time
    struct Case {
        const char* name;
        Flood flood;
        bool makernote;
    };
    for (const Case& c : {Case{"call, other tags", Flood::OtherTags, false},
             Case{"maker note, empty chunks", Flood::EmptyNoteChunks, true}}) {
        FloodingServer server(c.flood);
        icam_client client;
        ASSERT_EQ(icam_client_open(&client, kDevice, kTimeoutMs), 0) << c.name;
        const auto start = zjx::now();
        int r;
        if (c.makernote) {
            static uint8_t note[ICAM_MAKERNOTE_FULL_SIZE];
            r = icam_client_read_makernote(&client, note);
        } else {
            icam_mbox_frame reply;
            r = icam_client_call(&client, ICAM_CMD_READSTATUS, nullptr, 0, &reply);
        }
        const auto took = zjx::now() - start;
        server.stop();
        EXPECT_EQ(r, -1) << c.name;
        EXPECT_GE(took, std::chrono::milliseconds(kTimeoutMs)) << c.name;
        EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs + 3000)) << c.name;
        EXPECT_GT(server.sent(), 64) << c.name << ": the server kept the pipe full";
        icam_client_close(&client);
    }
}

} // namespace
