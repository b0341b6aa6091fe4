// Binder across real processes: this test talks to the servicemanager program and the test
// service program, both started here in a fresh ZJX_BINDER_DIR, and to raw sockets that
// misbehave on purpose.
#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "test_service_interface.h"
#include "zjx/base/fd.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

using namespace android;

namespace {

// One socket directory for the whole test program: a process keeps its endpoint for life.
class BinderDirEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        scratch = std::make_unique<zjx::testing::ScratchDir>("zjx-binder-test");
        dir = scratch->path();
        setenv("ZJX_BINDER_DIR", dir.c_str(), 1);
    }
    void TearDown() override { scratch.reset(); }
    std::unique_ptr<zjx::testing::ScratchDir> scratch;
    static std::string dir;
};
std::string BinderDirEnvironment::dir;
testing::Environment* const gBinderDir
    = testing::AddGlobalTestEnvironment(new BinderDirEnvironment);

std::string programPath(const char* envName)
{
    const char* path = getenv(envName);
    return path != nullptr ? path : "";
}

// posix_spawn, not fork: this process runs binder threads, and nothing may run between
// the two halves of a fork in a threaded process.
// extraEnv ("NAME=value" entries) goes before this process's own environment, so it wins.
pid_t spawn(const std::string& program, const std::vector<std::string>& extraEnv = {})
{
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> env;
    for (const std::string& entry : extraEnv)
        env.push_back(const_cast<char*>(entry.c_str()));
    for (char** e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = -1;
    if (program.empty()
        || posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) != 0) {
        return -1;
    }
    return pid;
}

bool running(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

void stop(pid_t* pid)
{
    if (*pid <= 0)
        return;
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
    *pid = -1;
}

bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 10000)
{
    return zjx::testing::wait_until(cond, std::chrono::milliseconds(timeoutMs));
}

int connectTo(const std::string& name)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", BinderDirEnvironment::dir.c_str(),
        name.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
        return fd;
    }
    if (fd >= 0)
        close(fd);
    return -1;
}

bool accepting(const std::string& name)
{
    const int fd = connectTo(name);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int openFdCount(pid_t pid)
{
    int count = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (struct dirent* e = readdir(d))
            count += e->d_name[0] != '.';
        closedir(d);
    }
    return count;
}

