// Event subscriptions over the control point's bounded exchanges, and the listener that takes the
// devices' NOTIFY messages: one thread polling every connection, each held to its header, body
// and time limits, answering 200 for a subscription it keeps and 412 for any other; a second
// thread renews the subscriptions and sends the unsubscriptions, so no caller waits on them.
#include "upnpcp_gena.h"

#include "mbm_debug.h"
#include "upnp_web_server.h"
#include "upnp_xml.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs two threads for event subscriptions: one polls the listening socket and its connections,
// the other sends renewals and unsubscriptions. subscribe does its HTTP exchange on the calling
// thread and then records the SID. A NOTIFY is collected by read_from, parsed by
// upnpcp_gena_parse_notify, checked against the recorded SIDs in settle and handed to the deliver
// function. It can arrive before the SUBSCRIBE answer has been handled, so it may be parked while
// a subscription is in progress. upnpcp_gena_start has to come first and upnpcp_gena_stop ends
// both threads; each upnpcp_gena_released gives back one place under the limit of queued events.
const upnpcp_gena_limits upnpcp_gena_default_limits
    = {16 * 1024, 204800, 10000, 5000, 32, 4, 2000, 64, 2000};

namespace {

using Ms = std::chrono::milliseconds;
using TimePoint = zjx::Clock::time_point;

// Bounds what unsubscribe may queue while the sending thread is busy with a slow device. stop adds
// to the same queue without this limit and relies on its time bound instead.
constexpr size_t kMaxUnsubscribes = 64;
constexpr int kFarewellMs = 3000; // protocol time the UNSUBSCRIBEs at stop may take in all

// Strips spaces and tabs at both ends. Once a first kept character exists, find_last_not_of must
// succeed too, so the length cannot underflow: for " 42 " first is 1, the last is 2, and the
// result is the 2 characters "42".
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "Second-N" (N seconds) or "Second-infinite" (0); -1 for anything else.
int parse_timeout(const char* text)
{
    if (strncasecmp(text, "Second-", 7) != 0)
        return -1;
    const char* digits = text + 7;
    if (strcasecmp(digits, "infinite") == 0)
        return 0;
    // strtoull itself would accept leading blanks and a sign, so the first character has to be a
    // digit: "Second--5" is refused here.
    if (*digits < '0' || *digits > '9')
        return -1;
    char* stop = nullptr;
    errno = 0;
    const unsigned long long seconds = std::strtoull(digits, &stop, 10);
    // Rejects overflow and trailing text. "Second-1800" gives 1800, while "Second-100000" is cut
    // to 86400 below.
    if (errno != 0 || *stop != '\0')
        return -1;
    // A grant past a day is held to a day: renewals stay within reach of the controller's life.
    return static_cast<int>(std::min<unsigned long long>(seconds, 86400));
}

// Accepts digits only, with no sign or blanks, and writes the result only on success. limit must
// be at least 9, or the subtraction of a digit from it would wrap.
bool parse_decimal(const std::string& text, uint64_t limit, uint64_t* out)
{
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so value never overflows. With limit 4294967295 and value
        // 429496729, a last digit 5 passes because 4294967290 / 10 is 429496729; a last digit 6
        // fails because 4294967289 / 10 is 429496728.
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// Decodes a chunked body from `data` (what follows the headers): 0 with the body,
// UPNPCP_GENA_MORE, or 400 / 413.
int decode_chunked(const char* data, size_t size, size_t max_body, std::string* body)
{
    // Decoding starts again from the first chunk on each call, so the body is cleared and no state
    // is kept between reads. For "5\r\nhello\r\n0\r\n\r\n" the position goes 0, 3, 10, 13, and the
    // empty line at 13 ends the body.
    size_t at = 0;
    body->clear();
    for (;;) {
        const char* eol = static_cast<const char*>(memmem(data + at, size - at, "\r\n", 2));
        // The size line may still be on its way, so more input is asked for, unless over 256 bytes
        // have already come without a line end.
        if (eol == nullptr)
            return size - at > 256 ? 400 : UPNPCP_GENA_MORE;
        const std::string line(data + at, eol);
        if (line.size() > 256)
            return 400;
        char* stop = nullptr;
        errno = 0;
        const unsigned long long chunk = std::strtoull(line.c_str(), &stop, 16);
        // A size may be followed by an extension or a blank, which are ignored; a line without a
        // hex number is refused.
        if (errno != 0 || stop == line.c_str() || (*stop != '\0' && *stop != ';' && *stop != ' '))
            return 400;
        at = static_cast<size_t>(eol - data) + 2;
        if (chunk == 0)
            break;
        // The body never exceeds max_body, so the subtraction cannot wrap. Checking here, before
        // the data has arrived, refuses a huge chunk at once and keeps chunk + 2 below from
        // overflowing.
        if (chunk > max_body - body->size())
            return 413;
        // The 2 is the line end that closes each chunk; it has to be there before the chunk is
        // taken.
        if (size - at < chunk + 2)
            return UPNPCP_GENA_MORE;
        if (std::memcmp(data + at + chunk, "\r\n", 2) != 0)
            return 400;
        body->append(data + at, chunk);
        at += chunk + 2;
    }
    // Trailers up to the blank line.
    for (;;) {
        const char* eol = static_cast<const char*>(memmem(data + at, size - at, "\r\n", 2));
        // The 1024 limits one unfinished trailer line. The total is limited by the buffer cap in
        // read_from.
        if (eol == nullptr)
            return size - at > 1024 ? 400 : UPNPCP_GENA_MORE;
        const size_t length = static_cast<size_t>(eol - (data + at));
        at += length + 2;
        if (length == 0)
            return 0;
    }
}

} // namespace

int upnpcp_gena_read_grant(
    const upnpcp_http_answer* answer, int asked, char* sid, size_t sid_size, int* granted)
{
    if (answer == nullptr || sid == nullptr || sid_size == 0 || granted == nullptr)
        return UPNPCP_HTTP_E_ARGUMENT;
    if (answer->status != 200)
        return UPNPCP_HTTP_E_STATUS;
    const size_t length = strnlen(answer->sid, sizeof(answer->sid));
    // A length equal to the whole field means that no terminator was found in it. A SID that just
    // fills sid is refused as well, because the terminator needs a place.
    if (length == 0 || length >= sid_size || length == sizeof(answer->sid))
        return UPNPCP_HTTP_E_MALFORMED;
    // The SID is later written into request headers, where a blank or line break would change the
    // meaning of the header.
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(answer->sid[i]) <= ' ')
            return UPNPCP_HTTP_E_MALFORMED;
    // A device that names no timeout is taken to have granted what was asked.
    int seconds = asked;
    if (answer->timeout[0] != '\0') {
        seconds = parse_timeout(answer->timeout);
        if (seconds < 0)
            return UPNPCP_HTTP_E_MALFORMED;
    }
    // sid and granted are written only after every check has passed, so a refused answer leaves
    // the caller's values alone.
    std::memcpy(sid, answer->sid, length);
    sid[length] = '\0';
    *granted = seconds;
    return UPNPCP_HTTP_OK;
}

