// Event subscriptions against a device on real loopback sockets: SUBSCRIBE, events, renewal and
// UNSUBSCRIBE as the device sees them, the events reaching the service set's callback as the
// same records as before; a device that stalls on SUBSCRIBE or answers it badly; NOTIFY
// messages that never end, stall, name no kept subscription, or come in a flood.
#include "upnpcp.h"
#include "upnpcp_gena.h"

#include "test_device.h"

#include "mbmw_os.h"
#include "str2enum.h"
#include "upnp_xml.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using dlna_test::Device;

// What the listener delivered, kept for the test's thread (the controller's task in the
// product) to hand to the service set.
struct Delivered {
    std::string sid;
    uint32_t seq;
    IXML_Document* doc;
};
std::mutex g_mutex;
std::vector<Delivered> g_delivered;

// Whether the receiver is done with an event as soon as it has it (a controller keeping up).
std::atomic<bool> g_release_at_once{true};

void deliver(const char* sid, uint32_t seq, IXML_Document* doc)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_delivered.push_back({sid, seq, doc});
    }
    if (g_release_at_once)
        upnpcp_gena_released();
}

size_t delivered_count()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_delivered.size();
}

void clear_delivered()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Delivered& d : g_delivered)
        ixmlDocument_free(d.doc);
    g_delivered.clear();
}

struct Event {
    int type;
    std::vector<std::pair<int, std::string>> variables;
    std::vector<std::string> properties;
};
std::vector<Event> g_events;

int on_event(uint32_t id, void* payload, int)
{
    auto* event = static_cast<upnpcp_service_event*>(payload);
    EXPECT_EQ(id, 773u);
    Event e{event->type, {}, {}};
    for (int i = 0; i < event->count; ++i) {
        e.variables.emplace_back(event->variables[i].nType,
            event->variables[i].sStateValue != nullptr ? event->variables[i].sStateValue : "");
        e.properties.push_back(
            event->variables[i].sProperty != nullptr ? event->variables[i].sProperty : "");
    }
    upnpcp_service_event_free(event);
    g_events.push_back(e);
    return 0;
}

