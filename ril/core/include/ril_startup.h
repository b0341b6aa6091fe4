// Start-up of the radio layer: the daemon's arguments, the main loop that starts the
// multiplexer and opens every DLC with its AT reader, and the per-DLC initialisation commands
// that run once the channels are open (and again for a DLC recovered in place).
#ifndef ZJX_RIL_RIL_STARTUP_H
#define ZJX_RIL_RIL_STARTUP_H

#ifdef __cplusplus
extern "C" {
#endif

// Line disciplines set on the modem devices.
#define N_RIL_MUX 19    // the kernel's 27.010 multiplexer, on the multiplexer device
#define N_RIL_NETDEV 22 // a network interface over a data-call data DLC

// Reads the configuration (or the built-in one), allocates the per-DLC records and applies the
// options. 0, or -1 after the usage line (RIL_Init then returns null).
[[nodiscard]] int rilStartupConfigure(int argc, char** argv);
// Starts the main loop and the watchdog as detached threads. 0 or -1.
[[nodiscard]] int rilStartupRun(void);

int isInitComplete(void);
void setInitComplete(int value);

// Opens the DLC's device: raw mode and recorded descriptor, or line discipline 22 for a
// data-call data channel. The descriptor, or -1.
[[nodiscard]] int OpenDlcChannel(int dlc);
// 0 when every wanted DLC opened, else -1.
[[nodiscard]] int openDLCDevices(void);
// Writes a command to the raw multiplexer device and waits for "OK": waitSeconds on success,
// failureValue after four failed tries.
int send_sync_at_command(int fd, const char* command, int waitSeconds, int failureValue);

// Per-DLC initialisation (context 1: with hand-shake), under the DLC initialisation mutex.
void initializeDlc(int dlc, int context);
void initializeDlcCallback(int context);
void initializeCallback(void* param);
[[nodiscard]] int sendInitCmdForAllDLC(int dlc);
[[nodiscard]] int sendInitCommand(int dlc);
[[nodiscard]] int sendVideoTelephonyDataChannelInfoRequest(void);

#ifdef __cplusplus
}
#endif

#endif
