// SUPL sessions driven through the library's API against a scripted daemon (the callback table:
// a session block, a timer on the stepped protocol clock, the octets written) and a scripted
// location server (PDUs built from value text with the session id the client sent). Every PDU
// the client writes is decoded again; a run of both session kinds is read by tshark's ULP
// dissector with the fields that were meant. The RRLP handler is a test double here: it records
// the payloads it is handed and answers what the test tells it.
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SuplMessages.h"
#include "TpSuplApi.h"
#include "supl_capture.h"
#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/value_text.h"
#include "zjx/base/clock.h"
#include "zjx/base/hex.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include "rrlp_double.h"

namespace {

using zjx::asn1::ValueTree;

// ---------------------------------------------------------------------------------------------
// The scripted daemon.

struct Daemon {
    // The storage the allocation callback lends to a session. There is one block, so one session
    // at a time, and a request for more than 52000 octets gets a null pointer.
    alignas(16) uint8_t block[52000];
    // Set when the block is lent and cleared when it is given back; the tests read it to see
    // whether the session object has gone.
    bool block_taken = false;
    // Set by Create() and left as it is when the session ends, so a test can still pass the old
    // pointer to the API.
    TpSuplSession* session = nullptr;
    // The callbacks in the order they came, as short texts with their main argument. Handing out
    // the block and log lines leave no entry here.
    std::vector<std::string> events;
    std::vector<std::vector<uint8_t>> written;
    std::vector<std::pair<int, std::string>> log;
    // True while the one timer exists. It is separate from armed, because a timer can exist
    // disarmed between two waits.
    bool timer_slot = false;
    bool armed = false;
    // Meaningful while armed is true; read against the stepped clock by Advance().
    zjx::Clock::time_point deadline;
    std::function<void(const std::string&)> on_event; // may call the API back
    // What the ArmTimer callback answers. 1 means armed; with another value the callback records
    // the event but leaves the timer unarmed.
    int arm_result = 1;

    // The entry is stored before the hook runs, so a hook that calls the API back sees its own
    // event already in the list and nested events follow it.
    void event(const std::string& e)
    {
        events.push_back(e);
        if (on_event)
            on_event(e);
    }
    // Compares the whole line, with its trailing newlines already removed by the log callback; a
    // part of a line does not match.
    bool logged(int level, const std::string& text) const
    {
        for (const auto& [l, t] : log)
            if (l == level && t == text)
                return true;
        return false;
    }
    bool logged(const std::string& text) const
    {
        for (const auto& [l, t] : log)
            if (t == text)
                return true;
        return false;
    }
    // The events from the first one named first on.
    std::vector<std::string> since(size_t at) const
    {
        // Usual use is to take events.size() as a mark, drive the session and ask for what was
        // added. The position must not lie beyond the end of the list, so a caller that subtracts
        // from the size relies on enough events being there.
        return std::vector<std::string>(events.begin() + static_cast<long>(at), events.end());
    }
};
// The callbacks are lambdas without captures, as a table of plain function pointers needs, so they
// reach the running test's state through this pointer. SetUp() points it at the fixture's daemon.
Daemon* daemon_ = nullptr;

// The table is filled by position. The null entries hold the places of callbacks this daemon does
// not offer; dropping or adding one would shift the later entries into the wrong slots.
const TpSuplCallbacks kCallbacks = {
    [](TpSuplSession*, int size) -> void* {
        // A null result here makes tpsupl_Create() return null, which is how a second session is
        // turned away while the first one lives.
        if (daemon_->block_taken || size > static_cast<int>(sizeof daemon_->block))
            return nullptr;
        daemon_->block_taken = true;
        return daemon_->block;
    },
    [](TpSuplSession*, void* block) {
        EXPECT_EQ(block, daemon_->block);
        // Cleared before the event is recorded, so a hook on "Deallocate" would already find the
        // block free.
        daemon_->block_taken = false;
        daemon_->event("Deallocate");
    },
    [](TpSuplSession*, int level, const char* text) {
        std::string line(text);
        EXPECT_FALSE(line.empty());
        // The length is checked on the text as delivered, before its newlines are cut off for the
        // comparisons in logged().
        EXPECT_LE(line.size(), 254u);
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        daemon_->log.emplace_back(level, line);
    },
    [](TpSuplSession*, const char*, int, const char* text) {
        ADD_FAILURE() << "assertion: " << text;
    },
    [](TpSuplSession*) { daemon_->event("ReqConnection"); },
    [](TpSuplSession*) { daemon_->event("EndConnection"); },
    [](TpSuplSession*, const uint8_t* bytes, int length) {
        // The octets are copied, and stored ahead of the event, so a hook on "Write" finds the PDU
        // at the back of written.
        daemon_->written.emplace_back(bytes, bytes + length);
        daemon_->event("Write");
    },
    [](TpSuplSession*) -> TpSuplTimerId {
        daemon_->event("CreateTimer");
        // The id 0 reports that no timer could be made. The attempt is recorded all the same, so a
        // second CreateTimer would show up in the event lists.
        if (daemon_->timer_slot)
            return 0;
        daemon_->timer_slot = true;
        return 7;
    },
    [](TpSuplSession*, TpSuplTimerId id) {
        EXPECT_EQ(id, 7u);
        EXPECT_TRUE(daemon_->timer_slot);
        daemon_->timer_slot = false;
        // Destroying also disarms, otherwise Advance() could fire a timer that no longer exists.
        daemon_->armed = false;
        daemon_->event("DestroyTimer");
        return 0;
    },
    [](TpSuplSession*, TpSuplTimerId id, uint32_t ms) {
        EXPECT_EQ(id, 7u);
        // Recorded before arm_result is looked at, so an arming that fails still shows up with its
        // duration.
        daemon_->event("ArmTimer(" + std::to_string(ms) + ")");
        if (daemon_->arm_result != 1)
            return daemon_->arm_result;
        daemon_->armed = true;
        // Arming again simply replaces the deadline. It counts from the stepped clock, so real
        // time spent in a test does not bring a time-out nearer.
        daemon_->deadline = zjx::now() + std::chrono::milliseconds(ms);
        return 1;
    },
    [](TpSuplSession*, TpSuplTimerId id) {
        EXPECT_EQ(id, 7u);
        daemon_->armed = false;
        daemon_->event("DisarmTimer");
        return 1;
    },
    [](TpSuplSession*) { daemon_->event("ReqLocationId"); },
    [](TpSuplSession*, const TpSuplNotification* n) {
        daemon_->event("Notification(" + std::to_string(n->notificationType) + ")");
    },
    [](TpSuplSession*, int method, const TpSuplQoP* qop) {
        // The suffix tells that a quality of position came along, not what it holds:
        // "ReqPosition(1,qop)" against "ReqPosition(1)".
        daemon_->event("ReqPosition(" + std::to_string(method) + (qop ? ",qop" : "") + ")");
    },
    [](TpSuplSession*, int method) {
        daemon_->event("RequestAssistanceData(" + std::to_string(method) + ")");
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](TpSuplSession*, const TpSuplPosition* position, const int* status) {
        std::string e = "ReportFromSuplEnd(";
        // Six characters are enough to tell positions apart: -45 prints as "-45.000000" and is cut
        // to "-45.00". A null position or status is written as "none".
        e += position ? std::to_string(position->latitude).substr(0, 6) : "none";
        e += ",";
        e += status ? std::to_string(*status) : "none";
        daemon_->event(e + ")");
    },
    nullptr,
    [](TpSuplSession*) { daemon_->event("EndSession"); },
};

// ---------------------------------------------------------------------------------------------
// Messages.

int decode(const std::vector<uint8_t>& bytes, ValueTree& tree)
{
    // The report is needed for the call and then dropped; callers judge the result by the returned
    // root, which is negative when the octets do not decode.
    zjx::asn1::PerDecodeReport report;
    return SuplDecode(
        SuplModule::Ulp, "ULP-PDU", bytes, tree, -1, zjx::asn1::field_id("ULP-PDU"), &report);
}

// A decoded PDU the client wrote.
struct Sent {
    ValueTree tree{20000};
    // Stays negative when decoding failed. The accessors test it first, so a broken PDU gives test
    // failures rather than a lookup in an empty tree.
    int root = -1;
    explicit Sent(const std::vector<uint8_t>& bytes)
    {
        root = decode(bytes, tree);
        EXPECT_GE(root, 0) << "the client's PDU decodes";
        // Checked for each PDU wrapped in Sent, so a wrong length field shows up even in tests
        // that look at other fields.
        if (root >= 0)
            EXPECT_EQ(tree.at(tree.child(root, zjx::asn1::field_id("length"))).value,
                static_cast<int>(bytes.size()));
    }
    // Reports absence without failing the test, which is what the checks for left-out optional
    // fields need; value() and hex() treat absence as a failure.
    bool has(const std::string& path) const { return root >= 0 && tree.find(root, path) >= 0; }
    int value(const std::string& path) const
    {
        int n = root >= 0 ? tree.find(root, path) : -1;
        EXPECT_GE(n, 0) << path;
        // A missing field has failed the test already; -999 keeps the caller going with a number
        // that none of the expectations use.
        return n >= 0 ? tree.at(n).value : -999;
    }
    std::string hex(const std::string& path) const
    {
        int n = root >= 0 ? tree.find(root, path) : -1;
        EXPECT_GE(n, 0) << path;
        // Gives the field's octets as lower-case hex, so expected values are written in lower
        // case. An empty string stands for a missing field, after the failure recorded above.
        return n >= 0
            ? zjx::hex_encode(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(tree.at(n).bytes.data()),
                    tree.at(n).bytes.size()),
                zjx::HexCase::Lower)
            : "";
    }
    // The message type: the index of the chosen alternative.
    std::string message() const
    {
        // The chosen alternative is the one child of the message node; its field name is returned,
        // for example "msSUPLSTART", or an empty string when nothing decoded.
        int m = root >= 0 ? tree.find(root, "message") : -1;
        int c = m >= 0 ? tree.first_child(m) : -1;
        return c >= 0 ? zjx::asn1::field_name(tree.at(c).field) : "";
    }
};

