// Mailboxes over named pipes. Every frame is written with one write of message-size bytes
// (below the pipe's atomic size), so several writers never interleave and the single reader
// always sees whole frames unless a writer sent a cut frame.
#include "osal_mailbox.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <initializer_list>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include "osal_device.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(osalmsg, "osalmsg", "OSAL Interprocess Message", 0x7);

namespace {

const char* name_or_empty(const osal_mbox* mbox)
{
    return mbox->name[0] ? mbox->name : "<empty name string>";
}

// Opens only a named pipe: no symlink is followed, the open never blocks or triggers a
// device, and a pipe that others outside the owner's group can reach is narrowed when it is
// ours and refused when it is not.
int open_named_pipe(const osal_mbox* mbox)
{
    zjx::unique_fd fd(open(mbox->name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0)
        return -1;
    struct stat st { };
    if (fstat(fd.get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        fd.reset();
        errno = EINVAL;
        ZQT_ERR(osalmsg_level, "%4d:%s: Opening queue %s : %s\n", mbox->name, "not a named pipe");
        return -2;
    }
    if ((st.st_mode & 07777 & ~OSAL_MAILBOX_MODE) != 0) {
        if (st.st_uid != geteuid() || fchmod(fd.get(), st.st_mode & OSAL_MAILBOX_MODE) != 0) {
            fd.reset();
            errno = EPERM;
            ZQT_ERR(osalmsg_level, "%4d:%s: Opening queue %s : %s\n", mbox->name,
                "named pipe open to other users");
            return -2;
        }
    }
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -1;
    return fd.release(); // the mailbox record owns it
}

// Reads one frame. Every writer sends a frame with one write, below the pipe's atomic size,
// and our descriptors are in packet mode, so one read returns one whole write: fewer bytes
// than a frame mean the writer sent a cut frame, which is dropped at once so that the next
// frame is read in step. Returns the count read, or -1 on a read error.
ssize_t read_frame(osal_mbox* mbox, uint8_t* buffer, size_t want)
{
    for (;;) {
        ssize_t n = read(mbox->fd, buffer, want);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        ZQT_ERR(
            osalmsg_level, "%4d:%s: Reading message from %s : %s\n", mbox->name, strerror(errno));
        return -1;
    }
}

int finish_read(osal_mbox* mbox, osal_mbox_msg* msg)
{
    ssize_t got = read_frame(mbox, reinterpret_cast<uint8_t*>(msg), mbox->message_size);
    if (got < 0)
        return -1;
    if (size_t(got) < mbox->message_size) {
        ZQT_ERR(osalmsg_level,
            "%4d:%s: Message not complete read from %s => Expect communication crash.\n",
            mbox->name);
        return -1;
    }
    return 0;
}

} // namespace

// reach-kept: unbounded form; mailbox names are built bounded by osal_mailbox_name_create
size_t osal_mailbox_name_append(char* buffer, const char* text)
{
    size_t before = strlen(buffer);
    size_t at = before;
    for (const char* c = text; *c; ++c)
        buffer[at++] = (*c == '/') ? '_' : *c;
    buffer[at] = '\0';
    return before;
}

void osal_mailbox_name_create(char* buffer, size_t size, const char* camera, const char* suffix)
{
    if (!buffer || size == 0)
        return;
    memset(buffer, 0, size);
    // Built apart and then cut to the buffer, so no input can overrun it; a cut path is
    // refused later by osal_mailbox_create when it does not fit a mailbox name.
    std::string path = OSAL_MAILBOX_PREFIX;
    for (const char* text : {camera, suffix})
        for (const char* c = text ? text : ""; *c; ++c)
            path += (*c == '/') ? '_' : *c;
    strncpy(buffer, path.c_str(), size - 1);
}

int osal_mkfifo(const char* path, unsigned mode) { return mkfifo(path, mode & 07777); }

int osal_mailbox_create(
    osal_mbox* mbox, const char* path, uint32_t payload_size, uint32_t queue_count)
{
    ZQT_FUNC(osalmsg_level, "%4d:%s: Enter\n");
    if (!mbox || !path)
        return -1;
    memset(mbox, 0, sizeof(*mbox));
    mbox->fd = -1;
    // A path that does not fit with its terminator would name another file: refused.
    if (strlen(path) >= OSAL_MAILBOX_NAME_SIZE) {
        strncpy(mbox->name, path, OSAL_MAILBOX_NAME_SIZE - 1);
        ZQT_ERR(osalmsg_level, "%4d:%s: Creating queue %s : %s\n", name_or_empty(mbox),
            strerror(ENAMETOOLONG));
        return -1;
    }
    strcpy(mbox->name, path);
    bool created = false;
    if (osal_mkfifo(mbox->name, OSAL_MAILBOX_MODE) != 0) {
        if (errno != EEXIST) {
            ZQT_ERR(osalmsg_level, "%4d:%s: Creating queue %s : %s\n", name_or_empty(mbox),
                strerror(errno));
            return -1;
        }
        ZQT_LAYER(osalmsg_level, 0,
            "%4d:%s: Creating queue %s : file exist(hopefully created by us)\n", mbox->name);
    } else {
        ZQT_LAYER(osalmsg_level, 0, "%4d:%s: Created queue %s.\n", mbox->name);
        created = true;
    }
    int fd = open_named_pipe(mbox);
    if (fd < 0) {
        if (fd == -1)
            ZQT_ERR(osalmsg_level, "%4d:%s: Opening queue %s : %s\n", mbox->name, strerror(errno));
        return -1;
    }
    // A pipe we made gets exactly its mode, whatever the process's umask took away.
    if (created)
        fchmod(fd, OSAL_MAILBOX_MODE);
    // Packet mode: each write of ours stays one unit for the reader (see read_frame).
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_DIRECT);
    mbox->fd = fd;
    mbox->payload_size = payload_size;
    mbox->message_size = payload_size + OSAL_MBOX_HEADER_SIZE;
    mbox->queue_count = queue_count;
    return 0;
}

int osal_mailbox_close(osal_mbox* mbox)
{
    if (!mbox)
        return -1;
    int r = close(mbox->fd); // raw: the C record's field, whose close result is returned
    mbox->fd = -1;
    return r;
}

int osal_mailbox_destroy(osal_mbox* mbox)
{
    if (!mbox)
        return -1;
    return unlink(mbox->name);
}

int osal_mailbox_release(osal_mbox* mbox, int mode)
{
    if (!mbox)
        return -1;
    int r = osal_mailbox_close(mbox);
    if (mode == 1)
        r += osal_mailbox_destroy(mbox);
    return r;
}

int osal_mailbox_read(osal_mbox* mbox, osal_mbox_msg* msg)
{
    if (!mbox || !msg || mbox->message_size == 0)
        return -1;
    return finish_read(mbox, msg);
}

int osal_mailbox_readtimed(osal_mbox* mbox, osal_mbox_msg* msg, int timeout_ms)
{
    if (!mbox || !msg || mbox->message_size == 0)
        return -1;
    // The time-out is protocol time; the wait ends once a whole message is pending, so a
    // message still being written (or none) is left in the pipe as it was.
    const auto deadline = zjx::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int pending = 0;
        if (ioctl(mbox->fd, FIONREAD, &pending) != 0) {
            ZQT_FUNC(osalmsg_level, "%4d:%s: Exit - (err = %d, %s)\n", errno, strerror(errno));
            return -1;
        }
        if (pending > 0 && uint32_t(pending) >= mbox->message_size)
            break;
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - zjx::now());
        if (left.count() <= 0) {
            ZQT_FUNC(osalmsg_level, "%4d:%s: Exit - TimeOut\n");
            return -1;
        }
        int r;
        if (pending == 0) {
            // Nothing yet: sleep in poll until the first byte or the deadline.
            pollfd p{mbox->fd, POLLIN, 0};
            r = poll(&p, 1, zjx::real_wait_ms(left.count()));
        } else {
            // Part of a message: the pipe stays readable, so look again shortly.
            r = poll(nullptr, 0, std::min(2, zjx::real_wait_ms(left.count())));
        }
        if (r < 0 && errno != EINTR) {
            ZQT_FUNC(osalmsg_level, "%4d:%s: Exit - (err = %d, %s)\n", errno, strerror(errno));
            return -1;
        }
    }
    return finish_read(mbox, msg);
}

