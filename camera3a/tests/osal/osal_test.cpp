// The OS abstraction through real named pipes, threads and clocks: whole frames under
// several writers, refused and cut frames, what the mailbox will and will not open.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "osal.h"
#include "icam_msg.h"
#include "zjx/base/clock.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/scratch_dir.h"

namespace {

// Exercises the OS layer by calling it directly and checking both its return values and what it
// leaves behind in the file system, the pipe or the list. Each mailbox test gets a scratch folder
// of its own, and every mailbox opened on path_ in that test meets in the same pipe, whichever
// thread opened it. dir_ and path_ are initialised from scratch_, so scratch_ has to stay declared
// before them. The later tests need no folder and use plain TEST.
class MailboxTest : public ::testing::Test {
protected:
    zjx::testing::ScratchDir scratch_{"osal"};
    std::string dir_ = scratch_.path();
    std::string path_ = scratch_.file("mq");
};

// Fills the whole payload array, not just the first payload_size bytes, so comparing two whole
// frames also covers the bytes past the declared payload.
icam_mbox_frame frame_with(uint32_t id, uint32_t payload_size, uint8_t fill)
{
    icam_mbox_frame f{};
    f.header.id = id;
    f.header.payload_size = payload_size;
    memset(f.payload, fill, sizeof(f.payload));
    return f;
}

TEST_F(MailboxTest, WholeFramesRoundTripAndAnExistingPipeIsReused)
{
    osal_mbox writer{}, reader{};
    ASSERT_EQ(osal_mailbox_create(&writer, path_.c_str(), ICAM_MBOX_PAYLOAD_SIZE, 8), 0);
    ASSERT_EQ(
        osal_mailbox_create(&reader, path_.c_str(), ICAM_MBOX_PAYLOAD_SIZE, 8), 0); // pipe exists
    // A frame has one fixed size in the pipe, whatever payload it declares.
    EXPECT_EQ(writer.message_size, 988u);
    struct stat st { };
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0007, 0u) << "no access for others";

    // An empty, a small and a full payload. With 24, all payload bytes are set to 24 and the whole
    // frames are compared, so the tail beyond the declared 24 bytes has to arrive too.
    for (uint32_t size : {0u, 24u, ICAM_MBOX_PAYLOAD_SIZE}) {
        icam_mbox_frame out = frame_with(7, size, uint8_t(size));
        ASSERT_EQ(osal_mailbox_write(&writer, &out.header), 0);
        icam_mbox_frame in{};
        ASSERT_EQ(osal_mailbox_readtimed(&reader, &in.header, 1000), 0);
        EXPECT_EQ(memcmp(&in, &out, sizeof(in)), 0) << "payload size " << size;
    }
    (void)osal_mailbox_close(&writer);
    (void)osal_mailbox_release(&reader, 1);
    EXPECT_NE(access(path_.c_str(), F_OK), 0) << "mode 1 removes the pipe";
}

TEST_F(MailboxTest, OversizedPayloadIsRefusedWithoutWriting)
{
    osal_mbox box{};
    // This mailbox takes payloads of at most 16 bytes, so the frame below, declaring 17, is one
    // byte too long.
    ASSERT_EQ(osal_mailbox_create(&box, path_.c_str(), 16, 8), 0);
    icam_mbox_frame f = frame_with(1, 17, 0);
    EXPECT_EQ(osal_mailbox_write(&box, &f.header), -1);
    // With a time-out of 0 the read only looks at what is already there, so its failure shows the
    // refused write left no whole frame behind.
    EXPECT_EQ(osal_mailbox_readtimed(&box, &f.header, 0), -1) << "nothing was written";
    EXPECT_EQ(osal_mailbox_write(nullptr, &f.header), -1);
    EXPECT_EQ(osal_mailbox_read(&box, nullptr), -1);
    (void)osal_mailbox_close(&box);
}

