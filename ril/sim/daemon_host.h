// The radio daemon's side of the library's environment table (RIL_Env), as the data call demo
// and the library's acceptance test play it: completions and unsolicited reports copied while
// their callbacks run, waits for them, and the daemon's event thread reduced to one thread per
// delayed call, in protocol time (ZJX_TIME_SCALE times faster, as the library's own timers);
// and the base section of the channel configuration they write.
// One request is decoded at a time: the caller names it with expect() before sending it.
#ifndef ZJX_RIL_SIM_DAEMON_HOST_H
#define ZJX_RIL_SIM_DAEMON_HOST_H

#include <telephony/ril.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zjx::rilsim {

constexpr int kShowPdpAddress = 161; // the library's own request for a context's address

// The "[RIL_BASE]" section of the "hsi" channel configuration over the scripted modems' DLC
// paths: unsolicited on DLC 0, initialisation and device control on 1, then SIM, call control,
// network and SMS on 2 to 5.
inline std::string baseChannelGroups(const std::vector<std::string>& dlcPaths)
{
    const char* groups[] = {"UNSOLICITED", "INITIALIZATION", "ME_CONTROL_AND_STATUS", "SIM",
        "CALL_CONTROL", "NETWORK", "SMS"};
    const size_t dlcOf[] = {0, 1, 1, 2, 3, 4, 5};
    std::string config = "[RIL_BASE]\n";
    for (size_t i = 0; i < sizeof groups / sizeof groups[0]; i++)
        config += std::string("IPC_GROUP_") + groups[i] + " = "
            + (dlcOf[i] < dlcPaths.size() ? dlcPaths[dlcOf[i]] : std::string()) + "\n";
    return config;
}

// What the daemon was handed with one completion.
struct Completion {
    RIL_Errno error = RIL_E_GENERIC_FAILURE;
    std::vector<int32_t> ints;      // signal strength: the first two words
    std::vector<std::string> texts; // a text-array answer (set-up, address), absent as "(null)"
    int32_t messageRef = -1;        // a sent message (RIL_SMS_Response)
    struct Call {
        int cid, active;
        std::string type, apn, address;
    };
    std::vector<Call> calls; // the data call list
};

class DaemonHost {
public:
    static DaemonHost& get()
    {
        // Never destroyed: the library's threads may still report while the process exits.
        static DaemonHost* host = new DaemonHost;
        return *host;
    }
    // The request whose answers are decoded until the next expect().
    void expect(int code) { request_.store(code); }

    std::vector<Completion> waitCompletion(RIL_Token t, int timeoutMs = 8000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [&] { return completions_.count(t) != 0; });
        auto it = completions_.find(t);
        return it != completions_.end() ? it->second : std::vector<Completion>{};
    }
    bool waitUnsolicited(int code, int count, int timeoutMs = 8000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
            [&] { return unsolicited_[code] >= count; });
    }

    const RIL_Env env = {onRequestComplete, onUnsolicitedResponse, requestTimedCallback};

private:
    static void onRequestComplete(RIL_Token t, RIL_Errno e, void* response, size_t length)
    {
        DaemonHost& h = get();
        Completion done;
        done.error = e;
        const int code = h.request_.load();
        if (response != nullptr && code == RIL_REQUEST_SIGNAL_STRENGTH) {
            for (size_t i = 0; i + sizeof(int32_t) <= length && i < 2 * sizeof(int32_t);
                 i += sizeof(int32_t)) {
                int32_t value;
                std::memcpy(&value, static_cast<char*>(response) + i, sizeof(value));
                done.ints.push_back(value);
            }
        } else if (response != nullptr && code == RIL_REQUEST_SEND_SMS
            && length >= sizeof(RIL_SMS_Response)) {
            done.messageRef = static_cast<RIL_SMS_Response*>(response)->messageRef;
        } else if (response != nullptr && code == RIL_REQUEST_DATA_CALL_LIST) {
            auto* calls = static_cast<const RIL_Data_Call_Response*>(response);
            auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
            for (size_t i = 0; i < length / sizeof(RIL_Data_Call_Response); i++)
                done.calls.push_back({calls[i].cid, calls[i].active, text(calls[i].type),
                    text(calls[i].apn), text(calls[i].address)});
        } else if (response != nullptr
            && (code == RIL_REQUEST_SETUP_DATA_CALL || code == kShowPdpAddress)) {
            auto* texts = static_cast<char**>(response);
            for (size_t i = 0; i < length / sizeof(char*); i++)
                done.texts.push_back(texts[i] != nullptr ? texts[i] : "(null)");
        }
        std::lock_guard<std::mutex> lock(h.mutex_);
        h.completions_[t].push_back(done);
        h.changed_.notify_all();
    }
    static void onUnsolicitedResponse(int code, const void*, size_t)
    {
        DaemonHost& h = get();
        std::lock_guard<std::mutex> lock(h.mutex_);
        h.unsolicited_[code]++;
        h.changed_.notify_all();
    }
    static void requestTimedCallback(
        RIL_TimedCallback callback, void* param, const struct timeval* relative)
    {
        const long microseconds
            = relative != nullptr ? relative->tv_sec * 1000000L + relative->tv_usec : 0;
        const char* scale = std::getenv("ZJX_TIME_SCALE");
        const long factor = scale != nullptr && std::atoi(scale) > 0 ? std::atoi(scale) : 1;
        std::thread([callback, param, microseconds, factor] {
            DaemonHost& h = get();
            std::unique_lock<std::mutex> lock(h.mutex_);
            h.changed_.wait_for(
                lock, std::chrono::microseconds(microseconds / factor), [] { return false; });
            lock.unlock();
            callback(param);
        }).detach();
    }

    std::atomic<int> request_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<RIL_Token, std::vector<Completion>> completions_;
    std::map<int, int> unsolicited_;
};

} // namespace zjx::rilsim

#endif
