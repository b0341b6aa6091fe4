// The core with its command task and timer running, a PC link played by a transport of the
// test (bytes in, every transport write recorded and acknowledged as sent) and the input
// adapter recording what reaches it: replies, authentication, reassembly and bad streams.
#include "rvq_context.h"
#include "rvq_core.h"
#include "rvq_ftp.h"
#include "rvq_send.h"
#include "rvq_key.h"
#include "rvq_protocol.h"
#include "rvq_util.h"

#include "pc_packets.h"

#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::mutex link_lock;
Bytes inbound;
std::vector<Bytes> writes;
std::vector<std::string> inputs;
std::vector<int32_t> events;
uint16_t probed[2] = {0, 0};
std::vector<std::string> authorized_paths;
// The file the service hands over in place of the requested one (none when empty).
std::string given_path;

int32_t link_init(void (*)(int32_t, int32_t, uint8_t), const uint8_t*) { return 1; }
void link_terminate() { }
int32_t link_enable(const uint8_t*)
{
    rvq_xpt_cback(1, RVQ_XPTCB_ENABLED, 1);
    return 1;
}
int32_t link_disable()
{
    rvq_xpt_cback(1, RVQ_XPTCB_DISABLED, 0);
    return 1;
}
std::atomic<bool> report_sent{true};

// The sent report is queued before the write becomes visible: once the test sees a write,
// anything it then queues on the command task runs after the core has heard the write left.
int32_t link_send(const uint8_t* bytes, int32_t length)
{
    if (report_sent) {
        rvq_xpt_cback(1, RVQ_XPTCB_SENT, 0);
    }
    std::lock_guard<std::mutex> lock(link_lock);
    writes.emplace_back(bytes, bytes + length);
    return length;
}
int32_t link_receive(uint8_t* buffer, int32_t size)
{
    std::lock_guard<std::mutex> lock(link_lock);
    int32_t n = std::min<int32_t>(size, static_cast<int32_t>(inbound.size()));
    std::copy(inbound.begin(), inbound.begin() + n, buffer);
    inbound.erase(inbound.begin(), inbound.begin() + n);
    return n;
}

const RvqXptOps LINK = {link_init, link_terminate, link_enable, link_disable, nullptr, nullptr,
    link_send, link_receive};

constexpr char PASSWORD[] = "0000-secret";

const RvqInputOps INPUT = {
    [](int32_t code, int32_t action) {
        std::lock_guard<std::mutex> lock(link_lock);
        inputs.push_back("key " + std::to_string(code) + " " + std::to_string(action));
    },
    [](int32_t action, int32_t x, int32_t y) {
        std::lock_guard<std::mutex> lock(link_lock);
        inputs.push_back(
            "touch " + std::to_string(action) + " " + std::to_string(x) + " " + std::to_string(y));
    },
    [](const uint16_t* text, int32_t count, int32_t mode) {
        std::lock_guard<std::mutex> lock(link_lock);
        inputs.push_back("text " + std::to_string(count) + " " + std::to_string(mode) + " "
            + std::to_string(count > 0 ? text[count - 1] : 0));
    },
    [](uint8_t field[32]) { memcpy(field, PASSWORD, sizeof(PASSWORD) - 1); },
};

class CoreProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inbound.clear();
        writes.clear();
        inputs.clear();
        events.clear();
        authorized_paths.clear();
        given_path.clear();
        rvq_xpt_register(1, &LINK);
        rvq_input_register(&INPUT);
        rvq_fs_set_directory(files_.path());
        // The service accepts every transfer request.
        ASSERT_EQ(RVQ_Initialize([](int32_t event, void* record) {
            if (event == RVQ_FTP_AUTHORIZE_EVT) {
                const auto* request = static_cast<RvqFtpRequest*>(record);
                {
                    std::lock_guard<std::mutex> lock(link_lock);
                    authorized_paths.push_back(request->path);
                }
                RVQ_Ftp_Authorize(
                    request->kind, 1, given_path.empty() ? nullptr : given_path.c_str());
            }
            std::lock_guard<std::mutex> lock(link_lock);
            if (event == RVQ_CONTEXT_PROBE_EVT) {
                memcpy(probed, record, sizeof(probed));
            }
            events.push_back(event);
        }),
            1);
        EXPECT_EQ(RVQ_Initialize(nullptr), 0);
        EXPECT_EQ(RVQ_ContextGetID(), -1);
        uint8_t settings[112] = {};
        RVQ_EnableService(1, settings);
        ASSERT_TRUE(zjx::testing::wait_until([] { return has_event(RVQ_ENABLED_EVT); }));
        rvq_xpt_cback(1, RVQ_XPTCB_CONNECTED, 0);
        ASSERT_TRUE(zjx::testing::wait_until([] { return has_event(RVQ_CONNECTED_EVT); }));
        // The connect tells the PC that text can be edited: context type 5, action 1, no data.
        EXPECT_EQ(phone_wrote(15), (Bytes{20, 0, 15, 1, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0}));
        {
            std::lock_guard<std::mutex> lock(link_lock);
            writes.clear();
        }
        EXPECT_EQ(RVQ_IsServiceEnabled(1), 1);
        EXPECT_EQ(RVQ_GetCurrentTransport(), 1);
    }

    void TearDown() override
    {
        RVQ_Terminate();
        report_sent = true;
    }

    // Runs work on the command task (through a sent-callback command) and waits for it.
    static void on_task(std::function<void()> work)
    {
        static std::function<void()> pending;
        static std::atomic<bool> done{false};
        pending = std::move(work);
        done = false;
        uint8_t payload[RVQ_CMD_PAYLOAD] = {};
        void (*callback)(void*) = [](void*) {
            pending();
            done = true;
        };
        memcpy(payload, &callback, sizeof(callback));
        rvq_proc_put_cmd(RVQ_CMD_PACKET_SENT, payload);
        ASSERT_TRUE(zjx::testing::wait_until([] { return done.load(); }));
    }

    static std::vector<Bytes> writes_seen()
    {
        std::lock_guard<std::mutex> lock(link_lock);
        return writes;
    }

    void authenticate()
    {
        pc_sends(auth_packet(PASSWORD));
        ASSERT_EQ(phone_wrote(4), (Bytes{25, 0, 4, 1}));
        std::lock_guard<std::mutex> lock(link_lock);
        writes.clear();
    }

    static Bytes put_request(const std::string& path, uint32_t size, uint8_t flags = 0)
    {
        Bytes packet(1024, 0);
        packet[0] = 6;
        packet[1] = 0x04;
        packet[2] = 0x00;
        packet[3] = flags;
        for (size_t i = 0; i < path.size(); i++) {
            packet[4 + 2 * i] = static_cast<uint8_t>(path[i]);
        }
        rvq_put32(packet.data() + 1020, size);
        return packet;
    }

    zjx::testing::ScratchDir files_;

    static bool has_event(int32_t event)
    {
        std::lock_guard<std::mutex> lock(link_lock);
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    // The PC sends bytes; the link reports data.
    static void pc_sends(const Bytes& bytes)
    {
        {
            std::lock_guard<std::mutex> lock(link_lock);
            inbound.insert(inbound.end(), bytes.begin(), bytes.end());
        }
        rvq_xpt_cback(1, RVQ_XPTCB_DATA, 0);
    }

    // Everything the phone wrote, once it holds at least n bytes.
    static Bytes phone_wrote(size_t n)
    {
        Bytes all;
        zjx::testing::wait_until([&] {
            std::lock_guard<std::mutex> lock(link_lock);
            all.clear();
            for (const auto& w : writes) {
                all.insert(all.end(), w.begin(), w.end());
            }
            return all.size() >= n;
        });
        return all;
    }

    static std::vector<std::string> inputs_seen(size_t n)
    {
        std::vector<std::string> seen;
        zjx::testing::wait_until([&] {
            std::lock_guard<std::mutex> lock(link_lock);
            seen = inputs;
            return seen.size() >= n;
        });
        return seen;
    }

    static Bytes auth_packet(const char* password)
    {
        return salted_auth_packet(rvq_protocol_auth_salt(), password);
    }

    static Bytes salted_auth_packet(const uint8_t salt[20], const char* password)
    {
        return rvqtest::salted_auth_packet(salt, password);
    }
};