int tree_count(const Sent& s, const std::string& path)
{
    // Gives 0 both for a list that is missing and for one that is empty; use has() where the
    // difference matters.
    int n = s.root >= 0 ? s.tree.find(s.root, path) : -1;
    return n >= 0 ? s.tree.child_count(n) : 0;
}

// Tests fill this by position, as in {response(1), true, 2} for a version 2 PDU, so the order of
// the members must stay as it is.
struct ServerPdu {
    std::string message;          // value text under "message"
    bool slp = true;              // with the server's SLP session id
    int major = 1;                // the version's major number
    // 1 makes the PDU claim one octet more than is sent, -1 one octet less; the octets themselves
    // stay the same.
    int length_delta = 0;         // added to the length field
    std::string set_session = ""; // value text of a SET session id in place of the client's
};

// The number at the start of each line is its depth below the node the text is parsed into, here
// sessionID. The octets a1b2c3d4 are what the tests look for in the client's later PDUs.
const char* const kSlpSession = "1 slpSessionID\n2 sessionID = [a1b2c3d4]\n2 slpId\n3 fQDN = "
                                "'h-slp.test'\n";

// The server's PDU: the client's SET session id (from client, when given) and the server's SLP
// session id.
std::vector<uint8_t> server(const ServerPdu& p, const std::vector<uint8_t>* client = nullptr)
{
    ValueTree tree(20000);
    int pdu = tree.add_root(zjx::asn1::field_id("ULP-PDU"));
    // The length starts as 0, since it is not known until the PDU has been encoded, and is written
    // over at the end.
    std::string text = "1 length = 0\n1 version\n2 maj = " + std::to_string(p.major)
        + "\n2 min = 0\n2 servind = 0\n";
    std::string error;
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, pdu, text, &error)) << error;
    int session = tree.add(pdu, zjx::asn1::field_id("sessionID"));
    // A given SET session id wins over the client's PDU. With neither, the PDU carries no SET
    // part, as a SUPL INIT that opens a session does.
    if (!p.set_session.empty()) {
        EXPECT_TRUE(zjx::asn1::parse_value_text(tree, session, p.set_session, &error)) << error;
    } else if (client) {
        // The id is taken from the client's own octets, because the client picks the session
        // number. Any PDU of the same session serves, which is why tests pass either written[0] or
        // written[1].
        ValueTree c(20000);
        int root = decode(*client, c);
        int set = c.find(root, "sessionID.setSessionID");
        EXPECT_GE(set, 0);
        tree.copy_from(c, set, session);
    }
    if (p.slp)
        EXPECT_TRUE(zjx::asn1::parse_value_text(tree, session, kSlpSession, &error)) << error;
    int message = tree.add(pdu, zjx::asn1::field_id("message"));
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, message, p.message, &error)) << error;
    std::vector<uint8_t> out;
    EXPECT_TRUE(SuplEncodeUlpPdu(tree, pdu, out, &error)) << error;
    // The length fills the first 16 bits, high octet first, so it can be patched in the encoded
    // octets: 300 becomes 01 2c. Patching here also lets a test send a wrong length without
    // disturbing the rest of the encoding.
    int length = static_cast<int>(out.size()) + p.length_delta;
    out[0] = static_cast<uint8_t>(length >> 8);
    out[1] = static_cast<uint8_t>(length);
    return out;
}

std::string response(int method)
{
    return "1 msSUPLRESPONSE\n2 posMethod = " + std::to_string(method) + "\n";
}
std::string supl_pos(const std::string& rrlp_hex)
{
    return "1 msSUPLPOS\n2 posPayLoad\n3 rrlpPayload = [" + rrlp_hex + "]\n";
}
// Latitude is coded in steps of 90/2^23 degrees and longitude in steps of 360/2^24, so 4194304
// (2^22) stands for 45 and 90 degrees. The sign 1 makes the latitude south, hence the -45.00 in
// the expected report.
const char* const kEndWithPosition = "1 msSUPLEND\n2 position\n3 timestamp = '261219170405Z'\n"
                                     "3 positionEstimate\n4 latitudeSign = 1\n4 latitude = "
                                     "4194304\n4 longitude = 4194304\n2 statusCode = 0\n";
std::string init(int method, int notification_type, int slp_mode = 0)
{
    std::string t = "1 msSUPLINIT\n2 posMethod = " + std::to_string(method) + "\n";
    // A negative type leaves the notification out altogether, which is different from sending type
    // 0.
    if (notification_type >= 0)
        t += "2 notification\n3 notificationType = " + std::to_string(notification_type) + "\n";
    // The quality of position is put into each SUPL INIT built here, so a position request that
    // follows from one shows the ",qop" suffix.
    t += "2 qoP\n3 horacc = 20\n3 delay = 3\n2 sLPMode = " + std::to_string(slp_mode) + "\n";
    return t;
}

TpSuplSetId msisdn_text(const char* digits)
{
    // Zeroed first, since the digits are copied without a terminator: the zero octets after them
    // end the text. The digits must fit into value.
    TpSuplSetId id = {};
    id.type = 1;
    memcpy(id.value, digits, strlen(digits));
    return id;
}

TpSuplLocationId gsm_cell(uint32_t nmr_count = 2)
{
    TpSuplLocationId id = {};
    id.cellType = 1;
    // Both optional parts, the neighbour measurements and the timing advance, are flagged,
    // whatever nmr_count says. A count of 0 therefore tests the case of a flagged but empty list.
    id.cell.gsm.flags = 3;
    id.cell.gsm.refMCC = 244;
    id.cell.gsm.refMNC = 5;
    id.cell.gsm.refLAC = 4660;
    id.cell.gsm.refCI = 22136;
    id.cell.gsm.nmrCount = nmr_count;
    // All 15 entries are filled even though nmrCount may be smaller; entries past the count must
    // not reach the PDU, and the tests count the nMR children to see that.
    for (uint32_t i = 0; i < 15; ++i)
        id.cell.gsm.nmr[i] = {static_cast<uint16_t>(100 + i), 7, 40};
    id.cell.gsm.tA = 9;
    id.status = 1;
    return id;
}

TpSuplPosition position(double lat, double lon, uint8_t flags)
{
    TpSuplPosition p = {};
    strcpy(p.utcTime, "261219170405Z");
    // The fields below are filled in regardless of the flags. That way a value sent without its
    // flag is noticed: the confidence of 67 must stay out of the PDU when its flag is not set.
    p.flags = flags;
    p.latitude = lat;
    p.longitude = lon;
    p.semiMajor = 10;
    p.semiMinor = 8;
    p.orientation = 30;
    p.confidence = 67;
    p.altitude = -20;
    p.altUncertainty = 5;
    return p;
}

std::string ver_of(const std::string& key, const std::vector<uint8_t>& message)
{
    // HMAC-SHA1 over the whole SUPL INIT as received, keyed with the server's address. The ver
    // field holds 64 bits, so the first 8 of the 20 octets are kept.
    unsigned char mac[20];
    unsigned int n = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac,
        &n);
    return zjx::hex_encode(std::span<const uint8_t>(mac, 8), zjx::HexCase::Lower);
}

class SuplSession : public ::testing::Test {
public:
    void SetUp() override
    {
        // Set before the callbacks are registered, because each callback that touches the daemon
        // goes through this pointer.
        daemon_ = &d;
        // The RRLP double is shared by the tests of this process, so what an earlier test recorded
        // or scripted is cleared here.
        rrlp = RrlpScript();
        tpsupl_SetCallbacks(&kCallbacks);
    }
    void TearDown() override
    {
        // Every session ends with its block given back.
        if (!HasFailure())
            EXPECT_FALSE(d.block_taken) << "session block still taken";
        // The table is taken away before daemon_ becomes null, so no registered callback can run
        // against a null pointer.
        tpsupl_SetCallbacks(nullptr);
        daemon_ = nullptr;
    }