// Call frames written byte by byte, independently of the library's own encoder.
void putLE32(std::vector<uint8_t>* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> callFrame(
    uint32_t kind, uint64_t handle, uint32_t code, uint32_t size, const Parcel* payload = nullptr)
{
    std::vector<uint8_t> f;
    putLE32(&f, 0x42584a5a); // "ZJXB"
    putLE32(&f, kind);
    putLE32(&f, static_cast<uint32_t>(handle));
    putLE32(&f, static_cast<uint32_t>(handle >> 32));
    putLE32(&f, code);
    putLE32(&f, 0);
    putLE32(&f, size);
    if (payload != nullptr)
        f.insert(f.end(), payload->data(), payload->data() + payload->dataSize());
    return f;
}

bool sendBytes(int fd, const std::vector<uint8_t>& bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

class LocalSensor : public BnTestSensor {
public:
    status_t read(String16* name, int32_t* value) override
    {
        *name = String16("local");
        *value = 7;
        return NO_ERROR;
    }
};

class BinderIpcTest : public testing::Test {
protected:
    void SetUp() override
    {
        mManagerPid = spawn(programPath("ZJX_SERVICEMANAGER"));
        ASSERT_GT(mManagerPid, 0) << "ZJX_SERVICEMANAGER names no program";
        ASSERT_TRUE(
            waitUntil([this] { return accepting("servicemanager") || !running(mManagerPid); }));
        ASSERT_TRUE(running(mManagerPid));
        mServicePid = spawn(programPath("ZJX_TEST_SERVICE"));
        ASSERT_GT(mServicePid, 0) << "ZJX_TEST_SERVICE names no program";
        ASSERT_TRUE(waitUntil([this] {
            mBinder = defaultServiceManager()->checkService(String16("test.service"));
            return mBinder != NULL || !running(mServicePid);
        }));
        ASSERT_NE(mBinder, nullptr);
        mService = interface_cast<ITestService>(mBinder);
        ASSERT_NE(mService, nullptr);
    }
    void TearDown() override
    {
        stop(&mServicePid);
        stop(&mManagerPid);
    }

    bool serviceEchoes()
    {
        ITestService::Echo out;
        return mService->echo(String16("ping"), {1}, &out) == NO_ERROR
            && out.text == String16("echo:ping");
    }

    pid_t mManagerPid = -1;
    pid_t mServicePid = -1;
    sp<IBinder> mBinder;
    sp<ITestService> mService;
};

TEST_F(BinderIpcTest, ServiceManagerDirectory)
{
    const sp<IServiceManager> sm = defaultServiceManager();
    const sp<LocalSensor> local = new LocalSensor();
    ASSERT_EQ(sm->addService(String16("test.local"), local), NO_ERROR);
    EXPECT_EQ(sm->addService(String16("test.null"), NULL), BAD_VALUE);

    // Our own object comes back as itself, not as a proxy.
    const sp<IBinder> back = sm->checkService(String16("test.local"));
    EXPECT_EQ(back.get(), local->asBinder().get());
    EXPECT_EQ(interface_cast<ITestSensor>(back).get(), local.get());

    // The other process's object is a proxy that knows its descriptor.
    const sp<IBinder> remote = sm->getService(String16("test.service"));
    ASSERT_NE(remote, nullptr);
    ASSERT_NE(remote->remoteBinder(), nullptr);
    EXPECT_EQ(remote->getInterfaceDescriptor(), String16("zjx.test.ITestService"));
    EXPECT_EQ(remote.get(), mBinder.get()); // one proxy per remote object
    EXPECT_EQ(remote->pingBinder(), NO_ERROR);
    EXPECT_TRUE(remote->isBinderAlive());

    const Vector<String16> names = sm->listServices();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], String16("test.local"));
    EXPECT_EQ(names[1], String16("test.service"));

    EXPECT_EQ(sm->checkService(String16("test.absent")), nullptr);
    EXPECT_EQ(sm->getService(String16("test.absent")), nullptr);

    // A second service manager refuses to take over the running one's socket.
    pid_t second = spawn(programPath("ZJX_SERVICEMANAGER"));
    int status = 0;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(sm->checkService(String16("test.service")), nullptr);
}

TEST_F(BinderIpcTest, RoundTripCarriesStringsArraysAndCaller)
{
    struct Case {
        String16 text;
        std::vector<int32_t> values;
        std::vector<int32_t> doubled;
    };
    const Case cases[] = {
        {String16("h\u00e9llo w\u00f6rld"), {1, -2, 3}, {2, -4, 6}},
        {String16(""), {}, {}},
        {String16("wrap"), {INT32_MAX, INT32_MIN}, {-2, 0}}, // 32-bit arithmetic wraps
        {String16(std::string(200000, 'z').c_str()), {5}, {10}},
    };
    for (const Case& c : cases) {
        ITestService::Echo out;
        ASSERT_EQ(mService->echo(c.text, c.values, &out), NO_ERROR);
        String16 expected("echo:");
        expected.append(c.text);
        EXPECT_EQ(out.text, expected);
        EXPECT_EQ(out.values, c.doubled);
        EXPECT_EQ(out.callingPid, getpid());
        EXPECT_EQ(out.callingUid, static_cast<int32_t>(getuid()));
    }

    // Above the transaction limit the call is refused and the service is untouched.
    Parcel big, reply;
    big.writeInterfaceToken(ITestService::descriptor);
    big.writeInplace(2u << 20);
    EXPECT_EQ(mBinder->transact(ITestService::ECHO, big, &reply), FAILED_TRANSACTION);
    EXPECT_TRUE(serviceEchoes());
}

