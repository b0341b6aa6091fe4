// The OS abstraction on real files, descriptors and threads.
#include "tarsel_oa.h"

#include "blocked_thread.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace {
// Set while a test wants thread creation to fail as it does when the system has no threads left.
std::atomic<bool> s_threadsExhausted{false};
} // namespace

// The process's thread creation, failing with EAGAIN on demand.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
    void* (*entry)(void*), void* argument) noexcept
{
    if (s_threadsExhausted.load()) {
        return EAGAIN;
    }
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attributes, entry, argument);
}

namespace {

TEST(TarselOAFile, ReadWriteSeekAndRefusals)
{
    zjx::testing::ScratchDir dir;
    TarselOA_FILE* io = TarselOA_FILE_Factory::CreateFileIO();
    const std::string path = dir.file("f.bin");

    EXPECT_EQ(io->fileOpen(path.c_str(), static_cast<TARSEL_FILE_OP>(3), 0), nullptr);
    EXPECT_EQ(io->fileIsExist(path.c_str()), 0);
    TarselFileHandle w = io->fileCreate(path.c_str(), TARSEL_FILE_WRITE, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(io->fileWrite(w, "0123456789", 10), 10);
    EXPECT_EQ(io->fileClose(w), 1);
    EXPECT_EQ(io->fileIsExist(path.c_str()), 1);
    EXPECT_EQ(io->fileGetSize(path.c_str()), 10);

    TarselFileHandle r = io->fileOpen(path.c_str(), TARSEL_FILE_READ, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(io->fileGetSize(r), 10);
    EXPECT_EQ(io->fileSeek(r, TARSEL_SEEK_END, -4), 0);
    char buf[16] = {};
    EXPECT_EQ(io->fileRead(r, buf, 10), 4);
    EXPECT_STREQ(buf, "6789");
    EXPECT_EQ(io->fileEOF(r), 1);
    EXPECT_EQ(io->fileSeek(r, static_cast<TARSEL_SEEK_FLAG>(3), 0), -1);
    EXPECT_EQ(io->fileClose(r), 1);

    EXPECT_EQ(io->fileSeek(nullptr, TARSEL_SEEK_SET, 0), -1);
    EXPECT_EQ(io->fileRead(nullptr, buf, 1), -1);
    EXPECT_EQ(io->fileClose(nullptr), 1);
    EXPECT_EQ(io->fileRemove(nullptr), 0);
    EXPECT_EQ(io->fileGetSize(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(io->fileDupClose(0), 1);
    EXPECT_NE(fcntl(0, F_GETFD), -1);
    EXPECT_EQ(io->fileRemove(path.c_str()), 1);
    EXPECT_EQ(io->fileRemove(path.c_str()), 0);
    delete io;
}

TEST(TarselOAFile, LinesKeepTheirNewlineAndStopAtTheLimit)
{
    zjx::testing::ScratchDir dir;
    dir.write("lines", "ab\ncdefgh\n");
    TarselOA_FILE_Linux io;
    TarselFileHandle h = io.fileOpen(dir.file("lines").c_str(), TARSEL_FILE_READ, 0);
    char line[5];
    ASSERT_NE(io.fileGetLine(line, sizeof line, h), nullptr);
    EXPECT_STREQ(line, "ab\n");
    ASSERT_NE(io.fileGetLine(line, sizeof line, h), nullptr);
    EXPECT_STREQ(line, "cdef");
    ASSERT_NE(io.fileGetLine(line, sizeof line, h), nullptr);
    EXPECT_STREQ(line, "gh\n");
    EXPECT_EQ(io.fileGetLine(line, sizeof line, h), nullptr);
    io.fileClose(h);
}

TEST(TarselOAQueue, NineSlotsInOrder)
{
    zjx::testing::LogCapture log;
    TarselOA_QUEUE q;
    ASSERT_EQ(q.queueInit(), 0);
    EXPECT_EQ(q.queueGet(), nullptr);
    EXPECT_TRUE(log.contains("[queueGet] m_QueueHandle.pHead->pData is NULL \n"));
    intptr_t items[10];
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(q.queueSet(&items[i]), 0);
    }
    EXPECT_EQ(q.queueSet(&items[9]), -1);
    EXPECT_TRUE(log.contains("[queueSet] m_QueueHandle.pTail->pData is not NULL \n"));
    EXPECT_EQ(q.queueGetNumItem(), 9);
    EXPECT_EQ(q.queueGet(), &items[0]);
    EXPECT_EQ(q.queueSet(&items[9]), 0);
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(q.queueGet(), &items[i]);
    }
    EXPECT_EQ(q.queueDeInit(), 0);
}

TEST(TarselOASignal, CountsUpAndDown)
{
    TarselOA_SIG sig;
    ASSERT_EQ(sig.signalInit(), 0);
    sig.signalUp();
    sig.signalUp();
    EXPECT_EQ(sig.signalDown(), 0);
    EXPECT_EQ(sig.signalDown(), 0);
    std::atomic<bool> passed{false};
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = player_test::current_tid();
        sig.signalDown();
        passed = true;
    });
    // At zero the waiter sleeps until the count goes up.
    ASSERT_TRUE(player_test::wait_blocked(tid));
    EXPECT_FALSE(passed.load());
    sig.signalUp();
    waiter.join();
    EXPECT_TRUE(passed.load());
    EXPECT_EQ(sig.signalDeInit(), 0);
}

TEST(TarselOASignal, WithoutItsHandlesEveryWaitFailsAtOnce)
{
    // Never initialised, or released: a wait has no condition to sleep on and must not spin.
    for (bool released : {false, true}) {
        auto sig = std::make_shared<TarselOA_SIG>();
        if (released) {
            ASSERT_EQ(sig->signalInit(), 0);
            ASSERT_EQ(sig->signalDeInit(), 0);
        }
        auto answer = std::make_shared<std::promise<std::pair<int, int>>>();
        std::future<std::pair<int, int>> result = answer->get_future();
        std::thread([sig, answer] {
            const int down = sig->signalDown();
            answer->set_value({down, sig->signalWait()});
        }).detach(); // a waiter that never comes back is left behind, not joined
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "released " << released;
        EXPECT_EQ(result.get(), std::make_pair(-1, -1)) << "released " << released;
    }
}

TEST(TarselOAUtil, DebugPrintAndMemoryProbe)
{
    testing::internal::CaptureStdout();
    TarselOA_UTIL::debugPrintf(1, "A", "f", 12, "%s", "hidden");
    TarselOA_UTIL::debugPrintf(0, "A", "f", 12, "%s", "m");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[A]f(12) : m\n");

    zjx::testing::ScratchDir dir;
    dir.write("smaps", "Size: 8 kB\nPss: 12 kB\nRss: 4 kB\nPss: 30 kB\n");
    dir.write("nopss", "Size: 8 kB\n");
    EXPECT_EQ(TarselOA_SumPss(dir.file("smaps").c_str()), 42u);
    EXPECT_EQ(TarselOA_SumPss(dir.file("nopss").c_str()), 0u);
    EXPECT_EQ(TarselOA_SumPss(dir.file("missing").c_str()), 0u);
    EXPECT_GT(TarselOA_GetCurrentMemorySize(), 0u);

    TarselOA_THREAD t;
    void* result = nullptr;
    EXPECT_EQ(t.join(&result), 1);
    ASSERT_EQ(t.create([](void* a) -> void* { return a; }, &t), 0);
    EXPECT_EQ(t.join(&result), 0);
    EXPECT_EQ(result, &t);
    // A create that fails leaves the object without a thread: the earlier one, not joined yet,
    // is no longer joined through it.
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    ASSERT_EQ(t.create(
                  [](void* a) -> void* {
                      static_cast<std::promise<void>*>(a)->set_value();
                      return nullptr;
                  },
                  &ran),
        0);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    s_threadsExhausted = true;
    EXPECT_EQ(t.create([](void* a) -> void* { return a; }, &t), 1);
    s_threadsExhausted = false;
    EXPECT_EQ(t.join(&result), 1);
}

} // namespace
