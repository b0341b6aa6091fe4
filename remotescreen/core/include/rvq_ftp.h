// File transfer: the PC puts files onto the phone and gets files from it, one at a time,
// after the service has accepted each request. Only paths inside the transfer folder are
// served: a bare name goes into it, and any other path must lie below it.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t RVQ_FTP_AUTHORIZE_EVT = 6;
constexpr int32_t RVQ_FTP_RECEIVED_EVT = 7;
constexpr int32_t RVQ_FTP_SENT_EVT = 8;
constexpr int32_t RVQ_FTP_CANCEL_EVT = 10;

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
