// Packets a PC sends, built as the PC builds them: the authentication answer to the phone's salt
// and the request for a file.
#pragma once

#include "rvq_util.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rvqtest {

// Packet 24: the MD5 of the 20-byte salt followed by the password in a 32-byte field.
inline std::vector<uint8_t> salted_auth_packet(const uint8_t salt[20], const char* password)
{
    uint8_t field[32] = {};
    memcpy(field, password, strlen(password));
    RvqMd5Context context;
    RVQ_MD5_Start(&context);
    RVQ_MD5_Update(&context, salt, 20);
    RVQ_MD5_Update(&context, field, 32);
    std::vector<uint8_t> packet = {24, 0, 19};
    packet.resize(19);
    RVQ_MD5_Finish(packet.data() + 3, &context);
    return packet;
}

// Packet 7: the path as UTF-16LE characters ending in a NUL character.
inline std::vector<uint8_t> get_request(const std::string& path)
{
    std::vector<uint8_t> packet = {7, 0, 0, 0};
    for (char c : path) {
        packet.push_back(static_cast<uint8_t>(c));
        packet.push_back(0);
    }
    packet.push_back(0);
    packet.push_back(0);
    packet[2] = static_cast<uint8_t>(packet.size());
    return packet;
}

} // namespace rvqtest