// Returns 0 for a whole request, UPNPCP_GENA_MORE if bytes are still to come, or else the HTTP
// status to refuse it with. It keeps no state, so the caller passes everything received so far
// each time. sid and seq are set only on 0; body may be written earlier.
int upnpcp_gena_parse_notify(
    const char* data, size_t size, size_t max_header, size_t max_body, upnpcp_gena_notify* out)
{
    if (data == nullptr || out == nullptr)
        return 400;
    const char* end = static_cast<const char*>(memmem(data, size, "\r\n\r\n", 4));
    // Until the blank line arrives the head may still grow, but not past max_header.
    if (end == nullptr)
        return size > max_header ? 431 : UPNPCP_GENA_MORE;
    const size_t head_size = static_cast<size_t>(end - data) + 4;
    if (head_size > max_header)
        return 431;
    // Drops the blank line but keeps the line end of the last header. Each line therefore ends in
    // "\r\n", and the find calls below always succeed.
    const std::string head(data, head_size - 2);
    size_t eol = head.find("\r\n");
    const std::string request_line = head.substr(0, eol);
    const size_t space = request_line.find(' ');
    if (space == std::string::npos || space == 0)
        return 400;
    if (request_line.compare(0, space, "NOTIFY") != 0)
        return 405;
    // A target must stand between method and version. For "NOTIFY HTTP/1.1" both positions are 6,
    // so the line is refused.
    const size_t version = request_line.rfind(" HTTP/1.");
    if (version == std::string::npos || version <= space)
        return 400;

    std::string nt, nts, sid, seq;
    bool have_nt = false, have_nts = false, have_seq = false, chunked = false;
    bool have_length = false;
    uint64_t declared = 0;
    // at always points to the start of a line. A request without headers ends at once, because at
    // then equals head.size(), and is refused by the NT and NTS check.
    for (size_t at = eol + 2; at < head.size();) {
        eol = head.find("\r\n", at);
        const std::string line = head.substr(at, eol - at);
        at = eol + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return 400;
        const std::string name = line.substr(0, colon);
        const std::string value = trimmed(line.substr(colon + 1));
        if (strcasecmp(name.c_str(), "NT") == 0) {
            nt = value, have_nt = true;
        } else if (strcasecmp(name.c_str(), "NTS") == 0) {
            nts = value, have_nts = true;
        } else if (strcasecmp(name.c_str(), "SID") == 0) {
            sid = value;
        } else if (strcasecmp(name.c_str(), "SEQ") == 0) {
            seq = value, have_seq = true;
        } else if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            uint64_t length = 0;
            // A repeated Content-Length is accepted only if it gives the same number, since two
            // values would leave the end of the body unclear.
            if (!parse_decimal(value, UINT64_MAX, &length) || (have_length && length != declared))
                return 400;
            declared = length, have_length = true;
        } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
            if (strcasecmp(value.c_str(), "chunked") != 0)
                return 400;
            chunked = true;
        }
    }
    // The order decides the status: missing NT or NTS is 400, wrong values or an unusable SID are
    // 412, and only then is SEQ looked at.
    if (!have_nt || !have_nts)
        return 400;
    // The bound of 256 matches the SID buffers, which need one byte for the terminator.
    if (nt != "upnp:event" || nts != "upnp:propchange" || sid.empty() || sid.size() >= 256)
        return 412;
    uint64_t key = 0;
    // Limited to 32 bits, so the cast to uint32_t at the end loses nothing.
    if (!have_seq || !parse_decimal(seq, UINT32_MAX, &key))
        return 400;

    const char* body = data + head_size;
    const size_t available = size - head_size;
    // With chunked encoding the chunks decide where the body ends, and a Content-Length is
    // ignored.
    if (chunked) {
        const int rc = decode_chunked(body, available, max_body, &out->body);
        if (rc != 0)
            return rc;
    } else {
        // Without a length the body would run to a close that the answer must come before.
        if (!have_length)
            return 400;
        // Refused on the declared size, before that much has been received. With 10 declared and 4
        // bytes present the next test asks for more; bytes beyond the declared length are not
        // used.
        if (declared > max_body)
            return 413;
        if (available < declared)
            return UPNPCP_GENA_MORE;
        out->body.assign(body, static_cast<size_t>(declared));
    }
    out->sid = sid;
    out->seq = static_cast<uint32_t>(key);
    return 0;
}

