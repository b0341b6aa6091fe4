// H.223 multiplexer. Outgoing: AL-PDUs wait per logical channel and are cut into MUX-PDUs that
// use the sender's table entry for that channel (the control channel always uses entry 0);
// the stream is topped up with stuffing PDUs. Incoming: each level's de-framer finds MUX-PDUs,
// the receiver's table spreads their payload over channels, and the adaptation layer checks
// and strips each AL-PDU. The packet marker of a MUX-PDU travels at the start of the next one
// (the header bit at levels 0 and 1, the complemented flag at level 2).
#include "h223_mux.h"

#include <algorithm>

#include <zlib.h>

#include "stack_log.h"
#include "zjx/base/byte_order.h"

namespace h324m {

namespace {

// Opens each MUX-PDU at levels 1 and 2, high octet first. The receiver compares it at octet
// boundaries only, so those levels rely on an octet-aligned stream; level 0 finds its own flag bit
// by bit.
constexpr uint16_t kFlag = 0xe14d;
constexpr uint16_t kFlagPm = 0x1eb2; // complemented flag: packet marker at level 2
// Well-formed MUX-PDUs a level must have framed before it is proposed to note_sync. Replacing a
// level already in use takes three times as many, so nine.
constexpr int kSyncPdus = 3;
// rx_level12 uses eight times this number: after 512 octets dropped for want of a flag, with no
// accepted PDU in between, synchronisation is given up.
constexpr int kLostSyncFailures = 64;

// Remainder of v divided by g over GF(2), where addition is XOR. top_bit must be the highest bit
// that can be set in v; a set bit above it would stay in the result. With g_degree 3 the result
// fits in three bits, with 11 in eleven.
uint32_t poly_mod(uint32_t v, int top_bit, uint32_t g, int g_degree)
{
    for (int b = top_bit; b >= g_degree; --b)
        if (v & (1u << b))
            v ^= g << (b - g_degree);
    return v;
}

constexpr uint32_t kGolayG = 0xc75; // x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1

// Maps each of the 2048 syndromes of the 23-bit Golay code to the error pattern behind it. The
// code is perfect: the patterns of zero to three wrong bits number 1 + 23 + 253 + 1771 = 2048, one
// for each syndrome, so no slot is written twice. Slot 0 keeps its initial 0, meaning no error.
struct GolayTable {
    std::array<uint32_t, 2048> error_of_syndrome{};
    GolayTable()
    {
        auto put = [&](uint32_t e) { error_of_syndrome[poly_mod(e, 22, kGolayG, 11)] = e; };
        for (int a = 0; a < 23; ++a) {
            put(1u << a);
            for (int b = a + 1; b < 23; ++b) {
                put((1u << a) | (1u << b));
                for (int c = b + 1; c < 23; ++c)
                    put((1u << a) | (1u << b) | (1u << c));
            }
        }
    }
};

// Each pass clears the lowest set bit, so the loop runs once per set bit: 0b1100, 0b1000, 0.
int popcount32(uint32_t v)
{
    int n = 0;
    for (; v; v &= v - 1)
        ++n;
    return n;
}

} // namespace

// Reflected CRC with a zero start and no final inversion, so empty input gives 0 and the single
// octet 0x01 gives 0x91. Sender and receiver both run it over the optional sequence octet as well
// as the payload.
uint8_t crc8_al2(std::span<const uint8_t> data)
{
    uint8_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0xe0)
                            : static_cast<uint8_t>(crc >> 1);
    }
    return crc;
}

// Reflected CRC with an all-ones start and a final inversion. make_al_pdu sends the low octet
// first and deliver puts the two together in that order; both must change together.
uint16_t crc16_al3(std::span<const uint8_t> data)
{
    uint16_t crc = 0xffff;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return static_cast<uint16_t>(~crc);
}

uint32_t crc32_srp(std::span<const uint8_t> data)
{
    // The control frames' CRC is the common reflected CRC-32 (polynomial 0xedb88320, all-ones
    // start and final inversion): zlib's. Frames are far below its 32-bit length limit.
    return static_cast<uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
}

// For code 1 the dividend is 8, and 8 ^ 0xb leaves 3, so the header octet becomes 0x31 without a
// packet marker. The marker bit itself is not covered by this check.
uint8_t hec3(uint8_t mc)
{
    // CRC with x^3 + x + 1 over the four bits of the multiplex code.
    return static_cast<uint8_t>(poly_mod(static_cast<uint32_t>(mc & 15) << 3, 6, 0xb, 3));
}

