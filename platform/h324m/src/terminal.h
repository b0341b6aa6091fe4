// The terminal behind the stack interface: an instance (configuration, value tree, event
// tables) and its calls, each with an H.223 multiplexer, the control channel and the H.245
// procedures (master/slave determination, capability exchange, logical channel signalling,
// multiplex table, round trip delay, commands and indications) with their timers. Nothing is
// shared between instances, so several terminals run in one process.
#ifndef H324M_TERMINAL_H
#define H324M_TERMINAL_H

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "h245_syntax.h"
#include "control_channel.h"
#include "h223_mux.h"
#include "h324m/rv3g324m.h"

namespace h324m {

class Call;

class Stack {
public:
    // Reads the configuration line by line (false after the last line).
    static std::unique_ptr<Stack> create(
        const std::function<bool(std::string&)>& next_line, std::string* error);

    ValueTree tree;
    int config = -1; // root of the configuration
    int h245 = -1;   // its "h245" node
    Rv3G324mCallEvHandlers call_events{};
    cmChanEvent channel_events{};
    cmControlEvent control_events{};
    std::list<std::unique_ptr<Call>> calls;
    std::mt19937 rng;
    // Calls the application destroyed from inside one of their events live on, marked
    // destroyed, until the outermost stack entry that raised the event returns.
    int depth = 0;
    std::vector<std::unique_ptr<Call>> graveyard;
    struct Entry {
        Stack& s;
        explicit Entry(Stack& stack) : s(stack) { ++s.depth; }
        ~Entry()
        {
            if (--s.depth == 0)
                s.graveyard.clear();
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
    };

    int32_t config_value(const char* path, int32_t fallback) const;
    // An H.245 timer of the configuration (seconds there), in milliseconds.
    int64_t h245_timer_ms(const char* path, int32_t fallback_seconds) const;
    void process_events();
};

class Channel {
public:
    Call* call = nullptr;
    HAPPCHAN app = nullptr;
    bool outgoing = true; // opened by this terminal
    bool duplex = false;
    int number = 0;          // forward logical channel number
    int reverse_number = -1; // the other direction of a bidirectional channel
    int state = -1, mode = -1;
    std::string name;
    std::map<int, int32_t> params;
    int forward_type = -1, reverse_type = -1; // data type nodes (in the stack's tree)
    int request = -1;                         // the remote's openLogicalChannel (incoming channels)
    int64_t deadline = 0;
    bool closing = false;
    bool close_requested = false; // the remote asked to close it and waits for the answer
    bool dead = false;            // released by the application, freed at the next safe point

    int32_t param(int id, int32_t fallback = 0) const
    {
        auto it = params.find(id);
        return it == params.end() ? fallback : it->second;
    }
    // The logical channel this terminal sends on, and the one it receives on (-1: none).
    int tx_lcn() const { return outgoing ? number : (duplex ? reverse_number : -1); }
    int rx_lcn() const { return outgoing ? (duplex ? reverse_number : -1) : number; }
    ChannelConfig al_config() const;
};

class Call {
public:
    Call(Stack& stack, HAPPCALL app);
    ~Call();

    Stack& stack;
    HAPPCALL app;
    std::list<std::unique_ptr<Channel>> channels;

    // Parameters.
    bool multiple_messages = false;
    bool wnsrp = false;
    int64_t sync_timeout_ms = 13000;
    int extra_copies = 0;
    int mux_level_code = 3;
    size_t max_pdu = 160;

    RvStatus open();
    RvStatus drop();
    RvStatus disconnected();
    RvStatus set_mux_level(int code, size_t max_pdu_size);
    void send(uint8_t* buffer, uint32_t& size);
    void receive(const uint8_t* data, size_t size);
    void tick();
    void sweep();

