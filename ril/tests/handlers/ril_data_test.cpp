// Data calls against scripted modems on pty pairs, one per control channel of cids 1 and 2: the
// command sequences of set-up, secondary set-up, modification and tear-down, the address hand-
// over to a stand-in of the init service (a thread that answers "ctl.start" through the property
// files, as the outside service does), the data call list and its unsolicited form, and the
// dispatcher's choice of control channel.
#include "at_channel.h"
#include "channel_fixture.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"
#include "ril_channels.h"
#include "ril_data.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_recovery.h"
#include "ril_request_copy.h"
#include "ril_unsol.h"

#include <gtest/gtest.h>

#include <cutils/properties.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <optional>

namespace {

// Most cases hand these DLCs straight to the request functions, so the case itself decides which
// modem is asked. The channel choice made from the cid is checked on its own in
// NamedCidPicksItsControlChannel and, through the dispatcher, in
// DispatcherRunsDeactivationOnThePrimaryCidChannel.
constexpr int kCid1Dlc = 11; // control channels of cids 1 and 2 in the built-in configuration
constexpr int kCid2Dlc = 12;

// Owned copy of one RIL_Data_Call_Response, so that a list can be checked after the callback's
// memory is gone. The defaulted comparison lets one EXPECT_EQ check a whole list, order included.
struct ListEntry {
    int cid;
    int active;
    std::string type, apn, address;
    bool operator==(const ListEntry&) const = default;
};

// What the daemon was given for one request (the token points at it).
struct Completion {
    // Texts reads the response as an array of char pointers, List as an array of data call
    // records. A case that expects a list must set this before the request, because the callback
    // picks the decoding by it.
    enum Kind { Texts, List } kind = Texts;
    // Counts the callbacks, so a request answered twice shows as 2.
    int count = 0;
    // Starts at -1 so that a request without a completion cannot pass for RIL_E_SUCCESS, which is
    // 0.
    int error = -1;
    // Length in bytes as passed to the callback, not a number of elements: two texts give 2 *
    // sizeof(char*).
    size_t length = 0;
    std::vector<std::string> texts;
    std::vector<ListEntry> entries;
};

// One report as received. entries is filled for RIL_UNSOL_DATA_CALL_LIST_CHANGED, value for other
// codes whose payload is exactly one int; otherwise both stay empty or 0, and length tells a
// missing payload from a zero.
struct Unsolicited {
    int code;
    size_t length;
    int value;
    std::vector<ListEntry> entries;
};

// Guards s_unsolicited and the fields of a Completion, since a callback may run on a thread other
// than the test's. Cases that call a request function directly read their Completion without it,
// which relies on the completion being delivered before that function returns.
std::mutex s_mutex;
// Signalled for completions and reports alike, so a waiter has to test its own condition after
// each wake-up.
std::condition_variable s_changed;
// Reports in order of arrival. The vector outlives a case, so SetUp empties it, and a case that
// waits twice for the same code must empty it in between.
std::vector<Unsolicited> s_unsolicited;

// Turns the byte length into a record count by division. With 4-byte ints and 8-byte pointers a
// record takes 32 bytes, so 64 bytes give two entries; a null pointer gives an empty list whatever
// the length says.
std::vector<ListEntry> decodeList(const void* data, size_t length)
{
    std::vector<ListEntry> entries;
    auto* records = static_cast<const RIL_Data_Call_Response*>(data);
    for (size_t i = 0; data != nullptr && i < length / sizeof(RIL_Data_Call_Response); i++) {
        // The three texts must not be null here, as std::string cannot be built from a null
        // pointer; a context without a definition is expected to carry empty texts.
        entries.push_back({records[i].cid, records[i].active, records[i].type, records[i].apn,
            records[i].address});
    }
    return entries;
}

// The token is the address of the case's Completion, which must stay alive until this has run. The
// fields are written under s_mutex together with count, so a waiter that sees count above 0 sees
// the rest as well.
void onRequestComplete(RIL_Token t, RIL_Errno e, void* response, size_t length)
{
    auto* completion = static_cast<Completion*>(t);
    std::lock_guard<std::mutex> lock(s_mutex);
    completion->count++;
    completion->error = e;
    completion->length = length;
    if (completion->kind == Completion::Texts) {
        auto* texts = static_cast<char**>(response);
        for (size_t i = 0; response != nullptr && i < length / sizeof(char*); i++) {
            // A null element becomes the visible text <null>, which keeps it distinct from an
            // empty text in the comparisons.
            completion->texts.push_back(texts[i] != nullptr ? texts[i] : "<null>");
        }
    } else {
        completion->entries = decodeList(response, length);
    }
    s_changed.notify_all();
}

// Copies what the payload holds while the callback runs, since the tests look at it later from
// their own thread.
void onUnsolicitedResponse(int code, const void* data, size_t length)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    Unsolicited event{code, length, 0, {}};
    if (code == RIL_UNSOL_DATA_CALL_LIST_CHANGED) {
        event.entries = decodeList(data, length);
    } else if (data != nullptr && length == sizeof(int)) {
        // memcpy makes no demand on the payload's alignment. A payload of another size leaves
        // value at 0 and can be told by its length.
        memcpy(&event.value, data, sizeof(int));
    }
    s_unsolicited.push_back(event);
    s_changed.notify_all();
}

