// NMEA checksums as the positioning tests check them, written apart from the engine's own
// sentence writer so that a test never checks the writer with itself.
#pragma once

#include <cstdio>
#include <string>

// The two hex digits of the XOR of every character of text.
inline std::string NmeaXorHex(const std::string& text)
{
    unsigned sum = 0;
    for (unsigned char c : text)
        sum ^= c;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return hex;
}

// "$...*HH" (anything may follow HH) with HH the XOR of the characters between '$' and '*'.
inline bool NmeaChecksumOk(const std::string& s)
{
    const size_t star = s.rfind('*');
    if (s.empty() || s[0] != '$' || star == std::string::npos || star + 3 > s.size())
        return false;
    return s.compare(star + 1, 2, NmeaXorHex(s.substr(1, star - 1))) == 0;
}

// A sentence body "$..." completed with its checksum and line end.
inline std::string NmeaWithChecksum(const std::string& body)
{
    return body + "*" + NmeaXorHex(body.substr(body.empty() ? 0 : 1)) + "\r\n";
}
