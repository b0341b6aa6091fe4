// The text commands the bridges service runs natively on the phone: listing a directory into
// the log and reading or writing the Grelk flag, a one-byte switch on a raw flash partition.
// Every command answers with a short text; failures are folded into "error".
#ifndef ZJX_BRIDGES_COMMANDS_H
#define ZJX_BRIDGES_COMMANDS_H

#include <cstdint>
#include <string>

// The raw partition holding the Grelk flag and the flag's byte offset in it.
inline constexpr const char* BRIDGES_GRELK_DEVICE = "/dev/block/mmcblk0p3";
inline constexpr std::int64_t BRIDGES_GRELK_OFFSET = 20480;

// Runs one command and returns its reply: "ok", "error", "0" or "1".
// command is a zero-terminated UTF-8 text and must not be null.
std::string bridges_commands_run(const char* command);

#endif