TEST_F(CoreProtocolTest, SyncModelAndAuthenticationReplies)
{
    pc_sends({12, 0, 3});
    EXPECT_EQ(phone_wrote(3), (Bytes{13, 0, 3}));
    pc_sends({21, 0, 3});
    Bytes all = phone_wrote(3 + 29);
    ASSERT_EQ(all.size(), 32u);
    Bytes model(all.begin() + 3, all.end());
    EXPECT_EQ(model,
        (Bytes{22, 0, 29, 0, 7, 0, 'Z', 0, 'J', 0, '-', 0, 'K', 0, '4', 0, '1', 0, '8', 0, 4, 0,
            'K', 0, '4', 0, '1', 0, '8'}));
    pc_sends(auth_packet("wrong"));
    all = phone_wrote(36);
    EXPECT_EQ(Bytes(all.begin() + 32, all.end()), (Bytes{25, 0, 4, 0}));
    pc_sends(auth_packet(PASSWORD));
    all = phone_wrote(40);
    EXPECT_EQ(Bytes(all.begin() + 36, all.end()), (Bytes{25, 0, 4, 1}));
    EXPECT_EQ(RVQ_ContextGetID(), 2);
    EXPECT_EQ(RVQ_ContextGetID(), 3);
}

// Guessing costs time: after repeated failures an attempt is refused unchecked until a delay
// that doubles with every further failure has passed on protocol time; a success clears it.
TEST_F(CoreProtocolTest, FailedAuthenticationsHoldOffTheNextAttemptLonger)
{
    zjx::testing::SteppedClock clock;
    size_t answers = 0;
    auto attempt = [&](const char* password) {
        pc_sends(auth_packet(password));
        answers += 4;
        Bytes all = phone_wrote(answers);
        return all.size() == answers ? all.back() : 0xEE;
    };
    // One slip of the keyboard costs nothing.
    EXPECT_EQ(attempt("wrong"), 0);
    EXPECT_EQ(attempt(PASSWORD), 1);
    RVQ_ContextGetID();
    // Two failures in a row: the right password is refused until the delay has passed.
    EXPECT_EQ(attempt("wrong"), 0);
    EXPECT_EQ(attempt("wrong"), 0);
    EXPECT_EQ(attempt(PASSWORD), 0) << "no delay after repeated failures";
    clock.advance(RVQ_AUTH_FIRST_DELAY);
    EXPECT_EQ(attempt("wrong"), 0);
    clock.advance(RVQ_AUTH_FIRST_DELAY); // the delay has doubled
    EXPECT_EQ(attempt(PASSWORD), 0) << "the delay does not grow";
    clock.advance(RVQ_AUTH_FIRST_DELAY);
    EXPECT_EQ(attempt(PASSWORD), 1);
    // The success cleared the count: one failure costs nothing again.
    EXPECT_EQ(attempt("wrong"), 0);
    EXPECT_EQ(attempt(PASSWORD), 1);
    // The delay stops growing at its ceiling.
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(attempt("wrong"), 0);
        clock.advance(RVQ_AUTH_MAX_DELAY);
    }
    EXPECT_EQ(attempt(PASSWORD), 1);
}

// The core started with ZJRVQ_AUTH_SALT_FILE naming a file of the given bytes.
class CoreSaltSettingTest : public CoreProtocolTest {
protected:
    void start_with_salt_file(const std::string& bytes)
    {
        const std::string path = salt_dir_.file("salt");
        std::ofstream(path, std::ios::binary) << bytes;
        ASSERT_EQ(setenv("ZJRVQ_AUTH_SALT_FILE", path.c_str(), 1), 0);
        CoreProtocolTest::SetUp();
    }
    void SetUp() override { }
    void TearDown() override
    {
        CoreProtocolTest::TearDown();
        unsetenv("ZJRVQ_AUTH_SALT_FILE");
        rvq_protocol_load_auth_salt(); // back to the shipped salt for the other cases
    }
    // The answer to one attempt made with salt.
    uint8_t attempt(const uint8_t salt[20], const char* password)
    {
        pc_sends(salted_auth_packet(salt, password));
        answers_ += 4;
        Bytes all = phone_wrote(answers_);
        return all.size() == answers_ ? all.back() : 0xEE;
    }
    zjx::testing::ScratchDir salt_dir_;
    size_t answers_ = 0;
};

