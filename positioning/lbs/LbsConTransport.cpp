// The connection engine's side of the wire: the stream from the server cut into whole messages
// by their length octets, one request built, framed and written, one received message decoded
// and handed to the request set, and the device identity the messages carry.
#include <algorithm>
#include <cstring>

#include "LbsConStates.h"
#include "LbsFraming.h"
#include "LbsLog.h"
#include "LbsPlatform.h"
#include "zjx/base/hex.h"

namespace {

// The receive buffer holds the message in progress and room for the start of the next one.
constexpr size_t kReceiveSlack = 1500;

int tbcd_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'E')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'e')
        return c - 'a' + 10;
    return -1;
}

// The identity octets never reach the log: the lines keep their form with the digits hidden.
void log_identity(const char* what, const uint8_t octets[8])
{
    int set = 0;
    for (int i = 0; i < 8; ++i)
        set += octets[i] != 0xff;
    LbsLog(2, "(%s, %d octets, hidden)", what, set);
}

} // namespace

int LbsTbcdFromText(const char* text, uint8_t out[8])
{
    std::memset(out, 0xff, 8);
    if (!text)
        return 0;
    int digits = 0;
    for (; digits < 16; ++digits) {
        const int d = tbcd_digit(text[digits]);
        if (d < 0)
            break;
        uint8_t& o = out[digits / 2];
        o = digits % 2 == 0 ? static_cast<uint8_t>(0xf0 | d)
                            : static_cast<uint8_t>((o & 0x0f) | (d << 4));
    }
    return (digits + 1) / 2;
}

int LbsHexFromText(const char* text, uint8_t out[6])
{
    if (!text)
        return 0;
    int digits = 0;
    for (; digits < 12; ++digits) {
        const int d = zjx::hex_value(text[digits]);
        if (d < 0)
            break;
        uint8_t& o = out[digits / 2];
        o = digits % 2 == 0 ? static_cast<uint8_t>((d << 4) | 0x0f)
                            : static_cast<uint8_t>((o & 0xf0) | d);
    }
    return (digits + 1) / 2;
}

int LbsConStateMachine::DeviceIdUpdated(const TpLbsDeviceId& ids)
{
    LbsDeviceIdOctets next;
    int yielded = LbsTbcdFromText(ids.imsi, next.imsi) + LbsTbcdFromText(ids.imei, next.imei);
    if (ids.mac[0] != '\0') {
        uint8_t mac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        yielded += LbsHexFromText(ids.mac, mac);
        std::memcpy(next.imei + 2, mac, 6);
        next.imei[0] = 0xff;
        (void)LbsTbcdFromText("999990123456789", next.imsi);
    }
    if (yielded == 0)
        return -2;
    log_identity("IMEI", next.imei);
    log_identity("IMSI", next.imsi);
    if (identityKnown_)
        LbsLog(1, "DeviceId changed");
    identity_ = next;
    identityKnown_ = true;
    LbsLog(4, "%-30s: onDeviceIdUpdated()", state_->name());
    state_->onDeviceIdUpdated(*this);
    return 0;
}

void LbsConStateMachine::ClearReceive()
{
    expected_ = 0;
    held_ = 0;
    haveLengthOctet_ = false;
    std::vector<uint8_t>().swap(rx_);
}

void LbsConStateMachine::Deliver(const uint8_t* bytes, size_t count)
{
    LbsLog(4, "%-30s: onDataReceived(%d)", state_->name(), static_cast<int>(count));
    state_->onDataReceived(*this, bytes, static_cast<int>(count));
}

bool LbsConStateMachine::Hold(const uint8_t* bytes, size_t count, size_t expected)
{
    const size_t capacity = std::max(expected + kReceiveSlack, count);
    if (rx_.size() < expected) {
        rx_.clear();
        rx_.shrink_to_fit();
        rx_.resize(capacity + 1);
    }
    std::memcpy(rx_.data(), bytes, count);
    expected_ = expected;
    held_ = count;
    return true;
}

void LbsConStateMachine::DataReceived(const uint8_t* bytes, int length)
{
    if (!bytes || length <= 0)
        return;
    const uint8_t* p = bytes;
    size_t left = static_cast<size_t>(length);
    // The second octet of a length field cut after its first.
    uint8_t joined[2];
    while (left > 0) {
        if (expected_ > 0) {
            const size_t take = std::min(expected_ - held_, left);
            std::memcpy(rx_.data() + held_, p, take);
            held_ += take;
            p += take;
            left -= take;
            if (held_ < expected_)
                return;
            const size_t n = expected_;
            expected_ = held_ = 0;
            // The state may decode in place and end the connection: the buffer is its own
            // copy, and whatever follows on a line that is gone is dropped.
            const bool was_connected = connected;
            Deliver(rx_.data(), n);
            if (was_connected && !connected) {
                ClearReceive();
                return;
            }
            continue;
        }
        if (!haveLengthOctet_ && left == 1) {
            lengthOctet_ = *p;
            haveLengthOctet_ = true;
            return;
        }
        const uint8_t* head = p;
        if (haveLengthOctet_) {
            joined[0] = lengthOctet_;
            joined[1] = *p;
            head = joined;
        }
        const size_t expected = (static_cast<size_t>(head[0]) << 8) | head[1];
        if (expected < 2) {
            // A length that cannot hold itself: the stream is lost. The state gets an empty
            // message, which ends the exchange.
            ClearReceive();
            Deliver(p, 0);
            return;
        }
        if (haveLengthOctet_) {
            haveLengthOctet_ = false;
            Hold(joined, 1, expected);
            continue; // the rest (from the second length octet on) is appended
        }
        if (expected <= left) {
            const bool was_connected = connected;
            Deliver(p, expected);
            p += expected;
            left -= expected;
            if (was_connected && !connected) {
                ClearReceive();
                return;
            }
            continue;
        }
        Hold(p, left, expected);
        return;
    }
    if (expected_ == 0 && !haveLengthOctet_)
        ClearReceive();
}

