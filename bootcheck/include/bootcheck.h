// Boot completion check: when the boot was never marked complete, restart the phone into its
// recovery system. The check itself is a pure function so the decision reads on its own.
#ifndef ZJX_BOOTCHECK_H
#define ZJX_BOOTCHECK_H

// The property init sets once the boot has completed.
#define BOOTCHECK_PROPERTY "dev.bootcomplete"

// The status the tool always ends with (237 as the parent sees it).
constexpr int BOOTCHECK_EXIT_STATUS = -19;

// True when the property value marks the boot complete: its first character is '1'.
bool bootcheck_is_complete(const char* value);

// Reads the property and, when the boot is not complete, asks the kernel to restart into
// recovery. Returns the tool's exit status, whatever the kernel answered.
[[nodiscard]] int bootcheck_run();

#endif
