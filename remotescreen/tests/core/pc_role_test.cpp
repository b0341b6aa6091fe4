// The core in the PC role over its serial transport: the test holds the master of a pty and
// plays the phone's USB bridge on it, reading what the PC writes (control packets and FE data
// frames) and answering with the bridge's framing. Each request's bytes are checked on the line,
// each answer as the event the PC application receives.
#include "pc_events.h"
#include "rvq_core.h"
#include "rvq_ftp.h"
#include "rvq_pc.h"
#include "rvq_protocol.h"
#include "rvq_util.h"

#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using Event = PcEvent;

std::mutex event_lock;
std::vector<Event> events;

void record_event(int32_t number, void* record)
{
    Event e = copy_pc_event(number, record);
    std::lock_guard<std::mutex> hold(event_lock);
    events.push_back(std::move(e));
}

// The first event of the number not taken yet, within the wait.
std::optional<Event> take_event(
    int32_t number, std::chrono::milliseconds wait = std::chrono::seconds(5))
{
    std::optional<Event> found;
    zjx::testing::wait_until(
        [&] {
            std::lock_guard<std::mutex> hold(event_lock);
            for (auto it = events.begin(); it != events.end(); ++it) {
                if (it->number == number) {
                    found = *it;
                    events.erase(it);
                    return true;
                }
            }
            return false;
        },
        wait);
    return found;
}

template <typename T> T as(const Event& e) { return pc_event_as<T>(e); }

Bytes md5(const Bytes& data)
{
    Bytes digest(16);
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
    return digest;
}

constexpr char PASSWORD[] = "pc-link";

class PcRoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty_.ok());
        {
            std::lock_guard<std::mutex> hold(event_lock);
            events.clear();
        }
        ASSERT_EQ(RVQ_Initialize(record_event), 1);
        EXPECT_EQ(rvq_get_role(), RVQ_ROLE_PHONE);
        rvq_set_role(RVQ_ROLE_PC);
        EXPECT_EQ(rvq_get_role(), RVQ_ROLE_PC);
    }

    void TearDown() override { RVQ_Terminate(); }

    // Exactly n bytes from the PC's side of the line, or fewer after two seconds.
    Bytes line_read(size_t n)
    {
        Bytes got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd ready{pty_.master(), POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) {
                continue;
            }
            uint8_t byte;
            if (read(pty_.master(), &byte, 1) == 1) {
                got.push_back(byte);
            }
        }
        return got;
    }

    // n bytes of packets the PC sent, taken out of its FE data frames.
    Bytes pc_sent(size_t n)
    {
        Bytes packets;
        while (packets.size() < n) {
            Bytes head = line_read(3);
            if (head.size() < 3 || head[0] != 0xFE) {
                ADD_FAILURE() << "not a data frame: " << head.size() << " bytes";
                return packets;
            }
            size_t length = static_cast<size_t>(head[1] << 8 | head[2]);
            Bytes body = line_read(length - 3);
            packets.insert(packets.end(), body.begin(), body.end());
        }
        return packets;
    }

    void line_write(const Bytes& bytes)
    {
        ASSERT_EQ(
            write(pty_.master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // A packet from the phone as the bridge writes it to the PC.
    void phone_sends(const Bytes& packet)
    {
        Bytes frame = {0xFE, static_cast<uint8_t>((packet.size() + 3) >> 8),
            static_cast<uint8_t>(packet.size() + 3)};
        frame.insert(frame.end(), packet.begin(), packet.end());
        line_write(frame);
    }

    // Connects as the PC application does and lets the phone accept the password.
    void connect()
    {
        uint8_t settings[112] = {};
        memcpy(settings, PASSWORD, sizeof(PASSWORD) - 1);
        ASSERT_EQ(RVQ_ConnectService(1, settings, pty_.slave_path().c_str()), 1);
        EXPECT_EQ(line_read(6), (Bytes{0xF7, 0xFF, 0x01, 0x00, 0x00, 0x00}));
        line_write({0xFF, 0x00, 0x04, 0x01});
        // Once the link has settled the PC proves it knows the password.
        Bytes field(32, 0);
        memcpy(field.data(), PASSWORD, sizeof(PASSWORD) - 1);
        Bytes salted(rvq_protocol_auth_salt(), rvq_protocol_auth_salt() + 20);
        salted.insert(salted.end(), field.begin(), field.end());
        Bytes expected = {24, 0x00, 19};
        Bytes digest = md5(salted);
        expected.insert(expected.end(), digest.begin(), digest.end());
        EXPECT_EQ(pc_sent(19), expected);
        auto up = take_event(RVQ_CONNECTED_EVT);
        ASSERT_TRUE(up.has_value());
        EXPECT_EQ(as<int32_t>(*up), 1);
        EXPECT_EQ(RVQ_GetCurrentTransport(), 1);
        phone_sends({25, 0x00, 0x04, 0x01});
        auto accepted = take_event(RVQ_AUTH_RESULT_EVT);
        ASSERT_TRUE(accepted.has_value());
        EXPECT_EQ(accepted->record, Bytes{1});
    }

    zjx::testing::FastClock clock_{50}; // the first timer after connecting, 500 ms, in 10 ms
    zjx::testing::PtyPair pty_;
    zjx::testing::ScratchDir files_;
};

TEST_F(PcRoleTest, ConnectsAuthenticatesAndEndsTheSession)
{
    connect();
    rvq_set_role(RVQ_ROLE_PHONE);
    EXPECT_EQ(rvq_get_role(), RVQ_ROLE_PC) << "the role stays while a session is open";
    RVQ_DisconnectService(1);
    EXPECT_EQ(line_read(4), (Bytes{0xFF, 0x00, 0x04, 0x00}));
    line_write({0xFF, 0x00, 0x04, 0x00});
    ASSERT_TRUE(take_event(RVQ_DISCONNECTED_EVT).has_value());
    EXPECT_EQ(RVQ_GetCurrentTransport(), -1);
}

TEST_F(PcRoleTest, RefusedOrUnansweredConnectionEnds)
{
    uint8_t settings[112] = {};
    ASSERT_EQ(RVQ_ConnectService(1, settings, pty_.slave_path().c_str()), 1);
    EXPECT_EQ(line_read(6).size(), 6u);
    line_write({0xFF, 0x00, 0x04, 0x00});
    ASSERT_TRUE(take_event(RVQ_DISCONNECTED_EVT).has_value());
    EXPECT_FALSE(take_event(RVQ_CONNECTED_EVT, std::chrono::milliseconds(200)).has_value());

    EXPECT_EQ(RVQ_ConnectService(1, settings, "/dev/a-name-of-more-than-32-chars"), 0);
    EXPECT_EQ(RVQ_ConnectService(1, settings, (files_.path() + "/none").substr(0, 32).c_str()), 1);
    EXPECT_TRUE(take_event(RVQ_DISCONNECTED_EVT).has_value()) << "a device that does not open";

    // A bridge that never answers: the request gives up after 5 s of protocol time.
    ASSERT_EQ(RVQ_ConnectService(1, settings, pty_.slave_path().c_str()), 1);
    EXPECT_EQ(line_read(6).size(), 6u);
    EXPECT_TRUE(take_event(RVQ_DISCONNECTED_EVT).has_value());
}

// A phone that stops reading: each write waits a bounded time, the command task goes on, and the
// end of the session is still heard although its request cannot be written either.
TEST_F(PcRoleTest, APhoneThatNeverReadsCostsTheSessionNotTheCore)
{
    connect();
    uint16_t text[256];
    for (uint16_t& unit : text) {
        unit = 'x';
    }
    for (int i = 0; i < 60; i++) { // 31 KB: more than the line holds, fewer than the queue
        RVQ_PutChar(text, 256, 0);
    }
    RVQ_DisconnectService(1);
    EXPECT_TRUE(take_event(RVQ_DISCONNECTED_EVT, std::chrono::seconds(20)).has_value());
    EXPECT_EQ(RVQ_GetCurrentTransport(), -1);
}

// Every request in the order the application makes it, and the bytes it puts on the line.
TEST_F(PcRoleTest, RequestsLeaveAsTheirPackets)
{
    connect();
    const uint16_t hi[2] = {'h', 'i'};
    const uint16_t long_text[257] = {};
    EXPECT_EQ(RVQ_PutChar(long_text, 257, 0), 0) << "more than 256 units is not posted";
    struct Case {
        const char* what;
        std::function<void()> request;
        Bytes packets;
    } cases[] = {
        {"key press", [] { RVQ_PutKey(130, 0); }, {0, 0, 6, 0, 130, 0}},
        {"key release", [] { RVQ_PutKey(130, 1); }, {0, 0, 6, 0, 130, 1}},
        {"touch", [] { RVQ_PutTouch(0, 120, 300); }, {1, 0, 8, 0, 0, 120, 1, 44}},
        {"text", [&] { EXPECT_EQ(RVQ_PutChar(hi, 2, 0), 1); },
            {2, 0, 11, 0, 0, 0, 2, 0, 'h', 0, 'i'}},
        {"context probe", [] { RVQ_ContextProbe(10, 20); }, {10, 0, 7, 0, 10, 0, 20}},
        {"swivel", [] { RVQ_Swivel(1); }, {11, 0, 4, 1}},
        {"model", [] { RVQ_GetModel(); }, {21, 0, 3}},
        {"start stream, first frame", [] { RVQ_StartStream(2, 1); }, {3, 0, 5, 2, 1, 5, 0, 3}},
        {"stop stream", [] { RVQ_StopStream(); }, {4, 0, 3}},
    };
    for (const Case& c : cases) {
        c.request();
        EXPECT_EQ(pc_sent(c.packets.size()), c.packets) << c.what;
    }
}

// The phone's packets reach the application as events, read within their own lengths; what is
// not a packet, or not one the PC handles, costs nothing but itself.
TEST_F(PcRoleTest, AnswersBecomeEventsAndBadOnesAreDropped)
{
    connect();
    Bytes model = {22, 0, 29, 0, 7};
    for (char c : std::string("ZJ-K418")) {
        model.insert(model.end(), {0, static_cast<uint8_t>(c)});
    }
    model.insert(model.end(), {0, 4, 0, 'K', 0, '4', 0, '1', 0, '8'});
    phone_sends(model);
    auto info = take_event(RVQ_MODEL_INFO_EVT);
    ASSERT_TRUE(info.has_value());
    auto strings = as<RvqPcModelInfo>(*info);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(strings.model)), u"ZJ-K418");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(strings.skin)), u"K418");

    // A count past the packet's end: only the units inside it are read.
    phone_sends({22, 0, 9, 0, 9, 0, 'Z', 0, 'J'});
    info = take_event(RVQ_MODEL_INFO_EVT);
    ASSERT_TRUE(info.has_value());
    strings = as<RvqPcModelInfo>(*info);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(strings.model)), u"ZJ");
    EXPECT_EQ(strings.skin[0], 0);

    zjx::testing::LogCapture log;
    rvq_os_set_trace_level(3);
    phone_sends({99, 0, 3});                    // no such packet
    line_write({0xFE, 0x00, 0x02, 0x42, 0x00}); // a length no frame can have
    line_write({0xFF, 0x00, 0x05, 0x01, 0x02}); // a control frame of another size, skipped
    phone_sends({12, 0, 3});                    // the phone's send window is full
    EXPECT_EQ(pc_sent(3), (Bytes{13, 0, 3}));
    EXPECT_TRUE(log.contains("[RVQ] Error - No packet handler"));
    EXPECT_TRUE(log.contains("bytes from the phone dropped"));
    rvq_os_set_trace_level(2);

    // A context record in two fragments.
    phone_sends({20, 0, 7, 0, 1, 2, 3});
    phone_sends({20, 0, 6, 1, 4, 5});
    auto context = take_event(RVQ_CONTEXT_EVT);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->record, (Bytes{1, 2, 3, 4, 5}));

    // The stream: the screen's size, then a frame in chunks with the phone's timing trailer.
    RVQ_StartStream(2, 0);
    EXPECT_EQ(pc_sent(8).size(), 8u);
    phone_sends({14, 0, 7, 0, 240, 1, 144});
    auto size = take_event(RVQ_STREAM_STARTED_EVT);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(as<RvqPcSize>(*size).width, 240);
    EXPECT_EQ(as<RvqPcSize>(*size).height, 400);
    int32_t width = 0, height = 0;
    RVQ_GetResolution(&width, &height);
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 400);
    EXPECT_NE(RVQ_GetSourceImage(), nullptr);
    Bytes chunk(1024, 0x55);
    chunk[0] = 16;
    chunk[1] = 0x04;
    chunk[2] = 0x00;
    chunk[3] = 0x01;
    phone_sends(chunk);
    const Bytes last
        = {16, 0, 20, 0x81, 0x55, 0x55, 0x55, 0x55, 0, 0, 0, 30, 0, 0, 0, 40, 0, 0, 1, 0};
    phone_sends(last);
    auto frame = take_event(RVQ_FRAME_EVT);
    ASSERT_TRUE(frame.has_value());
    auto f = as<RvqPcFrame>(*frame);
    EXPECT_EQ(f.kind, 1);
    EXPECT_EQ(f.length, 1020 + 4);
    EXPECT_EQ(f.capture_span, 30u);
    EXPECT_EQ(f.encode_span, 40u);
    EXPECT_EQ(f.encode_time, 256u);
    EXPECT_EQ(f.decoded, 0) << "a difference frame before any full frame shows nothing";

    // A screen size the PC cannot hold is refused.
    phone_sends({14, 0, 7, 0x40, 0, 0x40, 0});
    EXPECT_FALSE(take_event(RVQ_STREAM_STARTED_EVT, std::chrono::milliseconds(200)).has_value());
}

