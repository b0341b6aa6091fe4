// The media web server on the wire, in a private network namespace: curl asks for files of a
// virtual directory and the answers' bytes are checked against HTTP and the DLNA rules (the
// header set in order, 406 for a transfer mode other than the file's, the transfer headers'
// refusals, ranges), the type of service is read back from the accepted socket while a
// transfer is held open, and broken or stalled callers are refused without harm to the next.
#include "upnp_web_server.h"

#include "private_network.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Declared outside the unnamed namespace so that it names the C library's variable; inside, it
// would be a different one. It passes the test's environment on to the spawned curl.
extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr time_t kModified = 1767225600; // Thu, 01 Jan 2026 00:00:00 GMT

// mode is one of the DLNA_MODE_ values. feature holds the complete header line, name included, and
// an empty text means the file has none. The length needs no storage behind it, so a 64 MiB file
// costs nothing.
struct File {
    const char* type;
    int mode;
    const char* feature;
    long long length;
};

// The directory's files; their bytes are a pattern of their offset, made as they are read.
const std::map<std::string, File> kFiles = {
    {"/media/video.mp4",
        {"video/mp4", DLNA_MODE_STREAMING,
            "ContentFeatures.DLNA.ORG: DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520;DLNA.ORG_FLAGS="
            "01100000000000000000000000000000",
            300000}},
    {"/media/photo.jpg",
        {"image/jpeg", DLNA_MODE_INTERACTIVE, "ContentFeatures.DLNA.ORG: DLNA.ORG_PN=JPEG_SM",
            5000}},
    {"/media/big.mp4", {"video/mp4", DLNA_MODE_STREAMING, "", 64LL << 20}},
    {"/media/big.jpg", {"image/jpeg", DLNA_MODE_INTERACTIVE, "", 64LL << 20}},
    {"/media/backup.bin", {"application/octet-stream", DLNA_MODE_BACKGROUND, "", 64LL << 20}},
};

// The second term keeps the pattern from repeating every 256 bytes, so data shifted by a whole
// block is noticed. Offset 1000 gives 7000 + 3, which is 91 in the low byte; offset 744 gives 5208
// + 2, which is 90.
char byte_at(long long offset) { return static_cast<char>((offset * 7 + offset / 251) & 0xFF); }

// Builds the expected body for a range from its first offset and a count, not from two offsets as
// in a Range header: bytes 1000-1009 are bytes_of(1000, 10).
std::string bytes_of(long long from, long long count)
{
    std::string out;
    for (long long i = 0; i < count; ++i)
        out += byte_at(from + i);
    return out;
}

// One per open file: created by open_file, freed by close_file. The file pointer refers into
// kFiles, which is constant and outlives the server's transfers.
struct Handle {
    const File* file;
    long long position;
};

// The path must equal a key exactly, so escapes have to be decoded before this call. A refusal by
// either DLNA setter is reported like an unknown file, so an info lacking its mode or feature line
// is not passed off as good.
int get_info(const char* path, UpnpFileInfo* info)
{
    const auto found = kFiles.find(path);
    if (found == kFiles.end())
        return -1;
    UpnpFileInfo_set_FileLength(info, static_cast<off_t>(found->second.length));
    UpnpFileInfo_set_LastModified(info, kModified);
    UpnpFileInfo_set_ContentType(info, found->second.type);
    if (UpnpFileInfo_set_StreamingMode(info, found->second.mode) != 0
        || UpnpFileInfo_set_ContentFeature(info, found->second.feature) != 0)
        return -1;
    return 0;
}

void* open_file(const char* path)
{
    const auto found = kFiles.find(path);
    return found == kFiles.end() ? nullptr : new Handle{&found->second, 0};
}

// Delivers the smaller of what is left and what fits, so the end of the file shows as 0. With a
// 5000-byte file at position 4996 and a 4096-byte buffer, it returns 4.
int read_file(void* h, char* buffer, size_t size)
{
    auto* handle = static_cast<Handle*>(h);
    const long long left = handle->file->length - handle->position;
    const long long n = std::min<long long>(left, static_cast<long long>(size));
    for (long long i = 0; i < n; ++i)
        buffer[i] = byte_at(handle->position + i);
    handle->position += n;
    return static_cast<int>(n);
}

