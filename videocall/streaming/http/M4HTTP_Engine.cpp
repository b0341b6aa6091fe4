// The HTTP download engine: one GET over HTTP/1.1, the body written into a local file on the
// engine's own thread while the owner reads the file as it grows.
#include "M4HTTP_Common.h"

#include "M4OSA_CharStar.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"

#include <atomic>
#include <cstring>

using namespace m4http;

namespace {

// Set by M4HTTP_stopAll, cleared by every open.
std::atomic<M4OSA_UInt8> g_stopAll{0};

} // namespace

// One download's whole state, shared by the owner's thread and the engine's. Fields that change
// while both threads look at them are atomic; the rest is set by open before the thread starts, or
// by the thread before it calls back.
struct M4HTTP_Engine {
    M4OSA_UInt32 opened;
    M4OSA_Char* host;
    M4OSA_Int32 port;
    M4OSA_Char* path;
    M4OSA_Context thread;
    // Checked by the reception loop on each round, and handed to the send, head and idle helpers
    // so that they can see it too.
    std::atomic<bool> closeRequested;
    M4OSA_ERR result;
    Link link;
    M4OSA_UInt8* buffer;
    M4OSA_UInt32 bufferSize;
    M4OSA_UInt32 connectionTimeOut;
    M4OSA_UInt32 receptionTimeOut;
    M4OSA_Char* fileName;
    M4OSA_Context fileReader;
    M4OSA_Context fileWriter;
    // Stays 0 until an answer head has been accepted, so a size of 0 can also mean that nothing is
    // known yet.
    std::atomic<M4OSA_UInt32> contentLength;
    // Counts body bytes already in the file and never passes contentLength; write_body depends on
    // that for its subtraction.
    std::atomic<M4OSA_UInt32> written;
    M4HTTP_Callback openedCallback;
    M4OSA_Context openedContext;
    M4HTTP_Callback downloadedCallback;
    M4OSA_Context downloadedContext;
    M4OSA_FileReaderOps reader;
    M4OSA_FileWriterOps writer;
    const M4OSA_Char* userAgent;
    // Tells a chosen priority from none at all, since every value of priority could be a real
    // level.
    bool prioritySet;
    M4OSA_UInt32 priority;
    const M4OSA_Char* userAgentProfile;
};