int LbsConStateMachine::SendRequest(int kind)
{
    using zjx::asn1::field_id;
    std::fill(message_.begin(), message_.end(), 0);
    ctx_.Reset();
    zjx::asn1::ValueTree& tree = ctx_.tree();
    const int pdu = tree.add_root(field_id("Lbs1Pdu"));
    bool ok = pdu >= 0 && tree.make(pdu, "length") >= 0;
    const int version = ok ? tree.make(pdu, "version") : -1;
    if (version >= 0) {
        tree.add(version, field_id("major"), kLbs1MajorVersion);
        tree.add(version, field_id("minor"), 0);
        tree.add(version, field_id("revision"), 1);
    }
    const int header = ok ? tree.make(pdu, "header") : -1;
    if (header >= 0 && identityKnown_) {
        const int id = tree.make(header, "deviceId");
        tree.add_string(id, field_id("imsi"),
            std::string_view(reinterpret_cast<const char*>(identity_.imsi), 8));
        tree.add_string(id, field_id("imei"),
            std::string_view(reinterpret_cast<const char*>(identity_.imei), 8));
    }
    const int body = ok ? tree.make(pdu, "body") : -1;
    int built = 0;
    if (body >= 0) {
        if (kind == 0 || kind == 1) {
            const int end = tree.make(body, "msLBSEND.status");
            if (end >= 0) {
                tree.set_value(end, kind == 0 ? 3 : 5); // protocolError, unexpectedDataValue
                built = 1;
            }
        } else {
            built = requests.BuildMessage(kind, *this, tree, body);
        }
    }
    if (!built) {
        ctx_.Reset();
        return 0;
    }
    // The learned records of the uploads go into the encoding one by one, from the managers.
    const Lbs1UploadSources uploads = LbsUploadSourcesOf(*this);
    ctx_.set_upload_sources(&uploads);
    const int length = TpLbsBinEncode(ctx_, pdu, message_.data(), message_.size());
    ctx_.set_upload_sources(nullptr);
    int written = 0;
    if (length > 0) {
        (void)LbsOsConnectionWrite(connection, message_.data(), length);
        sendTime = LbsOsGetMsTime();
        written = 1;
    }
    ctx_.Reset();
    if (!written)
        CompleteWithError(-4);
    return written;
}

void LbsConStateMachine::DecodeAndDispatch(const uint8_t* bytes, int count)
{
    ctx_.Reset();
    if (!bytes || count <= 0 || static_cast<size_t>(count) > message_.size()) {
        LbsLog(0, "Error decoding ASN.1 message");
        status = 2;
        return;
    }
    // Deciphered in the message buffer: the octets handed in stay as they came.
    std::memcpy(message_.data(), bytes, static_cast<size_t>(count));
    int pdu = -1;
    if (!TpLbsBinDecode(ctx_, message_.data(), static_cast<size_t>(count), pdu)) {
        LbsLog(0, "Error decoding ASN.1 message");
        status = 2;
        ctx_.Reset();
        return;
    }
    const zjx::asn1::ValueTree& tree = ctx_.tree();
    const int body = tree.find(pdu, "body");
    const int choice = Lbs1ChoiceTag("Lbs1Body", tree, body);
    switch (choice) {
    case 1:
        LbsLog(1, "LBS_CELLS()");
        status = 2;
        break;
    case 2:
        LbsLog(1, "LBS_AD_REQ()");
        status = 2;
        break;
    case 3:
        LbsLog(3, "LBS_AD_RSP()");
        requests.OnResponse(*this, tree, tree.find(body, "msLBSADRSP"));
        break;
    case 4:
        // (The framing logged the end's status by name.)
        LbsLog(3, "LBS_END()");
        CompleteWithError(-2);
        break;
    case 5:
        LbsLog(3, "LBS_ACK()");
        requests.OnAck(*this);
        break;
    default:
        LbsLog(1, "Unexpected message type: %d", choice);
        status = 2;
        break;
    }
    ctx_.Reset();
}
