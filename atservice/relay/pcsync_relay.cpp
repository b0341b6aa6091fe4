// The PC-sync relay threads. The up thread passes the port's bytes into the command FIFO after
// the start word; the down thread reads the application's first answer, tells the PC, and in
// an object-exchange session passes the application's bytes back until "obex-stop".
// Either thread may end the relay. The one that ends it first stops the other (an eventfd its
// poll watches) and waits until it has gone before it answers the PC and gives the port back,
// so no relay thread is still reading the port when the service loop reads it again.
// The port is non-blocking while a relay runs, and the down thread writes to it only what poll
// finds room for: a PC that stops reading holds neither thread, nor the application behind the
// answer FIFO for longer than the PC stall bound.
#include "pcsync_relay.h"

#include "at_port.h"
#include "at_link.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int START_WORD_SETTLE_MS = 300;
// The application's bytes waiting for the PC, at most; past that the answer FIFO waits.
constexpr size_t PC_BUFFER_BYTES = 16 * PCSYNC_CHUNK_BYTES;

struct relay_session {
    int mode;
    std::chrono::milliseconds pc_stall; // protocol time the PC may take nothing
    std::mutex lock;
    std::condition_variable changed;
    int alive = 2;          // relay threads still running
    bool ending = false;    // one thread has taken on ending the relay
    bool ready = false;     // the command FIFO holds its start word
    zjx::unique_fd stop_up; // eventfds: written to stop a thread
    zjx::unique_fd stop_down;
};

// Leaves the relay: the last thread out frees the session.
void leave(relay_session* session)
{
    bool last;
    {
        std::lock_guard<std::mutex> hold(session->lock);
        last = --session->alive == 0;
        session->changed.notify_all();
    }
    if (last) {
        delete session;
    }
}

// Takes on ending the relay: stops the other thread and waits for it. False when the other
// thread already ends it (then the caller just leaves).
bool take_over_ending(relay_session* session, int stop_other)
{
    std::unique_lock<std::mutex> hold(session->lock);
    if (session->ending) {
        return false;
    }
    session->ending = true;
    uint64_t one = 1;
    if (write(stop_other, &one, sizeof(one)) != sizeof(one)) {
        // An eventfd write fails only on counter overflow; the other thread is stopping anyway.
    }
    session->changed.wait(hold, [session] { return session->alive == 1; });
    return true;
}

// Waits until fd is readable or stop is written. True: fd is readable (or failed).
bool wait_readable(int fd, int stop, int timeout_ms = -1)
{
    while (true) {
        pollfd watched[2] = {{stop, POLLIN, 0}, {fd, POLLIN, 0}};
        int ready = poll(watched, fd >= 0 ? 2 : 1, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (watched[0].revents & POLLIN) != 0) {
            return false;
        }
        return ready > 0 || timeout_ms < 0;
    }
}

