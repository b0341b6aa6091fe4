// Byte layouts of the P2P library's records: every field at its fixed offset, little-endian,
// texts zero-padded and always terminated inside their slot.
#include "wlp2p_records.h"

#include <zjx/base/byte_order.h>

#include <algorithm>
#include <cstring>

namespace {

// Slot sizes of the text fields (terminator included) and the record spans they sit in.
constexpr size_t KEY_WPA_SLOT = 65;
constexpr size_t WPS_PIN_SLOT = 9;
constexpr size_t NAME_SLOT = 33;
constexpr size_t SERVICE_RESPONSE_OFFSET = 88;
static_assert(12 + KEY_WPA_SLOT + 4 * 32 <= 208, "WEP keys end before the key index");
static_assert(232 + WPS_PIN_SLOT <= 244, "the PIN ends before the PIN mode");
static_assert(8 + NAME_SLOT <= 44, "peer name ends before its length");
static_assert(24 + NAME_SLOT <= 73, "group name ends before the status byte");
static_assert(WLP2P_DISCOVER_PARAMS_SIZE == 76 && WLP2P_LINK_CONFIG_SIZE == 308
        && WLP2P_PEER_ENTRY_SIZE == 4196 && WLP2P_INVITATION_SIZE == 108
        && WLP2P_ASSOC_ENTRY_SIZE == 72,
    "record sizes are part of the library interface");

void put32(uint8_t* out, size_t offset, uint32_t value) { zjx::store_le32(out + offset, value); }

uint32_t get32(const uint8_t* in, size_t offset) { return zjx::load_le32(in + offset); }

// A text in a slot of `slot` bytes: at most slot - 1 characters, the rest zero.
void put_text(uint8_t* out, size_t offset, size_t slot, const std::string& text)
{
    size_t length = std::min(text.size(), slot - 1);
    std::memset(out + offset, 0, slot);
    std::memcpy(out + offset, text.data(), length);
}

std::string get_text(const uint8_t* in, size_t offset, size_t slot)
{
    const char* start = reinterpret_cast<const char*>(in + offset);
    return std::string(start, strnlen(start, slot - 1));
}

void put_mac(uint8_t* out, size_t offset, const wlp2p_mac& mac)
{
    std::memcpy(out + offset, mac.data(), mac.size());
}

wlp2p_mac get_mac(const uint8_t* in, size_t offset)
{
    wlp2p_mac mac{};
    std::memcpy(mac.data(), in + offset, mac.size());
    return mac;
}

} // namespace

void wlp2p_write_link_config(const wlp2p_link_config& c, uint8_t* out)
{
    std::memset(out, 0, WLP2P_LINK_CONFIG_SIZE);
    put32(out, 0, c.channel);
    put32(out, 4, c.encryption);
    put32(out, 8, c.authentication);
    put_text(out, 12, KEY_WPA_SLOT, c.keyWPA);
    for (size_t i = 0; i < c.wepKeys.size(); ++i) {
        std::memcpy(out + 77 + 32 * i, c.wepKeys[i].data(), 32);
    }
    put32(out, 208, c.wepKeyIndex);
    put32(out, 212, c.dhcpOption);
    out[216] = c.dhcpStartingIp;
    out[217] = c.dhcpEndingIp;
    put32(out, 224, c.wpsEnable);
    put32(out, 228, c.wpsConfigMethods);
    put_text(out, 232, WPS_PIN_SLOT, c.wpsPin);
    put32(out, 244, c.wpsPinMode);
    put32(out, 248, c.wpsIsButtonPushed);
    put32(out, 256, c.ip_addr);
    put32(out, 260, c.netmask);
    put32(out, 264, c.allow11b);
    put32(out, 268, c.enableWMM);
    put32(out, 272, c.enableWMM_PS);
    put32(out, 276, c.maxClients);
    put32(out, 280, c.hideSSID);
    out[284] = c.grp_owner_intent;
    out[285] = c.grp_owner_extra[0];
    out[286] = c.grp_owner_extra[1];
    put32(out, 288, c.wantPersistentGroup);
    put32(out, 296, c.sameIntDevAddrs);
    put32(out, 300, c.enableManagedDevice);
    put32(out, 304, c.disableP2P);
}

wlp2p_link_config wlp2p_read_link_config(const uint8_t* in)
{
    wlp2p_link_config c;
    c.channel = get32(in, 0);
    c.encryption = get32(in, 4);
    c.authentication = get32(in, 8);
    c.keyWPA = get_text(in, 12, KEY_WPA_SLOT);
    for (size_t i = 0; i < c.wepKeys.size(); ++i) {
        std::memcpy(c.wepKeys[i].data(), in + 77 + 32 * i, 32);
    }
    c.wepKeyIndex = get32(in, 208);
    c.dhcpOption = get32(in, 212);
    c.dhcpStartingIp = in[216];
    c.dhcpEndingIp = in[217];
    c.wpsEnable = get32(in, 224);
    c.wpsConfigMethods = get32(in, 228);
    c.wpsPin = get_text(in, 232, WPS_PIN_SLOT);
    c.wpsPinMode = get32(in, 244);
    c.wpsIsButtonPushed = get32(in, 248);
    c.ip_addr = get32(in, 256);
    c.netmask = get32(in, 260);
    c.allow11b = get32(in, 264);
    c.enableWMM = get32(in, 268);
    c.enableWMM_PS = get32(in, 272);
    c.maxClients = get32(in, 276);
    c.hideSSID = get32(in, 280);
    c.grp_owner_intent = in[284];
    c.grp_owner_extra[0] = in[285];
    c.grp_owner_extra[1] = in[286];
    c.wantPersistentGroup = get32(in, 288);
    c.sameIntDevAddrs = get32(in, 296);
    c.enableManagedDevice = get32(in, 300);
    c.disableP2P = get32(in, 304);
    return c;
}

