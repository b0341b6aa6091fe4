// The one session of the process and the small helpers every module of the layer shares.
#include "wp2p_state.h"

#include "wp2p_log.h"

wp2p_state& wp2p_get_state()
{
    // Never destroyed: detached watcher threads and the library's thread may still read it
    // while the process exits.
    static wp2p_state* const state = new wp2p_state;
    return *state;
}

KSTP2P_HANDLE wp2p_session_or_log(const char* signature)
{
    KSTP2P_HANDLE handle = wp2p_get_state().handle.load();
    if (handle == nullptr) {
        wp2p_log_error("%s: P2P Handle is NULL\n", signature);
    }
    return handle;
}

std::string wp2p_effective_name()
{
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    return s.device_name.empty() ? WP2P_FRIENDLY_NAME : s.device_name;
}

uint32_t wp2p_method_bits(int method_code)
{
    switch (method_code) {
    case 1:
        return WLP2P_WPS_KEYPAD;
    case 2:
        return WLP2P_WPS_DISPLAY;
    case 4:
        return 0;
    default:
        return WLP2P_WPS_PUSH_BUTTON;
    }
}

int wp2p_method_code(uint32_t bits)
{
    if ((bits & WLP2P_WPS_PUSH_BUTTON) != 0) {
        return (bits & (WLP2P_WPS_KEYPAD | WLP2P_WPS_DISPLAY)) != 0 ? 3 : 0;
    }
    if ((bits & WLP2P_WPS_KEYPAD) != 0) {
        return 1;
    }
    if ((bits & WLP2P_WPS_DISPLAY) != 0) {
        return 2;
    }
    return 0;
}

void wp2p_call_back(uint32_t code)
{
    wp2p_callback_fn callback = wp2p_get_state().callback.load();
    if (callback != nullptr) {
        callback(code);
    }
}
