// A pseudo-terminal pair standing in for a serial line: the code under test opens the slave by
// path as it would open the phone's tty, and the test (or a simulated chip) works the master.
#ifndef ZJX_TESTING_PTY_PAIR_H
#define ZJX_TESTING_PTY_PAIR_H

#include <android-base/unique_fd.h>

#include <chrono>
#include <string>

namespace zjx::testing {

class PtyPair {
public:
    // Opens a master and its slave, both in raw mode (no echo, no line editing, no CR/LF
    // translation). ok() is false when the system has no ptys.
    PtyPair();

    bool ok() const { return master_.get() >= 0; }
    int master() const { return master_.get(); }
    // The slave's descriptor, kept open so the line never hangs up while the test runs; -1
    // after close_slave().
    int slave() const { return slave_.get(); }
    const std::string& slave_path() const { return slave_path_; }
    void close_slave() { slave_.reset(); }
    // Hangs the line up from the far side.
    void close_master() { master_.reset(); }

    // Writes all of text to the master.
    bool send(const std::string& text) const;
    // Reads from the master until the bytes read end with (or contain) until, or timeout passes.
    std::string read_until(const std::string& until,
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    android::base::unique_fd master_;
    android::base::unique_fd slave_;
    std::string slave_path_;
};

} // namespace zjx::testing

#endif