    TpSuplSession* Create(const TpSuplSetId* id = nullptr)
    {
        d.session = tpsupl_Create();
        EXPECT_NE(d.session, nullptr);
        TpSuplSetId msisdn = msisdn_text("123");
        // Without an identity tpsupl_Request() is refused, so one is set here. The default "123"
        // is the msisdn 21f3ffffffffffff seen in many expectations.
        EXPECT_EQ(tpsupl_SetID(d.session, id ? id : &msisdn), 1);
        return d.session;
    }
    // Fires the session timer when its deadline has passed on the stepped clock.
    void Advance(int ms)
    {
        // One call fires the timer once at most, however far the clock moves. A test that needs
        // two time-outs has to advance twice.
        clock.advance(std::chrono::milliseconds(ms));
        // The deadline itself counts as passed: with a 10000 ms timer, 9999 does nothing and 10000
        // fires.
        if (d.armed && zjx::now() >= d.deadline) {
            // Cleared before the call, since the session may arm the timer again, or destroy it,
            // from inside tpsupl_Timeout().
            d.armed = false;
            tpsupl_Timeout(d.session, 7);
        }
    }
    // A SET-initiated session brought up to the SUPL START it sends.
    void StartSetInitiated(const TpSuplQoP* qop = nullptr)
    {
        // Cleared so that written[0] is this session's SUPL START, even in tests that run several
        // sessions. The events and the log are kept, and callers clear them where they need to.
        d.written.clear();
        Create();
        EXPECT_EQ(tpsupl_Request(d.session, qop), 1);
        tpsupl_Connect(d.session, 1);
        TpSuplLocationId cell = gsm_cell();
        // The SUPL START needs both the connection and the location id; with the connection
        // already up, this call is the one that sends it.
        tpsupl_SetLocationId(d.session, &cell);
        // In a helper an ASSERT leaves the helper only; a caller that must not go on checks
        // HasFatalFailure() itself.
        ASSERT_EQ(d.written.size(), 1u);
    }
    // ... and on to its SUPL POS INIT, with the SUPL RESPONSE method given.
    void UpToPosInit(int method = 1)
    {
        StartSetInitiated();
        // The PDU is built twice with the same content, once for its octets and once for its size;
        // the temporaries live until the call has returned, so the pointer stays valid during it.
        tpsupl_Data(d.session, server({response(method)}, &d.written[0]).data(),
            static_cast<int>(server({response(method)}, &d.written[0]).size()));
        TpSuplLocationId cell = gsm_cell();
        // The SUPL RESPONSE makes the session ask for the location id again, so the one given for
        // the SUPL START does not count here.
        tpsupl_SetLocationId(d.session, &cell);
        TpSuplPosition p = position(-45.0, 90.0, 0);
        tpsupl_SetPosition(d.session, &p);
        // Null says that no assistance data is wanted. It is still an answer the session waits
        // for, and being the last of the three it releases the SUPL POS INIT.
        tpsupl_RequestAssistanceData(d.session, nullptr);
        ASSERT_EQ(d.written.size(), 2u);
    }
    void Send(const ServerPdu& p, const std::vector<uint8_t>* client = nullptr)
    {
        std::vector<uint8_t> bytes = server(p, client);
        tpsupl_Data(d.session, bytes.data(), static_cast<int>(bytes.size()));
    }
    // The status code of the last PDU written, which must be a SUPL END (-1 without one).
    int LastEndStatus()
    {
        EXPECT_FALSE(d.written.empty());
        // With nothing written there is no PDU to decode; -999 keeps this apart from -1, a SUPL
        // END that carries no status code.
        if (d.written.empty())
            return -999;
        Sent end(d.written.back());
        EXPECT_EQ(end.message(), "msSUPLEND");
        return end.has("message.msSUPLEND.statusCode") ? end.value("message.msSUPLEND.statusCode")
                                                       : -1;
    }

    Daemon d;
    // ArmTimer sets its deadlines by this clock and Advance() moves it, so time-outs are exact to
    // the millisecond and need no waiting.
    zjx::testing::SteppedClock clock;
};

// ---------------------------------------------------------------------------------------------
// SET-initiated sessions.

TEST_F(SuplSession, SetInitiatedSessionRunsItsMessagesTimersAndCallbacksInOrder)
{
    // Of these numbers the 20 and the 1 must come back as horacc and maxLocAge in the SUPL START,
    // while veracc must stay out.
    TpSuplQoP qop = {2, 20, 0, 1, 0};
    TpSuplCapabilities caps;
    Create();
    tpsupl_GetCapabilities(d.session, &caps);
    EXPECT_EQ(caps.agpsSETassisted + caps.agpsSETBased + caps.autonomousGPS, 3u);
    EXPECT_EQ(caps.prefMethod, 2u);
    EXPECT_EQ(caps.rrlp, 1u);
    // Read, changed and set back, so the other capabilities keep the defaults checked just above.
    caps.eCID = 1;
    tpsupl_SetCapabilities(d.session, &caps);
    // Three different values, so that the ArmTimer events tell which timer runs: 11000 after the
    // SUPL START, 12000 after the SUPL POS INIT and 13000 once the RRLP exchange is closed.
    tpsupl_SetTimers(d.session, 11000, 12000, 13000);
    ASSERT_EQ(tpsupl_Request(d.session, &qop), 1);
    // The location id is asked for together with the connection, not after it, so the two answers
    // may come in either order.
    EXPECT_EQ(d.events, (std::vector<std::string>{"ReqConnection", "ReqLocationId"}));
    tpsupl_Connect(d.session, 1);
    EXPECT_TRUE(d.written.empty()) << "no SUPL START before the location id";
    TpSuplLocationId cell = gsm_cell();
    tpsupl_SetLocationId(d.session, &cell);

    ASSERT_EQ(d.written.size(), 1u);
    Sent start(d.written[0]);
    EXPECT_EQ(start.message(), "msSUPLSTART");
    // The digits are packed two to an octet with the first in the low half: 1 and 2 give 21, 3
    // with a filler gives f3, and ff fills up the 8 octets.
    EXPECT_EQ(start.hex("sessionID.setSessionID.setId.msisdn"), "21f3ffffffffffff");
    // The server has not answered yet, so there is no SLP session id to send back.
    EXPECT_FALSE(start.has("sessionID.slpSessionID"));
    EXPECT_EQ(start.value("message.msSUPLSTART.sETCapabilities.posTechnology.eCID"), 1);
    EXPECT_EQ(start.value("message.msSUPLSTART.sETCapabilities.prefMethod"), 2);
    EXPECT_EQ(start.value("message.msSUPLSTART.locationId.cellInfo.gsmCell.refCI"), 22136);
    EXPECT_EQ(tree_count(start, "message.msSUPLSTART.locationId.cellInfo.gsmCell.nMR"), 2);
    EXPECT_EQ(start.value("message.msSUPLSTART.qoP.horacc"), 20);
    EXPECT_EQ(start.value("message.msSUPLSTART.qoP.maxLocAge"), 1);
    EXPECT_FALSE(start.has("message.msSUPLSTART.qoP.veracc"));
    EXPECT_EQ(d.events.back(), "ArmTimer(11000)");

    size_t mark = d.events.size();
    Send({response(3)}, &d.written[0]); // agpsSETbasedpref: resolved to agpsSETbased
    // The method is settled before the daemon is asked: 3 arrives, and both requests go out with
    // 1. The quality given to tpsupl_Request() is passed along.
    EXPECT_EQ(d.since(mark),
        (std::vector<std::string>{
            "DisarmTimer", "ReqLocationId", "ReqPosition(1,qop)", "RequestAssistanceData(1)"}));
    tpsupl_SetLocationId(d.session, &cell);
    TpSuplPosition p = position(-45.0, -0.2, TPSUPL_POS_UNCERTAINTY | TPSUPL_POS_ALTITUDE);
    tpsupl_SetPosition(d.session, &p);
    TpSuplAsstRequest request = {};
    request.flags = 1;
    request.almanacRequested = 1;
    request.navigationModelRequested = 1;
    // Several numbers are beyond what the PDU fields can hold, to see them brought into range:
    // week 2047 becomes 1023, toe 200 becomes 167, 40 satellites become 31 and the limit 11
    // becomes 10.
    request.navModel = {1, 0x7FF, 200, 40, 11, 2, {{3, 30}, {17, 170}}};
    // Location id and position are in, but the assistance request is still out, so nothing may
    // have been sent yet.
    EXPECT_EQ(d.written.size(), 1u);
    tpsupl_RequestAssistanceData(d.session, &request);

    ASSERT_EQ(d.written.size(), 2u);
    Sent posinit(d.written[1]);
    const std::string m = "message.msSUPLPOSINIT.";
    EXPECT_EQ(posinit.message(), "msSUPLPOSINIT");
    EXPECT_EQ(posinit.hex("sessionID.slpSessionID.sessionID"), "a1b2c3d4");
    EXPECT_EQ(posinit.value("sessionID.setSessionID.sessionId"),
        start.value("sessionID.setSessionID.sessionId"));
    EXPECT_EQ(posinit.value(m + "requestedAssistData.almanacRequested"), 1);
    EXPECT_EQ(posinit.value(m + "requestedAssistData.utcModelRequested"), 0);
    EXPECT_EQ(posinit.value(m + "requestedAssistData.navigationModelData.gpsWeek"), 1023);
    EXPECT_EQ(posinit.value(m + "requestedAssistData.navigationModelData.gpsToe"), 167);
    EXPECT_EQ(posinit.value(m + "requestedAssistData.navigationModelData.nSAT"), 31);
    EXPECT_EQ(posinit.value(m + "requestedAssistData.navigationModelData.toeLimit"), 10);
    // The path counts list entries from 1, so this is the second satellite given, the pair {17,
    // 170}.
    EXPECT_EQ(posinit.value(m + "requestedAssistData.navigationModelData.satInfo.2.satId"), 17);
    EXPECT_EQ(posinit.value(m + "position.positionEstimate.latitudeSign"), 1);
    EXPECT_EQ(posinit.value(m + "position.positionEstimate.latitude"), 4194304);
    // -0.2 degrees is -9320.68 steps of 360/2^24; the fraction is cut off towards zero, where
    // rounding would give -9321.
    EXPECT_EQ(posinit.value(m + "position.positionEstimate.longitude"), -9320);
    EXPECT_EQ(posinit.value(m + "position.positionEstimate.uncertainty.uncertaintySemiMajor"), 10);
    EXPECT_FALSE(posinit.has(m + "position.positionEstimate.confidence"));
    // Altitude is sent as a direction and a size, so the -20 given becomes direction 1 with 20.
    EXPECT_EQ(posinit.value(m + "position.positionEstimate.altitudeInfo.altitudeDirection"), 1);
    EXPECT_EQ(posinit.value(m + "position.positionEstimate.altitudeInfo.altitude"), 20);
    EXPECT_FALSE(posinit.has(m + "ver")) << "no hash in a SET-initiated session";
    EXPECT_FALSE(posinit.has(m + "sUPLPOS"));
    EXPECT_EQ(rrlp.resets, 1);
    EXPECT_EQ(d.events.back(), "ArmTimer(12000)");

    // An RRLP exchange over two SUPL POS each way: a payload answered at once, then a report.
    rrlp.answer_to_pdu = "0a0b0c";
    Send({supl_pos("aabbcc")}, &d.written[1]);
    ASSERT_EQ(d.written.size(), 3u);
    Sent pos(d.written[2]);
    EXPECT_EQ(pos.hex("message.msSUPLPOS.posPayLoad.rrlpPayload"), "0a0b0c");
    EXPECT_FALSE(pos.has("message.msSUPLPOS.velocity"));
    EXPECT_EQ(rrlp.pdus, (std::vector<std::string>{"aabbcc"}));
    rrlp.answer_to_pdu = "";
    Send({supl_pos("ddee")}, &d.written[1]);
    EXPECT_EQ(d.written.size(), 3u) << "no answer: nothing sent";
    TpSuplLocationReport report = {};
    // The double answers a report with the payload 0203, which has to come out in a SUPL POS of
    // its own.
    tpsupl_ReportLocationInfo(d.session, &report);
    ASSERT_EQ(d.written.size(), 4u);
    EXPECT_EQ(Sent(d.written[3]).hex("message.msSUPLPOS.posPayLoad.rrlpPayload"), "0203");
    EXPECT_EQ(d.events.back(), "ArmTimer(13000)") << "UT3 once the exchange is closed";
    EXPECT_TRUE(d.logged(7, "Arming UT3(13000)"));

    mark = d.events.size();
    // The position and status in this SUPL END are what the last report callback must carry; the
    // client itself sends nothing back.
    Send({kEndWithPosition}, &d.written[1]);
    // The end first, then the report of what the SUPL END carried; the block once the call
    // returns.
    EXPECT_EQ(d.since(mark),
        (std::vector<std::string>{"DisarmTimer", "EndConnection", "EndSession",
            "ReportFromSuplEnd(-45.00,0)", "DestroyTimer", "Deallocate"}));
    EXPECT_EQ(d.written.size(), 4u);
    EXPECT_TRUE(d.logged(7, "TpSupl10StateWait4_SUPL_END   : On_SUPL_END"));
}