// The daemon's event thread: here the callback runs at once.
void requestTimedCallback(RIL_TimedCallback callback, void* param, const struct timeval*)
{
    // The delay is ignored and the callback runs on the caller's thread, so its work is done when
    // this function returns.
    callback(param);
}

// The members follow the order of RIL_Env: completion, report, timed callback. It has static
// storage because setRilEnv is given its address for the whole suite.
const RIL_Env kEnv = {onRequestComplete, onUnsolicitedResponse, requestTimedCallback};

// For requests that may complete after the call has returned, as with onRequest. The condition is
// tested before sleeping, so an earlier completion is not missed; false means the time ran out.
bool waitCompleted(Completion& completion, int timeoutMs = 10000)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    return s_changed.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [&] { return completion.count > 0; });
}

// Returns the oldest stored report with this code, or nothing after the time-out. The report stays
// in s_unsolicited, so a second call for the same code returns the same one at once unless the
// vector is emptied first.
std::optional<Unsolicited> waitUnsolicited(int code, int timeoutMs = 5000)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    std::optional<Unsolicited> found;
    s_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Unsolicited& event : s_unsolicited) {
            if (event.code == code) {
                found = event;
                return true;
            }
        }
        return false;
    });
    return found;
}

// An unset property and one set to an empty text both read as "", so a comparison with "" cannot
// tell them apart.
std::string property(const char* key)
{
    char value[PROPERTY_VALUE_MAX];
    property_get(key, value, "");
    return value;
}

// Stand-in for the outside init services "rawip_vsnet<cid>": on each "ctl.start" it records the
// service, the "ctl.stop" before it and the cid's address and interface name, then writes the
// configured answer into "net.pdp<cid>.svc_done" (no answer when the configured text is empty).
class InitServiceStandIn {
public:
    // stopped is what ctl.stop held when the start was seen, which shows that the service was told
    // to stop beforehand.
    struct Start {
        std::string service, stopped, ip, name;
    };

    // The watch is in place before the thread starts and before the constructor returns, so a
    // ctl.start written afterwards is not missed. Create the object before sending the request
    // that needs the service.
    explicit InitServiceStandIn(std::string answer) : answer_(std::move(answer))
    {
        // Non-blocking, so that a read with nothing pending returns -1 instead of holding the
        // thread where the stop pipe cannot wake it.
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(inotify_, 0);
        EXPECT_EQ(0, pipe(stop_));
        // ZJX_PROPERTY_DIR must be set by now. Both events are watched, so a property is noticed
        // whether its file is moved into place or written directly.
        inotify_add_watch(inotify_, getenv("ZJX_PROPERTY_DIR"), IN_MOVED_TO | IN_CLOSE_WRITE);
        thread_ = std::thread([this] { run(); });
    }
    // The byte in the pipe ends the poll in run(). The descriptors are closed after the join, so
    // the thread cannot poll a closed or reused number.
    ~InitServiceStandIn()
    {
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        close(stop_[0]);
        close(stop_[1]);
        close(inotify_);
    }
    // Hands out a copy taken under the lock, because the service thread may still be adding to the
    // vector.
    std::vector<Start> starts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }

private:
    // Runs until the stop byte arrives, poll fails or ten seconds pass without an event. The stop
    // pipe is tested first, so changes pending at that moment are dropped.
    void run()
    {
        for (;;) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, 10000) <= 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            // The records are read in place through a cast, so the buffer needs the alignment of
            // inotify_event.
            alignas(inotify_event) char buffer[4096];
            ssize_t got = read(inotify_, buffer, sizeof(buffer));
            // One read can deliver several events, each followed by a name of event->len bytes, so
            // the step is the header plus that length. A failed read gives -1 and skips the loop.
            for (ssize_t offset = 0; got > 0 && offset < got;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + offset);
                // Changes to other properties also wake the thread and are passed over here, among
                // them the svc_done that serve() writes itself.
                if (event->len > 0 && strcmp(event->name, "ctl.start") == 0) {
                    serve();
                }
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    // The event carries just the file name, so the values are read from the properties now. The
    // address and interface name must therefore be written before ctl.start to be recorded.
    void serve()
    {
        Start start{property("ctl.start"), property("ctl.stop"), "", ""};
        int cid = 0;
        // "rawip_vsnet1" gives cid 1 and thus net.pdp1.ip, net.pdp1.name and net.pdp1.svc_done. A
        // service with another name is neither recorded nor answered.
        if (sscanf(start.service.c_str(), "rawip_vsnet%d", &cid) != 1) {
            return;
        }
        start.ip = property(("net.pdp" + std::to_string(cid) + ".ip").c_str());
        start.name = property(("net.pdp" + std::to_string(cid) + ".name").c_str());
        {
            // Recorded before the answer goes out: the answer lets the waiting request finish, and
            // the test reads starts() right after that.
            std::lock_guard<std::mutex> lock(mutex_);
            starts_.push_back(start);
        }
        if (!answer_.empty()) {
            property_set(("net.pdp" + std::to_string(cid) + ".svc_done").c_str(), answer_.c_str());
        }
    }

    // Set before the thread starts and not changed afterwards, so serve() reads it without the
    // lock.
    std::string answer_;
    int inotify_ = -1;
    int stop_[2] = {-1, -1};
    // Started in the constructor body rather than the initialiser list, because run() uses mutex_
    // and starts_, which are declared below and would not be constructed yet.
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Start> starts_;
};