namespace {

constexpr M4OSA_UInt32 kStackSize = 16384;

const M4OSA_Char* user_agent(const M4HTTP_Engine* e)
{
    return e->userAgent != nullptr ? e->userAgent : kDefaultUserAgent;
}

// Writes bytes of the body, never more than the announced length.
M4OSA_ERR write_body(M4HTTP_Engine* e, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    // With 1000 bytes announced and 900 written, room is 100, so a block of 300 puts 100 bytes in
    // the file and the other 200 are dropped.
    const M4OSA_UInt32 room = e->contentLength.load() - e->written.load();
    const M4OSA_UInt32 n = length < room ? length : room;
    if (n == 0) {
        return M4NO_ERROR;
    }
    const M4OSA_ERR err = e->writer.writeData(e->fileWriter, data, n);
    // The count goes up only after the write has succeeded, so an owner who reads up to the
    // downloaded size never runs ahead of the file.
    if (err == M4NO_ERROR) {
        e->written.fetch_add(n);
    }
    return err;
}

// Runs on the engine's thread: the file first, then the connection, then the buffer. A failure at
// any step after the file was opened undoes the earlier ones here.
M4OSA_ERR open_sockets_and_file(M4HTTP_Engine* e)
{
    M4OSA_ERR err = e->writer.openWrite(
        &e->fileWriter, e->fileName, M4OSA_kFileRead | M4OSA_kFileWrite | M4OSA_kFileCreate);
    if (err != M4NO_ERROR) {
        e->fileWriter = nullptr;
        return err;
    }
    // The owner's reader comes from the writer itself, so both work on the one file while it
    // grows.
    err = e->writer.getOption(e->fileWriter, M4OSA_kFileWriteGetReaderContext, &e->fileReader);
    if (err == M4NO_ERROR) {
        err = connect_server(e->link, e->host, e->port);
    }
    if (err == M4NO_ERROR) {
        err = allocate_buffer(e);
    }
    // The stop socket was made by open, before this thread existed, so its handle is hidden during
    // the shared cleanup and put back afterwards.
    if (err != M4NO_ERROR) {
        const M4STACK_SocketHandle stop = e->link.stop;
        e->link.stop = 0; // the stop socket stays for close
        (void)close_sockets_and_file(e);
        e->link.stop = stop;
    }
    return err;
}

// Needs a connected link, because the Host line is built from the server's four address bytes and
// not from the text in host.
M4OSA_ERR send_get(M4HTTP_Engine* e)
{
    const char* format = "GET %s HTTP/1.1\r\nUser-Agent: %s\r\nProxy-Connection: "
                         "Keep-Alive\r\nHost: %d.%d.%d.%d\r\n\r\n";
    // The format's own length already counts its six two-character specifiers, 12 in all. Four
    // numbers of up to three digits need 12 as well, so the extra 16 leaves ample room for the
    // ending NUL.
    const M4OSA_UInt32 size
        = M4OSA_chrLength(format) + M4OSA_chrLength(e->path) + M4OSA_chrLength(user_agent(e)) + 16;
    auto* text = static_cast<M4OSA_Char*>(M4OSA_malloc(size, kComponent, "szHttpGetMessageBuffer"));
    if (text == nullptr) {
        return M4ERR_ALLOC;
    }
    const M4OSA_UInt8* a = e->link.server.address;
    M4OSA_ERR err
        = M4OSA_chrSPrintf(text, size, format, e->path, user_agent(e), a[0], a[1], a[2], a[3]);
    if (err == M4NO_ERROR) {
        err = send_text(e->link, text, e->connectionTimeOut, e->closeRequested);
    }
    M4OSA_free(text);
    return err;
}

// Reads the head into the reception buffer and decides from the status: 200 to 206 starts the
// body, 302 changes the target, and any other status is a bad answer.
M4OSA_ERR receive_get_response(M4HTTP_Engine* e)
{
    auto* head = reinterpret_cast<M4OSA_Char*>(e->buffer);
    M4OSA_UInt32 received = 0;
    M4OSA_ERR err = receive_head(
        e->link, head, e->bufferSize, e->connectionTimeOut, e->closeRequested, &received);
    if (err != M4NO_ERROR) {
        return err;
    }
    if (received == 0) {
        return M4ERR_NET_SOCKET;
    }
    M4OSA_UInt32 status = 0;
    if (!status_of(head, "HTTP/1.", &status)) {
        return M4ERR_HTTP_BAD_ANSWER;
    }
    if (status >= 200 && status <= 206) {
        M4OSA_UInt32 length = 0;
        M4OSA_Char* end = std::strstr(head, "\r\n\r\n");
        // The announced length is what ends the reception loop, so an answer without one is
        // refused. A 206 must also pass whole_range_of, since the file is written from its start
        // with no offsets.
        if (!content_length_of(head, &length) || end == nullptr
            || (status == 206 && !whole_range_of(head, length))) {
            return M4ERR_HTTP_BAD_ANSWER;
        }
        e->contentLength.store(length);
        // The read that completed the head may have brought body bytes along. If the blank line
        // starts at 176 and 500 bytes came, the body starts at 180 and 320 bytes go to write_body.
        const auto bodyStart = static_cast<M4OSA_UInt32>(end + 4 - head);
        return write_body(e, e->buffer + bodyStart, received - bodyStart);
    }
    if (status == 302) {
        M4OSA_Char* location = std::strstr(head, "Location: ");
        M4OSA_Char* end = location != nullptr ? std::strstr(location, "\r\n") : nullptr;
        if (end == nullptr) {
            return M4ERR_HTTP_BAD_ANSWER;
        }
        // Skips the 10 characters of "Location: ", so the copy holds just the address up to the
        // line's end.
        location += 10;
        M4OSA_Char* url
            = copy_text(location, "M4HTTP redirection", static_cast<M4OSA_UInt32>(end - location));
        if (url == nullptr) {
            return M4ERR_ALLOC;
        }
        // Host, port and path are replaced in the engine itself, so the next connect_server and
        // send_get go to the new target.
        err = parse_url(url, true, &e->host, &e->port, &e->path);
        M4OSA_free(url);
        // The warning is a signal to thread_step to connect again; it is not a final result.
        return err == M4NO_ERROR ? M4WAR_HTTP_REDIRECTED : err;
    }
    return M4ERR_HTTP_BAD_ANSWER;
}

// Ends with M4NO_ERROR when all announced bytes are in, and also when a close cuts the download
// short; the two are told apart by comparing written with contentLength.
M4OSA_ERR run_reception_loop(M4HTTP_Engine* e)
{
    while (!e->closeRequested.load() && e->written.load() < e->contentLength.load()) {
        // Looked at once a round, so a global stop is noticed only when the current wait returns.
        if (g_stopAll.load() != 0) {
            return M4ERR_PARAMETER;
        }
        bool ready = false;
        bool error = false;
        bool stop = false;
        M4OSA_ERR err = wait_link(e->link, false, e->receptionTimeOut, &ready, &error, &stop);
        if (err != M4NO_ERROR) {
            return err;
        }
        if (error) {
            return M4ERR_NET_SOCKET; // a socket in error would be reported at every wait
        }
        if (ready) {
            // Goes in as the room in the buffer and comes back as the number of bytes received.
            // Body data needs no ending NUL, so the full size is usable.
            M4OSA_UInt32 length = e->bufferSize;
            err = e->link.net.socketReceive(e->link.tcp, e->buffer, &length);
            if (err != M4NO_ERROR && err != M4WAR_NO_MORE_DATA) {
                return err;
            }
            err = write_body(e, e->buffer, length);
            if (err != M4NO_ERROR) {
                return err;
            }
        }
        // Handled after the received data, so bytes that came in the same round still reach the
        // file.
        if (stop && take_unlock(e->link)) {
            return M4NO_ERROR;
        }
    }
    return M4NO_ERROR;
}

// One call does the whole download. Every path returns M4WAR_HTTP_THREAD_DONE, and the real
// outcome goes into result.
M4OSA_ERR thread_step(M4OSA_Void* param)
{
    auto* e = static_cast<M4HTTP_Engine*>(param);
    M4OSA_ERR err = open_sockets_and_file(e);
    for (int redirects = 0; err == M4NO_ERROR;) {
        err = send_get(e);
        if (err == M4NO_ERROR) {
            err = receive_get_response(e);
        }
        if (err != M4WAR_HTTP_REDIRECTED) {
            break;
        }
        // Counted before comparing, so exactly kMaxRedirects redirections are followed and the
        // next one fails.
        if (++redirects > kMaxRedirects) {
            err = M4ERR_HTTP_BAD_ANSWER;
            break;
        }
        M4OSA_ERR ignored = M4NO_ERROR;
        // Only the connection is replaced; the file and buffer are kept. An error from closing the
        // old socket has no bearing on the new one.
        close_socket(e->link, &e->link.tcp, &ignored);
        err = connect_server(e->link, e->host, e->port);
    }
    // Called once per run on the engine's thread, for success or failure. On success the length is
    // known and any body bytes that came with the head are already written.
    if (e->openedCallback != nullptr) {
        e->openedCallback(err, e->openedContext);
    }
    if (err != M4NO_ERROR) {
        e->result = err;
        return M4WAR_HTTP_THREAD_DONE;
    }
    err = run_reception_loop(e);
    if (e->downloadedCallback != nullptr) {
        e->downloadedCallback(err, e->downloadedContext);
    }
    // After a complete download the thread stays until the owner closes; after an error it ends at
    // once.
    if (err == M4NO_ERROR) {
        idle_until_close(e->link, e->closeRequested);
    }
    e->result = err;
    e->closeRequested.store(false);
    return M4WAR_HTTP_THREAD_DONE;
}

bool valid(const M4HTTP_Engine* e) { return e != nullptr; }

} // namespace

