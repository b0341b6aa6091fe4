// Packet-domain registration, attach and radio settings, and the context, QoS and TFT test
// requests against the scripted modem, through the dispatcher: the registration answer by its
// field count with the radio technology mapping, lists with absent values, the records read
// from list answers, fixed-size request records, and the engineering indication.
#include "exchange_fixture.h"

#include "ril_packet.h"
#include "zjx/testing/log_capture.h"

namespace {

using namespace exchange;

class PacketTest : public ::testing::Test {
protected:
    void SetUp() override { setUpProcess(); }
};

Exchange registration(const char* line, int error, std::vector<std::string> texts)
{
    return {line, 21, Payload(), {{"AT+CGREG?", lines({line, "OK"})}}, {"AT+CGREG?"}, error,
        std::move(texts), exchange::texts};
}

TEST_F(PacketTest, RegistrationState)
{
    runAll({
        registration("+CGREG: 1", 0, {"1", "-1", "-1"}),
        registration("+CGREG: 2,5", 0, {"5", "-1", "-1"}),
        registration("+CGREG: 1,\"1A2B\",\"00C3D4E5\"", 0, {"1", "6699", "12834021"}),
        registration("+CGREG: 2,1,\"1A2B\",\"00C3D4E5\"", 0, {"1", "6699", "12834021"}),
        registration("+CGREG: 2,1,\"1A2B\",\"00C3D4E5\",2", 0, {"1", "6699", "12834021", "3"}),
        registration(
            "+CGREG: 2,1,\"1A2B\",\"00C3D4E5\",6,\"1F\"", 0, {"1", "6699", "12834021", "11", "31"}),
        registration("+CGREG: 2,1,\"1A2B\",\"00C3D4E5\",3", 0, {"1", "6699", "12834021", "2"}),
        registration("+CGREG: 2,1,\"1A2B\",\"00C3D4E5\",8", 2, {}),
        registration("+CGREG: 2,1,\"1A2B\",\"00C3D4E5\",2,\"1\",9", 2, {}),
        registration("+CGREG: x", 2, {}),
        {"time-out", 21, Payload(), {{"AT+CGREG?", silent()}}, {"AT+CGREG?"}, 17, {}, nullptr,
            true},
        {"modem hangs up", 21, Payload(), {{"AT+CGREG?", hangup()}}, {"AT+CGREG?"}, 2},
    });
}

TEST_F(PacketTest, AttachAndRadioSettings)
{
    runAll({
        {"attach", 157, Payload::Ints({1}), {}, {"AT+CGATT=1"}, 0, {}},
        {"attach refused", 157, Payload::Ints({1}), {{"AT+CGATT", lines({"+CME ERROR: 148"})}},
            {"AT+CGATT=1"}, 2},
        {"attach state", 158, Payload(), {{"AT+CGATT?", lines({"+CGATT: 1", "OK"})}}, {"AT+CGATT?"},
            0, {"1"}},
        {"class", 159, Payload::Text("B"), {}, {"AT+CGCLASS=\"B\""}, 0, {}},
        {"class without data", 159, Payload(), {}, {}, 2},
        {"class that would end the command", 159, Payload::Text("B\";+CFUN=0"), {}, {}, 2},
        {"class query", 160, Payload(), {{"AT+CGCLASS?", lines({"+CGCLASS: \"CG\"", "OK"})}},
            {"AT+CGCLASS?"}, 0, {"CG"}, text},
        {"attach mode 1", 273, Payload::Ints({1, 0}), {}, {"AT+CGCLASS=\"B\";+CGATT=1"}, 0, {}},
        {"attach mode 5 is mode 1", 273, Payload::Ints({5, 1}), {}, {"AT+CGCLASS=\"B\""}, 0, {}},
        {"attach mode 2", 273, Payload::Ints({2, 0}), {}, {"AT+CGCLASS=\"CG\""}, 0, {}},
        {"attach mode 0", 273, Payload::Ints({0, 0}), {}, {"AT+CGCLASS=\"CC\""}, 0, {}},
        {"attach mode 3", 273, Payload::Ints({3, 0}), {}, {}, 2},
        {"attach mode time-out is no time-out error", 273, Payload::Ints({2, 0}),
            {{"AT+CGCLASS", silent()}}, {"AT+CGCLASS=\"CG\""}, 2, {}, nullptr, true},
        {"radio link protocol", 155, Payload::Ints({61, -1, 48}), {}, {"AT+CRLP=61,,48"}, 0, {}},
        {"radio link protocol, trailing absent", 155, Payload::Ints({61, -1, -1}), {},
            {"AT+CRLP=61"}, 0, {}},
        {"radio link protocol, ragged data", 155, Payload::Ints({61}).withLength(3), {}, {}, 2},
        {"radio link setting", 156, Payload(), {{"AT+CRLP?", lines({"+CRLP: 61,61,48,6", "OK"})}},
            {"AT+CRLP?"}, 0, {"61", "61", "48", "6"}},
        {"cell engineering", 278, Payload::Ints({1}), {}, {"AT+CGED=1"}, 0, {}},
        {"fast dormancy", 279, Payload::Ints({1}), {}, {"AT+XFDOR = 1"}, 0, {}},
        {"fast dormancy timer", 280, Payload::Ints({5}), {}, {"AT+XFDORT = 5"}, 0, {}},
        {"HSDPA/HSUPA", 291, Payload(), {{"AT+XHSDUPA?", lines({"+XHSDUPA: 1,8,6", "OK"})}},
            {"AT+XHSDUPA?"}, 0, {"1", "8", "6"}},
    });
    runIndications(
        {{"+CGED: \"a!b\"", {{RIL_UNSOL_ZJX_GPRS_ENGINEERING_INFO, {"a\nb"}}}}, {"+CGED:", {}}},
        [](int) -> Decoder {
            return [](const void* data, size_t length) {
                return std::vector<std::string>{
                    std::string(static_cast<const char*>(data), length)};
            };
        });
}

const char kQos[] = "iiiiiiissiiiii";

Payload qos(std::vector<std::string> values) { return Payload::Record(kQos, std::move(values)); }

TEST_F(PacketTest, ContextQosAndFilters)
{
    const std::vector<std::string> onlyClass
        = {"3", "-1", "-1", "-1", "-1", "-1", "-1", "", "", "-1", "-1", "-1", "-1", "-1"};
    const char* filter = "iiisissisi";
    zjx::testing::LogCapture log;
    runAll({
        {"requested QoS", 122, qos(onlyClass), {}, {"AT+CGEQREQ=1,3"}, 0, {}},
        {"minimum QoS", 124,
            qos({"3", "64", "384", "0", "0", "1", "1500", "1E4", "1E5", "2", "-1", "-1", "-1",
                "-1"}),
            {}, {"AT+CGEQMIN=1,3,64,384,0,0,1,1500,1E4,1E5,2"}, 0, {}},
        {"requested QoS list", 123, Payload(),
            {{"AT+CGEQREQ?",
                lines({"+CGEQREQ: 1,3,64,384,0,0,1,1500,\"1E4\",\"1E5\",2,0,0,0,0", "OK"})}},
            {"AT+CGEQREQ?"}, 0, {"1|3|64|384|0|0|1|1500|1E4|1|2|0|0|0"}, records(kQos)},
        {"QoS ratio that would end the command", 122,
            qos({"3", "64", "384", "0", "0", "1", "1500", "1E4;+CFUN=0", "1E5", "2", "-1", "-1",
                "-1", "-1"}),
            {}, {}, 2},
        {"negotiated QoS without cids", 126, Payload(), {{"AT+CGEQNEG", lines({"OK"})}},
            {"AT+CGEQNEG"}, 0, {}, records(kQos)},
        {"negotiated QoS line cut short", 125, Payload(),
            {{"AT+CGEQMIN?", lines({"+CGEQMIN: 1,3,64", "OK"})}}, {"AT+CGEQMIN?"}, 2},
        {"filter cut at absent precedence", 187,
            Payload::Record(filter, {"1", "1", "-1", "10.0.0.1", "6", "", "", "-1", "", "-1"}), {},
            {"AT+CGTFT=1"}, 0, {}},
        {"full filter", 187,
            Payload::Record(filter,
                {"1", "2", "3", "10.0.0.1.255.0.0.0", "6", "80.80", "1000.2000", "5", "32.224",
                    "7"}),
            {}, {"AT+CGTFT=1,2,3,\"10.0.0.1.255.0.0.0\",6,\"80.80\",\"1000.2000\",5,\"32.224\",7"},
            0, {}},
        {"filter address that would end the command", 187,
            Payload::Record(filter, {"1", "2", "3", "1\";+CFUN=0", "6", "", "", "-1", "", "-1"}),
            {}, {}, 2},
        {"filters", 188, Payload(),
            {{"AT+CGTFT?",
                lines({"+CGTFT: 1,2,3,\"10.0.0.1\",6,\"80.80\",\"1.2\",5,\"32.224\",7", "OK"})}},
            {"AT+CGTFT?"}, 0, {"1|2|3|10.0.0.1|6|80.80|1.2|5|32.224|7"}, records(filter)},
        {"filter line without flow label", 188, Payload(),
            {{"AT+CGTFT?",
                lines({"+CGTFT: 1,2,3,\"10.0.0.1\",6,\"80.80\",\"1.2\",5,\"32.224\"", "OK"})}},
            {"AT+CGTFT?"}, 2},
        {"activation mode 0", 198, Payload::Ints({0}), {}, {"AT+CGAUTO=0"}, 0, {}},
        {"activation mode 1", 198, Payload::Ints({1}), {}, {"AT+CGAUTO=1"}, 0, {}},
        {"activation mode 2", 198, Payload::Ints({2}), {}, {"AT+CGAUTO=2"}, 0, {}},
        {"activation mode 3", 198, Payload::Ints({3}), {}, {"AT+CGAUTO=3"}, 0, {}},
        {"activation mode below range", 198, Payload::Ints({-1}), {}, {}, 2},
        {"activation mode above range", 198, Payload::Ints({4}), {}, {}, 2},
        {"activation mode refused", 198, Payload::Ints({2}), {{"AT+CGAUTO", lines({"ERROR"})}},
            {"AT+CGAUTO=2"}, 2},
        {"activation setting", 199, Payload(), {{"AT+CGAUTO?", lines({"+CGAUTO: 3", "OK"})}},
            {"AT+CGAUTO?"}, 0, {"3"}},
        {"manual answer", 200, Payload::Record("isi", {"1", "PPP", "1"}), {},
            {"AT+CGANS=1,\"PPP\",1"}, 0, {}},
        {"manual answer with another protocol", 200, Payload::Record("isi", {"1", "IP", "1"}), {},
            {}, 2},
        {"secondary contexts", 205, Payload::Ints({2, 1}), {}, {"AT+CGDSCONT=2,1"}, 0, {}},
        {"secondary context list", 206, Payload(),
            {{"AT+CGDSCONT?", lines({"+CGDSCONT: 2,1,0,0", "OK"})}}, {"AT+CGDSCONT?"}, 0,
            {"2|1|0|0"}, records("iiii")},
        {"secondary context list refused", 206, Payload(), {{"AT+CGDSCONT?", lines({"ERROR"})}},
            {"AT+CGDSCONT?"}, 0, {}, records("iiii")},
        {"default contexts", 208, Payload::Ints({2, 1, 1, 3}), {}, {"AT+CGACT=1,1,3"}, 0, {}},
        {"context states", 209, Payload(), {{"AT+CGACT?", lines({"+CGACT: 1,1", "+CGACT:", "OK"})}},
            {"AT+CGACT?"}, 0, {"1|1", "0|0"}, records("ii")},
        {"data counters", 252, Payload(), {{"AT+XGCNTRD", lines({"+XGCNTRD: 1,2,3,4,5", "OK"})}},
            {"AT+XGCNTRD"}, 0, {"1|2|3|4|5"}, records("iiiii", 1)},
        {"data counter setting", 253, Payload::Ints({1, 100, 200, 0, 0}), {},
            {"AT+XGCNTSET=1,100,200"}, 0, {}},
        {"data counter setting of another size", 253, Payload::Ints({1, 100, 200}), {}, {}, 2},
        {"negotiated QoS records", 254, Payload::Ints({1}),
            {{"AT+XQNEG", lines({"+XQNEG: 1,2,3,4,5,6", "OK"})}}, {"AT+XQNEG=1"}, 0,
            {"1", "2", "3", "4", "5", "6"}},
        {"authentication", 255, Payload::Record("iiss", {"1", "1", "user", "secret"}), {},
            {"AT+XGAUTH=1,1,\"user\",\"secret\""}, 0, {}},
        {"authentication password that would end the command", 255,
            Payload::Record("iiss", {"1", "1", "user", "se\"cret"}), {}, {}, 2},
        {"IMS flags", 256, Payload::Record("iisii", {"1", "2", "<null>", "4", "5"}), {},
            {"AT+XIMS=1,2,4,5"}, 0, {}},
        {"IMS flags, first only", 256, Payload::Record("iisii", {"1", "-1", "<null>", "4", "5"}),
            {}, {"AT+XIMS=1"}, 0, {}},
        {"IMS information", 257, Payload::Ints({1}), {{"AT+XIMS=1", lines({"+XIMS: 1,0", "OK"})}},
            {"AT+XIMS=1"}, 0, {"+XIMS: 1,0"}, texts},
        {"enhanced TFT", 258, Payload::Record("isis", {"1", "a", "2", "b"}), {},
            {"AT+XETFT=1,\"a\",2,\"b\""}, 0, {}},
        {"enter data state", 197, Payload::Record("sis", {"M-RAW_IP", "2", "<null>"}).withLength(0),
            {}, {}, 2},
    });
    EXPECT_FALSE(log.contains("secret")); // the authentication password
}

TEST_F(PacketTest, EnterDataState)
{
    // The record holds a pointer to its cids.
    struct Record {
        const char* layer2;
        int count;
        const int* cids;
    };
    static const int cids[] = {1, 2};
    for (const auto& [layer2, command] :
        {std::pair<const char*, const char*>{"M-RAW_IP", "AT+CGDATA=\"M-RAW_IP\",1,2"},
            {"IP", "AT+CGDATA="}}) {
        Record record = {layer2, 2, cids};
        Exchange x = {layer2, 197, Payload(), {}, {command}, 0, {}};
        ChannelEvents::get().reset();
        SimulatedDlc dlc(0);
        ASSERT_TRUE(dlc.open());
        Daemon::get().reset(nullptr);
        runRequestFunction(197, &record, sizeof(record), reinterpret_cast<RIL_Token>(197));
        ASSERT_TRUE(Daemon::get().wait(1));
        EXPECT_EQ(0, Daemon::get().completions()[0].error) << layer2;
        EXPECT_EQ(x.commands, dlc.modem.commands()) << layer2;
        EXPECT_TRUE(dlc.close());
    }
}

} // namespace
