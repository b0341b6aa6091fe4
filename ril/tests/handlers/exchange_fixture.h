// Table-driven request exchanges against the scripted modem, through the real dispatcher (the
// request table row, its copy function and the DLC's handler thread): each exchange gives the
// request and its data, the modem's answers, the commands that must reach the modem in order,
// and the completion (error code and the response decoded while the completion runs). Every
// channel group the handler modules use is served by DLC 0; each exchange gets a fresh modem.
// Indications go through the unsolicited dispatch and are decoded the same way.
#ifndef ZJX_RIL_TESTS_EXCHANGE_FIXTURE_H
#define ZJX_RIL_TESTS_EXCHANGE_FIXTURE_H

#include "channel_fixture.h"
#include "zjx/testing/fast_clock.h"

#include "ril_channels.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_recovery.h"
#include "ril_unsol.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace exchange {

// Reads a response (or an indication's data) into texts while the callback runs.
using Decoder = std::function<std::vector<std::string>(const void* data, size_t length)>;

inline std::string str(const char* text) { return text != nullptr ? text : "<null>"; }

// The response as 32-bit ints.
inline std::vector<std::string> ints(const void* data, size_t length)
{
    std::vector<std::string> out;
    for (size_t i = 0; data != nullptr && i + sizeof(int) <= length; i += sizeof(int)) {
        int value = 0;
        memcpy(&value, static_cast<const char*>(data) + i, sizeof(int));
        out.push_back(std::to_string(value));
    }
    return out;
}

// The response as one text.
inline std::vector<std::string> text(const void* data, size_t /*length*/)
{
    return {str(static_cast<const char*>(data))};
}

// The response as an array of texts.
inline std::vector<std::string> texts(const void* data, size_t length)
{
    std::vector<std::string> out;
    for (size_t i = 0; data != nullptr && i < length / sizeof(char*); i++) {
        out.push_back(str(static_cast<char* const*>(data)[i]));
    }
    return out;
}

// A record of 32-bit ints ('i') and texts ('s') laid out as the daemon's structures are
// (natural alignment), rendered field by field.
inline std::vector<std::string> recordFields(const void* data, const char* layout)
{
    std::vector<std::string> out;
    size_t offset = 0;
    for (const char* kind = layout; *kind != '\0'; kind++) {
        size_t size = *kind == 'i' ? sizeof(int32_t) : sizeof(void*);
        offset = (offset + size - 1) / size * size;
        const char* base = static_cast<const char*>(data) + offset;
        if (*kind == 'i') {
            int32_t value = 0;
            memcpy(&value, base, sizeof(value));
            out.push_back(std::to_string(value));
        } else {
            const char* value = nullptr;
            memcpy(&value, base, sizeof(value));
            out.push_back(str(value));
        }
        offset += size;
    }
    return out;
}

// One record of the layout.
inline Decoder record(const char* layout)
{
    return [layout](const void* data, size_t) {
        return data != nullptr ? recordFields(data, layout) : std::vector<std::string>{};
    };
}

// An array of pointers to records of the layout; fields joined with "|" per record.
inline Decoder records(const char* layout, size_t pointerCountDivisor = sizeof(void*))
{
    return [layout, pointerCountDivisor](const void* data, size_t length) {
        std::vector<std::string> out;
        for (size_t i = 0; data != nullptr && i < length / pointerCountDivisor; i++) {
            std::string joined;
            bool first = true;
            for (const std::string& field :
                recordFields(static_cast<void* const*>(data)[i], layout)) {
                joined += (first ? "" : "|") + field;
                first = false;
            }
            out.push_back(joined);
        }
        return out;
    };
}