// Systematic code word: 12 information bits on top, 11 check bits below, and a last bit that makes
// the count of ones even. For info 1 the remainder is 0x475, the 23-bit word 0xc75 has seven ones,
// and the result is 0x18eb. Bits of info above the twelfth are ignored.
uint32_t golay_encode(uint16_t info)
{
    uint32_t data = info & 0xfffu;
    uint32_t cw = (data << 11) | poly_mod(data << 11, 22, kGolayG, 11);
    return (cw << 1) | static_cast<uint32_t>(popcount32(cw) & 1);
}

// Corrects up to three wrong bits among the 24 and refuses four; info is left untouched on
// failure. The table is built once, on the first call.
bool golay_decode(uint32_t word, uint16_t& info)
{
    static const GolayTable table;
    uint32_t cw = (word >> 1) & 0x7fffffu;
    uint32_t e = table.error_of_syndrome[poly_mod(cw, 22, kGolayG, 11)];
    cw ^= e;
    // The parity bit is compared after the correction. Four wrong bits within the 23 are
    // miscorrected to a neighbouring code word of opposite parity, so the mismatch raises the
    // count from 3 to 4 and the word is refused.
    int errors = popcount32(e) + (((popcount32(cw) & 1) != (word & 1)) ? 1 : 0);
    if (errors > 3)
        return false;
    info = static_cast<uint16_t>(cw >> 11);
    return true;
}

// Sets the level of PDUs built from now on; octets already in out_ keep their old framing. It is
// also the highest level receive tries while unsynchronised.
void H223Mux::set_level(int level) { level_ = std::clamp(level, 0, 2); }

// Leaves both directions with entry 0 alone, which carries the control channel. The setters below
// refuse index 0, so that channel keeps working whatever entries are negotiated.
void H223Mux::reset_table()
{
    for (auto& e : rx_table_)
        e.clear();
    for (auto& e : tx_table_)
        e.clear();
    MuxElement control;
    control.lcn = 0;
    rx_table_[0] = {control};
    tx_table_[0] = {control};
}

void H223Mux::set_rx_entry(int mc, MuxEntry entry)
{
    if (mc >= 1 && mc <= 15)
        rx_table_[static_cast<size_t>(mc)] = std::move(entry);
}

// Until a suitable entry is set here, send_sdu refuses the channel and build_pdu passes over its
// queue.
void H223Mux::set_tx_entry(int mc, MuxEntry entry)
{
    if (mc >= 1 && mc <= 15)
        tx_table_[static_cast<size_t>(mc)] = std::move(entry);
}

// Drops queued PDUs without calling on_sent_ for their tags; clear_queue is the way to have them
// reported. The table entry and the sequence counter stay.
void H223Mux::remove_tx_channel(int lcn)
{
    tx_channels_.erase(lcn);
    tx_queues_.erase(lcn);
}

// Only an entry that gives the whole payload to this one channel will do, because build_pdu fills
// a MUX-PDU from a single queue. Mixed or nested entries are passed over, the lowest match wins,
// and -1 means the channel cannot be sent.
int H223Mux::entry_for(int lcn) const
{
    if (lcn == 0)
        return 0;
    for (int mc = 1; mc < 16; ++mc) {
        const MuxEntry& e = tx_table_[static_cast<size_t>(mc)];
        if (e.size() == 1 && e[0].lcn == lcn && e[0].repeat == 0)
            return mc;
    }
    return -1;
}