// What a SUPL RESPONSE's method leads to: the resolved method asked of the daemon, or the SUPL
// END that refuses it.
TEST_F(SuplSession, ResponseMethodsAreCheckedAgainstTheCapabilities)
{
    // The two pref methods fall back to the other A-GPS kind when theirs is missing, while a plain
    // method without its capability is refused. Method 9 is refused with 6 and the other refusals
    // give 7.
    struct Case {
        int method;
        uint32_t assisted, based;
        int status;        // SUPL END status, 0 when the session goes on
        const char* asked; // the position request then
    } cases[] = {
        {2, 0, 1, 0, "ReqPosition(1)"}, // agpsSETassistedpref with only SET-based
        {3, 1, 0, 0, "ReqPosition(0)"}, // agpsSETbasedpref with only SET-assisted
        {2, 0, 0, 7, nullptr},          // neither A-GPS capability
        {0, 0, 1, 7, nullptr},          // agpsSETassisted not allowed
        {8, 1, 1, 7, nullptr},          // oTDOA
        {9, 1, 1, 6, nullptr},          // noPosition
        {6, 1, 1, 7, nullptr},          // eCID without its capability
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method));
        d.events.clear();
        // The cases share one daemon, so the indexes below count from this case's SUPL START; each
        // case must also end its session, or the next Create() gets no block.
        d.written.clear();
        Create();
        TpSuplCapabilities caps;
        tpsupl_GetCapabilities(d.session, &caps);
        caps.agpsSETassisted = c.assisted;
        caps.agpsSETBased = c.based;
        tpsupl_SetCapabilities(d.session, &caps);
        ASSERT_EQ(tpsupl_Request(d.session, nullptr), 1);
        tpsupl_Connect(d.session, 1);
        TpSuplLocationId cell = gsm_cell();
        tpsupl_SetLocationId(d.session, &cell);
        ASSERT_EQ(d.written.size(), 1u);
        Send({response(c.method)}, &d.written[0]);
        if (c.status) {
            ASSERT_EQ(d.written.size(), 2u);
            EXPECT_EQ(LastEndStatus(), c.status);
            EXPECT_FALSE(d.block_taken);
        } else {
            // The position request is followed by the request for assistance data, so it is the
            // last event but one. No quality was given, hence no ",qop".
            EXPECT_EQ(d.events[d.events.size() - 2], c.asked);
            // Also gives the block back for the next case.
            tpsupl_Abort(d.session);
            EXPECT_EQ(LastEndStatus(), 100) << "an abort of a connected SET-initiated session";
        }
    }
}

