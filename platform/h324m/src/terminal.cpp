// The terminal's procedures. A call starts level synchronisation when opened; once the
// multiplexer has framed the remote's stream it sends its capability set and a master/slave
// determination, and is Connected when both procedures are done. Logical channels, the
// multiplex table, round trips, commands and indications follow the application's requests
// and the remote's messages; every procedure with a timer fails through its own event.
#include "h245_syntax.h"
#include "terminal.h"

#include <algorithm>
#include <cstring>

#include "stack_log.h"
#include "zjx/base/clock.h"

namespace h324m {

namespace {

int F(const char* name) { return field_id(name); }

// A CHOICE is held as a node with one child, and the child's field names the alternative. A CHOICE
// without a child gives an empty string, which matches none of the names the callers compare it
// with.
std::string chosen_name(const ValueTree& t, int node)
{
    int c = t.first_child(node);
    return c < 0 ? std::string() : field_name(t.at(c).field);
}

// The alternatives of a CHOICE field of a SEQUENCE type, root then additions, by index.
std::vector<int> choice_names(const char* type, const char* field)
{
    std::vector<int> names;
    const AsnType* t = h245_syntax().type(type);
    if (!t)
        return names;
    for (const AsnField& f : t->root) {
        if (f.name != field_id(field))
            continue;
        const AsnType* c = f.type->resolved();
        for (const AsnField& a : c->root)
            names.push_back(a.name);
        for (const AsnField& a : c->additions)
            names.push_back(a.name);
    }
    return names;
}

// Turns an elementList into the multiplexer's form, calling itself for each subElementList. On
// false, out may already hold the elements read before the bad one, so the caller has to discard
// it, as apply_mux_entries does.
bool parse_entry(const ValueTree& t, int list, MuxEntry& out, int depth)
{
    // The nesting comes from the remote's message, so the recursion is bounded here. Counting
    // starts at 0, which admits nine levels (0 to 8) and refuses the tenth.
    if (depth > 8)
        return false;
    for (int e = t.first_child(list); e >= 0; e = t.next_sibling(e)) {
        MuxElement el;
        int type = t.child(e, F("type"));
        int rep = t.child(e, F("repeatCount"));
        if (type < 0 || rep < 0)
            return false;
        int lcn = t.child(type, F("logicalChannelNumber"));
        int sub = t.child(type, F("subElementList"));
        if (lcn >= 0) {
            el.lcn = t.at(lcn).value;
        } else if (sub >= 0) {
            if (!parse_entry(t, sub, el.sub, depth + 1))
                return false;
        } else {
            return false;
        }
        int finite = t.child(rep, F("finite"));
        // A repeat of 0 stands for an element without a finite count, such as untilClosingFlag. A
        // finite count is taken as it is, so finite 2 gives repeat 2.
        el.repeat = finite >= 0 ? static_cast<uint32_t>(t.at(finite).value) : 0;
        out.push_back(std::move(el));
    }
    return true;
}

} // namespace

// ---- Stack ------------------------------------------------------------------------------------

std::unique_ptr<Stack> Stack::create(
    const std::function<bool(std::string&)>& next_line, std::string* error)
{
    // The configuration is parsed line by line straight into the stack's own tree. The first line
    // that fails ends the creation with the parser's text in error, and the half-filled stack is
    // freed with the unique_ptr.
    auto stack = std::make_unique<Stack>();
    stack->config = stack->tree.add_root(F("config"));
    ValueTextParser parser(stack->tree, stack->config);
    std::string line;
    while (next_line(line)) {
        if (!parser.line(line)) {
            if (error)
                *error = parser.error();
            return nullptr;
        }
    }
    // The h245 node is remembered because timers, channel definitions and the local capabilities
    // are later looked up relative to it. send_tcs copies its message from terminalCapabilitySet,
    // so a configuration without one is refused here and not at the first call.
    stack->h245 = stack->tree.find(stack->config, "h245");
    if (stack->h245 < 0
        || stack->tree.find(stack->h245, "capabilities.terminalCapabilitySet") < 0) {
        if (error)
            *error = "the configuration has no h245.capabilities.terminalCapabilitySet";
        return nullptr;
    }
    // The generator supplies the numbers that send_msd draws. Two ends with equal terminal types
    // can only settle master and slave if these numbers differ, so the seed has to vary from
    // process to process.
    std::random_device seed;
    stack->rng.seed(seed());
    return stack;
}

// The fallback is used both when the path is absent and when the node holds a string, because a
// string node has no number to give.
int32_t Stack::config_value(const char* path, int32_t fallback) const
{
    int n = tree.find(config, path);
    return n < 0 || tree.at(n).is_string ? fallback : tree.at(n).value;
}

int64_t Stack::h245_timer_ms(const char* path, int32_t fallback_seconds) const
{
    int n = tree.find(h245, path);
    // Configured H.245 timers are in seconds and deadlines in milliseconds, so 25 becomes 25000.
    // The value is widened to 64 bits before the multiplication, which keeps a large setting from
    // overflowing.
    int64_t s = n < 0 || tree.at(n).is_string ? fallback_seconds : tree.at(n).value;
    return s * 1000;
}

void Stack::process_events()
{
    // A call destroyed by an event of an earlier one stays alive until the entry returns.
    std::vector<Call*> now;
    // The loop below works on this snapshot, since the events raised by tick may lead the
    // application to change the list of calls. A call created by such an event waits for the next
    // round.
    for (auto& call : calls)
        now.push_back(call.get());
    for (Call* call : now) {
        if (call->destroyed)
            continue;
        // Channels marked dead are freed here, before tick starts to walk the channel list.
        // Freeing them from inside tick would pull elements out from under its loop.
        call->sweep();
        if (!call->destroyed)
            call->tick();
    }
}

// ---- Channel ----------------------------------------------------------------------------------

ChannelConfig Channel::al_config() const
{
    // Translates the numbered channel parameters into the multiplexer's settings. With 1000 and
    // 1003 unset the result is AL2 with sequence numbers, and a 1000 other than 1 or 3 also means
    // AL2. put_mux in open_channel announces the same choices to the remote, so both must read the
    // parameters alike; an AL3 octet count of 5, for instance, becomes 2 in both.
    ChannelConfig c;
    c.segmentable = param(1001) != 0;
    switch (param(1000, 2)) {
    case 1:
        c.al = AlType::Al1;
        break;
    case 3:
        c.al = AlType::Al3;
        c.al3_control_octets = std::clamp(param(1004), 0, 2);
        break;
    default:
        c.al = param(1003, 1) ? AlType::Al2WithSeq : AlType::Al2;
        break;
    }
    return c;
}

// ---- Call -------------------------------------------------------------------------------------

Call::Call(Stack& s, HAPPCALL a) : stack(s), app(a)
{
    // The handlers capture this, and the call's address also serves as its HCALL handle, so a Call
    // must not move once it is constructed. Received SDUs come in through on_sdu, while on_sent
    // learns which queued ones have gone out.
    mux_.set_sdu_handler([this](int lcn, std::span<const uint8_t> sdu, bool ok, int seq) {
        on_sdu(lcn, sdu, ok, seq);
    });
    mux_.set_sent_handler([this](int lcn, uint64_t tag) { on_sent(lcn, tag); });
    mux_.set_queue_limit(static_cast<size_t>(
        stack.config_value("3g324mSystem.h223Params.sendQueueSizePerChannel", 100)));
}

Call::~Call()
{
    // The value tree belongs to the stack and outlives the call, so nodes the call copied into it
    // have to be removed by hand. Only nodes without a parent are removed here; one that hangs
    // below another node goes with the tree it is part of.
    for (auto& ch : channels) {
        for (int node : {ch->forward_type, ch->reverse_type, ch->request})
            if (node >= 0 && stack.tree.parent(node) < 0)
                stack.tree.remove(node);
    }
    if (remote_tcs_ >= 0)
        stack.tree.remove(remote_tcs_);
    if (pending_mes_ >= 0)
        stack.tree.remove(pending_mes_);
}

int64_t Call::now() const { return zjx::now_ms(); }

// Hands out numbers in turn and wraps from 65535 to 1, so that wrapping does not yield 0, the
// number that carries H.245. Numbers still in use for sending are skipped, which includes the
// reverse direction of incoming duplex channels. The remote numbers its own channels separately,
// so they need no check.
int Call::allocate_lcn()
{
    for (;;) {
        int lcn = next_lcn_++;
        if (next_lcn_ > 65535)
            next_lcn_ = 1;
        if (!find_tx(lcn))
            return lcn;
    }
}

Channel* Call::find_tx(int lcn)
{
    for (auto& ch : channels)
        if (!ch->dead && ch->state != cmChannelStateIdle && ch->tx_lcn() == lcn)
            return ch.get();
    return nullptr;
}

Channel* Call::find_rx(int lcn)
{
    for (auto& ch : channels)
        if (!ch->dead && ch->state != cmChannelStateIdle && ch->rx_lcn() == lcn)
            return ch.get();
    return nullptr;
}

// Each end numbers the channels it opens, so number 1 may exist once as outgoing and once as
// incoming, and the direction is part of the key. Idle and dead channels are passed over, which
// lets a number be used again while the old object still waits in the list.
Channel* Call::find_number(int number, bool outgoing)
{
    for (auto& ch : channels)
        if (!ch->dead && ch->state != cmChannelStateIdle && ch->number == number
            && ch->outgoing == outgoing)
            return ch.get();
    return nullptr;
}

// The new state is stored before the hook runs, so a hook that asks for it or acts on the call
// sees the current one. The hook may drop or destroy the call, which is why callers test the state
// again after this returns. A destroyed call changes no state and raises no event.
void Call::set_state(int state, int mode)
{
    if (destroyed)
        return;
    call_state_ = state;
    log_line("CALL", 1, "call state %d mode %d", state, mode);
    if (stack.call_events.Rv3G324mEvCallStateChanged)
        stack.call_events.Rv3G324mEvCallStateChanged(
            app, reinterpret_cast<HCALL>(this), state, mode);
}

void Call::set_channel_state(Channel& ch, int state, int mode)
{
    if (destroyed)
        return;
    ch.state = state;
    ch.mode = mode;
    if (stack.channel_events.cmEvChannelStateChanged)
        stack.channel_events.cmEvChannelStateChanged(
            ch.app, reinterpret_cast<HCHAN>(&ch), state, mode);
}

RvStatus Call::set_mux_level(int code, size_t max_pdu_size)
{
    if (code < 0 || code > 5)
        return RV_ERROR_BADPARAM;
    // The code is kept next to the level because the mapping cannot be reversed: codes 1 and 2
    // both give level 1, and codes 3, 4 and 5 all give level 2.
    mux_level_code = code;
    // Levels 1 with double flag, 2 with the optional header and 3 are carried at the nearest
    // level this terminal frames (1, 2 and 2).
    static const int level_of_code[] = {0, 1, 1, 2, 2, 2};
    mux_.set_level(level_of_code[code]);
    // A size of 0 keeps the present limit. The h223MultiplexReconfiguration command relies on
    // this, as it changes the level alone.
    if (max_pdu_size)
        max_pdu = max_pdu_size;
    mux_.set_max_payload(max_pdu);
    return RV_OK;
}

RvStatus Call::open()
{
    if (opened_)
        return RV_ERROR_ILLEGAL_ACTION;
    ControlChannel::Config c;
    c.srp_timer_ms = stack.config_value("3g324mSystem.h223Params.srpTimer", 2000);
    c.nsrp_timer_ms = stack.config_value("3g324mSystem.h223Params.nsrpTimer", 300);
    c.n400 = stack.config_value("3g324mSystem.h223Params.n400Counter", 30);
    c.wnsrp = wnsrp;
    c.extra_copies = extra_copies;
    // Without WNSRP every command frame is an NSRP frame repeated on the NSRP timer.
    if (!wnsrp)
        c.srp_timer_ms = c.nsrp_timer_ms;
    // Joins the control channel to logical channel 0. Frames it produces are queued in the
    // multiplexer, received ones reach it through on_sdu, and each PDU it has put together goes to
    // on_control. Until this object exists send_message refuses to work, so no H.245 message can
    // be sent before open.
    control_ = std::make_unique<ControlChannel>(
        c, [this](std::vector<uint8_t> f) { (void)mux_.send_sdu(0, f); },
        [this](std::vector<uint8_t> pdu) { on_control(std::move(pdu)); });
    mux_.set_queue_limit(100000);
    opened_ = true;
    // The time from which tick measures sync_timeout_ms.
    open_time_ = now();
    return RV_OK;
}

// Runs once per call, started by receive when the multiplexer has synchronised or by msd_received
// when the remote's determination comes first. The flag is set before anything is sent, so a
// second trigger does nothing. With multiple_messages on, both requests gather in pending_pdu_ and
// the flush sends them as one PDU.
void Call::start_h245()
{
    if (h245_started_)
        return;
    h245_started_ = true;
    send_tcs();
    send_msd();
    flush();
}

// Makes a parentless message holding its kind, such as "request", as first child; callers add the
// message proper below that child. A root whose child cannot be added is removed again, and the
// caller gets -1.
int Call::new_message(const char* kind)
{
    int root = stack.tree.add_root(F("MultimediaSystemControlMessage"));
    if (root >= 0 && stack.tree.add(root, F(kind)) < 0) {
        stack.tree.remove(root);
        return -1;
    }
    return root;
}

// Offers a message to the hooks, encodes it and hands it to the control channel. The message is
// consumed: callers must not use root after the call, whether it was sent, kept back by a hook,
// taken over by the application or failed to encode. A message kept back still returns RV_OK.
RvStatus Call::send_message(int root)
{
    ValueTree& t = stack.tree;
    if (!t.valid(root) || !control_)
        return RV_ERROR_BADPARAM;
    // Channel messages go through the channel's hook as well.
    Channel* ch = nullptr;
    // The direction follows from who numbered the channel. Open and close requests name a channel
    // this end opened; the answers to them name one the remote opened. A miscellaneousCommand may
    // name either, so the incoming channel is tried first and then the outgoing one.
    int n;
    if ((n = t.find(root, "request.openLogicalChannel.forwardLogicalChannelNumber")) >= 0)
        ch = find_number(t.at(n).value, true);
    else if ((n = t.find(root, "request.closeLogicalChannel.forwardLogicalChannelNumber")) >= 0)
        ch = find_number(t.at(n).value, true);
    else if ((n = t.find(root, "response.openLogicalChannelAck.forwardLogicalChannelNumber")) >= 0
        || (n = t.find(root, "response.openLogicalChannelReject.forwardLogicalChannelNumber")) >= 0
        || (n = t.find(root, "response.closeLogicalChannelAck.forwardLogicalChannelNumber")) >= 0)
        ch = find_number(t.at(n).value, false);
    else if ((n = t.find(root, "command.miscellaneousCommand.logicalChannelNumber")) >= 0) {
        ch = find_number(t.at(n).value, false);
        if (!ch)
            ch = find_number(t.at(n).value, true);
    }
    // A hook's result of 1 keeps the message back, as does deleting it.
    bool keep_back = false;
    if (ch && stack.channel_events.cmEvChannelSendMessage)
        keep_back |= stack.channel_events.cmEvChannelSendMessage(
                         ch->app, reinterpret_cast<HCHAN>(ch), root)
            == 1;
    // The channel's hook may have deleted the message, so the node is tested again before the
    // call's hook sees it.
    if (!keep_back && t.valid(root) && stack.call_events.Rv3G324mEvCallSendMessage)
        keep_back
            |= stack.call_events.Rv3G324mEvCallSendMessage(app, reinterpret_cast<HCALL>(this), root)
            == 1;
    // The application takes a message over by deleting it, moving it below another node or
    // emptying it. The node is then left as it is, because removing it here could destroy
    // something the application now holds. A message that a hook merely kept back is still owned
    // here and removed below.
    if (!t.valid(root) || t.parent(root) >= 0 || t.first_child(root) < 0)
        return RV_OK; // the application took the message back
    if (keep_back) {
        t.remove(root);
        return RV_OK;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    bool ok = h245_encode(t, root, bytes, &error);
    if (log_enabled("H245", 2))
        log_line("H245", 2, "sent %s%s", t.print(root).c_str(), error.c_str());
    else
        log_line("H245", 1, "sent %s%s%s", chosen_name(t, t.first_child(root)).c_str(),
            error.empty() ? "" : ": ", error.c_str());
    t.remove(root);
    if (!ok)
        return RV_ERROR_BADPARAM;
    // Encoded messages fill whole octets, so several can stand one after another in a PDU;
    // on_control takes such a PDU apart in the same way. Gathered bytes leave with the next flush,
    // which on_control, tick and send all perform.
    if (multiple_messages) {
        pending_pdu_.insert(pending_pdu_.end(), bytes.begin(), bytes.end());
    } else {
        control_->send(bytes);
    }
    return RV_OK;
}

void Call::flush()
{
    if (!pending_pdu_.empty() && control_) {
        std::vector<uint8_t> pdu;
        // Swapping empties pending_pdu_ before the send, so whatever is added from then on starts
        // a new PDU and cannot go out twice.
        pdu.swap(pending_pdu_);
        control_->send(pdu);
    }
}

void Call::send_tcs()
{
    ValueTree& t = stack.tree;
    int root = new_message("request");
    int tcs = t.add(t.first_child(root), F("terminalCapabilitySet"));
    int local = t.find(stack.h245, "capabilities.terminalCapabilitySet");
    // The configured set is copied before the sequence number is written, because the copy
    // replaces all children of the node and would overwrite the number.
    if (tcs < 0 || !t.replace_children(tcs, t, local)) {
        t.remove(root);
        return;
    }
    int seq = t.make(tcs, "sequenceNumber");
    // Zero counts as not yet used. With a configured number of 1 the first set carries 1, the next
    // 2 and so on up to 255 and 0, after which the configured number is taken again. The remote's
    // answer is matched against tcs_seq_, so each new set makes answers to the previous one stale.
    if (tcs_seq_ == 0)
        tcs_seq_ = t.at(seq).value & 255;
    else
        tcs_seq_ = (tcs_seq_ + 1) & 255;
    t.set_value(seq, tcs_seq_);
    tcs_acked_ = false;
    tcs_deadline_ = now() + stack.h245_timer_ms("capabilities.timeout", 25);
    (void)send_message(root);
}

void Call::send_msd()
{
    ValueTree& t = stack.tree;
    // The number has 24 bits and is drawn afresh for each attempt. It is kept because msd_received
    // compares it with the remote's number, and that comparison gives matching roles only if both
    // ends use the numbers that were really sent.
    local_sdn_ = static_cast<uint32_t>(stack.rng()) & 0xffffff;
    int root = new_message("request");
    int msd = t.add(t.first_child(root), F("masterSlaveDetermination"));
    t.set_value(
        t.make(msd, "terminalType"), stack.config_value("h245.masterSlave.terminalType", 128));
    t.set_value(t.make(msd, "statusDeterminationNumber"), static_cast<int32_t>(local_sdn_));
    msd_deadline_ = now() + stack.h245_timer_ms("masterSlave.timeout", 25);
    (void)send_message(root);
}

// A status of -1 keeps check_connected from declaring the call connected. msd_reported_ is shared
// with the successful path in msd_ack, so the application hears of at most one outcome, and tick
// stops watching the timer.
void Call::msd_failed()
{
    msd_deadline_ = 0;
    ms_status_ = -1;
    if (!msd_reported_) {
        msd_reported_ = true;
        if (stack.control_events.cmEvCallMasterSlaveStatus)
            stack.control_events.cmEvCallMasterSlaveStatus(
                app, reinterpret_cast<HCALL>(this), cmMSError);
    }
}

void Call::msd_received(int msd)
{
    ValueTree& t = stack.tree;
    int tt = t.find(msd, "terminalType"), sdn = t.find(msd, "statusDeterminationNumber");
    if (tt < 0 || sdn < 0)
        return;
    // The far end's determination read with the synchronisation, before this end began its own
    // procedures: its number is drawn (and sent) first, so both ends judge the same pair.
    if (!h245_started_)
        start_h245();
    uint32_t remote_type = static_cast<uint32_t>(t.at(tt).value);
    uint32_t remote_sdn = static_cast<uint32_t>(t.at(sdn).value) & 0xffffff;
    if (stack.control_events.cmEvCallMasterSlave)
        stack.control_events.cmEvCallMasterSlave(
            app, reinterpret_cast<HCALL>(this), remote_type, remote_sdn);
    auto local_type
        = static_cast<uint32_t>(stack.config_value("h245.masterSlave.terminalType", 128));
    int status;
    // The larger terminal type becomes master, and the random numbers matter only when the types
    // are equal.
    if (local_type != remote_type) {
        status = local_type > remote_type ? cmMSMaster : cmMSSlave;
    } else {
        // The difference is taken modulo 2^24 so that both ends reach opposite results. With 0x10
        // here and 0x20 at the remote it is 0x10 here, which makes this end master, and 0xfffff0
        // there, which makes that end slave. Equal numbers, or numbers exactly 0x800000 apart,
        // look the same from both ends and decide nothing.
        uint32_t diff = (remote_sdn - local_sdn_) & 0xffffff;
        if (diff == 0 || diff == 0x800000) {
            // Indeterminate: both sides draw again, a limited number of times.
            int root = new_message("response");
            t.make(root, "response.masterSlaveDeterminationReject.cause.identicalNumbers");
            (void)send_message(root);
            // The counter also counts the rejects received from the remote. Three draws are
            // repeated, and the fourth undecided one ends the procedure as failed.
            if (++msd_tries_ > 3) {
                msd_failed();
                return;
            }
            send_msd();
            return;
        }
        status = diff < 0x800000 ? cmMSMaster : cmMSSlave;
    }
    // The remote's acknowledgement may have fixed a role already. If this end now works out the
    // other one, the two ends disagree and the procedure fails.
    if (ms_status_ > 0 && ms_status_ != status) {
        msd_failed();
        return;
    }
    ms_status_ = status;
    int root = new_message("response");
    // The decision in the acknowledgement is the role of the end that receives it, so a master
    // tells the remote "slave". on_message reads the remote's acknowledgement in the same sense.
    t.make(root,
        status == cmMSMaster ? "response.masterSlaveDeterminationAck.decision.slave"
                             : "response.masterSlaveDeterminationAck.decision.master");
    (void)send_message(root);
    if (msd_ack_received_)
        msd_ack(-1);
}

// A decision of 0 or more comes from the remote's acknowledgement, and -1 merely asks for a
// settled role to be reported. msd_received stores the role without an event; the application is
// told once the acknowledgement is in, because only that shows the far end has judged as well.
void Call::msd_ack(int decision)
{
    if (decision >= 0) {
        if (ms_status_ > 0 && ms_status_ != decision) {
            msd_failed();
            return;
        }
        ms_status_ = decision;
        msd_ack_received_ = true;
    }
    if (msd_reported_ || ms_status_ <= 0)
        return;
    msd_reported_ = true;
    msd_deadline_ = 0;
    if (stack.control_events.cmEvCallMasterSlaveStatus)
        stack.control_events.cmEvCallMasterSlaveStatus(
            app, reinterpret_cast<HCALL>(this), static_cast<RvUint32>(ms_status_));
    check_connected();
}

int Call::local_capabilities() const
{
    return stack.tree.find(stack.h245, "capabilities.terminalCapabilitySet");
}

// Each event that may complete a condition calls this, so the master/slave result, the answer to
// the local capabilities and the remote's set can arrive in any order. Each of the two reports is
// made at most once, guarded by its own flag.
void Call::check_connected()
{
    if (!connected_reported_ && msd_reported_ && ms_status_ > 0 && tcs_acked_ && remote_tcs_ >= 0
        && call_state_ == Rv3G324mCallStateSynchronized) {
        connected_reported_ = true;
        set_state(
            Rv3G324mCallStateConnected, Rv3G324mCallStateModeSynchronizedMuxLevel0 + mux_.level());
    }
    // The state is read again here because the hook called for the Connected report may have ended
    // the call.
    if (!connected_reported_ || channels_reported_ || call_state_ != Rv3G324mCallStateConnected)
        return;
    // ConnectedChannels needs at least one sending and one receiving channel with no other channel
    // still being set up; one pending channel puts the report off. A single duplex channel has
    // both numbers and is enough on its own.
    bool any_tx = false, any_rx = false;
    for (auto& ch : channels) {
        if (ch->dead || ch->state == cmChannelStateIdle || ch->state == cmChannelStateDisconnected)
            continue;
        if (ch->state != cmChannelStateConnected)
            return;
        any_tx |= ch->tx_lcn() >= 0;
        any_rx |= ch->rx_lcn() >= 0;
    }
    if (any_tx && any_rx) {
        channels_reported_ = true;
        set_state(Rv3G324mCallStateConnectedChannels,
            Rv3G324mCallStateModeSynchronizedMuxLevel0 + mux_.level());
    }
}

// ---- Channels ---------------------------------------------------------------------------------

RvStatus Call::open_channel(Channel& ch, const char* name)
{
    ValueTree& t = stack.tree;
    // A channel that has not been opened has a negative state, so one object can be opened only
    // once.
    if (!ch.outgoing || ch.state >= 0 || !control_)
        return RV_ERROR_ILLEGAL_ACTION;
    int entry = -1;
    int list = t.find(stack.h245, "channels");
    for (int e = t.first_child(list); e >= 0; e = t.next_sibling(e)) {
        int n = t.child(e, F("name"));
        if (n >= 0 && t.at(n).bytes == name) {
            entry = e;
            break;
        }
    }
    int data_type = entry >= 0 ? t.child(entry, F("dataType")) : -1;
    // An unknown name is refused before a channel number is taken or a message built.
    if (data_type < 0)
        return RV_ERROR_BADPARAM;
    ch.name = name;
    ch.number = allocate_lcn();
    int root = new_message("request");
    int olc = t.add(t.first_child(root), F("openLogicalChannel"));
    t.set_value(t.make(olc, "forwardLogicalChannelNumber"), ch.number);
    int fwd = t.make(olc, "forwardLogicalChannelParameters");
    int dt = t.add(fwd, F("dataType"));
    // Parameter 0 may hold the node of a data type that the application chose, which then replaces
    // the configured one. Parameter 1 does the same for the reverse direction below; without it
    // the reverse carries nullData if 1009 is set, and otherwise the forward type.
    if (ch.param(0, -1) >= 0 && t.valid(ch.param(0)))
        data_type = ch.param(0);
    // A tree too full to hold the copies: nothing half-copied is sent.
    bool copied = t.replace_children(dt, t, data_type);
    // Writes the adaptation layer into the message from the same parameters that al_config reads,
    // so what the remote is told matches how the multiplexer frames the channel. Both directions
    // of a duplex channel get the same settings.
    auto put_mux = [&](int parent) {
        int h223 = t.make(parent, "multiplexParameters.h223LogicalChannelParameters");
        int al = t.make(h223, "adaptationLayerType");
        switch (ch.param(1000, 2)) {
        case 1:
            t.make(al, ch.param(1002, 1) ? "al1Framed" : "al1NotFramed");
            break;
        case 3:
            t.set_value(t.make(al, "al3.controlFieldOctets"), std::clamp(ch.param(1004), 0, 2));
            t.set_value(t.make(al, "al3.sendBufferSize"), std::max(0, ch.param(1005)));
            break;
        default:
            t.make(al, ch.param(1003, 1) ? "al2WithSequenceNumbers" : "al2WithoutSequenceNumbers");
            break;
        }
        t.set_value(t.make(h223, "segmentableFlag"), ch.param(1001) ? 1 : 0);
    };
    put_mux(fwd);
    if (ch.duplex) {
        int rev = t.make(olc, "reverseLogicalChannelParameters");
        int rdt = t.add(rev, F("dataType"));
        if (ch.param(1, -1) >= 0 && t.valid(ch.param(1)))
            copied = copied && t.replace_children(rdt, t, ch.param(1));
        else if (ch.param(1009))
            copied = copied && t.add(rdt, F("nullData")) >= 0;
        else
            copied = copied && t.replace_children(rdt, t, data_type);
        put_mux(rev);
        // Records what the reverse direction really became, since a data type given through
        // parameter 1 may itself be nullData.
        ch.params[1009] = t.child(rdt, F("nullData")) >= 0 ? 1 : 0;
    }
    // This test comes before the state, the deadline and the multiplexer are touched, so a channel
    // whose message did not fit keeps its negative state and can be opened again later.
    if (!copied) {
        t.remove(root);
        return RV_ERROR_OUTOFRESOURCES;
    }
    // Keep the data types as the channel's own copies.
    ch.forward_type = t.copy_from(t, dt, -1);
    int rdt = t.find(olc, "reverseLogicalChannelParameters.dataType");
    ch.reverse_type = rdt >= 0 ? t.copy_from(t, rdt, -1) : -1;
    // The state has to be set before sending: the handler of openLogicalChannelAck accepts a
    // channel only in Dialtone. The sending side is registered in the multiplexer at once, but
    // send_data refuses data until the channel is Connected.
    ch.state = cmChannelStateDialtone;
    ch.mode = cmChannelStateModeOff;
    ch.deadline = now() + stack.h245_timer_ms("channelsTimeout", 25);
    mux_.set_tx_channel(ch.number, ch.al_config());
    return send_message(root);
}

void Call::incoming_olc(int olc)
{
    ValueTree& t = stack.tree;
    int num = t.child(olc, F("forwardLogicalChannelNumber"));
    int dt = t.find(olc, "forwardLogicalChannelParameters.dataType");
    if (num < 0 || dt < 0)
        return;
    int number = t.at(num).value;
    if (find_number(number, false))
        return; // already known
    // The channel lives on the heap behind a unique_ptr because its address is given to the
    // application as the HCHAN handle and must stay the same when the list of channels grows.
    auto owned = std::make_unique<Channel>();
    Channel& ch = *owned;
    ch.call = this;
    ch.outgoing = false;
    ch.number = number;
    ch.duplex = t.child(olc, F("reverseLogicalChannelParameters")) >= 0;
    ch.forward_type = t.copy_from(t, dt, -1);
    int rdt = t.find(olc, "reverseLogicalChannelParameters.dataType");
    if (rdt >= 0) {
        ch.reverse_type = t.copy_from(t, rdt, -1);
        ch.params[1009] = t.child(rdt, F("nullData")) >= 0 ? 1 : 0;
    }
    // The message is removed once on_message returns, so the channel keeps parentless copies of
    // the request and the data types. sweep or the destructor of the call removes them.
    ch.request = t.copy_from(t, olc, -1);
    std::string kind = chosen_name(t, dt);
    int cap_type = kind == "audioData" ? cmCapAudio
        : kind == "videoData"          ? cmCapVideo
        : kind == "data"               ? cmCapData
                                       : 0;
    // The node two levels below dataType names the media, so videoData holding h263VideoCapability
    // gives the name "h263VideoCapability". Where there is no such node, as with nullData, the
    // name is the kind itself.
    int media = t.first_child(t.first_child(dt));
    ch.name = media >= 0 ? field_name(t.at(media).field) : kind;
    int h223 = t.find(
        olc, "forwardLogicalChannelParameters.multiplexParameters.h223LogicalChannelParameters");
    // The remote's adaptation layer is stored under the parameter numbers that al_config reads, so
    // answer_channel sets up the receiver as the remote announced. An al3 with one control octet
    // gives 1000 = 3 and 1004 = 1. Without H.223 parameters nothing is stored and the defaults of
    // al_config apply.
    if (h223 >= 0) {
        int al = t.child(h223, F("adaptationLayerType"));
        std::string a = chosen_name(t, al);
        if (a == "al1Framed" || a == "al1NotFramed") {
            ch.params[1000] = 1;
            ch.params[1002] = a == "al1Framed";
        } else if (a == "al2WithSequenceNumbers" || a == "al2WithoutSequenceNumbers") {
            ch.params[1000] = 2;
            ch.params[1003] = a == "al2WithSequenceNumbers";
        } else if (a == "al3") {
            ch.params[1000] = 3;
            int cfo = t.find(al, "al3.controlFieldOctets"), sbs = t.find(al, "al3.sendBufferSize");
            ch.params[1004] = cfo >= 0 ? t.at(cfo).value : 0;
            ch.params[1005] = sbs >= 0 ? t.at(sbs).value : 0;
        }
        int seg = t.child(h223, F("segmentableFlag"));
        ch.params[1001] = seg >= 0 ? t.at(seg).value : 0;
    }
    ch.params[0] = ch.forward_type;
    ch.params[1] = ch.reverse_type;
    ch.state = cmChannelStateOffering;
    ch.mode = cmChannelStateModeOff;
    channels.push_back(std::move(owned));
    HCHAN h = reinterpret_cast<HCHAN>(&ch);
    if (!stack.control_events.cmEvCallNewChannel) {
        (void)answer_channel(ch); // nobody decides: take it
        return;
    }
    // This hook has to come first, since it fills in ch.app, the application's own handle, which
    // the later hooks pass back.
    stack.control_events.cmEvCallNewChannel(app, reinterpret_cast<HCALL>(this), h, &ch.app);
    if (stack.channel_events.cmEvChannelParameters)
        stack.channel_events.cmEvChannelParameters(ch.app, h, ch.name.c_str());
    if (stack.channel_events.cmEvChannelRecvMessage)
        stack.channel_events.cmEvChannelRecvMessage(ch.app, h, t.parent(t.parent(olc)));
    // The application may answer, reject or close the channel from inside an earlier hook, and
    // then the state is no longer Offering and the rest of the offer is skipped. The reference
    // stays good meanwhile, because close_channel only marks a channel dead and leaves the freeing
    // to sweep.
    if (ch.state == cmChannelStateOffering && stack.channel_events.cmEvChannelHandle)
        stack.channel_events.cmEvChannelHandle(ch.app, h, ch.forward_type, cap_type);
    if (ch.state == cmChannelStateOffering)
        set_channel_state(ch, cmChannelStateOffering, cmChannelStateModeOff);
}

RvStatus Call::answer_channel(Channel& ch)
{
    ValueTree& t = stack.tree;
    if (ch.outgoing || ch.state != cmChannelStateOffering)
        return RV_ERROR_ILLEGAL_ACTION;
    int root = new_message("response");
    int ack = t.add(t.first_child(root), F("openLogicalChannelAck"));
    t.set_value(t.make(ack, "forwardLogicalChannelNumber"), ch.number);
    if (ch.duplex) {
        // This end sends on the reverse direction, so it picks that number from its own range and
        // reports it in the acknowledgement.
        ch.reverse_number = allocate_lcn();
        t.set_value(t.make(ack, "reverseLogicalChannelParameters.reverseLogicalChannelNumber"),
            ch.reverse_number);
        mux_.set_tx_channel(ch.reverse_number, ch.al_config());
    }
    // The receiver is set up before the acknowledgement is sent, because the remote may start
    // sending as soon as it reads it.
    mux_.set_rx_channel(ch.number, ch.al_config());
    RvStatus r = send_message(root);
    set_channel_state(
        ch, cmChannelStateConnected, ch.duplex ? cmChannelStateModeDuplex : cmChannelStateModeOn);
    check_connected();
    return r;
}

RvStatus Call::reject_channel(Channel& ch, int reason)
{
    ValueTree& t = stack.tree;
    if (ch.outgoing || ch.state != cmChannelStateOffering)
        return RV_ERROR_ILLEGAL_ACTION;
    // The reason is a position in the cause alternatives of the syntax, counted from 0. A negative
    // one, or one past the end, becomes the first alternative.
    std::vector<int> causes = choice_names("OpenLogicalChannelReject", "cause");
    if (reason < 0 || static_cast<size_t>(reason) >= causes.size())
        reason = 0;
    int root = new_message("response");
    int rej = t.add(t.first_child(root), F("openLogicalChannelReject"));
    t.set_value(t.make(rej, "forwardLogicalChannelNumber"), ch.number);
    t.add(t.make(rej, "cause"), causes[static_cast<size_t>(reason)]);
    // The message goes out while the channel is not yet Idle, since send_message could not find it
    // for the channel's hook afterwards. The application then sees two changes, Disconnected
    // followed by Idle.
    RvStatus r = send_message(root);
    set_channel_state(ch, cmChannelStateDisconnected, cmChannelStateModeDisconnectedLocal);
    channel_idle(ch, cmChannelStateModeDisconnectedLocal);
    return r;
}

// Takes the channel out of the multiplexer and reports Idle; a second call does nothing. The
// object and its handle remain until the channel is marked dead and sweep runs. The tests for
// numbers above 0 leave out a direction the channel does not have and spare the control channel.
void Call::channel_idle(Channel& ch, int mode)
{
    if (ch.state == cmChannelStateIdle)
        return;
    if (ch.tx_lcn() > 0)
        mux_.remove_tx_channel(ch.tx_lcn());
    if (ch.rx_lcn() > 0)
        mux_.remove_rx_channel(ch.rx_lcn());
    set_channel_state(ch, cmChannelStateIdle, mode);
}

// How a channel is closed depends on its direction. One that was never opened or is already idle
// is just marked dead, and an incoming one goes idle here without a message to the remote. An
// outgoing one asks the remote and stays until closeLogicalChannelAck or the deadline in tick
// makes it idle.
RvStatus Call::close_channel(Channel& ch)
{
    if (ch.state == cmChannelStateIdle || ch.state < 0 || !opened_) {
        ch.dead = true;
        return RV_OK;
    }
    if (!ch.outgoing) {
        channel_idle(ch, cmChannelStateModeDisconnectedLocal);
        ch.dead = true;
        return RV_OK;
    }
    if (ch.closing)
        return RV_OK;
    ValueTree& t = stack.tree;
    // The remote had asked for this close and the decision was left to the application; closing is
    // the consent, so its request is acknowledged before the close message itself.
    if (ch.close_requested) {
        ch.close_requested = false;
        int ack = new_message("response");
        t.set_value(
            t.make(ack, "response.requestChannelCloseAck.forwardLogicalChannelNumber"), ch.number);
        (void)send_message(ack);
    }
    int root = new_message("request");
    int clc = t.add(t.first_child(root), F("closeLogicalChannel"));
    t.set_value(t.make(clc, "forwardLogicalChannelNumber"), ch.number);
    t.make(clc, "source.user");
    ch.closing = true;
    ch.deadline = now() + stack.h245_timer_ms("channelsTimeout", 25);
    RvStatus r = send_message(root);
    // With SDUs still queued, the sending side stays in the multiplexer so that they can go out,
    // and channel_idle removes it later.
    if (mux_.queued(ch.number) == 0)
        mux_.remove_tx_channel(ch.number);
    set_channel_state(ch, cmChannelStateDisconnected, cmChannelStateModeDisconnectedLocal);
    return r;
}

RvStatus Call::channel_command(Channel& ch, const char* type, int32_t a, int32_t b)
{
    ValueTree& t = stack.tree;
    int root = new_message("command");
    int mc = t.add(t.first_child(root), F("miscellaneousCommand"));
    t.set_value(t.make(mc, "logicalChannelNumber"), ch.number);
    int ty = t.make(mc, "type");
    // The type is the name of the alternative in the message. videoFastUpdateGOB takes both
    // numbers, so a = 2 and b = 3 ask for three GOBs from GOB 2. Two other types take a alone, and
    // the rest are sent without a value.
    std::string kind = type;
    if (kind == "videoFastUpdateGOB") {
        t.set_value(t.make(ty, "videoFastUpdateGOB.firstGOB"), a);
        t.set_value(t.make(ty, "videoFastUpdateGOB.numberOfGOBs"), b);
    } else if (kind == "videoTemporalSpatialTradeOff" || kind == "maxH223MUXPDUsize") {
        t.set_value(t.make(ty, type), a);
    } else {
        t.make(ty, type);
    }
    return send_message(root);
}

RvStatus Call::channel_indication(Channel& ch, int32_t tsto)
{
    ValueTree& t = stack.tree;
    int root = new_message("indication");
    int mi = t.add(t.first_child(root), F("miscellaneousIndication"));
    t.set_value(t.make(mi, "logicalChannelNumber"), ch.number);
    t.set_value(t.make(mi, "type.videoTemporalSpatialTradeOff"), tsto);
    return send_message(root);
}

// ---- Multiplex table --------------------------------------------------------------------------

RvStatus Call::send_multiplex_table()
{
    // Gives each sending channel an entry of its own that fills the whole multiplex PDU. Channels
    // 1 and 5 give entry 1 for channel 1 and entry 2 for channel 5. Entries are numbered 1 to 15,
    // so channels beyond the fifteenth get none, and without a sending channel the result is
    // RV_ERROR_ILLEGAL_ACTION.
    ValueTree& t = stack.tree;
    int holder = t.add_root(F("multiplexEntryDescriptors"));
    int entry = 0;
    for (auto& ch : channels) {
        if (ch->dead || ch->state == cmChannelStateIdle || ch->tx_lcn() <= 0 || entry >= 15)
            continue;
        int d = t.add(holder, list_element_field());
        t.set_value(t.make(d, "multiplexTableEntryNumber"), ++entry);
        int el = t.add(t.make(d, "elementList"), list_element_field());
        t.set_value(t.make(el, "type.logicalChannelNumber"), ch->tx_lcn());
        t.make(el, "repeatCount.untilClosingFlag");
    }
    RvStatus r = entry ? send_multiplex_entries(holder) : RV_ERROR_ILLEGAL_ACTION;
    // send_multiplex_entries has copied the descriptors by now, so the temporary list can go.
    t.remove(holder);
    return r;
}

RvStatus Call::send_multiplex_entries(int descriptors)
{
    ValueTree& t = stack.tree;
    if (!t.valid(descriptors) || t.first_child(descriptors) < 0)
        return RV_ERROR_BADPARAM;
    int root = new_message("request");
    int mes = t.add(t.first_child(root), F("multiplexEntrySend"));
    mes_seq_ = (mes_seq_ + 1) & 255;
    t.set_value(t.make(mes, "sequenceNumber"), mes_seq_);
    int d = t.add(mes, F("multiplexEntryDescriptors"));
    if (!t.replace_children(d, t, descriptors)) {
        t.remove(root);
        return RV_ERROR_OUTOFRESOURCES;
    }
    // A newer table replaces one that is still unanswered. The copy is held back until
    // multiplexEntrySendAck arrives and only then given to the transmitter, because the remote
    // cannot take apart PDUs built with a table it has not accepted.
    if (pending_mes_ >= 0)
        t.remove(pending_mes_);
    pending_mes_ = t.copy_from(t, d, -1);
    mes_deadline_ = now() + stack.h245_timer_ms("multiplexEntrySendTimeout", 25);
    RvStatus r = send_message(root);
    return r;
}

// Called with rx true for a table the remote sends and with false for this end's own table once
// acknowledged. A descriptor without an elementList stores an empty entry under its number, while
// one whose list cannot be read is skipped and leaves that number as it was.
void Call::apply_mux_entries(int descriptors, bool rx)
{
    ValueTree& t = stack.tree;
    for (int d = t.first_child(descriptors); d >= 0; d = t.next_sibling(d)) {
        int num = t.child(d, F("multiplexTableEntryNumber"));
        if (num < 0)
            continue;
        MuxEntry e;
        int list = t.child(d, F("elementList"));
        if (list >= 0 && !parse_entry(t, list, e, 0))
            continue;
        if (rx)
            mux_.set_rx_entry(t.at(num).value, std::move(e));
        else
            mux_.set_tx_entry(t.at(num).value, std::move(e));
    }
}

RvStatus Call::round_trip(int32_t max_delay)
{
    // One measurement runs at a time, since there is a single start time and sequence number. A
    // max_delay above 0 is in seconds, so 5 sets a deadline 5000 ms away; otherwise the configured
    // timeout applies.
    if (rtd_pending_)
        return RV_ERROR_ILLEGAL_ACTION;
    ValueTree& t = stack.tree;
    int root = new_message("request");
    rtd_seq_ = (rtd_seq_ + 1) & 255;
    t.set_value(t.make(root, "request.roundTripDelayRequest.sequenceNumber"), rtd_seq_);
    rtd_pending_ = true;
    rtd_start_ = now();
    rtd_deadline_ = rtd_start_
        + (max_delay > 0 ? int64_t{max_delay} * 1000 : stack.h245_timer_ms("roundTripTimeout", 13));
    return send_message(root);
}

// ---- Incoming ---------------------------------------------------------------------------------

void Call::on_control(std::vector<uint8_t> pdu)
{
    // A PDU may carry several messages back to back, and used tells where the next one starts.
    // After a message that cannot be decoded that position is unknown, so the loop ends there.
    size_t pos = 0;
    while (pos < pdu.size()) {
        size_t used = 0;
        std::string error;
        int root = h245_decode(std::span<const uint8_t>(pdu.data() + pos, pdu.size() - pos),
            stack.tree, &error, &used);
        if (root < 0 || used == 0) {
            log_line("H245", 1, "message not understood (%s): the rest of the PDU is lost",
                error.c_str());
            break;
        }
        on_message(root);
        stack.tree.remove(root);
        pos += used;
        // Trailing zero octets pad the PDU.
        while (pos < pdu.size() && pdu[pos] == 0 && pdu.size() - pos < 2)
            ++pos;
    }
    // With multiple_messages on, the answers to all messages of the PDU have gathered by now and
    // leave together.
    flush();
}

void Call::on_message(int root)
{
    if (destroyed)
        return;
    ValueTree& t = stack.tree;
    HCALL self = reinterpret_cast<HCALL>(this);
    if (log_enabled("H245", 2))
        log_line("H245", 2, "received %s", t.print(root).c_str());
    else
        log_line("H245", 1, "received %s", chosen_name(t, t.first_child(root)).c_str());
    // A result of 1 makes the stack ignore the message.
    if (stack.call_events.Rv3G324mEvCallReceiveMessage
        && stack.call_events.Rv3G324mEvCallReceiveMessage(app, self, root) == 1)
        return;
    // The hook may have deleted the message even though its result let the stack go on.
    if (!t.valid(root))
        return;
    int kind_node = t.first_child(root);
    if (kind_node < 0)
        return;
    int msg = t.first_child(kind_node);
    if (msg < 0)
        return;
    std::string kind = field_name(t.at(kind_node).field);
    std::string name = field_name(t.at(msg).field);
    // Reads a number below the message by path and gives -1 when it is missing.
    auto num = [&](const char* path) {
        int n = t.find(msg, path);
        return n < 0 ? -1 : t.at(n).value;
    };
    auto channel_hook = [&](Channel* ch) {
        if (ch && stack.channel_events.cmEvChannelRecvMessage)
            stack.channel_events.cmEvChannelRecvMessage(ch->app, reinterpret_cast<HCHAN>(ch), root);
    };

    if (kind == "request") {
        if (name == "masterSlaveDetermination") {
            msd_received(msg);
        } else if (name == "terminalCapabilitySet") {
            // The remote may send its capabilities again during the call, and the latest set
            // replaces the earlier one. It is copied because on_control removes the message
            // afterwards.
            if (remote_tcs_ >= 0)
                t.remove(remote_tcs_);
            remote_tcs_ = t.copy_from(t, msg, -1);
            int r = new_message("response");
            t.set_value(t.make(r, "response.terminalCapabilitySetAck.sequenceNumber"),
                num("sequenceNumber"));
            (void)send_message(r);
            if (stack.control_events.cmEvCallCapabilities)
                stack.control_events.cmEvCallCapabilities(app, self, remote_tcs_);
            check_connected();
        } else if (name == "openLogicalChannel") {
            incoming_olc(msg);
        } else if (name == "closeLogicalChannel") {
            // The remote closes a channel it opened, so the incoming one is meant. The
            // acknowledgement goes out even when no such channel is known, which lets the remote
            // finish its procedure.
            Channel* ch = find_number(num("forwardLogicalChannelNumber"), false);
            int r = new_message("response");
            t.set_value(t.make(r, "response.closeLogicalChannelAck.forwardLogicalChannelNumber"),
                num("forwardLogicalChannelNumber"));
            (void)send_message(r);
            if (ch) {
                channel_hook(ch);
                set_channel_state(
                    *ch, cmChannelStateDisconnected, cmChannelStateModeDisconnectedRemote);
                channel_idle(*ch, cmChannelStateModeDisconnectedRemote);
            }
        } else if (name == "requestChannelClose") {
            Channel* ch = find_number(num("forwardLogicalChannelNumber"), true);
            if (ch && stack.channel_events.cmEvChannelRequestCloseStatus) {
                // The application decides: cmChannelClose, or cmChannelRequestCloseReject.
                ch->close_requested = true;
                channel_hook(ch);
                stack.channel_events.cmEvChannelRequestCloseStatus(
                    ch->app, reinterpret_cast<HCHAN>(ch), 0);
                return;
            }
            // Without a channel or a hook to decide, the request is granted at once.
            // close_requested stays unset on this path, so close_channel does not acknowledge a
            // second time.
            int r = new_message("response");
            t.set_value(t.make(r, "response.requestChannelCloseAck.forwardLogicalChannelNumber"),
                num("forwardLogicalChannelNumber"));
            (void)send_message(r);
            if (ch)
                (void)close_channel(*ch);
        } else if (name == "multiplexEntrySend") {
            int d = t.child(msg, F("multiplexEntryDescriptors"));
            // The receiving table is in place before the acknowledgement goes out, since the
            // remote may use the new entries as soon as it reads it.
            apply_mux_entries(d, true);
            int r = new_message("response");
            int ack = t.make(r, "response.multiplexEntrySendAck");
            t.set_value(t.make(ack, "sequenceNumber"), num("sequenceNumber"));
            int list = t.make(ack, "multiplexTableEntryNumber");
            for (int e = t.first_child(d); e >= 0; e = t.next_sibling(e)) {
                int n = t.child(e, F("multiplexTableEntryNumber"));
                if (n >= 0)
                    t.add(list, list_element_field(), t.at(n).value);
            }
            (void)send_message(r);
            if (stack.control_events.cmEvCallMultiplexEntry)
                stack.control_events.cmEvCallMultiplexEntry(app, self);
        } else if (name == "maintenanceLoopRequest") {
            int lcn = num("type.mediaLoop");
            if (lcn < 0)
                lcn = num("type.logicalChannelLoop");
            Channel* ch = lcn > 0 ? find_number(lcn, false) : nullptr;
            if (!ch && lcn > 0)
                ch = find_number(lcn, true);
            if (ch && stack.channel_events.cmEvChannelMediaLoopStatus)
                stack.channel_events.cmEvChannelMediaLoopStatus(
                    ch->app, reinterpret_cast<HCHAN>(ch), 0);
        } else if (name == "requestMode") {
            // The sequence number is kept in the call because an answer has to repeat it, and with
            // a hook in place the mode may be chosen after this handler has returned.
            request_mode_seq = num("sequenceNumber");
            if (stack.control_events.cmEvCallRequestMode) {
                stack.control_events.cmEvCallRequestMode(app, self, 0, msg);
            } else {
                // Nobody to choose a mode: keep the current one.
                int r = new_message("response");
                int rej = t.make(r, "response.requestModeReject");
                t.set_value(t.make(rej, "sequenceNumber"), request_mode_seq);
                t.make(rej, "cause.requestDenied");
                (void)send_message(r);
            }
        } else if (name == "roundTripDelayRequest") {
            int r = new_message("response");
            t.set_value(
                t.make(r, "response.roundTripDelayResponse.sequenceNumber"), num("sequenceNumber"));
            (void)send_message(r);
        }
    } else if (kind == "response") {
        if (name == "masterSlaveDeterminationAck") {
            msd_ack(t.find(msg, "decision.master") >= 0 ? cmMSMaster : cmMSSlave);
        } else if (name == "masterSlaveDeterminationReject") {
            if (++msd_tries_ > 3)
                msd_failed();
            else
                send_msd();
        } else if (name == "terminalCapabilitySetAck" || name == "terminalCapabilitySetReject") {
            // An answer to an earlier set is ignored: if sets 4 and 5 were sent, the answer to 4
            // neither stops the timer nor counts as acceptance of 5.
            if (num("sequenceNumber") != tcs_seq_)
                return;
            tcs_deadline_ = 0;
            bool ok = name == "terminalCapabilitySetAck";
            tcs_acked_ = ok;
            if (stack.control_events.cmEvCallCapabilitiesResponse)
                stack.control_events.cmEvCallCapabilitiesResponse(
                    app, self, ok ? cmCapAccept : cmCapReject);
            check_connected();
        } else if (name == "openLogicalChannelAck") {
            Channel* ch = find_number(num("forwardLogicalChannelNumber"), true);
            // A repeated acknowledgement, or one for a channel already being closed, finds another
            // state than Dialtone and changes nothing.
            if (!ch || ch->state != cmChannelStateDialtone)
                return;
            int rev = num("reverseLogicalChannelParameters.reverseLogicalChannelNumber");
            if (ch->duplex && rev > 0) {
                // The remote chose this number for the direction it sends on. It is known only
                // now, so the receiving side of a duplex channel is registered here and not in
                // open_channel.
                ch->reverse_number = rev;
                mux_.set_rx_channel(rev, ch->al_config());
            }
            channel_hook(ch);
            set_channel_state(*ch, cmChannelStateConnected,
                ch->duplex ? cmChannelStateModeDuplex : cmChannelStateModeOn);
            check_connected();
        } else if (name == "openLogicalChannelReject") {
            Channel* ch = find_number(num("forwardLogicalChannelNumber"), true);
            if (!ch)
                return;
            channel_hook(ch);
            set_channel_state(
                *ch, cmChannelStateDisconnected, cmChannelStateModeDisconnectedRemote);
            channel_idle(*ch, cmChannelStateModeDisconnectedRemote);
            check_connected();
        } else if (name == "closeLogicalChannelAck") {
            // Only a channel whose close was requested here can match, so a stray acknowledgement
            // does not shut down one that is still open.
            Channel* ch = nullptr;
            for (auto& c : channels)
                if (!c->dead && c->outgoing && c->closing
                    && c->number == num("forwardLogicalChannelNumber"))
                    ch = c.get();
            if (ch) {
                channel_hook(ch);
                channel_idle(*ch, cmChannelStateModeDisconnectedLocal);
            }
        } else if (name == "multiplexEntrySendAck" || name == "multiplexEntrySendReject") {
            // An acknowledgement counts only while a table is pending, so one that comes after the
            // timeout is reported as not accepted. valid is read before the pending copy is
            // removed, because it depends on that copy holding descriptors.
            bool ok = name == "multiplexEntrySendAck" && pending_mes_ >= 0;
            bool valid = false;
            if (ok) {
                apply_mux_entries(pending_mes_, false);
                valid = t.first_child(pending_mes_) >= 0;
            }
            if (pending_mes_ >= 0)
                t.remove(pending_mes_);
            pending_mes_ = -1;
            mes_deadline_ = 0;
            if (stack.control_events.cmEvCallMultiplexEntryResponse)
                stack.control_events.cmEvCallMultiplexEntryResponse(app, self, ok, valid);
        } else if (name == "roundTripDelayResponse") {
            // A response that arrives after the timeout, or that carries another number, is
            // dropped so that it does not yield a wrong delay.
            if (!rtd_pending_ || num("sequenceNumber") != rtd_seq_)
                return;
            rtd_pending_ = false;
            if (stack.control_events.cmEvCallRoundTripDelay)
                stack.control_events.cmEvCallRoundTripDelay(
                    app, self, static_cast<RvInt32>(now() - rtd_start_));
        }
    } else if (kind == "command") {
        if (name == "endSessionCommand") {
            end_call(Rv3G324mCallStateModeDisconnectedUnknown);
        } else if (name == "miscellaneousCommand") {
            int lcn = num("logicalChannelNumber");
            Channel* ch = find_number(lcn, true);
            if (!ch || (!ch->duplex && !ch->outgoing))
                ch = ch ? ch : find_number(lcn, false);
            channel_hook(ch);
            int type = t.child(msg, F("type"));
            std::string what = chosen_name(t, type);
            // The size limit concerns the multiplexer as a whole, so it is applied before the test
            // for a known channel. The smaller value wins: with max_pdu at 160 a command for 100
            // gives 100, and one for 254 leaves 160.
            if (what == "maxH223MUXPDUsize") {
                int v = num("type.maxH223MUXPDUsize");
                mux_.set_max_payload(
                    static_cast<size_t>(std::min<int64_t>(v, static_cast<int64_t>(max_pdu))));
            }
            if (!ch)
                return;
            HCHAN h = reinterpret_cast<HCHAN>(ch);
            const cmChanEvent& ev = stack.channel_events;
            if (what == "videoFastUpdatePicture" && ev.cmEvChannelVideoFastUpdatePicture)
                ev.cmEvChannelVideoFastUpdatePicture(ch->app, h);
            else if (what == "videoFastUpdateGOB" && ev.cmEvChannelVideoFastUpdateGOB)
                ev.cmEvChannelVideoFastUpdateGOB(ch->app, h,
                    num("type.videoFastUpdateGOB.firstGOB"),
                    num("type.videoFastUpdateGOB.numberOfGOBs"));
            else if (what == "videoFastUpdateMB" && ev.cmEvChannelVideoFastUpdateMB)
                ev.cmEvChannelVideoFastUpdateMB(ch->app, h, num("type.videoFastUpdateMB.firstGOB"),
                    num("type.videoFastUpdateMB.firstMB"),
                    num("type.videoFastUpdateMB.numberOfMBs"));
            else if (what == "videoTemporalSpatialTradeOff" && ev.cmEvChannelTSTO)
                ev.cmEvChannelTSTO(ch->app, h, 1, num("type.videoTemporalSpatialTradeOff"));
        } else if (name == "h223MultiplexReconfiguration") {
            std::string mode = chosen_name(t, t.child(msg, F("h223ModeChange")));
            // The second values are codes for set_mux_level and not levels: "toLevel2" has code 3,
            // which that method maps to level 2. A mode outside the table changes nothing.
            static const std::pair<const char*, int> modes[] = {{"toLevel0", 0}, {"toLevel1", 1},
                {"toLevel2", 3}, {"toLevel2withOptionalHeader", 4}};
            for (auto& [n, code] : modes)
                if (mode == n)
                    (void)set_mux_level(code, 0);
        }
    } else if (kind == "indication") {
        if (name == "userInput") {
            if (stack.control_events.cmEvCallUserInput)
                stack.control_events.cmEvCallUserInput(app, self, msg);
        } else if (name == "miscellaneousIndication") {
            // The number may belong to either end; the channel the remote opened is preferred, and
            // one opened here is the second choice.
            Channel* ch = find_number(num("logicalChannelNumber"), false);
            if (!ch)
                ch = find_number(num("logicalChannelNumber"), true);
            channel_hook(ch);
            // The same hook also reports the command of this name. The argument after the handle
            // tells them apart, 0 for the indication and 1 for the command.
            if (ch && t.find(msg, "type.videoTemporalSpatialTradeOff") >= 0
                && stack.channel_events.cmEvChannelTSTO)
                stack.channel_events.cmEvChannelTSTO(ch->app, reinterpret_cast<HCHAN>(ch), 0,
                    num("type.videoTemporalSpatialTradeOff"));
        } else if (name == "h223SkewIndication") {
            Channel* a = find_number(num("logicalChannelNumber1"), false);
            Channel* b = find_number(num("logicalChannelNumber2"), false);
            if (a && b && stack.channel_events.cmEvChannelMaxSkew)
                stack.channel_events.cmEvChannelMaxSkew(a->app, reinterpret_cast<HCHAN>(a), b->app,
                    reinterpret_cast<HCHAN>(b), static_cast<RvUint32>(num("skew")));
        }
    }
}

void Call::on_sdu(int lcn, std::span<const uint8_t> sdu, bool ok, int seq)
{
    if (destroyed)
        return;
    // Channel 0 carries the control frames, which go to the control channel and from there to
    // on_control as whole PDUs. Everything else is media and is delivered only while its channel
    // is Connected. Damaged media SDUs are delivered too, marked by the last argument of the hook.
    if (lcn == 0) {
        if (control_)
            control_->on_frame(sdu);
        return;
    }
    Channel* ch = find_rx(lcn);
    if (!ch || ch->state != cmChannelStateConnected)
        return;
    if (stack.call_events.Rv3G324mEvMediaCallLogicalChannelReceivedDataExt)
        stack.call_events.Rv3G324mEvMediaCallLogicalChannelReceivedDataExt(app,
            reinterpret_cast<HCALL>(this), ch->app, reinterpret_cast<HCHAN>(ch),
            const_cast<uint8_t*>(sdu.data()), static_cast<RvUint32>(sdu.size()), seq, !ok);
}

RvStatus Call::send_data(Channel& ch, uint8_t* buffer, uint16_t size)
{
    int lcn = ch.tx_lcn();
    if (!opened_ || idle() || lcn <= 0 || ch.state != cmChannelStateConnected)
        return RV_ERROR_ILLEGAL_ACTION;
    // The tag ties the queued SDU to the application's buffer. When on_sent reports the tag, send
    // looks the buffer up and hands it back through the release hook. If the multiplexer refuses
    // the SDU, the record is dropped, so a refused buffer is not released that way.
    uint64_t tag = next_tag++;
    send_buffers[tag] = {buffer, size};
    if (!mux_.send_sdu(lcn, std::span<const uint8_t>(buffer, size), tag)) {
        send_buffers.erase(tag);
        return -2;
    }
    return RV_OK;
}

void Call::clear_data(Channel& ch)
{
    if (ch.tx_lcn() > 0)
        mux_.clear_queue(ch.tx_lcn());
}

// Only notes what was sent. The release hooks wait until produce has returned, so the application
// can queue new data from a hook without re-entering the multiplexer halfway through its work.
void Call::on_sent(int lcn, uint64_t tag) { released.push_back({find_tx(lcn), tag}); }

// ---- Data path and timers ---------------------------------------------------------------------

void Call::send(uint8_t* buffer, uint32_t& size)
{
    if (!opened_ || idle()) {
        size = 0;
        return;
    }
    // Timers run first, so control frames that fall due now are queued in time for the output
    // produced below.
    tick();
    flush();
    mux_.produce(buffer, size);
    std::vector<std::pair<Channel*, uint64_t>> done;
    // The list is swapped out because a release hook may lead to further entries in released,
    // which would upset a loop over it.
    done.swap(released);
    for (auto& [ch, tag] : done) {
        auto it = send_buffers.find(tag);
        if (it == send_buffers.end())
            continue;
        auto [ptr, len] = it->second;
        // The record is erased before the hook runs, so the application may queue the same buffer
        // again at once under a new tag.
        send_buffers.erase(it);
        if (stack.call_events.Rv3G324mEvCallLogicalChannelReleaseSendBuffer)
            stack.call_events.Rv3G324mEvCallLogicalChannelReleaseSendBuffer(app,
                reinterpret_cast<HCALL>(this), ch ? ch->app : nullptr, reinterpret_cast<HCHAN>(ch),
                ptr, len);
    }
}

void Call::receive(const uint8_t* data, size_t size)
{
    if (!opened_ || idle())
        return;
    mux_.receive(std::span<const uint8_t>(data, size));
    // The state is negative until the multiplexer has synchronised, so this block runs when that
    // first happens. If the remote frames at level 1 and this end at 2, both continue at 1. The
    // state hook may end the call, hence the test before the H.245 procedures start.
    if (call_state_ < 0 && mux_.synchronized_level() >= 0) {
        int level = mux_.synchronized_level();
        if (level < mux_.level())
            mux_.set_level(level); // the remote cannot go higher: follow it down
        set_state(
            Rv3G324mCallStateSynchronized, Rv3G324mCallStateModeSynchronizedMuxLevel0 + level);
        if (!idle())
            start_h245();
    }
    // The flag keeps the loss from being reported again with each further block of received data.
    // The call itself goes on until something else ends it.
    if (mux_.lost_sync() && !lost_sync_reported_ && call_state_ >= 0 && !idle()) {
        lost_sync_reported_ = true;
        set_state(Rv3G324mCallStateLostSynch, Rv3G324mCallStateModeDisconnectedUnSynchronized);
    }
    tick();
}

void Call::end_call(int mode)
{
    if (idle())
        return;
    dropping_ = false;
    // Channels go idle before the call does, so the application gets their events while the call
    // still counts as active.
    for (auto& ch : channels)
        if (!ch->dead && ch->state >= 0 && ch->state != cmChannelStateIdle)
            channel_idle(*ch, cmChannelStateModeDisconnectedLocal);
    set_state(Rv3G324mCallStateDisconnected, mode);
    set_state(Rv3G324mCallStateIdle, mode);
    // set_state does nothing once a hook has destroyed the call, so the state is also written
    // directly and ends as Idle in that case too.
    call_state_ = Rv3G324mCallStateIdle;
}

RvStatus Call::drop()
{
    if (idle())
        return RV_OK;
    // Before synchronisation there is no remote to tell, so the call ends at once. Later,
    // endSessionCommand is sent and the call lives on until tick sees it delivered or 2000 ms have
    // passed, which means the application has to keep the call running after drop returns. A
    // second drop in that time changes nothing.
    if (!opened_ || call_state_ < 0 || dropping_) {
        if (!dropping_)
            end_call(Rv3G324mCallStateModeDisconnectedLocal);
        return RV_OK;
    }
    int root = new_message("command");
    stack.tree.make(root, "command.endSessionCommand.disconnect");
    (void)send_message(root);
    flush();
    dropping_ = true;
    drop_deadline_ = now() + 2000;
    return RV_OK;
}

RvStatus Call::disconnected()
{
    // Ends the call at once, without the endSessionCommand that drop sends and waits for.
    end_call(Rv3G324mCallStateModeDisconnectedLocal);
    return RV_OK;
}

void Call::tick()
{
    if (!opened_ || idle())
        return;
    int64_t t = now();
    if (control_)
        control_->tick(t);
    flush();
    // The drop is complete when the control channel has nothing unacknowledged and its queue in
    // the multiplexer is empty. This test stands before the one for a failed control channel, so a
    // call that is finished dropping ends with the local mode and not with the unknown one.
    if (dropping_
        && ((control_ && control_->outstanding() == 0 && mux_.queued(0) == 0)
            || t >= drop_deadline_)) {
        end_call(Rv3G324mCallStateModeDisconnectedLocal);
        return;
    }
    // A timeout of 0 turns this limit off, and the call then waits for synchronisation without
    // end.
    if (call_state_ < 0 && sync_timeout_ms > 0 && t - open_time_ >= sync_timeout_ms) {
        end_call(Rv3G324mCallStateModeDisconnectedUnSynchronized);
        return;
    }
    if (control_ && control_->failed()) {
        end_call(Rv3G324mCallStateModeDisconnectedUnknown);
        return;
    }
    HCALL self = reinterpret_cast<HCALL>(this);
    // A deadline of 0 means that no timer is running. The expiries from here on are reported
    // through their own events and leave the call open.
    if (msd_deadline_ && t >= msd_deadline_ && !msd_reported_)
        msd_failed();
    if (tcs_deadline_ && t >= tcs_deadline_ && !tcs_acked_) {
        tcs_deadline_ = 0;
        if (stack.control_events.cmEvCallCapabilitiesResponse)
            stack.control_events.cmEvCallCapabilitiesResponse(app, self, cmCapTimeout);
    }
    // The pending table is discarded together with the timer, so the transmitter keeps its old
    // entries.
    if (mes_deadline_ && t >= mes_deadline_) {
        mes_deadline_ = 0;
        if (pending_mes_ >= 0)
            stack.tree.remove(pending_mes_);
        pending_mes_ = -1;
        if (stack.control_events.cmEvCallMultiplexEntryResponse)
            stack.control_events.cmEvCallMultiplexEntryResponse(app, self, 0, 0);
    }
    if (rtd_pending_ && t >= rtd_deadline_) {
        rtd_pending_ = false;
        // A delay of -1 tells the application that no response came in time.
        if (stack.control_events.cmEvCallRoundTripDelay)
            stack.control_events.cmEvCallRoundTripDelay(app, self, -1);
    }
    // One deadline serves both opening and closing. A channel still in Dialtone, or one whose
    // close was not acknowledged, goes idle. A channel that connected in time still has the old
    // value, which is simply cleared; close_channel sets a new one.
    for (auto& ch : channels) {
        if (ch->dead || !ch->outgoing || ch->deadline == 0 || t < ch->deadline)
            continue;
        if (ch->state == cmChannelStateDialtone
            || (ch->closing && ch->state != cmChannelStateIdle)) {
            ch->deadline = 0;
            channel_idle(*ch, cmChannelStateModeDisconnectedLocal);
        } else if (ch->state == cmChannelStateConnected) {
            ch->deadline = 0;
        }
    }
    flush();
}

// The place where dead channels are really freed. Elsewhere they are only marked, because hooks,
// loops and callers up the stack may still hold a reference. It must therefore not run while such
// a reference is in use. The nodes copied for the channel go with it.
void Call::sweep()
{
    if (destroyed)
        return;
    for (auto it = channels.begin(); it != channels.end();) {
        Channel& ch = **it;
        if (!ch.dead) {
            ++it;
            continue;
        }
        for (int node : {ch.forward_type, ch.reverse_type, ch.request})
            if (node >= 0)
                stack.tree.remove(node);
        it = channels.erase(it);
    }
}

} // namespace h324m
