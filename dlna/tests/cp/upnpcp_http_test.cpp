// The control point's bounded HTTP exchanges against a misbehaving device on a real loopback
// socket: answers that never end (in the body, declared, chunked or up to a close that never
// comes, and in the headers), devices that stall, broken framing, and well-formed answers
// decoded to the exact bytes; and the scheduling of the threads those exchanges run on.
#include "upnpcp.h"
#include "upnpcp_http.h"
#include "upnpcp_jobs.h"
#include "upnp_dlna_ext.h"

#include "test_device.h"

#include "mbmw_os.h"
#include "upnp_xml.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <upnp/ActionComplete.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using dlna_test::Device;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";

struct Endless {
    const char* name;
    std::string head;
    std::string unit;
    int expected;
};

class EndlessAnswer : public ::testing::TestWithParam<Endless> { };

// What a device may send is bounded in bytes: the exchange gives up with a clear error once the
// limit is passed, having taken little more than the limit (the rest is the socket buffers).
TEST_P(EndlessAnswer, IsRefusedOnceOverTheLimit)
{
    const Endless& c = GetParam();
    Device device(c.head, c.unit);
    const auto start = std::chrono::steady_clock::now();
    upnpcp_http_answer answer{};
    const int rc = upnpcp_http_get_text(device.url().c_str(), nullptr, &answer);
    EXPECT_EQ(rc, c.expected) << upnpcp_http_error_text(rc);
    EXPECT_EQ(answer.body, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s); // the 10 s deadline never came
    EXPECT_LT(device.sent(), 32u << 20) << "the device kept sending";
}

const std::string kBlock(4096, 'x');

INSTANTIATE_TEST_SUITE_P(Http, EndlessAnswer,
    ::testing::Values(Endless{"BodyUpToAClose", kOk + "\r\n", kBlock, UPNPCP_HTTP_E_TOO_LARGE},
        Endless{"ChunkedBody", kOk + "Transfer-Encoding: chunked\r\n\r\n",
            "1000\r\n" + kBlock + "\r\n", UPNPCP_HTTP_E_TOO_LARGE},
        Endless{"DeclaredBody", kOk + "Content-Length: 99999999999\r\n\r\n", kBlock,
            UPNPCP_HTTP_E_TOO_LARGE},
        Endless{
            "Headers", kOk, "X-Pad: " + std::string(100, 'p') + "\r\n", UPNPCP_HTTP_E_TOO_LARGE},
        Endless{"StatusLine", "HTTP/1.1 200 ", kBlock, UPNPCP_HTTP_E_TOO_LARGE}),
    [](const ::testing::TestParamInfo<Endless>& info) { return std::string(info.param.name); });

struct Stalled {
    const char* name;
    std::string head;
};

class StalledAnswer : public ::testing::TestWithParam<Stalled> { };

