// The PC-sync FIFOs between atserviced and the application: their paths, the chunk size and the
// fixed control words that each side writes bare and recognises by their start.
#ifndef ZJX_ATSERVICE_PCSYNC_FIFO_H
#define ZJX_ATSERVICE_PCSYNC_FIFO_H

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
[[nodiscard]] bool pcsync_word_starts(const char* bytes, size_t length, const PcSyncFifoWord& word);

// Creates the FIFO (type FIFO, 0666) unless it exists. 0 or -errno.
[[nodiscard]] int pcsync_create_fifo(const char* path);

#endif
