// The real atserviced on a pty standing for "ttyGS0": this test plays the PC on the master
// side and the PC-sync application on the FIFOs, with the identity partition, framebuffer,
// input devices, test-log device and operator-settings files simulated in a scratch
// directory. The daemon runs under the reboot watcher in its own user namespace.
#include "atservice_rig.h"
#include "zjx/base/fd.h"
#include "zjx/base/base64.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/reboot.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <thread>
#include <array>
#include <atomic>
#include <algorithm>

namespace {

constexpr int WAIT_MS = 10000;
constexpr int MODE_POLL_MS = 20;
constexpr int PORT_RETRY_MS = 100;
const std::string OK = "\r\nOK\r\n";
const std::string ERROR = "\r\nERROR\r\n";
const std::string IMEI = "356938035643809";
const std::string SOFTWARE_VERSION = "ZJK418_V10c_07";

std::string framed(const std::string& value) { return "\r\n\x02" + value + "\x03" + OK; }

// A command the PC sends and the whole answer it gets.
struct exchange {
    std::string command;
    std::string answer;
};

// Where two texts part, for a failure message: the offset and a little of each from there.
std::string where_they_part(const std::string& expected, const std::string& seen)
{
    auto parted = std::mismatch(expected.begin(), expected.end(), seen.begin(), seen.end());
    size_t at = static_cast<size_t>(parted.first - expected.begin());
    return "they part at byte " + std::to_string(at) + " of " + std::to_string(expected.size())
        + " (" + std::to_string(seen.size()) + " seen): expected \"" + expected.substr(at, 40)
        + "\", seen \"" + seen.substr(std::min(at, seen.size()), 40) + "\"";
}

std::string wrq_line(const std::vector<uint8_t>& request, const char* head = "AT+WRQ=")
{
    return head + zjx::base64_encode(request) + "\r\n";
}

std::vector<uint8_t> decode(const std::string& text)
{
    std::vector<uint8_t> bytes(zjx::base64_decoded_max(text.size()));
    zjx::Base64Decoded decoded;
    if (!zjx::base64_decode(text, bytes, zjx::Base64Form::Sextets, decoded)) {
        return {};
    }
    bytes.resize(decoded.bytes);
    return bytes;
}

class AtservicedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig_.directory = scratch_.path();
        rig_.daemon = getenv("ATSERVICED");
        rig_.preload = getenv("ZJX_DEVSIM_PRELOAD");
        std::string image(8192, '\0');
        image.replace(4096, IMEI.size() + 1, IMEI + "\n");
        image.replace(6656, SOFTWARE_VERSION.size() + 1, SOFTWARE_VERSION + "\n");
        ASSERT_TRUE(atservice_write_file(rig_.path("mmcblk0p11"), image));
        // The service's rhythm, shortened so that no case waits on it: the mode looked at every
        // MODE_POLL_MS instead of once a second, the port retried every PORT_RETRY_MS instead of
        // every 3 s.
        mkdir(rig_.path("props").c_str(), 0755);
        rig_.set_property("atservice.mode_poll_ms", std::to_string(MODE_POLL_MS));
        rig_.set_property("atservice.port_retry_ms", std::to_string(PORT_RETRY_MS));
    }

    void start()
    {
        std::string error;
        ASSERT_EQ(0, rig_.start(&error)) << error;
    }

    void TearDown() override
    {
        rig_.stop();
        if (HasFailure()) {
            printf("daemon stdout:\n%s\ndaemon stderr:\n%s\n", rig_.daemon_output().c_str(),
                atservice_read_file(rig_.path("stderr")).c_str());
        }
    }

    // Sends a command and reads until the answer ends with `end`.
    std::string ask(const std::string& command, const std::string& end = OK)
    {
        std::string seen;
        EXPECT_TRUE(rig_.send(command));
        EXPECT_TRUE(rig_.read_until(end, WAIT_MS, &seen))
            << "no answer ending as expected to " << command << ": " << seen;
        return seen;
    }

    // The WRQ payload between the echo and the final OK.
    std::string wrq_payload(const std::string& line)
    {
        std::string answer = ask(line);
        EXPECT_EQ(0u, answer.find(line)) << answer;
        if (answer.size() < line.size() + OK.size()) {
            return {};
        }
        return answer.substr(line.size(), answer.size() - line.size() - OK.size());
    }

    // The application's ends of the FIFOs (created here if the daemon has not yet).
    void open_application_fifos()
    {
        mkfifo(rig_.path("conup").c_str(), 0666);
        mkfifo(rig_.path("condn").c_str(), 0666);
        command_ = open(rig_.path("conup").c_str(), O_RDWR | O_CLOEXEC);
        answer_ = open(rig_.path("condn").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(command_, 0);
        ASSERT_GE(answer_, 0);
    }

    void close_application_fifos()
    {
        close(command_);
        close(answer_);
        command_ = answer_ = -1;
    }

    // The PC asks for an object-exchange session and the application takes it: the relay runs.
    void start_obex_session()
    {
        EXPECT_TRUE(rig_.send("AT$ZJAPP=1\r"));
        open_application_fifos();
        application_reads("obex-start");
        application_writes("response");
        std::string seen;
        ASSERT_TRUE(rig_.read_until(OK, WAIT_MS, &seen));
    }

    std::string application_reads(const std::string& until)
    {
        std::string seen;
        EXPECT_TRUE(atservice_read_fd_until(command_, until, WAIT_MS, &seen)) << seen;
        return seen;
    }

    void application_writes(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(answer_, bytes.data(), bytes.size()));
    }

    // Back in AT command mode: "AT" answered OK (the loop looks at the mode every MODE_POLL_MS).
    // When the relay ends without a word to the PC, an "AT" sent at once may still be relayed:
    // the PC repeats it, as a PC tool does.
    void expect_at_mode()
    {
        std::string seen;
        for (int attempt = 0; attempt < 5; attempt++) {
            EXPECT_TRUE(rig_.send("AT\r"));
            if (rig_.read_until(OK, 2000, &seen)) {
                EXPECT_EQ(OK, seen);
                return;
            }
        }
        ADD_FAILURE() << "not back in AT command mode: " << seen;
    }

    zjx::testing::ScratchDir scratch_{"atserviced_test"};
    atservice_rig rig_;
    int command_ = -1;
    int answer_ = -1;
};