// Both control channels are opened for each case, each with its own modem and command log. A case
// can so check what one channel was sent and that the other stayed silent. As the set-up cases
// show, a command without a script is answered with success, so a case scripts just the answers it
// cares about.
class RilDataTest : public ::testing::Test {
protected:
    // Runs once for the suite, while SetUp renews channels and reports. The environment is
    // installed before a channel opens, so a report from a reader thread finds its callback.
    static void SetUpTestSuite()
    {
        usePrivatePropertyDirectory();
        setDefaultSettings();
        ASSERT_EQ(0, InitAtChannelsTlsData(getMaxDlcChannel()));
        ASSERT_EQ(0, InitTlsDlcHandlerData(kTestHandlerRecords));
        setRilEnv(&kEnv);
    }

    void SetUp() override
    {
        ChannelEvents::get().reset();
        // One case switches to the HSI channel type. Setting it back here keeps that from reaching
        // the next case, whose expected paths begin with /mux/.
        setRilChannel(RIL_CHANNEL_PTS);
        for (SimulatedDlc* dlc : {&cid1_, &cid2_}) {
            ASSERT_EQ(0, dlc->modem.start());
            // Registered before at_open starts the channel, so that a reader that ends early is
            // noticed too.
            at_set_on_reader_closed(dlc->dlc, &ChannelEvents::onReaderClosed);
            ASSERT_EQ(0, at_open(dlc->dlc, dlc->modem.takeDlcFd(), &onUnsolicited));
        }
        setRadioState(RADIO_STATE_SIM_READY);
        setServerReady(1);
        // The radio state's change above is reported too: each case starts from no reports.
        std::lock_guard<std::mutex> lock(s_mutex);
        s_unsolicited.clear();
    }

    // Both channels must close properly even when a case used one of them, since SetUp opened
    // both.
    void TearDown() override
    {
        EXPECT_TRUE(cid1_.close());
        EXPECT_TRUE(cid2_.close());
    }

    SimulatedDlc cid1_{kCid1Dlc};
    SimulatedDlc cid2_{kCid2Dlc};
};

// The request is value-initialised, so the filters and both QoS pointers are null until a case
// sets them; the two profiles have no effect before that. The texts are literals behind a
// const_cast, so the code under test must not write to them.
struct DataCallFixture {
    // Printing ends at the -1 in eleventh place: ten values go out, 3 to 2, and the 3 that follows
    // the -1 is left out.
    QosProfile requested{3, 64, 384, 0, 0, 1, 1500, const_cast<char*>("1E4"),
        const_cast<char*>("1E5"), 2, -1, 3, 0, 0};
    // The first value is -1, so this profile prints nothing and its command carries the bare cid,
    // as in +CGEQMIN=2.
    QosProfile minimum{-1, 0, 0, 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0};
    DataCallRequest request{};

    DataCallFixture(int cid, int primaryCid)
    {
        request.cid = cid;
        request.primaryCid = primaryCid;
        request.apn = const_cast<char*>("internet");
        request.user = const_cast<char*>("user");
        request.password = const_cast<char*>("s3cret-pass");
        // The text is mapped before it is sent: "3" goes out as 1 in AT+XGAUTH=1,1 and "2" as 2 in
        // AT+XGAUTH=2,2, where the first number is the cid.
        request.authType = const_cast<char*>("3");
        request.protocol = const_cast<char*>("IP");
    }
};

// The dispatcher copies a request by a record description, while the request functions cast the
// copy to these structs, so both sizes must agree. The last check rules out padding in the
// response record, two ints followed by three pointers.
TEST(RilDataRecordTest, RecordsMatchTheRequestCopies)
{
    EXPECT_EQ(sizeof(DataCallRequest), requestRecordSize("ZjxDataCall"));
    EXPECT_EQ(sizeof(QosProfile), requestRecordSize("ZjxServiceProfileQuality"));
    EXPECT_EQ(2 * sizeof(int) + 3 * sizeof(char*), sizeof(RIL_Data_Call_Response));
}

// Each value is written with a comma in front and the end of the text is returned, so callers can
// append. An absent value is -1 for a number and null or empty for a text; it hides the values
// behind it as well.
TEST(RilDataQosTest, PrintsUpToTheFirstAbsentParameter)
{
    char text[64] = "X";
    QosProfile full{
        1, 2, 3, 4, 5, 6, 7, const_cast<char*>("1E3"), const_cast<char*>("1E4"), 8, 9, 10, 11, 12};
    // Printing starts behind the X, so the size given shrinks by the same one byte.
    char* end = printQosProfileToATString(text + 1, sizeof(text) - 1, &full);
    EXPECT_STREQ("X,1,2,3,4,5,6,7,1E3,1E4,8,9,10,11,12", text);
    EXPECT_EQ(text + strlen(text), end);

    QosProfile emptyText = full;
    // The ninth value is now empty, so the text ends after 1E3 although 8 to 12 are still set.
    emptyText.residualBitErrorRatio = const_cast<char*>("");
    printQosProfileToATString(text, sizeof(text), &emptyText);
    EXPECT_STREQ(",1,2,3,4,5,6,7,1E3", text);

    QosProfile first = full;
    first.trafficClass = -1;
    // Nothing is printed, yet the terminator is written and the start comes back. A null profile
    // below also returns the start but leaves the buffer as it was.
    EXPECT_EQ(text, printQosProfileToATString(text, sizeof(text), &first));
    EXPECT_STREQ("", text);

    zjx::testing::LogCapture log;
    strcpy(text, "kept");
    EXPECT_EQ(text, printQosProfileToATString(text, sizeof(text), nullptr));
    EXPECT_STREQ("kept", text);
    EXPECT_TRUE(log.contains("printQosProfileToAtString error: invalid parameters!"));
    EXPECT_EQ(nullptr, printQosProfileToATString(text, 8, &full)); // does not fit
}

