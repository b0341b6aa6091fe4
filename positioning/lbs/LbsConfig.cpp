// The configuration text's reader: segments cut at new-lines, carriage returns and "+", each
// "key=value" matched against the parameter table by the key's leading characters, values
// read as decimal numbers and held to the parameter's range.
#include "LbsConfig.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "LbsLog.h"

namespace {

struct Parameter {
    const char* name;
    int32_t LbsConfig::*field;
    int32_t min, max;
};

constexpr Parameter kParameters[] = {
    {"MinDbSyncDelay", &LbsConfig::MinDbSyncDelay, 120, 2147483647},
    {"MinCheckpointDistance", &LbsConfig::MinCheckpointDistance, 0, 2147483647},
    {"MaxPositionTTL", &LbsConfig::MaxPositionTTL, 0, 2147483647},
    {"LbsMode", &LbsConfig::LbsMode, 0, 2},
    {"DisableDbUpload", &LbsConfig::DisableDbUpload, 0, 1},
    {"RilLearnedDbSizeKb", &LbsConfig::RilLearnedDbSizeKb, 0, 128},
    {"RilDownloadedDbSizeKb", &LbsConfig::RilDownloadedDbSizeKb, 0, 128},
    {"WlanLearnedDbSizeKb", &LbsConfig::WlanLearnedDbSizeKb, 0, 128},
    {"WlanDownloadedDbSizeKb", &LbsConfig::WlanDownloadedDbSizeKb, 0, 256},
};

// A downloaded database below 8 KB holds too little to be worth its file.
void drop_small(int32_t& size, const char* name)
{
    if (size >= 1 && size <= 7) {
        LbsLog(1, "%s < %d => %s = 0", name, 8, name);
        size = 0;
    }
}

} // namespace

void LbsConfig::Parse(const char* text)
{
    if (!text) {
        LbsLog(2, "LbsConfig: null string passed");
        return;
    }
    const char* p = text;
    while (*p) {
        const size_t n = std::strcspn(p, "\n\r+");
        const std::string segment(p, n);
        p += n;
        if (*p)
            ++p;
        const size_t eq = segment.find('=');
        if (segment.empty() || eq == 0 || eq == std::string::npos || eq + 1 == segment.size())
            continue;
        const std::string key = segment.substr(0, eq);
        const Parameter* match = nullptr;
        for (const Parameter& parameter : kParameters)
            if (std::strncmp(parameter.name, key.c_str(), key.size()) == 0) {
                match = &parameter;
                break;
            }
        if (!match) {
            LbsLog(2, "LbsConfig: Unsupported parameter ignored: \"%.*s\"",
                static_cast<int>(key.size()), key.c_str());
            continue;
        }
        LbsLog(3, "LbsConfig: Parsing parameter \"%.*s\" ...", static_cast<int>(key.size()),
            key.c_str());
        const std::string value = segment.substr(eq + 1, 49);
        const long long v = std::strtoll(value.c_str(), nullptr, 10);
        this->*(match->field) = v < match->min ? match->min
            : v > match->max                   ? match->max
                                               : static_cast<int32_t>(v);
    }
    drop_small(RilDownloadedDbSizeKb, "RilDownloadedDbSizeKb");
    drop_small(WlanDownloadedDbSizeKb, "WlanDownloadedDbSizeKb");
}