TEST_F(AtservicedTest, AnswersTheCommandTable)
{
    start();
    rig_.set_property("gsm.sim.operator.msisdn", "+821012345678");
    const exchange table[] = {
        {"AT\r", OK}, {"at\n", OK}, {"ATI\r", ERROR}, {"At\r", ERROR}, {"atz\r", ERROR},
        {"ATZ\r", OK}, {"ATE0\r", OK}, {"ate1\r", OK},
        {"AT+CGMI\r", "\r\nZJ Electronic Inc\r\n" + OK},
        {"at+cgmi\r", "\r\nZJ Electronic Inc\r\n" + OK}, {"AT+GMM\r", "\r\nZJ-K418\r\nOK\r\n"},
        {"AT+CIMI\r", "\r\n0\r\n" + OK}, {"AT%IMEI\r", framed(IMEI)}, {"at%imei=1\r", framed(IMEI)},
        {"AT%SWV\r", framed(SOFTWARE_VERSION)}, {"at%swcv\r", framed(SOFTWARE_VERSION)},
        {"AT%CHIPSET\r", framed("IFX+OMAP")}, {"at%zjatservice\r", framed("YES")},
        {"AT%ZJANDROID\r", framed("TRUE")}, {"AT%BATT\r", framed("4")},
        {"AT%PNUM\r", framed("+821012345678")}, {"AT+FOO\r", ERROR},
        {std::string("\x00\xff\x01\x80garbage", 11), ERROR},
        {"AT+WRQ=8AA=\n", "ERROR\r\n"}, // no carriage return: no echo
    };
    for (const exchange& e : table) {
        std::string seen;
        ASSERT_TRUE(rig_.send(e.command));
        EXPECT_TRUE(rig_.read_until(e.answer, WAIT_MS, &seen)) << e.command;
        EXPECT_EQ(e.answer, seen) << e.command;
    }
    EXPECT_NE(std::string::npos,
        rig_.daemon_output().find("ERROR: fail to get the WRQ command string length"));
    rig_.set_property("gsm.baseband.imsi", "450050123456789");
    rig_.set_property("ro.product.model", "ZJ-K418S");
    EXPECT_EQ("\r\n450050123456789\r\n" + OK, ask("at+cimi\r"));
    EXPECT_EQ("\r\nZJ-K418S\r\nOK\r\n", ask("at+gmm\r", "OK\r\n"));
}

TEST_F(AtservicedTest, JudgesEachReadAloneAndSurvivesLongLines)
{
    start();
    // A command split over two writes, the second sent once the first is answered, is two
    // unknown chunks.
    EXPECT_EQ(ERROR, ask("AT+CG", ERROR));
    EXPECT_EQ(ERROR, ask("MI\r", ERROR));
    // A line holds at most 512 bytes with its line end, as one read does. A longer one, however
    // many reads it takes, gets one error and its line end is passed over with it; a command
    // behind it gets its own answer, and nothing more comes (the AT after it is answered alone).
    const exchange long_lines[] = {
        {"ATE0" + std::string(507, 'x') + "\r", OK}, // 512 bytes
        {"ATE0" + std::string(508, 'x') + "\r", ERROR},
        {"AT" + std::string(597, 'X') + "\r", ERROR},
        {wrq_line(std::vector<uint8_t>(1500, 0xF0)) + "AT+CGMI\r",
            ERROR + "\r\nZJ Electronic Inc\r\n" + OK},
    };
    for (const exchange& e : long_lines) {
        SCOPED_TRACE(e.command.size());
        EXPECT_EQ(e.answer, ask(e.command, e.answer));
        EXPECT_EQ(OK, ask("AT\r"));
    }
    // The identity partition gone: the default texts.
    unlink(rig_.path("mmcblk0p11").c_str());
    EXPECT_EQ(framed("unknown"), ask("AT%IMEI\r"));
    EXPECT_EQ(framed("ZJK418_V00a_00"), ask("AT%SWV\r"));
    // An empty record gives an empty value.
    ASSERT_TRUE(atservice_write_file(rig_.path("mmcblk0p11"), std::string(8192, '\0')));
    EXPECT_EQ(framed(""), ask("AT%IMEI\r"));
}