TEST_F(MailboxTest, CutFrameIsDroppedAndTheStreamStaysInStep)
{
    osal_mbox box{};
    ASSERT_EQ(osal_mailbox_create(&box, path_.c_str(), ICAM_MBOX_PAYLOAD_SIZE, 8), 0);
    uint8_t junk[100];
    memset(junk, 0xAA, sizeof(junk));
    // The raw write goes past the mailbox calls, which would send only whole frames. It works on
    // box.fd because the same mailbox both reads and writes the pipe.
    ASSERT_EQ(write(box.fd, junk, sizeof(junk)), ssize_t(sizeof(junk)));
    icam_mbox_frame in{};
    // This has to be the untimed read: it consumes the 100 bytes and fails, whereas the timed read
    // leaves a partial frame in the pipe, as the next test shows.
    EXPECT_EQ(osal_mailbox_read(&box, &in.header), -1);
    icam_mbox_frame good = frame_with(3, 4, 0x55);
    ASSERT_EQ(osal_mailbox_write(&box, &good.header), 0);
    ASSERT_EQ(osal_mailbox_readtimed(&box, &in.header, 1000), 0);
    EXPECT_EQ(memcmp(&in, &good, sizeof(in)), 0);
    (void)osal_mailbox_close(&box);
}

// Counts the bytes waiting in the pipe without consuming them. If the ioctl fails the result stays
// -1, so a bad descriptor is not mistaken for an empty pipe.
int pending_bytes(int fd)
{
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// The time-out is protocol time: run 100 times faster, a 20 s wait passes in about 0.2 s of
// real time, and it really is waited for, whether nothing or only part of a frame is pending.
// Neither is consumed: the pipe is left as it was.
TEST_F(MailboxTest, ReadTimedWaitsItsTimeOutAndLeavesThePipeAsItWas)
{
    osal_mbox box{};
    ASSERT_EQ(osal_mailbox_create(&box, path_.c_str(), ICAM_MBOX_PAYLOAD_SIZE, 8), 0);
    zjx::testing::FastClock fast(100);
    const icam_mbox_frame whole = frame_with(9, 24, 0x33);
    // Nothing, a short piece, and 987 of the 988 bytes: even a single missing byte must keep the
    // read waiting.
    for (size_t pending : {size_t{0}, size_t{100}, sizeof(whole) - 1}) {
        if (pending) {
            ASSERT_EQ(write(box.fd, &whole, pending), ssize_t(pending));
        }
        icam_mbox_frame in{};
        const auto start = zjx::now();
        EXPECT_EQ(osal_mailbox_readtimed(&box, &in.header, 20000), -1)
            << pending << " bytes pending";
        const auto waited = zjx::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(20000)) << pending << " bytes pending";
        // The margin of 100 s protocol time is 1 s of real time at this speed, which leaves a
        // loaded machine room to wake the reader late.
        EXPECT_LT(waited, std::chrono::milliseconds(20000 + 100 * 1000))
            << pending << " bytes pending";
        EXPECT_EQ(pending_bytes(box.fd), int(pending)) << "nothing consumed";
        // The drain counts a partial frame as one and an empty pipe as none. It also clears the
        // pipe, so the next round does not add its bytes to these.
        EXPECT_EQ(osal_mailbox_drain(&box), pending ? 1 : 0);
    }
    // A whole frame written during the wait ends it at once.
    std::thread writer([&] {
        // The writer opens the pipe by its path, as a separate client would, rather than sharing
        // the reader's mailbox.
        osal_mbox mine{};
        ASSERT_EQ(osal_mailbox_create(&mine, path_.c_str(), ICAM_MBOX_PAYLOAD_SIZE, 8), 0);
        EXPECT_EQ(osal_mailbox_write(&mine, &whole.header), 0);
        (void)osal_mailbox_close(&mine);
    });
    icam_mbox_frame in{};
    const auto start = zjx::now();
    // A time-out of 1000 s is 10 s of real time here, long enough that returning earlier can only
    // mean the frame ended the wait.
    EXPECT_EQ(osal_mailbox_readtimed(&box, &in.header, 1000000), 0);
    EXPECT_LT(zjx::now() - start, std::chrono::milliseconds(1000000));
    EXPECT_EQ(memcmp(&in, &whole, sizeof(in)), 0);
    // The thread uses whole and path_ by reference, so it must end before they go. The checks
    // before this line are EXPECT, which do not return early, because destroying a thread that was
    // not joined ends the program.
    writer.join();
    (void)osal_mailbox_close(&box);
}

