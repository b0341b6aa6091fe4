// The link configuration as the library receives it: the default configuration and the
// security profiles at their byte offsets, and the peer, invitation and association records
// read at the offsets the layer relies on.
#include "wp2p_test_support.h"

#include <cstring>

namespace {

uint32_t u32(const uint8_t* bytes, size_t offset)
{
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16
        | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

struct field {
    size_t offset;
    int width; // 1 or 4 bytes
    uint32_t value;
};

void expect_fields(const uint8_t* bytes, const std::vector<field>& fields)
{
    for (const auto& f : fields) {
        uint32_t actual = f.width == 1 ? bytes[f.offset] : u32(bytes, f.offset);
        EXPECT_EQ(f.value, actual) << "byte " << f.offset;
    }
}

class wp2p_config_test : public wp2p_fixture { };

} // namespace

TEST_F(wp2p_config_test, default_configuration_is_applied_byte_exact_with_the_friendly_name)
{
    // The fixture opened the session with an empty device name and the default configuration.
    EXPECT_EQ("KstDevice00", wlp2p_sim_applied_name());
    uint8_t bytes[WLP2P_LINK_CONFIG_SIZE];
    wlp2p_write_link_config(wp2p_get_link_config(), bytes);
    expect_fields(bytes,
        {{0, 4, 11}, {4, 4, 4}, {8, 4, 0x80}, {208, 4, 0}, {212, 4, 1}, {216, 1, 171},
            {217, 1, 180}, {224, 4, 1}, {228, 4, 0x180}, {244, 4, 0}, {248, 4, 0},
            {256, 4, 0xC0A81001}, {260, 4, 0xFFFFFF00}, {264, 4, 0}, {268, 4, 0}, {272, 4, 0},
            {276, 4, 5}, {280, 4, 0}, {284, 1, 0}, {285, 1, 10}, {286, 1, 5}, {288, 4, 0},
            {296, 4, 0}, {300, 4, 0}, {304, 4, 0}});
    EXPECT_STREQ("7thAvHarbourX", reinterpret_cast<const char*>(bytes + 12));
    EXPECT_STREQ("48062572", reinterpret_cast<const char*>(bytes + 232));
    for (size_t i = 77; i < 208; ++i) {
        ASSERT_EQ(0, bytes[i]) << "WEP key byte " << i;
    }
    // What the library received is the same record.
    uint8_t applied[WLP2P_LINK_CONFIG_SIZE];
    wlp2p_write_link_config(wlp2p_sim_applied_config(), applied);
    EXPECT_EQ(0, std::memcmp(bytes, applied, sizeof bytes));
}

TEST_F(wp2p_config_test, security_profiles_and_disable_flag)
{
    ASSERT_EQ(0, wp2p_set_sec_type(android::String8("wpa2")));
    wlp2p_link_config wpa2 = wp2p_get_link_config();
    EXPECT_EQ(8, wpa2.grp_owner_intent);
    EXPECT_EQ(0, wpa2.grp_owner_extra[0]);
    EXPECT_EQ(0, wpa2.grp_owner_extra[1]);
    EXPECT_EQ(4u, wpa2.encryption);
    EXPECT_EQ("7thAvHarbourX", wpa2.keyWPA);

    ASSERT_EQ(0, wp2p_set_sec_type(android::String8("open")));
    wlp2p_link_config open = wp2p_get_link_config();
    EXPECT_EQ(0u, open.encryption);
    EXPECT_EQ(1u, open.authentication);
    EXPECT_EQ("", open.keyWPA);
    EXPECT_EQ(8, open.grp_owner_intent);

    EXPECT_EQ(-1, wp2p_set_sec_type(android::String8("wep")));
    EXPECT_TRUE(log_contains("Invalid security type: wep\n"));
    EXPECT_EQ(1u, wp2p_get_link_config().authentication) << "an unknown profile changes nothing";

    ASSERT_EQ(0, wp2p_set_link_config(1));
    EXPECT_EQ(1u, wlp2p_sim_applied_config().disableP2P);
    EXPECT_EQ(0, wp2p_set_sec_type(android::String8("wpa2")));
    EXPECT_EQ(0, wp2p_zrv_set_default_config());
}

TEST_F(wp2p_config_test, key_and_name_settings_are_cut_and_the_pin_is_hidden_from_the_service)
{
    EXPECT_EQ(0, wp2p_zrv_set_ssid(android::String8(std::string(40, 'n').c_str())));
    EXPECT_EQ(std::string(32, 'n'), wp2p_zrv_get_ssid().c_str());

    ASSERT_EQ(0, wp2p_zrv_set_wpakey(android::String8(std::string(70, 'k').c_str())));
    EXPECT_EQ(std::string(64, 'k'), wp2p_zrv_get_wpakey().c_str());
    EXPECT_EQ(std::string(64, 'k'), wlp2p_sim_applied_config().keyWPA)
        << "reapplied with a session";
    EXPECT_EQ(std::string(32, 'n'), wlp2p_sim_applied_name());
    // The default configuration keeps the key setting.
    EXPECT_EQ(0, wp2p_zrv_set_default_config());
    EXPECT_EQ(std::string(64, 'k'), wp2p_get_link_config().keyWPA);

    EXPECT_EQ(0, wp2p_zrv_set_wpsPinMode(5));
    EXPECT_EQ(1u, wp2p_get_link_config().wpsPinMode);
    wlp2p_link_config for_service = p2papp_get_link_config();
    EXPECT_EQ("", for_service.wpsPin);
    EXPECT_EQ(0u, for_service.wpsPinMode);
    EXPECT_EQ("48062572", wp2p_get_link_config().wpsPin);

    for (const auto& line : captured_log()) {
        EXPECT_EQ(std::string::npos, line.text.find(std::string(64, 'k'))) << line.text;
    }
    EXPECT_EQ(0, wp2p_zrv_set_wpakey(android::String8("")));
    EXPECT_EQ(0, wp2p_zrv_set_ssid(android::String8("")));
    EXPECT_EQ(0, wp2p_zrv_set_default_config());
}

TEST(wp2p_records, peer_invitation_and_association_records_sit_at_their_offsets)
{
    uint8_t peer[WLP2P_PEER_ENTRY_SIZE] = {};
    peer[8] = 'A';
    peer[9] = 'B';
    peer[44] = 1;
    const uint8_t device[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(peer + 48, device, 6);
    peer[56] = 11;
    peer[64] = 1;
    peer[68] = 0x0a;
    peer[84] = 0x80;
    wlp2p_peer_entry entry = wlp2p_read_peer_entry(peer);
    EXPECT_EQ("AB", entry.name);
    EXPECT_EQ(1u, entry.name_length);
    EXPECT_EQ((wlp2p_mac{1, 2, 3, 4, 5, 6}), entry.device_mac);
    EXPECT_EQ(11u, entry.channel);
    EXPECT_EQ(1u, entry.is_p2p_group);
    EXPECT_EQ(0x0a, entry.interface_mac[0]);
    EXPECT_EQ(0x80u, entry.wps_cfg_methods);
    EXPECT_EQ("A", std::string(wp2p_peer_name(entry).c_str())) << "cut to the name length";

    uint8_t invitation[WLP2P_INVITATION_SIZE] = {};
    std::memcpy(invitation, device, 6);
    invitation[8] = 6;
    std::memcpy(invitation + 24, "grp", 3);
    invitation[73] = 2;
    wlp2p_invitation record = wlp2p_read_invitation(invitation);
    EXPECT_EQ(6u, record.channel);
    EXPECT_EQ("grp", record.group_name);
    EXPECT_EQ(2, record.status);
    uint8_t back[WLP2P_INVITATION_SIZE];
    wlp2p_write_invitation(record, back);
    EXPECT_EQ(0, std::memcmp(invitation, back, sizeof back));

    wlp2p_assoc_entry assoc;
    assoc.capability = 0x25;
    assoc.name = std::string(32, 'x');
    assoc.name_length = 32;
    assoc.interface_mac = {9, 9, 9, 9, 9, 9};
    assoc.device_mac = {1, 2, 3, 4, 5, 6};
    assoc.services = 7;
    assoc.p2p = 1;
    uint8_t bytes[WLP2P_ASSOC_ENTRY_SIZE];
    wlp2p_write_assoc_entry(assoc, bytes);
    EXPECT_EQ(0x25u, u32(bytes, 4));
    EXPECT_EQ(32u, u32(bytes, 8));
    EXPECT_EQ('x', bytes[43]);
    EXPECT_EQ(9, bytes[44]);
    EXPECT_EQ(1, bytes[50]);
    EXPECT_EQ(7u, u32(bytes, 56));
    EXPECT_EQ(1u, u32(bytes, 60));
    EXPECT_EQ(assoc.name, wlp2p_read_assoc_entry(bytes).name);
}

// The discovery parameters' name is cut to its length word; a word past the 32-character slot
// (all ones too) reads the whole slot and never beyond it.
TEST(wp2p_records, discovery_name_follows_its_length_word_within_the_slot)
{
    struct row {
        uint32_t length_word;
        std::string name;
    };
    const row rows[] = {
        {0, ""},
        {3, "PPP"},
        {32, std::string(32, 'P')},
        {33, std::string(32, 'P')},
        {0xffffffffu, std::string(32, 'P')},
    };
    for (const row& r : rows) {
        uint8_t params[WLP2P_DISCOVER_PARAMS_SIZE] = {};
        std::memset(params + 8, 'P', 32);
        params[40] = static_cast<uint8_t>(r.length_word);
        params[41] = static_cast<uint8_t>(r.length_word >> 8);
        params[42] = static_cast<uint8_t>(r.length_word >> 16);
        params[43] = static_cast<uint8_t>(r.length_word >> 24);
        // No terminator in the slot: the name is bounded by the slot alone.
        EXPECT_EQ(r.name, wlp2p_read_discover_params(params).device_name) << r.length_word;
    }
}
