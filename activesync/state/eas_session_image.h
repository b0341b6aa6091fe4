// Byte images of the two persisted engine files: field offsets, little-endian word and text
// access, and the default images that the initialisers write. Shared by the session and UI
// configuration modules and their tests.
#pragma once

#include <stdint.h>
#include <string.h>

#include <array>
#include <string>

#include <zjx/base/byte_order.h>

namespace eas_session_image {

constexpr uint32_t kSessionSize = 3224;
constexpr uint32_t kUISize = 56;

constexpr uint32_t kOffSyncTasks = 1620;
constexpr uint32_t kOffPingTask = 1772;
constexpr uint32_t kOffHeartbeat = 1776;
constexpr uint32_t kOffIsInSession = 1804;
constexpr uint32_t kOffBackupFlag = 1840;
constexpr uint32_t kOffProtoVersion = 3072;
constexpr uint32_t kOffSyncKey = 3076;
constexpr uint32_t kOffPolicyKey = 3141;
constexpr uint32_t kOffUniqueId = 3206;
constexpr uint32_t kLenKey = 65;
constexpr uint32_t kLenUniqueId = 17;
static_assert(kOffSyncKey + kLenKey == kOffPolicyKey, "key slots are adjacent");
static_assert(kOffUniqueId + kLenUniqueId + 1 == kSessionSize, "one pad byte ends the file");
static_assert(kOffHeartbeat + 7 * 4 == kOffIsInSession, "seven heartbeat slots");

// UI configuration file words.
constexpr uint32_t kUiSyncEmail = 0;
constexpr uint32_t kUiSyncContacts = 4;
constexpr uint32_t kUiSyncCalendar = 8;
constexpr uint32_t kUiSyncPIM = 12;
constexpr uint32_t kUiPingContact = 16;
constexpr uint32_t kUiPingCalendar = 20;
constexpr uint32_t kUiAutoPush = 24;
constexpr uint32_t kUiAutoRetrieve = 28;
constexpr uint32_t kUiEmailFilter = 32;
constexpr uint32_t kUiMimeTruncation = 36;
constexpr uint32_t kUiSaveInSent = 40;
constexpr uint32_t kUiDeletesAsMoves = 44;
constexpr uint32_t kUiAttachEnabled = 48;
constexpr uint32_t kUiMaxAttachSize = 52;
static_assert(kUiMaxAttachSize + 4 == kUISize, "fourteen words");

template <uint32_t N> struct Image {
    std::array<uint8_t, N> bytes{};

    int32_t Word(uint32_t off) const
    {
        return static_cast<int32_t>(zjx::load_le32(bytes.data() + off));
    }
    void SetWord(uint32_t off, int32_t value)
    {
        zjx::store_le32(bytes.data() + off, static_cast<uint32_t>(value));
    }
    // Text of a slot, never reading past the slot even when the file lacks the terminator.
    std::string Text(uint32_t off, uint32_t size) const
    {
        const char* p = reinterpret_cast<const char*>(bytes.data() + off);
        return std::string(p, strnlen(p, size - 1));
    }
    // Clears the slot and stores at most size-1 characters.
    void SetText(uint32_t off, uint32_t size, const char* text)
    {
        memset(bytes.data() + off, 0, size);
        if (text)
            memcpy(bytes.data() + off, text, strnlen(text, size - 1));
    }
    void Clear(uint32_t off, uint32_t len) { memset(bytes.data() + off, 0, len); }
};

using SessionImage = Image<kSessionSize>;
using UIImage = Image<kUISize>;

inline SessionImage DefaultSessionImage()
{
    SessionImage img;
    img.SetWord(1032, 1);
    img.SetWord(1616, 1);
    img.SetWord(1628, 1);
    img.SetWord(1632, 1);
    img.SetWord(1636, 10);
    img.SetWord(1648, 9);
    img.SetWord(1652, 2);
    img.SetWord(1656, 2);
    img.SetWord(1660, 2);
    img.SetWord(1664, 9);
    img.SetWord(1668, 9);
    img.SetWord(1672, 9);
    img.SetWord(1692, 2);
    for (int type = 1; type <= 18; ++type) {
        bool synced = (type >= 2 && type <= 9) || type == 12;
        img.SetWord(1696 + 4 * static_cast<uint32_t>(type - 1), synced ? 1 : 0);
    }
    img.SetWord(1768, 1);
    const int32_t heartbeat[7] = {480, 480, 3600, 300, 480, 0, 0};
    for (uint32_t i = 0; i < 7; ++i)
        img.SetWord(kOffHeartbeat + 4 * i, heartbeat[i]);
    img.SetWord(kOffProtoVersion, -1);
    img.SetText(kOffSyncKey, kLenKey, "0");
    img.SetText(kOffPolicyKey, kLenKey, "0");
    img.SetText(kOffUniqueId, kLenUniqueId, "0");
    return img;
}

inline UIImage DefaultUIImage()
{
    UIImage img;
    img.SetWord(kUiSyncEmail, 1);
    img.SetWord(kUiAutoPush, 1);
    img.SetWord(kUiEmailFilter, 1);
    img.SetWord(kUiMimeTruncation, 8);
    img.SetWord(kUiSaveInSent, 1);
    img.SetWord(kUiDeletesAsMoves, 1);
    return img;
}

// Sync Truncation code of the email class for a maximum message size in bytes.
inline int32_t EmailTruncationCode(int32_t size)
{
    const int32_t limits[] = {499, 1023, 2047, 5119, 10239, 20479, 51199, 102399, 149999};
    for (int32_t code = 0; code < 9; ++code) {
        if (size <= limits[code])
            return code;
    }
    return 9;
}

} // namespace eas_session_image
