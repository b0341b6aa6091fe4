// Control side of the simulated P2P radio: the "air" that the library's own device shares with
// scripted peer devices. Tests and demos place peers on it, let them act (provision requests,
// negotiation, invitations, joining and leaving a group, vanishing) and read what this
// device's library sent them. Nothing here runs on real time: time-outs fire only when
// wlp2p_sim_expire_timers is called, so every run is the same.
#ifndef ZJX_PLATFORM_WLP2P_SIM_H
#define ZJX_PLATFORM_WLP2P_SIM_H

#include "wlp2p_records.h"

#include <string>
#include <vector>

// How a peer reacts to what this device sends it.
enum class wlp2p_sim_behaviour {
    answers,         // takes part in every exchange
    silent,          // hears nothing: requests to it time out
    vanish_on_start, // leaves the air as soon as a negotiation with it starts
};

struct wlp2p_sim_peer {
    wlp2p_mac device_mac{};
    wlp2p_mac interface_mac{};
    std::string name;
    uint32_t channel = 6;
    uint32_t capability = 0x25;
    uint32_t services = 0;
    uint32_t wps_cfg_methods = WLP2P_WPS_PUSH_BUTTON | WLP2P_WPS_KEYPAD | WLP2P_WPS_DISPLAY;
    bool is_group = false; // already a group owner: links join its group
    bool persistent_go = false;
    bool p2p = true;               // false: a legacy client without Wi-Fi Direct
    uint8_t intent = 7;            // group owner intent for negotiation
    std::string pin = "12345670";  // the PIN its user enters or shows
    bool pushes_button = true;     // its user presses the button when asked
    uint8_t invitation_status = 0; // its answer to this device's invitations
    wlp2p_sim_behaviour behaviour = wlp2p_sim_behaviour::answers;
};

// Empties the air and forgets every setting (library state stays as the library's calls left it).
void wlp2p_sim_reset();
// This device's own address (before KSTP2POpen).
void wlp2p_sim_set_own_mac(const wlp2p_mac& mac);

// Peers. Adding one while this device discovers reports it at once.
void wlp2p_sim_add_peer(const wlp2p_sim_peer& peer);

// Peer actions, each reported to this device as the notifications the radio would give.
void wlp2p_sim_peer_provision_request(const wlp2p_mac& device_mac, uint32_t method_bits);
void wlp2p_sim_peer_start_negotiation(const wlp2p_mac& device_mac);
void wlp2p_sim_peer_invite(const wlp2p_mac& device_mac, const std::string& group_name);
void wlp2p_sim_peer_join(const wlp2p_mac& device_mac);  // associates with this device's group
void wlp2p_sim_peer_leave(const wlp2p_mac& device_mac); // disassociates / drops the link

// Time-outs of everything in flight fire now (negotiation, WPS, provision discovery).
void wlp2p_sim_expire_timers();

// The next call of the named library function ("KSTP2PInitialize", "KSTP2POpen",
// "KSTP2PRegisterNotification", "KSTP2PCreateGroup", "KSTP2PCancelCreateLink", ...) fails with
// `status` (KSTP2POpen returns no handle).
void wlp2p_sim_fail_next(const std::string& function, int status);

// Any notification, as the library's thread would deliver it.
void wlp2p_sim_inject(uint32_t code, const std::vector<uint8_t>& payload);

// Holds the library thread's deliveries back (true) or lets them flow again (false), so a test
// can act between a call and the notifications it causes.
void wlp2p_sim_hold_delivery(bool hold);

// Waits until every queued notification has been delivered (bounded: false after timeout_ms).
bool wlp2p_sim_wait_idle(int timeout_ms);

// Waits (bounded) until `count` threads are blocked in KSTP2PWaitForDisconnect.
bool wlp2p_sim_wait_disconnect_waiters(int count, int timeout_ms);

// What this device's library sent over the air, one line per frame, in order, e.g.
// "pd-response 0x0", "invite-response 02:00:00:00:00:02 2", "push-button", "deauth ...".
std::vector<std::string> wlp2p_sim_air_log();
void wlp2p_sim_clear_air_log();

// Library-side state for checks: the last applied link configuration and device name.
wlp2p_link_config wlp2p_sim_applied_config();
std::string wlp2p_sim_applied_name();
// Service records registered since the last KSTP2POpen: "protocol:query-size:response-size".
std::vector<std::string> wlp2p_sim_services();
bool wlp2p_sim_discovering();
std::string wlp2p_sim_mac_text(const wlp2p_mac& mac);

#endif
