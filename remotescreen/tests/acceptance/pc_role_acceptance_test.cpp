// Acceptance: the PC role of the installed libzjrvqs-jni (out/lib), loaded into this process as a
// PC application loads it, talking to the phone as the phone runs: the same library in a real JVM
// driven by the service (com.zjx.rvq.RVQPhone), the installed zjrvqd bridging the USB gadget
// serial port (the slave of one pty) and capturing a simulated framebuffer drawn by Pillow. The
// PC's serial device is the slave of a second pty; this test relays the two masters like a cable
// and keeps every byte that crosses it. Each request is checked on the line, its answer at the
// PC (events, the decoded screen against Pillow's view of the picture, files on both disks) and
// its effect on the phone (the service's callbacks, the key device).
#include "pc_events.h"
#include "rvq_core.h"

#include "sim_process.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::string;
constexpr auto WAIT = std::chrono::seconds(8);
constexpr char PASSWORD[] = "pc-link"; // the test service's password

Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

Bytes frame(const Bytes& packet)
{
    return bytes({0xFE, static_cast<int>((packet.size() + 3) >> 8),
               static_cast<int>((packet.size() + 3) & 0xFF)})
        + packet;
}

Bytes utf16be(const std::string& text)
{
    Bytes out;
    for (char c : text) {
        out += bytes({0, c});
    }
    return out;
}

std::string hex(const Bytes& data)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The entries of the installed library this PC application calls, looked up by name.
#define ENTRY(name) decltype(&::name) name = find<decltype(::name)>(#name)
struct Library {
    explicit Library(const std::string& path) : lib(path) { }
    template <typename F> F* find(const char* name)
    {
        F* entry = lib.get<F>(name);
        if (entry == nullptr) {
            missing += std::string(" ") + name;
        }
        return entry;
    }
    zjx::testing::InstalledLibrary lib;
    std::string missing; // the entries the library does not export
    ENTRY(RVQ_Initialize);
    ENTRY(RVQ_Terminate);
    ENTRY(rvq_get_role);
    ENTRY(rvq_set_role);
    ENTRY(RVQ_ConnectService);
    ENTRY(RVQ_DisconnectService);
    ENTRY(RVQ_PutKey);
    ENTRY(RVQ_StartStream);
    ENTRY(RVQ_StopStream);
    ENTRY(RVQ_PutTouch);
    ENTRY(RVQ_PutChar);
    ENTRY(RVQ_Ftp_Put);
    ENTRY(RVQ_Ftp_Get);
    ENTRY(RVQ_Ftp_Cancel);
    ENTRY(RVQ_ContextProbe);
    ENTRY(RVQ_Swivel);
    ENTRY(RVQ_GetModel);
    ENTRY(RVQ_Ftp_GetSkin);
    ENTRY(RVQ_GetResolution);
    ENTRY(RVQ_GetSourceImage);
    ENTRY(RVQ_GetCurrentTransport);
    ENTRY(RVQ_MEM_Init);
    ENTRY(RVQ_MEM_Alloc);
    ENTRY(RVQ_MEM_Free);
};
#undef ENTRY

using Event = PcEvent;

std::mutex event_lock;
std::condition_variable event_wake;
std::vector<Event> events;
Library* library = nullptr;
Bytes screen; // the PC-role image when the last decoded frame arrived

void on_event(int32_t number, void* record)
{
    Event e = copy_pc_event(number, record);
    const uint8_t* pixels = library->RVQ_GetSourceImage();
    if (number == RVQ_FRAME_EVT && pc_event_as<RvqPcFrame>(e).decoded == 1 && pixels != nullptr) {
        int32_t width = 0, height = 0;
        library->RVQ_GetResolution(&width, &height);
        std::lock_guard<std::mutex> hold(event_lock);
        screen.assign(
            reinterpret_cast<const char*>(pixels), static_cast<size_t>(width) * height * 3 / 2);
    }
    std::lock_guard<std::mutex> hold(event_lock);
    events.push_back(std::move(e));
    event_wake.notify_all();
}