int osal_mailbox_drain(osal_mbox* mbox)
{
    if (!mbox || mbox->message_size == 0)
        return -1;
    int dropped = 0;
    uint8_t sink[4096];
    for (;;) {
        int pending = 0;
        if (ioctl(mbox->fd, FIONREAD, &pending) != 0 || pending <= 0)
            break;
        // Pending bytes never block this read (each mailbox has a single reader).
        ssize_t n = read(mbox->fd, sink, sizeof(sink));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ++dropped;
    }
    return dropped;
}

namespace {

// One whole frame, written by the support layer's whole write; with a time-out, a full pipe is
// waited on for at most that long (protocol time). A frame is below the pipe's atomic size, so
// it goes out whole or not at all. Returns 0 or -1 (errno EAGAIN when the pipe stayed full).
int write_frame(osal_mbox* mbox, const osal_mbox_msg* msg, int timeout_ms)
{
    if (!mbox || !msg || mbox->message_size == 0)
        return -1;
    if (msg->payload_size > mbox->payload_size) {
        ZQT_ERR(osalmsg_level,
            "%4d:%s: Invalid message payload size %d bytes, should be less then or equal %d bytes "
            ": %s\n",
            int(msg->payload_size), int(mbox->payload_size), mbox->name);
        return -1;
    }
    zjx::WriteLimits limits;
    if (timeout_ms >= 0)
        limits.deadline = std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    switch (zjx::write_all(mbox->fd, msg, mbox->message_size, limits, &sent)) {
    case zjx::WriteStatus::Done:
        return 0;
    case zjx::WriteStatus::TimedOut:
    case zjx::WriteStatus::Stopped:
        if (sent == 0) {
            errno = EAGAIN;
            return -1; // nothing of this frame went out: the pipe stays in step
        }
        break;
    case zjx::WriteStatus::Failed:
        if (sent == 0)
            ZQT_ERR(
                osalmsg_level, "%4d:%s: Writing message to %s : %s\n", mbox->name, strerror(errno));
        break;
    }
    if (sent > 0)
        ZQT_ERR(osalmsg_level,
            "%4d:%s: Message not completely written to %s => Expect communication crash.\n",
            mbox->name);
    return -1;
}

} // namespace

int osal_mailbox_write(osal_mbox* mbox, const osal_mbox_msg* msg)
{
    return write_frame(mbox, msg, -1);
}

int osal_mailbox_writetimed(osal_mbox* mbox, const osal_mbox_msg* msg, int timeout_ms)
{
    if (!mbox || mbox->message_size == 0)
        return -1;
    int flags = fcntl(mbox->fd, F_GETFL);
    if (flags < 0)
        return -1;
    // The descriptor is the writer's own (each side opens the pipe itself), so it may be
    // made non-blocking for good: a frame is below the pipe's atomic size and goes out whole
    // or not at all.
    if (!(flags & O_NONBLOCK) && fcntl(mbox->fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return -1;
    return write_frame(mbox, msg, timeout_ms < 0 ? 0 : timeout_ms);
}
