// The DIDL-Lite parser against a real media server: Debian's minidlna runs in a private
// network namespace with a scratch media folder; its ContentDirectory is browsed over SOAP
// through the OS layer's sockets, the Result is parsed into records, and the resource URL a
// record carries fetches the exact bytes of the shared file.
#include "media_metadata.h"
#include "mbmw_os.h"
#include "upnp_xml.h"

#include "dlna_peers.h"
#include "private_network.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr int kPort = 28200;

// One HTTP exchange with the server; the whole answer, or "" when it could not be had.
std::string exchange(const std::string& request)
{
    mbmw_ipaddr_t address{};
    EXPECT_EQ(mbmw_sock_string2ipaddr(&address, "127.0.0.1"), 0);
    mbmw_socket_t* sock = nullptr;
    if (mbmw_sock_connect(&sock, &address, kPort, 10, 0) != 0)
        return "";
    std::string answer;
    if (mbmw_sock_send(sock, request.data(), static_cast<int>(request.size()), nullptr, 0)
        == static_cast<int>(request.size())) {
        char buffer[4096];
        for (;;) {
            // A loaded machine may keep the server from answering for a while: bounded, generous.
            const int n = mbmw_sock_recv(sock, buffer, sizeof(buffer), 15, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
            if (!mbmw_sock_is_open(sock))
                break;
        }
    }
    mbmw_sock_close(sock);
    return answer;
}

struct BrowseResult {
    std::string didl;
    int returned = -1;
    int total = -1;
};

BrowseResult browse(const char* object, int start, int count)
{
    const std::string body
        = std::string(
              "<?xml version=\"1.0\"?><s:Envelope "
              "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
              "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>")
        + object
        + "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</"
          "Filter><StartingIndex>"
        + std::to_string(start) + "</StartingIndex><RequestedCount>" + std::to_string(count)
        + "</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
    const std::string request
        = "POST /ctl/ContentDir HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kPort)
        + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
          "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\nConnection: "
          "close\r\n"
          "Content-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    BrowseResult result;
    const std::string answer = exchange(request);
    const size_t start_of_body = answer.find("\r\n\r\n");
    if (start_of_body == std::string::npos)
        return result;
    IXML_Document* doc = upnp_xml_doc_create(answer.c_str() + start_of_body + 4);
    if (doc == nullptr)
        return result;
    char* didl = upnp_xml_doc_get_item_value(doc, "Result");
    char* returned = upnp_xml_doc_get_item_value(doc, "NumberReturned");
    char* total = upnp_xml_doc_get_item_value(doc, "TotalMatches");
    if (didl != nullptr)
        result.didl = didl;
    if (returned != nullptr)
        result.returned = std::atoi(returned);
    if (total != nullptr)
        result.total = std::atoi(total);
    mbmw_free(didl);
    mbmw_free(returned);
    mbmw_free(total);
    upnp_xml_doc_free(doc);
    return result;
}

class MinidlnaBrowse : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_TOOL(minidlnad, "minidlnad", "minidlna");
        std::string why;
        ASSERT_TRUE(dlnatest::enter_private_network(&why)) << why;
        song_ = std::string("ID3\x03\0\0\0\0\0\0", 10) + std::string(3000, '\x5a')
            + "end of the song";
        dir_.write("media/Music/song.mp3", song_);
        dir_.mkdir("db");
        const std::string conf = dir_.write("minidlna.conf",
            "media_dir=A," + dir_.file("media") + "\ndb_dir=" + dir_.file("db") + "\nlog_dir="
                + dir_.file("db") + "\nnetwork_interface=lo\nport=" + std::to_string(kPort)
                + "\ninotify=no\nfriendly_name=TestServer\n");
        // Its debug trace goes to a file in the scratch folder, not into the test's output.
        server_ = dlnatest::launch_minidlna(
            minidlnad, conf, dir_.file("pid"), dir_.file("db/server.log"));
        ASSERT_GT(server_, 0);
        // Ready once the scan is over (it writes the database the answers are read from: while
        // it runs, a loaded machine can see half-made answers) and the song is in the folder view.
        ASSERT_TRUE(zjx::testing::wait_until(
            [this] {
                return dlnatest::read_file(dir_.file("db/server.log")).find("finished (")
                    != std::string::npos;
            },
            60s))
            << "minidlna did not finish its scan: "
            << dlnatest::read_file(dir_.file("db/server.log"));
        ASSERT_TRUE(
            zjx::testing::wait_until([] { return browse("64$0", 0, 10).returned == 1; }, 20s))
            << "minidlna did not serve the media folder";
    }
    void TearDown() override
    {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            int status = 0;
            waitpid(server_, &status, 0);
        }
    }

    zjx::testing::ScratchDir dir_{"dlna-minidlna"};
    std::string song_;
    pid_t server_ = -1;
};

TEST_F(MinidlnaBrowse, FoldersItemsAndPagingParseIntoRecords)
{
    const BrowseResult root = browse("0", 0, 10);
    ASSERT_GT(root.returned, 0);
    media_metadata_t* array = nullptr;
    int count = 0;
    ASSERT_EQ(upnpcp_service_metadata_didl_parse(root.didl.c_str(), "", &array, &count), 0);
    EXPECT_EQ(count, root.returned);
    bool saw_music = false;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(array[i].nClassType, 113) << array[i].sTitle; // storage folders
        ASSERT_NE(array[i].container, nullptr);
        EXPECT_GE(array[i].container->nChildCount, 0);
        EXPECT_STREQ(array[i].sParentId, "0");
        if (std::strcmp(array[i].sTitle, "Music") == 0)
            saw_music = true;
    }
    EXPECT_TRUE(saw_music);
    upnpcp_service_delete_metadata(array, count);

    // Paging: one object from the second position, with the total of all.
    const BrowseResult page = browse("0", 1, 1);
    EXPECT_EQ(page.returned, 1);
    EXPECT_EQ(page.total, root.total);
    ASSERT_EQ(upnpcp_service_metadata_didl_parse(page.didl.c_str(), "", &array, &count), 0);
    EXPECT_EQ(count, 1);
    upnpcp_service_delete_metadata(array, count);

    const BrowseResult folder = browse("64$0", 0, 10);
    ASSERT_EQ(upnpcp_service_metadata_didl_parse(folder.didl.c_str(), "", &array, &count), 0);
    ASSERT_EQ(count, 1);
    const media_metadata_t& song = array[0];
    EXPECT_STREQ(song.sTitle, "song");
    EXPECT_EQ(song.nClassType, 2);
    ASSERT_NE(song.audio, nullptr);
    ASSERT_EQ(song.nResCnt, 1);
    const media_resource_info_t& res = song.resources[0];
    EXPECT_EQ(res.nProtocol, 0);
    EXPECT_STREQ(res.sMimeType, "audio/mpeg");
    EXPECT_EQ(res.lSize, static_cast<int64_t>(song_.size()));
    ASSERT_NE(res.sResourceURL, nullptr);

    // The record's URL fetches the shared file's exact bytes.
    const std::string url = res.sResourceURL;
    const std::string prefix = "http://127.0.0.1:" + std::to_string(kPort);
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string answer = exchange("GET " + url.substr(prefix.size())
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(answer.substr(body + 4), song_);

    // Written back for a renderer, the record keeps the server's resource.
    char* metadata = upnpcp_service_make_metadata(&song, 0);
    ASSERT_NE(metadata, nullptr);
    EXPECT_NE(std::string(metadata).find(">" + url + "</res>"), std::string::npos) << metadata;
    mbmw_free(metadata);
    upnpcp_service_delete_metadata(array, count);
}

} // namespace