namespace {

// One entry per SID. The event URL is kept because renewals and the UNSUBSCRIBE go to the same
// address as the first request.
struct Subscription {
    std::string url;
    int granted = 0; // seconds; 0 never expires
    // Has no effect while granted is 0, since keep_loop passes over such entries.
    TimePoint renew_at;
};

// One accepted socket, owned by the listener thread's list; erasing the entry closes it. A
// connection is either collecting its request in buffer or parked with a parsed notify.
struct Connection {
    zjx::unique_fd fd;
    std::string peer;
    std::string buffer;
    // Set once on accept and never moved, so it bounds the whole exchange and the time to send a
    // request. last moves with every read and bounds silence.
    TimePoint start;
    TimePoint last;
    bool parked = false;
    TimePoint park_until;
    upnpcp_gena_notify notify;
};

// A grant of 1800 seconds gives 900000 ms, so renewal is due after 15 minutes. A grant of 1 would
// give 500 ms and is raised to 1000.
TimePoint renewal_time(int granted)
{
    // Half the time granted, at least a second: a device granting nothing is not renewed in a
    // loop.
    const int64_t ms = std::max<int64_t>(1000, static_cast<int64_t>(granted) * 500);
    return zjx::now() + Ms(ms);
}

// Holds the subscription table, the queue of unsubscriptions and the two threads. mutex_ covers
// the state shared between threads and is released during HTTP exchanges and deliver_. Connections
// need no lock, because they exist only inside listen_loop. deliver_, limits_ and the descriptors
// are set before the threads start.
class Gena {
public:
    int start(const char* ip, upnpcp_gena_deliver_fn deliver, const upnpcp_gena_limits& limits)
    {
        // Held until start returns. The keeper thread takes the same lock first, so it cannot see
        // a half-set state.
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ || ip == nullptr || deliver == nullptr)
            return -1;
        unsigned short bound = 0;
        // Port 0 is requested and the port in use comes back in bound; it goes into the callback
        // URL given to devices.
        listener_.reset(upnp_open_listener(0, &bound));
        // The wake pipe must not block, because listen_loop reads it until it is empty. Any
        // failure closes whatever was opened, so a later start begins from nothing.
        if (listener_ < 0 || !open_pipe(wake_, O_CLOEXEC | O_NONBLOCK)
            || !open_pipe(cancel_, O_CLOEXEC)) {
            close_all();
            return -1;
        }
        port_ = bound;
        queued_ = 0;
        ip_ = ip;
        deliver_ = deliver;
        limits_ = limits;
        running_ = true;
        listener_thread_ = std::thread([this] { listen_loop(); });
        keeper_thread_ = std::thread([this] { keep_loop(); });
        return 0;
    }