// Wraps one SDU for its adaptation layer; deliver undoes it with the receive side's configuration.
// A channel without configuration gets the defaults of ChannelConfig.
std::vector<uint8_t> H223Mux::make_al_pdu(int lcn, std::span<const uint8_t> sdu)
{
    ChannelConfig c;
    auto it = tx_channels_.find(lcn);
    if (it != tx_channels_.end())
        c = it->second;
    std::vector<uint8_t> pdu;
    switch (c.al) {
    case AlType::Al1:
        pdu.assign(sdu.begin(), sdu.end());
        break;
    case AlType::Al2:
    case AlType::Al2WithSeq:
        if (c.al == AlType::Al2WithSeq)
            pdu.push_back(tx_seq_[lcn]++);
        // The checksum is taken after the sequence octet and payload are in place, so it protects
        // both.
        pdu.insert(pdu.end(), sdu.begin(), sdu.end());
        pdu.push_back(crc8_al2(pdu));
        break;
    case AlType::Al3: {
        // Seven bits of the counter reach the wire: 130 is sent as octet 4 and read back as 2. The
        // counter advances even when no control octet is configured.
        uint8_t seq = tx_seq_[lcn]++;
        if (c.al3_control_octets >= 1)
            pdu.push_back(
                static_cast<uint8_t>(seq << 1)); // sequence number, no retransmission request
        if (c.al3_control_octets >= 2)
            pdu.push_back(0);
        pdu.insert(pdu.end(), sdu.begin(), sdu.end());
        uint16_t crc = crc16_al3(pdu);
        pdu.push_back(static_cast<uint8_t>(crc & 0xff));
        pdu.push_back(static_cast<uint8_t>(crc >> 8));
        break;
    }
    }
    return pdu;
}

// Empties the queue and reports each tagged item through on_sent_, although not all of it was
// transmitted. A tag of 0 means nobody is to be told.
void H223Mux::clear_queue(int lcn)
{
    auto it = tx_queues_.find(lcn);
    if (it == tx_queues_.end())
        return;
    // The items are moved out first, so a callback that queues new data for this channel adds to
    // an empty queue and does not disturb the loop.
    std::deque<TxItem> q;
    q.swap(it->second);
    for (TxItem& item : q)
        if (item.tag && on_sent_)
            on_sent_(lcn, item.tag);
}

// Returns false, with nothing queued, when the channel has no usable table entry, its queue is
// full or the PDU cannot be carried whole. The queue limit counts PDUs, not octets.
bool H223Mux::send_sdu(int lcn, std::span<const uint8_t> sdu, uint64_t tag)
{
    if (entry_for(lcn) < 0)
        return false;
    auto& q = tx_queues_[lcn];
    if (q.size() >= queue_limit_)
        return false;
    auto it = tx_channels_.find(lcn);
    bool segmentable = lcn == 0 || (it != tx_channels_.end() && it->second.segmentable);
    std::vector<uint8_t> pdu = make_al_pdu(lcn, sdu);
    // A non-segmentable PDU ends with its MUX-PDU, so it must fit into one. The size compared
    // includes the sequence, control and checksum octets.
    if (!segmentable && pdu.size() > max_payload_)
        return false;
    q.push_back(TxItem{lcn, std::move(pdu), 0, tag});
    return true;
}

size_t H223Mux::queued(int lcn) const
{
    auto it = tx_queues_.find(lcn);
    return it == tx_queues_.end() ? 0 : it->second.size();
}

// Bits that do not fill an octet stay in l0_byte_ for the next call, and the run of ones carries
// over too, so header and payload are stuffed as one stream. From an aligned start, 0xff becomes
// nine bits: octet 0xdf goes out and a single 1 is held back.
void H223Mux::emit_level0(std::span<const uint8_t> bytes)
{
    // HDLC transparency: a 0 after every five 1 bits, least significant bit first.
    for (uint8_t b : bytes) {
        for (int i = 0; i < 8; ++i) {
            int bit = (b >> i) & 1;
            l0_byte_ |= static_cast<uint8_t>(bit << l0_bits_);
            if (++l0_bits_ == 8) {
                out_.push_back(l0_byte_);
                l0_byte_ = 0;
                l0_bits_ = 0;
            }
            l0_run_ = bit ? l0_run_ + 1 : 0;
            if (l0_run_ == 5) {
                // The stuffed zero only needs the bit position to move on, since l0_byte_ starts
                // out cleared.
                if (++l0_bits_ == 8) {
                    out_.push_back(l0_byte_);
                    l0_byte_ = 0;
                    l0_bits_ = 0;
                }
                l0_run_ = 0;
            }
        }
    }
}

