// Fuzzes the server's side of the request mailbox with whatever a client may write: the input
// is a series of writes (16-bit little-endian length, then the bytes), each written with one
// write into a real named pipe, so whole, cut, split and oversized frames all reach the frame
// reader. Every frame read is dispatched by the unloaded server, whose replies go to a second
// pipe and are read back as a client reads them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "icam_core.h"
#include "zqt_dbg.h"

ZQT_DBG_EXTERN(core);
ZQT_DBG_EXTERN(osalmsg);

namespace {

constexpr size_t kMaxWrites = 12; // below the pipe's sixteen units: a write never waits

struct Harness {
    icam_ctx* ctx = nullptr;
    int writer = -1;

    Harness()
    {
        core_level = 0;
        osalmsg_level = 0;
        char folder[] = "/tmp/camera-mailbox-fuzz-XXXXXX";
        if (!mkdtemp(folder))
            abort();
        ctx = static_cast<icam_ctx*>(calloc(1, sizeof(icam_ctx)));
        pthread_mutex_init(&ctx->flags_lock, nullptr);
        pthread_mutex_init(&ctx->state_lock, nullptr);
        const std::string requests = std::string(folder) + "/mq_fw";
        const std::string replies = std::string(folder) + "/mq_app";
        if (osal_mailbox_create(
                &ctx->mbox_fw, requests.c_str(), ICAM_MBOX_PAYLOAD_SIZE, ICAM_MBOX_QUEUE_COUNT)
                != 0
            || osal_mailbox_create(
                   &ctx->mbox_app, replies.c_str(), ICAM_MBOX_PAYLOAD_SIZE, ICAM_MBOX_QUEUE_COUNT)
                != 0)
            abort();
        // The client's descriptor, in packet mode as the client library opens it.
        writer = open(requests.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0 || fcntl(writer, F_SETFL, O_NONBLOCK | O_DIRECT) != 0)
            abort();
        unlink(requests.c_str());
        unlink(replies.c_str());
        rmdir(folder);
    }
};

int pending(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness h;
    icam_ctx* ctx = h.ctx;
    ctx->state = ICAM_STATE_UNLOAD;
    ctx->flags = 0;
    size_t at = 0;
    for (size_t writes = 0; writes < kMaxWrites && at + 2 <= size; ++writes) {
        size_t length = (size_t(data[at]) | size_t(data[at + 1]) << 8) % 2048;
        at += 2;
        if (length > size - at)
            length = size - at;
        if (length == 0)
            continue;
        if (write(h.writer, data + at, length) != ssize_t(length))
            break;
        at += length;
    }
    while (pending(ctx->mbox_fw.fd) > 0) {
        osal_mbox_msg* msg = &ctx->msg.header;
        if (osal_mailbox_readtimed(&ctx->mbox_fw, msg, 0) != 0) {
            if (pending(ctx->mbox_fw.fd) < int(ctx->mbox_fw.message_size))
                break; // part of a frame
            continue;  // a cut frame
        }
        if (msg->id == ICAM_CMD_INIT)
            continue; // loading the camera is not the reader's part
        (void)icam_dispatch(ctx);
        icam_mbox_frame reply;
        while (osal_mailbox_readtimed(&ctx->mbox_app, &reply.header, 0) == 0) {
            if (reply.header.payload_size > ICAM_MBOX_PAYLOAD_SIZE)
                abort(); // never sent
            if (reply.header.id == ICAM_CMD_READ_MAKERNOTE)
                (void)icam_makernote_chunk_read(reply.payload);
            if (reply.header.id == ICAM_CMD_AEWB_STAT_READY
                || reply.header.id == ICAM_CMD_AF_STAT_READY)
                abort(); // notices are never answered
        }
    }
    (void)osal_mailbox_drain(&ctx->mbox_fw);
    (void)osal_mailbox_drain(&ctx->mbox_app);
    return 0;
}
