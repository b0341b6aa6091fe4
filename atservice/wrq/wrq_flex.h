// Operator setting ("flex" value) query for the test tool: the active operator profile from
// the profile file, then the setting's value from the operator-settings database through the
// outside sqlite3 tool, with every outside value bound as a statement parameter.
#ifndef ZJX_ATSERVICE_WRQ_FLEX_H
#define ZJX_ATSERVICE_WRQ_FLEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char WRQ_FLEX_PROFILE[] = "/system/etc/flex/flex.xml";
constexpr const char WRQ_FLEX_DATABASE[] = "/data/data/com.zjx.providers.flex/databases/flex.db";
constexpr const char WRQ_SQLITE_TOOL[] = "/system/xbin/sqlite3";
constexpr size_t WRQ_FLEX_PROFILE_BYTES = 500;

// Profile lookup in the given file text: 1 with *value set when the key's line has a
// non-empty value no longer than max_length, else 0.
int wrq_flex_profile_lookup(
    const std::string& profile, const char* key, size_t max_length, std::string* value);

// One statement through the sqlite3 tool with named parameters (":name", value) bound; the
// first line of its output without the line end, at most max_length characters.
std::string wrq_flex_query(const char* statement,
    const std::vector<std::pair<std::string, std::string>>& parameters, size_t max_length);

// Sub-command 0x50.
int ats_wrq_flex_data_req_proc(const uint8_t* request, size_t length, std::string* payload);

#endif
