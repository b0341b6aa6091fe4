// Conversions between MAC texts and the 6-byte addresses of the P2P library's records.
#include "wp2p_mac.h"

#include "wp2p_log.h"

#include "zjx/base/hex.h"

#include <cstring>

wlp2p_mac wp2p_mac_parse(const char* text)
{
    wlp2p_mac mac{};
    bool ok = text != nullptr && std::strlen(text) == 17;
    for (size_t i = 0; ok && i < 6; ++i) {
        int high = zjx::hex_value(text[3 * i]);
        int low = zjx::hex_value(text[3 * i + 1]);
        ok = high >= 0 && low >= 0 && (i == 5 || text[3 * i + 2] == ':');
        mac[i] = static_cast<uint8_t>(high * 16 + low);
    }
    if (!ok) {
        wp2p_log_error("invalid mac address\n");
        mac.fill(0);
    }
    return mac;
}

android::String8 wp2p_mac_text(const uint8_t* mac)
{
    return android::String8::format(
        "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

android::String8 wp2p_mac_text(const wlp2p_mac& mac) { return wp2p_mac_text(mac.data()); }