    void stop()
    {
        {
            // The kept subscriptions are ended at their devices first, all within a bound.
            std::unique_lock<std::mutex> lock(mutex_);
            if (!running_)
                return;
            // running_ stays true during this phase, because keep_loop sends the queued requests
            // only while it is set. The table is cleared so that no renewal is started in between.
            for (const auto& [sid, subscription] : subscriptions_)
                unsubscribes_.emplace_back(sid, subscription.url);
            subscriptions_.clear();
            leave_by_ = zjx::now() + Ms(kFarewellMs);
            changed_.notify_all();
            (void)changed_.wait_for(lock, zjx::real_wait(Ms(kFarewellMs)),
                [this] { return unsubscribes_.empty() && !unsubscribing_; });
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set before the wake byte is written, so listen_loop finds it false when it wakes.
            // The cancel byte is not read back by this class, so it stays readable for every
            // exchange that was given the descriptor.
            running_ = false;
            (void)!write(cancel_[1], "x", 1);
            (void)!write(wake_[1], "x", 1);
        }
        changed_.notify_all();
        // Joined without holding mutex_, since both threads need it to finish.
        listener_thread_.join();
        keeper_thread_.join();
        std::unique_lock<std::mutex> lock(mutex_);
        // Exchanges of other threads see the cancel descriptor; its number stays theirs until
        // they are out.
        changed_.wait(lock, [this] { return exchanges_ == 0; });
        subscriptions_.clear();
        unsubscribes_.clear();
        leave_by_ = TimePoint();
        close_all();
    }

    int set_address(const char* ip)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_ || ip == nullptr)
            return -1;
        // Used for subscriptions made from now on; existing ones keep the callback address they
        // were made with.
        ip_ = ip;
        return 0;
    }

    int callback_url(char* out, size_t size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_ || out == nullptr)
            return -1;
        // snprintf returns the length it needed, so a result of size or more means that the URL
        // was cut and is reported as failure.
        const int n = std::snprintf(out, size, "http://%s:%d/", ip_.c_str(), port_);
        return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
    }

    int subscribe(const char* url, int timeout, char* sid, size_t sid_size, int* granted)
    {
        if (url == nullptr || sid == nullptr || sid_size == 0 || granted == nullptr)
            return UPNPCP_HTTP_E_ARGUMENT;
        char callback[96];
        int cancel = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_)
                return UPNPCP_HTTP_E_CANCELLED;
            std::snprintf(callback, sizeof(callback), "http://%s:%d/", ip_.c_str(), port_);
            cancel = cancel_[0].get();
            // Counted before the request leaves: the device may send its first event before its
            // answer is processed, and settle parks such an event only while this is above zero.
            // exchanges_ makes stop wait before closing the cancel pipe.
            ++subscribing_;
            ++exchanges_;
        }
        const std::string headers = std::string("CALLBACK: <") + callback
            + ">\r\nNT: upnp:event\r\nTIMEOUT: Second-" + std::to_string(timeout) + "\r\n";
        upnpcp_http_answer answer{};
        int rc = upnpcp_http_exchange("SUBSCRIBE", url, headers.c_str(), nullptr, 0,
            &upnpcp_http_default_limits, &answer, cancel);
        if (rc == UPNPCP_HTTP_OK) {
            // The SID is copied out here, so the answer can be freed right after.
            rc = upnpcp_gena_read_grant(&answer, timeout, sid, sid_size, granted);
            upnpcp_http_answer_free(&answer);
        }
        {
            // Lowering subscribing_ and adding the record happen under one lock. Otherwise a
            // parked NOTIFY could see no subscription in progress and no record, and be answered
            // 412.
            std::lock_guard<std::mutex> lock(mutex_);
            --subscribing_;
            --exchanges_;
            if (rc == UPNPCP_HTTP_OK && running_)
                subscriptions_[sid] = Subscription{url, *granted, renewal_time(*granted)};
            if (running_)
                (void)!write(wake_[1], "x", 1); // parked NOTIFYs look again
        }
        // Wakes the keeper, which may now have an earlier renewal to wait for, and a stop waiting
        // for exchanges_ to reach 0.
        changed_.notify_all();
        if (rc != UPNPCP_HTTP_OK)
            mbmDBGPRN_printf(0, 3, "subscribe %s: %s\n", url, upnpcp_http_error_text(rc));
        return rc;
    }

    int renew(const char* sid, int timeout, int* granted)
    {
        if (sid == nullptr || granted == nullptr)
            return UPNPCP_HTTP_E_ARGUMENT;
        // The URL is copied because the record may be removed while the lock is released. It is
        // looked up again after the exchange for the same reason.
        std::string url;
        int cancel = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = subscriptions_.find(sid);
            if (!running_ || found == subscriptions_.end())
                return UPNPCP_HTTP_E_ARGUMENT;
            url = found->second.url;
            cancel = cancel_[0].get();
            ++exchanges_;
        }
        const std::string headers = std::string("SID: ") + sid + "\r\nTIMEOUT: Second-"
            + std::to_string(timeout > 0 ? timeout : 1800) + "\r\n";
        upnpcp_http_answer answer{};
        int rc = upnpcp_http_exchange("SUBSCRIBE", url.c_str(), headers.c_str(), nullptr, 0,
            &upnpcp_http_default_limits, &answer, cancel);
        char same[256];
        if (rc == UPNPCP_HTTP_OK) {
            // A renewal answer without a SID is taken as the same subscription.
            if (answer.sid[0] == '\0')
                std::snprintf(answer.sid, sizeof(answer.sid), "%s", sid);
            rc = upnpcp_gena_read_grant(&answer, timeout, same, sizeof(same), granted);
            // A renewal has to confirm the same SID, as the table and the callers go on using the
            // old one; a different SID counts as a failed renewal.
            if (rc == UPNPCP_HTTP_OK && std::strcmp(same, sid) != 0)
                rc = UPNPCP_HTTP_E_MALFORMED;
            upnpcp_http_answer_free(&answer);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        --exchanges_;
        auto found = subscriptions_.find(sid);
        if (found != subscriptions_.end()) {
            // A cancelled exchange matches neither branch, because it says nothing about the
            // device, so the record stays.
            if (rc == UPNPCP_HTTP_OK) {
                found->second.granted = *granted;
                found->second.renew_at = renewal_time(*granted);
            } else if (rc != UPNPCP_HTTP_E_CANCELLED) {
                // Refused or unanswered: the device is taken to have dropped it.
                subscriptions_.erase(found);
                mbmDBGPRN_printf(0, 3, "renewal of %s: %s\n", sid, upnpcp_http_error_text(rc));
            }
        }
        lock.unlock();
        changed_.notify_all();
        return rc;
    }

    int unsubscribe(const char* sid)
    {
        if (sid == nullptr)
            return -2;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = subscriptions_.find(sid);
            if (!running_ || found == subscriptions_.end())
                return -1;
            const std::string url = found->second.url;
            // The record goes first, even if the queue turns out to be full. From here on events
            // with this SID find no subscription. 0 means queued, not confirmed by the device.
            subscriptions_.erase(found);
            if (unsubscribes_.size() >= kMaxUnsubscribes)
                return -1; // the device lets it expire
            unsubscribes_.emplace_back(sid, url);
        }
        changed_.notify_all();
        return 0;
    }

    void forget(const char* sid)
    {
        if (sid == nullptr)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        // No notice to the keeper is needed: at worst it wakes at the old renewal time and works
        // out the next one.
        subscriptions_.erase(sid);
    }

    bool known(const char* sid)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Null is tested first, since building the std::string key from a null pointer is
        // undefined.
        return sid != nullptr && subscriptions_.count(sid) != 0;
    }

