// PC-sync relay: on the PC's request the AT service hands the serial port to two threads that
// pass the PC's bytes into the command FIFO and the application's bytes from the answer FIFO
// back to the PC, after one exchange of fixed control words (`PcSyncFifoWord`).
#ifndef ZJX_ATSERVICE_PCSYNC_RELAY_H
#define ZJX_ATSERVICE_PCSYNC_RELAY_H

#include <cstddef>

constexpr const char PCSYNC_COMMAND_FIFO[] = "/data/data/com.quillmarkers.sync/conup";
constexpr const char PCSYNC_ANSWER_FIFO[] = "/data/data/com.quillmarkers.sync/condn";
constexpr size_t PCSYNC_CHUNK_BYTES = 2048;

// The control words, written bare (no terminator, no length) and recognised by their start.
struct PcSyncFifoWord {
    const char* text;
    size_t length;
};
constexpr PcSyncFifoWord PCSYNC_OBEX_START{"obex-start", 10};
constexpr PcSyncFifoWord PCSYNC_UMS_START{"ums-start", 9};
constexpr PcSyncFifoWord PCSYNC_DEVICE_ERROR{"device-error", 12};
constexpr PcSyncFifoWord PCSYNC_UMS_STOP{"ums-stop", 8};
constexpr PcSyncFifoWord PCSYNC_RESPONSE{"response", 8};
constexpr PcSyncFifoWord PCSYNC_RESPONSE_SDCARD_UNMOUNTED{"response-sdcard-unmounted", 25};
constexpr PcSyncFifoWord PCSYNC_RESPONSE_SDCARD_BAD{"response-sdcard-bad", 19};
constexpr PcSyncFifoWord PCSYNC_OBEX_STOP{"obex-stop", 9};

// True when the bytes start with the word (compared over the word's length).
bool pcsync_word_starts(const char* bytes, size_t length, const PcSyncFifoWord& word);

// Creates the FIFO (type FIFO, 0666) unless it exists. 0 or -errno.
int pcsync_create_fifo(const char* path);

// Starts a relay for mode 2 (object exchange) or 3 (mass storage): sets the mode and starts
// the up and down threads. 0, or -errno when a thread could not be started (mode back to 1).
int pcsync_relay_start(int mode);

#endif
