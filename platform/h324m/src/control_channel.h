// The H.245 control channel over H.223 logical channel 0: CCSRL segmentation and the SRP,
// NSRP and WNSRP retransmission protocols. Command frames carry a sequence number and a
// CRC-32; each is repeated on its timer until the remote answers it, and a frame that is
// never answered fails the link.
#ifndef H324M_CONTROL_CHANNEL_H
#define H324M_CONTROL_CHANNEL_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace h324m {

class ControlChannel {
public:
    struct Config {
        int64_t srp_timer_ms = 2000; // SRP command frame repetition
        int64_t nsrp_timer_ms = 300; // NSRP and WNSRP command frame repetition
        int n400 = 30;               // repetitions before the link is given up
        bool wnsrp = false;          // start with windowed NSRP
        int window = 4;              // WNSRP frames in flight
        int extra_copies = 0;        // immediate duplicate transmissions of each command frame
        size_t segment = 256;        // CCSRL segment size
    };
    enum Header : uint8_t {
        kSrpCommand = 0xf9,
        kSrpResponse = 0xfb,
        kNsrpResponse = 0xf7,
        kWnsrpCommand = 0xf1,
        kWnsrpResponse = 0xf3,
    };

    using FrameSink = std::function<void(std::vector<uint8_t> frame)>; // to the multiplexer
    using MessageSink = std::function<void(std::vector<uint8_t> pdu)>; // a whole CCSRL SDU

    ControlChannel(Config config, FrameSink out, MessageSink in)
        : config_(config), out_(std::move(out)), in_(std::move(in)), wnsrp_(config.wnsrp)
    { }

    // Queues one H.245 PDU (one or more encoded messages).
    void send(std::span<const uint8_t> pdu);
    // A frame received on logical channel 0 (crc_ok from the adaptation layer, not used: the
    // frame has its own CRC).
    void on_frame(std::span<const uint8_t> frame);
    // Sends what the window allows and repeats unanswered frames whose timer ran out.
    void tick(int64_t now_ms);

    bool failed() const { return failed_; }
    bool using_wnsrp() const { return wnsrp_ && wnsrp_confirmed_; }
    size_t outstanding() const { return in_flight_.size() + waiting_.size(); }
    uint64_t retransmissions() const { return retransmissions_; }
    void set_wnsrp(bool on) { wnsrp_ = on; }
    void set_extra_copies(int n) { config_.extra_copies = n < 0 ? 0 : n; }

private:
    struct Pending {
        uint8_t seq;
        std::vector<uint8_t> body; // CCSRL header and payload
        int64_t due = 0;
        int tries = 0;
    };

    std::vector<uint8_t> command_frame(const Pending& p) const;
    void transmit(Pending& p, int64_t now_ms);
    void respond(uint8_t header, uint8_t seq);
    void accept(uint8_t seq, std::span<const uint8_t> body);

    Config config_;
    FrameSink out_;
    MessageSink in_;
    bool wnsrp_;
    bool wnsrp_confirmed_ = false;
    int wnsrp_unanswered_ = 0;
    bool failed_ = false;
    uint8_t next_seq_ = 0;
    std::deque<Pending> waiting_;
    std::deque<Pending> in_flight_;
    // Receiving side.
    uint8_t expected_ = 0;
    std::map<uint8_t, std::vector<uint8_t>> early_; // frames ahead of the expected one
    std::vector<uint8_t> reassembly_;
    uint64_t retransmissions_ = 0;
    int64_t last_now_ = 0;
};

} // namespace h324m

#endif