// Connects to the listener (from `source` when given, any 127/8 address) and sends `bytes`.
int connect_to(int port, const char* source = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (source != nullptr) {
        inet_pton(AF_INET, source, &address.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

// The status of the answer on fd, -1 when it closed without one; waits at most 10 s.
int status_of(int fd)
{
    std::string answer;
    char buffer[512];
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (
        answer.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    int status = -1;
    if (std::sscanf(answer.c_str(), "HTTP/1.1 %d", &status) != 1)
        return -1;
    return status;
}

int send_request(int port, const std::string& bytes, const char* source = nullptr)
{
    const int fd = connect_to(port, source);
    EXPECT_EQ(
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    const int status = status_of(fd);
    close(fd);
    return status;
}

std::string notify(const std::string& sid, long long seq, const std::string& body,
    const std::string& extra = "NT: upnp:event\r\nNTS: upnp:propchange\r\n")
{
    return "NOTIFY / HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
        + extra + "SID: " + sid + "\r\nSEQ: " + std::to_string(seq)
        + "\r\nCONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string volume_event(int volume)
{
    return "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><LastChange>"
           "&lt;Event xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/RCS/&quot;&gt;&lt;InstanceID "
           "val=&quot;0&quot;&gt;&lt;Volume channel=&quot;Master&quot; val=&quot;"
        + std::to_string(volume)
        + "&quot;/&gt;&lt;/InstanceID&gt;&lt;/Event&gt;</LastChange></e:property></e:propertyset>";
}

const std::string kGranted
    = "HTTP/1.1 200 OK\r\nSID: uuid:sub-1\r\nTIMEOUT: Second-4\r\nContent-Length: 0\r\n\r\n";

int port_of_listener()
{
    char url[96];
    EXPECT_EQ(upnpcp_gena_callback_url(url, sizeof(url)), 0);
    int port = 0;
    EXPECT_EQ(std::sscanf(url, "http://127.0.0.1:%d/", &port), 1) << url;
    return port;
}

class Gena : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_delivered();
        g_events.clear();
        g_release_at_once = true;
        ASSERT_EQ(mbmw_initialize(), 0);
        ASSERT_EQ(upnpcp_service_init(5, g_upnpcp_service_types), 0);
        ASSERT_EQ(upnpcp_service_regist_vptr(0), 0);
        ASSERT_EQ(upnpcp_device_init(&list_, 4), 0);
    }
    void TearDown() override
    {
        upnpcp_gena_stop();
        clear_delivered();
        upnpcp_device_destroy(&list_);
        upnpcp_service_close();
        mbmw_release();
    }

    void start(const upnpcp_gena_limits* limits = nullptr)
    {
        ASSERT_EQ(upnpcp_gena_start("127.0.0.1", deliver, limits), 0);
        port_ = port_of_listener();
    }

    // A renderer with RenderingControl whose event URL is on `device`.
    upnpcp_service* renderer(const Device& device)
    {
        const std::string xml
            = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
              "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
              "<friendlyName>Box</friendlyName><UDN>uuid:r</UDN><serviceList><service>"
              "<serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>"
              "<serviceId>urn:upnp-org:serviceId:RenderingControl</serviceId><SCPDURL>/rc.xml"
              "</SCPDURL><controlURL>/ctl/rc</controlURL><eventSubURL>/evt/rc</eventSubURL>"
              "</service></serviceList></device></root>";
        IXML_Document* doc = upnp_xml_doc_create(xml.c_str());
        IXML_NodeList* devices = ixmlDocument_getElementsByTagName(doc, "device");
        auto* element = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(devices, 0));
        ixmlNodeList_free(devices);
        upnpcp_device* added = nullptr;
        const std::string location = device.url("/d.xml");
        EXPECT_EQ(upnpcp_device_add(&list_, element, location.c_str(), 1800, &added), 0);
        EXPECT_NE(added, nullptr);
        if (added == nullptr)
            return nullptr;
        EXPECT_EQ(upnpcp_service_create(added->udn, added->location, 4, added->type, -1, nullptr,
                      nullptr, on_event, nullptr, &added->services),
            0);
        EXPECT_EQ(upnpcp_service_info_get_from_device(added->services, doc), 0);
        ixmlDocument_free(doc);
        return added->services;
    }

    upnpcp_device_list list_{};
    int port_ = 0;
};

// The whole life of a subscription as the device sees it, and the events in between reaching
// the service set's callback as one record each.
TEST_F(Gena, SubscribeEventRenewalAndUnsubscribe)
{
    Device device(kGranted, "");
    start();
    upnpcp_service* set = renderer(device);
    ASSERT_NE(set, nullptr);
    zjx::testing::FastClock fast(20); // the 4 s grant is renewed every 2 s of protocol time

    ASSERT_EQ(upnpcp_service_subscribe_event(set, 300), 0);
    const upnpcp_service_info* rcs = upnpcp_service_info_get(set, 8);
    ASSERT_NE(rcs, nullptr);
    EXPECT_STREQ(rcs->sid, "uuid:sub-1");
    const std::string subscribe = device.request();
    EXPECT_EQ(subscribe.rfind("SUBSCRIBE /evt/rc HTTP/1.1\r\n", 0), 0u) << subscribe;
    const std::string callback = "CALLBACK: <http://127.0.0.1:" + std::to_string(port_) + "/>\r\n";
    for (const std::string& line :
        {callback, std::string("NT: upnp:event\r\n"), std::string("TIMEOUT: Second-300\r\n")})
        EXPECT_NE(subscribe.find(line), std::string::npos) << line << subscribe;

    // Two events, in order; the controller's task hands them to the service set.
    ASSERT_EQ(send_request(port_, notify("uuid:sub-1", 0, volume_event(40))), 200);
    ASSERT_EQ(send_request(port_, notify("uuid:sub-1", 1, volume_event(41))), 200);
    ASSERT_TRUE(zjx::testing::wait_until([] { return delivered_count() == 2; }, 10s));
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(g_delivered[i].seq, i);
            EXPECT_EQ(
                upnpcp_service_event_noti(set, g_delivered[i].sid.c_str(), g_delivered[i].doc), 0);
        }
    }
    const int volume = str2enum_service_get_type(STR2ENUM_STATE_VARIABLE, "Volume", 8);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].type, 8);
    ASSERT_EQ(g_events[0].variables.size(), 1u);
    EXPECT_EQ(g_events[0].variables[0], std::make_pair(volume, std::string("40")));
    EXPECT_EQ(g_events[0].properties[0], "Master");
    EXPECT_EQ(g_events[1].variables[0].second, "41");

    // Renewed before the grant runs out, with the SID and without a callback.
    ASSERT_TRUE(zjx::testing::wait_until([&] { return device.requests().size() >= 2; }, 10s));
    const std::string renewal = device.requests()[1];
    EXPECT_EQ(renewal.rfind("SUBSCRIBE /evt/rc HTTP/1.1\r\n", 0), 0u) << renewal;
    EXPECT_NE(renewal.find("SID: uuid:sub-1\r\n"), std::string::npos) << renewal;
    EXPECT_EQ(renewal.find("CALLBACK"), std::string::npos) << renewal;
    EXPECT_EQ(upnpcp_service_renewal_subscribe_event(set, 300), 0);

    // Unsubscribed from the renewal thread; the SID is no longer accepted.
    ASSERT_EQ(upnpcp_service_unsubscribe_event(set), 0);
    EXPECT_STREQ(rcs->sid, "");
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            const std::string last = device.request();
            return last.rfind("UNSUBSCRIBE /evt/rc HTTP/1.1\r\n", 0) == 0
                && last.find("SID: uuid:sub-1\r\n") != std::string::npos;
        },
        10s))
        << device.request();
    EXPECT_EQ(send_request(port_, notify("uuid:sub-1", 2, volume_event(42))), 412);
    EXPECT_EQ(delivered_count(), 2u);
}