// 99 is the caller's default. It must come back when the data is null or too short, or when it
// names no cid with a control channel; otherwise cids 1 to 4 give DLCs 11 to 14.
TEST(RilDataChannelChoiceTest, NamedCidPicksItsControlChannel)
{
    setDefaultSettings();
    // Three different cids show which element a request uses: 161 and 126 take the first (2, DLC
    // 12), 41 the second (3, DLC 13) and 208 the third (4, DLC 14). One int less in the length and
    // 41 or 208 falls back to 99.
    int ints[3] = {2, 3, 4};
    DataCallRequest call{};
    // cid and primaryCid differ on purpose: 27 follows the cid to 11, while 207 and 272 follow the
    // primary cid to 13.
    call.cid = 1;
    call.primaryCid = 3;
    int cids[1] = {4};
    struct {
        // The listed cid 4 counts for "M-RAW_IP" and gives 14; with "IP" the same record leaves
        // the default.
        const char* protocol;
        int count;
        const int* cids;
    } enterData{"M-RAW_IP", 1, cids}, enterPpp{"IP", 1, cids};
    struct {
        // The cid is used with response 1 and ignored with 2.
        int response;
        const char* protocol;
        int cid;
    } manual{1, "PPP", 2}, manualBad{2, "PPP", 2};
    struct Case {
        int request;
        void* data;
        size_t length;
        int expected;
    } cases[] = {
        {27, &call, sizeof(call), 11},
        {27, nullptr, 0, 99},
        {41, ints, 8, 13},
        {41, ints, 4, 99},
        {161, ints, 4, 12},
        {126, ints, 4, 12},
        {161, ints, 0, 99},
        {207, &call, sizeof(call), 13},
        {272, &call, sizeof(call), 13},
        {208, ints, 12, 14},
        {208, ints, 8, 99},
        {197, &enterData, sizeof(enterData), 14},
        {197, &enterPpp, sizeof(enterPpp), 99},
        {200, &manual, sizeof(manual), 12},
        {200, &manualBad, sizeof(manualBad), 99},
        {57, ints, 4, 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, getDataControlDLCId4RilRequest(99, c.request, c.data, c.length))
            << c.request << "/" << c.length;
    }
    // Cid 5 has no control channel. The length of 4 covers that one element, so the 12 behind it
    // must not be looked at.
    int wrongCid[2] = {5, 12};
    EXPECT_EQ(99, getDataControlDLCId4RilRequest(99, 161, wrongCid, 4));
    EXPECT_EQ(11, getDlcForRequest(41, ints, 4)); // no primary cid: the group's DLC
    EXPECT_EQ(13, getDlcForRequest(41, ints, 8)); // primary cid 3
}

// The modem reports cid 1 inactive, so the definition follows the query without a deactivation.
// Without profiles the QoS step uses AT+CGQREQ and AT+CGQMIN with the bare cid, and without
// filters there is no AT+CGTFT.
TEST_F(RilDataTest, SetupOfCid1SendsTheSequenceAndAnswersTheCid)
{
    cid1_.modem.on("AT+CGACT?", {ModemStep::line("+CGACT: 1,0"), ModemStep::line("OK")});
    DataCallFixture fixture(1, 0);
    Completion done;
    zjx::testing::LogCapture log;
    requestSetupDataCall(kCid1Dlc, &fixture.request, sizeof(fixture.request), &done);
    ASSERT_EQ(1, done.count);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((std::vector<std::string>{"0", "1"}), done.texts);
    EXPECT_EQ(2 * sizeof(char*), done.length);
    EXPECT_EQ((std::vector<std::string>{"AT+CGACT?", "AT+CGDCONT=1,\"IP\",\"internet\",,0,0",
                  "AT+CGQREQ=1;+CGQMIN=1", "AT+XGAUTH=1,1,\"user\",\"s3cret-pass\"", "AT+XDNS=1,1",
                  "AT+CGACT=1,1", "AT+XDATACHANNEL=1,1,\"/mux/20\",\"/mux/21\",0",
                  "AT+CGDATA=\"M-RAW_IP\",1", "AT+CGACT?"}),
        cid1_.modem.commands());
    EXPECT_EQ("", property("net.pdp1.iface"));
    EXPECT_TRUE(cid2_.modem.commands().empty());
    // The password is part of the AT+XGAUTH command but must stay out of the log.
    EXPECT_FALSE(log.contains("s3cret-pass"));
}

