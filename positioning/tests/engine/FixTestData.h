// Fix status records used by the sentence tests: a valid fix at a known place and time with
// GPS and GLONASS satellites in view, and helpers to split and check NMEA text.
#pragma once

#include <string>
#include <vector>

#include "TpPe_FixStatus.h"

// 2026-12-16 12:34:56.780 UTC, 48.125 N 11.5 E, 9 GPS and 5 GLONASS entries.
TpPe_FixStatus MakeValidFix();

// Adds a satellite entry.
void AddSv(TpPe_FixStatus& fix, uint8_t kind, uint8_t number, int16_t elevation, int16_t azimuth,
    int16_t cn0, bool signal = true);

// Body between "$" and "*" when the checksum and line end are right; "" otherwise.
std::string CheckedBody(const std::string& sentence);
std::vector<std::string> Fields(const std::string& body);
