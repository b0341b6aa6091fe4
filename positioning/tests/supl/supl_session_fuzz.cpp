// Any octets as what a location server sends into a SUPL session: the first octet chooses a
// network-initiated session (the first message is its SUPL INIT) or a SET-initiated one brought
// up to its SUPL START; the rest is a run of messages, each a 16-bit length (most significant
// first) and its octets. The same octets also go through the stateless SUPL INIT decoder and
// the SUPL END that rejects them. Every PDU the client writes must decode, its length field
// equal to its size, and the session must give its block back once it ends. The RRLP handler
// is the test double of rrlp_double.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "SuplMessages.h"
#include "rrlp_double.h"
#include "TpSuplApi.h"
#include "zjx/asn1/asn1_syntax.h"

namespace {

alignas(16) uint8_t g_block[52000];
bool g_taken = false;

void check_written(TpSuplSession*, const uint8_t* bytes, int length)
{
    zjx::asn1::ValueTree tree(6000);
    std::span<const uint8_t> in(bytes, static_cast<size_t>(length));
    int node = SuplDecode(
        SuplModule::Ulp, "ULP-PDU", in, tree, -1, zjx::asn1::field_id("ULP-PDU"), nullptr);
    if (node < 0 || length < 2 || ((bytes[0] << 8) | bytes[1]) != length)
        std::abort();
}

TpSuplCallbacks callbacks()
{
    TpSuplCallbacks c = {};
    c.tpcb_supl_Allocate = [](TpSuplSession*, int size) -> void* {
        if (g_taken || size > static_cast<int>(sizeof g_block))
            return nullptr;
        g_taken = true;
        return g_block;
    };
    c.tpcb_supl_Deallocate = [](TpSuplSession*, void*) { g_taken = false; };
    c.tpcb_supl_Write = check_written;
    c.tpcb_supl_CreateTimer = [](TpSuplSession*) -> TpSuplTimerId { return 1; };
    c.tpcb_supl_ArmTimer = [](TpSuplSession*, TpSuplTimerId, uint32_t) { return 1; };
    c.tpcb_supl_DisarmTimer = [](TpSuplSession*, TpSuplTimerId) { return 1; };
    return c;
}
const TpSuplCallbacks g_callbacks = callbacks();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    tpsupl_SetCallbacks(&g_callbacks);
    rrlp = RrlpScript();
    rrlp.ready_after_pdu = true; // the handler answers nothing and keeps no exchange open
    bool network = (data[0] & 1) == 0;
    const uint8_t* rest = data + 1;
    size_t left = size - 1;

    TpSuplPdu pdu;
    TpSuplInit init;
    int length = static_cast<int>(left);
    tpsupl_DecodeSuplInit10(rest, length, &pdu, sizeof pdu, &init);
    uint8_t end[50];
    int n = tpsupl_PrepareSuplEnd(5, &pdu, rest, length, "h-slp.test", end, sizeof end);
    if (n > 0)
        check_written(nullptr, end, n);

    TpSuplSession* session = tpsupl_Create();
    if (!session)
        std::abort();
    TpSuplSetId id = {};
    id.type = 4;
    tpsupl_SetID(session, &id);
    TpSuplLocationId cell = {};
    cell.cellType = 1;
    bool first = true;
    if (!network) {
        tpsupl_Request(session, nullptr);
        tpsupl_Connect(session, 1);
        tpsupl_SetLocationId(session, &cell);
    }
    while (left >= 2 && g_taken) {
        size_t chunk = std::min<size_t>((size_t(rest[0]) << 8) | rest[1], left - 2);
        std::vector<uint8_t> message(rest + 2, rest + 2 + chunk);
        rest += 2 + chunk;
        left -= 2 + chunk;
        if (network && first) {
            tpsupl_NetworkRequest(
                session, message.data(), static_cast<int>(message.size()), "h-slp.test");
            tpsupl_Connect(session, 1);
            tpsupl_VerificationRsp(session, 1);
        } else {
            tpsupl_Data(session, message.data(), static_cast<int>(message.size()));
        }
        first = false;
        // The daemon answers whatever the session may be waiting for.
        tpsupl_SetLocationId(session, &cell);
        tpsupl_SetPosition(session, nullptr);
        tpsupl_RequestAssistanceData(session, nullptr);
    }
    if (g_taken)
        tpsupl_Abort(session);
    if (g_taken)
        std::abort();
    return 0;
}