M4OSA_ERR M4HTTP_httpEngineCreate(M4HTTP_Engine** engine, const M4OSA_FileReaderOps* reader,
    const M4OSA_FileWriterOps* writer, const M4STACK_NetFunctions* net)
{
    return create_engine(engine, reader, writer, net, "M4HTTP_httpEngineCreate: pC");
}

M4OSA_ERR M4HTTP_httpEngineDestroy(M4HTTP_Engine* e)
{
    return destroy_engine(e, M4HTTP_httpEngineClose);
}

// Returns once the thread is started. Errors found here are returned directly, while connection
// and server errors arrive later through the opened callback.
M4OSA_ERR M4HTTP_httpEngineOpen(M4HTTP_Engine* e, const M4OSA_Char* url,
    const M4OSA_Char* localFileName, M4HTTP_Callback opened, M4OSA_Context openedContext,
    M4HTTP_Callback downloaded, M4OSA_Context downloadedContext)
{
    if (!valid(e) || url == nullptr || localFileName == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (e->opened != 0) {
        return M4ERR_STATE;
    }
    e->opened = 1;
    e->openedCallback = opened;
    e->openedContext = openedContext;
    e->downloadedCallback = downloaded;
    e->downloadedContext = downloadedContext;
    e->contentLength.store(0);
    e->written.store(0);
    e->result = M4NO_ERROR;
    e->closeRequested.store(false);
    g_stopAll.store(0);
    M4OSA_ERR err = M4NO_ERROR;
    e->fileName = copy_text(localFileName, "M4HTTP local file name");
    if (e->fileName == nullptr) {
        err = M4ERR_ALLOC;
    }
    if (err == M4NO_ERROR) {
        err = parse_url(url, true, &e->host, &e->port, &e->path);
    }
    // The stop socket is made before the thread starts, so that a close right after open can
    // always wake the thread.
    if (err == M4NO_ERROR) {
        err = open_stop_socket(e->link);
    }
    if (err == M4NO_ERROR) {
        // Comes last because the thread uses all the fields set above, and it may call the opened
        // callback before this function has returned.
        err = start_thread(&e->thread, thread_step, e, kStackSize, e->prioritySet, e->priority);
    }
    if (err != M4NO_ERROR) {
        forget_download(e);
    }
    return err;
}

M4OSA_ERR M4HTTP_httpEngineClose(M4HTTP_Engine* e)
{
    if (!valid(e)) {
        return M4ERR_PARAMETER;
    }
    if (e->opened == 0) {
        return M4ERR_STATE;
    }
    // The thread must be finished with the engine's fields before they are forgotten, so the order
    // of these two calls matters.
    const M4OSA_ERR first = stop_download(e);
    forget_download(e);
    return first;
}

// The thread fills this in when it opens the file, so a successful opened callback is the sign
// that it is there.
M4OSA_ERR M4HTTP_httpEngineGetHttpFile(M4HTTP_Engine* e, M4OSA_Context* file)
{
    return get_field(e, &M4HTTP_Engine::fileReader, file);
}
M4OSA_ERR M4HTTP_httpEngineGetHttpFileSize(M4HTTP_Engine* e, M4OSA_UInt32* size)
{
    return get_field(e, &M4HTTP_Engine::contentLength, size);
}
M4OSA_ERR M4HTTP_httpEngineGetHttpDownloadedSize(M4HTTP_Engine* e, M4OSA_UInt32* size)
{
    return get_field(e, &M4HTTP_Engine::written, size);
}
// Applies to sending the request and to waiting for the answer's head; the body uses the reception
// timeout.
M4OSA_ERR M4HTTP_httpEngineSetConnectionTimeOut(M4HTTP_Engine* e, M4OSA_UInt32 value)
{
    return set_field(e, &M4HTTP_Engine::connectionTimeOut, value);
}
// reach-kept: the download engine's query in its interface; nothing in the system asks it
M4OSA_ERR M4HTTP_httpEngineGetConnectionTimeOut(M4HTTP_Engine* e, M4OSA_UInt32* value)
{
    return get_field(e, &M4HTTP_Engine::connectionTimeOut, value);
}
// Limits each single wait for body data, not the download as a whole.
M4OSA_ERR M4HTTP_httpEngineSetReceptionTimeOut(M4HTTP_Engine* e, M4OSA_UInt32 value)
{
    return set_field(e, &M4HTTP_Engine::receptionTimeOut, value);
}
// reach-kept: the download engine's query in its interface; nothing in the system asks it
M4OSA_ERR M4HTTP_httpEngineGetReceptionTimeOut(M4HTTP_Engine* e, M4OSA_UInt32* value)
{
    return get_field(e, &M4HTTP_Engine::receptionTimeOut, value);
}
M4OSA_ERR M4HTTP_httpEngineSetReceptionBufferSize(M4HTTP_Engine* e, M4OSA_UInt32 bytes)
{
    // The head is read into the buffer with its terminating NUL.
    return set_buffer_size(e, &M4HTTP_Engine::bufferSize, bytes, 2);
}
// reach-kept: the download engine's query in its interface; nothing in the system asks it
M4OSA_ERR M4HTTP_httpEngineGetReceptionBufferSize(M4HTTP_Engine* e, M4OSA_UInt32* bytes)
{
    return get_field(e, &M4HTTP_Engine::bufferSize, bytes);
}
M4OSA_ERR M4HTTP_httpEngineSetUserAgent(M4HTTP_Engine* e, const M4OSA_Char* text)
{
    return set_field(e, &M4HTTP_Engine::userAgent, text);
}
M4OSA_ERR M4HTTP_httpEngineSetUserAgentProfile(M4HTTP_Engine* e, const M4OSA_Char* text)
{
    return set_field(e, &M4HTTP_Engine::userAgentProfile, text);
}
// reach-kept: the download engine's query in its interface; nothing in the system asks it
M4OSA_ERR M4HTTP_httpEngineGetUserAgent(M4HTTP_Engine* e, M4OSA_Char** text)
{
    // Goes through user_agent, so the default text is reported when none was set.
    return get_text(e, user_agent, "pUserAgent", text);
}

// Takes effect at the next open, since the level is read only when the thread is started.
M4OSA_ERR M4HTTP_httpEngineSetThreadPriority(M4HTTP_Engine* e, M4OSA_UInt32 level)
{
    if (!valid(e)) {
        return M4ERR_PARAMETER;
    }
    e->prioritySet = true;
    e->priority = level;
    return M4NO_ERROR;
}

// reach-kept: the process-wide stop for the download engines' owner; nothing in the system calls it
M4OSA_Void M4HTTP_stopAll() { g_stopAll.store(1); }

namespace {

// Finding nothing is not an error: the result is M4NO_ERROR with found at 0 and the cursor
// unmoved. On "Content-Range: bytes 0-99" with the pattern "Content-Range:", the cursor ends at "
// bytes 0-99" when after is true, and at the "C" otherwise.
M4OSA_ERR find_pattern(
    M4OSA_Char** cursor, const M4OSA_Char* pattern, M4OSA_Bool* found, bool after)
{
    if (cursor == nullptr || *cursor == nullptr || pattern == nullptr || found == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_Char* at = nullptr;
    const M4OSA_ERR err = M4OSA_chrFindPattern(*cursor, pattern, &at);
    if (err == M4WAR_CHR_NOT_FOUND || (err == M4NO_ERROR && at == nullptr)) {
        *found = 0;
        return M4NO_ERROR;
    }
    if (err != M4NO_ERROR) {
        return err;
    }
    *found = 1;
    *cursor = after ? at + M4OSA_chrLength(pattern) : at;
    return M4NO_ERROR;
}

} // namespace

// Callers must check found as well as the returned code. Because the cursor moves past each match,
// calls can be chained to read a header from left to right.
M4OSA_ERR M4HTTP_HttpParserGetTokenAfterPattern(
    M4OSA_Char** cursor, const M4OSA_Char* pattern, M4OSA_Bool* found)
{
    return find_pattern(cursor, pattern, found, true);
}

// reach-kept: the download engine's query in its interface; nothing in the system asks it
M4OSA_ERR M4HTTP_HttpParserGetTokenFromPattern(
    M4OSA_Char** cursor, const M4OSA_Char* pattern, M4OSA_Bool* found)
{
    return find_pattern(cursor, pattern, found, false);
}