// A writer whose reader has stopped: the timed write gives up after its time-out with
// nothing of the frame written, so the frames already queued stay whole and in order.
TEST_F(MailboxTest, WriteTimedGivesUpOnAFullPipeWithoutCuttingAFrame)
{
    osal_mbox box{};
    ASSERT_EQ(osal_mailbox_create(&box, path_.c_str(), ICAM_MBOX_PAYLOAD_SIZE, 8), 0);
    zjx::testing::FastClock fast(100);
    int queued = 0;
    // Fills the pipe until a write is refused. The id of each frame is its position, and queued
    // ends as the number of accepted frames, since the break skips the increment.
    for (;; ++queued) {
        icam_mbox_frame f = frame_with(uint32_t(queued), 4, uint8_t(queued));
        const auto start = zjx::now();
        // 5 s of protocol time, about 50 ms of real time, spent only on the one write that finds
        // no room.
        if (osal_mailbox_writetimed(&box, &f.header, 5000) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            EXPECT_GE(zjx::now() - start, std::chrono::milliseconds(5000))
                << "the time-out was waited for";
            break;
        }
        ASSERT_LT(queued, 100000) << "the pipe never filled";
    }
    // Any cut piece of the refused frame would make the total differ from a whole multiple of 988
    // bytes.
    EXPECT_EQ(pending_bytes(box.fd), queued * int(sizeof(icam_mbox_frame)))
        << "no part of the refused frame";
    for (int i = 0; i < queued; ++i) {
        icam_mbox_frame in{};
        // All the frames are already in the pipe, so no wait is needed; ids 0 to queued - 1 must
        // come out in the order they went in.
        ASSERT_EQ(osal_mailbox_readtimed(&box, &in.header, 0), 0);
        EXPECT_EQ(in.header.id, uint32_t(i));
    }
    // Once there is room the timed write goes through again.
    icam_mbox_frame f = frame_with(7, 4, 7);
    EXPECT_EQ(osal_mailbox_writetimed(&box, &f.header, 0), 0);
    EXPECT_EQ(osal_mailbox_drain(&box), 1);
    (void)osal_mailbox_close(&box);
}

// Each writer marks its frames with its own number both as id and in every payload byte, so a
// frame put together from two writers holds a byte that differs from its id. The frames are read
// before the threads are joined: 600 frames of 988 bytes are 592800 bytes, about nine times the
// default size of a Linux pipe, so the writers depend on the reader making room.
TEST_F(MailboxTest, ManyWritersNeverInterleave)
{
    osal_mbox box{};
    ASSERT_EQ(osal_mailbox_create(&box, path_.c_str(), ICAM_MBOX_PAYLOAD_SIZE, 8), 0);
    constexpr int kWriters = 3, kFrames = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // Each thread has its own descriptor on the pipe, as separate processes would. The
            // writer number w is captured by value because the loop goes on changing it.
            osal_mbox mine{};
            ASSERT_EQ(osal_mailbox_create(&mine, path_.c_str(), ICAM_MBOX_PAYLOAD_SIZE, 8), 0);
            for (int i = 0; i < kFrames; ++i) {
                icam_mbox_frame f
                    = frame_with(uint32_t(w + 1), ICAM_MBOX_PAYLOAD_SIZE, uint8_t(w + 1));
                ASSERT_EQ(osal_mailbox_write(&mine, &f.header), 0);
            }
            (void)osal_mailbox_close(&mine);
        });
    int seen[kWriters] = {};
    for (int i = 0; i < kWriters * kFrames; ++i) {
        icam_mbox_frame in{};
        ASSERT_EQ(osal_mailbox_readtimed(&box, &in.header, 5000), 0);
        // Also guards the index below: ids 1 to 3 become 0 to 2 in seen.
        ASSERT_TRUE(in.header.id >= 1 && in.header.id <= kWriters);
        for (uint8_t b : in.payload)
            ASSERT_EQ(b, uint8_t(in.header.id)) << "frame mixed with another";
        ++seen[in.header.id - 1];
    }
    for (auto& t : writers)
        t.join();
    // The total is already known to be 600; this checks that it is made up of 200 from each
    // writer.
    for (int count : seen)
        EXPECT_EQ(count, kFrames);
    (void)osal_mailbox_close(&box);
}