const uint8_t SHIPPED_SALT[21] = "rvq-session-salt-v01";

TEST_F(CoreSaltSettingTest, AConfiguredSaltReplacesTheShippedOne)
{
    const uint8_t salt[21] = "\x01\x00\xfe salt of the site";
    start_with_salt_file(std::string(reinterpret_cast<const char*>(salt), 20));
    EXPECT_EQ(attempt(SHIPPED_SALT, PASSWORD), 0) << "the shipped salt still opens the session";
    EXPECT_EQ(attempt(salt, PASSWORD), 1);
}

TEST_F(CoreSaltSettingTest, AnUnusableSaltFileLetsNoAttemptIn)
{
    const uint8_t salt[21] = "a salt one byte shor";
    for (const std::string& bytes :
        {std::string(reinterpret_cast<const char*>(salt), 19), std::string(21, 's')}) {
        start_with_salt_file(bytes);
        EXPECT_EQ(rvq_protocol_auth_salt(), nullptr) << bytes.size() << " bytes";
        EXPECT_EQ(attempt(SHIPPED_SALT, PASSWORD), 0) << bytes.size() << " bytes";
        EXPECT_EQ(attempt(salt, PASSWORD), 0) << bytes.size() << " bytes";
        CoreProtocolTest::TearDown();
        answers_ = 0;
    }
    // A name that is no file at all.
    ASSERT_EQ(setenv("ZJRVQ_AUTH_SALT_FILE", salt_dir_.file("none").c_str(), 1), 0);
    CoreProtocolTest::SetUp();
    EXPECT_EQ(attempt(SHIPPED_SALT, PASSWORD), 0);
}

TEST_F(CoreProtocolTest, InputOnlyAfterAuthenticationAndReassembledFromAnySplit)
{
    pc_sends({0, 0, 6, 0, 102, 0}); // HOME pressed, before authentication: no effect
    pc_sends({12, 0, 3});
    phone_wrote(3);
    pc_sends(auth_packet(PASSWORD));
    phone_wrote(7);
    EXPECT_TRUE(inputs_seen(0).empty());
    // Two packets in one read, then a touch split over three reads.
    pc_sends({0, 0, 6, 0, 102, 0, 0, 0, 6, 0, 102, 1});
    pc_sends({1, 0});
    pc_sends({8, 1, 1, 0x40});
    pc_sends({0, 0x20});
    // Text of 300 units injects the first 256.
    Bytes text = {2, 0x02, 0x5F, 0, 1, 0x01, 0x2C};
    for (int i = 0; i < 300; i++) {
        text.push_back(0);
        text.push_back(static_cast<uint8_t>('a' + i % 26));
    }
    pc_sends(text);
    auto seen = inputs_seen(4);
    EXPECT_EQ(seen,
        (std::vector<std::string>{"key 102 0", "key 102 1", "touch 1 320 32",
            "text 256 1 " + std::to_string('a' + 255 % 26)}));
}

TEST_F(CoreProtocolTest, LyingLengthsAndUnknownTypesLoseOnlyThemselves)
{
    pc_sends({99, 0, 4, 7}); // unknown type: skipped by its length
    pc_sends({12, 0, 3});
    EXPECT_EQ(phone_wrote(3), (Bytes{13, 0, 3}));
    pc_sends({12, 0, 1}); // below the header: the held bytes are dropped
    zjx::testing::wait_until([] {
        std::lock_guard<std::mutex> lock(link_lock);
        return inbound.empty();
    });
    pc_sends({12, 0x40, 0}); // longer than any packet can be
    zjx::testing::wait_until([] {
        std::lock_guard<std::mutex> lock(link_lock);
        return inbound.empty();
    });
    pc_sends({12, 0, 3});
    EXPECT_EQ(phone_wrote(6), (Bytes{13, 0, 3, 13, 0, 3}));
    // The PC goes away: the session ends and the link is free again.
    rvq_xpt_cback(1, RVQ_XPTCB_DISCONNECTED, 0);
    ASSERT_TRUE(zjx::testing::wait_until([] { return has_event(RVQ_DISCONNECTED_EVT); }));
    EXPECT_EQ(RVQ_GetCurrentTransport(), -1);
    EXPECT_EQ(RVQ_ContextGetID(), -1);
}

} // namespace