// Messages, time-outs and errors in the states of a SET-initiated session, each with the SUPL
// END it ends in (-1: none sent).
TEST_F(SuplSession, SetInitiatedFaultsEndWithTheirStatus)
{
    // The fault gets the fixture as an argument, so the table can be built before the sessions
    // exist and each entry acts on the session its case has just started.
    struct Case {
        const char* name;
        bool after_posinit; // in Wait4_SUPL_POS, else in Wait4_SUPL_RESPONSE
        std::function<void(SuplSession&)> fault;
        int status;
    };
    // Sends raw octets, for PDUs that server() cannot build because it encodes well-formed ones.
    auto data = [](SuplSession& t, std::vector<uint8_t> bytes) {
        tpsupl_Data(t.d.session, bytes.data(), static_cast<int>(bytes.size()));
    };
    std::vector<Case> cases = {
        {"UT1", false, [](SuplSession& t) { t.Advance(10000); }, 1},
        {"UT1 not yet", false,
            [](SuplSession& t) {
                t.Advance(9999);
                EXPECT_EQ(t.d.written.size(), 1u);
                // One millisecond short of the time-out the session still runs, so it has to be
                // ended in another way before the block check below.
                tpsupl_Disconnected(t.d.session); // a connection closed: no SUPL END
            },
            -1},
        {"UT2", true, [](SuplSession& t) { t.Advance(10000); }, 1},
        {"SUPL POS before RESPONSE", false,
            [](SuplSession& t) { t.Send({supl_pos("0102")}, &t.d.written[0]); }, 2},
        {"SUPL RESPONSE again", true,
            [](SuplSession& t) { t.Send({response(1)}, &t.d.written[0]); }, 2},
        {"RESPONSE for another SET session", false,
            [](SuplSession& t) {
                // The msisdn is the client's own and only the session number differs, so the
                // number alone must be enough for the refusal.
                t.Send({response(1), true, 1, 0,
                    "1 setSessionID\n2 sessionId = 999\n2 setId\n3 msisdn = [21f3ffffffffffff]\n"});
            },
            12},
        {"SUPL POS of another SLP session", true,
            [](SuplSession& t) {
                // The SLP session id is left out here while the SET part is right; that also
                // counts as a session mismatch, with status 12.
                ServerPdu p{supl_pos("0102"), false};
                std::vector<uint8_t> b = server(p, &t.d.written[1]);
                tpsupl_Data(t.d.session, b.data(), static_cast<int>(b.size()));
            },
            12},
        {"tia801 payload", true,
            [](SuplSession& t) {
                t.Send({"1 msSUPLPOS\n2 posPayLoad\n3 tia801payload = [0102]\n"}, &t.d.written[1]);
            },
            8},
        {"one-octet RRLP payload", true,
            [](SuplSession& t) { t.Send({supl_pos("01")}, &t.d.written[1]); }, 5},
        {"five octets", false,
            [&](SuplSession& t) {
                // The length field says 5, which is the true size, so it is the shortness of the
                // PDU that is refused and not a mismatch.
                data(t, {0, 5, 1, 0, 0});
            },
            3},
        {"no octets", false, [](SuplSession& t) { tpsupl_Data(t.d.session, nullptr, 40); }, 4},
        {"length field off by one", true,
            [](SuplSession& t) {
                t.Send({supl_pos("0102"), true, 1, 1}, &t.d.written[1]);
            },
            3},
        {"version 2", false,
            [](SuplSession& t) {
                t.Send({response(1), true, 2}, &t.d.written[0]);
            },
            10},
        {"garbage", true,
            [&](SuplSession& t) {
                // Length and version are correct, so these octets pass the checks that give 3 and
                // 10 and fail in the decoding, with status 5.
                data(t, {0, 8, 1, 0, 0, 0xff, 0xff, 0xff});
            },
            5},
        {"request in a running session", false,
            [](SuplSession& t) { EXPECT_EQ(tpsupl_Request(t.d.session, nullptr), 0); }, 1},
        {"abort", true, [](SuplSession& t) { tpsupl_Abort(t.d.session); }, 100},
        {"abort with status", true,
            [](SuplSession& t) { tpsupl_AbortWithStatusCode(t.d.session, 11); }, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.events.clear();
        d.written.clear();
        d.log.clear();
        if (c.after_posinit)
            UpToPosInit();
        else
            StartSetInitiated();
        // A failed set-up leaves no usable session, so the remaining cases are not run.
        ASSERT_FALSE(HasFatalFailure());
        // 1 or 2 PDUs have gone out by now, depending on the state reached. Comparing with this
        // number shows that the fault brings exactly one more PDU, or none.
        size_t before = d.written.size();
        c.fault(*this);
        if (c.status < 0) {
            EXPECT_EQ(d.written.size(), before);
        } else {
            ASSERT_EQ(d.written.size(), before + 1);
            EXPECT_EQ(LastEndStatus(), c.status);
        }
        EXPECT_FALSE(d.block_taken) << "the session ended";
        EXPECT_EQ(d.events.back(), "Deallocate");
    }
}

TEST_F(SuplSession, UnexpectedEventsAreLoggedAndBrokenReceptionsLogTheirCause)
{
    StartSetInitiated();
    Send({supl_pos("0102")}, &d.written[0]);
    EXPECT_TRUE(d.logged(1, "Unexpected message 'SUPL_POS' in 'TpSupl10StateWait4_SUPL_RESPONSE'"));

    // The unexpected message has ended the first session, so a new one can be created; the log is
    // cleared so that the lines below must come from the new one.
    d.log.clear();
    UpToPosInit();
    Send({supl_pos("0102"), true, 1, 3}, &d.written[1]);
    // The same PDU with a correct length field, built to learn its true size. The log line names
    // the true size first and then the announced one, 3 more.
    std::vector<uint8_t> sent = server({supl_pos("0102")}, &d.written[1]);
    EXPECT_TRUE(d.logged(3,
        "PDU size mismatch: " + std::to_string(sent.size()) + ", "
            + std::to_string(sent.size() + 3)));
    EXPECT_TRUE(d.logged(3, "TpSupl10StateWait4_SUPL_POS   : OnError(3)"));

    d.log.clear();
    StartSetInitiated();
    // A second report of the connection ends the session with status 1, whereas an unexpected PDU
    // from the server ends it with 2.
    tpsupl_Connect(d.session, 1);
    EXPECT_TRUE(
        d.logged(1, "Unexpected message 'OnConnected' in 'TpSupl10StateWait4_SUPL_RESPONSE'"));
    EXPECT_EQ(LastEndStatus(), 1);
}

TEST_F(SuplSession, TimerThatCannotBeArmedIsDestroyedAndTheSessionRunsWithout)
{
    d.arm_result = 0;
    StartSetInitiated();
    // The timer is made when it is first armed, after the SUPL START has gone out. When arming
    // fails it is destroyed at once, so these three are the last events.
    EXPECT_EQ(d.since(d.events.size() - 3),
        (std::vector<std::string>{"CreateTimer", "ArmTimer(10000)", "DestroyTimer"}));
    // Twice the time-out, which would end the session if a timer were still running.
    Advance(20000);
    EXPECT_EQ(d.written.size(), 1u) << "no timer, no time-out";
    // Nothing else would end this session, and TearDown() requires the block to be back.
    tpsupl_Abort(d.session);
}

TEST_F(SuplSession, AbortBeforeTheConnectionSendsNothingAndNeverMakesATimer)
{
    Create();
    ASSERT_EQ(tpsupl_Request(d.session, nullptr), 1);
    tpsupl_Abort(d.session);
    EXPECT_TRUE(d.written.empty());
    // No EndConnection and no DestroyTimer appear: the connection never came up and no timer was
    // armed.
    EXPECT_EQ(d.events,
        (std::vector<std::string>{"ReqConnection", "ReqLocationId", "EndSession", "Deallocate"}));
}

TEST_F(SuplSession, FailedConnectionOrLocationIdEndsWithoutSuplEnd)
{
    Create();
    ASSERT_EQ(tpsupl_Request(d.session, nullptr), 1);
    tpsupl_Connect(d.session, 0);
    EXPECT_TRUE(d.written.empty());
    EXPECT_FALSE(d.block_taken);

    // A location id in Wait4InitInformation that is not a cell kind fails the session.
    d.written.clear();
    StartSetInitiated();
    Send({response(1)}, &d.written[0]);
    TpSuplLocationId none = {};
    // A kind of 0 would be dropped at the API without reaching the session, so an unknown kind
    // other than 0 is used.
    none.cellType = 4;
    tpsupl_SetLocationId(d.session, &none);
    tpsupl_SetPosition(d.session, nullptr);
    tpsupl_RequestAssistanceData(d.session, nullptr);
    // The SUPL START is still the one PDU written; the failed location id brings neither a SUPL
    // POS INIT nor a SUPL END.
    EXPECT_EQ(d.written.size(), 1u);
    EXPECT_FALSE(d.block_taken);
}

// ---------------------------------------------------------------------------------------------
// The API's guards.

TEST_F(SuplSession, CallsOnAnEndedSessionAreRefusedAndTheObjectOutlivesNestedCalls)
{
    tpsupl_Abort(nullptr);
    EXPECT_TRUE(d.logged(0, "API: tpsupl_Abort, SUPL session is not allocated"));

    // Request before the SET identity.
    d.session = tpsupl_Create();
    EXPECT_EQ(tpsupl_Request(d.session, nullptr), 0);
    EXPECT_TRUE(d.logged(1, "tpsupl_SetID() must be called"));
    EXPECT_TRUE(d.logged(3, "SUPL is not ready"));
    // An unsupported kind leaves the identity unset.
    TpSuplSetId mdn = {};
    mdn.type = 2;
    // The call returns 1 even though the kind is not accepted, so the result does not tell whether
    // an identity is set; the log line and the refused request do.
    EXPECT_EQ(tpsupl_SetID(d.session, &mdn), 1);
    EXPECT_TRUE(d.logged(3, "ERROR: Unknown or unsupported SET ID type (2)"));
    EXPECT_EQ(tpsupl_Request(d.session, nullptr), 0);
    // A cell kind of 0 is logged as valid and goes no further.
    size_t events = d.events.size();
    TpSuplLocationId zero = {};
    tpsupl_SetLocationId(d.session, &zero);
    EXPECT_TRUE(d.logged(7, "API: tpsupl_SetLocationId() valid"));
    EXPECT_EQ(d.events.size(), events);
    // Refused requests do not end a session, so it has to be aborted before the next one can
    // start.
    EXPECT_TRUE(d.block_taken);

    tpsupl_Abort(d.session);

    // The daemon calls the API again from inside callbacks: while the session lives the call
    // goes through; after its end (the report of a SUPL END follows the end) it is refused, and
    // the block is given back only when the outer call returns.
    UpToPosInit();
    TpSuplSession* session = d.session;
    d.on_event = [&](const std::string& e) {
        if (e == "EndConnection") {
            // The session is ending at this point, so the request is just ignored; in a session
            // that is still running the same call would end it with status 1.
            EXPECT_EQ(tpsupl_Request(session, nullptr), 0) << "still allocated, ignored";
        } else if (e.rfind("ReportFromSuplEnd", 0) == 0) {
            // The session has ended by now, and the same pointer is refused although the block it
            // was given is still taken.
            tpsupl_Connect(session, 1);
            EXPECT_TRUE(d.logged(0, "API: tpsupl_Connect, SUPL session is not allocated"));
            EXPECT_TRUE(d.block_taken) << "the outer call is still running";
        }
    };
    Send({kEndWithPosition}, &d.written[1]);
    // Removed before other sessions run, since the hook's checks hold for the ending session only.
    d.on_event = nullptr;
    EXPECT_FALSE(d.block_taken);
    EXPECT_EQ(d.events.back(), "Deallocate");
    d.log.clear();
    tpsupl_Data(session, nullptr, 0);
    EXPECT_TRUE(d.logged(0, "API: tpsupl_Data, SUPL session is not allocated"));

    // Only one session at a time: a second Create while one lives gets no block.
    Create();
    // Called directly, as Create() expects a session and would record a failure.
    EXPECT_EQ(tpsupl_Create(), nullptr);
    tpsupl_Abort(d.session);
}

TEST_F(SuplSession, NestedReportInsideTheRrlpExchangeIsSentOnce)
{
    UpToPosInit(0);
    // The daemon answers a measure request at once, from inside the exchange.
    rrlp.answer_to_pdu = "";
    // The double runs this while it handles the PDU, so the report enters the API from within
    // tpsupl_Data().
    rrlp.inside_pdu = [&] {
        TpSuplGpsMeasurements m = {};
        tpsupl_ReportGpsMeasurements(d.session, &m);
    };
    Send({supl_pos("3344")}, &d.written[1]);
    // SUPL START, SUPL POS INIT and one SUPL POS: the nested report and the outer call must not
    // both send the payload.
    ASSERT_EQ(d.written.size(), 3u);
    EXPECT_EQ(rrlp.reports, (std::vector<std::string>{"measurements"}));
    EXPECT_EQ(d.events.back(), "ArmTimer(10000)") << "UT3";
    // The default UT3 is 10000 ms; a server that never sends its SUPL END is answered with status
    // 1.
    Advance(10000);
    EXPECT_EQ(LastEndStatus(), 1) << "UT3 expired";
}

TEST_F(SuplSession, AssistanceRequestDuringTheExchangeGoesToTheRrlpHandlerConverted)
{
    UpToPosInit(0);
    // Keeps the exchange open after the PDU, so that the assistance request that follows belongs
    // to it and goes to the RRLP handler.
    rrlp.ready_after_pdu = false;
    Send({supl_pos("3344")}, &d.written[1]);
    tpsupl_RequestAssistanceData(d.session, nullptr);
    EXPECT_EQ(d.written.size(), 2u) << "none: nothing happens";
    EXPECT_TRUE(rrlp.reports.empty());
    TpSuplAsstRequest request = {};
    // The navigation model is asked for without its data and with flags at 0; the handler must be
    // given a request whose data is flagged and zero.
    request.navigationModelRequested = 1;
    tpsupl_RequestAssistanceData(d.session, &request);
    ASSERT_EQ(rrlp.reports, (std::vector<std::string>{"assistance"}));
    EXPECT_EQ(rrlp.last_request.flags & 1, 1) << "navigation-model data added";
    EXPECT_EQ(rrlp.last_request.navModel.gpsToe, 0);
    ASSERT_EQ(d.written.size(), 3u);
    EXPECT_EQ(Sent(d.written[2]).hex("message.msSUPLPOS.posPayLoad.rrlpPayload"), "0203");
    tpsupl_Abort(d.session);
}

// ---------------------------------------------------------------------------------------------
// Network-initiated sessions.

TEST_F(SuplSession, NetworkInitiatedSessionVerifiesAndCarriesTheHashOfTheSuplInit)
{
    // Built without a client PDU: a SUPL INIT opens the session, so it has no SET session id yet.
    std::vector<uint8_t> bytes = server({init(0, 2), true, 1, 0, ""});
    Create();
    tpsupl_NetworkRequest(d.session, bytes.data(), static_cast<int>(bytes.size()), "h-slp.test");
    // agpsSETassisted with a hash: no position is asked for.
    EXPECT_EQ(d.events,
        (std::vector<std::string>{
            "Notification(2)", "ReqConnection", "ReqLocationId", "RequestAssistanceData(0)"}));
    // The four W entries match the four answers still awaited, and P:F matches the position that
    // was not asked for.
    EXPECT_TRUE(
        d.logged(6, "TpSupl10StateWait4ConnectionAndVerification::Check(), C:W,L:W,V:W,P:F,A:W"));
    // The daemon retries with another server address before anything was sent.
    tpsupl_NetworkRequest(d.session, nullptr, 0, "other-slp.test");
    tpsupl_VerificationRsp(d.session, 1);
    tpsupl_Connect(d.session, 1);
    TpSuplLocationId cell = gsm_cell();
    tpsupl_SetLocationId(d.session, &cell);
    EXPECT_TRUE(d.written.empty()) << "assistance still awaited";
    TpSuplAsstRequest request = {};
    request.referenceTimeRequested = 1;
    tpsupl_RequestAssistanceData(d.session, &request);

    ASSERT_EQ(d.written.size(), 1u);
    Sent posinit(d.written[0]);
    EXPECT_EQ(posinit.message(), "msSUPLPOSINIT");
    EXPECT_EQ(posinit.hex("message.msSUPLPOSINIT.ver"), ver_of("other-slp.test", bytes));
    EXPECT_FALSE(posinit.has("message.msSUPLPOSINIT.position"));
    EXPECT_EQ(posinit.value("message.msSUPLPOSINIT.requestedAssistData.referenceTimeRequested"), 1);
    EXPECT_EQ(posinit.hex("sessionID.slpSessionID.sessionID"), "a1b2c3d4");
    EXPECT_EQ(posinit.hex("sessionID.setSessionID.setId.msisdn"), "21f3ffffffffffff");
    // The GSM measurements go into SUPL POS INIT whatever the eCID capability.
    EXPECT_EQ(tree_count(posinit, "message.msSUPLPOSINIT.locationId.cellInfo.gsmCell.nMR"), 2);

    // A SUPL INIT cannot come twice; an abort then carries status 0 with the hash.
    Send({init(0, 2)}, nullptr);
    EXPECT_EQ(LastEndStatus(), 2);
    // The hash is still that of the first SUPL INIT; the second one does not replace it.
    EXPECT_EQ(Sent(d.written.back()).hex("message.msSUPLEND.ver"), ver_of("other-slp.test", bytes));
}

// A network-initiated session's notification, verification and SLP mode, and the SUPL END that
// ends it (-1: without status code).
TEST_F(SuplSession, NetworkInitiatedAnswersEndWithTheirStatus)
{
    // Method 9 ends without a status code unless the user was asked and agreed, which gives 101. A
    // refusal gives 100 for both verification types, and SLP mode 1 gives 13 without asking for
    // anything.
    struct Case {
        const char* name;
        int method, notification, slp_mode;
        int verification; // -1 none given, else the answer
        int status;
    } cases[] = {
        {"noPosition, notification only", 9, 1, 0, -1, -1},
        {"noPosition, no notification", 9, -1, 0, -1, -1},
        {"noPosition, verification accepted", 9, 2, 0, 1, 101},
        {"verification refused", 0, 2, 0, 0, 100},
        {"verification refused, denied on no answer", 1, 3, 0, 0, 100},
        {"non-proxy mode", 1, -1, 1, -1, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.events.clear();
        d.written.clear();
        std::vector<uint8_t> bytes = server({init(c.method, c.notification, c.slp_mode)});
        Create();
        tpsupl_NetworkRequest(
            d.session, bytes.data(), static_cast<int>(bytes.size()), "h-slp.test");
        if (c.verification >= 0)
            tpsupl_VerificationRsp(d.session, c.verification);
        // The outcome may be known already, but a SUPL END needs a connection; it is held back
        // until tpsupl_Connect().
        EXPECT_TRUE(d.written.empty());
        tpsupl_Connect(d.session, 1);
        ASSERT_EQ(d.written.size(), 1u);
        EXPECT_EQ(LastEndStatus(), c.status);
        Sent end(d.written[0]);
        EXPECT_EQ(end.hex("message.msSUPLEND.ver"), ver_of("h-slp.test", bytes));
        EXPECT_EQ(end.hex("sessionID.slpSessionID.sessionID"), "a1b2c3d4");
        EXPECT_FALSE(d.block_taken);
    }
}

TEST_F(SuplSession, NetworkInitiatedEdgeEvents)
{
    // A verification answer nobody asked for is logged and ignored; an abort then sends 0.
    std::vector<uint8_t> bytes = server({init(1, 1)});
    Create();
    tpsupl_NetworkRequest(d.session, bytes.data(), static_cast<int>(bytes.size()), nullptr);
    // The notification comes first, at index 0, and ReqLocationId lies between the two events
    // checked here.
    EXPECT_EQ(d.events[1], "ReqConnection");
    EXPECT_EQ(d.events[3], "ReqPosition(1,qop)") << "with the SUPL INIT's QoP";
    tpsupl_VerificationRsp(d.session, 1);
    EXPECT_TRUE(d.logged(1,
        "Unexpected message OnVerificationResponse() in "
        "TpSupl10StateWait4ConnectionAndVerification state"));
    tpsupl_Connect(d.session, 1);
    tpsupl_Abort(d.session);
    // An abort in a connected network-initiated session gives 0, where a SET-initiated one gives
    // 100.
    EXPECT_EQ(LastEndStatus(), 0);
    EXPECT_EQ(Sent(d.written.back()).hex("message.msSUPLEND.ver"), "0000000000000000")
        << "no address: 64 zero bits";

    // A failed location id is answered with targetSETnotReachable once connected.
    d.written.clear();
    Create();
    tpsupl_NetworkRequest(d.session, bytes.data(), static_cast<int>(bytes.size()), "h-slp.test");
    TpSuplLocationId bad = {};
    bad.cellType = 7;
    tpsupl_SetLocationId(d.session, &bad);
    // The failure is known but there is no connection yet, so the SUPL END waits for it.
    EXPECT_TRUE(d.written.empty());
    tpsupl_Connect(d.session, 1);
    EXPECT_EQ(LastEndStatus(), 9);
}

// A SUPL INIT that cannot start a session is answered, once connected, by the SUPL END of its
// fault; the one too large for the message buffer is refused without any effect.
TEST_F(SuplSession, BadSuplInitIsRejectedWithItsStatus)
{
    std::vector<uint8_t> good = server({init(0, -1)});
    // Its session id ends in the 20th octet; the body does not fit in the 21st.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 21);
    // The length is made right again so that the PDU passes the length check and fails in the
    // decoding. Patching the low octet is enough because the PDU is shorter than 256 octets.
    truncated[1] = static_cast<uint8_t>(truncated.size());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        bool echoes_set; // the received SET session id comes back
    } cases[] = {
        {"with a SET session id",
            server({init(0, -1), true, 1, 0,
                "1 setSessionID\n2 sessionId = 999\n2 setId\n3 imsi = [0102030405060708]\n"}),
            12, true},
        {"version 2", server({init(0, -1), true, 2}), 10, false},
        {"length field off", server({init(0, -1), true, 1, -1}), 3, false},
        {"undecodable after its session id", truncated, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.events.clear();
        d.written.clear();
        Create();
        tpsupl_NetworkRequest(
            d.session, c.bytes.data(), static_cast<int>(c.bytes.size()), "h-slp.test");
        // With the SUPL INIT already rejected, neither the user nor the location is asked for; the
        // connection is opened just to deliver the SUPL END.
        EXPECT_EQ(d.events, (std::vector<std::string>{"ReqConnection"}));
        tpsupl_Connect(d.session, 1);
        ASSERT_EQ(d.written.size(), 1u);
        EXPECT_EQ(LastEndStatus(), c.status);
        Sent end(d.written[0]);
        EXPECT_EQ(end.hex("sessionID.slpSessionID.sessionID"), "a1b2c3d4")
            << "the SLP session id is recovered";
        if (c.echoes_set) {
            EXPECT_EQ(end.value("sessionID.setSessionID.sessionId"), 999);
            EXPECT_EQ(end.hex("sessionID.setSessionID.setId.imsi"), "0102030405060708");
        } else {
            // Without a received SET session id the SUPL END carries the client's own identity.
            EXPECT_TRUE(end.has("sessionID.setSessionID.setId.msisdn"));
        }
        EXPECT_FALSE(d.block_taken);
    }

    d.events.clear();
    std::vector<uint8_t> big(2000, 0);
    Create();
    // One octet more than is accepted. Since this call has no effect, the same session can take
    // the next one.
    tpsupl_NetworkRequest(d.session, big.data(), 2000, "h-slp.test");
    EXPECT_TRUE(d.logged(3, "SUPLINIT is too big -- please ABORT"));
    EXPECT_TRUE(d.events.empty());
    // The field now reads 207 (00 cf), which is not the 1999 octets handed over, so the PDU is
    // taken in and then rejected.
    big[1] = 0xCF; // 1999 octets: taken (and refused for its length field)
    tpsupl_NetworkRequest(d.session, big.data(), 1999, "h-slp.test");
    EXPECT_EQ(d.events, (std::vector<std::string>{"ReqConnection"}));
    tpsupl_Connect(d.session, 0);
    EXPECT_FALSE(d.block_taken);
}

// ---------------------------------------------------------------------------------------------
// The stateless functions.

TEST_F(SuplSession, DecodeSuplInitFillsItsRecordAndPrepareSuplEndRejectsIt)
{
    // Notification, SLP address and MAC are given and the quality of position is left out, which
    // makes the three bits in the record's flags. The MAC is 64 alternating bits, so each octet
    // reads AA.
    std::vector<uint8_t> bytes
        = server({"1 msSUPLINIT\n2 posMethod = 3\n2 notification\n"
                  "3 notificationType = 4\n3 requestorId = [414243]\n"
                  "3 clientNameType = 3\n2 sLPAddress\n3 fQDN = 'slp.test'\n"
                  "2 sLPMode = 1\n2 mAC = '1010101010101010101010101010101010"
                  "101010101010101010101010101010'B\n"});
    TpSuplPdu pdu;
    TpSuplInit record;
    // A missing PDU buffer or a length of 0 returns 48, and 47 in place of 48 as the fourth
    // argument returns -3, so a caller must take 0 alone as success.
    EXPECT_EQ(
        tpsupl_DecodeSuplInit10(bytes.data(), static_cast<int>(bytes.size()), nullptr, 48, &record),
        48);
    EXPECT_EQ(tpsupl_DecodeSuplInit10(bytes.data(), 0, &pdu, 48, &record), 48);
    EXPECT_EQ(
        tpsupl_DecodeSuplInit10(bytes.data(), static_cast<int>(bytes.size()), &pdu, 47, &record),
        -3);
    ASSERT_EQ(
        tpsupl_DecodeSuplInit10(bytes.data(), static_cast<int>(bytes.size()), &pdu, 48, &record),
        0);
    EXPECT_EQ(record.flags, 1 | 2 | 16);
    EXPECT_EQ(record.posMethod, 3u);
    EXPECT_EQ(record.notification.notificationType, 4u);
    // Reads the record as plain 32-bit words to pin its layout, which callers compiled against it
    // depend on: the fourth word starts at octet 12.
    uint32_t words[4];
    memcpy(words, &record, sizeof words);
    EXPECT_EQ(words[3], 4u) << "the notification type is the record's fourth word";
    EXPECT_EQ(record.notification.flags, 2 | 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record.notification.requestorId),
                  record.notification.requestorIdLength),
        "ABC");
    EXPECT_EQ(record.sLPAddress.kind, 2u);
    EXPECT_STREQ(record.sLPAddress.fqdn, "slp.test");
    EXPECT_EQ(record.sLPMode, 1u);
    EXPECT_EQ(record.mac.bits, 64u);
    EXPECT_EQ(record.mac.octets[7], 0xAA);
    EXPECT_TRUE(d.logged(7, "tpsupl_DecodeSuplInit10 - SUPLINIT decoded"));

    std::vector<uint8_t> end = server({"1 msSUPLEND\n"});
    EXPECT_EQ(
        tpsupl_DecodeSuplInit10(end.data(), static_cast<int>(end.size()), &pdu, 48, &record), -2);
    // The length field is correct, so -4 stands for octets that do not decode, apart from -2 for a
    // PDU that decodes but is not a SUPL INIT.
    std::vector<uint8_t> garbage{0, 6, 1, 0, 0, 0xff};
    EXPECT_EQ(tpsupl_DecodeSuplInit10(garbage.data(), 6, &pdu, 48, &record), -4);

    uint8_t out[50];
    // The PDU buffer last went through the failed decode above, yet the reply must carry the
    // session id and the hash of the SUPL INIT octets passed here. The result is the number of
    // octets written.
    int n = tpsupl_PrepareSuplEnd(
        5, &pdu, bytes.data(), static_cast<int>(bytes.size()), "h-slp.test", out, 50);
    ASSERT_GT(n, 0);
    Sent sent(std::vector<uint8_t>(out, out + n));
    EXPECT_EQ(sent.message(), "msSUPLEND");
    EXPECT_EQ(sent.value("message.msSUPLEND.statusCode"), 5);
    EXPECT_EQ(sent.hex("message.msSUPLEND.ver"), ver_of("h-slp.test", bytes));
    EXPECT_EQ(sent.hex("sessionID.slpSessionID.sessionID"), "a1b2c3d4");
    // A buffer too small for the SUPL END gives -1.
    EXPECT_EQ(tpsupl_PrepareSuplEnd(
                  5, &pdu, bytes.data(), static_cast<int>(bytes.size()), "h-slp.test", out, 10),
        -1);
}

