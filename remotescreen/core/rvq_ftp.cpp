// File transfer on the command task. Data goes in packets of at most 1020 bytes: packet 8
// from the PC, packet 19 to the PC, each round of sends chained on the sent callback.
#include "rvq_ftp.h"
#include "rvq_fs.h"
#include "rvq_core.h"
#include "rvq_send.h"

#include "rvq_util.h"

#include "zjx/base/clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int32_t CHUNK = 1020;

// The transfer folder: ZJRVQ_TRANSFER_DIR when it names one, as ZJRVQ_SOCKET_DIR does for the
// sockets, else the phone's own.
std::string initial_directory()
{
    const char* configured = getenv("ZJRVQ_TRANSFER_DIR");
    return configured != nullptr && configured[0] == '/' ? configured : "/sdcard/RVQ";
}

std::string directory = initial_directory();
std::string current_path;
FILE* file = nullptr;
uint8_t overwrite = 0;
uint8_t open_after = 0;
uint32_t transferred = 0;
uint32_t file_size = 0;
// When the running put last made progress: its acceptance, then each block.
zjx::Clock::time_point last_block;

bool exists(const std::string& path) { return rvq_fs_name_taken(path); }

// A path of the transfer as the file system adapter takes it: UTF-16, 0-terminated (empty when
// it does not fit, which the adapter refuses).
struct AdapterPath {
    explicit AdapterPath(const std::string& path)
    {
        int32_t n = rvq_conv_utf8_to_utf16(reinterpret_cast<const uint8_t*>(path.data()),
            static_cast<int32_t>(path.size()), units, 511);
        units[n > 0 ? n : 0] = 0;
    }
    uint16_t units[512];
};

// The transfer's file, through the file system adapter: beneath the transfer folder no link is
// followed, and only a regular file is opened.
FILE* open_transfer(const std::string& path, bool for_writing)
{
    FILE* handle = rvq_fs_open(AdapterPath(path).units, for_writing ? RVQ_FS_WRITE : RVQ_FS_READ);
    if (handle == nullptr) {
        rvq_os_trace(1, "[RVQ] %s cannot be opened: %s\n", path.c_str(), strerror(errno));
    }
    return handle;
}

void close_transfer()
{
    rvq_fs_close(file);
    file = nullptr;
}

void remove_received() { (void)rvq_fs_unlink(AdapterPath(current_path).units); } // always 0

// The default folder of bare names, from the file system adapter (which makes it when
// missing), as UTF-8; empty when the adapter has none.
std::string default_folder()
{
    uint16_t units[256] = {};
    (void)rvq_fs_get_directory(nullptr, units, sizeof(units)); // always 1
    int32_t count = 0;
    while (count < 255 && units[count] != 0) {
        count++;
    }
    uint8_t utf8[768];
    int32_t n = rvq_conv_utf16_to_utf8(units, count, utf8, sizeof(utf8) - 1);
    return std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n > 0 ? n : 0));
}

// The PC's UTF-16LE zero-terminated path as UTF-8, a bare name inside folder, or "" when it
// names something outside the transfer folder (an absolute path elsewhere, or a ".." step
// anywhere); no_folder tells a bare name refused for want of a default folder.
std::string resolve(
    const uint8_t* field, int32_t available, const std::string& folder, bool* no_folder)
{
    *no_folder = false;
    uint16_t units[508];
    int32_t count = 0;
    for (; count < 507 && 2 * count + 1 < available; count++) {
        units[count] = static_cast<uint16_t>(field[2 * count] | (field[2 * count + 1] << 8));
        if (units[count] == 0) {
            break;
        }
    }
    uint8_t utf8[256];
    int32_t n = rvq_conv_utf16_to_utf8(units, count, utf8, sizeof(utf8) - 1);
    std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (name.empty() || name.find('\0') != std::string::npos) {
        return "";
    }
    const bool bare = name.find('/') == std::string::npos;
    if (bare && folder.empty()) {
        *no_folder = true;
        return "";
    }
    std::string path = bare ? folder + "/" + name : name;
    if (path.compare(0, directory.size() + 1, directory + "/") != 0) {
        return "";
    }
    size_t at = 0;
    while ((at = path.find("..", at)) != std::string::npos) {
        bool starts = at == 0 || path[at - 1] == '/';
        bool ends = at + 2 == path.size() || path[at + 2] == '/';
        if (starts && ends) {
            return "";
        }
        at += 2;
    }
    return path;
}

// A name that no file has yet: a.txt, then a_01.txt ... a_99.txt.
std::string free_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    size_t suffix = dot != std::string::npos && (slash == std::string::npos || dot > slash)
        ? dot
        : path.size();
    std::string candidate = path;
    for (int n = 1; exists(candidate) && n != 100; n++) {
        const char digits[]
            = {'_', static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), '\0'};
        candidate = path.substr(0, suffix) + digits + path.substr(suffix);
    }
    return candidate;
}