// The +CGACT line of cid 2 decides here, not the one of cid 1: the context is active, so
// AT+CGACT=0,2 goes out before it is defined anew. With a requested profile the QoS step switches
// to AT+CGEQREQ and AT+CGEQMIN.
TEST_F(RilDataTest, SetupOfAnActiveCid2DeactivatesFirstAndSendsQosAndFilters)
{
    // Selects the /mipi_hsi/ paths in AT+XDATACHANNEL in place of the /mux/ ones.
    setRilChannel(RIL_CHANNEL_HSI);
    cid2_.modem.on("AT+CGACT?",
        {ModemStep::line("+CGACT: 1,1"), ModemStep::line("+CGACT: 2,1"), ModemStep::line("OK")});
    DataCallFixture fixture(2, 0);
    fixture.request.requestedQos = &fixture.requested;
    fixture.request.minimumQos = &fixture.minimum;
    fixture.request.authType = const_cast<char*>("2");
    fixture.request.filters[0] = const_cast<char*>("f1");
    fixture.request.filters[1] = const_cast<char*>("f2");
    fixture.request.filters[2] = const_cast<char*>("f3");
    // filters[3] stays null and ends the list, so this fifth filter must not be sent.
    fixture.request.filters[4] = const_cast<char*>("after-gap");
    Completion done;
    requestSetupDataCall(kCid2Dlc, &fixture.request, sizeof(fixture.request), &done);
    ASSERT_EQ(1, done.count);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((std::vector<std::string>{"0", "2"}), done.texts);
    EXPECT_EQ((std::vector<std::string>{"AT+CGACT?", "AT+CGACT=0,2",
                  "AT+CGDCONT=2,\"IP\",\"internet\",,0,0",
                  "AT+CGEQREQ=2,3,64,384,0,0,1,1500,1E4,1E5,2;+CGEQMIN=2",
                  "AT+CGTFT=2,1,f1;+CGTFT=2,2,f2;+CGTFT=2,3,f3",
                  "AT+XGAUTH=2,2,\"user\",\"s3cret-pass\"", "AT+XDNS=2,1", "AT+CGACT=1,2",
                  "AT+XDATACHANNEL=1,1,\"/mipi_hsi/22\",\"/mipi_hsi/23\",0",
                  "AT+CGDATA=\"M-RAW_IP\",2", "AT+CGACT?"}),
        cid2_.modem.commands());
}

// Each row puts a quote, semicolon or line break into one text that becomes part of a command. The
// whole request has to be refused before its first command, so not even AT+CGACT? may appear.
TEST_F(RilDataTest, SetupRefusesTextsThatWouldEndTheCommand)
{
    struct Case {
        const char* ratio;
        const char* filter;
        const char* apn;
        const char* password;
    } cases[] = {{"1E4;+CFUN=0", nullptr, "internet", "pw"},
        {"1E4", "1,\"10.0.0.1\";+CFUN=0", "internet", "pw"},
        {"1E4", "1,6\r\nAT+CFUN=0", "internet", "pw"},
        {"1E4", nullptr, "internet\",,0,0;+CFUN=0;+CGDCONT=2,\"IP\",\"x", "pw"},
        {"1E4", nullptr, "internet", "pw\"\r\nAT+CFUN=0"}};
    for (const Case& c : cases) {
        cid2_.modem.on("AT+CGACT?", {ModemStep::line("+CGACT: 2,0"), ModemStep::line("OK")}, 1);
        DataCallFixture fixture(2, 0);
        fixture.requested.sduErrorRatio = const_cast<char*>(c.ratio);
        fixture.request.requestedQos = &fixture.requested;
        fixture.request.filters[0] = const_cast<char*>(c.filter);
        fixture.request.apn = const_cast<char*>(c.apn);
        fixture.request.password = const_cast<char*>(c.password);
        Completion done;
        // The modem's command log grows over the whole case, so each row compares with the count
        // just before it.
        size_t before = cid2_.modem.commands().size();
        requestSetupDataCall(kCid2Dlc, &fixture.request, sizeof(fixture.request), &done);
        ASSERT_EQ(1, done.count) << c.ratio;
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, done.error) << c.ratio;
        EXPECT_EQ(before, cid2_.modem.commands().size()) << c.ratio;
    }
    // Counterpart to the refusals: a valid profile with 3 in first place and -1 after it still
    // prints ",3".
    QosProfile profile = {3, -1, -1, -1, -1, -1, -1, nullptr, nullptr, -1, -1, -1, -1, -1};
    char buffer[64];
    EXPECT_NE(nullptr, printQosProfileToATString(buffer, sizeof(buffer), &profile));
    EXPECT_STREQ(",3", buffer);
}

TEST_F(RilDataTest, SetupStopsAtTheFirstFailingStep)
{
    // A script matches the beginning of a command, so this one catches AT+XDNS=1,1.
    cid1_.modem.on("AT+XDNS=", {ModemStep::line("+CME ERROR: 4")});
    DataCallFixture fixture(1, 0);
    Completion done;
    zjx::testing::LogCapture log;
    requestSetupDataCall(kCid1Dlc, &fixture.request, sizeof(fixture.request), &done);
    ASSERT_EQ(1, done.count);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, done.error);
    std::vector<std::string> sent = cid1_.modem.commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ("AT+XDNS=1,1", sent.back()); // nothing after it, nothing rolled back
    EXPECT_TRUE(log.contains("cmd_xdns returned null or error or unable to write"));

    // Refused before any command: a cid without a control channel, a short record.
    for (int cid : {0, 5}) {
        DataCallFixture wrong(cid, 0);
        Completion refused;
        requestSetupDataCall(kCid1Dlc, &wrong.request, sizeof(wrong.request), &refused);
        EXPECT_EQ(1, refused.count);
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, refused.error);
    }
    Completion shortData;
    // Eight bytes are less than the record, so the length has to be checked before the fields are
    // read.
    requestSetupDataCall(kCid1Dlc, &fixture.request, 8, &shortData);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, shortData.error);
    // The refused requests must have added nothing to what the failed set-up had sent.
    EXPECT_EQ(sent.size(), cid1_.modem.commands().size());
    EXPECT_TRUE(log.contains("requestSetupDataCall(): wrong cid received: 5"));
}