void wlp2p_write_discover_params(const wlp2p_discover_params& p, uint8_t* out)
{
    std::memset(out, 0, WLP2P_DISCOVER_PARAMS_SIZE);
    put32(out, 0, p.duration);
    put_text(out, 8, NAME_SLOT, p.device_name);
    put32(out, 40, static_cast<uint32_t>(std::min<size_t>(p.device_name.size(), NAME_SLOT - 1)));
    put32(out, 48, p.social);
}

wlp2p_discover_params wlp2p_read_discover_params(const uint8_t* in)
{
    wlp2p_discover_params p;
    p.duration = get32(in, 0);
    // The length word limits the name; any value past the slot (all ones included) is the slot.
    const size_t name_length = std::min<size_t>(get32(in, 40), NAME_SLOT - 1);
    p.device_name = get_text(in, 8, name_length + 1);
    p.social = get32(in, 48);
    return p;
}

void wlp2p_write_peer_entry(const wlp2p_peer_entry& e, uint8_t* out)
{
    std::memset(out, 0, WLP2P_PEER_ENTRY_SIZE);
    put32(out, 0, e.length);
    put32(out, 4, e.capability);
    put_text(out, 8, NAME_SLOT, e.name);
    put32(out, 44, e.name_length);
    put_mac(out, 48, e.device_mac);
    put32(out, 56, e.channel);
    put32(out, 60, e.services);
    put32(out, 64, e.is_p2p_group);
    put_mac(out, 68, e.interface_mac);
    put32(out, 76, e.is_persistent_go);
    put32(out, 80, e.wps_device_pwd_id);
    put32(out, 84, e.wps_cfg_methods);
    put_text(out, SERVICE_RESPONSE_OFFSET, WLP2P_PEER_ENTRY_SIZE - SERVICE_RESPONSE_OFFSET,
        e.service_response);
}

wlp2p_peer_entry wlp2p_read_peer_entry(const uint8_t* in)
{
    wlp2p_peer_entry e;
    e.length = get32(in, 0);
    e.capability = get32(in, 4);
    e.name = get_text(in, 8, NAME_SLOT);
    e.name_length = get32(in, 44);
    e.device_mac = get_mac(in, 48);
    e.channel = get32(in, 56);
    e.services = get32(in, 60);
    e.is_p2p_group = get32(in, 64);
    e.interface_mac = get_mac(in, 68);
    e.is_persistent_go = get32(in, 76);
    e.wps_device_pwd_id = get32(in, 80);
    e.wps_cfg_methods = get32(in, 84);
    e.service_response
        = get_text(in, SERVICE_RESPONSE_OFFSET, WLP2P_PEER_ENTRY_SIZE - SERVICE_RESPONSE_OFFSET);
    return e;
}

void wlp2p_write_invitation(const wlp2p_invitation& r, uint8_t* out)
{
    std::memset(out, 0, WLP2P_INVITATION_SIZE);
    put_mac(out, 0, r.peer_mac);
    put32(out, 8, r.channel);
    put_text(out, 24, NAME_SLOT, r.group_name);
    out[73] = r.status;
}

wlp2p_invitation wlp2p_read_invitation(const uint8_t* in)
{
    wlp2p_invitation r;
    r.peer_mac = get_mac(in, 0);
    r.channel = get32(in, 8);
    r.group_name = get_text(in, 24, NAME_SLOT);
    r.status = in[73];
    return r;
}

void wlp2p_write_assoc_entry(const wlp2p_assoc_entry& e, uint8_t* out)
{
    std::memset(out, 0, WLP2P_ASSOC_ENTRY_SIZE);
    put32(out, 0, static_cast<uint32_t>(WLP2P_ASSOC_ENTRY_SIZE));
    put32(out, 4, e.capability);
    put32(out, 8, e.name_length);
    // The name fills bytes 12-43; a 32-character name has no terminator inside the record.
    std::memcpy(out + 12, e.name.data(), std::min<size_t>(e.name.size(), 32));
    put_mac(out, 44, e.interface_mac);
    put_mac(out, 50, e.device_mac);
    put32(out, 56, e.services);
    put32(out, 60, e.p2p);
}

wlp2p_assoc_entry wlp2p_read_assoc_entry(const uint8_t* in)
{
    wlp2p_assoc_entry e;
    e.capability = get32(in, 4);
    e.name_length = get32(in, 8);
    const char* name = reinterpret_cast<const char*>(in + 12);
    e.name = std::string(name, strnlen(name, 32));
    e.interface_mac = get_mac(in, 44);
    e.device_mac = get_mac(in, 50);
    e.services = get32(in, 56);
    e.p2p = get32(in, 60);
    return e;
}