namespace {

TEST_F(CoreProtocolTest, FilesMoveBothWaysWithTheirExactBytes)
{
    authenticate();
    Bytes content(2500);
    for (size_t i = 0; i < content.size(); i++) {
        content[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    // Put: the response, then three data packets, the last one flagged.
    pc_sends(put_request("a.bin", 2500));
    EXPECT_EQ(phone_wrote(8), (Bytes{18, 0, 8, 1, 0, 0, 0x09, 0xC4}));
    for (size_t at = 0; at < content.size(); at += 1020) {
        size_t n = std::min<size_t>(1020, content.size() - at);
        Bytes packet = {8, static_cast<uint8_t>((n + 4) >> 8), static_cast<uint8_t>(n + 4),
            static_cast<uint8_t>(at + n == content.size() ? 1 : 0)};
        packet.insert(packet.end(), content.begin() + static_cast<long>(at),
            content.begin() + static_cast<long>(at + n));
        pc_sends(packet);
    }
    ASSERT_TRUE(zjx::testing::wait_until([] { return has_event(RVQ_FTP_RECEIVED_EVT); }));
    std::ifstream put_file(files_.file("a.bin"), std::ios::binary);
    EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(put_file), {}) == content);

    // The same name again is kept apart: a_01.bin.
    pc_sends(put_request("a.bin", 0));
    phone_wrote(16);
    pc_sends({8, 0, 4, 1});
    ASSERT_TRUE(
        zjx::testing::wait_until([&] { return std::ifstream(files_.file("a_01.bin")).good(); }));

    // Get: the response with the size, then packets 19 whose data is the file.
    {
        std::lock_guard<std::mutex> lock(link_lock);
        writes.clear();
    }
    std::string path = files_.file("a.bin");
    pc_sends(rvqtest::get_request(path));
    Bytes all = phone_wrote(8 + 2500 + 3 * 4);
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 8), (Bytes{18, 0, 8, 1, 0, 0, 0x09, 0xC4}));
    Bytes received;
    for (size_t at = 8; at + 4 <= all.size();) {
        size_t n = size_t{all[at + 1]} << 8 | all[at + 2];
        ASSERT_EQ(all[at], 19);
        received.insert(received.end(), all.begin() + static_cast<long>(at + 4),
            all.begin() + static_cast<long>(at + n));
        at += n;
    }
    EXPECT_TRUE(received == content);
}

TEST_F(CoreProtocolTest, PathsOutsideTheTransferFolderAreRefused)
{
    authenticate();
    const std::string refused[]
        = {"/etc/passwd", "../outside.txt", files_.path() + "/../x", "sub/../../x"};
    size_t answers = 0;
    for (const std::string& path : refused) {
        pc_sends(put_request(path, 10));
        answers += 8;
        Bytes all = phone_wrote(answers);
        ASSERT_EQ(all.size(), answers) << path;
        EXPECT_EQ(Bytes(all.end() - 8, all.end()), (Bytes{18, 0, 8, 5, 0, 0, 0, 0})) << path;
    }
    EXPECT_FALSE(has_event(RVQ_FTP_AUTHORIZE_EVT));
}