// ---------------------------------------------------------------------------------------------
// The outside reader, and the log.

TEST_F(SuplSession, TsharkReadsEveryMessageTheClientSendsAndTheLogHidesTheIdentity)
{
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    // One PDU with the values tshark should print for it. An empty text means the field must not
    // appear, and a field found more than once has its values joined by commas, as in "511,300".
    struct Expect {
        std::vector<uint8_t> pdu;
        std::map<std::string, std::string> fields;
    };
    std::vector<Expect> expects;
    // A SET-initiated session with an RRLP answer and an abort.
    TpSuplQoP qop = {2, 20, 0, 1, 0};
    StartSetInitiated(&qop);
    Send({response(0)}, &d.written[0]);
    TpSuplLocationId cell = gsm_cell(0); // NMR flagged with a count of 0: no nMR
    tpsupl_SetLocationId(d.session, &cell);
    TpSuplPosition p = position(-45.0, 90.0, TPSUPL_POS_CONFIDENCE);
    tpsupl_SetPosition(d.session, &p);
    TpSuplAsstRequest request = {};
    // No navigation model data is given, so gpsToe and toeLimit are expected as 0.
    request.navigationModelRequested = 1;
    tpsupl_RequestAssistanceData(d.session, &request);
    // In bits this is 011 0 011 0: the reference number 3, no extension, the component with index
    // 3 and one bit of padding.
    rrlp.answer_to_pdu = "66"; // an RRLP acknowledgement, reference number 3
    Send({supl_pos("0102")}, &d.written[1]);
    tpsupl_Abort(d.session);
    ASSERT_EQ(d.written.size(), 4u);
    // The client picks the number, so it is read from the first PDU; the later ones must repeat
    // it.
    std::string number
        = std::to_string(Sent(d.written[0]).value("sessionID.setSessionID.sessionId"));
    expects.push_back({d.written[0],
        {{"ulp.message", "1"}, {"ulp.sessionId", number}, {"ulp.msisdn", "21f3ffffffffffff"},
            {"ulp.refCI", "22136"}, {"ulp.ta", "9"}, {"ulp.horacc", "20"}, {"ulp.maxLocAge", "1"},
            {"ulp.prefMethod", "2"}}});
    expects.push_back({d.written[1],
        {{"ulp.message", "3"}, {"ulp.sessionId", number}, {"ulp.latitudeSign", "1"},
            {"ulp.latitude", "4194304"}, {"ulp.longitude", "4194304"}, {"ulp.gpsToe", "0"},
            {"ulp.toeLimit", "0"}, {"ulp.sessionID", "a1b2c3d4"}, {"ulp.nmr", ""}}});
    expects.push_back({d.written[2],
        {{"ulp.message", "4"}, {"ulp.rrlpPayload", "66"}, {"rrlp.referenceNumber", "3"},
            {"rrlp.component", "3"}}});
    expects.push_back({d.written[3], {{"ulp.message", "5"}, {"ulp.statusCode", "100"}}});
    // A network-initiated session ended by the user.
    d.written.clear();
    std::vector<uint8_t> bytes = server({init(0, 3)});
    Create();
    tpsupl_NetworkRequest(d.session, bytes.data(), static_cast<int>(bytes.size()), "h-slp.test");
    // Connected first and refused afterwards: the SUPL END goes out with the user's answer, not
    // with the connection.
    tpsupl_Connect(d.session, 1);
    tpsupl_VerificationRsp(d.session, 0);
    ASSERT_EQ(d.written.size(), 1u);
    expects.push_back({d.written[0],
        {{"ulp.message", "5"}, {"ulp.statusCode", "100"}, {"ulp.ver", ver_of("h-slp.test", bytes)},
            {"ulp.fqdn", "h-slp.test"}}});

    // A network-initiated session on a WCDMA cell with its measured results (one FDD and one TDD
    // cell), sent in SUPL POS INIT.
    d.written.clear();
    std::vector<uint8_t> nopos = server({init(4, -1)});
    Create();
    tpsupl_NetworkRequest(d.session, nopos.data(), static_cast<int>(nopos.size()), "h-slp.test");
    tpsupl_Connect(d.session, 1);
    TpSuplLocationId wcdma = {};
    wcdma.cellType = 2;
    TpSuplWcdmaCell& w = wcdma.cell.wcdma;
    w.flags = 1 | 2 | 4;
    w.refMCC = 244;
    w.refMNC = 91;
    // The largest 28-bit number (2^28 - 1), which would show a cell id cut short; 511 below is
    // likewise the highest scrambling code.
    w.refUC = 268435455;
    w.frequencyInfo = {1, 1, 9612, 10562, 0};
    w.primaryScramblingCode = 511;
    w.measuredResultsCount = 1;
    TpSuplMeasuredResult& r = w.measuredResults[0];
    r.flags = 2 | 4;
    r.utraCarrierRSSI = 60;
    r.cellCount = 2;
    // The FDD cell: its flags let the 20 (Ec/N0) and the 120 (path loss) through, while the RSCP
    // is not flagged and must be missing from the PDU.
    r.cells[0] = {1, 1234567, 1, 1 | 4, 300, 20, 0, 0, 0, 0, 120, 0, {}};
    // The TDD cell, with cell parameters id 77, TGSN 14 and three timeslot values, the last of
    // them 127.
    r.cells[1] = {0, 0, 2, 1 | 8, 0, 0, 0, 77, 14, 0, 0, 3, {1, 2, 127}};
    tpsupl_SetLocationId(d.session, &wcdma);
    // Both extremes would come to 8388608 (2^23), one more than the fields can hold, so 8388607 is
    // expected.
    TpSuplPosition pole = position(90.0, 180.0, 0);
    tpsupl_SetPosition(d.session, &pole);
    // With method 4 the message goes out as soon as location id and position are in; no assistance
    // request is awaited.
    ASSERT_EQ(d.written.size(), 1u);
    expects.push_back({d.written[0],
        {{"ulp.message", "3"}, {"ulp.refUC", "268435455"}, {"ulp.uarfcn_UL", "9612"},
            {"ulp.uarfcn_DL", "10562"}, {"ulp.primaryScramblingCode", "511,300"},
            {"ulp.utra_CarrierRSSI", "60"}, {"ulp.cellIdentity", "1234567"},
            {"ulp.cpich_Ec_N0", "20"}, {"ulp.cpich_RSCP", ""}, {"ulp.pathloss", "120"},
            {"ulp.cellParametersID", "77"}, {"ulp.proposedTGSN", "14"},
            {"ulp.TimeslotISCP", "1,2,127"}, {"ulp.latitude", "8388607"},
            {"ulp.longitude", "8388607"}}});
    // Ends the session after its PDU was kept for tshark. The SUPL END it sends is not dissected
    // but counts among the dumps below.
    tpsupl_Abort(d.session);

    std::vector<std::vector<uint8_t>> pdus;
    std::vector<std::map<std::string, std::string>> fields;
    for (const Expect& e : expects) {
        pdus.push_back(e.pdu);
        fields.push_back(e.fields);
    }
    // The two lists belong together by index: fields[i] is what pdus[i] must show.
    supl_test::expect_tshark_fields(tshark, pdus, fields);

    // Every dump in the log (its "BIN: " lines in a row) that reads as a PDU with a SET identity
    // shows that identity as zeros: the messages sent, received and handed over alike.
    int dumps = 0;
    std::string hex;
    auto check_dump = [&] {
        std::vector<uint8_t> bytes(hex.size() / 2);
        // Text that is not hex or does not decode is passed over, and so are PDUs without an
        // msisdn, such as the SUPL INITs; the count below makes sure that enough dumps were really
        // looked at.
        if (!hex.empty() && zjx::hex_decode(hex, bytes)) {
            ValueTree tree(20000);
            int root = decode(bytes, tree);
            int id = root >= 0 ? tree.find(root, "sessionID.setSessionID.setId.msisdn") : -1;
            if (id >= 0) {
                ++dumps;
                EXPECT_EQ(tree.at(id).bytes, std::string(8, '\0')) << hex;
            }
        }
        // Cleared in all cases, so the next dump starts empty whether or not this one was a PDU.
        hex.clear();
    };
    for (const auto& [level, line] : d.log) {
        if (line.rfind("BIN: ", 0) == 0)
            hex += line.substr(5);
        else
            check_dump();
    }
    // The log may end in the middle of a dump, with no other line after it to trigger the check.
    check_dump();
    // 4 + 2 + 1 + 2 = 9. Without this number a log with no readable dumps at all would pass
    // unnoticed.
    EXPECT_EQ(dumps, 9) << "four PDUs sent and two received in the SET-initiated session, one "
                           "and two sent in the network-initiated ones";
}

} // namespace