// The offset is counted from the start of the file whatever the third argument says. An offset
// equal to the length is accepted, and the next read then returns 0.
int seek_file(void* h, off_t offset, int)
{
    auto* handle = static_cast<Handle*>(h);
    if (offset < 0 || offset > handle->file->length)
        return -1;
    handle->position = offset;
    return 0;
}

int close_file(void* h)
{
    delete static_cast<Handle*>(h);
    return 0;
}

// The entries are matched by position: info, open, read, seek, close. The server is handed the
// address of this table, so it has static lifetime.
const upnp_web_file_ops kOps = {get_info, open_file, read_file, seek_file, close_file};

std::string first_line(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The names come from fixed English tables because HTTP dates must not follow the locale, as
// strftime would. Only the day is built, for example "Thu, 01 Jan 2026"; the time of day is left
// to the server's clock.
std::string day_of(time_t when)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d", kDays[parts.tm_wday], parts.tm_mday,
        kMonths[parts.tm_mon], parts.tm_year + 1900);
    return text;
}

// A raw connection for what curl will not send: broken heads and callers that stall.
int connect_to(int port)
{
    // If no socket can be made, its -1 passes through to the last return, so callers have one
    // failure value to test for. Otherwise the caller owns the descriptor and must close it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the server sends until it closes (bounded by a few seconds).
std::string read_answer(int fd)
{
    std::string answer;
    char buffer[4096];
    // The short poll steps let the deadline be looked at again even when nothing arrives. A close,
    // a reset or the deadline ends the loop, and whatever was gathered by then is returned.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
}

// The send uses MSG_NOSIGNAL because the server may refuse and close before all bytes are taken; a
// SIGPIPE would end the whole test program. An empty result covers both a failed connection and a
// silent server.
std::string raw_request(int port, const std::string& bytes)
{
    const int fd = connect_to(port);
    if (fd < 0)
        return "";
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer = read_answer(fd);
    close(fd);
    return answer;
}

// The server's end of the connection whose far end is local port `peer_port`, by the socket
// descriptors this process holds; -1 while there is none.
int accepted_socket(int server_port, int peer_port)
{
    // This works because the server runs inside the test process, so its accepted sockets are
    // listed among the process's own descriptors. curl's end belongs to another process and does
    // not appear.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        // "." and ".." turn into 0 here, which is a real descriptor, so the test on the leading
        // dot below must drop them.
        const int fd = std::atoi(entry->d_name);
        struct stat st { };
        if (entry->d_name[0] == '.' || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_in local{};
        sockaddr_in remote{};
        socklen_t length = sizeof(local);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0
            || local.sin_family != AF_INET || ntohs(local.sin_port) != server_port)
            continue;
        // getsockname has overwritten the length, so it is set again. The listening socket has the
        // same local port but no peer; getpeername fails on it, and the search goes on.
        length = sizeof(remote);
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) == 0
            && ntohs(remote.sin_port) == peer_port) {
            // The descriptor is borrowed: the server still owns it, so callers may query it but
            // not close it.
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Each test gets a freshly started server on a port of its own, while the network namespace is
// entered once and shared by all of them.
class WebServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::string why;
        // Being static, the call runs for the first test alone. The reason is static too, so that
        // later tests can still print why it failed.
        static const bool entered = dlnatest::enter_private_network(&why);
        ASSERT_TRUE(entered) << why;
        ASSERT_EQ(upnp_web_server_set_file_ops(&kOps), 0);
        ASSERT_EQ(upnp_web_server_add_dir("/media"), 0);
        // Port 0 lets the system choose a free one, which is then read back to build the base
        // address. The file operations and the directory are set beforehand, so the first request
        // already finds them.
        ASSERT_EQ(upnp_web_server_start(0, &limits_), 0);
        port_ = upnp_web_server_port();
        ASSERT_NE(port_, 0);
        base_ = "http://127.0.0.1:" + std::to_string(port_);
    }

    // Also runs after a test that has stopped the server itself, so stopping must be harmless when
    // repeated.
    void TearDown() override { upnp_web_server_stop(); }

    // curl's status code for a request with extra arguments.
    std::string status(const std::string& curl, const std::string& arguments)
    {
        // The body is thrown away and the code alone is printed; curl prints 000 when no answer
        // came. The arguments are pasted into a command line, so callers put quotes around the
        // address.
        return zjx::testing::tool_output(
            curl + " -s -m 10 -o /dev/null -w '%{http_code}' " + arguments);
    }

    // A copy of the defaults, so a test can tighten the limits and restart without changing them
    // for others.
    upnp_web_limits limits_ = upnp_web_default_limits;
    int port_ = 0;
    std::string base_;
    zjx::testing::ScratchDir dir_{"dlna-web-server"};
};