// Links inside the transfer folder lead nowhere: neither a linked file nor a linked folder
// is read or written through, on a get or on an overwriting put.
TEST_F(CoreProtocolTest, LinksInTheTransferFolderAreNotFollowed)
{
    authenticate();
    zjx::testing::ScratchDir outside;
    const std::string secret = outside.write("secret.txt", "keep me");
    ASSERT_EQ(symlink(secret.c_str(), files_.file("link.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), files_.file("sub").c_str()), 0);
    const std::string bare_get[]
        = {"link.txt", files_.file("link.txt"), files_.file("sub/secret.txt")};
    size_t answers = 0;
    for (const std::string& path : bare_get) {
        pc_sends(rvqtest::get_request(path));
        answers += 8;
        Bytes all = phone_wrote(answers);
        ASSERT_EQ(all.size(), answers) << path;
        EXPECT_EQ(Bytes(all.end() - 8, all.end()), (Bytes{18, 0, 8, 5, 0, 0, 0, 0})) << path;
    }
    for (const std::string& path :
        {std::string("link.txt"), files_.file("sub/secret.txt"), files_.file("sub/new.txt")}) {
        pc_sends(put_request(path, 4, 1));
        answers += 8;
        Bytes all = phone_wrote(answers);
        ASSERT_EQ(all.size(), answers) << path;
        EXPECT_EQ(all[answers - 5], 5) << path;
        pc_sends({8, 0, 8, 1, 'b', 'a', 'd', '!'});
    }
    on_task([] {});
    std::ifstream kept(secret);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    EXPECT_FALSE(std::ifstream(outside.file("new.txt")).good());
}

// A put takes no more bytes than it announced (none when it announced 0): the transfer fails,
// the PC is told it was aborted and the file is not kept.
TEST_F(CoreProtocolTest, PutBeyondItsAnnouncedSizeIsAbortedAndRemoved)
{
    authenticate();
    for (uint32_t announced : {10u, 0u}) {
        const std::string name = "big" + std::to_string(announced) + ".bin";
        {
            std::lock_guard<std::mutex> lock(link_lock);
            writes.clear();
            events.clear();
        }
        pc_sends(put_request(name, announced));
        EXPECT_EQ(phone_wrote(8)[3], 1) << announced;
        Bytes chunk(1024, 'z');
        chunk[0] = 8;
        chunk[1] = 0x04;
        chunk[2] = 0x00;
        chunk[3] = 0;
        for (int i = 0; i < 4; i++) {
            pc_sends(chunk);
        }
        chunk[3] = 1;
        pc_sends(chunk);
        ASSERT_TRUE(zjx::testing::wait_until([] { return has_event(RVQ_FTP_RECEIVED_EVT); }));
        on_task([] {});
        struct stat info { };
        EXPECT_NE(stat(files_.file(name).c_str(), &info), 0) << announced << " bytes: file kept";
        Bytes all = phone_wrote(11);
        ASSERT_GE(all.size(), 11u) << announced << " bytes: the PC is not told";
        EXPECT_EQ(Bytes(all.begin() + 8, all.begin() + 11), (Bytes{26, 0, 3})) << announced;
    }
}

// Transfers go through the file system adapter: a bare name lands in the default folder it
// gives (made on demand), and its open and size lookups are the adapter's, as its trace shows.
TEST_F(CoreProtocolTest, TransfersUseTheFileSystemAdapter)
{
    authenticate();
    const std::string folder = files_.path() + "/RVQ";
    rvq_fs_set_directory(folder);
    zjx::testing::LogCapture log;
    rvq_os_set_trace_level(3);
    pc_sends(put_request("notes.txt", 3));
    EXPECT_EQ(phone_wrote(8), (Bytes{18, 0, 8, 1, 0, 0, 0, 3}));
    pc_sends({8, 0, 7, 1, 'a', 'b', 'c'});
    ASSERT_TRUE(zjx::testing::wait_until([] { return has_event(RVQ_FTP_RECEIVED_EVT); }));
    std::ifstream put_file(folder + "/notes.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(put_file), {}), "abc");
    EXPECT_TRUE(log.contains("[adapt/fs] open, handle 0x"));
    EXPECT_TRUE(log.contains("filename " + folder + "/notes.txt"));

    {
        std::lock_guard<std::mutex> lock(link_lock);
        writes.clear();
    }
    pc_sends(rvqtest::get_request(std::string("notes.txt")));
    Bytes all = phone_wrote(8 + 4 + 3);
    rvq_os_set_trace_level(2);
    ASSERT_EQ(all.size(), 15u);
    EXPECT_EQ(all, (Bytes{18, 0, 8, 1, 0, 0, 0, 3, 19, 0, 7, 1, 'a', 'b', 'c'}));
    EXPECT_TRUE(log.contains("[adapt/fs] get_size, l_fn: " + folder + "/notes.txt"));
}

TEST_F(CoreProtocolTest, SkinRequestIsAGetOfTheFixedArchive)
{
    authenticate();
    // This machine has no skin archive: the request reaches the service, the open fails.
    pc_sends({23, 0, 3});
    EXPECT_EQ(phone_wrote(8), (Bytes{18, 0, 8, 5, 0, 0, 0, 0}));
    {
        std::lock_guard<std::mutex> lock(link_lock);
        ASSERT_EQ(authorized_paths, std::vector<std::string>{"/system/media/rvq_skin_k418.zip"});
        writes.clear();
    }
    // A service that hands over the archive from elsewhere: its bytes go out as a get.
    const Bytes skin = {'P', 'K', 3, 4, 0, 1, 2};
    given_path = files_.write("skin.zip", std::string(skin.begin(), skin.end()));
    pc_sends({23, 0, 3});
    Bytes all = phone_wrote(8 + 4 + skin.size());
    ASSERT_EQ(all.size(), 8 + 4 + skin.size());
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 8), (Bytes{18, 0, 8, 1, 0, 0, 0, 7}));
    EXPECT_EQ(Bytes(all.begin() + 8, all.begin() + 12), (Bytes{19, 0, 11, 1}));
    EXPECT_EQ(Bytes(all.begin() + 12, all.end()), skin);
}

// Context records as the PC reads them: packet 20 fragments whose payloads, joined, give
// action (8), id (32), type (32), data length (16) and the data.
TEST_F(CoreProtocolTest, ContextNoticesLeaveAsRecordsInFragments)
{
    // A path notice for "/a": one fragment of 21 bytes with the last flag.
    const uint8_t path[] = {0x00, 0x02, 0x00, 0x2F, 0x00, 0x61};
    RVQ_ContextUpdate(0, 0, RVQ_CONTEXT_PATH, sizeof(path), path);
    EXPECT_EQ(phone_wrote(21),
        (Bytes{20, 0, 21, 1, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 6, 0x00, 0x02, 0x00, 0x2F, 0x00, 0x61}));
    {
        std::lock_guard<std::mutex> lock(link_lock);
        writes.clear();
    }

    // A 1500-byte record: 1020 bytes with flag 0, then 480 bytes with flag 1.
    Bytes data(1500 - 11);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    RVQ_ContextUpdate(2, 0, RVQ_CONTEXT_SCREEN, static_cast<uint16_t>(data.size()), data.data());
    Bytes all = phone_wrote(1024 + 484);
    ASSERT_EQ(all.size(), 1024u + 484u);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 4), (Bytes{20, 0x04, 0x00, 0}));
    EXPECT_EQ(Bytes(all.begin() + 1024, all.begin() + 1028), (Bytes{20, 0x01, 0xE4, 1}));
    Bytes record(all.begin() + 4, all.begin() + 1024);
    record.insert(record.end(), all.begin() + 1028, all.end());
    Bytes expected = {2, 0, 0, 0, 0, 0, 0, 0, 10, 0x05, 0xD1};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(record, expected);
    {
        std::lock_guard<std::mutex> lock(link_lock);
        writes.clear();
    }

    // Data beyond the staging area is refused; a notice without a PC is dropped.
    Bytes too_long(RVQ_CONTEXT_MAX_DATA + 1, 0xAA);
    RVQ_ContextUpdate(
        0, 0, RVQ_CONTEXT_PATH, static_cast<uint16_t>(too_long.size()), too_long.data());
    rvq_xpt_cback(1, RVQ_XPTCB_DISCONNECTED, 0);
    ASSERT_TRUE(zjx::testing::wait_until([] { return has_event(RVQ_DISCONNECTED_EVT); }));
    const uint8_t code = 9;
    RVQ_ContextUpdate(0, 0, RVQ_CONTEXT_ERROR, 1, &code);
    on_task([] {});
    EXPECT_TRUE(writes_seen().empty());
}