TEST_F(MailboxTest, OpensOnlyANamedPipeThatOthersCannotReach)
{
    osal_mbox box{};
    // A plain file and a symlink to a pipe are refused.
    int fd = open(path_.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(osal_mailbox_create(&box, path_.c_str(), 16, 8), -1);
    unlink(path_.c_str());
    std::string real = dir_ + "/real";
    ASSERT_EQ(mkfifo(real.c_str(), 0600), 0);
    ASSERT_EQ(symlink(real.c_str(), path_.c_str()), 0);
    // The pipe behind the link is one of ours with mode 0600, so the link itself is the reason for
    // the refusal.
    EXPECT_EQ(osal_mailbox_create(&box, path_.c_str(), 16, 8), -1);
    unlink(path_.c_str());
    unlink(real.c_str());
    // A pipe of ours open to everybody is narrowed to owner and group.
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // The mode is set with chmod because the one given to mkfifo is reduced by the umask: 0666
    // under umask 022 would become 0644.
    ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
    ASSERT_EQ(osal_mailbox_create(&box, path_.c_str(), 16, 8), 0);
    struct stat st { };
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // Only the bits for others are taken away: 0666 becomes 0660.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    (void)osal_mailbox_close(&box);
    // A path that does not fit a mailbox name is refused rather than cut.
    EXPECT_EQ(osal_mailbox_create(&box, (dir_ + "/" + std::string(130, 'x')).c_str(), 16, 8), -1);
}

TEST(MailboxName, SlashesBecomeUnderscores)
{
    char buffer[129] = "/x";
    EXPECT_EQ(osal_mailbox_name_append(buffer, "/dev/video5"), 2u);
    // Slashes are replaced in the appended part only; the one already in the buffer stays.
    EXPECT_STREQ(buffer, "/x_dev_video5");
    // The buffer still holds the name from above, and none of it may show up in the new one.
    osal_mailbox_name_create(buffer, sizeof(buffer), "/dev/video5", "/mq_fw");
    // The double underscore comes from the device's leading slash, which follows an underscore of
    // the fixed part. The slash of the suffix is turned into an underscore as well.
    EXPECT_STREQ(buffer, "/sqlite_stmt_journals/3afw_mbox__dev_video5_mq_fw");
    osal_mailbox_name_create(buffer, sizeof(buffer), "/a/b/c", "/mq_app");
    EXPECT_STREQ(buffer, "/sqlite_stmt_journals/3afw_mbox__a_b_c_mq_app");
    std::string huge(400, 'v');
    osal_mailbox_name_create(buffer, sizeof(buffer), huge.c_str(), "/mq_app");
    // 129 bytes hold 128 characters and the terminating zero, so the 400-character device name
    // leaves no room for the suffix.
    EXPECT_EQ(strlen(buffer), 128u) << "cut to the buffer";
}

// The third row borrows: 250000 - 500000 us is negative, so one second is turned into 1000000 us,
// which gives 1 s and 750000 us. The result is 1 on the first row alone; the second row's
// difference is negative too and gives 0, so the result cannot be used as the sign.
TEST(OsalTime, DifferenceSignsAndWraps)
{
    struct Case {
        osal_time later, earlier, diff;
        int result;
    } cases[] = {
        {{10, 0}, {11, 500000}, {-1, 500000}, 1},
        {{10, 0}, {12, 0}, {-2, 0}, 0},
        {{12, 250000}, {10, 500000}, {1, 750000}, 0},
        {{5, 5}, {5, 5}, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        osal_time out{};
        EXPECT_EQ(osal_time_diff(&out, &c.later, &c.earlier), c.result);
        EXPECT_EQ(out.sec, c.diff.sec);
        EXPECT_EQ(out.usec, c.diff.usec);
    }
    // 1000000 us are 1000000000 ns, one more than the largest nanosecond field nanosleep accepts.
    EXPECT_EQ(osal_usleep(1000000), -1) << "a second or more is refused by nanosleep";
}

TEST(OsalList, LinksAndPoison)
{
    osal_list head, a, b, c;
    // Only the head needs initialising; adding a node sets both of its links.
    list_init(&head);
    EXPECT_TRUE(list_empty(&head));
    list_add_tail(&a, &head);
    list_add_tail(&b, &head);
    list_add_tail(&c, &head);
    EXPECT_EQ(head.next, &a);
    EXPECT_EQ(head.prev, &c);
    list_del(&b);
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(c.prev, &a);
    // A removed node is left with two fixed, distinct, non-null links, so it must be added to a
    // list again before anyone follows them.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.next), 0x00100100u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.prev), 0x00200200u);
    // Linking the head to itself makes both its links point back at it, which is what an empty
    // list looks like. The nodes a and c are not touched.
    list_link(&head, &head);
    EXPECT_TRUE(list_empty(&head));
}

TEST(OsalText, TrimCutsBothEnds)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"  key = v \r\n", "key = v"}, {" \t\r\n", ""}, {"", ""}, {"x", "x"},
        {"\tDTP0=/a b\n", "DTP0=/a b"}};
    for (const Case& c : cases) {
        // trim_text takes a writable string, so each literal is copied first. The result is read
        // through the returned pointer, not from the start of the copy.
        std::string copy = c.in;
        EXPECT_STREQ(trim_text(copy.data()), c.out) << '"' << c.in << '"';
    }
}