std::optional<Event> take_event(int32_t number)
{
    std::unique_lock<std::mutex> hold(event_lock);
    std::optional<Event> found;
    event_wake.wait_for(hold, WAIT, [&] {
        for (auto it = events.begin(); it != events.end(); ++it) {
            if (it->number == number) {
                found = *it;
                events.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

template <typename T> T as(const Event& e) { return pc_event_as<T>(e); }

Bytes text(const Event& e) { return Bytes(e.record.begin(), e.record.end()); }

std::u16string text_of(const uint16_t* units) { return reinterpret_cast<const char16_t*>(units); }

// The cable between the phone's port and the PC's: both directions copied and kept.
class Cable {
public:
    Cable(int phone, int pc) : phone_(phone), pc_(pc), task_([this] { run(); }) { }
    ~Cable()
    {
        stop_ = true;
        task_.join();
    }
    // What crossed so far, one direction.
    Bytes to_phone() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return to_phone_;
    }
    Bytes to_pc() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return to_pc_;
    }
    // Waits until the direction holds what after position from.
    bool carried_to_phone(const Bytes& what, size_t from) const
    {
        return zjx::testing::wait_until(
            [&] { return to_phone().find(what, from) != Bytes::npos; }, WAIT);
    }
    bool carried_to_pc(const Bytes& what, size_t from) const
    {
        return zjx::testing::wait_until(
            [&] { return to_pc().find(what, from) != Bytes::npos; }, WAIT);
    }

private:
    void run()
    {
        char chunk[4096];
        while (!stop_) {
            pollfd ready[2] = {{phone_, POLLIN, 0}, {pc_, POLLIN, 0}};
            if (poll(ready, 2, 50) <= 0) {
                continue;
            }
            for (int side = 0; side < 2; side++) {
                if ((ready[side].revents & POLLIN) == 0) {
                    continue;
                }
                ssize_t n = read(ready[side].fd, chunk, sizeof(chunk));
                if (n <= 0) {
                    continue;
                }
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    (side == 0 ? to_pc_ : to_phone_).append(chunk, static_cast<size_t>(n));
                }
                int to = side == 0 ? pc_ : phone_;
                for (ssize_t done = 0; done < n;) {
                    ssize_t w = write(to, chunk + done, static_cast<size_t>(n - done));
                    if (w <= 0) {
                        break;
                    }
                    done += w;
                }
            }
        }
    }

    int phone_, pc_;
    mutable std::mutex lock_;
    Bytes to_phone_, to_pc_;
    std::atomic<bool> stop_{false};
    std::thread task_;
};

// Lines the phone's service prints, kept as they come.
class PhoneOutput {
public:
    explicit PhoneOutput(int fd) : task_([this, fd] { run(fd); }) { }
    ~PhoneOutput() { task_.join(); }
    bool saw(const std::string& prefix)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return wake_.wait_for(hold, WAIT, [&] {
            for (const std::string& line : lines_) {
                if (line.rfind(prefix, 0) == 0) {
                    return true;
                }
            }
            return false;
        });
    }
    size_t count(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    bool saw_count(const std::string& line, size_t n)
    {
        return zjx::testing::wait_until([&] { return count(line) >= n; }, WAIT);
    }

private:
    void run(int fd)
    {
        std::string held;
        char chunk[1024];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
            held.append(chunk, static_cast<size_t>(n));
            size_t end;
            while ((end = held.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> hold(lock_);
                lines_.push_back(held.substr(0, end));
                held.erase(0, end + 1);
                wake_.notify_all();
            }
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::string> lines_;
    std::thread task_;
};

class PcRoleAcceptance : public ::testing::Test {
protected:
    // The phone, the bridge and the PC application, made once for all the cases (the first case's
    // set-up); a failure here fails each case.
    static void start()
    {
        ZJX_REQUIRE_INSTALLED(jni, "lib/libzjrvqs-jni.so");
        ZJX_REQUIRE_INSTALLED(daemon, "bin/zjrvqd");
        ZJX_REQUIRE_INSTALLED(preload, "sim/libzjx_devsim.so");
        ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3 (with python3-pil)");
        const char* java = getenv("RVQ_JAVA");
        const char* classes = getenv("RVQ_PHONE_CLASSES");
        const char* source = getenv("ZJX_SOURCE_DIR");
        ASSERT_TRUE(java != nullptr && classes != nullptr && source != nullptr);
        s_ = new Shared;
        Shared& s = *s_;
        ASSERT_TRUE(s.phone_port.ok() && s.pc_port.ok()) << "no pseudo-terminals";
        s.python = python;
        s.script = std::string(source) + "/remotescreen/tests/acceptance/rvq_screen.py";
        s.png = s.scratch.file("screen.png");
        ASSERT_EQ(zjx::testing::command_output(s.python + " " + s.script + " make " + s.png + " "
                      + s.scratch.file("fb.raw")),
            "");
        s.sockets = s.scratch.path() + "/zjrvq";
        s.files = s.scratch.path() + "/transfer";
        s.keys = s.scratch.file("uinput.raw");
        ASSERT_EQ(mkdir(s.sockets.c_str(), 0700), 0);
        std::ofstream(s.keys).close();

        sim_process_options bridge;
        bridge.argv = {daemon};
        bridge.environment = {"LD_PRELOAD=" + preload,
            "ZJX_DEVSIM=/dev/graphics/fb0=fb:480x800x32:" + s.scratch.file("fb.raw")
                + ";/dev/ttyGS1=file:" + s.phone_port.slave_path(),
            "ZJRVQ_SOCKET_DIR=" + s.sockets};
        ASSERT_EQ(sim_process_start(bridge, &s.daemon), 0);
        s.drain = std::thread([fd = s.daemon.stderr_fd, out = s.daemon.stdout_fd] {
            char buffer[4096];
            pollfd both[2] = {{fd, POLLIN, 0}, {out, POLLIN, 0}};
            while (poll(both, 2, -1) > 0) {
                bool any = false;
                for (pollfd& p : both) {
                    if ((p.revents & (POLLIN | POLLHUP)) != 0) {
                        any = read(p.fd, buffer, sizeof(buffer)) > 0 || any;
                    }
                }
                if (!any) {
                    break;
                }
            }
        });
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] {
                termios line{};
                struct stat info { };
                return stat((s.sockets + "/ipc_diag").c_str(), &info) == 0
                    && tcgetattr(s.phone_port.slave(), &line) == 0 && (line.c_cflag & CRTSCTS) != 0;
            },
            WAIT))
            << "zjrvqd did not open its port";

        // The phone's service, ended by closing its command pipe.
        s.commands = s.scratch.file("phone.commands");
        ASSERT_EQ(mkfifo(s.commands.c_str(), 0600), 0);
        sim_process_options phone;
        phone.argv = {java, "-Xss2m", "-Xshare:off",
            "-Djava.library.path=" + jni.substr(0, jni.rfind('/')), "-cp", classes,
            "com.zjx.rvq.RVQPhone", s.commands};
        phone.environment = {"ZJRVQ_SOCKET_DIR=" + s.sockets, "ZJRVQ_TRANSFER_DIR=" + s.files,
            "LD_PRELOAD=" + preload, "ZJX_DEVSIM=/dev/uinput=uinput:" + s.keys};
        ASSERT_EQ(sim_process_start(phone, &s.phone), 0);
        s.command_fd = open(s.commands.c_str(), O_RDWR | O_CLOEXEC);
        s.phone_lines = new PhoneOutput(s.phone.stdout_fd);
        s.phone_errors = std::thread([fd = s.phone.stderr_fd] {
            char buffer[4096];
            while (read(fd, buffer, sizeof(buffer)) > 0) { }
        });
        ASSERT_TRUE(s.phone_lines->saw("ready")) << "the phone's service did not start";

        s.cable = new Cable(s.phone_port.master(), s.pc_port.master());

        // The PC application: its own socket folder, so that nothing of it meets the phone's.
        const std::string pc_sockets = s.scratch.path() + "/pc";
        ASSERT_EQ(mkdir(pc_sockets.c_str(), 0700), 0);
        setenv("ZJRVQ_SOCKET_DIR", pc_sockets.c_str(), 1);
        library = new Library(jni);
        ASSERT_TRUE(library->lib.loaded()) << library->lib.error();
        ASSERT_EQ(library->missing, "") << "entries not exported";
        library->lib.keep();
        ASSERT_EQ(library->RVQ_Initialize(on_event), 1);
        library->RVQ_MEM_Init();
        ASSERT_EQ(library->rvq_get_role(), 0);
        library->rvq_set_role(1);
        ASSERT_EQ(library->rvq_get_role(), 1);
        s.ready = true;
    }

    static void TearDownTestSuite()
    {
        if (s_ == nullptr) {
            return;
        }
        Shared& s = *s_;
        if (library != nullptr && library->lib.loaded()) {
            library->RVQ_Terminate();
        }
        delete s.cable;
        if (s.command_fd >= 0) {
            close(s.command_fd); // the service stops the core and exits
        }
        for (sim_process* process : {&s.phone, &s.daemon}) {
            if (process->pid > 0) {
                if (process == &s.daemon) {
                    kill(process->pid, SIGKILL);
                }
                sim_process_output ignored;
                sim_process_finish(process, 10000, &ignored);
            }
        }
        delete s.phone_lines;
        for (std::thread* t : {&s.drain, &s.phone_errors}) {
            if (t->joinable()) {
                t->join();
            }
        }
        delete s_;
        s_ = nullptr;
    }

    void SetUp() override
    {
        if (s_ == nullptr) {
            start();
        }
        ASSERT_TRUE(s_ != nullptr && s_->ready) << "the phone, the bridge or the PC did not start";
        std::lock_guard<std::mutex> hold(event_lock);
        events.clear();
    }

    // The PC connects and the phone accepts its password; the phone's service hears of it.
    void connect()
    {
        Shared& s = *s_;
        size_t out = s.cable->to_phone().size(), back = s.cable->to_pc().size();
        uint8_t settings[112] = {};
        memcpy(settings, PASSWORD, sizeof(PASSWORD) - 1);
        ASSERT_EQ(library->RVQ_ConnectService(1, settings, s.pc_port.slave_path().c_str()), 1);
        EXPECT_TRUE(s.cable->carried_to_phone(bytes({0xF7, 0xFF, 0x01, 0, 0, 0}), out));
        EXPECT_TRUE(s.cable->carried_to_pc(bytes({0xFF, 0x00, 0x04, 0x01}), back))
            << "the phone accepts the connection";
        auto up = take_event(RVQ_CONNECTED_EVT);
        ASSERT_TRUE(up.has_value());
        EXPECT_EQ(as<int32_t>(*up), 1);
        EXPECT_EQ(library->RVQ_GetCurrentTransport(), 1);
        EXPECT_TRUE(s.cable->carried_to_phone(frame(auth_packet()), out));
        auto accepted = take_event(RVQ_AUTH_RESULT_EVT);
        ASSERT_TRUE(accepted.has_value());
        EXPECT_EQ(text(*accepted), bytes({1}));
        EXPECT_TRUE(s.cable->carried_to_pc(frame(bytes({25, 0, 4, 1})), back));
        connections_++;
        EXPECT_TRUE(s.phone_lines->saw_count("call connected true", connections_));
    }

    void disconnect()
    {
        Shared& s = *s_;
        size_t out = s.cable->to_phone().size(), back = s.cable->to_pc().size();
        library->RVQ_DisconnectService(1);
        EXPECT_TRUE(s.cable->carried_to_phone(bytes({0xFF, 0x00, 0x04, 0x00}), out));
        EXPECT_TRUE(s.cable->carried_to_pc(bytes({0xFF, 0x00, 0x04, 0x00}), back))
            << "the phone confirms the end";
        EXPECT_TRUE(take_event(RVQ_DISCONNECTED_EVT).has_value());
        EXPECT_EQ(library->RVQ_GetCurrentTransport(), -1);
        EXPECT_TRUE(s.phone_lines->saw_count("call connected false", connections_));
    }

    // Packet 24 as the PC must send it: MD5 over the shared salt and the 32-byte password field,
    // made here with OpenSSL from the salt in the configuration header.
    static Bytes auth_packet()
    {
        const Bytes header = read_file(
            std::string(getenv("ZJX_SOURCE_DIR")) + "/remotescreen/core/rvq_auth_config.h");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(header, m, std::regex("\\[21\\] = \"([^\"]{20})\"")));
        Bytes field(32, '\0');
        memcpy(field.data(), PASSWORD, sizeof(PASSWORD) - 1);
        Bytes salted = m[1].str() + field;
        unsigned char digest[16];
        unsigned int size = 0;
        EVP_Digest(salted.data(), salted.size(), digest, &size, EVP_md5(), nullptr);
        return bytes({24, 0, 19}) + Bytes(reinterpret_cast<char*>(digest), 16);
    }

    // The last event of the key device file (after its 1116-byte device record) is an EV_KEY of
    // code with value.
    static bool key_event(int code, int value)
    {
        return zjx::testing::wait_until(
            [&] {
                Bytes all = read_file(s_->keys);
                if (all.size() < 1116 + 16) {
                    return false;
                }
                uint16_t type, got_code;
                int32_t got_value;
                memcpy(&type, all.data() + all.size() - 8, 2);
                memcpy(&got_code, all.data() + all.size() - 6, 2);
                memcpy(&got_value, all.data() + all.size() - 4, 4);
                return type == 1 && got_code == code && got_value == value;
            },
            WAIT);
    }

    struct Shared {
        zjx::testing::ScratchDir scratch;
        zjx::testing::PtyPair phone_port, pc_port;
        std::string python, script, png, sockets, files, keys, commands;
        sim_process daemon{}, phone{};
        std::thread drain, phone_errors;
        int command_fd = -1;
        PhoneOutput* phone_lines = nullptr;
        Cable* cable = nullptr;
        bool ready = false;
    };
    static Shared* s_;
    static size_t connections_;
};

