// Media serving through the controller's media web server: the stack starts on loopback inside a
// private network namespace, the virtual directories are registered, and a renderer's GET (plain
// HTTP over the OS layer's sockets) gets the exact bytes of a shared file, while paths outside
// the shared folders are not found.
#include "dmc_msgsys.h"
#include "mbmw_os.h"
#include "mbmw_task.h"
#include "media_metadata.h"
#include "media_vdir.h"
#include "upnp_web_server.h"

#include "private_network.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The response carries only a pointer to one of these two, so they live at file scope; the test
// fills both before the stack starts.
media_resourcepathinfo_t g_song_path;
media_resource_info_t g_song_info;

// Plays the application and answers at once, through the request's own callback, before returning.
// Request 779 gets the path record and any other request the resource record; an id other than
// "song1" gets result 1 and a null payload.
int answer_request(dmc_msg_t* request, int, dmc_main_table*)
{
    auto* rsp = static_cast<dmc_rsp_t*>(request->response_buffer);
    rsp->id = request->id;
    // The first payload word is the address of a struct that begins with the id string pointer,
    // hence the double indirection.
    const char* id = *reinterpret_cast<char**>(request->payload[0]);
    rsp->result = std::strcmp(id, "song1") == 0 ? 0 : 1;
    // The two record types share no common pointer type, so both branches are cast to void* for
    // the conditional to compile.
    void* answer
        = request->id == 779 ? static_cast<void*>(&g_song_path) : static_cast<void*>(&g_song_info);
    rsp->payload = rsp->result == 0 ? answer : nullptr;
    request->response(rsp, sizeof(dmc_rsp_t), request->user_data);
    return 0;
}

const dmc_control_entry kSemaphores[] = {{0, dmc_SemaphoreInitialize}, {1, dmc_SemaphoreTerminate},
    {2, dmc_SemaphoreOpenSetNotification}, {3, dmc_SemaphoreCloseSetNotification}};

} // namespace

// The dispatch table the tests bind: semaphores and the answer to the resource requests.
dmc_main_table g_dispatch_table = {
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    4,
    kSemaphores,
    0,
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    answer_request,
    0,
    0,
};

