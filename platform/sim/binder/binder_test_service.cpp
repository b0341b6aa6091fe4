// The binder test service: registers "test.service" (or the name in argv[1]) with the service
// manager and serves it, handing out sensor sub-objects and calling binders back. Used by the
// binder tests and the demo.
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "test_service_interface.h"
#include "zjx/base/fd.h"

using namespace android;

namespace {

// Implements the service side of the test interfaces. The onTransact methods of the Bn bases
// unpack incoming transactions and call the overrides here, whose results go back in the reply
// parcel. Binder may run calls on several threads at once, so the sensor table sits behind a mutex
// and the stored note is atomic. main must register the service before its thread joins the pool.
class TestSensor : public BnTestSensor {
public:
    TestSensor(int32_t index) : mIndex(index) { }
    status_t read(String16* name, int32_t* value) override
    {
        *name = String16(String8::format("sensor%d", mIndex));
        *value = 100 + mIndex;
        return NO_ERROR;
    }

private:
    const int32_t mIndex;
};

class TestService : public BnTestService {
public:
    status_t echo(const String16& text, const std::vector<int32_t>& values, Echo* out) override
    {
        out->text = String16("echo:");
        out->text.append(text);
        out->values.clear();
        // Doubling in unsigned arithmetic wraps where a signed multiply would be undefined:
        // 1073741824 comes back as -2147483648.
        for (int32_t v : values)
            out->values.push_back(static_cast<int32_t>(2u * static_cast<uint32_t>(v)));
        // The caller's identity is kept per thread and describes the transaction being served, so
        // it has to be read on this thread during the call.
        out->callingPid = IPCThreadState::self()->getCallingPid();
        out->callingUid = static_cast<int32_t>(IPCThreadState::self()->getCallingUid());
        return NO_ERROR;
    }

    sp<ITestSensor> getSensor(int32_t index) override
    {
        // Valid indexes are 0 to 3; the NULL for others reaches the client as a null binder.
        if (index < 0 || index >= kSensorCount)
            return NULL;
        std::lock_guard<std::mutex> lock(mLock);
        // Created on first request and then kept, so repeated calls for one index return the same
        // object.
        if (mSensors[index] == NULL)
            mSensors[index] = new TestSensor(index);
        return mSensors[index];
    }

    String16 callBack(const sp<IBinder>& binder, const String16& text) override
    {
        Parcel data, reply;
        data.writeString16(text);
        // Sent without an interface token, so the receiver finds the text at the very start of the
        // parcel. A failed call comes back as text, such as "error -32" for a dead binder.
        const status_t err = binder->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply);
        if (err != NO_ERROR)
            return String16(String8::format("error %d", err));
        return reply.readString16();
    }

    void hold() override
    {
        String8 path(getenv("ZJX_BINDER_DIR"));
        path.append("/hold");
        const zjx::unique_fd fd(open(path.string(), O_RDONLY | O_CLOEXEC));
        if (fd < 0)
            return;
        char byte;
        // Only an interrupted read is retried; a byte, end of file or another error ends the wait.
        while (::read(fd.get(), &byte, 1) < 0 && errno == EINTR) { }
    }

    void note(int32_t value) override { mNote = value; }
    int32_t getNote() override { return mNote; }

private:
    static constexpr int32_t kSensorCount = 4;
    std::mutex mLock;
    sp<ITestSensor> mSensors[kSensorCount];
    std::atomic<int32_t> mNote{0};
};

} // namespace

int main(int argc, char** argv)
{
    const char* name = argc > 1 ? argv[1] : "test.service";
    const sp<TestService> service = new TestService();
    const status_t err = defaultServiceManager()->addService(String16(name), service);
    if (err != NO_ERROR) {
        fprintf(stderr, "binder_test_service: addService(%s) failed: %d\n", name, err);
        return 1;
    }
    IPCThreadState::self()->joinThreadPool();
    return 1;
}