PcRoleAcceptance::Shared* PcRoleAcceptance::s_ = nullptr;
size_t PcRoleAcceptance::connections_ = 0;

TEST_F(PcRoleAcceptance, RequestsReachThePhoneAndAnswersTheApplication)
{
    connect();
    Shared& s = *s_;
    Cable& cable = *s.cable;

    size_t out = cable.to_phone().size();
    library->RVQ_GetModel();
    EXPECT_TRUE(cable.carried_to_phone(frame(bytes({21, 0, 3})), out));
    auto model = take_event(RVQ_MODEL_INFO_EVT);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(text_of(as<RvqPcModelInfo>(*model).model), u"ZJ-K418");
    EXPECT_EQ(text_of(as<RvqPcModelInfo>(*model).skin), u"K418");

    out = cable.to_phone().size();
    const uint16_t hi[2] = {'h', 'i'};
    EXPECT_EQ(library->RVQ_PutChar(hi, 2, 0), 1);
    EXPECT_TRUE(cable.carried_to_phone(frame(bytes({2, 0, 11, 0, 0, 0, 2, 0, 'h', 0, 'i'})), out));
    EXPECT_TRUE(s.phone_lines->saw("call text hi"));

    out = cable.to_phone().size();
    library->RVQ_PutTouch(0, 120, 300);
    EXPECT_TRUE(cable.carried_to_phone(frame(bytes({1, 0, 8, 0, 0, 120, 1, 44})), out));
    EXPECT_TRUE(s.phone_lines->saw("call touch 0 120 300"));

    // Home (the PC's 130) reaches the phone's key device as Linux key 102.
    out = cable.to_phone().size();
    library->RVQ_PutKey(130, 0);
    EXPECT_TRUE(cable.carried_to_phone(frame(bytes({0, 0, 6, 0, 130, 0})), out));
    EXPECT_TRUE(key_event(102, 1));
    library->RVQ_PutKey(130, 1);
    EXPECT_TRUE(cable.carried_to_phone(frame(bytes({0, 0, 6, 0, 130, 1})), out));
    EXPECT_TRUE(key_event(102, 0));

    // A context probe: the service is asked, and its path context comes back to the PC.
    size_t back = cable.to_pc().size();
    library->RVQ_ContextProbe(10, 20);
    EXPECT_TRUE(cable.carried_to_phone(frame(bytes({10, 0, 7, 0, 10, 0, 20})), out));
    EXPECT_TRUE(s.phone_lines->saw("call context 10 20"));
    std::optional<Event> context;
    for (int i = 0; i < 4; i++) {
        context = take_event(RVQ_CONTEXT_EVT);
        if (!context || text(*context).find(utf16be("/sdcard/at-10-20")) != Bytes::npos) {
            break;
        }
    }
    ASSERT_TRUE(context.has_value());
    EXPECT_NE(text(*context).find(utf16be("/sdcard/at-10-20")), Bytes::npos) << hex(text(*context));
    EXPECT_NE(cable.to_pc().find(utf16be("/sdcard/at-10-20"), back), Bytes::npos);

    out = cable.to_phone().size();
    library->RVQ_Swivel(1);
    EXPECT_TRUE(cable.carried_to_phone(frame(bytes({11, 0, 4, 1})), out));
    EXPECT_TRUE(s.phone_lines->saw("call orientation"));
    disconnect();
}