namespace {

// Returns the whole reply, status line and headers included, or "" if the connection or the send
// fails, so that a caller's checks fail on the missing text. The path goes into the request
// unchanged and must already be encoded.
std::string get(int port, const std::string& path)
{
    mbmw_ipaddr_t address{};
    EXPECT_EQ(mbmw_sock_string2ipaddr(&address, "127.0.0.1"), 0);
    mbmw_socket_t* sock = nullptr;
    if (mbmw_sock_connect(&sock, &address, port, 2, 0) != 0)
        return "";
    // "Connection: close" asks the server to hang up after the reply, which lets the loop below
    // read to the end without parsing a length.
    const std::string request
        = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (mbmw_sock_send(sock, request.data(), static_cast<int>(request.size()), nullptr, 0) > 0) {
        char buffer[4096];
        for (int n; (n = mbmw_sock_recv(sock, buffer, sizeof(buffer), 3, 0)) > 0;) {
            // Appending with an explicit count keeps zero bytes, which the test's song contains
            // from its first byte on.
            answer.append(buffer, static_cast<size_t>(n));
            if (!mbmw_sock_is_open(sock))
                break;
        }
    }
    mbmw_sock_close(sock);
    return answer;
}

std::string body_of(const std::string& answer)
{
    // The first blank line ends the headers, so the same four bytes inside a body do no harm.
    // Without a blank line the body counts as empty.
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

TEST(MediaVdirServer, RendererFetchesSharedFilesOnly)
{
    std::string why;
    // Has to precede the stack's start, so that its sockets are created inside the namespace.
    ASSERT_TRUE(dlnatest::enter_private_network(&why)) << why;
    zjx::testing::ScratchDir dir("dlna-vdir-server");
    std::string bytes;
    // 70000 bytes need at least 18 reads of get's 4096-byte buffer. As 31 is odd, the pattern runs
    // through all 256 byte values (0, 31, 62, ...) before it repeats, so bytes lost or swapped
    // between reads show up.
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>((i * 31) & 0xFF);
    const std::string song = dir.write("shared/song.mp3", bytes);
    const std::string secret = dir.write("private/secret.mp3", "keep out");
    const std::string shared = dir.file("shared");
    const char* roots[] = {shared.c_str()};
    ASSERT_EQ(media_vdir_set_shared_roots(roots, 1), 0);
    // The record borrows the characters of song, which therefore has to stay alive and unchanged
    // until the last request.
    g_song_path = media_resourcepathinfo_t{
        const_cast<char*>("song1"), const_cast<char*>(song.c_str()), 0, nullptr};
    g_song_info = media_resource_info_t{};
    g_song_info.lSize = static_cast<int64_t>(bytes.size());
    g_song_info.sMimeType = const_cast<char*>("audio/mpeg");

    ASSERT_EQ(mbmw_initialize(), 0);
    dmcsys_BindDispatchTable(&g_dispatch_table);
    ASSERT_EQ(dmcsys_LoadMainTable(7), 0);
    ASSERT_EQ(dmc_FrameInitialize(), 0);
    const int rc = UpnpInit("127.0.0.1", 0);
    ASSERT_EQ(rc, UPNP_E_SUCCESS) << rc;
    ASSERT_EQ(media_vdir_set_vdir_callback(nullptr), 0);
    ASSERT_EQ(upnp_web_server_start(0), 0);
    // UpnpInit was given port 0, which leaves the choice of port to the library, so the number has
    // to be asked for.
    const int port = upnp_web_server_port();

    // The file is named without its ".mp3"; the extension travels separately as the last argument.
    char* content = media_vdir_make_content_path("content", (shared + "/song").c_str(), "MP3",
        static_cast<long long>(bytes.size()), "audio/mpeg", "mp3");
    const std::string answer = get(port, content);
    mbmw_free(content);
    // rfind with position 0 can match only at the start, which makes it a "begins with" test.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    // Compared inside EXPECT_TRUE so that a failure prints 300 characters instead of two
    // 70000-byte strings.
    EXPECT_TRUE(body_of(answer) == bytes) << answer.substr(0, 300);
    EXPECT_NE(answer.find("transferMode.dlna.org: Streaming"), std::string::npos);

    char* media = media_vdir_make_url("song1", "mp3");
    ASSERT_NE(media, nullptr);
    const std::string url = media;
    mbmw_free(media);
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    // The URL is absolute while get wants a path, so the scheme, host and port are cut off. The
    // added query must not disturb the lookup of "song1".
    const std::string by_id = get(port, url.substr(prefix.size()) + "?t=1");
    EXPECT_TRUE(body_of(by_id) == bytes) << by_id.substr(0, 300);

    // The playback metadata of that local resource names the same URL, which serves the file.
    media_resource_info_t local{};
    local.sResourceId = const_cast<char*>("song1");
    local.sExtension = const_cast<char*>("mp3");
    local.sMimeType = const_cast<char*>("audio/mpeg");
    media_metadata_t item{};
    item.sId = const_cast<char*>("song1");
    item.sParentId = const_cast<char*>("0");
    item.sTitle = const_cast<char*>("Phone song");
    item.nClassType = 2;
    item.nResCnt = 1;
    item.resources = &local;
    char* didl = upnpcp_service_make_metadata(&item, 0);
    media_metadata_t* parsed = nullptr;
    int count = 0;
    ASSERT_EQ(upnpcp_service_metadata_didl_parse(didl, "", &parsed, &count), 0) << didl;
    mbmw_free(didl);
    ASSERT_EQ(parsed[0].nResCnt, 1);
    // Copied before the parsed items are deleted, as the URL belongs to them. A null URL becomes
    // "" and fails the comparison below instead of crashing.
    const std::string written
        = parsed[0].resources[0].sResourceURL != nullptr ? parsed[0].resources[0].sResourceURL : "";
    upnpcp_service_delete_metadata(parsed, count);
    EXPECT_EQ(written, url);
    // substr throws when the start lies past the end; with the clamp, a URL shorter than the
    // prefix gives an empty path and an ordinary failure.
    EXPECT_TRUE(
        body_of(get(port, written.substr(std::min(prefix.size(), written.size())))) == bytes);

    // This file exists and the stated 8 bytes are its true length, so only its folder can be the
    // reason for the 404.
    char* outside = media_vdir_make_content_path(
        "content", dir.file("private/secret").c_str(), nullptr, 8, "audio/mpeg", "mp3");
    const std::string refused = get(port, outside);
    mbmw_free(outside);
    EXPECT_EQ(refused.rfind("HTTP/1.1 404", 0), 0u) << refused.substr(0, 200);
    EXPECT_EQ(refused.find("keep out"), std::string::npos);
    EXPECT_EQ(get(port, "/media/unknown.mp3").rfind("HTTP/1.1 404", 0), 0u);

    // Shutdown runs in the reverse order of the start, so each layer goes while those below it are
    // still up.
    upnp_web_server_stop();
    UpnpFinish();
    dmc_FrameTerminate();
    dmcsys_ReleaseMainTable();
    mbmw_release();
}

} // namespace