// Stopping ends the kept subscriptions at their devices, as leaving the network does.
TEST_F(Gena, StopUnsubscribes)
{
    Device device(kGranted, "");
    start();
    char sid[256];
    int granted = 0;
    ASSERT_EQ(upnpcp_gena_subscribe(device.url("/evt").c_str(), 0, sid, sizeof(sid), &granted),
        UPNPCP_HTTP_OK);
    upnpcp_gena_stop();
    const std::string last = device.request();
    EXPECT_EQ(last.rfind("UNSUBSCRIBE /evt HTTP/1.1\r\n", 0), 0u) << last;
    EXPECT_NE(last.find("SID: uuid:sub-1\r\n"), std::string::npos) << last;
    EXPECT_FALSE(upnpcp_gena_known("uuid:sub-1"));
}

// A device whose first event reaches the listener before its answer to SUBSCRIBE reaches the
// control point: the event waits for the answer instead of being refused as unknown.
TEST_F(Gena, EventBeforeTheSubscribeAnswerIsKept)
{
    start();
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::atomic<int> event_status{0};
    std::thread device([&] {
        const int fd = accept(listener, nullptr, nullptr);
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        // The event goes first; its answer is read only after the SUBSCRIBE answer is sent.
        const int event = connect_to(port_);
        const std::string bytes = notify("uuid:early", 0, volume_event(5));
        EXPECT_EQ(send(event, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
        const std::string answer = "HTTP/1.1 200 OK\r\nSID: uuid:early\r\nTIMEOUT: "
                                   "Second-300\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(send(fd, answer.data(), answer.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(answer.size()));
        event_status = status_of(event);
        close(event);
        close(fd);
    });
    char sid[256];
    int granted = 0;
    EXPECT_EQ(upnpcp_gena_subscribe(
                  ("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/evt").c_str(),
                  300, sid, sizeof(sid), &granted),
        UPNPCP_HTTP_OK);
    device.join();
    close(listener);
    EXPECT_EQ(event_status.load(), 200);
    EXPECT_EQ(delivered_count(), 1u);
}

// A device that takes the SUBSCRIBE and never answers is given up at the stall time, and the
// set's other services are not asked of it.
TEST_F(Gena, StalledSubscribeIsGivenUp)
{
    Device device("", "");
    start();
    upnpcp_service* set = renderer(device);
    ASSERT_NE(set, nullptr);
    zjx::testing::FastClock fast(50);
    auto result
        = std::async(std::launch::async, [&] { return upnpcp_service_subscribe_event(set, 300); });
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(result.get(), -1);
    EXPECT_EQ(device.request().rfind("SUBSCRIBE /evt/rc HTTP/1.1\r\n", 0), 0u) << device.request();
}

// Answers to SUBSCRIBE that do not grant a usable subscription.
struct Grant {
    const char* name;
    std::string answer;
    int expected;
    int granted;
};

class SubscribeAnswer : public Gena, public ::testing::WithParamInterface<Grant> { };

TEST_P(SubscribeAnswer, IsReadAsGena)
{
    Device device(GetParam().answer, "");
    start();
    char sid[256] = {};
    int granted = -1;
    EXPECT_EQ(upnpcp_gena_subscribe(device.url("/evt").c_str(), 300, sid, sizeof(sid), &granted),
        GetParam().expected);
    EXPECT_EQ(upnpcp_gena_known("uuid:s"), GetParam().expected == UPNPCP_HTTP_OK);
    if (GetParam().expected == UPNPCP_HTTP_OK) {
        EXPECT_STREQ(sid, "uuid:s");
        EXPECT_EQ(granted, GetParam().granted);
    }
}

INSTANTIATE_TEST_SUITE_P(Gena, SubscribeAnswer,
    ::testing::Values(Grant{"Infinite",
                          "HTTP/1.1 200 OK\r\nSID: uuid:s\r\nTIMEOUT: "
                          "Second-infinite\r\nContent-Length: 0\r\n\r\n",
                          UPNPCP_HTTP_OK, 0},
        Grant{"NoTimeoutGrantsWhatWasAsked",
            "HTTP/1.1 200 OK\r\nSID:  uuid:s \r\nContent-Length: 0\r\n\r\n", UPNPCP_HTTP_OK, 300},
        Grant{"HugeTimeoutHeldToADay",
            "HTTP/1.1 200 OK\r\nSID: uuid:s\r\nTIMEOUT: Second-99999999999\r\nContent-Length: "
            "0\r\n\r\n",
            UPNPCP_HTTP_OK, 86400},
        Grant{"Refused",
            "HTTP/1.1 412 Precondition Failed\r\nSID: uuid:s\r\nContent-Length: 0\r\n\r\n",
            UPNPCP_HTTP_E_STATUS, 0},
        Grant{"NoSid", "HTTP/1.1 200 OK\r\nTIMEOUT: Second-300\r\nContent-Length: 0\r\n\r\n",
            UPNPCP_HTTP_E_MALFORMED, 0},
        Grant{"BadTimeout",
            "HTTP/1.1 200 OK\r\nSID: uuid:s\r\nTIMEOUT: 300\r\nContent-Length: 0\r\n\r\n",
            UPNPCP_HTTP_E_MALFORMED, 0},
        Grant{"SidTooLong",
            "HTTP/1.1 200 OK\r\nSID: uuid:" + std::string(300, 's')
                + "\r\nContent-Length: 0\r\n\r\n",
            UPNPCP_HTTP_E_MALFORMED, 0}),
    [](const ::testing::TestParamInfo<Grant>& info) { return std::string(info.param.name); });

// NOTIFY messages the listener refuses, each with the status GENA gives it, while a kept
// subscription's event still goes through.
struct Refused {
    const char* name;
    std::string request;
    int status;
};

class RefusedNotify : public Gena, public ::testing::WithParamInterface<Refused> { };

TEST_P(RefusedNotify, GetsItsStatus)
{
    Device device(kGranted, "");
    start();
    char sid[256];
    int granted = 0;
    ASSERT_EQ(upnpcp_gena_subscribe(device.url("/evt").c_str(), 300, sid, sizeof(sid), &granted),
        UPNPCP_HTTP_OK);
    EXPECT_EQ(send_request(port_, GetParam().request), GetParam().status);
    EXPECT_EQ(send_request(port_, notify("uuid:sub-1", 0, volume_event(1))), 200);
    ASSERT_TRUE(zjx::testing::wait_until([] { return delivered_count() == 1; }, 10s));
}

INSTANTIATE_TEST_SUITE_P(Gena, RefusedNotify,
    ::testing::Values(Refused{"UnknownSid", notify("uuid:other", 0, volume_event(1)), 412},
        Refused{"NotAnEvent",
            notify("uuid:sub-1", 0, volume_event(1), "NT: upnp:x\r\nNTS: upnp:propchange\r\n"),
            412},
        Refused{"NoNt", notify("uuid:sub-1", 0, volume_event(1), "NTS: upnp:propchange\r\n"), 400},
        Refused{"NoSid",
            "NOTIFY / HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSEQ: 0\r\n"
            "Content-Length: 0\r\n\r\n",
            412},
        Refused{"NotXml", notify("uuid:sub-1", 0, "<e:propertyset"), 400},
        Refused{"OtherMethod", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        Refused{"BodyDeclaredTooLarge",
            "NOTIFY / HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:sub-1\r\n"
            "SEQ: 0\r\nContent-Length: 204801\r\n\r\n",
            413}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// Peers that send without end or stop sending are cut off at the limits, and meanwhile the
// listener serves everyone else.
struct Hostile {
    const char* name;
    std::string head;
    std::string unit; // repeated until the listener closes; empty: silence
};

class HostileNotify : public Gena, public ::testing::WithParamInterface<Hostile> { };

TEST_P(HostileNotify, IsCutOffWithoutHoldingUpOthers)
{
    Device device(kGranted, "");
    start();
    char sid[256];
    int granted = 0;
    ASSERT_EQ(upnpcp_gena_subscribe(device.url("/evt").c_str(), 0, sid, sizeof(sid), &granted),
        UPNPCP_HTTP_OK);
    zjx::testing::FastClock fast(10); // 5 s of stall in half a second

    const int fd = connect_to(port_, "127.0.0.2");
    std::atomic<bool> cut{false};
    std::thread hostile([&] {
        bool open = send(fd, GetParam().head.data(), GetParam().head.size(), MSG_NOSIGNAL) > 0;
        while (open && !GetParam().unit.empty())
            open = send(fd, GetParam().unit.data(), GetParam().unit.size(), MSG_NOSIGNAL) > 0;
        char byte;
        while (recv(fd, &byte, 1, 0) > 0) { } // until the listener closes
        cut = true;
    });
    // Another device is served while the hostile one is connected.
    EXPECT_EQ(send_request(port_, notify("uuid:sub-1", 7, volume_event(3))), 200);
    EXPECT_TRUE(zjx::testing::wait_until([&] { return cut.load(); }, 15s));
    shutdown(fd, SHUT_RDWR);
    hostile.join();
    close(fd);
    EXPECT_EQ(delivered_count(), 1u);
}

const std::string kNotifyHead = "NOTIFY / HTTP/1.1\r\nNT: upnp:event\r\nNTS: "
                                "upnp:propchange\r\nSID: uuid:sub-1\r\nSEQ: 0\r\n";

INSTANTIATE_TEST_SUITE_P(Gena, HostileNotify,
    ::testing::Values(Hostile{"EndlessHeaders", kNotifyHead, "X-Filler: 0123456789abcdef\r\n"},
        Hostile{"EndlessChunkedBody", kNotifyHead + "Transfer-Encoding: chunked\r\n\r\n",
            "400\r\n" + std::string(1024, 'x') + "\r\n"},
        Hostile{"StallsInTheHeaders", kNotifyHead, ""},
        Hostile{"StallsInTheBody", kNotifyHead + "Content-Length: 100\r\n\r\n<e:", ""}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// A flood of events from one address: its connections beyond its share are refused at once,
// every NOTIFY it gets in is answered, and another device is served throughout.
TEST_F(Gena, FloodLeavesRoomForOthers)
{
    Device device(kGranted, "");
    start();
    char sid[256];
    int granted = 0;
    ASSERT_EQ(upnpcp_gena_subscribe(device.url("/evt").c_str(), 0, sid, sizeof(sid), &granted),
        UPNPCP_HTTP_OK);

    // Its share of connections held open half-sent; the next is refused with 503.
    std::vector<int> held;
    for (int i = 0; i < upnpcp_gena_default_limits.per_peer; ++i) {
        held.push_back(connect_to(port_, "127.0.0.3"));
        ASSERT_GT(send(held.back(), kNotifyHead.data(), kNotifyHead.size(), MSG_NOSIGNAL), 0);
    }
    std::atomic<size_t> accepted{0}; // answers 200: each one an event handed on
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] {
            const int status = send_request(port_, notify("uuid:sub-1", 0, "<a/>"), "127.0.0.3");
            accepted += status == 200 ? 1 : 0; // taken before the held ones were all in
            return status == 503;
        },
        10s));

    // A burst of whole events from another address, each answered.
    std::vector<std::thread> flood;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t)
        flood.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const int status = send_request(
                    port_, notify("uuid:sub-1", t * 50 + i, volume_event(i)), "127.0.0.4");
                answered += status > 0 ? 1 : 0;
                accepted += status == 200 ? 1 : 0;
            }
        });
    EXPECT_EQ(send_request(port_, notify("uuid:sub-1", 999, volume_event(99))), 200);
    ++accepted;
    for (std::thread& t : flood)
        t.join();
    EXPECT_EQ(answered.load(), 200);
    // Every event answered 200 was handed on, and no other: not the held ones, nor the refused.
    EXPECT_EQ(delivered_count(), accepted.load());
    for (int fd : held)
        close(fd);
}