TEST(OsalThread, DestroyStopsAndJoins)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    osal_thread thread{};
    // The thread waits on the pipe; the stop routine, given the same argument, writes to it.
    auto routine = [](void* argument) -> void* {
        char c;
        // Tries again when the read fails, for example when a signal interrupts it, and ends once
        // the stop byte has arrived.
        while (read(static_cast<int*>(argument)[0], &c, 1) < 0) { }
        return nullptr;
    };
    auto stop = [](void* argument) { (void)!write(static_cast<int*>(argument)[1], "x", 1); };
    ASSERT_EQ(osal_thread_create(&thread, pipe_fds, routine, stop), 0);
    // Destroy has to run the stop routine before it joins, or the join would wait for ever. The
    // byte stays in the pipe if it is written before the thread starts reading, so the order of
    // the two does not matter.
    EXPECT_EQ(osal_thread_destroy(&thread), 0);
    EXPECT_EQ(osal_thread_create(&thread, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(osal_thread_destroy(nullptr), -1);
    // The descriptors may be closed only after the join, since the thread reads from them until
    // then.
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(OsalProcess, StartsAProgramWithOneArgumentAndWaits)
{
    osal_process process{};
    ASSERT_EQ(osal_process_Create(&process, "/bin/true", "true"), 0);
    EXPECT_EQ(osal_process_Wait(&process), 0);
    // Create succeeds even though the program does not exist; the failure shows only in what Wait
    // returns, so a caller has to check both.
    ASSERT_EQ(osal_process_Create(&process, "/nonexistent/program", "x"), 0);
    EXPECT_NE(osal_process_Wait(&process), 0)
        << "a program that cannot run ends its process at once";
}

} // namespace

namespace {

// The protocol's records as bytes: a statistics notice's event and a maker-note chunk.
TEST(ProtocolRecords, KnownByteStrings)
{
    uint8_t payload[ICAM_MBOX_PAYLOAD_SIZE] = {};
    // The seconds value has four different bytes, so the expected 4, 3, 2, 1 pins the
    // little-endian order. The record is six 32-bit words, 24 bytes.
    icam_event_write(payload, icam_event_record{1, 0x01020304, 5, 6, 7, 1});
    const uint8_t event[ICAM_EVENT_SIZE]
        = {1, 0, 0, 0, 4, 3, 2, 1, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(memcmp(payload, event, sizeof(event)), 0);
    icam_event_record back = icam_event_read(payload);
    EXPECT_EQ(back.sec, 0x01020304u);
    EXPECT_EQ(back.available, 1u);

    const uint8_t data[3] = {0xAA, 0xBB, 0xCC};
    // 16480 is 0x4060 and 16320 is 0x3FC0, hence 60 40 and C0 3F below. Twelve bytes of full size,
    // offset and chunk size come before the data.
    icam_makernote_chunk_write(payload, ICAM_MAKERNOTE_FULL_SIZE, 16320, 3, data);
    const uint8_t chunk[15] = {0x60, 0x40, 0, 0, 0xC0, 0x3F, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(memcmp(payload, chunk, sizeof(chunk)), 0);
    EXPECT_EQ(icam_makernote_chunk_read(payload).offset, 16320u);

    EXPECT_STREQ(icam_command_name(15), "ICAM_CMD_FACE_TRACKING");
    EXPECT_STREQ(icam_command_name(16), "Unknown");
    EXPECT_STREQ(icam_state_name(11), "AEWB+AF");
    EXPECT_STREQ(icam_state_name(99), "Unknown");
    // Frames cross the pipe as raw structs, so their size and field offsets are part of the
    // protocol; a change to either stops the build here.
    static_assert(sizeof(icam_mbox_frame) == 988 && offsetof(osal_mbox_msg, payload_size) == 12);
}

} // namespace