// A PC tool that pours its commands in without waiting: every line gets the answer it gets
// alone, in order, wherever the port's reads cut the stream. The lines mix the three line ends
// and answers of several shapes, so a lost, doubled or reordered answer shows. The PC writes as
// fast as the port takes the bytes while it reads the answers; both ends give up after
// BURST_MS.
TEST_F(AtservicedTest, AnswersEveryLineOfABurstInOrder)
{
    constexpr size_t LINES = 20000;
    constexpr int BURST_MS = 20000;
    start();
    const exchange mix[] = {
        {"AT\r", OK},
        {"ATE0\r\n", OK},
        {"AT+FOO\r", ERROR},
        {"at\n", OK},
        {"ATI\r\n", ERROR},
        {"AT+CGMI\r", "\r\nZJ Electronic Inc\r\n" + OK},
        {"AT+GMM\r\n", "\r\nZJ-K418\r\nOK\r\n"},
        {"AT%BATT\r", framed("4")},
        {"AT%CHIPSET\n", framed("IFX+OMAP")},
    };
    std::string commands;
    std::string expected;
    uint32_t state = 1;
    for (size_t i = 0; i < LINES; i++) {
        state = state * 1664525u + 1013904223u; // a fixed pseudo-random order
        const exchange& e = mix[(state >> 16) % std::size(mix)];
        commands += e.command;
        expected += e.answer;
    }
    const int flags = fcntl(rig_.master, F_GETFL);
    ASSERT_EQ(0, fcntl(rig_.master, F_SETFL, flags | O_NONBLOCK));
    std::thread pc([&] {
        zjx::WriteLimits limits;
        limits.deadline = std::chrono::milliseconds(BURST_MS);
        size_t written = 0;
        EXPECT_EQ(zjx::WriteStatus::Done,
            zjx::write_all(rig_.master, commands.data(), commands.size(), limits, &written))
            << written << " of " << commands.size() << " bytes taken";
    });
    std::string seen;
    EXPECT_TRUE(rig_.read_until(expected, BURST_MS, &seen));
    pc.join();
    EXPECT_EQ(0, fcntl(rig_.master, F_SETFL, flags));
    EXPECT_TRUE(seen == expected) << where_they_part(expected, seen);
}

TEST_F(AtservicedTest, ParkedAfterZjapp3)
{
    start();
    EXPECT_TRUE(rig_.send("AT$ZJAPP=3\r"));
    EXPECT_TRUE(rig_.send("AT\r"));
    // The loop looks at the mode every MODE_POLL_MS: 25 looks, and nothing is read any more.
    EXPECT_EQ("", rig_.read_for(25 * MODE_POLL_MS));
}

TEST_F(AtservicedTest, DownloadModeRestartsAreRecorded)
{
    start();
    EXPECT_EQ(framed("YES"), ask("AT%WDNLD\r"));
    // The test tool's download request restarts too, although it says it is not supported.
    std::string line = wrq_line({0xF0, 0x11});
    EXPECT_EQ(line + OK, ask(line));
    rig_.stop();
    ASSERT_TRUE(rig_.result.observed);
    ASSERT_EQ(2u, rig_.result.reboots.size());
    for (const auto& call : rig_.result.reboots) {
        EXPECT_EQ(LINUX_REBOOT_CMD_RESTART2, call.cmd);
        EXPECT_EQ("download", call.argument);
    }
    EXPECT_NE(std::string::npos, rig_.daemon_output().find("ERROR: Not supported.."));
}

TEST_F(AtservicedTest, RelayFirstAnswers)
{
    start();
    struct relay_case {
        const char* command;
        const char* start_word;
        const char* first_answer;
        std::string to_pc; // "" : nothing
    };
    const relay_case cases[] = {
        {"AT$ZJAPP=2\r", "ums-start", "response", OK},
        {"at$zjapp=2\r", "ums-start", "responseXYZ", OK},
        {"AT$ZJAPP=1\r", "obex-start", "response-sdcard-bad", "\r\nERROR_SDCARD_BAD\r\n"},
        {"AT$ZJAPP=2\r", "ums-start", "response-sdcard-unmounted",
            "\r\nERROR_SDCARD_UNMOUNTED\r\n"},
        {"AT$ZJAPP=1\r", "obex-start", "nonsense", ""},
    };
    for (const relay_case& c : cases) {
        SCOPED_TRACE(c.first_answer);
        EXPECT_TRUE(rig_.send(c.command));
        open_application_fifos();
        EXPECT_EQ(c.start_word, application_reads(c.start_word));
        application_writes(c.first_answer);
        if (!c.to_pc.empty()) {
            std::string seen;
            EXPECT_TRUE(rig_.read_until(c.to_pc, WAIT_MS, &seen));
            EXPECT_EQ(c.to_pc, seen);
        }
        expect_at_mode();
        close_application_fifos();
    }
}

// The application has its start word to itself for 300 ms before the relay opens the answer
// FIFO: an answer already waiting there reaches the PC no sooner than 300 ms after the PC's
// command, and, in the quickest of three relays, not much later than 300 ms after the start
// word could be read.
TEST_F(AtservicedTest, StartWordStandsAloneFor300Ms)
{
    constexpr int64_t SETTLE_MS = 300;
    constexpr int64_t PASS_ON_MS = 50; // the relay's own time to pass the answer on, at most
    start();
    open_application_fifos();
    int64_t quickest = INT64_MAX;
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        application_writes("response");
        const int64_t sent = atservice_now_ms();
        EXPECT_TRUE(rig_.send("AT$ZJAPP=2\r"));
        EXPECT_EQ("ums-start", application_reads("ums-start"));
        const int64_t word_read = atservice_now_ms();
        std::string seen;
        EXPECT_TRUE(rig_.read_until(OK, WAIT_MS, &seen)) << seen;
        const int64_t answered = atservice_now_ms();
        EXPECT_GE(answered - sent, SETTLE_MS);
        quickest = std::min(quickest, answered - word_read);
        expect_at_mode();
    }
    EXPECT_LT(quickest, SETTLE_MS + PASS_ON_MS);
    close_application_fifos();
}