// The status a NOTIFY sent from `source` gets within `protocol` time (-1 for none): the connect
// does not block, so a listener that leaves its queue unread is seen as silence.
int notify_within(
    int port, const char* source, const std::string& bytes, zjx::Clock::duration protocol)
{
    const auto until = zjx::now() + protocol;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, source, &address.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    (void)connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    size_t sent = 0;
    std::string answer;
    while (zjx::now() < until && answer.find("\r\n") == std::string::npos) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        if ((p.revents & POLLOUT) != 0) {
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[256];
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    int status = -1;
    return std::sscanf(answer.c_str(), "HTTP/1.1 %d", &status) == 1 ? status : -1;
}

// Thirty hosts each holding four connections that drip a byte every 3 s (under the 5 s stall
// bound, never finishing their request, be it in the head or in a body announced whole) and
// reconnect as soon as one is closed: a real device still gets each of its events answered
// within 8 s. Its connect waits in the listen queue behind at most the 88 connections the table
// has no slot for, and each 2 s of request time frees every slot, so three rounds at most.
struct Trickle {
    const char* name;
    std::string at_once; // sent as soon as the connection is made
    std::string drip;    // then a byte of it every 3 s
};

void PrintTo(const Trickle& trickle, std::ostream* out) { *out << trickle.name; }

class TricklingHosts : public Gena, public ::testing::WithParamInterface<Trickle> { };

TEST_P(TricklingHosts, DoNotKeepADeviceOut)
{
    Device device(kGranted, "");
    start();
    char sid[256];
    int granted = 0;
    ASSERT_EQ(upnpcp_gena_subscribe(device.url("/evt").c_str(), 0, sid, sizeof(sid), &granted),
        UPNPCP_HTTP_OK);
    zjx::testing::FastClock fast(10);

    constexpr int kHosts = 30;
    const int per_host = upnpcp_gena_default_limits.per_peer;
    const Trickle& trickle = GetParam();
    std::atomic<bool> stop{false};
    std::atomic<int> reconnects{0};
    std::thread flood([&] {
        struct Slot {
            int fd = -1;
            std::string source;
            zjx::Clock::time_point next;
            size_t at = 0;
        };
        std::vector<Slot> slots(static_cast<size_t>(kHosts * per_host));
        for (size_t i = 0; i < slots.size(); ++i)
            slots[i].source = "127.0.0." + std::to_string(10 + i / static_cast<size_t>(per_host));
        while (!stop) {
            std::vector<pollfd> fds;
            for (Slot& slot : slots) {
                if (slot.fd < 0) {
                    slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                    sockaddr_in address{};
                    address.sin_family = AF_INET;
                    inet_pton(AF_INET, slot.source.c_str(), &address.sin_addr);
                    (void)bind(slot.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
                    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    address.sin_port = htons(static_cast<uint16_t>(port_));
                    (void)connect(slot.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
                    slot.next = zjx::now();
                    slot.at = 0;
                    ++reconnects;
                }
                fds.push_back(
                    {slot.fd, static_cast<short>(slot.at == 0 ? POLLIN | POLLOUT : POLLIN), 0});
            }
            (void)poll(fds.data(), fds.size(), 5);
            const auto now = zjx::now();
            for (size_t i = 0; i < slots.size(); ++i) {
                Slot& slot = slots[i];
                bool lost = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
                if (!lost && slot.at == 0 && (fds[i].revents & POLLOUT) != 0
                    && !trickle.at_once.empty()) {
                    // The connection is up: what goes at once (a small head fits the buffer).
                    const ssize_t n = send(
                        slot.fd, trickle.at_once.data(), trickle.at_once.size(), MSG_NOSIGNAL);
                    lost = n < 0;
                    slot.at = 1;
                    slot.next = now + 3s;
                } else if (!lost && now >= slot.next && (slot.at != 0 || trickle.at_once.empty())) {
                    // One byte of a request that never ends within the connection's life.
                    const char byte = trickle.drip[slot.at++ % trickle.drip.size()];
                    const ssize_t n = send(slot.fd, &byte, 1, MSG_NOSIGNAL);
                    lost = n < 0 && errno != EAGAIN && errno != ENOTCONN;
                    slot.next = now + 3s;
                }
                if (lost) {
                    close(slot.fd);
                    slot.fd = -1;
                }
            }
        }
        for (Slot& slot : slots)
            if (slot.fd >= 0)
                close(slot.fd);
    });
    // The flood holds every slot, each of its connections cut off and renewed once on average.
    EXPECT_TRUE(
        zjx::testing::wait_until([&] { return reconnects.load() > 2 * kHosts * per_host; }, 5s));
    for (int seq = 1; seq <= 3; ++seq) {
        const auto sent = zjx::now();
        EXPECT_EQ(
            notify_within(port_, "127.0.0.200", notify("uuid:sub-1", seq, volume_event(seq)), 30s),
            200)
            << "event " << seq;
        EXPECT_LT(zjx::now() - sent, 8s) << "event " << seq;
    }
    stop = true;
    flood.join();
    EXPECT_EQ(delivered_count(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Gena, TricklingHosts,
    ::testing::Values(Trickle{"InTheHead", "", kNotifyHead},
        Trickle{"InTheBody", kNotifyHead + "CONTENT-LENGTH: 200000\r\n\r\n", "<e:propertyset>"}),
    [](const ::testing::TestParamInfo<Trickle>& info) { return std::string(info.param.name); });

// A receiver that falls behind (the controller's task, busy) holds only so many events: past
// that the device hears 503 and nothing is handed on, until the receiver releases one.
TEST_F(Gena, EventsWaitingForTheReceiverAreBounded)
{
    Device device(kGranted, "");
    upnpcp_gena_limits limits = upnpcp_gena_default_limits;
    limits.max_queued = 3;
    g_release_at_once = false;
    start(&limits);
    char sid[256];
    int granted = 0;
    ASSERT_EQ(upnpcp_gena_subscribe(device.url("/evt").c_str(), 0, sid, sizeof(sid), &granted),
        UPNPCP_HTTP_OK);
    for (int seq = 0; seq < 3; ++seq)
        EXPECT_EQ(send_request(port_, notify("uuid:sub-1", seq, volume_event(seq))), 200);
    EXPECT_EQ(send_request(port_, notify("uuid:sub-1", 3, volume_event(3))), 503);
    EXPECT_EQ(delivered_count(), 3u);
    upnpcp_gena_released();
    EXPECT_EQ(send_request(port_, notify("uuid:sub-1", 4, volume_event(4))), 200);
    EXPECT_EQ(send_request(port_, notify("uuid:sub-1", 5, volume_event(5))), 503);
    EXPECT_EQ(delivered_count(), 4u);
}

// The NOTIFY decoder on exact bytes: framing, SEQ, and what it needs before deciding.
TEST(GenaParse, NotifyFramingAndKeys)
{
    upnpcp_gena_notify out;
    const std::string chunked = kNotifyHead + "Transfer-Encoding: chunked\r\n\r\n"
        + "3\r\n<a>\r\n4;x=y\r\n</a>\r\n0\r\nTrailer: t\r\n\r\n";
    ASSERT_EQ(upnpcp_gena_parse_notify(chunked.data(), chunked.size(), 16384, 1000, &out), 0);
    EXPECT_EQ(out.body, "<a></a>");
    EXPECT_EQ(out.sid, "uuid:sub-1");
    // Every cut short of the whole is "more", never a verdict.
    for (size_t cut = 0; cut < chunked.size(); ++cut)
        EXPECT_EQ(
            upnpcp_gena_parse_notify(chunked.data(), cut, 16384, 1000, &out), UPNPCP_GENA_MORE)
            << cut;

    struct Case {
        std::string request;
        int rc;
        uint32_t seq;
    };
    const Case cases[] = {
        {notify("uuid:a", 4294967295, "<a/>"), 0, 4294967295u},
        {"NOTIFY / HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:a\r\nSEQ: "
         "4294967296\r\nContent-Length: 0\r\n\r\n",
            400, 0},
        {"NOTIFY / HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:a\r\nSEQ: "
         "-1\r\nContent-Length: 0\r\n\r\n",
            400, 0},
        {"NOTIFY / HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:a\r\nSEQ: "
         "1\r\n\r\n",
            400, 0}, // no length: the body would end only at a close
        {"NOTIFY / HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:a\r\nSEQ: "
         "1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n<a/>",
            400, 0},
        {kNotifyHead + "Transfer-Encoding: chunked\r\n\r\n5\r\n<a/>xx\r\n0\r\n\r\n", 400, 0},
        {kNotifyHead + "Transfer-Encoding: chunked\r\n\r\n3e9\r\n", 413, 0},
        {kNotifyHead + std::string(20000, 'x'), 431, 0},
        {"NOTIFY\r\n\r\n", 400, 0},
    };
    for (const Case& c : cases) {
        upnpcp_gena_notify parsed;
        EXPECT_EQ(
            upnpcp_gena_parse_notify(c.request.data(), c.request.size(), 16384, 1000, &parsed),
            c.rc)
            << c.request.substr(0, 200);
        if (c.rc == 0)
            EXPECT_EQ(parsed.seq, c.seq);
    }
}

} // namespace