TEST_F(BinderIpcTest, BinderInReplyIsCallable)
{
    const sp<ITestSensor> sensor = mService->getSensor(2);
    ASSERT_NE(sensor, nullptr);
    ASSERT_NE(sensor->asBinder()->remoteBinder(), nullptr);
    String16 name;
    int32_t value = 0;
    ASSERT_EQ(sensor->read(&name, &value), NO_ERROR);
    EXPECT_EQ(name, String16("sensor2"));
    EXPECT_EQ(value, 102);

    EXPECT_EQ(mService->getSensor(2)->asBinder().get(), sensor->asBinder().get());
    const sp<ITestSensor> other = mService->getSensor(0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->read(&name, &value), NO_ERROR);
    EXPECT_EQ(name, String16("sensor0"));
    EXPECT_EQ(mService->getSensor(9), nullptr);
}

TEST_F(BinderIpcTest, BinderInRequestIsCalledBack)
{
    class Callback : public BBinder {
    public:
        std::atomic<pid_t> caller{0};

    protected:
        status_t onTransact(
            uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override
        {
            if (code != FIRST_CALL_TRANSACTION)
                return BBinder::onTransact(code, data, reply, flags);
            caller = IPCThreadState::self()->getCallingPid();
            String16 text("back:");
            text.append(data.readString16());
            return reply->writeString16(text);
        }
    };
    const sp<Callback> callback = new Callback();
    Parcel data, reply;
    data.writeInterfaceToken(ITestService::descriptor);
    data.writeStrongBinder(callback);
    data.writeString16(String16("x"));
    ASSERT_EQ(mBinder->transact(ITestService::CALL_BACK, data, &reply), NO_ERROR);
    EXPECT_EQ(reply.readString16(), String16("back:x"));
    EXPECT_EQ(callback->caller.load(), mServicePid);
    // Outside a call, the caller is this process itself.
    EXPECT_EQ(IPCThreadState::self()->getCallingPid(), getpid());
}

TEST_F(BinderIpcTest, UnknownCodeAndOneWayCalls)
{
    Parcel data, reply;
    data.writeInterfaceToken(ITestService::descriptor);
    EXPECT_EQ(mBinder->transact(0x00abcdef, data, &reply), UNKNOWN_TRANSACTION);
    EXPECT_EQ(reply.dataSize(), 0u);
    EXPECT_TRUE(serviceEchoes());

    Parcel note;
    note.writeInterfaceToken(ITestService::descriptor);
    note.writeInt32(77);
    EXPECT_EQ(mBinder->transact(ITestService::NOTE, note, nullptr, IBinder::FLAG_ONEWAY), NO_ERROR);
    EXPECT_TRUE(waitUntil([this] {
        Parcel ask, answer;
        ask.writeInterfaceToken(ITestService::descriptor);
        return mBinder->transact(ITestService::GET_NOTE, ask, &answer) == NO_ERROR
            && answer.readInt32() == 77;
    }));
}

TEST_F(BinderIpcTest, MisbehavingPeersDoNotHurtTheService)
{
    const String8 endpoint = mBinder->remoteBinder()->endpoint();
    const uint64_t handle = mBinder->remoteBinder()->handle();
    std::vector<uint8_t> garbage(40, 'g');
    std::vector<uint8_t> halfHeader = callFrame(1, handle, ITestService::ECHO, 0);
    halfHeader.resize(10);
    std::vector<uint8_t> truncated = callFrame(1, handle, ITestService::ECHO, 100);
    truncated.insert(truncated.end(), 10, 0);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"garbage", garbage},
        {"half a header", halfHeader},
        {"payload cut short", truncated},
        {"oversized payload", callFrame(1, handle, ITestService::ECHO, 64u << 20)},
        {"unknown frame kind", callFrame(9, handle, ITestService::ECHO, 0)},
        {"unknown object", callFrame(1, 0x7777, ITestService::ECHO, 0)},
    };
    for (const auto& c : cases) {
        const int fd = connectTo(endpoint.string());
        ASSERT_GE(fd, 0) << c.name;
        EXPECT_TRUE(sendBytes(fd, c.bytes)) << c.name;
        close(fd);
        EXPECT_TRUE(serviceEchoes()) << c.name;
    }

    // An unknown object is answered, with DEAD_OBJECT.
    const int fd = connectTo(endpoint.string());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendBytes(fd, callFrame(1, 0x7777, 1, 0)));
    uint8_t reply[12];
    ASSERT_EQ(recv(fd, reply, sizeof reply, MSG_WAITALL), 12);
    const int32_t status = static_cast<int32_t>(
        reply[4] | (reply[5] << 8) | (reply[6] << 16) | (static_cast<uint32_t>(reply[7]) << 24));
    EXPECT_EQ(status, DEAD_OBJECT);
    close(fd);
}