private:
    static bool open_pipe(zjx::unique_fd (&ends)[2], int flags)
    {
        int fds[2];
        if (pipe2(fds, flags) != 0)
            return false;
        ends[0].reset(fds[0]);
        ends[1].reset(fds[1]);
        return true;
    }

    void close_all()
    {
        for (zjx::unique_fd* fd : {&listener_, &wake_[0], &wake_[1], &cancel_[0], &cancel_[1]})
            fd->reset();
    }

    // ---- renewals and unsubscriptions ----

    void keep_loop()
    {
        // Held except during an exchange or a wait. After each exchange the loop starts over,
        // because the table and the queue may have changed meanwhile.
        std::unique_lock<std::mutex> lock(mutex_);
        while (running_) {
            if (!unsubscribes_.empty()) {
                // Copies both strings, since pop_front destroys the entry.
                const auto [sid, url] = unsubscribes_.front();
                unsubscribes_.pop_front();
                const int cancel = cancel_[0].get();
                upnpcp_http_limits limits = upnpcp_http_default_limits;
                if (leave_by_ != TimePoint()) {
                    // Leaving: what is left of the farewell's time.
                    const auto left = std::chrono::duration_cast<Ms>(leave_by_ - zjx::now());
                    // At least 1 ms, as the time left may already be zero or negative when several
                    // devices were slow.
                    limits.deadline_ms = static_cast<int>(std::max<int64_t>(1, left.count()));
                }
                // Set under the same lock as the pop. stop waits for an empty queue and this flag,
                // so it does not miss the request now being sent.
                unsubscribing_ = true;
                lock.unlock();
                const std::string headers = "SID: " + sid + "\r\n";
                upnpcp_http_answer answer{};
                if (upnpcp_http_exchange("UNSUBSCRIBE", url.c_str(), headers.c_str(), nullptr, 0,
                        &limits, &answer, cancel)
                    == UPNPCP_HTTP_OK)
                    upnpcp_http_answer_free(&answer);
                lock.lock();
                unsubscribing_ = false;
                changed_.notify_all();
                continue;
            }
            std::string due;
            TimePoint next = TimePoint::max();
            // Finds the earliest renewal. With renewals due in 900 s and 30 s, next becomes the 30
            // s one, and the wait below lasts that long unless a notice comes first.
            for (const auto& [sid, subscription] : subscriptions_) {
                if (subscription.granted == 0)
                    continue;
                if (subscription.renew_at < next)
                    next = subscription.renew_at, due = sid;
            }
            const TimePoint now = zjx::now();
            if (!due.empty() && next <= now) {
                // Asks again for the time the device granted last. The entry must exist, since the
                // lock has been held since the search.
                const int timeout = subscriptions_[due].granted;
                // renew takes mutex_ itself, so it must be free here.
                lock.unlock();
                int granted = 0;
                (void)renew(due.c_str(), timeout, &granted); // failures forget it
                lock.lock();
                continue;
            }
            // Both waits may end early without harm, because the loop works out everything again.
            if (next == TimePoint::max())
                changed_.wait(lock);
            else
                changed_.wait_for(lock, zjx::real_wait(std::chrono::duration_cast<Ms>(next - now)));
        }
    }

    // ---- the listener ----

    void listen_loop()
    {
        std::list<Connection> connections;
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            // Slot 0 is the wake pipe, slot 1 the listener, and from slot 2 on come the
            // connections in list order. The loop below relies on this order.
            fds.push_back({wake_[0].get(), POLLIN, 0});
            // A full table still takes newcomers while a connection short of its request may
            // give way (accept_new); otherwise they wait in the listen queue.
            const TimePoint loop_now = zjx::now();
            bool room = connections.size() < static_cast<size_t>(limits_.max_connections);
            TimePoint next = TimePoint::max();
            for (const Connection& c : connections) {
                // The poll may sleep no longer than the nearest limit: the overall deadline, and
                // the parking time or the silence limit.
                next = std::min({next, c.start + Ms(limits_.deadline_ms),
                    c.parked ? c.park_until : c.last + Ms(limits_.stall_ms)});
                if (!c.parked) {
                    const TimePoint yields = c.start + Ms(limits_.request_ms);
                    room = room || yields <= loop_now;
                    // Wakes the loop at the moment a connection becomes replaceable, so that a
                    // waiting newcomer can be accepted then. Moments already past are left out, or
                    // the poll would not sleep.
                    if (yields > loop_now)
                        next = std::min(next, yields);
                }
            }
            // poll ignores negative descriptors. A full table thus stops watching the listener,
            // and parked connections are not read, while the slot numbers stay the same.
            fds.push_back({room ? listener_.get() : -1, POLLIN, 0});
            for (const Connection& c : connections)
                fds.push_back({c.parked ? -1 : c.fd.get(), POLLIN, 0});
            int wait = -1;
            if (next != TimePoint::max())
                wait = zjx::real_wait_ms(std::max<int64_t>(
                    0, std::chrono::duration_cast<Ms>(next - zjx::now()).count()));
            const int ready = poll(fds.data(), fds.size(), wait);
            // An interrupted poll leaves revents at 0, so that pass checks only the time limits.
            if (ready < 0 && errno != EINTR)
                break;
            if ((fds[0].revents & POLLIN) != 0) {
                char drain[64];
                while (read(wake_[0], drain, sizeof(drain)) > 0) { }
                std::lock_guard<std::mutex> lock(mutex_);
                if (!running_)
                    break;
            }
            // Connections first (their slots are known), then new ones.
            size_t index = 2;
            const TimePoint now = zjx::now();
            // index advances with each connection, erased or not, because it follows the slots of
            // fds and not the shrinking list.
            for (auto it = connections.begin(); it != connections.end(); ++index) {
                Connection& c = *it;
                bool done = false;
                if (!c.parked && (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    done = read_from(c);
                else if (c.parked)
                    done = settle_parked(c, now);
                // The deadline also holds for parked connections. The silence limit does not,
                // since a parked device has sent everything and is waiting for its answer.
                if (!done
                    && (now >= c.start + Ms(limits_.deadline_ms)
                        || (!c.parked && now >= c.last + Ms(limits_.stall_ms)))) {
                    mbmDBGPRN_printf(0, 3, "event from %s: too slow, closed\n", c.peer.c_str());
                    done = true;
                }
                if (done) {
                    it = connections.erase(it); // closes the connection
                } else {
                    ++it;
                }
            }
            if ((fds[1].revents & POLLIN) != 0)
                accept_new(connections);
        }
        connections.clear();
    }

    // With every slot taken, the slot of a connection that has not sent its whole request (head
    // and body) in the request time goes to a newcomer whose address holds fewer connections than the holder's:
    // the oldest such connection of the most represented address. Hosts that trickle bytes
    // can then only keep out each other, never a device that sends its event at once.
    // A newcomer from an address yet unseen (a device sending an event) always finds room.
    // A newcomer is only taken while some connection may give way; others wait in the queue.
    bool may_yield(const Connection& c, TimePoint cutoff) const
    {
        return !c.parked && c.start <= cutoff;
    }

    std::list<Connection>::iterator make_room(
        std::list<Connection>& connections, const std::string& newcomer)
    {
        std::map<std::string, long> held;
        for (const Connection& c : connections)
            ++held[c.peer];
        const long mine = held.count(newcomer) != 0 ? held[newcomer] : 0;
        const TimePoint cutoff = zjx::now() - Ms(limits_.request_ms);
        auto victim = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            // The holder must have strictly more connections than the newcomer. With A holding 3,
            // B 1 and a newcomer from B, a late connection of A may go but not B's own; equal
            // shares are never traded.
            if (!may_yield(*it, cutoff) || held[it->peer] <= mine)
                continue;
            // Prefers the address with the most connections and, among equal counts, the
            // connection that started first.
            if (victim == connections.end() || held[it->peer] > held[victim->peer]
                || (held[it->peer] == held[victim->peer] && it->start < victim->start))
                victim = it;
        }
        return victim;
    }

    void accept_new(std::list<Connection>& connections)
    {
        // A bounded number per pass: hosts that reconnect as fast as they are refused do not
        // keep the loop from reading the connections it holds.
        for (int taken = 0; taken < limits_.max_connections; ++taken) {
            if (connections.size() >= static_cast<size_t>(limits_.max_connections)) {
                const TimePoint cutoff = zjx::now() - Ms(limits_.request_ms);
                // When nobody may give way the newcomer is not accepted at all, so it can wait in
                // the queue instead of being refused.
                if (std::none_of(connections.begin(), connections.end(),
                        [&](const Connection& c) { return may_yield(c, cutoff); }))
                    return;
            }
            sockaddr_storage from{};
            socklen_t length = sizeof(from);
            zjx::unique_fd fd(accept4(listener_, reinterpret_cast<sockaddr*>(&from), &length,
                SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (fd < 0)
                return;
            char peer[INET6_ADDRSTRLEN] = {};
            if (from.ss_family == AF_INET)
                inet_ntop(
                    AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, peer, sizeof(peer));
            else if (from.ss_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, peer,
                    sizeof(peer));
            const long same = std::count_if(connections.begin(), connections.end(),
                [&](const Connection& c) { return c.peer == peer; });
            // Checked before a place is sought, so an address at its limit cannot push out someone
            // else. The descriptor closes at the end of the pass.
            if (same >= limits_.per_peer) {
                // One address holding its share already: the others keep theirs.
                answer(fd, 503);
                continue;
            }
            if (connections.size() >= static_cast<size_t>(limits_.max_connections)) {
                const auto victim = make_room(connections, peer);
                if (victim == connections.end()) {
                    answer(fd, 503);
                    continue;
                }
                mbmDBGPRN_printf(0, 3,
                    "event from %s: no whole request in time, slot given to %s\n",
                    victim->peer.c_str(), peer);
                // Has to precede the erase, which closes this descriptor.
                answer(victim->fd, 503);
                connections.erase(victim); // closes the victim
            }
            Connection c;
            c.fd = std::move(fd);
            c.peer = peer;
            c.start = c.last = zjx::now();
            connections.push_back(std::move(c));
        }
    }

    // Reads what is there; true once the connection is answered or lost.
    bool read_from(Connection& c)
    {
        // Allows for chunk lines and trailers on top of head and body. The buffer stays below cap
        // between calls, since reaching it closes the connection; the recv length is therefore
        // never 0, and a result of 0 does mean that the peer has closed.
        const size_t cap = limits_.max_header + limits_.max_body + 4096;
        char chunk[8192];
        // One read per pass; whatever is left makes the next poll return at once, and other
        // connections get their turn in between.
        const ssize_t n = recv(c.fd, chunk, std::min(sizeof(chunk), cap - c.buffer.size()), 0);
        if (n == 0)
            return true;
        if (n < 0)
            return errno != EAGAIN && errno != EINTR;
        // Moves on received bytes only, so silence is measured from the last data.
        c.last = zjx::now();
        c.buffer.append(chunk, static_cast<size_t>(n));
        const int rc = upnpcp_gena_parse_notify(
            c.buffer.data(), c.buffer.size(), limits_.max_header, limits_.max_body, &c.notify);
        if (rc == UPNPCP_GENA_MORE) {
            if (c.buffer.size() < cap)
                return false;
            answer(c.fd, 413);
            return true;
        }
        if (rc != 0) {
            mbmDBGPRN_printf(0, 3, "event from %s refused: %d\n", c.peer.c_str(), rc);
            answer(c.fd, rc);
            return true;
        }
        // notify now holds copies of what is needed, so a parked connection does not keep the raw
        // request in memory.
        c.buffer.clear();
        c.buffer.shrink_to_fit();
        return settle(c);
    }

    // A whole NOTIFY: delivered and 200 for a kept SID, 412 for another; parked while a
    // subscription is being answered.
    bool settle(Connection& c)
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (subscriptions_.count(c.notify.sid) == 0) {
                if (subscribing_ > 0 && !c.parked) {
                    c.parked = true;
                    c.park_until = zjx::now() + Ms(limits_.park_ms);
                    return false;
                }
                // Already parked, but another subscription is still in progress and time is left:
                // the SID may belong to that one.
                if (subscribing_ > 0 && zjx::now() < c.park_until)
                    return false;
                lock.unlock(); // the device is answered with nothing held
                answer(c.fd, 412);
                return true;
            }
        }
        IXML_Document* doc = upnp_xml_doc_create(c.notify.body.c_str());
        // The parser receives a C string and would stop at an embedded zero byte. A size that
        // differs from strlen shows one, and the body is refused instead of being read in part.
        if (doc == nullptr || c.notify.body.size() != std::strlen(c.notify.body.c_str())) {
            if (doc != nullptr)
                ixmlDocument_free(doc);
            answer(c.fd, 400);
            return true;
        }
        bool full = false;
        {
            // A receiver that falls behind a flood is not given more than it can hold.
            std::lock_guard<std::mutex> lock(mutex_);
            full = queued_ >= limits_.max_queued;
            // Counted before delivery, because the receiver may call released at once. released
            // does nothing at 0, so counting afterwards would leave the number one too high.
            if (!full)
                ++queued_;
        }
        if (full) {
            // Freed only on refusal; once handed to deliver_, the document is no longer freed
            // here.
            ixmlDocument_free(doc);
            answer(c.fd, 503);
            return true;
        }
        // Handed on before the device hears 200: an event answered is an event queued.
        deliver_(c.notify.sid.c_str(), c.notify.seq, doc);
        answer(c.fd, 200);
        return true;
    }

