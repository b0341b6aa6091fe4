// The scripted modem's thread: reads command lines from the pty master, answers them step by
// step, and takes SMS PDUs after its prompt. Pauses wait on the stop pipe, so stopping the
// modem never waits out a script.
#include "modem_sim.h"

#include "zjx/base/fd.h"
#include "zjx/base/pty.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

ModemSim::ModemSim() : otherwise_{ModemStep::line("OK")} { }

ModemSim::~ModemSim()
{
    if (stopWrite_ >= 0) {
        char word = 'q';
        (void)!write(stopWrite_.get(), &word, 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    closeMaster();
    // The stop pipe and a DLC end nobody took close with their members.
}

int ModemSim::start()
{
    zjx::PtyEnds pty;
    const int status = zjx::open_pty(pty);
    if (status != 0) {
        return status;
    }
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) {
        return -errno;
    }
    stopRead_.reset(stop[0]);
    stopWrite_.reset(stop[1]);
    dlcPath_ = pty.slave_path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        master_ = std::move(pty.master);
    }
    dlc_ = std::move(pty.slave);
    thread_ = std::thread([this] { run(); });
    return 0;
}

int ModemSim::takeDlcFd() { return dlc_.release(); }

void ModemSim::on(const std::string& prefix, std::vector<ModemStep> steps, int times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back({prefix, std::move(steps), times});
}

void ModemSim::otherwise(std::vector<ModemStep> steps)
{
    std::lock_guard<std::mutex> lock(mutex_);
    otherwise_ = std::move(steps);
}

void ModemSim::send(const std::string& bytes) { writeBytes(bytes); }

void ModemSim::hangup()
{
    // A thread sleeping in poll() on the master holds it open, and the line would never hang
    // up: the reader thread is stopped first (a hang-up step runs on that thread itself).
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) {
        char word = 'q';
        (void)!write(stopWrite_.get(), &word, 1);
        thread_.join();
    }
    closeMaster();
}

bool ModemSim::waitForCommands(size_t count, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(
        lock, std::chrono::milliseconds(timeout_ms), [&] { return commands_.size() >= count; });
}

std::vector<std::string> ModemSim::commands()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<std::string> ModemSim::pdus()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pdus_;
}

void ModemSim::writeBytes(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (master_ >= 0) {
        // A modem whose peer went away just loses the bytes, as the real line would.
        (void)zjx::WriteFully(master_.get(), bytes.data(), bytes.size());
    }
}

void ModemSim::closeMaster()
{
    std::lock_guard<std::mutex> lock(mutex_);
    master_.reset();
}

// Waits for the master to be readable; false when stopped, closed or past the time.
bool ModemSim::waitReadable(int timeout_ms)
{
    int master;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        master = master_.get();
    }
    pollfd watched[2] = {{stopRead_.get(), POLLIN, 0}, {master, POLLIN, 0}};
    int ready = poll(watched, master >= 0 ? 2 : 1, timeout_ms);
    if (ready <= 0 || (watched[0].revents & POLLIN) != 0) {
        return false;
    }
    return master >= 0 && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void ModemSim::run()
{
    char chunk[512];
    for (;;) {
        int master;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            master = master_.get();
        }
        if (master < 0) {
            // Hung up: wait only for the stop word.
            pollfd stop = {stopRead_.get(), POLLIN, 0};
            poll(&stop, 1, -1);
            return;
        }
        if (!waitReadable(-1)) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (master_ >= 0) {
                return; // stopped
            }
            continue;
        }
        ssize_t got = read(master, chunk, sizeof(chunk));
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // No slave open (EIO) or closed: keep waiting for the stop word.
            pollfd stop = {stopRead_.get(), POLLIN, 0};
            if (poll(&stop, 1, 20) > 0) {
                return;
            }
            continue;
        }
        pending_.append(chunk, static_cast<size_t>(got));
        size_t end;
        while ((end = pending_.find_first_of("\r\n")) != std::string::npos) {
            std::string command = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (command.empty()) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(command);
            }
            changed_.notify_all();
            answer(command);
        }
    }
}

// Takes the PDU that follows the prompt, up to Ctrl-Z.
bool ModemSim::readPdu(std::string* pdu)
{
    char byte;
    for (;;) {
        // The command's own line end may still be there.
        while (!pending_.empty() && (pending_[0] == '\r' || pending_[0] == '\n')) {
            pending_.erase(0, 1);
        }
        size_t stop = pending_.find('\x1a');
        if (stop != std::string::npos) {
            *pdu = pending_.substr(0, stop);
            pending_.erase(0, stop + 1);
            return true;
        }
        if (!waitReadable(10000)) {
            return false;
        }
        int master;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            master = master_.get();
        }
        ssize_t got = read(master, &byte, 1);
        if (got <= 0) {
            return false;
        }
        pending_.push_back(byte);
    }
}

void ModemSim::answer(const std::string& command)
{
    std::vector<ModemStep> steps;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool matched = false;
        for (Rule& rule : rules_) {
            if (rule.times != 0 && command.compare(0, rule.prefix.size(), rule.prefix) == 0) {
                if (rule.times > 0) {
                    rule.times--;
                }
                steps = rule.steps;
                matched = true;
                break;
            }
        }
        if (!matched) {
            steps = otherwise_;
        }
    }
    for (const ModemStep& step : steps) {
        switch (step.kind) {
        case ModemStep::Kind::Line:
            writeBytes(step.text + "\r\n");
            break;
        case ModemStep::Kind::Raw:
            writeBytes(step.text);
            break;
        case ModemStep::Kind::Pause: {
            pollfd stop = {stopRead_.get(), POLLIN, 0};
            if (poll(&stop, 1, step.milliseconds) > 0) {
                return;
            }
            break;
        }
        case ModemStep::Kind::Prompt: {
            writeBytes("> ");
            std::string pdu;
            if (!readPdu(&pdu)) {
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pdus_.push_back(pdu);
            }
            changed_.notify_all();
            break;
        }
        case ModemStep::Kind::Hangup:
            closeMaster();
            return;
        }
    }
}