// A device that stops sending is given up at the stall time (protocol time, run 50 times faster
// here), with the connection closed behind it.
TEST_P(StalledAnswer, TimesOut)
{
    Device device(GetParam().head, "");
    zjx::testing::FastClock fast(50);
    const auto start = std::chrono::steady_clock::now();
    IXML_Document* doc = nullptr;
    EXPECT_EQ(upnpcp_http_get_xml(device.url().c_str(), nullptr, &doc), UPNPCP_HTTP_E_TIMEOUT);
    EXPECT_EQ(doc, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

INSTANTIATE_TEST_SUITE_P(Http, StalledAnswer,
    ::testing::Values(Stalled{"BeforeAnything", ""}, Stalled{"InTheHeaders", kOk},
        Stalled{"InTheBody", kOk + "Content-Length: 100\r\n\r\n<root>"},
        Stalled{"BetweenChunks", kOk + "Transfer-Encoding: chunked\r\n\r\n6\r\n<root>\r\n"}),
    [](const ::testing::TestParamInfo<Stalled>& info) { return std::string(info.param.name); });

TEST(Http, TheDeadlineHoldsWhateverTheStallTime)
{
    Device device("", "");
    const upnpcp_http_limits limits{1024, 1024, 200, 60000};
    const auto start = std::chrono::steady_clock::now();
    upnpcp_http_answer answer{};
    EXPECT_EQ(upnpcp_http_get_text(device.url().c_str(), &limits, &answer), UPNPCP_HTTP_E_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 10s);
}

TEST(Http, WellFormedAnswersAreDecodedExactly)
{
    const std::string xml
        = "<?xml version=\"1.0\"?><root><device><UDN>uuid:1</UDN></device></root>";
    {
        Device device(kOk + "Content-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml, "");
        upnpcp_http_answer answer{};
        ASSERT_EQ(upnpcp_http_exchange("GET", device.url("/d?x=1").c_str(), "X-A: b\r\n", nullptr,
                      0, nullptr, &answer),
            UPNPCP_HTTP_OK);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(std::string(answer.body, answer.length), xml);
        EXPECT_STREQ(answer.content_type, "text/xml");
        upnpcp_http_answer_free(&answer);
        const std::string request = device.request();
        EXPECT_EQ(request.rfind("GET /d?x=1 HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_NE(request.find("X-A: b\r\n"), std::string::npos) << request;
        EXPECT_NE(request.find("\r\nHOST: 127.0.0.1:"), std::string::npos) << request;
    }
    {
        // Chunked: the pieces joined, the trailer read.
        std::string chunked;
        for (size_t at = 0; at < xml.size(); at += 7) {
            const std::string piece = xml.substr(at, 7);
            char size[16];
            std::snprintf(size, sizeof(size), "%zx", piece.size());
            chunked += std::string(size) + "\r\n" + piece + "\r\n";
        }
        Device device(
            kOk + "Transfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\nX-T: 1\r\n\r\n", "");
        IXML_Document* doc = nullptr;
        ASSERT_EQ(upnpcp_http_get_xml(device.url().c_str(), nullptr, &doc), UPNPCP_HTTP_OK);
        DOMString text = ixmlPrintNode(reinterpret_cast<IXML_Node*>(doc));
        EXPECT_NE(std::string(text).find("<UDN>uuid:1</UDN>"), std::string::npos) << text;
        ixmlFreeDOMString(text);
        ixmlDocument_free(doc);
    }
}

TEST(Http, BrokenAnswersAndUrlsGiveTheirOwnErrors)
{
    const struct {
        std::string answer;
        int expected;
    } answers[] = {
        {"SSH-2.0-OpenSSH\r\n\r\n", UPNPCP_HTTP_E_MALFORMED},
        {kOk + "Content-Length: -5\r\n\r\n", UPNPCP_HTTP_E_MALFORMED},
        {kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", UPNPCP_HTTP_E_MALFORMED},
        {kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcde\r\n", UPNPCP_HTTP_E_MALFORMED},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", UPNPCP_HTTP_E_STATUS},
        {kOk + "Content-Length: 4\r\n\r\n<a>", UPNPCP_HTTP_E_TIMEOUT},
        {kOk + "Content-Length: 9\r\n\r\nnot xml!!", UPNPCP_HTTP_E_XML},
    };
    zjx::testing::FastClock fast(50);
    for (const auto& c : answers) {
        Device device(c.answer, "");
        IXML_Document* doc = nullptr;
        EXPECT_EQ(upnpcp_http_get_xml(device.url().c_str(), nullptr, &doc), c.expected) << c.answer;
        EXPECT_EQ(doc, nullptr);
    }
    IXML_Document* doc = nullptr;
    for (const char* url :
        {"ftp://127.0.0.1/x", "http://printer.local/desc.xml", "http://1.2.3.4:0/",
            "http://1.2.3.4:99999/", "http://[::1/x", "http://1.2.3.4/a b", "http:///x"})
        EXPECT_EQ(upnpcp_http_get_xml(url, nullptr, &doc), UPNPCP_HTTP_E_URL) << url;
    // Nobody listens: refused at once.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string unused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    EXPECT_EQ(upnpcp_http_get_xml(unused.c_str(), nullptr, &doc), UPNPCP_HTTP_E_CONNECT);
    close(fd);
    char server[64];
    ASSERT_EQ(
        upnpcp_http_server_of("http://10.0.0.7:8200/rootDesc.xml", server, sizeof(server)), 0);
    EXPECT_STREQ(server, "10.0.0.7:8200");
}

// The phone's address gone from every interface (the controller was told an address the host
// no longer holds): no exchange with a device is attempted; once the address is back they go
// out again.
TEST(Http, NoExchangeStartsWhileThePhonesAddressIsGone)
{
    const std::string xml = "<root/>";
    Device device(kOk + "Content-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml, "");
    upnpcp_http_answer answer{};
    struct Unset {
        ~Unset() { (void)UpnpSetIpAddr(""); } // the other cases run with no address set
    } unset;
    ASSERT_EQ(UpnpSetIpAddr("203.0.113.9"), 0);
    EXPECT_EQ(
        upnpcp_http_exchange("GET", device.url().c_str(), nullptr, nullptr, 0, nullptr, &answer),
        UPNPCP_HTTP_E_CONNECT);
    upnpcp_http_answer_free(&answer);
    EXPECT_EQ(upnpcp_http_exchange("POST", device.url("/ctl").c_str(), "SOAPACTION: \"x#y\"\r\n",
                  "<a/>", 4, nullptr, &answer),
        UPNPCP_HTTP_E_CONNECT);
    upnpcp_http_answer_free(&answer);
    ASSERT_EQ(UpnpSetIpAddr("127.0.0.1"), 0);
    EXPECT_EQ(
        upnpcp_http_exchange("GET", device.url().c_str(), nullptr, nullptr, 0, nullptr, &answer),
        UPNPCP_HTTP_OK);
    upnpcp_http_answer_free(&answer);
    EXPECT_EQ(device.requests().size(), 1u);
}

// Stopping the control point's exchanges while a device sits on a SOAP request: the stop shuts
// that exchange's connection down at once (the device sees the close and the exchange ends
// without waiting out its stall time), and says it closed one.
TEST(Http, StoppingTheExchangesClosesTheOneStillWaiting)
{
    Device device("", ""); // reads the request and never answers
    ASSERT_EQ(upnpcp_exchanges_start(), 0);
    int rc = UPNPCP_HTTP_OK;
    std::atomic<bool> done{false};
    std::thread waiting([&] {
        upnpcp_http_answer answer{};
        rc = upnpcp_http_exchange("POST", device.url("/ctl").c_str(), "SOAPACTION: \"x#y\"\r\n",
            "<a/>", 4, nullptr, &answer);
        upnpcp_http_answer_free(&answer);
        done = true;
    });
    EXPECT_TRUE(zjx::testing::wait_until([&] { return device.requests().size() == 1; }));
    const auto stop = std::chrono::steady_clock::now();
    EXPECT_EQ(upnpcp_exchanges_stop(), 1);
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 2s) << "the 5 s stall time ran out";
    EXPECT_TRUE(done);
    EXPECT_EQ(rc, UPNPCP_HTTP_E_CLOSED) << upnpcp_http_error_text(rc);
    // A finished exchange leaves nothing listed.
    ASSERT_EQ(upnpcp_exchanges_start(), 0);
    const std::string xml = "<root/>";
    Device answering(kOk + "Content-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml, "");
    upnpcp_http_answer answer{};
    EXPECT_EQ(upnpcp_http_get_text(answering.url().c_str(), nullptr, &answer), UPNPCP_HTTP_OK);
    upnpcp_http_answer_free(&answer);
    EXPECT_EQ(upnpcp_exchanges_stop(), 0);
}

} // namespace

namespace {

// The exchange threads' scheduling: a failed device (and its server) is left alone for the
// back-off, one server gets at most its share of the threads, and stopping cancels what runs and
// drops what waits.

// Jobs that note their names, then fail or succeed; a held one waits until the jobs stop.
struct JobLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ran;

    upnpcp_jobs::run_fn job(const std::string& name, bool ok, bool hold = false)
    {
        return [this, name, ok, hold](int cancel) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ran.push_back(name);
            }
            changed.notify_all();
            if (hold) {
                pollfd p{cancel, POLLIN, 0};
                if (poll(&p, 1, -1) == 1) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ran.push_back(name + " cancelled");
                }
            }
            return ok;
        };
    }
    bool saw(const std::string& name)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(
            lock, 10s, [&] { return std::find(ran.begin(), ran.end(), name) != ran.end(); });
    }
    bool has(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(ran.begin(), ran.end(), name) != ran.end();
    }
};

TEST(ExchangeJobs, FailuresBackOffByKeyAndServer)
{
    zjx::testing::SteppedClock clock;
    JobLog log;
    // One worker: a job queued after another runs once the first one's result is noted, so a
    // marker job shows when a failure took effect.
    upnpcp_jobs jobs({1, 8, 1, 5000, 20000});
    ASSERT_TRUE(jobs.start());
    int markers = 0;
    auto settled = [&] {
        const std::string name = "marker " + std::to_string(++markers);
        return jobs.submit(name, "", log.job(name, true)) == upnpcp_jobs::QUEUED && log.saw(name);
    };

    EXPECT_EQ(jobs.submit("dead1", "10.0.0.9:80", log.job("dead1", false)), upnpcp_jobs::QUEUED);
    ASSERT_TRUE(settled());
    // Its failure noted, the server and the key are left alone.
    EXPECT_EQ(jobs.submit("probe", "10.0.0.9:80", log.job("probe", false)), upnpcp_jobs::REFUSED);
    EXPECT_EQ(jobs.submit("dead1", "10.0.0.8:80", log.job("x", true)), upnpcp_jobs::REFUSED)
        << "the failed device is not left alone";
    clock.advance(5001ms);
    EXPECT_EQ(
        jobs.submit("dead1", "10.0.0.7:80", log.job("dead1 again", false)), upnpcp_jobs::QUEUED);
    ASSERT_TRUE(settled());
    // Failed twice: its back-off doubled to 10 s.
    EXPECT_EQ(jobs.submit("dead1", "", log.job("y", true)), upnpcp_jobs::REFUSED);
    clock.advance(5001ms);
    EXPECT_EQ(jobs.submit("dead1", "", log.job("y", true)), upnpcp_jobs::REFUSED);
    clock.advance(5001ms);
    EXPECT_EQ(jobs.submit("dead1", "", log.job("dead1 third", true)), upnpcp_jobs::QUEUED);
    ASSERT_TRUE(log.saw("dead1 third"));
    jobs.stop();
    EXPECT_FALSE(log.has("probe"));
    EXPECT_FALSE(log.has("x"));
    EXPECT_FALSE(log.has("y"));
}

TEST(ExchangeJobs, OneServerCannotTakeEveryThread)
{
    JobLog log;
    upnpcp_jobs jobs({2, 8, 1, 5000, 20000}); // stops (and its jobs end) before what they use
    ASSERT_TRUE(jobs.start());
    // One server holds one thread at most: the second job for it waits, another server's runs.
    EXPECT_EQ(jobs.submit("a", "10.0.0.1:80", log.job("a", true, true)), upnpcp_jobs::QUEUED);
    ASSERT_TRUE(log.saw("a"));
    EXPECT_EQ(jobs.submit("b", "10.0.0.1:80", log.job("b", true, true)), upnpcp_jobs::QUEUED);
    EXPECT_EQ(jobs.submit("b", "10.0.0.1:80", log.job("b", true, true)), upnpcp_jobs::MERGED);
    EXPECT_EQ(jobs.submit("c", "10.0.0.2:80", log.job("c", true, true)), upnpcp_jobs::QUEUED);
    ASSERT_TRUE(log.saw("c"));
    EXPECT_EQ(jobs.pending(), 1u);

    // Stopping: the two running are cancelled, the waiting ones are dropped unrun.
    bool dropped = false;
    EXPECT_EQ(jobs.submit("d", "10.0.0.1:80", log.job("d", true, true), [&] { dropped = true; }),
        upnpcp_jobs::QUEUED);
    jobs.stop();
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(log.has("a cancelled"));
    EXPECT_TRUE(log.has("c cancelled"));
    EXPECT_FALSE(log.has("b"));
    EXPECT_FALSE(log.has("d"));
}

// A state variable asked of a renderer's control URL goes over the same bounded exchange: the
// value comes back, and a renderer whose answer never ends is cut.
TEST(Http, StateVariableQueriesAreBoundedToo)
{
    ASSERT_EQ(mbmw_initialize(), 0);
    ASSERT_EQ(upnpcp_service_init(5, g_upnpcp_service_types), 0);
    ASSERT_EQ(upnpcp_service_regist_vptr(0), 0);
    const std::string envelope
        = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
          "<u:QueryStateVariableResponse xmlns:u=\"urn:schemas-upnp-org:control-1-0\">"
          "<return>42</return></u:QueryStateVariableResponse></s:Body></s:Envelope>";
    const struct {
        Device* device;
        int rc;
        const char* value;
    } cases[] = {
        {new Device(
             kOk + "Content-Length: " + std::to_string(envelope.size()) + "\r\n\r\n" + envelope,
             ""),
            0, "42"},
        {new Device(kOk, "X-Pad: " + std::string(100, 'p') + "\r\n"), -1, nullptr},
    };
    for (const auto& c : cases) {
        const std::string description
            = "<root><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
              "<UDN>uuid:r</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
              "RenderingControl:1</serviceType><serviceId>urn:upnp-org:serviceId:RCS</serviceId>"
              "<SCPDURL>/rcs.xml</SCPDURL><controlURL>/ctl/rcs</controlURL><eventSubURL>/evt/rcs"
              "</eventSubURL></service></serviceList></device></root>";
        IXML_Document* doc = upnp_xml_doc_create(description.c_str());
        ASSERT_NE(doc, nullptr);
        upnpcp_service* set = nullptr;
        const std::string location = c.device->url(); // the set keeps it, as a device's own
        ASSERT_EQ(upnpcp_service_create("uuid:r", location.c_str(), 4, 1, -1, nullptr, nullptr,
                      nullptr, nullptr, &set),
            0);
        ASSERT_EQ(upnpcp_service_info_get_from_device(set, doc), 0);
        ixmlDocument_free(doc);
        char* value = nullptr;
        EXPECT_EQ(upnpcp_get_variables(set, 8, "Vol<ume", &value), c.rc);
        EXPECT_STREQ(value, c.value);
        mbmw_free(value);
        const std::string request = c.device->request();
        EXPECT_NE(request.find("POST /ctl/rcs HTTP/1.1"), std::string::npos) << request;
        EXPECT_NE(
            request.find("urn:schemas-upnp-org:control-1-0#QueryStateVariable"), std::string::npos);
        EXPECT_LT(c.device->sent(), 32u << 20);
        upnpcp_service_destory(set);
        delete c.device;
    }
    upnpcp_service_close();
    mbmw_release();
}

// The actions that carry the instance id alone, no argument or one number go out through the
// service layer's common senders: the SOAP bodies a renderer receives for ListPresets (instance
// id only), GetProtocolInfo (no argument) and GetCurrentConnectionInfo (the connection id).
TEST(Http, CommonActionsCarryTheirOwnArgumentsOnly)
{
    ASSERT_EQ(mbmw_initialize(), 0);
    ASSERT_EQ(upnpcp_service_init(5, g_upnpcp_service_types), 0);
    ASSERT_EQ(upnpcp_service_regist_vptr(0), 0);
    ASSERT_EQ(upnpcp_exchanges_start(), 0);
    {
        Device device(kOk + "Content-Length: 0\r\n\r\n", "");
        const auto service = [](const char* type, const char* id) {
            return std::string("<service><serviceType>urn:schemas-upnp-org:service:") + type
                + ":1</serviceType><serviceId>urn:upnp-org:serviceId:" + id + "</serviceId>"
                + "<SCPDURL>/" + id + ".xml</SCPDURL><controlURL>/ctl/" + id
                + "</controlURL><eventSubURL>/evt/" + id + "</eventSubURL></service>";
        };
        const std::string description
            = "<root><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
              "<UDN>uuid:r</UDN><serviceList>"
            + service("RenderingControl", "rcs") + service("ConnectionManager", "cms")
            + "</serviceList></device></root>";
        IXML_Document* doc = upnp_xml_doc_create(description.c_str());
        ASSERT_NE(doc, nullptr);
        upnpcp_service* set = nullptr;
        const std::string location = device.url();
        // Completions only hand the cookie back.
        const upnpcp_complete_cb done = [](int, int, const void*, upnpcp_action_cookie* cookie) {
            upnpcp_service_remove_action_cookie(cookie);
            return 0;
        };
        ASSERT_EQ(upnpcp_service_create(
                      "uuid:r", location.c_str(), 4, 1, -1, done, nullptr, nullptr, nullptr, &set),
            0);
        ASSERT_EQ(upnpcp_service_info_get_from_device(set, doc), 0);
        ixmlDocument_free(doc);
        ASSERT_EQ(upnpcp_service_desc_parse_raw(
                      upnpcp_service_info_get(set, 8), "ListPresets", g_rcs_actions, 37),
            0);
        ASSERT_EQ(
            upnpcp_service_desc_parse_raw(upnpcp_service_info_get(set, 1), "", g_cms_actions, 5),
            0);
        const struct {
            int bit, row;
            const char* action;
            const char* body; // between the action's opening and closing elements
        } sent[] = {
            {8, 0, "ListPresets", "<InstanceID>0</InstanceID>"},
            {1, 0, "GetProtocolInfo", ""},
            {1, 4, "GetCurrentConnectionInfo", "<ConnectionID>0</ConnectionID>"},
        };
        for (const auto& a : sent) {
            upnpcp_action_cookie* cookie = nullptr;
            ASSERT_EQ(upnpcp_service_create_action_cookie(set, 1, &cookie), 0);
            EXPECT_EQ(upnpcp_service_action_request(set, a.bit, a.row, nullptr, 0, cookie), 0)
                << a.action;
            ASSERT_TRUE(zjx::testing::wait_until([&] {
                const std::string r = device.request();
                return r.find(std::string("#") + a.action + "\"") != std::string::npos;
            })) << a.action;
            const std::string request = device.request();
            const std::string open = std::string(":") + a.action + " xmlns:u=\"";
            const size_t start = request.find('>', request.find(open));
            const size_t end = request.find(std::string("</u:") + a.action + ">");
            ASSERT_NE(start, std::string::npos) << request;
            ASSERT_NE(end, std::string::npos) << request;
            // The printer breaks the lines between elements.
            std::string body = request.substr(start + 1, end - start - 1);
            body.erase(std::remove_if(body.begin(), body.end(),
                           [](char ch) { return ch == '\r' || ch == '\n'; }),
                body.end());
            EXPECT_EQ(body, a.body) << request;
        }
        (void)upnpcp_exchanges_stop();
        upnpcp_service_destory(set);
    }
    upnpcp_service_close();
    mbmw_release();
}

} // namespace