    // H.245 out.
    RvStatus send_message(int root);   // takes the tree (removes it afterwards)
    int new_message(const char* kind); // a MultimediaSystemControlMessage root with "kind" chosen
    RvStatus send_multiplex_table();
    RvStatus send_multiplex_entries(int descriptors);
    RvStatus round_trip(int32_t max_delay);
    RvStatus open_channel(Channel& ch, const char* name);
    RvStatus answer_channel(Channel& ch);
    RvStatus reject_channel(Channel& ch, int reason);
    RvStatus close_channel(Channel& ch);
    RvStatus channel_command(Channel& ch, const char* type, int32_t a, int32_t b);
    RvStatus channel_indication(Channel& ch, int32_t tsto);

    // Queues an application buffer as one AL-SDU: RV_OK, or -2 when it cannot go now.
    RvStatus send_data(Channel& ch, uint8_t* buffer, uint16_t size);
    void clear_data(Channel& ch);
    H223Mux& mux_for_tests() { return mux_; }
    void expect_remote_level(int level) { mux_.expect_remote_level(level); }

    int master_slave() const { return ms_status_; }
    int remote_capabilities() const { return remote_tcs_; }
    int local_capabilities() const;
    bool wnsrp_used() const { return control_ && control_->using_wnsrp(); }
    const H223Mux& mux() const { return mux_; }
    uint64_t control_retransmissions() const { return control_ ? control_->retransmissions() : 0; }
    bool idle() const { return destroyed || call_state_ == Rv3G324mCallStateIdle; }
    bool destroyed = false; // by the application, from inside one of its events
    int call_state() const { return call_state_; }

    int request_mode_seq = 0; // of the remote's last requestMode, answered by the application

    // Application buffers handed to the multiplexer, released once sent.
    std::map<uint64_t, std::pair<uint8_t*, uint32_t>> send_buffers;
    uint64_t next_tag = 1;
    std::vector<std::pair<Channel*, uint64_t>> released;

    Channel* find_tx(int lcn);
    Channel* find_rx(int lcn);
    Channel* find_number(int number, bool outgoing);
    int allocate_lcn();

private:
    void set_state(int state, int mode);
    void set_channel_state(Channel& ch, int state, int mode);
    void start_h245();
    void send_tcs();
    void send_msd();
    void flush();
    void on_control(std::vector<uint8_t> pdu);
    void on_message(int root);
    void on_sdu(int lcn, std::span<const uint8_t> sdu, bool ok, int seq);
    void on_sent(int lcn, uint64_t tag);
    void check_connected();
    void msd_received(int msd);
    void msd_ack(int decision);
    void msd_failed();
    void incoming_olc(int olc);
    void apply_mux_entries(int descriptors, bool rx);
    void channel_idle(Channel& ch, int mode);
    void end_call(int mode);
    int64_t now() const;

    H223Mux mux_;
    std::unique_ptr<ControlChannel> control_;
    std::vector<uint8_t> pending_pdu_;
    bool opened_ = false;
    int call_state_ = -1;
    int64_t open_time_ = 0;
    bool h245_started_ = false;
    bool connected_reported_ = false;
    bool channels_reported_ = false;
    bool dropping_ = false;
    int64_t drop_deadline_ = 0;
    bool lost_sync_reported_ = false;

    // Master/slave determination.
    int ms_status_ = -1;
    uint32_t local_sdn_ = 0;
    int msd_tries_ = 0;
    bool msd_ack_received_ = false;
    int64_t msd_deadline_ = 0;
    bool msd_reported_ = false;
    // Capability exchange.
    int tcs_seq_ = 0;
    bool tcs_acked_ = false;
    int64_t tcs_deadline_ = 0;
    int remote_tcs_ = -1;
    // Multiplex table.
    int mes_seq_ = 0;
    int pending_mes_ = -1;
    int64_t mes_deadline_ = 0;
    // Round trip.
    int rtd_seq_ = 0;
    bool rtd_pending_ = false;
    int64_t rtd_start_ = 0, rtd_deadline_ = 0;
    int next_lcn_ = 1;
};

} // namespace h324m

#endif