TEST_F(PcRoleTest, FilesMoveBothWays)
{
    connect();
    Bytes content(2500);
    for (size_t i = 0; i < content.size(); i++) {
        content[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }

    // Get: the request names the phone's file in little-endian UTF-16 ending in a 0 unit.
    const std::string local = files_.path() + "/got.bin";
    ASSERT_EQ(RVQ_Ftp_Get("notes.txt", local.c_str()), 1);
    Bytes get = {7, 0, 24, 0};
    for (char c : std::string("notes.txt")) {
        get.insert(get.end(), {static_cast<uint8_t>(c), 0});
    }
    get.insert(get.end(), {0, 0});
    EXPECT_EQ(pc_sent(get.size()), get);
    phone_sends({18, 0, 8, 1, 0, 0, 0x09, 0xC4});
    auto response = take_event(RVQ_FTP_RESPONSE_EVT);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(as<RvqPcFtpResponse>(*response).result, 1);
    EXPECT_EQ(as<RvqPcFtpResponse>(*response).size, 2500u);
    for (size_t at = 0; at < content.size(); at += 1020) {
        size_t n = std::min<size_t>(1020, content.size() - at);
        Bytes packet = {19, static_cast<uint8_t>((n + 4) >> 8), static_cast<uint8_t>(n + 4),
            static_cast<uint8_t>(at + n == content.size() ? 1 : 0)};
        packet.insert(packet.end(), content.begin() + at, content.begin() + at + n);
        phone_sends(packet);
    }
    auto received = take_event(RVQ_FTP_RECEIVED_EVT);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(as<int32_t>(*received), 1);
    EXPECT_EQ(received->path, local);
    std::ifstream got(local, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(got), {}), content);

    // Put: one 1024-byte request (flags, path field, size), then the data once accepted.
    const std::string source = files_.path() + "/photo.bin";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
    ASSERT_EQ(RVQ_Ftp_Put(source.c_str(), "photo.bin", 0, 1), 1);
    Bytes put = pc_sent(1024);
    ASSERT_EQ(put.size(), 1024u);
    EXPECT_EQ(Bytes(put.begin(), put.begin() + 6), (Bytes{6, 0x04, 0x00, 0x02, 'p', 0}));
    EXPECT_EQ(put[4 + 2 * 9], 0) << "the path ends in a 0 unit";
    EXPECT_EQ(Bytes(put.begin() + 1020, put.end()), (Bytes{0, 0, 0x09, 0xC4}));
    phone_sends({18, 0, 8, 1, 0, 0, 0x09, 0xC4});
    Bytes data = pc_sent(1024 + 1024 + 464);
    Bytes sent;
    for (size_t at = 0; at + 4 <= data.size();) {
        size_t length = static_cast<size_t>(data[at + 1] << 8 | data[at + 2]);
        EXPECT_EQ(data[at], 8);
        EXPECT_EQ(data[at + 3], at + length == data.size() ? 1 : 0);
        sent.insert(sent.end(), data.begin() + at + 4, data.begin() + at + length);
        at += length;
    }
    EXPECT_EQ(sent, content);
    auto done = take_event(RVQ_FTP_SENT_EVT);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(as<int32_t>(*done), 1);
}