// A silent modem gets its own error code, where a step answered with an error gives
// RIL_E_GENERIC_FAILURE.
TEST_F(RilDataTest, TimeOutOfAStepCompletesWithError17)
{
    cid1_.modem.on("AT+XGAUTH=", {}); // never answered: the 5 s command time-out
    // The command time-out passes in protocol time, 20 times faster than real time.
    zjx::testing::FastClock fast(20);
    DataCallFixture fixture(1, 0);
    Completion done;
    requestSetupDataCall(kCid1Dlc, &fixture.request, sizeof(fixture.request), &done);
    ASSERT_EQ(1, done.count);
    EXPECT_EQ(RIL_E_AT_COMMAND_TIMEOUT, done.error);
    EXPECT_EQ(0u, done.length);
}

// Cid 3 has primary cid 1 in the first half and 2 in the second, and the commands go to that
// primary's channel. A secondary set-up names both cids in AT+CGDSCONT=3,1 and sends no
// authentication, DNS or data channel step.
TEST_F(RilDataTest, SecondaryAndModifyRunOnThePrimaryControlChannel)
{
    cid1_.modem.on("AT+CGACT?", {ModemStep::line("+CGACT: 1,1"), ModemStep::line("OK")});
    DataCallFixture secondary(3, 1);
    secondary.request.filters[0] = const_cast<char*>("f1");
    Completion done;
    requestZjxSetupSecondaryDataCall(
        kCid1Dlc, &secondary.request, sizeof(secondary.request), &done);
    ASSERT_EQ(1, done.count);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((std::vector<std::string>{"0", "3"}), done.texts);
    EXPECT_EQ((std::vector<std::string>{"AT+CGACT?", "AT+CGDSCONT=3,1", "AT+CGQREQ=3;+CGQMIN=3",
                  "AT+CGTFT=3,1,f1", "AT+CGACT=1,3"}),
        cid1_.modem.commands());

    DataCallFixture modify(3, 2);
    Completion modified;
    requestZjxModifyPDPContext(kCid2Dlc, &modify.request, sizeof(modify.request), &modified);
    EXPECT_EQ(RIL_E_SUCCESS, modified.error);
    EXPECT_EQ((std::vector<std::string>{"0", "3"}), modified.texts);
    // Without filters a modification still sends AT+CGTFT=3 with the bare cid, whereas set-up
    // leaves the command out.
    EXPECT_EQ((std::vector<std::string>{"AT+CGQREQ=3;+CGQMIN=3", "AT+CGTFT=3", "AT+CGCMOD=3"}),
        cid2_.modem.commands());

    cid2_.modem.on("AT+CGCMOD", {ModemStep::line("ERROR")});
    Completion failed;
    requestZjxModifyPDPContext(kCid2Dlc, &modify.request, sizeof(modify.request), &failed);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, failed.error);

    // Primary cid 7 has no control channel. The five commands counted below are those of the
    // set-up at the start of the case.
    DataCallFixture wrongPrimary(3, 7);
    Completion refused;
    requestZjxSetupSecondaryDataCall(
        kCid1Dlc, &wrongPrimary.request, sizeof(wrongPrimary.request), &refused);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, refused.error);
    EXPECT_EQ(5u, cid1_.modem.commands().size());
}

// The data is the cid to deactivate followed by its primary cid. The rows hold a wrong cid (12 and
// 0), a wrong primary cid (5) and a single int, and none may reach the modem.
TEST_F(RilDataTest, DeactivationChecksCidsBeforeAnyCommand)
{
    struct Case {
        std::vector<int> data;
        int error;
    } cases[] = {{{12, 1}, RIL_E_GENERIC_FAILURE}, {{1, 5}, RIL_E_GENERIC_FAILURE},
        {{1}, RIL_E_GENERIC_FAILURE}, {{0, 1}, RIL_E_GENERIC_FAILURE}};
    for (const Case& c : cases) {
        Completion done;
        requestDeactivatePDP(
            kCid1Dlc, const_cast<int*>(c.data.data()), c.data.size() * sizeof(int), &done);
        EXPECT_EQ(1, done.count);
        EXPECT_EQ(c.error, done.error);
    }
    EXPECT_TRUE(cid1_.modem.commands().empty());

    int data[2] = {3, 1};
    Completion done;
    requestDeactivatePDP(kCid1Dlc, data, sizeof(data), &done);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(0u, done.length);
    // The command names cid 3 itself, not its primary cid 1, and a query of the states follows it.
    EXPECT_EQ((std::vector<std::string>{"AT+CGACT=0,3", "AT+CGACT?"}), cid1_.modem.commands());

    cid1_.modem.on("AT+CGACT=0", {ModemStep::line("+CME ERROR: 100")});
    Completion failed;
    requestDeactivatePDP(kCid1Dlc, data, sizeof(data), &failed);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, failed.error);
}