TEST_F(AtservicedTest, ObexSessionRelaysBothWaysUntilObexStop)
{
    start();
    ASSERT_NO_FATAL_FAILURE(start_obex_session());
    std::string seen;
    // PC to application, binary bytes included.
    const std::string connect("\x80\x00\x07\x10\x00\x20\x00", 7);
    EXPECT_TRUE(rig_.send(connect));
    EXPECT_EQ(connect, application_reads(connect));
    // "AT" lines are PC data now, not commands.
    EXPECT_TRUE(rig_.send("AT\r"));
    EXPECT_EQ("AT\r", application_reads("AT\r"));
    // Application to PC, a stop word inside a chunk included.
    const std::string reply("\xA0\x00\x07\x10\x00xxobex-stop", 16);
    application_writes(reply);
    seen.clear();
    EXPECT_TRUE(rig_.read_until(reply, WAIT_MS, &seen));
    EXPECT_EQ(reply, seen);
    // The application goes away for a while: PC bytes wait in the FIFO, nothing breaks.
    close_application_fifos();
    EXPECT_TRUE(rig_.send("while away"));
    open_application_fifos();
    EXPECT_EQ("while away", application_reads("while away"));
    application_writes("obex-stop and more");
    expect_at_mode();
    close_application_fifos();
}

TEST_F(AtservicedTest, ApplicationThatStopsReadingDoesNotHoldThePort)
{
    start();
    ASSERT_NO_FATAL_FAILURE(start_obex_session());
    // The application stops reading while the PC sends more than the FIFO holds (64 KiB).
    // The relay's writes of up to one chunk share the FIFO's pages only while they fit, so a
    // full FIFO holds between half and all of its size, depending on how the port cut the
    // bytes; past half of it, the relay is filling the FIFO and will have to wait for room.
    std::thread pc([this] { EXPECT_TRUE(rig_.send(std::string(160 * 1024, 'd'))); });
    int queued = 0;
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] { return ioctl(command_, FIONREAD, &queued) != 0 || queued >= 32 * 1024; },
        std::chrono::milliseconds(WAIT_MS)));
    EXPECT_GE(queued, 32 * 1024);
    // The relay waits for room in the FIFO; the application's "obex-stop" still ends it.
    application_writes("obex-stop");
    // The rest of the PC's bytes are read as (unknown) commands, then AT is answered again.
    std::string answers;
    bool back = false;
    for (int attempt = 0; attempt < 10 && !back; attempt++) {
        EXPECT_TRUE(rig_.send("AT\r"));
        back = rig_.read_until("\r\nOK\r\n", 3000, &answers);
    }
    pc.join();
    EXPECT_TRUE(back);
    EXPECT_EQ(std::string::npos, answers.find_first_not_of("\r\nERROROK"))
        << answers.substr(0, 200);
    close(answer_);
    answer_ = -1;
}