TEST_F(PcRoleTest, RefusedAndOverlongTransfersKeepNothing)
{
    connect();
    const std::string local = files_.path() + "/short.bin";
    ASSERT_EQ(RVQ_Ftp_Get("a.txt", local.c_str()), 1);
    EXPECT_EQ(pc_sent(16).size(), 16u);
    phone_sends({18, 0, 8, 1, 0, 0, 0, 4}); // four bytes announced
    ASSERT_TRUE(take_event(RVQ_FTP_RESPONSE_EVT).has_value());
    phone_sends({19, 0, 10, 1, 1, 2, 3, 4, 5, 6}); // six arrive
    EXPECT_EQ(pc_sent(3), (Bytes{9, 0, 3})) << "the PC cancels";
    auto cancel = take_event(RVQ_FTP_CANCEL_EVT);
    ASSERT_TRUE(cancel.has_value());
    EXPECT_EQ(access(local.c_str(), F_OK), -1) << "no partial file is kept";

    ASSERT_EQ(RVQ_Ftp_GetSkin(local.c_str()), 1);
    EXPECT_EQ(pc_sent(3), (Bytes{23, 0, 3}));
    phone_sends({18, 0, 8, 5, 0, 0, 0, 0});
    auto refused = take_event(RVQ_FTP_RECEIVED_EVT);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(as<int32_t>(*refused), 5);
    EXPECT_EQ(access(local.c_str(), F_OK), -1);

    std::string long_path(1016, 'a');
    EXPECT_EQ(RVQ_Ftp_Get(long_path.c_str(), local.c_str()), 0) << "a path past its block";
    EXPECT_EQ(RVQ_Ftp_Put(local.c_str(), nullptr, 0, 0), 0);
    ASSERT_EQ(RVQ_Ftp_Put((files_.path() + "/missing").c_str(), "x", 0, 0), 1);
    auto unread = take_event(RVQ_FTP_SENT_EVT);
    ASSERT_TRUE(unread.has_value());
    EXPECT_EQ(as<int32_t>(*unread), 5) << "a local file that does not open is not offered";
}

// On the phone the PC's requests have no handler: traced, dropped, their blocks given back.
TEST(PcRequestsOnThePhone, AreDroppedWithTheirBlocks)
{
    ASSERT_EQ(RVQ_Initialize(nullptr), 1);
    zjx::testing::LogCapture log;
    rvq_os_set_trace_level(3);
    RVQ_StartStream(2, 0);
    EXPECT_EQ(RVQ_Ftp_Get("a.txt", "/tmp/b"), 1);
    EXPECT_TRUE(log.wait_for("No command handler for 3 commnad"));
    EXPECT_TRUE(log.wait_for("No command handler for 8 commnad"));
    rvq_os_set_trace_level(2);
    RVQ_Terminate();
}

} // namespace