TEST_F(WebServer, AnswersCarryTheDlnaHeaderSetInOrder)
{
    ZJX_REQUIRE_TOOL(curl, "curl", "curl");
    const std::string server = first_line("/proc/sys/kernel/ostype") + "/"
        + first_line("/proc/sys/kernel/osrelease") + " UPnP/1.0 DLNADOC/1.50 DLNASDK/1.0.0";
    const File& video = kFiles.at("/media/video.mp4");
    // The clock is read on both sides of the request, since midnight may fall between them; the
    // date may then match either day.
    const time_t before = time(nullptr);
    const std::string head = zjx::testing::tool_output(
        curl + " -s -m 10 -I -H 'getcontentFeatures.dlna.org: 1' '" + base_ + "/media/video.mp4'");
    const time_t after = time(nullptr);
    const size_t date = head.find("Date: ");
    ASSERT_NE(date, std::string::npos) << head;
    const std::string date_line = head.substr(date, head.find("\r\n", date) - date);
    EXPECT_TRUE(date_line.rfind("Date: " + day_of(before) + " ", 0) == 0
        || date_line.rfind("Date: " + day_of(after) + " ", 0) == 0)
        << date_line;
    // The time of day cannot be predicted, so it is held to the right length and nothing more.
    EXPECT_EQ(date_line.size(), std::string("Date: Thu, 01 Jan 2026 00:00:00 GMT").size());
    // The server's own date line is put into the expected text, which allows the head to be
    // compared as a whole, order included.
    EXPECT_EQ(head,
        "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\nContent-Type: video/mp4\r\n"
            + std::string(video.feature) + "\r\n" + date_line
            + "\r\nLast-Modified: Thu, 01 Jan 2026 00:00:00 GMT\r\nServer: " + server
            + "\r\ntransferMode.dlna.org: Streaming\r\nAccept-Ranges: bytes\r\nConnection: "
              "close\r\n\r\n");

    // Without the feature request the line stays away; a picture is announced interactive.
    const std::string photo
        = zjx::testing::tool_output(curl + " -s -m 10 -I '" + base_ + "/media/photo.jpg'");
    EXPECT_EQ(photo.find("ContentFeatures"), std::string::npos) << photo;
    EXPECT_NE(photo.find("\r\ntransferMode.dlna.org: Interactive\r\nAccept-Ranges: bytes\r\n"),
        std::string::npos)
        << photo;

    // The body is the file, whole and in ranges; both versions of HTTP are answered in kind.
    const std::string whole = dir_.file("video.bin");
    EXPECT_EQ(zjx::testing::tool_output(curl + " -s -m 10 -w '%{http_code}' -o '" + whole + "' '"
                  + base_ + "/media/video.mp4'"),
        "200");
    std::ifstream in(whole, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared through EXPECT_TRUE so that a mismatch prints the size and not 300000 raw bytes.
    EXPECT_TRUE(got == bytes_of(0, video.length)) << got.size();
    // "%65" is an escaped "e", so the file is found only if the path is decoded before the
    // look-up. Both ends of a range are included: 1000-1009 is ten bytes.
    const std::string part = zjx::testing::tool_output(
        curl + " -s -m 10 -i -r 1000-1009 '" + base_ + "/media/vid%65o.mp4'");
    EXPECT_EQ(part.rfind("HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n", 0), 0u) << part;
    EXPECT_NE(part.find("\r\nContent-Range: bytes 1000-1009/300000\r\n"), std::string::npos);
    EXPECT_EQ(part.substr(part.find("\r\n\r\n") + 4), bytes_of(1000, 10));
    // "-5" asks for the last five bytes: of 5000, those are 4995 to 4999.
    const std::string tail
        = zjx::testing::tool_output(curl + " -s -m 10 -i -r -5 '" + base_ + "/media/photo.jpg'");
    EXPECT_NE(tail.find("\r\nContent-Range: bytes 4995-4999/5000\r\n"), std::string::npos) << tail;
    EXPECT_EQ(tail.substr(tail.find("\r\n\r\n") + 4), bytes_of(4995, 5));
    const std::string old = zjx::testing::tool_output(
        curl + " -s -m 10 -i --http1.0 '" + base_ + "/media/photo.jpg'");
    EXPECT_EQ(old.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << old.substr(0, 100);
}

TEST_F(WebServer, TransferHeadersDecideTheStatus)
{
    ZJX_REQUIRE_TOOL(curl, "curl", "curl");
    // The arguments go in front of the address on curl's command line; an empty text means a plain
    // GET.
    struct Case {
        const char* name;
        const char* arguments;
        const char* path;
        const char* status;
    };
    // Background is refused even for a file whose own mode is background, because the header check
    // turns it down whatever the file is. An empty "Host:" makes curl leave the header out, and
    // "-d" turns the request into a POST. "5000-" fails on a 5000-byte file, whose last offset is
    // 4999.
    const Case cases[] = {
        {"file's own mode", "-H 'transferMode.dlna.org: Streaming'", "/media/video.mp4", "200"},
        {"streaming a picture", "-H 'transferMode.dlna.org: Streaming'", "/media/photo.jpg", "406"},
        {"head of a picture streamed", "-I -H 'transferMode.dlna.org: streaming'",
            "/media/photo.jpg", "406"},
        {"interactive video", "-H 'transferMode.dlna.org: Interactive'", "/media/video.mp4", "406"},
        {"background asked", "-H 'transferMode.dlna.org: Background'", "/media/backup.bin", "406"},
        {"unknown mode ignored", "-H 'transferMode.dlna.org: Turbo'", "/media/photo.jpg", "200"},
        {"time seek alone", "-H 'TimeSeekRange.DLNA.ORG: npt=10-'", "/media/video.mp4", "406"},
        {"time seek after a range", "-r 0-9 -H 'TimeSeekRange.DLNA.ORG: npt=10-'",
            "/media/video.mp4", "206"},
        {"features not 1", "-H 'getcontentFeatures.dlna.org: 2'", "/media/video.mp4", "400"},
        {"no host", "-H 'Host:'", "/media/video.mp4", "400"},
        {"interactive at a speed",
            "-H 'transferMode.dlna.org: Interactive' -H 'PlaySpeed.dlna.org: speed=2'",
            "/media/photo.jpg", "400"},
        {"range past the end", "-r 5000-", "/media/photo.jpg", "416"},
        {"range not of bytes", "-H 'Range: pages=1-2'", "/media/photo.jpg", "416"},
        {"outside the directories", "", "/private/photo.jpg", "404"},
        {"unknown file", "", "/media/none.jpg", "404"},
        {"a method not served", "-X DELETE", "/media/photo.jpg", "501"},
        {"nothing is written", "-d x=1", "/media/photo.jpg", "501"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status(curl, std::string(c.arguments) + " '" + base_ + c.path + "'"), c.status)
            << c.name;
    }
}

// While curl's output waits in a FIFO nobody reads, the transfer stays open and the server's
// socket is read back: the type of service of each file's QoS class, and the socket options
// every write sets; meanwhile other callers are served.
TEST_F(WebServer, TypeOfServiceFollowsTheFilesMode)
{
    ZJX_REQUIRE_TOOL(curl, "curl", "curl");
    struct Case {
        const char* path;
        int tos;
    };
    // Gives each round its own local port, as the one just used may still be held by the system
    // after the close. With the server on 45000, the first round uses 20000 + 5000 + 1 = 25001.
    int index = 0;
    for (const Case& c :
        {Case{"/media/big.mp4", 160}, Case{"/media/backup.bin", 32}, Case{"/media/big.jpg", 0}}) {
        SCOPED_TRACE(c.path);
        ++index;
        const std::string fifo = dir_.file("held.fifo");
        ::unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Opened without blocking, the read end does not wait for a writer, and its presence lets
        // curl open the other end at once. The 64 MiB files are far larger than the buffers in
        // between, so the transfer stalls and stays open.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        // curl's own port is fixed, so its connection is told from any other.
        const int local_port = 20000 + (port_ % 20000) + index;
        const std::string url = base_ + c.path;
        const std::string port_text = std::to_string(local_port);
        // Started directly and not through a shell, so pid is curl itself and the kill below
        // reaches it. The 30-second limit ends it if the test stops early.
        const char* argv[] = {curl.c_str(), "-s", "-m", "30", "--local-port", port_text.c_str(),
            "-o", fifo.c_str(), url.c_str(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(
            posix_spawn(&pid, curl.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
        // The answer has begun once bytes come through the FIFO.
        char first[512];
        // Until curl writes, the read returns 0 or fails, and the wait goes on. Taking at most 512
        // bytes leaves the FIFO all but full, so curl remains stuck.
        EXPECT_TRUE(
            zjx::testing::wait_until([&] { return read(reader, first, sizeof(first)) > 0; }, 10s));
        int fd = -1;
        EXPECT_TRUE(zjx::testing::wait_until(
            [&] { return (fd = accepted_socket(port_, local_port)) >= 0; }, 10s));
        if (fd >= 0) {
            int tos = -1;
            socklen_t length = sizeof(tos);
            EXPECT_EQ(getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &length), 0);
            // The byte is the file's QoS class shifted left by two: streaming 40 gives 160,
            // background 8 gives 32, interactive 0 gives 0.
            EXPECT_EQ(tos, c.tos);
            linger stay{};
            length = sizeof(stay);
            EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &stay, &length), 0);
            EXPECT_EQ(stay.l_onoff, 1);
            EXPECT_EQ(stay.l_linger, 30);
            timeval timeout{};
            length = sizeof(timeout);
            EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, &length), 0);
            EXPECT_EQ(timeout.tv_sec, 35);
        }
        // The caller that stopped reading holds its own connection only.
        EXPECT_EQ(status(curl, "'" + base_ + "/media/photo.jpg'"), "200");
        // The transfer would not end by itself, so curl is killed, then waited for so that no
        // zombie is left before the next round.
        kill(pid, SIGKILL);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        close(reader);
    }
}

TEST_F(WebServer, BrokenAndStalledCallersCostOnlyThemselves)
{
    ZJX_REQUIRE_TOOL(curl, "curl", "curl");
    struct Broken {
        const char* name;
        std::string bytes;
        const char* status;
    };
    // In "h\x01x" the escape ends at the "x", which is no hex digit, so the value is "h", the
    // control byte and "x". An escaped NUL matters because paths reach the file operations as C
    // strings and would end at it.
    const Broken broken[] = {
        {"line without a colon",
            "GET /media/photo.jpg HTTP/1.1\r\nHost: h\r\nno colon here\r\n\r\n", "HTTP/1.1 400 "},
        {"folded header", "GET /media/photo.jpg HTTP/1.1\r\nHost: h\r\n continued\r\n\r\n",
            "HTTP/1.1 400 "},
        {"control byte in a value",
            std::string("GET /media/photo.jpg HTTP/1.1\r\nHost: h\x01x\r\n\r\n"), "HTTP/1.1 400 "},
        {"escaped NUL in the path", "GET /media/photo%00.jpg HTTP/1.1\r\nHost: h\r\n\r\n",
            "HTTP/1.1 400 "},
        {"space in a name", "GET /media/photo.jpg HTTP/1.1\r\nHo st: h\r\n\r\n", "HTTP/1.1 400 "},
        {"other version", "GET /media/photo.jpg HTTP/2.0\r\nHost: h\r\n\r\n", "HTTP/1.1 505 "},
        {"head past its bound",
            "GET /media/photo.jpg HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(9000, 'a')
                + "\r\n\r\n",
            "HTTP/1.1 431 "},
    };
    for (const Broken& b : broken) {
        const std::string answer = raw_request(port_, b.bytes);
        EXPECT_EQ(answer.rfind(b.status, 0), 0u) << b.name << ": " << answer.substr(0, 80);
        // No file content may follow a refusal. The pattern opens with a zero byte and other
        // unprintable ones, so it cannot turn up in ordinary answer text by chance.
        EXPECT_EQ(answer.find(bytes_of(0, 16)), std::string::npos) << b.name;
        EXPECT_EQ(status(curl, "'" + base_ + "/media/photo.jpg'"), "200") << "after " << b.name;
    }

    // Callers that send half a head and then nothing hold their own connections only.
    const int quiet = connect_to(port_);
    // One caller sends nothing and the other stops after 14 bytes, in the middle of the path, so
    // the time limit is tried both before and after the first byte.
    const int trickle = connect_to(port_);
    ASSERT_GE(quiet, 0);
    ASSERT_GE(trickle, 0);
    (void)!send(trickle, "GET /media/pho", 14, MSG_NOSIGNAL);
    EXPECT_EQ(status(curl, "'" + base_ + "/media/photo.jpg'"), "200");
    {
        // Ten seconds of protocol time for a head: past them the stalled callers hear 408.
        zjx::testing::FastClock fast(1000);
        EXPECT_EQ(read_answer(trickle).rfind("HTTP/1.1 408 ", 0), 0u);
        EXPECT_EQ(read_answer(quiet).rfind("HTTP/1.1 408 ", 0), 0u);
    }
    close(quiet);
    close(trickle);
}

TEST_F(WebServer, ConnectionsAreBoundedAndStopCutsThem)
{
    ZJX_REQUIRE_TOOL(curl, "curl", "curl");
    // The limits are handed over at start, so the server from SetUp has to be stopped and started
    // again, and the new port read back.
    upnp_web_server_stop();
    limits_.max_connections = 3;
    // Lower than the total on purpose: with two connections held, the total of 3 still has room,
    // so the 503 comes from the limit per address.
    limits_.per_peer = 2;
    ASSERT_EQ(upnp_web_server_start(0, &limits_), 0);
    port_ = upnp_web_server_port();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    const int first = connect_to(port_);
    const int second = connect_to(port_);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Both slots of this address are held (the accept loop may take a moment to count them).
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] { return status(curl, "'" + base_ + "/media/photo.jpg'") == "503"; }, 10s));
    close(first);
    // The slot is free once the server has noticed the close, which takes a moment, so the request
    // is repeated until it succeeds.
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] { return status(curl, "'" + base_ + "/media/photo.jpg'") == "200"; }, 10s));
    // Stopping does not wait for the caller that never finishes its head.
    const auto before = std::chrono::steady_clock::now();
    upnp_web_server_stop();
    // Five seconds is less than the ten allowed for a head, so a stop that merely waited for the
    // stalled caller to time out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    char byte;
    EXPECT_LE(recv(second, &byte, 1, 0), 0); // the end, or the reset behind it
    close(second);
    // With the listening socket gone, a new connection is refused at once.
    EXPECT_EQ(connect_to(port_), -1);
}