TEST_F(CoreProtocolTest, ContextProbeAndSwivelReachTheService)
{
    static std::vector<int> orientations;
    static const RvqServiceOps SERVICE = {nullptr, nullptr, nullptr,
        [](bool flag) {
            std::lock_guard<std::mutex> lock(link_lock);
            orientations.push_back(flag ? 1 : 0);
        },
        nullptr, nullptr};
    orientations.clear();
    rvq_service_register(&SERVICE);
    authenticate();
    pc_sends({10, 0, 7, 0x01, 0x2C, 0x02, 0x58}); // probe at (300, 600)
    ASSERT_TRUE(zjx::testing::wait_until([] { return has_event(RVQ_CONTEXT_PROBE_EVT); }));
    {
        std::lock_guard<std::mutex> lock(link_lock);
        EXPECT_EQ(probed[0], 300);
        EXPECT_EQ(probed[1], 600);
    }
    // The packet's byte does not choose the orientation: the phone's swivel status does.
    for (int32_t status : {1, 2, 0}) {
        rvq_os_swivel_update(status);
        pc_sends({11, 0, 4, 1});
        on_task([] {});
    }
    rvq_service_register(nullptr);
    std::lock_guard<std::mutex> lock(link_lock);
    EXPECT_EQ(orientations, (std::vector<int>{0, 1}));
}