TEST_F(BinderIpcTest, ClientVanishingMidCallLeavesServiceServing)
{
    const std::string hold = BinderDirEnvironment::dir + "/hold";
    unlink(hold.c_str());
    ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
    const int baseline = openFdCount(mServicePid);

    Parcel call;
    call.writeInterfaceToken(ITestService::descriptor);
    const int fd = connectTo(mBinder->remoteBinder()->endpoint().string());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendBytes(fd,
        callFrame(1, mBinder->remoteBinder()->handle(), ITestService::HOLD,
            static_cast<uint32_t>(call.dataSize()), &call)));
    close(fd); // gone before the answer

    // The service opens the FIFO once it is inside the call; then release it.
    int holdFd = -1;
    ASSERT_TRUE(waitUntil([&] {
        holdFd = open(hold.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return holdFd >= 0;
    }));
    ASSERT_EQ(write(holdFd, "x", 1), 1);
    close(holdFd);

    // The answer went to a closed socket; the service drops that connection and lives on.
    EXPECT_TRUE(waitUntil([&] { return openFdCount(mServicePid) <= baseline; }));
    EXPECT_EQ(waitpid(mServicePid, nullptr, WNOHANG), 0);
    EXPECT_TRUE(serviceEchoes());
    unlink(hold.c_str());
}

