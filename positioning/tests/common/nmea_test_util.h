// NMEA checksums as the positioning tests check them, written apart from the engine's own
// sentence writer so that a test never checks the writer with itself, and gpsd's decoder run
// over the sentences as an outside reader.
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

// Runs a shell command, giving back its exit status and what it wrote to stdout.
inline int RunShell(const std::string& command, std::string* out)
{
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out->append(chunk, n);
    return pclose(p);
}

// gpsd's decoder over a file of NMEA sentences: its exit status, and in *log what it says of each
// sentence at debug level 5 ("<= GPS: $..." for a taken one, "bad checksum" for a refused one).
inline int RunGpsdecode(const std::string& gpsdecode, const std::string& nmeaFile, std::string* log)
{
    return RunShell(gpsdecode + " -D 5 -j < " + nmeaFile + " 2>&1 >/dev/null", log);
}