void respond(uint8_t code, uint32_t size, RvqSentCallback callback)
{
    uint8_t packet[8];
    uint8_t* at = rvq_put8(packet, 18);
    at = rvq_put16(at, 8);
    at = rvq_put8(at, code);
    rvq_put32(at, size);
    rvq_ss_send(5, packet, 8, callback, nullptr);
}

void finish()
{
    int32_t result = transferred == file_size ? 1 : 5;
    close_transfer();
    if (rvq_check_status(RVQ_STATUS_FILE_RECEIVING)) {
        if (result != 1) {
            // A file without the bytes it announced is not kept.
            remove_received();
        }
        RvqFtpRequest done{rvq_fs_end_session(nullptr, result), current_path.c_str(), open_after};
        rvq_raise_event(RVQ_FTP_RECEIVED_EVT, &done);
    } else if (rvq_check_status(RVQ_STATUS_FILE_SENDING)) {
        rvq_raise_event(RVQ_FTP_SENT_EVT, &result);
    } else {
        int32_t status = 0;
        rvq_raise_event(RVQ_FTP_CANCEL_EVT, &status);
    }
    rvq_del_status(RVQ_STATUS_FILE_RECEIVING | RVQ_STATUS_FILE_SENDING);
}

// A put whose PC has stopped sending ends here: nothing more is written, the PC is told it was
// aborted, and finishing removes the partial file and frees the transfer slot.
void end_stalled_put()
{
    rvq_os_trace(
        1, "[RVQ] file put stalled after %u of %u bytes, aborted\n", transferred, file_size);
    const uint8_t aborted[3] = {26, 0x00, 0x03};
    rvq_ss_send(0, aborted, 3, nullptr, nullptr);
    transferred = ~file_size;
    finish();
}

void send_data(void*)
{
    if (!rvq_check_status(RVQ_STATUS_FILE_SENDING) || file == nullptr) {
        return;
    }
    int32_t queued = 0;
    int32_t handle = 0;
    bool last = false;
    while (queued < RVQ_BUFFER_SIZE && !last) {
        uint8_t packet[CHUNK + 4];
        const int32_t read = rvq_fs_read(file, packet + 4, CHUNK);
        const size_t n = read > 0 ? static_cast<size_t>(read) : 0;
        last = n < static_cast<size_t>(CHUNK);
        packet[0] = 19;
        rvq_put16(packet + 1, static_cast<uint16_t>(n + 4));
        packet[3] = last ? 1 : 0;
        // The round's last packet carries the callback that starts the next round.
        handle = rvq_ss_prepare(5, packet, static_cast<int32_t>(n + 4),
            last || queued + static_cast<int32_t>(n + 4) < RVQ_BUFFER_SIZE ? nullptr : send_data,
            nullptr);
        transferred += static_cast<uint32_t>(n);
        queued += static_cast<int32_t>(n + 4);
        if (handle == 0) {
            break;
        }
    }
    rvq_ss_flush();
    if (last) {
        finish();
    }
}

void request(int32_t kind, const std::string& path, uint32_t size)
{
    current_path = path;
    if (kind == 2) {
        file_size = 0; // known once the file is open; a refusal reports none
    }
    RvqFtpRequest record{kind, current_path.c_str(), size};
    rvq_raise_event(RVQ_FTP_AUTHORIZE_EVT, &record);
}

} // namespace

// reach-kept: test seam, points the transfers at a test folder
void rvq_fs_set_directory(const std::string& path) { directory = path; }

// The folder the transfers are kept inside (the file system adapter opens beneath it).
const std::string& rvq_fs_directory() { return directory; }

bool rvq_ftp_watch()
{
    if (!rvq_check_status(RVQ_STATUS_FILE_RECEIVING) || file == nullptr) {
        return false;
    }
    if (zjx::now() - last_block < RVQ_FTP_BLOCK_DEADLINE) {
        return true;
    }
    end_stalled_put();
    return false;
}

void rvq_handle_req_ftp_put(const uint8_t* packet, int32_t length)
{
    (void)rvq_ftp_watch(); // a put past its deadline no longer holds the slot
    if (length < 1024 || file != nullptr) {
        respond(5, 0, nullptr);
        return;
    }
    uint32_t size;
    rvq_get32(packet + 1020, &size);
    if (size > RVQ_FTP_MAX_PUT) {
        // No file on the phone can hold it: refused as not fitting, before the service is asked
        // or anything is opened.
        rvq_os_trace(1, "[RVQ] file put of %u bytes refused: too large\n", size);
        respond(4, size, nullptr);
        return;
    }
    overwrite = packet[3] & 1;
    open_after = (packet[3] >> 1) & 1;
    bool no_folder;
    std::string path = resolve(packet + 4, 1016, default_folder(), &no_folder);
    if (no_folder) {
        rvq_os_trace(3, "[RVQ] rvq_handle_req_ftp_put failed - no default directory\n");
        respond(3, 0, nullptr);
        return;
    }
    if (path.empty()) {
        rvq_os_trace(1, "[RVQ] file put refused: path outside %s\n", directory.c_str());
        respond(5, 0, nullptr);
        return;
    }
    file_size = size;
    request(1, overwrite != 0 ? path : free_name(path), size);
}