TEST_F(BinderIpcTest, DeadServiceGivesDeadObjectWithoutHanging)
{
    struct Recipient : IBinder::DeathRecipient {
        std::atomic<bool> told{false};
        void binderDied(const wp<IBinder>&) override { told = true; }
    };
    const sp<Recipient> recipient = new Recipient();
    const sp<ITestSensor> sensor = mService->getSensor(1);
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(mBinder->linkToDeath(recipient), NO_ERROR);
    // One that leaves before the death is not told.
    const sp<Recipient> leaver = new Recipient();
    int cookie = 0;
    ASSERT_EQ(mBinder->linkToDeath(leaver, &cookie), NO_ERROR);
    EXPECT_EQ(mBinder->unlinkToDeath(leaver, nullptr), NAME_NOT_FOUND); // wrong cookie
    EXPECT_EQ(mBinder->unlinkToDeath(leaver, &cookie), NO_ERROR);

    stop(&mServicePid);

    const auto start = std::chrono::steady_clock::now();
    ITestService::Echo out;
    EXPECT_EQ(mService->echo(String16("x"), {}, &out), DEAD_OBJECT);
    String16 name;
    int32_t value;
    EXPECT_EQ(sensor->read(&name, &value), DEAD_OBJECT);
    EXPECT_EQ(mBinder->pingBinder(), DEAD_OBJECT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(mBinder->isBinderAlive());

    EXPECT_TRUE(waitUntil([&] { return recipient->told.load(); }));
    EXPECT_FALSE(leaver->told.load());
    EXPECT_EQ(mBinder->linkToDeath(recipient), DEAD_OBJECT);
    // The service manager forgets the dead service.
    EXPECT_TRUE(waitUntil(
        [] { return defaultServiceManager()->checkService(String16("test.service")) == NULL; }));
}

TEST_F(BinderIpcTest, ConcurrentCallersFromManyThreads)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const String16 text(String8::format("t%d-%d", t, i));
                ITestService::Echo out;
                String16 expected("echo:");
                expected.append(text);
                if (mService->echo(text, {t, i}, &out) != NO_ERROR || out.text != expected
                    || out.values != std::vector<int32_t>{2 * t, 2 * i}) {
                    ++failures;
                }
                const sp<ITestSensor> sensor = mService->getSensor(t % 4);
                String16 name;
                int32_t value = 0;
                if (sensor == NULL || sensor->read(&name, &value) != NO_ERROR
                    || value != 100 + t % 4) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(BinderNoServiceManager, LookupsFailQuickly)
{
    const std::string socketPath = BinderDirEnvironment::dir + "/servicemanager";
    const struct {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"no socket", [&] { unlink(socketPath.c_str()); }},
        {"stale socket",
            [&] {
                // Bound but nobody listening: what a killed service manager leaves behind.
                unlink(socketPath.c_str());
                const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                struct sockaddr_un addr = {};
                addr.sun_family = AF_UNIX;
                snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
                ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
                close(fd);
            }},
    };
    for (const auto& c : cases) {
        c.prepare();
        const auto start = std::chrono::steady_clock::now();
        const sp<IServiceManager> sm = defaultServiceManager();
        ASSERT_NE(sm, nullptr) << c.name;
        EXPECT_EQ(sm->checkService(String16("test.service")), nullptr) << c.name;
        EXPECT_EQ(sm->getService(String16("test.service")), nullptr) << c.name;
        EXPECT_EQ(sm->addService(String16("test.local"), new LocalSensor()), DEAD_OBJECT) << c.name;
        EXPECT_EQ(sm->listServices().size(), 0u) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
            << c.name;
    }
}

// What peers announce or leave unfinished is bounded: the servicemanager program alone, under
// a flood of raw connections, with protocol time run kTimeScale times faster.
constexpr int kTimeScale = 100;
// The server closes a connection whose call has not arrived whole 10 s of protocol time after
// it connected or after its last reply.
constexpr auto kCallDeadline = std::chrono::seconds(10);
constexpr auto kRealDeadline = kCallDeadline / kTimeScale;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A field of /proc/<pid>/status in its own unit (kB for memory), or -1.
long statusField(pid_t pid, const char* field)
{
    std::string text;
    if (!zjx::ReadFileToString("/proc/" + std::to_string(pid) + "/status", &text))
        return -1;
    const std::string key = std::string("\n") + field + ":";
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : strtol(text.c_str() + at + key.size(), nullptr, 10);
}

// Connects without blocking: a full listen queue gives -1 (EAGAIN), not a wait.
int connectNow(const std::string& name)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", BinderDirEnvironment::dir.c_str(),
        name.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Real time until the server ends the connection (end of stream or reset), at most limit.
std::chrono::milliseconds timeUntilClosed(int fd, std::chrono::milliseconds limit)
{
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || zjx::wait_fd(fd, static_cast<int>(left.count())) != 1)
            return limit;
        char byte[256];
        const ssize_t n = recv(fd, byte, sizeof byte, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
        }
    }
}

// The status of the reply frame the server sends next, or 1 when none arrives whole.
int32_t replyStatus(int fd)
{
    uint8_t reply[12];
    if (zjx::wait_fd(fd, 5000) != 1 || recv(fd, reply, sizeof reply, MSG_WAITALL) != 12)
        return 1;
    return static_cast<int32_t>(
        reply[4] | (reply[5] << 8) | (reply[6] << 16) | (static_cast<uint32_t>(reply[7]) << 24));
}

class BinderBoundsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The test holds a thousand sockets at once.
        struct rlimit files;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
        ASSERT_GE(files.rlim_max, 4096u);
        files.rlim_cur = std::max<rlim_t>(files.rlim_cur, 4096);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);

        mManagerPid = spawn(
            programPath("ZJX_SERVICEMANAGER"), {"ZJX_TIME_SCALE=" + std::to_string(timeScale())});
        ASSERT_GT(mManagerPid, 0) << "ZJX_SERVICEMANAGER names no program";
        if (!kAddressSanitizer) {
            // The sanitizer's shadow memory needs more address space than any such bound.
            const struct rlimit space = {1u << 30, 1u << 30};
            ASSERT_EQ(prlimit(mManagerPid, RLIMIT_AS, &space, nullptr), 0);
        }
        ASSERT_TRUE(
            waitUntil([this] { return accepting("servicemanager") || !running(mManagerPid); }));
        ASSERT_TRUE(running(mManagerPid));
    }
    void TearDown() override
    {
        for (int fd : mFlood)
            close(fd);
        stop(&mManagerPid);
    }

    // A call through the library as any client makes it, on a thread of its own: true when the
    // context object answers within the limit.
    static bool managerAnswersWithin(std::chrono::milliseconds limit)
    {
        const auto answered = std::make_shared<std::atomic<int>>(0);
        std::thread([answered] {
            const sp<IServiceManager> sm = defaultServiceManager();
            *answered = IInterface::asBinder(sm)->pingBinder() == NO_ERROR ? 1 : -1;
        }).detach();
        return zjx::testing::wait_until([&] { return answered->load() != 0; }, limit)
            && answered->load() == 1;
    }

    // How much faster than real time the server's protocol clock runs.
    virtual int timeScale() const { return kTimeScale; }

    pid_t mManagerPid = -1;
    std::vector<int> mFlood;
};

// The floods measure admission, not deadlines: protocol time runs as fast as real time, so that
// a peer the machine's load holds up for a tenth of a second does not meet its deadline.
class BinderFloodTest : public BinderBoundsTest {
protected:
    int timeScale() const override { return 1; }
};

TEST_F(BinderBoundsTest, AnnouncedPayloadsAreNotAllocatedAhead)
{
    // Bound: 300 connections, each with a call header announcing 1 MiB and nothing more, raise
    // the server's peak resident memory by less than 32 MiB (it was 300 MiB); under a 1 GiB
    // address space limit (without the sanitizer) it still answers within 2 s.
    ASSERT_TRUE(managerAnswersWithin(std::chrono::seconds(5)));
    const long baseline = statusField(mManagerPid, "VmHWM");
    ASSERT_GT(baseline, 0);
    const std::vector<uint8_t> header = callFrame(1, 0, IBinder::PING_TRANSACTION, 1u << 20);
    for (int i = 0; i < 300; ++i) {
        const int fd = connectNow("servicemanager");
        ASSERT_GE(fd, 0) << "connection " << i << ": " << strerror(errno);
        mFlood.push_back(fd);
        ASSERT_TRUE(sendBytes(fd, header));
    }
    EXPECT_TRUE(managerAnswersWithin(std::chrono::seconds(2)));
    // Give the server a moment to take in every header: growth shows at once when it comes.
    EXPECT_FALSE(
        waitUntil([&] { return statusField(mManagerPid, "VmHWM") - baseline >= 32 * 1024; }, 1000))
        << "peak RSS grew by " << statusField(mManagerPid, "VmHWM") - baseline << " kB";
    EXPECT_TRUE(running(mManagerPid));
}