// Writes one MUX-PDU in the current level's framing; a negative mc asks for stuffing. No closing
// flag is written: the flag of the next PDU ends this one.
void H223Mux::emit_pdu(int mc, bool pm, std::span<const uint8_t> payload)
{
    size_t before = out_.size();
    if (level_ == 0) {
        // The flag goes out unstuffed.
        uint8_t flag = 0x7e;
        for (int i = 0; i < 8; ++i) {
            l0_byte_ |= static_cast<uint8_t>(((flag >> i) & 1) << l0_bits_);
            if (++l0_bits_ == 8) {
                out_.push_back(l0_byte_);
                l0_byte_ = 0;
                l0_bits_ = 0;
            }
        }
        // The flag ends in a zero, so the count of ones starts afresh for the header.
        l0_run_ = 0;
        if (mc < 0 && !pm)
            return; // stuffing is flags only, unless a packet marker must go out
        if (mc < 0)
            mc = 0;
        uint8_t header = static_cast<uint8_t>(
            (mc & 15) | (hec3(static_cast<uint8_t>(mc)) << 4) | (pm ? 0x80 : 0));
        emit_level0(std::span<const uint8_t>(&header, 1));
        emit_level0(payload);
    } else {
        uint16_t flag = pm ? kFlagPm : kFlag;
        out_.push_back(static_cast<uint8_t>(flag >> 8));
        out_.push_back(static_cast<uint8_t>(flag & 0xff));
        if (mc < 0)
            mc = 0;
        if (level_ == 1) {
            out_.push_back(static_cast<uint8_t>(
                (mc & 15) | (hec3(static_cast<uint8_t>(mc)) << 4) | (pm ? 0x80 : 0)));
        } else {
            // The length has eight bits here: a payload above 255 octets would spill into the
            // multiplex code and make the header describe another PDU.
            uint32_t h = golay_encode(static_cast<uint16_t>(((mc & 15) << 8) | payload.size()));
            out_.push_back(static_cast<uint8_t>(h >> 16));
            out_.push_back(static_cast<uint8_t>(h >> 8));
            out_.push_back(static_cast<uint8_t>(h));
        }
        out_.insert(out_.end(), payload.begin(), payload.end());
    }
    size_t made = out_.size() - before;
    tx_.bytes += made;
    if (payload.empty()) {
        tx_.stuffing += made;
    } else {
        tx_.pdus++;
        tx_.pdu_bytes += made;
    }
}

void H223Mux::build_pdu()
{
    // The control channel first, then the others in channel order.
    for (auto& [lcn, q] : tx_queues_) {
        if (q.empty())
            continue;
        int mc = entry_for(lcn);
        if (mc < 0)
            continue;
        TxItem& item = q.front();
        auto it = tx_channels_.find(lcn);
        bool segmentable = lcn == 0 || (it != tx_channels_.end() && it->second.segmentable);
        size_t n = std::min(max_payload_, item.pdu.size() - item.sent);
        std::span<const uint8_t> part(item.pdu.data() + item.sent, n);
        // A marker due from the PDU before goes out with whatever comes next, stuffing included,
        // because the receiver relates it to the directly preceding PDU.
        emit_pdu(mc, pending_pm_, part);
        pending_pm_ = false;
        item.sent += n;
        if (lcn != 0) {
            tx_.media_bytes += n;
        }
        if (item.sent >= item.pdu.size()) {
            if (lcn != 0)
                tx_.media_sdus++;
            // The tag is copied because pop_front destroys the item. Popping before the callback
            // also lets the callback see the freed place in the queue.
            uint64_t tag = item.tag;
            q.pop_front();
            if (tag && on_sent_)
                on_sent_(lcn, tag);
            // Only segmentable channels need the marker; for others the end of the MUX-PDU already
            // ends the AL-PDU.
            pending_pm_ = segmentable;
        }
        return;
    }
    emit_pdu(-1, pending_pm_, {});
    pending_pm_ = false;
}

// Pulls exactly n octets for the line. Each build_pdu adds at least one octet, even as a bare
// level 0 flag, so the loop ends; any surplus waits in out_ for the next call.
void H223Mux::produce(uint8_t* out, size_t n)
{
    while (out_.size() < n)
        build_pdu();
    for (size_t i = 0; i < n; ++i) {
        out[i] = out_.front();
        out_.pop_front();
    }
}

