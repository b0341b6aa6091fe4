// Any octets as the RRLP PDU of a SUPL POS, in the exchange state the first octet sets up: bit 0
// an MS-assisted request open, bit 1 an MS-based one; bits 2 and 3 take away the MS-assisted or
// MS-based capability; bits 4 to 6 choose the report the daemon then gives. Whatever arrives, an
// answer fits the session's buffer and decodes as an RRLP PDU, and the exchange ends ready or
// in one of its states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "RrlpStates.h"
#include "SuplMessages.h"
#include "RrlpExchange.h"
#include "zjx/asn1/value_text.h"

namespace {

class FuzzRrlp : public TpRrlpHandlerBase {
public:
    FuzzRrlp() { ResetExchange(out, sizeof out); }
    void SetReferenceTime(const TpSuplRefTime& r) override { Check(r.towAssistCount <= 12); }
    void SetReferenceLocation(const TpSuplRefLocation&) override { }
    void SetAcquisitionAssistance(const TpSuplAcquisAssist& r) override { Check(r.count <= 16); }
    void SetAlmanac(const TpSuplAlmanac& r) override { Check(r.count <= 64); }
    void SetNavModel(const TpSuplNavModel& r) override { Check(r.count <= 16); }
    void SetIonosphericModel(const TpSuplIonoModel&) override { }
    void SetUTCModel(const TpSuplUtcModel&) override { }
    void SetDGPSCorrections(const TpSuplDgpsCorrections& r) override { Check(r.count <= 16); }
    void SetRTIntegrity(const TpSuplRtIntegrity& r) override { Check(r.count <= 16); }
    void StartPositioning(const TpSuplPosInstruct& r) override
    {
        Check(r.method == 1 || r.method == 2);
    }
    int CheckMethod(int method_type) override
    {
        return TpRrlpSelectMethod(method_type, assisted, based);
    }
    static void Check(bool ok)
    {
        if (!ok)
            std::abort();
    }
    // The answer, if any, fits and decodes.
    void CheckAnswer() const
    {
        Check(EncodedLength() <= sizeof out);
        if (EncodedLength() == 0)
            return;
        zjx::asn1::ValueTree tree(kRrlpTreeNodes);
        zjx::asn1::PerDecodeReport report;
        std::span<const uint8_t> answer(out, EncodedLength());
        Check(SuplDecode(SuplModule::Rrlp, "PDU", answer, tree, -1, 0, &report) >= 0);
    }

    bool assisted = true, based = true;
    uint8_t out[2000] = {};
};

std::vector<uint8_t> encode_request(const char* method)
{
    zjx::asn1::ValueTree tree(100);
    int holder = tree.add_root(zjx::asn1::field_id("holder"));
    std::string text = std::string("1 v\n2 referenceNumber = 7\n2 component\n3 msrPositionReq\n"
                                   "4 positionInstruct\n5 methodType\n6 ")
        + method + "\n5 positionMethod = 1\n5 measureResponseTime = 0\n5 useMultipleSets = 1\n";
    std::vector<uint8_t> out;
    if (!zjx::asn1::parse_value_text(tree, holder, text, nullptr)
        || !SuplEncode(SuplModule::Rrlp, "PDU", tree, tree.first_child(holder), out))
        std::abort();
    return out;
}

// A measure position request for the given method alternative (0 msAssisted, 1 msBased), made
// once by the encoder.
const std::vector<uint8_t>& request(int method)
{
    static const std::vector<uint8_t> requests[2]
        = {encode_request("msAssisted"), encode_request("msBased = 0")};
    return requests[method];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t setup = data[0];
    FuzzRrlp rrlp;
    rrlp.assisted = !(setup & 4);
    rrlp.based = !(setup & 8);
    if (setup & 3) {
        const std::vector<uint8_t>& open = request(setup & 1 ? 0 : 1);
        rrlp.OnPdu(open.data(), open.size());
    }
    rrlp.OnPdu(data + 1, size - 1);
    rrlp.CheckAnswer();
    TpSuplGpsMeasurements measurements = {};
    measurements.setCount = 1 + (size % 3);
    for (uint32_t s = 0; s < measurements.setCount; ++s) {
        measurements.sets[s].count = (size + s) % 17;
        for (uint32_t i = 0; i < measurements.sets[s].count; ++i)
            measurements.sets[s].elements[i] = {uint8_t(i), 40, int16_t(size), 10, 20, 1, 3};
    }
    measurements.sets[0].flags = setup & 3;
    TpSuplLocationReport fix = {};
    fix.position.flags = setup;
    fix.position.latitude = static_cast<double>(size) - 90.0;
    fix.position.longitude = static_cast<double>(size) * 1.7 - 180.0;
    fix.position.altitude = static_cast<int16_t>(size * 37);
    TpSuplAsstRequest want = {};
    want.flags = 1;
    want.navigationModelRequested = 1;
    want.navModel.flags = 1;
    want.navModel.satCount = size % 32;
    switch ((setup >> 4) & 7) {
    case 1:
        rrlp.OnReportGpsMeasurements(&measurements);
        break;
    case 2:
        rrlp.OnReportLocationInfo(&fix);
        break;
    case 3:
        rrlp.OnRequestAssistanceData(&want);
        break;
    case 4:
        rrlp.OnReportLocationInfo(nullptr);
        break;
    default:
        break;
    }
    rrlp.CheckAnswer();
    const TpRrlpState* s = rrlp.State();
    FuzzRrlp::Check(s == &TpRrlpStateReady || s == &TpRrlpStateWait4More
        || s == &TpRrlpStateInPositionUEA || s == &TpRrlpStateInPositionUEB);
    return 0;
}
