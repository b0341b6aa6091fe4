// GLONASS slot status: what the navigation strings say about each frequency channel (k = -7..+6)
// -- orbital slot, satellite type, health -- and which orbital slot a channel carries now: the
// broadcast slot once string 4 agreed with itself, else the almanac's slot that stands higher at
// the assisted position; two channels derived onto one slot both wait for their broadcast.
#pragma once

#include <cstdint>

class TpPeAsstMgr;

class TpPeGlnsSvStatusMgr {
public:
    static constexpr uint32_t kRecentMs = 149999;
    static constexpr int kChannels = 14;

    explicit TpPeGlnsSvStatusMgr(TpPeAsstMgr* asst);
    void Clear();

    // A checked string (96 bits: idle bit, string number in bits 1-4, then the content, first
    // bit in the top bit of words[0]) of channel k received at chip time lms.
    void SetGlonassDataString(int32_t k, const uint32_t words[3], uint32_t lms);

    struct ChannelInfo {
        uint8_t slot = 0;     // validated broadcast slot, 0 = none
        int8_t glonassM = -1; // 1 GLONASS-M, 0 not, -1 unknown
        int8_t healthy = -1;  // 1 healthy, 0 not, -1 unknown
    };
    void GetChannelInfo(int32_t k, uint32_t now, ChannelInfo* out) const;
    // The channel carrying a slot (1..24): the broadcast one, else the almanac's; -8 when none.
    int32_t GetChannelOfSlot(uint8_t slot, uint32_t now) const;
    // The slot channel k carries now (0 = none), and the same by engine id 52..65.
    uint8_t GetSlotOfChannel(int32_t k, uint32_t now);
    uint8_t GetSlotOfSvId(uint16_t svId, uint32_t now);
    // Source of the channel's current mapping: 0 none, 1 broadcast, 2 recent ephemeris, 3 time,
    // position and almanac.
    int32_t MappingSource(int32_t k) const;

private:
    struct Channel {
        uint32_t bnLms = 0;
        uint8_t bn = 0;
        bool haveBn = false;
        uint32_t lnLms = 0;
        uint8_t ln = 0;
        bool haveLn = false;
        uint32_t str4Lms = 0;
        uint8_t str4Slot = 0;
        uint8_t m = 0;
        bool haveStr4 = false;
        uint32_t validLms = 0;
        uint8_t validCount = 0;
        uint8_t validSlot = 0;
        bool haveValid = false;
        uint8_t slot = 0;
        int32_t source = 0;
        uint32_t mapLms = 0;
        uint8_t forceBroadcast = 0;
    };
    [[nodiscard]] static bool Recent(bool have, uint32_t at, uint32_t now)
    {
        return have && now - at <= kRecentMs;
    }
    uint8_t AlmanacSlot(int32_t k, uint32_t now) const;
    void CheckDuplicates(uint32_t now);

    TpPeAsstMgr* asst_;
    Channel ch_[kChannels];
    uint32_t nextCheckLms_ = 0;
    bool checkSet_ = false;
};