TEST_F(BinderFloodTest, IdleConnectionsBeyondTheCapDoNotBlockACall)
{
    // Bound: with 1,020 connections open that never send a call, or that each hold a death
    // watch, every new connection is accepted (no full listen queue), a well-behaved call is
    // answered within 2 s, and the server keeps fewer than 128 threads.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"idle", {}},
        {"watch", callFrame(2, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 1020; ++i) {
            const int fd = connectNow("servicemanager");
            ASSERT_GE(fd, 0) << c.name << " connection " << i << ": " << strerror(errno);
            mFlood.push_back(fd);
            if (!c.bytes.empty())
                ASSERT_TRUE(sendBytes(fd, c.bytes)) << c.name;
        }
        EXPECT_TRUE(managerAnswersWithin(std::chrono::seconds(2))) << c.name;
        EXPECT_LT(statusField(mManagerPid, "Threads"), 128) << c.name;
        EXPECT_TRUE(running(mManagerPid)) << c.name;
        for (int fd : mFlood)
            close(fd);
        mFlood.clear();
    }
}

TEST_F(BinderBoundsTest, StalledConnectionsAreClosedWithinTheirDeadline)
{
    // Bound: a connection whose call is not whole 10 s of protocol time after it opened or after
    // its last reply is closed, not before the deadline and within 2 s of real time after it;
    // a death watch is never closed that way.
    std::vector<uint8_t> halfHeader = callFrame(1, 0, IBinder::PING_TRANSACTION, 0);
    halfHeader.resize(10);
    std::vector<uint8_t> halfPayload = callFrame(1, 0, IBinder::PING_TRANSACTION, 100);
    halfPayload.insert(halfPayload.end(), 10, 0);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool answered; // a first call is answered, then the connection stays silent
    } cases[] = {
        {"nothing sent", {}, false},
        {"half a header", halfHeader, false},
        {"payload cut short", halfPayload, false},
        {"silent after a call", callFrame(1, 0, IBinder::PING_TRANSACTION, 0), true},
    };
    for (const auto& c : cases) {
        const int fd = connectTo("servicemanager");
        ASSERT_GE(fd, 0) << c.name;
        if (!c.bytes.empty())
            ASSERT_TRUE(sendBytes(fd, c.bytes)) << c.name;
        if (c.answered)
            EXPECT_EQ(replyStatus(fd), NO_ERROR) << c.name;
        const auto closedAfter = timeUntilClosed(fd, kRealDeadline + std::chrono::seconds(2));
        EXPECT_LT(closedAfter, kRealDeadline + std::chrono::seconds(2)) << c.name;
        EXPECT_GE(closedAfter, kRealDeadline / 2) << c.name;
        close(fd);
    }

    const int watch = connectTo("servicemanager");
    ASSERT_GE(watch, 0);
    ASSERT_TRUE(sendBytes(watch, callFrame(2, 0, 0, 0)));
    EXPECT_EQ(replyStatus(watch), NO_ERROR);
    EXPECT_EQ(timeUntilClosed(watch, 5 * kRealDeadline), 5 * kRealDeadline);
    close(watch);
}

TEST_F(BinderBoundsTest, OversizedCallIsRefusedWithTheTransportError)
{
    // Bound: a call announcing more than 1 MiB is answered FAILED_TRANSACTION and closed at
    // once; one of exactly 1 MiB is read and answered.
    const int fd = connectTo("servicemanager");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendBytes(fd, callFrame(1, 0, IBinder::PING_TRANSACTION, (1u << 20) + 1)));
    EXPECT_EQ(replyStatus(fd), FAILED_TRANSACTION);
    EXPECT_LT(timeUntilClosed(fd, std::chrono::seconds(2)), std::chrono::seconds(2));
    close(fd);

    const int whole = connectTo("servicemanager");
    ASSERT_GE(whole, 0);
    std::vector<uint8_t> frame = callFrame(1, 0, IBinder::PING_TRANSACTION, 1u << 20);
    frame.resize(frame.size() + (1u << 20));
    ASSERT_TRUE(zjx::send_fully(whole, frame.data(), frame.size()));
    EXPECT_EQ(replyStatus(whole), NO_ERROR);
    close(whole);
}

} // namespace
