// Memory, files, directories and sockets of the OS layer, over a scratch folder and loopback.
#include "mbmw_os.h"

#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split_list(const char* buffer, int size)
{
    std::vector<std::string> out;
    for (int i = 0; i < size && buffer[i] != '\0';
         i += static_cast<int>(std::strlen(buffer + i)) + 1)
        out.emplace_back(buffer + i);
    return out;
}

TEST(MbmwMemory, ReallocKeepsTheSmallerPrefixAndZeroFrees)
{
    auto* block = static_cast<uint8_t*>(mbmw_malloc(16));
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<uint8_t>(i);
    block = static_cast<uint8_t*>(mbmw_realloc(block, 8));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(block[i], i);
    EXPECT_EQ(mbmw_realloc(block, 0), nullptr);
    auto* zeroed = static_cast<uint8_t*>(mbmw_calloc(4, 4));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(zeroed[i], 0);
    EXPECT_EQ(mbmw_free(zeroed), 0);
    EXPECT_EQ(mbmw_free(nullptr), -1);
}

TEST(MbmwFiles, ReadWriteSizeAndArgumentErrors)
{
    zjx::testing::ScratchDir dir("dlna");
    const std::string path = dir.file("a.bin");
    mbmw_file_t file = nullptr;
    EXPECT_EQ(mbmw_fopen(&file, dir.file("no/such/dir").c_str(), "r"), -1);
    EXPECT_EQ(mbmw_fopen(nullptr, path.c_str(), "w"), -2);
    ASSERT_EQ(mbmw_fopen(&file, path.c_str(), "wb"), 0);
    EXPECT_EQ(mbmw_fwrite(file, "hello", 5), 5);
    EXPECT_EQ(mbmw_fwrite(file, "x", 0), -2);
    EXPECT_EQ(mbmw_fclose(file), 0);
    EXPECT_EQ(mbmw_fsize(path.c_str()), 5);
    EXPECT_EQ(mbmw_fsize(dir.file("missing").c_str()), 0);
    EXPECT_EQ(mbmw_fcheck(path.c_str()), 0);
    EXPECT_EQ(mbmw_fcheck(dir.file("missing").c_str()), -1);
    EXPECT_EQ(mbmw_fcheck(nullptr), -2);

    ASSERT_EQ(mbmw_fopen(&file, path.c_str(), "rb"), 0);
    char buffer[8] = {};
    EXPECT_EQ(mbmw_fseek(file, 1, SEEK_SET), 0);
    EXPECT_EQ(mbmw_fread(file, buffer, 8), 4);
    EXPECT_STREQ(buffer, "ello");
    EXPECT_EQ(mbmw_feof(file), 1);
    EXPECT_EQ(mbmw_ftell(file), 5);
    EXPECT_EQ(mbmw_fread(file, nullptr, 8), -2);
    EXPECT_EQ(mbmw_fclose(file), 0);
    EXPECT_EQ(mbmw_frename(path.c_str(), dir.file("b.bin").c_str()), 0);
    EXPECT_EQ(mbmw_fcheck(dir.file("b.bin").c_str()), 0);
}

TEST(MbmwFiles, DeleteWithTrailingStarRemovesTheFolderAndVisibleContents)
{
    zjx::testing::ScratchDir dir("dlna");
    dir.write("tmp/one.txt", "1");
    dir.write("tmp/sub/two.txt", "2");
    EXPECT_EQ(mbmw_fdelete((dir.path() + "/tmp/*").c_str()), 0);
    EXPECT_EQ(mbmw_fcheck(dir.file("tmp").c_str()), -1);

    // A hidden entry keeps the folder, and it still counts as done.
    dir.write("keep/.hidden", "h");
    dir.write("keep/gone.txt", "g");
    EXPECT_EQ(mbmw_fdelete(dir.file("keep").c_str()), 0);
    EXPECT_EQ(mbmw_fcheck(dir.file("keep/gone.txt").c_str()), -1);
    EXPECT_EQ(mbmw_fcheck(dir.file("keep/.hidden").c_str()), 0);

    EXPECT_EQ(mbmw_fdelete(dir.file("missing").c_str()), -1);
    EXPECT_EQ(mbmw_fdelete(""), -2);
    EXPECT_EQ(mbmw_fdelete(std::string(257, 'a').c_str()), -2);
}

