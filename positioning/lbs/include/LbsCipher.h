// The block cipher of the location-server messages and database files (XXTEA, the corrected
// block TEA) and its two keys. The keys are deployment settings bound at start-up, never
// compiled in: without them nothing is enciphered or deciphered.
#ifndef TP_LBS_CIPHER_H
#define TP_LBS_CIPHER_H

#include <cstdint>
#include <string_view>

// Enciphers (n > 1) or deciphers (n < -1) |n| words in place with a key of four words;
// -1..1 leave the words as they are.
void TpXxtea(uint32_t* words, int32_t n, const uint32_t key[4]);

struct LbsKey {
    uint8_t bytes[16] = {};
};

// A key from its 32 hexadecimal digits (the form the settings hold it in).
[[nodiscard]] bool LbsParseKey(std::string_view hex, LbsKey& key);

// Binds the message key and the database key (null: not configured). Both stay the same for
// the life of the program: the message key is the location server's, the database key the
// one the files were written with.
void TpLbsSetKeys(const LbsKey* message_key, const LbsKey* database_key);
const LbsKey* TpLbsMsgKey();
const LbsKey* TpLbsDbKey();

// The cipher over the first length / 4 little-endian words of bytes, in place; the last
// length % 4 bytes and a run of fewer than two words stay as they are. False (bytes untouched)
// when the key is not configured.
[[nodiscard]] bool LbsMsgEncipher(uint8_t* bytes, int length);
[[nodiscard]] bool LbsMsgDecipher(uint8_t* bytes, int length);
[[nodiscard]] bool LbsDbEncipher(uint8_t* bytes, int length);
[[nodiscard]] bool LbsDbDecipher(uint8_t* bytes, int length);

#endif
