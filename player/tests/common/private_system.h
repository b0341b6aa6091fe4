// Gives a test process its own root in a private mount namespace: every top-level folder of
// the real root bound in, plus empty writable /system/etc and /mnt/sdcard, so the engine reads
// its fixed paths and the tests never touch the machine's own.
#ifndef PLAYER_TESTS_COMMON_PRIVATE_SYSTEM_H
#define PLAYER_TESTS_COMMON_PRIVATE_SYSTEM_H

#include <string>

// Enters the private root; call while the process has one thread. Empty on success, else why.
std::string enter_private_system();

// Writes a file in the private root (for example "/system/etc/tarsel_omxcore.cfg").
bool write_private_file(const std::string& path, const std::string& content);

#endif