TEST(MbmwDirs, CountsAndListsSkipHiddenAndStopWhenFull)
{
    zjx::testing::ScratchDir dir("dlna");
    dir.write("media/a.mp3", "a");
    dir.write("media/b.jpg", "b");
    dir.write("media/.nomedia", "");
    dir.mkdir("media/album");
    const std::string media = dir.file("media");
    int count = -1;
    EXPECT_EQ(mbmw_get_num_files(media.c_str(), &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(mbmw_get_num_dirs(media.c_str(), &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(mbmw_get_num_dirs(dir.file("media/a.mp3").c_str(), &count), -9);

    char buffer[512];
    ASSERT_EQ(mbmw_get_list_dirs(media.c_str(), buffer, sizeof(buffer)), 0);
    EXPECT_EQ(split_list(buffer, sizeof(buffer)), std::vector<std::string>{media + "/album"});
    ASSERT_EQ(mbmw_get_list_files(media.c_str(), buffer, sizeof(buffer)), 0);
    auto files = split_list(buffer, sizeof(buffer));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{media + "/a.mp3", media + "/b.jpg"}));
    char small[10];
    ASSERT_EQ(mbmw_get_list_files(media.c_str(), small, sizeof(small)), 0);
    EXPECT_EQ(small[0], '\0'); // the first path does not fit
    EXPECT_EQ(mbmw_mkdir(dir.file("made").c_str()), 0);
    struct stat st { };
    ASSERT_EQ(stat(dir.file("made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(mbmw_rmdir(dir.file("made").c_str(), 0), 0);
}

TEST(MbmwAddress, LoopbackInterfaceAddress)
{
    uint32_t address = 0;
    ASSERT_EQ(mbmw_get_network_ipaddress(&address, "lo"), 0);
    EXPECT_EQ(address, htonl(0x7F000001));
    EXPECT_EQ(mbmw_get_network_ipaddress(&address, "no-such-if0"), -1);
    EXPECT_EQ(mbmw_get_network_ipaddress(nullptr, "lo"), -1);
    EXPECT_EQ(__mbmw_check_if_addr("127.0.0.1", nullptr, nullptr), 0);
    uint32_t found = 0;
    EXPECT_EQ(__mbmw_check_if_addr(nullptr, "lo", &found), 0);
    EXPECT_EQ(found, address);
    EXPECT_EQ(__mbmw_check_if_addr("203.0.113.77", nullptr, nullptr), -1);
    mbmw_ipaddr_t record{};
    char text[64];
    ASSERT_EQ(mbmw_hostname2address("127.0.0.1", &record, text), 0);
    EXPECT_EQ(record.family, 4);
    EXPECT_STREQ(text, "127.0.0.1");
}

TEST(MbmwSocket, TcpRoundTripAndStalledPeerTimesOut)
{
    mbmw_socket_t* listener = nullptr;
    ASSERT_EQ(mbmw_sock_open(&listener, MBMW_SOCK_TCP), 0);
    EXPECT_EQ(mbmw_sock_bind(listener, 0, 10, nullptr), -1);
    EXPECT_EQ(mbmw_sock_bind(listener, 20, 10, nullptr), -1);
    ASSERT_EQ(mbmw_sock_bind(listener, 40000, 40999, "127.0.0.1"), 0);
    ASSERT_EQ(mbmw_sock_listen(listener), 0);

    mbmw_ipaddr_t loopback{};
    ASSERT_EQ(mbmw_sock_string2ipaddr(&loopback, "127.0.0.1"), 0);
    mbmw_socket_t* client = nullptr;
    EXPECT_EQ(mbmw_sock_connect(&client, &loopback, 0, 1, 0), -1);
    ASSERT_EQ(mbmw_sock_connect(&client, &loopback, listener->local_port, 2, 0), 0);
    mbmw_socket_t* server = nullptr;
    ASSERT_EQ(mbmw_sock_accept(listener, &server, 2, 0), 0);
    EXPECT_EQ(mbmw_sock_is_connected(server), 1);

    EXPECT_EQ(mbmw_sock_send(client, "ping!", 5, nullptr, 0), 5);
    char buffer[16] = {};
    EXPECT_EQ(mbmw_sock_recv(server, buffer, 5, 2, 0), 5);
    EXPECT_STREQ(buffer, "ping!");

    // A peer that sends part of what was asked and then stalls: the timed receive ends.
    EXPECT_EQ(mbmw_sock_send(client, "ab", 2, nullptr, 0), 2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mbmw_sock_recv(server, buffer, 10, 0, 200000), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(mbmw_sock_select(server, 0, 1000), 0);

    // The peer closes: the timed receive reports it and the handle is no longer open.
    EXPECT_EQ(mbmw_sock_close(client), 0);
    EXPECT_EQ(mbmw_sock_recv(server, buffer, 10, 1, 0), -4);
    EXPECT_EQ(mbmw_sock_is_open(server), 0);
    EXPECT_EQ(mbmw_sock_close(server), 0);
    EXPECT_EQ(mbmw_sock_close(listener), 0);
}

TEST(MbmwSocket, UdpPeerAndPipe)
{
    mbmw_socket_t* a = nullptr;
    mbmw_socket_t* b = nullptr;
    ASSERT_EQ(mbmw_sock_open(&a, MBMW_SOCK_UDP), 0);
    ASSERT_EQ(mbmw_sock_open(&b, MBMW_SOCK_UDP), 0);
    ASSERT_EQ(mbmw_sock_bind(a, 41000, 41999, "127.0.0.1"), 0);
    ASSERT_EQ(mbmw_sock_bind(b, 42000, 42999, "127.0.0.1"), 0);
    mbmw_ipaddr_t loopback{};
    ASSERT_EQ(mbmw_sock_string2ipaddr(&loopback, "127.0.0.1"), 0);
    EXPECT_EQ(mbmw_sock_send(a, "datagram", 8, &loopback, b->local_port), 8);
    char buffer[16] = {};
    EXPECT_EQ(mbmw_sock_recv(b, buffer, sizeof(buffer), 2, 0), 8);
    mbmw_ipaddr_t peer{};
    uint16_t port = 0;
    ASSERT_EQ(mbmw_sock_peerinfo(b, &peer, &port), 0);
    EXPECT_EQ(port, a->local_port);
    EXPECT_EQ(std::memcmp(peer.addr.v4, loopback.addr.v4, 4), 0);
    mbmw_socket_t* set[] = {a, b};
    EXPECT_EQ(mbmw_sock_mselect(set, 2, 0, 1000), 0);
    EXPECT_EQ(mbmw_sock_close(a), 0);
    EXPECT_EQ(mbmw_sock_close(b), 0);

    mbmw_socket_t* pipe = nullptr;
    ASSERT_EQ(mbmw_sock_open(&pipe, MBMW_SOCK_PIPE), 0);
    EXPECT_EQ(mbmw_sock_check(pipe), 0);
    EXPECT_EQ(mbmw_sock_send(pipe, "wake", 4, nullptr, 0), 4);
    EXPECT_EQ(mbmw_sock_check(pipe), 1);
    EXPECT_EQ(mbmw_sock_recv(pipe, buffer, sizeof(buffer), 0, 0), 4);
    EXPECT_EQ(mbmw_sock_recv(pipe, buffer, sizeof(buffer), 0, 1000), 0);
    EXPECT_EQ(mbmw_sock_close(pipe), 0);
}

} // namespace

// A busy controller holds many descriptors: waits on a socket numbered past FD_SETSIZE must
// work, where an fd_set has no room for it.
TEST(MbmwSocket, WaitsWorkOnDescriptorsPastTheSelectLimit)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t wanted = FD_SETSIZE + 64;
    ASSERT_GE(limit.rlim_max, wanted) << "the test needs a descriptor limit above FD_SETSIZE";
    const rlimit saved = limit;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    // Take every free number below FD_SETSIZE so the handles' sockets come above it.
    std::vector<int> fillers;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        if (fd >= FD_SETSIZE)
            break;
    }
    mbmw_socket_t* a = nullptr;
    mbmw_socket_t* b = nullptr;
    ASSERT_EQ(mbmw_sock_open(&a, MBMW_SOCK_UDP), 0);
    ASSERT_EQ(mbmw_sock_open(&b, MBMW_SOCK_UDP), 0);
    EXPECT_GT(b->fd, FD_SETSIZE);
    ASSERT_EQ(mbmw_sock_bind(a, 43000, 43999, "127.0.0.1"), 0);
    ASSERT_EQ(mbmw_sock_bind(b, 44000, 44999, "127.0.0.1"), 0);
    mbmw_ipaddr_t loopback{};
    ASSERT_EQ(mbmw_sock_string2ipaddr(&loopback, "127.0.0.1"), 0);

    mbmw_socket_t* set[] = {a, b};
    EXPECT_EQ(mbmw_sock_select(b, 0, 1000), 0);
    EXPECT_EQ(mbmw_sock_mselect(set, 2, 0, 1000), 0);
    EXPECT_EQ(mbmw_sock_send(a, "late", 4, &loopback, b->local_port), 4);
    EXPECT_EQ(mbmw_sock_select(b, 2, 0), 1);
    EXPECT_EQ(mbmw_sock_mselect(set, 2, 2, 0), 1);
    char buffer[8] = {};
    EXPECT_EQ(mbmw_sock_recv(b, buffer, sizeof(buffer), 2, 0), 4);
    EXPECT_EQ(std::memcmp(buffer, "late", 4), 0);

    // A TCP connect and a timed receive above the limit too.
    mbmw_socket_t* listener = nullptr;
    ASSERT_EQ(mbmw_sock_open(&listener, MBMW_SOCK_TCP), 0);
    ASSERT_EQ(mbmw_sock_bind(listener, 45000, 45999, "127.0.0.1"), 0);
    ASSERT_EQ(mbmw_sock_listen(listener), 0);
    mbmw_socket_t* client = nullptr;
    ASSERT_EQ(mbmw_sock_connect(&client, &loopback, listener->local_port, 2, 0), 0);
    mbmw_socket_t* server = nullptr;
    ASSERT_EQ(mbmw_sock_accept(listener, &server, 2, 0), 0);
    EXPECT_EQ(mbmw_sock_send(client, "tcp", 3, nullptr, 0), 3);
    EXPECT_EQ(mbmw_sock_recv(server, buffer, 3, 2, 0), 3);

    for (mbmw_socket_t* s : {a, b, listener, client, server})
        EXPECT_EQ(mbmw_sock_close(s), 0);
    for (const int fd : fillers)
        ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
}