void rvq_handle_req_ftp_get(const uint8_t* packet, int32_t length)
{
    (void)rvq_ftp_watch();
    bool no_folder = false;
    std::string path
        = length > 4 ? resolve(packet + 4, length - 4, default_folder(), &no_folder) : "";
    if (no_folder) {
        rvq_os_trace(3, "[RVQ] rvq_handle_req_ftp_get failed - no default directory\n");
        respond(3, 0, nullptr);
        return;
    }
    if (path.empty() || file != nullptr) {
        rvq_os_trace(1, "[RVQ] file get refused: path outside %s\n", directory.c_str());
        respond(5, 0, nullptr);
        return;
    }
    request(2, path, 0);
}

void rvq_handle_req_skin(const uint8_t*, int32_t)
{
    const uint16_t* skin = rvq_fs_get_skin_path();
    if (skin == nullptr || skin[0] == 0) {
        respond(4, 0, nullptr);
        return;
    }
    (void)rvq_ftp_watch();
    if (file != nullptr) {
        respond(5, 0, nullptr); // one transfer at a time
        return;
    }
    int32_t count = 0;
    while (count < 32 && skin[count] != 0) {
        count++;
    }
    uint8_t utf8[128];
    int32_t n = rvq_conv_utf16_to_utf8(skin, count, utf8, sizeof(utf8) - 1);
    request(2, std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n > 0 ? n : 0)), 0);
}

extern "C" void RVQ_Ftp_Authorize(int32_t kind, int32_t result, const char* path)
{
    uint8_t payload[RVQ_CMD_PAYLOAD] = {};
    memcpy(payload, &kind, 4);
    memcpy(payload + 4, &result, 4);
    if (path != nullptr) {
        strncpy(reinterpret_cast<char*>(payload + 8), path, RVQ_CMD_PAYLOAD - 9);
    }
    rvq_proc_put_cmd(RVQ_CMD_FTP_AUTHORIZE, payload);
}

void rvq_api_ftp_authorize(const void* payload)
{
    int32_t kind;
    int32_t result;
    memcpy(&kind, payload, 4);
    memcpy(&result, static_cast<const uint8_t*>(payload) + 4, 4);
    const char* given = reinterpret_cast<const char*>(static_cast<const uint8_t*>(payload) + 8);
    if (given[0] != '\0') {
        current_path = given;
    }
    RvqSentCallback callback = nullptr;
    if (result == 1) {
        transferred = 0;
        file = open_transfer(current_path, kind == 1);
        if (file == nullptr) {
            result = 5;
        } else if (kind == 1) {
            rvq_add_status(RVQ_STATUS_FILE_RECEIVING);
            last_block = zjx::now();
        } else {
            const int64_t size = rvq_fs_get_size(AdapterPath(current_path).units);
            file_size = size > 0 ? static_cast<uint32_t>(size) : 0;
            rvq_os_trace(3, "[RVQ] size of target file: %d\n", static_cast<int>(file_size));
            rvq_add_status(RVQ_STATUS_FILE_SENDING);
            callback = send_data;
        }
    }
    respond(static_cast<uint8_t>(result), file_size, callback);
}

void rvq_handle_req_ftp_data(const uint8_t* packet, int32_t length)
{
    // A block after the deadline finds its put ended already, and is ignored as any other block
    // of no transfer is.
    if (!rvq_ftp_watch() || length < 4) {
        return;
    }
    last_block = zjx::now();
    size_t n = static_cast<size_t>(length - 4);
    if (transferred > file_size || n > file_size - transferred) {
        // More than the put announced (and than the free-space check allowed): nothing more
        // is written, the PC is told the transfer is aborted and the file goes.
        rvq_os_trace(1, "[RVQ] file put beyond its announced %u bytes, aborted\n", file_size);
        const uint8_t aborted[3] = {26, 0x00, 0x03};
        rvq_ss_send(0, aborted, 3, nullptr, nullptr);
        transferred = ~file_size;
        finish();
        return;
    }
    if (rvq_fs_write(file, packet + 4, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) {
        transferred = ~file_size; // a short write fails the transfer
    } else {
        transferred += static_cast<uint32_t>(n);
    }
    if (packet[3] != 0) {
        finish();
    }
}

void rvq_handle_req_ftp_cancel(const uint8_t*, int32_t)
{
    bool receiving = rvq_check_status(RVQ_STATUS_FILE_RECEIVING);
    close_transfer();
    if (receiving) {
        remove_received();
    }
    rvq_del_status(RVQ_STATUS_FILE_RECEIVING | RVQ_STATUS_FILE_SENDING);
    finish();
}

void rvq_ftp_disconnect()
{
    if (file == nullptr) {
        return;
    }
    rvq_os_trace(3, "[RVQ] file is closed abnormally\n");
    close_transfer();
    if (rvq_check_status(RVQ_STATUS_FILE_RECEIVING)) {
        rvq_os_trace(3, "[RVQ] remove uncomplted file abnormally\n");
        remove_received();
    }
}
