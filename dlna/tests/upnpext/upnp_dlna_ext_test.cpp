// The DLNA behaviour kept beside libupnp: identification string, header table, the transfer
// headers of media requests, response header order, address checks and exchange sockets.
#include "upnp_dlna_ext.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Returns the first line without its newline. A path that cannot be opened gives an empty string,
// so a missing /proc would surface as a failed comparison, not as an error here.
std::string first_line(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(UpnpDlnaExt, IdentificationStringNamesTheSystem)
{
    // The kernel's own view of its name and release is the reference.
    const std::string os
        = first_line("/proc/sys/kernel/ostype") + "/" + first_line("/proc/sys/kernel/osrelease");
    // The expected text ends in "\r\n": get_sdk_info delivers a complete line ending. The response
    // header test below depends on this, since it puts the next header straight after the string
    // with no break of its own.
    char buffer[256];
    ASSERT_EQ(get_sdk_info(nullptr, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(std::string(buffer), os + " UPnP/1.0 DLNADOC/1.50 DLNASDK/1.0.0\r\n");
    ASSERT_EQ(get_sdk_info(UPNP_DLNA_DEVICE_CAPS, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(
        std::string(buffer), os + " UPnP/1.0 DLNADOC/1.50 DLNASDK/1.0.0 (MS-DeviceCaps/1024)\r\n");
}

TEST(UpnpDlnaExt, HeaderTableIsSortedAndFoundWithoutCase)
{
    // Each row is compared with the one before it, and the strict "less than" also rules out two
    // names differing only in case. The bound 40 is written out here, while the loop after it
    // takes its range from the table itself.
    for (int i = 1; i < 40; ++i)
        EXPECT_LT(strcasecmp(Http_Header_Names[i - 1].name, Http_Header_Names[i].name), 0)
            << Http_Header_Names[i].name;
    for (const http_header_name& row : Http_Header_Names)
        EXPECT_EQ(http_header_id(row.name), row.id) << row.name;
    // The lower-case spelling has to reach the same row as the table's own spelling; a name in no
    // row gives -1.
    EXPECT_EQ(http_header_id("timeseekrange.dlna.org"), 38);
    EXPECT_EQ(http_header_id("Content-Length"), 3);
    EXPECT_EQ(http_header_id("X-Unknown"), -1);
}

TEST(UpnpDlnaExt, TransferHeadersOfMediaRequests)
{
    // range_status stands for the outcome of reading a Range header beforehand: 0 for none or a
    // good one, 416 for a bad one. status is the HTTP error to answer with, or 0 to go on.
    struct Case {
        const char* name;
        const char* method;
        http_headers headers;
        int range_status;
        int status;
        int mode;
    };
    // The rows come in pairs around one rule: a missing HOST costs a GET 400 but not a HEAD,
    // TimeSeekRange gives 406 alone but passes beside a Range, and a play speed is refused in
    // interactive mode, while realTimeInfo passes in streaming mode. An unknown mode such as
    // "Turbo" counts as no mode asked.
    const Case cases[] = {
        {"streaming", "GET", {{"HOST", "h"}, {"transferMode.dlna.org", "streaming"}}, 0, 0,
            DLNA_MODE_STREAMING},
        {"background refused", "GET", {{"HOST", "h"}, {"transferMode.dlna.org", "Background"}}, 0,
            406, 0},
        {"other mode ignored", "GET", {{"HOST", "h"}, {"transferMode.dlna.org", "Turbo"}}, 0, 0, 0},
        {"get without host", "GET", {{"transferMode.dlna.org", "Interactive"}}, 0, 400,
            DLNA_MODE_INTERACTIVE},
        {"head without host", "HEAD", {}, 0, 0, 0},
        {"time seek without range", "GET", {{"HOST", "h"}, {"TimeSeekRange.DLNA.ORG", "npt=10-"}},
            0, 406, 0},
        {"time seek after range", "GET",
            {{"HOST", "h"}, {"RANGE", "bytes=0-"}, {"TimeSeekRange.DLNA.ORG", "npt=1-"}}, 0, 0, 0},
        {"range failure", "GET", {{"HOST", "h"}, {"Range", "bytes=9-1"}}, 416, 416, 0},
        {"content features 2", "GET", {{"HOST", "h"}, {"getcontentFeatures.dlna.org", "2"}}, 0, 400,
            0},
        {"interactive with speed", "GET",
            {{"HOST", "h"}, {"transferMode.dlna.org", "Interactive"},
                {"PlaySpeed.dlna.org", "speed=2"}},
            0, 400, DLNA_MODE_INTERACTIVE},
        {"streaming with speed", "GET",
            {{"HOST", "h"}, {"transferMode.dlna.org", "Streaming"}, {"realTimeInfo.dlna.org", "x"}},
            0, 0, DLNA_MODE_STREAMING},
    };
    for (const Case& c : cases) {
        const dlna_request_check check
            = dlna_check_request_headers(c.method, c.headers, c.range_status);
        EXPECT_EQ(check.status, c.status) << c.name;
        // A refused request has its mode compared only where the row names one. "get without host"
        // expects 400 and still checks for interactive; "background refused" expects 406 with mode
        // 0, so its mode is left open.
        if (check.status == 0 || c.mode != 0) {
            EXPECT_EQ(check.requested_mode, c.mode) << c.name;
        }
    }
    // No HOST is given, and the POST still passes. The TE header is the sole source for both
    // chunked and trailers here, and getcontentFeatures must be exactly "1" to count as asked.
    const dlna_request_check post = dlna_check_request_headers("POST",
        {{"CONTENT-LENGTH", "123"}, {"TE", "trailers, deflate"},
            {"getcontentFeatures.dlna.org", "1"}},
        0);
    EXPECT_EQ(post.status, 0);
    EXPECT_EQ(post.receive_size, 123);
    EXPECT_EQ(post.chunked, 1);
    EXPECT_EQ(post.trailers, 1);
    EXPECT_EQ(post.content_feature, 1);

    // An image served in interactive mode refuses a streaming request.
    EXPECT_EQ(dlna_check_transfer_mode("GET", DLNA_MODE_STREAMING, DLNA_MODE_INTERACTIVE), 406);
    // The second argument is the mode asked for, the third the file's own. Asking for none cannot
    // conflict, and a POST passes with the very pair that gives a GET 406.
    EXPECT_EQ(dlna_check_transfer_mode("HEAD", DLNA_MODE_NONE, DLNA_MODE_INTERACTIVE), 0);
    EXPECT_EQ(dlna_check_transfer_mode("POST", DLNA_MODE_STREAMING, DLNA_MODE_INTERACTIVE), 0);
}

TEST(UpnpDlnaExt, ResponseHeadersInOrderAndQosClasses)
{
    char server[256];
    EXPECT_EQ(get_sdk_info(nullptr, server, sizeof(server)), 0);
    dlna_response_info video{};
    video.status = 206;
    video.status_text = "Partial Content";
    video.content_length = 100;
    video.content_type = "video/mp4";
    video.content_feature = "contentFeatures.dlna.org: DLNA.ORG_OP=01";
    video.content_feature_asked = 1;
    // The feature line needs both flags, is_virtual and content_feature_asked. The second response
    // below sets just the latter and must come out without the line.
    video.is_virtual = 1;
    video.content_range = "bytes 0-99/1000";
    video.date = "Thu, 17 Dec 2026 06:00:00 GMT";
    video.last_modified = "Wed, 16 Dec 2026 06:00:00 GMT";
    video.streaming_mode = DLNA_MODE_STREAMING;
    // The whole text is compared, so both the order and the closing blank line are fixed. No
    // "\r\n" stands between server and transferMode because server brings its own.
    EXPECT_EQ(dlna_build_response_headers(video),
        std::string(
            "HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\nContent-Type: video/mp4\r\n"
            "contentFeatures.dlna.org: DLNA.ORG_OP=01\r\nContent-Range: bytes 0-99/1000\r\n"
            "Date: Thu, 17 Dec 2026 06:00:00 GMT\r\nLast-Modified: Wed, 16 Dec 2026 06:00:00 "
            "GMT\r\n"
            "Server: ")
            + server + "transferMode.dlna.org: Streaming\r\nAccept-Ranges: bytes\r\n\r\n");
    dlna_response_info chunked{};
    chunked.status = 200;
    chunked.status_text = "OK";
    // A length is set on purpose: with chunked on, it must not appear, as the two ways of framing
    // a body exclude each other.
    chunked.content_length = 5;
    chunked.chunked = 1;
    chunked.content_feature = "contentFeatures.dlna.org: x";
    chunked.content_feature_asked = 1; // not virtual: no feature line
    chunked.connection_close = 1;
    const std::string text = dlna_build_response_headers(chunked);
    EXPECT_EQ(text.find("Content-Length"), std::string::npos);
    EXPECT_EQ(text.find("contentFeatures"), std::string::npos);
    EXPECT_NE(text.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_NE(text.find("Accept-Ranges: bytes\r\nConnection: close\r\n\r\n"), std::string::npos);

    struct Qos {
        int mode, qos, tos;
    };
    // The class fills the upper six bits of the type of service byte, so it is shifted left by
    // two: 40 becomes 160 and 8 becomes 32. Below, 56 gives 224, but 12 gives 0 and not 48, so an
    // unlisted class falls back to the default.
    for (const Qos& q : {Qos{DLNA_MODE_STREAMING, 40, 160}, Qos{DLNA_MODE_BACKGROUND, 8, 32},
             Qos{DLNA_MODE_INTERACTIVE, 0, 0}, Qos{DLNA_MODE_NONE, 0, 0}}) {
        EXPECT_EQ(dlna_qos_class(q.mode), q.qos);
        EXPECT_EQ(dlna_tos_of_class(q.qos), q.tos);
    }
    EXPECT_EQ(dlna_tos_of_class(56), 224);
    EXPECT_EQ(dlna_tos_of_class(12), 0);
}

// The two DLNA attributes ride with their file info: copied on set, kept apart from every
// other info, gone with the info, and never inherited by a new one.
TEST(UpnpDlnaExt, FileInfoCarriesContentFeatureAndStreamingMode)
{
    UpnpFileInfo* video = upnp_file_info_new();
    UpnpFileInfo* other = upnp_file_info_new();
    EXPECT_STREQ(UpnpFileInfo_get_ContentFeature(video), "");
    EXPECT_EQ(UpnpFileInfo_get_StreamingMode(video), DLNA_MODE_NONE);
    std::string feature = "ContentFeatures.DLNA.ORG: DLNA.ORG_PN=AVC";
    ASSERT_EQ(UpnpFileInfo_set_ContentFeature(video, feature.c_str()), 0);
    // Changing the caller's string after the call shows whether the info kept a copy or just the
    // pointer.
    feature[0] = 'X';
    ASSERT_EQ(UpnpFileInfo_set_StreamingMode(video, DLNA_MODE_STREAMING), 0);
    // A value outside the modes is refused and must leave the earlier one in place, which the
    // streaming check below confirms.
    EXPECT_EQ(UpnpFileInfo_set_StreamingMode(video, 4), -1);
    EXPECT_STREQ(
        UpnpFileInfo_get_ContentFeature(video), "ContentFeatures.DLNA.ORG: DLNA.ORG_PN=AVC");
    EXPECT_EQ(UpnpFileInfo_get_StreamingMode(video), DLNA_MODE_STREAMING);
    EXPECT_STREQ(UpnpFileInfo_get_ContentFeature(other), "");
    EXPECT_EQ(UpnpFileInfo_get_StreamingMode(other), DLNA_MODE_NONE);
    upnp_file_info_delete(video);
    upnp_file_info_delete(other);
    // The allocator may hand out the address just freed, so attributes still filed under an old
    // info would show up in this one.
    UpnpFileInfo* fresh = upnp_file_info_new();
    EXPECT_STREQ(UpnpFileInfo_get_ContentFeature(fresh), "");
    EXPECT_EQ(UpnpFileInfo_get_StreamingMode(fresh), DLNA_MODE_NONE);
    upnp_file_info_delete(fresh);
}

// For the hook, a nonzero return means reject; upnp_verify_caller turns that into -1.
int reject_all(const char*) { return 1; }

TEST(UpnpDlnaExt, AddressChecksAndCallerHook)
{
    EXPECT_EQ(UpnpCheckIfAddr("127.0.0.1"), 0);
    EXPECT_EQ(UpnpCheckIfAddr("203.0.113.9"), -911);
    EXPECT_EQ(UpnpCheckIfAddr(nullptr), -911);
    EXPECT_EQ(UpnpSetIpAddr(nullptr), -911);
    ASSERT_EQ(UpnpSetIpAddr("127.0.0.1"), 0);
    EXPECT_STREQ(upnp_dlna_server_address(), "127.0.0.1");
    EXPECT_EQ(UpnpCheckValidIpAddr(), 0);
    ASSERT_EQ(UpnpSetIpAddr("203.0.113.9"), 0); // the phone's address went away
    EXPECT_EQ(UpnpCheckValidIpAddr(), -911);

    // With no hook set, callers are accepted. The hook is kept outside any object, so it is
    // cleared at the end lest it reject callers in later tests.
    EXPECT_EQ(upnp_verify_caller("10.0.0.2"), 0);
    EXPECT_EQ(UpnpSetIpVerificationCallback(reject_all), 0);
    EXPECT_EQ(upnp_verify_caller("10.0.0.2"), -1);
    EXPECT_EQ(UpnpSetIpVerificationCallback(nullptr), 0);
}

TEST(UpnpDlnaExt, StoppingClosesEveryExchangeStillListed)
{
    // The list has to exist before sockets are registered. In each pair, index 0 is the server's
    // tracked end and index 1 the peer that watches for the close.
    ASSERT_EQ(sock_list_init(), 0);
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    upnp_sock_info first{}, second{};
    ASSERT_EQ(sock_init_ex(&first, a[0]), 0);
    ASSERT_EQ(sock_init_ex(&second, b[0]), 0);
    EXPECT_EQ(first.signature, UPNP_SOCK_SIGNATURE);
    // Destroying an exchange takes it off the list, which is why the stop below counts one and not
    // two.
    EXPECT_EQ(sock_destroy_ex(&second, SHUT_RDWR), 0); // finished exchange
    EXPECT_EQ(sock_list_destory(), 1);                 // the one still waiting
    char byte;
    EXPECT_EQ(read(a[1], &byte, 1), 0); // its peer sees the close
    // Its owner still holds the descriptor and closes it when it ends.
    EXPECT_EQ(first.socket, a[0]);
    // Ending an exchange must still work after the list is gone. It closes a[0], as the earlier
    // call closed b[0], so just the peers' ends are left to close by hand.
    EXPECT_EQ(sock_destroy_ex(&first, SHUT_RDWR), 0);
    EXPECT_EQ(first.socket, -1);
    EXPECT_EQ(sock_list_add(&first), -1) << "the list is gone with the stack";
    close(a[1]);
    close(b[1]);
}

} // namespace
