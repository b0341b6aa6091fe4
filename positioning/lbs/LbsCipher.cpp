// XXTEA as Wheeler and Needham corrected it (delta 0x9E3779B9, 6 + 52 / n rounds), and the
// four entry points that apply it with the message key or the database key.
#include "LbsCipher.h"

#include <vector>

#include "LbsLog.h"
#include "zjx/base/byte_order.h"
#include "zjx/base/hex.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

uint32_t mix(uint32_t sum, uint32_t y, uint32_t z, uint32_t p, uint32_t e, const uint32_t k[4])
{
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

bool g_has_message_key = false, g_has_database_key = false;
LbsKey g_message_key, g_database_key;

bool cipher(uint8_t* bytes, int length, const LbsKey* key, bool encipher)
{
    LbsLog(
        7, "p1=%p, l1=%d, p2=%p", static_cast<void*>(bytes), length, static_cast<const void*>(key));
    if (!key || !bytes || length < 0)
        return false;
    int32_t n = length / 4;
    if (n < 2)
        return true;
    uint32_t k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = zjx::load_le32(key->bytes + 4 * i);
    std::vector<uint32_t> words(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        words[static_cast<size_t>(i)] = zjx::load_le32(bytes + 4 * i);
    TpXxtea(words.data(), encipher ? n : -n, k);
    for (int32_t i = 0; i < n; ++i)
        zjx::store_le32(bytes + 4 * i, words[static_cast<size_t>(i)]);
    return true;
}

} // namespace

void TpXxtea(uint32_t* v, int32_t n, const uint32_t key[4])
{
    if (n > 1) {
        uint32_t count = static_cast<uint32_t>(n);
        uint32_t rounds = 6 + 52 / count, sum = 0, z = v[count - 1], y;
        do {
            sum += kDelta;
            uint32_t e = (sum >> 2) & 3;
            uint32_t p;
            for (p = 0; p < count - 1; ++p) {
                y = v[p + 1];
                z = v[p] += mix(sum, y, z, p, e, key);
            }
            y = v[0];
            z = v[count - 1] += mix(sum, y, z, p, e, key);
        } while (--rounds);
    } else if (n < -1) {
        uint32_t count = static_cast<uint32_t>(-static_cast<int64_t>(n));
        uint32_t rounds = 6 + 52 / count, sum = rounds * kDelta, y = v[0], z;
        do {
            uint32_t e = (sum >> 2) & 3;
            uint32_t p;
            for (p = count - 1; p > 0; --p) {
                z = v[p - 1];
                y = v[p] -= mix(sum, y, z, p, e, key);
            }
            z = v[count - 1];
            y = v[0] -= mix(sum, y, z, p, e, key);
            sum -= kDelta;
        } while (--rounds);
    }
}

bool LbsParseKey(std::string_view hex, LbsKey& key)
{
    size_t written = 0;
    return hex.size() == 32 && zjx::hex_decode(hex, key.bytes, &written) && written == 16;
}

void TpLbsSetKeys(const LbsKey* message_key, const LbsKey* database_key)
{
    g_has_message_key = message_key != nullptr;
    g_has_database_key = database_key != nullptr;
    g_message_key = message_key ? *message_key : LbsKey{};
    g_database_key = database_key ? *database_key : LbsKey{};
}

const LbsKey* TpLbsMsgKey() { return g_has_message_key ? &g_message_key : nullptr; }
const LbsKey* TpLbsDbKey() { return g_has_database_key ? &g_database_key : nullptr; }

bool LbsMsgEncipher(uint8_t* bytes, int length)
{
    return cipher(bytes, length, TpLbsMsgKey(), true);
}
bool LbsMsgDecipher(uint8_t* bytes, int length)
{
    return cipher(bytes, length, TpLbsMsgKey(), false);
}
bool LbsDbEncipher(uint8_t* bytes, int length) { return cipher(bytes, length, TpLbsDbKey(), true); }
bool LbsDbDecipher(uint8_t* bytes, int length)
{
    return cipher(bytes, length, TpLbsDbKey(), false);
}