// Decides whether a level that frames well becomes the one whose PDUs are used. The de-framers
// call it again for each further good PDU, so a level refused now can still be taken later.
void H223Mux::note_sync(int level)
{
    if (sync_level_ == level)
        return;
    // Levels 1 and 2 share their flag: a level 2 stream also looks like level 1 stuffing, so
    // level 1 is only taken while nothing frames as level 2.
    if (level == 1 && deframers_[2].good > 0)
        return;
    if (sync_level_ >= 0) {
        // The remote changes its level only when asked to (a mode change this side sent):
        // follow it once the current level stopped framing and the asked-for one has framed
        // for a while. Any other level that seems to frame is the current stream misread.
        if (level != expected_level_ || deframers_[static_cast<size_t>(sync_level_)].good > 0
            || deframers_[static_cast<size_t>(level)].good < kSyncPdus * 3)
            return;
        expected_level_ = -1;
        ++level_changes_;
        log_line(
            "MUX", 1, "the remote's stream changed from level %d to level %d", sync_level_, level);
    }
    sync_level_ = level;
    lost_sync_ = false;
    bad_in_row_ = 0;
}

// Feeds each octet to the de-framers side by side, each with its own buffer and count of good
// PDUs. Several may frame the same stream; on_pdu discards what does not come from the
// synchronised level.
void H223Mux::receive(std::span<const uint8_t> in)
{
    rx_.bytes += in.size();
    for (uint8_t b : in) {
        for (int level = 0; level <= 2; ++level) {
            // Before synchronisation only the levels this side may fall back to; afterwards
            // every level, so that a change of the remote's level is seen.
            if (sync_level_ < 0 && level > level_)
                continue;
            Deframer& d = deframers_[static_cast<size_t>(level)];
            if (level == 0) {
                rx_level0(d, b);
            } else {
                d.buf.push_back(b);
                rx_level12(d, level);
            }
        }
    }
}

// Keeps a possible flag at the front of the buffer and consumes whole PDUs behind it. When a check
// fails just one octet is dropped, so a real flag hidden inside the misread stretch is still
// found. Returning means that more input is needed.
void H223Mux::rx_level12(Deframer& d, int level)
{
    const size_t header = level == 2 ? 3 : 1;
    for (;;) {
        if (d.buf.size() < 2)
            return;
        uint16_t flag = zjx::load_be16(d.buf.data());
        if (flag != kFlag && flag != kFlagPm) {
            d.buf.erase(d.buf.begin());
            d.scan = 3;
            d.good = 0;
            // Only the level in use can lose synchronisation. Afterwards receive is again limited
            // to levels up to level_, and note_sync takes the first one that frames.
            if (sync_level_ == level && ++bad_in_row_ >= kLostSyncFailures * 8) {
                lost_sync_ = true;
                sync_level_ = -1;
            }
            continue;
        }
        if (d.buf.size() < 2 + header)
            return;
        int mc;
        size_t len;
        bool pm = flag == kFlagPm;
        if (level == 2) {
            uint16_t info;
            uint32_t word = zjx::load_be24(d.buf.data() + 2);
            if (!golay_decode(word, info)) {
                d.buf.erase(d.buf.begin());
                d.scan = 3;
                d.good = 0;
                continue;
            }
            mc = info >> 8;
            len = info & 0xff;
            // A PDU counts only once the flag after it has arrived, which guards against a header
            // found by chance. With len 10 this waits for 17 octets and reads the next flag at
            // offset 15.
            if (d.buf.size() < 2 + header + len + 2)
                return;
            uint16_t next = zjx::load_be16(d.buf.data() + 5 + len);
            if (next != kFlag && next != kFlagPm) {
                d.buf.erase(d.buf.begin());
                d.scan = 3;
                d.good = 0;
                continue;
            }
        } else {
            uint8_t h = d.buf[2];
            if (((h >> 4) & 7) != hec3(h & 15)) {
                d.buf.erase(d.buf.begin());
                d.scan = 3;
                d.good = 0;
                continue;
            }
            mc = h & 15;
            // At level 1 the header bit decides about the marker, whichever of the two flags
            // opened the PDU.
            pm = (h & 0x80) != 0;
            // The payload runs to the next flag; the scan goes on where the last one stopped.
            size_t i = std::max<size_t>(3, d.scan);
            while (i + 1 < d.buf.size()) {
                uint16_t f = zjx::load_be16(d.buf.data() + i);
                if (f == kFlag || f == kFlagPm)
                    break;
                ++i;
            }
            // The last octet may be the first half of a flag, so the scan resumes on it. With six
            // octets and no flag, scan becomes 5, and the seventh octet completes the pair at 5
            // and 6.
            if (i + 1 >= d.buf.size()) {
                d.scan = i;
                // Without a flag for this long, the opening one is given up and the search starts
                // over, which bounds the buffer.
                if (d.buf.size() > 4096) {
                    d.buf.erase(d.buf.begin(), d.buf.begin() + 2);
                    d.scan = d.scan > 5 ? d.scan - 2 : 3;
                }
                return;
            }
            len = i - 3;
            d.scan = 3;
        }
        // Synchronisation is settled before on_pdu is called, so the PDU that completes it is
        // already used.
        if (++d.good >= kSyncPdus)
            note_sync(level);
        if (sync_level_ == level)
            bad_in_row_ = 0;
        on_pdu(level, mc, pm, std::span<const uint8_t>(d.buf.data() + 2 + header, len));
        // The next flag stays in the buffer, as it opens the following PDU.
        d.buf.erase(d.buf.begin(), d.buf.begin() + static_cast<long>(2 + header + len));
    }
}