TEST_F(WebServer, CallersTheHookRejectsMayNotFetchTheDescription)
{
    ZJX_REQUIRE_TOOL(curl, "curl", "curl");
    ASSERT_EQ(UpnpSetIpVerificationCallback(
                  [](const char* caller) { return std::strcmp(caller, "127.0.0.1") == 0 ? 1 : 0; }),
        0);
    // The hook guards the description and not the media, so the same caller gets 401 here and 200
    // for the photo.
    EXPECT_EQ(status(curl, "'" + base_ + "/description.xml'"), "401");
    EXPECT_EQ(status(curl, "'" + base_ + "/media/photo.jpg'"), "200");
    ASSERT_EQ(UpnpSetIpVerificationCallback(nullptr), 0);
    // With the hook cleared, the same address gives 404, which shows that the 401 came from the
    // hook and not from the path. Clearing it also keeps it from reaching later tests.
    EXPECT_EQ(status(curl, "'" + base_ + "/description.xml'"), "404");
}

TEST(WebRequests, ParserAndRanges)
{
    upnp_http_request request;
    size_t length = 0;
    // One text for many allowances: a blank line in front, a full address whose scheme and host
    // are dropped, "%20" decoded, the query split off, lines ending in a bare newline, and spaces
    // trimmed around a value.
    const std::string text = "\r\nGET http://h:1/media/a%20b.mp4?x=1 HTTP/1.0\nHost: h\n"
                             "transferMode.dlna.org:  Streaming \n\nbody";
    ASSERT_EQ(upnp_http_parse_request(text.data(), text.size(), 8192, &request, &length), 0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/media/a b.mp4");
    EXPECT_EQ(request.query, "x=1");
    EXPECT_EQ(request.minor, 0);
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.headers[1].second, "Streaming");
    // The length covers the head through its blank line, so the four bytes of "body" are not
    // counted and mark where the next data begins.
    EXPECT_EQ(length, text.size() - 4);
    EXPECT_EQ(upnp_http_parse_request(text.data(), 20, 8192, &request, &length), UPNP_HTTP_MORE);
    // The same 20 bytes that were merely incomplete under the larger bound are refused here: they
    // fill the bound without the head having ended.
    EXPECT_EQ(upnp_http_parse_request(text.data(), 20, 20, &request, &length), 431);

    // from and to are compared only for a status of 0; the zeros in the refused rows carry no
    // meaning.
    struct Range {
        const char* value;
        long long length;
        int status;
        long long from;
        long long to;
    };
    // An end past the file is pulled back, so 50-500 of 100 bytes becomes 50-99, and a suffix
    // longer than the file gives all of it. A start at the length, a suffix of 0, several ranges,
    // an empty file and a number too big for the type each give 416.
    for (const Range& r : {Range{"bytes=0-9", 100, 0, 0, 9}, Range{"bytes=90-", 100, 0, 90, 99},
             Range{"bytes=-10", 100, 0, 90, 99}, Range{"bytes=-500", 100, 0, 0, 99},
             Range{"bytes=50-500", 100, 0, 50, 99}, Range{"BYTES = 1-2", 100, 0, 1, 2},
             Range{"bytes=100-", 100, 416, 0, 0}, Range{"bytes=9-1", 100, 416, 0, 0},
             Range{"bytes=-0", 100, 416, 0, 0}, Range{"bytes=1-2,4-5", 100, 416, 0, 0},
             Range{"bytes=0-", 0, 416, 0, 0},
             Range{"bytes=99999999999999999999-", 100, 416, 0, 0}}) {
        upnp_http_range range;
        long long from = 0;
        long long to = 0;
        // Reading the text and fitting it to the file are separate steps with one status between
        // them, and a range that fails the first is not passed to the second.
        int rc = upnp_http_parse_range(r.value, &range);
        if (rc == 0)
            rc = upnp_http_resolve_range(range, r.length, &from, &to);
        EXPECT_EQ(rc, r.status) << r.value;
        if (rc == 0) {
            EXPECT_EQ(from, r.from) << r.value;
            EXPECT_EQ(to, r.to) << r.value;
        }
    }
}

} // namespace