TEST_F(PcRoleAcceptance, ThePhonesScreenIsDecodedAtThePc)
{
    connect();
    Cable& cable = *s_->cable;
    size_t out = cable.to_phone().size();
    library->RVQ_StartStream(2, 0);
    EXPECT_TRUE(cable.carried_to_phone(frame(bytes({3, 0, 5, 2, 0, 5, 0, 3})), out));
    auto size = take_event(RVQ_STREAM_STARTED_EVT);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(as<RvqPcSize>(*size).width, 240);
    EXPECT_EQ(as<RvqPcSize>(*size).height, 400);
    int32_t width = 0, height = 0;
    library->RVQ_GetResolution(&width, &height);
    EXPECT_EQ(width * 10000 + height, 240 * 10000 + 400);
    auto first = take_event(RVQ_FRAME_EVT);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(as<RvqPcFrame>(*first).kind, 0) << "a stream begins with a full frame";
    EXPECT_EQ(as<RvqPcFrame>(*first).decoded, 1);
    out = cable.to_phone().size();
    library->RVQ_StopStream();
    EXPECT_TRUE(cable.carried_to_phone(frame(bytes({4, 0, 3})), out));

    Bytes pixels;
    {
        std::lock_guard<std::mutex> hold(event_lock);
        pixels = screen;
    }
    ASSERT_EQ(pixels.size(), 144000u);
    const std::string path = s_->scratch.file("decoded.raw");
    std::ofstream(path, std::ios::binary) << pixels;
    EXPECT_EQ(zjx::testing::command_output(
                  s_->python + " " + s_->script + " near " + path + " " + s_->png),
        "near\n");
    disconnect();
}

