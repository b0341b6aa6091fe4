// Logging of the Wi-Fi Direct layer under the tag "WP2PZRVService": errors always, notes at
// debug priority, and "[wdbg]" trace lines only while the debug switch file exists.
#ifndef ZJX_WIFIDIRECT_WP2P_LOG_H
#define ZJX_WIFIDIRECT_WP2P_LOG_H

// The switch file; only its presence counts.
constexpr const char* WP2P_DEBUG_SWITCH_PATH = "/data/misc/wifi/wp2p.conf";

bool wp2p_trace_enabled();
void wp2p_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void wp2p_log_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void wp2p_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Traces "<function> enter" now and "<function> exit" when the scope ends.
class wp2p_trace_scope {
public:
    explicit wp2p_trace_scope(const char* function);
    ~wp2p_trace_scope();
    wp2p_trace_scope(const wp2p_trace_scope&) = delete;
    wp2p_trace_scope& operator=(const wp2p_trace_scope&) = delete;

private:
    const char* function_;
};

#endif