// Undoes the sender's bit stuffing and finds flags at any bit offset. The newest bit enters shift
// at the top, so an octet sent least significant bit first reads normally once complete.
void H223Mux::rx_level0(Deframer& d, uint8_t byte)
{
    for (int i = 0; i < 8; ++i) {
        int bit = (byte >> i) & 1;
        d.shift = ((d.shift >> 1) | static_cast<uint32_t>(bit << 7)) & 0xff;
        // Seven bits of the flag have already gone into cur by now, so bits is 7 exactly when the
        // data before it was whole octets. Flags sent back to back leave the frame empty and
        // produce no PDU.
        if (d.shift == 0x7e) {
            // A flag closes the frame gathered so far (its last 7 bits were flag bits).
            if (d.in_frame && !d.frame.empty() && d.bits == 7) {
                uint8_t h = d.frame[0];
                if (((h >> 4) & 7) == hec3(h & 15)) {
                    if (++d.good >= kSyncPdus)
                        note_sync(0);
                    on_pdu(0, h & 15, (h & 0x80) != 0,
                        std::span<const uint8_t>(d.frame.data() + 1, d.frame.size() - 1));
                } else {
                    d.good = 0;
                }
            }
            d.in_frame = true;
            d.frame.clear();
            d.bits = 0;
            d.cur = 0;
            d.ones = 0;
            continue;
        }
        if (!d.in_frame)
            continue;
        if (bit) {
            // Six ones may still belong to a flag, a seventh cannot; bits are then ignored until
            // the next flag.
            if (++d.ones > 6) {
                d.in_frame = false; // abort
                d.frame.clear();
                continue;
            }
        } else {
            if (d.ones == 5) {
                d.ones = 0;
                continue; // stuffed zero
            }
            d.ones = 0;
        }
        // Bits lag the shift register by the flag's length; keep them and drop the last 7
        // when a flag ends the frame.
        d.cur |= static_cast<uint8_t>(bit << d.bits);
        if (++d.bits == 8) {
            d.frame.push_back(d.cur);
            d.cur = 0;
            d.bits = 0;
            if (d.frame.size() > 4096) {
                d.in_frame = false;
                d.frame.clear();
            }
        }
    }
}

// Spreads payload octets over channels as the entry lists them and returns the new position. A
// repeat of 0 means until the payload ends. For channel 1 twice, then channel 2 with repeat 0,
// five octets split into two and three.
size_t H223Mux::demux(const MuxEntry& list, std::span<const uint8_t> payload, size_t pos, int depth)
{
    // Reporting the payload as used up makes the callers stop too, which limits recursion through
    // deeply nested entries.
    if (depth > 8)
        return payload.size();
    for (const MuxElement& e : list) {
        uint32_t times = e.repeat;
        for (uint32_t k = 0; (times == 0 || k < times) && pos < payload.size(); ++k) {
            if (e.lcn >= 0) {
                auto& buf = rx_partial_[e.lcn];
                buf.push_back(payload[pos++]);
                if (buf.size() > 65536)
                    buf.clear();
            } else {
                // A sub-list that takes no octets, such as an empty one, would repeat forever
                // under repeat 0; the rest of the payload is given up instead.
                size_t before = pos;
                pos = demux(e.sub, payload, pos, depth + 1);
                if (pos == before)
                    return payload.size();
            }
        }
        if (pos >= payload.size())
            break;
    }
    return pos;
}