TEST_F(PcRoleAcceptance, FilesMoveBothWays)
{
    connect();
    Shared& s = *s_;
    Cable& cable = *s.cable;
    Bytes content(2500, '\0');
    for (size_t i = 0; i < content.size(); i++) {
        content[i] = static_cast<char>(i * 7 + i / 256);
    }
    const std::string local = s.scratch.file("photo.bin");
    std::ofstream(local, std::ios::binary) << content;

    size_t out = cable.to_phone().size();
    ASSERT_EQ(library->RVQ_Ftp_Put(local.c_str(), "photo.bin", 0, 1), 1);
    Bytes request(1024, '\0');
    request.replace(0, 4, bytes({6, 0x04, 0x00, 0x02}));
    request.replace(4, 18, Bytes("p\0h\0o\0t\0o\0.\0b\0i\0n\0", 18));
    request.replace(1020, 4, bytes({0, 0, 0x09, 0xC4}));
    EXPECT_TRUE(cable.carried_to_phone(frame(request), out)) << "the put request";
    auto response = take_event(RVQ_FTP_RESPONSE_EVT);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(as<RvqPcFtpResponse>(*response).result, 1);
    auto sent = take_event(RVQ_FTP_SENT_EVT);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(as<int32_t>(*sent), 1);
    const std::string landed = s.files + "/photo.bin";
    EXPECT_TRUE(s.phone_lines->saw("call invoke " + landed + " true"));
    EXPECT_EQ(read_file(landed), content);

    const std::string back = s.scratch.file("back.bin");
    ASSERT_EQ(library->RVQ_Ftp_Get(landed.c_str(), back.c_str()), 1);
    auto answered = take_event(RVQ_FTP_RESPONSE_EVT);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(as<RvqPcFtpResponse>(*answered).size, 2500u);
    auto received = take_event(RVQ_FTP_RECEIVED_EVT);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(as<int32_t>(*received), 1);
    EXPECT_EQ(received->path, back);
    EXPECT_EQ(read_file(back), content);

    // The phone has no skin archive here: the request is refused and nothing is kept.
    const std::string skin = s.scratch.file("skin.zip");
    out = cable.to_phone().size();
    ASSERT_EQ(library->RVQ_Ftp_GetSkin(skin.c_str()), 1);
    EXPECT_TRUE(cable.carried_to_phone(frame(bytes({23, 0, 3})), out));
    auto refused = take_event(RVQ_FTP_RECEIVED_EVT);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(as<int32_t>(*refused), 1);
    EXPECT_NE(access(skin.c_str(), F_OK), 0);
    disconnect();
}

