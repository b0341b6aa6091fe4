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

namespace {

// An outside caller's own table of request and response functions, paired with the actions of
// a ConnectionManager description fetched from the device, and an action sent through it whose
// answer comes back over the real exchange and is parsed into the caller's record.
struct CallerRecord {
    char* udn;
    char* source;
    char* sink;
};

struct CallerLog {
    std::mutex mutex;
    std::vector<std::string> calls; // "request B", "answer A 0 42", ...
    std::string source;
    bool sink_none = false;
    int parse_rc = 99;
    // The completion the exchange handed over.
    IXML_Document* request = nullptr;
    IXML_Document* result = nullptr;
    int error = 0;
    upnpcp_action_cookie* cookie = nullptr;

    void note(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
};
CallerLog* g_caller = nullptr;

int caller_send_protocol_info(upnpcp_service* set, void*, upnpcp_action_cookie* cookie)
{
    g_caller->note("request A");
    const upnpcp_action_entry row{0, "GetProtocolInfo", 0, 2, nullptr, nullptr};
    return upnpcp_service_send(
        set, upnpcp_service_info_get(set, 1), &row, 0, nullptr, nullptr, cookie);
}

int caller_note_request(upnpcp_service*, void*, upnpcp_action_cookie*)
{
    g_caller->note("request B");
    return 0;
}

int caller_protocol_info_answer(
    upnpcp_service* set, IXML_Document* result, int error, uintptr_t caller)
{
    g_caller->note("answer A " + std::to_string(error) + " " + std::to_string(caller));
    void* record = nullptr;
    g_caller->parse_rc = upnpcp_service_response_parse_ex(
        upnpcp_service_info_get(set, 1), 0, result, sizeof(CallerRecord), 1, &record);
    if (auto* r = static_cast<CallerRecord*>(record)) {
        g_caller->source = r->source != nullptr ? r->source : "(none)";
        g_caller->sink_none = r->udn == nullptr && r->sink == nullptr;
        mbmw_free(r->source);
        mbmw_free(r->sink);
        mbmw_free(r);
    }
    return 0;
}

int caller_other_answer(upnpcp_service*, IXML_Document* result, int error, uintptr_t caller)
{
    g_caller->note(std::string("answer ") + (result != nullptr ? "C " : "C fault ")
        + std::to_string(error) + " " + std::to_string(caller));
    return 0;
}

int caller_completed(int, int, const void* event, upnpcp_action_cookie* cookie)
{
    std::lock_guard<std::mutex> lock(g_caller->mutex);
    g_caller->error = UpnpActionComplete_get_ErrCode(static_cast<const UpnpActionComplete*>(event));
    (void)upnpcp_service_take_completion(event, &g_caller->request, &g_caller->result);
    g_caller->cookie = cookie;
    return 0;
}

TEST(Http, CallerTablesPairWithTheParsedActionsAndParseTheirAnswers)
{
    ASSERT_EQ(mbmw_initialize(), 0);
    ASSERT_EQ(upnpcp_service_init(5, g_upnpcp_service_types), 0);
    ASSERT_EQ(upnpcp_service_regist_vptr(0), 0);
    ASSERT_EQ(upnpcp_exchanges_start(), 0);
    CallerLog log;
    g_caller = &log;
    {
        // GetProtocolInfo is listed twice, as some devices do.
        const auto action = [](const char* name, const std::string& arguments) {
            return std::string("<action><name>") + name + "</name><argumentList>" + arguments
                + "</argumentList></action>";
        };
        const auto argument = [](const char* name, const char* direction, const char* variable) {
            return std::string("<argument><name>") + name + "</name><direction>" + direction
                + "</direction><relatedStateVariable>" + variable
                + "</relatedStateVariable></argument>";
        };
        const std::string protocol_info = action("GetProtocolInfo",
            argument("Source", "out", "SourceProtocolInfo")
                + argument("Sink", "out", "SinkProtocolInfo"));
        const std::string scpd
            = "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
              "<actionList>"
            + protocol_info
            + action(
                "GetCurrentConnectionIDs", argument("ConnectionIDs", "out", "CurrentConnectionIDs"))
            + protocol_info
            + action(
                "ConnectionComplete", argument("ConnectionID", "in", "A_ARG_TYPE_ConnectionID"))
            + "</actionList><serviceStateTable>"
              "<stateVariable sendEvents=\"yes\"><name>SourceProtocolInfo</name><dataType>string"
              "</dataType></stateVariable><stateVariable sendEvents=\"yes\"><name>"
              "SinkProtocolInfo</name><dataType>string</dataType></stateVariable>"
              "</serviceStateTable></scpd>";
        Device describing(
            kOk + "Content-Length: " + std::to_string(scpd.size()) + "\r\n\r\n" + scpd, "");
        const std::string answer
            = "<?xml version=\"1.0\"?><s:Envelope "
              "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
              "<u:GetProtocolInfoResponse "
              "xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\">"
              "<Source>http-get:*:audio/mpeg:*,http-get:*:image/jpeg:*</Source><Sink></Sink>"
              "</u:GetProtocolInfoResponse></s:Body></s:Envelope>";
        Device answering(
            kOk + "Content-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer, "");
        const std::string description
            = "<root><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
              "<UDN>uuid:s</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
              "ConnectionManager:1</serviceType><serviceId>urn:upnp-org:serviceId:CMS"
              "</serviceId><SCPDURL>/cms.xml</SCPDURL><controlURL>"
            + answering.url("/ctl/cms") + "</controlURL><eventSubURL>/evt/cms</eventSubURL>"
            + "</service></serviceList></device></root>";
        IXML_Document* doc = upnp_xml_doc_create(description.c_str());
        ASSERT_NE(doc, nullptr);
        upnpcp_service* set = nullptr;
        const std::string location = describing.url();
        ASSERT_EQ(upnpcp_service_create("uuid:s", location.c_str(), 4, 2, -1, caller_completed,
                      nullptr, nullptr, nullptr, &set),
            0);
        ASSERT_EQ(upnpcp_service_info_get_from_device(set, doc), 0);
        ixmlDocument_free(doc);
        upnpcp_service_info* cms = upnpcp_service_info_get(set, 1);
        ASSERT_NE(cms, nullptr);

        // Nothing parsed yet: no action to send.
        EXPECT_EQ(upnpcp_service_action_request_ex(set, 1, 0, nullptr, 0, nullptr), -1);
        EXPECT_EQ(upnpcp_service_info_get_action(cms, 0), nullptr);

        const upnpcp_action_ex_entry table[] = {
            {0, caller_send_protocol_info, caller_protocol_info_answer}, // GetProtocolInfo
            {0, caller_note_request, nullptr},                           // GetProtocolInfo again
            {3, nullptr, caller_other_answer},                           // GetCurrentConnectionIDs
            {99, caller_note_request, caller_other_answer},              // no such action type
            {0, caller_note_request, caller_other_answer}, // a third GetProtocolInfo: none left
        };
        IXML_Document* scpd_doc = nullptr;
        ASSERT_EQ(upnpcp_retrieve_scpd(cms->scpdURL, &scpd_doc), 0);
        EXPECT_NE(describing.request().find("GET /cms.xml HTTP/1.1"), std::string::npos);
        EXPECT_EQ(upnpcp_service_desc_parse_ex(cms, nullptr, table, 5), -2);
        ASSERT_EQ(upnpcp_service_desc_parse_ex(cms, scpd_doc, table, 5), 0);
        ixmlDocument_free(scpd_doc);
        EXPECT_EQ(cms->actions, nullptr); // the built-in action table stays out of it

        const struct {
            const char* name;
            upnpcp_request_fn request;
            upnpcp_response_fn response;
        } paired[] = {
            {"GetProtocolInfo", caller_send_protocol_info, caller_protocol_info_answer},
            {"GetCurrentConnectionIDs", nullptr, caller_other_answer},
            {"GetProtocolInfo", caller_note_request, nullptr},
            {"ConnectionComplete", nullptr, nullptr},
        };
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const upnpcp_scpd_action* parsed = upnpcp_service_info_get_action(cms, i);
            ASSERT_NE(parsed, nullptr);
            EXPECT_STREQ(parsed->name, paired[i].name);
            EXPECT_EQ(upnpcp_service_info_get_action_ptr(cms, i), paired[i].request);
            EXPECT_EQ(upnpcp_service_info_get_action_resp_ptr(cms, i), paired[i].response);
        }
        EXPECT_EQ(upnpcp_service_info_get_action(cms, 4), nullptr);
        EXPECT_EQ(upnpcp_service_info_get_action_ptr(cms, -1), nullptr);
        EXPECT_EQ(upnpcp_service_get_action_type_ex(cms, "GetCurrentConnectionIDs"), 3);
        EXPECT_EQ(upnpcp_service_get_action_type_ex(cms, "ConnectionComplete"), 2);
        EXPECT_EQ(upnpcp_service_get_action_type_ex(cms, "GetCurrentConnection"), -1);
        EXPECT_EQ(upnpcp_service_get_action_type_ex(cms, nullptr), -2);

        // Refused at once, nothing sent: a service type the set lacks, an action without a
        // request function, one not parsed.
        EXPECT_EQ(upnpcp_service_action_request_ex(set, 8, 0, nullptr, 0, nullptr), -1);
        EXPECT_EQ(upnpcp_service_action_request_ex(set, 1, 1, nullptr, 0, nullptr), -1);
        EXPECT_EQ(upnpcp_service_action_request_ex(set, 1, 3, nullptr, 0, nullptr), -1);
        EXPECT_EQ(upnpcp_service_action_request_ex(set, 1, 4, nullptr, 0, nullptr), -1);
        // The second GetProtocolInfo row has the second GetProtocolInfo action.
        EXPECT_EQ(upnpcp_service_action_request_ex(set, 1, 2, nullptr, 0, nullptr), 0);
        EXPECT_EQ(log.calls, std::vector<std::string>{"request B"});
        EXPECT_TRUE(answering.requests().empty());

        upnpcp_action_cookie* cookie = nullptr;
        ASSERT_EQ(upnpcp_service_create_action_cookie(set, 42, &cookie), 0);
        ASSERT_EQ(upnpcp_service_action_request_ex(set, 1, 0, nullptr, 0x100, cookie), 0);
        ASSERT_TRUE(zjx::testing::wait_until([&] {
            std::lock_guard<std::mutex> lock(log.mutex);
            return log.cookie != nullptr;
        }));
        EXPECT_NE(answering.request().find(
                      "urn:schemas-upnp-org:service:ConnectionManager:1#GetProtocolInfo\""),
            std::string::npos)
            << answering.request();
        EXPECT_EQ(log.cookie, cookie);
        EXPECT_EQ(log.error, 0);
        ASSERT_NE(log.result, nullptr);
        // The built-in path has no table here; the caller's one takes the answer.
        EXPECT_EQ(upnpcp_service_action_complete_process(
                      set, 1, log.request, log.result, log.error, cookie->caller),
            -1);
        EXPECT_EQ(upnpcp_service_action_complete_process_ex(
                      set, 1, log.request, log.result, log.error, cookie->caller),
            0);
        EXPECT_EQ(log.calls, (std::vector<std::string>{"request B", "request A", "answer A 0 42"}));
        EXPECT_EQ(log.parse_rc, 0);
        EXPECT_EQ(log.source, "http-get:*:audio/mpeg:*,http-get:*:image/jpeg:*");
        EXPECT_TRUE(log.sink_none); // an empty Sink, and the field before the first left alone

        // A record that cannot hold the out arguments from the first field on, an action not
        // parsed, and no answer.
        void* record = &log;
        EXPECT_EQ(upnpcp_service_response_parse_ex(
                      cms, 0, log.result, static_cast<int>(2 * sizeof(char*)), 1, &record),
            -1);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(
            upnpcp_service_response_parse_ex(cms, 4, log.result, sizeof(CallerRecord), 1, &record),
            -1);
        EXPECT_EQ(
            upnpcp_service_response_parse_ex(cms, 0, nullptr, sizeof(CallerRecord), 1, &record),
            -2);
        EXPECT_EQ(record, nullptr);
        // ConnectionComplete has no out argument: the record holds the caller's field alone.
        EXPECT_EQ(upnpcp_service_response_parse_ex(
                      cms, 3, log.result, static_cast<int>(sizeof(char*)), 1, &record),
            0);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(*static_cast<char**>(record), nullptr);
        mbmw_free(record);
        ixmlDocument_free(log.request);
        ixmlDocument_free(log.result);
        upnpcp_service_remove_action_cookie(cookie);

        // A fault for GetCurrentConnectionIDs reaches its paired response function with the
        // UPnP error; an answer naming an action with no response function reaches nothing.
        IXML_Document* request = upnp_xml_doc_create(
            "<u:GetCurrentConnectionIDs xmlns:u=\"urn:schemas-upnp-org:service:"
            "ConnectionManager:1\"></u:GetCurrentConnectionIDs>");
        IXML_Document* fault = upnp_xml_doc_create(
            "<UPnPError><errorCode>706</errorCode><errorDescription>Invalid connection reference"
            "</errorDescription></UPnPError>");
        EXPECT_EQ(upnpcp_service_action_complete_process_ex(set, 1, request, fault, -1, 7), 0);
        IXML_Document* unpaired = upnp_xml_doc_create(
            "<u:ConnectionCompleteResponse xmlns:u=\"urn:schemas-upnp-org:service:"
            "ConnectionManager:1\"/>");
        EXPECT_EQ(upnpcp_service_action_complete_process_ex(set, 1, nullptr, unpaired, 0, 7), -1);
        EXPECT_EQ(log.calls.back(), "answer C fault 706 7");
        ixmlDocument_free(request);
        ixmlDocument_free(fault);
        ixmlDocument_free(unpaired);

        (void)upnpcp_exchanges_stop();
        upnpcp_service_destory(set);
    }
    g_caller = nullptr;
    upnpcp_service_close();
    mbmw_release();
}

} // namespace