namespace {

// A message that cannot be encoded goes out as a SUPL END with systemFailure in its place: a
// CDMA cell (not supported) leaves the mandatory cell information empty.
TEST_F(SuplSession, UnencodableMessageIsReplacedBySuplEndSystemFailure)
{
    Create();
    ASSERT_EQ(tpsupl_Request(d.session, nullptr), 1);
    tpsupl_Connect(d.session, 1);
    TpSuplLocationId cdma = {};
    // This kind gets past the API and is stopped at the encoding, unlike the unknown kind 4, which
    // ends a session without a SUPL END.
    cdma.cellType = 3;
    tpsupl_SetLocationId(d.session, &cdma);
    EXPECT_TRUE(d.logged(1, "Unsupported cdmaCell Cell Info type"));
    EXPECT_TRUE(d.logged(3, "Error encoding SUPL PDU"));
    // The one PDU written is the SUPL END; nothing of the failed SUPL START goes out before it.
    ASSERT_EQ(d.written.size(), 1u);
    EXPECT_EQ(LastEndStatus(), 1);
    EXPECT_FALSE(d.block_taken) << "the failed SUPL START ends the session";
}

} // namespace

namespace {

// Each kind of SET identity as the SUPL START carries it.
TEST_F(SuplSession, SetIdentitiesBecomeTheirSetIdAlternative)
{
    // Type 1 is text packed two digits to an octet: "12a*9" gives 21 fa, since a still counts as a
    // digit and the * ends it. Types 0 and 4 pass their 8 octets on unchanged, type 5 uses the
    // first 4 of the 5 given, and type 7 sends the text's own octets.
    struct Case {
        uint32_t type;
        // Values with zero octets inside are built with an explicit length, as they would
        // otherwise end at the first zero.
        std::string value; // octets as given
        const char* path;  // under the SETId
        std::string expected;
    } cases[] = {
        {1, "12345678901234567", "msisdn", "2143658709214365"}, // 16 digits at most
        {1, "12a*9", "msisdn", "21faffffffffffff"},             // ends at a non-digit
        {0, std::string("\x91\x53\x21\x43\x65\x87\x00\x00", 8), "msisdn", "9153214365870000"},
        {4, std::string("\x42\x40\x50\x00\x00\x00\x10\xf0", 8), "imsi", "42405000000010f0"},
        {5, std::string("\x7f\x00\x00\x01\x55", 5), "iPAddress.ipv4Address", "7f000001"},
        {7, "set@nai.test", "nai", "736574406e61692e74657374"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TpSuplSetId id = {};
        id.type = c.type;
        // Copies the octets without a terminator; the zeroed rest of the structure ends the
        // textual kinds.
        memcpy(id.value, c.value.data(), c.value.size());
        d.written.clear();
        Create(&id);
        ASSERT_EQ(tpsupl_Request(d.session, nullptr), 1);
        tpsupl_Connect(d.session, 1);
        TpSuplLocationId cell = gsm_cell();
        tpsupl_SetLocationId(d.session, &cell);
        ASSERT_EQ(d.written.size(), 1u);
        EXPECT_EQ(Sent(d.written[0]).hex(std::string("sessionID.setSessionID.setId.") + c.path),
            c.expected);
        // Gives the block back, without which the next case could not create its session.
        tpsupl_Abort(d.session);
    }
}

} // namespace
