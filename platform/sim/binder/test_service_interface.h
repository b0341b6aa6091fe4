// The interfaces of the binder test service (sim/binder_test_service), shared by that program,
// the binder tests and the demo: a service with a few calls and the "sensor" objects it hands out.
#ifndef ZJX_BINDER_TEST_SERVICE_INTERFACE_H
#define ZJX_BINDER_TEST_SERVICE_INTERFACE_H

#include <binder/IInterface.h>
#include <binder/Parcel.h>

#include <vector>

namespace android {

class ITestSensor : public IInterface {
public:
    DECLARE_META_INTERFACE(TestSensor)
    enum { READ = IBinder::FIRST_CALL_TRANSACTION };
    // The sensor's name and its reading.
    virtual status_t read(String16* name, int32_t* value) = 0;
};

class ITestService : public IInterface {
public:
    DECLARE_META_INTERFACE(TestService)
    enum {
        ECHO = IBinder::FIRST_CALL_TRANSACTION, // text, int32 array -> "echo:" text, doubled
                                                // array, caller pid, uid
        GET_SENSOR,                             // sensor index -> ITestSensor binder
        CALL_BACK,                              // binder, text -> what the binder's code 1 answers
        HOLD,     // waits for a byte on $ZJX_BINDER_DIR/hold, then answers
        NOTE,     // int32 (one-way call): stored
        GET_NOTE, // -> the stored int32
    };
    struct Echo {
        String16 text;
        std::vector<int32_t> values;
        int32_t callingPid = 0;
        int32_t callingUid = 0;
    };
    virtual status_t echo(const String16& text, const std::vector<int32_t>& values, Echo* out) = 0;
    virtual sp<ITestSensor> getSensor(int32_t index) = 0;
};

class BnTestService : public BnInterface<ITestService> {
public:
    status_t onTransact(
        uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) override;
    // Calls that only travel as raw transactions.
    virtual String16 callBack(const sp<IBinder>& binder, const String16& text) = 0;
    virtual void hold() = 0;
    virtual void note(int32_t value) = 0;
    virtual int32_t getNote() = 0;
};

class BnTestSensor : public BnInterface<ITestSensor> {
public:
    status_t onTransact(
        uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) override;
};

} // namespace android

#endif
