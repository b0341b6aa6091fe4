// File transfer: the PC puts files onto the phone and gets files from it, one at a time,
// after the service has accepted each request. Only paths inside the transfer folder are
// served: a bare name goes into it, and any other path must lie below it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

constexpr int32_t RVQ_FTP_AUTHORIZE_EVT = 6;
constexpr int32_t RVQ_FTP_RECEIVED_EVT = 7;
constexpr int32_t RVQ_FTP_SENT_EVT = 8;
constexpr int32_t RVQ_FTP_CANCEL_EVT = 10;

// A put whose next block has not come within this much protocol time of the last one (or of its
// acceptance) is ended as failed: the PC is told it was aborted, its partial file is removed and
// the transfer slot is free. The PC sends a put's 1020-byte blocks back to back, reading them
// from its own disk; on the slowest link (Bluetooth, shared with screen frames of up to 144 KB
// going the other way) one block takes well under a second, a screen frame about two. Ten
// seconds without one is a PC that has stopped, not a slow transfer.
inline constexpr std::chrono::milliseconds RVQ_FTP_BLOCK_DEADLINE{10000};
// The most bytes a put may announce: the phone's file offsets are 32-bit and signed, so no file
// on it holds more. A larger put is refused as not fitting (code 4, with the announced size)
// before the service is asked or anything is opened; the service then checks the free space.
inline constexpr uint32_t RVQ_FTP_MAX_PUT = 0x7FFFFFFF;
// How often the command task looks at a running put for its deadline.
inline constexpr uint32_t RVQ_FTP_WATCH_PERIOD_MS = 1000;

// Record of event 6.
struct RvqFtpRequest {
    int32_t kind; // 1 receive (PC puts), 2 send (PC gets)
    const char* path;
    uint32_t size;
};

// The transfer folder ("/sdcard/RVQ" unless ZJRVQ_TRANSFER_DIR names another, or set).
void rvq_fs_set_directory(const std::string& path);
const std::string& rvq_fs_directory();

extern "C" void RVQ_Ftp_Authorize(int32_t kind, int32_t result, const char* path);

void rvq_handle_req_ftp_put(const uint8_t* packet, int32_t length);
void rvq_handle_req_ftp_get(const uint8_t* packet, int32_t length);
// The PC asks for the phone's skin archive: a get of that fixed file.
void rvq_handle_req_skin(const uint8_t* packet, int32_t length);
void rvq_handle_req_ftp_data(const uint8_t* packet, int32_t length);
void rvq_handle_req_ftp_cancel(const uint8_t* packet, int32_t length);
void rvq_api_ftp_authorize(const void* payload);
// Closes a transfer cut by a disconnect, deleting a partly received file.
void rvq_ftp_disconnect();
// Ends a put that has gone RVQ_FTP_BLOCK_DEADLINE without a block; true while a put is still
// running (the command task then looks again within RVQ_FTP_WATCH_PERIOD_MS).
bool rvq_ftp_watch();