// The application streams into its answer FIFO during a session while the PC reads all of it
// or nothing. A PC that reads gets every byte in order. A PC that never reads holds the
// application no longer than the relay's PC stall bound (PC_STALL_MS here): each of the
// application's writes finds room within APPLICATION_ROOM_MS, the PC's bytes still reach the
// application, "obex-stop" ends the session and the PC, once it reads again, finds only the
// start of the stream before AT command mode answers. The stalled session comes first, so the
// next one shows that nothing of it is left over; in that one the PC still has bytes to take
// when the stop comes, and gets them.
TEST_F(AtservicedTest, ApplicationStreamsWhetherOrNotThePcReads)
{
    constexpr int PC_STALL_MS = 500;
    constexpr int APPLICATION_ROOM_MS = 5000;
    rig_.set_property("atservice.pc_stall_ms", std::to_string(PC_STALL_MS));
    start();
    // More than the answer FIFO, the port and the relay hold together.
    std::string stream(320 * 1024, '\0');
    for (size_t i = 0; i < stream.size(); i++) {
        stream[i] = static_cast<char>(i % 251);
    }
    for (bool pc_reads : {false, true}) {
        SCOPED_TRACE(pc_reads ? "the PC reads" : "the PC never reads");
        ASSERT_NO_FATAL_FAILURE(start_obex_session());
        std::string received;
        std::thread pc;
        std::atomic<bool> stop_written{false};
        if (pc_reads) {
            // The PC leaves the stream's last 24 KiB (more than the port holds, less than the
            // port and the relay together) until the stop is written, as the application's
            // last answer and its stop come together.
            pc = std::thread([&] {
                EXPECT_TRUE(rig_.read_until(
                    stream.substr(0, stream.size() - 24 * 1024), WAIT_MS, &received));
                EXPECT_TRUE(zjx::testing::wait_until(
                    [&] { return stop_written.load(); }, std::chrono::milliseconds(WAIT_MS)));
                EXPECT_TRUE(rig_.read_until(stream, WAIT_MS, &received));
            });
        }
        EXPECT_EQ(0, fcntl(answer_, F_SETFL, O_NONBLOCK));
        size_t put = 0;
        while (put < stream.size() && zjx::wait_fd(answer_, APPLICATION_ROOM_MS, true) == 1) {
            ssize_t wrote
                = write(answer_, stream.data() + put, std::min<size_t>(4096, stream.size() - put));
            if (wrote < 0 && errno != EAGAIN) {
                break;
            }
            put += wrote > 0 ? static_cast<size_t>(wrote) : 0;
        }
        const bool all_put = put == stream.size();
        EXPECT_TRUE(all_put) << "the application found no room within " << APPLICATION_ROOM_MS
                             << " ms after " << put << " bytes";
        if (all_put) {
            // The PC's side of the relay is served meanwhile.
            EXPECT_TRUE(rig_.send("ping"));
            EXPECT_EQ("ping", application_reads("ping"));
            // The stop comes alone, once the relay has read everything before it; a PC that
            // reads may still be owed bytes then.
            int queued = -1;
            EXPECT_TRUE(zjx::testing::wait_until(
                [&] { return ioctl(answer_, FIONREAD, &queued) != 0 || queued == 0; },
                std::chrono::milliseconds(APPLICATION_ROOM_MS)))
                << queued << " bytes left in the answer FIFO";
            EXPECT_EQ(1, zjx::wait_fd(answer_, APPLICATION_ROOM_MS, true));
            application_writes("obex-stop");
        }
        stop_written = true;
        if (pc.joinable()) {
            pc.join();
        }
        ASSERT_TRUE(all_put);
        if (pc_reads) {
            EXPECT_EQ(stream.size(), received.size());
            EXPECT_TRUE(received == stream) << "the PC's bytes differ from the stream";
        } else {
            // What the port held when the PC stopped reading, and nothing after it.
            received = rig_.read_for(500);
            EXPECT_LT(received.size(), stream.size());
            EXPECT_TRUE(received == stream.substr(0, received.size()))
                << "not the stream's start: " << received.size() << " bytes";
        }
        expect_at_mode();
        close_application_fifos();
    }
}

TEST_F(AtservicedTest, CablePulledDuringSessionAndInCommandMode)
{
    start();
    ASSERT_NO_FATAL_FAILURE(start_obex_session());
    std::string error;
    ASSERT_EQ(0, rig_.replug(&error)) << error;
    EXPECT_EQ("device-error", application_reads("device-error"));
    ASSERT_TRUE(rig_.wait_port_open(WAIT_MS));
    expect_at_mode();
    close_application_fifos();
    // In command mode: a read error, a pause of PORT_RETRY_MS, and the port is opened again.
    ASSERT_EQ(0, rig_.replug(&error)) << error;
    ASSERT_TRUE(rig_.wait_port_open(WAIT_MS));
    expect_at_mode();
}

TEST_F(AtservicedTest, WrqRepliesAndRefusals)
{
    start();
    struct wrq_case {
        std::string line;
        std::string payload; // between the echo and the final OK
    };
    auto base64 = [](std::vector<uint8_t> record) { return zjx::base64_encode(record); };
    const wrq_case cases[] = {
        {wrq_line({0xF0, 0x00}), base64({0xF0, 0x00, 0x00, 0xE0, 0x01, 0x20, 0x03, 0x20})},
        {wrq_line({0xF0, 0x00}, "at+wrq  ="),
            base64({0xF0, 0x00, 0x00, 0xE0, 0x01, 0x20, 0x03, 0x20})},
        {wrq_line({0xF0, 0x22}), base64({0xF0, 0x22, 0, 0, 0, 0})},
        {wrq_line({0xF1, 0x00}), "ERROR"}, {wrq_line({0xF0}), "ERROR"},
        {wrq_line({0xF0, 0x99}), "ERROR"}, {wrq_line({0xF0, 0x21}), "ERROR"},
        {wrq_line({0xF0, 0x08}), "ERROR"}, {"AT+WRQ 8AA\r\n", "ERROR"},
        {"AT+WRQ=8AA=\r\r\n", base64({0xF0, 0x00, 0x00, 0xE0, 0x01, 0x20, 0x03, 0x20})},
        {wrq_line({0xF0, 0x07, 0x05, 0, 0, 0}), base64({0xF0, 0x07, 0, 0, 0, 0})},
        {wrq_line({0xF0, 0x07}), "ERROR"},
        {wrq_line({0xF0, 0x04, 0, 2, 100, 0, 200}), ""},       // 7-byte touch: empty payload
        {wrq_line({0xF0, 0x04, 0, 2, 100, 0, 200, 0, 0}), ""}, // 9 bytes: refused the same way
    };
    for (const wrq_case& c : cases) {
        EXPECT_EQ(c.payload, wrq_payload(c.line)) << c.line;
    }
    rig_.set_property("gsm.baseband.imei", IMEI);
    std::vector<uint8_t> identity = decode(wrq_payload(wrq_line({0xF0, 0x20})));
    ASSERT_EQ(88u, identity.size());
    EXPECT_EQ(IMEI, std::string(identity.begin() + 56, identity.begin() + 71));
    std::string output = rig_.daemon_output();
    EXPECT_NE(std::string::npos, output.find("ERROR: Invalid Parameter.."));
    EXPECT_NE(std::string::npos, output.find("ERROR: DO NOT CALLED: Not supported.."));
}