TEST_F(CoreProtocolTest, SchedulerPacksByClassAndHoldsTheWindowUntilTheSyncAck)
{
    report_sent = false;
    const Bytes file_reply = {18, 0, 4, 1};
    const Bytes control = {13, 0, 3};
    const Bytes chunk = {15, 0, 4, 0x80};
    on_task([&] {
        rvq_ss_prepare(5, file_reply.data(), 4, nullptr, nullptr);
        rvq_ss_prepare(3, chunk.data(), 4, nullptr, nullptr);
        rvq_ss_prepare(0, control.data(), 3, nullptr, nullptr);
        rvq_ss_flush();
    });
    auto seen = writes_seen();
    ASSERT_EQ(seen.size(), 1u); // one transport write, in class order
    EXPECT_EQ(seen[0], (Bytes{13, 0, 3, 15, 0, 4, 0x80, 18, 0, 4, 1}));

    // Ten 1000-byte packets: eight fit the window, then the sync request closes it.
    static std::atomic<int> callbacks{0};
    callbacks = 0;
    Bytes big(1000, 0);
    big[0] = 19;
    big[1] = 0x03;
    big[2] = 0xE8;
    on_task([&] {
        for (int i = 0; i < 10; i++) {
            rvq_ss_prepare(
                5, big.data(), 1000, [](void*) { callbacks++; }, nullptr);
        }
    });
    rvq_xpt_cback(1, RVQ_XPTCB_SENT, 0); // the first buffer has left: flush again
    ASSERT_TRUE(zjx::testing::wait_until([] { return writes_seen().size() == 2; }));
    Bytes second = writes_seen()[1];
    ASSERT_EQ(second.size(), 8u * 1000u + 3u);
    EXPECT_EQ(Bytes(second.end() - 3, second.end()), (Bytes{12, 0, 3}));
    rvq_xpt_cback(1, RVQ_XPTCB_SENT, 0);
    ASSERT_TRUE(zjx::testing::wait_until([] { return callbacks.load() == 8; }));
    EXPECT_EQ(writes_seen().size(), 2u); // nothing but control packets until the PC acks
    pc_sends({13, 0, 3});
    ASSERT_TRUE(zjx::testing::wait_until([] { return writes_seen().size() == 3; }));
    EXPECT_EQ(writes_seen()[2].size(), 2000u);

    // Queued packets vanish at disconnect and their callbacks never run.
    on_task([&] {
        rvq_ss_prepare(
            5, big.data(), 1000, [](void*) { callbacks++; }, nullptr);
    });
    rvq_xpt_cback(1, RVQ_XPTCB_DISCONNECTED, 0);
    ASSERT_TRUE(zjx::testing::wait_until([] { return has_event(RVQ_DISCONNECTED_EVT); }));
    on_task([] {});
    EXPECT_EQ(callbacks.load(), 8);
}

TEST(RvqKey, ProtocolCodesMapToLinuxKeys)
{
    const std::pair<int32_t, int32_t> cases[] = {{130, 102}, {33, 102}, {129, 158}, {15, 158},
        {132, 116}, {62, 103}, {49, 103}, {135, 111}, {60, 57}, {0, 240}, {999, 240}};
    for (const auto& [code, key] : cases) {
        EXPECT_EQ(rvq_key_to_scan_code(code), key) << code;
    }
}

} // namespace
