// H.223 multiplexing: MUX-PDU framing at levels 0, 1 and 2, the multiplex table that spreads a
// MUX-PDU's payload over logical channels, and the adaptation layers AL1, AL2 and AL3 with
// their sequence numbers and CRCs. Bytes in, AL-SDUs out, and back.
#ifndef H324M_H223_MUX_H
#define H324M_H223_MUX_H

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace h324m {

// CRCs of the adaptation layers and the control channel.
uint8_t crc8_al2(std::span<const uint8_t> data);
uint16_t crc16_al3(std::span<const uint8_t> data);
uint32_t crc32_srp(std::span<const uint8_t> data);
// The level 0/1 header check (3 bits over the multiplex code).
uint8_t hec3(uint8_t mc);
// Extended Golay (24,12) of the level 2 header: encode 12 bits; decode corrects up to three
// bit errors and returns false when it cannot.
uint32_t golay_encode(uint16_t info);
bool golay_decode(uint32_t word, uint16_t& info);

// One element of a multiplex table entry: a run of bytes of one logical channel, or a nested
// list, repeated a number of times (0: until the closing flag).
struct MuxElement {
    int lcn = -1; // -1 for a nested list
    std::vector<MuxElement> sub;
    uint32_t repeat = 0;
};
using MuxEntry = std::vector<MuxElement>;

enum class AlType : uint8_t { Al1, Al2, Al2WithSeq, Al3 };

struct ChannelConfig {
    AlType al = AlType::Al1;
    bool segmentable = false;
    int al3_control_octets = 0;
};

struct MuxCounters {
    uint64_t bytes = 0, stuffing = 0, pdu_bytes = 0, pdus = 0, media_bytes = 0, media_sdus = 0;
    uint64_t crc_errors = 0;
};

// Framing level: 0 (HDLC flags), 1 (16-bit flags), 2 (16-bit flags, Golay header).
class H223Mux {
public:
    // A received AL-SDU (after its adaptation layer) on a logical channel.
    // seq is the adaptation layer's sequence number (-1 without one).
    using SduHandler
        = std::function<void(int lcn, std::span<const uint8_t> sdu, bool crc_ok, int seq)>;
    // An AL-SDU queued with a tag has left in MUX-PDUs.
    using SentHandler = std::function<void(int lcn, uint64_t tag)>;

    explicit H223Mux(int level = 2) : level_(level) { reset_table(); }

    void set_level(int level);
    int level() const { return level_; }
    void set_max_payload(size_t n) { max_payload_ = n < 16 ? 16 : (n > 254 ? 254 : n); }
    void set_sdu_handler(SduHandler h) { on_sdu_ = std::move(h); }
    void set_sent_handler(SentHandler h) { on_sent_ = std::move(h); }

    // Channels (both directions share the configuration by logical channel number).
    void set_tx_channel(int lcn, ChannelConfig c) { tx_channels_[lcn] = c; }
    void set_rx_channel(int lcn, ChannelConfig c) { rx_channels_[lcn] = c; }
    void remove_tx_channel(int lcn);
    void remove_rx_channel(int lcn) { rx_channels_.erase(lcn); }

    // Multiplex tables: what the remote told us (to read its PDUs) and what we use to send.
    void set_rx_entry(int mc, MuxEntry entry);
    void set_tx_entry(int mc, MuxEntry entry);
    const MuxEntry& tx_entry(int mc) const { return tx_table_[static_cast<size_t>(mc & 15)]; }
    void reset_table();

    // Queues one AL-SDU for sending. False when the channel has no entry to send on, the
    // queue is full, or a non-segmentable AL-PDU cannot fit in one MUX-PDU.
    bool send_sdu(int lcn, std::span<const uint8_t> sdu, uint64_t tag = 0);
    // Drops what waits on a channel (tagged SDUs are reported sent).
    void clear_queue(int lcn);
    size_t queued(int lcn) const;
    void set_queue_limit(size_t n) { queue_limit_ = n; }

    // Produces exactly n bytes of the outgoing stream (stuffing where nothing waits).
    void produce(uint8_t* out, size_t n);
    // Takes received bytes.
    void receive(std::span<const uint8_t> in);

    // Level synchronisation of the receiver: the level the remote's flags show, once
    // several MUX-PDUs in a row were framed correctly (-1 before).
    int synchronized_level() const { return sync_level_; }
    // Times the remote's level changed after synchronisation.
    int level_changes() const { return level_changes_; }
    // This side asked the remote to send at level (a mode change): the receiver may follow.
    void expect_remote_level(int level) { expected_level_ = level; }
    bool lost_sync() const { return lost_sync_; }
    const MuxCounters& tx_counters() const { return tx_; }
    const MuxCounters& rx_counters() const { return rx_; }

private:
    struct TxItem {
        int lcn;
        std::vector<uint8_t> pdu; // the AL-PDU
        size_t sent = 0;
        uint64_t tag = 0;
    };
    struct Deframer {
        std::vector<uint8_t> buf;
        size_t scan = 3; // level 1: where the search for the closing flag goes on
        int good = 0;
        // Level 0 bit state.
        uint32_t shift = 0;
        int ones = 0, bits = 0;
        uint8_t cur = 0;
        bool in_frame = false;
        std::vector<uint8_t> frame;
    };

    void build_pdu();
    void emit_pdu(int mc, bool pm_for_previous, std::span<const uint8_t> payload);
    void emit_level0(std::span<const uint8_t> bytes);
    std::vector<uint8_t> make_al_pdu(int lcn, std::span<const uint8_t> sdu);
    int entry_for(int lcn) const;

    void rx_level12(Deframer& d, int level);
    void rx_level0(Deframer& d, uint8_t byte);
    void on_pdu(int level, int mc, bool pm, std::span<const uint8_t> payload);
    void deliver(int lcn, bool end_of_sdu);
    void note_sync(int level);
    size_t demux(const MuxEntry& list, std::span<const uint8_t> payload, size_t pos, int depth);

    int level_;
    size_t max_payload_ = 160;
    size_t queue_limit_ = 100;
    SduHandler on_sdu_;
    SentHandler on_sent_;
    std::map<int, ChannelConfig> tx_channels_, rx_channels_;
    std::array<MuxEntry, 16> rx_table_, tx_table_;
    std::map<int, uint8_t> tx_seq_;
    std::map<int, std::deque<TxItem>> tx_queues_;
    std::deque<uint8_t> out_;
    bool pending_pm_ = false; // the last MUX-PDU ended a segmentable AL-PDU
    uint8_t l0_byte_ = 0;
    int l0_bits_ = 0;
    int l0_run_ = 0;

    std::array<Deframer, 3> deframers_;
    int sync_level_ = -1;
    bool lost_sync_ = false;
    int bad_in_row_ = 0;
    int level_changes_ = 0;
    int expected_level_ = -1;
    std::map<int, std::vector<uint8_t>> rx_partial_; // AL-PDU bytes gathered per channel
    int last_rx_segmentable_ = -1;
    MuxCounters tx_, rx_;
};

} // namespace h324m

#endif