// True when stop is written within timeout_ms of real time (a signal does not cut the wait).
bool stopped(int stop, int timeout_ms = 0)
{
    const auto deadline = zjx::Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(deadline - zjx::Clock::now());
        pollfd watched{stop, POLLIN, 0};
        int ready = poll(&watched, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

// Writes into the command FIFO (non-blocking descriptor). When the application stops reading
// and the FIFO is full, waits for room, for the stop, or for the port to hang up, so an
// application that went away never holds the relay forever. False: stopped or hung up.
bool write_to_application(int fifo, const char* data, size_t length, int stop, int port_fd)
{
    zjx::WriteLimits limits;
    limits.stop_fd = stop;
    limits.hangup_fd = port_fd;
    // Any other failure loses the bytes, as with any FIFO failure; the relay goes on.
    return zjx::write_all(fifo, data, length, limits) != zjx::WriteStatus::Stopped;
}

void write_word(int fd, const PcSyncFifoWord& word)
{
    (void)zjx::WriteFully(fd, word.text, word.length);
}

int open_fifo(const char* path)
{
    // A FIFO that cannot be made shows as the open's failure.
    (void)pcsync_create_fifo(path);
    return open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

void* up_thread(void* argument)
{
    auto* session = static_cast<relay_session*>(argument);
    zjx::unique_fd fifo(open_fifo(PCSYNC_COMMAND_FIFO));
    write_word(
        fifo.get(), session->mode == SERVICE_RELAY_OBEX ? PCSYNC_OBEX_START : PCSYNC_UMS_START);
    // Give the application a moment with the start word before the down thread listens.
    bool go_on = !stopped(session->stop_up.get(), zjx::real_wait_ms(START_WORD_SETTLE_MS));
    {
        std::lock_guard<std::mutex> hold(session->lock);
        session->ready = true;
        session->changed.notify_all();
    }
    int port = at_service_port;
    char chunk[PCSYNC_CHUNK_BYTES];
    bool port_failed = false;
    while (go_on && wait_readable(port_descriptor(port), session->stop_up.get())) {
        if (stopped(session->stop_up.get())) {
            break;
        }
        int got = port_read(port, chunk, sizeof(chunk));
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue; // the port is non-blocking: nothing there after all
        }
        if (got >= 1
            && !write_to_application(fifo.get(), chunk, static_cast<size_t>(got),
                session->stop_up.get(), port_descriptor(port))) {
            // Stopped while the FIFO was full, or the port hung up meanwhile.
            port_failed = !stopped(session->stop_up.get());
            if (!port_failed) {
                break;
            }
        }
        if (got < 1 || port_failed) {
            if (take_over_ending(session, session->stop_down.get())) {
                // The handle is given up either way.
                (void)port_close(port);
                write_word(fifo.get(), PCSYNC_DEVICE_ERROR);
                at_service_mode = SERVICE_PORT_CLOSED;
            }
            break;
        }
    }
    fifo.reset();
    leave(session);
    return nullptr;
}

// Writes to the non-blocking port, waiting for room as long as the PC goes on taking bytes
// (at most the stall bound without one) or until stop (-1: none) is written. Bytes a stalled PC
// did not take are lost, as a lost answer is: the PC times out.
void write_to_pc(relay_session* session, const char* data, size_t length, int stop)
{
    zjx::WriteLimits limits;
    limits.stall = session->pc_stall;
    limits.stop_fd = stop;
    (void)zjx::write_all(port_descriptor(at_service_port), data, length, limits);
}

// Ends the relay from the down thread: the up thread goes, the PC gets the answer (if any),
// the port returns to AT command mode.
void end_relay_from_down(relay_session* session, const char* answer)
{
    if (take_over_ending(session, session->stop_up.get())) {
        if (answer != nullptr) {
            write_to_pc(session, answer, strlen(answer), -1);
        }
        // The service loop reads the port blocking. A port that refuses has failed, which the
        // loop's next read finds.
        (void)port_set_nonblocking(at_service_port, false);
        at_service_mode = SERVICE_AT_COMMANDS;
    }
}

// The session's bytes from the answer FIFO to the PC, after the first answer (pending: the
// PC's "OK"), until "obex-stop", a failed FIFO read or the stop. The FIFO is read while the
// bytes waiting for the PC leave room for a chunk; the port is written when poll finds room.
// A PC that takes nothing for the stall bound while bytes wait has stalled: those bytes and
// the rest of the session's are dropped (a stream with a gap is of no use to the PC), and the
// FIFO is read on, so that the application's writes and its "obex-stop" always get through.
void relay_to_pc(relay_session* session, int fifo, std::string pending)
{
    const int stop = session->stop_down.get();
    const int port = port_descriptor(at_service_port);
    bool dropping = false;
    auto waiting_since = zjx::now(); // the port last took a byte, or bytes began to wait
    char chunk[PCSYNC_CHUNK_BYTES];
    while (true) {
        const bool room = pending.size() + sizeof(chunk) <= PC_BUFFER_BYTES;
        pollfd watched[3] = {{stop, POLLIN, 0}, {room ? fifo : -1, POLLIN, 0},
            {pending.empty() ? -1 : port, POLLOUT, 0}};
        int64_t timeout_ms = -1;
        if (!pending.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                waiting_since + session->pc_stall - zjx::now());
            timeout_ms = std::max<int64_t>(0, left.count());
        }
        int ready = poll(watched, 3, zjx::real_wait_ms(timeout_ms));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || watched[0].revents != 0) {
            return; // stopped: the up thread ends the relay
        }
        if (watched[2].revents != 0) {
            ssize_t put = write(port, pending.data(), pending.size());
            if (put > 0) {
                pending.erase(0, static_cast<size_t>(put));
                waiting_since = zjx::now();
            } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
                // The port failed: the up thread's read finds it and ends the relay.
                pending.clear();
                dropping = true;
            }
        }
        if (!pending.empty() && zjx::now() - waiting_since >= session->pc_stall) {
            at_print("atserviced: the PC took nothing for %lld ms; the session's %zu waiting bytes "
                     "and all after them are dropped",
                static_cast<long long>(session->pc_stall.count()), pending.size());
            pending.clear();
            dropping = true;
        }
        if (watched[1].revents == 0) {
            continue;
        }
        ssize_t got = read(fifo, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 1) {
            return;
        }
        if (pcsync_word_starts(chunk, static_cast<size_t>(got), PCSYNC_OBEX_STOP)) {
            // What the PC is still owed goes first, as long as it takes bytes.
            write_to_pc(session, pending.data(), pending.size(), stop);
            end_relay_from_down(session, nullptr);
            return;
        }
        if (!dropping) {
            if (pending.empty()) {
                waiting_since = zjx::now();
            }
            pending.append(chunk, static_cast<size_t>(got));
        }
    }
}