public:
    void released()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Keeps a late release from going below zero, for example for an event of an earlier run
        // after start has reset the count.
        if (queued_ > 0)
            --queued_;
    }

private:
    bool settle_parked(Connection& c, TimePoint now)
    {
        bool waiting;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Waiting needs all three: SID unknown, a subscription in progress and time left. Once
            // one of them fails, settle decides between delivery and 412.
            waiting
                = subscriptions_.count(c.notify.sid) == 0 && subscribing_ > 0 && now < c.park_until;
        }
        return waiting ? false : settle(c);
    }

    // The answer is a few bytes: sent once without waiting, the connection closed behind it.
    static void answer(int fd, int status)
    {
        char text[160];
        // The returned length is used for the send, so the reason text has to be short enough for
        // the whole answer to fit in text.
        const int n = std::snprintf(text, sizeof(text),
            "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
            upnp_http_reason(status));
        (void)!send(fd, text, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)shutdown(fd, SHUT_WR);
    }

    std::mutex mutex_;
    // Waited on by keep_loop for new work and by stop for the farewell and for exchanges_ to reach
    // 0, so notify_all is used.
    std::condition_variable changed_;
    bool running_ = false;
    zjx::unique_fd listener_;
    int port_ = 0;
    // A byte written here makes the listener's poll return, either to look at parked events again
    // or to see that running_ is false.
    zjx::unique_fd wake_[2];
    zjx::unique_fd cancel_[2];
    std::string ip_;
    upnpcp_gena_deliver_fn deliver_ = nullptr;
    upnpcp_gena_limits limits_{};
    int subscribing_ = 0;
    int exchanges_ = 0; // subscriptions and renewals in progress on callers' threads
    bool unsubscribing_ = false;
    int queued_ = 0;       // events handed on and not yet released
    TimePoint leave_by_{}; // set while stopping: the farewell UNSUBSCRIBEs end by then
    std::map<std::string, Subscription> subscriptions_;
    // SID and event URL, copied because the subscription record is gone by the time the request is
    // sent.
    std::deque<std::pair<std::string, std::string>> unsubscribes_;
    std::thread listener_thread_;
    std::thread keeper_thread_;
};

