// Whatever an HTTP server answers, cut however into reads, the download engines stay inside
// their buffers and the file they were given: response heads, redirections, descriptions,
// multipart byte ranges with their headers split anywhere, lengths and offsets that lie.
// Input: the first byte picks the engine (even: the simple one, odd: the progressive one),
// then the reads, each preceded by a 16-bit big-endian length.
#include "M4HTTP_Engine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "zjx/base/clock.h"

namespace {

constexpr M4STACK_SocketHandle kTcp = 1;
constexpr M4STACK_SocketHandle kStop = 2;

std::mutex g_mutex;
const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_at = 0;
bool g_unlock = false;

M4OSA_ERR open_socket(
    M4STACK_SocketHandle* h, M4STACK_NetAddress*, M4OSA_UInt32 kind, M4STACK_NetAddress*)
{
    *h = kind == M4STACK_kSocketStream ? kTcp : kStop;
    return M4NO_ERROR;
}
M4OSA_ERR close_socket(M4STACK_SocketHandle) { return M4NO_ERROR; }
M4OSA_ERR connect_socket(M4STACK_SocketHandle) { return M4NO_ERROR; }
M4OSA_ERR unused(M4STACK_SocketHandle) { return M4NO_ERROR; }
M4OSA_ERR send_socket(M4STACK_SocketHandle h, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    volatile uint8_t sum = 0;
    for (M4OSA_UInt32 i = 0; i < length; i++) {
        sum = sum + data[i]; // ASan catches a request sent beyond its buffer
    }
    if (h == kStop) {
        std::lock_guard lock(g_mutex);
        g_unlock = true;
    }
    return M4NO_ERROR;
}
M4OSA_ERR receive_socket(M4STACK_SocketHandle h, M4OSA_UInt8* buffer, M4OSA_UInt32* length)
{
    std::lock_guard lock(g_mutex);
    if (h == kStop) {
        if (!g_unlock || *length < 6) {
            *length = 0;
            return M4WAR_NO_MORE_DATA;
        }
        g_unlock = false;
        std::memcpy(buffer, "Unlock", 6);
        *length = 6;
        return M4NO_ERROR;
    }
    if (g_at + 2 > g_size) {
        *length = 0;
        return M4ERR_NET_SOCKET; // the server went
    }
    size_t n = (size_t(g_data[g_at]) << 8) | g_data[g_at + 1];
    n = n > g_size - g_at - 2 ? g_size - g_at - 2 : n;
    const size_t taken = n > *length ? *length : n;
    std::memcpy(buffer, g_data + g_at + 2, taken);
    g_at += 2 + taken;
    *length = static_cast<M4OSA_UInt32>(taken);
    return taken == 0 ? M4WAR_NO_MORE_DATA : M4NO_ERROR;
}
M4OSA_ERR set_option(M4STACK_SocketHandle, M4OSA_UInt32, M4OSA_UInt32) { return M4NO_ERROR; }
// Ready at once: readable while reads are left (or the wake-up word waits), else a time-out
// that has taken its whole time. Protocol time is stepped and moves only here, so a server
// that stops answering costs the engines no real time: without it a part header left
// incomplete spun the engine's loop until its real deadline, a tenth of a second an input.
M4OSA_ERR wait_sockets(M4OSA_UInt32 count, M4STACK_SocketHandle* handles, M4OSA_Int32 timeout,
    M4OSA_UInt32* events, M4OSA_UInt32* errors)
{
    std::lock_guard lock(g_mutex);
    bool any = false;
    for (M4OSA_UInt32 i = 0; i < count; i++) {
        const bool wantsWrite = (events[i] & M4STACK_kWaitWritable) != 0;
        const bool ready = handles[i] == kStop ? g_unlock : (wantsWrite || g_at + 2 <= g_size);
        events[i] = ready ? (wantsWrite ? M4STACK_kWaitWritable : M4STACK_kWaitReadable) : 0;
        errors[i] = 0;
        any = any || ready;
    }
    if (!any && timeout > 0) {
        zjx::advance_time(std::chrono::milliseconds(timeout));
    }
    return any ? M4NO_ERROR : M4WAR_NET_TIME_OUT;
}
M4OSA_ERR resolve(const M4OSA_Char*, M4STACK_NetAddress* address)
{
    std::memset(address, 0, sizeof *address);
    address->address[0] = 127;
    address->address[3] = 1;
    return M4NO_ERROR;
}
const M4STACK_NetFunctions kNet = {open_socket, close_socket, connect_socket, unused, send_socket,
    receive_socket, set_option, unused, wait_sockets, resolve};

// A file that only keeps its size and position, so that a server's lies cost no disk.
struct File {
    uint64_t size = 0;
    uint64_t position = 0;
    bool open = false;
} g_file;
int g_reader = 0;

M4OSA_ERR w_open(M4OSA_Context* c, const M4OSA_Char*, M4OSA_UInt32)
{
    g_file = File{};
    g_file.open = true;
    *c = &g_file;
    return M4NO_ERROR;
}
M4OSA_ERR w_write(M4OSA_Context c, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    auto* f = static_cast<File*>(c);
    volatile uint8_t sum = 0;
    for (M4OSA_UInt32 i = 0; i < length; i++) {
        sum = sum + data[i];
    }
    f->position += length;
    f->size = f->position > f->size ? f->position : f->size;
    if (f->size > 0x80000000u) {
        __builtin_trap(); // more than any announced length may make
    }
    return M4NO_ERROR;
}
M4OSA_ERR w_seek(M4OSA_Context c, M4OSA_FileSeekAccessMode, M4OSA_Int32* position)
{
    if (*position < 0) {
        __builtin_trap();
    }
    static_cast<File*>(c)->position = static_cast<uint64_t>(*position);
    return M4NO_ERROR;
}
M4OSA_ERR w_plain(M4OSA_Context) { return M4NO_ERROR; }
M4OSA_ERR w_close(M4OSA_Context c)
{
    static_cast<File*>(c)->open = false;
    return M4NO_ERROR;
}
M4OSA_ERR w_set(M4OSA_Context, M4OSA_OptionID, M4OSA_DataOption) { return M4NO_ERROR; }
M4OSA_ERR w_get(M4OSA_Context, M4OSA_OptionID, M4OSA_DataOption value)
{
    *static_cast<M4OSA_Context*>(value) = &g_reader;
    return M4NO_ERROR;
}
M4OSA_ERR r_open(M4OSA_Context*, const M4OSA_Char*, M4OSA_UInt32) { return M4NO_ERROR; }
M4OSA_ERR r_read(M4OSA_Context, M4OSA_UInt8*, M4OSA_UInt32*) { return M4NO_ERROR; }
const M4OSA_FileWriterOps kWriter = {w_open, w_write, w_seek, w_plain, w_close, w_set, w_get};
const M4OSA_FileReaderOps kReader = {r_open, r_read, w_seek, w_plain, w_set, w_get};

struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    static void opened(M4OSA_ERR result, M4OSA_Context c)
    {
        if (result != M4NO_ERROR) {
            static_cast<Done*>(c)->finish();
        }
    }
    static void downloaded(M4OSA_ERR, M4OSA_Context c) { static_cast<Done*>(c)->finish(); }
    static void progress(M4OSA_Context, M4OSA_UInt32) { }
    void finish()
    {
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(5), [this] { return done; });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const bool stepped = (zjx::set_time_stepped(true), true);
    (void)stepped;
    {
        std::lock_guard lock(g_mutex);
        g_data = data + 1;
        g_size = size - 1;
        g_at = 0;
        g_unlock = false;
    }
    Done done;
    if ((data[0] & 1) == 0) {
        M4HTTP_Engine* e = nullptr;
        if (M4HTTP_httpEngineCreate(&e, &kReader, &kWriter, &kNet) != M4NO_ERROR) {
            return 0;
        }
        (void)M4HTTP_httpEngineSetReceptionBufferSize(e, 64 + (data[0] >> 1) * 16);
        if (M4HTTP_httpEngineOpen(e, "http://server/clip.3gp", "/nowhere", Done::opened, &done,
                Done::downloaded, &done)
            == M4NO_ERROR) {
            done.wait();
            (void)M4HTTP_httpEngineClose(e);
        }
        (void)M4HTTP_httpEngineDestroy(e);
    } else {
        M4PVHTTP_Engine* e = nullptr;
        if (M4PVHTTP_httpEngineCreate(&e, &kReader, &kWriter, &kNet) != M4NO_ERROR) {
            return 0;
        }
        (void)M4PVHTTP_httpEngineSetReceptionBufferSize(e, 64 + (data[0] >> 1) * 16);
        M4PVHTTP_RequestInformation request{};
        request.url = "http://server/clip.3gp";
        if (M4PVHTTP_httpEngineOpen(e, &request, "/nowhere", Done::opened, &done, Done::downloaded,
                &done, Done::progress)
            == M4NO_ERROR) {
            done.wait();
            (void)M4PVHTTP_httpEngineDataAvailable(e, 0, 100);
            (void)M4PVHTTP_httpEngineClose(e);
        }
        (void)M4PVHTTP_httpEngineDestroy(e);
    }
    return 0;
}