// Takes a de-framed MUX-PDU from the synchronised level. Its marker is handled before its payload
// is spread, because it closes the AL-PDU of the previous one and new octets would otherwise be
// appended to that.
void H223Mux::on_pdu(int level, int mc, bool pm, std::span<const uint8_t> payload)
{
    if (sync_level_ != level)
        return;
    rx_.pdus++;
    if (payload.empty())
        rx_.stuffing += 2;
    rx_.pdu_bytes += payload.size();
    if (pm && last_rx_segmentable_ >= 0)
        deliver(last_rx_segmentable_, true);
    // The marker refers to the directly preceding PDU only, so this is forgotten even when the
    // current one is stuffing.
    last_rx_segmentable_ = -1;
    if (payload.empty())
        return;
    const MuxEntry& entry = rx_table_[static_cast<size_t>(mc)];
    if (entry.empty()) {
        rx_.crc_errors++;
        return;
    }
    std::vector<int> touched;
    for (size_t pos = 0; pos < payload.size();) {
        size_t before = pos;
        pos = demux(entry, payload, pos, 0);
        if (pos == before)
            break;
        // An entry without a closing-flag repeat is used again from its start.
    }
    std::function<void(const MuxEntry&)> collect = [&](const MuxEntry& list) {
        for (const MuxElement& e : list) {
            if (e.lcn >= 0) {
                if (std::find(touched.begin(), touched.end(), e.lcn) == touched.end())
                    touched.push_back(e.lcn);
            } else {
                collect(e.sub);
            }
        }
    };
    collect(entry);
    // Channels are visited in the order they first appear in the entry. A non-segmentable one is
    // complete at the end of the MUX-PDU. Of several segmentable ones, the last with data waiting
    // is what a marker in the next PDU will close.
    for (int lcn : touched) {
        if (rx_partial_[lcn].empty())
            continue;
        auto it = rx_channels_.find(lcn);
        bool segmentable = lcn == 0 || (it != rx_channels_.end() && it->second.segmentable);
        if (segmentable)
            last_rx_segmentable_ = lcn;
        else
            deliver(lcn, true);
    }
}

// Ends the AL-PDU gathered for a channel, checks it and hands it up. A damaged one is still passed
// on with ok false, so the receiver of on_sdu_ must look at that flag; seq is -1 when the format
// carries no number.
void H223Mux::deliver(int lcn, bool)
{
    std::vector<uint8_t> pdu;
    // Taking the octets out leaves the buffer empty for the next AL-PDU, also when the channel
    // turns out not to be open and they are dropped.
    pdu.swap(rx_partial_[lcn]);
    if (pdu.empty())
        return;
    ChannelConfig c;
    auto it = rx_channels_.find(lcn);
    if (it != rx_channels_.end())
        c = it->second;
    else if (lcn != 0)
        return; // no such channel open
    std::span<const uint8_t> sdu(pdu);
    bool ok = true;
    int seq = -1;
    switch (c.al) {
    case AlType::Al1:
        break;
    case AlType::Al2:
    case AlType::Al2WithSeq: {
        size_t head = c.al == AlType::Al2WithSeq ? 1 : 0;
        // Too short to hold its own overhead: reported as an error with an empty SDU, since the
        // sizes subtracted below would wrap around.
        if (pdu.size() < head + 1) {
            ok = false;
            sdu = {};
            break;
        }
        ok = crc8_al2(std::span<const uint8_t>(pdu.data(), pdu.size() - 1)) == pdu.back();
        if (head)
            seq = pdu[0];
        sdu = std::span<const uint8_t>(pdu.data() + head, pdu.size() - 1 - head);
        break;
    }
    case AlType::Al3: {
        size_t head = static_cast<size_t>(c.al3_control_octets);
        if (pdu.size() < head + 2) {
            ok = false;
            sdu = {};
            break;
        }
        uint16_t crc = static_cast<uint16_t>(pdu[pdu.size() - 2] | (pdu[pdu.size() - 1] << 8));
        ok = crc16_al3(std::span<const uint8_t>(pdu.data(), pdu.size() - 2)) == crc;
        if (head)
            seq = pdu[0] >> 1;
        sdu = std::span<const uint8_t>(pdu.data() + head, pdu.size() - 2 - head);
        break;
    }
    }
    if (!ok)
        rx_.crc_errors++;
    if (lcn != 0 && ok) {
        rx_.media_bytes += sdu.size();
        rx_.media_sdus++;
    }
    // The span points into the local pdu, so the callback must copy whatever it wants to keep.
    if (on_sdu_)
        on_sdu_(lcn, sdu, ok, seq);
}

} // namespace h324m
