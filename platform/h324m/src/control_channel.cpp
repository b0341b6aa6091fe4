// SRP family of the control channel. Commands: header, sequence number, CCSRL octet (0xff on
// the last segment of an SDU), payload, CRC-32 sent least significant octet first. Responses:
// SRP (0xfb, no number), NSRP (0xf7) and WNSRP (0xf3) with the number answered. One frame is
// in flight with SRP/NSRP, up to the window with WNSRP; a terminal whose frames are never
// answered in WNSRP falls back to NSRP, as does one whose peer sends SRP commands.
#include "control_channel.h"

#include <algorithm>

#include "h223_mux.h"
#include "zjx/base/byte_order.h"

namespace h324m {

namespace {

void put_crc(std::vector<uint8_t>& f)
{
    uint32_t crc = crc32_srp(f);
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

bool crc_ok(std::span<const uint8_t> f)
{
    if (f.size() < 5)
        return false;
    size_t n = f.size() - 4;
    uint32_t got = zjx::load_le32(f.data() + n);
    return crc32_srp(f.first(n)) == got;
}

} // namespace

void ControlChannel::send(std::span<const uint8_t> pdu)
{
    size_t pos = 0;
    do {
        size_t n = std::min(config_.segment, pdu.size() - pos);
        Pending p;
        p.seq = next_seq_++;
        p.body.push_back(pos + n >= pdu.size() ? 0xff : 0x00);
        p.body.insert(p.body.end(), pdu.begin() + static_cast<long>(pos),
            pdu.begin() + static_cast<long>(pos + n));
        waiting_.push_back(std::move(p));
        pos += n;
    } while (pos < pdu.size());
    tick(last_now_);
}

std::vector<uint8_t> ControlChannel::command_frame(const Pending& p) const
{
    // Header and body written into their places, with room for the CRC.
    std::vector<uint8_t> f(2 + p.body.size());
    f.reserve(f.size() + 4);
    f[0] = wnsrp_ ? kWnsrpCommand : kSrpCommand;
    f[1] = p.seq;
    std::copy(p.body.begin(), p.body.end(), f.begin() + 2);
    put_crc(f);
    return f;
}

void ControlChannel::transmit(Pending& p, int64_t now_ms)
{
    if (p.tries > 0)
        ++retransmissions_;
    ++p.tries;
    p.due = now_ms + (wnsrp_ ? config_.nsrp_timer_ms : config_.srp_timer_ms);
    std::vector<uint8_t> f = command_frame(p);
    for (int i = 0; i < 1 + config_.extra_copies; ++i)
        out_(f);
}

void ControlChannel::tick(int64_t now_ms)
{
    last_now_ = now_ms;
    if (failed_)
        return;
    for (Pending& p : in_flight_) {
        if (now_ms < p.due)
            continue;
        if (p.tries > config_.n400) {
            failed_ = true;
            return;
        }
        // A slow answer is no proof that the remote lacks WNSRP (its own SRP commands are):
        // only a long silence makes this side give the window up.
        if (wnsrp_ && !wnsrp_confirmed_ && ++wnsrp_unanswered_ >= std::max(3, config_.n400 / 3)) {
            // The remote does not answer windowed frames: go on one frame at a time.
            wnsrp_ = false;
            while (in_flight_.size() > 1) {
                waiting_.push_front(std::move(in_flight_.back()));
                in_flight_.pop_back();
            }
        }
        transmit(p, now_ms);
    }
    size_t window = wnsrp_ ? static_cast<size_t>(std::max(1, config_.window)) : 1;
    while (!waiting_.empty() && in_flight_.size() < window) {
        in_flight_.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
        transmit(in_flight_.back(), now_ms);
    }
}

void ControlChannel::respond(uint8_t header, uint8_t seq)
{
    std::vector<uint8_t> f{header};
    if (header != kSrpResponse)
        f.push_back(seq);
    put_crc(f);
    out_(f);
}

void ControlChannel::accept(uint8_t seq, std::span<const uint8_t> body)
{
    // In order only: a repeat of an older frame is answered again but not delivered, a
    // frame ahead of the expected one waits for the gap to fill.
    uint8_t ahead = static_cast<uint8_t>(seq - expected_);
    if (ahead >= 128)
        return;
    if (ahead > 0) {
        if (early_.size() < 32)
            early_[seq].assign(body.begin(), body.end());
        return;
    }
    std::vector<uint8_t> current(body.begin(), body.end());
    for (;;) {
        ++expected_;
        if (!current.empty()) {
            bool last = current[0] == 0xff;
            reassembly_.insert(reassembly_.end(), current.begin() + 1, current.end());
            if (reassembly_.size() > 65536)
                reassembly_.clear();
            if (last) {
                std::vector<uint8_t> sdu;
                sdu.swap(reassembly_);
                in_(std::move(sdu));
            }
        }
        auto it = early_.find(expected_);
        if (it == early_.end())
            break;
        current = std::move(it->second);
        early_.erase(it);
    }
}

void ControlChannel::on_frame(std::span<const uint8_t> f)
{
    if (!crc_ok(f))
        return;
    uint8_t header = f[0];
    std::span<const uint8_t> rest = f.subspan(1, f.size() - 5);
    switch (header) {
    case kSrpCommand:
    case kWnsrpCommand: {
        if (rest.size() < 2)
            return;
        if (header == kWnsrpCommand && !config_.wnsrp)
            return; // a terminal without WNSRP ignores windowed frames
        if (header == kSrpCommand && wnsrp_ && !wnsrp_confirmed_) {
            wnsrp_ = false; // the remote speaks SRP/NSRP only
            while (in_flight_.size() > 1) {
                waiting_.push_front(std::move(in_flight_.back()));
                in_flight_.pop_back();
            }
        }
        uint8_t seq = rest[0];
        respond(header == kWnsrpCommand ? kWnsrpResponse : kNsrpResponse, seq);
        accept(seq, rest.subspan(1));
        break;
    }
    case kSrpResponse:
        if (!in_flight_.empty() && !wnsrp_)
            in_flight_.pop_front();
        break;
    case kNsrpResponse:
    case kWnsrpResponse: {
        if (rest.empty())
            return;
        if (header == kWnsrpResponse)
            wnsrp_confirmed_ = true;
        auto it = std::find_if(in_flight_.begin(), in_flight_.end(),
            [&](const Pending& p) { return p.seq == rest[0]; });
        if (it != in_flight_.end())
            in_flight_.erase(it);
        break;
    }
    default:
        return;
    }
    tick(last_now_);
}

} // namespace h324m