// The one instance behind the functions below. It must be stopped before the program ends if it
// was started, since destroying a std::thread that was not joined terminates the process.
Gena g_gena;

} // namespace

int upnpcp_gena_start(
    const char* ip, upnpcp_gena_deliver_fn deliver, const upnpcp_gena_limits* limits)
{
    // The limits are copied by start, so the caller's structure need not stay alive.
    return g_gena.start(ip, deliver, limits != nullptr ? *limits : upnpcp_gena_default_limits);
}

void upnpcp_gena_stop() { g_gena.stop(); }

int upnpcp_gena_set_address(const char* ip) { return g_gena.set_address(ip); }

// reach-kept: a state query for the tests (nothing in the library needs it)
int upnpcp_gena_callback_url(char* out, size_t size) { return g_gena.callback_url(out, size); }

int upnpcp_gena_subscribe(
    const char* event_url, int timeout, char* sid, size_t sid_size, int* granted)
{
    return g_gena.subscribe(event_url, timeout, sid, sid_size, granted);
}

int upnpcp_gena_renew(const char* sid, int timeout, int* granted)
{
    return g_gena.renew(sid, timeout, granted);
}

// Returns 0, -1 or -2, not the UPNPCP_HTTP codes that subscribe and renew use.
int upnpcp_gena_unsubscribe(const char* sid) { return g_gena.unsubscribe(sid); }

void upnpcp_gena_released() { g_gena.released(); }

void upnpcp_gena_forget(const char* sid) { g_gena.forget(sid); }

// reach-kept: a state query for the tests (nothing in the library needs it)
bool upnpcp_gena_known(const char* sid) { return g_gena.known(sid); }