// The request asks for the address and the DNS servers, writes the address and interface name to
// the net.pdp1 properties, restarts the service and waits for its svc_done. The answer "1"
// confirms the interface.
TEST_F(RilDataTest, AddressIsHandedToTheInterfaceService)
{
    cid1_.modem.on(
        "AT+CGPADDR=1", {ModemStep::line("+CGPADDR: 1,\"10.20.30.40\""), ModemStep::line("OK")});
    // The line of cid 2 and the one that cannot be parsed must be skipped without ending the
    // search for cid 1.
    cid1_.modem.on("AT+XDNS?",
        {ModemStep::line("+XDNS: 2,\"9.9.9.9\",\"8.8.4.4\""), ModemStep::line("+XDNS: garbage"),
            ModemStep::line("+XDNS: 1,\"10.0.0.1\",\"10.0.0.2\""), ModemStep::line("OK")});
    // The request blocks while it waits for the answer, so the service has to run on a thread of
    // its own.
    InitServiceStandIn service("1");
    int cid = 1;
    Completion done;
    requestZjxShowPDPAddress(kCid1Dlc, &cid, sizeof(cid), &done);
    ASSERT_EQ(1, done.count);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(6 * sizeof(char*), done.length);
    // The interface number is one below the cid: cid 1 gets vsnet0, cid 2 vsnet1. The address
    // appears in second and sixth place.
    EXPECT_EQ((std::vector<std::string>{
                  "1", "10.20.30.40", "vsnet0", "10.0.0.1", "10.0.0.2", "10.20.30.40"}),
        done.texts);
    std::vector<InitServiceStandIn::Start> starts = service.starts();
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ("rawip_vsnet1", starts[0].service);
    EXPECT_EQ("rawip_vsnet1", starts[0].stopped);
    EXPECT_EQ("10.20.30.40", starts[0].ip);
    EXPECT_EQ("vsnet0", starts[0].name);
    EXPECT_EQ("", property("net.pdp1.svc_done")); // reset for the next hand-over
}

// The answer "0" means the service failed, which empties the interface but does not fail the
// request. The refused AT+XDNS? likewise just leaves both DNS texts empty. The address comes
// without quotes here and is still read.
TEST_F(RilDataTest, ServiceFailureLeavesTheInterfaceEmpty)
{
    cid2_.modem.on(
        "AT+CGPADDR=2", {ModemStep::line("+CGPADDR: 2,10.1.1.2"), ModemStep::line("OK")});
    cid2_.modem.on("AT+XDNS?", {ModemStep::line("ERROR")});
    InitServiceStandIn service("0");
    int cid = 2;
    Completion done;
    zjx::testing::LogCapture log;
    requestZjxShowPDPAddress(kCid2Dlc, &cid, sizeof(cid), &done);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((std::vector<std::string>{"2", "10.1.1.2", "", "", "", "10.1.1.2"}), done.texts);
    EXPECT_TRUE(log.contains("waitProperty(net.pdp2.svc_done): service failure detected(0)"));
    // One start in all: a reported failure is not tried again.
    EXPECT_EQ(1u, service.starts().size());
}

TEST_F(RilDataTest, SilentServiceTimesOutWithAnEmptyInterface)
{
    cid1_.modem.on(
        "AT+CGPADDR=1", {ModemStep::line("+CGPADDR: 1,\"10.7.7.7\""), ModemStep::line("OK")});
    InitServiceStandIn service(""); // started, never confirms
    // The wait for the confirmation passes in protocol time, 10 times faster than real time.
    zjx::testing::FastClock fast(10);
    int cid = 1;
    Completion done;
    zjx::testing::LogCapture log;
    requestZjxShowPDPAddress(kCid1Dlc, &cid, sizeof(cid), &done);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((std::vector<std::string>{"1", "10.7.7.7", "", "", "", "10.7.7.7"}), done.texts);
    // A missing answer is logged differently from a reported failure, though the daemon gets the
    // same empty interface for both.
    EXPECT_TRUE(log.contains("waitProperty(net.pdp1.svc_done) failed"));
    EXPECT_EQ(1u, service.starts().size());
}

TEST_F(RilDataTest, UnusableAddressSkipsTheServiceAndStillSucceeds)
{
    cid1_.modem.on(
        "AT+CGPADDR=1", {ModemStep::line("+CGPADDR: 1,\"0.0.0.0\""), ModemStep::line("OK")});
    cid2_.modem.on("AT+CGPADDR=2",
        {ModemStep::line("+CGPADDR: 1,\"10.1.1.1\""), ModemStep::line("OK")}); // another cid's line
    InitServiceStandIn service("1");
    // Properties outlive a case, so the check below compares with the value found here instead of
    // an empty text.
    std::string ipBefore = property("net.pdp1.ip");
    int cid = 1;
    Completion done;
    requestZjxShowPDPAddress(kCid1Dlc, &cid, sizeof(cid), &done);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((std::vector<std::string>{"1", "0.0.0.0", "vsnet0", "", "", "0.0.0.0"}), done.texts);
    cid = 2;
    Completion other;
    requestZjxShowPDPAddress(kCid2Dlc, &cid, sizeof(cid), &other);
    EXPECT_EQ(RIL_E_SUCCESS, other.error);
    EXPECT_EQ((std::vector<std::string>{"2", "", "vsnet1", "", "", ""}), other.texts);
    EXPECT_TRUE(service.starts().empty());
    EXPECT_EQ(ipBefore, property("net.pdp1.ip"));

    Completion shortData;
    // Two bytes cannot hold the cid, so the request is refused.
    requestZjxShowPDPAddress(kCid1Dlc, &cid, 2, &shortData);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, shortData.error);
}

