// A scripted modem on the master side of a pseudo-terminal pair: the slave side stands for one
// DLC device of the modem. Each command the channel writes is matched against the script and
// answered with its steps (lines, raw bytes, pauses, the SMS prompt, hang-up); unsolicited
// lines can be sent at any time. Used by the tests and demos of the radio layer and of the AT
// channel client library.
#ifndef ZJX_SIM_MODEM_SIM_H
#define ZJX_SIM_MODEM_SIM_H

#include "zjx/base/fd.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ModemStep {
    enum class Kind { Line, Raw, Pause, Prompt, Hangup };
    Kind kind = Kind::Line;
    std::string text;
    int milliseconds = 0;

    // A line with "\r\n" after it.
    static ModemStep line(std::string text) { return {Kind::Line, std::move(text), 0}; }
    // Bytes exactly as given.
    static ModemStep raw(std::string bytes) { return {Kind::Raw, std::move(bytes), 0}; }
    // The modem's own processing time before the next step.
    static ModemStep pause(int milliseconds) { return {Kind::Pause, {}, milliseconds}; }
    // "> " (no line break), then the PDU up to Ctrl-Z is taken and recorded.
    static ModemStep prompt() { return {Kind::Prompt, {}, 0}; }
    // The modem goes away: the master side is closed.
    static ModemStep hangup() { return {Kind::Hangup, {}, 0}; }
};

class ModemSim {
public:
    ModemSim();
    ~ModemSim();
    ModemSim(const ModemSim&) = delete;
    ModemSim& operator=(const ModemSim&) = delete;

    // Opens the pty pair (both sides raw) and starts the modem. 0 or -errno.
    [[nodiscard]] int start();
    // The DLC side; the caller owns it from then on (the AT layer closes it).
    int takeDlcFd();
    // The DLC side's path ("/dev/pts/N"), for code that opens the device by name.
    const std::string& dlcPath() const { return dlcPath_; }

    // Commands beginning with prefix are answered with steps (no steps: no answer at all);
    // rules are tried in the order given, a rule with times >= 0 is used that many times.
    void on(const std::string& prefix, std::vector<ModemStep> steps, int times = -1);
    // The answer to a command that no rule matches (at first: "OK").
    void otherwise(std::vector<ModemStep> steps);

    // Bytes from the modem at once, between or during commands.
    void send(const std::string& bytes);
    // Closes the master side now.
    void hangup();

    // Waits until count commands have arrived; false after timeout_ms.
    [[nodiscard]] bool waitForCommands(size_t count, int timeout_ms);
    std::vector<std::string> commands();
    std::vector<std::string> pdus();

private:
    struct Rule {
        std::string prefix;
        std::vector<ModemStep> steps;
        int times;
    };

    void run();
    void answer(const std::string& command);
    bool readPdu(std::string* pdu);
    bool waitReadable(int timeout_ms);
    void writeBytes(const std::string& bytes);
    void closeMaster();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Rule> rules_;
    std::vector<ModemStep> otherwise_;
    std::vector<std::string> commands_;
    std::vector<std::string> pdus_;
    std::string pending_;   // received bytes not yet a whole command
    zjx::unique_fd master_; // guarded by mutex_
    zjx::unique_fd dlc_;    // until the channel takes it
    std::string dlcPath_;
    zjx::unique_fd stopRead_; // the stop pipe: a word on it ends the thread
    zjx::unique_fd stopWrite_;
    std::thread thread_;
};

#endif
