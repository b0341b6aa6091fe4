// The installed libzjdlna_dmc's OS layer, loaded from out/lib and called by its exported names:
// memory, files and directories in a scratch folder, address texts, the loopback interface, and
// a TCP connection, a UDP datagram and a pipe on loopback (the test runs in a namespace of its
// own; no name is looked up). Beside it, the stack's caller hook, exported with C linkage.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mbmw_os.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

// The stack's caller hook as a host links it: C linkage, the caller's address in, non-zero out
// to refuse it.
extern "C" int UpnpSetIpVerificationCallback(int (*hook)(const char* caller_address));

namespace {

namespace fs = std::filesystem;
using zjx::testing::InstalledLibrary;

class DlnaOsLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libzjdlna_dmc.so");
        lib_ = std::make_unique<InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
    }
    std::unique_ptr<InstalledLibrary> lib_;
};

// Each declared entry of the layer, looked up in the installed library (a test fails on null).
#define SYM(name)                                                                                  \
    ZJX_INSTALLED_SYM(*lib_, name);                                                                \
    ASSERT_NE(name, nullptr) << #name

TEST_F(DlnaOsLayer, MemoryKeepsContentsAndReportsFreeingNothing)
{
    SYM(mbmw_malloc);
    SYM(mbmw_calloc);
    SYM(mbmw_realloc);
    SYM(mbmw_free);
    auto* block = static_cast<unsigned char*>(mbmw_malloc(16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<unsigned char>(0xA0 + i);
    block = static_cast<unsigned char*>(mbmw_realloc(block, 8));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(block[i], 0xA0 + i) << i;
    EXPECT_EQ(mbmw_realloc(block, 0), nullptr); // frees it
    auto* zeroed = static_cast<unsigned char*>(mbmw_calloc(4, 8));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(zeroed[i], 0) << i;
    EXPECT_EQ(mbmw_free(zeroed), 0);
    EXPECT_EQ(mbmw_free(nullptr), -1);
    void* fresh = mbmw_realloc(nullptr, 4); // as malloc
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(mbmw_free(fresh), 0);
}

TEST_F(DlnaOsLayer, FilesAndDirectories)
{
    SYM(mbmw_fopen);
    SYM(mbmw_fclose);
    SYM(mbmw_fwrite);
    SYM(mbmw_fread);
    SYM(mbmw_fseek);
    SYM(mbmw_ftell);
    SYM(mbmw_feof);
    SYM(mbmw_fsize);
    SYM(mbmw_fcheck);
    SYM(mbmw_frename);
    SYM(mbmw_mkdir);
    SYM(mbmw_rmdir);
    SYM(mbmw_fdelete);
    SYM(mbmw_get_num_dirs);
    SYM(mbmw_get_num_files);
    SYM(mbmw_get_list_dirs);
    SYM(mbmw_get_list_files);

    const fs::path root = fs::temp_directory_path() / ("dlna_os_layer_" + std::to_string(getpid()));
    fs::remove_all(root);
    const std::string dir = (root / "media").string();
    ASSERT_EQ(mbmw_mkdir(root.string().c_str()), 0);
    const mode_t old_mask = umask(022);
    ASSERT_EQ(mbmw_mkdir(dir.c_str()), 0);
    umask(old_mask);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(mbmw_mkdir(dir.c_str()), -1); // exists already

    // A file written whole, read back, sized, renamed.
    const std::string clip = dir + "/clip.mp3";
    mbmw_file_t file = nullptr;
    EXPECT_EQ(mbmw_fopen(&file, nullptr, "wb"), -2);
    EXPECT_EQ(mbmw_fopen(&file, (dir + "/none/x").c_str(), "rb"), -1);
    ASSERT_EQ(mbmw_fopen(&file, clip.c_str(), "wb"), 0);
    EXPECT_EQ(mbmw_fwrite(file, "0123456789", 10), 10);
    EXPECT_EQ(mbmw_fwrite(file, "x", 0), -2);
    EXPECT_EQ(mbmw_fclose(file), 0);
    EXPECT_EQ(mbmw_fsize(clip.c_str()), 10);
    EXPECT_EQ(mbmw_fsize((dir + "/none").c_str()), 0);
    ASSERT_EQ(mbmw_fopen(&file, clip.c_str(), "rb"), 0);
    EXPECT_EQ(mbmw_fseek(file, 4, SEEK_SET), 0);
    EXPECT_EQ(mbmw_ftell(file), 4);
    char buffer[16] = {};
    EXPECT_EQ(mbmw_fread(file, buffer, 16), 6);
    EXPECT_STREQ(buffer, "456789");
    EXPECT_EQ(mbmw_feof(file), 1);
    EXPECT_EQ(mbmw_fclose(file), 0);
    EXPECT_EQ(mbmw_fcheck(clip.c_str()), 0);
    EXPECT_EQ(mbmw_fcheck((dir + "/none").c_str()), -1);
    EXPECT_EQ(mbmw_fcheck(nullptr), -2);
    const std::string song = dir + "/song.mp3";
    EXPECT_EQ(mbmw_frename(clip.c_str(), song.c_str()), 0);
    EXPECT_EQ(mbmw_fcheck(clip.c_str()), -1);

    // Entries whose names begin with '.' are neither counted nor listed.
    fs::create_directory(dir + "/album");
    fs::create_directory(dir + "/.thumbs");
    std::ofstream(dir + "/.hidden") << "h";
    int count = -1;
    EXPECT_EQ(mbmw_get_num_dirs(dir.c_str(), &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(mbmw_get_num_files(dir.c_str(), &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(mbmw_get_num_files(song.c_str(), &count), -9);
    std::vector<char> list(512, 'z');
    EXPECT_EQ(mbmw_get_list_dirs(dir.c_str(), list.data(), static_cast<int>(list.size())), 0);
    EXPECT_EQ(std::string(list.data()), dir + "/album");
    EXPECT_EQ(mbmw_get_list_files(dir.c_str(), list.data(), static_cast<int>(list.size())), 0);
    EXPECT_EQ(std::string(list.data()), song);
    // A buffer that cannot hold the first path gives an empty list.
    char small[10];
    std::memset(small, 'z', sizeof small);
    EXPECT_EQ(mbmw_get_list_files(dir.c_str(), small, sizeof small), 0);
    EXPECT_EQ(small[0], '\0');

    // Removal: an empty directory alone; "<dir>/*" removes the directory with what it holds.
    EXPECT_EQ(mbmw_rmdir((dir + "/album").c_str(), 0), 0);
    EXPECT_FALSE(fs::exists(dir + "/album"));
    EXPECT_EQ(mbmw_fdelete((dir + "/none").c_str()), -1);
    EXPECT_EQ(mbmw_fdelete((dir + "/*").c_str()), 0);
    EXPECT_FALSE(fs::exists(song));
    EXPECT_TRUE(fs::exists(dir + "/.hidden")); // hidden entries stay, and so the directory
    fs::remove_all(root);
}

TEST_F(DlnaOsLayer, AddressTexts)
{
    SYM(mbmw_sock_string2ipaddr);
    SYM(mbmw_sock_ipaddr2string);
    const struct {
        const char* text;
        int result;
    } refused[] = {
        {"1.2.3", -5},
        {"256.1.1.1", -3},
        {"1234.1.1.1", -2},
        {"1.2.3.4.5", -4},
        {"12345::1", -11},
        {"1::2::3", -13},
        {"1:2:3:4:5:6:7:8:9", -14},
        {"host.lan", -20},
    };
    mbmw_ipaddr_t record{};
    for (const auto& c : refused)
        EXPECT_EQ(mbmw_sock_string2ipaddr(&record, c.text), c.result) << c.text;
    EXPECT_EQ(mbmw_sock_string2ipaddr(nullptr, "1.2.3.4"), -1);

    char text[64];
    ASSERT_EQ(mbmw_sock_string2ipaddr(&record, "  10.0.0.1 "), 0);
    EXPECT_EQ(record.family, 4);
    EXPECT_EQ(std::memcmp(record.addr.v4, "\x0a\x00\x00\x01", 4), 0);
    ASSERT_EQ(mbmw_sock_ipaddr2string(text, &record), 0);
    EXPECT_STREQ(text, "10.0.0.1");

    ASSERT_EQ(mbmw_sock_string2ipaddr(&record, "fe80::1"), 0);
    EXPECT_EQ(record.family, 6);
    const uint16_t groups[8] = {0xfe80, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(record.addr.v6[i], groups[i]) << i;
    ASSERT_EQ(mbmw_sock_ipaddr2string(text, &record), 0);
    EXPECT_STREQ(text, "fe80:0000:0000:0000:0000:0000:0000:0001");
    record.family = 5;
    EXPECT_EQ(mbmw_sock_ipaddr2string(text, &record), -2);
}

TEST_F(DlnaOsLayer, LoopbackInterface)
{
    SYM(mbmw_get_network_ipaddress);
    SYM(__mbmw_check_if_addr);
    SYM(mbmw_hostname2address);
    SYM(mbmw_guess_localip); // looked up only: it resolves the host's own name
    uint32_t address = 0;
    ASSERT_EQ(mbmw_get_network_ipaddress(&address, "lo"), 0);
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(mbmw_get_network_ipaddress(nullptr, "lo"), -1);
    EXPECT_EQ(mbmw_get_network_ipaddress(&address, "no-such-if0"), -1);
    EXPECT_EQ(__mbmw_check_if_addr("127.0.0.1", nullptr, nullptr), 0);
    EXPECT_EQ(__mbmw_check_if_addr("192.0.2.77", nullptr, nullptr), -1);
    address = 0;
    EXPECT_EQ(__mbmw_check_if_addr(nullptr, "lo", &address), 0);
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    mbmw_ipaddr_t record{};
    char text[64];
    ASSERT_EQ(mbmw_hostname2address("127.0.0.1", &record, text), 0); // numeric: no query
    EXPECT_EQ(record.family, 4);
    EXPECT_STREQ(text, "127.0.0.1");
}

TEST_F(DlnaOsLayer, TcpUdpAndPipeOnLoopback)
{
    SYM(mbmw_sock_open);
    SYM(mbmw_sock_open_multicast);
    SYM(mbmw_sock_close);
    SYM(mbmw_sock_is_open);
    SYM(mbmw_sock_is_connected);
    SYM(mbmw_sock_bind);
    SYM(mbmw_sock_listen);
    SYM(mbmw_sock_accept);
    SYM(mbmw_sock_connect);
    SYM(mbmw_sock_select);
    SYM(mbmw_sock_check);
    SYM(mbmw_sock_mselect);
    SYM(mbmw_sock_send);
    SYM(mbmw_sock_recv);
    SYM(mbmw_sock_peerinfo);
    SYM(mbmw_sock_string2ipaddr);

    // A listener on the first free port of a range, a connection to it, bytes both ways.
    mbmw_socket_t* listener = nullptr;
    ASSERT_EQ(mbmw_sock_open(&listener, MBMW_SOCK_TCP), 0);
    EXPECT_EQ(mbmw_sock_bind(listener, 0, 100, nullptr), -1);
    EXPECT_EQ(mbmw_sock_bind(listener, 41000, 40000, nullptr), -1);
    ASSERT_EQ(mbmw_sock_bind(listener, 41000, 41999, "127.0.0.1"), 0);
    const int port = listener->local_port;
    EXPECT_GE(port, 41000);
    EXPECT_LE(port, 41999);
    ASSERT_EQ(mbmw_sock_listen(listener), 0);

    mbmw_ipaddr_t loopback{};
    ASSERT_EQ(mbmw_sock_string2ipaddr(&loopback, "127.0.0.1"), 0);
    mbmw_socket_t* client = nullptr;
    EXPECT_EQ(mbmw_sock_connect(&client, &loopback, 0, 2, 0), -1);
    ASSERT_EQ(mbmw_sock_connect(&client, &loopback, port, 2, 0), 0);
    EXPECT_EQ(mbmw_sock_is_connected(client), 1);
    mbmw_socket_t* served = nullptr;
    ASSERT_EQ(mbmw_sock_accept(listener, &served, 2, 0), 0);
    EXPECT_EQ(mbmw_sock_is_connected(served), 1);
    mbmw_ipaddr_t peer{};
    uint16_t peer_port = 0;
    ASSERT_EQ(mbmw_sock_peerinfo(served, &peer, &peer_port), 0);
    EXPECT_EQ(std::memcmp(peer.addr.v4, "\x7f\x00\x00\x01", 4), 0);
    EXPECT_NE(peer_port, 0);

    EXPECT_EQ(mbmw_sock_select(served, 0, 0), 0); // nothing sent yet
    EXPECT_EQ(mbmw_sock_check(served), 0);
    EXPECT_EQ(mbmw_sock_send(client, "GET /", 5, nullptr, 0), 5);
    EXPECT_EQ(mbmw_sock_select(served, 2, 0), 1);
    mbmw_socket_t* both[2] = {served, client};
    EXPECT_EQ(mbmw_sock_mselect(both, 2, 0, 0), 1);
    char buffer[16] = {};
    EXPECT_EQ(mbmw_sock_recv(served, buffer, 5, 2, 0), 5);
    EXPECT_STREQ(buffer, "GET /");
    EXPECT_EQ(mbmw_sock_send(client, "x", 0, nullptr, 0), -1);

    // The peer closes: a timed receive reports it and leaves the handle not open.
    EXPECT_EQ(mbmw_sock_close(client), 0);
    EXPECT_EQ(mbmw_sock_recv(served, buffer, 4, 2, 0), -4);
    EXPECT_EQ(mbmw_sock_is_open(served), 0);
    EXPECT_EQ(mbmw_sock_close(served), 0);
    EXPECT_EQ(mbmw_sock_close(listener), 0);
    mbmw_socket_t dead{};
    EXPECT_EQ(mbmw_sock_close(&dead), -1); // not a live handle

    // A datagram to a bound UDP socket names its sender.
    mbmw_socket_t* receiver = nullptr;
    mbmw_socket_t* sender = nullptr;
    ASSERT_EQ(mbmw_sock_open(&receiver, MBMW_SOCK_UDP), 0);
    ASSERT_EQ(mbmw_sock_bind(receiver, 42000, 42999, "127.0.0.1"), 0);
    ASSERT_EQ(mbmw_sock_open(&sender, MBMW_SOCK_UDP), 0);
    ASSERT_EQ(mbmw_sock_bind(sender, 43000, 43999, "127.0.0.1"), 0);
    EXPECT_EQ(mbmw_sock_send(sender, "M-SEARCH", 8, &loopback, receiver->local_port), 8);
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(mbmw_sock_recv(receiver, buffer, sizeof buffer, 2, 0), 8);
    EXPECT_STREQ(buffer, "M-SEARCH");
    ASSERT_EQ(mbmw_sock_peerinfo(receiver, &peer, &peer_port), 0);
    EXPECT_EQ(peer_port, sender->local_port);
    EXPECT_EQ(mbmw_sock_close(sender), 0);
    EXPECT_EQ(mbmw_sock_close(receiver), 0);

    // A pipe handle carries bytes to itself.
    mbmw_socket_t* pipe = nullptr;
    ASSERT_EQ(mbmw_sock_open(&pipe, MBMW_SOCK_PIPE), 0);
    EXPECT_EQ(mbmw_sock_is_open(pipe), 1);
    EXPECT_EQ(mbmw_sock_send(pipe, "ok!", 3, nullptr, 0), 3);
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(mbmw_sock_recv(pipe, buffer, sizeof buffer, 2, 0), 3);
    EXPECT_STREQ(buffer, "ok!");
    EXPECT_EQ(mbmw_sock_close(pipe), 0);

    // A multicast sender on the loopback interface's address.
    mbmw_socket_t* multicast = nullptr;
    ASSERT_EQ(mbmw_sock_open_multicast(&multicast, "127.0.0.1"), 0);
    EXPECT_EQ(mbmw_sock_is_open(multicast), 1);
    EXPECT_EQ(mbmw_sock_close(multicast), 0);
}

// The hook is installed and removed through the exported name; the media web server's use of
// it (401 for "/description.xml") is checked against curl by dlna_web_server_test.
TEST_F(DlnaOsLayer, StackCallerHookIsExported)
{
    SYM(UpnpSetIpVerificationCallback);
    EXPECT_EQ(UpnpSetIpVerificationCallback([](const char*) { return 1; }), 0);
    EXPECT_EQ(UpnpSetIpVerificationCallback(nullptr), 0);
}

} // namespace