void* down_thread(void* argument)
{
    auto* session = static_cast<relay_session*>(argument);
    // A FIFO that cannot be made shows as the open's failure.
    (void)pcsync_create_fifo(PCSYNC_ANSWER_FIFO);
    {
        std::unique_lock<std::mutex> hold(session->lock);
        session->changed.wait(hold, [session] { return session->ready; });
    }
    zjx::unique_fd fifo(open(PCSYNC_ANSWER_FIFO, O_RDWR | O_CLOEXEC));
    char chunk[PCSYNC_CHUNK_BYTES + 1];
    int got = -1; // an answer FIFO that could not be opened reads as a failure
    bool stop_seen = false;
    if (fifo >= 0) {
        if (wait_readable(fifo.get(), session->stop_down.get())
            && !stopped(session->stop_down.get())) {
            got = static_cast<int>(read(fifo.get(), chunk, PCSYNC_CHUNK_BYTES));
        } else {
            stop_seen = true;
        }
    }
    const size_t length = got > 0 ? static_cast<size_t>(got) : 0;
    if (stop_seen) {
        // the up thread ended the relay
    } else if (pcsync_word_starts(chunk, length, PCSYNC_RESPONSE_SDCARD_UNMOUNTED)) {
        end_relay_from_down(session, "\r\nERROR_SDCARD_UNMOUNTED\r\n");
    } else if (pcsync_word_starts(chunk, length, PCSYNC_RESPONSE_SDCARD_BAD)) {
        end_relay_from_down(session, "\r\nERROR_SDCARD_BAD\r\n");
    } else if (pcsync_word_starts(chunk, length, PCSYNC_RESPONSE)) {
        if (session->mode == SERVICE_RELAY_OBEX) {
            relay_to_pc(session, fifo.get(), "\r\nOK\r\n");
        } else {
            end_relay_from_down(session, "\r\nOK\r\n"); // the mass-storage switch is complete
        }
    } else {
        end_relay_from_down(session, nullptr);
    }
    fifo.reset();
    leave(session);
    return nullptr;
}

bool start_detached(void* (*body)(void*), relay_session* session)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, body, session);
    pthread_attr_destroy(&attributes);
    errno = error;
    return error == 0;
}

} // namespace

int pcsync_relay_start(int mode, std::chrono::milliseconds pc_stall)
{
    auto* session = new relay_session;
    session->mode = mode;
    session->pc_stall = pc_stall;
    session->stop_up.reset(eventfd(0, EFD_CLOEXEC));
    session->stop_down.reset(eventfd(0, EFD_CLOEXEC));
    at_service_mode = mode;
    // No write to the PC may block a relay thread. A port that refuses has failed, which the up
    // thread's first read finds.
    (void)port_set_nonblocking(at_service_port, true);
    if (session->stop_up < 0 || session->stop_down < 0 || !start_detached(down_thread, session)) {
        int error = errno;
        (void)port_set_nonblocking(at_service_port, false);
        at_service_mode = SERVICE_AT_COMMANDS;
        delete session; // closes the eventfds
        return -error;
    }
    if (!start_detached(up_thread, session)) {
        // The down thread waits for the start word: stop it and let it free the session.
        int error = errno;
        std::lock_guard<std::mutex> hold(session->lock);
        session->alive = 1;
        session->ending = true;
        session->ready = true;
        uint64_t one = 1;
        ssize_t ignored = write(session->stop_down.get(), &one, sizeof(one));
        (void)ignored;
        session->changed.notify_all();
        (void)port_set_nonblocking(at_service_port, false);
        at_service_mode = SERVICE_AT_COMMANDS;
        return -error;
    }
    return 0;
}