TEST_F(AtservicedTest, ForwardsKernelLogRecordsWhileMasked)
{
    start();
    auto base64 = [](std::vector<uint8_t> record) { return zjx::base64_encode(record); };
    EXPECT_EQ(base64({0xF0, 0x07, 1, 0, 0, 0}), wrq_payload(wrq_line({0xF0, 0x07, 1, 0, 0, 0})));
    int device = open(rig_.path("uvdlog").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(device, 0);
    // A key event (Linux 158, back) and a touch event, each five little-endian words.
    const uint32_t events[2][5] = {{1, 0x01020304, 1, 158, 0}, {2, 7, 1, 300, 500}};
    ASSERT_EQ(40, write(device, events, sizeof(events)));
    std::string expected
        = base64({0xF0, 0x08, 1, 18, 0, 4, 3, 2, 1, 0, 0, 0, 0, 1, 94, 0, 0, 0, 0, 0, 0, 0, 0}) + OK
        + base64({0xF0, 0x08, 2, 22, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x2C, 0x01, 0xF4, 0x01, 0, 0,
            0, 0, 0, 0, 0, 0})
        + OK;
    std::string seen;
    EXPECT_TRUE(rig_.read_until(expected, WAIT_MS, &seen));
    EXPECT_EQ(expected, seen);
    // Mask 0 stops the forwarding: a record written later stays unread in the device.
    EXPECT_EQ(base64({0xF0, 0x07, 0, 0, 0, 0}), wrq_payload(wrq_line({0xF0, 0x07, 0, 0, 0, 0})));
    ASSERT_EQ(20, write(device, events[0], 20));
    EXPECT_EQ(OK, ask("AT\r"));
    char left[20];
    ASSERT_EQ(20, read(device, left, sizeof(left)));
    close(device);
}

// Framebuffer pixel bytes 0-3 at (x, y) of the test pattern.
uint8_t pattern_byte(int x, int y, int byte)
{
    switch (byte) {
    case 0:
        return static_cast<uint8_t>(x);
    case 1:
        return static_cast<uint8_t>(y * 3);
    case 2:
        return static_cast<uint8_t>(x + y);
    default:
        return 0x80;
    }
}

class ScreenCaptureTest : public AtservicedTest {
protected:
    void write_screen()
    {
        std::string screen(480 * 800 * 4, '\0');
        for (int y = 0; y < 800; y++) {
            for (int x = 0; x < 480; x++) {
                for (int b = 0; b < 4; b++) {
                    screen[(static_cast<size_t>(y) * 480 + x) * 4 + b]
                        = static_cast<char>(pattern_byte(x, y, b));
                }
            }
        }
        ASSERT_TRUE(atservice_write_file(rig_.path("fb0"), screen));
    }

    // The decoded capture reply for a request (x, y, width, height, mode, threshold).
    std::vector<uint8_t> capture(
        int16_t x, int16_t y, int16_t width, int16_t height, uint8_t mode, uint8_t threshold)
    {
        std::vector<uint8_t> request = {0xF0, 0x01, 0};
        for (int16_t value : {x, y, width, height}) {
            request.push_back(static_cast<uint8_t>(value));
            request.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
        }
        request.insert(request.end(), {0, mode, 0x5A, 0xA5, threshold});
        return decode(wrq_payload(wrq_line(request)));
    }

    static uint32_t data_length(const std::vector<uint8_t>& reply)
    {
        return reply.size() < 16
            ? 0xFFFFFFFF
            : reply[12] | reply[13] << 8 | reply[14] << 16 | uint32_t{reply[15]} << 24;
    }
};

TEST_F(ScreenCaptureTest, RgbFullScreenAndBitmapFile)
{
    write_screen();
    start();
    std::vector<uint8_t> reply = capture(0, 0, 0, 0, 0, 0);
    ASSERT_EQ(16u + 768000u, reply.size());
    EXPECT_EQ(
        (std::vector<uint8_t>{0xF0, 0x01, 0x00, 0xE0, 0x01, 0x20, 0x03, 16, 0, 0x5A, 0xA5, 0}),
        std::vector<uint8_t>(reply.begin(), reply.begin() + 12));
    EXPECT_EQ(768000u, data_length(reply));
    size_t mismatches = 0;
    for (int y = 0; y < 800; y++) {
        for (int x = 0; x < 480; x++) {
            uint16_t expected = static_cast<uint16_t>((pattern_byte(x, y, 2) >> 3) << 11
                | (pattern_byte(x, y, 1) >> 2) << 5 | pattern_byte(x, y, 0) >> 3);
            size_t at = 16 + (static_cast<size_t>(y) * 480 + x) * 2;
            mismatches += (reply[at] | reply[at + 1] << 8) != expected;
        }
    }
    EXPECT_EQ(0u, mismatches);
    std::string bitmap = atservice_read_file(rig_.path("uvd.bmp"));
    ASSERT_EQ(54u + 768000u, bitmap.size());
    EXPECT_EQ("BM", bitmap.substr(0, 2));
    EXPECT_TRUE(std::equal(bitmap.begin() + 54, bitmap.end(), reply.begin() + 16,
        [](char file, uint8_t sent) { return static_cast<uint8_t>(file) == sent; }));
    struct stat status { };
    ASSERT_EQ(0, stat(rig_.path("uvd.bmp").c_str(), &status));
    EXPECT_EQ(0444u, status.st_mode & 0777);
    EXPECT_NE(
        std::string::npos, rig_.daemon_output().find("[UVD] bmp written, count = 768054 bytes"));
}

TEST_F(ScreenCaptureTest, BlackAndWhiteRoundingAndRefusedRectangles)
{
    write_screen();
    start();
    // 100 pixels wide: 16 bytes a row, first pixel in the top bit.
    const int x0 = 10, y0 = 20, threshold = 100;
    std::vector<uint8_t> reply = capture(x0, y0, 100, 8, 1, threshold);
    ASSERT_EQ(16u + 128u, reply.size());
    EXPECT_EQ(100, reply[3] | reply[4] << 8);
    EXPECT_EQ(1, reply[7]);
    EXPECT_EQ(128u, data_length(reply));
    size_t mismatches = 0;
    for (int row = 0; row < 8; row++) {
        for (int column = 0; column < 128; column++) {
            int x = x0 + column, y = y0 + row;
            bool lit = column < 100
                && (77 * pattern_byte(x, y, 1) + 150 * pattern_byte(x, y, 2)
                       + 29 * pattern_byte(x, y, 3))
                        / 256
                    >= threshold;
            bool bit = (reply[16 + row * 16 + column / 8] >> (7 - column % 8)) & 1;
            mismatches += lit != bit;
        }
    }
    EXPECT_EQ(0u, mismatches);
    // Width 7 is captured 4 wide; height -7 is the whole height.
    reply = capture(0, 0, 7, -7, 0, 0);
    EXPECT_EQ(4, reply[3] | reply[4] << 8);
    EXPECT_EQ(4u * 800u * 2u, data_length(reply));
    EXPECT_EQ(16u + 4u * 800u * 2u, reply.size());
    // A rectangle reaching beyond the screen is refused: the header with no data.
    for (auto [x, y, w, h] :
        {std::array<int16_t, 4>{400, 0, 100, 4}, {-4, 0, 8, 8}, {0, 797, 8, 8}}) {
        reply = capture(x, y, w, h, 0, 0);
        ASSERT_EQ(16u, reply.size()) << x << "," << y;
        EXPECT_EQ(0u, data_length(reply));
    }
}

TEST_F(ScreenCaptureTest, DarkDisplayReadsBlack)
{
    write_screen();
    rig_.framebuffer_geometry = "480x800x32,backlight=0";
    start();
    std::vector<uint8_t> reply = capture(0, 0, 8, 4, 0, 0);
    ASSERT_EQ(16u + 64u, reply.size());
    EXPECT_EQ(std::vector<uint8_t>(64, 0), std::vector<uint8_t>(reply.begin() + 16, reply.end()));
}

TEST_F(ScreenCaptureTest, SixteenBitScreenGivesNoData)
{
    ASSERT_TRUE(atservice_write_file(rig_.path("fb0"), std::string(480 * 800 * 2, '\x7f')));
    rig_.framebuffer_geometry = "480x800x16";
    start();
    std::vector<uint8_t> reply = capture(0, 0, 0, 0, 0, 0);
    ASSERT_EQ(16u, reply.size());
    EXPECT_EQ(480, reply[3] | reply[4] << 8);
    EXPECT_EQ(800, reply[5] | reply[6] << 8);
    EXPECT_EQ(0u, data_length(reply));
}

// The events a device file recorded, as (type, code, value) triples.
std::vector<std::array<int32_t, 3>> recorded_events(const std::string& path)
{
    std::string bytes = atservice_read_file(path);
    std::vector<std::array<int32_t, 3>> events;
    for (size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        auto u8
            = [&bytes](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
        EXPECT_EQ(0u,
            u8(at) | u8(at + 1) | u8(at + 2) | u8(at + 3) | u8(at + 4) | u8(at + 5) | u8(at + 6)
                | u8(at + 7));
        events.push_back({static_cast<int32_t>(u8(at + 8) | u8(at + 9) << 8),
            static_cast<int32_t>(u8(at + 10) | u8(at + 11) << 8),
            static_cast<int32_t>(
                u8(at + 12) | u8(at + 13) << 8 | u8(at + 14) << 16 | u8(at + 15) << 24)});
    }
    EXPECT_EQ(0u, bytes.size() % 16);
    return events;
}

using event_list = std::vector<std::array<int32_t, 3>>;

event_list touch_report(int32_t x, int32_t y)
{
    return {{3, 48, 4}, {3, 53, x}, {3, 54, y}, {0, 2, 0}, {0, 2, 0}, {0, 0, 0}};
}

TEST_F(AtservicedTest, InjectsKeysAndTouches)
{
    start();
    auto base64 = [](std::vector<uint8_t> record) { return zjx::base64_encode(record); };
    // Key press: power down and up on event1; an unknown key sends nothing but still answers.
    EXPECT_EQ(base64({0xF0, 0x35, 69}), wrq_payload(wrq_line({0xF0, 0x35, 69})));
    EXPECT_EQ(base64({0xF0, 0x35, 1}), wrq_payload(wrq_line({0xF0, 0x35, 1})));
    EXPECT_EQ((event_list{{1, 116, 1}, {0, 0, 0}, {1, 116, 0}, {0, 0, 0}}),
        recorded_events(rig_.path("event1")));
    // Key transition: the power key goes to event3, others to event1.
    EXPECT_EQ(base64({0xF0, 0x33, 1, 69}), wrq_payload(wrq_line({0xF0, 0x33, 1, 69})));
    EXPECT_EQ(base64({0xF0, 0x33, 0, 94}), wrq_payload(wrq_line({0xF0, 0x33, 0, 94})));
    EXPECT_EQ((event_list{{1, 116, 1}, {0, 0, 0}}), recorded_events(rig_.path("event3")));
    EXPECT_EQ((event_list{{1, 116, 1}, {0, 0, 0}, {1, 116, 0}, {0, 0, 0}, {1, 158, 0}, {0, 0, 0}}),
        recorded_events(rig_.path("event1")));

    // Touch: a tap at (100, 200), a touch at (100, 100) and a move by (10, -10), in panel units.
    const std::vector<uint8_t> tap = {0xF0, 0x04, 0, 2, 100, 0, 200, 0};
    EXPECT_EQ(base64(tap), wrq_payload(wrq_line(tap)));
    wrq_payload(wrq_line({0xF0, 0x04, 0, 0, 100, 0, 100, 0}));
    wrq_payload(wrq_line({0xF0, 0x04, 0, 1, 10, 0, 0xF6, 0xFF}));
    event_list expected = touch_report(216, 432);
    expected.insert(expected.end(), {{0, 2, 0}, {0, 0, 0}});
    for (const auto& event : touch_report(216, 216))
        expected.push_back(event);
    for (const auto& event : touch_report(237, 195))
        expected.push_back(event);
    EXPECT_EQ(expected, recorded_events(rig_.path("event2")));

    // No key device: one zero byte as payload and nothing sent.
    unlink(rig_.path("event1").c_str());
    EXPECT_EQ(std::string(1, '\0'), wrq_payload(wrq_line({0xF0, 0x35, 69})));
    EXPECT_EQ(
        std::string::npos, atservice_read_file(rig_.path("stderr")).find("write event failed"));
}

class FlexQueryTest : public AtservicedTest {
protected:
    void SetUp() override
    {
        AtservicedTest::SetUp();
        const std::string script
            = "CREATE TABLE flexdata(name TEXT, value TEXT);"
              "INSERT INTO flexdata VALUES('other', '3'), ('operatorkey', '12');"
              "CREATE TABLE flexoperator(MCC INTEGER, MNC TEXT, operatorkey TEXT);"
              "INSERT INTO flexoperator VALUES(450, '08', '9'), (450, '05', '7'), (450, '05', '8');"
              "CREATE TABLE flexinfo(operator_index INTEGER, flex_name TEXT, user_values TEXT);"
              "INSERT INTO flexinfo VALUES(12, 'CallWaiting', 'on'), (7, 'CallWaiting', 'off'),"
              "  (7, 'Empty', ''), (12, 'Quote''s', 'quoted');";
        // The daemon runs the same program as the phone's "/system/xbin/sqlite3".
        ZJX_REQUIRE_TOOL(sqlite3, "/usr/bin/sqlite3", "sqlite3");
        std::string command = sqlite3 + " '" + rig_.path("flex.db") + "' \"" + script + "\"";
        ASSERT_EQ(0, system(command.c_str()));
    }

    std::string query(const std::string& name)
    {
        std::vector<uint8_t> request = {0xF0, 0x50};
        request.insert(request.end(), name.begin(), name.end());
        return wrq_payload(wrq_line(request));
    }
};

TEST_F(FlexQueryTest, OperatorFromAutoProfileOrCodes)
{
    ASSERT_TRUE(atservice_write_file(rig_.path("flex.xml"), "FLEX_AUTOPROFILE = \"true\"\n"));
    start();
    EXPECT_EQ("on", query("CallWaiting"));
    EXPECT_EQ("quoted", query("Quote's")); // looked up literally
    // Text that would change a spliced statement finds nothing.
    EXPECT_EQ("ERROR", query("x' OR '1'='1"));
    EXPECT_EQ("ERROR", query("CallWaiting' --"));
    EXPECT_EQ("ERROR", query("Unknown"));

    // A named operator: the first flexoperator row of the profile's MCC and MNC.
    ASSERT_TRUE(atservice_write_file(rig_.path("flex.xml"),
        "FLEX_OPERATOR_CODE = \"SKT\"\r\nFLEX_MCC_CODE = \"450\"\r\nFLEX_MNC_CODE = \"05\"\r\n"));
    EXPECT_EQ("off", query("CallWaiting"));
    EXPECT_EQ("ERROR", query("Empty"));
    // MCC and MNC values that would change a spliced statement find nothing.
    ASSERT_TRUE(atservice_write_file(rig_.path("flex.xml"),
        "FLEX_OPERATOR_CODE = \"SKT\"\nFLEX_MCC_CODE = \"1 OR 1\"\nFLEX_MNC_CODE = \"05' OR "
        "''='\"\n"));
    EXPECT_EQ("ERROR", query("CallWaiting"));
    // No MNC, or no profile at all: an empty payload.
    ASSERT_TRUE(atservice_write_file(
        rig_.path("flex.xml"), "FLEX_OPERATOR_CODE = \"SKT\"\nFLEX_MCC_CODE = \"450\"\n"));
    EXPECT_EQ("", query("CallWaiting"));
    unlink(rig_.path("flex.xml").c_str());
    EXPECT_EQ("", query("CallWaiting"));
    EXPECT_NE(std::string::npos, rig_.daemon_output().find("read data fail"));
}

} // namespace