// The states from AT+CGACT? decide which cids are listed, and the definitions fill in their texts.
// Cid 3 is defined but has no state and is left out; cid 2 has a state but no definition and
// stays, with empty texts.
TEST_F(RilDataTest, DataCallListJoinsStatesAndDefinitions)
{
    cid1_.modem.on("AT+CGACT?",
        {ModemStep::line("+CGACT: 1,1"), ModemStep::line("+CGACT: 2,0"), ModemStep::line("OK")});
    cid1_.modem.on("AT+CGDCONT?",
        {ModemStep::line("+CGDCONT: 3,\"IP\",\"skip\",\"1.1.1.1\",0,0"),
            ModemStep::line("+CGDCONT: 1,\"IP\",\"internet\",\"10.2.3.4\",0,0"),
            ModemStep::line("OK")});
    Completion done;
    done.kind = Completion::List;
    requestDataCallList(kCid1Dlc, nullptr, 0, &done);
    ASSERT_EQ(1, done.count);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(2 * sizeof(RIL_Data_Call_Response), done.length);
    EXPECT_EQ((std::vector<ListEntry>{{1, 1, "IP", "internet", "10.2.3.4"}, {2, 0, "", "", ""}}),
        done.entries);

    // A state line that cannot be parsed fails the whole request rather than shortening the list.
    cid2_.modem.on("AT+CGACT?", {ModemStep::line("+CGACT: x"), ModemStep::line("OK")});
    Completion bad;
    bad.kind = Completion::List;
    requestDataCallList(kCid2Dlc, nullptr, 0, &bad);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, bad.error);
    EXPECT_EQ(0u, bad.length);
}

TEST_F(RilDataTest, ContextEventReportsTheListUnsolicited)
{
    // The final 1 limits this script to one use, so the next AT+CGACT? gets the ERROR script added
    // below.
    cid1_.modem.on("AT+CGACT?", {ModemStep::line("+CGACT: 1,1"), ModemStep::line("OK")}, 1);
    cid1_.modem.on("AT+CGDCONT?",
        {ModemStep::line("+CGDCONT: 1,\"IP\",\"apn\",\"10.9.9.9\""), ModemStep::line("OK")});
    cid1_.modem.on("AT+CGACT?", {ModemStep::line("ERROR")});
    // The event merely triggers the queries. The list comes from their answers, which is why cid 1
    // is still reported active after this deactivation notice.
    cid1_.modem.send("+CGEV: NW DEACT \"IP\",\"10.9.9.9\",1\r\n");
    std::optional<Unsolicited> list = waitUnsolicited(RIL_UNSOL_DATA_CALL_LIST_CHANGED);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ((std::vector<ListEntry>{{1, 1, "IP", "apn", "10.9.9.9"}}), list->entries);

    {
        // Without this the second wait would return the first report at once.
        std::lock_guard<std::mutex> lock(s_mutex);
        s_unsolicited.clear();
    }
    cid1_.modem.send("+CGEV: ME DETACH\r\n"); // now AT+CGACT? fails: the report has no data
    list = waitUnsolicited(RIL_UNSOL_DATA_CALL_LIST_CHANGED);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(0u, list->length);
    EXPECT_TRUE(list->entries.empty());
}

// Cid 3 is deactivated on DLC 12, the channel of its primary cid 2, so the modem of cid 1 must see
// nothing.
TEST_F(RilDataTest, DispatcherRunsDeactivationOnThePrimaryCidChannel)
{
    int data[2] = {3, 2};
    Completion done;
    onRequest(41, data, sizeof(data), &done);
    // onRequest may return before the request is done, and done lives on this stack, so the case
    // has to wait before it leaves.
    ASSERT_TRUE(waitCompleted(done));
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((std::vector<std::string>{"AT+CGACT=0,3", "AT+CGACT?"}), cid2_.modem.commands());
    EXPECT_TRUE(cid1_.modem.commands().empty());
}

// The lines go straight to onUnsolicited, so no wait is needed. Of the four, the two without a
// usable number are logged and dropped.
TEST_F(RilDataTest, SignallingAndDunIndicationsCarryOneInteger)
{
    zjx::testing::LogCapture log;
    onUnsolicited("+XPSSIGCONN: 1", nullptr, kCid1Dlc);
    onUnsolicited("+XNOTIFYDUNSTATUS: 2", nullptr, kCid1Dlc);
    onUnsolicited("+XPSSIGCONN: ", nullptr, kCid1Dlc);
    onUnsolicited("+XNOTIFYDUNSTATUS: abc", nullptr, kCid1Dlc);
    // Taken after the calls above, because onUnsolicitedResponse locks the same mutex and would
    // block forever.
    std::lock_guard<std::mutex> lock(s_mutex);
    ASSERT_EQ(2u, s_unsolicited.size());
    EXPECT_EQ(RIL_UNSOL_ZJX_PS_SIGNALING_STATUS, s_unsolicited[0].code);
    EXPECT_EQ(1, s_unsolicited[0].value);
    EXPECT_EQ(sizeof(int), s_unsolicited[0].length);
    EXPECT_EQ(RIL_UNSOL_ZJX_DUN_STATUS, s_unsolicited[1].code);
    EXPECT_EQ(2, s_unsolicited[1].value);
    EXPECT_TRUE(log.contains("Invalid +XPSSIGCONN data: +XPSSIGCONN: "));
    EXPECT_TRUE(log.contains("Invalid line +XNOTIFYDUNSTATUS: abc"));
}

} // namespace