// Request data as the daemon hands it over.
class Payload {
public:
    Payload() = default;
    // 32-bit ints.
    static Payload Ints(std::vector<int> values)
    {
        Payload p;
        p.bytes_.resize(values.size() * sizeof(int));
        memcpy(p.bytes_.data(), values.data(), p.bytes_.size());
        return p;
    }
    // One text; the length counts its terminator.
    static Payload Text(const std::string& value)
    {
        Payload p;
        p.bytes_.assign(value.begin(), value.end());
        p.bytes_.push_back(0);
        return p;
    }
    // An array of texts; "<null>" stands for a null pointer.
    static Payload Texts(std::vector<std::string> values)
    {
        return Record(std::string(values.size(), 's'), values);
    }
    // A record of ints ('i') and texts ('s') with natural alignment, values given as texts.
    static Payload Record(const std::string& layout, std::vector<std::string> values)
    {
        Payload p;
        p.strings_ = std::move(values);
        size_t offset = 0;
        std::vector<std::pair<size_t, size_t>> fields; // offset, value index
        for (size_t i = 0; i < layout.size(); i++) {
            size_t size = layout[i] == 'i' ? sizeof(int32_t) : sizeof(void*);
            offset = (offset + size - 1) / size * size;
            fields.emplace_back(offset, i);
            offset += size;
        }
        p.bytes_.assign((offset + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*), 0);
        for (size_t i = 0; i < layout.size(); i++) {
            char* at = reinterpret_cast<char*>(p.bytes_.data()) + fields[i].first;
            if (layout[i] == 'i') {
                int32_t value = std::stoi(p.strings_[i]);
                memcpy(at, &value, sizeof(value));
            } else {
                const char* value = nullptr;
                if (p.strings_[i] != "<null>") {
                    value = p.strings_[i].c_str();
                    p.links_.emplace_back(fields[i].first, i);
                }
                memcpy(at, &value, sizeof(value));
            }
        }
        return p;
    }
    // The data with a length that is not the record's.
    Payload withLength(size_t length) const
    {
        Payload p = *this;
        p.length_ = length;
        return p;
    }
    void* data() { return bytes_.empty() ? nullptr : bytes_.data(); }
    size_t size() const { return length_ != SIZE_MAX ? length_ : bytes_.size(); }

    Payload(const Payload& other) { *this = other; }
    Payload& operator=(const Payload& other)
    {
        // A record's text pointers point into its own strings: point the copy's at its own.
        strings_ = other.strings_;
        bytes_ = other.bytes_;
        length_ = other.length_;
        links_ = other.links_;
        for (const auto& [offset, index] : links_) {
            const char* mine = strings_[index].c_str();
            memcpy(bytes_.data() + offset, &mine, sizeof(mine));
        }
        return *this;
    }

private:
    std::vector<std::pair<size_t, size_t>> links_; // offset of a text field, its string
    std::vector<std::string> strings_;
    std::vector<uint8_t> bytes_;
    size_t length_ = SIZE_MAX;
};

struct Answer {
    std::string prefix;
    Steps steps;
};

struct Exchange {
    const char* name;
    int request;
    Payload data;
    std::vector<Answer> modem;            // rules tried in order; anything else is answered "OK"
    std::vector<std::string> commands;    // the commands that must arrive, in order, and no more
    int error = 0;                        // the completion's error code
    std::vector<std::string> fields = {}; // the decoded response of a success
    Decoder decode = nullptr;
    bool fastTime = false; // protocol time 1000x faster (time-out exchanges of one command)
};

struct Event {
    int code;
    std::vector<std::string> fields;
};