// Bad input at either end costs only itself: the next request still works.
TEST_F(PcRoleAcceptance, BadInputAtEitherEndLosesNothing)
{
    connect();
    Shared& s = *s_;
    Cable& cable = *s.cable;
    const uint16_t none[257] = {};
    EXPECT_EQ(library->RVQ_PutChar(none, 257, 0), 0) << "text past 256 units";
    const std::string long_path(1016, 'a');
    EXPECT_EQ(library->RVQ_Ftp_Get(long_path.c_str(), "/tmp/x"), 0) << "a path past its block";
    uint8_t settings[112] = {};
    EXPECT_EQ(library->RVQ_ConnectService(1, settings, "/dev/serial/a-name-past-32-characters"), 0);

    // Towards the PC: a length no frame has, a control frame of another size, a packet type the
    // PC does not handle, a model answer whose count runs past its end.
    const Bytes junk = bytes({0xFE, 0x00, 0x02, 0x42, 0xFF, 0x00, 0x05, 0x01, 0x02})
        + frame(bytes({99, 0, 3})) + frame(bytes({22, 0, 7, 0, 9, 0, 'Z'}));
    ASSERT_EQ(
        write(s.pc_port.master(), junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    auto cut = take_event(RVQ_MODEL_INFO_EVT);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(text_of(as<RvqPcModelInfo>(*cut).model), u"Z") << "the one unit inside the packet";
    EXPECT_EQ(as<RvqPcModelInfo>(*cut).skin[0], 0);

    // Towards the phone: a text packet shorter than its fields, a packet type it does not know.
    const Bytes bad = frame(bytes({2, 0, 4, 0})) + frame(bytes({99, 0, 3}));
    ASSERT_EQ(
        write(s.phone_port.master(), bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));

    size_t out = cable.to_phone().size();
    const uint16_t ok[2] = {'o', 'k'};
    EXPECT_EQ(library->RVQ_PutChar(ok, 2, 0), 1);
    EXPECT_TRUE(cable.carried_to_phone(frame(bytes({2, 0, 11, 0, 0, 0, 2, 0, 'o', 0, 'k'})), out));
    EXPECT_TRUE(s.phone_lines->saw("call text ok"));
    library->RVQ_GetModel();
    auto model = take_event(RVQ_MODEL_INFO_EVT);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(text_of(as<RvqPcModelInfo>(*model).model), u"ZJ-K418");

    // A block of the library's heap, as the application's own strings use them.
    void* kept = nullptr;
    void* block = library->RVQ_MEM_Alloc(1016, &kept);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block, kept);
    library->RVQ_MEM_Free(block);
    disconnect();
}

} // namespace