class Daemon {
public:
    static Daemon& get()
    {
        static Daemon* daemon = new Daemon; // never destroyed: handler threads outlive tests
        return *daemon;
    }
    void reset(Decoder decode)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        decode_ = std::move(decode);
        completions_.clear();
        events_.clear();
        order_.clear();
    }
    // Completions ("done") and events ("event <code>") in the order the daemon saw them.
    std::vector<std::string> order()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_;
    }
    void decodeEventsWith(std::function<Decoder(int code)> eventDecoder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        eventDecoder_ = std::move(eventDecoder);
    }
    struct Done {
        RIL_Token token;
        int error;
        std::vector<std::string> fields;
    };
    bool wait(size_t count, int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
            [&] { return completions_.size() >= count; });
    }
    std::vector<Done> completions()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return completions_;
    }
    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    static const RIL_Env* env()
    {
        static const RIL_Env e = {&Daemon::onComplete, &Daemon::onUnsolicited, &Daemon::onTimed};
        return &e;
    }
    // A handler may schedule its follow-ups after it has completed the request.
    bool waitTimed(size_t count, int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [&] { return timed_.size() >= count; });
    }
    std::vector<std::pair<RIL_TimedCallback, long>> timed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return timed_;
    }

private:
    static void onComplete(RIL_Token t, RIL_Errno e, void* response, size_t length)
    {
        Daemon& self = get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        Done done{t, e, {}};
        if (e == RIL_E_SUCCESS) {
            done.fields = self.decode_ ? self.decode_(response, length) : ints(response, length);
        }
        self.completions_.push_back(done);
        self.order_.push_back("done");
        self.changed_.notify_all();
    }
    static void onUnsolicited(int code, const void* data, size_t length)
    {
        Daemon& self = get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        Decoder decode = self.eventDecoder_ ? self.eventDecoder_(code) : nullptr;
        self.events_.push_back({code, decode ? decode(data, length) : ints(data, length)});
        self.order_.push_back("event " + std::to_string(code));
    }
    static void onTimed(RIL_TimedCallback callback, void*, const timeval* delay)
    {
        Daemon& self = get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        long us = delay != nullptr ? delay->tv_sec * 1000000L + delay->tv_usec : -1;
        self.timed_.emplace_back(callback, us);
        self.changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Decoder decode_;
    std::function<Decoder(int)> eventDecoder_;
    std::vector<Done> completions_;
    std::vector<Event> events_;
    std::vector<std::string> order_;
    std::vector<std::pair<RIL_TimedCallback, long>> timed_;
};

// Every group of the handler modules on DLC 0 (a data channel is configured so that the data
// groups have their control channel); handler records, the daemon and a radio state that lets
// indications through.
inline void setUpProcess()
{
    static bool done = false;
    if (done) {
        // Other suites of the program bind environments of their own and clear them after
        // their cases: every case of the exchange suites runs with the daemon's.
        setRilEnv(Daemon::env());
        return;
    }
    done = true;
    std::filesystem::path directory = usePrivatePropertyDirectory();
    std::filesystem::path config = directory / "ipc_channels.config";
    std::ofstream(config) << "[RIL_BASE]\n"
                             "IPC_GROUP_UNSOLICITED = /dev/dlc0\n"
                             "IPC_GROUP_INITIALIZATION = /dev/dlc0\n"
                             "IPC_GROUP_SIM = /dev/dlc0\n"
                             "IPC_GROUP_STK = /dev/dlc0\n"
                             "IPC_GROUP_CALL_CONTROL = /dev/dlc0\n"
                             "IPC_GROUP_NETWORK = /dev/dlc0\n"
                             "IPC_GROUP_SMS = /dev/dlc0\n"
                             "IPC_GROUP_SS_USSD = /dev/dlc0\n"
                             "IPC_GROUP_PHONEBOOK = /dev/dlc0\n"
                             "IPC_GROUP_FACTORY_TEST = /dev/dlc0\n"
                             "IPC_GROUP_ME_CONTROL_AND_STATUS = /dev/dlc0\n"
                             "IPC_GROUP_TEMP = /dev/dlc0\n"
                             "IPC_GROUP_DATACALL_CONTROL_1 = /dev/dlc0\n"
                             "IPC_GROUP_DATACALL_DATA_1 = /dev/dlc1,31\n"
                             "NET_DEV_NAME = rmnet%d\n"
                             "[VT_CHANNEL]\nVT_CONTROL = ctl,7\nVT_DATA = data,14\n";
    ASSERT_EQ(0, readChannelConfig(config.c_str()));
    ASSERT_EQ(0, InitAtChannelsTlsData(getMaxDlcChannel()));
    ASSERT_EQ(0, InitTlsDlcHandlerData(kTestHandlerRecords));
    setServerReady(1);
    setRilEnv(Daemon::env());
    setRadioState(RADIO_STATE_OFF);
}

// Runs one exchange and checks it; the modem's commands are given back.
inline std::vector<std::string> run(Exchange& x)
{
    ChannelEvents::get().reset();
    SimulatedDlc dlc(0);
    EXPECT_TRUE(dlc.open()) << x.name;
    for (const Answer& answer : x.modem) {
        dlc.modem.on(answer.prefix, answer.steps);
    }
    Daemon::get().reset(x.decode);
    static intptr_t next = 1000;
    auto token = reinterpret_cast<RIL_Token>(next++);
    {
        // A time-out exchange sends one command that the modem leaves unanswered, so no answer
        // can come too late for the fast clock: its longest time-out (180 s) ends in 180 ms.
        std::unique_ptr<zjx::testing::FastClock> fast;
        if (x.fastTime) {
            EXPECT_EQ(1u, x.commands.size()) << x.name << ": a time-out exchange sends one command";
            fast = std::make_unique<zjx::testing::FastClock>(1000);
        }
        runRequestFunction(x.request, x.data.data(), x.data.size(), token);
        EXPECT_TRUE(Daemon::get().wait(1)) << x.name << ": no completion";
    }
    std::vector<Daemon::Done> done = Daemon::get().completions();
    // A command that awaits no answer may complete before the modem has read it.
    if (!dlc.modem.waitForCommands(x.commands.size(), 5000)) {
        ADD_FAILURE() << x.name << ": fewer commands than expected";
    }
    std::vector<std::string> commands = dlc.modem.commands();
    EXPECT_EQ(1u, done.size()) << x.name;
    if (!done.empty()) {
        EXPECT_EQ(token, done[0].token) << x.name;
        EXPECT_EQ(x.error, done[0].error) << x.name;
        if (x.error == 0) {
            EXPECT_EQ(x.fields, done[0].fields) << x.name;
        }
    }
    EXPECT_EQ(x.commands, commands) << x.name;
    EXPECT_TRUE(dlc.close()) << x.name;
    return commands;
}

inline void runAll(std::vector<Exchange> exchanges)
{
    for (Exchange& x : exchanges) {
        run(x);
    }
}

struct Indication {
    const char* line;
    std::vector<Event> events;
};

// Feeds lines to the unsolicited dispatch (on DLC 0) and checks the daemon's events.
inline void runIndications(
    const std::vector<Indication>& indications, std::function<Decoder(int)> decoders)
{
    Daemon::get().decodeEventsWith(std::move(decoders));
    for (const Indication& indication : indications) {
        Daemon::get().reset(nullptr);
        onUnsolicited(indication.line, nullptr, 0);
        std::vector<Event> events = Daemon::get().events();
        ASSERT_EQ(indication.events.size(), events.size()) << indication.line;
        for (size_t i = 0; i < events.size(); i++) {
            EXPECT_EQ(indication.events[i].code, events[i].code) << indication.line;
            EXPECT_EQ(indication.events[i].fields, events[i].fields) << indication.line;
        }
    }
    Daemon::get().decodeEventsWith(nullptr);
}

// Answers: a modem line, several lines, no answer at all, and the modem hanging up.
inline Steps lines(std::initializer_list<const char*> texts)
{
    Steps steps;
    for (const char* t : texts) {
        steps.push_back(L(t));
    }
    return steps;
}
inline Steps silent() { return Steps{}; }
inline Steps hangup() { return Steps{ModemStep::hangup()}; }

} // namespace exchange

#endif
